// Luma and chroma enhancement on pipe 0 of the simulated sensor and ISP: the
// module alone in the module list, checked by the records its block drivers
// received (the driver entry points are wrapped at link time, recorded per
// pipe, able to fail, and otherwise passed on). The interpolation, clip and
// sharpening values come from the reference script lce_ref.py.
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../alg/alg_fixture.h"
#include "kz_isp_alg.h"
#include "kz_isp_alg_testing.h"
#include "kz_isp_drv_lce.h"
#include "kz_velarn_iq.h"

namespace {

struct Calls {
    std::map<std::string, size_t> count;    // calls by entry point
    std::map<std::string, uint32_t> fail;   // entry points that fail (their result)
    std::vector<uint32_t> pipes;            // the pipe of each call
    std::vector<LceShpParam> shp;           // setup and update records, in order
    std::vector<LceCsetParam> cset;
    std::vector<LceLumaNrParam> luma;
    std::vector<LceChromaNrParam> chroma;
    std::vector<std::pair<LceYclipParam, LceCclipParam>> yc;
    std::vector<std::pair<uint8_t, uint8_t>> ycFlags; // the setup's range and processing flags
    void clear() { *this = Calls(); }
    size_t n(const std::string &f) const {
        auto it = count.find(f);
        return it == count.end() ? 0 : it->second;
    }
};
Calls g_calls;

// Counts a call; its forced result, or 0 to go on to the driver.
uint32_t seen(const char *f, uint32_t pipe) {
    ++g_calls.count[f];
    g_calls.pipes.push_back(pipe);
    auto it = g_calls.fail.find(f);
    return it == g_calls.fail.end() ? 0u : it->second;
}

} // namespace

extern "C" {
uint32_t __real_lce_init(IspDrvHandle *, uint32_t);
uint32_t __real_lce_deinit(IspDrvHandle *, uint32_t);
uint32_t __real_lce_partition_setup(uint32_t);
uint32_t __real_lce_shp_setup(IspDrvHandle *, uint32_t, const lce_shp_config *);
uint32_t __real_lce_shp_update(IspDrvHandle *, uint32_t, const lce_shp_config *);
uint32_t __real_lce_cset_setup(IspDrvHandle *, uint32_t, const lce_cset_config *);
uint32_t __real_lce_cset_update(IspDrvHandle *, uint32_t, const lce_cset_config *);
uint32_t __real_lce_luma_nr_setup(IspDrvHandle *, uint32_t, const lce_ynr_config *);
uint32_t __real_lce_ycproc_updae(IspDrvHandle *, uint32_t, const lce_ycproc_y *, const lce_ycproc_c *);
uint32_t __real_lce_ycrt_ycproc_setup(IspDrvHandle *, uint32_t, const lce_ycproc_y *, const lce_ycproc_c *, uint8_t,
                                      uint8_t);
uint32_t __real_lce_chroma_nr_setup(IspDrvHandle *, uint32_t, const lce_cnr_config *);

#define KZ_LCE_PASS(f, ...)                 \
    if (uint32_t r = seen(#f, pipe))        \
        return r;                           \
    return __real_##f(__VA_ARGS__)

uint32_t __wrap_lce_init(IspDrvHandle *h, uint32_t pipe) { KZ_LCE_PASS(lce_init, h, pipe); }
uint32_t __wrap_lce_deinit(IspDrvHandle *h, uint32_t pipe) { KZ_LCE_PASS(lce_deinit, h, pipe); }
uint32_t __wrap_lce_partition_setup(uint32_t pipe) { KZ_LCE_PASS(lce_partition_setup, pipe); }
uint32_t __wrap_lce_shp_setup(IspDrvHandle *h, uint32_t pipe, const lce_shp_config *c) {
    g_calls.shp.push_back(*c);
    KZ_LCE_PASS(lce_shp_setup, h, pipe, c);
}
uint32_t __wrap_lce_shp_update(IspDrvHandle *h, uint32_t pipe, const lce_shp_config *c) {
    g_calls.shp.push_back(*c);
    KZ_LCE_PASS(lce_shp_update, h, pipe, c);
}
uint32_t __wrap_lce_cset_setup(IspDrvHandle *h, uint32_t pipe, const lce_cset_config *c) {
    g_calls.cset.push_back(*c);
    KZ_LCE_PASS(lce_cset_setup, h, pipe, c);
}
uint32_t __wrap_lce_cset_update(IspDrvHandle *h, uint32_t pipe, const lce_cset_config *c) {
    g_calls.cset.push_back(*c);
    KZ_LCE_PASS(lce_cset_update, h, pipe, c);
}
uint32_t __wrap_lce_luma_nr_setup(IspDrvHandle *h, uint32_t pipe, const lce_ynr_config *c) {
    g_calls.luma.push_back(*c);
    KZ_LCE_PASS(lce_luma_nr_setup, h, pipe, c);
}
uint32_t __wrap_lce_ycproc_updae(IspDrvHandle *h, uint32_t pipe, const lce_ycproc_y *y, const lce_ycproc_c *c) {
    g_calls.yc.emplace_back(*y, *c);
    KZ_LCE_PASS(lce_ycproc_updae, h, pipe, y, c);
}
uint32_t __wrap_lce_ycrt_ycproc_setup(IspDrvHandle *h, uint32_t pipe, const lce_ycproc_y *y, const lce_ycproc_c *c,
                                      uint8_t range, uint8_t proc) {
    g_calls.yc.emplace_back(*y, *c);
    g_calls.ycFlags.emplace_back(range, proc);
    KZ_LCE_PASS(lce_ycrt_ycproc_setup, h, pipe, y, c, range, proc);
}
uint32_t __wrap_lce_chroma_nr_setup(IspDrvHandle *h, uint32_t pipe, const lce_cnr_config *c) {
    g_calls.chroma.push_back(*c);
    KZ_LCE_PASS(lce_chroma_nr_setup, h, pipe, c);
}
#undef KZ_LCE_PASS
}

namespace isptest {
namespace {

constexpr int32_t kProcFailed = 57347;

// The reference script's lines of a kind, as numbers.
std::vector<std::vector<int64_t>> expected(const std::string &kind) {
    std::vector<std::vector<int64_t>> out;
    std::ifstream in(KZ_LCE_EXPECTED);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string k;
        s >> k;
        if (k != kind)
            continue;
        std::vector<int64_t> v;
        int64_t x;
        while (s >> x)
            v.push_back(x);
        out.push_back(v);
    }
    return out;
}

// Records of the six stages: enabled, manual, with values of their own.
KZ_ISP_IQ_SHP_PARAM_T shpRecord() {
    KZ_ISP_IQ_SHP_PARAM_T p{};
    p.nShpEn = 1;
    p.tManualParam.nShpCoring = 9;
    p.tManualParam.tShpEd = {100, -1, 77};
    p.tManualParam.tGain.nShpGain[0] = 12;
    p.tManualParam.tGain.nShpGain[1] = 13;
    p.tManualParam.tGain.nShpLimit[0] = -1;
    p.tManualParam.tGain.nShpLimit[1] = 1023;
    p.tManualParam.tGain.nShpOsLimit[0] = -1;
    p.tManualParam.tGain.nShpOsLimit[1] = 5;
    p.tManualParam.tGain.nShpOsGain = 8;
    const int16_t k[3][3] = {{300, -20, -3}, {-20, -10, 0}, {-3, 0, -512}};
    memcpy(p.tManualParam.tHpfLut.nShpHpfLut, k, sizeof k);
    return p;
}
KZ_ISP_IQ_CSET_PARAM_T csetRecord() {
    KZ_ISP_IQ_CSET_PARAM_T p{};
    p.nCsetEn = 1;
    p.nCsetIoFlag = 1;
    p.tManualParam.tColor.nCsetColor[0] = -100;
    p.tManualParam.tColor.nCsetColor[1] = 7;
    p.tManualParam.tCenter = {600, {300, -512}};
    p.tManualParam.tRadius = {{10, 20, 511}};
    p.tManualParam.tGrad = {{1, 2, 15}};
    return p;
}
KZ_ISP_IQ_LUMA_NR_PARAM_T lumaRecord() {
    KZ_ISP_IQ_LUMA_NR_PARAM_T p{};
    p.nYnrEn = 1;
    p.nDbpcEn = 1;
    for (int i = 0; i < 4; ++i) {
        p.tManualParam.nYnrSfLut[i] = static_cast<uint8_t>(200 + i);
        p.tManualParam.tNrLut.nYnrInvNrLut[i] = static_cast<uint16_t>(2000 + i);
        p.tManualParam.tDbpcEdLut.nDbpcEdOffsetLut[i] = static_cast<uint16_t>(1000 + i);
    }
    p.tManualParam.nDbpcEdSlope = 33;
    return p;
}
KZ_ISP_IQ_CHROMA_NR_PARAM_T chromaRecord() {
    KZ_ISP_IQ_CHROMA_NR_PARAM_T p{};
    p.nCnrEn = 1;
    p.nCcmpEn = 1;
    p.tManualParam.nCnrLevel = 16;
    for (int i = 0; i < 4; ++i)
        p.tManualParam.tCnrLut.nCnrInvNrLut[i] = static_cast<uint16_t>(100 * i);
    for (int i = 0; i < 8; ++i) {
        p.tManualParam.tYLut.nCcmpYLut[i] = static_cast<uint16_t>(1000 + i);
        p.tManualParam.tSatLut.nCcmpSatLut[i] = static_cast<uint16_t>(500 + i);
    }
    return p;
}
KZ_ISP_IQ_YCPROC_PARAM_T ycprocRecord() {
    KZ_ISP_IQ_YCPROC_PARAM_T p{};
    p.nCprocEn = 1;
    p.tManualParam = {49152, 32768, 49152, 32768};
    return p;
}
KZ_ISP_IQ_YCRT_PARAM_T ycrtRecord() {
    KZ_ISP_IQ_YCRT_PARAM_T p{};
    p.nYrt[0] = 10;
    p.nYrt[1] = 1000;
    p.nCrt[0] = -100;
    p.nCrt[1] = 300;
    p.tYRange = {{16, 235}, {0, 255}};
    p.tCbCrRange = {{16, 240}, {0, 255}};
    return p;
}

// An auto table of two points at the references `x0` and `x1`.
template <class A> void twoPoints(A &a, uint32_t x0, uint32_t x1) {
    a.nParamGrpNum = 2;
    a.nRefVal[0] = x0;
    a.nRefVal[1] = x1;
}

class Lce : public AlgPipe {
protected:
    void SetUp() override {
        AlgPipe::SetUp();
        if (HasFatalFailure())
            return;
        g_calls.clear();
        for (uint32_t id = 1; id < ISP_ALG_ID_NUM; ++id)
            if (id != ISP_ALG_LCE)
                isp_alg_testing_register(id, nullptr);
    }
    void TearDown() override {
        AlgPipe::TearDown();
        isp_alg_testing_reset();
        g_calls.clear();
    }
    void storeAll() {
        const auto shp = shpRecord();
        const auto cset = csetRecord();
        const auto luma = lumaRecord();
        const auto chroma = chromaRecord();
        const auto ycproc = ycprocRecord();
        const auto ycrt = ycrtRecord();
        ASSERT_EQ(kz_isp_pdb_set_lce_shp(0, &shp), 0u);
        ASSERT_EQ(kz_isp_pdb_set_lce_cset(0, &cset), 0u);
        ASSERT_EQ(kz_isp_pdb_set_lce_luma_nr(0, &luma), 0u);
        ASSERT_EQ(kz_isp_pdb_set_lce_chroma_nr(0, &chroma), 0u);
        ASSERT_EQ(kz_isp_pdb_set_lce_ycproc(0, &ycproc), 0u);
        ASSERT_EQ(kz_isp_pdb_set_lce_ycrt(0, &ycrt), 0u);
    }
    // The module in a full list, initialised: its init's result.
    int32_t init() {
        modules();
        inited = true;
        return lce()->init(&a);
    }
    IspAlgModule *lce() {
        IspAlgNode *n = mod->pList->pHead;
        if (!n)
            return nullptr;
        do {
            if (n->nId == ISP_ALG_LCE)
                return n->pModule;
            n = n->pNext;
        } while (n != mod->pList->pHead);
        return nullptr;
    }
    // One frame at a gain and lux: the module's result.
    int32_t frame(uint32_t gain, uint32_t lux = 100) {
        for (auto &g : result.tAe.nTotalGain)
            g = gain;
        result.tAe.nLux = lux;
        return lce()->process(&a, &result);
    }
    size_t driverCalls() const {
        size_t n = 0;
        for (const auto &c : g_calls.count)
            if (c.first != "lce_init" && c.first != "lce_deinit")
                n += c.second;
        return n;
    }
    IspModArg a{0, nullptr, nullptr, nullptr, nullptr};
    void modules(uint32_t type = ISP_PPL_FULL) {
        AlgPipe::modules(type);
        a = IspModArg{0, mod, stat.get(), nullptr, drv};
    }
};

std::vector<uint32_t> fieldsOf(const LceYclipParam &y, const LceCclipParam &c) {
    return {y.yclip_enable, y.v74[0], y.v74[1], y.v78,      y.range[0], y.range[1], c.cclip_enable,
            c.vc0[0],       c.vc0[1], c.vc0[2], c.vc0[3], c.range[0], c.range[1]};
}
bool sameClips(const std::pair<LceYclipParam, LceCclipParam> &got, const LceYclipParam &y, const LceCclipParam &c) {
    return fieldsOf(got.first, got.second) == fieldsOf(y, c);
}

uint32_t sf(const LceLumaNrParam &d, int i) { return d.v24[i].value | static_cast<uint32_t>(d.v24[i].unused) << 8; }

// The interpolation rule on the reference script's cases: end values
// outside the table, slope and offset inside, half away from zero, the
// first bracket of an unordered table, and the field form of -5 in every
// field width the stages use.
TEST_F(Lce, InterpolationMatchesReference) {
    const auto cases = expected("interp");
    ASSERT_GE(cases.size(), 34u);
    for (const auto &c : cases) {
        const uint32_t n = static_cast<uint32_t>(c[1]);
        std::vector<uint32_t> xs(c.begin() + 2, c.begin() + 2 + n);
        std::vector<int32_t> ys(c.begin() + 2 + n, c.begin() + 2 + 2 * n);
        const size_t at = 2 + 2 * n;
        int32_t plain = 0;
        const uint32_t reg = lce_interpo_calc(static_cast<uint32_t>(c[0]), n, xs.data(), ys.data(),
                                              static_cast<uint32_t>(c[at]), static_cast<uint32_t>(c[at + 1]), &plain);
        EXPECT_EQ(plain, c[at + 2]) << "x " << c[0];
        EXPECT_EQ(reg, static_cast<uint32_t>(c[at + 3])) << "x " << c[0];
    }
    // A table without points gives 0 and reads nothing.
    int32_t plain = 7;
    EXPECT_EQ(lce_interpo_calc(5, 0, nullptr, nullptr, 1, 6, &plain), 0u);
    EXPECT_EQ(plain, 0);
}

// The folding of the YC range and processing into the two clips on the
// reference script's cases (neutral, brightness, contrast 0, saturation,
// hue, compressed and reversed ranges, values beyond the fields).
TEST_F(Lce, ClipsMatchReference) {
    const auto cases = expected("clip");
    ASSERT_GE(cases.size(), 12u);
    for (const auto &c : cases) {
        LceYcInput in{};
        in.nYcrtEn = static_cast<uint8_t>(c[0]);
        in.nCprocEn = static_cast<uint8_t>(c[1]);
        for (int i = 0; i < 2; ++i) {
            in.nYrt[i] = static_cast<uint16_t>(c[2 + i]);
            in.nCrt[i] = static_cast<int16_t>(c[4 + i]);
            in.nYInputRange[i] = static_cast<uint8_t>(c[6 + i]);
            in.nYOutputRange[i] = static_cast<uint8_t>(c[8 + i]);
            in.nCInputRange[i] = static_cast<uint8_t>(c[10 + i]);
            in.nCOutputRange[i] = static_cast<uint8_t>(c[12 + i]);
        }
        in.nBrightness = static_cast<uint16_t>(c[14]);
        in.nContrast = static_cast<uint16_t>(c[15]);
        in.nSaturation = static_cast<uint16_t>(c[16]);
        in.nHue = static_cast<uint16_t>(c[17]);
        LceYclipParam y{};
        LceCclipParam cc{};
        ycrt_ycproc_coalesce_calc(&in, &y, &cc);
        const int64_t got[] = {y.v78,     y.v74[0],  y.v74[1],  y.range[0], y.range[1], cc.vc0[0],       cc.vc0[1],
                               cc.vc0[2], cc.vc0[3], cc.range[0], cc.range[1], y.yclip_enable, cc.cclip_enable};
        std::vector<int64_t> want(c.begin() + 18, c.end());
        want.push_back(want.back()); // one enable for both clips
        EXPECT_EQ(std::vector<int64_t>(std::begin(got), std::end(got)), want)
            << "b " << c[14] << " c " << c[15] << " s " << c[16] << " h " << c[17];
    }
    // The identity of the neutral values, as the block's own defaults.
    const auto &n = cases[0];
    EXPECT_EQ(std::vector<int64_t>(n.begin() + 18, n.end()),
              (std::vector<int64_t>{256, 512, 512, 4, 1016, 32, 0, 0, 32, 516, 504, 0}));
}

// Sharpening: a manual record programmed as it stands (negative fields in
// their field forms, the kernel unchanged); an auto record interpolated
// per moved frame with the kernel made to sum to zero, as the reference
// script has it, and read back as interpolated.
TEST_F(Lce, SharpeningKernelsMatchReference) {
    const auto shp = shpRecord();
    ASSERT_EQ(kz_isp_pdb_set_lce_shp(0, &shp), 0u);
    EXPECT_EQ(init(), kProcFailed); // the other five records are missing
    ASSERT_EQ(g_calls.shp.size(), 1u);
    const LceShpParam &m = g_calls.shp[0];
    EXPECT_EQ(m.enable, 1);
    EXPECT_EQ(m.v44, 9);
    EXPECT_EQ(m.v48[0], 100);
    EXPECT_EQ(m.v48[1], 255); // -1 in 1.6
    EXPECT_EQ(m.v48[2], 77);
    EXPECT_EQ(m.v50[0], 2047); // -1 in 8.2
    EXPECT_EQ(m.v50[1], 1023);
    EXPECT_EQ(m.v54[0], 255); // -1 in 5.2
    EXPECT_EQ(m.v58, 8);
    const uint16_t kernel[9] = {300, 1024 - 20, 1024 - 3, 1024 - 20, 1024 - 10, 0, 1024 - 3, 0, 512};
    EXPECT_EQ(std::vector<uint16_t>(m.kernel, m.kernel + 9), std::vector<uint16_t>(kernel, kernel + 9));

    // The reference script's scenario.
    const int32_t v[2][20] = {{16, 64, -8, 100, 20, 40, -100, 300, -20, 10, 4, 0, -2, -2, -2, -1, -1, -2, -1, -1},
                              {48, 128, 20, 50, 60, 10, 200, -1000, 30, -40, 8, 100, -40, 6, 7, -3, 9, -30, 11, -5}};
    KZ_ISP_IQ_SHP_PARAM_T p{};
    p.nShpEn = 1;
    p.nAutoMode = 1;
    p.nRefMode = 1;
    twoPoints(p.tAutoParam, 1024, 4096);
    for (int g = 0; g < 2; ++g) {
        p.tAutoParam.nShpCoring[g] = static_cast<uint8_t>(v[g][0]);
        p.tAutoParam.tShpEd[g] = {static_cast<uint8_t>(v[g][1]), static_cast<int8_t>(v[g][2]),
                                  static_cast<uint8_t>(v[g][3])};
        KZ_ISP_IQ_SHP_GAIN_T &t = p.tAutoParam.tGain[g];
        for (int i = 0; i < 2; ++i) {
            t.nShpGain[i] = static_cast<uint8_t>(v[g][4 + i]);
            t.nShpLimit[i] = static_cast<int16_t>(v[g][6 + i]);
            t.nShpOsLimit[i] = static_cast<int8_t>(v[g][8 + i]);
        }
        t.nShpOsGain = static_cast<uint8_t>(v[g][10]);
        for (int k = 0; k < 9; ++k)
            p.tAutoParam.tHpfLut[g].nShpHpfLut[k / 3][k % 3] = static_cast<int16_t>(v[g][11 + k]);
    }
    ASSERT_EQ(kz_isp_pdb_set_lce_shp(0, &p), 0u);
    const auto cases = expected("shp");
    ASSERT_EQ(cases.size(), 5u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        const size_t before = g_calls.shp.size();
        frame(static_cast<uint32_t>(c[0]));
        ASSERT_EQ(g_calls.shp.size(), before + 1);
        const LceShpParam &d = g_calls.shp.back();
        const int64_t got[20] = {d.v44,       d.v48[0],    d.v48[1],    d.v48[2],    d.v4c[0],    d.v4c[1],
                                 d.v50[0],    d.v50[1],    d.v54[0],    d.v54[1],    d.v58,       d.kernel[0],
                                 d.kernel[1], d.kernel[2], d.kernel[3], d.kernel[4], d.kernel[5], d.kernel[6],
                                 d.kernel[7], d.kernel[8]};
        EXPECT_EQ(std::vector<int64_t>(got, got + 20), std::vector<int64_t>(c.begin() + 1, c.end()));
    }
    // The first frame was the new record's full programming, the rest updates.
    EXPECT_EQ(g_calls.n("lce_shp_setup"), 2u);
    EXPECT_EQ(g_calls.n("lce_shp_update"), 4u);
    // The values in force read back as interpolated, before the kernel's
    // correction: at gain 8000 the second point.
    KZ_ISP_IQ_SHP_PARAM_T back{};
    ASSERT_EQ(kz_isp_pdb_get_lce_shp(0, &back), 0u);
    EXPECT_EQ(back.tManualParam.nShpCoring, 48);
    EXPECT_EQ(back.tManualParam.tShpEd.nOffset, 20);
    EXPECT_EQ(back.tManualParam.tGain.nShpLimit[1], -1000);
    EXPECT_EQ(back.tManualParam.tGain.nShpOsLimit[1], -40);
    EXPECT_EQ(back.tManualParam.tHpfLut.nShpHpfLut[0][0], 100);
    EXPECT_EQ(back.tManualParam.tHpfLut.nShpHpfLut[2][2], -5);
}

// The field form of an interpolated -5 (points {10, -10}) in every signed
// field of the sharpening and colour set records, manual colour set values
// as they stand, and the unsigned fields of the noise reductions as they
// are interpolated.
TEST_F(Lce, SignedFieldsAndWriteBacks) {
    KZ_ISP_IQ_SHP_PARAM_T s{};
    s.nShpEn = 1;
    s.nAutoMode = 1;
    s.nRefMode = 1;
    twoPoints(s.tAutoParam, 1024, 2048);
    KZ_ISP_IQ_CSET_PARAM_T c{};
    c.nCsetEn = 1;
    c.nAutoMode = 1;
    c.nRefMode = 1;
    twoPoints(c.tAutoParam, 1024, 2048);
    for (int g = 0; g < 2; ++g) {
        const int8_t v = g ? -10 : 10;
        s.tAutoParam.tShpEd[g].nOffset = v;
        for (int i = 0; i < 2; ++i) {
            s.tAutoParam.tGain[g].nShpLimit[i] = v;
            s.tAutoParam.tGain[g].nShpOsLimit[i] = v;
            c.tAutoParam.tColor[g].nCsetColor[i] = v;
            c.tAutoParam.tCenter[g].nCsetCenterUv[i] = v;
        }
        for (int k = 1; k < 9; ++k)
            s.tAutoParam.tHpfLut[g].nShpHpfLut[k / 3][k % 3] = v;
    }
    init();
    ASSERT_EQ(kz_isp_pdb_set_lce_shp(0, &s), 0u);
    ASSERT_EQ(kz_isp_pdb_set_lce_cset(0, &c), 0u);
    frame(1792); // the new records at 3/4 of the way: -5
    ASSERT_EQ(g_calls.shp.size(), 1u);
    ASSERT_EQ(g_calls.cset.size(), 1u);
    const LceShpParam &d = g_calls.shp[0];
    const LceCsetParam &e = g_calls.cset[0];
    const struct {
        const char *field;
        uint32_t got, bits; // bits: integer + fraction + sign
    } fields[] = {{"shp offset 1.6", d.v48[1], 8},     {"shp limit 8.2", d.v50[0], 11},  {"shp limit[1]", d.v50[1], 11},
                  {"shp os limit 5.2", d.v54[0], 8},   {"shp os limit[1]", d.v54[1], 8}, {"shp kernel 1.8", d.kernel[1], 10},
                  {"shp kernel[8]", d.kernel[8], 10},  {"cset colour 7.2", e.vb0[0], 10}, {"cset colour[1]", e.vb0[1], 10},
                  {"cset centre U 7.2", e.vb4[1], 10}, {"cset centre V", e.vb4[2], 10}};
    for (const auto &f : fields)
        EXPECT_EQ(f.got, (1u << f.bits) - 5u) << f.field;
    EXPECT_EQ(d.kernel[0], 120u); // 0 - (2 x 4 + 4 x 4) x -5
    KZ_ISP_IQ_CSET_PARAM_T cb{};
    ASSERT_EQ(kz_isp_pdb_get_lce_cset(0, &cb), 0u);
    EXPECT_EQ(cb.tManualParam.tColor.nCsetColor[0], -5);
    EXPECT_EQ(cb.tManualParam.tCenter.nCsetCenterUv[1], -5);

    // Manual colour set: -100 as 924, a centre U of 300 as 300.
    const auto cm = csetRecord();
    ASSERT_EQ(kz_isp_pdb_set_lce_cset(0, &cm), 0u);
    frame(1792);
    ASSERT_EQ(g_calls.cset.size(), 2u);
    const LceCsetParam &m = g_calls.cset[1];
    EXPECT_EQ(m.vb0[0], 924);
    EXPECT_EQ(m.vb0[1], 7);
    EXPECT_EQ(m.vb4[0], 600);
    EXPECT_EQ(m.vb4[1], 300);
    EXPECT_EQ(m.vb4[2], 512); // -512: only the sign bit
    EXPECT_EQ(m.vac, 1);
    EXPECT_EQ(std::vector<uint16_t>(m.vb8, m.vb8 + 3), (std::vector<uint16_t>{10, 20, 511}));
    EXPECT_EQ(std::vector<uint8_t>(m.vbc, m.vbc + 3), (std::vector<uint8_t>{1, 2, 15}));

    // Luma noise reduction in lux mode: interpolated values programmed and
    // written back as they are; chroma noise reduction likewise.
    KZ_ISP_IQ_LUMA_NR_PARAM_T l{};
    l.nYnrEn = l.nDbpcEn = l.nAutoMode = 1;
    twoPoints(l.tAutoParam, 100, 300);
    KZ_ISP_IQ_CHROMA_NR_PARAM_T ch{};
    ch.nCnrEn = ch.nCcmpEn = ch.nAutoMode = 1;
    twoPoints(ch.tAutoParam, 100, 300);
    for (int g = 0; g < 2; ++g) {
        for (int i = 0; i < 4; ++i) {
            l.tAutoParam.nYnrSfLut[g][i] = static_cast<uint8_t>(g ? 255 : 0);
            l.tAutoParam.tNrLut[g].nYnrInvNrLut[i] = static_cast<uint16_t>(g ? 2047 : 1);
            l.tAutoParam.tDbpcEdLut[g].nDbpcEdOffsetLut[i] = static_cast<uint16_t>(100 * i + 10 * g);
            ch.tAutoParam.tCnrLut[g].nCnrInvNrLut[i] = static_cast<uint16_t>(g ? 2000 : 0);
        }
        l.tAutoParam.nDbpcEdSlope[g] = static_cast<uint8_t>(g ? 40 : 20);
        ch.tAutoParam.nCnrLevel[g] = static_cast<uint8_t>(g ? 16 : 0);
        for (int i = 0; i < 8; ++i) {
            ch.tAutoParam.tYLut[g].nCcmpYLut[i] = static_cast<uint16_t>(g ? 1023 : 0);
            ch.tAutoParam.tSatLut[g].nCcmpSatLut[i] = static_cast<uint16_t>(8 * i);
        }
    }
    ASSERT_EQ(kz_isp_pdb_set_lce_luma_nr(0, &l), 0u);
    ASSERT_EQ(kz_isp_pdb_set_lce_chroma_nr(0, &ch), 0u);
    frame(1792, 250);
    ASSERT_EQ(g_calls.luma.size(), 1u);
    const LceLumaNrParam &y = g_calls.luma[0];
    EXPECT_EQ(y.ynr_enable, 1);
    EXPECT_EQ(y.dbpc_enable, 1);
    EXPECT_EQ(sf(y, 0), 191u); // 255 x 3/4 = 191.25
    EXPECT_EQ(y.v28_2c[3], 1536); // 1535.5
    EXPECT_EQ(y.v68, 35);
    EXPECT_EQ(y.v6c_70[2], 208); // 200 + 7.5
    ASSERT_EQ(g_calls.chroma.size(), 1u);
    EXPECT_EQ(g_calls.chroma[0].v80, 12);
    EXPECT_EQ(g_calls.chroma[0].v84_88[0], 1500);
    EXPECT_EQ(g_calls.chroma[0].ccmp_a[7], 767); // 767.25
    EXPECT_EQ(g_calls.chroma[0].ccmp_b[5], 40);
    KZ_ISP_IQ_LUMA_NR_PARAM_T lb{};
    ASSERT_EQ(kz_isp_pdb_get_lce_luma_nr(0, &lb), 0u);
    EXPECT_EQ(lb.tManualParam.nYnrSfLut[3], 191);
    EXPECT_EQ(lb.tManualParam.nDbpcEdSlope, 35);
    EXPECT_EQ(lb.tManualParam.tDbpcEdLut.nDbpcEdOffsetLut[2], 208);
    KZ_ISP_IQ_CHROMA_NR_PARAM_T cbk{};
    ASSERT_EQ(kz_isp_pdb_get_lce_chroma_nr(0, &cbk), 0u);
    EXPECT_EQ(cbk.tManualParam.nCnrLevel, 12);
    EXPECT_EQ(cbk.tManualParam.tYLut.nCcmpYLut[0], 767);
}

// The pattern of every stage: full programming on a store; nothing on a
// stable scene; per frame only in auto mode on a moved reference (and with
// both enables of the noise reductions); one partition push per call that
// wrote the block, none otherwise.
TEST_F(Lce, StagePatterns) {
    struct Stage {
        const char *name;
        const char *setup, *perFrame;
        std::function<void(uint8_t autoMode, uint8_t secondEnable)> store;
    };
    const Stage stages[] = {
        {"shp", "lce_shp_setup", "lce_shp_update",
         [](uint8_t am, uint8_t en) {
             auto p = shpRecord();
             p.nAutoMode = am;
             p.nShpEn = en;
             p.nRefMode = 1;
             twoPoints(p.tAutoParam, 1024, 8192);
             ASSERT_EQ(kz_isp_pdb_set_lce_shp(0, &p), 0u);
         }},
        {"cset", "lce_cset_setup", "lce_cset_update",
         [](uint8_t am, uint8_t en) {
             auto p = csetRecord();
             p.nAutoMode = am;
             p.nCsetEn = en;
             p.nRefMode = 1;
             twoPoints(p.tAutoParam, 1024, 8192);
             ASSERT_EQ(kz_isp_pdb_set_lce_cset(0, &p), 0u);
         }},
        {"luma", "lce_luma_nr_setup", "lce_luma_nr_setup",
         [](uint8_t am, uint8_t en) {
             auto p = lumaRecord();
             p.nAutoMode = am;
             p.nDbpcEn = en;
             p.nRefMode = 1;
             twoPoints(p.tAutoParam, 1024, 8192);
             ASSERT_EQ(kz_isp_pdb_set_lce_luma_nr(0, &p), 0u);
         }},
        {"chroma", "lce_chroma_nr_setup", "lce_chroma_nr_setup",
         [](uint8_t am, uint8_t en) {
             auto p = chromaRecord();
             p.nAutoMode = am;
             p.nCcmpEn = en;
             p.nRefMode = 1;
             twoPoints(p.tAutoParam, 1024, 8192);
             ASSERT_EQ(kz_isp_pdb_set_lce_chroma_nr(0, &p), 0u);
         }},
        {"yc", "lce_ycrt_ycproc_setup", "lce_ycproc_updae",
         [](uint8_t am, uint8_t en) {
             auto p = ycprocRecord();
             p.nAutoMode = am;
             p.nCprocEn = en;
             p.nRefMode = 1;
             twoPoints(p.tAutoParam, 1024, 8192);
             for (int g = 0; g < 2; ++g)
                 p.tAutoParam.nBrightness[g] = p.tAutoParam.nContrast[g] = p.tAutoParam.nSaturation[g] =
                     p.tAutoParam.nHue[g] = static_cast<uint16_t>(32768 + 4096 * g);
             ASSERT_EQ(kz_isp_pdb_set_lce_ycproc(0, &p), 0u);
         }},
    };
    storeAll();
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(g_calls.n("lce_partition_setup"), 1u); // five full programmings, one push
    for (const Stage &s : stages)
        EXPECT_EQ(g_calls.n(s.setup), 1u) << s.name;
    g_calls.clear();
    EXPECT_EQ(frame(2048), 0); // manual records: a moved reference changes nothing
    EXPECT_EQ(driverCalls(), 0u);

    for (const Stage &s : stages) {
        SCOPED_TRACE(s.name);
        // Auto mode: full on the store, then per moved frame only.
        s.store(1, 1);
        g_calls.clear();
        ASSERT_EQ(frame(2048), 0);
        EXPECT_EQ(g_calls.n(s.setup), 1u);
        EXPECT_EQ(g_calls.n("lce_partition_setup"), 1u);
        EXPECT_EQ(driverCalls(), 2u);
        g_calls.clear();
        ASSERT_EQ(frame(2048), 0); // a stable scene
        EXPECT_EQ(driverCalls(), 0u);
        const struct {
            uint32_t gain;
            bool programmed;
        } steps[] = {{3000, true}, {3000, false}, {9000, true}};
        for (const auto &st : steps) {
            const size_t before = g_calls.n(s.perFrame);
            ASSERT_EQ(frame(st.gain), 0);
            EXPECT_EQ(g_calls.n(s.perFrame), before + (st.programmed ? 1 : 0)) << st.gain;
        }
        EXPECT_EQ(g_calls.n("lce_partition_setup"), 2u);
        if (s.setup == std::string("lce_ycrt_ycproc_setup")) {
            EXPECT_EQ(g_calls.ycFlags.size(), 0u); // the per-frame call is the update
        }
        // An enable off: programmed on the store, never per frame.
        s.store(1, 0);
        g_calls.clear();
        ASSERT_EQ(frame(9000), 0);
        EXPECT_EQ(g_calls.n(s.setup), 1u);
        for (uint32_t gain : {2000u, 5000u})
            ASSERT_EQ(frame(gain), 0);
        EXPECT_EQ(driverCalls(), 2u);
        s.store(0, 1); // back to manual
        ASSERT_EQ(frame(9000), 0);
    }
}

// Failures: a failed sharpening setup leaves its record pending (the next
// frame programs it again), a failed colour set setup does not; every
// frame ends with 57347 until the six records are valid while the valid
// stages keep working; the module's own codes.
TEST_F(Lce, FailuresAndCodes) {
    const auto shp = shpRecord();
    const auto cset = csetRecord();
    ASSERT_EQ(kz_isp_pdb_set_lce_shp(0, &shp), 0u);
    ASSERT_EQ(kz_isp_pdb_set_lce_cset(0, &cset), 0u);
    g_calls.fail["lce_shp_setup"] = 1;
    g_calls.fail["lce_cset_setup"] = 1;
    EXPECT_EQ(init(), kProcFailed);
    EXPECT_EQ(g_calls.n("lce_shp_setup"), 1u);
    EXPECT_EQ(g_calls.n("lce_cset_setup"), 1u);
    EXPECT_EQ(g_calls.n("lce_partition_setup"), 1u);
    g_calls.fail.clear();
    EXPECT_EQ(frame(1024), kProcFailed); // four records still missing
    EXPECT_EQ(g_calls.n("lce_shp_setup"), 2u) << "sharpening stays pending";
    EXPECT_EQ(g_calls.n("lce_cset_setup"), 1u) << "colour set does not";
    EXPECT_EQ(frame(1024), kProcFailed);
    EXPECT_EQ(g_calls.n("lce_shp_setup"), 2u);
    storeAll();
    EXPECT_EQ(frame(1024), 0);
    EXPECT_EQ(frame(1024), 0);
    // A failing partition push or update fails the call.
    g_calls.fail["lce_partition_setup"] = 1;
    const auto luma = lumaRecord();
    ASSERT_EQ(kz_isp_pdb_set_lce_luma_nr(0, &luma), 0u);
    EXPECT_EQ(frame(1024), kProcFailed);
    g_calls.fail.clear();
    EXPECT_EQ(frame(1024), 0) << "the record was taken";
    g_calls.fail["lce_ycrt_ycproc_setup"] = 1;
    const auto ycrt = ycrtRecord();
    ASSERT_EQ(kz_isp_pdb_set_lce_ycrt(0, &ycrt), 0u);
    EXPECT_EQ(frame(1024), kProcFailed);
    EXPECT_EQ(frame(1024), 0) << "not tried again";

    IspAlgModule *m = lce();
    EXPECT_EQ(m->process(nullptr, &result), 57601);
    EXPECT_EQ(m->process(&a, nullptr), 40965);
    EXPECT_EQ(m->init(nullptr), 57345);
    EXPECT_EQ(m->deinit(nullptr), 57345);
    g_calls.fail["lce_init"] = 1;
    EXPECT_EQ(m->init(&a), 57346);
    g_calls.fail["lce_deinit"] = 1;
    EXPECT_EQ(m->deinit(&a), 57348);
    g_calls.fail.clear();
    EXPECT_EQ(kz_isp_mod_register_lce(nullptr, __insert_alg_list_tail), 57601);
    EXPECT_EQ(kz_isp_mod_register_lce(mod->pList, nullptr), 0);
    // Position 15 of the full and the YUV-only lists.
    IspFwModCtx *yuv = nullptr;
    isp_alg_testing_reset();
    ASSERT_EQ(kz_isp_fw_mod_create(&yuv, ISP_PPL_YUV_ONLY), 0u);
    bool found = false;
    for (IspAlgNode *n = yuv->pList->pHead; n && !found; n = n->pNext == yuv->pList->pHead ? nullptr : n->pNext)
        found = n->nId == ISP_ALG_LCE;
    EXPECT_TRUE(found);
    kz_isp_fw_mod_destory(yuv);
}

// Auto tables outside 1 to 16 points program zeros on the store and are
// never interpolated per frame; the YC range comes from its record only
// with its enables, and the YC values in force read back.
TEST_F(Lce, PointCountsAndYcRecords) {
    storeAll();
    ASSERT_EQ(init(), 0);
    for (uint8_t n : {0, 17}) {
        SCOPED_TRACE(n);
        auto p = lumaRecord();
        p.nAutoMode = 1;
        p.nRefMode = 1;
        twoPoints(p.tAutoParam, 1024, 4096);
        p.tAutoParam.nParamGrpNum = n;
        for (int g = 0; g < 2; ++g)
            p.tAutoParam.tNrLut[g].nYnrInvNrLut[0] = 500;
        ASSERT_EQ(kz_isp_pdb_set_lce_luma_nr(0, &p), 0u);
        g_calls.clear();
        ASSERT_EQ(frame(2048), 0);
        ASSERT_EQ(g_calls.luma.size(), 1u);
        const LceLumaNrParam &d = g_calls.luma[0];
        EXPECT_EQ(d.ynr_enable, 1);
        EXPECT_EQ(d.v28_2c[0], 0);
        EXPECT_EQ(sf(d, 3), 0u);
        EXPECT_EQ(d.v68, 0);
        ASSERT_EQ(frame(3000), 0);
        EXPECT_EQ(g_calls.luma.size(), 1u);
        KZ_ISP_IQ_LUMA_NR_PARAM_T back{};
        ASSERT_EQ(kz_isp_pdb_get_lce_luma_nr(0, &back), 0u);
        EXPECT_EQ(back.tManualParam.tNrLut.nYnrInvNrLut[0], 2000) << "nothing interpolated, nothing written back";
    }

    // The YC range record with both enables: its clip, offsets and ranges.
    auto r = ycrtRecord();
    r.nYcrtEn = r.nClipEn = r.nCompressEn = 1;
    ASSERT_EQ(kz_isp_pdb_set_lce_ycrt(0, &r), 0u);
    g_calls.clear();
    ASSERT_EQ(frame(3000), 0);
    ASSERT_EQ(g_calls.yc.size(), 1u);
    EXPECT_EQ(g_calls.ycFlags[0], std::make_pair(uint8_t{1}, uint8_t{1}));
    LceYcInput in{1, 1, {10, 1000}, {-100, 300}, {16, 235}, {0, 255}, {16, 240}, {0, 255}, 49152, 32768, 49152, 32768};
    LceYclipParam y{};
    LceCclipParam c{};
    ycrt_ycproc_coalesce_calc(&in, &y, &c);
    EXPECT_TRUE(sameClips(g_calls.yc[0], y, c));
    EXPECT_EQ(g_calls.yc[0].second.range[0], 924);
    // Clip enable alone: the record's clip and offsets, the default ranges.
    r.nCompressEn = 0;
    ASSERT_EQ(kz_isp_pdb_set_lce_ycrt(0, &r), 0u);
    ASSERT_EQ(frame(3000), 0);
    in = LceYcInput{1, 1, {10, 1000}, {-100, 300}, {16, 235}, {16, 235}, {16, 240}, {16, 240}, 49152, 32768, 49152,
                    32768};
    ycrt_ycproc_coalesce_calc(&in, &y, &c);
    ASSERT_EQ(g_calls.yc.size(), 2u);
    EXPECT_TRUE(sameClips(g_calls.yc[1], y, c));
    EXPECT_EQ(g_calls.yc[1].first.v78, 2176); // brightness 8.5

    // YC processing in auto mode: the values in force read back.
    auto p = ycprocRecord();
    p.nAutoMode = 1;
    p.nRefMode = 0;
    twoPoints(p.tAutoParam, 100, 200);
    for (int g = 0; g < 2; ++g) {
        p.tAutoParam.nBrightness[g] = static_cast<uint16_t>(g ? 40000 : 30000);
        p.tAutoParam.nContrast[g] = 32768;
        p.tAutoParam.nSaturation[g] = static_cast<uint16_t>(g ? 0 : 32768);
        p.tAutoParam.nHue[g] = 32768;
    }
    ASSERT_EQ(kz_isp_pdb_set_lce_ycproc(0, &p), 0u);
    ASSERT_EQ(frame(3000, 150), 0);
    ASSERT_EQ(frame(3000, 175), 0);
    EXPECT_EQ(g_calls.n("lce_ycproc_updae"), 1u);
    KZ_ISP_IQ_YCPROC_PARAM_T back{};
    ASSERT_EQ(kz_isp_pdb_get_lce_ycproc(0, &back), 0u);
    EXPECT_EQ(back.tManualParam.nBrightness, 37500);
    EXPECT_EQ(back.tManualParam.nSaturation, 8192);
    EXPECT_EQ(back.tManualParam.nHue, 32768);
}

} // namespace
} // namespace isptest
