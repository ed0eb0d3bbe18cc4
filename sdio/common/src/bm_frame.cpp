// The boot-download frame (see kz_bm_frame.h).
#include "kz_bm_frame.h"

#include <cstring>

// Fills a 64-byte frame from a command and its payload, computing the checksum last, over bytes
// already in place.
uint16_t CBMPkg::CheckSum16(const uint8_t *data, int32_t len)
{
    uint32_t sum = 0;
    int32_t i = 0;
    if (data) {
        for (; i + 1 < len; i += 2)
            sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
        if (i < len)
            sum += data[i];
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    // The first fold can carry again: 0x2FFFE becomes 0x10000, and this one brings the carry down
    // to give 1 in the low 16 bits.
    sum = sum + (sum >> 16);
    return uint16_t(~sum);
}

bool CBMPkg::Package(uint16_t command, const void *payload, uint32_t len, uint8_t *frame)
{
    if (len > BM_PKG_MAX_PAYLOAD || !frame || (len && !payload))
        return false;
    memset(frame, 0, BM_PKG_SIZE);
    BmPut32(frame, BM_PKG_MAGIC);
    BmPut16(frame + 4, uint16_t(len));
    BmPut16(frame + 6, command);
    if (len)
        memcpy(frame + BM_PKG_HEAD_SIZE, payload, len);
    BmPut16(frame + BM_PKG_HEAD_SIZE + len, CheckSum16(frame + 4, int32_t(len + 4)));
    return true;
}
