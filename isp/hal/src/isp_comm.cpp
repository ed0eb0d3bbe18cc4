// Fixed-point conversions, raw buffer and DMA line sizes, format maps, the
// CSI-2 transmitter update parameters, the clock and the frame-rate counter.
#include <math.h>
#include <string.h>

#include "kz_isp_comm.h"

namespace {

// 2^n in 32 bits: 0 for n of 32 or more.
uint32_t pow2(uint64_t n) { return n >= 32 ? 0u : (1u << n); }

// Truncation toward zero that saturates to 0 and 2^32 - 1.
uint32_t toU32(double x) {
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // here and gives 0.
    if (!(x > 0.0))
        return 0;
    // Tested before the cast because converting a double beyond the 32-bit range is undefined.
    if (x >= 4294967296.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
}

// The signed form of magnitude m in n = i + f bits: two's complement in the
// low n bits, the sign at bit n.
uint32_t signedForm(uint32_t m, bool negative, uint64_t n) {
    // For n of 32 or more pow2 gives 0 and the subtraction wraps to all ones, so the mask then
    // keeps the whole word.
    uint32_t mask = pow2(n) - 1u;
    if (!negative)
        return m & mask;
    // With i = 4, f = 4 and a value of -1.5, m is 24 and n is 8: the low bits become 0xE8 and the
    // sign at bit 8 makes 0x1E8. From n = 32 up there is no room for a separate sign bit and pow2
    // adds nothing.
    return ((0u - m) & mask) | pow2(n);
}

// Pixels per 16-byte unit of an even raw depth of 8 to 16 bits; 0 otherwise.
uint32_t pixelsPerUnit(uint32_t bits) {
    // Pixels do not straddle units: each count is 128 / bits rounded down, so 10-bit data puts 12
    // pixels in 120 bits and leaves 8 unused.
    switch (bits) {
    case 8: return 16;
    case 10: return 12;
    case 12: return 10;
    case 14: return 9;
    case 16: return 8;
    default: return 0;
    }
}

// Adding the remainder test instead of b - 1 to a keeps large values of a from wrapping.
uint32_t ceilDiv(uint32_t a, uint32_t b) { return a / b + (a % b ? 1u : 0u); }

// The DMA line of `width` pixels at `bits` (an even depth of 8..16).
void dmaLine(uint32_t width, uint32_t bits, KZ_RAW_DMA_CHN_PARAM_T *out) {
    // The divisions below need a nonzero p, so callers must pass only depths that pixelsPerUnit
    // accepts.
    uint32_t p = pixelsPerUnit(bits);
    uint32_t q = width / p, r = width % p;
    out->u8Mode = static_cast<uint8_t>((bits - 8) / 2);
    out->u32LineBytes = 16 * q + ceilDiv(r * bits, 8);
    out->u32HalfUnits = 2 * ceilDiv(width, p);
    uint32_t tail = r * bits;
    // A half unit is 8 bytes. When the leftover pixels fit in the first 64 bits of the last unit,
    // its second half is not counted. For 100 pixels at 10 bits, q is 8 and r is 4: 133 line
    // bytes, 18 half units, and a 40-bit tail that gives 17 words.
    out->u32Words = out->u32HalfUnits - ((tail >= 1 && tail <= 64) ? 1u : 0u);
}

} // namespace

extern "C" {

uint32_t kz_float_convert_to_int(uint32_t i, uint32_t f, uint32_t is_signed, float v) {
    // The sum is taken in 64 bits so that huge i or f cannot wrap round and pass the check.
    if (static_cast<uint64_t>(i) + f + is_signed > 32) {
        KZ_ISP_LOG_ERR("%s, invalid parameters\n", __func__);
        return 0xFFFFFFFFu;
    }
    uint32_t m = toU32(fabs(static_cast<double>(v)) * pow2(f));
    if (!is_signed)
        return m;
    return signedForm(m, v < 0, static_cast<uint64_t>(i) + f);
}

uint32_t kz_float_convert_to_fixed(uint32_t is_signed, uint32_t i, uint32_t f, float v) {
    uint32_t m = toU32(fabs(static_cast<double>(v)) * pow2(f));
    // A small negative value can truncate to magnitude 0. Returning here gives plain 0, where
    // signedForm would give a lone sign bit.
    if (m == 0 || !is_signed)
        return m;
    return signedForm(m, v < 0, static_cast<uint64_t>(i) + f);
}

uint32_t kz_double_convert_to_fixed(uint32_t is_signed, uint32_t i, uint32_t f, double v) {
    uint64_t n = static_cast<uint64_t>(i) + f;
    // Adding 0.5 before the truncation rounds the magnitude to nearest, halves away from zero,
    // unlike the float conversions, which truncate.
    uint32_t m = toU32(0.5 + fabs(v) * pow2(f));
    uint32_t limit = pow2(n) - 1u;
    // Saturates instead of letting the mask drop high bits: 20.0 with i = 4 and f = 4 scales to
    // 320 and is held at 255.
    if (m > limit)
        m = limit;
    if (m == 0 || !is_signed)
        return m;
    return signedForm(m, v < 0, n);
}

uint32_t kz_int_convert_to_fixed(int32_t v, uint32_t is_signed, uint32_t i, uint32_t f) {
    // Negating in unsigned arithmetic keeps INT32_MIN defined; its magnitude becomes 0x80000000.
    uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (!is_signed)
        return m;
    // The integer is not scaled by 2^f; i and f only decide how many low bits are kept and where
    // the sign goes.
    return signedForm(m, v < 0, static_cast<uint64_t>(i) + f);
}

float int_convert_to_float(uint64_t value, uint32_t i, uint32_t f, uint32_t is_signed) {
    if (static_cast<uint64_t>(i) + f + is_signed > 32) {
        KZ_ISP_LOG_ERR("%s, invalid parameters\n", __func__);
        return -1.0f;
    }
    // The scale of 32 fraction bits is 2^32 here, not the 32-bit 0 of the
    // other conversions, which would divide by zero.
    double scale = ldexp(1.0, static_cast<int>(f));
    // The sign is read from bit 63, so a negative value must arrive sign-extended to 64 bits: -24
    // with f = 4 gives -1.5, while the pattern 0x1E8 counts as positive 488.
    if (is_signed && static_cast<int64_t>(value) < 0)
        return static_cast<float>(-(static_cast<double>(0u - value) / scale));
    return static_cast<float>(static_cast<double>(value) / scale);
}

int32_t kz_comm_calc_buf_size(int32_t width, uint32_t height, int32_t bits, uint32_t compressed) {
    // The odd depths 9 to 15 have no packing: refused like the others, since
    // their zero pixels per unit would divide by zero.
    uint32_t p = bits >= 8 && bits <= 16 ? pixelsPerUnit(static_cast<uint32_t>(bits)) : 0;
    if (p == 0 || width < 0) {
        KZ_ISP_LOG_ERR("%s, don't support RAW type\n", __func__);
        return -1;
    }
    uint64_t w = static_cast<uint64_t>(width), h = height, size;
    if (compressed) {
        // Compressed lines are padded to 64 pixels and carry 256 extra bits each. Width 100,
        // height 2 at 10 bits pads to 128 and gives (512 + 2560) / 8 = 384 bytes; uncompressed,
        // the same image takes 9 units a line, 288 bytes.
        uint64_t w64 = (w + 63) / 64 * 64;
        size = (256 * h + static_cast<uint64_t>(bits) * h * w64) / 8;
    } else {
        size = h * ((w + p - 1) / p) * 16;
    }
    // The size must fit the signed return type, whose -1 means failure.
    if (size > 0x7FFFFFFFu) {
        KZ_ISP_LOG_ERR("%s, don't support RAW type\n", __func__);
        return -1;
    }
    return static_cast<int32_t>(size);
}

// The structure is both input and output: width and depth are read from it and the line sizes are
// written back. On failure it is left untouched.
int32_t kz_calc_raw_dma_image_channel_parameter(KZ_RAW_DMA_CHN_PARAM_T *p) {
    if (!p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return -1;
    }
    if (pixelsPerUnit(p->u32Bits) == 0) {
        KZ_ISP_LOG_ERR("%s, don't support RAW type:%d\n", __func__, static_cast<int>(p->u32Bits));
        return -1;
    }
    dmaLine(p->u32Width, p->u32Bits, p);
    return 0;
}

int32_t kz_isp_rawtype_to_comm_fmt(int32_t raw_type) {
    switch (raw_type) {
    case 8: return 16;
    case 10: return 17;
    case 12: return 18;
    case 14: return 19;
    case 16: return 20;
    case 20: return 4;
    case 21: return 1;
    default:
        KZ_ISP_LOG_ERR("priv not support this data type: %d\n", raw_type);
        return -1;
    }
}

// Exact inverse of kz_isp_rawtype_to_comm_fmt, so both switches must change together.
int32_t kz_cam_comm_fmt_2_priv_fmt(int32_t comm_fmt) {
    switch (comm_fmt) {
    case 16: return 8;
    case 17: return 10;
    case 18: return 12;
    case 19: return 14;
    case 20: return 16;
    case 4: return 20;
    case 1: return 21;
    default:
        KZ_ISP_LOG_ERR("comm not support this data type: %d\n", comm_fmt);
        return -1;
    }
}

// Results 0 to 5 are the transmitter types that kz_isp_sif_csi2tx_cal_upt_param accepts. For 0 to
// 4 it recovers the depth as (type + 4) * 2, so format 18 becomes type 2 and then 12 bits.
int32_t kz_isp_glb_fmt_to_tx_fmt(int32_t comm_fmt) {
    switch (comm_fmt) {
    case 1:
    case 2: return 5;
    case 16: return 0;
    case 17: return 1;
    case 18: return 2;
    case 19: return 3;
    case 20: return 4;
    default:
        KZ_ISP_LOG_ERR("mipi tx not support this data type: %d\n", comm_fmt);
        return -1;
    }
}

uint32_t kz_isp_sif_csi2tx_cal_upt_param(KZ_CSI2TX_UPT_PARAM_T *p) {
    if (!p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return KZ_ISP_ERR_NULL;
    }
    // A zero width gives lines of no units, whose update width would divide
    // the update height by zero; types above 5 have no depth.
    if (p->u32TxType > 5 || p->u32Width == 0) {
        KZ_ISP_LOG_ERR("csi2tx param invalid, width:%d, tx type:%d\n", static_cast<int>(p->u32Width),
                       static_cast<int>(p->u32TxType));
        return KZ_ISP_ERR_RANGE;
    }
    uint32_t width = p->u32Width, height = p->u32Height, bits, unit = 0;
    KZ_RAW_DMA_CHN_PARAM_T full{}, line{};
    if (p->u32TxType < 5) {
        bits = (p->u32TxType + 4) * 2;
    } else {
        // Type 5 is sized as 8-bit data with half as many lines again: 1080 lines count as 1620.
        height = height * 3 / 2;
        bits = 8;
        uint64_t total = static_cast<uint64_t>(height) * width;
        if (total != 0) {
            // Looks for a multiple of 16 that divides the total exactly, starting high enough that
            // the quotient stays within 8191. For 1920 by 1080 the total is 3110400, the start is
            // 380 rounded up to 384, and 384 divides it 8100 times.
            uint64_t start = (total + 8190) / 8191;
            start = (start + 15) / 16 * 16;
            uint64_t u = start;
            while (total % u != 0) {
                u += 16;
                // Gives up after 20 candidates; the resulting unit of 0 switches off the fallback
                // search below.
                if (u >= start + 320) {
                    KZ_ISP_LOG_WARN("get min_upt_time failed%d\n", static_cast<int>(u));
                    u = 0;
                    break;
                }
            }
            unit = static_cast<uint32_t>(u);
        }
    }
    dmaLine(width, bits, &full);
    uint32_t level = 0;
    bool found = false;
    // Tries the full, half, quarter and eighth line and keeps the first whose level is below 497.
    // At 3840 pixels and 12 bits the levels are 1536, 768 and 384, so a quarter line is chosen.
    for (uint32_t d = 1; d <= 8; d *= 2) {
        dmaLine(width / d, bits, &line);
        level = line.u32HalfUnits * 2;
        if (level < 497) {
            KZ_ISP_LOG_ERR("2500M get property fifo level =%d\n", static_cast<int>(level));
            found = true;
            break;
        }
    }
    // Only type 5 sets unit, so for the other types the eighth line stands even when its level is
    // too high.
    if (!found && unit != 0) {
        KZ_ISP_LOG_INFO("get fifo level reinitial =%d\n", static_cast<int>(unit));
        // If no multiple lands between 320 and 420, the last one tried, eight units, stays in
        // line.
        for (uint32_t m = 1; m <= 8; m *= 2) {
            dmaLine(unit * m, bits, &line);
            level = line.u32HalfUnits * 2;
            if (level >= 320 && level <= 420)
                break;
        }
    }
    uint64_t h = line.u32HalfUnits;
    if (h == 0) {
        KZ_ISP_LOG_ERR("csi2tx param invalid, width:%d, tx type:%d\n", static_cast<int>(p->u32Width),
                       static_cast<int>(p->u32TxType));
        return KZ_ISP_ERR_RANGE;
    }
    p->u32UptWidth = static_cast<uint32_t>(8 * h);
    // Rounds up full-line half units times height over h, so the update blocks cover the whole
    // frame. In the 3840-pixel example with 2160 lines, 768 * 2160 / 192 gives 8640 blocks of 1536
    // bytes.
    p->u32UptHeight = static_cast<uint32_t>(((h + static_cast<uint64_t>(full.u32HalfUnits) * height) * 8 - 1) / (8 * h));
    p->u32UptUnit = 8;
    KZ_ISP_LOG_INFO("csi2tx mipi param update, fifo_level:%d, upt width:%d, upt height:%d, width:%d, height:%d,tx "
                    "type:%d\n",
                    static_cast<int>(level), static_cast<int>(p->u32UptWidth), static_cast<int>(p->u32UptHeight),
                    static_cast<int>(p->u32Width), static_cast<int>(p->u32Height), static_cast<int>(p->u32TxType));
    return 0;
}

uint64_t kz_isp_get_monotonic_us(void) { return kz_clock_us(); }

int32_t isp_proc_get_stats(KZ_ISP_FPS_STATS_T *st) {
    if (!st) {
        KZ_ISP_LOG_ERR("Get isp fps stats struct is null or buf_node is NULL.\n");
        return -1;
    }
    st->u64Frames++;
    st->u32SampleFrames++;
    // A start time of 0 marks a counter that has not begun; the first call only opens the window,
    // though its frame is already counted.
    if (st->u64StartUs == 0) {
        st->u64StartUs = kz_isp_get_monotonic_us();
        return 0;
    }
    // The clock is read for the rate only on each hundredth frame of the window.
    if (st->u32SampleFrames % 100 != 0)
        return 0;
    uint64_t now = kz_isp_get_monotonic_us();
    st->u64LastUs = now;
    uint64_t elapsedMs = (now - st->u64StartUs) / 1000;
    // A window shorter than two seconds stays open and keeps counting, so at 60 frames a second
    // the rate comes out at frame 200, not 100. This also keeps the divisor below from being zero.
    if (elapsedMs < 2000)
        return 0;
    uint64_t scaled = 1000ull * st->u32SampleFrames;
    // The next window starts at the same reading that closed this one, so no time is lost between
    // them.
    st->u64StartUs = now;
    st->u8Fps = static_cast<uint8_t>(scaled / elapsedMs);
    st->u8FpsRem = static_cast<uint8_t>(scaled % elapsedMs);
    st->u32SampleFrames = 0;
    return 0;
}

int32_t kz_rltm_param_convert_to_float(const RltmRegParam *in, RltmFloatParam *out) {
    if (!in || !out) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    // Each divisor is a power of two, the number of fraction bits in that register field, so these
    // conversions are exact in a float. A curve entry of 16384 becomes 0.5; the enable, window
    // size and dither mode are copied, and the weights change type without scaling.
    out->fHlSuppress = in->u8HlSuppress / 8.0f;
    out->fDitherScaler = in->u16DitherScaler / 64.0f;
    out->fPreGamma = in->u8PreGamma / 32.0f;
    out->fPostGamma = in->u8PostGamma / 32.0f;
    out->fLocalFactor = in->u8LocalFactor / 128.0f;
    out->fKMax = in->u16KMax / 256.0f;
    out->u8SwTmEnable = in->u8SwTmEnable;
    out->fSwTmGain = in->u16SwTmGain / 256.0f;
    out->fExtraGain = in->u16ExtraGain / 16.0f;
    out->fStrength = in->u8Strength / 128.0f;
    out->fDrUpper = in->u8DrUpper / 128.0f;
    out->fDrLower = in->u8DrLower / 128.0f;
    out->u16WinSize = in->u16WinSize;
    out->u8DitherMode = in->u8DitherMode;
    for (int k = 0; k < KZ_RLTM_CURVE_LEN; ++k)
        out->fCurve[k] = in->u16Curve[k] / 32768.0f;
    out->fLog10Offset = in->u8Log10Offset / 32.0f;
    out->fContrastStrength = in->u8ContrastStrength / 128.0f;
    out->fBaseGain = in->u16BaseGain / 64.0f;
    for (int r = 0; r < KZ_RLTM_WEIGHT_ROWS; ++r)
        for (int c = 0; c < KZ_RLTM_WEIGHT_COLS; ++c)
            out->fWeight[r][c] = static_cast<float>(in->u16Weight[r][c]);
    return 0;
}

} // extern "C"
