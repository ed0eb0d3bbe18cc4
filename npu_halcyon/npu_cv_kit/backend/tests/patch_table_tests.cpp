// The patch tables over machine code from the stand-in planner, checked
// entry by entry with the independent decoder; their messages and the
// index-list rules; the relocation lists against a fixture plan; the two
// JSON readers on small files and on a table of bad ones.
#include "backend_test_util.h"
#include "mcode_decoder.h"
#include "mini_planner.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/patch_tables.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <kz_test_validators.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace Tarnwick;

namespace {

// A parse error is recorded as a failure but does not stop the test, which goes on with whatever
// was parsed.
npu_instructor::Cmds cmdsOf(const std::string &text)
{
    npu_instructor::Cmds c;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &c));
    return c;
}

// Unit 4: a byte crop, an affine stage, a Haar stage with its tables, a
// load from DDR; unit 3 waits for the load.
const char *kDmaTask =
    "cmds { id: 1 eu_idx: 4 mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 2 } dma_stream { sub_ips { byte_crop {"
    " bubble_bytes: 3 stride: 1 line_num: 2 input_valid_bytes: 64 output_valid_bytes: 40 } } }"
    " to_ocm { addr: 4096 subsize: 48 step: 48 times: 2 } } }"
    "cmds { id: 2 eu_idx: 4 mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 1 } dma_stream { sub_ips { affine {"
    " affine_k { immediate_values: [1.5, 2] } affine_b { immediate_values: [-1.25] } affine_th { immediate_values: [100] }"
    " affine_signed: true } } } to_ocm { addr: 0 subsize: 64 step: 64 times: 1 } } }"
    "cmds { id: 3 eu_idx: 4 mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 1 } dma_stream { sub_ips { haar {"
    " mode: 2 use_blend_weight: true blend_switch: true ftz_update: true haar_update: true alpha_weight_update: true"
    " shrinkage_weight_update: true kp { immediate_values: [1, 2, 3, 4] } bg { immediate_values: [1, 2, 3, 4] }"
    " ftz { immediate_values: [7, 8, 9] } offset { immediate_values: 12 } blend_weight { immediate_values: [1, 2, 3] }"
    " shrinkage_weight { immediate_values: [1, 2, 3, 4, 5] } } } } to_ocm { addr: 0 subsize: 64 step: 64 times: 1 } } }"
    "cmds { id: 4 eu_idx: 4 ld { from_ddr { addr: 4096 subsize: 64 step: 64 times: 2 }"
    " to_ocm { addr: 8192 subsize: 64 step: 64 times: 2 } } }"
    "cmds { id: 5 eu_idx: 3 sync { sync_eus { sync_id: 4 eu_idx: 4 } } }";

// The index of the job of command `id` on unit `eu` in its kind's list.
int32_t jobIndex(const mini_planner::result_t &r, int eu, int id)
{
    int conv = 0, wb = 0, dma = 0;
    for (const mini_planner::job_t &j : r.order) {
        int &n = j.eu <= 1 ? conv : j.eu == 2 ? wb : dma;
        // Returned before the counter moves, which makes the index count from zero.
        if (j.eu == eu && j.id == id)
            return n;
        ++n;
    }
    ADD_FAILURE() << "no job " << id << " on EU " << eu;
    return -1;
}

// Builds a patch table with one variable, holding one reference, for each pair given. An empty
// list gives a table with no kind present, which the tests pass when they call the table builders
// themselves.
patch_table_t table(std::initializer_list<std::pair<int, cmd_ref_t>> refs)
{
    patch_table_t t{};
    for (const auto &p : refs) {
        t.present[p.first] = 1;
        t.vars[p.first].push_back(runtime_var_t{{p.second}, "v" + std::to_string(p.first)});
    }
    return t;
}

// Sets the planner's tables against a separate decoding of the same bytes. It keeps a reference to
// the result, so that object must outlive it.
struct Checked {
    const mini_planner::result_t &r;
    std::vector<mcdec::entry> e;
    explicit Checked(const mini_planner::result_t &res) : r(res), e(mcdec::decode(res.mcode.data(), res.mcode.size())) {}

    // Entry i is a register write of `reg` on `eu`, inside the command's range.
    void isWrite(uint32_t i, int eu, int reg, const cmd_ref_t &ref, const char *what) const
    {
        // Stops this check before e is indexed, since a wrong table could hold an index past the
        // end.
        ASSERT_LT(i, e.size()) << what;
        EXPECT_EQ(e[i].k, mcdec::kind::reg) << what << " entry " << i;
        EXPECT_EQ(e[i].unit, eu) << what << " entry " << i;
        EXPECT_EQ(e[i].reg, reg) << what << " entry " << i;
        // A command's range is half open: the second number is the first entry after it. Checking
        // it matters because other commands may write the same register.
        const auto &range = r.positions[ref.eu_idx].at(static_cast<uint32_t>(ref.cfg_idx));
        EXPECT_GE(i, range.first) << what;
        EXPECT_LT(i, range.second) << what;
    }
    // Checks a table that must hold exactly one record, slot by slot. regs gives the expected
    // register of each of the N slots and needs at least N elements; a negative number marks a
    // slot the command does not write, which the caller checks itself.
    template <size_t N>
    void records(const record_table_t<N> &t, const std::vector<int> &regs, int eu, const cmd_ref_t &ref,
                 const char *what) const
    {
        ASSERT_EQ(t.size(), 1u) << what;
        for (size_t s = 0; s < N; ++s)
            if (regs[s] >= 0)
                isWrite(t[0][s], eu, regs[s], ref, what);
    }
    // Every write of the registers in the command's range, in order.
    std::vector<uint32_t> writes(const cmd_ref_t &ref, const std::set<int> &regs) const
    {
        std::vector<uint32_t> out;
        const auto &range = r.positions[ref.eu_idx].at(static_cast<uint32_t>(ref.cfg_idx));
        for (uint32_t i = range.first; i < range.second; ++i)
            if (e[i].k == mcdec::kind::reg && e[i].unit == ref.eu_idx && regs.count(e[i].reg))
                out.push_back(i);
        return out;
    }
};

// Consecutive register numbers: run(0x04d, 4) gives 0x04d, 0x04e, 0x04f and 0x050.
std::vector<int> run(int from, int n)
{
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(from + i);
    return v;
}

// The table builders report on standard output, so their messages are compared as the text printed
// while f runs.
std::string captured(const std::function<void()> &f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(PatchTables, WarpAndBlendTablesPointAtTheirRegisters)
{
    const npu_instructor::Cmds cmds = nbt::readFixture("typical_ops");
    // Planned once without a patch table, only to learn the order of the jobs; the references need
    // those indexes before the real compilation.
    const mini_planner::result_t plan = mini_planner::plan(cmds);
    const cmd_ref_t warp{jobIndex(plan, 2, 3), 2}, blend{jobIndex(plan, 2, 4), 2};
    const patch_table_t p = table({{RTV_MASK_RATIO, blend}, {RTV_SRC_RATIO, blend}, {RTV_WB_CLIP, blend},
                                   {RTV_WARP_MAT33, warp}, {RTV_YDRC_CONTEXT, blend}, {RTV_YDRC_OFFSET, blend},
                                   {RTV_YDRC_LUT, blend}, {RTV_YDRC_DITHER, blend}, {RTV_WARP_BLOCK, warp}});
    const mini_planner::result_t r = mini_planner::compile(cmds, mini_planner::address_plan_t(), nullptr, &p);
    const Checked c(r);
    const mini_planner::patch_tables_t &t = r.tables;
    // The mask ratio uses the first two of the ten registers of the source ratio, so both tables
    // point at the same entries for this command.
    c.records(t.wb_mask_ratio, {0x051, 0x052}, 2, blend, "mask ratio");
    c.records(t.wb_src_ratio, run(0x051, 10), 2, blend, "src ratio");
    c.records(t.wb_clip, run(0x04d, 4), 2, blend, "clip");
    c.records(t.warp_mat33, run(0x00c, 12), 2, warp, "mat33");
    c.records(t.ydrc_context, {0x05b, 0x05c, 0x05d, 0x05e, 0x060, 0x061}, 2, blend, "ydrc context");
    // Register 0x05e belongs to the context as well as to the offset, so its entry appears in both
    // tables.
    c.records(t.ydrc_offset, {0x05e, 0x05f}, 2, blend, "ydrc offset");
    // Ten slots: 0x048 first, then 0x08d to 0x095.
    std::vector<int> dither = {0x048};
    for (int g : run(0x08d, 9))
        dither.push_back(g);
    c.records(t.ydrc_dither, dither, 2, blend, "ydrc dither");
    // Slots 0 to 255 are successive writes of the one register 0x070, and slot 256 holds the
    // single write of 0x06e.
    std::vector<int> lut(257, 0x070);
    lut[256] = 0x06e;
    c.records(t.ydrc_lut, lut, 2, blend, "ydrc lut");
    // All samples go to one register, so the check above cannot tell them apart. Rising entry
    // indexes show that the slots follow the order of the writes.
    EXPECT_TRUE(std::is_sorted(t.ydrc_lut[0].begin(), t.ydrc_lut[0].begin() + 256));
    ASSERT_EQ(t.warp_block.size(), 1u);
    EXPECT_EQ(t.warp_block[0], c.writes(warp, {0x00a, 0x00b, 0x021, 0x022}));
    // Without this, two empty lists would count as equal above.
    EXPECT_FALSE(t.warp_block[0].empty());

    // The colour matrix, which no warp or blend job writes: the twelve
    // writes of its queue form, after an unrelated write and one of
    // another unit.
    std::vector<uint8_t> mc;
    // Appends one entry as its two words, low byte first: the command with its unit bit and
    // register number, then the register number again as the value.
    auto put = [&mc](int eu, uint32_t g) {
        for (uint32_t v : {CMD_REG_WRITE | 1u << (8 + eu) | g << 20, g})
            for (int b = 0; b < 4; ++b)
                mc.push_back(static_cast<uint8_t>(v >> (8 * b)));
    };
    put(2, 0x010);
    // The right register on the wrong unit: it must be passed over, or the record would start at
    // entry 1.
    put(4, 0x07a);
    for (uint32_t g = 0x07a; g <= 0x085; ++g)
        put(2, g);
    cmd_positions_t pos[EU_NUM_END];
    // Entries 0 and 1 are the distractors and 2 to 13 the twelve matrix writes, so the range ends
    // at 14.
    pos[2][0] = {0, 14};
    record_table_t<12> ccm;
    create_wb_ccm_table(mc, ccm, pos, {{0, 2}});
    ASSERT_EQ(ccm.size(), 1u);
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(ccm[0][i], 2 + i);
}

TEST(PatchTables, DmaAndHaarTablesPointAtTheirRegisters)
{
    const npu_instructor::Cmds cmds = cmdsOf(kDmaTask);
    // Indexes as jobIndex would count them, written out by hand. The four commands of unit 4 come
    // first, and the wait on unit 3 continues the same count.
    const cmd_ref_t crop{0, 4}, affine{1, 4}, haar{2, 4}, ld{3, 4}, wait{4, 3};
    const patch_table_t p = table({{RTV_DMA_RBYTE, crop}, {RTV_AFFINE, affine}, {RTV_LD_DETAILS, ld},
                                   {RTV_HAAR_SHRINKAGE_COEFF, haar}, {RTV_HAAR_BLEND_COEFF, haar},
                                   {RTV_HAAR_FTZ, haar}, {RTV_HAAR_BLEND_WEIGHT, haar},
                                   {RTV_HAAR_SHRINKAGE_WEIGHT, haar}, {RTV_HAAR_OFFSET, haar}});
    const mini_planner::result_t r = mini_planner::compile(cmds, mini_planner::address_plan_t(), nullptr, &p);
    // Confirms that hand count: job 4 in the joint list of units 3 and 4 is the one on unit 3.
    ASSERT_EQ(r.dma_jobs[static_cast<size_t>(wait.cfg_idx)].eu_id, 3u);
    const Checked c(r);
    const mini_planner::patch_tables_t &t = r.tables;
    // The crop has no write for the third slot, hence the -1; the next line checks that the slot
    // holds 0.
    c.records(t.dma_rbyte, {0x00c, 0x0ab, -1, 0x0ac}, 4, crop, "rbyte");
    EXPECT_EQ(t.dma_rbyte[0][2], 0u);
    // Three registers from 0x054 and nine from 0x088 make the twelve slots.
    std::vector<int> aff = run(0x054, 3);
    for (int g : run(0x088, 9))
        aff.push_back(g);
    c.records(t.dma_affine, aff, 4, affine, "affine");
    ASSERT_EQ(t.haar_offset.size(), 1u);
    c.isWrite(t.haar_offset[0], 4, 0x132, haar, "haar offset");
    ASSERT_EQ(t.haar_ftz.size(), 1u);
    // All writes of 0x13b in order; the count below makes sure that the comparison is not between
    // two short lists.
    EXPECT_EQ(t.haar_ftz[0], c.writes(haar, {0x13b}));
    EXPECT_EQ(t.haar_ftz[0].size(), 129u) << "the 128 entries and the closing write";
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k + 1);
        // The two coefficient groups are four registers each, 0x133 to 0x136 and 0x137 to 0x13a.
        // The weights follow the same pattern from 0x13d and 0x141.
        const int s = k == 0 ? 0x133 : 0x137;
        ASSERT_EQ(t.haar_coefficient[k].size(), 1u);
        EXPECT_EQ(t.haar_coefficient[k][0], c.writes(haar, {s, s + 1, s + 2, s + 3}));
        EXPECT_EQ(t.haar_coefficient[k][0].size(), 4u);
        const int w = k == 0 ? 0x13d : 0x141;
        ASSERT_EQ(t.haar_weights[k].size(), 1u);
        EXPECT_EQ(t.haar_weights[k][0], c.writes(haar, {w, w + 1, w + 2, w + 3}));
        // Sixty-four writes spread over just four registers, so the list keeps repeated writes of
        // a register and not only the last one.
        EXPECT_EQ(t.haar_weights[k][0].size(), 64u);
    }
    ASSERT_EQ(t.ld_detail.size(), 1u);
    const std::vector<uint32_t> want =
        c.writes(ld, {0x00a, 0x00b, 0x00e, 0x013, 0x0ab, 0x0ac, 0x0ad, 0x04a, 0x017, 0x018, 0x01b, 0x020});
    EXPECT_EQ(t.ld_detail[0], want);
    // The list has to end with the write of 0x020, the register that closes it.
    EXPECT_EQ(c.e[t.ld_detail[0].back()].reg, 0x020);

    // The waits: the handshake waits of units 5 and up and the IFE waits of
    // units 8 and 9, from synthetic words (the planner emits neither here).
    auto w = [](int eu, uint32_t waited) {
        return std::make_pair(CMD_SYNC | 1u << (8 + eu) | waited << 26, 0x80000001u);
    };
    // One wait for each case: 4 is an ordinary unit, 9 is an IFE wait, 6 is a handshake wait, and
    // 13 belongs to neither table.
    const std::vector<std::pair<uint32_t, uint32_t>> words = {w(3, 4), w(3, 9), w(2, 6), w(4, 13)};
    std::vector<uint8_t> mc;
    for (const auto &x : words)
        for (uint32_t v : {x.first, x.second})
            for (int b = 0; b < 4; ++b)
                mc.push_back(static_cast<uint8_t>(v >> (8 * b)));
    cmd_positions_t pos[EU_NUM_END];
    pos[3][0] = {0, 4};
    index_table_t ife, hsk;
    // The reference only selects the range. Entry 2 carries the bit of unit 2 and is still taken
    // through a reference of unit 3.
    create_wait_ife_done_table(mc, ife, pos, {{0, 3}});
    create_hsk_ocm_wait_itp_eus_table(mc, hsk, pos, {{0, 3}});
    EXPECT_EQ(ife, index_table_t{1});
    EXPECT_EQ(hsk, index_table_t{2}) << "9 is -7 as a signed 4-bit unit, 6 is above 4";
}

TEST(PatchTables, MatchAndRegListMessages)
{
    const npu_instructor::Cmds cmds = nbt::readFixture("typical_ops");
    const patch_table_t none = table({});
    const mini_planner::result_t r = mini_planner::compile(cmds, mini_planner::address_plan_t(), nullptr, &none);
    const cmd_ref_t warp{jobIndex(r, 2, 3), 2}, blend{jobIndex(r, 2, 4), 2};
    const auto &range = r.positions[2].at(static_cast<uint32_t>(warp.cfg_idx));
    record_table_t<10> src;
    // Three references, three outcomes: 99 has no range, blend is found, and warp has a range
    // without these registers. Neither failure adds a record or stops the loop, and the messages
    // come in the order of the references.
    const std::string out = captured([&] { create_wb_src_ratio_table(r.mcode, src, r.positions, {{99, 2}, blend, warp}); });
    EXPECT_EQ(src.size(), 1u) << "the found reference keeps its record";
    EXPECT_EQ(out, string_format("[Error]create_wb_src_ratio_table: wb src ratio can't find cfgt_idx:99, eu_idx:2\r\n"
                                 "[Error]create_wb_src_ratio_table: wb src ratio table can't find reg list cfgt_idx:%d, "
                                 "eu_idx:2, start_idx:%u, end_idx:%u\r\n",
                                 warp.cfg_idx, range.first, range.second));
    // The messages are compared whole, as their wording varies between builders: some say "can't
    // find" and others "can't match". Each lambda uses its own local table, so the rows do not
    // affect one another.
    const struct {
        const char *name;
        std::function<void()> call;
        const char *text;
    } rows[] = {
        {"ydrc context", [&] { record_table_t<6> t; create_ydrc_context_table(r.mcode, t, r.positions, {{77, 2}}); },
         "[Error]create_ydrc_context_table: ydrc context patch can't find cfgt_idx:77, eu_idx:2\r\n"},
        {"dma affine", [&] { record_table_t<12> t; create_dma_affine_table(r.mcode, t, r.positions, {{77, 4}}); },
         "[Error]create_dma_affine_table: dma affine patch can't match cfgt_idx:77, eu_idx:4\r\n"},
        {"haar weights", [&] { index_list_table_t t; create_haar_weights_table(r.mcode, t, r.positions, {{77, 4}}, 2); },
         "[Error]create_haar_weights_table: haar blend_kp patch can't match cfgt_idx:77, eu_idx:4\r\n"},
        {"a unit outside the five", [&] { index_list_table_t t; create_warp_block_table(r.mcode, t, r.positions, {{0, 7}}); },
         "[Error]create_warp_block_table: warp_block patch can't match cfgt_idx:0, eu_idx:7\r\n"},
        {"a negative command index", [&] { index_table_t t; create_hsk_ocm_wait_itp_eus_table(r.mcode, t, r.positions, {{-1, 2}}); },
         "[Error]create_hsk_ocm_wait_itp_eus_table: hsk_ocm_wait_itp_eus_vec patch can't find cfgt_idx:-1, eu_idx:2\r\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(captured(row.call), row.text);
    }
    index_list_table_t t;
    // The groups are numbered 1 and 2. A group of 3 is a mistake of the caller and throws, unlike
    // a missing reference, which is only reported.
    EXPECT_THROW(create_haar_coefficient_table(r.mcode, t, r.positions, {blend}, 3), npu_instructor::InvalidParamsError);
}

TEST(PatchTables, IndexListRules)
{
    const patch_table_t none = table({});
    const mini_planner::result_t r =
        mini_planner::compile(cmdsOf(kDmaTask), mini_planner::address_plan_t(), nullptr, &none);
    const cmd_ref_t crop{0, 4}, wait{4, 3};
    // The two ranges whose ends the expected messages print: the wait of unit 3 and the crop of
    // unit 4.
    const auto &w = r.positions[3].at(4);
    const auto &c = r.positions[4].at(0);
    index_list_table_t ld, weights, coeff, ftz;
    // Load details over a wait: an empty list, appended, with the message.
    EXPECT_EQ(captured([&] { create_ld_detail_table(r.mcode, ld, r.positions, {wait}); }),
              string_format("[Error]create_ld_detail_table: ld_detail table can't find reg list cfgt_idx:4, eu_idx:3, "
                            "start_idx:%u, end_idx:%u\r\n",
                            w.first, w.second));
    // The table gains an empty list despite the message, so it still has one list for the
    // reference.
    EXPECT_EQ(ld, index_list_table_t{{}});
    // Haar weights and flush-to-zero without their writes: empty lists, no message.
    EXPECT_EQ(captured([&] {
                  // The crop writes none of these registers, which makes it a stand-alone case of
                  // a range that exists but holds nothing to collect.
                  create_haar_weights_table(r.mcode, weights, r.positions, {crop}, 1);
                  create_haar_ftz_table(r.mcode, ftz, r.positions, {crop});
              }),
              "");
    EXPECT_EQ(weights, index_list_table_t{{}});
    EXPECT_EQ(ftz, index_list_table_t{{}});
    // Haar coefficients without the closing register: nothing, with the message.
    EXPECT_EQ(captured([&] { create_haar_coefficient_table(r.mcode, coeff, r.positions, {crop}, 1); }),
              string_format("[Error]create_haar_coefficient_table: haar coefficient table can't find reg list "
                            "cfgt_idx:0, eu_idx:4, start_idx:%u, end_idx:%u\r\n",
                            c.first, c.second));
    // Unlike the lists above, a failed coefficient search appends nothing, so the table's length
    // may be smaller than the number of references.
    EXPECT_TRUE(coeff.empty());

    // Synthetic words of the warp unit: a block list opened twice and cut
    // short keeps what it gathered; a list never opened is empty.
    auto reg = [](int eu, uint32_t g) { return std::make_pair(CMD_REG_WRITE | 1u << (8 + eu) | g << 20, 1u); };
    // Entry 0 comes before the opening write of 0x00a and is not taken, entry 2 is on unit 3, and
    // entry 4 opens the list again without clearing it. That leaves 1, 3, 4 and 5.
    const std::vector<std::pair<uint32_t, uint32_t>> words = {reg(2, 0x021), reg(2, 0x00a), reg(3, 0x00b),
                                                              reg(2, 0x00b), reg(2, 0x00a), reg(2, 0x021)};
    std::vector<uint8_t> mc;
    for (const auto &x : words)
        for (uint32_t v : {x.first, x.second})
            for (int b = 0; b < 4; ++b)
                mc.push_back(static_cast<uint8_t>(v >> (8 * b)));
    cmd_positions_t pos[EU_NUM_END];
    pos[2][0] = {0, 6};
    // A range of entry 0 alone, which has no opening write, for the case of a list never opened.
    pos[2][1] = {0, 1};
    index_list_table_t blocks;
    EXPECT_EQ(captured([&] { create_warp_block_table(mc, blocks, pos, {{0, 2}}); }), "");
    EXPECT_EQ(blocks, (index_list_table_t{{1, 3, 4, 5}}));
    EXPECT_NE(captured([&] { create_warp_block_table(mc, blocks, pos, {{1, 2}}); }).find("warp block table can't find reg list"),
              std::string::npos);
    // The second call appended to the same table, so its result is the last element and the first
    // list is still in front of it.
    EXPECT_EQ(blocks.back(), std::vector<uint32_t>{});
}

TEST(PatchTables, YdrcLutHoldsAtMost256Samples)
{
    // One below, at and one above the limit.
    for (uint32_t samples : {255u, 256u, 257u}) {
        SCOPED_TRACE(samples);
        auto reg = [](uint32_t g, uint32_t v) { return std::make_pair(CMD_REG_WRITE | 1u << 10 | g << 20, v); };
        // Entries 0 and 1 come before the samples, so sample i is entry 2 + i and the write of
        // 0x06e is entry 1. Bit 10 in the command selects unit 2.
        std::vector<std::pair<uint32_t, uint32_t>> words = {reg(0x007, 2), reg(0x06e, 9)};
        for (uint32_t i = 0; i < samples; ++i)
            words.push_back(reg(0x070, i));
        words.push_back(reg(0x007, 0));
        std::vector<uint8_t> mc;
        for (const auto &x : words)
            for (uint32_t v : {x.first, x.second})
                for (int b = 0; b < 4; ++b)
                    mc.push_back(static_cast<uint8_t>(v >> (8 * b)));
        cmd_positions_t pos[EU_NUM_END];
        // The range covers the whole stream: the samples plus three other writes, so 260 entries
        // for 257 samples.
        pos[2][5] = {0, static_cast<uint32_t>(words.size())};
        record_table_t<257> t;
        const std::string out = captured([&] { create_ydrc_lut_table(mc, t, pos, {{5, 2}}); });
        // One sample too many drops the whole record rather than cutting it at 256.
        if (samples > 256) {
            EXPECT_TRUE(t.empty());
            EXPECT_EQ(out, string_format("[Error]create_ydrc_lut_table: ydrc lut table can't find reg list cfgt_idx:5, "
                                         "eu_idx:2, start_idx:0, end_idx:%zu\r\n",
                                         words.size()));
            continue;
        }
        ASSERT_EQ(t.size(), 1u);
        // Slot 256 is the entry of the 0x06e write, not a sample.
        EXPECT_EQ(t[0][256], 1u);
        // With 255 samples slot 255 stays 0; with 256 it holds 257, the entry of the last sample.
        for (uint32_t i = 0; i < 256; ++i)
            EXPECT_EQ(t[0][i], i < samples ? 2 + i : 0u) << i;
    }
}

// First compares the planner's relocation lists with a simple search over the decoded entries,
// then tries the scanner on synthetic words for cases the fixture does not single out.
TEST(PatchTables, RelocationsAgainstTheFixturePlan)
{
    model_mcode_param_t plan;
    load_addr_plan(std::string(KZ_NPU_BACKEND_FIXTURE_SOURCES) + "/plan.json", plan);
    const patch_table_t none = table({});
    const mini_planner::result_t r = mini_planner::compile(nbt::readFixture("typical_ops"),
                                                           mini_planner::plan_of(plan.file_param), nullptr, &none);
    const std::vector<mcdec::entry> e = mcdec::decode(r.mcode.data(), r.mcode.size());
    ASSERT_EQ(r.relocations.size(), 2u);
    EXPECT_EQ(r.relocations[0].base, 0x40000000u);
    EXPECT_EQ(r.relocations[1].base, 0x40100000u);
    // Every address write in a region, found independently, with its part.
    std::vector<std::vector<reloc_entry_t>> want(2);
    for (const mcdec::entry &x : e) {
        if (x.k != mcdec::kind::reg || x.unit < 3)
            continue;
        if (!((x.reg == 0x00c || x.reg == 0x019) && x.value >= 0x40000000u))
            continue;
        // 0 can stand for "none found" because the search starts after x and so never reaches
        // entry 0.
        uint32_t part = 0;
        const int high = x.reg == 0x00c ? 0x00d : 0x01a;
        // Takes the first later write of the high word on the same unit. Units have separate
        // registers, so a match on another unit would belong to another address.
        for (size_t j = x.index + 1; j < e.size() && part == 0; ++j)
            if (e[j].k == mcdec::kind::reg && e[j].unit == x.unit && e[j].reg == high)
                part = static_cast<uint32_t>(j);
        for (size_t g = 0; g < 2; ++g) {
            const reloc_region_t &reg = r.relocations[g];
            // The order of the two tests matters: the subtraction is unsigned and would wrap for a
            // value below the base.
            if (x.value >= reg.base && x.value - reg.base < reg.size) {
                want[g].push_back(reloc_entry_t{x.index, part, static_cast<uint32_t>(x.value - reg.base)});
                break;
            }
        }
    }
    for (size_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        ASSERT_EQ(r.relocations[g].list.size(), want[g].size());
        // An empty expectation would make the loop below check nothing.
        ASSERT_FALSE(want[g].empty());
        for (size_t i = 0; i < want[g].size(); ++i) {
            EXPECT_EQ(r.relocations[g].list[i].entry, want[g][i].entry);
            EXPECT_EQ(r.relocations[g].list[i].part, want[g][i].part);
            // In the real plan each address is followed by its high word, so no part may be left
            // at 0.
            EXPECT_NE(r.relocations[g].list[i].part, 0u);
            EXPECT_EQ(r.relocations[g].list[i].offset, want[g][i].offset);
        }
    }

    // Synthetic words: an OCM address stays, the scaled forms of both
    // units, the first region holding an address wins, and a high word
    // written before the address is not its part.
    auto reg = [](int eu, uint32_t g, uint32_t v) { return std::make_pair(CMD_REG_WRITE | 1u << (8 + eu) | g << 20, v); };
    // Entry 1 lies below the base and entry 6 is on unit 1, so neither is listed. Entries 0, 3 and
    // 7 are candidates for a high word: too early, on another unit, and the right one for the
    // address in entry 2.
    const std::vector<std::pair<uint32_t, uint32_t>> words = {
        reg(4, 0x00d, 1),          reg(4, 0x00c, 0x3fffff00u), reg(4, 0x00c, 0x40000040u), reg(3, 0x00d, 0),
        reg(4, 0x031, 0x84000010u), reg(2, 0x023, 0x04000200u), reg(1, 0x00c, 0x40000000u), reg(4, 0x00d, 0)};
    std::vector<uint8_t> mc;
    for (const auto &x : words)
        for (uint32_t v : {x.first, x.second})
            for (int b = 0; b < 4; ++b)
                mc.push_back(static_cast<uint8_t>(v >> (8 * b)));
    // Both regions start at the same base, so the addresses within the first 0x1000 bytes fit
    // both. They must go to the first alone.
    std::vector<reloc_region_t> regions = {{0x40000000u, 0x1000, {}}, {0x40000000u, 0x100000000ull, {}}};
    scan_addr_relocations(mc, 100, regions);
    ASSERT_EQ(regions[0].list.size(), 2u);
    EXPECT_EQ(regions[0].list[0].entry, 2u);
    // Entry 7, since entry 0 comes before the address and entry 3 is on unit 3.
    EXPECT_EQ(regions[0].list[0].part, 7u);
    EXPECT_EQ(regions[0].list[0].offset, 0x40u);
    EXPECT_EQ(regions[0].list[1].entry, 4u);
    // 0x84000010 without bit 31 is 0x04000010, and times 16 it is 0x40000100, which is 0x100 above
    // the base.
    EXPECT_EQ(regions[0].list[1].offset, 0x100u) << "(bit 31 cleared) x 16";
    EXPECT_EQ(regions[0].list[1].part, 0u);
    ASSERT_EQ(regions[1].list.size(), 1u) << "only the address past the first region";
    EXPECT_EQ(regions[1].list[0].entry, 5u);
    // 0x04000200 times 16 is 0x40002000. The offset 0x2000 is past the first region's 0x1000, so
    // the address falls to the second.
    EXPECT_EQ(regions[1].list[0].offset, 0x2000u);
}

namespace {

// Returns the path of the written file, which lets a test write a text and read it back in one
// expression.
std::string write(const kztest::ScratchDir &d, const std::string &name, const std::string &text)
{
    return d.write(name, text.data(), text.size());
}

// A small valid plan that the cases below spoil one key at a time. Addresses are absolute: the
// input at 1073745920 is 0x40001000, 4096 above the DDR base. RINGBUFFERS is a single object here,
// whereas the inputs and outputs are lists.
const char *kPlannerPlan = R"({
    "DDR_BASE_ADDR": 1073741824, "OCM_BASE_ADDR": 512, "HAVE_RUNTIME_VAR": true, "virtual_npu_type": 2,
    "virtual_npu_ocm_start": 0, "virtual_npu_ocm_end": 1048576,
    "IFTR_NUM": 1, "IFTR": [{"addr": 1073745920, "size": 64, "name": "in"}],
    "POTATO_CFG_NUM": 0, "DMA_CFG_NUM": 2, "WARP_BLEND_CFG_NUM": 0, "PARAMS_NUM": 0, "PARAMS": [],
    "OFTR_NUM": 0, "OFTR": [], "ringbuffer_num": 1, "RINGBUFFERS": {"addr": 1073807360, "size": 4096},
    "LAST_ACTION": {"last_action_taskid": 1, "last_action_euid": 4, "last_action_jobid": 7}})";

} // namespace

TEST(PatchTables, Readers)
{
    kztest::ScratchDir d;
    patch_table_t t{};
    // The text also holds things the reader must pass over: an unknown key inside a variable, a
    // variable without references, and two wait keys, one of which is not even a list.
    load_instructor_patch_table(
        write(d, "p.json",
              R"({"dma_rbyte": [{"idx_param": [{"cfg_idx": 3, "eu_idx": 4}], "name": "crop", "other": 1}],
                  "ydrc_lut": [{"idx_param": [], "name": "a"}, {"idx_param": [{"cfg_idx": 0, "eu_idx": 2}, {"cfg_idx": 5, "eu_idx": 2}], "name": "b"}],
                  "wait_ife_done": [{"idx_param": [{"cfg_idx": 1, "eu_idx": 3}], "name": "ife"}],
                  "hsk_ocm_wait_itp_eus": 5})"),
        t);
    // Only kind 0, the byte crop, and kind 11, the lookup table, are marked present.
    for (int k = 0; k < RTV_KIND_NUM; ++k)
        EXPECT_EQ(t.present[k], k == 0 || k == 11 ? 1 : 0) << k;
    ASSERT_EQ(t.vars[0].size(), 1u);
    EXPECT_EQ(t.vars[0][0].runtime_var_name, "crop");
    ASSERT_EQ(t.vars[0][0].refs.size(), 1u);
    EXPECT_EQ(t.vars[0][0].refs[0].cfg_idx, 3);
    EXPECT_EQ(t.vars[0][0].refs[0].eu_idx, 4);
    // The variable without references is kept, so the one named "b" is at index 1.
    ASSERT_EQ(t.vars[11].size(), 2u);
    EXPECT_EQ(t.vars[11][1].refs.size(), 2u);
    EXPECT_EQ(t.vars[11][1].refs[1].cfg_idx, 5);
    EXPECT_TRUE(t.vars[13].empty()) << "the planner's wait keys are not read";

    model_mcode_param_t p;
    load_addr_plan(write(d, "plan.json", kPlannerPlan), p);
    const model_file_param_t &f = p.file_param;
    EXPECT_EQ(f.model_ddr_base, 0x40000000u);
    EXPECT_EQ(f.model_ocm_base, 512u);
    EXPECT_EQ(f.runtime_var, 1);
    // The plan has no key for this nor for the model name below, so both show the values used in
    // their absence.
    EXPECT_EQ(f.cv_pre_process, 0);
    EXPECT_EQ(f.virtual_npu_type, 2);
    EXPECT_EQ(f.model_name, "kz580_aikit_net");
    ASSERT_EQ(f.iftrs.size(), 1u);
    // 0x40001000 less the base 0x40000000: the reader stores the distance from the base as the
    // offset.
    EXPECT_EQ(f.iftrs[0].offset, 4096u);
    EXPECT_EQ(f.iftrs[0].name, "in");
    EXPECT_EQ(f.dma_cfg_num, 2u);
    EXPECT_EQ(f.ringbuffer_num, 1u);
    ASSERT_EQ(f.ringbuffers.size(), 1u);
    // 1073807360 is 0x40010000, so the ring buffer lies 0x10000 above the base.
    EXPECT_EQ(f.ringbuffers[0].offset, 0x10000u);
    EXPECT_EQ(f.last_eu_id, 4);
    EXPECT_EQ(f.last_eu_task_id, 1);
    EXPECT_EQ(f.last_eu_job_id, 7);

    const std::string plan(kPlannerPlan);
    // Replaces the first occurrence. The text searched for has to be present, otherwise replace
    // throws out_of_range, so a change to kPlannerPlan may need changes in the rows below.
    auto edit = [&](const std::string &from, const std::string &to) {
        std::string s = plan;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // One character more than the longest name accepted.
    const std::string longName(65, 'n');
    // patch chooses the reader, and key is the part of the message that must appear. It begins
    // with the path to the faulty value in most rows, so a refusal for some other reason does not
    // pass.
    const struct {
        const char *name;
        bool patch;
        std::string text, key;
    } bad[] = {
        {"not JSON", true, "{\"dma_rbyte\": [", "is not JSON"},
        {"a root that is no object", true, "[1]", "(root): type mismatch"},
        {"a kind that is no list", true, R"({"affine": {}})", "affine: type mismatch! call is<type>() before get<type>()"},
        {"a reference that is no object", true, R"({"affine": [{"idx_param": [3], "name": "a"}]})",
         "affine[0].idx_param[0]: type mismatch"},
        {"a fractional index", true, R"({"affine": [{"idx_param": [{"cfg_idx": 1.5, "eu_idx": 4}], "name": "a"}]})",
         "affine[0].idx_param[0].cfg_idx: type mismatch"},
        {"an index past 32 bits", true,
         R"({"affine": [{"idx_param": [{"cfg_idx": 4294967296, "eu_idx": 4}], "name": "a"}]})",
         "affine[0].idx_param[0].cfg_idx: 4294967296 is outside"},
        {"a reference without its unit", true, R"({"wbclip": [{"idx_param": [{"cfg_idx": 1}], "name": "a"}]})",
         "wbclip[0].idx_param[0].eu_idx: required key is missing"},
        {"a name that is no text", true, R"({"wbclip": [{"idx_param": [], "name": 7}]})", "wbclip[0].name: type mismatch"},
        {"a name of 65 characters", true, R"({"wbclip": [{"idx_param": [], "name": ")" + longName + "\"}]}",
         "wbclip[0].name: a name of 65 characters is longer than 64"},
        {"a plan without its DDR base", false, edit("\"DDR_BASE_ADDR\": 1073741824,", ""),
         "DDR_BASE_ADDR: required key is missing"},
        {"a count that is text", false, edit("\"DMA_CFG_NUM\": 2", "\"DMA_CFG_NUM\": \"2\""),
         "DMA_CFG_NUM: type mismatch"},
        {"a negative count", false, edit("\"DMA_CFG_NUM\": 2", "\"DMA_CFG_NUM\": -2"), "DMA_CFG_NUM: -2 is outside"},
        {"a job number past 16 bits", false, edit("\"last_action_jobid\": 7", "\"last_action_jobid\": 65536"),
         "LAST_ACTION.last_action_jobid: 65536 is outside"},
        {"a switch that is a number", false, edit("\"HAVE_RUNTIME_VAR\": true", "\"HAVE_RUNTIME_VAR\": 1"),
         "HAVE_RUNTIME_VAR: type mismatch"},
        {"fewer inputs than counted", false, edit("\"IFTR_NUM\": 1", "\"IFTR_NUM\": 2"), "IFTR: 1 entries for a count of 2"},
        {"an input below the DDR base", false, edit("1073745920", "4096"), "IFTR[0].addr: 0x1000 is below the DDR base"},
        {"an input without a name", false, edit(", \"name\": \"in\"", ""), "IFTR[0].name: required key is missing"},
        {"no last action", false, edit("\"LAST_ACTION\"", "\"LAST\""), "LAST_ACTION: required key is missing"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        const std::string path = write(d, "bad.json", b.text);
        // Copies of the records read above: they hold known contents, so a reader that cleared its
        // target before failing would be noticed.
        patch_table_t tt = t;
        model_mcode_param_t pp = p;
        try {
            if (b.patch)
                load_instructor_patch_table(path, tt);
            else
                load_addr_plan(path, pp);
            // Reached only when the reader accepted the bad text. An exception of another type is
            // not caught here and fails the test through the framework.
            ADD_FAILURE() << "read";
        } catch (const npu_instructor::InvalidParamsError &e) {
            EXPECT_NE(std::string(e.what()).find(b.key), std::string::npos) << e.what();
        }
        EXPECT_EQ(tt.vars[0].size(), 1u) << "the table is left as it was";
        EXPECT_EQ(pp.file_param.dma_cfg_num, 2u) << "the plan is left as it was";
    }
    // Both readers report a file that cannot be opened with the same exception as bad contents,
    // and with the path in the message.
    for (bool patch : {true, false}) {
        try {
            if (patch)
                load_instructor_patch_table(d.dir() + "/none.json", t);
            else
                load_addr_plan(d.dir() + "/none.json", p);
            ADD_FAILURE() << "read a file that is not there";
        } catch (const npu_instructor::InvalidParamsError &e) {
            EXPECT_NE(std::string(e.what()).find("cannot open " + d.dir() + "/none.json"), std::string::npos);
        }
    }
}
