// Image geometry and images in contiguous memory.
#include "img_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "file_utils.h"
#include "kz_npu_cv_utils.h"
#include "npu_cv_common.h"
#include "npu_cv_utils.h"

namespace npu_cv {

uint32_t get_image_stride_w(const KZ_NPU_CV_Image *image)
{
    NPU_CV_CHECK(image);
    if (image->nStrideW == 0)
        return image->nWidth;
    if (image->nStrideW < image->nWidth)
        NPU_CV_THROW("Invalid param: image stride_w %d not less than image width %d", image->nStrideW,
                     image->nWidth);
    // These formats store chroma as two-byte pairs, so an odd row length would split a pair.
    if ((image->eDtype == KZ_NPU_CV_FDT_NV12 || image->eDtype == KZ_NPU_CV_FDT_NV21) && (image->nStrideW & 1))
        NPU_CV_THROW("Invalid param: image stride_w %d should be even for NV12/NV21", image->nStrideW);
    return image->nStrideW;
}

int image_data_size(KZ_NPU_CV_FrameDataType type, uint32_t stride, uint32_t height)
{
    // The arithmetic is done in 64 bits so that a size above INT32_MAX is still visible to the
    // check below, before the result is narrowed to int.
    const int64_t s = stride, h = height;
    int64_t n = 0;
    switch (static_cast<int>(type)) {
    // Types 1 and 2 pack 12 or 10 pixels into units of 16 bytes, with each row rounded up to whole
    // units. A stride of 1920 takes 1919 / 12 + 1 = 160 units, or 2560 bytes per row, for type 1,
    // and 192 units, or 3072 bytes, for type 2.
    case 1: n = 16 * h * ((s - 1) / 12 + 1); break;
    case 2: n = 16 * h * ((s - 1) / 10 + 1); break;
    // One and a half bytes per pixel, multiplied before the division: 1920 x 1080 gives 3110400
    // bytes.
    case 4: case 5: case 19: n = s * h * 3 / 2; break;
    case 9: n = s * h; break;
    case 3: case 11: case 12: case 17: case 18: n = 2 * s * h; break;
    case 6: case 7: case 10: case 20: n = 3 * s * h; break;
    case 8: n = 4 * s * h; break;
    case 13: case 14: case 15: case 16: n = 8 * s * h; break;
    default:
        NPU_CV_THROW_AS("get_image_data_size", "unsupported color space %d to calculate image data size\n",
                        static_cast<int>(type));
    }
    if (n > INT32_MAX)
        NPU_CV_THROW_AS("get_image_data_size", "image of stride %u and height %u is too large: %lld bytes", stride, height,
                     static_cast<long long>(n));
    return static_cast<int>(n);
}

int get_image_data_size(const KZ_NPU_CV_Image *image)
{
    const uint32_t stride = npu_cv::get_image_stride_w(image);
    return image_data_size(image->eDtype, stride, image->nHeight);
}

} // namespace npu_cv

namespace {

// A regular file's bytes into new contiguous memory; false (printed) on any
// failure, with nothing held.
bool load_image_file(const std::string &path, void **vir, uint64_t *phy, uint32_t *size)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("cannot open input image file :%s\n", path.c_str());
        return false;
    }
    struct stat st {};
    bool ok = false;
    // The open descriptor is examined, not the path, so the checks and the reads concern the same
    // file. The upper bound keeps the 32-bit cast below exact.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > INT32_MAX) {
        printf("input image file :%s is not a non-empty regular file\n", path.c_str());
    } else {
        const uint32_t n = static_cast<uint32_t>(st.st_size);
        uint64_t p = 0;
        void *v = nullptr;
        if (KZ_SYS_MemAlloc(&p, &v, n, npu_cv::PHY_MEM_ALIGN_SIZE, "NPU-CV") != 0) {
            printf("cannot allocate %u bytes for input image file :%s\n", n, path.c_str());
        } else {
            uint32_t got = 0;
            // read may deliver less than asked, so it is repeated until n bytes are in. End of
            // file or an error leaves got below n, which is handled as a short read.
            while (got < n) {
                const ssize_t r = read(fd, static_cast<uint8_t *>(v) + got, n - got);
                if (r <= 0)
                    break;
                got += static_cast<uint32_t>(r);
            }
            if (got != n) {
                printf("short read of input image file :%s (%u of %u bytes)\n", path.c_str(), got, n);
                // The outputs are set only after a complete read, so on this path the block has to
                // be freed here, as the caller never learns of it.
                KZ_SYS_MemFree(p, v);
            } else {
                *vir = v;
                *phy = p;
                *size = n;
                ok = true;
            }
        }
    }
    close(fd);
    return ok;
}

} // namespace

extern "C" {

uint32_t get_image_stride_w(const KZ_NPU_CV_Image *image)
{
    // Callers of the exported form get 0 where the internal one raises an error.
    return npu_cv::exported_call<uint32_t>(0, [&] { return npu_cv::get_image_stride_w(image); });
}

int get_image_data_size(const KZ_NPU_CV_Image *image)
{
    // An internal error becomes -1, which can't be mistaken for a size.
    return npu_cv::exported_call(-1, [&] { return npu_cv::get_image_data_size(image); });
}

bool dump_image_to_file(const std::string &path, const KZ_NPU_CV_Image *image)
{
    // nSize decides how much is written, not the geometry, so it must be filled in. With nSize 0 a
    // null pVir is accepted and the file is empty.
    if (!image || (image->nSize && !image->pVir) || !npu_cv::write_whole_file(path, image->pVir, image->nSize))
        return false;
    printf("dumpped image as '%s'\n", path.c_str());
    return true;
}

bool load_file(const std::string &path, void **vir, uint64_t *phy, uint32_t *size)
{
    if (!vir || !phy || !size)
        return false;
    // An empty path asks for a plain buffer: *size is then an input that gives its length, and the
    // content is not set here. With a path, *size is an output.
    if (path.empty()) {
        printf("no input image file!\n");
        uint64_t p = 0;
        void *v = nullptr;
        if (*size == 0 || KZ_SYS_MemAlloc(&p, &v, *size, npu_cv::PHY_MEM_ALIGN_SIZE, "NPU-CV") != 0)
            return false;
        *vir = v;
        *phy = p;
        return true;
    }
    printf("load input image file :%s\n", path.c_str());
    return load_image_file(path, vir, phy, size);
}

// Frees the image structure as well as its memory, so the image must come from new and the
// caller's pointer is invalid afterwards.
void release_image_buffer(KZ_NPU_CV_Image *image)
{
    if (!image)
        return;
    if (image->pPhy != 0)
        KZ_SYS_MemFree(image->pPhy, image->pVir);
    delete image;
}

// The same: memory that the system library never gave (pPhy 0) is not
// handed back to it.
void release_image_memory(KZ_NPU_CV_Image *image) { release_image_buffer(image); }

} // extern "C"
