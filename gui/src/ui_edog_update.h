/* Test view of the speed-camera update pages. */
#pragma once

#include "lvgl.h"

// "updating", "bar", "fail", "success".
lv_obj_t *ui_edog_update_page(const char *name);
