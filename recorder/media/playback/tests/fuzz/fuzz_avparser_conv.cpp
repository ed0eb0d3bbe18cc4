// Fuzz target of the stream parser's packet conversions: the input is an
// extradata record and a packet (the first two bytes give the extradata's
// length); both go through the steps the parser applies to the first video
// packet (an avcC or an hvcC record), to later ones and to audio frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "av_parser_conv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t extraLen = (size_t)data[0] << 8 | data[1];
    data += 2;
    size -= 2;
    if (extraLen > size)
        extraLen = size;
    // Exact-size copies, so that a read past either end is caught.
    std::vector<uint8_t> extra(data, data + extraLen);
    std::vector<uint8_t> pkt(data + extraLen, data + size);

    const int64_t hvcc = kzav::HvcCSetsSize(extra.empty() ? nullptr : extra.data(), (uint32_t)extra.size());
    if (hvcc >= 0) {
        std::vector<uint8_t> sets((size_t)hvcc);
        kzav::WriteHvcCSets(sets.data(), extra.data(), (uint32_t)extra.size());
        if (hvcc < 5 || sets[0] || sets[1] || sets[2] || sets[3] != 1)
            __builtin_trap();
    }
    kzav::AvcSets sets;
    const bool avcc = kzav::ParseAvcC(extra.empty() ? nullptr : extra.data(), (uint32_t)extra.size(), &sets);
    int64_t bad = 0;
    std::vector<uint8_t> d = pkt;
    const bool ok = kzav::NalToStartCodes(d.empty() ? nullptr : d.data(), (uint32_t)d.size(), &bad);
    if (avcc && ok) {
        std::vector<uint8_t> out((size_t)kzav::FirstPacketSize(sets, (uint32_t)d.size()));
        kzav::WriteFirstPacket(out.data(), sets, d.data(), (uint32_t)d.size());
        if (!d.empty() && std::memcmp(out.data() + out.size() - d.size(), d.data(), d.size()) != 0)
            __builtin_trap();
    }
    if (ok) {
        // Every prefix became a start code and the walk ends on the end.
        for (size_t at = 0; at < d.size();) {
            if (at + 4 > d.size() || d[at] || d[at + 1] || d[at + 2] || d[at + 3] != 1)
                __builtin_trap();
            const uint32_t len = (uint32_t)pkt[at] << 24 | (uint32_t)pkt[at + 1] << 16 | (uint32_t)pkt[at + 2] << 8 | pkt[at + 3];
            at += 4 + (size_t)len;
        }
    }
    kzav::IsAdtsFrame(pkt.empty() ? nullptr : pkt.data(), (uint32_t)pkt.size());
    if (pkt.size() + kzav::kAdtsHeader <= kzav::kAdtsMaxFrame) {
        std::vector<uint8_t> frame(pkt.size() + kzav::kAdtsHeader);
        const int rate = extra.size() >= 4 ? (int)((uint32_t)extra[0] << 24 | (uint32_t)extra[1] << 16 | (uint32_t)extra[2] << 8 | extra[3]) : 16000;
        int f = kzav::AdtsRateIndex(rate);
        kzav::WriteAdtsHeader(frame.data(), (uint32_t)frame.size(), f < 0 ? 0 : f, kzav::AdtsChannelConfig((int)(extraLen & 15)));
        if (!kzav::IsAdtsFrame(frame.data(), (uint32_t)frame.size()))
            __builtin_trap();
    }
    if (pkt.size() >= 16) {
        int64_t pts;
        int num, den;
        std::memcpy(&pts, pkt.data(), 8);
        std::memcpy(&num, pkt.data() + 8, 4);
        std::memcpy(&den, pkt.data() + 12, 4);
        kzav::PtsSeconds(pts, num, den);
    }
    return 0;
}
