// Interim screen operations: each records its call (and logs it) so that the
// start-up and the dispatcher can run before the album screens exist; the
// states the core reads are kept. The built screens note their calls here
// as well.
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ui_common.h"
#include "ui_home.h"
#include "ui_factory.h"
#include "ui_guide.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"
#include "ui_sdcard.h"
#include "ui_setting.h"

namespace {

// Guards g_calls only; the album state in g is not covered by it.
std::mutex g_mu;
// Grows with each recorded call until ui_screen_calls_clear empties it.
std::vector<std::string> g_calls;

struct State {
    int album = 0;
    ui_action_cb_t album_exit = nullptr;
};
State g;

// Builds and logs the text before taking the lock, so the lock is held only for the append. With
// "set_album_cur_status" and "1" the entry is set_album_cur_status(1).
void rec(const char *name, const std::string &args = "")
{
    std::string c = std::string(name) + "(" + args + ")";
    LV_LOG_INFO("screen call %s", c.c_str());
    std::lock_guard<std::mutex> l(g_mu);
    g_calls.push_back(c);
}

std::string i2s(long v) { return std::to_string(v); }

// Formats a payload as quoted text and length: a.mp4 with 5 gives "a.mp4",5 and a null pointer
// with 0 gives null,0. The length does not limit how much of t is read.
std::string text_arg(const char *t, uint32_t len)
{
    if (!t)
        return "null," + i2s(long(len));
    return std::string("\"") + t + "\"," + i2s(long(len));
}

} // namespace

// Returns a copy made under the lock, so the caller can walk it while other calls are being
// recorded.
std::vector<std::string> ui_screen_calls()
{
    std::lock_guard<std::mutex> l(g_mu);
    return g_calls;
}

void ui_screen_calls_clear()
{
    std::lock_guard<std::mutex> l(g_mu);
    g_calls.clear();
}

void ui_screen_record(const char *name, const std::string &args) { rec(name, args); }

void ui_screens_reset()
{
    // The list is cleared first, so anything a reset below records would remain in it.
    ui_screen_calls_clear();
    // Drops a stored album callback without running it.
    g = State();
    ui_home_reset();
    ui_adas_reset();
    ui_app_connect_reset();
    ui_guide_reset();
    ui_sdcard_reset();
    ui_factory_reset();
    ui_setting_reset();
}

// The # operator turns the function's name into the recorded string, so the two cannot drift
// apart. The macros are used inside the extern "C" block to match the linkage declared in the
// header.
#define REC0(fn)                                                                                   \
    void fn(void) { rec(#fn); }
#define REC_INT(fn)                                                                                \
    void fn(int v) { rec(#fn, i2s(v)); }
#define REC_TEXT(fn)                                                                               \
    void fn(const char *t) { rec(#fn, t ? std::string("\"") + t + "\"" : "null"); }
#define REC_PAYLOAD(fn)                                                                            \
    void fn(const char *p, uint32_t n) { rec(#fn, text_arg(p, n)); }

extern "C" {

REC0(ui_album_widget)
REC0(ui_album_del)
REC0(album_langue_update)

void album_show(void) { rec("album_show"); }

// Keeps the latest callback only; a second call replaces the first.
void album_to_home(ui_action_cb_t cb)
{
    rec("album_to_home");
    g.album_exit = cb;
}

lv_obj_t *get_back_play_ptr(void) { return nullptr; }

REC_INT(set_guide_show_ack)
int get_album_cur_status(void) { return g.album; }
int get_playback_cur_status(void) { return 0; }

void set_album_to_home(void)
{
    rec("set_album_to_home");
    g.album = 0;
}

void set_album_cur_status(int v)
{
    rec("set_album_cur_status", i2s(v));
    g.album = v;
}

REC_PAYLOAD(dispaly_thumbnail_list)
REC_PAYLOAD(playback_video_del)
REC_PAYLOAD(playback_video_status)
REC_PAYLOAD(playback_video_step)
REC0(playback_video_reset)
} // extern "C"
