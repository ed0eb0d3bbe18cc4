/*
 * The downloader's device of type 0 (CHANNEL_DUMMY): a loop-back stand-in
 * for the companion chip's boot side, so that a download runs its whole
 * sequence without hardware. The attribute's device word is a mode word:
 * 1 plays the boot side (greeting frame first, then an acknowledge for
 * every request), anything else leaves the device inert.
 */
#ifndef KZ_LINK_DUMMY_H
#define KZ_LINK_DUMMY_H

#include "kz_link_drv.h"

#if !KZ_LINK_CHANNEL

#include "kz_bm_frame.h"

#include <cstdio>

class CDummyDrv : public CBaseDrv {
public:
    ~CDummyDrv() override {}
    int Open(const CHANNEL_ATTRIBUTE_T &attr) override;
    int Close() override;
    /* Keeps the first 64 bytes as the last frame: the length, or 0 for a
     * bad buffer or an inert device. */
    int Write(uint8_t *buf, unsigned len, unsigned timeout) override;
    /* The greeting once, then the answer to the last frame's command, never
     * more than `len` bytes of it: 64, or 0 (a dump block: no dump source). */
    int Read(uint8_t *buf, unsigned len, unsigned timeout) override;
    /* Every operation succeeds: 4 tells the observer of a notify, 6 stores
     * 0 (awake), 8 stores 1 (present), 10 stores 7. */
    int IoCtl(unsigned op, unsigned *arg) override;

    uint32_t m_lastOp = 0;
    FILE *m_pDumpFile = nullptr; /* never set: dumps have no source */
    uint32_t m_greetingPending = 0;
    uint8_t m_lastFrame[BM_PKG_SIZE] = {};
    uint32_t m_sleepState = 0;

private:
    bool Simulating() const;
};

#endif /* !KZ_LINK_CHANNEL */

#endif /* KZ_LINK_DUMMY_H */
