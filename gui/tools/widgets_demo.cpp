// kz_gui_widgets_demo OUT_DIR: the common widgets on a few screens (key bars
// of four and three buttons, a table paging its focus, check boxes, a
// right-to-left table, factory cells, the GPS chart), each saved upright as
// OUT_DIR/<screen>.png. Runs under KZ_ROOT, or a temporary root of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo_screens.h"
#include "kz_fb0.h"
#include "kz_root.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: kz_gui_widgets_demo OUT_DIR\n");
        return 2;
    }
    std::string out = argv[1];
    mkdir(out.c_str(), 0755);
    char tmpl[] = "/tmp/kzdemo.XXXXXX";
    bool own_root = !getenv("KZ_ROOT") || !*getenv("KZ_ROOT");
    if (own_root) {
        if (!mkdtemp(tmpl))
            return 1;
        setenv("KZ_ROOT", tmpl, 1);
        kz_root_reload();
    }
    demo::install_assets();
    demo::start();
    for (auto &s : demo::screens()) {
        if (s.name == "table") {
            // the focus moves to row 4: its page (rows 3 to 5) comes into view
            lv_disp_load_scr(s.scr);
            for (int i = 0; i < 4; ++i)
                lv_group_focus_next(demo::table_group());
        }
        demo::show(s.name);
        std::string path = out + "/" + s.name + ".png";
        if (kz_fb0_save_png(path.c_str(), 1, 0) != 0)
            return 1;
        printf("%s\n", path.c_str());
    }
    if (own_root) {
        std::string cmd = std::string("rm -rf '") + tmpl + "'";
        if (system(cmd.c_str()) != 0)
            return 1;
    }
    return 0;
}
