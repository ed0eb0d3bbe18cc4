// The image-quality records' layout and the ISP parameter database: round
// trips of every module, the flags, the purple-fringe record under the CLC
// flags, the RLTM entry, the statistics defaults and the AF check, offsets
// and refusals.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_pdb.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

// Pairs the offset listed in the layout table with the one the compiler produces for the same
// member. The record size is kept too, so that a listed offset outside its record is noticed.
struct FieldAt {
    const char *rec;
    const char *path;
    size_t want, got, recSize;
};

// The layout table is a list of macro calls that is included twice. In this pass the size lines
// expand to nothing and each field line becomes one initialiser; the second pass swaps the roles.
// Both macros must be undefined in between so that they can be given new meanings.
#define KZ_IQ_SIZE(rec, size)
#define KZ_IQ_FIELD(rec, path, off) {#rec, #path, (off), offsetof(rec, path), sizeof(rec)},
const FieldAt kLayout[] = {
#include "kz_velarn_iq_layout.inc"
};
#undef KZ_IQ_FIELD
#undef KZ_IQ_SIZE

struct SizeOf {
    const char *rec;
    size_t want, got;
};
#define KZ_IQ_FIELD(rec, path, off)
#define KZ_IQ_SIZE(rec, size) {#rec, (size), sizeof(rec)},
const SizeOf kSizes[] = {
#include "kz_velarn_iq_layout.inc"
};
#undef KZ_IQ_FIELD
#undef KZ_IQ_SIZE

TEST(IqRecords, EveryRecordSizeAndFieldOffset) {
    for (const SizeOf &s : kSizes)
        EXPECT_EQ(s.got, s.want) << s.rec;
    for (const FieldAt &f : kLayout) {
        EXPECT_EQ(f.got, f.want) << f.rec << "." << f.path;
        EXPECT_LT(f.want, f.recSize) << f.rec << "." << f.path;
    }
    // The table covers every record of the interface.
    EXPECT_GE(sizeof kSizes / sizeof kSizes[0], 33u);
}

TEST(IqRecords, TheRecordersFieldsByName) {
    EXPECT_EQ(offsetof(KZ_ISP_IQ_RLTM_PARAM_T, nRltmEn), 0u);
    EXPECT_EQ(offsetof(KZ_ISP_IQ_RLTM_PARAM_T, nAutoMode), 2u);
    EXPECT_EQ(offsetof(KZ_ISP_IQ_RLTM_PARAM_T, nAlgMode), 4u);
    EXPECT_EQ(offsetof(KZ_ISP_IQ_CLC_PARAM_T, nAutoMode), 2u);
    EXPECT_EQ(offsetof(KZ_ISP_IQ_CLC_PARAM_T, nAlgMode), 8u);
    EXPECT_EQ(offsetof(KZ_ISP_IQ_LSC_PARAM_T, nAlgMode), 4u);
    EXPECT_EQ(offsetof(KZ_ISP_IQ_PFR_PARAM_T, szWbtModelName), 236u);
    // The two model names are 256 bytes apart, the length used for szModelName in the
    // purple-fringe test.
    EXPECT_EQ(offsetof(KZ_ISP_IQ_PFR_PARAM_T, szModelName), 492u);
    KZ_ISP_IQ_PFR_PARAM_T pfr{};
    // Writes through one name and reads through the other: both must share byte 0 of the record,
    // or code using either name would see a different enable.
    pfr.nEnable = 1; // the recorder's name of the enable
    EXPECT_EQ(pfr.nPfrEn, 1);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&pfr)[0], 1);
}

// Fills the whole block byte by byte, padding included, so a memcmp over the record after a round
// trip only passes if the padding was carried along as well. The block comes from malloc, hence
// the free passed as deleter. It suits plain data records only.
template <class T> std::unique_ptr<T, void (*)(void *)> randomRecord(std::mt19937 &rng) {
    T *p = static_cast<T *>(malloc(sizeof(T)));
    auto *b = reinterpret_cast<uint8_t *>(p);
    for (size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<uint8_t>(rng());
    return {p, free};
}

// Output records start as zeros, so bytes that a getter fails to write differ from random input.
template <class T> std::unique_ptr<T, void (*)(void *)> zeroRecord() {
    return {static_cast<T *>(calloc(1, sizeof(T))), free};
}

// Runs the ISP database for pipe 2 on top of a camera database holding the same pipe. Both are
// needed: the statistics defaults and the AF check work with the frame size from the camera pipe
// record. TearDown removes the ISP record first and the camera database after it.
class IspPdb : public ::testing::Test {
protected:
    void SetUp() override {
        KZ_SYS_SetLogLevel(7);
        kz_isp_set_log_level(7);
        ASSERT_EQ(KZ_SYS_Init(), 0);
        ASSERT_EQ(kz_cam_pdb_init(), 0u);
        ASSERT_EQ(kz_cam_pdb_pipe_create(kPipe), 0u);
        ASSERT_EQ(kz_isp_pdb_create(kPipe), 0u);
    }
    void TearDown() override {
        kz_isp_pdb_destory(kPipe);
        EXPECT_EQ(kz_cam_pdb_deinit(), 0u);
        KZ_SYS_Deinit();
        kz_isp_set_log_level(0);
    }
    // Writes the size straight into the live camera pipe record, bypassing the public setter. It
    // must be called before the defaults are computed, as they are not recalculated by it.
    void pipeSize(uint32_t w, uint32_t h, uint32_t frames) {
        isp_pipe_pdb_t *rec = nullptr;
        ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(kPipe, &rec), 0u);
        rec->nWidth = w;
        rec->nHeight = h;
        rec->nFrameNum = frames;
    }
    // Random bytes in, the same bytes out, both flags raised (LSC: the
    // first only).
    template <class Rec, class Entry>
    void roundTrip(const char *name, uint32_t (*set)(uint32_t, const Rec *), uint32_t (*get)(uint32_t, Rec *),
                   uint32_t (*inner)(uint32_t, Entry **), uint32_t valid = 1) {
        SCOPED_TRACE(name);
        // Seeding with the record size gives every run the same bytes, so a failure can be
        // repeated.
        std::mt19937 rng(static_cast<uint32_t>(sizeof(Rec)));
        auto in = randomRecord<Rec>(rng);
        auto out = zeroRecord<Rec>();
        // Clears what an earlier module left behind. The flags checked below can then only have
        // been raised by this one store.
        ASSERT_EQ(kz_isp_pdb_reset(kPipe), 0u);
        ASSERT_EQ(set(kPipe, in.get()), 0u);
        ASSERT_EQ(get(kPipe, out.get()), 0u);
        EXPECT_EQ(memcmp(in.get(), out.get(), sizeof(Rec)), 0);
        Entry *e = nullptr;
        ASSERT_EQ(inner(kPipe, &e), 0u);
        EXPECT_EQ(e->updated, 1u);
        EXPECT_EQ(e->valid, valid);
        // A refused store leaves region and flags as they were.
        e->updated = 0;
        // Pipe 3 has no ISP record in this fixture, so it answers with the null error just like a
        // null pointer does. The updated flag was cleared by hand above, because a refused store
        // that still raised it would otherwise go unnoticed.
        EXPECT_EQ(set(kPipe + 1, in.get()), KZ_ISP_ERR_NULL);
        EXPECT_EQ(set(kPipe, nullptr), KZ_ISP_ERR_NULL);
        EXPECT_EQ(get(kPipe, nullptr), KZ_ISP_ERR_NULL);
        EXPECT_EQ(inner(kPipe, nullptr), KZ_ISP_ERR_NULL);
        EXPECT_EQ(e->updated, 0u);
    }
    static constexpr uint32_t kPipe = 2;
    kztest::LogCapture log;
};

// Builds the four function names from the module name. The optional argument replaces the expected
// valid flag, and the ## before __VA_ARGS__ drops the comma when it is left out, so the default of
// 1 applies.
#define ROUND_TRIP(mod, ...)                                                                                  \
    roundTrip(#mod, kz_isp_pdb_set_##mod, kz_isp_pdb_get_##mod, kz_isp_pdb_get_##mod##_inner, ##__VA_ARGS__)

TEST_F(IspPdb, EveryModuleRoundTripsWithItsFlags) {
    ROUND_TRIP(dpc);
    ROUND_TRIP(blc);
    ROUND_TRIP(ds);
    ROUND_TRIP(fpn);
    ROUND_TRIP(gbl);
    // The lens shading store raises only the updated flag; valid stays at the 0 that the reset
    // left.
    ROUND_TRIP(lsc, 0u);
    ROUND_TRIP(dehaze);
    ROUND_TRIP(cac);
    ROUND_TRIP(dem);
    ROUND_TRIP(csc0);
    ROUND_TRIP(csc1);
    ROUND_TRIP(gamma);
    ROUND_TRIP(wb_gain);
    ROUND_TRIP(ae_stat);
    ROUND_TRIP(awb_stat);
    ROUND_TRIP(af_stat);
    ROUND_TRIP(clc);
    ROUND_TRIP(lce_shp);
    ROUND_TRIP(lce_cset);
    ROUND_TRIP(lce_luma_nr);
    ROUND_TRIP(lce_ycproc);
    ROUND_TRIP(lce_chroma_nr);
    ROUND_TRIP(lce_ycrt);
    // Each store also writes its fields to the log. One name from the first module and one from
    // the last are looked for.
    EXPECT_TRUE(log.contains("nDpcEnable:"));
    EXPECT_TRUE(log.contains("nYrt[1]:"));
}

TEST_F(IspPdb, RltmEntryKeepsTheSyncModeFirstAndTheDerivedWindowCount) {
    std::mt19937 rng(7);
    auto in = randomRecord<KZ_ISP_IQ_RLTM_PARAM_T>(rng);
    auto out = zeroRecord<KZ_ISP_IQ_RLTM_PARAM_T>();
    // In mode 0 the window count is derived from the regions: 3 regions store 4 and the caller's 9
    // is dropped. Modes 1 and 2 keep the 9.
    struct Case {
        uint8_t mode, regions, hw, stored;
    } cases[] = {{0, 3, 9, 4}, {1, 3, 9, 9}, {2, 3, 9, 9}};
    for (const Case &c : cases) {
        // The enable and the sync mode get different values because they change places in the
        // stored entry; with equal values a missing swap would stay hidden.
        in->nRltmEn = 1;
        in->nMultiCamSyncMode = 2;
        in->nMode = c.mode;
        in->nRegionNum = c.regions;
        in->nHWNum = c.hw;
        ASSERT_EQ(kz_isp_pdb_set_rltm(kPipe, in.get()), 0u);
        RltmStoredParam *e = nullptr;
        ASSERT_EQ(kz_isp_pdb_get_rltm_inner(kPipe, &e), 0u);
        // Looks at the raw bytes to pin the order in memory: valid in bytes 0 to 3, updated in 4
        // to 7, and the parameters from byte 8.
        const auto *raw = reinterpret_cast<const uint8_t *>(e);
        uint32_t flags[2];
        memcpy(flags, raw, 8);
        EXPECT_EQ(flags[0], 1u); // valid
        EXPECT_EQ(flags[1], 1u); // updated
        EXPECT_EQ(raw[8], 2);    // nMultiCamSyncMode first
        EXPECT_EQ(raw[9], 1);    // then nRltmEn
        EXPECT_EQ(e->nHWNum, c.stored) << int(c.mode);
        ASSERT_EQ(kz_isp_pdb_get_rltm(kPipe, out.get()), 0u);
        EXPECT_EQ(out->nRltmEn, 1);
        EXPECT_EQ(out->nMultiCamSyncMode, 2);
        EXPECT_EQ(out->nHWNum, c.stored);
        // Evens out the one field that may differ, so all the others can be compared in one go.
        out->nHWNum = in->nHWNum;
        EXPECT_EQ(memcmp(in.get(), out.get(), sizeof *out), 0);
    }
    // A whole entry in, flags included; handed the stored entry itself,
    // nothing changes.
    RltmStoredParam *e = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_rltm_inner(kPipe, &e), 0u);
    auto copy = zeroRecord<RltmStoredParam>();
    memcpy(copy.get(), e, sizeof *e);
    // The inner setter takes the flags from the caller's entry. With updated at 0 in the copy the
    // stored flag drops to 0, whereas the public setter would have raised it.
    copy->updated = 0;
    copy->nWinSize = 321;
    ASSERT_EQ(kz_isp_pdb_set_rltm_inner(kPipe, copy.get()), 0u);
    EXPECT_EQ(e->updated, 0u);
    EXPECT_EQ(e->nWinSize, 321);
    // Source and destination are the same memory here, so the setter has to cope with being handed
    // its own entry.
    ASSERT_EQ(kz_isp_pdb_set_rltm_inner(kPipe, e), 0u);
    EXPECT_EQ(memcmp(copy.get(), e, sizeof *e), 0);
}

TEST_F(IspPdb, PurpleFringeRecordLivesUnderTheColourCorrectionFlags) {
    std::mt19937 rng(3);
    auto pfr = randomRecord<KZ_ISP_IQ_PFR_PARAM_T>(rng);
    auto clc = randomRecord<KZ_ISP_IQ_CLC_PARAM_T>(rng);
    auto back = zeroRecord<KZ_ISP_IQ_PFR_PARAM_T>();
    ClcStoredParam *e = nullptr;
    // Fetched before any store, while both flags are still 0 from the creation of the record. The
    // purple-fringe store below must therefore be what raises them.
    ASSERT_EQ(kz_isp_pdb_get_clc_inner(kPipe, &e), 0u);
    EXPECT_EQ(e->updated | e->valid, 0u);
    ASSERT_EQ(kz_isp_pdb_set_pfr(kPipe, pfr.get()), 0u);
    EXPECT_EQ(e->updated, 1u);
    EXPECT_EQ(e->valid, 1u);
    PfrStoredParam *p = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_pfr_inner(kPipe, &p), 0u);
    // The purple-fringe record has no entry of its own: its inner getter returns the address of a
    // member inside the colour correction entry, and so it shares that entry's flags.
    EXPECT_EQ(p, &e->tPfr);
    // The names hold random bytes and may lack a terminating zero. Building the strings with a
    // length of 256 bounds the read, and c_str then compares up to the first zero.
    EXPECT_STREQ(std::string(p->szModelName, 256).c_str(), std::string(pfr->szModelName, 256).c_str());
    // The colour correction record next to it leaves the PFR fields alone.
    e->updated = 0;
    ASSERT_EQ(kz_isp_pdb_set_clc(kPipe, clc.get()), 0u);
    EXPECT_EQ(e->updated, 1u);
    ASSERT_EQ(kz_isp_pdb_get_pfr(kPipe, back.get()), 0u);
    EXPECT_EQ(memcmp(pfr.get(), back.get(), sizeof *back), 0);
    // A whole CLC entry, PFR included, then both flags raised.
    auto entry = zeroRecord<ClcStoredParam>();
    memcpy(entry.get(), e, sizeof *e);
    // The flags are cleared in the copy and still come out as 1. This inner setter raises them
    // itself, unlike the one for RLTM, which stores whatever flags it is given.
    entry->updated = entry->valid = 0;
    entry->nClcEn = 0;
    entry->tPfr.nPfrEn = 0;
    ASSERT_EQ(kz_isp_pdb_set_clc_inner(kPipe, entry.get()), 0u);
    EXPECT_EQ(e->updated, 1u);
    EXPECT_EQ(e->valid, 1u);
    EXPECT_EQ(e->nClcEn, 0);
    EXPECT_EQ(e->tPfr.nPfrEn, 0);
}

TEST_F(IspPdb, AfIirListsKeepTheEntriesBelowTheirCounts) {
    auto in = zeroRecord<KZ_ISP_IQ_AF_IIR_REF_LIST_T>();
    auto out = zeroRecord<KZ_ISP_IQ_AF_IIR_REF_LIST_T>();
    in->nAfStatVIirRefNum = 1;
    in->nAfStatH1IirRefNum = 3;
    in->nAfStatH2IirRefNum = 0;
    // Fills all 32 entries of each list although the counts are only 1, 3 and 0. An entry copied
    // beyond its count would then show up as a non-zero value.
    for (int n = 0; n < 32; ++n) {
        in->tAfStatVIirRef[n].nAfStatVIirStartFreq = 100u + n;
        in->tAfStatH1IirRef[n].nAfStatH1IirEndFreq = 200u + n;
        in->tAfStatH1IirRef[n].nAfStatH1IirRefList[9] = -n;
        in->tAfStatH2IirRef[n].nAfStatH2IirStartFreq = 300u + n;
    }
    ASSERT_EQ(kz_isp_pdb_set_af_iir_ref_list(kPipe, in.get()), 0u);
    ASSERT_EQ(kz_isp_pdb_get_af_iir_ref_list(kPipe, out.get()), 0u);
    EXPECT_EQ(out->nAfStatH1IirRefNum, 3u);
    EXPECT_EQ(out->tAfStatVIirRef[0].nAfStatVIirStartFreq, 100u);
    EXPECT_EQ(out->tAfStatVIirRef[1].nAfStatVIirStartFreq, 0u);
    // With a count of 3 the entries 0 to 2 are kept: index 2 gives 200 + 2 = 202 and the list
    // value -2, and index 3 reads as 0.
    EXPECT_EQ(out->tAfStatH1IirRef[2].nAfStatH1IirEndFreq, 202u);
    EXPECT_EQ(out->tAfStatH1IirRef[2].nAfStatH1IirRefList[9], -2);
    EXPECT_EQ(out->tAfStatH1IirRef[3].nAfStatH1IirEndFreq, 0u);
    EXPECT_EQ(out->tAfStatH2IirRef[0].nAfStatH2IirStartFreq, 0u);
    AfStatStoredParam *af = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_af_stat_inner(kPipe, &af), 0u);
    EXPECT_EQ(af->tH1IirRef[1].nEndFreq, 201u);
    // Counts beyond the lists are bounded, never read past them.
    in->nAfStatVIirRefNum = 0xFFFFFFFF;
    in->nAfStatH2IirRefNum = 33;
    ASSERT_EQ(kz_isp_pdb_set_af_iir_ref_list(kPipe, in.get()), 0u);
    EXPECT_EQ(af->nVIirRefNum, 32u);
    EXPECT_EQ(af->nH2IirRefNum, 32u);
    // A count of 33 is cut to 32, and the last entry must still be copied: 300 + 31 = 331.
    EXPECT_EQ(af->tH2IirRef[31].nStartFreq, 331u);
}

// Defaults per pipe size, computed by hand: AE 64 x 48 regions, AWB 34 x 26
// (widths and heights rounded down to even), AF 14 x 12 from offset
// (128, 16), widths to a multiple of 8.
TEST_F(IspPdb, StatisticsDefaultsFollowThePipeSize) {
    // For 1920x1080, AE gives 1920 / 64 = 30 and 1080 / 48 = 22.5, so 22. AWB gives 1920 / 34 =
    // 56.5, so 56, and 1080 / 26 = 41.5, which goes down to the even 40. AF gives (1920 - 128) /
    // 14 = 128 and (1080 - 16) / 12 = 88.7, so 88. At 640 wide, (640 - 128) / 14 = 36.6 drops to
    // 32.
    struct Case {
        uint32_t w, h, frames;
        uint16_t aeW, aeH, awbW, awbH, afW, afH;
        bool afOk;
    } cases[] = {
        {1920, 1080, 1, 30, 22, 56, 40, 128, 88, true},
        {3840, 2160, 1, 60, 44, 112, 82, 264, 178, true},
        {640, 480, 2, 10, 10, 18, 18, 32, 38, false}, // 32 is below 48 for scale factor 2
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        // The log is emptied for each size; otherwise a message from an earlier size would count
        // for the current one.
        log.clear();
        ASSERT_EQ(kz_isp_pdb_reset(kPipe), 0u);
        pipeSize(c.w, c.h, c.frames);
        ASSERT_EQ(kz_isp_pdb_default(kPipe), 0u);
        AeStatStoredParam *ae = nullptr;
        AwbStatStoredParam *awb = nullptr;
        AfStatStoredParam *af = nullptr;
        ASSERT_EQ(kz_isp_pdb_get_ae_stat_inner(kPipe, &ae), 0u);
        ASSERT_EQ(kz_isp_pdb_get_awb_stat_inner(kPipe, &awb), 0u);
        ASSERT_EQ(kz_isp_pdb_get_af_stat_inner(kPipe, &af), 0u);
        // Six flags of 1 each: all three statistics entries must be both updated and valid.
        EXPECT_EQ(ae->updated + ae->valid + awb->updated + awb->valid + af->updated + af->valid, 6u);
        EXPECT_EQ(ae->nAeStatGridRoiRegionW, c.aeW);
        EXPECT_EQ(ae->nAeStatGridRoiRegionH, c.aeH);
        EXPECT_EQ(ae->nAeStatGridRoiRegionNumH, 64);
        EXPECT_EQ(ae->nAeStatGbThr, 1023);
        EXPECT_EQ(ae->tAeStatHistRoi[0].nAeStatHistRoiWidth, c.w);
        EXPECT_EQ(ae->tAeStatHistRoi[0].nAeStatHistRoiHeight, c.h);
        // The second histogram window is used only with more than one frame; with a single frame
        // its width stays 0.
        EXPECT_EQ(ae->tAeStatHistRoi[1].nAeStatHistRoiWidth, c.frames == 1 ? 0u : c.w);
        EXPECT_EQ(awb->nAwbStatGridRoiRegionW, c.awbW);
        EXPECT_EQ(awb->nAwbStatGridRoiRegionH, c.awbH);
        EXPECT_EQ(awb->nAwbStatRThr, 16383);
        EXPECT_EQ(awb->nAwbStatHighWord[3], 16383);
        EXPECT_EQ(af->nAfStatRoiRegionW, c.afW);
        EXPECT_EQ(af->nAfStatRoiRegionH, c.afH);
        EXPECT_EQ(af->nAfStatBayer2YCoeffR + af->nAfStatBayer2YCoeffG + af->nAfStatBayer2YCoeffB, 4095);
        // The values agree with 16384 * (k / 32)^(1 / 2.2) rounded down: k = 2 gives 4646.1, so
        // 4646. For k = 32 the result would be 16384, and the table holds 16383 instead.
        EXPECT_EQ(af->nAfStatGammaLut[1], 3390);
        EXPECT_EQ(af->nAfStatGammaLut[2], 4646);
        EXPECT_EQ(af->nAfStatGammaLut[3], 5586);
        EXPECT_EQ(af->nAfStatGammaLut[31], 16149);
        EXPECT_EQ(af->nAfStatGammaLut[32], 16383);
        EXPECT_EQ(af->nAfStatCoringLut[15], 14);
        EXPECT_EQ(af->nFirCoeff[1][12], 0xF5);
        EXPECT_EQ(af->nH2IirRefNum, 1u);
        EXPECT_EQ(af->tH2IirRef[0].nEndFreq, 314573u);
        EXPECT_EQ(af->tVIirRef[0].nRefList[9], -10508);
        // The defaults run the AF check themselves and report a failure only through the log: the
        // call above returned 0 for 640x480 as well. Calling the check directly must give the same
        // verdict.
        EXPECT_EQ(log.contains("af check param invalid."), !c.afOk);
        EXPECT_EQ(af_check_param_valid(kPipe, af), c.afOk ? 0 : -1);
    }
}

TEST_F(IspPdb, AfCheckRefusesEachRuleWithItsMessage) {
    pipeSize(1920, 1080, 1);
    ASSERT_EQ(kz_isp_pdb_default(kPipe), 0u);
    AfStatStoredParam *stored = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_af_stat_inner(kPipe, &stored), 0u);
    ASSERT_EQ(af_check_param_valid(kPipe, stored), 0);
    // Each case changes the valid 1920x1080 defaults just enough to break one rule, and the text
    // shows which rule refused it. Raising the R coefficient to 31 makes the sum 4096 in place of
    // 4095. An offset of 136 gives 136 + 14 * 128 = 1928, more than the 1920 pixels of a line.
    struct Case {
        const char *text;
        void (*change)(AfStatStoredParam &);
    } cases[] = {
        {"fail to check coeff_sum:4096", [](AfStatStoredParam &a) { a.nAfStatBayer2YCoeffR = 31; }},
        {"fail to check scale factor, scale_factor:4", [](AfStatStoredParam &a) { a.nAfStatScaleFactor = 4; }},
        {"fail to check roi_offset_v", [](AfStatStoredParam &a) { a.nAfStatRoiOffsetV = 17; }},
        {"fail to check roi_offset_h", [](AfStatStoredParam &a) { a.nAfStatRoiOffsetH = 30; }},
        {"fail to check roi_num_h\n", [](AfStatStoredParam &a) { a.nAfStatRoiRegionNumH = 22; }},
        {"fail to check roi_num_h:15, roi_num_v:13", [](AfStatStoredParam &a) {
             a.nAfStatRoiRegionNumH = 15;
             a.nAfStatRoiRegionNumV = 13;
         }},
        {"fail to check roi_size_h:129, roi_num_h:14", [](AfStatStoredParam &a) { a.nAfStatRoiRegionW = 129; }},
        {"fail to check hsize:1928", [](AfStatStoredParam &a) { a.nAfStatRoiOffsetH = 136; }},
        {"fail to check scale_factor:3, scale_enable:1, roi_size_h:128",
         [](AfStatStoredParam &a) { a.nAfStatScaleFactor = 3; }},
        {"fail to check scale_enable:0, roi_size_h:6", [](AfStatStoredParam &a) {
             a.nAfStatScaleEnable = 0;
             a.nAfStatRoiRegionW = 6;
         }},
    };
    for (const Case &c : cases) {
        // Works on a copy, so the changes do not pile up from case to case and the stored entry
        // stays valid for the odd-height check at the end.
        AfStatStoredParam a = *stored;
        c.change(a);
        log.clear();
        EXPECT_EQ(af_check_param_valid(kPipe, &a), -1) << c.text;
        EXPECT_TRUE(log.contains(c.text)) << c.text;
    }
    // An odd region height is reported and passes.
    AfStatStoredParam a = *stored;
    a.nAfStatRoiRegionH = 87;
    EXPECT_EQ(af_check_param_valid(kPipe, &a), 0);
    EXPECT_TRUE(log.contains("fal to check roi_size_v:87"));
}

TEST_F(IspPdb, OffsetsAndRefusals) {
    ASSERT_EQ(kz_isp_pdb_set_offset(kPipe, 256), 0u);
    ASSERT_EQ(kz_isp_pdb_set_ife_offset(kPipe, 64), 0u);
    uint16_t a = 0, b = 0;
    // One offset is stored per call and comes back through both pointers.
    ASSERT_EQ(kz_isp_pdb_get_offset(kPipe, &a, &b), 0u);
    EXPECT_EQ(a, 256);
    EXPECT_EQ(b, 256);
    // Either output pointer may be null here; the getter then fills just the other one and still
    // succeeds.
    ASSERT_EQ(kz_isp_pdb_get_ife_offset(kPipe, nullptr, &b), 0u);
    EXPECT_EQ(b, 64);
    EXPECT_EQ(kz_isp_pdb_get_ife_offset(kPipe, &a, nullptr), 0u);
    EXPECT_EQ(a, 64);

    // Only create reports a pipe number beyond 7 as a range error. The reset of pipe 9 below gets
    // the null error, the same as a legal pipe without a record.
    EXPECT_EQ(kz_isp_pdb_create(8), KZ_ISP_ERR_RANGE);
    EXPECT_EQ(kz_isp_pdb_set_offset(kPipe + 1, 1), KZ_ISP_ERR_NULL);
    EXPECT_EQ(kz_isp_pdb_get_offset(kPipe + 1, &a, &b), KZ_ISP_ERR_NULL);
    EXPECT_EQ(kz_isp_pdb_default(kPipe + 1), KZ_ISP_ERR_NULL);
    EXPECT_EQ(kz_isp_pdb_reset(9), KZ_ISP_ERR_NULL);
    log.clear();
    EXPECT_EQ(kz_isp_pdb_get_fpn(kPipe + 1, zeroRecord<KZ_ISP_IQ_FPN_PARAM_T>().get()), KZ_ISP_ERR_NULL);
    EXPECT_TRUE(log.contains("Error: handle is invalid"));
    // Without its pipe record the defaults leave the sizes 0 and still succeed.
    ASSERT_EQ(kz_isp_pdb_create(kPipe + 1), 0u);
    log.clear();
    EXPECT_EQ(kz_isp_pdb_default(kPipe + 1), 0u);
    EXPECT_TRUE(log.contains("[CHECK_PTR_VALID]:error: pointer is null!"));
    AeStatStoredParam *ae = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_ae_stat_inner(kPipe + 1, &ae), 0u);
    EXPECT_EQ(ae->nAeStatEn, 1);
    EXPECT_EQ(ae->nAeStatGridRoiRegionW, 0);
    // TearDown removes only pipe 2, so the test has to release this record itself. Destroying it
    // again must answer with the null error.
    EXPECT_EQ(kz_isp_pdb_destory(kPipe + 1), 0u);
    EXPECT_EQ(kz_isp_pdb_destory(kPipe + 1), KZ_ISP_ERR_NULL);
    EXPECT_TRUE(log.contains("[CHECK_PTR_VALID]:error: pointer is null!"));
}

} // namespace
