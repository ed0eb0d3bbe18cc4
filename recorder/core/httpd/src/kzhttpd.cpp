// The server loop of kzhttpd: connection slots, reading, sending,
// lingering, idle time-outs and statistics.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "httpd_internal.h"

extern "C" {
KZ_API int terminate = 0;
KZ_API int64_t start_time = 0;
KZ_API int64_t stats_time = 0;
KZ_API int32_t stats_connections = 0;
KZ_API int64_t stats_bytes = 0;
KZ_API int32_t stats_simultaneous = 0;
KZ_API ClientData JunkClientData;
}

namespace {
enum { CNST_FREE = 0, CNST_READING, CNST_SENDING, CNST_PAUSING, CNST_LINGERING };

constexpr int SPARE_FDS = 10;
constexpr int CGI_LIMIT = 30;
constexpr long OCCASIONAL_TIME = 120000;
constexpr long IDLE_TIME = 5000;
constexpr int IDLE_READ_TIMELIMIT = 60;
constexpr int IDLE_SEND_TIMELIMIT = 300;
constexpr long LINGER_TIME = 500;
constexpr int64_t MAX_SEND = 1000000000;
// The stop flag is looked at least this often (real milliseconds).
constexpr long STOP_POLL_MS = 100;

struct connecttab {
    int conn_state;
    int next_free_connect;
    httpd_conn *hc;
    int64_t started_at;
    int64_t active_at;
    Timer *wakeup_timer;
    Timer *linger_timer;
    long wouldblock_delay;
    int64_t end_byte_index;
    int64_t next_byte_index;
};

connecttab *connects = nullptr;
int num_connects = 0, max_connects = 0, first_free_connect = -1;
int httpd_conn_count = 0;
httpd_server *hs = nullptr;
std::atomic<bool> g_running{false};

bool stop_asked() { return __atomic_load_n(&terminate, __ATOMIC_SEQ_CST) != 0; }

void really_clear_connection(connecttab *c, struct timeval *tvP);

void linger_clear_connection(ClientData client_data, struct timeval *nowP)
{
    connecttab *c = (connecttab *)client_data.p;
    c->linger_timer = nullptr;
    really_clear_connection(c, nowP);
}

void clear_connection(connecttab *c, struct timeval *tvP)
{
    if (c->wakeup_timer != nullptr) {
        tmr_cancel(c->wakeup_timer);
        c->wakeup_timer = nullptr;
    }
    if (c->conn_state == CNST_LINGERING) {
        if (c->linger_timer != nullptr) {
            tmr_cancel(c->linger_timer);
            c->linger_timer = nullptr;
        }
        c->hc->should_linger = 0;
    }
    if (c->hc->should_linger) {
        if (c->conn_state != CNST_PAUSING)
            fdwatch_del_fd(c->hc->conn_fd);
        c->conn_state = CNST_LINGERING;
        if (!c->hc->handed_over)
            shutdown(c->hc->conn_fd, SHUT_WR);
        fdwatch_add_fd(c->hc->conn_fd, c, FDW_READ);
        if (c->linger_timer != nullptr)
            httpd_syslog(LOG_ERR, "replacing non-null linger_timer!");
        ClientData cd;
        cd.p = c;
        c->linger_timer = tmr_create(tvP, linger_clear_connection, cd, LINGER_TIME, 0);
        if (c->linger_timer == nullptr)
            httpd_syslog(LOG_CRIT, "tmr_create(linger_clear_connection) failed");
    } else {
        really_clear_connection(c, tvP);
    }
}

void really_clear_connection(connecttab *c, struct timeval *tvP)
{
    stats_bytes += c->hc->bytes_sent;
    if (c->conn_state != CNST_PAUSING)
        fdwatch_del_fd(c->hc->conn_fd);
    httpd_close_conn(c->hc, tvP);
    if (c->linger_timer != nullptr) {
        tmr_cancel(c->linger_timer);
        c->linger_timer = nullptr;
    }
    c->conn_state = CNST_FREE;
    c->next_free_connect = first_free_connect;
    first_free_connect = (int)(c - connects);
    --num_connects;
}

void finish_connection(connecttab *c, struct timeval *tvP)
{
    httpd_write_response(c->hc);
    clear_connection(c, tvP);
}

void answer_400(connecttab *c, struct timeval *tvP)
{
    httpd_send_err(c->hc, 400, httpd_err400title, "", httpd_err400form, "");
    finish_connection(c, tvP);
}

void wakeup_connection(ClientData client_data, struct timeval *nowP)
{
    connecttab *c = (connecttab *)client_data.p;
    c->wakeup_timer = nullptr;
    if (c->conn_state == CNST_PAUSING) {
        c->conn_state = CNST_SENDING;
        fdwatch_add_fd(c->hc->conn_fd, c, FDW_WRITE);
    }
}

// 1: end the turn; 0: go on with the client descriptors.
int handle_newconnect(struct timeval *tvP, int listen_fd)
{
    for (;;) {
        if (num_connects >= max_connects) {
            httpd_syslog(LOG_WARNING, "too many connections!");
            tmr_run(tvP);
            return 0;
        }
        if (first_free_connect == -1 || connects[first_free_connect].conn_state != CNST_FREE) {
            httpd_syslog(LOG_CRIT, "the connects free list is messed up");
            return 1;
        }
        connecttab *c = &connects[first_free_connect];
        if (c->hc == nullptr) {
            c->hc = (httpd_conn *)calloc(1, sizeof(httpd_conn));
            if (c->hc == nullptr) {
                httpd_syslog(LOG_CRIT, "out of memory allocating an httpd_conn");
                return 1;
            }
            c->hc->initialized = 0;
            c->hc->conn_fd = -1;
            ++httpd_conn_count;
        }
        switch (httpd_get_conn(hs, listen_fd, c->hc)) {
        case GC_FAIL:
            tmr_run(tvP);
            return 0;
        case GC_NO_MORE:
            return 1;
        default:
            break;
        }
        c->conn_state = CNST_READING;
        c->active_at = tvP->tv_sec;
        c->wakeup_timer = nullptr;
        c->linger_timer = nullptr;
        c->wouldblock_delay = 0;
        c->next_byte_index = 0;
        first_free_connect = c->next_free_connect;
        c->next_free_connect = -1;
        ++num_connects;
        httpd_set_ndelay(c->hc->conn_fd);
        fdwatch_add_fd(c->hc->conn_fd, c, FDW_READ);
        __atomic_add_fetch(&stats_connections, 1, __ATOMIC_RELAXED); // read by other threads
        if (num_connects > stats_simultaneous)
            stats_simultaneous = num_connects;
    }
}

void handle_read(connecttab *c, struct timeval *tvP)
{
    httpd_conn *hc = c->hc;
    if (hc->read_idx >= hc->read_size) {
        if (hc->read_size > 5000 ||
            httpd_realloc_str(&hc->read_buf, &hc->read_size, hc->read_size + 1000) < 0) {
            answer_400(c, tvP);
            return;
        }
    }
    ssize_t sz = read(hc->conn_fd, &hc->read_buf[hc->read_idx], hc->read_size - hc->read_idx);
    if (sz == 0) {
        answer_400(c, tvP);
        return;
    }
    if (sz < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        answer_400(c, tvP);
        return;
    }
    hc->read_idx += (size_t)sz;
    hc->read_buf[hc->read_idx] = '\0';
    c->active_at = tvP->tv_sec;

    HttpdDistribLinkFn link = httpd_distrib_link();
    if (link != nullptr) {
        int r = link(hc->conn_fd, hc->read_buf, (int)hc->read_idx);
        if (r != 200) {
            hc->handed_over = 1;
            httpd_write_response(hc);
            clear_connection(c, tvP);
            return;
        }
    }

    switch (httpd_got_request(hc)) {
    case GR_NO_REQUEST:
        return;
    case GR_BAD_REQUEST:
        answer_400(c, tvP);
        return;
    default:
        break;
    }
    if (httpd_parse_request(hc) < 0) {
        finish_connection(c, tvP);
        return;
    }
    if (httpd_start_request(hc, tvP) < 0) {
        finish_connection(c, tvP);
        return;
    }

    if (hc->got_range) {
        c->next_byte_index = hc->first_byte_index;
        c->end_byte_index = hc->last_byte_index + 1;
    } else if (hc->bytes_to_send < 0) {
        c->end_byte_index = 0;
    } else {
        c->end_byte_index = hc->bytes_to_send;
    }

    if (hc->file_address == nullptr) {
        c->next_byte_index = hc->bytes_sent;
        finish_connection(c, tvP);
        return;
    }
    if (c->next_byte_index >= c->end_byte_index) {
        finish_connection(c, tvP);
        return;
    }
    c->conn_state = CNST_SENDING;
    c->started_at = tvP->tv_sec;
    c->wouldblock_delay = 0;
    fdwatch_del_fd(hc->conn_fd);
    fdwatch_add_fd(hc->conn_fd, c, FDW_WRITE);
}

void handle_send(connecttab *c, struct timeval *tvP)
{
    httpd_conn *hc = c->hc;
    int64_t left = c->end_byte_index - c->next_byte_index;
    size_t n = (size_t)(left > MAX_SEND ? MAX_SEND : left);
    ssize_t sz;
    if (hc->responselen == 0) {
        sz = send(hc->conn_fd, hc->file_address + c->next_byte_index, n, MSG_NOSIGNAL);
    } else {
        struct iovec iv[2];
        iv[0].iov_base = hc->response;
        iv[0].iov_len = hc->responselen;
        iv[1].iov_base = hc->file_address + c->next_byte_index;
        iv[1].iov_len = n;
        struct msghdr msg;
        memset(&msg, 0, sizeof(msg));
        msg.msg_iov = iv;
        msg.msg_iovlen = 2;
        sz = sendmsg(hc->conn_fd, &msg, MSG_NOSIGNAL);
    }
    if (sz < 0 && errno == EINTR)
        return;
    if (sz == 0 || (sz < 0 && (errno == EWOULDBLOCK || errno == EAGAIN))) {
        c->wouldblock_delay += 100;
        c->conn_state = CNST_PAUSING;
        fdwatch_del_fd(hc->conn_fd);
        if (c->wakeup_timer != nullptr)
            httpd_syslog(LOG_ERR, "replacing non-null wakeup_timer!");
        ClientData cd;
        cd.p = c;
        c->wakeup_timer = tmr_create(tvP, wakeup_connection, cd, c->wouldblock_delay, 0);
        if (c->wakeup_timer == nullptr)
            httpd_syslog(LOG_CRIT, "tmr_create(wakeup_connection) failed");
        return;
    }
    if (sz < 0) {
        if (errno != EPIPE && errno != EINVAL && errno != ECONNRESET)
            httpd_syslog(LOG_ERR, "write - %m sending %.80s", hc->encodedurl);
        clear_connection(c, tvP);
        return;
    }

    c->active_at = tvP->tv_sec;
    if (hc->responselen > 0) {
        if ((size_t)sz < hc->responselen) {
            size_t newlen = hc->responselen - (size_t)sz;
            memmove(hc->response, &hc->response[sz], newlen);
            hc->responselen = newlen;
            sz = 0;
        } else {
            sz -= (ssize_t)hc->responselen;
            hc->responselen = 0;
        }
    }
    c->next_byte_index += sz;
    hc->bytes_sent += sz;
    if (c->next_byte_index >= c->end_byte_index) {
        finish_connection(c, tvP);
        return;
    }
    if (c->wouldblock_delay > 100)
        c->wouldblock_delay -= 100;
}

void handle_linger(connecttab *c, struct timeval *tvP)
{
    char buf[4096];
    ssize_t r = read(c->hc->conn_fd, buf, sizeof(buf));
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (r <= 0)
        really_clear_connection(c, tvP);
}

void occasional(ClientData client_data, struct timeval *nowP)
{
    mmc_cleanup(nowP);
    tmr_cleanup();
}

void idle(ClientData client_data, struct timeval *nowP)
{
    for (int cnum = 0; cnum < max_connects; ++cnum) {
        connecttab *c = &connects[cnum];
        switch (c->conn_state) {
        case CNST_READING:
            if (nowP->tv_sec - c->active_at >= IDLE_READ_TIMELIMIT) {
                httpd_syslog(LOG_INFO, "%.80s connection timed out reading",
                             httpd_ntoa(&c->hc->client_addr));
                httpd_send_err(c->hc, 408, httpd_err408title, "", httpd_err408form, "");
                finish_connection(c, nowP);
            }
            break;
        case CNST_SENDING:
        case CNST_PAUSING:
            if (nowP->tv_sec - c->active_at >= IDLE_SEND_TIMELIMIT) {
                httpd_syslog(LOG_INFO, "%.80s connection timed out sending",
                             httpd_ntoa(&c->hc->client_addr));
                clear_connection(c, nowP);
            }
            break;
        default:
            break;
        }
    }
}

void server_logstats(long secs)
{
    if (secs > 0)
        httpd_syslog(LOG_NOTICE,
                     "  kzhttpd - %ld connections (%g/sec), %d max simultaneous, %lld bytes "
                     "(%g/sec), %d httpd_conns allocated",
                     (long)stats_connections, (float)stats_connections / secs,
                     (int)stats_simultaneous, (long long)stats_bytes, (float)stats_bytes / secs,
                     httpd_conn_count);
    __atomic_store_n(&stats_connections, 0, __ATOMIC_RELAXED);
    stats_bytes = 0;
    stats_simultaneous = 0;
}

void logstats(struct timeval *nowP)
{
    struct timeval tv;
    if (nowP == nullptr) {
        httpd_now(&tv);
        nowP = &tv;
    }
    int64_t now = nowP->tv_sec;
    long up_secs = (long)(now - start_time);
    long stats_secs = (long)(now - stats_time);
    if (stats_secs == 0)
        stats_secs = 1;
    stats_time = now;
    httpd_syslog(LOG_NOTICE, "up %ld seconds, stats for %ld seconds:", up_secs, stats_secs);
    server_logstats(stats_secs);
    httpd_logstats(stats_secs);
    mmc_logstats(stats_secs);
    fdwatch_logstats(stats_secs);
    tmr_logstats(stats_secs);
}

void free_connects(struct timeval *tvP)
{
    if (connects == nullptr)
        return;
    for (int cnum = 0; cnum < max_connects; ++cnum) {
        connecttab *c = &connects[cnum];
        if (c->conn_state != CNST_FREE)
            httpd_close_conn(c->hc, tvP);
        if (c->hc != nullptr) {
            httpd_destroy_conn(c->hc);
            free(c->hc);
            --httpd_conn_count;
            c->hc = nullptr;
        }
    }
    free(connects);
    connects = nullptr;
    num_connects = 0;
}

void shut_down(void)
{
    struct timeval tv;
    httpd_now(&tv);
    logstats(&tv);
    httpd_reap_children(hs, 1);
    free_connects(&tv);
    if (hs != nullptr) {
        httpd_server *ths = hs;
        hs = nullptr;
        if (ths->listen4_fd != -1)
            fdwatch_del_fd(ths->listen4_fd);
        httpd_terminate(ths);
    }
    mmc_term();
    tmr_term();
    fdwatch_term();
    httpd_syslog(LOG_NOTICE, "exiting");
}

int listen_port(void)
{
    const char *p = getenv("KZ_HTTPD_PORT");
    if (p != nullptr && *p != '\0') {
        char *end = nullptr;
        long v = strtol(p, &end, 10);
        if (end != p && *end == '\0' && v > 0 && v < 65536)
            return (int)v;
    }
    return 80;
}

long real_ms(long platform_ms)
{
    if (platform_ms <= 0)
        return platform_ms;
    uint64_t ns = kz_clock_real_ns((uint64_t)platform_ms * 1000u);
    return (long)((ns + 999999) / 1000000);
}

int run(void)
{
    pthread_setname_np(pthread_self(), "kzhttpdmain");
    tzset();
    httpd_settings_load();

    int nfiles = fdwatch_get_nfiles();
    if (nfiles < 0) {
        httpd_syslog(LOG_CRIT, "fdwatch initialization failure");
        return -1;
    }
    max_connects = nfiles - SPARE_FDS;

    tmr_init();
    struct sockaddr_in sa4;
    memset(&sa4, 0, sizeof(sa4));
    sa4.sin_family = AF_INET;
    sa4.sin_addr.s_addr = htonl(INADDR_ANY);
    sa4.sin_port = htons((uint16_t)listen_port());
    hs = httpd_initialize(nullptr, &sa4, nullptr, CGI_LIMIT, DEFAULT_CHARSET, "", -1,
                          httpd_web_root(), 0, nullptr, 1, 1);
    if (hs == nullptr) {
        fdwatch_term();
        return -1;
    }

    // Undoes what the start-up did so far once the server is up.
    auto start_failed = [] {
        httpd_terminate(hs);
        hs = nullptr;
        tmr_term();
        fdwatch_term();
        return -1;
    };
    JunkClientData.l = 0;
    if (tmr_create(nullptr, occasional, JunkClientData, OCCASIONAL_TIME, 1) == nullptr) {
        httpd_syslog(LOG_CRIT, "tmr_create(occasional) failed");
        return start_failed();
    }
    if (tmr_create(nullptr, idle, JunkClientData, IDLE_TIME, 1) == nullptr) {
        httpd_syslog(LOG_CRIT, "tmr_create(idle) failed");
        return start_failed();
    }

    struct timeval tv;
    httpd_now(&tv);
    start_time = stats_time = tv.tv_sec;
    __atomic_store_n(&stats_connections, 0, __ATOMIC_RELAXED);
    stats_bytes = 0;
    stats_simultaneous = 0;

    connects = (connecttab *)calloc((size_t)max_connects, sizeof(connecttab));
    if (connects == nullptr) {
        httpd_syslog(LOG_CRIT, "out of memory allocating a connecttab");
        return start_failed();
    }
    for (int cnum = 0; cnum < max_connects; ++cnum) {
        connects[cnum].conn_state = CNST_FREE;
        connects[cnum].next_free_connect = cnum + 1;
        connects[cnum].hc = nullptr;
    }
    connects[max_connects - 1].next_free_connect = -1;
    first_free_connect = 0;
    num_connects = 0;
    httpd_conn_count = 0;

    fdwatch_add_fd(hs->listen4_fd, nullptr, FDW_READ);

    int ret = 0;
    bool listening = true;
    while (!stop_asked() || num_connects > 0) {
        if (listening && stop_asked()) {
            // Stopping: no new connections, the running ones finish.
            fdwatch_del_fd(hs->listen4_fd);
            listening = false;
        }
        httpd_reap_children(hs, 0);
        httpd_now(&tv);
        long ms = real_ms(tmr_mstimeout(&tv));
        if (ms < 0 || ms > STOP_POLL_MS)
            ms = STOP_POLL_MS;
        int num_ready = fdwatch(ms);
        if (num_ready < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            httpd_syslog(LOG_ERR, "fdwatch - %m");
            ret = -1;
            break;
        }
        httpd_now(&tv);
        if (num_ready == 0) {
            tmr_run(&tv);
            continue;
        }
        if (listening && fdwatch_check_fd(hs->listen4_fd)) {
            if (handle_newconnect(&tv, hs->listen4_fd))
                continue;
        }
        void *cd;
        while ((cd = fdwatch_get_next_client_data()) != (void *)-1) {
            if (cd == nullptr)
                continue;
            connecttab *c = (connecttab *)cd;
            if (c->conn_state == CNST_FREE || c->hc == nullptr)
                continue;
            httpd_conn *hc = c->hc;
            if (!fdwatch_check_fd(hc->conn_fd)) {
                clear_connection(c, &tv);
            } else {
                switch (c->conn_state) {
                case CNST_READING: handle_read(c, &tv); break;
                case CNST_SENDING: handle_send(c, &tv); break;
                case CNST_LINGERING: handle_linger(c, &tv); break;
                default: break;
                }
            }
        }
        tmr_run(&tv);
    }
    if (!listening && hs != nullptr && hs->listen4_fd != -1) {
        // Already unwatched: close it without the watcher.
        close(hs->listen4_fd);
        hs->listen4_fd = -1;
    }
    shut_down();
    return ret;
}
} // namespace

extern "C" int kzhttpd_start_main(void)
{
    bool expected = false;
    if (!g_running.compare_exchange_strong(expected, true)) {
        httpd_syslog(LOG_ERR, "kzhttpd is already running");
        return -1;
    }
    int r = run();
    g_running.store(false);
    return r;
}
