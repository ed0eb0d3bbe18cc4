// The unit group's loads: words and counts per unit, the record read back,
// a failing load, refused unit indexes and bytes that are no command.
#include "backend_test_util.h"
#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_eu_group.h"
#include "npu_backend/npu_wb.h"

#include <gtest/gtest.h>
#include <kz_test_validators.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The typical task's commands: 0 a colour conversion on unit 4, 1 a
// crop-resize on unit 3, 3 a warp on unit 2, 6 a fetch on unit 0.
npu_instructor::Cmd typical(int i) { return nbt::readFixture("typical_ops").cmds(i); }

// Any failure of stat counts as absent, which is all the dump test needs.
bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

TEST(Group, LoadsCountAndGiveTheUnitsWords)
{
    npu_eu_group g(nullptr, 0, "./", false);
    // The fetch is recorded for unit 0. Sending a copy to unit 1 covers both convolution units
    // with the same command.
    npu_instructor::Cmd fetch1 = typical(6);
    fetch1.set_eu_idx(1);
    const struct {
        npu_instructor::Cmd cmd;
        int eu;
        size_t words;
    } rows[] = {{typical(6), 0, 9}, {fetch1, 1, 9}, {typical(3), 2, 4}, {typical(1), 3, 2}, {typical(0), 4, 2}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.eu);
        const std::vector<uint32_t> w = collect_eu_cfg_bytes(g, r.cmd);
        // The returned words carry only their number: 9 for a convolution unit, 4 for the warp
        // unit and 2 for a DMA unit, all zero. What the command configured has to be read from the
        // unit's record through get_cfg.
        EXPECT_EQ(w, std::vector<uint32_t>(r.words, 0u));
        EXPECT_EQ(g.cmd_counts[r.eu], 1u);
        EXPECT_EQ(g.get_cfg(r.eu), g.eus[r.eu]->getCfg());
        // Reading the first 32 bits as the unit number works only while eu_id is the first field
        // of each record type; a field put before it breaks this check and any reader that does
        // the same.
        EXPECT_EQ(*static_cast<const uint32_t *>(g.get_cfg(r.eu)), static_cast<uint32_t>(r.eu)) << "eu_id";
    }
    EXPECT_EQ(static_cast<const Tarnwick::potato_cfg_t *>(g.get_cfg(1))->potato_cmd_type, 0u);
    EXPECT_EQ(static_cast<const Tarnwick::npu_wb_config_t *>(g.get_cfg(2))->wp_mode, 0u);
    // This pointer is kept across the second load further down. It goes on showing the unit's
    // current record, because a load rewrites the record in place and does not allocate a new one.
    const auto *dma = static_cast<const Tarnwick::teng_job_cfg_t *>(g.get_cfg(4));
    EXPECT_EQ(dma->dma_cmd_type, 1u);
    EXPECT_EQ(dma->hw_dma_config.dma_enables_cfg.yuv_format_en, 1u);
    EXPECT_EQ(static_cast<const Tarnwick::teng_job_cfg_t *>(g.get_cfg(3))->hw_dma_config.dma_enables_cfg.bilinear_en,
              1u);

    // A second load on unit 4 replaces its record and counts again.
    collect_eu_cfg_bytes(g, typical(9));
    EXPECT_EQ(g.cmd_counts[4], 2u);
    EXPECT_EQ(dma->update_job_cfg.job_id, 10u) << "the store's job";
    // The conversion flag of the earlier command is gone, so a load starts from a cleared record
    // and does not merge into the old one.
    EXPECT_EQ(dma->hw_dma_config.dma_enables_cfg.yuv_format_en, 0u);
}

TEST(Group, AFailingLoadLeavesTheCount)
{
    npu_eu_group g(nullptr, 0, "./", false);
    collect_eu_cfg_bytes(g, typical(0));
    // The command itself is valid; only the unit is wrong, so the refusal must come from the unit.
    npu_instructor::Cmd onConv = typical(0); // a DMA load given to a convolution unit
    onConv.set_eu_idx(0);
    EXPECT_THROW(collect_eu_cfg_bytes(g, onConv), npu_instructor::AssertionError);
    npu_instructor::Cmd badStage = nbt::parseCmd(
        "id: 3 eu_idx: 4 mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 1 } dma_stream { sub_ips { haar { } } }"
        " to_ocm { addr: 0 subsize: 64 step: 64 times: 1 } }");
    // Only the fact of a throw is pinned here, not its type.
    EXPECT_ANY_THROW(collect_eu_cfg_bytes(g, badStage));
    // Unit 4 stays at the one good load made before. A unit's count is raised only once its load
    // has succeeded.
    EXPECT_EQ(g.cmd_counts[0], 0u);
    EXPECT_EQ(g.cmd_counts[4], 1u);
}

TEST(Group, RefusedUnitIndexesAndBytesThatAreNoCommand)
{
    npu_eu_group g(nullptr, 0, "./", false);
    // Units run from 0 to 4, so these are one below, one above and well above the range. Loading
    // and reading a record must both refuse them.
    for (int eu : {-1, 5, 9}) {
        SCOPED_TRACE(eu);
        npu_instructor::Cmd c = typical(0);
        c.set_eu_idx(eu);
        try {
            collect_eu_cfg_bytes(g, c);
            ADD_FAILURE() << "loaded";
        } catch (const npu_instructor::InvalidParamsError &e) {
            EXPECT_NE(std::string(e.what()).find("EU index " + std::to_string(eu) + " is not a unit of the group"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_THROW(g.get_cfg(eu), npu_instructor::InvalidParamsError);
    }

    std::string one;
    ASSERT_TRUE(typical(0).SerializeToString(&one));
    npu_instructor::Cmds two;
    *two.add_cmds() = typical(0);
    *two.add_cmds() = typical(1);
    std::string list;
    ASSERT_TRUE(two.SerializeToString(&list));
    // A length-delimited field cut short, and a wire type that does not exist.
    const std::string cut = one.substr(0, one.size() - 3), junk = list + "\x0f";
    EXPECT_THROW(collect_cmd_cfg_bytes(g, cut), npu_instructor::InvalidParamsError);
    EXPECT_THROW(collect_cmds_cfg_bytes(g, junk), npu_instructor::InvalidParamsError);
    for (uint32_t c : g.cmd_counts)
        EXPECT_EQ(c, 0u) << "nothing of a refused command list is loaded";

    EXPECT_EQ(collect_cmd_cfg_bytes(g, one).size(), 2u);
    const std::vector<std::vector<uint32_t>> words = collect_cmds_cfg_bytes(g, list);
    ASSERT_EQ(words.size(), 2u);
    // Unit 4 was loaded twice, by the single command and by the first of the list; unit 3 once, by
    // the second.
    EXPECT_EQ(g.cmd_counts[4], 2u);
    EXPECT_EQ(g.cmd_counts[3], 1u);
}

TEST(Group, DumpRefusesARecordOfAnotherUnit)
{
    kztest::ScratchDir dir;
    npu_eu_group g(nullptr, 0, dir.dir(), true);
    Tarnwick::teng_job_cfg_t dma{};
    Tarnwick::potato_cfg_t conv{};
    Tarnwick::npu_wb_config_t wb{};
    const struct {
        // list picks which argument gets the record: 0 convolution, 1 DMA, 2 warp and blend. file
        // is the header that this list would be written to, and eu is a unit number that does not
        // belong to that kind.
        const char *name, *file;
        uint32_t eu;
        int list;
    } rows[] = {{"a DMA record of EU 7", "/vcs-npu-dma.h", 7, 1},
                {"a DMA record naming the warp unit", "/vcs-npu-dma.h", 2, 1},
                {"a convolution record naming a DMA unit", "/vcs-npu-conv.h", 3, 0},
                {"a warp and blend record naming a convolution unit", "/vcs-npu-wb.h", 0, 2}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // All three records get the number, but only the one that list selects is handed over, so
        // the other two cannot cause the refusal.
        dma.eu_id = conv.eu_id = wb.eu_id = r.eu;
        EXPECT_THROW(dump_vcs_headers(g, r.list == 0 ? std::vector<Tarnwick::potato_cfg_t>{conv}
                                                     : std::vector<Tarnwick::potato_cfg_t>{},
                                      r.list == 1 ? std::vector<Tarnwick::teng_job_cfg_t>{dma}
                                                  : std::vector<Tarnwick::teng_job_cfg_t>{},
                                      r.list == 2 ? std::vector<Tarnwick::npu_wb_config_t>{wb}
                                                  : std::vector<Tarnwick::npu_wb_config_t>{}),
                     npu_instructor::InvalidParamsError);
        // The rows share one directory. The two DMA rows look for the same file, so one left
        // behind by the first would also fail the second.
        EXPECT_FALSE(exists(dir.dir() + r.file)) << "refused before the file is opened";
    }
}
