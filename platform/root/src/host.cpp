// File-system statistics, server ports and interface addresses: the
// device's own values, which a host replaces with settings kept under the
// root.
#include "kz_root.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "internal.h"

namespace {

// Settings files are rewritten whole (a new file renamed over the old one),
// so a reader in any process sees either the old or the new contents.
std::mutex g_write_mu;

std::string host_file(const char *name) { return kzroot::root_string() + "/.host/" + name; }

// Settings are the host's: without a root (the device) there is nowhere to
// keep them.
bool have_root()
{
    if (kz_root()[0] != '\0')
        return true;
    errno = EPERM;
    return false;
}

std::vector<std::string> read_lines(const std::string &file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

bool write_lines(const std::string &file, const std::vector<std::string> &lines)
{
    if (!kzroot::mkdirs(kzroot::root_string() + "/.host"))
        return false;
    std::string tmp = file + ".new." + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const std::string &l : lines)
            out << l << '\n';
        out.flush();
        if (!out) {
            unlink(tmp.c_str());
            return false;
        }
    }
    if (rename(tmp.c_str(), file.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The first word of a settings line.
std::string key_of(const std::string &line)
{
    std::istringstream is(line);
    std::string k;
    is >> k;
    return k;
}

// Replaces (or, with an empty `line`, removes) the line of `key`.
bool set_line(const char *name, const std::string &key, const std::string &line)
{
    std::lock_guard<std::mutex> g(g_write_mu);
    std::string file = host_file(name);
    std::vector<std::string> lines, old = read_lines(file);
    for (const std::string &l : old) {
        if (key_of(l) != key)
            lines.push_back(l);
    }
    if (!line.empty())
        lines.push_back(line);
    return write_lines(file, lines);
}

// A byte count of the sizes file: a decimal number, or "-" for the host's own.
bool parse_size(const std::string &w, uint64_t *out)
{
    if (w == "-") {
        *out = KZ_FS_SIZE_REAL;
        return true;
    }
    if (w.empty() || w[0] < '0' || w[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(w.c_str(), &end, 10);
    if (errno || !end || *end)
        return false;
    *out = v;
    return true;
}

std::string size_word(uint64_t v) { return v == KZ_FS_SIZE_REAL ? "-" : std::to_string(v); }

// Drops trailing '/' (but keeps "/").
std::string mount_key(const char *path)
{
    std::string m = path ? path : "";
    while (m.size() > 1 && m.back() == '/')
        m.pop_back();
    return m;
}

// True when `path` is `mount` or lies below it.
bool under(const std::string &path, const std::string &mount)
{
    if (path.compare(0, mount.size(), mount) != 0)
        return false;
    return path.size() == mount.size() || mount == "/" || path[mount.size()] == '/';
}

} // namespace

extern "C" {

int kz_statfs(const char *abs, struct statfs *out)
{
    if (!abs || !out) {
        errno = EINVAL;
        return -1;
    }
    std::string host = kz::path(abs);
    if (statfs(host.c_str(), out) != 0)
        return -1;
    // The sizes set for the longest mount point that holds the path.
    std::string path = mount_key(abs), best;
    uint64_t total = KZ_FS_SIZE_REAL, free_bytes = KZ_FS_SIZE_REAL;
    for (const std::string &l : read_lines(host_file("fs_sizes"))) {
        std::istringstream is(l);
        std::string m, t, f;
        uint64_t tv, fv;
        if (!(is >> m >> t >> f) || !parse_size(t, &tv) || !parse_size(f, &fv))
            continue;
        m = mount_key(m.c_str());
        if (under(path, m) && m.size() >= best.size()) {
            best = m;
            total = tv;
            free_bytes = fv;
        }
    }
    if (best.empty() || (total == KZ_FS_SIZE_REAL && free_bytes == KZ_FS_SIZE_REAL))
        return 0;
    // Counted in bytes from here on: one byte per block and fragment.
    uint64_t frsize = out->f_frsize ? uint64_t(out->f_frsize) : uint64_t(out->f_bsize);
    uint64_t bsize = uint64_t(out->f_bsize);
    uint64_t blocks = uint64_t(out->f_blocks) * frsize;
    uint64_t bfree = uint64_t(out->f_bfree) * frsize;
    uint64_t bavail = uint64_t(out->f_bavail) * bsize;
    if (total != KZ_FS_SIZE_REAL)
        blocks = total;
    if (free_bytes != KZ_FS_SIZE_REAL)
        bfree = bavail = free_bytes;
    out->f_bsize = 1;
    out->f_frsize = 1;
    out->f_blocks = blocks;
    out->f_bfree = bfree;
    out->f_bavail = bavail;
    return 0;
}

int kz_fs_set_size(const char *mount, uint64_t total, uint64_t free_bytes)
{
    if (!mount || mount[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    if (!have_root())
        return -1;
    std::string m = mount_key(mount);
    if (m.find_first_of(" \t\n") != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    std::string line;
    if (total != KZ_FS_SIZE_REAL || free_bytes != KZ_FS_SIZE_REAL)
        line = m + " " + size_word(total) + " " + size_word(free_bytes);
    return set_line("fs_sizes", m, line) ? 0 : -1;
}

int kz_tcp_port(int port)
{
    for (const std::string &l : read_lines(host_file("tcp_ports"))) {
        std::istringstream is(l);
        long dev = 0, host = 0;
        if ((is >> dev >> host) && dev == port && host > 0 && host < 65536)
            return int(host);
    }
    return port;
}

int kz_tcp_set_port(int port, int host_port)
{
    if (port <= 0 || port >= 65536 || host_port < 0 || host_port >= 65536) {
        errno = EINVAL;
        return -1;
    }
    if (!have_root())
        return -1;
    std::string key = std::to_string(port);
    std::string line = host_port > 0 ? key + " " + std::to_string(host_port) : std::string();
    return set_line("tcp_ports", key, line) ? 0 : -1;
}

} // extern "C"

// ---- network interfaces -------------------------------------------------

int kz_net_hwaddr(const char *ifname, unsigned char mac[6])
{
    if (!ifname || !mac || strlen(ifname) >= IFNAMSIZ)
        return -2;
    if (kz_root()[0] == '\0') {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0)
            return -1;
        struct ifreq ifr;
        memset(&ifr, 0, sizeof ifr);
        memcpy(ifr.ifr_name, ifname, strlen(ifname));
        int rc = ioctl(s, SIOCGIFHWADDR, &ifr);
        close(s);
        if (rc != 0)
            return -2;
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
        return 0;
    }
    std::string file = kzroot::root_string() + "/sys/class/net/" + ifname + "/address";
    FILE *f = fopen(file.c_str(), "re");
    if (!f)
        return -2;
    char text[64] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    // Exactly six two-digit hex groups joined by ':', then at most a newline.
    unsigned char out[6];
    const char *p = text;
    for (int i = 0; i < 6; i++) {
        if (!isxdigit((unsigned char)p[0]) || !isxdigit((unsigned char)p[1]))
            return -2;
        char pair[3] = {p[0], p[1], 0};
        out[i] = (unsigned char)strtoul(pair, nullptr, 16);
        p += 2;
        if (i < 5) {
            if (*p != ':')
                return -2;
            p++;
        }
    }
    if (*p == '\n')
        p++;
    if (*p != '\0')
        return -2;
    memcpy(mac, out, 6);
    return 0;
}
