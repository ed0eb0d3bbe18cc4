// The record of screen calls: every built screen notes its operations here
// (and logs them) so that tests and tours can follow what the interface
// did; the one interim operation left is the guide's acknowledgement mark.
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ui_album.h"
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

std::mutex g_mu;
std::vector<std::string> g_calls;

void rec(const char *name, const std::string &args = "")
{
    std::string c = std::string(name) + "(" + args + ")";
    LV_LOG_INFO("screen call %s", c.c_str());
    std::lock_guard<std::mutex> l(g_mu);
    g_calls.push_back(c);
}

} // namespace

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
    ui_screen_calls_clear();
    ui_home_reset();
    ui_adas_reset();
    ui_app_connect_reset();
    ui_guide_reset();
    ui_sdcard_reset();
    ui_factory_reset();
    ui_album_reset();
    ui_setting_reset();
}

extern "C" {

void set_guide_show_ack(int v) { rec("set_guide_show_ack", std::to_string(v)); }

} // extern "C"
