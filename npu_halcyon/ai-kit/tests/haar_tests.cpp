// The HAAR register block against an independent statement of its formulas
// (single precision in the same order), byte for byte, and the packing of a
// model's HAAR and handshake inputs.
#include <cmath>
#include <cstring>
#include <memory>

#include "haar_inner.h"
#include "kit_test_util.h"
#include "kz_ai_kit_haar.h"

namespace {

using kz_ai_kit::rtv_haar_register_t;

uint16_t refCode(float x) {
    if (!(x > 0.0f))
        return 0;
    int e = static_cast<int>(std::floor(std::log2(x)));
    long m = std::lround(static_cast<double>(x) * std::pow(2.0, -e) * 512.0);
    return static_cast<uint16_t>((m % 512) + e * 512);
}

uint8_t refWeight(float w) {
    float v = w * 128.0f;
    return v > 0.0f ? static_cast<uint8_t>(static_cast<uint32_t>(v) % 256u) : 0;
}

// The block the formulas give: G the gain, w the band weights, the three
// scales, the weight tables already as bytes.
rtv_haar_register_t refBlock(int32_t mode, const float *lin, const float *quad, float offset, float g, const float w[4],
                             float strength, float shrink, float blend, const float *lut, const uint8_t *sw,
                             const uint8_t *bw, bool inRange) {
    rtv_haar_register_t r;
    std::memset(&r, 0, sizeof r);
    r.offset = static_cast<uint16_t>(static_cast<uint32_t>(offset * 256.0f));
    bool s = mode > 0 && mode % 2 == 1, b = mode == 2 || mode == 3;
    r.en_shrinkage_coeff = r.en_shrinkage_weight = s;
    r.en_blend_coeff = r.en_blend_weight = r.en_strength_lut = b;
    r.en_offset = 1;
    if (!inRange)
        return r;
    for (int c = 0; c < 4; ++c) {
        float slope = lin[2 * c], icpt = lin[2 * c + 1];
        float q2 = quad[3 * c], q1 = quad[3 * c + 1], q0 = quad[3 * c + 2];
        float a = icpt + g * slope;
        float bq = (g * q1 + (g * q2) * g) + q0;
        r.shrinkage_coeff[c] = refCode(shrink * (a * w[c]));
        r.shrinkage_coeff[c + 4] = refCode(shrink * ((bq * w[c]) * w[c]));
        r.blend_coeff[c] = refCode(blend * (a * w[c]));
        r.blend_coeff[c + 4] = refCode(blend * ((bq * w[c]) * w[c]));
    }
    for (int j = 0; j < 128; ++j)
        r.strength_lut[j] = refCode(lut[j] * strength / shrink);
    std::memcpy(r.shrinkage_weight, sw, 256);
    std::memcpy(r.blend_weight, bw, 256);
    return r;
}

// A parameter set with values in every field, seeded.
std::unique_ptr<KZ_AI_KIT_HAAR_Params> params(int32_t mode, uint32_t seed) {
    auto p = std::make_unique<KZ_AI_KIT_HAAR_Params>();
    std::memset(p.get(), 0, sizeof *p);
    p->mode = mode;
    auto f = [&](uint32_t k) { return 0.05f + static_cast<float>((seed * 31u + k * 17u) % 97u) / 61.0f; };
    for (int i = 0; i < 8; ++i)
        p->lin_coeff[i] = f(i) - (i % 3 == 0 ? 0.4f : 0.0f);
    for (int i = 0; i < 12; ++i)
        p->quad_coeff[i] = f(i + 8) * (i % 2 ? 1.0f : 0.25f);
    p->offset = 3.7f + static_cast<float>(seed);
    for (int c = 0; c < 4; ++c)
        p->band_weight[c] = f(c + 20);
    p->strength_scale = 1.25f;
    p->shrinkage_scale = 0.75f + 0.01f * static_cast<float>(seed);
    p->blend_scale = 2.5f;
    for (int e = 0; e < 256; ++e) {
        p->blend_weight[e] = static_cast<float>(e) / 129.0f;
        p->shrinkage_weight[e] = 1.999f - static_cast<float>(e) / 130.0f;
    }
    for (int j = 0; j < 128; ++j)
        p->strength_lut[j] = f(j + 30) * 8.0f;
    for (int k = 0; k < 9; ++k) {
        p->gain_points[k] = static_cast<float>(1 << k);
        for (int c = 0; c < 4; ++c)
            p->band_weight_by_gain[k][c] = f(k * 4 + c + 40);
        p->strength_scale_by_gain[k] = 1.0f + 0.125f * static_cast<float>(k);
        p->shrinkage_scale_by_gain[k] = 0.5f + 0.0625f * static_cast<float>(k);
        p->blend_scale_by_gain[k] = 3.0f - 0.25f * static_cast<float>(k);
        for (int e = 0; e < 256; ++e) {
            p->blend_weight_by_gain[k][e] = static_cast<float>((e * (k + 1)) % 255) / 128.0f;
            p->shrinkage_weight_by_gain[k][e] = static_cast<float>((e + 13 * k) % 256) / 128.0f;
        }
    }
    p->gain = 3.0f;
    return p;
}

rtv_haar_register_t plainRef(const KZ_AI_KIT_HAAR_Params &p, float g) {
    uint8_t sw[256], bw[256];
    for (int e = 0; e < 256; ++e) {
        sw[e] = refWeight(p.shrinkage_weight[e]);
        bw[e] = refWeight(p.blend_weight[e]);
    }
    return refBlock(p.mode, p.lin_coeff, p.quad_coeff, p.offset, g, p.band_weight, p.strength_scale, p.shrinkage_scale,
                    p.blend_scale, p.strength_lut, sw, bw, true);
}

// Interpolation in interval j at gain g.
rtv_haar_register_t interpRef(const KZ_AI_KIT_HAAR_Params &p, int j, bool inRange) {
    float g = p.gain;
    if (!inRange)
        return refBlock(p.mode, p.lin_coeff, p.quad_coeff, p.offset, g, nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                        false);
    float lo = p.gain_points[j], hi = p.gain_points[j + 1];
    float t = (hi - g) / (hi - lo), v = 1.0f - t;
    float w[4];
    for (int c = 0; c < 4; ++c)
        w[c] = v * p.band_weight_by_gain[j + 1][c] + t * p.band_weight_by_gain[j][c];
    uint8_t sw[256], bw[256];
    for (int e = 0; e < 256; ++e) {
        float b = std::floor((v * p.blend_weight_by_gain[j + 1][e] + t * p.blend_weight_by_gain[j][e]) * 128.0f);
        float s = std::floor((t * p.shrinkage_weight_by_gain[j][e] + v * p.shrinkage_weight_by_gain[j + 1][e]) * 128.0f);
        bw[e] = static_cast<uint8_t>(static_cast<uint32_t>(b) % 256u);
        sw[e] = static_cast<uint8_t>(static_cast<uint32_t>(s) % 256u);
    }
    return refBlock(p.mode, p.lin_coeff, p.quad_coeff, p.offset, g, w,
                    v * p.strength_scale_by_gain[j + 1] + t * p.strength_scale_by_gain[j],
                    v * p.shrinkage_scale_by_gain[j + 1] + t * p.shrinkage_scale_by_gain[j],
                    v * p.blend_scale_by_gain[j + 1] + t * p.blend_scale_by_gain[j], p.strength_lut, sw, bw, true);
}

void expectSame(const rtv_haar_register_t &got, const rtv_haar_register_t &want) {
    EXPECT_EQ(std::memcmp(got.shrinkage_coeff, want.shrinkage_coeff, 16), 0);
    EXPECT_EQ(std::memcmp(got.blend_coeff, want.blend_coeff, 16), 0);
    EXPECT_EQ(std::memcmp(got.strength_lut, want.strength_lut, 256), 0);
    EXPECT_EQ(std::memcmp(got.shrinkage_weight, want.shrinkage_weight, 256), 0);
    EXPECT_EQ(std::memcmp(got.blend_weight, want.blend_weight, 256), 0);
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.en_shrinkage_coeff, want.en_shrinkage_coeff);
    EXPECT_EQ(got.en_blend_coeff, want.en_blend_coeff);
    EXPECT_EQ(got.en_strength_lut, want.en_strength_lut);
    EXPECT_EQ(got.en_shrinkage_weight, want.en_shrinkage_weight);
    EXPECT_EQ(got.en_blend_weight, want.en_blend_weight);
    EXPECT_EQ(got.en_offset, 1);
}

TEST(Haar, ValueCode) {
    struct Case {
        float x;
        uint16_t code;
    } cases[] = {{1.0f, 0x0000}, {1.5f, 0x0100}, {3.0f, 0x0300}, {0.5f, 0xFE00}, {0.0f, 0},
                 {-2.0f, 0},     {NAN, 0},       {1.9999f, 0x0000}, {0.75f, 0xFF00}, {1024.0f, 0x1400}};
    for (const Case &c : cases)
        EXPECT_EQ(kz_ai_kit::haar_value_code(c.x), c.code) << c.x;
    for (float x : {0.001f, 0.3f, 7.77f, 123.456f, 65000.0f})
        EXPECT_EQ(kz_ai_kit::haar_value_code(x), refCode(x)) << x;
}

// Every mode, both paths, gains between, on and outside the gain points,
// and two equal gain points.
TEST(Haar, RegisterBlockTable) {
    struct Case {
        const char *what;
        int32_t mode;
        bool interpolate;
        float gain;
        int interval;  // -1: outside every interval
        bool equalPoints = false;
    } cases[] = {
        {"mode 0 plain", 0, false, 3.0f, 0},
        {"mode 1 plain", 1, false, 5.5f, 0},
        {"mode 2 plain", 2, false, 0.25f, 0},
        {"mode 3 plain", 3, false, 300.0f, 0},
        {"mode -1 plain", -1, false, 2.0f, 0},
        {"mode 5 plain", 5, false, 2.0f, 0},
        {"between 2 and 4", 3, true, 3.0f, 1},
        {"between 128 and 256", 1, true, 200.5f, 7},
        {"on the inner point 8", 3, true, 8.0f, 3},
        {"on the first point", 2, true, 1.0f, 0},
        {"on the last point", 3, true, 256.0f, 7},
        {"below the range", 3, true, 0.5f, -1},
        {"above the range", 3, true, 300.0f, -1},
        {"equal points 4 and 4, gain 4", 3, true, 4.0f, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto p = params(c.mode, static_cast<uint32_t>(c.mode + 3));
        p->interpolate = c.interpolate;
        p->gain = c.gain;
        if (c.equalPoints)
            p->gain_points[3] = 4.0f;  // points 2 and 3 both 4: the interval 2-3 is skipped
        rtv_haar_register_t got;
        std::memset(&got, 0, sizeof got);
        kz_ai_kit::rtv_params_to_rtv_register_value(p.get(), &got);
        rtv_haar_register_t want = c.interpolate ? interpRef(*p, c.interval, c.interval >= 0) : plainRef(*p, c.gain);
        expectSame(got, want);
    }
    // On a point the point's own tables come back.
    auto p = params(3, 9);
    p->interpolate = 1;
    p->gain = 16.0f;
    rtv_haar_register_t got;
    std::memset(&got, 0, sizeof got);
    kz_ai_kit::rtv_params_to_rtv_register_value(p.get(), &got);
    for (int e = 0; e < 256; ++e)
        ASSERT_EQ(got.blend_weight[e], refWeight(p->blend_weight_by_gain[4][e])) << e;
    kz_ai_kit::rtv_params_to_rtv_register_value(nullptr, &got);
    kz_ai_kit::rtv_params_to_rtv_register_value(p.get(), nullptr);
}

// The generic filling's record: the plain path at its own gain; null gives
// a zero block.
TEST(Haar, EntryRecord) {
    auto p = params(3, 4);
    haar_entry_params_t e;
    std::memcpy(&e, p.get(), offsetof(haar_entry_params_t, gain));
    e.gain = 6.5f;
    rtv_haar_register_t got;
    std::memset(&got, 0xAB, sizeof got);
    kz_ai_kit::make_rtv_haar(&got, &e);
    expectSame(got, plainRef(*p, 6.5f));
    kz_ai_kit::make_rtv_haar(&got, nullptr);
    rtv_haar_register_t zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
}

struct Info {
    std::vector<KZ_JOINT_IOMETA_T> metas;
    std::vector<KZ_JOINT_EXTRA_META_T> extras;
    KZ_JOINT_IO_INFO_T info;
    Info(const std::vector<std::pair<uint32_t, uint32_t>> &inputs) : metas(inputs.size()), extras(inputs.size()) {
        std::memset(&info, 0, sizeof info);
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::memset(&metas[i], 0, sizeof metas[i]);
            std::memset(&extras[i], 0, sizeof extras[i]);
            extras[i].eRtvType = static_cast<KZ_JOINT_RTV_TYPE_T>(inputs[i].first);
            metas[i].pExtraMeta = inputs[i].first == 99 ? nullptr : &extras[i];
            metas[i].nSize = inputs[i].second;
        }
        info.pInputs = metas.data();
        info.nInputSize = static_cast<KZ_U32>(metas.size());
    }
};

TEST(Haar, PackInputTensors) {
    auto p = params(1, 2);
    rtv_haar_register_t r = plainRef(*p, p->gain);
    uint32_t eus[4] = {1, 2, 3, 4};
    KZ_AI_KIT_SyncEus sync{eus, 2};
    Info in({{0, 100},
             {KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF, 16},
             {KZ_JOINT_RTV_HAAR_BLEND_COEFF, 16},
             {KZ_JOINT_RTV_HAAR_STRENGTH_LUT, 256},
             {KZ_JOINT_RTV_HAAR_BLEND_WEIGHT, 256},
             {KZ_JOINT_RTV_HAAR_SHRINKAGE_WEIGHT, 256},
             {KZ_JOINT_RTV_HAAR_OFFSET, 4},
             {KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS, 16}});
    std::vector<KZ_JOINT_IO_BUFFER_T> bufs(8);
    std::memset(bufs.data(), 0x5A, bufs.size() * sizeof bufs[0]);
    std::vector<std::vector<uint8_t>> storage;
    ASSERT_EQ(pack_haar_param_to_input_tensor(p.get(), &in.info, bufs, storage, 1, &sync), 0);
    EXPECT_EQ(storage.size(), 7u);
    EXPECT_EQ(bufs[0].phyAddr, 0x5A5A5A5Au) << "the image input is the caller's";
    auto bytes = [&](int i) {
        const uint8_t *d = static_cast<const uint8_t *>(bufs[i].pVirAddr);
        return std::vector<uint8_t>(d, d + bufs[i].nSize);
    };
    auto img = [](const void *d, size_t n) {
        return std::vector<uint8_t>(static_cast<const uint8_t *>(d), static_cast<const uint8_t *>(d) + n);
    };
    EXPECT_EQ(bytes(1), img(r.shrinkage_coeff, 16));
    EXPECT_EQ(bufs[2].pVirAddr, nullptr) << "mode 1 leaves the blend pieces off";
    EXPECT_EQ(bufs[2].nSize, 16u);
    EXPECT_EQ(bufs[3].pVirAddr, nullptr);
    EXPECT_EQ(bufs[4].pVirAddr, nullptr);
    EXPECT_EQ(bytes(5), img(r.shrinkage_weight, 256));
    uint16_t off = static_cast<uint16_t>(r.offset);
    EXPECT_EQ(bytes(6), (std::vector<uint8_t>{static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8), 0, 0}));
    EXPECT_EQ(bytes(7), img(eus, 16));
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(bufs[i].phyAddr, 0u);

    struct Refusal {
        const char *what;
        std::vector<std::pair<uint32_t, uint32_t>> inputs;
    } refusals[] = {
        {"a coefficient tensor of 32", {{0, 4}, {KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF, 32}}},
        {"an offset of 2", {{0, 4}, {KZ_JOINT_RTV_HAAR_OFFSET, 2}}},
        {"a handshake list of the wrong size", {{0, 4}, {KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS, 8}}},
        {"an affine input", {{0, 4}, {KZ_JOINT_RTV_AFFINE, 96}}},
        {"an ordinary input", {{0, 4}, {0, 4}}},
        {"no extra meta", {{0, 4}, {99, 4}}},
    };
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.what);
        Info bad(c.inputs);
        std::vector<KZ_JOINT_IO_BUFFER_T> b(bad.metas.size());
        EXPECT_EQ(pack_haar_param_to_input_tensor(p.get(), &bad.info, b, storage, 1, &sync), KZ_AI_KIT_ERR_INVALID_PARAM);
    }
    // Nothing to pack; no parameters (every piece off but the offset word 0);
    // no handshake list.
    std::vector<KZ_JOINT_IO_BUFFER_T> b(8);
    EXPECT_EQ(pack_haar_param_to_input_tensor(p.get(), &in.info, b, storage, 8, &sync), 0);
    ASSERT_EQ(pack_haar_param_to_input_tensor(nullptr, &in.info, b, storage, 1, nullptr), 0);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(b[i].pVirAddr, nullptr) << i;
    EXPECT_EQ(b[7].pVirAddr, nullptr);
    EXPECT_EQ(b[7].nSize, 16u);
}

} // namespace
