/* Test view of the screen operations called so far (interim screens). */
#pragma once

#include <string>
#include <vector>

// Each call as "name(args)", in call order.
std::vector<std::string> ui_screen_calls();
void ui_screen_calls_clear();
// Back to the state at start: first-run flag set, states 0, no screens.
void ui_screens_reset();
// The last Wi-Fi password handed to the system settings (shown on screen only).
std::string ui_screen_last_password();
// Records a call of a screen operation as "name(args)" (the screens call it).
void ui_screen_record(const char *name, const std::string &args = "");
