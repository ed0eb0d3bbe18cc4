// The dispatcher: both tables and the first-run gate as data, keys, the
// length-carried ids, the speed-camera record, bad destinations, the power
// sequences and the rear-camera reports.
#include <cstring>

#include "gui_fixture.h"
#include "ipc_connect.h"
#include "kz_common.h"
#include "kz_board.h"
#include "ui_control.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

using guitest::GuiTest;
using guitest::has;
using guitest::joined;

namespace {

// One message and what it must cause. The two lists are minimums: run_rows() looks for each entry
// but does not object to further calls or sends, so an empty list asks for nothing.
struct Row {
    uint32_t id;
    const char *payload; // nullptr: none
    // With a null payload the length may itself be the value: {387, nullptr, 3} has to end in
    // home_speed_limit(3).
    int len;             // -1: strlen(payload)
    std::vector<std::string> calls;
    std::vector<std::string> sends; // "des:id[/ack]"
};

// Adds a send filter and a table runner to the common fixture. The tests follow one cycle:
// clear_sent(), deliver() a message, then compare calls() and sent() with what is expected.
class Dispatch : public GuiTest {
protected:
    // What went to the configuration module (the home screen's prompts aside).
    std::vector<guitest::Sent> config_sent()
    {
        std::vector<guitest::Sent> v;
        for (auto &m : sent())
            if (m.des == "md_config")
                v.push_back(m);
        return v;
    }
    void run_rows(const std::vector<Row> &rows)
    {
        // The rows run in order on one state, with no reset between them. A row can therefore
        // depend on the ones above it, and moving one may change what it tests.
        for (const Row &r : rows) {
            clear_sent();
            // "0" with -1 gives length 1, without the final zero. The null check has to come
            // before strlen(), which must not be given a null pointer.
            int len = r.len >= 0 ? r.len : (r.payload ? int(strlen(r.payload)) : 0);
            deliver(r.id, r.payload, len);
            auto c = calls();
            auto s = sent_ids();
            for (auto &want : r.calls)
                EXPECT_TRUE(has(c, want)) << "id " << r.id << " should call " << want << "; got " << joined(c);
            for (auto &want : r.sends)
                EXPECT_TRUE(has(s, want)) << "id " << r.id << " should send " << want << "; got " << joined(s);
        }
    }
};

} // namespace

TEST_F(Dispatch, FirstLevelIdsActWhateverTheFirstRunState)
{
    // the first-run flag is still set: these ids act all the same
    ASSERT_EQ(factory_get_status(), 1);
    // Row 74 has to stay last: it expects factory_set_status(0), which ends the first-run state
    // that the rows above are meant to run under.
    run_rows({
        {8, nullptr, 0, {"shutdown_logo_show()"}, {"md_media:205", "md_keyctrl:312"}},
        {9, nullptr, 0, {}, {"md_media:217/317"}},
        {10, nullptr, 0, {}, {"md_all:9"}},
        {75, nullptr, 0, {"sdcard_removed_play()"}, {"md_keyctrl:312"}},
        {304, nullptr, 0, {}, {"md_keyctrl:313"}},
        {316, nullptr, 0, {}, {"md_all:8"}},
        {317, nullptr, 0, {}, {"md_all:9"}},
        {347, nullptr, 0, {"ui_factory_widget(0)"}, {}},
        {360, nullptr, 0, {}, {"md_all:8"}},
        {361, nullptr, 0, {}, {"md_config:111"}},
        {74, nullptr, 0, {"set_sdcar_cur_status(1)", "factory_set_status(0)"}, {"md_media:205/75"}},
    });
    // the factory screen is built once
    clear_sent();
    // Row 347 above has already built the screen as variant 0, so 348, the request for the variant
    // with colour bars, must cause no call.
    deliver(348, nullptr, 0);
    EXPECT_TRUE(calls().empty()) << joined(calls());
    // the power sequences leave their board calls in the command log
    std::string cmds = kztest::readFile(kz_command_log_path());
    EXPECT_NE(cmds.find("board: SetPowerOffReason 128"), std::string::npos);
    EXPECT_NE(cmds.find("board: SetPowerOffReason 2"), std::string::npos);
    EXPECT_NE(cmds.find("board: SetPowerOffReason 8"), std::string::npos);
    EXPECT_NE(cmds.find("board: kz_gpio_set_val 87 0"), std::string::npos);
}

TEST_F(Dispatch, RebootWaitsForThePromptAcknowledgement)
{
    deliver(9, nullptr, 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].des, "md_media");
    EXPECT_EQ(s[0].id, 217u);
    // 317 is the id that the media module is asked to send back, and the delivery below plays its
    // part. That answer, not 9 itself, leads to the broadcast md_all:9.
    EXPECT_EQ(s[0].ack, 317u);
    EXPECT_EQ(s[0].payload, "/opt/dashcam/sounds/audo_power_off.aac");
    EXPECT_EQ(s[0].len, int(s[0].payload.size()));
    clear_sent();
    deliver(317, nullptr, 0); // the prompt was played
    EXPECT_EQ(sent_ids(), std::vector<std::string>({"md_all:9"}));
}

TEST_F(Dispatch, FirstRunGate)
{
    // answer is the text of message 102. A parameter other than zero, as text "1" or as number 2,
    // leads to home; "0", a missing name, an empty list or broken JSON leads to the language
    // screen. With the factory mode file present, even the empty list leads to home.
    struct Case {
        const char *name;
        const char *answer;
        bool factory_file;
        bool home;
    } cases[] = {
        {"reset done", "{\"config\":[{\"name\":\"factory.reset\",\"parameter\":\"1\"}]}", false, true},
        {"reset as number", "{\"config\":[{\"name\":\"factory.reset\",\"parameter\":2}]}", false, true},
        {"first run", "{\"config\":[{\"name\":\"factory.reset\",\"parameter\":\"0\"}]}", false, false},
        {"no such name", "{\"config\":[{\"name\":\"Wi-Fi\",\"parameter\":\"1\"}]}", false, false},
        {"empty answer", "{\"config\":[]}", false, false},
        {"not json", "{\"config\":[", false, false},
        {"factory mode file", "{\"config\":[]}", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first screen is chosen once, as the end of the loop checks, so every case needs a
        // fresh state; with an old choice in place its answer would change nothing.
        ui_screens_reset();
        ui_control_reset();
        clear_sent();
        if (c.factory_file)
            root->write(UI_FACTORY_MODE_FILE, "");
        ui_dashcam_run();
        // before the answer only the gate's ids act
        clear_sent();
        deliver(32, nullptr, 0);
        EXPECT_FALSE(has(calls(), "home_wifi_status_update(1)"));
        EXPECT_TRUE(log->contains("ui uninitialized!"));
        deliver(300, nullptr, 0);
        EXPECT_TRUE(has(sent_ids(), "md_all:9")); // card present: reboot
        clear_sent();
        deliver_text(102, c.answer);
        auto cl = calls();
        if (c.home) {
            EXPECT_TRUE(has(cl, "home_show()")) << joined(cl);
            EXPECT_EQ(ui_msg_handle_stat(), 1);
            // the full settings list and the status names are asked for
            auto s = sent();
            ASSERT_GE(s.size(), 4u);
            // The first two requests are checked by position, so the settings list has to go out
            // before the status names. The storage and edog requests below may come anywhere.
            EXPECT_EQ(s[0].des + ":" + std::to_string(s[0].id), "md_config:107");
            EXPECT_NE(s[0].payload.find("\"Default time warn\""), std::string::npos);
            EXPECT_EQ(s[1].des + ":" + std::to_string(s[1].id), "md_config:101");
            EXPECT_NE(s[1].payload.find("\"timelapse shutdown message\""), std::string::npos);
            EXPECT_TRUE(has(sent_ids(), "md_storage:78"));
            EXPECT_TRUE(has(sent_ids(), "md_edog:90"));
        } else {
            EXPECT_TRUE(has(cl, "setting_system_language_show()")) << joined(cl);
            EXPECT_TRUE(has(cl, "setting_system_langue_update(1)"));
            EXPECT_FALSE(has(cl, "home_show()"));
            EXPECT_EQ(ui_msg_handle_stat(), 0);
        }
        // the first screen is chosen once
        clear_sent();
        // This answer would choose home in a fresh state. Even after a first-run case, which
        // showed the language screen, it must not bring up a screen a second time.
        deliver_text(102, "{\"config\":[{\"name\":\"factory.reset\",\"parameter\":\"1\"}]}");
        EXPECT_FALSE(has(calls(), "home_show()"));
        EXPECT_FALSE(has(calls(), "setting_system_language_show()"));
        unlink(root->path(UI_FACTORY_MODE_FILE).c_str());
    }
}

TEST_F(Dispatch, SecondLevelTable)
{
    pass_first_run();
    // A byte of 0x11 prints as "11", so 32 used bytes show as 64 ones; the remaining 8 must not
    // appear.
    std::string rec40(40, '\x11');
    // Order carries meaning here: 210 starts the recording, so the first 200 starts an emergency
    // video; 212 with "0" ends the recording, and the second 200 comes after it. Ids 77 and 105
    // appear twice because their length picks the branch: 77 with 1 sends md_storage:70, with 0 it
    // calls sdcard_format().
    run_rows({
        {32, nullptr, 0, {"home_wifi_status_update(1)", "system_wifi_select(1)"}, {}},
        {33, nullptr, 0, {"home_wifi_status_update(0)", "system_wifi_select(0)"}, {}},
        {50, "{\"list\":1}", -1, {"dispaly_thumbnail_list(\"{\"list\":1}\",10)"}, {}},
        {73, nullptr, 0, {"sdcard_insert()"}, {}},
        {76, nullptr, 0, {"sdcard_none()"}, {}},
        {77, nullptr, 0, {"sdcard_format()"}, {}},
        {77, nullptr, 1, {"setting_sdcard_format()"}, {"md_storage:70"}},
        {70, nullptr, 0, {"sdcard_format_sucess()"}, {"md_media:210"}}, // the card is back in use
        {85, nullptr, 0, {"sdcard_detected_upgrade_package()"}, {}},
        {91, nullptr, 0, {"home_gps_locating()"}, {}},
        {96, nullptr, 0, {"edog_update_sucess()"}, {}},
        {105, nullptr, 1, {"reset_system_time()"}, {"md_media:217/9"}},
        {105, nullptr, 0, {"reset_system_time()", "factory_reset_sucess()"}, {}},
        {210, nullptr, 0, {"home_filming_state(1)"}, {}},
        {200, nullptr, 0, {"urgent_video_start()"}, {}},
        {202, "{\"step\":1,\"total\":30}", -1, {"urgent_video_step(\"{\"step\":1,\"total\":30}\")"}, {}},
        {212, "0", -1, {"home_filming_state(0)", "app_connect_update()"}, {}},
        {200, nullptr, 0, {}, {}}, // not recording: no emergency
        {217, nullptr, 0, {}, {"md_media:217"}},
        {233, "x", -1, {"home_show_enter_parking_tip()"}, {"md_gsensor:233"}},
        {234, nullptr, 0, {"set_album_cur_status(0)", "home_show_enter_timeLapse_tip()"}, {"md_gsensor:234", "md_monitoring:234"}},
        {237, "0", -1, {"set_parking_timeLapse_status(0)", "set_park_shutdown_status(0)"}, {"md_media:205", "md_gsensor:237"}},
        {238, nullptr, 0, {"home_show_parking_tip(1)"}, {}},
        {301, nullptr, 0, {}, {"md_media:217"}},
        {302, nullptr, 0, {"home_record_stop()"}, {}},
        {311, nullptr, 0, {}, {"md_all:8"}},
        {318, nullptr, 0, {"set_guide_show_ack(1)"}, {}},
        {335, nullptr, 0, {"hide_app_connect_UI()", "home_show()"}, {"md_storage:78"}},
        {336, nullptr, 7, {"app_set_heart(7)"}, {}},
        {340, "1 60 3 4", -1, {"gpstest_show()", "gps_teststatus_update(\"1 60 3 4\")"}, {}},
        {369, nullptr, 0, {"set_user_def_time(0)"}, {}},
        {383, "2", -1, {"adas_ldws_warn(2)"}, {}},
        {387, nullptr, 3, {"home_speed_limit(3)"}, {"md_media:217"}},
        {387, nullptr, 0, {"home_speed_limit(0)"}, {}},
    });
    // 93: at most 32 bytes of the record are used, the rest stays zero
    clear_sent();
    deliver(93, rec40.data(), 40);
    EXPECT_TRUE(has(calls(), "home_edog_ctrl_show(" + std::string(64, '1') + ")")) << joined(calls());
    clear_sent();
    // Two bytes give the digits 0102, and the 30 bytes not supplied print as 60 zeros, so nothing
    // of the longer record before may remain.
    deliver(93, "\x01\x02", 2);
    EXPECT_TRUE(has(calls(), "home_edog_ctrl_show(0102" + std::string(60, '0') + ")")) << joined(calls());
    // 93 without payload reads nothing
    clear_sent();
    deliver(93, nullptr, 20);
    EXPECT_TRUE(has(calls(), "home_edog_ctrl_show(" + std::string(64, '0') + ")")) << joined(calls());
    // 387 beyond the four signs
    clear_sent();
    deliver(387, nullptr, 6);
    EXPECT_TRUE(log->contains("Unhandaled case"));
    EXPECT_TRUE(sent().empty());
    // the microphone prompt follows the length
    clear_sent();
    deliver(217, nullptr, 1);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].payload, "/opt/dashcam/sounds/english/audo_sound_rec_start.aac");
    // ids without a row
    for (uint32_t id : {31u, 201u, 388u, 999u}) {
        log->clear();
        clear_sent();
        deliver(id, nullptr, 0);
        // 201 is the exception among the four: it has to pass without an error line, though like
        // the others it may call nothing.
        if (id == 201)
            EXPECT_FALSE(log->contains("receive error: msg:201"));
        else
            EXPECT_TRUE(log->contains("receive error: msg:" + std::to_string(id))) << id;
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(Dispatch, KeysGiveOnePressThenARelease)
{
    pass_first_run();
    // two keys before a read: each gives its own press and release, in order
    deliver(2, nullptr, 0);
    deliver(4, nullptr, 0);
    lv_indev_drv_t drv;
    lv_indev_data_t d;
    // The button id is the message id less one: 2 and 4 were delivered, so buttons 1 and 3 are
    // expected, oldest first.
    for (uint32_t want : {1u, 3u}) {
        memset(&d, 0, sizeof d);
        button_read_cb(&drv, &d);
        EXPECT_EQ(d.state, LV_INDEV_STATE_PRESSED);
        EXPECT_EQ(d.btn_id, want);
        // Zeroed between the reads so that the release has to fill in the button id itself;
        // otherwise the value from the press would still stand there and pass.
        memset(&d, 0, sizeof d);
        button_read_cb(&drv, &d);
        EXPECT_EQ(d.state, LV_INDEV_STATE_RELEASED);
        EXPECT_EQ(d.btn_id, want);
    }
    memset(&d, 0, sizeof d);
    button_read_cb(&drv, &d);
    EXPECT_EQ(d.state, LV_INDEV_STATE_RELEASED);
    // away from home each key clicks; on home keys 0 and 1 are silent
    clear_sent();
    deliver(1, nullptr, 0);
    EXPECT_TRUE(sent().empty()); // home is shown after the first run
    deliver(3, nullptr, 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].payload, "/opt/dashcam/sounds/audo_button.aac");
}

TEST_F(Dispatch, BadDestinationsAndEmptyPayloads)
{
    pass_first_run();
    // 32 would act in this state, so the destination alone has to stop these three: another
    // module's name, an empty one and a null pointer. They are refused before they reach the
    // queue.
    ipc_receive("md_media", "md_media", 32, nullptr, 0);
    ipc_receive("md_media", "", 32, nullptr, 0);
    ipc_receive("md_media", nullptr, 32, nullptr, 0);
    EXPECT_EQ(msgqueue_size(), 0);
    EXPECT_EQ(log->count("unknown sender"), 3);
    // a broadcast is taken; a negative length reads as none
    ipc_receive("md_media", "md_all", 336, nullptr, -5);
    ASSERT_EQ(msgqueue_size(), 1);
    clear_sent();
    // ipc_receive() has only queued the message; its handler runs in this loop, which goes on
    // until proc_postmsg() returns zero.
    while (proc_postmsg()) {
    }
    // 336 carries its value in the length, so a -5 passed on unchanged would show up as
    // app_set_heart(-5).
    EXPECT_EQ(calls(), std::vector<std::string>({"app_set_heart(0)"}));
    // JSON handlers get texts that end where the payload ends
    char raw[4] = {'1', '2', '3', '4'};
    clear_sent();
    // raw has no terminating zero, and two of its four characters are announced. Reading on past
    // the length would give 1234 instead of 12.
    deliver(383, raw, 2);
    EXPECT_TRUE(has(calls(), "adas_ldws_warn(12)")) << joined(calls());
}

TEST_F(Dispatch, RearCameraReportsAndReconciliation)
{
    // Three conditions hold a report back: the first run, time-lapse mode and a boot reason of 1.
    // A held report shows and sends nothing, but it still updates the current state and stays
    // pending.
    struct Case {
        const char *name;
        bool first_run_done;
        int timelapse;
        int boot_reason;
        uint32_t id;
        const char *call; // what is shown, or nullptr
        // 1 stands for a waiting connect, -1 for a waiting disconnect and 0 for none, so that
        // "off" can be told from "nothing to report".
        int pending;      // rear-camera report left pending
        int current;
    } cases[] = {
        {"connect", true, 0, 0, 223, "home_camera_backup_connect()", 0, 1},
        {"disconnect", true, 0, 0, 224, "home_camera_backup_disconnect()", 0, 0},
        {"during the first run", false, 0, 0, 223, nullptr, 1, 1},
        {"time-lapse", true, 1, 0, 223, nullptr, 1, 1},
        {"G-sensor wake-up", true, 0, 1, 224, nullptr, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui_link_reset();
        ui_screens_reset();
        factory_set_status(c.first_run_done ? 0 : 1);
        Otv_SetTimeLapseMode(c.timelapse);
        kz_board_set_int("boot_reason", c.boot_reason);
        clear_sent();
        deliver(c.id, nullptr, 0);
        if (c.call) {
            EXPECT_TRUE(has(calls(), c.call)) << joined(calls());
            auto s = config_sent();
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].des, "md_config");
            EXPECT_EQ(s[0].id, 103u);
            EXPECT_NE(s[0].payload.find("\"camera.backup.status\""), std::string::npos);
            EXPECT_NE(s[0].payload.find(c.id == 223 ? "\"1\"" : "\"0\""), std::string::npos);
        } else {
            EXPECT_TRUE(sent().empty());
        }
        EXPECT_EQ(ui_rear_cam_pending(), c.pending);
        EXPECT_EQ(ui_rear_cam_current(), c.current);
    }

    // stored is what the configuration answers, current what the camera last reported. A
    // difference shows the new state, on and on has a call of its own, off and off does nothing.
    // With boot 1 nothing is shown and the current state is left pending: stored 1 and current 0
    // give -1.
    struct Rec {
        const char *name;
        int stored, current, boot;
        const char *call;
        int pending;
    } recs[] = {
        {"stored on, now off", 1, 0, 0, "home_camera_backup_disconnect()", 0},
        {"stored off, now on", 0, 1, 0, "home_camera_backup_connect()", 0},
        {"on and on", 1, 1, 0, "camera_backup_alway_connect()", 0},
        {"woken, now on", 0, 1, 1, nullptr, 1},
        {"woken, now off", 1, 0, 1, nullptr, -1},
        {"off and off", 0, 0, 0, nullptr, 0},
    };
    for (const Rec &r : recs) {
        SCOPED_TRACE(r.name);
        ui_link_reset();
        ui_screens_reset();
        factory_set_status(0);
        kz_board_set_int("boot_reason", r.boot);
        // Must be in place before the answer is delivered, because the two states are compared
        // when 102 arrives.
        ui_set_rear_cam_current(r.current);
        clear_sent();
        char text[128];
        snprintf(text, sizeof text, "{\"config\":[{\"name\":\"camera.backup.status\",\"parameter\":\"%d\"}]}", r.stored);
        deliver_text(102, text);
        if (r.call)
            EXPECT_TRUE(has(calls(), r.call)) << joined(calls());
        else
            EXPECT_TRUE(calls().empty()) << joined(calls());
        EXPECT_EQ(ui_rear_cam_pending(), r.pending);
    }
}

TEST_F(Dispatch, RearStateFromTheSharedRecord)
{
    pass_first_run();
    for (uint32_t flag : {1u, 0u}) {
        uint8_t rec[48] = {0};
        memcpy(rec + 44, &flag, 4);
        Otv_ShareInfo_Write_PartInfo(rec, 48, 0);
        clear_sent();
        // 364 carries no payload, so the state has to come from the record just written, whose
        // last four bytes, 44 to 47, hold the flag. An "on" is stored but not shown; an "off" is
        // both stored and shown.
        deliver(364, nullptr, 0);
        if (flag)
            EXPECT_FALSE(has(calls(), "home_camera_backup_connect()")) << joined(calls()); // not shown by 364
        else
            EXPECT_TRUE(has(calls(), "home_camera_backup_disconnect()")) << joined(calls());
        auto s = config_sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NE(s[0].payload.find(flag ? "\"1\"" : "\"0\""), std::string::npos);
        EXPECT_EQ(Otv_IsTimeLapseMode(), 0);
    }
}
