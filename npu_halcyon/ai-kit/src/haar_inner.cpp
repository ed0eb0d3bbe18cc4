// HAAR runtime parameters. Single-precision arithmetic in the written order
// (the kit is compiled without contraction of multiplies and adds, so both
// targets give the same bits).
#include "haar_inner.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kz_ai_kit_haar.h"
#include "rtv_inner.h"

namespace kz_ai_kit {

namespace {

// Converts floating-point HAAR parameters into the register block and cuts that block into the
// model's runtime tensors. bands_of() evaluates the coefficients at one gain, set_coeffs() scales
// them into 16-bit codes, and set_flags() marks the pieces the mode uses. The gain tables are
// either interpolated or, on the plain path, replaced by single values. The block has to be zeroed
// before it is filled, since some paths write just part of it. pack_haar_param_to_input_tensor()
// runs the whole chain and points the IO buffers at bytes kept in the caller's storage, which must
// outlive their use.
struct Bands {
    float a[4], b[4];
};

// Per channel, lin holds slope and constant, and quad holds the square, linear and constant
// factors. With g = 2, a pair (3, 1) gives a = 7 and a triple (1, 2, 3) gives b = 4 + 4 + 3 = 11.
Bands bands_of(const float *lin, const float *quad, float g) {
    Bands r;
    for (int c = 0; c < 4; ++c) {
        r.a[c] = lin[2 * c + 1] + g * lin[2 * c];
        r.b[c] = (g * quad[3 * c + 1] + (g * quad[3 * c]) * g) + quad[3 * c + 2];
    }
    return r;
}

// Unsigned 32-bit truncation, saturating; NaN and negatives give 0.
uint32_t trunc_u32(float v) {
    // Written as a negated comparison so that NaN, which compares false, lands here too.
    if (!(v > 0.0f))
        return 0;
    // Converting a float of 2^32 or more to uint32_t is undefined in C++, so this test has to
    // precede the cast.
    if (v >= 4294967296.0f)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

void set_flags(rtv_haar_register_t *r, int32_t mode, float offset) {
    // Fixed point in steps of 1/256: an offset of 1.5 becomes 384. The cast keeps the low 16 bits.
    r->offset = static_cast<uint16_t>(trunc_u32(offset * 256.0f));
    // Mode 1 turns on shrinkage, 2 blending and 3 both. A higher odd mode such as 5 gives
    // shrinkage alone, while 0 and negative modes leave just the offset on. The strength table
    // follows the blend flag, not the shrinkage flag.
    bool shrink = mode > 0 && (mode & 1) != 0;
    bool blend = mode == 2 || mode == 3;
    r->en_shrinkage_coeff = shrink;
    r->en_blend_coeff = blend;
    r->en_strength_lut = blend;
    r->en_shrinkage_weight = shrink;
    r->en_blend_weight = blend;
    r->en_offset = 1;
}

// Coefficients and LUT codes from the band weights and the three scales.
void set_coeffs(rtv_haar_register_t *r, const Bands &bd, const float w[4], float strength, float shrink, float blend,
                const float *lut) {
    for (int c = 0; c < 4; ++c) {
        // The first four codes carry the linear term times the band weight, the next four the
        // quadratic term times the weight squared.
        r->shrinkage_coeff[c] = haar_value_code(shrink * (bd.a[c] * w[c]));
        r->shrinkage_coeff[4 + c] = haar_value_code(shrink * ((bd.b[c] * w[c]) * w[c]));
        r->blend_coeff[c] = haar_value_code(blend * (bd.a[c] * w[c]));
        r->blend_coeff[4 + c] = haar_value_code(blend * ((bd.b[c] * w[c]) * w[c]));
    }
    for (int j = 0; j < 128; ++j)
        r->strength_lut[j] = haar_value_code(lut[j] * strength / shrink);
}

// The path without interpolation, shared by both entry records (their
// fields up to strength_lut have one layout).
template <typename P> void fill_plain(rtv_haar_register_t *r, const P *p, float g) {
    set_flags(r, p->mode, p->offset);
    Bands bd = bands_of(p->lin_coeff, p->quad_coeff, g);
    set_coeffs(r, bd, p->band_weight, p->strength_scale, p->shrinkage_scale, p->blend_scale, p->strength_lut);
    // Weights are fixed point in steps of 1/128, so 1.0 is stored as 128. The mask keeps the low
    // byte, which means 2.0 (256) would be stored as 0.
    for (int e = 0; e < 256; ++e) {
        r->shrinkage_weight[e] = static_cast<uint8_t>(trunc_u32(p->shrinkage_weight[e] * 128.0f) & 0xFFu);
        r->blend_weight[e] = static_cast<uint8_t>(trunc_u32(p->blend_weight[e] * 128.0f) & 0xFFu);
    }
}

} // namespace

// Splits the value into a power of two and a 9-bit fraction. For 1.5, e = 0 and m = 768, which
// leaves 256 after the mask. For 0.75, e = -1 and m is again 768, so the code is 256 - 512, or
// 0xFF00 in 16 bits.
uint16_t haar_value_code(float x) {
    if (!(x > 0.0f))
        return 0;
    int32_t e = sat_i32(static_cast<double>(std::floor(std::log2(x))));
    int32_t m = sat_i32(std::round(static_cast<double>(x) / std::ldexp(1.0, e) * 512.0));
    // The mask drops the leading one of m. Multiplying as unsigned lets a negative exponent wrap
    // in a defined way, and its two's complement lands in the upper bits.
    uint32_t code = (static_cast<uint32_t>(m) & 0x1FFu) + static_cast<uint32_t>(e) * 512u;
    return static_cast<uint16_t>(code & 0xFFFFu);
}

void rtv_params_to_rtv_register_value(const KZ_AI_KIT_HAAR_Params *p, void *block) {
    if (!p || !block)
        return;
    auto *r = static_cast<rtv_haar_register_t *>(block);
    const float g = p->gain;
    // The plain path reads the single weights and scales; the by_gain tables are not touched.
    if (!p->interpolate) {
        fill_plain(r, p, g);
        return;
    }
    set_flags(r, p->mode, p->offset);
    Bands bd = bands_of(p->lin_coeff, p->quad_coeff, g);
    // Nine gain points bound eight intervals, and both ends count as inside. A gain equal to an
    // inner point matches two intervals, and both passes then weigh that point's row with 1, so
    // the second rewrites the same values. A gain that matches no interval leaves the coefficients
    // and weights as the caller zeroed them.
    for (int j = 0; j < 8; ++j) {
        float lo = p->gain_points[j], hi = p->gain_points[j + 1];
        if (!(lo <= g && g <= hi) || lo == hi)
            continue;
        // t is the share of the lower point and v that of the upper. Between 2 and 4, a gain of
        // 2.5 gives t = 0.75 and v = 0.25.
        float t = (hi - g) / (hi - lo);
        float v = 1.0f - t;
        float w[4];
        for (int c = 0; c < 4; ++c)
            w[c] = v * p->band_weight_by_gain[j + 1][c] + t * p->band_weight_by_gain[j][c];
        float strength = v * p->strength_scale_by_gain[j + 1] + t * p->strength_scale_by_gain[j];
        float shrink = v * p->shrinkage_scale_by_gain[j + 1] + t * p->shrinkage_scale_by_gain[j];
        float blend = v * p->blend_scale_by_gain[j + 1] + t * p->blend_scale_by_gain[j];
        set_coeffs(r, bd, w, strength, shrink, blend, p->strength_lut);
        for (int e = 0; e < 256; ++e) {
            float bw = std::floor((v * p->blend_weight_by_gain[j + 1][e] + t * p->blend_weight_by_gain[j][e]) * 128.0f);
            float sw =
                std::floor((t * p->shrinkage_weight_by_gain[j][e] + v * p->shrinkage_weight_by_gain[j + 1][e]) * 128.0f);
            r->blend_weight[e] = static_cast<uint8_t>(trunc_u32(bw) & 0xFFu);
            r->shrinkage_weight[e] = static_cast<uint8_t>(trunc_u32(sw) & 0xFFu);
        }
    }
}

void make_rtv_haar(rtv_haar_register_t *block, const haar_entry_params_t *entry) {
    std::memset(block, 0, sizeof *block);
    if (entry)
        fill_plain(block, entry, entry->gain);
}

// The piece of the block a HAAR runtime-variable type names, with its size
// and enable flag; false for other types.
bool haar_piece(const rtv_haar_register_t &r, uint32_t rtv, const void **data, uint32_t *size, bool *enabled) {
    // Sizes are in bytes: 16 for eight 16-bit codes, 256 for 128 such codes or for 256 one-byte
    // weights. The returned pointer leads into r, so r has to outlive its use.
    switch (rtv) {
    case KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF:
        *data = r.shrinkage_coeff, *size = 16, *enabled = r.en_shrinkage_coeff;
        return true;
    case KZ_JOINT_RTV_HAAR_BLEND_COEFF:
        *data = r.blend_coeff, *size = 16, *enabled = r.en_blend_coeff;
        return true;
    case KZ_JOINT_RTV_HAAR_STRENGTH_LUT:
        *data = r.strength_lut, *size = 256, *enabled = r.en_strength_lut;
        return true;
    case KZ_JOINT_RTV_HAAR_BLEND_WEIGHT:
        *data = r.blend_weight, *size = 256, *enabled = r.en_blend_weight;
        return true;
    case KZ_JOINT_RTV_HAAR_SHRINKAGE_WEIGHT:
        *data = r.shrinkage_weight, *size = 256, *enabled = r.en_shrinkage_weight;
        return true;
    case KZ_JOINT_RTV_HAAR_OFFSET:
        // The 16-bit value in bytes 0 and 1, bytes 2 and 3 zero: the
        // word's little-endian image.
        *data = &r.offset, *size = 4, *enabled = r.en_offset;
        return true;
    default:
        return false;
    }
}

} // namespace kz_ai_kit

// Inputs before first are left untouched for the caller to bind. From first on, every input has to
// be a parameter tensor of a known runtime type. A failure partway leaves the earlier buffers
// already rewritten.
KZ_S32 pack_haar_param_to_input_tensor(const KZ_AI_KIT_HAAR_Params *params, const KZ_JOINT_IO_INFO_T *info,
                                       std::vector<KZ_JOINT_IO_BUFFER_T> &bufs,
                                       std::vector<std::vector<uint8_t>> &storage, KZ_U32 first,
                                       const KZ_AI_KIT_SyncEus *eus) {
    using namespace kz_ai_kit;
    if (!info || info->nInputSize <= first)
        return 0;
    // bufs is not grown here, so the caller has to size it for all inputs of the model.
    if (bufs.size() < info->nInputSize)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    rtv_haar_register_t r;
    std::memset(&r, 0, sizeof r);
    // Null params leave the block zeroed and every enable flag off, so the HAAR tensors then get a
    // size but no address.
    rtv_params_to_rtv_register_value(params, &r);
    // Slot i - first backs bufs[i]: with first = 2, tensor 5 uses slot 3. Changing a slot later
    // would invalidate the address stored in its buffer.
    storage.resize(info->nInputSize - first);
    for (KZ_U32 i = first; i < info->nInputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = info->pInputs[i];
        KZ_JOINT_IO_BUFFER_T &b = bufs[i];
        std::vector<uint8_t> &v = storage[i - first];
        std::memset(&b, 0, sizeof b);
        b.nSize = m.nSize;
        if (!m.pExtraMeta)
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        const void *data = nullptr;
        uint32_t size = 0;
        bool enabled = false;
        if (haar_piece(r, m.pExtraMeta->eRtvType, &data, &size, &enabled)) {
            if (m.nSize != size)
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            // A piece the mode does not use is no error. Its buffer keeps the size and a null
            // address, after the size check has passed.
            if (!enabled)
                continue;
            // The bytes are copied because r is a local that ends with this call.
            v.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
            b.pVirAddr = v.data();
        } else if (m.pExtraMeta->eRtvType == KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS) {
            // The wait EUs are optional; without them the tensor also keeps a null address.
            if (!eus || !eus->pEus || eus->nSyncEuSize == 0)
                continue;
            // Each EU takes 8 bytes, so three need a 24-byte tensor. The product is formed in 64
            // bits, where it cannot wrap to a matching small size.
            if (static_cast<uint64_t>(m.nSize) != static_cast<uint64_t>(eus->nSyncEuSize) * 8u)
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            const uint8_t *p = reinterpret_cast<const uint8_t *>(eus->pEus);
            v.assign(p, p + m.nSize);
            b.pVirAddr = v.data();
        } else {
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
    }
    return 0;
}
