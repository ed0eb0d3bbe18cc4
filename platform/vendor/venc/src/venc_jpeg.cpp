// One-shot JPEG encoder: reads the picture through its physical addresses,
// encodes it with libjpeg-turbo and writes the JPEG to the output buffer.

#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "kz_common.h"
#include "kz_venc.h"

namespace {

constexpr const char *kTag = "VENC";

using Mapped = kz::SysMapping;

// The KZ_ERR_VENC_* values have the top bit set, so they come back negative: 0x80070003 becomes
// -2147024893.
int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

} // namespace

// Checks run before any mapping or encoding. u32Len is read as the capacity and rewritten only on
// success or BUF_FULL; other errors leave it as the caller set it.
extern "C" int32_t KZ_VENC_JpegEncodeOneFrame(KZ_VENC_JPEG_PARAM_T *p) {
    if (!p)
        return code(KZ_ERR_VENC_NULL_PTR);
    const uint32_t w = p->u32Width, h = p->u32Height;
    if (w < KZ_VENC_JPEG_MIN_SIZE || h < KZ_VENC_JPEG_MIN_SIZE || w > KZ_VENC_JPEG_MAX_SIZE ||
        h > KZ_VENC_JPEG_MAX_SIZE) {
        KZ_LOGE(kTag, "JPEG size %ux%u out of range.", w, h);
        return code(KZ_ERR_VENC_ILLEGAL_PARAM);
    }
    if (p->u32Qfactor < 1 || p->u32Qfactor > 100) {
        KZ_LOGE(kTag, "JPEG quality %u out of range.", p->u32Qfactor);
        return code(KZ_ERR_VENC_ILLEGAL_PARAM);
    }
    const int fmt = p->enImgFormat;
    const bool planar = fmt == KZ_FORMAT_YUV420_PLANAR;
    if (!planar && fmt != KZ_FORMAT_YUV420_SEMIPLANAR && fmt != KZ_FORMAT_YUV420_SEMIPLANAR_VU) {
        KZ_LOGE(kTag, "JPEG input format %d not supported.", fmt);
        return code(KZ_ERR_VENC_ILLEGAL_PARAM);
    }
    // A zero output capacity is answered with NULL_PTR too, not ILLEGAL_PARAM.
    if (!p->u64PhyAddr[0] || !p->u64OutPhyAddr || !p->u32Len)
        return code(KZ_ERR_VENC_NULL_PTR);

    // Chroma is halved rounding up, so odd sizes keep their last column and row: 17x17 gives 9x9.
    // An interleaved row then needs 18 bytes, more than the luma width.
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint32_t s0 = p->u32PicStride[0] ? p->u32PicStride[0] : w;
    uint32_t s1 = p->u32PicStride[1] ? p->u32PicStride[1] : (planar ? cw : 2 * cw);
    uint32_t s2 = p->u32PicStride[2] ? p->u32PicStride[2] : cw;
    if (s0 < w || s1 < (planar ? cw : 2 * cw) || (planar && s2 < cw)) {
        KZ_LOGE(kTag, "JPEG strides %u/%u/%u too small for width %u.", s0, s1, s2, w);
        return code(KZ_ERR_VENC_ILLEGAL_PARAM);
    }
    uint64_t a0 = p->u64PhyAddr[0];
    // A missing plane address is derived from the stride, not the width: at 1920x1080 with stride
    // 1920 chroma starts 2073600 bytes after a0. The 64-bit cast keeps the product from wrapping.
    uint64_t a1 = p->u64PhyAddr[1] ? p->u64PhyAddr[1] : a0 + uint64_t(s0) * h;
    uint64_t a2 = p->u64PhyAddr[2] ? p->u64PhyAddr[2] : a1 + uint64_t(s1) * ch;

    // The last row counts only its visible bytes, so a picture whose final line lacks stride
    // padding is still accepted. The minimum size keeps h - 1 and ch - 1 from underflowing.
    Mapped y(a0, uint64_t(s0) * (h - 1) + w);
    Mapped c1(a1, uint64_t(s1) * (ch - 1) + (planar ? cw : 2 * cw));
    // Semi-planar input has no third plane; c2 is then neither checked nor read.
    Mapped c2(planar ? a2 : 0, uint64_t(s2) * (ch - 1) + cw);
    if (!y.get() || !c1.get() || (planar && !c2.get())) {
        KZ_LOGE(kTag, "JPEG input planes are not in held memory.");
        return code(KZ_ERR_VENC_UNEXIST);
    }

    // Chroma planes as libjpeg-turbo wants them (separate U and V).
    std::vector<uint8_t> u, v;
    const unsigned char *planes[3];
    int strides[3];
    planes[0] = y.get();
    strides[0] = static_cast<int>(s0);
    if (planar) {
        planes[1] = c1.get();
        planes[2] = c2.get();
        strides[1] = static_cast<int>(s1);
        strides[2] = static_cast<int>(s2);
    } else {
        // Both vectors are declared outside this branch because planes points into them until the
        // compress call returns.
        u.resize(size_t(cw) * ch);
        v.resize(size_t(cw) * ch);
        const bool vu = fmt == KZ_FORMAT_YUV420_SEMIPLANAR_VU;
        for (uint32_t r = 0; r < ch; ++r) {
            const uint8_t *src = c1.get() + size_t(r) * s1;
            uint8_t *ur = u.data() + size_t(r) * cw;
            uint8_t *vr = v.data() + size_t(r) * cw;
            for (uint32_t c = 0; c < cw; ++c) {
                ur[c] = src[2 * c + (vu ? 1 : 0)];
                vr[c] = src[2 * c + (vu ? 0 : 1)];
            }
        }
        planes[1] = u.data();
        planes[2] = v.data();
        strides[1] = strides[2] = static_cast<int>(cw);
    }

    tjhandle tj = tjInitCompress();
    if (!tj)
        return code(KZ_ERR_VENC_NOMEM);
    // Starting from null with no flags lets libjpeg-turbo allocate the output, so the full length
    // is known before the caller's buffer is touched.
    unsigned char *jpeg = nullptr;
    unsigned long jpegSize = 0;
    int rc = tjCompressFromYUVPlanes(tj, planes, static_cast<int>(w), strides, static_cast<int>(h), TJSAMP_420,
                                     &jpeg, &jpegSize, static_cast<int>(p->u32Qfactor), 0);
    int32_t ret = 0;
    if (rc != 0) {
        KZ_LOGE(kTag, "JPEG encode failed: %s.", tjGetErrorStr2(tj));
        ret = code(KZ_ERR_VENC_ENCODE);
    } else if (jpegSize > p->u32Len) {
        // Reports the length needed for a retry; nothing has been written to the output.
        p->u32Len = jpegSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(jpegSize);
        ret = code(KZ_ERR_VENC_BUF_FULL);
    } else {
        // Maps just the JPEG's length, not the stated capacity.
        Mapped out(p->u64OutPhyAddr, jpegSize);
        if (!out.get()) {
            ret = code(KZ_ERR_VENC_UNEXIST);
        } else {
            memcpy(out.get(), jpeg, jpegSize);
            p->u32Len = static_cast<uint32_t>(jpegSize);
        }
    }
    tjFree(jpeg);
    tjDestroy(tj);
    return ret;
}
