// What the front and the rear raw camera share inside the camera library.
#pragma once

// A camera whose stream stopped: logs "The <stream> stream cut off !!!!!!",
// syncs the card and asks "md_ui" to reboot (84, to show the state, in
// debug mode; 9 otherwise).
void ReportStreamCut(const char *stream);
