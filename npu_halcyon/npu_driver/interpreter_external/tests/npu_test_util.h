// Helpers of the NPU driver interface tests: fixture models turned into
// dot-neu bytes by flatc, buffers decoded by flatc, a log capture, IO
// buffers and the fixture that checks every resource came back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dot_neu_generated.h"
#include "io_meta_generated.h"
#include "kz_interpreter_external.h"
#include "kz_interpreter_host.h"
#include "kz_test.h"
#include "kz_test_validators.h"
#include "runtime_var_generated.h"

namespace npu_test {

using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;

namespace dn = tarnwick::dot_neu;
namespace iom = vortex_iometa;
namespace rtv = corvane::runtime_var;

// Enumeration fields of records hold whatever word a caller stores; these
// write and read them as words.
template <typename E> void setWord(E *field, uint32_t v) { std::memcpy(field, &v, sizeof v); }
template <typename E> uint32_t word(const E &field) {
    uint32_t v;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

std::string dotNeuSchema();
std::string rtvSchema();
std::string fixturePath(const std::string &name);

// JSON text -> binary through `flatc --binary`, binary -> JSON through
// `flatc --json` (a failure is a test failure).
using kztest::flatcBinary;
using kztest::flatcDecode;
// A fixture model of tests/fixtures/<name>.json as dot-neu bytes.
Bytes fixtureModel(const std::string &name);
// A fixture runtime-variable buffer of tests/fixtures/<name>.json.
Bytes fixtureRtv(const std::string &name);
Json readJson(const std::string &path);

std::string md5(const void *data, size_t size);

// Packs object forms (the way the system's writers do).
Bytes packModel(const dn::DotNeuT &model);
Bytes packIoMeta(const iom::KZ590ATensorMetaT &meta);
Bytes packRtv(const rtv::AllRunTimeVarT &vars);
std::unique_ptr<dn::DotNeuT> unpackModel(const Bytes &bytes);

// A layer of an IO meta.
std::unique_ptr<iom::KZ590ALayerMetaT> layer(const std::string &name, int io_type,
                                             std::vector<int32_t> shape, uint8_t bit,
                                             int format = iom::KZ590ALayerDataFormat_TENSOR);
// A model of the given layers (and nothing else).
std::unique_ptr<dn::DotNeuT> modelOf(std::vector<std::unique_ptr<iom::KZ590ALayerMetaT>> layers);
// Replaces the IO meta of a model.
void setIoMeta(dn::DotNeuT *model, const iom::KZ590ATensorMetaT &meta);

// Log lines of the library while it lives.
class LogCapture : public kztest::LogCapture {
public:
    LogCapture();
    ~LogCapture();

private:
    static void sink(const char *line, void *ctx);
};

// IO buffers for every tensor of an IO info, freed when it goes.
struct IoBuffers {
    explicit IoBuffers(const KZ_NPU_SDK_EX_IO_INFO_T *info);
    ~IoBuffers();
    IoBuffers(const IoBuffers &) = delete;
    IoBuffers &operator=(const IoBuffers &) = delete;
    // Fills input i with bytes (seed + 7 k + i) mod 256.
    void fillInputs(uint8_t seed);
    // What the NPU writes into output j for the current inputs.
    Bytes expectedOutput(uint32_t j, uint32_t wbt) const;
    Bytes output(uint32_t j) const;
    KZ_NPU_SDK_EX_IO_T io() ;

    std::vector<KZ_NPU_SDK_EX_BUF_T> inputs, outputs;
};

// The records of the tasks the NPU library was handed.
std::vector<KZ_NPU_HOST_TASK_T> recordedTasks();
KZ_NPU_HOST_MODEL_T hostModel(uint32_t handle);
// Driver handles of the models loaded now.
std::vector<uint32_t> loadedModels();
uint32_t threadCount();

// Every test starts with the NPU initialised and a fresh NPU library, and
// ends with the models, contiguous memory and mappings all given back.
class NpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    KZ_NPU_SDK_EX_HANDLE_T create(const Bytes &bytes);

    LogCapture *log = nullptr;

private:
    std::unique_ptr<LogCapture> log_;
};

} // namespace npu_test
