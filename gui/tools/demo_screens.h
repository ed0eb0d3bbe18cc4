// Screens of the common widgets, shared by the widgets demo, its tests and
// the benchmark.
#pragma once

#include <string>
#include <vector>

#include "lvgl.h"

namespace demo {

// Lays drive D (icons, language tables) out under the current root.
void install_assets();
// LVGL, the framebuffer display and the keys, English labels.
void start();

struct Screen {
    std::string name;
    lv_obj_t *scr;
};
// Every demo screen, built once.
std::vector<Screen> &screens();
lv_obj_t *screen(const std::string &name);
// Objects of interest by name ("keybar4", "table", "row4", ...).
lv_obj_t *find(const std::string &name);
lv_group_t *table_group();
// Loads a screen and draws it completely.
void show(const std::string &name);
// Runs LVGL's timers for `ms` of LVGL time in 10 ms steps.
void run_for(uint32_t ms);

} // namespace demo
