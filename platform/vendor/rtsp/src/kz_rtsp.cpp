// Stand-in for the outside RTSP library libkz_rtsp: the ten functions the
// recorder looks up, served by GStreamer's RTSP server. Each created channel
// is a live stream at rtsp://<host>:<port>/<name> fed through an appsrc.
//
// Host side records, all under the root:
//   /.host/rtsp_calls.log    one line per call with its arguments and result
//   /.host/rtsp_chn<N>.es    the Annex-B video handed to channel N
//   /.host/rtsp_fail         (read, optional) names of functions that fail:
//                            "InitRTSP", "StartRTSP"
//
// A build without GStreamer for its target (KZ_RTSP_LIVE 0: the ARMv7 cross
// build) keeps the calls, their results, the log and the dumps, and serves no
// live stream.
#if KZ_RTSP_LIVE
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#else
#include <sys/stat.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "kz_root.h"
#include "kz_rtsp_lib.h"

// Keeps up to three video channels and one server in a single shared state, and exports C
// functions that change it under one mutex. A frame is logged, appended to its channel's dump and,
// in a live build, pushed into the appsrc of the media that GStreamer built for a client.
// GStreamer's callbacks run on the loop thread and set or clear that appsrc. Channels and server
// may be created in either order, but StartRTSP needs InitRTSP first, and StopRTSP belongs before
// DeInitRTSP because it uses the loop and context released there.
#define RTSP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kChannels = 3;

// One channel's settings and live state, read and written with Server::mu held.
struct Channel {
    bool created = false;
    std::string name;
    int type = 0;
    KZRtspIFrameReq req = nullptr;
    void *reqCtx = nullptr;
#if KZ_RTSP_LIVE
    // An owned reference: whoever clears or replaces it must unref it.
    GstElement *appsrc = nullptr; // while a client's media is prepared
#endif
    bool needKey = true;          // the media begins on a key frame
    FILE *dump = nullptr;
};

// The mutex is not recursive, so neither the recorder's callback nor the thread join may run while
// it is held.
struct Server {
    std::mutex mu;
#if KZ_RTSP_LIVE
    GMainContext *ctx = nullptr;
    GMainLoop *loop = nullptr;
    GThread *thread = nullptr;
    GstRTSPServer *server = nullptr;
    // Id of the listening source within ctx; 0 while not attached.
    guint source = 0;
#else
    // Plain flags under the names of the live build's pointers, so that tests such as "s.server &&
    // !s.thread" serve both builds.
    bool server = false;
    bool thread = false;
#endif
    bool paused = false;
    Channel chn[kChannels];
};

// Built on first use, which C++ makes safe between threads; exports and GStreamer callbacks reach
// the same state through it.
Server &srv()
{
    static Server s;
    return s;
}

void logCall(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends one line and closes the file again, so the log is complete on disk after each call. It
// has its own mutex, and callers log outside Server::mu, so slow file access does not hold up the
// channels.
void logCall(const char *fmt, ...)
{
    static std::mutex logMu;
    std::string path = kz::path("/.host/rtsp_calls.log");
    std::lock_guard<std::mutex> g(logMu);
    FILE *f = fopen(path.c_str(), "a");
    // The first open fails when the directory does not exist yet; create it and try once more. If
    // that fails too, the line is dropped and the call goes on.
    if (!f) {
        std::string dir = kz::path("/.host");
#if KZ_RTSP_LIVE
        g_mkdir_with_parents(dir.c_str(), 0755);
#else
        mkdir(dir.c_str(), 0755);
#endif
        f = fopen(path.c_str(), "a");
    }
    if (!f)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

// True when the host asks the function `name` to fail.
bool failRequested(const char *name)
{
    std::string path = kz::path("/.host/rtsp_fail");
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buf[256];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // A plain substring search in the first 255 bytes: separators do not matter, but a longer name
    // that contains this one also matches.
    return strstr(buf, name) != nullptr;
}

#if KZ_RTSP_LIVE
bool gstReady()
{
    static std::once_flag once;
    static bool ok = false;
    // GStreamer is initialised once per process; a failure is remembered, and later InitRTSP calls
    // fail as well.
    std::call_once(once, [] { ok = gst_init_check(nullptr, nullptr, nullptr) != FALSE; });
    return ok;
}

// Maps a request path to a channel number, or -1. Leading slashes are skipped, so "/main" finds
// the channel named "main"; the rest must match exactly. The caller holds the lock.
int channelOfPath(Server &s, const char *path)
{
    if (!path)
        return -1;
    while (*path == '/')
        ++path;
    for (int i = 0; i < kChannels; ++i)
        if (s.chn[i].created && s.chn[i].name == path)
            return i;
    return -1;
}

// The media is being torn down: giving up the appsrc makes SendRTSPVideo stop pushing to it. The
// channel number travels in the data pointer.
void onUnprepared(GstRTSPMedia *, gpointer data)
{
    Server &s = srv();
    int n = GPOINTER_TO_INT(data);
    std::lock_guard<std::mutex> g(s.mu);
    if (s.chn[n].appsrc) {
        gst_object_unref(s.chn[n].appsrc);
        s.chn[n].appsrc = nullptr;
    }
}

// Runs when the factory has built a media for a client. It finds the appsrc by the name given in
// the launch string, sets it up for the channel's codec and stores it, from which point
// SendRTSPVideo can feed it.
void onMediaConfigure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    Server &s = srv();
    int n = GPOINTER_TO_INT(data);
    GstElement *bin = gst_rtsp_media_get_element(media);
    GstElement *src = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "src");
    gst_object_unref(bin);
    if (!src)
        return;
    std::lock_guard<std::mutex> g(s.mu);
    const bool hevc = s.chn[n].type == KZ_RTSP_STREAM_H265;
    GstCaps *caps = gst_caps_new_simple(hevc ? "video/x-h265" : "video/x-h264", "stream-format", G_TYPE_STRING,
                                        "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr);
    // Frames arrive without timestamps, so do-timestamp lets the appsrc stamp them with the time
    // they are pushed.
    g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, nullptr);
    gst_caps_unref(caps);
    if (s.chn[n].appsrc)
        gst_object_unref(s.chn[n].appsrc);
    // The lookup returned a reference of its own, which passes to the channel here.
    s.chn[n].appsrc = src;
    s.chn[n].needKey = true;
    g_signal_connect(media, "unprepared", G_CALLBACK(onUnprepared), GINT_TO_POINTER(n));
}

// A client starts playing: ask the channel's encoder for a key frame.
void onPlayRequest(GstRTSPClient *, GstRTSPContext *ctx, gpointer)
{
    Server &s = srv();
    KZRtspIFrameReq req = nullptr;
    void *reqCtx = nullptr;
    int n;
    {
        // Copy the callback under the lock and call it after release: it may hand over a frame at
        // once, and SendRTSPVideo takes the same lock.
        std::lock_guard<std::mutex> g(s.mu);
        n = channelOfPath(s, ctx && ctx->uri ? ctx->uri->abspath : nullptr);
        if (n >= 0) {
            req = s.chn[n].req;
            reqCtx = s.chn[n].reqCtx;
        }
    }
    logCall("PlayRequest chn=%d", n);
    if (req)
        req(reqCtx);
}

void onClientConnected(GstRTSPServer *, GstRTSPClient *client, gpointer)
{
    g_signal_connect(client, "play-request", G_CALLBACK(onPlayRequest), nullptr);
}

// Mounts channel n on the server (lock held).
void mount(Server &s, int n)
{
    // Does nothing until both server and channel exist. InitRTSP and CreateRTSPChn both call it,
    // so whichever comes second does the mounting.
    if (!s.server || !s.chn[n].created)
        return;
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(s.server);
    GstRTSPMediaFactory *f = gst_rtsp_media_factory_new();
    const bool hevc = s.chn[n].type == KZ_RTSP_STREAM_H265;
    // config-interval=-1 repeats the parameter sets with every IDR frame, so a client that joins
    // late can decode. Any type other than H265 is treated as H264.
    gst_rtsp_media_factory_set_launch(f, hevc ? "( appsrc name=src ! rtph265pay name=pay0 pt=96 config-interval=-1 )"
                                              : "( appsrc name=src ! rtph264pay name=pay0 pt=96 config-interval=-1 )");
    // All clients of a channel share one media, which is why one appsrc per channel is enough.
    gst_rtsp_media_factory_set_shared(f, TRUE);
    g_signal_connect(f, "media-configure", G_CALLBACK(onMediaConfigure), GINT_TO_POINTER(n));
    std::string path = "/" + s.chn[n].name;
    // The mount points take over the factory's reference, so only mounts is released below.
    gst_rtsp_mount_points_add_factory(mounts, path.c_str(), f);
    g_object_unref(mounts);
}

// Builds the path from the stored name, so it must run before the channel gets a new one.
void unmount(Server &s, int n)
{
    if (!s.server)
        return;
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(s.server);
    std::string path = "/" + s.chn[n].name;
    gst_rtsp_mount_points_remove_factory(mounts, path.c_str());
    g_object_unref(mounts);
}

GstRTSPFilterResult dropClient(GstRTSPServer *, GstRTSPClient *, gpointer) { return GST_RTSP_FILTER_REMOVE; }

gpointer loopThread(gpointer data)
{
    GMainLoop *loop = static_cast<GMainLoop *>(data);
    g_main_loop_run(loop);
    return nullptr;
}

gboolean quitLoop(gpointer data)
{
    g_main_loop_quit(static_cast<GMainLoop *>(data));
    return G_SOURCE_REMOVE;
}
#else
bool gstReady() { return true; }
void mount(Server &, int) {}
void unmount(Server &, int) {}
#endif

// Drops what the channel holds; the caller has the lock and has unmounted it. With the dump
// closed, the next frame after a new creation opens the file afresh and overwrites it.
void releaseChannel(Channel &c)
{
#if KZ_RTSP_LIVE
    if (c.appsrc)
        gst_object_unref(c.appsrc);
    c.appsrc = nullptr;
#endif
    if (c.dump)
        fclose(c.dump);
    c.dump = nullptr;
    c.created = false;
    c.req = nullptr;
    c.reqCtx = nullptr;
}

} // namespace

RTSP_EXPORT int InitRTSP(uint16_t port)
{
    Server &s = srv();
    int ok = 0;
    if (!failRequested("InitRTSP") && gstReady()) {
        std::lock_guard<std::mutex> g(s.mu);
#if KZ_RTSP_LIVE
        // With a server already present the call still succeeds, but the port given first stays in
        // force.
        if (!s.server) {
            // A private context keeps the server's sources off the process's default main loop.
            s.ctx = g_main_context_new();
            s.loop = g_main_loop_new(s.ctx, FALSE);
            s.server = gst_rtsp_server_new();
            char service[16];
            snprintf(service, sizeof service, "%u", unsigned(port));
            gst_rtsp_server_set_service(s.server, service);
            g_signal_connect(s.server, "client-connected", G_CALLBACK(onClientConnected), nullptr);
            // Mount the channels created before the server existed.
            for (int i = 0; i < kChannels; ++i)
                mount(s, i);
        }
#else
        s.server = true;
#endif
        ok = 1;
    }
    logCall("InitRTSP port=%u -> %d", unsigned(port), ok);
    return ok;
}

RTSP_EXPORT void DeInitRTSP(void)
{
    Server &s = srv();
    {
        std::lock_guard<std::mutex> g(s.mu);
#if KZ_RTSP_LIVE
        // The channels stay created, so a later InitRTSP mounts them again; until a new media is
        // configured their frames reach only the dump.
        for (Channel &c : s.chn)
            if (c.appsrc) {
                gst_object_unref(c.appsrc);
                c.appsrc = nullptr;
            }
        if (s.server)
            g_object_unref(s.server);
        s.server = nullptr;
        if (s.loop)
            g_main_loop_unref(s.loop);
        s.loop = nullptr;
        if (s.ctx)
            g_main_context_unref(s.ctx);
        s.ctx = nullptr;
#else
        s.server = false;
#endif
    }
    logCall("DeInitRTSP");
}

RTSP_EXPORT int StartRTSP(void)
{
    Server &s = srv();
    int ok = 0;
    if (!failRequested("StartRTSP")) {
        std::lock_guard<std::mutex> g(s.mu);
        // Fails before InitRTSP and also when already started: a second StartRTSP without a
        // StopRTSP returns 0.
        if (s.server && !s.thread) {
#if KZ_RTSP_LIVE
            // Attach before the thread starts, so the loop has its listening source from the
            // beginning. An id of 0 means that listening failed, for instance on a port in use.
            s.source = gst_rtsp_server_attach(s.server, s.ctx);
            if (s.source) {
                s.thread = g_thread_new("kz-rtsp", loopThread, s.loop);
                ok = 1;
            }
#else
            s.thread = true;
            ok = 1;
#endif
        }
    }
    logCall("StartRTSP -> %d", ok);
    return ok;
}

RTSP_EXPORT void StopRTSP(void)
{
    Server &s = srv();
#if KZ_RTSP_LIVE
    GThread *t = nullptr;
    {
        // Taking the thread out under the lock makes a repeated StopRTSP find none and only log.
        // The lock is released before the join, because callbacks on the loop thread need it to
        // finish.
        std::lock_guard<std::mutex> g(s.mu);
        t = s.thread;
        s.thread = nullptr;
    }
    if (t) {
        gst_rtsp_server_client_filter(s.server, dropClient, nullptr);
        // Quit from inside the loop: a quit before the thread has entered
        // g_main_loop_run would be lost and the join would never return.
        GSource *quit = g_idle_source_new();
        g_source_set_callback(quit, quitLoop, s.loop, nullptr);
        g_source_attach(quit, s.ctx);
        g_source_unref(quit);
        g_thread_join(t);
        std::lock_guard<std::mutex> g(s.mu);
        // Source ids belong to their context, and g_source_remove would search the default one, so
        // the source is looked up in ctx.
        if (GSource *src = g_main_context_find_source_by_id(s.ctx, s.source))
            g_source_destroy(src);
        s.source = 0;
    }
#else
    {
        std::lock_guard<std::mutex> g(s.mu);
        s.thread = false;
    }
#endif
    logCall("StopRTSP");
}

RTSP_EXPORT void PauseRTSP(void)
{
    Server &s = srv();
    {
        std::lock_guard<std::mutex> g(s.mu);
        // Paused frames are still logged and dumped; only the push to the live media is held back.
        s.paused = true;
    }
    logCall("PauseRTSP");
}

#ifndef KZ_RTSP_WITHOUT_RESUME
RTSP_EXPORT void ResumeRTSP(void)
{
    Server &s = srv();
    {
        std::lock_guard<std::mutex> g(s.mu);
        s.paused = false;
    }
    logCall("ResumeRTSP");
}
#endif

RTSP_EXPORT void SendRTSPVideo(uint8_t chn, const uint8_t *data, uint32_t len, int key)
{
    Server &s = srv();
    // Logged before the checks, so refused frames show up in the log too.
    logCall("SendRTSPVideo chn=%u len=%u key=%d", unsigned(chn), len, key);
    if (chn >= kChannels || !data || !len)
        return;
#if KZ_RTSP_LIVE
    GstElement *src = nullptr;
#endif
    {
        std::lock_guard<std::mutex> g(s.mu);
        Channel &c = s.chn[chn];
        if (!c.created)
            return;
        if (!c.dump) {
            std::string path = kz::path("/.host/rtsp_chn" + std::to_string(chn) + ".es");
            c.dump = fopen(path.c_str(), "wb");
        }
        if (c.dump) {
            fwrite(data, 1, len, c.dump);
            // Flushed per frame so that the dump can be read while the channel is still open.
            fflush(c.dump);
        }
#if KZ_RTSP_LIVE
        // A new media starts with needKey set. For frames with key 0, 0, 1, 0 the first two are
        // left out, the third clears the flag and is pushed, and the fourth follows.
        if (c.appsrc && key)
            c.needKey = false;
        if (!s.paused && c.appsrc && !c.needKey)
            src = GST_ELEMENT(gst_object_ref(c.appsrc));
#endif
    }
#if KZ_RTSP_LIVE
    if (!src)
        return;
    GstBuffer *buf = gst_buffer_new_allocate(nullptr, len, nullptr);
    // The bytes are copied, so the caller may reuse its memory once the call returns.
    gst_buffer_fill(buf, 0, data, len);
    // Marks a frame that depends on earlier ones, so that elements downstream do not take it for a
    // key frame.
    if (!key)
        GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    // The push takes ownership of the buffer; only the appsrc reference is left to release.
    gst_app_src_push_buffer(GST_APP_SRC(src), buf);
    gst_object_unref(src);
#endif
}

RTSP_EXPORT int IsInited(void)
{
    Server &s = srv();
    int r;
    {
        std::lock_guard<std::mutex> g(s.mu);
        // StopRTSP leaves this at 1; only DeInitRTSP resets it.
        r = s.server ? 1 : 0;
    }
    logCall("IsInited -> %d", r);
    return r;
}

RTSP_EXPORT int CreateRTSPChn(uint8_t chn, const char *name, int type, KZRtspIFrameReq req, void *ctx)
{
    Server &s = srv();
    int ok = 0;
    if (chn < kChannels && name && *name) {
        std::lock_guard<std::mutex> g(s.mu);
        Channel &c = s.chn[chn];
        // Creating an existing channel replaces it: the old path is unmounted while its name is
        // still stored, then the old dump and appsrc are released.
        if (c.created)
            unmount(s, chn);
        releaseChannel(c);
        c.created = true;
        c.name = name;
        c.type = type;
        c.req = req;
        c.reqCtx = ctx;
        mount(s, chn);
        ok = 1;
    }
    logCall("CreateRTSPChn chn=%u name=%s type=%d -> %d", unsigned(chn), name ? name : "(null)", type, ok);
    return ok;
}

RTSP_EXPORT int RemoveRTSPChn(uint8_t chn)
{
    Server &s = srv();
    int ok = 0;
    if (chn < kChannels) {
        std::lock_guard<std::mutex> g(s.mu);
        Channel &c = s.chn[chn];
        // Removing a channel that was not created returns 0 and changes nothing.
        if (c.created) {
            unmount(s, chn);
            releaseChannel(c);
            ok = 1;
        }
    }
    logCall("RemoveRTSPChn chn=%u -> %d", unsigned(chn), ok);
    return ok;
}

// The recorder finds these functions by name at run time, where no compiler compares signatures; a
// mismatch with the shared header stops the build here instead.
static_assert(std::is_same<decltype(&InitRTSP), KZRtspInitFn>::value, "InitRTSP");
static_assert(std::is_same<decltype(&DeInitRTSP), KZRtspDeInitFn>::value, "DeInitRTSP");
static_assert(std::is_same<decltype(&StartRTSP), KZRtspStartFn>::value, "StartRTSP");
static_assert(std::is_same<decltype(&StopRTSP), KZRtspStopFn>::value, "StopRTSP");
static_assert(std::is_same<decltype(&PauseRTSP), KZRtspPauseFn>::value, "PauseRTSP");
static_assert(std::is_same<decltype(&SendRTSPVideo), KZRtspSendVideoFn>::value, "SendRTSPVideo");
static_assert(std::is_same<decltype(&IsInited), KZRtspIsInitedFn>::value, "IsInited");
static_assert(std::is_same<decltype(&CreateRTSPChn), KZRtspCreateChnFn>::value, "CreateRTSPChn");
static_assert(std::is_same<decltype(&RemoveRTSPChn), KZRtspRemoveChnFn>::value, "RemoveRTSPChn");
