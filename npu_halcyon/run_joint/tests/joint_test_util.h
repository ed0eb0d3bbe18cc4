// Helpers of the runtime tests: compiled models written through the driver
// schema's object API, packages whose topology protoc encodes from text, the
// NPU stand-in's output function, buffers for an IO info, and the fixture
// that checks every model, block and mapping came back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "joint_fixture.h"
#include "kz_interpreter_host.h"
#include "kz_run_joint.h"
#include "kz_sys.h"
#include "kz_sys_host.h"

namespace jt {

using Bytes = std::vector<uint8_t>;

struct Layer {
    std::string name;
    bool input;
    std::vector<int32_t> shape;
    uint8_t bit = 8;
    std::vector<int32_t> warpTile;    // x0, y0, x1, y1 of one tile: a warp layer
    uint8_t dataFormat = 0;           // the IO meta's data format (0 a plain tensor)
};

struct ModelDesc {
    std::vector<Layer> layers;
    uint8_t type = 0;                 // npu_codes.code0: the model type
    std::vector<Bytes> weights;       // model_params
    bool rtv = false;                 // takes a runtime-variable buffer
};

// A compiled model (dot-neu bytes).
Bytes neu(const ModelDesc &desc);
// "topo.bin" of a graph in protobuf text format (protoc --encode).
Bytes topo(const std::string &text);
// A package: "topo.bin" from the text, then the entries.
Bytes package(const std::string &topoText, const std::vector<jfix::Entry> &entries);

// What the NPU stand-in writes into output j of a model over its inputs.
Bytes npuOutput(uint32_t j, uint32_t wbt, const std::vector<Bytes> &inputs, uint32_t size);

// Input i filled with (seed + 7 k + 3 i) mod 256.
Bytes pattern(uint32_t size, uint32_t seed);

// Buffers for every input and output of an IO info.
struct Buffers {
    explicit Buffers(const KZ_JOINT_IO_INFO_T *info,
                     KZ_JOINT_ALLOC_BUFFER_STRATEGY_T s = KZ_JOINT_ABST_CACHED);
    ~Buffers();
    Buffers(const Buffers &) = delete;
    Buffers &operator=(const Buffers &) = delete;
    void fill(uint32_t seed);
    Bytes in(size_t i) const;
    Bytes out(size_t i) const;
    KZ_JOINT_IO_T io(uint32_t batch = 0);

    std::vector<KZ_JOINT_IO_BUFFER_T> inputs, outputs;
};

std::string shapeOf(const KZ_JOINT_IOMETA_T &m);

// A parameterised case's name as gtest takes it (letters and digits).
std::string caseName(const std::string &name);

// Two models, a writing "mid" and b reading it as "x"; a takes [1, 8] and
// b writes [1, 4].
extern const char *const kChainTopo;
std::vector<jfix::Entry> chainEntries();

// Every case starts with the NPU initialised and a fresh stand-in, and ends
// with no model, contiguous block or mapping left.
class JointTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates a handle (expecting success).
    KZ_JOINT_HANDLE create(const Bytes &pkg, const KZ_JOINT_HANDLE_CONFIG_T *cfg = nullptr);
    // Creates a handle expecting `code`; returns what went to standard error.
    std::string refuse(const Bytes &pkg, KZ_S32 code);
};

// Standard error of f.
template <typename F> std::string stderrOf(F &&f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}
template <typename F> std::string stdoutOf(F &&f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

} // namespace jt
