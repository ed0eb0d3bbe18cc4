// Kit packages written in memory for the kit's tests and its callers':
// first- and second-version packages around a joint package of one compiled
// model whose tensors the test lists, through the schemas' object API and
// the joint fixture library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace akfix {

using Bytes = std::vector<uint8_t>;

// One tensor of the compiled model. A runtime-variable input names its kind
// as the topology does ("AFFINE", "WB_SRC_RATIO", "YDRC_CONTEXT",
// "HAAR_OFFSET", "HSK_OCM_WAIT_ITP_EUS" ...) and its data type
// ("FLOAT64", "UINT16" ...); its size then follows from the kind (a
// handshake list takes `size` bytes), and the tensors of one kind take the
// kind's records 0, 1, 2 ... in order. Other tensors are elements of
// `shape` in the layer's data format at `bits` each: a plain tensor (format
// 0) of 8 bits is bytes of `shape`; a raw image (format 1 to 4, shape
// {N, H, W, 1}) takes N x H rows of the ISP's packed raw layout at its bits,
// N x H x ceil(W / p) x 16 bytes (p = 16, 12, 10, 9 samples a 16-byte unit
// for 8, 10, 12, 14 bits), or N x H x W x 2 bytes at 16 bits, which is the
// packed size when W is a multiple of 8 (the NPU driver derives the size).
struct Tensor {
    std::string name;
    bool input = true;
    std::vector<int32_t> shape;
    std::string rtv;       // "" for an ordinary tensor
    std::string dataType;  // for runtime variables
    int size = 0;          // handshake list bytes
    uint8_t dataFormat = 0;  // the IO meta's data format (kBayer: a raw image)
    uint8_t bits = 8;
};

// The data format of a one-channel raw image.
constexpr uint8_t kBayer = 1;

struct JointModel {
    std::vector<Tensor> tensors;  // inputs and outputs, each side in order
    uint8_t npuType = 0;          // the model type the NPU driver reports
    std::vector<Bytes> weights;   // weight blocks
};

// The joint package (gzip-compressed tar with topo.bin and m.neu).
Bytes jointPackage(const JointModel &m);

struct Entry {
    uint32_t type = 0;
    std::string name;  // "" leaves the name out
};

struct IOSpec {
    std::string name;  // "" leaves the name out
    std::vector<Entry> entries;  // empty: the list left out
    int32_t bits = 0;
    uint32_t filling = 0;
    uint32_t fbcdc = 0, hsk = 0, haar = 0;
    bool negate = false, clip = false;
};

struct Wbt {
    uint32_t index = 0;
    std::vector<uint32_t> iso;  // empty: left out
    uint32_t nn = 0;
    bool dark = false;
    uint8_t hcgLcg = 0;
    std::string name;
};

struct Level {
    uint16_t level = 0;
    Bytes data;  // empty: left out
};

struct Levels {
    bool present = false;
    std::vector<Level> l2d, l3d;
};

struct V2Package {
    Bytes joint;  // empty: left out
    std::vector<IOSpec> specs;  // empty: the list left out
    bool meta = false;  // meta info with the fields below
    std::string modelName;
    Bytes metaBytes;
    Levels levels;
    std::vector<Wbt> wbts;
    std::string text4, text5;
    Bytes userData;  // empty: left out
};

struct V1Meta {
    uint8_t byte1 = 0;
    uint32_t hdrMode = 0;
    uint16_t width = 0, height = 0, rawBits = 0, half8 = 0, half9 = 0;
    bool fbcdc = false;
    uint32_t hskType = 0;
    bool hasHsk = false;  // hsk_type written (with every other scalar)
    std::vector<Wbt> wbts;
    std::string text12, text13;
};

struct V1Package {
    std::string name;  // "" leaves it out
    uint32_t modelType = 0;
    Bytes joint;
    Bytes isp;
    bool meta = false;
    V1Meta metaInfo;
    bool detectPost = false;  // a post-processing table with one item
    Bytes userData;
    Levels levels;
};

Bytes v2(const V2Package &p);
Bytes v1(const V1Package &p);

// A one-model joint package with an input "img" of `in` bytes and an output
// "out" of `out` bytes, and the second-version package that feeds both from
// BLOB entries of the same names.
Bytes simpleJoint(int32_t in = 16, int32_t out = 8, uint8_t npuType = 0);
V2Package simpleV2(const Bytes &joint);

// The first-version package `name` of an SDR noise-reduction model (model
// type 1) over W x H raw images: inputs "img" (`bits`) and
// "previous_output" (16 bits), output "out" (16 bits), each the size of the
// ISP's packed frame of its bits. At 16 bits that size is the driver's only
// for W a multiple of 8: another W fails the case and gives no package.
// The board's model library writes it (kz_npu_models::rawNrModel).
Bytes rawNrPackage(const std::string &name, int32_t width, int32_t height, uint8_t bits);

} // namespace akfix
