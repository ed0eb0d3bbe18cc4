// AAC encode and decode channels over libavcodec, with ADTS framing.
#include "kz_audio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

// Runs numbered AAC encode and decode channels on libavcodec. The Send calls do the codec work on
// the caller's thread and queue the results; the Get calls take them from the queue and lend each
// buffer by its address until the matching Release. Each direction has a channel table and an init
// count behind its own global lock, while a channel's mu guards its codec, queue and lent buffers.
// Init has to come before CreateChn, and after an end of stream the fetching side empties the
// queue before it gets END_OF_STREAM.
std::atomic<int32_t> g_outstanding{0};

// The position in this table is the rate number written into the ADTS header, so the order must
// not change: 16000 Hz is index 8.
const unsigned kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};

// Also serves as the check for a supported rate, since -1 makes KZ_AENC_CreateChn refuse the
// channel.
int rateIndex(unsigned rate)
{
    for (unsigned i = 0; i < sizeof kAdtsRates / sizeof kAdtsRates[0]; ++i)
        if (kAdtsRates[i] == rate)
            return (int)i;
    return -1;
}

// `frameLen` counts the header too and has 13 bits, spread over h[3], h[4] and h[5]. A length of
// 371 gives 0 in h[3], 46 in h[4] and 3 in the top bits of h[5]; KZ_ADEC_SendStream puts it
// together again as 46 * 8 + 3.
void writeAdtsHeader(uint8_t *h, int rateIdx, int channels, unsigned frameLen)
{
    // ADTS stores the object type minus one, so LC (2) is written as 1.
    const int profile = KZ_AAC_TYPE_LC - 1;
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, no CRC
    h[2] = (uint8_t)((profile << 6) | (rateIdx << 2) | ((channels >> 2) & 1));
    h[3] = (uint8_t)(((channels & 3) << 6) | ((frameLen >> 11) & 3));
    h[4] = (uint8_t)((frameLen >> 3) & 0xFF);
    // The low five bits here and the upper six of h[6] are the buffer fullness, all ones for
    // variable bit rate. The last two bits of h[6] are 0 for one raw block per frame.
    h[5] = (uint8_t)(((frameLen & 7) << 5) | 0x1F);
    h[6] = 0xFC;
}

using Bytes = std::vector<uint8_t>;

// A buffer handed out and not yet released.
struct Held {
    std::unique_ptr<Bytes> data;
};
using HeldMap = std::map<uint64_t, Held>;

// Hands the buffer `data` out at its address (counted until it is released).
uint64_t handOut(HeldMap &held, std::unique_ptr<Bytes> data)
{
    // Moving the unique_ptr leaves the bytes where they are, so the address stays good as both the
    // caller's pointer and the map key.
    const uint64_t addr = (uint64_t)(uintptr_t)data->data();
    held[addr].data = std::move(data);
    // Atomic because channels update it under their own separate locks.
    ++g_outstanding;
    return addr;
}

// Takes back the buffer handed out at `addr`; false when none was.
bool takeBack(HeldMap &held, uint64_t addr)
{
    // Only an address now in the map is accepted, so a pointer into the middle of a buffer is
    // refused.
    auto it = held.find(addr);
    if (it == held.end())
        return false;
    held.erase(it);
    --g_outstanding;
    return true;
}

// Takes back every buffer still handed out (the channel is going away).
void takeBackAll(HeldMap &held)
{
    g_outstanding -= (int32_t)held.size();
    held.clear();
}

// Returns when `pred` holds or the time is up, without telling which, so the caller has to test
// its state again. Negative waits without limit; 0 returns at once.
void waitFor(std::condition_variable &cv, std::unique_lock<std::mutex> &lk, int32_t timeoutMs,
             const std::function<bool()> &pred)
{
    if (timeoutMs < 0) {
        cv.wait(lk, pred);
        return;
    }
    uint64_t deadline = kz_clock_deadline_us((uint64_t)timeoutMs * 1000u); // platform milliseconds
    uint64_t ns;
    // The remaining time is worked out anew on each round, so early wake-ups do not lengthen the
    // total wait.
    while (timeoutMs > 0 && !pred() && (ns = kz_clock_wait_ns(deadline)) != 0)
        cv.wait_for(lk, std::chrono::nanoseconds(ns));
}

// ---------------------------------------------------------------- encoder

struct EncPacket {
    std::unique_ptr<Bytes> data;
    uint64_t ts;
    uint32_t seq;
};

struct AencChn {
    std::mutex mu;
    std::condition_variable cv;
    bool alive = true;
    KZ_AENC_AAC_ATTR_T aac{};
    unsigned depth = 8;
    // When false, packets go out as raw AAC without the 7-byte header.
    bool adts = true;
    int channels = 1;
    int rateIdx = 0;
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    std::vector<float> fifo;                      // interleaved, `channels` wide
    int64_t samplesIn = 0;                        // per channel, since the codec opened
    int64_t samplesCoded = 0;
    // One entry per input frame, tying the position of its first sample to the caller's time
    // stamp; timeOfSample reads between them.
    std::deque<std::pair<int64_t, uint64_t>> anchors;  // (sample position, time stamp)
    std::deque<EncPacket> out;
    // Buffers lent by GetStream; they no longer count towards `depth`.
    HeldMap held;
    uint32_t seq = 0;
    // Set by an end-of-stream frame and cleared by the next frame with samples, which opens a new
    // codec.
    bool eos = false;
};

std::mutex g_encMu;
int g_encInit = 0;
std::shared_ptr<AencChn> g_enc[KZ_AENC_MAX_CHN];

// The channel `chn`, or the error code for a number out of range or a channel not created.
int32_t encChn(int32_t chn, std::shared_ptr<AencChn> &c)
{
    if (chn < 0 || chn >= KZ_AENC_MAX_CHN)
        return (int32_t)KZ_ERR_AENC_INVALID_CHNID;
    std::lock_guard<std::mutex> g(g_encMu);
    c = g_enc[chn];
    return c ? 0 : (int32_t)KZ_ERR_AENC_UNEXIST;
}

// Also the clean-up for a half-opened encoder, as the libav free calls accept null members. The
// positions restart at 0 because the next codec counts its time stamps from there; queued packets
// and `seq` are kept.
void closeEncoder(AencChn &c)
{
    avcodec_free_context(&c.ctx);
    av_frame_free(&c.frame);
    c.fifo.clear();
    c.anchors.clear();
    c.samplesIn = c.samplesCoded = 0;
}

bool openEncoder(AencChn &c)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return false;
    c.ctx = avcodec_alloc_context3(codec);
    c.frame = av_frame_alloc();
    if (!c.ctx || !c.frame) {
        closeEncoder(c);
        return false;
    }
    // libavcodec's own AAC encoder takes planar float, which is why the interleaved samples are
    // split up in encodeFrames.
    c.ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.ctx->sample_rate = (int)c.aac.u32SampleRate;
    av_channel_layout_default(&c.ctx->ch_layout, c.channels);
    c.ctx->bit_rate = c.aac.u32BitRate;
    c.ctx->profile = FF_PROFILE_AAC_LOW;
    // One tick is one sample, so a packet's pts is a sample position that timeOfSample can use
    // directly.
    c.ctx->time_base = AVRational{1, (int)c.aac.u32SampleRate};
    if (avcodec_open2(c.ctx, codec, nullptr) < 0) {
        closeEncoder(c);
        return false;
    }
    return true;
}

// Gives the time in microseconds of sample `pos`, counted from the latest anchor at or before it.
// With anchors (0, 5000000) and (1600, 5100000) at 16000 Hz, sample 1024 gives 5064000; sample
// 2048 drops the first anchor and gives 5100000 + 448 * 1000000 / 16000 = 5128000. Dropping
// anchors is only right because positions are asked for in rising order.
uint64_t timeOfSample(AencChn &c, int64_t pos)
{
    // The encoder's first packet can have a negative pts for its priming samples; it gets the time
    // of the first real sample.
    if (pos < 0)
        pos = 0;
    while (c.anchors.size() > 1 && c.anchors[1].first <= pos)
        c.anchors.pop_front();
    if (c.anchors.empty())
        return 0;
    const auto &a = c.anchors.front();
    return a.second + (uint64_t)((pos - a.first) * 1000000 / (int64_t)c.aac.u32SampleRate);
}

// Moves the packets that are ready into the output queue, adding the header and time stamp. The
// caller holds the channel's lock.
int32_t drainPackets(AencChn &c)
{
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return (int32_t)KZ_ERR_AENC_NOMEM;
    int r;
    while ((r = avcodec_receive_packet(c.ctx, pkt)) == 0) {
        EncPacket p;
        const unsigned hdr = c.adts ? 7 : 0;
        p.data.reset(new Bytes(pkt->size + hdr));
        if (c.adts)
            writeAdtsHeader(p.data->data(), c.rateIdx, c.channels, (unsigned)pkt->size + hdr);
        // The packet's memory belongs to libavcodec and is given up by the unref below, so the
        // bytes are copied.
        std::memcpy(p.data->data() + hdr, pkt->data, pkt->size);
        p.ts = timeOfSample(c, pkt->pts);
        p.seq = c.seq++;
        c.out.push_back(std::move(p));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    c.cv.notify_all();
    // EAGAIN means the codec wants more input and EOF that it is fully flushed; both are the
    // normal end of the loop.
    return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? 0 : (int32_t)KZ_ERR_AENC_CODEC;
}

// Encodes whole codec frames from the fifo and leaves the rest for the next call: of 1600 mono
// samples, 1024 are encoded and 576 stay. With `flush` the rest goes in as a short last frame.
int32_t encodeFrames(AencChn &c, bool flush)
{
    const int fs = c.ctx->frame_size > 0 ? c.ctx->frame_size : 1024;
    while ((int64_t)c.fifo.size() >= (int64_t)fs * c.channels || (flush && !c.fifo.empty())) {
        int n = std::min<int>(fs, (int)(c.fifo.size() / c.channels));
        // Lets go of the previous buffers first. The encoder may still hold its own reference to
        // them, so each round gets fresh ones.
        av_frame_unref(c.frame);
        c.frame->format = AV_SAMPLE_FMT_FLTP;
        c.frame->nb_samples = n;
        av_channel_layout_copy(&c.frame->ch_layout, &c.ctx->ch_layout);
        c.frame->sample_rate = c.ctx->sample_rate;
        if (av_frame_get_buffer(c.frame, 0) < 0)
            return (int32_t)KZ_ERR_AENC_NOMEM;
        for (int ch = 0; ch < c.channels; ++ch) {
            float *dst = reinterpret_cast<float *>(c.frame->extended_data[ch]);
            for (int i = 0; i < n; ++i)
                dst[i] = c.fifo[(size_t)i * c.channels + ch];
        }
        // The pts is the position of the frame's first sample, on the same scale as the anchors.
        c.frame->pts = c.samplesCoded;
        c.samplesCoded += n;
        c.fifo.erase(c.fifo.begin(), c.fifo.begin() + (size_t)n * c.channels);
        if (avcodec_send_frame(c.ctx, c.frame) < 0)
            return (int32_t)KZ_ERR_AENC_CODEC;
        int32_t r = drainPackets(c);
        if (r)
            return r;
    }
    if (flush) {
        // A null frame starts draining, after which this codec takes no more input;
        // KZ_AENC_SendFrame therefore closes it after a flush.
        avcodec_send_frame(c.ctx, nullptr);
        return drainPackets(c);
    }
    return 0;
}

// ---------------------------------------------------------------- decoder

struct DecFrame {
    std::unique_ptr<Bytes> data;
    int channels;
    uint64_t ts;
    uint32_t seq;
};

struct AdecChn {
    std::mutex mu;
    std::condition_variable cv;
    bool alive = true;
    unsigned depth = 8;
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    // Bytes received but not yet decoded, at most a partial ADTS frame after a normal call.
    Bytes pending;
    std::deque<DecFrame> out;
    HeldMap held;
    // Samples per channel decoded since the channel was created. It is not reset at an end of
    // stream, so time stamps keep rising afterwards.
    uint64_t samplesOut = 0;
    int rate = 0;
    uint32_t seq = 0;
    bool eos = false;
};

std::mutex g_decMu;
int g_decInit = 0;
std::shared_ptr<AdecChn> g_dec[KZ_ADEC_MAX_CHN];

// The channel `chn`, or the error code for a number out of range or a channel not created.
int32_t decChn(int32_t chn, std::shared_ptr<AdecChn> &d)
{
    if (chn < 0 || chn >= KZ_ADEC_MAX_CHN)
        return (int32_t)KZ_ERR_ADEC_INVALID_CHNID;
    std::lock_guard<std::mutex> g(g_decMu);
    d = g_dec[chn];
    return d ? 0 : (int32_t)KZ_ERR_ADEC_UNEXIST;
}

// Accepts a decoder that was only partly set up, as the libav free calls take null members.
void freeDecoder(AdecChn &d)
{
    avcodec_free_context(&d.ctx);
    av_frame_free(&d.frame);
    av_packet_free(&d.pkt);
}

// Fetches what the decoder has ready and queues it as interleaved 16-bit samples, whichever of the
// handled sample formats it delivers. The caller holds the channel's lock.
int32_t receiveDecoded(AdecChn &d)
{
    int r;
    while ((r = avcodec_receive_frame(d.ctx, d.frame)) == 0) {
        const int ch = d.frame->ch_layout.nb_channels;
        const int n = d.frame->nb_samples;
        if (d.frame->sample_rate > 0)
            d.rate = d.frame->sample_rate;
        DecFrame f;
        f.data.reset(new Bytes((size_t)n * ch * 2));
        int16_t *dst = reinterpret_cast<int16_t *>(f.data->data());
        for (int c = 0; c < ch; ++c) {
            for (int i = 0; i < n; ++i) {
                float v;
                if (d.frame->format == AV_SAMPLE_FMT_FLTP)
                    v = reinterpret_cast<const float *>(d.frame->extended_data[c])[i];
                else if (d.frame->format == AV_SAMPLE_FMT_FLT)
                    v = reinterpret_cast<const float *>(d.frame->extended_data[0])[i * ch + c];
                else if (d.frame->format == AV_SAMPLE_FMT_S16P)
                    v = reinterpret_cast<const int16_t *>(d.frame->extended_data[c])[i] / 32768.0f;
                else
                    v = reinterpret_cast<const int16_t *>(d.frame->extended_data[0])[i * ch + c] / 32768.0f;
                // Full scale 1.0 becomes 32768, one more than int16_t can hold, so it is limited
                // to 32767. Samples that were 16-bit to begin with come back unchanged.
                float s = v * 32768.0f;
                s = s > 32767.0f ? 32767.0f : s < -32768.0f ? -32768.0f : s;
                dst[(size_t)i * ch + c] = (int16_t)s;
            }
        }
        f.channels = ch;
        // The time comes from the sample count and not from the stream's own time stamp: at 16000
        // Hz, the frame after the first 1024 samples starts at 64000 microseconds.
        f.ts = d.rate ? d.samplesOut * 1000000ull / (unsigned)d.rate : 0;
        f.seq = d.seq++;
        d.samplesOut += (unsigned)n;
        d.out.push_back(std::move(f));
        av_frame_unref(d.frame);
    }
    // Senders and fetchers wait on the same condition variable, so waking just one could pick the
    // wrong kind.
    d.cv.notify_all();
    return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? 0 : (int32_t)KZ_ERR_ADEC_BAD_STREAM;
}

} // namespace

extern "C" {

int32_t KZ_AENC_Init(void)
{
    // This level holds for the whole process, so it also affects other users of libav.
    av_log_set_level(AV_LOG_ERROR);
    std::lock_guard<std::mutex> g(g_encMu);
    ++g_encInit;
    return 0;
}

int32_t KZ_AENC_DeInit(void)
{
    std::lock_guard<std::mutex> g(g_encMu);
    if (g_encInit <= 0)
        return (int32_t)KZ_ERR_AENC_NOT_INIT;
    // Lowers the count and leaves existing channels open; on the encoder side the count is tested
    // only when a channel is created.
    --g_encInit;
    return 0;
}

int32_t KZ_AENC_CreateChn(int32_t chn, const KZ_AENC_CHN_ATTR_T *attr)
{
    if (chn < 0 || chn >= KZ_AENC_MAX_CHN)
        return (int32_t)KZ_ERR_AENC_INVALID_CHNID;
    if (!attr || !attr->pValue)
        return (int32_t)KZ_ERR_AENC_NULL_PTR;
    const auto *aac = static_cast<const KZ_AENC_AAC_ATTR_T *>(attr->pValue);
    // The payload type is tested first, so pValue is read as an AAC record only once it is known
    // to be one. Frame lengths of 0 are accepted and mean the usual 1024.
    if (attr->enType != KZ_PT_AAC || aac->enAacType != KZ_AAC_TYPE_LC ||
        (aac->enTransType != KZ_AAC_TRANS_TYPE_ADTS && aac->enTransType != KZ_AAC_TRANS_TYPE_RAW) ||
        (aac->enChnMode != KZ_AAC_CHN_MODE_MONO && aac->enChnMode != KZ_AAC_CHN_MODE_STEREO) ||
        rateIndex(aac->u32SampleRate) < 0 || aac->u32BitRate < 8000 || aac->u32BitRate > 320000 ||
        (attr->u32PtNumPerFrm && attr->u32PtNumPerFrm != 1024) || (aac->u32GranuleLength && aac->u32GranuleLength != 1024))
        return (int32_t)KZ_ERR_AENC_ILLEGAL_PARAM;
    // Held until the channel is in the table, so two callers cannot both find the same number
    // free.
    std::lock_guard<std::mutex> g(g_encMu);
    if (g_encInit <= 0)
        return (int32_t)KZ_ERR_AENC_NOT_INIT;
    if (g_enc[chn])
        return (int32_t)KZ_ERR_AENC_EXIST;
    auto c = std::make_shared<AencChn>();
    c->aac = *aac;
    c->depth = attr->u32BufSize ? attr->u32BufSize : 8;
    c->adts = aac->enTransType == KZ_AAC_TRANS_TYPE_ADTS;
    c->channels = aac->enChnMode == KZ_AAC_CHN_MODE_STEREO ? 2 : 1;
    c->rateIdx = rateIndex(aac->u32SampleRate);
    if (!openEncoder(*c))
        return (int32_t)KZ_ERR_AENC_CODEC;
    g_enc[chn] = c;
    return 0;
}

int32_t KZ_AENC_DestroyChn(int32_t chn)
{
    std::shared_ptr<AencChn> c;
    {
        std::lock_guard<std::mutex> g(g_encMu);
        if (chn < 0 || chn >= KZ_AENC_MAX_CHN)
            return (int32_t)KZ_ERR_AENC_INVALID_CHNID;
        // Emptying the slot under the table lock makes the number free again and stops new calls
        // from finding the channel. Calls that already have it keep it alive through their
        // shared_ptr.
        c = std::move(g_enc[chn]);
    }
    if (!c)
        return (int32_t)KZ_ERR_AENC_UNEXIST;
    std::lock_guard<std::mutex> lk(c->mu);
    c->alive = false;
    closeEncoder(*c);
    c->out.clear();
    // The lent buffers are freed here, so pointers from GetStream must not be used after this
    // call.
    takeBackAll(c->held);
    // Wakes a GetStream that is still waiting; it sees `alive` false and answers UNEXIST.
    c->cv.notify_all();
    return 0;
}

int32_t KZ_AENC_SendFrame(int32_t chn, const KZ_AUDIO_FRAME_T *frame)
{
    if (!frame)
        return (int32_t)KZ_ERR_AENC_NULL_PTR;
    std::shared_ptr<AencChn> c;
    if (int32_t r = encChn(chn, c))
        return r;
    std::lock_guard<std::mutex> lk(c->mu);
    // The samples of an end-of-stream frame are not read; it only flushes what came before.
    if (frame->u32EOS) {
        if (!c->ctx)
            return 0;  // already flushed
        int32_t r = encodeFrames(*c, true);
        // Closed even if the flush failed, so that the next frame with samples starts with a new
        // codec.
        closeEncoder(*c);
        c->eos = true;
        c->cv.notify_all();
        return r;
    }
    if (frame->enBitwidth != KZ_AUDIO_BIT_WIDTH_16 ||
        (frame->enSoundmode != KZ_AUDIO_SOUND_MODE_MONO && frame->enSoundmode != KZ_AUDIO_SOUND_MODE_STEREO))
        return (int32_t)KZ_ERR_AENC_ILLEGAL_PARAM;
    const int inCh = frame->enSoundmode == KZ_AUDIO_SOUND_MODE_STEREO ? 2 : 1;
    if (frame->u32Len && !frame->u64VirAddr)
        return (int32_t)KZ_ERR_AENC_NULL_PTR;
    // The length must be whole sample groups: a multiple of 2 bytes in mono and of 4 in stereo.
    if (frame->u32Len % (2 * inCh))
        return (int32_t)KZ_ERR_AENC_ILLEGAL_PARAM;
    // Tested before any samples are taken, so the caller can send the same frame again. It is
    // tested once per call, so a long frame can carry the queue past `depth`.
    if (c->out.size() >= c->depth)
        return (int32_t)KZ_ERR_AENC_BUF_FULL;
    if (!c->ctx && !openEncoder(*c))
        return (int32_t)KZ_ERR_AENC_CODEC;
    c->eos = false;
    const int16_t *src = reinterpret_cast<const int16_t *>((uintptr_t)frame->u64VirAddr);
    const size_t n = frame->u32Len / (2 * inCh);
    // Recorded before samplesIn grows, so that the time stamp belongs to the frame's first sample.
    c->anchors.emplace_back(c->samplesIn, frame->u64TimeStamp);
    c->samplesIn += (int64_t)n;
    for (size_t i = 0; i < n; ++i) {
        if (c->channels == inCh) {
            for (int ch = 0; ch < inCh; ++ch)
                c->fifo.push_back(src[i * inCh + ch] / 32768.0f);
        } else if (c->channels == 2) {  // mono into stereo
            float v = src[i] / 32768.0f;
            c->fifo.push_back(v);
            c->fifo.push_back(v);
        } else {  // stereo into mono
            // Dividing by 65536 averages and scales in one step: 16384 on the left and 0 on the
            // right give 0.25.
            c->fifo.push_back((src[2 * i] + src[2 * i + 1]) / 65536.0f);
        }
    }
    return encodeFrames(*c, false);
}

int32_t KZ_AENC_GetStream(int32_t chn, KZ_AUDIO_STREAM_T *stream, int32_t timeout_ms)
{
    if (!stream)
        return (int32_t)KZ_ERR_AENC_NULL_PTR;
    std::shared_ptr<AencChn> c;
    if (int32_t r = encChn(chn, c))
        return r;
    std::unique_lock<std::mutex> lk(c->mu);
    waitFor(c->cv, lk, timeout_ms, [&] { return !c->out.empty() || c->eos || !c->alive; });
    if (!c->alive)
        return (int32_t)KZ_ERR_AENC_UNEXIST;
    // Queued packets come before the end of the stream, which is reported only once the queue is
    // empty.
    if (c->out.empty())
        return (int32_t)(c->eos ? KZ_ERR_AENC_END_OF_STREAM : KZ_ERR_AENC_BUF_EMPTY);
    EncPacket p = std::move(c->out.front());
    c->out.pop_front();
    std::memset(stream, 0, sizeof *stream);
    // The size has to be read before handOut takes the buffer away from `p`.
    stream->u32Len = (uint32_t)p.data->size();
    stream->u64TimeStamp = p.ts;
    stream->u32Seq = p.seq;
    stream->u64VirAddr = handOut(c->held, std::move(p.data));
    return 0;
}

int32_t KZ_AENC_ReleaseStream(int32_t chn, const KZ_AUDIO_STREAM_T *stream)
{
    if (!stream)
        return (int32_t)KZ_ERR_AENC_NULL_PTR;
    std::shared_ptr<AencChn> c;
    if (int32_t r = encChn(chn, c))
        return r;
    std::lock_guard<std::mutex> lk(c->mu);
    // Fails for an address this channel has not lent, including one already released.
    if (!takeBack(c->held, stream->u64VirAddr))
        return (int32_t)KZ_ERR_AENC_ILLEGAL_PARAM;
    c->cv.notify_all();
    return 0;
}

int32_t KZ_ADEC_Init(void)
{
    av_log_set_level(AV_LOG_ERROR);
    std::lock_guard<std::mutex> g(g_decMu);
    ++g_decInit;
    return 0;
}

int32_t KZ_ADEC_DeInit(void)
{
    std::lock_guard<std::mutex> g(g_decMu);
    if (g_decInit <= 0)
        return (int32_t)KZ_ERR_ADEC_NOT_INIT;
    --g_decInit;
    return 0;
}

int32_t KZ_ADEC_CreateChn(int32_t chn, const KZ_ADEC_CHN_ATTR_T *attr)
{
    if (chn < 0 || chn >= KZ_ADEC_MAX_CHN)
        return (int32_t)KZ_ERR_ADEC_INVALID_CHNID;
    if (!attr || !attr->pValue)
        return (int32_t)KZ_ERR_ADEC_NULL_PTR;
    const auto *aac = static_cast<const KZ_ADEC_AAC_ATTR_T *>(attr->pValue);
    if (attr->enType != KZ_PT_AAC || aac->enTransType != KZ_AAC_TRANS_TYPE_ADTS)
        return (int32_t)KZ_ERR_ADEC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> g(g_decMu);
    if (g_decInit <= 0)
        return (int32_t)KZ_ERR_ADEC_NOT_INIT;
    if (g_dec[chn])
        return (int32_t)KZ_ERR_ADEC_EXIST;
    auto d = std::make_shared<AdecChn>();
    d->depth = attr->u32BufSize ? attr->u32BufSize : 8;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec)
        return (int32_t)KZ_ERR_ADEC_NOMEM;
    d->ctx = avcodec_alloc_context3(codec);
    d->frame = av_frame_alloc();
    d->pkt = av_packet_alloc();
    // The null checks come first, so avcodec_open2 is not reached without a context.
    if (!d->ctx || !d->frame || !d->pkt || avcodec_open2(d->ctx, codec, nullptr) < 0) {
        freeDecoder(*d);
        return (int32_t)KZ_ERR_ADEC_NOMEM;
    }
    g_dec[chn] = d;
    return 0;
}

int32_t KZ_ADEC_DestroyChn(int32_t chn)
{
    std::shared_ptr<AdecChn> d;
    {
        std::lock_guard<std::mutex> g(g_decMu);
        if (chn < 0 || chn >= KZ_ADEC_MAX_CHN)
            return (int32_t)KZ_ERR_ADEC_INVALID_CHNID;
        d = std::move(g_dec[chn]);
    }
    if (!d)
        return (int32_t)KZ_ERR_ADEC_UNEXIST;
    std::lock_guard<std::mutex> lk(d->mu);
    d->alive = false;
    freeDecoder(*d);
    d->out.clear();
    // Frames lent by GetFrame are freed here, so their addresses end with the channel.
    takeBackAll(d->held);
    d->cv.notify_all();
    return 0;
}

// Adds the bytes to `pending`, cuts out the complete ADTS frames and decodes them one by one.
// Bytes may arrive split anywhere: with 300 of a 371-byte frame received, nothing is decoded until
// the other 71 come.
int32_t KZ_ADEC_SendStream(int32_t chn, const KZ_AUDIO_STREAM_T *stream, int32_t block)
{
    if (!stream)
        return (int32_t)KZ_ERR_ADEC_NULL_PTR;
    std::shared_ptr<AdecChn> d;
    if (int32_t r = decChn(chn, d))
        return r;
    if (stream->u32Len && !stream->u64VirAddr)
        return (int32_t)KZ_ERR_ADEC_NULL_PTR;
    std::unique_lock<std::mutex> lk(d->mu);
    if (d->out.size() >= d->depth) {
        if (!block)
            return (int32_t)KZ_ERR_ADEC_BUF_FULL;
        // Waits for GetFrame to make room or for the channel to be destroyed. Room is tested once
        // per call, so a buffer with several frames can take the queue past `depth`.
        d->cv.wait(lk, [&] { return d->out.size() < d->depth || !d->alive; });
        if (!d->alive)
            return (int32_t)KZ_ERR_ADEC_UNEXIST;
    }
    if (d->eos) {
        // A drained decoder refuses new packets until it is flushed, so this lets a new stream
        // follow on the same channel.
        avcodec_flush_buffers(d->ctx);
        d->eos = false;
    }
    const uint8_t *src = reinterpret_cast<const uint8_t *>((uintptr_t)stream->u64VirAddr);
    d->pending.insert(d->pending.end(), src, src + stream->u32Len);
    size_t pos = 0;
    int32_t result = 0;
    while (d->pending.size() - pos >= 7) {
        const uint8_t *h = d->pending.data() + pos;
        // An ADTS frame starts with twelve one bits. Without them the start of the next frame is
        // unknown, so all the pending bytes are dropped.
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) {
            result = (int32_t)KZ_ERR_ADEC_BAD_STREAM;
            pos = d->pending.size();
            break;
        }
        unsigned len = ((h[3] & 3u) << 11) | (unsigned)h[4] << 3 | h[5] >> 5;
        // The lowest bit of h[1] says that there is no checksum; with one, the header is 9 bytes.
        // A length below the header size would let `pos` stand still or creep, so it counts as a
        // bad stream.
        const unsigned hdr = (h[1] & 1) ? 7 : 9;
        if (len < hdr) {
            result = (int32_t)KZ_ERR_ADEC_BAD_STREAM;
            pos = d->pending.size();
            break;
        }
        if (d->pending.size() - pos < len)
            break;
        av_packet_unref(d->pkt);
        if (av_new_packet(d->pkt, (int)len) < 0)
            return (int32_t)KZ_ERR_ADEC_NOMEM;
        // The header is passed on too, since the decoder reads its configuration from it; the
        // channel itself is created without any.
        std::memcpy(d->pkt->data, h, len);
        pos += len;
        int r = avcodec_send_packet(d->ctx, d->pkt);
        if (r < 0 && r != AVERROR(EAGAIN))
            result = (int32_t)KZ_ERR_ADEC_BAD_STREAM;
        // An undecodable frame sets the result but does not end the loop, so the good frames after
        // it are still queued.
        if (receiveDecoded(*d) != 0)
            result = (int32_t)KZ_ERR_ADEC_BAD_STREAM;
    }
    // Removed in one step at the end, because `h` points into this buffer during the loop.
    d->pending.erase(d->pending.begin(), d->pending.begin() + (ptrdiff_t)pos);
    return result;
}

int32_t KZ_ADEC_SendEndOfStream(int32_t chn, int32_t instant)
{
    std::shared_ptr<AdecChn> d;
    if (int32_t r = decChn(chn, d))
        return r;
    std::lock_guard<std::mutex> lk(d->mu);
    // A partial frame can no longer be completed, so it is dropped.
    d->pending.clear();
    // The null packet starts draining and is sent once per stream; repeated calls just leave the
    // mark set.
    if (!d->eos) {
        avcodec_send_packet(d->ctx, nullptr);
        receiveDecoded(*d);
    }
    d->eos = true;
    d->cv.notify_all();
    return 0;
}

int32_t KZ_ADEC_GetFrame(int32_t chn, KZ_AUDIO_FRAME_T *frame, int32_t block)
{
    if (!frame)
        return (int32_t)KZ_ERR_ADEC_NULL_PTR;
    std::shared_ptr<AdecChn> d;
    if (int32_t r = decChn(chn, d))
        return r;
    std::unique_lock<std::mutex> lk(d->mu);
    if (block)
        d->cv.wait(lk, [&] { return !d->out.empty() || d->eos || !d->alive; });
    if (!d->alive)
        return (int32_t)KZ_ERR_ADEC_UNEXIST;
    // Decoded frames are handed out first, so END_OF_STREAM means that nothing is left to fetch.
    if (d->out.empty())
        return (int32_t)(d->eos ? KZ_ERR_ADEC_END_OF_STREAM : KZ_ERR_ADEC_BUF_EMPTY);
    DecFrame f = std::move(d->out.front());
    d->out.pop_front();
    std::memset(frame, 0, sizeof *frame);
    frame->enBitwidth = KZ_AUDIO_BIT_WIDTH_16;
    frame->enSoundmode = f.channels == 2 ? KZ_AUDIO_SOUND_MODE_STEREO : KZ_AUDIO_SOUND_MODE_MONO;
    frame->u32Len = (uint32_t)f.data->size();
    frame->u64TimeStamp = f.ts;
    frame->u32Seq = f.seq;
    frame->u64VirAddr = handOut(d->held, std::move(f.data));
    // Wakes a KZ_ADEC_SendStream that is waiting for room in the queue; the room comes from
    // fetching, not from releasing.
    d->cv.notify_all();
    return 0;
}

int32_t KZ_ADEC_ReleaseFrame(int32_t chn, const KZ_AUDIO_FRAME_T *frame)
{
    if (!frame)
        return (int32_t)KZ_ERR_ADEC_NULL_PTR;
    std::shared_ptr<AdecChn> d;
    if (int32_t r = decChn(chn, d))
        return r;
    std::lock_guard<std::mutex> lk(d->mu);
    if (!takeBack(d->held, frame->u64VirAddr))
        return (int32_t)KZ_ERR_ADEC_ILLEGAL_PARAM;
    return 0;
}

// Either output may be null if the caller needs just one side. The pairs (1, 2), (3, 4) give 1, 3
// in `outA` and 2, 4 in `outB`.
void KZ_AUDIO_InterleavedToNoninterleaved16(const int16_t *src, uint32_t frames, int16_t *outA, int16_t *outB)
{
    if (!src)
        return;
    for (uint32_t i = 0; i < frames; ++i) {
        if (outA)
            outA[i] = src[2 * i];
        if (outB)
            outB[i] = src[2 * i + 1];
    }
}

int32_t KZ_AUDIO_GetOutstanding(void)
{
    return g_outstanding.load();
}

} // extern "C"
