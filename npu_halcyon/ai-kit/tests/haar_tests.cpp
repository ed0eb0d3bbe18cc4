// The HAAR register block against an independent statement of its formulas
// (single precision in the same order), byte for byte, and the packing of a
// model's HAAR and handshake inputs.
#include <cmath>
#include <cstring>
#include <memory>

#include "haar_inner.h"
#include "haar_ref.h"
#include "kit_test_util.h"
#include "kz_ai_kit_haar.h"

namespace {

using kz_ai_kit::rtv_haar_register_t;

using namespace href;

// Interpolation in interval j at gain g.
rtv_haar_register_t interpRef(const KZ_AI_KIT_HAAR_Params &p, int j, bool inRange) {
    // Only the offset and the enable flags are expected outside the gain range, and refBlock
    // returns before it would touch the null tables.
    float g = p.gain;
    if (!inRange)
        return refBlock(p.mode, p.lin_coeff, p.quad_coeff, p.offset, g, nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                        false);
    float lo = p.gain_points[j], hi = p.gain_points[j + 1];
    // t is the share of the lower point and v that of the upper. Gain 3 between 2 and 4 gives 0.5
    // each; gain 8 in interval 3 (8 to 16) gives t = 1, and gain 256 in interval 7 gives t = 0.
    // The two points of the interval must differ, or this divides by zero.
    float t = (hi - g) / (hi - lo), v = 1.0f - t;
    float w[4];
    for (int c = 0; c < 4; ++c)
        w[c] = v * p.band_weight_by_gain[j + 1][c] + t * p.band_weight_by_gain[j][c];
    uint8_t sw[256], bw[256];
    for (int e = 0; e < 256; ++e) {
        // The blend happens in float and is floored once at the end; converting each table to
        // bytes first would round twice. The by-gain tables of params are never negative, so the
        // unsigned cast is defined.
        float b = std::floor((v * p.blend_weight_by_gain[j + 1][e] + t * p.blend_weight_by_gain[j][e]) * 128.0f);
        float s = std::floor((t * p.shrinkage_weight_by_gain[j][e] + v * p.shrinkage_weight_by_gain[j + 1][e]) * 128.0f);
        bw[e] = static_cast<uint8_t>(static_cast<uint32_t>(b) % 256u);
        sw[e] = static_cast<uint8_t>(static_cast<uint32_t>(s) % 256u);
    }
    // The three scales are interpolated like the weights, whereas the strength table has no
    // by-gain form and goes in as it is.
    return refBlock(p.mode, p.lin_coeff, p.quad_coeff, p.offset, g, w,
                    v * p.strength_scale_by_gain[j + 1] + t * p.strength_scale_by_gain[j],
                    v * p.shrinkage_scale_by_gain[j + 1] + t * p.shrinkage_scale_by_gain[j],
                    v * p.blend_scale_by_gain[j + 1] + t * p.blend_scale_by_gain[j], p.strength_lut, sw, bw, true);
}

// Compares piece by piece so that a failure names the piece. The 16 bytes are eight 16-bit codes
// and the 256 bytes of strength_lut are 128 of them. The offset flag is checked against 1 itself,
// since it is set in every mode and even out of range.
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
    // Expected codes are worked by hand, independent of refCode. 0.75 is 1.5 * 2^-1, so 256 - 512
    // = -256, or 0xFF00; 1024 has exponent 10 and no fraction, so 5120, or 0x1400.
    struct Case {
        float x;
        uint16_t code;
    } cases[] = {{1.0f, 0x0000}, {1.5f, 0x0100}, {3.0f, 0x0300}, {0.5f, 0xFE00}, {0.0f, 0},
                 {-2.0f, 0},     {NAN, 0},       {1.9999f, 0x0000}, {0.75f, 0xFF00}, {1024.0f, 0x1400}};
    for (const Case &c : cases)
        EXPECT_EQ(kz_ai_kit::haar_value_code(c.x), c.code) << c.x;
    // These have no short binary form, so they exercise the rounding of the mantissa; the
    // reference supplies the expected code.
    for (float x : {0.001f, 0.3f, 7.77f, 123.456f, 65000.0f})
        EXPECT_EQ(kz_ai_kit::haar_value_code(x), refCode(x)) << x;
}

// Every mode, both paths, gains between, on and outside the gain points,
// and two equal gain points.
TEST(Haar, RegisterBlockTable) {
    // The interval is the index of the lower gain point and is read only when interpolate is set;
    // the plain cases carry an unused 0.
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
        // Adding 3 keeps the seed non-negative for mode -1, which gets seed 2, and gives each mode
        // its own values.
        auto p = params(c.mode, static_cast<uint32_t>(c.mode + 3));
        p->interpolate = c.interpolate;
        p->gain = c.gain;
        // Interval 3 now runs from 4 to 16, so gain 4 must give the tables of point 3. Interval 1
        // would end on the same gain but give those of point 2, and interval 2 would divide zero
        // by zero.
        if (c.equalPoints)
            p->gain_points[3] = 4.0f;  // points 2 and 3 both 4: the interval 2-3 is skipped
        rtv_haar_register_t got;
        // A piece that the call does not write then reads as zero, which is what the reference
        // holds for a gain out of range.
        std::memset(&got, 0, sizeof got);
        kz_ai_kit::rtv_params_to_rtv_register_value(p.get(), &got);
        rtv_haar_register_t want = c.interpolate ? interpRef(*p, c.interval, c.interval >= 0) : plainRef(*p, c.gain);
        expectSame(got, want);
    }
    // On a point the point's own tables come back.
    auto p = params(3, 9);
    p->interpolate = 1;
    // Point 4 is 1 << 4 = 16, so the weight of its neighbour is zero and the bytes must equal its
    // own table exactly.
    p->gain = 16.0f;
    rtv_haar_register_t got;
    std::memset(&got, 0, sizeof got);
    kz_ai_kit::rtv_params_to_rtv_register_value(p.get(), &got);
    for (int e = 0; e < 256; ++e)
        ASSERT_EQ(got.blend_weight[e], refWeight(p->blend_weight_by_gain[4][e])) << e;
    // Neither null argument may crash the call; there is no result to compare.
    kz_ai_kit::rtv_params_to_rtv_register_value(nullptr, &got);
    kz_ai_kit::rtv_params_to_rtv_register_value(p.get(), nullptr);
}

// The generic filling's record: the plain path at its own gain; null gives
// a zero block.
TEST(Haar, EntryRecord) {
    auto p = params(3, 4);
    haar_entry_params_t e;
    // Copies everything ahead of gain, which works only while both structures have the same layout
    // up to that field. The by-gain tables are not wanted here.
    std::memcpy(&e, p.get(), offsetof(haar_entry_params_t, gain));
    // Differs from the 3.0 that params sets, so the comparison shows that the record's own gain is
    // used.
    e.gain = 6.5f;
    rtv_haar_register_t got;
    // A non-zero fill exposes any compared field that the call forgets to write.
    std::memset(&got, 0xAB, sizeof got);
    kz_ai_kit::make_rtv_haar(&got, &e);
    expectSame(got, plainRef(*p, 6.5f));
    // The block still holds the previous result, so the zero comparison proves that it is cleared
    // and not just left alone.
    kz_ai_kit::make_rtv_haar(&got, nullptr);
    rtv_haar_register_t zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
}

// Builds model input descriptions from pairs of runtime-variable type and byte size. The info
// points into metas, and metas into extras, so neither vector may be resized afterwards, and a
// copied Info would still point into its source.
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
            // Type 99 is this test's marker for an input without extra meta.
            metas[i].pExtraMeta = inputs[i].first == 99 ? nullptr : &extras[i];
            metas[i].nSize = inputs[i].second;
        }
        info.pInputs = metas.data();
        info.nInputSize = static_cast<KZ_U32>(metas.size());
    }
};

TEST(Haar, PackInputTensors) {
    // Mode 1 turns on the shrinkage pieces only, so one call covers both filled and switched-off
    // inputs.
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
    // The pattern tells an untouched buffer from one that was set to zero.
    std::memset(bufs.data(), 0x5A, bufs.size() * sizeof bufs[0]);
    std::vector<std::vector<uint8_t>> storage;
    // Packing starts at input 1, leaving input 0 to the caller.
    ASSERT_EQ(pack_haar_param_to_input_tensor(p.get(), &in.info, bufs, storage, 1, &sync), 0);
    // Seven entries for inputs 1 to 7: the switched-off pieces take an entry too.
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
    // The tensor is four bytes, low byte first, with the upper half zero. Seed 2 gives offset 5.7,
    // and 5.7 * 256 truncates to 1459, or 0x05B3, so the bytes are B3 05 00 00.
    EXPECT_EQ(bytes(6), (std::vector<uint8_t>{static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8), 0, 0}));
    // All four words are expected, the full 16 bytes of the tensor, although the second member of
    // sync is 2.
    EXPECT_EQ(bytes(7), img(eus, 16));
    // The packed data is handed over by virtual address alone.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(bufs[i].phyAddr, 0u);

    // Input 0 is skipped by the start index, so it is input 1 that must cause each refusal, even
    // where both are of the ordinary type 0.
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
    // Starting at 8 with eight inputs leaves an empty range, which counts as success.
    EXPECT_EQ(pack_haar_param_to_input_tensor(p.get(), &in.info, b, storage, 8, &sync), 0);
    ASSERT_EQ(pack_haar_param_to_input_tensor(nullptr, &in.info, b, storage, 1, nullptr), 0);
    // Stops before input 6, because the offset is packed even without parameters. The handshake
    // input at 7 is checked apart: no address, but its size still set.
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(b[i].pVirAddr, nullptr) << i;
    EXPECT_EQ(b[7].pVirAddr, nullptr);
    EXPECT_EQ(b[7].nSize, 16u);
}

} // namespace
