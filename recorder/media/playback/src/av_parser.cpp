// Stream parser: container packets to Annex-B H.264 or H.265 and ADTS AAC.
#include "kz_avparser.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "av_parser_conv.h"
#include "kz_av.h"
#include "kz_common.h"

// Opens one recording with the demuxer and hands out its packets one by one, converted so that a
// decoder can take them without the container. OpenAVParser picks a video and an audio stream,
// ReadOnFrame reads a packet, routes it by stream index and converts it, and CloseAVParser empties
// the object for the next file. The first video packet goes out joined to the parameter sets from
// the extradata, later ones go alone. Results point into the current packet or the one temporary
// buffer, so they hold until the next read or close. There is no lock: a close must wait until
// reading has ended.
#define TAG "AVParser"

// State of one open file, reused from file to file. The contexts, the packet, the frame and the
// temporary buffer are owned and freed in CloseAVParser; the two stream pointers are borrowed from
// pFmtCtx and die with it.
struct AVParser {
    AVFormatContext *pFmtCtx;
    AVFrame *pFrame;
    AVPacket *pPacket;
    int32_t nVideoIdx;
    AVCodecContext *pVideoCtx;
    AVStream *pVideoStream;
    // Set when the first non-empty video packet arrives. That packet decides nAnnexB and carries
    // the parameter sets; the ones after it skip that step.
    uint8_t bFirstVideoDone;
    // The third value, 0, means that packets carry length prefixes, so procVideoFrame rewrites
    // each one.
    int8_t nAnnexB;           // 1 extradata already in start-code form (or none), -1 closed
    uint8_t *pTmpBuf;         // first video packet and AAC frames
    uint32_t u32TmpSize;
    int32_t nAudioIdx;
    AVCodecContext *pAudioCtx;
    AVStream *pAudioStream;
    uint8_t bAAC;
    uint32_t u32TotalTime;
    // Time of the last packet with a usable time stamp, shared by audio and video. fillPack gives
    // it to packets that have none.
    uint32_t u32LastTime;
};

namespace {

// Frees nothing: whatever the object owns must be released first, as CloseAVParser does. The size
// goes to 0 together with the freed temporary buffer.
void resetParser(AVParser *p)
{
    p->u32TmpSize = 0;
    // 0 is a valid stream index, so -1 has to mark a missing stream.
    p->nVideoIdx = -1;
    p->pVideoStream = nullptr;
    p->bFirstVideoDone = 0;
    p->nAnnexB = -1;
    p->nAudioIdx = -1;
    p->pAudioStream = nullptr;
    p->bAAC = 0;
    p->u32TotalTime = 0;
    p->u32LastTime = 0;
}

// Makes the temporary buffer hold `size` bytes; false when it cannot.
bool growTmp(AVParser *p, uint64_t size)
{
    // Callers add sizes in 64 bits and cast the sum to 32 bits after this call; the limit is what
    // keeps that cast from losing anything.
    if (size > UINT32_MAX)
        return false;
    // The buffer grows but does not shrink, so it settles at the largest frame of the file. What
    // it held before is overwritten by the next frame.
    if (size <= p->u32TmpSize && p->pTmpBuf)
        return true;
    auto *b = static_cast<uint8_t *>(ReallocNew(p->pTmpBuf, (size_t)size));
    if (!b)
        return false;
    // Pointer and size change together, and only on success. After a failure the parser still
    // holds the old pair.
    p->pTmpBuf = b;
    p->u32TmpSize = (uint32_t)size;
    return true;
}

// Picks a stream of the given type and opens a decoder context for it. The context is not fed
// packets here; it serves as the source of codec id, picture size, sample rate and channel count.
// The outputs are written only on success, so a failed search leaves the caller's context pointer
// as it was.
int findStream(int *outIdx, AVCodecContext **outCtx, AVFormatContext *fmt, enum AVMediaType type)
{
    const char *typeName = AVGetMediaTypeString(type);
    if (!typeName)
        typeName = "";
    int idx;
    if (type == AVMEDIA_TYPE_VIDEO) {
        // The first stream when it is a video stream, else the best one: an
        // audio stream never reaches the video decoder.
        idx = AVFindBestStream(fmt, type, 0, -1, nullptr, 0);
        if (idx < 0)
            idx = AVFindBestStream(fmt, type, -1, -1, nullptr, 0);
    } else {
        idx = AVFindBestStream(fmt, type, -1, -1, nullptr, 0);
    }
    KZ_LOGI(TAG, "Stream id: %d, name: %s.", idx, typeName);
    if (idx < 0) {
        KZ_LOGE(TAG, "Could not find %s stream", typeName);
        return idx;
    }
    AVStream *st = fmt->streams[idx];
    const AVCodec *dec = AVCodecFindDecoder(st->codecpar->codec_id);
    // A stream without a decoder in the library counts as absent, and the file can still open with
    // its other stream.
    if (!dec) {
        KZ_LOGE(TAG, "Failed to find %s codec", typeName);
        return -22;
    }
    AVCodecContext *ctx = AVCodecAllocContext3(dec);
    if (!ctx) {
        KZ_LOGE(TAG, "Failed to allocate the %s codec context", typeName);
        return -12;
    }
    int r = AVCodecParametersToContext(ctx, st->codecpar);
    if (r < 0) {
        KZ_LOGE(TAG, "Failed to copy %s codec parameters to decoder context", typeName);
        // From here on a failure has to free the context itself, because the caller has not been
        // given it yet.
        AVCodecFreeContext(&ctx);
        return r;
    }
    r = AVCodecOpen2(ctx, dec, nullptr);
    if (r < 0) {
        KZ_LOGE(TAG, "Failed to open %s codec", typeName);
        AVCodecFreeContext(&ctx);
        return r;
    }
    *outIdx = idx;
    *outCtx = ctx;
    return 0;
}

// Fills the record for the caller: s64PTS keeps the stream's own units, u32Time is in whole
// seconds. The bytes are not copied, so `data` has to outlive the caller's use of the record.
void fillPack(AVParser *p, AVPackInfo *pack, bool video, uint8_t *data, uint32_t len, int64_t pts)
{
    // Clears bEOS and the other fields, as the caller may pass the same or an uninitialised
    // record.
    std::memset(pack, 0, sizeof *pack);
    pack->bVideo = video ? 1 : 0;
    pack->s64PTS = pts;
    AVStream *st = video ? p->pVideoStream : p->pAudioStream;
    if (!st || st->time_base.den < 1) {
        std::printf("%s\n", video ? "Video frame rate error, set time 0." : "Audio frame rate error, set time 0.");
        // Without a valid time base the stamp cannot be turned into seconds, so the packet is kept
        // with time 0.
        pack->u32Time = 0;
    } else if (pts <= 0 || pts == AV_NOPTS_VALUE) {
        std::printf("PTS less than ZERO.\n");
        // Repeating the last time keeps the reported position from jumping back to 0 in the middle
        // of a file.
        pack->u32Time = p->u32LastTime;
    } else {
        pack->u32Time = kzav::PtsSeconds(pts, st->time_base.num, st->time_base.den);
        p->u32LastTime = pack->u32Time;
    }
    if (!data) {
        pack->bEOS = 1;
        pack->u32Len = 0;
        return;
    }
    pack->pData = data;
    pack->u32Len = len;
}

// Returns 1 with `pack` filled, or 0 when the packet is dropped and the caller may read on.
// Conversion happens inside the packet's own data; the temporary buffer is needed just for a first
// packet that gets parameter sets in front.
int procVideoFrame(AVParser *p, AVPackInfo *pack)
{
    uint8_t *d = p->pPacket->data;
    const uint32_t s = p->pPacket->size > 0 ? (uint32_t)p->pPacket->size : 0;
    if (!d || !s) {
        KZ_LOGD(TAG, "Empty video packet skipped.");
        return 0;
    }
    int64_t bad = 0;
    if (!p->bFirstVideoDone) {
        p->bFirstVideoDone = 1;
        const AVCodecParameters *par = p->pVideoStream->codecpar;
        const uint8_t *e = par->extradata;
        const uint32_t es = par->extradata_size > 0 && e ? (uint32_t)par->extradata_size : 0;
        // An hvcC record also starts with byte 1, so IsAvcC is true for both kinds. H.265 must be
        // tested first, or ParseAvcC would read its fields at the wrong offsets.
        if (p->pVideoCtx && p->pVideoCtx->codec_id == AV_CODEC_ID_HEVC && kzav::IsAvcC(e, es)) {
            // H.265 in MP4: the hvcC record's VPS, SPS and PPS in front.
            p->nAnnexB = 0;
            // Measured before anything is written: the size both validates the record and gives
            // the offset at which the packet goes.
            const int64_t sets = kzav::HvcCSetsSize(e, es);
            if (sets < 0) {
                KZ_LOGE(TAG, "Parameter sets error, extradata size: %u.", es);
                return 0;
            }
            if (!kzav::NalToStartCodes(d, s, &bad)) {
                KZ_LOGE(TAG, "Frame size error: %" PRId64 ", pack: %u.", bad, s);
                return 0;
            }
            const uint64_t total = (uint64_t)sets + s;
            // Sets of 84 bytes and a packet of 1000 need 1084 bytes here.
            if (!growTmp(p, total)) {
                KZ_LOGE(TAG, "Allocate buffer for SPS & PPS fail.");
                return 0;
            }
            kzav::WriteHvcCSets(p->pTmpBuf, e, es);
            // WriteHvcCSets fills exactly `sets` bytes, so the frame follows without a gap.
            std::memcpy(p->pTmpBuf + sets, d, s);
            fillPack(p, pack, true, p->pTmpBuf, (uint32_t)total, p->pPacket->pts);
            return 1;
        }
        if (kzav::IsAvcC(e, es)) {
            p->nAnnexB = 0;
            kzav::AvcSets sets;
            if (!kzav::ParseAvcC(e, es, &sets)) {
                KZ_LOGE(TAG, "Parameter sets error, extradata size: %u.", es);
                return 0;
            }
            // Must run before the copy, since WriteFirstPacket takes the packet as it stands. Each
            // prefix and start code is 4 bytes long, so `s` stays valid afterwards.
            if (!kzav::NalToStartCodes(d, s, &bad)) {
                KZ_LOGE(TAG, "Frame size error: %" PRId64 ", pack: %u.", bad, s);
                return 0;
            }
            const uint64_t total = kzav::FirstPacketSize(sets, s);
            if (!growTmp(p, total)) {
                KZ_LOGE(TAG, "Allocate buffer for SPS & PPS fail.");
                return 0;
            }
            kzav::WriteFirstPacket(p->pTmpBuf, sets, d, s);
            fillPack(p, pack, true, p->pTmpBuf, (uint32_t)total, p->pPacket->pts);
            return 1;
        }
        // Start-code form already (or no extradata): the sets, then the
        // first packet itself.
        p->nAnnexB = 1;
        if (es) {
            // Summed in 64 bits so that growTmp sees the true size. Once it has accepted, the
            // 32-bit es + s below cannot wrap.
            if (!growTmp(p, (uint64_t)es + s)) {
                KZ_LOGE(TAG, "Allocate buffer for SPS & PPS fail.");
                return 0;
            }
            std::memcpy(p->pTmpBuf, e, es);
            std::memcpy(p->pTmpBuf + es, d, s);
            fillPack(p, pack, true, p->pTmpBuf, es + s, p->pPacket->pts);
            return 1;
        }
        // No sets to add, so the packet goes out in place without a copy.
        fillPack(p, pack, true, d, s, p->pPacket->pts);
        return 1;
    }
    // Later packets follow the form found at the first one. A bad length drops the whole packet,
    // because part of it may already have been rewritten.
    if (p->nAnnexB != 1 && !kzav::NalToStartCodes(d, s, &bad)) {
        KZ_LOGE(TAG, "Frame size error: %" PRId64 ", pack: %u.", bad, s);
        return 0;
    }
    fillPack(p, pack, true, d, s, p->pPacket->pts);
    return 1;
}

// Puts an ADTS header before raw AAC, which has no framing of its own once out of the container.
// Same return values as procVideoFrame.
int procAudioFrame(AVParser *p, AVPackInfo *pack)
{
    uint8_t *d = p->pPacket->data;
    const uint32_t s = p->pPacket->size > 0 ? (uint32_t)p->pPacket->size : 0;
    if (!d || !s) {
        KZ_LOGD(TAG, "Empty audio packet skipped.");
        return 0;
    }
    if (!p->bAAC || kzav::IsAdtsFrame(d, s)) {
        // Framed already (MPEG-TS), or not AAC: as read.
        fillPack(p, pack, false, d, s, p->pPacket->pts);
        return 1;
    }
    // The limit is 8191 - 7 = 8184 bytes of payload; a longer frame would have its length cut in
    // the header.
    if (s > kzav::kAdtsMaxFrame - kzav::kAdtsHeader) {
        // The header's 13-bit length cannot carry it.
        KZ_LOGE(TAG, "Audio frame too long for ADTS: %u.", s);
        return 0;
    }
    if (!growTmp(p, (uint64_t)s + kzav::kAdtsHeader)) {
        KZ_LOGE(TAG, "ALlocate memory for audio fail: %u.", s + kzav::kAdtsHeader);
        return 0;
    }
    // The header stores a table index and a channel code instead of the rate and count; 44100 Hz
    // with 2 channels gives 4 and 2.
    int f = kzav::AdtsRateIndex(p->pAudioCtx->sample_rate);
    if (f < 0) {
        std::printf("Error sample rate: %d.\n", p->pAudioCtx->sample_rate);
        f = 0;
    }
    const int ch = kzav::AdtsChannelConfig(p->pAudioCtx->ch_layout.nb_channels);
    // The length written includes the header itself: a payload of 293 bytes is announced as 300.
    kzav::WriteAdtsHeader(p->pTmpBuf, s + kzav::kAdtsHeader, f, ch);
    std::memcpy(p->pTmpBuf + kzav::kAdtsHeader, d, s);
    fillPack(p, pack, false, p->pTmpBuf, s + kzav::kAdtsHeader, p->pPacket->pts);
    return 1;
}

} // namespace

extern "C" {

AVParser *CreateAVParser(void)
{
    auto *p = static_cast<AVParser *>(MallocNew("av_parser", __FUNCTION__, sizeof(AVParser)));
    if (!p) {
        KZ_LOGE(TAG, "Allocate AV parser fail.");
        return nullptr;
    }
    resetParser(p);
    return p;
}

void DestroyAVParser(AVParser *p)
{
    if (!p)
        return;
    CloseAVParser(p);
    FreeNew(p);
}

// Releases what the current file holds. Every pointer is tested first, so it also serves the
// failure paths of OpenAVParser, where just some of them are set, and a repeated close.
void CloseAVParser(AVParser *p)
{
    if (!p)
        return;
    if (p->pVideoCtx)
        AVCodecFreeContext(&p->pVideoCtx);
    if (p->pAudioCtx)
        AVCodecFreeContext(&p->pAudioCtx);
    if (p->pFmtCtx)
        AVFormatCloseInput(&p->pFmtCtx);
    if (p->pPacket)
        AVPacketFree(&p->pPacket);
    if (p->pFrame)
        AVFrameFree(&p->pFrame);
    if (p->pTmpBuf) {
        FreeNew(p->pTmpBuf);
        p->pTmpBuf = nullptr;
    }
    // Drops the borrowed stream pointers, which went with the format context, and sets the indices
    // back to -1.
    resetParser(p);
}

// Returns 1 when the file has at least one usable stream and a positive duration. Failures after
// the demuxer has opened go through CloseAVParser, so the object can be opened again.
int OpenAVParser(AVParser *p, const char *path)
{
    if (!p || !path) {
        KZ_LOGE(TAG, "Open AV parser, parameter is NULL.");
        return 0;
    }
    // Lets one parser serve many files: the previous one is released before pFmtCtx is
    // overwritten.
    CloseAVParser(p);
    char full[PATH_MAX];
    if (!kz_path(path, full, sizeof full) || AVFormatOpenInput(&p->pFmtCtx, full, nullptr, nullptr) < 0) {
        p->pFmtCtx = nullptr;
        KZ_LOGE(TAG, "Could not open source file %s", path);
        return 0;
    }
    KZ_LOGD(TAG, "Stream count: %d, format name: %s.", (int)p->pFmtCtx->nb_streams,
            p->pFmtCtx->iformat && p->pFmtCtx->iformat->name ? p->pFmtCtx->iformat->name : "");
    // Must come before the stream search, which relies on the codec parameters that this probing
    // completes.
    if (AVFormatFindStreamInfo(p->pFmtCtx, nullptr) < 0) {
        CloseAVParser(p);
        KZ_LOGE(TAG, "Could not find stream information.");
        return 0;
    }
    int r = findStream(&p->nVideoIdx, &p->pVideoCtx, p->pFmtCtx, AVMEDIA_TYPE_VIDEO);
    if (r < 0) {
        KZ_LOGE(TAG, "Open video codec context fail: 0x%x.", (unsigned)r);
        // A missing video stream is no error yet; the file is refused further down if audio is
        // missing too.
        p->nVideoIdx = -1;
    } else {
        p->pVideoStream = p->pFmtCtx->streams[p->nVideoIdx];
        const char *name = AVCodecGetName(p->pVideoCtx->codec_id);
        if (name)
            KZ_LOGI(TAG, "Video codec name is: %s.", name);
        else
            KZ_LOGI(TAG, "Video codec name is NULL.");
    }
    r = findStream(&p->nAudioIdx, &p->pAudioCtx, p->pFmtCtx, AVMEDIA_TYPE_AUDIO);
    if (r < 0) {
        KZ_LOGE(TAG, "Find audio stream fail: 0x%x.", (unsigned)r);
        p->nAudioIdx = -1;
    } else {
        p->pAudioStream = p->pFmtCtx->streams[p->nAudioIdx];
        const char *name = AVCodecGetName(p->pAudioCtx->codec_id);
        KZ_LOGI(TAG, "Audio codec format is: %s.", name ? name : "");
        // Chosen by codec name, so other audio codecs leave bAAC at 0 and pass through
        // procAudioFrame unframed.
        p->bAAC = name && !std::strcmp(name, "aac") ? 1 : 0;
    }
    if (!p->pVideoStream && !p->pAudioStream) {
        CloseAVParser(p);
        KZ_LOGE(TAG, "No video or audio stream find.");
        return 0;
    }
    p->pFrame = AVFrameAlloc();
    if (!p->pFrame) {
        CloseAVParser(p);
        KZ_LOGE(TAG, "Allocate AV frame fail.");
        return 0;
    }
    p->pPacket = AVPacketAlloc();
    if (!p->pPacket) {
        CloseAVParser(p);
        KZ_LOGE(TAG, "av_packet_alloc fail.");
        return 0;
    }
    const int64_t dur = p->pFmtCtx->duration;
    // The total time serves as the end of the progress scale, so a file without a known length is
    // refused.
    if (dur <= 0 || dur == AV_NOPTS_VALUE) {
        KZ_LOGE(TAG, "Open file %s success, but duration error: %lld.", path, (long long)dur);
        CloseAVParser(p);
        return 0;
    }
    // The container's duration is in microseconds and is cut to whole seconds: 90500000 becomes
    // 90, and anything under a second becomes 0.
    const int64_t secs = dur / 1000000;
    p->u32TotalTime = secs > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)secs;
    p->u32LastTime = 0;
    KZ_LOGI(TAG, "Open file success: %s, total time: %lu.", path, (unsigned long)p->u32TotalTime);
    return 1;
}

// Returns 1 with a filled record, which may be the end mark, and 0 when there is nothing to use.
// After a 0 `pack` may be untouched, so callers must not look at it.
int ReadOnFrame(AVParser *p, AVPackInfo *pack)
{
    if (!p) {
        KZ_LOGE(TAG, "Get one frame from a NULL object.");
        return 0;
    }
    if (!pack || !p->pFmtCtx || !p->pPacket)
        return 0;
    // Releases the previous packet, and with it the data an earlier record may still point to.
    AVPacketUnref(p->pPacket);
    int r = AVReadFrame(p->pFmtCtx, p->pPacket);
    if (r != 0) {
        // Any read error counts as the end. The mark is flagged as video even for a file without a
        // video stream, so the caller must tell its audio decoder itself.
        std::memset(pack, 0, sizeof *pack);
        pack->bVideo = 1;
        pack->bEOS = 1;
        KZ_LOGI(TAG, "av_read_frame fail: %d, flag end.", r);
        return 1;
    }
    const int idx = p->pPacket->stream_index;
    // The index is checked against 0 first, since a missing stream is stored as -1.
    if (idx >= 0 && idx == p->nVideoIdx)
        return procVideoFrame(p, pack);
    if (idx >= 0 && idx == p->nAudioIdx)
        return procAudioFrame(p, pack);
    KZ_LOGD(TAG, "Unknown stream index: %d.", idx);
    return 0;
}

uint32_t GetAVTtlTime(AVParser *p)
{
    if (!p) {
        KZ_LOGE(TAG, "Get total time, object is NULL.");
        return 0;
    }
    return p->u32TotalTime;
}

// Either output may be null. A result of 1 means that a video context exists, not that the size is
// known: unknown sides come back as 0, and callers have to test for it.
int GetResolution(AVParser *p, uint32_t *w, uint32_t *h)
{
    if (!p || !p->pVideoCtx)
        return 0;
    if (w)
        *w = p->pVideoCtx->width > 0 ? (uint32_t)p->pVideoCtx->width : 0;
    if (h)
        *h = p->pVideoCtx->height > 0 ? (uint32_t)p->pVideoCtx->height : 0;
    return 1;
}

// Whole frames per second, truncated: 30000/1001 gives 29. The 25 stands in when there is no rate
// to divide; a zero numerator still returns 0, which the caller has to handle.
int GetAVFPS(AVParser *p)
{
    if (!p || !p->pVideoStream || p->pVideoStream->avg_frame_rate.den == 0)
        return 25;
    return p->pVideoStream->avg_frame_rate.num / p->pVideoStream->avg_frame_rate.den;
}

} // extern "C"
