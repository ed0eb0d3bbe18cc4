// Colour-space conversion of a whole image: one routine per pair of
// formats, almost all of it in the DMA unit's stages.
#pragma once

#include "base_runner.h"
#include "drc_runner.h"

namespace npu_cv {

class CscRunner : public BaseRunner {
public:
    CscRunner(npu_mode_t mode, const tensor_info_t &src, const tensor_info_t &dst, const box_t &box);
    ~CscRunner() override = default;
    int run_npu_cv_task(bool dump) override;
    // Only the commands of the conversion, compiled and run later through
    // generate_npu_cv_task (for measurements).
    void build_cmds();

    tensor_info_t m_src;
    tensor_info_t m_dst;
    box_t m_box;

    int raw_pack(bool dump);
    int nv12_to_bgr(bool dump) { return yuv420_to_bgr(dump, true, true); }
    int nv21_to_bgr(bool dump) { return yuv420_to_bgr(dump, false, true); }
    int nv12_to_yuv444(bool dump) { return yuv420_to_bgr(dump, true, false); }
    int nv21_to_yuv444(bool dump) { return yuv420_to_bgr(dump, false, false); }
    int yuv420_to_lab(bool dump, bool nv12);
    int rgb_to_bgr(bool dump) { return swap_channels(dump); }
    int bgr_to_rgb(bool dump) { return swap_channels(dump); }
    int rgb_to_lab(bool dump);
    int bgr_to_nv12(bool dump);
    int bgr_to_yuv444(bool dump);
    int yuv444_to_gray(bool dump);
    int yuv422_to_nv12(bool dump);
    int yuv420_legacy_to_nv12(bool dump);

private:
    // The end of every routine: compile and run, unless only building.
    int finish(bool dump);
    bool m_build_only = false;
    int yuv420_to_bgr(bool dump, bool nv12, bool to_bgr);
    int swap_channels(bool dump);
    // Steps from the 8-bit pixels in t8 to the stored Lab pixels.
    void lab_tail(const tensor_info_t &t8, tensor_info_t t16, const tensor_info_t *t32_reuse, const box_t &tile,
                  const box_t &block, const std::vector<double> &to_xyz);
    std::vector<box_t> budgeted(int32_t bytes) const;
};

// The process-wide curves and matrices (built once).
const npu_drc_param_t &csc_gamma_curve();
const npu_drc_param_t &csc_lab_curve();

} // namespace npu_cv
