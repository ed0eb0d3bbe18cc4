// Channel packages (see channel_pkg.h).
#include "channel_pkg.h"

#include <cstring>

namespace kzch {

// Only the low 16 bits of the result count: the second fold can leave a bit above them, so callers
// cast or mask. A raw sum of 0x1FFFF folds to 0x10000, then to 0x10001, which stands for 0x0001.
uint32_t FoldedSum(const uint8_t *p, uint32_t n)
{
    uint32_t s = 0;
    uint32_t i = 0;
    for (; i + 1 < n; i += 2)
        s += uint32_t(p[i]) | uint32_t(p[i + 1]) << 8;
    if (i < n)
        s += p[i];
    s = (s & 0xFFFF) + (s >> 16);
    s = s + (s >> 16);
    return s;
}

} // namespace kzch

bool CProtoPkg::Init()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sequence = 0;
    return true;
}

bool CProtoPkg::MakePackage(uint8_t cmd, uint8_t sub, const void *data, uint32_t length, uint8_t *out,
                            uint32_t sequence)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (length > kzch::kMaxPayload)
        return false;
    if (!data)
        length = 0;
    _PROTO_PACKAGE_T h;
    h.magic = kzch::kMagic;
    if (sequence == kzch::kNextSequence)
        h.sequence = m_sequence++;
    else
        h.sequence = sequence;
    h.length = length;
    h.cmd = cmd;
    h.sub = sub;
    h.checksum = 0;
    kzch::WriteHead(out, h);
    if (data && length)
        memcpy(out + kzch::kHeadLen, data, length);
    // The sum starts at offset 8, so magic and sequence stay outside it. It needs the payload in
    // place and the checksum field still 0.
    uint32_t s = kzch::FoldedSum(out + 8, length + 8);
    kzch::PutU16(out + 14, uint16_t(~s));
    return true;
}

bool CProtoPkg::CheckPackage(const uint8_t *reference, const uint8_t *package)
{
    if (!package)
        return false;
    _PROTO_PACKAGE_T h = kzch::ReadHead(package);
    if (h.magic != kzch::kMagic)
        return false;
    if (reference && kzch::GetU32(reference + 4) != h.sequence)
        return false;
    if (h.length > kzch::kMaxPayload)
        return false;
    // The stored checksum is the complement of the rest, so an intact package sums to 0xFFFF. The
    // length limit above bounds how far this reads.
    return (kzch::FoldedSum(package + 8, h.length + 8) & 0xFFFF) == 0xFFFF;
}
