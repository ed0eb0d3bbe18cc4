// The tuning server's pipeline pieces on the host's video-input, ISP, 3A,
// MIPI, encoder and image-processing stand-ins: sensor and 3A registration,
// encoder records and links, image-processing records and frame files, and
// the camera object's bring-up and take-down, read back from the stand-ins'
// shared call log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common_isp.h"
#include "kz_camera.h"
#include "kz_interpreter_external.h"
#include "kz_mipi.h"
#include "kz_sys.h"
#include "kz_sys_host.h"
#include "kz_test.h"
#include "kz_ivps_drv.h"
#include "kz_ivps_sim.h"
#include "kz_velarn_testing.h"
#include "tuner_ivps.h"
#include "tuner_test_util.h"
#include "tuner_venc.h"

namespace {

using tunertest::fixture;
using tunertest::with;

// The call log's KZ_ names, in order.
std::vector<std::string> kzCalls()
{
    // The log text is a buffer the caller has to free. The string stream takes its own copy, so
    // the buffer can go before the lines are read. Lines that do not start with KZ_ are dropped,
    // and a name ends before its first parenthesis, or is the whole line if there is none.
    char *all = kz_velarn_calls();
    std::istringstream in(all);
    free(all);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 3, "KZ_") == 0)
            out.push_back(line.substr(0, line.find('(')));
    return out;
}

// One name per line, the last included, so two call sequences compare as single strings and a
// mismatch prints both in full.
std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &x : v)
        s += x + "\n";
    return s;
}

// ---- sensor and 3A registration ----------------------------------------

class Registration : public ::testing::Test {
protected:
    // gIsRegLens is global and outlives each test; flags left from an earlier one would change
    // which lens unregistrations run. The call log is cleared last, so a test's log starts after
    // the bring-up of pipe 0.
    void SetUp() override
    {
        std::memset(gIsRegLens, 0, sizeof gIsRegLens);
        kz_velarn_clear_faults();
        ASSERT_EQ(KZ_VIN_Init(), 0);
        ASSERT_EQ(KZ_VIN_Create(0), 0);
        kz_velarn_clear_calls();
    }
    void TearDown() override
    {
        // Faults go first, so that one a test armed but did not use up cannot hit KZ_VIN_Deinit.
        kz_velarn_clear_faults();
        KZ_VIN_Deinit();
    }
    // As a fixture member it is made before SetUp and removed after TearDown, so the board_id file
    // can be written at any point of a test.
    kztest::TempRoot root;
};

// The bus word last handed to a sensor. -100 lies outside the expected words, which run from -1 to
// 15.
int32_t g_busWord = -100;
int32_t okPipe(uint8_t, int32_t) { return 0; }
int32_t okMode(uint8_t, const KZ_VIN_SNS_ATTR_T *) { return 0; }
int32_t okGetMode(uint8_t, KZ_VIN_SNS_ATTR_T *) { return 0; }
int32_t okPtr(uint8_t, void *) { return 0; }
// Reads the word through I2cDev for both bus types, so BusWordRules can tell a -1 passed on whole
// from one cut to 15.
int32_t recordBus(uint8_t, KZ_SNS_COMMBUS_T bus)
{
    g_busWord = bus.I2cDev;
    return 0;
}

// Stubs for the video-input side of a sensor. Value initialization leaves the remaining slots
// null, the exposure slots among them, and AeAndAfFlagsFollowTheLensTables relies on the 3A
// library refusing such an object.
KZ_SNS_OBJ_T fakeSensor()
{
    KZ_SNS_OBJ_T o{};
    o.pfn_sensor_init = okPipe;
    o.pfn_sensor_exit = okPipe;
    o.pfn_sensor_set_streaming = okPipe;
    o.pfn_sensor_set_mode = okMode;
    o.pfn_sensor_get_mode = okGetMode;
    o.pfn_sensor_set_bus_info = recordBus;
    o.pfn_sensor_get_default_params = okPtr;
    return o;
}

// The node depends on board and device together: 15 and F give 1 for device 1 and 6 for device 2,
// 0 gives 0 even for device 1, and 4 gives -1. A trailing newline in the file is accepted. A
// missing file is reported but is no error result: the board counts as 0 and the node is 0.
TEST_F(Registration, BoardNumberGivesTheBusNode)
{
    struct Case {
        const char *text; // nullptr: no board_id file
        uint8_t dev;
        int32_t node;
    } cases[] = {
        {"15", 1, 1}, {"15", 2, 6}, {"F", 1, 1}, {"F", 2, 6}, {"2\n", 0, 0}, {"1", 3, 1}, {"0", 1, 0},
        {"4", 0, -1}, {nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(no file)") + " device " + std::to_string(c.dev));
        const std::string file = root.path("/sys/devices/platform/hwinfo/board_id");
        // Removes the text of the previous case, which the case without a file would otherwise
        // read.
        unlink(file.c_str());
        if (c.text)
            root.write("/sys/devices/platform/hwinfo/board_id", c.text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(COMMON_ISP_GetI2cDevNode(c.dev), c.node);
        const std::string out = testing::internal::GetCapturedStdout();
        if (!c.text) {
            EXPECT_NE(out.find("[COMMON_ISP_GetI2cDevNode]-"), std::string::npos);
            EXPECT_NE(out.find("fopen /sys/devices/platform/hwinfo/board_id failed!!!"), std::string::npos);
            EXPECT_NE(out.find("get board_id = 0\n"), std::string::npos);
        }
        // -1 marks a board number without a node. Board 4 is the one such number in the cases, so
        // the message can be matched with its number.
        if (c.node == -1) {
            EXPECT_NE(out.find("get board id failed, board_id = 4\n"), std::string::npos) << out;
        }
    }
}

// Node 5 is used as given even on board 4, which has no node of its own. With -1 the node is
// derived, so board 2 and device 2 give 6. Bus type 1 keeps the low four bits, so 6 stays 6 and -1
// becomes 15, while bus type 0 passes -1 on. Registration returns 0 even with a derived -1.
TEST_F(Registration, BusWordRules)
{
    struct Case {
        const char *board;
        int32_t busType, devNode;
        uint8_t dev;
        int32_t word;
    } cases[] = {
        {"4", 0, 5, 2, 5},   // the entry's node, whatever the board
        {"2", 1, -1, 2, 6},  // derived, low four bits
        {"2", 0, -1, 1, 1},  // derived
        {"4", 0, -1, 0, -1}, // derived -1 handed over as it is
        {"4", 1, -1, 0, 15}, // derived -1, low four bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("board ") + c.board + " bus " + std::to_string(c.busType) + " node " +
                     std::to_string(c.devNode));
        root.write("/sys/devices/platform/hwinfo/board_id", c.board);
        KZ_SNS_OBJ_T o = fakeSensor();
        // Reset for each case, so a registration that skips the setter leaves -100 behind and not
        // the word of an earlier case.
        g_busWord = -100;
        testing::internal::CaptureStdout();
        EXPECT_EQ(COMMON_ISP_RegisterSns(0, c.dev, c.busType, c.devNode, &o), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_busWord, c.word);
        EXPECT_NE(out.find("set sensor bus idx " + std::to_string(c.word) + "\n"), std::string::npos) << out;
    }
    KZ_SNS_OBJ_T noBus = fakeSensor();
    noBus.pfn_sensor_set_bus_info = nullptr;
    testing::internal::CaptureStdout();
    // The video-input library refuses an object without the slot first.
    EXPECT_NE(COMMON_ISP_RegisterSns(0, 0, 0, 1, &noBus), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("KZ_ISP Register Sensor Failed, ret=0x8001010b.\n"),
              std::string::npos);
}

// Pipe `pipe` opened for the frame step: the 3A libraries register on an
// opened pipe only.
void openPipe(uint8_t pipe)
{
    // The channel and pipe attributes and the binding are set before KZ_ISP_Open. The ASSERT
    // macros return from this helper only, so a caller has to wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    KZ_VIN_CHN_ATTR_T c{};
    KZ_VIN_CHN_ENTRY_T &e = c.tChnAttr[0];
    e.bEnable = 1;
    e.nWidth = e.nWidthStride = 1920;
    e.nHeight = 1080;
    e.eImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    e.nDepth = 2;
    KZ_VIN_PIPE_ATTR_T p{};
    p.nWidth = 1920;
    p.nHeight = 1080;
    p.eSnsMode = 1;
    p.ePxlFmt = static_cast<decltype(p.ePxlFmt)>(17);
    // Device and pipe share one number here: the binding is set on the device numbered like the
    // pipe and lists that pipe alone.
    KZ_VIN_DEV_BIND_PIPE_T b{};
    b.nNum = 1;
    b.nPipeId[0] = pipe;
    ASSERT_EQ(KZ_VIN_SetChnAttr(pipe, &c), 0);
    ASSERT_EQ(KZ_VIN_SetPipeAttr(pipe, &p), 0);
    ASSERT_EQ(KZ_VIN_SetDevBindPipe(pipe, &b), 0);
    ASSERT_EQ(KZ_ISP_Open(pipe), 0);
}

// The flags in gIsRegLens record, per pipe, which lens tables were taken, and unregistration goes
// by them. The test leads them through a sensor failure, a lens failure, a failed unregistration
// and a pipe without lenses.
TEST_F(Registration, AeAndAfFlagsFollowTheLensTables)
{
    ASSERT_NO_FATAL_FAILURE(openPipe(0));
    KZ_SNS_OBJ_T o = fakeSensor();
    LensIrisObj iris{};
    LensAfObj af{};
    // A failing AE sensor registration still registers the lens table and
    // the AE record.
    kz_velarn_fail("KZ_ISP_ALG_AeRegisterSensor", 6, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(COMMON_ISP_RegisterAeAlgLib(0, &o, &iris, nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pipe0 Lens Iris Register to AE success!\n"),
              std::string::npos);
    EXPECT_EQ(gIsRegLens[0].bIrisAe, 1);
    EXPECT_EQ(gIsRegLens[0].bDcIrisAe, 0);
    EXPECT_EQ(kz_velarn_ae_registered(0), 1);
    // The zoom table comes before the focus table in the arguments: a null zoom leaves bZoomAf at
    // 0 while focus is registered.
    EXPECT_EQ(COMMON_ISP_RegisterCAfAlgLib(0, nullptr, &af), 0);
    EXPECT_EQ(gIsRegLens[0].bZoomAf, 0);
    EXPECT_EQ(gIsRegLens[0].bFocusAf, 1);
    EXPECT_EQ(kz_velarn_caf_registered(0), 1);
    // A failing lens registration leaves its flag clear (the focus library
    // registers once a pipe: it goes first).
    EXPECT_EQ(COMMON_ISP_UnRegisterCAfAlgLib(0), 0);
    // The fault meets the zoom registration. The function still returns 0, so the failure shows in
    // the clear flag and the printed 0x8, not in the result.
    kz_velarn_fail("KZ_ISP_ALG_CAfRegisterLensAf", 8, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(COMMON_ISP_RegisterCAfAlgLib(0, &af, nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("KZ_ISP_ALG_CAfRegisterLensAf Zoom Failed, ret=0x8.\n"),
              std::string::npos);
    EXPECT_EQ(gIsRegLens[0].bZoomAf, 0);

    ASSERT_EQ(KZ_ISP_ALG_AeRegisterSensor(0, &o), KZ_3A_ERR_NULL_PTR); // the fake lacks exposure slots
    kz_velarn_clear_calls();
    // With the sensor step failing, COMMON_ISP_UnRegisterAeAlgLib returns before the lens step, so
    // bIrisAe stays 1 and still tells that the iris table is registered.
    kz_velarn_fail("KZ_ISP_ALG_AeUnRegisterSensor", KZ_3A_ERR_REGISTER, 1);
    COMMON_ISP_UnRegisterAeAlgLib(0);
    EXPECT_EQ(gIsRegLens[0].bIrisAe, 1) << "a failed sensor unregistration stops before the lens";
    EXPECT_EQ(COMMON_ISP_UnRegisterCAfAlgLib(0), 0);
    EXPECT_EQ(gIsRegLens[0].bFocusAf, 0);
    // The value 2 stands for the focus lens and 1 for the iris; LensLibraries reads 3 for both.
    // The iris has not been unregistered at this point, so the focus bit is checked by itself.
    EXPECT_EQ(kz_3a_lens_registered(0) & 2, 0);
    // A pipe without lens tables never calls the lens unregistration.
    ASSERT_EQ(KZ_VIN_Create(1), 0);
    kz_velarn_clear_calls();
    // The flags of pipe 1 are still zero from SetUp although pipe 0's iris flag is set, so reading
    // the wrong pipe's flags would show as a lens call in the log.
    COMMON_ISP_RegisterCAfAlgLib(1, nullptr, nullptr);
    COMMON_ISP_UnRegisterCAfAlgLib(1);
    COMMON_ISP_UnRegisterAeAlgLib(1);
    const std::string calls = joined(kzCalls());
    EXPECT_EQ(calls.find("LensAf"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("LensIris"), std::string::npos) << calls;
}

// The two functions are inverses over formats 16 to 20, which stand for 8 to 16 bits in steps of
// 2. An unknown value, 1 or 9 here, prints a message and falls back to the pair 17 and 10, so the
// caller gets a usable value and no error.
TEST(CommonIspHelpers, RawFormatsBothWays)
{
    const int32_t pairs[][2] = {{16, 8}, {17, 10}, {18, 12}, {19, 14}, {20, 16}};
    for (const auto &p : pairs) {
        EXPECT_EQ(comm_fmt_2_raw_fmt(p[0]), p[1]);
        EXPECT_EQ(raw_fmt_2_comm_fmt(p[1]), p[0]);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(comm_fmt_2_raw_fmt(1), 10);
    EXPECT_EQ(raw_fmt_2_comm_fmt(9), 17);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("comm not support this data type: 1\n"), std::string::npos);
    EXPECT_NE(out.find("comm not support this data type: 9\n"), std::string::npos);
}

// ---- encoder records and links -------------------------------------------

int32_t word(const KZ_VENC_CHN_ATTR_T &a, size_t off)
{
    // memcpy reads the word at whatever offset without breaking alignment or aliasing rules.
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(&a) + off, 4);
    return v;
}

// The record starts out as 0x5A bytes, so VencFillChnAttr has to write all 176 of them, zeros
// included, to match. It runs for both values of manual and h265 on three channels, twelve records
// in all.
TEST(VencRecord, BytesOfBothFunctionsAndCodecs)
{
    const uint32_t w = 1280, h = 720, r = 25;
    for (int manual = 0; manual < 2; ++manual)
        for (int h265 = 0; h265 < 2; ++h265)
            for (uint8_t c = 0; c < 3; ++c) {
                SCOPED_TRACE("manual " + std::to_string(manual) + " h265 " + std::to_string(h265) + " chn " +
                             std::to_string(c));
                KZ_VENC_CHN_ATTR_T a;
                std::memset(&a, 0x5A, sizeof a);
                VencFillChnAttr(manual, h265, w, h, r, c, &a);
                // The lower QP bound is 1 only when both h265 and manual are 0; the other three
                // combinations use 22.
                const int32_t minQp = (!h265 && !manual) ? 1 : 22;
                // With h265 set each channel gets 6000. Otherwise the channel number picks the
                // value, falling from 20000 over 4000 to 2000.
                const int32_t bitrate = h265 ? 6000 : c == 0 ? 20000 : c == 1 ? 4000 : 2000;
                // Pairs of byte offset and value. The width stands at 4, 36 and 52, the height at
                // 8, 40 and 56, and offset 16 holds 1280 x 720 x 2 = 1843200. The rate of 25 fills
                // 100 and 104, while 92 stays at 30 whatever rate is passed.
                std::vector<std::pair<size_t, int32_t>> words = {
                    {0, h265 ? 265 : 96}, {4, int32_t(w)}, {8, int32_t(h)}, {16, int32_t(w * h * 2)},
                    {20, h265 ? 0 : 10}, {24, h265 ? 180 : 52}, {36, int32_t(w)}, {40, int32_t(h)},
                    {52, int32_t(w)}, {56, int32_t(h)}, {60, manual ? 0 : 1}, {84, h265 ? 11 : 1}, {88, -1},
                    {92, 30}, {100, int32_t(r)}, {104, int32_t(r)}, {108, bitrate}, {112, 51}, {116, minQp},
                    {120, 51}, {124, minQp}, {136, -2}};
                std::vector<uint8_t> want(176, 0);
                for (const auto &p : words)
                    std::memcpy(&want[p.first], &p.second, 4);
                // Two single-byte flags. They are set apart from the word list because bytes 78
                // and 79 of the same word stay zero.
                want[76] = want[77] = manual ? 0 : 1;
                EXPECT_EQ(std::memcmp(want.data(), &a, 176), 0);
                // The memcmp above tells only that something differs; this loop names the offset
                // of the wrong word.
                for (const auto &p : words)
                    EXPECT_EQ(word(a, p.first), p.second) << "offset " << p.first;
            }
}

// Encoder channels are numbered 3 x pipe + channel, so pipe 1 channel 2 is encoder channel 5 and
// pipe 2 channel 0 is 6. Releasing takes the pipe alone, which works because the channel made was
// recorded under the pipe's index.
TEST(VencRecord, ChannelsCreatedReleasedAndRecorded)
{
    KZ_VIN_CHN_ENTRY_T ch{1, 640, 360, 640, 1, 2, 0};
    testing::internal::CaptureStdout();
    ASSERT_EQ(VencInit(1, 2, 0, ch, 30), 0);
    KZ_VENC_CHN_ATTR_T got;
    ASSERT_EQ(KZ_VENC_GetChnAttr(5, &got), 0);
    EXPECT_EQ(got.u32PicWidth, 640u);
    EXPECT_EQ(word(got, 108), 2000);
    // The manual path: channel 0 takes the non-image size.
    ASSERT_EQ(VencManualInit(2, 0, 1, 3, 320, 240, 30, ch), 0);
    ASSERT_EQ(KZ_VENC_GetChnAttr(6, &got), 0);
    EXPECT_EQ(got.u32PicWidth, 320u);
    EXPECT_EQ(got.u32PicHeight, 240u);
    EXPECT_EQ(g_venc[2].nDevNum, 3u);
    EXPECT_EQ(g_venc[2].nVencChn, 6u);
    // The message names channel 2 within the pipe, not encoder channel 5.
    EXPECT_NE(VencInit(1, 2, 0, ch, 30), 0); // the channel exists
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("VencInit: "), std::string::npos);
    EXPECT_NE(out.find("KZ_VENC_Create Chn [2] failed! ret = 0x"), std::string::npos) << out;
    EXPECT_EQ(VencDeInit(1), 0);
    EXPECT_NE(KZ_VENC_GetChnAttr(5, &got), 0);
    EXPECT_EQ(VencManualDeInit(2), 0);
    EXPECT_NE(KZ_VENC_GetChnAttr(6, &got), 0);
}

// Both ends of a link are module, group and channel. A direct link goes from 17 with pipe and
// channel to 7 with encoder channel 3 x pipe + channel, so pipe 2 channel 2 reaches 8. With image
// processing on, module 13 sits between and its group takes the same number: pipe 2 channel 1 goes
// to group 7 and from there to encoder channel 7.
TEST(VencLinks, PairsForPipesZeroAndTwo)
{
    struct Case {
        uint8_t pipe, chn;
        int ivps;
        std::vector<std::vector<int32_t>> pairs; // src then dst, three words each
    } cases[] = {
        {0, 0, 1, {{17, 0, 0, 13, 0, 0}, {13, 0, 0, 7, 0, 0}}},
        {0, 2, 0, {{17, 0, 2, 7, 0, 2}}},
        {2, 1, 1, {{17, 2, 1, 13, 7, 0}, {13, 7, 0, 7, 0, 7}}},
        {2, 2, 0, {{17, 2, 2, 7, 0, 8}}},
    };
    for (const Case &c : cases) {
        KZ_MOD_CHN_T s[2], d[2];
        const int n = VencLinkPairs(c.pipe, c.chn, c.ivps, s, d);
        ASSERT_EQ(n, int(c.pairs.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ((std::vector<int32_t>{s[i].enModId, s[i].s32GrpId, s[i].s32ChnId, d[i].enModId, d[i].s32GrpId,
                                            d[i].s32ChnId}),
                      c.pairs[i]);
    }
}

TEST(VencLinks, LinkAndUnlinkTheEnabledChannels)
{
    kztest::TempRoot root;
    ASSERT_EQ(KZ_VIN_Init(), 0);
    ASSERT_EQ(KZ_VIN_Create(2), 0);
    KZ_VIN_CHN_ATTR_T chn{};
    // Channels 0 and 2 are enabled; channel 1 stays zero and is skipped with a message. Two links
    // for each enabled channel make the 4 expected below.
    chn.tChnAttr[0] = {1, 640, 360, 640, 1, 2, 0};
    chn.tChnAttr[2] = {1, 320, 180, 320, 1, 2, 0};
    ASSERT_EQ(KZ_VIN_SetChnAttr(2, &chn), 0);
    KZ_SYS_USAGE_T before{}, during{}, after{};
    // Links are counted against this first reading, so links held by earlier tests do not disturb
    // the result.
    KZ_SYS_GetUsage(&before);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VIN_Link_VENC(2, 1), 0);
    KZ_SYS_GetUsage(&during);
    // Has to be read while the links exist, since unlinking ends the pumps.
    const int32_t pumpsDuring = KZ_SYS_HOST_LinkPumps();
    EXPECT_EQ(VIN_UnLink_VENC(2, 1), 0);
    KZ_SYS_GetUsage(&after);
    EXPECT_EQ(VIN_Link_VENC(3, 0), -1); // no channel attributes
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(during.u32Links, before.u32Links + 4);
    EXPECT_EQ(after.u32Links, before.u32Links);
    EXPECT_EQ(pumpsDuring, 4) << "one frame pump per link";
    EXPECT_EQ(KZ_SYS_HOST_LinkPumps(), 0) << "pumps end with their links";
    EXPECT_NE(out.find("VIN_Link_VENC ivps enable: 1\nchn[1] is not enable\n"), std::string::npos) << out;
    KZ_VIN_Deinit();
}

// ---- image-processing records and frame files ----------------------------

KZ_TUNING_LDC_PARAM ldcBlock()
{
    // Neighbouring fields get different values, so one stored in the wrong place shows. The
    // coefficients run from -1 to -8, and their sign has to reach all eight bytes of each field in
    // the record.
    KZ_TUNING_LDC_PARAM l{};
    for (int i = 0; i < 9; ++i)
        l.nCameraMatrix[i] = 1000 + i;
    for (int i = 0; i < 8; ++i)
        l.nDistortionCoeff[i] = -(i + 1);
    l.bAspect = 1;
    l.nXRatio = 100;
    l.nYRatio = 90;
    l.nXYRatio = 50;
    l.nCenterXOffset = -3;
    l.nCenterYOffset = 4;
    l.nDistortionRatio = 300;
    return l;
}

// Group 3 is the first channel of its pipe and group 4 the second (3 x pipe + channel). Group 3
// runs engine 2 with the lens-distortion settings; group 4 runs engine 1, and its bytes from 96 up
// to 3216 stay zero.
TEST(IvpsRecord, PipelineBytesOfGroupsThreeAndFour)
{
    kztest::TempRoot root;
    const KZ_TUNING_LDC_PARAM l = ldcBlock();
    const KZ_VIN_CHN_ENTRY_T ch{1, 1280, 720, 1344, 1, 2, 0};
    for (uint32_t grp : {3u, 4u}) {
        SCOPED_TRACE("group " + std::to_string(grp));
        // The group has no source: its check-frame reads answer empty at once.
        kz_ivps_sim_fail(("/dev/ivps_grp" + std::to_string(grp) + "_chn0").c_str(), KZ_IVPS_SIM_READ, EPIPE,
                         TUNER_CHECK_FRAME_READS);
        testing::internal::CaptureStdout();
        // SampleIvpsStart fills the global stPipelineAttr, which keeps its contents after
        // IvpsExit, so the group can be stopped before the bytes are compared. Width 1280 and
        // stride 1344 differ, so the record shows which of them went where.
        SampleIvpsStart(grp, &l, TunerLdcValues(&l), ch, 25);
        IvpsExit(grp);
        testing::internal::GetCapturedStdout();
        std::vector<uint8_t> want(sizeof stPipelineAttr, 0);
        // Copies the low n bytes of v, which relies on a little-endian host: -1 with n = 4 gives
        // four 0xFF bytes.
        auto put = [&](size_t off, int64_t v, size_t n) { std::memcpy(&want[off], &v, n); };
        put(0, -1, 4);
        want[40] = 1;
        put(48, 1, 4);
        put(52, 25, 4);
        put(56, 25, 4);
        put(68, 1280, 4);
        put(72, 720, 4);
        put(76, 1344, 4);
        put(80, 1280, 4);
        put(84, 720, 4);
        put(88, 1, 4);
        put(92, grp % 3 == 0 ? 2 : 1, 4);
        want[3216] = 2;
        if (grp % 3 == 0) {
            const size_t b = 96;
            // The distortion configuration (32 and 36 at 1, then the
            // matrix and the coefficients) ...
            put(b + 32, 1, 4);
            put(b + 36, 1, 4);
            for (int i = 0; i < 9; ++i)
                put(b + 40 + 8 * i, l.nCameraMatrix[i], 8);
            for (int i = 0; i < 8; ++i)
                put(b + 112 + 8 * i, l.nDistortionCoeff[i], 8);
            // ... completed into the GDC engine words: dewarp on, the
            // lens-distortion kind, the aspect and the six ratios.
            put(b + 0, 1, 4);
            put(b + 20, 3, 4);
            put(b + 24, 1, 4);
            // Six 16-bit values take the 12 bytes from b + 28 to b + 39 and so replace the words
            // of 1 written at b + 32 and b + 36. The order matters: written first, the last four
            // ratios would be lost.
            const int16_t ratios[6] = {100, 90, 50, -3, 4, 300};
            std::memcpy(&want[b + 28], ratios, sizeof ratios);
        }
        const uint8_t *got = reinterpret_cast<const uint8_t *>(&stPipelineAttr);
        // Going byte by byte with ASSERT_EQ stops at the first difference and names its offset,
        // which memcmp would not.
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "byte " << i;
    }
}

// The check frame after a group starts: an empty output (the pipe's first
// picture not there yet) is read again up to the bound; a frame ends the
// reads and is saved; any other failure ends them at once.
TEST(IvpsCheckFrame, EmptyReadsAreRetriedUpToTheBound)
{
    kztest::TempRoot root;
    // The start saves its check frame under /opt/data, so that directory has to be there in the
    // temp root.
    root.mkdirs("/opt/data");
    const uint32_t grp = 6, stride = 64, h = 16;
    const std::string node = "/dev/ivps_grp6_chn0";
    const std::string saved = "/opt/data//vin_ivps_enc_sample_video_frame_chn0_64x16.fmt_1";
    // The frame holds only the addresses of these buffers, so they must live until the last case
    // is done. Their 1024 + 512 bytes are the 1536 in the expected message.
    std::vector<uint8_t> y(stride * h, 0x40), uv(stride * h / 2, 0x80);
    KZ_VIDEO_FRAME_T f{};
    f.u32Width = stride;
    f.u32Height = h;
    f.enImgFormat = 1;
    f.u32PicStride[0] = stride;
    f.u32FrameSize = stride * h * 3 / 2;
    f.u64VirAddr[0] = reinterpret_cast<uintptr_t>(y.data());
    f.u64VirAddr[1] = reinterpret_cast<uintptr_t>(uv.data());
    const KZ_VIN_CHN_ENTRY_T ch{1, stride, h, stride, 1, 2, 0};
    const KZ_TUNING_LDC_PARAM l = ldcBlock();
    const int bound = TUNER_CHECK_FRAME_READS;
    // The reads made are the failing ones plus the one that ends them, up to the bound: 3 + 1 = 4,
    // and bound - 1 failures leave one read for the frame. The case without a frame arms bound + 5
    // failures, so a loop running past the bound would keep failing and be counted. EBUSY ends
    // after one read, since it does not mean an empty output.
    struct Case {
        const char *name;
        int err;       // errno of the injected reads (EPIPE: an empty output)
        int failures;  // reads that fail so
        bool frame;    // the read after them answers a frame
        int reads;     // reads made
        bool got;      // the frame saved and given back
    } cases[] = {
        {"a frame at once", 0, 0, true, 1, true},
        {"three empty reads, then a frame", EPIPE, 3, true, 4, true},
        {"a frame at the last read", EPIPE, bound - 1, true, bound, true},
        {"never a frame", EPIPE, bound + 5, false, bound, false},
        {"a failing read is not repeated", EBUSY, 1, false, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the file saved by the case before; the cases without a frame expect to read
        // nothing.
        unlink(root.path(saved).c_str());
        kz_ivps_sim_reset_counts();
        if (c.failures)
            kz_ivps_sim_fail(node.c_str(), KZ_IVPS_SIM_READ, c.err, c.failures);
        if (c.frame)
            kz_ivps_sim_answer_frame(node.c_str(), &f);
        testing::internal::CaptureStdout();
        // The start returns 0 in all five cases: a check frame that does not come is no failure of
        // the group.
        EXPECT_EQ(SampleIvpsStart(grp, &l, TunerLdcValues(&l), ch, 25), 0);
        // Both counts are taken before IvpsExit, so commands issued while stopping stay out of
        // them. A frame that was read must be given back exactly once.
        const int reads = kz_ivps_sim_commands(node.c_str(), KZ_IVPS_SIM_READ);
        const int releases = kz_ivps_sim_commands(node.c_str(), KZ_IVPS_IOC_CHN_FRAME_RLS);
        IvpsExit(grp);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(releases, c.got ? 1 : 0);
        EXPECT_EQ(root.read(saved).size(), c.got ? stride * h * 3 / 2 : 0u) << out;
        EXPECT_EQ(out.find("get ivps (64x16)1536B [0x1]\n") != std::string::npos, c.got) << out;
    }
}

TEST(IvpsFrameFile, SizesByFormatAndTheFramesOwnSize)
{
    kztest::TempRoot root;
    root.mkdirs("/opt/data");
    const uint32_t stride = 64, h = 16, n = stride * h;
    // Sized for the largest reads. Without plane 1 the whole picture comes from plane 0, up to 6 n
    // = 6144 bytes for format 73.
    std::vector<uint8_t> plane0(n * 6, 0x11), plane1(n * 3, 0x22);
    // The file gets the smaller of the format's byte count and the frame's own size, and the
    // output says cut when the frame is the smaller. Format 5 asks for 4.5 n = 4608 bytes; from a
    // frame of 3 n = 3072 only 3072 are written.
    struct Case {
        int fmt;
        bool uv;
        uint32_t frameSize;
        uint64_t bytes; // written
        bool cut;
    } cases[] = {
        {1, true, n * 3 / 2, n * 3 / 2, false},   // NV12: n from plane 0, n / 2 from plane 1
        {1, false, n * 3 / 2, n * 3 / 2, false},
        {5, true, n * 9 / 2, n * 9 / 2, false},   // 3 bytes per pixel
        {5, false, n * 3, n * 3, true},           // 4.5 n asked, the frame holds 3 n
        {65, false, n * 9 / 2, n * 9 / 2, false},
        {65, true, n * 3, n * 3, true},
        {73, false, n * 6, n * 6, false},         // the Part's count for a frame that large
        {73, false, n * 4, n * 4, true},          // an RGBA frame of n pixels: never past it
        {73, true, n * 4, n * 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.fmt) + (c.uv ? " with" : " without") + " plane 1, frame " +
                     std::to_string(c.frameSize));
        KZ_VIDEO_FRAME_T f{};
        f.u32Width = stride;
        f.u32Height = h;
        f.enImgFormat = c.fmt;
        f.u32PicStride[0] = stride;
        f.u32FrameSize = c.frameSize;
        f.u64PhyAddr[0] = 0x1000;
        f.u64VirAddr[0] = reinterpret_cast<uintptr_t>(plane0.data());
        f.u64VirAddr[1] = c.uv ? reinterpret_cast<uintptr_t>(plane1.data()) : 0;
        testing::internal::CaptureStdout();
        SaveFileExt(&f, 0, "/opt/data/", "frame");
        const std::string out = testing::internal::GetCapturedStdout();
        char name[96];
        // The format is printed in hex, so 65 ends up as fmt_41. The double slash comes from the
        // directory being passed with a slash of its own.
        snprintf(name, sizeof name, "/opt/data//frame_chn0_%ux%u.fmt_%x", stride, h, c.fmt);
        const std::string data = root.read(name);
        EXPECT_EQ(data.size(), c.bytes);
        EXPECT_EQ(out.find("cut") != std::string::npos, c.cut) << out;
        EXPECT_NE(out.find(std::string(name) + " is saved!\n"), std::string::npos) << out;
        // Cases with the same format share a file name, so each removes its file before the next
        // one writes.
        unlink(root.path(name).c_str());
    }
}

// ---- the camera object ---------------------------------------------------

class Camera : public ::testing::Test {
protected:
    // Builds the device's file tree inside the temp root: the board number, links to the built
    // sensor and lens libraries, and the ini files. The three library starts come last, the system
    // library first, and TearDown undoes them in reverse order.
    void SetUp() override
    {
        std::memset(gIsRegLens, 0, sizeof gIsRegLens);
        kz_velarn_clear_faults();
        root.write("/sys/devices/platform/hwinfo/board_id", "2\n");
        root.mkdirs("/opt/lib/lens");
        const std::string lib = std::string(KZ_BINARY_DIR) + "/lib/";
        ASSERT_EQ(symlink((lib + "libsns_os04a10.so").c_str(), root.path("/opt/lib/libsns_os04a10.so").c_str()), 0);
        ASSERT_EQ(symlink((lib + "liblens_piris.so").c_str(), root.path("/opt/lib/lens/liblens_piris.so").c_str()), 0);
        ASSERT_EQ(symlink((lib + "liblens_af.so").c_str(), root.path("/opt/lib/lens/liblens_af.so").c_str()), 0);
        root.write("/etc/sns.ini", fixture("sns_os04a10.ini"));
        // The same sensor file with three keys changed: eDevWorkMode 1 selects the non-image path,
        // which then has a picture size of its own, 320 x 240.
        root.write("/etc/nonimg.ini", with(with(with(fixture("sns_os04a10.ini"), "Dev", "eDevWorkMode", "1"), "Dev",
                                               "nNonImgWidth", "320"), "Dev", "nNonImgHeight", "240"));
        root.write("/etc/iris.ini", fixture("lens_iris.ini"));
        root.write("/etc/af.ini", fixture("lens_af.ini"));
        // Names an object its library does not have, so loading fails at dlsym. The file after it
        // names a library that does not exist and fails earlier, at dlopen.
        root.write("/etc/iris_nozoom.ini", "[lens]\nnLensLibName = liblens_piris.so\nnLensIrisObjName = gLensIrisObj\n"
                                           "nLensAfZoomObjName = gNoZoomObj\n");
        root.write("/etc/iris_missing.ini", "[lens]\nnLensLibName = liblens_none.so\nnLensIrisObjName = gLensIrisObj\n");
        ASSERT_EQ(KZ_SYS_Init(), 0);
        ASSERT_EQ(KZ_VIN_Init(), 0);
        ASSERT_EQ(KZ_MIPI_RX_Init(), 0);
    }
    void TearDown() override
    {
        kz_velarn_clear_faults();
        KZ_MIPI_RX_DeInit();
        KZ_VIN_Deinit();
        KZ_SYS_Deinit();
    }

    // The camera record of a sensor file and the lens files given.
    KZ_CAMERA_TUNING_PARAM record(const std::string &sns, const std::vector<std::pair<std::string, std::string>> &lenses,
                                  int loadRaw = 0)
    {
        KZ_CAMERA_TUNING_PARAM p;
        // The loaders' output is swallowed here, so record must not be called inside another
        // capture.
        testing::internal::CaptureStdout();
        EXPECT_EQ(p.tSnsParam.LoadSnsIni(root.path(sns)), 0);
        for (const auto &l : lenses)
            EXPECT_EQ(p.tLensParam.LoadLensIni(root.path(l.first), l.second), 0);
        testing::internal::GetCapturedStdout();
        p.tSnsParam.tTuningParam.sns_drv_path = "/opt/lib/";
        // SetUp makes no such file, yet the opens below return 0: tuning data that cannot be
        // loaded does not stop the camera.
        p.tSnsParam.szTuningBinFile = "/etc/missing.bin";
        p.tSnsParam.tSnsClkAttr = {0, 24000000};
        p.tLensParam.tTuningParam.lens_drv_path = "/opt/lib/lens/";
        // -1 has the bus node derived from the board number, which SetUp writes as 2.
        p.nDevNode = -1;
        p.nMode = 1;
        p.bLoadRaw = loadRaw;
        return p;
    }

    kztest::TempRoot root;
};

// The full bring-up in order, matched exactly by one test and as a prefix by
// EachFailingStepReportsAndStopsOpen. The 3A libraries register on an opened pipe, so their calls
// follow KZ_ISP_Open. Streaming is turned on last, when pipe and device already run.
const std::vector<std::string> kSensorOpen = {
    "KZ_VIN_Create", "KZ_VIN_RegisterSensor", "KZ_VIN_SetRunMode", "KZ_VIN_SetSnsAttr", "KZ_VIN_OpenSnsClk",
    "KZ_VIN_SetDevAttr", "KZ_MIPI_RX_Reset", "KZ_MIPI_RX_SetAttr", "KZ_VIN_SetChnAttr", "KZ_VIN_SetPipeAttr",
    "KZ_VIN_SetDevBindPipe", "KZ_ISP_Set3AStatConfig", "KZ_ISP_Open", "KZ_ISP_ALG_AeRegisterSensor",
    "KZ_ISP_ALG_AeRegisterLensIris", "KZ_ISP_RegisterAeLibCallback", "KZ_ISP_RegisterAwbLibCallback",
    "KZ_ISP_ALG_CAfRegisterLensAf", "KZ_ISP_ALG_CAfRegisterLensAf", "KZ_ISP_RegisterCAfLibCallback",
    "KZ_ISP_SetPubAttr", "KZ_ISP_LoadBinParams", "KZ_VIN_Start", "KZ_ISP_3A_LoadBinParams", "KZ_VIN_SetPipeDumpAttr",
    "KZ_VIN_SetPipeDumpAttr", "KZ_VIN_EnableDev", "KZ_VIN_StreamOn"};
// Streaming stops first, the 3A parts are unregistered while the pipe is still open, and the pipe
// goes last. KZ_VIN_Destory is spelled as the log has it and must stay so for the comparison to
// hold.
const std::vector<std::string> kSensorClose = {
    "KZ_VIN_StreamOff", "KZ_VIN_CloseSnsClk", "KZ_VIN_DisableDev", "KZ_VIN_Stop", "KZ_ISP_ALG_AeUnRegisterSensor",
    "KZ_ISP_ALG_AeUnRegisterLensIris", "KZ_ISP_UnRegisterAeLibCallback", "KZ_ISP_UnRegisterAwbLibCallback",
    "KZ_ISP_ALG_CAfUnRegisterLensAf", "KZ_ISP_UnRegisterCAfLibCallback", "KZ_ISP_Close", "KZ_VIN_UnRegisterSensor",
    "KZ_VIN_Destory"};
// This path registers no sensor and no 3A library and starts no stream. Instead it sets the frame
// source before KZ_VIN_Start and switches the non-image output on at the end.
const std::vector<std::string> kNonImageOpen = {
    "KZ_VIN_Create", "KZ_VIN_SetRunMode", "KZ_VIN_SetDevAttr", "KZ_MIPI_RX_Reset", "KZ_MIPI_RX_SetAttr",
    "KZ_VIN_SetChnAttr", "KZ_VIN_SetPipeAttr", "KZ_VIN_SetDevBindPipe", "KZ_ISP_Set3AStatConfig", "KZ_ISP_Open",
    "KZ_VIN_SetPipeFrameSource", "KZ_VIN_Start", "KZ_ISP_3A_LoadBinParams", "KZ_VIN_SetPipeDumpAttr",
    "KZ_VIN_SetPipeDumpAttr", "KZ_VIN_EnableDev", "KZ_VIN_SetNonImageAttr"};
// The non-image output is switched off before the device and pipe behind it are stopped.
const std::vector<std::string> kNonImageClose = {"KZ_VIN_SetNonImageAttr", "KZ_VIN_CloseSnsClk", "KZ_VIN_DisableDev",
                                                 "KZ_VIN_Stop", "KZ_ISP_Close", "KZ_VIN_Destory"};

TEST_F(Camera, OpenAndCloseCallSequencesOfBothPaths)
{
    struct Case {
        const char *name;
        std::string sns;
        const std::vector<std::string> &open, &close;
        bool thread;
    } cases[] = {{"sensor-driven", "/etc/sns.ini", kSensorOpen, kSensorClose, true},
                 {"non-image", "/etc/nonimg.ini", kNonImageOpen, kNonImageClose, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KzCamera cam;
        cam.init(record(c.sns, {{"/etc/iris.ini", "LENS_IRIS"}, {"/etc/af.ini", "LENS_AF"}}));
        // Cleared after init, so the log compared below holds the calls of open alone.
        kz_velarn_clear_calls();
        testing::internal::CaptureStdout();
        ASSERT_EQ(cam.open(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(joined(kzCalls()), joined(c.open)) << out;
        EXPECT_NE(out.find("[open]-"), std::string::npos);
        EXPECT_NE(out.find(": tuning runing.\n"), std::string::npos);
        EXPECT_EQ(cam.m_pIspThread != nullptr, c.thread);
        KZ_NPU_SDK_EX_ATTR_T npu{};
        EXPECT_EQ(KZ_NPU_SDK_EX_Get_Attr(&npu), 0) << "the NPU runs for the started pipe's NPU stages";
        KZ_VIN_DUMP_ATTR_T d{};
        // The pipe dump ends up enabled with depth 0, in contrast to the non-image output, which
        // is given a depth of 2.
        EXPECT_EQ(KZ_VIN_GetPipeDumpAttr(0, &d), 0);
        EXPECT_EQ(d.bEnable, 1u);
        EXPECT_EQ(d.nDepth, 0u);
        if (!c.thread) {
            EXPECT_EQ(KZ_VIN_GetNonImageAttr(0, &d), 0);
            EXPECT_EQ(d.bEnable, 1u);
            EXPECT_EQ(d.nDepth, 2u);
        } else {
            KZ_ISP_PUB_ATTR_T pub{};
            EXPECT_EQ(KZ_ISP_GetPubAttr(0, &pub), 0);
            EXPECT_EQ(pub.nOffset, 64);
            EXPECT_EQ(pSnsLib[0] != nullptr, true);
        }
        kz_velarn_clear_calls();
        testing::internal::CaptureStdout();
        EXPECT_EQ(cam.close(), 0);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(joined(kzCalls()), joined(c.close)) << out;
        EXPECT_NE(out.find("[close]-"), std::string::npos);
        EXPECT_NE(out.find(": close: "), std::string::npos);
        EXPECT_EQ(cam.m_pIspThread, nullptr);
        EXPECT_NE(KZ_NPU_SDK_EX_Get_Attr(&npu), 0) << "stopped with the pipe";
        if (!c.thread) {
            KZ_VIN_DUMP_ATTR_T n{};
            // Close clears the enable flag but keeps the depth of 2, and the attribute can still
            // be read afterwards.
            KZ_VIN_GetNonImageAttr(0, &n);
            EXPECT_EQ(n.bEnable, 0u);
            EXPECT_EQ(n.nDepth, 2u);
        }
    }
}

// Reports are matched as printed: a failing KZ_VIN_RegisterSensor appears under
// COMMON_ISP_RegisterSns, the function around it, and KZ_VIN_SetPipeAttr as KZ_VI_SetPipeAttr. The
// two steps marked true use the non-image file because the sensor path does not make those calls.
// KZ_ISP_ALG_AeRegisterSensor is not in the list, since its failure does not fail the AE
// registration.
TEST_F(Camera, EachFailingStepReportsAndStopsOpen)
{
    struct Step {
        const char *call;
        const char *report;
        bool nonImage;
    } steps[] = {
        {"KZ_VIN_Create", "KZ_VIN_Create failed, ret=0x80010180.\n", false},
        {"KZ_VIN_RegisterSensor", "COMMON_ISP_RegisterSns failed, ret=0x80010180.\n", false},
        {"KZ_VIN_SetRunMode", "KZ_VIN_SetRunMode failed, ret=0x80010180.\n", false},
        {"KZ_VIN_SetSnsAttr", "KZ_VIN_SetSnsAttr failed, nRet=0x80010180.\n", false},
        {"KZ_VIN_OpenSnsClk", "KZ_VIN_OpenSnsClk failed, nRet=0x80010180.\n", false},
        {"KZ_VIN_SetDevAttr", "KZ_VIN_SetDevAttr failed, nRet=0x80010180.\n", false},
        {"KZ_MIPI_RX_Reset", ": failed, ret=0x80010180.\n", false},
        {"KZ_MIPI_RX_SetAttr", "KZ_MIPI_RX_SetAttr failed, ret=0x80010180.\n", false},
        {"KZ_VIN_SetChnAttr", "KZ_VIN_SetChnAttr failed, nRet = 0x80010180.\n", false},
        {"KZ_VIN_SetPipeAttr", "KZ_VI_SetPipeAttr failed, nRet = 0x80010180.\n", false},
        {"KZ_VIN_SetDevBindPipe", "KZ_VIN_SetDevBindPipe failed, ret=0x80010180\n", false},
        {"KZ_ISP_Open", "KZ_ISP_Open failed, ret=0x80010180\n", false},
        {"KZ_ISP_RegisterAeLibCallback", "COMMON_ISP_RegisterAeAlgLib failed, ret=0x80010180.\n", false},
        {"KZ_ISP_RegisterAwbLibCallback", "COMMON_ISP_RegisterAwbAlgLib failed, ret=0x80010180.\n", false},
        {"KZ_ISP_RegisterCAfLibCallback", "COMMON_ISP_RegisterCAfAlgLib failed, ret=0x80010180.\n", false},
        {"KZ_ISP_SetPubAttr", "KZ_ISP_SetPubAttr failed, ret=0x80010180.\n", false},
        {"KZ_VIN_Start", "KZ_VIN_Start failed, ret=0x80010180\n", false},
        {"KZ_VIN_SetPipeDumpAttr", "KZ_VIN_SetPipeDumpAttr failed, nRet = 0x80010180.\n", false},
        {"KZ_VIN_EnableDev", "KZ_VIN_EnableDev failed, ret=0x80010180.\n", false},
        {"KZ_VIN_StreamOn", ":  failed, ret=0x80010180.\n", false},
        {"KZ_VIN_SetPipeFrameSource", "KZ_VIN_SetPipeFrameSource failed, ret=0x80010180\n", true},
        {"KZ_VIN_SetNonImageAttr", "KZ_VIN_SetNonImageAttr failed, ret=0x80010180.\n", true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.call);
        const std::vector<std::string> &all = s.nonImage ? kNonImageOpen : kSensorOpen;
        KzCamera cam;
        cam.init(record(s.nonImage ? "/etc/nonimg.ini" : "/etc/sns.ini",
                        {{"/etc/iris.ini", "LENS_IRIS"}, {"/etc/af.ini", "LENS_AF"}}));
        kz_velarn_fail(s.call, 0x80010180u, 1);
        kz_velarn_clear_calls();
        testing::internal::CaptureStdout();
        EXPECT_EQ(cam.open(), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(s.report), std::string::npos) << out;
        EXPECT_EQ(out.find("tuning runing."), std::string::npos);
        EXPECT_EQ(cam.m_pIspThread, nullptr);
        // The calls made are the sequence's up to the failing one.
        const std::vector<std::string> got = kzCalls();
        // Finds the first place of the failing call in the full sequence. KZ_VIN_SetRunMode stands
        // at index 2, so at most 3 calls may be logged. KZ_VIN_SetPipeDumpAttr is listed twice,
        // and open has to stop at the first.
        size_t at = 0;
        while (at < all.size() && all[at] != s.call)
            ++at;
        ASSERT_LT(at, all.size());
        // This bound must be checked before std::equal, which is given no end for the full
        // sequence and would read past it if got were longer.
        ASSERT_LE(got.size(), at + 1) << joined(got);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << joined(got);
        // No fault may be left for close, which now meets a camera opened only part of the way and
        // still has to let go of the NPU.
        kz_velarn_clear_faults();
        testing::internal::CaptureStdout();
        cam.close();
        testing::internal::GetCapturedStdout();
        KZ_NPU_SDK_EX_ATTR_T npu{};
        EXPECT_NE(KZ_NPU_SDK_EX_Get_Attr(&npu), 0) << "no NPU left held";
        // Restarting video input drops what the failed open may have left, so the next step begins
        // from the same state.
        KZ_VIN_Deinit();
        ASSERT_EQ(KZ_VIN_Init(), 0);
    }
}

// Mode 0 streams until close. Modes 1 and 2 already end open with KZ_VIN_StreamOff, and close then
// does not begin with it again. Mode 1 also sets the sensor dump, once in open and once in close,
// and turns the frame source to 1. With both bypass bits set the stream calls stay the same, but
// no ISP thread is made.
TEST_F(Camera, LoadRawFlagsAndBypassBits)
{
    struct Case {
        int loadRaw;
        bool bypass;
        std::vector<std::string> tail; // the open sequence's calls after KZ_VIN_EnableDev
        bool source0, streamOffAtClose, thread;
    } cases[] = {
        {0, false, {"KZ_VIN_StreamOn"}, false, true, true},
        {1, false, {"KZ_VIN_SetSnsDumpAttr", "KZ_VIN_StreamOff"}, true, false, true},
        {2, false, {"KZ_VIN_StreamOff"}, false, false, true},
        {0, true, {"KZ_VIN_StreamOn"}, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("load raw " + std::to_string(c.loadRaw) + (c.bypass ? " bypass" : ""));
        std::string sns = fixture("sns_os04a10.ini");
        if (c.bypass)
            sns = with(with(sns, "pipe", "bitIFEBypass", "1"), "pipe", "bitITPBypass", "1");
        root.write("/etc/case.ini", sns);
        KzCamera cam;
        cam.init(record("/etc/case.ini", {}, c.loadRaw));
        kz_velarn_clear_calls();
        testing::internal::CaptureStdout();
        ASSERT_EQ(cam.open(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> got = kzCalls();
        auto en = std::find(got.begin(), got.end(), "KZ_VIN_EnableDev");
        // The iterator has to be valid before en + 1 is formed from it to cut off the tail.
        ASSERT_NE(en, got.end());
        EXPECT_EQ(joined(std::vector<std::string>(en + 1, got.end())), joined(c.tail));
        EXPECT_EQ(out.find("current run load raw mode...\n") != std::string::npos, c.loadRaw == 1);
        // 9 is neither of the expected values, so a getter that wrote nothing would fail the
        // check.
        uint32_t src = 9;
        EXPECT_EQ(KZ_VIN_GetPipeFrameSource(0, 0, &src), 0);
        EXPECT_EQ(src, c.source0 ? 1u : 0u);
        EXPECT_EQ(cam.m_pIspThread != nullptr, c.thread);
        kz_velarn_clear_calls();
        testing::internal::CaptureStdout();
        EXPECT_EQ(cam.close(), 0);
        testing::internal::GetCapturedStdout();
        got = kzCalls();
        EXPECT_EQ(!got.empty() && got[0] == "KZ_VIN_StreamOff", c.streamOffAtClose) << joined(got);
        EXPECT_EQ(std::count(got.begin(), got.end(), "KZ_VIN_SetSnsDumpAttr"), c.loadRaw == 1 ? 1 : 0);
    }
}

// The lens flags add 1 for the iris and 2 for focus, so both together give 3. A lens that is named
// but cannot be loaded makes open return -1, whether the library or the object in it is missing,
// while naming no lens at all is accepted. After close the flags must be 0 in each case.
TEST_F(Camera, LensLibraries)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> lenses;
        int32_t result;
        const char *report;
        int lensFlags; // kz_3a_lens_registered after open
    } cases[] = {
        {"iris and focus", {{"/etc/iris.ini", "LENS_IRIS"}, {"/etc/af.ini", "LENS_AF"}}, 0, "Lens Iris Register", 3},
        {"none", {}, 0, "tuning runing.", 0},
        {"missing library", {{"/etc/iris_missing.ini", "LENS_IRIS"}}, -1, "Lens Iris lib dlopen failed:", 0},
        {"missing zoom object", {{"/etc/iris_nozoom.ini", "LENS_IRIS"}}, -1, "Lens AfZoom obj dlsym failed:", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KzCamera cam;
        cam.init(record("/etc/sns.ini", c.lenses));
        testing::internal::CaptureStdout();
        EXPECT_EQ(cam.open(), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        EXPECT_EQ(kz_3a_lens_registered(0), c.lensFlags);
        testing::internal::CaptureStdout();
        cam.close();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(kz_3a_lens_registered(0), 0);
        // The libraries a whole open and close loaded leave no handle
        // behind: the next case's close (no lens of that kind named) would
        // close it a second time.
        if (c.result == 0) {
            EXPECT_EQ(pSnsLib[0], nullptr);
            EXPECT_EQ(pLensIrisLib[0], nullptr);
            EXPECT_EQ(pLensAfLib[0], nullptr);
        }
        KZ_VIN_Deinit();
        ASSERT_EQ(KZ_VIN_Init(), 0);
    }
}

// Pipe 1 owns encoder channels 3 to 5. Channel 3 takes the sensor picture's width of 2688 or the
// non-image width of 320, channel 4 is 1280 wide on both paths, and 5 must not exist because
// channel 2 of the pipe is disabled.
TEST_F(Camera, EncoderChannelsAndGroupsOfPipeOne)
{
    struct Case {
        const char *sns;
        uint32_t width0; // encoder channel 3's width
    } cases[] = {{"/etc/sns.ini", 2688}, {"/etc/nonimg.ini", 320}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sns);
        KzCamera cam;
        KZ_CAMERA_TUNING_PARAM p = record(c.sns, {});
        p.nPipeId = 1;
        cam.init(p);
        testing::internal::CaptureStdout();
        ASSERT_EQ(cam.start_venc(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("chn[2] is not enable\n"), std::string::npos) << out;
        KZ_VENC_CHN_ATTR_T a;
        ASSERT_EQ(KZ_VENC_GetChnAttr(3, &a), 0);
        EXPECT_EQ(a.u32PicWidth, c.width0);
        ASSERT_EQ(KZ_VENC_GetChnAttr(4, &a), 0);
        EXPECT_EQ(a.u32PicWidth, 1280u);
        EXPECT_NE(KZ_VENC_GetChnAttr(5, &a), 0);
        EXPECT_EQ(cam.stop_venc(), 0);
        // The manual path releases only the channel it recorded last.
        const bool manual = c.width0 == 320;
        EXPECT_EQ(KZ_VENC_GetChnAttr(3, &a) == 0, manual);
        EXPECT_NE(KZ_VENC_GetChnAttr(4, &a), 0);
        // On the manual path channel 3 is still there after stop_venc, so the test destroys it
        // itself. On the other path it is gone already and the result of this call is not looked
        // at.
        KZ_VENC_DestroyChn(3);
    }
    // Groups 3 and 4 start and stop; channel 2 has none.
    KzCamera cam;
    KZ_CAMERA_TUNING_PARAM p = record("/etc/sns.ini", {});
    p.nPipeId = 1;
    cam.init(p);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cam.start_ivps(), 0);
    KZ_IVPS_PIPELINE_ATTR_T attr;
    EXPECT_EQ(KZ_IVPS_GetPipelineAttr(3, &attr), 0);
    // Group 3 serves channel 0 of the pipe and gets the GDC engine, which carries the
    // lens-distortion settings; group 4 serves channel 1 and gets TDP.
    EXPECT_EQ(attr.tFilter[0][0].eEngine, uint32_t(KZ_IVPS_ENGINE_GDC));
    EXPECT_EQ(KZ_IVPS_GetPipelineAttr(4, &attr), 0);
    EXPECT_EQ(attr.tFilter[0][0].eEngine, uint32_t(KZ_IVPS_ENGINE_TDP));
    EXPECT_EQ(cam.stop_ivps(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // One line from the start and one from the stop, as both pass over the disabled channel.
    EXPECT_EQ(tunertest::count(out, "chn[2] is not enable\n"), 2) << out;
    EXPECT_NE(KZ_IVPS_GetPipelineAttr(3, &attr), 0);
}

// No fault is armed here: KZ_VIN_Create itself refuses pipe 8 with 0x8001010a. Open stops at that
// point, so the log holds this one call and no later step has used 8 as a pipe number.
TEST_F(Camera, PipeOutOfRangeTouchesNoDriverTable)
{
    KzCamera cam;
    KZ_CAMERA_TUNING_PARAM p = record("/etc/sns.ini", {});
    p.nPipeId = 8;
    cam.init(p);
    kz_velarn_clear_calls();
    testing::internal::CaptureStdout();
    EXPECT_EQ(cam.open(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("KZ_VIN_Create failed, ret=0x8001010a.\n"), std::string::npos);
    EXPECT_EQ(joined(kzCalls()), "KZ_VIN_Create\n");
}

} // namespace
