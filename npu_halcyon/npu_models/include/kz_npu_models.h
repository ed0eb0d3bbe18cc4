// The NPU model files the board ships: the raw noise-reduction model of a
// pipe's geometry and raw depth, and the purple-fringe (PFR) and the
// stabilisation (EIS) motion model of its geometry, written as the kit's
// first-version (semantic) packages around a joint package of one compiled
// model, with the file names the board keeps them under and a writer that puts
// a file under the root prefix whole or not at all. Usable from a dlopen'd
// library: no protobuf runtime (the topology is written in the wire format by
// hand) and no test framework.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kz_npu_models {

using Bytes = std::vector<uint8_t>;

// The IO meta's data format of a tensor: a plain tensor (elements of its
// shape at `bits` each), or a one-channel raw image (shape {N, H, W, 1}) in
// the ISP's packed raw layout at `bits`: N x H rows of ceil(W / p) 16-byte
// units, p = 16, 12, 10, 9, 8 samples a unit for 8, 10, 12, 14, 16 bits.
constexpr uint8_t kPlain = 0;
constexpr uint8_t kBayer = 1;

// One tensor of the one compiled model "m".
struct Tensor {
    std::string name;
    bool input = true;
    std::vector<int32_t> shape;
    uint8_t dataFormat = kPlain;
    uint8_t bits = 8;
};

// The kit's model types of the models.
constexpr uint32_t kModelTypeNr = 1;       // a noise-reduction model
constexpr uint32_t kModelTypeEis = 10;
constexpr uint32_t kModelTypeDepurple = 25;

// The mask of a PFR model is a quarter of its input in each direction, one
// byte a sample.
constexpr uint32_t kPfrMaskRatio = 4;
constexpr uint8_t kPfrInputBits = 10;
constexpr uint8_t kPfrMaskBits = 8;

// The EIS model compares two 10-bit frames of half the pipe's size and
// writes one motion cell for each 64 x 64 block of the pipe (a part block
// included): four signed 16-bit values a cell.
constexpr uint32_t kEisCellPixels = 64;
constexpr uint8_t kEisInputBits = 10;
constexpr int32_t kEisCellValues = 4;
constexpr uint8_t kEisCellBits = 16;

// "topo.bin" of the graph of the one model "m" over the tensors (inputs and
// outputs each in their order): the protobuf wire format of the runtime's
// model graph, with the graph's inputs and outputs the model's own.
Bytes topology(const std::vector<Tensor> &tensors);

// The compiled model (dot-neu) of the tensors; `npuType` is the model type
// the NPU driver reports.
Bytes compiledModel(const std::vector<Tensor> &tensors, uint8_t npuType = 0);

// The joint package (gzip member of a tar with "topo.bin" and "m.neu");
// empty when it cannot be compressed.
Bytes jointPackage(const std::vector<Tensor> &tensors, uint8_t npuType = 0);

// The first-version kit package `name` of `modelType` around a joint
// package (no ISP parameters, meta information or user data).
Bytes semanticPackage(const std::string &name, uint32_t modelType, const Bytes &joint);

// The raw noise-reduction model `name` over W x H raw images: inputs "img"
// (Bayer at `bits`) and "previous_output" (Bayer 16), output "out" (Bayer
// 16), each of shape {1, H, W, 1}, so each takes the size of the ISP's
// packed frame of its bits. The driver sizes a 16-bit raw image that way
// only for W a multiple of 8: another W (or a size that is not positive, or
// bits other than 8, 10, 12, 14, 16) gives an empty result.
Bytes rawNrModel(const std::string &name, int32_t width, int32_t height, uint8_t bits);

// The PFR (de-purple) model `name` of a W x H pipe: input "rgb", the
// pipe's 10-bit raw frame (Bayer, {1, H, W, 1}), output "depurple_mask",
// an 8-bit mask of W / 4 x H / 4 in the same packed layout (so its size is
// the ISP's 8-bit frame size of the mask). Empty when the mask would have
// no sample.
Bytes pfrModel(const std::string &name, int32_t width, int32_t height);

// The EIS (stabilisation motion) model `name` of a W x H pipe: inputs
// "prev" and "cur", the previous and the current frame as the pipe's
// stabilisation task hands them (10-bit raw, Bayer {1, H / 2, W / 2, 1}, so
// each takes the ISP's 10-bit frame size of W / 2 x H / 2), output
// "motion_grid", a plain tensor {1, ceil(H / 64), ceil(W / 64), 4} of 16-bit
// values: the grid of the stabilisation geometry, 8 bytes a cell. Empty when
// a half frame would have no sample.
Bytes eisModel(const std::string &name, int32_t width, int32_t height);

// The height of the frames a pipe's noise reduction takes: the device
// height rounded up to 16.
uint32_t pipeHeight(uint32_t deviceHeight);

// The board's device paths of the models: the noise reduction's of a pipe
// height, "/opt/etc/npu/nr_<W>x<H>_<bits>bit.bin", the PFR model's of the
// device size, the frames video input hands the PFR stage,
// "/opt/etc/npu/pfr_<W>x<H>.bin", and the EIS model's of the device size
// too (its frames are the halves of it), "/opt/etc/npu/eis_<W>x<H>.bin".
std::string nrModelPath(uint32_t width, uint32_t height, uint32_t bits);
std::string pfrModelPath(uint32_t width, uint32_t height);
std::string eisModelPath(uint32_t width, uint32_t height);

// Writes `bytes` into the file of device path `absPath` under the root
// prefix: the missing folders are made, the bytes go into a temporary file
// of the same folder that then replaces the file in one rename, so a reader
// or another writer never sees a part of it; a file that holds the same
// bytes already is left alone. 0, or -1 with errno set (EINVAL for a path
// that is not absolute or does not fit).
int write(const std::string &absPath, const Bytes &bytes);

} // namespace kz_npu_models
