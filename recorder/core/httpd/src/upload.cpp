// Hooks of the phone-app interface and multipart file uploads.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "httpd_internal.h"

namespace {
std::atomic<HttpdDistribLinkFn> g_distrib{nullptr};
std::atomic<HttpdInternalCgiFn> g_cgi{nullptr};
std::atomic<HttpdUploadFileFn> g_upfile{nullptr};
std::atomic<HttpdUploadDataFn> g_updata{nullptr};

constexpr size_t kHeadSize = 1048576;
constexpr size_t kPathSize = 4096;
constexpr size_t kChunk = 1048576;
constexpr int kMaxWaits = 26;

int answer(httpd_conn *hc, int status)
{
    send_mime(hc, status, status == 200 ? ok200title : err500title, hc->encodings, "", hc->type,
              (int64_t)-1, 0);
    return status == 200 ? 0 : -1;
}

// One read of the closing boundary (its bytes are dropped).
void read_closing(httpd_conn *hc, int64_t n)
{
    if (n <= 0)
        return;
    std::vector<char> buf((size_t)(n > (int64_t)kChunk ? (int64_t)kChunk : n));
    ssize_t r = read(hc->conn_fd, buf.data(), buf.size());
    (void)r;
}

void wait_100ms(void) { kz_clock_sleep_us(100000); }
} // namespace

extern "C" int YV_HTTPD_RegisterDistribLink(HttpdDistribLinkFn fn)
{
    g_distrib.store(fn);
    return 0;
}

extern "C" int YV_HTTPD_RegisterInternalCgiProc(HttpdInternalCgiFn fn)
{
    g_cgi.store(fn);
    return 0;
}

extern "C" int YV_HTTPD_RegisterUploadFileProc(HttpdUploadFileFn file_fn, HttpdUploadDataFn data_fn)
{
    g_upfile.store(file_fn);
    g_updata.store(data_fn);
    return 0;
}

HttpdDistribLinkFn httpd_distrib_link(void) { return g_distrib.load(); }
HttpdInternalCgiFn httpd_internal_cgi(void) { return g_cgi.load(); }

int upload_file(httpd_conn *hc)
{
    // The request must say how long it is and where its part ends.
    const char *bnd = strstr(hc->contenttype, "boundary=");
    if (hc->contentlength < 0 || bnd == nullptr) {
        printf("[%s](%d)no content length or boundary\n", "upload_file", __LINE__);
        return answer(hc, 500);
    }
    int64_t boundary_len = (int64_t)strlen(bnd) - 9;

    // The part head, one byte at a time, so that no data byte is taken.
    std::vector<char> head(kHeadSize, '\0');
    size_t headlen = 0;
    int waits = 0;
    while (headlen < kHeadSize - 1) {
        char c;
        if (hc->checked_idx < hc->read_idx) {
            c = hc->read_buf[hc->checked_idx++];
        } else {
            ssize_t r = read(hc->conn_fd, &c, 1);
            if (r == 0)
                break;
            if (r < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    if (waits >= kMaxWaits) {
                        printf("read timeout\n");
                        break;
                    }
                    ++waits;
                    wait_100ms();
                    continue;
                }
                printf("[%s](%d)errno=%d:%s\n", "read_head", __LINE__, errno, strerror(errno));
                break;
            }
        }
        head[headlen++] = c;
        if (headlen >= 4 && memcmp(&head[headlen - 4], "\r\n\r\n", 4) == 0)
            break;
    }
    if (headlen == 0) {
        printf("[%s](%d)read_head err.Headlen=%d\n", "upload_file", __LINE__, (int)headlen);
        return answer(hc, 500);
    }

    // The file name: the last component of filename="...".
    const char *fn = strstr(head.data(), "filename=");
    if (fn == nullptr || fn[9] != '"') {
        printf("[%s](%d)not found filename\n", "upload_file", __LINE__);
        return answer(hc, 500);
    }
    const char *name = fn + 10;
    const char *endq = strchr(name, '"');
    if (endq == nullptr) {
        printf("[%s](%d)not found filename\n", "upload_file", __LINE__);
        return answer(hc, 500);
    }
    std::string fname(name, (size_t)(endq - name));
    size_t slash = fname.rfind('/');
    if (slash != std::string::npos)
        fname.erase(0, slash + 1);
    if (fname.empty() || fname == "." || fname == "..") {
        printf("[%s](%d)bad filename\n", "upload_file", __LINE__);
        return answer(hc, 500);
    }

    // The directory: the checked one inside the web tree; the firmware
    // upload names store at the top of the tree.
    std::string dir = httpd_web_root();
    bool fw = strstr(hc->expnfilename, "cgi-bin/FWupload") != nullptr ||
              strcmp(hc->expnfilename, "FWupload.cgi") == 0;
    if (!fw && strcmp(hc->expnfilename, ".") != 0) {
        if (hc->expnfilename[0] == '\0') {
            printf("[%s](%d)no target directory\n", "upload_file", __LINE__);
            return answer(hc, 500);
        }
        dir = (dir == "/" ? std::string() : dir) + "/" + hc->expnfilename;
    }
    char path[kPathSize];
    int pl = snprintf(path, sizeof(path), "%s/%s", dir == "/" ? "" : dir.c_str(), fname.c_str());
    if (pl < 0 || (size_t)pl >= sizeof(path)) {
        printf("[%s](%d)path too long\n", "upload_file", __LINE__);
        return answer(hc, 500);
    }

    int64_t data_size = hc->contentlength - 8 - boundary_len - (int64_t)headlen;
    if (data_size < 0) {
        printf("[%s](%d)bad data size %lld\n", "upload_file", __LINE__, (long long)data_size);
        return answer(hc, 500);
    }
    int64_t closing = hc->contentlength - (int64_t)headlen - data_size;

    FILE *fp = nullptr;
    HttpdUploadFileFn file_fn = g_upfile.load();
    if (file_fn != nullptr) {
        int64_t range_start = 0;
        const char *rg = strstr(head.data(), "Range: bytes ");
        if (rg != nullptr)
            range_start = strtoll(rg + 13, nullptr, 10);
        int r = file_fn(path, range_start, data_size, &fp);
        if (r > 0) {
            read_closing(hc, closing);
            return answer(hc, 200);
        }
    } else {
        std::string host = kz::path(path);
        int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            fp = fdopen(fd, "wb");
            if (fp == nullptr)
                close(fd);
        }
    }
    if (fp == nullptr) {
        printf("[%s](%d)fopen %s fail.errno=%d:%s\n", "upload_file", __LINE__, path, errno,
               strerror(errno));
        return answer(hc, 500);
    }

    printf("start recv file:%s,size=%u  hc->conn_fd = %d\n", path, (unsigned)data_size,
           hc->conn_fd);
    HttpdUploadDataFn data_fn = g_updata.load();
    std::vector<char> buf(kChunk);
    int64_t received = 0;
    waits = 0;
    while (received < data_size) {
        int64_t due = data_size - received;
        ssize_t n;
        if (hc->checked_idx < hc->read_idx) {
            size_t avail = hc->read_idx - hc->checked_idx;
            size_t take = (int64_t)avail > due ? (size_t)due : avail;
            memcpy(buf.data(), hc->read_buf + hc->checked_idx, take);
            hc->checked_idx += take;
            n = (ssize_t)take;
        } else {
            size_t want = due > (int64_t)kChunk ? kChunk : (size_t)due;
            n = read(hc->conn_fd, buf.data(), want);
        }
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (waits >= kMaxWaits) {
                    printf("read timeout  errno = %d hc->conn_fd = %d !!!!!!!\n", errno,
                           hc->conn_fd);
                    fclose(fp);
                    return answer(hc, 500);
                }
                ++waits;
                wait_100ms();
                continue;
            }
            printf("errno=%d:%s\n", errno, strerror(errno));
            break;
        }
        if (data_fn != nullptr) {
            if (data_fn(buf.data(), (int)n, fp) == -1) {
                fclose(fp);
                read_closing(hc, closing);
                answer(hc, 200);
                return -1;
            }
        } else if (fwrite(buf.data(), 1, (size_t)n, fp) != (size_t)n) {
            printf("[%s](%d)fwrite %s fail.errno=%d:%s\n", "upload_file", __LINE__, path, errno,
                   strerror(errno));
            fclose(fp);
            return answer(hc, 500);
        }
        received += n;
        printf(".");
    }
    fflush(fp);
    fclose(fp);
    printf("\nrecv file:%s over,length=%u    DataSize = %ld  \n", path, (unsigned)received,
           (long)data_size);
    fflush(stdout);
    read_closing(hc, closing);
    return answer(hc, 200);
}
