// Register helpers of the block drivers: fields and whole words through a
// pipe's ITP buffers (tile) or IFE buffers (channel), and the argument
// refusals they share.
#ifndef KZ_ISP_DRV_ITP_IO_H
#define KZ_ISP_DRV_ITP_IO_H

#include "kz_isp_drv.h"

namespace isp_drv_io {

constexpr IspTileIdx kTile0 = {0, 0};

inline uint32_t mask(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

inline void field(uint32_t pipe, IspTileIdx t, uint32_t off, uint32_t shift, uint32_t width, uint32_t value) {
    const uint32_t m = mask(width) << shift;
    const uint32_t old = ITP_VREG_IO_READ32(pipe, t, off);
    ITP_VREG_IO_WRITE32(pipe, t, off, (old & ~m) | ((value << shift) & m));
}

inline void whole(uint32_t pipe, IspTileIdx t, uint32_t off, uint32_t value) { ITP_VREG_IO_WRITE32(pipe, t, off, value); }

inline void ifeField(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t shift, uint32_t width, uint32_t value) {
    const uint32_t m = mask(width) << shift;
    const uint32_t old = IFE_VREG_IO_READ32(pipe, chn, off);
    IFE_VREG_IO_WRITE32(pipe, chn, off, (old & ~m) | ((value << shift) & m));
}

inline void ifeWhole(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t value) {
    IFE_VREG_IO_WRITE32(pipe, chn, off, value);
}

// Two 14-bit values of one word, at bits 0 and 16 (read-modify-write).
inline uint32_t pair14(uint32_t lo, uint32_t hi) { return (lo & 0x3FFFu) | (hi & 0x3FFFu) << 16; }

inline uint32_t badPipe(uint32_t pipe) {
    if (pipe > 7) {
        KZ_ISP_LOG_ERR("Error: pipe[%d] is invalid\n", static_cast<int>(pipe));
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

inline uint32_t badRecord(const void *p) {
    if (!p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    return 0;
}

} // namespace isp_drv_io

#endif
