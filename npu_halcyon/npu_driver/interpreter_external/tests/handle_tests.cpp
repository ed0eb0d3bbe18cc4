// Model handles: description of a model, what the NPU library is handed,
// sub-models, weight sharing, every refusal on the way, IO layouts and IO
// buffers.
#include <stdlib.h>

#include <cstring>
#include <functional>

#include "kz_sys.h"
#include "kz_test.h"
#include "npu_sdk_testing.h"
#include "npu_test_util.h"

namespace npu_test {
namespace {

using HandleTest = NpuTest;

// The variable has no effect until the reload. Tests that call this declare a LevelReset first,
// which undoes it.
void debugLevel() {
    setenv("KZ_NPU_SDK_LOG_LEVEL", "DEBUG", 1);
    kz_npu_sdk_reload_log_level();
}

// Works through its destructor, so the default level also comes back when a failed ASSERT leaves
// the test early.
struct LevelReset {
    ~LevelReset() {
        unsetenv("KZ_NPU_SDK_LOG_LEVEL");
        kz_npu_sdk_reload_log_level();
    }
};

std::vector<int32_t> shapeOf(const KZ_NPU_SDK_EX_TENSOR_META_T &m) {
    return std::vector<int32_t>(m.pShape, m.pShape + m.nShapeNDim);
}

// Follows one model from creation to destruction: the driver must get the bytes as they are, the
// plain and the advanced descriptions must agree with the model, and each query must also cope
// with null arguments.
TEST_F(HandleTest, PlainModelIsDescribedAndHandedOverUnchanged) {
    Bytes bytes = fixtureModel("plain");
    ASSERT_FALSE(bytes.empty());
    // Taken before creation, so that a write into the caller's buffer shows up as a different sum
    // afterwards.
    std::string sum = md5(bytes.data(), bytes.size());
    KZ_NPU_SDK_EX_HANDLE_T h = create(bytes);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(md5(bytes.data(), bytes.size()), sum) << "the caller's dot-neu was written";

    std::vector<uint32_t> models = loadedModels();
    ASSERT_EQ(models.size(), 1u);
    KZ_NPU_HOST_MODEL_T m = hostModel(models[0]);
    const uint8_t *given = static_cast<const uint8_t *>(m.pDotNeu);
    EXPECT_EQ(Bytes(given, given + m.nDotNeuLen), bytes);
    // Plain creation passes on no shared source, no preallocated weights and no name.
    EXPECT_EQ(m.nSharedCount, 0u);
    EXPECT_EQ(m.bPrealloc, 0u);
    EXPECT_EQ(m.pName, nullptr);

    const KZ_NPU_SDK_EX_IO_INFO_T *io = KZ_NPU_SDK_EX_Get_io_info(h);
    ASSERT_NE(io, nullptr);
    ASSERT_EQ(io->nInputSize, 1u);
    ASSERT_EQ(io->nOutputSize, 2u);
    const KZ_NPU_SDK_EX_TENSOR_META_T &in = io->pInputs[0];
    EXPECT_STREQ(in.pName, "img");
    EXPECT_EQ(shapeOf(in), (std::vector<int32_t>{1, 4, 4, 3}));
    EXPECT_EQ(in.nBit, 8u);
    EXPECT_EQ(in.nInnerBit, 8u);
    // 1 * 4 * 4 * 3 elements of 8 bits are 48 bytes, which is also the distance between the two
    // OCM addresses below.
    EXPECT_EQ(in.nSize, 48u);
    EXPECT_EQ(in.nInnerSize, 48u);
    EXPECT_EQ(in.eMemoryType, KZ_NPU_MT_PHYSICAL);
    EXPECT_EQ(in.nOcmBeginAddr, 256);
    EXPECT_EQ(in.nOcmEndAddr, 304);
    EXPECT_STREQ(io->pOutputs[0].pName, "out");
    EXPECT_EQ(io->pOutputs[0].nSize, 16u);
    EXPECT_STREQ(io->pOutputs[1].pName, "score");
    EXPECT_EQ(io->pOutputs[1].nSize, 5u);

    const KZ_NPU_SDK_EX_ADV_IO_INFO_T *adv = KZ_NPU_SDK_EX_ADV_Get_io_info(h);
    ASSERT_NE(adv, nullptr);
    EXPECT_EQ(adv->nWbtNum, 1u);
    EXPECT_EQ(adv->bNeedRuntimeVar, 0u);
    ASSERT_EQ(adv->nInputSize, 1u);
    // The advanced description has tensor records of its own, so the OCM range found in the plain
    // one is 0 there.
    EXPECT_NE(adv->pInputs[0].pTensorMeta, &io->pInputs[0]);
    EXPECT_EQ(adv->pInputs[0].pTensorMeta->nOcmBeginAddr, 0);
    EXPECT_EQ(adv->pInputs[0].eDataType, 1u);
    EXPECT_EQ(adv->pOutputs[1].eDataType, 1u);

    KZ_NPU_SDK_EX_EXTRA_PARAMETERS_INFO_T extra{};
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_extra_parameters_info(h, &extra), 0);
    EXPECT_EQ(extra.bInputOcmPrealloc, 1u);
    EXPECT_EQ(extra.bNeedRuntimeVar, 0u);
    EXPECT_EQ(extra.nWbtNum, 1u);
    // A model without runtime variables gives a null pointer rather than an empty list, so callers
    // have to test for null.
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_RTV_info(h), nullptr);

    KZ_NPU_SDK_EX_MODEL_TYPE_T type = KZ_NPU_MODEL_TYPE_DEFAULT;
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_Model_type(h, &type), 0);
    EXPECT_EQ(type, KZ_NPU_MODEL_TYPE_1_1_1);
    KZ_NPU_SDK_EX_MODEL_CMM_INFO_T cmm{};
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_model_cmm_info(h, &cmm), 0);
    EXPECT_EQ(cmm.nMcodeSize, bytes.size());
    EXPECT_EQ(cmm.nCvPreProcessMcodeSize, 0u);
    EXPECT_EQ(cmm.nWbtSize, 8u);
    void *list = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_wbt_params_list(h, &list, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(list, nullptr);
    uint32_t vm = 0;
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_model_vm_consumption(h, &vm), 0);
    // A lower bound is enough: the consumption includes at least the model's own bytes.
    EXPECT_GE(vm, bytes.size());
    uint32_t maxBatch = 0;
    EXPECT_EQ(KZ_NPU_SDK_EX2_GetMaxBatchSize(h, &maxBatch), 0);
    EXPECT_EQ(maxBatch, 1u);
    EXPECT_EQ(KZ_NPU_SDK_EX2_IsSupportDynamicBatch(h), 1);

    // Null handles and outputs.
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_io_info(nullptr), nullptr);
    EXPECT_EQ(KZ_NPU_SDK_EX_ADV_Get_io_info(nullptr), nullptr);
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_RTV_info(nullptr), nullptr);
    EXPECT_EQ(KZ_NPU_SDK_EX2_IsSupportDynamicBatch(nullptr), 0);
    const uint32_t invalid = KZ_NPU_SDK_EX_ERR_INVALID_ARG;
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Get_Model_type(nullptr, &type)), invalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Get_Model_type(h, nullptr)), invalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Get_extra_parameters_info(h, nullptr)), invalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Get_wbt_params_list(h, nullptr, &count)), invalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Get_model_cmm_info(h, nullptr)), invalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_GetMaxBatchSize(h, nullptr)), invalid);

    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
    // Destroying the SDK handle must also unload the driver model behind it.
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(nullptr), 0);
}

// Reports of the NPU library are either passed on or leave the caller's variable alone. The
// variables are preset to recognisable values so that an unwanted write would show.
TEST_F(HandleTest, ModelTypeAndDriverReportsPassThrough) {
    Bytes bytes = fixtureModel("plain");
    KZ_NPU_SDK_EX_HANDLE_T h = create(bytes);
    ASSERT_NE(h, nullptr);
    KZ_NPU_SDK_EX_MODEL_TYPE_T type = KZ_NPU_MODEL_TYPE_2_1;
    // The call still succeeds with this value; only the write to the variable is left out.
    KZ_NPU_HOST_OverrideValue(KZ_NPU_HOST_OP_GET_MODEL_TYPE, 9);
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_Model_type(h, &type), 0);
    EXPECT_EQ(type, KZ_NPU_MODEL_TYPE_2_1) << "a type above 6 leaves the variable";
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_GET_MODEL_TYPE, 0, 0x5151);
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_Model_type(h, &type), 0x5151);
    EXPECT_EQ(type, KZ_NPU_MODEL_TYPE_2_1);
    // The first and last fields are compared after the failure, as samples that the record was not
    // filled in.
    KZ_NPU_SDK_EX_MODEL_CMM_INFO_T cmm{1, 2, 3, 4};
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_GET_CMM_INFO, 0, 0x5252);
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_model_cmm_info(h, &cmm), 0x5252);
    EXPECT_EQ(cmm.nMcodeSize, 1u);
    EXPECT_EQ(cmm.nRingBufferSize, 4u);

    type = KZ_NPU_MODEL_TYPE_DEFAULT;
    // Works on the bytes alone, without a handle, and must agree with the type the handle reported
    // in the test above.
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_Dot_neu_type(bytes.data(), static_cast<uint32_t>(bytes.size()), &type), 0);
    EXPECT_EQ(type, KZ_NPU_MODEL_TYPE_1_1_1);
    const uint8_t garbage[8] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Get_Dot_neu_type(garbage, sizeof garbage, &type)),
              KZ_NPU_ERR_BAD_MODEL);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

// Runtime variables are listed from the model's patch table, in the order of the table below.
// Lists of other kinds must not count, and an entry without a name must still be listed.
TEST_F(HandleTest, RuntimeVariableInfoFollowsThePatchTable) {
    KZ_NPU_SDK_EX_HANDLE_T h = create(fixtureModel("rtv"));
    ASSERT_NE(h, nullptr);
    const KZ_NPU_SDK_EX_RTV_INFO_T *info = KZ_NPU_SDK_EX_Get_RTV_info(h);
    ASSERT_NE(info, nullptr);
    // The index counts within one type: the two affine variables get 0 and 1, while the warp and
    // wait entries each start at 0 again.
    struct Want {
        uint32_t type, index;
        const char *name;
    } want[] = {{KZ_NPU_RTV_TYPE_WARP, 0, "w"},
                {KZ_NPU_RTV_TYPE_AFFINE, 0, "a"},
                {KZ_NPU_RTV_TYPE_AFFINE, 1, "b"},
                {KZ_NPU_RTV_TYPE_WAIT_IFE_DONE, 0, "IFE0"}};
    ASSERT_EQ(info->nRtvNum, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(info->pRtvs[i].eType, want[i].type) << i;
        EXPECT_EQ(info->pRtvs[i].nIndex, want[i].index) << i;
        EXPECT_STREQ(info->pRtvs[i].pName, want[i].name) << i;
    }
    EXPECT_EQ(KZ_NPU_SDK_EX_ADV_Get_io_info(h)->bNeedRuntimeVar, 1u);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);

    // Lists that carry no runtime variable, and a variable without a name.
    auto model = modelOf([] {
        std::vector<std::unique_ptr<iom::KZ590ALayerMetaT>> l;
        l.push_back(layer("img", 1, {1, 4}, 8));
        l.push_back(layer("out", 2, {1, 4}, 8));
        return l;
    }());
    model->patch_table = std::make_unique<dn::ModelPatchTableT>();
    model->patch_table->patch_groups.push_back(std::make_unique<dn::PatchGroupT>());
    // These three lists and the patch group are filled but hold no runtime variable, so the info
    // must stay null and the need flag 0.
    for (auto *v : {&model->patch_table->extra_patches_a, &model->patch_table->extra_patches_b,
                    &model->patch_table->extra_patches_c}) {
        v->push_back(std::make_unique<dn::RuntimePatchInfoListT>());
        v->back()->name = "x";
    }
    h = create(packModel(*model));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_RTV_info(h), nullptr);
    EXPECT_EQ(KZ_NPU_SDK_EX_ADV_Get_io_info(h)->bNeedRuntimeVar, 0u);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);

    // The extra lists from above remain in the model, so a count of 1 shows again that they are
    // skipped. The entry was given no name and must be reported with a null one.
    model->patch_table->ydrc_lut_patches.push_back(std::make_unique<dn::RuntimePatchInfoListT>());
    h = create(packModel(*model));
    ASSERT_NE(h, nullptr);
    info = KZ_NPU_SDK_EX_Get_RTV_info(h);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->nRtvNum, 1u);
    EXPECT_EQ(info->pRtvs[0].eType, static_cast<uint32_t>(KZ_NPU_RTV_TYPE_YDRC_LUT));
    EXPECT_EQ(info->pRtvs[0].pName, nullptr);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

// The fixture has three weight blocks, one of them empty. Normally two are counted, while
// preallocated weight memory makes it three, and the count has to match what the NPU library
// reports.
TEST_F(HandleTest, WeightBlocksSharedPreallocatedAndCounted) {
    // Declared before the level changes, so that any exit from the test restores it.
    LevelReset reset;
    debugLevel();
    Bytes bytes = fixtureModel("weights");
    KZ_NPU_SDK_EX_HANDLE_T first = create(bytes);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(log->count("empty WBT in model_params[1]"), 1);
    EXPECT_TRUE(log->contains("[NPU SDK][DBG]["));
    EXPECT_TRUE(log->contains("create interpreter handle for root dot-neu"));
    EXPECT_EQ(KZ_NPU_SDK_EX_ADV_Get_io_info(first)->nWbtNum, 2u);
    EXPECT_EQ(KZ_NPU_SDK_EX_ADV_Get_io_info(first)->pOutputs[0].eDataType, 3u) << "16-bit output";

    // A second handle reusing the first one's weights.
    KZ_NPU_EX_MODEL_SHARED_SOURCE_T shared{first, 7};
    KZ_NPU_SDK_EX_HANDLE_T second = nullptr;
    ASSERT_EQ(KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v3(&second, bytes.data(),
                                                          static_cast<uint32_t>(bytes.size()), 0,
                                                          nullptr, 0, &shared, 1, "second"),
              0);
    std::vector<uint32_t> models = loadedModels();
    ASSERT_EQ(models.size(), 2u);
    KZ_NPU_HOST_MODEL_T m = hostModel(models[1]);
    EXPECT_EQ(m.nSharedCount, 1u);
    EXPECT_EQ(m.stShared.nHandle, models[0]);
    EXPECT_EQ(m.stShared.nAttr, 7u);
    EXPECT_STREQ(m.pName, "second");

    // Preallocated weight memory: every block counts.
    uint64_t phy = 0;
    void *vir = nullptr;
    // The block belongs to the test: it is freed at the end, after the handle that uses it has
    // been destroyed.
    ASSERT_EQ(KZ_SYS_MemAlloc(&phy, &vir, 64, 0, "weights"), 0);
    KZ_NPU_SDK_EX_HANDLE_T third = nullptr;
    ASSERT_EQ(KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v2(&third, bytes.data(),
                                                          static_cast<uint32_t>(bytes.size()), phy, vir,
                                                          64, "third"),
              0);
    // One more than the 2 of the first handle, because the empty block is counted here.
    EXPECT_EQ(KZ_NPU_SDK_EX_ADV_Get_io_info(third)->nWbtNum, 3u);
    m = hostModel(loadedModels()[2]);
    EXPECT_EQ(m.bPrealloc, 1u);
    EXPECT_EQ(m.stPrealloc.u64PhyAddr, phy);
    EXPECT_EQ(m.stPrealloc.pVirAddr, vir);
    EXPECT_EQ(m.stPrealloc.u32Size, 64u);

    // A weight size without the memory: the NPU library counts other blocks.
    KZ_NPU_SDK_EX_HANDLE_T fourth = nullptr;
    log->clear();
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Create_handle_prealloc_wbt(
                  &fourth, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr, 64)),
              KZ_NPU_SDK_EX_ERR_INVALID_ARG);
    // "interpreter" is the NPU library's count and "external" the SDK's own. The size of 64 makes
    // the SDK count all 3 blocks, while the library, given no memory, reports 2.
    EXPECT_TRUE(log->contains("WBT num conflicted: interpreter 2, external 3"));
    EXPECT_EQ(fourth, nullptr);
    // One shared source at most.
    KZ_NPU_EX_MODEL_SHARED_SOURCE_T two[2] = {{first, 0}, {second, 0}};
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v3(
                  &fourth, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr, 0, two, 2,
                  nullptr)),
              KZ_NPU_SDK_EX_ERR_INVALID_ARG);

    // The second handle runs on the weights of the first, so the first is destroyed last.
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(third), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(second), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(first), 0);
    EXPECT_EQ(KZ_SYS_MemFree(phy, vir), 0);
}

// The fixture's sub-model i as flatc writes it, deprecated fields left out.
Json expectedSubModel(const Json &fixture, size_t i) {
    Json sub = fixture["sub_models"][i];
    // Deprecated fields are not written when a sub-model is packed, so they have to leave the
    // expected JSON too.
    sub["address_plan"].erase("removed_0");
    sub["address_plan"].erase("removed_1");
    if (sub.contains("model_settings"))
        sub["model_settings"].erase("removed_6");
    // Encoding and decoding again puts the expected side through the same tool as the packed
    // model, so both show defaults and number formats alike.
    Bytes b = flatcBinary(dotNeuSchema(), sub.dump());
    return flatcDecode(dotNeuSchema(), b.data(), b.size());
}

// Every sub-model is handed to the driver as a separate model. The test decodes what the driver
// received, compares it with the fixture's JSON and checks whose weights each one uses.
TEST_F(HandleTest, SubModelsArePackedAsModelsOfTheirOwn) {
    LevelReset reset;
    debugLevel();
    Bytes bytes = fixtureModel("batch");
    KZ_NPU_SDK_EX_HANDLE_T h = create(bytes);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(log->contains("create interpreter handle for sub dot-neu"));
    EXPECT_TRUE(log->contains("no prealloc_wbt, get parent_WBT_num from dot-neu"));
    uint32_t maxBatch = 0;
    EXPECT_EQ(KZ_NPU_SDK_EX2_GetMaxBatchSize(h, &maxBatch), 0);
    EXPECT_EQ(maxBatch, 8u);

    std::vector<uint32_t> models = loadedModels();
    ASSERT_EQ(models.size(), 4u) << "the root and one handle per sub-model";
    KZ_NPU_HOST_MODEL_T root = hostModel(models[0]);
    const uint8_t *given = static_cast<const uint8_t *>(root.pDotNeu);
    EXPECT_EQ(Bytes(given, given + root.nDotNeuLen), bytes);

    Json fixture = readJson(fixturePath("batch.json"));
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Entry 0 of the loaded models is the root, so sub-model i is found at i + 1.
        KZ_NPU_HOST_MODEL_T sub = hostModel(models[i + 1]);
        Json packed = flatcDecode(dotNeuSchema(), sub.pDotNeu, sub.nDotNeuLen);
        EXPECT_EQ(packed, expectedSubModel(fixture, i));
        // The first sub-model is also compared with a stored result, which does not depend on the
        // round trip in expectedSubModel.
        if (i == 0) {
            EXPECT_EQ(packed, readJson(fixturePath("batch_sub0_packed.json")))
                << "defaults and deprecated fields must stay out";
        }
        // Weightless sub-models run on the root's weights.
        if (i < 2) {
            // The first two sub-models have no weights and name the root's driver handle as their
            // source. The third, of batch 8, brings its own and shares nothing.
            EXPECT_EQ(sub.nSharedCount, 1u);
            EXPECT_EQ(sub.stShared.nHandle, models[0]);
            EXPECT_EQ(sub.stShared.nAttr, 0u);
        } else {
            EXPECT_EQ(sub.nSharedCount, 0u);
        }
    }
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);

    // With preallocated weights the sub-models still share the root's.
    uint64_t phy = 0;
    void *vir = nullptr;
    ASSERT_EQ(KZ_SYS_MemAlloc(&phy, &vir, 64, 0, "weights"), 0);
    log->clear();
    ASSERT_EQ(KZ_NPU_SDK_EX_Create_handle_prealloc_wbt(&h, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                       phy, vir, 64),
              0);
    EXPECT_TRUE(log->contains("sub dot-neu(batchsize 2) using parent WBT num 1"));
    models = loadedModels();
    // Index 1 is the weightless sub-model of batch 2, index 3 the one with its own weights, so
    // preallocation at the root leaves the sharing rule as it was.
    EXPECT_EQ(hostModel(models[1]).nSharedCount, 1u);
    EXPECT_EQ(hostModel(models[3]).nSharedCount, 0u);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
    EXPECT_EQ(KZ_SYS_MemFree(phy, vir), 0);
}

using Layers = std::vector<std::unique_ptr<iom::KZ590ALayerMetaT>>;

// Filled with push_back because a braced list can only copy its elements, and unique_ptr cannot be
// copied.
Layers pair(std::unique_ptr<iom::KZ590ALayerMetaT> in, std::unique_ptr<iom::KZ590ALayerMetaT> out) {
    Layers l;
    l.push_back(std::move(in));
    l.push_back(std::move(out));
    return l;
}

Bytes simple(std::unique_ptr<iom::KZ590ALayerMetaT> in, std::unique_ptr<iom::KZ590ALayerMetaT> out) {
    return packModel(*modelOf(pair(std::move(in), std::move(out))));
}

// A warp model whose warp layer is changed by `edit`.
Bytes warpModel(const std::function<void(iom::KZ590ALayerMetaT *)> &edit) {
    // The layer is valid as built here, so a refusal can only come from what the edit changes.
    auto out = layer("dst", 2, {1, 64, 64, 1}, 8);
    auto tile = std::make_unique<iom::WarpTileT>();
    tile->name = "t0";
    tile->box = {0, 0, 8, 8};
    out->warp_tiles.push_back(std::move(tile));
    // The edit has to run before the layer is moved into the model, after which out is empty.
    edit(out.get());
    auto model = modelOf(pair(layer("src", 1, {1, 64, 64, 1}, 8), std::move(out)));
    // The warp patch makes "mat" a runtime variable of the model, which goes with the warp layer's
    // tile.
    model->patch_table = std::make_unique<dn::ModelPatchTableT>();
    model->patch_table->warp_patches.push_back(std::make_unique<dn::RuntimePatchInfoListT>());
    model->patch_table->warp_patches.back()->name = "mat";
    return packModel(*model);
}

Bytes withLayers(Layers l) { return packModel(*modelOf(std::move(l))); }

// The model with its aux words moved to a place the verifier accepts (the
// vector's length is aligned) but whose 64-bit words lie off an 8-byte
// boundary.
Bytes misalignedAuxWords(const Bytes &model) {
    std::unique_ptr<dn::DotNeuT> m = unpackModel(model);
    // Gives the table a real words vector first, so that it has an offset field that can be
    // redirected.
    m->aux_table = std::make_unique<dn::AuxTableT>();
    m->aux_table->words = {1, 2};
    Bytes b = packModel(*m);
    const auto *aux = reinterpret_cast<const flatbuffers::Table *>(dn::GetDotNeu(b.data())->aux_table());
    // Kept as a position in the buffer and not as a pointer, because the resizes below may move
    // the bytes.
    const size_t field = aux->GetAddressOf(dn::AuxTable::VT_WORDS) - b.data();
    // Rounds the size up to a multiple of 8, for example 61 to 64, so the new vector's place
    // relative to an 8-byte boundary is known.
    b.resize((b.size() + 7) / 8 * 8, 0);
    const size_t at = b.size();
    // A FlatBuffers offset counts from the field that holds it, hence the distance from the field
    // to the new vector.
    const uint32_t len = 2, off = uint32_t(at - field);
    const uint64_t words[2] = {1, 2};
    // The length takes 4 bytes at a multiple of 8, so the two 64-bit words start 4 bytes off an
    // 8-byte boundary.
    b.resize(at + 4 + sizeof words);
    memcpy(&b[at], &len, 4);
    memcpy(&b[at + 4], words, sizeof words);
    // Redirecting the field is the last step; the old vector stays in the buffer without a
    // reference to it.
    memcpy(&b[field], &off, 4);
    flatbuffers::Verifier v(b.data(), b.size());
    EXPECT_TRUE(dn::VerifyDotNeuBuffer(v)) << "the verifier alone lets it through";
    return b;
}

// The bytes are a good model and merely lie at a bad address, so creation has to succeed, unlike
// for a model whose inner words are misaligned.
TEST_F(HandleTest, ModelAtAnUnalignedAddressIsReadFromACopy) {
    Bytes plain = fixtureModel("plain");
    // The 64-bit elements give an 8-byte aligned start, and adding 4 makes it misaligned for sure.
    // The 2 extra words leave room for that shift: 100 bytes get 14 words, 112 bytes, of which 104
    // are used.
    std::vector<uint64_t> store(plain.size() / 8 + 2);
    uint8_t *odd = reinterpret_cast<uint8_t *>(store.data()) + 4;
    memcpy(odd, plain.data(), plain.size());
    KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
    ASSERT_EQ(KZ_NPU_SDK_EX_Create_handle(&h, odd, static_cast<uint32_t>(plain.size())), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_io_info(h)->nInputSize, 1u);
    KZ_NPU_SDK_EX_Destroy_handle(h);
}

// Each row must return its code, log its message, leave the output handle alone and leave no
// driver model loaded. The size rows go just over the limits: 65536 * 65536 * 2 bytes is 2^33,
// more than 32 bits can hold, and three factors of 0x7FFFFFFF overflow even 64 bits.
TEST_F(HandleTest, MalformedModelsAreRefusedWithTheirMessage) {
    const uint32_t invalid = KZ_NPU_SDK_EX_ERR_INVALID_ARG;
    Bytes plain = fixtureModel("plain");
    Bytes batch = fixtureModel("batch");
    // Valid partners for the tensor under test, so that it alone can cause the refusal.
    auto in = [] { return layer("img", 1, {1, 4}, 8); };
    auto out = [] { return layer("out", 2, {1, 4}, 8); };
    struct Case {
        const char *what;
        std::function<Bytes()> model;
        // Arms a fault in the simulated NPU library for rows whose model is good. The number after
        // the operation says how many calls pass first: 2 lets the root and the sub-model of batch
        // 2 load and fails the one of batch 4.
        std::function<void()> script;
        uint32_t rc;
        // Searched for as plain text, and the number base differs between messages: 0x99 appears
        // as 99 in hexadecimal, while the sub-model's 0x4321 appears as decimal 17185.
        const char *message;
    } cases[] = {
        {"garbage", [] { return Bytes(64, 0xFF); }, nullptr, invalid, "can not parse dot-neu, data error!"},
        {"truncated", [&] { return Bytes(plain.begin(), plain.begin() + plain.size() / 2); }, nullptr,
         invalid, "can not parse dot-neu, data error!"},
        {"three bytes", [] { return Bytes{4, 0, 0}; }, nullptr, invalid, "can not parse dot-neu, data error!"},
        {"root offset beyond the end", [] { return Bytes{0xF0, 0, 0, 0, 0, 0, 0, 0}; }, nullptr, invalid,
         "can not parse dot-neu, data error!"},
        {"garbage IO meta",
         [] {
             // The outer model is well formed and carries bytes in model_extra that do not parse,
             // so the check of this inner data has to refuse it.
             dn::DotNeuT m;
             m.model_extra = {12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4};
             return packModel(m);
         },
         nullptr, invalid, "can not parse dot-neu, data error!"},
        {"no IO meta", [] { return packModel(dn::DotNeuT{}); }, nullptr, invalid, "invalid handle or extra_root"},
        {"64-bit words off their alignment", [&] { return misalignedAuxWords(plain); }, nullptr, invalid,
         "can not parse dot-neu, data error!"},
        {"no output",
         [&] {
             Layers l;
             l.push_back(in());
             return withLayers(std::move(l));
         },
         nullptr, invalid, "model has 1 inputs and 0 outputs"},
        {"unnamed tensor", [&] { return simple(layer("", 1, {1, 4}, 8), out()); }, nullptr, invalid,
         "tensor without a name"},
        {"negative dimension", [&] { return simple(layer("img", 1, {1, -2, 4}, 8), out()); }, nullptr,
         invalid, "invalid dimension -2 in tensor img"},
        {"bytes beyond 32 bits", [&] { return simple(layer("img", 1, {1, 65536, 65536, 2}, 8), out()); },
         nullptr, invalid, "size of tensor img exceeds 32 bits"},
        {"elements beyond 64 bits",
         [&] { return simple(layer("img", 1, {1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, 8), out()); },
         nullptr, invalid, "size of tensor img exceeds 32 bits"},
        {"raw bytes beyond 32 bits",
         [&] { return simple(layer("img", 1, {1, 65536, 65536, 1}, 16, 1), out()); }, nullptr,
         invalid, "size of tensor img exceeds 32 bits"},
        {"raw of three dimensions", [&] { return simple(layer("img", 1, {1, 8, 8}, 12, 1), out()); },
         nullptr, invalid, "does not fit format 1"},
        {"raw of 9 bits", [&] { return simple(layer("img", 1, {1, 8, 8, 1}, 9, 2), out()); }, nullptr,
         invalid, "unsupport 9bit bayer data"},
        {"three channels of one", [&] { return simple(layer("img", 1, {1, 8, 8, 1}, 8, 5), out()); },
         nullptr, invalid, "does not fit format 5"},
        {"planar of 16 bits", [&] { return simple(layer("img", 1, {1, 8, 8, 1}, 16, 6), out()); },
         nullptr, invalid, "does not fit format 6"},
        {"format 9", [&] { return simple(layer("img", 1, {1, 8}, 8, 9), out()); }, nullptr, invalid,
         "unknown format 9"},
        {"4-bit output", [&] { return simple(in(), layer("out", 2, {1, 4}, 4)); }, nullptr, invalid,
         "unsupport output bit 4"},
        {"7-bit input", [&] { return simple(layer("img", 1, {1, 4}, 7), out()); }, nullptr, invalid,
         "unsupport input bit 7"},
        {"empty batch index", [&] { return simple(layer("img_batch", 1, {1, 4}, 8), out()); }, nullptr,
         invalid, "no batch idx in tensor name"},
        {"unequal batches", [&] { return simple(layer("img", 1, {4, 8}, 8), layer("out", 2, {2, 8}, 8)); },
         nullptr, invalid, "input batch size(4) is not same as outpu batch size(2)!"},
        {"uneven batch groups",
         [&] {
             // Tensor a has two batch items and sets the expected number; tensor b brings one.
             Layers l;
             l.push_back(layer("a_batch0", 1, {1, 4}, 8));
             l.push_back(layer("a_batch1", 1, {1, 4}, 8));
             l.push_back(layer("b_batch0", 1, {1, 4}, 8));
             l.push_back(out());
             return withLayers(std::move(l));
         },
         nullptr, invalid, "tensor b has 1 batch items, 2 expected"},
        {"mixed batch dimensions",
         [&] {
             // Both belong to the group img, but their first dimensions are 1 and 2, and the items
             // of a group have to agree there.
             Layers l;
             l.push_back(layer("img_batch0", 1, {1, 4}, 8));
             l.push_back(layer("img_batch1", 1, {2, 4}, 8));
             l.push_back(out());
             return withLayers(std::move(l));
         },
         nullptr, invalid, "tensor img_batch1 does not share the batch dimension of img_batch0"},
        {"warp layer of 0 bits", [] { return warpModel([](iom::KZ590ALayerMetaT *l) { l->bit = 0; }); },
         nullptr, invalid, "warp layer dst has 0 bits per element, 1 to 128 needed"},
        {"warp layer of 200 bits",
         [] { return warpModel([](iom::KZ590ALayerMetaT *l) { l->bit = 200; }); }, nullptr, invalid,
         "warp layer dst has 200 bits per element"},
        {"warp tile of three numbers",
         [] { return warpModel([](iom::KZ590ALayerMetaT *l) { l->warp_tiles[0]->box = {1, 2, 3}; }); },
         nullptr, invalid, "warp tile 0 of layer dst has 3 box numbers, 4 needed"},
        {"warp layer of two dimensions",
         [] { return warpModel([](iom::KZ590ALayerMetaT *l) { l->shape = {1, 64}; }); }, nullptr, invalid,
         "warp layer dst needs a shape of at least 3 entries"},
        {"warp layer one wide",
         [] { return warpModel([](iom::KZ590ALayerMetaT *l) { l->shape = {1, 64, 1, 1}; }); }, nullptr,
         invalid, "warp layer dst needs a shape of at least 3 entries"},
        {"driver handle refused", [&] { return plain; },
         [] { KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CREATE_HANDLE, 0, 0x1234); }, 0x1234,
         "KZ_NPU_Create_handle_v3 for root dot-neu failed, error code 0x1234"},
        {"runtime-variable report fails", [&] { return plain; },
         [] { KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_HAS_DYNAMIC_PARAMS, 0, 0x99); }, 0x99,
         "KZ_NPU_Model_has_dynamic_params failed, error code 99"},
        {"runtime variables disagree", [&] { return plain; },
         [] { KZ_NPU_HOST_OverrideValue(KZ_NPU_HOST_OP_HAS_DYNAMIC_PARAMS, 1); }, invalid,
         "RuntimeVar existence conflicted: interpreter 1, external 0"},
        {"weight report fails", [&] { return plain; },
         [] { KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_WBT_PARAMS_LIST, 0, 0x77); }, 0x77,
         "KZ_NPU_Model_wbt_params_list failed, error code 77"},
        {"weights disagree", [&] { return plain; },
         [] { KZ_NPU_HOST_OverrideValue(KZ_NPU_HOST_OP_WBT_PARAMS_LIST, 5); }, invalid,
         "WBT num conflicted: interpreter 5, external 1"},
        {"sub-model refused", [&] { return batch; },
         [] { KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CREATE_HANDLE, 2, 0x4321); }, 0x4321,
         "KZ_NPU_Create_handle_v3 for sub dot-neu(batchsize 4) failed, error code 17185"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.model();
        // Armed right before creation, so the call that fails belongs to the handle under test.
        if (c.script)
            c.script();
        log->clear();
        // A marker that is neither null nor a real handle: it shows that a failure writes nothing
        // at all, not even null.
        KZ_NPU_SDK_EX_HANDLE_T h = reinterpret_cast<KZ_NPU_SDK_EX_HANDLE_T>(0x1);
        int32_t rc = KZ_NPU_SDK_EX_Create_handle(&h, bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(static_cast<uint32_t>(rc), c.rc);
        EXPECT_EQ(h, reinterpret_cast<KZ_NPU_SDK_EX_HANDLE_T>(0x1)) << "the handle was written";
        EXPECT_TRUE(log->contains(c.message)) << "missing \"" << c.message << "\" in\n"
                                              << ::testing::PrintToString(log->lines());
        // Matters most for the refused sub-model, where the root and one sub-model were already
        // loaded and have to be unloaded again.
        EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u) << "a driver handle was left behind";
        // Only reached with a real handle when a row is wrongly accepted; destroying it keeps the
        // model count right for the rows after it.
        if (rc == 0 && h)
            KZ_NPU_SDK_EX_Destroy_handle(h);
    }
    KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Create_handle(nullptr, plain.data(), 8)), invalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Create_handle(&h, nullptr, 8)), invalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Create_handle(&h, plain.data(), 0)), invalid);
    EXPECT_EQ(h, nullptr);
}

// Compares the two descriptions of a tensor: the plain one keeps the declared shape and bit width,
// the advanced one shows the layout the NPU reads. The byte size has to be the same in both.
TEST_F(HandleTest, TensorLayoutsSizesAndDataTypes) {
    struct Case {
        const char *what;
        int io;
        int format;
        std::vector<int32_t> shape;
        uint8_t bit;
        // Raw lines of 8 to 14 bits are packed in 16-byte words that hold whole pixels: 12 bits
        // gives 10 per word, so 1920 pixels take 192 words, and 10 bits gives 12, so 100 pixels
        // take 9. At 16 bits there is no padding: 100 pixels take 200 bytes. Sizes in bits are
        // turned into bytes, so six 4-bit elements are 3 bytes.
        uint32_t innerSize;
        // Packed lines above 8 bits are shown as 16-bit elements: 192 * 16 / 2 gives a width of
        // 1536. Formats 7 and 8 add the chroma lines to the height, 720 * 3 / 2 = 1080; a height
        // of 3 gives 4, rounded down, while the size stays at the full 18 bytes. Format 6 stacks
        // three planes, 10 * 3 = 30.
        std::vector<int32_t> npuShape;
        uint32_t npuBit;
        // Depends on the direction as well as the width: 16 bits is 2 for an input and 3 for an
        // output.
        uint32_t dataType;
    } cases[] = {
        {"12-bit raw", 1, 1, {1, 1080, 1920, 1}, 12, 1080 * 192 * 16, {1, 1080, 1536, 1}, 16, 2},
        {"8-bit raw of width 1920", 1, 3, {1, 8, 1920, 1}, 8, 8 * 1920, {1, 8, 1920, 1}, 8, 1},
        {"8-bit raw of width 1000", 1, 4, {1, 8, 1000, 1}, 8, 8 * 63 * 16, {1, 8, 1008, 1}, 8, 1},
        {"10-bit raw", 1, 2, {1, 4, 100, 1}, 10, 4 * 9 * 16, {1, 4, 72, 1}, 16, 2},
        {"14-bit raw", 1, 1, {1, 4, 100, 1}, 14, 4 * 12 * 16, {1, 4, 96, 1}, 16, 2},
        {"16-bit raw", 1, 1, {1, 4, 100, 1}, 16, 4 * 100 * 2, {1, 4, 100, 1}, 16, 2},
        {"semi-planar 4:2:0", 1, 7, {1, 720, 1280, 1}, 8, 1382400, {1, 1080, 1280, 1}, 8, 1},
        {"semi-planar 4:2:0 (b)", 1, 8, {1, 3, 4, 1}, 8, 18, {1, 4, 4, 1}, 8, 1},
        {"three planes", 1, 6, {1, 10, 10, 1}, 8, 300, {1, 30, 10, 1}, 8, 1},
        {"three channels", 1, 5, {1, 2, 2, 3}, 8, 12, {1, 2, 2, 3}, 8, 1},
        {"4-bit input", 1, 0, {2, 3}, 4, 3, {2, 3}, 4, 1},
        {"16-bit input", 1, 0, {1, 3}, 16, 6, {1, 3}, 16, 2},
        {"16-bit output", 2, 0, {1, 3}, 16, 6, {1, 3}, 16, 3},
        {"32-bit output", 2, 0, {1, 3}, 32, 12, {1, 3}, 32, 6},
        {"zero dimension", 1, 0, {1, 0, 3}, 8, 0, {1, 0, 3}, 8, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto t = layer("t", c.io, c.shape, c.bit, c.format);
        int32_t batch = c.shape[0];
        // The partner takes the opposite direction and the same first dimension, because a model
        // with unequal input and output batches is refused.
        auto other = layer("o", c.io == 1 ? 2 : 1, {batch, 1}, 8);
        // The input layer goes first either way, whichever of the two is under test.
        Bytes bytes = c.io == 1 ? simple(std::move(t), std::move(other)) : simple(std::move(other), std::move(t));
        KZ_NPU_SDK_EX_HANDLE_T h = create(bytes);
        ASSERT_NE(h, nullptr);
        const KZ_NPU_SDK_EX_IO_INFO_T *io = KZ_NPU_SDK_EX_Get_io_info(h);
        const KZ_NPU_SDK_EX_ADV_IO_INFO_T *adv = KZ_NPU_SDK_EX_ADV_Get_io_info(h);
        const KZ_NPU_SDK_EX_TENSOR_META_T &m = c.io == 1 ? io->pInputs[0] : io->pOutputs[0];
        const KZ_NPU_SDK_EX_ADV_TENSOR_INFO_T &a = c.io == 1 ? adv->pInputs[0] : adv->pOutputs[0];
        EXPECT_EQ(shapeOf(m), c.shape) << "the plain meta keeps the declared shape";
        EXPECT_EQ(m.nBit, c.bit);
        EXPECT_EQ(m.nSize, c.innerSize);
        EXPECT_EQ(m.nInnerSize, c.innerSize);
        EXPECT_EQ(shapeOf(*a.pTensorMeta), c.npuShape);
        EXPECT_EQ(a.pTensorMeta->nBit, c.npuBit);
        EXPECT_EQ(a.pTensorMeta->nInnerBit, c.npuBit);
        EXPECT_EQ(a.pTensorMeta->nInnerSize, c.innerSize);
        EXPECT_EQ(a.eDataType, c.dataType);
        EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
    }

    // A layer of neither direction is left out with a warning per IO info.
    Layers l = pair(layer("img", 1, {1, 4}, 8), layer("out", 2, {1, 4}, 8));
    l.insert(l.begin() + 1, layer("side", 3, {1, 4}, 8));
    log->clear();
    KZ_NPU_SDK_EX_HANDLE_T h = create(withLayers(std::move(l)));
    ASSERT_NE(h, nullptr);
    // Counts all warnings and the next line those with this text, so equal numbers mean that
    // nothing else was warned about.
    EXPECT_EQ(log->count("[NPU SDK][WRN]["), 2);
    EXPECT_EQ(log->count("unknown io type 3, ignore"), 2);
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_io_info(h)->nInputSize, 1u);
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_io_info(h)->nOutputSize, 1u);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

// Covers both memory types, the reset on release, the refusals, and a buffer record made from
// given addresses.
TEST_F(HandleTest, IoBuffersInContiguousMemory) {
    int32_t shape[2] = {1, 100};
    KZ_NPU_SDK_EX_TENSOR_META_T meta{};
    meta.pName = const_cast<char *>("t");
    meta.pShape = shape;
    meta.nShapeNDim = 2;
    // Differs from nInnerSize on purpose, so that the results show which of the two sizes was
    // used.
    meta.nSize = 100;
    meta.nInnerSize = 128;
    meta.eMemoryType = KZ_NPU_MT_PHYSICAL;

    KZ_NPU_SDK_EX_BUF_T b{};
    ASSERT_EQ(KZ_NPU_SDK_EX_Alloc_buffer(&meta, &b, KZ_NPU_AB_STRATEGY_DEFAULT), 0);
    EXPECT_NE(b.innerPhyAddr, 0u);
    EXPECT_NE(static_cast<uintptr_t>(b.innerPhyAddr), reinterpret_cast<uintptr_t>(b.pInnerVirAddr));
    EXPECT_EQ(b.phyAddr, b.innerPhyAddr);
    EXPECT_EQ(b.pVirAddr, b.pInnerVirAddr);
    // With physical memory the outer and inner halves name one block, and the outer size becomes
    // the inner 128 instead of the 100 of the tensor.
    EXPECT_EQ(b.nSize, 128u);
    EXPECT_EQ(b.nInnerSize, 128u);
    EXPECT_EQ(b.innerPhyAddr % 128, 0u);
    // A second mapping made from the physical address shows that it belongs to the same memory as
    // the virtual one: a write through one is read through the other.
    uint8_t *mapped = static_cast<uint8_t *>(KZ_SYS_Mmap(b.innerPhyAddr, 128));
    ASSERT_NE(mapped, nullptr);
    static_cast<uint8_t *>(b.pInnerVirAddr)[5] = 0x5A;
    EXPECT_EQ(mapped[5], 0x5A) << "both addresses reach the same block";
    KZ_SYS_Munmap(mapped, 128);
    EXPECT_EQ(KZ_NPU_SDK_EX_Free_buffer(&b), 0);
    // Freeing also clears the record, so the same b can be used for the next allocation.
    EXPECT_EQ(b.innerPhyAddr, 0u);
    EXPECT_EQ(b.pVirAddr, nullptr);
    EXPECT_EQ(b.nInnerSize, 0u);

    // In virtual mode the caller gets a separate plain buffer of 100 bytes without a physical
    // address, next to the inner block of 128.
    meta.eMemoryType = KZ_NPU_MT_VIRTUAL;
    ASSERT_EQ(KZ_NPU_SDK_EX_Alloc_buffer(&meta, &b, KZ_NPU_AB_STRATEGY_CACHED), 0);
    EXPECT_EQ(b.phyAddr, 0u);
    EXPECT_EQ(b.nSize, 100u);
    EXPECT_NE(b.pVirAddr, nullptr);
    EXPECT_NE(b.pVirAddr, b.pInnerVirAddr);
    EXPECT_EQ(b.nInnerSize, 128u);
    memset(b.pVirAddr, 1, 100);
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    // One block in use means that the inner buffer alone came from the system's contiguous memory.
    EXPECT_EQ(u.u32MemBlocks, 1u);
    EXPECT_EQ(KZ_NPU_SDK_EX_Free_buffer(&b), 0);

    const uint32_t invalid = KZ_NPU_SDK_EX_ERR_INVALID_ARG;
    log->clear();
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Alloc_buffer(&meta, &b, static_cast<KZ_NPU_SDK_EX_ALLOC_BUFFER_STRATEGY_T>(2))),
              invalid);
    EXPECT_TRUE(log->contains("strategy 2 not supported"));
    setWord(&meta.eMemoryType, 7);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Alloc_buffer(&meta, &b, KZ_NPU_AB_STRATEGY_DEFAULT)), invalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Alloc_buffer(nullptr, &b, KZ_NPU_AB_STRATEGY_DEFAULT)), invalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Alloc_buffer(&meta, nullptr, KZ_NPU_AB_STRATEGY_DEFAULT)), invalid);
    // The memory type has to be valid again, or the bad type from above would be refused and the
    // zero size would not be tested.
    meta.eMemoryType = KZ_NPU_MT_PHYSICAL;
    meta.nInnerSize = 0;
    // Checks for any failure, since no particular code is expected for an empty buffer.
    EXPECT_NE(KZ_NPU_SDK_EX_Alloc_buffer(&meta, &b, KZ_NPU_AB_STRATEGY_DEFAULT), 0);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Free_buffer(nullptr)), invalid);

    int word = 0;
    // The arguments are stored as they come, with nothing allocated or checked. The addresses are
    // made up, so this record is not passed to Free_buffer.
    EXPECT_EQ(KZ_NPU_SDK_EX_ADV_Make_io_buffer(1, &word, 2, 3, &shape, 4, &b), 0);
    EXPECT_EQ(b.phyAddr, 1u);
    EXPECT_EQ(b.pVirAddr, &word);
    EXPECT_EQ(b.nSize, 2u);
    EXPECT_EQ(b.innerPhyAddr, 3u);
    EXPECT_EQ(b.pInnerVirAddr, static_cast<void *>(&shape));
    EXPECT_EQ(b.nInnerSize, 4u);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_ADV_Make_io_buffer(1, &word, 2, 3, &shape, 4, nullptr)), invalid);
}

} // namespace
} // namespace npu_test
