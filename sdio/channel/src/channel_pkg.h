// Channel packages: the 16-byte head, its checksum and sequence numbers,
// and the transfer lengths of both sides. Heads are read and written byte
// by byte (little-endian), never through a cast of the buffer, which may
// be unaligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// The head as it travels (the layout; the code reads and writes bytes).
struct _PROTO_PACKAGE_T {
    uint32_t magic;
    uint32_t sequence;
    uint32_t length;
    uint8_t cmd;
    uint8_t sub;
    uint16_t checksum;
};
static_assert(sizeof(_PROTO_PACKAGE_T) == 16, "package head is 16 bytes");
static_assert(offsetof(_PROTO_PACKAGE_T, magic) == 0 && offsetof(_PROTO_PACKAGE_T, sequence) == 4 &&
                  offsetof(_PROTO_PACKAGE_T, length) == 8 && offsetof(_PROTO_PACKAGE_T, cmd) == 12 &&
                  offsetof(_PROTO_PACKAGE_T, sub) == 13 && offsetof(_PROTO_PACKAGE_T, checksum) == 14,
              "package head offsets");

namespace kzch {

const uint32_t kMagic = 0x5C6D8E9Fu;
const uint32_t kHeadLen = 16;
const uint32_t kMaxPayload = 65520;
const uint32_t kMaxTransfer = 65536;
const uint32_t kMasterMinTransfer = 1024;
const uint32_t kNextSequence = 0xFFFFFFFFu;

inline uint32_t GetU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint16_t GetU16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline void PutU16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The head of the package at p (16 bytes readable).
inline _PROTO_PACKAGE_T ReadHead(const uint8_t *p)
{
    _PROTO_PACKAGE_T h;
    h.magic = GetU32(p);
    h.sequence = GetU32(p + 4);
    h.length = GetU32(p + 8);
    h.cmd = p[12];
    h.sub = p[13];
    h.checksum = GetU16(p + 14);
    return h;
}
inline void WriteHead(uint8_t *p, const _PROTO_PACKAGE_T &h)
{
    PutU32(p, h.magic);
    PutU32(p + 4, h.sequence);
    PutU32(p + 8, h.length);
    p[12] = h.cmd;
    p[13] = h.sub;
    PutU16(p + 14, h.checksum);
}

// The transfer that carries a package of `payload` bytes: 16 + payload,
// above 512 rounded up to a multiple of 512, at most 65,536; the master's
// at least 1,024.
inline uint32_t TransferLength(uint32_t payload)
{
    uint64_t n = uint64_t(kHeadLen) + payload;
    if (n > 512)
        n = (uint64_t(payload) + 527) & ~uint64_t(511);
    return n > kMaxTransfer ? kMaxTransfer : uint32_t(n);
}
inline uint32_t MasterTransferLength(uint32_t payload)
{
    uint32_t n = TransferLength(payload);
    return n < kMasterMinTransfer ? kMasterMinTransfer : n;
}

// The sum of `n` bytes as little-endian 16-bit words (an odd last byte on
// its own), folded twice.
uint32_t FoldedSum(const uint8_t *p, uint32_t n);

} // namespace kzch

// The packager of one channel object.
class CProtoPkg {
public:
    virtual ~CProtoPkg() {}

    bool Init();
    // Builds a package into out (16 + length bytes); data null makes the
    // payload empty; sequence kzch::kNextSequence takes the next number.
    // False only for a length above 65,520 (out untouched).
    bool MakePackage(uint8_t cmd, uint8_t sub, const void *data, uint32_t length, uint8_t *out, uint32_t sequence);
    // True for a valid package (magic, length, checksum; with a reference
    // head, also its sequence). The package must hold 16 + its length bytes.
    static bool CheckPackage(const uint8_t *reference, const uint8_t *package);

protected:
    std::mutex m_lock;
    uint32_t m_sequence = 0;
};
