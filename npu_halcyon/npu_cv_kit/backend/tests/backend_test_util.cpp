/*
 * Sets up and serves the back end's tests. Registering the environment at static initialisation
 * moves the whole run into a fresh temporary directory, which is removed at the end. The other
 * functions turn protobuf text or fixture files into commands and jobs, throwing on input that
 * does not parse, and bring error and log texts into a form that can be compared.
 */
#include "backend_test_util.h"

#include "npu_backend/cmodel_log.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace nbt {

namespace {

// Every test runs in a scratch working directory, where the C-model log
// file lands.
class ScratchDir : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/npu_backend_XXXXXX";
        const char *d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        ASSERT_EQ(chdir(d), 0);
    }
    void TearDown() override
    {
        close_cmodel_log_file();
        // the log and what the cases wrote beside it
        std::error_code ec;
        // Leaves the directory before deleting it; a failed removal goes into ec and does not fail
        // the run.
        if (chdir("/") == 0)
            std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string dir_;
};

// GoogleTest owns the environment from here on, so nothing in this code deletes it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new ScratchDir);

} // namespace

npu_instructor::Cmd parseCmd(const std::string &text)
{
    npu_instructor::Cmd c;
    if (!google::protobuf::TextFormat::ParseFromString(text, &c))
        throw std::invalid_argument("not a Cmd in text form: " + text);
    return c;
}

npu_instructor::SubIP parseSubIP(const std::string &text)
{
    npu_instructor::SubIP s;
    if (!google::protobuf::TextFormat::ParseFromString(text, &s))
        throw std::invalid_argument("not a SubIP in text form: " + text);
    return s;
}

Tarnwick::teng_job_cfg_t loadJob(const std::string &text, int eu)
{
    npu_dma dma(eu == EU_TENG ? "teng" : "dma", eu);
    dma.load(parseCmd(text));
    return dma.cfg;
}

npu_instructor::Cmds readFixture(const std::string &name)
{
    std::ifstream in(std::string(KZ_NPU_BACKEND_FIXTURES) + "/" + name + ".bin", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    npu_instructor::Cmds cmds;
    if (!in || !cmds.ParseFromString(ss.str()))
        throw std::runtime_error("fixture " + name + " missing or not a Cmds message");
    return cmds;
}

std::string maskLines(const std::string &text)
{
    // Turns "[dma_cfg_checker:57 dma_rdma_check]" into "[dma_cfg_checker:# dma_rdma_check]".
    static const std::regex header(R"(\[([\w/]+):\d+ )");
    static const std::regex at(R"(at line \d+ )");
    return std::regex_replace(std::regex_replace(text, header, "[$1:# "), at, "at line # ");
}

std::string logText()
{
    // Flushes the writer's buffer first, as the file is read back through a separate stream.
    if (FILE *f = get_cmodel_log_file())
        std::fflush(f);
    std::ifstream in("cmodel_log.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace nbt
