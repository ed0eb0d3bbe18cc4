// Request side of kzhttpd: server record, accepting, head scanning, parsing,
// URL cleaning, link resolution and the web-tree check.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "httpd_internal.h"

extern "C" {
// Titles and body texts of the error replies. A form with %.80s takes the URL or the method as its
// argument and shows at most 80 bytes of it; the 400 form has no conversion, so bad_request()
// passes an empty argument.
KZ_API const char *httpd_err400title = "Bad Request";
KZ_API const char *httpd_err400form =
    "Your request has bad syntax or is inherently impossible to satisfy.\n";
KZ_API const char *httpd_err408title = "Request Timeout";
KZ_API const char *httpd_err408form = "No request appeared within a reasonable time period.\n";
KZ_API const char *httpd_err503title = "Service Temporarily Overloaded";
KZ_API const char *httpd_err503form =
    "The requested URL '%.80s' is temporarily overloaded.  Please try again later.\n";
}

const char *ok200title = "OK";
const char *err404title = "Not Found";
const char *err404form = "The requested URL '%.80s' was not found on this server.\n";
const char *err500title = "Internal Error";
const char *err500form = "There was an unusual problem serving the requested URL '%.80s'.\n";

static const char *err403title = "Forbidden";
static const char *err403form =
    "The requested URL '%.80s' resolves to a file outside the permitted web server directory "
    "tree.\n";
static const char *err501title = "Not Implemented";
static const char *err501form = "The requested method '%.80s' is not implemented by this server.\n";

// Running totals over httpd_realloc_str(), printed by httpd_logstats(). The count rises only when
// a string gets its first buffer, the size also when a buffer grows; freeing subtracts nothing.
static int str_alloc_count = 0;
static size_t str_alloc_size = 0;

namespace {
// strdup() must not be given null, so a missing text stays null. The caller has to look at the
// source as well to tell "none given" from "out of memory".
char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

// Also fit for a half-filled record: calloc() left the unset texts null and free() ignores null.
// Descriptors and the log file are not closed here, so httpd_terminate() does that first.
void free_server(httpd_server *hs)
{
    free(hs->binding_hostname);
    free(hs->server_hostname);
    free(hs->cgi_pattern);
    free(hs->charset);
    free(hs->p3p);
    free(hs->cwd);
    free(hs->url_pattern);
    free(hs->local_pattern);
    free(hs);
}

// Returns a listening, non-blocking IPv4 socket, or -1 after logging the reason. Every failure
// past socket() closes the descriptor before returning.
int initialize_listen_socket(const struct sockaddr_in *saP)
{
    char addr[INET_ADDRSTRLEN + 8];
    inet_ntop(AF_INET, &saP->sin_addr, addr, sizeof(addr));
    if (saP->sin_family != AF_INET) {
        httpd_syslog(LOG_CRIT, "unknown sockaddr family on listen socket");
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        httpd_syslog(LOG_CRIT, "socket %.80s - %m", addr);
        return -1;
    }
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    int on = 1;
    // Lets a restarted server bind its port while old connections still linger in TIME_WAIT. A
    // failure is only logged, since bind() may succeed without it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
        httpd_syslog(LOG_CRIT, "setsockopt SO_REUSEADDR - %m");
    if (bind(fd, (const struct sockaddr *)saP, sizeof(*saP)) < 0) {
        httpd_syslog(LOG_CRIT, "bind %.80s - %m", addr);
        close(fd);
        return -1;
    }
    // The listener must not block: httpd_get_conn() reports GC_NO_MORE when the queue is empty,
    // where a blocking accept would wait. The present flags are read first so that the others
    // survive.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags == -1) {
        httpd_syslog(LOG_CRIT, "fcntl F_GETFL - %m");
        close(fd);
        return -1;
    }
    if (fcntl(fd, F_SETFL, flags | O_NDELAY) < 0) {
        httpd_syslog(LOG_CRIT, "fcntl O_NDELAY - %m");
        close(fd);
        return -1;
    }
    if (listen(fd, 1024) < 0) {
        httpd_syslog(LOG_CRIT, "listen - %m");
        close(fd);
        return -1;
    }
    return fd;
}

// Line reader over the read buffer (CR, LF or CR LF end a line).
char *bufgets(httpd_conn *hc)
{
    // Start of the line to return. The result points into read_buf and is no copy, so values taken
    // from it last only as long as the buffer's content.
    size_t i = hc->checked_idx;
    for (; hc->checked_idx < hc->read_idx; ++hc->checked_idx) {
        char c = hc->read_buf[hc->checked_idx];
        if (c == '\n' || c == '\r') {
            hc->read_buf[hc->checked_idx] = '\0';
            ++hc->checked_idx;
            // CR LF is taken as one line end. Left in place, the LF would come back as an empty
            // line, which the header loop reads as the end of the headers.
            if (c == '\r' && hc->checked_idx < hc->read_idx &&
                hc->read_buf[hc->checked_idx] == '\n') {
                hc->read_buf[hc->checked_idx] = '\0';
                ++hc->checked_idx;
            }
            return &hc->read_buf[i];
        }
    }
    // The bytes up to read_idx hold no line end. The unfinished line is not returned, and
    // checked_idx now stands at read_idx.
    return nullptr;
}

// A character that is no hex digit gives 0, the same as '0', so strdecode() tests with isxdigit()
// before calling.
int hexit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// Sends the reply and returns -1, so that the parser can leave with a single return statement.
// internal_error() works the same way.
int bad_request(httpd_conn *hc)
{
    httpd_send_err(hc, 400, httpd_err400title, "", httpd_err400form, "");
    return -1;
}

// encodedurl can be printed even before the URL is parsed, because httpd_reset_conn() points it at
// an empty string.
int internal_error(httpd_conn *hc)
{
    httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
    return -1;
}

// Copies text into a growable string; -1 when memory ran out.
int set_str(char **strP, size_t *maxP, const char *text)
{
    // Sizes given to httpd_realloc_str() leave out the terminator, for which it adds a byte of its
    // own; that is why len + 1 bytes fit below.
    size_t len = strlen(text);
    if (httpd_realloc_str(strP, maxP, len) < 0)
        return -1;
    memmove(*strP, text, len + 1);
    return 0;
}

// Appends ", " and text to a joined header; refuses when already long.
int join_header(httpd_conn *hc, char **strP, size_t *maxP, const char *cp, const char *what)
{
    // An empty string means that no such header came yet, so the first value is copied plainly and
    // later ones are appended behind a comma.
    if ((*strP)[0] != '\0') {
        // The limit looks at the text stored so far. Past it the new value is dropped with a log
        // entry, and the 0 lets the request go on.
        if (strlen(*strP) > 5000) {
            httpd_syslog(LOG_ERR, "%.80s way too much %s: data", httpd_ntoa(&hc->client_addr),
                         what);
            return 0;
        }
        size_t old = strlen(*strP);
        if (httpd_realloc_str(strP, maxP, old + 2 + strlen(cp)) < 0)
            return -1;
        strcat(*strP, ", ");
        strcat(*strP, cp);
        return 0;
    }
    return set_str(strP, maxP, cp);
}

// Textual resolution of "." and ".." segments of an absolute path.
std::string resolve_dots(const std::string &path)
{
    // Keeps a stack of segments: a name is pushed, ".." pops one, and empty or "." segments are
    // skipped. "/a/./b//../c" pushes a and b, pops b, pushes c and gives "/a/c". A ".." at the top
    // is ignored. The result starts with a slash and ends with one only when it is "/".
    std::vector<std::string> segs;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string s = path.substr(i, j - i);
        if (s == "..") {
            if (!segs.empty())
                segs.pop_back();
        } else if (!s.empty() && s != ".") {
            segs.push_back(s);
        }
        i = j + 1;
    }
    std::string out;
    for (auto &s : segs)
        out += "/" + s;
    return out.empty() ? "/" : out;
}

// Both paths must already be free of dot segments, and the root must have no trailing slash unless
// it is "/". The character after the prefix decides: with root "/web", "/web/x" is inside, while
// "/web2" is not, because '2' follows instead of a slash.
bool inside(const std::string &path, const std::string &root)
{
    if (root == "/")
        return true;
    if (path.compare(0, root.size(), root) != 0)
        return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

// Growable texts of the link resolver, reused by every call.
char *checked = nullptr, *rest = nullptr;
// expand_symlinks() returns pointers into these two buffers, so its next call overwrites them and
// httpd_parse_request() copies the results at once. All connections share them, without a lock.
size_t maxchecked = 0, maxrest = 0;
} // namespace

// The parser finds the method by comparing the request's word with these names for each number
// from METHOD_GET to METHOD_TRACE, so a new method in that range needs its name here.
extern "C" const char *httpd_method_str(int method)
{
    switch (method) {
    case METHOD_GET: return "GET";
    case METHOD_HEAD: return "HEAD";
    case METHOD_POST: return "POST";
    case METHOD_PUT: return "PUT";
    case METHOD_DELETE: return "DELETE";
    case METHOD_TRACE: return "TRACE";
    default: return "UNKNOWN";
    }
}

// The text lives in one static buffer: the next call overwrites it, so two addresses cannot be
// used in one log call without a copy.
extern "C" const char *httpd_ntoa(const struct sockaddr_in *sa)
{
    static char str[INET_ADDRSTRLEN + 1];
    if (inet_ntop(AF_INET, &sa->sin_addr, str, sizeof(str)) == nullptr)
        str[0] = '\0';
    return str;
}

// Makes room for size characters plus a terminator. A maximum of 0 means no buffer exists yet,
// whatever the pointer holds. On failure it returns -1 and leaves pointer and maximum as they
// were, so the old text stays usable.
int httpd_realloc_str(char **strP, size_t *maxsizeP, size_t size)
{
    if (*maxsizeP == 0) {
        // At least 200, else 100 spare: size 0 gives 200, size 500 gives 600.
        size_t n = size + 100 > 200 ? size + 100 : 200;
        char *p = (char *)malloc(n + 1);
        if (p == nullptr) {
            httpd_syslog(LOG_ERR, "out of memory reallocating a string to %ld bytes", (long)n);
            return -1;
        }
        // Starts as an empty string, so callers may use strlen() or test the first byte right
        // away.
        p[0] = '\0';
        *strP = p;
        *maxsizeP = n;
        ++str_alloc_count;
        str_alloc_size += n;
    } else if (size > *maxsizeP) {
        size_t old = *maxsizeP;
        // Grows to the larger of double the old room and 5/4 of the need: from 200, a need of 300
        // gives 400 (against 375), a need of 1000 gives 1250 (against 400).
        size_t n = *maxsizeP * 2 > size * 5 / 4 ? *maxsizeP * 2 : size * 5 / 4;
        char *p = (char *)realloc(*strP, n + 1);
        if (p == nullptr) {
            httpd_syslog(LOG_ERR, "out of memory reallocating a string to %ld bytes", (long)n);
            return -1;
        }
        *strP = p;
        *maxsizeP = n;
        str_alloc_size += n - old;
    }
    return 0;
}

// Builds the server record and, when do_listen is set, opens its socket; returns null on failure
// after freeing the record. charset, p3p and cwd go straight to strdup() and must not be null,
// while hostname and cgi_pattern may be. The record takes over logfp, which httpd_set_logfp() or
// httpd_terminate() closes later.
httpd_server *httpd_initialize(const char *hostname, const struct sockaddr_in *sa4P,
                               const char *cgi_pattern, int cgi_limit, const char *charset,
                               const char *p3p, int max_age, const char *cwd, int no_log,
                               FILE *logfp, int no_symlink_check, int do_listen)
{
    httpd_server *hs = (httpd_server *)calloc(1, sizeof(httpd_server));
    if (hs == nullptr) {
        httpd_syslog(LOG_CRIT, "out of memory allocating an httpd_server");
        return nullptr;
    }
    // -1 marks "not open". The 0 left by calloc() is a valid descriptor number, which
    // httpd_unlisten() would close.
    hs->listen4_fd = hs->listen6_fd = -1;
    if (hostname != nullptr) {
        hs->binding_hostname = strdup(hostname);
        if (hs->binding_hostname == nullptr) {
            httpd_syslog(LOG_CRIT, "out of memory copying hostname");
            free_server(hs);
            return nullptr;
        }
        hs->server_hostname = strdup(hostname);
    } else {
        char ghnbuf[256 + 1];
        // A name that is too long may come back without a terminator, so the last byte is set by
        // hand. If the call fails or the name is empty, server_hostname stays null.
        if (gethostname(ghnbuf, sizeof(ghnbuf) - 1) >= 0) {
            ghnbuf[sizeof(ghnbuf) - 1] = '\0';
            if (ghnbuf[0] != '\0')
                hs->server_hostname = strdup(ghnbuf);
        }
    }
    hs->port = ntohs(sa4P->sin_port);
    hs->cgi_pattern = dup_or_null(cgi_pattern);
    // Null is a failure only when a pattern was given.
    if (cgi_pattern && !hs->cgi_pattern) {
        httpd_syslog(LOG_CRIT, "out of memory copying cgi_pattern");
        free_server(hs);
        return nullptr;
    }
    hs->cgi_limit = cgi_limit;
    hs->cgi_count = 0;
    hs->charset = strdup(charset);
    hs->p3p = strdup(p3p);
    hs->max_age = max_age;
    hs->cwd = strdup(cwd);
    if (!hs->charset || !hs->p3p || !hs->cwd) {
        httpd_syslog(LOG_CRIT, "out of memory copying cwd");
        free_server(hs);
        return nullptr;
    }
    hs->no_log = no_log;
    // httpd_set_logfp() closes whatever file is recorded, so the field must be null before the
    // first call.
    hs->logfp = nullptr;
    httpd_set_logfp(hs, logfp);
    hs->no_symlink_check = no_symlink_check;

    if (do_listen) {
        hs->listen4_fd = initialize_listen_socket(sa4P);
        if (hs->listen4_fd == -1) {
            free_server(hs);
            return nullptr;
        }
    }
    httpd_init_mime();
    if (do_listen)
        httpd_syslog(LOG_NOTICE, "%.80s starting on port %d", SERVER_SOFTWARE, (int)hs->port);
    return hs;
}

// Takes ownership of logfp and closes the file held before. Passing the file that is already
// recorded would leave a closed one in place. Null just ends the logging file.
void httpd_set_logfp(httpd_server *hs, FILE *logfp)
{
    if (hs->logfp != nullptr)
        fclose(hs->logfp);
    hs->logfp = logfp;
}

// Resetting each descriptor to -1 makes a second call harmless, which matters because
// httpd_terminate() calls this again.
void httpd_unlisten(httpd_server *hs)
{
    if (hs->listen4_fd != -1) {
        close(hs->listen4_fd);
        hs->listen4_fd = -1;
    }
    if (hs->listen6_fd != -1) {
        close(hs->listen6_fd);
        hs->listen6_fd = -1;
    }
}

// Closes sockets and log, then frees the record; hs is invalid afterwards. The link resolver's
// buffers go as well, although they belong to no single server.
void httpd_terminate(httpd_server *hs)
{
    httpd_unlisten(hs);
    if (hs->logfp != nullptr)
        fclose(hs->logfp);
    hs->logfp = nullptr;
    free_server(hs);
    free(checked);
    free(rest);
    checked = rest = nullptr;
    // The maxima must go back to 0 with the pointers: httpd_realloc_str() allocates afresh only at
    // 0, and a stale size would let expand_result() copy to a null pointer.
    maxchecked = maxrest = 0;
}

// Allocates the connection's strings on first use and just resets them later. A new record must
// come zeroed, since the initialized mark and the string maxima are read before they are written.
int httpd_init_conn(httpd_server *hs, httpd_conn *hc)
{
    if (!hc->initialized) {
        hc->read_size = 0;
        if (httpd_realloc_str(&hc->read_buf, &hc->read_size, 500) < 0 ||
            httpd_realloc_str(&hc->decodedurl, &hc->maxdecodedurl, 1) < 0 ||
            httpd_realloc_str(&hc->origfilename, &hc->maxorigfilename, 1) < 0 ||
            httpd_realloc_str(&hc->expnfilename, &hc->maxexpnfilename, 0) < 0 ||
            httpd_realloc_str(&hc->encodings, &hc->maxencodings, 0) < 0 ||
            httpd_realloc_str(&hc->pathinfo, &hc->maxpathinfo, 0) < 0 ||
            httpd_realloc_str(&hc->query, &hc->maxquery, 0) < 0 ||
            httpd_realloc_str(&hc->accept, &hc->maxaccept, 0) < 0 ||
            httpd_realloc_str(&hc->accepte, &hc->maxaccepte, 0) < 0 ||
            httpd_realloc_str(&hc->reqhost, &hc->maxreqhost, 0) < 0 ||
            httpd_realloc_str(&hc->hostdir, &hc->maxhostdir, 0) < 0 ||
            httpd_realloc_str(&hc->remoteuser, &hc->maxremoteuser, 0) < 0 ||
            httpd_realloc_str(&hc->response, &hc->maxresponse, 0) < 0) {
            // Set before the cleanup because httpd_destroy_conn() does nothing for a record not
            // marked. Strings not reached yet are null in a zeroed record, which free() accepts.
            hc->initialized = 1;
            httpd_destroy_conn(hc);
            return -1;
        }
        hc->initialized = 1;
    }
    hc->hs = hs;
    hc->conn_fd = -1;
    httpd_reset_conn(hc);
    return 0;
}

// Prepares the record for another request without freeing, so the buffers keep the size they have
// grown to. They must exist already, as their first bytes are written. The socket, the client
// address and the server pointer are left alone.
void httpd_reset_conn(httpd_conn *hc)
{
    hc->read_idx = 0;
    hc->checked_idx = 0;
    hc->checked_state = 0;
    hc->read_buf[0] = '\0';
    hc->method = METHOD_UNKNOWN;
    hc->status = 0;
    hc->bytes_to_send = 0;
    hc->bytes_sent = 0;
    // This and the other plain pointers (referer, cookie, hdrhost and so on) point into read_buf
    // after parsing. They go back to literals so that none refers to the old request, and they
    // must not be freed.
    hc->encodedurl = (char *)"";
    hc->decodedurl[0] = '\0';
    hc->protocol = (char *)"UNKNOWN";
    hc->origfilename[0] = '\0';
    hc->expnfilename[0] = '\0';
    hc->encodings[0] = '\0';
    hc->pathinfo[0] = '\0';
    hc->query[0] = '\0';
    hc->referer = (char *)"";
    hc->useragent = (char *)"";
    hc->accept[0] = '\0';
    hc->accepte[0] = '\0';
    hc->acceptl = (char *)"";
    hc->cookie = (char *)"";
    hc->contenttype = (char *)"";
    hc->reqhost[0] = '\0';
    hc->hdrhost = (char *)"";
    hc->hostdir[0] = '\0';
    hc->authorization = (char *)"";
    hc->remoteuser[0] = '\0';
    hc->response[0] = '\0';
    hc->responselen = 0;
    // -1 stands for "no date", the same value the parser finds when a date cannot be read.
    hc->if_modified_since = (int64_t)-1;
    hc->range_if = (int64_t)-1;
    hc->contentlength = -1;
    hc->type = "";
    hc->hostname = nullptr;
    // Headers are expected until the parser meets a request line without a protocol.
    hc->mime_flag = 1;
    hc->one_one = 0;
    hc->got_range = 0;
    hc->tildemapped = 0;
    hc->first_byte_index = 0;
    // -1 means the range has no stated end.
    hc->last_byte_index = -1;
    hc->keep_alive = 0;
    hc->should_linger = 0;
    hc->file_address = nullptr;
    hc->handed_over = 0;
}

// Accepts one connection into hc. GC_OK leaves it reset with conn_fd open, GC_NO_MORE means none
// is waiting, and GC_FAIL means this attempt failed, with no socket left open.
int httpd_get_conn(httpd_server *hs, int listen_fd, httpd_conn *hc)
{
    if (!hc->initialized) {
        if (httpd_init_conn(hs, hc) < 0)
            return GC_FAIL;
    }
    struct sockaddr_in sa;
    socklen_t sz = sizeof(sa);
    memset(&sa, 0, sizeof(sa));
    // Close-on-exec and non-blocking from the start (no fcntl() calls).
    int fd = accept4(listen_fd, (struct sockaddr *)&sa, &sz, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EWOULDBLOCK || errno == EAGAIN)
            return GC_NO_MORE;
        // ECONNABORTED means the client gave up before being accepted. That is ordinary, so it is
        // not logged, but it still counts as a failed attempt.
        if (errno != ECONNABORTED)
            httpd_syslog(LOG_ERR, "accept - %m");
        return GC_FAIL;
    }
    if (sa.sin_family != AF_INET) {
        httpd_syslog(LOG_ERR, "unknown sockaddr family");
        close(fd);
        return GC_FAIL;
    }
    hc->hs = hs;
    hc->client_addr = sa;
    httpd_reset_conn(hc);
    hc->conn_fd = fd;
    return GC_OK;
}

// Decides whether read_buf holds a whole request head. checked_state and checked_idx persist
// between calls, so after more bytes arrive only the new ones are examined. For "GET / HTTP/1.0"
// with CR LF CR LF the states after the third word are CR, CRLF and CRLFCR, and the last LF gives
// GR_GOT_REQUEST.
int httpd_got_request(httpd_conn *hc)
{
    // The order matters: FIRSTWORD must be 0, the value set by httpd_reset_conn(), and each blank
    // state must stand right before the word state that follows it, because the scanner steps on
    // with an increment.
    enum {
        FIRSTWORD, FIRSTWS, SECONDWORD, SECONDWS, THIRDWORD, THIRDWS, LINE, LF, CR, CRLF,
        CRLFCR, BOGUS
    };
    for (; hc->checked_idx < hc->read_idx; ++hc->checked_idx) {
        char c = hc->read_buf[hc->checked_idx];
        bool ws = c == ' ' || c == '\t';
        switch (hc->checked_state) {
        case FIRSTWORD:
            if (ws)
                hc->checked_state = FIRSTWS;
            else if (c == '\n' || c == '\r')
                goto bogus;
            break;
        case FIRSTWS:
        case SECONDWS:
            // Blanks end at the next word (the state after this one).
            if (ws)
                break;
            if (c == '\n' || c == '\r')
                goto bogus;
            ++hc->checked_state;
            break;
        // A line that ends after the second word names no protocol. Such a request has no headers,
        // so it is complete at once.
        case SECONDWORD:
            if (ws)
                hc->checked_state = SECONDWS;
            else if (c == '\n' || c == '\r')
                return GR_GOT_REQUEST;
            break;
        case THIRDWORD:
            if (ws)
                hc->checked_state = THIRDWS;
            else if (c == '\n')
                hc->checked_state = LF;
            else if (c == '\r')
                hc->checked_state = CR;
            break;
        // Blanks may trail the protocol, but a fourth word makes the request bad.
        case THIRDWS:
            if (ws)
                break;
            if (c == '\n')
                hc->checked_state = LF;
            else if (c == '\r')
                hc->checked_state = CR;
            else
                goto bogus;
            break;
        case LINE:
            if (c == '\n')
                hc->checked_state = LF;
            else if (c == '\r')
                hc->checked_state = CR;
            break;
        // In this state and the next three a line has just ended or is ending. A second line end
        // completes the head, be it LF LF, CR CR or CR LF with another LF; any other byte starts a
        // header line.
        case LF:
            if (c == '\n')
                return GR_GOT_REQUEST;
            hc->checked_state = c == '\r' ? CR : LINE;
            break;
        case CR:
            if (c == '\r')
                return GR_GOT_REQUEST;
            hc->checked_state = c == '\n' ? CRLF : LINE;
            break;
        case CRLF:
            if (c == '\n')
                return GR_GOT_REQUEST;
            hc->checked_state = c == '\r' ? CRLFCR : LINE;
            break;
        case CRLFCR:
            if (c == '\n' || c == '\r')
                return GR_GOT_REQUEST;
            hc->checked_state = LINE;
            break;
        default:
            goto bogus;
        }
    }
    return GR_NO_REQUEST;
bogus:
    // The state sticks: checked_idx still points at the offending byte, so another call meets the
    // default branch and refuses again until the connection is reset.
    hc->checked_state = BOGUS;
    return GR_BAD_REQUEST;
}

// Decodes %XX in one pass: "a%2Fb" becomes "a/b", as 2 * 16 + 15 = 47 is the slash, and "%252e"
// becomes "%2e" and is not decoded again. The output is never longer than the input, so a buffer
// of the input's length plus terminator is enough. An incomplete escape such as "%4" is copied as
// it stands.
void strdecode(char *to, const char *from)
{
    for (; *from != '\0'; ++to, ++from) {
        // The tests stop at the first that fails, so from[2] is not read when from[1] is already
        // the terminator.
        if (from[0] == '%' && isxdigit((unsigned char)from[1]) &&
            isxdigit((unsigned char)from[2])) {
            *to = (char)(hexit(from[1]) * 16 + hexit(from[2]));
            from += 2;
        } else {
            *to = *from;
        }
    }
    *to = '\0';
}

// Cleans a relative name in place, which only ever shortens it. Slashes are collapsed first
// because a double one would count as an empty segment: "a//../b" would turn into "a/b" instead of
// "b".
void de_dotdot(char *file)
{
    char *cp;
    // Collapse runs of '/'.
    while ((cp = strstr(file, "//")) != nullptr) {
        char *cp2 = cp + 2;
        while (*cp2 == '/')
            ++cp2;
        memmove(cp + 1, cp2, strlen(cp2) + 1);
    }
    // Remove leading "./" and every "/./".
    while (strncmp(file, "./", 2) == 0)
        memmove(file, file + 2, strlen(file + 2) + 1);
    while ((cp = strstr(file, "/./")) != nullptr)
        memmove(cp, cp + 2, strlen(cp + 2) + 1);
    // Alternate between removing leading "../" and removing "xxx/../".
    for (;;) {
        // Has to be repeated, since each removal can expose another leading "../": "a/../../b"
        // becomes "../b" and then "b".
        while (strncmp(file, "../", 3) == 0)
            memmove(file, file + 3, strlen(file + 3) + 1);
        cp = strstr(file, "/../");
        if (cp == nullptr)
            break;
        // Steps back from the slash to the start of the segment before it. In "a/b/../../c" the
        // match is at 3 and start becomes 2, leaving "a/../c"; the next round leaves "c".
        size_t at = (size_t)(cp - file);
        size_t start = at;
        while (start > 0 && file[start - 1] != '/')
            --start;
        // file[start .. at+4) is "xxx/../"
        memmove(file + start, cp + 4, strlen(cp + 4) + 1);
    }
    // Also cut any "xxx/.." at the end.
    for (;;) {
        size_t l = strlen(file);
        // Cuts the last segment together with the slash before it: for "a/b/.." at is 3, k is 2,
        // and "a" remains.
        if (l < 4 || strcmp(file + l - 3, "/..") != 0)
            break;
        size_t at = l - 3;
        size_t k = at;
        while (k > 0 && file[k - 1] != '/')
            --k;
        // No slash precedes the segment, so there is no place to cut and a name like "a/.." stays
        // as it is.
        if (k == 0)
            break;
        file[k - 1] = '\0';
    }
}

// Turns a device path into the host path used for file calls. A missing leading slash is added, so
// "a/b" and "/a/b" give the same result; an empty name stays empty, which callers test for.
std::string httpd_dev_host(const char *devname)
{
    if (devname[0] == '\0')
        return "";
    if (devname[0] == '/')
        return kz::path(devname);
    return kz::path(std::string("/") + devname);
}

// Maps a name relative to the web root to its host path, "." being the root itself. It does not
// resolve "..", so the name has to be cleaned first, as httpd_web_tree_strip() does.
std::string httpd_web_host(const char *webname)
{
    if (webname[0] == '\0')
        return "";
    if (strcmp(webname, ".") == 0)
        return httpd_host_root();
    return httpd_host_root() + "/" + webname;
}

// Turns a device path into a name relative to the web root, or returns -1 and leaves out untouched
// when it lies outside. With a root of "/web", "/web/a/../b?x=1" is split into "/web/a/../b" and
// "?x=1", resolved to "/web/b", stripped to "b" and returned as "b?x=1".
int httpd_web_tree_strip(const char *name, std::string *out)
{
    std::string s = name;
    if (s.empty()) { // nothing to serve; stat() of it fails later
        *out = s;
        return 0;
    }
    if (s[0] != '/')
        s = "/" + s;
    std::string tail;
    // The query is set aside before the dots are resolved; otherwise slashes and ".." inside it
    // would act as path segments.
    size_t q = s.find('?');
    if (q != std::string::npos) {
        tail = s.substr(q);
        s = s.substr(0, q);
    }
    s = resolve_dots(s);
    std::string root = httpd_web_root();
    if (!inside(s, root))
        return -1;
    std::string rel = root == "/" ? s.substr(1) : s.substr(root.size());
    if (!rel.empty() && rel[0] == '/')
        rel.erase(0, 1);
    // The root itself would leave an empty name, so it is written as ".", which httpd_web_host()
    // maps back to the root.
    if (rel.empty())
        rel = ".";
    rel += tail;

    // The name must not lead out of the tree through links either. A walk
    // that met no link below the root has its answer already: the name is
    // inside (or does not resolve at all, and is not judged here).
    std::string host = httpd_web_host(rel.c_str());
    struct stat sb;
    bool linkfree = false;
    int rc = host.empty() ? -1 : httpd_path_stat(host, &sb, &linkfree);
    if (linkfree) {
        // Without a real path for the root there is nothing to compare with, so an existing name
        // is refused, as it is in the branch below.
        if (rc == 0 && httpd_real_host_root() == nullptr)
            return -1;
    } else {
        char real[PATH_MAX];
        // realpath() replaces every link, so the result must be compared with the root's real path
        // and not its name, which may itself lead through links.
        if (realpath(host.c_str(), real) != nullptr) {
            const char *realroot = httpd_real_host_root();
            if (realroot == nullptr || !inside(real, realroot))
                return -1;
        }
    }
    *out = rel;
    return 0;
}

// Only judges the name, 0 for accepted and -1 for refused; the caller goes on using the original
// text. A query is left out of the judgement.
int httpd_cgi_name_check(const char *name)
{
    std::string s = name;
    size_t q = s.find('?');
    if (q != std::string::npos)
        s.erase(q);
    if (s.empty() || s[0] != '/')
        s = "/" + s;
    s = resolve_dots(s);
    // The procedures' own names at the top touch no file of the tree.
    if (s.compare(0, 9, "/cgi-bin/") == 0)
        return 0;
    if (!inside(s, httpd_web_root()))
        return -1;
    // Links among the leading components that exist must keep it inside.
    std::string prefix = httpd_dev_host(s.c_str());
    struct stat sb;
    // The name need not exist, and realpath() fails for one that doesn't. Components are cut from
    // the end until something exists; if nothing does, the prefix ends up empty and the name is
    // refused.
    while (!prefix.empty() && stat(prefix.c_str(), &sb) != 0) {
        size_t sl = prefix.rfind('/');
        prefix.erase(sl == std::string::npos ? 0 : sl);
    }
    char real[PATH_MAX];
    const char *realroot = nullptr;
    if (prefix.empty() || realpath(prefix.c_str(), real) == nullptr ||
        (realroot = httpd_real_host_root()) == nullptr)
        return -1;
    return inside(real, realroot) ? 0 : -1;
}

namespace {
// Just after `name` when header line `buf` starts with it (any case), else nullptr.
char *header_at(char *buf, const char *name)
{
    size_t n = strlen(name);
    // The names passed in include the colon, which keeps "Accept:" from matching an
    // "Accept-Encoding:" line.
    return strncasecmp(buf, name, n) == 0 ? buf + n : nullptr;
}

// The value of a `name` header line, leading blanks skipped, else nullptr.
char *header_value(char *buf, const char *name)
{
    char *cp = header_at(buf, name);
    // Points into the header line, so the value is valid as long as read_buf is.
    return cp != nullptr ? cp + strspn(cp, " \t") : nullptr;
}

// Copies both parts into the shared buffers. Both are grown before either is written, and *restP
// is set only on success; null means out of memory.
char *expand_result(const std::string &result, const std::string &restpart, char **restP)
{
    if (httpd_realloc_str(&checked, &maxchecked, result.size()) < 0 ||
        httpd_realloc_str(&rest, &maxrest, restpart.size()) < 0)
        return nullptr;
    memcpy(checked, result.c_str(), result.size() + 1);
    memcpy(rest, restpart.c_str(), restpart.size() + 1);
    *restP = rest;
    return checked;
}
} // namespace

// Splits a name into the leading part that resolves, returned with its links replaced, and the
// remainder, handed back in *restP. If "/www" exists and "/www/a" does not, "/www/a/b" gives "www"
// and "a/b". Returns null on too many links, on other readlink() errors or when memory runs out.
char *expand_symlinks(const char *path, char **restP, int no_symlink_check, int tildemapped)
{
    // With link checking off, a name that exists or contains "cgi-bin/" is returned whole, with no
    // remainder and without trailing slashes. Other names still take the walk, which finds where
    // the existing part ends.
    if (no_symlink_check) {
        struct stat sb;
        std::string host = httpd_dev_host(path);
        if ((!host.empty() && httpd_path_stat(host, &sb, nullptr) == 0) || strstr(path, "cgi-bin/") != nullptr) {
            std::string r = path;
            while (!r.empty() && r.back() == '/')
                r.pop_back();
            return expand_result(r, "", restP);
        }
    }

    // Walk the name one component at a time, following links.
    std::string resolved;
    std::string restpart = path;
    if (!restpart.empty() && restpart.back() == '/')
        restpart.pop_back();
    // Leading slashes are dropped, so the result is a relative name; httpd_dev_host() puts one
    // back for the file calls.
    if (!tildemapped) {
        size_t lead = restpart.find_first_not_of('/');
        restpart.erase(0, lead == std::string::npos ? restpart.size() : lead);
    }
    int nlinks = 0;
    std::vector<char> lnk(5000);
    while (!restpart.empty()) {
        size_t sl = restpart.find('/');
        std::string comp = restpart.substr(0, sl);
        std::string after = sl == std::string::npos ? "" : restpart.substr(sl + 1);
        // The path before this component is needed twice: as the place a relative link starts
        // from, and as the result when the component cannot be reached.
        std::string prev = resolved;
        // Links in the resolved part have already been replaced, so dropping its last component
        // gives the true parent directory. At the top nothing is left to drop.
        if (comp == "..") {
            size_t ls = resolved.rfind('/');
            if (ls == std::string::npos)
                resolved.clear();
            else if (ls == 0)
                resolved = "/";
            else
                resolved.erase(ls);
        } else {
            if (!resolved.empty() && resolved.back() != '/')
                resolved += '/';
            resolved += comp;
        }
        restpart = after;
        if (resolved.empty())
            continue;

        std::string host = httpd_dev_host(resolved.c_str());
        // readlink() writes no terminator; the length n delimits the target when the string is
        // built.
        ssize_t n = readlink(host.c_str(), lnk.data(), lnk.size() - 1);
        if (n < 0) {
            // EINVAL says the component exists but is no link, so it stays in the resolved part.
            if (errno == EINVAL)
                continue; // not a link
            // The walk ends at a component that is missing or cannot be entered. What came before
            // is the result, or "." if that is empty, and this component with all after it becomes
            // the remainder.
            if (errno == EACCES || errno == ENOENT || errno == ENOTDIR) {
                std::string r = prev.empty() ? "." : prev;
                std::string rr = comp;
                if (sl != std::string::npos)
                    rr += "/" + after;
                return expand_result(r, rr, restP);
            }
            httpd_syslog(LOG_ERR, "readlink %.80s - %m", resolved.c_str());
            return nullptr;
        }
        // Ends circular links, which would otherwise keep the walk going forever.
        if (++nlinks > 32) {
            httpd_syslog(LOG_ERR, "too many symlinks in %.80s", path);
            return nullptr;
        }
        std::string link(lnk.data(), (size_t)n);
        if (!link.empty() && link.back() == '/')
            link.pop_back();
        // The target takes the link's place in front of what is still to be walked. If "www/l"
        // points to "x/y" and "f" follows, the walk goes on from "www" with "x/y/f". An absolute
        // target restarts from the top instead, and its leading slash yields an empty component
        // that is skipped.
        restpart = after.empty() ? link : link + "/" + after;
        if (!link.empty() && link[0] == '/')
            resolved.clear();
        else
            resolved = prev;
    }
    return expand_result(resolved.empty() ? "." : resolved, "", restP);
}

// Expects a head that httpd_got_request() found complete. It cuts read_buf into strings in place
// and keeps pointers into it, so the buffer must not move or be refilled while the request is in
// use. Returns 0 with expnfilename and pathinfo set, or -1 after an error reply has been passed to
// httpd_send_err().
int httpd_parse_request(httpd_conn *hc)
{
    char *buf, *method_str, *url, *protocol, *reqhost, *eol, *cp, *pi;

    // The head scanner has moved this index to the end of the head; bufgets() has to read again
    // from the first line.
    hc->checked_idx = 0;
    httpd_path_forget();
    method_str = bufgets(hc);
    if (method_str == nullptr)
        return bad_request(hc);
    url = strpbrk(method_str, " \t\n\r");
    if (url == nullptr)
        return bad_request(hc);
    *url++ = '\0';
    url += strspn(url, " \t\n\r");
    protocol = strpbrk(url, " \t\n\r");
    // No third word: the request is treated as HTTP/0.9, and the cleared mime_flag skips the
    // header loop.
    if (protocol == nullptr) {
        protocol = (char *)"HTTP/0.9";
        hc->mime_flag = 0;
    } else {
        *protocol++ = '\0';
        protocol += strspn(protocol, " \t\n\r");
        if (*protocol != '\0') {
            eol = strpbrk(protocol, " \t\n\r");
            if (eol != nullptr)
                *eol = '\0';
            // Any other protocol word is handled like HTTP/1.1, which makes a host name mandatory
            // further down.
            if (strcasecmp(protocol, "HTTP/1.0") != 0)
                hc->one_one = 1;
        }
    }
    hc->protocol = protocol;

    // An absolute URL is taken apart (HTTP/1.1 only).
    if (strncasecmp(url, "http://", 7) == 0) {
        if (!hc->one_one)
            return bad_request(hc);
        reqhost = url + 7;
        url = strchr(reqhost, '/');
        if (url == nullptr)
            return bad_request(hc);
        *url = '\0';
        if (reqhost[0] == '.') {
            *url = '/';
            return bad_request(hc);
        }
        if (set_str(&hc->reqhost, &hc->maxreqhost, reqhost) < 0) {
            *url = '/';
            return internal_error(hc);
        }
        *url = '/';
    }
    // Later code relies on this slash: origfilename is taken from the second character of the
    // decoded URL.
    if (*url != '/')
        return bad_request(hc);

    int method = METHOD_UNKNOWN;
    for (int m = METHOD_GET; m <= METHOD_TRACE && method == METHOD_UNKNOWN; ++m) {
        if (strcasecmp(method_str, httpd_method_str(m)) == 0)
            method = m;
    }
    if (method == METHOD_UNKNOWN) {
        httpd_send_err(hc, 501, err501title, "", err501form, method_str);
        return -1;
    }
    hc->method = method;

    hc->encodedurl = url;
    // Decoding never lengthens the text, so the encoded length is room enough.
    if (httpd_realloc_str(&hc->decodedurl, &hc->maxdecodedurl, strlen(hc->encodedurl)) < 0)
        return internal_error(hc);
    strdecode(hc->decodedurl, hc->encodedurl);
    if (hc->decodedurl[0] == '\0' ||
        httpd_realloc_str(&hc->origfilename, &hc->maxorigfilename, strlen(hc->decodedurl)) < 0)
        return internal_error(hc);
    strcpy(hc->origfilename, &hc->decodedurl[1]);
    if (hc->origfilename[0] == '\0')
        strcpy(hc->origfilename, ".");

    // The query is copied from the encoded URL and so keeps its %XX escapes, while the file name
    // is cut at its first '?'. A question mark that came only as %3F does not enter this branch
    // and stays part of the name.
    cp = strchr(hc->encodedurl, '?');
    if (cp != nullptr) {
        ++cp;
        if (set_str(&hc->query, &hc->maxquery, cp) < 0)
            return internal_error(hc);
        cp = strchr(hc->origfilename, '?');
        if (cp != nullptr)
            *cp = '\0';
    }

    de_dotdot(hc->origfilename);
    if (hc->origfilename[0] == '/' || strcmp(hc->origfilename, "..") == 0 ||
        strncmp(hc->origfilename, "../", 3) == 0)
        return bad_request(hc);

    if (hc->mime_flag) {
        // Stops at the empty line or when no whole line is left. A repeated header replaces the
        // earlier value, except Accept and Accept-Encoding, whose values are joined.
        while ((buf = bufgets(hc)) != nullptr) {
            if (buf[0] == '\0')
                break;
            if ((cp = header_value(buf, "Referer:")) != nullptr) {
                hc->referer = cp;
            } else if ((cp = header_value(buf, "Referrer:")) != nullptr) {
                hc->referer = cp;
            } else if ((cp = header_value(buf, "User-Agent:")) != nullptr) {
                hc->useragent = cp;
            } else if ((cp = header_value(buf, "Host:")) != nullptr) {
                hc->hdrhost = cp;
                // Cuts off the port: "h:8080" is kept as "h".
                cp = strchr(hc->hdrhost, ':');
                if (cp != nullptr)
                    *cp = '\0';
                if (strchr(hc->hdrhost, '/') != nullptr || hc->hdrhost[0] == '.')
                    return bad_request(hc);
            } else if ((cp = header_value(buf, "Accept:")) != nullptr) {
                if (join_header(hc, &hc->accept, &hc->maxaccept, cp, "Accept") < 0)
                    return internal_error(hc);
            } else if ((cp = header_value(buf, "Accept-Encoding:")) != nullptr) {
                if (join_header(hc, &hc->accepte, &hc->maxaccepte, cp, "Accept-Encoding") < 0)
                    return internal_error(hc);
            } else if ((cp = header_value(buf, "Accept-Language:")) != nullptr) {
                hc->acceptl = cp;
            } else if ((cp = header_at(buf, "If-Modified-Since:")) != nullptr) {
                hc->if_modified_since = tdate_parse(cp);
                if (hc->if_modified_since == -1)
                    httpd_syslog(LOG_DEBUG, "unparsable time: %.80s", cp);
            } else if ((cp = header_value(buf, "Cookie:")) != nullptr) {
                hc->cookie = cp;
            } else if (strncasecmp(buf, "Range:", 6) == 0) {
                // Only "first-" and "first-last"; lists and suffixes are ignored.
                if (strchr(buf, ',') == nullptr) {
                    cp = strchr(buf, '=');
                    if (cp != nullptr) {
                        // "bytes=100-199" gives first 100 and last 199, and "bytes=100-" leaves
                        // last at -1. In "bytes=-500" the dash directly follows the equals sign,
                        // so the header is ignored.
                        char *cp_dash = strchr(cp + 1, '-');
                        if (cp_dash != nullptr && cp_dash != cp + 1) {
                            *cp_dash = '\0';
                            hc->got_range = 1;
                            hc->first_byte_index = strtoll(cp + 1, nullptr, 10);
                            if (hc->first_byte_index < 0)
                                hc->first_byte_index = 0;
                            if (isdigit((unsigned char)cp_dash[1])) {
                                hc->last_byte_index = strtoll(cp_dash + 1, nullptr, 10);
                                if (hc->last_byte_index < 0)
                                    hc->last_byte_index = -1;
                            }
                        }
                    }
                }
            } else if ((cp = header_at(buf, "Range-If:")) != nullptr ||
                       (cp = header_at(buf, "If-Range:")) != nullptr) {
                hc->range_if = tdate_parse(cp);
                if (hc->range_if == -1)
                    httpd_syslog(LOG_DEBUG, "unparsable time: %.80s", cp);
            } else if ((cp = header_value(buf, "Content-Type:")) != nullptr) {
                hc->contenttype = cp;
            } else if ((cp = header_at(buf, "Content-Length:")) != nullptr) {
                char *end = nullptr;
                // strtoll() sets errno only on error, so an old value must be cleared first. Text
                // without digits and numbers out of range both give -1, as if the header were
                // missing.
                errno = 0;
                long long v = strtoll(cp, &end, 10);
                hc->contentlength = (end == cp || errno == ERANGE) ? -1 : (int64_t)v;
            } else if ((cp = header_value(buf, "Authorization:")) != nullptr) {
                hc->authorization = cp;
            } else if ((cp = header_value(buf, "Connection:")) != nullptr) {
                if (strcasecmp(cp, "keep-alive") == 0)
                    hc->keep_alive = 1;
            }
        }
    }

    // Every protocol other than HTTP/1.0 must name a host, in the URL or in the Host header.
    // Lingering is likewise granted only here, when the client asked for keep-alive.
    if (hc->one_one) {
        if (hc->reqhost[0] == '\0' && hc->hdrhost[0] == '\0')
            return bad_request(hc);
        if (hc->keep_alive)
            hc->should_linger = 1;
    }

    printf("\n%s %d hc->origfilename=%s----hc->decodedurl =%s\n", "httpd_parse_request", __LINE__,
           hc->origfilename, hc->decodedurl);

    // decodedurl still carries its leading slash and its query; origfilename has lost both. With
    // "action=del" in the URL the cleaned name is resolved, otherwise the decoded URL is.
    const char *expn = strstr(hc->decodedurl, "action=del") != nullptr ? hc->origfilename
                                                                        : hc->decodedurl;
    // The firmware upload name is no file of the tree.
    if (strcmp(expn, "/FWupload.cgi") == 0 || strcmp(expn, "FWupload.cgi") == 0) {
        if (set_str(&hc->expnfilename, &hc->maxexpnfilename, "FWupload.cgi") < 0)
            return internal_error(hc);
        hc->pathinfo[0] = '\0';
        return 0;
    }
    cp = expand_symlinks(expn, &pi, hc->hs->no_symlink_check, hc->tildemapped);
    if (cp == nullptr)
        return internal_error(hc);
    // Copied at once, because both texts sit in buffers that the next expand_symlinks() call
    // reuses.
    if (set_str(&hc->expnfilename, &hc->maxexpnfilename, cp) < 0 ||
        set_str(&hc->pathinfo, &hc->maxpathinfo, pi) < 0)
        return internal_error(hc);

    if (hc->pathinfo[0] != '\0') {
        size_t ol = strlen(hc->origfilename), pl = strlen(hc->pathinfo);
        // Removes the remainder from the original name too: "www/a/b" with pathinfo "a/b" has
        // lengths 7 and 3, the tail at 4 matches, and the slash at 3 becomes the end, leaving
        // "www". The length test keeps i - 1 from going below 0.
        if (ol > pl) {
            size_t i = ol - pl;
            if (strcmp(&hc->origfilename[i], hc->pathinfo) == 0)
                hc->origfilename[i - 1] = '\0';
        }
    }

    // "cgi-bin/" names go to the phone-app procedures as they are, once they
    // are known not to lead out of the tree.
    bool cgi = strstr(hc->expnfilename, "cgi-bin/") != nullptr;
    std::string stripped;
    // Just one of the two checks runs. The first only judges the name, which is then kept whole;
    // the second also fills stripped, which replaces expnfilename below.
    if (cgi ? httpd_cgi_name_check(hc->expnfilename) < 0
            : httpd_web_tree_strip(hc->expnfilename, &stripped) < 0) {
        httpd_syslog(LOG_NOTICE, "%.80s URL \"%.80s\" goes outside the web tree",
                     httpd_ntoa(&hc->client_addr), hc->encodedurl);
        httpd_send_err(hc, 403, err403title, "", err403form, hc->encodedurl);
        return -1;
    }
    if (cgi)
        return 0;
    if (set_str(&hc->expnfilename, &hc->maxexpnfilename, stripped.c_str()) < 0)
        return internal_error(hc);
    return 0;
}

// Frees the strings but does not close conn_fd. Clearing the pointers, the maxima and the mark
// makes a second call do nothing and lets httpd_init_conn() allocate the record anew.
void httpd_destroy_conn(httpd_conn *hc)
{
    if (hc->initialized) {
        free(hc->read_buf);
        free(hc->decodedurl);
        free(hc->origfilename);
        free(hc->expnfilename);
        free(hc->encodings);
        free(hc->pathinfo);
        free(hc->query);
        free(hc->accept);
        free(hc->accepte);
        free(hc->reqhost);
        free(hc->hostdir);
        free(hc->remoteuser);
        free(hc->response);
        hc->read_buf = hc->decodedurl = hc->origfilename = hc->expnfilename = nullptr;
        hc->encodings = hc->pathinfo = hc->query = hc->accept = hc->accepte = nullptr;
        hc->reqhost = hc->hostdir = hc->remoteuser = hc->response = nullptr;
        hc->read_size = hc->maxdecodedurl = hc->maxorigfilename = hc->maxexpnfilename = 0;
        hc->maxencodings = hc->maxpathinfo = hc->maxquery = hc->maxaccept = hc->maxaccepte = 0;
        hc->maxreqhost = hc->maxhostdir = hc->maxremoteuser = hc->maxresponse = 0;
        hc->initialized = 0;
    }
}

// Reads the flags first so that the others are kept, and writes only when there is a change.
// Errors are ignored. httpd_clear_ndelay() is the reverse.
void httpd_set_ndelay(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags != -1 && !(flags & O_NDELAY))
        (void)fcntl(fd, F_SETFL, flags | O_NDELAY);
}

void httpd_clear_ndelay(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags != -1 && (flags & O_NDELAY))
        (void)fcntl(fd, F_SETFL, flags & ~(int)O_NDELAY);
}

namespace {
// Repeats `op(done)` (bytes moved, 0 at the end, -1 on error) until `nbytes`
// are moved; an interrupted or would-block call is retried a second later.
template <typename Op> ssize_t transfer_fully(size_t nbytes, Op op)
{
    // op gets the count moved so far and asks for the rest: if the first of 10 bytes' calls moves
    // 4, the next is op(4) for 6. A result below nbytes means the end was reached; an error gives
    // -1 even if some bytes were moved. Retries have no limit, so the call can last as long as the
    // other side stalls.
    size_t done = 0;
    while (done < nbytes) {
        ssize_t r = op(done);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            kz_clock_sleep_us(1000000);
            continue;
        }
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += (size_t)r;
    }
    return (ssize_t)done;
}
} // namespace

// Returns fewer than nbytes only when the data ends early, so callers should compare the count and
// not just test for -1.
extern "C" ssize_t httpd_read_fully(int fd, void *buf, size_t nbytes)
{
    return transfer_fully(nbytes, [&](size_t done) {
        return read(fd, (char *)buf + done, nbytes - done);
    });
}

extern "C" ssize_t httpd_write_fully(int fd, const void *buf, size_t nbytes)
{
    return transfer_fully(nbytes, [&](size_t done) {
        // Sockets never raise SIGPIPE here; other descriptors are written plainly.
        ssize_t r = send(fd, (const char *)buf + done, nbytes - done, MSG_NOSIGNAL);
        // send() works on sockets only; ENOTSOCK shows that fd is a file or pipe, and the same
        // bytes are then written with write().
        if (r < 0 && errno == ENOTSOCK)
            r = write(fd, (const char *)buf + done, nbytes - done);
        return r;
    });
}

void httpd_logstats(long secs)
{
    // The test also keeps the average from dividing by zero. Growth counts towards the bytes but
    // not the strings, so the average reflects the sizes buffers have grown to.
    if (str_alloc_count > 0)
        httpd_syslog(LOG_NOTICE, "  libhttpd - %d strings allocated, %lu bytes (%g bytes/str)",
                     str_alloc_count, (unsigned long)str_alloc_size,
                     (float)str_alloc_size / str_alloc_count);
}
