/*
 * Vision tasks of the NPU library: KZ_NPU_CV_run runs one task, a list of
 * per-unit machine-code entries, to completion on the caller's thread.
 *
 * Units: 0 and 1 convolution, 2 warp/blend, 3 and 4 DMA. In hard mode 3 the
 * NPU is split into two partitions, units {0, 3} with the OCM window of
 * 0x200000 bytes at 0 and units {1, 2, 4} with the window of 0x300000 bytes
 * at 0x200000; in every other hard mode a task sees the whole 0x500000-byte
 * OCM. OCM offsets in a task's commands are relative to its window.
 *
 * On this host the NPU library does not decode machine code: beside each
 * compiled code block the vision library attaches the command model it was
 * compiled from (KZ_NPU_CV_AttachModel, a serialised
 * npu_instructor::VortexModel), and a run executes that model's commands
 * over the simulated memories. A device library need not provide
 * KZ_NPU_CV_AttachModel; callers reach it through a weak reference.
 *
 * What the simulated units compute, where the command schema leaves it open:
 *  - Lines travel through a DMA stream in whole 16-byte units: a read line
 *    is the `subsize` bytes of one access, zero-padded to a multiple of 16;
 *    each stage gets the line length the stage before it produced and uses
 *    the first bytes it needs; a write takes `subsize` bytes of each line. A
 *    stream without stages is a byte copy: the source accesses in order
 *    fill the destination accesses in order (interval copies). A destination
 *    with a chroma side takes its luma accesses' count of lines first, then
 *    the chroma lines; a source with a chroma side delivers luma lines, then
 *    chroma lines.
 *  - padding takes 8-, 16- and 32-bit samples; added positions hold the
 *    value (an 8-bit value in each byte, a 16- or 32-bit one little-endian).
 *  - 4:4:4 pixels are four components (Y, U, V, 0). 4:2:x to 4:4:4 repeats
 *    each chroma sample over its 2 (or 2 x 2) pixels; 4:4:4 to 4:2:x takes
 *    the mean of the pair (or the 2 x 2 block) rounded half up.
 *  - ccm: out_i = sat((sum_j C_ij * in_j + B_i) / 4096), C_ij and B_i the
 *    coefficients and offsets times 4096 truncated toward zero, the quotient
 *    truncated toward zero, saturated to the component's width and sign;
 *    offsets apply at 8-bit components too.
 *  - pack: fields are read from each 16-byte unit as a little-endian bit
 *    string, 128 / bits of them; the mode names the side of the 16-bit
 *    element that is padded: MSB mode zero-extends a field (an 8-bit sample
 *    v becomes v), LSB mode puts it in the high bits (v becomes v x 256).
 *    unpack is the reverse: MSB mode keeps the low bits of each element,
 *    LSB mode the high bits.
 *  - bayer2rggb counts its own lines: the lines it receives are joined and
 *    cut into `height` lines of roundup16(bit x width / 8) bytes (width and
 *    height even, from var_bayer_width and var_bayer_height when given;
 *    elements of 4 bits are nibbles, low nibble first). A pair of Bayer
 *    lines holds width / 2 cells of 2 x 2 elements; the same cells as RGGB
 *    lines are their R, the G of R's row, the G of B's row and B in turn, the
 *    first line of the pair holding the first width / 4 cells. BAYER2RGGB
 *    turns each pair of Bayer lines into one line of twice the length, the
 *    pair's two RGGB lines back to back; RGGB2BAYER turns each pair of RGGB
 *    lines back into the pair of Bayer lines. The pattern gives the cell's
 *    colours row by row (RGGB: R top left, B bottom right; GBRG, GRBG and
 *    BGGR likewise). The BGR0 option is not simulated.
 *  - area resize: the mean of each 2^kw x 2^kh block, rounded half up
 *    ((sum + n / 2) / n); pixels and lines past the input repeat the last.
 *  - bilinear resize: position p = offset + i * step in 32.32 fixed point,
 *    fraction f = bits 16..31 of p; the sample is
 *    (a(1-fx)(1-fy) + b fx(1-fy) + c(1-fx)fy + d fx fy + 2^31) >> 32 with
 *    fractions as 16-bit counts of 65536; a neighbour past the last pixel or
 *    line is the last one.
 *  - affine: 16-bit elements, lane = element index mod 4:
 *    y = min(th, sat((K x + B) / 256)) with K and B the gain and offset
 *    times 256 truncated toward zero (a missing gain is 1, a missing offset
 *    0, a missing threshold none), the quotient truncated toward zero.
 *  - WARP: destination pixel (x, y) of the destination tile (image
 *    coordinates) samples the source tile at ((m0 x + m1 y + m2) / d,
 *    (m3 x + m4 y + m5) / d) minus the tile's first column and row,
 *    d = m6 x + m7 y + 1: the first eight entries as 32.32 fixed point
 *    (saturated to 48 bits), the ninth taken as 1, the position in double
 *    precision. A position outside the source tile gives constant_value
 *    (saturated to the sample); nearest takes the pixel at the position
 *    rounded half up; bilinear blends as the bilinear resize, the fractions
 *    truncated to 16 bits.
 *  - BLEND (inputs: source 0, source 1 and a mask, all of one size; n <= 4
 *    channels of 8 or 16 bits; alpha modes 0 and 1 mix alike), per channel
 *    and with integers throughout:
 *      t_k = clamp((s_k - pre_k) x R_k + O_k, -T_k, T_k) for source k,
 *      out = min(C, max(0, floor((t_0 W_0 + t_1 W_1) / (2^(f+15)) + 1/2)
 *                + post)),
 *    pre_k and post the pre-offsets and post-offset (truncated, negative
 *    values 0), R_k the source ratios times 256 rounded (absent: 256), O_k
 *    the source offsets times 256 rounded, T_k 256 times the channel's
 *    src_th value of source k's set (22 bits; absent 4194303), C the smaller
 *    of the channel's two wbclip values (16 bits; absent 65535) and of the
 *    sample's largest value, f the mask's fraction bits (7 when 0). The
 *    weights W_k = M0 (2^f - m_k) + M1 m_k, M0 and M1 the mask ratios times
 *    128 truncated (absent: 0 and 128), so a mask running from 0 to 2^f moves
 *    a source's weight from M0 / 128 to M1 / 128. m_0 and m_1 come from the
 *    mask: a two-channel mask holds m_0 and m_1 of every pixel; a mask of one
 *    channel, or of the sources' n channels, holds m_0 (of the pixel or of
 *    the channel) and m_1 = max(0, 2^f - m_0). A 16-bit mask sample is
 *    clipped to 2^f, an 8-bit one is not. DRC and YDRC, bound lines, signed
 *    masks and the mask options are not simulated.
 *  - FMA (alone in its command's stream): channels 0 to 2 with a
 *    descriptor (from_ocm, else from_ddr) are read through it in their data
 *    mode, whatever their split_details (-1 included). Channel 3, whose
 *    descriptor is never read, and a channel without a descriptor are idle
 *    when split_details is -1 (their other fields are not read); otherwise
 *    they take the first split_details elements of the command's own source
 *    (the stream split; the source is read for nothing else). Each element
 *    of a channel is repeated pixel_repeat_num times; per result element
 *    the crossbar is evaluated in single precision (Add0 + Add1, Add0 -
 *    Add1, Mult0 x Mult1, Mult0 squared, Div0 / Div1, constants as given)
 *    and what reaches FMA0_l is written in the result's data mode: integers
 *    truncated toward zero and saturated (NaN as 0), FLOAT32 as it is.
 *    data_num elements are written; data_num 0 means one 256-bit word,
 *    32 bytes of elements, whatever the destination describes (the
 *    destination must take exactly the bytes written). A lookup curve
 *    (Drc, fed by IDRC truncated toward zero and saturated to 0..65535, or
 *    with input_sign to -32768..32767 and offset by 32768) lives in one of
 *    the four table slots of DMA unit 3 or 4: lut_replace loads the stage's
 *    table (EXP, TANH or a given table of up to 257 entries and 16
 *    segments) into slot lut_index, otherwise the slot must already hold
 *    that table (a stage with neither field set, as the command builder
 *    leaves it before the table slots are assigned, reads slot 0, which
 *    must hold its table). Slots are kept from run to run and emptied by
 *    KZ_NPU_HOST_Reset. u falls in the segment with the last start at or
 *    below it; entry (u - start) x step / 2^32 in it, interpolated linearly
 *    with the 16 bits below. The statistics unit (input FMA1, shape [n, 1])
 *    makes `times` reductions of n consecutive elements of what reaches
 *    FMA1_l, |x| when bit 0 of abs is set: SUM (single precision, in
 *    order), MAX and MIN, times scale (0 read as 1); ARGMAX and ARGMIN (the
 *    index in the reduction of the first extreme, not scaled); result i of
 *    the stage reads reduction i through the Stats source (the unit's
 *    data_mode changes nothing: its values are single precision).
 *    EQUAL_VALUE, INPUT4, several channels, the unit's own result channel,
 *    offsets and broadcasts, compares, curve select, output_sign and
 *    idrc_exp_offset (non-zero) and window broadcasts are not simulated.
 *  - FETCH and CONV (units 0 and 1): a convolution unit keeps its latest
 *    FETCH of the run; a CONV before any is refused. The FETCH's block (OCM)
 *    holds 2304 weight bytes, then float32 pairs (bias, scale), one per
 *    output channel. The weights are 32 rows of 9 taps of 32 two-bit codes,
 *    code b of a row's tap in bits 2(b % 4) of byte (row x 9 + tap) x 8 +
 *    b / 4. A weight belongs to an output channel o, an input channel i, a
 *    nibble n of the input value and a tap; its bit pairs p (bits 2p and
 *    2p + 1) are codes, placed by the widths the FETCH names:
 *      8-bit weights, 16-bit inputs (four planes): row 4o + n, code 4i + p;
 *      4-bit weights, 8-bit inputs (two planes):   row 2o + n, code 2i + p;
 *      8-bit weights, 8-bit inputs (slices):       row 4o + p, code 2i + n;
 *    the weight is the value of its bits minus 128 (8-bit) or 8 (4-bit). The
 *    layouts hold 8 input and 8 output channels, 16 and 16 with two planes,
 *    16 and 8 with slices; codes of channels at or past the FETCH's ic and
 *    oc are not read. Stored kernels are turned: tap t weighs the window
 *    position 8 - t, so an encoder that turns its kernel gets the
 *    correlation out(y, x) = sum over window positions w of
 *    K_w in(y - 1 + w / 3, x - 1 + w % 3), the input padded with
 *    padding_value (0 when none) on the sides whose flags are set.
 *    The unit takes each input value v (unsigned, if_bit bits, the FETCH's
 *    ic channels) in its +-1 bit-plane form nibble by nibble,
 *    16^n (2 nibble_n(v) - 15), which with one weight k on every nibble of
 *    v is k (2v - (2^if_bit - 1)). For output channel o
 *      acc = the sum over window, input channel and nibble of weight x form,
 *      r = trunc(acc x scale_o + bias_o) in double precision,
 *    so bias 127.5 S and scale 0.5 (S the sum of the channel's weights;
 *    32767.5 S with 16-bit inputs) give the plain sum of weights times
 *    values. Post-process mode 23 is r; mode 25 (plus_mode 0) adds the
 *    added input's sample of the same pixel and channel (8 or 16 bits,
 *    signed with conv_add_iftr_signed). The result is saturated to 16 bits,
 *    signed with oftr_bit16_signed. With a DRC curve (16-bit values) these
 *    16 bits index the unit's table, read as signed and offset by 32768
 *    with input_sign; the value is the table's, minus 32768 with
 *    output_sign. The table: entries the low 16 bits of lut_data, segments,
 *    starts and steps as the FMA curves have them, and between entries a
 *    and b the 32 bits f below the entry interpolate, rounded:
 *    a + floor(((b - a) f + 2^31) / 2^32), so that a straight piece of the
 *    curve maps exactly. lut_replace loads the command's table into the
 *    unit's table, otherwise the unit must already hold the same lut_data,
 *    start and step; the tables are kept from run to run and emptied by
 *    KZ_NPU_HOST_Reset. Only the plain 3 x 3 form runs: one input, strides,
 *    pooling and batches of 1, conv_ftr_offset 1, one group, 16-bit outputs
 *    one pixel smaller than the input per unpadded side, and the CONV's
 *    post-process mode that of its FETCH; YUV inputs, unpooling, float
 *    adds, filter modes, the 1 x 1 and continue modes are not simulated.
 *  - Values are saturated to the result's width and sign.
 * Commands the simulation does not carry out (remap, ccm and YDRC
 * commands, the Haar stage, compressed frame buffers and
 * runtime-bound operands) fail the run with KZ_NPU_ERR_BAD_MODEL
 * and a log line naming them.
 *
 * Work cycles: every executed command adds 16 + (bytes read + bytes written)
 * / 16 to its unit (a FETCH reads its block, a CONV the block, its inputs
 * and writes its output; a sync adds 1), reported by KZ_NPU_Get_Work_Cycle.
 */
#ifndef KZ_NPU_CV_RUN_H
#define KZ_NPU_CV_RUN_H

#include <stddef.h>
#include <stdint.h>

#include "kz_interpreter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One unit's machine code. */
typedef struct {
    uint32_t eu_idx;                /* 0 */
    uintptr_t mcode_addr;           /* 4 (8 on a 64-bit host) */
    uint32_t mcode_size;            /* 8 (16): bytes, a multiple of 8 */
} KZ_NPU_CV_EU_TASK_T;

/* A vision task: 1 to 5 entries in strictly increasing unit order. */
typedef struct {
    const KZ_NPU_CV_EU_TASK_T *entries; /* 0 */
    uint32_t count;                 /* 4 (8) */
} KZ_NPU_CV_TASK_T;

#ifdef __cplusplus
static_assert(sizeof(void *) != 4 || sizeof(KZ_NPU_CV_EU_TASK_T) == 12, "entry layout");
static_assert(sizeof(void *) != 4 || offsetof(KZ_NPU_CV_EU_TASK_T, mcode_addr) == 4, "entry");
static_assert(sizeof(void *) != 4 || offsetof(KZ_NPU_CV_EU_TASK_T, mcode_size) == 8, "entry");
static_assert(sizeof(void *) != 4 || sizeof(KZ_NPU_CV_TASK_T) == 8, "task layout");
static_assert(sizeof(void *) != 8 || sizeof(KZ_NPU_CV_EU_TASK_T) == 24, "entry layout");
static_assert(sizeof(void *) != 8 || sizeof(KZ_NPU_CV_TASK_T) == 16, "task layout");
#endif

/* Runs a task (a KZ_NPU_CV_TASK_T) to completion. 0 on success;
 * KZ_NPU_ERR_NOT_INIT before KZ_NPU_Init_with_attr; KZ_NPU_ERR_ILLEGAL_PARAM
 * for bad records (null task or entries, count 0 or above 5, units outside
 * 0..4 or not increasing, a null address, a size of 0 or not a multiple of 8,
 * in hard mode 3 units of both partitions); KZ_NPU_ERR_BAD_MODEL when no
 * attached model holds the code unchanged, the model's units differ from the
 * task's, or a command cannot run; KZ_NPU_ERR_BAD_ADDR when a DDR access is
 * not inside one block of contiguous memory. Calls are taken one at a time. */
KZ_API int32_t KZ_NPU_CV_run(const void *task);

/* Attaches the command model (serialised npu_instructor::VortexModel, copied)
 * to the machine code [mcode_addr, mcode_addr + mcode_size); a null model
 * withdraws the code's model; an attachment overlapping another replaces it.
 * The code's bytes are hashed now and must be unchanged when it runs. The
 * 256 latest attachments are kept.
 * KZ_NPU_ERR_ILLEGAL_PARAM for a null address or a size of 0,
 * KZ_NPU_ERR_BAD_MODEL for bytes that do not parse. */
KZ_API int32_t KZ_NPU_CV_AttachModel(const void *mcode_addr, uint32_t mcode_size,
                                     const void *model, uint32_t model_len);

#ifdef __cplusplus
}
#endif

#endif /* KZ_NPU_CV_RUN_H */
