// End to end: the built kz_dashcam under a root laid out as `make run` lays
// it out, with its peer modules and this test as the interface on the link
// (dashcam_e2e.h): the media module's message rules, the emergency request
// refused with the power flag clear, the parking shutdowns, the factory
// camera test, the photo key and the settings kept across a restart, as the
// peers see them. None of them needs the camera's whole rate (no clip or loop
// file of a given length), so they do not hold the recording lock and run
// beside the other cases.
#include <cmath>
#include <dlfcn.h>

#include "kz_common.h"

#include "dashcam_e2e.h"

using namespace dashcam_e2e;

// Ids without a row are logged ("Unknown message", with the payload text
// when there is one) and answered with nothing.
TEST(MediaMessagesEndToEnd, IdsWithoutARowLogged)
{
    Dashcam d;
    d.startModules();
    if (HasFatalFailure())
        return;
    const size_t from = uiCount();
    for (uint32_t id : {4u, 75u, 78u, 240u, 383u})
        ASSERT_GE(msg_write_ack("md_ui", "md_media", id, id == 75 ? "x1" : nullptr, id == 75 ? 2 : 0, 4000 + id), 0);
    ASSERT_TRUE(d.waitLog("Unknown message: 383"));
    std::string log = d.log();
    EXPECT_NE(log.find("Unknown message: 4"), std::string::npos);
    EXPECT_NE(log.find("Unknown message: 75(x1)"), std::string::npos);
    EXPECT_NE(log.find("Unknown message: 78"), std::string::npos);
    EXPECT_NE(log.find("Unknown message: 240"), std::string::npos);
    for (uint32_t id : uiIdsFrom(from))
        EXPECT_TRUE(id < 4000 || id > 4383) << id;
}

// The acknowledgement ids of the configuration replies and of the film stop
// are answered exactly once each, with no payload.
TEST(MediaMessagesEndToEnd, AcknowledgementsOfConfigurationAndFilmStopAnsweredOnce)
{
    SKIP_EMULATED();
    Dashcam d;
    d.startRecording();
    if (HasFatalFailure())
        return;
    const std::string item = "{\"name\":\"Speaker volume\", \"parameter\":\"2\"}";
    const std::string reply = "{\"config\":[{\"name\":\"Speaker volume\",\"parameter\":\"2\"}]}";
    struct Case {
        uint32_t id;
        const std::string *payload;
        uint32_t ack;
    } cases[] = {{100, &item, 3100}, {102, &reply, 3102}, {215, &item, 3215}, {211, nullptr, 3211}};
    for (const Case &c : cases)
        ASSERT_GE(msg_write_ack("md_ui", "md_media", c.id, c.payload ? c.payload->data() : nullptr,
                                c.payload ? int(c.payload->size()) : 0, c.ack),
                  0);
    // the same without an acknowledgement id: nothing answered
    ASSERT_GE(msg_write("md_ui", "md_media", 100, item.data(), int(item.size())), 0);
    // md_media answers in the order it handles, and its answers reach the
    // interface in that order: once the answer of a last acknowledged
    // message is in, every answer of the messages before it is too.
    ASSERT_GE(msg_write_ack("md_ui", "md_media", 102, reply.data(), int(reply.size()), 3999), 0);
    ASSERT_TRUE(d.waitFor([] { return !uiMsgs(3999).empty(); }));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<UiMsg> a = uiMsgs(c.ack);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].src, "md_media");
        EXPECT_EQ(a[0].len, 0);
    }
}

// Before the load step has succeeded every message is refused: the front
// pipeline cannot start without its sensor's configuration.
TEST(MediaMessagesEndToEnd, MessagesRefusedWithoutTheLoadStep)
{
    Dashcam d;
    ASSERT_EQ(unlink(d.root.path("/opt/dashcam/bin/config/imx415_config.json").c_str()), 0);
    d.start();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(d.waitLog("Load module fail with code:"));
    ASSERT_GE(msg_init_client("ipc:///tmp/pair1.ipc", onUi), 0);
    d.clientUp = true;
    ASSERT_GE(msg_run(), 0);
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            msg_write_ack("md_ui", "md_media", 100, "{}", 2, 3100);
            return kztest::waitUntil(
                [&] {
                    return d.log().find("Media module initialize fail or not initialized, receive message: 100 from: "
                                        "md_ui.") != std::string::npos;
                },
                500);
        },
        kLong));
    msg_write("md_ui", "md_media", 200, nullptr, 0);
    ASSERT_TRUE(d.waitLog("Media module initialize fail or not initialized, receive message: 200 from: md_ui."));
    EXPECT_TRUE(uiMsgs(3100).empty());
    EXPECT_TRUE(uiMsgs(201).empty());
}

// After a key power off (5) the power flag is clear: 200 records nothing.
TEST(EmergencyEndToEnd, NothingRecordedWithThePowerFlagClear)
{
    SKIP_EMULATED();
    Dashcam d;
    d.startRecording();
    if (HasFatalFailure())
        return;
    d.peerSend("md_keyctrl", "5 md_media");
    ASSERT_TRUE(d.waitLog("Receive key power off."));
    ASSERT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 232"));
    ASSERT_GE(msg_write("md_ui", "md_media", 200, nullptr, 0), 0);
    ASSERT_TRUE(d.waitLog("Receive urgent video record request, but can not record:"));
    ASSERT_TRUE(drained(d, 1));
    EXPECT_TRUE(uiMsgs(201).empty());
    EXPECT_TRUE(mp4s(d.event()).empty());
    EXPECT_EQ(d.log().find("Receive urgent video record request."), std::string::npos);
}

// ACC off with G-sensor wake-up parking: 233 and the parking time written
// back, then 3 s later the parking shutdown: 111 to the configuration, 367
// and 8 to the interface, which is ready, so the recorder stays up.
// Without any parking setting: 41, 111, 367 and the shutdown at once.
TEST(ParkingEndToEnd, WakeUpAndNoParkingShutDown)
{
    SKIP_EMULATED();
    for (bool wakeUp : {true, false}) {
        SCOPED_TRACE(wakeUp ? "G-sensor wake-up" : "no parking setting");
        Dashcam d(wakeUp ? "\"user.paiking\": \"1\"" : "");
        d.startRecording();
        if (HasFatalFailure())
            return;
        const size_t from = uiCount();
        const size_t logAt = d.log().size();
        const auto accOff = WallClock::now(); // before the recorder can see it
        d.board("acc", 0);
        ASSERT_TRUE(d.waitUi(8));
        ASSERT_TRUE(d.waitUi(367));
        std::vector<uint32_t> ids = uiIdsFrom(from);
        auto pos = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
        EXPECT_LT(pos(367), pos(8));
        const std::string log = d.log().substr(logAt);
        EXPECT_NE(log.find("sendMsg--Src:md_media--Des:md_config--Msg:111"), std::string::npos);
        if (wakeUp) {
            ASSERT_TRUE(has(ids, 233));
            EXPECT_LT(pos(233), pos(367));
            EXPECT_GE(platformSecs(accOff, uiMsgs(367)[0].at, d.speed), 3.0);
            EXPECT_NE(log.find("\"name\":\"Parking time\""), std::string::npos);
            EXPECT_EQ(d.peerLog("md_keyctrl").find("recv md_media id 41"), std::string::npos);
        } else {
            EXPECT_FALSE(has(ids, 233));
            EXPECT_TRUE(d.waitPeer("md_keyctrl", "recv md_media id 41"));
        }
        EXPECT_EQ(d.waitExit(1000), -1) << "the interface powers the device off, not the recorder";
    }
}

// Before the interface reported ready, the parking shutdown (here by the
// long power key) goes to every module: the recorder ends with a recorded
// power-off.
TEST(ParkingEndToEnd, ShutdownBeforeTheInterfaceIsReadyPowersOff)
{
    SKIP_EMULATED();
    Dashcam d;
    d.start();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(d.waitLog("Media module ready."));
    d.peerSend("md_keyctrl", "5 md_media");
    EXPECT_EQ(d.waitExit(), 0);
    EXPECT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 367"));
    EXPECT_NE(d.commands().find("board: KZ_PowerOff"), std::string::npos);
    EXPECT_NE(d.log().find("system will shutdown!!!"), std::string::npos);
}

// ---- the factory module ---------------------------------------------

namespace {

// The version and build date the factory module reports (its own library's
// build date), read from the built library itself.
void factoryVersionAndDate(std::string *version, std::string *date)
{
    const std::string lib = std::string(KZ_BINARY_DIR) + "/lib/libkz_factory_md.so";
    void *h = dlopen(lib.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto realDate = reinterpret_cast<const char *(*)(void)>(dlsym(h, "Otv_Comm_GetRealDate"));
    ASSERT_NE(realDate, nullptr);
    *date = realDate();
    *version = std::string("F") + OtvGetDashcamVer();
    // Left loaded: its simulated PMU node stays registered in this process.
}

// The SMT station's board: the card, the answers of the G-sensor, key and
// screen-off peers (keys unanswered when `keys` is false) and the parameter
// file with the targets those answers meet and the expected version texts.
void smtStation(Dashcam &d, bool keys, int maxTestTime)
{
    std::string version, date;
    factoryVersionAndDate(&version, &date);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_EQ(kz_fs_set_size("/mnt/sd", 32ull << 30, 16ull << 30), 0);
    d.board("pmu.voltage_mv", 3950);
    // The rear camera plugged (either decoder the board may carry).
    d.board("sns1.reg00", 0x0F);
    d.board("sns1.reg40", 0);
    d.board("sns1.reg01", 0);
    d.board("gpio64", 0);
    d.board("pmu.charge_ma", 450);
    d.root.write("/tmp/md_gsensor.answers", "346 346 x:100,y:-200,z:1000\n");
    d.root.write("/tmp/md_screen_off.answers", "346 346 PWRKEY:P\n");
    if (keys)
        d.root.write("/tmp/md_keyctrl.answers", "346 346 Kmenu:1,Kup:1,Kdown:1,Kok:1\n");
    const std::string lines[] = {
        "SelWS=1", "MaxTestTime=" + std::to_string(maxTestTime), "TestResetKey=0", "NeedPlayback=1",
        "IsHasBat=1", "MinBatVol=3500", "MaxBatVol=4300", "ChgMinTemp=0", "ChgMaxTemp=45", "MinChgGrowMv=100",
        "TestNtc=1", "GSnrTargetX=100", "GSnrTargetY=-200", "GSnrTargetZ=1000", "GSnrMaxDeltaX=50",
        "GSnrMaxDeltaY=50", "GSnrMaxDeltaZ=50", "TestGPS=0", "TestACC=0", "FwVersion=" + version,
        "RelDate=" + date, "BranchId=52718046"};
    std::string text;
    for (const std::string &l : lines)
        text += l + "\\\n";
    d.root.write("/mnt/sd/OTV_FACTORY_MODE.txt", text);
}

// Runs the station program with a script; its output and exit status.
std::string station(Dashcam &d, const std::string &script, int *status)
{
    d.root.write("/station.txt", script);
    return kztest::run(kztest::programCommand(kBin + "kz_factory_station",
                                              {"--timeout", "120", d.root.dir(), d.root.path("/station.txt")}) +
                           " 2>&1",
                       status);
}

// The record file's fixed tail: the signature, "\nOK\n" and the terminator.
void expectRecordTail(const std::string &rec)
{
    ASSERT_EQ(rec.size(), 92u);
    EXPECT_EQ(rec.substr(80, 12), std::string("GISI\nOK\n\0\0\0\0", 12));
}

// What both runs check once the recorder stopped: the module load and the
// G-sensor dump went through the command runner, and the stop was quick.
void expectStopAndCommands(Dashcam &d)
{
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(d.stop(), 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::testing::Test::RecordProperty("stop_seconds", std::to_string(s));
    EXPECT_NE(d.log().find("MD_FACTORY_RUSULT Fmodule_uninit"), std::string::npos);
    const std::string cmds = d.commands();
    EXPECT_NE(cmds.find("insmod /ko/kz_hwinfo.ko"), std::string::npos);
    EXPECT_NE(cmds.find(d.root.path("/proc/gsensor") + " >"), std::string::npos);
    EXPECT_EQ(d.peerLog("md_factory"), "");
}

} // namespace

// The SMT station passes: the report shows the media module's camera
// answers, the station flag is written and read back as passed.
TEST(FactoryEndToEnd, SmtStationPassesThroughTheGadget)
{
    Dashcam d;
    smtStation(d, true, 600);
    if (HasFatalFailure())
        return;
    d.startModules();
    if (HasFatalFailure())
        return;
    int status = -1;
    std::string out = station(d, "AT^AUTO_TEST_INFO?\n"
                                 "repeat 500 R_CAMERA:P\n"
                                 "AT^SMTMMI?\n"
                                 "repeat 500 SMT MMI FLAG:P\n",
                              &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("AUTO_TEST_INFO:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("R_CAMERA:"), std::string::npos) << out;
    EXPECT_NE(out.find("SMT MMI FLAG:P\nOK\n"), std::string::npos) << out;
    std::string rec = d.root.read("/mnt/sd/OTV_Factory.res");
    expectRecordTail(rec);
    EXPECT_EQ(rec[66], 'P');
    expectStopAndCommands(d);
}

// Without the keys' answers and with a short test time the station fails.
TEST(FactoryEndToEnd, SmtStationFailsWithoutTheKeys)
{
    KZ_NATIVE_ONLY("one passing station run is enough under emulation");
    Dashcam d;
    smtStation(d, false, 20);
    if (HasFatalFailure())
        return;
    d.startModules();
    if (HasFatalFailure())
        return;
    int status = -1;
    std::string out = station(d, "AT^SMTMMI?\nrepeat 500 SMT MMI FLAG:F\n", &status);
    EXPECT_EQ(status, 0) << out;
    std::string rec = d.root.read("/mnt/sd/OTV_Factory.res");
    expectRecordTail(rec);
    EXPECT_EQ(rec[66], 'F');
    expectStopAndCommands(d);
}

// socat plays the station: it makes the terminal and its link, and a
// shell on its far side answers the prompt with a flag set and its query.
TEST(FactoryEndToEnd, SocatPlaysTheStation)
{
    KZ_NATIVE_ONLY("the station program's case covers the emulated build");
    if (kztest::run("command -v socat").empty())
        GTEST_SKIP() << "socat is not installed (scripts/setup)";
    Dashcam d;
    d.startModules();
    if (HasFatalFailure())
        return;
    d.root.write("/station.sh", "IFS= read -r p; echo \"prompt[$p]\" >&2\n"
                                "printf 'AT^SMTWIFI=P\\r\\n'; IFS= read -r a; echo \"set[$a]\" >&2\n"
                                "printf 'AT^SMTWIFI?\\r\\n'; IFS= read -r b; IFS= read -r c\n"
                                "echo \"query[$b][$c]\" >&2\n");
    int status = -1;
    std::string out = kztest::run("timeout 120 socat pty,raw,echo=0,link='" + d.root.path("/dev/ttyGS0") +
                                      "' EXEC:'sh " + d.root.path("/station.sh") + "' 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("prompt[#]\nset[OK]\nquery[SMT WIFI FLAG:P][OK]\n"), std::string::npos) << out;
    EXPECT_EQ(d.stop(), 0);
}

// ---- the photo key ---------------------------------------------------

namespace {

// A binary PPM picture as djpeg writes it.
struct Picture {
    int w = 0, h = 0;
    std::string rgb;
};

bool ppm(const std::string &data, Picture *p)
{
    int off = 0, max = 0;
    if (sscanf(data.c_str(), "P6 %d %d %d%n", &p->w, &p->h, &max, &off) != 3 || max != 255 || p->w <= 0 || p->h <= 0)
        return false;
    p->rgb = data.substr(size_t(off) + 1);
    return p->rgb.size() == size_t(p->w) * size_t(p->h) * 3;
}

// Mean absolute difference between `small` and `big` scaled down to its size
// by averaging cells, and the spread of `small`'s values (a flat picture
// tells nothing).
void compareScaled(const Picture &big, const Picture &small, double *diff, double *spread)
{
    double sum = 0, mean = 0, sq = 0;
    const size_t n = size_t(small.w) * size_t(small.h) * 3;
    for (int y = 0; y < small.h; ++y)
        for (int x = 0; x < small.w; ++x) {
            const int x0 = x * big.w / small.w, x1 = (x + 1) * big.w / small.w;
            const int y0 = y * big.h / small.h, y1 = (y + 1) * big.h / small.h;
            for (int c = 0; c < 3; ++c) {
                double acc = 0;
                for (int yy = y0; yy < y1; ++yy)
                    for (int xx = x0; xx < x1; ++xx)
                        acc += static_cast<unsigned char>(big.rgb[(size_t(yy) * size_t(big.w) + size_t(xx)) * 3 + size_t(c)]);
                acc /= double((x1 - x0) * (y1 - y0));
                const double v = static_cast<unsigned char>(small.rgb[(size_t(y) * size_t(small.w) + size_t(x)) * 3 + size_t(c)]);
                sum += std::abs(v - acc);
                mean += v;
                sq += v * v;
            }
        }
    *diff = sum / double(n);
    mean /= double(n);
    *spread = std::sqrt(sq / double(n) - mean * mean);
}

} // namespace

// The key module's photo key: 301 to the media module, which takes a front
// photo (a JPEG of the main stream with EXIF and a thumbnail of the same
// picture, indexed as a photo), and to the interface.
TEST(PhotoEndToEnd, PhotoKeyTakesAFrontPhotoWithExif)
{
    Dashcam d;
    d.startModules();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(d.waitLog("Receive SD card ready message"));
    d.peerSend("md_keyctrl", "photo");
    ASSERT_TRUE(d.waitUi(301));
    EXPECT_EQ(uiMsgs(301)[0].src, "md_keyctrl");
    const std::string folder = d.root.path("/mnt/sd/PHOTO/F");
    Row r;
    std::string name;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::vector<std::string> f = filesOf(folder, ".jpg");
            if (f.empty())
                return false;
            name = f[0];
            return d.row("/mnt/sd/PHOTO/F/" + name, &r) && r.size > 0;
        },
        kLong))
        << d.log().substr(d.log().size() > 20000 ? d.log().size() - 20000 : 0);
    const std::string path = folder + "/" + name;
    EXPECT_EQ(filesOf(folder, ".jpg").size(), 1u);
    EXPECT_EQ(r.dbType, 2);
    EXPECT_EQ(r.size, (long long)fileSize(path));
    EXPECT_NE(d.log().find("take photo: 1, wParam:1"), std::string::npos);

    int st = 0;
    std::string exif = kztest::run("exiftool -s -s -s -ExifImageWidth -ExifImageHeight -GPSVersionID -ImageSize '" +
                                       path + "' 2>&1",
                                   &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(exif, "320\n208\n2.2.0.0\n1920x1080\n");
    Picture photo, thumb;
    ASSERT_TRUE(ppm(kztest::run("djpeg -pnm '" + path + "'"), &photo));
    ASSERT_TRUE(ppm(kztest::run("exiftool -b -ThumbnailImage '" + path + "' | djpeg -pnm"), &thumb));
    EXPECT_EQ(photo.w, 1920);
    EXPECT_EQ(photo.h, 1080);
    ASSERT_EQ(thumb.w, 320);
    ASSERT_EQ(thumb.h, 208);
    double diff = 0, spread = 0;
    compareScaled(photo, thumb, &diff, &spread);
    EXPECT_GT(spread, 10.0) << "a flat thumbnail";
    EXPECT_LT(diff, 8.0) << "the thumbnail is not the photo's picture";
}

// A setting stored in the configuration module (the interface's 103) is
// answered after the recorder started again in the same root.
TEST(SettingsEndToEnd, StoredSettingKeptAcrossARestart)
{
    Dashcam d;
    d.startModules();
    if (HasFatalFailure())
        return;
    const std::string rec = "{\"name\":\"Speaker volume\",\"parameter\":\"0\"}";
    ASSERT_GE(msg_write("md_ui", "md_config", 103, rec.c_str(), int(rec.size())), 0);
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            return kztest::run("sqlite3 '" + d.root.path("/opt/dashcam/bin/config.db") +
                               "' \"select parameter from config where name = 'Speaker volume'\" 2>&1") == "0\n";
        },
        kLong));
    EXPECT_EQ(d.stop(), 0);

    d.startModules();
    if (HasFatalFailure())
        return;
    const std::string q = "{\"config\":[\"Speaker volume\",\"Video resolution\"]}";
    ASSERT_GE(msg_write("md_ui", "md_config", 101, q.c_str(), int(q.size())), 0);
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            for (const UiMsg &m : uiMsgs(102))
                if (m.src == "md_config" && m.data == "{\"config\":[{\"name\":\"Speaker volume\",\"parameter\":\"0\"},"
                                                      "{\"name\":\"Video resolution\",\"parameter\":\"2\"}]}")
                    return true;
            return false;
        },
        kLong));
}
