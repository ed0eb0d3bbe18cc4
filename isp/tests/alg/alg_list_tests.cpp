// The module list: the three registration orders position by position
// with recording modules (init, process and deinit in list order, an empty
// position, a failing registration left out), the timing line every 1,800
// process calls on the manual clock, the pipeline-type table, creation
// refusals, and the frame-skip convention.
#include <string>
#include <utility>
#include <vector>

#include "../hal/hal_fixture.h"
#include "kz_isp_alg.h"
#include "kz_isp_alg_testing.h"

namespace isptest {
namespace {

// One recorded callback call: op is the ISP_ALG_OP_ value, id the module's. The equality lets a
// test compare a whole history with a literal vector in one EXPECT_EQ.
struct Step {
    uint32_t op, id;
    bool operator==(const Step &o) const { return op == o.op && id == o.id; }
};

// The module callbacks carry no test pointer, so they report through these globals. SetUp resets
// them, and a test clears g_steps again before each stretch it wants to look at on its own.
std::vector<Step> g_steps;
uint64_t g_processUs = 0;      // the manual clock advances this much in a process call
// ~0u means no init has recorded a value yet, so it has to be put back before each init whose
// preset is to be checked.
uint32_t g_hcgSeenAtInit = ~0u; // nHcgLcgMode of the result area as the first init saw it

int32_t fakeInit(IspModArg *a) {
    // Only the first init with a result area records the mode; later modules leave it alone. Tests
    // that travel a bare list pass a zeroed argument, whose pResult is null.
    if (g_hcgSeenAtInit == ~0u && a->pResult)
        g_hcgSeenAtInit = a->pResult->tAe.nHcgLcgMode;
    return 0;
}

// A recording module of each id: its steps go into g_steps.
template <uint32_t Id> int32_t recInit(IspModArg *a) {
    g_steps.push_back({ISP_ALG_OP_INIT, Id});
    return fakeInit(a);
}
template <uint32_t Id> int32_t recDeinit(IspModArg *) {
    g_steps.push_back({ISP_ALG_OP_DEINIT, Id});
    return 0;
}
template <uint32_t Id> int32_t recProcess(IspModArg *, void *) {
    g_steps.push_back({ISP_ALG_OP_PROCESS, Id});
    // The time passes inside the callback, so a caller that times the call on the manual clock
    // measures exactly g_processUs. At 0 the clock is not touched.
    if (g_processUs)
        kz_clock_advance_us(g_processUs);
    return 0;
}
// The id is a template parameter because a registration function is a plain pointer without user
// data: each id gets its own set of functions. The insert function comes from the caller, so the
// same code serves the registration table and a list built by hand.
template <uint32_t Id> int32_t recRegister(IspAlgList *list, IspAlgInsertFn insert) {
    IspAlgModule *m = static_cast<IspAlgModule *>(calloc(1, sizeof(IspAlgModule)));
    m->nId = Id;
    m->init = recInit<Id>;
    m->deinit = recDeinit<Id>;
    m->process = recProcess<Id>;
    return insert(list, Id, m);
}
// Fails before allocating or inserting anything, so there is no module left to free.
int32_t failingRegister(IspAlgList *, IspAlgInsertFn) { return -1; }

// The sequence counts from 0 and module ids from 1, so a length of 17 registers ids 1 to 17.
template <uint32_t... Ids> void replaceAll(std::integer_sequence<uint32_t, Ids...>) {
    (isp_alg_testing_register(Ids + 1, recRegister<Ids + 1>), ...);
}

class AlgList : public Hal {
protected:
    void SetUp() override {
        Hal::SetUp();
        ASSERT_EQ(kz_cam_pdb_pipe_create(0), 0u);
        ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(0, &pipeRec), 0u);
        pipeRec->nFrameNum = 1;
        g_steps.clear();
        g_processUs = 0;
        g_hcgSeenAtInit = ~0u;
        // The recorders must be in place before a test calls kz_isp_fw_mod_create, which builds
        // its list from these registrations.
        replaceAll(std::make_integer_sequence<uint32_t, 17>{});
    }
    void TearDown() override {
        // Registrations outlive a fixture object, so the recorders, and any empty or failing entry
        // a test has set, are taken out here.
        isp_alg_testing_reset();
        if (kz_clock_is_manual())
            kz_clock_set_speed(1.0);
        kz_cam_pdb_pipe_destory(0);
        Hal::TearDown();
    }
    // The ids of one operation's steps.
    static std::vector<uint32_t> idsOf(uint32_t op) {
        std::vector<uint32_t> v;
        for (const Step &s : g_steps)
            if (s.op == op)
                v.push_back(s.id);
        return v;
    }
    // Points into pipe 0's record rather than at a copy: a test changes the pipe's mode by writing
    // through it. Valid until TearDown destroys the pipe.
    isp_pipe_pdb_t *pipeRec = nullptr;
    IspAlgResultArea result{};
};

TEST_F(AlgList, ThreeOrdersRunInitProcessAndDeinitPositionByPosition) {
    const std::vector<uint32_t> full = {6, 5, 2, 1, 3, 8, 11, 7, 4, 9, 14, 10, 12, 13, 15, 16, 17};
    struct Case {
        uint32_t type;
        std::vector<uint32_t> want;
    } cases[] = {{ISP_PPL_FULL, full}, {ISP_PPL_IFE_ONLY, {6, 5, 2, 1, 7}}, {ISP_PPL_YUV_ONLY, {13, 15, 16}}};
    isp_sns_pdb_t *sns = nullptr;
    ASSERT_EQ(kz_cam_get_sns_pdb_handle(0, &sns), 0u);
    sns->eSnsHcgLcg = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        g_steps.clear();
        IspFwModCtx *ctx = nullptr;
        ASSERT_EQ(kz_isp_fw_mod_create(&ctx, c.type), 0u);
        EXPECT_EQ(kz_isp_fw_mod_get_type(ctx), c.type);
        IspFwModInput in{0, nullptr, nullptr, &result};
        // Differs from the sensor's 2, so the 2 seen by the first init can only have been written
        // during kz_isp_fw_mod_init.
        result.tAe.nHcgLcgMode = 7;
        g_hcgSeenAtInit = ~0u;
        ASSERT_EQ(kz_isp_fw_mod_init(ctx, &in), 0u);
        EXPECT_EQ(g_hcgSeenAtInit, 2u) << "the sensor's conversion-gain mode is preset before the first init";
        ASSERT_EQ(kz_isp_fw_mod_process(ctx, &in), 0u);
        ASSERT_EQ(kz_isp_fw_mod_deinit(ctx, &in), 0u);
        EXPECT_EQ(idsOf(ISP_ALG_OP_INIT), c.want);
        EXPECT_EQ(idsOf(ISP_ALG_OP_PROCESS), c.want);
        EXPECT_EQ(idsOf(ISP_ALG_OP_DEINIT), c.want);
        // idsOf looks at one operation at a time; the total, 3 x 17 = 51 steps for the full type,
        // also rules out steps of any other operation.
        EXPECT_EQ(g_steps.size(), 3 * c.want.size()) << "init, process and deinit one after the other";
        EXPECT_EQ(kz_isp_fw_mod_destory(ctx), 0u);
    }
    // An empty position and a failing registration: both left out, the
    // order of the others kept.
    isp_alg_testing_register(ISP_ALG_DEM, nullptr);
    isp_alg_testing_register(ISP_ALG_GAMMA, failingRegister);
    g_steps.clear();
    IspFwModCtx *ctx = nullptr;
    ASSERT_EQ(kz_isp_fw_mod_create(&ctx, ISP_PPL_FULL), 0u);
    IspFwModInput in{0, nullptr, nullptr, &result};
    ASSERT_EQ(kz_isp_fw_mod_process(ctx, &in), 0u);
    // Ids 9 and 14 are gone and the other 15 keep their places. Creation succeeded although one
    // registration returned -1.
    EXPECT_EQ(idsOf(ISP_ALG_OP_PROCESS), (std::vector<uint32_t>{6, 5, 2, 1, 3, 8, 11, 7, 4, 10, 12, 13, 15, 16, 17}));
    EXPECT_EQ(kz_isp_fw_mod_destory(ctx), 0u);
}

TEST_F(AlgList, EmptyListAndOneModuleAndBadOperations) {
    IspAlgList *list = isp_alg_create();
    ASSERT_NE(list, nullptr);
    IspModArg arg{};
    EXPECT_EQ(isp_alg_travel(list, ISP_ALG_OP_PROCESS, &arg, nullptr), 0);
    EXPECT_TRUE(g_steps.empty());
    ASSERT_EQ(recRegister<ISP_ALG_BLC>(list, __insert_alg_list_tail), 0);
    for (uint32_t op : {ISP_ALG_OP_INIT, ISP_ALG_OP_PROCESS, ISP_ALG_OP_DEINIT})
        EXPECT_EQ(isp_alg_travel(list, op, &arg, nullptr), 0);
    // The pairs are operation and id: init is 0, deinit 1 and process 2, so the middle step of
    // this run is {2, 1}.
    EXPECT_EQ(g_steps, (std::vector<Step>{{0, 1}, {2, 1}, {1, 1}}));
    // An operation other than 0, 1 or 2: logged for each module, the
    // traversal still succeeds.
    ASSERT_EQ(recRegister<ISP_ALG_DPC>(list, __insert_alg_list_tail), 0);
    g_steps.clear();
    EXPECT_EQ(isp_alg_travel(list, 3, &arg, nullptr), 0);
    EXPECT_TRUE(g_steps.empty());
    // One line for each of the two modules in the list.
    EXPECT_EQ(log.count("__travel_run: invalid action 3"), 2);
    EXPECT_EQ(isp_alg_destroy(list), 0);
    EXPECT_EQ(isp_alg_travel(nullptr, 0, &arg, nullptr), -1);
    EXPECT_EQ(isp_alg_destroy(nullptr), -1);
    EXPECT_EQ(isp_alg_register(nullptr), -1);
    EXPECT_EQ(isp_alg_register_ife(nullptr), -1);
    EXPECT_EQ(isp_alg_register_yuv(nullptr), -1);
    EXPECT_TRUE(log.contains("Invalid params!"));
}

TEST_F(AlgList, TimingLineEvery1800ProcessCallsOnTheManualClock) {
    kz_clock_set_manual(0);
    g_processUs = 5;
    IspAlgList *list = isp_alg_create();
    ASSERT_EQ(recRegister<ISP_ALG_BLC>(list, __insert_alg_list_tail), 0);
    ASSERT_EQ(recRegister<ISP_ALG_DRC>(list, __insert_alg_list_tail), 0);
    IspModArg arg{};
    const std::string line = "ISP_ALG_BLC          alg_type = 1, takes 5 us";
    for (int i = 1; i <= 3600; ++i) {
        isp_alg_travel(list, ISP_ALG_OP_PROCESS, &arg, nullptr);
        if (i == 1799 || i == 1800 || i == 3599 || i == 3600) {
            // The integer division gives the expected count: 0 at 1799, 1 at 1800 and 3599, 2 at
            // 3600. The line reports 5 us, the time of one call, not the 9000 us of 1,800 calls,
            // and leaves out the 5 us the second module spends.
            EXPECT_EQ(log.count(line), i / 1800) << i;
        }
    }
    // The dynamic range compression module is not timed: a line a call.
    EXPECT_EQ(log.count("alg_type = 17, no statistical time"), 3600);
    // An init clears the totals: 1,799 calls after it give no line.
    isp_alg_travel(list, ISP_ALG_OP_PROCESS, &arg, nullptr);
    // Without the clearing, the one call before this init and the 1,799 after it would make 1,800
    // and log a third line.
    isp_alg_travel(list, ISP_ALG_OP_INIT, &arg, nullptr);
    for (int i = 0; i < 1799; ++i)
        isp_alg_travel(list, ISP_ALG_OP_PROCESS, &arg, nullptr);
    EXPECT_EQ(log.count(line), 2);
    isp_alg_destroy(list);
}

// Bits 3 and 4 together (0x18) select YUV only, whatever else is set, as 0x1C and 0x3F show;
// either one alone does not. Otherwise bit 2 selects IFE only unless bit 0 is set too: 0x06 does,
// 0x05 stays full.
TEST_F(AlgList, PipelineTypeFromTheBypassBits) {
    struct Case {
        uint8_t bits;
        uint32_t type;
    } cases[] = {{0x00, ISP_PPL_FULL},     {0x04, ISP_PPL_IFE_ONLY}, {0x06, ISP_PPL_IFE_ONLY}, {0x05, ISP_PPL_FULL},
                 {0x18, ISP_PPL_YUV_ONLY}, {0x1C, ISP_PPL_YUV_ONLY}, {0x3F, ISP_PPL_YUV_ONLY}, {0x08, ISP_PPL_FULL},
                 {0x10, ISP_PPL_FULL},     {0x01, ISP_PPL_FULL}};
    for (const Case &c : cases) {
        pipeRec->nModeBits = c.bits;
        uint32_t type = 0;
        EXPECT_EQ(isp_fw_mod_select_ppl_mode_type(0, &type), 0u);
        EXPECT_EQ(type, c.type) << std::hex << unsigned(c.bits);
    }
    EXPECT_EQ(isp_fw_mod_select_ppl_mode_type(0, nullptr), ISP_ALG_ERR_NULL);
    uint32_t type = 0;
    EXPECT_EQ(isp_fw_mod_select_ppl_mode_type(5, &type), ISP_ALG_ERR_NULL) << "a pipe without attribute";
}

TEST_F(AlgList, CreationRefusalsLeaveNothing) {
    for (uint32_t type : {0u, 5u, 2u}) {
        IspFwModCtx *ctx = nullptr;
        // 0 and 5 are refused as out of range, while 2 gets past that check and fails later with a
        // different code.
        EXPECT_EQ(kz_isp_fw_mod_create(&ctx, type), type == 2 ? ISP_ALG_ERR_FAILED : ISP_ALG_ERR_RANGE) << type;
        EXPECT_EQ(ctx, nullptr);
    }
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(kz_isp_fw_mod_destory(nullptr), ISP_ALG_ERR_NULL);
    // The type and the error code share one return value, so a caller has to tell them apart by
    // value.
    EXPECT_EQ(kz_isp_fw_mod_get_type(nullptr), ISP_ALG_ERR_NULL);
    IspFwModInput in{0, nullptr, nullptr, &result};
    EXPECT_EQ(kz_isp_fw_mod_init(nullptr, &in), ISP_ALG_ERR_NULL);
    EXPECT_EQ(kz_isp_fw_mod_process(nullptr, &in), ISP_ALG_ERR_NULL);
    EXPECT_EQ(kz_isp_fw_mod_deinit(nullptr, &in), ISP_ALG_ERR_NULL);
    // A process of a pipe without attribute runs the modules, then refuses.
    IspFwModCtx *ctx = nullptr;
    ASSERT_EQ(kz_isp_fw_mod_create(&ctx, ISP_PPL_YUV_ONLY), 0u);
    IspFwModInput other{3, nullptr, nullptr, &result};
    EXPECT_EQ(kz_isp_fw_mod_process(ctx, &other), ISP_ALG_ERR_NULL);
    // All three modules of the YUV list ran before the refusal, so an error from process does not
    // mean that nothing was done.
    EXPECT_EQ(idsOf(ISP_ALG_OP_PROCESS).size(), 3u);
    kz_isp_fw_mod_destory(ctx);
}

TEST_F(AlgList, FrameSkipConvention) {
    struct Case {
        uint32_t mode;
        std::string runs; // 12 frames: r runs, s skips
    } cases[] = {{0, "rrrrrrrrrrrr"}, {1, "srsrsrsrsrsr"}, {2, "ssrssrssrssr"}, {5, "rrrrrrrrrrrr"}};
    for (const Case &c : cases) {
        // The caller owns the counter and it must persist between frames. Mode m skips m frames,
        // then runs one: mode 2 runs frames 3, 6, 9 and 12.
        uint32_t counter = 0;
        std::string got;
        for (int f = 0; f < 12; ++f)
            got += isp_alg_frame_skip("clc", c.mode, &counter) ? 's' : 'r';
        EXPECT_EQ(got, c.runs) << "m = " << c.mode;
    }
    // All 12 come from mode 5, which logs on every call and still runs the frame.
    EXPECT_EQ(log.count("nAlgMode skip num match error"), 12);
    EXPECT_TRUE(log.contains("clc skip num 2"));
}

} // namespace
} // namespace isptest
