// The test support of the camera path: the observer library's line and
// injected failure for each call it follows, the picture functions of the
// simulated scene.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "kz_3a.h"
#include "kz_velarn.h"
#include "kz_velarn_testing.h"

namespace {

// Checks the observer by running each followed call along two paths: the plain symbol, which the
// observer answers, and the address looked up inside the library itself, and comparing the
// answers. The recorded lines, the armed failures and the frame counts are shared by the whole
// program, so each observer test clears the record before the calls it judges. The table test also
// arms one failure per row, which its first observed call takes. The picture test needs none of
// that state: it draws numbered pictures and reads the numbers back.
std::string log()
{
    // The text belongs to the caller and is freed here once copied; a null answer reads as an
    // empty record.
    char *c = kz_velarn_calls();
    std::string s = c ? c : "";
    free(c);
    return s;
}

// The library's own definition, past the observer.
template <typename F> F real(const char *name)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the lookup
    // never brings in a second library by itself.
    void *lib = dlopen("libkz_velarn.so", RTLD_NOW | RTLD_NOLOAD);
    void *f = lib ? dlsym(lib, name) : nullptr;
    // This drops only the reference dlopen took. The library was loaded before, so the address
    // found stays valid after the close.
    if (lib)
        dlclose(lib);
    return reinterpret_cast<F>(f);
}

// One call kept as closures, so that it can be made several times: observed runs twice per row,
// direct once. The name is both the key for arming the failure and the symbol looked up in the
// library.
struct Row {
    const char *name;
    std::function<int64_t()> observed, direct;
    const char *line; // null: no line
};

// The closures capture by reference and evaluate their arguments at each run, so the records named
// in a row must outlive the table. decltype(&fn) gives the looked-up address the function's own
// type.
#define ROW(fn, line, ...)                                                                                             \
    Row{#fn, [&] { return static_cast<int64_t>(fn(__VA_ARGS__)); },                                                    \
        [&] { return static_cast<int64_t>(real<decltype(&fn)>(#fn)(__VA_ARGS__)); }, line}

// Every call the observer follows, on a library that is not initialised
// (each call answers the same way every time): an injected failure comes
// back without a line, then the call writes its line and answers what the
// library answers.
TEST(Observer, EachCallFailsOnRequestThenLogsItsLineAndAnswersAsTheLibrary)
{
    KZ_SNS_OBJ_T obj{};
    KZ_VIN_SNS_ATTR_T sns{};
    KZ_VIN_DEV_ATTR_T dev{};
    KZ_VIN_CHN_ATTR_T chn{};
    KZ_VIN_PIPE_ATTR_T pipe{};
    KZ_VIN_DEV_BIND_PIPE_T bind{};
    // One bound pipe, number 5, which is the second number expected in the line of
    // KZ_VIN_SetDevBindPipe; with a null record that line shows 0 instead.
    bind.nNum = 1;
    bind.nPipeId[0] = 5;
    // The two values tell the lines apart: KZ_VIN_SetSnsDumpAttr shows only the 1, the pipe and
    // non-image calls show 1 and 3.
    KZ_VIN_DUMP_ATTR_T dump{1, 3};
    KZ_ISP_ALG_LIB_FUNCS_T funcs{};
    KZ_ISP_3A_STAT_CFG_T stat{1, 4};
    KZ_ISP_PUB_ATTR_T pub{};
    pub.nOffset = 240;
    // Static storage starts these records at zero and keeps them off the stack.
    static KZ_ISP_IQ_PFR_PARAM_T pfr;
    static KZ_ISP_IQ_RLTM_PARAM_T rltm;
    static KZ_ISP_IQ_LSC_PARAM_T lsc;
    static KZ_ISP_IQ_CLC_PARAM_T clc;
    const KZ_VIN_DEV_BIND_PIPE_T *noBind = nullptr;
    const char *noPath = nullptr;
    const std::vector<Row> rows = {
        ROW(KZ_VIN_Create, "KZ_VIN_Create(3)", 3),
        ROW(KZ_VIN_Destory, "KZ_VIN_Destory(1)", 1),
        ROW(KZ_VIN_RegisterSensor, "KZ_VIN_RegisterSensor(2)", 2, &obj),
        ROW(KZ_VIN_UnRegisterSensor, "KZ_VIN_UnRegisterSensor(2)", 2),
        ROW(KZ_VIN_SetRunMode, "KZ_VIN_SetRunMode(1, 2)", 1, 2),
        ROW(KZ_VIN_SetSnsAttr, "KZ_VIN_SetSnsAttr(0)", 0, &sns),
        ROW(KZ_VIN_OpenSnsClk, "KZ_VIN_OpenSnsClk(1, 2, 27000000)", 1, 2, 27000000u),
        ROW(KZ_VIN_CloseSnsClk, "KZ_VIN_CloseSnsClk(2)", 2),
        ROW(KZ_VIN_SetDevAttr, "KZ_VIN_SetDevAttr(1)", 1, &dev),
        ROW(KZ_VIN_SetChnAttr, "KZ_VIN_SetChnAttr(0)", 0, &chn),
        ROW(KZ_VIN_SetPipeAttr, "KZ_VIN_SetPipeAttr(0)", 0, &pipe),
        ROW(KZ_VIN_GetPipeAttr, nullptr, 0, &pipe),
        ROW(KZ_VIN_SetDevBindPipe, "KZ_VIN_SetDevBindPipe(0, 5)", 0, &bind),
        ROW(KZ_VIN_SetDevBindPipe, "KZ_VIN_SetDevBindPipe(1, 0)", 1, noBind),
        ROW(KZ_VIN_SetSnsDumpAttr, "KZ_VIN_SetSnsDumpAttr(1, 1)", 1, &dump),
        ROW(KZ_VIN_SetPipeFrameSource, "KZ_VIN_SetPipeFrameSource(1, 0, 1)", 1, 0u, 1u),
        ROW(KZ_VIN_EnableDev, "KZ_VIN_EnableDev(1)", 1),
        ROW(KZ_VIN_DisableDev, "KZ_VIN_DisableDev(1)", 1),
        ROW(KZ_VIN_Start, "KZ_VIN_Start(0)", 0),
        ROW(KZ_VIN_Stop, "KZ_VIN_Stop(0)", 0),
        ROW(KZ_VIN_StreamOn, "KZ_VIN_StreamOn(0)", 0),
        ROW(KZ_VIN_StreamOff, "KZ_VIN_StreamOff(0)", 0),
        ROW(KZ_VIN_SetPipeDumpAttr, "KZ_VIN_SetPipeDumpAttr(0, 1, 3)", 0, &dump),
        ROW(KZ_VIN_SetNonImageAttr, "KZ_VIN_SetNonImageAttr(2, 1, 3)", 2, &dump),
        ROW(KZ_ISP_Open, "KZ_ISP_Open(0)", 0),
        ROW(KZ_ISP_Close, "KZ_ISP_Close(0)", 0),
        ROW(KZ_ISP_LoadBinParams, "KZ_ISP_LoadBinParams(1, iq/front.bin)", 1, "iq/front.bin"),
        ROW(KZ_ISP_LoadBinParams, "KZ_ISP_LoadBinParams(2, (null))", 2, noPath),
        ROW(KZ_ISP_RegisterAeLibCallback, "KZ_ISP_RegisterAeLibCallback(0)", 0, &funcs),
        ROW(KZ_ISP_UnRegisterAeLibCallback, "KZ_ISP_UnRegisterAeLibCallback(0)", 0),
        ROW(KZ_ISP_RegisterAwbLibCallback, "KZ_ISP_RegisterAwbLibCallback(1)", 1, &funcs),
        ROW(KZ_ISP_UnRegisterAwbLibCallback, "KZ_ISP_UnRegisterAwbLibCallback(1)", 1),
        ROW(KZ_ISP_RegisterCAfLibCallback, "KZ_ISP_RegisterCAfLibCallback(0)", 0, &funcs),
        ROW(KZ_ISP_UnRegisterCAfLibCallback, "KZ_ISP_UnRegisterCAfLibCallback(0)", 0),
        ROW(KZ_ISP_Set3AStatConfig, "KZ_ISP_Set3AStatConfig(0, 1, 4)", 0, &stat),
        ROW(KZ_ISP_SetPubAttr, "KZ_ISP_SetPubAttr(1, 240)", 1, &pub),
        ROW(KZ_ISP_IQ_SetPfrParam, "KZ_ISP_IQ_SetPfrParam(9)", 9, &pfr),
        ROW(KZ_ISP_IQ_GetPfrParam, "KZ_ISP_IQ_GetPfrParam(0)", 0, &pfr),
        ROW(KZ_ISP_IQ_SetRltmParam, "KZ_ISP_IQ_SetRltmParam(9)", 9, &rltm),
        ROW(KZ_ISP_IQ_GetRltmParam, "KZ_ISP_IQ_GetRltmParam(0)", 0, &rltm),
        ROW(KZ_ISP_IQ_SetLscParam, "KZ_ISP_IQ_SetLscParam(9)", 9, &lsc),
        ROW(KZ_ISP_IQ_GetLscParam, "KZ_ISP_IQ_GetLscParam(0)", 0, &lsc),
        ROW(KZ_ISP_IQ_SetClcParam, "KZ_ISP_IQ_SetClcParam(9)", 9, &clc),
        ROW(KZ_ISP_IQ_GetClcParam, "KZ_ISP_IQ_GetClcParam(0)", 0, &clc),
    };
    for (const Row &r : rows) {
        // A row without a line is traced by its call's name, since SCOPED_TRACE needs some text.
        SCOPED_TRACE(r.line ? r.line : r.name);
        kz_velarn_clear_calls();
        // The count of 1 lets the first observed call take the failure and the second one reach
        // the library.
        kz_velarn_fail(r.name, 0xA0021234u, 1);
        // The cast makes signed and unsigned return types compare alike: a signed 32-bit
        // 0xA0021234 widens to -1610477004, and comes back to the same 32 bits here.
        EXPECT_EQ(static_cast<uint32_t>(r.observed()), 0xA0021234u);
        EXPECT_EQ(log(), "");
        // The direct call goes past the observer and must add nothing, so the record checked below
        // holds one line although the function ran twice since the failure.
        const int64_t want = r.direct();
        EXPECT_EQ(r.observed(), want);
        EXPECT_EQ(log(), r.line ? std::string(r.line) + "\n" : std::string());
    }

    // The library's end takes no failure; a null record is refused before
    // the Set's failure and line.
    kz_velarn_clear_calls();
    kz_velarn_fail("KZ_VIN_Deinit", 0xA0021234u, 1);
    // Both sides really run the call, but only the observed one may leave a line.
    EXPECT_EQ(KZ_VIN_Deinit(), real<decltype(&KZ_VIN_Deinit)>("KZ_VIN_Deinit")());
    EXPECT_EQ(log(), "KZ_VIN_Deinit()\n");
    kz_velarn_clear_calls();
    kz_velarn_fail("KZ_ISP_IQ_SetLscParam", 0xA0021234u, 1);
    EXPECT_EQ(KZ_ISP_IQ_SetLscParam(0, nullptr), KZ_ERR_VIN_NULL_PTR);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(KZ_ISP_IQ_SetLscParam(0, &lsc), 0xA0021234u) << "the failure is still there";
    // The failure armed for KZ_VIN_Deinit was never taken; clearing it keeps it out of later
    // tests.
    kz_velarn_clear_faults();
}

// Without libkz_3a in the program, a 3A call writes its line and gives -1.
TEST(Observer, ThreeACallsWithoutTheLibraryLogThenGiveMinusOne)
{
    kz_velarn_clear_calls();
    EXPECT_EQ(KZ_ISP_3A_LoadBinParams(0, "iq/front.bin"), -1);
    EXPECT_EQ(KZ_ISP_ALG_AeUnRegisterSensor(1), -1);
    EXPECT_EQ(log(), "KZ_ISP_3A_LoadBinParams(0, iq/front.bin)\nKZ_ISP_ALG_AeUnRegisterSensor(1)\n");
    EXPECT_EQ(kz_3a_lens_registered(0), 0);
}

// Frames are counted, not logged; without video input nothing is out and
// no pipe has a state.
TEST(Observer, FrameCallsAreCountedWithoutALine)
{
    kz_velarn_clear_calls();
    // The counts are kept apart from the lines and need their own reset.
    kz_velarn_reset_counts();
    KZ_VIDEO_FRAME_T f{};
    EXPECT_NE(KZ_VIN_GetYuvFrame(0, 1, &f, 0), 0);
    EXPECT_NE(KZ_VIN_ReleaseYuvFrame(0, 1, &f), 0);
    EXPECT_NE(KZ_VIN_GetSnsFrame(1, 0, &f, 0), 0);
    EXPECT_NE(KZ_VIN_ReleaseSnsFrame(1, 0, &f), 0);
    EXPECT_EQ(log(), "");
    KZ_VIN_CHN_COUNTS_T c;
    kz_velarn_counts(0, 1, &c);
    // The fields are unsigned, so one sum of 0 covers all three.
    EXPECT_EQ(c.u64Gets + c.u64Releases + c.u32Out, 0u);
    kz_velarn_sns_counts(1, 0, &c);
    EXPECT_EQ(c.u64Gets + c.u64Releases + c.u32Out, 0u);
    EXPECT_EQ(kz_velarn_pipe_state(0), -1);
    EXPECT_EQ(kz_velarn_sensor_registered(0) + kz_velarn_ae_registered(0) + kz_velarn_awb_registered(0) +
                  kz_velarn_caf_registered(0),
              0);
}

// The scene's counter reads back at the size it was drawn at, and from a
// picture scaled down from a larger one (the cells of the larger size).
TEST(VinPattern, CounterReadsBackAtEverySize)
{
    struct Size {
        uint32_t w, h;
    } sizes[] = {{640, 360}, {960, 540}, {1920, 1080}, {720, 576}};
    for (const Size &s : sizes) {
        // A full-size luma plane followed by chroma of half its size: 640x360 takes 230400 +
        // 115200 = 345600 bytes.
        std::vector<uint8_t> pic(static_cast<size_t>(s.w) * s.h * 3 / 2);
        for (uint64_t n : {0ull, 7ull, 123456ull}) {
            // The chroma plane starts right after w * h luma bytes, and the stride equals the
            // width. The last argument is 1 only for counter 0, so both of its values are drawn.
            kz_velarn_draw(pic.data(), pic.data() + s.w * s.h, s.w, s.h, s.w, n, n == 0);
            EXPECT_EQ(kz_velarn_read_counter(pic.data(), s.w, s.h, s.w), static_cast<int64_t>(n)) << s.w;
        }
    }
    const uint32_t W = 3840, H = 2160;
    std::vector<uint8_t> big(static_cast<size_t>(W) * H * 3 / 2);
    kz_velarn_draw(big.data(), big.data() + W * H, W, H, W, 908172, 1);
    // Factors 2 and 4 give 1920x1080 and 960x540, sizes that are also drawn directly above.
    for (uint32_t k : {2u, 4u}) {
        const uint32_t w = W / k, h = H / k;
        // Luma alone is enough, as the reader is given no chroma plane.
        std::vector<uint8_t> small(static_cast<size_t>(w) * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Averages a k by k block of the large picture: for k = 4, pixel (1, 0) takes
                // columns 4 to 7 of rows 0 to 3. The sum stays at or below 16 * 255 = 4080.
                uint32_t sum = 0;
                for (uint32_t j = 0; j < k; ++j)
                    for (uint32_t i = 0; i < k; ++i)
                        sum += big[static_cast<size_t>(y * k + j) * W + x * k + i];
                small[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / (k * k));
            }
        EXPECT_EQ(kz_velarn_read_counter(small.data(), w, h, w), 908172) << "1/" << k;
    }
    // A flat picture holds no counter, and the reader must answer -1 instead of some number.
    std::vector<uint8_t> grey(static_cast<size_t>(640) * 360, 128);
    EXPECT_EQ(kz_velarn_read_counter(grey.data(), 640, 360, 640), -1);
}

} // namespace
