/* Test view of the first-run guide, the clock page and the factory reset. */
#pragma once

#include "lvgl.h"

// Back to the state at start: first-run flag set, default time, year selected.
void ui_guide_reset();
// The five time fields (years since 1900, month, day, hour, minute) and the
// selected one (0 year ... 4 minute).
const int *ui_guide_time_fields();
int ui_guide_time_selected();
// "time", "reset", "reset_bar", "reset_ok", "reset_fail", "char0" ... "char16".
lv_obj_t *ui_guide_page(const char *name);
