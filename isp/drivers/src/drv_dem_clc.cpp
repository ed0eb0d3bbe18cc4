// The demosaic and colour correction drivers of the back end (layouts in
// kz_isp_drv_dem_clc.h).
#include "drv_itp_io.h"
#include "kz_isp_drv_dem_clc.h"

namespace {

using namespace isp_drv_io;

// The back end calls take no channel argument, so this checks the pipe alone, against the same
// limit of 7 that the front end uses.
uint32_t badChannel(uint32_t pipe) {
    if (pipe > 7) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", static_cast<int>(pipe));
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

void demField(uint32_t pipe, IspTileIdx t, uint32_t off, uint32_t shift, uint32_t width, uint32_t v) {
    field(pipe, t, ISP_DEM_BASE + off, shift, width, v);
}

// A residual parameter pair: the first value in the upper field.
void demPair(uint32_t pipe, uint32_t off, uint32_t bits, uint32_t first, uint32_t second) {
    // Written as one field of twice the width: 8 and 4 with 4 bits each give 0x84. The second
    // value must fit its bits, as it isn't masked and would spill into the first.
    demField(pipe, kTile0, off, 0, 2 * bits, (first << bits) | second);
}

// The tile is a parameter because the setup writes the tile of partition 0 as the loop reports it,
// while the update writes tile 0 directly.
void demInvNoise(uint32_t pipe, IspTileIdx t, const uint16_t *lut) {
    for (uint32_t i = 0; i < 8; ++i)
        demField(pipe, t, 0x2C + 4 * i, 0, 12, lut[i]);
}

// Context shared by the demPart() calls of one setup. The flag carries a failure from one
// partition to the next, as each call sees just its own partition.
struct DemRun {
    const DemCfg *cfg;
    bool stopped;
};

uint32_t demPart(uint32_t pipe, const IspPartition *part, void *ctx) {
    auto *run = static_cast<DemRun *>(ctx);
    // After a refused partition the following ones return at once and report 0, so nothing more is
    // programmed.
    if (run->stopped)
        return 0;
    const uint32_t w = part->width, h = part->height;
    // A width of 1922 leaves a remainder of 2 and is refused before any register of this partition
    // is touched.
    if (w % 4 != 0) { // the partitions before this one stay programmed
        KZ_ISP_LOG_ERR("width of partition tile should be evenly divisible by 4\n");
        run->stopped = true;
        return ISP_DRV_ERR_FAILED;
    }
    const IspTileIdx t = part->tile;
    const DemCfg &c = *run->cfg;
    demField(pipe, t, 0xC0, 0, 1, 0);
    // The id is the partition index plus one, so partition 0 carries 1 and no partition carries 0.
    demField(pipe, t, 0xC4, 0, 8, part->index + 1);
    // The picture-wide settings are written with the first partition; the others get just their
    // id, size words and enable bit.
    if (part->index == 0) {
        demField(pipe, t, 0x9C, 0, 2, c.bayer_pattern);
        demField(pipe, t, 0x00, 0, 4, c.mode);
        demField(pipe, t, 0x7C, 0, 14, c.offset_in);
        demField(pipe, t, 0x80, 0, 14, c.offset_out);
        // The enable sits in bit 3 of a four-bit field, so the lower three bits are written as 0:
        // the field becomes 8 or 0.
        demField(pipe, t, 0x50, 0, 4, (c.rb_clip_enable & 1u) << 3);
        demField(pipe, t, 0x78, 8, 1, c.fcs_enable);
        demField(pipe, t, 0x28, 0, 5, c.gradf_ratio);
        demInvNoise(pipe, t, c.inv_noise_lut);
        demField(pipe, t, 0x4C, 0, 4, c.clip_level);
        demField(pipe, t, 0x54, 0, 5, 16);
        for (uint32_t i = 0; i < 8; ++i) {
            demField(pipe, t, 0x04 + 4 * i, 0, 14, c.gamma_lut[i]);
            KZ_ISP_LOG_DBG("index: %d, 0x%x\n", static_cast<int>(i), c.gamma_lut[i]);
        }
    }
    whole(pipe, t, ISP_DEM_BASE + 0xA0, h | w << 16);
    // The second size word rounds both sides up to even: a height of 1081 becomes 1082. The width
    // is already a multiple of 4 here and doesn't change.
    whole(pipe, t, ISP_DEM_BASE + 0xA4, (h + (h & 1u)) | (w + (w & 1u)) << 16);
    demField(pipe, t, 0xC0, 0, 1, 1);
    return 0;
}

// The id starts at bit 1, directly above the enable bit: enable 1 with id 3 gives 7. The whole
// word is replaced and enable isn't masked, so it must be 0 or 1.
void clcShadow(uint32_t pipe, IspTileIdx t, uint32_t enable, uint32_t id) {
    KZ_ISP_LOG_DBG("shadow_en_set:%x,shadow_wr_id:%x\n", enable, id);
    whole(pipe, t, ISP_CLC_BASE + 0x00, enable | id << 1);
}

void clcWord(uint32_t pipe, uint32_t off, uint32_t v) { whole(pipe, kTile0, ISP_CLC_BASE + off, v); }

// Everything but the shadow, size and scale words, as the setup writes it.
void clcBody(uint32_t pipe, const ClcHwConfig &c) {
    clcWord(pipe, 0x14, c.fixed_flag & 1u);
    clcWord(pipe, 0x10, c.ccm_enable & 1u);
    // The second gain starts at bit 14 with no gap between the two: 0x100 and 0x200 give 0x800100.
    clcWord(pipe, 0x0C, (c.pair_gain[0] & 0x3FFFu) | (c.pair_gain[1] & 0x3FFFu) << 14);
    for (uint32_t i = 0; i < 9; ++i)
        clcWord(pipe, 0x1C + 4 * i, c.ccm_matrix[i] & 0xFFFu);
    // Six tables of sixteen words, 64 bytes apart: g = 2 and i = 3 land at 0xCC. They end at
    // 0x1BC, right before the filter taps at 0x1C0.
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t g = 0; g < 6; ++g)
            clcWord(pipe, 0x40 + 64 * g + 4 * i, c.sector[g][i]);
    for (uint32_t i = 0; i < 5; ++i)
        clcWord(pipe, 0x1C0 + 4 * i, c.filter_taps[i]);
    for (uint32_t i = 0; i < 8; ++i)
        clcWord(pipe, 0x1D4 + 4 * i, c.ctrl_list8[i]);
    for (uint32_t i = 0; i < 3; ++i)
        clcWord(pipe, 0x234 + 4 * i, c.luma_row[i]);
    for (uint32_t i = 0; i < 16; ++i)
        clcWord(pipe, 0x1F4 + 4 * i, c.ctrl_list16[i]);
}

uint32_t clcPart(uint32_t pipe, const IspPartition *part, void *ctx) {
    // The divisor lives in kz_clc_config_init(), which refuses 0, so the divisions below are
    // defined.
    const uint32_t div = *static_cast<const uint32_t *>(ctx);
    const IspTileIdx t = part->tile;
    clcShadow(pipe, t, 0, 0);
    if (part->index == 0) { // every value word but 0x0C cleared, then the block scale
        clcWord(pipe, 0x14, 0);
        // Runs from the first sector table to the last luma_row word at 0x23C, the same span that
        // clcBody() fills later.
        for (uint32_t off = 0x40; off <= 0x23C; off += 4)
            clcWord(pipe, off, 0);
        for (uint32_t i = 0; i < 9; ++i)
            clcWord(pipe, 0x1C + 4 * i, 0);
        clcWord(pipe, 0x10, 0);
        // Integer division: a divisor of 8 gives a scale of 4, and one above 32 gives 0.
        clcWord(pipe, 0x18, 32 / div);
    }
    const uint32_t w = part->width, h = part->height;
    // Width in the lower half and height in the upper, the reverse of the demosaic size word at
    // 0xA0.
    whole(pipe, t, ISP_CLC_BASE + 0x04, w | h << 16);
    // The scaled size is rounded down: a width of 1922 with divisor 8 gives 240.
    whole(pipe, t, ISP_CLC_BASE + 0x08, ((w / div) & 0xFFFFu) | ((h / div) & 0xFFFFu) << 16);
    clcShadow(pipe, t, 1, part->index + 1);
    return 0;
}

} // namespace

extern "C" {

uint32_t kz_demosaic_init(void *, uint32_t pipe) {
    if (uint32_t r = badChannel(pipe))
        return r;
    demField(pipe, kTile0, 0xC0, 0, 1, 0);
    demField(pipe, kTile0, 0x24, 5, 1, 1);
    demField(pipe, kTile0, 0xB8, 0, 16, 0);
    whole(pipe, kTile0, ISP_DEM_BASE + 0xAC, 0x00400040u);
    whole(pipe, kTile0, ISP_DEM_BASE + 0xB0, 0x00400040u);
    demField(pipe, kTile0, 0xB4, 0, 16, 0x40);
    whole(pipe, kTile0, ISP_DEM_BASE + 0xBC, 0x40000000u);
    demPair(pipe, 0x5C, 2, 2, 2);
    demPair(pipe, 0x60, 4, 8, 4);
    demPair(pipe, 0x64, 6, 8, 2);
    demPair(pipe, 0x68, 4, 8, 2);
    demField(pipe, kTile0, 0x6C, 0, 24, 0x40u << 12 | 0x10u); // bits 8-11 and 20-23 cleared
    demField(pipe, kTile0, 0x70, 0, 8, 0x8D);
    demField(pipe, kTile0, 0x74, 0, 7, 3);
    demField(pipe, kTile0, 0x58, 0, 8, 96);
    // Three steps build one register: bits 1 to 25 are cleared, bit 0 is set, then 256 goes in
    // from bit 1. The low 26 bits end up as 0x201.
    demField(pipe, kTile0, 0x84, 1, 25, 0);
    demField(pipe, kTile0, 0x84, 0, 1, 1);       // DOL select
    demField(pipe, kTile0, 0x84, 1, 9, 256);     // strength 256 from bit 1, offset 0
    return 0;
}

uint32_t kz_demosaic_deinit(void *, uint32_t) { return 0; }

uint32_t kz_demosaic_setup(void *, uint32_t pipe, const DemCfg *cfg) {
    if (uint32_t r = badRecord(cfg))
        return r;
    DemRun run = {cfg, false};
    // The loop's status is returned unfiltered, unlike in csc1_setup().
    return isp_drv_partition_loop(pipe, 0, demPart, &run);
}

uint32_t kz_demosaic_update(void *, uint32_t pipe, const DemUpdateCfg *upd) {
    if (uint32_t r = badRecord(upd))
        return r;
    if (uint32_t r = badChannel(pipe))
        return r;
    // The bit is lowered and raised even when neither flag is set. Any nonzero flag counts, unlike
    // in kz_dpc_update(), which wants exactly 1.
    demField(pipe, kTile0, 0xC0, 0, 1, 0);
    if (upd->gradf_update)
        demField(pipe, kTile0, 0x28, 0, 5, upd->gradf_ratio);
    if (upd->lut_update)
        demInvNoise(pipe, kTile0, upd->inv_noise_lut);
    demField(pipe, kTile0, 0xC0, 0, 1, 1);
    return 0;
}

uint32_t kz_clc_config_init(uint32_t pipe, uint32_t divisor) {
    if (uint32_t r = badChannel(pipe))
        return r;
    // clcPart() divides by this value for each partition, so 0 is refused before the loop starts.
    if (divisor == 0) {
        KZ_ISP_LOG_ERR("Error: scale divisor [%d] is invalid\n", static_cast<int>(divisor));
        return ISP_DRV_ERR_RANGE;
    }
    return isp_drv_partition_loop(pipe, 1, clcPart, &divisor);
}

uint32_t kz_clc_config_deinit(uint32_t) { return 0; }

// Relies on kz_clc_config_init() for the size and scale words, which clcBody() leaves alone.
uint32_t kz_clc_config_setup(uint32_t pipe, const ClcHwConfig *cfg) {
    if (uint32_t r = badRecord(cfg))
        return r;
    // A disabled record is a successful no-op: the registers keep their earlier contents, and the
    // pipe isn't checked.
    if (!cfg->enable)
        return 0;
    if (uint32_t r = badChannel(pipe))
        return r;
    // A one-bit field write keeps the id that clcPart() stored above the enable bit; clcShadow()
    // would replace it.
    field(pipe, kTile0, ISP_CLC_BASE + 0x00, 0, 1, 0);
    clcBody(pipe, *cfg);
    field(pipe, kTile0, ISP_CLC_BASE + 0x00, 0, 1, 1);
    return 0;
}

} // extern "C"
