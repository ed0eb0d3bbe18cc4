/*
 * Builds a fresh interface core for each test and records what it sends. SetUp resets the modules'
 * state, installs a write hook, then starts LVGL, the display and the message queue; TearDown
 * undoes this. Outgoing messages land in one mutex-guarded list shared by all fixtures, which
 * tests read as copies.
 */
#include "gui_fixture.h"

#include <mutex>

#include "demo_screens.h"
#include "ipc_connect.h"
#include "kz_msg_hook.h"
#include "lv_drivers/display/fbdev.h"
#include "ui_control.h"
#include "ui_langue.h"
#include "ui_screens_record.h"

namespace guitest {

namespace {
std::mutex g_mu;
std::vector<Sent> g_sent;

int hook(const char *src, const char *des, uint32_t id, const void *data, int len, uint32_t ack, void *ctx)
{
    auto *t = static_cast<GuiTest *>(ctx);
    std::lock_guard<std::mutex> l(g_mu);
    // Null data and a zero length both give an empty payload; has_payload and len keep them apart.
    Sent s{src, des, id, data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "", data != nullptr, len, ack};
    g_sent.push_back(s);
    (void)t;
    return 0;
}

int failing_hook(const char *, const char *, uint32_t, const void *, int, uint32_t, void *) { return -1; }
} // namespace

void GuiTest::SetUp()
{
    root = std::make_unique<kztest::TempRoot>();
    log = std::make_unique<kztest::LogCapture>();
    demo::install_assets();
    ui_link_reset();
    ui_screens_reset();
    ui_langue_reset();
    ui_set_running(1);
    ui_control_reset();
    ui_set_msg_handle_stat(0);
    clear_sent();
    msg_set_write_hook(hook, this);
    lv_init();
    lv_log_register_print_cb(ui_log_print_cb);
    display_input_init();
    init_msgqueue();
}

void GuiTest::TearDown()
{
    msg_set_write_hook(nullptr, nullptr);
    deinit_msgqueue();
    lv_deinit();
    fbdev_exit();
    ui_clean_language();
    log.reset();
    root.reset();
}

std::vector<Sent> GuiTest::sent()
{
    std::lock_guard<std::mutex> l(g_mu);
    return g_sent;
}

void GuiTest::clear_sent()
{
    std::lock_guard<std::mutex> l(g_mu);
    g_sent.clear();
    // Screen calls go too, so both records cover the same span.
    ui_screen_calls_clear();
}

std::vector<std::string> GuiTest::sent_ids()
{
    std::vector<std::string> v;
    // An ack of 0xFFFFFFFF is left out: "md_config:105", but "md_media:217/9" with ack 9.
    for (auto &s : sent())
        v.push_back(s.des + ":" + std::to_string(s.id) + (s.ack != 0xFFFFFFFFu ? "/" + std::to_string(s.ack) : ""));
    return v;
}

std::vector<std::string> GuiTest::calls() { return ui_screen_calls(); }

void GuiTest::deliver(uint32_t id, const char *payload, int len, const char *des)
{
    // Writes fail only during this delivery, and failed ones are not recorded.
    if (fail_sends)
        msg_set_write_hook(failing_hook, nullptr);
    ipc_receive("md_media", des, id, const_cast<char *>(payload), len);
    // Drains until the queue reports nothing left, so messages posted by handlers are also handled
    // before returning.
    while (proc_postmsg()) {
    }
    if (fail_sends)
        msg_set_write_hook(hook, this);
}

void GuiTest::pass_first_run()
{
    ui_dashcam_run();
    deliver_text(102, "{\"config\":[{\"name\":\"factory.reset\",\"parameter\":\"1\"}]}");
    clear_sent();
}

void GuiTest::run_lvgl(uint32_t ms) { demo::run_for(ms); }

} // namespace guitest
