/*
 * Turns a serialised model topology into plain records that can outlive the protobuf message.
 * decode_topology parses the bytes into an arena-held message and walks it through the overloaded
 * from() functions, which copy each message type into its record and recurse for nested nodes and
 * sub-models. The exported convert functions run the same copying on a single message after
 * checking the destination. Scalars are overwritten, while some repeated fields are appended and
 * some optional ones left alone, so a freshly constructed destination is what mirrors the message
 * exactly.
 */
#include "topo_proxy.h"

#include <google/protobuf/arena.h>

#include <climits>
#include <stdexcept>

#include "model_topo.pb.h"

namespace topo {
namespace {

// Throws instead of returning a code, so 0 is the only value the exported converters ever return.
void require(const void *dst) {
    if (!dst)
        throw std::logic_error("dst != nullptr");
}

// Declared ahead because convert_nodes calls this overload before its definition.
void from(const joint::ModelNodeName &src, ModelNodeName *dst);
void from(const joint::ModelInfo &src, ModelInfo *dst);

void convert_nodes(const google::protobuf::RepeatedPtrField<joint::ModelNodeName> &src,
                   std::vector<ModelNodeName> *dst) {
    // Elements already present survive the resize and are then written over field by field, with
    // their shape extended, not replaced.
    dst->resize(static_cast<size_t>(src.size()));
    for (int i = 0; i < src.size(); ++i)
        from(src.Get(i), &(*dst)[static_cast<size_t>(i)]);
}

// Unlike the shape and batch_sizes loops, assign discards whatever the destination held.
template <typename Repeated> void copy_strings(const Repeated &src, std::vector<std::string> *dst) {
    dst->assign(src.begin(), src.end());
}

// The conversions proper read the parsed message in place; the exported
// forms take their message by value.
void from(const joint::ModelNodeName &src, ModelNodeName *dst) {
    dst->model = src.model();
    dst->tensor = src.tensor();
    // The number is carried across unchecked, so both enums must keep the same numbering.
    dst->color_space = static_cast<ColorSpace>(src.color_space());
    dst->data_type = src.data_type();
    dst->quantization_value = src.quantization_value();
    dst->tensor_layout = src.tensor_layout();
    // Dimensions are added after those already there: a record holding {1} that receives {3, 224}
    // ends as {1, 3, 224}.
    dst->shape.reserve(dst->shape.size() + static_cast<size_t>(src.shape_size()));
    for (int32_t d : src.shape())
        dst->shape.push_back(d);
}

void from(const joint::RuntimeVar &src, RuntimeVar *dst) {
    dst->tensor_name = src.tensor_name();
    dst->var_name = src.var_name();
    dst->index = src.index();
    dst->type = src.type();
    dst->size = src.size();
}

void from(const joint::LayerMapping &src, LayerMapping *dst) {
    copy_strings(src.src(), &dst->src);
    convert_nodes(src.dst(), &dst->dst);
}

void from(const joint::ModelInfo &src, ModelInfo *dst) {
    dst->model_type = src.model_type();
    dst->name = src.name();
    copy_strings(src.inputs(), &dst->inputs);
    copy_strings(src.outputs(), &dst->outputs);
    convert_nodes(src.input_nodes(), &dst->input_nodes);
    convert_nodes(src.output_nodes(), &dst->output_nodes);
    dst->post_process = static_cast<ModelInfo::PostProcess>(src.post_process());
    // The deprecated fields are carried over, not acted on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    dst->quantization_value = src.quantization_value();
    dst->quantization_type = src.quantization_type();
    // Read here so that the deprecated accessor falls under the suppressed warning; it is stored
    // further down.
    const int32_t batch_size = src.batch_size();
#pragma GCC diagnostic pop

    dst->runtime_vars.resize(static_cast<size_t>(src.runtime_vars_size()));
    for (int i = 0; i < src.runtime_vars_size(); ++i)
        from(src.runtime_vars(i), &dst->runtime_vars[static_cast<size_t>(i)]);

    dst->batch_size = batch_size;
    for (int32_t b : src.batch_sizes())
        dst->batch_sizes.push_back(b);
    dst->quantization_bit_mask = src.quantization_bit_mask();

    // Without a hint, and without a virtual-NPU member, the record keeps
    // what it had.
    if (src.has_neu_hint()) {
        const joint::NeuHint &hint = src.neu_hint();
        dst->has_neu_hint = true;
        dst->wbts.resize(static_cast<size_t>(hint.wbts_size()));
        for (int i = 0; i < hint.wbts_size(); ++i)
            dst->wbts[static_cast<size_t>(i)] = {hint.wbts(i).offset(), hint.wbts(i).size()};
        dst->slim_neu_path = hint.slim_neu_path();
    } else {
        // Only the flag changes here, so wbts and slim_neu_path mean something for this message
        // only when has_neu_hint is true.
        dst->has_neu_hint = false;
    }
    // Both members land in vnpu_type, so the same number can come from either; vnpu_family tells
    // them apart, 0 for the first and 1 for the second.
    switch (src.hardware_vnpu_case()) {
    case joint::ModelInfo::kFakeVnpu:
        dst->vnpu_family = 0;
        dst->vnpu_type = src.fake_vnpu();
        break;
    case joint::ModelInfo::kKz580FakeVnpu:
        dst->vnpu_family = 1;
        dst->vnpu_type = src.kz580_fake_vnpu();
        break;
    default:
        break;
    }
    dst->kze_optimize_slim_model = src.kze_optimize_slim_model();
    dst->prefer_cpu_backend_type = src.prefer_cpu_backend_type();

    if (src.sub_model_infos_size() > 0) {
        dst->sub_model_infos.clear();
        for (const joint::ModelInfo &sub : src.sub_model_infos()) {
            // Each sub-model gets a new record, so its appended fields start empty at every level
            // of the recursion.
            auto rec = std::make_shared<ModelInfo>();
            from(sub, rec.get());
            dst->sub_model_infos.push_back(std::move(rec));
        }
    }
}

} // namespace

int convert_model_node_name(joint::ModelNodeName src, ModelNodeName *dst) {
    require(dst);
    from(src, dst);
    return 0;
}

int convert_runtime_var(joint::RuntimeVar src, RuntimeVar *dst) {
    require(dst);
    from(src, dst);
    return 0;
}

int convert_layer_mapping(joint::LayerMapping src, LayerMapping *dst) {
    require(dst);
    from(src, dst);
    return 0;
}

int convert_model_info(joint::ModelInfo src, ModelInfo *dst) {
    require(dst);
    from(src, dst);
    return 0;
}

// Throws std::runtime_error when the bytes can't be parsed; the unique_ptr then frees the
// unfinished graph. Zero bytes are parsed as an empty message, even when data is null.
std::shared_ptr<ModelGraph> decode_topology(const void *data, size_t size) {
    auto graph = std::make_unique<ModelGraph>();
    ModelGraph &g = *graph;
    {
        // The parsed message lives in an arena dropped at the end of this block.
        google::protobuf::Arena arena;
        // The arena owns the message, so it must not be deleted, and nothing stored in the graph
        // may point into it.
        joint::ModelGraph &msg = *google::protobuf::Arena::CreateMessage<joint::ModelGraph>(&arena);
        // The size test comes first because ParseFromArray takes an int: 4294967301 bytes would
        // otherwise narrow to 5 and only a prefix would be parsed.
        if (size > static_cast<size_t>(INT_MAX) || (size && !data) ||
            !msg.ParseFromArray(size ? data : "", static_cast<int>(size)))
            throw std::runtime_error("topology decode error");

        g.model_infos.resize(static_cast<size_t>(msg.model_infos_size()));
        for (int i = 0; i < msg.model_infos_size(); ++i)
            from(msg.model_infos(i), &g.model_infos[static_cast<size_t>(i)]);
        g.model_edges.resize(static_cast<size_t>(msg.model_edges_size()));
        for (int i = 0; i < msg.model_edges_size(); ++i) {
            const joint::ModelEdge &e = msg.model_edges(i);
            ModelEdge &d = g.model_edges[static_cast<size_t>(i)];
            // An absent end reads as the default instance: the empty node.
            from(e.from(), &d.from);
            from(e.to(), &d.to);
        }
        convert_nodes(msg.inputs(), &g.inputs);
        convert_nodes(msg.outputs(), &g.outputs);
        copy_strings(msg.original_input_names(), &g.original_input_names);
        copy_strings(msg.original_output_names(), &g.original_output_names);
        g.layer_mappings.resize(static_cast<size_t>(msg.layer_mappings_size()));
        for (int i = 0; i < msg.layer_mappings_size(); ++i)
            from(msg.layer_mappings(i), &g.layer_mappings[static_cast<size_t>(i)]);
        g.tools_version = msg.tools_version();
    }
    return std::shared_ptr<ModelGraph>(std::move(graph));
}

} // namespace topo
