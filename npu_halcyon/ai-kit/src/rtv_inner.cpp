// Runtime-variable filling. Double precision unless marked, in the written
// order (compiled without contraction, so both targets give the same bits).
#include "rtv_inner.h"

#include <cmath>
#include <cstring>

#include "haar_inner.h"
#include "kit_log.h"

namespace kz_ai_kit {

int32_t sat_i32(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t sat_u32(double v) {
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

int32_t level_to_bits(int32_t level, int n) {
    return sat_i32(std::floor(static_cast<double>(level) * std::ldexp(1.0, n - 8) * (1.0 / 256.0)));
}

double q256(double x) { return static_cast<double>(sat_i32(x * 256.0)) * 0.00390625; }

int32_t shl32(int32_t v, int s) {
    if (s < 0 || s >= 32)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(v) << s);
}

void size_scratch(std::vector<uint8_t> &scratch, uint32_t size) { scratch.resize(size); }

namespace {

uint32_t unit(int s) { return s >= 0 && s < 32 ? 1u << s : 0u; }
double ratio_of(double r) { return std::fmax(r, 1.0); }
// wl - bl wrapped to 32 bits.
int32_t diff32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

void wb_offsets(rtv_affine_t *out, int s, const double wb[4], const int32_t *bl) {
    for (int c = 0; c < 4; ++c) {
        double g = q256(wb[c]);
        out->scale[c] = g;
        out->offset[c] = std::floor(0.0 - static_cast<double>(shl32(bl[c], s)) * g + 0.5);
    }
}

} // namespace

void make_rtv_long_affine(rtv_affine_t *out, int n, double ratio, int32_t white, const int32_t black[4]) {
    int s = 16 - n;
    double u = unit(s), r = ratio_of(ratio);
    int32_t wl = level_to_bits(white, n);
    double a = q256(u / r);
    for (int c = 0; c < 4; ++c) {
        int32_t bl = level_to_bits(black[c], n);
        out->scale[c] = a;
        out->offset[c] = std::floor(static_cast<double>(bl) * (u - a) + 0.5);
        out->clip[c] = shl32(diff32(wl, bl), s);
    }
}

void make_rtv_long_affine_fbdc(rtv_affine_t *out, int n, double ratio, int32_t white, const int32_t black[4]) {
    int s = 16 - n;
    double r = ratio_of(ratio);
    int32_t wl = level_to_bits(white, n);
    double a = q256(1.0 / r);
    for (int c = 0; c < 4; ++c) {
        int32_t bl = level_to_bits(black[c], n);
        out->scale[c] = a;
        out->offset[c] = std::floor(static_cast<double>(shl32(bl, s)) * (1.0 - a) + 0.5);
        out->clip[c] = shl32(diff32(wl, bl), s);
    }
}

void make_rtv_short_wb_affine(rtv_affine_t *out, int n, const double wb[4], int32_t white, const int32_t black[4]) {
    int s = 16 - n;
    int32_t wl = level_to_bits(white, n);
    int32_t bl[4];
    for (int c = 0; c < 4; ++c)
        bl[c] = level_to_bits(black[c], n);
    wb_offsets(out, s, wb, bl);
    for (int c = 0; c < 4; ++c)
        out->clip[c] = shl32(diff32(wl, bl[c]), s);
}

void make_rtv_long_wb_affine(rtv_affine_t *out, int n, double ratio, const double wb[4], int32_t white,
                             const int32_t black[4]) {
    int s = 16 - n;
    double u = unit(s), r = ratio_of(ratio);
    int32_t wl = level_to_bits(white, n);
    int32_t bl[4];
    for (int c = 0; c < 4; ++c)
        bl[c] = level_to_bits(black[c], n);
    wb_offsets(out, s, wb, bl);
    double a = q256(u / r);
    for (int c = 0; c < 4; ++c)
        out->clip[c] = sat_i32(std::floor(static_cast<double>(diff32(wl, bl[c])) * a + 0.5));
}

void make_rtv_long_wb_affine_fbdc(rtv_affine_t *out, int n, double ratio, const double wb[4], int32_t white,
                                  const int32_t black[4]) {
    int s = 16 - n;
    double u = unit(s), r = ratio_of(ratio);
    int32_t wl = level_to_bits(white, n);
    int32_t bl[4];
    for (int c = 0; c < 4; ++c)
        bl[c] = level_to_bits(black[c], n);
    wb_offsets(out, s, wb, bl);
    double a = q256(1.0 / r);
    for (int c = 0; c < 4; ++c)
        out->clip[c] = sat_i32(std::floor(static_cast<double>(diff32(wl, bl[c])) * a * u + 0.5));
}

void make_rtv_offset_affine(rtv_affine_t *out, int n, bool negate_offset, bool clip_offset, uint32_t offset) {
    double o = static_cast<double>(offset);
    uint32_t clip = 65535u;
    if (clip_offset)
        clip = ((unit(n) - 1u) << (16 - n)) - offset;
    for (int c = 0; c < 4; ++c) {
        out->scale[c] = 1.0;
        out->offset[c] = negate_offset ? 0.0 - o : o;
        out->clip[c] = static_cast<int32_t>(clip);
    }
}

void make_rtv_blend_affine(rtv_affine_t *out, const double kbt[3]) {
    for (int c = 0; c < 4; ++c) {
        out->scale[c] = kbt[0];
        out->offset[c] = kbt[1];
        out->clip[c] = sat_i32(kbt[2]);
    }
}

void make_rtv_wb_src_ratio(rtv_wb_src_ratio_t *out, int n, double ratio, const double wb_out[4], int32_t white,
                           const int32_t black_long[4], const int32_t black_short[4]) {
    int s = 16 - n;
    uint32_t uw = unit(s);
    double u = uw, r = ratio_of(ratio);
    int32_t wl = level_to_bits(white, n);
    if (wl < 1)
        wl = static_cast<int32_t>(unit(n) - 1u);
    float k = (4194303.0f / static_cast<float>(wl)) / static_cast<float>(uw);
    float kq = k * 256.0f;
    k = static_cast<float>(std::isnan(kq) ? 0 : kq >= 2147483647.0f ? INT32_MAX : static_cast<int32_t>(kq)) * 0.00390625f;
    if (k > 512.0f)
        k = 512.0f;
    out->scale[0] = out->scale[1] = k;
    for (int c = 0; c < 4; ++c) {
        double g = std::fmax(wb_out[c], 1.0);
        double x = static_cast<double>(level_to_bits(black_short[c], n)) * static_cast<double>(k) * u;
        double v = std::floor(static_cast<double>(static_cast<float>(4194303.0 - x)) / g + x + 0.5);
        out->short_clip[c] = std::min(sat_u32(v), 4194303u);
        x = static_cast<double>(level_to_bits(black_long[c], n)) * static_cast<double>(k) * u;
        v = std::floor(static_cast<double>(static_cast<float>(4194303.0 - x)) / g / r + x + 0.5);
        out->long_clip[c] = std::min(sat_u32(v), 4194303u);
    }
}

void affine_tensor(const rtv_affine_t &a, uint8_t out[96]) {
    double d[12];
    for (int c = 0; c < 4; ++c) {
        d[c] = a.scale[c];
        d[4 + c] = a.offset[c];
        d[8 + c] = static_cast<double>(a.clip[c]);
    }
    std::memcpy(out, d, sizeof d);
}

void src_ratio_tensor(const rtv_wb_src_ratio_t &r, uint8_t out[80]) {
    double d[10];
    d[0] = r.scale[0];
    d[1] = r.scale[1];
    for (int c = 0; c < 4; ++c) {
        d[2 + c] = static_cast<double>(r.short_clip[c]);
        d[6 + c] = static_cast<double>(r.long_clip[c]);
    }
    std::memcpy(out, d, sizeof d);
}

namespace {

// The tensor form into scratch, cut at the meta size.
void put_form(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &scratch, const KZ_JOINT_IOMETA_T &meta,
              const void *form, size_t size) {
    size_scratch(scratch, meta.nSize);
    std::memcpy(scratch.data(), form, std::min<size_t>(size, meta.nSize));
    buf.phyAddr = 0;
    buf.pVirAddr = scratch.data();
    buf.nSize = meta.nSize;
}

bool null_record(KZ_JOINT_IO_BUFFER_T &buf, const KZ_JOINT_IOMETA_T &meta, const void *rec) {
    if (rec)
        return false;
    buf.phyAddr = 0;
    buf.pVirAddr = nullptr;
    buf.nSize = meta.nSize;
    return true;
}

} // namespace

int assignYdrcContextAffine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &scratch, const KZ_JOINT_IOMETA_T &meta,
                            const KZ_AI_KIT_RTV_YDRC_Context *rec) {
    KIT_LOG_I("%s:%s", __func__, meta.pName ? meta.pName : "");
    if (null_record(buf, meta, rec))
        return 0;
    double d[11];
    d[0] = rec->nYdrcOrDrc;
    for (int i = 0; i < 4; ++i)
        d[1 + i] = rec->nClipValue[i];
    for (int i = 0; i < 5; ++i)
        d[5 + i] = rec->fYCoeff[i];
    d[10] = rec->fYRatio;
    put_form(buf, scratch, meta, d, sizeof d);
    return 0;
}

int assignYdrcDitherAffine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &scratch, const KZ_JOINT_IOMETA_T &meta,
                           const KZ_AI_KIT_RTV_YDRC_Dither *rec) {
    KIT_LOG_I("%s:%s", __func__, meta.pName ? meta.pName : "");
    if (null_record(buf, meta, rec))
        return 0;
    double d[18];
    d[0] = rec->nDitherEn;
    d[1] = rec->fDitherScale;
    for (int i = 0; i < 8; ++i) {
        d[2 + i] = rec->nDitherLsfr[i];
        d[10 + i] = rec->nDitherPmask[i];
    }
    put_form(buf, scratch, meta, d, sizeof d);
    return 0;
}

int assignYdrcLutAffine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &scratch, const KZ_JOINT_IOMETA_T &meta,
                        const KZ_AI_KIT_RTV_YDRC_Lut *rec) {
    KIT_LOG_I("%s:%s", __func__, meta.pName ? meta.pName : "");
    if (null_record(buf, meta, rec))
        return 0;
    put_form(buf, scratch, meta, rec, sizeof *rec);
    return 0;
}

int assignYdrcOffsetAffine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &scratch, const KZ_JOINT_IOMETA_T &meta,
                           const KZ_AI_KIT_RTV_YDRC_Offset *rec) {
    KIT_LOG_I("%s:%s", __func__, meta.pName ? meta.pName : "");
    if (null_record(buf, meta, rec))
        return 0;
    put_form(buf, scratch, meta, rec, sizeof *rec);
    return 0;
}

// A refusal of the filling: the report under the filling's own name.
#define FILL_REFUSE()                                                                                                  \
    do {                                                                                                               \
        param_error(KZ_SRC_FILE, __LINE__, "filling_tensor_by_entries");                                                  \
        return false;                                                                                                  \
    } while (0)

bool filling_tensor_by_entries(KZ_JOINT_IO_BUFFER_T &buf, const KZ_AI_KIT_EntryBuffer *entries,
                               const std::vector<int> &positions, KZ_U32 nSize, int bits, uint32_t type,
                               bool negate_offset, bool clip_offset, std::vector<uint8_t> &scratch) {
    auto empty = [&] {
        buf.phyAddr = 0;
        buf.pVirAddr = nullptr;
        buf.nSize = nSize;
    };
    auto scratch_buf = [&] {
        buf.phyAddr = 0;
        buf.pVirAddr = scratch.data();
        buf.nSize = nSize;
    };
    auto at = [&](size_t k) -> const KZ_AI_KIT_EntryBuffer & { return entries[positions[k]]; };
    KZ_JOINT_IOMETA_T meta;
    std::memset(&meta, 0, sizeof meta);
    meta.nSize = nSize;

    switch (type) {
    case KZ_AI_KIT_FILLING_TYPE_DIRECT: {
        if (positions.size() != 1)
            FILL_REFUSE();
        const KZ_AI_KIT_EntryBuffer &e = at(0);
        switch (e.eType) {
        case KZ_AI_KIT_ENTRY_TYPE_BLOB: {
            const auto *b = static_cast<const KZ_AI_KIT_BlobBuffer *>(e.pData);
            if (!b || b->nSize != nSize)
                FILL_REFUSE();
            buf.phyAddr = static_cast<KZ_U32>(b->u64PhyAddr);
            buf.pVirAddr = b->pVirAddr;
            buf.nSize = nSize;
            return true;
        }
        case KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT:
            if (nSize != 88)
                FILL_REFUSE();
            assignYdrcContextAffine(buf, scratch, meta, static_cast<const KZ_AI_KIT_RTV_YDRC_Context *>(e.pData));
            return true;
        case KZ_AI_KIT_ENTRY_TYPE_YDRC_DITHER:
            if (nSize != 144)
                FILL_REFUSE();
            assignYdrcDitherAffine(buf, scratch, meta, static_cast<const KZ_AI_KIT_RTV_YDRC_Dither *>(e.pData));
            return true;
        case KZ_AI_KIT_ENTRY_TYPE_YDRC_LUT:
            if (nSize != 1028)
                FILL_REFUSE();
            assignYdrcLutAffine(buf, scratch, meta, static_cast<const KZ_AI_KIT_RTV_YDRC_Lut *>(e.pData));
            return true;
        case KZ_AI_KIT_ENTRY_TYPE_YDRC_OFFSET:
            if (nSize != 8)
                FILL_REFUSE();
            assignYdrcOffsetAffine(buf, scratch, meta, static_cast<const KZ_AI_KIT_RTV_YDRC_Offset *>(e.pData));
            return true;
        case KZ_AI_KIT_ENTRY_TYPE_HSK_OCM_WAIT_ITP_EUS: {
            const auto *eus = static_cast<const KZ_AI_KIT_SyncEus *>(e.pData);
            if (!eus || !eus->pEus || eus->nSyncEuSize == 0) {
                empty();
                return true;
            }
            uint64_t want = static_cast<uint64_t>(eus->nSyncEuSize) * 8u;
            if (nSize != want) {
                KIT_LOG_E("Invalide param for OCM HSK, io meta size %d (expected %d)", static_cast<int>(nSize),
                          static_cast<int>(static_cast<uint32_t>(want)));
                FILL_REFUSE();
            }
            size_scratch(scratch, nSize);
            std::memcpy(scratch.data(), eus->pEus, nSize);
            scratch_buf();
            return true;
        }
        default:
            FILL_REFUSE();
        }
    }
    case KZ_AI_KIT_FILLING_TYPE_SHORT_WB_AFFINE:
    case KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE:
    case KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE_FBDC:
    case KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE:
    case KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE_FBDC:
    case KZ_AI_KIT_FILLING_TYPE_WB_SRC_RATIO: {
        static const struct {
            size_t count;
            KZ_AI_KIT_EntryType types[5];
            const char *line;
        } seq[] = {
            {3,
             {KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL},
             "SHORT_WB_AFFINE entries should be the sequence of [WB_GAIN(in), WHITE_LEVEL, BLACK_LEVEL(short)]"},
            {3,
             {KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL},
             "LONG_AFFINE entries should be the sequence of [EXPOSURE_RATIO, WHITE_LEVEL, BLACK_LEVEL(long)]"},
            {3,
             {KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL},
             "LONG_AFFINE_FBDC entries should be the sequence of [EXPOSURE_RATIO, WHITE_LEVEL, BLACK_LEVEL(long)]"},
            {4,
             {KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL,
              KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL},
             "LONG_WB_AFFINE entries should be the sequence of [EXPOSURE_RATIO, WB_GAIN(in), WHITE_LEVEL, "
             "BLACK_LEVEL(long)]"},
            {4,
             {KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL,
              KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL},
             "LONG_WB_AFFINE_FBDC entries should be the sequence of [EXPOSURE_RATIO, WB_GAIN(in), WHITE_LEVEL, "
             "BLACK_LEVEL(long)]"},
            {5,
             {KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL,
              KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL, KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL},
             "WB_SRC_RATIO entries should be the sequence of [EXPOSURE_RATIO, WB_GAIN(out), WHITE_LEVEL, "
             "BLACK_LEVEL(long), BLACK_LEVEL(short)]"},
        };
        const auto &q = seq[type - KZ_AI_KIT_FILLING_TYPE_SHORT_WB_AFFINE];
        if (positions.size() != q.count) {
            KIT_LOG_E("%s", q.line);
            FILL_REFUSE();
        }
        // Each value is read only as the type its place in the sequence
        // fixes, and only when it is there.
        for (size_t k = 0; k < q.count; ++k)
            if (at(k).eType != q.types[k] || !at(k).pData)
                FILL_REFUSE();
        const uint32_t want = type == KZ_AI_KIT_FILLING_TYPE_WB_SRC_RATIO ? 80 : 96;
        if (nSize != want || bits < 0 || bits > 16)
            FILL_REFUSE();
        auto f64 = [&](size_t k) { return static_cast<const double *>(at(k).pData); };
        auto i32 = [&](size_t k) { return static_cast<const int32_t *>(at(k).pData); };
        size_scratch(scratch, nSize);
        if (type == KZ_AI_KIT_FILLING_TYPE_WB_SRC_RATIO) {
            rtv_wb_src_ratio_t r;
            make_rtv_wb_src_ratio(&r, bits, *f64(0), f64(1), *i32(2), i32(3), i32(4));
            src_ratio_tensor(r, scratch.data());
        } else {
            rtv_affine_t a;
            switch (type) {
            case KZ_AI_KIT_FILLING_TYPE_SHORT_WB_AFFINE:
                make_rtv_short_wb_affine(&a, bits, f64(0), *i32(1), i32(2));
                break;
            case KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE:
                make_rtv_long_affine(&a, bits, *f64(0), *i32(1), i32(2));
                break;
            case KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE_FBDC:
                make_rtv_long_affine_fbdc(&a, bits, *f64(0), *i32(1), i32(2));
                break;
            case KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE:
                make_rtv_long_wb_affine(&a, bits, *f64(0), f64(1), *i32(2), i32(3));
                break;
            default:
                make_rtv_long_wb_affine_fbdc(&a, bits, *f64(0), f64(1), *i32(2), i32(3));
                break;
            }
            affine_tensor(a, scratch.data());
        }
        scratch_buf();
        return true;
    }
    case KZ_AI_KIT_FILLING_TYPE_OFFSET_AFFINE:
    case KZ_AI_KIT_FILLING_TYPE_BLEND_AFFINE: {
        if (positions.size() != 1)
            FILL_REFUSE();
        const KZ_AI_KIT_EntryBuffer &e = at(0);
        bool offset = type == KZ_AI_KIT_FILLING_TYPE_OFFSET_AFFINE;
        if (offset && e.eType != KZ_AI_KIT_ENTRY_TYPE_OFFSET)
            FILL_REFUSE();
        if (!e.pData) {
            empty();
            return true;
        }
        if (nSize != 96 || (offset && clip_offset && (bits < 0 || bits > 16)))
            FILL_REFUSE();
        rtv_affine_t a;
        if (offset)
            make_rtv_offset_affine(&a, bits, negate_offset, clip_offset, *static_cast<const uint32_t *>(e.pData));
        else
            make_rtv_blend_affine(&a, static_cast<const double *>(e.pData));
        size_scratch(scratch, nSize);
        affine_tensor(a, scratch.data());
        scratch_buf();
        return true;
    }
    case KZ_AI_KIT_FILLING_TYPE_HAAR_SHRINKAGE_COEFF:
    case KZ_AI_KIT_FILLING_TYPE_HAAR_BLEND_COEFF:
    case KZ_AI_KIT_FILLING_TYPE_HAAR_STRENGTH_LUT:
    case KZ_AI_KIT_FILLING_TYPE_HAAR_BLEND_WEIGHT:
    case KZ_AI_KIT_FILLING_TYPE_HAAR_SHRINKAGE_WEIGHT:
    case KZ_AI_KIT_FILLING_TYPE_HAAR_OFFSET: {
        static const uint32_t sizes[] = {16, 16, 256, 256, 256, 4};
        if (positions.size() != 1 || nSize != sizes[type - KZ_AI_KIT_FILLING_TYPE_HAAR_SHRINKAGE_COEFF] ||
            at(0).eType != KZ_AI_KIT_ENTRY_TYPE_HAAR)
            FILL_REFUSE();
        if (!at(0).pData) {
            empty();
            return true;
        }
        rtv_haar_register_t r;
        make_rtv_haar(&r, static_cast<const haar_entry_params_t *>(at(0).pData));
        const void *data = nullptr;
        uint32_t size = 0;
        bool enabled = false;
        // Filling types 8 to 13 name the runtime-variable types 14 to 19.
        haar_piece(r, type + 6, &data, &size, &enabled);
        if (!enabled) {
            empty();
            return true;
        }
        size_scratch(scratch, nSize);
        std::memcpy(scratch.data(), data, size);
        scratch_buf();
        return true;
    }
    default:
        return true;
    }
}

} // namespace kz_ai_kit
