// Topology decoding: text fixtures encoded by protoc, decoded into records
// and compared field by field; bytes that do not parse are refused.
#include <gtest/gtest.h>

#include <stdexcept>

#include "kz_test.h"
#include "kz_test_validators.h"
#include "model_topo.pb.h"
#include "topo_proxy.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kProto = std::string(KZ_SOURCE_DIR) + "/npu_halcyon/run_joint/topo/model_topo.proto";

// The bytes come from protoc run on the schema file, so the expected values do not depend on the
// decoder under test.
Bytes encode(const std::string &text) { return kztest::protocEncode(kProto, "joint.ModelGraph", text); }

// The encoded bytes are freed when this returns, so the graph has to own everything it holds and
// may not point into its input.
std::shared_ptr<topo::ModelGraph> decodeText(const std::string &text) {
    Bytes b = encode(text);
    return topo::decode_topology(b.data(), b.size());
}

// Enum fields are compared as plain integers, with 0 expected where a field is unset. The trace
// text names the node in a failure, since the line reported would otherwise be the same for every
// caller.
void expectNode(const topo::ModelNodeName &n, const std::string &model, const std::string &tensor, int cs, int dt,
                int q, int layout, std::vector<int32_t> shape, const char *where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(n.model, model);
    EXPECT_EQ(n.tensor, tensor);
    EXPECT_EQ(n.color_space, cs);
    EXPECT_EQ(n.data_type, dt);
    EXPECT_EQ(n.quantization_value, q);
    EXPECT_EQ(n.tensor_layout, layout);
    EXPECT_EQ(n.shape, shape);
}

TEST(TopologyDecoding, EveryMessageAndField) {
    auto g = decodeText(kztest::readFile(std::string(KZ_SOURCE_DIR) +
                                         "/npu_halcyon/run_joint/tests/fixtures/full_graph.txt"));
    // Sizes are checked with ASSERT before an element is indexed, so a short list ends the test
    // instead of reading past its end.
    ASSERT_EQ(g->model_infos.size(), 2u);
    const topo::ModelInfo &m = g->model_infos[0];
    EXPECT_EQ(m.model_type, 1);
    EXPECT_EQ(m.name, "backbone");
    EXPECT_EQ(m.inputs, std::vector<std::string>{"image"});
    EXPECT_EQ(m.outputs, std::vector<std::string>{"feat"});
    ASSERT_EQ(m.input_nodes.size(), 1u);
    expectNode(m.input_nodes[0], "backbone", "image", topo::NV12, 2, 3, 2, {1, 224, 224, 3}, "input node");
    ASSERT_EQ(m.output_nodes.size(), 1u);
    expectNode(m.output_nodes[0], "backbone", "feat", 0, 1, 0, 1, {1, 64, 56, 56}, "output node");
    EXPECT_EQ(m.post_process, topo::ModelInfo::NONE);
    EXPECT_EQ(m.quantization_value, 7);
    EXPECT_EQ(m.quantization_type, 3);
    ASSERT_EQ(m.runtime_vars.size(), 2u);
    EXPECT_EQ(m.runtime_vars[0].tensor_name, "rtv_affine");
    EXPECT_EQ(m.runtime_vars[0].var_name, "affine0");
    EXPECT_EQ(m.runtime_vars[0].index, 2);
    EXPECT_EQ(m.runtime_vars[0].type, 8);
    EXPECT_EQ(m.runtime_vars[0].size, 80);
    EXPECT_EQ(m.runtime_vars[1].type, 1);
    EXPECT_EQ(m.runtime_vars[1].size, 72);
    EXPECT_EQ(m.batch_size, 4);
    EXPECT_EQ(m.batch_sizes, (std::vector<int32_t>{1, 2, 4}));
    EXPECT_TRUE(m.has_neu_hint);
    // The pairs must keep their order in the message: {0, 16} stays between the two larger ones,
    // so sorting them would fail here.
    EXPECT_EQ(m.wbts, (std::vector<std::pair<int32_t, int32_t>>{{4096, 1000}, {0, 16}, {8192, 2048}}));
    EXPECT_EQ(m.slim_neu_path, "backbone_slim.neu");
    // Family and type together record which member of a oneof was set. WireForms below shows that
    // kz580_fake_vnpu gives family 1 and fake_vnpu gives family 0, with the value stored as the
    // type.
    EXPECT_EQ(m.vnpu_family, 1);
    EXPECT_EQ(m.vnpu_type, 2);
    EXPECT_TRUE(m.kze_optimize_slim_model);
    EXPECT_EQ(m.prefer_cpu_backend_type, 2);
    // All 32 bits are set, so a mask that lost its top bits on the way would be caught.
    EXPECT_EQ(m.quantization_bit_mask, 0xffffffffu);
    // Nested two levels deep, each shared.
    ASSERT_EQ(m.sub_model_infos.size(), 1u);
    // The reference stays valid because g holds the sub-model through shared pointers for the
    // whole test.
    const topo::ModelInfo &l1 = *m.sub_model_infos[0];
    EXPECT_EQ(l1.name, "level1");
    EXPECT_EQ(l1.vnpu_family, 0);
    EXPECT_EQ(l1.vnpu_type, 4);
    EXPECT_FALSE(l1.has_neu_hint);
    ASSERT_EQ(l1.sub_model_infos.size(), 1u);
    EXPECT_EQ(l1.sub_model_infos[0]->name, "level2");
    EXPECT_EQ(l1.sub_model_infos[0]->model_type, 2);
    EXPECT_EQ(l1.sub_model_infos[0]->batch_sizes, std::vector<int32_t>{8});
    EXPECT_TRUE(l1.sub_model_infos[0]->sub_model_infos.empty());

    const topo::ModelInfo &h = g->model_infos[1];
    EXPECT_EQ(h.name, "head");
    EXPECT_FALSE(h.has_neu_hint);
    EXPECT_TRUE(h.wbts.empty());
    EXPECT_EQ(h.vnpu_family, 0);
    EXPECT_EQ(h.vnpu_type, 0);
    EXPECT_TRUE(h.input_nodes.empty());

    ASSERT_EQ(g->model_edges.size(), 2u);
    expectNode(g->model_edges[0].from, "backbone", "feat", 0, 1, 0, 0, {1, 64}, "edge from");
    expectNode(g->model_edges[0].to, "head", "feat", topo::RAW16, 103, 0, 0, {}, "edge to");
    // An edge that lacks its start still gets a node, with empty strings, zeros and no shape, so
    // readers need no separate presence check.
    expectNode(g->model_edges[1].from, "", "", 0, 0, 0, 0, {}, "edge with only an end");
    expectNode(g->model_edges[1].to, "head", "x", 0, 0, 0, 0, {}, "its end");
    ASSERT_EQ(g->inputs.size(), 1u);
    expectNode(g->inputs[0], "backbone", "image", topo::BGR, 0, 0, 0, {1, 3}, "graph input");
    ASSERT_EQ(g->outputs.size(), 2u);
    expectNode(g->outputs[0], "head", "score", 0, 10, 0, 1, {}, "graph output");
    EXPECT_EQ(g->outputs[1].tensor, "aux");
    EXPECT_EQ(g->original_output_names, (std::vector<std::string>{"prob", "aux_prob"}));
    EXPECT_EQ(g->original_input_names, std::vector<std::string>{"data"});
    ASSERT_EQ(g->layer_mappings.size(), 1u);
    EXPECT_EQ(g->layer_mappings[0].src, (std::vector<std::string>{"conv1", "relu1"}));
    ASSERT_EQ(g->layer_mappings[0].dst.size(), 1u);
    expectNode(g->layer_mappings[0].dst[0], "backbone", "feat", 0, 0, 0, 0, {5}, "mapping");
    EXPECT_EQ(g->tools_version, "pulsar 3.4");
}

// Wire forms the text format cannot show: both oneof members on the wire
// (the last wins), an unpacked shape.
TEST(TopologyDecoding, WireForms) {
    // model_infos { fake_vnpu: 3  kz580_fake_vnpu: 1 } and the other order.
    const Bytes fakeThen580 = {0x0a, 0x04, 0x70, 0x03, 0x78, 0x01};
    const Bytes _580ThenFake = {0x0a, 0x04, 0x78, 0x01, 0x70, 0x03};
    auto a = topo::decode_topology(fakeThen580.data(), fakeThen580.size());
    // The value 3 for the first member must be gone completely: the later member sets both family
    // and type to 1.
    EXPECT_EQ(a->model_infos.at(0).vnpu_family, 1);
    EXPECT_EQ(a->model_infos.at(0).vnpu_type, 1);
    auto b = topo::decode_topology(_580ThenFake.data(), _580ThenFake.size());
    // In the other order family goes back to 0 and type becomes 3, so nothing of the earlier
    // member may linger.
    EXPECT_EQ(b->model_infos.at(0).vnpu_family, 0);
    EXPECT_EQ(b->model_infos.at(0).vnpu_type, 3);

    // inputs { shape: 7 shape: 300 }, one tag per element, and packed.
    const Bytes unpacked = {0x1a, 0x05, 0x40, 0x07, 0x40, 0xac, 0x02};
    const Bytes packed = {0x1a, 0x05, 0x42, 0x03, 0x07, 0xac, 0x02};
    // Both encodings must give the same list. The 300 needs more than one varint byte, which
    // checks that elements are split by their encoding and not byte by byte.
    for (const Bytes &wire : {unpacked, packed}) {
        auto g = topo::decode_topology(wire.data(), wire.size());
        ASSERT_EQ(g->inputs.size(), 1u);
        EXPECT_EQ(g->inputs[0].shape, (std::vector<int32_t>{7, 300}));
    }
    // Unknown fields are kept by the parser and ignored here.
    const Bytes unknown = {0xf8, 0x3e, 0x01, 0x42, 0x01, 'v'};
    // The string comes after the unknown field, so reading it shows that the parser skipped the
    // right number of bytes.
    EXPECT_EQ(topo::decode_topology(unknown.data(), unknown.size())->tools_version, "v");
}

// Each entry is malformed in one way, and what labels it in a failure message.
TEST(TopologyDecoding, RefusedBytes) {
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"a cut varint", {0x0a, 0x02, 0x08, 0xff}},
        {"a length beyond the data", {0x0a, 0x10, 0x08, 0x01}},
        {"a string that is not UTF-8", {0x42, 0x02, 0xc3, 0x28}},
        {"a nested string that is not UTF-8", {0x0a, 0x03, 0x12, 0x01, 0xff}},
        {"a wrong wire type", {0x0b}},
        {"field number 0", {0x00, 0x01}},
    };
    for (const Case &c : cases) {
        // A try block is used because the message text matters as well as the type. An exception
        // of another type is not caught here and fails the test.
        try {
            topo::decode_topology(c.bytes.data(), c.bytes.size());
            // Reached only if nothing was thrown. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted " << c.what;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "topology decode error") << c.what;
        }
    }
    // Nesting beyond the parser's limit.
    joint::ModelInfo deep;
    joint::ModelInfo *at = &deep;
    // Each round adds a child and steps down into it, giving a chain of 120 models. That is beyond
    // the 100 levels protobuf parses by default.
    for (int i = 0; i < 120; ++i)
        at = at->add_sub_model_infos();
    joint::ModelGraph g;
    *g.add_model_infos() = deep;
    // Serializing does not apply the nesting limit, so the bytes can be built and the refusal
    // comes from decoding them.
    std::string wire = g.SerializeAsString();
    EXPECT_THROW(topo::decode_topology(wire.data(), wire.size()), std::runtime_error);

    // An empty entry is an empty graph.
    auto empty = topo::decode_topology("", 0);
    // Zero bytes are a valid protobuf message with every field unset, so this is a success and not
    // a decode error.
    EXPECT_TRUE(empty->model_infos.empty());
    EXPECT_TRUE(empty->tools_version.empty());
}

// The conversions fill fresh records and leave what the message lacks.
TEST(TopologyDecoding, ConversionKeepsWhatTheMessageLacks) {
    // The record is filled beforehand so that anything the conversion clears or adds to would
    // show.
    topo::ModelInfo rec;
    rec.wbts = {{1, 2}};
    rec.slim_neu_path = "kept";
    rec.vnpu_family = 1;
    rec.vnpu_type = 2;
    rec.sub_model_infos.push_back(std::make_shared<topo::ModelInfo>());
    // The empty message still counts as a successful conversion and returns 0.
    EXPECT_EQ(topo::convert_model_info(joint::ModelInfo(), &rec), 0);
    EXPECT_FALSE(rec.has_neu_hint);
    EXPECT_EQ(rec.wbts.size(), 1u);
    EXPECT_EQ(rec.slim_neu_path, "kept");
    EXPECT_EQ(rec.vnpu_family, 1);
    EXPECT_EQ(rec.vnpu_type, 2);
    // The list is neither cleared nor extended: the one entry put there before the call is still
    // the only one.
    EXPECT_EQ(rec.sub_model_infos.size(), 1u);
    // A null target is reported as a logic error, apart from the runtime error used for bad bytes.
    EXPECT_THROW(topo::convert_model_info(joint::ModelInfo(), nullptr), std::logic_error);
}

} // namespace
