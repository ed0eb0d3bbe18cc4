// Model table configuration from the table parameter record: which entries
// become members of which list, and the records that leave the table empty.
#include <functional>

#include "model_test_util.h"

namespace {

using namespace mgrt;

// One row: a function that shapes the parameter record, the state of the table beforehand, and the
// expected return code, list lengths and log text. A null line means that no log text is checked.
struct ConfigCase {
    const char *what;
    std::function<void(IspNpuTableParam &)> build;
    uint32_t tableState; // before
    int32_t rc;
    uint32_t lists[4]; // auto LCG, auto HCG, dummy LCG, dummy HCG
    const char *line;
};

class ModelConfig : public ModelTest {};

// Two kinds of bad input are told apart. An entry with another HDR mode or a wrong type is
// skipped, and the call fails only if no entry is left. A broken limit, such as 17 members in a
// list, 33 entries or 17 reference points, or differing raw types, fails the whole table.
TEST_F(ModelConfig, EntriesIntoListsAsATable)
{
    // In the row on conversion gain, auto modes 0, 1 and 2 give two LCG members and one HCG
    // member, and dummy modes 1 and 0 add one of each. The lists are then 2, 1, 1, 1 and the total
    // is 5.
    const ConfigCase cases[] = {
        {"only entry of another HDR mode: skipped, none valid",
         [](IspNpuTableParam &p) { entry(p, false, "/m", "hdr", 0).hdr_mode = 2; }, 0, -1, {0, 0, 0, 0},
         "model_valid_num:0 configure model table list failed"},
        {"HDR mode mismatch skipped beside a good entry",
         [](IspNpuTableParam &p) {
             entry(p, false, "/m", "hdr", 0).hdr_mode = 2;
             entry(p, false, "/m", "sdr", 0);
         },
         0, 0, {1, 0, 0, 0}, "model[hdr] hdr_mode:2 is unmatched!"},
        {"auto entry of type 3 invalid",
         [](IspNpuTableParam &p) {
             entry(p, false, "/m", "bad", 0, 0, 1, 3);
             entry(p, false, "/m", "ok", 0);
         },
         0, 0, {1, 0, 0, 0}, "ISP_NPU_MODEL_TYPE:3 invalid!"},
        {"dummy entry of type 1 invalid",
         [](IspNpuTableParam &p) {
             entry(p, false, "/m", "ok", 0);
             entry(p, true, "/m", "bad", 0, 0, 1, 1);
         },
         0, 0, {1, 0, 0, 0}, "ISP_NPU_MODEL_TYPE:1 invalid!"},
        {"conversion-gain modes 0 and 2 LCG, 1 HCG, in both groups",
         [](IspNpuTableParam &p) {
             entry(p, false, "/m", "l0", 0);
             entry(p, false, "/m", "h", 1);
             entry(p, false, "/m", "l2", 2);
             entry(p, true, "/m", "dh", 1);
             entry(p, true, "/m", "dl", 0);
         },
         0, 0, {2, 1, 1, 1}, "dummy_model_valid_num:2"},
        {"sixteen members fill a list",
         [](IspNpuTableParam &p) {
             for (int i = 0; i < 16; ++i)
                 entry(p, false, "/m", "n" + std::to_string(i), 0);
         },
         0, 0, {16, 0, 0, 0}, nullptr},
        {"a seventeenth member of a list",
         [](IspNpuTableParam &p) {
             for (int i = 0; i < 17; ++i)
                 entry(p, false, "/m", "n" + std::to_string(i), 0);
         },
         0, -1, {0, 0, 0, 0}, "model table config failed!"},
        {"auto entry count 33", [](IspNpuTableParam &p) { entry(p, false, "/m", "a", 0); p.auto_num = 33; }, 0, -1,
         {0, 0, 0, 0}, "model table config failed!"},
        {"dummy entry count 33",
         [](IspNpuTableParam &p) {
             entry(p, false, "/m", "a", 0);
             p.dummy_num = 33;
         },
         0, -1, {0, 0, 0, 0}, "model table config failed!"},
        {"seventeen reference points", [](IspNpuTableParam &p) { entry(p, false, "/m", "a", 0).ref_num = 17; }, 0, -1,
         {0, 0, 0, 0}, "model table config failed!"},
        {"raw type copies differ",
         [](IspNpuTableParam &p) {
             entry(p, false, "/m", "a", 0);
             p.raw_type2 = 10;
         },
         0, -1, {0, 0, 0, 0}, "raw type:10 is unmatched!"},
        {"configured table", [](IspNpuTableParam &p) { entry(p, false, "/m", "a", 0); }, 1, -1, {0, 0, 0, 0},
         "table_stat:1 is invalid"},
        {"loaded table", [](IspNpuTableParam &p) { entry(p, false, "/m", "a", 0); }, 2, -1, {0, 0, 0, 0},
         "table_stat:2 is invalid"},
        {"unloaded table configured again", [](IspNpuTableParam &p) { entry(p, false, "/m", "a", 0); }, 3, 0,
         {1, 0, 0, 0}, nullptr},
    };
    for (const ConfigCase &c : cases) {
        kitd::lines().clear();
        auto p = param();
        c.build(*p);
        std::unique_ptr<IspNpuModelTable> t(new IspNpuModelTable);
        std::memset(t.get(), 0, sizeof *t);
        // This must follow the memset. Configuration is accepted from states 0 and 3 and refused
        // from 1 and 2.
        t->state = c.tableState;
        EXPECT_EQ(__isp_npu_model_mgr_table_config(0, p.get(), t.get()), c.rc) << c.what;
        const uint32_t got[4] = {t->auto_lcg_num, t->auto_hcg_num, t->dummy_lcg_num, t->dummy_hcg_num};
        // Failed rows expect four empty lists, even where sixteen members would have fitted before
        // the seventeenth was met.
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(got[l], c.lists[l]) << c.what << " list " << l;
        if (c.rc == 0) {
            EXPECT_EQ(t->state, ISP_NPU_TABLE_CONFIGURED) << c.what;
            EXPECT_EQ(t->total_num, c.lists[0] + c.lists[1] + c.lists[2] + c.lists[3]) << c.what;
        } else if (c.tableState == 0) {
            // Checked only for tables that began in state 0, because a refused table may have been
            // configured already.
            EXPECT_NE(t->state, ISP_NPU_TABLE_CONFIGURED) << c.what;
        }
        if (c.line) {
            EXPECT_TRUE(kitd::logged(c.line)) << c.what << "\n" << kitd::dump();
        }
    }
}

// Follows one auto and one dummy entry into their members. Gain mode and kind choose the list:
// mode 1 puts the auto entry in auto_hcg, mode 0 puts the dummy entry in dummy_lcg.
TEST_F(ModelConfig, MembersTakeTheTableAndEntryFields)
{
    auto p = param(2);
    p->ref_mode = 1;
    IspNpuTableEntry &a = entry(*p, false, "/opt/a.bin", "hdr_a", 1, 100, 900);
    // The entry says 10 while the member is expected to have 12, so a value copied from the entry
    // would be noticed.
    a.raw_bits = 10; // the member takes the table's
    // A name that fills its field without a terminator.
    IspNpuTableEntry &d = entry(*p, true, "/opt/d.bin", "", 0, 5, 6);
    // Every byte of the name is filled, so a copy that relies on finding a terminator would read
    // beyond the field.
    std::memset(d.name, 'x', sizeof d.name);
    std::unique_ptr<IspNpuModelTable> t(new IspNpuModelTable);
    std::memset(t.get(), 0, sizeof *t);
    ASSERT_EQ(__isp_npu_model_mgr_table_config(0, p.get(), t.get()), 0);
    EXPECT_EQ(t->hdr_mode, 2);
    EXPECT_EQ(t->ref_mode, 1);
    // The dummy entry does not change this: the table keeps the HDR type although a dummy member
    // was added as well.
    EXPECT_EQ(t->last_type, ISP_NPU_ENTRY_HDR);
    const IspNpuModelMember &m = t->auto_hcg[0];
    EXPECT_EQ(m.hdr_mode, 2);
    EXPECT_EQ(m.raw_bits, 12);
    EXPECT_EQ(m.cg_mode, 1);
    EXPECT_EQ(m.iso_min, 100u);
    EXPECT_EQ(m.iso_max, 900u);
    EXPECT_EQ(m.type, ISP_NPU_ENTRY_HDR);
    EXPECT_EQ(m.type2, 3u);
    EXPECT_STREQ(m.path, "/opt/a.bin");
    EXPECT_STREQ(m.name, "hdr_a");
    const IspNpuModelMember &dm = t->dummy_lcg[0];
    EXPECT_EQ(dm.type, ISP_NPU_MEMBER_DUMMY);
    // strnlen would return the full size if no terminator were found; one less means that the last
    // byte was kept for it.
    EXPECT_EQ(strnlen(dm.name, sizeof dm.name), sizeof dm.name - 1) << "the copy ends within the field";
    EXPECT_EQ(isp_npu_model_mgr_init(), 0);
    EXPECT_EQ(isp_npu_model_mgr_deinit(), 0);
}

} // namespace
