// The AI kit layer: binding by task type, the handle wrappers, version,
// meta information, names, joint extra information and the NPU pipe states.
#include "ai_isp_test_util.h"

using ait::AiIspTest;
using kitd::EntryDesc;
using kitd::HandleDesc;

namespace {

using Layer = AiIspTest;

// Short names for four entry types, used to keep the rows of the joint extra information table
// below compact.
constexpr uint32_t B = KZ_AI_KIT_ENTRY_TYPE_BLOB;
constexpr uint32_t WB = KZ_AI_KIT_ENTRY_TYPE_WB_GAIN;
constexpr uint32_t BL = KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL;
constexpr uint32_t OFS = KZ_AI_KIT_ENTRY_TYPE_OFFSET;

// Each pass takes one task type through a full cycle: init, inference, deinit, a refused
// inference, then init and inference again. The adaptees are instances obtained from their own
// getter functions, so their state can still be read after the context has let go of them.
TEST_F(Layer, BindsTheAdapteeOfItsTaskType)
{
    struct Case {
        IspNpuTaskType type;
        AiKitAdaptee *(*instance)();
    } cases[] = {{ISP_NPU_TASK_HDRNR, ai_kit_adaptee_hdrnr_get_instance},
                 {ISP_NPU_TASK_EIS, ai_kit_adaptee_eis_get_instance},
                 {ISP_NPU_TASK_PFR, ai_kit_adaptee_pfr_get_instance}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // The double's counters start from zero for every type; the totals of 1 and 2 expected
        // below hold per type, not across the loop.
        kitd::reset();
        AiKitContext ctx{c.type, reinterpret_cast<void *>(1), nullptr};
        ASSERT_EQ(kz_ai_kit_init(&ctx), 0);
        EXPECT_EQ(ctx.adaptee, c.instance());
        EXPECT_EQ(ctx.adaptee->state, AI_KIT_ADAPTEE_INITED);
        EXPECT_NE(ctx.adaptee->context, nullptr);
        EXPECT_EQ(ctx.cur_task, nullptr);
        EXPECT_TRUE(kitd::logged("ai_kit_adaptee:", 6));

        // One inference reaches the kit call of the type.
        ait::Frames f;
        IspNpuHdrnrTask h = ait::hdrTask(f, reinterpret_cast<void *>(0x99), nullptr);
        // Type 19 is RGB_IR in the name table tested further down, so this HDRNR task must arrive
        // at the kit's RGB-IR call. That is why the counter checked for HDRNR below is rgbIr and
        // not hdrnr.
        h.model_type = 19;
        IspNpuEisResultBuf res{reinterpret_cast<void *>(0x100), 0x200, 64};
        IspNpuEisTask e{reinterpret_cast<void *>(0x98), nullptr, {1, 2, 3, 4}, &f.prev, &f.cur, &res};
        IspNpuPfrTask p{reinterpret_cast<void *>(0x97), &f.cur, &f.out0};
        // The layer takes the task as an untyped pointer, so the record handed over has to be the
        // one that belongs to the context's task type.
        void *task = c.type == ISP_NPU_TASK_HDRNR ? static_cast<void *>(&h)
                     : c.type == ISP_NPU_TASK_EIS ? static_cast<void *>(&e)
                                                  : static_cast<void *>(&p);
        EXPECT_EQ(kz_ai_kit_inference(&ctx, 1, task), 0);
        EXPECT_EQ(ctx.cur_task, task);
        const kitd::Calls &n = kitd::state().calls;
        EXPECT_EQ(n.inferences(), 1u);
        // Together with the total of 1 above, this shows that the expected kit call ran and that
        // none of the other inference calls did.
        EXPECT_EQ(c.type == ISP_NPU_TASK_HDRNR ? n.rgbIr : c.type == ISP_NPU_TASK_EIS ? n.eis : n.depurple, 1u);

        ASSERT_EQ(kz_ai_kit_deinit(&ctx), 0);
        EXPECT_EQ(c.instance()->state, AI_KIT_ADAPTEE_DEINITED);
        EXPECT_EQ(c.instance()->context, nullptr);
        EXPECT_EQ(ctx.cur_task, nullptr);
        // The context keeps its adaptee pointer after deinit. The refusal that follows therefore
        // has to come from the adaptee's state, as the pointer itself is not null.
        EXPECT_EQ(ctx.adaptee, c.instance());

        // Through a deinitialised adaptee: refused, the kit not reached.
        EXPECT_EQ(kz_ai_kit_inference(&ctx, 1, task), -1);
        // Only the text up to 0x is matched, because the address printed after it differs from run
        // to run.
        EXPECT_TRUE(kitd::logged("invalid param, ai_kit_adaptee:0x", 3));
        EXPECT_EQ(kitd::state().calls.inferences(), 1u);

        // A new init binds again.
        ASSERT_EQ(kz_ai_kit_init(&ctx), 0);
        EXPECT_EQ(kz_ai_kit_inference(&ctx, 1, task), 0);
        EXPECT_EQ(kitd::state().calls.inferences(), 2u);
        kz_ai_kit_deinit(&ctx);
    }
}

// Task type 3 lies outside the three types bound above. Init fails and leaves the adaptee null,
// inference is refused, and deinit of the context that was never bound still returns 0.
TEST_F(Layer, RefusesAnUnknownTaskTypeAndNullArguments)
{
    AiKitContext ctx{static_cast<IspNpuTaskType>(3), nullptr, nullptr};
    EXPECT_EQ(kz_ai_kit_init(&ctx), -1);
    EXPECT_TRUE(kitd::logged("error task type:3!", 3));
    EXPECT_EQ(ctx.adaptee, nullptr);
    int task = 0;
    // Init has already logged the same text. Without clearing the log, the check after the
    // inference would be satisfied by the old line.
    kitd::lines().clear();
    EXPECT_EQ(kz_ai_kit_inference(&ctx, 0, &task), -1);
    EXPECT_TRUE(kitd::logged("error task type:3!", 3));
    EXPECT_EQ(kz_ai_kit_deinit(&ctx), 0);

    EXPECT_EQ(kz_ai_kit_init(nullptr), -1);
    EXPECT_TRUE(kitd::logged("config is null!", 3));
    EXPECT_EQ(kz_ai_kit_deinit(nullptr), -1);
    EXPECT_EQ(kz_ai_kit_inference(nullptr, 0, &task), -1);
    // This context has a valid type but was never initialised, so the null task and the missing
    // adaptee can each be tested without the task type causing the refusal.
    AiKitContext hdr{ISP_NPU_TASK_HDRNR, nullptr, nullptr};
    EXPECT_EQ(kz_ai_kit_inference(&hdr, 0, nullptr), -1);
    EXPECT_TRUE(kitd::logged("config or task is null!", 3));
    // Never bound: refused like a deinitialised adaptee.
    EXPECT_EQ(kz_ai_kit_inference(&hdr, 0, &task), -1);
    EXPECT_TRUE(kitd::logged("invalid param, ai_kit_adaptee:0x0!", 3));
    EXPECT_EQ(kz_ai_kit_inference_cancel(), 0);
    EXPECT_EQ(kitd::state().calls.inferences(), 0u);
}

// The four wrappers are first called with a context that has no adaptee, where they must neither
// reach the kit nor touch the caller's handle. Then the same calls go through a bound context,
// where package, size and return code have to pass through.
TEST_F(Layer, HandleWrappersNeedABoundAdaptee)
{
    AiKitContext ctx{ISP_NPU_TASK_HDRNR, nullptr, nullptr};
    const uint8_t pkg[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A recognisable value that is never used as a real handle: it must still be there after the
    // refused creations.
    void *h = reinterpret_cast<void *>(0x5);
    EXPECT_EQ(kz_ai_kit_create_semantic_handle(&ctx, &h, pkg, 8), -1);
    EXPECT_EQ(kz_ai_kit_create_handle(&ctx, &h, pkg, 8), -1);
    EXPECT_EQ(kz_ai_kit_destroy_semantic_handle(&ctx, h), -1);
    EXPECT_EQ(kz_ai_kit_destroy_handle(&ctx, h), -1);
    EXPECT_EQ(kz_ai_kit_create_handle(nullptr, &h, pkg, 8), -1);
    // Five lines: one from each of the four wrappers with the unbound context, and one from the
    // null context, which is reported as an adaptee of 0x0 too.
    EXPECT_EQ(kitd::count("invalid param, ai_kit_adaptee:0x0!", 3), 5u);
    const kitd::Calls &n = kitd::state().calls;
    EXPECT_EQ(n.createSemantic + n.create + n.destroySemantic + n.destroy, 0u);
    EXPECT_EQ(h, reinterpret_cast<void *>(0x5));

    ait::Bound b;
    h = nullptr;
    ASSERT_EQ(kz_ai_kit_create_semantic_handle(&b.ctx, &h, pkg, 8), 0);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(kitd::state().lastPackage, kitd::Bytes(pkg, pkg + 8));
    EXPECT_EQ(kitd::state().lastMode, 0);
    EXPECT_TRUE(kitd::logged("KZ_AI_KIT_Create_Semantic_Handle cost_time:", 6));
    EXPECT_EQ(kz_ai_kit_destroy_semantic_handle(&b.ctx, h), 0);
    void *g = nullptr;
    // Only 4 of the 8 bytes are announced, so the recorded package must have 4 bytes. This shows
    // that the caller's size reaches the kit.
    ASSERT_EQ(kz_ai_kit_create_handle(&b.ctx, &g, pkg, 4), 0);
    EXPECT_EQ(kitd::state().lastPackage.size(), 4u);
    EXPECT_EQ(kz_ai_kit_destroy_handle(&b.ctx, g), 0);
    EXPECT_EQ(kitd::liveHandles(), 0u);
    // The kit's failures pass through unchanged.
    kitd::state().createRc = 0x12345;
    EXPECT_EQ(kz_ai_kit_create_semantic_handle(&b.ctx, &h, pkg, 8), 0x12345);
    EXPECT_EQ(kz_ai_kit_create_handle(&b.ctx, &g, pkg, 8), 0x12345);
}

// A checker answer of 0 gives model version 2 and the nonzero answer 7 gives version 3. The second
// half tests the version text and its limits: a size of 99 is refused, while 100 is the smallest
// size accepted here.
TEST_F(Layer, VersionOfAPackageAndOfTheKit)
{
    const uint8_t pkg[4] = {};
    kitd::state().checker = 0;
    EXPECT_EQ(kz_ai_kit_get_npu_model_version(pkg, 4), 2);
    // This has to be checked before the second call, since that one logs the line and the log
    // keeps it.
    EXPECT_FALSE(kitd::logged("this model is v3 version"));
    kitd::state().checker = 7;
    EXPECT_EQ(kz_ai_kit_get_npu_model_version(pkg, 4), 3);
    EXPECT_TRUE(kitd::logged("this model is v3 version", 3));

    char buf[128];
    // The filler makes every write visible: a refused call must leave buf[0] as x, and an accepted
    // one must not go past the size it was given.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ai_kit_get_version(buf, 99), -1);
    EXPECT_TRUE(kitd::logged("param is null or max_size < 100", 3));
    EXPECT_EQ(ai_kit_get_version(nullptr, 128), -1);
    EXPECT_EQ(buf[0], 'x');
    ASSERT_EQ(ai_kit_get_version(buf, 100), 0);
    EXPECT_STREQ(buf, "KZ_AI_KIT_v3.14.6");
    // A text as long as the buffer is cut, never overrun.
    std::string longText(150, 'v');
    // The double stores the pointer and not the text, so longText has to stay alive and unchanged
    // while the version is being read.
    kitd::state().version = longText.c_str();
    ASSERT_EQ(ai_kit_get_version(buf, 100), 0);
    EXPECT_EQ(std::strlen(buf), 99u);
    EXPECT_EQ(buf[100], 'x');
}

// Without meta information the call still succeeds and writes defaults: index, both 16-bit values,
// fbc and hsk become 0, while the last two outputs become 1. With meta information the values come
// from the model, and the index comes from the list entry whose name matches.
TEST_F(Layer, MetaInformation)
{
    HandleDesc none;
    void *h0 = kitd::semantic(none);
    uint32_t idx = 9;
    uint16_t a = 7, b = 8;
    // The outputs start with values that differ from the expected defaults, so an output that is
    // left unwritten fails the test.
    uint8_t fbc = 5, hsk = 5, l2 = 0, l3 = 0;
    EXPECT_EQ(kz_ai_kit_get_meta_info(h0, "m", &idx, &a, &b, &fbc, &hsk, &l2, &l3), 0);
    EXPECT_EQ(idx, 0u);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(fbc, 0);
    EXPECT_EQ(hsk, 0);
    EXPECT_EQ(l2, 1);
    EXPECT_EQ(l3, 1);
    EXPECT_TRUE(kitd::logged("the model has no meta info v2"));
    KZ_AI_KIT_Destroy_Semantic_Handle(h0);

    // Of the fbc and hsk values tried, only 1 is reported as 1; 2, 0 and 0xFFFFFFFF all give 0.
    // The expected index 77 in the last row is the value set before the call, because no entry is
    // called zz.
    struct Case {
        uint32_t fbc, hsk;
        const char *name;
        uint8_t wantFbc, wantHsk;
        uint32_t wantIdx;
    } cases[] = {{1, 1, "b", 1, 1, 12}, {2, 2, "a", 0, 0, 11}, {0, 0xFFFFFFFF, "zz", 0, 0, 77}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kitd::lines().clear();
        HandleDesc s;
        s.meta = true;
        s.m.fbc = c.fbc;
        s.m.hsk = c.hsk;
        s.m.l2d = 0x104; // truncated to 8 bits
        s.m.l3d = 6;
        // The name b occurs twice and the first match wins, giving 12 and not 14. The entry
        // without a name must be passed over, which the search for zz does on its way to the end
        // of the list.
        s.m.wbts = {{11, "a", 100, 200, 3, 1, 2}, {12, "b"}, {13, nullptr}, {14, "b"}};
        void *h = kitd::semantic(s);
        idx = 77;
        a = 7;
        b = 8;
        EXPECT_EQ(kz_ai_kit_get_meta_info(h, c.name, &idx, &a, &b, &fbc, &hsk, &l2, &l3), 0);
        EXPECT_EQ(idx, c.wantIdx);
        EXPECT_EQ(fbc, c.wantFbc);
        EXPECT_EQ(hsk, c.wantHsk);
        EXPECT_EQ(l2, 4);
        EXPECT_EQ(l3, 6);
        // Unlike in the case without meta information, these two outputs are left as the caller
        // set them.
        EXPECT_EQ(a, 7);
        EXPECT_EQ(b, 8);
        EXPECT_TRUE(kitd::logged("WBTMetaSize: 4"));
        // Entries are logged with an index from zero, so [3] is the last of the four and shows
        // that the whole list was printed.
        EXPECT_TRUE(kitd::logged("WBTMeta[3]:"));
        // The ISO range, dark mode and gain mode come from the first entry, the only one that sets
        // them.
        EXPECT_TRUE(kitd::logged("IsoRange: [100, 200]"));
        EXPECT_TRUE(kitd::logged("DarkScenceMode: yes"));
        EXPECT_TRUE(kitd::logged("HcgLcgMode: HCG"));
        KZ_AI_KIT_Destroy_Semantic_Handle(h);
    }
}

// The name lookups must cope with codes inside gaps of the numbering, such as 27 between 26 and
// 28, and with codes past the end, up to 0xFFFFFFFF.
TEST_F(Layer, ModelAndEntryTypeNames)
{
    struct {
        uint32_t code;
        const char *name;
    } models[] = {{0, "INVALID"},  {3, "HAAR"},
                  {19, "RGB_IR"},  {26, "RGB_IR_WARP"},
                  {27, "Unknown"}, {28, "SDR_HAAR_OFFSET"},
                  {31, "Unknown"}, {33, "HDRNR_HAAR_AFFINE_4_OFFSET"},
                  {34, "Unknown"}, {0xFFFFFFFF, "Unknown"}};
    for (const auto &m : models)
        EXPECT_STREQ(kz_ai_kit_model_type_name(m.code), m.name) << m.code;
    const char *entries[] = {"INVALID",     "BLOB",        "EXPOSURE_RATIO",       "WB_GAIN",
                             "WHITE_LEVEL", "BLACK_LEVEL", "YDRC_CONTEXT",         "YDRC_DITHER",
                             "YDRC_LUT",    "YDRC_OFFSET", "HSK_OCM_WAIT_ITP_EUS", "HAAR",
                             "OFFSET"};
    // Entry types run from 0 to 12 without a gap, so the array index is the code and 13 is the
    // first one without a name.
    for (uint32_t k = 0; k < 13; ++k)
        EXPECT_STREQ(get_entry_type_name(k), entries[k]);
    EXPECT_STREQ(get_entry_type_name(13), "UNKNOWN");
    EXPECT_STREQ(kz_ai_kit_fbc_name(2), "FBDC");
    EXPECT_STREQ(kz_ai_kit_fbc_name(3), "UNKNOWN");
    EXPECT_STREQ(kz_ai_kit_hsk_name(1), "HSK_OCM");
    EXPECT_STREQ(kz_ai_kit_hsk_name(9), "UNKNOWN");
    EXPECT_STREQ(kz_ai_kit_haar_mode_name(3), "HAAR_MODE10");
    EXPECT_STREQ(kz_ai_kit_haar_mode_name(4), "UNKNOWN");

    HandleDesc s;
    // A type without a name is still returned as its number; only the logged text falls back to
    // Unknown.
    s.modelType = 27;
    void *h = kitd::semantic(s);
    uint16_t t = 0;
    EXPECT_EQ(kz_ai_kit_get_model_type(h, &t), 0);
    EXPECT_EQ(t, 27);
    EXPECT_TRUE(kitd::logged("ModelType: Unknown"));
    KZ_AI_KIT_Destroy_Semantic_Handle(h);
    // A null handle is no error here: the call returns 0 and overwrites the 27 from before with
    // type 0.
    EXPECT_EQ(kz_ai_kit_get_model_type(nullptr, &t), 0);
    EXPECT_EQ(t, 0);
    EXPECT_TRUE(kitd::logged("ModelType: INVALID"));
}

// One row of the table: the entry lists a fake generic handle declares, and what the layer must
// derive from them. Roles are codes found from entry type and name together, for example 1 for a
// blob called current, 21 for a gain called in_wb_gain and 5 for a blob called output or
// output_ref.
struct JointCase {
    const char *name;
    std::vector<EntryDesc> in, out;
    std::vector<uint32_t> inRoles, outRoles; // expected, by position (0xEE: untouched)
    // Blob counts include blobs whose name is unknown. Unnamed blobs differ by direction: the
    // unnamed row expects 1 input blob of two, but 2 output blobs of two. The flag cur is set by
    // the name long as well as by current.
    uint8_t inBlobs, outBlobs, cur, shrt, prev, output, haar;
    // These come from the last named entry that has attributes. In the row on kinds, the first
    // input gives 1 and 2, the third gives 2 and 1, and the fourth has none, so 2 and 1 are
    // expected. An unnamed entry's attributes are logged but do not count.
    uint8_t inFbc, inHsk, outFbc, outHsk;
    // Texts that must appear in the log for this row; an empty list checks none.
    std::vector<const char *> lines;
};

// Builds n blob entries that share one name pointer, for lists longer than the record can hold.
std::vector<EntryDesc> many(uint32_t n, const char *name) { return std::vector<EntryDesc>(n, EntryDesc{B, name}); }

TEST_F(Layer, JointExtraInformationFromEntryLists)
{
    // Marks a role position the layer must leave alone. It differs from 0 and from the role codes
    // expected here, so an unwritten position cannot be mistaken for a written one.
    const uint32_t U = 0xEE;
    std::vector<JointCase> cases = {
        {"roles",
         {{B, "current"}, {B, "short"}, {WB, "in_wb_gain"}, {BL, "long_black_level"}},
         {{B, "output"}, {B, "output_haar"}},
         {1, 3, 21, 11},
         {5, 6},
         2,
         2,
         1,
         1,
         0,
         1,
         1,
         0,
         0,
         0,
         0,
         {}},
        {"every name",
         {{B, "long"},
          {B, "previous_output"},
          {WB, "out_wb_gain"},
          {BL, "short_black_level"},
          {OFS, "offset_in"},
          {OFS, "offset_out"},
          {KZ_AI_KIT_ENTRY_TYPE_HAAR, "haar"}},
         {{B, "output_ref"}, {B, "output_itp"}},
         {2, 4, 22, 12, 31, 32, U},
         {5, 6},
         2,
         2,
         1,
         0,
         1,
         1,
         1,
         0,
         0,
         0,
         0,
         {}},
        {"unknown names",
         {{B, "previous"}, {WB, "wb"}, {BL, "bl"}, {OFS, "ofs"}},
         {{B, "extra"}, {WB, "output"}},
         {U, U, U, U},
         {U, U},
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         {"input unkown blob name[previous]", "input unkown wbgain name[wb]", "input unkown black_level name[bl]",
          "input unkown offset name[ofs]", "output unkown blob name[extra], need support"}},
        {"unnamed entries",
         {{B, nullptr, true, 2, 2, 1}, {B, "current"}},
         {{B, nullptr}, {B, "output"}},
         {U, 1},
         {U, 5},
         1,
         2,
         1,
         0,
         0,
         1,
         0,
         0,
         0,
         0,
         0,
         {"Error~~ entry[BLOB] has none name", "Entry[0]: null", "Error~~out blob type is none name"}},
        {"kinds of the last entry with attributes",
         {{B, "current", true, 1, 2, 3}, {WB, "in_wb_gain"}, {B, "short", true, 2, 1, 0}, {B, "long"}},
         {{B, "output", true, 1, 1, 0}, {B, "output_haar"}},
         {1, 21, 3, 2},
         {5, 6},
         3,
         2,
         1,
         1,
         0,
         1,
         1,
         2,
         1,
         1,
         1,
         {"    FBCDC: FBDC", "    HSK Type: HSK_OCM", "    HAAR Mode: HAAR_MODE10"}},
    };
    // Too many entries: codes stop at the record's 19 inputs and 3 outputs,
    // the counts stay true.
    JointCase big{"too many",
                  many(22, "current"),
                  many(5, "output"),
                  std::vector<uint32_t>(19, 1),
                  std::vector<uint32_t>(3, 5),
                  22,
                  5,
                  1,
                  0,
                  0,
                  1,
                  0,
                  0,
                  0,
                  0,
                  0,
                  {}};
    cases.push_back(big);
    for (const JointCase &c : cases) {
        SCOPED_TRACE(c.name);
        kitd::lines().clear();
        HandleDesc s;
        s.in = c.in;
        s.out = c.out;
        void *h = kitd::generic(s);
        // The canary sits directly behind the record, so that codes written past its end by the
        // overlong lists are detected.
        struct {
            JointExtraInfo info;
            uint32_t canary[8];
        } rec;
        std::memset(&rec, 0, sizeof rec);
        // The marker has to be filled in after the memset, which would otherwise wipe it out.
        for (uint32_t &r : rec.info.input_roles)
            r = U;
        for (uint32_t &r : rec.info.output_roles)
            r = U;
        for (uint32_t &w : rec.canary)
            w = 0xC0FFEE;
        // Without a list there is no name to look up, and the call must leave the pointer null.
        rec.info.wbt_list = nullptr;
        ASSERT_EQ(kz_ai_kit_get_joint_extra_info(h, "m", &rec.info), 0);
        for (size_t i = 0; i < c.inRoles.size(); ++i)
            EXPECT_EQ(rec.info.input_roles[i], c.inRoles[i]) << "input " << i;
        for (size_t j = 0; j < c.outRoles.size(); ++j)
            EXPECT_EQ(rec.info.output_roles[j], c.outRoles[j]) << "output " << j;
        EXPECT_EQ(rec.info.input_blob_count, c.inBlobs);
        EXPECT_EQ(rec.info.output_blob_count, c.outBlobs);
        EXPECT_EQ(rec.info.has_current, c.cur);
        EXPECT_EQ(rec.info.has_short, c.shrt);
        EXPECT_EQ(rec.info.has_prev_output, c.prev);
        EXPECT_EQ(rec.info.has_output, c.output);
        EXPECT_EQ(rec.info.has_haar_output, c.haar);
        EXPECT_EQ(rec.info.input_fbc, c.inFbc);
        EXPECT_EQ(rec.info.input_hsk, c.inHsk);
        EXPECT_EQ(rec.info.output_fbc, c.outFbc);
        EXPECT_EQ(rec.info.output_hsk, c.outHsk);
        EXPECT_EQ(rec.info.wbt_list, nullptr);
        for (uint32_t w : rec.canary)
            EXPECT_EQ(w, 0xC0FFEEu);
        for (const char *l : c.lines)
            EXPECT_TRUE(kitd::logged(l)) << l << "\n" << kitd::dump();
        KZ_AI_KIT_DestroyHandle(h);
    }
}

// The index lookup is tested apart from the entry lists: the handle answers no entry info, yet the
// call succeeds, reports zero blobs and still searches the list for the model name.
TEST_F(Layer, JointExtraInformationWbtIndexAndRefusals)
{
    JointExtraInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(kz_ai_kit_get_joint_extra_info(nullptr, "m", &info), -1);
    EXPECT_TRUE(kitd::logged("null handle for joint, return", 3));
    HandleDesc s;
    s.entries = false; // the kit answers no entry info
    void *h = kitd::generic(s);
    EXPECT_EQ(kz_ai_kit_get_joint_extra_info(h, "m", nullptr), -1);

    char a[] = "a", b[] = "b";
    // The nameless middle entry must be skipped on the way to b, whose index 6 is the expected
    // result.
    IspNpuWbtEntry e[3] = {{4, a, 0, 0}, {5, nullptr, 0, 0}, {6, b, 0, 0}};
    IspNpuWbtList list{e, 3};
    info.wbt_list = &list;
    info.model_file_index = 99;
    ASSERT_EQ(kz_ai_kit_get_joint_extra_info(h, "b", &info), 0);
    EXPECT_EQ(info.model_file_index, 6u);
    EXPECT_TRUE(kitd::logged("pWbtIndex:6"));
    EXPECT_EQ(info.input_blob_count, 0);
    // The last lookup stored 6, so the marker is set again to show that a name without a match
    // leaves the index alone.
    info.model_file_index = 99;
    ASSERT_EQ(kz_ai_kit_get_joint_extra_info(h, "c", &info), 0);
    EXPECT_EQ(info.model_file_index, 99u);
    // The array still holds a, but with a count of 0 no entry may be looked at, so the index stays
    // 99.
    list.count = 0;
    ASSERT_EQ(kz_ai_kit_get_joint_extra_info(h, "a", &info), 0);
    EXPECT_EQ(info.model_file_index, 99u);
    KZ_AI_KIT_DestroyHandle(h);
}

// Creates and destroys the state of single pipes for each task type and checks that parameters
// arrive in the matching fields. The parameter record and the state record both depend on
// task_type, so the casts here have to follow it.
TEST_F(Layer, PipeStatesPerTaskType)
{
    IspNpuMgrConfig cfg;
    // Zeroing leaves all pipe slots null, which stands for a pipe without a state.
    std::memset(&cfg, 0, sizeof cfg);
    cfg.task_type = ISP_NPU_TASK_HDRNR;
    IspNpuTableParam tp;
    std::memset(&tp, 0, sizeof tp);
    tp.width = 1920;
    tp.height = 1080;
    tp.raw_type = 12;
    tp.hdr_mode = 2;
    tp.npu_mode = 1;
    tp.bayer = 3;
    tp.cfg_a = 0xA;
    // The address serves only as a distinctive pointer-sized value, to show that none of its bits
    // are lost in the copy.
    tp.cfg_b = reinterpret_cast<uintptr_t>(&tp);
    ASSERT_EQ(isp_npu_mgr_create(&cfg, 2, &tp), 0);
    auto *s = static_cast<IspNpuPipeState *>(cfg.pipe[2]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pipe, 2);
    EXPECT_EQ(s->width, 1920);
    EXPECT_EQ(s->height, 1080);
    EXPECT_EQ(s->ready, 1u);
    EXPECT_EQ(s->raw_bits, 12u);
    EXPECT_EQ(s->hdr_mode, 2u);
    EXPECT_EQ(s->npu_mode, 1u);
    EXPECT_EQ(s->bayer, 3u);
    EXPECT_EQ(s->cfg_a, 0xAu);
    EXPECT_EQ(s->cfg_b, reinterpret_cast<uintptr_t>(&tp));
    EXPECT_EQ(s->last_ratio, 0);
    EXPECT_EQ(s->ydrc_recalc, 0);
    EXPECT_TRUE(kitd::logged("create npu manager, npu task type:0"));
    // A second create replaces the state.
    tp.width = 640;
    ASSERT_EQ(isp_npu_mgr_create(&cfg, 2, &tp), 0);
    EXPECT_EQ(static_cast<IspNpuPipeState *>(cfg.pipe[2])->width, 640);
    EXPECT_TRUE(kitd::logged("isp_npu_mgr_cfg pipe cfg:2 destroy!"));
    EXPECT_EQ(isp_npu_mgr_destroy(&cfg, 2), 0);
    EXPECT_EQ(cfg.pipe[2], nullptr);
    // Destroying a pipe that has no state succeeds, so callers may repeat it.
    EXPECT_EQ(isp_npu_mgr_destroy(&cfg, 2), 0);
    // Valid pipes are 0 to 7, and 8 is the first one out of range. Pipe 7 is used successfully
    // further down.
    EXPECT_EQ(isp_npu_mgr_create(&cfg, 8, &tp), -1);
    EXPECT_TRUE(kitd::logged("[CHECK_VALUE_RANGE_VALID] error: value:8 beyond the range:(0, 7)", 3));
    EXPECT_EQ(isp_npu_mgr_create(&cfg, 1, nullptr), -1);
    EXPECT_TRUE(kitd::logged("[CHECK_PTR_VALID] error: pointer is null!", 3));

    cfg.task_type = ISP_NPU_TASK_EIS;
    IspNpuEisModelParam ep;
    std::memset(&ep, 0, sizeof ep);
    ep.width = 960;
    ep.height = 540;
    ep.word[0] = 0x55;
    ep.word[1] = 0x66;
    ep.last = 0x77;
    ASSERT_EQ(isp_npu_mgr_create(&cfg, 0, &ep), 0);
    // EIS and PFR share this smaller state record, while HDRNR has its own.
    auto *e = static_cast<IspNpuSinglePipeState *>(cfg.pipe[0]);
    EXPECT_EQ(e->width, 960);
    EXPECT_EQ(e->height, 540);
    EXPECT_EQ(e->word[0], 0x55u);
    EXPECT_EQ(e->word[1], 0x66u);
    EXPECT_EQ(e->last, 0x77u);
    isp_npu_mgr_destroy(&cfg, 0);

    cfg.task_type = ISP_NPU_TASK_PFR;
    IspNpuPfrModelParam pp;
    std::memset(&pp, 0, sizeof pp);
    // The PFR record names its dimensions differently, but they end up in the same width and
    // height fields as those of EIS.
    pp.in_width = 320;
    pp.in_height = 240;
    pp.in_size = 9;
    pp.word[0] = 0x88;
    pp.word[1] = 0x99;
    pp.last = 0xAA;
    ASSERT_EQ(isp_npu_mgr_create(&cfg, 7, &pp), 0);
    auto *p = static_cast<IspNpuSinglePipeState *>(cfg.pipe[7]);
    EXPECT_EQ(p->width, 320);
    EXPECT_EQ(p->height, 240);
    EXPECT_EQ(p->word[0], 0x88u);
    EXPECT_EQ(p->word[1], 0x99u);
    EXPECT_EQ(p->last, 0xAAu);
    isp_npu_mgr_destroy(&cfg, 7);

    // Pipe 1 is in range and the parameter is not null, so only the task type can cause this
    // refusal. The slot must stay null.
    cfg.task_type = static_cast<IspNpuTaskType>(3);
    EXPECT_EQ(isp_npu_mgr_create(&cfg, 1, &pp), -1);
    EXPECT_TRUE(kitd::logged("task type error", 3));
    EXPECT_EQ(cfg.pipe[1], nullptr);
    EXPECT_EQ(isp_npu_mgr_init(), 0);
    EXPECT_EQ(isp_npu_mgr_deinit(), 0);
}

} // namespace
