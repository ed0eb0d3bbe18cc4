#include "npu_backend/lowbit_utils.h"

#include "npu_backend/cmodel_log.h"
#include "npu_backend/npu_errors.h"

#include <algorithm>
#include <cmath>
#include <ctime>


namespace {

constexpr const char *kModule = "utils/lowbit_utils";
constexpr size_t kBlock = 1024; // groups per cache block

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
            const size_t v = i / ub, y = i / 8;
            const unsigned vs = i % ub, ys = i % 8;
            int32_t *ov = o + v;
            const uint8_t *iy = in + y;
            for (size_t k = k0; k < k1; ++k)
                ov[k * vpg] = static_cast<int32_t>(static_cast<uint32_t>(ov[k * vpg]) |
                                                   (((static_cast<uint32_t>(iy[k * bpg]) >> ys) & mask) << vs));
        }
    }
    if (is_signed && ub < 32) {
        const uint32_t half = 1u << (ub - 1), full = 1u << ub;
        for (size_t k = 0; k < count; ++k) {
            uint32_t u = static_cast<uint32_t>(o[k]);
            o[k] = u >= half ? static_cast<int32_t>(static_cast<int64_t>(u) - full) : static_cast<int32_t>(u);
        }
    }
    return out;
}

xt::xtensor<uint8_t, 1> simple_data_encode(const xt::xarray<float> &d, int bits, int is_signed)
{
    if (bits < 0 || bits > 32)
        throw_invalid_params(kModule, __LINE__, "simple_data_encode", "bits must be 0 to 32, now bits = %d", bits);
    const size_t N = d.size();
    const unsigned ub = static_cast<unsigned>(bits);
    if (static_cast<uint32_t>(static_cast<uint32_t>(N) * ub) % 8 != 0)
        cmodel_fatal("d_u32.size() * bits % 8 == 0", kModule, "simple_data_encode", __LINE__);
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
            for (size_t k = k0; k < k1; ++k)
                oy[k * bpg] = static_cast<uint8_t>(oy[k * bpg] | (((iv[k * vpg] >> vs) & mask) << ys));
        }
    }
    return out;
}

const char *cmodel_format_time()
{
    static char buf[20];
    std::time_t t = std::time(nullptr);
    std::tm tmv;
    localtime_r(&t, &tmv);
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tmv);
    return buf;
}
