// MP4 muxer internals shared by the index writer and the mux object.
#pragma once

#include <cinttypes>
#include <cstdint>

#include "kz_asyn_file.h"
#include "kz_common.h"
#include "kz_mp4mux.h"

#define MP4_TAG "KZ_MP4MUX"
#define AVMUX_TAG "KZ_AVMux"
// The muxer's lines carry the tag and the function name, no line number.
#define MP4_LOG_(lvl, clr, tag, fmt, ...) \
    AddAppLog(lvl, clr "[%10s][%20s] " fmt KZ_CLR_END, tag, __FUNCTION__, ##__VA_ARGS__)
#define MP4_LOGW(fmt, ...) MP4_LOG_(APP_LOG_WARN, KZ_CLR_WARN, MP4_TAG, fmt, ##__VA_ARGS__)
#define MP4_LOGE(fmt, ...) MP4_LOG_(APP_LOG_ERROR, KZ_CLR_ERROR, MP4_TAG, fmt, ##__VA_ARGS__)
#define MP4_LOGI(fmt, ...) MP4_LOG_(APP_LOG_INFO, KZ_CLR_INFO, MP4_TAG, fmt, ##__VA_ARGS__)
#define MP4_LOGD(fmt, ...) MP4_LOG_(APP_LOG_DEBUG, KZ_CLR_DEBUG, MP4_TAG, fmt, ##__VA_ARGS__)

namespace kzmp4 {

// A growable byte vector.
struct ByteVec {
    uint8_t *data;
    uint32_t used;
    uint32_t cap;
};
int vecReserve(ByteVec *v, uint32_t n); // room for n more bytes; 0 or -2
int vecAppend(ByteVec *v, const void *p, uint32_t n);
void vecFree(ByteVec *v);
// Adds a unit (16-bit length + bytes) unless an equal unit is present.
int paramAdd(ByteVec *v, const uint8_t *unit, uint32_t n);
int paramCount(const ByteVec *v);

struct Sample {
    uint64_t size;
    uint64_t offset;
    uint32_t duration;
    uint32_t sync;
};
static_assert(sizeof(Sample) == 24, "sample record is 24 bytes");

struct Track {
    TMp4TrackCfg cfg;
    ByteVec samples;
    ByteVec param1; // SPS, or the decoder configuration
    ByteVec param2; // PPS
    ByteVec param3; // VPS
};


struct TMp4Mux {
    ByteVec tracks; // Track records
    uint32_t uWritePos;
    uint8_t *pHeadBuf;
    uint32_t uHeadSize;
    uint32_t uHeadFill;
    uint32_t uThumbOff;
    uint32_t uIndexOff;
    uint32_t uMdatOff;
    HASYNFILE hAsyn;
    char *pszComment;
    int32_t nOpen;
    uint64_t u64VDur;
    uint64_t u64ADur;
    uint64_t u64SubDur;
    uint32_t uAudioBytes;
    uint32_t uAudioMs;
    int32_t bTimeLapse;
    int32_t bWholeHead;
    int32_t bThumb;
    // While a frame writer runs, the frame's pieces are gathered here (the
    // samples are indexed at once) and go to the file in one write at its
    // end; uGatherPos is the file position of the first gathered byte.
    int32_t bGather;
    uint32_t uGatherPos;
    ByteVec tGather;
    ByteVec tPieces; // GatherPiece records, in the order put
    // The index of the periodic flushes is laid out with room to grow (see
    // mp4_index.cpp): tLayout holds a TrackLayout per track, bLaidOut is set
    // while the head holds that layout, uLayoutComment the length of the
    // comment it was made with (0: none); bHeadOnCard once the whole head
    // was handed to the file.
    ByteVec tLayout;
    int32_t bLaidOut;
    uint32_t uLayoutComment;
    int32_t bHeadOnCard;
    // The head's byte ranges a flush changed (offset, length pairs), handed
    // to the file's marking at the flush's end.
    ByteVec tChanged;
};

// A growing table of the laid-out index: the table's box spans
// [uAt, uAt + uCap), its entries at the front, so the table grows within
// its box without moving anything after it.
struct TableRegion {
    uint32_t uAt;
    uint32_t uCap;
};

// Where a track's index sits in the head and what the last flush wrote of
// it: entries before the last flush's last sample never change (samples are
// only appended; the last one's duration and size may still change).
struct TrackLayout {
    int32_t bWritten; // the track's trak box is in the head
    int32_t bStss;    // its stss box is
    uint32_t uParamBytes;
    TableRegion stts, stsz, stco, stss;
    uint32_t uSamples;     // samples in the index at the last flush
    uint32_t uRunStart;    // first sample of the last stts run then
    uint32_t uRunsBefore;  // stts runs before uRunStart
    uint32_t uSyncsBefore; // sync samples before uSamples - 1 (or 0)
};

// One piece of a gathered frame: the bytes it added to a track's samples.
struct GatherPiece {
    int32_t nTrack;
    int32_t bCont; // extended the track's last sample instead of adding one
    uint32_t uOffset;
    uint32_t uLen;
};

struct TH26xWriter {
    TMp4Mux *pMux;
    uint32_t uNalBufSize;
    uint8_t *pNalBuf;
    int32_t nTrack;
    int32_t bHevc;
    int32_t bNeedVPS;
    int32_t bNeedSPS;
    int32_t bNeedPPS;
    int32_t bNeedIDR;
    // H.265: bytes at the start of the NAL buffer (length-prefixed units, an
    // SEI and the like) waiting to open the sample of the next picture
    uint32_t uPending;
};

struct TAVMux {
    uint32_t uWidth, uHeight;
    uint32_t uFrameRate;
    uint32_t uVSampleDur;
    uint32_t bHevc;
    uint32_t uSampleRate;
    uint32_t uChannels;
    uint32_t uSamplesPerFrm;
    uint32_t uASampleDur;
    int32_t nAudioTrk, nPosTrk, nGSnsTrk;
    TMp4Mux tMp4;
    TH26xWriter tMain, tSub;
    uint64_t u64LastVPts, u64LastSubPts, u64LastAPts;
    // Time of the last frame that entered the main / sub video track, in
    // the track's time scale (absolute, not relative to the file start).
    uint64_t u64LastVTick, u64LastSubTick;
    uint64_t u64LastFlush;
    uint64_t u64LastPos;
    uint32_t bThumb;
    uint32_t uSubWidth, uSubHeight, bSubHevc;
};

inline Track *trackAt(TMp4Mux *m, int i) { return reinterpret_cast<Track *>(m->tracks.data) + i; }
inline int trackCount(const TMp4Mux *m) { return int(m->tracks.used / sizeof(Track)); }
inline uint32_t sampleCount(const Track *t) { return uint32_t(t->samples.used / sizeof(Sample)); }
inline Sample *sampleAt(Track *t, uint32_t i) { return reinterpret_cast<Sample *>(t->samples.data) + i; }

uint32_t pageSize();
const TMp4AsynOps &asynOps();
int writeThumbBox(TMp4Mux *m, const uint8_t *jpeg, uint32_t len);
void writeFtyp(uint8_t *head);

// Gathering of a frame's pieces: begin before the frame's first put; end
// writes them, trims from the index every piece the file did not take whole
// and returns 0, or -3 when the file took less than all of them.
void beginGather(TMp4Mux *m);
// Writes the index into the head and asks for a head write; `final`: the
// packed index of a closing file. 0, -1 (bad state) or -3 (does not fit).
int flushIndex(TMp4Mux *m, bool final);
int endGather(TMp4Mux *m);

void KZ_Mp4H26xWriteInit(TH26xWriter *w, TMp4Mux *m, const TMp4TrackCfg *cfg, int bHevc);
int KZ_Mp4H26xWriteNal(TH26xWriter *w, const uint8_t *data, uint32_t len, uint32_t dur);
void KZ_Mp4H26xWriteClose(TH26xWriter *w);

} // namespace kzmp4

namespace kzmp4 {
// Resolution class of a video size (0 the largest).
uint32_t KZ_Mp4SizeClass(uint32_t w, uint32_t h);
} // namespace kzmp4
