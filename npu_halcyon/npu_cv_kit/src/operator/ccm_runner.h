// dst = M x src + offsets per four-element pixel, as one DDR-to-DDR command
// with a colour-matrix stage.
#pragma once

#include <vector>

#include "base_runner.h"

namespace npu_cv {

class CCMRunner : public BaseRunner {
public:
    explicit CCMRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~CCMRunner() override = default;
    void insert_cmd(const tensor_info_t &src, const tensor_info_t &dst, const std::vector<double> &matrix,
                    const std::vector<double> &offsets, bool src_signed, bool dst_signed);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
