/*
 * Brings LVGL up on the simulated framebuffer before each test and takes it down afterwards. SetUp
 * registers a driver whose flush callback notes the area in the running test, then hands the
 * pixels to fbdev, so a test can check both what was redrawn and what reached the panel. The
 * buffers and driver sit at file scope because LVGL keeps pointers to them.
 */
#include "lvgl_fixture.h"

#include "kz_common.h"
#include "kz_fb0.h"
#include "lv_drivers/display/fbdev.h"

namespace {
lv_disp_draw_buf_t g_buf;
std::vector<lv_color_t> g_b1(376 * 100), g_b2(376 * 100);
lv_disp_drv_t g_drv;
LvglTest *g_test = nullptr;

void flush(lv_disp_drv_t *drv, const lv_area_t *a, lv_color_t *c)
{
    if (g_test)
        g_test->flushed.push_back(*a);
    fbdev_flush(drv, a, c);
}

void log_cb(const char *buf) { AddAppLog(2, "%s", buf); }
} // namespace

void LvglTest::SetUp()
{
    root = std::make_unique<kztest::TempRoot>();
    log = std::make_unique<kztest::LogCapture>();
    g_test = this;
    lv_init();
    lv_log_register_print_cb(log_cb);
    fbdev_init();
    lv_disp_draw_buf_init(&g_buf, g_b1.data(), g_b2.data(), uint32_t(g_b1.size()));
    lv_disp_drv_init(&g_drv);
    g_drv.draw_buf = &g_buf;
    g_drv.hor_res = 376;
    g_drv.ver_res = 960;
    g_drv.flush_cb = flush;
    g_drv.sw_rotate = 1;
    g_drv.rotated = LV_DISP_ROT_90;
    disp = lv_disp_drv_register(&g_drv);
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
}

void LvglTest::TearDown()
{
    lv_deinit();
    fbdev_exit();
    g_test = nullptr;
    log.reset();
    root.reset();
}

void LvglTest::refresh()
{
    flushed.clear();
    lv_refr_now(nullptr);
}

void LvglTest::run(uint32_t ms, uint32_t step)
{
    for (uint32_t t = 0; t < ms; t += step) {
        lv_tick_inc(step);
        lv_timer_handler();
    }
}

std::vector<uint32_t> LvglTest::upright()
{
    std::vector<uint32_t> panel(376 * 960), out(960 * 376);
    EXPECT_EQ(kz_fb0_read_argb(panel.data(), panel.size()), 0);
    // Logical (x, y) lies at panel column y, row 959 - x, so (0, 0) is read from index 959 * 376.
    for (int y = 0; y < 376; ++y)
        for (int x = 0; x < 960; ++x)
            out[size_t(y) * 960 + x] = panel[size_t(959 - x) * 376 + y];
    return out;
}
