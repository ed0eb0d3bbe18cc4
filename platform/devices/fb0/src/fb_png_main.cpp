// kz_fb_png OUT.png [--raw] [--width N]
// Saves the board's screen (the framebuffer under KZ_ROOT) as a PNG: upright
// as the interface lays it out (960 x 376), or the raw panel with --raw.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kz_fb0.h"

int main(int argc, char **argv)
{
    const char *out = nullptr;
    int upright = 1;
    unsigned width = KZ_FB0_DEFAULT_XRES;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--raw") == 0)
            upright = 0;
        else if (strcmp(argv[i], "--width") == 0 && i + 1 < argc)
            width = unsigned(strtoul(argv[++i], nullptr, 10));
        else if (!out)
            out = argv[i];
        else {
            fprintf(stderr, "usage: kz_fb_png OUT.png [--raw] [--width N]\n");
            return 2;
        }
    }
    if (!out) {
        fprintf(stderr, "usage: kz_fb_png OUT.png [--raw] [--width N]\n");
        return 2;
    }
    if (kz_fb0_save_png(out, upright, width) != 0)
        return 1;
    printf("%s\n", out);
    return 0;
}
