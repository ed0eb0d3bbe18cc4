// Continuous AF: lens registration and slot calls, the init sequence on the
// lens double, the parameter limits, and the debug channel under a
// temporary root with its one reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kz_root.h"
#include "kz_test.h"
#include "kzaf_internal.h"
#include "lens_double.h"
#include "sensor_harness.h"

using kzh::LensDouble;

namespace {

// Drives the continuous AF through its public calls, its lens slot calls and its debug FIFO, and
// checks the results against recorded lens calls, captured output and the module's global state.
// The fixture registers a lens double and gives each test a temporary root; init() starts a pipe
// and send() writes a command and waits until the reader thread has counted it. A test must
// therefore initialise a pipe before it sends anything. Lens calls accumulate in the double, so
// tests clear them before comparing an exact list.
bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// A fast platform clock (init's one-second wait costs a millisecond), the AF
// log on standard error, and the lens double registered on pipes 0 to 6.
struct AfFixture : testing::Test {
    void SetUp() override
    {
        setenv("KZAF_LOG_target", "1", 1);
        kz_clock_set_speed(1000.0);
        LensDouble::clear();
        LensDouble::focusStatus = 2, LensDouble::zoom1Status = 2, LensDouble::zoom2Status = 6;
        LensDouble::failing = 0;
        lens = LensDouble::full();
        testing::internal::CaptureStdout();
        // Pipe 7 stays without a lens on purpose: the registration and slot call tests use it to
        // see the codes of a valid pipe that has nothing registered.
        for (uint32_t p = 0; p < 7; ++p)
            KZ_ISP_ALG_CAfRegisterLensAf(p, &lens);
        testing::internal::GetCapturedStdout();
        // The directory has to exist under the temporary root before the first init, which creates
        // the FIFO in it.
        root.mkdirs("/cam_config");
    }
    void TearDown() override
    {
        // Pipes that were never initialised are included, which does no harm: their deinit returns
        // 0 and leaves the count alone. Once the last active pipe is gone the reader is joined, so
        // no thread uses the FIFO when the temporary root is destroyed.
        for (uint32_t p = 0; p < KZ_3A_PIPES; ++p)
            KZ_ISP_ALG_CAfDeInit(p);
        testing::internal::CaptureStdout();
        for (uint32_t p = 0; p < KZ_3A_PIPES; ++p)
            KZ_ISP_ALG_CAfUnRegisterLensAf(p);
        testing::internal::GetCapturedStdout();
        kz_clock_set_speed(1.0);
    }
    // Writes a line into the channel as another process would and returns
    // what the reader printed for it.
    // The line written to the channel and what the reader printed for it.
    // A line with bytes waits for a read that brought bytes: the reader can
    // also count an empty read (it opened again while the previous writer
    // was still closing), which must not end the wait for this line.
    std::string send(const std::string &line)
    {
        std::atomic<uint32_t> &count = line.empty() ? kzaf::g_linesHandled : kzaf::g_dataReads;
        // The count is sampled before the line is written. Taken later, it could already include
        // this line, and the wait below would run to its deadline.
        uint32_t before = count.load();
        testing::internal::CaptureStdout();
        // Opening a FIFO for writing blocks until some process or thread has it open for reading,
        // so without a running reader this call would hang rather than fail.
        int fd = open(root.path("/cam_config/afDebug").c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        if (!line.empty()) {
            EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        // Closing the write end gives the reader its end of file. For an empty line this is the
        // only thing that the reader gets to see.
        close(fd);
        // The deadline uses the steady clock because the fixture runs the platform clock a
        // thousand times faster, which would shrink 30 seconds to 30 milliseconds. On a timeout
        // the text captured so far is returned and the caller's expectations decide.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (count.load() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return testing::internal::GetCapturedStdout();
    }
    int init(uint32_t pipe, std::string *out = nullptr)
    {
        // Init prints its tables and progress to standard output; capturing them here keeps them
        // out of the test log and lets a caller examine them through out.
        testing::internal::CaptureStdout();
        int r = KZ_ISP_ALG_CAfInit(pipe);
        std::string o = testing::internal::GetCapturedStdout();
        if (out)
            *out = o;
        return r;
    }
    kztest::TempRoot root;
    LensAfObj lens;
};

} // namespace

TEST_F(AfFixture, RegistrationUnionAndCodes)
{
    testing::internal::CaptureStdout();
    // Code 5 stands for a pipe outside 0 to 7, code 8 for a valid pipe with a null lens or with
    // nothing to unregister.
    EXPECT_EQ(KZ_ISP_ALG_CAfRegisterLensAf(8, &lens), 5);
    EXPECT_EQ(KZ_ISP_ALG_CAfRegisterLensAf(7, nullptr), 8);
    EXPECT_EQ(KZ_ISP_ALG_CAfUnRegisterLensAf(7), 8);
    EXPECT_EQ(KZ_ISP_ALG_CAfUnRegisterLensAf(8), 5);
    LensAfObj f = LensDouble::focusOnly(), z = LensDouble::zoomOnly();
    // Two partial lenses are registered one after the other. The second must add its slots to
    // those of the first instead of replacing them, which the focus and zoom calls below show.
    EXPECT_EQ(KZ_ISP_ALG_CAfRegisterLensAf(7, &f), 0);
    EXPECT_EQ(KZ_ISP_ALG_CAfRegisterLensAf(7, &z), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(out, "[CHECK_VALUE_RANGE_VALID]:KZ_ISP_ALG_CAfRegisterLensAf error: value:8 beyond the range:(0, 7)"));
    EXPECT_TRUE(has(out, "Isp[7]  register lens af failed!"));
    EXPECT_TRUE(has(out, "pipe 7 isp ae UnRegister lens af callback failed."));
    EXPECT_TRUE(has(out, "kzaf_lens_af_register_callback:"));
    // Both halves are there: every slot call reaches the double.
    LensDouble::clear();
    EXPECT_EQ(kzaf::kzaf_lens_af_focus_to_dest_pos(7, 7, 0), 0);
    EXPECT_EQ(kzaf::kzaf_lens_af_zoom_exit(7), 0);
    EXPECT_EQ(LensDouble::calls(), (std::vector<std::string>{"focus_to_dest_pos(7,7,0)", "zoom_exit(7)"}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(KZ_ISP_ALG_CAfUnRegisterLensAf(7), 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(AfFixture, SlotCallCodesAndLines)
{
    kzh::clearIspPrintLines();
    // An index out of range and a valid pipe without a lens give different codes, and each refusal
    // prints exactly one line, hence the clearing above and the count of two below.
    EXPECT_EQ(kzaf::kzaf_lens_af_focus_get_status(9), static_cast<int32_t>(0x8001010a));
    EXPECT_EQ(kzaf::kzaf_lens_af_focus_get_status(7), static_cast<int32_t>(0x8001010b));
    std::vector<std::string> lines = kzh::ispPrintLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has(lines[0], "3 [E][   kzaf_lens_af_focus_get_status]["));
    EXPECT_TRUE(has(lines[0], "[CHECK_VALUE_RANGE_VALID]:error: value:9 beyond the range:(0, 7)"));
    EXPECT_TRUE(has(lines[1], "kzaf_lens_af_focus_get_status]") && has(lines[1], "Error: handle is invalid"));
    // A status is handed through unchanged, so an arbitrary 17 must come back as 17. A failing
    // move is different: the double's -5 is turned into the module's own code 2.
    LensDouble::focusStatus = 17;
    EXPECT_EQ(kzaf::kzaf_lens_af_focus_get_status(0), 17);
    LensDouble::failing = -5;
    EXPECT_EQ(kzaf::kzaf_lens_af_focus_to_dest_pos(0, 1, 0), 2);
    LensAfObj onlyZoom = LensDouble::zoomOnly();
    testing::internal::CaptureStdout();
    KZ_ISP_ALG_CAfRegisterLensAf(7, &onlyZoom);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kzaf::kzaf_lens_af_focus_to_dest_pos(7, 1, 0), 0); // empty slot
}

TEST_F(AfFixture, InitSequenceOnTheLensDouble)
{
    // A marker value that init would not produce by itself: it survives the first init and becomes
    // 0 in the second, which shows whether the positions were cleared.
    kzaf::g_af[3].motor[0].current = 40;
    LensDouble::zoom2Status = 5; // not the start-up combination: positions stay
    uint64_t t0 = kz_clock_ms();
    std::string out;
    ASSERT_EQ(init(3, &out), 0);
    EXPECT_GE(kz_clock_ms() - t0, 1000u); // the one-second wait on the platform clock
    EXPECT_EQ(LensDouble::calls(),
              (std::vector<std::string>{"focus_init(0,1,1)", "zoom_init(0,1,0)", "zoom1_get_status(0)",
                                        "zoom2_get_status(0)", "focus_to_dest_pos(3,100,0)"}));
    EXPECT_EQ(kzaf::g_af[3].motor[0].current, 40);
    EXPECT_TRUE(has(out, "1331, -428,578,578,578,578,579,579,579,581,\n"));
    EXPECT_TRUE(has(out, "-169, 214,-246,-164,-60,81,229,293,504,876,\n"));
    EXPECT_TRUE(has(out, "kzaf_lens_af_focus_init satart:"));
    // The rows between run monotone in zoom: every column moves from its
    // first row's value to its last row's without turning back.
    for (int c = 0; c < 10; ++c) {
        // The direction comes from the column's two ends, and multiplying by it lets one
        // comparison cover rising and falling columns. In a falling column dir is -1, so a step
        // from 500 to 480 counts as +20; equal neighbours pass as 0.
        int dir = kzaf::kZoomTable[kzaf::kZoomRows - 1][c] >= kzaf::kZoomTable[0][c] ? 1 : -1;
        for (int r = 0; r + 1 < kzaf::kZoomRows; ++r)
            EXPECT_GE(dir * (kzaf::kZoomTable[r + 1][c] - kzaf::kZoomTable[r][c]), 0) << r << " " << c;
    }
    EXPECT_TRUE(has(out, "AF ALG INIT Finish"));
    // The search window starts at the initial focus position 100 and is 50 wide, which gives 100
    // to 150.
    EXPECT_EQ(kzaf::g_af[3].low, 100);
    EXPECT_EQ(kzaf::g_af[3].high, 150);
    // The start-up statuses clear the positions.
    LensDouble::zoom2Status = 6;
    LensDouble::clear();
    ASSERT_EQ(init(3), 0);
    // With the start-up statuses there is one call more than before: the focus status is read at
    // index 4, ahead of the move. The pipe is initialised again here without a deinit in between.
    EXPECT_EQ(LensDouble::calls().size(), 6u);
    EXPECT_EQ(LensDouble::calls()[4], "focus_get_status(0)");
    EXPECT_EQ(kzaf::g_af[3].motor[0].current, 0);
    EXPECT_EQ(KZ_ISP_ALG_CAfRun(3), 0);
    EXPECT_EQ(KZ_ISP_ALG_CAfInit(8), -1);
    EXPECT_EQ(KZ_ISP_ALG_CAfDeInit(8), -1);
}

TEST_F(AfFixture, SetAndGetLimitsAndSpeedClasses)
{
    IqCafParam p{};
    EXPECT_EQ(KZ_ISP_IQ_SetCafParam(2, &p), -1); // not initialised
    EXPECT_EQ(KZ_ISP_IQ_GetCafParam(2, &p), -1);
    ASSERT_EQ(init(2), 0);
    EXPECT_EQ(KZ_ISP_IQ_SetCafParam(2, nullptr), -1);
    // The window step is capped at 50 and the coarse step at 60, while smaller values are kept.
    // The speed class becomes the nearest of 8, 16 and 32, with a tie going up: 11 gives 8, 12
    // gives 16, 23 gives 16, and 24 or anything larger gives 32.
    struct Case {
        int32_t window, coarse;
        uint32_t speed;
        int32_t keptWindow, keptCoarse;
        uint32_t keptSpeed;
    } cases[] = {{80, 90, 12, 50, 60, 16}, {20, 30, 11, 20, 30, 8}, {50, 60, 23, 50, 60, 16},
                 {10, 10, 24, 10, 10, 32}, {10, 10, 1000, 10, 10, 32}};
    for (const Case &c : cases) {
        p = IqCafParam{};
        p.startPos = 300;
        p.windowStep = c.window;
        p.coarseStep = c.coarse;
        p.speedClass = c.speed;
        p.fvWeight[0] = 1536;
        p.fvWeight[10] = 7;
        LensDouble::clear();
        ASSERT_EQ(KZ_ISP_IQ_SetCafParam(2, &p), 0);
        // Setting the parameters moves the lens to the new start position at once, with a single
        // call.
        EXPECT_EQ(LensDouble::calls(), (std::vector<std::string>{"focus_to_dest_pos(2,300,0)"}));
        IqCafParam g{};
        ASSERT_EQ(KZ_ISP_IQ_GetCafParam(2, &g), 0);
        EXPECT_EQ(g.startPos, 300);
        EXPECT_EQ(g.windowStep, c.keptWindow);
        EXPECT_EQ(g.coarseStep, c.keptCoarse);
        EXPECT_EQ(g.speedClass, c.keptSpeed);
        EXPECT_EQ(g.fvWeight[0], 1536u);
        EXPECT_EQ(g.fvWeight[10], 7u);
        EXPECT_EQ(kzaf::g_af[2].retry, 10);
        EXPECT_EQ(kzaf::g_af[2].low, 300); // the window from the new start position
        // The upper end uses the capped step, not the requested one: a window of 80 is kept as 50,
        // so the range is 300 to 350.
        EXPECT_EQ(kzaf::g_af[2].high, 300 + c.keptWindow);
    }
}

TEST_F(AfFixture, DebugChannelCommandsAndLines)
{
    ASSERT_EQ(init(0), 0);
    struct stat st;
    ASSERT_EQ(stat(root.path("/cam_config/afDebug").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const char *helpLines[] = {"****************help info****************\n",
                               "-a:arg1 -b:arg2 -c:arg3 -d:arg4 -e:arg5 \n",
                               "Example: echo afDebug -a 1 -b 2 -c 3 -d 4 -e 5 > /cam_config/afDebug\n",
                               "****************help end*****************\n"};
    // The help text belongs to lines whose options can't be parsed: a missing value, an unknown
    // option, a bad number. A wrong command word or a pipe out of range fails without it. Options
    // -c and -d take reals, whereas -e is cut to an integer, so 3.9 arrives as 3.
    struct Case {
        const char *line;
        bool help;
        const char *expect;
    } cases[] = {
        {"afDebug -a 0 -b 2\n", false, "get_scan STATUS\nget_scanstatus\nget_scan STATU:0\nSuccess to exec command\n"},
        {"afDebug -a 0 -b 2", false, "get_scan STATU:0\n"},          // no line end: nothing dropped
        {"afDebug -a 0 -b\n", true, "Fail to exec command\n"},       // option without its value
        {"afDebug\n", true, "Fail to exec command\n"},
        {"hello -a 0\n", false, "Input command is invalid!\n"},
        {"afDebug -z 1\n", true, "Unknow parameter -z\n"},
        {"afDebug -aa 1\n", true, "Unknow parameter -aa\n"},
        {"afDebug -a 8 -b 2\n", false, "Fail to exec command\n"},    // no ninth pipe
        {"afDebug -a 264 -b 2\n", false, "Fail to exec command\n"},
        {"afDebug -a 0 -b x\n", true, "Fail to exec command\n"},     // not a number
        {"afDebug -a 0 -e 1e12\n", true, "Fail to exec command\n"},  // beyond a 32-bit integer
        {"afDebug -a 0 -e nan\n", true, "Fail to exec command\n"},
        {"afDebug -a 0 -b 7 -c 1.5 -d -2 -e 3.9\n", false,
         "arg1:0 ,arg2:7 ,arg3:1.500000 ,arg4:-2.000000 Arg5:3\nSuccess to exec command\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = send(c.line);
        EXPECT_TRUE(has(out, c.expect)) << out;
        for (const char *h : helpLines)
            EXPECT_EQ(has(out, h), c.help) << out;
    }
    std::string out = send("afDebug -help 1\n");
    EXPECT_TRUE(has(out, helpLines[0]));
    EXPECT_FALSE(has(out, "Unknow parameter"));
    std::string many = "afDebug";
    for (int i = 0; i < 33; ++i)
        many += " -b 2";
    // The cut at 8 + 32 * 5 = 168 characters keeps the 7 of the command word, 32 options of 5
    // characters each and one trailing blank. That is too many, while the 16 options of the next
    // line are accepted, repeats included.
    EXPECT_TRUE(has(send(many.substr(0, 8 + 32 * 5) + "\n"), "Too many parameters!"));
    EXPECT_TRUE(has(send("afDebug -a 0 -b 2 -a 0 -b 2 -a 0 -b 2 -a 0 -b 2 -a 0 -b 2 -a 0 -b 2 -a 0 -b 2 -a 0 -b 2\n"),
                    "Success to exec command"));
    EXPECT_EQ(send(""), ""); // an empty read prints nothing
    // Command 0: targets and the motor plan.
    kzaf::AfState &s = kzaf::g_af[0];
    EXPECT_TRUE(has(send("afDebug -a 0 -b 0 -c 20 -d -3 -e 5\n"), "Success to exec command"));
    EXPECT_EQ(s.motor[0].target, 20);
    // The step is the distance from the current position, capped at 8, and dir is its sign. The
    // motors stand at 0, so a target of 20 gives step 8 and dir 1, and a target of -3 gives step 3
    // and dir -1.
    EXPECT_EQ(s.motor[0].step, 8);
    EXPECT_EQ(s.motor[0].dir, 1);
    EXPECT_EQ(s.motor[1].step, 3);
    EXPECT_EQ(s.motor[1].dir, -1);
    EXPECT_EQ(s.motor[2].step, 5);
    // Reals beyond the 32-bit range saturate as positions.
    EXPECT_TRUE(has(send("afDebug -a 0 -b 0 -c 1e300 -d -1e300 -e -2147483648\n"), "Success"));
    EXPECT_EQ(s.motor[0].target, INT32_MAX);
    EXPECT_EQ(s.motor[1].target, INT32_MIN);
    // The distance to INT32_MIN has no positive 32-bit counterpart, so this target checks that the
    // magnitude is still capped at 8 with the right sign.
    EXPECT_EQ(s.motor[2].step, 8);
    EXPECT_EQ(s.motor[2].dir, -1);
    EXPECT_TRUE(has(send("afDebug -a 0 -b 0 -c 0 -d 0 -e 0\n"), "Success"));
    // No distance means no step and no direction. It also shows that planning leaves the current
    // position alone, since the far targets before it did not move the motor from 0.
    EXPECT_EQ(s.motor[0].step, 0);
    EXPECT_EQ(s.motor[0].dir, 0);
    // Command 1: the scan ends from the zoom-tracking table at zoom 1 position 0.
    auto track = [](int32_t zoom, int col) {
        int r = 0;
        while (kzaf::kZoomTable[r + 1][0] > zoom)
            ++r;
        double a = kzaf::kZoomTable[r][0], b = kzaf::kZoomTable[r + 1][0];
        return kzaf::kZoomTable[r][2 + col] + (zoom - a) / (b - a) * (kzaf::kZoomTable[r + 1][2 + col] - kzaf::kZoomTable[r][2 + col]);
    };
    // Each end gets a margin of 100 beyond the table value and is then limited, to -280 at the far
    // end and 1500 at the near end. The cast drops the fraction before the margin is applied:
    // 650.5 becomes 650 and then 550 at the far end.
    int farEnd = std::max(-280, static_cast<int>(track(0, 0)) - 100);
    int nearEnd = std::min(1500, static_cast<int>(track(0, 7)) + 100);
    out = send("afDebug -a 0 -b 1\n");
    EXPECT_TRUE(has(out, "find dist range:300-150,curDist:150\n")) << out;
    EXPECT_TRUE(has(out, "find dist range:10000-5000,curDist:10000\n")) << out;
    EXPECT_TRUE(has(out, "focusFarEnd:" + std::to_string(farEnd) + ",focusNearEnd:" + std::to_string(nearEnd)))
        << out;
    EXPECT_TRUE(has(out, "g_tAfAlgCtx:1\n"));
    // The scan begins at the end closer to position 0, and at the far end when both are equally
    // close: ends of -40 and 700 would give -40.
    EXPECT_EQ(s.motor[2].target, std::abs(farEnd) <= std::abs(nearEnd) ? farEnd : nearEnd);
    EXPECT_TRUE(has(send("afDebug -a 0 -b 2\n"), "get_scan STATU:1\n"));
    // Command 3: the scan table.
    s.scanNum = 2;
    // The focus value is larger than 32 bits can hold, so a print that narrowed it would show a
    // different number.
    s.scan[0] = {10, 5000000000LL};
    s.scan[1] = {20, 7};
    s.peak = {10, 5000000000LL};
    out = send("afDebug -a 0 -b 3\n");
    EXPECT_TRUE(has(out, "FocusePose:10,Fv:5000000000\nFocusePose:20,Fv:7\nPeekFocusePose:10,PeekFv:5000000000\n"));
    // A user's shell writes a line too.
    const std::string answer = "get_scan STATU:1\nSuccess to exec command\n";
    int status = -1;
    // This wait works as in send(), with the count sampled before the shell starts, because here a
    // separate process opens and writes the FIFO.
    const uint32_t before = kzaf::g_dataReads.load();
    testing::internal::CaptureStdout();
    kztest::run("sh -c 'echo afDebug -a 0 -b 2 > " + root.path("/cam_config/afDebug") + "'", &status);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kzaf::g_dataReads.load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(has(out, answer)) << out;
}

TEST_F(AfFixture, OneReaderFromFirstInitToLastDeinit)
{
    std::string fifo = root.path("/cam_config/afDebug");
    EXPECT_EQ(KZ_ISP_ALG_CAfDeInit(5), 0); // before init: the count stays
    EXPECT_EQ(kzaf::g_afCount.load(), 0);
    ASSERT_EQ(init(5), 0);
    EXPECT_TRUE(kzaf::readerRunning());
    ASSERT_EQ(init(5), 0); // twice: still one pipe counted
    ASSERT_EQ(init(6), 0);
    EXPECT_EQ(kzaf::g_afCount.load(), 2);
    // Deinit of a pipe that isn't active succeeds without touching the count, both for pipe 7,
    // never initialised here, and for the second call on pipe 5. Otherwise the count would reach 0
    // and stop the reader while pipe 6 still needs it.
    EXPECT_EQ(KZ_ISP_ALG_CAfDeInit(7), 0);
    EXPECT_EQ(KZ_ISP_ALG_CAfDeInit(5), 0);
    EXPECT_EQ(KZ_ISP_ALG_CAfDeInit(5), 0);
    EXPECT_EQ(kzaf::g_afCount.load(), 1);
    EXPECT_TRUE(kzaf::readerRunning());
    EXPECT_TRUE(has(send("afDebug -a 6 -b 2\n"), "Success to exec command"));
    EXPECT_EQ(KZ_ISP_ALG_CAfDeInit(6), 0); // the last: reader stopped and joined, pipe removed
    EXPECT_FALSE(kzaf::readerRunning());
    EXPECT_EQ(access(fifo.c_str(), F_OK), -1);
    // A later first init starts it again.
    ASSERT_EQ(init(6), 0);
    EXPECT_TRUE(kzaf::readerRunning());
    EXPECT_TRUE(has(send("afDebug -a 6 -b 2\n"), "get_scan STATU:0"));
}

TEST_F(AfFixture, LoggerDropsLevelsAboveTheSetting)
{
    // The settings are read when the first pipe is initialised; the refusal
    // lines are errors (level 3).
    struct Case {
        const char *level;
        bool shown;
    } cases[] = {{"3", true}, {"2", false}, {nullptr, true}};
    // Each round ends with a deinit that brings the count back to 0, so the next init is a first
    // one again and reads the changed setting. The round without a level comes last and leaves the
    // variable unset for later tests.
    for (const Case &c : cases) {
        if (c.level)
            setenv("KZAF_LOG_level", c.level, 1);
        else
            unsetenv("KZAF_LOG_level"); // default 4
        ASSERT_EQ(init(1), 0);
        // Capturing starts after init, so that only the refusal line of the call below is judged.
        testing::internal::CaptureStderr();
        EXPECT_EQ(KZ_ISP_IQ_SetCafParam(1, nullptr), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(has(err, "[KZAF]: KZ_ISP_IQ_SetCafParam Af Algo of Pipe 1 Param is NULL !\n"), c.shown)
            << (c.level ? c.level : "default");
        EXPECT_EQ(KZ_ISP_ALG_CAfDeInit(1), 0);
    }
}
