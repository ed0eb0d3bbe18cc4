// The IQ NPU record a sensor library gives a pipe: the board's raw
// noise-reduction model of the pipe's size at 10 bits, written under the
// root prefix, as an LCG and an HCG member over every ISO. For the test
// fixtures and the benchmarks alike (no test framework).
#pragma once

#include <stdio.h>

#include <string>

#include "kz_isp_iq.h"
#include "kz_npu_models.h"

namespace kzvinnpu {

// The record of the model file `path` (its member name `name`) for sensor
// mode `snsMode` (its exposures): an LCG and an HCG member over every ISO,
// noise reduction on, automatic selection.
inline void nrRecord(KZ_ISP_IQ_NPU_PARAM_T &n, const char *name, const std::string &path, uint32_t snsMode) {
    n = KZ_ISP_IQ_NPU_PARAM_T{};
    n.bNrEnable = 1;
    n.bAutoMode = 1;
    n.nHdrMode = static_cast<uint8_t>(snsMode >= 1 && snsMode <= 3 ? snsMode : 1);
    n.nAutoModelNum = 2;
    for (uint8_t cg = 0; cg < 2; ++cg) {
        KZ_ISP_IQ_NPU_MODEL_T &m = n.tAutoParam.tAutoModelTable[cg];
        snprintf(m.szWbtModelName, sizeof m.szWbtModelName, "%s", name);
        snprintf(m.szModelName, sizeof m.szModelName, "%s", path.c_str());
        m.nModelByte = cg;
        m.nIsoThresholdMax = UINT32_MAX;
    }
}

// The board's record for a pipe of W x H (device rows), its model file
// written; false when the model cannot be written.
inline bool boardNrRecord(KZ_ISP_IQ_NPU_PARAM_T &n, uint32_t width, uint32_t height, uint32_t snsMode) {
    const uint32_t h = kz_npu_models::pipeHeight(height);
    const std::string path = kz_npu_models::nrModelPath(width, h, 10);
    const kz_npu_models::Bytes model =
        kz_npu_models::rawNrModel("nr_" + std::to_string(width) + "x" + std::to_string(h) + "_10bit",
                                  static_cast<int32_t>(width), static_cast<int32_t>(h), 10);
    if (model.empty() || kz_npu_models::write(path, model) != 0)
        return false;
    nrRecord(n, "nr", path, snsMode);
    return true;
}

} // namespace kzvinnpu
