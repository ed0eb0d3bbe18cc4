/*
 * Packs and unpacks values of 1 to 32 bits and turns accelerator weight and bias blobs into plain
 * arrays. The packer and unpacker share one scheme: the stream is cut into pieces that lie within
 * one byte and one value, and strided passes move them. For weights, the loader checks sizes,
 * expands bytes to signed levels, hands them to the layout decoder and crops the padding; the size
 * helpers use the same grouping. Apart from the time formatter's static buffer, no state is kept
 * between calls.
 */
#include "npu_backend/lowbit_utils.h"

#include "npu_backend/cmodel_log.h"
#include "npu_backend/npu_errors.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>

#include <xtensor/xmanipulation.hpp>
#include <xtensor/xview.hpp>


namespace {

constexpr const char *kModule = "utils/lowbit_utils";
constexpr size_t kBlock = 1024; // groups per cache block

// Euclid's algorithm. The result divides both 8 and the width, so a piece of that many bits cannot
// cross a byte or a value boundary: 12 bits give 4, 5 bits give 1, 16 bits give 8.
unsigned gcd8(unsigned bits)
{
    unsigned a = 8, b = bits;
    while (b) {
        unsigned t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// A negative value comes out as its two's complement within the width: -3 at 4 bits becomes 16 - 3
// = 13. Values too large for the width are not clamped to it; the encoder takes just their low
// bits.
uint32_t toU32(float f, int bits, int is_signed)
{
    double v = std::trunc(static_cast<double>(f));
    if (!is_signed) {
        if (!(v > 0))
            return 0; // negative and NaN
        if (v >= 4294967296.0)
            return 0xFFFFFFFFu;
        return static_cast<uint32_t>(v);
    }
    if (std::isnan(v))
        return 0;
    // Saturate to the int64 range before the two's-complement step.
    if (v >= 9.2e18)
        v = 9.2e18;
    if (v <= -9.2e18)
        v = -9.2e18;
    int64_t iv = static_cast<int64_t>(v);
    if (iv >= 0)
        return static_cast<uint32_t>(static_cast<uint64_t>(iv));
    uint64_t two = bits >= 64 ? 0 : (uint64_t{1} << bits);
    return static_cast<uint32_t>(static_cast<uint64_t>(iv) + two);
}

} // namespace

// Works in groups, the shortest run that ends on both a byte and a value boundary. At 12 bits g =
// 4 and G = 24, so 2 values per 3 bytes, moved in six pieces. Bits are taken lowest first: value 0
// is byte 0 with the low half of byte 1 above it.
xt::xtensor<int32_t, 1> simple_data_decode(const xt::xtensor<uint8_t, 1> &d, int bits, int is_signed)
{
    if (bits < 1 || bits > 32)
        throw_invalid_params(kModule, __LINE__, "simple_data_decode", "bits must be 1 to 32, now bits = %d", bits);
    const size_t L = d.size();
    if (static_cast<uint64_t>(L) * 8 % static_cast<unsigned>(bits) != 0)
        cmodel_fatal("d.size() * 8 % bits == 0", kModule, "simple_data_decode", __LINE__);
    const unsigned ub = static_cast<unsigned>(bits);
    const size_t count = static_cast<size_t>(static_cast<uint64_t>(L) * 8 / ub);
    const unsigned g = gcd8(ub);
    const uint32_t mask = (1u << g) - 1;
    const unsigned G = ub * 8 / g;
    const size_t vpg = G / ub, bpg = G / 8;
    // Leaves no remainder: the bit count is a multiple of 8 and of the width, hence of G.
    const size_t groups = count / vpg;

    xt::xtensor<int32_t, 1> out = xt::zeros<int32_t>({count});
    if (count == 0)
        return out; // no data to walk (and no pointer to offset)
    int32_t *o = out.data();
    const uint8_t *in = d.data();
    // The strided passes, run block by block so that a block's values stay
    // in cache across its passes; the result is that of whole-array passes.
    for (size_t k0 = 0; k0 < groups; k0 += kBlock) {
        const size_t k1 = std::min(groups, k0 + kBlock);
        for (unsigned i = 0; i < G; i += g) {
            // Piece i goes from byte y, bit ys, to value v, bit vs. At 12 bits, i = 12 moves the
            // high half of byte 1 into the low four bits of value 1.
            const size_t v = i / ub, y = i / 8;
            const unsigned vs = i % ub, ys = i % 8;
            int32_t *ov = o + v;
            const uint8_t *iy = in + y;
            for (size_t k = k0; k < k1; ++k)
                ov[k * vpg] = static_cast<int32_t>(static_cast<uint32_t>(ov[k * vpg]) |
                                                   (((static_cast<uint32_t>(iy[k * bpg]) >> ys) & mask) << vs));
        }
    }
    // 32-bit values already have their sign after the cast, and a shift by 32 would be undefined.
    // At 4 bits, 13 is at least half = 8 and becomes 13 - 16 = -3.
    if (is_signed && ub < 32) {
        const uint32_t half = 1u << (ub - 1), full = 1u << ub;
        for (size_t k = 0; k < count; ++k) {
            uint32_t u = static_cast<uint32_t>(o[k]);
            o[k] = u >= half ? static_cast<int32_t>(static_cast<int64_t>(u) - full) : static_cast<int32_t>(u);
        }
    }
    return out;
}

// The inverse of simple_data_decode, taking floats that toU32 truncates. Width 0 is accepted here
// and yields no bytes.
xt::xtensor<uint8_t, 1> simple_data_encode(const xt::xarray<float> &d, int bits, int is_signed)
{
    if (bits < 0 || bits > 32)
        throw_invalid_params(kModule, __LINE__, "simple_data_encode", "bits must be 0 to 32, now bits = %d", bits);
    const size_t N = d.size();
    const unsigned ub = static_cast<unsigned>(bits);
    // The product may wrap at 32 bits, but 2^32 is a multiple of 8, so the remainder is still
    // right.
    if (static_cast<uint32_t>(static_cast<uint32_t>(N) * ub) % 8 != 0)
        cmodel_fatal("d_u32.size() * bits % 8 == 0", kModule, "simple_data_encode", __LINE__);
    // Has to come before the group arithmetic, where a width of 0 would be a divisor.
    if (bits == 0 || N == 0)
        return xt::xtensor<uint8_t, 1>::from_shape({0});
    const size_t bytes = static_cast<size_t>(static_cast<uint64_t>(N) * ub / 8);
    std::vector<uint32_t> u(N);
    size_t n = 0;
    for (auto it = d.cbegin(); it != d.cend(); ++it) // row-major
        u[n++] = toU32(*it, bits, is_signed);

    const unsigned g = gcd8(ub);
    const uint32_t mask = (1u << g) - 1;
    const unsigned G = ub * 8 / g;
    const size_t vpg = G / ub, bpg = G / 8;
    const size_t groups = N / vpg;
    xt::xtensor<uint8_t, 1> out = xt::zeros<uint8_t>({bytes});
    uint8_t *o = out.data();
    for (size_t k0 = 0; k0 < groups; k0 += kBlock) {
        const size_t k1 = std::min(groups, k0 + kBlock);
        for (unsigned i = 0; i < G; i += g) {
            const size_t v = i / ub, y = i / 8;
            const unsigned vs = i % ub, ys = i % 8;
            const uint32_t *iv = u.data() + v;
            uint8_t *oy = o + y;
            // Relies on the zeroed output, since the pieces of a byte are ORed in by separate
            // passes.
            for (size_t k = k0; k < k1; ++k)
                oy[k * bpg] = static_cast<uint8_t>(oy[k * bpg] | (((iv[k * vpg] >> vs) & mask) << ys));
        }
    }
    return out;
}

// Returns a static buffer that the next call overwrites; copy the text if it must last, and do not
// call from several threads at once.
const char *cmodel_format_time()
{
    static char buf[20];
    std::time_t t = std::time(nullptr);
    std::tm tmv;
    localtime_r(&t, &tmv);
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tmv);
    return buf;
}

namespace {

// The array library's text for an element count that does not fit a shape.
constexpr const char *kReshapeText = "Cannot reshape with incorrect number of elements. Do you mean to resize?";

// Widths inside the loaders' contract: weight codes of 2 to 8 bits, inputs
// of at least 4 bits whose quarter divides 32 (so both group sizes are
// whole and not zero).
void check_widths(const char *func, int wbits, int ibits)
{
    if (wbits < 2 || wbits > 8)
        throw_invalid_params(kModule, __LINE__, func, "wbits must be 2 to 8, now wbits = %d", wbits);
    if (ibits < 4 || 32 % (ibits / 4) != 0)
        throw_invalid_params(kModule, __LINE__, func,
                             "ibits must be at least 4 with ibits / 4 dividing 32, now ibits = %d", ibits);
}

struct fpga_groups_t {
    int oc_group, ic_group, c4, wb2;
    int32_t mask;
};

fpga_groups_t groups_of(int wbits, int ibits)
{
    fpga_groups_t g;
    // With wbits 4 and ibits 8: wb2 = 2, oc_group = 16, c4 = 2, ic_group = 16, mask = 15. c4 times
    // ic_group is 32 for each input width that check_widths admits.
    g.wb2 = wbits / 2;
    g.oc_group = 32 / g.wb2;
    g.c4 = ibits / 4;
    g.ic_group = 32 / g.c4;
    g.mask = (int32_t{1} << wbits) - 1;
    return g;
}

// p x ceil(n / p): the quotient in single precision, the product in double,
// truncated; a result beyond int is refused.
int padded(int n, int p, const char *what)
{
    // 33 in groups of 16 gives 2.0625, rounded up to 3, so 48; 32 stays 32.
    const double v = static_cast<double>(p) * static_cast<double>(std::ceil(static_cast<float>(n) / static_cast<float>(p)));
    if (!(v <= static_cast<double>(std::numeric_limits<int>::max())) || v < static_cast<double>(std::numeric_limits<int>::min()))
        throw_invalid_params(kModule, __LINE__, "fpga_padded_dims", "padded %s count of %d does not fit an int", what, n);
    return static_cast<int>(v);
}

// A bound of an axis of extent n: negative counts back from the end, then
// clamped to 0..n.
size_t corner_bound(int b, size_t n)
{
    int64_t v = b;
    if (v < 0)
        v += static_cast<int64_t>(n);
    return static_cast<size_t>(std::clamp<int64_t>(v, 0, static_cast<int64_t>(n)));
}

} // namespace

// Splits a stream of interleaved 32-bit words: even positions go to the first array, odd ones to
// the second. Five words give three and two.
std::pair<xt::xtensor<int32_t, 1>, xt::xtensor<int32_t, 1>> load_fpga_bt(const void *data, size_t size)
{
    if (size % 4 != 0)
        throw_invalid_params(kModule, __LINE__, "load_fpga_bt", "size %zd cant be int32_t", static_cast<ssize_t>(size));
    if (!data && size)
        throw_invalid_params(kModule, __LINE__, "load_fpga_bt", "no data for %zu bytes", size);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const size_t words = size / 4;
    xt::xtensor<int32_t, 1> first = xt::xtensor<int32_t, 1>::from_shape({(words + 1) / 2});
    xt::xtensor<int32_t, 1> second = xt::xtensor<int32_t, 1>::from_shape({words / 2});
    for (size_t i = 0; i < words; ++i) {
        const uint8_t *w = p + 4 * i;
        // Bytes are joined lowest first, so neither the host's byte order nor the alignment of
        // data matters.
        const uint32_t u = static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
                           static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24;
        (i % 2 ? second : first)(i / 2) = static_cast<int32_t>(u);
    }
    return {std::move(first), std::move(second)};
}

std::pair<int, int> fpga_padded_dims(int oc, int ic, int wbits, int ibits)
{
    check_widths("fpga_padded_dims", wbits, ibits);
    const fpga_groups_t g = groups_of(wbits, ibits);
    return {padded(oc, g.oc_group, "output channel"), padded(ic, g.ic_group, "input channel")};
}

// Gives the weight blob's size in bytes, then that of a blob with 8 bytes per padded output
// channel. For oc 20, ic 3, wbits 4, ibits 8 the padded counts are 32 and 16, so 4 * 2 * 32 * 16 *
// 9 / 8 = 4608 and 32 * 8 = 256.
std::pair<int, int> fpga_blob_sizes(int oc, int ic, int wbits, int ibits)
{
    const std::pair<int, int> dims = fpga_padded_dims(oc, ic, wbits, ibits);
    int32_t w = 0, b = 0;
    if (__builtin_mul_overflow(static_cast<int32_t>(wbits), static_cast<int32_t>(ibits / 4), &w) ||
        __builtin_mul_overflow(w, dims.first, &w) || __builtin_mul_overflow(w, dims.second, &w) ||
        __builtin_mul_overflow(w, 9, &w) || __builtin_mul_overflow(dims.first, 8, &b))
        throw_invalid_params(kModule, __LINE__, "fpga_blob_sizes",
                             "blob sizes of %d x %d channels do not fit 32 bits", dims.first, dims.second);
    return {w / 8, b};
}

// Expects levels, the odd numbers from -mask to mask, and overwrites the caller's array with the
// codes 0 to mask, so the same array cannot be decoded twice. The axes are input block, output
// block, output channel in the block, 3, 3, then the packed codes.
xt::xtensor<int32_t, 4> decode_fpga_weight(xt::xarray<int32_t> &weights, int wbits, int ibits)
{
    check_widths("decode_fpga_weight", wbits, ibits);
    if (weights.dimension() < 5)
        throw_invalid_params(kModule, __LINE__, "decode_fpga_weight",
                             "weights need at least 5 dimensions, now %zu", weights.dimension());
    const fpga_groups_t g = groups_of(wbits, ibits);
    const auto &sh = weights.shape();
    if (sh[2] != static_cast<size_t>(g.oc_group))
        throw npu_instructor::AssertionError(npu_location_header(kModule, __LINE__, "decode_fpga_weight"));
    if (sh[3] != 3 || sh[4] != 3)
        throw npu_instructor::AssertionError(npu_location_header(kModule, __LINE__, "decode_fpga_weight"));
    const size_t s0 = sh[0], s1 = sh[1], s2 = sh[2];
    const size_t icg = static_cast<size_t>(g.ic_group), c4 = static_cast<size_t>(g.c4);
    const size_t wb2 = static_cast<size_t>(g.wb2);
    const size_t L = 9 * icg * c4; // codes per (a, b, c) the 8-dimensional form needs
    const uint64_t want = static_cast<uint64_t>(s0) * s1 * s2 * L;
    if (weights.size() != want)
        throw std::runtime_error(kReshapeText);

    // Levels to codes, in the caller's array.
    for (int32_t &x : weights)
        x = static_cast<int32_t>((static_cast<int64_t>(x) + g.mask) / 2);

    // 2-bit digits, those of one code adjacent, digit 0 lowest.
    const size_t rows = s0 * s1 * s2;
    xt::xarray<uint8_t> t = xt::xarray<uint8_t>::from_shape({s0, s1, s2, L * wb2});
    const int32_t *code = weights.data();
    uint8_t *dig = t.data();
    if (wb2 >= 2) {
        for (size_t r = 0; r < rows; ++r)
            for (size_t j = 0; j < L; ++j)
                for (size_t i = 0; i < wb2; ++i)
                    dig[(r * L + j) * wb2 + i] = static_cast<uint8_t>((code[r * L + j] >> (2 * i)) & 3);
    } else {
        // One digit per code: the code is stored whole, without the mask with 3, so a 3-bit code
        // such as 5 also survives.
        for (size_t k = 0; k < rows * L; ++k)
            dig[k] = static_cast<uint8_t>(code[k]);
    }
    // The 8-dimensional form (s0, s1, s2, wb2, 3, 3, icg, c4), transposed
    // to (s1, s2, s0, icg, 3, 3, wb2, c4) and read as (OC', IC', 3, 3, wb2,
    // c4). Only index 0 of the last axis is read, and that axis stays last
    // through the transpose, so it is selected first.
    t.reshape({s0, s1, s2, wb2, size_t{3}, size_t{3}, icg, c4});
    const auto first = xt::view(t, xt::all(), xt::all(), xt::all(), xt::all(), xt::all(), xt::all(), xt::all(), 0);
    // Input block s0 moves next to icg and output block s1 next to s2, so that the reshape can
    // merge each pair into one channel index: with icg = 16, block 1 and lane 2 become input
    // channel 18. The digits end up last, adjacent for the loop below.
    xt::xarray<uint8_t> x = xt::transpose(first, {1, 2, 0, 6, 4, 5, 3});
    const size_t ocp = s1 * s2, icp = s0 * icg;
    x.reshape({ocp, icp, size_t{3}, size_t{3}, wb2});

    // Re-assemble the codes from their digits.
    xt::xtensor<int32_t, 4> out = xt::xtensor<int32_t, 4>::from_shape({ocp, icp, size_t{3}, size_t{3}});
    const uint8_t *xs = x.data();
    int32_t *o = out.data();
    const size_t kernels = ocp * icp * 9;
    for (size_t k = 0; k < kernels; ++k) {
        uint8_t r = 0;
        for (size_t i = 0; i < wb2; ++i)
            r = static_cast<uint8_t>(r | xs[k * wb2 + i] << (2 * i));
        // Code to level again: with mask 15, code 10 becomes 20 - 15 = 5, and the earlier step had
        // (5 + 15) / 2 = 10.
        o[k] = 2 * static_cast<int32_t>(r) - g.mask;
    }
    return out;
}

// Unpacks the blob into levels in the block layout, lets decode_fpga_weight reorder them into
// padded (output, input, 3, 3) form, then cuts the result back to oc and ic.
xt::xtensor<int32_t, 4> load_fpga_weight(const uint8_t *blob, size_t n, int wbits, int ibits, int oc, int ic)
{
    check_widths("load_fpga_weight", wbits, ibits);
    if (!blob && n)
        throw_invalid_params(kModule, __LINE__, "load_fpga_weight", "no blob for %zu bytes", n);
    const fpga_groups_t g = groups_of(wbits, ibits);
    const std::pair<int, int> dims = fpga_padded_dims(oc, ic, wbits, ibits);
    // A negative count would turn into a huge size when cast for the shape.
    if (dims.first < 0 || dims.second < 0)
        throw std::runtime_error(kReshapeText);
    // Codes do not cross bytes: 4 bits give two per byte, 3 bits also two with the top two bits
    // unused, and 5 to 8 bits give one.
    const size_t per_byte = static_cast<size_t>(8 / wbits);
    const std::vector<size_t> shape = {static_cast<size_t>(dims.second / g.ic_group),
                                       static_cast<size_t>(dims.first / g.oc_group),
                                       static_cast<size_t>(g.oc_group), 3, 3,
                                       static_cast<size_t>(g.ic_group * g.c4)};
    uint64_t elements = 1;
    for (size_t e : shape)
        if (__builtin_mul_overflow(elements, static_cast<uint64_t>(e), &elements))
            throw std::runtime_error(kReshapeText);
    // The blob must fit exactly. For the 4608-byte example of fpga_blob_sizes the shape is 1 * 2 *
    // 16 * 3 * 3 * 32 = 9216 codes, two per byte.
    if (elements != static_cast<uint64_t>(n) * per_byte)
        throw std::runtime_error(kReshapeText);

    // Codes to levels (2 k - mask), so that each code keeps its own level
    // through the decoder, which takes levels.
    xt::xarray<int32_t> w = xt::xarray<int32_t>::from_shape(shape);
    int32_t *lv = w.data();
    const unsigned ub = static_cast<unsigned>(wbits);
    // The lowest bits hold the first code: byte 0xA3 at 4 bits gives codes 3 and 10, levels -9 and
    // 5. The size check above guarantees that the loop fills the uninitialised array.
    for (size_t r = 0; r < n; ++r)
        for (size_t t = 0; t < per_byte; ++t)
            lv[r * per_byte + t] = 2 * static_cast<int32_t>((blob[r] >> (t * ub)) & static_cast<unsigned>(g.mask)) - g.mask;
    const xt::xtensor<int32_t, 4> full = decode_fpga_weight(w, wbits, ibits);
    const size_t oe = corner_bound(oc, full.shape()[0]), ie = corner_bound(ic, full.shape()[1]);
    return xt::view(full, xt::range(size_t{0}, oe), xt::range(size_t{0}, ie), xt::all(), xt::all());
}
