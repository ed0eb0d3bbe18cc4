// The matrix operators' cost: a 1024 x 256 by 256 x 1024 FLOAT32 product
// cut into its tasks (tasks per call, commands per task, compile time per
// task) beside the same product by a plain loop on the CPU; the blocked
// transpose of 2048 x 2048 beside a naive one; the build and compile time of
// the L2 normalisation's two tasks and of the softmax of 1024 x 1024.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_uniform_runner.h"
#include "kz_npu_cv.h"
#include "kz_npu_cv_host.h"
#include "kz_sys.h"
#include "l2_normalize_runner.h"
#include "matmul_runner.h"
#include "npu_cv_utils.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

struct Matrix {
    KZ_NPU_CV_Matrix2D m{};
    Matrix(uint32_t rows, uint32_t cols)
    {
        KZ_SYS_Init();
        m = npu_cv::create_matrix_by_size(rows, cols, KZ_NPU_CV_DT_FLOAT32);
        float *f = static_cast<float *>(m.pVir);
        for (size_t i = 0; i < size_t(rows) * cols; ++i)
            f[i] = float(int(i * 7 % 201) - 100) / 64.0f;
    }
    ~Matrix() { npu_cv::release_matrix_memory(m); }
    float *f() const { return static_cast<float *>(m.pVir); }
};

constexpr int64_t kM = 1024, kK = 256, kN = 1024;

// Every task of the product, built and compiled (the simulated NPU does not
// run products of this size: one statistics stage holds at most 2^20
// elements there).
void MatMulTasks(benchmark::State &st)
{
    Matrix A(kM, kK), B(kN, kK), C(kM, kN);
    const int64_t R =
        npu_cv::matmul_chunk_rows(npu_cv::get_ocm_size(KZ_NPU_SDK_EX_MODEL_TYPE_T(0)), kK, kN, 32, 32, 32);
    const auto a = npu_cv::make_tensor_from_matrix(&A.m), b = npu_cv::make_tensor_from_matrix(&B.m),
               c = npu_cv::make_tensor_from_matrix(&C.m);
    double build = 0, compile = 0;
    int64_t tasks = 0, commands = 0;
    for (auto _ : st) {
        try {
            for (int64_t r0 = 0; r0 < kM; r0 += R) {
                const int64_t m = std::min<int64_t>(R, kM - r0);
                auto ac = a, cc = c;
                ac.h = cc.h = int32_t(m);
                ac.phy_addr += uint64_t(r0 * kK * 4);
                cc.phy_addr += uint64_t(r0 * kN * 4);
                npu_cv::MatMulRunner runner(npu_cv::NPU_MODE_FULL);
                auto t0 = Clock::now();
                runner.insert_cmd(1.0f, ac, b, cc);
                build += since(t0);
                commands += runner.m_cmds_generator->m_model->cmds().cmds_size();
                t0 = Clock::now();
                auto task = runner.generate_npu_cv_task(false);
                compile += since(t0);
                benchmark::DoNotOptimize(task);
                ++tasks;
            }
        } catch (const std::exception &e) {
            st.SkipWithError((std::string("- the compilation failed: ") + e.what()).c_str());
            return;
        }
    }
    const double calls = double(st.iterations());
    st.counters["tasks_per_call"] = double(tasks) / calls;
    st.counters["commands_per_task"] = double(commands) / double(tasks);
    st.counters["build_ms_per_task"] = build * 1e3 / double(tasks);
    st.counters["compile_ms_per_task"] = compile * 1e3 / double(tasks);
    st.counters["ms_per_call"] = (build + compile) * 1e3 / calls;
}
BENCHMARK(MatMulTasks)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same product by a plain loop, and the task path's time beside it.
void MatMulCpuLoop(benchmark::State &st)
{
    Matrix A(kM, kK), B(kN, kK), C(kM, kN);
    double total = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        for (int64_t i = 0; i < kM; ++i)
            for (int64_t j = 0; j < kN; ++j) {
                float s = 0;
                for (int64_t k = 0; k < kK; ++k)
                    s += A.f()[i * kK + k] * B.f()[j * kK + k];
                C.f()[i * kN + j] = s;
            }
        benchmark::ClobberMemory();
        total += since(t0);
    }
    st.counters["ms_per_call"] = total * 1e3 / double(st.iterations());
}
BENCHMARK(MatMulCpuLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

// KZ_NPU_CV_Transpose of 2048 x 2048 beside a naive loop: the ratio of
// their times.
void Transpose(benchmark::State &st)
{
    constexpr uint32_t n = 2048;
    Matrix src(n, n), dst(n, n);
    double blocked = 0, naive = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        if (KZ_NPU_CV_Transpose(KZ_NPU_SDK_EX_MODEL_TYPE_T(0), &src.m, &dst.m) != 0)
            st.SkipWithError("- the transpose failed");
        benchmark::ClobberMemory();
        blocked += since(t0);
        t0 = Clock::now();
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                dst.f()[j * n + i] = src.f()[i * n + j];
        benchmark::ClobberMemory();
        naive += since(t0);
    }
    st.counters["blocked_ms"] = blocked * 1e3 / double(st.iterations());
    st.counters["naive_ms"] = naive * 1e3 / double(st.iterations());
    st.counters["blocked_of_naive"] = blocked / naive;
}
BENCHMARK(Transpose)->UseRealTime()->Unit(benchmark::kMillisecond);

// Build and compile of the L2 normalisation (both tasks, arg 0) and of the
// softmax (arg 1) of 1024 x 1024.
void ReductionCompile(benchmark::State &st)
{
    Matrix src(1024, 1024), dst(1024, 1024), sums(1, 100);
    auto s = npu_cv::make_tensor_from_matrix(&src.m), d = npu_cv::make_tensor_from_matrix(&dst.m),
         p = npu_cv::make_tensor_from_matrix(&sums.m);
    double build = 0, compile = 0;
    for (auto _ : st) {
        try {
            auto t0 = Clock::now();
            if (st.range(0) == 0) {
                npu_cv::L2NormalizeRunner first(npu_cv::NPU_MODE_FULL), second(npu_cv::NPU_MODE_FULL);
                first.insert_cmd(s, p);
                second.insert_cmd(3.0f, s, d);
                build += since(t0);
                t0 = Clock::now();
                auto t1 = first.generate_npu_cv_task(false);
                auto t2 = second.generate_npu_cv_task(false);
                compile += since(t0);
                benchmark::DoNotOptimize(t1);
                benchmark::DoNotOptimize(t2);
            } else {
                npu_cv::DataUniformRunner r(npu_cv::NPU_MODE_FULL);
                r.insert_cmd_softmax(s, d, npu_cv::exp_curve());
                build += since(t0);
                t0 = Clock::now();
                auto t = r.generate_npu_cv_task(false);
                compile += since(t0);
                benchmark::DoNotOptimize(t);
            }
        } catch (const std::exception &e) {
            st.SkipWithError((std::string("- the compilation failed: ") + e.what()).c_str());
            return;
        }
    }
    st.counters["build_ms_per_call"] = build * 1e3 / double(st.iterations());
    st.counters["compile_ms_per_call"] = compile * 1e3 / double(st.iterations());
}
BENCHMARK(ReductionCompile)->ArgName("softmax")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
