// Crop-resize and flip-and-rotation of the image-processing library, done on
// the CPU with the engines' pixel code until the one-shot operations run on
// the TDP engine's node. The frames are reached through their physical
// addresses (libkz_sys mappings), as the engine would read and write them.
#include "kz_ivps.h"

#include <algorithm>

#include "kz_ivps_pixels.h"

namespace {

using kz::ivpspix::MappedYuv420;
using kz::ivpspix::Rect;

// Runs two one-shot picture operations on the calling thread: a crop scaled into a window, and a
// quarter turn with flips. Both entry points go the same way: null check, commonChecks, defaults
// for zero fields of the destination, mapping of both frames as 4:2:0 views, then one call into
// the pixel code. A failed check is logged and returned before that call, so no pixel has been
// written by then. No state is kept between calls.
#define CPU_LOG(lvl, letter, fmt, ...)                                                                   \
    KZ_SYS_LogPrint_Ex(lvl, "IVPS", 13, "[" letter "][%32s][%4d]: " fmt "\n", fn, __LINE__, ##__VA_ARGS__)
// The log macros read a variable named fn from the scope they are used in. commonChecks takes it
// as a parameter so that its messages carry the name of the entry point that called it.
#define CPU_ERR(fmt, ...) CPU_LOG(3, "E", fmt, ##__VA_ARGS__)
#define CPU_INFO(fmt, ...) CPU_LOG(6, "I", fmt, ##__VA_ARGS__)

int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// The checks every one-shot operation makes on its source and destination.
int32_t commonChecks(const char *fn, const KZ_VIDEO_FRAME_T *src, const KZ_VIDEO_FRAME_T *dst)
{
    // Only the first plane's address is required. The destination's size is not checked here,
    // because a zero there asks for a default that each caller works out itself.
    if (!src->u64PhyAddr[0] || !dst->u64PhyAddr[0]) {
        CPU_ERR("Is not postive interger %lld",
                static_cast<long long>(!src->u64PhyAddr[0] ? src->u64PhyAddr[0] : dst->u64PhyAddr[0]));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    if (src->u32Width < KZ_IVPS_MIN_SIZE || src->u32Width > KZ_IVPS_MAX_SIZE) {
        CPU_ERR("Invalid width %d, [%d - %d]", static_cast<int>(src->u32Width), KZ_IVPS_MIN_SIZE, KZ_IVPS_MAX_SIZE);
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    if (src->u32Height < KZ_IVPS_MIN_SIZE || src->u32Height > KZ_IVPS_MAX_SIZE) {
        CPU_ERR("Invalid height %d, [%d - %d]", static_cast<int>(src->u32Height), KZ_IVPS_MIN_SIZE,
                KZ_IVPS_MAX_SIZE);
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    return 0;
}

} // namespace

extern "C" {

int32_t KZ_IVPS_CropResize(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst, const KZ_IVPS_CROP_RESIZE_ATTR_T *attr)
{
    static const char fn[] = "KZ_IVPS_CropResize";
    CPU_INFO("%s enter", fn);
    if (!src || !dst || !attr) {
        CPU_ERR("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    if (int32_t r = commonChecks(fn, src, dst))
        return r;
    // A source stride of 0 means rows without padding.
    const uint32_t sstride = src->u32PicStride[0] ? src->u32PicStride[0] : src->u32Width;

    // Crop rectangle: the source's valid window when right and bottom are set.
    uint32_t cx = 0, cy = 0, cw = src->u32Width, ch = src->u32Height;
    const int left = src->s16OffsetLeft, top = src->s16OffsetTop;
    const int right = src->s16OffsetRight, bottom = src->s16OffsetBottom;
    // With either right or bottom at 0 the whole picture is taken, and left and top are ignored.
    if (right != 0 && bottom != 0) {
        if (left >= right || top >= bottom) {
            CPU_ERR("Invalid rectangle [%d,%d] [%d,%d]", left, top, right, bottom);
            return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
        }
        // The bound is the stride, not the width. A negative right or bottom turns into a huge
        // unsigned value and is refused here too, so later steps see positive ones only.
        if (sstride < static_cast<uint32_t>(right) || src->u32Height < static_cast<uint32_t>(bottom)) {
            CPU_ERR("(Right:%d Bottom:%d) is out of range (W:%d,H:%d)", right, bottom, static_cast<int>(sstride),
                    static_cast<int>(src->u32Height));
            return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
        }
        if (left < 0 || top < 0) {
            CPU_ERR("Invalid rectangle [%d,%d] [%d,%d]", left, top, right, bottom);
            return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
        }
        cx = static_cast<uint32_t>(left);
        cy = static_cast<uint32_t>(top);
        // With left 100, right 1920, stride 1920 and width 1900, cw starts as 1820 and is then cut
        // to 1800, so no padding is scaled into the output.
        cw = static_cast<uint32_t>(right - left);
        ch = static_cast<uint32_t>(bottom - top);
        // The stride bounds the rectangle; the picture itself may be narrower.
        if (cx + cw > src->u32Width)
            cw = src->u32Width > cx ? src->u32Width - cx : 0;
        // Happens when the rectangle starts at or beyond the picture's width and so lies wholly in
        // the row padding.
        if (cw == 0) {
            CPU_ERR("(Right:%d Bottom:%d) is out of range (W:%d,H:%d)", right, bottom, static_cast<int>(sstride),
                    static_cast<int>(src->u32Height));
            return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
        }
    }

    // Aspect rule and the output window.
    if (attr->eAspectMode > 2) {
        CPU_ERR("Aspect Mode:%d is illegal!", static_cast<int>(attr->eAspectMode));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    uint32_t wx = 0, wy = 0, ww = 0, wh = 0;
    // Only mode 2 places the picture in a window. The left edge is rounded up to a multiple of 16
    // and the top to an even row: 20 becomes 32 and 5 becomes 6. Width and height are taken as
    // given.
    if (attr->eAspectMode == 2) {
        wx = (attr->u16X0 + 15u) & 0xFFF0u;
        wy = (attr->u16Y0 + 1u) & 0xFFFEu;
        ww = attr->u16Width;
        wh = attr->u16Height;
    }
    CPU_INFO("dst_x0:%d dst_y0:%d", static_cast<int>(wx), static_cast<int>(wy));
    CPU_INFO("dst_w:%d dst_h:%d", static_cast<int>(ww), static_cast<int>(wh));

    // Unless both output sizes are given, the output takes the size of the whole source, not of
    // the crop.
    uint32_t ow = src->u32Width, oh = src->u32Height;
    if (dst->u32Width && dst->u32Height) {
        ow = dst->u32Width;
        oh = dst->u32Height;
    }
    uint32_t ostride = dst->u32PicStride[0];
    // A stride of 0 passes this test and is filled in below from the output width, rounded up to
    // 16.
    if (ostride % 16 != 0) {
        CPU_ERR("stride[%d] is not 16 aligned!", static_cast<int>(ostride));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    if (ostride == 0)
        ostride = (ow + 15) & ~15u;
    if (ostride < ow || ow > 8192 || oh > 8192) {
        CPU_ERR("stride[%d] is smaller than width %d", static_cast<int>(ostride), static_cast<int>(ow));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    if (!kz::ivpspix::isYuv420(src->enImgFormat) || !kz::ivpspix::isYuv420(dst->enImgFormat)) {
        CPU_ERR("format %d -> %d not supported", src->enImgFormat, dst->enImgFormat);
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }

    // The sizes and stride passed to map are the ones settled above. The defaults are not written
    // back into the caller's dst record.
    MappedYuv420 in, out;
    if (!in.map(*src, src->u32Width, src->u32Height, sstride) || !out.map(*dst, ow, oh, ostride)) {
        CPU_ERR("frame can not be mapped");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    // Modes 0 and 1, and mode 2 with an empty window, stretch the crop over the whole output
    // without keeping its proportions.
    if (attr->eAspectMode != 2 || ww == 0 || wh == 0) {
        wx = wy = 0;
        ww = ow;
        wh = oh;
    }
    // This must come before the clipping below, where ow - wx and oh - wy would otherwise wrap
    // around.
    if (wx >= ow || wy >= oh) {
        CPU_ERR("dst_x0:%d dst_y0:%d out of the output", static_cast<int>(wx), static_cast<int>(wy));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    // A window reaching over the edge is cut, not refused: at wx 1600 in a 1920 wide output, a
    // width of 640 becomes 320. The crop is then squeezed into the smaller window.
    ww = std::min(ww, ow - wx);
    wh = std::min(wh, oh - wy);
    kz::ivpspix::scale(in.pic(), Rect{cx, cy, cw, ch}, out.pic(), Rect{wx, wy, ww, wh});
    return 0;
}

int32_t KZ_IVPS_FlipAndRotation(const KZ_VIDEO_FRAME_T *src, int32_t flipMode, int32_t rotation,
                                KZ_VIDEO_FRAME_T *dst)
{
    static const char fn[] = "KZ_IVPS_FlipAndRotation";
    CPU_INFO("%s enter", fn);
    if (!src || !dst) {
        CPU_ERR("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    if (int32_t r = commonChecks(fn, src, dst))
        return r;
    const int fmtCode = src->enImgFormat;
    if (!kz::ivpspix::isYuv420(fmtCode)) {
        CPU_ERR("Unsupported format %d", fmtCode);
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    // Counts quarter turns, and only the low two bits matter: 4 acts as 0 and -1 as 3. Odd turns
    // exchange width and height.
    const uint32_t rot = static_cast<uint32_t>(rotation) & 3u;
    const bool swap = rot == 1 || rot == 3;
    uint32_t ow = dst->u32Width, oh = dst->u32Height;
    if (!ow || !oh) {
        ow = swap ? src->u32Height : src->u32Width;
        oh = swap ? src->u32Width : src->u32Height;
    }
    // 4:2:0 chroma covers two by two pixels, so an odd output size loses its last column or row.
    ow &= ~1u;
    oh &= ~1u;
    uint32_t ostride = dst->u32PicStride[0];
    if (ostride && ostride % 16) {
        CPU_ERR("stride[%d] is not 16 aligned!", static_cast<int>(ostride));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    // An output 1080 wide gets a stride of 1088.
    if (!ostride)
        ostride = (ow + 15) / 16 * 16;
    const bool planar = fmtCode == KZ_FORMAT_YUV420_PLANAR;
    const uint32_t sw = src->u32Width, sh = src->u32Height;
    const uint32_t sstride = src->u32PicStride[0] ? src->u32PicStride[0] : sw;
    // The result record is built in a copy, so the caller's dst stays as it was when mapping
    // fails.
    KZ_VIDEO_FRAME_T out = *dst;
    out.u32Width = ow;
    out.u32Height = oh;
    // No colour conversion takes place: the output takes the source's format, whatever dst asked
    // for.
    out.enImgFormat = fmtCode;
    out.u32PicStride[0] = ostride;
    out.u32PicStride[1] = planar ? ostride / 2 : ostride;
    out.u32PicStride[2] = planar ? ostride / 2 : 0;
    // A missing plane address means the planes follow each other: at stride 1088 and height 1920
    // the chroma starts 2088960 bytes after the luma.
    out.u64PhyAddr[1] = dst->u64PhyAddr[1] ? dst->u64PhyAddr[1] : dst->u64PhyAddr[0] + uint64_t(ostride) * oh;
    out.u64PhyAddr[2] =
        planar ? (dst->u64PhyAddr[2] ? dst->u64PhyAddr[2] : out.u64PhyAddr[1] + uint64_t(out.u32PicStride[1]) * (oh / 2))
               : 0;
    KZ_VIDEO_FRAME_T in = *src;
    if (!in.u32PicStride[1])
        in.u32PicStride[1] = planar ? sstride / 2 : sstride;
    MappedYuv420 ip, op;
    if (!ip.map(in, sw, sh, sstride) || !op.map(out, ow, oh, ostride)) {
        CPU_ERR("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    // Mode 1 flips top to bottom, 2 mirrors left to right, 3 does both, and other values do
    // neither.
    kz::ivpspix::flipRotate(ip.pic(), op.pic(), rot, flipMode == 1 || flipMode == 3, flipMode == 2 || flipMode == 3);
    out.u64PTS = src->u64PTS;
    out.u64SeqNum = src->u64SeqNum;
    // Luma plus half as much chroma, counted with the stride: 1088 x 1920 gives 3133440 bytes.
    out.u32FrameSize = ostride * oh * 3 / 2;
    *dst = out;
    return 0;
}

} // extern "C"
