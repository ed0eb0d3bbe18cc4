// Pyramid levels on the DMA unit: level 0 a DDR-to-DDR copy of the box,
// each further level the one before read back from DDR and halved by an area
// stage.
#pragma once

#include <vector>

#include "base_runner.h"

namespace npu_cv {

class PyramidDownRunner : public BaseRunner {
public:
    explicit PyramidDownRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~PyramidDownRunner() override = default;
    void insert_cmd(const tensor_info_t &src, const box_t &src_box, const std::vector<tensor_info_t> &levels,
                    const std::vector<box_t> &level_boxes);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
