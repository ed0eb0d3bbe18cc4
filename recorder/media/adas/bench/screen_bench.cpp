// The per-frame costs of the screen side's analysis and stamps: motion
// detection over a 960 x 540 picture beside one plain pass over the same
// luma; UpdateOSDHW of a 1920 x 1080 group with the time text unchanged and
// changed; SendMF2ADAS on the frames it takes (1920 x 1080 and 3840 x 2160)
// beside the 33 ms frame budget.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kz_adas.h"
#include "kz_adas_testing.h"
#include "kz_bench_util.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_module.h"
#include "kz_movedetect.h"
#include "kz_osd.h"
#include "kz_root.h"
#include "kz_sys.h"

// The media module's functions the ADAS binding reads: recording runs, no
// messages go anywhere.
extern "C" KZ_API int MediaGetRecStartFlag(void)
{
    // Needed for the ADAS benchmark: when this flag is 0 or the function is absent, SendMF2ADAS
    // returns before it scales anything.
    return 1;
}

extern "C" KZ_API ModuleSendFn MediaGetMsgHandle(void)
{
    // ADAS_Callback tests the function pointer before it sends, so null is a valid answer.
    return nullptr;
}

namespace {

// Holds the temporary root directory and the pools for the whole run. The member up turns true
// after all three bring-up calls succeed, and main stops when it is false.
struct Board {
    std::string root;
    bool up = false;
    Board()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/kzscrb.XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        // Set after the directory exists, so the destructor does not try to remove one that was
        // never made.
        root = tmpl;
        setenv("KZ_ROOT", root.c_str(), 1);
        kz_root_reload();
        SetAppLogTarget(0);
        SetAppLogLevel(APP_LOG_WARN);
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        auto entry = [](uint64_t size, uint32_t n) {
            KZ_POOL_CONFIG_T e;
            memset(&e, 0, sizeof e);
            e.u64BlkSize = size;
            e.u32BlkCnt = n;
            strcpy(e.szPartitionName, "anonymous");
            return e;
        };
        // Sized for the scaled ADAS picture: 480 * 288 * 3 / 2 = 207,360 bytes fit into 262,144.
        plan.CommPool[0] = entry(256 * 1024, 2);
        // The single large block holds the source picture, 12,441,600 bytes at 3840 x 2160. Each
        // run of BM_SendMF2ADAS must release it, or the next one finds no block.
        plan.CommPool[1] = entry(3840ull * 2160 * 3 / 2, 1);
        up = KZ_SYS_Init() == 0 && KZ_POOL_SetConfig(&plan) == 0 && KZ_POOL_Init() == 0;
    }
    ~Board()
    {
        if (up) {
            KZ_POOL_Exit();
            KZ_SYS_Deinit();
        }
        if (!root.empty() && !getenv("KZ_KEEP_ROOT")) {
            std::string cmd = "rm -rf '" + root + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
};

// Set in main before the benchmarks run; BM_UpdateOSDHW takes the directory of its font file from
// it.
Board *g_board = nullptr;

// A 960 x 540 NV12 picture in memory: grey, with a block that moves.
struct Picture {
    std::vector<uint8_t> px;
    KZ_VIDEO_FRAME_T f;
    // The fill value 128 is mid-grey luma and also neutral chroma. The bright block covers rows
    // 100 to 299 and 200 columns from blockX, so h must be at least 300 and blockX + 200 at most
    // w.
    Picture(uint32_t w, uint32_t h, uint32_t blockX) : px(size_t(w) * h * 3 / 2, 128)
    {
        for (uint32_t y = 100; y < 300; ++y)
            memset(px.data() + size_t(y) * w + blockX, 240, 200);
        memset(&f, 0, sizeof f);
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        f.u32PicStride[0] = f.u32PicStride[1] = w;
        // The frame points into px and owns nothing. A copied Picture would still point at the
        // pixels of the first one, so use the object in place.
        f.u64VirAddr[0] = uint64_t(uintptr_t(px.data()));
        f.u64VirAddr[1] = f.u64VirAddr[0] + uint64_t(w) * h;
    }
};

void BM_MDProcessFrame(benchmark::State &state)
{
    // The blocks cover columns 100 to 299 and 400 to 599. They do not overlap, so every switch
    // between the pictures changes both places.
    Picture a(960, 540, 100), b(960, 540, 400);
    IVES_MD_INIT(0, 960, 540);
    if (IVES_MD_ADD_AREA(0, 0, 0, 960, 540, 960, 540) != 0) {
        state.SkipWithError("no area");
        return;
    }
    bool odd = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IVES_MD_PROCESS_FRAME(0, odd ? &a.f : &b.f));
        odd = !odd;
    }
    IVES_MD_REMOVE_AREA(0);
    IVES_MD_UNINIT(0);
}
BENCHMARK(BM_MDProcessFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainLumaPass(benchmark::State &state)
{
    Picture a(960, 540, 100);
    for (auto _ : state) {
        // Sums the same 518,400 luma bytes as a lower mark for motion detection. Without
        // DoNotOptimize the compiler could drop the loop, as nothing else uses the sum.
        uint64_t sum = 0;
        for (size_t i = 0; i < size_t(960) * 540; ++i)
            sum += a.px[i];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainLumaPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

void put32(std::string &s, size_t at, uint32_t v)
{
    // Stores the lowest byte first, as BMP headers need: 54 becomes 36 00 00 00 in hexadecimal. It
    // overwrites existing bytes and does not lengthen the string.
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

// A 24-bit font file of 26 glyphs of 24 x 32 pixels.
std::string fontFile()
{
    const int W = 26 * 24, H = 32;
    // BMP rows are padded to a multiple of 4 bytes. 624 pixels take 1872 bytes, which is already
    // one, so the file has 54 + 1872 * 32 = 59,958 bytes.
    const size_t stride = (size_t(W) * 3 + 3) / 4 * 4;
    std::string s(54 + stride * H, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 2, uint32_t(s.size()));
    // Pixel data starts after the 14-byte file header and the 40-byte info header.
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, W);
    put32(s, 22, H);
    s[26] = 1;
    s[28] = 24;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((x + y) % 3 == 0)
                s[54 + stride * size_t(y) + size_t(x) * 3] = char(0xFF);
    return s;
}

// State 0: the time text unchanged; 1: changed before every call.
void BM_UpdateOSDHW(benchmark::State &state)
{
    const std::string path = g_board->root + "/font.bmp";
    FILE *fp = fopen(path.c_str(), "wb");
    const std::string bytes = fontFile();
    if (!fp || fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) {
        if (fp)
            fclose(fp);
        state.SkipWithError("font file");
        return;
    }
    fclose(fp);
    if (!LoadOSDFont(2, path.c_str())) {
        state.SkipWithError("font");
        return;
    }
    GetMediaCfg()->uShowSpeed = 0;
    // The clock stands still from here on, so the time text changes only when the loop advances
    // it.
    kz_clock_set_manual(0);
    OSDObject *osd = CreateOSD(0, 1, 1920, 1080, 0, 0);
    if (!osd || !StartOSD(osd)) {
        state.SkipWithError("OSD object");
        DestroyOSD(osd);
        return;
    }
    // The first drawing is done outside the timing, so state 0 measures calls that find their text
    // unchanged.
    UpdateOSDHW(osd);
    for (auto _ : state) {
        // One second forward gives a new time text. The timer is paused so that the clock step is
        // not counted.
        if (state.range(0)) {
            state.PauseTiming();
            kz_clock_advance_us(1000000);
            state.ResumeTiming();
        }
        UpdateOSDHW(osd);
    }
    DestroyOSD(osd);
    kz_clock_set_speed(1.0);
    UnLoadOSD();
}
BENCHMARK(BM_UpdateOSDHW)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct Size {
    uint32_t w, h;
};
// The index is the benchmark argument and also the suffix printSummary looks up, so a new size
// needs both DenseRange and the summary loop extended.
const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// Three offers per pass, the third taken: scaled and made RGB.
void BM_SendMF2ADAS(benchmark::State &state)
{
    const Size s = kSizes[state.range(0)];
    KZ_BLK blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, uint64_t(s.w) * s.h * 3 / 2, nullptr);
    if (blk == KZ_INVALID_BLOCKID) {
        state.SkipWithError("no block");
        return;
    }
    auto *p = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
    for (size_t i = 0; i < size_t(s.w) * s.h * 3 / 2; ++i)
        p[i] = uint8_t(i * 7);
    MediaFrame mf;
    memset(&mf, 0, sizeof mf);
    KZ_VIDEO_FRAME_T &f = mf.desc.stVFrame;
    f.u32Width = s.w;
    f.u32Height = s.h;
    f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    f.u32PicStride[0] = f.u32PicStride[1] = s.w;
    f.u64PhyAddr[0] = KZ_POOL_Handle2PhysAddr(blk);
    f.u64PhyAddr[1] = f.u64PhyAddr[0] + uint64_t(s.w) * s.h;
    f.u64VirAddr[0] = uint64_t(uintptr_t(p));
    f.u64VirAddr[1] = f.u64VirAddr[0] + uint64_t(s.w) * s.h;
    f.u32BlkId[0] = blk;
    f.u32BlkId[1] = f.u32BlkId[2] = KZ_INVALID_BLOCKID;
    ADAS_SetLDWOpen(1);
    // Starts the count at zero so that the third offer of each pass is the one taken. Taking it
    // resets the count, which keeps later passes in step.
    kz_adas_testing_reset_count();
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i)
            SendMF2ADAS(&mf, nullptr);
        state.PauseTiming();
        // No run thread is started here to consume the picture. If it stayed pending, the
        // following passes would skip the conversion and measure almost nothing.
        kz_adas_testing_drop_pending();
        state.ResumeTiming();
    }
    ADAS_SetLDWOpen(0);
    KZ_POOL_ReleaseBlock(blk);
}
BENCHMARK(BM_SendMF2ADAS)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void printSummary(const kzbench::Collector &c)
{
    // The collector gives milliseconds; the factor turns them into microseconds for the table.
    const double md = c.ms("BM_MDProcessFrame") * 1e3, plain = c.ms("BM_PlainLumaPass") * 1e3;
    const double same = c.ms("BM_UpdateOSDHW/0") * 1e3, changed = c.ms("BM_UpdateOSDHW/1") * 1e3;
    printf("\n%-36s %12s\n", "per frame", "us");
    printf("%-36s %12.1f\n", "IVES_MD_PROCESS_FRAME 960x540", md);
    printf("%-36s %12.1f\n", "plain pass over the luma", plain);
    printf("%-36s %12.2f\n", "UpdateOSDHW, text unchanged", same);
    printf("%-36s %12.1f\n", "UpdateOSDHW, text changed", changed);
    kzbench::printRow("IVES_MD_PROCESS_FRAME 960x540", md, "one plain pass over the same luma", plain, "us");
    kzbench::printRow("UpdateOSDHW 1920x1080, time text unchanged", same, "UpdateOSDHW, time text changed",
                      changed, "us");
    for (int i = 0; i < 2; ++i) {
        char what[64];
        snprintf(what, sizeof what, "SendMF2ADAS on a taken %ux%u frame", kSizes[i].w, kSizes[i].h);
        const double ms = c.ms("BM_SendMF2ADAS/" + std::to_string(i));
        printf("%-36s %12.2f ms\n", what, ms);
        kzbench::printRow(what, ms, "33 ms frame budget", 33.0, "ms");
    }
}

} // namespace

int main(int argc, char **argv)
{
    Board board;
    if (!board.up) {
        fprintf(stderr, "screen_bench: bring-up failed under %s\n", board.root.c_str());
        return 1;
    }
    g_board = &board;
    std::vector<char *> args(argv, argv + argc);
    const int r = kzbench::runBenchmarks(args, 3, printSummary);
    // Has to come before board is destroyed at the end of main, because the buffer is given back
    // through KZ_SYS_MemFree while the system is still up.
    ADAS_StopRun(); // frees the picture buffer
    return r;
}
