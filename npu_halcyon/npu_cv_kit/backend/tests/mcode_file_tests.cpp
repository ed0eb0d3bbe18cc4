// The machine-code and model-information files: the colour-conversion
// fixture through the stand-in planner, the JSON text and its reader, and
// the refusals of the file writers.
#include "backend_test_util.h"
#include "mcode_decoder.h"
#include "mini_planner.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_generate_mcode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

using namespace Tarnwick;

namespace {

// Runs a shell command and returns its standard output. The exit status is dropped and a failed
// popen gives an empty string, so a missing tool such as jq or md5sum shows as a text mismatch in
// the caller.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Reads in binary mode so the bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A record whose values mostly differ from zero, so a field lost on the way through JSON is
// noticed. Each count equals the length of its list, since the JSON writer refuses a list shorter
// than its count.
model_mcode_param_t sampleRecord()
{
    model_mcode_param_t p;
    p.majorV = 0;
    p.minorV = 6;
    p.stageV = 1;
    model_file_param_t &f = p.file_param;
    f.model_ddr_base = 0x40000000;
    f.model_ocm_base = 0x100;
    f.iftrs = {{0x1000, 0, 1024, "in0"}, {0x2000, 16, 2048, "in1"}};
    f.oftrs = {{0x9000, 32, 512, "out"}};
    // The address needs 33 bits; a path through 32 bits would cut it to 0x23456789.
    f.params = {{0x123456789ull, 0, 64, "w"}};
    f.ringbuffers = {{0x5000, 0, 4096, ""}};
    f.iftr_num = 2;
    f.oftr_num = 1;
    f.param_num = 1;
    f.ringbuffer_num = 1;
    f.dma_cfg_num = 4;
    f.runtime_var = 1;
    f.cv_post_process = 1;
    f.virtual_npu_type = 2;
    f.last_eu_id = 4;
    f.last_eu_task_id = 1;
    f.last_eu_job_id = 300;
    f.model_name = "csc";
    p.wait_dog_en = 1;
    p.irq_sync = 0;
    p.jump_queue_max_size = 0x8000;
    // Sixteen entries of eight bytes: 10 on unit 0 and 6 on unit 3, whose offset 10 is where unit
    // 0 ends.
    p.total_size = 128;
    p.eu_info[0] = eu_info_t{1, 0, 0, 10, 10};
    p.eu_info[3] = eu_info_t{1, 3, 10, 6, 6};
    p.mcode_name = "net.mcode";
    return p;
}

// Compares field by field, including the eu_info slots that are not enabled. A field added to the
// record has to be added here too, or the round trip and the refusal tests will not look at it.
bool sameRecord(const model_mcode_param_t &a, const model_mcode_param_t &b)
{
    // The length check comes first because the loop indexes both lists by the length of x. Ring
    // buffers are matched on address and size alone.
    auto t = [](const std::vector<tensor_addr_t> &x, const std::vector<tensor_addr_t> &y, bool ring) {
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].addr != y[i].addr || x[i].size != y[i].size ||
                (!ring && (x[i].offset != y[i].offset || x[i].name != y[i].name)))
                return false;
        return true;
    };
    const model_file_param_t &f = a.file_param, &g = b.file_param;
    bool same = a.majorV == b.majorV && a.minorV == b.minorV && a.stageV == b.stageV &&
                f.model_ddr_base == g.model_ddr_base && f.model_ocm_base == g.model_ocm_base &&
                f.iftr_num == g.iftr_num && f.oftr_num == g.oftr_num && f.param_num == g.param_num &&
                f.ringbuffer_num == g.ringbuffer_num && f.potato_cfg_num == g.potato_cfg_num &&
                f.dma_cfg_num == g.dma_cfg_num && f.wb_cfg_num == g.wb_cfg_num && f.runtime_var == g.runtime_var &&
                f.cv_pre_process == g.cv_pre_process && f.cv_post_process == g.cv_post_process &&
                f.virtual_npu_type == g.virtual_npu_type && t(f.iftrs, g.iftrs, false) && t(f.oftrs, g.oftrs, false) &&
                t(f.params, g.params, false) && t(f.ringbuffers, g.ringbuffers, true) && f.last_eu_id == g.last_eu_id &&
                f.last_eu_task_id == g.last_eu_task_id && f.last_eu_job_id == g.last_eu_job_id &&
                f.model_name == g.model_name && a.wait_dog_en == b.wait_dog_en && a.irq_sync == b.irq_sync &&
                a.jump_en == b.jump_en && a.jump_queue_max_size == b.jump_queue_max_size &&
                a.total_size == b.total_size && a.mcode_name == b.mcode_name;
    for (int i = 0; i < EU_INFO_NUM; ++i)
        same = same && a.eu_info[i].en == b.eu_info[i].en && a.eu_info[i].id == b.eu_info[i].id &&
               a.eu_info[i].offset == b.eu_info[i].offset && a.eu_info[i].real_size == b.eu_info[i].real_size &&
               a.eu_info[i].tail == b.eu_info[i].tail;
    return same;
}

// The result of mkdir is ignored, so a directory left from an earlier run is simply used again.
// The path is relative to the working directory, and the shell commands in the tests rely on that.
std::string scratch(const char *name)
{
    const std::string d = std::string("./") + name;
    mkdir(d.c_str(), 0755);
    return d;
}

} // namespace

// Compiles one fixture twice and holds the result against itself, against a fixed digest, against
// the independent decoder and against the JSON file.
TEST(McodeFile, ColourConversionFixture)
{
    const npu_instructor::Cmds cmds = nbt::readFixture("csc_uyvy_nv12");
    std::string first;
    // Two directories keep both outputs apart. The first pass sets the reference bytes and the
    // second has to reproduce them, which catches output that depends on addresses, hash order or
    // uninitialised memory.
    for (const char *dir : {"mc1", "mc2"}) {
        const std::string d = scratch(dir);
        const mini_planner::result_t r = mini_planner::compile(cmds, mini_planner::address_plan_t(), d.c_str());
        const std::string bytes = slurp(d + "/net.mcode");
        EXPECT_EQ(bytes.size(), r.mcode_param.total_size);
        // The file and the buffer in memory have to agree, because the decoder below works from
        // the file's bytes while other tests read the buffer.
        EXPECT_EQ(bytes, std::string(r.mcode.begin(), r.mcode.end()));
        if (first.empty())
            first = bytes;
        EXPECT_EQ(bytes, first) << "two runs differ";
    }
    // The same bytes on every target.
    EXPECT_EQ(run("md5sum < mc1/net.mcode"), "8cc4dfef6bd8b76707ce2dc259813db4  -\n") << "machine code changed";

    // Unit 4 only: the four commands announce jobs 1 to 4, then the
    // interrupt and the idle marker close the list.
    const auto entries = mcdec::decode(reinterpret_cast<const uint8_t *>(first.data()), first.size());
    std::string seq;
    // Each entry must name unit 4, while only updates, interrupts and writes of register 0x1ff
    // leave a mark in seq. Other writes pass silently, so the string shows the order of the
    // control entries alone.
    for (const auto &e : entries) {
        EXPECT_EQ(e.unit, 4) << e.index;
        if (e.k == mcdec::kind::update)
            seq += "u" + std::to_string(e.job) + " ";
        else if (e.k == mcdec::kind::intr)
            seq += "i ";
        else if (e.k == mcdec::kind::reg && e.reg == 0x1ff)
            seq += "idle";
    }
    EXPECT_EQ(seq, "u1 u2 u3 u4 i idle");

    // The JSON list holds just the units in use, so eu_info[0] is its first element, here unit 4,
    // and not the slot of unit 0. With a single unit its entry count times eight bytes is the
    // whole size.
    const std::string jq = run("jq -c '[.version, .mcode_param.wait_dog_en, .mcode_param.irq_sync, .mcode_param.jump_en,"
                               " [.mcode_param.eu_info[] | .id], .mcode_param.eu_info[0].real_size * 8 =="
                               " .mcode_param.total_size, .mcode_param.mcode_name, .file_param.dma_cfg_num,"
                               " .file_param.last_cmd_info]' mc1/net.json");
    EXPECT_EQ(jq, "[{\"majorV\":0,\"minorV\":6,\"stageV\":1},true,true,false,[4],true,\"net.mcode\",4,"
                  "{\"last_eu_id\":4,\"last_eu_task_id\":0,\"last_eu_job_id\":4}]\n");
}

// Two units with a gap between them: the streams are joined in unit order, and each unit's offset
// is the sum of the entries before it.
TEST(McodeFile, UnitsInOrderWithRunningOffsets)
{
    KZ_NPU npu;
    // The values 0 to 9 and 100 to 105 tell the two streams apart after they are joined.
    for (int i = 0; i < 10; ++i)
        npu_instruction_write(npu, 0, 0xa4, static_cast<uint32_t>(i));
    for (int i = 0; i < 6; ++i)
        npu_instruction_write(npu, 3, 0xa4, static_cast<uint32_t>(100 + i));
    npu.eu_used[0] = npu.eu_used[3] = 1;
    npu.model_param.file_param.runtime_var = 1;
    // A range counted from the start of unit 3's own stream. Generating the code moves it by the
    // 10 entries of unit 0, so {2, 4} becomes {12, 14} in the joined stream.
    npu.cmd_positions[3][7] = {2, 4};
    const std::string d = scratch("units");
    ASSERT_EQ(npu_generate_mcode(npu, (d + "/m.mcode").c_str(), nullptr, nullptr, nullptr, true), 0);
    // (10 + 6) entries of 8 bytes.
    EXPECT_EQ(npu.model_param.total_size, 128u);
    EXPECT_EQ(npu.model_param.eu_info[3].offset, 10u);
    EXPECT_EQ(npu.model_param.eu_info[3].real_size, 6u);
    EXPECT_EQ(npu.model_param.eu_info[1].en, 0u);
    EXPECT_EQ(npu.cmd_positions[3].at(7), std::make_pair(12u, 14u));
    const std::string bytes = slurp(d + "/m.mcode");
    ASSERT_EQ(bytes, std::string(npu.mcode.begin(), npu.mcode.end()));
    const auto e = mcdec::decode(npu.mcode.data(), npu.mcode.size());
    ASSERT_EQ(e.size(), 16u);
    // Entries 9 and 10 sit on either side of the seam: the last of unit 0 and the first of unit 3.
    EXPECT_EQ(e[9].value, 9u);
    EXPECT_EQ(e[10].unit, 3);
    EXPECT_EQ(e[10].value, 100u);
    // Has to follow the generation above, which fills in the offsets and sizes that the JSON
    // lists. No interrupt was counted in this test, so irq_sync ends at 0.
    npu_genrate_model_info(npu, d.c_str(), "m", true);
    EXPECT_EQ(npu.model_param.irq_sync, 0u);
    EXPECT_EQ(run("jq -c '[.mcode_param.eu_info[] | [.id, .offset, .real_size]]' " + d + "/m.json"),
              "[[0,0,10],[3,10,6]]\n");
    testing::internal::CaptureStdout();
    // Units run from 0 to 4, so 5 is the first number past the end; the refusal is a message on
    // standard output.
    npu_set_eu_info(npu, 5, nullptr, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Error]npu_set_eu_info: EU_ID[5] is Wrong\r\n");
}

TEST(McodeFile, JsonRoundTripAndFileForm)
{
    const model_mcode_param_t r = sampleRecord();
    // The text is a heap buffer that the caller releases with free. The null check must stop the
    // test, since the parser is given this pointer next.
    char *text = gen_model_info_json(r);
    ASSERT_NE(text, nullptr);
    model_mcode_param_t back;
    EXPECT_EQ(parse_model_info_json(back, text), 0);
    EXPECT_TRUE(sameRecord(back, r));
    std::free(text);

    KZ_NPU npu;
    npu.model_param = r;
    // The sample record has irq_sync 0. The counted interrupt is what makes the written file say
    // 1, so the value loaded below shows that the writer derives it from intr_count.
    npu.intr_count = 1;
    const std::string d = scratch("rt");
    npu_genrate_model_info(npu, d.c_str(), "model", true);
    // The name is taken from the file stem and replaces the "net.mcode" of the sample.
    EXPECT_EQ(npu.model_param.mcode_name, "model.mcode");
    model_mcode_param_t loaded;
    EXPECT_EQ(load_model_info((d + "/model.json").c_str(), true, loaded), 0);
    EXPECT_EQ(loaded.irq_sync, 1u);
    EXPECT_EQ(loaded.file_param.params.at(0).addr, 0x123456789ull);
    EXPECT_EQ(loaded.mcode_name, "model.mcode");

    // Only the JSON form exists: the raw form is refused.
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_model_info((d + "/model.json").c_str(), false, loaded), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("only in its JSON form"), std::string::npos);
    EXPECT_EQ(load_model_info("missing.json", true, loaded), -1);

    // A list shorter than its count is not read past.
    model_mcode_param_t shortList = r;
    // Claims three outputs while the list holds one. The writer returns null instead of a partial
    // text, so there is nothing to free.
    shortList.file_param.oftr_num = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gen_model_info_json(shortList), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("oftrs holds 1 entries"), std::string::npos);
}

TEST(McodeFile, BadJsonTextsLeaveTheRecordAlone)
{
    // Each row is a label and a text with one fault. The numeric ones sit just past a limit where
    // they can: 4294967296 is 2^32, 65536 is 2^16, unit 5 follows the last unit, and 1e20 is above
    // 2^64, about 1.8e19.
    const char *rows[][2] = {
        {"not json", "{"},
        {"root is a list", "[]"},
        {"eu id past 4", R"({"mcode_param":{"eu_info":[{"id":5,"offset":0}]}})"},
        {"negative eu id", R"({"mcode_param":{"eu_info":[{"id":-1}]}})"},
        {"eu entry without id", R"({"mcode_param":{"eu_info":[{"offset":1}]}})"},
        {"fractional count", R"({"file_param":{"dma_cfg_num":1.5}})"},
        {"count past 32 bits", R"({"file_param":{"dma_cfg_num":4294967296}})"},
        {"job id past 16 bits", R"({"file_param":{"last_cmd_info":{"last_eu_job_id":65536}}})"},
        {"flag given as number", R"({"mcode_param":{"irq_sync":1}})"},
        {"name given as number", R"({"file_param":{"model_name":3}})"},
        {"version as string", R"({"version":{"majorV":"0"}})"},
        {"list shorter than its count", R"({"file_param":{"iftr_num":2,"iftrs":[{"addr":1,"size":2}]}})"},
        {"list entry not an object", R"({"file_param":{"iftr_num":1,"iftrs":[7]}})"},
        {"address past 64 bits", R"({"file_param":{"model_ddr_base":1e20}})"},
        {"eu_info not a list", R"({"mcode_param":{"eu_info":{}}})"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row[0]);
        // A fresh filled record for each row, so that a partial update before the refusal would
        // differ from the sample.
        model_mcode_param_t r = sampleRecord();
        testing::internal::CaptureStdout();
        EXPECT_EQ(parse_model_info_json(r, row[1]), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("[Error]parse_model_info_json: "), std::string::npos);
        EXPECT_TRUE(sameRecord(r, sampleRecord()));
    }
    // A file listing unit 2 only leaves the other entries as they were.
    model_mcode_param_t r = sampleRecord();
    EXPECT_EQ(parse_model_info_json(r, R"({"mcode_param":{"eu_info":[{"id":2,"offset":5,"real_size":1,"tail":1}]}})"), 0);
    // The text has no "en" key: being listed is what enables a unit.
    EXPECT_EQ(r.eu_info[2].en, 1u);
    EXPECT_EQ(r.eu_info[2].offset, 5u);
    EXPECT_EQ(r.eu_info[3].offset, 10u);
}

// The length limits are checked before a file is opened, and they raise a different exception from
// a path that cannot be opened.
TEST(McodeFile, WriterRefusals)
{
    KZ_NPU npu;
    const std::string longName(251, 'n');
    // A name of 249 characters passes and one of 251 is refused; the directory has a limit of its
    // own, tried with 250.
    EXPECT_NO_THROW(npu_genrate_model_info(npu, ".", std::string(249, 'n').c_str(), false));
    EXPECT_THROW(npu_genrate_model_info(npu, ".", longName.c_str(), true), npu_instructor::InvalidParamsError);
    EXPECT_THROW(npu_genrate_model_info(npu, std::string(250, 'd').c_str(), "net", true),
                 npu_instructor::InvalidParamsError);
    // One capture spans both calls, so the messages are searched for within the output rather than
    // compared whole.
    testing::internal::CaptureStdout();
    EXPECT_THROW(npu_genrate_model_info(npu, "no/such/dir", "net", true), npu_instructor::AssertionError);
    EXPECT_THROW(npu_generate_mcode(npu, "no/such/dir/x.mcode", nullptr, nullptr, nullptr, true),
                 npu_instructor::AssertionError);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Error]npu_genrate_model_info:  Open file :no/such/dir/net.json failed\n\r\n"), std::string::npos);
    EXPECT_NE(out.find("[Error]npu_generate_mcode:  Open file no/such/dir/x.mcode failed\n\r\n"), std::string::npos);
}

TEST(McodeFile, FileHelpers)
{
    const char data[] = "abcdef";
    // Six bytes are written, without the terminator of the literal, so the size read back is 6 and
    // not 7.
    EXPECT_EQ(write_file("h.bin", data, 6), 0);
    EXPECT_EQ(get_file_size("h.bin"), 6);
    char buf[6] = {};
    EXPECT_EQ(read_file("h.bin", buf, 6), 0);
    // buf has no room for a terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(get_file_size("none.bin"), -1);
    EXPECT_EQ(read_file("none.bin", buf, 1), -1);
    std::string text;
    EXPECT_EQ(read_text_file("h.bin", text), 0);
    EXPECT_EQ(text, "abcdef");
    EXPECT_STREQ(path_basename("/a/b/c.json"), "c.json");
    EXPECT_STREQ(path_basename("c.json"), "c.json");
    EXPECT_EQ(path_basename(nullptr), nullptr);
    std::remove("h.bin");
}
