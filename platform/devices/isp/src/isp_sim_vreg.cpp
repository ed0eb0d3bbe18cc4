// The driver side of the virtual register command buffers: the module
// table, the pipe contexts in contiguous memory laid out by the shared word
// map, the replay of the initial command sequences into each pipe's
// effective register images (one per IFE channel, one per ITP partition)
// and the increment tables applied at every frame start.
#include "isp_sim_vreg.h"

#include <errno.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "isp_sim_internal.h"
#include "isp_sim_itp.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_sim.h"
#include "kz_isp_vreg.h"
#include "kz_sys.h"

namespace kzsim {
namespace {

constexpr uint32_t kIfeShadowBytes = 0x1B000;
constexpr uint32_t kItpShadowBytes = 0x1D000;
constexpr uint32_t kAlign = 128;

struct ModDef {
    const char *name;
    uint32_t first;
    uint32_t n;
    uint32_t trigMask; // on slot 0
};

// IFE modules (window offsets): the blocks of the register map, in the
// order the driver numbers them; 26 to 29 are the write-DMA modules. Each
// block's range reaches its last register: the defect pixel blocks their
// PDAF table (words 0x800 to 0x9FC), the black level its dark shading
// table (24 rows of 12 words from word 0x800), the lens shading table its
// 1,200 words; spare module 23 lies past that table.
const ModDef kIfe[VREG_IFE_MOD_NUM] = {
    {"ife_top", 0x00000, 64, 0},  {"tpg", 0x01000, 16, 0},      {"sif", 0x02000, 96, 0},
    {"ife_m3", 0x03000, 32, 0},   {"ife_m4", 0x04000, 32, 0},   {"ife_m5", 0x05000, 32, 0},
    {"dpc0", 0x06000, 640, 1},    {"blc", 0x07000, 800, 1},     {"wbc0", 0x08000, 16, 1},
    {"ife_m9", 0x09000, 19, 0},   {"ife_m10", 0x0A000, 32, 0},  {"ife_m11", 0x0B000, 32, 0},
    {"ife_m12", 0x0C000, 32, 0},  {"ife_m13", 0x0D000, 32, 0},  {"dpc1", 0x0E000, 640, 1},
    {"lsc_lut", 0x15000, 1200, 0}, {"awb0", 0x12000, 16, 1},    {"awb1", 0x13000, 16, 1},
    {"lsc", 0x14000, 64, 1},      {"ae", 0x18000, 16, 1},       {"af", 0x19000, 80, 1},
    {"ife_m21", 0x10000, 32, 0},  {"ife_m22", 0x11000, 32, 0},  {"ife_m23", 0x16400, 32, 0},
    {"ife_m24", 0x17000, 32, 0},  {"ife_m25", 0x1A000, 64, 0},  {"ife_wdma0", 0x1A100, 32, 1},
    {"ife_wdma1", 0x1A200, 32, 1}, {"ife_wdma2", 0x1A300, 32, 1}, {"ife_wdma3", 0x1A400, 32, 1},
};

// ITP modules (offsets from 0x80000); 18 to 23 are the DMA modules. Modules
// 11 and 12 are spare ranges above module 15: the library tests module 12
// up to the last offset of module 15, so below it that widened range would
// take the registers of CSC0, LCE and CSC1 (modules 13 to 15) and refuse
// them beyond its own slots. The colour correction module (9) spans its
// registers up to the last of its three 8-bit values at 0x23C, the CAC (1)
// up to its word 0x158, the bicubic lens shading table (3) its 1,200 words.
const ModDef kItp[VREG_ITP_MOD_NUM] = {
    {"itp_top", 0x00000, 64, 0},   {"cac", 0x06000, 88, 1},        {"lsc_bic", 0x08000, 64, 1},
    {"lsc_bic_lut", 0x09000, 1200, 0}, {"wbc1", 0x0C000, 16, 1},   {"rltm", 0x0E000, 256, 1},
    {"rltm_pregamma", 0x0F000, 512, 0}, {"rltm_log10", 0x0F800, 512, 0}, {"dem", 0x10000, 64, 0},
    {"clc", 0x11000, 144, 0},      {"gamma", 0x12000, 256, 1},     {"itp_m11", 0x16000, 32, 0},
    {"itp_m12", 0x16100, 32, 0},   {"csc0", 0x13000, 32, 0},       {"lce", 0x14000, 128, 1},
    {"csc1", 0x15000, 32, 1},      {"itp_m16", 0x02000, 32, 0},    {"itp_m17", 0x03000, 32, 0},
    {"itp_dma0", 0x1B000, 32, 1},  {"itp_dma1", 0x1B100, 32, 1},   {"itp_dma2", 0x1B200, 32, 1},
    {"itp_dma3", 0x1B300, 32, 1},  {"itp_dma4", 0x1B400, 32, 1},   {"itp_dma5", 0x1B500, 32, 1},
};

struct Pipe {
    uint64_t phys = 0;
    uint8_t *virt = nullptr;
    uint32_t size = 0;
    uint32_t chn = 0;
    uint32_t parts = 0;
    uint16_t slices[VREG_PART_NUM] = {};
    std::vector<uint32_t> ife[VREG_CHN_NUM];
    std::vector<uint32_t> itp[VREG_PART_NUM];
    // The words of each ITP partition that its own tile's sequences and
    // increments wrote (the rest of its image is the window's copy at the
    // pipe's creation).
    std::vector<uint8_t> itpOwn[VREG_PART_NUM];
    bool ifeHanded[VREG_CHN_NUM][2] = {};
    bool itpHanded[2] = {};
    uint32_t *w() const { return reinterpret_cast<uint32_t *>(virt); }
    uint8_t *at(uint32_t x) const { return w()[x] ? virt + (w()[x] - static_cast<uint32_t>(phys)) : nullptr; }
};

std::mutex g_mu;
Pipe *g_pipes[VREG_PIPE_NUM];
uint8_t *g_win = nullptr; // the ISP window: the hardware registers

// An image the hardware runs on: IFE channel 0 and ITP partition 0 of a
// pipe are also the window's words (the registers the library reads back
// straight from the window, such as the ITP bypass word).
struct Image {
    std::vector<uint32_t> &words;
    uint32_t winOff;            // where word 0 lies in the window, or ~0u
    std::vector<uint8_t> *own;  // the words written so far, or nullptr
    void set(uint32_t i, uint32_t v) {
        if (i >= words.size())
            return;
        words[i] = v;
        if (own && i < own->size())
            (*own)[i] = 1;
        if (winOff != ~0u && g_win)
            winStore(g_win, winOff + 4 * i, v);
    }
};

Image ifeImage(Pipe *p, uint32_t c) { return {p->ife[c], c == 0 ? 0u : ~0u, nullptr}; }
Image itpImage(Pipe *p, uint32_t q) { return {p->itp[q], q == 0 ? VREG_ITP_BASE : ~0u, &p->itpOwn[q]}; }

void fillTable(VregModTable *t) {
    memset(t, 0, sizeof(*t));
    for (uint32_t i = 0; i < VREG_MOD_NUM; ++i) {
        const ModDef &m = i < VREG_IFE_MOD_NUM ? kIfe[i] : kItp[i - VREG_IFE_MOD_NUM];
        VregModDesc &d = t->mod[i];
        d.idx = i < VREG_IFE_MOD_NUM ? i : i - VREG_IFE_MOD_NUM;
        d.first = m.first;
        d.last = m.first + 4 * (m.n - 1);
        d.size = 4 * m.n;
        d.reg_num = m.n;
        d.trig_slot = 0;
        d.trig_mask = m.trigMask;
        d.engine = i < VREG_IFE_MOD_NUM ? 0 : 1;
        strncpy(d.name, m.name, sizeof(d.name) - 1);
    }
}

// Lays out (or, with `p`, fills) the pipe's buffers after its context:
// returns the arena size.
uint32_t layout(Pipe *p, uint32_t chn, uint32_t parts, const uint16_t *slices) {
    uint32_t at = (VREG_CTX_BYTES + kAlign - 1) / kAlign * kAlign;
    auto put = [&](uint32_t x, uint32_t stride, uint32_t bytes) {
        if (p) {
            p->w()[x] = static_cast<uint32_t>(p->phys) + at;
            p->w()[x + stride] = bytes;
            p->w()[x + 2 * stride] = at; // the driver's handle: the offset in its arena
        }
        at += (bytes + kAlign - 1) / kAlign * kAlign;
    };
    for (uint32_t c = 0; c < chn; ++c)
        put(VREG_IFE_SHADOW(c), VREG_IFE_SHADOW_STRIDE, kIfeShadowBytes);
    put(VREG_ITP_SHADOW, 1, kItpShadowBytes);
    for (uint32_t c = 0; c < chn; ++c) {
        for (uint32_t m = 0; m < VREG_IFE_REG_MODS; ++m) {
            put(VREG_IFE_SEQ(c, m), VREG_IFE_MOD_STRIDE, VREG_CMD_SEQ_BYTES(kIfe[m].n));
            put(VREG_IFE_MAP(c, m), VREG_IFE_MOD_STRIDE, VREG_ADDR_MAP_BYTES(kIfe[m].n));
            for (uint32_t t = 0; t < 2; ++t)
                put(VREG_IFE_INC(c, t, m), VREG_IFE_MOD_STRIDE, VREG_INC_TBL_BYTES(kIfe[m].n));
        }
        for (uint32_t k = 0; k < VREG_IFE_DMA_MODS; ++k) {
            put(VREG_IFE_DMA_INFO(c, k), VREG_DMA_STRIDE, VREG_CMD_SEQ_BYTES(kIfe[26 + k].n));
            put(VREG_IFE_DMA_MAP(c, k), VREG_DMA_STRIDE, VREG_ADDR_MAP_BYTES(kIfe[26 + k].n));
        }
    }
    for (uint32_t j = 0; j < VREG_ITP_REG_MODS; ++j)
        for (uint32_t q = 0; q < parts; ++q) {
            put(VREG_ITP_SEQ(j, q), VREG_ITP_MOD_STRIDE, VREG_CMD_SEQ_BYTES(kItp[j].n));
            put(VREG_ITP_MAP(j, q), VREG_ITP_MOD_STRIDE, VREG_ADDR_MAP_BYTES(kItp[j].n));
            for (uint32_t t = 0; t < 2; ++t)
                put(VREG_ITP_INC(t, j, q), VREG_ITP_MOD_STRIDE, VREG_INC_TBL_BYTES(kItp[j].n));
        }
    for (uint32_t k = 0; k < VREG_ITP_DMA_MODS; ++k)
        for (uint32_t q = 0; q < parts; ++q)
            for (uint32_t s = 0; s < slices[q]; ++s) {
                put(VREG_ITP_DMA_INFO(k, q, s), VREG_ITP_DMA_STRIDE, VREG_CMD_SEQ_BYTES(kItp[18 + k].n));
                put(VREG_ITP_DMA_MAP(k, q, s), VREG_ITP_DMA_STRIDE, VREG_ADDR_MAP_BYTES(kItp[18 + k].n));
            }
    return at;
}

void freePipe(uint32_t pipe) {
    kz_isp_sim_itp_grid(pipe, nullptr);
    Pipe *p = g_pipes[pipe];
    if (!p)
        return;
    KZ_SYS_MemFree(p->phys, p->virt);
    delete p;
    g_pipes[pipe] = nullptr;
}

// Replays a command sequence into an image of register words.
void replay(const uint8_t *seq, uint32_t bytes, Image img) {
    if (!seq)
        return;
    uint32_t count;
    memcpy(&count, seq, 4);
    uint32_t cap = bytes > VREG_CMD_ENTRY_OFF ? (bytes - VREG_CMD_ENTRY_OFF) / 8 : 0;
    for (uint32_t i = 0; i < count && i < cap; ++i) {
        VregCmdEntry e;
        memcpy(&e, seq + VREG_CMD_ENTRY_OFF + 8 * i, 8);
        img.set(e.reg, e.value);
    }
}

// Applies a pending increment table and gives it back empty.
void applyInc(uint8_t *tbl, uint32_t bytes, Image img) {
    if (!tbl)
        return;
    uint32_t *t = reinterpret_cast<uint32_t *>(tbl);
    if (t[0] == 0)
        return;
    uint32_t cap = bytes > 8 ? (bytes - 8) / 8 : 0;
    for (uint32_t i = 0; i < t[1] && i < cap; ++i) {
        uint32_t off = t[2 + 2 * i], value = t[3 + 2 * i];
        img.set(off / 4, value);
    }
    t[0] = 0;
    t[1] = 0;
}

int create(VregCreateReq *req, const uint8_t *win) {
    if (req->pipe >= VREG_PIPE_NUM || req->chn_num == 0 || req->chn_num > VREG_CHN_NUM ||
        req->part_num > VREG_PART_NUM)
        return EINVAL;
    if (g_pipes[req->pipe])
        return EEXIST;
    Pipe *p = new Pipe;
    p->chn = req->chn_num;
    p->parts = req->part_num;
    for (uint32_t q = 0; q < p->parts; ++q)
        p->slices[q] = req->slice_num[q] > VREG_SLICE_NUM ? VREG_SLICE_NUM : req->slice_num[q];
    p->size = layout(nullptr, p->chn, p->parts, p->slices);
    void *v = nullptr;
    if (KZ_SYS_MemAlloc(&p->phys, &v, p->size, kAlign, "isp vreg ctx") != 0) {
        delete p;
        return ENOMEM;
    }
    p->virt = static_cast<uint8_t *>(v);
    memset(p->virt, 0, p->size);
    layout(p, p->chn, p->parts, p->slices);
    uint16_t parts16 = static_cast<uint16_t>(p->parts);
    memcpy(p->virt + VREG_PART_COUNT, &parts16, 2);
    for (uint32_t q = 0; q < p->parts; ++q)
        memcpy(p->virt + VREG_SLICE_COUNT(q), &p->slices[q], 2);
    for (uint32_t c = 0; c < p->chn; ++c) {
        p->ife[c].resize(kIfeShadowBytes / 4);
        winCopy(p->ife[c].data(), win, 0, kIfeShadowBytes / 4);
    }
    for (uint32_t q = 0; q < p->parts; ++q) {
        p->itp[q].resize(kItpShadowBytes / 4);
        winCopy(p->itp[q].data(), win, VREG_ITP_BASE, kItpShadowBytes / 4);
        p->itpOwn[q].assign(kItpShadowBytes / 4, 0);
    }
    g_pipes[req->pipe] = p;
    // The back end works the frames of the pipe's partitions as the
    // request's partition description lays them out.
    kz_isp_sim_itp_grid(req->pipe, &req->param.itp_type[0]);
    req->ctx_phys = static_cast<uint32_t>(p->phys);
    req->ctx_size = VREG_CTX_BYTES;
    return 0;
}

void ifeStart(Pipe *p, uint32_t c) {
    uint8_t *b = p->virt;
    for (uint32_t m = 0; m < VREG_IFE_REG_MODS; ++m)
        if (b[VREG_IFE_INIT_FLAG(c, m)])
            replay(p->at(VREG_IFE_SEQ(c, m)), p->w()[VREG_IFE_SEQ(c, m) + VREG_IFE_MOD_STRIDE], ifeImage(p, c));
    for (uint32_t k = 0; k < VREG_IFE_DMA_MODS; ++k)
        if (b[VREG_IFE_DMA_FLAGS(c, k)]) {
            replay(p->at(VREG_IFE_DMA_INFO(c, k)), p->w()[VREG_IFE_DMA_INFO(c, k) + 1], ifeImage(p, c));
            b[VREG_IFE_DMA_FLAGS(c, k) + 1] = 0;
        }
    p->w()[VREG_IFE_STARTED(c)] = 1;
}

void itpStart(Pipe *p) {
    uint8_t *b = p->virt;
    for (uint32_t j = 0; j < VREG_ITP_REG_MODS; ++j)
        if (b[VREG_ITP_INIT_FLAG(j)])
            for (uint32_t q = 0; q < p->parts; ++q)
                replay(p->at(VREG_ITP_SEQ(j, q)), p->w()[VREG_ITP_SEQ(j, q) + VREG_ITP_MOD_STRIDE], itpImage(p, q));
    for (uint32_t k = 0; k < VREG_ITP_DMA_MODS; ++k)
        if (b[VREG_ITP_DMA_FLAGS(k)]) {
            for (uint32_t q = 0; q < p->parts; ++q)
                for (uint32_t s = 0; s < p->slices[q]; ++s)
                    replay(p->at(VREG_ITP_DMA_INFO(k, q, s)), p->w()[VREG_ITP_DMA_INFO(k, q, s) + VREG_ITP_DMA_STRIDE],
                           itpImage(p, q));
            b[VREG_ITP_DMA_FLAGS(k) + 1] = 0;
        }
    p->w()[VREG_ITP_STARTED] = 1;
}

} // namespace

bool vregIoctl(uint32_t nr, void *arg, uint8_t *win, int *ret) {
    std::lock_guard<std::mutex> g(g_mu);
    g_win = win;
    *ret = 0;
    switch (nr) {
    case ISP_VREG_CMD_INIT: fillTable(static_cast<VregModTable *>(arg)); return true;
    case ISP_VREG_CMD_DEINIT: return true;
    case ISP_VREG_CMD_CREATE: *ret = arg ? create(static_cast<VregCreateReq *>(arg), win) : EFAULT; return true;
    case ISP_VREG_CMD_DESTROY: {
        auto *a = static_cast<isp_pipe_chn_arg *>(arg);
        if (a->pipe >= VREG_PIPE_NUM || !g_pipes[a->pipe])
            *ret = EINVAL;
        else
            freePipe(a->pipe);
        return true;
    }
    case ISP_VREG_CMD_IFE_PIPE_INIT:
    case ISP_VREG_CMD_IFE_PIPE_DEINIT: {
        auto *a = static_cast<isp_pipe_chn_arg *>(arg);
        Pipe *p = a->pipe < VREG_PIPE_NUM ? g_pipes[a->pipe] : nullptr;
        if (!p || a->chn >= p->chn) {
            *ret = EINVAL;
            return true;
        }
        if (nr == ISP_VREG_CMD_IFE_PIPE_INIT)
            ifeStart(p, a->chn);
        else
            p->w()[VREG_IFE_STARTED(a->chn)] = 0;
        return true;
    }
    case ISP_VREG_CMD_ITP_PIPE_INIT:
    case ISP_VREG_CMD_ITP_PIPE_DEINIT: {
        uint32_t pipe;
        memcpy(&pipe, arg, 4);
        Pipe *p = pipe < VREG_PIPE_NUM ? g_pipes[pipe] : nullptr;
        if (!p) {
            *ret = EINVAL;
            return true;
        }
        if (nr == ISP_VREG_CMD_ITP_PIPE_INIT)
            itpStart(p);
        else
            p->w()[VREG_ITP_STARTED] = 0;
        return true;
    }
    case ISP_VREG_CMD_IFE_INC_CFG:
    case ISP_VREG_CMD_ITP_INC_CFG: {
        auto *a = static_cast<isp_vreg_inc_arg *>(arg);
        Pipe *p = a->pipe < VREG_PIPE_NUM ? g_pipes[a->pipe] : nullptr;
        bool ife = nr == ISP_VREG_CMD_IFE_INC_CFG;
        if (!p || a->table > 1 || (ife && a->chn >= p->chn)) {
            *ret = EINVAL;
            return true;
        }
        if (ife)
            p->ifeHanded[a->chn][a->table] = true;
        else
            p->itpHanded[a->table] = true;
        return true;
    }
    default: return false;
    }
}

void vregReset() {
    std::lock_guard<std::mutex> g(g_mu);
    for (uint32_t i = 0; i < VREG_PIPE_NUM; ++i)
        freePipe(i);
}

bool vregHasChannel(uint32_t pipe, uint32_t chn) {
    std::lock_guard<std::mutex> g(g_mu);
    Pipe *p = pipe < VREG_PIPE_NUM ? g_pipes[pipe] : nullptr;
    return p && chn < p->chn;
}

bool itpOwnWords(uint32_t pipe, uint32_t partition, uint32_t first, uint32_t last) {
    std::lock_guard<std::mutex> g(g_mu);
    Pipe *p = pipe < VREG_PIPE_NUM ? g_pipes[pipe] : nullptr;
    if (!p || partition >= p->parts || first < VREG_ITP_BASE)
        return false;
    const std::vector<uint8_t> &own = p->itpOwn[partition];
    for (uint32_t off = first; off <= last; off += 4) {
        const uint32_t i = (off - VREG_ITP_BASE) / 4;
        if (i < own.size() && own[i])
            return true;
    }
    return false;
}

} // namespace kzsim

using namespace kzsim;

// The sensors' side of a frame start (their register sync), where the
// simulated sensors are in the program.
namespace kzsim {
void sensorFrameStart(uint32_t pipe) __attribute__((weak));
}

extern "C" {

int kz_isp_sim_frame_start(uint32_t pipe) {
    if (kzsim::sensorFrameStart)
        kzsim::sensorFrameStart(pipe);
    std::lock_guard<std::mutex> g(g_mu);
    Pipe *p = pipe < VREG_PIPE_NUM ? g_pipes[pipe] : nullptr;
    if (!p)
        return -1;
    uint8_t *b = p->virt;
    for (uint32_t c = 0; c < p->chn; ++c) {
        if (!p->w()[VREG_IFE_STARTED(c)])
            continue;
        for (uint32_t t = 0; t < 2; ++t) {
            if (!p->ifeHanded[c][t])
                continue;
            for (uint32_t m = 0; m < VREG_IFE_REG_MODS; ++m)
                applyInc(p->at(VREG_IFE_INC(c, t, m)), p->w()[VREG_IFE_INC(c, t, m) + VREG_IFE_MOD_STRIDE], ifeImage(p, c));
            p->ifeHanded[c][t] = false;
        }
        for (uint32_t k = 0; k < VREG_IFE_DMA_MODS; ++k)
            if (b[VREG_IFE_DMA_FLAGS(c, k) + 1]) {
                replay(p->at(VREG_IFE_DMA_INFO(c, k)), p->w()[VREG_IFE_DMA_INFO(c, k) + 1], ifeImage(p, c));
                b[VREG_IFE_DMA_FLAGS(c, k) + 1] = 0;
            }
    }
    if (p->w()[VREG_ITP_STARTED]) {
        for (uint32_t t = 0; t < 2; ++t) {
            if (!p->itpHanded[t])
                continue;
            for (uint32_t j = 0; j < VREG_ITP_REG_MODS; ++j)
                for (uint32_t q = 0; q < p->parts; ++q)
                    applyInc(p->at(VREG_ITP_INC(t, j, q)), p->w()[VREG_ITP_INC(t, j, q) + VREG_ITP_MOD_STRIDE],
                             itpImage(p, q));
            p->itpHanded[t] = false;
        }
        for (uint32_t k = 0; k < VREG_ITP_DMA_MODS; ++k)
            if (b[VREG_ITP_DMA_FLAGS(k) + 1]) {
                for (uint32_t q = 0; q < p->parts; ++q)
                    for (uint32_t s = 0; s < p->slices[q]; ++s)
                        replay(p->at(VREG_ITP_DMA_INFO(k, q, s)),
                               p->w()[VREG_ITP_DMA_INFO(k, q, s) + VREG_ITP_DMA_STRIDE], itpImage(p, q));
                b[VREG_ITP_DMA_FLAGS(k) + 1] = 0;
            }
    }
    return 0;
}

uint32_t kz_isp_sim_ife_reg(uint32_t pipe, uint32_t chn, uint32_t off) {
    std::lock_guard<std::mutex> g(g_mu);
    Pipe *p = pipe < VREG_PIPE_NUM ? g_pipes[pipe] : nullptr;
    if (!p || chn >= p->chn || off / 4 >= p->ife[chn].size())
        return 0xFFFFFFFFu;
    return p->ife[chn][off / 4];
}

uint32_t kz_isp_sim_itp_reg(uint32_t pipe, uint32_t partition, uint32_t off) {
    std::lock_guard<std::mutex> g(g_mu);
    Pipe *p = pipe < VREG_PIPE_NUM ? g_pipes[pipe] : nullptr;
    uint32_t rel = off - VREG_ITP_BASE;
    if (!p || partition >= p->parts || rel / 4 >= p->itp[partition].size())
        return 0xFFFFFFFFu;
    return p->itp[partition][rel / 4];
}

int kz_isp_sim_vreg_pipes(void) {
    std::lock_guard<std::mutex> g(g_mu);
    int n = 0;
    for (Pipe *p : g_pipes)
        n += p != nullptr;
    return n;
}

} // extern "C"
