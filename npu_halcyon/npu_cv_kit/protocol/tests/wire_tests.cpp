// Wire form of the schemas: goldens built through the generated classes and
// checked byte for byte and with protoc's decoder, oneof switching, open
// enums, unknown fields and the two encodings of repeated numbers.
#include "cmd.pb.h"
#include "vortex_model.pb.h"

#include "proto_test_util.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace pb = google::protobuf;
namespace ni = npu_instructor;
using npuproto::fromHex;
using npuproto::toHex;

namespace {

// Serialises `m`, parses the bytes back and checks that protoc decodes
// them to `text`, which the library's own printer also gives.
void checkGolden(const pb::Message &m, const std::string &schema, const std::string &hex,
                 const std::string &text)
{
    std::string bytes = m.SerializeAsString();
    // The expected text goes through bytes and back to normalise its spacing. The goldens are
    // joined from string literals with no blank at the seams, so "08" and "0a" may meet as "080a",
    // which still splits into the right pairs. Comparing hex rather than raw bytes also keeps a
    // failure readable.
    EXPECT_EQ(toHex(bytes), toHex(fromHex(hex)));

    // New() gives an empty message of the same concrete type as m. It is filled from the stated
    // hex and not from the serialised bytes, so reading is checked even when writing is wrong.
    std::unique_ptr<pb::Message> back(m.New());
    ASSERT_TRUE(back->ParseFromString(fromHex(hex)));
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(m, *back));

    std::string printed;
    ASSERT_TRUE(pb::TextFormat::PrintToString(m, &printed));
    EXPECT_EQ(printed, text);

    // A missing protoc fails the test instead of skipping it, so the decoder check cannot drop out
    // unnoticed.
    ASSERT_TRUE(npuproto::protocAvailable())
        << "protoc missing at " KZ_PROTOC " (scripts/setup installs protobuf-compiler)";
    int status = 0;
    std::string decoded = npuproto::protocDecode(m.GetDescriptor()->full_name(), schema, bytes, &status);
    // The decoded text includes protoc's standard error, so on failure it carries the reason. For
    // the same reason a mere warning from protoc would break the text comparison that follows.
    EXPECT_EQ(status, 0) << decoded;
    EXPECT_EQ(decoded, text);
}

// Appends to the repeated addr but overwrites subsize, so a second call on the same Detail would
// leave two addresses.
void setDetail(ni::Detail *d, uint64_t addr, int32_t subsize)
{
    d->add_addr(addr);
    d->set_subsize(subsize);
}

} // namespace

// --- Command envelope: every arm of the oneof ---------------------------------

struct Arm {
    // Used twice: as the test's name suffix and as the field name in the expected text, so it has
    // to be spelled exactly as in the schema.
    const char *name;
    // Selects the arm without filling it; calling the mutable accessor is enough to set the case.
    std::function<void(ni::Cmd &)> set;
    ni::Cmd::CmdCase expected;
    const char *hex;
};

// Found by googletest through argument-dependent lookup, so it must stay in the namespace of Arm.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Arm &arm, std::ostream *os)
{
    *os << arm.name;
}

class CmdArm : public testing::TestWithParam<Arm> {};

TEST_P(CmdArm, SerialisesAsTheCaseFieldAndDecodes)
{
    const Arm &arm = GetParam();
    ni::Cmd c;
    c.set_id(1);
    c.set_eu_idx(3);
    arm.set(c);
    EXPECT_EQ(c.cmd_case(), arm.expected);
    // An empty arm still prints as a block, so for "sync" the text is id: 1, eu_idx: 3 and then
    // "sync {" and "}" on lines of their own.
    checkGolden(c, "cmd.proto", arm.hex, std::string("id: 1\neu_idx: 3\n") + arm.name + " {\n}\n");
}

// Only the tag before the final 00 changes between the rows. In "08 01 10 03 1a 00", 08 01 is id
// 1, 10 03 is eu_idx 3, 1a is 3 << 3 | 2 (field 3, length-delimited) and 00 is the length of the
// empty arm. The tags step by 8 and jump from 62 to 72 because field 13 (6a) is debug, which lies
// outside the oneof. A new arm needs a row here.
INSTANTIATE_TEST_SUITE_P(
    Golden, CmdArm,
    testing::Values(
        Arm{"sync", [](ni::Cmd &c) { c.mutable_sync(); }, ni::Cmd::kSync, "08 01 10 03 1a 00"},
        Arm{"ld", [](ni::Cmd &c) { c.mutable_ld(); }, ni::Cmd::kLd, "08 01 10 03 22 00"},
        Arm{"st", [](ni::Cmd &c) { c.mutable_st(); }, ni::Cmd::kSt, "08 01 10 03 2a 00"},
        Arm{"mv", [](ni::Cmd &c) { c.mutable_mv(); }, ni::Cmd::kMv, "08 01 10 03 32 00"},
        Arm{"warp", [](ni::Cmd &c) { c.mutable_warp(); }, ni::Cmd::kWarp, "08 01 10 03 3a 00"},
        Arm{"remap", [](ni::Cmd &c) { c.mutable_remap(); }, ni::Cmd::kRemap, "08 01 10 03 42 00"},
        Arm{"blend", [](ni::Cmd &c) { c.mutable_blend(); }, ni::Cmd::kBlend, "08 01 10 03 4a 00"},
        Arm{"ccm", [](ni::Cmd &c) { c.mutable_ccm(); }, ni::Cmd::kCcm, "08 01 10 03 52 00"},
        Arm{"fetch", [](ni::Cmd &c) { c.mutable_fetch(); }, ni::Cmd::kFetch, "08 01 10 03 5a 00"},
        Arm{"conv", [](ni::Cmd &c) { c.mutable_conv(); }, ni::Cmd::kConv, "08 01 10 03 62 00"},
        Arm{"itp", [](ni::Cmd &c) { c.mutable_itp(); }, ni::Cmd::kItp, "08 01 10 03 72 00"},
        Arm{"ydrc", [](ni::Cmd &c) { c.mutable_ydrc(); }, ni::Cmd::kYdrc, "08 01 10 03 7a 00"}),
    [](const testing::TestParamInfo<Arm> &info) { return std::string(info.param.name); });

// --- Envelope, stages, commands and the container ---------------------------

struct Golden {
    const char *name;
    // File name handed to protoc, which must define the type that build returns.
    const char *schema;
    // Called inside the test body, so no message is built while the parameters are being
    // registered.
    std::function<std::unique_ptr<pb::Message>()> build;
    const char *hex;
    // Exact printer output, with two blanks per level and a line end after the last line. Fields
    // appear in field-number order, whatever order the builder sets them in.
    const char *text;
};

// Keeps failure output to the name; it must stay in the namespace of Golden for googletest to find
// it.
void PrintTo(const Golden &golden, std::ostream *os)
{
    *os << golden.name;
}

class WireGolden : public testing::TestWithParam<Golden> {};

TEST_P(WireGolden, SerialisesToTheStatedBytesAndDecodes)
{
    const Golden &g = GetParam();
    std::unique_ptr<pb::Message> m = g.build();
    checkGolden(*m, g.schema, g.hex, g.text);
}

namespace {

// A command outside the oneof: only the envelope, its check data and the
// half-NPU flag (field 16, two-byte tag).
std::unique_ptr<pb::Message> envelopeOnly()
{
    auto c = std::make_unique<ni::Cmd>();
    c->set_id(7);
    c->set_eu_idx(3);
    // debug is field 13, so its block comes after eu_idx and before vnpu_enable. Its length 0x10
    // is 4 bytes for layer_name, 4 for crs and 8 for crc.
    ni::Debug *d = c->mutable_debug();
    d->set_layer_name("c1");
    // A zero element of a repeated field is written, unlike a zero scalar field: crs 0 and 16
    // become 12 02 00 10.
    d->add_crs(0);
    d->add_crs(16);
    d->add_crc(0);
    // The top bit is set, so the varint needs five bytes: ef fd b6 f5 0d.
    d->add_crc(0xdeadbeefu);
    // The tag is 16 << 3 | 0 = 128, which as a varint is 80 01.
    c->set_vnpu_enable(true);
    return c;
}

// One pyramid level of an 8-bit three-channel image, then a Haar stage
// (case 16, two-byte tag).
std::unique_ptr<pb::Message> pyramidStream()
{
    auto s = std::make_unique<ni::DMAStream>();
    // Each add_sub_ips() call appends a new stage, so the order of these statements is the order
    // of the stages on the wire.
    s->add_sub_ips()->mutable_pack()->set_pack_bit(8);
    s->add_sub_ips()->mutable_bgr_pack()->set_bgr_pack_bit(16);
    ni::AreaResizeSubIP *r = s->add_sub_ips()->mutable_area_resize();
    r->set_resize_ch(4);
    r->set_resize_bit(16);
    // 0.5 is exact in binary, so the four bytes 00 00 00 3f print back as 0.5 with no rounding.
    r->set_resize_w_ratio(0.5f);
    r->set_resize_h_ratio(0.5f);
    r->set_resize_in_w(64);
    r->set_resize_in_h(32);
    r->set_resize_out_w(32);
    r->set_resize_out_h(16);
    s->add_sub_ips()->mutable_bgr_unpack()->set_bgr_unpack_bit(16);
    s->add_sub_ips()->mutable_unpack()->set_unpack_bit(8);
    // The tag is 16 << 3 | 2 = 130, or 82 01. With the zero length the stage takes 3 bytes, hence
    // 0a 03 82 01 00.
    s->add_sub_ips()->mutable_haar();
    return s;
}

// y = 2 * x: one read stream, one unused stream (-1 as a ten-byte varint).
std::unique_ptr<pb::Message> scaleStage()
{
    auto f = std::make_unique<ni::FMASubIP>();
    ni::InputStream *in = f->add_input_stream();
    // The address 256 takes two varint bytes, 80 02, inside a packed block of length 2 (42 02).
    setDetail(in->mutable_from_ocm(), 0x100, 64);
    in->set_split_details(1);
    in->set_data_mode(ni::UINT8);
    // A negative int32 is sign-extended to 64 bits before encoding: nine ff bytes and a 01. With
    // its tag that makes 11 bytes, the 0b in the golden.
    f->add_input_stream()->set_split_details(-1);
    // Only left is set. The right side keeps its zero value and is left out of both the bytes and
    // the text.
    f->add_crossbar_list()->set_left(ni::CrossBar::Mult0);
    ni::CrossBar *k = f->add_crossbar_list();
    k->set_left(ni::CrossBar::Mult1);
    k->set_right(ni::CrossBar::Const);
    // const_data is a packed float, so the value 2 is written as length 4 and 00 00 00 40.
    k->add_const_data(2.0f);
    f->add_crossbar_list()->set_right(ni::CrossBar::Mult);
    f->mutable_res_info()->set_data_mode(ni::UINT8);
    f->mutable_res_info()->set_data_num(64);
    return f;
}

// A load bound to runtime variables: written in field-number order, not in
// declaration order (var_from_ddr 13 after to_ocm 4 and is_param 5).
std::unique_ptr<pb::Message> boundLoad()
{
    auto c = std::make_unique<ni::Cmd>();
    c->set_id(1);
    c->set_eu_idx(3);
    // The whole load is one nested block of 0x39 = 57 bytes. A field added to it changes that
    // length byte as well as its own bytes.
    ni::LdCmd *ld = c->mutable_ld();
    ni::Detail *from = ld->mutable_from_ddr();
    setDetail(from, 4096, 64);
    // 1920 is 15 * 128, so its varint is 80 0f; the 4096 above is 32 * 128 and gives 80 20.
    from->add_step(1920);
    from->add_times(4);
    // Tag 13 << 3 | 2 = 6a. The name sits two messages deep, which is why three length bytes (0c,
    // 0a, 08) precede its eight characters.
    ld->mutable_var_from_ddr()->mutable_addr()->set_runtime_name("src_addr");
    ni::Detail *to = ld->mutable_to_ocm();
    setDetail(to, 32, 64);
    to->add_times(4);
    ld->mutable_var_to_ocm()->mutable_addr()->set_runtime_name("dst_addr");
    ld->set_is_param(true);
    ld->set_pair_id(2);
    return c;
}

// A blend to DDR: to_ddr (18) goes between drc_param (17) and
// mask_frac_bits (19).
std::unique_ptr<pb::Message> blendToDdr()
{
    auto b = std::make_unique<ni::BlendCmd>();
    ni::Input *in = b->add_inputs();
    in->set_line_count(4);
    in->set_bit(8);
    in->set_c(4);
    in->set_width(16);
    // to_ddr is a member of the output oneof. Oneof members are written at their own field number
    // among the ordinary fields, not grouped together.
    setDetail(b->mutable_to_ddr(), 8192, 64);
    // immediate_values holds doubles, so 256 becomes eight bytes ending in 70 40, the low byte
    // first.
    b->mutable_src_ratio0()->add_immediate_values(256);
    b->set_alpha_mode(1);
    b->mutable_drc_param()->mutable_piece()->add_immediate_values(4);
    // The last three tags are 17 << 3 | 2 = 138 (8a 01), 18 << 3 | 2 = 146 (92 01) and 19 << 3 =
    // 152 (98 01), which fixes the order on the wire.
    b->set_mask_frac_bits(7);
    return b;
}

// A convolution with an add input, a deprecated field (set by reflection),
// an output table (packed doubles) and padding values.
std::unique_ptr<pb::Message> addConvolution()
{
    auto c = std::make_unique<ni::ConvCmd>();
    c->mutable_add_input()->set_width(16);
    c->mutable_output_ocm()->set_subsize(32);
    c->set_l_stride(1);
    c->set_group_conv_num(2);
    c->set_post_process_mode(24);
    // Reflection reaches the field without calling its deprecated accessor, which could raise a
    // compiler warning. The name lookup is case-sensitive, and SetInt32 demands an int32 field: a
    // changed type would abort rather than fail an expectation.
    c->GetReflection()->SetInt32(c.get(), c->GetDescriptor()->FindFieldByName("LUT"), 1);
    c->set_plus_mode(1);
    ni::ConvDrcParam *drc = c->mutable_drc();
    drc->set_output_bitwidth(8);
    drc->add_lut_data(0);
    // 255 needs two varint bytes, so the two lut_data values fill three bytes: 22 03 00 ff 01.
    drc->add_lut_data(255);
    // step holds doubles (16 is eight bytes ending in 30 40), whereas start below holds integers
    // and its zero takes a single byte.
    drc->add_step(16);
    drc->add_start(0);
    // Field 34, whose tag 34 << 3 | 2 = 274 is written as 92 02.
    c->add_padding_value(5);
    c->add_padding_value(7);
    return c;
}

// A model with its address plan, one parameter blob and a runtime variable.
// The KZ580 case is set to its zero value and still written (it is a oneof
// member); the zero IFE mode is not.
std::unique_ptr<pb::Message> plannedModel()
{
    auto m = std::make_unique<ni::VortexModel>();
    ni::Cmd *c = m->mutable_cmds()->add_cmds();
    c->set_id(1);
    c->set_eu_idx(3);
    c->mutable_ld();
    ni::BaseAddr *in = m->mutable_base_addrs()->add_inputs();
    in->set_name("in");
    // A zero start address is not written, so the "in" entry goes straight from its name to
    // end_addr (18 80 08), and the text has no start_addr line.
    in->set_start_addr(0);
    in->set_end_addr(1024);
    ni::BaseAddr *out = m->mutable_base_addrs()->add_outputs();
    out->set_name("out");
    out->set_start_addr(1024);
    out->set_end_addr(2048);
    ni::BaseAddr *w = m->mutable_base_addrs()->add_params();
    w->set_name("w");
    w->set_start_addr(2048);
    w->set_end_addr(2304);
    // The explicit length makes the blob independent of a terminating zero, so bytes of value 0
    // could be added too. The text form shows it in octal escapes.
    m->mutable_params_bins()->add_params_bin(std::string("\x01\x02", 2));
    ni::RuntimeVar *v = m->mutable_runtime_vars()->add_vars();
    v->set_name("gain");
    v->add_values(1.5);
    v->set_nimba_layer_name("conv1");
    // Oneof membership gives the field presence, so its zero value appears as 48 00 and as a line
    // in the text.
    m->set_kz580_virtual_npu_type(ni::VortexModel::kz580_virtual_npu_disable);
    m->set_itp_hsk_mode(ni::VortexModel::DDR_SYNC_SINGLE_PARTITION);
    // A plain proto3 enum has no presence; at zero it leaves neither bytes nor text.
    m->set_ife_hsk_mode(ni::VortexModel::IFE_DISABLE);
    return m;
}

} // namespace

// Each row ties one builder to its bytes and text, so a change in a builder needs both updated.
// Adjacent hex literals are joined by the compiler, and the line breaks only mark the top-level
// fields or groups of them. The raw strings start right after the parenthesis, since a line end
// there would become part of the expected text.
INSTANTIATE_TEST_SUITE_P(
    Golden, WireGolden,
    testing::Values(
        Golden{"EnvelopeOnly", "cmd.proto", envelopeOnly,
               "08 07 10 03 6a 10 0a 02 63 31 12 02 00 10 1a 06 00 ef fd b6 f5 0d 80 01 01",
               R"(id: 7
eu_idx: 3
debug {
  layer_name: "c1"
  crs: 0
  crs: 16
  crc: 0
  crc: 3735928559
}
vnpu_enable: true
)"},
        Golden{"PyramidStream", "cmd.proto", pyramidStream,
               "0a 04 3a 02 10 08  0a 04 42 02 08 10"
               "0a 18 5a 16 08 04 10 10 1d 00 00 00 3f 25 00 00 00 3f 38 40 40 20 48 20 50 10"
               "0a 04 6a 02 08 10  0a 04 4a 02 10 08  0a 03 82 01 00",
               R"(sub_ips {
  pack {
    pack_bit: 8
  }
}
sub_ips {
  bgr_pack {
    bgr_pack_bit: 16
  }
}
sub_ips {
  area_resize {
    resize_ch: 4
    resize_bit: 16
    resize_w_ratio: 0.5
    resize_h_ratio: 0.5
    resize_in_w: 64
    resize_in_h: 32
    resize_out_w: 32
    resize_out_h: 16
  }
}
sub_ips {
  bgr_unpack {
    bgr_unpack_bit: 16
  }
}
sub_ips {
  unpack {
    unpack_bit: 8
  }
}
sub_ips {
  haar {
  }
}
)"},
        Golden{"ScaleStage", "cmd.proto", scaleStage,
               "0a 0c 0a 06 18 40 42 02 80 02 10 01 18 01"
               "0a 0b 10 ff ff ff ff ff ff ff ff ff 01"
               "12 02 08 04  12 0a 08 05 10 0e 1a 04 00 00 00 40  12 02 10 0b"
               "2a 04 08 01 18 40",
               R"(input_stream {
  from_ocm {
    subsize: 64
    addr: 256
  }
  split_details: 1
  data_mode: UINT8
}
input_stream {
  split_details: -1
}
crossbar_list {
  left: Mult0
}
crossbar_list {
  left: Mult1
  right: Const
  const_data: 2
}
crossbar_list {
  right: Mult
}
res_info {
  data_mode: UINT8
  data_num: 64
}
)"},
        Golden{"BoundLoad", "cmd.proto", boundLoad,
               "08 01 10 03 22 39"
               "0a 0d 12 02 80 0f 18 40 22 01 04 42 02 80 20"
               "22 08 18 40 22 01 04 42 01 20  28 01"
               "6a 0c 0a 0a 0a 08 73 72 63 5f 61 64 64 72"
               "72 0c 0a 0a 0a 08 64 73 74 5f 61 64 64 72  78 02",
               R"(id: 1
eu_idx: 3
ld {
  from_ddr {
    step: 1920
    subsize: 64
    times: 4
    addr: 4096
  }
  to_ocm {
    subsize: 64
    times: 4
    addr: 32
  }
  is_param: true
  var_from_ddr {
    addr {
      runtime_name: "src_addr"
    }
  }
  var_to_ocm {
    addr {
      runtime_name: "dst_addr"
    }
  }
  pair_id: 2
}
)"},
        Golden{"BlendToDdr", "cmd.proto", blendToDdr,
               "0a 08 10 04 18 08 20 04 28 10  22 0a 12 08 00 00 00 00 00 00 70 40  50 01"
               "8a 01 0c 0a 0a 12 08 00 00 00 00 00 00 10 40"
               "92 01 06 18 40 42 02 80 40  98 01 07",
               R"(inputs {
  line_count: 4
  bit: 8
  c: 4
  width: 16
}
src_ratio0 {
  immediate_values: 256
}
alpha_mode: 1
drc_param {
  piece {
    immediate_values: 4
  }
}
to_ddr {
  subsize: 64
  addr: 8192
}
mask_frac_bits: 7
)"},
        Golden{"AddConvolution", "cmd.proto", addConvolution,
               "12 02 28 10  1a 02 18 20  68 01  80 01 02  88 01 18  c0 01 01  f8 01 01"
               "8a 02 14 18 08 22 03 00 ff 01 2a 08 00 00 00 00 00 00 30 40 32 01 00"
               "92 02 02 05 07",
               R"(add_input {
  width: 16
}
output_ocm {
  subsize: 32
}
l_stride: 1
group_conv_num: 2
post_process_mode: 24
LUT: 1
plus_mode: 1
drc {
  output_bitwidth: 8
  lut_data: 0
  lut_data: 255
  step: 16
  start: 0
}
padding_value: 5
padding_value: 7
)"},
        Golden{"PlannedModel", "vortex_model.proto", plannedModel,
               "0a 08 0a 06 08 01 10 03 22 00"
               "12 21 0a 07 0a 02 69 6e 18 80 08"
               "12 0b 0a 03 6f 75 74 10 80 08 18 80 10"
               "22 09 0a 01 77 10 80 10 18 80 12"
               "22 04 0a 02 01 02"
               "32 19 0a 17 0a 04 67 61 69 6e 12 08 00 00 00 00 00 00 f8 3f 1a 05 63 6f 6e 76 31"
               "48 00  58 01",
               R"(cmds {
  cmds {
    id: 1
    eu_idx: 3
    ld {
    }
  }
}
base_addrs {
  inputs {
    name: "in"
    end_addr: 1024
  }
  outputs {
    name: "out"
    start_addr: 1024
    end_addr: 2048
  }
  params {
    name: "w"
    start_addr: 2048
    end_addr: 2304
  }
}
params_bins {
  params_bin: "\001\002"
}
runtime_vars {
  vars {
    name: "gain"
    values: 1.5
    nimba_layer_name: "conv1"
  }
}
kz580_virtual_npu_type: kz580_virtual_npu_disable
itp_hsk_mode: DDR_SYNC_SINGLE_PARTITION
)"}),
    [](const testing::TestParamInfo<Golden> &info) { return std::string(info.param.name); });

// --- Oneofs ------------------------------------------------------------------

TEST(Oneof, SwitchingClearingAndNullAllocationThroughTheGeneratedApi)
{
    ni::Cmd c;
    c.set_id(1);
    c.mutable_sync()->add_sync_eus()->set_sync_id(4);
    ASSERT_EQ(c.cmd_case(), ni::Cmd::kSync);

    // Asking for another arm drops the held one and starts empty.
    ni::LdCmd *ld = c.mutable_ld();
    EXPECT_EQ(c.cmd_case(), ni::Cmd::kLd);
    EXPECT_FALSE(c.has_sync());
    // Reading an arm that is not held returns the default instance. It neither fails nor selects
    // the arm.
    EXPECT_EQ(c.sync().sync_eus_size(), 0);
    EXPECT_EQ(ld->ByteSizeLong(), 0u);

    c.clear_cmd();
    EXPECT_EQ(c.cmd_case(), ni::Cmd::CMD_NOT_SET);
    // Only id is left: clearing the oneof does not touch fields outside it.
    EXPECT_EQ(toHex(c.SerializeAsString()), "08 01");

    c.mutable_st();
    // Passing null for ld also drops the st arm held at this point, because the setter clears the
    // whole oneof before it looks at the pointer.
    c.set_allocated_ld(nullptr);
    EXPECT_EQ(c.cmd_case(), ni::Cmd::CMD_NOT_SET);
    auto *owned = new ni::LdCmd;
    owned->set_pair_id(3);
    // The message takes ownership of the heap object without copying it, so the address check
    // below holds and the test must not delete it.
    c.set_allocated_ld(owned);
    EXPECT_EQ(c.cmd_case(), ni::Cmd::kLd);
    EXPECT_EQ(&c.ld(), owned);

    ni::SubIP s;
    s.mutable_padding()->set_padding_value(255);
    s.mutable_fma();
    EXPECT_EQ(s.sub_ip_case(), ni::SubIP::kFma);
    EXPECT_FALSE(s.has_padding());
    // The same rule on another message: null for area_resize removes the held fma and leaves the
    // stage empty.
    s.set_allocated_area_resize(nullptr);
    EXPECT_EQ(s.sub_ip_case(), ni::SubIP::SUB_IP_NOT_SET);
    EXPECT_EQ(s.ByteSizeLong(), 0u);

    ni::BlendCmd b;
    b.mutable_output_ocm()->set_subsize(16);
    b.mutable_to_ddr();
    EXPECT_EQ(b.output_case(), ni::BlendCmd::kToDdr);
    EXPECT_FALSE(b.has_output_ocm());

    // An unset partition reads as disabled in both members.
    ni::VortexModel m;
    EXPECT_EQ(m.hardware_vnpu_case(), ni::VortexModel::HARDWARE_VNPU_NOT_SET);
    EXPECT_EQ(m.kz580_virtual_npu_type(), ni::VortexModel::kz580_virtual_npu_disable);
    EXPECT_EQ(m.virtual_npu_type(), ni::VortexModel::virtual_npu_disable);
    // Set first only to be displaced by the next line; the two members exclude each other although
    // they are enums and not messages.
    m.set_virtual_npu_type(ni::VortexModel::virtual_npu_2_2_1);
    m.set_kz580_virtual_npu_type(ni::VortexModel::kz580_virtual_npu_1_1_2);
    EXPECT_EQ(m.hardware_vnpu_case(), ni::VortexModel::kKz580VirtualNpuType);
    // The dropped member reads as its zero value again, not as the 2_2_1 that was set.
    EXPECT_EQ(m.virtual_npu_type(), ni::VortexModel::virtual_npu_disable);
    // 48 is field 9 as a varint and 02 the chosen value. Nothing remains of the other member.
    EXPECT_EQ(toHex(m.SerializeAsString()), "48 02");
}

// Every oneof of both schemas, every pair of neighbouring members: setting
// the second clears the first, and bytes that carry both keep the last.
TEST(Oneof, EveryOneofKeepsOneMemberAndTheLastOnTheWire)
{
    // Serialises a message holding just member f. A message member stays empty and an enum member
    // gets 1; any other kind of member would make SetEnumValue abort, so a oneof with a scalar arm
    // needs a new branch here.
    auto encodeWith = [](const pb::Descriptor *d, const pb::FieldDescriptor *f) {
        std::unique_ptr<pb::Message> m = npuproto::newMessage(d->full_name());
        if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE)
            m->GetReflection()->MutableMessage(m.get(), f);
        else
            m->GetReflection()->SetEnumValue(m.get(), f, 1);
        return m->SerializeAsString();
    };

    int pairs = 0;
    for (const pb::FileDescriptor *file : {ni::Cmd::descriptor()->file(), ni::VortexModel::descriptor()->file()}) {
        for (int i = 0; i < file->message_type_count(); ++i) {
            const pb::Descriptor *d = file->message_type(i);
            for (int o = 0; o < d->oneof_decl_count(); ++o) {
                const pb::OneofDescriptor *oneof = d->oneof_decl(o);
                // n members give n - 1 neighbouring pairs. A oneof with a single member gives
                // none, and the condition k + 1 < field_count() keeps b in range.
                for (int k = 0; k + 1 < oneof->field_count(); ++k) {
                    const pb::FieldDescriptor *a = oneof->field(k);
                    const pb::FieldDescriptor *b = oneof->field(k + 1);
                    SCOPED_TRACE(a->full_name() + " / " + b->full_name());
                    std::unique_ptr<pb::Message> m = npuproto::newMessage(d->full_name());
                    const pb::Reflection *r = m->GetReflection();

                    // Concatenating two serialised messages is the same as merging them, so one
                    // buffer can carry both members although no single message could.
                    ASSERT_TRUE(m->ParseFromString(encodeWith(d, a) + encodeWith(d, b)));
                    EXPECT_EQ(r->GetOneofFieldDescriptor(*m, oneof), b);
                    EXPECT_FALSE(r->HasField(*m, a));
                    // The reverse order shows that position in the bytes decides, not the field
                    // number. Parsing clears the message first, so nothing is left over from the
                    // previous check.
                    ASSERT_TRUE(m->ParseFromString(encodeWith(d, b) + encodeWith(d, a)));
                    EXPECT_EQ(r->GetOneofFieldDescriptor(*m, oneof), a);

                    r->ClearOneof(m.get(), oneof);
                    EXPECT_EQ(r->GetOneofFieldDescriptor(*m, oneof), nullptr);
                    EXPECT_EQ(m->ByteSizeLong(), 0u);
                    ++pairs;
                }
            }
        }
    }
    // Guards against passing without testing anything, should the loops find no oneof.
    EXPECT_GT(pairs, 0);
}

// --- Values the schema does not list -------------------------------------------

struct Foreign {
    const char *type;
    const char *hex;
    // Also selects the check: with a name the number must land in that field, with nullptr it must
    // be kept as one unknown field.
    const char *field; // enum field that holds the number, or nullptr for an unknown field
    int value;
};

TEST(OpenEnums, UnlistedNumbersAndUnknownFieldsSurviveARoundTrip)
{
    // The number sits in the last bytes of each enum row: "10 14" is field 2 with value 0x14 = 20.
    // Unknown fields are written after the known ones, so a row that mixes both has to put the
    // unknown one last or the byte comparison would fail.
    const Foreign cases[] = {
        {"npu_instructor.CrossBar", "10 14", "right", 20},
        {"npu_instructor.FBCDC", "10 09", "mode", 9},
        {"npu_instructor.YUVFormatSubIP", "38 07", "yuv_format_42x", 7},
        {"npu_instructor.Stats", "28 ff ff ff ff ff ff ff ff ff 01", "method", -1},
        {"npu_instructor.DataBin", "20 05", "bit", 5}, // a hole between UINT4 and UINT8
        {"npu_instructor.VortexModel", "48 03", "kz580_virtual_npu_type", 3},
        {"npu_instructor.VortexModel", "58 04", "itp_hsk_mode", 4},
        {"npu_instructor.Cmd", "08 01 88 01 05", nullptr, 0},          // field 17, a varint
        {"npu_instructor.SubIP", "8a 01 02 08 01", nullptr, 0},        // field 17, a message
        {"npu_instructor.Detail", "42 01 01 4d 01 00 00 00", nullptr, 0}, // field 9, fixed32
    };
    for (const Foreign &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.hex);
        std::unique_ptr<pb::Message> m = npuproto::newMessage(c.type);
        ASSERT_TRUE(m->ParseFromString(fromHex(c.hex)));
        const pb::Reflection *r = m->GetReflection();
        if (c.field) {
            const pb::FieldDescriptor *f = m->GetDescriptor()->FindFieldByName(c.field);
            ASSERT_NE(f, nullptr);
            // GetEnumValue returns the plain number, so it also works for values that have no
            // descriptor.
            EXPECT_EQ(r->GetEnumValue(*m, f), c.value);
            // Proto3 enums are open: an unlisted number stays in its field and is not moved to the
            // unknown fields.
            EXPECT_EQ(r->GetUnknownFields(*m).field_count(), 0);
        } else {
            EXPECT_EQ(r->GetUnknownFields(*m).field_count(), 1);
        }
        EXPECT_EQ(toHex(m->SerializeAsString()), toHex(fromHex(c.hex)));
    }

    ni::CrossBar k;
    ASSERT_TRUE(k.ParseFromString(fromHex("10 14")));
    // The generated getter hands out the unlisted number as well, so code that switches over this
    // enum can meet a value outside its named cases.
    EXPECT_EQ(static_cast<int>(k.right()), 20);
    EXPECT_FALSE(ni::CrossBar_Right_IsValid(k.right()));
}

// --- Repeated numbers: packed on the wire, accepted either way -------------------

struct Repeated {
    const char *type;
    // One length-delimited block holding all the values; this is also the form expected when
    // writing.
    const char *packed;
    // The same values with the tag repeated before each one and the element's own wire type.
    const char *unpacked;
    int count;
};

TEST(RepeatedNumbers, PackedAndUnpackedParseToTheSameValues)
{
    // In the first row, 42 is field 8 as a block of 3 bytes holding 80 20 (4096) and 01. The
    // unpacked form uses 40, field 8 as a varint, before each value. For fixed-size elements the
    // wire type is 1 for doubles (11, 29) and 5 for floats (1d).
    const Repeated cases[] = {
        {"npu_instructor.Detail", "42 03 80 20 01", "40 80 20 40 01", 2},                      // addr, uint64
        {"npu_instructor.Detail", "12 02 80 0f", "10 80 0f", 1},                               // step
        {"npu_instructor.Debug", "1a 06 00 ef fd b6 f5 0d", "18 00 18 ef fd b6 f5 0d", 2},    // crc, uint32
        {"npu_instructor.Variable", "12 08 00 00 00 00 00 00 f8 3f", "11 00 00 00 00 00 00 f8 3f", 1},
        {"npu_instructor.CrossBar", "1a 04 00 00 00 40", "1d 00 00 00 40", 1},                // float
        {"npu_instructor.CCMSubIP", "42 04 01 00 01 01", "40 01 40 00 40 01 40 01", 4},       // bool
        {"npu_instructor.ItpCmd", "1a 02 00 10", "18 00 18 10", 2},
        {"npu_instructor.ConvDrcParam", "2a 08 00 00 00 00 00 00 30 40", "29 00 00 00 00 00 00 30 40", 1},
        {"npu_instructor.DataBin", "1a 0b 03 ff ff ff ff ff ff ff ff ff 01",
         "18 03 18 ff ff ff ff ff ff ff ff ff 01", 2},                                          // -1
        {"npu_instructor.RuntimeVar", "12 08 00 00 00 00 00 00 f8 3f", "11 00 00 00 00 00 00 f8 3f", 1},
        {"npu_instructor.OutputSliceInfo", "22 02 04 08", "20 04 20 08", 2},
    };
    for (const Repeated &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.packed);
        std::unique_ptr<pb::Message> packed = npuproto::newMessage(c.type);
        std::unique_ptr<pb::Message> unpacked = npuproto::newMessage(c.type);
        ASSERT_TRUE(packed->ParseFromString(fromHex(c.packed)));
        ASSERT_TRUE(unpacked->ParseFromString(fromHex(c.unpacked)));
        EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*packed, *unpacked));
        // The message does not remember how it was read: unpacked input is written back packed.
        EXPECT_EQ(toHex(unpacked->SerializeAsString()), toHex(fromHex(c.packed)));

        std::vector<const pb::FieldDescriptor *> set;
        packed->GetReflection()->ListFields(*packed, &set);
        // ListFields returns only fields that hold something, so each row must fill exactly one
        // field. The check is fatal because set[0] is used below.
        ASSERT_EQ(set.size(), 1u);
        EXPECT_TRUE(set[0]->is_packed());
        EXPECT_EQ(packed->GetReflection()->FieldSize(*packed, set[0]), c.count);

        // Both encodings in one buffer append.
        ASSERT_TRUE(packed->ParseFromString(fromHex(c.packed) + fromHex(c.unpacked)));
        // Parsing replaces the earlier content, so the count is twice the row's and not three
        // times: for the first row 2 packed and 2 unpacked values make 4. The descriptor in set[0]
        // belongs to the pool and stays valid across the parse.
        EXPECT_EQ(packed->GetReflection()->FieldSize(*packed, set[0]), 2 * c.count);
    }
}
