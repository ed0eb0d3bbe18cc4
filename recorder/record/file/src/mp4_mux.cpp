// The AV mux object of a tape: tracks, samples, NAL-unit handling and the
// frame writers of one MP4 recording file at a time.
#include <cstdlib>
#include <cstring>

#include "mp4_internal.h"

namespace kzmp4 {

int vecReserve(ByteVec *v, uint32_t n)
{
    if (uint64_t(v->used) + n <= v->cap)
        return 0;
    uint64_t grow = v->cap / 2 > n ? v->cap / 2 : n;
    uint64_t cap = (uint64_t(v->cap) + grow + 1024) / 1024 * 1024;
    if (cap > 0xFFFFFFFFull)
        return -2;
    void *p = realloc(v->data, size_t(cap));
    if (!p)
        return -2;
    v->data = static_cast<uint8_t *>(p);
    v->cap = uint32_t(cap);
    return 0;
}

int vecAppend(ByteVec *v, const void *p, uint32_t n)
{
    if (vecReserve(v, n) < 0)
        return -2;
    if (n)
        memcpy(v->data + v->used, p, n);
    v->used += n;
    return 0;
}

void vecFree(ByteVec *v)
{
    free(v->data);
    *v = ByteVec{};
}

int paramCount(const ByteVec *v)
{
    int c = 0;
    uint32_t o = 0;
    while (o + 2 <= v->used) {
        uint32_t n = (uint32_t(v->data[o]) << 8) | v->data[o + 1];
        o += 2 + n;
        ++c;
    }
    return c;
}

int paramAdd(ByteVec *v, const uint8_t *unit, uint32_t n)
{
    if (n > 0xFFFF)
        return -1;
    uint32_t o = 0;
    while (o + 2 <= v->used) {
        uint32_t k = (uint32_t(v->data[o]) << 8) | v->data[o + 1];
        if (k == n && o + 2 + k <= v->used && memcmp(v->data + o + 2, unit, n) == 0)
            return 0;
        o += 2 + k;
    }
    if (vecReserve(v, n + 2) < 0)
        return -2;
    uint8_t len[2] = {uint8_t(n >> 8), uint8_t(n)};
    vecAppend(v, len, 2);
    vecAppend(v, unit, n);
    return 0;
}

void KZ_Mp4H26xWriteInit(TH26xWriter *w, TMp4Mux *m, const TMp4TrackCfg *cfg, int bHevc)
{
    memset(w, 0, sizeof(*w));
    w->pMux = m;
    w->nTrack = KZ_Mp4AddTrack(m, cfg);
    w->bHevc = bHevc;
    w->bNeedVPS = bHevc ? 1 : 0;
    w->bNeedSPS = 1;
    w->bNeedPPS = 1;
    w->bNeedIDR = 1;
}

void KZ_Mp4H26xWriteClose(TH26xWriter *w) { memset(w, 0, sizeof(*w)); }

void beginGather(TMp4Mux *m)
{
    m->bGather = 1;
    m->uGatherPos = m->uWritePos;
    m->tGather.used = 0;
    m->tPieces.used = 0;
}

int endGather(TMp4Mux *m)
{
    m->bGather = 0;
    const uint32_t all = m->tGather.used;
    int ret = 0;
    if (all > 0) {
        int n = asynOps().write(m->hAsyn, m->tGather.data, int(all));
        const uint32_t took = n > 0 ? uint32_t(n) : 0;
        if (took != all) {
            // The index describes only bytes the file took: a piece the
            // writer cut short stays out of it (its first bytes still occupy
            // the file, so the write position stays behind them).
            const uint32_t end = m->uGatherPos + took;
            auto *pc = reinterpret_cast<const GatherPiece *>(m->tPieces.data);
            uint32_t count = m->tPieces.used / sizeof(GatherPiece);
            int firstCut = -1;
            for (uint32_t i = count; i-- > 0;) {
                if (uint64_t(pc[i].uOffset) + pc[i].uLen <= end)
                    break;
                Track *t = trackAt(m, pc[i].nTrack);
                if (pc[i].bCont)
                    sampleAt(t, sampleCount(t) - 1)->size -= pc[i].uLen;
                else
                    t->samples.used -= sizeof(Sample);
                firstCut = pc[i].nTrack;
            }
            MP4_LOGE("Sample write short: %d / %u, track %d.", n, all, firstCut);
            m->uWritePos = end;
            ret = -3;
        }
    }
    m->tGather.used = 0;
    m->tPieces.used = 0;
    return ret;
}

// Adds a sample of [pPre, uPre) + the 4 bytes at pSize (when given) +
// [pData, uData) to a track (a continuation, nKind 2, extends its last
// sample); the pieces are gathered when a frame writer runs, else written.
int putSampleParts(TMp4Mux *m, int nTrack, const uint8_t *pPre, uint32_t uPre, const uint8_t *pSize,
                   const uint8_t *pData, uint32_t uData, uint32_t uDuration, int nKind)
{
    Track *t = trackAt(m, nTrack);
    const uint32_t uLen = uPre + (pSize ? 4 : 0) + uData;
    if (nKind == 2) {
        // a continuation extends the last sample only while its bytes end
        // where this write starts (no other track's bytes in between)
        uint32_t c = sampleCount(t);
        if (c == 0 || sampleAt(t, c - 1)->offset + sampleAt(t, c - 1)->size != m->uWritePos)
            return -2;
    } else if (vecReserve(&t->samples, sizeof(Sample)) < 0) {
        return -2;
    }
    uint32_t uOffset = m->uWritePos;
    if (m->bGather) {
        // one piece of a frame: written with the frame's others at its end
        GatherPiece pc{nTrack, nKind == 2 ? 1 : 0, uOffset, uLen};
        if (vecReserve(&m->tPieces, sizeof(pc)) < 0 || vecReserve(&m->tGather, uLen) < 0)
            return -2;
        vecAppend(&m->tGather, pPre, uPre);
        if (pSize)
            vecAppend(&m->tGather, pSize, 4);
        vecAppend(&m->tGather, pData, uData);
        vecAppend(&m->tPieces, &pc, sizeof(pc));
        m->uWritePos += uLen;
    } else {
        // The index describes only bytes the file took: a sample the writer
        // cut short stays out of it (its first bytes still occupy the file,
        // so the write position moves past them) and the caller learns of
        // the failure.
        if (uPre || pSize)
            return -2; // pieces are put together only while gathering
        int n = asynOps().write(m->hAsyn, pData, int(uLen));
        if (n > 0)
            m->uWritePos += uint32_t(n);
        if (n != int(uLen)) {
            MP4_LOGE("Sample write short: %d / %u, track %d.", n, uLen, nTrack);
            return -3;
        }
    }
    if (nKind == 2) {
        sampleAt(t, sampleCount(t) - 1)->size += uLen;
    } else {
        Sample s{};
        s.size = uLen;
        s.offset = uOffset;
        s.duration = uDuration ? uDuration : t->cfg.uDefDur;
        s.sync = nKind == 1 ? 1 : 0;
        vecAppend(&t->samples, &s, sizeof(s)); // room reserved above
    }
    return int(uLen);
}

namespace {

// Reads an unsigned Exp-Golomb value from the bits at p (at most n bytes).
uint32_t readUe(const uint8_t *p, uint32_t n)
{
    uint64_t bit = 0, total = uint64_t(n) * 8;
    auto get = [&]() -> int {
        if (bit >= total)
            return 1; // running out reads as a stop bit
        int b = (p[bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        return b;
    };
    int zeros = 0;
    while (get() == 0 && zeros < 32)
        ++zeros;
    uint64_t v = 0;
    for (int i = 0; i < zeros; ++i)
        v = (v << 1) | uint64_t(bit < total ? get() : 0);
    return uint32_t((uint64_t(1) << zeros) - 1 + v);
}

// Places a unit behind a 4-byte length after the pending bytes of the NAL
// buffer; returns the bytes now in the buffer, or -2 when it does not fit.
int64_t stageUnit(TH26xWriter *w, const uint8_t *unit, uint32_t len)
{
    if (uint64_t(w->uPending) + 4 + len > w->uNalBufSize) {
        MP4_LOGE("uNalBufLen = %d, sizeofNal= %d", int(w->uNalBufSize), int(len));
        w->uPending = 0;
        return -2;
    }
    uint8_t *p = w->pNalBuf + w->uPending;
    p[0] = uint8_t(len >> 24);
    p[1] = uint8_t(len >> 16);
    p[2] = uint8_t(len >> 8);
    p[3] = uint8_t(len);
    memcpy(p + 4, unit, len);
    return int64_t(w->uPending) + 4 + len;
}

// Puts a unit (with the units pending in front of it) as one sample. While
// a frame is gathered the pieces go straight into the gathered bytes.
int putUnit(TH26xWriter *w, const uint8_t *unit, uint32_t len, uint32_t dur, int kind)
{
    if (w->pMux->bGather && uint64_t(w->uPending) + 4 + len <= w->uNalBufSize) {
        const uint8_t size[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
        const uint32_t pending = w->uPending;
        w->uPending = 0;
        return putSampleParts(w->pMux, w->nTrack, w->pNalBuf, pending, size, unit, len, dur, kind);
    }
    int64_t n = stageUnit(w, unit, len);
    if (n < 0)
        return -2;
    w->uPending = 0;
    return KZ_MP4PutSample(w->pMux, w->nTrack, w->pNalBuf, uint32_t(n), dur, kind);
}

// A non-picture unit (SEI and the like) after the first random-access
// picture stays in its access unit's sample: end-of-sequence, filler and
// suffix units close the picture before them, the others open the sample of
// the picture after them.
int keepNonPicture(TH26xWriter *w, const uint8_t *unit, uint32_t len, uint32_t dur, bool suffix)
{
    if (suffix)
        return putUnit(w, unit, len, dur, 2);
    int64_t n = stageUnit(w, unit, len);
    if (n < 0)
        return -2;
    w->uPending = uint32_t(n);
    return 0;
}

int KZ_Mp4H264WriteNal(TH26xWriter *w, const uint8_t *unit, uint32_t len, uint32_t dur)
{
    Track *t = trackAt(w->pMux, w->nTrack);
    int type = unit[0] & 0x1F;
    if (type == 7) {
        if (paramAdd(&t->param1, unit, len) < 0)
            return -2;
        w->bNeedSPS = 0;
        return 0;
    }
    if (type == 8) {
        if (w->bNeedSPS)
            return -1;
        if (paramAdd(&t->param2, unit, len) < 0)
            return -2;
        w->bNeedPPS = 0;
        return 0;
    }
    if (w->bNeedSPS)
        return -1;
    if (type == 5)
        w->bNeedIDR = 0;
    if (w->bNeedPPS || w->bNeedIDR)
        return 0; // nothing before the first IDR picture
    if (type < 1 || type > 5)
        return keepNonPicture(w, unit, len, dur,
                              (type >= 10 && type <= 12) || type == 19 || type == 20);
    uint32_t firstMb = len > 1 ? readUe(unit + 1, len - 1) : 0;
    int kind = firstMb != 0 ? 2 : (type == 5 ? 1 : 0);
    return putUnit(w, unit, len, dur, kind);
}

int KZ_Mp4H265WriteNal(TH26xWriter *w, const uint8_t *unit, uint32_t len, uint32_t dur)
{
    Track *t = trackAt(w->pMux, w->nTrack);
    int type = (unit[0] >> 1) & 0x3F;
    bool rap = type >= 16 && type <= 21;
    if (rap && !w->bNeedVPS && !w->bNeedSPS && !w->bNeedPPS)
        w->bNeedIDR = 0;
    switch (type) {
    case 33:
        if (paramAdd(&t->param1, unit, len) < 0)
            return -2;
        w->bNeedSPS = 0;
        return 0;
    case 34:
        if (paramAdd(&t->param2, unit, len) < 0)
            return -2;
        w->bNeedPPS = 0;
        return 0;
    case 32:
        if (paramAdd(&t->param3, unit, len) < 0)
            return -2;
        w->bNeedVPS = 0;
        return 0;
    default:
        break;
    }
    if (type >= 32) {
        // SEI and other non-picture units ahead of the first random-access
        // picture belong to no picture the file can start with: drop them,
        // as H.264 drops everything before its first IDR.
        if (w->bNeedIDR)
            return 0;
        return keepNonPicture(w, unit, len, dur,
                              (type >= 36 && type <= 38) || type == 40 ||
                                  (type >= 45 && type <= 47));
    }
    if (w->bNeedVPS || w->bNeedSPS || w->bNeedPPS || w->bNeedIDR)
        return -1;
    return putUnit(w, unit, len, dur, rap ? 1 : 0);
}

} // namespace

int KZ_Mp4H26xWriteNal(TH26xWriter *w, const uint8_t *data, uint32_t len, uint32_t dur)
{
    if (!w || !w->pMux || !data || w->nTrack < 0 || w->nTrack >= trackCount(w->pMux))
        return -1;
    int result = 0;
    uint32_t i = 0;
    // The next start code from `from`: its run of zeros begins there at the
    // earliest. Found from its byte 1 (memchr), then back over the zeros.
    auto nextStart = [&](uint32_t from, uint32_t *codeLen) -> uint32_t {
        uint32_t k = from + 2;
        while (k < len) {
            const void *hit = memchr(data + k, 1, len - k);
            if (!hit)
                return len;
            uint32_t one = uint32_t(static_cast<const uint8_t *>(hit) - data);
            if (data[one - 1] == 0 && data[one - 2] == 0) {
                uint32_t z = one - 2;
                while (z > from && data[z - 1] == 0)
                    --z;
                *codeLen = one + 1 - z;
                return z;
            }
            k = one + 1;
        }
        return len;
    };
    uint32_t code = 0;
    i = nextStart(0, &code);
    while (i < len) {
        uint32_t begin = i + code;
        uint32_t next = nextStart(begin, &code);
        uint32_t end = next;
        if (next == len)
            while (end > begin && data[end - 1] == 0)
                --end;
        if (end > begin) {
            const uint8_t *unit = data + begin;
            uint32_t n = end - begin;
            // access unit delimiters carry nothing a sample needs
            if (w->bHevc) {
                if (n >= 2 && ((unit[0] >> 1) & 0x3F) != 35)
                    result = KZ_Mp4H265WriteNal(w, unit, n, dur);
            } else if ((unit[0] & 0x1F) != 9) {
                result = KZ_Mp4H264WriteNal(w, unit, n, dur);
            }
            if (result < 0)
                return result;
        }
        i = next;
    }
    return result;
}

} // namespace kzmp4

using namespace kzmp4;

extern "C" {

int KZ_Mp4AacDsi(uint32_t uSampleRate, uint32_t uChannels, uint8_t *pOut)
{
    static const uint32_t rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    uint32_t idx = 15;
    for (uint32_t i = 0; i < 13; ++i)
        if (rates[i] == uSampleRate)
            idx = i;
    uint32_t ch = uChannels & 0x0F;
    if (idx != 15) {
        uint32_t v = (2u << 11) | (idx << 7) | (ch << 3);
        pOut[0] = uint8_t(v >> 8);
        pOut[1] = uint8_t(v);
        return 2;
    }
    // explicit 24-bit rate: 5 + 4 + 24 + 4 + 3 bits
    uint64_t v = (uint64_t(2) << 35) | (uint64_t(15) << 31) |
                 (uint64_t(uSampleRate & 0xFFFFFF) << 7) | (uint64_t(ch) << 3);
    for (int i = 0; i < 5; ++i)
        pOut[i] = uint8_t(v >> (32 - 8 * i));
    return 5;
}

int KZ_Mp4Open(HMP4CTX hCtx)
{
    TMp4Mux *m = static_cast<TMp4Mux *>(hCtx);
    if (!m)
        return -5;
    if (m->nOpen > 0) {
        MP4_LOGE("It's already open");
        return -5;
    }
    if (!m->pHeadBuf || m->uHeadSize < 24 + 8) {
        MP4_LOGE("Head buffer not allocated.");
        return -5;
    }
    m->nOpen = 1;
    m->uWritePos = m->uHeadSize;
    m->uIndexOff = 24;
    m->uHeadFill = 24;
    m->uMdatOff = m->uHeadSize - 8;
    if (m->bThumb)
        m->uThumbOff = m->uMdatOff >= KZ_MP4_THUMB_BOX_SIZE + 24 + 8
                           ? m->uMdatOff - KZ_MP4_THUMB_BOX_SIZE
                           : 0;
    asynOps().lockHead(m->hAsyn);
    writeFtyp(m->pHeadBuf);
    asynOps().unlockHead(m->hAsyn, 0, 0);
    return 0;
}

int KZ_Mp4AddTrack(HMP4CTX hCtx, const TMp4TrackCfg *pCfg)
{
    TMp4Mux *m = static_cast<TMp4Mux *>(hCtx);
    if (!m || !pCfg)
        return -1;
    if (!m->tracks.data) {
        m->tracks.data = static_cast<uint8_t *>(calloc(2, sizeof(Track)));
        if (!m->tracks.data)
            return -2;
        m->tracks.cap = 2 * sizeof(Track);
    }
    Track t{};
    t.cfg = *pCfg;
    t.samples.data = static_cast<uint8_t *>(malloc(256));
    if (!t.samples.data)
        return -2;
    t.samples.cap = 256;
    int idx = trackCount(m);
    if (vecAppend(&m->tracks, &t, sizeof(t)) < 0) {
        free(t.samples.data);
        return -2;
    }
    return idx;
}

int KZ_MP4PutSample(HMP4CTX hCtx, int nTrack, const uint8_t *pData, uint32_t uLen,
                    uint32_t uDuration, int nKind)
{
    TMp4Mux *m = static_cast<TMp4Mux *>(hCtx);
    if (!m || !pData || nTrack < 0 || nTrack >= trackCount(m)) {
        MP4_LOGE("error: track_num %d", nTrack);
        return -1;
    }
    return putSampleParts(m, nTrack, nullptr, 0, nullptr, pData, uLen, uDuration, nKind);
}

int KZ_Mp4SetDsi(HMP4CTX hCtx, int nTrack, const uint8_t *pDsi, uint32_t uLen)
{
    TMp4Mux *m = static_cast<TMp4Mux *>(hCtx);
    if (!m || !pDsi || nTrack < 0 || nTrack >= trackCount(m))
        return -1;
    Track *t = trackAt(m, nTrack);
    if (t->cfg.uKind != KZ_TRK_AUDIO && t->cfg.uKind != KZ_TRK_FIRSTFRAME)
        return -1;
    if (t->param1.used)
        return -4;
    return paramAdd(&t->param1, pDsi, uLen) < 0 ? -2 : 0;
}

int KZ_Mp4SetTextComment(HMP4CTX hCtx, const char *pszText)
{
    TMp4Mux *m = static_cast<TMp4Mux *>(hCtx);
    if (!m)
        return -1;
    free(m->pszComment);
    m->pszComment = pszText ? strdup(pszText) : nullptr;
    return 0;
}

} // extern "C"

namespace kzmp4 {
namespace {

void KZ_Mp4Free(TMp4Mux *m)
{
    int n = trackCount(m);
    for (int i = 0; i < n; ++i) {
        Track *t = trackAt(m, i);
        vecFree(&t->samples);
        vecFree(&t->param1);
        vecFree(&t->param2);
        vecFree(&t->param3);
    }
    vecFree(&m->tracks);
    vecFree(&m->tGather);
    vecFree(&m->tPieces);
    vecFree(&m->tLayout);
    vecFree(&m->tChanged);
    free(m->pszComment);
    m->pszComment = nullptr;
}

// Waits up to 2 s for a head write in progress; 0 when none is left.
int KZ_Mp4WaitFlushTimeout(TMp4Mux *m)
{
    for (int i = 0; i < 200; ++i) {
        if (!asynOps().isWriteHead(m->hAsyn))
            return 0;
        msSleep(10);
    }
    if (!asynOps().isWriteHead(m->hAsyn))
        return 0;
    MP4_LOGW("Waiting for write flush index timeout: %d ms.", 2000);
    return -1;
}

} // namespace
} // namespace kzmp4

extern "C" int KZ_Mp4Close(HMP4CTX hCtx)
{
    TMp4Mux *m = static_cast<TMp4Mux *>(hCtx);
    if (!m || m->nOpen < 1) {
        MP4_LOGE("It has been closed");
        return -6;
    }
    m->nOpen--;
    asynOps().lockHead(m->hAsyn);
    // A head write still running after the wait (a stalled card) owns the
    // head buffer: the final index is not written beside it. The file keeps
    // the last index that reached the card and plays up to there.
    int ret;
    if (KZ_Mp4WaitFlushTimeout(m) != 0) {
        MP4_LOGE("Head still being written, final index not written.");
        ret = -5;
    } else {
        ret = flushIndex(m, true);
    }
    asynOps().unlockHead(m->hAsyn, 0, 0);
    KZ_Mp4PageAlign(m);
    m->pHeadBuf = nullptr;
    KZ_Mp4Free(m);
    return ret;
}

// ---- the mux object -------------------------------------------------------

namespace {

uint32_t nalBufSize(uint32_t w, uint32_t h)
{
    switch (KZ_Mp4SizeClass(w, h)) {
    case 0: return 6291456;
    case 1: return 2 * 1048576;
    default: return 1048576;
    }
}

TAVMux *asMux(HAVMUX h) { return static_cast<TAVMux *>(h); }

// The index is rewritten into the head on the card every this many
// milliseconds of video: it bounds what a power cut can lose, since samples
// behind the last index that reached the card are in the file but unindexed
// (plus whatever the writer had not yet taken to the card).
const uint64_t kIndexFlushPeriodMs = 3000;

// A time stamp in microseconds in a track's time scale.
uint64_t toTicks(uint64_t us, uint32_t scale)
{
    return us / 1000000 * scale + us % 1000000 * scale / 1000000;
}

// Times the samples a frame of time stamp `pts` added to a video track
// (those from index `first` on). A sample lasts until the next sample's
// frame: both ends are absolute time stamps scaled once, so rounding never
// adds up over a file; the newest sample keeps the default duration until
// its successor comes. `pDur` (the track's duration counter) stays the sum
// of the durations in the index. A sample lasts at least one tick: a frame
// whose stamp does not move past the previous one's tick (held, or closer to
// it than a tick) starts a tick later, so decoding times always increase.
void timeVideoSamples(TMp4Mux *m, int nTrack, uint32_t first, uint64_t pts, uint64_t *pLastTick,
                      uint64_t *pDur)
{
    Track *t = trackAt(m, nTrack);
    uint32_t n = sampleCount(t);
    if (n <= first)
        return;
    uint64_t tick = toTicks(pts, t->cfg.uTimeScale);
    if (first > 0) {
        Sample *prev = sampleAt(t, first - 1);
        if (tick <= *pLastTick)
            tick = *pLastTick + 1;
        uint64_t d = tick - *pLastTick;
        if (d > 0xFFFFFFFFull)
            d = 0xFFFFFFFFull;
        *pDur = *pDur - prev->duration + d;
        prev->duration = uint32_t(d);
    }
    for (uint32_t i = first; i < n; ++i)
        *pDur += sampleAt(t, i)->duration;
    *pLastTick = tick;
}

// Length of the ADTS header in front of an AAC frame: 7 bytes, 9 with the
// CRC (protection_absent clear); 0 when there is no sync word.
uint32_t adtsHeaderLen(const uint8_t *p, uint32_t n)
{
    if (n < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0)
        return 0;
    return (p[1] & 0x01) ? 7 : 9;
}

} // namespace

extern "C" {

HMP4CTX KZ_GetMp4Ctx(HAVMUX hMux) { return hMux ? &asMux(hMux)->tMp4 : nullptr; }

HAVMUX KZ_NewAVMux(const TAVMuxCfg *pCfg)
{
    if (!pCfg) {
        MP4_LOGE("New AV mux, parameter is NULL.");
        return nullptr;
    }
    if (pCfg->uVBufSize == 0 || pCfg->uSampleRate == 0 || pCfg->uFrameRate == 0) {
        MP4_LOGE("New AV mux, parameter error.");
        return nullptr;
    }
    TAVMux *x = static_cast<TAVMux *>(calloc(1, sizeof(TAVMux)));
    if (!x)
        return nullptr;
    x->bHevc = pCfg->bHevc ? 1 : 0;
    x->uWidth = pCfg->uWidth;
    x->uHeight = pCfg->uHeight;
    x->uFrameRate = pCfg->uFrameRate;
    x->uVSampleDur = 90000 / pCfg->uFrameRate;
    x->uSampleRate = pCfg->uSampleRate;
    x->uChannels = pCfg->uChannels;
    x->uSamplesPerFrm = pCfg->uSamplesPerFrm ? pCfg->uSamplesPerFrm : 1024;
    x->uASampleDur = x->uSamplesPerFrm;
    x->bThumb = pCfg->bThumb ? 1 : 0;
    x->uSubWidth = pCfg->uSubWidth;
    x->uSubHeight = pCfg->uSubHeight;
    x->bSubHevc = pCfg->bSubHevc ? 1 : 0;
    x->nAudioTrk = x->nPosTrk = x->nGSnsTrk = -1;
    MP4_LOGI("Create AV mux: is hevc %d.", int(x->bHevc));
    return x;
}

void KZ_DelAVMux(HAVMUX hMux)
{
    if (!hMux) {
        MP4_LOGE("Trying to delete a NULL AV mux.");
        return;
    }
    KZ_DestroyMuxCtx(hMux);
    memset(hMux, 0, sizeof(TAVMux));
    free(hMux);
    MP4_LOGI("Delete AV mux.");
}

int KZ_CreateMuxCtx(HAVMUX hMux, MDFileInfo *pFile, int bTimeLapse, uint8_t *pHeadBuf,
                    uint32_t uHeadSize)
{
    TAVMux *x = asMux(hMux);
    if (!x || !pFile) {
        if (pFile)
            asynOps().finish(pFile->hAsynFile);
        MP4_LOGE("object is NULL.");
        return -1;
    }
    TMp4Mux *m = &x->tMp4;
    memset(m, 0, sizeof(*m));
    m->hAsyn = pFile->hAsynFile;
    m->bTimeLapse = bTimeLapse ? 1 : 0;
    m->pHeadBuf = pHeadBuf;
    m->uHeadSize = uHeadSize;
    x->u64LastFlush = 0;
    x->u64LastPos = 0;
    m->bThumb = int32_t(x->bThumb);
    if (KZ_Mp4Open(m) != 0) {
        MP4_LOGE("KZ_Mp4Open fail.");
        asynOps().finish(m->hAsyn);
        return -1;
    }
    TMp4TrackCfg v{};
    v.uObjType = x->bHevc ? 0x23 : 0x21;
    memcpy(v.szLang, "und", 4);
    v.uKind = KZ_TRK_VIDEO;
    v.uTimeScale = 90000;
    v.uDefDur = x->uVSampleDur;
    v.uWidth = x->uWidth;
    v.uHeight = x->uHeight;
    KZ_Mp4H26xWriteInit(&x->tMain, m, &v, int(x->bHevc));
    x->u64LastVPts = x->u64LastSubPts = x->u64LastAPts = 0;
    x->u64LastVTick = x->u64LastSubTick = 0;

    x->nAudioTrk = -1;
    if (!m->bTimeLapse) {
        TMp4TrackCfg a{};
        a.uObjType = 0x40;
        memcpy(a.szLang, "und", 4);
        a.uKind = KZ_TRK_AUDIO;
        a.uTimeScale = x->uSampleRate;
        a.uDefDur = x->uASampleDur;
        a.uWidth = x->uChannels;
        x->nAudioTrk = KZ_Mp4AddTrack(m, &a);
        if (x->nAudioTrk >= 0) {
            uint8_t dsi[5];
            int n = KZ_Mp4AacDsi(x->uSampleRate, x->uChannels, dsi);
            KZ_Mp4SetDsi(m, x->nAudioTrk, dsi, uint32_t(n));
        }
    }
    bool sub = x->uSubWidth && x->uSubHeight;
    TMp4TrackCfg d{};
    d.uObjType = 0xC0;
    d.uTimeScale = 90000;
    d.uDefDur = x->uVSampleDur;
    if (!sub) {
        d.uKind = KZ_TRK_FIRSTFRAME;
        memset(&x->tSub, 0, sizeof(x->tSub));
        x->tSub.pMux = m;
        x->tSub.nTrack = KZ_Mp4AddTrack(m, &d);
    } else {
        TMp4TrackCfg s = v;
        s.uObjType = x->bSubHevc ? 0x23 : 0x21;
        s.uKind = KZ_TRK_SUBVIDEO;
        s.uWidth = x->uSubWidth;
        s.uHeight = x->uSubHeight;
        KZ_Mp4H26xWriteInit(&x->tSub, m, &s, int(x->bSubHevc));
    }
    d.uKind = KZ_TRK_POSITION;
    x->nPosTrk = KZ_Mp4AddTrack(m, &d);
    d.uKind = KZ_TRK_GSENSOR;
    x->nGSnsTrk = KZ_Mp4AddTrack(m, &d);

    TH26xWriter *ws[2] = {&x->tMain, sub ? &x->tSub : nullptr};
    for (TH26xWriter *w : ws) {
        if (!w)
            continue;
        bool isMain = w == &x->tMain;
        uint32_t cls = KZ_Mp4SizeClass(isMain ? x->uWidth : x->uSubWidth,
                                       isMain ? x->uHeight : x->uSubHeight);
        w->uNalBufSize = nalBufSize(isMain ? x->uWidth : x->uSubWidth,
                                    isMain ? x->uHeight : x->uSubHeight);
        w->pNalBuf = static_cast<uint8_t *>(malloc(w->uNalBufSize));
        if (!w->pNalBuf) {
            MP4_LOGE("Malloc failed.");
            KZ_DestroyMuxCtx(hMux);
            return -1;
        }
        MP4_LOGI("KZ_CreateFormatCtx bHevc %d, uRecTime %u size: %d exit.", int(w->bHevc),
                 uint32_t(pFile->nDuration), int(cls));
    }
    return 0;
}

void KZ_DestroyMuxCtx(HAVMUX hMux)
{
    TAVMux *x = asMux(hMux);
    if (!x)
        return;
    TMp4Mux *m = &x->tMp4;
    if (m->nOpen < 1) {
        MP4_LOGI("It has been Destroy");
        return;
    }
    KZ_Mp4SetTextComment(m, "dashcam comment");
    KZ_Mp4Close(m);
    free(x->tMain.pNalBuf);
    if (x->uSubWidth && x->uSubHeight)
        free(x->tSub.pNalBuf);
    KZ_Mp4H26xWriteClose(&x->tMain);
    KZ_Mp4H26xWriteClose(&x->tSub);
    asynOps().finish(m->hAsyn);
    MP4_LOGI("AV format context destroy.");
}

int KZ_WriteVideoFrame(HAVMUX hMux, const uint8_t *pData, uint32_t uLen, uint64_t u64PTS)
{
    TAVMux *x = asMux(hMux);
    if (!x || x->tMp4.nOpen < 1) {
        MP4_LOGE("object is NULL.");
        return -1;
    }
    TMp4Mux *m = &x->tMp4;
    if (!(x->u64LastFlush == 0 && x->u64LastVPts == 0) && u64PTS < x->u64LastVPts) {
        MP4_LOGW("Video frame PTS is smaller than the previous one [%" PRIu64 " / %" PRIu64 "].",
                 u64PTS, x->u64LastVPts);
        u64PTS = x->u64LastVPts;
    }
    x->u64LastVPts = u64PTS;
    if (uLen <= KZ_FRAME_HEAD_SIZE || !pData) {
        MP4_LOGE("Video frame data is error.");
        return -1;
    }
    const uint8_t *payload = pData + KZ_FRAME_HEAD_SIZE;
    uint32_t n = uLen - KZ_FRAME_HEAD_SIZE;
    bool sub = x->uSubWidth && x->uSubHeight;
    int first = 0;
    beginGather(m);
    if (x->u64LastFlush == 0 && !sub)
        first = KZ_MP4PutSample(m, x->tSub.nTrack, payload, n, x->uVSampleDur, 1);
    uint32_t before = sampleCount(trackAt(m, x->tMain.nTrack));
    int ret = KZ_Mp4H26xWriteNal(&x->tMain, payload, n, x->uVSampleDur);
    if (endGather(m) < 0 && ret >= 0)
        ret = -3;
    timeVideoSamples(m, x->tMain.nTrack, before, u64PTS, &x->u64LastVTick, &m->u64VDur);
    if (ret < 0)
        MP4_LOGE("error: KZ_Mp4H26xWriteNal failed, ret %d", ret);
    else if (first < 0)
        ret = first;
    uint64_t ms = u64PTS / 1000;
    if (x->u64LastFlush == 0) {
        x->u64LastFlush = ms ? ms : 1;
    } else if (ms > x->u64LastFlush + kIndexFlushPeriodMs) {
        MP4_LOGD("uFlhTimStmp  %" PRId64 ", uTimStmp %" PRId64, int64_t(x->u64LastFlush),
                 int64_t(ms));
        x->u64LastFlush = ms;
        asynOps().lockHead(m->hAsyn);
        if (!asynOps().isWriteHead(m->hAsyn))
            KZ_Mp4FlushIndex(m);
        asynOps().unlockHead(m->hAsyn, 0, 0);
    }
    return ret;
}

int KZ_WriteVSubFrame(HAVMUX hMux, const uint8_t *pData, uint32_t uLen, uint64_t u64PTS)
{
    TAVMux *x = asMux(hMux);
    if (!x || x->tMp4.nOpen < 1 || !(x->uSubWidth && x->uSubHeight)) {
        MP4_LOGE("object is NULL.");
        return -1;
    }
    TMp4Mux *m = &x->tMp4;
    if (x->u64LastSubPts != 0 && u64PTS < x->u64LastSubPts) {
        MP4_LOGW("Video frame PTS is smaller than the previous one [%" PRIu64 " / %" PRIu64 "].",
                 u64PTS, x->u64LastSubPts);
        u64PTS = x->u64LastSubPts;
    }
    x->u64LastSubPts = u64PTS;
    if (uLen <= KZ_FRAME_HEAD_SIZE || !pData) {
        MP4_LOGE("Video frame data is error.");
        return -1;
    }
    uint32_t before = sampleCount(trackAt(m, x->tSub.nTrack));
    beginGather(m);
    int ret = KZ_Mp4H26xWriteNal(&x->tSub, pData + KZ_FRAME_HEAD_SIZE, uLen - KZ_FRAME_HEAD_SIZE,
                                 x->uVSampleDur);
    if (endGather(m) < 0 && ret >= 0)
        ret = -3;
    timeVideoSamples(m, x->tSub.nTrack, before, u64PTS, &x->u64LastSubTick, &m->u64SubDur);
    if (ret < 0)
        MP4_LOGE("error: KZ_Mp4H26xWriteNal failed, ret %d", ret);
    return ret;
}

int KZ_WriteAudioFrame(HAVMUX hMux, const uint8_t *pData, uint32_t uLen, uint64_t u64PTS)
{
    TAVMux *x = asMux(hMux);
    if (!x || x->tMp4.nOpen < 1) {
        MP4_LOGE("object is NULL.");
        return -1;
    }
    TMp4Mux *m = &x->tMp4;
    if (m->bTimeLapse)
        return 0;
    if (uLen < KZ_FRAME_HEAD_SIZE + 8 || !pData) {
        MP4_LOGE("Video frame data is error.");
        return -1;
    }
    const uint8_t *adts = pData + KZ_FRAME_HEAD_SIZE;
    uint32_t hdr = adtsHeaderLen(adts, uLen - KZ_FRAME_HEAD_SIZE);
    if (hdr == 0) {
        MP4_LOGE("Audio frame has no ADTS header: %02x %02x.", adts[0], adts[1]);
        return -1;
    }
    if (uLen <= KZ_FRAME_HEAD_SIZE + hdr) {
        MP4_LOGE("Video frame data is error.");
        return -1;
    }
    const uint8_t *aac = adts + hdr;
    uint32_t n = uLen - KZ_FRAME_HEAD_SIZE - hdr;
    // the payload, the position and the G-sensor sample go in one write
    beginGather(m);
    int ret = KZ_MP4PutSample(m, x->nAudioTrk, aac, n, x->uASampleDur, 1);
    if (ret < 0) {
        endGather(m);
        return ret;
    }
    const uint32_t audioEnd = m->uWritePos;
    int extra = 0;
    int bad = 0;
    uint32_t posEnd = 0;
    if (u64PTS > x->u64LastPos + 1000000) {
        int r = KZ_MP4PutSample(m, x->nPosTrk, pData, 32, x->uASampleDur, 1);
        if (r > 0) {
            extra += r;
            posEnd = m->uWritePos;
        } else if (r < 0) {
            bad = r;
        }
    }
    int r = KZ_MP4PutSample(m, x->nGSnsTrk, pData + 32, 12, x->uASampleDur, 1);
    if (r > 0)
        extra += r;
    else if (r < 0)
        bad = r;
    if (endGather(m) < 0) {
        // what the file did not take whole left the index
        if (m->uWritePos < audioEnd)
            return -3;
        bad = -3;
        if (posEnd > m->uWritePos)
            posEnd = 0;
    }
    // the audio duration counts the samples in the index
    m->u64ADur += x->uASampleDur;
    if (posEnd)
        x->u64LastPos = u64PTS;
    uint32_t ms;
    if (x->u64LastAPts && x->u64LastAPts <= u64PTS)
        ms = uint32_t((u64PTS - x->u64LastAPts) / 1000);
    else
        ms = uint32_t(uint64_t(x->uSamplesPerFrm) * 1000 / x->uSampleRate);
    m->uAudioMs += ms;
    m->uAudioBytes += n;
    x->u64LastAPts = u64PTS;
    return bad < 0 ? bad : ret + extra;
}

int KZ_WriteThumbFrame(HAVMUX hMux, const uint8_t *pData, uint32_t uLen)
{
    TAVMux *x = asMux(hMux);
    if (!x || x->tMp4.nOpen < 1 || !pData) {
        MP4_LOGE("object is NULL.");
        return -1;
    }
    TMp4Mux *m = &x->tMp4;
    if (!m->bThumb) {
        MP4_LOGE("thumb is not enabled");
        return -1;
    }
    if (uLen > KZ_MP4_THUMB_MAX_JPEG) {
        // The box has a fixed size; a larger picture would run into the
        // mdat header.
        MP4_LOGE("Thumbnail too large: %u > %u.", uLen, uint32_t(KZ_MP4_THUMB_MAX_JPEG));
        return -1;
    }
    asynOps().lockHead(m->hAsyn);
    // Never beside a head write still running after the wait: the picture
    // is left out.
    if (KZ_Mp4WaitFlushTimeout(m) != 0) {
        asynOps().unlockHead(m->hAsyn, 0, 0);
        MP4_LOGE("Head still being written, thumbnail not written.");
        return -1;
    }
    int ret = writeThumbBox(m, pData, uLen);
    asynOps().unlockHead(m->hAsyn, 0, 0);
    if (ret < 0)
        return -1;
    MP4_LOGI("write thumb file, len:%u\n", uLen);
    return 0;
}

int KZ_WriteMp4Frame(HAVMUX hMux, const ESDataInfo *pFrame)
{
    if (!pFrame)
        return -1;
    if (pFrame->uFlags & ES_FLAG_AUDIO)
        return KZ_WriteAudioFrame(hMux, pFrame->pData, pFrame->uLen, pFrame->u64PTS);
    if (pFrame->uFlags & ES_FLAG_THUMB)
        return KZ_WriteThumbFrame(hMux, pFrame->pData, pFrame->uLen);
    if (pFrame->uFlags & ES_FLAG_SUB)
        return KZ_WriteVSubFrame(hMux, pFrame->pData, pFrame->uLen, pFrame->u64PTS);
    return KZ_WriteVideoFrame(hMux, pFrame->pData, pFrame->uLen, pFrame->u64PTS);
}

int KZ_CreateEsToMp4(HAVMUX hMux, MDFileInfo *pFile, int bTimeLapse, uint8_t *pHeadBuf,
                     uint32_t uHeadSize)
{
    return KZ_CreateMuxCtx(hMux, pFile, bTimeLapse, pHeadBuf, uHeadSize);
}

void KZ_DestroyEsToMp4(HAVMUX hMux) { KZ_DestroyMuxCtx(hMux); }

} // extern "C"
