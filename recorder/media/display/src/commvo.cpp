// The video-output helpers: device, layers, channel tiling and bindings.
#include "kz_commvo.h"

#include "kz_common.h"

// StartVO drives the helpers in a fixed order: the device, then for each layer its attributes,
// channels and binding, and last the graphic layer. Each helper hands up the code of the library
// call that failed, and StartVO starts undoing before it returns that code. StopVO takes the same
// record and ignores the helpers' results, so one failing step does not keep the later ones from
// running. The code holds no state of its own: the caller must pass StopVO the record that StartVO
// was given.
#define TAG "CommVO"

namespace {

// The channel count stands apart from the grid because a mode may leave cells empty: mode 3 has 8
// channels in 9 cells.
struct Grid {
    uint32_t chns, cols, rows;
};

const Grid kGrids[VO_CHN_MODE_MAX + 1] = {
    {1, 1, 1}, {2, 2, 2}, {4, 2, 2}, {8, 3, 3}, {9, 3, 3}, {16, 4, 4},
    {25, 5, 5}, {36, 6, 6}, {49, 7, 7}, {64, 8, 8}, {8, 2, 4},
};

} // namespace

// The 0 for an unknown mode makes the loop in StopVOChnl do nothing.
uint32_t GetVOChnNum(uint32_t mode) { return mode <= VO_CHN_MODE_MAX ? kGrids[mode].chns : 0; }

int32_t StartVODev(uint32_t dev, const KZ_VO_PUB_ATTR_T *attr)
{
    int32_t r = KZ_VO_SetPubAttr(dev, attr);
    if (r != 0) {
        KZ_LOGE(TAG, "SetPubAttr failed with %#x!", (unsigned)r);
        return r;
    }
    msSleep(5);
    r = KZ_VO_Enable(dev);
    // The first try is above, so three retries make four tries. r keeps the code of the last one,
    // and a device that does not come up costs 5 + 3 x 10 = 35 ms of waiting.
    for (int left = 3; r != 0 && left > 0; --left) {
        KZ_LOGW(TAG, "KZ_VO_Enable fail, start to retry [%d]", left);
        msSleep(10);
        r = KZ_VO_Enable(dev);
    }
    if (r != 0)
        KZ_LOGE(TAG, "VO enable %d failed with %#x!", (int)dev, (unsigned)r);
    return r;
}

int32_t StopVODev(uint32_t dev)
{
    int32_t r = KZ_VO_Disable(dev);
    if (r != 0)
        KZ_LOGE(TAG, "failed with %#x!", (unsigned)r);
    return r;
}

int32_t StartVOLayer(uint32_t layer, const KZ_VO_VIDEO_LAYER_ATTR_T *attr)
{
    int32_t r = KZ_VO_SetVideoLayerAttr(layer, attr);
    if (r != 0) {
        KZ_LOGE(TAG, "failed with %#x!", (unsigned)r);
        return r;
    }
    r = KZ_VO_EnableVideoLayer(layer);
    if (r != 0)
        KZ_LOGE(TAG, "failed with %#x!", (unsigned)r);
    return r;
}

int32_t StopVOLayer(uint32_t layer)
{
    int32_t r = KZ_VO_DisableVideoLayer(layer);
    if (r != 0)
        KZ_LOGE(TAG, "failed with %#x!", (unsigned)r);
    return r;
}

int32_t StartVOChnl(uint32_t layer, uint32_t mode, uint32_t fifoDepth)
{
    if (mode > VO_CHN_MODE_MAX) {
        KZ_LOGE(TAG, "failed with %#x!", (unsigned)-1);
        return -1;
    }
    KZ_VO_VIDEO_LAYER_ATTR_T la;
    // The size is read back from the library, so StartVOLayer must have set the layer's attributes
    // first.
    int32_t r = KZ_VO_GetVideoLayerAttr(layer, &la);
    if (r != 0) {
        KZ_LOGE(TAG, "failed with %#x!", (unsigned)r);
        return r;
    }
    const uint32_t W = la.stImageSize.u32Width, H = la.stImageSize.u32Height;
    const Grid &g = kGrids[mode];
    KZ_LOGI(TAG, "layer%d u32Width:%d, u32Height:%d, u32Square:%d", (int)layer, (int)W, (int)H, (int)g.cols);
    for (uint32_t i = 0; i < g.chns; ++i) {
        KZ_VO_CHN_ATTR_T ca{};
        // The position is rounded after the multiplication, the width before it, so narrow gaps
        // can appear. On a 480-wide layer in mode 5 a cell is 120 wide: channel 1 sits at 112 and
        // is 112 wide, ending at 224, while channel 2 starts at 240.
        ca.stRect.s32X = int32_t((W / g.cols * (i % g.cols)) & ~15u);
        ca.stRect.s32Y = int32_t((H / g.rows * (i / g.cols)) & ~15u);
        ca.stRect.u32Width = (W / g.cols) & ~15u;
        ca.stRect.u32Height = (H / g.rows) & ~1u;
        ca.u32FifoDepth = fifoDepth;
        r = KZ_VO_SetChnAttr(layer, i, &ca);
        if (r == 0)
            r = KZ_VO_EnableChn(layer, i);
        // Channels enabled in earlier rounds stay enabled here; StartVO follows a failure with
        // StopVOChnl.
        if (r != 0) {
            KZ_LOGE(TAG, "failed with %#x!", (unsigned)r);
            return r;
        }
    }
    return 0;
}

int32_t StopVOChnl(uint32_t layer, uint32_t mode)
{
    const uint32_t n = GetVOChnNum(mode);
    for (uint32_t i = 0; i < n; ++i) {
        int32_t r = KZ_VO_DisableChn(layer, i);
        if (r != 0) {
            KZ_LOGE(TAG, "failed with %#x!", (unsigned)r);
            return r;
        }
    }
    return 0;
}

int32_t StartVO(VOConfig *cfg)
{
    if (!cfg)
        return -1;
    const uint32_t dev = cfg->u32DevId;
    int32_t r = StartVODev(dev, &cfg->stPubAttr);
    if (r != 0)
        return r;
    // Limited to the size of astLayer; StopVO applies the same limit and so walks the same layers.
    const uint32_t n = cfg->u32LayerNum < VO_MAX_LAYERS ? cfg->u32LayerNum : VO_MAX_LAYERS;
    for (uint32_t i = 0; i < n; ++i) {
        VOLayerCfg &l = cfg->astLayer[i];
        // Writes into the caller's record: the common depth replaces whatever the layer's
        // attributes held, and the channels get the same value below.
        l.stAttr.u32FifoDepth = cfg->u32FifoDepth;
        r = StartVOLayer(l.u32LayerId, &l.stAttr);
        if (r != 0) {
            StopVODev(dev);
            return r;
        }
        r = StartVOChnl(l.u32LayerId, l.u32ChnMode, cfg->u32FifoDepth);
        if (r != 0) {
            StopVOChnl(l.u32LayerId, l.u32ChnMode);
            StopVOLayer(l.u32LayerId);
            StopVODev(dev);
            return r;
        }
        r = KZ_VO_BindVideoLayer(l.u32LayerId, dev);
        if (r != 0) {
            KZ_LOGE(TAG, "failed with %#x!", (unsigned)r);
            StopVOChnl(l.u32LayerId, l.u32ChnMode);
            StopVOLayer(l.u32LayerId);
            StopVODev(dev);
            return r;
        }
    }
    if (cfg->bGraphicLayer) {
        r = KZ_VO_BindGraphicLayer(cfg->u32GraphicLayer, dev);
        if (r != 0) {
            KZ_LOGE(TAG, "failed with %#x!", (unsigned)r);
            // With no layer in use there is nothing to take down, and n - 1 would wrap around.
            if (n > 0) {
                const VOLayerCfg &l = cfg->astLayer[n - 1];
                StopVOChnl(l.u32LayerId, l.u32ChnMode);
                StopVOLayer(l.u32LayerId);
            }
            StopVODev(dev);
            return r;
        }
    }
    return 0;
}

int32_t StopVO(VOConfig *cfg)
{
    if (!cfg)
        return 0;
    const uint32_t dev = cfg->u32DevId;
    const uint32_t n = cfg->u32LayerNum < VO_MAX_LAYERS ? cfg->u32LayerNum : VO_MAX_LAYERS;
    for (uint32_t i = 0; i < n; ++i) {
        const VOLayerCfg &l = cfg->astLayer[i];
        StopVOChnl(l.u32LayerId, l.u32ChnMode);
        StopVOLayer(l.u32LayerId);
        KZ_VO_UnBindVideoLayer(l.u32LayerId, dev);
    }
    if (cfg->bGraphicLayer)
        KZ_VO_UnBindGraphicLayer(cfg->u32GraphicLayer, dev);
    StopVODev(dev);
    return 1;
}
