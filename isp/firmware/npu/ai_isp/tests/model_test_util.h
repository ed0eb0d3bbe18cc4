// Helpers of the model manager's tests: a fixture over the kit double, the
// instruction-database double and a temporary root that holds the model
// files written at test time, and builders of table parameter records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "instract_double.h"
#include "kit_double.h"
#include "kz_isp_npu_model_mgr.h"
#include "kz_test.h"

namespace mgrt {

// Files of the model folder of the device.
std::string modelPath(const std::string &key);

// A semantic model that declares `type`, compression, handshake and level
// ranges through its meta information, and weight table `wbtIndex` for
// every name.
kitd::PackageDesc semantic(uint32_t type, uint32_t fbc = 0, uint32_t hsk = 0, uint32_t l2d = 4, uint32_t l3d = 4);

class ModelTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;
    // Writes "PKG:<key>\n" and `payload` at modelPath(key) and scripts the
    // kit's answers for it; returns the path.
    std::string model(const std::string &key, const kitd::PackageDesc &d, const std::string &payload = "weights");
    IspNpuModelPipe *pipeRec(uint32_t pipe = 0) { return static_cast<IspNpuModelPipe *>(cfg.pipe[pipe]); }
    // Live handles, file buffers and parsed meta data all back to zero.
    void expectNothingHeld();

    kztest::TempRoot root;
    AiKitContext kit{};
    IspNpuModelMgrConfig cfg{};
    uint32_t fileBufsAtStart = 0; // what an earlier case left (reported there)
    int metaAtStart = 0;
};

// A table parameter record (heap: 44 kB) of HDR mode `hdr`, raw bits 12,
// 1920 x 1080, the strategy mode given.
std::unique_ptr<IspNpuTableParam> param(uint32_t hdr = 1, uint32_t strategy = ISP_NPU_STRATEGY_AUTO);
// Appends an auto (or dummy) entry; the member type follows the HDR mode
// (dummy entries 3) unless given.
IspNpuTableEntry &entry(IspNpuTableParam &p, bool dummy, const std::string &path, const std::string &name,
                        uint8_t cg = 0, uint32_t isoMin = 0, uint32_t isoMax = 100000, uint32_t type = 0);

// A table with members as (list, name, cg mode, ISO range), no models, made
// the current table of a fresh pipe record (for the selection and the
// group features).
struct Member {
    int list; // 0 auto LCG, 1 auto HCG, 2 dummy LCG, 3 dummy HCG
    const char *name;
    uint8_t cg;
    uint32_t isoMin, isoMax;
};
IspNpuModelPipe *bareTable(IspNpuModelMgrConfig &cfg, uint32_t pipe, std::initializer_list<Member> members);
void freeBare(IspNpuModelMgrConfig &cfg, uint32_t pipe);

} // namespace mgrt
