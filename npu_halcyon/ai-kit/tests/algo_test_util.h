// Helpers of the algorithm-inference tests: models described once and made
// either as a fake semantic handle over an IO info built in the test (its
// runs stop at the spy) or as a real kit package for the model runtime and
// the NPU stand-in; frames in contiguous memory; lines of a call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "joint_spy.h"
#include "kit_internal.h"
#include "kit_test_util.h"

namespace at {

using Bytes = std::vector<uint8_t>;

// One tensor: an image of `size` bytes (shape [1, size] unless given) or a
// runtime variable of a kind (KZ_JOINT_RTV_*; its size follows from the
// kind, a handshake list's from `size`). Fake models may also give a
// runtime variable a size of their own and an input no extra meta (rtv -1).
struct T {
    std::string name;
    uint32_t size = 16;
    int32_t rtv = 0;
    std::vector<int32_t> shape;
    bool ownSize = false; // fake models: `size` also for a runtime variable
};

struct Model {
    uint32_t type = 0;
    std::vector<T> inputs, outputs;
    std::vector<Bytes> weights; // real packages: weight blocks (the run option picks one)
    akfix::Levels levels;       // real packages: condition levels
};

// The size of a runtime-variable kind's tensor (0 for a handshake list).
uint32_t rtvSize(int32_t rtv);

// A semantic handle record over an IO info of the test's own.
class FakeHandle {
public:
    explicit FakeHandle(const Model &m);
    FakeHandle(const FakeHandle &) = delete;
    FakeHandle &operator=(const FakeHandle &) = delete;
    void *handle() { return static_cast<kz_ai_kit::handle_head *>(&rec); }
    kz_ai_kit::ai_kit_semantic_handle_t rec;
    KZ_JOINT_IO_INFO_T info;

private:
    std::vector<KZ_JOINT_IOMETA_T> ins_, outs_;
    std::vector<std::unique_ptr<KZ_JOINT_EXTRA_META_T>> extras_;
    std::vector<std::unique_ptr<std::vector<int32_t>>> shapes_;
    std::vector<std::unique_ptr<std::string>> names_;
    KZ_AI_KIT_IO_Info kit_;
    void fill(const T &t, bool input, KZ_JOINT_IOMETA_T &m);
};

// The first-version kit package of a model (made once per process).
Bytes package(const Model &m);

// Frames in contiguous memory, frame k filled with jt::pattern(size, seed + 11 k).
class Frames {
public:
    Frames() = default;
    explicit Frames(const std::vector<uint32_t> &sizes, uint32_t seed = 1);
    ~Frames();
    Frames(const Frames &) = delete;
    Frames &operator=(const Frames &) = delete;
    KZ_AI_KIT_Frame *data() { return f.empty() ? nullptr : f.data(); }
    uint32_t count() const { return static_cast<uint32_t>(f.size()); }
    Bytes bytes(size_t k) const;
    // Buffer k as the joint IO buffer the kit builds from it.
    KZ_JOINT_IO_BUFFER_T buffer(size_t k) const;
    std::vector<KZ_AI_KIT_Frame> f;
};

// Buffer fields compared (physical, virtual, size); the rest ignored.
bool sameBuffer(const KZ_JOINT_IO_BUFFER_T &a, const KZ_JOINT_IO_BUFFER_T &b);
std::string describe(const KZ_JOINT_IO_BUFFER_T &b);
// {0, null, size}
KZ_JOINT_IO_BUFFER_T nullBuffer(uint32_t size);

// The error line of the kit's log with a message given as plain text.
bool hasError(const std::string &out, const std::string &func, const std::string &message);
std::string quote(const std::string &text); // regex of the plain text

} // namespace at
