// The convolution model's loaders over the commands of
// tests/fixtures/conv_loads.txt (one unit, in order, so that each
// convolution uses the fetch before it): waits, fetches with and without a
// bias table, one and several inputs, unpooled inputs, the concatenation
// tree, YUV inputs, normal and fp32 add, the tone curve, jumps, strides and
// batches; the channel assignment; the concatenation stages; the JSON case
// against the message form.
#include "backend_test_util.h"

#include "npu_backend/conv_loaders.h"
#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_errors.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace ni = npu_instructor;
using namespace Tarnwick;

namespace {

// Every command of the fixture loaded in order into unit 0; the record of
// each by its layer name.
const std::map<std::string, potato_cfg_t> &loaded()
{
    // The list is parsed and loaded on the first call, and later calls return the same map. If the
    // lambda throws, the static stays uninitialised, so the next call runs it again and a broken
    // fixture fails each test that asks for a record, not just the first.
    static const std::map<std::string, potato_cfg_t> m = [] {
        std::ifstream in(std::string(KZ_NPU_BACKEND_FIXTURE_SOURCES) + "/conv_loads.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        ni::Cmds cmds;
        if (!google::protobuf::TextFormat::ParseFromString(ss.str(), &cmds))
            throw std::runtime_error("conv_loads.txt is not a command list");
        std::map<std::string, potato_cfg_t> out;
        // One unit serves the whole list because it carries state from command to command: the
        // weight and bias-table blocks that a fetch leaves in cfg appear again in the convolutions
        // after it. A new unit for each command would lose them, and reordering the fixture
        // changes what the convolutions hold.
        npu_conv unit("conv", 0);
        for (const ni::Cmd &c : cmds.cmds()) {
            unit.load(c);
            // The record is copied here, before the next load changes unit.cfg. Layer names are
            // the keys, so they have to be unique in the fixture: a repeated name would keep just
            // its last record.
            out[c.debug().layer_name()] = unit.cfg;
        }
        return out;
    }();
    return m;
}

// Throws on an unknown name, so a mistyped layer name fails the test that uses it instead of
// yielding an empty record. The reference points into the static map of loaded() and stays valid
// for the rest of the run.
const potato_cfg_t &job(const std::string &name)
{
    const auto it = loaded().find(name);
    if (it == loaded().end())
        throw std::runtime_error("no command " + name + " in conv_loads.txt");
    return it->second;
}

// Expected slice of the line buffer. Both ends are inclusive, so depth is end - start + 1: the
// slice from 85 to 169 has a depth of 85.
struct Ram {
    uint32_t start, end, depth;
};
void expectRam(const potato_iftr_rdma_cfg_t &c, Ram r)
{
    EXPECT_EQ(c.ram_start_addr, r.start);
    EXPECT_EQ(c.ram_end_addr, r.end);
    EXPECT_EQ(c.ram_depth, r.depth);
}

// Expected values of one concatenation stage, in the order in which the rows list them.
// line_data_num counts the 256-bit words of the joined line, rounded up, less one: 32 pixels with
// two 128-bit sides make 32 words and give 31. In mode, bit k is set where word k of the pattern
// comes from the side passed first to _load_concat.
struct Stage {
    uint32_t pixel_64b, mode, len, last_en, line_data_num, last_mode, ch0, ch1;
};
void expectStage(const potato_concat_cfg_t &s, Stage w)
{
    EXPECT_EQ(s.pixel_64b, w.pixel_64b);
    EXPECT_EQ(s.concat_mode, w.mode);
    EXPECT_EQ(s.concat_mode_len, w.len);
    EXPECT_EQ(s.last_proc_en, w.last_en);
    EXPECT_EQ(s.line_data_num, w.line_data_num);
    EXPECT_EQ(s.last_concat_mode, w.last_mode);
    EXPECT_EQ(s.last_proc_ch0, w.ch0);
    EXPECT_EQ(s.last_proc_ch1, w.ch1);
}
// A stage that joins nothing. It is expected where at most one side is in use, since a lone side
// is passed on without any work by the stage.
const Stage kCleared{0, 0, 0, 0, 0, 0, 0, 0};

// Compares one read field by field, so that a failure names the field that differs. The wanted
// record is either a literal row or the block of another command, which is how the tests show that
// a convolution repeats its fetch.
void expectRead(const potato_wt_dma_cfg_t &got, const potato_wt_dma_cfg_t &want)
{
    EXPECT_EQ(got.load_weight, want.load_weight);
    EXPECT_EQ(got.bank_sel, want.bank_sel);
    EXPECT_EQ(got.iwgt_bits_rdma, want.iwgt_bits_rdma);
    EXPECT_EQ(got.axi_start_addr, want.axi_start_addr);
    EXPECT_EQ(got.line_num, want.line_num);
    EXPECT_EQ(got.line_stride, want.line_stride);
    EXPECT_EQ(got.burst_size, want.burst_size);
    EXPECT_EQ(got.burst_len, want.burst_len);
}

// Gathers the channels in use into one mask, bit i for channel i, so a test can check the whole
// assignment with one number: 0x33 means channels 0, 1, 4 and 5. Any non-zero rdma_en counts.
uint32_t enabledChannels(const potato_cfg_t &c)
{
    uint32_t m = 0;
    for (int i = 0; i < 8; ++i)
        if (c.pre_process_cfg.iftr_rdma_cfg[i].rdma_en)
            m |= 1u << i;
    return m;
}

} // namespace

TEST(ConvLoad, WaitsFetchesAndJobNumbers)
{
    const potato_cfg_t &w = job("wait");
    EXPECT_EQ(w.potato_cmd_type, 2u);
    EXPECT_EQ(w.eu_id, 0u);
    // Job numbers in a task run from 1 to 65535, so 65535 is still job 65535 of task 0, as in the
    // fetch_small row below, and 65536 is the first number that moves on to the next task.
    const wait_job_cfg_t want{1, 1, 1, 1, 3, 0xFFFFFFFFu}; // sync id 65535: job 65536 = task 1, job 1
    // The byte comparison covers the whole wait record, including members that no assertion names.
    // A wait also has to leave the update block off, which the next check confirms.
    EXPECT_EQ(std::memcmp(&w.wait_job_cfg, &want, sizeof want), 0);
    EXPECT_EQ(w.update_job_cfg.update_en, 0u);

    // The bias table lies straight behind the weights: 4096 + 2304 = 6400 and 65536 + 9216 =
    // 74752. The second address is filled in for mode 21 too, although the size of its table is 0.
    // The all-zero update record of that row is a fetch that announces no job.
    const struct {
        const char *name;
        potato_wt_dma_cfg_t w, bt;
        update_job_cfg_t up;
    } rows[] = {
        // ic 3 and oc 4 of 8 bits count as 16 and 8: 2304 bytes of weights, 96 of bias table.
        {"fetch_small", {1, 0, 8, 4096, 0, 2304, 2304, 1}, {0, 0, 8, 6400, 0, 96, 96, 1}, {1, 0, 65535, 0, 1}},
        // Post-processing mode 21 reads 32 output channels whatever oc says; no bias table.
        {"fetch_mode_21", {1, 0, 8, 65536, 0, 9216, 9216, 1}, {0, 0, 8, 74752, 0, 0, 0, 1}, {0, 0, 0, 0, 0}},
        {"fetch_main", {1, 0, 8, 65536, 0, 9216, 9216, 1}, {0, 0, 8, 74752, 0, 256, 256, 1}, {1, 0, 9, 0, 1}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const potato_cfg_t &c = job(r.name);
        EXPECT_EQ(c.potato_cmd_type, 0u);
        expectRead(c.w_dma_cfg, r.w);
        expectRead(c.bt_dma_cfg, r.bt);
        // A byte comparison says only that something differs, so the job number is printed to help
        // find the cause. The line after it holds a fetch to enabling none of the eight input
        // channels.
        EXPECT_EQ(std::memcmp(&c.update_job_cfg, &r.up, sizeof r.up), 0) << c.update_job_cfg.job_id;
        EXPECT_EQ(enabledChannels(c), 0u);
    }
    // A convolution repeats the weight block of the fetch before it.
    expectRead(job("conv_one").w_dma_cfg, job("fetch_main").w_dma_cfg);
    expectRead(job("conv_one").bt_dma_cfg, job("fetch_main").bt_dma_cfg);
    // This convolution comes after a different fetch and has to carry the 96-byte table of
    // fetch_small, where conv_one carries the 256 bytes of fetch_main. Together the checks show
    // that the blocks follow the fetch in force and are not fixed at the first one.
    expectRead(job("conv_post_mode_1").bt_dma_cfg, job("fetch_small").bt_dma_cfg);
    const update_job_cfg_t task1{1, 1, 1, 0, 1}; // id 65535
    EXPECT_EQ(std::memcmp(&job("conv_post_mode_1").update_job_cfg, &task1, sizeof task1), 0);
}

TEST(ConvLoad, CaseFieldsOfOneInput)
{
    const potato_cfg_t &c = job("conv_one");
    const potato_case_cfg_t &k = c.case_cfg;
    EXPECT_EQ(c.potato_cmd_type, 1u);
    EXPECT_EQ(k.iwgt_bit_width, 8u);
    EXPECT_EQ(k.iftr_bit_width, 8u);
    EXPECT_EQ(k.oftr_bit_width, 8u);
    EXPECT_EQ(k.iftr_ic_num, 16u);
    EXPECT_EQ(k.oftr_oc_num, 32u);
    // The source size and the case size agree here, but they are separate values: the case size is
    // worked back from the output and the padding, as conv_stride_3 shows further down.
    EXPECT_EQ(k.iftr_src_width, 32u);
    EXPECT_EQ(k.iftr_src_height, 17u);
    EXPECT_EQ(k.iftr_width, 32u);
    EXPECT_EQ(k.iftr_height, 17u);
    EXPECT_EQ(k.lastlayer_filter, 1u) << "the low 16 bits of 65537";
    EXPECT_EQ(k.pixel_stride, 1u);
    EXPECT_EQ(k.line_stride, 1u);
    EXPECT_EQ(k.pixel_pool, 1u);
    EXPECT_EQ(k.line_pool, 1u);
    // The weights 1, 2, 4 and 8 put the four flags into one number, so a single comparison tells
    // them apart: 13 means top, left and right without bottom. With a window of three, 17 lines
    // and one padding line leave the 16 output lines checked below, and 32 columns with two
    // padding columns leave 32.
    EXPECT_EQ(k.top_pad + 2 * k.bottom_pad + 4 * k.left_pad + 8 * k.right_pad, 1 + 4 + 8);
    EXPECT_EQ(k.conv_ftr_offset, 2u);
    EXPECT_EQ(k.pad_value, 7u) << "the first padding value";
    EXPECT_EQ(k.oftr_pix_width, 32u);
    EXPECT_EQ(k.oftr_pix_height, 16u);
    EXPECT_EQ(k.ic_lc_mode, 0u);
    EXPECT_EQ(k.oc_lc_mode, 0u);
    EXPECT_EQ(k.post_process_mode, 0u);
    EXPECT_EQ(k.conv_add_iftr_signed, 1u);
    EXPECT_EQ(k.oftr_bit16_signed, 1u);
    EXPECT_EQ(k.oftr_pad, 0u);
    EXPECT_EQ(k.grp_conv_mode, 0u);
    EXPECT_EQ(k.drc_en, 0u);
    // Line counts are stored less one, so 16 output lines appear as 15. A line is 32 pixels of 32
    // channels of 8 bits, 1024 bytes, which is both stride and burst size: the lines lie end to
    // end. The unsigned sum of the further counts and strides is 0 when no second or third
    // dimension is used.
    const potato_out_dma_cfg_t &o = k.out_dma_cfg;
    EXPECT_EQ(o.axi_start_addr, 32768u);
    EXPECT_EQ(o.line_num_0, 15u);
    EXPECT_EQ(o.line_stride_0, 1024u);
    EXPECT_EQ(o.line_num_1 + o.line_stride_1 + o.line_num_3 + o.line_stride_3, 0u);
    EXPECT_EQ(o.burst_size, 1024u);
    EXPECT_EQ(o.burst_len, 2u);
    EXPECT_EQ(o.jump_en, 0u);

    const potato_pre_process_cfg_t &p = c.pre_process_cfg;
    EXPECT_EQ(enabledChannels(c), 1u);
    // The same arithmetic holds on the input side: 32 pixels of 16 channels of 8 bits are 512
    // bytes a line, and 17 lines are stored as 16. As the only input, the channel gets the whole
    // line buffer of 256 entries.
    const potato_iftr_rdma_cfg_t &ch = p.iftr_rdma_cfg[0];
    EXPECT_EQ(ch.ic_num, 16u);
    EXPECT_EQ(ch.axi_start_addr, 0u);
    EXPECT_EQ(ch.line_num, 16u);
    EXPECT_EQ(ch.line_stride, 512u);
    EXPECT_EQ(ch.burst_size, 512u);
    EXPECT_EQ(ch.burst_len, 1u);
    EXPECT_EQ(ch.line_last_len, 4u);
    expectRam(ch, {0, 255, 256});
    // A single input gives no stage two sides to join, so all of them stay cleared. The shuffle
    // words checked next are then the identity, in which hexadecimal digit i holds the value i.
    for (const auto *s : {&p.concat_cfg_ch10, &p.concat_cfg_ch3210, &p.concat_cfg_ch76543210})
        expectStage(*s, kCleared);
    for (uint32_t w : {p.shuffle_mode_54, p.shuffle_mode_76, p.shuffle_mode_3210, p.shuffle_mode_76543210})
        EXPECT_EQ(w, 0x76543210u);
    // One batch of 17 lines with 16 beats each makes 272 beats, stored less one as 271. The 16
    // beats come from 32 pixels of 128 bits, 4096 bits in all.
    EXPECT_EQ(p.batch_vtimes, 1u);
    EXPECT_EQ(p.batch_line_cycles0, 17u * 16 - 1) << "16 beats of 256 bits a line";
    EXPECT_EQ(p.batch_line_cycles1, 15u);
    EXPECT_EQ(p.batch_pad_en + p.batch_del_en, 0);
    const potato_yuv2rgb_cfg_t &y = p.yuv2rgb_cfg;
    EXPECT_EQ(y.ch10_cv_en, 0u);
    // The coefficients are gathered into an array so that one comparison covers all twelve. They
    // are filled in although ch10_cv_en is 0: the enable bit decides on the conversion, not the
    // presence of coefficients.
    const int16_t coeff[12] = {y.C00, y.C01, y.C02, y.C10, y.C11, y.C12, y.C20, y.C21, y.C22, y.OF_Y, y.OF_U, y.OF_V};
    const int16_t want[12] = {16384, -16, 22965, 16384, -5632, -11701, 16384, 29035, 16, 0, -128, -128};
    EXPECT_EQ(std::memcmp(coeff, want, sizeof want), 0);
}

TEST(ConvLoad, ConvolutionCases)
{
    // The part of a row's name before the colon is the layer name to look up, and the rest says
    // what the row is about. A new row therefore needs a colon in its name and a command of that
    // layer name in the fixture.
    const struct {
        const char *name;
        std::function<void(const potato_cfg_t &)> check;
    } rows[] = {
        {"conv_three: one slice of the line buffer each, the 10 and 3210 stages",
         [](const potato_cfg_t &c) {
             // The 256 entries of the line buffer are divided by the number of inputs, rounding
             // down: 256 / 3 = 85, and the last entry stays unused. The third input starts at
             // 17408, which is twice 8704, the size of 17 lines of 512 bytes.
             const auto &p = c.pre_process_cfg;
             EXPECT_EQ(enabledChannels(c), 0x7u);
             expectRam(p.iftr_rdma_cfg[0], {0, 84, 85});
             expectRam(p.iftr_rdma_cfg[1], {85, 169, 85});
             expectRam(p.iftr_rdma_cfg[2], {170, 254, 85});
             EXPECT_EQ(p.iftr_rdma_cfg[2].axi_start_addr, 17408u);
             expectStage(p.concat_cfg_ch10, {0, 2, 0, 0, 31, 2, 0, 0});
             expectStage(p.concat_cfg_ch32, kCleared);
             // Two words a pixel against one: the pattern repeats, bits 2 and 5.
             expectStage(p.concat_cfg_ch3210, {0, 36, 2, 0, 47, 2, 0, 0});
             expectStage(p.concat_cfg_ch76543210, kCleared);
             // Three inputs of 128 bits make pixels of 384 bits, so a line of 32 pixels takes 48
             // beats of 256 bits instead of the 16 of a single input.
             EXPECT_EQ(p.batch_line_cycles0, 17u * 48 - 1);
         }},
        {"conv_unpooled: normal, normal, unpooled, unpooled on channels 0, 1, 4, 5",
         [](const potato_cfg_t &c) {
             // Unpooled inputs go to the upper channels, where the unpooling of pair 54 applies to
             // both at once, while the normal ones fill channels 0 and 1. The fifth channel starts
             // 1152 bytes after the fourth, which is 9 times the 128 bytes of a 16-pixel line at
             // 64 bits.
             const auto &p = c.pre_process_cfg;
             EXPECT_EQ(enabledChannels(c), 0x33u);
             EXPECT_EQ(p.unpool_cfg_ch54.unpool_en, 1u);
             EXPECT_EQ(p.unpool_cfg_ch76.unpool_en, 0u);
             EXPECT_EQ(p.iftr_rdma_cfg[4].axi_start_addr, 17408u);
             EXPECT_EQ(p.iftr_rdma_cfg[5].axi_start_addr, 18560u);
             for (int k : {0, 1, 4, 5})
                 EXPECT_EQ(p.iftr_rdma_cfg[k].ram_depth, 64u) << k;
             expectRam(p.iftr_rdma_cfg[5], {192, 255, 64});
             // Two 64-bit sides of width 16, then the merged 128-bit pixels doubled.
             expectStage(p.concat_cfg_ch54, {1, 2, 0, 0, 7, 2, 0, 0});
             expectStage(p.unpool_cfg_ch54.unpool_pixel_concat_cfg, {0, 2, 0, 0, 15, 2, 0, 0});
             expectStage(p.concat_cfg_ch7654, kCleared);
             // The last stage joins two normal words and one unpooled word a pixel. Its pattern of
             // three positions is written twice, giving bits 2 and 5, the value 36, because the
             // output takes two words at a time and three is odd.
             expectStage(p.concat_cfg_ch76543210, {0, 36, 2, 0, 47, 2, 0, 0});
             EXPECT_EQ(c.case_cfg.iftr_src_width, 32u) << "the first input is not unpooled";
         }},
        {"conv_yuv: luma and repeated chroma lines on channels 0 and 1",
         [](const potato_cfg_t &c) {
             // The luma plane is 64 lines of 64 bytes, so the chroma plane begins at 4096. It has
             // 32 lines, and line_repeat is set for it alone: the weighted sum is 1 only with luma
             // at 0 and chroma at 1. Both planes count as 16 channels and share the line buffer in
             // halves.
             const auto &p = c.pre_process_cfg;
             const auto &y = p.iftr_rdma_cfg[0], &uv = p.iftr_rdma_cfg[1];
             EXPECT_EQ(enabledChannels(c), 0x3u);
             EXPECT_EQ(y.axi_start_addr, 0u);
             EXPECT_EQ(uv.axi_start_addr, 4096u);
             EXPECT_EQ(y.line_num, 63u);
             EXPECT_EQ(uv.line_num, 31u);
             EXPECT_EQ(y.line_repeat * 2 + uv.line_repeat, 1);
             EXPECT_EQ(y.line_stride + uv.burst_size, 128u);
             EXPECT_EQ(y.ic_num + uv.ic_num, 32u);
             expectRam(y, {0, 127, 128});
             expectRam(uv, {128, 255, 128});
             expectStage(p.concat_cfg_ch10, {0, 2, 0, 0, 63, 2, 0, 0});
             EXPECT_EQ(p.yuv2rgb_cfg.ch10_cv_en, 1u);
             EXPECT_EQ(p.yuv2rgb_cfg.C21, 29035);
             EXPECT_EQ(p.shuffle_mode_76543210, 0x76543210u);
             EXPECT_EQ(p.batch_line_cycles0, 32u * 64 - 1);
             EXPECT_EQ(c.case_cfg.iftr_height, 64u) << "96 lines hold 64 luma lines";
         }},
        {"conv_yuv_odd: an odd width ends each line with a half word",
         [](const potato_cfg_t &c) {
             // The width is 63, which the chroma address confirms: 64 lines of 63 bytes are 4032.
             // Two 128-bit words a pixel give 63 joined words, stored as 62, and the last_proc
             // fields are set because each side ends on an odd word.
             expectStage(c.pre_process_cfg.concat_cfg_ch10, {0, 2, 0, 1, 62, 2, 1, 1});
             EXPECT_EQ(c.pre_process_cfg.iftr_rdma_cfg[1].axi_start_addr, 4032u);
         }},
        {"conv_normal_add: the add input on channel 7, four slices",
         [](const potato_cfg_t &c) {
             // The mask 0x87 is channels 0 to 2 plus 7. The add input takes a share of the line
             // buffer like the others, so four inputs get 64 entries each. Its address 26112 is
             // three times 8704, straight behind the three inputs, and its 16 lines of 32 channels
             // have the shape of an output, not of an input.
             const auto &p = c.pre_process_cfg;
             EXPECT_EQ(enabledChannels(c), 0x87u);
             expectRam(p.iftr_rdma_cfg[2], {128, 191, 64});
             expectRam(p.iftr_rdma_cfg[7], {192, 255, 64});
             EXPECT_EQ(p.iftr_rdma_cfg[7].axi_start_addr, 26112u);
             EXPECT_EQ(p.iftr_rdma_cfg[7].line_num, 15u);
             EXPECT_EQ(p.iftr_rdma_cfg[7].ic_num, 32u);
             EXPECT_EQ(c.case_cfg.post_process_mode, 4u);
             EXPECT_EQ(c.case_cfg.plus_blend_mode, 1u);
         }},
        {"conv_fp32_add: the add input on channel 7, plus mode not taken",
         [](const potato_cfg_t &c) {
             // Two inputs halve the line buffer, so channel 7 gets entries 128 to 255. The plus
             // mode stays 0 because it is taken over just for post-processing modes 24 and 25.
             EXPECT_EQ(enabledChannels(c), 0x81u);
             expectRam(c.pre_process_cfg.iftr_rdma_cfg[7], {128, 255, 128});
             EXPECT_EQ(c.case_cfg.fp32_add_mode, 2u);
             EXPECT_EQ(c.case_cfg.plus_blend_mode, 0u);
         }},
        {"conv_tone_curve: values cut to their fields",
         [](const potato_cfg_t &c) {
             // The table entries are kept in 16 bits, so 70000 is stored as 4464, while the steps
             // are wider. The entry after the three given samples is 0.
             const potato_idrc_cfg_t &t = c.case_cfg.teng_idrc_cfg;
             EXPECT_EQ(c.case_cfg.drc_en, 1u);
             EXPECT_EQ(t.input_signed, 1u);
             EXPECT_EQ(t.output_signed, 0u);
             EXPECT_EQ(t.output_bitwidth, 1u) << "log2(16 / 8)";
             EXPECT_EQ(t.lut_data[0], 1u);
             EXPECT_EQ(t.lut_data[1], 70000u & 0xffff);
             EXPECT_EQ(t.lut_data[2], 3u);
             EXPECT_EQ(t.lut_data[3], 0u);
             EXPECT_EQ(t.step[0], 1u);
             EXPECT_EQ(t.step[1], 4096u);
             EXPECT_EQ(t.position[1], 16u);
             EXPECT_EQ(t.drc_section_len, 2u);
             EXPECT_EQ(t.lut_replace, 1u);
         }},
        {"conv_output_jumps: three output regions, 768 bytes, eight groups",
         [](const potato_cfg_t &c) {
             // Two jumps separate three regions, and the third slot repeats the second jump
             // instead of being left at 0. The weighted sum 331 checks three line counts at once:
             // 3, 3 and 1, each stored less one.
             const potato_out_dma_cfg_t &o = c.case_cfg.out_dma_cfg;
             EXPECT_EQ(o.jump_en, 1u);
             const uint32_t thr[3] = {33792, 34816, 34816};
             const int32_t skip[3] = {3072, 6144, 6144};
             EXPECT_EQ(std::memcmp(o.jump_thr, thr, sizeof thr), 0);
             EXPECT_EQ(std::memcmp(o.jump_skip, skip, sizeof skip), 0);
             EXPECT_EQ(o.line_num_0 * 100 + o.line_num_1 * 10 + o.line_num_2, 331u);
             EXPECT_EQ(o.line_stride_2, 512u);
             EXPECT_EQ(c.case_cfg.oftr_pad, 0u);
             EXPECT_EQ(c.case_cfg.grp_conv_mode, 2u) << "log2(6) truncated";
         }},
        {"conv_post_mode_1: 32 output channels, 800 output bytes padded",
         [](const potato_cfg_t &c) {
             // The input figure is worked out in whole numbers: 128 / 3 = 42, 42 / 8 = 5, and
             // log2(5) is cut to 2. Up to four lines of 24 bits therefore share a 128-bit word,
             // where a fifth would still fit but is not a power of two.
             const auto &k = c.case_cfg;
             EXPECT_EQ(k.post_process_mode, 1u);
             EXPECT_EQ(k.oftr_oc_num, 32u);
             EXPECT_EQ(k.oc_lc_mode, 3u) << "log2(32 / 4)";
             EXPECT_EQ(k.ic_lc_mode, 2u) << "log2(128 / 3 / 8)";
             EXPECT_EQ(k.iftr_ic_num, 16u);
             EXPECT_EQ(k.oftr_pad, 1u);
             // Line concatenation widens the single input of 24-bit pixels to 96.
             EXPECT_EQ(c.pre_process_cfg.batch_line_cycles0, 8u * 50 - 1);
         }},
        {"conv_line_concat: two channels of 8 bits packed eight lines a word",
         [](const potato_cfg_t &c) {
             // Two channels of 8 bits are 16 bits, of which eight fit in a word of 128, hence
             // log2(8) = 3. The channel count grows by the same factor, 2 times 8 = 16.
             EXPECT_EQ(c.case_cfg.ic_lc_mode, 3u);
             EXPECT_EQ(c.case_cfg.iftr_ic_num, 16u);
             EXPECT_EQ(c.pre_process_cfg.batch_line_cycles0, 17u * 32 - 1);
         }},
        {"conv_input_jumps: an unaligned start and two regions",
         [](const potato_cfg_t &c) {
             // With two regions there is a single jump, and it is repeated in all three slots.
             // Threshold and skip add up to a round address: 4008 + 88 = 4096.
             const auto &ch = c.pre_process_cfg.iftr_rdma_cfg[0];
             EXPECT_EQ(ch.line_last_len, 3u);
             EXPECT_EQ(ch.burst_size, 516u) << "whole 32-byte beats from 0 to 544";
             EXPECT_EQ(ch.jump_en, 1u);
             const uint32_t thr[3] = {4008, 4008, 4008};
             const int32_t skip[3] = {88, 88, 88};
             EXPECT_EQ(std::memcmp(ch.jump_thr, thr, sizeof thr), 0);
             EXPECT_EQ(std::memcmp(ch.jump_skip, skip, sizeof skip), 0);
         }},
        {"conv_stride_3: a one-pixel output of a stride-3 window",
         [](const potato_cfg_t &c) {
             // The case size comes from the output size: one output pixel needs a window of three
             // columns, of which the left padding supplies one. Five output lines at stride 3 need
             // 15 lines, less one padding line at the top and one at the bottom.
             EXPECT_EQ(c.case_cfg.iftr_width, 2u) << "3 - left pad";
             EXPECT_EQ(c.case_cfg.iftr_height, 13u) << "5 x 3 - top - bottom";
         }},
        {"conv_odd_stride_2: an odd height under line stride 2",
         [](const potato_cfg_t &c) {
             EXPECT_EQ(c.pre_process_cfg.batch_del_en, 0u);
             EXPECT_EQ(c.pre_process_cfg.batch_line_cycles1, 15u);
             EXPECT_EQ(c.case_cfg.oftr_pix_height, 9u);
         }},
        {"conv_batches: two vertical batches of 17 lines",
         [](const potato_cfg_t &c) {
             // The beat count is that of one batch, the same 17 lines of 16 beats as in conv_one,
             // and batch_vtimes carries the repetition. Padding and deletion are both on, since
             // each flag adds 1 to the sum.
             const auto &p = c.pre_process_cfg;
             EXPECT_EQ(p.batch_vtimes, 2u);
             EXPECT_EQ(p.batch_pad_en + p.batch_del_en, 2);
             EXPECT_EQ(p.batch_line_cycles0, 17u * 16 - 1);
             EXPECT_EQ(c.case_cfg.iftr_height, 17u);
         }},
        {"conv_1x1: twice the width, 256-bit pixels",
         [](const potato_cfg_t &c) {
             EXPECT_EQ(c.case_cfg.iftr_width, 200u);
             EXPECT_EQ(c.case_cfg.conv_1x1_opt, 1u);
             EXPECT_EQ(c.pre_process_cfg.batch_line_cycles0, 8u * 100 - 1);
         }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Cuts the layer name off at the colon. The full name stays in the trace, so a failure
        // still shows the description.
        const std::string name(r.name, std::strchr(r.name, ':') - r.name);
        r.check(job(name));
    }
}

namespace {

// A convolution of the given inputs ("n" normal, "u" unpooled: 128-bit
// pixels, 16 wide or 8 wide before the doubling) after a fetch.
potato_cfg_t withInputs(const std::string &kinds)
{
    std::string text = "id: 1 conv { batch_h_cnt: 1 l_stride: 1 p_stride: 1 output_ocm { addr: 0 addrsize: 64 subsize: 64 } ";
    uint32_t at = 0;
    for (char k : kinds) {
        // An unpooled input starts at half the width so that after doubling it matches the 16
        // pixels of a normal one. At 16 bytes a pixel the lines are 128 and 256 bytes, and the
        // inputs lie end to end from address 0.
        const uint32_t width = k == 'u' ? 8 : 16;
        text += string_format("inputs { from_ocm { addr: %u addrsize: %u subsize: %u step: %u times: 1 } line_count: 1 "
                              "bit: 8 c: 16 width: %u %s} ",
                              at, width * 16, width * 16, width * 16, width, k == 'u' ? "unpool: true " : "");
        at += width * 16;
    }
    text += "}";
    npu_conv unit("conv", 1);
    // The fetch has to be loaded first: the channel counts and bit widths in it are part of what
    // the convolution's case is built from.
    unit.load(nbt::parseCmd("fetch { from_ocm { addr: 0 addrsize: 64 subsize: 64 } ic: 16 oc: 32 w_bit: 8 if_bit: 8 }"));
    unit.load(nbt::parseCmd(text));
    return unit.cfg;
}

} // namespace

// In these rows normal inputs fill the channels from 0 and unpooled ones start at 4, or at 6 once
// a fifth normal input has taken channel 4. Unpooling is switched on for a whole pair, so the two
// kinds never share one: "nnnnnu" puts five on channels 0 to 4 and one on 6, giving 0x5f.
TEST(ConvLoad, ChannelAssignment)
{
    const struct {
        const char *kinds;
        uint32_t channels, unpool54, unpool76;
    } rows[] = {
        {"nnuu", 0x33, 1, 0},     {"nnnnnu", 0x5f, 0, 1},  {"nnnnnnu", 0x7f, 0, 1}, {"u", 0x10, 1, 0},
        {"nuu", 0x31, 1, 0},      {"nnnnuu", 0x3f, 1, 0},  {"uuuu", 0xf0, 1, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kinds);
        const potato_cfg_t c = withInputs(r.kinds);
        EXPECT_EQ(enabledChannels(c), r.channels);
        EXPECT_EQ(c.pre_process_cfg.unpool_cfg_ch54.unpool_en, r.unpool54);
        EXPECT_EQ(c.pre_process_cfg.unpool_cfg_ch76.unpool_en, r.unpool76);
    }
}

TEST(ConvLoad, ConcatenationStages)
{
    // Builds an enabled side. The last member is the pixel width in bits, derived from bits and
    // channels so that the rows cannot contradict themselves: 8 bits of 16 channels give 128.
    auto side = [](uint32_t bits, uint32_t c, uint32_t width, uint32_t shuffle = 0) {
        return concat_info_t{1, bits, c, width, shuffle, bits * c};
    };
    // The sides stand in the order of the arguments of _load_concat, first one and then zero, and
    // that order matters: swapping the shuffles 1 and 0 of two 64-bit sides changes the result
    // from 3 to 2. The last three columns describe the merged side, whose channels and pixel width
    // are the sums of both.
    const struct {
        const char *name;
        concat_info_t one, zero;
        Stage stage;
        uint32_t shuffle, c, pix;
    } rows[] = {
        {"two one-word sides", side(8, 16, 4), side(8, 16, 4), {0, 2, 0, 0, 3, 2, 0, 0}, 0, 32, 256},
        {"one word and two words: the pattern repeats", side(8, 32, 4), side(8, 16, 4), {0, 54, 2, 0, 5, 2, 0, 0}, 0, 48,
         384},
        {"width 5 of one word each", side(8, 16, 5), side(8, 16, 5), {0, 2, 0, 1, 4, 2, 1, 1}, 0, 32, 256},
        {"64-bit sides of width 7", side(8, 8, 7), side(8, 8, 7), {1, 2, 0, 1, 3, 2, 0, 0}, 0, 16, 128},
        {"64-bit sides, shuffles 0 and 1", side(8, 8, 8, 1), side(8, 8, 8, 0), {1, 2, 0, 0, 3, 2, 0, 0}, 3, 16, 128},
        {"64-bit sides, shuffles 1 and 0", side(8, 8, 8, 0), side(8, 8, 8, 1), {1, 2, 0, 0, 3, 2, 0, 0}, 2, 16, 128},
        {"64-bit sides, shuffles 2 and 1", side(8, 8, 8, 2), side(8, 8, 8, 1), {1, 2, 0, 0, 3, 2, 0, 0}, 4, 16, 128},
        {"32-bit sides of width 8", side(8, 4, 8), side(8, 4, 8), {1, 2, 0, 0, 1, 2, 0, 0}, 1, 8, 64},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        potato_concat_cfg_t s{};
        const concat_info_t m = _load_concat(r.one, r.zero, s);
        expectStage(s, r.stage);
        EXPECT_EQ(m.shuffle_mode, r.shuffle);
        EXPECT_EQ(m.c, r.c);
        EXPECT_EQ(m.pix_width, r.pix);
        EXPECT_EQ(m.width, r.zero.width);
    }
    // One side only: a copy of it, the stage left 0.
    potato_concat_cfg_t s{};
    // A stale value is planted so that the check after the call shows the stage being cleared, not
    // merely left alone. With neither side in use the result is disabled too, which lets the next
    // stage up treat it as absent.
    s.concat_mode = 9;
    const concat_info_t alone = _load_concat(concat_info_t{}, side(8, 16, 4, 3), s);
    EXPECT_EQ(alone.shuffle_mode, 3u);
    EXPECT_EQ(alone.c, 16u);
    expectStage(s, kCleared);
    EXPECT_EQ(_load_concat(concat_info_t{}, concat_info_t{}, s).concat_en, 0u);
    // Unpooling doubles the width; a 64-bit shuffle of 1 becomes 4.
    concat_info_t u = side(8, 8, 6, 1);
    // The side is changed in place, so its new width and shuffle are what a later stage would see.
    // For 32-bit pixels the shuffle goes from 0 to 1 instead.
    _set_unpool_cfg(u, s);
    EXPECT_EQ(u.width, 12u);
    EXPECT_EQ(u.shuffle_mode, 4u);
    concat_info_t v = side(8, 4, 6);
    _set_unpool_cfg(v, s);
    EXPECT_EQ(v.shuffle_mode, 1u);
    EXPECT_EQ(v.width, 12u);
    // Line concatenation widens the channel count.
    concat_info_t w = side(8, 2, 16);
    // Mode 3 means a factor of 2 to the power 3: two channels become 16, and the pixel grows from
    // 16 bits to 128.
    update_concat_if_iclc(w, 3);
    EXPECT_EQ(w.c, 16u);
    EXPECT_EQ(w.pix_width, 128u);
    // A word pattern past 32 positions keeps its first 32.
    potato_concat_cfg_t big{};
    // The first side has 40 words a pixel and the second has one, 41 positions in all. Position 0
    // belongs to the second side and stays clear, positions 1 to 31 are set, and the rest do not
    // fit in the 32-bit mode.
    _do_concat(big, side(8, 16 * 40, 1), side(8, 16, 1), 0);
    EXPECT_EQ(big.concat_mode, 0xfffffffeu);
}

TEST(ConvLoad, JsonCaseMatchesTheMessageForm)
{
    const ni::Cmd fetch = nbt::parseCmd("fetch { ic: 16 oc: 32 w_bit: 4 if_bit: 8 }");
    const ni::Cmd conv = nbt::parseCmd(
        "conv { output_bit: 4 filter_mode_value: -2 p_stride: 2 l_stride: 1 continue_mode: true p_pooling: 2 "
        "l_pooling: 1 padding_top: true padding_right: true conv_ftr_offset: 3 padding_value: 5 post_process_mode: 25 "
        "plus_mode: 2 fp32_add_mode: 0 conv_add_iftr_signed: true oftr_bit16_signed: false conv_1x1_opt: true }");
    potato_case_cfg_t msg;
    // Both records are cleared with memset because they are compared as raw bytes further down,
    // and padding between members has to be equal as well.
    std::memset(&msg, 0, sizeof msg);
    load_case_cfg(conv.conv(), msg, fetch.fetch());
    // The values are varied on purpose: 8.9 has to be cut to 8 and true taken as 1 for the two
    // records to match. The fp32_add_mode key is left out, which has to give the 0 that the
    // message states.
    const nlohmann::json j = nlohmann::json::parse(R"({
        "fetch": {"w_bit": 4, "if_bit": 8.9}, "output_bit": 4, "filter_mode_value": -2, "p_stride": 2, "l_stride": true,
        "continue_mode": true, "p_pooling": 2, "l_pooling": 1, "padding_top": true, "padding_bottom": false,
        "conv_ftr_offset": 3, "padding_right": true, "padding_left": false, "pad_value": 5, "post_process_mode": 25,
        "plus_mode": 2, "conv_add_iftr_signed": true, "oftr_bit16_signed": false, "oftr_sign_out": true,
        "iftr_true_int_mode": true, "conv_1x1_opt": true})");
    potato_case_cfg_t js;
    std::memset(&js, 0, sizeof js);
    load_case_cfg_from_json(j, js);
    EXPECT_EQ(js.oftr_sign_out, 1u);
    EXPECT_EQ(js.iftr_true_int_mode, 1u);
    js.oftr_sign_out = js.iftr_true_int_mode = 0; // the two fields only JSON sets
    EXPECT_EQ(std::memcmp(&js, &msg, sizeof js), 0);
    // The filter value -2 keeps its low 16 bits, 0xfffe. Post-processing mode 25 is stored as 5,
    // just as 23 becomes 3 in the second half of the test.
    EXPECT_EQ(msg.lastlayer_filter, 0xfffeu);
    EXPECT_EQ(msg.post_process_mode, 5u);
    EXPECT_EQ(msg.plus_blend_mode, 2u);

    // "pooling" sets both pools and hides the two others; "plus_mode" is
    // read only for modes 24 and 25; the optional keys default to 0.
    nlohmann::json k = j;
    k["pooling"] = 1;
    // The string works as a trap: reading it as a number would throw, so the load succeeds only if
    // the key is never converted. The same holds for plus_mode under mode 23.
    k["p_pooling"] = "ignored";
    k["post_process_mode"] = 23;
    k["plus_mode"] = "ignored";
    for (const char *o : {"oftr_sign_out", "iftr_true_int_mode", "conv_1x1_opt"})
        k.erase(o);
    k["fp32_add_mode"] = 259;
    potato_case_cfg_t c{};
    // Set beforehand so that the final check shows an absent key writing 0 over an old value
    // instead of leaving it.
    c.conv_1x1_opt = 1;
    load_case_cfg_from_json(k, c);
    EXPECT_EQ(c.pixel_pool, 2u);
    EXPECT_EQ(c.line_pool, 2u);
    EXPECT_EQ(c.post_process_mode, 3u);
    EXPECT_EQ(c.plus_blend_mode, 0u);
    EXPECT_EQ(c.fp32_add_mode, 3u) << "taken as 8 bits";
    EXPECT_EQ(c.oftr_sign_out + c.iftr_true_int_mode + c.conv_1x1_opt, 0);
}
