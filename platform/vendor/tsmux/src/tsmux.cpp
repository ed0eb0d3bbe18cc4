// MPEG transport stream packer behind libkzdc_tsmux.
#include "kzdc_tsmux.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kPkt = KZ_TS_PACKET_SIZE;
constexpr uint64_t kBasePts = 126000; // 1.4 s: room for the PCR to lead
constexpr uint64_t kPcrLead = 63000;  // PCR runs 0.7 s ahead of the DTS

// State of one stream. The continuity counters are kept per PID and hold 4 bits. The frame
// counters are the sole source of the time stamps. The pes buffer is refilled for each frame and
// keeps its capacity, which saves an allocation per call.
struct TsEncoder {
    int width, height, fps, isH264, sampleRate, samplesPerFrame;
    uint8_t ccVideo, ccAudio, ccPat, ccPmt;
    uint64_t videoFrames, audioFrames;
    bool tablesSent;
    std::vector<uint8_t> pes;
};

// The CRC used by MPEG sections: starts at all ones, takes the highest bit first and has no final
// inversion. A reflected CRC-32 gives different values and receivers would drop the tables.
uint32_t crc32Mpeg(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Writes one PSI section (PAT or PMT) as a single packet at out.
void writeSection(uint8_t *out, uint16_t pid, uint8_t &cc, const uint8_t *sec, size_t secLen)
{
    // Everything behind the section stays 0xFF, which receivers take as stuffing. The section may
    // be at most 183 bytes long, as five bytes of the packet come before it.
    memset(out, 0xFF, kPkt);
    out[0] = 0x47;
    out[1] = uint8_t(0x40 | ((pid >> 8) & 0x1F));
    out[2] = uint8_t(pid & 0xFF);
    out[3] = uint8_t(0x10 | (cc & 0x0F));
    cc = uint8_t((cc + 1) & 0x0F);
    out[4] = 0; // pointer field
    memcpy(out + 5, sec, secLen);
}

// Fills in the length of the `n`-byte section and appends its CRC; the full size.
size_t finishSection(uint8_t *sec, size_t n)
{
    // The length counts what follows the length field, including the 4 CRC bytes: a 12-byte PAT
    // gives 12 - 3 + 4 = 13. It must be stored before the CRC is computed, because the CRC covers
    // it.
    size_t secLen = n - 3 + 4;
    sec[1] = uint8_t(0xB0 | ((secLen >> 8) & 0x0F));
    sec[2] = uint8_t(secLen & 0xFF);
    uint32_t crc = crc32Mpeg(sec, n);
    sec[n++] = uint8_t(crc >> 24); sec[n++] = uint8_t(crc >> 16);
    sec[n++] = uint8_t(crc >> 8); sec[n++] = uint8_t(crc);
    return n;
}

size_t buildPat(uint8_t *sec)
{
    size_t n = 0;
    sec[n++] = 0x00;              // table id
    sec[n++] = 0xB0; sec[n++] = 0; // section length, filled below
    sec[n++] = 0x00; sec[n++] = 0x01; // transport stream id
    sec[n++] = 0xC1;              // version 0, current
    sec[n++] = 0x00; sec[n++] = 0x00;
    sec[n++] = 0x00; sec[n++] = 0x01; // program 1
    // The 13-bit PID shares its first byte with three reserved bits that are set to 1, so 0x1000
    // becomes 0xF0 0x00.
    sec[n++] = uint8_t(0xE0 | (KZ_TS_PID_PMT >> 8));
    sec[n++] = uint8_t(KZ_TS_PID_PMT & 0xFF);
    return finishSection(sec, n);
}

size_t buildPmt(const TsEncoder &e, uint8_t *sec)
{
    size_t n = 0;
    sec[n++] = 0x02;
    sec[n++] = 0xB0; sec[n++] = 0;
    sec[n++] = 0x00; sec[n++] = 0x01; // program number
    sec[n++] = 0xC1;
    sec[n++] = 0x00; sec[n++] = 0x00;
    // Names the video PID as the clock source, which matches convert: video frames carry a PCR and
    // audio frames do not.
    sec[n++] = uint8_t(0xE0 | (KZ_TS_PID_VIDEO >> 8)); // PCR PID
    sec[n++] = uint8_t(KZ_TS_PID_VIDEO & 0xFF);
    sec[n++] = 0xF0; sec[n++] = 0x00; // program info length 0
    // Both streams are announced whether or not audio is ever supplied. The video type is 0x1B for
    // H.264 and 0x24 for H.265; 0x0F is ADTS AAC.
    const struct { uint8_t type; uint16_t pid; } es[2] = {
        {uint8_t(e.isH264 ? 0x1B : 0x24), KZ_TS_PID_VIDEO},
        {0x0F, KZ_TS_PID_AUDIO},
    };
    for (const auto &s : es) {
        sec[n++] = s.type;
        sec[n++] = uint8_t(0xE0 | (s.pid >> 8));
        sec[n++] = uint8_t(s.pid & 0xFF);
        sec[n++] = 0xF0; sec[n++] = 0x00;
    }
    return finishSection(sec, n);
}

// Spreads a 33-bit time stamp over five bytes as 3, 15 and 15 bits, each group followed by a
// marker bit of 1. For 126000 with prefix 2 the bytes are 21 00 07 D8 61. Larger values wrap at 33
// bits.
void putTs(std::vector<uint8_t> &v, uint8_t prefix, uint64_t ts)
{
    ts &= 0x1FFFFFFFFull;
    v.push_back(uint8_t((prefix << 4) | (((ts >> 30) & 0x07) << 1) | 1));
    v.push_back(uint8_t(ts >> 22));
    v.push_back(uint8_t((((ts >> 15) & 0x7F) << 1) | 1));
    v.push_back(uint8_t(ts >> 7));
    v.push_back(uint8_t(((ts & 0x7F) << 1) | 1));
}

// True when the access unit holds a random-access picture or parameter sets.
bool isKeyUnit(const uint8_t *d, uint32_t len, bool h264)
{
    // Stops where no NAL header byte could follow the start code. Four-byte start codes are found
    // too, since their last three bytes match.
    for (uint32_t i = 0; i + 3 < len; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            uint8_t h = d[i + 3];
            if (h264) {
                // Types 5 and 7 are an IDR slice and a sequence parameter set. In the H.265
                // branch, 16 to 21 are random-access pictures and 32 is the video parameter set.
                int t = h & 0x1F;
                if (t == 5 || t == 7)
                    return true;
            } else {
                int t = (h >> 1) & 0x3F;
                if ((t >= 16 && t <= 21) || t == 32)
                    return true;
            }
            i += 2;
        }
    }
    return false;
}

// Must agree with packetize, because convert checks the buffer size with it. With 500 PES bytes
// and an 8-byte field, the first packet takes 176 and the other 324 need two more, so the result
// is 3.
size_t packetCount(size_t pesLen, size_t firstAf)
{
    size_t firstRoom = 184 - firstAf;
    if (pesLen <= firstRoom)
        return 1;
    return 1 + (pesLen - firstRoom + 183) / 184;
}

// Cuts the PES in e.pes into packets of `pid` at out. Returns bytes written.
size_t packetize(TsEncoder &e, uint16_t pid, uint8_t &cc, bool pcr, uint64_t pcrBase, bool rai,
                 uint8_t *out)
{
    size_t pos = 0, off = 0, total = e.pes.size();
    bool first = true;
    while (off < total) {
        uint8_t *p = out + pos;
        size_t afBody = 0; // adaptation field bytes after its length byte
        uint8_t afFlags = 0;
        if (first && (pcr || rai)) {
            afBody = 1 + (pcr ? 6 : 0);
            afFlags = uint8_t((rai ? 0x40 : 0) | (pcr ? 0x10 : 0));
        }
        size_t room = 184 - (afBody ? afBody + 1 : 0);
        size_t left = total - off;
        size_t stuff = 0;
        bool hasAf = afBody > 0;
        // The payload must end exactly at the packet's end, so a short rest is padded inside the
        // adaptation field. With 180 bytes left, need is 4: a length byte, a flags byte and 2
        // stuffing bytes.
        if (left < room) {
            size_t need = room - left;
            if (!hasAf) {
                hasAf = true;
                // a one-byte field is only its length (0)
                stuff = need >= 2 ? need - 2 : 0;
                afBody = need >= 2 ? 1 : 0;
                room = left;
            } else {
                // The field already has its length and flags bytes, so the whole gap becomes
                // stuffing.
                stuff = need;
                room = left;
            }
        }
        p[0] = 0x47;
        p[1] = uint8_t((first ? 0x40 : 0) | ((pid >> 8) & 0x1F));
        p[2] = uint8_t(pid & 0xFF);
        p[3] = uint8_t((hasAf ? 0x30 : 0x10) | (cc & 0x0F));
        cc = uint8_t((cc + 1) & 0x0F);
        size_t q = 4;
        if (hasAf) {
            // The length byte does not count itself.
            p[q++] = uint8_t(afBody + stuff);
            if (afBody) {
                p[q++] = afFlags;
                if (first && pcr) {
                    // The 33-bit clock base fills four bytes and one bit; six reserved bits and a
                    // zero 9-bit extension complete the six PCR bytes.
                    uint64_t b = pcrBase & 0x1FFFFFFFFull;
                    p[q++] = uint8_t(b >> 25);
                    p[q++] = uint8_t(b >> 17);
                    p[q++] = uint8_t(b >> 9);
                    p[q++] = uint8_t(b >> 1);
                    p[q++] = uint8_t(((b & 1) << 7) | 0x7E);
                    p[q++] = 0x00;
                }
                memset(p + q, 0xFF, stuff);
                q += stuff;
            }
        }
        memcpy(p + q, e.pes.data() + off, room);
        off += room;
        pos += kPkt;
        first = false;
    }
    return pos;
}

int convert(TsEncoder *e, bool video, const uint8_t *data, uint32_t len, uint8_t *out,
            uint32_t outLen)
{
    if (!e || !data || len == 0 || !out)
        return -1;
    // Tables are repeated before key units, so a receiver can start decoding there.
    bool key = video && isKeyUnit(data, len, e->isH264 != 0);
    bool tables = !e->tablesSent || key;
    uint64_t pts, dts;
    if (video) {
        // Computed from the frame count rather than by adding a rounded step, so rounding does not
        // build up. At 30 fps frame 1 gets 129000; at 7 fps frame 7 is again exactly one second
        // in.
        dts = kBasePts + e->videoFrames * 90000ull / uint64_t(e->fps);
        pts = dts;
    } else {
        pts = kBasePts +
              e->audioFrames * uint64_t(e->samplesPerFrame) * 90000ull / uint64_t(e->sampleRate);
        dts = pts;
    }
    e->pes.clear();
    const uint8_t sid = video ? 0xE0 : 0xC0;
    size_t hdrData = video ? 10 : 5;
    size_t pesLen = 3 + hdrData + len;
    // Video uses 0, meaning an unspecified length, since a picture may exceed the 16-bit field. A
    // 400-byte audio frame stores 3 + 5 + 400 = 408.
    uint16_t field = (!video && pesLen <= 0xFFFF) ? uint16_t(pesLen) : 0;
    const uint8_t head[] = {0x00, 0x00, 0x01, sid, uint8_t(field >> 8), uint8_t(field), 0x84,
                            uint8_t(video ? 0xC0 : 0x80), uint8_t(hdrData)};
    e->pes.insert(e->pes.end(), head, head + sizeof(head));
    if (video) {
        putTs(e->pes, 0x3, pts);
        putTs(e->pes, 0x1, dts);
    } else {
        putTs(e->pes, 0x2, pts);
    }
    e->pes.insert(e->pes.end(), data, data + len);

    size_t afFirst = video ? (1 + 1 + 6) : 0;
    // Checked before counters or flags change, so a frame that does not fit can be retried with
    // the same time stamp. A 1000-byte video frame makes a 1019-byte PES in 6 packets; with both
    // tables that is 1504 bytes.
    size_t need = (tables ? 2 * kPkt : 0) + packetCount(e->pes.size(), afFirst) * kPkt;
    if (need > outLen)
        return -1;

    size_t pos = 0;
    if (tables) {
        uint8_t sec[64];
        size_t n = buildPat(sec);
        writeSection(out, 0x0000, e->ccPat, sec, n);
        n = buildPmt(*e, sec);
        writeSection(out + kPkt, KZ_TS_PID_PMT, e->ccPmt, sec, n);
        pos = 2 * kPkt;
        e->tablesSent = true;
    }
    if (video) {
        // The first frame has a DTS of 126000, so its PCR is 63000. The key flag becomes the
        // random-access mark of the first packet.
        uint64_t pcrBase = dts > kPcrLead ? dts - kPcrLead : 0;
        pos += packetize(*e, KZ_TS_PID_VIDEO, e->ccVideo, true, pcrBase, key, out + pos);
        e->videoFrames++;
    } else {
        pos += packetize(*e, KZ_TS_PID_AUDIO, e->ccAudio, false, 0, false, out + pos);
        e->audioFrames++;
    }
    return int(pos);
}

} // namespace

extern "C" {

HTSENCODE NewTSEncode(int width, int height, int fps, int isH264, int sampleRate,
                      int samplesPerFrame)
{
    // The frame and sample rates are divisors in convert, and zero samples per frame would stop
    // the audio clock. A width or height of 0 is accepted.
    if (fps <= 0 || sampleRate <= 0 || samplesPerFrame <= 0 || width < 0 || height < 0)
        return nullptr;
    // The parentheses zero the counters and flags, giving the same starting state as
    // ResetTSEncode.
    TsEncoder *e = new (std::nothrow) TsEncoder();
    if (!e)
        return nullptr;
    e->width = width;
    e->height = height;
    e->fps = fps;
    e->isH264 = isH264;
    e->sampleRate = sampleRate;
    e->samplesPerFrame = samplesPerFrame;
    return e;
}

int VideoES2TS(HTSENCODE enc, const uint8_t *data, uint32_t len, uint8_t *out, uint32_t outLen)
{
    return convert(static_cast<TsEncoder *>(enc), true, data, len, out, outLen);
}

int AudioES2TS(HTSENCODE enc, const uint8_t *data, uint32_t len, uint8_t *out, uint32_t outLen)
{
    return convert(static_cast<TsEncoder *>(enc), false, data, len, out, outLen);
}

// Keeps the settings given at creation, so the encoder can be used again at once.
int ResetTSEncode(HTSENCODE enc)
{
    TsEncoder *e = static_cast<TsEncoder *>(enc);
    if (!e)
        return -1;
    e->ccVideo = e->ccAudio = e->ccPat = e->ccPmt = 0;
    e->videoFrames = e->audioFrames = 0;
    e->tablesSent = false;
    return 0;
}

// A null encoder is accepted, as deleting null does nothing.
void DelTSEncode(HTSENCODE enc)
{
    delete static_cast<TsEncoder *>(enc);
}

} // extern "C"
