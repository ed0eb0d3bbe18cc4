// The stream parser's packet conversions.
#include "av_parser_conv.h"

#include <cstring>

namespace kzav {

namespace {
// As long as the length prefix it replaces, which is what allows NalToStartCodes to work in place.
const uint8_t kStartCode[4] = {0, 0, 0, 1};

uint32_t be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
} // namespace

// Takes the first SPS and the first PPS. The results point into `e`, so the record must outlive
// `sets`. With an SPS of 20 bytes, the SPS fills bytes 8 to 27, the count is byte 28, the PPS
// length is at 29 and the PPS starts at 31.
bool ParseAvcC(const uint8_t *e, uint32_t size, AvcSets *sets)
{
    // 8 bytes are needed before the SPS length at 6 and 7 may be read.
    if (!IsAvcC(e, size) || !sets || size < 8)
        return false;
    const uint32_t sps = be16(e + 6);
    // SPS, the count byte and the two PPS length bytes must all be there.
    if (sps < 1 || (uint64_t)sps + 11 > size)
        return false;
    const uint32_t pps = be16(e + sps + 9);
    if (pps < 1 || (uint64_t)sps + 11 + pps > size)
        return false;
    sets->sps = e + 8;
    sets->spsLen = sps;
    sets->pps = e + sps + 11;
    sets->ppsLen = pps;
    return true;
}

namespace {
constexpr uint32_t kHvcCHead = 23; // fixed fields and the array count

// Walks the units of an hvcC record: `fn` (unit, length) for each; false
// when the record is cut short or malformed.
template <class Fn> bool forEachHvcCUnit(const uint8_t *e, uint32_t size, Fn fn)
{
    // The low two bits of byte 21 hold the prefix length minus one, so 3 means the 4 bytes that
    // NalToStartCodes expects.
    if (!e || size < kHvcCHead || e[0] != 1 || (e[21] & 3) != 3)
        return false;
    uint32_t pos = kHvcCHead;
    for (uint32_t a = 0, arrays = e[22]; a < arrays; ++a) {
        // `pos` does not pass `size`, so the subtraction cannot wrap. The 3 bytes are the array's
        // type, which is skipped, and its unit count.
        if (size - pos < 3)
            return false;
        const uint32_t units = be16(e + pos + 1);
        pos += 3;
        for (uint32_t u = 0; u < units; ++u) {
            if (size - pos < 2)
                return false;
            const uint32_t len = be16(e + pos);
            pos += 2;
            if (len < 1 || len > size - pos)
                return false;
            // Runs before the rest of the record is checked, so what `fn` collected counts only if
            // the walk returns true.
            fn(e + pos, len);
            pos += len;
        }
    }
    return true;
}
} // namespace

// Units of 24, 40 and 8 bytes give 28 + 44 + 12 = 84.
int64_t HvcCSetsSize(const uint8_t *e, uint32_t size)
{
    int64_t total = 0;
    if (!forEachHvcCUnit(e, size, [&](const uint8_t *, uint32_t len) { total += 4 + (int64_t)len; }) || !total)
        return -1;
    return total;
}

// The walk's result is dropped here: call it only with a record that HvcCSetsSize has accepted, or
// `out` may be left partly filled or overrun.
void WriteHvcCSets(uint8_t *out, const uint8_t *e, uint32_t size)
{
    forEachHvcCUnit(e, size, [&](const uint8_t *unit, uint32_t len) {
        std::memcpy(out, kStartCode, 4);
        std::memcpy(out + 4, unit, len);
        out += 4 + len;
    });
}

// Two units of 5 and 2 bytes take 15 bytes: `pos` goes from 0 to 9 to 15 and the walk ends exactly
// at `size`. Empty input returns true.
bool NalToStartCodes(uint8_t *d, uint32_t size, int64_t *badLen)
{
    uint32_t pos = 0;
    while (pos < size) {
        if (size - pos < 4) {
            if (badLen)
                *badLen = -(int64_t)(size - pos);  // a prefix cut short
            return false;
        }
        const uint32_t len = be32(d + pos);
        // Compared by subtraction, as pos + len + 4 could wrap for a large length. At least 4
        // bytes are left at this point.
        if (len < 1 || len > size - pos - 4) {
            if (badLen)
                *badLen = len;
            return false;
        }
        std::memcpy(d + pos, kStartCode, 4);
        pos += len + 4;
    }
    return true;
}

void WriteFirstPacket(uint8_t *out, const AvcSets &s, const uint8_t *data, uint32_t size)
{
    uint8_t *p = out;
    std::memcpy(p, kStartCode, 4);
    p += 4;
    std::memcpy(p, s.sps, s.spsLen);
    p += s.spsLen;
    std::memcpy(p, kStartCode, 4);
    p += 4;
    std::memcpy(p, s.pps, s.ppsLen);
    p += s.ppsLen;
    if (size)
        std::memmove(p, data, size);
}

// The position in the table is the value stored in the header, so the order of the rates must
// stay.
int AdtsRateIndex(int rate)
{
    static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < 13; ++i)
        if (kRates[i] == rate)
            return i;
    return -1;
}

int AdtsChannelConfig(int channels)
{
    if (channels >= 1 && channels <= 6)
        return channels;
    return channels == 8 ? 7 : 0;
}

bool IsAdtsFrame(const uint8_t *d, uint32_t size)
{
    // The mask checks the sync and layer bits and ignores the MPEG version and CRC bits, so both
    // versions match, with or without a CRC.
    if (!d || size < kAdtsHeader || d[0] != 0xFF || (d[1] & 0xF6) != 0xF0)
        return false;
    // The 13-bit length is spread over three bytes: 2 bits, 8 bits and 3 bits.
    const uint32_t n = (uint32_t)(d[3] & 3) << 11 | (uint32_t)d[4] << 3 | d[5] >> 5;
    return n >= kAdtsHeader && n <= size;
}

// For n = 300, f = 4 and ch = 2, bytes 2 to 5 become 0x50, 0x80, 0x25 and 0x9F.
void WriteAdtsHeader(uint8_t *h, uint32_t n, int f, int ch)
{
    h[0] = 0xFF;
    h[1] = 0xF9;
    h[2] = (uint8_t)(0x40 | (f & 0xF) << 2 | (ch >> 2 & 1));
    h[3] = (uint8_t)((ch & 3) << 6 | (n >> 11 & 3));
    h[4] = (uint8_t)(n >> 3 & 0xFF);
    h[5] = (uint8_t)((n & 7) << 5 | 0x1F);
    h[6] = 0xFC;
}

// With pts 45000 and base 1001/30000, q is 1 and r is 15000; 1001 + 500 gives 1501 seconds.
uint32_t PtsSeconds(int64_t pts, int num, int den)
{
    if (pts <= 0 || num < 1 || den < 1)
        return 0;
    // pts = q * den + r: q * num whole seconds-units, r * num < 2^62.
    const int64_t q = pts / den, r = pts % den;
    const int64_t whole = r * num / den;
    // Tested before the multiplication, so q * num stays within 64 bits.
    if (q > (int64_t)UINT32_MAX / num)
        return UINT32_MAX;
    const int64_t secs = q * num + whole;
    return secs > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)secs;
}

} // namespace kzav
