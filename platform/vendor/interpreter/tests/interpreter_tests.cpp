// The NPU interpreter library on the host: attributes, model facts, the
// output function, the picture a raw noise-reduction model keeps and the
// completions of queued tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dot_neu_generated.h"
#include "io_meta_generated.h"
#include "kz_interpreter.h"
#include "kz_interpreter_host.h"
#include "kz_sys.h"

namespace {

namespace dn = tarnwick::dot_neu;
namespace iom = vortex_iometa;
using Bytes = std::vector<uint8_t>;

// A model of `inputs` inputs and one output of 4 bytes each, with weight
// blocks of the given sizes (0: a block without bytes) and, with `rtv`, one
// runtime variable.
Bytes model(int inputs, std::vector<size_t> blocks, bool rtv = false, uint8_t type = 0) {
    // The layer description is a flatbuffer of its own. It is finished first and its bytes are
    // copied into model_extra, then the outer model is packed around it.
    iom::KZ590ATensorMetaT meta;
    // Runs one past `inputs`: the last layer is the output, so outputs follow inputs, the order in
    // which tasks pass their records.
    for (int i = 0; i <= inputs; ++i) {
        auto l = std::make_unique<iom::KZ590ALayerMetaT>();
        l->name = "t" + std::to_string(i);
        l->io_type = i < inputs ? iom::KZ590ALayerType_INPUT : iom::KZ590ALayerType_OUTPUT;
        l->shape = {1, 4};
        l->bit = 8;
        meta.layer_metas.push_back(std::move(l));
    }
    flatbuffers::FlatBufferBuilder mb;
    mb.Finish(iom::KZ590ATensorMeta::Pack(mb, &meta));
    dn::DotNeuT m;
    m.model_extra.assign(mb.GetBufferPointer(), mb.GetBufferPointer() + mb.GetSize());
    m.npu_codes = std::make_unique<dn::NpuCodesT>();
    m.npu_codes->code0 = type;
    for (size_t b : blocks) {
        m.model_params.push_back(std::make_unique<dn::ModelParamT>());
        // A size of 0 still adds an entry, just one with empty bytes. ModelFactsFromTheDotNeu
        // relies on that difference.
        m.model_params.back()->wbt.assign(b, 1);
    }
    if (rtv) {
        // One empty patch list is enough for the library to report dynamic parameters.
        m.patch_table = std::make_unique<dn::ModelPatchTableT>();
        m.patch_table->ydrc_lut_patches.push_back(std::make_unique<dn::RuntimePatchInfoListT>());
    }
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(dn::DotNeu::Pack(fbb, &m));
    // Copies the bytes out, since the builder's buffer ends with this function.
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

uint32_t load(const Bytes &b, const KZ_NPU_SHARED_SOURCE_T *shared = nullptr,
              const KZ_NPU_PREALLOC_T *pre = nullptr) {
    // Failures are reported with EXPECT because googletest's ASSERT macros need a void function.
    // Callers pass temporary models, so the model bytes are gone after the statement while the
    // handle stays in use.
    uint32_t h = KZ_NPU_INVALID_HANDLE;
    EXPECT_EQ(KZ_NPU_Create_handle_v3(&h, shared, shared ? 1 : 0, b.data(), static_cast<uint32_t>(b.size()), pre,
                                      nullptr),
              0);
    return h;
}

uint32_t weightCount(uint32_t h) {
    void *list = nullptr;
    // Starts at 99 so that a count the call did not write shows up as a wrong number.
    uint32_t n = 99;
    EXPECT_EQ(KZ_NPU_Model_wbt_params_list(h, &list, &n), 0);
    return n;
}

// Gives each test a freshly reset host library and an open memory system. Tests free their own
// memory, and TearDown checks that they did.
class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host library's state belongs to the process, so whatever an earlier test left behind
        // is cleared first.
        KZ_NPU_HOST_Reset();
        ASSERT_EQ(KZ_SYS_Init(), 0);
    }
    void TearDown() override {
        // The reset comes before the count, so mappings the library itself still holds do not show
        // as leaks. The count in turn has to be read before the memory system closes.
        KZ_NPU_HOST_Reset();
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32Mappings, 0u);
        EXPECT_EQ(KZ_SYS_Deinit(), 0);
    }
};

TEST_F(InterpreterTest, AttributesOnlyWhileInitialised) {
    // The sevens are markers: the check of nHardMode below proves that a refused call leaves the
    // structure alone.
    KZ_NPU_ATTR_T attr{7, 7, 7};
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Get_Attr(&attr)), KZ_NPU_ERR_NOT_INIT);
    EXPECT_EQ(attr.nHardMode, 7u);
    // Mode 4 is refused, and a refused initialisation is not counted: after `a` and `b`, two
    // Deinit calls are enough to close the library.
    KZ_NPU_ATTR_T bad{4, 0, 0};
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Init_with_attr(&bad)), KZ_NPU_ERR_ILLEGAL_PARAM);
    KZ_NPU_ATTR_T a{1, 0, 20}, b{3, 0, 8};
    ASSERT_EQ(KZ_NPU_Init_with_attr(&a), 0);
    ASSERT_EQ(KZ_NPU_Init_with_attr(&b), 0);
    ASSERT_EQ(KZ_NPU_Get_Attr(&attr), 0);
    EXPECT_EQ(attr.nHardMode, 1u) << "a second initialisation keeps the division of the first";
    EXPECT_EQ(attr.nBandwidthCode, 20u);

    EXPECT_EQ(KZ_NPU_Deinit(), 0);
    EXPECT_EQ(KZ_NPU_Get_Attr(&attr), 0) << "one init is still open";
    EXPECT_EQ(KZ_NPU_Deinit(), 0);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Get_Attr(&attr)), KZ_NPU_ERR_NOT_INIT);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Deinit()), KZ_NPU_ERR_NOT_INIT);
    // An undivided NPU is divided by a later initialisation, never undivided
    // (the front camera's virtual 1 + 1 and the rear decoder's whole NPU, in
    // either order).
    const KZ_NPU_ATTR_T whole{0, 0, 0}, divided{3, 0, 0};
    // Both orders must end at mode 3: whole first is divided by the second call, divided first is
    // kept. Two Deinit calls close each round, or the next one would start with the old division.
    for (const auto &order : {std::vector<KZ_NPU_ATTR_T>{whole, divided}, std::vector<KZ_NPU_ATTR_T>{divided, whole}}) {
        for (const KZ_NPU_ATTR_T &x : order)
            ASSERT_EQ(KZ_NPU_Init_with_attr(&x), 0);
        ASSERT_EQ(KZ_NPU_Get_Attr(&attr), 0);
        EXPECT_EQ(attr.nHardMode, 3u) << "first " << order[0].nHardMode;
        EXPECT_EQ(KZ_NPU_Deinit(), 0);
        EXPECT_EQ(KZ_NPU_Deinit(), 0);
    }
}

TEST_F(InterpreterTest, VisionHostHardModeEndsItsOwnInitialisation) {
    KZ_NPU_CV_SetHardMode(3);
    KZ_NPU_CV_SetHardMode(0); // ends the first, then initialises again
    // Two inits since the reset in SetUp, one for each call above.
    EXPECT_EQ(KZ_NPU_HOST_CallCount(KZ_NPU_HOST_OP_INIT), 2u);
    KZ_NPU_ATTR_T attr{};
    ASSERT_EQ(KZ_NPU_Get_Attr(&attr), 0);
    // Mode 0 can be seen here only because the first initialisation really ended; had it stayed
    // open, mode 3 would have been kept, as the test above shows.
    EXPECT_EQ(attr.nHardMode, 0u);
    // -1 ends the initialisation without starting another.
    KZ_NPU_CV_SetHardMode(-1);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Get_Attr(&attr)), KZ_NPU_ERR_NOT_INIT);
    // A reset ends the initialisation and forgets it: the next call does not
    // end one more.
    KZ_NPU_CV_SetHardMode(3);
    KZ_NPU_HOST_Reset();
    // The library is now opened by the test, not through KZ_NPU_CV_SetHardMode. If the reset had
    // left the old initialisation on record, the -1 below would close this one.
    KZ_NPU_ATTR_T other{1, 0, 0};
    ASSERT_EQ(KZ_NPU_Init_with_attr(&other), 0);
    KZ_NPU_CV_SetHardMode(-1);
    EXPECT_EQ(KZ_NPU_Get_Attr(&attr), 0) << "the caller's own initialisation stays";
    EXPECT_EQ(attr.nHardMode, 1u);
    EXPECT_EQ(KZ_NPU_Deinit(), 0);
}

TEST_F(InterpreterTest, ModelFactsFromTheDotNeu) {
    KZ_NPU_ATTR_T a{0, 0, 0};
    ASSERT_EQ(KZ_NPU_Init_with_attr(&a), 0);
    uint32_t root = load(model(1, {16, 0, 8}, false, 4));
    uint32_t type = 0, flag = 9;
    EXPECT_EQ(KZ_NPU_Get_Model_type(root, &type), 0);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(KZ_NPU_Model_has_dynamic_params(root, &flag), 0);
    EXPECT_EQ(flag, 0u);
    // Of the blocks 16, 0 and 8 the empty one is skipped, which leaves 2; their bytes add up to
    // the 24 checked below.
    EXPECT_EQ(weightCount(root), 2u);
    KZ_NPU_MODEL_CMM_INFO_T cmm{};
    EXPECT_EQ(KZ_NPU_Get_model_cmm_info(root, &cmm), 0);
    EXPECT_EQ(cmm.nWbt, 24u);

    // Without weights of its own a model counts the shared model's blocks.
    KZ_NPU_SHARED_SOURCE_T shared{root, 0};
    // Its one block is empty, so the 2 expected next can come only from `root`.
    uint32_t slim = load(model(1, {0}, true), &shared);
    EXPECT_EQ(weightCount(slim), 2u);
    EXPECT_EQ(KZ_NPU_Model_has_dynamic_params(slim, &flag), 0);
    EXPECT_EQ(flag, 1u);
    // With preallocated memory every block counts.
    KZ_NPU_PREALLOC_T pre{0x40000000, nullptr, 64};
    // The same blocks as `root`, yet the count is 3, because the empty block is now included.
    uint32_t full = load(model(1, {16, 0, 8}), nullptr, &pre);
    EXPECT_EQ(weightCount(full), 3u);

    Bytes junk(32, 0xEE);
    uint32_t h = 5;
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Create_handle_v3(&h, nullptr, 0, junk.data(), 32, nullptr, nullptr)),
              KZ_NPU_ERR_BAD_MODEL);
    KZ_NPU_SHARED_SOURCE_T gone{12345, 0};
    // A sound model, so the unknown shared handle alone is to blame for the refusal.
    Bytes ok = model(1, {});
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Create_handle_v3(&h, &gone, 1, ok.data(),
                                                            static_cast<uint32_t>(ok.size()), nullptr, nullptr)),
              KZ_NPU_ERR_INVALID_HANDLE);
    // Neither failed call touched the handle, and the model count of 3 shows that neither left a
    // model behind.
    EXPECT_EQ(h, 5u);
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 3u);
    // `root` goes first although `slim` was created on it; destroying a shared source before its
    // user is allowed. A second destroy of the same handle is refused.
    for (uint32_t x : {root, slim, full})
        EXPECT_EQ(KZ_NPU_Destroy_handle(x), 0);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Destroy_handle(root)), KZ_NPU_ERR_INVALID_HANDLE);
    EXPECT_EQ(KZ_NPU_Deinit(), 0);
}

// Collects completions in the order they arrive. The library gets cb as a plain function with the
// object as its argument, so the object must outlive the tasks that name it. Callbacks may come
// from another thread, hence the mutex around `got`. A test can wait for a number of them; if too
// few arrive, the wait does not end.
struct Completions {
    static void cb(uint32_t handle, uint32_t id, int32_t result, void *arg) {
        auto *c = static_cast<Completions *>(arg);
        std::lock_guard<std::mutex> g(c->mu);
        c->got.push_back({handle, id, result});
        c->cv.notify_all();
    }
    void wait(size_t n) {
        std::unique_lock<std::mutex> lk(mu);
        // The predicate looks at the whole list, so completions that came before the wait count
        // too.
        cv.wait(lk, [&] { return got.size() >= n; });
    }
    struct One {
        uint32_t handle, id;
        int32_t result;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<One> got;
};

TEST_F(InterpreterTest, OutputsAndCompletionsOfQueuedTasks) {
    KZ_NPU_ATTR_T a{0, 0, 0};
    ASSERT_EQ(KZ_NPU_Init_with_attr(&a), 0);
    uint32_t h = load(model(2, {4}));
    uint64_t phys[3];
    void *virt[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(KZ_SYS_MemAlloc(&phys[i], &virt[i], i < 2 ? 3 - i : 5, 0, "t"), 0);
    const uint8_t in0[3] = {10, 20, 30}, in1[2] = {1, 2};
    memcpy(virt[0], in0, 3);
    memcpy(virt[1], in1, 2);
    uint32_t wbt = 4;
    // Records go inputs, output, weights. The first three give physical addresses, the last one
    // the host address of `wbt`.
    KZ_NPU_BUF_T recs[4] = {{phys[0], 3, 0}, {phys[1], 2, 0}, {phys[2], 5, 0},
                            {reinterpret_cast<uintptr_t>(&wbt), 4, 0}};
    KZ_NPU_TASK_T task{recs, 4};
    ASSERT_EQ(KZ_NPU_Run_task_with_cv(h, &task, nullptr), 0);
    const uint8_t *out = static_cast<const uint8_t *>(virt[2]);
    for (uint32_t k = 0; k < 5; ++k)
        EXPECT_EQ(out[k], static_cast<uint8_t>(17 + 4 + in0[k % 3] + in1[k % 2])) << k;
    // Three records for a model that needs four: the weights record may not be left out.
    KZ_NPU_TASK_T missing{recs, 3};
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Run_task_with_cv(h, &missing, nullptr)), KZ_NPU_ERR_ILLEGAL_PARAM);
    // The second address lies in no block the test allocated, which gives an address error and not
    // a parameter error.
    KZ_NPU_BUF_T stray[4] = {recs[0], {0x7000000, 2, 0}, recs[2], recs[3]};
    KZ_NPU_TASK_T unheld{stray, 4};
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Run_task_with_cv(h, &unheld, nullptr)), KZ_NPU_ERR_BAD_ADDR);

    // Queued tasks: held, cancelled, scripted and dropped by a reset.
    Completions c;
    KZ_NPU_ASYNC_TASK_T at{recs, 4, &Completions::cb, &c};
    uint32_t ids[5];
    // With tasks held, the five below stay queued long enough to cancel one of them.
    KZ_NPU_HOST_HoldTasks(1);
    // Scripted results go to tasks in the order of creation: the first gets the soft error, the
    // second the 0 and the third 0x0BAD. Cancelling the second uses up its 0, so the third still
    // ends with 0x0BAD. The last two find the script empty and end with 0.
    KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(KZ_NPU_ERR_TASK_SOFT));
    KZ_NPU_HOST_PushTaskResult(0);
    KZ_NPU_HOST_PushTaskResult(0x0BAD);
    for (uint32_t &id : ids)
        ASSERT_EQ(KZ_NPU_Create_task_with_cv(h, &at, &id, nullptr), 0);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[4], 5u);
    EXPECT_EQ(KZ_NPU_Cancel_task(ids[1]), 0);
    // The cancelled task completes at once, ahead of the four still held, so it is entry 0.
    c.wait(1);
    EXPECT_EQ(c.got[0].id, ids[1]);
    EXPECT_EQ(static_cast<uint32_t>(c.got[0].result), KZ_NPU_ERR_CANCELED);
    // Wipes the result of the direct run, so that the check of out[0] further down can be met only
    // by a queued task. It has to happen while the tasks are still held.
    memset(virt[2], 0, 5);
    KZ_NPU_HOST_HoldTasks(0);
    c.wait(5);
    // Nothing is queued any more, so this adds no completion; the total of 6 below confirms it.
    EXPECT_EQ(KZ_NPU_Hard_reset(), 0);
    KZ_NPU_HOST_HoldTasks(1);
    ASSERT_EQ(KZ_NPU_Create_task_with_cv(h, &at, &ids[0], nullptr), 0);
    EXPECT_EQ(KZ_NPU_Deinit(), 0) << "the last deinit drops it";
    // There is no wait here: the last Deinit must have delivered the completion before it
    // returned. That is also why `got` can be read without the lock.
    ASSERT_EQ(c.got.size(), 6u);
    EXPECT_EQ(static_cast<uint32_t>(c.got[1].result), KZ_NPU_ERR_TASK_SOFT);
    EXPECT_EQ(c.got[2].result, 0x0BAD);
    EXPECT_EQ(c.got[3].result, 0);
    EXPECT_EQ(c.got[4].result, 0);
    EXPECT_EQ(static_cast<uint32_t>(c.got[5].result), KZ_NPU_ERR_RESET);
    for (const auto &one : c.got)
        EXPECT_EQ(one.handle, h);
    EXPECT_EQ(out[0], static_cast<uint8_t>(17 + 4 + 10 + 1)) << "the last task that ran wrote its outputs";
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Cancel_task(ids[3])), KZ_NPU_ERR_UNEXIST_TASK);
    // One direct run, the run with the unheld address, the five queued tasks and the one dropped
    // at the end. The call with three records was refused before it became a task.
    EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 8u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KZ_SYS_MemFree(phys[i], virt[i]), 0);
}

// ---- raw noise reduction ----

// One layer of a raw model: data format, shape N, H, W, C and bits.
struct RawLayer {
    iom::KZ590ALayerDataFormat format;
    std::vector<int32_t> shape;
    uint8_t bits;
};

// A model of the inputs "img" (`in`) and "previous_output" (16-bit raw of the
// same shape) and the outputs "out" (`out`) and "extra" (8 bytes), without
// weights.
Bytes rawModel(const RawLayer &in, const RawLayer &out) {
    iom::KZ590ATensorMetaT meta;
    // The order of the add calls fixes the order of the records in a task: img, previous_output,
    // out, extra.
    auto add = [&](const char *name, bool input, const RawLayer &r) {
        auto l = std::make_unique<iom::KZ590ALayerMetaT>();
        l->name = name;
        l->io_type = input ? iom::KZ590ALayerType_INPUT : iom::KZ590ALayerType_OUTPUT;
        l->data_format = r.format;
        l->shape = r.shape;
        l->bit = r.bits;
        meta.layer_metas.push_back(std::move(l));
    };
    add("img", true, in);
    add("previous_output", true, {iom::KZ590ALayerDataFormat_BAYER_1, in.shape, 16});
    add("out", false, out);
    add("extra", false, {iom::KZ590ALayerDataFormat_TENSOR, {1, 8}, 8});
    flatbuffers::FlatBufferBuilder mb;
    mb.Finish(iom::KZ590ATensorMeta::Pack(mb, &meta));
    dn::DotNeuT m;
    m.model_extra.assign(mb.GetBufferPointer(), mb.GetBufferPointer() + mb.GetSize());
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(dn::DotNeu::Pack(fbb, &m));
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// The reference layout, read as one little-endian bit stream per 16-byte
// unit: sample i of a unit takes the bits i * bits .. i * bits + bits - 1.
uint32_t perUnit(uint32_t bits) { return 128 / bits; }
// A row is rounded up to whole 16-byte units, as no sample crosses from one unit to the next. 20
// samples of 12 bits go 10 to a unit and take 32 bytes; at 16 bits they go 8 to a unit and take
// 48.
size_t refRowBytes(uint32_t w, uint32_t bits) { return (w + perUnit(bits) - 1) / perUnit(bits) * 16; }

// Collects samples bit by bit, which is slow but needs no care for word boundaries. Sample 11 of a
// 12-bit row lies in unit 1, slot 1: its first bit is 12, so it starts at byte 17 of the row, bit
// 4.
std::vector<uint32_t> refUnpack(const Bytes &b, uint32_t w, uint32_t h, uint32_t bits) {
    std::vector<uint32_t> s;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t unit = y * refRowBytes(w, bits) + x / perUnit(bits) * 16;
            const uint32_t first = x % perUnit(bits) * bits;
            uint32_t v = 0;
            for (uint32_t k = 0; k < bits; ++k)
                v |= static_cast<uint32_t>(b[unit + (first + k) / 8] >> ((first + k) % 8) & 1u) << k;
            s.push_back(v);
        }
    return s;
}

// The inverse of refUnpack. The buffer starts as zeros and just the bits of real samples are set,
// so unused slots and leftover bits come out as 0. Bits of a sample above `bits` are dropped.
Bytes refPack(const std::vector<uint32_t> &s, uint32_t w, uint32_t h, uint32_t bits) {
    Bytes b(h * refRowBytes(w, bits), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t unit = y * refRowBytes(w, bits) + x / perUnit(bits) * 16;
            const uint32_t first = x % perUnit(bits) * bits;
            for (uint32_t k = 0; k < bits; ++k)
                if (s[y * w + x] >> k & 1u)
                    b[unit + (first + k) / 8] |= static_cast<uint8_t>(1u << ((first + k) % 8));
        }
    return b;
}

// Contiguous memory of `size` bytes holding `fill`.
struct Block {
    Block(uint32_t size, const Bytes &fill) : size(size) {
        EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &virt, size, 0, "raw"), 0);
        // The smaller of the two sizes is copied: a longer fill is cut, and a shorter one leaves
        // the rest as allocated.
        std::memcpy(virt, fill.data(), std::min<size_t>(size, fill.size()));
    }
    // Frees at the end of the scope, which in the tests comes before TearDown counts the mappings.
    ~Block() { EXPECT_EQ(KZ_SYS_MemFree(phys, virt), 0); }
    // A snapshot; later writes to the block do not change it.
    Bytes bytes() const { return Bytes(static_cast<uint8_t *>(virt), static_cast<uint8_t *>(virt) + size); }
    KZ_NPU_BUF_T rec() const { return {phys, size, 0}; }
    uint32_t size;
    uint64_t phys = 0;
    void *virt = nullptr;
};

// The same seed gives the same bytes on each run, so a failure can be repeated. The cast keeps
// bits 24 to 31 of the product, which do not depend on the width of size_t.
Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t k = 0; k < n; ++k)
        b[k] = static_cast<uint8_t>((seed + k * 151u + (k >> 3) * 7u) * 2654435761u >> 24);
    return b;
}

TEST_F(InterpreterTest, ARawNoiseReductionModelKeepsThePictureAtItsOutputDepth) {
    KZ_NPU_ATTR_T a{0, 0, 0};
    ASSERT_EQ(KZ_NPU_Init_with_attr(&a), 0);
    const auto B = iom::KZ590ALayerDataFormat_BAYER_1, B4 = iom::KZ590ALayerDataFormat_BAYER_4,
               T = iom::KZ590ALayerDataFormat_TENSOR;
    // A row copies the picture when both layers are raw, have the same four-dimensional shape and
    // use a depth such as 8, 10, 12, 14 or 16 bits. The last four rows break one of these
    // conditions at a time and fall back to the byte formula.
    struct Row {
        const char *what;
        RawLayer in, out;
        bool copies;  // output 0 holds input 0's samples, else the formula
    } rows[] = {
        {"12 to 16", {B, {1, 3, 20, 1}, 12}, {B, {1, 3, 20, 1}, 16}, true},
        {"10 to 16", {B4, {1, 2, 24, 1}, 10}, {B4, {1, 2, 24, 1}, 16}, true},
        {"16 to 16 copy", {B, {1, 2, 16, 1}, 16}, {B, {1, 2, 16, 1}, 16}, true},
        {"8 to 12 packed out", {B, {1, 2, 32, 1}, 8}, {B, {1, 2, 32, 1}, 12}, true},
        // Rows with unused slots in their last unit (13 of 2 x 9 and 2 x 12),
        // 14-bit samples across word boundaries, fewer bits out.
        {"odd width 14 to 10", {B, {1, 3, 13, 1}, 14}, {B, {1, 3, 13, 1}, 10}, true},
        {"two images", {B, {2, 2, 10, 1}, 12}, {B, {2, 2, 10, 1}, 16}, true},
        {"tensor output", {B, {1, 2, 16, 1}, 12}, {T, {1, 2, 16, 1}, 16}, false},
        {"other height", {B, {1, 2, 16, 1}, 12}, {B, {1, 3, 16, 1}, 16}, false},
        {"9 bits", {B, {1, 2, 16, 1}, 9}, {B, {1, 2, 16, 1}, 16}, false},
        {"three dimensions", {B, {2, 16, 1}, 12}, {B, {2, 16, 1}, 16}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const Bytes model = rawModel(r.in, r.out);
        const uint32_t h = load(model);
        const uint32_t n = static_cast<uint32_t>(r.in.shape[0]), height = static_cast<uint32_t>(r.in.shape[1]),
                       w = static_cast<uint32_t>(r.in.shape[2]);
        // The images of a batch follow each other without a gap, so n images of `height` rows are
        // handled as one picture of n * height rows.
        const uint32_t inLen = static_cast<uint32_t>(n * height * refRowBytes(w, r.in.bits));
        const uint32_t image = static_cast<uint32_t>(n * height * refRowBytes(w, r.out.bits));
        const uint32_t outLen = image + 16; // a tail past the picture
        // Input samples of the input's depth; the unused slots hold noise
        // that must not reach the output.
        const Bytes inBytes = noise(inLen, w);
        Block in(inLen, inBytes), prev(image, noise(image, 9)), out(outLen, Bytes(outLen, 0xEE)),
            extra(8, Bytes(8, 0));
        KZ_NPU_BUF_T recs[4] = {in.rec(), prev.rec(), out.rec(), extra.rec()};
        KZ_NPU_TASK_T task{recs, 4};
        ASSERT_EQ(KZ_NPU_Run_task_with_cv(h, &task, nullptr), 0);
        const Bytes got = out.bytes(), before = prev.bytes();
        if (r.copies) {
            std::vector<uint32_t> s = refUnpack(inBytes, w, n * height, r.in.bits);
            for (uint32_t &v : s)
                v = r.out.bits >= r.in.bits ? v << (r.out.bits - r.in.bits) : v >> (r.in.bits - r.out.bits);
            Bytes want = refPack(s, w, n * height, r.out.bits);
            // The reference leaves unused slots at 0, so noise from the input's slots would show.
            // The 16 bytes after the picture must still hold 0xEE.
            want.resize(outLen, 0xEE);
            EXPECT_EQ(got, want);
        } else {
            // The formula fills the whole record, tail included, and repeats each input at its own
            // length. It follows the record's size, not the layer's: "other height" has room for
            // fewer than its three rows and still runs.
            for (uint32_t k = 0; k < outLen; ++k)
                ASSERT_EQ(got[k], static_cast<uint8_t>(17 + inBytes[k % inLen] + before[k % image])) << k;
        }
        const Bytes more = extra.bytes();
        for (uint32_t k = 0; k < 8; ++k)
            EXPECT_EQ(more[k], static_cast<uint8_t>(34 + inBytes[k] + before[k])) << "output 1 keeps the formula";
        EXPECT_EQ(KZ_NPU_Destroy_handle(h), 0);
    }
    EXPECT_EQ(KZ_NPU_Deinit(), 0);
}

TEST_F(InterpreterTest, ARawRecordShorterThanItsRowsIsRefusedBeforeAnythingIsWritten) {
    KZ_NPU_ATTR_T a{0, 0, 0};
    ASSERT_EQ(KZ_NPU_Init_with_attr(&a), 0);
    const auto B = iom::KZ590ALayerDataFormat_BAYER_2;
    // 2 rows of 12-bit samples (32 bytes each) in, of 16-bit samples (48) out.
    const uint32_t h = load(rawModel({B, {1, 2, 20, 1}, 12}, {B, {1, 2, 20, 1}, 16}));
    // The blocks are as large as the full rows need, 2 * 32 and 2 * 48 bytes. The rows below
    // shorten the records and not the memory, so a refusal can come only from the stated lengths.
    Block in(64, noise(64, 1)), prev(96, noise(96, 2)), out(96, Bytes(96, 0xEE)), extra(8, Bytes(8, 0xEE));
    struct Row {
        const char *what;
        uint32_t inLen, outLen;
    } rows[] = {{"input one byte short", 63, 96}, {"output one byte short", 64, 95}, {"output one row", 64, 48}};
    Completions c;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        KZ_NPU_BUF_T recs[4] = {{in.phys, r.inLen, 0}, prev.rec(), {out.phys, r.outLen, 0}, extra.rec()};
        KZ_NPU_TASK_T task{recs, 4};
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Run_task_with_cv(h, &task, nullptr)), KZ_NPU_ERR_ILLEGAL_PARAM);
        // The queued form must be refused at creation as well. Its callback then does not run,
        // which the empty list at the end confirms.
        KZ_NPU_ASYNC_TASK_T at{recs, 4, &Completions::cb, &c};
        uint32_t id = 0;
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_Create_task_with_cv(h, &at, &id, nullptr)), KZ_NPU_ERR_ILLEGAL_PARAM);
        // The marker bytes must survive in both outputs, also in `extra`, whose own record is long
        // enough.
        EXPECT_EQ(out.bytes(), Bytes(96, 0xEE));
        EXPECT_EQ(extra.bytes(), Bytes(8, 0xEE));
    }
    EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 0u) << "no refused task ran";
    // The same memory with full lengths passes, which ties the refusals above to the lengths
    // alone.
    KZ_NPU_BUF_T recs[4] = {in.rec(), prev.rec(), out.rec(), extra.rec()};
    KZ_NPU_TASK_T task{recs, 4};
    EXPECT_EQ(KZ_NPU_Run_task_with_cv(h, &task, nullptr), 0) << "records of the whole rows";
    EXPECT_EQ(KZ_NPU_Deinit(), 0);
    EXPECT_TRUE(c.got.empty());
}

// A process that runs for hours keeps only the newest task records.
TEST_F(InterpreterTest, TaskRecordsKeepTheNewest) {
    KZ_NPU_ATTR_T a{0, 0, 0};
    ASSERT_EQ(KZ_NPU_Init_with_attr(&a), 0);
    uint32_t h = load(model(1, {}));
    uint64_t phys[2];
    void *virt[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(KZ_SYS_MemAlloc(&phys[i], &virt[i], 4, 0, "t"), 0);
    KZ_NPU_BUF_T recs[2] = {{phys[0], 4, 0}, {phys[1], 4, 0}};
    KZ_NPU_TASK_T task{recs, 2};
    // Three more runs than the 1024 records kept, so the results 1, 2 and 3 must be gone.
    constexpr int32_t kRuns = 1024 + 3;
    for (int32_t k = 1; k <= kRuns; ++k) {
        // The scripted result numbers the run, so a kept record can be told apart by its nResult.
        KZ_NPU_HOST_PushTaskResult(k);
        ASSERT_EQ(KZ_NPU_Run_task_with_cv(h, &task, nullptr), k);
    }
    ASSERT_EQ(KZ_NPU_HOST_TaskCount(), 1024u);
    KZ_NPU_HOST_TASK_T t{};
    // Index 0 is the oldest record kept, with result 1027 - 1024 + 1 = 4, and index 1023 is the
    // newest.
    ASSERT_EQ(KZ_NPU_HOST_GetTask(0, &t), 0);
    EXPECT_EQ(t.nResult, 4) << "the three oldest went";
    ASSERT_EQ(KZ_NPU_HOST_GetTask(1023, &t), 0);
    EXPECT_EQ(t.nResult, kRuns);
    EXPECT_EQ(KZ_NPU_Deinit(), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(KZ_SYS_MemFree(phys[i], virt[i]), 0);
}

} // namespace
