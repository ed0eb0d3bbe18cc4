// The statistics getters: the pipe's latest AE, AWB and AF snapshots copied
// under the statistics context's write-done mutex (the per-frame step
// writes a frame's snapshots holding it, so a copy is one frame's
// statistics), and the AE histogram post-processing of the copy.
#include <string.h>

#include <algorithm>

#include "iq_internal.h"
#include "kz_3a.h"
#include "kz_isp_iq_stats_testing.h"
#include "kz_isp_pdb.h"
#include "kz_isp_vin.h"
#include "kz_velarn_iq.h"

static_assert(offsetof(AeAlgInput, tHist) == KZ_ISP_IQ_AE_HIST_BLOCK0 && sizeof(AeHistBlock) == KZ_ISP_IQ_AE_HIST_BLOCK,
              "AE histogram blocks");
static_assert(offsetof(AeHistBlock, tRaw) == KZ_ISP_IQ_AE_HIST_RAW &&
                  offsetof(AeHistBlock, tStretched) == KZ_ISP_IQ_AE_HIST_STRETCHED &&
                  offsetof(AeHistBlock, nHistBinNum) == KZ_ISP_IQ_AE_HIST_BIN_NUM &&
                  offsetof(AeHistBlock, tClipped) == KZ_ISP_IQ_AE_HIST_CLIPPED,
              "AE histogram block parts");
static_assert(sizeof(KZ_ISP_IQ_AE_STATISTICS_T) == sizeof(AeAlgInput), "AE statistics record");
static_assert(sizeof(KZ_ISP_IQ_AWB_STATISTICS_T) == sizeof(AwbStatSnapshot), "AWB statistics record");
static_assert(sizeof(KZ_ISP_IQ_AF_STATISTICS_T) == sizeof(AfStatSnapshot), "AF statistics record");

namespace {

constexpr uint32_t kBins = 256;
using Hist = uint32_t[kBins][4];

// The pipe's context, or null after the operation's message.
VinPipeCtx *pipeCtx(uint32_t pipe, const char *fn, int line) {
    VinPipeCtx *p = isp_fw_vin_ctx() ? isp_fw_vin_pipe(pipe) : nullptr;
    if (!p)
        kz_isp_print(3, "[E][%32s][%4d]: [CHECK_PTR_VALID]:error: pointer is null!\n", fn, line);
    return p;
}

// One snapshot out under the write-done mutex.
void copyOut(IspFwStatCtx &st, void *out, const void *snap, size_t size) {
    isp_fw_stat_lock(&st);
    memcpy(out, snap, size);
    isp_fw_stat_unlock(&st);
}

} // namespace

extern "C" {

uint32_t kz_isp_iq_ae_clip_point(uint32_t isp_gain) {
    const float g = static_cast<float>(isp_gain) / 1024.0f;
    for (uint32_t i = 0; i < kBins; ++i)
        if (static_cast<float>(i) * g >= 255.0f)
            return i;
    return 255; // no bin reaches 255: nothing clipped
}

int32_t kz_isp_iq_ae_hist_process(void *stat, size_t size, uint16_t offset, uint32_t isp_gain) {
    if (!stat || size < sizeof(AeAlgInput))
        return -1;
    uint8_t *base = static_cast<uint8_t *>(stat);
    const uint32_t N = 255u - ((static_cast<uint32_t>(offset) >> 6) & 0xFFu);
    const uint32_t K = kz_isp_iq_ae_clip_point(isp_gain);
    const uint16_t count = static_cast<uint16_t>(K + 1u);
    Hist raw, spread, clipped;
    for (uint32_t f = 0; f < 4; ++f) {
        uint8_t *blk = base + KZ_ISP_IQ_AE_HIST_BLOCK0 + KZ_ISP_IQ_AE_HIST_BLOCK * f;
        memcpy(raw, blk + KZ_ISP_IQ_AE_HIST_RAW, sizeof raw);
        memcpy(spread, blk + KZ_ISP_IQ_AE_HIST_STRETCHED, sizeof spread);
        // Spreading: the bins above the black offset over the whole range;
        // an offset that leaves no bin (N = 0) keeps the raw histogram.
        if (N == 0) {
            memcpy(spread, raw, sizeof spread);
        } else {
            for (uint32_t i = 0; i <= N; ++i) {
                const float v = static_cast<float>(i) * 255.0f / static_cast<float>(N);
                const uint32_t j = static_cast<uint32_t>(static_cast<double>(v) + 0.5) % kBins;
                memcpy(spread[j], raw[i], sizeof spread[j]);
            }
        }
        // Clipping at K: the bins from K on gathered in bin K.
        memset(clipped, 0, sizeof clipped);
        memcpy(clipped, spread, sizeof(clipped[0]) * K);
        for (uint32_t i = K; i < kBins; ++i)
            for (uint32_t c = 0; c < 4; ++c)
                clipped[K][c] += spread[i][c];
        memcpy(blk + KZ_ISP_IQ_AE_HIST_STRETCHED, spread, sizeof spread);
        memcpy(blk + KZ_ISP_IQ_AE_HIST_BIN_NUM, &count, sizeof count);
        memcpy(blk + KZ_ISP_IQ_AE_HIST_CLIPPED, clipped, sizeof clipped);
    }
    return 0;
}

uint32_t KZ_ISP_IQ_GetAEStatistics(uint32_t pipe, KZ_ISP_IQ_AE_STATISTICS_T *stat) {
    IQ_HEAD(__func__, stat, pipe);
    VinPipeCtx *p = pipeCtx(pipe, __func__, __LINE__);
    if (!p)
        return IQ_ERR_NULL;
    copyOut(p->tStat, stat, &p->tStat.tAeStat, sizeof *stat);
    uint16_t offset = 0, second = 0;
    kz_isp_pdb_get_offset(pipe, &offset, &second);
    // The ISP gain the pipe's frames carry: the latest AE result's.
    const uint32_t gain = __atomic_load_n(&p->tResult.tAe.nIspGain, __ATOMIC_RELAXED);
    kz_isp_iq_ae_hist_process(stat, sizeof *stat, offset, gain);
    return 0;
}

uint32_t KZ_ISP_IQ_GetAWB0Statistics(uint32_t pipe, KZ_ISP_IQ_AWB_STATISTICS_T *stat) {
    IQ_HEAD(__func__, stat, pipe);
    VinPipeCtx *p = pipeCtx(pipe, __func__, __LINE__);
    if (!p)
        return IQ_ERR_NULL;
    copyOut(p->tStat, stat, &p->tStat.tAwbStat[0], sizeof *stat);
    return 0;
}

uint32_t KZ_ISP_IQ_GetAWB1Statistics(uint32_t pipe, KZ_ISP_IQ_AWB_STATISTICS_T *stat) {
    IQ_HEAD(__func__, stat, pipe);
    VinPipeCtx *p = pipeCtx(pipe, __func__, __LINE__);
    if (!p)
        return IQ_ERR_NULL;
    copyOut(p->tStat, stat, &p->tStat.tAwbStat[1], sizeof *stat);
    return 0;
}

uint32_t KZ_ISP_IQ_GetAFStatistics(uint32_t pipe, KZ_ISP_IQ_AF_STATISTICS_T *stat) {
    IQ_HEAD(__func__, stat, pipe);
    VinPipeCtx *p = pipeCtx(pipe, __func__, __LINE__);
    if (!p)
        return IQ_ERR_NULL;
    copyOut(p->tStat, stat, &p->tStat.tAfStat, sizeof *stat);
    return 0;
}

} // extern "C"
