// A pipe created on the driver side of the simulated device (two IFE
// channels, the NPU instruction record prepared) for the back-end block
// drivers: their writes handed over at the pipe's start or a frame, and
// read back per partition from the effective ITP registers.
#pragma once

#include <vector>

#include "../hal/hal_fixture.h"
#include "kz_instract_pdb.h"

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
        ASSERT_EQ(ITP_VREG_IO_INC_REG_USER_CFG(0), 0);
        ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    }
    void expectWords(uint32_t part, uint32_t base, const std::vector<Word> &words) {
        for (const Word &w : words)
            EXPECT_EQ(kz_isp_sim_itp_reg(0, part, base + w.off), w.want)
                << "partition " << part << " word 0x" << std::hex << base + w.off;
    }
    // The block's words as the drivers read them back (tile {0, 0}).
    std::vector<uint32_t> block(uint32_t base, uint32_t words) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < words; ++i)
            v.push_back(ITP_VREG_IO_READ32(0, IspTileIdx{0, 0}, base + 4 * i));
        return v;
    }
};

} // namespace isptest
