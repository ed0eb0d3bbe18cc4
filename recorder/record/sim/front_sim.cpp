/*
 * Stands in for the camera side of the recorder: it writes the configurations, brings the card and
 * the media platform up and down, and produces pictures and sound for the real encoders. Front
 * ties this together, with a feeder thread that draws numbered pictures at the frame rate and
 * sends each one to a main and a sub encoder. The number is drawn into the luma, so readCode can
 * recover it from a decoded picture and ptsOf can give the time it was sent with. The platform has
 * to be up before a Picture or a Front is used, and both must be gone before it goes down.
 */
#include "front_sim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kz_alsa_sim.h"
#include "kz_asyn_file.h"
#include "kz_asyn_file_mgr.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_mfsink.h"
#include "kz_mvcmsg.h"
#include "kz_space_check.h"
#include "kz_sys.h"
#include "kz_timesync.h"
#include "kz_videomgr.h"

namespace kzsim {

// The PHOTO stream has no SubFolder and the MANUAL stream no LoopDelUsage, so whatever parses this
// text must cope with either key being absent.
const std::string &dcfConfig()
{
    static const std::string cfg = R"({"modules": [
  {"type": "media", "instance": []},
  {"type": "dcf", "instance": [
    {"streamId": 0, "StreamType": "NORMAL", "FileNamePrefix": "NO", "LoopDelUsage": 30,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 1, "StreamType": "EVENT", "FileNamePrefix": "EV", "LoopDelUsage": 10,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 2, "StreamType": "PHOTO", "FileNamePrefix": "PH", "LoopDelUsage": 5,
     "CamFolder": [{"CamId": 0, "MainFolder": "F"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 3, "StreamType": "PARK", "FileNamePrefix": "PA", "LoopDelUsage": 10,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 4, "StreamType": "MANUAL", "FileNamePrefix": "MA",
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]}
  ]}
]})";
    return cfg;
}

std::string mediaConfig(uint32_t mainKbps, uint32_t subKbps, uint16_t rtspPort)
{
    char buf[2048];
    // The text is a printf format: a literal percent sign added to it must be doubled. It also has
    // to fit the 2048 bytes of buf, or snprintf cuts it short and the JSON no longer parses.
    snprintf(buf, sizeof buf, R"({"modules": [
  {"type": "audio", "instance": [
    {"id": 0, "sample_rate": 16000, "enc_bitrate": 32000, "pcm_chn": 2, "enc_chn": 1, "format": 0}]},
  {"type": "venc", "instance": [
    {"id": 0, "bitrate": %u, "gop": 30, "fps": 30,
     "rc": {"type": "CBR", "min_qp": 10, "max_qp": 48, "min_iqp": 10, "max_iqp": 46, "intra_qp_delta": -2}},
    {"id": 1, "bitrate": %u, "gop": 30, "fps": 30,
     "rc": {"type": "VBR", "min_qp": 18, "max_qp": 50, "min_iqp": 16, "max_iqp": 48, "intra_qp_delta": -2}}]},
  {"type": "rtsp", "instance": [
    {"id": 0, "stream_cnt": 2, "port_num": %u, "stream_name": ["kzstream", "kzstream0"]}]},
  {"type": "common", "urgent_lock_type": 0, "urgent_around_time": 10, "avcache_data_len": 8,
   "move_detect_step_time": 20, "move_detect_total_time": 60, "step_alloc_size": 20, "keep_encoding": 0}
]})",
             mainKbps, subKbps, unsigned(rtspPort));
    return buf;
}

bool loadMediaConfig(const std::string &json)
{
    if (!writeFile("/opt/dashcam/config/imx415_config.json", json))
        return false;
    // Dropping the current configuration first makes the new file take effect even when one was
    // loaded before.
    DeinitConfig();
    return InitConfig() == 1 && LoadConfig() == 1;
}

bool writeFile(const std::string &abs, const std::string &content)
{
    std::string path = kz::path(abs);
    // Creates each parent directory in turn, starting after the leading slash: for /a/b/c.json it
    // makes /a and then /a/b. The result of mkdir is ignored because existing directories are
    // normal; a directory that is really missing makes fopen fail.
    for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
        mkdir(path.substr(0, p).c_str(), 0755);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    // The file is closed even after a short write. The result of fclose counts because buffered
    // data may reach the disk only then, so a full disk can first show up here.
    return fclose(f) == 0 && ok;
}

bool bringUpCard()
{
    // The .keep file is written for its side effect: writeFile creates the card's mount directory
    // on the way.
    if (!writeFile("/opt/dashcam/config/dcf_config.json", dcfConfig()) || !writeFile("/mnt/sd/.keep", ""))
        return false;
    // This changes the working directory of the whole process, and bringDownCard does not change
    // it back.
    if (chdir(kz::path("/opt/dashcam").c_str()) != 0)
        return false;
    // The chain stops at the first step that fails, and the order matters: format before mount,
    // and the file manager last, on a mounted card. Success is 1 for some of these calls and 0 for
    // others, so each comparison has to match its own call.
    return MVF_Init() == 1 && MVF_OpenDB() != nullptr && MVF_Format(0) == 0 && MVF_Mount() == 0 &&
           StartSpaceCheck() == 1 && InitAsynFileMgr() == 1;
}

void bringDownCard()
{
    DeinitAsynFileMgr();
    // Writers get up to 20 seconds to finish before the card is unmounted beneath them.
    waitWriters(20000);
    StopSpaceCheck();
    MVF_UnMount();
    MVF_CloseDB();
    MVF_UnInit();
}

bool waitWriters(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The count is tested before the deadline, so the call succeeds at once when no writer is
    // left, even with ms = 0.
    while (AsynWriterCount() != 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool platformUp()
{
    SetCanEncode(1);
    if (KZ_SYS_Init() != 0 || InitMFPool() != 1)
        return false;
    KZ_POOL_FLOORPLAN_T plan;
    // Clears the whole plan, so the pool entries not filled in below are zero rather than stack
    // contents.
    std::memset(&plan, 0, sizeof plan);
    // The size is one NV12 picture of 1920 x 1088: a byte of luma per pixel plus half as much
    // chroma, 3133440 bytes.
    plan.CommPool[0] = {0, 1920ull * 1088 * 3 / 2, 3, 0, 0, "anonymous", 0};
    plan.CommPool[1] = {0, 256 * 1024, 6, 0, 0, "anonymous", 0};
    if (KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0)
        return false;
    InitTimeSync();
    ResetSync();
    return true;
}

void platformDown()
{
    UnInitTimeSync();
    KZ_POOL_Exit();
    UninitMFPool();
    KZ_SYS_Deinit();
}

namespace {

constexpr int kBits = 16;
constexpr uint32_t kCodeRows = 8;

} // namespace

// The stride is the width rounded up to a multiple of 64. If the allocation fails, vir is not set,
// so callers test it before drawing, as feed() does.
Picture::Picture(uint32_t width, uint32_t height) : w(width), h(height), stride((width + 63) / 64 * 64)
{
    void *v = nullptr;
    if (KZ_SYS_MemAlloc(&phys, &v, stride * h * 3 / 2, 0, "anonymous") == 0)
        vir = static_cast<uint8_t *>(v);
}

Picture::~Picture()
{
    if (vir)
        KZ_SYS_MemFree(phys, vir);
}

void Picture::drawNumbered(uint32_t n)
{
    // The luma: the picture number's bits across the top rows, white on
    // black; below them a diagonal ramp (64 + ((x + y + 3n) & 63)) with a
    // white bar a quarter of the width wide across the middle third, moving
    // 4 pixels a picture. Row by row: a ramp row is the one pattern shifted
    // by its row number.
    const uint32_t codeRows = std::min(h, kCodeRows);
    // Splits the row into 16 equal cells, highest bit first. With w = 640 a cell is 40 pixels
    // wide, so n = 5 turns x = 520 to 559 and 600 to 639 white. Bits above the sixteenth are not
    // drawn, so the code repeats after 65536 pictures.
    for (uint32_t x = 0; x < w; ++x)
        vir[x] = (n >> (kBits - 1 - x * kBits / w)) & 1 ? 235 : 16;
    for (uint32_t y = 1; y < codeRows; ++y)
        std::memcpy(vir + y * stride, vir, w);
    // The ramp repeats every 64 bytes, so a row's shift can be reduced to y & 63. The furthest
    // copy then ends at byte w + 63, which the 64 spare bytes cover.
    std::vector<uint8_t> ramp(size_t(w) + 64);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = uint8_t(64 + ((uint32_t(k) + n * 3) & 63));
    // With w = 640 and n = 1 the bar starts at 636 and is 160 long: 4 pixels fit before the right
    // edge and the other 156 go to the start of the row. The outer modulo turns a start equal to w
    // into 0.
    const uint32_t barStart = w ? (w - (n * 4) % w) % w : 0, barLen = w / 4;
    for (uint32_t y = codeRows; y < h; ++y) {
        uint8_t *row = vir + y * stride;
        std::memcpy(row, ramp.data() + (y & 63), w);
        if (y > h / 3 && y < h * 2 / 3 && barLen) {
            const uint32_t first = std::min(barLen, w - barStart);
            std::memset(row + barStart, 235, first);
            std::memset(row, 235, barLen - first);
        }
    }
    // The chroma: U follows x, V follows the row.
    uint8_t *uv = vir + stride * h;
    for (uint32_t y = 0; y < h / 2; ++y) {
        uint8_t *row = uv + y * stride;
        const uint8_t v = uint8_t(128 + ((y + n) & 31) - 16);
        for (uint32_t x = 0; x < w; x += 2) {
            row[x] = uint8_t(128 + ((x + n) & 31) - 16);
            row[x + 1] = v;
        }
    }
}

// The frame carries the addresses of this picture's memory, not its pixels, so the Picture has to
// outlive every use of the frame. The caller releases the frame with MFFree.
MediaFrame *Picture::frame(uint64_t pts, uint64_t seq, int chn)
{
    MediaFrame *mf = MFAlloc(MF_TYPE_IVPS, nullptr, nullptr);
    if (!mf)
        return nullptr;
    KZ_VIDEO_FRAME_T *f = MF_DESC(mf, KZ_VIDEO_FRAME_T);
    f->u32Width = w;
    f->u32Height = h;
    f->enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    f->u32PicStride[0] = f->u32PicStride[1] = stride;
    f->u64PhyAddr[0] = phys;
    // The chroma plane follows directly after stride * h bytes of luma, the same layout
    // drawNumbered writes.
    f->u64PhyAddr[1] = phys + uint64_t(stride) * h;
    f->u64VirAddr[0] = uint64_t(uintptr_t(vir));
    f->u64VirAddr[1] = uint64_t(uintptr_t(vir + stride * h));
    f->u32BlkId[0] = f->u32BlkId[1] = f->u32BlkId[2] = -1;
    f->u64PTS = pts;
    f->u64SeqNum = seq;
    f->u32FrameSize = stride * h * 3 / 2;
    mf->u64PTS = pts;
    mf->u64SeqNum = seq;
    mf->nWidth = w;
    mf->nChn = uint8_t(chn);
    return mf;
}

// The stream points into au, so the caller must keep that vector alive and unchanged for as long
// as the frame is in use. encodedAudio borrows its bytes in the same way.
MediaFrame *encodedVideo(const std::vector<uint8_t> &au, bool key, uint64_t pts, bool periodStart)
{
    MediaFrame *mf = MFAlloc(MF_TYPE_VENC, nullptr, nullptr);
    if (!mf)
        return nullptr;
    KZ_VENC_STREAM_T *s = MF_DESC(mf, KZ_VENC_STREAM_T);
    s->u32PackCount = 1;
    s->stPack[0].u64VirAddr = uint64_t(uintptr_t(au.data()));
    s->stPack[0].u32Len = uint32_t(au.size());
    s->bKeyFrame = key ? 1 : 0;
    s->u64PTS = pts;
    s->u64UserData = periodStart ? 1 : 0;
    mf->u64PTS = pts;
    return mf;
}

MediaFrame *encodedAudio(const std::vector<uint8_t> &adts, uint64_t pts)
{
    MediaFrame *mf = MFAlloc(MF_TYPE_AENC, nullptr, nullptr);
    if (!mf)
        return nullptr;
    KZ_AUDIO_STREAM_T *s = MF_DESC(mf, KZ_AUDIO_STREAM_T);
    s->u64VirAddr = uint64_t(uintptr_t(adts.data()));
    s->u32Len = uint32_t(adts.size());
    s->u64TimeStamp = pts;
    mf->u64PTS = pts;
    return mf;
}

uint32_t readCode(const uint8_t *luma, uint32_t width, uint32_t stride)
{
    uint32_t code = 0;
    for (int b = 0; b < kBits; ++b) {
        // Takes the middle of each cell, far from its blurred edges: for a width of 640 these are
        // x = 20, 60, 100 and so on.
        uint32_t x = (uint32_t(b) * width + width / 2) / kBits;
        uint32_t sum = 0;
        // Averages rows 2 to 5 of the 8 code rows. Lossy coding can mix the lowest rows with the
        // ramp beneath them, and the mean evens out noise around the threshold of 128.
        for (uint32_t y = 2; y < kCodeRows - 2; ++y)
            sum += luma[y * stride + x];
        code = (code << 1) | (sum / (kCodeRows - 4) > 128 ? 1u : 0u);
    }
    return code;
}

Front::Front(const FrontCfg &cfg) : cfg_(cfg) {}

Front::~Front() { stop(); }

// Passes a request arriving as a message on to this Front's audio encoder. Without an encoder it
// is ignored and still answered with 0.
int Front::onAddSink(void *msg, void *ctx)
{
    auto *self = static_cast<Front *>(ctx);
    auto *m = static_cast<MsgAddARecSink_T *>(msg);
    if (self->aenc_)
        KZ_AddAEncSink(self->aenc_, m->pfnSink, m->pCtx);
    return 0;
}

int Front::onDelSink(void *msg, void *ctx)
{
    auto *self = static_cast<Front *>(ctx);
    auto *m = static_cast<MsgDelARecSink_T *>(msg);
    if (self->aenc_)
        KZ_DelAEncSink(self->aenc_, m->pfnSink, m->pCtx);
    return 0;
}

// On failure this returns with whatever was created so far still held; stop(), which the
// destructor also calls, tests each handle and releases those that exist.
bool Front::start()
{
    if (cfg_.audio) {
        GetMediaCfg()->uMicMute = 0;
        kz_alsa_sim_capture_tone(0, 0, 1000.0, 8000);
        in_ = KZ_CreateAudioStreamIn(nullptr);
        AEncCfg ecfg{0, 2, 16000, 0, 1, 16000, 0, 32000, 0};
        aenc_ = KZ_CreateAEncoder(&ecfg);
        if (!in_ || !aenc_)
            return false;
        KZ_SetAudioStreamInMute(in_, 0);
        if (!KZ_AddAStreamInSink(in_, KZ_SendMF2AEnc, aenc_))
            return false;
        // The handlers are registered before the video encoders are created, so a request for
        // audio sent from then on already finds aenc_.
        AddMVCSink("MsgAddARecSink", onAddSink, this);
        AddMVCSink("MsgDelARecSink", onDelSink, this);
        sinks_ = true;
    }
    TAVEncCfg m{0, cfg_.h264 ? 1u : 0u, cfg_.mainW, cfg_.mainH, cfg_.fps, cfg_.cache ? 1u : 0u, 0, 0};
    // The second value is fixed at 1 where the main stream passes its h264 choice, so the sub
    // stream is H.264 whatever cfg_ says.
    TAVEncCfg s{1, 1u, cfg_.subW, cfg_.subH, cfg_.fps, cfg_.cache ? 1u : 0u, 1, 2};
    main_ = CreateEncode(&m);
    sub_ = CreateEncode(&s);
    if (!main_ || !sub_ || !StartAVEncode(main_) || !StartAVEncode(sub_))
        return false;
    if (cfg_.audio && (!KZ_StartAudioStreamIn(in_) || !KZ_StartAEncoder(aenc_)))
        return false;
    return true;
}

void Front::feed()
{
    Picture pm(cfg_.mainW, cfg_.mainH), ps(cfg_.subW, cfg_.subH);
    if (!pm.vir || !ps.vir)
        return;
    // Microseconds per picture, 33333 at 30 fps. The frame rate is the divisor and must not be
    // zero.
    const uint64_t period = 1000000ull / cfg_.fps;
    uint64_t next = 0;
    while (run_.load()) {
        uint64_t now = 0;
        KZ_SYS_GetCurPTS(&now);
        // The first picture is due immediately, and each later one a period after the last, so
        // time spent drawing and sending does not add up to drift.
        if (next == 0)
            next = now;
        if (now < next) {
            // After the sleep the loop starts over, so run_ and the clock are both read again
            // before a picture is made.
            kz_clock_sleep_us(next - now);
            continue;
        }
        // A machine that falls far behind skips pictures instead of bursting.
        if (now > next + 5 * period)
            next = now;
        const uint64_t n = count_.load() + 1;
        pm.drawNumbered(uint32_t(n));
        ps.drawNumbered(uint32_t(n));
        if (MediaFrame *f = pm.frame(next, n, 0)) {
            SendMF2AVEnc(f, main_);
            MFFree(f);
        }
        if (MediaFrame *f = ps.frame(next, n, 1)) {
            SendMF2AVEnc(f, sub_);
            MFFree(f);
        }
        {
            // The time is stored before count_ is raised, so a thread that reads n from count_ can
            // already get a valid ptsOf(n).
            std::lock_guard<std::mutex> g(ptsMu_);
            pts_.push_back(next);
        }
        count_.store(n);
        next += period;
    }
}

uint64_t Front::ptsOf(uint64_t n)
{
    std::lock_guard<std::mutex> g(ptsMu_);
    // Numbers start at 1, so picture 1 is at index 0. Zero, or a number not sent yet, gives 0.
    return n >= 1 && n <= pts_.size() ? pts_[n - 1] : 0;
}

void Front::startPictures()
{
    // The exchange lets only the first call start a thread; assigning over a running std::thread
    // would end the process. After a stop, numbering continues from count_.
    if (run_.exchange(true))
        return;
    feeder_ = std::thread([this] { feed(); });
}

void Front::stopPictures()
{
    if (!run_.exchange(false))
        return;
    feeder_.join();
}

void Front::stop()
{
    // Sources stop before their consumers: no more pictures before the video encoders are
    // destroyed, and capture before the audio encoder it feeds.
    stopPictures();
    if (in_)
        KZ_StopAudioStreamIn(in_);
    if (aenc_)
        KZ_StopAEncoder(aenc_);
    if (main_)
        DestroyEncode(main_);
    if (sub_)
        DestroyEncode(sub_);
    main_ = sub_ = nullptr;
    // The handlers stay registered while the video encoders are destroyed, so a request to remove
    // an audio sink can still reach aenc_. They must go before aenc_ is destroyed, since they use
    // it through this object.
    if (sinks_) {
        DelMVCSink("MsgAddARecSink", onAddSink, this);
        DelMVCSink("MsgDelARecSink", onDelSink, this);
        sinks_ = false;
    }
    if (aenc_)
        KZ_DestroyAEncoder(aenc_);
    if (in_)
        KZ_DestroyAudioStreamIn(in_);
    // Cleared handles make a second stop() harmless, which matters because the destructor calls it
    // again.
    aenc_ = nullptr;
    in_ = nullptr;
}

} // namespace kzsim
