// The HDR-NR runtime parameters: the ISP side's record turned into the
// register-form block in one of three versions (by model type), then every
// runtime-variable input of an HDR-NR model filled from it.
#pragma once

#include <cstdint>
#include <vector>

#include "inner_types.h"
#include "kz_ai_kit.h"

namespace kz_ai_kit {

// The register form. A field the chosen version does not build is zero.
struct KZ_AI_KIT_RTV_HDRNR_PARAMS {
    rtv_affine_t short_offset_affine;
    rtv_affine_t short_wb_affine;
    rtv_affine_t long_affine;
    rtv_affine_t long_wb_affine;
    rtv_wb_src_ratio_t wb_src_ratio;
    // The blending records: context, dither, LUT, offset.
    const KZ_AI_KIT_RTV_YDRC_Context *ydrc_context;
    const KZ_AI_KIT_RTV_YDRC_Dither *ydrc_dither;
    const KZ_AI_KIT_RTV_YDRC_Lut *ydrc_lut;
    const KZ_AI_KIT_RTV_YDRC_Offset *ydrc_offset;
    // Compress and decompress: context, context, dither, dither, offset,
    // offset, LUT, LUT (compress first in each pair).
    const void *drc[8];
};

// The three versions. 0 after filling the block (a null record does
// nothing); 0x80061181 for a mode other than 2 (after the line "unsupported
// hdrnr mode %d\n" on standard output) and, for the first two, for a bit
// width outside 0..16 (after its error line). The third does not use fbdc.
KZ_S32 make_rtv_hdrnr_params(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block, bool fbdc);
KZ_S32 make_rtv_hdrnr_params_V2(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block, bool fbdc);
KZ_S32 make_rtv_hdrnr_params_V3(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block, bool fbdc);
void make_rtv_ydrc(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block);
void make_rtv_drc(const KZ_AI_KIT_HDRNR_Params *p, KZ_AI_KIT_RTV_HDRNR_PARAMS &block);

// The version a model type takes (1, 2 or 3).
int hdrnr_version_of(uint32_t model_type);

// Fills the buffers of inputs first .. nInputSize - 1 (the frames come
// before them); `storage` is resized to one byte vector per filled input
// and must outlive the run. 0, 0x80061190 for an affine input of a name
// the packing does not know (nothing filled), 0x80061181 for every other
// refusal (the inputs not reached stay unfilled and none may be used).
KZ_S32 pack_hdrnr_haar_param_to_input_tensor(const KZ_AI_KIT_HDRNR_Params *p, const KZ_AI_KIT_HAAR_Params *haar,
                                             const KZ_JOINT_IO_INFO_T *info, std::vector<KZ_JOINT_IO_BUFFER_T> &bufs,
                                             std::vector<std::vector<uint8_t>> &storage, const KZ_U32 &first,
                                             uint32_t type, bool fbdc);

} // namespace kz_ai_kit
