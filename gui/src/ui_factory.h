/* Test view of the factory test screens. */
#pragma once

#include "lvgl.h"

// A cell by name ("version", "date", "sku", "gx", "gy", "gz", "time", "pwr",
// "bat", "acc", "ntc", "cap", "wifi", "gps", "adas", "speech", "spk", "chg",
// "mode", "back", "up", "down", "enter"), the colour bars "bar0".."bar2", the
// pages "mmi" and "gps_page", "countdown", "result", "result_bar", and the
// chart's "colN.top", "colN.bottom", "colN.bar".
lv_obj_t *ui_factory_part(const char *name);
// The manual sequence's step (0 before it).
int ui_factory_step();
bool ui_factory_gps_checking();
// Back to the state at start (tests); the screens are built again.
void ui_factory_reset();
