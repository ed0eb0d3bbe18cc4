// The link table: its order, the range and pair rules, the limits, removal,
// both lookups, dispatch and the fifo status query with the modules'
// callbacks, and the proc file.
#include "sys_fixture.h"

#include <cstdio>
#include <vector>

namespace {

// Fixture that loads the module before each test. The load is a fatal check, so the test body is
// skipped when it fails.
class Links : public SysModule {
protected:
    void SetUp() override
    {
        SysModule::SetUp();
        ASSERT_EQ(load(), 1);
    }
    // The destination list of a source.
    static std::vector<mod_info> dests(mod_info src, u32 *rc = nullptr)
    {
        // The list is not initialised here and is read whatever the return code is, so the lookup
        // has to write count even when it finds nothing. The empty-table test relies on that: it
        // gets KZ_LINK_ERR_NOT_FOUND together with an empty vector.
        link_dest_list l;
        u32 r = kz_link_get_dst_by_src(src, &l);
        if (rc)
            *rc = r;
        return std::vector<mod_info>(l.dest, l.dest + l.count);
    }
};

bool same(const mod_info &a, const mod_info &b)
{
    return a.enModId == b.enModId && a.s32GrpId == b.s32GrpId && a.s32ChnId == b.s32ChnId;
}

// Four links are added out of order and the proc file must list them sorted. The module id
// outweighs group and channel: source (13,2,5) ends last although its group and channel are the
// largest. The destination decides only between equal sources: (17,0,1) comes first although its
// destination module 7 is smaller than 13.
TEST_F(Links, TableIsOrderedBySourceThenDestinationKeyDescending)
{
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(13, 0, 0)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 1), ep(7, 0, 0)), 0u);  // larger source: first
    ASSERT_EQ(kz_link_table_add(ep(13, 2, 5), ep(7, 1, 0)), 0u);  // smaller source: last
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(13, 0, 1)), 0u); // same source, larger destination
    EXPECT_EQ(kz_link_check_table(), 0);
    EXPECT_EQ(proc("kz_proc/link_table"),
              "--------------------Link Table--------------------\n"
              "         Src            |          Dst\n"
              "(ModId   GrpId   ChnId) | (ModId   GrpId   ChnId)\n"
              "--------------------------------------------------\n"
              "(VIN\t    0\t    1) -> (VENC\t    0\t    0)\n"
              "(VIN\t    0\t    0) -> (IVPS\t    0\t    1)\n"
              "(VIN\t    0\t    0) -> (IVPS\t    0\t    0)\n"
              "(IVPS\t    2\t    5) -> (VENC\t    1\t    0)\n");
    // The debug lines show the entries' 64-bit values in order.
    EXPECT_TRUE(log_has("link_table[0]= 0x1100010007000"));
}

TEST_F(Links, PairsFollowTheAllowedTable)
{
    // Ids 1 and 32 are the ends of the valid range. They pass the range check and still may not be
    // linked, so they must give KZ_LINK_ERR_REFUSED and not KZ_LINK_ERR_RANGE.
    const int mods[] = {1, 3, 5, 7, 8, 9, 10, 13, 17, 18, 32};
    auto allowed = [](int s, int d) {
        switch (s) {
        case 3: case 13: case 17: return d == 3 || d == 7 || d == 9 || d == 13;
        case 8: return d == 3 || d == 7 || d == 13;
        case 10: return d == 3 || d == 9 || d == 13;
        default: return false;
        }
    };
    for (int s : mods)
        for (int d : mods) {
            SCOPED_TRACE(std::to_string(s) + " -> " + std::to_string(d));
            // The destination uses group 1, so that a module linked to itself, such as 13 to 13,
            // still has two different endpoints.
            u32 rc = kz_link_table_add(ep(s, 0, 0), ep(d, 1, 0));
            EXPECT_EQ(rc, allowed(s, d) ? 0u : KZ_LINK_ERR_REFUSED);
            // Each link that was made is removed again, since a destination takes only one source:
            // if 3 to 3 stayed, the later 8 to 3 would fail with KZ_LINK_ERR_TAKEN. For a pair
            // that is not allowed the table is empty at this point, so getting KZ_LINK_ERR_REFUSED
            // and not KZ_LINK_ERR_EMPTY shows that removal checks the pair before the table.
            if (rc == 0)
                EXPECT_EQ(kz_link_table_remove(ep(s, 0, 0), ep(d, 1, 0)), 0u);
            else
                EXPECT_EQ(kz_link_table_remove(ep(s, 0, 0), ep(d, 1, 0)), KZ_LINK_ERR_REFUSED);
        }
    EXPECT_TRUE(log_has("link failed!Unsupported param,src(enModId=7,s32GrpId=0,s32ChnId=0),"
                        "dst(enModId=3,s32GrpId=1,s32ChnId=0)"));
    EXPECT_EQ(kz_link_count(), 0u);
}

TEST_F(Links, EndpointsOutsideTheirRangesAreRefused)
{
    // The first row holds the largest valid group and channel, 15 and 127, on both ends; the rows
    // after it step outside in one field each. A group of -1 becomes 4294967295 when compared
    // unsigned, so a single upper limit refuses it too. The last row, 7 to 13, would give
    // KZ_LINK_ERR_REFUSED if the pair were checked first.
    struct Case {
        mod_info src, dst;
        u32 rc;
    } cases[] = {
        {ep(17, 15, 127), ep(13, 15, 127), 0},
        {ep(17, 16, 0), ep(13, 0, 0), KZ_LINK_ERR_RANGE},
        {ep(17, 0, 128), ep(13, 0, 0), KZ_LINK_ERR_RANGE},
        {ep(17, 0, 0), ep(13, 16, 0), KZ_LINK_ERR_RANGE},
        {ep(17, 0, 0), ep(13, 0, 128), KZ_LINK_ERR_RANGE},
        {ep(17, -1, 0), ep(13, 0, 0), KZ_LINK_ERR_RANGE}, // compared unsigned
        {ep(17, 0, -1), ep(13, 0, 0), KZ_LINK_ERR_RANGE},
        {ep(0, 0, 0), ep(13, 0, 0), KZ_LINK_ERR_RANGE},
        {ep(33, 0, 0), ep(13, 0, 0), KZ_LINK_ERR_RANGE},
        {ep(17, 0, 0), ep(33, 0, 0), KZ_LINK_ERR_RANGE},
        {ep(-17, 0, 0), ep(13, 0, 0), KZ_LINK_ERR_RANGE},
        // Range first: an out-of-range pair that is also not allowed.
        {ep(7, 16, 0), ep(13, 0, 0), KZ_LINK_ERR_RANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.src.enModId) + "," + std::to_string(c.src.s32GrpId) + "," +
                     std::to_string(c.src.s32ChnId) + " -> " + std::to_string(c.dst.enModId) + "," +
                     std::to_string(c.dst.s32GrpId) + "," + std::to_string(c.dst.s32ChnId));
        EXPECT_EQ(kz_link_table_add(c.src, c.dst), c.rc);
        // Run after each row, so a refused add that left something behind in the table is caught
        // at the row that caused it.
        EXPECT_EQ(kz_link_check_table(), 0);
    }
    // Only the first row was accepted.
    EXPECT_EQ(kz_link_count(), 1u);
    EXPECT_TRUE(log_has("link failed!Invalid param,src(enModId=17,s32GrpId=16,s32ChnId=0),"
                        "dst(enModId=13,s32GrpId=0,s32ChnId=0)"));
    // Removal checks the ranges too, and reports the bad endpoint instead of searching for it and
    // answering that the link is not found.
    EXPECT_EQ(kz_link_table_remove(ep(17, 16, 0), ep(13, 0, 0)), KZ_LINK_ERR_RANGE);
    EXPECT_TRUE(log_has("unlink failed!Invalid param,src(enModId=17,s32GrpId=16,s32ChnId=0)"));
}

TEST_F(Links, LimitsOfSourcesDestinationsAndTheTable)
{
    for (int c = 0; c < 4; c++)
        ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(13, 0, c)), 0u);
    // Destination (13,0,4) is still free and the table holds only 4 links, so the limit of 4
    // destinations for one source is the only reason left to refuse.
    EXPECT_EQ(kz_link_table_add(ep(17, 0, 0), ep(13, 0, 4)), KZ_LINK_ERR_TAKEN);
    EXPECT_TRUE(log_has("link failed!The current dst number of src(enModId=17,s32GrpId=0,s32ChnId=0) "
                        "is KZ_LINK_DEST_MAXNUM(4)!"));
    // A second source for one destination, and the same link again.
    EXPECT_EQ(kz_link_table_add(ep(17, 0, 1), ep(13, 0, 2)), KZ_LINK_ERR_TAKEN);
    EXPECT_TRUE(log_has("link failed!The dst(enModId=13,s32GrpId=0,s32ChnId=2) has established a link relationship!"));
    EXPECT_EQ(kz_link_count(), 4u);

    // 64 links in all (16 sources of 4), then the 65th.
    for (int s = 1; s < 16; s++)
        for (int c = 0; c < 4; c++)
            ASSERT_EQ(kz_link_table_add(ep(17, 0, s), ep(13, s, c)), 0u) << s << " " << c;
    // 4 links from the first part plus 15 sources with 4 each make 64.
    EXPECT_EQ(kz_link_count(), 64u);
    // This pair is allowed, the source has no destinations and the destination has no source, so
    // only the full table can refuse it.
    EXPECT_EQ(kz_link_table_add(ep(13, 0, 0), ep(7, 0, 0)), KZ_LINK_ERR_FULL);
    EXPECT_TRUE(log_has("link failed!The current total link number is MAX_LINK_NUM(64)!"));
    EXPECT_EQ(kz_link_check_table(), 0);
}

TEST_F(Links, RemovalKeepsTheOrderAndRefusesWhatIsNotThere)
{
    // An empty table has its own code, distinct from KZ_LINK_ERR_NOT_FOUND, which needs at least
    // one link in the table.
    EXPECT_EQ(kz_link_table_remove(ep(17, 0, 0), ep(13, 0, 0)), KZ_LINK_ERR_EMPTY);
    EXPECT_TRUE(log_has("unlink failed!The current total link number is 0!"));
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(13, 0, 0)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 1), ep(7, 0, 0)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(8, 0, 0), ep(3, 0, 0)), 0u);
    // Source (17,0,0) is linked, but to channel 0 and not 1: both ends must match exactly.
    EXPECT_EQ(kz_link_table_remove(ep(17, 0, 0), ep(13, 0, 1)), KZ_LINK_ERR_NOT_FOUND);
    EXPECT_TRUE(log_has("unlink failed!Unexist link relationship,src(enModId=17,s32GrpId=0,s32ChnId=0),"
                        "dst(enModId=13,s32GrpId=0,s32ChnId=1)"));
    // (17,0,1) is the largest source and so sits at index 0. Removing it makes both remaining
    // entries move, which is the case where the order or the zeroed tail could go wrong.
    EXPECT_EQ(kz_link_table_remove(ep(17, 0, 1), ep(7, 0, 0)), 0u); // the first entry
    EXPECT_EQ(kz_link_count(), 2u);
    EXPECT_EQ(kz_link_check_table(), 0); // moved down, the last entry zeroed
    mod_info src;
    // The link from 8 to 3 was the last entry and has moved from index 2 to 1; it must still be
    // found there.
    EXPECT_EQ(kz_link_get_src_by_dst(ep(3, 0, 0), &src), 0u);
    EXPECT_TRUE(same(src, ep(8, 0, 0)));
}

TEST_F(Links, LookupsWithAnEmptyTableAndWithOtherLinks)
{
    u32 rc;
    EXPECT_TRUE(dests(ep(17, 0, 0), &rc).empty());
    EXPECT_EQ(rc, KZ_LINK_ERR_NOT_FOUND);
    // Starts with non-zero fields, so that the zeros expected below can only come from the failed
    // lookup, which clears the output.
    mod_info src = ep(1, 1, 1);
    EXPECT_EQ(kz_link_get_src_by_dst(ep(13, 0, 0), &src), KZ_LINK_ERR_NOT_FOUND);
    EXPECT_TRUE(same(src, ep(0, 0, 0)));

    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(13, 0, 0)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(7, 1, 2)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(10, 3, 4), ep(9, 0, 0)), 0u);
    std::vector<mod_info> d = dests(ep(17, 0, 0), &rc);
    EXPECT_EQ(rc, 0u);
    ASSERT_EQ(d.size(), 2u); // in table order: the larger destination key first
    EXPECT_TRUE(same(d[0], ep(13, 0, 0)));
    EXPECT_TRUE(same(d[1], ep(7, 1, 2)));
    // With other links in the table, a source without any gets 0 and an empty list, whereas an
    // empty table gave KZ_LINK_ERR_NOT_FOUND. A caller has to look at count as well as the return
    // code. The lookup by destination differs: it answers KZ_LINK_ERR_NOT_FOUND in both
    // situations.
    EXPECT_TRUE(dests(ep(17, 0, 1), &rc).empty()); // a source without links
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(kz_link_get_src_by_dst(ep(9, 0, 0), &src), 0u);
    EXPECT_TRUE(same(src, ep(10, 3, 4)));
    EXPECT_EQ(kz_link_get_src_by_dst(ep(9, 0, 1), &src), KZ_LINK_ERR_NOT_FOUND);

    // Refusals of the lookups.
    link_dest_list l;
    EXPECT_EQ(kz_link_get_dst_by_src(ep(17, 0, 0), nullptr), KZ_LINK_ERR_NULL);
    EXPECT_EQ(kz_link_get_dst_by_src(ep(0, 0, 0), &l), KZ_LINK_ERR_RANGE);
    EXPECT_EQ(kz_link_get_dst_by_src(ep(33, 0, 0), &l), KZ_LINK_ERR_RANGE);
    EXPECT_EQ(kz_link_get_src_by_dst(ep(13, 0, 0), nullptr), KZ_LINK_ERR_NULL);
    EXPECT_EQ(kz_link_get_src_by_dst(ep(33, 0, 0), &src), KZ_LINK_ERR_RANGE);
    EXPECT_TRUE(log_has("Invalid param,dst(enModId=33,s32GrpId=0,s32ChnId=0)"));
}

// Callbacks of the destination modules: each answers what the test sets
// for its module and records its calls; one looks the links up itself.
struct Calls {
    std::vector<std::string> seen;
    // Indexed directly by module id. 33 slots cover the ids 1 to 32, and slot 0 stays unused.
    s32 code[33] = {};
    u32 status[33] = {};
    // 99 can't come from a lookup, as a source has at most 4 destinations, so it shows when the
    // inner lookup never ran.
    u32 inner_count = 99;
};
// The callback types carry no context pointer, so the callbacks reach the running test's Calls
// through this global. It points to a local of the test: set it before a callback can run, and
// unregister the callbacks before clearing it.
Calls *g_calls;

// Records the call as text, for example "7,2,3,frame", so data must point to a zero-terminated
// string. The answer is the code the test stored for the module.
s32 frame_cb(u32 mod, s32 grp, s32 chn, void *data)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%u,%d,%d,%s", mod, grp, chn, static_cast<const char *>(data));
    g_calls->seen.push_back(buf);
    if (mod == KZ_MOD_VENC) { // looks up while the dispatch runs
        link_dest_list l;
        kz_link_get_dst_by_src(ep(17, 0, 0), &l);
        g_calls->inner_count = l.count;
    }
    return g_calls->code[mod];
}

u32 fifo_cb(u32 mod, s32 grp, s32 chn)
{
    (void)grp;
    (void)chn;
    return g_calls->status[mod];
}

// Each row gives the codes answered by 13, 9, 7 and 3, then the expected counts. A destination
// without a callback counts as answer 1, so the first row gives 4 in Ret1Cnt. In the second row 13
// answers 0, 9 answers 1, 7 answers 2 and 3 has no callback, giving 1, 2, 1. In the third row 7
// and -1 are unknown codes: they are logged and counted nowhere, so only 9's answer 2 and 7's
// answer 0 remain, giving 1, 0, 1.
TEST_F(Links, DispatchCountsTheCallbacksAnswers)
{
    Calls calls;
    g_calls = &calls;
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(13, 0, 0)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(9, 1, 0)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(7, 2, 3)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(3, 0, 0)), 0u);
    char data[] = "frame";
    struct Case {
        const char *name;
        bool ivps, jenc, venc, vo; // which modules registered
        s32 ivps_code, jenc_code, venc_code, vo_code;
        u32 r0, r1, r2;
    } cases[] = {
        {"no callbacks", false, false, false, false, 0, 0, 0, 0, 0, 4, 0},
        {"0, 1, 2 and none", true, true, true, false, 0, 1, 2, 0, 1, 2, 1},
        {"an unknown code", true, true, true, true, 7, 2, 0, -1, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so after the loop it holds just the last row's calls. The order
        // checks below need that row to register all four modules.
        calls.seen.clear();
        // Emptied so that a message found below was logged by this row.
        kz_osal_user_log_clear();
        calls.code[13] = c.ivps_code;
        calls.code[9] = c.jenc_code;
        calls.code[7] = c.venc_code;
        calls.code[3] = c.vo_code;
        // Sets all four modules in each row, so no callback stays on from the row before.
        // Unregistering a module that has none still returns 0, which the first row depends on.
        for (auto [mod, on] : {std::pair{13u, c.ivps}, {9u, c.jenc}, {7u, c.venc}, {3u, c.vo}}) {
            if (on)
                ASSERT_EQ(kz_link_register_callback(mod, frame_cb), 0);
            else
                ASSERT_EQ(kz_link_unregister_callback(mod), 0);
        }
        // Starts at 9 in each count, so dispatch must reset the result and not add to what the
        // caller passed in.
        dispatch_result r = {9, 9, 9};
        kz_link_dispatch(ep(17, 0, 0), data, &r);
        EXPECT_EQ(r.Ret0Cnt, c.r0);
        EXPECT_EQ(r.Ret1Cnt, c.r1);
        EXPECT_EQ(r.Ret2Cnt, c.r2);
        if (c.ivps_code == 7) {
            EXPECT_TRUE(log_has("dispatch failed!Unknown error code(0x7)!"));
            EXPECT_TRUE(log_has("dispatch failed!Unknown error code(0xffffffff)!"));
        }
    }
    // Called in table order with the destination's endpoint and the data.
    ASSERT_EQ(calls.seen.size(), 4u);
    EXPECT_EQ(calls.seen[0], "13,0,0,frame");
    EXPECT_EQ(calls.seen[1], "9,1,0,frame");
    EXPECT_EQ(calls.seen[2], "7,2,3,frame");
    EXPECT_EQ(calls.seen[3], "3,0,0,frame");
    // 4 means the lookup made inside the VENC callback finished and saw all the links of the
    // source.
    EXPECT_EQ(calls.inner_count, 4u); // the lock is not held around callbacks

    // Without a result the callbacks still run.
    calls.seen.clear();
    // Uses the callbacks that the last row left registered, which is why they are unregistered
    // only after this.
    kz_link_dispatch(ep(17, 0, 0), data, nullptr);
    EXPECT_EQ(calls.seen.size(), 4u);
    EXPECT_TRUE(log_has("input param 'dispatch_result' is NULL!"));
    for (u32 m : {13u, 9u, 7u, 3u})
        kz_link_unregister_callback(m);
    g_calls = nullptr;
}

TEST_F(Links, FifoStatusFromTheDestinationsCallbacks)
{
    Calls calls;
    g_calls = &calls;
    ASSERT_EQ(kz_link_table_add(ep(8, 1, 0), ep(13, 0, 0)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(8, 1, 0), ep(7, 0, 5)), 0u);
    ASSERT_EQ(kz_link_table_add(ep(8, 1, 0), ep(3, 2, 0)), 0u);
    ASSERT_EQ(kz_sys_register_fifo_status_callback(13, fifo_cb), 0);
    ASSERT_EQ(kz_sys_register_fifo_status_callback(3, fifo_cb), 0);
    calls.status[13] = 3;
    calls.status[3] = 1;
    fifo_status_result r;
    // Filled with a non-zero pattern, so that the zeros expected in unused entries must have been
    // written by the query.
    memset(&r, 0xAB, sizeof r);
    ASSERT_EQ(kz_sys_query_fifo_status(ep(8, 1, 0), &r), 0u);
    // The count covers the destinations, not the answers: VENC has no callback but is included.
    // Entry i belongs to destination i in table order, so VENC leaves a zeroed gap at index 1 and
    // VO stays at index 2.
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.entry[0].enModId, 13u);
    EXPECT_EQ(r.entry[0].status, 3u);
    EXPECT_EQ(r.entry[1].enModId, 0u); // VENC registered nothing: zero
    EXPECT_EQ(r.entry[1].s32ChnId, 0u);
    EXPECT_EQ(r.entry[2].enModId, 3u);
    EXPECT_EQ(r.entry[2].s32GrpId, 2u);
    EXPECT_EQ(r.entry[2].status, 1u);
    EXPECT_EQ(r.entry[3].enModId, 0u);

    // A callback answering 4: refused at once, what came before kept.
    calls.status[3] = 4;
    // Valid states are 0 to 3, so 4 is the first value refused. VO is the last destination, so
    // IVPS has already been stored when the query stops.
    EXPECT_EQ(kz_sys_query_fifo_status(ep(8, 1, 0), &r), KZ_LINK_ERR_REFUSED);
    EXPECT_EQ(r.entry[0].status, 3u);
    // After a failure the count is 0 although entry 0 is filled, so a caller that loops up to
    // count reads nothing.
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(log_has("query fifo status failed!downstream module(3) returned unsupported fifo status 4,"
                        "please check callback func!"));
    EXPECT_EQ(kz_sys_query_fifo_status(ep(8, 1, 0), nullptr), KZ_LINK_ERR_NULL);
    EXPECT_EQ(kz_sys_query_fifo_status(ep(0, 1, 0), &r), KZ_LINK_ERR_RANGE);
    kz_sys_unregister_fifo_status_callback(13);
    kz_sys_unregister_fifo_status_callback(3);
    g_calls = nullptr;
}

TEST_F(Links, RegistriesRefuseIdsOutside1To32)
{
    EXPECT_EQ(kz_link_register_callback(0, frame_cb), -1);
    EXPECT_EQ(kz_link_register_callback(33, frame_cb), -1);
    // Id 32 is valid, so the missing function is the only reason to refuse.
    EXPECT_EQ(kz_link_register_callback(32, nullptr), -1);
    EXPECT_EQ(kz_link_register_callback(32, frame_cb), 0);
    EXPECT_EQ(kz_link_unregister_callback(33), -1);
    EXPECT_EQ(kz_link_unregister_callback(32), 0);
    // The id is checked unsigned but logged signed, which is why the message below shows -1 for
    // 0xFFFFFFFF.
    EXPECT_EQ(kz_sys_register_fifo_status_callback(0xFFFFFFFFu, fifo_cb), -1);
    EXPECT_EQ(kz_sys_register_fifo_status_callback(1, nullptr), -1);
    EXPECT_EQ(kz_sys_unregister_fifo_status_callback(0), -1);
    EXPECT_TRUE(log_has("register_callback failed!Invalid param 'mod_id' = 33!"));
    EXPECT_TRUE(log_has("register_callback failed!Invalid param 'pFunction' is NULL!"));
    EXPECT_TRUE(log_has("register_fifo_status_callback failed!Invalid param 'mod_id' = -1!"));
    EXPECT_TRUE(log_has("unregister_fifo_status_callback failed!Invalid param 'mod_id' = 0!"));
}

TEST_F(Links, ModuleNamesAndUnknownIds)
{
    // One buffer serves all the cases, because each name is compared before the next call
    // overwrites it. The longest one here, "Unknown", takes 8 of the 10 bytes with its terminator.
    char buf[10];
    // Id 5 lies within 1 to 32 but has no name, so "Unknown" is not just the answer for ids
    // outside the range.
    struct {
        u32 id;
        const char *name;
    } cases[] = {{3, "VO"}, {7, "VENC"}, {8, "VDEC"}, {9, "JENC"}, {10, "JDEC"}, {13, "IVPS"},
                 {17, "VIN"}, {18, "USER"}, {5, "Unknown"}, {0, "Unknown"}, {0xFFFFFFFFu, "Unknown"}};
    for (const auto &c : cases)
        EXPECT_STREQ(kz_modid2str(c.id, buf), c.name) << c.id;
}

} // namespace
