// kz_gui_key N: presses key N (0 back, 1 previous, 2 next, 3 confirm) of the
// on-screen interface through the key module's FIFO under KZ_ROOT.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kz_root.h"

int main(int argc, char **argv)
{
    if (argc != 2 || strlen(argv[1]) != 1 || argv[1][0] < '0' || argv[1][0] > '3') {
        fprintf(stderr, "usage: kz_gui_key 0|1|2|3\n");
        return 2;
    }
    std::string path = kz::path("/tmp/md_keyctrl.fifo");
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "kz_gui_key: %s is not open (is the recorder with md_keyctrl running?)\n", path.c_str());
        return 1;
    }
    char line[8];
    int n = snprintf(line, sizeof line, "%d\n", argv[1][0] - '0' + 1);
    bool ok = write(fd, line, size_t(n)) == n;
    close(fd);
    return ok ? 0 : 1;
}
