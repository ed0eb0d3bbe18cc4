// Image dynamic range compression (IDRC) logic: the gain curve of a
// compression ratio on a logarithmic grid of 513 normalised inputs, and the
// ten scalar register values of the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzisp {

struct IdrcFloatParams {
    int32_t ydrc_mode = 0;
    std::vector<float> luma_weight;
    std::vector<float> curve; // the gains
    float ratio = 0;          // input scale
    float clip_level = 0;
};

struct IdrcRegParams {
    uint32_t idrc_mode = 0;
    std::vector<uint32_t> luma_weight;
    std::vector<uint32_t> curve;
    uint32_t ratio = 0;
    uint32_t clip_level = 0;
};

class IDRCLogic {
public:
    static constexpr size_t kPoints = 513;

    IDRCLogic(float offset_in, float offset_out, float max_in, float clip_in);

    // Both the float and the register mode.
    void set_mode(int32_t mode);
    // The gains of a compression ratio, encoded (513 words). A ratio the
    // curve generator refuses (outside 1 to 256) keeps the previous curve.
    std::vector<uint32_t> calc_curve(float ratio);
    // Mode, input offset, output offset, ratio, clip level, five luma weights.
    std::vector<uint32_t> get_register_params();
    // Both blocks on standard output.
    void print_params() const;
    // y at val over ascending x by linear interpolation.
    float get_drc_value(const std::vector<float> &x, const std::vector<float> &y, float val) const;

    float offset_in() const { return offset_in_; }
    float offset_out() const { return offset_out_; }
    float max_in() const { return max_in_; }
    float clip_in() const { return clip_in_; }
    const std::vector<float> &sample_points() const { return sample_points_; }
    const IdrcFloatParams &float_params() const { return float_params_; }
    const IdrcRegParams &reg_params() const { return reg_params_; }

private:
    float offset_in_, offset_out_, max_in_, clip_in_;
    std::vector<float> sample_points_;
    std::vector<uint32_t> reg_list_;
    IdrcFloatParams float_params_;
    IdrcRegParams reg_params_;
};

} // namespace kzisp
