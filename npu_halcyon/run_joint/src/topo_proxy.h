// The topology of a joint package as plain records. "topo.bin" is parsed
// once and copied into these; the parsed message is dropped at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace joint {
class ModelNodeName;
class ModelInfo;
class RuntimeVar;
class LayerMapping;
} // namespace joint

namespace topo {

// Numbers of the topology's ColorSpace enumeration.
enum ColorSpace : int32_t {
    FeatureMap = 0,
    BGR = 1,
    RGB = 2,
    Gray = 3,
    NV12 = 4,
    NV21 = 5,
    YUV444 = 6,
    RAW10 = 100,
    RAW12 = 101,
    RAW14 = 102,
    RAW16 = 103,
};

struct ModelNodeName {
    std::string model;
    std::string tensor;
    ColorSpace color_space = FeatureMap;
    int32_t data_type = 0;
    int32_t quantization_value = 0;
    int32_t tensor_layout = 0;
    std::vector<int32_t> shape;
};

struct ModelEdge {
    ModelNodeName from;
    ModelNodeName to;
};

struct RuntimeVar {
    std::string tensor_name;
    std::string var_name;
    int32_t index = 0;
    int32_t type = 0;
    int32_t size = 0;
};

struct LayerMapping {
    std::vector<std::string> src;
    std::vector<ModelNodeName> dst;
};

struct ModelInfo {
    enum PostProcess : int32_t { DEFAULT = 0, NONE = 1 };

    int32_t model_type = 0;
    std::string name;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<ModelNodeName> input_nodes;
    std::vector<ModelNodeName> output_nodes;
    PostProcess post_process = DEFAULT;
    int32_t quantization_value = 0;
    int32_t quantization_type = 0;
    std::vector<RuntimeVar> runtime_vars;
    int32_t batch_size = 0;
    std::vector<int32_t> batch_sizes;
    std::vector<std::shared_ptr<ModelInfo>> sub_model_infos;
    bool has_neu_hint = false;
    std::vector<std::pair<int32_t, int32_t>> wbts; // (offset, size)
    std::string slim_neu_path;
    int32_t vnpu_family = 0; // 0 fake_vnpu, 1 kz580_fake_vnpu
    int32_t vnpu_type = 0;
    bool kze_optimize_slim_model = false;
    int32_t prefer_cpu_backend_type = 0;
    uint32_t quantization_bit_mask = 0;
};

struct ModelGraph {
    std::vector<ModelInfo> model_infos;
    std::vector<ModelEdge> model_edges;
    std::vector<ModelNodeName> inputs;
    std::vector<ModelNodeName> outputs;
    std::vector<std::string> original_output_names;
    std::vector<LayerMapping> layer_mappings;
    std::vector<std::string> original_input_names;
    std::string tools_version;
};

// Parses a serialised joint.ModelGraph; fails with "topology decode error"
// (std::runtime_error) when the bytes do not parse.
std::shared_ptr<ModelGraph> decode_topology(const void *data, size_t size);

// Conversions of one message into a fresh record; each returns 0.
int convert_model_node_name(joint::ModelNodeName src, ModelNodeName *dst);
int convert_model_info(joint::ModelInfo src, ModelInfo *dst);
int convert_runtime_var(joint::RuntimeVar src, RuntimeVar *dst);
int convert_layer_mapping(joint::LayerMapping src, LayerMapping *dst);

} // namespace topo
