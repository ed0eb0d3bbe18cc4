// The stream parser's packet conversions, free of the demuxer: the avcC
// parameter sets, length prefixes to start codes, ADTS headers and packet
// times. Every length read from the stream is checked against the bytes
// there are.
#pragma once

#include <stdint.h>

namespace kzav {

// The one SPS and the one PPS of an avcC decoder configuration record.
struct AvcSets {
    const uint8_t *sps = nullptr;
    uint32_t spsLen = 0;
    const uint8_t *pps = nullptr;
    uint32_t ppsLen = 0;
};

// True when `extra` is an avcC record (first byte 1).
inline bool IsAvcC(const uint8_t *extra, uint32_t size) { return extra && size > 0 && extra[0] == 1; }

// Reads the sets of an avcC record: the SPS length at bytes 6..7, the SPS
// from byte 8, then a count byte, the PPS length and the PPS. False when a
// length is 0 or runs past `size`.
bool ParseAvcC(const uint8_t *extra, uint32_t size, AvcSets *sets);

// The parameter sets of an H.265 hvcC decoder configuration record (its
// arrays of VPS, SPS, PPS and SEI units, in record order), each behind a
// start code: the bytes they take, or -1 when a count or a length runs past
// `size`, the record holds no unit or its samples' length prefixes are not
// 4 bytes long.
int64_t HvcCSetsSize(const uint8_t *extra, uint32_t size);
// Writes them to `out`, which holds HvcCSetsSize bytes.
void WriteHvcCSets(uint8_t *out, const uint8_t *extra, uint32_t size);

// Overwrites each 32-bit big-endian length prefix of `data` with a start
// code. False at the first length that is 0, runs past the end or is cut
// short by the end (the data is then partly converted); `badLen` gets it.
bool NalToStartCodes(uint8_t *data, uint32_t size, int64_t *badLen);

// Size of the first packet: start code, SPS, start code, PPS, the packet.
inline uint64_t FirstPacketSize(const AvcSets &s, uint32_t size)
{
    return (uint64_t)s.spsLen + s.ppsLen + size + 8;
}
// Writes start code, SPS, start code, PPS and `data` (already converted) to
// `out`, which holds FirstPacketSize bytes.
void WriteFirstPacket(uint8_t *out, const AvcSets &s, const uint8_t *data, uint32_t size);

// Sampling-frequency index of the ADTS rate table, -1 for another rate.
int AdtsRateIndex(int rate);
// ADTS channel configuration for a channel count (8 -> 7; 0 for a count
// the header cannot name).
int AdtsChannelConfig(int channels);
// Largest frame length (header included) an ADTS header can carry.
constexpr uint32_t kAdtsMaxFrame = 8191;
constexpr uint32_t kAdtsHeader = 7;
// True when `d` is already one ADTS frame (a sync word and a frame length
// that fits the packet), as MPEG-TS carries AAC.
bool IsAdtsFrame(const uint8_t *d, uint32_t size);
// Writes the 7-byte header (AAC LC, no CRC) of a frame of `frameLen` bytes.
void WriteAdtsHeader(uint8_t *h, uint32_t frameLen, int rateIdx, int chanCfg);

// Seconds of a time stamp in a time base (num / den), truncated, in 64-bit
// arithmetic that cannot overflow; clamped to the 32-bit range.
uint32_t PtsSeconds(int64_t pts, int num, int den);

} // namespace kzav
