/*
 * Prepares models, buffers and checks for driver tests. Bytes come from JSON fixtures through
 * flatc or from object forms through the pack functions, and NpuTest::create turns them into an
 * SDK handle. IoBuffers then allocates memory from the IO info, fills the inputs and predicts the
 * outputs. NpuTest brackets each test, so handles and buffers must be released before TearDown
 * counts what is left.
 */
#include "npu_test_util.h"

#include <dirent.h>
#include <md5.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "kz_sys.h"
#include "kz_test_validators.h"
#include "kz_test.h"
#include "npu_sdk_testing.h"

namespace npu_test {

std::string dotNeuSchema() { return std::string(KZ_SOURCE_DIR) + "/npu_halcyon/npu_driver/vcs_model/dot_neu/dot_neu.fbs"; }
std::string rtvSchema() { return std::string(KZ_SOURCE_DIR) + "/npu_halcyon/schemas/runtime_var.fbs"; }
std::string fixturePath(const std::string &name) {
    return std::string(KZ_SOURCE_DIR) + "/npu_halcyon/npu_driver/interpreter_external/tests/fixtures/" + name;
}

Json readJson(const std::string &path) { return Json::parse(kztest::readFile(path)); }

Bytes fixtureModel(const std::string &name) {
    return flatcBinary(dotNeuSchema(), kztest::readFile(fixturePath(name + ".json")));
}

Bytes fixtureRtv(const std::string &name) {
    return flatcBinary(rtvSchema(), kztest::readFile(fixturePath(name + ".json")));
}

std::string md5(const void *data, size_t size) {
    char out[MD5_DIGEST_STRING_LENGTH];
    MD5Data(static_cast<const uint8_t *>(data), size, out);
    // The digest is a null-terminated string in a local array; returning it as std::string copies
    // it before the array goes.
    return out;
}

Bytes packModel(const dn::DotNeuT &model) {
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(dn::DotNeu::Pack(fbb, &model));
    // The builder owns its buffer and frees it on return, so the bytes are copied out.
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

Bytes packIoMeta(const iom::KZ590ATensorMetaT &meta) {
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(iom::KZ590ATensorMeta::Pack(fbb, &meta));
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

Bytes packRtv(const rtv::AllRunTimeVarT &vars) {
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(rtv::AllRunTimeVar::Pack(fbb, &vars));
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

std::unique_ptr<dn::DotNeuT> unpackModel(const Bytes &bytes) {
    // UnPack hands over a raw owning pointer, taken by the unique_ptr. GetDotNeu does not verify
    // the bytes, so they must already be a well-formed model.
    return std::unique_ptr<dn::DotNeuT>(dn::GetDotNeu(bytes.data())->UnPack());
}

std::unique_ptr<iom::KZ590ALayerMetaT> layer(const std::string &name, int io_type,
                                             std::vector<int32_t> shape, uint8_t bit, int format) {
    auto l = std::make_unique<iom::KZ590ALayerMetaT>();
    l->name = name;
    l->io_type = static_cast<iom::KZ590ALayerType>(io_type);
    l->data_format = static_cast<iom::KZ590ALayerDataFormat>(format);
    l->shape = std::move(shape);
    l->bit = bit;
    return l;
}

// The meta is stored as its own serialized buffer inside the model, so later changes to the struct
// need another call.
void setIoMeta(dn::DotNeuT *model, const iom::KZ590ATensorMetaT &meta) { model->model_extra = packIoMeta(meta); }

std::unique_ptr<dn::DotNeuT> modelOf(std::vector<std::unique_ptr<iom::KZ590ALayerMetaT>> layers) {
    iom::KZ590ATensorMetaT meta;
    meta.layer_metas = std::move(layers);
    auto m = std::make_unique<dn::DotNeuT>();
    setIoMeta(m.get(), meta);
    return m;
}

// ---- log capture ----

LogCapture::LogCapture() : kztest::LogCapture(false) { kz_npu_sdk_set_log_sink(&LogCapture::sink, this); }
// This body runs before the base destructor, so the sink is detached while the object that add()
// writes to still exists.
LogCapture::~LogCapture() { kz_npu_sdk_set_log_sink(nullptr, nullptr); }

void LogCapture::sink(const char *line, void *ctx) { static_cast<LogCapture *>(ctx)->add(line); }

// ---- IO buffers ----

IoBuffers::IoBuffers(const KZ_NPU_SDK_EX_IO_INFO_T *info) {
    // A null info skips both loops and leaves the object empty.
    for (uint32_t i = 0; info && i < info->nInputSize; ++i) {
        KZ_NPU_SDK_EX_BUF_T b{};
        EXPECT_EQ(KZ_NPU_SDK_EX_Alloc_buffer(&info->pInputs[i], &b, KZ_NPU_AB_STRATEGY_DEFAULT), 0);
        // The entry is added even if allocation failed, which keeps buffer indices equal to tensor
        // indices.
        inputs.push_back(b);
    }
    for (uint32_t i = 0; info && i < info->nOutputSize; ++i) {
        KZ_NPU_SDK_EX_BUF_T b{};
        EXPECT_EQ(KZ_NPU_SDK_EX_Alloc_buffer(&info->pOutputs[i], &b, KZ_NPU_AB_STRATEGY_CACHED), 0);
        outputs.push_back(b);
    }
}

IoBuffers::~IoBuffers() {
    for (auto &b : inputs)
        KZ_NPU_SDK_EX_Free_buffer(&b);
    for (auto &b : outputs)
        KZ_NPU_SDK_EX_Free_buffer(&b);
}

void IoBuffers::fillInputs(uint8_t seed) {
    // The cast keeps the low byte: seed 5, input 1, byte 40 gives 5 + 280 + 1 = 286, stored as 30.
    for (size_t i = 0; i < inputs.size(); ++i) {
        uint8_t *p = static_cast<uint8_t *>(inputs[i].pInnerVirAddr);
        for (uint32_t k = 0; k < inputs[i].nInnerSize; ++k)
            p[k] = static_cast<uint8_t>(seed + 7 * k + i);
    }
}

Bytes IoBuffers::expectedOutput(uint32_t j, uint32_t wbt) const {
    Bytes e(outputs[j].nInnerSize);
    for (uint32_t k = 0; k < e.size(); ++k) {
        uint32_t v = 17u * (j + 1) + wbt;
        // Shorter inputs repeat: with an 8-byte input, output byte 10 adds input byte 2. Every
        // input must therefore have a nonzero size. With j = 1 and wbt = 3 the sum starts from 37.
        for (const auto &in : inputs)
            v += static_cast<const uint8_t *>(in.pInnerVirAddr)[k % in.nInnerSize];
        e[k] = static_cast<uint8_t>(v);
    }
    return e;
}

Bytes IoBuffers::output(uint32_t j) const {
    const uint8_t *p = static_cast<const uint8_t *>(outputs[j].pInnerVirAddr);
    return Bytes(p, p + outputs[j].nInnerSize);
}

// The result borrows the vectors' storage, so it must not outlive this object.
KZ_NPU_SDK_EX_IO_T IoBuffers::io() {
    KZ_NPU_SDK_EX_IO_T io{};
    io.pInputs = inputs.data();
    io.nInputSize = static_cast<uint32_t>(inputs.size());
    io.pOutputs = outputs.data();
    io.nOutputSize = static_cast<uint32_t>(outputs.size());
    return io;
}

// ---- what the NPU library saw ----

std::vector<KZ_NPU_HOST_TASK_T> recordedTasks() {
    std::vector<KZ_NPU_HOST_TASK_T> v(KZ_NPU_HOST_TaskCount());
    for (uint32_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(KZ_NPU_HOST_GetTask(i, &v[i]), 0);
    return v;
}

KZ_NPU_HOST_MODEL_T hostModel(uint32_t handle) {
    KZ_NPU_HOST_MODEL_T m{};
    EXPECT_EQ(KZ_NPU_HOST_GetModel(handle, &m), 0);
    return m;
}

std::vector<uint32_t> loadedModels() {
    // The first call only asks for the count; the second fills a vector of that size, so the set
    // of models must not change in between.
    std::vector<uint32_t> v(KZ_NPU_HOST_ListModels(nullptr, 0));
    KZ_NPU_HOST_ListModels(v.data(), static_cast<uint32_t>(v.size()));
    return v;
}

uint32_t threadCount() {
    uint32_t n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return 0;
    // Procfs has one numeric entry per thread; the dot check drops "." and "..". A result of 0
    // means the directory could not be opened.
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// ---- fixture ----

void NpuTest::SetUp() {
    KZ_NPU_HOST_Reset();
    // A failed ASSERT leaves SetUp early; gtest then skips the test body but still runs TearDown.
    ASSERT_EQ(KZ_SYS_Init(), 0);
    // Installed before the SDK starts so that lines logged during its init are captured too.
    log_ = std::make_unique<LogCapture>();
    log = log_.get();
    ASSERT_EQ(KZ_NPU_SDK_EX_Init(), 0);
}

void NpuTest::TearDown() {
    // Tasks must drain first, or deinit and the counts below would race with work still running.
    EXPECT_TRUE(kztest::waitUntil([] { return KZ_NPU_HOST_PendingTasks() == 0; }, 60000));
    EXPECT_EQ(KZ_NPU_SDK_EX_Deinit(), 0);
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u) << "a model handle was not destroyed";
    KZ_SYS_USAGE_T u;
    // Usage is read after the SDK shuts down but before the system layer does, so what remains was
    // left behind by the test or the SDK.
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32MemBlocks, 0u);
    EXPECT_EQ(u.u64MemBytes, 0u);
    EXPECT_EQ(u.u32Mappings, 0u);
    EXPECT_EQ(KZ_SYS_Deinit(), 0);
    // Kept until here to capture shutdown lines; log is only an alias of log_, so it is cleared
    // with it.
    log_.reset();
    log = nullptr;
    KZ_NPU_HOST_Reset();
}

// The caller must destroy the handle, since nothing here records it for TearDown.
KZ_NPU_SDK_EX_HANDLE_T NpuTest::create(const Bytes &bytes) {
    KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
    EXPECT_EQ(KZ_NPU_SDK_EX_Create_handle(&h, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    return h;
}

} // namespace npu_test
