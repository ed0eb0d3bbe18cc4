// Malformed bytes: parses that must fail, strings that must be UTF-8, and a
// short fuzz loop into the model container.
#include "cmd.pb.h"
#include "vortex_model.pb.h"

#include "proto_test_util.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pb = google::protobuf;
namespace ni = npu_instructor;
using npuproto::fromHex;
using npuproto::toHex;

namespace {

// A model whose encoding has nested messages, strings, packed numbers and a
// oneof at the top level: six top-level fields.
ni::VortexModel sampleModel()
{
    ni::VortexModel m;
    ni::Cmd *c = m.mutable_cmds()->add_cmds();
    c->set_id(1);
    c->set_eu_idx(3);
    ni::Detail *d = c->mutable_ld()->mutable_from_ddr();
    d->add_addr(0x1000);
    d->add_step(1920);
    d->set_subsize(640);
    c->mutable_ld()->mutable_dma_stream()->add_sub_ips()->mutable_pack()->set_pack_bit(8);
    ni::BaseAddr *in = m.mutable_base_addrs()->add_inputs();
    in->set_name("image");
    in->set_end_addr(4096);
    m.set_io_meta(std::string("\x10\x00\x00\x00", 4));
    ni::DataBin *bin = m.mutable_debug_feat_bins()->add_layers();
    bin->set_name("conv1");
    bin->add_shape(1);
    bin->add_shape(-1);
    bin->set_bit(ni::DataBin::FLOAT32);
    m.set_kz580_virtual_npu_type(ni::VortexModel::kz580_virtual_npu_1_1_1);
    m.mutable_output_slice_infos()->add_infos()->set_io_name("out");
    return m;
}

} // namespace

TEST(BadInput, MalformedBytesDoNotParse)
{
    struct Case {
        const char *type;
        const char *hex;
        const char *what;
    };
    const Case cases[] = {
        {"npu_instructor.Cmd", "08", "tag without its value"},
        {"npu_instructor.Cmd", "08 ff", "varint cut short"},
        {"npu_instructor.Cmd", "08 ff ff ff ff ff ff ff ff ff ff 01", "varint of eleven bytes"},
        {"npu_instructor.VortexModel", "0a 08 0a 06 08 01", "length past the end"},
        {"npu_instructor.VortexModel", "0a ff ff ff ff 0f", "length of four gigabytes"},
        {"npu_instructor.CrossBar", "1d 00 00", "fixed32 cut short"},
        {"npu_instructor.CrossBar", "1a 03 00 00 40", "packed floats not a multiple of four"},
        {"npu_instructor.ConvDrcParam", "2a 04 00 00 30 40", "packed doubles not a multiple of eight"},
        {"npu_instructor.Detail", "42 02 80 80", "packed varint cut inside the run"},
        {"npu_instructor.SubIP", "82 01 05 08 01", "nested message past the end"},
        {"npu_instructor.Cmds", "0f", "wire type 7"},
        {"npu_instructor.Cmds", "0c", "end of a group that never started"},
        {"npu_instructor.Cmds", "0b 08 01", "group that never ends"},
        {"npu_instructor.Cmds", "00 00", "field number 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.hex + ": " + c.what);
        std::unique_ptr<pb::Message> m = npuproto::newMessage(c.type);
        std::string bytes = fromHex(c.hex);
        EXPECT_FALSE(m->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    }
}

// Every cut of a model's bytes parses only where a top-level field ends, and
// then gives back exactly the bytes before the cut.
TEST(BadInput, CutsInsideAFieldFailAndCutsBetweenFieldsParse)
{
    std::string bytes = sampleModel().SerializeAsString();
    int boundaries = 0;
    for (size_t n = 1; n < bytes.size(); ++n) {
        ni::VortexModel m;
        if (m.ParseFromArray(bytes.data(), static_cast<int>(n))) {
            EXPECT_EQ(toHex(m.SerializeAsString()), toHex(bytes.substr(0, n))) << "cut at " << n;
            ++boundaries;
        }
    }
    // After cmds, base_addrs, io_meta, debug_feat_bins and the partition;
    // output_slice_infos ends the buffer.
    EXPECT_EQ(boundaries, 5);
}

TEST(BadInput, StringsMustBeUtf8AndBytesNeedNot)
{
    struct Case {
        const char *type;
        const char *hex;
        bool parses;
    };
    const Case cases[] = {
        {"npu_instructor.LdInputsInfo", "0a 02 c3 28", false},   // layer_name
        {"npu_instructor.ItpCmd", "12 01 ff", false},            // io_name
        {"npu_instructor.RuntimeVar", "1a 01 80", false},        // nimba_layer_name
        {"npu_instructor.BaseAddr", "0a 02 c3 a9", true},        // "é"
        {"npu_instructor.DataBin", "12 02 c3 28", true},         // data_bin is bytes
        {"npu_instructor.VortexModel", "42 01 ff", true},        // libcorvane_params_bin
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.hex);
        npuproto::ProtobufLog log;
        std::unique_ptr<pb::Message> m = npuproto::newMessage(c.type);
        EXPECT_EQ(m->ParseFromString(fromHex(c.hex)), c.parses);
    }

    // Writing a broken string still writes it, and the log names the field.
    npuproto::ProtobufLog log;
    ni::Variable v;
    v.set_runtime_name("\xff");
    EXPECT_EQ(toHex(v.SerializeAsString()), "0a 01 ff");
    EXPECT_TRUE(log.contains("npu_instructor.Variable.runtime_name")) << (log.lines().empty() ? "" : log.lines()[0]);
}

// Random and mutated bytes into the container: no crash; whatever parses
// (unknown fields included) writes back to bytes that parse to an equal
// message, and writing is stable.
TEST(BadInput, FuzzedBytesNeverCrashAndWhatParsesRoundTrips)
{
    npuproto::ProtobufLog log; // broken strings are logged; keep them off the output
    std::mt19937 rng(0x5eed);
    std::vector<std::string> seeds = {sampleModel().SerializeAsString()};
    {
        ni::VortexModel m;
        m.mutable_cmds()->add_cmds()->mutable_conv()->mutable_drc()->add_step(16);
        m.mutable_runtime_vars()->add_vars()->add_values(1.5);
        seeds.push_back(m.SerializeAsString());
    }

    int parsed = 0;
    const int rounds = 20000;
    for (int i = 0; i < rounds; ++i) {
        std::string bytes;
        if (i % 2 == 0) {
            bytes.resize(rng() % 64);
            for (char &b : bytes)
                b = static_cast<char>(rng());
        } else {
            bytes = seeds[rng() % seeds.size()];
            for (int k = 1 + rng() % 4; k > 0; --k) {
                size_t at = rng() % bytes.size();
                switch (rng() % 3) {
                case 0: bytes[at] = static_cast<char>(rng()); break;
                case 1: bytes.erase(at, 1 + rng() % 3); break;
                default: bytes.insert(at, 1, static_cast<char>(rng())); break;
                }
                if (bytes.empty())
                    break;
            }
        }
        ni::VortexModel m;
        if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            continue;
        ++parsed;
        std::string out = m.SerializeAsString();
        ni::VortexModel back;
        ASSERT_TRUE(back.ParseFromString(out)) << toHex(bytes);
        ASSERT_TRUE(pb::util::MessageDifferencer::Equals(m, back)) << toHex(bytes);
        ASSERT_EQ(toHex(back.SerializeAsString()), toHex(out)) << toHex(bytes);
    }
    EXPECT_GT(parsed, 0);
    EXPECT_LT(parsed, rounds);
}
