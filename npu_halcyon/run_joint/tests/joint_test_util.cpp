/*
 * Builds small model packages for the joint runtime tests, manages their I/O buffers and computes
 * the bytes expected back. Layer descriptions become FlatBuffers models, text topology becomes
 * protobuf, and both are packed into one archive that the fixture turns into a handle. A test then
 * allocates buffers from the handle's I/O info, fills them and passes a view of them to a run. The
 * fixture brackets each test with host resets and checks that nothing is left allocated.
 */
#include "joint_test_util.h"

#include <cstring>

#include "dot_neu_generated.h"
#include "io_meta_generated.h"
#include "kz_test.h"
#include "kz_test_validators.h"

namespace jt {

namespace dn = tarnwick::dot_neu;
namespace iom = vortex_iometa;

// Serializes twice: the layer metadata becomes a finished FlatBuffer of its own, whose bytes are
// then stored in the outer model's model_extra field.
Bytes neu(const ModelDesc &desc) {
    iom::KZ590ATensorMetaT meta;
    for (const Layer &l : desc.layers) {
        auto m = std::make_unique<iom::KZ590ALayerMetaT>();
        m->name = l.name;
        m->io_type = l.input ? iom::KZ590ALayerType_INPUT : iom::KZ590ALayerType_OUTPUT;
        m->data_format = static_cast<iom::KZ590ALayerDataFormat>(l.dataFormat);
        m->shape = l.shape;
        m->bit = l.bit;
        // Only layers with a tile box get a tile entry, named after the layer: "img" gives
        // "img_tile".
        if (!l.warpTile.empty()) {
            auto t = std::make_unique<iom::WarpTileT>();
            t->name = l.name + "_tile";
            t->box = l.warpTile;
            m->warp_tiles.push_back(std::move(t));
        }
        meta.layer_metas.push_back(std::move(m));
    }
    flatbuffers::FlatBufferBuilder mb;
    mb.Finish(iom::KZ590ATensorMeta::Pack(mb, &meta));
    dn::DotNeuT model;
    model.model_extra.assign(mb.GetBufferPointer(), mb.GetBufferPointer() + mb.GetSize());
    model.npu_codes = std::make_unique<dn::NpuCodesT>();
    model.npu_codes->code0 = desc.type;
    for (size_t i = 0; i < desc.weights.size(); ++i) {
        auto p = std::make_unique<dn::ModelParamT>();
        p->wbt = desc.weights[i];
        p->name = "w" + std::to_string(i);
        model.model_params.push_back(std::move(p));
    }
    // Without rtv the patch table stays null and is absent from the serialized model.
    if (desc.rtv) {
        model.patch_table = std::make_unique<dn::ModelPatchTableT>();
        auto p = std::make_unique<dn::RuntimePatchInfoListT>();
        p->name = "a";
        model.patch_table->affine_patches.push_back(std::move(p));
    }
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(dn::DotNeu::Pack(fbb, &model));
    // The builder owns its memory, so the bytes are copied out before it goes out of scope.
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

Bytes topo(const std::string &text) {
    return kztest::protocEncode(std::string(KZ_SOURCE_DIR) + "/npu_halcyon/run_joint/topo/model_topo.proto",
                                "joint.ModelGraph", text);
}

// The encoded topology goes in first as "topo.bin", followed by the entries in the caller's order.
Bytes package(const std::string &topoText, const std::vector<jfix::Entry> &entries) {
    std::vector<jfix::Entry> all{jfix::Entry{"topo.bin", topo(topoText)}};
    all.insert(all.end(), entries.begin(), entries.end());
    return jfix::package(all);
}

// Each byte is 17 * (j + 1) + wbt plus one byte from each input, modulo 256. With j = 0, wbt = 2
// and a single input byte 5, the result is 24. Shorter inputs repeat from their start; an input
// must not be empty when size is nonzero, because its size is the divisor.
Bytes npuOutput(uint32_t j, uint32_t wbt, const std::vector<Bytes> &inputs, uint32_t size) {
    Bytes e(size);
    for (uint32_t k = 0; k < size; ++k) {
        uint32_t v = 17u * (j + 1) + wbt;
        for (const Bytes &in : inputs)
            v += in[k % in.size()];
        e[k] = static_cast<uint8_t>(v);
    }
    return e;
}

// Bytes step by 7 and wrap at 256: seed 1 gives 1, 8, 15.
Bytes pattern(uint32_t size, uint32_t seed) {
    Bytes b(size);
    for (uint32_t k = 0; k < size; ++k)
        b[k] = static_cast<uint8_t>(seed + 7 * k);
    return b;
}

// A failed allocation is recorded without stopping the constructor, so the remaining buffers are
// still attempted.
Buffers::Buffers(const KZ_JOINT_IO_INFO_T *info, KZ_JOINT_ALLOC_BUFFER_STRATEGY_T s) {
    inputs.resize(info->nInputSize);
    outputs.resize(info->nOutputSize);
    for (uint32_t i = 0; i < info->nInputSize; ++i)
        EXPECT_EQ(KZ_JOINT_AllocBuffer(&info->pInputs[i], &inputs[i], s), 0);
    for (uint32_t i = 0; i < info->nOutputSize; ++i)
        EXPECT_EQ(KZ_JOINT_AllocBuffer(&info->pOutputs[i], &outputs[i], s), 0);
}

Buffers::~Buffers() {
    for (auto &b : inputs)
        KZ_JOINT_FreeBuffer(&b);
    for (auto &b : outputs)
        KZ_JOINT_FreeBuffer(&b);
}

// Input i starts at seed + 3 * i, so neighbouring inputs differ. Outputs are preset to 0xEE, which
// makes bytes a run left unwritten stand out.
void Buffers::fill(uint32_t seed) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        Bytes p = pattern(inputs[i].nSize, seed + 3 * static_cast<uint32_t>(i));
        std::memcpy(inputs[i].pVirAddr, p.data(), p.size());
    }
    for (auto &o : outputs)
        std::memset(o.pVirAddr, 0xEE, o.nSize);
}

Bytes Buffers::in(size_t i) const {
    const uint8_t *p = static_cast<const uint8_t *>(inputs[i].pVirAddr);
    return Bytes(p, p + inputs[i].nSize);
}

Bytes Buffers::out(size_t i) const {
    const uint8_t *p = static_cast<const uint8_t *>(outputs[i].pVirAddr);
    return Bytes(p, p + outputs[i].nSize);
}

// The result borrows the vectors' storage: it is valid only while this object lives and its
// vectors are not resized. Zeroing first leaves no unset field.
KZ_JOINT_IO_T Buffers::io(uint32_t batch) {
    KZ_JOINT_IO_T io;
    std::memset(&io, 0, sizeof io);
    io.pInputs = inputs.data();
    io.nInputSize = static_cast<KZ_U32>(inputs.size());
    io.pOutputs = outputs.data();
    io.nOutputSize = static_cast<KZ_U32>(outputs.size());
    io.nBatchSize = batch;
    return io;
}

// Joins dimensions with "x": {1, 8} gives "1x8", and no dimensions give an empty string.
std::string shapeOf(const KZ_JOINT_IOMETA_T &m) {
    std::string s;
    for (unsigned i = 0; i < m.nShapeSize; ++i)
        s += (i ? "x" : "") + std::to_string(m.pShape[i]);
    return s;
}

// GoogleTest parameter names allow only alphanumerics and underscores. "a.neu" becomes "a_neu";
// names differing only in punctuation can collide.
std::string caseName(const std::string &name) {
    std::string n = name;
    // The cast matters because isalnum is undefined for negative char values.
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

// Two models in a chain: "mid" of a feeds "x" of b. The original input name "in" deliberately
// differs from the tensor name "img".
const char *const kChainTopo = R"(
model_infos { model_type: NEU name: "a" inputs: "img" outputs: "mid" post_process: NONE }
model_infos { model_type: NEU name: "b" inputs: "x" outputs: "out" post_process: NONE }
model_edges { from { model: "a" tensor: "mid" } to { model: "b" tensor: "x" } }
inputs { model: "a" tensor: "img" }
outputs { model: "b" tensor: "out" }
original_input_names: "in"
original_output_names: "out"
)";

// Layer names must match the tensors in kChainTopo, and "mid" and "x" share the shape {1, 8}
// because the edge joins them.
std::vector<jfix::Entry> chainEntries() {
    Bytes a = neu({{{"img", true, {1, 8}}, {"mid", false, {1, 8}}}});
    Bytes b = neu({{{"x", true, {1, 8}}, {"out", false, {1, 4}}}});
    return {{"a.neu", a}, {"b.neu", b}};
}

void JointTest::SetUp() {
    KZ_NPU_HOST_Reset();
    ASSERT_EQ(KZ_SYS_Init(), 0);
    KZ_SYS_HOST_ResetControls();
    ASSERT_EQ(KZ_NPU_SDK_EX_Init(), 0);
}

// Pending tasks must drain before the counts are read, and usage is read before the system is shut
// down. Teardown then reverses the order of SetUp.
void JointTest::TearDown() {
    EXPECT_TRUE(kztest::waitUntil([] { return KZ_NPU_HOST_PendingTasks() == 0; }, 60000));
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u) << "a model handle was not destroyed";
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32MemBlocks, 0u);
    EXPECT_EQ(u.u32Mappings, 0u);
    KZ_NPU_SDK_EX_Deinit();
    KZ_SYS_HOST_ResetControls();
    EXPECT_EQ(KZ_SYS_Deinit(), 0);
    KZ_NPU_HOST_Reset();
}

KZ_JOINT_HANDLE JointTest::create(const Bytes &pkg, const KZ_JOINT_HANDLE_CONFIG_T *cfg) {
    KZ_JOINT_HANDLE h = nullptr;
    std::string err = stderrOf([&] {
        EXPECT_EQ(KZ_JOINT_CreateHandleV2(&h, pkg.data(), static_cast<KZ_U32>(pkg.size()), cfg), 0);
    });
    EXPECT_NE(h, nullptr) << err;
    return h;
}

// The handle starts as a non-null dummy, so it is destroyed only when creation unexpectedly
// returns 0.
std::string JointTest::refuse(const Bytes &pkg, KZ_S32 code) {
    KZ_JOINT_HANDLE h = reinterpret_cast<KZ_JOINT_HANDLE>(0x1);
    KZ_S32 rc = 0;
    std::string err = stderrOf([&] { rc = KZ_JOINT_CreateHandle(&h, pkg.data(), static_cast<KZ_U32>(pkg.size())); });
    EXPECT_EQ(rc, code) << err;
    if (rc == 0)
        KZ_JOINT_DestroyHandle(h);
    return err;
}

} // namespace jt
