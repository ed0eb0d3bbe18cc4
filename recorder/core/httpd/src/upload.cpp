// Hooks of the phone-app interface and multipart file uploads.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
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

// The card's index database and its companions: never an upload's target.
const char kCardDir[] = "/mnt/sd";
const char *const kIndexNames[] = {"file.db", "file.db-journal", "file.db-wal", "file.db-shm"};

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

// Waits 100 ms before a read is tried again; false once the server stops.
bool wait_100ms(void)
{
    if (httpd_stopping())
        return false;
    kz_clock_sleep_us(100000);
    return !httpd_stopping();
}

// The boundary parameter of a multipart content type (quotes taken off).
std::string boundary_of(const char *bnd)
{
    const char *p = bnd + 9;
    if (*p == '"') {
        const char *q = strchr(p + 1, '"');
        return q != nullptr ? std::string(p + 1, (size_t)(q - p - 1)) : std::string();
    }
    return std::string(p, strcspn(p, "; \t\r\n"));
}

// The data of the part: released as it streams in, except bytes that could
// begin the closing delimiter; what follows the delimiter must be "--" and an
// optional CR LF, and nothing else.
class PartData {
public:
    explicit PartData(const std::string &boundary) : delim_("\r\n--" + boundary) {}

    // Takes `n` body bytes; the data among them goes to `out`. False when the
    // framing is already broken.
    bool feed(const char *buf, size_t n, std::string *out)
    {
        out->clear();
        if (closed_) {
            after_.append(buf, n);
            return after_.size() <= 4 && std::string("--\r\n").compare(0, after_.size(), after_) == 0;
        }
        pending_.append(buf, n);
        size_t at = pending_.find(delim_);
        if (at != std::string::npos) {
            out->assign(pending_, 0, at);
            closed_ = true;
            std::string rest = pending_.substr(at + delim_.size());
            pending_.clear();
            return feed(rest.data(), rest.size(), &after_scratch_);
        }
        size_t keep = delim_.size() - 1;
        if (pending_.size() > keep) {
            out->assign(pending_, 0, pending_.size() - keep);
            pending_.erase(0, pending_.size() - keep);
        }
        return true;
    }
    // At the end of the body: the part was closed as it must be.
    bool complete() const { return closed_ && (after_ == "--" || after_ == "--\r\n"); }

private:
    std::string delim_;
    std::string pending_;
    std::string after_;
    std::string after_scratch_;
    bool closed_ = false;
};

// True when `name` in the host folder `dir` is the card's index or one of
// its companions (compared as the card's FAT file system does).
bool is_card_index(const std::string &dir, const std::string &name)
{
    std::string n = name;
    while (!n.empty() && (n.back() == '.' || n.back() == ' '))
        n.pop_back();
    bool match = false;
    for (const char *idx : kIndexNames)
        match = match || strcasecmp(n.c_str(), idx) == 0;
    if (!match)
        return false;
    char real[PATH_MAX], card[PATH_MAX];
    if (realpath(dir.c_str(), real) == nullptr || realpath(kz::path(kCardDir).c_str(), card) == nullptr)
        return dir == kz::path(kCardDir);
    return strcmp(real, card) == 0;
}

// Where the data of an upload goes, and what happens to it at the end.
struct Sink {
    FILE *fp = nullptr;       // stream of an upload-file procedure
    int fd = -1;              // temporary file the server writes
    std::string tmp, target;  // host paths of the temporary file and the target
    HttpdUploadDataFn data_fn = nullptr;

    // 0, -1 when a write failed, -2 when the data procedure stopped the upload.
    int put(const char *buf, size_t n)
    {
        if (n == 0)
            return 0;
        if (data_fn != nullptr)
            return data_fn(buf, (int)n, fp) == -1 ? -2 : 0;
        if (fp != nullptr)
            return fwrite(buf, 1, n, fp) == n ? 0 : -1;
        while (n > 0) {
            ssize_t w = write(fd, buf, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return -1;
            buf += w;
            n -= (size_t)w;
        }
        return 0;
    }
    // Ends the upload: a complete one replaces the target, any other leaves
    // the target as it was.
    bool finish(bool complete)
    {
        bool ok = complete;
        if (fp != nullptr) {
            ok = fflush(fp) == 0 && ok;
            fclose(fp);
            fp = nullptr;
        }
        if (fd >= 0) {
            ok = ok && fsync(fd) == 0;
            ok = close(fd) == 0 && ok;
            fd = -1;
            if (ok && rename(tmp.c_str(), target.c_str()) != 0)
                ok = false;
            if (!ok)
                unlink(tmp.c_str());
        }
        return ok;
    }
};

// Opens a temporary file beside the target; the target must be a regular
// file or absent (a pipe or device there is never opened).
bool open_temporary(const std::string &target, Sink *sink)
{
    struct stat tsb;
    mode_t mode = 0644;
    if (lstat(target.c_str(), &tsb) == 0) {
        if (!S_ISREG(tsb.st_mode)) {
            errno = EINVAL;
            return false;
        }
        mode = tsb.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }
    size_t sl = target.rfind('/');
    std::string tmpl = target.substr(0, sl == std::string::npos ? 0 : sl + 1) + ".kzupload-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    if (fchmod(fd, mode) != 0) {
    }
    sink->fd = fd;
    sink->tmp = name.data();
    sink->target = target;
    return true;
}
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
    std::string boundary = bnd != nullptr ? boundary_of(bnd) : std::string();
    if (hc->contentlength < 0 || boundary.empty()) {
        printf("[%s](%d)no content length or boundary\n", "upload_file", __LINE__);
        return answer(hc, 500);
    }
    int64_t boundary_len = (int64_t)boundary.size();

    // The part head, one byte at a time, so that no data byte is taken (the
    // text stays NUL-terminated as it grows).
    std::string head;
    head.reserve(kHeadSize);
    size_t headlen = 0;
    int waits = 0;
    bool head_ended = false;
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
                    if (waits >= kMaxWaits || !wait_100ms()) {
                        printf("read timeout\n");
                        break;
                    }
                    ++waits;
                    continue;
                }
                printf("[%s](%d)errno=%d:%s\n", "read_head", __LINE__, errno, strerror(errno));
                break;
            }
        }
        head += c;
        ++headlen;
        if (headlen >= 4 && memcmp(&head[headlen - 4], "\r\n\r\n", 4) == 0) {
            head_ended = true;
            break;
        }
    }
    if (headlen == 0) {
        printf("[%s](%d)read_head err.Headlen=%d\n", "upload_file", __LINE__, (int)headlen);
        return answer(hc, 500);
    }
    // The part head opens with the boundary line and ends with an empty line.
    std::string opening = "--" + boundary + "\r\n";
    if (!head_ended || headlen < opening.size() ||
        memcmp(head.data(), opening.data(), opening.size()) != 0) {
        printf("[%s](%d)part head does not match the boundary\n", "upload_file", __LINE__);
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
    if (is_card_index(kz::path(dir), fname)) {
        printf("[%s](%d)%s is the card's index\n", "upload_file", __LINE__, path);
        return answer(hc, 500);
    }

    int64_t data_size = hc->contentlength - 8 - boundary_len - (int64_t)headlen;
    if (data_size < 0) {
        printf("[%s](%d)bad data size %lld\n", "upload_file", __LINE__, (long long)data_size);
        return answer(hc, 500);
    }
    int64_t closing = hc->contentlength - (int64_t)headlen - data_size;

    Sink sink;
    HttpdUploadFileFn file_fn = g_upfile.load();
    bool opened;
    if (file_fn != nullptr) {
        int64_t range_start = 0;
        const char *rg = strstr(head.data(), "Range: bytes ");
        if (rg != nullptr)
            range_start = strtoll(rg + 13, nullptr, 10);
        int r = file_fn(path, range_start, data_size, &sink.fp);
        if (r > 0) {
            read_closing(hc, closing);
            return answer(hc, 200);
        }
        opened = sink.fp != nullptr;
    } else {
        // The data goes to a temporary file that replaces the target only
        // once the upload is complete.
        opened = open_temporary(kz::path(path), &sink);
    }
    if (!opened) {
        printf("[%s](%d)fopen %s fail.errno=%d:%s\n", "upload_file", __LINE__, path, errno,
               strerror(errno));
        return answer(hc, 500);
    }

    printf("start recv file:%s,size=%u  hc->conn_fd = %d\n", path, (unsigned)data_size,
           hc->conn_fd);
    sink.data_fn = g_updata.load();
    PartData part(boundary);
    std::unique_ptr<char[]> buf(new char[kChunk]);
    std::string data;
    int64_t body_left = hc->contentlength - (int64_t)headlen; // data and closing
    int64_t received = 0;
    bool failed = false;
    waits = 0;
    while (body_left > 0 && !failed) {
        ssize_t n;
        if (hc->checked_idx < hc->read_idx) {
            size_t avail = hc->read_idx - hc->checked_idx;
            size_t take = (int64_t)avail > body_left ? (size_t)body_left : avail;
            memcpy(buf.get(), hc->read_buf + hc->checked_idx, take);
            hc->checked_idx += take;
            n = (ssize_t)take;
        } else {
            size_t want = body_left > (int64_t)kChunk ? kChunk : (size_t)body_left;
            n = read(hc->conn_fd, buf.get(), want);
        }
        if (n == 0) {
            printf("[%s](%d)body ended %lld bytes early\n", "upload_file", __LINE__,
                   (long long)body_left);
            failed = true;
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (waits >= kMaxWaits || !wait_100ms()) {
                    printf("read timeout  errno = %d hc->conn_fd = %d !!!!!!!\n", errno,
                           hc->conn_fd);
                    failed = true;
                    break;
                }
                ++waits;
                continue;
            }
            printf("errno=%d:%s\n", errno, strerror(errno));
            failed = true;
            break;
        }
        body_left -= n;
        if (!part.feed(buf.get(), (size_t)n, &data)) {
            printf("[%s](%d)bytes after the closing boundary\n", "upload_file", __LINE__);
            failed = true;
            break;
        }
        int w = sink.put(data.data(), data.size());
        if (w == -2) {
            sink.finish(false);
            read_closing(hc, closing);
            answer(hc, 200);
            return -1;
        }
        if (w < 0) {
            printf("[%s](%d)fwrite %s fail.errno=%d:%s\n", "upload_file", __LINE__, path, errno,
                   strerror(errno));
            failed = true;
            break;
        }
        received += (int64_t)data.size();
        printf(".");
    }
    bool complete = !failed && part.complete();
    if (!failed && !complete)
        printf("\n[%s](%d)no closing boundary at the end of %lld bytes\n", "upload_file", __LINE__,
               (long long)(hc->contentlength - (int64_t)headlen));
    if (!sink.finish(complete))
        return answer(hc, 500);
    printf("\nrecv file:%s over,length=%u    DataSize = %ld  \n", path, (unsigned)received,
           (long)data_size);
    fflush(stdout);
    return answer(hc, 200);
}
