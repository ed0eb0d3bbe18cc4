// Dynamic batch: the handle an execution context picks and how the caller's
// buffers are spread over that handle's tensors.
#include <condition_variable>
#include <map>
#include <mutex>

#include "npu_test_util.h"

namespace npu_test {
namespace {

using BatchTest = NpuTest;

// Kept unsigned because the calls return signed results, and a code with its top bit set, such as
// the 0x80060088 in the log texts below, comes back negative. Comparisons with these two constants
// cast the result to uint32_t first.
const uint32_t kInvalid = KZ_NPU_SDK_EX_ERR_INVALID_ARG;
const uint32_t kUnsupported = KZ_NPU_SDK_EX_ERR_UNSUPPORTED;

// Driver handles of the batch fixture by batch size.
std::map<uint32_t, uint32_t> byBatch() {
    std::vector<uint32_t> m = loadedModels();
    // A non-fatal check, since ASSERT_EQ returns no value and does not compile in a function that
    // returns a map. The test after it keeps m[3] from being read past the end.
    EXPECT_EQ(m.size(), 4u);
    if (m.size() != 4)
        return {};
    // The pairing rests on load order alone: the root model, batch 1, comes first and its
    // sub-models follow as 2, 4 and 8. Reordering the fixture's sub-models breaks this table.
    return {{1, m[0]}, {2, m[1]}, {4, m[2]}, {8, m[3]}};
}

// One context goes through the whole table, so each row starts from the batch that the last
// accepted row left. An accepted row is also run, and the recorded task tells which driver handle
// was picked.
TEST_F(BatchTest, ContextPicksTheSmallestHandleThatFits) {
    KZ_NPU_SDK_EX_HANDLE_T h = create(fixtureModel("batch"));
    ASSERT_NE(h, nullptr);
    // Read while the fixture's four models are the only ones loaded, as byBatch expects exactly
    // that number.
    std::map<uint32_t, uint32_t> driver = byBatch();
    KZ_NPU_SDK_EX2_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(KZ_NPU_SDK_EX2_CreateExecutionContext(h, &ctx, nullptr), 0);
    KZ_NPU_SDK_EX2_BATCH_INFO_T info{};
    EXPECT_EQ(KZ_NPU_SDK_EX2_GetBatchInfo(ctx, &info), 0);
    EXPECT_EQ(info.eBatchType, KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT);
    EXPECT_EQ(info.nBatchSize, 1u) << "the model's own batch without a request";

    struct Case {
        // The type is a raw number so that rows can hold values the call must refuse, such as 77.
        // Accepted values are 1, one buffer for the whole batch, and 2, one buffer per item.
        // handleBatch is 0 in refused rows, which stop before it is looked up.
        uint32_t type, size, rc, handleBatch;
        const char *message;
    } cases[] = {
        {2, 1, 0, 1, nullptr},
        {2, 2, 0, 2, nullptr},
        {2, 3, 0, 4, nullptr},
        {2, 4, 0, 4, nullptr},
        {2, 5, 0, 8, nullptr},
        {2, 8, 0, 8, nullptr},
        {2, 9, kUnsupported, 0, "batch size 9 exceeded MAX batch size 8"},
        {2, 0, kInvalid, 0, "batch size 0 can not run"},
        {3, 2, kInvalid, 0, nullptr},
        {0, 2, kInvalid, 0, nullptr},
        {77, 2, kInvalid, 0, nullptr},
        {1, 3, 0, 4, nullptr},
        {1, 8, 0, 8, nullptr},
    };
    // Starts as the batch the context reported above, so that even a refusal in the first row
    // would have a value to be compared with.
    KZ_NPU_SDK_EX2_BATCH_INFO_T current{KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " size " + std::to_string(c.size));
        KZ_NPU_SDK_EX2_BATCH_INFO_T want;
        setWord(&want.eBatchType, c.type);
        want.nBatchSize = c.size;
        // Without this, a message logged by an earlier row could satisfy the check of this one.
        log->clear();
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_SetBatchInfo(ctx, &want)), c.rc);
        if (c.message) {
            EXPECT_TRUE(log->contains(c.message));
        }
        // After size 8 is accepted, the five refused rows that follow must all read back type 2,
        // size 8, until type 1, size 3 replaces it.
        if (c.rc == 0)
            current = want;
        EXPECT_EQ(KZ_NPU_SDK_EX2_GetBatchInfo(ctx, &info), 0);
        EXPECT_EQ(word(info.eBatchType), word(current.eBatchType)) << "a failure keeps the previous batch";
        EXPECT_EQ(info.nBatchSize, current.nBatchSize);
        if (c.rc != 0)
            continue;
        // Fetched again in every accepted row, because the number of described tensors changes
        // with the batch.
        const KZ_NPU_SDK_EX_IO_INFO_T *io = KZ_NPU_SDK_EX2_GetIOInfo(ctx);
        ASSERT_NE(io, nullptr);
        // The fixture has one input and one output tensor. Type 2 with size 5 therefore describes
        // 5 buffers per direction, while type 1 with size 3 describes a single one.
        uint32_t per = c.type == 1 ? 1 : c.size;
        EXPECT_EQ(io->nInputSize, per);
        EXPECT_EQ(io->nOutputSize, per);
        IoBuffers b(io);
        KZ_NPU_SDK_EX_IO_T set = b.io();
        KZ_NPU_HOST_ClearTasks();
        ASSERT_EQ(KZ_NPU_SDK_EX2_RunTaskSync(ctx, &set, nullptr), 0);
        std::vector<KZ_NPU_HOST_TASK_T> t = recordedTasks();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].nHandle, driver[c.handleBatch]);
        // Size 5 runs on the handle of 8 and so gives 8 inputs, 8 outputs and 1 weight block, 17
        // buffers, although the caller brought only 5 per direction.
        EXPECT_EQ(t[0].nBufNum, 2 * c.handleBatch + 1) << "every tensor of the handle and the weights";
    }
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_SetBatchInfo(ctx, nullptr)), kInvalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_SetBatchInfo(nullptr, &info)), kInvalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_GetBatchInfo(ctx, nullptr)), kInvalid);
    EXPECT_EQ(KZ_NPU_SDK_EX2_GetIOInfo(nullptr), nullptr);
    EXPECT_EQ(KZ_NPU_SDK_EX2_DestroyExecutionContext(ctx), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX2_DestroyExecutionContext(nullptr), 0);

    // Creation with a batch the model cannot serve leaves no context.
    KZ_NPU_SDK_EX2_BATCH_INFO_T nine{KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT, 9};
    // The variable still holds the destroyed context. Clearing it lets the check below show that a
    // failed creation writes nothing.
    ctx = nullptr;
    log->clear();
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_CreateExecutionContext(h, &ctx, &nine)), kUnsupported);
    // Creation passes its batch on to the same setter the table used, so the setter's refusal is
    // logged and its code becomes the result of the creation.
    EXPECT_TRUE(log->contains("KZ_NPU_SDK_EX2_SetBatchInfo failed, error code 0x80060088"));
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_CreateExecutionContext(nullptr, &ctx, &nine)), kInvalid);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_CreateExecutionContext(h, nullptr, &nine)), kInvalid);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

// Collects the completion of an asynchronous run. The callback may arrive on another thread, so
// the fields are written under the mutex, and the object has to outlive the callback.
struct Done {
    static void cb(KZ_NPU_SDK_EX_HANDLE_T h, KZ_NPU_SDK_EX_TASK_ID_T, int32_t result, void *user) {
        Done *d = static_cast<Done *>(user);
        std::lock_guard<std::mutex> g(d->mu);
        d->handle = h;
        d->result = result;
        d->calls++;
        // Notifies while the lock is held: the waiter owns this object and could otherwise return
        // and destroy the condition variable before the call reaches it.
        d->cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lk(mu);
        // The predicate covers a completion that arrives before the wait starts, as well as
        // spurious wake-ups.
        cv.wait(lk, [&] { return calls > 0; });
    }
    std::mutex mu;
    std::condition_variable cv;
    KZ_NPU_SDK_EX_HANDLE_T handle = nullptr;
    // Starts at a value other than 0, so that a callback that never ran cannot pass for success.
    int32_t result = -1;
    int calls = 0;
};

// Runs three items on the handle of four in both batch types and compares the buffer addresses the
// driver received. A slot without an item of its own must point at item 0.
TEST_F(BatchTest, CallerBuffersSpreadOverTheChosenHandle) {
    KZ_NPU_SDK_EX_HANDLE_T h = create(fixtureModel("batch"));
    ASSERT_NE(h, nullptr);

    // One buffer per item: three items on the handle of four, slot 3 reuses item 0.
    KZ_NPU_SDK_EX2_BATCH_INFO_T split{KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT, 3};
    KZ_NPU_SDK_EX2_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(KZ_NPU_SDK_EX2_CreateExecutionContext(h, &ctx, &split), 0);
    const KZ_NPU_SDK_EX_IO_INFO_T *io = KZ_NPU_SDK_EX2_GetIOInfo(ctx);
    ASSERT_EQ(io->nInputSize, 3u);
    EXPECT_STREQ(io->pInputs[2].pName, "in_batch2");
    EXPECT_STREQ(io->pOutputs[0].pName, "out_batch0");
    {
        IoBuffers b(io);
        b.fillInputs(5);
        KZ_NPU_SDK_EX_IO_T set = b.io();
        KZ_NPU_HOST_ClearTasks();
        ASSERT_EQ(KZ_NPU_SDK_EX2_RunTaskSync(ctx, &set, nullptr), 0);
        std::vector<KZ_NPU_HOST_TASK_T> t = recordedTasks();
        ASSERT_EQ(t.size(), 1u);
        // Four inputs, four outputs and one weight block.
        ASSERT_EQ(t[0].nBufNum, 9u);
        for (uint32_t k = 0; k < 4; ++k) {
            // Slots 0 to 3 are inputs and 4 to 7 outputs. For k = 3 the expected item is 0, so
            // slot 3 repeats input buffer 0 and slot 7 repeats output buffer 0.
            const KZ_NPU_SDK_EX_BUF_T &in = b.inputs[k < 3 ? k : 0];
            const KZ_NPU_SDK_EX_BUF_T &out = b.outputs[k < 3 ? k : 0];
            EXPECT_EQ(t[0].pBufs[k].u64Addr, in.innerPhyAddr) << k;
            EXPECT_EQ(t[0].pBufs[4 + k].u64Addr, out.innerPhyAddr) << k;
        }
        // Outputs 1 and 2 are the NPU's for inputs 0, 1, 2 and 0 again.
        for (uint32_t j = 1; j < 3; ++j) {
            Bytes out = b.output(j);
            for (uint32_t k = 0; k < out.size(); ++k) {
                // Byte k of output j is 17 * (j + 1) plus byte k of the four input slots, cut to 8
                // bits: output 1 starts from 34 and output 2 from 51. Item 0 counts twice because
                // it also fills slot 3, and the modulo wraps inputs shorter than k.
                uint32_t v = 17u * (j + 1);
                for (uint32_t i : {0u, 1u, 2u, 0u})
                    v += static_cast<const uint8_t *>(b.inputs[i].pInnerVirAddr)[k % b.inputs[i].nInnerSize];
                ASSERT_EQ(out[k], static_cast<uint8_t>(v)) << "output " << j << " byte " << k;
            }
        }
        KZ_NPU_SDK_EX_IO_T wrong = set;
        // The count must match the 3 tensors the context describes; the 4 slots of the handle
        // behind it do not matter to the caller.
        wrong.nInputSize = 2;
        log->clear();
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_RunTaskSync(ctx, &wrong, nullptr)), kInvalid);
        EXPECT_TRUE(log->contains("invalid IO params"));
    }

    // One buffer for the whole batch: items at their offsets.
    KZ_NPU_SDK_EX2_BATCH_INFO_T whole{KZ_NPU_SDK_EX2_BATCH_TYPE_N, 3};
    ASSERT_EQ(KZ_NPU_SDK_EX2_SetBatchInfo(ctx, &whole), 0);
    // The description fetched for the split batch no longer applies once the batch has changed.
    io = KZ_NPU_SDK_EX2_GetIOInfo(ctx);
    ASSERT_EQ(io->nInputSize, 1u);
    ASSERT_EQ(io->nOutputSize, 1u);
    EXPECT_STREQ(io->pInputs[0].pName, "in");
    EXPECT_EQ(std::vector<int32_t>(io->pInputs[0].pShape, io->pInputs[0].pShape + io->pInputs[0].nShapeNDim),
              (std::vector<int32_t>{3, 16, 16, 3}));
    // An item is 16 * 16 * 3 = 768 bytes, so the buffer holds 2304. It is sized for the 3
    // requested items and not for the 4 slots of the handle.
    EXPECT_EQ(io->pInputs[0].nSize, 3u * 768);
    EXPECT_EQ(io->pInputs[0].nInnerSize, 3u * 768);
    EXPECT_EQ(io->pOutputs[0].nSize, 24u);
    {
        IoBuffers b(io);
        // The descriptors point into b, so b and both vectors must stay alive until the
        // asynchronous run has completed.
        std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> ain{{&b.inputs[0], {}}}, aout{{&b.outputs[0], {}}};
        KZ_NPU_SDK_EX_ADV_RESOURCE_T res{};
        // The 2 after the output count is the weight index, which both recorded tasks must show as
        // nWbtIndex.
        res.tIo = {ain.data(), 1, aout.data(), 1, 2, nullptr, 0, {}};
        Done done;
        res.pfnCallback = &Done::cb;
        res.pUserData = &done;
        KZ_NPU_SDK_EX_TASK_ID_T id = 0;
        KZ_NPU_HOST_ClearTasks();
        ASSERT_EQ(KZ_NPU_SDK_EX2_ADV_RunTaskAsync(ctx, &res, &id), 0);
        // Nothing in done may be read before this returns, and leaving the block earlier would
        // destroy it under a pending callback.
        done.wait();
        EXPECT_EQ(done.result, 0);
        EXPECT_NE(done.handle, h) << "the completion names the handle that ran";
        ASSERT_NE(KZ_NPU_SDK_EX_Get_io_info(done.handle), nullptr);
        EXPECT_EQ(KZ_NPU_SDK_EX_Get_io_info(done.handle)->nInputSize, 4u);
        // The same IO set is run synchronously, so both recorded tasks have to satisfy the same
        // address checks.
        ASSERT_EQ(KZ_NPU_SDK_EX2_ADV_RunTaskSync(ctx, &res.tIo), 0);
        std::vector<KZ_NPU_HOST_TASK_T> t = recordedTasks();
        ASSERT_EQ(t.size(), 2u);
        for (const KZ_NPU_HOST_TASK_T &task : t) {
            ASSERT_EQ(task.nBufNum, 9u);
            for (uint32_t k = 0; k < 4; ++k) {
                // Items lie back to back: inputs of slots 1 and 2 start at 768 and 1536, outputs
                // at 8 and 16, and slot 3 goes back to offset 0.
                uint32_t at = k < 3 ? k : 0;
                EXPECT_EQ(task.pBufs[k].u64Addr, b.inputs[0].innerPhyAddr + at * 768u) << k;
                EXPECT_EQ(task.pBufs[k].u32Len, 768u);
                EXPECT_EQ(task.pBufs[4 + k].u64Addr, b.outputs[0].innerPhyAddr + at * 8u) << k;
                EXPECT_EQ(task.pBufs[4 + k].u32Len, 8u);
            }
            EXPECT_EQ(task.nWbtIndex, 2u);
        }
    }
    EXPECT_EQ(KZ_NPU_SDK_EX2_DestroyExecutionContext(ctx), 0);

    // The handle still runs after its context went.
    IoBuffers b(KZ_NPU_SDK_EX_Get_io_info(h));
    KZ_NPU_SDK_EX_IO_T set = b.io();
    EXPECT_EQ(KZ_NPU_SDK_EX_Run_task_sync(h, &set), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

// Three models at the edges of batch support: one refused for any context, one refused for a
// single packed buffer, and one where two handles fit equally well.
TEST_F(BatchTest, ModelsThatCannotServeABatch) {
    using Layers = std::vector<std::unique_ptr<iom::KZ590ALayerMetaT>>;
    auto make = [](Layers l) { return packModel(*modelOf(std::move(l))); };

    // One tensor of N 4 per direction: no dynamic batch.
    Layers l;
    l.push_back(layer("img", 1, {4, 8}, 8));
    l.push_back(layer("out", 2, {4, 2}, 8));
    KZ_NPU_SDK_EX_HANDLE_T h = create(make(std::move(l)));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KZ_NPU_SDK_EX2_IsSupportDynamicBatch(h), 0);
    KZ_NPU_SDK_EX2_CONTEXT_T ctx = nullptr;
    log->clear();
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_CreateExecutionContext(h, &ctx, nullptr)), kUnsupported);
    EXPECT_TRUE(log->contains("InputBatchType(1) OutputBatchType(1), can not create execution context!"));
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);

    // Items of N 2 cannot be packed into one buffer per batch.
    l.clear();
    l.push_back(layer("x_batch0", 1, {2, 4}, 8));
    l.push_back(layer("x_batch1", 1, {2, 4}, 8));
    l.push_back(layer("y_batch0", 2, {2, 4}, 8));
    l.push_back(layer("y_batch1", 2, {2, 4}, 8));
    // The handle itself is created, as the _batch0 and _batch1 names form a proper group. The
    // refusal comes when a context asks for one buffer, and it names the tensor by its stem x.
    h = create(make(std::move(l)));
    ASSERT_NE(h, nullptr);
    KZ_NPU_SDK_EX2_BATCH_INFO_T whole{KZ_NPU_SDK_EX2_BATCH_TYPE_N, 2};
    log->clear();
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX2_CreateExecutionContext(h, &ctx, &whole)), kUnsupported);
    EXPECT_TRUE(log->contains("tensor x can not hold a batch of 2 in one buffer"));
    EXPECT_TRUE(log->contains("create_dynamic_batch_io_info failed, error code 0x80060088"));
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);

    // Equal batch sizes: the root goes before its sub-model.
    auto model = [] {
        Layers a;
        a.push_back(layer("x_batch0", 1, {1, 4}, 8));
        a.push_back(layer("x_batch1", 1, {1, 4}, 8));
        a.push_back(layer("y_batch0", 2, {1, 4}, 8));
        a.push_back(layer("y_batch1", 2, {1, 4}, 8));
        return modelOf(std::move(a));
    };
    // Root and sub-model come from the same builder, so both serve batch 2 and only their order
    // can decide. The recorded handle must be the first one loaded.
    auto root = model();
    root->sub_models.push_back(model());
    h = create(packModel(*root));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(loadedModels().size(), 2u);
    KZ_NPU_SDK_EX2_BATCH_INFO_T two{KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT, 2};
    ASSERT_EQ(KZ_NPU_SDK_EX2_CreateExecutionContext(h, &ctx, &two), 0);
    IoBuffers b(KZ_NPU_SDK_EX2_GetIOInfo(ctx));
    KZ_NPU_SDK_EX_IO_T set = b.io();
    KZ_NPU_HOST_ClearTasks();
    ASSERT_EQ(KZ_NPU_SDK_EX2_RunTaskSync(ctx, &set, nullptr), 0);
    EXPECT_EQ(recordedTasks().at(0).nHandle, loadedModels()[0]);
    EXPECT_EQ(KZ_NPU_SDK_EX2_DestroyExecutionContext(ctx), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

} // namespace
} // namespace npu_test
