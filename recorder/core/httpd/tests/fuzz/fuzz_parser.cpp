// libFuzzer target: head scanning, request parsing, URL decoding and
// cleaning, content types, dates and patterns on arbitrary bytes.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "httpd_internal.h"

namespace {
void drop_log(int, const char *, void *) {}

httpd_server *server()
{
    static httpd_server *hs = [] {
        if (freopen("/dev/null", "w", stdout) == nullptr) {
        }
        httpd_set_log_hook(drop_log, nullptr);
        httpd_settings_load();
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        return httpd_initialize(nullptr, &sa, nullptr, 30, "UTF-8", "", -1, "/mnt/sd", 0,
                                nullptr, 1, 0);
    }();
    return hs;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    httpd_server *hs = server();
    httpd_conn hc;
    memset(&hc, 0, sizeof(hc));
    if (httpd_init_conn(hs, &hc) < 0)
        return 0;
    if (httpd_realloc_str(&hc.read_buf, &hc.read_size, size) == 0) {
        memcpy(hc.read_buf, data, size);
        hc.read_idx = size;
        hc.read_buf[size] = '\0';
        // Fed in two halves, as a slow client would send it.
        size_t half = size / 2;
        hc.read_idx = half;
        int r = httpd_got_request(&hc);
        if (r == GR_NO_REQUEST) {
            hc.read_idx = size;
            r = httpd_got_request(&hc);
        }
        hc.read_idx = size;
        if (httpd_parse_request(&hc) == 0)
            figure_mime(&hc);
    }
    httpd_destroy_conn(&hc);

    std::string s(reinterpret_cast<const char *>(data), size);
    s = s.c_str();
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    strdecode(buf.data(), buf.data());
    de_dotdot(buf.data());
    std::string stripped;
    (void)httpd_web_tree_strip(buf.data(), &stripped);
    (void)tdate_parse(s.c_str());
    (void)match("**MSIE**|*.html|a?c", s.c_str());
    return 0;
}
