// Crop-resize on the NPU: up to 16 boxes of one frame, each scaled into its
// own destination by the NPU vision operators, the NPU initialised first
// when it has no hard mode yet.
#include "ivps_core.h"

#include <cstdio>
#include <cstring>

#include "kz_interpreter.h"
#include "kz_interpreter_external.h"
#include "kz_npu_cv.h"

namespace {

using namespace kzivps;

// The NPU's hard mode, or -19 when it cannot be read.
int32_t GetHardMode()
{
    // The record is zeroed before the query, so none of its fields holds stray stack bytes when
    // the library sees it.
    KZ_NPU_ATTR_T a;
    std::memset(&a, 0, sizeof a);
    const int32_t r = KZ_NPU_Get_Attr(&a);
    if (r != 0) {
        IVPS_LOGE("Get NPU attr fail! ret=0x%x", static_cast<unsigned>(r));
        IVPS_LOGI("nHardMode:%d", -19);
        // The negative value is a signal, not just a failure: KZ_IVPS_CropResizeNpu takes a result
        // below 0 as an NPU that is not yet initialised and starts it.
        return -19;
    }
    IVPS_LOGI("nHardMode:%d", static_cast<int>(a.nHardMode));
    return static_cast<int32_t>(a.nHardMode);
}

// The model type of a hard mode, or -21 when the mode is not supported.
int32_t HardMode2ModelType(int32_t hard)
{
    // The caller tells a model type from a failure by its sign, so a mode added here must map to a
    // value that is not negative.
    switch (hard) {
    case 0: return KZ_NPU_MODEL_TYPE_DEFAULT;
    case 1: return KZ_NPU_MODEL_TYPE_1_1;
    case 2: return KZ_NPU_MODEL_TYPE_2_1;
    case 3: return KZ_NPU_MODEL_TYPE_1_1_1;
    default:
        IVPS_LOGE("Unsupported NPU hard mode:%d!", static_cast<int>(hard));
        return -21;
    }
}

// Builds one image descriptor from plain values. The stride is stored as given, in pixels of the
// image's own type, which is why callers halve it for a chroma plane.
KZ_NPU_CV_Image image(uint64_t phys, uint64_t vir, uint32_t w, uint32_t h, uint32_t stride, int type)
{
    KZ_NPU_CV_Image i;
    std::memset(&i, 0, sizeof i);
    i.pVir = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(vir));
    i.pPhy = phys;
    i.nWidth = w;
    i.nHeight = h;
    i.eDtype = static_cast<KZ_NPU_CV_FrameDataType>(type);
    i.nStrideW = stride;
    return i;
}

// Reports only: its result is not acted on.
int32_t npu_image_check(const KZ_NPU_CV_Image &i)
{
    if (i.pPhy == 0) {
        std::printf("Image physical address should NOT be 0!\n");
        return -10;
    }
    if ((i.eDtype == KZ_NPU_CV_FDT_NV12 || i.eDtype == KZ_NPU_CV_FDT_NV21) && ((i.nWidth & 1) || (i.nHeight & 1))) {
        std::printf("image width and height (%dx%d) should be even for NV12/NV21!\n", static_cast<int>(i.nWidth),
                    static_cast<int>(i.nHeight));
        return -10;
    }
    return 0;
}

// Checks format, count and alignment first, then builds one descriptor per box and makes a single
// library call for the whole batch. Returns 0, -10 for input it refuses, or -41 when the library
// call fails; the caller turns these into public codes.
int32_t NpuCropResizeCore(int32_t modelType, const KZ_VIDEO_FRAME_T *src, const KZ_IVPS_BOX_T *boxes, uint32_t count,
                          KZ_VIDEO_FRAME_T *dst[], const KZ_IVPS_CROP_RESIZE_ATTR_T *attr)
{
    static const char fn[] = "NpuCropResizeCore";
    int dtype;
    // A dtype of 0 stands for "no match" from here on, so a format added to this switch needs a
    // library type other than 0.
    switch (src->enImgFormat) {
    case KZ_IVPS_FMT_NV12: dtype = KZ_NPU_CV_FDT_NV12; break;
    case KZ_IVPS_FMT_NV21: dtype = KZ_NPU_CV_FDT_NV21; break;
    case KZ_IVPS_FMT_RGB888: dtype = KZ_NPU_CV_FDT_RGB; break;
    case KZ_IVPS_FMT_BGR888: dtype = KZ_NPU_CV_FDT_BGR; break;
    case KZ_IVPS_FMT_BITMAP: dtype = KZ_NPU_CV_FDT_GRAY; break;
    default: dtype = 0; break;
    }
    if (dtype == 0) {
        std::printf("Unsupported color format:%d!\n", static_cast<int>(src->enImgFormat));
        // When the format and the count are both wrong, the log names the count; the result is -10
        // either way.
        if (count > KZ_IVPS_NPU_MAX_BOX)
            IVPS_LOGE_N(fn, "CropResize number should NOT larger than 16!");
        else
            IVPS_LOGE_N(fn, "CropResize Unsupported color format!");
        return -10;
    }
    // This must come before the loop below, which fills arrays of KZ_IVPS_NPU_MAX_BOX entries with
    // no further check of the index.
    if (count > KZ_IVPS_NPU_MAX_BOX) {
        IVPS_LOGE_N(fn, "CropResize number should NOT larger than 16!");
        return -10;
    }
    // Aspect mode 0 leaves both entries at 0, and these are still handed to the library; mode 1
    // replaces them with the caller's alignment.
    int align[2] = {0, 0};
    if (attr->eAspectMode == 1) {
        const uint32_t v[2] = {attr->u32HorAlign, attr->u32VerAlign};
        for (int k = 0; k < 2; ++k) {
            if (v[k] > 2) {
                if (k == 0)
                    IVPS_LOGE_N(fn, "Unsupport Horizontal Align:%d!", static_cast<int>(v[k]));
                else
                    IVPS_LOGE_N(fn, "Unsupport Vertical Align:%d!", static_cast<int>(v[k]));
                return -10;
            }
            // 0 is centre, 1 is start and 2 is end. A horizontal value of 2 with a vertical value
            // of 0 gives END across and CENTER down.
            align[k] = v[k] == 1 ? KZ_NPU_CV_RESIZE_ALIGN_START
                                 : v[k] == 0 ? KZ_NPU_CV_RESIZE_ALIGN_CENTER : KZ_NPU_CV_RESIZE_ALIGN_END;
        }
    } else if (attr->eAspectMode != 0) {
        IVPS_LOGE_N(fn, "Unsupport Aspect Mode :%d!", static_cast<int>(attr->eAspectMode));
        return -10;
    }
    // NV12 and NV21 frames are handled as two images, a full-size grey one for luma and a
    // half-size one for the chroma pairs. Both formats use the same pair type, because the
    // destination gets the source's format and the byte order within a pair carries over.
    const bool split = dtype == KZ_NPU_CV_FDT_NV12 || dtype == KZ_NPU_CV_FDT_NV21;
    const uint32_t ss = src->u32PicStride[0];
    KZ_NPU_CV_Image srcY, srcUV;
    if (split) {
        srcY = image(src->u64PhyAddr[0], src->u64VirAddr[0], src->u32Width, src->u32Height, ss, KZ_NPU_CV_FDT_GRAY);
        // A second plane address of 0 means that chroma follows luma directly: stride 1920 and
        // height 1080 put it 2073600 bytes on. The cast keeps the product from wrapping at 32
        // bits.
        const uint64_t p1 = src->u64PhyAddr[1] ? src->u64PhyAddr[1] : src->u64PhyAddr[0] + uint64_t(ss) * src->u32Height;
        // One pixel of this image is a pair of bytes, so width and stride are halved along with
        // the height: 1920x1080 at stride 1920 becomes 960x540 at stride 960.
        srcUV = image(p1, src->u64VirAddr[1], src->u32Width / 2, src->u32Height / 2, ss / 2, KZ_NPU_CV_FDT_UV);
    } else {
        srcY = image(src->u64PhyAddr[0], src->u64VirAddr[0], src->u32Width, src->u32Height, ss, dtype);
    }
    KZ_NPU_CV_Box box[KZ_IVPS_NPU_MAX_BOX];
    // The lists point into the arrays beside them, so the arrays must stay in scope until the
    // library call has returned.
    KZ_NPU_CV_Box *boxList[KZ_IVPS_NPU_MAX_BOX];
    KZ_NPU_CV_Image dy[KZ_IVPS_NPU_MAX_BOX], duv[KZ_IVPS_NPU_MAX_BOX];
    KZ_NPU_CV_Image *dyList[KZ_IVPS_NPU_MAX_BOX], *duvList[KZ_IVPS_NPU_MAX_BOX];
    for (uint32_t i = 0; i < count; ++i) {
        box[i] = {float(boxes[i].nX), float(boxes[i].nY), float(boxes[i].nW), float(boxes[i].nH)};
        boxList[i] = &box[i];
        KZ_VIDEO_FRAME_T &d = *dst[i];
        const uint32_t ds = d.u32PicStride[0];
        if (split) {
            dy[i] = image(d.u64PhyAddr[0], d.u64VirAddr[0], d.u32Width, d.u32Height, ds, KZ_NPU_CV_FDT_GRAY);
            // The derived chroma address serves this call alone; the caller's frame keeps its own
            // plane entry.
            const uint64_t p1 = d.u64PhyAddr[1] ? d.u64PhyAddr[1] : d.u64PhyAddr[0] + uint64_t(ds) * d.u32Height;
            duv[i] = image(p1, d.u64VirAddr[1], d.u32Width / 2, d.u32Height / 2, ds / 2, KZ_NPU_CV_FDT_UV);
            duvList[i] = &duv[i];
        } else {
            dy[i] = image(d.u64PhyAddr[0], d.u64VirAddr[0], d.u32Width, d.u32Height, ds, dtype);
        }
        dyList[i] = &dy[i];
        // The operation scales but does not convert, so the format the caller put into the
        // destination is overwritten, even if the library call then fails.
        d.enImgFormat = src->enImgFormat;
    }
    IVPS_LOGD_N(fn, "Align0:%d Align1:%d eNpuDtype:%d", align[0], align[1], dtype);
    const auto mt = static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(modelType);
    const auto h = static_cast<KZ_NPU_CV_ImageResizeAlignParam>(align[0]);
    const auto v = static_cast<KZ_NPU_CV_ImageResizeAlignParam>(align[1]);
    int r;
    if (split) {
        npu_image_check(srcY);
        npu_image_check(srcUV);
        // The fill of the split path is fixed; u32BorderColor is not consulted here.
        KZ_NPU_CV_Color fill = {{0x00, 0x80, 0x00}}; // 0x8000
        r = KZ_NPU_CV_CropResizeImageForSplitYUV(mt, &srcY, &srcUV, count, dyList, duvList, boxList, h, v, fill);
    } else if (dtype == KZ_NPU_CV_FDT_RGB || dtype == KZ_NPU_CV_FDT_BGR) {
        npu_image_check(srcY);
        const uint32_t c = attr->u32BorderColor;
        // The bytes are taken from high to low: 0x112233 becomes 0x11, 0x22, 0x33, and the top
        // byte of the word is dropped. RGB and BGR frames share this order.
        KZ_NPU_CV_Color border = {{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}};
        r = KZ_NPU_CV_CropResizeImage(mt, &srcY, count, dyList, boxList, h, v, border);
    } else {
        KZ_NPU_CV_Color none = {{0, 0, 0}};
        r = KZ_NPU_CV_CropResizeImage(mt, &srcY, count, dyList, boxList, h, v, none);
    }
    if (r != 0) {
        IVPS_LOGE_N(fn, "Unknow Error Occur, plz contact NPU enginer! ret=0x%x.", static_cast<unsigned>(r));
        // Whatever the library returned is kept in the log line only; the caller sees -41.
        return -41;
    }
    return 0;
}

} // namespace

extern "C" {

int32_t KZ_IVPS_CropResizeNpu(const KZ_VIDEO_FRAME_T *src, const KZ_IVPS_BOX_T tBox[], uint32_t nNum,
                              KZ_VIDEO_FRAME_T *dst[], const KZ_IVPS_CROP_RESIZE_ATTR_T *ptAttr)
{
    bool nullEntry = false;
    // The dst test in the loop condition keeps a null array from being read. The scan runs before
    // the count is held against the limit, so dst must really have nNum entries.
    for (uint32_t i = 0; dst && i < nNum; ++i)
        nullEntry = nullEntry || !dst[i];
    if (!src || !tBox || !dst || nullEntry || !ptAttr) {
        IVPS_LOGE("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    const int32_t hard = GetHardMode();
    int32_t modelType;
    // No readable mode means the NPU has to be started first. It is started without virtual NPUs
    // and used with the default model type, the same type that hard mode 0 maps to.
    if (hard < 0) {
        KZ_NPU_SDK_EX_ATTR_T a;
        std::memset(&a, 0, sizeof a);
        a.eHardMode = KZ_NPU_VIRTUAL_DISABLE;
        const int32_t r = KZ_NPU_SDK_EX_Init_with_attr(&a);
        if (r != 0) {
            IVPS_LOGE("Unknow Error Occur, plz contact NPU enginer! ret=0x%x.", static_cast<unsigned>(r));
            return code(KZ_ERR_IVPS_NPU_FAIL);
        }
        modelType = KZ_NPU_MODEL_TYPE_DEFAULT;
    } else {
        modelType = HardMode2ModelType(hard);
        if (modelType < 0) {
            IVPS_LOGD_N("HardMode2ModelType", "nModelType:%d", static_cast<int>(modelType));
            // The magnitude is printed in hex, so -21 shows up as -15.
            IVPS_LOGE("IVPS VAL check, error=-%x", static_cast<unsigned>(-modelType));
            return code(KZ_ERR_IVPS_NOT_SUPPORT);
        }
    }
    IVPS_LOGD("nModelType:%d", static_cast<int>(modelType));
    const int32_t r = NpuCropResizeCore(modelType, src, tBox, nNum, dst, ptAttr);
    if (r != 0) {
        IVPS_LOGE("NPU CropResize can not work!!! ret=0x%x", static_cast<unsigned>(r));
        return drvCode(KZ_ERR_IVPS_BASE, r);
    }
    return 0;
}

} // extern "C"
