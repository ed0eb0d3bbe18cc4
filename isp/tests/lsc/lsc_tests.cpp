// Lens shading on pipe 0 of the simulated sensor and ISP: the bilinear and
// bicubic modules alone in the module list, checked by the mesh sets their
// block drivers received (the driver entry points are wrapped at link
// time, recorded, and otherwise passed on). Expected meshes come from the
// reference script lsc_ref.py, whose scenario the records below rebuild.
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../alg/alg_fixture.h"
#include "kz_isp_alg.h"
#include "kz_isp_alg_testing.h"
#include "kz_isp_drv_lsc_cac.h"
#include "kz_velarn_iq.h"

namespace {

using Mesh = std::vector<uint32_t>; // 4 x 285, channel after channel

Mesh meshOf(const lsc_gain_tables &t) { return Mesh(&t.gain[0][0][0], &t.gain[0][0][0] + 4 * LSC_MESH_CELLS); }

struct Calls {
    std::vector<Mesh> bilSetup, bilUpdate, bicSetup, bicUpdate;
    std::vector<uint32_t> pipes;
    bool failBicUpdate = false;
    void clear() { *this = Calls(); }
};
Calls g_calls;

} // namespace

extern "C" {
uint32_t __real_isp_lsc_bilinear_setup(IspDrvHandle *, uint32_t, uint32_t, const lsc_bilinear_config *);
uint32_t __real_isp_lsc_bilinear_update(IspDrvHandle *, uint32_t, uint32_t, const lsc_gain_tables *);
uint32_t __real_isp_lsc_bicubic_setup(IspDrvHandle *, uint32_t, const lsc_bicubic_config *);
uint32_t __real_isp_lsc_bicubic_update(IspDrvHandle *, uint32_t, const lsc_gain_tables *);

uint32_t __wrap_isp_lsc_bilinear_setup(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const lsc_bilinear_config *c) {
    g_calls.bilSetup.push_back(meshOf(c->mesh));
    g_calls.pipes.push_back(pipe);
    return __real_isp_lsc_bilinear_setup(h, pipe, chn, c);
}
uint32_t __wrap_isp_lsc_bilinear_update(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const lsc_gain_tables *t) {
    g_calls.bilUpdate.push_back(meshOf(*t));
    g_calls.pipes.push_back(pipe);
    return __real_isp_lsc_bilinear_update(h, pipe, chn, t);
}
uint32_t __wrap_isp_lsc_bicubic_setup(IspDrvHandle *h, uint32_t pipe, const lsc_bicubic_config *c) {
    g_calls.bicSetup.push_back(meshOf(c->mesh));
    g_calls.pipes.push_back(pipe);
    return __real_isp_lsc_bicubic_setup(h, pipe, c);
}
uint32_t __wrap_isp_lsc_bicubic_update(IspDrvHandle *h, uint32_t pipe, const lsc_gain_tables *t) {
    g_calls.bicUpdate.push_back(meshOf(*t));
    g_calls.pipes.push_back(pipe);
    if (g_calls.failBicUpdate)
        return ISP_DRV_ERR_FAILED;
    return __real_isp_lsc_bicubic_update(h, pipe, t);
}
}

namespace isptest {
namespace {

// The reference script's meshes by scenario and frame.
const std::map<std::string, std::vector<Mesh>> &expected() {
    static const std::map<std::string, std::vector<Mesh>> m = [] {
        std::map<std::string, std::vector<Mesh>> r;
        std::ifstream in(KZ_LSC_EXPECTED);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string name;
            size_t frame;
            s >> name >> frame;
            Mesh v;
            uint32_t x;
            while (s >> x)
                v.push_back(x);
            auto &list = r[name];
            list.resize(std::max(list.size(), frame + 1));
            list[frame] = v;
        }
        return r;
    }();
    return m;
}
const Mesh &ref(const std::string &name, size_t frame) {
    static const Mesh none;
    auto it = expected().find(name);
    if (it == expected().end() || frame >= it->second.size())
        return none;
    return it->second[frame];
}

// The scenario of the reference script.
constexpr uint32_t kCt[3][4] = {{6500, 6000, 7000, 20000}, {2800, 2500, 3100, 14000}, {5000, 4500, 5500, 17000}};
constexpr uint32_t kLuma[3][3] = {{1024, 2048, 40}, {4096, 8192, 60}, {16384, 32768, 90}};
constexpr uint32_t kPath[8][2] = {{1024, 5000}, {3072, 5000}, {3072, 4000}, {3072, 4000},
                                  {500, 2000},  {40000, 9000}, {20000, 6500}, {20000, 6500}};

void fill(uint32_t (&m)[15][19], uint32_t base, uint32_t step) {
    for (uint32_t j = 0; j < LSC_MESH_CELLS; ++j)
        (&m[0][0])[j] = base + step * j;
}

std::unique_ptr<KZ_ISP_IQ_LSC_PARAM_T> scenario(uint8_t autoMode, uint8_t damp) {
    std::unique_ptr<KZ_ISP_IQ_LSC_PARAM_T> p(new KZ_ISP_IQ_LSC_PARAM_T());
    p->nLscEn = 1;
    p->nRefMode = 1;
    p->nAutoMode = autoMode;
    KZ_ISP_IQ_LSC_MANUAL_T &m = p->tManualParam;
    m.nLumaRatio = 70;
    fill(m.nLumaMeshLut, 15000, 20);
    fill(m.nRRMeshLut, 16000, 3);
    fill(m.nGRMeshLut, 16200, 3);
    fill(m.nGBMeshLut, 16400, 3);
    fill(m.nBBMeshLut, 16600, 3);
    KZ_ISP_IQ_LSC_AUTO_T &a = p->tAutoParam;
    a.nDampRatio = damp;
    a.nParamGrpNum = 3;
    for (int g = 0; g < 3; ++g) {
        a.tLumaParam.nRefValStart[g] = kLuma[g][0];
        a.tLumaParam.nRefValEnd[g] = kLuma[g][1];
        a.tLumaParam.nLumaRatio[g] = static_cast<uint8_t>(kLuma[g][2]);
    }
    fill(a.tLumaMeshTab.nLumaMeshLut, 12000, 50);
    a.nNumCt = 3;
    for (int g = 0; g < 3; ++g) {
        a.tColTempParam.nColorTemp[g] = kCt[g][0];
        a.tColTempParam.nRefColorTempStart[g] = kCt[g][1];
        a.tColTempParam.nRefColorTempEnd[g] = kCt[g][2];
        fill(a.tColorMeshTab[g].nRRMeshLut, kCt[g][3], 11);
        fill(a.tColorMeshTab[g].nGRMeshLut, kCt[g][3] + 400, 11);
        fill(a.tColorMeshTab[g].nGBMeshLut, kCt[g][3] + 800, 11);
        fill(a.tColorMeshTab[g].nBBMeshLut, kCt[g][3] + 1200, 11);
    }
    return p;
}

class Lsc : public AlgPipe {
protected:
    void SetUp() override {
        AlgPipe::SetUp();
        if (HasFatalFailure())
            return;
        g_calls.clear();
        for (uint32_t id = 1; id < ISP_ALG_ID_NUM; ++id)
            if (id != ISP_ALG_LSC_BILINEAR && id != ISP_ALG_LSC_BICUBIC)
                isp_alg_testing_register(id, nullptr);
    }
    void TearDown() override {
        AlgPipe::TearDown();
        isp_alg_testing_reset();
        g_calls.clear();
    }
    void store(const KZ_ISP_IQ_LSC_PARAM_T &p) { ASSERT_EQ(kz_isp_pdb_set_lsc(0, &p), 0u); }
    void frame(uint32_t gain, uint32_t ct) {
        for (auto &g : result.tAe.nTotalGain)
            g = gain;
        result.tAwb.nColorTemp = ct;
        kz_isp_fw_mod_process(mod, &input);
    }
    // The module of an id in the list.
    IspAlgModule *module(uint32_t id) {
        IspAlgNode *n = mod->pList->pHead;
        do {
            if (n->nId == id)
                return n->pModule;
            n = n->pNext;
        } while (n != mod->pList->pHead);
        return nullptr;
    }
    IspModArg arg() { return IspModArg{0, mod, stat.get(), nullptr, drv}; }
    Mesh status() {
        lsc_gain_tables t{};
        EXPECT_EQ(KZ_ISP_IQ_GetLscStatus(0, &t), 0u);
        return meshOf(t);
    }
};

// Auto mode along a gain and colour temperature path (in a band, in a gap,
// below, above, unchanged), without damping and half-way per frame: both
// stages get the reference's set on every frame, the status reads it.
TEST_F(Lsc, AutoPathMatchesReference) {
    for (uint8_t damp : {0, 50}) {
        SCOPED_TRACE(damp);
        const std::string name = damp ? "auto_d50" : "auto_d0";
        ASSERT_FALSE(ref(name, 8).empty());
        store(*scenario(1, damp));
        modules();
        ASSERT_EQ(modInit(), 0u);
        ASSERT_EQ(g_calls.bilSetup.size(), 1u);
        EXPECT_EQ(g_calls.bilSetup[0], ref(name, 0)); // the 5000 K group
        ASSERT_EQ(g_calls.bicSetup.size(), 1u);
        EXPECT_EQ(g_calls.bicSetup[0], ref(name, 0));
        for (size_t k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            frame(kPath[k][0], kPath[k][1]);
            ASSERT_EQ(g_calls.bilUpdate.size(), k + 1);
            ASSERT_EQ(g_calls.bicUpdate.size(), k + 1);
            EXPECT_EQ(g_calls.bilUpdate[k], ref(name, k + 1));
            EXPECT_EQ(g_calls.bicUpdate[k], ref(name, k + 1));
            EXPECT_EQ(status(), ref(name, k + 1));
            EXPECT_EQ(mod->tLsc.nMeshUpdated, 0u); // the bicubic step cleared it
        }
        kz_isp_fw_mod_deinit(mod, &input);
        kz_isp_fw_mod_destory(mod);
        mod = nullptr;
        inited = false;
        g_calls.clear();
    }
}

// Manual mode: the init blends at 100 %, the stored record's update at its
// ratio, and frames without a store leave both stages alone.
TEST_F(Lsc, ManualChangesOnlyOnStore) {
    auto p = scenario(0, 0);
    p->tAutoParam.tColTempParam.nColorTemp[2] = 5100; // no 5000 K group: the manual meshes
    store(*p);
    modules();
    ASSERT_EQ(modInit(), 0u);
    ASSERT_EQ(g_calls.bilSetup.size(), 1u);
    EXPECT_EQ(g_calls.bilSetup[0], ref("manual", 0));
    EXPECT_EQ(g_calls.bicSetup.at(0), ref("manual", 0));
    frame(1024, 5000);
    ASSERT_EQ(g_calls.bilUpdate.size(), 1u);
    EXPECT_EQ(g_calls.bilUpdate[0], ref("manual", 1));
    EXPECT_EQ(g_calls.bicUpdate.at(0), ref("manual", 1));
    for (uint32_t g : {2048u, 8000u, 30000u})
        frame(g, 3000 + g);
    EXPECT_EQ(g_calls.bilUpdate.size(), 1u);
    EXPECT_EQ(g_calls.bicUpdate.size(), 1u);
    store(*p);
    frame(1024, 5000);
    EXPECT_EQ(g_calls.bilUpdate.size(), 2u);
    EXPECT_EQ(g_calls.bicUpdate.size(), 2u);
}

// The sort carries the meshes with their colour temperatures: a colour
// temperature in each group's band gives that group's meshes whatever the
// record's order, and a stored record's own order is left as it was.
TEST_F(Lsc, SortCarriesMeshes) {
    auto p = scenario(1, 0);
    p->tAutoParam.nParamGrpNum = 1; // one luma group: 100 % everywhere
    p->tAutoParam.tLumaParam.nLumaRatio[0] = 100;
    fill(p->tAutoParam.tLumaMeshTab.nLumaMeshLut, 16384, 0); // gain 1.0: output = colour mesh
    store(*p);
    modules();
    ASSERT_EQ(modInit(), 0u);
    for (int g : {1, 2, 0}) {
        SCOPED_TRACE(g);
        frame(1024, kCt[g][0]);
        ASSERT_FALSE(g_calls.bilUpdate.empty());
        const Mesh &m = g_calls.bilUpdate.back();
        EXPECT_EQ(m[0], kCt[g][3]);
        EXPECT_EQ(m[LSC_MESH_CELLS + 1], kCt[g][3] + 400 + 11);
        EXPECT_EQ(m[3 * LSC_MESH_CELLS + 284], kCt[g][3] + 1200 + 11 * 284);
    }
    KZ_ISP_IQ_LSC_PARAM_T back;
    ASSERT_EQ(kz_isp_pdb_get_lsc(0, &back), 0u);
    EXPECT_EQ(back.tAutoParam.tColTempParam.nColorTemp[0], 6500u);
    EXPECT_EQ(back.tAutoParam.tColorMeshTab[0].nRRMeshLut[0][0], 20000u);
}

// nAlgMode 2: each module runs on one process call in three, on its own
// counter (the bicubic step skipping a frame keeps the flag for later).
TEST_F(Lsc, AlgModeTwoRunsOneInThree) {
    auto p = scenario(1, 0);
    p->nAlgMode = 2;
    store(*p);
    modules();
    ASSERT_EQ(modInit(), 0u);
    mod->tLsc.nBicubicSkip = 1; // a phase of its own
    std::vector<size_t> bil, bic;
    for (uint32_t k = 1; k <= 7; ++k) {
        const size_t b0 = g_calls.bilUpdate.size(), c0 = g_calls.bicUpdate.size();
        frame(1024 * k, 5000);
        if (g_calls.bilUpdate.size() > b0)
            bil.push_back(k);
        if (g_calls.bicUpdate.size() > c0)
            bic.push_back(k);
    }
    EXPECT_EQ(bil, (std::vector<size_t>{3, 6}));
    // bicubic: calls 2 and 5 run (counter started at 1); the flag raised on
    // call 3 waits until call 5.
    EXPECT_EQ(bic, (std::vector<size_t>{5}));
    EXPECT_EQ(mod->tLsc.nMeshUpdated, 1u);
}

// Groups out of order: the check fails, the meshes are still produced and
// applied, the bilinear step returns 0.
TEST_F(Lsc, FailedOrderCheckStillApplies) {
    auto p = scenario(1, 0);
    p->tAutoParam.tLumaParam.nRefValStart[1] = 1500; // below End[0]
    store(*p);
    modules();
    ASSERT_EQ(modInit(), 0u);
    IspModArg a = arg();
    result.tAe.nTotalGain[0] = 1024;
    result.tAwb.nColorTemp = 5000;
    EXPECT_EQ(module(ISP_ALG_LSC_BILINEAR)->process(&a, &result), 0);
    EXPECT_EQ(g_calls.bilUpdate.size(), 1u);
}

// No luma and no colour temperature group in auto mode: the manual ratio
// and the manual meshes (the reference's manual set at 70 %).
TEST_F(Lsc, AutoWithoutGroupsUsesManualValues) {
    auto p = scenario(1, 0);
    p->tAutoParam.nParamGrpNum = 0;
    p->tAutoParam.nNumCt = 0;
    fill(p->tAutoParam.tLumaMeshTab.nLumaMeshLut, 15000, 20);
    store(*p);
    modules();
    ASSERT_EQ(modInit(), 0u);
    frame(3000, 4000);
    ASSERT_EQ(g_calls.bilUpdate.size(), 1u);
    EXPECT_EQ(g_calls.bilUpdate[0], ref("manual", 1));
    frame(9000, 7000); // moved references: the same values again
    ASSERT_EQ(g_calls.bilUpdate.size(), 2u);
    EXPECT_EQ(g_calls.bilUpdate[1], ref("manual", 1));
}

// The status: refused for a pipe above 7, a null buffer, before the
// pipe's bilinear init and after its deinit (the meshes went with the
// module context).
TEST_F(Lsc, StatusRefusals) {
    lsc_gain_tables t{};
    EXPECT_EQ(KZ_ISP_IQ_GetLscStatus(8, &t), 0x8001010Au);
    EXPECT_EQ(KZ_ISP_IQ_GetLscStatus(0, &t), 0xFFFFFFFFu);
    store(*scenario(1, 0));
    modules();
    ASSERT_EQ(modInit(), 0u);
    EXPECT_EQ(KZ_ISP_IQ_GetLscStatus(0, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(status(), ref("auto_d0", 0));
    kz_isp_fw_mod_deinit(mod, &input);
    inited = false;
    EXPECT_EQ(KZ_ISP_IQ_GetLscStatus(0, &t), 0xFFFFFFFFu);
}

// A failed bicubic update is reported and still clears the flag; a missing
// stored record in the bilinear step is reported with the mutex released.
TEST_F(Lsc, FailuresReleaseState) {
    store(*scenario(1, 0));
    modules();
    ASSERT_EQ(modInit(), 0u);
    IspModArg a = arg();
    result.tAe.nTotalGain[0] = 1024;
    result.tAwb.nColorTemp = 5000;
    ASSERT_EQ(module(ISP_ALG_LSC_BILINEAR)->process(&a, &result), 0);
    g_calls.failBicUpdate = true;
    EXPECT_EQ(module(ISP_ALG_LSC_BICUBIC)->process(&a, &result), 0x8007);
    EXPECT_EQ(mod->tLsc.nMeshUpdated, 0u);
    EXPECT_EQ(module(ISP_ALG_LSC_BILINEAR)->process(&a, nullptr), 0xA005);
    ASSERT_EQ(kz_isp_pdb_destory(0), 0u);
    EXPECT_EQ(module(ISP_ALG_LSC_BILINEAR)->process(&a, &result), static_cast<int32_t>(0x8001010B));
    EXPECT_EQ(pthread_mutex_trylock(&mod->tLsc.tMutex), 0);
    pthread_mutex_unlock(&mod->tLsc.tMutex);
    ASSERT_EQ(kz_isp_pdb_create(0), 0u);
    ASSERT_EQ(kz_isp_pdb_default(0), 0u);
}

// A registered lens shading library: called with the pipe, its meshes
// reach both stages, its exit gets the pipe twice.
std::vector<uint32_t> g_libCalls; // 1 init, 2 run, 3 exit, with the pipe after each
int32_t libInit(uint32_t pipe, uint32_t *mesh) {
    g_libCalls.insert(g_libCalls.end(), {1, pipe});
    for (uint32_t i = 0; i < 4 * LSC_MESH_CELLS; ++i)
        mesh[i] = 1000 + i;
    return 0;
}
int32_t libRun(uint32_t pipe, LscAlgInput in, uint32_t *updated, uint32_t *mesh) {
    g_libCalls.insert(g_libCalls.end(), {2, pipe});
    for (uint32_t i = 0; i < 4 * LSC_MESH_CELLS; ++i)
        mesh[i] = in.nColorTemp + i;
    *updated = in.nTotalGain[0] == 2048 ? 1 : 0;
    return 0;
}
int32_t libExit(uint32_t pipe, uint32_t pipe2) {
    g_libCalls.insert(g_libCalls.end(), {3, pipe, pipe2});
    return 0;
}
template <class G, class F> G generic(F f) { return reinterpret_cast<G>(reinterpret_cast<void (*)()>(f)); }

TEST_F(Lsc, LibraryMeshesReachBothStages) {
    g_libCalls.clear();
    store(*scenario(1, 0));
    modules();
    KZ_ISP_ALG_LIB_FUNCS_T f{};
    f.pfnAlg_Init = generic<decltype(f.pfnAlg_Init)>(libInit);
    f.pfnAlg_Run = generic<decltype(f.pfnAlg_Run)>(libRun);
    f.pfnAlg_Exit = generic<decltype(f.pfnAlg_Exit)>(libExit);
    ASSERT_EQ(isp_alg_lsc_regLib(0, mod, &f), 0);
    ASSERT_EQ(modInit(), 0u);
    ASSERT_EQ(g_calls.bilSetup.size(), 1u);
    EXPECT_EQ(g_calls.bilSetup[0][0], 1000u);
    EXPECT_EQ(g_calls.bicSetup.at(0)[1139], 2139u);
    frame(1024, 4000); // no new meshes
    EXPECT_TRUE(g_calls.bilUpdate.empty());
    frame(2048, 4000);
    ASSERT_EQ(g_calls.bilUpdate.size(), 1u);
    EXPECT_EQ(g_calls.bilUpdate[0][5], 4005u);
    EXPECT_EQ(g_calls.bicUpdate.at(0)[1139], 5139u);
    kz_isp_fw_mod_deinit(mod, &input);
    inited = false;
    EXPECT_EQ(g_libCalls, (std::vector<uint32_t>{1, 0, 2, 0, 2, 0, 3, 0, 0}));
}

// The status is copied whole: a reader beside frames that alternate
// between two uniform mesh sets only ever sees one of them.
std::atomic<uint32_t> g_frameNo{0};
int32_t libRunAlternating(uint32_t, LscAlgInput, uint32_t *updated, uint32_t *mesh) {
    const uint32_t v = (g_frameNo.fetch_add(1) & 1) ? 11111 : 22222;
    for (uint32_t i = 0; i < 4 * LSC_MESH_CELLS; ++i)
        mesh[i] = v;
    *updated = 1;
    return 0;
}
int32_t libInitPlain(uint32_t, uint32_t *mesh) {
    for (uint32_t i = 0; i < 4 * LSC_MESH_CELLS; ++i)
        mesh[i] = 22222;
    return 0;
}

TEST_F(Lsc, StatusIsNeverHalfOfTwoFrames) {
    store(*scenario(1, 0));
    modules();
    KZ_ISP_ALG_LIB_FUNCS_T f{};
    f.pfnAlg_Init = generic<decltype(f.pfnAlg_Init)>(libInitPlain);
    f.pfnAlg_Run = generic<decltype(f.pfnAlg_Run)>(libRunAlternating);
    f.pfnAlg_Exit = generic<decltype(f.pfnAlg_Exit)>(libExit);
    ASSERT_EQ(isp_alg_lsc_regLib(0, mod, &f), 0);
    ASSERT_EQ(modInit(), 0u);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> reads{0}, torn{0};
    std::thread reader([&] {
        lsc_gain_tables t;
        while (!stop.load()) {
            if (KZ_ISP_IQ_GetLscStatus(0, &t) != 0)
                continue;
            const uint32_t *v = &t.gain[0][0][0];
            for (uint32_t i = 1; i < 4 * LSC_MESH_CELLS; ++i)
                if (v[i] != v[0]) {
                    torn.fetch_add(1);
                    break;
                }
            reads.fetch_add(1);
        }
    });
    for (int k = 0; k < 200; ++k)
        frame(1024, 5000);
    // The reader got at least one whole copy (at its own pace).
    EXPECT_TRUE(kztest::waitUntil([&] { return reads.load() > 0; }, 20000));
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(g_calls.bilUpdate.size(), 200u);
}

} // namespace
} // namespace isptest
