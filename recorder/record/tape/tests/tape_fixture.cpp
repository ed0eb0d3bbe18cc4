/*
 * Sets up and tears down a simulated recorder for each test, then inspects what the tapes wrote.
 * Bus sinks record messages into a BusLog under its mutex, and its getters take the same lock, so
 * a test can read results while other threads still post. SetUp brings up the platform, card and
 * configuration before the bus log starts. A test then calls configure, startFront and createPair;
 * the pair takes its frame rate and encoders from the front. The remaining helpers run ffprobe,
 * ffmpeg, sqlite3 and djpeg and turn their text output into values to compare.
 */
#include "tape_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "kz_asyn_file.h"
#include "kz_bus.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_mvcmsg.h"
#include "kz_timesync.h"

namespace tapetest {

namespace {

BusLog *g_bus = nullptr;

// Copies the payload by pointer and length into a string, so the entry outlives the message and
// may hold zero bytes. A null destination or null data becomes an empty string. The entry is built
// before locking, so the mutex covers only the push.
int onIpc(void *msg, void *ctx)
{
    auto *b = static_cast<BusLog *>(ctx);
    auto *m = static_cast<MsgSendIPCMsg_T *>(msg);
    IpcMsg r{m->pszDest ? m->pszDest : "", m->nMsgId,
             m->pData ? std::string(static_cast<const char *>(m->pData), m->nLen) : std::string()};
    std::lock_guard<std::mutex> g(b->mu);
    b->ipc.push_back(r);
    return 0;
}

int onStopUrgent(void *, void *ctx)
{
    auto *b = static_cast<BusLog *>(ctx);
    std::lock_guard<std::mutex> g(b->mu);
    ++b->stopUrgent;
    return 0;
}

int onStopPark(void *msg, void *ctx)
{
    auto *b = static_cast<BusLog *>(ctx);
    std::lock_guard<std::mutex> g(b->mu);
    ++b->stopPark;
    b->lastParkType = static_cast<MsgStopParkVideo_T *>(msg)->nRecType;
    return 0;
}

int onStartNormal(void *, void *ctx)
{
    auto *b = static_cast<BusLog *>(ctx);
    std::lock_guard<std::mutex> g(b->mu);
    ++b->startNormal;
    return 0;
}

// Posted messages run at once on the posting thread (the sinks only count).
void runPosted(uint32_t evt) { OnMVCAsynEvt(evt); }

// The redirect lands at the end of the command, so in a pipeline it applies to the last program
// only.
std::string sh(const std::string &cmd) { return kztest::run(cmd + " 2>&1"); }

} // namespace

// The sinks are registered before the post handler is installed, so a message run by the handler
// already finds its sink.
void BusLog::start()
{
    g_bus = this;
    AddMVCSink("MsgSendIPCMsg", onIpc, this);
    AddMVCSink("MsgStopUrgentVideo", onStopUrgent, this);
    AddMVCSink("MsgStopParkVideo", onStopPark, this);
    AddMVCSink("MsgStartNormalVideo", onStartNormal, this);
    SetAsynEvt(runPosted);
}

// Undoes start from the other end: first the handler goes and posted events are dropped, then the
// sinks are removed with the same name, function and context they were added with. The collected
// messages and counters stay.
void BusLog::stop()
{
    SetAsynEvt(nullptr);
    DropMVCAsynEvt();
    DelMVCSink("MsgSendIPCMsg", onIpc, this);
    DelMVCSink("MsgStopUrgentVideo", onStopUrgent, this);
    DelMVCSink("MsgStopParkVideo", onStopPark, this);
    DelMVCSink("MsgStartNormalVideo", onStartNormal, this);
    g_bus = nullptr;
}

// Returns copies in arrival order, so the caller can go through them without holding the lock.
std::vector<IpcMsg> BusLog::to(const std::string &dest)
{
    std::lock_guard<std::mutex> g(mu);
    std::vector<IpcMsg> out;
    for (const auto &m : ipc)
        if (m.dest == dest)
            out.push_back(m);
    return out;
}

// Counts by message id alone, whatever the destination.
int BusLog::count(uint32_t id)
{
    std::lock_guard<std::mutex> g(mu);
    return int(std::count_if(ipc.begin(), ipc.end(), [&](const IpcMsg &m) { return m.id == id; }));
}

int BusLog::stopUrgentCount()
{
    std::lock_guard<std::mutex> g(mu);
    return stopUrgent;
}

int BusLog::stopParkCount()
{
    std::lock_guard<std::mutex> g(mu);
    return stopPark;
}

// Holds -1 until the first park stop message arrives.
int BusLog::lastPark()
{
    std::lock_guard<std::mutex> g(mu);
    return lastParkType;
}

int BusLog::startNormalCount()
{
    std::lock_guard<std::mutex> g(mu);
    return startNormal;
}

void Rig::SetUp()
{
    setenv("TZ", "UTC", 1);
    tzset();
    char buf[4096];
    oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
    root = new kztest::TempRoot();
    SetAppLogLevel(APP_LOG_INFO);
    log = new kztest::LogCapture();
    root->mkdirs("/tmp");
    ResetMediaCfg();
    // The assignments inside the assertions are intended: a failed assertion leaves SetUp at once,
    // TearDown still runs, and these flags tell it which parts came up and need taking down.
    ASSERT_TRUE(platform = kzsim::platformUp());
    ASSERT_TRUE(card = kzsim::bringUpCard());
    ASSERT_TRUE(kzsim::loadMediaConfig(kzsim::mediaConfig(1024, 512, 8554)));
    bus.start();
}

// The front stops first because it feeds everything else. The rig keeps no pointer to a pair from
// createPair, so releasing it is up to the test.
void Rig::TearDown()
{
    if (front) {
        front->stop();
        delete front;
        front = nullptr;
    }
    if (card)
        kzsim::bringDownCard();
    bus.stop();
    if (platform)
        kzsim::platformDown();
    // The clock speed set by configure would otherwise carry over to the next test in this
    // process.
    kz_clock_set_speed(1.0);
    // The outstanding counts are read only after the front, card and platform are down. EXPECT
    // rather than ASSERT lets the cleanup below run even when one is not zero.
    EXPECT_EQ(GetMFOutstanding(), 0);
    EXPECT_EQ(KZObjtOutstanding(), 0);
    EXPECT_EQ(AsynWriterCount(), 0);
    if (chdir(oldCwd.c_str()) != 0) {
    }
    delete log;
    log = nullptr;
    SetAppLogLevel(APP_LOG_DEBUG);
    delete root;
    root = nullptr;
}

void Rig::configure(uint32_t recSeconds, uint32_t muxType, double speed)
{
    MediaCfg *c = GetMediaCfg();
    c->uRecTime = recSeconds;
    c->uAVMuxType = muxType;
    SetCurRecTime(recSeconds);
    // Under user-mode emulation the programs run several times slower than
    // natively: the platform clock runs at half the pace there, so the
    // pictures, the encoders and the tapes keep up with it as they do here.
#if KZ_TEST_EMULATED
    speed *= 0.5;
#endif
    kz_clock_set_speed(speed);
}

void Rig::startFront(const kzsim::FrontCfg &cfg)
{
    // Remembered for createPair, which otherwise uses the default of 30. If start fails, front
    // stays set and TearDown still stops and deletes it.
    fps = cfg.fps;
    front = new kzsim::Front(cfg);
    ASSERT_TRUE(front->start());
    front->startPictures();
}

TVideoTape *Rig::createPair(int recType, int urgent, int timeLapse)
{
    TVideoTapeCfg v{0, recType, 320, 192, fps, front ? front->mainEnc() : nullptr,
                    front ? front->subEnc() : nullptr, timeLapse, urgent};
    return CreateVideoTape(&v);
}

std::vector<std::string> Rig::files(const std::string &pattern)
{
    // find runs from the root directory, so its paths begin with "mnt/sd" and the pattern must
    // match from there, without a leading slash. The slash added below makes them device paths.
    std::string out = sh("cd '" + root->dir() + "' && find mnt/sd -type f -path '" + pattern + "' | sort");
    std::vector<std::string> r;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            r.push_back("/" + l);
    return r;
}

FileInfo Rig::probe(const std::string &name, uint32_t w, uint32_t h, const char *format)
{
    FileInfo f;
    f.name = name;
    f.path = root->path(name);
    const std::string fmt = format ? std::string("-f ") + format + " " : std::string();
    // One ffprobe for the streams ("stream,<codec_name>,<codec_type>") and
    // the frames ("frame,<media_type>,<key_frame>,<pts_time>"), and one
    // single-threaded ffmpeg that decodes the pictures with the file's own
    // stamps: a machine that falls behind leaves holes, and ffmpeg's default
    // output rate (the file's mean rate) would merge the pictures around
    // them into one stamp. Its error output is the file's decode check.
    std::istringstream lines(sh("ffprobe -v error -threads 1 " + fmt +
                                "-show_entries stream=codec_name,codec_type:frame=media_type,key_frame,pts_time"
                                " -of csv '" + f.path + "'"));
    for (std::string l; std::getline(lines, l);) {
        if (l.compare(0, 7, "stream,") == 0) {
            f.streams += l.substr(7) + "\n";
        } else if (l.compare(0, 12, "frame,video,") == 0) {
            // For "frame,video,1,0.033" this leaves "1,0.033": a key frame at 0.033 s. Flag and
            // time are pushed together, so keys and pts have equal length; codes come from the
            // separate decode.
            const std::string v = l.substr(12);
            f.keys.push_back(!v.empty() && v[0] == '1');
            const size_t c = v.find(',');
            f.pts.push_back(c == std::string::npos ? -1.0 : atof(v.c_str() + c + 1));
        } else if (!l.empty() && l.compare(0, 6, "frame,") != 0 && l != ",") {
            f.streams += l + "\n"; // ffprobe's errors
        }
    }
    const std::string raw = f.path + ".gray";
    f.decodeErrors = kztest::run("ffmpeg -nostdin -v error -threads 1 " + fmt + "-i '" + f.path +
                                 "' -fps_mode passthrough -enc_time_base -1 -filter_threads 1 -f rawvideo -pix_fmt gray -y '" + raw +
                                 "' 2>&1");
    const std::string pix = kztest::readFile(raw);
    const size_t size = size_t(w) * h;
    // Gray output has one byte per pixel, so a 320 x 192 picture takes 61440 bytes. A partial
    // picture at the end is ignored, and a zero size skips the loop, which would otherwise never
    // advance.
    for (size_t off = 0; size && off + size <= pix.size(); off += size)
        f.codes.push_back(kzsim::readCode(reinterpret_cast<const uint8_t *>(pix.data() + off), w, w));
    unlink(raw.c_str());
    return f;
}

// The query sits inside double quotes in the shell, so SQL text literals need single quotes.
std::string Rig::sql(const std::string &query)
{
    // The recorder's index may be writing: wait for its lock rather than fail.
    return sh("sqlite3 -cmd '.timeout 20000' '" + root->path("/mnt/sd/file.db") + "' \"" + query + "\"");
}

bool Rig::waitFiles(int chnl, int index, int n, int ms)
{
    // The closing full stop keeps index 1 from also matching index 10.
    const std::string line = "Switch to new media file success, chnl: " + std::to_string(chnl) +
                             " index: " + std::to_string(index) + ".";
    return kztest::waitUntil([&] { return log->count(line) >= n; }, ms);
}

std::string thumbSize(const std::string &path, const std::string &work)
{
    std::string b = kztest::readFile(path);
    size_t at = b.find("thm ");
    if (at == std::string::npos || at + 8 > b.size())
        return "no thumbnail box";
    // The tag is followed by a four-byte big-endian length and then the JPEG. With the tag at 100,
    // the length is at 104 to 107 and the picture starts at 108; bytes 00 00 12 34 mean 4660
    // bytes.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(b.data() + at + 4);
    uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (len == 0 || at + 8 + len > b.size())
        return "empty thumbnail box";
    std::string jpg = work + "/thumb.jpg";
    FILE *f = fopen(jpg.c_str(), "wb");
    fwrite(b.data() + at + 8, 1, len, f);
    fclose(f);
    int status = 0;
    std::string out = kztest::run("djpeg -pnm '" + jpg + "' | head -c 20", &status);
    size_t nl = out.find('\n');
    if (status != 0 || nl == std::string::npos)
        return "djpeg failed: " + out;
    // The PNM header reads like "P6", "320 192", "255" on separate lines, so the text between the
    // first two newlines is the size.
    std::string dims = out.substr(nl + 1);
    return dims.substr(0, dims.find('\n'));
}

} // namespace tapetest
