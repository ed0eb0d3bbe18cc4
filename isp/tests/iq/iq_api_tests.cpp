// The KZ_ISP_IQ_* Set and Get pairs on a configured pipe of the simulated
// device: every row of the operations' table through its public pair, the
// private copies of the records the validators rewrite, the PFR and EIS
// model names, the NPU table read back through the noise-reduction task,
// the debug list, and a Set never landing in the middle of a frame step.
#include <atomic>
#include <chrono>
#include <thread>

#include "../vin/vin_fixture.h"
#include "iq_records.h"
#include "kz_cam_pdb.h"
#include "kz_iqbin_writer.h"
#include "kz_isp_alg_testing.h"
#include "kz_isp_iq_api_rows.h"
#include "kz_isp_pdb.h"

using namespace vintest;
using namespace iqtest;

namespace {

// The public pair of a family, as a host calls it.
struct Pair {
    const char *family;
    const char *module; // the validator's range table, "" none
    uint32_t (*set)(uint32_t, const void *);
    uint32_t (*get)(uint32_t, void *);
    const char *dump; // a line of the Get's info dump, "" none
};
#define PAIR_OF(f, set, get, T, mod, dump)                                                                             \
    Pair                                                                                                               \
    {                                                                                                                  \
#f, mod,                                                                                                       \
            [](uint32_t p,                                                                                             \
               const void *                                                                                            \
                   r) { return set(p, static_cast<const T *>(r)); },                                                   \
                                                                  [](uint32_t p,                                       \
                                                                     void *                                            \
                                                                         r) { return get(p, static_cast<T *>(r)); },   \
                                                                                                                  dump \
    }
#define PAIR(f, T, mod, dump) PAIR_OF(f, KZ_ISP_IQ_Set##f##Param, KZ_ISP_IQ_Get##f##Param, T, mod, dump)
const Pair kPairs[] = {
    PAIR(Dpc, KZ_ISP_IQ_DPC_PARAM_T, "dpc", "nDpcEnable=0, nSbpcEnable=0, nQuickDetEnable=0, nAutoMode=0, nRefMode=1"),
    PAIR(Blc, KZ_ISP_IQ_BLC_PARAM_T, "blc", "nBlcEnable=0, nAutoMode=0"),
    PAIR(DarkShading, KZ_ISP_IQ_DARKSHADING_PARAM_T, "darkshading", "nDsEnable=0, nAutoMode=0"),
    PAIR(Fpn, KZ_ISP_IQ_FPN_PARAM_T, "fpn", "nFpnEnable=0, nRangeMax=-65535, nRangeMin=-65535, nIirRate=0"),
    PAIR(Gbl, KZ_ISP_IQ_GBL_PARAM_T, "gbl", "nGblEnable=0, nBlcDetSel=0"),
    PAIR(Lsc, KZ_ISP_IQ_LSC_PARAM_T, "lsc", "nLscEn=0, nRefMode=1, nMeshMode=0, nAutoMode=0, nAlgMode=0"),
    PAIR(Cac, KZ_ISP_IQ_CAC_PARAM_T, "cac", "nCacEnable=0, nAutoMode=0"),
    PAIR(Demosaic, KZ_ISP_IQ_DEMOSAIC_PARAM_T, "demosaic", "nDemosaicEn=0, nMode=0, nClipLevel=0"),
    PAIR(Csc0, KZ_ISP_IQ_CSC0_PARAM_T, "csc0", ""),
    PAIR(Csc1, KZ_ISP_IQ_CSC1_PARAM_T, "csc1", ""),
    PAIR(Gamma, KZ_ISP_IQ_GAMMA_PARAM_T, "gamma", ""),
    PAIR(WbGain, KZ_ISP_IQ_WB_GAIN_PARAM_T, "wb_gain", ""),
    PAIR(Pfr, KZ_ISP_IQ_PFR_PARAM_T, "pfr", ""),
    PAIR(Clc, KZ_ISP_IQ_CLC_PARAM_T, "clc", ""),
    PAIR(Rltm, KZ_ISP_IQ_RLTM_PARAM_T, "rltm", ""),
    PAIR(Dehaze, KZ_ISP_IQ_DEHAZE_PARAM_T, "dehaze", ""),
    PAIR(AeStat, KZ_ISP_IQ_AE_STAT_PARAM_T, "ae_stat", ""),
    PAIR(AwbStat, KZ_ISP_IQ_AWB_STAT_PARAM_T, "awb_stat", ""),
    PAIR(AfStat, KZ_ISP_IQ_AF_STAT_PARAM_T, "af_stat", ""),
    PAIR_OF(AFIirRefList, KZ_ISP_IQ_SetAFIirRefList, KZ_ISP_IQ_GetAFIirRefList, KZ_ISP_IQ_AF_IIR_REF_LIST_T,
            "af_iir_ref_list", ""),
    PAIR(Npu, KZ_ISP_IQ_NPU_PARAM_T, "", "bNrEnable=0, bAutoMode=0, bUpdateTable=0"),
    PAIR(Eis, KZ_ISP_IQ_EIS_PARAM_T, "eis", ""),
    PAIR(RGBIR, void, "", ""),
    PAIR(Wnr, KZ_ISP_IQ_WNR_PARAM_T, "wnr", ""),
    PAIR(Shp, KZ_ISP_IQ_SHP_PARAM_T, "lce_shp", ""),
    PAIR(Cset, KZ_ISP_IQ_CSET_PARAM_T, "lce_cset", ""),
    PAIR(LumaNr, KZ_ISP_IQ_LUMA_NR_PARAM_T, "lce_luma_nr", ""),
    PAIR(Ycproc, KZ_ISP_IQ_YCPROC_PARAM_T, "lce_ycproc", ""),
    PAIR(ChromaNr, KZ_ISP_IQ_CHROMA_NR_PARAM_T, "lce_chroma_nr", ""),
    PAIR(Ycrt, KZ_ISP_IQ_YCRT_PARAM_T, "lce_ycrt", ""),
};
#undef PAIR
#undef PAIR_OF

constexpr uint32_t kUnsupported = 0x80010114u;

class IqApi : public Vin {
protected:
    kztest::TempRoot root; // before the library's start, after its end
    void SetUp() override
    {
        Vin::SetUp();
        ASSERT_EQ(configure(0), 0);
        ASSERT_EQ(kz_cam_pdb_set_pipe_run_mode(0, 0), 0u); // purple-fringe removal keeps its enable
        kz_isp_set_log_level(7);
        KZ_SYS_SetLogLevel(6);
    }
    void TearDown() override
    {
        KZ_SYS_SetLogLevel(4);
        Vin::TearDown();
    }

    // True when one line holds both texts.
    bool lineWith(const std::string &a, const std::string &b) const
    {
        for (const std::string &l : log.lines())
            if (l.find(a) != std::string::npos && l.find(b) != std::string::npos)
                return true;
        return false;
    }

    // A record the family's validator accepts on pipe 0.
    static std::vector<uint8_t> accepted(const Pair &p, const IqApiRow &row)
    {
        if (row.size == 0)
            return std::vector<uint8_t>(16, 0xA5);
        if (!*p.module)
            return std::vector<uint8_t>(row.size, 0); // the NPU record clamps, refuses nothing
        return acceptedRecord(p.module, 0);
    }

    // The same record with its first always-checked field one beyond its
    // range; false when the family has none.
    static bool refused(const Pair &p, std::vector<uint8_t> *rec)
    {
        const IqTable *t = *p.module ? tableOf(p.module) : nullptr;
        if (!t)
            return false;
        std::vector<Leaf> leaves;
        collect(*t, p.module, 0, t->nrows, {}, &leaves);
        for (const Leaf &l : leaves) {
            if (l.when != IQ_ALWAYS || l.row->cond)
                continue;
            const std::vector<uint32_t> first(l.dims.size(), 0);
            const uint32_t off = offsetOf(l, first);
            if (l.row->hi < typeMax(l.row->type)) {
                kz_isp_iq_write(rec->data(), off, l.row->type, l.row->hi + 1);
                return true;
            }
            if (l.row->lo > typeMin(l.row->type)) {
                kz_isp_iq_write(rec->data(), off, l.row->type, l.row->lo - 1);
                return true;
            }
        }
        if (strcmp(p.module, "wb_gain") == 0) { // rules only: a gain above 4095
            kz_isp_iq_write(rec->data(), 0, IQ_U16, 4096);
            return true;
        }
        return false;
    }
};

const Pair &pairOf(const IqApiRow &row)
{
    for (const Pair &p : kPairs)
        if (strcmp(p.family, row.family) == 0)
            return p;
    static const Pair none{"", "", nullptr, nullptr, ""};
    return none;
}

// Every row through its public pair: the common checks (record first, then
// the pipe), a valid record stored and read back byte for byte, a refused
// record leaving it, the Set pattern's code and line, the Get's result and
// its info dump, and what a pipe without a context answers.
TEST_F(IqApi, EveryRowThroughItsPublicPair)
{
    size_t n = 0;
    const IqApiRow *rows = kz_isp_iq_api_rows(&n);
    ASSERT_EQ(n, sizeof kPairs / sizeof kPairs[0]);
    for (size_t i = 0; i < n; ++i) {
        const IqApiRow &row = rows[i];
        const Pair &p = pairOf(row);
        SCOPED_TRACE(row.family);
        ASSERT_NE(p.set, nullptr) << "every row has its pair";
        const std::string setName =
            std::string("KZ_ISP_IQ_Set") + row.family + (strcmp(row.family, "AFIirRefList") ? "Param" : "");
        const std::string getName =
            std::string("KZ_ISP_IQ_Get") + row.family + (strcmp(row.family, "AFIirRefList") ? "Param" : "");
        std::vector<uint8_t> rec = accepted(p, row);
        std::vector<uint8_t> out(rec.size(), 0xEE);

        // The common checks, the record before the pipe.
        log.clear();
        EXPECT_EQ(p.set(8, nullptr), 0x8001010Bu);
        EXPECT_EQ(p.get(8, nullptr), 0x8001010Bu);
        EXPECT_TRUE(lineWith(setName, "[E]") && lineWith(setName, "[CHECK_PTR_VALID]:error: pointer is null!"));
        EXPECT_EQ(p.set(8, rec.data()), 0x8001010Au);
        EXPECT_EQ(p.get(8, out.data()), 0x8001010Au);
        EXPECT_TRUE(lineWith(getName, "[CHECK_VALUE_RANGE_VALID]:error: value:8 beyond the range:(0, 7)"));
        EXPECT_EQ(out, std::vector<uint8_t>(rec.size(), 0xEE));

        // A valid record: the Set pattern's code, the Get's result.
        log.clear();
        const uint32_t setCode = row.set == IQ_SET_UNSUPPORTED ? kUnsupported : 0;
        ASSERT_EQ(p.set(0, rec.data()), setCode);
        // The NPU record comes back from the noise-reduction task of a
        // started pipe (NpuGetReadsTheTaskTable); before the start the task
        // has no table for the pipe and its failure is the result.
        const uint32_t getCode = row.get == IQ_GET_COPY_UNSUPPORTED ? kUnsupported
                                 : row.get == IQ_GET_NPU            ? 0xFFFFFFFFu
                                                                    : 0;
        EXPECT_EQ(p.get(0, out.data()), getCode);
        if (row.get != IQ_GET_NPU && row.get != IQ_GET_NONE) {
            EXPECT_EQ(out, rec) << "stored and read back byte for byte";
        } else if (row.get == IQ_GET_NONE) {
            EXPECT_EQ(out, std::vector<uint8_t>(rec.size(), 0xEE)) << "nothing to copy";
        }
        if (*p.dump && row.get != IQ_GET_NPU) {
            EXPECT_TRUE(lineWith(getName, std::string("[I]"))) << "an info dump";
            EXPECT_TRUE(lineWith(getName, p.dump)) << p.dump;
        } else {
            EXPECT_FALSE(lineWith(getName, "[I]")) << "no dump";
        }

        // A refused record leaves the stored one.
        std::vector<uint8_t> bad = rec;
        if (refused(p, &bad)) {
            log.clear();
            const uint32_t code = p.set(0, bad.data());
            EXPECT_EQ(code, row.set == IQ_SET_UNSUPPORTED ? kUnsupported : 0x8001010Au);
            if (row.set == IQ_SET_WRAPPED) {
                EXPECT_TRUE(lineWith(setName, std::string("Error [8001010a]: ") + row.setText)) << row.setText;
            }
            std::fill(out.begin(), out.end(), 0xEE);
            EXPECT_EQ(p.get(0, out.data()), getCode);
            EXPECT_EQ(out, rec) << "the earlier record kept";
        } else {
            EXPECT_TRUE(row.validator == nullptr || row.validator == kz_isp_iq_cfg_param_npu) << "no refused record";
        }

        // A pipe without a context: the copy's failure is the result, and
        // the buffer stays as it was.
        std::fill(out.begin(), out.end(), 0xEE);
        log.clear();
        const uint32_t none = p.get(1, out.data());
        switch (row.get) {
        case IQ_GET_COPY_UNSUPPORTED: EXPECT_EQ(none, kUnsupported); break;
        case IQ_GET_NONE: EXPECT_EQ(none, 0u); break;
        case IQ_GET_NPU: EXPECT_EQ(none, 0xFFFFFFFFu); break;
        default: EXPECT_EQ(none, 0x8001010Bu); break;
        }
        if (row.get == IQ_GET_COPY_WRAPPED) {
            EXPECT_TRUE(lineWith(getName, std::string("Error [8001010b]: ") + row.getText));
        }
        if (row.get != IQ_GET_NPU) {
            EXPECT_EQ(out, std::vector<uint8_t>(rec.size(), 0xEE)) << "nothing reported as the record";
        }
    }
}

// The wrapping of a Set and of a Get: a failure is logged with the
// operation's text and returned, all ones becoming 0x80010180.
uint32_t answerAllOnes(uint32_t, void *) { return 0xFFFFFFFFu; }
uint32_t answerRange(uint32_t, void *) { return 0x8001010Au; }

TEST_F(IqApi, WrappedFailuresAndAllOnes)
{
    IqApiRow row = *kz_isp_iq_api_row("Rltm");
    uint8_t rec[8] = {};
    const struct {
        uint32_t (*fn)(uint32_t, void *);
        uint32_t code;
        const char *line;
    } cases[] = {{answerAllOnes, 0x80010180u, "Error [ffffffff]: "}, {answerRange, 0x8001010Au, "Error [8001010a]: "}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        row.validator = c.fn;
        row.copy = c.fn;
        log.clear();
        EXPECT_EQ(kz_isp_iq_api_set(&row, "KZ_ISP_IQ_SetRltmParam", 7, 0, rec), c.code);
        EXPECT_TRUE(lineWith("KZ_ISP_IQ_SetRltmParam", std::string(c.line) + "Set rltm Param failed."));
        EXPECT_EQ(kz_isp_iq_api_get(&row, "KZ_ISP_IQ_GetRltmParam", 9, 0, rec), c.code);
        EXPECT_TRUE(lineWith("KZ_ISP_IQ_GetRltmParam", std::string(c.line) + "Get rltm Param failed."));
        // A direct row hands the validator's answer on unchanged.
        IqApiRow direct = row;
        direct.set = IQ_SET_DIRECT;
        EXPECT_EQ(kz_isp_iq_api_set(&direct, "KZ_ISP_IQ_SetClcParam", 7, 0, rec), c.fn(0, nullptr));
    }
}

// PFR in run mode 1 and the NPU record's manual temporal ratio 0: the
// stored record is rewritten, the caller's buffer keeps its bytes.
TEST_F(IqApi, RewritingValidatorsWorkOnPrivateCopies)
{
    std::vector<uint8_t> clc = acceptedRecord("clc", 0);
    clc[0] = 1; // colour correction on under the removal
    ASSERT_EQ(KZ_ISP_IQ_SetClcParam(0, reinterpret_cast<const KZ_ISP_IQ_CLC_PARAM_T *>(clc.data())), 0u);
    std::vector<uint8_t> pfr = acceptedRecord("pfr", 0);
    pfr[0] = 1;
    const std::vector<uint8_t> given = pfr;
    ASSERT_EQ(kz_cam_pdb_set_pipe_run_mode(0, 1), 0u);
    ASSERT_EQ(KZ_ISP_IQ_SetPfrParam(0, reinterpret_cast<const KZ_ISP_IQ_PFR_PARAM_T *>(pfr.data())), 0u);
    EXPECT_EQ(pfr, given) << "the caller's record untouched";
    KZ_ISP_IQ_PFR_PARAM_T back{};
    ASSERT_EQ(KZ_ISP_IQ_GetPfrParam(0, &back), 0u);
    EXPECT_EQ(back.nPfrEn, 0) << "run mode 1 stored the removal off";

    std::vector<uint8_t> npu(sizeof(KZ_ISP_IQ_NPU_PARAM_T), 0);
    auto *rec = reinterpret_cast<KZ_ISP_IQ_NPU_PARAM_T *>(npu.data());
    rec->bNrEnable = 1;
    rec->tManualParam.nTemporalMR = 0;
    const std::vector<uint8_t> npuGiven = npu;
    ASSERT_EQ(KZ_ISP_IQ_SetNpuParam(0, rec), 0u);
    EXPECT_EQ(npu, npuGiven) << "the caller's record untouched";
    ASSERT_NE(kz_isp_iq_pipe_state(0), nullptr);
    EXPECT_EQ(kz_isp_iq_pipe_state(0)->tNpu.tManualParam.nTemporalMR, 1) << "the stored copy rewritten";
    EXPECT_EQ(kz_isp_iq_pipe_state(0)->tNpu.bNrEnable, 1);
}

// The model names of the PFR and EIS Gets from the pipe's stored names:
// both, either one empty, both empty.
TEST_F(IqApi, PfrAndEisModelNames)
{
    std::vector<uint8_t> pfr = acceptedRecord("pfr", 0);
    ASSERT_EQ(KZ_ISP_IQ_SetPfrParam(0, reinterpret_cast<const KZ_ISP_IQ_PFR_PARAM_T *>(pfr.data())), 0u);
    IqPipeState *s = kz_isp_iq_pipe_state(0);
    ASSERT_NE(s, nullptr);
    s->nEis[0] = 1, s->nEis[1] = 2, s->nEis[2] = 100, s->nEis[3] = 120;
    const struct {
        const char *wbt, *model;
        uint32_t pfr, eis; // the results
        bool wbtLine, modelLine;
    } cases[] = {
        {"w.bin", "m.bin", 0, 0, false, false},
        {"", "m.bin", 0xFFFFFFFFu, 0xFFFFFFFFu, true, false},
        {"w.bin", "", 0xFFFFFFFFu, 0xFFFFFFFFu, false, true},
        {"", "", 0xFFFFFFFFu, 0xFFFFFFFFu, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.wbt) + " / " + c.model);
        for (char *f : {s->szPfrWbtModel, s->szPfrModel, s->szEisWbtModel, s->szEisModel})
            memset(f, 0, KZ_ISP_IQ_NAME_LEN);
        strcpy(s->szPfrWbtModel, c.wbt);
        strcpy(s->szEisWbtModel, c.wbt);
        strcpy(s->szPfrModel, c.model);
        strcpy(s->szEisModel, c.model);
        KZ_ISP_IQ_PFR_PARAM_T p{};
        memset(p.szWbtModelName, 'x', sizeof p.szWbtModelName);
        memset(p.szModelName, 'x', sizeof p.szModelName);
        log.clear();
        EXPECT_EQ(KZ_ISP_IQ_GetPfrParam(0, &p), c.pfr);
        // The database copy brings the record's own names; a stored name
        // replaces its field, an empty one leaves it.
        EXPECT_STREQ(p.szWbtModelName, *c.wbt ? c.wbt : "wbt.bin");
        EXPECT_STREQ(p.szModelName, *c.model ? c.model : "pfr.bin");
        EXPECT_EQ(log.count("wbt model name was not correct"), c.wbtLine ? 1 : 0);
        EXPECT_EQ(log.count("]: model name was not correct"), c.modelLine ? 1 : 0);

        KZ_ISP_IQ_EIS_PARAM_T e{};
        memset(&e, 'x', sizeof e);
        log.clear();
        EXPECT_EQ(KZ_ISP_IQ_GetEisParam(0, &e), c.eis);
        EXPECT_EQ(e.bEisEnable, 1);
        EXPECT_EQ(e.nEisDelayNum, 2);
        EXPECT_EQ(e.nCropRatioH, 100);
        EXPECT_EQ(e.nCropRatioW, 120);
        EXPECT_EQ(std::string(e.szWbtModelName, *c.wbt ? strlen(c.wbt) + 1 : 3),
                  *c.wbt ? std::string(c.wbt, strlen(c.wbt) + 1) : std::string("xxx"));
        EXPECT_EQ(std::string(e.szModelName, *c.model ? strlen(c.model) + 1 : 3),
                  *c.model ? std::string(c.model, strlen(c.model) + 1) : std::string("xxx"));
        EXPECT_EQ(log.count("wbt model name was not correct"), c.wbtLine ? 1 : 0);
        EXPECT_TRUE(log.contains("eis param: enable=1, delay_num=2, crop_ratio_h=100, crop_ratio_w=120"));
        EXPECT_TRUE(log.contains(std::string("eis param: model_path=") + c.wbt));
        EXPECT_TRUE(log.contains(std::string("eis param: model_name=") + c.model));
    }
    // Their own checks: the pipe by name, then the pipe's context.
    char names[512];
    log.clear();
    EXPECT_EQ(kz_isp_iq_cfg_get_npu_pfr_param(8, names), 0x8001010Au);
    EXPECT_TRUE(log.contains("[CHECK_VALUE_RANGE_VALID]:error: [pipe]:8 beyond the range:(0, 7)"));
    EXPECT_EQ(kz_isp_iq_cfg_get_npu_pfr_param(1, names), 0x8001010Bu);
    KZ_ISP_IQ_EIS_PARAM_T e{};
    EXPECT_EQ(kz_isp_iq_get_param_eis(8, &e), 0x8001010Au);
    EXPECT_EQ(kz_isp_iq_get_param_eis(1, &e), 0x8001010Bu);
}

// The NPU Get reads the noise-reduction task's model table (its result,
// the update flag cleared), with its info dump: a table set on the started
// pipe is current from the task's next run.
TEST_F(IqApi, NpuGetReadsTheTaskTable)
{
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    VinGlobalCtx *g = isp_fw_vin_ctx();
    ASSERT_NE(g, nullptr);
    const char *path = "/opt/etc/npu/nr_model.bin";
    ASSERT_EQ(kz_npu_models::write(path, kz_npu_models::rawNrModel("nr", kW, kz_npu_models::pipeHeight(kH), 10)), 0);
    KZ_ISP_IQ_NPU_PARAM_T table{};
    table.bNrEnable = 1;
    table.bAutoMode = 1;
    table.bUpdateTable = 1;
    // Entries 0 and 2 have no weight table and are not taken.
    table.nAutoModelNum = 3;
    strcpy(table.tAutoParam.tAutoModelTable[1].szWbtModelName, "nr.wbt");
    strcpy(table.tAutoParam.tAutoModelTable[1].szModelName, path);
    table.tAutoParam.tAutoModelTable[1].nIsoThresholdMax = 6400;
    table.tAutoParam.tAutoModelTable[1].nModelByte = 1; // the pipe's frames are at high conversion gain
    ASSERT_EQ(isp_fw_npu_hdrnr_model_table_param_set(&g->pHdrNrCtx, 0, &table), 0);
    KZ_ISP_IQ_NPU_PARAM_T back{};
    ASSERT_EQ(KZ_ISP_IQ_GetNpuParam(0, &back), 0u);
    EXPECT_EQ(back.nAutoModelNum, 2) << "the sensor's table until the next run";
    const HdrNrTaskNode n = npuNode(1);
    ASSERT_EQ(npu_hdrnr_add_task(g->pHdrNrCtx, &n, 0), 0);
    ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
    drainNpuOutputs();
    log.clear();
    ASSERT_EQ(KZ_ISP_IQ_GetNpuParam(0, &back), 0u);
    EXPECT_EQ(back.bNrEnable, 1);
    EXPECT_EQ(back.bAutoMode, 1);
    EXPECT_EQ(back.bUpdateTable, 0);
    EXPECT_EQ(back.nAutoModelNum, 1);
    EXPECT_STREQ(back.tAutoParam.tAutoModelTable[0].szWbtModelName, "nr.wbt");
    EXPECT_EQ(back.tAutoParam.tAutoModelTable[0].nIsoThresholdMax, 6400u);
    EXPECT_TRUE(lineWith("KZ_ISP_IQ_GetNpuParam", "bNrEnable=1, bAutoMode=1, bUpdateTable=0"));
    EXPECT_TRUE(lineWith("KZ_ISP_IQ_GetNpuParam", "nDummyModelNum=0, nAutoModelNum=1"));
    EXPECT_TRUE(lineWith("KZ_ISP_IQ_GetNpuParam", std::string("szModelName=") + path));
    // The task's failure is the result, without a dump.
    kz_isp_fw_hdrnr_fail("isp_fw_npu_hdrnr_model_table_param_get", 1);
    log.clear();
    EXPECT_EQ(KZ_ISP_IQ_GetNpuParam(0, &back), 0xFFFFFFFFu);
    EXPECT_FALSE(lineWith("KZ_ISP_IQ_GetNpuParam", "[I]"));
    EXPECT_EQ(KZ_VIN_Stop(0), 0);
}

// Before KZ_VIN_Init there is no ISP context: the NPU and WNR Gets answer
// 0x8001010B without reaching the tasks.
class IqApiBeforeInit : public Vin {};

TEST_F(IqApiBeforeInit, NpuAndWnrGetsAnswerNoContext)
{
    ASSERT_EQ(isp_fw_vin_ctx(), nullptr);
    kz_isp_set_log_level(7);
    std::vector<uint8_t> npu(sizeof(KZ_ISP_IQ_NPU_PARAM_T), 0xEE);
    std::vector<uint8_t> wnr(sizeof(KZ_ISP_IQ_WNR_PARAM_T), 0xEE);
    EXPECT_EQ(KZ_ISP_IQ_GetNpuParam(0, reinterpret_cast<KZ_ISP_IQ_NPU_PARAM_T *>(npu.data())), 0x8001010Bu);
    EXPECT_EQ(KZ_ISP_IQ_GetWnrParam(0, reinterpret_cast<KZ_ISP_IQ_WNR_PARAM_T *>(wnr.data())), 0x8001010Bu);
    EXPECT_EQ(npu, std::vector<uint8_t>(npu.size(), 0xEE));
    EXPECT_EQ(wnr, std::vector<uint8_t>(wnr.size(), 0xEE));
    EXPECT_TRUE(log.contains("[CHECK_PTR_VALID]:error: pointer is null!"));
    uint8_t buf[KZ_ISP_IQ_DEBUG_PARAM_SIZE];
    EXPECT_EQ(KZ_ISP_IQ_GetDebugParam(0, buf), 0x8001010Bu);
}

// The debug list: its checks (the pipe first here), and with no
// tone-mapping logic on the pipe nothing copied and 0.
TEST_F(IqApi, DebugListChecksAndNoToneMappingLogic)
{
    std::vector<uint8_t> buf(KZ_ISP_IQ_DEBUG_PARAM_SIZE, 0xEE);
    log.clear();
    EXPECT_EQ(KZ_ISP_IQ_GetDebugParam(8, nullptr), 0x8001010Au);
    EXPECT_EQ(KZ_ISP_IQ_GetDebugParam(0, nullptr), 0x8001010Bu);
    EXPECT_EQ(KZ_ISP_IQ_GetDebugParam(1, buf.data()), 0x8001010Bu) << "no pipe context";
    log.clear();
    EXPECT_EQ(KZ_ISP_IQ_GetDebugParam(0, buf.data()), 0u);
    EXPECT_TRUE(lineWith("rltm_get_hist_flag", "[CHECK_PTR_VALID]:error: pointer is null!"));
    EXPECT_EQ(buf, std::vector<uint8_t>(KZ_ISP_IQ_DEBUG_PARAM_SIZE, 0xEE)) << "nothing copied";
}

// With the tone-mapping module's curves computed on the pipe, the list holds
// one class per curve vertex (320 x 240 at window 64: 6 x 5 vertices).
TEST_F(IqApi, DebugListHoldsTheClassOfEveryCurveVertex)
{
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    VinPipeCtx *p = isp_fw_vin_pipe(0);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->pModCtx, nullptr);
    std::unique_ptr<KZ_ISP_IQ_RLTM_PARAM_T> r(new KZ_ISP_IQ_RLTM_PARAM_T{});
    r->nRltmEn = 1;
    r->nMode = 1;
    r->nHigh[0] = 66;
    r->nKMax = 1024;
    r->nPreGamma = r->nPostGamma = 32;
    r->nDynamicRangeUpper = 128;
    r->nExtraDgain = 16;
    r->nWinSize = 64;
    r->nBaseGain = 64;
    r->nGtmSwDgain = 256;
    ASSERT_EQ(kz_isp_pdb_set_rltm(0, r.get()), 0u);
    KZ_ISP_IQ_DEHAZE_PARAM_T d{};
    ASSERT_EQ(kz_isp_pdb_set_dehaze(0, &d), 0u);
    IspModArg arg{0, p->pModCtx, &p->tStat, nullptr, p->hDrv};
    ASSERT_EQ(isp_alg_ltm_init(&arg), 0);
    ASSERT_EQ(isp_alg_ltm_process(&arg, &p->tResult), 0);
    std::vector<uint8_t> buf(KZ_ISP_IQ_DEBUG_PARAM_SIZE, 0xEE);
    ASSERT_EQ(KZ_ISP_IQ_GetDebugParam(0, buf.data()), 0u);
    uint32_t list[KZ_ISP_RLTM_HIST_FLAG_MAX], n = 0;
    ASSERT_EQ(rltm_get_hist_flag(p->pModCtx, list, &n), 0u);
    EXPECT_EQ(n, 30u);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(buf[i], list[i] & 0xFFu) << i;
    EXPECT_EQ(buf[n], 0xEE) << "nothing past the vertices";
    EXPECT_EQ(isp_alg_ltm_deinit(&arg), 0);
}

// ---- a Set never lands in the middle of a frame step -------------------------------
// The test module reads the stored DPC record in place on every frame: its
// generation sits in the first byte (low bit), the defect table and the
// last byte.
std::atomic<int> g_frames{0};
std::atomic<int> g_torn{0};

// One generation throughout the record, or -1.
int generationOf(const DpcStoredParam &d)
{
    const uint8_t gen = d.tAutoParam.nQuickDetThreshold[15][2] & 0xFF;
    if (d.nDpcEnable != (gen & 1u))
        return -1;
    for (uint32_t i = 0; i < 8192; i += 97)
        if (d.tHcgTable.nSbpcTable[i] != gen)
            return -1;
    return d.tHcgTable.nSbpcTable[8191] == gen ? gen : -1;
}

// Reads the record at the step's start and keeps reading it for a short
// window while the setter runs: within one step it must not change.
int32_t genProcess(IspModArg *arg, void *)
{
    DpcStoredParam *d = nullptr;
    if (kz_isp_pdb_get_dpc_inner(arg->nPipe, &d) != 0 || !d)
        return 0;
    const int first = generationOf(*d);
    bool same = first >= 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
    while (same && std::chrono::steady_clock::now() < end)
        same = generationOf(*d) == first;
    if (!same)
        ++g_torn;
    ++g_frames;
    return 0;
}
int32_t genInit(IspModArg *) { return 0; }
// The list owns (and frees) its modules.
int32_t genRegister(IspAlgList *list, IspAlgInsertFn insert)
{
    auto *m = static_cast<IspAlgModule *>(calloc(1, sizeof(IspAlgModule)));
    if (!m)
        return -1;
    m->nId = ISP_ALG_DPC;
    m->init = genInit;
    m->deinit = genInit;
    m->process = genProcess;
    return insert(list, ISP_ALG_DPC, m);
}

// Generation g of the DPC record: the first byte's low bit, every defect
// table word and the last byte (the automatic part is not read in manual
// mode).
std::vector<uint8_t> generation(uint8_t g)
{
    std::vector<uint8_t> r(sizeof(KZ_ISP_IQ_DPC_PARAM_T), 0);
    auto *p = reinterpret_cast<KZ_ISP_IQ_DPC_PARAM_T *>(r.data());
    p->nDpcEnable = g & 1u;
    for (uint32_t &w : p->tHcgTable.nSbpcTable)
        w = g;
    p->tAutoParam.nQuickDetThreshold[15][2] = g;
    return r;
}

// While another thread stores new generations in a loop, through the Set
// and through IQ bin files, every frame step sees one generation.
TEST_F(IqApi, EveryFrameStepSeesOneGeneration)
{
    root.mkdirs("/opt/iq");
    const std::string files[2] = {"/opt/iq/gen1.bin", "/opt/iq/gen2.bin"};
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(kziqbin::writeFile(root.path(files[k]),
                                       kziqbin::build({kziqbin::Module{IQ_DPC, generation(uint8_t(k + 1))}})));
    struct Feed {
        const char *what;
        bool file;
    } feeds[] = {{"Set", false}, {"IQ bin file", true}};
    struct Restore {
        ~Restore() { isp_alg_testing_reset(); }
    } restore;
    isp_alg_testing_register(ISP_ALG_DPC, genRegister);
    for (const Feed &feed : feeds) {
        SCOPED_TRACE(feed.what);
        down(0);
        KZ_VIN_UnRegisterSensor(0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
        ASSERT_EQ(up(6), 0);
        kz_isp_sim_itp_sync(1);
        uint8_t key[4] = {};
        ASSERT_EQ(KZ_ISP_GetModuleControl(0, key), 0);
        key[1] = static_cast<uint8_t>(key[1] & ~0x80u); // no tone-mapping histogram to wait for
        ASSERT_EQ(kz_cam_pdb_set_pipe_ctrl(0, key), 0u);
        kz_isp_set_log_level(3);
        KZ_SYS_SetLogLevel(3);
        ASSERT_EQ(KZ_ISP_IQ_SetDpcParam(0, reinterpret_cast<const KZ_ISP_IQ_DPC_PARAM_T *>(generation(0).data())), 0u);
        g_frames = 0;
        g_torn = 0;
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> sets{0};
        std::atomic<uint32_t> refused{0};
        std::thread setter([&] {
            std::vector<uint8_t> r;
            for (uint8_t g = 1; !stop; g = static_cast<uint8_t>(g % 250 + 1)) {
                int32_t res;
                if (feed.file) {
                    res = KZ_ISP_LoadBinParams(0, files[g & 1u].c_str());
                } else {
                    r = generation(g);
                    res = static_cast<int32_t>(
                        KZ_ISP_IQ_SetDpcParam(0, reinterpret_cast<const KZ_ISP_IQ_DPC_PARAM_T *>(r.data())));
                }
                if (res != 0)
                    ++refused;
                ++sets;
            }
        });
        struct Join {
            std::atomic<bool> &stop;
            std::thread &t;
            ~Join()
            {
                stop = true;
                t.join();
            }
        } join{stop, setter};
        const int kFrames = 40;
        for (int f = 0; f < kFrames; ++f) {
            // A store between any two steps, waited for with a deadline.
            const uint32_t before = sets;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (sets == before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_GT(sets.load(), before) << "the setter stalled";
            ASSERT_GE(kz_isp_sim_frame(0), 1);
            ASSERT_EQ(KZ_ISP_Run(0), 0);
            ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
            for (uint8_t c = 0; c < 3; ++c) {
                KZ_VIDEO_FRAME_T fr{};
                if (KZ_VIN_GetYuvFrame(0, c, &fr, 0) == 0)
                    KZ_VIN_ReleaseYuvFrame(0, c, &fr);
            }
        }
        EXPECT_EQ(g_frames.load(), kFrames);
        EXPECT_EQ(g_torn.load(), 0) << "a frame step saw two generations";
        EXPECT_EQ(refused.load(), 0u);
    }
}

} // namespace
