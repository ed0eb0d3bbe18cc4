// Capture devices: the sensor interface set-up from a device's stored
// attribute, the device stop, and the raw and info dumps of the sensor
// interface's write DMA.
#include <string.h>

#include "kz_isp_fw_dev.h"
#include "kz_isp_hal.h"
#include "kz_isp_sif.h"

namespace {

constexpr uint32_t kRange = 0x8001010Au, kUnsupported = 0x80010180u;

isp_dev_pdb_t *devRecord(uint32_t dev) {
    isp_dev_pdb_t *r = nullptr;
    return kz_cam_pdb_get_dev_attr_inner(dev, &r) == 0 ? r : nullptr;
}

bool phyShare(const isp_dev_pdb_t &r) {
    if (r.nPreSrc == 0)
        return false;
    bool work1 = r.eDevWorkMode == 1;
    return work1 ? r.bIspBypass == 1 : r.bIspBypass != 1;
}

// The highest device of a sensor type, or -1 for a type not supported.
int maxDev(uint32_t type) {
    switch (type) {
    case 0: case 1: case 7: return 4;
    case 2: return 2;
    case 3: return 0;
    case 4: case 5: case 6: return 1;
    default: return -1;
    }
}

bool rawBitsValid(uint32_t bits) {
    return bits == 8 || bits == 10 || bits == 12 || bits == 14 || bits == 16 || bits == 20 || bits == 21;
}

int32_t configFailed(uint32_t id) {
    KZ_ISP_LOG_ERR("sif sensor %d config fialed...\n", static_cast<int>(id));
    return -1;
}

sif_grp grp(uint16_t a, uint16_t b, uint16_t c, uint16_t d) { return sif_grp{{a, b, c, d}}; }

int32_t mipiSetup(const isp_dev_pdb_t &r) {
    sif_mipi_attr m;
    memset(&m, 0, sizeof(m));
    m.port = r.nDevId;
    m.start_x = r.nStartX;
    m.start_y = r.nStartY;
    m.bit_width = r.nRawBits;
    m.dol_num = r.eSnsMode;
    m.skip_non_img = static_cast<uint8_t>(r.bIspBypass);
    m.unused0 = r.bHMirror;
    m.data_mode = r.eSkipFrame;
    m.hdr_mode = r.bHdr;
    m.li_en = r.eLineInfoMode;
    m.split = r.bDolSplit;
    m.delay_en = 0;
    m.delay_value = 64;
    if (r.eDevWorkMode == 1) {
        isp_rxtx_pdb_t *rx = nullptr;
        if (kz_cam_pdb_get_rxtx_attr_inner(r.nDevId, &rx) != 0 || !rx)
            return configFailed(r.nDevId);
        m.width = rx->nWidth;
        m.height = rx->nHeight;
        if (m.bit_width == 21) {
            m.bit_width = 8;
            m.dol_num = 1;
        }
    } else {
        m.width = r.nWidth;
        m.height = r.nHeight;
        if (m.bit_width == 20) {
            m.bit_width = 8;
            if (r.eSnsType == 1)
                m.width *= 2;
        }
    }
    const uint16_t *li = r.nLineInfo; // mask 0, set 0, mask 1, set 1, ...
    KZ_ISP_LOG_INFO("sensor %d, dol_num:%d, raw_type:%d, LineInfoMode:%d, 0x%x-0x%x, 0x%x-0x%x, 0x%x-0x%x, 0x%x-0x%x\n",
                    static_cast<int>(r.nDevId), static_cast<int>(m.dol_num), static_cast<int>(m.bit_width),
                    r.eLineInfoMode, li[0], li[1], li[2], li[3], li[4], li[5], li[6], li[7]);
    if (phyShare(r) && (r.nDevId == 0 || r.nDevId == 2) && r.eSnsMode == 2) {
        if (r.bDolSplit) {
            KZ_ISP_LOG_ERR("dev_id:%d, 2 dol split en was not support \n", static_cast<int>(r.nDevId));
            return -1;
        }
        m.dol_num = 1;
        m.hdr_mode = 0;
        m.share_phy = 1;
    }
    KZ_ISP_LOG_INFO("sif sensor %d, pre_src:%d, phy_share:%d, dol_num:%d\n", static_cast<int>(r.nDevId),
                    static_cast<int>(r.nPreSrc), m.share_phy, static_cast<int>(m.dol_num));
    const uint16_t dt = static_cast<uint16_t>(convert_rawtype_2_csi_datatype(m.bit_width));
    if (m.dol_num != 0) {
        if (r.eLineInfoMode > 1) {
            KZ_ISP_LOG_ERR("dev_id:%d, not support sen_line_mode:%d\n", static_cast<int>(r.nDevId), r.eLineInfoMode);
            return -1;
        }
        m.li[0] = r.eLineInfoMode ? li[1] : 0;
        m.li[1] = r.eLineInfoMode ? li[0] : 0xFFF;
        m.img[0] = grp(0, r.bNonImgEnable ? 0x3F : dt, 0x3F, 0x3F);
        if (r.eSnsType == 1)
            m.img[0].v[1] = 0x1E;
        m.non_img[0] = grp(static_cast<uint16_t>(r.bNonImgEnable), r.nNonImgVC, r.nNonImgDT, 0);
        if (m.dol_num >= 2) {
            m.img[1] = grp(1, dt, 0x3F, 0x3F);
            m.li[2] = 0;
            m.li[3] = 0xFFF;
            m.hdr_l2s = 32;
            m.non_img[1] = grp(0, 0, 0x3F, 0);
        }
        if (m.dol_num >= 3) {
            m.img[2] = grp(2, dt, 0x3F, 0x3F);
            m.li[4] = 0;
            m.li[5] = 0xFFF;
            m.hdr_s2vs = 0;
            m.non_img[2] = grp(0, 0, 0x3F, 0);
        }
    }
    if (kz_isp_sif_setup(SIF_CTRL_MIPI, &m) != 0)
        return configFailed(m.port);
    if (m.share_phy) {
        m.port++;
        m.img[0].v[0] = 1;
        m.non_img[0].v[1] = 1;
        uint16_t vc = m.port == 1 ? 3 : 1;
        m.img[1] = grp(vc, 0x3F, 0x3F, 0x3F);
        m.non_img[1].v[1] = vc;
        m.non_img[1].v[2] = 0x3F;
        if (r.eLineInfoMode == 1) {
            m.img[0].v[0] = 0;
            m.img[0].v[1] = dt;
            m.li[0] = li[3];
            m.li[1] = li[2];
        }
        if (kz_isp_sif_setup(SIF_CTRL_MIPI, &m) != 0)
            return configFailed(m.port);
    }
    sif_qos_attr q;
    const uint32_t qos[2] = {0xF0F08, 7};
    memcpy(q.q, qos, sizeof(q.q));
    if (kz_isp_sif_setup(SIF_CTRL_QOS, &q) != 0) {
        KZ_ISP_LOG_ERR("sif sensor %d Qos setup fialed...\n", static_cast<int>(r.nDevId));
        return -1;
    }
    return 0;
}

// The device's window and depth into a sensor interface record.
template <class Attr> void window(Attr &a, const isp_dev_pdb_t &r) {
    a.width = r.nWidth;
    a.height = r.nHeight;
    a.start_x = r.nStartX;
    a.start_y = r.nStartY;
    a.bit_width = r.nRawBits;
}

int32_t lvdsSetup(const isp_dev_pdb_t &r) {
    sif_lvds_attr a;
    memset(&a, 0, sizeof(a));
    a.port = r.nDevId;
    window(a, r);
    a.unused0 = r.bHMirror;
    a.data_mode = 1;
    a.hdr_mode = r.bHdr;
    a.dol_num = r.eSnsMode;
    a.split = r.bDolSplit;
    a.delay_value = 64;
    a.opt12 = r.nIntfBytes[0];
    a.opt23 = r.nIntfBytes[1];
    memcpy(a.li_sec, r.nIntfAttr, sizeof(a.li_sec)); // the four sync codes
    const uint16_t dt = static_cast<uint16_t>(convert_rawtype_2_csi_datatype(r.nRawBits));
    if (r.eSnsMode >= 1) {
        a.li[1] = 0xFFF;
        a.img[0] = grp(0, dt, 0x3F, 0x3F);
        a.non_img[0] = grp(0, 0, 0x3F, 0);
    }
    if (r.eSnsMode >= 2) {
        a.img[1] = grp(1, dt, 0x3F, 0x3F);
        a.li[2] = 0;
        a.li[3] = 0xFFF;
        a.hdr_l2s = 32;
        a.non_img[1] = grp(0, 0, 0x3F, 0);
    }
    return kz_isp_sif_setup(SIF_CTRL_LVDS, &a) == 0 ? 0 : configFailed(r.nDevId);
}

int32_t dvpSetup(const isp_dev_pdb_t &r) {
    sif_dvp_attr a;
    memset(&a, 0, sizeof(a));
    window(a, r);
    return kz_isp_sif_setup(SIF_CTRL_DVP, &a) == 0 ? 0 : configFailed(r.nDevId);
}

int32_t btSetup(const isp_dev_pdb_t &r) {
    sif_bt_attr a;
    memset(&a, 0, sizeof(a));
    a.port = r.nDevId;
    window(a, r);
    a.bt0 = r.nIntfBytes[0];
    a.bt4 = r.nIntfBytes[1];
    a.bt5 = r.nIntfBytes[2];
    a.unused0 = 1;                            // the enable field
    a.data_mode = r.nRawBits == 10 ? 1 : 0;   // the 10-bit flag
    a.bt16 = r.eSnsType == 4 ? 1 : 0;         // BT.601
    a.bt17 = r.eSnsType == 6 ? 1 : 0;         // BT.1120
    return kz_isp_sif_setup(SIF_CTRL_BT, &a) == 0 ? 0 : configFailed(r.nDevId);
}

int32_t tpgSetup(const isp_dev_pdb_t &r) {
    sif_tpg_attr a;
    memset(&a, 0, sizeof(a));
    a.port = r.nDevId;
    a.width = r.nWidth;
    a.height = r.nHeight;
    a.bit_width = r.nRawBits;
    a.mode2 = r.eSnsMode ? r.eSnsMode - 1 : 0;
    a.pclk = 533333333;
    a.fps = 30;
    a.vblank = 0x80000;
    a.pattern_mode = 1;
    a.value12 = 64;
    a.value12b = 4;
    a.flag0 = 1;
    return kz_isp_sif_setup(SIF_CTRL_TPG, &a) == 0 ? 0 : configFailed(r.nDevId);
}

uint32_t chnCount(const isp_dev_pdb_t &r) { return r.bDolSplit ? r.eSnsMode : 1; }

// Gives back the frame queues of channels 1..n of a capture.
void dropQueues(uint32_t dev, uint32_t n, int raw) {
    for (uint32_t k = 1; k <= n; ++k)
        ISP_SYS_SIF_DISPATCHER_DESTORY(isp_fw_dev_capture_chn(dev, k, raw));
}

int32_t makeQueues(uint32_t dev, const isp_dev_pdb_t &r, int raw) {
    uint32_t n = chnCount(r);
    for (uint32_t k = 1; k <= n; ++k) {
        uint32_t c = isp_fw_dev_capture_chn(dev, k, raw);
        KZ_ISP_LOG_DBG("sns_id: %d, chn_id: %d \n", static_cast<int>(dev), static_cast<int>(c));
        if (ISP_SYS_SIF_DISPATCHER_CREATE(c) != 0) {
            KZ_ISP_LOG_ERR("isp sif buffer pool create failed...\n");
            dropQueues(dev, k - 1, raw); // nothing of a refused start stays
            return -1;
        }
    }
    return 0;
}

int32_t freeQueues(uint32_t dev, const isp_dev_pdb_t &r, int raw) {
    uint32_t n = chnCount(r);
    for (uint32_t k = 1; k <= n; ++k)
        if (ISP_SYS_SIF_DISPATCHER_DESTORY(isp_fw_dev_capture_chn(dev, k, raw)) != 0) {
            KZ_ISP_LOG_ERR("isp sif buffer pool create failed...\n");
            return -1;
        }
    return 0;
}

int32_t irqOn(uint32_t dev, uint32_t bits) {
    if (!bits)
        return 0;
    int32_t r = HAL_register_ISP_INT_callback(dev, 0, bits, nullptr, nullptr);
    if (r < 0)
        KZ_ISP_LOG_ERR("sif wdma irq unmask.\n");
    return r;
}

void irqOff(uint32_t dev, uint32_t bits) {
    if (bits && HAL_unregister_ISP_INT_callback(dev, 0, bits) < 0)
        KZ_ISP_LOG_ERR("sif wdma irq unmask.\n");
}

struct Bound {
    isp_dev_pdb_t *rec = nullptr;
    uint32_t pipe = 0;
    int32_t err = 0;
};

// The pipe bound to a device: false when the device is not bound.
bool boundPipe(uint32_t dev, uint32_t *pipe) {
    KZ_VIN_DEV_BIND_PIPE_T bind;
    memset(&bind, 0, sizeof(bind));
    if (kz_cam_pdb_get_dev_bind_attr(dev, &bind) != 0 || bind.nNum == 0 || bind.nPipeId[0] > 7)
        return false;
    *pipe = bind.nPipeId[0];
    return true;
}

Bound bound(uint32_t dev) {
    Bound b;
    if (!(b.rec = devRecord(dev))) {
        b.err = static_cast<int32_t>(ISP_FW_ERR_DUMP_ATTR);
        return b;
    }
    if (!boundPipe(dev, &b.pipe))
        b.err = static_cast<int32_t>(ISP_FW_ERR_DUMP_PIPE);
    return b;
}

bool isPair(uint32_t dev, const isp_dev_pdb_t &r) { return (dev == 0 || dev == 2) && r.eSnsMode == 2; }

} // namespace

extern "C" {

uint32_t convert_rawtype_2_csi_datatype(uint32_t raw_bits) {
    switch (raw_bits) {
    case 8: return 0x2A;
    case 10: return 0x2B;
    case 12: return 0x2C;
    case 14: return 0x2D;
    default: KZ_ISP_LOG_WARN("Unsupported raw type (%d) for mipi csi ...\n", static_cast<int>(raw_bits)); return 0x10;
    }
}

uint32_t isp_fw_dev_capture_chn(uint32_t dev, uint32_t k, int raw) {
    uint32_t c = k <= 1 ? 2 * dev : 2 * (dev + k);
    return raw ? c + 1 : c;
}

uint32_t isp_fw_dev_capture_irq(uint32_t dev, int raw, int split, uint32_t sns_mode) {
    static const uint32_t kRaw[4][2] = {{0x201, 0x2201}, {0x802, 0x8802}, {0x2004, 0x2004}, {0x8008, 0x8008}};
    static const uint32_t kInfo[4][2] = {{0x101, 0x1101}, {0x402, 0x4402}, {0x1004, 0x1004}, {0x4008, 0x4008}};
    if (dev > 3)
        return 0;
    uint32_t bits = (raw ? kRaw : kInfo)[dev][split ? 1 : 0];
    if (dev == 0 && split && sns_mode == 3)
        bits |= raw ? 0x8000u : 0x4000u; // device 3's channels too
    return bits;
}

int32_t kz_isp_fw_dev_setup(uint32_t dev) {
    isp_dev_pdb_t *r = devRecord(dev);
    if (!r)
        return static_cast<int32_t>(ISP_FW_ERR_DEV_ATTR);
    if (r->bEnable == 1) {
        KZ_ISP_LOG_WARN("device %d is enabled...\n", static_cast<int>(dev));
        return 0;
    }
    // The stored attribute is checked again before anything is written.
    int top = maxDev(r->eSnsType);
    if (top < 0) {
        KZ_ISP_LOG_ERR("SNS type unsupported (%d) ... ... \n", static_cast<int>(r->eSnsType));
        return static_cast<int32_t>(kUnsupported);
    }
    if (r->nDevId > static_cast<uint32_t>(top)) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n",
                       static_cast<int>(r->nDevId), 0, top);
        return static_cast<int32_t>(kRange);
    }
    if (!rawBitsValid(r->nRawBits)) {
        KZ_ISP_LOG_ERR("dev_id:%d, raw bits %d is invalid\n", static_cast<int>(dev), static_cast<int>(r->nRawBits));
        return static_cast<int32_t>(kRange);
    }
    kz_cam_pdb_dev_lock();
    r->bEnable = 1;
    uint8_t sel[10] = {};
    isp_get_ife_sub_pipe_sel(0, sel);
    sel[9] = 0;
    for (uint32_t d = 0; d < 4; ++d)
        if (const isp_dev_pdb_t *o = devRecord(d)) {
            uint32_t bit = 1u << (o->nDevId & 3u);
            sel[5] = static_cast<uint8_t>(o->eSnsType == 7 ? (sel[5] | bit) : (sel[5] & ~bit));
        }
    if (phyShare(*r) && r->nDevId == 0 && r->eSnsMode == 2)
        sel[4] = 1;
    sel[1] = 1;
    isp_set_ife_sub_pipe_sel(0, sel);
    kz_cam_pdb_dev_unlock();
    switch (r->eSnsType) {
    case 0: case 1: return mipiSetup(*r);
    case 2: return lvdsSetup(*r);
    case 3: return dvpSetup(*r);
    case 4: case 5: case 6: return btSetup(*r);
    default: return tpgSetup(*r);
    }
}

int32_t kz_isp_fw_dev_stop(uint32_t dev) {
    isp_dev_pdb_t *r = devRecord(dev);
    if (!r)
        return static_cast<int32_t>(ISP_FW_ERR_DEV_ATTR);
    r->bEnable = 0;
    return static_cast<int32_t>(
        kz_isp_sif_stop(r->eSnsType == 7 ? SIF_CTRL_TPG_STOP : SIF_CTRL_CAP_STOP, r->nDevId));
}

int32_t isp_fw_dev_sif_wdma_cfg_start(uint32_t pipe, uint32_t dev, uint32_t pair, const isp_dev_pdb_t *rec) {
    if (!rec) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    KZ_ISP_LOG_DBG("sns_id: %d, sns_split_en: %d \n", static_cast<int>(dev), rec->bDolSplit);
    if (makeQueues(dev, *rec, 1) != 0)
        return -1;
    isp_wdma_cap_arg cap;
    memset(&cap, 0, sizeof(cap));
    cap.pipe = static_cast<uint8_t>(pipe);
    cap.enable = 1;
    cap.raw_bits = rec->nRawBits;
    cap.sns_type = rec->eSnsType;
    cap.width = rec->nWidth;
    cap.height = rec->nHeight;
    cap.dol_split = rec->bDolSplit;
    cap.pair = pair;
    cap.sns_mode = rec->eSnsMode;
    // A refused record ends the start: its queues go back, nothing is
    // registered.
    if (ISP_IO_SIF_IMG_WDMA_CAP(dev, &cap) < 0) {
        dropQueues(dev, chnCount(*rec), 1);
        return -1;
    }
    return irqOn(dev, isp_fw_dev_capture_irq(dev, 1, rec->bDolSplit, rec->eSnsMode));
}

int32_t isp_fw_dev_sif_wdma_cfg_stop(uint32_t pipe, uint32_t dev, uint32_t mode, const isp_dev_pdb_t *rec) {
    if (!rec) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    irqOff(dev, isp_fw_dev_capture_irq(dev, 1, rec->bDolSplit, rec->eSnsMode));
    isp_wdma_cap_arg cap;
    memset(&cap, 0, sizeof(cap));
    cap.pipe = static_cast<uint8_t>(pipe);
    cap.raw_bits = rec->nRawBits;
    cap.width = rec->nWidth;
    cap.height = rec->nHeight;
    cap.dol_split = rec->bDolSplit;
    cap.sns_mode = mode;
    int32_t result = 0;
    if (ISP_IO_SIF_IMG_WDMA_CAP(dev, &cap) < 0) {
        KZ_ISP_LOG_ERR("sif wdma stop fail.\n");
        result = -1;
    }
    if (freeQueues(dev, *rec, 1) != 0)
        return -1;
    return result;
}

int32_t isp_fw_dev_sif_dump_raw_start(uint32_t dev) {
    KZ_ISP_LOG_DBG("dev_id:%d start dumping sif raw\n", static_cast<int>(dev));
    Bound b = bound(dev);
    if (b.err)
        return b.err;
    if (isPair(dev, *b.rec)) {
        int32_t r = isp_fw_dev_sif_wdma_cfg_start(b.pipe, dev, 1, b.rec);
        return r != 0 ? r : isp_fw_dev_sif_wdma_cfg_start(b.pipe, dev + 1, 1, b.rec);
    }
    return isp_fw_dev_sif_wdma_cfg_start(b.pipe, dev, 0, b.rec);
}

int32_t isp_fw_dev_sif_dump_raw_stop(uint32_t dev) {
    KZ_ISP_LOG_DBG("dev_id:%d stop dumping sif raw\n", static_cast<int>(dev));
    Bound b = bound(dev);
    if (b.err)
        return b.err;
    if (isPair(dev, *b.rec)) {
        int32_t r = isp_fw_dev_sif_wdma_cfg_stop(b.pipe, dev, 1, b.rec);
        int32_t r2 = isp_fw_dev_sif_wdma_cfg_stop(b.pipe, dev + 1, 1, b.rec);
        return r != 0 ? r : r2;
    }
    return isp_fw_dev_sif_wdma_cfg_stop(b.pipe, dev, b.rec->eSnsMode, b.rec);
}

int32_t isp_fw_dev_sif_dump_info_start(uint32_t dev) {
    uint32_t pipe;
    if (!boundPipe(dev, &pipe))
        return static_cast<int32_t>(ISP_FW_ERR_DUMP_PIPE);
    isp_dev_pdb_t *r = devRecord(dev);
    if (!r)
        return static_cast<int32_t>(ISP_FW_ERR_DUMP_ATTR);
    uint32_t w = 0, h = 0;
    if (r->eDevWorkMode == 1) {
        isp_rxtx_pdb_t *rx = nullptr;
        if (kz_cam_pdb_get_rxtx_attr_inner(dev, &rx) != 0 || !rx)
            return static_cast<int32_t>(ISP_FW_ERR_DUMP_ATTR);
        w = rx->nWidth;
        h = rx->nHeight;
    }
    if (makeQueues(dev, *r, 0) != 0)
        return -1;
    isp_wdma_cap_arg cap;
    memset(&cap, 0, sizeof(cap));
    cap.pipe = static_cast<uint8_t>(pipe);
    cap.enable = 1;
    cap.raw_bits = r->nRawBits;
    cap.width = w;
    cap.height = h;
    cap.dol_split = r->bDolSplit;
    cap.sns_mode = r->eSnsMode;
    if (ISP_IO_SIF_NON_IMG_WDMA_CAP(dev, &cap) < 0) {
        dropQueues(dev, chnCount(*r), 0);
        return -1;
    }
    return irqOn(dev, isp_fw_dev_capture_irq(dev, 0, r->bDolSplit, r->eSnsMode));
}

int32_t isp_fw_dev_sif_dump_info_stop(uint32_t dev) {
    uint32_t pipe;
    if (!boundPipe(dev, &pipe))
        return static_cast<int32_t>(ISP_FW_ERR_DUMP_PIPE);
    isp_dev_pdb_t *r = devRecord(dev);
    if (!r)
        return static_cast<int32_t>(ISP_FW_ERR_DUMP_ATTR);
    irqOff(dev, isp_fw_dev_capture_irq(dev, 0, r->bDolSplit, r->eSnsMode));
    isp_wdma_cap_arg cap;
    memset(&cap, 0, sizeof(cap));
    cap.pipe = static_cast<uint8_t>(pipe);
    cap.dol_split = r->bDolSplit;
    cap.sns_mode = r->eSnsMode;
    int32_t result = 0;
    if (ISP_IO_SIF_NON_IMG_WDMA_CAP(dev, &cap) < 0) {
        KZ_ISP_LOG_ERR("sif wdma stop fail.\n");
        result = -1;
    }
    if (freeQueues(dev, *r, 0) != 0)
        return -1;
    return result;
}

int32_t isp_fw_dev_ife_dump_img_set(uint32_t pipe) {
    uint32_t dev;
    uint32_t r = kz_cam_pdb_get_devid_by_pipeid(pipe, &dev);
    if (r != 0) {
        KZ_ISP_LOG_ERR("need bind dev pipe first...\n");
        return static_cast<int32_t>(r);
    }
    if (kz_cam_pdb_get_work_mode(dev) != 1)
        return 0;
    isp_rxtx_pdb_t *rx = nullptr;
    if (kz_cam_pdb_get_rxtx_attr_inner(dev, &rx) != 0 || !rx)
        return static_cast<int32_t>(ISP_FW_ERR_DUMP_ATTR);
    uint32_t words[3] = {rx->nWidth, rx->nHeight,
                         static_cast<uint32_t>(kz_comm_calc_buf_size(static_cast<int32_t>(rx->nWidth), rx->nHeight,
                                                                     static_cast<int32_t>(rx->nDataBits), 0))};
    kz_cam_pdb_set_pipe_ife_img_dump_attr(pipe, words);
    return 0;
}

} // extern "C"
