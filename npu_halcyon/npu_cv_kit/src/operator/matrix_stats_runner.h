// Per-row statistics of a matrix on the DMA unit's statistics stage: one
// value per row (sum, extreme or its position) into an R x 1 matrix.
#pragma once

#include "base_runner.h"

namespace npu_cv {

// Repeats the first columns of each row of a tile into its added columns
// [w, w_padded): moves of at most w columns, so that every copied value is
// one of the row's own.
void repeat_first_columns(CmdsGenerator &g, const tensor_info_t &tile, int32_t w, int32_t w_padded, int32_t h);

class MatrixStatsRunner : public BaseRunner {
public:
    explicit MatrixStatsRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~MatrixStatsRunner() override = default;
    void insert_cmd(const tensor_info_t &src, KZ_NPU_CV_DataType src_type, const tensor_info_t &dst,
                    KZ_NPU_CV_DataType dst_type, npu_instructor::Stats_StatsMethod method);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

// The value of the rows (and, for SUM, the columns) added to a tile.
int32_t stats_padding_value(npu_instructor::Stats_StatsMethod method, KZ_NPU_CV_DataType type);

} // namespace npu_cv
