// The YUV scaler: the even rounding, the partition arithmetic of the
// default grid and of a 2 x 2 grid at two channel-size sets against the
// reference script, the sizes that do not divide, a grid without
// partitions and channels switched off, the record the device received at
// init, the update request before and after the first process, and the
// refusals.
#include <gtest/gtest.h>

#include "kz_isp_ioctl.h"
#include "yuv_expected.h"
#include "yuv_fixture.h"

namespace yuvtest {
namespace {

using SclTab = IspSclEntry[ISP_SCL_NUM][ISP_SCL_PART_MAX][ISP_SCL_PART_MAX];
using WdmaTab = IspWdmaEntry[ISP_SCL_CHN_NUM][ISP_SCL_PART_MAX][ISP_SCL_PART_MAX];

// The two output tables of the partition arithmetic. A fill of 0xA5 tells entries that were never
// written from entries written as zero.
struct Tables {
    SclTab scl;
    WdmaTab wdma;
    explicit Tables(uint8_t fill = 0) {
        memset(scl, fill, sizeof scl);
        memset(wdma, fill, sizeof wdma);
    }
};

// Flattens an entry into the word order of the reference tables, so one vector comparison covers
// its 12 fields and a failure prints them together. The write-DMA overload below does the same
// with 6.
std::vector<uint32_t> words(const IspSclEntry &e) {
    return {e.nRatioH, e.nRatioV, e.nInvRatioH, e.nInvRatioV, e.nPhase[0], e.nPhase[1], e.nPhase[2], e.nPhase[3],
            e.nInWidth, e.nInHeight, e.nOutWidth, e.nOutHeight};
}
std::vector<uint32_t> words(const IspWdmaEntry &e) {
    return {e.nWidth, e.nHeight, e.nPadTop, e.nPadBottom, e.nPadLeft, e.nPadRight};
}

// A grid record of the case's partitions.
std::unique_ptr<InstractPipeParam> grid(const yuvref::GridCase &c) {
    // The braces zero the record; only the first itp_type is filled in afterwards.
    std::unique_ptr<InstractPipeParam> g(new InstractPipeParam{});
    InstractItpType &t = g->itp_type[0];
    t.h_partion_num = static_cast<uint8_t>(c.ph);
    t.v_partion_num = static_cast<uint8_t>(c.pv);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t col = 0; col < 4; ++col) {
            // The reference stores partitions row by row with four to a row, so row 1, column 2 is
            // index 6. Each has width, height and then four paddings.
            const uint32_t *p = c.part[r * 4 + col];
            InstractPartition &q = t.part[r][col];
            q.width = static_cast<uint16_t>(p[0]);
            q.height = static_cast<uint16_t>(p[1]);
            for (int k = 0; k < 4; ++k)
                q.padding[k] = static_cast<uint16_t>(p[2 + k]);
        }
    return g;
}

// Channel 0 stays zero on purpose: expectCase still wants its write-DMA entries, so they cannot
// depend on the size set in this record. Sizes are narrowed to 16 bits and must stay below 65536.
isp_chn_pdb_t channels(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2) {
    isp_chn_pdb_t c{};
    c.tChn[1].nWidth = static_cast<uint16_t>(w1);
    c.tChn[1].nHeight = static_cast<uint16_t>(h1);
    c.tChn[2].nWidth = static_cast<uint16_t>(w2);
    c.tChn[2].nHeight = static_cast<uint16_t>(h2);
    return c;
}

// Compares the pv x ph partitions that the grid uses and ignores the remaining slots of the 4 x 4
// tables.
void expectCase(const yuvref::GridCase &c, const Tables &t, bool chn1 = true, bool chn2 = true) {
    for (uint32_t r = 0; r < c.pv; ++r)
        for (uint32_t col = 0; col < c.ph; ++col) {
            SCOPED_TRACE(testing::Message() << "partition " << r << ", " << col);
            for (uint32_t s = 0; s < 2; ++s) {
                // Scaler 0 serves channel 1 and scaler 1 serves channel 2. Channel 2 counts as on
                // only while channel 1 is on too.
                const bool on = s == 0 ? chn1 : chn1 && chn2;
                const std::vector<uint32_t> want =
                    on ? std::vector<uint32_t>(c.scl[s][r][col], c.scl[s][r][col] + 12) : std::vector<uint32_t>(12, 0);
                EXPECT_EQ(words(t.scl[s][r][col]), want) << "scaler " << s;
            }
            for (uint32_t ch = 0; ch < 3; ++ch) {
                // Channel 0 has no scaler and keeps its write-DMA entries whatever the other two
                // do.
                const bool on = ch == 0 || (ch == 1 ? chn1 : chn1 && chn2);
                const std::vector<uint32_t> want =
                    on ? std::vector<uint32_t>(c.wdma[ch][r][col], c.wdma[ch][r][col] + 6) : std::vector<uint32_t>(6, 0);
                EXPECT_EQ(words(t.wdma[ch][r][col]), want) << "write-DMA channel " << ch;
            }
        }
}

// The result is the nearest even integer, not the nearest integer with ties to even: 5.4 gives 6
// and 4.6 gives 4. Odd integers lie midway between two even ones and go up, so 3.0 gives 4 and
// -3.0 gives -2.
TEST(SclMath, RoundToEven) {
    struct Case {
        double x, want;
    } const cases[] = {{0.0, 0}, {0.4, 0}, {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.0, 4}, {5.4, 6}, {4.6, 4},
                       {-1.2, -2}, {-3.0, -2}, {21.333, 22}, {10.7, 10}};
    for (const Case &c : cases)
        EXPECT_EQ(__round_to_even(c.x), c.want) << c.x;
}

TEST(SclMath, PartitionGeometryAgainstTheReference) {
    for (const yuvref::GridCase &c : yuvref::kGrid) {
        SCOPED_TRACE(c.name);
        auto g = grid(c);
        const isp_chn_pdb_t chn = channels(c.chn[0], c.chn[1], c.chn[2], c.chn[3]);
        Tables t(0xA5);
        ASSERT_EQ(__calc_partion_info(c.W, c.H, &chn, g.get(), t.scl, t.wdma), 0);
        expectCase(c, t);
    }
    // Channel 1 at the input size: ratio exactly 1.0 and no phase.
    const yuvref::GridCase &full = yuvref::kGrid[1];
    // The indices are scaler 0, row 0, column 1, then the word: 0 is nRatioH and 4 is nPhase[0].
    // With 10 fraction bits 1.0 is 1024. The numbers are read from the reference, which the loop
    // above has already tied to the computed tables.
    EXPECT_EQ(full.scl[0][0][1][0], 1024u);
    EXPECT_EQ(full.scl[0][0][1][4], 0u);
}

// The default grid as the database prepares it is the reference's.
TEST(SclMath, TheDefaultGridIsTheReferencesGrid) {
    // The database has to be initialised, and the entry created and prepared, before its grid can
    // be fetched.
    ASSERT_EQ(kz_instract_pdb_init(), 0u);
    ASSERT_EQ(kz_instract_pdb_npu_create(5), 0u);
    ASSERT_EQ(kz_instract_pdb_npu_prepare(5), 0u);
    InstractPipeParam *g = nullptr;
    ASSERT_EQ(kz_instract_pdb_npu_get_param(5, &g), 0u);
    const yuvref::GridCase &c = yuvref::kGrid[0];
    EXPECT_EQ(g->itp_type[0].h_partion_num, c.ph);
    EXPECT_EQ(g->itp_type[0].v_partion_num, c.pv);
    for (uint32_t col = 0; col < c.ph; ++col) {
        const InstractPartition &q = g->itp_type[0].part[0][col];
        // Row 0 only, so the column alone is the index into the reference's partitions.
        const uint32_t *p = c.part[col];
        // The extra parentheses keep the macro from splitting its argument at the commas inside
        // the braces.
        EXPECT_EQ((std::vector<uint32_t>{q.width, q.height, q.padding[0], q.padding[1], q.padding[2], q.padding[3]}),
                  std::vector<uint32_t>(p, p + 6))
            << col;
    }
    const isp_chn_pdb_t chn = channels(c.chn[0], c.chn[1], c.chn[2], c.chn[3]);
    Tables t;
    // The database's own grid goes through the arithmetic here, which also covers grid fields that
    // the comparison above does not name.
    ASSERT_EQ(__calc_partion_info(c.W, c.H, &chn, g, t.scl, t.wdma), 0);
    expectCase(c, t);
    // Comes last because g was handed out by the database and is used up to this point.
    kz_instract_pdb_npu_destory(5);
    kz_instract_pdb_deinit();
}

class Scl : public Yuv {
protected:
    void SetUp() override {
        Yuv::SetUp();
        // A pointer to the database's own channel record, not a copy: what a test writes through
        // chn is what the scaler module reads and sends.
        ASSERT_EQ(kz_cam_pdb_get_chn_attr_inner(0, &chn), 0u);
        for (uint32_t c = 0; c < 3; ++c) {
            chn->tChn[c].bEnable = 1;
            // Each channel has half the size of the one before: 192 x 96, 96 x 48, 48 x 24. Format
            // and depth also differ by channel, so mixed-up entries would be noticed.
            chn->tChn[c].nWidthStride = static_cast<uint16_t>(isptest::kAlgW >> c);
            chn->tChn[c].nWidth = static_cast<uint16_t>(isptest::kAlgW >> c);
            chn->tChn[c].nHeight = static_cast<uint16_t>(isptest::kAlgH >> c);
            chn->tChn[c].eImgFormat = 11 + c;
            chn->tChn[c].nDepth = 3 + c;
        }
        // Two marker values that the init test looks for in the sent record: 77 in channel 0's
        // nWord6 and 5 in the last channel's nNextWord.
        chn->tChn[0].nWord6 = 77;
        chn->nDayNight[0] = 5;
    }
    // Copies of the scaler's two kinds of send, in call order, taken from everything the spy has
    // kept.
    std::vector<yspy::Call> sent() {
        std::vector<yspy::Call> out;
        for (const yspy::Call &c : yspy::calls())
            if (c.fn == "ISP_SYS_CHN_ATTR_SET" || c.fn == "ISP_SYS_CHN_ATTR_UPDATE")
                out.push_back(c);
        return out;
    }
    isp_chn_pdb_t *chn = nullptr;
};

TEST_F(Scl, SizesThatDoNotDivideAndGridsWithoutPartitions) {
    const yuvref::GridCase &c = yuvref::kGrid[0];
    auto g = grid(c);
    // Each row raises one width by 2 from a set that divides, 2688, 1920 and 1280, so a single
    // size is the reason for the refusal.
    struct Case {
        const char *what;
        uint32_t W, H, w1, h1, w2, h2;
    } const refused[] = {{"input width 2690", 2690, 1520, 1920, 1080, 1280, 720},
                         {"channel 1 width", 2688, 1520, 1922, 1080, 1280, 720},
                         {"channel 2 width", 2688, 1520, 1920, 1080, 1282, 720}};
    for (const Case &r : refused) {
        SCOPED_TRACE(r.what);
        // Hides the fixture's pointer of the same name; the database record plays no part in this
        // test.
        const isp_chn_pdb_t chn = channels(r.w1, r.h1, r.w2, r.h2);
        Tables t(0xA5);
        yspy::logText().clear();
        EXPECT_EQ(__calc_partion_info(r.W, r.H, &chn, g.get(), t.scl, t.wdma), -1);
        EXPECT_NE(yspy::logText().find("should be divisible"), std::string::npos);
        EXPECT_EQ(t.scl[0][0][0].nRatioH, 0xA5A5A5A5u) << "nothing written";
    }
    // A decoded grid may leave a count at 0: no division, nothing written.
    for (int which = 0; which < 2; ++which) {
        auto z = grid(c);
        (which ? z->itp_type[0].v_partion_num : z->itp_type[0].h_partion_num) = 0;
        const isp_chn_pdb_t chn = channels(1920, 1080, 1280, 720);
        Tables t(0xA5);
        // A zero count returns 0, unlike a width that does not divide, which returns -1. Both
        // leave the tables as they were.
        EXPECT_EQ(__calc_partion_info(2688, 1520, &chn, z.get(), t.scl, t.wdma), 0);
        EXPECT_EQ(t.wdma[0][0][0].nWidth, 0xA5A5A5A5u);
    }
}

// Channel 1 off: its entries and channel 2's are zero; channel 2 off: only
// its own; channel 0's write-DMA entries stay.
TEST(SclMath, ChannelsSwitchedOffGetZeroEntries) {
    const yuvref::GridCase &c = yuvref::kGrid[2];
    auto g = grid(c);
    // A height of 0 is enough to switch a channel off. In the second row channel 2 has a full
    // size, 640 x 360, and still gets zeros because channel 1 is off.
    struct Case {
        uint32_t w1, h1, w2, h2;
        bool on1, on2;
    } const cases[] = {{0, 0, 0, 0, false, false}, {1280, 0, 640, 360, false, false}, {1280, 720, 0, 0, true, false},
                       {1280, 720, 640, 0, true, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.w1 << "x" << k.h1 << ", " << k.w2 << "x" << k.h2);
        const isp_chn_pdb_t chn = channels(k.w1, k.h1, k.w2, k.h2);
        // The 0xA5 fill shows that the zero entries are really written and not just left over.
        Tables t(0xA5);
        ASSERT_EQ(__calc_partion_info(c.W, c.H, &chn, g.get(), t.scl, t.wdma), 0);
        expectCase(c, t, k.on1, k.on2);
    }
}


TEST_F(Scl, InitSendsTheChannelsAndTheGeometry) {
    // Compared as a difference, because the simulator may have counted sends from before this
    // test.
    const int before = kz_isp_sim_count(ISP_CMD_CHN_ATTR_SET);
    ASSERT_EQ(isp_mod_yuv_scl_init(&arg), 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].fn, "ISP_SYS_CHN_ATTR_SET");
    EXPECT_EQ(kz_isp_sim_count(ISP_CMD_CHN_ATTR_SET), before + 1) << "the device got it";
    const IspSclChnRecord rec = sent()[0].as<IspSclChnRecord>();
    EXPECT_EQ(rec.nPipe, 0);
    EXPECT_EQ(rec.nUpdate, 0);
    for (uint32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const IspSclChnEntry &e = rec.tChn[c];
        EXPECT_EQ(e.nWidthStride, isptest::kAlgW >> c);
        EXPECT_EQ(e.nWidth, isptest::kAlgW >> c);
        EXPECT_EQ(e.nHeight, isptest::kAlgH >> c);
        EXPECT_EQ(e.bEnable, 1u);
        EXPECT_EQ(e.eImgFormat, 11 + c);
        EXPECT_EQ(e.nDepth, 3 + c);
        EXPECT_EQ(e.nWord6, c == 0 ? 77u : 0u);
        // For channels 0 and 1 this word holds the next channel's width in both halves, since
        // stride and width are equal here: 96 gives 0x00600060. The last channel has no successor
        // and carries the 5 from nDayNight[0].
        const uint32_t next = c < 2 ? ((isptest::kAlgW >> (c + 1)) | (isptest::kAlgW >> (c + 1)) << 16) : 5u;
        EXPECT_EQ(e.nNextWord, next);
    }
    InstractPipeParam *g = nullptr;
    ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &g), 0u);
    Tables t;
    // The expected tables are computed from the same sizes, channels and grid that the module
    // should have used, so a difference points to the inputs it passed. The literal ratio below
    // fixes one value independently: 2.0 x 1024 - 1 = 2047.
    ASSERT_EQ(__calc_partion_info(isptest::kAlgW, isptest::kAlgH, chn, g, t.scl, t.wdma), 0);
    EXPECT_EQ(memcmp(rec.tScl, t.scl, sizeof t.scl), 0);
    EXPECT_EQ(memcmp(rec.tWdma, t.wdma, sizeof t.wdma), 0);
    EXPECT_EQ(rec.tScl[0][0][0].nRatioH, 2047u) << "192 to 96: 2.0 in U3.10 lowered by 1";
    // The device keeps the record whole: the tables behind the channel
    // entries (from byte 88) too.
    ASSERT_EQ(sent()[0].rec.size(), sizeof(IspSclChnRecord));
    // Larger than the record, so the returned length is the stored size and not the limit of the
    // buffer.
    std::vector<uint8_t> dev(4096, 0xEE);
    ASSERT_EQ(kz_isp_sim_record(ISP_CMD_CHN_ATTR_SET, -1, dev.data(), dev.size()),
              static_cast<int>(sizeof(IspSclChnRecord)));
    EXPECT_EQ(memcmp(dev.data(), sent()[0].rec.data(), sizeof(IspSclChnRecord)), 0);
}

// Before the module runs a change is sent at once (update flag 1); once it
// runs the change waits for the pipe's next process.
TEST_F(Scl, UpdateRequestBeforeAndAfterTheFirstProcess) {
    ASSERT_EQ(kz_isp_mod_yuv_scale_update(0), 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].fn, "ISP_SYS_CHN_ATTR_UPDATE");
    EXPECT_EQ(sent()[0].as<IspSclChnRecord>().nUpdate, 1);
    EXPECT_EQ(isp_mod_yuv_scl_testing_request(0), 0u);
    // This first process has nothing to send, but from here on the module counts as running, which
    // changes how the next update request is handled.
    ASSERT_EQ(isp_mod_yuv_scl_process(&arg, &result), 0);
    EXPECT_EQ(sent().size(), 1u) << "no request, nothing sent";
    // Changed straight in the database record. The request carries no data, so the later process
    // has to read the new width, 48, from there.
    chn->tChn[1].nWidth = isptest::kAlgW / 4;
    ASSERT_EQ(kz_isp_mod_yuv_scale_update(0), 0);
    EXPECT_EQ(sent().size(), 1u) << "the control thread only asks";
    EXPECT_EQ(isp_mod_yuv_scl_testing_request(0), 2u);
    ASSERT_EQ(isp_mod_yuv_scl_process(&arg, &result), 0);
    ASSERT_EQ(sent().size(), 2u);
    const IspSclChnRecord r = sent()[1].as<IspSclChnRecord>();
    EXPECT_EQ(sent()[1].fn, "ISP_SYS_CHN_ATTR_UPDATE");
    EXPECT_EQ(r.nUpdate, 1);
    EXPECT_EQ(r.tChn[1].nWidth, isptest::kAlgW / 4);
    EXPECT_EQ(isp_mod_yuv_scl_testing_request(0), 0u);
    // A further process sends nothing, which shows that the request was used up by the one before.
    ASSERT_EQ(isp_mod_yuv_scl_process(&arg, &result), 0);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Scl, Refusals) {
    // Pipe 3 is within range but has no attributes, so it gives the null error, while pipe 8 below
    // gives the range error.
    IspModArg none{3, ctx.get(), stat.get(), nullptr, drv};
    EXPECT_EQ(isp_mod_yuv_scl_init(nullptr), 65025);
    EXPECT_EQ(isp_mod_yuv_scl_process(nullptr, nullptr), 65025);
    EXPECT_EQ(isp_mod_yuv_scl_deinit(nullptr), 65025);
    // Deinit without an earlier init is accepted, like that of the dynamic range module.
    EXPECT_EQ(isp_mod_yuv_scl_deinit(&arg), 0);
    yspy::logText().clear();
    EXPECT_EQ(isp_mod_yuv_scl_init(&none), static_cast<int32_t>(ISP_ALG_ERR_NULL));
    EXPECT_EQ(isp_mod_yuv_scl_process(&none, nullptr), static_cast<int32_t>(ISP_ALG_ERR_NULL));
    EXPECT_EQ(kz_isp_mod_yuv_scale_update(3), static_cast<int32_t>(ISP_ALG_ERR_NULL));
    EXPECT_EQ(kz_isp_mod_yuv_scale_update(8), static_cast<int32_t>(ISP_ALG_ERR_RANGE));
    EXPECT_NE(yspy::logText().find("[CHECK_PTR_VALID]:error: pointer is null!"), std::string::npos);
    EXPECT_TRUE(sent().empty());
    // A failed send is the update's failure.
    yspy::fail() = {"ISP_SYS_CHN_ATTR_UPDATE"};
    // The wrapper answers -1 without reaching the device, and the update has to pass that on. The
    // fixture's teardown empties the list of failing names.
    EXPECT_EQ(kz_isp_mod_yuv_scale_update(0), -1);
}

} // namespace
} // namespace yuvtest
