// HDR-NR runtime parameters. Double precision unless marked, in the written
// order; 32-bit integer steps wrap as on the device (compiled without
// contraction, so both targets give the same bits).
#include "hdrnr_inner.h"

#include <cmath>
#include <cstring>

#include "algo_inner.h"
#include "haar_inner.h"
#include "kit_log.h"
#include "rtv_inner.h"

namespace kz_ai_kit {

namespace {

const char *const kPack = "pack_hdrnr_haar_param_to_input_tensor";

// A level of the 16-bit scale on the n-bit scale.
int32_t level_n(uint32_t level, int n) {
    // Equals level / 2^(16 - n), rounded down: with n = 12, level 4096 becomes 4096 * 16 / 256 =
    // 256.
    return sat_i32(std::floor(static_cast<double>(level) * std::ldexp(1.0, n - 8) * (1.0 / 256.0)));
}

int32_t diff32(int32_t a, int32_t b) {
    // Subtracting as unsigned makes an overflow wrap, where signed subtraction would be undefined.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// 4194303 is 2^22 - 1, the top of the scale on which the ratio clips are expressed.
uint32_t limit_clip(double v) { return std::min(sat_u32(v), 4194303u); }

// What versions 1 and 2 share: n, s, u, r, the white level (with its
// replacement), the levels on the n-bit scale and the ratio scale k.
struct common {
    int n, s;
    uint32_t uw;
    double u, r;
    int32_t wl;
    int32_t bll[4], bls[4];
    float k;
    double gi[4];

    // Needs nRawBits within 0..16, which check_record must have confirmed, because s is used as a
    // shift count. For n = 12, s is 4 and uw is 16.
    explicit common(const KZ_AI_KIT_HDRNR_Params &p) {
        n = p.nRawBits;
        s = 16 - n;
        uw = 1u << s;
        u = uw;
        // fmax turns a ratio below 1, or a NaN, into 1, so the later divisions by r cannot hit
        // zero.
        r = std::fmax(p.fExposureRatio[0], 1.0);
        wl = level_n(p.nWhiteLevel, n);
        // A white level that rounds down to 0 is replaced by the largest n-bit code, for example
        // 4095 at 12 bits.
        if (wl < 1)
            wl = static_cast<int32_t>((1u << n) - 1u);
        for (int c = 0; c < 4; ++c) {
            bll[c] = level_n(p.nLongBlackLevel[c], n);
            bls[c] = level_n(p.nShortBlackLevel[c], n);
            gi[c] = q256(p.fInWbgain[c]);
        }
        // Single precision, quantised to 1/256, at most 512.
        float kf = (4194303.0f / static_cast<float>(wl)) / static_cast<float>(uw);
        // The product is truncated, not rounded: wl = 4095 and uw = 16 give about 16387.997, which
        // becomes 16387 and then k = 64.01171875. NaN and values beyond int32 are handled first
        // because converting them to an integer would be undefined.
        float kq = kf * 256.0f;
        kf = static_cast<float>(std::isnan(kq)        ? 0
                                : kq >= 2147483647.0f ? INT32_MAX
                                                      : static_cast<int32_t>(kq)) *
             0.00390625f;
        if (kf > 512.0f)
            kf = 512.0f;
        k = kf;
    }
};

// The mode and, for the versions that use it, the bit width.
KZ_S32 check_record(const KZ_AI_KIT_HDRNR_Params &p, bool uses_bits) {
    // Runs before any block field is written, so a rejected record leaves the block as it was.
    if (p.eHdrMode != 2) {
        printf("unsupported hdrnr mode %d\n", static_cast<int>(p.eHdrMode));
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    // The range keeps both n and 16 - n valid as shift counts. Version 3 skips this test because
    // its formulas do not use the bit width.
    if (uses_bits && (p.nRawBits < 0 || p.nRawBits > 16)) {
        algo_error(kPack, "unsupported bit width %d", static_cast<int>(p.nRawBits));
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    return 0;
}

void fill4(double *out, double v) {
    for (int c = 0; c < 4; ++c)
        out[c] = v;
}

} // namespace

void make_rtv_ydrc(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block) {
    if (!p)
        return;
    // Copies addresses, not contents, so the caller's records must stay alive until the packing
    // has read them.
    block.ydrc_context = p->pYdrcContext;
    block.ydrc_dither = p->pYdrcDither;
    block.ydrc_lut = p->pYdrcLut;
    block.ydrc_offset = p->pYdrcOffset;
}

void make_rtv_drc(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block) {
    if (!p)
        return;
    // Compress and decompress alternate, in the order context, dither, offset, LUT. The index
    // table in ydrc_record relies on exactly this order, so change both together.
    const void *d[8] = {p->pDrcCompressContext,  p->pDrcDecompressContext, p->pDrcCompressDither,
                        p->pDrcDecompressDither, p->pDrcCompressOffset,    p->pDrcDecompressOffset,
                        p->pDrcCompressLut,      p->pDrcDecompressLut};
    std::memcpy(block.drc, d, sizeof d);
}

// Version 1: each frame keeps its own black level. The long frame is divided by the exposure ratio
// around its black, then both frames get white-balance affines that subtract black. A null record
// returns success and leaves the block alone.
KZ_S32 make_rtv_hdrnr_params(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block, bool fbdc) {
    if (!p)
        return 0;
    if (KZ_S32 rc = check_record(*p, true))
        return rc;
    const common m(*p);
    // The flat long input is treated as already on the 16-bit scale, the other one as n-bit, so
    // the latter also needs the factor u. With n = 12 and ratio 4 the arguments are 0.25 and 16 /
    // 4 = 4.
    const double a = fbdc ? q256(1.0 / m.r) : q256(m.u / m.r);
    for (int c = 0; c < 4; ++c) {
        rtv_affine_t &la = block.long_affine;
        la.scale[c] = a;
        if (fbdc) {
            // Keeps black fixed while scaling: for n = 12, black 256 and a = 0.25 the offset is
            // 4096 * 0.75 = 3072, and 4096 * 0.25 + 3072 is 4096 again. Adding 0.5 before floor
            // rounds to nearest.
            la.offset[c] = std::floor(static_cast<double>(shl32(m.bll[c], m.s)) * (1.0 - a) + 0.5);
            la.clip[c] = 65535;
        } else {
            // Same target from n-bit data: 256 * (16 - 4) = 3072, and 256 * 4 + 3072 = 4096.
            la.offset[c] = std::floor(static_cast<double>(m.bll[c]) * (m.u - a) + 0.5);
            la.clip[c] = shl32(diff32(m.wl, m.bll[c]), m.s);
        }
        rtv_affine_t &sw = block.short_wb_affine;
        sw.scale[c] = m.gi[c];
        // Cancels the scaled black, so black maps to 0: black 256 at 12 bits with gain 2 gives an
        // offset of -8192.
        sw.offset[c] = std::floor(0.0 - static_cast<double>(shl32(m.bls[c], m.s)) * m.gi[c] + 0.5);
        sw.clip[c] = shl32(diff32(m.wl, m.bls[c]), m.s);
        rtv_affine_t &lw = block.long_wb_affine;
        lw.scale[c] = m.gi[c];
        lw.offset[c] = std::floor(0.0 - static_cast<double>(shl32(m.bll[c], m.s)) * m.gi[c] + 0.5);
        double range = static_cast<double>(diff32(m.wl, m.bll[c]));
        // Both branches give the range left after the exposure division. With wl 4095, black 256,
        // n = 12 and ratio 4, flat input gives 3839 * 0.25 * 16 = 15356 and the other 3839 * 4 =
        // 15356.
        lw.clip[c] = sat_i32(fbdc ? std::floor(range * a * m.u + 0.5) : std::floor(range * a + 0.5));
    }
    rtv_wb_src_ratio_t &w = block.wb_src_ratio;
    w.scale[0] = w.scale[1] = m.k;
    for (int c = 0; c < 4; ++c) {
        double g = std::fmax(p->fOutWbgain[c], 1.0);
        // Black on the 22-bit scale. The headroom above it is divided by the output gain and black
        // is added back: x = 262144 and g = 2 give 3932159 / 2 + 262144, rounded to 2228224.
        double x = static_cast<double>(m.bls[c]) * static_cast<double>(m.k) * m.u;
        w.short_clip[c] = limit_clip(std::floor(static_cast<double>(static_cast<float>(4194303.0 - x)) / g + x + 0.5));
        x = static_cast<double>(m.bll[c]) * static_cast<double>(m.k) * m.u;
        w.long_clip[c] =
            limit_clip(std::floor(static_cast<double>(static_cast<float>(4194303.0 - x)) / g / m.r + x + 0.5));
    }
    make_rtv_ydrc(p, block);
    make_rtv_drc(p, block);
    return 0;
}

// Version 2: both frames are first moved to one common black, nOffset[0], so the white-balance and
// ratio stages use that offset in place of the separate black levels.
KZ_S32 make_rtv_hdrnr_params_V2(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block, bool fbdc) {
    if (!p)
        return 0;
    if (KZ_S32 rc = check_record(*p, true))
        return rc;
    const common m(*p);
    const uint32_t o = p->nOffset[0];
    // Integer division drops the bits below the n-bit scale: offset 1000 at 12 bits gives oq = 62,
    // and shifting back gives 992. The later stages use this truncated value.
    const uint32_t oq = o / m.uw;
    const int32_t D = diff32(m.wl, static_cast<int32_t>(oq));
    const int32_t Dc = shl32(D, m.s);
    const double oqs = static_cast<double>(static_cast<uint32_t>(oq << m.s));
    const double a = fbdc ? q256(1.0 / m.r) : q256(m.u / m.r);
    for (int c = 0; c < 4; ++c) {
        rtv_affine_t &so = block.short_offset_affine;
        so.scale[c] = 1.0;
        // The unsigned difference is reinterpreted as signed, so a black level above the offset
        // gives a negative shift: 1024 - 4096 becomes -3072.
        so.offset[c] = static_cast<double>(static_cast<int32_t>(o - p->nShortBlackLevel[c]));
        so.clip[c] = 65535;
        rtv_affine_t &la = block.long_affine;
        la.scale[c] = a;
        double lr = static_cast<double>(p->nLongBlackLevel[c]);
        if (fbdc) {
            // Moves the long black to o. With black 4096, a = 0.25 and o = 1024, the offset is
            // 1024 - 1024 = 0.
            la.offset[c] = std::floor(static_cast<double>(o) - lr * a + 0.5);
            la.clip[c] = Dc;
        } else {
            // Dividing by u brings the 16-bit black level to the n-bit input scale: at 12 bits
            // with a = 4, 4096 * 4 / 16 is again 1024.
            la.offset[c] = std::floor(static_cast<double>(o) - lr * a / m.u + 0.5);
            la.clip[c] = 65535;
        }
        rtv_affine_t &sw = block.short_wb_affine;
        sw.scale[c] = m.gi[c];
        sw.offset[c] = std::floor(0.0 - m.gi[c] * oqs + 0.5);
        sw.clip[c] = Dc;
        rtv_affine_t &lw = block.long_wb_affine;
        lw.scale[c] = m.gi[c];
        lw.offset[c] = std::floor(0.0 - oqs * m.gi[c] + 0.5);
        lw.clip[c] = sat_i32(fbdc ? std::floor(static_cast<double>(D) * a * m.u + 0.5)
                                  : std::floor(static_cast<double>(D) * a + 0.5));
    }
    rtv_wb_src_ratio_t &w = block.wb_src_ratio;
    w.scale[0] = w.scale[1] = m.k;
    const double x = static_cast<double>(oq) * static_cast<double>(m.k) * m.u;
    // Headroom above the common black. It is computed once because x no longer depends on the
    // channel or on the frame.
    const double H = static_cast<double>(static_cast<float>(4194303.0 - x));
    for (int c = 0; c < 4; ++c) {
        // An output gain below 1 leaves the headroom whole, so a channel's clip cannot rise above
        // the full scale.
        double hc = p->fOutWbgain[c] < 1.0 ? H : H / p->fOutWbgain[c];
        w.short_clip[c] = limit_clip(std::floor(x + hc + 0.5));
        w.long_clip[c] = limit_clip(std::floor(hc / m.r + x + 0.5));
    }
    make_rtv_ydrc(p, block);
    make_rtv_drc(p, block);
    return 0;
}

// Version 3: fixed ratio scales and 16-bit black levels taken as they are. Exposure ratio, white
// level and the flat flag play no part, and the fields not set here keep the caller's zeroes.
KZ_S32 make_rtv_hdrnr_params_V3(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block, bool) {
    if (!p)
        return 0;
    if (KZ_S32 rc = check_record(*p, false))
        return rc;
    rtv_wb_src_ratio_t &w = block.wb_src_ratio;
    w.scale[0] = 64.0;
    w.scale[1] = 4.0;
    for (int c = 0; c < 4; ++c) {
        double gi = q256(p->fInWbgain[c]);
        double sr = static_cast<double>(p->nShortBlackLevel[c]), lr = static_cast<double>(p->nLongBlackLevel[c]);
        block.short_wb_affine.scale[c] = gi;
        block.short_wb_affine.offset[c] = std::floor(0.0 - sr * gi + 0.5);
        block.short_wb_affine.clip[c] = 65535;
        block.long_wb_affine.scale[c] = gi;
        block.long_wb_affine.offset[c] = std::floor(0.0 - lr * gi + 0.5);
        block.long_wb_affine.clip[c] = 65535;
        double g = std::fmax(p->fOutWbgain[c], 1.0);
        // Black is brought to each frame's ratio scale, 64 for short and 4 for long, before the
        // headroom is taken.
        int32_t xs = sat_i32(sr * 64.0), xl = sat_i32(lr * 4.0);
        float hs = static_cast<float>(diff32(4194303, xs)), hl = static_cast<float>(diff32(4194303, xl));
        w.short_clip[c] = limit_clip(std::floor(static_cast<double>(hs) / g + xs + 0.5));
        // 0.0625 is 4 / 64, the quotient of the two fixed scales, and takes the place of the
        // exposure ratio. Black 1024 and gain 2 give 261887.9375 / 2 + 4096, rounded to 135040.
        w.long_clip[c] = limit_clip(std::floor(static_cast<double>(hl) * 0.0625 / g + xl + 0.5));
    }
    return 0;
}

// Picks the parameter builder. Every type not listed, including an unknown one, falls to version
// 1.
int hdrnr_version_of(uint32_t type) {
    switch (type) {
    case 33:
    case 36:
    case 38:
    case 41:
    case 45:
    case 50: return 2;
    case 39: return 3;
    default: return 1;
    }
}

namespace {

// The offset affines from n and the two offsets: false when a divisor is 0
// or a value the device holds in signed 32 bits does not fit there.
bool offset_affine(bool previous, int n, uint32_t o1u, uint32_t o2u, double out[12]) {
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    const int s = 16 - n;
    const int64_t M = static_cast<int64_t>(((1u << n) - 1u) << s);
    const int64_t o1 = o1u, o2 = o2u, d = o1 - o2;
    const int64_t base = M - o1 - d, full = 65535 - o1;
    const int64_t num = (previous ? base : full) * 256, den = previous ? full : base;
    // The arithmetic is done in 64 bits so that these tests see the true values. INT32_MIN / -1 is
    // the one quotient of two fitting values that would not fit itself.
    if (!fits(d) || !fits(M - o1) || !fits(base) || !fits(full) || !fits(num) || den == 0 ||
        (num == INT32_MIN && den == -1))
        return false;
    const double scale = static_cast<double>(static_cast<int32_t>(num / den)) / 256.0;
    fill4(out, scale);
    if (previous) {
        fill4(out + 4, static_cast<double>(d) - static_cast<double>(o1) * scale);
        fill4(out + 8, static_cast<double>(M - o1));
    } else {
        fill4(out + 4, static_cast<double>(o1) - static_cast<double>(d) * scale);
        fill4(out + 8, 65535.0);
    }
    return true;
}

// The position in this table is the number the affine switch in the packing works with, so
// reordering or inserting a name means changing that switch and the loop bound.
const char *const kAffineNames[] = {
    "short_offset_affine.rtv_affine",
    "short_wb_affine.rtv_affine",
    "long_affine.rtv_affine",
    "long_wb_affine.rtv_affine",
    "blend2d_rtv.rtv_affine",
    "blend3d_rtv.rtv_affine",
    "prev_offset_out_affine.rtv_affine",
    "output_offset_out_affine.rtv_affine",
};

int affine_index(const char *name) {
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(name, kAffineNames[i]) == 0)
            return i;
    return -1;
}

// The record of a YDRC input by its type and name: the blending, compress
// or decompress stage of that kind; false for a name outside them.
bool ydrc_record(const KZ_AI_KIT_RTV_HDRNR_PARAMS &b, int32_t rtv, const char *name, const void **rec) {
    static const char *const kinds[] = {"rtv_ydrc_context", "rtv_ydrc_offset", "rtv_ydrc_dither", "rtv_ydrc_lut"};
    // Relies on the four YDRC type values being consecutive in this order, which differs from the
    // order inside drc[].
    int kind = rtv - KZ_JOINT_RTV_YDRC_CONTEXT; // 0 context, 1 offset, 2 dither, 3 LUT
    const void *blending[] = {b.ydrc_context, b.ydrc_offset, b.ydrc_dither, b.ydrc_lut};
    // drc[]: context 0/1, dither 2/3, offset 4/5, LUT 6/7 (compress, decompress).
    static const int drc_base[] = {0, 4, 2, 6};
    static const char *const stages[] = {"blending.", "ydrc_compress.", "ydrc_decompress."};
    for (int st = 0; st < 3; ++st) {
        size_t len = std::strlen(stages[st]);
        if (std::strncmp(name, stages[st], len) == 0 && std::strcmp(name + len, kinds[kind]) == 0) {
            *rec = st == 0 ? blending[kind] : b.drc[drc_base[kind] + (st - 1)];
            return true;
        }
    }
    return false;
}

} // namespace

// Builds the parameter block for the model version, checks the input metas, then fills each buffer
// from index first onward; the image buffers before it are not touched. Filled buffers point into
// storage, so storage must outlive their use.
KZ_S32 pack_hdrnr_haar_param_to_input_tensor(const KZ_AI_KIT_HDRNR_Params *p, const KZ_AI_KIT_HAAR_Params *haar,
                                             const KZ_JOINT_IO_INFO_T *info, std::vector<KZ_JOINT_IO_BUFFER_T> &bufs,
                                             std::vector<std::vector<uint8_t>> &storage, const KZ_U32 &first,
                                             uint32_t type, bool fbdc) {
    if (!p || !info || info->nInputSize <= first || bufs.size() < info->nInputSize)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    rtv_haar_register_t hr;
    std::memset(&hr, 0, sizeof hr);
    rtv_params_to_rtv_register_value(haar, &hr);
    KZ_AI_KIT_RTV_HDRNR_PARAMS blk;
    // Zeroed because the versions set different fields; whatever a builder leaves out reads as
    // zero or null below.
    std::memset(&blk, 0, sizeof blk);
    const int version = hdrnr_version_of(type);
    KZ_S32 rc = version == 2   ? make_rtv_hdrnr_params_V2(p, blk, fbdc)
                : version == 3 ? make_rtv_hdrnr_params_V3(p, blk, fbdc)
                               : make_rtv_hdrnr_params(p, blk, fbdc);
    if (rc != 0)
        return rc;

    // The inputs by runtime-variable type; every one has an extra meta.
    auto count_of = [&](int32_t rtv) {
        int n = 0;
        for (KZ_U32 i = first; i < info->nInputSize; ++i)
            n += rtv_of(info->pInputs[i]) == rtv;
        return n;
    };
    // A separate pass, so a missing extra meta or an unknown affine name is refused before any
    // buffer changes. The counting and the log line further down depend on the extra meta being
    // there.
    for (KZ_U32 i = first; i < info->nInputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = info->pInputs[i];
        if (!m.pExtraMeta)
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        if (m.pExtraMeta->eRtvType == KZ_JOINT_RTV_AFFINE && affine_index(name_of(m)) < 0)
            return KZ_AI_KIT_ERR_UNSUPPORTED_INPUT;
    }
    // Sized once, before any address is taken; entry i - first belongs to input i.
    storage.resize(info->nInputSize - first);
    const int affines = count_of(KZ_JOINT_RTV_AFFINE);
    for (KZ_U32 i = first; i < info->nInputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = info->pInputs[i];
        const char *name = name_of(m);
        const int32_t rtv = rtv_of(m);
        KZ_JOINT_IO_BUFFER_T &b = bufs[i];
        std::vector<uint8_t> &v = storage[i - first];
        // Cases that break early rely on this: their buffer keeps a null address.
        std::memset(&b, 0, sizeof b);
        const int same = count_of(rtv);
        KIT_LOG_I("rtv name %s, meta size %d, rtv type: %d, size %d, cs %d", name, static_cast<int>(m.nSize),
                  static_cast<int>(rtv), same, static_cast<int>(m.pExtraMeta->eColorSpace));
        switch (rtv) {
        case KZ_JOINT_RTV_AFFINE: {
            // 96 bytes are twelve doubles: four scales, four offsets, four clips. Type 39 must
            // have exactly two affine inputs, the others at least three.
            if (m.nSize != 96 || (type == 39 ? affines != 2 : affines < 3))
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            const int which = affine_index(name);
            if (type == 39 && which != 1 && which != 3)
                break; // not filled by this version: the zeroed buffer stays
            double d[12];
            const rtv_affine_t *rec = nullptr;
            switch (which) {
            case 0: rec = &blk.short_offset_affine; break;
            case 1: rec = &blk.short_wb_affine; break;
            case 2: rec = &blk.long_affine; break;
            case 3: rec = &blk.long_wb_affine; break;
            case 4:
            case 5: {
                // Three values shared by all channels, each repeated four times in the scale,
                // offset and clip places.
                const double *kbt = which == 4 ? p->fBlend2DAffineKBT : p->fBlend3DAffineKBT;
                fill4(d, kbt[0]);
                fill4(d + 4, kbt[1]);
                fill4(d + 8, kbt[2]);
                break;
            }
            default:
                // Indices 6 and 7, the previous and output offsets. Type 39 has already left the
                // switch, so nRawBits was range-checked by the version 1 or 2 builder.
                if (!offset_affine(which == 6, p->nRawBits, p->nOffset[0], p->nOffset[1], d)) {
                    algo_error(kPack, "invalid offset affine for %s, offsets %u %u", name, p->nOffset[0],
                               p->nOffset[1]);
                    return KZ_AI_KIT_ERR_INVALID_PARAM;
                }
                break;
            }
            if (rec) {
                uint8_t t[96];
                affine_tensor(*rec, t);
                std::memcpy(d, t, sizeof d);
            }
            put_affine(b, v, d);
            break;
        }
        case KZ_JOINT_RTV_WB_SRC_RATIO:
            if (m.nSize != 80)
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            v.resize(80);
            src_ratio_tensor(blk.wb_src_ratio, v.data());
            b.pVirAddr = v.data();
            b.nSize = 80;
            break;
        case KZ_JOINT_RTV_YDRC_CONTEXT:
        case KZ_JOINT_RTV_YDRC_OFFSET:
        case KZ_JOINT_RTV_YDRC_DITHER:
        case KZ_JOINT_RTV_YDRC_LUT: {
            // Expected byte sizes in type order: context, offset, dither, LUT.
            static const uint32_t sizes[] = {88, 8, 144, 1028};
            if (m.nSize != sizes[rtv - KZ_JOINT_RTV_YDRC_CONTEXT])
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            const void *rec = nullptr;
            if (!ydrc_record(blk, rtv, name, &rec))
                break; // a name outside the table keeps the zeroed buffer
            if (rtv == KZ_JOINT_RTV_YDRC_CONTEXT)
                assignYdrcContextAffine(b, v, m, static_cast<const KZ_AI_KIT_RTV_YDRC_Context *>(rec));
            else if (rtv == KZ_JOINT_RTV_YDRC_OFFSET)
                assignYdrcOffsetAffine(b, v, m, static_cast<const KZ_AI_KIT_RTV_YDRC_Offset *>(rec));
            else if (rtv == KZ_JOINT_RTV_YDRC_DITHER)
                assignYdrcDitherAffine(b, v, m, static_cast<const KZ_AI_KIT_RTV_YDRC_Dither *>(rec));
            else
                assignYdrcLutAffine(b, v, m, static_cast<const KZ_AI_KIT_RTV_YDRC_Lut *>(rec));
            break;
        }
        case KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF:
        case KZ_JOINT_RTV_HAAR_BLEND_COEFF:
        case KZ_JOINT_RTV_HAAR_STRENGTH_LUT:
        case KZ_JOINT_RTV_HAAR_BLEND_WEIGHT:
        case KZ_JOINT_RTV_HAAR_SHRINKAGE_WEIGHT:
        case KZ_JOINT_RTV_HAAR_OFFSET: {
            const void *data = nullptr;
            uint32_t size = 0;
            bool enabled = false;
            haar_piece(hr, static_cast<uint32_t>(rtv), &data, &size, &enabled);
            // Each Haar type may occur once among the inputs, and the model's size must match the
            // piece exactly.
            if (same != 1 || m.nSize != size)
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            // The size is set even for a disabled piece, whose address stays null.
            b.nSize = size;
            if (enabled) {
                v.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
                b.pVirAddr = v.data();
            }
            break;
        }
        case KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS: {
            const KZ_AI_KIT_SyncEus *eus = p->pHskOcmWaitItpEus;
            // Without sync entries the input still reports its size, with a null address, and this
            // is not an error.
            b.nSize = m.nSize;
            if (!eus || !eus->pEus || eus->nSyncEuSize == 0)
                break;
            // Eight bytes per entry, so 3 entries need 24. Widening before the multiplication
            // keeps a large count from wrapping and matching by accident.
            uint64_t want = static_cast<uint64_t>(eus->nSyncEuSize) * 8u;
            if (m.nSize != want) {
                KIT_LOG_E("RTV mismatch error for %s, rtv type %d (expected %d), io meta size %d (expected %d)", name,
                          static_cast<int>(rtv), KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS, static_cast<int>(m.nSize),
                          static_cast<int>(static_cast<uint32_t>(want)));
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            }
            const uint8_t *src = reinterpret_cast<const uint8_t *>(eus->pEus);
            // Copied into storage, so the buffer does not refer to the caller's array.
            v.assign(src, src + m.nSize);
            b.pVirAddr = v.data();
            break;
        }
        default:
            // An unknown type stops the packing, though earlier inputs are already filled; the
            // caller must drop the buffers on any nonzero result.
            KIT_LOG_E("Unsupported input tensor name %s, rtv type %d", name, static_cast<int>(rtv));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
    }
    return 0;
}

} // namespace kz_ai_kit
