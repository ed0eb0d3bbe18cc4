// The MP4 file head: ftyp, the moov index, free, the thumbnail box and the
// mdat header, all written into the asynchronous file's reserved head.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "mp4_internal.h"

namespace kzmp4 {

namespace {

void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Records [off, off + len) of the head as changed by this flush, joined to
// the range before it when they touch or nearly touch.
void noteChange(TMp4Mux *m, uint32_t off, uint32_t len)
{
    auto *r = reinterpret_cast<uint32_t *>(m->tChanged.data);
    uint32_t count = m->tChanged.used / 8;
    if (count > 0) {
        uint32_t &at = r[2 * (count - 1)], &n = r[2 * (count - 1) + 1];
        const uint64_t end = uint64_t(at) + n, newEnd = uint64_t(off) + len;
        if (uint64_t(off) <= end + 16 && newEnd + 16 >= at) {
            const uint64_t from = off < at ? off : at, to = newEnd > end ? newEnd : end;
            at = uint32_t(from);
            n = uint32_t(to - from);
            return;
        }
    }
    const uint32_t pair[2] = {off, len};
    if (vecAppend(&m->tChanged, pair, sizeof pair) < 0) {
        // out of memory: one range over everything from the first change on
        if (count > 0)
            r[1] = off + len > r[0] ? off + len - r[0] : r[1];
    }
}

// Writes big-endian values into the head up to `limit`. Past the limit
// nothing is stored but the position still advances, so the caller learns
// the size the index would need. With `dry` set nothing is stored at all;
// with `patch` set a value is stored only where it differs from the head's
// bytes, and the bytes that differed are noted as changed.
struct BoxWriter {
    uint8_t *buf;
    uint32_t pos;
    uint32_t limit;
    bool dry;
    TMp4Mux *patch = nullptr;
    bool failed = false; // a table outgrew its room in the laid-out index

    void poke(uint32_t at, const void *p, uint32_t n)
    {
        if (dry || uint64_t(at) + n > limit)
            return;
        if (!patch) {
            memcpy(buf + at, p, n);
        } else if (memcmp(buf + at, p, n) != 0) {
            memcpy(buf + at, p, n);
            noteChange(patch, at, n);
        }
    }
    void put(const void *p, uint32_t n)
    {
        poke(pos, p, n);
        pos += n;
    }
    void u8(uint32_t v)
    {
        uint8_t b = uint8_t(v);
        put(&b, 1);
    }
    void u16(uint32_t v)
    {
        uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        put(b, 2);
    }
    void u24(uint32_t v)
    {
        uint8_t b[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        put(b, 3);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        put(b, 4);
    }
    // `count` 32-bit values value(0) ... value(count - 1): a sample table,
    // stored in one pass (a dry run only counts it).
    template <typename F>
    void u32s(uint32_t count, F value)
    {
        if (dry) {
            pos += 4 * count;
            return;
        }
        if (patch || uint64_t(pos) + 4ull * count > limit) {
            for (uint32_t i = 0; i < count; ++i)
                u32(value(i));
            return;
        }
        uint8_t *p = buf + pos;
        for (uint32_t i = 0; i < count; ++i, p += 4) {
            uint32_t v = value(i);
            p[0] = uint8_t(v >> 24);
            p[1] = uint8_t(v >> 16);
            p[2] = uint8_t(v >> 8);
            p[3] = uint8_t(v);
        }
        pos += 4 * count;
    }
    void zeros(uint32_t n)
    {
        static const uint8_t z[64] = {0};
        while (n) {
            uint32_t k = n < sizeof(z) ? n : uint32_t(sizeof(z));
            put(z, k);
            n -= k;
        }
    }
    void type(const char *t) { put(t, 4); }
    uint32_t begin(const char *t)
    {
        uint32_t at = pos;
        if (patch)
            pos += 4; // end() sets the size
        else
            u32(0);
        type(t);
        return at;
    }
    uint32_t beginFull(const char *t, uint32_t flags)
    {
        uint32_t at = begin(t);
        u8(0);
        u24(flags);
        return at;
    }
    void end(uint32_t at)
    {
        uint32_t size = pos - at;
        uint8_t b[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        poke(at, b, 4);
    }
};

const uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

uint32_t durationCounter(const TMp4Mux *m, const Track *t)
{
    if (t->cfg.uKind == KZ_TRK_AUDIO || t->cfg.uKind == KZ_TRK_FIRSTFRAME)
        return uint32_t(m->u64ADur);
    return uint32_t(m->u64VDur);
}

uint32_t toMovie(uint32_t d, uint32_t scale)
{
    return scale ? uint32_t(uint64_t(d) * 1000 / scale) : 0;
}

const Sample *samplesOf(const Track *t) { return reinterpret_cast<const Sample *>(t->samples.data); }

// Writes a descriptor size: one byte up to 127, else 0xFF per 127 and the rest.
void descSize(BoxWriter &w, uint32_t n)
{
    while (n > 127) {
        w.u8(0xFF);
        n -= 127;
    }
    w.u8(n);
}

uint32_t descSizeBytes(uint32_t n)
{
    uint32_t b = 1;
    while (n > 127) {
        ++b;
        n -= 127;
    }
    return b;
}

// First unit of a parameter list (the decoder configuration), or none.
const uint8_t *firstUnit(const ByteVec *v, uint32_t *len)
{
    if (!v->data || v->used < 2)
        return nullptr;
    uint32_t n = (uint32_t(v->data[0]) << 8) | v->data[1];
    if (2 + n > v->used)
        return nullptr;
    *len = n;
    return v->data + 2;
}

void writeEsds(BoxWriter &w, const TMp4Mux *m, const Track *t)
{
    uint32_t n = 0;
    const uint8_t *dsi = firstUnit(&t->param1, &n);
    if (!dsi)
        return;
    bool audio = t->cfg.uKind == KZ_TRK_AUDIO;
    uint32_t channels = audio ? t->cfg.uWidth : 0;
    uint32_t rate = audio ? t->cfg.uTimeScale : 0;
    uint32_t s4 = n + descSizeBytes(n) + 14;
    uint32_t s3 = s4 + descSizeBytes(s4) + 4;
    uint32_t at = w.beginFull("esds", 0);
    w.u8(3);
    descSize(w, s3);
    w.u16(0);
    w.u8(0);
    w.u8(4);
    descSize(w, s4);
    w.u8(audio ? t->cfg.uObjType : 0xD0);
    w.u8(audio ? 0x14 : 0x80);
    w.u24(channels * 768);
    w.u32(rate * channels * 16);
    uint32_t avg = 32000;
    if (m->uAudioMs > 1000)
        avg = uint32_t(uint64_t(m->uAudioBytes) * 8 / (m->uAudioMs / 1000));
    w.u32(avg);
    w.u8(5);
    descSize(w, n);
    w.put(dsi, n);
    w.end(at);
}

// Writes the units of a parameter list as 16-bit length + bytes.
void writeUnits(BoxWriter &w, const ByteVec *v)
{
    if (v->used)
        w.put(v->data, v->used);
}

void writeVideoEntry(BoxWriter &w, const Track *t)
{
    bool avc = t->cfg.uObjType == 0x21;
    uint32_t at = w.begin(avc ? "avc1" : "hvc1");
    w.zeros(6);
    w.u16(1);
    w.u16(0);
    w.u16(0);
    w.zeros(12);
    w.u16(t->cfg.uWidth);
    w.u16(t->cfg.uHeight);
    w.u32(0x00480000);
    w.u32(0x00480000);
    w.u32(0);
    w.u16(1);
    w.zeros(32);
    w.u16(0x0018);
    w.u16(0xFFFF);
    if (avc) {
        uint32_t c = w.begin("avcC");
        w.u8(1);
        uint32_t n = 0;
        const uint8_t *sps = firstUnit(&t->param1, &n);
        for (uint32_t i = 1; i <= 3; ++i)
            w.u8(sps && n > i ? sps[i] : 0);
        w.u8(0xFF);
        w.u8(0xE0 | (paramCount(&t->param1) & 0x1F));
        writeUnits(w, &t->param1);
        w.u8(paramCount(&t->param2));
        writeUnits(w, &t->param2);
        w.end(c);
    } else {
        uint32_t c = w.begin("hvcC");
        static const uint8_t fixed[23] = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0xFC,
                                          0xFC, 0xF8, 0xF8, 0x00, 0x00, 0x03, 0x03};
        w.put(fixed, sizeof(fixed));
        const struct {
            uint8_t type;
            const ByteVec *v;
        } arr[3] = {{0xA0, &t->param3}, {0xA1, &t->param1}, {0xA2, &t->param2}};
        for (const auto &a : arr) {
            w.u8(a.type);
            w.u16(uint32_t(paramCount(a.v)));
            writeUnits(w, a.v);
        }
        w.end(c);
    }
    w.end(at);
}

void writeStsd(BoxWriter &w, const TMp4Mux *m, const Track *t)
{
    uint32_t at = w.beginFull("stsd", 0);
    w.u32(1);
    switch (t->cfg.uKind) {
    case KZ_TRK_VIDEO:
    case KZ_TRK_SUBVIDEO:
        writeVideoEntry(w, t);
        break;
    case KZ_TRK_AUDIO: {
        uint32_t e = w.begin("mp4a");
        w.zeros(6);
        w.u16(1);
        w.zeros(8);
        w.u16(t->cfg.uWidth);
        w.u16(16);
        w.u16(0);
        w.u16(0);
        w.u32(t->cfg.uTimeScale << 16);
        writeEsds(w, m, t);
        w.end(e);
        break;
    }
    case KZ_TRK_FIRSTFRAME: {
        uint32_t e = w.begin("mp4s");
        w.zeros(6);
        w.u16(1);
        writeEsds(w, m, t);
        w.end(e);
        break;
    }
    default: { // position, G-sensor
        uint32_t e = w.begin("ssmd");
        w.zeros(6);
        w.u16(1);
        w.end(e);
        break;
    }
    }
    w.end(at);
}

// How a build lays out the growing tables (stts, stsz, stco, stss).
enum class Lay {
    None,    // packed, nothing between the tables (the final index)
    Measure, // packed, dry: records each table's size as its region's size
    Store,   // each table's box spans its region, the room after its entries
    Patch,   // into the layout the head holds: only what changed is stored
};

// The sample scan of a build: stts runs and sync samples, from where the
// last flush left off (Patch) or from the first sample.
struct Scan {
    uint32_t from;       // first sample whose entries may have changed
    uint32_t runStart;   // first sample of the first run to write
    uint32_t runsBefore; // runs before it
    uint32_t runs;       // all runs
    uint32_t lastStart;  // first sample of the last run
    uint32_t syncsBefore; // sync samples before `from`
    uint32_t syncs;      // all sync samples
};

Scan scanSamples(const Track *t, const TrackLayout *lay)
{
    const Sample *s = samplesOf(t);
    const uint32_t n = sampleCount(t);
    Scan c{};
    if (lay) {
        c.from = lay->uSamples ? lay->uSamples - 1 : 0;
        c.runStart = lay->uRunStart;
        c.runsBefore = lay->uRunsBefore;
        c.syncsBefore = lay->uSyncsBefore;
    }
    c.lastStart = c.runStart;
    c.runs = c.runsBefore;
    if (n > c.runStart) {
        // the samples from runStart to `from` share runStart's duration
        c.runs += 1;
        for (uint32_t i = c.from > c.runStart + 1 ? c.from : c.runStart + 1; i < n; ++i)
            if (s[i].duration != s[i - 1].duration) {
                ++c.runs;
                c.lastStart = i;
            }
    }
    c.syncs = c.syncsBefore;
    for (uint32_t i = c.from; i < n; ++i)
        c.syncs += s[i].sync ? 1 : 0;
    return c;
}

// Ends a growing table in a laid-out index: the table's box takes the rest
// of its region (not written again by a patch). Measure records the
// table's size as the region's.
void endRegion(BoxWriter &w, Lay lay, TableRegion *r, uint32_t at)
{
    if (lay == Lay::None || !r)
        return;
    const uint32_t size = w.pos - at;
    if (lay == Lay::Measure) {
        r->uAt = at;
        r->uCap = size;
        return;
    }
    if (lay == Lay::Store)
        r->uAt = at;
    else if (r->uAt != at)
        w.failed = true;
    if (size > r->uCap || (r->uCap - size > 0 && r->uCap - size < 8)) {
        w.failed = true;
        return;
    }
    // The table's box spans its whole region, the bytes past its last entry
    // unused (a reader skips what a box holds past its entries): a flush
    // changes only the count in front and the entries behind, never a box
    // boundary, so a head write cut between the new entries and the count
    // leaves the table as the last flush wrote it.
    const uint32_t rest = r->uCap - size;
    uint8_t b[4];
    put32(b, r->uCap);
    w.poke(at, b, 4);
    if (lay == Lay::Store)
        w.zeros(rest);
    else
        w.pos += rest;
}

void writeStbl(BoxWriter &w, const TMp4Mux *m, const Track *t, Lay lay, TrackLayout *tl)
{
    uint32_t stbl = w.begin("stbl");
    writeStsd(w, m, t);
    const Sample *s = samplesOf(t);
    const uint32_t n = sampleCount(t);
    const bool patch = lay == Lay::Patch;
    const Scan c = scanSamples(t, patch ? tl : nullptr);
    const uint32_t from = c.from;

    uint32_t at = w.beginFull("stts", 0);
    w.u32(c.runs);
    if (w.dry) {
        w.pos += 8 * c.runs;
    } else {
        w.pos += 8 * c.runsBefore;
        for (uint32_t i = c.runStart; i < n;) {
            // samples up to `from` are known to share the run's duration
            uint32_t j = i == c.runStart && from > i + 1 ? from : i + 1;
            while (j < n && s[j].duration == s[i].duration)
                ++j;
            w.u32(j - i);
            w.u32(s[i].duration);
            i = j;
        }
    }
    w.end(at);
    endRegion(w, lay, tl ? &tl->stts : nullptr, at);

    at = w.beginFull("stsc", 0);
    w.u32(1);
    w.u32(1);
    w.u32(1);
    w.u32(1);
    w.end(at);

    uint32_t fixed = t->cfg.uKind == KZ_TRK_POSITION ? 32 : t->cfg.uKind == KZ_TRK_GSENSOR ? 12 : 0;
    at = w.beginFull("stsz", 0);
    w.u32(fixed);
    w.u32(n);
    if (fixed == 0) {
        w.pos += 4 * from;
        w.u32s(n - from, [s, from](uint32_t i) { return uint32_t(s[from + i].size); });
    }
    w.end(at);
    if (fixed == 0)
        endRegion(w, lay, tl ? &tl->stsz : nullptr, at);

    at = w.beginFull("stco", 0);
    w.u32(n);
    w.pos += 4 * from;
    w.u32s(n - from, [s, from](uint32_t i) { return uint32_t(s[from + i].offset); });
    w.end(at);
    endRegion(w, lay, tl ? &tl->stco : nullptr, at);

    const bool stss = c.syncs < n;
    if (patch && stss != (tl->bStss != 0))
        w.failed = true;
    if (tl && lay == Lay::Measure)
        tl->bStss = stss ? 1 : 0;
    if (stss) {
        at = w.beginFull("stss", 0);
        w.u32(c.syncs);
        if (w.dry) {
            w.pos += 4 * c.syncs;
        } else {
            w.pos += 4 * c.syncsBefore;
            for (uint32_t i = from; i < n; ++i)
                if (s[i].sync)
                    w.u32(i + 1);
        }
        w.end(at);
        endRegion(w, lay, tl ? &tl->stss : nullptr, at);
    }
    w.end(stbl);
    if (tl && (lay == Lay::Store || lay == Lay::Patch) && !w.dry) {
        // where the next patch starts
        tl->bWritten = 1;
        tl->bStss = stss ? 1 : 0;
        tl->uParamBytes = t->param1.used + t->param2.used + t->param3.used;
        tl->uSamples = n;
        tl->uRunStart = c.lastStart;
        tl->uRunsBefore = c.runs ? c.runs - 1 : 0;
        tl->uSyncsBefore = c.syncs - (n && s[n - 1].sync ? 1 : 0);
    }
}

struct KindInfo {
    uint32_t tkhdFlags, altGroup, volume;
    const char *handler;
    const char *name; // NULL: four zero bytes
};

KindInfo kindInfo(uint32_t kind)
{
    switch (kind) {
    case KZ_TRK_VIDEO: return {7, 0, 0, "vide", "KZVideo"};
    case KZ_TRK_AUDIO: return {3, 1, 0x0100, "soun", "KZSound"};
    case KZ_TRK_SUBVIDEO: return {7, 0, 0, "vide", "KZSubV"};
    case KZ_TRK_POSITION: return {2, 2, 0, "meta", "KZMeta"};
    case KZ_TRK_GSENSOR: return {2, 2, 0, "meta", "KZMeta"};
    default: return {7, 2, 0, "gesm", nullptr};
    }
}

uint32_t packLang(const char *l)
{
    return (uint32_t(l[0] & 31) << 10) | (uint32_t(l[1] & 31) << 5) | uint32_t(l[2] & 31);
}

void writeTrak(BoxWriter &w, const TMp4Mux *m, const Track *t, int idx, Lay lay, TrackLayout *tl)
{
    KindInfo k = kindInfo(t->cfg.uKind);
    uint32_t d = durationCounter(m, t);
    bool video = t->cfg.uKind == KZ_TRK_VIDEO || t->cfg.uKind == KZ_TRK_SUBVIDEO;
    uint32_t trak = w.begin("trak");

    uint32_t at = w.beginFull("tkhd", k.tkhdFlags);
    w.u32(0);
    w.u32(0);
    w.u32(uint32_t(idx + 1));
    w.u32(0);
    w.u32(toMovie(d, t->cfg.uTimeScale));
    w.zeros(8);
    w.u16(0);
    w.u16(k.altGroup);
    w.u16(k.volume);
    w.u16(0);
    for (uint32_t v : kMatrix)
        w.u32(v);
    w.u32(video ? t->cfg.uWidth << 16 : 0);
    w.u32(video ? t->cfg.uHeight << 16 : 0);
    w.end(at);

    uint32_t mdia = w.begin("mdia");
    at = w.beginFull("mdhd", 0);
    w.u32(0);
    w.u32(0);
    w.u32(t->cfg.uTimeScale);
    w.u32(d);
    w.u16(packLang(t->cfg.szLang));
    w.u16(0);
    w.end(at);

    at = w.beginFull("hdlr", 0);
    w.u32(0);
    w.type(k.handler);
    w.zeros(12);
    if (k.name)
        w.put(k.name, uint32_t(strlen(k.name) + 1));
    else
        w.zeros(4);
    w.end(at);

    uint32_t minf = w.begin("minf");
    if (video) {
        at = w.beginFull("vmhd", 1);
        w.u16(0);
        w.zeros(6);
        w.end(at);
    } else if (t->cfg.uKind == KZ_TRK_AUDIO) {
        at = w.beginFull("smhd", 0);
        w.u16(0);
        w.u16(0);
        w.end(at);
    }
    uint32_t dinf = w.begin("dinf");
    uint32_t dref = w.beginFull("dref", 0);
    w.u32(1);
    uint32_t url = w.beginFull("url ", 1);
    w.end(url);
    w.end(dref);
    w.end(dinf);
    writeStbl(w, m, t, lay, tl);
    w.end(minf);
    w.end(mdia);
    w.end(trak);
}

void writeUdta(BoxWriter &w, const char *comment)
{
    uint32_t udta = w.begin("udta");
    uint32_t meta = w.beginFull("meta", 0);
    uint32_t at = w.beginFull("hdlr", 0);
    w.u32(0);
    w.type("mdir");
    w.zeros(12);
    w.zeros(4);
    w.end(at);
    uint32_t ilst = w.begin("ilst");
    const char cmt[5] = {char(0xA9), 'c', 'm', 't', 0};
    uint32_t c = w.begin(cmt);
    uint32_t data = w.begin("data");
    w.u32(1);
    w.u32(0);
    w.put(comment, uint32_t(strlen(comment) + 1));
    w.end(data);
    w.end(c);
    w.end(ilst);
    w.end(meta);
    w.end(udta);
}

TrackLayout *layoutAt(TMp4Mux *m, int i)
{
    return reinterpret_cast<TrackLayout *>(m->tLayout.data) + i;
}

// Builds moov at the index offset; returns its end offset (which may lie
// beyond the limit; nothing is stored there), -1 for a bad track kind, or
// -2 when a patch found the head's layout no longer fits.
int64_t buildMoov(TMp4Mux *m, uint32_t limit, bool dry, Lay lay = Lay::None)
{
    BoxWriter w{m->pHeadBuf, m->uIndexOff, limit, dry};
    if (lay == Lay::Patch)
        w.patch = m;
    int n = trackCount(m);
    for (int i = 0; i < n; ++i)
        if (trackAt(m, i)->cfg.uKind > KZ_TRK_FIRSTFRAME)
            return -1;
    if (lay != Lay::None && m->tLayout.used != uint32_t(n) * sizeof(TrackLayout))
        return -2;
    uint32_t moov = w.begin("moov");
    uint32_t at = w.beginFull("mvhd", 0);
    w.u32(0);
    w.u32(0);
    w.u32(1000);
    uint32_t d0 = 0;
    if (n > 0)
        d0 = toMovie(durationCounter(m, trackAt(m, 0)), trackAt(m, 0)->cfg.uTimeScale);
    w.u32(d0);
    w.u32(0x00010000);
    w.u16(0x0100);
    w.zeros(10);
    for (uint32_t v : kMatrix)
        w.u32(v);
    w.zeros(24);
    w.u32(uint32_t(n + 1));
    w.end(at);
    for (int i = 0; i < n; ++i) {
        Track *t = trackAt(m, i);
        TrackLayout *tl = lay != Lay::None ? layoutAt(m, i) : nullptr;
        const bool has = sampleCount(t) > 0;
        if (lay == Lay::Patch && has != (tl->bWritten != 0))
            return -2;
        if (tl && lay != Lay::Patch)
            tl->bWritten = has ? 1 : 0;
        if (has)
            writeTrak(w, m, t, i, lay, tl);
        if (w.failed)
            return -2;
    }
    if (m->pszComment)
        writeUdta(w, m->pszComment);
    w.end(moov);
    return w.pos;
}

// Whether the head's laid-out index still takes the samples: the same
// tracks with the same sample descriptions and comment, and every growing
// table within its region.
bool layoutTakes(TMp4Mux *m)
{
    const int n = trackCount(m);
    if (!m->bLaidOut || m->tLayout.used != uint32_t(n) * sizeof(TrackLayout))
        return false;
    if ((m->pszComment ? uint32_t(strlen(m->pszComment)) + 1 : 0) != m->uLayoutComment)
        return false;
    auto fits = [](uint32_t size, const TableRegion &r) { return size == r.uCap || size + 8 <= r.uCap; };
    for (int i = 0; i < n; ++i) {
        const Track *t = trackAt(m, i);
        const TrackLayout *tl = layoutAt(m, i);
        const uint32_t count = sampleCount(t);
        if ((count > 0) != (tl->bWritten != 0))
            return false;
        if (!count)
            continue;
        if (count < tl->uSamples || t->param1.used + t->param2.used + t->param3.used != tl->uParamBytes)
            return false;
        const Scan c = scanSamples(t, tl);
        const bool fixed = t->cfg.uKind == KZ_TRK_POSITION || t->cfg.uKind == KZ_TRK_GSENSOR;
        if (!fits(16 + 8 * c.runs, tl->stts) || (!fixed && !fits(20 + 4 * count, tl->stsz)) ||
            !fits(16 + 4 * count, tl->stco) || (c.syncs < count) != (tl->bStss != 0) ||
            (tl->bStss && !fits(16 + 4 * c.syncs, tl->stss)))
            return false;
    }
    return true;
}

// Gives each growing table of the packed index (its regions measured) a
// share of `room` bytes, by the bytes of entries it holds now: the tables
// that grow fastest get the most.
void shareRoom(TMp4Mux *m, uint32_t room)
{
    const int n = trackCount(m);
    uint64_t total = 0;
    auto each = [&](auto f) {
        for (int i = 0; i < n; ++i) {
            TrackLayout *tl = layoutAt(m, i);
            if (!tl->bWritten)
                continue;
            const uint32_t kind = trackAt(m, i)->cfg.uKind;
            f(tl->stts, 16u);
            if (kind != KZ_TRK_POSITION && kind != KZ_TRK_GSENSOR)
                f(tl->stsz, 20u);
            f(tl->stco, 16u);
            if (tl->bStss)
                f(tl->stss, 16u);
        }
    };
    each([&](TableRegion &r, uint32_t head) { total += r.uCap > head ? r.uCap - head : 0; });
    each([&](TableRegion &r, uint32_t head) {
        uint64_t share = total ? uint64_t(room) * (r.uCap > head ? r.uCap - head : 0) / total : 0;
        share &= ~uint64_t(3);
        if (share >= 8)
            r.uCap += uint32_t(share);
    });
}

// The top-level free box from `end` to `limit` (none when they meet); its
// body is zeroed when `body` is set.
void writeTopFree(TMp4Mux *m, int64_t end, uint32_t limit, bool body)
{
    int64_t nFree = int64_t(limit) - end;
    if (nFree < 8)
        return;
    uint8_t *f = m->pHeadBuf + end;
    if (body)
        memset(f, 0, size_t(nFree));
    put32(f, uint32_t(nFree));
    memcpy(f + 4, "free", 4);
}

// Ends the flush's edit with a head write of what changed since the last
// flush (the whole head at the first one, or when the file cannot take
// parts of it).
void requestHeadWrite(TMp4Mux *m)
{
    const TMp4AsynOps &ops = asynOps();
    const uint32_t size = m->uHeadSize;
    if (!ops.markHead) {
        ops.unlockHead(m->hAsyn, int(size), 1);
        m->tChanged.used = 0;
        return;
    }
    if (!m->bHeadOnCard) {
        m->bHeadOnCard = 1;
        ops.markHead(m->hAsyn, 0, size);
    } else {
        const uint32_t *r = reinterpret_cast<const uint32_t *>(m->tChanged.data);
        for (uint32_t i = 0; i < m->tChanged.used / 8; ++i)
            ops.markHead(m->hAsyn, r[2 * i], r[2 * i + 1]);
    }
    m->tChanged.used = 0;
    ops.unlockHead(m->hAsyn, 0, 1);
}

} // namespace

namespace {
const TMp4AsynOps kDefaultOps = {WriteAsynMediaFile, AsynLockHeadBuf, AsynUnlockHeadBuf,
                                 IsAsynWriteHead,    FinishAsynMediaFile, AsynMarkHeadPart};
std::atomic<const TMp4AsynOps *> g_ops{&kDefaultOps};
} // namespace

const TMp4AsynOps &asynOps() { return *g_ops.load(); }

uint32_t pageSize()
{
    static int page = getpagesize();
    return page > 0 ? uint32_t(page) : 0;
}

void writeFtyp(uint8_t *head)
{
    static const uint8_t ftyp[24] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'p', '4', '2',
                                     0, 0, 0, 0,  'm', 'p', '4', '2', 'i', 's', 'o', 'm'};
    memcpy(head, ftyp, sizeof(ftyp));
}

int writeThumbBox(TMp4Mux *m, const uint8_t *jpeg, uint32_t len)
{
    if (!m->pHeadBuf || m->uThumbOff < m->uIndexOff ||
        uint64_t(m->uThumbOff) + KZ_MP4_THUMB_BOX_SIZE > m->uMdatOff ||
        len > KZ_MP4_THUMB_MAX_JPEG)
        return -1;
    uint8_t *b = m->pHeadBuf + m->uThumbOff;
    memset(b, 0, KZ_MP4_THUMB_BOX_SIZE);
    put32(b, KZ_MP4_THUMB_BOX_SIZE);
    memcpy(b + 4, "thm ", 4);
    put32(b + 8, len);
    memcpy(b + 12, jpeg, len);
    // written with the next head write (the whole head at the first one)
    if (asynOps().markHead && m->bHeadOnCard)
        asynOps().markHead(m->hAsyn, m->uThumbOff, KZ_MP4_THUMB_BOX_SIZE);
    return 0;
}

} // namespace kzmp4

using namespace kzmp4;

namespace kzmp4 {

// The periodic flushes lay the index out with room behind each growing
// table, so that a flush changes only the tables' new entries and counts,
// the durations and the mdat size, and the file writes only those bytes;
// when a table outgrows its room (or a track or sample description
// appears) the index is laid out again and written whole. The final index
// (`final`) is packed, with one free box behind it, as a reader expects.
int flushIndex(TMp4Mux *m, bool final)
{
    if (!m || !m->pHeadBuf || m->uHeadSize < m->uIndexOff + 8)
        return -1;
    uint32_t limit = m->bThumb ? m->uThumbOff : m->uMdatOff;
    const bool grow = !final && asynOps().markHead;
    m->tChanged.used = 0;
    BoxWriter marks{m->pHeadBuf, 0, m->uHeadSize, false, m};
    if (grow && layoutTakes(m)) {
        if (buildMoov(m, limit, false, Lay::Patch) >= 0) {
            uint8_t mdat[4];
            put32(mdat, m->uWritePos - m->uMdatOff);
            marks.poke(m->uMdatOff, mdat, 4);
            requestHeadWrite(m);
            return 0;
        }
        m->bLaidOut = 0; // rewritten whole below
    }
    // Measure first: the head is only changed when the whole index fits, so
    // a head write still queued never carries a half-built index.
    const int n = trackCount(m);
    if (grow && (m->tLayout.used != uint32_t(n) * sizeof(TrackLayout))) {
        m->tLayout.used = 0;
        if (vecReserve(&m->tLayout, uint32_t(n) * sizeof(TrackLayout)) == 0) {
            memset(m->tLayout.data, 0, size_t(n) * sizeof(TrackLayout));
            m->tLayout.used = uint32_t(n) * sizeof(TrackLayout);
        }
    }
    const bool laid = grow && m->tLayout.used == uint32_t(n) * sizeof(TrackLayout);
    int64_t end = buildMoov(m, limit, true, laid ? Lay::Measure : Lay::None);
    if (end < 0)
        return -1;
    int64_t nFree = int64_t(limit) - end;
    MP4_LOGD("box free len %d", int(nFree));
    if (nFree < 8 && nFree != 0) {
        MP4_LOGE("Moov box cross-border, nFree %d", int(nFree));
        return -3;
    }
    m->bLaidOut = 0;
    if (laid && nFree >= 16) {
        shareRoom(m, uint32_t(nFree - 8)); // 8 bytes stay for the free box behind
        end = buildMoov(m, limit, false, Lay::Store);
        m->bLaidOut = end >= 0 && int64_t(limit) - end >= 8;
        m->uLayoutComment = m->pszComment ? uint32_t(strlen(m->pszComment)) + 1 : 0;
    }
    if (!m->bLaidOut)
        end = buildMoov(m, limit, false);
    writeTopFree(m, end, limit, true);
    uint8_t *mdat = m->pHeadBuf + m->uMdatOff;
    put32(mdat, m->uWritePos - m->uMdatOff);
    memcpy(mdat + 4, "mdat", 4);
    noteChange(m, m->uIndexOff, limit - m->uIndexOff);
    noteChange(m, m->uMdatOff, 8);
    requestHeadWrite(m);
    return 0;
}

} // namespace kzmp4

extern "C" int KZ_Mp4FlushIndex(HMP4CTX hCtx)
{
    return flushIndex(static_cast<TMp4Mux *>(hCtx), false);
}

extern "C" void KZ_Mp4SetAsynOps(const TMp4AsynOps *pOps)
{
    static TMp4AsynOps copy;
    if (!pOps) {
        g_ops = &kDefaultOps;
        return;
    }
    copy = *pOps;
    g_ops = &copy;
}

extern "C" void KZ_Mp4PageAlign(HMP4CTX hCtx)
{
    TMp4Mux *m = static_cast<TMp4Mux *>(hCtx);
    if (!m)
        return;
    uint32_t page = pageSize();
    if (page < 1) {
        MP4_LOGE("Page size error %d.", int(page));
        return;
    }
    uint32_t pad = page - (m->uWritePos % page);
    if (pad < 8)
        pad += page;
    uint8_t *zeros = static_cast<uint8_t *>(calloc(1, pad));
    if (!zeros)
        return;
    int n = asynOps().write(m->hAsyn, zeros, int(pad));
    free(zeros);
    if (n > 0)
        m->uWritePos += uint32_t(n);
    MP4_LOGW("[PA] Page align: %u .", m->uWritePos);
}
