// Flip and rotation of one picture on the CPU.
#include "kz_ivps.h"

#include <cstring>

namespace {

// Like the crop-resize macros, these need a local string named fn in the calling function.
#define ROT_LOG(lvl, letter, fmt, ...) \
    KZ_SYS_LogPrint_Ex(lvl, "IVPS", 13, "[" letter "][%32s][%4d]: " fmt "\n", fn, __LINE__, ##__VA_ARGS__)
#define ROT_ERR(fmt, ...) ROT_LOG(3, "E", fmt, ##__VA_ARGS__)
#define ROT_INFO(fmt, ...) ROT_LOG(6, "I", fmt, ##__VA_ARGS__)

// The planes of a 4:2:0 picture, mapped.
struct Planes {
    bool planar;
    uint32_t stride[3];
    kz::SysMapping y, u, v;
    // Expects strides already filled in by the caller and replaces only missing chroma addresses.
    // For interleaved chroma, u covers the pairs and v is left unmapped.
    bool map(const KZ_VIDEO_FRAME_T *f, uint32_t w, uint32_t h, const uint32_t *strides)
    {
        planar = f->enImgFormat == KZ_FORMAT_YUV420_PLANAR;
        stride[0] = strides[0];
        stride[1] = strides[1];
        stride[2] = strides[2];
        const uint32_t ch = (h + 1) / 2;
        uint64_t a0 = f->u64PhyAddr[0];
        uint64_t a1 = f->u64PhyAddr[1] ? f->u64PhyAddr[1] : a0 + (uint64_t)stride[0] * h;
        uint64_t a2 = f->u64PhyAddr[2] ? f->u64PhyAddr[2] : a1 + (uint64_t)stride[1] * ch;
        y.map(a0, (uint64_t)stride[0] * h);
        u.map(a1, (uint64_t)stride[1] * ch);
        if (planar)
            v.map(a2, (uint64_t)stride[2] * ch);
        // Success is judged by the pointers, not by the results of the map calls, so it depends on
        // get() being null for a plane that was not mapped.
        return y.get() && u.get() && (!planar || v.get());
    }
};

} // namespace

// Works backwards: for each output pixel it finds the one source pixel to copy, so scaling takes
// the nearest lower sample without blending. The turn applies first and the flip acts on the
// turned picture. The two buffers must not overlap, since source pixels are still read while
// output is written.
extern "C" int32_t KZ_IVPS_FlipAndRotation(const KZ_VIDEO_FRAME_T *src, int32_t flipMode, int32_t rotation,
                                           KZ_VIDEO_FRAME_T *dst)
{
    static const char fn[] = "KZ_IVPS_FlipAndRotation";
    ROT_INFO("%s enter", fn);
    if (!src || !dst) {
        ROT_ERR("null pointer");
        return (int32_t)KZ_ERR_IVPS_NULL_PTR;
    }
    if (!src->u64PhyAddr[0] || !dst->u64PhyAddr[0]) {
        ROT_ERR("Is not postive interger %lld", (long long)(!src->u64PhyAddr[0] ? 0 : dst->u64PhyAddr[0]));
        return (int32_t)KZ_ERR_IVPS_ILLEGAL_PARAM;
    }
    if (src->u32Width < KZ_IVPS_MIN_SIZE || src->u32Width > KZ_IVPS_MAX_SIZE) {
        ROT_ERR("Invalid width %d, [%d - %d]", (int)src->u32Width, KZ_IVPS_MIN_SIZE, KZ_IVPS_MAX_SIZE);
        return (int32_t)KZ_ERR_IVPS_ILLEGAL_PARAM;
    }
    if (src->u32Height < KZ_IVPS_MIN_SIZE || src->u32Height > KZ_IVPS_MAX_SIZE) {
        ROT_ERR("Invalid height %d, [%d - %d]", (int)src->u32Height, KZ_IVPS_MIN_SIZE, KZ_IVPS_MAX_SIZE);
        return (int32_t)KZ_ERR_IVPS_ILLEGAL_PARAM;
    }
    const int fmtCode = src->enImgFormat;
    if (fmtCode != KZ_FORMAT_YUV420_PLANAR && fmtCode != KZ_FORMAT_YUV420_SEMIPLANAR &&
        fmtCode != KZ_FORMAT_YUV420_SEMIPLANAR_VU) {
        ROT_ERR("Unsupported format %d", fmtCode);
        return (int32_t)KZ_ERR_IVPS_ILLEGAL_PARAM;
    }
    // Only the low two bits count, so 5 acts as 1 and -1 as 3.
    const uint32_t rot = (uint32_t)rotation & 3u;
    const bool swap = rot == 1 || rot == 3;
    uint32_t ow = dst->u32Width, oh = dst->u32Height;
    // One missing dimension discards the other as well. A 1920x1080 source turned once gives
    // 1080x1920.
    if (!ow || !oh) {
        ow = swap ? src->u32Height : src->u32Width;
        oh = swap ? src->u32Width : src->u32Height;
    }
    // Even sizes make the chroma planes exactly half the output; 33 becomes 32.
    ow &= ~1u;
    oh &= ~1u;
    uint32_t ostride = dst->u32PicStride[0];
    if (ostride && ostride % 16) {
        ROT_ERR("stride[%d] is not 16 aligned!", (int)ostride);
        return (int32_t)KZ_ERR_IVPS_ILLEGAL_PARAM;
    }
    // An output width of 1080 gives a stride of 1088.
    if (!ostride)
        ostride = (ow + 15) / 16 * 16;
    const bool planar = fmtCode == KZ_FORMAT_YUV420_PLANAR;
    const uint32_t sw = src->u32Width, sh = src->u32Height;
    uint32_t sStr[3] = {src->u32PicStride[0] ? src->u32PicStride[0] : sw, 0, 0};
    sStr[1] = src->u32PicStride[1] ? src->u32PicStride[1] : (planar ? sStr[0] / 2 : sStr[0]);
    sStr[2] = src->u32PicStride[2] ? src->u32PicStride[2] : sStr[1];
    // Output chroma strides come from the luma stride alone and replace those in the destination
    // record. A multiple of 16 halves without remainder.
    uint32_t oStr[3] = {ostride, planar ? ostride / 2 : ostride, planar ? ostride / 2 : 0};
    // Working on a copy leaves the caller's record unchanged if mapping fails, and carries over
    // the fields that are not set here.
    KZ_VIDEO_FRAME_T out = *dst;
    out.u32Width = ow;
    out.u32Height = oh;
    out.enImgFormat = fmtCode;
    out.u32PicStride[0] = oStr[0];
    out.u32PicStride[1] = oStr[1];
    out.u32PicStride[2] = oStr[2];
    // A missing chroma address is placed right after the luma rows: stride 1088 and 1920 rows put
    // it 2088960 bytes in.
    out.u64PhyAddr[1] = dst->u64PhyAddr[1] ? dst->u64PhyAddr[1] : dst->u64PhyAddr[0] + (uint64_t)ostride * oh;
    out.u64PhyAddr[2] = planar ? (dst->u64PhyAddr[2] ? dst->u64PhyAddr[2] : out.u64PhyAddr[1] + (uint64_t)oStr[1] * (oh / 2)) : 0;
    Planes in, op;
    if (!in.map(src, sw, sh, sStr) || !op.map(&out, ow, oh, oStr)) {
        ROT_ERR("null pointer");
        return (int32_t)KZ_ERR_IVPS_NULL_PTR;
    }
    const bool flip = flipMode == 1 || flipMode == 3;
    const bool mirror = flipMode == 2 || flipMode == 3;
    // The turned picture's size before it is fitted to the output.
    const uint32_t tw = swap ? sh : sw, th = swap ? sw : sh;
    // Output (x, y) in turned-picture units -> source coordinates.
    auto srcOf = [&](uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, uint32_t turnW, uint32_t turnH,
                     uint32_t srcW, uint32_t srcH, uint32_t &sx, uint32_t &sy) {
        // Since x is below outW, the rounded-down result stays below turnW: x 539 of 540 maps to
        // 1078 of 1080.
        uint32_t tx = (uint32_t)((uint64_t)x * turnW / outW), ty = (uint32_t)((uint64_t)y * turnH / outH);
        if (mirror)
            tx = turnW - 1 - tx;
        if (flip)
            ty = turnH - 1 - ty;
        // Undoes the turn. For one quarter turn, output (0, 0) reads the source's bottom left
        // corner; for three it reads the top right.
        switch (rot) {
        case 0: sx = tx; sy = ty; break;
        case 1: sx = ty; sy = srcH - 1 - tx; break;          // 90 degrees clockwise
        case 2: sx = srcW - 1 - tx; sy = srcH - 1 - ty; break;
        default: sx = srcW - 1 - ty; sy = tx; break;         // 270 degrees clockwise
        }
    };
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) {
            uint32_t sx, sy;
            srcOf(x, y, ow, oh, tw, th, sw, sh, sx, sy);
            op.y.get()[(size_t)y * oStr[0] + x] = in.y.get()[(size_t)sy * sStr[0] + sx];
        }
    // Source chroma sizes round down here, so an odd last column or row has no chroma of its own:
    // a width of 33 uses 16 samples.
    const uint32_t cw = ow / 2, chh = oh / 2, scw = sw / 2, sch = sh / 2;
    const uint32_t tcw = swap ? sch : scw, tch = swap ? scw : sch;
    for (uint32_t y = 0; y < chh; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            uint32_t sx, sy;
            // The same mapping runs in chroma units, so colour follows the luma through turn, flip
            // and scaling.
            srcOf(x, y, cw, chh, tcw, tch, scw, sch, sx, sy);
            if (planar) {
                op.u.get()[(size_t)y * oStr[1] + x] = in.u.get()[(size_t)sy * sStr[1] + sx];
                op.v.get()[(size_t)y * oStr[2] + x] = in.v.get()[(size_t)sy * sStr[2] + sx];
            } else {
                // Both bytes of a pair move together in their stored order, which serves NV12 and
                // NV21 alike.
                op.u.get()[(size_t)y * oStr[1] + 2 * x] = in.u.get()[(size_t)sy * sStr[1] + 2 * sx];
                op.u.get()[(size_t)y * oStr[1] + 2 * x + 1] = in.u.get()[(size_t)sy * sStr[1] + 2 * sx + 1];
            }
        }
    out.u64PTS = src->u64PTS;
    out.u64SeqNum = src->u64SeqNum;
    // The size includes row padding: stride 1088 and 1920 rows give 3133440 bytes. It assumes
    // contiguous planes in its sum, not in their addresses.
    out.u32FrameSize = ostride * oh * 3 / 2;
    *dst = out;
    return 0;
}
