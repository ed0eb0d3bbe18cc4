// The link to the recorder as "md_ui": connection, sends, the receive
// callback and the queue to the main thread, the two-level dispatcher with
// the first-run gate, keys, power sequences and rear-camera reports.
#include "ipc_connect.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "kz_common.h"
#include "lvgl.h"
#include "ui_audio.h"
#include "ui_control.h"
#include "ui_screens.h"

namespace {

// The lock guards the list, and the event wakes the thread in msgqueue_wait. The three handles are
// null until init_msgqueue has run and again after deinit_msgqueue. The queue functions test for
// null first, so a message that arrives outside that span is refused by post_msg and freed by
// ipc_receive.
HANDLE g_lock = nullptr;
HLIST g_list = nullptr;
HANDLE g_wake = nullptr;

// Keys pressed on the key module and not yet read by the input device, in
// order: a second key before the next read waits its turn instead of
// replacing the first.
constexpr size_t kMaxPendingKeys = 16;
std::mutex g_key_lock;
std::deque<int8_t> g_pending_keys;
// A one-shot latch: the first 347 or 348 builds the factory page in its own variant, and later
// messages of either id do nothing until ui_link_reset clears it.
uint8_t g_factory_built = 0;
int32_t g_timelapse = 0;
// The last rear-camera state reported by 223 or 224, as 1 or 0. It is updated even when the report
// is held back, so rear_cam_reconcile can compare it with the stored value later.
int32_t g_rear_current = 0;
// A rear-camera change that was noted but not yet shown or stored: 1 for connect, -1 for
// disconnect, 0 for nothing outstanding.
int8_t g_rear_pending = 0;
uint8_t g_audio_alert_seen = 0;
int32_t g_rec_status = 0;
// Starts at 1. Message 386 clears it, and 333 sets it again, but only when that message has the
// length 1.
uint8_t g_app_rec = 1;

// Releases a record together with its payload. The payload goes first because it can be reached
// only through the record. A null record is accepted, and so is a null payload, since free ignores
// null.
void free_msg(ui_msg_t *m)
{
    if (!m)
        return;
    free(m->payload);
    free(m);
}

int free_visit(void *data, void *)
{
    free_msg(static_cast<ui_msg_t *>(data));
    return 0;
}

// A missing payload and a text that is no number both give 0, so a handler that must tell "no
// value" from "0" has to test the payload pointer itself, as case 237 does.
int value_of(const char *payload) { return payload ? atoi(payload) : 0; }

bool is_active(lv_obj_t *scr) { return scr && lv_scr_act() == scr; }

// Turns the ids 1 to 4 into the key numbers 0 to 3 and queues them for button_get_pressed_id. The
// click sound comes before the queue check, so it is heard even for a key that is then dropped. On
// the home page the ids 1 and 2 stay silent here.
void key_relay(uint32_t id)
{
    bool home = is_active(get_home_parent_obj());
    if (!(home && (id == 1 || id == 2)))
        audio_play_public("audo_button.aac");
    std::lock_guard<std::mutex> g(g_key_lock);
    // When the queue is full the new key is lost, not the oldest: with 16 keys waiting, the 17th
    // is logged and dropped, and the order of the others stays as pressed.
    if (g_pending_keys.size() >= kMaxPendingKeys) {
        LV_LOG_WARN("key %d dropped: %d keys wait", int(id), int(g_pending_keys.size()));
        return;
    }
    g_pending_keys.push_back(int8_t(id - 1));
}

// Shows and stores a rear-camera change at once only when the first-run gate is open, time-lapse
// mode is off and the boot reason is not 1. Otherwise the change goes into g_rear_pending. For
// example, a disconnect during time-lapse leaves pending at -1 and current at 0, and sends nothing
// to "md_config".
void rear_report(bool connect)
{
    int v = connect ? 1 : 0;
    if (!factory_get_status() && g_timelapse == 0 && GetBootReason() != 1) {
        if (connect) {
            LV_LOG_USER("Report rear cam stat MD_CAMERA_BACKUP_CONNECT g_real_cam_cnct %d", int(g_rear_current));
            home_camera_backup_connect();
        } else {
            LV_LOG_USER("Report rear cam stat MD_CAMERA_BACKUP_DISCONNECT g_real_cam_cnct %d", int(g_rear_current));
            home_camera_backup_disconnect();
        }
        set_sql_camera_backup(v);
    } else {
        g_rear_pending = connect ? 1 : -1;
        LV_LOG_USER("Report rear cam stat  g_real_cam_cnct %d  f %d tl %d GetBootReason() %d", int(g_rear_current),
                    int(factory_get_status()), int(g_timelapse), GetBootReason());
    }
    g_rear_current = v;
    LV_LOG_USER("g_real_cam_cnct %d currren_camera_backup %d isgsrboot %d", int(g_rear_current), v,
                GetBootReason() == 1);
}

void forward(const char *des, uint32_t id, const char *payload, uint32_t length)
{
    if (payload)
        ipc_send_data(des, id, payload, int(length));
    else
        ipc_send_data(des, id, nullptr, int(length));
}

} // namespace

extern "C" {

// ---- connection and sends ---------------------------------------------------------------

void ipc_connection(void)
{
    // The callback is handed over at initialisation, and msg_run is reached only when that
    // succeeded. After a failure the function just logs, so a caller gets no result to test.
    if (msg_init_client(UI_PAIR_URL, ipc_receive) >= 0) {
        LV_LOG_USER("=====SUCCESS=====");
        msg_run();
    } else {
        LV_LOG_ERROR("=====FAILED=====");
    }
}

void ipc_disconnect(void)
{
    LV_LOG_USER("=====DISCONNECT=====");
    msg_uninit();
}

int ipc_send_data(const char *des, uint32_t id, const void *data, int len)
{
    // Any result of 0 or more from msg_write becomes 1 and a negative one becomes 0. Callers test
    // this as a truth value: send_play in the album, for instance, marks playback as awaited only
    // on 1. The first log line is written for failed sends too.
    int r = msg_write(UI_MODULE_NAME, des, id, data, len);
    LV_LOG_USER("data->%s:%d", des ? des : "", int(id));
    if (r >= 0)
        return 1;
    LV_LOG_ERROR("FAILED:%d", r);
    return 0;
}

int ipc_send_data_ack(const char *des, uint32_t id, const void *data, int len, uint32_t ack)
{
    int r = msg_write_ack(UI_MODULE_NAME, des, id, data, len, ack);
    LV_LOG_USER("data->%s:%d", des ? des : "", int(id));
    if (r >= 0)
        return 1;
    LV_LOG_ERROR("FAILED:%d", r);
    return 0;
}

int ipc_send_ctrl(const char *des, uint32_t id)
{
    int r = msg_write(UI_MODULE_NAME, des, id, "", 0);
    LV_LOG_USER("ctrl->%s:%d", des ? des : "", int(id));
    if (r < 0) {
        LV_LOG_ERROR("FAILED");
        return 0;
    }
    return 1;
}

int ipc_send_ctrl_ack(const char *des, uint32_t id, uint32_t ack)
{
    int r = msg_write_ack(UI_MODULE_NAME, des, id, "", 0, ack);
    LV_LOG_USER("ctrl->%s:%d", des ? des : "", int(id));
    if (r < 0) {
        LV_LOG_ERROR("FAILED");
        return 0;
    }
    return 1;
}

int ipc_receive(const char *src, const char *des, uint32_t id, void *data, int len)
{
    LV_LOG_USER("%s->%s:%d", src ? src : "", des ? des : "", int(id));
    // Only messages for this module or for "md_all" go on, and a null destination is dropped as
    // well. Each path returns 0, so the result says nothing about whether the message was queued.
    if (!des || (strcmp(des, UI_MODULE_NAME) != 0 && strcmp(des, "md_all") != 0)) {
        LV_LOG_WARN("unknown sender");
        return 0;
    }
    ui_msg_t *m = static_cast<ui_msg_t *>(calloc(1, sizeof(ui_msg_t)));
    if (!m)
        return 0;
    m->id = id;
    // The length is kept even when no data came, because several handlers read it as a value. A
    // message with null data and length 1 yields a null payload and length 1, which is what the
    // test n == 1 in case 105 looks at. A negative length becomes 0.
    m->length = len > 0 ? uint32_t(len) : 0;
    if (data && len > 0) {
        // The extra byte holds the closing zero, so handlers can run atoi and other text functions
        // over a payload that the sender did not terminate.
        m->payload = static_cast<char *>(malloc(size_t(len) + 1));
        if (!m->payload) {
            free(m);
            return 0;
        }
        memcpy(m->payload, data, size_t(len));
        m->payload[len] = 0;
    }
    // A record that was queued belongs to the queue and must not be touched here any more. Only a
    // refused one is still owned by this function and has to be freed.
    if (!post_msg(m))
        free_msg(m);
    return 0;
}

// ---- queue ---------------------------------------------------------------------------------

void init_msgqueue(void)
{
    // Creates only what is missing, so a second call keeps the existing queue and its messages.
    // The list stores pointers to the records, not the records themselves.
    if (!g_lock)
        g_lock = CreateLock();
    if (!g_list)
        g_list = LLCreate(sizeof(void *), 0);
    if (!g_wake)
        g_wake = CreateEvent();
}

void deinit_msgqueue(void)
{
    if (g_lock)
        Lock(g_lock);
    if (g_list) {
        // The list holds plain pointers, so the records still waiting are freed by the visit
        // before the list itself goes away.
        LLVisite(g_list, free_visit, nullptr);
        LLDestroy(g_list);
        g_list = nullptr;
    }
    if (g_lock) {
        UnLock(g_lock);
        DestroyLock(g_lock);
        g_lock = nullptr;
    }
    if (g_wake) {
        DestroyEvent(g_wake);
        g_wake = nullptr;
    }
}

int post_msg(ui_msg_t *msg)
{
    // Returns 1 when the queue has taken the record over and 0 when the caller still owns it. The
    // event is set after the lock is released, so the woken thread does not run straight into a
    // held lock.
    if (!g_lock || !g_list) {
        LV_LOG_ERROR("Post message queue is NULL");
        return 0;
    }
    Lock(g_lock);
    LLPushBack(g_list, msg);
    UnLock(g_lock);
    if (g_wake)
        SetEvent(g_wake);
    return 1;
}

int msgqueue_size(void)
{
    if (!g_lock || !g_list)
        return 0;
    // A message that is being handled still counts, because proc_postmsg removes it only after its
    // handler has returned.
    Lock(g_lock);
    int n = LLGetSize(g_list);
    UnLock(g_lock);
    return n;
}

void msgqueue_wait(uint32_t ms)
{
    // Waits only on an empty queue, so messages already there are not delayed. Without an event it
    // returns at once and gives the caller no pause.
    if (g_wake && msgqueue_size() == 0)
        WaitEvent(g_wake, int(ms));
}

int proc_postmsg(void)
{
    if (!g_lock || !g_list)
        return 0;
    // The head is read, handled and only then removed. Other threads append at the tail, so the
    // record popped at the end is the one read here. A handler must not call this function again,
    // as it would get the same record a second time.
    ui_msg_t *m = nullptr;
    Lock(g_lock);
    if (LLGetSize(g_list) > 0) {
        HNODE head = LLGetHead(g_list);
        m = static_cast<ui_msg_t *>(LLGetData(head));
    }
    UnLock(g_lock);
    if (!m)
        return 0;
    // handled without the lock; only this thread removes records
    send_onemsg(m);
    Lock(g_lock);
    // send_onemsg has already freed the record, so the node now holds a stale pointer. It is
    // removed without asking for its data.
    LLPopHead(g_list, nullptr);
    UnLock(g_lock);
    return 1;
}

// ---- dispatcher ------------------------------------------------------------------------------

void send_onemsg(ui_msg_t *msg)
{
    // Takes ownership of the record and frees it once, after the switch. A case must therefore
    // leave with break: a return would leak the record. The payload dies with it, so a handler
    // that needs the text later has to copy it.
    if (!msg)
        return;
    uint32_t id = msg->id;
    const char *p = msg->payload;
    uint32_t n = msg->length;
    LV_LOG_USER("queue message:%d", int(id));
    switch (id) {
    case 1:
    case 2:
    case 3:
    case 4: key_relay(id); break;
    case 8:
        LV_LOG_USER("WM_SHUTDOWN -> MD_ACK_SYS_SHUTDOWN");
        ipc_send_ctrl("md_media", 205);
        shutdown_logo_show();
        OtvCleanPannel();
        break;
    case 9:
        LV_LOG_USER("WM_REBOOT -> MD_ACK_REBOOT");
        SetPowerOffReason(128);
        audio_play_ack("audo_power_off.aac", 317);
        break;
    // The pin is exported before its direction and level are set, and released afterwards. The
    // power-off reason is recorded before the broadcast of 9, since the restart may follow as soon
    // as that message is out.
    case 10:
        kz_gpio_export(87);
        kz_gpio_set_direction(87, 1);
        kz_gpio_set_val(87, 0);
        kz_gpio_unexport(87);
        SetPowerOffReason(128);
        LV_LOG_USER("WM_FAST_REBOOT -> WM_REBOOT");
        ipc_send_ctrl("md_all", 9);
        break;
    // Card status 1 means the card is out, as the 300 handler below shows, where 0 is logged as
    // card in. The stop message 205 goes out with 75 as its ack value, and case 75 then shows the
    // removal page.
    case 74:
        set_sdcar_cur_status(1);
        ui_set_msg_handle_stat(0);
        factory_set_status(0);
        ipc_send_ctrl_ack("md_media", 205, 75);
        break;
    case 75:
        sdcard_removed_play();
        OtvCleanPannel();
        break;
    case 304: button_set_switch(1); break;
    // 316 and 317 are passed on as broadcasts of 8 and 9 to "md_all", the ids that this same
    // switch handles as shutdown and restart.
    case 316:
        LV_LOG_USER("MD_ACK_SHUT_DOWN -> WM_SHUTDOWN");
        ipc_send_ctrl("md_all", 8);
        break;
    case 317:
        LV_LOG_USER("MD_ACK_REBOOT -> WM_REBOOT");
        SetPowerOffReason(128);
        ipc_send_ctrl("md_all", 9);
        break;
    case 347:
    case 348:
        if (!g_factory_built) {
            ui_factory_widget(id == 347 ? 0 : 1);
            g_factory_built = 1;
        }
        break;
    case 360:
        LV_LOG_USER("WM_SHUTDOWN -> OTV_POWEROFF_DC_OUT");
        SetPowerOffReason(2);
        ipc_send_ctrl("md_all", 8);
        break;
    case 361:
        LV_LOG_USER("WM_SHUTDOWN -> OTV_POWEROFF_ACC_OFF");
        SetPowerOffReason(8);
        ipc_send_ctrl("md_config", 111);
        break;
    case 367:
        LV_LOG_USER("get msg show pwroff logo");
        factory_set_status(0);
        break;
    default:
        // The first-run gate. While the factory status is set, 102 starts the interface, 223, 224
        // and 300 still reach message_handling, and other ids that get this far are logged and
        // dropped. A rear-camera report let through here is only noted as pending, because
        // rear_report tests the same status.
        if (factory_get_status()) {
            if (id == 102) {
                // A positive "factory.reset" value opens the gate and starts the interface.
                // Failing that, the marker file on the card opens it too. With neither, the
                // interface still starts but the gate stays closed. In all three cases this 102
                // itself does not go on to sql_config_response_unpack.
                if (p && get_sql_config_param(p, "factory.reset") > 0) {
                    factory_set_status(0);
                    ui_start_show();
                    break;
                }
                if (access(kz::path(UI_FACTORY_MODE_FILE).c_str(), F_OK) == 0) {
                    LV_LOG_USER("Enter FactoryMode\n");
                    factory_set_status(0);
                }
                ui_start_show();
                break;
            }
            LV_LOG_WARN("ui uninitialized!");
            if (id == 223 || id == 224 || id == 300)
                message_handling(id, p, n);
            break;
        }
        message_handling(id, p, n);
        break;
    }
    free_msg(msg);
}

void message_handling(uint32_t id, const char *p, uint32_t n)
{
    LV_LOG_USER("queue message:%d, lParam:%ld", int(id), long(n));
    // Handlers use either value, the number written in the payload, or n, the frame length used as
    // a number. The two differ: a payload "1000" gives value 1000 but n 4.
    int value = value_of(p);
    switch (id) {
    case 32:
    case 33:
        home_wifi_status_update(id == 32);
        system_wifi_select(id == 32);
        break;
    case 50: dispaly_thumbnail_list(p, n); break;
    case 59: playback_video_del(p, n); break;
    case 70:
        sdcard_format_sucess();
        if (get_app_cur_status())
            app_connect_rec_show(1);
        break;
    case 73: sdcard_insert(); break;
    case 76: sdcard_none(); break;
    case 77:
        // Length 0 goes straight to the format page. Any other length first leaves the app page
        // for home, if it is open, and then starts the format from the settings.
        if (n == 0) {
            sdcard_format();
        } else {
            if (get_app_cur_status()) {
                app_connect_exit();
                hide_app_connect_UI();
                home_show();
            }
            setting_sdcard_format();
        }
        break;
    case 79: sdcard_format_fail(); break;
    case 80: sdcard_damage(); break;
    case 81: sdcard_low_class(); break;
    case 82: sdcard_low_capacity(); break;
    case 83: sdcard_slow(); break;
    case 84: sdcard_exist_other_file(); break;
    case 85: sdcard_detected_upgrade_package(); break;
    case 91: home_gps_locating(); break;
    case 92: home_gps_none(); break;
    case 93: {
        // The record is passed on as exactly 32 bytes: a longer payload is cut and a shorter one
        // is filled with zeros. With 10 bytes received, the last 22 are 0.
        uint8_t rec[32];
        memset(rec, 0, sizeof rec);
        if (p)
            memcpy(rec, p, n < sizeof rec ? n : sizeof rec);
        home_edog_ctrl_show(rec);
        break;
    }
    case 94: home_edog_warning_hide(); break;
    case 95: edog_update_start(); break;
    case 96: edog_update_sucess(); break;
    case 97: edog_update_fail(); break;
    case 102:
    case 108: sql_config_response_unpack(id, p); break;
    case 105:
        reset_system_time();
        if (n == 1)
            audio_play_ack("audo_factory_restart_device.aac", 9);
        else
            factory_reset_sucess();
        break;
    case 106: factory_reset_fail(); break;
    case 200:
        // The emergency recording page opens only when the album is closed, the card is not out
        // and filming is on. This is why the mode changes 234 and 372 clear the album status.
        if (get_album_cur_status() != 1 && get_sdcar_cur_status() != 1 && home_get_filming_state())
            urgent_video_start();
        break;
    case 201: break;
    case 202: urgent_video_step(p); break;
    case 203: urgent_video_stop(); break;
    case 208: playback_video_status(p, n); break;
    case 209: playback_video_step(p, n); break;
    case 210: home_filming_state(1); break;
    case 211: home_filming_state(0); break;
    case 212:
        LV_LOG_USER("MD_MEDIA_VIDEO_REC_STATUS  %d!!\n", value);
        home_filming_state(value > 0);
        g_rec_status = value;
        app_connect_update();
        break;
    case 217:
        if (n == 0) {
            audio_play("audo_sound_rec_stop.aac");
            LV_LOG_USER("mic sound off");
        } else {
            audio_play("audo_sound_rec_start.aac");
            LV_LOG_USER("mic sound on");
        }
        break;
    case 223: rear_report(true); break;
    case 224: rear_report(false); break;
    case 233:
        home_show_enter_parking_tip();
        forward("md_gsensor", 233, p, n);
        break;
    case 234:
        if (is_active(get_back_play_ptr()))
            playback_video_reset();
        set_album_cur_status(0);
        home_show_enter_timeLapse_tip();
        forward("md_gsensor", 234, p, n);
        forward("md_monitoring", 234, p, n);
        break;
    case 237:
        // Without a payload this call and the forward below still run, with the ignition taken as
        // off. The block in between is skipped, so an empty message neither closes the app page
        // nor changes the parking states there.
        handle_acc_status(p);
        LV_LOG_USER("MD_MEDIA_ACC_ON_OFF  %d!!\n", value);
        if (p) {
            if (get_app_cur_status()) {
                app_connect_exit();
                hide_app_connect_UI();
                if (value == 1) {
                    home_show();
                    ipc_send_ctrl("md_keyctrl", 313);
                    ClearGSensorBootReason();
                }
            }
            set_parking_timeLapse_status(value);
            set_park_shutdown_status(value);
        }
        forward("md_gsensor", 237, p, n);
        break;
    case 238:
        LV_LOG_USER("MD_MEDIA_NEW_PARKING_VIDEO");
        home_show_parking_tip(1);
        break;
    case 300:
        if (get_sdcar_cur_status() == 0) {
            ipc_send_ctrl("md_all", 9);
            LV_LOG_USER("sd in system reboot !!");
        } else {
            LV_LOG_USER("sd out system shutdown !!");
            lv_obj_t *removed = get_sd_remove_page_obj();
            if (is_active(removed))
                lv_obj_add_flag(removed, LV_OBJ_FLAG_HIDDEN);
            // This pause blocks the thread that handles the queue, so messages arriving meanwhile
            // wait for at least this long.
            msSleep(500);
            shutdown_logo_show();
        }
        break;
    case 301:
        audio_play_public("audo_shutter.aac");
        LV_LOG_USER("IMAGE CAPTURE SOUND");
        break;
    case 302: home_record_stop(); break;
    case 310:
        home_show_enter_shutdown_tip();
        LV_LOG_USER("Thermal system shutdown received !!");
        break;
    case 311:
        ipc_send_ctrl("md_all", 8);
        LV_LOG_USER("system shutdown !!");
        break;
    case 318: set_guide_show_ack(1); break;
    case 330: app_confirm_show(); break;
    case 333:
        if (n == 1)
            g_app_rec = 1;
        app_connect_rec_show(1);
        break;
    case 334: app_connect_notrec_show(); break;
    case 335:
        hide_app_connect_UI();
        home_show();
        ipc_send_ctrl("md_storage", 78);
        break;
    case 336: app_set_heart(int(n)); break;
    case 338:
    case 339: sql_ui_update(id, p); break;
    case 340:
        gpstest_show();
        gps_teststatus_update(p);
        break;
    // The payload is read as bytes here, not as text. A null pointer is paired with length 0, so
    // the handler is not told of bytes that do not exist.
    case 341: handle_gpsinfo(reinterpret_cast<const uint8_t *>(p), p ? n : 0); break;
    case 342: mmitest_show(); break;
    case 343: mmi_test_update(p); break;
    case 362: Otv_SetTimeLapseMode(1); break;
    case 363: Otv_SetTimeLapseMode(0); break;
    case 364:
        LV_LOG_USER("check rear stat");
        check_real_cam_connect(0);
        Otv_SetTimeLapseMode(0);
        break;
    case 368:
        LV_LOG_USER("do clean boot reason");
        ClearGSensorBootReason();
        break;
    case 369: set_user_def_time(0); break;
    case 372:
        if (is_active(get_back_play_ptr()))
            playback_video_reset();
        set_album_cur_status(0);
        home_show_enter_moveDetect_tip();
        break;
    case 383: adas_ldws_warn(value); break;
    case 384: adas_fcws_warn(value); break;
    case 385: adas_stop_go_warn(value); break;
    case 386:
        g_app_rec = 0;
        app_connect_stoprec_show();
        break;
    case 387:
        LV_LOG_USER("Speed limit lparam = %ld", long(n));
        // The length is the limit level. Each level goes to the home page, but only 1 to 4 play
        // the warning; 5 and above are just logged, and 0 is silent.
        home_speed_limit(int(n));
        if (n >= 1 && n <= 4)
            audio_play_public("audo_edog_warning_start.aac");
        else if (n >= 5)
            LV_LOG_USER("Unhandaled case");
        break;
    default: LV_LOG_ERROR("receive error: msg:%d", int(id)); break;
    }
}

// ---- keys and panel ----------------------------------------------------------------------------

int8_t button_get_pressed_id(void)
{
    // Each call takes one key, the oldest. The result -1 cannot be mistaken for a key, since
    // queued values run from 0 to 3.
    std::lock_guard<std::mutex> g(g_key_lock);
    if (g_pending_keys.empty())
        return -1;
    int8_t k = g_pending_keys.front();
    g_pending_keys.pop_front();
    return k;
}

void button_set_switch(int on) { ipc_send_ctrl("md_keyctrl", on ? 313 : 312); }

void OtvCleanPannel(void)
{
    button_set_switch(0);
    if (get_app_cur_status())
        hide_app_connect_UI();
    LV_LOG_USER("shutdown logo");
}

// ---- rear camera, ACC -------------------------------------------------------------------------

void check_real_cam_connect(int show)
{
    uint8_t rec[48];
    // The camera flag is the 32-bit value in bytes 44 to 47 of the record. Because the buffer
    // starts as zeros, a read that fills nothing counts as not connected. memcpy takes the value
    // out without an assumption about alignment.
    memset(rec, 0, sizeof rec);
    Otv_ShareInfo_Read_PartInfo(rec, 48, 0);
    uint32_t rear;
    memcpy(&rear, rec + 44, sizeof rear);
    LV_LOG_USER("check_real_cam_connect %d  currren_camera_backup %d, is_first_boot()=%d,stRecInfo.bRearConnect=%d\n",
                show, int(g_rear_current), int(is_first_boot()), int(rear));
    // Only the value 1 counts as connected. The result is stored in both cases, while show decides
    // just whether a connect is also put on the screen. Pending ends at 0, and g_rear_current is
    // left as it was.
    g_rear_pending = rear == 1 ? 1 : -1;
    if (g_rear_pending > 0) {
        g_rear_pending = 0;
        if (show)
            home_camera_backup_connect();
        set_sql_camera_backup(1);
    } else {
        g_rear_pending = 0;
        home_camera_backup_disconnect();
        set_sql_camera_backup(0);
    }
}

void set_sql_camera_backup(int connected)
{
    char json[64];
    memset(json, 0, sizeof json);
    // If the text cannot be built into the 64 bytes, nothing is sent and the stored setting stays
    // as it is.
    if (!make_config_json(json, sizeof json, "camera.backup.status", connected ? 1 : 0))
        return;
    LV_LOG_USER("set_sql_camera_backup jsonMsg =%s", json);
    ipc_send_data("md_config", 103, json, int(strlen(json)));
}

void rear_cam_reconcile(int stored)
{
    int boot = GetBootReason();
    // After the first boot, a mismatch is corrected in favour of the current state: stored 1 and
    // current 0 shows the disconnect and stores 0. With boot reason 1 the same mismatch only sets
    // pending, here to -1. On the first boot the stored value is ignored and the current state is
    // shown and stored.
    if (!is_first_boot()) {
        if (stored == 1 && g_rear_current == 0 && boot != 1) {
            home_camera_backup_disconnect();
            set_sql_camera_backup(0);
            g_rear_pending = 0;
        } else if (stored == 0 && g_rear_current == 1 && boot != 1) {
            home_camera_backup_connect();
            set_sql_camera_backup(1);
            g_rear_pending = 0;
        } else if (stored == 1 && g_rear_current == 1) {
            camera_backup_alway_connect();
            g_rear_pending = 0;
            LV_LOG_USER("clean g_real_cam_cnct");
        } else if (boot == 1 && stored != g_rear_current) {
            g_rear_pending = g_rear_current == 1 ? 1 : -1;
            LV_LOG_USER("report rear %d when wakeup", int(g_rear_pending));
        } else {
            g_rear_pending = 0;
        }
    } else {
        if (g_rear_current == 1)
            home_camera_backup_connect();
        else
            home_camera_backup_disconnect();
        set_sql_camera_backup(g_rear_current == 1);
    }
}

void handle_acc_status(const char *text)
{
    LV_LOG_USER("receive ACC status:%s", text ? text : "");
    // A missing text counts as 0, ignition off, which also stops the player with 205. Any other
    // value clears the boot reason. The parking shutdown follows the ignition only while both
    // parking mode and time-lapse are below 1.
    int value = text ? atoi(text) : 0;
    if (value)
        ClearGSensorBootReason();
    if (get_cur_parking_mod() < 1 && get_cur_time_lapse() < 1)
        set_park_shutdown_status(value);
    set_parking_timeLapse_status(value);
    if (value == 0)
        ipc_send_ctrl("md_media", 205);
}

// ---- link state --------------------------------------------------------------------------------

void Otv_SetTimeLapseMode(int32_t value)
{
    LV_LOG_USER("set isTimelapseMode %d ()", int(value));
    g_timelapse = value;
}

int32_t Otv_IsTimeLapseMode(void)
{
    if (g_timelapse)
        LV_LOG_USER("is TimelapseMode ()");
    else
        LV_LOG_USER("not TimelapseMode  ()");
    return g_timelapse;
}

int32_t Otv_GetRecStatus(void) { return g_rec_status; }
uint8_t Otv_GetRecDBStatus(void) { return g_app_rec; }
int32_t ui_rear_cam_current(void) { return g_rear_current; }
void ui_set_rear_cam_current(int32_t v) { g_rear_current = v; }
int8_t ui_rear_cam_pending(void) { return g_rear_pending; }
uint8_t ui_audio_alert_seen(void) { return g_audio_alert_seen; }
void ui_set_audio_alert_seen(uint8_t v) { g_audio_alert_seen = v; }

void ui_link_reset(void)
{
    {
        // The inner block keeps the key lock just for the clear. The remaining fields are set
        // without a lock.
        std::lock_guard<std::mutex> g(g_key_lock);
        g_pending_keys.clear();
    }
    g_factory_built = 0;
    g_timelapse = 0;
    g_rear_current = 0;
    g_rear_pending = 0;
    g_audio_alert_seen = 0;
    g_rec_status = 0;
    g_app_rec = 1;
}

} // extern "C"
