// The module IPC library over a nanomsg pair socket. One endpoint per
// process: the recorder's server or the interface's client.
#include <nanomsg/nn.h>
#include <nanomsg/pair.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "internal.h"
#include "../testing/kz_msg_hook.h"

static_assert(sizeof(msg_frame_head) == 144, "frame head is 144 bytes on the wire");
static_assert(offsetof(msg_frame_head, src) == 4, "src offset");
static_assert(offsetof(msg_frame_head, des) == 68, "des offset");
static_assert(offsetof(msg_frame_head, id) == 132, "id offset");
static_assert(offsetof(msg_frame_head, ack) == 136, "ack offset");
static_assert(offsetof(msg_frame_head, len) == 140, "len offset");

namespace {

constexpr int kRecvTimeoutMs = 100; // receive thread checks for stop this often
constexpr int kSendTimeoutMs = 200; // a missing peer does not hold the sender long
constexpr int kConnectWaitMs = 2000; // a client's first connection, at most
// A module message carries at most this many payload bytes; the largest valid
// frame is its head and that payload. The transport drops a larger frame
// before it is received (the link to the peer breaks and is made again).
constexpr int kMaxPayload = MSG_PAYLOAD_MAX;
constexpr int kMaxFrame = int(sizeof(msg_frame_head)) + kMaxPayload;

struct MsgState {
    std::shared_mutex mu; // shared: senders; exclusive: init/uninit
    int sock = -1;
    msg_server_cb server_cb = nullptr;
    msg_client_cb client_cb = nullptr;
    pthread_t thread{};
    bool running = false;
    std::atomic<bool> stop{false};
};

std::atomic<msg_write_hook_fn> g_write_hook{nullptr};
std::atomic<void *> g_write_hook_ctx{nullptr};

MsgState &ms()
{
    static MsgState *s = new MsgState;
    return *s;
}

// Reason a frame is malformed, or NULL when it is well formed.
const char *check_frame(const void *buf, int size, const msg_frame_head **head, const void **payload)
{
    if (head)
        *head = nullptr;
    if (payload)
        *payload = nullptr;
    if (!buf || size < int(sizeof(msg_frame_head)))
        return "shorter than its head";
    const char *b = static_cast<const char *>(buf);
    uint32_t magic;
    int32_t len;
    memcpy(&magic, b + offsetof(msg_frame_head, magic), sizeof magic);
    memcpy(&len, b + offsetof(msg_frame_head, len), sizeof len);
    if (magic != MSG_FRAME_MAGIC)
        return "bad magic";
    if (!memchr(b + offsetof(msg_frame_head, src), 0, MSG_NAME_MAX) ||
        !memchr(b + offsetof(msg_frame_head, des), 0, MSG_NAME_MAX))
        return "module name not terminated";
    if (len < 0)
        return "negative length";
    int extra = size - int(sizeof(msg_frame_head));
    if (extra != 0 && extra != len)
        return "payload size differs from its length";
    if (head)
        *head = reinterpret_cast<const msg_frame_head *>(buf);
    if (payload)
        *payload = extra ? b + sizeof(msg_frame_head) : nullptr;
    return nullptr;
}

void deliver(MsgState &s, const void *buf, int size)
{
    const msg_frame_head *h;
    const void *payload;
    const char *why = check_frame(buf, size, &h, &payload);
    if (why) {
        KZ_LOGE(KZC_TAG, "dropped a malformed frame of %d bytes: %s", size, why);
        return;
    }
    msg_frame_head head;
    memcpy(&head, h, sizeof head);
    // The payload is handed over in a copy with one NUL after it, so a text
    // payload can be read as a string without running past its end.
    char *copy = nullptr;
    if (payload) {
        copy = static_cast<char *>(malloc(size_t(head.len) + 1));
        if (!copy) {
            KZ_LOGE(KZC_TAG, "no memory for a payload of %d bytes", head.len);
            return;
        }
        memcpy(copy, payload, size_t(head.len));
        copy[head.len] = 0;
    }
    if (s.server_cb)
        s.server_cb(head.src, head.des, head.id, copy, head.len, head.ack);
    else if (s.client_cb)
        s.client_cb(head.src, head.des, head.id, copy, head.len);
    free(copy);
}

void *recv_thread(void *)
{
    MsgState &s = ms();
    pthread_setname_np(pthread_self(), "KZ-msg-recv");
    int sock = s.sock;
    uint64_t broken = nn_get_statistic(sock, NN_STAT_BROKEN_CONNECTIONS);
    while (!s.stop.load()) {
        void *buf = nullptr;
        int n = nn_recv(sock, &buf, NN_MSG, 0);
        uint64_t now_broken = nn_get_statistic(sock, NN_STAT_BROKEN_CONNECTIONS);
        if (now_broken != broken && now_broken != uint64_t(-1)) {
            broken = now_broken;
            KZ_LOGE(KZC_TAG, "link to the peer broken: the peer went away, or a frame above %d bytes was dropped",
                    kMaxFrame);
        }
        if (n < 0) {
            int e = nn_errno();
            if (e == ETIMEDOUT || e == EAGAIN || e == EINTR)
                continue;
            if (e == EBADF || e == ETERM)
                break;
            KZ_LOGE(KZC_TAG, "receive failed: %s", nn_strerror(e));
            msSleep(10);
            continue;
        }
        deliver(s, buf, n);
        nn_freemsg(buf);
    }
    return nullptr;
}

bool make_parent(const std::string &addr)
{
    if (addr.compare(0, 6, "ipc://") != 0)
        return true;
    std::string p = addr.substr(6);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    return kzc::make_dirs(p.substr(0, slash));
}

int open_endpoint(const char *url, bool server, msg_server_cb scb, msg_client_cb ccb)
{
    if (!url || (!scb && !ccb))
        return -1;
    char addr[512];
    if (kz_ipc_addr(url, addr, sizeof addr) != 0)
        return -1;
    MsgState &s = ms();
    std::unique_lock<std::shared_mutex> g(s.mu);
    if (s.sock >= 0) {
        KZ_LOGE(KZC_TAG, "the message endpoint is already open");
        return -1;
    }
    int sock = nn_socket(AF_SP, NN_PAIR);
    if (sock < 0) {
        KZ_LOGE(KZC_TAG, "nn_socket failed: %s", nn_strerror(nn_errno()));
        return -1;
    }
    int rto = kRecvTimeoutMs, sto = kSendTimeoutMs;
    nn_setsockopt(sock, NN_SOL_SOCKET, NN_RCVTIMEO, &rto, sizeof rto);
    nn_setsockopt(sock, NN_SOL_SOCKET, NN_SNDTIMEO, &sto, sizeof sto);
    int maxsz = kMaxFrame; // nothing larger is ever received or copied
    nn_setsockopt(sock, NN_SOL_SOCKET, NN_RCVMAXSIZE, &maxsz, sizeof maxsz);
    if (server)
        make_parent(addr);
    int ep = server ? nn_bind(sock, addr) : nn_connect(sock, addr);
    if (ep < 0) {
        KZ_LOGE(KZC_TAG, "%s %s failed: %s", server ? "bind" : "connect", addr, nn_strerror(nn_errno()));
        nn_close(sock);
        return -1;
    }
    // A client's connection is made in the background: on a busy machine it
    // can take longer than a send's time-out, and the first messages (an
    // interface's start-up prompt) would be lost. Its server is there as a
    // rule: the connection is waited for, a bounded time when it is not.
    if (!server) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
        while (nn_get_statistic(sock, NN_STAT_ESTABLISHED_CONNECTIONS) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s.sock = sock;
    s.server_cb = scb;
    s.client_cb = ccb;
    s.stop.store(false);
    return 0;
}

} // namespace

extern "C" {

int msg_parse_frame(const void *buf, int size, const msg_frame_head **head, const void **payload)
{
    return check_frame(buf, size, head, payload) ? -1 : 0;
}

int msg_init_server(const char *url, msg_server_cb cb) { return open_endpoint(url, true, cb, nullptr); }

int msg_init_client(const char *url, msg_client_cb cb) { return open_endpoint(url, false, nullptr, cb); }

int msg_run(void)
{
    MsgState &s = ms();
    std::unique_lock<std::shared_mutex> g(s.mu);
    if (s.sock < 0)
        return -1;
    if (s.running)
        return 0;
    if (pthread_create(&s.thread, nullptr, recv_thread, nullptr) != 0) {
        KZ_LOGE(KZC_TAG, "cannot start the receive thread");
        return -1;
    }
    s.running = true;
    return 0;
}

void msg_set_write_hook(msg_write_hook_fn fn, void *ctx)
{
    g_write_hook_ctx.store(ctx);
    g_write_hook.store(fn);
}

int msg_write_ack(const char *src, const char *des, uint32_t id, const void *data, int len, uint32_t ack)
{
    if (!src || !des || len < 0 || strlen(src) >= MSG_NAME_MAX || strlen(des) >= MSG_NAME_MAX) {
        KZ_LOGE(KZC_TAG, "refused to send message %u: bad module name or length %d", id, len);
        return -1;
    }
    if (data && len > kMaxPayload) {
        KZ_LOGE(KZC_TAG, "refused to send message %u: payload of %d bytes, at most %d", id, len, kMaxPayload);
        return -1;
    }
    if (msg_write_hook_fn hook = g_write_hook.load())
        return hook(src, des, id, data, len, ack, g_write_hook_ctx.load());
    size_t body = data ? size_t(len) : 0;
    size_t total = sizeof(msg_frame_head) + body;
    MsgState &s = ms();
    std::shared_lock<std::shared_mutex> g(s.mu);
    if (s.sock < 0)
        return -1;
    void *buf = nn_allocmsg(total, 0);
    if (!buf)
        return -1;
    msg_frame_head h;
    memset(&h, 0, sizeof h);
    h.magic = MSG_FRAME_MAGIC;
    memcpy(h.src, src, strlen(src));
    memcpy(h.des, des, strlen(des));
    h.id = id;
    h.ack = ack;
    h.len = len;
    memcpy(buf, &h, sizeof h);
    if (body)
        memcpy(static_cast<char *>(buf) + sizeof h, data, body);
    int n = nn_send(s.sock, &buf, NN_MSG, 0);
    if (n < 0) {
        int e = nn_errno();
        nn_freemsg(buf);
        KZ_LOGD(KZC_TAG, "send of message %u to %s failed: %s", id, des, nn_strerror(e));
        return -1;
    }
    return n;
}

int msg_write(const char *src, const char *des, uint32_t id, const void *data, int len)
{
    return msg_write_ack(src, des, id, data, len, MSG_ACK_NONE);
}

int msg_uninit(void)
{
    MsgState &s = ms();
    pthread_t th{};
    bool join = false;
    {
        std::unique_lock<std::shared_mutex> g(s.mu);
        if (s.sock < 0)
            return -1;
        s.stop.store(true);
        join = s.running;
        th = s.thread;
    }
    // Joined outside the lock: a callback may still be sending.
    if (join) {
        if (pthread_equal(th, pthread_self()))
            pthread_detach(th); // called from a callback: the thread ends on return
        else
            pthread_join(th, nullptr);
    }
    std::unique_lock<std::shared_mutex> g(s.mu);
    if (s.sock >= 0)
        nn_close(s.sock);
    s.sock = -1;
    s.running = false;
    s.server_cb = nullptr;
    s.client_cb = nullptr;
    return 0;
}

} // extern "C"
