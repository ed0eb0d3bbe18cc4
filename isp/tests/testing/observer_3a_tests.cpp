// The observer's 3A calls in a program that links libkz_3a after it: each
// takes an injected failure without a line, then writes its line and
// answers as libkz_3a; the library's own inner calls never reach it.
#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "kz_3a.h"
#include "kz_3a_testing.h"
#include "kz_iqbin_writer.h"
#include "kz_test.h"
#include "kz_velarn_testing.h"

namespace {

std::string log()
{
    char *c = kz_velarn_calls();
    std::string s = c ? c : "";
    free(c);
    return s;
}

template <typename F> F real(const char *name)
{
    void *lib = dlopen("libkz_3a.so", RTLD_NOW | RTLD_NOLOAD);
    void *f = lib ? dlsym(lib, name) : nullptr;
    if (lib)
        dlclose(lib);
    return reinterpret_cast<F>(f);
}

struct Row {
    const char *name;
    std::function<int64_t()> observed, direct;
    const char *line;
};

#define ROW(fn, line, ...)                                                                                             \
    Row{#fn, [&] { return static_cast<int64_t>(fn(__VA_ARGS__)); },                                                    \
        [&] { return static_cast<int64_t>(real<decltype(&fn)>(#fn)(__VA_ARGS__)); }, line}

TEST(Observer3a, EachCallFailsOnRequestThenLogsItsLineAndAnswersAsTheLibrary)
{
    kztest::TempRoot root;
    KZ_SNS_OBJ_T none{};
    std::unique_ptr<IqAeParam> ae(new IqAeParam{});
    ae->nEnable = 7;
    const IqAeParam *noAe = nullptr;
    const char *noPath = nullptr;
    LensIrisObj iris{};
    LensAfObj af{};
    // The library's own query (the program needs libkz_3a for it, as the
    // recorder needs it for the AE runs it hands to video input).
    EXPECT_EQ(kz_3a_ae_sensor_registered(2), 0);
    const std::vector<Row> rows = {
        ROW(KZ_ISP_3A_LoadBinParams, "KZ_ISP_3A_LoadBinParams(1, iq/none.bin)", 1, "iq/none.bin"),
        ROW(KZ_ISP_3A_LoadBinParams, "KZ_ISP_3A_LoadBinParams(9, (null))", 9, noPath),
        ROW(KZ_ISP_ALG_AeRegisterSensor, "KZ_ISP_ALG_AeRegisterSensor(2)", 2, &none),
        ROW(KZ_ISP_ALG_AeUnRegisterSensor, "KZ_ISP_ALG_AeUnRegisterSensor(9)", 9),
        ROW(KZ_ISP_IQ_GetAeParam, "KZ_ISP_IQ_GetAeParam(3)", 3, ae.get()),
        ROW(KZ_ISP_IQ_SetAeParam, "KZ_ISP_IQ_SetAeParam(3, 7)", 3, ae.get()),
        ROW(KZ_ISP_IQ_SetAeParam, "KZ_ISP_IQ_SetAeParam(4, 0)", 4, noAe),
        ROW(KZ_ISP_ALG_AeRegisterLensIris, "KZ_ISP_ALG_AeRegisterLensIris(9)", 9, &iris),
        ROW(KZ_ISP_ALG_AeUnRegisterLensIris, "KZ_ISP_ALG_AeUnRegisterLensIris(9)", 9),
        ROW(KZ_ISP_ALG_CAfRegisterLensAf, "KZ_ISP_ALG_CAfRegisterLensAf(9)", 9, &af),
        ROW(KZ_ISP_ALG_CAfUnRegisterLensAf, "KZ_ISP_ALG_CAfUnRegisterLensAf(9)", 9),
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        ASSERT_NE(real<void *>(r.name), nullptr);
        kz_velarn_clear_calls();
        kz_velarn_fail(r.name, 0x77u, 1);
        EXPECT_EQ(r.observed(), 0x77);
        EXPECT_EQ(log(), "");
        testing::internal::CaptureStdout();
        const int64_t want = r.direct();
        EXPECT_EQ(r.observed(), want);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(log(), std::string(r.line) + "\n");
    }
    kz_velarn_clear_faults();
}

// A load whose file holds IQ_AE and IQ_AWB hands both records to the AE
// and AWB sets inside the library: only the load's own line is written.
TEST(Observer3a, ABinLoadLogsOnlyItsOwnLine)
{
    kztest::TempRoot root;
    std::unique_ptr<IqAeParam> ae(new IqAeParam{});
    std::unique_ptr<IqAwbParam> awb(new IqAwbParam{});
    const uint8_t *a = reinterpret_cast<const uint8_t *>(ae.get());
    const uint8_t *w = reinterpret_cast<const uint8_t *>(awb.get());
    root.mkdirs("/iq");
    ASSERT_TRUE(kziqbin::writeFile(root.path("/iq/3a.bin"),
                                   kziqbin::build({{0x1018, std::vector<uint8_t>(a, a + sizeof *ae)},
                                                   {0x101a, std::vector<uint8_t>(w, w + sizeof *awb)}})));
    kz_velarn_clear_calls();
    testing::internal::CaptureStdout();
    EXPECT_EQ(KZ_ISP_3A_LoadBinParams(0, "/iq/3a.bin"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log(), "KZ_ISP_3A_LoadBinParams(0, /iq/3a.bin)\n");
}

// The lens tables the library took, as the observer keeps them.
TEST(Observer3a, LensFlagsFollowTheLibrarysAnswers)
{
    LensIrisObj iris{};
    LensAfObj af{};
    EXPECT_EQ(kz_3a_lens_registered(2), 0);
    ASSERT_EQ(KZ_ISP_ALG_AeRegisterLensIris(2, &iris), 0);
    EXPECT_EQ(kz_3a_lens_registered(2), 1);
    ASSERT_EQ(KZ_ISP_ALG_CAfRegisterLensAf(2, &af), 0);
    EXPECT_EQ(kz_3a_lens_registered(2), 3);
    kz_velarn_fail("KZ_ISP_ALG_AeUnRegisterLensIris", 6, 1);
    EXPECT_EQ(KZ_ISP_ALG_AeUnRegisterLensIris(2), 6);
    EXPECT_EQ(kz_3a_lens_registered(2), 3) << "a failed unregistration keeps the flag";
    EXPECT_EQ(KZ_ISP_ALG_AeUnRegisterLensIris(2), 0);
    EXPECT_EQ(KZ_ISP_ALG_CAfUnRegisterLensAf(2), 0);
    EXPECT_EQ(kz_3a_lens_registered(2), 0);
}

} // namespace
