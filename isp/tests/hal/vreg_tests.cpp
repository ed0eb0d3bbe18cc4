// The virtual register command buffers against the simulated driver: the
// initial command sequences, the increment tables reaching the effective
// registers at the next frame, the mapping of a pipe's context and the
// refusals.
#include "hal_fixture.h"
#include "kz_instract_pdb.h"

namespace isptest {
namespace {

constexpr uint32_t kBlc = 0x7000;      // IFE module 7: trigger bit 0 of word 0
constexpr uint32_t kMod9 = 0x9000;     // IFE module 9: 19 registers
constexpr uint32_t kWdma2 = 0x1A300;   // IFE module 28
constexpr uint32_t kCac = 0x86000;     // ITP module 1
constexpr uint32_t kItpDma5 = 0x9B500; // ITP module 23

// A buffer of the pipe's context, mapped for the test's eyes.
struct View {
    // Null until the constructor maps a buffer, and the destructor unmaps only when it is set.
    // word() does not test it, so a test that doubts the mapping asserts on p first.
    uint8_t *p = nullptr;
    uint32_t size = 0;
    // The context keeps a buffer's address in word x and its size `stride` words further on,
    // because sizes sit in an array parallel to the addresses. The stride depends on the table: 30
    // for the IFE sequence and increment tables, 288 for the ITP sequences, 1 and 1024 for the two
    // kinds of DMA info.
    View(const uint32_t *w, uint32_t x, uint32_t stride) : size(w[x + stride]) {
        p = static_cast<uint8_t *>(KZ_SYS_Mmap(w[x], size));
    }
    ~View() {
        if (p)
            KZ_SYS_Munmap(p, size);
    }
    // The index counts 32-bit words, so word 32 lies at byte 128. There is no bounds check against
    // size.
    uint32_t word(uint32_t i) const {
        uint32_t v;
        memcpy(&v, p + 4 * i, 4);
        return v;
    }
    // The entries {value, register} of a command sequence.
    std::vector<std::pair<uint32_t, uint32_t>> entries() const {
        // Word 0 holds the entry count and the pairs begin at word 32. The second half of a pair
        // is a register index, not a byte offset, hence the factor 4: 0x7004 is stored as 0x1C01.
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t i = 0; i < word(0); ++i)
            out.push_back({word(32 + 2 * i), word(33 + 2 * i) * 4});
        return out;
    }
};

using Entries = std::vector<std::pair<uint32_t, uint32_t>>;

// Brings up the HAL, the module table and pipe 0's instruction record, but leaves creating the
// pipe's context to each test through create(), since some tests must act on the register window
// or the driver first. start() ends the set-up phase: writes before it build the initial
// sequences, writes after it go to the increment tables. TearDown checks that the test gave back
// its mappings and memory blocks.
class Vreg : public Hal {
protected:
    void SetUp() override {
        Hal::SetUp();
        ASSERT_EQ(HAL_init(), 0);
        ASSERT_EQ(VREG_IO_INIT(), 0);
        ASSERT_EQ(kz_instract_pdb_init(), 0u);
        // A create is refused with 0x8001010B when the pipe has no instruction record, as the
        // Refusals test shows with pipe 1, so pipe 0 gets its record here.
        ASSERT_EQ(kz_instract_pdb_npu_create(0), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_prepare(0), 0u);
        // The baseline is taken last, so that whatever the initialisation above holds is part of
        // it and only the test's own buffers count as a difference.
        KZ_SYS_GetUsage(&before);
    }
    void TearDown() override {
        // A test may have destroyed the context itself or never created it, and a destroy without
        // a context returns -1.
        if (VREG_IO_PIPE_CTX(0))
            VREG_IO_DESTORY(0, 2);
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        // The counts are compared before the instruction records are torn down, because the
        // baseline was taken while they existed.
        EXPECT_EQ(u.u32Mappings, before.u32Mappings);
        EXPECT_EQ(kz_isp_sim_vreg_pipes(), 0);
        EXPECT_EQ(u.u32MemBlocks, before.u32MemBlocks);
        kz_instract_pdb_npu_destory(0);
        kz_instract_pdb_deinit();
        Hal::TearDown();
    }
    void create() {
        ASSERT_EQ(VREG_IO_CREATE(0, 2), 0);
        // The pointer is good until the context is destroyed. After a destroy, create() has to run
        // again to refresh it.
        w = VREG_IO_PIPE_CTX(0);
        ASSERT_NE(w, nullptr);
    }
    void start() {
        // The two finish calls report on stdout and not in the log, so the output is captured
        // around them.
        testing::internal::CaptureStdout();
        ASSERT_EQ(VREG_IO_PIPE_IFE_INIT_FINISH(0, 2), 0);
        ASSERT_EQ(VREG_IO_PIPE_ITP_INIT_FINISH(0), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("ISP IFE INIT done.\n"), std::string::npos);
        EXPECT_NE(out.find("ISP ITP INIT done.\n"), std::string::npos);
        ASSERT_NE(w[VREG_IFE_STARTED(0)], 0u);
        ASSERT_NE(w[VREG_IFE_STARTED(1)], 0u);
        ASSERT_NE(w[VREG_ITP_STARTED], 0u);
    }
    // The context is addressed in two ways: address, size and started entries by word index
    // through w, counts, flags and table selectors by byte offset through this view.
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(w); }
    IspTileIdx tile(uint16_t p, uint16_t s = 0) { return IspTileIdx{p, s}; }

    KZ_SYS_USAGE_T before{};
    uint32_t *w = nullptr;
};

TEST_F(Vreg, ModuleTableAndContextLayout) {
    const VregModTable *t = VREG_IO_MOD_TABLE();
    // Reading the table must not ask the driver again, so the count stays at one.
    EXPECT_EQ(kz_isp_sim_count(ISP_VREG_CMD_INIT), 1);
    for (uint32_t i = 0; i < VREG_MOD_NUM; ++i) {
        const VregModDesc &d = t->mod[i];
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.engine, i < VREG_IFE_MOD_NUM ? 0u : 1u);
        // `last` is the offset of the final register, not the end of the range, so the size needs
        // one more word. With 19 registers, last - first is 72 and the size 76.
        EXPECT_EQ(d.last - d.first + 4, d.size);
        EXPECT_EQ(d.size, 4 * d.reg_num);
        EXPECT_LE(d.last, d.engine ? VREG_ITP_MAX_OFF : VREG_IFE_MAX_OFF);
    }
    EXPECT_EQ(t->mod[9].reg_num, 19u);
    create();
    EXPECT_EQ(w[VREG_CTX_SIZE_WORD], VREG_CTX_BYTES);
    uint16_t parts, slices;
    // The counts are 16-bit values at byte offsets, so they are copied out as such instead of
    // being read as context words.
    memcpy(&parts, bytes() + VREG_PART_COUNT, 2);
    memcpy(&slices, bytes() + VREG_SLICE_COUNT(3), 2);
    EXPECT_EQ(parts, 4);
    EXPECT_EQ(slices, 1);
    // Every buffer of two channels and four one-slice partitions has its
    // physical address and size, and a user word only on a 32-bit target.
    for (uint32_t x : {VREG_IFE_SHADOW(1), VREG_ITP_SHADOW}) {
        EXPECT_NE(w[x], 0u);
        EXPECT_EQ(w[x + 4] != 0, sizeof(void *) == 4);
    }
    // The pipe was created with two channels, so channel 2 has no shadow.
    EXPECT_EQ(w[VREG_IFE_SHADOW(2)], 0u);
    for (uint32_t x : {VREG_IFE_SEQ(1, 25), VREG_IFE_INC(1, 1, 25), VREG_ITP_MAP(17, 3), VREG_ITP_INC(1, 17, 3)}) {
        EXPECT_NE(w[x], 0u);
        // Picks the distance to the size word. Indices from the first ITP sequence up to the DMA
        // flags use 288, the IFE tables 30. The flags macro gives a byte offset, so it is divided
        // by 4 to compare with a word index.
        EXPECT_NE(w[x + (x >= VREG_ITP_SEQ(0, 0) && x < VREG_ITP_DMA_FLAGS(0) / 4 ? 288 : 30)], 0u);
    }
    EXPECT_NE(w[VREG_ITP_DMA_INFO(5, 3, 0)], 0u);
    // With one slice per partition slice 1 has no buffer, and with four partitions the sequence of
    // partition 4 below has none either.
    EXPECT_EQ(w[VREG_ITP_DMA_INFO(5, 3, 1)], 0u);
    EXPECT_EQ(w[VREG_ITP_SEQ(0, 4)], 0u);
    // The create request carried the instruction record whole.
    EXPECT_EQ(kz_isp_sim_count(ISP_VREG_CMD_CREATE), 1);
}

TEST_F(Vreg, CreateSeedsTheShadowsFromTheWindow) {
    // The window has to be filled before create(), which is when the shadows are copied from it.
    kz_mem_write32(ISP_REG_BASE + kBlc + 0x10, 0x1234);
    kz_mem_write32(ISP_REG_BASE + kCac + 0x8, 0x5678);
    // Module 15's first register fills its 5,584 words; a word that no
    // later module covers keeps the fill.
    kz_mem_write32(ISP_REG_BASE + 0x15000, 0xABCD);
    // This value must not show up in the shadow: the read below expects the fill.
    kz_mem_write32(ISP_REG_BASE + 0x17F00, 0x1);
    create();
    EXPECT_EQ(IFE_VREG_IO_READ32(0, 1, kBlc + 0x10), 0x1234u);
    EXPECT_EQ(ITP_VREG_IO_READ32(0, tile(0), kCac + 0x8), 0x5678u);
    // 0x17F00 is 0x2F00 bytes, or 3,008 words, past 0x15000 and so inside the 5,584 filled words.
    EXPECT_EQ(IFE_VREG_IO_READ32(0, 0, 0x17F00), 0xABCDu);
    EXPECT_EQ(IFE_VREG_IO_READ32(0, 0, 0x15FFC), 0u); // the module's own copy
}

// One row of set-up writes and the command sequence they must leave behind. seqWord and stride are
// what View needs to find the buffer.
struct SetupCase {
    const char *what;
    bool itp;
    uint32_t chn;  // IFE channel or ITP partition
    std::vector<std::pair<uint32_t, uint32_t>> writes; // {offset, value}
    uint32_t seqWord; // the buffer that records them
    uint32_t stride;
    Entries want;     // {value, offset (IFE) or offset from 0x80000 (ITP)}
};

TEST_F(Vreg, SetUpWritesBuildTheInitialSequences) {
    create();
    // The rows share one pipe and are not reset in between, which works because each records into
    // a different buffer. A new row needs a buffer of its own, or its sequence would begin with
    // another row's entries. In the first row 5, 7, 6 become two entries, as the second write to
    // kBlc + 4 replaces 5 in place. In the second row both trigger writes survive, since their
    // order around the other register matters.
    const SetupCase cases[] = {
        {"a repeat keeps its place with the last value", false, 0, {{kBlc + 4, 5}, {kBlc + 8, 7}, {kBlc + 4, 6}},
         VREG_IFE_SEQ(0, 7), 30, {{6, kBlc + 4}, {7, kBlc + 8}}},
        {"a trigger write goes to the extra slot", false, 1, {{kBlc, 0x4C01}, {kBlc + 4, 2}, {kBlc, 0x4C00}},
         VREG_IFE_SEQ(1, 7), 30, {{0x4C01, kBlc}, {2, kBlc + 4}, {0x4C00, kBlc}}},
        {"a trigger of DMA module 28 is recorded as 0", false, 0, {{kWdma2 + 4, 3}, {kWdma2, 1}},
         VREG_IFE_DMA_INFO(0, 2), 1, {{3, kWdma2 + 4}, {0, kWdma2}}},
        {"a trigger of ITP module 23 is recorded as 0", true, 0, {{kItpDma5, 0x11}},
         VREG_ITP_DMA_INFO(5, 0, 0), 1024, {{0, kItpDma5 - 0x80000}}},
        {"an ITP write lands in its partition's sequence", true, 2, {{kCac + 4, 9}, {kCac, 1}},
         VREG_ITP_SEQ(1, 2), 288, {{9, kCac + 4 - 0x80000}, {1, kCac - 0x80000}}},
    };
    for (const SetupCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (auto &wr : c.writes)
            ASSERT_EQ(c.itp ? ITP_VREG_IO_WRITE32(0, tile(static_cast<uint16_t>(c.chn)), wr.first, wr.second)
                            : IFE_VREG_IO_WRITE32(0, c.chn, wr.first, wr.second),
                      0);
        View seq(w, c.seqWord, c.stride);
        ASSERT_NE(seq.p, nullptr);
        EXPECT_EQ(seq.entries(), c.want);
        // The shadow holds the value written last.
        auto &last = c.writes.back();
        // For the DMA triggers the two records differ on purpose: the sequence holds 0 while the
        // shadow returns the written 1 or 0x11.
        EXPECT_EQ(c.itp ? ITP_VREG_IO_READ32(0, tile(static_cast<uint16_t>(c.chn)), last.first)
                        : IFE_VREG_IO_READ32(0, c.chn, last.first),
                  last.second);
    }
    // A module's flag is raised by its first recorded write. Module 9 was not written, so its flag
    // stays 0.
    EXPECT_EQ(bytes()[VREG_IFE_INIT_FLAG(0, 7)], 1);
    EXPECT_EQ(bytes()[VREG_IFE_INIT_FLAG(0, 9)], 0);
    EXPECT_EQ(bytes()[VREG_IFE_DMA_FLAGS(0, 2)], 1);
    EXPECT_EQ(bytes()[VREG_ITP_INIT_FLAG(1)], 1);
    // Nothing else of partition 0 was recorded for the CAC.
    View other(w, VREG_ITP_SEQ(1, 0), 288);
    EXPECT_TRUE(other.entries().empty());
}

TEST_F(Vreg, WritesAfterStartReachTheRegistersAtTheNextFrame) {
    create();
    ASSERT_EQ(IFE_VREG_IO_WRITE32(0, 0, kBlc + 4, 6), 0);
    ASSERT_EQ(IFE_VREG_IO_WRITE32(0, 0, kBlc, 0x4C01), 0);
    ASSERT_EQ(IFE_VREG_IO_WRITE32(0, 0, kWdma2 + 4, 3), 0);
    ASSERT_EQ(ITP_VREG_IO_WRITE32(0, tile(1), kCac + 4, 9), 0);
    start();
    // The initial sequences take effect with the start itself, without a frame start.
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kBlc + 4), 6u);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kBlc), 0x4C01u);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kWdma2 + 4), 3u);
    EXPECT_EQ(kz_isp_sim_itp_reg(0, 1, kCac + 4), 9u);
    // ITP registers are kept per partition, so the write to partition 1 leaves partition 0 alone.
    EXPECT_EQ(kz_isp_sim_itp_reg(0, 0, kCac + 4), 0u);

    // Nothing written: no hand-over.
    ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
    ASSERT_EQ(ITP_VREG_IO_INC_REG_USER_CFG(0), 0);
    EXPECT_EQ(kz_isp_sim_count(ISP_VREG_CMD_IFE_INC_CFG), 0);
    EXPECT_EQ(kz_isp_sim_count(ISP_VREG_CMD_ITP_INC_CFG), 0);

    ASSERT_EQ(IFE_VREG_IO_WRITE32(0, 0, kBlc + 4, 0x55), 0);
    ASSERT_EQ(IFE_VREG_IO_WRITE32(0, 0, kWdma2 + 4, 4), 0);
    ASSERT_EQ(ITP_VREG_IO_WRITE32(0, tile(1), kCac + 4, 0x77), 0);
    EXPECT_EQ(IFE_VREG_IO_READ32(0, 0, kBlc + 4), 0x55u);
    // An increment table is laid out differently from a sequence: word 0 is the pending mark, word
    // 1 the number of writes, and pairs of byte offset and value follow from word 2.
    View inc(w, VREG_IFE_INC(0, 0, 7), 30);
    EXPECT_EQ(inc.word(0), 1u); // pending
    EXPECT_EQ(inc.word(1), 1u);
    View seq(w, VREG_IFE_SEQ(0, 7), 30);
    // Once the pipe has started, the initial sequence stays as it was; 0x55 is in the increment
    // table only.
    EXPECT_EQ(seq.entries(), (Entries{{6, kBlc + 4}, {0x4C01, kBlc}}));

    ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
    ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 1), 0); // channel 1 has nothing
    ASSERT_EQ(ITP_VREG_IO_INC_REG_USER_CFG(0), 0);
    isp_vreg_inc_arg sent{};
    ASSERT_EQ(kz_isp_sim_count(ISP_VREG_CMD_IFE_INC_CFG), 1);
    kz_isp_sim_record(ISP_VREG_CMD_IFE_INC_CFG, -1, &sent, sizeof(sent));
    EXPECT_EQ(sent.pipe, 0u);
    EXPECT_EQ(sent.chn, 0u);
    EXPECT_EQ(sent.table, 0u);
    // The hand-over sent table 0 and moved the selector to 1, so new writes do not touch the table
    // the driver is about to read.
    EXPECT_EQ(bytes()[VREG_IFE_INC_SEL(0)], 1);
    EXPECT_EQ(bytes()[VREG_ITP_INC_SEL], 1);
    EXPECT_EQ(kz_isp_sim_count(ISP_VREG_CMD_ITP_INC_CFG), 1);
    // Not before the frame starts.
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kBlc + 4), 6u);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kWdma2 + 4), 3u);
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kBlc + 4), 0x55u);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kWdma2 + 4), 4u);
    EXPECT_EQ(kz_isp_sim_itp_reg(0, 1, kCac + 4), 0x77u);
    EXPECT_EQ(kz_isp_sim_itp_reg(0, 2, kCac + 4), 0u);
    // The view mapped earlier sees the driver's change because both sides share the buffer.
    EXPECT_EQ(inc.word(0), 0u); // the driver took it

    // The next frame's writes go to the other table.
    ASSERT_EQ(IFE_VREG_IO_WRITE32(0, 0, kBlc + 8, 0x66), 0);
    View inc1(w, VREG_IFE_INC(0, 1, 7), 30);
    EXPECT_EQ(inc1.word(0), 1u);
    ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kBlc + 8), 0x66u);
    // After the second hand-over the selector is back at 0: the two tables take turns.
    EXPECT_EQ(bytes()[VREG_IFE_INC_SEL(0)], 0);

    // A DMA register that the set-up never wrote is reported, not recorded.
    log.clear();
    // The write still returns 0, so the log line is the only sign that nothing was recorded.
    EXPECT_EQ(IFE_VREG_IO_WRITE32(0, 0, kWdma2 + 8, 5), 0);
    EXPECT_TRUE(log.contains("have unexption reg set, offset:0x1a308"));
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kWdma2 + 8), 0u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(VREG_IO_PIPE_IFE_DEINIT(0, 2), 0);
    EXPECT_EQ(VREG_IO_PIPE_ITP_DEINIT(0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ISP IFE DEINIT done.\n"), std::string::npos);
    EXPECT_NE(out.find("ISP ITP DEINIT done.\n"), std::string::npos);
    EXPECT_EQ(w[VREG_IFE_STARTED(0)], 0u);
}

TEST_F(Vreg, AnOverfullIncrementTableStartsAgain) {
    create();
    start();
    // Module 9 has 19 registers: its table holds 25 writes a frame.
    for (uint32_t i = 0; i < 26; ++i)
        ASSERT_EQ(IFE_VREG_IO_WRITE32(0, 0, kMod9 + 4 * (i % 19), 100 + i), 0);
    // The 26th write finds 25 entries, logs this line, empties the table and records itself as the
    // first entry.
    EXPECT_TRUE(log.contains("module:idx:9, reg_cfg_cnt:25 is invalid, regnum:19"));
    View inc(w, VREG_IFE_INC(0, 0, 9), 30);
    EXPECT_EQ(inc.word(1), 1u);
    // The surviving write has i = 25, so its register is 25 % 19 = 6 and its value 100 + 25 = 125.
    EXPECT_EQ(inc.word(2), kMod9 + 4 * 6);
    EXPECT_EQ(inc.word(3), 125u);
    ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kMod9 + 4 * 6), 125u);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kMod9), 0u); // lost with the restart
    // Register 0 was written at i = 0 and i = 19, so the shadow holds 100 + 19 = 119 although both
    // writes left the table.
    EXPECT_EQ(IFE_VREG_IO_READ32(0, 0, kMod9), 119u); // the shadow has it
}

TEST_F(Vreg, CreateAndDestroyLeaveNoMapping) {
    create();
    KZ_SYS_USAGE_T u{};
    KZ_SYS_GetUsage(&u);
    EXPECT_GT(u.u32Mappings, before.u32Mappings + 400); // every buffer of the context
    EXPECT_EQ(VREG_IO_DESTORY(0, 2), 0);
    EXPECT_EQ(VREG_IO_PIPE_CTX(0), nullptr);
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32Mappings, before.u32Mappings);
    EXPECT_EQ(kz_isp_sim_count(ISP_VREG_CMD_DESTROY), 1);

    // A refused create maps nothing and keeps no context.
    kz_isp_sim_fail(ISP_VREG_CMD_CREATE, 1);
    // The injected failure covers one request, which is why the create at the end of the test
    // succeeds.
    EXPECT_EQ(VREG_IO_CREATE(0, 2), -1);
    EXPECT_TRUE(log.contains("pipe [0] io ctrl CREATE failed"));
    EXPECT_EQ(VREG_IO_PIPE_CTX(0), nullptr);
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32Mappings, before.u32Mappings);
    // And the pipe can be created again.
    create();
}

TEST_F(Vreg, Refusals) {
    kz_isp_sim_fail(ISP_VREG_CMD_INIT, 1);
    EXPECT_EQ(static_cast<uint32_t>(VREG_IO_INIT()), 0x80010182u);
    EXPECT_TRUE(log.contains("VREG_IO_INIT io ctrl get common info failed"));
    ASSERT_EQ(VREG_IO_INIT(), 0);
    create();
    IspTileIdx t0 = tile(0);
    struct Case {
        const char *what;
        // Wide enough for both kinds of result. Error codes come back as signed 32-bit values, so
        // the wanted ones are cast to int32_t and turn negative, while a failed read yields an
        // unsigned 0xFFFFFFFF that stays positive.
        int64_t got, want;
        const char *line;
    } cases[] = {
        {"pipe 8", VREG_IO_CREATE(8, 1), 5, "pipe is invalid [8]"},
        {"created twice", VREG_IO_CREATE(0, 1), static_cast<int32_t>(0x80010181u), "pipe is already created [0]"},
        {"no instruction record", VREG_IO_CREATE(1, 1), static_cast<int32_t>(0x8001010Bu), "Error: handle is invalid"},
        {"destroy without context", VREG_IO_DESTORY(3, 1), -1, "isp_pipe_usr_ctx is not creat [3]"},
        {"misaligned", ISP_IFE_VREG_IO_WRITE32(0, 0, kBlc + 2, 1), -1, "addr is not align 4"},
        {"channel 3", ISP_IFE_VREG_IO_WRITE32(0, 3, kBlc, 1), -1, "pipe is invalid [0], chan:3"},
        {"IFE offset above 0x1A500", ISP_IFE_VREG_IO_WRITE32(0, 0, 0x1A504, 1), -1, "0x0001a504 : 0x00000001 not update."},
        {"IFE channel without shadow", ISP_IFE_VREG_IO_WRITE32(0, 2, kBlc, 1), -1, "pipe:0, chn:2, is invalid."},
        {"no IFE module", ISP_IFE_VREG_IO_WRITE32(0, 0, 0xF000, 1), -1, "ife module could not select, offset:0xf000."},
        {"ITP offset below 0x80000", ISP_ITP_VREG_IO_WRITE32(0, &t0, 0x40000, 1), -1, "0x00040000 : 0x00000001 not update."},
        {"ITP offset above 0x9C200", ISP_ITP_VREG_IO_WRITE32(0, &t0, 0x9C204, 1), -1, "0x0009c204 : 0x00000001 not update."},
        {"no tile", ISP_ITP_VREG_IO_WRITE32(0, nullptr, kCac, 1), -1, "input param ptile_idx is null"},
        {"partition 4 of 4", ITP_VREG_IO_WRITE32(0, tile(4), kCac, 1), -1, "itp tile 4/0 is invalid"},
        {"slice 1 of 1", ITP_VREG_IO_WRITE32(0, tile(0, 1), kCac, 1), -1, "itp tile 0/1 is invalid"},
        {"module 11 answers for module 12 beyond its slots", ITP_VREG_IO_WRITE32(0, t0, 0x96100, 1), -1,
         "itp module could not select, offset:0x96100."},
        {"ITP pipe 8", ISP_ITP_VREG_IO_WRITE32(8, &t0, kCac, 1), -1, "pipe is invalid [8]"},
        {"IFE read above 0x1A500", ISP_IFE_VREG_IO_READ32(0, 0, 0x1A504), 0, "pipe:0, chn:0, 0x0001a504 ignore."},
        {"IFE read without context", ISP_IFE_VREG_IO_READ32(5, 0, kBlc), 0xFFFFFFFF, "pipe:5, chn:0, is invalid."},
        {"ITP read below 0x80000", ISP_ITP_VREG_IO_READ32(0, &t0, 0x40000), 0, "0x00040000 ignore."},
        {"ITP read without context", ISP_ITP_VREG_IO_READ32(4, &t0, kCac), 0xFFFFFFFF, "isp_itp_vreg is invalid."},
        {"hand-over without context", IFE_VREG_IO_INC_REG_USER_CFG(9, 0), -1, "inc reg usr ctx pipe:9 was not valid"},
        {"init finish with 4 channels", VREG_IO_PIPE_IFE_INIT_FINISH(0, 4), -1, "pipe is invalid [0], chan:4"},
    };
    // The calls already ran, in order, while the array was being built. The log must therefore not
    // be cleared before this loop, which looks for the line of each row.
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what;
    }
    // A refused write changed neither shadow nor sequences.
    EXPECT_EQ(IFE_VREG_IO_READ32(0, 0, kBlc), 0u);
    View seq(w, VREG_IFE_SEQ(0, 7), 30);
    EXPECT_EQ(seq.word(0), 0u);
    EXPECT_EQ(ITP_VREG_IO_READ32(0, t0, kCac), 0u);
}

} // namespace
} // namespace isptest
