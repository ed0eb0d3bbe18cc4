// Helpers shared by the AI kit layer and its adaptees: the log lines, the
// frame descriptors built from frame records, the YDRC records filled from
// the YDRC block, and the microsecond clock of the cost-time lines.
#pragma once

#include <string.h>

#include "kz_ai_isp.h"
#include "kz_isp_comm.h"
#include "kz_root.h"

namespace ai_isp {

inline uint64_t nowUs() { return kz_clock_us(); }
inline int costUs(uint64_t start) { return static_cast<int>(nowUs() - start); }

inline bool pipeValid(uint32_t pipe) { return pipe < ISP_NPU_PIPE_MAX; }

// A pipe of one exposure: HDR mode 1, or 0, which a linear sensor's pipe
// may carry (no HDR frames).
inline bool linearMode(uint32_t hdrMode) { return hdrMode <= 1; }

// id, physical address and size of plane 0 (the size given, or the
// frame's own); the virtual address only when asked for.
inline void fillFrame(AiKitFrameBuffer &d, const KZ_VIDEO_FRAME_T *f, bool withVir, bool withId, uint32_t size = 0)
{
    memset(&d, 0, sizeof d);
    if (!f)
        return;
    if (withId)
        d.id = static_cast<uint32_t>(f->u32BlkId[0]);
    d.pPhy = f->u64PhyAddr[0];
    if (withVir)
        d.pVir = reinterpret_cast<void *>(static_cast<uintptr_t>(f->u64VirAddr[0]));
    d.nSize = size ? size : f->u32FrameSize;
}

inline double floatBits(uint32_t w)
{
    float f;
    memcpy(&f, &w, sizeof f);
    return static_cast<double>(f);
}

// The four YDRC records from the YDRC block (Y coefficients, ratio and
// dither scale are float bits, widened).
inline void fillYdrc(AiKitYdrcRecords &r, const YdrcHwParam &b)
{
    static const int32_t kLfsr[8] = {123, 456, 789, 321, 654, 987, 1357, 2468};
    r.ctx.nYdrcOrDrc = static_cast<KZ_S32>(b.ydrc_mode);
    for (int i = 0; i < 4; ++i)
        r.ctx.nClipValue[i] = static_cast<KZ_S32>(b.clip_level[i]);
    for (int i = 0; i < 5; ++i)
        r.ctx.fYCoeff[i] = floatBits(b.luma_weight[i]);
    r.ctx.fYRatio = floatBits(b.ratio);
    r.dither.nDitherEn = static_cast<KZ_S32>(b.dither_enable);
    r.dither.fDitherScale = floatBits(b.dither_scale);
    for (int i = 0; i < 8; ++i)
        r.dither.nDitherLsfr[i] = kLfsr[i];
    for (int i = 0; i < 4; ++i) {
        r.dither.nDitherPmask[2 * i] = static_cast<KZ_S32>(b.pmask_16bit[i]);
        r.dither.nDitherPmask[2 * i + 1] = static_cast<KZ_S32>(b.pmask_15bit[i]);
    }
    r.offset.nPreOffset = static_cast<KZ_S32>(b.input_offset);
    r.offset.nPostOffset = static_cast<KZ_S32>(b.output_offset);
    memcpy(r.lut.nLut, b.curve, sizeof r.lut.nLut);
}

inline uint32_t wnrChanged(const IspNpuHdrnrTask *t) { return t->wnr ? t->wnr->changed : 0u; }
inline void wnrForce(IspNpuHdrnrTask *t)
{
    if (t->wnr)
        t->wnr->changed = 1;
}

} // namespace ai_isp
