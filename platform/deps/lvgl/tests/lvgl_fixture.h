// A display like the interface's (376 x 960 panel turned a quarter, two
// partial buffers) on the simulated framebuffer, under a temporary root.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kz_test.h"
#include "lvgl.h"

class LvglTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;
    // Draws everything now.
    void refresh();
    // Runs LVGL's timers for ms in steps.
    void run(uint32_t ms, uint32_t step = 10);
    // The picture as laid out (960 x 376), ARGB.
    std::vector<uint32_t> upright();
    uint32_t at(const std::vector<uint32_t> &px, int x, int y) { return px[size_t(y) * 960 + x] & 0xFFFFFF; }

    std::unique_ptr<kztest::TempRoot> root;
    std::unique_ptr<kztest::LogCapture> log;
    lv_disp_t *disp = nullptr;
    std::vector<lv_area_t> flushed; // panel areas flushed since the last refresh
};
