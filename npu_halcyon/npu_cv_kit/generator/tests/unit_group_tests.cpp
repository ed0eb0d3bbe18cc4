// The unit group: its slot table, flags, counts and configurations, the
// placeholders of the units not built yet, and a construction that fails
// part-way.
#include <cstdlib>
#include <new>
#include <typeinfo>

#include <gtest/gtest.h>

#include "npu_backend/checker.h"
#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_dma.h"
#include "npu_backend/npu_eu_group.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_wb.h"
#include "mcodegen_test_util.h"

namespace {

// Allocation failure injection: when armed, the n-th allocation from now on
// throws std::bad_alloc.
thread_local long g_fail_in = -1;

} // namespace

// The replacements pair malloc with free; the optimiser's view of the
// standard pair does not apply to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t n)
{
    // The counter reaches -1 on the very allocation that throws, so one arming gives one failure:
    // with 2, two allocations succeed, the third throws, and later ones succeed again. A negative
    // value leaves allocation untouched.
    if (g_fail_in >= 0 && g_fail_in-- == 0)
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory here, so a request for
    // nothing asks for one byte.
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The array and nothrow forms go through the single-object operator, so the countdown sees them
// too.
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    try {
        return operator new(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(UnitGroup, SlotTableFlagsAndCountsAtConstruction)
{
    int image = 0;
    npu_eu_group g(&image, 7, "./", false);
    struct slot_t {
        const std::type_info &type;
        const char *name;
    } const slots[] = {{typeid(npu_conv), "conv"}, {typeid(npu_conv), "conv"}, {typeid(npu_wb), "wb"},
                       {typeid(npu_teng), "teng"}, {typeid(npu_dma), "dma"}};
    for (int i = 0; i < NPU_EU_NUM; ++i) {
        SCOPED_TRACE(i);
        // The assertion stops the test before the null pointer would be dereferenced below.
        ASSERT_TRUE(g.eus[i]);
        EXPECT_EQ(typeid(*g.eus[i]), slots[i].type);
        EXPECT_EQ(g.eus[i]->name, slots[i].name);
        EXPECT_EQ(g.eus[i]->eu_idx, i);
        EXPECT_EQ(g.eus[i]->flag, 1);
        EXPECT_EQ(g.cmd_counts[i], 0u);
        // One owner means the group alone keeps the unit alive.
        EXPECT_EQ(g.eus[i].use_count(), 1);
    }
    EXPECT_EQ(g.user_data, &image);
    EXPECT_EQ(g.user_value, 7);
    EXPECT_EQ(g.dump_dir, "./");
    EXPECT_FALSE(g.dump_cfgs);
    g.enable_cfg_dump();
    EXPECT_TRUE(g.dump_cfgs);

    g.set_eus_flag(0x5a);
    for (int i = 0; i < NPU_EU_NUM; ++i)
        EXPECT_EQ(g.eus[i]->flag, 0x5a) << i;
}

TEST(UnitGroup, LoadsCountAndConfigurationsReadBack)
{
    npu_eu_group g(nullptr, 0, "./", false);
    // The store helper takes the command id, then the unit: unit 3 is loaded once and unit 4
    // twice, which gives the counts 1 and 2 below.
    auto m = mgt::model(mgt::st(5, 3) + mgt::st(6, 4) + mgt::st(7, 4));
    const size_t words[] = {2, 2, 2};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(collect_eu_cfg_bytes(g, m->cmds().cmds(i)).size(), words[i]);
    EXPECT_EQ(g.cmd_counts[3], 1u);
    EXPECT_EQ(g.cmd_counts[4], 2u);
    for (int eu : {3, 4}) {
        const auto *cfg = static_cast<const Tarnwick::teng_job_cfg_t *>(g.get_cfg(eu));
        EXPECT_EQ(cfg, g.eus[eu]->getCfg());
        EXPECT_EQ(cfg->eu_id, static_cast<uint32_t>(eu));
        EXPECT_EQ(cfg->dma_cmd_type, 1u);
        // The job id is the command id plus one: command 5 gives 6 on unit 3, and on unit 4
        // command 7 gives 8, replacing what command 6 left.
        EXPECT_EQ(cfg->update_job_cfg.job_id, eu == 3 ? 6u : 8u) << "the last command loaded";
    }
    EXPECT_NE(g.get_cfg(0), nullptr);
    EXPECT_NE(g.get_cfg(2), nullptr);
    // Five units have the indices 0 to 4, so 5 is the first index refused.
    EXPECT_THROW(g.get_cfg(5), npu_instructor::InvalidParamsError);
}

TEST(UnitGroup, RefusedLoadsAndThePlaceholders)
{
    npu_eu_group g(nullptr, 0, "./", false);
    npu_instructor::Cmd c;
    // A command kind the convolution and warp units do not run.
    const struct {
        int eu;
        const char *where;
    } cases[] = {{0, "[npu_conv:44 load]"}, {1, "[npu_conv:44 load]"}, {2, "[npu_wb:"}};
    for (const auto &k : cases) {
        c.set_eu_idx(k.eu);
        try {
            // The failure after this call is reached only if the load is accepted; an exception of
            // another type would end the test.
            collect_eu_cfg_bytes(g, c);
            ADD_FAILURE() << k.eu;
        } catch (const npu_instructor::AssertionError &e) {
            EXPECT_NE(std::string(e.what()).find(k.where), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("assert(false)"), std::string::npos) << e.what();
        }
        EXPECT_EQ(g.cmd_counts[k.eu], 0u) << "a refused load is not counted";
    }
    c.set_eu_idx(5);
    EXPECT_THROW(collect_eu_cfg_bytes(g, c), npu_instructor::InvalidParamsError);
}

// Every allocation of the construction in turn fails; the sanitizer build
// reports anything the unwinding did not release.
TEST(UnitGroup, ConstructionFailingPartWayLeaksNothing)
{
    int failures = 0;
    for (long n = 0; n < 64; ++n) {
        // Each round lets n allocations through before the failure, so the failing point moves one
        // allocation further until a construction completes.
        g_fail_in = n;
        try {
            npu_eu_group g(nullptr, 0, "./", false);
            // Disarmed before anything else can allocate, so a pending countdown cannot fire
            // inside the test framework.
            g_fail_in = -1;
            break;
        } catch (const std::bad_alloc &) {
            ++failures;
        }
        g_fail_in = -1;
    }
    g_fail_in = -1;
    EXPECT_GE(failures, 5) << "each of the five units is its own allocation";
    // Reaching 64 would mean that the loop ended without one complete construction, so the later
    // allocations were never tried.
    EXPECT_LT(failures, 64);
}

} // namespace
