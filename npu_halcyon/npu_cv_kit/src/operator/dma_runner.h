// The interval copy of the DMA operator: blocks of the kept rows staged in
// the on-chip memory, the first N pixels of every H-pixel segment moved out
// with one row box, and stored row after row into the destination.
#pragma once

#include "base_runner.h"

namespace npu_cv {

class DMARunner : public BaseRunner {
public:
    explicit DMARunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~DMARunner() override = default;
    // `src` is regrouped in place (one kept row per tensor row); dst_box is
    // not used.
    void insert_interval_copy_cmd(tensor_info_t &src, const box_t &src_box, const tensor_info_t &dst,
                                  const box_t &dst_box, const KZ_NPU_CV_DMA_CTRL *ctrl);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
