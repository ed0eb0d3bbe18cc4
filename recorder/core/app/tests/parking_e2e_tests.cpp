// End to end: the built kz_dashcam under a root laid out as `make run` lays
// it out, with its peer modules and this test as the interface on the link
// (dashcam_e2e.h): the emergency video, the power cord, ACC off and on per
// parking setting, the parking collision and the live stream with the Wi-Fi
// on, as the peers see them: the messages they receive, the recorder's log
// and command log, the card's clips and loop files and their index rows.
// They record at the camera's rate and hold the recording lock.
#include "dashcam_e2e.h"

using namespace dashcam_e2e;

// 200 from the interface: 201, steps at most one a second, 203, all with
// their progress text; an event clip in the event folder with its row,
// which opens in ffprobe and whose recording began before the request; loop
// recording goes on afterwards.
TEST(EmergencyEndToEnd, EventClipWithPreRecordThenLoopRecordingResumes)
{
    SKIP_EMULATED();
    Dashcam d;
    d.startRecording();
    if (HasFatalFailure())
        return;
    const std::vector<std::string> events = mp4s(d.event());
    // The loop file's row takes its start when the file's first head is on
    // the card, about when its size passes the mark startRecording waits
    // for: the request comes once the recorder's clock has passed that
    // second, so that a clip which began before it shows as such.
    const std::vector<std::string> recording = mp4s(d.normal());
    ASSERT_FALSE(recording.empty());
    Row loop;
    ASSERT_TRUE(d.waitFor([&] { return d.row("/mnt/sd/NORMAL/F/" + recording.back(), &loop) && loop.start > 0; }));
    ASSERT_TRUE(d.waitFor([&] { return d.recorderWallAtMost() > loop.start; }));
    const int64_t asked = d.recorderWallAtMost();
    const auto sent = WallClock::now();
    ASSERT_GE(msg_write("md_ui", "md_media", 200, nullptr, 0), 0);
    ASSERT_TRUE(d.waitUi(203));
    std::vector<UiMsg> started = uiMsgs(201), steps = uiMsgs(202), stopped = uiMsgs(203);
    ASSERT_EQ(started.size(), 1u);
    std::string seen;
    for (const UiMsg &m : uiMsgs(201))
        seen += "201 " + m.data + "\n";
    for (const UiMsg &m : steps)
        seen += "202 " + m.data + "\n";
    seen += "203 " + stopped[0].data + "\n";
    SCOPED_TRACE(seen);
    int step = -1, total = -1;
    ASSERT_TRUE(progress(started[0].data, &step, &total)) << started[0].data;
    EXPECT_GT(total, 0);
    // the first step may repeat the start's, each later one is further on
    int last = step - 1;
    for (const UiMsg &m : steps) {
        int s = -1, t = -1;
        ASSERT_TRUE(progress(m.data, &s, &t)) << m.data;
        EXPECT_GT(s, last);
        EXPECT_EQ(t, total);
        last = s;
    }
    int s = -1, t = -1;
    ASSERT_TRUE(progress(stopped[0].data, &s, &t)) << stopped[0].data;
    EXPECT_EQ(t, total);
    // at most one step a second of platform time
    EXPECT_LE(double(steps.size()), platformSecs(sent, stopped[0].at, d.speed) + 1.0);
    EXPECT_GE(steps.size(), 1u);

    // the clip, closed and indexed in the event type's folder
    std::string clip;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            clip = newFile(d.event(), events);
            Row r;
            return !clip.empty() && d.row("/mnt/sd/EVENT/F/" + clip, &r) && r.end > 0;
        },
        kLong));
    Row r;
    ASSERT_TRUE(d.row("/mnt/sd/EVENT/F/" + clip, &r));
    EXPECT_EQ(r.dbType, 1);
    EXPECT_GT(r.size, 0);
    EXPECT_LT(r.start, asked) << "the clip begins before the request (pre-record)";
    EXPECT_TRUE(probes(d.event() + "/" + clip));

    // loop recording goes on: a new loop file after the clip
    const std::vector<std::string> loops = mp4s(d.normal());
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::string n = newFile(d.normal(), loops);
            return !n.empty() && fileSize(d.normal() + "/" + n) > 256 * 1024;
        },
        kLong));
}

// With urgent lock type 5 the emergency is a clip of its own: the loop file
// keeps growing beside it.
TEST(EmergencyEndToEnd, LockType5RecordsAClipOfItsOwn)
{
    SKIP_EMULATED();
    Dashcam d("", true);
    d.startRecording();
    if (HasFatalFailure())
        return;
    const std::vector<std::string> events = mp4s(d.event());
    ASSERT_GE(msg_write("md_ui", "md_media", 200, nullptr, 0), 0);
    ASSERT_TRUE(d.waitUi(201));
    std::vector<std::string> loops = mp4s(d.normal());
    ASSERT_FALSE(loops.empty());
    const std::string loop = loops.back();
    const off_t size = fileSize(d.normal() + "/" + loop);
    ASSERT_TRUE(d.waitUi(203));
    std::string clip;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            clip = newFile(d.event(), events);
            Row r;
            return !clip.empty() && d.row("/mnt/sd/EVENT/F/" + clip, &r) && r.end > 0;
        },
        kLong));
    EXPECT_TRUE(probes(d.event() + "/" + clip));
    EXPECT_EQ(std::find(loops.begin(), loops.end(), clip), loops.end());
    // the loop file of the request goes on (or is followed by the next): a
    // loaded host writes it in blocks, and may not have written one more by
    // the time the clip is indexed
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            const std::vector<std::string> now = mp4s(d.normal());
            return fileSize(d.normal() + "/" + loop) > size || (!now.empty() && now.back() != loop);
        },
        kLong));
    EXPECT_EQ(access((d.normal() + "/" + loop).c_str(), F_OK), 0) << "the loop file stays a loop file";
}

// The power cord pulled in the board state: the notices in their order, then
// `sync`, recording stopped and its files closed and indexed. With
// KZ_DASHCAM_DEBUG=1 (debug mode on the host's board) none of the notices.
TEST(PowerEndToEnd, CordPulledNoticesSyncAndRecordingStopped)
{
    SKIP_EMULATED();
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "KZ_DASHCAM_DEBUG=1" : "KZ_DASHCAM_DEBUG unset");
        Dashcam d;
        d.startRecording(debug);
        if (HasFatalFailure())
            return;
        const size_t logAt = d.log().size();
        const size_t cmdAt = d.commands().size();
        d.board("vbus", 0);
        // the parking object hears of the cord in both modes
        ASSERT_TRUE(d.waitLog("Recevie power cord change (off: 1) message."));
        if (!debug) {
            ASSERT_TRUE(d.waitLog("Recevie power change (off: 1) message."));
        }
        ASSERT_TRUE(drained(d, 1));
        const std::string log = d.log().substr(logAt);
        const size_t n232 = log.find("sendMsg--Src:md_media--Des:md_gsensor--Msg:232");
        const size_t n109 = after(log, "sendMsg--Src:md_media--Des:md_config--Msg:109", n232);
        const size_t n110 = after(log, "sendMsg--Src:md_media--Des:md_config--Msg:110", n109);
        if (debug) {
            EXPECT_EQ(log.find("Des:md_gsensor--Msg:232"), std::string::npos);
            EXPECT_EQ(log.find("Des:md_config--Msg:109"), std::string::npos);
            EXPECT_EQ(log.find("Des:md_config--Msg:110"), std::string::npos);
            EXPECT_TRUE(uiMsgs(360).empty());
            continue;
        }
        EXPECT_NE(n232, std::string::npos);
        EXPECT_NE(n109, std::string::npos);
        EXPECT_NE(n110, std::string::npos);
        const std::string unplug = "{\"name\":\"Power unpluged\", \"parameter\":\"1\"}";
        EXPECT_NE(log.find("receive message: 109 from: md_media, len: " + std::to_string(unplug.size()) +
                           ", payload: " + unplug),
                  std::string::npos);
        ASSERT_TRUE(d.waitUi(360));
        EXPECT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 232"));
        const std::string cmds = d.commands().substr(cmdAt);
        EXPECT_NE(cmds.find("sync"), std::string::npos) << cmds;
        EXPECT_NE(log.find("Can not record, disable record."), std::string::npos);
        d.expectIndexedAndClosed("/mnt/sd/NORMAL/F");
    }
}

// ACC off with the cord present and time-lapse parking chosen: its notices,
// Wi-Fi off, the screen dark after the delay, time-lapse recording into the
// parking folder; ACC on again: 313, 364, the leave notice and normal
// recording.
TEST(ParkingEndToEnd, TimeLapseThenAccOnResumesNormalRecording)
{
    SKIP_EMULATED();
    Dashcam d("\"user.timelapse\": \"1\"");
    d.startRecording();
    if (HasFatalFailure())
        return;
    const size_t from = uiCount();
    const auto accOff = WallClock::now(); // before the recorder can see it
    d.board("acc", 0);
    ASSERT_TRUE(d.waitUi(234));
    ASSERT_TRUE(d.waitUi(362));
    ASSERT_TRUE(d.waitPeer("md_wifictrl", "recv md_media id 31"));
    ASSERT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 235 len 1 ack -1 1"));
    ASSERT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 370 len 1 ack -1 1"));
    // the screen goes dark 2.5 s later
    ASSERT_TRUE(d.waitPeer("md_keyctrl", "recv md_media id 42"));
    EXPECT_GE(platformSecs(accOff, WallClock::now(), d.speed), 2.5);
    EXPECT_NE(d.commands().find("board: ScreenPower_Off"), std::string::npos);
    // time-lapse recording: the tape status 4 and its files
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            for (const UiMsg &m : uiMsgs(212))
                if (m.data == "4")
                    return true;
            return false;
        },
        kLong));
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::vector<std::string> f = mp4s(d.park());
            return !f.empty() && fileSize(d.park() + "/" + f.back()) > 256 * 1024;
        },
        kLong));

    const size_t back = uiCount();
    d.board("acc", 1);
    ASSERT_TRUE(d.waitUi(364));
    ASSERT_TRUE(d.waitPeer("md_keyctrl", "recv md_media id 313"));
    ASSERT_TRUE(d.waitUi(363));
    ASSERT_TRUE(d.waitPeer("md_wifictrl", "recv md_media id 307"));
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::lock_guard<std::mutex> g(g_mu);
            for (size_t i = back; i < g_msgs.size(); ++i)
                if (g_msgs[i].id == 212 && g_msgs[i].data == "1")
                    return true;
            return false;
        },
        kLong));
    EXPECT_FALSE(has(uiIdsFrom(from), 367)) << "no shutdown in time-lapse parking";
}

// ACC off with motion-detect parking: motion at 0 s, 5 s, 20 s and 25 s of
// platform time gives a clip, extended at most once; a collision during the
// clip starts none; ACC on ends it all.
TEST(ParkingEndToEnd, MotionDetectClipExtendedOnceCollisionIgnored)
{
    SKIP_EMULATED();
    Dashcam d("\"user.movedetect\": \"1\"");
    d.startRecording();
    if (HasFatalFailure())
        return;
    d.board("acc", 0);
    ASSERT_TRUE(d.waitUi(372));
    ASSERT_TRUE(d.waitUi(362));
    ASSERT_TRUE(d.waitPeer("md_wifictrl", "recv md_media id 31"));
    ASSERT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 373 len 1 ack -1 1"));
    const std::vector<std::string> parks = mp4s(d.park()), events = mp4s(d.event());
    const size_t logAt = d.log().size();
    auto motionAt = [&](double secs, WallClock::time_point t0) {
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<WallClock::duration>(
                                               std::chrono::duration<double>(secs / d.speed)));
        ASSERT_GE(msg_write("md_ui", "md_media", 305, nullptr, 0), 0);
    };
    const auto t0 = WallClock::now();
    motionAt(0, t0);
    ASSERT_TRUE(d.waitLog("start move detect event record")); // wait for nothing else: the 5 s one follows
    motionAt(5, t0);
    ASSERT_GE(msg_write("md_ui", "md_media", 229, nullptr, 0), 0); // collision during the clip
    motionAt(20, t0);
    motionAt(25, t0);
    ASSERT_TRUE(drained(d, 1));
    const std::string log = d.log().substr(logAt);
    int updates = 0;
    for (size_t at = log.find("Update move detect event record time."); at != std::string::npos;
         at = log.find("Update move detect event record time.", at + 1))
        ++updates;
    // The motions are sent at those times; on a loaded host the recorder
    // handles them late, which moves the clip's mark and can leave the 20 s
    // one inside its first 15 s (the exact count on the platform clock is
    // the parking object's own case): never more than one extension.
    EXPECT_LE(updates, 1);
    EXPECT_NE(log.find("Receive GSensor parking crash message."), std::string::npos);
    EXPECT_EQ(log.find("start parking surveillance crash record."), std::string::npos);

    // one clip, closed and indexed (a clip that ACC on cut off before its
    // first picture leaves no file, which a loaded host can make of a clip
    // only begun)
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            for (const bool park : {true, false}) {
                const std::string n = newFile(park ? d.park() : d.event(), park ? parks : events);
                Row r;
                if (!n.empty() && d.row(std::string(park ? "/mnt/sd/PARK/F/" : "/mnt/sd/EVENT/F/") + n, &r) &&
                    r.end > 0)
                    return true;
            }
            return false;
        },
        kLong));
    d.board("acc", 1);
    ASSERT_TRUE(d.waitUi(364));
    ASSERT_TRUE(d.waitPeer("md_keyctrl", "recv md_media id 313"));
    ASSERT_TRUE(d.waitUi(363));
    // one clip, or a second one when a late-handled motion came after the
    // first had ended
    size_t clips = (mp4s(d.park()).size() - parks.size()) + (mp4s(d.event()).size() - events.size());
    EXPECT_GE(clips, 1u);
    EXPECT_LE(clips, 2u);
    d.expectIndexedAndClosed("/mnt/sd/PARK/F");
    d.expectIndexedAndClosed("/mnt/sd/EVENT/F");
}

// A collision (229) in parking: a record type 4 clip and "parking.video"
// set in the configuration.
TEST(ParkingEndToEnd, CollisionRecordsAClipAndMarksTheParkingVideo)
{
    SKIP_EMULATED();
    Dashcam d("\"user.paiking\": \"1\"");
    d.startRecording();
    if (HasFatalFailure())
        return;
    const std::string manual = d.root.path("/mnt/sd/MANUAL/F");
    const std::vector<std::string> before = mp4s(manual);
    d.peerSend("md_gsensor", "229 md_media");
    ASSERT_TRUE(d.waitLog("start parking surveillance crash record."));
    ASSERT_TRUE(d.waitLog("\"name\":\"parking.video\""));
    // the clip of record type 4, in its type's folder
    std::string clip;
    Row r;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            clip = newFile(manual, before);
            return !clip.empty() && d.row("/mnt/sd/MANUAL/F/" + clip, &r) && r.end > 0;
        },
        kLong));
    EXPECT_EQ(r.dbType, 4);
    // The row has its end from the clip's first head write, which can come
    // before the file's own bytes are all on the card: it plays once they are.
    EXPECT_TRUE(kztest::waitUntil([&] { return probes(manual + "/" + clip); }, kLong)) << clip;
    // the configuration module has the mark
    ASSERT_GE(msg_write("md_ui", "md_config", 101, "{\"config\":[\"parking.video\"]}", 28), 0);
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            for (const UiMsg &m : uiMsgs(102))
                if (m.src == "md_config" &&
                    m.data == "{\"config\":[{\"name\":\"parking.video\",\"parameter\":\"1\"}]}")
                    return true;
            return false;
        },
        kLong));
}

// The interface's Wi-Fi page switches the access point on (30 to the Wi-Fi
// module, which reports 32 to the media module and the interface): the
// front sub stream is then served over RTSP; switched off (31, 33), it is not.
TEST(StreamEndToEnd, WifiOnServesTheSubStreamOverRtsp)
{
#if KZ_TEST_EMULATED
    GTEST_SKIP() << "the cross build's RTSP library serves no live stream";
#endif
    Dashcam d; // the stream on a port of its own (d.rtspPort)
    ASSERT_GT(d.rtspPort, 0);
    d.startRecording();
    if (HasFatalFailure())
        return;

    const std::string url = "rtsp://127.0.0.1:" + std::to_string(d.rtspPort) + "/kzstream";
    const std::string probe = "timeout 300 ffprobe -v error -rtsp_transport tcp -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height -of csv=p=0 " + url + " 2>&1";
    ASSERT_GE(msg_write("md_ui", "md_wifictrl", 30, nullptr, 0), 0);
    ASSERT_TRUE(d.waitUi(32));
    EXPECT_EQ(uiMsgs(32)[0].src, "md_wifictrl");
    ASSERT_TRUE(d.waitLog("Start RTSP success."));
    int st = 0;
    EXPECT_EQ(kztest::run(probe, &st), "h264,960,540\n");
    EXPECT_EQ(st, 0);
    // pictures keep coming, and they decode
    std::string frames = kztest::run("timeout 300 ffprobe -v error -rtsp_transport tcp -select_streams v:0 "
                                     "-read_intervals %+#25 -count_frames -show_entries stream=nb_read_frames "
                                     "-of csv=p=0 " + url + " 2>&1",
                                     &st);
    EXPECT_EQ(st, 0) << frames;
    EXPECT_GE(atoi(frames.c_str()), 25) << frames;

    ASSERT_GE(msg_write("md_ui", "md_wifictrl", 31, nullptr, 0), 0);
    ASSERT_TRUE(d.waitUi(33));
    // the server is down once the RTSP library has been told so
    ASSERT_TRUE(kztest::waitUntil(
        [&] { return kztest::readFile(d.root.path("/.host/rtsp_calls.log")).find("DeInitRTSP") != std::string::npos; },
        kLong));
    std::string gone = kztest::run(probe, &st);
    EXPECT_NE(st, 0) << gone;
}
