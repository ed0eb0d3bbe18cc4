// Runtime-variable filling: named entries of physical meaning turned into
// the byte layout of a model's small runtime-variable tensors. Shared by the
// generic inference and the algorithm inferences' packing.
#pragma once

#include <cstdint>
#include <vector>

#include "inner_types.h"
#include "kz_ai_kit.h"

namespace kz_ai_kit {

// Double to int32 toward zero, saturating; NaN gives 0.
int32_t sat_i32(double v);
// Double to uint32 toward zero, saturating (negatives give 0); NaN gives 0.
uint32_t sat_u32(double v);
// A level of the 16-bit scale on the n-bit scale: floor(L x 2^(n-8) / 256).
int32_t level_to_bits(int32_t level, int n);
// trunc(x x 256) / 256: 8 fractional bits.
double q256(double x);
// v x 2^s wrapped to 32 bits (the device's left shift); 0 for s of 32 or more.
int32_t shl32(int32_t v, int s);
// Scratch of exactly `size` bytes (grown with zeros or cut).
void size_scratch(std::vector<uint8_t> &scratch, uint32_t size);

void make_rtv_short_wb_affine(rtv_affine_t *out, int n, const double wb[4], int32_t white, const int32_t black[4]);
void make_rtv_long_affine(rtv_affine_t *out, int n, double ratio, int32_t white, const int32_t black[4]);
void make_rtv_long_affine_fbdc(rtv_affine_t *out, int n, double ratio, int32_t white, const int32_t black[4]);
void make_rtv_long_wb_affine(rtv_affine_t *out, int n, double ratio, const double wb[4], int32_t white,
                             const int32_t black[4]);
void make_rtv_long_wb_affine_fbdc(rtv_affine_t *out, int n, double ratio, const double wb[4], int32_t white,
                                  const int32_t black[4]);
void make_rtv_offset_affine(rtv_affine_t *out, int n, bool negate_offset, bool clip_offset, uint32_t offset);
void make_rtv_blend_affine(rtv_affine_t *out, const double kbt[3]);
void make_rtv_wb_src_ratio(rtv_wb_src_ratio_t *out, int n, double ratio, const double wb_out[4], int32_t white,
                           const int32_t black_long[4], const int32_t black_short[4]);

// The 96-byte affine tensor and the 80-byte source-ratio tensor.
void affine_tensor(const rtv_affine_t &a, uint8_t out[96]);
void src_ratio_tensor(const rtv_wb_src_ratio_t &r, uint8_t out[80]);

// YDRC records into their tensor forms (88, 144, 1028, 8 bytes); a null
// record gives {0, null, meta size}. Always 0. The bytes never go beyond
// the meta size.
int assignYdrcContextAffine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &scratch, const KZ_JOINT_IOMETA_T &meta,
                            const KZ_AI_KIT_RTV_YDRC_Context *rec);
int assignYdrcDitherAffine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &scratch, const KZ_JOINT_IOMETA_T &meta,
                           const KZ_AI_KIT_RTV_YDRC_Dither *rec);
int assignYdrcLutAffine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &scratch, const KZ_JOINT_IOMETA_T &meta,
                        const KZ_AI_KIT_RTV_YDRC_Lut *rec);
int assignYdrcOffsetAffine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &scratch, const KZ_JOINT_IOMETA_T &meta,
                           const KZ_AI_KIT_RTV_YDRC_Offset *rec);

// Fills one tensor from the entries at `positions` by the filling type;
// false when the filling refuses (its lines printed), true otherwise (also
// for a type that leaves the buffer alone).
bool filling_tensor_by_entries(KZ_JOINT_IO_BUFFER_T &buf, const KZ_AI_KIT_EntryBuffer *entries,
                               const std::vector<int> &positions, KZ_U32 nSize, int bits, uint32_t type,
                               bool negate_offset, bool clip_offset, std::vector<uint8_t> &scratch);

// The piece of the HAAR register block that a runtime-variable type names
// (data, size, enable flag); false for a type that is not a HAAR piece.
bool haar_piece(const rtv_haar_register_t &r, uint32_t rtv, const void **data, uint32_t *size, bool *enabled);

} // namespace kz_ai_kit
