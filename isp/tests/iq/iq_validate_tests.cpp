// The image-quality validators on a configured pipe: every row of every
// range table at its bounds and one beyond, the rules between fields, the
// store results, the interlocks and the NPU clamps.
#include <functional>
#include <map>
#include <string>

#include "../vin/vin_fixture.h"
#include "iq_records.h"
#include "kz_isp_iq.h"
#include "kz_isp_iq_rows.h"
#include "kz_isp_pdb.h"

using namespace vintest;
using namespace iqtest;

namespace {

using Validator = uint32_t (*)(uint32_t, void *);
// The keys have to match the module names of kz_isp_iq_tables, because the row test looks them up
// with at(), which throws for an unknown name. The NPU validator is not here: it clamps instead of
// refusing and has its own test.
const std::map<std::string, Validator> kValidators = {
    {"dpc", kz_isp_iq_cfg_param_dpc},
    {"blc", kz_isp_iq_cfg_param_blc},
    {"darkshading", kz_isp_iq_cfg_param_darkshading},
    {"fpn", kz_isp_iq_cfg_param_fpn},
    {"gbl", kz_isp_iq_cfg_param_gbl},
    {"lsc", kz_isp_iq_cfg_param_lsc},
    {"cac", kz_isp_iq_cfg_param_cac},
    {"demosaic", kz_isp_iq_cfg_param_demosaic},
    {"wb_gain", kz_isp_iq_cfg_param_wb_gain},
    {"rltm", kz_isp_iq_cfg_param_rltm},
    {"dehaze", kz_isp_iq_cfg_param_dehaze},
    {"gamma", kz_isp_iq_cfg_param_gamma},
    {"clc", kz_isp_iq_cfg_param_clc},
    {"csc0", kz_isp_iq_cfg_param_csc0},
    {"csc1", kz_isp_iq_cfg_param_csc1},
    {"lce_shp", kz_isp_iq_cfg_param_lce_shp},
    {"lce_cset", kz_isp_iq_cfg_param_lce_cset},
    {"lce_luma_nr", kz_isp_iq_cfg_param_lce_luma_nr},
    {"lce_ycproc", kz_isp_iq_cfg_param_lce_ycproc},
    {"lce_chroma_nr", kz_isp_iq_cfg_param_lce_chroma_nr},
    {"lce_ycrt", kz_isp_iq_cfg_param_lce_ycrt},
    {"ae_stat", kz_isp_iq_cfg_param_ae_stat},
    {"awb_stat", kz_isp_iq_cfg_param_awb_stat},
    {"af_stat", kz_isp_iq_cfg_param_af_stat},
    {"af_iir_ref_list", kz_isp_iq_cfg_param_af_iir_ref_list},
    {"pfr", kz_isp_iq_cfg_param_pfr},
    {"eis", kz_isp_iq_cfg_param_eis},
    {"wnr", kz_isp_iq_cfg_param_wnr},
};

// The stored record of a module, where the database keeps it whole.
std::vector<uint8_t> stored(const std::string &mod, uint32_t pipe, size_t size)
{
    // The size is that of the module's table, and the getters below write a whole record into the
    // buffer, so the table must be as large as the record type.
    std::vector<uint8_t> b(size, 0);
// Each use compares the name, reads into the buffer through that module's getter and returns, so
// the first match ends the function.
#define GET(m, f, T)                                                                                                   \
    if (mod == m) {                                                                                                    \
        f(pipe, reinterpret_cast<T *>(b.data()));                                                                      \
        return b;                                                                                                      \
    }
    GET("dpc", kz_isp_pdb_get_dpc, KZ_ISP_IQ_DPC_PARAM_T)
    GET("blc", kz_isp_pdb_get_blc, KZ_ISP_IQ_BLC_PARAM_T)
    GET("fpn", kz_isp_pdb_get_fpn, KZ_ISP_IQ_FPN_PARAM_T)
    GET("gbl", kz_isp_pdb_get_gbl, KZ_ISP_IQ_GBL_PARAM_T)
    GET("lsc", kz_isp_pdb_get_lsc, KZ_ISP_IQ_LSC_PARAM_T)
    GET("cac", kz_isp_pdb_get_cac, KZ_ISP_IQ_CAC_PARAM_T)
    GET("demosaic", kz_isp_pdb_get_dem, KZ_ISP_IQ_DEMOSAIC_PARAM_T)
    GET("dehaze", kz_isp_pdb_get_dehaze, KZ_ISP_IQ_DEHAZE_PARAM_T)
    GET("gamma", kz_isp_pdb_get_gamma, KZ_ISP_IQ_GAMMA_PARAM_T)
    GET("csc0", kz_isp_pdb_get_csc0, KZ_ISP_IQ_CSC0_PARAM_T)
    GET("csc1", kz_isp_pdb_get_csc1, KZ_ISP_IQ_CSC1_PARAM_T)
    GET("lce_shp", kz_isp_pdb_get_lce_shp, KZ_ISP_IQ_SHP_PARAM_T)
    GET("lce_cset", kz_isp_pdb_get_lce_cset, KZ_ISP_IQ_CSET_PARAM_T)
    GET("lce_luma_nr", kz_isp_pdb_get_lce_luma_nr, KZ_ISP_IQ_LUMA_NR_PARAM_T)
    GET("lce_ycproc", kz_isp_pdb_get_lce_ycproc, KZ_ISP_IQ_YCPROC_PARAM_T)
    GET("lce_chroma_nr", kz_isp_pdb_get_lce_chroma_nr, KZ_ISP_IQ_CHROMA_NR_PARAM_T)
    GET("lce_ycrt", kz_isp_pdb_get_lce_ycrt, KZ_ISP_IQ_YCRT_PARAM_T)
#undef GET
    if (mod == "wnr") {
        // This record is read from the noise reduction firmware's own store, which takes the size
        // as well, and not from the parameter database.
        isp_fw_wnr_param_get(pipe, b.data(), static_cast<uint32_t>(size));
        return b;
    }
    // Empty means that there is no whole record to read, as for rltm or clc. The callers then skip
    // the comparison or compare empty with empty.
    return {};
}

// Modules and fields whose bounds another rule of the record can refuse
// (sizes against the image, sums, orders): at their bounds only the range
// message of the field itself must be absent.
bool formulaBound(const Leaf &l)
{
    // Some fields are picked by a part of their name, so that the same rule applies to them in the
    // manual and auto parts. csc1 shows the need: nDeciV0 = 2 is within its range but is refused
    // beside nDeciV1 = 0.
    const std::string n = l.row->name;
    return l.module == "ae_stat" || l.module == "awb_stat" || l.module == "af_stat" || l.module == "csc1" ||
           n.find("nWinSize") != std::string::npos || n.find("tLumaParam.nRefVal") != std::string::npos;
}

class IqValidate : public Vin {
protected:
    void SetUp() override
    {
        Vin::SetUp();
        ASSERT_EQ(configure(0), 0);
        kz_isp_set_log_level(7); // after the library's start, which sets its own
        KZ_SYS_SetLogLevel(6);
    }
    void TearDown() override
    {
        // Puts the level back before the base class tears down, so the next test does not run with
        // this one's output.
        KZ_SYS_SetLogLevel(4);
        Vin::TearDown();
    }

    std::vector<uint8_t> baseline(const IqTable &t, const std::vector<Leaf> &leaves, const std::string &mod)
    {
        return acceptedRecord(t, leaves, mod, 0);
    }
};

// For every row of a table, at the first and last element of each of its
// dims: the lowest and highest accepted values are stored, one below and
// one above are refused naming the element, with 0x8001010A, and the stored
// record stays as it was. One case per table.
class IqRows : public IqValidate, public ::testing::WithParamInterface<size_t> {};

// Works from the tables that the validators use: each row is written alone into an accepted
// record, so a refusal can be traced to that one field.
TEST_P(IqRows, EveryRowAcceptsItsBoundsAndRefusesOneBeyond)
{
    size_t n = 0;
    const IqTableRef *tabs = kz_isp_iq_tables(&n);
    // The number is also written in the instantiation below. A table added without changing both
    // would go untested, and this line makes that fail.
    ASSERT_EQ(n, 28u);
    ASSERT_LT(GetParam(), n);
    int cases = 0;
    {
        const size_t ti = GetParam();
        const IqTable &t = *tabs[ti].table;
        const std::string mod = tabs[ti].module;
        SCOPED_TRACE(mod);
        // The validator is chosen by the module name of the table, not by its position.
        const Validator fn = kValidators.at(mod);
        std::vector<Leaf> leaves;
        collect(t, mod, 0, t.nrows, {}, &leaves);
        // Run mode 0: purple-fringe removal keeps its enable.
        ASSERT_EQ(kz_cam_pdb_set_pipe_run_mode(0, mod == "pfr" ? 0 : 1), 0u);
        const std::vector<uint8_t> base = baseline(t, leaves, mod);
        {
            // Proves that the baseline passes by itself; otherwise the refusals below could come
            // from some other field. A copy is passed because a validator may write into its
            // record.
            std::vector<uint8_t> r = base;
            ASSERT_EQ(fn(0, r.data()), 0u) << "the baseline record";
        }
        for (const Leaf &l : leaves) {
            std::vector<std::vector<uint32_t>> ends;
            // Only the ends of each dimension are tried, which catches a wrong stride or length
            // without walking through large tables.
            tuples(l, false, &ends);
            for (const auto &idx : ends) {
                const uint32_t off = offsetOf(l, idx);
                // Checked before writing: a wrong offset in a row would otherwise make the test
                // write behind its own buffer.
                ASSERT_LE(off + kz_isp_iq_type_size(l.row->type), t.size) << l.row->name;
                const std::string name = nameOf(l, idx);
                SCOPED_TRACE(name);
                std::vector<uint8_t> rec = base;
                // Puts the record into the mode in which this row is checked: 0 for manual rows, 1
                // for auto rows, unchanged for the rest. In the wrong mode the validator would not
                // read the field, and a value beyond its range would pass. A negative autoOff
                // means that the record has no such byte.
                if (t.autoOff >= 0)
                    rec[static_cast<size_t>(t.autoOff)] = l.when == IQ_MANUAL ? 0
                                                          : l.when == IQ_AUTO || l.when == IQ_AUTO_REF
                                                              ? 1
                                                              : rec[static_cast<size_t>(t.autoOff)];
                // 64-bit values let one below and one beyond be formed for every field type, even
                // for a row that ends at 4294967295.
                for (const int64_t v : {l.row->lo, l.row->hi}) {
                    std::vector<uint8_t> r = rec;
                    kz_isp_iq_write(r.data(), off, l.row->type, v);
                    log.clear();
                    const uint32_t res = fn(0, r.data());
                    char msg[256];
                    // The value is printed as a signed 32-bit number, so 4294967295 appears as -1.
                    // The text stops before the range, since no range message for this element is
                    // allowed at all.
                    snprintf(msg, sizeof msg, "[%s]:%d beyond", name.c_str(), static_cast<int32_t>(v));
                    EXPECT_FALSE(log.contains(msg)) << v;
                    // For the fields left out here the result may be a refusal by another rule, so
                    // neither the code nor the store is checked.
                    if (!formulaBound(l)) {
                        EXPECT_EQ(res, 0u) << "value " << v;
                        const std::vector<uint8_t> s = stored(mod, 0, t.size);
                        if (res == 0 && !s.empty() && mod != "pfr") {
                            EXPECT_EQ(s, r) << "stored whole";
                        }
                    }
                    ++cases;
                }
                // Read after the loop above, so this is the last record accepted and not the
                // baseline. It has to be read again for each element.
                const std::vector<uint8_t> before = stored(mod, 0, t.size);
                for (const int64_t v : {l.row->lo - 1, l.row->hi + 1}) {
                    // A value that the field's type cannot hold would wrap when written and turn
                    // into a valid one: an unsigned byte with range 0 to 255 has neither -1 nor
                    // 256 to try.
                    if (v < typeMin(l.row->type) || v > typeMax(l.row->type))
                        continue;
                    std::vector<uint8_t> r = rec;
                    kz_isp_iq_write(r.data(), off, l.row->type, v);
                    log.clear();
                    EXPECT_EQ(fn(0, r.data()), 0x8001010Au) << "value " << v;
                    char msg[256];
                    // The message prints the low bound signed and the high bound unsigned, as in
                    // (1024, 4294967295).
                    snprintf(msg, sizeof msg, "[%s]:%d beyond the range:(%d, %u)", name.c_str(),
                             static_cast<int32_t>(v), static_cast<int32_t>(l.row->lo),
                             static_cast<uint32_t>(l.row->hi));
                    EXPECT_TRUE(log.contains(msg)) << msg;
                    // The range check has to come before the store: a refused record must not
                    // reach the database, not even in part.
                    EXPECT_EQ(stored(mod, 0, t.size), before) << "unchanged after a refusal";
                    ++cases;
                }
            }
        }
    }
    // Puts the number of values tried into the test report, where a table that suddenly covers
    // less can be noticed.
    RecordProperty("cases", cases);
}
// The end of the range is exclusive, so the parameters are 0 to 27. The module name becomes the
// case name, so it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, IqRows, ::testing::Range<size_t>(0, 28),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                             size_t n = 0;
                             return std::string(kz_isp_iq_tables(&n)[i.param].module);
                         });

// The rules between fields and their codes, each from a valid record.
TEST_F(IqValidate, RulesBetweenFields)
{
    // The size is set before the sensor attributes are built and applied; the window rule below is
    // judged against 1920x1080.
    width = 1920;
    height = 1080;
    const KZ_VIN_SNS_ATTR_T s = snsAttr();
    ASSERT_EQ(KZ_VIN_SetSnsAttr(0, &s), 0);
    // A row fills a zeroed record of the given size and names the code expected. A null text means
    // that no message is checked.
    struct Case {
        const char *what;
        Validator fn;
        size_t size;
        std::function<void(uint8_t *)> fill;
        uint32_t code;
        const char *text;
    };
    // Two neighbouring coefficients of one row, with the others 0: the row must add up to 32, so
    // 30 + 2 passes and 30 + 1 does not. The inner lambda captures by value, because it runs after
    // this one has returned.
    auto csc0 = [](int8_t a, int8_t b) {
        return [=](uint8_t *r) {
            r[18] = static_cast<uint8_t>(a);
            r[19] = static_cast<uint8_t>(b);
        };
    };
    auto csc1 = [](uint8_t a, uint8_t b) { return [=](uint8_t *r) { r[0] = a, r[1] = b; }; };
    // Entries not given are filled with 1000 + i, so {0, 100, 200} goes on with 1003, 1004 and so
    // on and keeps rising. Only the values given can then break the order.
    auto dem = [](std::vector<uint16_t> g, uint8_t mode) {
        return [=](uint8_t *r) {
            r[1] = mode;
            for (size_t i = 0; i < 8; ++i)
                kz_isp_iq_write(r, 2 + 2 * static_cast<uint32_t>(i), IQ_U16, i < g.size() ? g[i] : 1000 + i);
        };
    };
    // Fills every other field with an accepted value, so that the window size alone decides. The
    // first argument is the manual window, the last that of the second auto group, while group 0
    // keeps 512.
    auto rltm = [](uint16_t win, uint8_t autoMode, uint16_t autoWin) {
        return [=](uint8_t *r) {
            KZ_ISP_IQ_RLTM_PARAM_T &p = *reinterpret_cast<KZ_ISP_IQ_RLTM_PARAM_T *>(r);
            p.nHWNum = 1, p.nKMax = 256, p.nPreGamma = p.nPostGamma = 32, p.nDynamicRangeUpper = 90;
            p.nExtraDgain = 16, p.nBaseGain = 1, p.nGtmSwDgain = 256, p.nWinSize = win, p.nAutoMode = autoMode;
            p.tAutoParam.nParamGrpNum = 2;
            for (int g = 0; g < 2; ++g) {
                p.tAutoParam.nKMax[g] = 256, p.tAutoParam.nPreGamma[g] = p.tAutoParam.nPostGamma[g] = 32;
                p.tAutoParam.nDynamicRangeUpper[g] = 90, p.tAutoParam.nExtraDgain[g] = 16;
                p.tAutoParam.nBaseGain[g] = 1, p.tAutoParam.nGtmSwDgain[g] = 256, p.tAutoParam.nWinSize[g] = 512;
            }
            // Placed after the loop, which gives both groups 512. A bad value in the second group
            // shows that the check goes on past the first.
            p.tAutoParam.nWinSize[1] = autoWin;
        };
    };
    // Two reference ranges in auto mode, the second a single point at s1. It may start where the
    // first ends, so 1024-2048 followed by 2048 passes, while 2000 lies inside the first range and
    // is refused.
    auto lsc = [](uint32_t s0, uint32_t e0, uint32_t s1) {
        return [=](uint8_t *r) {
            KZ_ISP_IQ_LSC_PARAM_T &p = *reinterpret_cast<KZ_ISP_IQ_LSC_PARAM_T *>(r);
            p.nAutoMode = 1;
            p.nRefMode = 1;
            p.tAutoParam.nParamGrpNum = 2;
            p.tAutoParam.tLumaParam.nRefValStart[0] = s0, p.tAutoParam.tLumaParam.nRefValEnd[0] = e0;
            p.tAutoParam.tLumaParam.nRefValStart[1] = s1, p.tAutoParam.tLumaParam.nRefValEnd[1] = s1;
            // The mesh gets one accepted value throughout, so that the order of the ranges is the
            // only thing left to refuse.
            for (auto &row : p.tAutoParam.tLumaMeshTab.nLumaMeshLut)
                for (auto &v : row)
                    v = 16384;
        };
    };
    // Cases come in pairs on both sides of a rule where that helps. For csc1 the sum of 2 is not
    // enough: (0,2) and (1,1) pass, (2,0) is refused with its own message. A gamma table that does
    // not rise has a different code from the range refusals.
    const Case cases[] = {
        {"csc0 sum 32", kz_isp_iq_cfg_param_csc0, 26, csc0(30, 2), 0, nullptr},
        {"csc0 sum 31", kz_isp_iq_cfg_param_csc0, 26, csc0(30, 1), 0x8001010A, "nDeciH[6]=32"},
        {"csc1 (0,2)", kz_isp_iq_cfg_param_csc1, 2, csc1(0, 2), 0, nullptr},
        {"csc1 (1,1)", kz_isp_iq_cfg_param_csc1, 2, csc1(1, 1), 0, nullptr},
        {"csc1 (2,0)", kz_isp_iq_cfg_param_csc1, 2, csc1(2, 0), 0x8001010A, "not support nDeciV0 = 2 && nDeciV1 = 0"},
        {"csc1 (1,0)", kz_isp_iq_cfg_param_csc1, 2, csc1(1, 0), 0x8001010A, "nDeciV0 + nDeciV1 = 2"},
        {"demosaic rising", kz_isp_iq_cfg_param_demosaic, 128, dem({0, 100, 200}, 0), 0, nullptr},
        {"demosaic flat", kz_isp_iq_cfg_param_demosaic, 128, dem({0, 100, 100}, 0), 0x80010180,
         "nGammaLut[2] should be incrementally, nGammaLut pre:0x64, nGammaLut cur:0x64,"},
        {"demosaic mode 3", kz_isp_iq_cfg_param_demosaic, 128, dem({0, 100, 200}, 3), 0x8001010A,
         "Dem nMode RGGB2RGB is not support currently"},
        {"rltm 512", kz_isp_iq_cfg_param_rltm, 72180, rltm(512, 0, 512), 0, nullptr},
        {"rltm 1024", kz_isp_iq_cfg_param_rltm, 72180, rltm(1024, 0, 512), 0, nullptr},
        {"rltm 64", kz_isp_iq_cfg_param_rltm, 72180, rltm(64, 0, 512), 0x8001010A,
         "Error: window size:[64] invalid![1920x1080]"},
        {"rltm auto 512", kz_isp_iq_cfg_param_rltm, 72180, rltm(512, 1, 512), 0, nullptr},
        {"rltm auto 64", kz_isp_iq_cfg_param_rltm, 72180, rltm(512, 1, 64), 0x8001010A,
         "rltm check window size failed"},
        {"lsc order", kz_isp_iq_cfg_param_lsc, 52728, lsc(1024, 2048, 2048), 0, nullptr},
        {"lsc overlap", kz_isp_iq_cfg_param_lsc, 52728, lsc(1024, 2048, 2000), 0x8001010A,
         "Start[0] > End[0] || Start[0 + 1] < End[0]"},
        {"wb gain", kz_isp_iq_cfg_param_wb_gain, 8, [](uint8_t *r) { kz_isp_iq_write(r, 4, IQ_U16, 4096); }, 0x8001010A,
         "Set WB nGbGain failed. cur: 4096, Range [0, 4095]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each case, and the log cleared below, so that neither values nor
        // messages carry over from the last one.
        std::vector<uint8_t> r(c.size, 0);
        c.fill(r.data());
        log.clear();
        EXPECT_EQ(c.fn(0, r.data()), c.code);
        if (c.text) {
            EXPECT_TRUE(log.contains(c.text)) << c.text;
        }
    }
}

// Statistics windows on a 1920-wide pipe: evenness before the range, grid
// and Bayer2Y sums.
TEST_F(IqValidate, StatisticsWindows)
{
    // Set before pipeAttr() builds the attributes that are applied to the pipe.
    width = 1920;
    height = 1080;
    const KZ_VIN_PIPE_ATTR_T pa = pipeAttr();
    ASSERT_EQ(KZ_VIN_SetPipeAttr(0, &pa), 0);
    KZ_ISP_IQ_AE_STAT_PARAM_T ae{};
    // 60 x 32 = 1920 fills the width exactly, so this is the widest grid of such regions that
    // passes.
    ae.nAeStatGridRoiRegionNumH = 60, ae.nAeStatGridRoiRegionNumV = 1;
    ae.nAeStatGridRoiRegionW = 32, ae.nAeStatGridRoiRegionH = 16;
    EXPECT_EQ(kz_isp_iq_cfg_param_ae_stat(0, &ae), 0u);
    // An even count, so the evenness rule is met and the sum decides: 62 x 32 = 1984 is more than
    // 1920.
    ae.nAeStatGridRoiRegionNumH = 62;
    EXPECT_EQ(kz_isp_iq_cfg_param_ae_stat(0, &ae), 0x8001010Au);
    EXPECT_TRUE(log.contains("Set Ae Stat Horizontal Grid Param failed."));
    // 61 x 32 = 1952 is too wide as well, but the code is the one for evenness, which shows that
    // this check comes first.
    ae.nAeStatGridRoiRegionNumH = 61;
    EXPECT_EQ(kz_isp_iq_cfg_param_ae_stat(0, &ae), 0x80010186u);
    ae.nAeStatGridRoiRegionNumH = 60;
    // The count is back at an accepted value, so the odd offset is the only thing wrong.
    ae.nAeStatGridRoiOffsetH = 3;
    EXPECT_EQ(kz_isp_iq_cfg_param_ae_stat(0, &ae), 0x80010186u);
    EXPECT_TRUE(log.contains("Error: [nAeStatGridRoiOffsetH]: val [3] is not even"));
    // Even, so it passes the evenness check and gets the range code instead.
    ae.nAeStatGridRoiOffsetH = 5134;
    EXPECT_EQ(kz_isp_iq_cfg_param_ae_stat(0, &ae), 0x8001010Au);
}

// Results of the store: wrapped, returned, and the colour correction and
// CSC0 validators (which used to report success) pass a failed store on.
TEST_F(IqValidate, StoreResultsOnAPipeWithoutDatabase)
{
    // Pipe 1 is used so that pipe 0 keeps its database for the last part of the test.
    ASSERT_EQ(KZ_VIN_Create(1), 0); // created, and its database is gone below
    ASSERT_EQ(kz_isp_pdb_destory(1), 0u);
    KZ_ISP_IQ_FPN_PARAM_T fpn{};
    log.clear();
    // An all-zero record passes the checks, so the call gets as far as the store, whose code is
    // both returned and printed in the message.
    EXPECT_EQ(kz_isp_iq_cfg_param_fpn(1, &fpn), 0x8001010Bu);
    EXPECT_TRUE(log.contains("Error [8001010b]: Set Fpn Param failed."));
    KZ_ISP_IQ_CSC0_PARAM_T csc0{};
    // One coefficient of 32 meets the rule on the sum; with zeros alone the record would be
    // refused before the store.
    csc0.nDeciH[0] = 32;
    EXPECT_EQ(kz_isp_iq_cfg_param_csc0(1, &csc0), 0x8001010Bu);
    std::vector<uint8_t> clc(sizeof(KZ_ISP_IQ_CLC_PARAM_T), 0);
    EXPECT_EQ(kz_isp_iq_cfg_param_clc(1, clc.data()), 0x8001010Bu);
    std::vector<uint8_t> lsc(sizeof(KZ_ISP_IQ_LSC_PARAM_T), 0);
    // Bytes 12 to 5711 are 1425 words, set to an accepted value so that this record also reaches
    // the store.
    for (uint32_t o = 12; o < 5712; o += 4)
        kz_isp_iq_write(lsc.data(), o, IQ_U32, 16384);
    EXPECT_EQ(kz_isp_iq_cfg_param_lsc(1, lsc.data()), 0x8001010Bu);
    // Here the codes come from the argument checks and not from the store: a null record, then a
    // pipe number beyond 7.
    EXPECT_EQ(kz_isp_iq_cfg_param_fpn(0, nullptr), 0x8001010Bu);
    EXPECT_EQ(kz_isp_iq_cfg_param_fpn(8, &fpn), 0x8001010Au);
    // Purple-fringe removal: the failed store is returned before the pipe
    // context takes the record's names.
    KZ_ISP_IQ_PFR_PARAM_T pfr{};
    // Both names are given because an empty model name is refused by a rule of its own, as the
    // interlock test shows.
    strcpy(pfr.szWbtModelName, "wbt.bin");
    strcpy(pfr.szModelName, "pfr.bin");
    EXPECT_EQ(kz_isp_iq_cfg_param_pfr(1, &pfr), 0x8001010Bu);
    ASSERT_NE(kz_isp_iq_pipe_state(1), nullptr);
    // The context must not report a model that the database never took: the loaded flag and the
    // name stay as they were.
    EXPECT_EQ(kz_isp_iq_pipe_state(1)->bPfrLoaded, 0);
    EXPECT_STREQ(kz_isp_iq_pipe_state(1)->szPfrModel, "");
    // The database is created again so that destroying the pipe finds what it expects.
    ASSERT_EQ(kz_isp_pdb_create(1), 0u);
    KZ_VIN_Destory(1);
    // A wrapped store of all ones becomes 0x80010180.
    std::vector<uint8_t> wnr(sizeof(KZ_ISP_IQ_WNR_PARAM_T), 0);
    // Writes a one into byte 164 and into each 16-bit field from 166 to 946. The first call has to
    // succeed, so that the failure after it can only come from the store.
    kz_isp_iq_write(wnr.data(), 164, IQ_U8, 1);
    for (uint32_t o = 166; o < 948; o += 2)
        kz_isp_iq_write(wnr.data(), o, IQ_U16, 1);
    ASSERT_EQ(kz_isp_iq_cfg_param_wnr(0, wnr.data()), 0u);
    // Makes the firmware's store fail on purpose. The message shows its raw result of all ones,
    // while the caller gets 0x80010180; the code 0x8001010B above is passed on unchanged.
    kz_isp_fw_hdrnr_fail("isp_fw_wnr_param_set", 1);
    log.clear();
    EXPECT_EQ(kz_isp_iq_cfg_param_wnr(0, wnr.data()), 0x80010180u);
    EXPECT_TRUE(log.contains("Error [ffffffff]: Set Wnr Param failed."));
}

// Only the part that nAutoMode selects is checked, nRefMode 1 adds the
// reference minimums, a group count bounds the groups; the gamma groups
// and the BLC LCG table are checked in their own cases.
TEST_F(IqValidate, ModeRulesSelectWhatIsChecked)
{
    KZ_ISP_IQ_DEHAZE_PARAM_T d{};
    d.tManualParam.nEffectStrength = 128;
    // Planted beyond the accepted range. It does no harm while nAutoMode is 0 and is refused as
    // soon as the mode changes.
    d.tAutoParam.nParamGrpNum = 200;
    EXPECT_EQ(kz_isp_iq_cfg_param_dehaze(0, &d), 0u) << "manual: the auto part is not read";
    d.nAutoMode = 1;
    EXPECT_EQ(kz_isp_iq_cfg_param_dehaze(0, &d), 0x8001010Au);
    d.tAutoParam.nParamGrpNum = 2;
    // Values that would be refused if they were read: the manual strength, and group 2, the first
    // one behind a count of 2.
    d.tManualParam.nEffectStrength = 255;
    d.tAutoParam.nEffectStrength[2] = 255;
    EXPECT_EQ(kz_isp_iq_cfg_param_dehaze(0, &d), 0u) << "auto: manual part and groups beyond the count unread";
    // Reference mode 1 asks for at least 1024 in each group in use, so the zeros that passed a
    // moment ago are now refused.
    d.nRefMode = 1;
    log.clear();
    EXPECT_EQ(kz_isp_iq_cfg_param_dehaze(0, &d), 0x8001010Au);
    EXPECT_TRUE(log.contains("[Dehaze tAutoParam.nRefVal[0]]:0 beyond the range:(1024, 4294967295)"));
    // Two values are enough because the count is 2; the later groups stay 0.
    d.tAutoParam.nRefVal[0] = d.tAutoParam.nRefVal[1] = 1024;
    EXPECT_EQ(kz_isp_iq_cfg_param_dehaze(0, &d), 0u);

    KZ_ISP_IQ_GAMMA_PARAM_T g{};
    // nAutoMode stays 0 here, yet the group's reference start of 0 is refused. Unlike dehaze,
    // gamma checks its groups in manual mode too.
    g.tAutoParam.nParamGrpNum = 1;
    g.nRefMode = 1;
    EXPECT_EQ(kz_isp_iq_cfg_param_gamma(0, &g), 0x8001010Au) << "gamma groups whatever the mode";
    // A range of a single point is accepted, since start and end may be equal.
    g.tAutoParam.nRefValStart[0] = g.tAutoParam.nRefValEnd[0] = 1024;
    EXPECT_EQ(kz_isp_iq_cfg_param_gamma(0, &g), 0u);

    KZ_ISP_IQ_BLC_PARAM_T b{};
    b.nAutoMode = 1;
    // Only the LCG table is filled in. The HCG table's counts stay 0, and that is what is refused
    // first.
    b.tLcgAutoTable.nGainGrpNum = b.tLcgAutoTable.nExposeTimeGrpNum = 1;
    b.tLcgAutoTable.nGain[0] = 1024;
    log.clear();
    EXPECT_EQ(kz_isp_iq_cfg_param_blc(0, &b), 0x8001010Au);
    EXPECT_TRUE(log.contains("[tHcgAutoTable.nGainGrpNum]:0 beyond the range:(1, 24)"));
    KZ_VIN_SNS_ATTR_T s = snsAttr();
    // With this sensor setting the HCG table is not looked at, so the record that was just refused
    // passes unchanged.
    s.eSnsHcgLcg = 2;
    ASSERT_EQ(KZ_VIN_SetSnsAttr(0, &s), 0);
    EXPECT_EQ(kz_isp_iq_cfg_param_blc(0, &b), 0u) << "no HCG table in use";
    // One below the minimum of 1024: leaving out the HCG table does not leave out the LCG one.
    b.tLcgAutoTable.nGain[0] = 1023;
    EXPECT_EQ(kz_isp_iq_cfg_param_blc(0, &b), 0x8001010Au) << "the LCG table always";
}

// The AF statistics rules on a 1920 x 1080 pipe.
TEST_F(IqValidate, AfStatisticsRules)
{
    width = 1920;
    height = 1080;
    const KZ_VIN_PIPE_ATTR_T pa = pipeAttr();
    ASSERT_EQ(KZ_VIN_SetPipeAttr(0, &pa), 0);
    // The reference list has to be stored first, because the AF record's reference ids are checked
    // against its counts.
    KZ_ISP_IQ_AF_IIR_REF_LIST_T iir{};
    iir.nAfStatVIirRefNum = 5;
    iir.nAfStatH1IirRefNum = iir.nAfStatH2IirRefNum = 1;
    // Each of the five entries counted above gets a frequency range of 1 to 1, and the entries
    // behind the counts stay zero.
    for (auto *e : {&iir.tAfStatVIirRef[0], &iir.tAfStatVIirRef[1], &iir.tAfStatVIirRef[2], &iir.tAfStatVIirRef[3],
                    &iir.tAfStatVIirRef[4]})
        e->nAfStatVIirStartFreq = e->nAfStatVIirEndFreq = 1;
    iir.tAfStatH1IirRef[0].nAfStatH1IirStartFreq = iir.tAfStatH1IirRef[0].nAfStatH1IirEndFreq = 1;
    iir.tAfStatH2IirRef[0].nAfStatH2IirStartFreq = iir.tAfStatH2IirRef[0].nAfStatH2IirEndFreq = 1;
    ASSERT_EQ(kz_isp_iq_cfg_param_af_iir_ref_list(0, &iir), 0u);
    // The accepted record that each case below starts from. It has to pass first, or the refusals
    // would prove nothing.
    KZ_ISP_IQ_AF_STAT_PARAM_T a{};
    // 1000 + 2000 + 1095 = 4095, the sum required. The first case takes one away.
    a.nAfStatBayer2YCoeffR = 1000, a.nAfStatBayer2YCoeffG = 2000, a.nAfStatBayer2YCoeffB = 1095;
    a.nAfStatScaleFactor = 2;
    // The four weights must also add up to 4095: 3 x 1000 + 1095.
    const uint16_t w[4] = {1000, 1000, 1000, 1095};
    memcpy(a.nAfStatWeightLut, w, sizeof w);
    // The last valid id of a list of five, since ids count from 0. The case with id 5 is the first
    // beyond it.
    a.nAfStatViirRefId = 4;
    // With the offsets, a width of 1900 ends at 32 + 1900 = 1932, beyond 1920, and a height of
    // 1070 at 16 + 1070 = 1086, beyond 1080.
    a.nAfStatRoiOffsetH = 32, a.nAfStatRoiOffsetV = 16;
    a.nAfStatRoiRegionNumH = a.nAfStatRoiRegionNumV = 1;
    a.nAfStatRoiRegionW = 24, a.nAfStatRoiRegionH = 16;
    EXPECT_EQ(kz_isp_iq_cfg_param_af_stat(0, &a), 0u);
    // Each case changes one aspect of the accepted record. All of them return the same code, so
    // the text is what tells which rule refused.
    const struct {
        const char *what;
        std::function<void(KZ_ISP_IQ_AF_STAT_PARAM_T &)> change;
        const char *text;
    } cases[] = {
        {"Bayer2Y 4094", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatBayer2YCoeffB = 1094; },
         "Set Af Stat Bayer2Y Param failed."},
        {"weights 4094", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatWeightLut[3] = 1094; },
         "Set Af Stat WeightLut Param failed."},
        {"reference id 5 of 5", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatViirRefId = 5; },
         "Set Af Stat RefId Param failed."},
        {"coring falls", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatCoringLut[0] = 3; },
         "Set Af Stat Coring Param failed."},
        {"181 regions", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatRoiRegionNumH = 20, x.nAfStatRoiRegionNumV = 10; },
         "Set Af Stat Roi Region Num Param failed."},
        {"width times count", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatRoiRegionW = 26; },
         "Set Af Stat Roi Region Num and Roi Region Param failed."},
        {"too wide", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatRoiRegionW = 1900; },
         "Set Af Stat Horizontal Grid Param failed."},
        {"too high", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatRoiRegionH = 1070; },
         "Set Af Stat Vertical Grid Param failed."},
        {"narrow without scaling", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatRoiRegionW = 4; },
         "Set Af Stat Horizontal Grid Param failed when ScaleEnable is equal to 0."},
        {"scaled width", [](KZ_ISP_IQ_AF_STAT_PARAM_T &x) { x.nAfStatScaleEnable = 1; },
         "Set Af Stat Horizontal Grid Param failed when ScaleFactor is equal to 2."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Changed in a copy, so that no case inherits the change of another.
        KZ_ISP_IQ_AF_STAT_PARAM_T x = a;
        c.change(x);
        log.clear();
        EXPECT_EQ(kz_isp_iq_cfg_param_af_stat(0, &x), 0x8001010Au);
        EXPECT_TRUE(log.contains(c.text)) << c.text;
    }
}

// Purple-fringe removal needs colour correction on; colour correction
// cannot go off under it; run mode 1 switches the removal off.
TEST_F(IqValidate, PfrAndClcInterlocksAndTheRunMode)
{
    std::vector<uint8_t> clc(sizeof(KZ_ISP_IQ_CLC_PARAM_T), 0);
    // Byte 0 is the enable. Colour correction has to be on before the removal can be switched on
    // below.
    clc[0] = 1;
    ASSERT_EQ(kz_isp_iq_cfg_param_clc(0, clc.data()), 0u);
    KZ_ISP_IQ_PFR_PARAM_T pfr{};
    pfr.nPfrEn = 1;
    strcpy(pfr.szWbtModelName, "wbt.bin");
    strcpy(pfr.szModelName, "pfr.bin");
    // Run mode 1 does not refuse the record. It clears the enable in the caller's own copy, which
    // is why nPfrEn is set again before the next call.
    ASSERT_EQ(kz_cam_pdb_set_pipe_run_mode(0, 1), 0u);
    EXPECT_EQ(kz_isp_iq_cfg_param_pfr(0, &pfr), 0u);
    EXPECT_EQ(pfr.nPfrEn, 0) << "run mode 1 rewrites the record";
    ASSERT_EQ(kz_cam_pdb_set_pipe_run_mode(0, 0), 0u);
    pfr.nPfrEn = 1;
    EXPECT_EQ(kz_isp_iq_cfg_param_pfr(0, &pfr), 0u);
    EXPECT_TRUE(log.contains("update pfr iq param success"));
    // The removal is stored as enabled now, so switching colour correction off gets a code of its
    // own and no range code.
    clc[0] = 0;
    EXPECT_EQ(kz_isp_iq_cfg_param_clc(0, clc.data()), 0xD006u);
    // The order that works for switching off: first the removal, then colour correction.
    pfr.nPfrEn = 0;
    ASSERT_EQ(kz_isp_iq_cfg_param_pfr(0, &pfr), 0u);
    EXPECT_EQ(kz_isp_iq_cfg_param_clc(0, clc.data()), 0u);
    // Colour correction is off since the last step, so this is the same rule from the other side,
    // with a different code.
    pfr.nPfrEn = 1;
    EXPECT_EQ(kz_isp_iq_cfg_param_pfr(0, &pfr), 0xD005u);
    // The enable is off, so the refusal comes from the empty model name: names are checked even
    // for a disabled removal.
    pfr.nPfrEn = 0;
    pfr.szModelName[0] = 0;
    EXPECT_EQ(kz_isp_iq_cfg_param_pfr(0, &pfr), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("model name was not correct"));
    // The validator returns all ones, but the delay of 2 is already in the pipe state. A failure
    // here does not roll back what was taken over.
    KZ_ISP_IQ_EIS_PARAM_T eis{};
    eis.bEisEnable = 1, eis.nEisDelayNum = 2;
    strcpy(eis.szWbtModelName, "wbt.bin");
    EXPECT_EQ(kz_isp_iq_cfg_param_eis(0, &eis), 0xFFFFFFFFu);
    EXPECT_EQ(kz_isp_iq_pipe_state(0)->nEis[1], 2) << "the settings stay stored";
}

// The NPU record is clamped into a copy of the pipe, never refused; the
// model counts are limited to the tables' 32 entries.
TEST_F(IqValidate, NpuClampsIntoThePipeCopy)
{
    std::vector<uint8_t> buf(sizeof(KZ_ISP_IQ_NPU_PARAM_T), 0);
    auto *p = reinterpret_cast<KZ_ISP_IQ_NPU_PARAM_T *>(buf.data());
    // 33 is the first count beyond the limit and 255 the largest that a byte can hold; both must
    // end at 32.
    for (const uint8_t count : {33, 255}) {
        SCOPED_TRACE(int(count));
        p->nHdrMode = 7;
        p->bNrEnable = 2;
        p->nDummyModelNum = count;
        p->nAutoModelNum = count;
        // Set on every pass, because the validator changes this field to 1 in the record it is
        // given.
        p->tManualParam.nTemporalMR = 0;
        p->tManualParam.nSpatialMR = 200;
        // The last table entry is used on purpose: it is clamped only if the walk covers all 32
        // entries, and the unlimited count would lead beyond the array.
        p->tAutoParam.tAutoModelTable[31].nRefGrpNum = 20;
        log.clear();
        EXPECT_EQ(kz_isp_iq_cfg_param_npu(0, p), 0u);
        const KZ_ISP_IQ_NPU_PARAM_T &cp = kz_isp_iq_pipe_state(0)->tNpu;
        // Each value goes to the nearest limit: mode 7 to 3, enable 2 to 1, the spatial ratio 200
        // to 192 and 20 reference groups to 16.
        EXPECT_EQ(cp.nHdrMode, 3);
        EXPECT_EQ(cp.bNrEnable, 1);
        EXPECT_EQ(cp.nDummyModelNum, 32);
        EXPECT_EQ(cp.nAutoModelNum, 32);
        EXPECT_EQ(cp.tManualParam.nSpatialMR, 192);
        EXPECT_EQ(cp.tAutoParam.tAutoModelTable[31].nRefGrpNum, 16);
        // The clamps are made in the pipe's copy, so the caller still sees 7. The temporal ratio
        // checked next is the exception and is written back, so a caller cannot count on an
        // unchanged record.
        EXPECT_EQ(p->nHdrMode, 7) << "the given record keeps its header";
        EXPECT_EQ(p->tManualParam.nTemporalMR, 1) << "but its manual temporal ratio is made 1";
        // A clamp is reported as a warning, and the call still returns 0, so the log is where a
        // caller learns of it.
        EXPECT_TRUE(log.contains("[W]"));
        EXPECT_TRUE(log.contains("[pIspNpuParam->nHdrMode]:7 beyond the range:(0, 3)"));
    }
}

} // namespace
