// Shared by the operator tests: images in contiguous memory, the simulated
// NPU brought up in a hard mode with strict hazards, the command model of the
// last NPU task, and the independent references (libswscale, PSNR).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "cv_test_util.h"
#include "kz_interpreter_host.h"
#include "kz_npu_cv.h"
#include "vortex_model.pb.h"

namespace opstest {

using Bytes = std::vector<uint8_t>;

// Bytes of an image of the format (rows of `stride` pixels).
size_t imageBytes(KZ_NPU_CV_FrameDataType fmt, uint32_t w, uint32_t h, uint32_t stride = 0);

// An image in contiguous memory, zero-filled (or `fill`).
class Img {
public:
    Img(KZ_NPU_CV_FrameDataType fmt, uint32_t w, uint32_t h, uint32_t stride = 0, uint8_t fill = 0);
    ~Img();
    Img(const Img &) = delete;
    Img &operator=(const Img &) = delete;
    uint8_t *data() const { return static_cast<uint8_t *>(vir_); }
    size_t size() const { return size_; }
    Bytes bytes() const { return Bytes(data(), data() + size_); }
    void set(const Bytes &b);
    KZ_NPU_CV_Image img{};

private:
    void *vir_ = nullptr;
    uint64_t phy_ = 0;
    size_t size_ = 0;
};

// The operator fixture: the NPU up in `hard` mode, strict hazards on.
class OpsTest : public cvtest::CvTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void hardMode(int hard);
};

// A smooth picture with detail: n bytes from a phase.
Bytes picture(int w, int h, int bytesPerPixel, int phase);
double psnr(const Bytes &a, const Bytes &b);
int maxDiff(const Bytes &a, const Bytes &b);
// libswscale's conversion of a packed or semi-planar picture (planes back to
// back, no padding).
Bytes swscale(const Bytes &src, int w, int h, AVPixelFormat sf, int ow, int oh, AVPixelFormat df, int flags);

// The command model attached to vision task `index` (the last when -1).
npu_instructor::VortexModel taskModel(int index = -1);
// Commands of all units in the model.
std::vector<const npu_instructor::Cmd *> commands(const npu_instructor::VortexModel &m);

} // namespace opstest
