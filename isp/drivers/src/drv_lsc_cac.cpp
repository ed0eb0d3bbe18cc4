// The lens shading drivers of both halves and the chromatic aberration
// driver of the back end (layouts in kz_isp_drv_lsc_cac.h).
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "drv_itp_io.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv_lsc_cac.h"

namespace {

using namespace isp_drv_io;

// What a lens shading block keeps from init to deinit.
struct LscCtx {
    // The size of the whole image. The bicubic step needs it for each partition, since the grid
    // spans the image and not the partition.
    uint32_t width, height;
    // The region last programmed. After a bicubic setup this is the last partition, because each
    // step overwrites it.
    uint32_t start_x, start_y, end_x, end_y;
    uint32_t ctrl, bayer_pattern;
    lsc_gain_tables mesh;
    // Refilled from mesh by tableWrite before each upload, so a change made only here is lost.
    uint32_t hw[LSC_TABLE_WORDS];
};

// The running shadow ids, shared by every pipe.
std::atomic<uint8_t> g_bilinearId{2};
// The ids are 8 bits wide and wrap from 255 to 0. fetch_add returns the value before the
// increment, so the first bicubic update gets 5. Being atomic, the counter does not hand one id to
// two pipes that update at once.
std::atomic<uint8_t> g_bicubicId{5};

// One block's registers: the IFE buffers of a channel or the ITP buffers of
// a tile.
struct LscIo {
    // Decides which address fields count: chn for the IFE buffers, tile for the ITP ones. The
    // other is filled in but not used.
    bool ife;
    uint32_t pipe, chn;
    IspTileIdx tile;
    uint32_t base, table;
    uint32_t r(uint32_t off) const {
        return ife ? IFE_VREG_IO_READ32(pipe, chn, base + off) : ITP_VREG_IO_READ32(pipe, tile, base + off);
    }
    // Takes a complete offset, unlike r, w and f, which add base. The table words need this
    // because table is an offset of its own.
    void abs(uint32_t at, uint32_t v) const {
        if (ife)
            ifeWhole(pipe, chn, at, v);
        else
            whole(pipe, tile, at, v);
    }
    void w(uint32_t off, uint32_t v) const { abs(base + off, v); }
    void f(uint32_t off, uint32_t shift, uint32_t width, uint32_t v) const {
        if (ife)
            ifeField(pipe, chn, base + off, shift, width, v);
        else
            field(pipe, tile, base + off, shift, width, v);
    }
    // Bit 0 and the id bits 8-15 in one write.
    void shadow(uint32_t on, uint32_t id) const { w(0x00, (r(0x00) & ~0xFF01u) | (on & 1u) | (id & 0xFFu) << 8); }
};

LscIo bilinearIo(uint32_t pipe, uint32_t chn) {
    return {true, pipe, chn, kTile0, ISP_LSC_BILINEAR_BASE, ISP_LSC_BILINEAR_TABLE};
}
LscIo bicubicIo(uint32_t pipe, IspTileIdx t) {
    return {false, pipe, 0, t, ISP_LSC_BICUBIC_BASE, ISP_LSC_BICUBIC_TABLE};
}

// C++ division rounds toward zero, which would be wrong for a negative position. floorDiv(-1, 22)
// is -1 where -1 / 22 is 0. b must be positive.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// The result lies in 0 to b - 1 for negative a as well: floorMod(-1, 44) is 43.
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }
uint32_t fixed130(double v) { return kz_double_convert_to_fixed(0, 1, 30, v) & 0x7FFFFFFFu; }

// The grid geometry of an image of w x h for a region from (x0, y0) whose
// columns end at endX; the bilinear block takes 8 bits of each phase.
void geometry(const LscIo &io, uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t endX, bool phase8) {
    // Cell sizes in steps of two pixels: 11 cells down and 15 across half the image. 2688 x 1520
    // gives wb = 89 and hb = 69. A height below 22 or a width below 30 would make a divisor 0, so
    // the setups call badSize first.
    const int64_t hb = h / 22, wb = w / 30;
    // The offset is half a cell less half of the rows left over, doubled back to pixels. For
    // height 1520 that is 2 * (35 - 1) = 68; the same sum for width 2688 gives 2 * (45 - 5) = 80.
    const int64_t offY = 2 * (((hb + 1) >> 1) - ((static_cast<int64_t>(h >> 1) + 1 - 11 * hb) >> 1));
    const int64_t offX = 2 * (((wb + 1) >> 1) - ((static_cast<int64_t>(w >> 1) + 1 - 15 * wb) >> 1));
    const int64_t py = y0 + offY, px = x0 + offX;
    // The phase of the region's first pixel within its cell, in pixels and therefore modulo twice
    // the cell size. With the sizes above and a start at 0, ry is 68 of 138 and rx is 80 of 178.
    const uint32_t ry = static_cast<uint32_t>(floorMod(py, 2 * hb)), rx = static_cast<uint32_t>(floorMod(px, 2 * wb));
    const double invH = 1.0 / static_cast<double>(hb), invW = 1.0 / static_cast<double>(wb);
    io.f(0x0C, 0, 9, static_cast<uint32_t>(wb));
    io.f(0x0C, 16, 9, static_cast<uint32_t>(hb));
    io.w(0x10, fixed130(invH));
    io.w(0x14, fixed130(invW));
    const uint32_t pm = phase8 ? 0xFFu : 0x3FFu;
    io.f(0x20, 0, 10, rx & pm);
    io.f(0x20, 16, 10, ry & pm);
    // The same phase as a fraction of a cell, below 1. It uses the uncut ry, not the masked value
    // of word 0x20.
    io.w(0x18, fixed130((ry >> 1) * invH));
    io.w(0x1C, fixed130((rx >> 1) * invW));
    // The number of the cell the region starts in, plus 1, wrapped to the six bits of the field. A
    // start slightly before cell 0 therefore gives 0.
    io.f(0x24, 0, 6, static_cast<uint32_t>(floorMod(floorDiv(px >> 1, wb) + 1, 64)));
    io.f(0x24, 8, 6, static_cast<uint32_t>(floorMod(floorDiv(py >> 1, hb) + 1, 64)));
    // The cell in which the region ends. For endX 2688 it is (2768 >> 1) / 89 = 15, written as 17;
    // from 16 on the value is held at 18.
    const int64_t n = floorDiv((static_cast<int64_t>(endX) + offX) >> 1, wb);
    io.f(0x30, 0, 6, n >= 16 ? 18u : static_cast<uint32_t>(n + 2));
}

// The hardware image of the tables into the table words; the bank flips.
void tableWrite(const LscIo &io, LscCtx &c) {
    uint32_t *hw = c.hw;
    for (uint32_t ch = 0; ch < 4; ++ch)
        for (uint32_t y = 0; y < LSC_ROWS; ++y) {
            // Rows lie 20 words apart and channels 300, which is room for 15 rows. Channel 1, row
            // 2 starts at word 340.
            uint32_t *row = hw + 300 * ch + 20 * y;
            memcpy(row, c.mesh.gain[ch][y], sizeof(c.mesh.gain[ch][y]));
            // The word after the last column is cleared explicitly, since memcpy covers the gain
            // columns only.
            row[LSC_COLS] = 0;
        }
    const uint32_t bank = io.r(0x34) & 1u;
    for (uint32_t i = 0; i < LSC_TABLE_WORDS; ++i)
        io.abs(io.table + 4 * i, hw[i]);
    // Flipped only after the last table word, so the block is not switched to a table that is
    // still being loaded.
    io.f(0x34, 0, 1, bank ^ 1u);
}

uint32_t badSize(uint32_t w, uint32_t h) {
    if (w < LSC_MIN_WIDTH || h < LSC_MIN_HEIGHT) {
        KZ_ISP_LOG_ERR("Error: image %dx%d below the grid's %dx%d\n", static_cast<int>(w), static_cast<int>(h),
                       static_cast<int>(LSC_MIN_WIDTH), static_cast<int>(LSC_MIN_HEIGHT));
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

// Logs the number that is out of range, and the pipe's if both are. The bicubic calls have no
// channel and pass 0.
uint32_t badChannel(uint32_t pipe, uint32_t chn) {
    if (pipe > 7 || chn > 2) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", static_cast<int>(pipe > 7 ? pipe : chn));
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

// The old context goes first, so a repeated init forgets the earlier setup. If calloc fails the
// slot is left null, and lscCall then refuses later setups and updates. The callers have already
// checked h.
uint32_t newCtx(IspDrvHandle *h, int slot, const char *what, uint32_t pipe) {
    free(h->slot[slot]);
    h->slot[slot] = calloc(1, sizeof(LscCtx));
    if (!h->slot[slot]) {
        KZ_ISP_LOG_ERR("%s(%d) ctx calloc failed.\n", what, static_cast<int>(pipe));
        return ISP_DRV_ERR_FAILED;
    }
    return 0;
}

uint32_t freeCtx(IspDrvHandle *h, int slot) {
    if (!h)
        return ISP_DRV_ERR_HANDLE;
    free(h->slot[slot]);
    // Cleared so that a second deinit frees null and a late setup or update is refused instead of
    // using freed memory.
    h->slot[slot] = nullptr;
    return 0;
}

// The checks of a setup or update, in order; the context when all pass.
uint32_t lscCall(IspDrvHandle *h, int slot, uint32_t pipe, uint32_t chn, const void *rec, const char *what,
                 const char *step, LscCtx **ctx) {
    // The handle has to come first because the slot is read from it further down.
    if (!h)
        return ISP_DRV_ERR_HANDLE;
    if (uint32_t r = badChannel(pipe, chn))
        return r;
    if (uint32_t r = badRecord(rec))
        return r;
    *ctx = static_cast<LscCtx *>(h->slot[slot]);
    // A null slot means that init has not run, or that deinit has.
    if (!*ctx) {
        KZ_ISP_LOG_ERR("%s(%d) %s failed ...\n", what, static_cast<int>(pipe), step);
        return ISP_DRV_ERR_FAILED;
    }
    return 0;
}

void lscInitWords(const LscIo &io) {
    io.shadow(0, 0);
    io.f(0x38, 0, 1, 0);
    io.w(0x3C, 0);
}

// Replaces the gains and keeps the geometry of the last setup. The mesh is stored first because
// tableWrite reads it from the context. Shadow bit 0 is off during the upload and comes back on
// with the same new id.
void lscUpdate(const LscIo &io, LscCtx &c, const lsc_gain_tables &t, std::atomic<uint8_t> &counter) {
    c.mesh = t;
    const uint8_t id = counter.fetch_add(1);
    io.shadow(0, id);
    tableWrite(io, c);
    io.shadow(1, id);
}

// Carries two pointers through the loop's single ctx argument.
struct BicubicRun {
    LscCtx *ctx;
    const lsc_bicubic_config *cfg;
};

// Partition 0 alone carries the frame-wide settings: pattern, control, gain table and offsets. The
// other partitions get only their geometry and shadow word.
uint32_t bicubicPart(uint32_t pipe, const IspPartition *part, void *arg) {
    auto *run = static_cast<BicubicRun *>(arg);
    LscCtx &c = *run->ctx;
    const lsc_bicubic_config &cfg = *run->cfg;
    const uint32_t k = part->index;
    c.start_x = part->x;
    c.start_y = part->y;
    c.end_x = part->x + part->width;
    c.end_y = part->y + part->height;
    KZ_ISP_LOG_INFO("partion[%d]: top_coord.x=%d, top_coord.y=%d, end_coord.x=%d, end_coord.y=%d\n",
                    static_cast<int>(k), static_cast<int>(c.start_x), static_cast<int>(c.start_y),
                    static_cast<int>(c.end_x), static_cast<int>(c.end_y));
    const LscIo io = bicubicIo(pipe, part->tile);
    // Starts at 1, so a set-up tile differs from the id 0 of init. The loop runs at most 255
    // partitions here, so the id fits its 8 bits.
    const uint32_t id = k + 1;
    io.shadow(0, id);
    if (k == 0) {
        io.f(0x28, 0, 2, cfg.bayer_pattern);
        io.f(0x2C, 0, 1, cfg.ctrl);
    }
    // Passes the full image size together with the partition's own start, so that neighbouring
    // partitions sample one common grid and meet without a seam.
    geometry(io, c.width, c.height, c.start_x, c.start_y, c.end_x, false);
    if (k == 0) {
        tableWrite(io, c);
        io.w(0x04, cfg.blc_offset[0]);
        io.w(0x08, cfg.blc_offset[1]);
    }
    io.shadow(1, id);
    return 0;
}

// ---- chromatic aberration ---------------------------------------------------

void cacWord(uint32_t pipe, IspTileIdx t, uint32_t off, uint32_t v) { whole(pipe, t, ISP_CAC_BASE + off, v); }

void cacCoefficients(uint32_t pipe, IspTileIdx t, const CacParamCfg &p) {
    const uint32_t centre[4] = {p.r_x, p.r_y, p.b_x, p.b_y};
    for (uint32_t i = 0; i < 4; ++i)
        cacWord(pipe, t, 0x48 + 4 * i, centre[i] & 0xFFFFFu);
    const uint32_t coeff[6] = {p.r_a, p.r_b, p.r_c, p.b_a, p.b_b, p.b_c};
    for (uint32_t i = 0; i < 6; ++i)
        cacWord(pipe, t, 0x1C + 4 * i, coeff[i] & 0x7FFFFFu);
    // Three 5-bit shifts share the field: 1, 2 and 3 give 1 + 64 + 3072 = 0xC41.
    field(pipe, t, ISP_CAC_BASE + 0x34, 0, 15,
          (p.a_shift & 0x1Fu) | (p.b_shift & 0x1Fu) << 5 | (p.c_shift & 0x1Fu) << 10);
}

void cacLuts(uint32_t pipe, IspTileIdx t, const CacParamCfg &p) {
    cacWord(pipe, t, 0x38, p.r_max_rad_inv & 0x1FFFFFu);
    cacWord(pipe, t, 0x3C, p.b_max_rad_inv & 0x1FFFFFu);
    // The 32 words of r_scaler end just below 0xD8, where b_scaler begins.
    for (uint32_t i = 0; i < 32; ++i) {
        cacWord(pipe, t, 0x58 + 4 * i, p.r_scaler[i] & 0x1FFFFFFFu);
        cacWord(pipe, t, 0xD8 + 4 * i, p.b_scaler[i] & 0x1FFFFFFFu);
    }
}

// Word 0x00 is 0 while the others change and 1 at the end. Pattern, offsets, coefficients and
// tables are written for partition 0 only; size and position for each one.
uint32_t cacPart(uint32_t pipe, const IspPartition *part, void *arg) {
    const CacCfg &c = *static_cast<const CacCfg *>(arg);
    const IspTileIdx t = part->tile;
    cacWord(pipe, t, 0x00, 0);
    cacWord(pipe, t, 0x04, (part->index + 1) % 256u);
    if (part->index == 0) {
        cacWord(pipe, t, 0x0C, c.bayer_pattern & 3u);
        field(pipe, t, ISP_CAC_BASE + 0x18, 0, 30, pair14(c.offset_in, c.offset_out));
        cacCoefficients(pipe, t, c.param);
        cacLuts(pipe, t, c.param);
    }
    cacWord(pipe, t, 0x14, part->width | static_cast<uint32_t>(part->height) << 16);
    // Positions are kept to 12 bits: x = 5000 is written as 904.
    cacWord(pipe, t, 0x40, part->x % 4096u);
    cacWord(pipe, t, 0x44, part->y % 4096u);
    cacWord(pipe, t, 0x00, 1);
    return 0;
}

uint32_t badPipeChannel(uint32_t pipe) {
    if (pipe > 7) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", static_cast<int>(pipe));
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

} // namespace

extern "C" {

// The context is allocated before the registers are touched, so a failed init leaves the block as
// it was.
uint32_t isp_lsc_bilinear_init(IspDrvHandle *h, uint32_t pipe, uint32_t chn) {
    if (!h)
        return ISP_DRV_ERR_HANDLE;
    if (uint32_t r = badChannel(pipe, chn))
        return r;
    if (uint32_t r = newCtx(h, ISP_DRV_SLOT_LSC_BILINEAR, "lsc_bilinear", pipe))
        return r;
    lscInitWords(bilinearIo(pipe, chn));
    return 0;
}

uint32_t isp_lsc_bilinear_deinit(IspDrvHandle *h, uint32_t) { return freeCtx(h, ISP_DRV_SLOT_LSC_BILINEAR); }

// Treats the image as one region from (0, 0), without the partition loop. The context is filled
// first because tableWrite takes the gains from it.
uint32_t isp_lsc_bilinear_setup(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const lsc_bilinear_config *cfg) {
    LscCtx *c = nullptr;
    if (uint32_t r = lscCall(h, ISP_DRV_SLOT_LSC_BILINEAR, pipe, chn, cfg, "lsc_bilinear", "setup", &c))
        return r;
    if (uint32_t r = badSize(cfg->width, cfg->height))
        return r;
    c->width = cfg->width;
    c->height = cfg->height;
    c->start_x = c->start_y = 0;
    c->end_x = cfg->width;
    c->end_y = cfg->height;
    c->ctrl = cfg->ctrl;
    c->bayer_pattern = cfg->bayer_pattern;
    c->mesh = cfg->mesh;
    const LscIo io = bilinearIo(pipe, chn);
    io.shadow(0, 0);
    io.f(0x28, 0, 2, cfg->bayer_pattern);
    io.f(0x2C, 0, 1, cfg->ctrl);
    io.w(0x04, cfg->blc_offset[0] & 0x3FFFu);
    io.w(0x08, cfg->blc_offset[1] & 0x3FFFu);
    geometry(io, c->width, c->height, 0, 0, c->width, true);
    tableWrite(io, *c);
    // Sets bit 0 and id 1 in a single write, after everything else is in place. The counter for
    // updates starts at 2, so its first id differs from this one.
    io.f(0x00, 0, 16, 0x0101);
    return 0;
}

uint32_t isp_lsc_bilinear_update(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const lsc_gain_tables *t) {
    LscCtx *c = nullptr;
    if (uint32_t r = lscCall(h, ISP_DRV_SLOT_LSC_BILINEAR, pipe, chn, t, "lsc_bilinear", "update", &c))
        return r;
    lscUpdate(bilinearIo(pipe, chn), *c, *t, g_bilinearId);
    return 0;
}

uint32_t isp_lsc_bicubic_init(IspDrvHandle *h, uint32_t pipe) {
    if (!h)
        return ISP_DRV_ERR_HANDLE;
    if (uint32_t r = badChannel(pipe, 0))
        return r;
    if (uint32_t r = newCtx(h, ISP_DRV_SLOT_LSC_BICUBIC, "LSC_BICUBIC", pipe))
        return r;
    lscInitWords(bicubicIo(pipe, kTile0));
    return 0;
}

uint32_t isp_lsc_bicubic_deinit(IspDrvHandle *h, uint32_t) { return freeCtx(h, ISP_DRV_SLOT_LSC_BICUBIC); }

uint32_t isp_lsc_bicubic_setup(IspDrvHandle *h, uint32_t pipe, const lsc_bicubic_config *cfg) {
    LscCtx *c = nullptr;
    if (uint32_t r = lscCall(h, ISP_DRV_SLOT_LSC_BICUBIC, pipe, 0, cfg, "LSC_BICUBIC", "setup", &c))
        return r;
    if (uint32_t r = badSize(cfg->width, cfg->height))
        return r;
    // Must be stored before the loop: bicubicPart reads the size and the gains from the context.
    c->width = cfg->width;
    c->height = cfg->height;
    c->ctrl = cfg->ctrl;
    c->bayer_pattern = cfg->bayer_pattern;
    c->mesh = cfg->mesh;
    BicubicRun run = {c, cfg};
    return isp_drv_partition_loop(pipe, 1, bicubicPart, &run);
}

// Writes to tile 0 only, the tile on which bicubicPart loads the table during setup.
uint32_t isp_lsc_bicubic_update(IspDrvHandle *h, uint32_t pipe, const lsc_gain_tables *t) {
    LscCtx *c = nullptr;
    if (uint32_t r = lscCall(h, ISP_DRV_SLOT_LSC_BICUBIC, pipe, 0, t, "LSC_BICUBIC", "update", &c))
        return r;
    lscUpdate(bicubicIo(pipe, kTile0), *c, *t, g_bicubicId);
    return 0;
}

uint32_t kz_cac_init(void *, uint32_t pipe) {
    if (uint32_t r = badPipeChannel(pipe))
        return r;
    cacWord(pipe, kTile0, 0x00, 0);
    field(pipe, kTile0, ISP_CAC_BASE + 0x10, 0, 18, 32);
    cacWord(pipe, kTile0, 0x158, 0);
    return 0;
}

// This driver keeps no context, so there is nothing to release.
uint32_t kz_cac_deinit(void *, uint32_t) { return 0; }

uint32_t kz_cac_setup(void *, uint32_t pipe, const CacCfg *cfg) {
    if (uint32_t r = badRecord(cfg))
        return r;
    if (uint32_t r = badPipeChannel(pipe))
        return r;
    // The loop's ctx is not const while cfg is, so a copy is passed; cacPart only reads it.
    CacCfg copy = *cfg;
    return isp_drv_partition_loop(pipe, 1, cacPart, &copy);
}

// Renews the coefficients and tables on tile 0. Pattern, offsets, size and position stay as the
// last setup left them.
uint32_t kz_cac_update(void *, uint32_t pipe, const CacParamCfg *p) {
    if (uint32_t r = badRecord(p))
        return r;
    if (uint32_t r = badPipeChannel(pipe))
        return r;
    cacWord(pipe, kTile0, 0x00, 0);
    cacCoefficients(pipe, kTile0, *p);
    cacLuts(pipe, kTile0, *p);
    cacWord(pipe, kTile0, 0x00, 1);
    return 0;
}

} // extern "C"
