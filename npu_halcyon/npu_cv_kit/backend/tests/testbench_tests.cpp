// The test-bench headers of the typical task, as the developer tool wrote
// them at build time: each file is included into the record arrays it
// assigns to (so every printed path exists), and every field it sets equals
// the record that the stand-in planner loads from the same commands.
#include "mini_planner.h"
#include "npu_backend/npu_wb_config.h"
#include "npu_backend/potato_cfg.h"
#include "npu_backend/teng_job_cfg.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kMax = 16;

struct Headers {
    std::vector<Tarnwick::potato_cfg_t> conv;
    std::vector<Tarnwick::teng_job_cfg_t> dma;
    std::vector<Tarnwick::npu_wb_config_t> wb;
};

Headers fromHeaders()
{
    static Tarnwick::potato_cfg_t potato_cfg[kMax];
    static Tarnwick::teng_job_cfg_t hw_npu_cfg[kMax];
    static Tarnwick::npu_wb_config_t npu_wb_config[kMax];
    std::memset(potato_cfg, 0, sizeof potato_cfg);
    std::memset(hw_npu_cfg, 0, sizeof hw_npu_cfg);
    std::memset(npu_wb_config, 0, sizeof npu_wb_config);
#include "vcs-npu-conv.h"
#include "vcs-npu-dma.h"
#include "vcs-npu-wb.h"
    Headers h;
    h.conv.assign(potato_cfg, potato_cfg + kMax);
    h.dma.assign(hw_npu_cfg, hw_npu_cfg + kMax);
    h.wb.assign(npu_wb_config, npu_wb_config + kMax);
    return h;
}

struct Field {
    size_t offset, size;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
template <typename T> std::map<std::string, Field> layout();
template <> std::map<std::string, Field> layout<Tarnwick::teng_job_cfg_t>()
{
    using Tarnwick::teng_job_cfg_t;
#define L(path, off, sz) {#path, {offsetof(teng_job_cfg_t, path), sizeof(((teng_job_cfg_t *)nullptr)->path)}},
    return {
#include "teng_job_cfg_layout.inc"
    };
#undef L
}
template <> std::map<std::string, Field> layout<Tarnwick::potato_cfg_t>()
{
    using Tarnwick::potato_cfg_t;
#define L(path, off, sz) {#path, {offsetof(potato_cfg_t, path), sizeof(((potato_cfg_t *)nullptr)->path)}},
    return {
#include "potato_cfg_layout.inc"
    };
#undef L
}
template <> std::map<std::string, Field> layout<Tarnwick::npu_wb_config_t>()
{
    using Tarnwick::npu_wb_config_t;
#define L(path, off, sz) {#path, {offsetof(npu_wb_config_t, path), sizeof(((npu_wb_config_t *)nullptr)->path)}},
    return {
#include "npu_wb_config_layout.inc"
    };
#undef L
}
#pragma GCC diagnostic pop

// Every assigned path of one header: the field it lies in (the longest
// table path it starts with, array indexes dropped), compared byte for byte
// between the included array and the planner's record. Bit fields have no
// table row and are left out; returns the number of lines compared.
template <typename T>
size_t compareFile(const char *file, const char *array, const std::vector<T> &included, const std::vector<T> &loaded)
{
    const std::map<std::string, Field> table = layout<T>();
    std::ifstream in(std::string(KZ_NPU_TESTBENCH_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::string line;
    size_t compared = 0, maxIndex = 0;
    while (std::getline(in, line)) {
        const std::string head = std::string(array) + "[";
        EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
        const size_t close = line.find("].");
        const size_t idx = std::stoul(line.substr(head.size(), close - head.size()));
        maxIndex = std::max(maxIndex, idx);
        std::string path = line.substr(close + 2, line.find_first_of(" =", close + 2) - close - 2);
        while (!table.count(path)) {
            const size_t b = path.rfind('[');
            if (b == std::string::npos)
                break;
            path.erase(b, path.find(']', b) - b + 1);
        }
        auto it = table.find(path);
        if (it == table.end())
            continue;
        if (idx >= loaded.size()) {
            ADD_FAILURE() << file << " holds record " << idx << " of " << loaded.size();
            break;
        }
        const unsigned char *a = reinterpret_cast<const unsigned char *>(&included[idx]) + it->second.offset;
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&loaded[idx]) + it->second.offset;
        EXPECT_EQ(std::memcmp(a, b, it->second.size), 0) << file << ": " << line;
        ++compared;
    }
    EXPECT_EQ(maxIndex + 1, loaded.size()) << file;
    return compared;
}

npu_instructor::Cmds typicalOps()
{
    std::ifstream in(std::string(KZ_NPU_BACKEND_FIXTURE_SOURCES) + "/typical_ops.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    npu_instructor::Cmds cmds;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(ss.str(), &cmds));
    return cmds;
}

} // namespace

TEST(TestBench, EveryPrintedFieldEqualsTheLoadedRecord)
{
    const mini_planner::result_t r = mini_planner::plan(typicalOps());
    ASSERT_EQ(r.conv_jobs.size(), 3u);
    ASSERT_EQ(r.dma_jobs.size(), 6u);
    ASSERT_EQ(r.wb_jobs.size(), 3u);
    const Headers h = fromHeaders();
    EXPECT_GT(compareFile("vcs-npu-conv.h", "potato_cfg", h.conv, r.conv_jobs), 150u);
    EXPECT_GT(compareFile("vcs-npu-dma.h", "hw_npu_cfg", h.dma, r.dma_jobs), 800u);
    EXPECT_GT(compareFile("vcs-npu-wb.h", "npu_wb_config", h.wb, r.wb_jobs), 400u);
}
