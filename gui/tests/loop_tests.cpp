// The main loop: LVGL time follows the platform clock at any pass rate; one
// message per pass; a signal is logged by the loop.
#include <signal.h>

#include "gui_fixture.h"
#include "ipc_connect.h"
#include "kz_common.h"
#include "kz_msg_hook.h"
#include "ui_control.h"
#include "ui_screens_record.h"

using guitest::GuiTest;

namespace {
int g_fired = 0;
uint64_t g_fired_at = 0;
void fire_cb(lv_timer_t *) { ++g_fired, g_fired_at = GetClockTime(); }
} // namespace

class Loop : public GuiTest {};

TEST_F(Loop, TimersFollowThePlatformClock)
{
    kz_clock_set_speed(20.0);
    for (int slow : {0, 1}) {
        SCOPED_TRACE(slow ? "slow passes" : "fast passes");
        ui_control_reset();
        g_fired = 0;
        // The timer counts from the loop's tick, taken by this pass: no
        // earlier than start.
        uint64_t start = GetClockTime();
        ui_loop_pass();
        lv_timer_t *t = lv_timer_create(fire_cb, 5000, nullptr);
        lv_timer_set_repeat_count(t, 1);
        while (!g_fired && GetClockTime() - start < 60000) {
            uint32_t wait = ui_loop_pass();
            if (slow)
                msSleep(200); // a pass every 200 ms of platform time
            else if (wait)
                msgqueue_wait(wait);
        }
        ASSERT_EQ(g_fired, 1);
        EXPECT_GE(g_fired_at - start, 5000u);
    }
    kz_clock_set_speed(1.0);
}

TEST_F(Loop, OneMessagePerPassAndSignalsLoggedByTheLoop)
{
    pass_first_run();
    for (int i = 0; i < 3; ++i)
        ipc_receive("md_media", "md_ui", 32, nullptr, 0);
    ui_loop_pass();
    EXPECT_EQ(msgqueue_size(), 2);
    EXPECT_EQ(ui_loop_pass(), 0u); // more waiting: no sleep
    ui_loop_pass();
    EXPECT_EQ(msgqueue_size(), 0);
    signal_cb(SIGINT);
    EXPECT_FALSE(ui_loop_running());
    EXPECT_FALSE(log->contains("crash signal:2"));
    ui_main_loop(); // ends at once, logging the signal
    EXPECT_TRUE(log->contains("crash signal:2"));
}

TEST_F(Loop, NoPeerStillReachesHomeAfterTenTries)
{
    fail_sends = true;
    msg_set_write_hook(nullptr, nullptr); // the real library: no link
    kz_clock_set_speed(20.0);
    ui_dashcam_run();
    kz_clock_set_speed(1.0);
    EXPECT_TRUE(log->contains("fail times:10"));
    EXPECT_TRUE(log->contains("temp method:home show"));
    auto c = ui_screen_calls();
    EXPECT_EQ(c.back(), "home_show()");
}
