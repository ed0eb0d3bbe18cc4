// Synchronous runs: the batch rules and their messages, cache maintenance
// of cached and uncached contexts, context lifetimes, buffers and queries.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "joint_test_util.h"
#include "kz_test.h"
#include "kz_test_validators.h"
#include "npu_sdk_testing.h"

namespace {

using jt::Bytes;
using jt::neu;
using jt::npuOutput;

// A static model of batch 4: items of 6 input and 2 output bytes.
const char *kBatch4 = R"(
model_infos { model_type: NEU name: "m" inputs: "img" outputs: "out" post_process: NONE }
inputs { model: "m" tensor: "img" }
outputs { model: "m" tensor: "out" }
original_input_names: "img"
original_output_names: "out"
)";
// Four items in each buffer: 4 x 6 = 24 input bytes and 4 x 2 = 8 output bytes, the sizes the
// batch cases vary.
Bytes batch4() { return jt::package(kBatch4, {{"m.neu", neu({{{"img", true, {4, 6}}, {"out", false, {4, 2}}}})}}); }

// Model a turns 8 bytes into the 8-byte "mid" and b turns that into 4 bytes. "mid" is no graph
// input or output, so the context has to provide its buffer.
Bytes chain() { return jt::package(jt::kChainTopo, jt::chainEntries()); }

// A buffer record over ordinary heap memory, with a physical address only if one is passed in. The
// record points into mem, so a copied Buf would still point at the original's bytes.
struct Buf {
    std::vector<uint8_t> mem;
    KZ_JOINT_IO_BUFFER_T rec;
    // At least one byte is allocated so that the address is valid even for size 0, while nSize
    // keeps the size asked for.
    explicit Buf(uint32_t size, uint32_t phy = 0) : mem(size ? size : 1) {
        std::memset(&rec, 0, sizeof rec);
        rec.pVirAddr = mem.data();
        rec.nSize = size;
        rec.phyAddr = phy;
    }
};

class RunTest : public jt::JointTest {
protected:
    // Fills h and ctx for the test and for TearDown(). A failed assertion returns from here only.
    // A null cfg asks for the default context.
    void open(const Bytes &pkg, const KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T *cfg = nullptr) {
        h = create(pkg);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(KZ_JOINT_CreateExecutionContextV2(h, &ctx, cfg), 0);
    }
    // Destroys what the test left in h and ctx before the base class checks that nothing is left.
    // A test that destroys either one itself must set it to null, or it would be destroyed twice.
    void TearDown() override {
        KZ_JOINT_DestroyExecutionContext(ctx);
        KZ_JOINT_DestroyHandle(h);
        JointTest::TearDown();
    }
    KZ_JOINT_HANDLE h = nullptr;
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
};

// The batch rules of a static graph, given and derived, with their lines;
// a refused run reaches no driver.
TEST_F(RunTest, StaticBatchRules) {
    open(batch4());
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(h);
    EXPECT_EQ(info->nMaxBatchSize, 4u);
    // With batch 0 the count is derived by dividing sizes by item sizes: 24 / 6 = 4 runs, 12 / 6 =
    // 2 does not match the model's 4, and 10 / 2 = 5 or 6 / 2 = 3 output items do not either. 25
    // and 7 are not whole numbers of items. A batch given as 2 is refused on its own, although 12
    // and 4 bytes agree with it.
    struct Case {
        uint32_t batch, in, out, nIn;
        const char *message;  // null: the run goes
    } cases[] = {
        {0, 24, 8, 1, nullptr},
        {4, 24, 8, 1, nullptr},
        {0, 12, 8, 1, "m:img batch size mismatch\n"},
        {2, 12, 4, 1, "batch size 2mismatch model required batch size 4\n"},
        {0, 25, 8, 1, "m:img buf must aligned to batch\n"},
        {0, 24, 7, 1, "m:out buf must aligned to batch\n"},
        {0, 24, 10, 1, "m:out batch size mismatch\n"},
        {4, 24, 6, 1, "m:out batch size mismatch\n"},
        {0, 24, 8, 0, "io buffer mismatch\n"},
    };
    jt::Buffers real(info);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.batch) + " " + std::to_string(c.in) + " " + std::to_string(c.out));
        KZ_JOINT_IO_T io = real.io(c.batch);
        // Copies of the records take the sizes of the case, so the real ones keep their true sizes
        // for the next case and for freeing.
        KZ_JOINT_IO_BUFFER_T in = real.inputs[0], out = real.outputs[0];
        in.nSize = c.in;
        out.nSize = c.out;
        io.pInputs = &in;
        io.pOutputs = &out;
        io.nInputSize = c.nIn;
        // Skips the cases of 25 input and 10 output bytes; these two sizes are tried after the
        // loop.
        if (c.in > 24 || c.out > 8)
            continue;  // the real buffers are no larger
        // Comparing with the count before the call ties the result to this case: one more task for
        // a good run, none for a refused one.
        uint32_t before = KZ_NPU_HOST_TaskCount();
        KZ_S32 rc = 0;
        std::string err = jt::stderrOf([&] { rc = KZ_JOINT_RunSync(h, ctx, &io); });
        if (!c.message) {
            EXPECT_EQ(rc, 0) << err;
            EXPECT_EQ(KZ_NPU_HOST_TaskCount(), before + 1);
        } else {
            EXPECT_EQ(rc, KZ_ERR_NPU_JOINT_RUN_FAILED);
            EXPECT_EQ(err, c.message);
            EXPECT_EQ(KZ_NPU_HOST_TaskCount(), before);
        }
    }
    // Larger buffers than the graph states.
    Buf in(25, real.inputs[0].phyAddr), out(10, real.outputs[0].phyAddr);
    // Each pair enlarges one side only, so the message must name that side: 25 is no multiple of
    // 6, and 10 bytes would be five items of 2.
    for (auto sizes : {std::pair<uint32_t, uint32_t>{25, 8}, {24, 10}}) {
        KZ_JOINT_IO_BUFFER_T i = real.inputs[0], o = real.outputs[0];
        i.nSize = sizes.first;
        o.nSize = sizes.second;
        KZ_JOINT_IO_T io = real.io(0);
        io.pInputs = &i;
        io.pOutputs = &o;
        std::string err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), KZ_ERR_NPU_JOINT_RUN_FAILED); });
        EXPECT_NE(err.find(sizes.first == 25 ? "m:img buf must aligned to batch" : "m:out batch size mismatch"),
                  std::string::npos);
    }
}

// A cached context flushes every input and invalidates every output of each
// model's run; an uncached one does neither and its intermediate buffer is
// uncached contiguous memory.
TEST_F(RunTest, CacheMaintenanceFollowsTheContext) {
    // Mode 0 is the cached context and mode 1 the uncached one. Each pass opens its own handle and
    // context.
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.eIntermediateBufferMode = mode;
        open(chain(), &cfg);
        jt::Buffers b(KZ_JOINT_GetIOInfo(h));
        b.fill(1);
        KZ_JOINT_IO_T io = b.io();
        // Both logs are emptied after the buffers are set up, so that they hold this run only and
        // tasks 0 and 1 are models a and b.
        KZ_SYS_HOST_ClearCacheLog();
        KZ_NPU_HOST_ClearTasks();
        ASSERT_EQ(KZ_JOINT_RunSync(h, ctx, &io), 0);
        KZ_SYS_HOST_CACHE_OP_T log[16];
        uint32_t n = KZ_SYS_HOST_CacheLog(log, 16);
        KZ_NPU_HOST_TASK_T t0, t1;
        ASSERT_EQ(KZ_NPU_HOST_GetTask(0, &t0), 0);
        ASSERT_EQ(KZ_NPU_HOST_GetTask(1, &t1), 0);
        // The context's buffer is not exposed by the interface, so its address is taken from the
        // task: buffer 0 of model a is its input and buffer 1 its output.
        uint64_t mid = t0.pBufs[1].u64Addr;
        KZ_SYS_HOST_BLOCK_T d;
        ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(mid, &d), 0);
        EXPECT_EQ(d.bCached, mode == 0 ? 1u : 0u);
        EXPECT_EQ(d.u64Size, 8u);
        EXPECT_STREQ(d.szToken, "joint");
        if (mode == 1) {
            EXPECT_EQ(n, 0u);
        } else {
            // a: flush img, invalidate mid; b: flush mid, invalidate out.
            ASSERT_EQ(n, 4u);
            // The order matters as much as the operations. "mid" is invalidated after a has
            // written it and flushed again before b reads it, so it appears twice, each time with
            // its full 8 bytes.
            struct { int op; uint64_t phy; uint32_t size; } want[] = {
                {KZ_SYS_HOST_MEM_FLUSH, b.inputs[0].phyAddr, 8},
                {KZ_SYS_HOST_MEM_INVALIDATE, mid, 8},
                {KZ_SYS_HOST_MEM_FLUSH, mid, 8},
                {KZ_SYS_HOST_MEM_INVALIDATE, b.outputs[0].phyAddr, 4},
            };
            for (uint32_t i = 0; i < 4; ++i) {
                EXPECT_EQ(log[i].op, want[i].op) << i;
                EXPECT_EQ(log[i].u64PhyAddr, want[i].phy) << i;
                EXPECT_EQ(log[i].u32Size, want[i].size) << i;
            }
        }
        // The expected bytes are worked out the way the chain runs: a's 8-byte output over the
        // input, then b's 4-byte output over that.
        EXPECT_EQ(b.out(0), npuOutput(0, 0, {npuOutput(0, 0, {b.in(0)}, 8)}, 4));
        KZ_JOINT_DestroyExecutionContext(ctx);
        KZ_JOINT_DestroyHandle(h);
        // Cleared because the next pass opens new ones and TearDown() destroys whatever is still
        // set.
        ctx = nullptr;
        h = nullptr;
    }
}

// A failed cache operation fails the run with its line.
TEST_F(RunTest, CacheFailuresFailTheRun) {
    open(batch4());
    jt::Buffers b(KZ_JOINT_GetIOInfo(h));
    KZ_JOINT_IO_T io = b.io();
    // The failures are armed one at a time in the order of a run: the flush before the task, then
    // the invalidate after it, then the result of the task itself. Each one is used up by the run
    // that follows.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_FLUSH, 1, -3);
    std::string err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_EQ(err, "KZ_SYS_MemFlushCache failed img\n");
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_INVALIDATE, 1, -3);
    err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_EQ(err, "KZ_SYS_MemInvalidateCache failed out, error code -3\n");
    // As a signed 32-bit number 0x80060001 is -2147090431, and this is the form the message
    // prints.
    KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(0x80060001u));
    err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_EQ(err, "KZ_NPU_SDK_EX_ADV_Run_task_sync failed " + std::to_string(static_cast<int32_t>(0x80060001u)) + "\n");
    // An output without a physical address.
    Buf out(8);
    io.pOutputs = &out.rec;
    err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_EQ(err, "out physical address required\n");
    // And the context still runs.
    io = b.io();
    EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), 0);
}

// A context destroyed after its handle frees its buffers without the
// handle.
TEST_F(RunTest, ContextOutlivesItsHandle) {
    open(chain());
    KZ_JOINT_DestroyHandle(h);
    h = nullptr;
    // The models go with the handle even though a context made from it is still alive.
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    // No input or output buffers were made in this test, so the one remaining block can only be
    // the context's.
    EXPECT_EQ(u.u32MemBlocks, 1u) << "the intermediate buffer";
    EXPECT_EQ(KZ_JOINT_DestroyExecutionContext(ctx), 0);
    ctx = nullptr;
}

// A chain whose first model is a warp model: the driver rewrites the warp
// block inside that model's run, and its debug line there is where the run
// below is held.
const char *kWarpChain = R"(
model_infos { model_type: NEU name: "a" post_process: NONE
  input_nodes { tensor: "img" } input_nodes { tensor: "warp" data_type: FLOAT32 } output_nodes { tensor: "mid" }
  runtime_vars { tensor_name: "warp" var_name: "w0" index: 0 type: WARP } }
model_infos { model_type: NEU name: "b" inputs: "x" outputs: "out" post_process: NONE }
model_edges { from { model: "a" tensor: "mid" } to { model: "b" tensor: "x" } }
inputs { model: "a" tensor: "img" } inputs { model: "a" tensor: "warp" }
outputs { model: "b" tensor: "out" }
original_input_names: "img" original_input_names: "warp" original_output_names: "out"
)";

// The driver's lines at debug level go to a sink that holds the first warp
// line's thread until the gate opens; everything back as it was at the end.
class DriverLineGate {
public:
    // The old level is copied into a string because setenv may invalidate the pointer getenv
    // returned. Whether it was set at all is kept apart, since the destructor must unset the
    // variable in that case. The level takes effect only when it is reloaded.
    DriverLineGate() {
        const char *old = getenv("KZ_NPU_SDK_LOG_LEVEL");
        hadLevel_ = old != nullptr;
        if (old)
            oldLevel_ = old;
        setenv("KZ_NPU_SDK_LOG_LEVEL", "DEBUG", 1);
        kz_npu_sdk_reload_log_level();
        kz_npu_sdk_set_log_sink(&DriverLineGate::sink, this);
    }
    ~DriverLineGate() {
        // Opens the gate first, so a thread still waiting in the sink is let go before the sink is
        // removed and the mutex disappears.
        open();
        kz_npu_sdk_set_log_sink(nullptr, nullptr);
        if (hadLevel_)
            setenv("KZ_NPU_SDK_LOG_LEVEL", oldLevel_.c_str(), 1);
        else
            unsetenv("KZ_NPU_SDK_LOG_LEVEL");
        kz_npu_sdk_reload_log_level();
    }
    // Returns false after 60 seconds if no warp line arrived, so a run that never gets there fails
    // the test instead of hanging it.
    bool waitHeld() {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] { return held_; });
    }
    // The gate stays open afterwards: later warp lines pass straight through, and calling this
    // again does no harm.
    void open() {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    // Runs on the thread that logs, so blocking here holds the run inside the driver. Other lines
    // return at once. Waiting gives up the mutex, which lets waitHeld() and open() take it
    // meanwhile.
    static void sink(const char *line, void *ctx) {
        auto *g = static_cast<DriverLineGate *>(ctx);
        if (!std::strstr(line, "warp_tiles"))
            return;
        std::unique_lock<std::mutex> l(g->m_);
        g->held_ = true;
        g->cv_.notify_all();
        g->cv_.wait(l, [&] { return g->open_; });
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, open_ = false;
    bool hadLevel_ = false;
    std::string oldLevel_;
};

// A context destroyed while a run on it is inside the driver on another
// thread goes when that run returns: the run finishes through the context's
// intermediate buffer, and then the buffer is freed.
TEST_F(RunTest, ContextDestroyedDuringARunGoesWhenItReturns) {
    // Model a has a warp tile from (0, 0) to (3, 3), the whole 4 x 4 image, and takes a
    // runtime-variable buffer; without these the driver would have no warp line to be held at.
    h = create(jt::package(
        kWarpChain, {{"a.neu", neu({{{"img", true, {1, 4, 4, 1}, 8, {0, 0, 3, 3}}, {"mid", false, {1, 8}}}, 0, {}, true})},
                     {"b.neu", neu({{{"x", true, {1, 8}}, {"out", false, {1, 4}}}})}}));
    ASSERT_NE(h, nullptr);
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(h);
    ASSERT_EQ(info->nInputSize, 2u);
    jt::Buffers b(info);
    b.fill(5);
    // A 3 x 3 identity matrix, nine floats or 36 bytes, for the second input, which is "warp" in
    // the topology's order.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(b.inputs[1].nSize, sizeof identity);
    std::memcpy(b.inputs[1].pVirAddr, identity, sizeof identity);
    KZ_SYS_USAGE_T start, with, held, end;
    // Usage is measured before the context exists, with it, during the destroy and at the end.
    // Comparing the readings separates the context's block from the input and output buffers,
    // which live throughout.
    KZ_SYS_GetUsage(&start);
    ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &ctx), 0);
    KZ_SYS_GetUsage(&with);
    ASSERT_EQ(with.u32MemBlocks, start.u32MemBlocks + 1) << "the intermediate buffer";

    DriverLineGate gate;
    KZ_JOINT_IO_T io = b.io();
    KZ_S32 rc = -1;
    // From here to the join only EXPECT checks are used: a fatal assertion would return with the
    // thread still joinable, and destroying such a thread ends the program.
    std::thread run([&] { rc = KZ_JOINT_RunSync(h, ctx, &io); });
    bool wasHeld = gate.waitHeld();
    EXPECT_TRUE(wasHeld);
    if (wasHeld) {
        // Succeeds at once although the run is inside the driver; the memory has to stay, as model
        // b has yet to read the intermediate buffer.
        EXPECT_EQ(KZ_JOINT_DestroyExecutionContext(ctx), 0);
        KZ_SYS_GetUsage(&held);
        EXPECT_EQ(held.u32MemBlocks, with.u32MemBlocks) << "the run still holds the context";
        EXPECT_EQ(held.u64MemBytes, with.u64MemBytes);
    }
    gate.open();
    run.join();
    // If the run was never held, the context was not destroyed above and is destroyed here. Either
    // way it is gone exactly once by the next line, which keeps TearDown() away from it.
    if (!wasHeld)
        KZ_JOINT_DestroyExecutionContext(ctx);
    ctx = nullptr;
    // Read only after the join, so the other thread has finished writing it. The initial -1 cannot
    // pass for success.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(b.out(0), npuOutput(0, 0, {npuOutput(0, 0, {b.in(0)}, 8)}, 4));
    // Back to the reading taken before the context was created: the run's end has released the
    // buffer.
    KZ_SYS_GetUsage(&end);
    EXPECT_EQ(end.u32MemBlocks, start.u32MemBlocks);
    EXPECT_EQ(end.u64MemBytes, start.u64MemBytes);
}

// The handle's contiguous memory: the stand-in's reports of its models and
// the contexts' intermediate buffers, while contexts come and go on
// another thread.
TEST_F(RunTest, CmmUsageCountsModelsAndLiveContexts) {
    h = create(chain());
    KZ_U32 base = 0;
    ASSERT_EQ(KZ_JOINT_GetCMMUsage(h, &base), 0);
    uint32_t ids[2];
    ASSERT_EQ(KZ_NPU_HOST_ListModels(ids, 2), 2u);
    uint32_t models = 0;
    for (uint32_t id : ids) {
        KZ_NPU_HOST_MODEL_T m;
        KZ_NPU_HOST_GetModel(id, &m);
        models += m.nDotNeuLen;
    }
    EXPECT_EQ(base, models);
    KZ_JOINT_EXECUTION_CONTEXT c1 = nullptr;
    ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &c1), 0);
    KZ_U32 with = 0;
    ASSERT_EQ(KZ_JOINT_GetCMMUsage(h, &with), 0);
    // The 8 bytes are the "mid" buffer of the one live context.
    EXPECT_EQ(with, base + 8);
    std::atomic<bool> stop{false};
    // The other thread has at most one context at a time, so a reading may be base + 8 or base +
    // 16. Any other value would mean a context was counted half made or after it had gone.
    std::thread churn([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            KZ_JOINT_EXECUTION_CONTEXT c = nullptr;
            EXPECT_EQ(KZ_JOINT_CreateExecutionContext(h, &c), 0);
            KZ_JOINT_DestroyExecutionContext(c);
        }
    });
    for (int i = 0; i < 200; ++i) {
        KZ_U32 u = 0;
        ASSERT_EQ(KZ_JOINT_GetCMMUsage(h, &u), 0);
        EXPECT_TRUE(u == base + 8 || u == base + 16) << u;
    }
    stop = true;
    churn.join();
    KZ_JOINT_DestroyExecutionContext(c1);
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_GET_CMM_INFO, 0, -9);
    // The 77 is a marker: a failed query must leave the caller's variable as it was.
    KZ_U32 u = 77;
    std::string err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_GetCMMUsage(h, &u), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_EQ(err, "get neu model cmm info failed -9\n");
    EXPECT_EQ(u, 77u);
}

// Buffers of each memory kind and strategy, and the refusals.
TEST_F(RunTest, BuffersOfEachKind) {
    KZ_JOINT_IOMETA_T meta;
    std::memset(&meta, 0, sizeof meta);
    meta.nSize = 1000;
    KZ_JOINT_IO_BUFFER_T b;
    // Both strategies give a 128-byte aligned contiguous block with the same label; only the
    // caching differs.
    for (auto kind : {KZ_JOINT_ABST_DEFAULT, KZ_JOINT_ABST_CACHED}) {
        meta.eMemoryType = KZ_JOINT_MT_PHYSICAL;
        ASSERT_EQ(KZ_JOINT_AllocBuffer(&meta, &b, kind), 0);
        KZ_SYS_HOST_BLOCK_T d;
        ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(b.phyAddr, &d), 0);
        EXPECT_EQ(d.u64Size, 1000u);
        EXPECT_EQ(d.u32Align, 128u);
        EXPECT_EQ(d.bCached, kind == KZ_JOINT_ABST_CACHED ? 1u : 0u);
        EXPECT_STREQ(d.szToken, "joint");
        EXPECT_NE(b.pVirAddr, nullptr);
        EXPECT_EQ(b.nSize, 1000u);
        for (uint32_t w : b.nReserved)
            EXPECT_EQ(w, 0u);
        EXPECT_EQ(KZ_JOINT_FreeBuffer(&b), 0);
        EXPECT_EQ(b.phyAddr, 0u);
        EXPECT_EQ(b.pVirAddr, nullptr);
        // Freeing clears the two addresses but keeps the size. The cleared addresses are what
        // makes the second call below a harmless success.
        EXPECT_EQ(b.nSize, 1000u);
        EXPECT_EQ(KZ_JOINT_FreeBuffer(&b), 0);
    }
    meta.eMemoryType = KZ_JOINT_MT_VIRTUAL;
    ASSERT_EQ(KZ_JOINT_AllocBuffer(&meta, &b, KZ_JOINT_ABST_DEFAULT), 0);
    EXPECT_EQ(b.phyAddr, 0u);
    std::memset(b.pVirAddr, 1, 1000);
    // The array is handed over here: FreeBuffer also takes care of the auxiliary pointer and sets
    // it to null, so the test does not delete it.
    b.pAuxArray = new KZ_U8[3];
    EXPECT_EQ(KZ_JOINT_FreeBuffer(&b), 0);
    EXPECT_EQ(b.pAuxArray, nullptr);
    EXPECT_EQ(KZ_JOINT_FreeBuffer(nullptr), 0);

    std::string err = jt::stderrOf([&] {
        // The value 2 lies outside the two strategies used above, and the refusal prints it.
        EXPECT_EQ(KZ_JOINT_AllocBuffer(&meta, &b, static_cast<KZ_JOINT_ALLOC_BUFFER_STRATEGY_T>(2)),
                  KZ_ERR_NPU_JOINT_INVALID_PARAM);
    });
    EXPECT_EQ(err, "strategy 2 not supported\n");
    meta.eMemoryType = KZ_JOINT_MT_INVALID;
    KZ_SYS_USAGE_T before, after;
    KZ_SYS_GetUsage(&before);
    EXPECT_EQ(KZ_JOINT_AllocBuffer(&meta, &b, KZ_JOINT_ABST_DEFAULT), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    EXPECT_EQ(b.pVirAddr, nullptr);
    meta.eMemoryType = KZ_JOINT_MT_PHYSICAL;
    // The default strategy allocates through the uncached call, so that is the one to fail; a
    // failure set on the cached call would not be met here.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_ALLOC, 1, -1);
    err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_AllocBuffer(&meta, &b, KZ_JOINT_ABST_DEFAULT), KZ_ERR_NPU_JOINT_INIT_FAILED); });
    EXPECT_EQ(err, "KZ_SYS_MemAlloc failed\n");
    KZ_SYS_GetUsage(&after);
    // Neither the invalid memory type nor the failed allocation may leave a block behind.
    EXPECT_EQ(after.u32MemBlocks, before.u32MemBlocks);
    EXPECT_EQ(KZ_JOINT_AllocBuffer(nullptr, &b, KZ_JOINT_ABST_DEFAULT), KZ_ERR_NPU_JOINT_INVALID_PARAM);
}

// The interface's argument rules and the driver's answers passed on.
TEST_F(RunTest, ArgumentsAndDriverQueries) {
    EXPECT_STREQ(KZ_JOINT_GetVersion(), "0.5.17");
    // Compares addresses, not text: both calls must return the same string, so callers need not
    // free or copy it.
    EXPECT_EQ(KZ_JOINT_GetVersion(), KZ_JOINT_GetVersion());
    EXPECT_STREQ(KZ_JOINT_TOKEN, "joint");
    KZ_JOINT_HANDLE hh = nullptr;
    uint8_t byte = 0;
    EXPECT_EQ(KZ_JOINT_CreateHandle(&hh, &byte, 0), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    EXPECT_EQ(KZ_JOINT_CreateHandle(nullptr, &byte, 1), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    EXPECT_EQ(KZ_JOINT_GetIOInfo(nullptr), nullptr);
    EXPECT_EQ(KZ_JOINT_GetModelToolsVersion(nullptr), nullptr);
    EXPECT_EQ(KZ_JOINT_DestroyHandle(nullptr), 0);
    EXPECT_EQ(KZ_JOINT_DestroyExecutionContext(nullptr), 0);
    KZ_NPU_SDK_EX_MODEL_TYPE_T type;
    EXPECT_EQ(KZ_JOINT_GetVNPUMode(nullptr, &type), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    EXPECT_EQ(KZ_JOINT_GetVNPUHardMode(nullptr), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    EXPECT_EQ(KZ_JOINT_Adv_Init(nullptr), KZ_ERR_NPU_JOINT_INVALID_PARAM);

    // The same batch-4 graph, but with model type 3, a value that both the mode query and the
    // component list below must report.
    open(jt::package(kBatch4, {{"m.neu", neu({{{"img", true, {4, 6}}, {"out", false, {4, 2}}}, 3})}}));
    EXPECT_EQ(KZ_JOINT_GetVNPUMode(h, nullptr), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    ASSERT_EQ(KZ_JOINT_GetVNPUMode(h, &type), 0);
    EXPECT_EQ(type, 3);
    EXPECT_STREQ(KZ_JOINT_GetModelToolsVersion(h), "");
    KZ_JOINT_COMPONENT_T *comps = nullptr;
    KZ_U32 n = 0;
    ASSERT_EQ(KZ_JOINT_ADV_GetComponents(ctx, &comps, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(comps[0].pName, "m");
    EXPECT_EQ(comps[0].eModelType, 3);
    EXPECT_EQ(KZ_JOINT_ADV_GetComponents(ctx, nullptr, &n), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    KZ_JOINT_IO_T io;
    std::memset(&io, 0, sizeof io);
    // The zeroed IO has no inputs, which alone would give the run error seen in the batch cases.
    // Getting the parameter error instead shows that null handles and contexts are checked first.
    EXPECT_EQ(KZ_JOINT_RunSync(h, nullptr, &io), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    EXPECT_EQ(KZ_JOINT_RunSync(nullptr, ctx, &io), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, nullptr), KZ_ERR_NPU_JOINT_INVALID_PARAM);

    KZ_NPU_SDK_EX_HARD_MODE_T mode;
    // The attribute query is made to answer 2 and then to fail with -4; the interface passes both
    // on unchanged.
    KZ_NPU_HOST_OverrideValue(KZ_NPU_HOST_OP_GET_ATTR, 2);
    EXPECT_EQ(KZ_JOINT_GetVNPUHardMode(&mode), 0);
    EXPECT_EQ(mode, 2);
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_GET_ATTR, 0, -4);
    EXPECT_EQ(KZ_JOINT_GetVNPUHardMode(&mode), -4);
    KZ_NPU_SDK_EX_ATTR_T attr;
    std::memset(&attr, 0, sizeof attr);
    // A hard mode of 7 is refused, and here the caller gets the interface's own initialisation
    // error. The valid mode afterwards shows that the refusal does not block a later attempt.
    attr.eHardMode = static_cast<KZ_NPU_SDK_EX_HARD_MODE_T>(7);
    EXPECT_EQ(KZ_JOINT_Adv_Init(&attr), KZ_ERR_NPU_JOINT_INIT_FAILED);
    attr.eHardMode = KZ_NPU_VIRTUAL_DISABLE;
    EXPECT_EQ(KZ_JOINT_Adv_Init(&attr), 0);
}

} // namespace
