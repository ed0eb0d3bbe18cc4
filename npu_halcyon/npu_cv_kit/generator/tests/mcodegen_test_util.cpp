/*
 * Gives the tests models parsed from protobuf text, along with files and shell output. A global
 * test environment moves the process into a temporary directory before the first test and removes
 * it after the last, and the helpers' relative paths rely on that, so they belong inside running
 * tests. The command builders return text blocks that model() wraps and parses. Unparsable text
 * and a failed flatc throw, while slurp() and run() just return an empty string when they cannot
 * open their source.
 */
#include "mcodegen_test_util.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "npu_backend/cmodel_log.h"

namespace mgt {

namespace {

// Every test runs in a scratch working directory, where the C-model log
// file and the dumps land.
class ScratchDir : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array; dir_ then copies
        // the result because the array ends with SetUp.
        char tmpl[] = "/tmp/npu_mcodegen_XXXXXX";
        const char *d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        ASSERT_EQ(chdir(d), 0);
    }
    void TearDown() override
    {
        // The log is closed and the directory left before removal; if leaving fails, nothing is
        // deleted.
        close_cmodel_log_file();
        if (chdir("/") == 0)
            std::system(("rm -rf " + dir_).c_str());
    }

private:
    std::string dir_;
};

// googletest owns and deletes the environment. The variable exists so that registration runs
// during static initialisation, before the tests start.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new ScratchDir);

} // namespace

// Each top-level "cmds { ... }" block is one command: it becomes
// "cmds { cmds { ... } }", and the blocks merge into the one command list.
std::shared_ptr<npu_instructor::VortexModel> model(const std::string &text)
{
    std::string out;
    int depth = 0;
    // Is 1 inside a wrapped block and -1 elsewhere, so other top-level messages keep their single
    // closing brace. "cmds { id: 1 }" becomes "cmds { cmds { id: 1 } }".
    int close_at = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth == 0 && text.compare(i, 4, "cmds") == 0 && (i == 0 || !std::isalnum(text[i - 1]))) {
            size_t j = i + 4;
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])))
                ++j;
            if (j < text.size() && text[j] == '{') {
                out += "cmds { cmds {";
                depth = 1;
                close_at = 1;
                // Jumps to the brace, which depth = 1 has already counted; the loop's increment
                // then steps past it.
                i = j;
                continue;
            }
        }
        if (c == '{')
            ++depth;
        if (c == '}') {
            --depth;
            if (depth == 0 && close_at == 1) {
                out += "} }";
                close_at = -1;
                continue;
            }
        }
        out += c;
    }
    auto m = std::make_shared<npu_instructor::VortexModel>();
    // Merge is needed instead of Parse, which rejects a singular field such as the outer cmds when
    // it appears more than once.
    if (!google::protobuf::TextFormat::MergeFromString(out, m.get()))
        throw std::invalid_argument("not a VortexModel in text form: " + out);
    return m;
}

std::string st(int id, int eu)
{
    return "cmds { id: " + std::to_string(id) + " eu_idx: " + std::to_string(eu) +
           " st { from_ocm { addr: 0 subsize: 64 step: 64 times: 1 } to_ddr { addr: 4096 subsize: 64 step: 64 times: 1 "
           "} } }\n";
}

std::string sync(int id, int eu, std::initializer_list<std::pair<int, int>> waits)
{
    std::string s = "cmds { id: " + std::to_string(id) + " eu_idx: " + std::to_string(eu) + " sync {";
    for (const auto &w : waits)
        s += " sync_eus { eu_idx: " + std::to_string(w.first) + " sync_id: " + std::to_string(w.second) + " }";
    return s + " } }\n";
}

std::shared_ptr<npu_instructor::VortexModel> csc_model()
{
    const std::string text = slurp(std::string(KZ_NPU_BACKEND_SOURCE) + "/tests/fixtures/csc_uyvy_nv12.txt");
    npu_instructor::Cmds cmds;
    // The fixture holds a bare Cmds message, so it is parsed as one and then placed in a model,
    // bypassing model().
    if (!google::protobuf::TextFormat::ParseFromString(text, &cmds))
        throw std::invalid_argument("fixture does not parse");
    auto m = std::make_shared<npu_instructor::VortexModel>();
    *m->mutable_cmds() = cmds;
    return m;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return std::string();
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Captures standard output only and drops the exit status; a command whose errors matter must add
// 2>&1.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Deletes whatever an earlier call with the same name left, so results to be kept need distinct
// names.
std::string scratch(const std::string &name)
{
    const std::string d = "./" + name;
    std::system(("rm -rf " + d).c_str());
    mkdir(d.c_str(), 0755);
    return d;
}

std::string io_meta_from_json(const std::string &json)
{
    const std::string d = scratch("iometa_json");
    {
        // The inner scope closes and flushes the stream before flatc reads the file.
        std::ofstream f(d + "/meta.json");
        f << json;
    }
    const std::string cmd = std::string(KZ_FLATC_BIN) + " --binary -o " + d + " " + KZ_IO_META_FBS + " " + d +
                            "/meta.json 2>&1";
    const std::string out = run(cmd);
    const std::string bytes = slurp(d + "/meta.bin");
    // scratch() removed any older meta.bin, so empty content means this flatc run produced none.
    if (bytes.empty())
        throw std::runtime_error("flatc failed: " + out);
    return bytes;
}

std::string mask_lines(const std::string &text)
{
    // Turns "[sim_par.cpp:123 run_serial]" into "[sim_par.cpp:# run_serial]"; numbers outside such
    // a bracket stay.
    return std::regex_replace(text, std::regex(R"(\[([^:\]]+):[0-9]+ )"), "[$1:# ");
}

} // namespace mgt
