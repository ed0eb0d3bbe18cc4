// The ISP frame step's whole full module list (kz_isp_fw_mod_process) of a
// 1920 x 1080 pipe on the simulated device, every module doing its work in
// automatic mode: the pipe is a video-input pipe (its context, which colour
// correction reads), its records those of the standard IQ bin file plus the
// ones that file does not carry (defect pixels, dark shading, chromatic
// aberration, dehaze, lens shading by lux and colour temperature), set
// through the parameter database, the file's records given three gain
// groups each and switched to automatic mode (colour correction over two
// colour temperatures), gamma blending three LUTs by lux, and the AE, AWB and focus modules running libraries of the bench
// whose results move the scene (gains, lux, colour temperature) every
// frame, or keep it stable; then two pipes at once (one thread each); each
// beside the frame budget at the sensor's 30 frames per second. The local
// tone mapping module's step (the tone curves of the window histograms)
// alone, beside the whole list, is its share of the frame step. Before the
// rows, a table of the list's modules: each one's mode, the result of its
// step and its time per frame.
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_bench_util.h"
#include "kz_cam_pdb.h"
#include "kz_instract_pdb.h"
#include "kz_iqbin_writer.h"
#include "kz_isp_alg.h"
#include "kz_isp_drv.h"
#include "kz_isp_fw_stat.h"
#include "kz_isp_hal.h"
#include "kz_isp_iq.h"
#include "kz_isp_pdb.h"
#include "kz_isp_sim.h"
#include "kz_isp_vin.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
// One frame period at 30 frames per second, about 33333 us; printSummary sets the list timings of
// one pipe and of two pipes against this same number.
constexpr double kBudgetUs = 1e6 / 30;

// What one pipe owns for the whole run. The module list keeps working on these members through the
// raw pointers stored in input, so a Pipe has to stay at one address from bringUp to tearDown.
struct Pipe {
    uint8_t id = 0;
    IspDrvHandle *drv = nullptr;
    // The deleter is plain free because bringUp allocates the block with calloc. It releases the
    // memory only, so tearDown has to call isp_fw_stat_destory before the pointer is reset.
    std::unique_ptr<IspFwStatCtx, void (*)(void *)> stat{nullptr, free};
    IspFwModCtx *mod = nullptr;
    IspAlgResultArea result{};
    IspFwModInput input{};
    // The scene's clock: gains, lux and colour temperature are all computed from it. aeRun
    // advances it when the exposure module runs; code that runs another module alone has to
    // advance it by hand.
    uint32_t frame = 0;
    bool moving = true; // the bench's 3A libraries move the scene
    // Set as the last step of bringUp, so true means that every step succeeded. The benchmarks and
    // printModules test it before they touch mod or stat.
    bool up = false;
};
// Global because the library callbacks receive only a pipe number and find their frame counter and
// moving flag here. The callbacks check the index against 2 first, since that is the size of the
// array.
Pipe g_pipe[2];

// A record the parameter database refused.
void report(const char *what, uint32_t code) {
    // Code 0 is silent. A refusal is printed and nothing more, so bring-up goes on without that
    // record and the pipe can still be measured.
    if (code != 0)
        std::fprintf(stderr, "the %s record was refused (0x%x)\n", what, static_cast<unsigned>(code));
}

// ---- the scene: the bench's 3A libraries -----------------------------------

// The next frame's gains and lux (AE) and colour temperature (AWB): a scene
// that moves changes them every frame, across the gamma bands and the
// tuned tables' references; a stable one keeps the first frame's.
uint32_t frameOf(uint32_t pipe) { return pipe < 2 ? g_pipe[pipe].frame : 0; }
// A pure function of the frame counter, so the same frame gives the same scene in every run. Total
// gain stays within 1024 to 61023 and lux within 500 to 59499. Frame 0 gives gain 1024 and lux
// 500, frame 1 gives 2555 and 8419; at frame 8 the lux product 63352 wraps to 4352, giving 4852.
void aeScene(uint32_t pipe, AeAlgResult *r) {
    const uint32_t f = frameOf(pipe);
    for (uint32_t k = 0; k < 4; ++k) {
        r->nTotalGain[k] = 1024 + (f * 1531u) % 60000u;
        r->nDgain[k] = 1024;
        r->nIntTime[k] = 29999;
    }
    // All of the total gain is put into the analogue gain, which agrees with the digital and ISP
    // gains being held at 1024, or 1.0 with ten fraction bits.
    r->nAgain[0] = r->nTotalGain[0];
    r->nIspGain = 1024;
    r->nHcgLcgMode = 1;
    r->nLux = 500 + (f * 7919u) % 59000u;
}
// White balance gains are fixed and only the colour temperature moves, between 2800 and 6999:
// frame 1 gives 3137, frame 12 gives 6844, and frame 13 wraps to 2981. It reads the frame counter
// without advancing it.
void awbScene(uint32_t pipe, AwbAlgResult *r) {
    r->nRGain = r->nBGain = r->nGrGain = r->nGbGain = 256;
    r->nColorTemp = 2800 + (frameOf(pipe) * 337u) % 4200u;
}
int32_t aeInit(uint32_t pipe, void *, void *result) {
    if (result)
        aeScene(pipe, static_cast<AeAlgResult *>(result));
    return 0;
}
// The counter moves before the result is written, so the first run delivers frame 1 while aeInit
// delivered frame 0. With moving false the counter stays where earlier runs left it and the same
// scene is written again.
int32_t aeRun(uint32_t pipe, void *, void *result) {
    if (pipe < 2 && g_pipe[pipe].moving)
        ++g_pipe[pipe].frame;
    if (result)
        aeScene(pipe, static_cast<AeAlgResult *>(result));
    return 0;
}
// The AWB module's init hands no result record (a marker word instead).
int32_t awbInit(uint32_t, void *, void *) { return 0; }
int32_t awbRun(uint32_t pipe, void *, void *result) {
    if (result)
        awbScene(pipe, static_cast<AwbAlgResult *>(result));
    return 0;
}
int32_t focusInit(uint32_t, void *, void *) { return 0; }
int32_t focusRun(uint32_t, void *, void *) { return 0; }
int32_t libExit(uint32_t) { return 0; }

// ---- the records -------------------------------------------------------------

// The automatic mode of a stored entry with groups to choose from.
template <class E> auto autoOn(E *e, int) -> decltype(e->tAutoParam.nParamGrpNum, void()) {
    // An entry without groups or without a valid record is left as it is, since automatic mode
    // would have nothing to choose from. The updated flag is set together with the mode because
    // the entry is changed in place, not through a setter.
    if (e->tAutoParam.nParamGrpNum > 0 && e->valid) {
        e->nAutoMode = 1;
        e->updated = 1;
    }
}
// Fallback for stored entries that lack tAutoParam.nParamGrpNum. Callers pass the literal 0, which
// matches int better than long, so this overload is taken only when the other one drops out of
// overload resolution.
template <class E> void autoOn(E *, long) {}

// The argument has to be both a member name of IspPdbStore and the middle of a getter's name; the
// member gives the entry's type, the getter its address. The macro also uses a variable p from the
// function around it. Changes go straight into the stored entry.
#define KZ_AUTO(mod)                                                                                                 \
    do {                                                                                                               \
        decltype(std::declval<IspPdbStore>().mod) *e = nullptr;                                                        \
        if (kz_isp_pdb_get_##mod##_inner(p, &e) == 0 && e)                                                             \
            autoOn(e, 0);                                                                                              \
    } while (0)

// Ascending references inside the range that aeScene covers, so a moving scene crosses them: frame
// 0 sits on the first at 1024, frame 5 has passed the second with 8679, and frame 21 the third
// with 33175.
const uint32_t kGainRef[3] = {1024, 8192, 32768};

// Records the standard file does not carry, through the parameter
// database's setters, each in automatic mode over three gain (or colour
// temperature) references: defect pixels, dark shading, chromatic
// aberration and dehaze.
void extraRecords(uint32_t p) {
    auto dpc = std::make_unique<KZ_ISP_IQ_DPC_PARAM_T>();
    memset(dpc.get(), 0, sizeof *dpc);
    dpc->nDpcEnable = 1;
    dpc->nQuickDetEnable = 1;
    dpc->nAutoMode = 1;
    dpc->nRefMode = 0;
    // Both tables get the same coefficients, so the HCG/LCG mode makes no difference to the noise
    // data used.
    for (KZ_ISP_IQ_DPC_TABLE_T *t : {&dpc->tHcgTable, &dpc->tLcgTable})
        for (int c = 0; c < 4; ++c) {
            t->nShotNoiseCoeffsA[c] = 40 + c;
            t->nShotNoiseCoeffsB[c] = 100;
            t->nReadNoiseCoeffsA[c] = 3;
            t->nReadNoiseCoeffsB[c] = 20;
            t->nReadNoiseCoeffsC[c] = 200;
        }
    KZ_ISP_IQ_DPC_MANUAL_T &m = dpc->tManualParam;
    m.nDetM1 = m.nDetM2 = 2;
    m.nInterpolateM3 = m.nInterpolateM4 = 1;
    KZ_ISP_IQ_DPC_AUTO_T &da = dpc->tAutoParam;
    da.nParamGrpNum = 3;
    // Every group differs from its neighbours, so a change of gain really changes the parameters.
    // For j = 0, 1, 2 the upper margins are 64, 128, 192, the lower ones 32, 64, 96 and the quick
    // thresholds 100, 200, 300.
    for (int j = 0; j < 3; ++j) {
        da.nRefVal[j] = kGainRef[j];
        da.nDetM1[j] = da.nDetM2[j] = static_cast<uint8_t>(1 + j);
        da.nInterpolateM3[j] = da.nInterpolateM4[j] = 1;
        for (int c = 0; c < 3; ++c) {
            da.nMarginU[j][c] = static_cast<uint16_t>(64 * (j + 1));
            da.nMarginL[j][c] = static_cast<uint16_t>(32 * (j + 1));
            da.nColorLimitRatio[j][c] = static_cast<uint8_t>(16 * (j + 1));
            da.nQuickDetThreshold[j][c] = static_cast<uint16_t>(100 * (j + 1));
        }
    }
    report("defect pixels", kz_isp_pdb_set_dpc(p, dpc.get()));

    auto ds = std::make_unique<KZ_ISP_IQ_DARKSHADING_PARAM_T>();
    memset(ds.get(), 0, sizeof *ds);
    ds->nDsEnable = 1;
    ds->nAutoMode = 1;
    for (auto &row : ds->nMeshLut)
        for (uint16_t &v : row)
            v = 64;
    for (KZ_ISP_IQ_DS_AUTO_TABLE_T *t : {&ds->tHcgAutoTable, &ds->tLcgAutoTable}) {
        t->nGainGrpNum = 3;
        t->nExposeTimeGrpNum = 2;
        for (int g = 0; g < 3; ++g)
            t->nGain[g] = kGainRef[g];
        // The scene holds nIntTime at 29999, just under the second reference, so it is the gain
        // that moves between frames and not the exposure time.
        t->nExposeTime[0] = 1000;
        t->nExposeTime[1] = 30000;
        // Only the three gain and two exposure groups announced by the counts are filled. The mesh
        // value grows with both: 32 for g = 0, e = 0 and 32 + 32 + 8 = 72 for g = 2, e = 1.
        for (int g = 0; g < 3; ++g)
            for (int e = 0; e < 2; ++e)
                for (auto &row : t->nMeshLut[g][e])
                    for (uint16_t &v : row)
                        v = static_cast<uint16_t>(32 + 16 * g + 8 * e);
    }
    report("dark shading", kz_isp_pdb_set_ds(p, ds.get()));

    auto cac = std::make_unique<KZ_ISP_IQ_CAC_PARAM_T>();
    memset(cac.get(), 0, sizeof *cac);
    cac->nCacEnable = 1;
    cac->nAutoMode = 1;
    KZ_ISP_IQ_CAC_MANUAL_T &cm = cac->tManualParam;
    cm.nRXCoord = cm.nBXCoord = kW / 2;
    cm.nRYCoord = cm.nBYCoord = kH / 2;
    cm.nRMaxRadInv = cm.nBMaxRadInv = 1000;
    KZ_ISP_IQ_CAC_AUTO_T &ca = cac->tAutoParam;
    // With a single focus group the first index of the arrays below is 0 throughout; only the
    // colour temperature selects among the three entries.
    ca.nFocusGrpNum = 1;
    ca.nColorGrpNum = 3;
    const uint32_t cct[3] = {2800, 5000, 6500};
    for (int c = 0; c < 3; ++c) {
        ca.nColorTemp[c] = cct[c];
        ca.nRXCoord[0][c] = ca.nBXCoord[0][c] = kW / 2;
        ca.nRYCoord[0][c] = ca.nBYCoord[0][c] = kH / 2;
        // Red and blue get opposite signs, 10, 20, 30 against -10, -20, -30, so the two planes are
        // corrected in different directions and differently at each temperature.
        ca.nRAParam[0][c] = 10 * (c + 1);
        ca.nBAParam[0][c] = -10 * (c + 1);
        ca.nRBParam[0][c] = ca.nBBParam[0][c] = 5;
        ca.nRMaxRadInv[0][c] = ca.nBMaxRadInv[0][c] = 1000;
        for (int k = 0; k < 32; ++k) {
            ca.tRLut[0][c].nScaler[k] = static_cast<uint32_t>(k * (c + 1));
            ca.tBLut[0][c].nScaler[k] = static_cast<uint32_t>(k * (c + 2));
        }
    }
    report("chromatic aberration", kz_isp_pdb_set_cac(p, cac.get()));

    KZ_ISP_IQ_DEHAZE_PARAM_T dh{};
    dh.nDehazeEn = 1;
    dh.nAutoMode = 1;
    dh.nRefMode = 0;
    dh.tAutoParam.nParamGrpNum = 3;
    for (int j = 0; j < 3; ++j) {
        dh.tAutoParam.nRefVal[j] = kGainRef[j];
        dh.tAutoParam.nEffectStrength[j] = static_cast<uint8_t>(32 * (j + 1));
    }
    report("dehaze", kz_isp_pdb_set_dehaze(p, &dh));

    // Lens shading by lux (three luma groups) and colour temperature
    // (three mesh sets), the meshes near unity gain (16384).
    auto lsc = std::make_unique<KZ_ISP_IQ_LSC_PARAM_T>();
    memset(lsc.get(), 0, sizeof *lsc);
    lsc->nLscEn = 1;
    lsc->nAutoMode = 1;
    lsc->nRefMode = 0;
    // The parameter is a reference to a 15 by 19 array, so a mesh of other dimensions fails to
    // compile instead of being filled past its end.
    auto mesh = [](uint32_t(&m)[15][19], uint32_t v) {
        for (auto &row : m)
            for (uint32_t &x : row)
                x = v;
    };
    KZ_ISP_IQ_LSC_MANUAL_T &lm = lsc->tManualParam;
    lm.nLumaRatio = 100;
    for (auto *m : {&lm.nLumaMeshLut, &lm.nRRMeshLut, &lm.nGRMeshLut, &lm.nGBMeshLut, &lm.nBBMeshLut})
        mesh(*m, 16384);
    KZ_ISP_IQ_LSC_AUTO_T &la = lsc->tAutoParam;
    la.nDampRatio = 50;
    la.nParamGrpNum = 3;
    // The ranges leave gaps on purpose of the test data: a scene falls inside a group or between
    // two. Lux 8419 of frame 1 lies in the first, 16338 of frame 2 between the first and second,
    // and 24257 of frame 3 in the second.
    const uint32_t luxStart[3] = {0, 20000, 40000}, luxEnd[3] = {10000, 30000, 60000};
    // The colour temperature ranges have gaps as well, from 3500 to 4500 and from 5500 to 6000.
    // Frame 3 gives 3811 and lands in the first gap. Each ct value lies inside its own range.
    const uint32_t ctStart[3] = {2800, 4500, 6000}, ctEnd[3] = {3500, 5500, 7000}, ct[3] = {3000, 5000, 6500};
    mesh(la.tLumaMeshTab.nLumaMeshLut, 17000);
    la.nNumCt = 3;
    for (int j = 0; j < 3; ++j) {
        la.tLumaParam.nRefValStart[j] = luxStart[j];
        la.tLumaParam.nRefValEnd[j] = luxEnd[j];
        la.tLumaParam.nLumaRatio[j] = static_cast<uint8_t>(100 - 20 * j);
        la.tColTempParam.nRefColorTempStart[j] = ctStart[j];
        la.tColTempParam.nRefColorTempEnd[j] = ctEnd[j];
        la.tColTempParam.nColorTemp[j] = ct[j];
        KZ_ISP_IQ_LSC_COLOR_MESH_T &cm = la.tColorMeshTab[j];
        // The colour meshes step by 512 from unity: 16384, 16896 and 17408, or gains of 1.0, about
        // 1.03 and 1.0625.
        for (auto *m : {&cm.nRRMeshLut, &cm.nGRMeshLut, &cm.nGBMeshLut, &cm.nBBMeshLut})
            mesh(*m, 16384 + 512 * static_cast<uint32_t>(j));
    }
    report("lens shading", kz_isp_pdb_set_lsc(p, lsc.get()));
}

// A record of the standard file without groups gets three over the gain
// references, each its manual values (varied), and automatic mode: black
// level, the four enhancement records with groups, colour correction (two
// colour temperatures of three gain references).
template <class R, class Fill> void groupsFromManual(uint32_t p, const char *what,
                                                     uint32_t (*get)(uint32_t, R *),
                                                     uint32_t (*set)(uint32_t, const R *), Fill fill) {
    auto r = std::make_unique<R>();
    memset(r.get(), 0, sizeof *r);
    // A read, change and write back of the whole record, so fields that fill does not touch keep
    // the values the file gave them. When the read fails the function returns without a message
    // and the stored record is unchanged.
    if (get(p, r.get()) != 0)
        return;
    fill(*r);
    report(what, set(p, r.get()));
}

void autoTables(uint32_t p) {
    groupsFromManual<KZ_ISP_IQ_BLC_PARAM_T>(p, "black level", kz_isp_pdb_get_blc, kz_isp_pdb_set_blc, [](auto &r) {
        r.nBlcEnable = 1;
        r.nAutoMode = 1;
        // Groups that came with the file are kept, with only the enable and automatic flags
        // changed. The HCG count alone decides for both tables. Both flags are set before this
        // test so that they also hold on the early return.
        if (r.tHcgAutoTable.nGainGrpNum > 0)
            return;
        for (KZ_ISP_IQ_BLC_AUTO_TABLE_T *t : {&r.tHcgAutoTable, &r.tLcgAutoTable}) {
            t->nGainGrpNum = 3;
            t->nExposeTimeGrpNum = 2;
            t->nExposeTime[0] = 1000;
            t->nExposeTime[1] = 30000;
            for (int g = 0; g < 3; ++g) {
                t->nGain[g] = kGainRef[g];
                for (int e = 0; e < 2; ++e) {
                    // All groups start from element 0 of the manual values. R, Gr and Gb then rise
                    // with the gain group by 0 to 2, while B rises with the exposure group by 0 or
                    // 1, so both indices lead to different values.
                    t->nAutoSblRValue[g][e] = r.tManualParam.nSblRValue[0] + g;
                    t->nAutoSblGrValue[g][e] = r.tManualParam.nSblGrValue[0] + g;
                    t->nAutoSblGbValue[g][e] = r.tManualParam.nSblGbValue[0] + g;
                    t->nAutoSblBValue[g][e] = r.tManualParam.nSblBValue[0] + e;
                }
            }
        }
        r.nAutoMode = 1;
    });
    groupsFromManual<KZ_ISP_IQ_SHP_PARAM_T>(p, "sharpening", kz_isp_pdb_get_lce_shp, kz_isp_pdb_set_lce_shp,
                                            [](auto &r) {
                                                auto &a = r.tAutoParam;
                                                const auto &m = r.tManualParam;
                                                a.nParamGrpNum = 3;
                                                for (int j = 0; j < 3; ++j) {
                                                    a.nRefVal[j] = kGainRef[j];
                                                    a.nShpCoring[j] = m.nShpCoring;
                                                    a.tShpEd[j] = m.tShpEd;
                                                    a.tGain[j] = m.tGain;
                                                    // Has to follow the copy of tGain, which would
                                                    // overwrite it. The first gain is divided by 1, 2
                                                    // and 3 in integer arithmetic: a manual value of 60
                                                    // gives 60, 30 and 20.
                                                    a.tGain[j].nShpGain[0] = static_cast<uint8_t>(m.tGain.nShpGain[0] / (j + 1));
                                                    a.tHpfLut[j] = m.tHpfLut;
                                                }
                                                r.nShpEn = 1;
                                                r.nAutoMode = 1;
                                            });
    groupsFromManual<KZ_ISP_IQ_CSET_PARAM_T>(p, "colour set", kz_isp_pdb_get_lce_cset, kz_isp_pdb_set_lce_cset,
                                             [](auto &r) {
                                                 auto &a = r.tAutoParam;
                                                 const auto &m = r.tManualParam;
                                                 a.nParamGrpNum = 3;
                                                 for (int j = 0; j < 3; ++j) {
                                                     a.nRefVal[j] = kGainRef[j];
                                                     a.tColor[j] = m.tColor;
                                                     a.tCenter[j] = m.tCenter;
                                                     a.tRadius[j] = m.tRadius;
                                                     a.tGrad[j] = m.tGrad;
                                                     a.tGrad[j].nCsetGrad[0] = static_cast<uint8_t>(m.tGrad.nCsetGrad[0] + j);
                                                 }
                                                 r.nCsetEn = 1;
                                                 r.nAutoMode = 1;
                                             });
    groupsFromManual<KZ_ISP_IQ_LUMA_NR_PARAM_T>(
        p, "luma noise reduction", kz_isp_pdb_get_lce_luma_nr, kz_isp_pdb_set_lce_luma_nr, [](auto &r) {
            auto &a = r.tAutoParam;
            const auto &m = r.tManualParam;
            a.nParamGrpNum = 3;
            for (int j = 0; j < 3; ++j) {
                a.nRefVal[j] = kGainRef[j];
                // This table is a bare array, which cannot be assigned, hence memcpy; the others
                // here are structs or single values. The size is that of the manual table, which
                // fills one group.
                memcpy(a.nYnrSfLut[j], m.nYnrSfLut, sizeof m.nYnrSfLut);
                a.tNrLut[j] = m.tNrLut;
                a.nDbpcEdSlope[j] = static_cast<uint8_t>(m.nDbpcEdSlope + j);
                a.tDbpcEdLut[j] = m.tDbpcEdLut;
            }
            r.nYnrEn = r.nDbpcEn = 1;
            r.nAutoMode = 1;
        });
    groupsFromManual<KZ_ISP_IQ_YCPROC_PARAM_T>(p, "YC processing", kz_isp_pdb_get_lce_ycproc,
                                               kz_isp_pdb_set_lce_ycproc, [](auto &r) {
                                                   auto &a = r.tAutoParam;
                                                   const auto &m = r.tManualParam;
                                                   a.nParamGrpNum = 3;
                                                   for (int j = 0; j < 3; ++j) {
                                                       a.nRefVal[j] = kGainRef[j];
                                                       a.nBrightness[j] = m.nBrightness;
                                                       a.nContrast[j] = m.nContrast;
                                                       a.nSaturation[j] = m.nSaturation;
                                                       a.nHue[j] = m.nHue;
                                                       // Replaces the plain copy made above: the groups end
                                                       // up 0, 4 and 8 over the manual brightness, while
                                                       // contrast, saturation and hue are equal in all
                                                       // three.
                                                       a.nBrightness[j] = static_cast<uint16_t>(m.nBrightness + 4 * j);
                                                   }
                                                   r.nCprocEn = 1;
                                                   r.nAutoMode = 1;
                                               });
    groupsFromManual<KZ_ISP_IQ_CHROMA_NR_PARAM_T>(
        p, "chroma noise reduction", kz_isp_pdb_get_lce_chroma_nr, kz_isp_pdb_set_lce_chroma_nr, [](auto &r) {
            auto &a = r.tAutoParam;
            const auto &m = r.tManualParam;
            a.nParamGrpNum = 3;
            for (int j = 0; j < 3; ++j) {
                a.nRefVal[j] = kGainRef[j];
                a.nCnrLevel[j] = m.nCnrLevel;
                a.tCnrLut[j] = m.tCnrLut;
                a.tYLut[j] = m.tYLut;
                a.tSatLut[j] = m.tSatLut;
                a.nCnrLevel[j] = static_cast<uint8_t>(m.nCnrLevel + j);
            }
            r.nCnrEn = r.nCcmpEn = 1;
            r.nAutoMode = 1;
        });
    groupsFromManual<KZ_ISP_IQ_CLC_PARAM_T>(p, "colour correction", kz_isp_pdb_get_clc, kz_isp_pdb_set_clc,
                                            [](auto &r) {
                                                auto &a = r.tAutoParam;
                                                const auto &m = r.tManualParam;
                                                // The two temperatures bracket most of the scene's
                                                // 2800 to 6999. They hold the same tables, and
                                                // within each one only the saturation differs
                                                // between the gain references: 100, 80 and 60.
                                                const uint32_t cct[2] = {2800, 6500};
                                                a.nNumCt = 2;
                                                for (int c = 0; c < 2; ++c) {
                                                    KZ_ISP_IQ_CLC_CT_PARAM_T &t = a.tColTempParam[c];
                                                    t.nColorTemp = cct[c];
                                                    t.nSaturationNum = 3;
                                                    for (int j = 0; j < 3; ++j) {
                                                        t.nRefVal[j] = kGainRef[j];
                                                        t.nSaturation[j] = static_cast<uint32_t>(100 - 20 * j);
                                                        t.tClcHsList[j] = m.tClcHs;
                                                        t.tClcCtrlLevelList[j] = m.tClcCtrlLevel;
                                                        t.tClcCcmList[j] = m.tClcCcm;
                                                    }
                                                }
                                                r.nAutoMode = 1;
                                            });
}

// Every tuned record with groups in automatic mode; demosaic (when the
// standard file has none) by gain and gamma by lux over three references.
void autoModes(uint32_t p) {
    // Runs after autoTables, because autoOn skips a record whose group count is still 0. Black
    // level, dark shading and chromatic aberration are not listed: their records were already
    // stored with nAutoMode 1.
    KZ_AUTO(dpc);
    KZ_AUTO(lsc);
    KZ_AUTO(dehaze);
    KZ_AUTO(dem);
    KZ_AUTO(clc);
    KZ_AUTO(lce_shp);
    KZ_AUTO(lce_cset);
    KZ_AUTO(lce_luma_nr);
    KZ_AUTO(lce_ycproc);
    KZ_AUTO(lce_chroma_nr);
    DemStoredParam *d = nullptr;
    // Taken only when no valid demosaic record exists; a valid one was already handled by KZ_AUTO
    // above. The entry is filled in place, so valid and updated have to be set here too, once all
    // the fields are written.
    if (kz_isp_pdb_get_dem_inner(p, &d) == 0 && d && !d->valid) {
        d->nDemosaicEn = 1;
        d->nMode = 0;
        for (int i = 0; i < 8; ++i)
            d->nGammaLut[i] = static_cast<uint16_t>(128 * (i + 1));
        d->nGradfRatio = 16;
        d->nStrength = 32;
        d->nAutoMode = 1;
        d->nRefMode = 0;
        d->tAutoParam.nParamGrpNum = 3;
        for (int j = 0; j < 3; ++j) {
            d->tAutoParam.nRefVal[j] = kGainRef[j];
            d->tAutoParam.nGradfRatio[j] = static_cast<uint8_t>(8 + 8 * j);
            d->tAutoParam.nStrength[j] = static_cast<uint8_t>(16 + 24 * j);
        }
        d->valid = d->updated = 1;
    }
    GammaStoredParam *g = nullptr;
    // The entry is fetched only to see that it exists. The new record then goes through the setter
    // and replaces whatever gamma the file brought, valid or not.
    if (kz_isp_pdb_get_gamma_inner(p, &g) == 0 && g) {
        KZ_ISP_IQ_GAMMA_PARAM_T r{};
        r.nGammaEn = 1;
        r.nAutoMode = 1;
        r.nRefMode = 0;
        for (int i = 0; i < 65; ++i)
            r.tGammaLut.nGammaLut[i] = static_cast<uint16_t>(i * 255);
        r.tAutoParam.nParamGrpNum = 3;
        const uint32_t s[3] = {0, 20000, 40000}, e[3] = {10000, 30000, 60000};
        for (int j = 0; j < 3; ++j) {
            r.tAutoParam.nRefValStart[j] = s[j];
            r.tAutoParam.nRefValEnd[j] = e[j];
            // The three curves are straight lines of slope 200, 228 and 256. Their last points are
            // 12800, 14592 and 16384; only the last exceeds the limit and is cut to 16383.
            for (int i = 0; i < 65; ++i)
                r.tAutoParam.tGammaLut[j].nGammaLut[i] = static_cast<uint16_t>(i * (200 + 28 * j) > 16383 ? 16383 : i * (200 + 28 * j));
        }
        kz_isp_pdb_set_gamma(p, &r);
    }
}
// The pipe's records: the standard file for the part, its window for this
// size (the four extra records alone when the part's library is missing).
void loadRecords(uint32_t p, kztest::TempRoot &root) {
    kziqbin::StandardOptions o;
    o.width = kW;
    o.height = kH;
    const std::string path = "/alg_bench_iq.bin";
    // The writer needs the real path below the temporary root, whereas the loader further down is
    // given the path as seen from inside that root. If the named part cannot be written, a second
    // file is tried at the same path with the same size options.
    if (kz_iqbin_write_standard(root.path(path).c_str(), "os04a10", &o) != 0)
        kz_iqbin_write_standard(root.path(path).c_str(), "", &o);
    // The modules are registered just for the load and unregistered right after it, before the
    // result is looked at, so a refused file does not leave them registered for the second pipe.
    kz_isp_iq_bin_register_all();
    const int32_t r = kz_isp_iq_bin_load_binfile(p, path.c_str());
    kz_isp_iq_bin_unregister_all();
    if (r != 0)
        std::fprintf(stderr, "pipe %u: the IQ bin file was refused (%d)\n", p, r);
}

// A video-input pipe (its context and records) of the full size, the
// records of the standard file and the extra ones, the module list
// initialised with the bench's 3A libraries.
bool bringUp(Pipe &pp, uint8_t p, kztest::TempRoot &root) {
    // The id is stored first because tearDown needs it even after a failed bring-up. Any failing
    // step returns false at once and leaves what was created so far in place; tearDown checks each
    // part and releases those that exist.
    pp.id = p;
    isp_pipe_pdb_t *rec = nullptr;
    isp_chn_pdb_t *chn = nullptr;
    if (KZ_VIN_Create(p) != 0 || kz_instract_pdb_npu_update_partion_param(p, kW, kH) != 0 ||
        kz_cam_pdb_get_pipe_attr_inner(p, &rec) != 0 || kz_cam_pdb_get_chn_attr_inner(p, &chn) != 0)
        return false;
    rec->bValid = 1;
    rec->nWidth = kW;
    rec->nHeight = kH;
    rec->nFrameNum = 1;
    rec->nPrivFmt = 10;
    // The first channel has the full frame size and the other two are smaller; all three are
    // enabled, with a stride equal to the width.
    const uint32_t sizes[3][2] = {{kW, kH}, {1280, 720}, {640, 360}};
    for (uint32_t c = 0; c < 3; ++c) {
        chn->tChn[c].bEnable = 1;
        chn->tChn[c].nWidth = static_cast<uint16_t>(sizes[c][0]);
        chn->tChn[c].nWidthStride = static_cast<uint16_t>(sizes[c][0]);
        chn->tChn[c].nHeight = static_cast<uint16_t>(sizes[c][1]);
        chn->tChn[c].nDepth = 4;
    }
    // The sensor's size (the tone mapping window is checked against it).
    isp_sns_pdb_t *sns = nullptr;
    if (kz_cam_pdb_get_sns_attr_inner(p, &sns) != 0 || !sns)
        return false;
    sns->bValid = 1;
    sns->nWidth = kW;
    sns->nHeight = kH;
    // The purple-fringe mask's scale as a loaded model gives it (colour
    // correction reads it from the pipe's context).
    VinPipeCtx *vp = isp_fw_vin_pipe(p);
    if (!vp)
        return false;
    vp->nPfrMaskRatio = 4;
    if (kz_isp_pdb_default(p) != 0 || VREG_IO_CREATE(p, 1) != 0 || kz_isp_driver_create(&pp.drv) != 0)
        return false;
    kz_isp_pdb_set_offset(p, 64 * 16);
    // The order of these steps matters. The file comes after the defaults, the extra records after
    // the file so that theirs stand, autoTables then derives its groups from the manual values now
    // stored, and autoModes comes last because it needs those groups.
    loadRecords(p, root);
    extraRecords(p);
    autoTables(p);
    const KZ_ISP_IQ_CSC1_PARAM_T csc1{1, 1};
    kz_isp_pdb_set_csc1(p, &csc1);
    autoModes(p);
    pp.stat.reset(static_cast<IspFwStatCtx *>(calloc(1, sizeof(IspFwStatCtx))));
    if (!pp.stat || isp_fw_stat_create(p, pp.stat.get()) != 0)
        return false;
    // Fills in frame 0 before the modules are initialised. awbInit writes no result, so without
    // this the colour temperature would be 0 until the first awbRun.
    aeScene(p, &pp.result.tAe);
    awbScene(p, &pp.result.tAwb);
    // Holds plain pointers to the driver, the statistics and the result area of this Pipe. The
    // same input serves init, each frame and deinit, so none of them may be released before the
    // modules are.
    pp.input = {p, pp.drv, pp.stat.get(), &pp.result};
    if (kz_isp_fw_mod_create(&pp.mod, ISP_PPL_FULL) != 0)
        return false;
    // The libraries are put in after the list is created and before it is initialised, so that the
    // init step already finds the bench's callbacks.
    pp.mod->tAeLib = {1, {aeInit, aeRun, libExit}};
    pp.mod->tAwbLib = {1, {awbInit, awbRun, libExit}};
    pp.mod->tCafLib = {1, {focusInit, focusRun, libExit}};
    if (kz_isp_fw_mod_init(pp.mod, &pp.input) != 0)
        return false;
    pp.up = true;
    return true;
}

// Releases in the reverse of bringUp: modules first, as their deinit still takes the input that
// points to the driver and statistics, then those two, then the register context and the
// video-input pipe. Each part is tested first, so a pipe that came up halfway can be passed too.
void tearDown(Pipe &pp) {
    if (pp.mod) {
        kz_isp_fw_mod_deinit(pp.mod, &pp.input);
        kz_isp_fw_mod_destory(pp.mod);
        pp.mod = nullptr;
    }
    if (pp.stat)
        isp_fw_stat_destory(pp.id, pp.stat.get());
    pp.stat.reset();
    if (pp.drv)
        kz_isp_driver_destroy(pp.drv);
    pp.drv = nullptr;
    if (VREG_IO_PIPE_CTX(pp.id))
        VREG_IO_DESTORY(pp.id, 1);
    if (isp_fw_vin_pipe(pp.id))
        KZ_VIN_Destory(pp.id);
}

// The flag is set on each call because the benchmarks share the pipes. The step's return value is
// not passed on; printModules is the place where the modules' results are shown.
void processOne(Pipe &pp, bool moving) {
    pp.moving = moving;
    kz_isp_fw_mod_process(pp.mod, &pp.input);
}

void BM_List(benchmark::State &state) {
    Pipe &pp = g_pipe[0];
    if (!pp.up) {
        state.SkipWithError("the pipe did not come up");
        return;
    }
    const bool moving = state.range(0) != 0;
    for (auto _ : state)
        processOne(pp, moving);
}

void BM_TwoPipes(benchmark::State &state) {
    if (!g_pipe[0].up || !g_pipe[1].up) {
        state.SkipWithError("the second pipe did not come up");
        return;
    }
    // A new thread is started and joined in each iteration, so that cost is part of the measured
    // time. Each thread works on its own Pipe, and an iteration ends when the slower of the two is
    // done.
    for (auto _ : state) {
        std::thread other([] { processOne(g_pipe[1], true); });
        processOne(g_pipe[0], true);
        other.join();
    }
}

// The local tone mapping module's step alone, the scene moving as in the
// whole list.
void BM_ToneCurve(benchmark::State &state) {
    Pipe &pp = g_pipe[0];
    if (!pp.up) {
        state.SkipWithError("the pipe did not come up");
        return;
    }
    // The step is called without the exposure and white balance modules, so the loop does their
    // part: it advances the frame and writes the new scene into the result. That small amount of
    // work is included in the time.
    IspModArg arg{pp.id, pp.mod, pp.stat.get(), nullptr, pp.drv};
    for (auto _ : state) {
        ++pp.frame;
        aeScene(pp.id, &pp.result.tAe);
        awbScene(pp.id, &pp.result.tAwb);
        isp_alg_ltm_process(&arg, &pp.result);
    }
}

// The argument becomes part of the benchmark's name, and printSummary looks up BM_List/1 for the
// moving scene and BM_List/0 for the stable one.
BENCHMARK(BM_List)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
// Wall time is needed here: by default the library counts the CPU time of the main thread, which
// would leave out the work of the second thread.
BENCHMARK(BM_TwoPipes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneCurve)->Unit(benchmark::kMillisecond);

// ---- the table of the list's modules -------------------------------------------

template <class E> auto autoFlag(const E *e, int) -> decltype(e->nAutoMode, int()) { return e->valid ? e->nAutoMode : -1; }
// Chosen for entries without an nAutoMode field: a valid one counts as 0, not automatic. In both
// overloads -1 means that there is no valid record.
template <class E> int autoFlag(const E *e, long) { return e->valid ? 0 : -1; }
// Yields a lambda without captures, which converts to the plain function pointer type Probe, so
// probes for records of different types fit in one vector. A failed getter or a null entry gives
// -1, like an invalid record.
#define KZ_MODE(mod)                                                                                                   \
    [](uint32_t p) {                                                                                                   \
        decltype(std::declval<IspPdbStore>().mod) *e = nullptr;                                                        \
        return kz_isp_pdb_get_##mod##_inner(p, &e) == 0 && e ? autoFlag(e, 0) : -1;                                    \
    }

// A module's mode from its stored records: "auto" when every record of it
// that has one is in automatic mode, "manual", "no record", or for the
// modules without an automatic mode "fixed"; the 3A modules run their
// libraries.
std::string modeOf(uint32_t id, uint32_t p) {
    using Probe = int (*)(uint32_t);
    std::vector<Probe> probes;
    switch (id) {
    case ISP_ALG_AE:
    case ISP_ALG_AWB:
    case ISP_ALG_AF:
        return "auto (the bench's 3A library)";
    case ISP_ALG_BLC:
        // Black level is judged by two records together, so it is reported as automatic only when
        // dark shading is automatic as well.
        probes = {KZ_MODE(blc), KZ_MODE(ds)};
        break;
    case ISP_ALG_DPC:
        probes = {KZ_MODE(dpc)};
        break;
    case ISP_ALG_LSC_BILINEAR:
    case ISP_ALG_LSC_BICUBIC: {
        // The lens shading record has no valid word of its own: its enable.
        LscStoredParam *e = nullptr;
        if (kz_isp_pdb_get_lsc_inner(p, &e) != 0 || !e || !e->nLscEn)
            return "off";
        return e->nAutoMode ? "auto" : "manual";
    }
    case ISP_ALG_LTM:
        probes = {KZ_MODE(rltm), KZ_MODE(dehaze)};
        break;
    case ISP_ALG_CAC:
        probes = {KZ_MODE(cac)};
        break;
    case ISP_ALG_DEM:
        probes = {KZ_MODE(dem)};
        break;
    case ISP_ALG_GAMMA:
        probes = {KZ_MODE(gamma)};
        break;
    case ISP_ALG_CLC:
        probes = {KZ_MODE(clc)};
        break;
    case ISP_ALG_LCE:
        probes = {KZ_MODE(lce_shp), KZ_MODE(lce_cset), KZ_MODE(lce_luma_nr), KZ_MODE(lce_ycproc),
                  KZ_MODE(lce_chroma_nr)};
        break;
    default:
        return "fixed (no automatic mode)";
    }
    int autos = 0, missing = 0;
    for (Probe f : probes) {
        const int m = f(p);
        missing += m < 0;
        autos += m == 1;
    }
    // One missing record decides for the whole module, whatever the others say. Otherwise, of the
    // five enhancement records, five automatic ones give "auto", three give "auto in part" and
    // none gives "manual".
    if (missing)
        return "no record";
    return autos == static_cast<int>(probes.size()) ? "auto" : autos ? "auto in part" : "manual";
}

const char *nameOf(uint32_t id) {
    // Indexed by module id, so the order has to follow the ISP_ALG ids. If ids are added without a
    // name here, their entries are null pointers, which printModules would hand to printf.
    static const char *const names[ISP_ALG_ID_NUM] = {
        "", "black level", "defect pixels", "lens shading (bilinear)", "local tone mapping", "white balance (AWB)",
        "exposure (AE)", "focus (AF)", "chromatic aberration", "demosaic", "colour correction",
        "lens shading (bicubic)", "colour space 0", "colour space 1", "gamma", "luma and chroma enhancement",
        "YUV scaler", "dynamic range compression"};
    return id < ISP_ALG_ID_NUM ? names[id] : "?";
}

// Each module of pipe 0's list on its own for some frames of the moving
// scene: its mode, its step's result and its time per frame.
void printModules() {
    Pipe &pp = g_pipe[0];
    if (!pp.up)
        return;
    IspAlgNode *head = pp.mod->pList->pHead;
    if (!head)
        return;
    IspModArg arg{pp.id, pp.mod, pp.stat.get(), nullptr, pp.drv};
    constexpr int kRuns = 20;
    int count = 0, autos = 0, failed = 0;
    std::printf("modules of the full list, pipe 0 (%dx%d), the scene moving:\n", kW, kH);
    // The list is circular: the last node points back to the head, so the loop ends on reaching
    // the head again and not on null. The do form makes sure that the head itself is visited.
    IspAlgNode *n = head;
    do {
        IspAlgModule *m = n->pModule;
        int32_t code = 0;
        const uint64_t t0 = kz_isp_get_monotonic_us();
        // A module without a process function makes no runs; its code stays 0, so it is listed
        // with step 0. The first failing step ends the runs and its code is the one printed.
        for (int i = 0; i < kRuns && m->process; ++i) {
            pp.moving = true;
            // The exposure module moves the scene itself through aeRun. For the others the frame
            // is advanced by hand, so each step of each module sees a scene one frame further on.
            if (n->nId == ISP_ALG_AE) {
                code = m->process(&arg, &pp.result);
            } else {
                ++pp.frame;
                aeScene(pp.id, &pp.result.tAe);
                awbScene(pp.id, &pp.result.tAwb);
                code = m->process(&arg, &pp.result);
            }
            if (code != 0)
                break;
        }
        const double us = static_cast<double>(kz_isp_get_monotonic_us() - t0) / kRuns;
        const std::string mode = m->process ? modeOf(n->nId, pp.id) : "no frame step (run by the noise reduction)";
        ++count;
        // Compares only the first four letters, so the modules with a bench library and those
        // reported as "auto in part" are counted too. The rest of the count covers manual, fixed,
        // off and missing records alike.
        autos += mode.compare(0, 4, "auto") == 0;
        failed += code != 0;
        // The hexadecimal text is a temporary string; it lives until the end of the whole printf
        // statement, so the pointer from c_str stays valid during the call.
        std::printf("  %2u %-28s %-30s step %s, %.1f us a frame\n", n->nId, nameOf(n->nId), mode.c_str(),
                    code == 0 ? "0" : ("0x" + [&] {
                        char b[16];
                        std::snprintf(b, sizeof b, "%x", static_cast<unsigned>(code));
                        return std::string(b);
                    }()).c_str(),
                    us);
        n = n->pNext;
    } while (n != head);
    std::printf("%d modules: %d in automatic mode, %d without one; %d steps failed\n", count, autos,
                count - autos, failed);
}

void printSummary(const kzbench::Collector &c) {
    // Converts seconds to microseconds, 0.012 becoming 12000. A benchmark without a measured time
    // gives -1, which no real measurement can be.
    auto us = [&](const std::string &name) {
        const double s = c.seconds(name);
        return s > 0 ? s * 1e6 : -1;
    };
    const double moving = us("BM_List/1"), stable = us("BM_List/0"), two = us("BM_TwoPipes");
    const double tone = us("BM_ToneCurve");
    const char *why = "the pipe did not come up";
    kzbench::printRow("full module list, 1920x1080, 3A moving every frame, us", moving,
                      "the frame budget at 30 fps", kBudgetUs, "us", "lower", why);
    kzbench::printRow("full module list, 1920x1080, stable scene, us", stable, "the frame budget at 30 fps", kBudgetUs,
                      "us", "lower", why);
    kzbench::printRow("full module list, two 1920x1080 pipes at once, wall us", two, "the frame budget at 30 fps",
                      kBudgetUs, "us", "lower", "the second pipe did not come up");
    // The only row not set against the frame budget: its reference is the whole list with the
    // scene moving, which is how BM_ToneCurve moves it too, so the ratio is the step's share.
    kzbench::printRow("tone-curve computation (local tone mapping step), us", tone,
                      "the whole module list, 3A moving", moving, "us", "lower", why);
}

} // namespace

int main(int argc, char **argv) {
    kztest::TempRoot root;
    // KZ_ALG_BENCH_LOG=1: the library's log lines too.
    const bool logs = getenv("KZ_ALG_BENCH_LOG") != nullptr;
    // Only the presence of the variable is tested, so any value turns the logs on, even 0. The
    // level is set in three places, all before KZ_SYS_Init.
    KZ_SYS_SetLogLevel(logs ? 7 : 0);
    setenv("ISP_LOG_level", logs ? "7" : "0", 1);
    kz_isp_set_log_level(logs ? 7 : 0);
    kz_isp_sim_manual(~0u, 1);
    KZ_SYS_Init();
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64MetaSize = 4096;
    plan.CommPool[0].u64BlkSize = 64 * 1024;
    plan.CommPool[0].u32BlkCnt = 16;
    // The steps run in this order and stop at the first failure: the pool is configured with 16
    // blocks of 64 KiB, then initialised, and video input is started last.
    const bool base = KZ_POOL_SetConfig(&plan) == 0 && KZ_POOL_Init() == 0 && KZ_VIN_Init() == 0;
    // The second pipe is tried only when the first came up. A failure does not end the program:
    // the benchmarks of a missing pipe are skipped with an error and the clean-up below still
    // runs.
    if (!base || !bringUp(g_pipe[0], 0, root))
        std::fprintf(stderr, "pipe 0 did not come up\n");
    else if (!bringUp(g_pipe[1], 1, root))
        std::fprintf(stderr, "pipe 1 did not come up\n");
    // Runs before the benchmarks and on the same pipe 0, so it leaves the frame counter advanced;
    // the first benchmark continues from there and not from frame 0.
    printModules();
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    tearDown(g_pipe[1]);
    tearDown(g_pipe[0]);
    // Deinitialised only when a video-input context exists, as an earlier step may have failed
    // before KZ_VIN_Init. The pool and the system follow, in the reverse order of their start.
    if (isp_fw_vin_ctx())
        KZ_VIN_Deinit();
    kz_isp_sim_reset();
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
    return rc;
}
