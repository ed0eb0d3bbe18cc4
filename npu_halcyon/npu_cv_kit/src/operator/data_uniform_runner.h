// Programs that treat a matrix as a whole on the DMA unit's FMA stage:
// per-block statistics, squared-deviation sums, row-wise broadcast
// arithmetic (with an exponential after it) and the row-wise softmax. Every
// command runs on unit 3 in order.
#pragma once

#include "base_runner.h"

namespace npu_cv {

// The curve of the single-precision exponential over [-60, 0], built once.
npu_drc_param_t &exp_curve();

class DataUniformRunner : public BaseRunner {
public:
    explicit DataUniformRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~DataUniformRunner() override = default;

    // dst = k x src + b.
    void insert_cmd(tensor_info_t &src, float k, float b, tensor_info_t &dst);
    // One statistic (a stats kind) per block into element i of dst; the
    // block count.
    int insert_cmd_stats(tensor_info_t &src, KZ_NPU_CV_DataType src_type, tensor_info_t &dst,
                         KZ_NPU_CV_DataType dst_type, int kind);
    // The sum of (src + b / k)^2 per block into element i of dst; the block
    // count.
    int insert_cmd_affine_square_stats(tensor_info_t &src, KZ_NPU_CV_DataType src_type, float k, float b,
                                       tensor_info_t &dst, KZ_NPU_CV_DataType dst_type);
    // One statistic per row of src into dst.
    int insert_cmd_stats_v2(tensor_info_t &src, tensor_info_t &dst, int kind);
    // dst = src op v, v one value per row (op 0 add, 1 subtract, 2 multiply,
    // 3 divide).
    int insert_cmd_arith(tensor_info_t &src, tensor_info_t &v, tensor_info_t &dst, int op);
    // dst = e^(src op v).
    int insert_cmd_arith_drc(tensor_info_t &src, tensor_info_t &v, tensor_info_t &dst, int op);
    // The softmax of every row (FLOAT32, one channel).
    void insert_cmd_softmax(tensor_info_t &src, tensor_info_t &dst, npu_drc_param_t &curve);

    // Blocks of the per-block statistics and of the squared-deviation sums
    // for a source of h x w (one channel).
    std::vector<box_t> stats_blocks(const tensor_info_t &src) const;
    std::vector<box_t> affine_square_blocks(const tensor_info_t &src) const;

    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }

private:
    int arith(tensor_info_t &src, tensor_info_t &v, tensor_info_t &dst, int op, bool with_curve);
};

} // namespace npu_cv
