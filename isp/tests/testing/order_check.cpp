// A program that has libkz_velarn ahead of libkz_velarn_testing: loading
// the observer has to stop it with the message naming the link order.
#include <dlfcn.h>
#include <cstdio>

#include "kz_velarn.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    // libkz_velarn is linked, and so loaded, first.
    volatile auto keep = &KZ_ISP_GetVersion;
    (void)keep;
    void *h = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    printf("loaded without the check\n");
    return 0;
}
