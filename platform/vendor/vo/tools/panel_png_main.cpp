// kz_panel_png OUT.png [--raw]
// Saves what the running recorder's panel shows now (under KZ_ROOT): the
// video output's channels composed under the interface's framebuffer, upright
// as the user sees the screen (960 x 480), or as the panel is mounted with
// --raw (480 x 960). Asks the recorder's video output through its panel
// control "<root>/.host/vo_panel.sock".
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kz_root.h"
#include "panel_socket.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: kz_panel_png OUT.png [--raw]   (under KZ_ROOT of a running recorder)\n");
    return 2;
}

// Reads until `n` bytes or the end; false when the answer stops short.
bool readAll(int fd, void *buf, size_t n)
{
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const char *out = nullptr;
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--raw") == 0)
            raw = true;
        else if (argv[i][0] == '-' || out)
            return usage();
        else
            out = argv[i];
    }
    if (!out)
        return usage();
    const std::string root = kz_root();
    const std::string where = root + kzvo::kPanelSocket;
    if (root.empty()) {
        fprintf(stderr, "kz_panel_png: KZ_ROOT names no root (the root `make run` printed)\n");
        return 1;
    }
    sockaddr_un a{};
    int dirFd = -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !kzvo::panelAddress(root, &a, &dirFd) ||
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        fprintf(stderr, "kz_panel_png: no video output answers at %s (is the recorder running?)\n", where.c_str());
        return 1;
    }
    if (dirFd >= 0)
        close(dirFd);
    const std::string req = std::string("panel 0 ") + (raw ? "raw" : "upright") + "\n";
    if (write(fd, req.data(), req.size()) != ssize_t(req.size())) {
        fprintf(stderr, "kz_panel_png: cannot ask at %s\n", where.c_str());
        return 1;
    }
    std::string line;
    char c;
    while (line.size() < 256 && readAll(fd, &c, 1) && c != '\n')
        line += c;
    unsigned w = 0, h = 0;
    unsigned long long size = 0;
    if (sscanf(line.c_str(), "ok %u %u %llu", &w, &h, &size) != 3 || size == 0 || size > (1ull << 30)) {
        fprintf(stderr, "kz_panel_png: %s\n", line.empty() ? "no answer" : line.c_str());
        return 1;
    }
    std::vector<char> png(static_cast<size_t>(size));
    if (!readAll(fd, png.data(), png.size())) {
        fprintf(stderr, "kz_panel_png: the answer stopped short\n");
        return 1;
    }
    close(fd);
    FILE *f = fopen(out, "wb");
    if (!f || fwrite(png.data(), 1, png.size(), f) != png.size() || fclose(f) != 0) {
        fprintf(stderr, "kz_panel_png: cannot write %s: %s\n", out, strerror(errno));
        return 1;
    }
    printf("%s (%ux%u)\n", out, w, h);
    return 0;
}
