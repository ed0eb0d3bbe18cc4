// Media frame utilities on single video frames.

#include "kz_mediautil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kz_common.h"
#include "kz_ivps.h"
#include "kz_npu_cv.h"
#include "kz_venc.h"

namespace {

// Converts, shrinks and JPEG-encodes single video frames, using memory blocks from the shared
// pool, and writes finished data to files. The *Get functions take a block, have the hardware fill
// it and hand it to the caller, who returns it with the matching *Release function. On failure
// they give the block back themselves and leave its id invalid, so a later release does nothing.
// These functions return 1 for success, whereas BufPoolBlockAddrGet and SaveDataToFile return 0.
constexpr const char *kTag = "MediaUtil";
constexpr int kBlockTries = 101;  // one attempt and 100 immediate retries
constexpr int kNpuMode = 5;       // the recorder's NPU partition
constexpr uint32_t kJpegQuality = 50;

// Works for any multiple, not just powers of two: 1082 to a multiple of 64 gives 1088. A multiple
// of 0 means no alignment.
uint32_t roundUp(uint32_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

// Takes a block into plane 0 of `f`, retrying at once.
bool takeFrameBlock(uint32_t size, KZ_VIDEO_FRAME_T *f) {
    // There is no wait between attempts, so this bridges only a very short shortage, and each
    // failed attempt is logged by BufPoolBlockAddrGet.
    for (int i = 0; i < kBlockTries; ++i) {
        uint64_t phys = 0;
        void *virt = nullptr;
        KZ_BLK blk = KZ_INVALID_BLOCKID;
        if (BufPoolBlockAddrGet(KZ_INVALID_POOLID, size, &phys, &virt, &blk) == 0) {
            f->u64PhyAddr[0] = phys;
            f->u64VirAddr[0] = reinterpret_cast<uintptr_t>(virt);
            f->u32BlkId[0] = blk;
            return true;
        }
    }
    f->u32BlkId[0] = KZ_INVALID_BLOCKID;
    return false;
}

// Clearing the id after the release keeps a second call from returning a block that may already
// belong to someone else.
void releaseFrameBlock(KZ_VIDEO_FRAME_T *f) {
    if (f->u32BlkId[0] != KZ_INVALID_BLOCKID) {
        KZ_POOL_ReleaseBlock(f->u32BlkId[0]);
        f->u32BlkId[0] = KZ_INVALID_BLOCKID;
    }
}

int releaseBlock(KZ_BLK *blk) {
    if (*blk == KZ_INVALID_BLOCKID)
        return 1;
    // A failed release is only logged. The id is forgotten either way, so the same block is not
    // released twice.
    int32_t ret = KZ_POOL_ReleaseBlock(*blk);
    if (ret != 0)
        KZ_LOGE(kTag, "release block id:%d fail err:%d", *blk, ret);
    *blk = KZ_INVALID_BLOCKID;
    return 1;
}

// The block a picture made from `src` takes: one the size of the source picture.
uint32_t sourceBlockSize(const KZ_VIDEO_FRAME_T *src) {
    // Format 1 counts 12 bits per pixel, and the stride is the width rounded up to 64: 1920x1080
    // needs 1920 * 1080 * 3 / 2 = 3110400 bytes. The result is 0 for an empty or oversized source.
    return CalcImgSize(roundUp(src->u32Width, 64), src->u32Width, src->u32Height, 1, 64);
}

// Gives back the block of a picture made by one of the *Get calls below.
int releaseMadeFrame(KZ_VIDEO_FRAME_T *frame) {
    if (!frame)
        return 1;
    return releaseBlock(&frame->u32BlkId[0]);
}

// NV12 plane layout of a picture in one block at plane 0.
void setNv12Planes(KZ_VIDEO_FRAME_T *f, uint32_t stride, uint32_t height) {
    // Plane 0 must already have its addresses, since the chroma plane is placed stride * height
    // bytes behind them: 2073600 for 1920x1080. The unused block ids are invalid because both
    // planes share the one block of plane 0.
    f->u32PicStride[0] = f->u32PicStride[1] = stride;
    f->u32PicStride[2] = 0;
    f->u64PhyAddr[1] = f->u64PhyAddr[0] + uint64_t(stride) * height;
    f->u64VirAddr[1] = f->u64VirAddr[0] + uint64_t(stride) * height;
    f->u64PhyAddr[2] = f->u64VirAddr[2] = 0;
    f->u32BlkId[1] = f->u32BlkId[2] = KZ_INVALID_BLOCKID;
}

} // namespace

extern "C" {

// Sorts a picture into classes 0 to 4. The tests run from large to small and either side is enough
// for the first two: 3840x2160 gives 0 and 2560x1440 gives 1. Class 2 needs an exact match, so
// 1920x1088 falls through to 4.
int GetVideoSize(uint32_t width, uint32_t height) {
    if (width >= 3656 || height >= 3656)
        return 0;
    if (width >= 2000 || height >= 2000)
        return 1;
    if (width == 1920 && height == 1080)
        return 2;
    if (width == 1080 && height == 720)
        return 3;
    return 4;
}

// Returns the bytes a picture needs, or 0 for every kind of error, so callers must treat 0 as
// failure. A stride of 0 is derived from the width; a given stride must already be a multiple of
// align.
uint32_t CalcImgSize(uint32_t stride, uint32_t width, uint32_t height, int32_t format, uint32_t align) {
    if (width == 0 || height == 0) {
        KZ_LOGE(kTag, "Invalid width %d or height %d!", static_cast<int>(width), static_cast<int>(height));
        return 0;
    }
    if (stride == 0) {
        stride = roundUp(width, align);
    } else if (align != 0 && stride % align != 0) {
        KZ_LOGE(kTag, "stride: %u not %u aligned.!", stride, align);
        return 0;
    }
    uint32_t bpp;
    switch (format) {
    case 0: case 1: case 2: bpp = 12; break;
    case 3: case 4: bpp = 16; break;
    case 5: case 65: case 83: bpp = 24; break;
    case 71: case 73: bpp = 32; break;
    default:
        KZ_LOGE(kTag, "Unknown bpp: %d.", format);
        return 0;
    }
    // Computed in 64 bits, because the product with the bits per pixel can pass 32 bits before the
    // division by 8.
    uint64_t size = uint64_t(stride) * height * bpp / 8;
    if (size > UINT32_MAX) {
        KZ_LOGE(kTag, "Image size too large: %ux%u.", stride, height);
        return 0;
    }
    return static_cast<uint32_t>(size);
}

// Gets a block together with its physical and virtual address, or nothing: if either address is
// missing, the block goes back to the pool and the id becomes invalid. The results -1, -2 and -3
// tell which step failed.
int BufPoolBlockAddrGet(KZ_POOL pool, uint32_t size, uint64_t *phys, void **virt, KZ_BLK *blk) {
    if (!phys || !virt || !blk)
        return -1;
    *blk = KZ_POOL_GetBlock(pool, size, nullptr);
    if (*blk == KZ_INVALID_BLOCKID) {
        KZ_LOGE(kTag, "KZ_POOL_GetBlock Pool: %d Size: %d fail: 0x%x", pool, static_cast<int>(size),
                static_cast<unsigned>(*blk));
        return -1;
    }
    *phys = KZ_POOL_Handle2PhysAddr(*blk);
    if (*phys == 0) {
        KZ_POOL_ReleaseBlock(*blk);
        KZ_LOGE(kTag, "KZ_POOL_Handle2PhysAddr fail(PoolID: %d BlkId: %d, Size: %d)", pool, *blk,
                static_cast<int>(size));
        *blk = KZ_INVALID_BLOCKID;
        return -2;
    }
    *virt = KZ_POOL_GetBlockVirAddr(*blk);
    if (!*virt) {
        KZ_POOL_ReleaseBlock(*blk);
        KZ_LOGE(kTag, "KZ_POOL_GetBlockVirAddr fail(PoolID: %d BlkId: %d, Size: %d)", pool, *blk,
                static_cast<int>(size));
        *blk = KZ_INVALID_BLOCKID;
        return -3;
    }
    return 0;
}

// Converts into a block that dst must already own: its id and physical address in plane 0 are read
// here. The picture description is completed only after the conversion succeeded, and the
// temporary mapping of the source is removed on both outcomes.
int CSC_UV422_TO_NV12(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst) {
    if (!src || !dst)
        return 0;
    const uint32_t w = src->u32Width, h = src->u32Height;
    // Without a stated size, two bytes per pixel are assumed, so 1920x1080 maps 4147200 bytes.
    uint32_t srcSize = src->u32FrameSize ? src->u32FrameSize : w * 2 * h;
    void *map = KZ_SYS_Mmap(src->u64PhyAddr[0], srcSize);
    if (!map) {
        KZ_LOGE(kTag, "Map source frame memory fail.");
        return 0;
    }
    KZ_NPU_CV_Image in{};
    in.eDtype = KZ_NPU_CV_FDT_UYVY;
    in.pVir = static_cast<uint8_t *>(map);
    in.pPhy = src->u64PhyAddr[0];
    in.nSize = srcSize;
    in.nWidth = w;
    in.nHeight = h;
    in.nStrideW = w;

    const uint32_t stride = roundUp(w, 64);
    dst->u32PicStride[0] = dst->u32PicStride[1] = stride;
    void *blockVirt = KZ_POOL_GetBlockVirAddr(dst->u32BlkId[0]);
    KZ_NPU_CV_Image out{};
    out.eDtype = KZ_NPU_CV_FDT_NV12;
    out.pVir = static_cast<uint8_t *>(blockVirt);
    out.pPhy = dst->u64PhyAddr[0];
    out.nSize = stride * h * 3 / 2;
    out.nWidth = w;
    out.nHeight = h;
    out.nStrideW = stride;

    int ret = KZ_NPU_CV_CSC(static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(kNpuMode), &in, &out);
    int ok = 0;
    if (ret == 0 && blockVirt) {
        dst->enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        dst->u32Width = w;
        dst->u32Height = h;
        // Has to come before setNv12Planes, which derives the chroma address from it.
        dst->u64VirAddr[0] = reinterpret_cast<uintptr_t>(blockVirt);
        setNv12Planes(dst, stride, h);
        dst->u64PTS = src->u64PTS;
        dst->u64SeqNum = src->u64SeqNum;
        dst->u32FrameSize = w * h * 3 / 2;
        ok = 1;
    } else {
        KZ_LOGE(kTag, "KZ_NPU_CV_CSC fail: 0x%x.", static_cast<unsigned>(ret));
    }
    KZ_SYS_Munmap(map, srcSize);
    return ok;
}

int UV422ToNV12Get(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst) {
    if (!src || !dst)
        return 0;
    *dst = *src;
    // The copy above also brought the source's block ids. They must be wiped before the first
    // possible failure, or releasing dst would return blocks that belong to src.
    dst->u32BlkId[0] = dst->u32BlkId[1] = dst->u32BlkId[2] = KZ_INVALID_BLOCKID;
    uint32_t size = sourceBlockSize(src);
    if (size == 0 || !takeFrameBlock(size, dst))
        return 0;
    int ret = CSC_UV422_TO_NV12(src, dst);
    if (!ret) {
        KZ_LOGE(kTag, "do csc fail: %d.", ret);
        releaseFrameBlock(dst);
        return 0;
    }
    dst->u32FrameSize = size;
    return 1;
}

int UV422ToNV12Release(KZ_VIDEO_FRAME_T *frame) { return releaseMadeFrame(frame); }

// Scales src into a new NV12 picture. Both sides are rounded up to even numbers and the stride to
// 16, so a request for 641x361 yields 642x362 with a stride of 656.
int ResizeFrameGet(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst, uint32_t width, uint32_t height) {
    if (!src || !dst)
        return 0;
    const uint32_t w = roundUp(width, 2), h = roundUp(height, 2);
    // The engine takes output strides in multiples of 16.
    const uint32_t stride = roundUp(w, 16);
    dst->enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    dst->u32Width = w;
    dst->u32Height = h;
    dst->u32PicStride[0] = stride;
    // Set ahead of the checks, so ResizeFrameRelease is harmless after any of the failures below.
    dst->u32BlkId[0] = KZ_INVALID_BLOCKID;
    if (w == 0 || h == 0) {
        KZ_LOGE(kTag, "Invalid width %d or height %d!", static_cast<int>(w), static_cast<int>(h));
        return 0;
    }
    uint32_t size = sourceBlockSize(src);
    if (size == 0)
        return 0;
    // The sizes compared include stride padding: 656 * 362 * 3 / 2 = 356208 bytes fit easily into
    // the 3110400 of a 1920x1080 source.
    if (uint64_t(stride) * h * 3 / 2 > size) {
        // The block is sized for the source: a larger picture would overrun it.
        KZ_LOGE(kTag, "Resize target %ux%u larger than the source %ux%u.", w, h, src->u32Width, src->u32Height);
        return 0;
    }
    if (!takeFrameBlock(size, dst))
        return 0;
    setNv12Planes(dst, stride, h);
    KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
    int32_t ret = KZ_IVPS_CropResize(src, dst, &attr);
    if (ret != 0) {
        releaseFrameBlock(dst);
        KZ_LOGE(kTag, "Resize image fail with code: 0x%x.", static_cast<unsigned>(ret));
        return 0;
    }
    dst->u32FrameSize = size;
    return 1;
}

int ResizeFrameRelease(KZ_VIDEO_FRAME_T *frame) { return releaseMadeFrame(frame); }

// Encodes one frame and hands out the pool block holding the JPEG. pData points into that block,
// so it is usable only until JpegFrameRelease. Data longer than limit counts as failure, which is
// known only after encoding.
int JpegFrameGet(const KZ_VIDEO_FRAME_T *frame, JpegFrameBuf *out, uint32_t limit) {
    if (!frame || !out)
        return 0;
    out->pData = nullptr;
    out->u32Len = 0;
    out->nBlkId = KZ_INVALID_BLOCKID;

    KZ_VENC_JPEG_PARAM_T p;
    memset(&p, 0, sizeof p);
    p.u32Width = frame->u32Width;
    p.u32Height = frame->u32Height;
    p.enImgFormat = frame->enImgFormat;
    for (int i = 0; i < 3; ++i) {
        p.u64PhyAddr[i] = frame->u64PhyAddr[i];
        p.u32PicStride[i] = frame->u32PicStride[i];
    }
    p.u32Qfactor = kJpegQuality;

    const uint64_t h = frame->u32Height;
    uint64_t bound;
    // The output block is given the size of the raw picture, including stride padding. Format 0
    // has two chroma planes of half height, formats 1 and 2 a single one.
    switch (frame->enImgFormat) {
    case 0:
        bound = p.u32PicStride[0] * h + p.u32PicStride[1] * h / 2 + p.u32PicStride[2] * h / 2;
        break;
    case 1:
    case 2:
        bound = p.u32PicStride[0] * h + p.u32PicStride[1] * h / 2;
        break;
    default:
        KZ_LOGE(kTag, "unknow input type:%d", frame->enImgFormat);
        return 0;
    }
    if (bound == 0 || bound > UINT32_MAX) {
        KZ_LOGE(kTag, "Get block fail.\n");
        return 0;
    }
    KZ_BLK blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, bound, nullptr);
    uint64_t phys = blk != KZ_INVALID_BLOCKID ? KZ_POOL_Handle2PhysAddr(blk) : 0;
    void *virt = blk != KZ_INVALID_BLOCKID ? KZ_POOL_GetBlockVirAddr(blk) : nullptr;
    if (!phys || !virt) {
        if (blk != KZ_INVALID_BLOCKID)
            KZ_POOL_ReleaseBlock(blk);
        KZ_LOGE(kTag, "Get block fail.\n");
        return 0;
    }
    p.u64OutPhyAddr = phys;
    p.u64OutVirAddr = reinterpret_cast<uintptr_t>(virt);
    // Goes in as the capacity of the block and is read back after the call as the length of the
    // JPEG.
    p.u32Len = static_cast<uint32_t>(bound);

    int32_t ret = KZ_VENC_JpegEncodeOneFrame(&p);
    if (ret == 0 && p.u32Len <= limit) {
        out->pData = static_cast<uint8_t *>(virt);
        out->u32Len = p.u32Len;
        out->nBlkId = blk;
        return 1;
    }
    KZ_LOGE(kTag, "encode error, ret = %x. stJpegParam.u32Len:%d\n", static_cast<unsigned>(ret),
            static_cast<int>(p.u32Len));
    KZ_POOL_ReleaseBlock(blk);
    return 0;
}

int JpegFrameRelease(JpegFrameBuf *out) {
    if (!out)
        return 1;
    releaseBlock(&out->nBlkId);
    out->pData = nullptr;
    out->u32Len = 0;
    return 1;
}

// Writes the data to the path resolved by kz_path and returns 0 on success, 1 on failure. An
// existing file is truncated; a length of 0 succeeds and leaves an empty file.
int SaveDataToFile(const void *data, uint32_t len, const char *path) {
    char real[512];
    if (!path || !kz_path(path, real, sizeof real)) {
        KZ_LOGE(kTag, "Open thumb file fail: %s.", path ? path : "(null)");
        return 1;
    }
    FILE *fp = fopen(real, "wbe");
    if (!fp) {
        KZ_LOGE(kTag, "Open thumb file fail: %s.", path);
        return 1;
    }
    size_t n = (data && len) ? fwrite(data, 1, len, fp) : 0;
    int result = 0;
    // Missing data with a non-zero length also lands here, after the file was already created.
    if (n < len || (len && !data)) {
        fflush(fp);
        KZ_LOGE(kTag, "Write PNG file with code: %d(size: %d).", static_cast<int>(n), static_cast<int>(len));
        result = 1;
    }
    // Buffered bytes may reach the disk only now, so a failing close counts as a failed write. It
    // runs after a short write too, so the handle is not leaked.
    if (fclose(fp) != 0 && result == 0) {
        KZ_LOGE(kTag, "Write PNG file with code: %d(size: %d).", -errno, static_cast<int>(len));
        result = 1;
    }
    if (result == 0)
        KZ_LOGI(kTag, "Save thumb to file %s success, size: %d.", path, static_cast<int>(len));
    return result;
}

} // extern "C"
