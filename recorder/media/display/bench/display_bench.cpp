// The display's cost per camera picture: SendMF2Display of a 1920 x 1080 and
// a 3840 x 2160 NV12 frame (scale to 960 x 540, quarter turn, send to the
// video output) beside the 33 ms a frame may take at 30 frames a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kz_bench_util.h"
#include "kz_common.h"
#include "kz_display.h"
#include "kz_mediacfg.h"
#include "kz_sys.h"
#include "kz_test.h"
#include "kz_vo.h"

namespace {

using kzbench::Collector;

// About 33.3 ms per picture.
constexpr double kBudgetMs = 1000.0 / 30;

struct Size {
    uint32_t w, h;
};
// The index here is the benchmark's argument and the number in its result name, so the order, the
// range at the registration and the loops in printSummary must agree.
const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// Brings the system, pool, video output and display up in that order. A failed step returns early
// with `up` still false, which the caller must check. `root` is the first member, so it is
// destroyed last, after the destructor's body has shut everything down.
struct Board {
    kztest::TempRoot root;
    TVOObjt *disp = nullptr;
    bool up = false;
    Board()
    {
        SetAppLogLevel(0); // a warning per scaled picture is the display's; keep the table readable
        ResetMediaCfg();
        if (KZ_SYS_Init() != 0)
            return;
        KZ_POOL_FLOORPLAN_T plan{};
        // 3133440 bytes: one NV12 picture 1920 wide, with 1080 lines rounded up to 1088, a
        // multiple of 16. The source pictures do not come from this pool; they allocate their own
        // memory.
        plan.CommPool[0].u64BlkSize = 1920 * 1088 * 3 / 2;
        plan.CommPool[0].u32BlkCnt = 6;
        plan.CommPool[0].u64MetaSize = 512;
        snprintf(plan.CommPool[0].szPartitionName, sizeof plan.CommPool[0].szPartitionName, "anonymous");
        if (KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0 || KZ_VO_Init() != 0)
            return;
        disp = InitDisplay();
        up = disp != nullptr;
    }
    // Takes things down in the reverse order of bring-up; the display goes first because it was
    // created on top of the others.
    ~Board()
    {
        if (disp)
            DeinitDisplay(disp);
        KZ_VO_Deinit();
        KZ_POOL_Exit();
        KZ_SYS_Deinit();
    }
};
// Benchmark functions receive only their state, so main passes the board through here. It points
// at a local of main, which outlives the benchmark run.
Board *g_board = nullptr;

// A moving NV12 test picture in contiguous memory, wrapped in a camera frame.
struct Source {
    uint64_t phys = 0;
    void *vir = nullptr;
    MediaFrame mf;
    Source(uint32_t w, uint32_t h)
    {
        // Full-size luma plus half as much chroma: 3110400 bytes for 1920 x 1080 and 12441600 for
        // 3840 x 2160.
        const uint32_t size = w * h * 3 / 2;
        memset(&mf, 0, sizeof mf);
        if (KZ_SYS_MemAlloc(&phys, &vir, size, 0, "display_bench") != 0)
            return;
        uint8_t *y = static_cast<uint8_t *>(vir);
        // Luma is a diagonal ramp that wraps at 256; chroma at 128 is neutral, so the picture is
        // grey.
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t x = 0; x < w; ++x)
                y[size_t(r) * w + x] = uint8_t((x + r) & 0xFF);
        memset(y + size_t(w) * h, 128, size_t(w) * h / 2);
        mf.nType = MF_TYPE_CAMERA;
        mf.nRef = 1;
        KZ_VIDEO_FRAME_T *f = MF_DESC(&mf, KZ_VIDEO_FRAME_T);
        f->u32Width = w;
        f->u32Height = h;
        f->enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        // Rows have no padding. The chroma plane shares the stride because its interleaved pairs
        // fill `w` bytes per row, at half the number of rows.
        f->u32PicStride[0] = f->u32PicStride[1] = w;
        f->u64PhyAddr[0] = phys;
        f->u64PhyAddr[1] = phys + uint64_t(w) * h;
        f->u64VirAddr[0] = uint64_t(uintptr_t(vir));
        f->u64VirAddr[1] = f->u64VirAddr[0] + uint64_t(w) * h;
        // The memory was allocated directly, so no plane belongs to a pool block.
        f->u32BlkId[0] = f->u32BlkId[1] = f->u32BlkId[2] = KZ_INVALID_BLOCKID;
        f->u32FrameSize = size;
    }
    ~Source()
    {
        if (vir)
            KZ_SYS_MemFree(phys, vir);
    }
};

// The picture is allocated and drawn before the timed loop, and the same frame is sent every time,
// so only the display call and the numbering are measured. The library may call this function more
// than once; each call makes a new source and repeats the untimed sends.
void BM_SendMF2Display(benchmark::State &state)
{
    const Size s = kSizes[state.range(0)];
    Source src(s.w, s.h);
    if (!src.vir) {
        state.SkipWithError("no contiguous memory for the picture");
        return;
    }
    // The black frames of a new display go first.
    for (int i = 0; i < DISP_BLACK_FRAMES; ++i)
        SendMF2Display(&src.mf, g_board->disp);
    uint64_t n = 0;
    for (auto _ : state) {
        // Every send carries a new number, although the pixels stay the same.
        MF_DESC(&src.mf, KZ_VIDEO_FRAME_T)->u64SeqNum = ++n;
        benchmark::DoNotOptimize(SendMF2Display(&src.mf, g_board->disp));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
// Real time is used so that waiting inside the call counts against the frame budget, which CPU
// time would leave out.
BENCHMARK(BM_SendMF2Display)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Prints a table and then one row per size in the shared bench format. The ratio is time over
// budget: 5 ms gives 0.150, and above 1 the display cannot keep up with 30 frames a second.
void printSummary(const Collector &c)
{
    printf("\nDisplay, per offered camera picture (ms; scale to 960 x 540, quarter turn, send; CPU stand-ins of the "
           "engines and the video output)\n");
    printf("%-12s %12s %12s %10s\n", "picture", "SendMF2Display", "budget", "ratio");
    for (int i = 0; i < 2; ++i) {
        const double ms = c.ms("BM_SendMF2Display/" + std::to_string(i));
        printf("%-12s %12.2f %12.1f %10.3f\n", (std::to_string(kSizes[i].w) + "x" + std::to_string(kSizes[i].h)).c_str(),
               ms, kBudgetMs, ms > 0 ? ms / kBudgetMs : 0.0);
    }
    for (int i = 0; i < 2; ++i) {
        char what[96];
        snprintf(what, sizeof what, "SendMF2Display %ux%u NV12 (scale, turn, send)", kSizes[i].w, kSizes[i].h);
        kzbench::printRow(what, c.ms("BM_SendMF2Display/" + std::to_string(i)), "33 ms frame budget at 30 fps",
                          kBudgetMs, "ms");
    }
}

} // namespace

int main(int argc, char **argv)
{
    Board board;
    if (!board.up) {
        fprintf(stderr, "display_bench: bring-up failed under %s\n", board.root.dir().c_str());
        return 1;
    }
    // Has to be set before the benchmarks run, since they use the pointer without checking it.
    g_board = &board;
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, printSummary);
}
