// iq_tuner as a program: its options and exit codes, and one run under a
// temporary root with fixture ini files, talked to with kz_tuner_client as
// the PC tool would.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kz_board.h"
#include "kz_iqbin_writer.h"
#include "kz_nt.h"
#include "kz_root.h"
#include "kz_sys.h"
#include "kz_sys_host.h"
#include "kz_test.h"
#include "kz_tuning_params.h"
#include "kz_velarn_testing.h"
#include "tuner_test_util.h"

namespace {

using tunertest::fixture;
using tunertest::with;

const std::string kBin = std::string(KZ_BINARY_DIR) + "/bin/";

// Text of an entry file with the given isp sections placed before [npu]. Its paths lie inside the
// temporary root, and its ports 6000 and 6001 are redirected to free ones in SetUp.
std::string entryText(const std::string &isp, int npuMode = 0)
{
    return "[cascade]\nnCasMode = 0\n[path]\ntuning_bin_path = /etc/tuner/\nsns_ini_path = /etc/tuner/\n"
           "ext_ipt_ini_path = /etc/tuner/\nsns_drv_path = /opt/lib/\nraw_data_path = /opt/data/\n"
           "lens_ini_path = /etc/tuner/\nlens_drv_path = /opt/lib/lens/\n[port]\nnNtStreamPort = 6000\n"
           "nNtCtrlPort = 6001\n" + isp + "[npu]\nnNpuMode = " + std::to_string(npuMode) + "\n";
}

// One camera section. The pipe number also serves as receiver, device and clock index, so two
// sections with different pipes share none of them. The lens lines are appended as they are and
// must end with a line feed, because the next header follows directly.
std::string ispSection(int n, const std::string &sns, int pipe, int ivps, const std::string &lenses)
{
    return "[isp" + std::to_string(n) + "]\nsensorTuningBinName = sns.bin\nsensorIniFileName = " + sns +
           "\nextIptIniFileName = ext_ipt.ini\nnRxDev = " + std::to_string(pipe) + "\nnDevId = " +
           std::to_string(pipe) + "\nnPipeId = " + std::to_string(pipe) +
           "\nnBusType = 0\nnDevNode = -1\nePhySel = 0\nnSnsClkIdx = " + std::to_string(pipe) +
           "\neSnsClkRate = 24000000\nbIvpsEnable = " + std::to_string(ivps) + "\n" + lenses;
}

// The sensor file at a small size: two H.264 channels.
std::string smallSensor(int workMode)
{
    // Stride equals width on both channels, so a saved 320x176 frame has no padding and its size
    // can be computed as width * height * 3 / 2.
    std::string s = fixture("sns_os04a10.ini");
    s = with(with(with(s, "chn0", "nWidth", "320"), "chn0", "nHeight", "176"), "chn0", "nWidthStride", "320");
    s = with(with(with(s, "chn1", "nWidth", "160"), "chn1", "nHeight", "96"), "chn1", "nWidthStride", "160");
    s = with(with(s, "EncodeChn0", "nEncoderType", "0"), "Dev", "eDevWorkMode", std::to_string(workMode));
    return with(with(s, "Dev", "nNonImgWidth", "320"), "Dev", "nNonImgHeight", "176");
}

// Gives each test its own root with drivers, ini files and an image-quality file laid out where
// entryText points, plus two ports. A fatal failure in SetUp keeps the test body from running.
class Tuner : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write("/sys/devices/platform/hwinfo/board_id", "2\n");
        root.mkdirs("/opt/lib/lens");
        root.mkdirs("/opt/data");
        const std::string lib = std::string(KZ_BINARY_DIR) + "/lib/";
        // The drivers are linked from the build folder into the folders that sns_drv_path and
        // lens_drv_path name.
        ASSERT_EQ(symlink((lib + "libsns_os04a10.so").c_str(), root.path("/opt/lib/libsns_os04a10.so").c_str()), 0);
        ASSERT_EQ(symlink((lib + "liblens_piris.so").c_str(), root.path("/opt/lib/lens/liblens_piris.so").c_str()), 0);
        ASSERT_EQ(symlink((lib + "liblens_af.so").c_str(), root.path("/opt/lib/lens/liblens_af.so").c_str()), 0);
        // The two sensor files differ in eDevWorkMode, 0 here and 1 in nonimg.ini; the two-camera
        // run uses both.
        root.write("/etc/tuner/sns.ini", smallSensor(0));
        root.write("/etc/tuner/nonimg.ini", smallSensor(1));
        root.write("/etc/tuner/ext_ipt.ini", fixture("ext_ipt.ini"));
        // The image-quality file the entries name, with the PFR model of the
        // sensor file's capture size (2688 x 1520) under the root.
        kziqbin::StandardOptions iq;
        iq.width = 2688;
        iq.height = 1520;
        ASSERT_EQ(kz_iqbin_write_standard(root.path("/etc/tuner/sns.bin").c_str(), nullptr, &iq), 0);
        root.write("/etc/tuner/lens_iris.ini", fixture("lens_iris.ini"));
        root.write("/etc/tuner/lens_af.ini", fixture("lens_af.ini"));
        ctrlPort = kztest::freeTcpPort();
        streamPort = kztest::freeTcpPort();
        ASSERT_GT(ctrlPort, 0);
        // The entry files keep saying 6001 and 6000 while the connections go to the free ports, so
        // the test does not depend on fixed ones.
        ASSERT_EQ(kz_tcp_set_port(6001, ctrlPort), 0);
        ASSERT_EQ(kz_tcp_set_port(6000, streamPort), 0);
    }

    // Runs iq_tuner to its end and returns standard output and error in one text. The folder is
    // changed first, so files written to relative paths land in the temporary root.
    std::string tuner(const std::vector<std::string> &args, int *status)
    {
        // A server that starts instead of ending is ended (status 124).
        std::string out = kztest::run("cd " + root.dir() + " && timeout -s INT 60 " +
                                          kztest::programCommand(kBin + "iq_tuner", args) + " 2>&1",
                                      status);
        return out;
    }

    // The redirect is pasted into the shell command after the quoted program call, so callers can
    // feed or store binary records through files.
    std::string client(const std::vector<std::string> &args, int *status, const std::string &redirect = "")
    {
        std::string out = kztest::run(kztest::programCommand(kBin + "kz_tuner_client", args) + redirect, status);
        return out;
    }

    kztest::TempRoot root;
    int ctrlPort = -1, streamPort = -1;
};

// The search goes on one character after each hit, so overlapping matches would count separately.
int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each row is one command line with its exit status and pieces of its output. 255 is how a result
// of -1 looks from outside, as only the low 8 bits of an exit status survive.
TEST_F(Tuner, OptionsAndExitCodes)
{
    const std::string sns = ispSection(0, "sns.ini", 0, 0, "");
    // NPU mode 7 makes the NPU start fail, which the -m rows use as a probe. With "abc" the NPU
    // error appears although KZ_SYS_Init is set to fail too, so the NPU start comes first. With
    // 258 the run gets as far as KZ_SYS_Init, so the NPU start was skipped.
    root.write("/etc/bad_npu.ini", entryText(sns, 7));
    // Sections isp0 and isp2 without isp1: the sections have to be numbered without a gap.
    root.write("/etc/gap.ini", entryText(sns + ispSection(2, "sns.ini", 2, 0, "")));
    root.write("/etc/ok.ini", entryText(sns));
    const std::string longPath(300, 'a');
    struct Case {
        const char *name;
        std::vector<std::string> args;
        // Makes KZ_SYS_Init fail, which ends a run with a good entry file before it starts to
        // serve.
        bool sysFails;
        int status;
        std::vector<std::string> texts; // each in the output
        // True if the run is expected to print the help text.
        bool help;
    } cases[] = {
        {"no argument", {}, false, 0, {"[main]-", "tuning server. Build at "}, true},
        {"-h alone", {"-h"}, false, 0, {}, true},
        {"-h after -p", {"-p", "/etc/ok.ini", "-h"}, false, 0, {}, true},
        {"an ignored option", {"-p", "/etc/ok.ini", "-s", "x"}, false, 0, {}, true},
        {"-h before -p", {"-h", "-p", "/etc/none.ini"}, false, 255,
         {"xxx_entry.ini parse failed.\n", "]-", "for example: iq_tuner -p /opt/bin/xxx_entry.ini\n"}, false},
        {"a lone word", {"word"}, false, 255, {"Load raw flag:\t0\n", "dump_frame:\t0\n", "parse failed."}, false},
        {"-m 258 starts no NPU", {"-m", "258", "-p", "/etc/bad_npu.ini"}, true, 255, {"KZ_SYS_Init failed, ret=0x"},
         false},
        {"-m abc behaves as 1", {"-m", "abc", "-p", "/etc/bad_npu.ini"}, true, 255,
         {"KZ_NPU_SDK_EX_Init_with_attr failed, ret=0x"}, false},
        {"an over-long -p", {"-p", longPath}, false, 0, {}, true},
        {"isp sections with a gap", {"-p", "/etc/gap.ini"}, false, 255, {"m_IniSensorPrams parse failed.\n"}, false},
        {"KZ_SYS_Init fails", {"-r", "1", "-d", "3", "-p", "/etc/ok.ini"}, true, 255,
         {"Load raw flag:\t1\n", "dump_frame:\t3\n", "[main]-", "KZ_SYS_Init failed, ret=0x80000001.\n"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, in both directions, so a failure asked for by one row does not reach
        // the next.
        kz_board_set_int("sys.init_fail", c.sysFails ? 0x80000001L : 0);
        // No row expects -2, so a status that was not filled in shows up.
        int status = -2;
        const std::string out = tuner(c.args, &status);
        EXPECT_EQ(status, c.status) << out;
        for (const std::string &t : c.texts)
            EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
        // The help has 24 tagged lines; a run without help must have none, which also catches help
        // printed next to an error.
        EXPECT_EQ(count(out, "[PrintHelp]-"), c.help ? 24 : 0) << out;
        if (c.help) {
            EXPECT_NE(out.find(": \t\tiq_tuner -p /opt/etc/os04a10_double_hdr_entry.ini -m2\n"), std::string::npos);
            EXPECT_NE(out.find(": \t-h: help.\n\n"), std::string::npos);
            EXPECT_NE(out.find(": \t\t0: disable \n"), std::string::npos);
        }
    }
    // The last row leaves the failure switched on, so it is cleared here.
    kz_board_set_int("sys.init_fail", 0);
}

// The failure comes late on purpose: the log must show that tuning was running, then the error of
// KZ_NT_CtrlInit, and the program must still end with 255.
TEST_F(Tuner, AFailureAfterTheCamerasOpenEndsWith255)
{
    // The control port is taken: the tuning network cannot start.
    int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(ctrlPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Listening matters, not just binding: on Linux a server using SO_REUSEADDR could otherwise
    // still bind the port. SOCK_CLOEXEC keeps the started program from inheriting this socket.
    ASSERT_EQ(listen(taken, 1), 0);
    root.write("/etc/tuner/entry.ini", entryText(ispSection(0, "sns.ini", 0, 0, "")));
    int status = -1;
    const std::string out = tuner({"-p", "/etc/tuner/entry.ini"}, &status);
    close(taken);
    EXPECT_EQ(status, 255) << out;
    EXPECT_NE(out.find(": tuning runing.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[main]-"), std::string::npos);
    EXPECT_NE(out.find(": KZ_NT_CtrlInit failed, ret=0xffffffff.\n"), std::string::npos) << out;
    // The per-camera close lines belong to the stop after an interrupt and must be absent here.
    EXPECT_EQ(out.find(": close: "), std::string::npos) << "no stop sequence";
}

// One long run in a fixed order: wait for the cameras, talk to the control port, read the stream,
// interrupt, then examine the log. The later checks use what the earlier steps left behind.
TEST_F(Tuner, ServesTwoCamerasAndStopsAtAnInterrupt)
{
    // Under emulation the sensor-driven camera runs alone.
    const bool emulated = KZ_TEST_EMULATED;
    // The first camera has IVPS and both lens files; the second uses the other work mode and has
    // neither.
    const std::string isp = ispSection(0, "sns.ini", 0, 1, "lensIrisIniFileName = lens_iris.ini\n"
                                                           "lensAfIniFileName = lens_af.ini\n") +
                            (emulated ? "" : ispSection(1, "nonimg.ini", 1, 0, ""));
    root.write("/etc/tuner/entry.ini", entryText(isp));
    const std::string log = root.path("/tuner.log");
    // The program gets the path as seen inside the root, while the log path is a real one, because
    // the test opens that file itself.
    pid_t pid = kztest::startProgramTo(kBin + "iq_tuner", log, {"-p", "/etc/tuner/entry.ini"});
    ASSERT_GT(pid, 0);
    const int cams = emulated ? 1 : 2;
    // The line is printed once per camera, so the count tells when the last one is up. The limit
    // is 60 seconds.
    ASSERT_TRUE(kztest::waitUntil([&] { return count(kztest::readFile(log), "tuning runing.") == cams; }, 60000))
        << kztest::readFile(log);
    int status = -1;
    std::string hello;
    // The control port answers from its start; the stream sources are named
    // just after it, so an early answer may list none or only the first.
    const std::string sources = std::string("OK KZNT 1 cascade 0 sources ") + (emulated ? "0" : "0,1") + "\n";
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            hello = client({"hello"}, &status, " 2>/dev/null");
            return status == 0 && hello == sources;
        },
        30000));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(hello, sources);

    // A parameter family read, changed and read back.
    const std::string a = root.path("/pfr_a.bin"), b = root.path("/pfr_b.bin"), c = root.path("/pfr_c.bin");
    // The record is binary, so it goes through a file and not through the captured text.
    client({"get", "0", "Pfr"}, &status, " > " + a);
    ASSERT_EQ(status, 0);
    std::string rec = kztest::readFile(a);
    // The size has to match before the bytes are copied into the struct below.
    ASSERT_EQ(rec.size(), sizeof(KZ_ISP_IQ_PFR_PARAM_T));
    // Changed fields the record's checks accept.
    KZ_ISP_IQ_PFR_PARAM_T changed;
    std::memcpy(&changed, rec.data(), rec.size());
    changed.nDepurpleStength = 90;
    // The steps of 7 give 3, 10, 17 and so on, so neighbours differ and a shifted copy would not
    // compare equal.
    for (size_t i = 0; i < sizeof changed.nAngleRatioLut; ++i)
        changed.nAngleRatioLut[i] = static_cast<uint8_t>(7 * i + 3);
    changed.nMaskMatrix[2][0] = -1000;
    // Clearing the whole field first leaves no tail of the old name behind the new one.
    std::memset(changed.szWbtModelName, 0, sizeof changed.szWbtModelName);
    std::strcpy(changed.szWbtModelName, "pfr_wbt_night");
    std::memcpy(&rec[0], &changed, rec.size());
    tunertest::writeFile(b, rec);
    EXPECT_EQ(client({"set", "0", "Pfr"}, &status, " < " + b), "OK\n");
    client({"get", "0", "Pfr"}, &status, " > " + c);
    // The whole record must come back byte for byte, the untouched fields included.
    EXPECT_EQ(kztest::readFile(c), rec);
    EXPECT_NE(client({"get", "0", "NoSuchFamily"}, &status, " 2>&1"), "");
    EXPECT_NE(status, 0);

    // A stream client that never reads is dropped; the next one is served.
    int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer fills soon, so the server quickly meets a client that does not take
    // its data. It is set before connect because the window is agreed on there.
    int small = 4096;
    setsockopt(idle, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(streamPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket stays open and unread until after the grab, so the second client is served while
    // the first one is stalled.
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    // A frame from the stream link, as NV12 of its stride.
    const std::string frame = root.path("/f.yuv");
    const std::string grab = client({"grab", "0", "1", frame}, &status);
    ASSERT_EQ(status, 0) << grab;
    // 84480 bytes are 320 * 176 = 56320 for luma and half of that, 28160, for chroma.
    EXPECT_NE(grab.find("frame pipe 0 320x176 stride 320 format 1 bytes 84480"), std::string::npos) << grab;
    const std::string yuv = kztest::readFile(frame);
    // Fatal on purpose: the counter is read from this buffer using the full frame size.
    ASSERT_EQ(yuv.size(), 320u * 176 * 3 / 2);
    // the simulated camera's picture: its frame number reads back from the
    // counter it draws
    EXPECT_GE(kz_velarn_read_counter(reinterpret_cast<const uint8_t *>(yuv.data()), 320, 176, 320), 0);
    close(idle);
    // The raw file has no header, so size and format are given to ffmpeg. A clean exit shows that
    // the data makes a whole frame.
    int ff = -1;
    kztest::run("ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 320x176 -i " + frame + " " + root.path("/f.png") +
                    " 2>&1",
                &ff);
    EXPECT_EQ(ff, 0);
    EXPECT_GT(kztest::readFile(root.path("/f.png")).size(), 100u);

    // The check frame of the first group.
    const std::string saved = "/opt/data//vin_ivps_enc_sample_video_frame_chn0_320x176.fmt_1";
    // The program wrote this file by itself under raw_data_path. That path ends in a slash, hence
    // the double one in the name.
    EXPECT_EQ(root.read(saved).size(), 320u * 176 * 3 / 2) << kztest::readFile(log);
    kztest::run("ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 320x176 -i " + root.path(saved) + " " +
                    root.path("/saved.png") + " 2>&1",
                &ff);
    EXPECT_EQ(ff, 0);

    ASSERT_EQ(kill(pid, SIGINT), 0);
    int ws = 0;
    // The log is read after the process has ended, so the lines of its stop sequence are in it.
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    const std::string out = kztest::readFile(log);
    // Tells a normal exit from death by the signal; the exit status has a meaning only in the
    // first case.
    ASSERT_TRUE(WIFEXITED(ws)) << out;
    EXPECT_EQ(WEXITSTATUS(ws), 0) << out;
    EXPECT_NE(out.find("[__sigint]-"), std::string::npos);
    EXPECT_NE(out.find(": Catch signal 2\n"), std::string::npos);
    // One close line per camera shows that the stop sequence reached them all.
    EXPECT_EQ(count(out, ": close: "), cams) << out;
    EXPECT_EQ(out.find("failed, ret="), std::string::npos) << out;

    // The pool plan of the run passes the pool driver's check.
    TuningParams entry, sns[2], ext[2];
    // One table collects the ranges of all cameras, because the plan is made for the run as a
    // whole.
    CommPoolTable table;
    // The loaders print to standard output, which is held back until the plan is made.
    testing::internal::CaptureStdout();
    ASSERT_EQ(entry.LoadCfg(root.path("/etc/tuner/entry.ini")), 0);
    // Rebuilds the plan in the test process from the same ini files: for each camera the sensor
    // ranges, then those of the ext_ipt file, both with the block counts of its isp section.
    for (int i = 0; i < entry.nSnsNum; ++i) {
        const std::string name = entry.tIspParam[i].sensorIniFileName;
        ASSERT_EQ(sns[i].LoadSnsIni(root.path("/etc/tuner/" + name)), 0);
        sns[i].CommPoolRange(&table, 0, 1, entry.tIspParam[i]);
        ASSERT_EQ(ext[i].LoadExtIptIni(root.path("/etc/tuner/ext_ipt.ini")), 0);
        ext[i].CommPoolRange(&table, 0, 1, entry.tIspParam[i]);
    }
    KZ_POOL_FLOORPLAN_T plan;
    ASSERT_EQ(TuningParams::CommPoolPlan(table, &plan), 0);
    testing::internal::GetCapturedStdout();
    // The plan goes to the pool driver's own check, so the test does not repeat its rules; the
    // expected result is 0.
    EXPECT_EQ(KZ_SYS_HOST_PoolPlanCheck(&plan), 0u);
}

} // namespace
