// The interface program: log, link and queue, the survey answer, LVGL with
// the framebuffer display and the four keys, the screens, the first-screen
// decision, the main loop and the orderly stop; and the settings access
// over messages to "md_config".
#include "ui_control.h"

#include <cjson/cJSON.h>
#include <nanomsg/nn.h>
#include <nanomsg/survey.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_connect.h"
#include "kz_common.h"
#include "lv_drivers/display/fbdev.h"
#include "ui_audio.h"
#include "ui_langue.h"
#include "ui_screens.h"

// Entry i is the screen point LVGL presses when button_read_cb reports btn_id i, so key 2 clicks
// whatever lies at (600, 349). Widgets meant for a key must cover its point. LVGL keeps the
// pointer, not a copy, so the array has to stay alive.
const lv_point_t ui_button_points[4] = {{120, 349}, {360, 349}, {600, 349}, {840, 349}};

// These strings are the keys of the query in ui_start_show, which passes the count 33 as a
// literal: change both together. sql_setting_config_parse compares names exactly, case and spaces
// included, so a respelled entry ends in its "unknown" warning.
const char *const ui_setting_names[33] = {
    "user.timelapse",
    "user.movedetect",
    "audio alert",
    "user.paiking",
    "user.park shutdown",
    "Emergency video",
    "Parking surveillance",
    "Recording duration",
    "Video storage",
    "Video resolution",
    "Resistance to blink",
    "Spend/Latitude",
    "Power-on Wi-Fi setting",
    "Audio recording",
    "ADAS setting",
    "Screen off time",
    "Speaker volume",
    "config.timelapse",
    "config.movedetect",
    "LDWS",
    "FCWS",
    "STOPGO",
    "Turned off automatically in parking",
    "System language",
    "Time Format",
    "Date format",
    "time zone",
    "album.enter-tip",
    "parking.video",
    "speed limit",
    "speed unit",
    "Default time warn",
    "timelapse shutdown message",
};

namespace {

// Atomic because signal_cb writes it while the main loop polls it. Once it is 0, ui_main_loop
// finishes the current pass and leaves.
std::atomic<uint8_t> g_running{1};
// One-shot latch for ui_start_show: 1 until the first screen has been chosen, then 0 until
// ui_control_reset.
uint8_t g_start_pending = 1;
uint8_t g_msg_handle = 0;
// 1 while the survey thread may run. It has to be set before the thread is created, or the thread
// would find 0 and end at once.
std::atomic<int32_t> g_survey_flag{0};
// Number of the last caught signal, 0 when there is none to log.
std::atomic<int> g_signal{0};
// Kept after the press because the release that follows must name the same key.
uint8_t g_last_key = 0;
bool g_key_down = false;

// The draw buffer, pixel buffers and drivers are static since LVGL stores pointers to them and
// uses them long after display_input_init has returned.
lv_disp_draw_buf_t g_draw_buf;
lv_color_t g_buf1[UI_DRAW_BUF_PX];
lv_color_t g_buf2[UI_DRAW_BUF_PX];
lv_disp_drv_t g_disp_drv;
lv_indev_drv_t g_indev_drv;
lv_disp_t *g_disp = nullptr;
lv_indev_t *g_indev = nullptr;

// loop clock
bool g_loop_started = false;
// g_loop_ref stays at the time of the first pass, while g_loop_prev moves on with every
// lv_tick_inc.
uint64_t g_loop_ref = 0;
uint64_t g_loop_prev = 0;

const char *const kStatusNames[2] = {"Wi-Fi", "Default time warn"};

// Builds {"name": ..., "parameter": ...} with the parameter always as text; a null argument
// becomes an empty string. The caller owns the object and normally hands it to print_free.
cJSON *setting_record(const char *name, const char *parameter)
{
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "name", name ? name : "");
    cJSON_AddStringToObject(o, "parameter", parameter ? parameter : "");
    return o;
}

// Takes ownership: the object and everything in it are deleted here, so neither it nor an array
// inside it may be used afterwards. A failed print gives an empty string.
std::string print_free(cJSON *o)
{
    char *t = cJSON_Print(o);
    std::string s = t ? t : "";
    cJSON_free(t);
    cJSON_Delete(o);
    return s;
}

// The value is cut to a signed 8-bit number before printing, the same range parameter_of reads
// back: 200 becomes "-56". The longest result, "-128", needs 5 of the 8 bytes.
std::string decimal(int value)
{
    char b[8];
    snprintf(b, sizeof b, "%d", int(int8_t(value)));
    return b;
}

// A parameter as the program reads it: decimal text (or a number), as a
// signed 8-bit value. False when the record has none.
bool parameter_of(const cJSON *rec, int *value)
{
    // *value is written only when the result is true. Text without leading digits counts as 0, and
    // "255" gives -1 through the 8-bit cast.
    const cJSON *p = cJSON_GetObjectItemCaseSensitive(rec, "parameter");
    if (cJSON_IsString(p) && p->valuestring)
        *value = int(int8_t(atoi(p->valuestring)));
    else if (cJSON_IsNumber(p))
        *value = int(int8_t(int(p->valuedouble)));
    else if (cJSON_IsBool(p))
        *value = cJSON_IsTrue(p) ? 1 : 0;
    else
        return false;
    return true;
}

// The text for the log with the Wi-Fi password masked.
std::string masked(const char *text)
{
    if (!text)
        return "";
    // Most texts hold no password and skip the parse. The search is only a coarse filter; the
    // exact name is compared per record below.
    if (!strstr(text, "wifi_pwd"))
        return text;
    // Text that cannot be parsed cannot be masked selectively, so none of it reaches the log.
    cJSON *root = cJSON_Parse(text);
    if (!root)
        return "(unparsed text with a password left out)";
    auto mask = [](cJSON *rec) {
        const cJSON *n = cJSON_GetObjectItemCaseSensitive(rec, "name");
        if (cJSON_IsString(n) && n->valuestring && strcmp(n->valuestring, "wifi_pwd") == 0)
            cJSON_ReplaceItemInObjectCaseSensitive(rec, "parameter", cJSON_CreateString("******"));
    };
    // Both message shapes are covered: a single record at the root, as the update functions send,
    // and a list of records under "config".
    mask(root);
    cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, "config");
    // With a null list the loop runs zero times, so a "config" that is missing or not an array
    // needs no separate branch.
    cJSON *list = cJSON_IsArray(arr) ? arr : nullptr;
    cJSON *it;
    cJSON_ArrayForEach(it, list) mask(it);
    return print_free(root);
}

void log_sql_data(const char *text) { LV_LOG_USER("sql data: %s", masked(text).c_str()); }

void open_home_navigation() { album_show(); }
void open_settings_navigation() { setting_show(); }

} // namespace

extern "C" {

// ---- flags ----------------------------------------------------------------------------------

uint8_t ui_loop_running(void) { return g_running.load(); }
void ui_set_running(uint8_t on) { g_running.store(on); }
uint8_t ui_msg_handle_stat(void) { return g_msg_handle; }
void ui_set_msg_handle_stat(uint8_t v) { g_msg_handle = v; }
lv_disp_t *ui_get_disp(void) { return g_disp; }

// Returns the start-up state so that ui_start_show acts again and the next pass restarts the loop
// clock. The running flag and the survey flag keep their values.
void ui_control_reset(void)
{
    g_start_pending = 1;
    g_msg_handle = 0;
    g_signal.store(0);
    g_last_key = 0;
    g_key_down = false;
    g_loop_started = false;
}
lv_indev_t *ui_get_indev(void) { return g_indev; }

// ---- log ----------------------------------------------------------------------------------------

void ui_log_print_cb(const char *buf) { AddAppLog(APP_LOG_ERROR, "%s", buf ? buf : ""); }

void ui_log_init(void)
{
    SetAppLogLevel(4);
    SetAppLogTarget(3);
    OpenAppLog("kz_dashcam_gui", 5);
    // From here on LVGL's own messages go through ui_log_print_cb, which files them at error level
    // whatever level LVGL gave them.
    lv_log_register_print_cb(ui_log_print_cb);
}

// The log comes first so that the later steps can write to it, and the queue exists before the
// link is opened. ui_dashcam_close takes them down in the opposite order.
void ui_dashcam_init(void)
{
    ui_log_init();
    init_msgqueue();
    ipc_connection();
    Otv_ShareInfo_Open();
}

// ---- display and keys ------------------------------------------------------------------------

void button_read_cb(lv_indev_drv_t *drv, lv_indev_data_t *data)
{
    (void)drv;
    // Each key is one press and one release: after a press the next read
    // releases, so two queued presses of one key are two clicks.
    int8_t k = g_key_down ? -1 : button_get_pressed_id();
    // A forced release leaves this false, so the read after it asks for a key again. Two queued
    // presses of key 2 read as pressed, released, pressed, released.
    g_key_down = k >= 0;
    if (k >= 0) {
        data->state = LV_INDEV_STATE_PRESSED;
        g_last_key = uint8_t(k);
    } else {
        data->state = LV_INDEV_STATE_RELEASED;
    }
    // Set on releases too: LVGL looks up the point by this index, so press and release land on the
    // same spot and count as a click.
    data->btn_id = g_last_key;
}

// Needs lv_init before it and must precede ui_dashcam_run, which uses the active screen of the
// display registered here. The display is registered before the keys because an input device
// attaches to the default display.
void display_input_init(void)
{
    fbdev_init_local();
    lv_disp_draw_buf_init(&g_draw_buf, g_buf1, g_buf2, UI_DRAW_BUF_PX);
    lv_disp_drv_init(&g_disp_drv);
    g_disp_drv.draw_buf = &g_draw_buf;
    // Size of the panel before rotation. With the 90 degree turn set below, LVGL lays screens out
    // with width and height swapped.
    g_disp_drv.hor_res = UI_DISP_HOR;
    g_disp_drv.ver_res = UI_DISP_VER;
    g_disp_drv.flush_cb = fbdev_flush;
    // LVGL turns the rendered pixels itself, so fbdev_flush receives them already in the panel's
    // orientation.
    g_disp_drv.sw_rotate = 1;
    g_disp_drv.rotated = LV_DISP_ROT_90;
    g_disp_drv.antialiasing = 1;
    g_disp = lv_disp_drv_register(&g_disp_drv);
    lv_indev_drv_init(&g_indev_drv);
    g_indev_drv.type = LV_INDEV_TYPE_BUTTON;
    g_indev_drv.read_cb = button_read_cb;
    g_indev = lv_indev_drv_register(&g_indev_drv);
    lv_indev_set_button_points(g_indev, ui_button_points);
}

// ---- screens -----------------------------------------------------------------------------------

void ui_link_navigation(void)
{
    home_to_album(open_home_navigation);
    home_to_setting(open_settings_navigation);
    album_to_home(home_show);
}

void ui_update_langue(void)
{
    guide_langue_update();
    setting_system_langue_update(0);
    setting_video_langue_update();
    set_main_langue_update();
    album_langue_update();
    sdcard_update_langue();
    home_langue_update();
    app_connect_update();
}

// Returns 1 as soon as a query has been sent, without waiting for its answer. Ten failures with
// 500 ms pauses hold the caller for about 5 seconds, and since the main loop is not yet running
// nothing is redrawn meanwhile. Then home is shown and 0 returned; g_start_pending stays 1, so a
// later ui_start_show still makes its choice.
int init_quequery(void)
{
    static const char *const first[] = {"factory.reset"};
    int fails = 0;
    for (int i = 0; i < 10; ++i) {
        if (sql_database_query(101, first, 1))
            return 1;
        ++fails;
        LV_LOG_USER("fail times:%d", fails);
        msSleep(500);
    }
    LV_LOG_USER("temp method:home show");
    home_show();
    return 0;
}

void ui_dashcam_run(void)
{
    audio_play_public("audo_power_off.aac");
    // find_lang reports -1 when it has no language; index 0 is then used. The language is selected
    // before any widget is built.
    int l = find_lang();
    ui_select_language(l == -1 ? 0 : l);
    lv_obj_set_style_bg_opa(lv_scr_act(), LV_OPA_TRANSP, 0);
    ui_guide_widget();
    ui_sdcard_widget();
    ui_edog_update_widget();
    ui_adas_widget();
    ui_home_widget();
    ui_album_widget();
    ui_setting_widget();
    ui_link_navigation();
    ui_app_connect_widget();
    // Runs after all the widgets have been created, since it refreshes the texts of every screen.
    ui_update_langue();
    // Comes last so that the screens already exist when the fallback or the answer shows one of
    // them.
    init_quequery();
}

// Chooses the first screen once; further calls return at once. In the factory state it opens the
// language page with language 0, otherwise home. The status and settings queries are sent only on
// the home path.
void ui_start_show(void)
{
    if (g_start_pending != 1)
        return;
    LV_LOG_USER("------UI RUN------");
    if (factory_get_status()) {
        ui_select_language(0);
        setting_system_langue_update(1);
        ui_set_msg_handle_stat(0);
        setting_system_language_show();
        LV_LOG_USER("in factory setting!!!");
    } else {
        ui_set_msg_handle_stat(1);
        home_show();
        sql_database_query(107, kStatusNames, 2);
        sql_database_query(101, ui_setting_names, 33);
        ipc_send_ctrl("md_storage", 78);
        ipc_send_ctrl("md_edog", 90);
        LV_LOG_USER("in home page!!!");
    }
    g_start_pending = 0;
}

// The link closes before the queue it feeds, and the log closes last so that the other steps can
// still write to it.
void ui_dashcam_close(void)
{
    ipc_disconnect();
    deinit_msgqueue();
    ui_clean_language();
    ui_album_del();
    CloseAppLog();
}

// ---- survey ---------------------------------------------------------------------------------------

void *daemon_ipc_client(void *arg)
{
    (void)arg;
    // A respondent may send only after it has received a survey, which fixes the order of receive
    // and send in the loop below.
    int sock = nn_socket(AF_SP, NN_RESPONDENT);
    if (sock < 0) {
        LV_LOG_ERROR("nn_socket");
        return nullptr;
    }
    int to = 5000;
    nn_setsockopt(sock, NN_SOL_SOCKET, NN_SNDTIMEO, &to, sizeof to);
    // The receive waits in short slices: the program's exit ends this thread
    // within one of them instead of waiting out a whole survey time-out.
    int slice = 100;
    nn_setsockopt(sock, NN_SOL_SOCKET, NN_RCVTIMEO, &slice, sizeof slice);
    char addr[256];
    // nn_connect returns an endpoint number on success, which may be 0, so only a negative result
    // is a failure.
    if (kz_ipc_addr(UI_SURVEY_URL, addr, sizeof addr) != 0 || nn_connect(sock, addr) < 0) {
        LV_LOG_ERROR("nn_connect");
        nn_close(sock);
        return nullptr;
    }
    while (g_survey_flag.load() == 1) {
        // With NN_MSG nanomsg allocates the message itself and stores its address here; it must go
        // back through nn_freemsg.
        char *buf = nullptr;
        int n = nn_recv(sock, &buf, NN_MSG, 0);
        // A time-out lands here as well as an error. Nothing was allocated, and the loop condition
        // checks the flag again.
        if (n < 0)
            continue;
        nn_freemsg(buf);
        // The survey's content is not looked at: each one gets the same answer.
        if (nn_send(sock, UI_SURVEY_ANSWER, sizeof UI_SURVEY_ANSWER, 0) < 0)
            LV_LOG_ERROR("nn_send");
    }
    LV_LOG_USER("daemon_ipc_client exit!!!");
    nn_shutdown(sock, 0);
    nn_close(sock);
    return nullptr;
}

// ---- signals and loop --------------------------------------------------------------------------------

void signal_cb(int sig)
{
    // only flags here: the log is written by the loop
    g_signal.store(sig);
    // Stored after the signal number, so a loop that sees 0 here also finds the number in its
    // final ui_take_signal.
    g_running.store(0);
}

int ui_take_signal(void)
{
    // Reading and clearing in one step logs a signal once. Of two signals arriving between passes
    // only the later number remains.
    int sig = g_signal.exchange(0);
    if (sig)
        LV_LOG_ERROR("crash signal:%d\n", sig);
    return sig;
}

// Returns how many milliseconds the caller may wait before the next pass; 0 means call again at
// once.
uint32_t ui_loop_pass(void)
{
    uint64_t now = GetClockTime();
    if (!g_loop_started) {
        g_loop_started = true;
        g_loop_ref = now;
        g_loop_prev = now;
    }
    ui_take_signal();
    // Measured from the first pass, not from the previous one, so the test below only delays
    // LVGL's first run after the loop starts.
    uint32_t elapsed = uint32_t(now - g_loop_ref);
    // Messages go before LVGL so that what they change on the screens can be drawn in the same
    // pass.
    int handled = proc_postmsg();
    uint32_t next = 10;
    if (elapsed > 24) {
        // LVGL's clock follows the platform clock: the time since the previous pass
        lv_tick_inc(uint32_t(now - g_loop_prev));
        // Moved only together with lv_tick_inc, so skipped passes lose no time. With a first pass
        // at 1000 and others at 1010, 1020 and 1030, the first three leave LVGL alone and the last
        // advances its clock by 30.
        g_loop_prev = now;
        next = lv_timer_handler();
    }
    // More messages may be waiting, so the next pass follows without a pause.
    if (handled || msgqueue_size() > 0)
        return 0;
    // LVGL's wish is capped at 10: a timer due in 3 gives 3, one due in 200 gives 10, so keys and
    // signals are looked at often.
    return next < 10 ? next : 10;
}

void ui_main_loop(void)
{
    g_loop_started = false;
    while (ui_loop_running()) {
        uint32_t wait = ui_loop_pass();
        // The flag is tested again because the pass itself may have stopped the program; waiting
        // would only delay the exit.
        if (wait && ui_loop_running())
            msgqueue_wait(wait);
    }
    // Catches a signal that came after the last pass had made its check, while the log is still
    // open.
    ui_take_signal();
}

int ui_main(void)
{
    ui_dashcam_init();
    g_survey_flag.store(1);
    HANDLE survey = CreateThread(daemon_ipc_client, 0, nullptr);
    if (survey)
        SetThreadName(survey, "thread_gui");
    // Writing to a closed connection then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, signal_cb);
    // The terminal's stop key leads to an orderly exit here instead of suspending the program.
    signal(SIGTSTP, signal_cb);
    lv_init();
    display_input_init();
    ui_dashcam_run();
    ipc_send_ctrl("md_media", 303);
    ui_main_loop();
    ui_dashcam_close();
    // The flag must drop before the wait, or the thread would never leave its loop. A thread idle
    // in its receive notices within about 100 ms.
    g_survey_flag.store(0);
    if (survey) {
        WaitFor(survey, -1);
        DestroyThread(survey);
    }
    return 0;
}

// ---- settings access ------------------------------------------------------------------------------------

int sql_database_query(uint32_t id, const char *const *names, int count)
{
    // The 0 returned here is the same value init_quequery takes for a failed send.
    if (!names || count <= 0) {
        LV_LOG_USER("no strings");
        return 0;
    }
    cJSON *o = cJSON_CreateObject();
    cJSON *arr = cJSON_AddArrayToObject(o, "config");
    for (int i = 0; i < count; ++i)
        cJSON_AddItemToArray(arr, cJSON_CreateString(names[i] ? names[i] : ""));
    // The text has the form {"config": ["factory.reset"]}. The array belongs to the object and is
    // gone after this call.
    std::string text = print_free(o);
    LV_LOG_USER("\ncount:%d\njson_str:%s", count, text.c_str());
    return ipc_send_data("md_config", id, text.c_str(), int(text.size()));
}

int sql_database_update(const char *name, int value)
{
    // The value travels as decimal text in the signed 8-bit range, so 3 is sent as "3" and 130 as
    // "-126".
    std::string text = print_free(setting_record(name, decimal(value).c_str()));
    LV_LOG_USER("\njson_str:%s", text.c_str());
    return ipc_send_data("md_config", 103, text.c_str(), int(text.size()));
}

int sql_database_update_str(const char *name, const char *text_value)
{
    std::string text = print_free(setting_record(name, text_value));
    // Only the log gets the masked text; the message below carries the real value.
    LV_LOG_USER("\njson_str:%s", masked(text.c_str()).c_str());
    return ipc_send_data("md_config", 103, text.c_str(), int(text.size()));
}

// Returns 1 when the record was written to buf, and 0 for a null buf or one that is too small,
// which is then left untouched.
int make_config_json(char *buf, size_t size, const char *name, int value)
{
    if (!buf)
        return 0;
    std::string text = print_free(setting_record(name, decimal(value).c_str()));
    if (text.size() + 1 > size) {
        LV_LOG_ERROR("setting %s does not fit in %zu bytes", name ? name : "", size);
        return 0;
    }
    memcpy(buf, text.data(), text.size());
    return 1;
}

// One text serves both receivers: the module is told first, then md_config gets it under 103, the
// id the update functions use. The second send goes out whether or not the first succeeded.
void config_status_change(const char *module, const char *name, int value)
{
    std::string text = print_free(setting_record(name, decimal(value).c_str()));
    ipc_send_data_ack(module, 100, text.c_str(), int(text.size()), 304);
    ipc_send_data("md_config", 103, text.c_str(), int(text.size()));
}

void sql_config_response_unpack(uint32_t id, const char *text)
{
    log_sql_data(text);
    cJSON *root = text ? cJSON_Parse(text) : nullptr;
    if (!root) {
        LV_LOG_USER("status error");
        return;
    }
    cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, "config");
    if (cJSON_IsArray(arr) && cJSON_GetArraySize(arr) >= 1) {
        printf("%d  status:%s\n", int(id), masked(text).c_str());
        cJSON *it;
        cJSON_ArrayForEach(it, arr)
        {
            const cJSON *n = cJSON_GetObjectItemCaseSensitive(it, "name");
            int value;
            // The checks run left to right, so value is set whenever the call below is reached. A
            // bad record is skipped and the rest are still applied.
            if (!cJSON_IsString(n) || !n->valuestring || !parameter_of(it, &value)) {
                LV_LOG_WARN("record without name or parameter");
                continue;
            }
            // Id 102 carries settings; records under any other id are treated as statuses.
            if (id == 102)
                sql_setting_config_parse(n->valuestring, value);
            else
                sql_status_parse(n->valuestring, value);
        }
    }
    cJSON_Delete(root);
}

// Expects one bare record, not a "config" list. Id 339 carries Wi-Fi text; all other ids go
// through the number path to sql_setting_config_parse.
void sql_ui_update(uint32_t id, const char *text)
{
    log_sql_data(text);
    cJSON *root = text ? cJSON_Parse(text) : nullptr;
    const cJSON *n = root ? cJSON_GetObjectItemCaseSensitive(root, "name") : nullptr;
    if (!root || !cJSON_IsString(n) || !n->valuestring) {
        LV_LOG_USER("status error");
        // root may be null here; cJSON_Delete accepts that.
        cJSON_Delete(root);
        return;
    }
    if (id == 339) {
        const cJSON *p = cJSON_GetObjectItemCaseSensitive(root, "parameter");
        // Name and password are passed on as text, since parameter_of would reduce them to a small
        // number. A parameter that is not a string is ignored.
        const char *s = cJSON_IsString(p) ? p->valuestring : nullptr;
        if (s && strcmp(n->valuestring, "wifi_ssid") == 0)
            setting_system_wifi_update(s, nullptr);
        else if (s && strcmp(n->valuestring, "wifi_pwd") == 0)
            setting_system_wifi_update(nullptr, s);
    } else {
        int value;
        if (parameter_of(root, &value))
            sql_setting_config_parse(n->valuestring, value);
        else
            LV_LOG_USER("status error");
    }
    cJSON_Delete(root);
}

// Returns the first record with this name and a readable parameter, or -1 if there is none. A
// stored -1, or "255" after the 8-bit cast, looks the same as a missing setting.
int get_sql_config_param(const char *text, const char *name)
{
    cJSON *root = text ? cJSON_Parse(text) : nullptr;
    if (!root) {
        LV_LOG_USER("status error");
        return -1;
    }
    int result = -1;
    cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, "config");
    cJSON *list = cJSON_IsArray(arr) ? arr : nullptr;
    cJSON *it;
    cJSON_ArrayForEach(it, list)
    {
        const cJSON *n = cJSON_GetObjectItemCaseSensitive(it, "name");
        int value;
        if (cJSON_IsString(n) && n->valuestring && name && strcmp(n->valuestring, name) == 0 && parameter_of(it, &value)) {
            result = value;
            break;
        }
    }
    cJSON_Delete(root);
    return result;
}

// Hands one value to the screen or state that owns it, by exact name. On/off settings get flag, so
// any nonzero value means on; the others get the signed value as it came. "ADAS setting" has an
// empty branch, which keeps it out of the "unknown" warning.
void sql_setting_config_parse(const char *name, int value)
{
    if (!name)
        return;
    auto is = [&](const char *s) { return strcmp(name, s) == 0; };
    bool flag = value != 0;
    if (is("Power-on Wi-Fi setting"))
        system_wifi_autostart_select(flag);
    else if (is("Audio recording"))
        system_audio_status_select(flag);
    else if (is("ADAS setting"))
        ;
    else if (is("Screen off time"))
        system_screen_off_time_select(value);
    else if (is("Speaker volume"))
        system_speaker_volume_select(value);
    else if (is("Turned off automatically in parking")) {
        LV_LOG_USER("user park shutdown status:%d", value);
        system_parking_off_select(value);
    } else if (is("System language"))
        system_langue_select(value);
    else if (is("Date format"))
        system_datetime_format_select(value);
    else if (is("speed limit")) {
        system_speed_limit_select(value);
        LV_LOG_USER("set speed limit %d", value);
    } else if (is("speed unit")) {
        system_speed_unit_select(value);
        LV_LOG_USER("set speed unit %d", value);
    } else if (is("audio alert")) {
        system_audio_alert_select(value);
        LV_LOG_USER("set audio alert %d", value);
        // The first audio alert value also starts the rear camera check. The mark is set before
        // the call, so later values skip it while the mark stands.
        if (!ui_audio_alert_seen()) {
            ui_set_audio_alert_seen(1);
            check_real_cam_connect(1);
        }
    } else if (is("Time Format")) {
        system_time_format_select(value);
        LV_LOG_USER("set time format %d", value);
    } else if (is("Emergency video"))
        video_emergency_select(value);
    else if (is("Parking surveillance")) {
        int acc = kz_gpio_ChkACCPower();
        LV_LOG_USER("parameter %d kz_gpio_ChkACCPower(ACC_POWER_GPIO) %d\n", value, acc);
        // The stored mode is shown only when the pin reads 0; with any other reading 0 is
        // selected, so a value of 2 with acc at 1 becomes 0.
        video_parking_mode_select(acc == 0 ? value : 0);
    } else if (is("config.timelapse"))
        video_time_lapse_select(value);
    else if (is("config.movedetect"))
        video_move_detect_select(value);
    else if (is("LDWS"))
        video_adas_ldws_select(flag);
    else if (is("FCWS"))
        video_adas_fcws_select(flag);
    else if (is("STOPGO"))
        video_adas_stopgo_select(flag);
    else if (is("Recording duration"))
        video_record_time_select(value);
    else if (is("Video resolution"))
        video_resolution_select(value);
    else if (is("Resistance to blink"))
        video_flicker_select(value);
    else if (is("Spend/Latitude"))
        video_speed_lola_select(value);
    else if (is("album.enter-tip"))
        home_to_album_tip_hide();
    else if (is("parking.video"))
        home_show_parking_tip(value);
    else if (is("timelapse shutdown message"))
        home_show_timelapse_shutdown_tip(value);
    else if (is("camera.backup.status")) {
        LV_LOG_USER("name:%s parameter:%d currren_camera_backup:%d is_factory %d", name, value,
                    int(ui_rear_cam_current()), int(factory_get_status()));
        rear_cam_reconcile(value);
    } else if (is("user.timelapse"))
        set_user_time_lapse(value);
    else if (is("user.movedetect"))
        set_user_move_detect(value);
    else if (is("user.paiking"))
        set_user_parking(value);
    else if (is("user.park shutdown"))
        set_user_park_shutdown(value);
    else if (is("Default time warn"))
        set_user_def_time(value);
    else
        LV_LOG_WARN("unknown:%s", name);
}

void sql_status_parse(const char *name, int value)
{
    if (!name)
        return;
    // Two places show this state, the home screen and the system settings, and both are updated
    // together so that they agree.
    if (strcmp(name, "Wi-Fi") == 0) {
        home_wifi_status_update(value != 0);
        system_wifi_select(value != 0);
    } else if (strcmp(name, "camera.backup") == 0) {
        ui_set_rear_cam_current(value);
    } else {
        LV_LOG_WARN("unknown");
    }
}

} // extern "C"
