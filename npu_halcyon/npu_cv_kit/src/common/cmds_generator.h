// The command generator of the vision operators: turns the tiles a runner
// has chosen into NPU commands (npu_instructor::Cmd) appended to the model
// it owns. It only writes messages; it never touches memory or the device.
//
// Execution units: 0 and 1 convolution, 2 warp/blend, 3 and 4 DMA. Commands
// of one unit run in id order (ids count per unit from 1); SYNC commands
// order work across units. Addresses in commands are DDR addresses relative
// to the NPU's DDR window (kNpuDdrBase) or OCM offsets.
//
// Every maker takes its tensors and boxes from a runner. A refused argument
// or a unit the mode lacks is an internal error (NpuCvError, logged first);
// it ends the operator and its model is discarded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cmd.pb.h"
#include "kz_npu_cv.h"
#include "npu_cv_common.h"
#include "npu_cv_helper.h"
#include "npu_resource.h"
#include "vortex_model.pb.h"

namespace npu_cv {

// Interpolation of a WARP: stored as the schema's BILINEAR and NEAREST.
enum INTERP_TYPE : int32_t {
    INTERP_BILINEAR = 0,
    INTERP_NEAREST = 1,
};

// How runners and curve parameters name a reduction.
enum stats_kind_t : int32_t {
    STATS_NONE = 0,
    STATS_MAX = 1,
    STATS_MIN = 2,
    STATS_SUM = 3,
};

// A lookup curve of 257 points over [x_min, x_max] with its input and
// output mapping.
struct _npu_drc_param_t {
    float x_min = 0;
    float x_max = 0;
    float y_min = 0;
    float y_max = 0;
    int32_t start[16] = {}; // segment starts in the 16-bit index space
    uint32_t step[16] = {};
    int32_t lut[257] = {}; // the curve normalised to 0..65535
    bool input_sign = false;
    bool output_sign = false;
    int32_t idrc_exp_offset = 0;
    float in_scale = 1;
    float in_offset = 0;
    float out_scale = 1;
    float out_offset = 0;
    int32_t stats = STATS_NONE; // the reduction of make_fma_drc_mv_cmd_stats
};
typedef _npu_drc_param_t npu_drc_param_t;

// The value commands carry for a 64-bit physical address: the low word, and
// of the high word only bit 0 (a high word of 0xFFFFFFFF or 0xFFFFFFFE
// becomes 0).
uint64_t void_convert_uint64(uint64_t addr);

class CmdsGenerator {
public:
    using Cmd = npu_instructor::Cmd;
    using SubIP = npu_instructor::SubIP;
    using BitType = npu_instructor::BitType;
    using T = tensor_info_t;
    using B = box_t;

    // One strided access before it becomes a Detail (cmds_generator.cpp).
    struct Region;

    CmdsGenerator(npu_mode_t mode, bool flag);

    std::shared_ptr<npu_instructor::VortexModel> m_model;
    int32_t m_cmd_ids[5];                   // next id of each unit
    bool m_flag;
    std::shared_ptr<NPUResource> m_resource;

    // ---- data movement (DMA unit) --------------------------------------
    // DDR box of src into dst (OCM, or DDR with to_ddr).
    Cmd *make_universal_load_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box, bool to_ddr);
    // The same for packed RAW10 or RAW12 data.
    Cmd *load_raw_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box, bool to_ddr);
    // NV12/NV21 sources as a plane pair, any other as one load.
    Cmd *universal_load_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box, bool to_ddr);
    // OCM box of src into the DDR box of dst.
    Cmd *make_universal_store_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box);
    Cmd *universal_store_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box);
    // A store of the whole of t from (b.x, b.y), its data from a memset
    // stage the caller appends.
    Cmd *make_memset_store_cmd(const T &t, const B &b);
    Cmd *make_universal_move_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box);
    Cmd *universal_move_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box);
    // One row of every ctrl->u8VerSegRows and, of each row, the first
    // u8ElemSize pixels of every u8HorSegSize.
    Cmd *dma_interval_copy_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box,
                               const KZ_NPU_CV_DMA_CTRL *ctrl, bool to_ddr);
    // Weights for the convolution unit.
    Cmd *make_universal_fetch_cmd(const T &t, const B &b, int32_t ic, int32_t oc, int32_t w_bit, int32_t if_bit,
                                  int32_t post_process_mode);
    // A SYNC on another unit that waits for `target` (to_conv: a convolution
    // unit waits for a DMA command).
    Cmd *universal_sync_cmd(const Cmd *target, bool to_conv);
    // The stage list of an LD, ST or MV.
    npu_instructor::DMAStream *get_dma_stream(Cmd *cmd);

    // ---- YUV 4:2:0 ------------------------------------------------------
    // Plane pairs: a luma command, then the chroma command (returned).
    Cmd *load_yuv420_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box, bool to_ddr);
    Cmd *store_yuv420_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box);
    Cmd *move_yuv420_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box);
    // One command with a separate chroma side.
    Cmd *st_yuv420_cmd(const T &src, const B &src_box, const T &y, const B &y_box, const T &uv, const B &uv_box);
    Cmd *ld_yuv420_cmd(const T &src, const B &src_box, const T &y, const B &y_box, const T &uv, const B &uv_box);
    Cmd *ld_cvt_yuv420_cmd(const T &src, const B &src_box, const T &y, const B &y_box, const T &uv,
                           const B &uv_box);
    Cmd *make_universal_yuv420_mv_cmd(const T &y, const B &y_box, const T &uv, const B &uv_box, const T &dst,
                                      const B &dst_box);
    // A 4:4:4 tile into both planes of an NV12/NV21 destination (with a
    // 4:4:4-to-4:2:0 stage appended by the caller).
    Cmd *make_yuv420_store_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box);
    Cmd *make_yuv420_move_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box);
    // Legacy 4:2:0: rows of 3/2 of the width.
    Cmd *load_yuv420_legacy_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box);
    Cmd *make_yuv420_legacy_mv_cmd_y(const T &src, const B &src_box, const T &dst, const B &dst_box);
    Cmd *make_yuv420_legacy_mv_cmd_uv(const T &src, const B &src_box, const T &dst, const B &dst_box);

    // ---- stages of an LD, ST or MV -------------------------------------
    SubIP *insert_padding_sub_ip(Cmd *cmd, int32_t h, int32_t w, int32_t ch, int32_t fbit, int32_t left,
                                 int32_t right, int32_t top, int32_t bottom, int32_t value);
    SubIP *insert_memset_sub_ip(Cmd *cmd, int32_t w, int32_t h, int32_t ch, int32_t bit, int32_t value);
    SubIP *insert_area_resize_sub_ip(Cmd *cmd, int32_t in_h, int32_t in_w, int32_t ch, int32_t bit, int32_t out_h,
                                     int32_t out_w, float h_ratio, float w_ratio, bool in_signed, bool out_signed);
    SubIP *insert_bilinear_resize_sub_ip(Cmd *cmd, int32_t in_h, int32_t in_w, int32_t ch, int32_t bit,
                                         int32_t out_h, int32_t out_w, float h_ratio, float w_ratio, bool in_signed,
                                         bool out_signed, bool align_centers, float h_offset, float w_offset);
    SubIP *insert_pack_sub_ip(Cmd *cmd, npu_instructor::PackUnpackMode mode, int32_t bit);
    SubIP *insert_unpack_sub_ip(Cmd *cmd, npu_instructor::PackUnpackMode mode, int32_t bit);
    SubIP *insert_bgr_pack_sub_ip(Cmd *cmd, int32_t bit);
    SubIP *insert_bgr_unpack_sub_ip(Cmd *cmd, int32_t bit);
    SubIP *insert_yuv_format_sub_ip(Cmd *cmd, int32_t in_h, int32_t in_w, int32_t out_h, int32_t out_w, int32_t bit,
                                    npu_instructor::YUVFormatSubIP_YUVFormatFunc func,
                                    npu_instructor::YUVFormatSubIP_YUVFormat42x format);
    SubIP *insert_ccm_sub_ip(Cmd *cmd, int32_t h, int32_t w, int32_t bit, const std::vector<double> &matrix,
                             const std::vector<double> &offset, npu_instructor::CCMSubIP_CCMFormat input_format,
                             npu_instructor::CCMSubIP_CCMFormat output_format, bool in_signed, bool out_signed);
    SubIP *insert_extract_sub_ip(Cmd *cmd, int32_t in_byte, int32_t out_byte, int32_t pos);
    SubIP *insert_bayer2rggb_sub_ip(Cmd *cmd, int32_t width, int32_t height, int32_t bit,
                                    npu_instructor::Bayer2rggbSubIP_BayerPattern pattern,
                                    npu_instructor::Bayer2rggbSubIP_BayerFunc func, bool bgr0);
    SubIP *insert_affine_sub_ip(Cmd *cmd, float k, float b, float th, bool is_signed);

    // ---- FMA stage (unit 3) ---------------------------------------------
    // (k0 - m) * a / k1, m stretched over a's channels; UINT16.
    Cmd *make_fma_arithmetic_cmd_v1(const T &a, const B &a_box, const T &m, const B &m_box, float k0, float k1,
                                    const T &out, const B &out_box, bool unused);
    // a * m / k + p; UINT16.
    Cmd *make_fma_arithmetic_cmd_v2(const T &a, const B &a_box, const T &m, const B &m_box, const T &p,
                                    const B &p_box, float k, const T &out, const B &out_box, bool unused);
    // a * m / k; INT16 or UINT16.
    Cmd *make_fma_arithmetic_cmd_v3(const T &a, const B &a_box, const T &m, const B &m_box, float k, bool a_signed,
                                    bool out_signed, const T &out, const B &out_box, bool unused);
    // a / k in FLOAT32.
    Cmd *make_fma_arithmetic_cmd_v5(float k, const T &a, const B &a_box, const T &out, const B &out_box,
                                    bool unused);
    // k * a + b.
    Cmd *make_fma_arithmetic_cmd_affine(const T &a, const B &a_box, BitType ta, const T &out, const B &out_box,
                                        BitType tout, float k, float b);
    // (a + b / k)^2.
    Cmd *make_fma_arithmetic_cmd_affine_square(const T &a, const B &a_box, BitType ta, float k, float b,
                                               const T &out, const B &out_box, BitType tout);
    // k * x + y.
    Cmd *make_fma_arithmetic_mv_cmd_saxpy(float k, const T &x, const B &x_box, BitType tx, const T &y,
                                          const B &y_box, BitType ty, const T &out, const B &out_box, BitType tout);
    // a op v, one v per row of a: op 0 add, 1 subtract, 2 multiply, 3 divide.
    Cmd *make_fma_arithmetic_cmd_broadcast_oprand(const T &a, const B &a_box, BitType ta, const T &v,
                                                  const B &v_box, BitType tv, const T &out, const B &out_box,
                                                  BitType tout, int32_t op);
    // Sum of squares over the tile.
    Cmd *make_fma_arithmetic_cmd_v4(const T &a, const B &a_box, BitType ta, const T &out, const B &out_box,
                                    BitType tout, bool unused);
    // One statistic of the whole tile, times scale.
    Cmd *make_fma_stats(const T &a, const B &a_box, BitType ta, const T &out, const B &out_box, BitType tout,
                        int32_t kind, float scale);
    // One statistic per row.
    Cmd *make_fma_stats_line(const T &a, const B &a_box, BitType ta, const T &out, const B &out_box, BitType tout,
                             int32_t kind);
    Cmd *make_fma_stats_mv_cmd(npu_instructor::Stats_StatsMethod method, const T &a, const B &a_box, BitType ta,
                               const T &out, const B &out_box, BitType tout);
    // k * A * B^T (each row of B's box one column of the product).
    Cmd *make_fma_matmul_mv_cmd(float k, const T &A, const B &A_box, BitType t1, const T &Bm, const B &B_box,
                                BitType t2, const T &out, const B &out_box, BitType tout);
    Cmd *make_fma_matmul_ld_cmd(float k, const T &A, const B &A_box, BitType t1, const T &Bm, const B &B_box,
                                BitType t2, const T &out, const B &out_box, BitType tout, bool to_ddr);
    // k * sum of A * B over the box.
    Cmd *make_fma_matconv_mv_cmd(float k, const T &A, const B &A_box, BitType t1, const T &Bm, const B &B_box,
                                 BitType t2, const T &out, const B &out_box, BitType tout);
    // The curve of p at each element.
    Cmd *make_fma_drc_mv_cmd(const T &a, const B &a_box, BitType ta, const T &out, const B &out_box, BitType tout,
                             const npu_drc_param_t &p);
    // A statistic (p.stats) of the curve's values over the tile.
    Cmd *make_fma_drc_mv_cmd_stats(const T &a, const B &a_box, const T &out, const B &out_box,
                                   const npu_drc_param_t &p);

    // ---- blend, convolution, warp ----------------------------------------
    Cmd *make_universal_blend_cmd(const T &s1, const T &s0, const T &mask, const T &out, int32_t alpha_mode,
                                  double src_ratio0, double src_ratio1, double mask_ratio0, double mask_ratio1,
                                  bool signed_mask, int32_t mask_frac_bits, double wbclip, double src_th,
                                  double pre_offset0, double pre_offset1, double post_offset);
    Cmd *make_universal_conv_cmd(const T &in, const B &in_box, const T &out, const B &out_box, int32_t l_stride,
                                 int32_t p_stride, int32_t w_bit, int32_t conv_ftr_offset, int32_t output_bit,
                                 int32_t output_ch, int32_t output_lc, int32_t output_width,
                                 int32_t post_process_mode, bool oftr_bit16_signed, bool padding_top,
                                 bool padding_bottom, bool padding_left, bool padding_right, bool continue_mode,
                                 bool conv_add_iftr_signed, bool conv_1x1_opt, int32_t batch_h_cnt,
                                 int32_t batch_w_cnt, int32_t l_pooling, int32_t p_pooling, int32_t group_conv_num,
                                 int32_t filter_mode_value, int32_t plus_mode);
    // A lookup curve on a CONV's output (16 starts, 16 steps, 257 values).
    void insert_conv_drc(Cmd *cmd, bool input_sign, bool output_sign, int32_t output_bitwidth,
                         const uint16_t *start, const uint32_t *step, const uint16_t *lut);
    // The second (added) input of a CONV.
    void conv_add_input(Cmd *cmd, T t, B b);
    Cmd *make_warp_cmd(const T &src, const T &dst, const float *mat, const B &dst_box, const B &src_box,
                       INTERP_TYPE interp, int32_t constant_value);

private:
    int32_t dma_eu(const char *who) const;
    int32_t conv_eu(const char *who) const;
    // A command of unit `eu` with the id of that unit (counted by `count`).
    Cmd *new_cmd(int32_t eu, bool count = true);
    npu_instructor::DMAStream *stream_of(const char *who, Cmd *cmd);
    SubIP *new_stage(const char *who, Cmd *cmd);
    npu_instructor::FMASubIP *begin_fma(const char *who, Cmd **cmd, bool ld = false);
    Cmd *end_fma(Cmd *cmd);
    // The Detail of a region in DDR (its address reduced by the DDR base) or
    // in OCM; an address below the DDR base or a size beyond the schema's
    // 32-bit fields is an internal error of `who`.
    npu_instructor::Detail detail(const char *who, const Region &r, bool ddr) const;
};

} // namespace npu_cv
