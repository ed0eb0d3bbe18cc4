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
 *  - 4:4:4 pixels are four components (Y, U, V, 0). 4:2:x to 4:4:4 repeats
 *    each chroma sample over its 2 (or 2 x 2) pixels; 4:4:4 to 4:2:x takes
 *    the mean of the pair (or the 2 x 2 block) rounded half up.
 *  - ccm: out_i = sat((sum_j C_ij * in_j + B_i) / 4096), C_ij and B_i the
 *    coefficients and offsets times 4096 truncated toward zero, the quotient
 *    truncated toward zero, saturated to the component's width and sign;
 *    offsets apply at 8-bit components too.
 *  - pack: fields are read from each 16-byte unit as a little-endian bit
 *    string, 128 / bits of them; LSB mode puts a field in the low bits of its
 *    16-bit element, MSB mode in the high bits. unpack is the reverse.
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
 *  - BLEND (inputs: source 0, source 1, a one-channel mask, all of one size;
 *    alpha mode 1): with f the mask's fraction bits (7 when 0), the mask
 *    weight w = min(m, 2^f) (a 16-bit mask holds its weight in the high
 *    byte, as an 8-bit mask leaves the pack stage's MSB mode) and
 *    out = min(clip, (s0 r0 w + s1 r1 (2^f - w) + 2^(f+7)) / 2^(f+8)), r0 and
 *    r1 the source ratios times 256 rounded, clip the first wbclip values
 *    per channel. Other mask ratios and offsets, DRC and YDRC, bound lines
 *    and the mask options are not simulated.
 *  - FMA (alone in its command's stream): each used channel is read through
 *    its own descriptor in its data mode, or, without one, as the first
 *    split_details elements of the command's own source (the stream split;
 *    the source is read for nothing else), each element repeated
 *    pixel_repeat_num times; per result element
 *    the crossbar is evaluated in single precision (Add0 + Add1, Add0 -
 *    Add1, Mult0 x Mult1, Mult0 squared, Div0 / Div1, constants as given)
 *    and what reaches FMA0_l is written in the result's data mode: integers
 *    truncated toward zero and saturated (NaN as 0), FLOAT32 as it is.
 *    data_num elements are written (0: one 32-byte word). A lookup curve
 *    (Drc, fed by IDRC truncated toward zero and saturated to 0..65535, or
 *    with input_sign to -32768..32767 and offset by 32768) lives in one of
 *    the four table slots of DMA unit 3 or 4: lut_replace loads the stage's
 *    table (EXP, TANH or a given table of up to 257 entries and 16
 *    segments) into slot lut_index, otherwise the slot must already hold
 *    that table. Slots are kept from run to run and emptied by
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
 *  - Values are saturated to the result's width and sign.
 * Commands the simulation does not carry out (FETCH, CONV, remap, ccm
 * and YDRC commands, the Bayer and Haar stages, compressed frame buffers and
 * runtime-bound operands) fail the run with KZ_NPU_ERR_BAD_MODEL
 * and a log line naming them.
 *
 * Work cycles: every executed command adds 16 + (bytes read + bytes written)
 * / 16 to its unit (a sync adds 1), reported by KZ_NPU_Get_Work_Cycle.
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
