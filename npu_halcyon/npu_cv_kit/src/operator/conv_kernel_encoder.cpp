/*
 * Turns signed 3 x 3 kernels into packed two-bit weight codes. The two public encoders check the
 * lane counts and pass their plane count and offset to encode, which shifts the weights to
 * unsigned, splits them into planes and hands the codes to pack_lowbits.
 */
#include "conv_kernel_encoder.h"

#include "npu_cv_common.h"

namespace npu_cv {

std::vector<uint8_t> pack_lowbits(const std::vector<uint32_t> &codes, int bits)
{
    const int per = 8 / bits;
    if (bits != 2 || codes.size() % per != 0)
        NPU_CV_THROW("array size %d must be multiples of %d for bits %d", static_cast<int>(codes.size()), per, bits);
    std::vector<uint8_t> out(codes.size() / per);
    // Codes 1, 2, 3, 0 give 1 + 8 + 48 = 57. A code above 3 would spill into its neighbours' bits,
    // so callers mask first.
    for (size_t k = 0; k < out.size(); ++k)
        out[k] =
            static_cast<uint8_t>(codes[4 * k] | codes[4 * k + 1] << 2 | codes[4 * k + 2] << 4 | codes[4 * k + 3] << 6);
    return out;
}

namespace {

// planes: two-bit planes per weight; offset: the weight's offset form.
std::vector<uint8_t> encode(const std::vector<int32_t> &w, int oc, int ic, int planes, int offset)
{
    const int A = planes * oc, B = planes * ic;
    // a, kh, kw, b with b fastest; kernels turned by 180 degrees.
    std::vector<uint32_t> codes(static_cast<size_t>(A) * 9 * B);
    for (int a = 0; a < A; ++a)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                for (int b = 0; b < B; ++b) {
                    const int o = a / planes, i = b / planes;
                    // Tap (y, x) is read from (2 - y, 2 - x), which turns the kernel. The offset
                    // makes the weight non-negative before it is split: -3 + 128 = 125 yields the
                    // planes 1, 3, 3, 1, lowest first.
                    const int32_t u = w[((size_t(o) * ic + i) * 3 + (2 - y)) * 3 + (2 - x)] + offset;
                    codes[((size_t(a) * 3 + y) * 3 + x) * B + b] = static_cast<uint32_t>(u >> (2 * (b % planes))) & 3u;
                }
    return pack_lowbits(codes, 2);
}

// The loops and index steps in encode are fixed at 3 taps, so other sizes must stop here.
void check_taps(int kh, int kw)
{
    if (kh != 3 || kw != 3)
        NPU_CV_THROW("invalid kernel size: (%d, %d)", kh, kw);
}

} // namespace

std::vector<uint8_t> encode_conv_kernel(const std::vector<int32_t> &w, int oc, int ic, int kh, int kw)
{
    check_taps(kh, kw);
    if (oc <= 0 || oc % 8 != 0)
        NPU_CV_THROW("invalid oc: %d", 4 * oc);
    if (ic <= 0 || (4 * ic) % 32 != 0)
        NPU_CV_THROW("invalid ic: %d", 4 * ic);
    NPU_CV_CHECK(w.size() == size_t(oc) * ic * 9);
    return encode(w, oc, ic, 4, 128);
}

// Weights must lie in -8..7: adding 8 gives 0..15, which just fits two planes. Higher bits would
// be lost in the mask.
std::vector<uint8_t> encode_fpga_weight(const std::vector<int32_t> &w, int oc, int ic, int kh, int kw)
{
    check_taps(kh, kw);
    if (oc <= 0 || (2 * oc) % 32 != 0)
        NPU_CV_THROW("invalid oc: %d", 2 * oc);
    if (ic <= 0 || (2 * ic) % 32 != 0)
        NPU_CV_THROW("invalid ic: %d", 2 * ic);
    NPU_CV_CHECK(w.size() == size_t(oc) * ic * 9);
    // (2 x w + 16) / 2: w + 8.
    return encode(w, oc, ic, 2, 8);
}

std::vector<int32_t> identity_kernel(int n)
{
    std::vector<int32_t> w(size_t(n) * n * 9, 0);
    // Index 4 is the centre of the nine taps, which the half turn in encode leaves in place.
    for (int i = 0; i < n; ++i)
        w[(size_t(i) * n + i) * 9 + 4] = 1;
    return w;
}

} // namespace npu_cv
