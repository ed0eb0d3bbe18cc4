// The statistics engine drivers: AE at 0x18000, AWB devices 0 and 1 at
// 0x12000 and 0x13000, AF at 0x19000, written through the IFE buffers of a
// pipe and exposure channel.
#include <stdlib.h>

#include "kz_isp_drv.h"

namespace {

constexpr uint32_t kErrAeCtx = 0xA002u;
constexpr uint32_t kErrAwbCtx = 0xA101u;

uint32_t mask(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

// Read-modify-write of one field.
void field(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t shift, uint32_t width, uint32_t value) {
    uint32_t m = mask(width) << shift;
    uint32_t old = IFE_VREG_IO_READ32(pipe, chn, off);
    IFE_VREG_IO_WRITE32(pipe, chn, off, (old & ~m) | ((value << shift) & m));
}

// Four fields of one word, `width` bits each from bits 0, 8, 16 and 24,
// in one write: a running pipe's increment table has room for a module's
// words, not for a write per field.
void lanes(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t width, const uint8_t v[4]) {
    uint32_t m = 0, bits = 0;
    for (uint32_t lane = 0; lane < 4; ++lane) {
        m |= mask(width) << (8 * lane);
        bits |= (static_cast<uint32_t>(v[lane]) & mask(width)) << (8 * lane);
    }
    const uint32_t old = IFE_VREG_IO_READ32(pipe, chn, off);
    IFE_VREG_IO_WRITE32(pipe, chn, off, (old & ~m) | bits);
}

// Two fields of one word: `lo` in bits 0.. and `hi` from bit 16.
void pair(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t lo, uint32_t loBits, uint32_t hi, uint32_t hiBits) {
    uint32_t m = mask(loBits) | (mask(hiBits) << 16);
    uint32_t old = IFE_VREG_IO_READ32(pipe, chn, off);
    IFE_VREG_IO_WRITE32(pipe, chn, off, (old & ~m) | (lo & mask(loBits)) | ((hi & mask(hiBits)) << 16));
}

void whole(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t value) { IFE_VREG_IO_WRITE32(pipe, chn, off, value); }

// The memory-bus write address: (physical - 0x40000000) / 8 in bits 0-29.
void writeAddr(uint32_t pipe, uint32_t chn, uint32_t off, uint64_t addr) {
    field(pipe, chn, off, 0, 30, (static_cast<uint32_t>(addr) - 0x40000000u) / 8u);
}

uint32_t checkArgs(const IspDrvHandle *h, uint32_t pipe, uint32_t chn) {
    if (pipe > 7) {
        KZ_ISP_LOG_ERR("Error: pipe[%d] is invalid\n", static_cast<int>(pipe));
        return ISP_DRV_ERR_RANGE;
    }
    if (chn > 2) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", static_cast<int>(chn));
        return ISP_DRV_ERR_RANGE;
    }
    if (!h) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    return 0;
}

// A new context for channel 0 (any earlier one is given back).
uint32_t newCtx(IspDrvHandle *h, int slot) {
    free(h->slot[slot]);
    h->slot[slot] = calloc(1, sizeof(IspStatCtx));
    if (!h->slot[slot]) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_DRV_ERR_NULL;
    }
    return 0;
}

// Whether this setup writes the region grid: every setup of a
// multi-frame pipe, otherwise the first of the context. Null when the
// pipe record is missing (the setup is refused).
const isp_pipe_pdb_t *pipeRecord(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0)
        return nullptr;
    return rec;
}

bool roiNow(const isp_pipe_pdb_t *rec, uint8_t &flag) {
    if (rec->ePipeDataSrc == 1)
        return true;
    if (flag)
        return false;
    flag = 1;
    return true;
}

uint32_t checkSetup(const IspDrvHandle *h, uint32_t pipe, uint32_t chn, const void *cfg,
                    const isp_pipe_pdb_t **rec) {
    uint32_t r = checkArgs(h, pipe, chn);
    if (r)
        return r;
    if (!cfg) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    *rec = pipeRecord(pipe);
    if (!*rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t kz_ae_init(IspDrvHandle *h, uint32_t unused, uint64_t addr, uint8_t pipe, uint8_t chn) {
    (void)unused;
    uint32_t r = checkArgs(h, pipe, chn);
    if (r)
        return r;
    if (chn == 0 && (r = newCtx(h, ISP_DRV_SLOT_AE)) != 0)
        return r;
    field(pipe, chn, ISP_AE_BASE, 8, 8, 0x12);
    field(pipe, chn, ISP_AE_BASE, 0, 1, 0);
    if (IspStatCtx *c = static_cast<IspStatCtx *>(h->slot[ISP_DRV_SLOT_AE]))
        c->chn[chn] = {1, 15, 1};
    writeAddr(pipe, chn, ISP_AE_BASE + 0x3C, addr);
    return 0;
}

uint32_t kz_ae_config_setup(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const ae_stat_config *cfg) {
    const isp_pipe_pdb_t *rec = nullptr;
    uint32_t r = checkSetup(h, pipe, chn, cfg, &rec);
    if (r)
        return r;
    IspStatCtx *c = static_cast<IspStatCtx *>(h->slot[ISP_DRV_SLOT_AE]);
    if (!c)
        return kErrAeCtx;
    const uint32_t b = ISP_AE_BASE;
    whole(pipe, chn, b + 0x14, (cfg->sat_thr[0] & 0x3FFu) | ((cfg->sat_thr[1] & 0x3FFu) << 16));
    whole(pipe, chn, b + 0x18, (cfg->sat_thr[2] & 0x3FFu) | ((cfg->sat_thr[3] & 0x3FFu) << 16));
    if (roiNow(rec, c->roi_done)) {
        pair(pipe, chn, b + 0x08, cfg->roi_h_off, 13, cfg->roi_v_off, 13);
        pair(pipe, chn, b + 0x0C, cfg->roi_h_num, 6, cfg->roi_v_num, 6);
        pair(pipe, chn, b + 0x10, cfg->roi_h_size, 10, cfg->roi_v_size, 10);
        for (uint32_t w = 0; w < 3; ++w) {
            pair(pipe, chn, b + 0x20 + 8 * w, cfg->hist[w].h_off, 13, cfg->hist[w].v_off, 12);
            pair(pipe, chn, b + 0x24 + 8 * w, cfg->hist[w].h_size, 13, cfg->hist[w].v_size, 12);
        }
    }
    const IspStatChnCtx &k = c->chn[chn];
    whole(pipe, chn, b + 0x38, (k.qos & 0xFu) | ((k.burst_len & 0xFu) << 4));
    field(pipe, chn, b + 0x1C, 0, 14, cfg->blc_offset);
    whole(pipe, chn, b + 0x04,
          (cfg->input_sel == 0 ? 1u : 0u) | ((k.bit_mux & 1u) << 1) | ((cfg->hdr_mode & 1u) << 2));
    field(pipe, chn, b, 8, 8, 0x4C);
    field(pipe, chn, b, 0, 1, 1);
    return 0;
}

uint32_t kz_ae_deinit(IspDrvHandle *h, uint32_t pipe, uint32_t chn) {
    (void)chn;
    if (pipe > 7)
        return ISP_DRV_ERR_RANGE;
    if (!h)
        return ISP_DRV_ERR_NULL;
    free(h->slot[ISP_DRV_SLOT_AE]);
    h->slot[ISP_DRV_SLOT_AE] = nullptr;
    return 0;
}

uint32_t kz_awb_init(IspDrvHandle *h, uint32_t unused, uint64_t addr, uint8_t pipe, uint8_t chn, uint32_t dev) {
    (void)unused;
    uint32_t r = checkArgs(h, pipe, chn);
    if (r)
        return r;
    if (dev > 1) {
        KZ_ISP_LOG_ERR("awb init failed, not support dev[%d]\n", static_cast<int>(dev));
        return ISP_DRV_ERR_FAILED;
    }
    const uint32_t b = ISP_AWB_BASE(dev);
    const int slot = dev ? ISP_DRV_SLOT_AWB1 : ISP_DRV_SLOT_AWB0;
    if (chn == 0 && (r = newCtx(h, slot)) != 0)
        return r;
    field(pipe, chn, b, 0, 1, 0);
    if (IspStatCtx *c = static_cast<IspStatCtx *>(h->slot[slot]))
        c->chn[chn] = {0, 15, 1};
    else
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
    writeAddr(pipe, chn, b + 0x3C, addr);
    return 0;
}

uint32_t kz_awb_config_setup(IspDrvHandle *h, uint32_t pipe, uint32_t chn, uint32_t dev, const awb_stat_config *cfg) {
    uint32_t r = checkArgs(h, pipe, chn);
    if (r)
        return r;
    if (dev > 1) {
        KZ_ISP_LOG_ERR("awb config setup failed, not support dev[%d]\n", static_cast<int>(dev));
        return ISP_DRV_ERR_FAILED;
    }
    IspStatCtx *c = static_cast<IspStatCtx *>(h->slot[dev ? ISP_DRV_SLOT_AWB1 : ISP_DRV_SLOT_AWB0]);
    if (!c)
        return kErrAwbCtx;
    const isp_pipe_pdb_t *rec = nullptr;
    if ((r = checkSetup(h, pipe, chn, cfg, &rec)) != 0)
        return r;
    const uint32_t b = ISP_AWB_BASE(dev);
    pair(pipe, chn, b + 0x2C, cfg->sat_thr[0], 14, cfg->sat_thr[1], 14);
    pair(pipe, chn, b + 0x30, cfg->sat_thr[2], 14, cfg->sat_thr[3], 14);
    if (roiNow(rec, c->roi_done)) {
        pair(pipe, chn, b + 0x10, cfg->roi_h_off, 13, cfg->roi_v_off, 13);
        pair(pipe, chn, b + 0x14, cfg->roi_h_num, 7, cfg->roi_v_num, 6);
        pair(pipe, chn, b + 0x18, cfg->roi_h_size, 10, cfg->roi_v_size, 10);
    }
    pair(pipe, chn, b + 0x24, cfg->high_thr[0], 14, cfg->high_thr[1], 14);
    pair(pipe, chn, b + 0x28, cfg->high_thr[2], 14, cfg->high_thr[3], 14);
    pair(pipe, chn, b + 0x1C, cfg->low_thr[0], 14, cfg->low_thr[1], 14);
    pair(pipe, chn, b + 0x20, cfg->low_thr[2], 14, cfg->low_thr[3], 14);
    field(pipe, chn, b + 0x04, 3, 1, cfg->y_mode);
    field(pipe, chn, b + 0x04, 2, 1, cfg->grgb_sel);
    pair(pipe, chn, b + 0x08, cfg->coeff[0], 12, cfg->coeff[2], 12);
    field(pipe, chn, b + 0x0C, 0, 12, cfg->coeff[1]);
    const IspStatChnCtx &k = c->chn[chn];
    field(pipe, chn, b + 0x38, 0, 8, (k.qos & 0xFu) | ((k.burst_len & 0xFu) << 4));
    field(pipe, chn, b + 0x34, 0, 14, 0);
    field(pipe, chn, b + 0x04, 0, 4,
          (cfg->input_sel == 0 ? 1u : 0u) | ((k.bit_mux & 1u) << 1) | ((cfg->grgb_sel & 1u) << 2) |
              ((cfg->y_mode & 1u) << 3));
    field(pipe, chn, b, 0, 1, 1);
    return 0;
}

uint32_t kz_awb_deinit(IspDrvHandle *h, uint32_t pipe, uint32_t chn) {
    (void)chn;
    if (pipe > 7)
        return ISP_DRV_ERR_RANGE;
    if (!h)
        return ISP_DRV_ERR_NULL;
    for (int s : {ISP_DRV_SLOT_AWB0, ISP_DRV_SLOT_AWB1}) {
        free(h->slot[s]);
        h->slot[s] = nullptr;
    }
    return 0;
}

uint32_t kz_af_init(IspDrvHandle *h, uint32_t unused, uint64_t addr, uint8_t pipe, uint8_t chn) {
    (void)unused;
    uint32_t r = checkArgs(h, pipe, chn);
    if (r)
        return r;
    if (chn == 0 && (r = newCtx(h, ISP_DRV_SLOT_AF)) != 0)
        return r;
    const uint32_t b = ISP_AF_BASE;
    field(pipe, chn, b, 0, 1, 0);
    field(pipe, chn, b, 8, 8, 0x37);
    field(pipe, chn, b + 0x0C, 16, 8, 0);
    IFE_VREG_IO_WRITE32(pipe, chn, b + 0x134, IFE_VREG_IO_READ32(pipe, chn, b + 0x134) | 0xFFu);
    writeAddr(pipe, chn, b + 0x138, addr);
    return 0;
}

uint32_t kz_af_config_setup(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const af_stat_config *cfg) {
    const isp_pipe_pdb_t *rec = nullptr;
    uint32_t r = checkSetup(h, pipe, chn, cfg, &rec);
    if (r)
        return r;
    // A setup before the engine's init is refused: it has no region flag.
    IspStatCtx *c = static_cast<IspStatCtx *>(h->slot[ISP_DRV_SLOT_AF]);
    if (!c) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    const uint32_t b = ISP_AF_BASE;
    pair(pipe, chn, b + 0x10, cfg->coeff[0], 12, cfg->coeff[2], 12);
    field(pipe, chn, b + 0x14, 0, 12, cfg->coeff[1]);
    for (uint32_t i = 0; i < 16; ++i)
        pair(pipe, chn, b + 0x18 + 4 * i, cfg->gamma_lut[2 * i], 14, cfg->gamma_lut[2 * i + 1], 14);
    field(pipe, chn, b + 0x58, 0, 14, cfg->gamma_lut[32]);
    for (uint32_t i = 0; i < 8; ++i)
        pair(pipe, chn, b + 0x5C + 4 * i, cfg->weight_lut[2 * i], 12, cfg->weight_lut[2 * i + 1], 12);
    field(pipe, chn, b + 0x08, 0, 3, cfg->scale_factor);
    for (uint32_t i = 0; i < 10; ++i)
        field(pipe, chn, b + 0x7C + 4 * i, 0, 17, cfg->v.iir[i]);
    auto hfilter = [&](const isp_af_hfilter &f, uint32_t iir, uint32_t fir) {
        for (uint32_t i = 0; i < 10; ++i)
            field(pipe, chn, b + iir + 4 * i, 0, 17, f.iir[i]);
        for (uint32_t wd = 0; wd < 3; ++wd) {
            const uint8_t taps[4] = {static_cast<uint8_t>(f.fir[4 * wd]), static_cast<uint8_t>(f.fir[4 * wd + 1]),
                                     static_cast<uint8_t>(f.fir[4 * wd + 2]), static_cast<uint8_t>(f.fir[4 * wd + 3])};
            lanes(pipe, chn, b + fir + 4 * wd, 7, taps);
        }
        field(pipe, chn, b + fir + 12, 0, 7, static_cast<uint8_t>(f.fir[12]));
    };
    hfilter(cfg->h1, 0xA4, 0xF4);
    hfilter(cfg->h2, 0xCC, 0x104);
    field(pipe, chn, b + 0x08, 3, 18, cfg->coring_thr);
    for (uint32_t wd = 0; wd < 4; ++wd)
        lanes(pipe, chn, b + 0x114 + 4 * wd, 5, &cfg->coring_lut[4 * wd]);
    pair(pipe, chn, b + 0x124, cfg->coring_lut[16], 5, cfg->coring_gain, 12);
    if (roiNow(rec, c->roi_done)) {
        pair(pipe, chn, b + 0x128, cfg->roi_h_off, 13, cfg->roi_v_off, 13);
        pair(pipe, chn, b + 0x12C, cfg->roi_h_num, 6, cfg->roi_v_num, 6);
        pair(pipe, chn, b + 0x130, cfg->roi_h_size, 10, cfg->roi_v_size, 10);
    }
    field(pipe, chn, b + 0x0C, 0, 14, cfg->blc_offset);
    whole(pipe, chn, b + 0x04,
          (cfg->input_sel == 0 ? 1u : 0u) | ((cfg->en_bit1 & 1u) << 1) | ((cfg->en_bit2 & 1u) << 2) |
              ((cfg->en_bit3 & 1u) << 3) | ((cfg->en_bit4 & 1u) << 4) | ((cfg->en_bit5 & 1u) << 5));
    field(pipe, chn, b, 0, 1, 1);
    return 0;
}

uint32_t kz_af_deinit(IspDrvHandle *h, uint32_t pipe, uint32_t chn) {
    if (pipe > 7 || chn > 2)
        return ISP_DRV_ERR_RANGE;
    if (!h)
        return ISP_DRV_ERR_NULL;
    free(h->slot[ISP_DRV_SLOT_AF]);
    h->slot[ISP_DRV_SLOT_AF] = nullptr;
    return 0;
}

} // extern "C"
