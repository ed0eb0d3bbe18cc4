// The white-balance gain block, gamma with dither and the two colour space
// converters of the back end (layouts in kz_isp_drv_color.h).
#include <stdlib.h>

#include "drv_itp_io.h"
#include "kz_isp_drv_color.h"

namespace {

using namespace isp_drv_io;

// The white-balance entry points take instance 1 only.
uint32_t badWbc(uint32_t pipe, uint32_t inst) {
    if (uint32_t r = badPipe(pipe))
        return r;
    // The comparison is for equality, so instance 0 is refused too, with the same message as one
    // that is too high.
    if (inst != ISP_WBC_INSTANCE) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the max[%x]\n", inst, ISP_WBC_INSTANCE);
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

// Uses two field writes because bits 1 and 2 of this word hold the Bayer setting, which a
// whole-word write would overwrite. The enable bit goes out before the id.
void wbcShadow(uint32_t pipe, uint32_t on, uint32_t id) {
    field(pipe, kTile0, ISP_WBC_BASE + 0x00, 0, 1, on);
    field(pipe, kTile0, ISP_WBC_BASE + 0x00, 8, 8, id);
}

// Two 12-bit gains per word, the first in the lower bits: r = 0x100 and gr = 0x120 give 0x120100.
// The second word pairs b with gb in that order, so callers must keep the argument order r, gr, b,
// gb.
void wbcGains(uint32_t pipe, uint32_t r, uint32_t gr, uint32_t b, uint32_t gb) {
    field(pipe, kTile0, ISP_WBC_BASE + 0x14, 0, 12, r);
    field(pipe, kTile0, ISP_WBC_BASE + 0x14, 12, 12, gr);
    field(pipe, kTile0, ISP_WBC_BASE + 0x18, 0, 12, b);
    field(pipe, kTile0, ISP_WBC_BASE + 0x18, 12, 12, gb);
}

// Each of the two seed groups is one word of two 15-bit halves and one full word. The pair goes to
// the higher offset and is written first: 0x0C before 0x08, then 0x14 before 0x10.
void gammaSeeds(uint32_t pipe, const gamma_defaults &d) {
    whole(pipe, kTile0, ISP_GAMMA_BASE + 0x0C, (d.seed_pair[0][0] & 0x7FFFu) | ((d.seed_pair[0][1] & 0x7FFFu) << 16));
    whole(pipe, kTile0, ISP_GAMMA_BASE + 0x08, d.seed_word[0]);
    whole(pipe, kTile0, ISP_GAMMA_BASE + 0x14, (d.seed_pair[1][0] & 0x7FFFu) | ((d.seed_pair[1][1] & 0x7FFFu) << 16));
    whole(pipe, kTile0, ISP_GAMMA_BASE + 0x10, d.seed_word[1]);
}

// Callback of isp_drv_partition_loop(), started by csc1_setup(). Each partition gets its own
// height on its own tile, while the modes and the id go out with partition 0 alone.
uint32_t csc1Part(uint32_t pipe, const IspPartition *part, void *ctx) {
    const auto *c = static_cast<const csc1_config *>(ctx);
    const IspTileIdx t = part->tile;
    // The enable bit drops before any value changes and rises again as the last write, so the
    // values in between are complete when it is set.
    field(pipe, t, ISP_CSC1_BASE + 0x00, 0, 1, 0);
    if (part->index == 0) {
        field(pipe, t, ISP_CSC1_BASE + 0x04, 0, 2, c->mode_a);
        field(pipe, t, ISP_CSC1_BASE + 0x04, 2, 2, c->mode_b);
    }
    // The register takes half the partition height, rounded down: 1080 is written as 540.
    field(pipe, t, ISP_CSC1_BASE + 0x0C, 0, 13, part->height / 2u);
    if (part->index == 0)
        field(pipe, t, ISP_CSC1_BASE + 0x00, 8, 8, 0x31);
    field(pipe, t, ISP_CSC1_BASE + 0x00, 0, 1, 1);
    return 0;
}

} // namespace

extern "C" {

uint32_t kz_wbc_m0_init(uint32_t pipe, uint32_t inst) {
    if (uint32_t r = badWbc(pipe, inst))
        return r;
    // Leaves the shadow bit and its id at 0; kz_wbc_m0_config_setup() raises the bit once the
    // gains and offsets are in.
    wbcShadow(pipe, 0, 0);
    field(pipe, kTile0, ISP_WBC_BASE + 0x04, 0, 2, 3);
    field(pipe, kTile0, ISP_WBC_BASE + 0x28, 0, 1, 1);
    return 0;
}

// The record is checked before pipe and instance, so a null record is reported ahead of a bad
// pipe.
uint32_t kz_wbc_m0_config_setup(uint32_t pipe, uint32_t inst, const wbc_config *cfg) {
    if (uint32_t r = badRecord(cfg))
        return r;
    if (uint32_t r = badWbc(pipe, inst))
        return r;
    field(pipe, kTile0, ISP_WBC_BASE + 0x00, 1, 2, cfg->bayer);
    field(pipe, kTile0, ISP_WBC_BASE + 0x1C, 0, 22, cfg->clip_level);
    field(pipe, kTile0, ISP_WBC_BASE + 0x08, 0, 22, cfg->offset_a);
    field(pipe, kTile0, ISP_WBC_BASE + 0x0C, 0, 22, cfg->offset_b);
    field(pipe, kTile0, ISP_WBC_BASE + 0x10, 0, 18, cfg->dgain);
    wbcGains(pipe, cfg->gain_r, cfg->gain_gr, cfg->gain_b, cfg->gain_gb);
    // Comes last so that the levels, offsets and gains are all written before the bit is raised.
    wbcShadow(pipe, 1, 100);
    return 0;
}

uint32_t kz_wbc_gain_update(uint32_t pipe, uint32_t inst, const wbc_gains *g) {
    if (uint32_t r = badRecord(g))
        return r;
    if (uint32_t r = badWbc(pipe, inst))
        return r;
    wbcGains(pipe, g->r, g->gr, g->b, g->gb);
    // The log prints gb before b, while wbcGains() takes b before gb; keep this in mind when
    // comparing a trace with register contents.
    KZ_ISP_LOG_DBG("WBC: %x %x %x %x\n", g->r, g->gr, g->gb, g->b);
    // The id is the low byte of the red gain, so it follows the value: r = 0x1A3 gives id 0xA3.
    // Two updates whose red gains share that byte carry the same id.
    wbcShadow(pipe, 1, g->r & 0xFFu);
    return 0;
}

uint32_t kz_wbc_dgain_update(uint32_t pipe, uint32_t inst, uint16_t dgain) {
    if (uint32_t r = badWbc(pipe, inst))
        return r;
    // The field is 18 bits wide but the argument has 16, so its top two bits are always written as
    // 0. The shadow word isn't touched here.
    field(pipe, kTile0, ISP_WBC_BASE + 0x10, 0, 18, dgain);
    return 0;
}

uint32_t kz_gamma_config_init(IspDrvHandle *h, uint32_t pipe) {
    if (uint32_t r = badPipe(pipe))
        return r;
    if (uint32_t r = badRecord(h))
        return r;
    auto *d = static_cast<gamma_defaults *>(calloc(1, sizeof(gamma_defaults)));
    // Allocation comes before the old record is released and before any register write, so a
    // failure leaves the handle and the hardware as they were.
    if (!d) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_DRV_ERR_NULL;
    }
    d->seed_word[0] = 0x815080DFu;
    d->seed_pair[0][0] = 0x51D9;
    d->seed_pair[0][1] = 0x502D;
    d->seed_word[1] = 0x000B006Fu;
    d->seed_pair[1][0] = 222;
    d->seed_pair[1][1] = 22;
    d->dither_enable = 1;
    d->seed_enable = 1;
    // Releases the record of an earlier init, so repeated calls don't leak. free() accepts null,
    // which covers the first call, provided the slot starts out as null. From here the handle owns
    // the new record until kz_gamma_config_deinit().
    free(h->slot[ISP_DRV_SLOT_GAMMA]);
    h->slot[ISP_DRV_SLOT_GAMMA] = d;
    field(pipe, kTile0, ISP_GAMMA_BASE + 0x00, 0, 1, 0);
    field(pipe, kTile0, ISP_GAMMA_BASE + 0x00, 8, 8, 0);
    // Dither enable in bit 0 and seed enable in bit 1; both are 1 here, so the word is 3.
    whole(pipe, kTile0, ISP_GAMMA_BASE + 0x18, d->dither_enable | (d->seed_enable << 1));
    KZ_ISP_LOG_DBG("gamma: enable:0x%x seed_enable:0x%x\n", d->dither_enable, d->seed_enable);
    if (d->seed_enable)
        gammaSeeds(pipe, *d);
    KZ_ISP_LOG_DBG("success\n");
    return 0;
}

// Needs an earlier kz_gamma_config_init() on the same handle. The dither enable comes from the
// stored defaults, whereas the seed enable comes from the caller's record and can differ from the
// init value.
uint32_t kz_gamma_config_setup(IspDrvHandle *h, uint32_t pipe, const gamma_config *cfg) {
    if (uint32_t r = badPipe(pipe))
        return r;
    if (uint32_t r = badRecord(h))
        return r;
    if (uint32_t r = badRecord(cfg))
        return r;
    const auto *d = static_cast<const gamma_defaults *>(h->slot[ISP_DRV_SLOT_GAMMA]);
    if (!d) { // a setup before its init: nothing to take the dither enable from
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    whole(pipe, kTile0, ISP_GAMMA_BASE + 0x18, (d->dither_enable & 1u) | ((cfg->seed_enable & 1u) << 1));
    field(pipe, kTile0, ISP_GAMMA_BASE + 0x04, 0, 1, cfg->flag);
    field(pipe, kTile0, ISP_GAMMA_BASE + 0x04, 4, 14, cfg->value14);
    field(pipe, kTile0, ISP_GAMMA_BASE + 0x04, 20, 10, cfg->value10);
    // The curve has 65 points: 64 go out in pairs, the even index in the lower half, so j = 3 puts
    // lut[6] and lut[7] at 0x28. The last point has no partner and gets its own field at 0x9C.
    for (uint32_t j = 0; j < 32; ++j) {
        const uint32_t lo = cfg->lut[2 * j] & 0x3FFFu, hi = cfg->lut[2 * j + 1] & 0x3FFFu;
        whole(pipe, kTile0, ISP_GAMMA_BASE + 0x1C + 4 * j, lo | (hi << 16));
        KZ_ISP_LOG_DBG("gamma: number:%d low:0x%x high:0x%x\n", static_cast<int>(j), lo, hi);
    }
    field(pipe, kTile0, ISP_GAMMA_BASE + 0x9C, 0, 14, cfg->lut[64]);
    KZ_ISP_LOG_DBG("low:0x%x \n", cfg->lut[64] & 0x3FFFu);
    // Raised after the whole table is written, so the bit is never set ahead of the points this
    // call supplies.
    field(pipe, kTile0, ISP_GAMMA_BASE + 0x00, 0, 1, 1);
    field(pipe, kTile0, ISP_GAMMA_BASE + 0x00, 8, 8, 0);
    KZ_ISP_LOG_DBG("success\n");
    return 0;
}

uint32_t kz_gamma_config_deinit(IspDrvHandle *h, uint32_t pipe) {
    if (uint32_t r = badPipe(pipe))
        return r;
    if (uint32_t r = badRecord(h))
        return r;
    free(h->slot[ISP_DRV_SLOT_GAMMA]);
    // Clearing the slot makes a later setup fail its handle check and not read freed memory, and
    // it makes a second deinit harmless, since free() ignores null.
    h->slot[ISP_DRV_SLOT_GAMMA] = nullptr;
    KZ_ISP_LOG_DBG("success\n");
    return 0;
}

uint32_t csc0_init(uint32_t pipe) {
    if (uint32_t r = badPipe(pipe))
        return r;
    // In this block the shadow bit sits at 0x28 and not at offset 0. It stays 0 until csc0_setup()
    // has written its values.
    field(pipe, kTile0, ISP_CSC0_BASE + 0x28, 0, 1, 0);
    field(pipe, kTile0, ISP_CSC0_BASE + 0x20, 0, 1, 1);
    return 0;
}

uint32_t csc0_setup(uint32_t pipe, const csc0_config *c) {
    if (uint32_t r = badRecord(c))
        return r;
    if (uint32_t r = badPipe(pipe))
        return r;
    // Lowered before the first value and raised after the last one, so offsets, matrix and clip
    // limits change together.
    field(pipe, kTile0, ISP_CSC0_BASE + 0x28, 0, 1, 0);
    field(pipe, kTile0, ISP_CSC0_BASE + 0x24, 0, 1, c->ctrl);
    for (uint32_t i = 0; i < 3; ++i)
        whole(pipe, kTile0, ISP_CSC0_BASE + 4 * i,
              (c->offset[2 * i] & 0x7FFu) | ((c->offset[2 * i + 1] & 0x7FFu) << 16));
    // One matrix row per word, three 10-bit coefficients from the lowest bits up: i = 1 puts
    // matrix[3], matrix[4] and matrix[5] at 0x10.
    for (uint32_t i = 0; i < 3; ++i)
        whole(pipe, kTile0, ISP_CSC0_BASE + 0x0C + 4 * i,
              (c->matrix[3 * i] & 0x3FFu) | ((c->matrix[3 * i + 1] & 0x3FFu) << 10) |
                  ((c->matrix[3 * i + 2] & 0x3FFu) << 20));
    // Seven 7-bit limits in byte lanes, four in this word and three in the next, whose top byte is
    // written as 0.
    whole(pipe, kTile0, ISP_CSC0_BASE + 0x18,
          (c->clip[0] & 0x7Fu) | ((c->clip[1] & 0x7Fu) << 8) | ((c->clip[2] & 0x7Fu) << 16) |
              (static_cast<uint32_t>(c->clip[3] & 0x7Fu) << 24));
    whole(pipe, kTile0, ISP_CSC0_BASE + 0x1C,
          (c->clip[4] & 0x7Fu) | ((c->clip[5] & 0x7Fu) << 8) | ((c->clip[6] & 0x7Fu) << 16));
    field(pipe, kTile0, ISP_CSC0_BASE + 0x28, 0, 1, 1);
    return 0;
}

uint32_t csc0_deinit(uint32_t) { return 0; }

uint32_t csc1_init(uint32_t pipe) {
    if (uint32_t r = badPipe(pipe))
        return r;
    field(pipe, kTile0, ISP_CSC1_BASE + 0x00, 0, 1, 0);
    field(pipe, kTile0, ISP_CSC1_BASE + 0x08, 0, 2, 3);
    return 0;
}

uint32_t csc1_setup(uint32_t pipe, const csc1_config *c) {
    if (uint32_t r = badRecord(c))
        return r;
    if (uint32_t r = badPipe(pipe))
        return r;
    // The loop takes its context as a plain void pointer, so a local copy is passed and the
    // caller's const record isn't cast.
    csc1_config copy = *c;
    const uint32_t r = isp_drv_partition_loop(pipe, 1, csc1Part, &copy);
    // Of the loop's results just ISP_DRV_ERR_NO_PDB reaches the caller; any other status is turned
    // into 0.
    return r == ISP_DRV_ERR_NO_PDB ? r : 0;
}

// Changes the two modes on tile 0 without walking the partitions. The half heights and the id stay
// as csc1_setup() wrote them.
uint32_t csc1_update(uint32_t pipe, const csc1_config *c) {
    if (uint32_t r = badRecord(c))
        return r;
    if (uint32_t r = badPipe(pipe))
        return r;
    field(pipe, kTile0, ISP_CSC1_BASE + 0x00, 0, 1, 0);
    field(pipe, kTile0, ISP_CSC1_BASE + 0x04, 0, 2, c->mode_a);
    field(pipe, kTile0, ISP_CSC1_BASE + 0x04, 2, 2, c->mode_b);
    field(pipe, kTile0, ISP_CSC1_BASE + 0x00, 0, 1, 1);
    return 0;
}

uint32_t csc1_deinit(uint32_t) { return 0; }

} // extern "C"
