// SimPar's construction and take-over, the virtual-NPU rules, the constant
// parameters, the patch requests and the IO-meta repack.
#include <functional>

#include <google/protobuf/descriptor.h>

#include <gtest/gtest.h>

#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/sim_par.h"
#include "mcodegen_test_util.h"

namespace {

// Runs f and returns the text of the std::exception it throws. A clean run gives the fixed text
// "(nothing thrown)", so one string comparison can tell a refusal from a pass. Something thrown
// that is not derived from std::exception is not caught here and goes on to the test framework.
std::string what_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

std::string bytes_of(const std::string &text) { return mgt::model(text)->SerializeAsString(); }

// Builds a SimPar over a DDR image with no OCM image (null, size 0). The SimPar works on the
// vector's own storage, as the user_data check below shows, so ddr must outlive the result and
// must not be resized meanwhile. Mind the order of the last two flags: this helper takes dump
// before mcode_in_memory, while the constructor takes them the other way round.
std::unique_ptr<SimPar> image_sim_par(const std::string &text, std::vector<uint8_t> &ddr, const std::string &dir = "",
                                      bool dump = false, bool mcode_in_memory = true)
{
    return std::make_unique<SimPar>(ddr.data(), ddr.size(), nullptr, 0, bytes_of(text), dir, false, false, false,
                                    mcode_in_memory, dump, 1, 0);
}

// Covers the constructor that takes images and serialized bytes: first the refused address plans,
// then a good plan whose maps are read back, then a model without addresses, bytes that do not
// parse, and the checker switch.
TEST(SimParConstruction, ImageConstructorAlignmentAndAddressMaps)
{
    std::vector<uint8_t> ddr(1 << 16);
    // Both starts miss a multiple of 16: 8 % 16 is 8 and 36 % 16 is 4. The accepted plan further
    // down uses 16 and 48 for its parameters and 4096 for its ring buffer. The texts are compared
    // whole, so rewording the message in SimPar's constructor breaks this table.
    const struct {
        const char *addrs;
        const char *text;
    } refusals[] = {
        {"params { name: \"p\" start_addr: 8 end_addr: 32 }",
         "[sim_par.cpp:# SimPar]\n\tparam start_addr must 16byte align, but start_addr = 8"},
        {"swaps { name: \"r\" start_addr: 36 end_addr: 64 }",
         "[sim_par.cpp:# SimPar]\n\tringbuffer start_addr must 16byte align, but start_addr = 36"},
    };
    for (const auto &k : refusals)
        EXPECT_EQ(mgt::mask_lines(what_of([&] { image_sim_par(std::string("base_addrs { ") + k.addrs + " }", ddr); })),
                  k.text);

    // Input "b" is declared second but lies below "a", so the overall range cannot come from the
    // first and last entries. The start has to be min(256, 64) = 64 and the end max(512, 128) =
    // 512, while the index of "b" still follows declaration order and is 1.
    auto sp = image_sim_par("base_addrs { inputs { name: \"a\" start_addr: 256 end_addr: 512 } inputs { name: \"b\" "
                            "start_addr: 64 end_addr: 128 } outputs { name: \"o\" start_addr: 1024 end_addr: 2048 } "
                            "params { name: \"p\" start_addr: 16 end_addr: 32 } params { name: \"q\" start_addr: 48 "
                            "end_addr: 64 } swaps { name: \"r\" start_addr: 4096 end_addr: 8192 } }",
                            ddr);
    EXPECT_EQ(sp->m_input_feat_addrs.at("a"), std::make_pair(256, 512));
    EXPECT_EQ(sp->m_input_feat_addrs.at("b"), std::make_pair(64, 128));
    EXPECT_EQ(sp->m_input_index.at("b"), 1);
    EXPECT_EQ(sp->m_input_start, 64u);
    EXPECT_EQ(sp->m_input_end, 512u);
    EXPECT_EQ(sp->m_output_feat_addrs.at("o"), std::make_pair(1024, 2048));
    EXPECT_EQ(sp->m_param_addrs, (std::vector<int32_t>{16, 48}));
    EXPECT_EQ(sp->m_ringbuffer_addrs.at("r"), std::make_pair(4096, 8192));
    EXPECT_EQ(sp->m_eu_group->eus[2]->flag, 1);
    EXPECT_EQ(sp->m_eu_group->user_data, ddr.data());

    auto bare = image_sim_par("", ddr);
    EXPECT_TRUE(bare->m_input_feat_addrs.empty());
    // With no inputs declared, the start keeps this preset value instead of dropping to 0.
    EXPECT_EQ(bare->m_input_start, 0x500000u);

    // In three 0xff bytes the continuation bit of a protobuf varint is set throughout, so the
    // first field tag never ends and the parser has to give up. The explicit length 3 fixes how
    // many bytes reach it.
    EXPECT_NE(what_of([&] {
                  SimPar(ddr.data(), ddr.size(), nullptr, 0, std::string("\xff\xff\xff", 3), "", false, false, false,
                         true, false, 1, 0);
              }).find("do not parse as a VortexModel"),
              std::string::npos);
    // A check switch gives the planner its result checker.
    SimPar checked(ddr.data(), ddr.size(), nullptr, 0, bytes_of(""), "", false, true, false, true, false, 1, 0);
    EXPECT_NE(checked.m_checker, nullptr);
}

// set_model on a used object must leave it as if newly built. One object goes through models that
// flip the shared-lut flag, another is run, given a new model and run again, so that anything left
// over from the earlier run would show up in the counts, unit flags or mcode.
TEST(SimParConstruction, ReusedObjectTakesTheSecondModelOverAfresh)
{
    // A blend command on unit 2 with a placeholder for the name of its lut variable. with_luts
    // fills it twice, giving two blends whose names are equal or not.
    const std::string blend = "cmds { id: 1 eu_idx: 2 blend { ydrc_param { lut { runtime_name: \"%s\" } } } }\n";
    auto with_luts = [&](const char *a, const char *b) {
        return string_format(blend.c_str(), a) + string_format(blend.c_str(), b);
    };
    SimPar sp(mgt::model(with_luts("lut", "lut") + mgt::st(1, 4)), false);
    EXPECT_TRUE(sp.m_ydrc_lut_shared);
    // Three commands but two entries, because commands are grouped by unit: both blends sit on
    // unit 2 and the store on unit 4.
    EXPECT_EQ(sp.m_eu_cmds.size(), 2u);

    SimPar first(mgt::model(mgt::st(1, 4) + mgt::st(2, 4)), false);
    first.run_serial();
    EXPECT_EQ(first.m_dma_cfgs.size(), 2u);
    // A copy, because the member is rebuilt by later runs. The last check of this test compares
    // the mcode of the one-store model with it.
    const std::vector<uint8_t> two = first.m_mcode;

    // The order matters, since sp enters with the flag set. The first row shows it being cleared
    // by differing names, the second that two empty names do not count as shared, the third that
    // it can be set again, and the last that one further ydrc_param without a lut name clears it
    // although both blends agree.
    const struct {
        std::string cmds;
        bool shared;
    } seconds[] = {{with_luts("lut", "other"), false}, {with_luts("", ""), false}, {with_luts("x", "x"), true},
                   {with_luts("x", "x") + "cmds { id: 1 eu_idx: 2 ydrc { ydrc_param { } } }", false}};
    for (const auto &k : seconds) {
        sp.set_model(mgt::model(k.cmds));
        EXPECT_EQ(sp.m_ydrc_lut_shared, k.shared) << k.cmds;
    }

    // Patch requests of one model do not reach the next.
    first.set_model(mgt::model(mgt::st(1, 4) + mgt::sync(2, 4, {{8, 0}})));
    first.run_serial();
    EXPECT_EQ(first.m_model_file_param.runtime_var, 1);
    // The checks up to the next run_serial look at what set_model itself resets: requests, DMA
    // configurations, the command groups with their cursors, and the command counts. Moving the
    // run ahead of them would hide a missed reset.
    first.set_model(mgt::model(mgt::st(1, 3)));
    EXPECT_TRUE(first.m_patch_entries.empty());
    EXPECT_TRUE(first.m_dma_cfgs.empty());
    ASSERT_EQ(first.m_eu_cmds.size(), 1u);
    EXPECT_EQ(first.m_eu_cmds.begin()->first, 3);
    EXPECT_EQ(first.m_eu_cmds.begin()->second.cursor, 0);
    for (uint32_t c : first.m_eu_group->cmd_counts)
        EXPECT_EQ(c, 0u);
    first.run_serial();
    // The new model has a single store, so a count carried over from the run before would make
    // this larger than 1. In the same way unit 4, used by the earlier models, has to be off again
    // while unit 3 is on.
    EXPECT_EQ(first.m_model_file_param.dma_cfg_num, 1u) << "the counts are per model";
    EXPECT_EQ(first.m_mcode_param.eu_info[4].en, 0);
    EXPECT_EQ(first.m_mcode_param.eu_info[3].en, 1);
    EXPECT_NE(first.m_mcode, two);
}

// Checks which units and which OCM range each virtual-NPU type may use, with units marked by hand
// and OCM writes fed in as small commands, so no model has to be run.
TEST(AddressRules, VirtualNpuResources)
{
    // Type 1 accepts units 0 and 3 and OCM below 2M; type 2 accepts units 1, 2 and 4 and OCM from
    // 2M up to 5M; type 0 accepts all five units up to 5M. The rows sit on both sides of each
    // limit: the last byte written is inclusive, so 0x1FFFFF (2097151) passes for type 1 and
    // 0x200000 (2097152) is refused. Type 3 passes here even at 0x7FFFFF. In the unit text the
    // digits run from unit 0 to 4, so "1 0 0 0 1" means units 0 and 4.
    const struct {
        int vnpu;
        std::vector<int> units;
        int64_t ocm_lo, ocm_hi; // bytes written, -1 for none
        const char *text;        // empty: passes
    } cases[] = {
        {1, {0, 3}, 0, 0x1FFFFF, ""},
        {1, {0, 3}, 0, 0x200000, "ocm use addr bigger than 2M, m_ocm_end = 2097152"},
        {1, {0, 3}, -1, -1, ""},
        {1, {0, 4}, -1, -1, "VNPU EU use error. all EU enable control:  1 0 0 0 1"},
        {2, {1, 2, 3}, -1, -1, "VNPU EU use error. all EU enable control:  0 1 1 1 0"},
        {2, {1, 2, 4}, 0x200000, 0x4FFFFF, ""},
        {2, {4}, 0x1FFFFF, 0x4FFFFF, "ocm use addr smaller than 2M, m_ocm_start = 2097151"},
        {2, {4}, 0x200000, 0x500000, "ocm use addr bigger than 5M, m_ocm_end = 5242880"},
        {0, {0, 1, 2, 3, 4}, 0, 0x4FFFFF, ""},
        {0, {4}, 0, 0x500000, "ocm use addr bigger than 5M, m_ocm_end = 5242880"},
        {3, {0, 1, 2, 3, 4}, 0, 0x7FFFFF, ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "vnpu " << k.vnpu << " ocm " << k.ocm_lo << "-" << k.ocm_hi);
        auto m = mgt::model("");
        m->set_kz580_virtual_npu_type(static_cast<npu_instructor::VortexModel::KZ580VirtualNPUType>(k.vnpu));
        // A new object per row, because the used units and the OCM range build up inside SimPar
        // and would otherwise leak into the next row.
        SimPar sp(m, false);
        for (int u : k.units)
            sp.mark_eu_used(u);
        const std::string text = what_of([&] {
            if (k.ocm_lo >= 0) {
                // Two one-byte writes at the ends are enough, since get_ocm_addr widens a running
                // range and takes addr + size - 1 as the last byte. For 0 and 0x1FFFFF the range
                // becomes 0 to 2097151. A lower bound of -1 skips this, and the check must then
                // pass on units alone, with no OCM use recorded.
                for (int64_t a : {k.ocm_lo, k.ocm_hi}) {
                    npu_instructor::Cmd c;
                    npu_instructor::Detail *d = c.mutable_mv()->mutable_to_ocm();
                    d->add_addr(static_cast<uint64_t>(a));
                    d->add_addrsize(1);
                    sp.get_ocm_addr(c);
                }
            }
            sp.virtual_npu_resource_check();
        });
        if (*k.text)
            EXPECT_NE(text.find(std::string("virtual_npu_type() = ") + std::to_string(k.vnpu) + ", " + k.text),
                      std::string::npos)
                << text;
        else
            EXPECT_EQ(text, "(nothing thrown)");
    }
    // The other chip's partitions count as the whole NPU.
    SimPar other(mgt::model("virtual_npu_type: virtual_npu_3_1_2"), false);
    EXPECT_EQ(other.virtual_npu(), 0);
    // The same command goes through both objects. The one without a partition has to come first,
    // because once the flag has been set by the other, the EXPECT_FALSE would no longer say
    // anything.
    npu_instructor::Cmd c;
    other.apply_vnpu_enable(c);
    EXPECT_FALSE(c.vnpu_enable());
    SimPar one(mgt::model("kz580_virtual_npu_type: kz580_virtual_npu_1_1_1"), false);
    one.apply_vnpu_enable(c);
    EXPECT_TRUE(c.vnpu_enable());
}

// Follows the address plan into the file parameters. Addresses are the model's base 0x40000000
// plus the planned start, offsets are the bare start, and sizes are end minus start: "in0" gives
// 0x40000000 + 0x1000 and 5120 - 4096 = 0x400.
TEST(Constants, FileParametersFromTheAddressPlan)
{
    SimPar sp(mgt::model("base_addrs { inputs { name: \"in0\" start_addr: 4096 end_addr: 5120 } inputs { name: \"in1\" "
                         "start_addr: -16 end_addr: 16 } outputs { name: \"out\" start_addr: 8192 end_addr: 8448 } "
                         "params { name: \"p\" start_addr: 256 end_addr: 512 } params { name: \"q\" start_addr: 512 "
                         "end_addr: 1024 } params { name: \"r\" start_addr: 0 end_addr: 16 } swaps { start_addr: 65536 "
                         "end_addr: 131072 } } kz580_virtual_npu_type: kz580_virtual_npu_1_1_2 " +
                         mgt::st(3, 4)),
              false);
    sp.run_serial();
    const Tarnwick::model_file_param_t &fp = sp.m_model_file_param;
    EXPECT_EQ(fp.model_ddr_base, 0x40000000u);
    EXPECT_EQ(fp.virtual_npu_type, 6);
    ASSERT_EQ(fp.iftr_num, 2u);
    ASSERT_EQ(fp.iftrs.size(), 2u);
    EXPECT_EQ(fp.iftrs[0].addr, 0x40001000u);
    EXPECT_EQ(fp.iftrs[0].offset, 0x1000u);
    EXPECT_EQ(fp.iftrs[0].size, 0x400u);
    EXPECT_EQ(fp.iftrs[0].name, "in0.bin");
    // A negative start is kept. The address lands 16 bytes below the base, and the offset is the
    // sign-extended 64-bit value, not a clamped 0.
    EXPECT_EQ(fp.iftrs[1].addr, 0x40000000u - 16u);
    EXPECT_EQ(fp.iftrs[1].offset, static_cast<uint64_t>(-16));
    EXPECT_EQ(fp.oftrs.at(0).name, "out.bin");
    // All three parameter ranges are counted, yet a single region is listed, and it is that of the
    // first entry: start 256 and size 512 - 256 = 256. It is not the span of the three, which
    // would start at 0 and be 1024 bytes long.
    EXPECT_EQ(fp.param_num, 3u);
    ASSERT_EQ(fp.params.size(), 1u);
    EXPECT_EQ(fp.params[0].addr, 0x40000100u);
    EXPECT_EQ(fp.params[0].size, 256u);
    EXPECT_EQ(fp.params[0].name, "params.bin");
    EXPECT_EQ(fp.ringbuffer_num, 1u);
    // A ring buffer's offset is 0 although its range starts at 65536; just the size, 131072 -
    // 65536, comes from the plan.
    EXPECT_EQ(fp.ringbuffers.at(0).offset, 0u);
    EXPECT_EQ(fp.ringbuffers.at(0).size, 65536u);
    EXPECT_EQ(fp.dma_cfg_num, 1u);
    EXPECT_EQ(fp.runtime_var, 0);

    // A swap range whose start equals its end counts as no ring buffer. The model also has no
    // commands, so this run covers the empty result too: no mcode and no unit enabled.
    SimPar empty(mgt::model("base_addrs { swaps { start_addr: 64 end_addr: 64 } }"), false);
    empty.run_serial();
    EXPECT_EQ(empty.m_model_file_param.ringbuffer_num, 0u);
    EXPECT_TRUE(empty.m_model_file_param.ringbuffers.empty());
    EXPECT_EQ(empty.m_mcode_param.total_size, 0u);
    EXPECT_TRUE(empty.m_mcode.empty());
    for (const Tarnwick::eu_info_t &e : empty.m_mcode_param.eu_info)
        EXPECT_EQ(e.en, 0);

    // More than one swaps entry is refused even when the entries are empty.
    SimPar two(mgt::model("base_addrs { swaps { } swaps { } }"), false);
    EXPECT_THROW(two.run_serial(), npu_instructor::AssertionError);
    // Type 3 passes virtual_npu_resource_check in the table above, but the conversion to file
    // parameters has no value for it and throws std::out_of_range. A new type therefore has to be
    // added in both places.
    auto three = mgt::model("");
    three->set_kz580_virtual_npu_type(static_cast<npu_instructor::VortexModel::KZ580VirtualNPUType>(3));
    SimPar bad(three, false);
    EXPECT_THROW(bad.convert_const_params(), std::out_of_range);
}

// lut_replace tells whether a conv has to load its table: 0 when the unit already holds the same
// one. The memory is kept per unit inside sp, so all rows share one object and their order is part
// of the test.
TEST(Constants, ConvDrcReuseAcrossCommands)
{
    SimPar sp(mgt::model(""), false);
    // Row 2 changes just output_bitwidth and still reuses the table, so that field is not
    // compared. Row 3 is the same table on unit 1, which has not loaded it yet. Rows 4 and 5
    // change one lut value and then the step, and each forces a load. Row 6 repeats row 5 and gets
    // 0. Row 7 gives unit 1 an empty table, which differs from what it holds. Row 8 is on unit 3,
    // where no replacement is asked for.
    const struct {
        int eu;
        const char *drc;
        int replace;
    } seq[] = {
        {0, "lut_data: 1 lut_data: 2 start: 0 step: 0.5", 1},
        {0, "lut_data: 1 lut_data: 2 start: 0 step: 0.5 output_bitwidth: 12", 0},
        {1, "lut_data: 1 lut_data: 2 start: 0 step: 0.5", 1},
        {0, "lut_data: 1 lut_data: 3 start: 0 step: 0.5", 1},
        {0, "lut_data: 1 lut_data: 3 start: 0 step: 0.25", 1},
        {0, "lut_data: 1 lut_data: 3 start: 0 step: 0.25", 0},
        {1, "", 1},
        {3, "lut_data: 9", 0},
    };
    for (const auto &k : seq) {
        auto m = mgt::model("cmds { eu_idx: " + std::to_string(k.eu) + " conv { drc { " + k.drc + " } } }");
        npu_instructor::Cmd &c = *m->mutable_cmds()->mutable_cmds(0);
        sp.update_conv_drc_reuse(c);
        EXPECT_EQ(c.conv().drc().lut_replace(), k.replace) << k.eu << " " << k.drc;
    }
}

// A sync that waits on unit 8 or 9 records a request of kind 13, and one that waits on 5, 6 or 7
// records kind 20. The run beforehand loads three DMA configurations, two on unit 4 and one on
// unit 3.
TEST(RuntimeVars, SyncsOnPipelineUnitsRecordPatches)
{
    SimPar sp(mgt::model(mgt::st(1, 4) + mgt::st(2, 4) + mgt::st(1, 3)), false);
    sp.run_serial();
    // cfg_idx is the number of configurations loaded so far, which is the zero-based index of the
    // next one. Units 3 and 4 share one count, 1 + 2 = 3, so both expect 3; units 0 and 2 have
    // loaded nothing and expect 0. Processing a request does not move the count, which is why the
    // rows for units 4 and 3 get the same index.
    const struct {
        int eu, wait_eu, wait_id;
        int kind;
        const char *name;
        int cfg_idx;
    } cases[] = {{4, 8, 1, 13, "ife_wait", 3},
                 {3, 9, 1, 13, "ife_wait", 3},
                 {2, 6, 4, 20, "hsk_ocm_wait_itp_eus", 0},
                 {4, 5, 0, 20, "hsk_ocm_wait_itp_eus", 3},
                 {0, 7, 2, 20, "hsk_ocm_wait_itp_eus", 0}};
    for (const auto &k : cases) {
        auto m = mgt::model(mgt::sync(1, k.eu, {{k.wait_eu, k.wait_id}}));
        sp.runtime_vars_process(*m->mutable_cmds()->mutable_cmds(0));
    }
    const auto &ife = sp.m_patch_entries.at(13).at("ife_wait");
    // The pairs are (configuration index, unit), in the order in which the syncs were processed.
    EXPECT_EQ(ife, (std::vector<std::pair<int, int>>{{3, 4}, {3, 3}}));
    // A single value, so the later wait on unit 9 has replaced the one on unit 8.
    EXPECT_EQ(sp.m_ife_wait_eu, 9);
    const auto &hsk = sp.m_patch_entries.at(20).at("hsk_ocm_wait_itp_eus");
    EXPECT_EQ(hsk, (std::vector<std::pair<int, int>>{{0, 2}, {3, 4}, {0, 0}}));
    // The keys are (awaited unit, awaited id + 1): waiting for id 4 on unit 6 gives (6, 5), and id
    // 0 on unit 5 gives (5, 1).
    EXPECT_EQ(sp.m_itp_wait_keys, (std::vector<std::pair<int, int>>{{6, 5}, {5, 1}, {7, 3}}));

    // Single commands: a sync with other than one entry and bytes that are
    // no command are refused.
    EXPECT_NE(what_of([&] { sp.process_single_cmd(mgt::model(mgt::sync(1, 4, {{3, 1}, {3, 2}}))->cmds().cmds(0).SerializeAsString()); })
                  .find("exactly one sync_eus entry"),
              std::string::npos);
    // 0x0a opens a length-delimited field and 0xff starts a length that is cut off, so the bytes
    // cannot be read as a message.
    EXPECT_NE(what_of([&] { sp.process_single_cmd(std::string("\x0a\xff", 2)); }).find("do not parse as a Cmd"),
              std::string::npos);
    EXPECT_EQ(sp.process_single_cmd(mgt::model(mgt::st(9, 4))->cmds().cmds(0).SerializeAsString()).size(), 2u);
    // Two stores on unit 4 came from run_serial and one from the accepted single command. The two
    // refused calls before it left the count alone.
    EXPECT_EQ(sp.m_eu_group->cmd_counts[4], 3u);
}

// One command per case on a SimPar whose units loaded 3 warp-blend and 3
// DMA configurations before it: either the failure's text or the request
// recorded (kind, name, configuration index), and the values copied.
TEST(RuntimeVars, GroupRulesCountsAndRequests)
{
    // The layer name ties variables into one patch group, while runtime_name in a command selects
    // a variable by its own name. "none" has no values on purpose, and "ghost", used below, is not
    // declared at all.
    const std::string vars = R"(runtime_vars {
      vars { name: "r0" values: 0.25 values: 9 nimba_layer_name: "L" } vars { name: "r1" values: 0.5 nimba_layer_name: "L" }
      vars { name: "th" values: 1 values: 2 values: 3 nimba_layer_name: "L" }
      vars { name: "k4" values: 1 values: 2 values: 3 values: 4 nimba_layer_name: "A" }
      vars { name: "b4" values: 5 values: 6 values: 7 values: 8 nimba_layer_name: "A" }
      vars { name: "t4" values: 9 values: 9 values: 9 values: 9 nimba_layer_name: "A" }
      vars { name: "k3" values: 1 values: 2 values: 3 nimba_layer_name: "A" }
      vars { name: "none" nimba_layer_name: "A" }
      vars { name: "off" values: 0 nimba_layer_name: "Y" } vars { name: "en0" values: 0 nimba_layer_name: "Y" }
      vars { name: "en1" values: 1 nimba_layer_name: "Y" } vars { name: "m" values: 1 values: 0 nimba_layer_name: "W" }
    })";
    // Fields of one group have to be bound together: a present but unnamed src_th next to two
    // named ratios is an error, while leaving src_th out altogether records nothing (kind -1).
    // Dithering depends on the value: with en0 = 0 a lone dither_lsfr passes, with en1 = 1 it is
    // refused. An affine request is filed under the name bound to affine_b, not affine_k. Scalars
    // take one value, so "r0" with 0.25 and 9 copies just 0.25.
    const struct {
        std::string cmd;
        const char *error; // empty: the request below
        int kind;
        const char *name;
        int cfg_idx;
        std::vector<double> copied; // immediate values of the group's key variable
    } cases[] = {
        {"eu_idx: 2 blend { src_ratio0 { runtime_name: \"r0\" } src_ratio1 { runtime_name: \"r1\" } src_th { } }",
         "[BLEND] src_ratio0 src_ratio1 src_th must use runtime_var at the same time!!!", 0, "", 0, {}},
        {"eu_idx: 2 blend { src_ratio0 { runtime_name: \"r0\" } src_ratio1 { runtime_name: \"r1\" } src_th { "
         "runtime_name: \"th\" } }",
         "", 5, "r0", 3, {0.25}},
        {"eu_idx: 2 blend { src_ratio0 { runtime_name: \"r0\" } src_ratio1 { runtime_name: \"r1\" } }", "", -1, "", 0, {}},
        {"eu_idx: 2 blend { wbclip { runtime_name: \"th\" } }", "", 2, "th", 3, {1, 2, 3}},
        {"eu_idx: 2 blend { mask_ratio0 { runtime_name: \"r0\" } mask_ratio1 { } }",
         "[BLEND] mask_ratio0 mask_ratio1 src_th must use runtime_var at the same time!!!", 0, "", 0, {}},
        {"eu_idx: 2 blend { ydrc_param { pre_offset { runtime_name: \"off\" } } }",
         "[YDRC] pre_offset post_offset must use runtime_var at the same time!!!", 0, "", 0, {}},
        {"eu_idx: 2 blend { ydrc_param { y_ratio { runtime_name: \"r0\" } } }",
         "[YDRC] y_coeff y_ratio must use runtime_var at the same time!!!", 0, "", 0, {}},
        {"eu_idx: 2 blend { ydrc_param { dither_en { runtime_name: \"en1\" } dither_lsfr { runtime_name: \"th\" } } }",
         "[YDRC] dither_lsfr dither_scale dither_scale must use runtime_var at the same time!!!", 0, "", 0, {}},
        {"eu_idx: 2 blend { ydrc_param { dither_en { runtime_name: \"en0\" } dither_lsfr { runtime_name: \"th\" } } }",
         "", 11, "en0", 3, {0}},
        {"eu_idx: 2 blend { ydrc_param { dither_en { runtime_name: \"en1\" } } }", "", 11, "en1", 3, {1}},
        {"eu_idx: 2 blend { ydrc_param { dither_en { runtime_name: \"none\" } } }",
         "runtime var none has no values to copy", 0, "", 0, {}},
        {"eu_idx: 2 blend { wbclip { runtime_name: \"ghost\" } }", "assert(m_runtime_vars.count(", 0, "", 0, {}},
        {"eu_idx: 2 warp { mat33 { runtime_name: \"m\" } }", "", 8, "m", 3, {1, 0}},
        {"eu_idx: 2 warp { src_tile { runtime_name: \"m\" } inputs { var_from_ocm { step { runtime_name: \"th\" } } } }",
         "[WARP_BLOCK]  step subsize and times must use runtime_var at the same time!!!", 0, "", 0, {}},
        {"eu_idx: 3 mv { dma_stream { sub_ips { affine { affine_k { runtime_name: \"k4\" } affine_b { runtime_name: "
         "\"b4\" } affine_th { runtime_name: \"t4\" } } } } }",
         "", 1, "b4", 3, {5, 6, 7, 8}},
        {"eu_idx: 4 st { dma_stream { sub_ips { affine { affine_k { runtime_name: \"k3\" } affine_b { runtime_name: "
         "\"b4\" } affine_th { runtime_name: \"t4\" } } } } }",
         "[AFFINE] affine_k.runtime_values_size must be 4, Now affine_k.runtime_values_size = 3", 0, "", 0, {}},
        {"eu_idx: 4 ld { dma_stream { sub_ips { affine { affine_b { runtime_name: \"b4\" } } } } }",
         "[AFFINE] affine_k affine_b affine_th must use runtime_var at the same time!!!", 0, "", 0, {}},
        {"eu_idx: 3 mv { dma_stream { sub_ips { haar { kp { runtime_name: \"k3\" } bg { runtime_name: \"k4\" } } } } }",
         "[HAAR_SHRINKAGE_COEFF] kp.runtime_values_size must be 4, Now kp.runtime_values_size = 3", 0, "", 0, {}},
        {"eu_idx: 3 ld { var_from_ddr { addr { runtime_name: \"off\" } } }",
         "[LD_DETAILS]  var_from_ddr and var_to_ocm must be set at the same time!!!", 0, "", 0, {}},
        {"eu_idx: 3 ld { var_from_ddr { addr { runtime_name: \"off\" } step { runtime_name: \"th\" } subsize { "
         "runtime_name: \"r0\" } times { runtime_name: \"r1\" } } var_to_ocm { step { runtime_name: \"th\" } subsize { "
         "runtime_name: \"r0\" } times { runtime_name: \"r1\" } } dma_stream { sub_ips { affine { } } sub_ips { "
         "bayer2rggb { var_bayer_width { runtime_name: \"r0\" } var_bayer_height { runtime_name: \"r1\" } } } } }",
         "the first sub-IP is no pack with a bit width above 0 (pack_bit = 0)", 0, "", 0, {}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.cmd);
        SimPar sp(mgt::model(vars), false);
        // Has to come before runtime_vars_process, which looks names up in the index built here;
        // without it a declared name would fail the same assertion as "ghost".
        sp.index_runtime_vars();
        uint32_t *n = sp.m_eu_group->cmd_counts;
        // Sets the counts directly instead of running commands. Unit 2 has loaded 3 configurations
        // and units 3 and 4 have 1 + 2 = 3 between them, so the next index is 3 in both groups.
        n[2] = 3, n[3] = 1, n[4] = 2;
        auto m = mgt::model("cmds { id: 4 " + k.cmd + " }");
        npu_instructor::Cmd &c = *m->mutable_cmds()->mutable_cmds(0);
        // Failed assertions also print to stderr. The output is captured and dropped so that the
        // rows expected to fail do not clutter the test log.
        testing::internal::CaptureStderr();
        const std::string what = what_of([&] { sp.runtime_vars_process(c); });
        testing::internal::GetCapturedStderr();
        if (*k.error) {
            EXPECT_NE(what.find(k.error), std::string::npos) << what;
            continue;
        }
        EXPECT_EQ(what, "(nothing thrown)");
        if (k.kind < 0) {
            EXPECT_TRUE(sp.m_patch_entries.empty());
            continue;
        }
        ASSERT_EQ(sp.m_patch_entries.size(), 1u);
        // A missing kind or name makes at() throw, which the framework reports as a failure of
        // this test.
        EXPECT_EQ(sp.m_patch_entries.at(k.kind).at(k.name),
                  (std::vector<std::pair<int, int>>{{k.cfg_idx, c.eu_idx()}}));
        const google::protobuf::Message *holder = &c;
        // The key variable's copied values, found by name in the command.
        std::vector<double> copied;
        // Searches the command through reflection, because the bound variable sits in a different
        // field and depth for each row. It stops at a Variable and keeps the first filled match,
        // so a variable bound in several places is read once.
        std::function<void(const google::protobuf::Message &)> walk = [&](const google::protobuf::Message &msg) {
            // The descriptor comparison is what justifies the static_cast to the generated class
            // below.
            if (msg.GetDescriptor() == npu_instructor::Variable::descriptor()) {
                const auto &v = static_cast<const npu_instructor::Variable &>(msg);
                if (v.runtime_name() == k.name && copied.empty())
                    copied.assign(v.immediate_values().begin(), v.immediate_values().end());
                return;
            }
            std::vector<const google::protobuf::FieldDescriptor *> fields;
            msg.GetReflection()->ListFields(msg, &fields);
            for (const auto *f : fields)
                if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
                    // Reflection has separate accessors for repeated and singular fields, and
                    // calling GetMessage on a repeated field is a fatal error.
                    if (f->is_repeated())
                        for (int i = 0; i < msg.GetReflection()->FieldSize(msg, f); ++i)
                            walk(msg.GetReflection()->GetRepeatedMessage(msg, f, i));
                    else
                        walk(msg.GetReflection()->GetMessage(msg, f));
                }
        };
        walk(*holder);
        EXPECT_EQ(copied, k.copied);
        // The stored reference is compared as a pointer, so it must be the indexed variable itself
        // and not a copy. The group is found under the layer name "Y".
        if (k.kind == 11) { // a dither group open in dither_en alone keeps its reference
            EXPECT_EQ(sp.m_patch_rtvs.at(11).at("Y"),
                      (std::vector<const npu_instructor::RuntimeVar *>{sp.m_runtime_vars.at(k.name)}));
        }
    }
}

// Two blends bind the same lut, so one patch request serves both, but each command still has to
// receive the values. The commands are processed inside m, and the last check reads the copied
// values back from there.
TEST(RuntimeVars, SharedYdrcLutRecordsTheFirstBlendOnly)
{
    const std::string blend = "cmds { id: %d eu_idx: 2 blend { ydrc_param { lut { runtime_name: \"lut\" } pre_offset { "
                              "runtime_name: \"o\" } post_offset { runtime_name: \"o\" } } } }\n";
    auto m = mgt::model("runtime_vars { vars { name: \"lut\" values: 1 values: 2 nimba_layer_name: \"Y\" } vars { name: "
                        "\"o\" values: 3 nimba_layer_name: \"Y\" } } " +
                        string_format(blend.c_str(), 1) + string_format(blend.c_str(), 2));
    SimPar sp(m, false);
    sp.index_runtime_vars();
    // Stops the test if the flag is not up, because the single-request checks below depend on it.
    ASSERT_TRUE(sp.m_ydrc_lut_shared);
    for (int i = 0; i < 2; ++i)
        sp.runtime_vars_process(*m->mutable_cmds()->mutable_cmds(i));
    EXPECT_EQ(sp.m_patch_entries.at(12).at("lut").size(), 1u);
    EXPECT_EQ(sp.m_patch_entries.at(10).at("o").size(), 1u);
    EXPECT_FALSE(sp.m_ydrc_lut_pending);
    EXPECT_EQ(m->cmds().cmds(1).blend().ydrc_param().lut().immediate_values_size(), 2) << "values copied every time";
}

// Maps a patch kind to its slot, with -1 for a kind that has none (4, 6 and 23). The two
// numberings differ: kind 2 goes to slot 4, kind 3 to slot 2, and 11 and 12 trade places, so a
// kind must not be used directly as a slot.
TEST(RuntimeVars, PatchKindSlots)
{
    const std::pair<int, int> table[] = {{0, 0},   {1, 1},   {2, 4},   {3, 2},   {4, -1},  {5, 3},
                                         {6, -1},  {7, 5},   {8, 6},   {9, 9},   {10, 10}, {11, 12},
                                         {12, 11}, {13, 13}, {19, 19}, {20, 20}, {21, 7},  {22, 8}, {23, -1}};
    for (const auto &k : table)
        EXPECT_EQ(patch_kind_slot(k.first), k.second) << k.first;
}

// Checks that repack_io_meta fills the patch table and replaces text_pairs in the metadata, while
// the rest of the metadata comes through unchanged.
TEST(AddressRules, IoMetaRepackRebuildsTheRuntimeVariableList)
{
    const std::string json = R"({
      "layer_metas": [
        {"name": "in", "io_type": "INPUT", "data_format": "THREE_CHANNEL", "shape": [1, 16, 64, 3], "bit": 8,
         "prealloc_ocm": {"start_addr": 16, "end_addr": 4096}, "label": "cam"},
        {"name": "out", "io_type": "OUTPUT", "shape": [1, 8, 8], "bit": 16, "word_a": 7,
         "warp_tiles": [{"name": "t0", "box": [0, 0, 8, 8]}]}
      ],
      "meta_word_a": 1.5,
      "meta_params": {"word0": 3, "long1": 1234567890123},
      "text_pairs": [{"text0": "stale", "text1": "stale", "code": 9}]
    })";
    const std::string meta = mgt::io_meta_from_json(json);
    auto m = mgt::model("runtime_vars { vars { name: \"g\" values: 1 nimba_layer_name: \"gain_layer\" } vars { name: "
                        "\"b\" values: 2 nimba_layer_name: \"bias_layer\" } }");
    m->set_io_meta(meta);
    SimPar sp(m, false);
    EXPECT_TRUE(sp.need_npu_cv_pre_process);
    EXPECT_FALSE(sp.need_npu_cv_post_process);
    sp.index_runtime_vars();
    // The arguments are kind, name, unit and configuration index, the reverse of the (index, unit)
    // pairs kept in m_patch_entries: the request (3, 5) for "g" is read back below as eu_idx 3 and
    // cfg_idx 5. "b" is recorded before "g" although the model declares it second, so that the two
    // orders can be told apart.
    sp.add_patch_entry(1, "b", 3, 4);
    sp.add_patch_entry(1, "g", 4, 2);
    sp.add_patch_entry(1, "g", 3, 5);
    // This name is no runtime variable. It reaches the patch table under its own name but adds
    // nothing to text_pairs. The request after it has kind 4, which has no slot, and is dropped.
    sp.add_patch_entry(20, "hsk_ocm_wait_itp_eus", 2, 0);
    sp.add_patch_entry(4, "dropped", 2, 0);
    sp.repack_io_meta();

    ASSERT_EQ(sp.m_patch_table.vars[1].size(), 2u);
    EXPECT_EQ(sp.m_patch_table.vars[1][0].runtime_var_name, "gain_layer") << "ordered by the variable's position";
    EXPECT_EQ(sp.m_patch_table.vars[1][0].refs.size(), 2u);
    EXPECT_EQ(sp.m_patch_table.vars[1][0].refs[1].cfg_idx, 5);
    EXPECT_EQ(sp.m_patch_table.vars[1][0].refs[1].eu_idx, 3);
    EXPECT_EQ(sp.m_patch_table.vars[1][1].runtime_var_name, "bias_layer");
    EXPECT_EQ(sp.m_patch_table.present[1], 1);
    EXPECT_EQ(sp.m_patch_table.present[20], 1);
    EXPECT_EQ(sp.m_patch_table.vars[20].at(0).runtime_var_name, "hsk_ocm_wait_itp_eus");
    EXPECT_EQ(sp.m_patch_table.present[4], 0);

    const std::string d = mgt::scratch("repack");
    {
        FILE *f = std::fopen((d + "/out.bin").c_str(), "wb");
        std::fwrite(sp.m_io_meta.data(), 1, sp.m_io_meta.size(), f);
        std::fclose(f);
    }
    const std::string schema = KZ_IO_META_FBS;
    // flatc turns the buffer back into JSON, written as out.json after the input's name. The
    // raw-binary switch accepts a buffer without a file identifier, and strict JSON quotes the
    // keys so that jq can read the result.
    mgt::run(std::string(KZ_FLATC_BIN) + " --json --strict-json --raw-binary -o " + d + " " + schema + " -- " + d +
             "/out.bin");
    const std::string back = mgt::slurp(d + "/out.json");
    // Stops here if the conversion gave nothing, since the jq comparisons below would then fail
    // with less telling messages.
    ASSERT_FALSE(back.empty());
    // The stale entry from the source is gone. The new ones follow the names, "b" before "g",
    // unlike the patch table above, which follows the position in the model.
    EXPECT_EQ(mgt::run("jq -c '.text_pairs' " + d + "/out.json"),
              "[{\"text0\":\"bias_layer\",\"text1\":\"bias_layer\",\"code\":2},"
              "{\"text0\":\"gain_layer\",\"text1\":\"gain_layer\",\"code\":2}]\n")
        << "entries in the order of the recorded names";
    // Every other field as it was.
    const std::string src = d + "/src.json";
    {
        FILE *f = std::fopen(src.c_str(), "w");
        std::fputs(json.c_str(), f);
        std::fclose(f);
    }
    // Sorting the keys makes the comparison independent of field order, and text_pairs is removed
    // on both sides because it is the one part meant to differ.
    EXPECT_EQ(mgt::run("jq -S -c 'del(.text_pairs)' " + d + "/out.json"), mgt::run("jq -S -c 'del(.text_pairs)' " + src));
}

} // namespace

namespace {

// The loaders copy bytes out of the model into the DDR or OCM image. The cases check exact
// placement, a range that ends right at the image's end, and refusal of data that does not match
// its range or would run past the image.
TEST(ImageLoaders, CopiesLandInsideTheirImagesOrAreRefused)
{
    std::vector<uint8_t> ddr(4096), ocm(4096);
    auto make = [&](const std::string &text) {
        return std::make_unique<SimPar>(ddr.data(), ddr.size(), ocm.data(), ocm.size(), bytes_of(text), "", false,
                                        false, false, true, false, 1, 0);
    };
    // End addresses are exclusive. The parameter range 4080 to 4096 just fits the image, while
    // "far" reaches 4098 and runs 2 bytes over.
    const std::string addrs = "base_addrs { inputs { name: \"a\" start_addr: 100 end_addr: 104 } inputs { name: "
                              "\"far\" start_addr: 4094 end_addr: 4098 } params { name: \"p\" start_addr: 4080 "
                              "end_addr: 4096 } } ";
    auto sp = make(addrs + "debug_feat_bins { inputs { name: \"a\" data_bin: \"WXYZ\" } } params_bins { params_bin: "
                           "\"0123456789abcdef\" }");
    sp->load_inputs();
    sp->load_params();
    EXPECT_EQ(std::string(ddr.begin() + 100, ddr.begin() + 104), "WXYZ");
    EXPECT_EQ(std::string(ddr.begin() + 4080, ddr.end()), "0123456789abcdef");
    // The bytes on either side of the input must still be 0. Both are promoted to int, so their
    // sum is 0 just when both are.
    EXPECT_EQ(ddr[99] + ddr[104], 0);

    // "WXY" has 3 bytes for a 4-byte range and fails on size. "far" has the right size and so gets
    // as far as the bounds check. The 17-byte parameter ends at 4080 + 17 = 4097, one byte past
    // the image, and a second params_bin has no address entry to go to.
    const struct {
        std::string model;
        const char *text;
    } refusals[] = {
        {addrs + "debug_feat_bins { inputs { name: \"a\" data_bin: \"WXY\" } }",
         "alloc input_data DDR size conflict! layer_metas(0).address size = 4, but debug_bins.inputs(0).data_bin size = 3"},
        {addrs + "debug_feat_bins { inputs { name: \"far\" data_bin: \"WXYZ\" } }", "do not fit the 4096-byte image"},
        {addrs + "debug_feat_bins { inputs { name: \"ghost\" data_bin: \"W\" } }",
         "assert(m_input_feat_addrs.find(input_bin.name()) != m_input_feat_addrs.end())"},
        {addrs + "params_bins { params_bin: \"0123456789abcdefX\" }", "do not fit the 4096-byte image"},
        {addrs + "params_bins { params_bin: \"x\" params_bin: \"y\" }", "params_bin 1 has no base_addrs.params entry"},
    };
    for (const auto &k : refusals) {
        auto s = make(k.model);
        testing::internal::CaptureStderr();
        const std::string what = what_of([&] {
            s->load_inputs();
            s->load_params();
        });
        testing::internal::GetCapturedStderr();
        EXPECT_NE(what.find(k.text), std::string::npos) << what;
    }

    // Pre-allocated OCM inputs take the layer's range.
    auto m = mgt::model("debug_feat_bins { inputs { name: \"x\" data_bin: \"abcd\" } }");
    m->set_io_meta(mgt::io_meta_from_json(
        R"({"layer_metas": [{"name": "x", "io_type": "INPUT", "prealloc_ocm": {"start_addr": 64, "end_addr": 68}}]})"));
    SimPar pre(ddr.data(), ddr.size(), ocm.data(), ocm.size(), m->SerializeAsString(), "", false, false, false, true,
               false, 1, 0);
    pre.load_inputs();
    EXPECT_EQ(std::string(ocm.begin() + 64, ocm.begin() + 68), "abcd");
    // Changing m does not touch the object built before, which received serialized bytes. The new
    // one sees 3 bytes for a range of 68 - 64 = 4 and refuses them.
    m->mutable_debug_feat_bins()->mutable_inputs(0)->set_data_bin("abc");
    SimPar short_bin(ddr.data(), ddr.size(), ocm.data(), ocm.size(), m->SerializeAsString(), "", false, false, false,
                     true, false, 1, 0);
    EXPECT_NE(what_of([&] { short_bin.load_inputs(); }).find("prealloc_ocm size conflict! layer_metas(0).address size = 4"),
              std::string::npos);
}

TEST(ImageLoaders, BayerSizesAndRuntimeVariableValues)
{
    std::vector<uint8_t> ddr(4096);
    // The expected size counts whole pixels per 16-byte word: 10-bit pixels fit 12 to a word (128
    // / 10), 100 pixels need 9 words or 144 bytes, and 2 rows make 288. The output row finds an
    // allocation of 0, because "b" is declared as an input. A shape with two dimensions or a bit
    // width of 0 is refused for Bayer formats, whereas the TENSOR layer is not checked and passes
    // with bit 0.
    const struct {
        const char *layer;
        int ddr_size;
        const char *text; // empty: passes
    } cases[] = {
        {R"("io_type": "INPUT", "data_format": "BAYER_1", "shape": [1, 2, 100], "bit": 10)", 288, ""},
        {R"("io_type": "INPUT", "data_format": "BAYER_1", "shape": [1, 2, 100], "bit": 10)", 272,
         "[layer_input] [b] shape_size [288] conflict with alloc ddr_size [272]!"},
        {R"("io_type": "OUTPUT", "data_format": "BAYER_4", "shape": [1, 1, 16], "bit": 8)", 16,
         "[layer_output] [b] shape_size [16] conflict with alloc ddr_size [0]!"},
        {R"("io_type": "INPUT", "data_format": "BAYER_2", "shape": [1, 2], "bit": 8)", 0, "a bit width of 1 to 128"},
        {R"("io_type": "INPUT", "data_format": "BAYER_3", "shape": [1, 2, 3], "bit": 0)", 0, "a bit width of 1 to 128"},
        {R"("io_type": "INPUT", "data_format": "TENSOR", "shape": [1, 2, 3], "bit": 0)", 0, ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.layer);
        auto m = mgt::model("base_addrs { inputs { name: \"b\" start_addr: 0 end_addr: " + std::to_string(k.ddr_size) +
                            " } }");
        m->set_io_meta(mgt::io_meta_from_json(std::string(R"({"layer_metas": [{"name": "b", )") + k.layer + "}]}"));
        SimPar sp(ddr.data(), ddr.size(), nullptr, 0, m->SerializeAsString(), "", false, false, false, true, false, 1, 0);
        const std::string what = what_of([&] { sp.bayer_data_check(); });
        if (*k.text)
            EXPECT_NE(what.find(k.text), std::string::npos) << what;
        else
            EXPECT_EQ(what, "(nothing thrown)");
    }

    SimPar sp(ddr.data(), ddr.size(), nullptr, 0,
              bytes_of("runtime_vars { vars { name: \"g\" values: 1 values: 2 } }"), "", false, false, false, true,
              false, 1, 0);
    // The replacement must bring as many values as the model's "g" has, namely two. Two values
    // overwrite the old ones, one value is refused, and so is the undeclared name "h", whose
    // assertion text is looked for on stderr.
    npu_instructor::RuntimeVar two, one;
    two.add_values(7);
    two.add_values(8);
    one.add_values(9);
    sp.load_runtime_vars({{"g", &two}});
    EXPECT_EQ(sp.m_runtime_vars.at("g")->values(1), 8);
    testing::internal::CaptureStderr();
    EXPECT_THROW(sp.load_runtime_vars({{"g", &one}}), npu_instructor::AssertionError);
    EXPECT_THROW(sp.load_runtime_vars({{"h", &two}}), npu_instructor::AssertionError);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("assert(m_runtime_vars.count(runtime_var.first))"),
              std::string::npos);
}

} // namespace

namespace {

TEST(ImageFlow, ConvOutputGatheredAndAddressesPlanned)
{
    std::vector<uint8_t> ddr(4096), ocm(4096);
    // Gives byte i the value i mod 256, so a gathered element shows the address it came from. Byte
    // 25 is then set to 0xff, which reads as 255 unsigned and -1 signed.
    for (size_t i = 0; i < ocm.size(); ++i)
        ocm[i] = static_cast<uint8_t>(i);
    ocm[25] = 0xff;
    const std::string model =
        "cmds { id: 1 eu_idx: 3 ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 1 } to_ocm { addr: 4096 addrsize: "
        "64 subsize: 64 step: 64 times: 1 } } } cmds { id: 7 eu_idx: 4 mv { from_ocm { addr: 4096 subsize: 16 step: 16 "
        "times: 1 } to_ocm { addr: 8192 addr: 9000 addrsize: 16 addrsize: 8 subsize: 16 step: 16 times: 1 } } }";
    SimPar sp(ddr.data(), ddr.size(), ocm.data(), ocm.size(), bytes_of(model), "", false, false, false, false, false, 1,
              0);
    // Blocks of 4 bytes at 16 and 24: unsigned for post-process mode 20,
    // signed otherwise; (output_lc, output_width, output_ch).
    auto conv = mgt::model("cmds { eu_idx: 0 conv { output_ocm { addr: 16 subsize: 4 step: 8 times: 2 } output_bit: 8 "
                           "output_lc: 1 output_width: 2 output_ch: 4 post_process_mode: 20 } }");
    // Block k starts at 16 + 8k, so element (0, 1, 1) is byte 16 + 8 + 1 = 25, the one that
    // separates the two readings.
    xt::xtensor<int32_t, 3> t = sp.gather_conv_output(conv->cmds().cmds(0));
    ASSERT_EQ(t.shape(0), 1u);
    ASSERT_EQ(t.shape(1), 2u);
    ASSERT_EQ(t.shape(2), 4u);
    EXPECT_EQ(t(0, 0, 0), 16);
    EXPECT_EQ(t(0, 1, 0), 24);
    EXPECT_EQ(t(0, 1, 1), 255);
    conv->mutable_cmds()->mutable_cmds(0)->mutable_conv()->set_post_process_mode(1);
    EXPECT_EQ(sp.gather_conv_output(conv->cmds().cmds(0))(0, 1, 1), -1);
    // The first block, 4090 to 4093, still fits; the second starts at 4098, past the 4096-byte
    // image. The check therefore has to cover all blocks, not just the first.
    conv->mutable_cmds()->mutable_cmds(0)->mutable_conv()->mutable_output_ocm()->set_addr(0, 4090);
    EXPECT_NE(what_of([&] { sp.gather_conv_output(conv->cmds().cmds(0)); }).find("outside the OCM image"),
              std::string::npos);

    sp.plan_addresses();
    EXPECT_EQ(sp.m_ocm_start, 4096u);
    // The last write starts at 9000 and is 8 bytes long, so its final byte is 9000 + 8 - 1 = 9007.
    // That lies beyond the 4096-byte image, which is fine because planning works on addresses and
    // copies no data.
    EXPECT_EQ(sp.m_ocm_end, 9007u);
    EXPECT_EQ(sp.m_last_action.eu_id, 4);
    // The job id is the command's id plus one: the mv on unit 4 has id 7. The same number has to
    // arrive in the file parameters.
    EXPECT_EQ(sp.m_last_action.job_id, 8);
    EXPECT_EQ(sp.m_eu_used[3] + sp.m_eu_used[4], 2);
    EXPECT_EQ(sp.m_model_file_param.last_eu_job_id, 8);
    EXPECT_TRUE(sp.m_dma_cfgs.empty()) << "the plan loads nothing";

    // An address count that differs from addrsize's.
    SimPar bad(ddr.data(), ddr.size(), ocm.data(), ocm.size(),
               bytes_of("cmds { id: 1 eu_idx: 4 mv { to_ocm { addr: 0 addr: 64 addrsize: 64 } } }"), "", false, false,
               false, false, false, 1, 0);
    EXPECT_NE(what_of([&] { bad.plan_addresses(); }).find("Conflict!! details_addr.size() = 2, to_details.addrsize_size() = 1"),
              std::string::npos);
}

} // namespace
