// The convolution loaders: waits, weight fetches, the convolution case and
// its output write and tone curve, the input read channels, the YUV input,
// the concatenation tree and the case from JSON.
#include "npu_backend/conv_loaders.h"

#include "dma_util.h"
#include "npu_backend/details_addr.h"
#include "npu_backend/npu_errors.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

namespace Tarnwick {

using namespace dmautil;
namespace ni = npu_instructor;

namespace {

// Module tag for the errors raised by the loaders and by the JSON readers further down.
constexpr const char *M = "npu_conv_lib";

// A job number n (a command id + 1) as task and job.
void splitJobNumber(int64_t n, uint32_t &task, uint32_t &job)
{
    // Both sides use this split: loadUpdate for the number a command announces and
    // load_potato_wait for the number waited on. They match only as long as both go through the
    // same arithmetic.
    const uint32_t v = static_cast<uint32_t>(n);
    task = 0;
    job = v;
    // The limit and the divisor differ by one. 65535 stays task 0, job 65535, while 65536 becomes
    // task 1, job 1 and 70000 becomes task 1, job 4465.
    if (v >= 65536) {
        task = v / 65535;
        job = v % 65535;
    }
}

// Fills the block that announces the end of a command. It reads cfg.eu_id, so that field has to be
// set before any loader runs.
void loadUpdate(const ni::Cmd &cmd, potato_cfg_t &cfg)
{
    update_job_cfg_t &u = cfg.update_job_cfg;
    u = update_job_cfg_t{};
    u.eu_id = cfg.eu_id;
    // An id of -1 marks a command that announces nothing; the block then stays zero apart from
    // eu_id.
    if (cmd.id() == -1)
        return;
    u.update_en = 1;
    u.gen_intr_en = 1;
    // The id is widened to 64 bits before the + 1, so the addition cannot overflow a 32-bit id.
    splitJobNumber(static_cast<int64_t>(cmd.id()) + 1, u.task_id, u.job_id);
}

// Base-2 logarithm of an integer quotient, truncated; 0 for 0 (and below).
uint32_t ilog2(int64_t q)
{
    // Counts how often q can be halved before it reaches 1: 8 gives 3, 6 gives 2, and 1 gives 0
    // just like 0.
    uint32_t r = 0;
    while (q > 1) {
        q >>= 1;
        ++r;
    }
    return r;
}

// Element i of a repeated field, after a size test that names it.
template <typename R> auto item(const R &list, int i, int line, const char *func, const char *cond) -> decltype(list.Get(0))
{
    // The caller passes the condition text, so the error names the list in the caller's terms. The
    // result is whatever Get returns, a reference into the message, so the message must outlive
    // it.
    if (!(list.size() > i))
        throw_assertion(M, line, func, cond);
    return list.Get(i);
}

// Called right before a division, so that a field left at its default of 0 ends in a named error
// and not in a division by zero. Other values, negative ones included, pass.
void nonZero(int64_t v, const char *field, int line, const char *func)
{
    if (v == 0)
        throw_invalid_params(M, line, func, "%s is 0, and it divides the sizes derived from it", field);
}

// The low 32 bits of the detail's addresses (the upper half stays 0).
std::vector<uint32_t> addresses(const ni::Detail &d)
{
    // One entry per memory region, in the order get_addr_from_details gives them. fillJumps pairs
    // entry i with addrsize(i), and the loaders read entry 0 directly, so a detail has to yield at
    // least one address.
    std::vector<uint32_t> out;
    for (uint64_t a : get_addr_from_details(d))
        out.push_back(static_cast<uint32_t>(a));
    return out;
}

// The jumps over 2 to 4 on-chip regions: thresholds at the end of each
// region as if they were contiguous, skips to the next region's start,
// unused entries repeating the last used one.
void fillJumps(const std::vector<uint32_t> &a, const ni::Detail &d, uint8_t &en, uint32_t *thr, int32_t *skip,
               const char *func)
{
    // The thresholds run on as if the regions followed the first one without a gap, and each skip
    // is the distance from that running address to the real start. Regions at 0x1000 (size 0x100),
    // 0x4000 (size 0x200) and 0x8000 give thr 0x1100 and 0x1300, skip 0x2F00 and 0x6D00, and the
    // third pair repeats the second.
    const size_t n = a.size();
    if (n < 2) {
        // With a single region there is nothing to jump over; thr and skip are left as the caller
        // had them.
        en = 0;
        return;
    }
    if (!(static_cast<size_t>(d.addrsize_size()) >= n))
        throw_assertion(M, __LINE__, func, "detail.addrsize_size() >= addr_num");
    en = 1;
    thr[0] = a[0] + static_cast<uint32_t>(d.addrsize(0));
    // The subtraction is done unsigned and then read as signed, so a next region at a lower
    // address yields a negative skip: 0x1000 after a threshold of 0x2100 gives -0x1100.
    skip[0] = static_cast<int32_t>(a[1] - thr[0]);
    if (n >= 3) {
        thr[1] = thr[0] + static_cast<uint32_t>(d.addrsize(1));
        skip[1] = static_cast<int32_t>(a[2] - thr[1]);
    } else {
        thr[1] = thr[0];
        skip[1] = skip[0];
    }
    // Counts above 4 do not get this far, because both callers reject them first; thr and skip
    // have three entries.
    if (n == 4) {
        thr[2] = thr[1] + static_cast<uint32_t>(d.addrsize(2));
        skip[2] = static_cast<int32_t>(a[3] - thr[2]);
    } else {
        thr[2] = thr[1];
        skip[2] = skip[1];
    }
}

void setCoefficients(potato_yuv2rgb_cfg_t &y)
{
    // Both input paths load these constants, whether or not conversion is enabled; ch10_cv_en
    // alone decides if they matter. The values have to fit the signed 16-bit range.
    y.C00 = 16384;
    y.C01 = -16;
    y.C02 = 22965;
    y.C10 = 16384;
    y.C11 = -5632;
    y.C12 = -11701;
    y.C20 = 16384;
    y.C21 = 29035;
    y.C22 = 16;
    y.OF_Y = 0;
    y.OF_U = -128;
    y.OF_V = -128;
}

void clearStage(potato_concat_cfg_t &s)
{
    // Used when a stage has at most one live side and so nothing to join. The two last_proc_ch
    // flags are left alone, which means zero for a record that npu_conv::load has just cleared.
    s.pixel_64b = 0;
    s.concat_mode = 0;
    s.concat_mode_len = 0;
    s.last_proc_en = 0;
    s.line_data_num = 0;
    s.last_concat_mode = 0;
}

} // namespace

// Makes the record wait for a command announced by another unit. The first entry of sync_eus is
// the one used; further entries have no effect.
void load_potato_wait(const ni::SyncCmd &sync, potato_cfg_t &cfg)
{
    const ni::SyncEU &e = item(sync.sync_eus(), 0, __LINE__, "load_potato_wait", "sync.sync_eus_size() > 0");
    wait_job_cfg_t &w = cfg.wait_job_cfg;
    w.wait_en = 1;
    w.wait_dog_en = 1;
    w.wait_eu_id = static_cast<uint32_t>(e.eu_idx());
    // The same id + 1 and the same split as in loadUpdate, so the numbers equal those the awaited
    // command announced.
    splitJobNumber(static_cast<int64_t>(e.sync_id()) + 1, w.wait_task_id, w.wait_job_id);
    // The largest value the 32-bit field can hold.
    w.wait_timeout_cycle = 0xFFFFFFFFu;
}

// Describes one fetched block as two reads: the first W bytes go to w_dma_cfg and the remainder to
// bt_dma_cfg. load_conv calls this too, with the remembered fetch, so a convolution record carries
// the same description as its fetch.
void load_weight_dma(const ni::FetchCmd &f, potato_cfg_t &cfg)
{
    const char *fn = "load_weight_dma";
    const uint32_t ic = static_cast<uint32_t>(f.ic()), oc = static_cast<uint32_t>(f.oc());
    const uint32_t wb = static_cast<uint32_t>(f.w_bit()), ib = static_cast<uint32_t>(f.if_bit());
    nonZero(f.if_bit(), "fetch.if_bit", __LINE__, fn);
    uint32_t icp = ic;
    // Small channel counts are raised until one pixel fills 128 bits: 3 channels of 8 bits become
    // 16, while 32 channels stay 32. load_conv applies the same rule for iftr_ic_num, so change
    // both together.
    if (ic * ib < 128)
        icp = 128 / ib;
    uint32_t ocp;
    // This mode fixes the output count at 32 whatever oc is. load_conv does the same for the
    // stored mode 1, which is 21 - 20.
    if (f.post_process_mode() == 21) {
        ocp = 32;
    } else {
        ocp = oc;
        // Output channels are rounded up to 64 bits of weights: 4 channels at 8 bits become 8.
        // w_bit is tested for zero here because this is the one place where it divides.
        if (oc * wb < 64) {
            nonZero(f.w_bit(), "fetch.w_bit", __LINE__, fn);
            ocp = 64 / wb;
        }
    }
    // The size in bytes of the weight part. With ocp 8, icp 16 and 8 bits on both sides: 8 * 16 *
    // 8 * 9 = 9216, / 4 = 2304, * 8 / 8 = 2304. These are integer divisions, so their place in the
    // expression matters.
    const uint32_t W = ((ocp * icp * ib * 9) / 4 * wb) / 8;
    const ni::Detail &d = f.from_ocm();
    // The size of the whole block is subsize times each repeat count; with no repeat counts it is
    // subsize alone.
    uint32_t T = static_cast<uint32_t>(d.subsize());
    for (int32_t t : d.times())
        T *= static_cast<uint32_t>(t);
    const std::vector<uint32_t> a = addresses(d);
    if (!(static_cast<size_t>(d.addrsize_size()) >= a.size()))
        throw_assertion(M, __LINE__, fn, "fetch.from_ocm().addrsize_size() >= addr_num");
    potato_wt_dma_cfg_t &w = cfg.w_dma_cfg;
    w.load_weight = 1;
    w.iwgt_bits_rdma = wb;
    w.axi_start_addr = a[0];
    // Line counts are stored minus one throughout these loaders, so 0 means a single line, here
    // one covering all W bytes.
    w.line_num = 0;
    w.line_stride = W;
    w.burst_size = W;
    w.burst_len = 1;
    potato_wt_dma_cfg_t &b = cfg.bt_dma_cfg;
    b.load_weight = 0;
    b.iwgt_bits_rdma = wb;
    // The second read starts where the first ends. With T = 2560 and W = 2304 it covers 256 bytes
    // at a[0] + 2304. T - W is unsigned, so the block must be at least W bytes long.
    b.axi_start_addr = static_cast<uint32_t>(a[0] + W);
    b.line_num = 0;
    b.line_stride = T - W;
    b.burst_size = T - W;
    b.burst_len = 1;
}

// The update block comes from the command itself and not from the fetch message, as the id belongs
// to the command.
void load_fetch(const ni::Cmd &cmd, potato_cfg_t &cfg)
{
    load_weight_dma(cmd.fetch(), cfg);
    loadUpdate(cmd, cfg);
}

// Copies the fields that need no knowledge of other blocks. Weight and input widths come from the
// fetch, the rest from the convolution. Extents, channel counts and line-concatenation modes are
// filled in by load_conv, which reads the strides, pads and pools set here.
void load_case_cfg(const ni::ConvCmd &q, potato_case_cfg_t &cc, const ni::FetchCmd &f)
{
    cc.iwgt_bit_width = static_cast<uint32_t>(f.w_bit());
    cc.iftr_bit_width = static_cast<uint32_t>(f.if_bit());
    cc.oftr_bit_width = static_cast<uint32_t>(q.output_bit());
    cc.lastlayer_filter = static_cast<uint16_t>(q.filter_mode_value());
    cc.pixel_stride = static_cast<uint32_t>(q.p_stride());
    cc.line_stride = static_cast<uint32_t>(q.l_stride());
    cc.continus_mode = q.continue_mode() ? 1 : 0;
    cc.pixel_pool = static_cast<uint32_t>(q.p_pooling());
    cc.line_pool = static_cast<uint32_t>(q.l_pooling());
    cc.top_pad = q.padding_top() ? 1 : 0;
    cc.bottom_pad = q.padding_bottom() ? 1 : 0;
    cc.right_pad = q.padding_right() ? 1 : 0;
    cc.left_pad = q.padding_left() ? 1 : 0;
    cc.conv_ftr_offset = static_cast<uint32_t>(q.conv_ftr_offset());
    // One pad value is supported: the first in the list, or 0 for an empty list.
    cc.pad_value = q.padding_value_size() > 0 ? static_cast<uint32_t>(q.padding_value(0)) : 0;
    // Stored relative to 20, so 21 becomes 1 and 24 becomes 4. Code that reads cc sees the small
    // number, code that reads the command the large one.
    cc.post_process_mode = static_cast<uint32_t>(q.post_process_mode()) - 20u;
    // The two modes that load_pre_process treats as a normal add. For others the field keeps its
    // earlier value, zero in a cleared record.
    if (q.post_process_mode() == 24 || q.post_process_mode() == 25)
        cc.plus_blend_mode = static_cast<uint32_t>(q.plus_mode());
    cc.conv_add_iftr_signed = q.conv_add_iftr_signed() ? 1 : 0;
    cc.oftr_bit16_signed = q.oftr_bit16_signed() ? 1 : 0;
    cc.conv_1x1_opt = q.conv_1x1_opt() ? 1 : 0;
    cc.fp32_add_mode = static_cast<uint32_t>(q.fp32_add_mode());
    cc.oftr_sign_out = 0;
    cc.iftr_true_int_mode = 0;
}

// Maps the output detail onto a write of up to four nested levels, the first being the innermost
// entry of times. Repeat counts {4, 2} with steps {256, 4096} give line numbers 3, 1, 0, 0 and
// strides 256, 4096, 0, 0.
void load_oftr(const ni::ConvCmd &q, potato_out_dma_cfg_t &o)
{
    const char *fn = "load_oftr";
    const ni::Detail &d = q.output_ocm();
    const std::vector<uint32_t> a = addresses(d);
    o.axi_start_addr = a[0];
    o.burst_size = static_cast<uint32_t>(d.subsize());
    o.burst_len = 2;
    // Levels beyond the fourth are not represented in the record; the steps are needed just for
    // the levels that are used.
    const int levels = std::min(d.times_size(), 4);
    if (!(d.step_size() >= levels))
        throw_assertion(M, __LINE__, fn, "output.step_size() >= output.times_size()");
    // The record has separate fields instead of arrays, so these pointer tables let one loop fill
    // used and unused levels alike.
    uint32_t *num[4] = {&o.line_num_0, &o.line_num_1, &o.line_num_2, &o.line_num_3};
    uint32_t *stride[4] = {&o.line_stride_0, &o.line_stride_1, &o.line_stride_2, &o.line_stride_3};
    for (int k = 0; k < 4; ++k) {
        *num[k] = k < levels ? static_cast<uint32_t>(d.times(k)) - 1u : 0u;
        *stride[k] = k < levels ? static_cast<uint32_t>(d.step(k)) : 0u;
    }
    const size_t ocm_num = a.size();
    // Tested before fillJumps, which can describe at most three jumps.
    if (!(ocm_num <= 4))
        throw_assertion(M, 741, fn, "ocm_num <= 4");
    fillJumps(a, d, o.jump_en, o.jump_thr, o.jump_skip, fn);
}

// Copies the tone curve after testing the three list lengths against the fixed arrays, so an
// oversized list throws before anything is written. Shorter lists leave the remaining entries as
// they were.
void load_conv_drc(const ni::ConvCmd &q, potato_idrc_cfg_t &t)
{
    const char *fn = "load_conv_drc";
    const ni::ConvDrcParam &p = q.drc();
    if (p.lut_data_size() > 257)
        throw_invalid_params(M, __LINE__, fn, "drc.lut_data holds %d values, at most 257 fit", p.lut_data_size());
    if (p.step_size() > 16)
        throw_invalid_params(M, __LINE__, fn, "drc.step holds %d values, at most 16 fit", p.step_size());
    if (p.start_size() > 16)
        throw_invalid_params(M, __LINE__, fn, "drc.start holds %d values, at most 16 fit", p.start_size());
    nonZero(p.output_bitwidth(), "drc.output_bitwidth", __LINE__, fn);
    t.input_signed = p.input_sign() ? 1 : 0;
    t.output_signed = p.output_sign() ? 1 : 0;
    // Stores how often the width halves from 16 bits: 16 gives 0, 8 gives 1 and 4 gives 2.
    t.output_bitwidth = static_cast<uint8_t>(ilog2(16 / static_cast<int64_t>(p.output_bitwidth())));
    for (int k = 0; k < p.lut_data_size(); ++k)
        t.lut_data[k] = static_cast<uint16_t>(p.lut_data(k));
    for (int k = 0; k < p.step_size(); ++k)
        t.step[k] = sat<uint32_t>(p.step(k));
    for (int k = 0; k < p.start_size(); ++k)
        t.position[k] = static_cast<uint16_t>(p.start(k));
    // The section count is the length of the step list, which the test above limits to 16.
    t.drc_section_len = static_cast<uint8_t>(p.step_size());
    t.lut_replace = static_cast<uint8_t>(p.lut_replace());
}

// Sets up one read channel for one input; load_pre_process uses it for the ordinary inputs and
// again for the add input. The line-buffer range is not set here, because it depends on how many
// channels end up in use.
void load_iftr(const ni::Input &in, potato_iftr_rdma_cfg_t &ch)
{
    const char *fn = "load_iftr";
    ch.rdma_en = 1;
    ch.burst_len = 1;
    ch.line_repeat = 0;
    ch.ic_num = static_cast<uint32_t>(in.c());
    const ni::Detail &d = in.from_ocm();
    const std::vector<uint32_t> a = addresses(d);
    ch.axi_start_addr = a[0];
    // Just the first repeat level is used: its count minus one becomes line_num and its step the
    // line stride.
    ch.line_num = static_cast<uint32_t>(item(d.times(), 0, __LINE__, fn, "input.from_ocm().times_size() > 0")) - 1u;
    ch.line_stride = static_cast<uint32_t>(item(d.step(), 0, __LINE__, fn, "input.from_ocm().step_size() > 0"));
    if (!(ch.axi_start_addr % 8 == 0))
        throw_assertion(M, 192, fn, "cfg.axi_start_addr % 8 == 0");
    const uint32_t S = static_cast<uint32_t>(d.subsize());
    // Positions, in 8-byte words, of the start and the end of a line within a 32-byte group. The
    // burst is then widened to whole groups. A start of 0x1008 with 40 bytes ends at 0x1030, so
    // head is 1, tail is 2, line_last_len is 2 and burst_size is 40 + 8 * (1 + 4 - 2) = 64.
    const uint32_t head = (a[0] >> 3) & 3u, tail = ((a[0] + S) >> 3) & 3u;
    if (tail == 0) {
        // The line ends on a group border, so the last group is full and only the head has to be
        // added: 56 bytes from 0x1008 give 56 + 8 = 64.
        ch.line_last_len = 4;
        ch.burst_size = S + 8u * head;
    } else {
        ch.line_last_len = tail;
        ch.burst_size = S + 8u * (head + 4u - tail);
    }
    const size_t ocm_num = a.size();
    if (!(ocm_num <= 4))
        throw_assertion(M, 212, fn, "ocm_num <= 4");
    fillJumps(a, d, ch.jump_en, ch.jump_thr, ch.jump_skip, fn);
}

// Builds a leaf of the concatenation tree. A channel without an input yields an all-zero value
// whose concat_en of 0 makes _load_concat pass over it. pix_width is the bits of one pixel over
// all its channels, such as 16 channels * 8 bits = 128.
concat_info_t make_concat(const ni::Input *in, const potato_iftr_rdma_cfg_t &ch)
{
    concat_info_t c{};
    if (ch.rdma_en && in) {
        c.concat_en = 1;
        c.bits = static_cast<uint32_t>(in->bit());
        c.c = static_cast<uint32_t>(in->c());
        c.width = static_cast<uint32_t>(in->width());
        c.shuffle_mode = 0;
        c.pix_width = c.bits * c.c;
    }
    return c;
}

uint32_t shuffle_word(uint32_t mode)
{
    static const std::map<uint32_t, uint32_t> table{
        {0, 0x76543210u}, {1, 0x75643120u}, {2, 0x76513240u}, {3, 0x73546210u}, {4, 0x73516240u}};
    // Modes 0 to 4 are the ones that the tree and the unpool step produce; at() throws
    // std::out_of_range for another value.
    return table.at(mode);
}

// Writes the settings of one stage that joins two streams; mind that the high side comes first in
// the argument list. w0 and w1 count the 128-bit words per line from each side and L those of the
// joined line. Mode 0 is for pixels of whole 128-bit words, mode 1 for 64-bit and mode 2 for
// 32-bit pixels.
void _do_concat(potato_concat_cfg_t &s, const concat_info_t &concat_1, const concat_info_t &concat_0, int mode)
{
    const char *fn = "_do_concat";
    uint32_t w0, w1, L;
    if (mode == 0) {
        if (!(concat_0.pix_width % 128 == 0 && concat_1.pix_width % 128 == 0))
            throw_assertion(M, 265, fn, "concat_0.pix_width % 128 == 0 && concat_1.pix_width % 128 == 0");
        const uint32_t q0 = concat_0.pix_width / 128, q1 = concat_1.pix_width / 128;
        const uint32_t N = q0 + q1;
        w0 = concat_0.width * q0;
        w1 = concat_1.width * q1;
        L = w0 + w1;
        s.pixel_64b = 0;
        // The pattern has one bit per word, 0 for the low side and 1 for the high side, and must
        // cover an even number of words. An odd N is therefore laid out twice. q0 = q1 = 1 gives
        // pattern 2 with length 0; q0 = 1 and q1 = 2 give bits 1, 2, 4 and 5, which is 0x36, with
        // length 2.
        const int r = N % 2 == 0 ? 1 : 2;
        s.concat_mode_len = N % 2 == 0 ? N / 2 - 1 : N - 1;
        uint32_t pattern = 0;
        uint64_t p = 0;
        for (int k = 0; k < r; ++k) {
            p += q0;
            // Positions of 32 and above add nothing.
            for (uint32_t j = 0; j < q1 && p < 32; ++j, ++p)
                pattern |= 1u << p;
            if (p >= 32)
                break;
        }
        s.concat_mode = pattern;
        // For an odd line length this takes the pattern bit of the last word of a pixel, guarded
        // so that the shift stays below 32. An even length uses 2, as in the other modes.
        s.last_concat_mode = L % 2 == 1 ? (N - 1 < 32 ? (pattern >> (N - 1)) & 1u : 0u) : 2u;
    } else if (mode == 1) {
        if (!(concat_0.pix_width == 64 && concat_1.pix_width == 64))
            throw_assertion(M, 305, fn, "concat_0.pix_width == 64 && concat_1.pix_width == 64");
        s.pixel_64b = 1;
        s.concat_mode = 2;
        s.concat_mode_len = 0;
        s.last_concat_mode = 2;
        // Two 64-bit pixels share a word, so each side is rounded up on its own: a width of 5
        // gives 3 words per side, but 5 joined words.
        w0 = (concat_0.width + 1) >> 1;
        w1 = (concat_1.width + 1) >> 1;
        L = concat_0.width;
    } else if (mode == 2) {
        if (!(concat_0.pix_width == 32 && concat_1.pix_width == 32))
            throw_assertion(M, 318, fn, "concat_0.pix_width == 32 && concat_1.pix_width == 32");
        if (!(concat_0.width % 2 == 0))
            throw_assertion(M, 319, fn, "concat_0.width % 2 == 0");
        s.pixel_64b = 1;
        s.concat_mode = 2;
        s.concat_mode_len = 0;
        s.last_concat_mode = 2;
        // Four 32-bit pixels share a word. A width of 10 gives h = 5, then 3 words per side and 5
        // joined words. The width must be even, or the halving would drop a pixel.
        const uint32_t h = concat_0.width / 2;
        w0 = (h + 1) >> 1;
        w1 = ((concat_1.width >> 1) + 1) >> 1;
        L = h;
    } else {
        throw_assertion(M, 332, fn, "false");
    }
    // Words leave in pairs and the count is stored minus one: L = 5 gives 3 - 1 = 2.
    s.line_data_num = (L + 1) / 2 - 1;
    // An odd count on either side or in the joined line leaves half a pair at the end, which needs
    // the extra step; the channel flags tell which side is odd.
    if (w0 % 2 == 1 || w1 % 2 == 1 || L % 2 == 1) {
        s.last_proc_en = 1;
        s.last_proc_ch0 = static_cast<uint8_t>(w0 % 2);
    } else {
        s.last_proc_en = 0;
        s.last_proc_ch0 = 0;
    }
    // Needs no branch: where last_proc_en is 0, w1 is even and this stores 0.
    s.last_proc_ch1 = static_cast<uint8_t>(w1 % 2);
}

// One node of the tree: it fills stage s and returns the description of the joined stream for the
// next node. With one live side that side passes through unchanged, shuffle mode included, and
// with none the result is all zero. The high side is again the first argument.
concat_info_t _load_concat(concat_info_t concat_1, concat_info_t concat_0, potato_concat_cfg_t &s)
{
    const char *fn = "_load_concat";
    concat_info_t r{};
    if (concat_0.concat_en && concat_1.concat_en) {
        // The sides are joined pixel by pixel, so they must agree in sample width and line width;
        // only the channel counts may differ.
        if (!(concat_0.bits == concat_1.bits))
            throw_assertion(M, 371, fn, "concat_0.bits == concat_1.bits");
        if (!(concat_0.width == concat_1.width))
            throw_assertion(M, 372, fn, "concat_0.width == concat_1.width");
        r.concat_en = 1;
        r.bits = concat_0.bits;
        r.width = concat_0.width;
        r.c = concat_0.c + concat_1.c;
        r.pix_width = r.bits * r.c;
        // Two 32-bit sides make a 64-bit pixel whose parts are interleaved, recorded as shuffle
        // mode 1 for a later stage to undo.
        if (concat_0.pix_width == 32 && concat_1.pix_width == 32) {
            r.shuffle_mode = 1;
            _do_concat(s, concat_1, concat_0, 2);
        } else if (concat_0.pix_width == 64 && concat_1.pix_width == 64) {
            // Combines the pending modes of both sides into one. Plain with plain stays 0, a
            // shuffled low side with a plain high side gives 2, the reverse gives 3, and two
            // shuffled sides give 4.
            const uint32_t s0 = concat_0.shuffle_mode, s1 = concat_1.shuffle_mode;
            if (s0 == 0)
                r.shuffle_mode = s1 == 0 ? 0 : s1 == 1 ? 3 : 4;
            else if (s0 == 1)
                r.shuffle_mode = s1 == 0 ? 2 : 4;
            else
                r.shuffle_mode = 4;
            _do_concat(s, concat_1, concat_0, 1);
        } else if (concat_0.pix_width >= 128 && concat_1.pix_width >= 128) {
            if (!(concat_0.pix_width % 128 == 0 && concat_1.pix_width % 128 == 0))
                throw_assertion(M, 395, fn, "concat_0.pix_width % 128 == 0 && concat_1.pix_width % 128 == 0");
            r.shuffle_mode = 0;
            _do_concat(s, concat_1, concat_0, 0);
        } else {
            // Mixed sizes, such as a 64-bit side with a 128-bit one, end here, as do pixel sizes
            // like 96 bits.
            throw_assertion(M, 400, fn, "false && \"dont support concat pix_width\"");
        }
        return r;
    }
    if (concat_0.concat_en)
        r = concat_0;
    else if (concat_1.concat_en)
        r = concat_1;
    clearStage(s);
    return r;
}

// Joins the stream with itself, so that each pixel appears twice: the width doubles while the
// channel count and pixel size stay. _do_concat has to run before the width is doubled, because it
// counts words from the source width.
void _set_unpool_cfg(concat_info_t &c, potato_concat_cfg_t &s)
{
    const char *fn = "_set_unpool_cfg";
    if (c.pix_width == 32) {
        if (!(c.shuffle_mode == 0))
            throw_assertion(M, 409, fn, "concat.shuffle_mode == 0");
        _do_concat(s, c, c, 2);
        c.shuffle_mode = 1;
        c.width *= 2;
    } else if (c.pix_width == 64) {
        if (c.shuffle_mode == 0) {
            _do_concat(s, c, c, 1);
            c.width *= 2;
        } else if (c.shuffle_mode == 1) {
            _do_concat(s, c, c, 1);
            c.width *= 2;
            // Both sides are the same shuffled stream, the case for which _load_concat also
            // chooses mode 4.
            c.shuffle_mode = 4;
        } else {
            throw_assertion(M, 423, fn, "false");
        }
    } else if (c.pix_width >= 128) {
        if (!(c.pix_width % 128 == 0))
            throw_assertion(M, 426, fn, "concat.pix_width % 128 == 0");
        _do_concat(s, c, c, 0);
        c.width *= 2;
    } else {
        throw_assertion(M, 432, fn, "false");
    }
}

// Line concatenation treats 2, 4 or 8 lines as more channels of one pixel. A 32-bit pixel of 4
// channels with mode 2 becomes 16 channels and 128 bits.
void update_concat_if_iclc(concat_info_t &c, uint32_t ic_lc_mode)
{
    if (ic_lc_mode == 0)
        return;
    if (!(ic_lc_mode >= 1 && ic_lc_mode <= 3))
        throw_assertion(M, 441, "update_concat_if_iclc", "ic_lc_mode >= 1 && ic_lc_mode <= 3");
    if (!(c.shuffle_mode == 0))
        throw_assertion(M, 442, "update_concat_if_iclc", "concat.shuffle_mode == 0");
    c.c <<= ic_lc_mode;
    c.pix_width <<= ic_lc_mode;
}

// Fills the input side for all but YUV input, in a fixed order: channels first, then the tree over
// them, then batch timing from the tree's result, then the add input, and last the line buffer,
// which needs the final channel count.
void load_pre_process(const ni::ConvCmd &q, potato_pre_process_cfg_t &cfg,
                      const google::protobuf::RepeatedPtrField<ni::Input> &inputs, uint32_t icl)
{
    const char *fn = "load_pre_process";
    const int n_in = inputs.size();
    const ni::Input &first = item(inputs, 0, __LINE__, fn, "conv_cmd.inputs_size() > 0");
    if (n_in > 8)
        throw_invalid_params(M, __LINE__, fn, "conv_cmd.inputs holds %d inputs, at most 8 read channels", n_in);

    // 1. Channel assignment: normal inputs on their own index, unpooled ones
    //    from channel 4 on (6 on once the normal ones pass it).
    const ni::Input *on[8] = {};
    // The index of the input that holds a channel, or -1 while it is free; it serves to name both
    // inputs when two want the same channel.
    int owner[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    uint32_t u = 4;
    for (int i = 0; i < n_in; ++i) {
        // With normal inputs on 0 to 4, an unpooled input 5 finds u at 4, moves it to 6 and so
        // avoids the occupied pair.
        if (i > 0 && u < static_cast<uint32_t>(i))
            u = 6;
        const ni::Input &in = inputs.Get(i);
        uint32_t ch;
        if (in.unpool()) {
            if (u == 4 || u == 5)
                cfg.unpool_cfg_ch54.unpool_en = 1;
            else if (u == 6 || u == 7)
                cfg.unpool_cfg_ch76.unpool_en = 1;
            else
                throw_assertion(M, 470, fn, "false && \"unpool_index is invalid\"");
            ch = u++;
        } else {
            ch = static_cast<uint32_t>(i);
        }
        // Normal inputs keep their index, so an unpooled input 0 on channel 4 collides with a
        // normal input 4.
        if (owner[ch] >= 0)
            throw_invalid_params(M, __LINE__, fn,
                                 "conv_cmd.inputs[%d] (%s) needs read channel %u, which conv_cmd.inputs[%d] (%s) "
                                 "already holds; each of the 8 read channels takes one input",
                                 i, in.unpool() ? "unpooled" : "normal", ch, owner[ch],
                                 inputs.Get(owner[ch]).unpool() ? "unpooled" : "normal");
        load_iftr(in, cfg.iftr_rdma_cfg[ch]);
        owner[ch] = i;
        on[ch] = &in;
    }

    // 2.-9. The concatenation tree.
    concat_info_t d[8];
    for (int k = 0; k < 8; ++k)
        d[k] = make_concat(on[k], cfg.iftr_rdma_cfg[k]);
    const concat_info_t c10 = _load_concat(d[1], d[0], cfg.concat_cfg_ch10);
    const concat_info_t c32 = _load_concat(d[3], d[2], cfg.concat_cfg_ch32);
    concat_info_t c54 = _load_concat(d[5], d[4], cfg.concat_cfg_ch54);
    if (icl != 0 && c54.concat_en) {
        // Line concatenation works with a single input. Normal input 0 reaches the tree on channel
        // 0 and is widened at c3210; unpooled, it sits on channel 4 and is widened here.
        if (!(n_in == 1))
            throw_assertion(M, 506, fn, "input_num == 1");
        update_concat_if_iclc(c54, icl);
    }
    if (cfg.unpool_cfg_ch54.unpool_en) {
        if (!(c54.concat_en == 1))
            throw_assertion(M, 510, fn,
                            "concat_54.concat_en == 1 && \"unpool dont support to only enable 4/5 channel\"");
        // Comes after the line concatenation, which insists on shuffle mode 0, whereas this step
        // may leave mode 1 behind.
        _set_unpool_cfg(c54, cfg.unpool_cfg_ch54.unpool_pixel_concat_cfg);
    }
    cfg.shuffle_mode_54 = shuffle_word(c54.shuffle_mode);
    // The mode is cleared once its shuffle word is stored; otherwise the next stage would count
    // the same shuffle a second time.
    c54.shuffle_mode = 0;
    concat_info_t c76 = _load_concat(d[7], d[6], cfg.concat_cfg_ch76);
    if (icl != 0 && c76.concat_en) {
        if (!(n_in == 1))
            throw_assertion(M, 519, fn, "input_num == 1");
        update_concat_if_iclc(c76, icl);
    }
    if (cfg.unpool_cfg_ch76.unpool_en) {
        if (!(c76.concat_en == 1))
            throw_assertion(M, 524, fn,
                            "concat_76.concat_en == 1 && \"unpool dont support to only enable 4/5 channel\"");
        _set_unpool_cfg(c76, cfg.unpool_cfg_ch76.unpool_pixel_concat_cfg);
    }
    cfg.shuffle_mode_76 = shuffle_word(c76.shuffle_mode);
    c76.shuffle_mode = 0;
    concat_info_t c3210 = _load_concat(c32, c10, cfg.concat_cfg_ch3210);
    if (icl != 0 && c3210.concat_en) {
        if (!(n_in == 1))
            throw_assertion(M, 533, fn, "input_num == 1");
        update_concat_if_iclc(c3210, icl);
    }
    cfg.shuffle_mode_3210 = shuffle_word(c3210.shuffle_mode);
    c3210.shuffle_mode = 0;
    // This stage has no shuffle word of its own, so the mode of c7654 is kept and passes into the
    // last stage.
    const concat_info_t c7654 = _load_concat(c76, c54, cfg.concat_cfg_ch7654);
    const concat_info_t call = _load_concat(c7654, c3210, cfg.concat_cfg_ch76543210);
    cfg.shuffle_mode_76543210 = shuffle_word(call.shuffle_mode);

    // 10. Batches.
    nonZero(q.batch_h_cnt(), "conv_cmd.batch_h_cnt", __LINE__, fn);
    const uint32_t hc = static_cast<uint32_t>(q.batch_h_cnt());
    // Lines per batch, after unpooling has doubled them.
    const uint32_t L = static_cast<uint32_t>(first.line_count()) * (first.unpool() ? 2u : 1u) / hc;
    cfg.batch_vtimes = hc;
    // A pixel takes up at least one 128-bit word, or two with conv_1x1_opt, however few bits it
    // has.
    const uint32_t P = std::max(call.pix_width, q.conv_1x1_opt() ? 256u : 128u);
    // Two words per cycle, rounded up. A width of 100 with 256-bit pixels gives 200 words and 100
    // cycles; with 25 lines per batch batch_line_cycles0 is 2499.
    const uint32_t cycles = (((call.width * P) >> 7) + 1) >> 1;
    cfg.batch_pad_en = cfg.batch_del_en = q.batch_h_cnt() > 1 ? 1 : 0;
    cfg.batch_line_cycles0 = L * cycles - 1;
    cfg.batch_line_cycles1 = static_cast<uint32_t>(q.l_stride()) * cycles - 1;

    // 11. No colour conversion on this path.
    cfg.yuv2rgb_cfg.ch10_cv_en = q.yuv2bgr() ? 1 : 0;
    setCoefficients(cfg.yuv2rgb_cfg);

    // 12. The add input on channel 7.
    uint32_t n = static_cast<uint32_t>(n_in);
    const uint32_t fp32_add_mode = static_cast<uint8_t>(q.fp32_add_mode());
    if (!(fp32_add_mode <= 4))
        throw_assertion(M, 580, fn, "fp32_add_mode >= 0 && fp32_add_mode <= 4");
    const bool normal_add = q.post_process_mode() == 24 || q.post_process_mode() == 25;
    const bool fp32_add = q.fp32_add_mode() != 0;
    // Both kinds of add read their operand through channel 7, so a command can ask for one of them
    // at most.
    if (!(!normal_add || !fp32_add))
        throw_assertion(M, 584, fn, "!normal_add || !fp32_add");
    if (normal_add || fp32_add) {
        // Channel 7 must still be free, since load_iftr would overwrite an ordinary input there.
        // The add input is not part of the tree above; it counts only for the line buffer.
        if (!(cfg.iftr_rdma_cfg[7].rdma_en == 0))
            throw_assertion(M, 587, fn,
                            "cfg.iftr_rdma_cfg[7].rdma_en == 0 && \"normal_add or fp32_add rdma7 must enable\"");
        if (!q.has_add_input())
            throw_assertion(M, 588, fn,
                            "conv_cmd.has_add_input() && \"normal_add or fp32_add cmd must have add_input filed\"");
        load_iftr(q.add_input(), cfg.iftr_rdma_cfg[7]);
        n += 1;
    }

    // 13. The 256-entry line buffer, split over the channels in use.
    const uint32_t dd = 256 / n;
    uint32_t ram_start = 0;
    for (auto &ch : cfg.iftr_rdma_cfg) {
        if (!ch.rdma_en)
            continue;
        ch.ram_start_addr = ram_start;
        ch.ram_end_addr = ram_start + dd - 1;
        ch.ram_depth = dd;
        ram_start += dd;
    }
    if (!(ram_start <= 256))
        throw_assertion(M, 605, fn, "ram_start <= 256 && \"ram start must <= 256\"");
}

// Reads a single input as two planes: the first two thirds of the region through channel 0 and the
// last third through channel 1. It sets channels, tree and batch timing directly and replaces
// load_pre_process for such commands.
void load_yuv(const ni::ConvCmd &q, potato_pre_process_cfg_t &cfg,
              const google::protobuf::RepeatedPtrField<ni::Input> &inputs)
{
    const char *fn = "load_yuv";
    const int input_num = inputs.size();
    if (!(input_num == 1))
        throw_assertion(M, 9, fn, "input_num == 1");
    const ni::Input &I = inputs.Get(0);
    potato_iftr_rdma_cfg_t &y = cfg.iftr_rdma_cfg[0], &uv = cfg.iftr_rdma_cfg[1];
    y.rdma_en = uv.rdma_en = 1;
    y.burst_len = uv.burst_len = 1;
    y.line_repeat = 0;
    // Channel 1 has half as many lines as channel 0, so its lines are repeated to keep step.
    uv.line_repeat = 1;
    const ni::Detail &d = I.from_ocm();
    const std::vector<uint32_t> a = addresses(d);
    const uint32_t Z = static_cast<uint32_t>(item(d.addrsize(), 0, __LINE__, fn, "input.from_ocm().addrsize_size() > 0"));
    const uint32_t size = Z;
    if (!(size % 3 == 0))
        throw_assertion(M, 22, fn, "size % 3 == 0");
    y.axi_start_addr = a[0];
    // With a region of 1536 bytes the second plane starts 1024 bytes in. The test above ensures
    // that the thirds are whole.
    uv.axi_start_addr = static_cast<uint32_t>(a[0] + Z / 3 * 2);
    const int32_t bits = I.bit();
    if (!(bits == 8 || bits == 16))
        throw_assertion(M, 33, fn, "bits == 8 || bits == 16");
    const uint32_t line_count = static_cast<uint32_t>(I.line_count());
    if (!(line_count % 3 == 0))
        throw_assertion(M, 34, fn, "line_count % 3 == 0");
    // line_count covers both planes: 720 lines split into 480 for channel 0 and 240 for channel 1.
    const uint32_t ylines = line_count / 3 * 2;
    y.ic_num = uv.ic_num = 128u / static_cast<uint32_t>(bits);
    y.line_num = ylines - 1;
    uv.line_num = line_count / 3 - 1;
    const uint32_t width = static_cast<uint32_t>(I.width());
    const uint32_t line = static_cast<uint32_t>(bits) * static_cast<uint32_t>(I.c()) * width / 8;
    y.line_stride = uv.line_stride = line;
    y.burst_size = uv.burst_size = line;
    // An even split of the 256 entries, the same that load_pre_process gives two channels.
    y.ram_start_addr = 0;
    y.ram_end_addr = 127;
    uv.ram_start_addr = 128;
    uv.ram_end_addr = 255;
    y.ram_depth = uv.ram_depth = 128;
    y.line_last_len = uv.line_last_len = 4;
    y.jump_en = uv.jump_en = 0;
    potato_concat_cfg_t &s = cfg.concat_cfg_ch10;
    s.pixel_64b = 0;
    // One word from each side in turn, which is what _do_concat yields for two 128-bit pixels;
    // line_data_num and the last_proc flags below also match its results for that case.
    s.concat_mode = 2;
    s.concat_mode_len = 0;
    s.last_concat_mode = 2;
    s.line_data_num = width - 1;
    s.last_proc_en = s.last_proc_ch0 = s.last_proc_ch1 = static_cast<uint8_t>(width % 2);
    cfg.unpool_cfg_ch54.unpool_en = 0;
    cfg.unpool_cfg_ch76.unpool_en = 0;
    cfg.shuffle_mode_54 = cfg.shuffle_mode_76 = cfg.shuffle_mode_3210 = cfg.shuffle_mode_76543210 = 0x76543210u;
    nonZero(q.batch_h_cnt(), "conv_cmd.batch_h_cnt", __LINE__, fn);
    const uint32_t hc = static_cast<uint32_t>(q.batch_h_cnt());
    cfg.batch_vtimes = hc;
    cfg.batch_pad_en = cfg.batch_del_en = q.batch_h_cnt() > 1 ? 1 : 0;
    // Two pixels per cycle, rounded up, counted over the lines of channel 0. A width of 640 gives
    // 320 cycles, and 480 lines in one batch give 320 * 480 - 1 = 153599.
    const uint32_t cycles = (width + 1) >> 1;
    cfg.batch_line_cycles0 = cycles * (ylines / hc) - 1;
    cfg.batch_line_cycles1 = static_cast<uint32_t>(q.l_stride()) * cycles - 1;
    cfg.yuv2rgb_cfg.ch10_cv_en = q.yuv2bgr() ? 1 : 0;
    // load_conv comes here just for commands with yuv2bgr set; the test holds other callers to the
    // same condition.
    if (!(cfg.yuv2rgb_cfg.ch10_cv_en == 1))
        throw_assertion(M, 129, fn, "cfg.yuv2rgb_cfg.ch10_cv_en == 1");
    setCoefficients(cfg.yuv2rgb_cfg);
}

// Builds a convolution record from the command and the fetch before it. The input side is loaded
// first, then the case and the output write, and the steps after that correct or derive fields
// from those results, so the order has to stay. cfg should arrive cleared with eu_id set.
void load_conv(const ni::Cmd &cmd, potato_cfg_t &cfg, const ni::FetchCmd *pb_fetch)
{
    const char *fn = "load_conv";
    cfg.potato_cmd_type = 1;
    if (!pb_fetch)
        throw_assertion(M, 827, fn, "pb_fetch && \"conv need fetch info\"");
    const ni::FetchCmd &F = *pb_fetch;
    const ni::ConvCmd &Q = cmd.conv();
    potato_case_cfg_t &cc = cfg.case_cfg;
    potato_pre_process_cfg_t &pre = cfg.pre_process_cfg;

    // 2. Channels as the hardware counts them and the line-concatenation modes.
    nonZero(F.ic(), "fetch.ic", __LINE__, fn);
    nonZero(F.oc(), "fetch.oc", __LINE__, fn);
    nonZero(F.w_bit(), "fetch.w_bit", __LINE__, fn);
    nonZero(F.if_bit(), "fetch.if_bit", __LINE__, fn);
    const uint32_t ic = static_cast<uint32_t>(F.ic()), oc = static_cast<uint32_t>(F.oc());
    const uint32_t wb = static_cast<uint32_t>(F.w_bit()), ib = static_cast<uint32_t>(F.if_bit());
    // The same rounding as in load_weight_dma, so that the case and the weight size agree on the
    // channel counts.
    const uint32_t icp = ic * ib < 128 ? 128 / ib : ic;
    const uint32_t ocp = oc * wb < 64 ? 64 / wb : oc;
    // The base-2 logarithm of how many lines fill one 128-bit pixel: 4 channels of 8 bits give 128
    // / 4 / 8 = 4, stored as 2. With 16 channels the quotient is 1 and the mode is 0.
    const uint32_t icl = ilog2(128u / ic / ib);
    const uint32_t ocl = ilog2(64u / oc / wb);

    // 3. The first input fixes the source extent.
    const ni::Input &I = item(Q.inputs(), 0, __LINE__, fn, "conv_cmd.inputs_size() > 0");
    const uint32_t f = I.unpool() ? 2 : 1;
    cc.iftr_src_width = static_cast<uint32_t>(I.width()) * f;
    cc.iftr_src_height = static_cast<uint32_t>(I.line_count()) * f;
    nonZero(Q.batch_h_cnt(), "conv_cmd.batch_h_cnt", __LINE__, fn);
    // The height of one batch, since a stacked input holds batch_h_cnt images one below the other.
    uint32_t H = cc.iftr_src_height / static_cast<uint32_t>(Q.batch_h_cnt());

    // 4.-6.
    if (Q.yuv2bgr()) {
        load_yuv(Q, pre, Q.inputs());
        // Drops the lines of the second plane, so 720 stored lines count as 480 image lines.
        H = H / 3 * 2;
    } else {
        load_pre_process(Q, pre, Q.inputs(), icl);
    }
    // Has to precede the size steps below, which read the strides, pads, pools and conv_1x1_opt
    // from cc and no longer from the command.
    load_case_cfg(Q, cc, F);
    load_oftr(Q, cc.out_dma_cfg);
    cc.iftr_ic_num = icp;
    cc.oftr_oc_num = ocp;
    cc.oftr_pix_width = static_cast<uint32_t>(Q.output_width());
    cc.oftr_pix_height = static_cast<uint32_t>(Q.output_lc());

    // 7.-9. Input width and height; odd heights under a line stride of 2.
    if (cc.pixel_stride == 3 && cc.line_stride == 3 && Q.output_width() == 1 && cc.iftr_src_height == 1) {
        // The input extent is worked back from the output here: with a pool of 2 and a pad on both
        // sides the width is 2 * 3 - 1 - 1 = 4.
        cc.iftr_width = cc.pixel_pool * 3 - cc.left_pad - cc.right_pad;
        H = static_cast<uint32_t>(Q.output_lc()) * cc.line_pool * 3 - cc.top_pad - cc.bottom_pad;
    } else {
        cc.iftr_width = cc.iftr_src_width * (cc.conv_1x1_opt ? 2u : 1u);
    }
    cc.iftr_height = H;
    cc.ic_lc_mode = icl;
    cc.oc_lc_mode = ocl;
    // H is the final height at this point, including the YUV and the stride 3 adjustments.
    if (H % 2 == 1 && cc.line_stride == 2) {
        pre.batch_del_en = 0;
        // Undoes the - 1, halves and stores minus one again, so the value covers one line instead
        // of two: 199 becomes 99.
        pre.batch_line_cycles1 = ((pre.batch_line_cycles1 + 1) >> 1) - 1;
        nonZero(Q.l_pooling(), "conv_cmd.l_pooling", __LINE__, fn);
        // Replaces the height taken from the command. H = 5, both pads set, continus_mode 0, two
        // batches and a pool of 1 give (1 + 1 - 1 + 6 * 2) >> 1 = 6.
        cc.oftr_pix_height =
            ((cc.top_pad + cc.bottom_pad + cc.continus_mode - 1u + (H + 1) * pre.batch_vtimes) >> 1) / cc.line_pool;
    }

    // 10.-13.
    if (cc.post_process_mode == 1) {
        // Overrides the values derived from the weight width above. With 8 output channels the
        // mode becomes log2(32 / 8) = 2.
        cc.oftr_oc_num = 32;
        cc.oc_lc_mode = ilog2(32u / oc);
    }
    const potato_out_dma_cfg_t &o = cc.out_dma_cfg;
    // The total output size; the + 1 terms undo the minus-one storage, so unused levels count as a
    // factor of 1.
    const uint32_t bytes =
        o.burst_size * (o.line_num_0 + 1) * (o.line_num_1 + 1) * (o.line_num_2 + 1) * (o.line_num_3 + 1);
    // Set when the output does not end on a multiple of 64 bytes: 96 bytes need it, 128 do not.
    cc.oftr_pad = bytes % 64 != 0 ? 1 : 0;
    // Stored as a logarithm: 4 groups give 2, and both 0 and 1 give 0.
    cc.grp_conv_mode = ilog2(Q.group_conv_num());
    if (Q.has_drc()) {
        load_conv_drc(Q, cc.teng_idrc_cfg);
        cc.drc_en = 1;
    } else {
        cc.drc_en = 0;
    }

    // 14.-15. The fetch's weight block, and the announcement.
    load_weight_dma(F, cfg);
    // Uses the id of the convolution, not that of the fetch whose weights it shares.
    loadUpdate(cmd, cfg);
}

// --- The case from JSON ---------------------------------------------------------

namespace {

using json = nlohmann::json;

// Looks up key in o; path serves only the error text, as with key "w_bit" and path "fetch.w_bit".
// The result refers into o and is valid as long as o is.
const json &member(const json &o, const char *key, const char *path, const char *fn)
{
    if (!o.is_object())
        throw_invalid_params(M, __LINE__, fn, "key \"%s\" cannot be read: its parent is not an object", path);
    const auto it = o.find(key);
    if (it == o.end())
        throw_invalid_params(M, __LINE__, fn, "key \"%s\" is missing", path);
    return *it;
}

// A number key: an integer, an unsigned integer, a real (truncated) or a
// boolean (0 or 1), taken to 64 bits.
int64_t number(const json &v, const char *path, const char *fn)
{
    // Tested before the signed case, because is_number_integer() is true for unsigned values as
    // well.
    if (v.is_number_unsigned())
        return static_cast<int64_t>(v.get<uint64_t>());
    if (v.is_number_integer())
        return v.get<int64_t>();
    if (v.is_number_float())
        return sat<int64_t>(v.get<double>());
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    throw_invalid_params(M, __LINE__, fn, "key \"%s\" is not a number (it is %s)", path, v.type_name());
}

// Stricter than number(): a 0 or 1 in place of false or true is rejected, whereas number() does
// accept a boolean.
uint8_t boolean(const json &v, const char *path, const char *fn)
{
    if (!v.is_boolean())
        throw_invalid_params(M, __LINE__, fn, "key \"%s\" is not a boolean (it is %s)", path, v.type_name());
    return v.get<bool>() ? 1 : 0;
}

} // namespace

// The JSON counterpart of load_case_cfg, for the same set of fields. It does not clear cc, and a
// missing or mistyped key throws with the fields before it already written. Keys guarded by has()
// are optional, the others required.
void load_case_cfg_from_json(const json &j, potato_case_cfg_t &cc)
{
    const char *fn = "load_case_cfg_from_json";
    // For top-level keys the name is also the path shown in errors; the nested fetch keys spell
    // out both.
    auto num = [&](const char *key) { return number(member(j, key, key, fn), key, fn); };
    auto flag = [&](const char *key) { return boolean(member(j, key, key, fn), key, fn); };
    auto has = [&](const char *key) { return j.is_object() && j.contains(key); };
    const json &fetch = member(j, "fetch", "fetch", fn);
    cc.iwgt_bit_width = static_cast<uint32_t>(number(member(fetch, "w_bit", "fetch.w_bit", fn), "fetch.w_bit", fn));
    cc.iftr_bit_width = static_cast<uint32_t>(number(member(fetch, "if_bit", "fetch.if_bit", fn), "fetch.if_bit", fn));
    cc.oftr_bit_width = static_cast<uint32_t>(num("output_bit"));
    // Keeps the low 16 bits, so a filter value of -1 is stored as 65535.
    cc.lastlayer_filter = static_cast<uint16_t>(static_cast<int16_t>(num("filter_mode_value")));
    cc.pixel_stride = static_cast<uint32_t>(num("p_stride"));
    cc.line_stride = static_cast<uint32_t>(num("l_stride"));
    cc.continus_mode = flag("continue_mode");
    // The combined key is stored plus one for both directions, so 1 means a pool of 2. The
    // separate keys are taken as they stand.
    if (has("pooling")) {
        cc.pixel_pool = cc.line_pool = static_cast<uint32_t>(num("pooling")) + 1u;
    } else {
        cc.pixel_pool = static_cast<uint32_t>(num("p_pooling"));
        cc.line_pool = static_cast<uint32_t>(num("l_pooling"));
    }
    cc.top_pad = flag("padding_top");
    cc.bottom_pad = flag("padding_bottom");
    cc.conv_ftr_offset = static_cast<uint32_t>(num("conv_ftr_offset"));
    cc.right_pad = flag("padding_right");
    cc.left_pad = flag("padding_left");
    cc.pad_value = static_cast<uint32_t>(num("pad_value"));
    const int64_t ppm = num("post_process_mode");
    cc.post_process_mode = static_cast<uint32_t>(ppm) - 20u;
    // plus_mode is required for these two modes alone; otherwise the key is not looked up and the
    // field keeps its value.
    if (ppm == 24 || ppm == 25)
        cc.plus_blend_mode = static_cast<uint32_t>(num("plus_mode"));
    // Absent optional keys fall back to 0 from here on; for this one the low 8 bits are kept.
    cc.fp32_add_mode = has("fp32_add_mode") ? static_cast<uint8_t>(num("fp32_add_mode")) : 0u;
    cc.conv_add_iftr_signed = flag("conv_add_iftr_signed");
    cc.oftr_bit16_signed = flag("oftr_bit16_signed");
    cc.oftr_sign_out = has("oftr_sign_out") ? flag("oftr_sign_out") : 0;
    cc.iftr_true_int_mode = has("iftr_true_int_mode") ? flag("iftr_true_int_mode") : 0;
    cc.conv_1x1_opt = has("conv_1x1_opt") ? flag("conv_1x1_opt") : 0;
}

} // namespace Tarnwick
