/*
 * Sets up and checks each test of the model manager against doubles. SetUp resets the doubles,
 * notes what is still live and starts the kit; TearDown destroys the pipes a test left, stops the
 * kit and compares the counts. In between, a test writes model files, fills a table record entry
 * by entry, or installs a hand-built pipe record that bypasses loading.
 */
#include "model_test_util.h"

#include <cstdlib>

#include "model_mgr_inner.h"

namespace mgrt {

std::string modelPath(const std::string &key) { return "/opt/etc/npu/" + key + ".bin"; }

kitd::PackageDesc semantic(uint32_t type, uint32_t fbc, uint32_t hsk, uint32_t l2d, uint32_t l3d)
{
    kitd::PackageDesc d;
    d.handle.modelType = type;
    d.handle.meta = true;
    d.handle.m.fbc = fbc;
    d.handle.m.hsk = hsk;
    d.handle.m.l2d = l2d;
    d.handle.m.l3d = l3d;
    return d;
}

void ModelTest::SetUp()
{
    kitd::reset();
    // Carried across the reset so the count goes on from what is still live, and an earlier test's
    // leftovers are not charged to this one.
    metaAtStart = instd::state().liveMeta;
    instd::reset();
    instd::state().liveMeta = metaAtStart;
    fileBufsAtStart = npu_model::fileBufsLive();
    kit.task_type = ISP_NPU_TASK_HDRNR;
    ASSERT_EQ(kz_ai_kit_init(&kit), 0);
    cfg.kit_ctx = &kit;
    cfg.task_type = ISP_NPU_TASK_HDRNR;
}

void ModelTest::TearDown()
{
    // Any non-null slot goes through the manager's destroy, so a record from bareTable must be
    // released with freeBare before this runs.
    for (uint32_t p = 0; p < ISP_NPU_PIPE_MAX; ++p)
        if (cfg.pipe[p]) {
            cfg.kit_ctx = &kit;
            EXPECT_EQ(isp_npu_model_mgr_destroy(&cfg, p), 0) << "pipe " << p;
        }
    kz_ai_kit_deinit(&kit);
    expectNothingHeld();
}

void ModelTest::expectNothingHeld()
{
    EXPECT_EQ(kitd::liveHandles(), 0u) << "handles not destroyed";
    EXPECT_EQ(npu_model::fileBufsLive(), fileBufsAtStart) << "model file buffers not freed";
    EXPECT_EQ(instd::state().liveMeta, metaAtStart) << "parsed meta data not freed";
}

std::string ModelTest::model(const std::string &key, const kitd::PackageDesc &d, const std::string &payload)
{
    // The file's first line carries the key under which the description is stored. The returned
    // path is the device path, without the temporary root.
    root.write(modelPath(key), "PKG:" + key + "\n" + payload);
    kitd::state().packages[key] = d;
    return modelPath(key);
}

std::unique_ptr<IspNpuTableParam> param(uint32_t hdr, uint32_t strategy)
{
    std::unique_ptr<IspNpuTableParam> p(new IspNpuTableParam);
    std::memset(p.get(), 0, sizeof *p);
    p->width = p->width2 = 1920;
    p->height = p->height2 = 1080;
    p->raw_type = p->raw_type2 = 12;
    p->hdr_mode = p->hdr_mode2 = hdr;
    p->strategy_mode = strategy;
    return p;
}

IspNpuTableEntry &entry(IspNpuTableParam &p, bool dummy, const std::string &path, const std::string &name, uint8_t cg,
                        uint32_t isoMin, uint32_t isoMax, uint32_t type)
{
    uint32_t &n = dummy ? p.dummy_num : p.auto_num;
    IspNpuTableEntry *list = p.auto_entry;
    if (dummy)
        list = p.dummy_entry;
    // The slot wraps but the count does not: one entry past the maximum overwrites slot 0 and
    // leaves the count at maximum + 1.
    IspNpuTableEntry &e = list[n % ISP_NPU_TABLE_ENTRY_MAX];
    ++n;
    std::memset(&e, 0, sizeof e);
    std::strncpy(e.path, path.c_str(), sizeof e.path - 1);
    std::strncpy(e.name, name.c_str(), sizeof e.name - 1);
    e.cg_mode = cg;
    e.iso_min = isoMin;
    e.iso_max = isoMax;
    e.hdr_mode = p.hdr_mode;
    e.raw_bits = 12;
    // A nonzero type wins, then dummy, then the record's HDR mode: 0 or 1 gives SDR, 2 gives HDR.
    e.member_type = type ? type : dummy ? ISP_NPU_ENTRY_DUMMY : p.hdr_mode <= 1 ? ISP_NPU_ENTRY_SDR : ISP_NPU_ENTRY_HDR;
    return e;
}

IspNpuModelPipe *bareTable(IspNpuModelMgrConfig &cfg, uint32_t pipe, std::initializer_list<Member> members)
{
    auto *p = static_cast<IspNpuModelPipe *>(calloc(1, sizeof(IspNpuModelPipe)));
    IspNpuModelTable &t = p->table_a;
    t.strategy_mode = ISP_NPU_STRATEGY_AUTO;
    t.hdr_mode = 1;
    for (const Member &m : members) {
        IspNpuModelMember *lists[4] = {t.auto_lcg, t.auto_hcg, t.dummy_lcg, t.dummy_hcg};
        uint32_t *nums[4] = {&t.auto_lcg_num, &t.auto_hcg_num, &t.dummy_lcg_num, &t.dummy_hcg_num};
        // Lists 0, 0, 2 fill auto_lcg[0], auto_lcg[1] and dummy_lcg[0], giving dummy_num 1 and
        // total_num 3 below.
        IspNpuModelMember &x = lists[m.list][(*nums[m.list])++];
        std::strncpy(x.name, m.name, sizeof x.name - 1);
        x.cg_mode = m.cg;
        x.iso_min = m.isoMin;
        x.iso_max = m.isoMax;
    }
    t.dummy_num = t.dummy_lcg_num + t.dummy_hcg_num;
    t.total_num = t.auto_lcg_num + t.auto_hcg_num + t.dummy_num;
    // Points into the same allocation, so one free releases record and table, and a byte copy of
    // the record would still refer to this one.
    p->cur_table = &t;
    p->strategy = __isp_npu_model_mgr_strategy_default;
    cfg.pipe[pipe] = p;
    return p;
}

void freeBare(IspNpuModelMgrConfig &cfg, uint32_t pipe)
{
    free(cfg.pipe[pipe]);
    // The cleared slot makes TearDown skip this pipe.
    cfg.pipe[pipe] = nullptr;
}

} // namespace mgrt
