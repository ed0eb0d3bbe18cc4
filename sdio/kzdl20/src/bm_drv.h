/*
 * The boot-download command layer: one request frame and one answer frame
 * per exchange over the device object, raw data and dump blocks between a
 * request and its answer, and the result code of the last exchange.
 */
#ifndef KZDL20_BM_DRV_H
#define KZDL20_BM_DRV_H

#include "kz_bm_frame.h"
#include "kz_link_drv.h"

#include <cstdint>

/* Result codes the host sets (the chip's own codes lie between). */
#define BM_ERR_INVALID_CMD 0x82u
#define BM_ERR_CHECKSUM 0x8Bu
#define BM_ERR_WATCHDOG 0x90u
#define BM_ERR_TIMEOUT 0x101u
#define BM_ERR_WRITE 0x103u
#define BM_ERR_DECODE 0x104u
#define BM_ERR_SIZE_ZERO 0x108u

/* Raw blocks travel in multiples of this many bytes. */
#define BM_BLOCK_ALIGN 1024u

class CBMDrv {
public:
    virtual ~CBMDrv();

    bool Init(const CHANNEL_ATTRIBUTE_T &attr);
    void DeInit();
    bool Start();
    void Stop() {}

    /* Raw: write `nout` bytes, then read exactly `nin` into `in`. */
    bool SendAndRecv(const uint8_t *out, uint32_t nout, uint8_t *in, uint32_t nin, uint32_t timeout);
    /* Frame: the raw form reading one 64-byte answer into the frame buffer,
     * checked against the expected command. */
    bool SendAndRecv(const uint8_t *out, uint32_t nout, uint32_t timeout, uint16_t expected);
    /* Command: the request built in the frame buffer and sent whole. */
    bool SendAndRecv(uint16_t command, const void *payload, uint32_t len, uint32_t timeout, uint16_t expected);

    /* Magic, length (at most 54), checksum, then the command: the first
     * failure sets the result code. */
    bool CheckPackage(const uint8_t *frame, uint16_t expected);

    bool Handshake(uint32_t timeout);
    bool UpgradeFreq(uint32_t timeout);
    bool Connect(uint32_t timeout);
    bool Reset(uint32_t address, uint32_t timeout);
    bool StartData(uint64_t address, uint64_t size, uint32_t extra, uint32_t timeout, KZ_BOOL wide);
    /* One piece of an image: `data` holds the piece and room up to its
     * length rounded up to 1024 bytes (the padding is zeroed there). */
    bool MidstData(uint8_t *data, uint32_t len, uint32_t timeout, uint64_t offset);
    bool EndData(uint32_t timeout);
    bool Execute(uint32_t timeout);
    bool StartDump(uint32_t region, uint32_t &size, uint32_t timeout);
    bool MidstDump(uint8_t *buf, uint32_t len, uint32_t timeout);
    bool EndDump(uint32_t timeout);

    uint32_t GetResult() const { return m_result; }
    IDrv *GetDevice() const { return m_pDrv; }

    IDrv *m_pDrv = nullptr;
    CHANNEL_ATTRIBUTE_T m_attr = {};
    uint32_t m_result = 0;
    uint8_t m_frame[BM_PKG_SIZE] = {};
};

#endif /* KZDL20_BM_DRV_H */
