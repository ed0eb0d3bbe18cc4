// The ITP/IFE handshake processor and its ISP-parameter buffer, through the
// stand-in planner's serial run of whole models: every buffer is decoded by
// flatc against the shared schema and compared with the values the handshake
// rules give for the fixture.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "isp_params_generated.h"
#include "kz_test_validators.h"
#include "mini_planner.h"
#include "npu_backend/isp_proc.h"
#include "npu_backend/npu_errors.h"

namespace {

using nlohmann::json;

// A file that cannot be opened gives an empty string, not an error, so callers that need content
// have to check for it.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

npu_instructor::VortexModel model_of_text(const std::string &text)
{
    npu_instructor::VortexModel m;
    // A parse failure is recorded but does not stop the test; the model comes back with whatever
    // was read before the error.
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
    return m;
}

// A fixture model with the IO meta that the build made for it.
npu_instructor::VortexModel fixture_model(const std::string &name)
{
    // The model text comes from the source tree and its IO meta from the build tree. A build that
    // did not produce the meta file shows up as an empty string, which the check below reports
    // under the fixture's name.
    npu_instructor::VortexModel m =
        model_of_text(read_file(std::string(KZ_NPU_BACKEND_FIXTURE_SOURCES) + "/" + name + ".txt"));
    m.set_io_meta(read_file(std::string(KZ_NPU_BACKEND_FIXTURES) + "/" + name + "_iometa.bin"));
    EXPECT_FALSE(m.io_meta().empty()) << name;
    return m;
}

// Builds IO meta from JSON through flatc and the schema, so tests can make well-formed buffers
// with unusual content, such as a missing name or a short shape.
std::string io_meta_of(const std::string &json_text)
{
    std::vector<uint8_t> b = kztest::flatcBinary(KZ_IO_META_FBS, json_text);
    return std::string(b.begin(), b.end());
}

// The sum comes from the md5sum command, run through a shell on a scratch file, so the test host
// needs that tool.
std::string md5_of(const std::string &bytes)
{
    kztest::ScratchDir d;
    std::string path = d.write("b.bin", bytes.data(), bytes.size());
    FILE *p = popen(("md5sum '" + path + "'").c_str(), "r");
    // 32 hex digits and the terminator. If the command fails the array is still all zero, so the
    // function returns an empty string and the caller's comparison fails as well.
    char sum[33] = {};
    if (!p || std::fscanf(p, "%32s", sum) != 1)
        ADD_FAILURE() << "md5sum failed";
    if (p)
        pclose(p);
    return sum;
}

// The bytes of the u64 words, little-endian, as flatc prints a ubyte vector.
json mcode_bytes(const std::vector<uint64_t> &words)
{
    // The word 65 becomes 65 followed by seven zeros. The bytes are stored as ints so that they
    // compare equal to the plain numbers in flatc's output.
    json a = json::array();
    for (uint64_t w : words)
        for (int i = 0; i < 8; ++i)
            a.push_back(static_cast<int>((w >> (8 * i)) & 0xff));
    return a;
}

json slice(uint64_t addr, uint32_t size, uint32_t pos_v, uint32_t height, uint32_t eu, uint32_t job, uint32_t stride)
{
    // The jump table appears as an empty object because all its fields are at their defaults. In
    // each expected slice the size is height times stride, for example 6 x 20 = 120.
    json s = {{"dma_jump_ctrl", json::object()}, {"size", size},      {"slice_height", height},
              {"sync_eu_idx", eu},               {"sync_job_id", job}, {"slice_stride", stride}};
    // FlatBuffers does not store a scalar that equals its default, and the decoded JSON then has
    // no such key. An expected "addr": 0 would therefore never match, so zero values are left out
    // here and in partition().
    if (addr)
        s["addr"] = addr;
    if (pos_v)
        s["pos_v"] = pos_v;
    return s;
}

// A partition: {width, height, left, right, top, bottom, column, row}, its slices.
json partition(std::vector<uint32_t> f, const json &slices)
{
    // The spellings are the schema's field names and have to match it letter by letter. Their
    // order is the order in which callers list the numbers.
    static const char *names[] = {"partion_width", "partion_height", "padding_left",  "padding_right",
                                  "padding_top",   "padding_bottom", "h_postion_idx", "v_postion_idx"};
    json p = {{"slice_cnt", slices.size()}, {"slice_params", slices}};
    // A shorter list is fine: {16, 8} sets width and height, and the missing values count as zero,
    // just like zeros that are written out. More than eight values would run past the names.
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i])
            p[names[i]] = f[i];
    return p;
}

json data_info(const char *name, int addr_type, uint32_t h_num, uint32_t v_num)
{
    // The literal values are those shared by all the fixture outputs; only the name, the address
    // type and the grid size differ between them.
    return {{"io_name", name},      {"io_type", 1},        {"bit_width", 5},        {"channel_num", 1},
            {"bayer_p", 1},         {"io_addr_type", addr_type}, {"h_partion_num", h_num}, {"v_partion_num", v_num},
            {"itp_data_type", 1},   {"scale", 1}};
}

// The outer array runs down the grid and each inner one across it, so an element is one row of
// partitions wrapped in its own table.
json rows_of(std::vector<json> rows)
{
    json a = json::array();
    for (json &r : rows)
        a.push_back({{"h_partiton_params", r}});
    return a;
}

// Built by hand instead of through make_sync_word, so the expected code does not depend on the
// function under test. kind1(4, 7) is 0x08800107: job 4 shifted by six bits gives 0x100, and the
// unit is in the low four bits. Nothing is masked here, so arguments must be in range.
uint32_t kind1(uint32_t job, uint32_t eu = 0) { return 0x08800000u | (job << 6) | eu; }
uint32_t kind2(uint32_t job, uint32_t eu) { return 0x09000000u | (job << 6) | eu; }

struct FixtureCase {
    const char *name;
    // A function, not a model, so a fixture's files are read when its case runs and a problem
    // there is reported under the case's name.
    std::function<npu_instructor::VortexModel()> model;
    std::vector<uint64_t> mcode;
    json itp_outputs;
    bool built;    // ITP information built (header_beat 2, handshake on)
    int ife_hsk;   // npu_ife_hsk_en of the IFE record
    // Checksum of the packed buffer. It also catches changes that decoding cannot show, such as
    // another field order or padding.
    const char *md5;
};

std::vector<FixtureCase> fixture_cases()
{
    // The code starts with three 8-byte words. The second and third are the byte offsets of two
    // lists: the first list begins at 24, and the second at 24 plus 8 for each word of the first,
    // so 48 after three words and 56 after four. In the itp_mode2 grid a partition of 10 x 6
    // includes 2 columns and 2 rows of padding on the sides that face a neighbour.
    return {
        {"ife_only", [] { return model_of_text("ife_hsk_mode: IFE_ONE_EU"); }, {}, json::array(), false, 1,
         "85285cd6f501ac6a48f9c13db6746bda"},
        {"itp_mode1", [] { return fixture_model("itp_mode1"); },
         {65, 24, 48, kind1(1), kind1(2), kind1(3), kind2(3, 4), kind2(1, 4), kind2(4, 4)},
         json::array({{{"data_info", data_info("a", 1, 1, 1)},
                       {"partition_params",
                        rows_of({json::array({partition({16, 8}, json::array({slice(128, 128, 0, 4, 4, 3, 32),
                                                                            slice(0, 128, 4, 4, 4, 1, 32)}))})})}},
                      {{"data_info", data_info("b", 1, 1, 1)},
                       {"partition_params",
                        rows_of({json::array({partition({8, 2}, json::array({slice(0, 32, 0, 2, 4, 4, 16)}))})})}}}),
         true, 1, "6b0367f0186817f9063a1c4f5509cf06"},
        {"itp_mode2", [] { return fixture_model("itp_mode2"); },
         {65, 24, 56, kind1(1), kind1(2), kind1(3), kind1(4), kind2(4, 4), kind2(4, 4), kind2(4, 4), kind2(4, 4)},
         json::array({{{"data_info", data_info("y", 1, 2, 2)},
                       {"partition_params",
                        rows_of({json::array({partition({10, 6, 0, 2, 0, 2, 0, 0},
                                                        json::array({slice(0, 120, 0, 6, 4, 4, 20)})),
                                              partition({10, 6, 2, 0, 0, 2, 1, 0},
                                                        json::array({slice(12, 120, 0, 6, 4, 4, 20)}))}),
                                 json::array({partition({10, 6, 0, 2, 2, 0, 0, 1},
                                                        json::array({slice(64, 120, 2, 6, 4, 4, 20)})),
                                              partition({10, 6, 2, 0, 2, 0, 1, 1},
                                                        json::array({slice(76, 120, 2, 6, 4, 4, 20)}))})})}}}),
         true, 0, "d8a85d7e0008a2ab2afd802688b0eec4"},
        {"itp_mode3", [] { return fixture_model("itp_mode3"); },
         {65, 24, 48, kind1(4, 7), kind1(5, 7), kind1(6, 7), kind2(1, 4), kind2(2, 4)},
         json::array({{{"data_info", data_info("y", 2, 2, 1)},
                       {"partition_params",
                        rows_of({json::array(
                            {partition({8, 8}, json::array({slice(4096, 128, 0, 8, 7, 4, 16)})),
                             partition({8, 8, 0, 0, 0, 0, 1, 0}, json::array({slice(4224, 96, 2, 6, 7, 6, 16)}))})})}}}),
         true, 0, "87fede0370f7583b98c9a51a846a5800"},
    };
}

std::vector<uint64_t> words_of_file(const std::string &path)
{
    std::string b = read_file(path);
    EXPECT_EQ(b.size() % 8, 0u) << path;
    // The vector must start at zero because the bytes are OR-ed in.
    std::vector<uint64_t> w(b.size() / 8);
    for (size_t i = 0; i < w.size(); ++i)
        for (int k = 0; k < 8; ++k)
            w[i] |= static_cast<uint64_t>(static_cast<uint8_t>(b[8 * i + k])) << (8 * k);
    return w;
}

} // namespace

// Each mode's buffer, decoded by flatc, holds what the rules give for its
// fixture; the verifier accepts it; packing again gives the same bytes, and
// the bytes are those recorded (host and ARMv7 alike); every slice refers to
// the one jump-control table; the dump files hold the buffer and the code.
TEST(IspProcBuffer, ModesGiveTheExpectedBuffer)
{
    for (const FixtureCase &c : fixture_cases()) {
        SCOPED_TRACE(c.name);
        kztest::ScratchDir dump;
        mini_planner::result_t r = mini_planner::plan(c.model(), dump.dir());
        ASSERT_TRUE(r.isp);
        const std::string &fbs = r.isp->isp_params_fbs();
        EXPECT_EQ(r.isp->sync_mcode(), c.mcode);

        // Keys are added only for values other than zero, following the same rule as the slices: a
        // model without ITP information has no header_beat or handshake key, a zero ife_hsk is
        // left out, and empty code gives no vector.
        json itp = {{"itp_params_l", c.itp_outputs}};
        if (c.built) {
            itp["header_beat"] = 2;
            itp["npu_itp_hsk_en"] = 1;
        }
        json ife = {{"eu_idx", 8}};
        if (c.ife_hsk)
            ife["npu_ife_hsk_en"] = c.ife_hsk;
        json want = {{"ife_params", {{"ife_path_param", json::array({ife})}}}, {"itp_params", itp}};
        if (!c.mcode.empty())
            want["itp_sync_mcode"] = mcode_bytes(c.mcode);
        EXPECT_EQ(kztest::flatcDecode(KZ_ISP_PARAMS_FBS, fbs.data(), fbs.size()), want);

        flatbuffers::Verifier v(reinterpret_cast<const uint8_t *>(fbs.data()), fbs.size());
        EXPECT_TRUE(instructor_protocol::VerifyIspParamsBuffer(v));
        // The buffer depends on nothing but these three parts. Packing them by hand and refreshing
        // inside the processor must both reproduce it byte for byte, or the recorded checksum
        // would not be stable.
        EXPECT_EQ(pack_isp_params_fbs(r.isp->itp_info(), r.isp->sync_mcode(), r.isp->ife_params()), fbs);
        r.isp->refresh_isp_params_fbs();
        EXPECT_EQ(r.isp->isp_params_fbs(), fbs);
        EXPECT_EQ(md5_of(fbs), c.md5);

        // Comparing addresses inside the buffer shows that the slices store offsets to one table,
        // not equal copies. The fixture without outputs never enters the loops, so it checks
        // nothing here.
        const instructor_protocol::DmaJumpCtrl *jump = nullptr;
        const auto *root = instructor_protocol::GetIspParams(fbs.data());
        for (const auto *out : *root->itp_params()->itp_params_l())
            for (const auto *row : *out->partition_params())
                for (const auto *p : *row->h_partiton_params())
                    for (const auto *s : *p->slice_params()) {
                        ASSERT_NE(s->dma_jump_ctrl(), nullptr);
                        if (!jump)
                            jump = s->dma_jump_ctrl();
                        EXPECT_EQ(s->dma_jump_ctrl(), jump) << "one shared table";
                    }

        EXPECT_EQ(read_file(dump.dir() + "/isp_params/hsk_fbs.bin"), fbs);
        struct stat st;
        // With no sync code the file must be absent, not empty, so success of stat would be the
        // failure.
        if (c.mcode.empty())
            EXPECT_NE(stat((dump.dir() + "/isp_params/sync_mcode.bin").c_str(), &st), 0) << "no code, no file";
        else
            EXPECT_EQ(words_of_file(dump.dir() + "/isp_params/sync_mcode.bin"), c.mcode);
    }
}

// Without a dump directory the buffer goes to hsk_fbs.bin in the working
// directory; a dump directory that cannot hold files is skipped quietly.
TEST(IspProcBuffer, DumpPlaces)
{
    // A file left over from an earlier run could satisfy the comparison below, so it is removed
    // first.
    std::remove("hsk_fbs.bin");
    mini_planner::result_t r = mini_planner::plan(fixture_model("itp_mode2"), "");
    EXPECT_EQ(read_file("hsk_fbs.bin"), r.isp->isp_params_fbs());
    // No directory can be made under /proc, so writing the dump is bound to fail. The plan must
    // still finish and give the same buffer as the first run.
    mini_planner::result_t q = mini_planner::plan(fixture_model("itp_mode2"), "/proc/no/such/dir");
    EXPECT_EQ(q.isp->isp_params_fbs(), r.isp->isp_params_fbs());
}

// The reader's side of the schema (the generated object API) sees every
// value the processor packed, in the reader's types.
TEST(IspProcBuffer, ObjectApiUnpacksEveryPackedField)
{
    for (const char *name : {"itp_mode1", "itp_mode2", "itp_mode3"}) {
        SCOPED_TRACE(name);
        mini_planner::result_t r = mini_planner::plan(fixture_model(name), "");
        // The unpacked objects own their data, so they are compared with the processor's own
        // structures and not with the buffer.
        auto all = instructor_protocol::UnPackIspParams(r.isp->isp_params_fbs().data());
        const ItpInfo &info = r.isp->itp_info();
        // The tables are optional in the object API and come as pointers; this has to hold before
        // they are followed.
        ASSERT_TRUE(all->itp_params && all->ife_params);
        EXPECT_EQ(all->itp_params->header_beat, info.header_beat);
        EXPECT_EQ(all->itp_params->npu_itp_hsk_en, info.npu_itp_hsk_en);
        ASSERT_EQ(all->ife_params->ife_path_param.size(), 1u);
        EXPECT_EQ(all->ife_params->ife_path_param[0]->eu_idx, 8);
        EXPECT_EQ(all->ife_params->ife_path_param[0]->npu_ife_hsk_en, r.isp->ife_params()[0].npu_ife_hsk_en);
        std::vector<uint8_t> code(all->itp_sync_mcode);
        ASSERT_EQ(code.size(), 8 * r.isp->sync_mcode().size());
        // Byte i belongs to word i / 8, low byte first. Byte 8 is therefore the low byte of the
        // second word, 24.
        for (size_t i = 0; i < code.size(); ++i)
            EXPECT_EQ(code[i], static_cast<uint8_t>(r.isp->sync_mcode()[i / 8] >> (8 * (i % 8))));
        // The sizes are asserted at each level before the loops use the processor's counts to
        // index the unpacked vectors; with a plain expectation a shorter vector would be read past
        // its end.
        ASSERT_EQ(all->itp_params->itp_params_l.size(), info.outputs.size());
        for (size_t o = 0; o < info.outputs.size(); ++o) {
            const ItpOutput &w = info.outputs[o];
            const auto &g = *all->itp_params->itp_params_l[o];
            ASSERT_TRUE(g.data_info);
            const auto &d = *g.data_info;
            EXPECT_EQ(d.io_name, w.io_name);
            EXPECT_EQ(d.io_type, w.io_type);
            EXPECT_EQ(d.bit_width, w.bit_width);
            EXPECT_EQ(d.channel_num, w.channel_num);
            EXPECT_EQ(d.bayer_p, w.bayer_p);
            EXPECT_EQ(d.io_addr_type, w.io_addr_type);
            EXPECT_EQ(d.h_partion_num, w.h_partion_num);
            EXPECT_EQ(d.v_partion_num, w.v_partion_num);
            EXPECT_EQ(d.itp_data_type, w.itp_data_type);
            EXPECT_EQ(d.scale, w.scale);
            ASSERT_EQ(g.partition_params.size(), w.partition_rows.size());
            for (size_t v = 0; v < w.partition_rows.size(); ++v) {
                ASSERT_EQ(g.partition_params[v]->h_partiton_params.size(), w.partition_rows[v].size());
                for (size_t u = 0; u < w.partition_rows[v].size(); ++u) {
                    const ItpPartition &wp = w.partition_rows[v][u];
                    const auto &gp = *g.partition_params[v]->h_partiton_params[u];
                    EXPECT_EQ(gp.slice_cnt, wp.slice_cnt);
                    EXPECT_EQ(gp.partion_width, wp.partion_width);
                    EXPECT_EQ(gp.partion_height, wp.partion_height);
                    EXPECT_EQ(gp.padding_left, wp.padding_left);
                    EXPECT_EQ(gp.padding_right, wp.padding_right);
                    EXPECT_EQ(gp.padding_top, wp.padding_top);
                    EXPECT_EQ(gp.padding_bottom, wp.padding_bottom);
                    EXPECT_EQ(gp.h_postion_idx, wp.h_postion_idx);
                    EXPECT_EQ(gp.v_postion_idx, wp.v_postion_idx);
                    ASSERT_EQ(gp.slice_params.size(), wp.slices.size());
                    for (size_t k = 0; k < wp.slices.size(); ++k) {
                        const ItpSlice &ws = wp.slices[k];
                        const auto &gs = *gp.slice_params[k];
                        EXPECT_EQ(gs.addr, ws.addr);
                        EXPECT_EQ(gs.size, ws.size);
                        EXPECT_EQ(gs.pos_v, ws.pos_v);
                        EXPECT_EQ(gs.slice_height, ws.slice_height);
                        EXPECT_EQ(gs.sync_eu_idx, ws.sync_eu_idx);
                        EXPECT_EQ(gs.sync_job_id, ws.sync_job_id);
                        EXPECT_EQ(gs.slice_stride, ws.slice_stride);
                        // An absent jump table would be a null pointer here, so its presence is
                        // asserted before the field is read.
                        ASSERT_TRUE(gs.dma_jump_ctrl);
                        EXPECT_EQ(gs.dma_jump_ctrl->jump_en, 0);
                    }
                }
            }
        }
    }
}

// The partition grid's padded extents, read from the on-chip memory mode
// (an ITP command that matches no partition leaves the grid bare).
TEST(IspProcGrid, Extents)
{
    // Padding is added only towards a neighbour. Widths 4, 6, 5 with edge 2 become 4 + 2 = 6, 2 +
    // 6 + 2 = 10 and 2 + 5 = 7. A single partition gets none, whatever the edge. With no heights
    // there are no rows, although the column count is still 2.
    struct Case {
        std::vector<int> w, h;
        int edge;
        // (size with padding, low padding, high padding) per column / row
        std::vector<std::array<int, 3>> cols, rows;
    } cases[] = {
        {{16}, {8}, 3, {{16, 0, 0}}, {{8, 0, 0}}},
        {{4, 6, 5}, {3, 3}, 2, {{6, 0, 2}, {10, 2, 2}, {7, 2, 0}}, {{5, 0, 2}, {5, 2, 0}}},
        {{8, 8}, {2, 4, 2}, 1, {{9, 0, 1}, {9, 1, 0}}, {{3, 0, 1}, {6, 1, 1}, {3, 1, 0}}},
        {{8, 8}, {}, 2, {}, {}},
    };
    for (const Case &c : cases) {
        npu_instructor::VortexModel m;
        m.set_itp_hsk_mode(npu_instructor::VortexModel::OCM_SYNC_RDONLY);
        auto *o = m.mutable_output_slice_infos()->add_infos();
        o->set_io_name("y");
        o->set_partition_edge(c.edge);
        for (int x : c.w)
            o->add_width_partition(x);
        for (int y : c.h)
            o->add_height_partition(y);
        // The shape stays 8 x 16 in all cases while the partitions of the second add up to 6 x 15,
        // so the grid comes from the partition lists and not from the shape.
        m.set_io_meta(io_meta_of(R"({"layer_metas": [{"name": "y", "io_type": "OUTPUT", "shape": [1, 8, 16]}]})"));
        IspProc p(m, "");
        // Columns -1 to -1 belong to no partition. The command names the output but adds no slice,
        // which is why slice_cnt is 0 in each cell below.
        p.run_pb(nbt::parseCmd("id: 1 eu_idx: 7 itp { io_name: \"y\" row_range: [0, 1] col_range: [-1, -1] }"));
        p.regen_itp_info();
        ASSERT_EQ(p.itp_info().outputs.size(), 1u);
        const ItpOutput &out = p.itp_info().outputs[0];
        EXPECT_EQ(out.h_partion_num, c.w.size());
        EXPECT_EQ(out.v_partion_num, c.h.size());
        // Asserted because the loops below index with the expected sizes.
        ASSERT_EQ(out.partition_rows.size(), c.rows.size());
        for (size_t v = 0; v < c.rows.size(); ++v) {
            ASSERT_EQ(out.partition_rows[v].size(), c.cols.size());
            for (size_t u = 0; u < c.cols.size(); ++u) {
                const ItpPartition &q = out.partition_rows[v][u];
                SCOPED_TRACE(testing::Message() << "edge " << c.edge << " cell " << u << "," << v);
                EXPECT_EQ((std::array<int, 3>{q.partion_width, q.padding_left, q.padding_right}), c.cols[u]);
                EXPECT_EQ((std::array<int, 3>{q.partion_height, q.padding_top, q.padding_bottom}), c.rows[v]);
                // u counts columns and v rows; the indexes must match the place in the nested
                // vectors, since the packed partitions carry both.
                EXPECT_EQ(q.h_postion_idx, u);
                EXPECT_EQ(q.v_postion_idx, v);
                EXPECT_EQ(q.slice_cnt, 0);
            }
        }
    }
}

TEST(IspProcSync, WordFieldsAndCode)
{
    // The kind is added from bit 23 upwards, the job sits from bit 6 and the unit in the low four
    // bits. For the first row, 0x08000000 + (1 << 23) + (1 << 6) = 0x08800040. In the third, job
    // 0x10005 becomes 5 and unit 0x14 becomes 4, giving 0x144 in the low bits.
    struct Case {
        uint32_t kind, job, eu;
        uint64_t word;
    } cases[] = {
        {1, 1, 0, 0x08800040u},
        {2, 0xffff, 0xf, 0x093fffcfu},
        {2, 0x10005, 0x14, 0x09000144u}, // job and unit keep their low 16 and 4 bits
        {3, 2, 1, 0x09800081u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(make_sync_word(c.kind, c.job, c.eu), c.word) << c.kind << " " << c.job << " " << c.eu;
    // Even with both lists empty the three leading words are written, and both offsets then point
    // to the end, 24. With one word in the first list the second starts at 32.
    EXPECT_EQ(make_sync_mcode({}, {}), (std::vector<uint64_t>{65, 24, 24}));
    EXPECT_EQ(make_sync_mcode({7}, {8, 9}), (std::vector<uint64_t>{65, 24, 32, 7, 8, 9}));
}

// In the serial run an ITP job moves its unit on (a sync naming unit 7 waits
// for it) and leaves the last-command fields to the NPU's own last job.
TEST(IspProcPlanner, ItpJobsReleaseWaitsAndLeaveTheLastJob)
{
    // The first command on unit 4 waits for job 3 of unit 7, which only the first ITP command
    // provides. If ITP jobs did not move their unit on, the store behind the wait could not run.
    npu_instructor::VortexModel m = model_of_text(R"(
        itp_hsk_mode: OCM_SYNC_RDONLY
        cmds {
          cmds { id: 0 eu_idx: 4 sync { sync_eus { sync_id: 3 eu_idx: 7 } } }
          cmds { id: 1 eu_idx: 4 st { from_ocm { addr: 0 subsize: 16 step: 16 times: 4 } to_ddr { addr: 65536 subsize: 16 step: 16 times: 4 } } }
          cmds { id: 3 eu_idx: 7 itp { io_name: "y" row_range: [0, 4] col_range: [0, 8] } }
          cmds { id: 5 eu_idx: 7 itp { io_name: "y" row_range: [4, 8] col_range: [0, 8] } }
          cmds { id: 6 eu_idx: 7 itp { io_name: "y" row_range: [8, 9] col_range: [0, 8] } }
        })");
    mini_planner::result_t r = mini_planner::plan(m, "");
    // Only the wait and the store are NPU jobs, so the three ITP commands do not appear in the
    // order.
    ASSERT_EQ(r.order.size(), 2u);
    EXPECT_EQ(r.order[0].sync_eu, 7);
    EXPECT_EQ(r.order[0].sync_id, 3);
    EXPECT_EQ(r.order[1].id, 1);
    EXPECT_EQ(r.file_param.last_eu_id, 4);
    // Job numbers are command ids plus one: the store with id 1 is job 2. The later ITP command
    // with id 6 must not replace it.
    EXPECT_EQ(r.file_param.last_eu_job_id, 2);
    // Ids 3, 5 and 6 become jobs 4, 6 and 7. No word follows the three, so the second offset, 48,
    // is the end of the code.
    EXPECT_EQ(r.isp->sync_mcode(), (std::vector<uint64_t>{65, 24, 48, kind1(4, 7), kind1(6, 7), kind1(7, 7)}));
}

// Every malformed model ends in an exception naming what is wrong; the
// checks the C-model cannot go on from are also in its log.
TEST(IspProcRefuses, BadModels)
{
    using npu_instructor::AssertionError;
    using npu_instructor::InvalidParamsError;
    using Change = std::function<void(npu_instructor::VortexModel &)>;
    // Adds a store on unit 4 with the given rectangle to one output. Nothing is checked, so a row
    // can ask for columns beyond the output or a bottom above the top.
    auto store = [](npu_instructor::VortexModel &m, int out, int id, int top, int bottom, int left, int right) {
        auto *s = m.mutable_output_slice_infos()->mutable_infos(out)->add_infos();
        s->set_id(id);
        s->set_eu_idx(4);
        s->set_top(top);
        s->set_bottom(bottom);
        s->set_left(left);
        s->set_right(right);
    };
    auto cmd = [](npu_instructor::VortexModel &m, const std::string &text) {
        *m.mutable_cmds()->add_cmds() = nbt::parseCmd(text);
    };
    // assertion says which of the two exception types must arrive, and text is a part of the
    // message. Assertion texts are matched verbatim, function name and position included, so
    // rewording them in the processor means changing the rows too. A store from row 2 to row 1 is
    // the source of the height -1, and the 70000 columns exceed what 16 bits can hold.
    struct Case {
        const char *fixture;
        Change change;
        bool assertion;
        const char *text;
    } cases[] = {
        {"itp_mode2", [](auto &m) { m.set_io_meta(std::string("\x04\x00\x00\x00\xff\xff", 6)); }, false,
         "io_meta (6 bytes) is not a valid tensor meta buffer"},
        {"itp_mode2", [](auto &m) { m.set_io_meta(io_meta_of("{\"meta_word_a\": 1.0}")); }, false,
         "io_meta has no layer_metas"},
        {"itp_mode2",
         [](auto &m) { m.set_io_meta(io_meta_of(R"({"layer_metas": [{"io_type": "OUTPUT", "shape": [1, 8, 16]}]})")); },
         false, "output layer 0 of io_meta has no name"},
        {"itp_mode2",
         [](auto &m) {
             m.set_io_meta(io_meta_of(R"({"layer_metas": [{"name": "y", "io_type": "OUTPUT", "shape": [8, 16]}]})"));
         },
         false, "output layer y has a shape of 2 entries (3 needed)"},
        {"itp_mode2", [](auto &m) { m.mutable_output_slice_infos()->mutable_infos(0)->set_io_name("q"); }, false,
         "output q has no output layer in io_meta"},
        {"itp_mode1", [](auto &m) { m.mutable_output_slice_infos()->mutable_infos(1)->set_io_name("y"); }, false,
         "output y has no output layer in io_meta"},
        {"itp_mode1", [](auto &m) { m.mutable_output_slice_infos()->add_infos()->set_io_name("c"); }, true,
         "assert(m_output_slice_infos.infos().size() == m_layer_metas.size()) error in isp_proc  gen_itp_info() at "
         "line 768"},
        {"itp_mode2", [&](auto &m) { store(m, 0, 9, 0, 4, 12, 17); }, false,
         "store 9 of output y covers columns 12 to 17 beyond 0 to 16"},
        {"itp_mode2", [](auto &m) { m.mutable_output_slice_infos()->mutable_infos(0)->mutable_infos()->RemoveLast(); },
         false, "no store of output y completes rows 0 to 6 of columns 0 to 10"},
        {"itp_mode1", [&](auto &m) { store(m, 1, 9, 2, 1, 0, 8); }, false, "slice_height -1 of b does not fit its 16-bit field"},
        {"itp_mode1",
         [](auto &m) {
             m.set_io_meta(io_meta_of(R"({"layer_metas": [{"name": "a", "io_type": "OUTPUT", "shape": [1, 8, 70000]},
                                                        {"name": "b", "io_type": "OUTPUT", "shape": [1, 2, 8]}]})"));
         },
         false, "output a has extents 1 x 8 x 70000 beyond 0 to 65535"},
        {"itp_mode2", [](auto &m) { m.mutable_output_slice_infos()->mutable_infos(0)->set_partition_edge(-3); },
         false, "padding_right -3 of y does not fit its 16-bit field"},
        {"itp_mode3", [&](auto &m) { cmd(m, "id: 9 eu_idx: 7 itp { io_name: \"y\" row_range: [0] col_range: [0, 8] }"); },
         false, "ITP command 9 has a row_range of 1 and a col_range of 2 elements (2 needed)"},
        {"itp_mode3", [&](auto &m) { cmd(m, "id: 9 eu_idx: 7 itp { from_ocm { } io_name: \"y\" row_range: [0, 8] col_range: [0, 8] }"); },
         true, "assert(0) error in details_addr_helper  get_addr_from_details() at line 16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Each row changes its own fresh copy of the fixture, so one defect cannot hide behind
        // another.
        npu_instructor::VortexModel m = fixture_model(c.fixture);
        c.change(m);
        try {
            mini_planner::plan(m, "");
            ADD_FAILURE() << "accepted";
        } catch (const AssertionError &e) {
            EXPECT_TRUE(c.assertion) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
            // Looked for only with assertions: those also write their message to the C-model log,
            // while the parameter errors are checked by message alone.
            EXPECT_NE(nbt::logText().find(c.text), std::string::npos) << "in the C-model log";
        } catch (const InvalidParamsError &e) {
            EXPECT_FALSE(c.assertion) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }

    // A synchronisation of more than one entry handed on unsplit, and an
    // ITP data type beyond 7 at packing.
    IspProc p(fixture_model("itp_mode3"), "");
    EXPECT_THROW(p.run_pb(nbt::parseCmd("id: 2 eu_idx: 7 sync { sync_eus { sync_id: 0 eu_idx: 4 } "
                                        "sync_eus { sync_id: 1 eu_idx: 4 } }")),
                 AssertionError);
    EXPECT_NE(nbt::logText().find("assert(pb_cmd.sync().sync_eus_size() == 1) error in isp_proc  run_pb() at line 79"),
              std::string::npos);
    ItpInfo info;
    info.outputs.resize(1);
    // The next test shows 7 being packed, so 8 is the first value refused. This field ends in an
    // exception, whereas the other enumerations fall back to 0.
    info.outputs[0].itp_data_type = 8;
    EXPECT_THROW(pack_isp_params_fbs(info, {}, {}), AssertionError);
    EXPECT_NE(nbt::logText().find("assert(0) error in isp_proc  pack_isp_params_fbs() at line 163"), std::string::npos);
}

// Out-of-range enumerations are written as 0, not wrapped.
TEST(IspProcBuffer, EnumerationsOutOfRangeWrittenAsZero)
{
    ItpInfo info;
    info.outputs.resize(1);
    ItpOutput &o = info.outputs[0];
    o.io_type = 3;
    // 257 cut to eight bits would be 1, which is a valid address type. Reading back 0 therefore
    // shows that the range is checked before the value is narrowed.
    o.io_addr_type = 257;
    // One past the 5 that the fixtures use, so this row sits right at the upper limit.
    o.bit_width = 6;
    o.bayer_p = 5;
    o.itp_data_type = 7;
    std::string b = pack_isp_params_fbs(info, {}, {});
    const auto *d = instructor_protocol::GetIspParams(b.data())->itp_params()->itp_params_l()->Get(0)->data_info();
    EXPECT_EQ(d->io_type(), 0);
    EXPECT_EQ(d->io_addr_type(), 0);
    EXPECT_EQ(d->bit_width(), 0);
    EXPECT_EQ(d->bayer_p(), 0);
    // In range, so it is kept; this also shows that the zeros above come from the range checks and
    // not from an empty table.
    EXPECT_EQ(d->itp_data_type(), 7);
}
