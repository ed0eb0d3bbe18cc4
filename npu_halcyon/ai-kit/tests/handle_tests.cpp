// Generic and semantic handles: the model summary, entry info, condition
// levels in contiguous memory, the kit IO info, the NPU mode of a package,
// and every refusal with nothing left behind.
#include <cstring>
#include <functional>

#include "kit_internal.h"
#include "kit_test_util.h"
#include "kz_sys_host.h"

namespace {

using kt::Bytes;
using E = akfix::Entry;

constexpr uint32_t BLOB = KZ_AI_KIT_ENTRY_TYPE_BLOB;

// img [1, 16], an affine runtime variable, out [1, 2, 4].
akfix::JointModel threeTensors(uint8_t npuType = 0) {
    akfix::JointModel m;
    m.npuType = npuType;
    // The runtime variable is declared without a shape; the summary test expects it to appear as
    // [1, 12].
    m.tensors = {{"img", true, {1, 16}}, {"aff", true, {}, "AFFINE", "FLOAT64"}, {"out", false, {1, 2, 4}}};
    return m;
}

// Each spec is matched to a tensor by name, so these names must equal those in threeTensors. The
// affine tensor is fed by three entries at once, and the number after the entries is the bit
// count.
akfix::V2Package threeSpecs(const Bytes &joint) {
    akfix::V2Package p;
    p.joint = joint;
    p.specs = {{"img", {{BLOB, "img"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT, 1, 2, 3},
               {"aff", {{KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, "ratio"}, {KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, "wl"},
                        {KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL, "bl"}},
                12, KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE},
               {"out", {{BLOB, "out"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT}};
    return p;
}

// Counts the blocks that the system library holds at the moment; the tests compare it before and
// after to find memory left behind.
uint32_t blocks() {
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    return u.u32MemBlocks;
}

using GenericHandle = kt::KitTest;

TEST_F(GenericHandle, SummaryOfAFixturePackage) {
    std::string summary;
    KZ_AI_KIT_HANDLE h = generic(akfix::v2(threeSpecs(akfix::jointPackage(threeTensors()))), &summary);
    ASSERT_NE(h, nullptr);
    // The sizes follow from shape and type: 16 * 1 byte, 12 * 8 bytes = 96 for the float64
    // variable, and 2 * 4 * 1 = 8. Only the runtime variable is listed as virtual memory.
    EXPECT_EQ(summary, "Max Batch Size 1\n"
                       "Support Dynamic Batch? No\n"
                       "\n"
                       "Input[0]: img\n"
                       "    Shape [1, 16] NHWC uint8 FeatureMap\n"
                       "    Size 16\n"
                       "    Memory Physical\n"
                       "Input[1]: aff\n"
                       "    Shape [1, 12] NCHW float64 FeatureMap\n"
                       "    Size 96\n"
                       "    Memory Virtual\n"
                       "Output[0]: out\n"
                       "    Shape [1, 2, 4] NHWC uint8\n"
                       "    Size 8\n"
                       "    Memory Physical\n");
    EXPECT_EQ(kz_ai_kit::generic_of(h)->config.eIntermediateBufferMode, 1u) << "uncached intermediate buffers";
    KZ_AI_KIT_DestroyHandle(h);
}

// Sorting makes the result independent of the order in which the handle lists its entries. It
// sorts as text, and '2' comes before ':', so an entry of type 12 stands ahead of those of type 1.
std::string names(const KZ_AI_KIT_EntryMeta *list, uint32_t n) {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(std::to_string(list[i].eType) + ":" + list[i].pName);
    std::sort(v.begin(), v.end());
    std::string s;
    for (const auto &x : v)
        s += x + " ";
    return s;
}

// Shared entries once per side, a blob in both lists, a repeated spec name
// adding its entries and replacing the scalars; blob metas bound to their
// tensors.
TEST_F(GenericHandle, EntryInfo) {
    akfix::JointModel m;
    m.tensors = {{"a", true, {1, 4}}, {"b", true, {1, 4}}, {"out", false, {1, 4}}};
    akfix::V2Package p;
    p.joint = akfix::jointPackage(m);
    // The specs overlap on purpose: "frame" feeds both inputs and also names an output, "gain"
    // occurs with two types, and "out" is described twice.
    p.specs = {{"a", {{BLOB, "frame"}, {KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, "gain"}}, 0, 0, 1, 0, 0},
               {"b", {{BLOB, "frame"}, {KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, "gain"}}, 0, 0, 0, 1, 0},
               {"out", {{BLOB, "frame"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT},
               {"out", {{BLOB, "second"}, {KZ_AI_KIT_ENTRY_TYPE_OFFSET, ""}}, 5, KZ_AI_KIT_FILLING_TYPE_HAAR_OFFSET, 0,
                0, 3}};
    KZ_AI_KIT_HANDLE h = generic(akfix::v2(p));
    ASSERT_NE(h, nullptr);
    KZ_AI_KIT_EntryInfo *info = KZ_AI_KIT_GetEntryInfo(h);
    ASSERT_NE(info, nullptr);
    // "frame" is merged into one entry, but "gain" stays twice, because entries are the same only
    // if both type and name agree.
    EXPECT_EQ(names(info->pInputs, info->nInputSize), "1:frame 3:gain 4:gain ");
    EXPECT_EQ(names(info->pOutputs, info->nOutputSize), "12: 1:frame 1:second ");
    const KZ_JOINT_IO_INFO_T *io = kz_ai_kit::generic_of(h)->io_info;
    for (uint32_t i = 0; i < info->nOutputSize; ++i) {
        const KZ_AI_KIT_EntryMeta &e = info->pOutputs[i];
        // Only blobs stand for a whole tensor, so the other types must have no blob meta.
        if (e.eType != BLOB) {
            EXPECT_EQ(e.pBlobMeta, nullptr);
            continue;
        }
        ASSERT_NE(e.pBlobMeta, nullptr);
        EXPECT_EQ(e.pBlobMeta->pMeta, &io->pOutputs[0]);
        // The Haar mode belongs to the spec that brought the blob: "frame" keeps the 0 of the
        // first "out" spec, and the 3 of the repeated one goes to "second" only.
        EXPECT_EQ(e.pBlobMeta->nHaarMode, std::string(e.pName) == "second" ? 3u : 0u);
    }
    // The input blob "frame" was bound to "a" and then to "b" (one shared meta).
    for (uint32_t i = 0; i < info->nInputSize; ++i)
        if (info->pInputs[i].eType == BLOB) {
            // The shared blob keeps what spec "a" gave it, type 1 and input 0; the 0 and the
            // second tensor of spec "b" do not replace them.
            EXPECT_EQ(info->pInputs[i].pBlobMeta->nFbcdcType, 1u) << "the first spec's blob";
            EXPECT_EQ(info->pInputs[i].pBlobMeta->pMeta, &io->pInputs[0]);
        }
    const kz_ai_kit::ai_kit_joint_io_spec_t &out = kz_ai_kit::generic_of(h)->specs.at("out");
    // One entry from the first "out" spec and two from the second. The entries add up, while bits
    // and filling type are those of the later spec.
    EXPECT_EQ(out.entries.size(), 3u);
    EXPECT_EQ(out.bits, 5);
    EXPECT_EQ(out.filling_type, static_cast<uint32_t>(KZ_AI_KIT_FILLING_TYPE_HAAR_OFFSET));
    KZ_AI_KIT_DestroyHandle(h);
    // Both calls must accept a null handle.
    EXPECT_EQ(KZ_AI_KIT_GetEntryInfo(nullptr), nullptr);
    KZ_AI_KIT_DestroyHandle(nullptr);
}

TEST_F(GenericHandle, RefusalsLeaveNothingBehind) {
    Bytes joint = akfix::jointPackage(threeTensors());
    const std::string report = kt::reportPattern("handle", "KZ_AI_KIT_CreateHandle");
    // Each case builds its package from a fresh copy of the good one with a single thing changed,
    // so the refusal can have only that cause. The line is a pattern for what the kit prints.
    struct Case {
        const char *what;
        std::function<Bytes()> pkg;
        std::string line;
    } cases[] = {
        {"first-version package", [&] { return akfix::v1({"m", 0, joint}); }, "^" + report + "$"},
        {"no joint model",
         [&] {
             auto p = threeSpecs(joint);
             p.joint.clear();
             return akfix::v2(p);
         },
         "^" + report + "$"},
        {"joint model the runtime refuses",
         [&] {
             auto p = threeSpecs(joint);
             // 64 bytes of 7 are not a model, so the package itself parses and the failure comes
             // from the runtime. That is why two reports are expected, one from open_joint and one
             // from its caller.
             p.joint = Bytes(64, 7);
             return akfix::v2(p);
         },
         "^" + kt::errorLinePattern("open_joint", "KZ_JOINT_CreateHandle failed, error code 8006108[0-9a-f]") +
             kt::reportPattern("handle", "open_joint") + "$"},
        {"no IO specs",
         [&] {
             auto p = threeSpecs(joint);
             p.specs.clear();
             return akfix::v2(p);
         },
         report + "$"},
        {"a spec without name",
         [&] {
             auto p = threeSpecs(joint);
             p.specs[1].name = "";
             return akfix::v2(p);
         },
         report + "$"},
        {"a spec without entries",
         [&] {
             auto p = threeSpecs(joint);
             p.specs[2].entries.clear();
             return akfix::v2(p);
         },
         report + "$"},
        {"an entry type beyond the kit's",
         [&] {
             auto p = threeSpecs(joint);
             // One past type 12, which the entry info test uses successfully.
             p.specs[0].entries[0].type = 13;
             return akfix::v2(p);
         },
         report + "$"},
        {"an input without spec",
         [&] {
             auto p = threeSpecs(joint);
             // Renaming keeps the number of specs at three, so the refusal must come from looking
             // up the tensor by name and not from a count.
             p.specs[1].name = "other";
             return akfix::v2(p);
         },
         "Can't find input tensor 'aff' in io specs\n" + report + "$"},
        {"an output without spec",
         [&] {
             auto p = threeSpecs(joint);
             p.specs.pop_back();
             return akfix::v2(p);
         },
         "Can't find output tensor 'out' in io specs\n" + report + "$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = refuseGeneric(c.pkg(), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(kt::matches(out, c.line)) << out;
        // Some cases fail only after the runtime has opened the model, so the error path has to
        // close it and free its memory. A count left over here would also upset the cases that
        // follow.
        EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
        EXPECT_EQ(blocks(), 0u);
    }
    // The package is a good one, so each refusal below is down to the null or zero argument alone.
    Bytes ok = akfix::v2(threeSpecs(joint));
    void *h = nullptr;
    EXPECT_EQ(KZ_AI_KIT_CreateHandle(nullptr, ok.data(), static_cast<KZ_U32>(ok.size())), -1);
    EXPECT_EQ(KZ_AI_KIT_CreateHandle(&h, nullptr, 10), -1);
    EXPECT_EQ(KZ_AI_KIT_CreateHandle(&h, ok.data(), 0), -1);
    // None of the failed calls may have written to the handle.
    EXPECT_EQ(h, nullptr);
}

// The hard mode of each model type the stand-in reports (1 and 2 give 1, 3
// and 4 give 2, 5 and 6 give 3), and the answers of 0.
TEST_F(GenericHandle, NpuModeOfAPackage) {
    for (uint8_t type = 0; type <= 6; ++type) {
        // The integer division gives the pairs: type 0 gives 1 / 2 = 0, types 1 and 2 give 1,
        // types 3 and 4 give 2, types 5 and 6 give 3.
        Bytes pkg = akfix::v2(akfix::simpleV2(akfix::simpleJoint(16, 8, type)));
        EXPECT_EQ(static_cast<uint32_t>(KZ_AI_KIT_GetNPUMode(pkg.data(), static_cast<KZ_U32>(pkg.size()))),
                  (type + 1u) / 2u)
            << int(type);
    }
    // An answer of 0 is also what a valid type 0 model gives, so the printed line is checked as
    // well to tell a failure from that.
    auto p = akfix::simpleV2(Bytes(64, 7));
    Bytes bad = akfix::v2(p);
    std::string out = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_GetNPUMode(bad.data(), static_cast<KZ_U32>(bad.size())), 0); });
    EXPECT_TRUE(kt::matches(out, kt::errorLinePattern("KZ_AI_KIT_GetNPUMode",
                                                      "get npu model type failed, disable virtual npu!\n")))
        << out;
    p.joint.clear();
    Bytes none = akfix::v2(p);
    out = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_GetNPUMode(none.data(), static_cast<KZ_U32>(none.size())), 0); });
    EXPECT_TRUE(kt::matches(out, kt::errorLinePattern("KZ_AI_KIT_GetNPUMode",
                                                      "joint data is nullptr or joint size < 1, disable virtual npu!")))
        << out;
    // The model inside has type 3, which would answer 2 in a second-version package, so the 0 is
    // due to the package version.
    Bytes v1 = akfix::v1({"m", 0, akfix::simpleJoint(16, 8, 3)});
    out = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_GetNPUMode(v1.data(), static_cast<KZ_U32>(v1.size())), 0); });
    EXPECT_TRUE(kt::matches(out, "^" + kt::reportPattern("handle", "KZ_AI_KIT_GetNPUMode") + "$")) << out;
    EXPECT_EQ(KZ_AI_KIT_GetNPUMode(nullptr, 10), 0);
    EXPECT_EQ(KZ_AI_KIT_GetNPUMode(v1.data(), 0), 0);
}

using SemanticHandle = kt::KitTest;

akfix::V1Package semanticPackage(const Bytes &joint) {
    akfix::V1Package p;
    p.name = "nr";
    p.modelType = KZ_AI_KIT_MODEL_TYPE_CONDITIONAL_NR;
    p.joint = joint;
    return p;
}

// A level without memory comes back as empty bytes, so a missing block fails the comparison
// instead of being read through a null pointer.
Bytes blockBytes(const KZ_JOINT_IO_BUFFER_T &b) {
    const uint8_t *p = static_cast<const uint8_t *>(b.pVirAddr);
    return p ? Bytes(p, p + b.nSize) : Bytes();
}

// Condition levels copied into contiguous memory by level (token, alignment
// and bytes as the system library holds them); a later element of a level
// takes its buffer and the earlier block goes.
TEST_F(SemanticHandle, ConditionLevelsInContiguousMemory) {
    Bytes joint = akfix::jointPackage(threeTensors());
    akfix::V1Package p = semanticPackage(joint);
    // A handle without levels is measured first. Its block count while alive is the base for the
    // count below, and the number of free calls in its destruction tells how many are not for
    // levels.
    KZ_AI_KIT_SemanticHandle plain = semantic(akfix::v1(p));
    uint32_t base = blocks();
    // Must be read before the destroy call, as the difference is taken right after it.
    uint32_t frees = KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_FREE);
    KZ_AI_KIT_Destroy_Semantic_Handle(plain);
    frees = KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_FREE) - frees;  // the runtime's own
    p.levels.present = true;
    // The levels are given out of order, so a copy stored by position instead of by level number
    // would show.
    p.levels.l2d = {{2, {1, 2, 3}}, {0, {4, 5}}, {1, {6, 7, 8, 9}}};
    // Level 0 occurs twice and level 1 not at all, which covers both replacement and a gap.
    p.levels.l3d = {{0, {10}}, {0, {11, 12}}, {2, {13}}};
    KZ_AI_KIT_SemanticHandle h = semantic(akfix::v1(p));
    ASSERT_NE(h, nullptr);
    // Three blocks for 2D and two for 3D: six elements were given, but two of them share a level.
    EXPECT_EQ(blocks(), base + 5) << "the earlier block of 3D level 0 was freed";
    const kz_ai_kit::ai_kit_semantic_handle_t *s = kz_ai_kit::semantic_of(h);
    ASSERT_EQ(s->levels_2d_size, 3);
    // The size is the number of elements given, not of levels filled, so it is 3 although only
    // levels 0 and 2 hold data.
    ASSERT_EQ(s->levels_3d_size, 3);
    EXPECT_EQ(blockBytes(s->levels_2d[0]), (Bytes{4, 5}));
    EXPECT_EQ(blockBytes(s->levels_2d[1]), (Bytes{6, 7, 8, 9}));
    EXPECT_EQ(blockBytes(s->levels_2d[2]), (Bytes{1, 2, 3}));
    EXPECT_EQ(blockBytes(s->levels_3d[0]), (Bytes{11, 12}));
    // The level that no element named stays empty, so a reader of the array has to check the
    // address.
    EXPECT_EQ(s->levels_3d[1].pVirAddr, nullptr);
    EXPECT_EQ(blockBytes(s->levels_3d[2]), (Bytes{13}));
    KZ_SYS_HOST_BLOCK_T b;
    // Asks the system library what it recorded for the block, here the four bytes of 2D level 1.
    ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(s->levels_2d[1].phyAddr, &b), 0);
    EXPECT_STREQ(b.szToken, "AI-KIT");
    EXPECT_EQ(b.u32Align, 128u);
    EXPECT_EQ(b.u64Size, 4u);
    EXPECT_EQ(b.bCached, 0u);
    EXPECT_EQ(KZ_AI_KIT_GetMetaInfoV2(h)->n2DLevelSize, 3u);
    KZ_AI_KIT_Destroy_Semantic_Handle(h);
    EXPECT_EQ(blocks(), 0u);

    // A refused release is reported and the rest is still released.
    h = semantic(akfix::v1(p));
    ASSERT_NE(h, nullptr);
    // Copied out before the destroy call, because the handle is gone afterwards and these
    // addresses are needed to free the block by hand.
    KZ_JOINT_IO_BUFFER_T first = kz_ai_kit::semantic_of(h)->levels_2d[0];
    // The free calls counted on the handle without levels come first, so the next one is for the
    // first 2D level.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_FREE, frees + 1, -1);  // the first level's block
    std::string out = jt::stdoutOf([&] { KZ_AI_KIT_Destroy_Semantic_Handle(h); });
    // The forced failure has to be lifted before the last line frees the remaining block.
    KZ_SYS_HOST_ResetControls();
    EXPECT_TRUE(kt::matches(out, "^" + kt::reportPattern("handle", "free_levels") + "$")) << out;
    EXPECT_EQ(blocks(), 1u) << "only the refused block is left";
    // Releases the block that the forced failure kept, so that the test itself leaves no memory
    // behind.
    EXPECT_EQ(KZ_SYS_MemFree(first.phyAddr, first.pVirAddr), 0);
}

TEST_F(SemanticHandle, RefusalsLeaveNothingBehind) {
    Bytes joint = akfix::jointPackage(threeTensors());
    const std::string report = kt::reportPattern("handle", "copy_levels");
    struct Case {
        const char *what;
        std::function<void(akfix::V1Package &)> edit;
        std::string line;
    } cases[] = {
        {"2D level equal to the count",
         [](akfix::V1Package &p) { p.levels.l2d = {{0, {1}}, {3, {2}}, {1, {3}}}; },
         kt::errorLinePattern("copy_levels", "Condition level 3 for 2D must be in \\[0, 3\\)") + report},
        {"3D level beyond the count",
         [](akfix::V1Package &p) {
             // The 2D level is good and already copied when the 3D one fails, so this case also
             // checks that the earlier block is freed.
             p.levels.l2d = {{0, {1}}};
             p.levels.l3d = {{0, {1}}, {9, {2}}};
         },
         kt::errorLinePattern("copy_levels", "Condition level 9 for 3D must be in \\[0, 2\\)") + report},
        {"a level without data", [](akfix::V1Package &p) { p.levels.l2d = {{0, {1}}, {1, {}}}; }, report},
        {"no name", [](akfix::V1Package &p) { p.name = ""; },
         kt::reportPattern("handle", "KZ_AI_KIT_Create_Semantic_Handle")},
        {"ISO range of one", [](akfix::V1Package &p) {
             // The range in metaInfo goes into the package only along with this flag.
             p.meta = true;
             p.metaInfo.wbts = {{0, {5}}};
         },
         kt::reportPattern("handle", "KZ_AI_KIT_Create_Semantic_Handle")},
        {"a second-version package's bytes cut", [](akfix::V1Package &p) { p.joint.clear(); },
         kt::reportPattern("handle", "KZ_AI_KIT_Create_Semantic_Handle")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        akfix::V1Package p = semanticPackage(joint);
        // Set for all cases, so those that do not touch the levels run with a level section that
        // has no elements.
        p.levels.present = true;
        c.edit(p);
        std::string out = refuseSemantic(akfix::v1(p), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(kt::matches(out, c.line)) << out;
        EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
        EXPECT_EQ(blocks(), 0u);
    }
    Bytes cut = akfix::v1(semanticPackage(joint));
    // Half of a good package, so the parser runs out of bytes partway.
    cut.resize(cut.size() / 2);
    std::string out = refuseSemantic(cut, KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_TRUE(kt::matches(out, kt::reportPattern("handle", "KZ_AI_KIT_Create_Semantic_Handle"))) << out;
    void *h = nullptr;
    // Null data, a null place for the handle and a zero size are each refused with -1.
    EXPECT_EQ(KZ_AI_KIT_Create_Semantic_Handle(&h, nullptr, 10, 0), -1);
    EXPECT_EQ(KZ_AI_KIT_Create_Semantic_Handle(nullptr, cut.data(), 10, 0), -1);
    EXPECT_EQ(KZ_AI_KIT_Create_Semantic_Handle(&h, cut.data(), 0, 0), -1);
}

// The kit IO info without the runtime-variable input; a detection model's
// outputs held from creation to destruction; the meta infos; the getters and
// destroy functions across the two kinds.
TEST_F(SemanticHandle, IoInfoOutputsAndGetters) {
    akfix::V1Package p = semanticPackage(akfix::jointPackage(threeTensors(3)));
    p.modelType = KZ_AI_KIT_MODEL_TYPE_DETECTION;
    p.meta = true;
    p.metaInfo.width = 64;
    p.metaInfo.half9 = 9;
    // The ISO range is left empty; the meta info is expected to report it as 0 and not to refuse
    // the package.
    p.metaInfo.wbts = {{4, {}, 1, true, 3, "night"}};
    KZ_AI_KIT_SemanticHandle h = semantic(akfix::v1(p));
    ASSERT_NE(h, nullptr);
    KZ_AI_KIT_IO_Info *io = KZ_AI_KIT_GetIOInfo(h);
    ASSERT_NE(io, nullptr);
    // The model has two inputs, but the affine runtime variable is left out of the list shown to
    // callers.
    ASSERT_EQ(io->nInputSize, 1u);
    EXPECT_STREQ(io->pInputs[0].pName, "img");
    ASSERT_EQ(io->pInputs[0].nShapeSize, 2u);
    EXPECT_EQ(io->pInputs[0].pShape[1], 16);
    EXPECT_EQ(io->pInputs[0].nSize, 16u);
    EXPECT_EQ(io->pInputs[0].eDataType, KZ_JOINT_DT_UINT8);
    ASSERT_EQ(io->nOutputSize, 1u);
    EXPECT_STREQ(io->pOutputs[0].pName, "out");
    EXPECT_EQ(io->pOutputs[0].nShapeSize, 3u);
    EXPECT_EQ(KZ_AI_KIT_GetModelType(h), static_cast<KZ_U32>(KZ_AI_KIT_MODEL_TYPE_DETECTION));
    const kz_ai_kit::ai_kit_semantic_handle_t *s = kz_ai_kit::semantic_of(h);
    EXPECT_EQ(s->config.eIntermediateBufferMode, 1u) << "uncached intermediate buffers";
    // For a detection model the outputs are allocated when the handle is created, with 8 bytes for
    // [1, 2, 4] of uint8. The inputs stay without memory.
    ASSERT_NE(s->io.pOutputs[0].pVirAddr, nullptr) << "detection outputs allocated";
    EXPECT_EQ(s->io.pOutputs[0].nSize, 8u);
    EXPECT_EQ(s->io.pInputs[0].pVirAddr, nullptr);
    KZ_AI_KIT_Meta_Info *mi = KZ_AI_KIT_GetMetaInfo(h);
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(mi->nWidth, 64u);
    EXPECT_EQ(mi->nMetaHalf9, 9u);
    ASSERT_EQ(mi->nWbtSize, 1u);
    EXPECT_EQ(mi->pWbtMetas[0].nIsoHigh, 0u);
    EXPECT_EQ(mi->pWbtMetas[0].nDarkSceneMode, 1u);
    EXPECT_STREQ(mi->pWbtMetas[0].pName, "night");
    KZ_AI_KIT_Meta_Info_V2 *v2 = KZ_AI_KIT_GetMetaInfoV2(h);
    ASSERT_NE(v2, nullptr);
    // This is the raw type stored in the model, not the hard mode: KZ_AI_KIT_GetNPUMode turns a
    // type 3 into 2.
    EXPECT_EQ(v2->nNpuModeType, 3u) << "the handle's own model type";
    EXPECT_STREQ(v2->pModelName, "nr");
    // Functions meant for generic handles must recognise a semantic one and refuse it, both here
    // and in the inference call below.
    EXPECT_EQ(KZ_AI_KIT_GetEntryInfo(h), nullptr);
    KZ_AI_KIT_Task task{h, 0, nullptr, 0, nullptr, nullptr};
    EXPECT_EQ(KZ_AI_KIT_Inference(&task), KZ_AI_KIT_ERR_INVALID_PARAM);
    KZ_AI_KIT_DestroyHandle(h);  // destroyed as what it is

    // The same check the other way round: the semantic getters answer null or 0 for a generic
    // handle, and the semantic destroy function accepts it.
    KZ_AI_KIT_HANDLE g = generic(akfix::v2(akfix::simpleV2(akfix::simpleJoint())));
    EXPECT_EQ(KZ_AI_KIT_GetIOInfo(g), nullptr);
    EXPECT_EQ(KZ_AI_KIT_GetModelType(g), 0u);
    EXPECT_EQ(KZ_AI_KIT_GetMetaInfo(g), nullptr);
    EXPECT_EQ(KZ_AI_KIT_GetMetaInfoV2(g), nullptr);
    KZ_AI_KIT_Destroy_Semantic_Handle(g);
    EXPECT_EQ(KZ_AI_KIT_GetIOInfo(nullptr), nullptr);
    EXPECT_EQ(KZ_AI_KIT_GetModelType(nullptr), 0u);
    EXPECT_EQ(KZ_AI_KIT_GetMetaInfo(nullptr), nullptr);
    EXPECT_EQ(KZ_AI_KIT_GetMetaInfoV2(nullptr), nullptr);
    KZ_AI_KIT_Destroy_Semantic_Handle(nullptr);

    // The package is reused without meta info, so the getter must now return null.
    p.meta = false;
    // In contrast to the detection model above, creation leaves the outputs of this type without
    // memory.
    p.modelType = KZ_AI_KIT_MODEL_TYPE_HAAR;
    h = semantic(akfix::v1(p));
    EXPECT_EQ(KZ_AI_KIT_GetMetaInfo(h), nullptr);
    EXPECT_EQ(kz_ai_kit::semantic_of(h)->io.pOutputs[0].pVirAddr, nullptr) << "bound by the inference";
    KZ_AI_KIT_Destroy_Semantic_Handle(h);
}

} // namespace
