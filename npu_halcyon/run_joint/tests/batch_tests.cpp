// Dynamic-batch graphs: one driver context per batch size, the batch rules
// of a dynamic graph, and the warp records of its runtime variables.
#include <cstring>
#include <list>

#include "joint_test_util.h"
#include "joint_testing.h"
#include "kz_test.h"
#include "kz_test_validators.h"

namespace {

using jt::Bytes;
using jt::npuOutput;

// The driver's own dynamic-batch fixture: handles for 1, 2, 4 and 8 items
// of a [16, 16, 3] input and an 8-byte output.
Bytes batchModel() {
    std::string dir = std::string(KZ_SOURCE_DIR) + "/npu_halcyon/npu_driver/";
    return kztest::flatcBinary(dir + "vcs_model/dot_neu/dot_neu.fbs",
                               kztest::readFile(dir + "interpreter_external/tests/fixtures/batch.json"));
}

std::string topo(const std::string &extra = "", const std::string &sizes = "1 2 4 8") {
    std::string list;
    for (char c : sizes)
        if (c != ' ')
            list += std::string("batch_sizes: ") + c + " ";
    return "model_infos { model_type: NEU name: \"d\" post_process: NONE " + list +
           "input_nodes { tensor: \"in\" } output_nodes { tensor: \"out\" } " +
           extra +
           " }\ninputs { model: \"d\" tensor: \"in\" }\noriginal_input_names: \"in\"\n"
           "outputs { model: \"d\" tensor: \"out\" }\noriginal_output_names: \"out\"\n";
}

struct Heap {
    std::vector<uint8_t> bytes;
    KZ_JOINT_IO_BUFFER_T rec;
};

class BatchTest : public jt::JointTest {
protected:
    void open(const std::string &t) {
        h = create(jt::package(t, {{"d.neu", batchModel()}}));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &ctx), 0);
    }
    void TearDown() override {
        for (auto &b : bufs)
            KZ_JOINT_FreeBuffer(&b);
        KZ_JOINT_DestroyExecutionContext(ctx);
        KZ_JOINT_DestroyHandle(h);
        JointTest::TearDown();
    }
    // A physical buffer of `size` bytes, freed with the test.
    KZ_JOINT_IO_BUFFER_T *buffer(uint32_t size) {
        KZ_JOINT_IOMETA_T m;
        std::memset(&m, 0, sizeof m);
        m.eMemoryType = KZ_JOINT_MT_PHYSICAL;
        m.nSize = size;
        bufs.emplace_back();
        std::memset(&bufs.back(), 0, sizeof bufs.back());
        if (size) {  // an empty record stays empty
            EXPECT_EQ(KZ_JOINT_AllocBuffer(&m, &bufs.back(), KZ_JOINT_ABST_CACHED), 0);
        }
        return &bufs.back();
    }
    KZ_JOINT_HANDLE h = nullptr;
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    std::list<KZ_JOINT_IO_BUFFER_T> bufs;
};

TEST_F(BatchTest, RulesAndTheDriverContextPerBatch) {
    open(topo());
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(h);
    EXPECT_EQ(info->bDynamicBatchSize, 1u);
    EXPECT_EQ(info->nMaxBatchSize, 8u);
    EXPECT_EQ(jt::shapeOf(info->pInputs[0]), "8x16x16x3");
    EXPECT_EQ(info->pInputs[0].nSize, 8u * 768u);
    EXPECT_EQ(info->pOutputs[0].nSize, 64u);
    // One driver context per batch size up to the maximum, each for its
    // own batch; the rtv batch is the smallest listed size that holds.
    KZ_JOINT_TESTING_RUNNER_T r;
    ASSERT_EQ(kz_joint_testing_runner(h, "d", &r), 0);
    EXPECT_EQ(r.bDynamicBatch, 1u);
    EXPECT_EQ(r.nMaxBatchSize, 8u);
    EXPECT_EQ(r.nDriverContexts, 8u);
    for (uint32_t n = 1; n <= 8; ++n) {
        KZ_NPU_SDK_EX2_CONTEXT_T c = kz_joint_testing_runner_context(h, "d", n);
        ASSERT_NE(c, nullptr) << n;
        const KZ_NPU_SDK_EX_IO_INFO_T *di = KZ_NPU_SDK_EX2_GetIOInfo(c);
        ASSERT_NE(di, nullptr);
        EXPECT_EQ(di->pInputs[0].pShape[0], static_cast<int32_t>(n));
        EXPECT_EQ(kz_joint_testing_runner_rtv_batch(h, "d", n), n <= 2 ? n : n <= 4 ? 4u : 8u);
    }
    EXPECT_EQ(kz_joint_testing_runner_context(h, "d", 0), nullptr);
    EXPECT_EQ(kz_joint_testing_runner_context(h, "d", 9), nullptr);
    struct Case {
        uint32_t batch, inItems, outItems;
        uint32_t records;     // buffer records of the driver handle that ran, its weight word included
        const char *message;
    } cases[] = {
        {0, 3, 3, 9, nullptr},     // derived batch 3 runs on the handle of 4
        {3, 3, 8, 9, nullptr},     // a given batch takes larger outputs
        {1, 1, 1, 3, nullptr},
        {0, 2, 2, 5, nullptr},
        {0, 8, 8, 17, nullptr},
        {9, 8, 8, 0, "batch size 9exceed model max batch size 8\n"},
        {0, 9, 9, 0, "d:in buf size not enough\n"},
        {3, 2, 3, 0, "d:in buf size not enough\n"},
        {0, 3, 2, 0, "d:out batch size mismatch\n"},
        {3, 3, 2, 0, "d:out buf size not enough\n"},
        {0, 0, 0, 0, "invalid batch size 0, expected <= 8\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.batch) + " " + std::to_string(c.inItems) + " " + std::to_string(c.outItems));
        KZ_JOINT_IO_BUFFER_T *in = buffer(c.inItems * 768), *out = buffer(c.outItems * 8);
        if (c.inItems)
            for (uint32_t k = 0; k < in->nSize; ++k)
                static_cast<uint8_t *>(in->pVirAddr)[k] = static_cast<uint8_t>(k * 5 + c.batch);
        KZ_JOINT_IO_T io;
        std::memset(&io, 0, sizeof io);
        io.pInputs = in;
        io.nInputSize = 1;
        io.pOutputs = out;
        io.nOutputSize = 1;
        io.nBatchSize = c.batch;
        KZ_NPU_HOST_ClearTasks();
        KZ_S32 rc = 0;
        std::string err = jt::stderrOf([&] { rc = KZ_JOINT_RunSync(h, ctx, &io); });
        if (c.message) {
            EXPECT_EQ(rc, KZ_ERR_NPU_JOINT_RUN_FAILED);
            EXPECT_EQ(err, c.message);
            EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 0u);
            continue;
        }
        ASSERT_EQ(rc, 0) << err;
        ASSERT_EQ(KZ_NPU_HOST_TaskCount(), 1u);
        KZ_NPU_HOST_TASK_T t;
        ASSERT_EQ(KZ_NPU_HOST_GetTask(0, &t), 0);
        EXPECT_EQ(t.nBufNum, c.records);
        if ((c.records - 1) / 2 == c.inItems) {
            // Every item's output sums every item's input.
            std::vector<Bytes> items;
            const uint8_t *p = static_cast<const uint8_t *>(in->pVirAddr);
            for (uint32_t i = 0; i < c.inItems; ++i)
                items.emplace_back(p + i * 768, p + (i + 1) * 768);
            const uint8_t *o = static_cast<const uint8_t *>(out->pVirAddr);
            for (uint32_t j = 0; j < c.inItems; ++j)
                EXPECT_EQ(Bytes(o + j * 8, o + j * 8 + 8), npuOutput(j, 0, items, 8)) << "item " << j;
        }
    }
}

// A dynamic model's rtv batch can exceed its warp records: refused before
// anything reaches the driver.
TEST_F(BatchTest, WarpRecordsShortOfTheRtvBatch) {
    std::string t = topo("input_nodes { tensor: \"warp\" } runtime_vars { tensor_name: \"warp\" var_name: \"w0\" "
                         "index: 0 type: WARP } runtime_vars { tensor_name: \"warp\" var_name: \"w1\" index: 1 "
                         "type: WARP }",
                     "1 4 8");
    t += "inputs { model: \"d\" tensor: \"warp\" }\noriginal_input_names: \"warp\"\n";
    open(t);
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(h);
    ASSERT_EQ(info->nInputSize, 2u);
    EXPECT_EQ(jt::shapeOf(info->pInputs[1]), "8x9");
    KZ_JOINT_IO_BUFFER_T *in = buffer(2 * 768), *out = buffer(2 * 8);
    KZ_JOINT_IO_BUFFER_T warp;
    std::memset(&warp, 0, sizeof warp);
    std::vector<float> mats(18, 1.0f);
    warp.pVirAddr = mats.data();
    warp.nSize = 2 * 36;
    KZ_JOINT_IO_BUFFER_T ins[2] = {*in, warp};
    KZ_JOINT_IO_T io;
    std::memset(&io, 0, sizeof io);
    io.pInputs = ins;
    io.nInputSize = 2;
    io.pOutputs = out;
    io.nOutputSize = 1;
    io.nBatchSize = 2;
    std::string err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    // Batch 2 takes the listed size 4: four records, two exist (the
    // records against the batch alone would pass).
    EXPECT_EQ(err, "RTV WARP short runtime var: 2 vs 4\n");
    EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 0u);
}

} // namespace
