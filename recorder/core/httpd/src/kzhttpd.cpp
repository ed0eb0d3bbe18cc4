// The server loop of kzhttpd: connection slots, reading, sending,
// lingering, idle time-outs and statistics.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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
#include <vector>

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
// A slot is watched for reading in CNST_READING and CNST_LINGERING and for writing in
// CNST_SENDING. In CNST_PAUSING its descriptor is not watched at all, and wakeup_timer brings it
// back. Code that changes the state must keep the watcher in step.
enum { CNST_FREE = 0, CNST_READING, CNST_SENDING, CNST_PAUSING, CNST_LINGERING };

constexpr int SPARE_FDS = 10;
constexpr int CGI_LIMIT = 30;
constexpr long OCCASIONAL_TIME = 120000;
constexpr long IDLE_TIME = 5000;
constexpr int IDLE_READ_TIMELIMIT = 60;
constexpr int IDLE_SEND_TIMELIMIT = 300;
constexpr long LINGER_TIME = 500;
// Upper bound of the file bytes offered in one call; it keeps the count within a 32-bit size type.
constexpr int64_t MAX_SEND = 1000000000;
// The stop flag is looked at least this often (real milliseconds).
constexpr long STOP_POLL_MS = 100;
// Once stopping, a download still moving may go on this long (platform ms);
// one that moved nothing for STALL_MS is not moving.
constexpr uint64_t STOP_GRACE_MS = 1000;
constexpr uint64_t STALL_MS = 500;
// After accept ran out of descriptors the listening socket rests this long.
constexpr long ACCEPT_BACKOFF_MS = 250;

// One connection slot. Free slots are chained by index through next_free_connect, with -1 at the
// end. hc stays allocated when the connection closes and serves the next one. The byte indexes are
// offsets into the mapped file, and end_byte_index is exclusive.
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
    uint64_t moved_at; // platform ms of the last bytes sent
};

connecttab *connects = nullptr;
int num_connects = 0, max_connects = 0, first_free_connect = -1;
// Counts the httpd_conn records allocated, not the open connections, so it does not fall when a
// connection closes.
int httpd_conn_count = 0;
httpd_server *hs = nullptr;
std::atomic<bool> g_running{false};

// The listening socket is watched unless the table is full, descriptors ran
// out (then `listen_timer` brings it back) or the server is stopping.
bool listen_watched = false;
Timer *listen_timer = nullptr;
bool stopping = false;

bool stop_asked() { return __atomic_load_n(&terminate, __ATOMIC_SEQ_CST) != 0; }

void listen_unwatch(void)
{
    if (listen_watched) {
        fdwatch_del_fd(hs->listen4_fd);
        listen_watched = false;
    }
}

void listen_cancel_timer(void)
{
    if (listen_timer != nullptr) {
        tmr_cancel(listen_timer);
        listen_timer = nullptr;
    }
}

// Watches the listening socket again when a connection can be taken.
void listen_resume(void)
{
    if (stopping || listen_watched || listen_timer != nullptr || hs == nullptr ||
        hs->listen4_fd < 0 || num_connects >= max_connects)
        return;
    fdwatch_add_fd(hs->listen4_fd, nullptr, FDW_READ);
    listen_watched = true;
}

void listen_backoff_over(ClientData client_data, struct timeval *nowP)
{
    // The pointer has to be cleared first, since listen_resume does nothing while a rest is
    // pending.
    listen_timer = nullptr;
    listen_resume();
}

// No descriptor for a new connection: rest instead of polling a socket that
// stays ready. A connection that closes ends the rest early.
void listen_backoff(struct timeval *tvP)
{
    listen_unwatch();
    if (listen_timer == nullptr) {
        listen_timer = tmr_create(tvP, listen_backoff_over, JunkClientData, ACCEPT_BACKOFF_MS, 0);
        if (listen_timer == nullptr) {
            httpd_syslog(LOG_CRIT, "tmr_create(listen_backoff) failed");
            // Without a timer, and perhaps with no open connection whose closing would help,
            // nothing would bring the socket back, so it is watched again at once.
            listen_resume();
        }
    }
}

void really_clear_connection(connecttab *c, struct timeval *tvP);

void linger_clear_connection(ClientData client_data, struct timeval *nowP)
{
    connecttab *c = (connecttab *)client_data.p;
    // This timer is the one being run, so it is forgotten before really_clear_connection, which
    // would cancel it otherwise.
    c->linger_timer = nullptr;
    really_clear_connection(c, nowP);
}

// Ends a connection in one or two stages. With should_linger set, the sending side is shut and
// input is drained until the client closes or LINGER_TIME is over; without it the slot is freed at
// once. A call for a slot that already lingers clears should_linger and so takes the second way.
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
        // The watcher refuses a descriptor it already holds, so the old entry goes before the one
        // for reading is added. A paused connection has no entry to remove.
        if (c->conn_state != CNST_PAUSING)
            fdwatch_del_fd(c->hc->conn_fd);
        c->conn_state = CNST_LINGERING;
        // Shutting down acts on the connection itself and not just on this descriptor, so it is
        // left out when a hook has taken the socket over.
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

// Frees the slot for good. The descriptor leaves the watcher before the connection is closed,
// because the system can give the same number to the next socket, and the byte count is added to
// the statistics while the record still belongs to this connection.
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
    // The slot goes to the head of the free list, so the one freed last is used first, along with
    // its allocated record.
    c->next_free_connect = first_free_connect;
    first_free_connect = (int)(c - connects);
    --num_connects;
    // A descriptor and a slot are free again.
    listen_cancel_timer();
    // The rest timer had to be cancelled first, as listen_resume returns early while one is set.
    // During a stop this call has no effect.
    listen_resume();
}

// Closes a connection now, whatever its state (no lingering).
void close_now(connecttab *c, struct timeval *tvP)
{
    if (c->wakeup_timer != nullptr) {
        tmr_cancel(c->wakeup_timer);
        c->wakeup_timer = nullptr;
    }
    if (c->linger_timer != nullptr) {
        tmr_cancel(c->linger_timer);
        c->linger_timer = nullptr;
    }
    c->hc->should_linger = 0;
    really_clear_connection(c, tvP);
}

void finish_connection(connecttab *c, struct timeval *tvP)
{
    // The buffered response has to go out before clear_connection, which may shut the sending
    // side.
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
    // The timer has fired, so the pointer must not be left for clear_connection or close_now to
    // cancel.
    c->wakeup_timer = nullptr;
    if (c->conn_state == CNST_PAUSING) {
        c->conn_state = CNST_SENDING;
        fdwatch_add_fd(c->hc->conn_fd, c, FDW_WRITE);
    }
}

// 1: end the turn; 0: go on with the client descriptors.
int handle_newconnect(struct timeval *tvP, int listen_fd)
{
    // Takes connections until none is waiting. That usual end returns 1, and the main loop then
    // polls again before serving clients; their descriptors are still ready at that poll, so
    // nothing is lost.
    for (;;) {
        if (num_connects >= max_connects) {
            httpd_syslog(LOG_WARNING, "too many connections!");
            // The waiting connections stay queued until a slot frees.
            listen_unwatch();
            // Running the due timers here lets idle time-outs and ended lingers free slots before
            // the turn goes on.
            tmr_run(tvP);
            return 0;
        }
        if (first_free_connect == -1 || connects[first_free_connect].conn_state != CNST_FREE) {
            httpd_syslog(LOG_CRIT, "the connects free list is messed up");
            return 1;
        }
        connecttab *c = &connects[first_free_connect];
        if (c->hc == nullptr) {
            // Records are allocated at the first use of a slot, so memory follows the highest
            // number of slots used and not max_connects.
            c->hc = (httpd_conn *)calloc(1, sizeof(httpd_conn));
            if (c->hc == nullptr) {
                httpd_syslog(LOG_CRIT, "out of memory allocating an httpd_conn");
                return 1;
            }
            c->hc->initialized = 0;
            c->hc->conn_fd = -1;
            ++httpd_conn_count;
        }
        int got = httpd_get_conn(hs, listen_fd, c->hc);
        int err = errno;
        switch (got) {
        case GC_FAIL:
            // Only a shortage of descriptors makes the listening socket rest. After other failures
            // it stays watched and the next turn tries again.
            if (err == EMFILE || err == ENFILE)
                listen_backoff(tvP);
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
        // The slot leaves the free list only after the accept succeeded, so the failure returns
        // above have nothing to undo.
        first_free_connect = c->next_free_connect;
        c->next_free_connect = -1;
        ++num_connects;
        // httpd_get_conn() hands the socket over non-blocking already.
        fdwatch_add_fd(c->hc->conn_fd, c, FDW_READ);
        __atomic_add_fetch(&stats_connections, 1, __ATOMIC_RELAXED); // read by other threads
        if (num_connects > stats_simultaneous)
            stats_simultaneous = num_connects;
    }
}

void handle_read(connecttab *c, struct timeval *tvP)
{
    httpd_conn *hc = c->hc;
    // A full buffer grows by 1000 bytes as long as its size is at most 5000. A size of 4600
    // becomes 5600; when that is full too, the request is answered with 400, as it is when memory
    // runs out.
    if (hc->read_idx >= hc->read_size) {
        if (hc->read_size > 5000 ||
            httpd_realloc_str(&hc->read_buf, &hc->read_size, hc->read_size + 1000) < 0) {
            answer_400(c, tvP);
            return;
        }
    }
    ssize_t sz = read(hc->conn_fd, &hc->read_buf[hc->read_idx], hc->read_size - hc->read_idx);
    // The client closed its sending side before the request was complete. It may still be reading,
    // so it gets an answer.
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
    // The terminator is not counted in read_idx, so the next read overwrites it and the text stays
    // contiguous.
    hc->read_buf[hc->read_idx] = '\0';
    c->active_at = tvP->tv_sec;

    // The hook is asked after every read that brought data, before the server looks at the
    // request, and so it may be shown an incomplete one.
    HttpdDistribLinkFn link = httpd_distrib_link();
    if (link != nullptr) {
        int r = link(hc->conn_fd, hc->read_buf, (int)hc->read_idx);
        if (r != 200) {
            // Set before the next two calls because clear_connection relies on it to leave the
            // sending side open.
            hc->handed_over = 1;
            httpd_write_response(hc);
            clear_connection(c, tvP);
            return;
        }
    }

    // An incomplete request leaves the slot in CNST_READING, and the next bytes are appended to
    // the same buffer.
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

    // last_byte_index is inclusive and end_byte_index is not, hence the added 1: a range of 100 to
    // 199 gives 100 and 200, so 100 bytes are sent. A whole file of 500 bytes runs from 0 to 500,
    // and an unknown length gives an end of 0.
    if (hc->got_range) {
        c->next_byte_index = hc->first_byte_index;
        c->end_byte_index = hc->last_byte_index + 1;
    } else if (hc->bytes_to_send < 0) {
        c->end_byte_index = 0;
    } else {
        c->end_byte_index = hc->bytes_to_send;
    }

    // Without a mapped file there is no body for handle_send, so the buffered response is written
    // and the connection ends within this turn.
    if (hc->file_address == nullptr) {
        c->next_byte_index = hc->bytes_sent;
        finish_connection(c, tvP);
        return;
    }
    // An empty file has nothing to send after the head, and finish_connection writes that.
    if (c->next_byte_index >= c->end_byte_index) {
        finish_connection(c, tvP);
        return;
    }
    c->conn_state = CNST_SENDING;
    c->started_at = tvP->tv_sec;
    // The download counts as moving from this moment. Otherwise a stop before its first bytes
    // would compare against an old time and close it as stalled.
    c->moved_at = kz_clock_ms();
    c->wouldblock_delay = 0;
    // The switch from reading to writing needs a delete and an add, since fdwatch_add_fd rejects a
    // descriptor that is already watched.
    fdwatch_del_fd(hc->conn_fd);
    fdwatch_add_fd(hc->conn_fd, c, FDW_WRITE);
}

// Sends one piece per turn, so that a large file does not keep the other connections waiting.
// While part of the head is left, head and file data go out together in one sendmsg call.
// MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal that could end the process.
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
        // Each blocked attempt lengthens the pause by 100 ms: 100, 200, 300. Each successful send
        // takes 100 off again, down to 100. The descriptor is unwatched meanwhile, so a client
        // that takes data slowly does not wake the loop for every small gap in its socket buffer.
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
        // These errors are ordinary when a client breaks off a download, so they are not logged.
        if (errno != EPIPE && errno != EINVAL && errno != ECONNRESET)
            httpd_syslog(LOG_ERR, "write - %m sending %.80s", hc->encodedurl);
        clear_connection(c, tvP);
        return;
    }

    c->active_at = tvP->tv_sec;
    c->moved_at = kz_clock_ms();
    // The bytes sent are charged to the head first. With a head of 300, a send of 1000 moves the
    // file position by 700; a send of 120 leaves 180 bytes of head, moved to the front of the
    // buffer, and the file position unchanged.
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
    // The input is read only to be thrown away. The end of input or an error closes the
    // connection; more data does not restart linger_timer, so a client that keeps sending cannot
    // prolong the wait.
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

// Checks the whole table every IDLE_TIME, so a time-out may come up to about 5 s late: a client
// silent for 60 s is dropped between 60 and 65 s. active_at moves with bytes received or sent.
// Lingering slots are passed over because they have a timer of their own.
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
                // No error page here, since part of the response may already have reached the
                // client.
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
    // The store is atomic because other threads read this counter.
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
    // Two reports within the same second would give 0, and the rates divide by this value.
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

// Closes what is still open without lingering, then releases the records of all slots, free ones
// included. Watcher entries and slot timers are left alone here; shut_down ends the watcher and
// the timers afterwards.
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

// The order matters. The statistics are logged while the counters are intact, the connections go
// before the map cache whose files they may be sending, and the listening socket is unwatched
// while hs still holds its descriptor. It also runs after a polling failure, when begin_stop may
// not have been called.
void shut_down(void)
{
    struct timeval tv;
    httpd_now(&tv);
    logstats(&tv);
    httpd_reap_children(hs, 1);
    free_connects(&tv);
    listen_cancel_timer();
    if (hs != nullptr) {
        listen_unwatch();
        httpd_server *ths = hs;
        hs = nullptr;
        httpd_terminate(ths);
    }
    mmc_term();
    tmr_term();
    fdwatch_term();
    httpd_syslog(LOG_NOTICE, "exiting");
}

int listen_port(void)
{
    return kz_tcp_port(80);
}

// Turns a wait on the platform clock into real milliseconds for poll, rounded up: 1200001 ns
// becomes 2 ms. Rounding down would wake the loop before the timer is due and make it spin. Zero
// and negative values pass through unchanged.
long real_ms(long platform_ms)
{
    if (platform_ms <= 0)
        return platform_ms;
    uint64_t ns = kz_clock_real_ns((uint64_t)platform_ms * 1000u);
    return (long)((ns + 999999) / 1000000);
}

// Descriptors the process holds now, of the first `nfiles`.
int count_open_fds(int nfiles)
{
    std::vector<struct pollfd> p((size_t)nfiles);
    for (int i = 0; i < nfiles; ++i) {
        p[(size_t)i].fd = i;
        p[(size_t)i].events = 0;
        p[(size_t)i].revents = 0;
    }
    int open_fds = 0;
    // With no events asked for and no waiting, POLLNVAL marks the numbers that are not open, so
    // one call covers the whole range. If poll fails, each number is tried with fcntl instead.
    if (poll(p.data(), (nfds_t)nfiles, 0) >= 0) {
        for (const struct pollfd &e : p)
            if (!(e.revents & POLLNVAL))
                ++open_fds;
        return open_fds;
    }
    for (int i = 0; i < nfiles; ++i)
        if (fcntl(i, F_GETFD) != -1)
            ++open_fds;
    return open_fds;
}

// Stopping: nothing new is taken, and every connection but a moving download
// is closed at once (moving downloads get STOP_GRACE_MS to finish).
void begin_stop(void)
{
    // Set first, so that connections closing from now on cannot have listen_resume watch the
    // socket again.
    stopping = true;
    listen_cancel_timer();
    listen_unwatch();
    if (hs->listen4_fd != -1) {
        close(hs->listen4_fd);
        hs->listen4_fd = -1;
    }
}

void close_all_but_moving(struct timeval *tvP)
{
    uint64_t now = kz_clock_ms();
    for (int cnum = 0; cnum < max_connects; ++cnum) {
        connecttab *c = &connects[cnum];
        if (c->conn_state == CNST_FREE)
            continue;
        // Called on every turn of a stop, so a download that stalls later is closed then. One that
        // is paused goes at once, even if it sent something a moment ago.
        if (c->conn_state != CNST_SENDING || now - c->moved_at >= STALL_MS)
            close_now(c, tvP);
    }
}

int run(void)
{
    pthread_setname_np(pthread_self(), "kzhttpdmain");
    tzset();
    // Has to come before httpd_initialize, which is given the web-tree root of this run.
    httpd_settings_load();

    int nfiles = fdwatch_get_nfiles();
    if (nfiles < 0) {
        httpd_syslog(LOG_CRIT, "fdwatch initialization failure");
        return -1;
    }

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
    // The rest of the process holds descriptors too: the table gets what is
    // free now, less a few for files and listings.
    max_connects = nfiles - count_open_fds(nfiles) - SPARE_FDS;
    // The listening socket is open by now and is part of the count. With 1024 descriptors and 40
    // in use, 974 slots remain. A nearly full process still gets one slot, which the free-list
    // set-up below needs.
    if (max_connects < 1)
        max_connects = 1;

    // Undoes what the start-up did so far once the server is up.
    auto start_failed = [] {
        // Every use of this comes before the slot table exists, so there is no table to free.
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
        // Chains the slots in order; three slots get 1, 2 and, from the line after the loop, -1.
        connects[cnum].next_free_connect = cnum + 1;
        connects[cnum].hc = nullptr;
    }
    connects[max_connects - 1].next_free_connect = -1;
    first_free_connect = 0;
    num_connects = 0;
    httpd_conn_count = 0;

    stopping = false;
    listen_timer = nullptr;
    fdwatch_add_fd(hs->listen4_fd, nullptr, FDW_READ);
    listen_watched = true;

    int ret = 0;
    uint64_t stop_deadline = 0;
    for (;;) {
        // The deadline is fixed once, when the stop is first seen, so later turns cannot extend
        // it.
        if (!stopping && stop_asked()) {
            begin_stop();
            stop_deadline = kz_clock_ms() + STOP_GRACE_MS;
        }
        httpd_reap_children(hs, 0);
        long ms;
        httpd_now(&tv);
        if (stopping) {
            close_all_but_moving(&tv);
            uint64_t now_ms = kz_clock_ms();
            // Listing processes still running hold the stop back as well as connections, but
            // neither beyond the deadline.
            if ((num_connects == 0 && httpd_child_count() == 0) || now_ms >= stop_deadline)
                break;
            ms = real_ms((long)(stop_deadline - now_ms));
        } else {
            ms = real_ms(tmr_mstimeout(&tv));
        }
        // Setting the stop flag does not wake poll, so each wait is kept short. A negative value,
        // which poll would take as waiting without end, gets the same bound.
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
        // The wait may have taken a while, so the time is read again before it is stored as
        // activity or compared with timers.
        httpd_now(&tv);
        if (num_ready == 0) {
            tmr_run(&tv);
            continue;
        }
        if (listen_watched && fdwatch_check_fd(hs->listen4_fd)) {
            if (handle_newconnect(&tv, hs->listen4_fd))
                continue;
        }
        void *cd;
        while ((cd = fdwatch_get_next_client_data()) != (void *)-1) {
            // Skips the listening socket, handled above, and descriptors that were removed earlier
            // in this turn.
            if (cd == nullptr)
                continue;
            connecttab *c = (connecttab *)cd;
            if (c->conn_state == CNST_FREE || c->hc == nullptr)
                continue;
            httpd_conn *hc = c->hc;
            // Since the descriptor was reported by poll, a zero here normally stands for an error
            // condition, and the connection is ended without another read or send.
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
        // Timers run after the clients were served, so that bytes moved in this turn count before
        // idle checks the slots.
        tmr_run(&tv);
    }
    shut_down();
    return ret;
}
} // namespace

int httpd_stopping(void) { return stop_asked() ? 1 : 0; }

extern "C" int kzhttpd_start_main(void)
{
    bool expected = false;
    // The slot table, the watcher and hs are shared by the whole process, so just one run may be
    // active. A second caller gets -1 and leaves the first one undisturbed.
    if (!g_running.compare_exchange_strong(expected, true)) {
        httpd_syslog(LOG_ERR, "kzhttpd is already running");
        return -1;
    }
    int r = run();
    // Released only after run has returned, when its shared state is torn down and a new start can
    // build it again.
    g_running.store(false);
    return r;
}
