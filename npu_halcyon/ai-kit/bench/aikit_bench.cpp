// Per-call cost of the kit's HDR-NR and NR inferences over the model runtime
// and the NPU stand-in (which answers at once), on models with a full set of
// runtime-variable inputs, beside KZ_JOINT_RunSync of the same model with its
// IO buffers packed once beforehand: the difference is the kit's own share
// of a frame, also given against the budget of a frame at 30 frames per
// second. Heap allocations (operator new) per call are counted here.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai_kit_fixture.h"
#include "kz_ai_kit.h"
#include "kz_bench_util.h"
#include "kz_interpreter_host.h"
#include "kz_sys.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Builds one HDR-NR and one NR model package in memory and times each model two ways: through the
// kit with a filled task, and through the joint runtime with buffers bound once. Each benchmark
// makes one untimed run, zeroes g_allocs, sets g_counting for the timed loop only, then has
// counters() store the average per iteration. Handle is constructed before Frames in each of them,
// because its constructor starts the system layer that Frames allocates from. At the end
// printSummary finds the four results by benchmark name and subtracts the runtime's time from the
// kit's.
static std::atomic<bool> g_counting{false};
// Process-wide, so allocations made by other threads during a timed loop are counted too. Relaxed
// order is enough because the number guards no other data.
static std::atomic<uint64_t> g_allocs{0};

void *operator new(size_t n) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocs.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would end in bad_alloc here although a zero-sized new has
    // to succeed, so one byte is requested instead.
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both delete forms must hand it back
// with free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFrame = 4096; // bytes of each image tensor
// One frame at 30 per second in microseconds, about 33333.3, the same unit printSummary converts
// its times to.
constexpr double kBudgetUs = 1e6 / 30.0;

// One input of a bench model. rtv decides how package() reads the rest: with nullptr only the name
// counts, otherwise dtype and size are passed on as well.
struct Tensor {
    std::string name;
    const char *rtv; // nullptr: an image
    const char *dtype;
    int size = 0; // handshake bytes
};

// Turns the short tensor lists into a joint model and wraps that in a first-version kit package.
// Inputs go in ahead of outputs and keep the caller's order, which matters because runtimeOnly
// takes the leading inputs to be the images.
Bytes package(uint32_t type, const std::vector<Tensor> &inputs, const std::vector<std::string> &outputs) {
    akfix::JointModel m;
    for (const Tensor &t : inputs) {
        akfix::Tensor x;
        x.name = t.name;
        // dtype is read in this branch only, so image entries can leave it nullptr.
        if (t.rtv) {
            x.rtv = t.rtv;
            x.dataType = t.dtype;
            x.size = t.size;
        } else {
            x.shape = {1, static_cast<int32_t>(kFrame)};
        }
        m.tensors.push_back(x);
    }
    for (const std::string &o : outputs)
        m.tensors.push_back({o, false, {1, static_cast<int32_t>(kFrame)}});
    akfix::V1Package p;
    p.name = "bench";
    p.modelType = type;
    p.joint = akfix::jointPackage(m);
    return akfix::v1(p);
}

// Adds four runtime variables per stage. Each prefix carries its own trailing dot, so "blending."
// gives "blending.rtv_ydrc_context".
void ydrcStages(std::vector<Tensor> &in, const std::vector<std::string> &stages) {
    for (const std::string &s : stages) {
        in.push_back({s + "rtv_ydrc_context", "YDRC_CONTEXT", "FLOAT64"});
        in.push_back({s + "rtv_ydrc_dither", "YDRC_DITHER", "FLOAT64"});
        in.push_back({s + "rtv_ydrc_lut", "YDRC_LUT", "UINT32"});
        in.push_back({s + "rtv_ydrc_offset", "YDRC_OFFSET", "INT32"});
    }
}

// Describes 31 inputs: 3 images, 8 affines, the white balance ratio, 4 records for each of 3 YDRC
// stages, 6 haar tables and the handshake. The static local is built on first use and then shared,
// so both HDR-NR benchmarks run identical bytes.
const Bytes &hdrnrPackage() {
    static const Bytes p = [] {
        // The images must stay at the front, and their number must match the 3 that
        // BM_HdrnrRuntimeOnly passes.
        std::vector<Tensor> in = {{"short", nullptr, nullptr}, {"long", nullptr, nullptr}, {"prev", nullptr, nullptr}};
        for (const char *a : {"short_offset_affine", "short_wb_affine", "long_affine", "long_wb_affine", "blend2d_rtv",
                              "blend3d_rtv", "prev_offset_out_affine", "output_offset_out_affine"})
            in.push_back({std::string(a) + ".rtv_affine", "AFFINE", "FLOAT64"});
        in.push_back({"wb_src_ratio", "WB_SRC_RATIO", "FLOAT64"});
        ydrcStages(in, {"blending.", "ydrc_compress.", "ydrc_decompress."});
        in.push_back({"haar.coeff", "HAAR_SHRINKAGE_COEFF", "UINT16"});
        in.push_back({"haar.blend", "HAAR_BLEND_COEFF", "UINT16"});
        in.push_back({"haar.lut", "HAAR_STRENGTH_LUT", "UINT16"});
        in.push_back({"haar.bw", "HAAR_BLEND_WEIGHT", "UINT8"});
        in.push_back({"haar.sw", "HAAR_SHRINKAGE_WEIGHT", "UINT8"});
        in.push_back({"haar.offset", "HAAR_OFFSET", "UINT32"});
        in.push_back({"hsk", "HSK_OCM_WAIT_ITP_EUS", "FLOAT32", 16});
        return package(KZ_AI_KIT_MODEL_TYPE_HDRNR, in, {"part_2_user_8", "part_2_user_10"});
    }();
    return p;
}

// Same scheme with 21 inputs: 2 images, 5 affines, 4 records for each of 2 YDRC stages, 5 haar
// tables and the handshake. BM_NrRuntimeOnly relies on the 2 leading images.
const Bytes &nrPackage() {
    static const Bytes p = [] {
        std::vector<Tensor> in = {{"img", nullptr, nullptr}, {"previous_output", nullptr, nullptr}};
        for (const char *a : {"inp_offset_in_affine", "prev_offset_out_affine", "output_offset_out_affine",
                              "blend2d_rtv", "blend3d_rtv"})
            in.push_back({std::string(a) + ".rtv_affine", "AFFINE", "FLOAT64"});
        ydrcStages(in, {"ydrc_compress.", "ydrc_decompress."});
        in.push_back({"haarmode0.rtv_haar_shrinkage_coeff", "HAAR_SHRINKAGE_COEFF", "UINT16"});
        in.push_back({"haarmode0.rtv_haar_blend_coeff", "HAAR_BLEND_COEFF", "UINT16"});
        in.push_back({"haarmode0.rtv_haar_strength_lut", "HAAR_STRENGTH_LUT", "UINT16"});
        in.push_back({"haarmode0.rtv_haar_shrinkage_weight", "HAAR_SHRINKAGE_WEIGHT", "UINT8"});
        in.push_back({"haarmode0.rtv_haar_offset", "HAAR_OFFSET", "UINT32"});
        in.push_back({"hsk_ocm_wait_itp_eus.rtv20", "HSK_OCM_WAIT_ITP_EUS", "FLOAT32", 16});
        return package(KZ_AI_KIT_MODEL_TYPE_SDRNR_HAAR_AFFINE_4_OFFSET, in, {"user_9", "blend"});
    }();
    return p;
}

bool start() {
    KZ_SYS_Init();
    KZ_NPU_SDK_EX_Init();
    KZ_NPU_HOST_SetRecording(0);
    return true;
}

// Frames in contiguous memory.
struct Frames {
    // The vector gets its final size here, and the loop gives each frame its own block of kFrame
    // bytes. phy and vir start at zero and null, so a block that was not obtained can be told
    // apart by its null pVir.
    explicit Frames(int n) : f(n) {
        for (KZ_AI_KIT_Frame &x : f) {
            std::memset(&x, 0, sizeof x);
            uint64_t phy = 0;
            void *vir = nullptr;
            KZ_SYS_MemAlloc(&phy, &vir, kFrame, 0, "bench");
            if (vir)
                std::memset(vir, 0x21, kFrame);
            x.pPhy = phy, x.pVir = vir, x.nSize = kFrame;
        }
    }
    // Frees only blocks that were obtained. A copy of a Frames would free the same blocks a second
    // time, so pass it by reference.
    ~Frames() {
        for (KZ_AI_KIT_Frame &x : f)
            if (x.pVir)
                KZ_SYS_MemFree(x.pPhy, x.pVir);
    }
    std::vector<KZ_AI_KIT_Frame> f;
};

// The parameter records of both inferences, every record present.
struct Records {
    KZ_AI_KIT_RTV_YDRC_Context ctx{1, {1, 2, 3, 4}, {0.5, 0.5, 0.5, 0.5, 0.5}, 1.0};
    KZ_AI_KIT_RTV_YDRC_Dither dither{};
    KZ_AI_KIT_RTV_YDRC_Lut lut{};
    KZ_AI_KIT_RTV_YDRC_Offset offset{1, 2};
    // calloc leaves each field that the constructor does not set at zero. The destructor releases
    // it with free, so the two must change together.
    KZ_AI_KIT_HAAR_Params *haar = static_cast<KZ_AI_KIT_HAAR_Params *>(std::calloc(1, sizeof(KZ_AI_KIT_HAAR_Params)));
    KZ_AI_KIT_HDRNR_Params hdrnr{};
    KZ_AI_KIT_NR_Params nr{};
    Records() {
        haar->mode = 3;
        haar->offset = 1.5f;
        haar->shrinkage_scale = haar->strength_scale = haar->blend_scale = 1.0f;
        // Sets lin_coeff at the odd indexes 1, 3, 5 and 7 to 0.5; the even ones stay zero.
        for (int c = 0; c < 4; ++c)
            haar->band_weight[c] = 1.0f, haar->lin_coeff[2 * c + 1] = 0.5f;
        // A rising ramp from 1.0 at j = 0 to 1.9921875 at j = 127.
        for (int j = 0; j < 128; ++j)
            haar->strength_lut[j] = 1.0f + j / 128.0f;
        haar->gain = 2.0f;
        hdrnr.eHdrMode = 2;
        hdrnr.nRawBits = 12;
        hdrnr.fExposureRatio[0] = 8.0;
        for (int c = 0; c < 4; ++c) {
            hdrnr.fInWbgain[c] = hdrnr.fOutWbgain[c] = 1.5;
            hdrnr.nLongBlackLevel[c] = hdrnr.nShortBlackLevel[c] = 1024;
        }
        hdrnr.nWhiteLevel = 65535;
        // The three stages share one record of each kind, held in this same object. The pointers
        // are therefore good only while this Records lives, and a copy would still point into the
        // original.
        hdrnr.pYdrcContext = hdrnr.pDrcCompressContext = hdrnr.pDrcDecompressContext = &ctx;
        hdrnr.pYdrcDither = hdrnr.pDrcCompressDither = hdrnr.pDrcDecompressDither = &dither;
        hdrnr.pYdrcLut = hdrnr.pDrcCompressLut = hdrnr.pDrcDecompressLut = &lut;
        hdrnr.pYdrcOffset = hdrnr.pDrcCompressOffset = hdrnr.pDrcDecompressOffset = &offset;
        // The handshake inputs stay without a list (the runtime prints a
        // line for every list it is handed).
        hdrnr.pHskOcmWaitItpEus = nullptr;
        hdrnr.fBlend2DAffineKBT[0] = hdrnr.fBlend3DAffineKBT[0] = 1.0;
        hdrnr.nOffset[0] = 4096, hdrnr.nOffset[1] = 2048;
        nr.nBits = 12;
        nr.nOffset[0] = 256, nr.nOffset[1] = 512;
        nr.pHskOcmWaitItpEus = nullptr;
        // The NR parameters borrow the same four records as the HDR-NR ones, so a changed value in
        // ctx, dither, lut or offset reaches both benchmarks.
        nr.pYdrcCompressContext = nr.pYdrcDecompressContext = &ctx;
        nr.pYdrcCompressDither = nr.pYdrcDecompressDither = &dither;
        nr.pYdrcCompressLut = nr.pYdrcDecompressLut = &lut;
        nr.pYdrcCompressOffset = nr.pYdrcDecompressOffset = &offset;
        nr.fBlend2DAffineKBT[0] = nr.fBlend3DAffineKBT[0] = 1.0;
    }
    ~Records() { std::free(haar); }
};

// Owns one semantic handle for the length of a benchmark. h stays null if creation does not set
// it, so callers test h.h before use.
struct Handle {
    explicit Handle(const Bytes &pkg) {
        // A static local is initialised once per process, so start() runs before the first handle
        // is created and is not repeated for later ones.
        static bool started = start();
        (void)started;
        KZ_AI_KIT_Create_Semantic_Handle(&h, pkg.data(), static_cast<KZ_U32>(pkg.size()), 0);
    }
    ~Handle() {
        if (h)
            KZ_AI_KIT_Destroy_Semantic_Handle(h);
    }
    void *h = nullptr;
};

// Stores the average per iteration: 500 allocations over 100 iterations give 5. With no iterations
// it stores 0 rather than dividing by zero.
void counters(benchmark::State &state, uint64_t allocs) {
    state.counters["allocs"] =
        state.iterations() ? static_cast<double>(allocs) / static_cast<double>(state.iterations()) : 0;
}

void BM_HdrnrInference(benchmark::State &state) {
    Handle h(hdrnrPackage());
    Frames in(3), out(2);
    Records r;
    // The frame lists are given as a count followed by a pointer, and the list with count 0 gets
    // nullptr. The input frames all hold the same fill, so their order here does not alter the
    // pixel data.
    KZ_AI_KIT_HDRNR_Task t{h.h, &r.hdrnr, r.haar, 1, &in.f[1], 1, &in.f[0], 0, nullptr, 1, &in.f[2], 2, out.f.data()};
    // An untimed first call, which reports a broken setup before the loop and keeps first-call
    // work out of the time and the allocation count.
    if (!h.h || KZ_AI_KIT_HDRNR_Inference(&t) != 0) {
        state.SkipWithError("the HDR-NR run failed");
        return;
    }
    // The library may call this function several times with growing iteration counts, so the count
    // has to restart on each entry, before counting is switched on.
    g_allocs = 0;
    g_counting = true;
    for (auto _ : state)
        if (KZ_AI_KIT_HDRNR_Inference(&t) != 0) {
            state.SkipWithError("the HDR-NR run failed");
            // SkipWithError does not leave the loop by itself, hence the break; counting is still
            // switched off below.
            break;
        }
    g_counting = false;
    counters(state, g_allocs);
}
BENCHMARK(BM_HdrnrInference)->Unit(benchmark::kMicrosecond);

void BM_NrInference(benchmark::State &state) {
    Handle h(nrPackage());
    Frames in(2), out(2);
    Records r;
    // Frame 0 and frame 1 are passed as two separate lists of one, followed by the two output
    // frames.
    KZ_AI_KIT_NR_Task t{h.h, &r.nr, r.haar, 1, &in.f[0], 1, &in.f[1], 2, out.f.data()};
    if (!h.h || KZ_AI_KIT_NR_Inference(&t) != 0) {
        state.SkipWithError("the NR run failed");
        return;
    }
    g_allocs = 0;
    // Switched on only after the setup and the trial call, so building the handle, frames and
    // records is not counted.
    g_counting = true;
    for (auto _ : state)
        if (KZ_AI_KIT_NR_Inference(&t) != 0) {
            state.SkipWithError("the NR run failed");
            break;
        }
    g_counting = false;
    counters(state, g_allocs);
}
BENCHMARK(BM_NrInference)->Unit(benchmark::kMicrosecond);

// The runtime alone on the same handle: images bound, each runtime
// variable a buffer of its size made once (zeros; the handshake list, as
// in the kit's runs, none).
void runtimeOnly(benchmark::State &state, const Bytes &pkg, int images, int outputs) {
    Handle h(pkg);
    if (!h.h) {
        state.SkipWithError("no handle");
        return;
    }
    // The joint handle and context are the handle's first two fields.
    void *const *head = static_cast<void *const *>(h.h);
    // Read through an untyped pointer, so the compiler will not notice if the front of the
    // handle's structure changes; these two indexes must follow it. Both values are borrowed from
    // h and are not destroyed here.
    KZ_JOINT_HANDLE joint = head[0];
    KZ_JOINT_EXECUTION_CONTEXT ctx = head[1];
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(joint);
    Frames in(images), out(outputs);
    std::vector<KZ_JOINT_IO_BUFFER_T> ins(info->nInputSize), outs(info->nOutputSize);
    // ins keeps raw pointers into these buffers, so they must outlive the last RunSync. The
    // entries of image inputs stay empty.
    std::vector<std::vector<uint8_t>> bytes(info->nInputSize);
    for (uint32_t i = 0; i < info->nInputSize; ++i) {
        std::memset(&ins[i], 0, sizeof ins[i]);
        // Inputs below the image count get a frame; for HDR-NR those are 0 to 2, and the rest are
        // treated as runtime variables whose extra meta is read.
        if (static_cast<int>(i) < images) {
            ins[i] = {static_cast<KZ_U32>(in.f[i].pPhy), in.f[i].pVir, kFrame, nullptr, {}};
            continue;
        }
        bytes[i].assign(info->pInputs[i].nSize, 0);
        bool list = info->pInputs[i].pExtraMeta->eRtvType == KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS;
        // For the handshake input only the address is null; the declared size is still given.
        ins[i] = {0, list ? nullptr : bytes[i].data(), info->pInputs[i].nSize, nullptr, {}};
    }
    // Takes one frame per model output, so the caller's outputs argument must not be smaller than
    // nOutputSize. Both packages declare 2 and both callers pass 2.
    for (uint32_t j = 0; j < info->nOutputSize; ++j)
        outs[j] = {static_cast<KZ_U32>(out.f[j].pPhy), out.f[j].pVir, kFrame, nullptr, {}};
    KZ_JOINT_IO_SETTING_T setting{};
    KZ_JOINT_IO_T io{};
    io.pInputs = ins.data(), io.nInputSize = info->nInputSize;
    io.pOutputs = outs.data(), io.nOutputSize = info->nOutputSize;
    io.nBatchSize = 1, io.pIoSetting = &setting;
    if (KZ_JOINT_RunSync(joint, ctx, &io) != 0) {
        state.SkipWithError("the runtime's run failed");
        return;
    }
    g_allocs = 0;
    g_counting = true;
    for (auto _ : state)
        if (KZ_JOINT_RunSync(joint, ctx, &io) != 0) {
            state.SkipWithError("the runtime's run failed");
            break;
        }
    g_counting = false;
    counters(state, g_allocs);
}

// The numbers are the images and outputs of the package, 3 and 2 here, and must follow any change
// to its lists.
void BM_HdrnrRuntimeOnly(benchmark::State &s) { runtimeOnly(s, hdrnrPackage(), 3, 2); }
BENCHMARK(BM_HdrnrRuntimeOnly)->Unit(benchmark::kMicrosecond);
void BM_NrRuntimeOnly(benchmark::State &s) { runtimeOnly(s, nrPackage(), 2, 2); }
BENCHMARK(BM_NrRuntimeOnly)->Unit(benchmark::kMicrosecond);

// Pairs each kit benchmark with its runtime counterpart. The strings are lookup keys, so renaming
// a benchmark function means changing them here as well.
void printSummary(const kzbench::Collector &col) {
    struct Row {
        const char *what, *kit, *runtime;
    } rows[] = {{"HDR-NR", "BM_HdrnrInference", "BM_HdrnrRuntimeOnly"}, {"NR", "BM_NrInference", "BM_NrRuntimeOnly"}};
    printf("\n%-8s %10s %12s %10s %14s %12s %14s\n", "per call", "kit us", "runtime us", "kit share", "of 33.3 ms",
           "kit allocs", "runtime allocs");
    for (const Row &r : rows) {
        double kit = col.seconds(r.kit) * 1e6, rt = col.seconds(r.runtime) * 1e6;
        double ka = col.counter(r.kit, "allocs"), ra = col.counter(r.runtime, "allocs");
        // A negative time stands for a missing result, and the difference is meaningful only when
        // both are present. With 50 us for the kit and 20 us for the runtime the share is 30 us,
        // about 0.0009 of the budget.
        bool ok = kit >= 0 && rt >= 0;
        // The budget column is a fraction, not a percentage: 50 us prints as 0.00150.
        printf("%-8s %10.2f %12.2f %10.2f %14.5f %12.1f %14.1f\n", r.what, kit, rt, ok ? kit - rt : -1,
               kit >= 0 ? kit / kBudgetUs : -1, ka, ra);
        // The kit's reason is preferred, and the runtime's is used only when the kit has none.
        std::string why = col.why(r.kit).empty() ? col.why(r.runtime) : col.why(r.kit);
        kzbench::printRow(std::string("ai kit: ") + r.what + " inference per call", kit < 0 ? -1 : kit,
                          "KZ_JOINT_RunSync, IO packed once", rt < 0 ? -1 : rt, "us", "lower", why);
        kzbench::printRow(std::string("ai kit: ") + r.what + " inference per call of the 30 fps frame budget",
                          kit < 0 ? -1 : kit / kBudgetUs, "the frame budget", 1.0, "fraction", "lower", why);
        kzbench::printRow(std::string("ai kit: ") + r.what + " kit share of the 30 fps frame budget",
                          ok ? (kit - rt) / kBudgetUs : -1, "the frame budget", 1.0, "fraction", "lower", why);
        kzbench::printRow(std::string("ai kit: ") + r.what + " heap allocations per call", ka,
                          "the runtime's run alone", ra, "count", "lower", why);
    }
}

} // namespace

int main(int argc, char **argv) {
    return kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 3, printSummary);
}
