// kz_dashcam_gui: the on-screen interface of the recorder (module "md_ui").
#include "ui_control.h"

int main() { return ui_main(); }
