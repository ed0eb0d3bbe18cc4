// libFuzzer target: a whole request as a client sends it, through a socket
// pair into the server's reading, head scanning, parsing and responses (files,
// ranges, redirects, index files, directory listings, error pages, the
// phone-app procedure) and its multipart reader; then URL decoding and
// cleaning, the web-tree check, dates and patterns on the same bytes.
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "httpd_internal.h"

namespace {
void drop_log(int, const char *, void *) {}

void fuzz_cgi(httpd_conn *hc)
{
    add_response(hc, hc->expnfilename);
    add_response(hc, hc->query);
}

// The folders of the fuzz tree that uploads may write to, with the names
// they hold at the start (everything else is removed after each input).
struct Folder {
    std::string host;
    std::set<std::string> names;
};
std::vector<Folder> g_folders;

std::set<std::string> names_of(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d))
        names.insert(e->d_name);
    closedir(d);
    return names;
}

void put_file(const std::string &dev, const std::string &data)
{
    std::string host = kz::path(dev);
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (write(fd, data.data(), data.size()) < 0) {
        }
        close(fd);
    }
}

// A small card: files, a listing folder, an index file, links, a pipe.
void make_tree(void)
{
    for (const char *d : {"/mnt", "/mnt/sd", "/mnt/sd/DCIM", "/mnt/sd/DCIM/sub", "/mnt/sd/up",
                          "/mnt/sd/web", "/mnt/sd/cgi-bin", "/etc"})
        mkdir(kz::path(d).c_str(), 0755);
    put_file("/mnt/sd/a.txt", "hello");
    put_file("/mnt/sd/clip.MP4", std::string(1000, 'm'));
    put_file("/mnt/sd/a.tar.gz.uu", "x");
    put_file("/mnt/sd/DCIM/b.mp4", "0123456789");
    put_file("/mnt/sd/DCIM/<b>&\"x'.txt", "evil");
    put_file("/mnt/sd/web/index.html", "<p>index</p>");
    put_file("/mnt/sd/file.db", "index");
    put_file("/etc/passwd", "root");
    if (symlink("b.mp4", kz::path("/mnt/sd/DCIM/link").c_str()) != 0) {
    }
    if (symlink(kz::path("/etc").c_str(), kz::path("/mnt/sd/out").c_str()) != 0) {
    }
    mkfifo(kz::path("/mnt/sd/up/fifo").c_str(), 0644);
    for (const char *d : {"/mnt/sd", "/mnt/sd/up", "/mnt/sd/DCIM", "/mnt/sd/DCIM/sub", "/mnt/sd/web",
                          "/mnt/sd/cgi-bin"}) {
        Folder f;
        f.host = kz::path(d);
        f.names = names_of(f.host);
        g_folders.push_back(f);
    }
}

void clean_tree(void)
{
    for (const Folder &f : g_folders)
        for (const std::string &n : names_of(f.host))
            if (f.names.count(n) == 0)
                unlink((f.host + "/" + n).c_str());
}

httpd_server *server()
{
    static httpd_server *hs = [] {
        if (freopen("/dev/null", "w", stdout) == nullptr) {
        }
        httpd_set_log_hook(drop_log, nullptr);
        make_tree();
        httpd_settings_load();
        tmr_init();
        YV_HTTPD_RegisterInternalCgiProc(fuzz_cgi);
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        return httpd_initialize(nullptr, &sa, nullptr, 30, "UTF-8", "", -1, "/mnt/sd", 0,
                                nullptr, 1, 0);
    }();
    return hs;
}

void drain(int fd)
{
    char buf[65536];
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
}

// One request over a socket pair, as the server loop takes it: read in
// pieces until the head is complete, parse, start the response, write it
// (with the file range it names) and close.
void serve(httpd_server *hs, const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    httpd_set_ndelay(sv[0]);
    httpd_set_ndelay(sv[1]);
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(sv[1], data + off, size - off);
        if (n <= 0)
            break;
        off += (size_t)n;
    }
    shutdown(sv[1], SHUT_WR);

    httpd_conn hc;
    memset(&hc, 0, sizeof(hc));
    if (httpd_init_conn(hs, &hc) < 0) {
        close(sv[0]);
        close(sv[1]);
        return;
    }
    hc.conn_fd = sv[0];
    size_t piece = 1 + size % 509;
    int got = GR_NO_REQUEST;
    while (got == GR_NO_REQUEST) {
        if (hc.read_idx >= hc.read_size &&
            (hc.read_size > 5000 ||
             httpd_realloc_str(&hc.read_buf, &hc.read_size, hc.read_size + 1000) < 0))
            break;
        size_t want = hc.read_size - hc.read_idx < piece ? hc.read_size - hc.read_idx : piece;
        ssize_t n = read(hc.conn_fd, hc.read_buf + hc.read_idx, want);
        if (n <= 0)
            break;
        hc.read_idx += (size_t)n;
        hc.read_buf[hc.read_idx] = '\0';
        got = httpd_got_request(&hc);
    }
    struct timeval now;
    httpd_now(&now);
    int64_t first = 0, end = 0;
    if (got != GR_GOT_REQUEST) {
        httpd_send_err(&hc, 400, httpd_err400title, "", httpd_err400form, "");
    } else if (httpd_parse_request(&hc) == 0 && httpd_start_request(&hc, &now) == 0 &&
               hc.file_address != nullptr) {
        first = hc.got_range ? hc.first_byte_index : 0;
        end = hc.got_range ? hc.last_byte_index + 1 : hc.bytes_to_send;
    }
    drain(sv[1]);
    httpd_write_response(&hc);
    // The file bytes the response names must lie inside the mapped file.
    if (end > first) {
        if (first < 0 || end > (int64_t)hc.sb.st_size)
            __builtin_trap();
        for (int64_t at = first; at < end;) {
            ssize_t n = write(hc.conn_fd, hc.file_address + at, (size_t)(end - at));
            if (n <= 0)
                break;
            at += n;
            drain(sv[1]);
        }
    }
    drain(sv[1]);
    httpd_close_conn(&hc, &now);
    httpd_destroy_conn(&hc);
    close(sv[1]);
    httpd_reap_children(hs, 0);
    clean_tree();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    httpd_server *hs = server();
    serve(hs, data, size);

    std::string s(reinterpret_cast<const char *>(data), size);
    s = s.c_str();
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    strdecode(buf.data(), buf.data());
    de_dotdot(buf.data());
    std::string stripped;
    (void)httpd_web_tree_strip(buf.data(), &stripped);
    (void)httpd_cgi_name_check(buf.data());
    (void)tdate_parse(s.c_str());
    (void)match("**MSIE**|*.html|a?c", s.c_str());
    return 0;
}
