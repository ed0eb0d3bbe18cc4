// Loading of model tables from files written into a temporary root: files
// shared by several entries, the failures of files, handles and formats,
// version-3 models with their meta data and handshake parameters, and the
// single models of the EIS and PFR stages. After every unload the kit
// double holds no handle and no model file buffer is left.
#include <functional>

#include "model_mgr_inner.h"
#include "model_test_util.h"

namespace {

using namespace mgrt;

// Fixture that drives a single table through configuration, load and unload, with no pipe record
// behind it. A test fills a parameter record, calls load(), reads the members of `t`, then calls
// unload(), which also checks that nothing is still held. A table whose load failed goes through
// the same unload.
class ModelLoad : public ModelTest {
protected:
    // Configures and loads `t` from `p`.
    int32_t load(const IspNpuTableParam &p)
    {
        // Clearing forgets every handle and buffer the table still records, so a test that loads
        // more than once has to call unload() between the loads.
        std::memset(t.get(), 0, sizeof *t);
        // A refused configuration comes back as 1, so a case that expects 0 or -1 cannot take it
        // for a result of the load.
        if (__isp_npu_model_mgr_table_config(0, &p, t.get()) != 0)
            return 1;
        return __isp_npu_model_mgr_table_load(&cfg, 0, &p, t.get());
    }
    void unload()
    {
        // This must return 0 after a failed load too, since the failure cases below end here with
        // a partly loaded table.
        EXPECT_EQ(__isp_npu_model_mgr_table_unload(&cfg, 0, t.get()), 0);
        EXPECT_EQ(t->state, ISP_NPU_TABLE_UNLOADED);
        expectNothingHeld();
    }
    std::unique_ptr<IspNpuModelTable> t{new IspNpuModelTable};
};

TEST_F(ModelLoad, FileNamedTwiceIsReadOnceAndSharedByItsMembers)
{
    // Both packages are of type 7, so it is the file and not the model type that separates dusk
    // from night below.
    const std::string shared = model("shared", semantic(7));
    const std::string other = model("other", semantic(7));
    auto p = param();
    // The HCG entry reads the file; the LCG entry, which the unload walks
    // first, shares it.
    entry(*p, false, shared, "night", 1);
    entry(*p, false, shared, "day", 0);
    entry(*p, false, "", "spare", 0); // an unused path
    entry(*p, false, other, "dusk", 2);
    ASSERT_EQ(load(*p), 0) << kitd::dump();
    EXPECT_EQ(t->state, ISP_NPU_TABLE_LOADED);
    // Four entries name two distinct files: one is named twice, one once, and the spare entry has
    // an empty path.
    EXPECT_EQ(kitd::state().calls.createSemantic, 2u);
    EXPECT_EQ(kitd::liveHandles(), 2u);
    EXPECT_EQ(npu_model::fileBufsLive() - fileBufsAtStart, 2u) << "one buffer per file";
    // Members keep the order of their entries within a list. Gain mode 1 puts night alone in the
    // HCG list, while day, spare and dusk take LCG places 0, 1 and 2, so mode 2 goes to the LCG
    // list as well.
    const IspNpuModelMember &night = t->auto_hcg[0], &day = t->auto_lcg[0], &spare = t->auto_lcg[1],
                            &dusk = t->auto_lcg[2];
    EXPECT_NE(night.semantic_handle, nullptr);
    EXPECT_EQ(day.semantic_handle, night.semantic_handle);
    EXPECT_NE(dusk.semantic_handle, night.semantic_handle);
    EXPECT_NE(night.file_buf, nullptr);
    EXPECT_EQ(day.file_buf, nullptr) << "the reader of the file holds its buffer";
    EXPECT_EQ(spare.semantic_handle, nullptr);
    EXPECT_EQ(spare.v3_handle, nullptr);
    EXPECT_TRUE(kitd::logged("model spare is unused!"));
    EXPECT_EQ(night.version, 2u);
    // The day member did not read the file, yet it needs the same version and type as the member
    // that did.
    EXPECT_EQ(day.version, 2u);
    EXPECT_EQ(day.model_type, 7u);
    unload();
    // Three members name a handle but only two handles exist, so a release per member would count
    // 3 here.
    EXPECT_EQ(kitd::state().calls.destroySemantic, 2u) << "each shared handle released once";
}

TEST_F(ModelLoad, EntriesTheConfigurationDroppedAreNotLoaded)
{
    auto p = param();
    // The file itself is good, so only the changed hdr_mode can keep this entry out of the table.
    entry(*p, false, model("other_mode", semantic(7)), "x", 0).hdr_mode = 2;
    entry(*p, false, model("bad_type", semantic(7)), "y", 0, 0, 1, 3);
    entry(*p, false, model("kept", semantic(9)), "z", 0);
    ASSERT_EQ(load(*p), 0) << kitd::dump();
    EXPECT_EQ(kitd::state().calls.createSemantic, 1u);
    // With a single create call the last package is also the only one, which shows that neither
    // dropped file reached the kit.
    EXPECT_EQ(kitd::packageKey(kitd::state().lastPackage.data(), kitd::state().lastPackage.size()), "kept");
    ASSERT_EQ(t->auto_lcg_num, 1u);
    // The third entry now sits at index 0: dropped entries leave no gap in the list, and the load
    // still returns 0.
    EXPECT_STREQ(t->auto_lcg[0].name, "z");
    EXPECT_EQ(t->auto_lcg[0].model_type, 9u) << "the member has the handle of its own file";
    unload();
}

// One failing load. `build` writes the model files and fills the parameter record, `rc` is what
// load() must return, and `line` is a text that must appear in the log.
struct FailCase {
    const char *what;
    std::function<void(ModelLoad &, IspNpuTableParam &)> build;
    int32_t rc;
    const char *line;
};

TEST_F(ModelLoad, FailuresStopTheLoadAndTheUnloadReleasesWhatWasLoaded)
{
    const FailCase cases[] = {
        {"missing file",
         [](ModelLoad &m, IspNpuTableParam &p) {
             // The good entry goes first, so the failure comes when a handle and a buffer are
             // already held and the unload has something to release.
             entry(p, false, m.model("good", semantic(7)), "a", 0);
             entry(p, false, modelPath("missing"), "b", 0);
         },
         ISP_NPU_ERR_MODEL_UNREADABLE, "is unaccessable!"},
        {"empty file",
         [](ModelLoad &m, IspNpuTableParam &p) {
             // The file exists but has no bytes, so it passes the access check that stops a
             // missing file and fails in the reading, with the same code but another line.
             m.root.write(modelPath("empty"), "");
             entry(p, false, m.model("good", semantic(7)), "a", 0);
             entry(p, false, modelPath("empty"), "b", 1);
         },
         ISP_NPU_ERR_MODEL_UNREADABLE, "load npu model file failed, please check the path"},
        {"handle refused",
         [](ModelLoad &m, IspNpuTableParam &p) {
             // The file reads well and only its handle is refused, so a buffer without a handle
             // must also be gone after the unload.
             kitd::PackageDesc bad = semantic(7);
             bad.createRc = KZ_AI_KIT_ERR_INVALID_PARAM;
             entry(p, false, m.model("good", semantic(7)), "a", 0);
             entry(p, false, m.model("bad", bad), "b", 0);
         },
         ISP_NPU_ERR_MODEL_HANDLE, "ai_kit_create_handle model name:b failed"},
        {"version-3 handle refused",
         [](ModelLoad &m, IspNpuTableParam &p) {
             kitd::PackageDesc bad;
             // This value makes the package a version-3 one. Its handle is created by a different
             // kit call, yet a refusal has to give the same code and log line as for a semantic
             // model.
             bad.checker = 1;
             bad.createRc = KZ_AI_KIT_ERR_INVALID_PARAM;
             entry(p, false, m.model("bad", bad), "b", 0);
         },
         ISP_NPU_ERR_MODEL_HANDLE, "ai_kit_create_handle model name:b failed"},
        {"compression differs",
         [](ModelLoad &m, IspNpuTableParam &p) {
             // The second argument of semantic() is the compression value and the third the
             // handshake flag. The first entry sets the format, so with 1 against 0 the log blames
             // the second, b.
             entry(p, false, m.model("a", semantic(7, 1)), "a", 0);
             entry(p, false, m.model("b", semantic(7, 0)), "b", 0);
         },
         -1, "model:b fbcdc format not compatible!"},
        {"handshake differs",
         [](ModelLoad &m, IspNpuTableParam &p) {
             entry(p, false, m.model("a", semantic(7, 0, 0)), "a", 0);
             // Gain mode 1 puts b in the HCG list, so the formats have to agree across the two
             // auto lists and not just within one.
             entry(p, false, m.model("b", semantic(7, 0, 1)), "b", 1);
         },
         -1, "model:b hsk format not compatible!"},
        {"merge differs",
         [](ModelLoad &m, IspNpuTableParam &p) {
             entry(p, false, m.model("a", semantic(7)), "a", 0);
             // Type 33 carries the merge flag and type 7 does not, as the rows of
             // DescriptionsOfSemanticModelsByType show.
             entry(p, false, m.model("b", semantic(33)), "b", 0);
         },
         -1, "model:b merge format not compatible!"},
        {"dummy compression differs from the auto models'",
         [](ModelLoad &m, IspNpuTableParam &p) {
             entry(p, false, m.model("a", semantic(7, 1)), "a", 0);
             // Here the auto and dummy models are compared as groups, and the line logged names no
             // single model.
             entry(p, true, m.model("d", semantic(5, 0)), "d", 0);
         },
         -1, "model fbc mode not compatible!"},
        {"dummy handshake differs from the auto models'",
         [](ModelLoad &m, IspNpuTableParam &p) {
             entry(p, false, m.model("a", semantic(7)), "a", 0);
             entry(p, true, m.model("d", semantic(5, 0, 1)), "d", 1);
         },
         -1, "model hsk mode not compatible!"},
        {"dummy entries only",
         [](ModelLoad &m, IspNpuTableParam &p) { entry(p, true, m.model("d", semantic(5)), "d", 0); }, -1,
         "model merge mode not compatible!"},
        {"SDR sensor mode with an HDR model",
         [](ModelLoad &m, IspNpuTableParam &p) { entry(p, false, m.model("h", semantic(17)), "h", 0); }, -1,
         "sensor sdr mode user npu hdr model please check!"},
    };
    for (const FailCase &c : cases) {
        // Several cases expect the same text, for instance both refused handles, so a line left
        // from an earlier case would satisfy the check below.
        kitd::lines().clear();
        auto p = param();
        c.build(*this, *p);
        EXPECT_EQ(load(*p), c.rc) << c.what << "\n" << kitd::dump();
        EXPECT_TRUE(kitd::logged(c.line)) << c.what << "\n" << kitd::dump();
        // This has to come before unload(), which sets the state to UNLOADED and would make the
        // check pass for any load.
        EXPECT_NE(t->state, ISP_NPU_TABLE_LOADED) << c.what;
        unload();
    }
    // An HDR sensor mode with an SDR model.
    auto p = param(2);
    entry(*p, false, model("s", semantic(4)), "s", 0);
    EXPECT_EQ(load(*p), -1);
    EXPECT_TRUE(kitd::logged("sensor hdr mode user npu sdr model please check!"));
    unload();
}

TEST_F(ModelLoad, DescriptionsOfSemanticModelsByType)
{
    // One model type with the description expected from it. Row 21, for example, reads: long,
    // short and previous frame used, no third frame, one output, compression 3, handshake on, no
    // merge. The `prev` word is a number rather than a flag, as type 6 needs 2.
    struct Row {
        uint32_t type;
        uint32_t lng, shrt, third, prev, out;
        uint8_t fbc, hsk, merge;
    };
    const Row rows[] = {
        {3, 1, 0, 0, 0, 1, 0, 0, 0},  {4, 1, 0, 0, 1, 2, 0, 0, 0},  {6, 1, 0, 0, 2, 2, 0, 0, 0},
        {7, 1, 1, 0, 1, 1, 0, 0, 0},  {8, 1, 1, 0, 1, 2, 0, 0, 0},  {9, 1, 1, 0, 0, 1, 0, 0, 0},
        {11, 1, 0, 0, 1, 2, 0, 0, 0}, {20, 1, 1, 0, 1, 2, 2, 0, 0}, {21, 1, 1, 0, 1, 1, 3, 1, 0},
        {33, 1, 1, 0, 1, 1, 0, 0, 1}, {36, 1, 1, 0, 1, 1, 0, 0, 1}, {2, 1, 0, 0, 1, 1, 0, 0, 0},
    };
    for (const Row &r : rows) {
        // Type 4 is refused in an HDR sensor mode, as the end of the previous test shows, so it
        // alone is loaded with mode 1.
        auto p = param(r.type == 4 ? 1 : 2);
        kitd::PackageDesc d = semantic(r.type);
        // The file index is found by the entry's name. "m" stands second with index 9, so taking
        // the first element would give 3 and taking the position would give 1.
        d.handle.m.wbts = {{3, "other"}, {9, "m"}};
        entry(*p, false, model("m", d), "m", 0);
        ASSERT_EQ(load(*p), 0) << r.type << "\n" << kitd::dump();
        const IspNpuModelMember &m = t->auto_lcg[0];
        EXPECT_EQ(m.model_type, r.type);
        EXPECT_EQ(m.model_file_index, 9u) << r.type;
        // The word number in a failure message counts in this order, from 0 for use_long to 4 for
        // use_out_count.
        const uint32_t got[5] = {m.use_long, m.use_short, m.use_third, m.use_prev, m.use_out_count};
        const uint32_t want[5] = {r.lng, r.shrt, r.third, r.prev, r.out};
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(got[k], want[k]) << "type " << r.type << " word " << k;
        EXPECT_EQ(m.fbcdc, r.fbc) << r.type;
        EXPECT_EQ(m.hsk, r.hsk) << r.type;
        EXPECT_EQ(m.merge, r.merge) << r.type;
        unload();
    }
}

TEST_F(ModelLoad, LevelsBeyondTheModelsRangesAreKeptWithAWarning)
{
    auto p = param();
    // The last two arguments give the model 4 levels in 2D and 0 in 3D. The highest level is one
    // less than the count but not below 0, hence 3 and 0 in the log, and the selected 5 and 1
    // exceed both.
    IspNpuTableEntry &e = entry(*p, false, model("m", semantic(7, 0, 0, 4, 0)), "m", 0);
    e.level_2d = 5;
    e.level_3d = 1;
    e.ref_num = 2;
    e.ref_value[1] = 4096;
    e.spatial_mr[1] = 30;
    e.bias_in = -4;
    ASSERT_EQ(load(*p), 0);
    EXPECT_TRUE(kitd::logged("model:m selected 2d level 5 exceeds max level 3", 4)) << kitd::dump();
    EXPECT_TRUE(kitd::logged("model:m selected 3d level 1 exceeds max level 0", 4));
    const IspNpuModelMember &m = t->auto_lcg[0];
    // The level stays at 5; it is neither lowered to 3 nor a reason to fail the load.
    EXPECT_EQ(m.level_2d, 5);
    EXPECT_EQ(m.ref_num, 2);
    EXPECT_EQ(m.ref_value[1], 4096u);
    EXPECT_EQ(m.spatial_mr[1], 30);
    EXPECT_EQ(m.bias_in, -4);
    unload();
}

TEST_F(ModelLoad, Version3ModelWithItsMetaDataAndHandshakeParameters)
{
    kitd::PackageDesc v3;
    v3.checker = 1;
    // A version-3 model has no type to look up, so model_type stays 0 and the use words follow
    // from the blobs: one input each for long, short and previous frame, and two outputs.
    v3.handle.in = {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "long"}, {KZ_AI_KIT_ENTRY_TYPE_BLOB, "short"},
                    {KZ_AI_KIT_ENTRY_TYPE_BLOB, "previous_output"}};
    v3.handle.out = {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "output", true, 0, 1, 0},
                     {KZ_AI_KIT_ENTRY_TYPE_BLOB, "output_haar", true, 0, 1, 0}};
    // The handshake parameters are the first 6 bytes of the content "ISPPRMweights", which is the
    // "ISPPRM" expected near the end of the test.
    v3.ispSize = 6;
    // The order is the reverse of the table entries below, so an index taken by position instead
    // of by name would be swapped.
    instd::state().entries = {{4, "wbt_day"}, {11, "wbt_night"}};
    auto p = param(2);
    const std::string path = model("v3", v3, "ISPPRMweights");
    entry(*p, false, path, "wbt_night", 0);
    entry(*p, false, path, "wbt_day", 1);
    ASSERT_EQ(load(*p), 0) << kitd::dump();
    EXPECT_EQ(kitd::state().calls.create, 1u);
    EXPECT_EQ(kitd::state().calls.createSemantic, 0u);
    const IspNpuModelMember &night = t->auto_lcg[0], &day = t->auto_hcg[0];
    EXPECT_EQ(night.version, 3u);
    EXPECT_NE(night.v3_handle, nullptr);
    EXPECT_EQ(night.semantic_handle, nullptr);
    EXPECT_EQ(day.v3_handle, night.v3_handle);
    EXPECT_EQ(night.model_file_index, 11u);
    EXPECT_EQ(day.model_file_index, 4u) << "each entry's own weight table";
    EXPECT_EQ(night.use_long, 1u);
    EXPECT_EQ(night.use_short, 1u);
    EXPECT_EQ(night.use_prev, 1u);
    EXPECT_EQ(night.use_out_count, 2u);
    EXPECT_EQ(night.in_count, 3u);
    EXPECT_EQ(night.hsk, 1u);
    EXPECT_EQ(night.model_type, 0u);
    EXPECT_EQ(night.meta.output_blob_count, 2u);
    ASSERT_NE(night.meta.wbt_list, nullptr);
    EXPECT_EQ(night.meta.wbt_list->count, 2u);
    // The file's meta data parsed once for the pipe, from its buffer.
    ASSERT_EQ(instd::state().meta.size(), 1u);
    // The night entry comes first and is therefore the one that read the file and holds its
    // buffer.
    EXPECT_EQ(instd::state().meta[0].data, night.file_buf);
    // The file is a key line of 7 bytes and 13 bytes of content, 20 in all, and the parser must be
    // given the whole of it.
    const size_t fileSize = std::string("PKG:v3\nISPPRMweights").size();
    EXPECT_EQ(instd::state().meta[0].size, fileSize);
    // The handshake parameters of the file handed to the pipe's record once.
    ASSERT_EQ(instd::state().isp.size(), 1u);
    EXPECT_EQ(instd::state().isp[0].pipe, 0u);
    EXPECT_EQ(std::string(instd::state().isp[0].bytes.begin(), instd::state().isp[0].bytes.end()), "ISPPRM");
    unload();
    // Version-3 handles go back through their own destroy call, once for the two members that
    // share this one.
    EXPECT_EQ(kitd::state().calls.destroy, 1u);
}

TEST_F(ModelLoad, HandshakeParametersThatTheFileLacksAreAWarning)
{
    kitd::PackageDesc d = semantic(7, 0, 1);
    // The handshake flag makes the load ask for the parameters and this code makes the request
    // fail. The load still succeeds, and nothing is recorded for the pipe.
    d.ispRc = KZ_AI_KIT_ERR_INVALID_PARAM;
    auto p = param();
    entry(*p, false, model("h", d), "h", 0);
    ASSERT_EQ(load(*p), 0);
    EXPECT_TRUE(kitd::logged("KZ_AI_KIT_GetISPParams fail model name:h failed", 4));
    EXPECT_TRUE(instd::state().isp.empty());
    unload();
}

TEST_F(ModelLoad, FilesAreReadThroughTheRootWithinTheirMeasuredSize)
{
    uint8_t *buf = nullptr;
    root.write("/opt/x.bin", std::string(3000, 'q'));
    // The return value is the number of bytes read, or -1 on failure. On success the buffer
    // belongs to the caller, who gives it back with fileBufFree.
    ASSERT_EQ(__load_file("/opt/x.bin", &buf), 3000);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3000), std::string(3000, 'q'));
    npu_model::fileBufFree(buf);
    // The size is logged in hexadecimal: 0xbb8 is 2816 + 176 + 8 = 3000.
    EXPECT_TRUE(kitd::logged("[/opt/x.bin] is loading ... 0xbb8 bytes"));
    root.write("/opt/empty.bin", "");
    const char *refused[] = {"/opt/empty.bin", "/opt/none.bin"};
    for (const char *r : refused) {
        // Starting from a value other than null shows that the failing call itself writes the null
        // checked below. The pointer is never read through.
        buf = reinterpret_cast<uint8_t *>(1);
        EXPECT_EQ(__load_file(r, &buf), -1) << r;
        EXPECT_EQ(buf, nullptr) << r;
        EXPECT_TRUE(kitd::logged(std::string("[") + r + "]: load npu model file failed, please check the path"));
    }
    EXPECT_EQ(__load_file(nullptr, &buf), -1);
    EXPECT_TRUE(kitd::logged("s_file_name is null"));
}

// Fixture for the task types whose pipe record is one IspNpuSingleModel instead of a pair of
// tables.
class SingleModel : public ModelTest {};

TEST_F(SingleModel, EisModelsOfBothVersionsAreReleasedByTheirOwnCall)
{
    // The task type has to be set before the creation, because it goes with the parameter struct
    // passed there and with the record type that cfg.pipe is cast to.
    cfg.task_type = ISP_NPU_TASK_EIS;
    kitd::PackageDesc v3;
    v3.checker = 1;
    const std::string paths[2] = {model("eis2", semantic(10)), model("eis3", v3)};
    for (int v = 0; v < 2; ++v) {
        IspNpuEisModelParam ep{};
        ep.width = 960;
        ep.height = 540;
        // The struct starts zeroed and the last byte is left out of the copy, so the path stays
        // terminated even if it is cut.
        std::strncpy(ep.path, paths[v].c_str(), sizeof ep.path - 1);
        std::strcpy(ep.name, "eis");
        ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 1, &ep), 0) << kitd::dump();
        auto *m = static_cast<IspNpuSingleModel *>(cfg.pipe[1]);
        EXPECT_EQ(m->state, ISP_NPU_TABLE_LOADED);
        // The kind is 10 for both versions, although the version-3 package was given no type.
        EXPECT_EQ(m->kind, 10u);
        EXPECT_EQ(m->width, 960u);
        EXPECT_EQ(m->version, v == 0 ? 2u : 3u);
        EXPECT_TRUE(kitd::isLive(m->handle));
        ASSERT_EQ(isp_npu_model_mgr_destroy(&cfg, 1), 0);
        EXPECT_EQ(cfg.pipe[1], nullptr);
        expectNothingHeld();
    }
    EXPECT_EQ(kitd::state().calls.destroySemantic, 1u);
    EXPECT_EQ(kitd::state().calls.destroy, 1u);
    // A missing file: the record stays, empty.
    IspNpuEisModelParam ep{};
    std::strcpy(ep.path, "/opt/none.bin");
    EXPECT_EQ(isp_npu_model_mgr_create(&cfg, 1, &ep), -1);
    EXPECT_TRUE(kitd::logged("model /opt/none.bin is unaccessable!"));
    ASSERT_NE(cfg.pipe[1], nullptr);
    EXPECT_EQ(static_cast<IspNpuSingleModel *>(cfg.pipe[1])->state, ISP_NPU_TABLE_EMPTY);
}

TEST_F(SingleModel, PfrModelWritesBackItsIoSizesAndLoadedFlag)
{
    cfg.task_type = ISP_NPU_TASK_PFR;
    kitd::PackageDesc d = semantic(25);
    d.handle.io = true;
    // The shape holds the height at index 1 and the width at index 2, so {1, 540, 960, 3} has to
    // come back as width 960, height 540 and size 960 x 540 x 3 = 1555200.
    d.handle.ioIn = {{{1, 540, 960, 3}, 960 * 540 * 3}};
    d.handle.ioOut = {{{1, 270, 480, 3}, 480 * 270 * 3}};
    kitd::PackageDesc bad = d;
    bad.createRc = KZ_AI_KIT_ERR_INVALID_PARAM;
    IspNpuPfrModelParam pp{};
    std::strncpy(pp.path, model("pfr", d).c_str(), sizeof pp.path - 1);
    std::strcpy(pp.name, "pfr");
    ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 2, &pp), 0);
    EXPECT_EQ(pp.loaded, 1u);
    EXPECT_EQ(pp.in_width, 960u);
    EXPECT_EQ(pp.in_height, 540u);
    EXPECT_EQ(pp.in_size, 960u * 540 * 3);
    EXPECT_EQ(pp.out_width, 480u);
    EXPECT_EQ(pp.out_height, 270u);
    EXPECT_EQ(pp.out_size, 480u * 270 * 3);
    auto *m = static_cast<IspNpuSingleModel *>(cfg.pipe[2]);
    EXPECT_EQ(m->kind, 25u);
    // The record takes its size from the model's input shape here, while the EIS record got its
    // 960 from the caller's parameter.
    EXPECT_EQ(m->width, 960u);
    EXPECT_EQ(m->height, 540u);
    // Created again over the loaded record, from a file whose handle is
    // refused: the old model is released, the flag cleared.
    std::strncpy(pp.path, model("bad", bad).c_str(), sizeof pp.path - 1);
    // The loaded field still holds 1 from the first call, so the 0 checked next was written by
    // this one.
    EXPECT_EQ(isp_npu_model_mgr_create(&cfg, 2, &pp), -1);
    EXPECT_EQ(pp.loaded, 0u);
    EXPECT_TRUE(kitd::logged("kz_ai_kit_create_semantic_handle pfr model name:pfr failed", 4));
    EXPECT_TRUE(kitd::logged("[PIPE:2] model:pfr load failed!"));
    expectNothingHeld();
}

} // namespace
