/*
 * The boot-download frame of the downloader's link: always 64 bytes on the
 * wire, numbers little-endian, read and written field by field:
 *
 *   0  magic     4  bytes 9F 8E 6D 5C (0x5C6D8E9F little-endian)
 *   4  length    2  payload length, 0 to 54
 *   6  command   2  BSL_CMD_TYPE_E
 *   8  payload   length bytes
 *   8+length     2  checksum over bytes 4 .. 8+length (length, command, payload)
 *   10+length       zero up to byte 64
 *
 * Built by CBMPkg, shared by the downloader's command layer and the dummy
 * boot-side driver that answers it without hardware.
 */
#ifndef KZ_BM_FRAME_H
#define KZ_BM_FRAME_H

#include <cstddef>
#include <cstdint>

#define BM_PKG_MAGIC 0x5C6D8E9Fu
#define BM_PKG_SIZE 64u
#define BM_PKG_HEAD_SIZE 8u
#define BM_PKG_MAX_PAYLOAD 54u

typedef enum {
    BSL_CMD_START_DATA = 1,
    BSL_CMD_MIDST_DATA = 2,
    BSL_CMD_END_DATA = 3,
    BSL_CMD_EXECUTE = 4,
    BSL_CMD_HANDSHAKE = 5,
    BSL_CMD_RESET = 6,
    BSL_CMD_UPGRADE_FREQ = 8,
    BSL_CMD_CONNECT = 10,
    BSL_CMD_START_DUMP = 11,
    BSL_CMD_MIDST_DUMP = 12,
    BSL_CMD_END_DUMP = 13,
    BSL_CMD_ACK = 0x80,
    BSL_CMD_WATCHDOG = 0x90,
    BSL_CMD_DUMP_SIZE = 0x91,
} BSL_CMD_TYPE_E;

/* The frame's layout (the checksum sits inside the payload area, right
 * behind the payload). Frames are never copied in or out through this
 * record: its fields are read and written one by one, little-endian. */
typedef struct _BM_PACKAGE_T {
    uint32_t magic;
    uint16_t length;
    uint16_t command;
    uint8_t payload[BM_PKG_SIZE - BM_PKG_HEAD_SIZE];
} _BM_PACKAGE_T;
static_assert(sizeof(_BM_PACKAGE_T) == 64, "a boot-download frame is 64 bytes");
static_assert(offsetof(_BM_PACKAGE_T, magic) == 0, "frame magic");
static_assert(offsetof(_BM_PACKAGE_T, length) == 4, "frame length");
static_assert(offsetof(_BM_PACKAGE_T, command) == 6, "frame command");
static_assert(offsetof(_BM_PACKAGE_T, payload) == 8, "frame payload");

/* Little-endian fields of byte buffers. */
inline uint16_t BmGet16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t BmGet32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t BmGet64(const uint8_t *p)
{
    return uint64_t(BmGet32(p)) | uint64_t(BmGet32(p + 4)) << 32;
}
inline void BmPut16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void BmPut32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}
inline void BmPut64(uint8_t *p, uint64_t v)
{
    BmPut32(p, uint32_t(v));
    BmPut32(p + 4, uint32_t(v >> 32));
}

class CBMPkg {
public:
    /* The ones'-complement sum of the little-endian 16-bit words of `len`
     * bytes (a last odd byte as a word of its own), carries folded twice,
     * inverted: the Internet checksum over little-endian words. */
    static uint16_t CheckSum16(const uint8_t *data, int32_t len);
    /* Fills the 64 bytes of `frame` with a frame of `command` and the
     * payload; false (frame untouched) for a payload over 54 bytes. */
    static bool Package(uint16_t command, const void *payload, uint32_t len, uint8_t *frame);
};

#endif /* KZ_BM_FRAME_H */
