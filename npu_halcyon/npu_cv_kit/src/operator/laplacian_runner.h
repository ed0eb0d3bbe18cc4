// The 3 x 3 filter of a UINT8 matrix on a convolution unit: column strips
// and row blocks that overlap by the columns and the row a neighbourhood
// needs, each recomputing the outputs its neighbour could not finish.
#pragma once

#include "base_runner.h"

namespace npu_cv {

class LaplacianRunner : public BaseRunner {
public:
    explicit LaplacianRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~LaplacianRunner() override = default;
    // src UINT8, kernel the encoded weight buffer, dst UINT16 or INT16 (all
    // one channel, DDR).
    void insert_cmd(const tensor_info_t &src, const tensor_info_t &kernel, const tensor_info_t &dst, bool dst_signed);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
