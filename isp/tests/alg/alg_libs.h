// Test algorithm libraries registered in a pipe's library slots: records
// of what they were called with, an AE library stepping the simulated
// sensor's exposure toward a target mean, and a grey-world AWB library.
#pragma once

#include <stdint.h>

#include <vector>

#include "kz_3a.h"
#include "kz_isp_alg.h"
#include "kz_isp_sim.h"
#include "kz_sns_sim_regs.h"

namespace isptest {

// What the libraries saw and answer.
struct LibState {
    int inits = 0, runs = 0, exits = 0;
    int32_t runResult = 0;
    std::vector<uint32_t> seqs;
    AeAlgInput lastAe;       // a copy of the last AE input
    uint32_t lastAwbCell[8]; // the first AWB cell's sums and counts
    uint32_t awbLux = 0;
    // AE: the ISP gain to answer per run (U.10), or the closed loop.
    std::vector<uint32_t> ispGains;
    bool loop = false;
    double target = 50.0;    // mean of the grid, 8-bit
    uint32_t delay = 2;      // the sensor's frames from a write to its effect
    uint32_t lines = SNS_SIM_DEF_INTEG, again = SNS_SIM_DEF_AGAIN;
    int64_t lastWrite = -100;
    std::vector<double> means;
    // AWB: fixed gains (Gr, Gb, R, B), or grey world.
    bool greyWorld = false;
    uint32_t gains[4] = {256, 256, 256, 256};
};

inline LibState &lib() {
    static LibState s;
    return s;
}

// The mean of an AE grid block's cells as 8-bit values (sums carry 2
// fraction bits of 10-bit samples).
inline double gridMean(const AeGridBlock &g) {
    double sum = 0, count = 0;
    for (uint32_t i = 0; i < uint32_t(g.nRows) * g.nCols; ++i) {
        const AeGridCell &c = g.tCell[i];
        sum += double(c.nSumR) + c.nSumB + c.nSumGr + c.nSumGb;
        count += double(c.nCntR) + c.nCntB + c.nCntGr + c.nCntGb;
    }
    return count ? sum / count / 4.0 : 0.0;
}

inline int32_t testInit(uint32_t, void *, void *) {
    lib().inits++;
    return 0;
}
// The AE library's init writes its first result: a unit ISP gain.
inline int32_t aeInit(uint32_t, void *, void *result) {
    lib().inits++;
    static_cast<AeAlgResult *>(result)->nIspGain = 1024;
    return 0;
}
inline int32_t testExit(uint32_t) {
    lib().exits++;
    return 0;
}

inline int32_t aeRun(uint32_t pipe, void *input, void *result) {
    LibState &s = lib();
    const AeAlgInput *in = static_cast<const AeAlgInput *>(input);
    AeAlgResult *r = static_cast<AeAlgResult *>(result);
    s.runs++;
    s.seqs.push_back(in->nSeqNum);
    s.lastAe = *in;
    if (s.runResult)
        return s.runResult;
    if (!s.ispGains.empty()) {
        r->nIspGain = s.ispGains[(s.runs - 1) % s.ispGains.size()];
        return 0;
    }
    r->nIspGain = 1024;
    if (!s.loop)
        return 0;
    // A proportional step on the grid's mean, once the last write shows.
    const double mean = gridMean(in->tGrid[0]);
    s.means.push_back(mean);
    if (int64_t(in->nSeqNum) < s.lastWrite + int64_t(s.delay) + 1 || mean <= 0)
        return 0;
    if (mean > s.target * 0.95 && mean < s.target * 1.05)
        return 0;
    double factor = s.target / mean;
    factor = factor > 16 ? 16 : factor < 1.0 / 16 ? 1.0 / 16 : factor;
    double e = double(s.lines) * s.again * factor; // lines x gain x 16
    uint32_t lines = uint32_t(e / 16 > 1000 ? 1000 : e / 16 < 1 ? 1 : e / 16);
    uint32_t again = uint32_t(e / lines + 0.5);
    again = again < 16 ? 16 : again > 0xFFFF ? 0xFFFF : again;
    s.lines = lines;
    s.again = again;
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, lines);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_AGAIN, again);
    s.lastWrite = in->nSeqNum;
    r->nIntTime[0] = lines;
    r->nAgain[0] = again * 64; // U.10
    return 0;
}

inline int32_t awbRun(uint32_t, void *input, void *result) {
    LibState &s = lib();
    const AwbAlgInput *in = static_cast<const AwbAlgInput *>(input);
    AwbAlgResult *r = static_cast<AwbAlgResult *>(result);
    s.runs++;
    s.seqs.push_back(in->nSeqNum);
    s.awbLux = in->nLux;
    const AwbGridCell &c0 = in->tGrid[0].tCell[0];
    const uint32_t first[8] = {c0.nSumR, c0.nSumB, c0.nSumGr, c0.nSumGb, c0.nCntR, c0.nCntB, c0.nCntGr, c0.nCntGb};
    memcpy(s.lastAwbCell, first, sizeof first);
    if (s.runResult)
        return s.runResult;
    if (s.greyWorld) {
        // The scene averages to grey: each channel's mean to green's.
        double sum[4] = {0, 0, 0, 0}, cnt[4] = {0, 0, 0, 0};
        const AwbGridBlock &g = in->tGrid[0];
        for (uint32_t i = 0; i < uint32_t(g.nRows) * g.nCols; ++i) {
            const AwbGridCell &c = g.tCell[i];
            const uint32_t sums[4] = {c.nSumR, c.nSumB, c.nSumGr, c.nSumGb};
            const uint16_t cnts[4] = {c.nCntR, c.nCntB, c.nCntGr, c.nCntGb};
            for (int k = 0; k < 4; ++k)
                sum[k] += sums[k], cnt[k] += cnts[k];
        }
        const double R = sum[0] / cnt[0], B = sum[1] / cnt[1], G = (sum[2] + sum[3]) / (cnt[2] + cnt[3]);
        r->nRGain = uint32_t(256.0 * G / R + 0.5);
        r->nBGain = uint32_t(256.0 * G / B + 0.5);
        r->nGrGain = r->nGbGain = 256;
        return 0;
    }
    r->nGrGain = s.gains[0];
    r->nGbGain = s.gains[1];
    r->nRGain = s.gains[2];
    r->nBGain = s.gains[3];
    return 0;
}

inline int32_t cafRun(uint32_t, void *, void *) {
    lib().runs++;
    return lib().runResult;
}

const IspAlgLibFuncs kAeLib = {aeInit, aeRun, testExit};
const IspAlgLibFuncs kAwbLib = {testInit, awbRun, testExit};
const IspAlgLibFuncs kCafLib = {testInit, cafRun, testExit};

} // namespace isptest
