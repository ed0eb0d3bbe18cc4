// A pipe created on the driver side of the simulated device (two IFE
// channels, the NPU instruction record prepared) for the block drivers:
// their writes handed over at the pipe's start or a frame, and read back
// per partition from the effective ITP registers or per channel from the
// effective IFE registers. Every expected word must lie in a module of the
// driver's module table (a word no module takes never reaches a register,
// and its reset value would pass for a written 0).
#pragma once

#include <vector>

#include "../hal/hal_fixture.h"
#include "kz_instract_pdb.h"
#include "kz_isp_vreg.h"

namespace isptest {

struct Word {
    uint32_t off, want;
};

class ItpBlocks : public Hal {
protected:
    void SetUp() override {
        Hal::SetUp();
        ASSERT_EQ(HAL_init(), 0);
        ASSERT_EQ(VREG_IO_INIT(), 0);
        ASSERT_EQ(kz_instract_pdb_init(), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_create(0), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_prepare(0), 0u);
        ASSERT_EQ(kz_cam_pdb_pipe_create(0), 0u);
        ASSERT_EQ(VREG_IO_CREATE(0, 2), 0);
    }
    void TearDown() override {
        if (VREG_IO_PIPE_CTX(0))
            VREG_IO_DESTORY(0, 2);
        kz_cam_pdb_pipe_destory(0);
        kz_instract_pdb_npu_destory(0);
        kz_instract_pdb_deinit();
        Hal::TearDown();
    }
    // The set-up writes reach the registers.
    void start() {
        testing::internal::CaptureStdout();
        ASSERT_EQ(VREG_IO_PIPE_IFE_INIT_FINISH(0, 2), 0);
        ASSERT_EQ(VREG_IO_PIPE_ITP_INIT_FINISH(0), 0);
        testing::internal::GetCapturedStdout();
    }
    // A frame's writes handed over and taken.
    void frame() {
        ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
        ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 1), 0);
        ASSERT_EQ(ITP_VREG_IO_INC_REG_USER_CFG(0), 0);
        ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    }
    // Whether a module of the table takes the window offset (ITP offsets
    // from 0x80000; modules 11 and 12 answer for their widened ranges).
    static bool taken(uint32_t off) {
        const VregModTable *t = VREG_IO_MOD_TABLE();
        const bool itp = off >= VREG_ITP_BASE;
        const uint32_t rel = itp ? off - VREG_ITP_BASE : off, first = itp ? VREG_IFE_MOD_NUM : 0;
        const uint32_t n = itp ? VREG_ITP_MOD_NUM : VREG_IFE_MOD_NUM;
        for (uint32_t i = 0; i < n; ++i) {
            const VregModDesc &d = t->mod[first + i];
            uint32_t last = d.last;
            if (itp && (i == 11 || i == 12))
                last = t->mod[first + (i == 11 ? 12 : 15)].last;
            if (d.reg_num && rel >= d.first && rel <= last)
                return true;
        }
        return false;
    }
    void expectWords(uint32_t part, uint32_t base, const std::vector<Word> &words) {
        for (const Word &w : words) {
            EXPECT_TRUE(taken(base + w.off)) << "no module takes word 0x" << std::hex << base + w.off;
            EXPECT_EQ(kz_isp_sim_itp_reg(0, part, base + w.off), w.want)
                << "partition " << part << " word 0x" << std::hex << base + w.off;
        }
    }
    void expectIfeWords(uint32_t chn, uint32_t base, const std::vector<Word> &words) {
        for (const Word &w : words) {
            EXPECT_TRUE(taken(base + w.off)) << "no module takes word 0x" << std::hex << base + w.off;
            EXPECT_EQ(kz_isp_sim_ife_reg(0, chn, base + w.off), w.want)
                << "channel " << chn << " word 0x" << std::hex << base + w.off;
        }
    }
    // The block's words as the drivers read them back (tile {0, 0}).
    std::vector<uint32_t> block(uint32_t base, uint32_t words) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < words; ++i)
            v.push_back(ITP_VREG_IO_READ32(0, IspTileIdx{0, 0}, base + 4 * i));
        return v;
    }
    std::vector<uint32_t> ifeBlock(uint32_t chn, uint32_t base, uint32_t words) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < words; ++i)
            v.push_back(IFE_VREG_IO_READ32(0, chn, base + 4 * i));
        return v;
    }
};

} // namespace isptest
