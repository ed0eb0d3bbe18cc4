// Prompt audio player: ADTS prompt files decoded, resampled and played.
#include "kz_audfilplayer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <samplerate.h>

#include "astreamout_internal.h"
#include "kz_astreamout.h"
#include "kz_audio.h"
#include "kz_common.h"
#include "media_thread.h"

// Turns a request for a prompt file into sound through two threads joined by one decoder channel.
// KZ_StartAudFilPlayer stores the path and index and wakes the send thread, which checks the
// header, feeds the frames to the decoder and then waits; the receive thread polls the decoder,
// converts each frame to 16 kHz stereo and writes it to the output. State bits, path, format and
// the two file counters are shared under g_lock. Because the send thread waits until the receive
// thread has counted a file as played, the stored format still fits the frames in the decoder.
#define TAG "AudFilPlayer"

namespace {

// State bits.
constexpr uint32_t kStartReq = 1;
constexpr uint32_t kPlaying = 2;
// Tested before each frame is read. Taking up a request clears it, so a stop made while nothing
// plays does not cut the next prompt.
constexpr uint32_t kStopReq = 4;

constexpr int32_t kDecChn = 1;
constexpr uint32_t kFrameBufSize = 1024;  // one ADTS frame, header included
constexpr uint32_t kPathSize = 512;
constexpr uint32_t kOutRate = 16000;
constexpr uint32_t kWorkSamples = 2048;   // resampler input per decoded frame
constexpr int kIdlePolls = 20;            // 10 ms apart before the idle mute

// Indexed by the four-bit rate index of the ADTS header, so the order is fixed: index 3 is 48000,
// index 8 is 16000.
const unsigned kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

struct PayloadName {
    const char *name;
    uint32_t type;
};
const PayloadName kPayloads[] = {{"g711a", 19}, {"g711u", 20}, {"aac", KZ_PT_AAC}};

int32_t payloadType(const char *name)
{
    for (const auto &p : kPayloads)
        if (std::strcmp(p.name, name) == 0)
            return (int32_t)p.type;
    KZ_LOGE(TAG, "Unknown payload type");
    return -1;
}

// The one lock of the players: state bits, path, file index, the hand-over
// counters below; held while the player creates or destroys its output.
std::mutex g_lock;
// Signalled when the receive thread has played out an ended file (or ended).
std::condition_variable g_played;

} // namespace

struct KZAudFilPlayer {
    KZAStreamOut *hSObjt;
    HANDLE hRecvThread;
    HANDLE hSendThread;
    HANDLE hRecvEvent;
    HANDLE hSendEvent;
    uint32_t u32State;
    int32_t s32DecChn;
    uint32_t u32PayloadType;
    char *pPath;
    uint32_t u32Chns;  // of the current file
    uint32_t u32Rate;
    // Index of the newest request. The send thread copies it when it takes the request up, because
    // a later request overwrites it.
    uint32_t u32FileIdx;
    AudFilPlayerEndCb pfnEnd;
    void *pCtx;
    uint32_t bDecCreated;
    // Files whose frames the send thread has finished sending, and files the
    // receive thread has played out (their last sample left the output).
    uint32_t u32EndedFiles;
    uint32_t u32PlayedFiles;
    // Set when the receive thread leaves, so that the send thread does not wait for a count that
    // nobody will raise.
    uint32_t bRecvGone;
};

namespace {

// Must be called without g_lock: a callback that starts the next prompt takes that lock, and
// std::mutex is not recursive.
void endRequest(KZAudFilPlayer *p, uint32_t idx)
{
    if (p->pfnEnd)
        p->pfnEnd(p->pCtx, idx);
}

// Reads the ADTS header at the start of the file into the player's format,
// then rewinds. Caller holds g_lock.
bool AParseAACHeader(FILE *fp, KZAudFilPlayer *p)
{
    uint8_t h[7];
    if (std::fread(h, 1, sizeof h, fp) != sizeof h)
        return false;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) {
        KZ_LOGE(TAG, "Not an ADTS packet");
        return false;
    }
    // With 0x60 and 0x80 in bytes 2 and 3, the channel count is 0x80 >> 6 = 2 and the rate index
    // (0x60 >> 2) & 15 = 8, which is 16000 Hz.
    const uint32_t chns = h[3] >> 6;
    const uint32_t sfi = (h[2] >> 2) & 15;
    uint32_t rate = kOutRate;
    if (sfi < sizeof kAdtsRates / sizeof kAdtsRates[0])
        rate = kAdtsRates[sfi];
    else
        KZ_LOGE(TAG, "sample rate: %d.", (int)rate);
    KZ_LOGI(TAG, "Channels: %d, sample rate: %d.", (int)chns, (int)rate);
    // The output path carries mono and stereo only.
    if (chns < 1 || chns > 2) {
        KZ_LOGE(TAG, "Unsupported channel count %d.", (int)chns);
        return false;
    }
    p->u32Chns = chns;
    p->u32Rate = rate;
    std::rewind(fp);
    return true;
}

// Sends the ADTS frames of the file until its end, a bad frame, a stop
// request or the end of the thread. Returns the frames sent.
uint32_t sendFrames(KZAudFilPlayer *p, FILE *fp, uint8_t *buf, HANDLE self)
{
    uint32_t seq = 1;
    uint32_t sent = 0;
    while (!IsTerminate(self)) {
        {
            std::lock_guard<std::mutex> g(g_lock);
            if (p->u32State & kStopReq)
                break;
        }
        size_t n = std::fread(buf, 1, 7, fp);
        if (n < 7) {
            KZ_LOGD(TAG, "Input file read fail %d", (int)n);
            break;
        }
        if (buf[0] != 0xFF || (buf[1] & 0xF0) != 0xF0) {
            KZ_LOGE(TAG, "Not an ADTS packet");
            break;
        }
        // The 13-bit length includes the header. Low bits 0 in byte 3, then 0x20 and 0x9F, give 0
        // + 256 + 4 = 260, so 253 bytes follow the seven already read.
        const uint32_t len = ((buf[3] & 3u) << 11) | ((uint32_t)buf[4] << 3) | (buf[5] >> 5);
        // Below 7 the unsigned len - 7 would wrap to a huge count; above the buffer size the next
        // read would run past buf.
        if (len < 7 || len > kFrameBufSize) {
            KZ_LOGE(TAG, "ADTS frame length %u out of range.", len);
            break;
        }
        if (std::fread(buf + 7, 1, len - 7, fp) != len - 7) {
            KZ_LOGE(TAG, "Partial packet");
            break;
        }
        KZ_AUDIO_STREAM_T s;
        std::memset(&s, 0, sizeof s);
        s.u64VirAddr = (uint64_t)(uintptr_t)buf;
        s.u64PhyAddr = 0;
        s.u32Len = len;
        s.u64TimeStamp = 0;
        s.u32Seq = seq++;
        s.bEOS = 0;
        int32_t r = KZ_ADEC_SendStream(p->s32DecChn, &s, 1);
        if (r) {
            KZ_LOGE(TAG, "KZ_ADEC_SendStream chnl: %d fail with code: 0x%x.", (int)p->s32DecChn, (unsigned)r);
            break;
        }
        if (++sent == 1)
            SetEvent(p->hRecvEvent);
    }
    return sent;
}

// Takes up one request at a time: opens and checks the file under g_lock, sends its frames, waits
// for the receive thread and answers with the index copied at the start. On termination it ends
// the decoder's stream, which also ends the receive loop.
void *AdecSendThread(void *arg)
{
    auto *p = static_cast<KZAudFilPlayer *>(arg);
    HANDLE self = GetCurThread();
    auto *buf = static_cast<uint8_t *>(MallocNew("audio_playback_file", __FUNCTION__, kFrameBufSize));
    if (!buf) {
        KZ_LOGE(TAG, "unable to allocate %d bytes, dec type %d", (int)kFrameBufSize, (int)p->u32PayloadType);
        return nullptr;
    }
    KZ_LOGI(TAG, "Audio file player AdecSend thread start.");
    while (!IsTerminate(self)) {
        // A request made while the last file played is already waiting.
        bool waiting;
        {
            std::lock_guard<std::mutex> g(g_lock);
            waiting = p->u32State & kStartReq;
        }
        if (!waiting)
            WaitEvent(p->hSendEvent, -1);
        if (IsTerminate(self))
            break;
        FILE *fp = nullptr;
        uint32_t idx;
        {
            std::unique_lock<std::mutex> lk(g_lock);
            // The event alone proves nothing: a request made during the last file set it too, and
            // may already have been taken up through the check above.
            if (!(p->u32State & kStartReq))
                continue;
            KZ_LOGD(TAG, "Play audio file: %s.", p->pPath);
            idx = p->u32FileIdx;
            fp = std::fopen(kz::path(p->pPath).c_str(), "rbe");
            if (!fp) {
                KZ_LOGE(TAG, "failed to open '%s' for reading", p->pPath);
                // Cleared before the lock is released. Otherwise a new request arriving during the
                // callback would find the bit set, take this one for a waiting request and answer
                // its index a second time.
                p->u32State &= ~kStartReq;
                lk.unlock();
                endRequest(p, idx);
                continue;
            }
            if (!AParseAACHeader(fp, p)) {
                std::fclose(fp);
                p->u32State &= ~kStartReq;
                lk.unlock();
                endRequest(p, idx);
                continue;
            }
            // The playing bit is set in the same locked section that clears the start bit, so
            // recvWork sees no gap in which the output could be muted.
            p->u32State |= kPlaying;
            p->u32State &= ~(kStartReq | kStopReq);
        }
        const uint32_t sent = sendFrames(p, fp, buf, self);
        uint32_t mine;
        {
            std::lock_guard<std::mutex> g(g_lock);
            // Dropping kPlaying and raising the ended count belong in one locked section: recvWork
            // then stays true until the receive thread has caught up.
            p->u32State &= ~(kPlaying | kStopReq);
            mine = ++p->u32EndedFiles;
            // Needed even when no frame was sent: sendFrames then gave no wake-up, and the receive
            // thread still has to bring u32PlayedFiles level.
            SetEvent(p->hRecvEvent);
        }
        std::fclose(fp);
        if (sent) {
            // Answered once its last sample has been played.
            std::unique_lock<std::mutex> lk(g_lock);
            g_played.wait(lk, [&] {
                // The signed difference survives a wrap of the counters: with mine = 0xFFFFFFFF
                // and a played count of 0 it is 1, so the file counts as played. The other two
                // conditions end the wait at shutdown or when the receive thread has left.
                return (int32_t)(p->u32PlayedFiles - mine) >= 0 || p->bRecvGone || IsTerminate(self);
            });
        }
        endRequest(p, idx);
    }
    KZ_ADEC_SendEndOfStream(p->s32DecChn, 0);
    KZ_LOGI(TAG, "Audio file player AdecSend thread stop.");
    FreeNew(buf);
    return nullptr;
}

// The converter and buffers for one file format.
struct Resampler {
    SRC_STATE *src = nullptr;
    uint32_t rate = 0;
    uint32_t chns = 0;
    int16_t *out = nullptr;   // resample buffer
    uint32_t outSamples = 0;
    float *in = nullptr;      // work buffers
    float *work = nullptr;
    uint32_t workSamples = 0;

    // Rebuilds everything for one format, since a converter is tied to its channel count. On
    // failure the object is left released, with rate and channels 0.
    bool make(uint32_t fileRate, uint32_t fileChns, uint32_t stereoBytes)
    {
        release();
        // The buffer scales with the rate ratio. For stereoBytes = 8192, a file of 8000 Hz gets
        // 16384 bytes or 8192 samples, one of 48000 Hz gets 2730 bytes or 1365 samples.
        const uint32_t bytes = (uint32_t)((float)stereoBytes * (float)kOutRate / (float)fileRate);
        KZ_LOGI(TAG, "bufSize %d, resampleBuffSize: %d.", (int)stereoBytes, (int)bytes);
        outSamples = bytes / 2;
        workSamples = std::max(kWorkSamples, outSamples);
        out = static_cast<int16_t *>(MallocNew("audio_playback_file", __FUNCTION__, (size_t)outSamples * 2 + 2));
        in = static_cast<float *>(MallocNew("audio_playback_file", __FUNCTION__, kWorkSamples * sizeof(float)));
        work = static_cast<float *>(MallocNew("audio_playback_file", __FUNCTION__, workSamples * sizeof(float)));
        if (!out || !in || !work) {
            KZ_LOGE(TAG, "resampleBuff allocate fail");
            release();
            return false;
        }
        int err = 0;
        src = src_new(SRC_SINC_FASTEST, (int)fileChns, &err);
        if (!src) {
            KZ_LOGE(TAG, "src_new fail.");
            release();
            return false;
        }
        rate = fileRate;
        chns = fileChns;
        return true;
    }
    void release()
    {
        if (src)
            src_delete(src);
        src = nullptr;
        FreeNew(out);
        FreeNew(in);
        FreeNew(work);
        out = nullptr;
        in = work = nullptr;
        rate = chns = 0;
    }
};

// Resamples `samples` interleaved input samples to 16 kHz into the resample
// buffer; the output sample count, or -1.
int AAudioPlayResample(Resampler &rs, const int16_t *input, uint32_t samples)
{
    if (samples > kWorkSamples) {
        KZ_LOGE(TAG, "Audio resample fail");
        return -1;
    }
    src_short_to_float_array(input, rs.in, (int)samples);
    // libsamplerate counts frames, not samples. For 48000 Hz stereo with outSamples = 1365 there
    // is room for 682 frames; 2048 input samples are 1024 frames and yield about 341.
    const uint32_t capFrames = std::min(rs.outSamples, rs.workSamples) / rs.chns;
    SRC_DATA d;
    std::memset(&d, 0, sizeof d);
    d.data_in = rs.in;
    d.data_out = rs.work;
    d.input_frames = (long)(samples / rs.chns);
    d.output_frames = (long)capFrames;
    d.src_ratio = (double)((float)kOutRate / (float)rs.rate);
    // Left at 0 so that the converter keeps its filter history and successive decoded frames join
    // without a break.
    d.end_of_input = 0;
    int e = src_process(rs.src, &d);
    if (e) {
        KZ_LOGE(TAG, "Error : %s", src_strerror(e));
        return -1;
    }
    if (d.output_frames_gen > (long)capFrames) {
        KZ_LOGE(TAG, "Audio resample fail");
        return -1;
    }
    const int n = (int)(d.output_frames_gen * rs.chns);
    src_float_to_short_array(rs.work, rs.out, n);
    return n;
}

// Work for the receive thread: a request, a file playing, or a file whose
// sending ended and that is not played out yet. Caller holds g_lock.
bool recvWork(const KZAudFilPlayer *p)
{
    return (p->u32State & (kStartReq | kPlaying)) || p->u32EndedFiles != p->u32PlayedFiles;
}

// About 200 ms without work: mute the output and sleep until the next
// file's first frame.
void idleWait(KZAudFilPlayer *p, HANDLE self)
{
    // While a file is playing this returns after the first 10 ms, so it also serves as the pause
    // between polls of an empty decoder. Only 20 checks in a row without work lead on to the mute.
    for (int i = 0; i < kIdlePolls; ++i) {
        msSleep(10);
        if (IsTerminate(self))
            return;
        std::lock_guard<std::mutex> g(g_lock);
        if (recvWork(p))
            return;
    }
    // What was written plays out before the speaker goes quiet.
    AStreamOutDrain(p->hSObjt);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Tested again because a request may have come during the wait on the output.
        // KZ_StartAudFilPlayer unmutes under the same lock, so either its request is seen here or
        // its unmute follows this mute.
        if (recvWork(p))
            return;
        KZ_SetAudioStreamOutMute(p->hSObjt, 1);
    }
    KZ_LOGD(TAG, "KZ_ERR_ADEC_BUF_EMPTY waiting");
    WaitEvent(p->hRecvEvent, -1);
    KZ_LOGD(TAG, "KZ_ERR_ADEC_BUF_EMPTY waiting end");
}

// Plays one decoded frame of the current file.
void playFrame(KZAudFilPlayer *p, Resampler &rs, const KZ_AUDIO_FRAME_T &f, int16_t *stereo, uint32_t stereoBytes)
{
    const int16_t *data = reinterpret_cast<const int16_t *>((uintptr_t)f.u64VirAddr);
    uint32_t len = f.u32Len;
    if (!data || !len)
        return;
    if (rs.rate != kOutRate) {
        int n = AAudioPlayResample(rs, data, len / 2);
        if (n < 0)
            return;
        data = rs.out;
        len = (uint32_t)n * 2;
    }
    if (rs.chns == 1) {
        // Widening doubles the data, so mono may fill half the buffer. With 8192 bytes the limit
        // is 4096: a 1024-sample frame of 8000 Hz becomes about 2048 samples, 4096 bytes, and then
        // 8192.
        if (len > stereoBytes / 2) {
            KZ_LOGE(TAG, "audio data buffer too larger, bufferLen %d", (int)len);
            return;
        }
        KZ_AMonoToStereo16(data, len / 2, stereo);
        data = stereo;
        len *= 2;
    }
    if (AStreamOutWrite(p->hSObjt, data, len) < 0)
        KZ_LOGE(TAG, "Audio pcm write error");
}

// Polls the decoder and plays what it returns. An empty decoder is also the sign that the files
// whose sending has ended are through, and there the played count is raised. Every way out sets
// bRecvGone, also when a buffer could not be allocated.
void *AdecRecvThread(void *arg)
{
    auto *p = static_cast<KZAudFilPlayer *>(arg);
    HANDLE self = GetCurThread();
    const uint32_t stereoBytes = AStreamOutBufferBytes(p->hSObjt) / 2;
    Resampler rs;
    auto *stereo = static_cast<int16_t *>(MallocNew("audio_playback_file", __FUNCTION__, stereoBytes));
    if (!stereo) {
        KZ_LOGE(TAG, "allocate fail");
    } else {
        KZ_LOGI(TAG, "Audio file player AdecRecv thread start.");
        KZ_LOGI(TAG, "begin waiting.");
        WaitEvent(p->hRecvEvent, -1);
        uint32_t rate, chns;
        {
            std::lock_guard<std::mutex> g(g_lock);
            rate = p->u32Rate;
            chns = p->u32Chns;
        }
        if (IsTerminate(self))
            KZ_LOGI(TAG, "Audio recv thread terminate, break.");
        else if (rs.make(rate, chns, stereoBytes)) {
            while (!IsTerminate(self)) {
                uint32_t ended;
                {
                    std::lock_guard<std::mutex> g(g_lock);
                    // Must be read before the decoder is polled. Read after an empty answer, the
                    // count could include a file whose last frames arrived in between, and it
                    // would pass as played with frames still in the decoder.
                    ended = p->u32EndedFiles;
                }
                KZ_AUDIO_FRAME_T f;
                std::memset(&f, 0, sizeof f);
                const uint32_t r = (uint32_t)KZ_ADEC_GetFrame(p->s32DecChn, &f, 0);
                if (r == KZ_ERR_ADEC_BUF_EMPTY) {
                    KZ_LOGD(TAG, "KZ_ADEC_GetFrame: KZ_ERR_ADEC_BUF_EMPTY");
                    // Every frame of the files ended so far has been written:
                    // once the output has played them they are done.
                    bool ahead;
                    {
                        std::lock_guard<std::mutex> g(g_lock);
                        ahead = ended != p->u32PlayedFiles;
                    }
                    if (ahead) {
                        // Called before g_lock is taken: the wait has no time limit and would hold
                        // up callers that start or stop a prompt.
                        AStreamOutDrain(p->hSObjt);
                        std::lock_guard<std::mutex> g(g_lock);
                        p->u32PlayedFiles = ended;
                        g_played.notify_all();
                    }
                    idleWait(p, self);
                    continue;
                }
                if (r == KZ_ERR_ADEC_END_OF_STREAM) {
                    KZ_LOGI(TAG, "KZ_ADEC_GetFrame: KZ_ERR_ADEC_END_OF_STREAM");
                    break;
                }
                if (r) {
                    KZ_LOGE(TAG, "KZ_ADEC_GetFrame error: 0x%x", r);
                    msSleep(10);
                    continue;
                }
                // The send thread takes up a file only once the frames of
                // the one before have been played: this is the frame's format.
                {
                    std::lock_guard<std::mutex> g(g_lock);
                    rate = p->u32Rate;
                    chns = p->u32Chns;
                }
                // Files of the same format in a row keep their converter. When a rebuild fails,
                // the frame must still be given back before the thread ends.
                if ((rate != rs.rate || chns != rs.chns) && !rs.make(rate, chns, stereoBytes)) {
                    KZ_ADEC_ReleaseFrame(p->s32DecChn, &f);
                    break;
                }
                playFrame(p, rs, f, stereo, stereoBytes);
                KZ_ADEC_ReleaseFrame(p->s32DecChn, &f);
            }
        }
    }
    rs.release();
    FreeNew(stereo);
    KZ_LOGI(TAG, "Audio file player AdecRecv thread stop.");
    std::lock_guard<std::mutex> g(g_lock);
    p->bRecvGone = 1;
    g_played.notify_all();
    return nullptr;
}

// Asks `thread` to end, wakes it and joins it; then destroys its event.
void stopWorker(HANDLE &thread, HANDLE &event)
{
    if (thread) {
        Terminate(thread);
        {
            // Taking the lock keeps the notification from falling between the send thread's test
            // of its condition and its sleep, where it would be lost.
            std::lock_guard<std::mutex> g(g_lock);
            g_played.notify_all();
        }
        SetEvent(event);
        DestroyThread(thread);
        thread = nullptr;
    }
    if (event) {
        DestroyEvent(event);
        event = nullptr;
    }
}

// The send thread goes first: it signals hRecvEvent and may be waiting for the receive thread. The
// decoder goes last because both threads call it. A half-built player is handled too, as the
// handles and bDecCreated tell what exists.
void DeinitAudDec(KZAudFilPlayer *p)
{
    stopWorker(p->hSendThread, p->hSendEvent);
    stopWorker(p->hRecvThread, p->hRecvEvent);
    if (p->bDecCreated) {
        KZ_ADEC_DestroyChn(p->s32DecChn);
        KZ_ADEC_DeInit();
        p->bDecCreated = 0;
    }
    KZ_LOGD(TAG, "Stop audio file playback.");
}

// Brings up the decoder, the receive thread and the send thread in that order. Before bDecCreated
// is set a failure undoes its own steps; after that DeinitAudDec takes down whatever exists.
bool InitAudDec(KZAudFilPlayer *p)
{
    int32_t pt = payloadType("aac");
    if (pt < 0)
        return false;
    p->u32PayloadType = (uint32_t)pt;
    int32_t r = KZ_ADEC_Init();
    if (r) {
        KZ_LOGE(TAG, "KZ_ADEC_Init error: %x", (unsigned)r);
        return false;
    }
    p->s32DecChn = kDecChn;
    // Static, so that the address handed over through aac stays valid after this function returns.
    static uint8_t conf[64];
    static uint8_t *confRef = conf;
    KZ_ADEC_AAC_ATTR_T aac{KZ_AAC_TRANS_TYPE_ADTS, &confRef, sizeof conf};
    KZ_ADEC_CHN_ATTR_T attr{p->u32PayloadType, 8, 0, &aac};
    r = KZ_ADEC_CreateChn(p->s32DecChn, &attr);
    if (r) {
        KZ_LOGE(TAG, "KZ_AENC_CreateChn error code: 0x%x", (unsigned)r);
        KZ_ADEC_DeInit();
        return false;
    }
    p->bDecCreated = 1;
    p->hRecvEvent = CreateEvent();
    if (!p->hRecvEvent || !startNamedThread(p->hRecvThread, AdecRecvThread, p, "KZDC-AudRecv")) {
        KZ_LOGE(TAG, "Init audio decode, CreateThread fail.");
        DeinitAudDec(p);
        return false;
    }
    p->hSendEvent = CreateEvent();
    if (!p->hSendEvent || !startNamedThread(p->hSendThread, AdecSendThread, p, "KZDC-AudSend")) {
        KZ_LOGE(TAG, "Init audio decode, CreateThread fail.");
        DeinitAudDec(p);
        return false;
    }
    KZ_LOGD(TAG, "Init audio decode successful.");
    return true;
}

} // namespace

extern "C" {

namespace {

void dropOutput(KZAStreamOut *out)
{
    std::lock_guard<std::mutex> g(g_lock);
    KZ_StopAudioStreamOut(out);
    KZ_DestroyAudioStreamOut(out);
}

} // namespace

KZAudFilPlayer *KZ_CreateAudFilPlayer(AudFilPlayerEndCb cb, void *ctx)
{
    KZAStreamOut *out;
    {
        std::lock_guard<std::mutex> g(g_lock);
        AStreamParam param{kOutRate, 2, 0};
        out = KZ_CreateAudioStreamOut(&param);
        if (!out) {
            KZ_LOGE(TAG, "%s Create audio file playback fail, hSObjt is NULL", __FUNCTION__);
            return nullptr;
        }
        if (!KZ_StartAudioStreamOut(out)) {
            // The failed start added nothing to the start count, so no stop is due here.
            KZ_DestroyAudioStreamOut(out);
            KZ_LOGE(TAG, "%s Create audio file playback fail", __FUNCTION__);
            return nullptr;
        }
    }
    auto *p = static_cast<KZAudFilPlayer *>(MallocNew("audio_playback_file", __FUNCTION__, sizeof(KZAudFilPlayer)));
    if (!p) {
        KZ_LOGE(TAG, "%s malloc failed:", __FUNCTION__);
        dropOutput(out);
        return nullptr;
    }
    // State bits, counters and handles are not set here but are read later, so the player relies
    // on MallocNew returning zeroed memory.
    p->hSObjt = out;
    p->u32Chns = 2;
    p->u32Rate = kOutRate;
    p->pfnEnd = cb;
    p->pCtx = ctx;
    p->pPath = static_cast<char *>(MallocNew("audio_playback_file", __FUNCTION__, kPathSize));
    if (!p->pPath || !InitAudDec(p)) {
        FreeNew(p->pPath);
        FreeNew(p);
        dropOutput(out);
        return nullptr;
    }
    KZ_LOGI(TAG, "%s Create audio file playback successful", __FUNCTION__);
    return p;
}

void KZ_DestroyAudFilPlayer(KZAudFilPlayer *p)
{
    if (!p) {
        KZ_LOGE(TAG, "Audio file playback destroy Addr error!");
        return;
    }
    // With both threads joined no request can be taken up any more, so a start bit still set marks
    // one that has not been answered.
    DeinitAudDec(p);
    bool waiting;
    uint32_t idx;
    {
        std::lock_guard<std::mutex> g(g_lock);
        waiting = p->u32State & kStartReq;
        idx = p->u32FileIdx;
        p->u32State = 0;
    }
    dropOutput(p->hSObjt);
    p->hSObjt = nullptr;
    // A request that was never taken up is answered too.
    if (waiting)
        endRequest(p, idx);
    FreeNew(p->pPath);
    FreeNew(p);
    KZ_LOGI(TAG, "Audio file playback destroy.");
}

// Hands the request to the send thread and returns without waiting for it. A prompt already
// playing is not cut short; the new one waits in the single slot formed by pPath and u32FileIdx.
int KZ_StartAudFilPlayer(KZAudFilPlayer *p, const char *path, uint32_t fileIdx)
{
    if (!p || !path) {
        KZ_LOGE(TAG, "Start audio playback object, object is NULL.");
        return 0;
    }
    // The player itself accounts for one start, so a count above 1 means that another user holds
    // the output.
    if (KZ_GetStartPcmCount(p->hSObjt) > 1) {
        KZ_LOGW(TAG, "Maybe the video is playing.");
        endRequest(p, fileIdx);
        return 1;
    }
    if (std::strlen(path) >= kPathSize) {
        // Cut short it would name another file.
        KZ_LOGE(TAG, "failed to open '%s' for reading", path);
        endRequest(p, fileIdx);
        return 1;
    }
    bool replaced = false;
    uint32_t oldIdx = 0;
    {
        std::unique_lock<std::mutex> lk(g_lock);
        // With both bits set, pPath names the waiting request and not the one playing. Asking
        // again for the file being played is therefore queued when nothing else waits.
        if ((p->u32State & kStartReq) && (p->u32State & kPlaying) && std::strcmp(p->pPath, path) == 0) {
            KZ_LOGW(TAG, "It's already playing [estate %d] %s.", (int)p->u32State, path);
            lk.unlock();
            endRequest(p, fileIdx);
            return 1;
        }
        if (p->u32State & kStartReq) {
            replaced = true;
            oldIdx = p->u32FileIdx;
        }
        KZ_SetAudioStreamOutMute(p->hSObjt, 0);
        std::snprintf(p->pPath, kPathSize, "%s", path);
        p->u32FileIdx = fileIdx;
        p->u32State |= kStartReq;
        SetEvent(p->hSendEvent);
    }
    if (replaced)
        endRequest(p, oldIdx);
    KZ_LOGI(TAG, "Start audio playback successful.");
    return 1;
}

void KZ_StopAudFilPlayer(KZAudFilPlayer *p)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> g(g_lock);
    // Concerns only the file being sent: a waiting request keeps its start bit and is taken up
    // afterwards.
    p->u32State |= kStopReq;
}

} // extern "C"
