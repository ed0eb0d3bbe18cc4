// Choice of the member that serves a frame, as a table of ISO, conversion-
// gain mode, lux, dummy flag and strategy mode against the member chosen.
#include "model_test_util.h"

namespace {

using namespace mgrt;

// Fixture for selection on tables that bareTable fills directly and freeBare drops, without a
// creation from model files.
class ModelSelect : public ModelTest {};

// One frame and table setting with the member expected. The gain, conversion-gain mode and lux
// describe the frame, `dummy` and `strategy` go into the table, and `preset` into the pipe record.
struct SelectCase {
    const char *what;
    float again;   // with digital and ISP gain 1: ISO = again x 100
    uint8_t cg;
    float lux;
    uint8_t dummy;
    uint32_t strategy;
    const char *preset; // manual mode's current member (null: none)
    const char *want;   // null: the selection fails
};

TEST_F(ModelSelect, MemberByIsoGainModeAndLightAsATable)
{
    const SelectCase cases[] = {
        {"ISO 100 in the first range", 1.0f, 0, 10, 0, ISP_NPU_STRATEGY_AUTO, nullptr, "lcg_lo"},
        {"ISO 800 starts the second range", 8.0f, 0, 10, 0, ISP_NPU_STRATEGY_AUTO, nullptr, "lcg_hi"},
        {"ISO 6400 and above: the last member", 64.0f, 0, 10, 0, ISP_NPU_STRATEGY_AUTO, nullptr, "lcg_hi"},
        {"negative ISO: the first member", -1.0f, 0, 10, 0, ISP_NPU_STRATEGY_AUTO, nullptr, "lcg_lo"},
        {"high conversion gain", 2.0f, 1, 10, 0, ISP_NPU_STRATEGY_AUTO, nullptr, "hcg"},
        {"mode 2 selects among LCG members of mode 0: none in range", 1.0f, 2, 10, 0, ISP_NPU_STRATEGY_AUTO, nullptr,
         nullptr},
        {"an unknown conversion-gain mode", 1.0f, 3, 10, 0, ISP_NPU_STRATEGY_AUTO, nullptr, nullptr},
        {"dummy flag, even in manual mode", 1.0f, 0, 10, 1, ISP_NPU_STRATEGY_MANUAL, "lcg_hi", "dummy"},
        {"manual: the current member whatever the ISO", 64.0f, 0, 10, 0, ISP_NPU_STRATEGY_MANUAL, "lcg_lo", "lcg_lo"},
        {"manual without a current member", 1.0f, 0, 10, 0, ISP_NPU_STRATEGY_MANUAL, nullptr, nullptr},
    };
    for (const SelectCase &c : cases) {
        // A row gives the list (0 auto LCG, 1 auto HCG, 2 dummy LCG), the name, the gain mode and
        // the ISO range. The minimum belongs to the range and the maximum does not: again 8.0
        // gives ISO 800, which is lcg_hi. Again 64.0 gives 6400, past every LCG range, and falls
        // to the last member.
        IspNpuModelPipe *p = bareTable(cfg, 0,
                                       {{0, "lcg_lo", 0, 0, 800},
                                        {0, "lcg_hi", 0, 800, 6400},
                                        {1, "hcg", 1, 0, 1600},
                                        {2, "dummy", 0, 0, 100000}});
        IspNpuModelTable &t = p->table_a;
        t.dummy = c.dummy;
        t.strategy_mode = c.strategy;
        t.ref_mode = 1;
        IspNpuModelMember *preset = nullptr;
        if (c.preset) {
            ASSERT_EQ(isp_npu_model_mgr_find_model_by_name(&cfg, 0, c.preset, &preset), 0);
        }
        // The record is written directly because isp_npu_model_mgr_cur_member_set refuses a null
        // member, which the rows without a preset need.
        p->cur_member = preset;
        IspNpuImgInfo info{};
        info.cg_mode = c.cg;
        info.again = c.again;
        info.dgain = info.isp_gain = 1.0f;
        info.lux = c.lux;
        // Neither variable starts at 0 or 1, so the checks below show that the call wrote both,
        // also when the selection fails.
        uint8_t autoMode = 9, refMode = 9;
        IspNpuModelMember *m = nullptr;
        int32_t rc = isp_npu_model_mgr_auto_select(&cfg, 0, &info, &autoMode, &refMode, &m);
        EXPECT_EQ(refMode, 1) << c.what;
        // The dummy flag reports auto mode even when the strategy is manual, since the current
        // member is then not used.
        EXPECT_EQ(autoMode, c.dummy || c.strategy == ISP_NPU_STRATEGY_AUTO ? 1 : 0) << c.what;
        if (c.want) {
            ASSERT_EQ(rc, 0) << c.what;
            ASSERT_NE(m, nullptr) << c.what;
            EXPECT_STREQ(m->name, c.want) << c.what;
            EXPECT_EQ(p->cur_member, m) << c.what;
        } else {
            EXPECT_EQ(rc, -1) << c.what;
            EXPECT_EQ(p->cur_member, nullptr) << c.what << ": the current member becomes null";
        }
        freeBare(cfg, 0);
    }
}

TEST_F(ModelSelect, HcgListEndsTestedByLight)
{
    // A list whose last maximum lies below its first minimum: ISO 700 is
    // below the first and above the last member.
    const struct {
        float lux;
        const char *want;
    } rows[] = {{0.05f, "second"}, {0.1f, "first"}, {50.0f, "first"}};
    for (const auto &r : rows) {
        // ISO 7 x 100 = 700 is under the first minimum of 1000 and over the last maximum of 500,
        // so both end rules apply and the light decides. Lux 0.05 takes the last member, while 0.1
        // already takes the first.
        IspNpuModelPipe *p = bareTable(cfg, 0, {{1, "first", 1, 1000, 2000}, {1, "second", 1, 0, 500}});
        IspNpuModelMember *m = nullptr;
        IspNpuImgInfo info{};
        info.cg_mode = 1;
        info.again = 7.0f;
        info.dgain = info.isp_gain = 1.0f;
        info.lux = r.lux;
        IspNpuModelTable &t = p->table_a;
        // The list lengths are passed explicitly, 0 for LCG and 2 for HCG.
        ASSERT_EQ(__isp_npu_model_mgr_select(&cfg, 0, t.auto_lcg, t.auto_hcg, 0, 2, &info, &m), 0);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->name, r.want) << "lux " << r.lux;
        // The LCG rule does not look at the light.
        IspNpuImgInfo lcgInfo = info;
        lcgInfo.cg_mode = 0;
        EXPECT_EQ(__isp_npu_model_mgr_select(&cfg, 0, t.auto_lcg, t.auto_hcg, 0, 2, &lcgInfo, &m), -1)
            << "an empty chosen list";
        freeBare(cfg, 0);
    }
}

TEST_F(ModelSelect, DefaultStrategyAndItsGuards)
{
    IspNpuModelMember m{};
    m.cg_mode = 0;
    m.iso_min = 100;
    m.iso_max = 200;
    IspNpuImgInfo info{};
    info.dgain = info.isp_gain = 1.0f;
    const struct {
        float again;
        uint8_t cg;
        int32_t want;
    } rows[] = {{1.0f, 0, 1}, {1.99f, 0, 1}, {2.0f, 0, 0}, {0.99f, 0, 0}, {1.5f, 1, 0}};
    // The five rows give ISO 100, 199, 200, 99 and 150 against the range 100 to 200. The first two
    // match, 200 and 99 fall outside, and 150 fails only on its gain mode.
    for (const auto &r : rows) {
        info.again = r.again;
        info.cg_mode = r.cg;
        EXPECT_EQ(__isp_npu_model_mgr_strategy_default(&m, &info), r.want) << r.again << " cg " << int(r.cg);
    }
    // A null member counts as no match and gives 0, not an error code.
    EXPECT_EQ(__isp_npu_model_mgr_strategy_default(nullptr, &info), 0);
    EXPECT_TRUE(kitd::logged("[CHECK_PARAM_VALID] p_mgr_ctx:"));
    uint8_t a = 0, r = 0;
    IspNpuModelMember *out = nullptr;
    EXPECT_EQ(isp_npu_model_mgr_auto_select(&cfg, 0, &info, &a, &r, &out), -1) << "a pipe without a record";
    // Pipes run from 0 to 7, so 8 is the first number out of range.
    EXPECT_EQ(isp_npu_model_mgr_auto_select(&cfg, 8, &info, &a, &r, &out), -1);
    EXPECT_EQ(isp_npu_model_mgr_auto_select(&cfg, 0, nullptr, &a, &r, &out), -1);
}

} // namespace
