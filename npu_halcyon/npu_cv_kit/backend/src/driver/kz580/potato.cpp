// The convolution unit register writer and its emission loop, the
// configuration check against the unit's hardware limits, the register
// shadows, the spare command forms and the diagnostics of a live
// convolution register block.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/potato_writer.h"

namespace Tarnwick {

namespace {

// Carried as the module name by the parameter errors and the assertion errors thrown below.
const char *const kModule = "driver/kz580/potato";

// A width of 32 is handled apart because shifting a 32-bit value by 32 is undefined. mask(4) is
// 0xf and mask(0) is 0.
inline uint32_t mask(unsigned n) { return n >= 32 ? 0xffffffffu : (1u << n) - 1u; }
// Bits `from`.. (n of them) of a field, placed at bit `at`.
inline uint32_t f(uint64_t v, unsigned at, unsigned n, unsigned from = 0)
{
    // The shift down is done on the 64-bit value before narrowing, so address bits above 31 can
    // still be reached. Bits beyond n are dropped and cannot spill into the neighbouring field:
    // f(0x12345, 4, 8, 4) takes 0x1234, keeps 0x34 and gives 0x340.
    return (static_cast<uint32_t>(v >> from) & mask(n)) << at;
}
// Widening a negative value repeats its sign bit, so f can cut a two's-complement field from it at
// any position.
inline uint64_t u(int64_t v) { return static_cast<uint64_t>(v); }

inline void W(potato_dev_t *dev, uint32_t reg, uint32_t value)
{
    // The shift binds tighter than the or, so the register number lands in bits 20 and up, above
    // the write code. Register 0x028 gives 0x02800000 | CMD_REG_WRITE.
    potato_write_reg(dev, reg << 20 | CMD_REG_WRITE, value);
}

// Maps a width to its base-2 logarithm, so 2, 4, 8 and 16 become 1 to 4. Another width is reported
// on stdout and coded as 0. Nothing is thrown, and the caller goes on to write its registers with
// that 0.
uint32_t input_code(uint32_t bits)
{
    switch (bits) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default:
        std::printf("[%s]%s: ABNORMAL_CASE: Illegal input feature bit width\r\n", "Error", "potato_compute_store_start");
        return 0;
    }
}

// Same coding as input_code, but 16 is not accepted here. Two register writers share it, so the
// caller passes its own name for the message.
uint32_t weight_code(uint32_t bits, const char *func)
{
    switch (bits) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default:
        std::printf("[%s]%s: ABNORMAL_CASE: Illegal input weight bit width\n\r\n", "Error", func);
        return 0;
    }
}

// The code falls as the length grows: 1, 2 and 4 become 3, 2 and 1, and every other length becomes
// 0. The result fits the two bits at 30 and 31.
uint32_t read_burst_code(uint32_t len) { return len == 1 ? 3 : len == 2 ? 2 : len == 4 ? 1 : 0; }
// The write scale is one step off the read scale: a length of 4 is 2 here but 1 in
// read_burst_code, so the two cannot be swapped.
uint32_t write_burst_code(uint32_t len) { return len == 2 ? 3 : len == 4 ? 2 : len == 8 ? 1 : 0; }

// The jump words of a read or write channel: thresholds of 19 bits and
// skips of 20 bits (in 16-byte units), split at bit 14.
uint32_t thr_high(const uint32_t *t) { return f(t[0], 0, 9, 14) | f(t[1], 9, 9, 14) | f(t[2], 18, 9, 14); }
// Skips are signed and one bit wider than thresholds, so the high part takes 10 bits instead of 9.
// A skip of -16 bytes is -1 in 16-byte units and gives 0x3ff in both the high and the low part.
uint32_t skip_high(const int32_t *s) { return f(u(s[0]), 0, 10, 14) | f(u(s[1]), 10, 10, 14) | f(u(s[2]), 20, 10, 14); }
// Bits 4 to 13 of each threshold, the part below thr_high. A threshold of 0x12340 is 0x1234 units,
// which splits into 0x234 here and 4 in the high word.
uint32_t thr_low(const uint32_t *t) { return f(t[0], 0, 10, 4) | f(t[1], 10, 10, 4) | f(t[2], 20, 10, 4); }
// Must be written together with skip_high, since neither word alone holds a whole skip.
uint32_t skip_low(const int32_t *s) { return f(u(s[0]), 0, 10, 4) | f(u(s[1]), 10, 10, 4) | f(u(s[2]), 20, 10, 4); }

// Register sets of the eight input read channels: address, line, burst,
// buffer, threshold high, skip high, threshold low, skip low.
const uint32_t kChannelRegs[8][8] = {
    {0x010, 0x011, 0x012, 0x065, 0x07b, 0x07c, 0x099, 0x09a}, {0x013, 0x014, 0x015, 0x066, 0x07d, 0x07e, 0x09b, 0x09c},
    {0x016, 0x017, 0x018, 0x067, 0x07f, 0x080, 0x09d, 0x09e}, {0x019, 0x01a, 0x01b, 0x068, 0x081, 0x082, 0x09f, 0x0a0},
    {0x01c, 0x01d, 0x01e, 0x069, 0x083, 0x084, 0x0a1, 0x0a2}, {0x01f, 0x020, 0x021, 0x06a, 0x085, 0x086, 0x0a3, 0x0a4},
    {0x022, 0x023, 0x024, 0x06b, 0x087, 0x088, 0x0a5, 0x0a6}, {0x025, 0x026, 0x027, 0x06c, 0x089, 0x08a, 0x0a7, 0x0a8},
};

// A 16-bit two's-complement coefficient: its low 10 bits and its high 6.
inline uint32_t lo10(int16_t v) { return static_cast<uint16_t>(v) & 0x3ffu; }
// The cast to 16 bits keeps the sign from spreading past bit 15. For -2, which is 0xfffe, the low
// part is 0x3fe and the high part 0x3f.
inline uint32_t hi6(int16_t v) { return (static_cast<uint16_t>(v) >> 10) & 0x3fu; }

} // namespace

// Has to run before potato_compute_store_start and potato_net_cfg_check: both divide by ic_batch,
// the first also divides by oc_batch, and the check compares a job with the remaining limits.
void potato_init_limits(potato_dev_t *dev)
{
    dev->ic_batch = 64;
    dev->oc_batch = 32;
    dev->max_oc = 512;
    dev->max_ic = 1024;
    dev->max_ic_oc = 0x8000;
    dev->line_buffer_depth = 2122;
    dev->pool_line_buffer = 2048;
}

// Addresses, strides and burst sizes are given in bytes and written in 16-byte units, so their low
// four bits are lost and should be zero.
void potato_btw_rdma_config(potato_dev_t *dev, potato_wt_dma_cfg_t *r)
{
    W(dev, 0x028, f(r->axi_start_addr, 0, 31, 4));
    W(dev, 0x029, f(r->line_stride, 0, 16, 4) | f(r->line_num, 16, 14) | f(r->load_weight, 31, 1));
    // burst_size keeps its own bit positions from 4 up, and its cleared low bits make room for the
    // weight code and bank_sel. A size of 0x1230 with 8-bit weights, bank 1 and a burst length of
    // 4 gives 0x40001237.
    W(dev, 0x02a, weight_code(r->iwgt_bits_rdma, "potato_btw_rdma_config") | f(r->bank_sel, 2, 1) |
                      f(r->burst_size, 4, 26, 4) | read_burst_code(r->burst_len) << 30);
}

// Loads the channel registers first and ends with the write to 0x008, which gets 2 here and 1 in
// potato_compute_store_start. The emission loop may call it twice for one job, with a different
// DMA record each time.
void potato_create_fetch(potato_dev_t *dev, potato_case_cfg_t *c, potato_wt_dma_cfg_t *r)
{
    potato_btw_rdma_config(dev, r);
    // The same word as in potato_compute_store_start, so both kinds of job must agree on
    // buf_sel_en if they are to leave the same value in 0x054.
    W(dev, 0x054, f(c->buf_sel_en, 8, 1) | 1u);
    W(dev, 0x008, 2);
}

void potato_yuv2rgb_config(potato_dev_t *dev, const potato_yuv2rgb_cfg_t *c)
{
    // The fourth row holds the offsets, in the order V, U, Y.
    const int16_t rows[4][3] = {{c->C00, c->C01, c->C02}, {c->C10, c->C11, c->C12}, {c->C20, c->C21, c->C22},
                                {c->OF_V, c->OF_U, c->OF_Y}};
    // Each row has one register for the low 10 bits of its three values and one for the high 6
    // bits.
    const uint32_t regs[4][2] = {{0x00c, 0x03b}, {0x00d, 0x03c}, {0x00e, 0x03d}, {0x00f, 0x03e}};
    for (int i = 0; i < 4; ++i) {
        // The three values sit 10 bits apart in both registers. A coefficient of 1200 is 0x4b0, so
        // 176 goes to the low register and 1 to the high one.
        W(dev, regs[i][0], lo10(rows[i][0]) | lo10(rows[i][1]) << 10 | lo10(rows[i][2]) << 20);
        W(dev, regs[i][1], hi6(rows[i][0]) | hi6(rows[i][1]) << 10 | hi6(rows[i][2]) << 20);
    }
}

// One layout serves all seven concat stages, from single channel pairs up to the join of all
// eight, so the caller names the mode register and the parameter register.
void potato_concat_config(potato_dev_t *dev, const potato_concat_cfg_t *c, uint32_t reg_m, uint32_t reg_p)
{
    W(dev, reg_m, c->concat_mode);
    W(dev, reg_p, f(c->concat_mode_len, 0, 4) | f(c->line_data_num, 4, 15) | f(c->last_proc_en, 19, 1) |
                      f(c->pixel_64b, 20, 1) | f(c->last_concat_mode, 21, 2) | f(c->last_proc_ch0, 23, 1) |
                      f(c->last_proc_ch1, 24, 1));
}

// Uses the concat layout without last_proc_ch1, so bit 24 stays zero.
void potato_unpool_config(potato_dev_t *dev, const potato_concat_cfg_t *c, uint32_t reg_m, uint32_t reg_p)
{
    W(dev, reg_m, c->concat_mode);
    W(dev, reg_p, f(c->concat_mode_len, 0, 4) | f(c->line_data_num, 4, 15) | f(c->last_proc_en, 19, 1) |
                      f(c->pixel_64b, 20, 1) | f(c->last_concat_mode, 21, 2) | f(c->last_proc_ch0, 23, 1));
}

void potato_shuffle_config(potato_dev_t *dev, const potato_pre_process_cfg_t *c)
{
    // These four words go out unmasked, so the record must already hold them packed.
    W(dev, 0x05d, c->shuffle_mode_3210);
    W(dev, 0x05e, c->shuffle_mode_54);
    W(dev, 0x05f, c->shuffle_mode_76);
    W(dev, 0x060, c->shuffle_mode_76543210);
}

void potato_iftr_rdma_config(potato_dev_t *dev, const potato_iftr_rdma_cfg_t *c, uint32_t channel)
{
    // The mask keeps the index inside the table of eight; a channel number of 8 would select
    // channel 0.
    const uint32_t *r = kChannelRegs[channel & 7u];
    // Input addresses are written in 8-byte units, unlike the 16-byte units of the weight and
    // output channels. Bits 3 to 34 are kept.
    W(dev, r[0], f(c->axi_start_addr, 0, 32, 3));
    W(dev, r[1], f(c->line_stride, 0, 16, 4) | f(c->line_num, 16, 14) | f(c->line_repeat, 30, 1));
    // line_last_len uses the low bits that burst_size leaves clear, so it must stay below 8.
    W(dev, r[2], f(c->line_last_len, 0, 3) | f(c->burst_size, 4, 26, 4) | read_burst_code(c->burst_len) << 30);
    // The two buffer addresses have 8 bits each, while the depth has 9 and can therefore hold a
    // full 256.
    W(dev, r[3], f(c->ram_start_addr, 0, 8) | f(c->ram_end_addr, 8, 8) | f(c->ram_depth, 16, 9));
    // The jump words are written even when the channel has jumps off; the enable bits are gathered
    // later into 0x08d by potato_compute_store_start.
    W(dev, r[4], thr_high(c->jump_thr));
    W(dev, r[5], skip_high(c->jump_skip));
    W(dev, r[6], thr_low(c->jump_thr));
    W(dev, r[7], skip_low(c->jump_skip));
}

// Writes the control word in every case and the table only when it is to be replaced and DRC is
// on. The record is not const because the section length is stored back into it.
void potato_drc_config(potato_dev_t *dev, potato_case_cfg_t *c)
{
    potato_idrc_cfg_t &t = c->teng_idrc_cfg;
    // The table has 257 entries. The last one travels in this control word, and the other 256 go
    // through 0x091 below.
    W(dev, 0x08f, f(t.lut_data[256], 0, 16) | f(t.output_bitwidth, 27, 2) | f(t.input_signed, 29, 1) |
                      f(t.output_signed, 30, 1) | f(c->drc_en, 31, 1));
    if (t.lut_replace == 0)
        return;
    // Set as soon as a replacement is asked for, also when DRC is off and the table is not
    // written.
    t.drc_section_len = 16;
    if (!c->drc_en)
        return;
    // Bits 24 to 26 of a 0x091 word tell positions, table entries and steps apart, and bits 20 to
    // 23 hold the index. Index 3 with position 0x30 gives 0x01300030. The position is not masked,
    // so it must stay below bit 20.
    for (uint32_t k = 0; k < 16; ++k)
        W(dev, 0x091, 1u << 24 | k << 20 | t.position[k]);
    // The 256 entries go out as 16 sections of 16. Section 2, entry 5 carries lut_data[37] under
    // 0x04250000. A value wider than 16 bits would change the entry index.
    for (uint32_t s = 0; s < 16; ++s)
        for (uint32_t j = 0; j < 16; ++j)
            W(dev, 0x091, 1u << 26 | s << 20 | j << 16 | t.lut_data[16 * s + j]);
    // A step goes to 0x090 first and is followed by two 0x091 words with the same index, the first
    // with bit 25 set and the second without it. Keep the three writes together and in this order.
    for (uint32_t k = 0; k < 16; ++k) {
        W(dev, 0x090, t.step[k]);
        W(dev, 0x091, 1u << 25 | k << 20);
        W(dev, 0x091, k << 20);
    }
}

void potato_oftr_wdma_config(potato_dev_t *dev, const potato_out_dma_cfg_t *c)
{
    // The output address is in 16-byte units and bits 4 to 34 are kept, the same form as the
    // weight address.
    W(dev, 0x02b, f(c->axi_start_addr, 0, 31, 4));
    // The four line counts have 14 bits each and are packed in pairs, the second pair in 0x0ab.
    W(dev, 0x02c, f(c->line_num_0, 0, 14) | f(c->line_num_1, 14, 14));
    // Uses the write burst scale, where a length of 8 becomes 1. The low four bits of the word
    // stay zero.
    W(dev, 0x02d, f(c->burst_size, 4, 26, 4) | write_burst_code(c->burst_len) << 30);
    W(dev, 0x0ab, f(c->line_num_2, 0, 14) | f(c->line_num_3, 14, 14));
    // Each stride has a register of its own, with 20 bits in 16-byte units: a stride of 256 bytes
    // is written as 16.
    W(dev, 0x0ac, f(c->line_stride_0, 0, 20, 4));
    W(dev, 0x0ad, f(c->line_stride_1, 0, 20, 4));
    W(dev, 0x0ae, f(c->line_stride_2, 0, 20, 4));
    W(dev, 0x0af, f(c->line_stride_3, 0, 20, 4));
    W(dev, 0x08b, thr_high(c->jump_thr));
    W(dev, 0x08c, skip_high(c->jump_skip));
    W(dev, 0x0a9, thr_low(c->jump_thr));
    W(dev, 0x0aa, skip_low(c->jump_skip));
}

// Writes one whole compute job: the concat stages, the sizes, the mode words, the DMA channels and
// last the words to 0x008 and 0x064. It returns 0 on every normal path and reports bad records by
// throwing.
int potato_compute_store_start(potato_dev_t *dev, potato_cfg_t *cfg)
{
    potato_case_cfg_t &cc = cfg->case_cfg;
    potato_pre_process_cfg_t &pp = cfg->pre_process_cfg;
    // The output sizes divide by the strides: a record that the loaders did
    // not fill (or that a caller broke) is refused before any entry.
    if (cc.line_stride == 0 || cc.pixel_stride == 0)
        throw_invalid_params(kModule, __LINE__, "potato_compute_store_start",
                             "case_cfg.line_stride (%" PRIu32 ") and case_cfg.pixel_stride (%" PRIu32
                             ") must not be 0: they divide the output size",
                             cc.line_stride, cc.pixel_stride);
    // A channel counts as used here by its rdma_en, while the channel bits of 0x009 and
    // potato_net_cfg_check go by ic_num. The two fields have to agree for a job to be consistent.
    bool used[8];
    for (int i = 0; i < 8; ++i)
        used[i] = pp.iftr_rdma_cfg[i].rdma_en != 0;

    // The fence comes ahead of all register writes of the job.
    potato_write_fence(dev);
    W(dev, 0x00b, 4);
    if (pp.yuv2rgb_cfg.ch10_cv_en)
        potato_yuv2rgb_config(dev, &pp.yuv2rgb_cfg);
    // A pair needs a concat stage only when both of its channels are on; a single channel has
    // nothing to join.
    if (used[0] && used[1])
        potato_concat_config(dev, &pp.concat_cfg_ch10, 0x06d, 0x06e);
    if (used[2] && used[3])
        potato_concat_config(dev, &pp.concat_cfg_ch32, 0x06f, 0x070);
    if (used[4] && used[5])
        potato_concat_config(dev, &pp.concat_cfg_ch54, 0x071, 0x072);
    if (used[6] && used[7])
        potato_concat_config(dev, &pp.concat_cfg_ch76, 0x073, 0x074);
    if (pp.unpool_cfg_ch76.unpool_en)
        potato_unpool_config(dev, &pp.unpool_cfg_ch76.unpool_pixel_concat_cfg, 0x030, 0x031);
    if (pp.unpool_cfg_ch54.unpool_en)
        potato_unpool_config(dev, &pp.unpool_cfg_ch54.unpool_pixel_concat_cfg, 0x02e, 0x02f);
    // At the next level a pair takes part as soon as one of its channels is on. With channels 0, 1
    // and 4 on, the ch10 stage and the final ch76543210 stage are written, while ch3210 and ch7654
    // are not.
    const bool lo = used[0] || used[1], mid = used[2] || used[3];
    const bool hi1 = used[4] || used[5], hi2 = used[6] || used[7];
    if (lo && mid)
        potato_concat_config(dev, &pp.concat_cfg_ch3210, 0x075, 0x076);
    if (hi1 && hi2)
        potato_concat_config(dev, &pp.concat_cfg_ch7654, 0x077, 0x078);
    if ((lo || mid) && (hi1 || hi2))
        potato_concat_config(dev, &pp.concat_cfg_ch76543210, 0x079, 0x07a);
    if (pp.batch_pad_en) {
        W(dev, 0x035, f(pp.batch_line_cycles0, 10, 22));
        // Stored as the count minus one in 7 bits, which covers 1 to 128, the same upper limit
        // that potato_net_cfg_check applies.
        W(dev, 0x036, f(pp.batch_vtimes - 1u, 0, 7) | f(pp.batch_line_cycles1, 16, 16));
    }

    // Sizes (unsigned 32-bit, truncating).
    uint32_t hin = cc.iftr_height & 0xffffu;
    // The batches are stacked into one tall input. With batch_del_en there are line_stride lines
    // between neighbours, otherwise one. Four batches of 10 lines at stride 2 give 46 lines in the
    // first case and 43 in the second.
    if (pp.batch_pad_en) {
        const uint32_t V = pp.batch_vtimes, h = cc.iftr_height;
        hin = (pp.batch_del_en ? V * h + cc.line_stride * (V - 1u) : V * (h + 1u) - 1u) & 0xffffu;
    }
    const uint32_t pads_v = cc.top_pad + cc.bottom_pad;
    // The output height minus one. Outside continus_mode it is the count for a window of 3 lines:
    // 224 lines with one line of padding on each side at stride 2 give 225 / 2 = 112 output lines,
    // so H is 111.
    const uint32_t H = cc.continus_mode ? (hin + pads_v) / cc.line_stride - 1u
                                        : (hin + pads_v + cc.line_stride - 3u) / cc.line_stride - 1u;
    // The same window rule for the width, with no continus_mode case. A width of 320 with one
    // pixel of padding on each side at stride 1 gives 319.
    const uint32_t Wd =
        ((cc.iftr_width & 0xffffu) + cc.left_pad + cc.right_pad + cc.pixel_stride - 3u) / cc.pixel_stride - 1u;
    // Counts how many ic_batch loads one pixel takes. 64 channels of 8 bits give 256 / 64 = 4,
    // which is written as 3 below, so the result has to be at least 1.
    const uint32_t in_cycles = cc.iftr_bit_width * cc.iftr_ic_num / 2u / dev->ic_batch;
    // The same count for the output side, taken from the weight width. 32 output channels with
    // 8-bit weights give 128 / 32 = 4.
    const uint32_t out_cycles = cc.iwgt_bit_width * cc.oftr_oc_num / 2u / dev->oc_batch;

    // Sizes are stored minus one, so the 13-bit width field reaches 8192 and the 12-bit height
    // field 4096.
    W(dev, 0x038, f(in_cycles - 1u, 0, 4) | f(cc.iftr_width - 1u, 4, 13) | f(hin - 1u, 17, 12));
    // Wd and H already have the one taken off, and only out_cycles still needs it.
    W(dev, 0x039, f(out_cycles - 1u, 0, 4) | f(Wd, 4, 13) | f(H, 17, 12));
    W(dev, 0x061, f(cc.pad_value, 0, 16));
    // With batch_del_en this register takes the output height of a single batch instead of that of
    // the whole stack.
    W(dev, 0x034, f(pp.batch_del_en ? cc.iftr_height / cc.line_stride - 1u : H, 16, 11));
    W(dev, 0x03a, f(cc.lastlayer_filter, 0, 16) | f(cc.post_process_mode, 16, 3) | f(cc.plus_blend_mode, 19, 2) |
                      f(cc.conv_add_iftr_signed, 21, 1) | f(cc.oftr_bit16_signed, 22, 1) | f(cc.oftr_sign_out, 23, 1) |
                      f(cc.fp32_add_mode, 29, 3));
    // One bit per channel, built directly at its place in 0x009: channel 0 is bit 16 and channel 7
    // is bit 23.
    uint32_t channels = 0;
    for (uint32_t i = 0; i < 8; ++i)
        if (pp.iftr_rdma_cfg[i].ic_num != 0)
            channels |= 1u << (16 + i);
    const uint32_t icode = input_code(cc.iftr_bit_width);
    // Stays 0 for an output width other than 2, 4 or 8. That is accepted only when a post-process
    // mode is set, otherwise the job is refused.
    uint32_t ocode = 0;
    switch (cc.oftr_bit_width) {
    case 2: ocode = 1; break;
    case 4: ocode = 2; break;
    case 8: ocode = 3; break;
    default:
        if (!(cfg->case_cfg.post_process_mode != 0))
            throw_assertion(kModule, 1393,
                            "int Tarnwick::potato_compute_store_start(Tarnwick::potato_dev_t*, Tarnwick::potato_cfg_t*)",
                            "cfg->case_cfg.post_process_mode != 0");
        break;
    }
    // Only a pool size of 2 sets a pool bit, and strides are stored minus one in two bits. Stride
    // 2 in both directions contributes 0x14.
    W(dev, 0x009, (cc.pixel_pool == 2 ? 1u : 0u) | (cc.line_pool == 2 ? 2u : 0u) | f(cc.line_stride - 1u, 2, 2) |
                      f(cc.pixel_stride - 1u, 4, 2) | f(pp.unpool_cfg_ch54.unpool_en, 8, 1) |
                      f(pp.unpool_cfg_ch76.unpool_en, 9, 1) | f(pp.yuv2rgb_cfg.ch10_cv_en, 14, 1) |
                      f(cc.buf_sel, 15, 1) | channels | f(pp.batch_del_en, 24, 1) | f(pp.batch_pad_en, 25, 1) |
                      ocode << 26 | f(cc.iftr_true_int_mode, 28, 1) | icode << 29);
    // Each padding has a single bit here, while the size formulas above add its full value, so
    // paddings must be 0 or 1 for the two to match.
    W(dev, 0x00a, f(cc.bottom_pad, 0, 1) | f(cc.top_pad, 1, 1) | f(cc.right_pad, 2, 1) | f(cc.left_pad, 3, 1) |
                      f(cc.continus_mode, 4, 1) | f(cc.oc_lc_mode, 5, 2) | f(cc.ic_lc_mode, 10, 2) |
                      f(cc.oftr_pad, 15, 1) | f(cc.conv_ftr_offset, 16, 2) | f(cc.conv_1x1_opt, 18, 1) |
                      f(cc.grp_conv_mode, 27, 2) | weight_code(cc.iwgt_bit_width, "potato_compute_store_start") << 29);
    potato_shuffle_config(dev, &pp);
    // All eight channels are written, used or not, so the registers of an idle channel also come
    // from this record and not from an earlier job.
    for (uint32_t i = 0; i < 8; ++i)
        potato_iftr_rdma_config(dev, &pp.iftr_rdma_cfg[i], i);
    potato_drc_config(dev, &cc);
    potato_oftr_wdma_config(dev, &cc.out_dma_cfg);
    // Gathers the jump enables: bits 0 to 7 for the input channels and bit 8 for the output.
    uint32_t jumps = f(cc.out_dma_cfg.jump_en, 8, 1);
    for (uint32_t i = 0; i < 8; ++i)
        jumps |= f(pp.iftr_rdma_cfg[i].jump_en, i, 1);
    W(dev, 0x08d, jumps);
    W(dev, 0x054, f(cc.buf_sel_en, 8, 1) | 1u);
    // The write to 0x008 follows all the settings above, so a new setting belongs before it.
    W(dev, 0x008, 1);
    W(dev, 0x064, 15);
    return 0;
}

// --- The emission loop --------------------------------------------------------

void npu_gen_potato_cmds(KZ_NPU &npu, potato_cfg_t *jobs)
{
    model_file_param_t &fp = npu.model_param.file_param;
    // Jobs for both EUs share one array. Each job goes to the queue of the EU it names, so the
    // array order is kept within each EU.
    for (uint32_t i = 0; i < fp.potato_cfg_num; ++i) {
        potato_cfg_t &job = jobs[i];
        // Checked before the number is used as an index into eu_used.
        if (job.eu_id != 0 && job.eu_id != 1)
            throw_invalid_params(kModule, __LINE__, "npu_gen_potato_cmds",
                                 "convolution job %" PRIu32 " names EU %" PRIu32, i, job.eu_id);
        const uint8_t eu = static_cast<uint8_t>(job.eu_id);
        potato_dev_t *dev = static_cast<potato_dev_t *>(npu_get_eu_ptr(npu, eu));
        // The opening commands are emitted at the first job of an EU, so an EU without jobs gets
        // neither these nor the closing ones below.
        if (!npu.eu_used[eu]) {
            npu.eu_used[eu] = 1;
            if (fp.cv_pre_process)
                potato_write_nop(dev);
            npu_enable_stat(npu, eu, 1);
        }
        // Set ahead of the job's own commands; a setting that is still active after the last job
        // is cleared before the queue is closed.
        potato_set_skip(dev, &job.skip_cfg);
        const update_job_cfg_t &up = job.update_job_cfg;
        switch (job.potato_cmd_type) {
        case 0:
            // A burst size of 0 means the job has no such table. Otherwise it is fetched first,
            // and the 0x1000a3 word stands between the two fetches.
            if (job.bt_dma_cfg.burst_size != 0) {
                potato_create_fetch(dev, &job.case_cfg, &job.bt_dma_cfg);
                potato_write_reg(dev, 0x1000a3u, 0);
            }
            potato_create_fetch(dev, &job.case_cfg, &job.w_dma_cfg);
            // The fence comes before the job update, so the update is queued behind it. Task ids
            // are cut to 8 bits and job ids to 16.
            if (up.update_en) {
                potato_write_fence(dev);
                potato_write_job_update(dev, up.task_id & 0xffu, up.job_id & 0xffffu);
            }
            break;
        case 1:
            potato_compute_store_start(dev, &job);
            if (up.update_en) {
                potato_write_fence(dev);
                potato_write_job_update(dev, up.task_id & 0xffu, up.job_id & 0xffffu);
            }
            break;
        case 2: {
            // Taken before the wait is written, so that the pair stored below spans just the wait
            // command.
            const uint32_t before = dev->q_total;
            const wait_job_cfg_t &w = job.wait_job_cfg;
            if (w.wait_en) {
                // Notes in the job record itself that its wait went into the queue.
                job.wait_emitted = 1;
                potato_write_job_wait(dev, w.wait_task_id & 0xffu, w.wait_job_id & 0xffffu, w.wait_eu_id & 0xffffu, 1,
                                      1);
            }
            // Stored under the job index even when no wait was emitted; both ends of the range are
            // then equal.
            if (fp.runtime_var)
                npu.cmd_positions[eu].emplace(i, std::make_pair(before, dev->q_total));
            break;
        }
        default:
            // An unknown command type adds nothing beyond the skip setting.
            break;
        }
    }
    // The interrupt is generated here only if one of the two convolution EUs is last and no
    // post-processing follows. It has to come before the closing commands below.
    if (fp.cv_post_process == 0 && (fp.last_eu_id == 0 || fp.last_eu_id == 1)) {
        npu_gen_intr(npu, fp.last_eu_id);
        npu.intr_count += 1;
    }
    for (uint8_t eu = 0; eu <= 1; ++eu) {
        if (!npu.eu_used[eu])
            continue;
        potato_dev_t *dev = static_cast<potato_dev_t *>(npu_get_eu_ptr(npu, eu));
        // Cleared with an all-zero record so the last job's skip setting does not reach the
        // closing commands.
        if (dev->skip_cfg.active) {
            const skip_cfg_t none{};
            potato_set_skip(dev, &none);
        }
        npu_enable_stat(npu, eu, 0);
        npu_set_eu_idle(npu, eu);
        // With post-processing, four empty commands follow the idle command.
        if (fp.cv_post_process)
            for (int k = 0; k < 4; ++k)
                potato_write_nop(dev);
    }
}

// --- The configuration check ------------------------------------------------

int potato_net_cfg_check(potato_dev_t *dev, potato_cfg_t *cfg)
{
    // The full signature goes into the assertion error, while the printed messages use the short
    // function name.
    static const char *const kFunc = "int Tarnwick::potato_net_cfg_check(Tarnwick::potato_dev_t*, Tarnwick::potato_cfg_t*)";
    const potato_case_cfg_t &cc = cfg->case_cfg;
    const potato_pre_process_cfg_t &pp = cfg->pre_process_cfg;
    // Prints the message, flushes it so that it is out before the exception leaves, and throws.
    // The first failed check therefore ends the function, and the order of the checks decides
    // which message is seen. The line argument is a fixed number and does not follow the position
    // in this source.
    auto fail = [&](int line, const std::string &text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        throw_assertion(kModule, line, kFunc, "false");
    };
    // For messages whose only arguments are the two leading strings; those with numbers call
    // string_format themselves.
    auto msg = [](const char *text) { return string_format(text, "Error", "potato_net_cfg_check"); };
    bool used[8];
    uint32_t ic_sum = 0;
    for (int i = 0; i < 8; ++i) {
        used[i] = pp.iftr_rdma_cfg[i].ic_num != 0;
        ic_sum += pp.iftr_rdma_cfg[i].ic_num;
    }
    // Sums the channels of all inputs. 128 channels of 8 bits give 512 / 64 = 8 cycles.
    const uint32_t pixel_cycles = (cc.iftr_bit_width * ic_sum / 2u) / dev->ic_batch;
    uint64_t P = 0;
    // Rounds the cycles up to a power of two, so 5 becomes 8. Zero cycles leave P at 0, and the
    // line buffer check then passes for any width.
    if (pixel_cycles != 0) {
        P = 1;
        while (P < pixel_cycles)
            P <<= 1;
    }
    // Weight bits times output channels, halved: the output size in the unit of oc_batch and
    // max_oc.
    const uint32_t Z = cc.iwgt_bit_width * cc.oftr_oc_num / 2u;

    if (pp.yuv2rgb_cfg.ch10_cv_en && std::any_of(used + 2, used + 8, [](bool b) { return b; }))
        fail(57, msg("[%s]%s: ABNORMAL_CASE: only ch0~ch1 can be used in yuv mode\r\n"));
    if (pp.yuv2rgb_cfg.ch10_cv_en && used[0] && !used[1])
        fail(61, msg("[%s]%s: ABNORMAL_CASE: ch0 and ch1 must be used in pair in yuv mode\r\n"));
    if (cc.iftr_height == 0 || cc.iftr_width == 0)
        fail(71, msg("[%s]%s: ABNORMAL_CASE: the feature height/width should not be 0!\r\n"));
    if (pp.batch_vtimes > 128)
        fail(77, msg("[%s]%s: ABNORMAL_CASE: batch vtimes should <= 128\r\n"));
    const uint32_t total = static_cast<uint32_t>(P * (cc.iftr_width + cc.pixel_stride));
    // Compared in 64 bits so a huge width cannot wrap and pass; the 32-bit total is just for the
    // message. With P at 4 and stride 1, a width of 512 needs 2052 and fits in 2122, while 540
    // needs 2164 and fails.
    if (P * (static_cast<uint64_t>(cc.iftr_width) + cc.pixel_stride) > dev->line_buffer_depth)
        fail(92, string_format("[%s]%s: ABNORMAL_CASE: the total pixel width * 2^(log2(pixel_cycles(%0d))) (%d) should "
                               "<= line_buffer_depth(%d)!\r\n",
                               "Error", "potato_net_cfg_check", static_cast<int>(pixel_cycles),
                               static_cast<int>(total), static_cast<int>(dev->line_buffer_depth)));
    // Covers all eight channels, so an unused one also needs an aligned address; 0 will do.
    for (const auto &ch : pp.iftr_rdma_cfg)
        if (ch.axi_start_addr & 0x3fu)
            fail(99, msg("[%s]%s: ABNORMAL_CASE: the feature address should be aligned to 64 Bytes\r\n"));
    // Within a pair the even channel comes first: channel 1 alone is refused, channel 2 alone is
    // accepted.
    for (int i = 1; i < 8; i += 2)
        if (used[i] && !used[i - 1])
            fail(107, msg("[%s]%s: ABNORMAL_CASE: Please use the lower channel firstly\r\n"));
    // Matches the two-bit stride fields of 0x009, which hold the stride minus one.
    auto stride_ok = [](uint32_t s) { return s >= 1 && s <= 3; };
    if (!stride_ok(cc.line_stride) || !stride_ok(cc.pixel_stride))
        fail(120, msg("[%s]%s: ABNORMAL_CASE: only stride 1 , 2 or 3 is supported!\r\n"));
    // Matters only with a line pool of 2. 64 output channels at a width of 1024 give 2048, which
    // is just within the limit.
    const uint32_t L = cc.oftr_oc_num * cc.iftr_width / 32u;
    if (cc.line_pool == 2 && L > dev->pool_line_buffer)
        fail(126, string_format("[%s]%s: ABNORMAL_CASE: The line data length(%d) enter in pooling is bigger than the "
                                "line buffer(%d)!\r\n",
                                "Error", "potato_net_cfg_check", static_cast<int>(L),
                                static_cast<int>(dev->pool_line_buffer)));
    if (cc.line_stride == 3 && cc.continus_mode)
        fail(136, string_format("[%s]%s: ABNORMAL_CASE: When line stride is 3, cont_mode(%d) should be 0!\r\n", "Error",
                                "potato_net_cfg_check", 1));
    auto pool_ok = [](uint32_t p) { return p == 1 || p == 2; };
    if (!pool_ok(cc.line_pool) || !pool_ok(cc.pixel_pool))
        fail(144, msg("[%s]%s: ABNORMAL_CASE: only pool 1 or 2 is supported!\r\n"));
    // The output needs 128-byte alignment, twice that of the inputs.
    if (cc.out_dma_cfg.axi_start_addr & 0x7fu)
        fail(150, msg("[%s]%s: ABNORMAL_CASE: The output feature address should be aligned to 128 bytes\r\n"));
    // With max_ic at 1024 this allows 32 cycles per pixel, which is 512 channels at 8 bits.
    if (pixel_cycles * 32u > dev->max_ic)
        fail(157, string_format("[%s]%s: ABNORMAL_CASE: The input feature channel based on 2bit should <= %d\r\n",
                                "Error", "potato_net_cfg_check", static_cast<int>(dev->max_ic)));
    // 8-bit weights count double. With 8 cycles per pixel, 128 output channels reach 0x8000 at
    // 4-bit weights, but 64 already do at 8-bit weights.
    const uint32_t icoc = pixel_cycles * 32u * cc.oftr_oc_num * (cc.iwgt_bit_width == 8 ? 2u : 1u);
    if (icoc > dev->max_ic_oc)
        fail(165, string_format("[%s]%s: ABNORMAL_CASE: The input feature channel(based on 2bit) * output feature "
                                "channel(based on 2/4bit) should <= %d\r\n",
                                "Error", "potato_net_cfg_check", static_cast<int>(dev->max_ic_oc)));
    // With oc_batch at 32 the output channels must be a multiple of 8 for 8-bit weights and of 16
    // for 4-bit weights.
    if (Z % dev->oc_batch != 0)
        fail(171, string_format("[%s]%s: ABNORMAL_CASE: the output channel(%d) * weight bits(%d) / 2 should be times "
                                "of hardware oc batch(%d)!\r\n",
                                "Error", "potato_net_cfg_check", static_cast<int>(cc.oftr_oc_num),
                                static_cast<int>(cc.iwgt_bit_width), static_cast<int>(dev->oc_batch)));
    // A limit of 512 means at most 128 output channels for 8-bit weights and 256 for 4-bit
    // weights.
    if (Z > dev->max_oc)
        fail(175, string_format("[%s]%s: ABNORMAL_CASE: the output channel(%d) * weight bits(%d) / 2 should not be "
                                "great than hardware max oc(%d) limited by hardware resource!\r\n",
                                "Error", "potato_net_cfg_check", static_cast<int>(cc.oftr_oc_num),
                                static_cast<int>(cc.iwgt_bit_width), static_cast<int>(dev->max_oc)));
    return 0;
}

// --- Register shadows -----------------------------------------------------------

namespace {

// Tells whether a register write is needed and records the value at the same time. A caller that
// gets true must really emit the write, or the table no longer matches the unit.
bool shadow_check(potato_shadow_entry_t *table, uint32_t reg, uint32_t value)
{
    // Registers outside the table are not tracked, so their writes are always needed.
    if (reg >= POTATO_SHADOW_REGS)
        return true;
    potato_shadow_entry_t &e = table[reg];
    // The written flag is separate from the value because a cleared entry holds 0, and a first
    // write of 0 must still go out.
    if (e.always || !e.written || e.value != value) {
        e.value = value;
        e.written = true;
        return true;
    }
    return false;
}

} // namespace

// Forgets all values, so the first write of each register passes again, then marks the registers
// whose writes must pass even when the value repeats. 0x008 is one of them, as successive compute
// jobs write the same 1 to it.
void potato_shadow_init(potato_dev_t *dev)
{
    for (auto &e : dev->reg_shadow)
        e = potato_shadow_entry_t{0, false, false};
    for (uint32_t r : {0x008u, 0x02bu, 0x02cu, 0x02du, 0x034u, 0x035u, 0x036u, 0x038u, 0x039u, 0x03au, 0x05du, 0x05eu,
                       0x05fu, 0x060u, 0x064u, 0x08du, 0x1ffu})
        dev->reg_shadow[r].always = true;
}

// Works on a second, separate table that marks just two registers, so it lets more repeated writes
// drop out than the first.
void potato_shadow_reset(potato_dev_t *dev)
{
    for (auto &e : dev->reg_shadow_min)
        e = potato_shadow_entry_t{0, false, false};
    dev->reg_shadow_min[0x008].always = true;
    dev->reg_shadow_min[0x1ff].always = true;
}

bool potato_shadow_check(potato_dev_t *dev, uint32_t reg, uint32_t value)
{
    return shadow_check(dev->reg_shadow, reg, value);
}

bool potato_shadow_min_check(potato_dev_t *dev, uint32_t reg, uint32_t value)
{
    return shadow_check(dev->reg_shadow_min, reg, value);
}

// --- Spare command forms ----------------------------------------------------------

void potato_write_fence_2(potato_dev_t *dev) { potato_write_reg(dev, 0x2000a3u, 0); }
// Differs from the form above, and from the word between the two fetches in npu_gen_potato_cmds,
// only in the bits from 20 up.
void potato_write_fence_4(potato_dev_t *dev) { potato_write_reg(dev, 0x4000a3u, 0); }

// The delay grows with the EU index, so units given the same n are spread out; EU 0 gets no delay
// command at all.
void potato_write_stagger_delay(potato_dev_t *dev, uint32_t n)
{
    if (dev->eu_index != 0)
        potato_write_delay(dev, n * dev->eu_index);
}

void potato_write_mode_regs(potato_dev_t *dev, uint32_t a, uint32_t b, uint32_t c)
{
    W(dev, 0x063, 4);
    // The fields are added, not masked, so one that is too large carries into the next: b must
    // stay below 256, and c and a below 16. With a = 2, b = 5 and c = 3 the word is 0x20012305.
    W(dev, 0x064, 0x20010000u + (a << 12) + (c << 8) + b);
}

void potato_test_value_f(float *out, float a, float b)
{
    // A fraction from 0 up to but not including 1.
    const float fr = static_cast<float>(std::rand() % 100001) / 100001.0f;
    // With room for a whole step, a random whole number below k and the fraction are added to a.
    // For a = 0.5 and b = 3, k is 2 and the result stays below 2.5; the cap at b guards against
    // rounding.
    if (b - a >= 1.0f) {
        const int k = static_cast<int>(b - a);
        *out = std::min(b, static_cast<float>(std::rand() % k) + a + fr);
    } else {
        *out = (std::rand() % 2 == 1) ? fr * b : fr * a;
    }
}

// Takes float bounds like the variant above but forms the fraction and the sum in double.
void potato_test_value_d(double *out, float a, float b)
{
    const double fr = static_cast<double>(std::rand() % 100001) / 100001.0;
    if (b - a >= 1.0f) {
        const int k = static_cast<int>(b - a);
        *out = std::min(static_cast<double>(b), static_cast<double>(std::rand() % k) + a + fr);
    } else {
        *out = (std::rand() % 2 == 1) ? fr * b : fr * a;
    }
}

// --- Diagnostics of a live register block -------------------------------------

namespace {
inline volatile uint32_t *regs(potato_dev_t *dev)
{
    // The volatile access makes each read reach the register, which the polling loops below depend
    // on.
    return reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(dev->reg_base));
}
// Takes a byte offset, whereas regs is indexed by word: rd(dev, 8) reads word 2.
inline uint32_t rd(potato_dev_t *dev, uint32_t byte) { return regs(dev)[byte / 4]; }
} // namespace

void potato_get_error_info(potato_dev_t *dev, uint32_t *out)
{
    // Both words are read even when out is null, so potato_check_error_id can call this for the
    // reads alone.
    const uint32_t a = rd(dev, 280), b = rd(dev, 284);
    if (out) {
        out[0] = a;
        out[1] = b;
    }
}

void potato_check_error_id(potato_dev_t *dev, uint32_t id)
{
    potato_get_error_info(dev, nullptr);
    // Values below 0xf000 are not error ids and print nothing.
    if (id < 0xf000)
        return;
    const char *what = nullptr;
    switch (id) {
    case 0xf001: what = "AXI Read Response Error."; break;
    case 0xf002: what = "AXI Write Response Error."; break;
    case 0xf003: what = "Load Error."; break;
    case 0xf004: what = "Compute Error."; break;
    case 0xf006: what = "Qstart Error."; break;
    case 0xf007: what = "Qjump Error."; break;
    // An id without a case, such as 0xf005, is printed as undefined with its number.
    default: break;
    }
    if (what)
        std::printf("[%s]%s: Potato EU[%d]: %s\r\n", "Error", "potato_check_error_id", dev->eu_index, what);
    else
        std::printf("[%s]%s: Potato EU[%d]: Undefine Error:%04x.\r\n", "Error", "potato_check_error_id", dev->eu_index,
                    id);
}

void potato_error_handler(potato_dev_t *dev)
{
    potato_check_error_id(dev, rd(dev, 8) & 0xffffu);
    // Word 3, at byte 12, is written whatever the id was, and only after the id has been read and
    // reported.
    regs(dev)[3] = 1;
}

int potato_get_version(potato_dev_t *dev)
{
    // One word holds all three parts: 0x00015200 gives major 5, minor 2 and stage 1.
    const uint32_t w = rd(dev, 0);
    dev->version_major = static_cast<uint8_t>((w >> 12) & 0xfu);
    dev->version_minor = static_cast<uint8_t>((w >> 8) & 0xfu);
    dev->version_stage = static_cast<uint16_t>(w >> 16);
    return 0;
}

void potato_get_status(potato_dev_t *dev)
{
    const uint32_t w = rd(dev, 32);
    // Flag i is bit i of the status word; the higher bits are ignored.
    for (unsigned i = 0; i < 3; ++i)
        dev->status_flag[i] = ((w >> i) & 1u) != 0;
}

int potato_get_queue_pos(potato_dev_t *dev)
{
    uint32_t w;
    // Blocks until the low half of the word is all ones. The position is then taken from the high
    // half of that same read, so the two halves belong together.
    do {
        w = rd(dev, 8);
    } while ((w & 0xffffu) != 0xffffu);
    dev->cmd_queue.q_base = w >> 16;
    return 0;
}

void potato_wait_done(potato_dev_t *dev)
{
    // Spins without a time limit until the word becomes nonzero.
    while (rd(dev, 2044) == 0) {
    }
}

void potato_print_statistic(potato_dev_t *dev)
{
    uint32_t c[6];
    // The six counters are adjacent words from byte 340. All are read before the first line is
    // printed, so the slow printing does not come between the reads.
    for (uint32_t i = 0; i < 6; ++i)
        c[i] = rd(dev, 340 + 4 * i);
    std::printf("--------------Potato EU[%d] Statistic---------------------\n", dev->eu_index);
    std::printf("idle_cnt = %0d\n", static_cast<int>(c[0]));
    std::printf("net_cnt = %0d\n", static_cast<int>(c[1]));
    std::printf("wait_cnt = %0d\n", static_cast<int>(c[2]));
    std::printf("load_cnt = %0d\n", static_cast<int>(c[3]));
    std::printf("cal_cnt = %0d\n", static_cast<int>(c[4]));
    std::printf("stall_cnt = %0d\n", static_cast<int>(c[5]));
    std::printf("-----------------------------------\n");
}

void potato_dump_regs(potato_dev_t *dev)
{
    std::printf("----------------Dump Potato EU[%d] Regs----------------------\n", dev->eu_index);
    // Counts words, not bytes, and includes the last index: 101 words, the last one at byte 400.
    for (int i = 0; i <= 100; ++i)
        std::printf("Index:%d, \t Value:0x%08x\n", i, regs(dev)[i]);
    std::printf("-------------------------------------------------------------\n");
}

} // namespace Tarnwick
