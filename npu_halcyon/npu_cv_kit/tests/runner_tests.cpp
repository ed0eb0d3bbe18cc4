// The runner framework: tasks built from the compiled code, a failed run's
// model in the log, the global lock and the reused compilation object.
#include <google/protobuf/text_format.h>

#include <atomic>
#include <thread>

#include "base_runner.h"
#include "kz_npu_cv_testing.h"
#include "kz_test.h"
#include "ops_test_util.h"

namespace {

using namespace opstest;
using npu_cv::box_t;
using npu_cv::tensor_info_t;

// A GRAY image as a DDR tensor.
tensor_info_t gray(const Img &i)
{
    return npu_cv::make_tensor_from_image(&i.img);
}

// Copies a GRAY picture on the DMA unit; with `conv` a convolution unit
// waits for the copy too.
class CopyRunner : public npu_cv::BaseRunner {
public:
    // The command is recorded at construction, so a test may append further loads to
    // m_cmds_generator before it compiles. Only the tensors made from the images go into the
    // command, so both images must stay alive until the run is over.
    CopyRunner(const Img &src, const Img &dst, bool conv) : BaseRunner(npu_cv::NPU_MODE_FULL)
    {
        // The same box serves as source and destination area, which keeps the copy unscaled and
        // requires dst to be at least as large as src.
        const box_t all{0, 0, static_cast<int32_t>(src.img.nWidth), static_cast<int32_t>(src.img.nHeight)};
        auto *ld = m_cmds_generator->make_universal_load_cmd(gray(src), all, gray(dst), all, true);
        // The sync command depends on the load and gives a second unit code of its own, so the
        // task gets two entries instead of one.
        if (conv)
            m_cmds_generator->universal_sync_cmd(ld, true);
    }
    // The result of generate_mcode is handed on unchanged, which is how a run error such as
    // 0x12345678 reaches the caller.
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

class Runner : public OpsTest {};

// Building and running are split here: generate_npu_cv_task gives the task, its addresses are
// checked, and directly_run_npu_cv_task then runs that same task.
TEST_F(Runner, TaskEntriesPointIntoTheCodeInUnitOrder)
{
    Img src(KZ_NPU_CV_FDT_GRAY, 64, 8), dst(KZ_NPU_CV_FDT_GRAY, 64, 8);
    src.set(picture(64, 8, 1, 0));
    CopyRunner r(src, dst, true);
    auto task = r.generate_npu_cv_task(false);
    ASSERT_TRUE(task);
    ASSERT_EQ(task->count, 2u);
    // The entries hold raw addresses into m_mcode, so the runner has to outlive the run and must
    // not compile again before it.
    const uintptr_t base = reinterpret_cast<uintptr_t>(r.m_mcode.data());
    const uint32_t units[2] = {0, 3};
    for (uint32_t i = 0; i < 2; ++i) {
        const auto &e = task->entries[i];
        const auto &info = r.m_mcode_param.eu_info[units[i]];
        EXPECT_EQ(e.eu_idx, units[i]);
        // The offset and real_size in eu_info count 8-byte words, while the entries hold bytes: an
        // offset of 4 means base + 32.
        EXPECT_EQ(e.mcode_addr, base + uintptr_t(info.offset) * 8);
        EXPECT_EQ(e.mcode_size, info.real_size * 8);
        EXPECT_LE(e.mcode_addr + e.mcode_size, base + r.m_mcode.size());
    }
    ASSERT_EQ(r.directly_run_npu_cv_task(task), 0);
    EXPECT_EQ(dst.bytes(), src.bytes());
    KZ_NPU_HOST_CV_TASK_T rec{};
    // The record of the simulated NPU shows what was really submitted, so the second entry is
    // compared there as well as in the task.
    ASSERT_EQ(KZ_NPU_HOST_GetCvTask(0, &rec), 0);
    ASSERT_EQ(rec.nEntries, 2u);
    EXPECT_EQ(rec.pEntries[1].eu_idx, 3u);
    EXPECT_EQ(rec.pEntries[1].mcode_addr, task->entries[1].mcode_addr);
    // The convolution unit waits for the copy through the sync command, so the strict hazard check
    // has nothing to report.
    EXPECT_EQ(rec.nHazards, 0u);
}

TEST_F(Runner, AModelWithoutCommandsGivesNoTask)
{
    // This runner records no command before compiling, so its model stays empty.
    class Empty : public npu_cv::BaseRunner {
    public:
        Empty() : BaseRunner(npu_cv::NPU_MODE_FULL) {}
        int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
    } r;
    std::shared_ptr<npu_cv::npu_cv_task_t> task;
    bool failed = false;
    // Any exception type counts as the failure; what matters is that no task comes back and
    // nothing reaches the NPU.
    try {
        task = r.generate_npu_cv_task(false);
    } catch (...) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(task);
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
    // The lock was given back.
    EXPECT_TRUE(npu_cv::g_mutex_lock.try_lock());
    // The try_lock above took the global lock, so it has to be released before another operator
    // can run.
    npu_cv::g_mutex_lock.unlock();
}

TEST_F(Runner, AFailedRunLogsItsModelInPiecesAndReturnsTheCode)
{
    // A model long enough for several pieces: a copy per row pair.
    Img src(KZ_NPU_CV_FDT_GRAY, 64, 32), dst(KZ_NPU_CV_FDT_GRAY, 64, 32);
    CopyRunner r(src, dst, false);
    // These sixteen loads of 64x2 come on top of the full copy from the constructor, so the model
    // holds seventeen.
    for (int32_t y = 0; y < 32; y += 2)
        r.m_cmds_generator->make_universal_load_cmd(gray(src), {0, y, 64, 2}, gray(dst), {0, y, 64, 2}, true);
    const int32_t code = 0x12345678;
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CV_RUN, 0, code);
    // The capture has to exist before the run, because the model is logged while the failure is
    // being handled.
    kztest::LogCapture log;
    EXPECT_EQ(r.run_npu_cv_task(false), code);
    std::string text;
    google::protobuf::TextFormat::PrintToString(*r.m_cmds_generator->m_model, &text);
    // More than 1024 characters means at least three pieces of up to 512, so the splitting is
    // really exercised.
    ASSERT_GT(text.size(), 1024u);
    std::string joined;
    int pieces = 0;
    bool failLine = false;
    for (const std::string &l : log.lines()) {
        const std::string head = "[E]dump_cmd_proto: ";
        const size_t at = l.find(head);
        if (at != std::string::npos) {
            std::string piece = l.substr(at + head.size());
            ASSERT_GE(piece.size(), 2u);
            // Each piece is logged with two newlines after it. Exactly these two are cut off,
            // since the model text has newlines of its own that must survive for the joined text
            // to match.
            ASSERT_EQ(piece.substr(piece.size() - 2), "\n\n");
            piece.resize(piece.size() - 2);
            EXPECT_LE(piece.size(), 512u);
            joined += piece;
            ++pieces;
        }
        // The match stops before the source line number, so edits to base_runner.cpp do not break
        // it. The code is expected in hexadecimal.
        if (l.find("[E]directly_run_npu_cv_task: throwing an exception in [npu_cv_kit/src/operator/base_runner.cpp:") !=
                std::string::npos &&
            l.find("\n\tNPU CV run failed 0x12345678\n\n") != std::string::npos)
            failLine = true;
    }
    EXPECT_EQ(joined, text);
    // This division rounds up: 1025 characters give (1025 + 511) / 512 = 3 pieces, and 1024 give
    // 2.
    EXPECT_EQ(pieces, static_cast<int>((text.size() + 511) / 512));
    EXPECT_TRUE(failLine);
}

TEST_F(Runner, DumpLogsTheModelBeforeCompiling)
{
    Img src(KZ_NPU_CV_FDT_GRAY, 64, 8), dst(KZ_NPU_CV_FDT_GRAY, 64, 8);
    CopyRunner r(src, dst, false);
    kztest::LogCapture log;
    // The run succeeds, so the logged model comes from the dump flag and not from the failure
    // path.
    ASSERT_EQ(r.run_npu_cv_task(true), 0);
    EXPECT_TRUE(log.contains("[E]dump_cmd_proto: cmds {"));
}

TEST_F(Runner, OperatorsOfTwoThreadsNeverOverlapInTheNpu)
{
    constexpr uint32_t W = 64, H = 16;
    // Each thread has its own images and shares only the atomic failure counter, so any overlap
    // would have to come from the operator itself.
    auto work = [&](std::atomic<int> *fails) {
        Img src(KZ_NPU_CV_FDT_UYVY, W, H), dst(KZ_NPU_CV_FDT_NV12, W, H);
        src.set(picture(W, H, 2, 1));
        for (int i = 0; i < 8; ++i)
            if (KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T(0), &src.img, &dst.img) != 0)
                ++*fails;
    };
    std::atomic<int> fails{0};
    std::thread a(work, &fails), b(work, &fails);
    a.join();
    b.join();
    EXPECT_EQ(fails.load(), 0);
    // Two threads with eight conversions each make 16 tasks, and an overlap of 1 means no two of
    // them were in the NPU at once.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 16u);
    EXPECT_EQ(KZ_NPU_HOST_CvMaxOverlap(), 1u);
}

TEST_F(Runner, ASecondCompilationReusesTheCompilationObject)
{
    Img src(KZ_NPU_CV_FDT_GRAY, 64, 8), dst(KZ_NPU_CV_FDT_GRAY, 64, 8);
    src.set(picture(64, 8, 1, 3));
    // The counters may already have counted earlier work, so they are read first and compared as
    // differences.
    const uint64_t made = KZ_NPU_CV_TEST_SimParCount(), compiled = KZ_NPU_CV_TEST_CompileCount();
    CopyRunner r(src, dst, false);
    ASSERT_EQ(r.run_npu_cv_task(false), 0);
    void *context = r.m_mcode_context;
    ASSERT_NE(context, nullptr);
    // Clearing drops the first full copy, so the second compilation sees just the half-width load
    // added next.
    r.clear_cmds();
    r.m_cmds_generator->make_universal_load_cmd(gray(src), {0, 0, 32, 8}, gray(dst), {32, 0, 32, 8}, true);
    ASSERT_EQ(r.run_npu_cv_task(false), 0);
    EXPECT_EQ(r.m_mcode_context, context);
    // Two compilations but one new object: the context made by the first run serves the second
    // too.
    EXPECT_EQ(KZ_NPU_CV_TEST_SimParCount(), made + 1);
    EXPECT_EQ(KZ_NPU_CV_TEST_CompileCount(), compiled + 2);
    // The second model ran: the left half of the source in the right half.
    const Bytes s = src.bytes(), d = dst.bytes();
    // For row 2, source bytes 128 to 159 must be found at 160 to 191 of the destination. The first
    // run had put the right half of the source there.
    for (int y = 0; y < 8; ++y)
        EXPECT_TRUE(std::equal(s.begin() + y * 64, s.begin() + y * 64 + 32, d.begin() + y * 64 + 32));
}

TEST_F(Runner, InternalErrorsOfTheFramework)
{
    Img src(KZ_NPU_CV_FDT_GRAY, 64, 8), dst(KZ_NPU_CV_FDT_GRAY, 64, 8);
    CopyRunner r(src, dst, false);
    EXPECT_TRUE(cvtest::throwsInternal([&] { r.inherit_cmds_generator(nullptr); }));
    EXPECT_TRUE(cvtest::throwsInternal([&] { r.directly_run_npu_cv_task(nullptr); }));
    CopyRunner other(src, dst, false);
    // From here on both runners use one generator. The command count of 1 shows that the load
    // recorded by `other` was not merged into it.
    other.inherit_cmds_generator(&r);
    EXPECT_EQ(other.m_cmds_generator, r.m_cmds_generator);
    EXPECT_EQ(r.m_cmds_generator->m_model->cmds().cmds_size(), 1);
}

} // namespace
