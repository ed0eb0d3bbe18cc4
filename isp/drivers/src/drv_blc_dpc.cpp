// The black level and defect pixel drivers of the front end (layouts in
// kz_isp_drv_blc_dpc.h). Every check runs before the first write.

#include "drv_itp_io.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv_blc_dpc.h"

namespace {

using namespace isp_drv_io;

// ---- argument checks ------------------------------------------------------

uint32_t badChannel(uint32_t pipe, uint32_t chn) {
    // Unsigned arguments make one upper bound enough: pipe 0 to 7 and chn 0 to 2 pass. The pipe is
    // tested first and both failures log the same text, so the logged number alone doesn't tell
    // which argument was wrong.
    if (pipe > 7) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", static_cast<int>(pipe));
        return ISP_DRV_ERR_RANGE;
    }
    if (chn > 2) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", static_cast<int>(chn));
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

// The limit itself is accepted, so max is the highest valid value and not a count.
uint32_t badMax(uint32_t v, uint32_t max) {
    if (v > max) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the max[%x]\n", v, max);
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

// The first failing check decides the error, and the instance is tested only once pipe and channel
// are known to be valid.
uint32_t badDpc(uint32_t pipe, uint32_t chn, uint32_t inst) {
    if (uint32_t r = badChannel(pipe, chn))
        return r;
    return badMax(inst, DPC_INSTANCE_MAX);
}

// ---- black level ----------------------------------------------------------

struct Blc {
    uint32_t pipe, chn;
    void f(uint32_t off, uint32_t shift, uint32_t width, uint32_t v) const {
        ifeField(pipe, chn, ISP_BLC_BASE + off, shift, width, v);
    }
    void w(uint32_t off, uint32_t v) const { ifeWhole(pipe, chn, ISP_BLC_BASE + off, v); }
    uint32_t r(uint32_t off) const { return IFE_VREG_IO_READ32(pipe, chn, ISP_BLC_BASE + off); }
    // Bit 0 and the id bits 8-11 in one write.
    void shadow(uint32_t on) const { w(0x00, (r(0x00) & ~0xF01u) | (on & 1u)); }
    // A region as its start and size words (14 bits a value).
    void region(uint32_t off, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
        // The end corner is exclusive and goes out as a size: x0 = 16 and x1 = 80 give a start of
        // 16 and a width of 64. The subtraction is unsigned, so callers must pass end values no
        // smaller than the start values.
        w(off, pair14(x0, y0));
        w(off + 4, pair14(x1 - x0, y1 - y0));
    }
    void region(uint32_t off, const BlcWindow &b) const { region(off, b.x0, b.y0, b.x1, b.y1); }
    // Flattens the 4 by 4 table into sixteen consecutive words from 0x28 to 0x64, with the second
    // index running fastest; k = 6 takes sbl[1][2] and lands at 0x40.
    void levels(const uint32_t (*sbl)[4]) const {
        for (uint32_t k = 0; k < 16; ++k)
            f(0x28 + 4 * k, 0, 20, sbl[k / 4][k % 4]);
    }
    // The dark shading mesh into the inactive bank, each row from a fresh
    // word; then the bank bit flips.
    void mesh(uint32_t rows, uint32_t cols, const uint16_t (*m)[BLC_DS_MESH_MAX]) const {
        // The bank bit is sampled before the fill and written back inverted after the last word,
        // so the switch happens once the whole table is in place. The table address is the same
        // for both banks.
        const uint32_t bank = (r(0x68) >> 20) & 1u;
        uint32_t at = ISP_BLC_DS_TABLE;
        // Two columns share a word, the even one in the lower half. With an odd count the last
        // word of a row gets a zero upper half: 5 columns take three words, so row 1 starts 12
        // bytes after row 0.
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < cols; x += 2, at += 4)
                w(at, m[y][x] | (x + 1 < cols ? static_cast<uint32_t>(m[y][x + 1]) << 16 : 0u));
        f(0x68, 20, 1, bank ^ 1u);
    }
};

// Both counts index the record's mesh array inside Blc::mesh(), so they have to be bounded before
// that loop runs.
uint32_t badMesh(uint32_t rows, uint32_t cols) {
    if (uint32_t r = badMax(rows, BLC_DS_MESH_MAX))
        return r;
    return badMax(cols, BLC_DS_MESH_MAX);
}

// Common entry check of the black level calls that take a record. The channel is tested before the
// record, so a call with both wrong reports the channel.
uint32_t blcCall(uint32_t pipe, uint32_t chn, const void *rec) {
    if (uint32_t r = badChannel(pipe, chn))
        return r;
    return badRecord(rec);
}

// A grid step (n - 1) / (size - 1) in single precision as unsigned 0.20.
uint32_t step20(uint32_t n, uint32_t size) {
    // Both counts drop by one because the step relates the gaps between mesh nodes to the gaps
    // between pixels. 17 nodes over 1921 pixels give 16 / 1920, about 0.00833, which is about 8738
    // in 0.20 format. The size has to be above 1, as size - 1 is the divisor. The division is done
    // in float and widened afterwards, so the result keeps single precision rounding.
    const float v = (static_cast<float>(n) - 1.0f) / (static_cast<float>(size) - 1.0f);
    return kz_double_convert_to_fixed(0, 0, 20, static_cast<double>(v));
}

// ---- defect pixels ----------------------------------------------------------

struct Dpc {
    // Unlike Blc, whose block address is fixed, this carries the base of the chosen instance, so
    // the same methods serve each instance.
    uint32_t pipe, chn, base;
    void f(uint32_t off, uint32_t shift, uint32_t width, uint32_t v) const {
        ifeField(pipe, chn, base + off, shift, width, v);
    }
    void w(uint32_t off, uint32_t v) const { ifeWhole(pipe, chn, base + off, v); }
    // Goes through a 30-bit field and not a whole word, so bits 30 and 31 are outside the write.
    void two(uint32_t off, uint32_t lo, uint32_t hi) const { f(off, 0, 30, pair14(lo, hi)); }
    void shadow(uint32_t on) const { f(0x00, 0, 1, on); }

    // The corners go out with y as the low value and x as the high one, the reverse of
    // Blc::region(), and the second corner stays a coordinate and isn't turned into a size.
    void geometry(const DpcSetupParam &c) const {
        w(0x08, (c.width & 0xFFFFu) | c.height << 16);
        for (uint32_t i = 0; i < 3; ++i) {
            const DpcRegion &g = c.region[i];
            two(0x70 + 8 * i, g.y0, g.x0);
            two(0x74 + 8 * i, g.y1, g.x1);
        }
        two(0xB4, c.offset, c.offset2);
    }
    void pdaf(const DpcSetupParam &c) const {
        // The address register counts in units of 8 bytes: 0x1000 is written as 0x200. The low
        // three address bits are lost, so the buffer must be 8-byte aligned. sbpc() does the same
        // with its address.
        w(0x54, static_cast<uint32_t>(c.pdaf_lut_addr / 8u));
        // Bit 5 is held at 1 just for the 128 table writes and must drop again after them;
        // control(), which shares this register, also writes it as 0.
        f(0x04, 5, 1, 1);
        for (uint32_t i = 0; i < 128; ++i)
            w(ISP_DPC_PDAF_LUT + 4 * i, c.pdaf_lut[i]);
        f(0x04, 5, 1, 0);
        w(0x44, (c.pdaf_win[0] & 0xFFFFu) | c.pdaf_win[1] << 16);
        w(0x48, (c.pdaf_win[2] & 0xFFFFu) | c.pdaf_win[3] << 16);
    }
    void sbpc(const DpcSbpc &s) const {
        w(0x4C, static_cast<uint32_t>(s.sbpc_phy_addr / 8u));
        w(0x50, s.sbp_size);
    }
    void quick(const DpcQuickDet &q) const {
        f(0x10, 0, 14, q.th[0]);
        two(0xB0, q.th[1], q.th[2]);
    }
    // Channel 2 holds its pairs the other way round.
    uint32_t noiseLut(uint32_t c, const uint16_t *lut) const {
        // Each channel has five consecutive words: four pairs, then the ninth entry alone at
        // +0x10. Channel 1 therefore uses 0x88 to 0x94 for the pairs and 0x98 for lut[8].
        static const uint32_t kFirst[3] = {0x14, 0x88, 0x9C};
        // An index above 2 is logged and skipped with status 0, before it can reach kFirst.
        // noise() passes 0 to 2, so it doesn't take this path.
        if (c > 2) {
            KZ_ISP_LOG_INFO("error channel id!!!\n");
            return 0;
        }
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t a = lut[2 * j], b = lut[2 * j + 1];
            if (c == 2)
                two(kFirst[c] + 4 * j, b, a);
            else
                two(kFirst[c] + 4 * j, a, b);
        }
        f(kFirst[c] + 0x10, 0, 14, lut[8]);
        return 0;
    }
    uint32_t noise(const uint16_t (*lut)[9]) const {
        uint32_t r = 0;
        for (uint32_t c = 0; c < 3; ++c)
            r |= noiseLut(c, lut[c]);
        return r;
    }
    void bytes4(uint32_t off, uint8_t a, uint8_t b, uint8_t c, uint8_t d) const {
        // The last byte is cast before its shift because a uint8_t is promoted to signed int, and
        // a value of 0x80 or more moved up by 24 would run into the sign bit.
        w(off, a | b << 8 | c << 16 | static_cast<uint32_t>(d) << 24);
    }
    void limit(const DpcLimit &l) const {
        w(0x40, l.color_limit_ratio[0] | l.color_limit_ratio[1] << 8 | l.color_limit_ratio[2] << 16);
        for (uint32_t i = 0; i < 3; ++i)
            two(0x28 + 4 * i, l.margin[2 * i], l.margin[2 * i + 1]);
    }
    // Each channel takes two words, 8 bytes apart from the next: 0xB8 and 0xBC, 0xC0 and 0xC4,
    // 0xC8 and 0xCC.
    void blcLevels(const uint16_t (*lvl)[4]) const {
        for (uint32_t c = 0; c < 3; ++c) {
            two(0xB8 + 8 * c, lvl[c][0], lvl[c][1]);
            two(0xBC + 8 * c, lvl[c][2], lvl[c][3]);
        }
    }
    // The control word: every listed bit from the record, bit 5 cleared;
    // bit 19 too when `withBlc` (the setup leaves the black level enable).
    void control(const DpcSetupParam &c, bool withBlc) const {
        // Bits 0 to 4 are inverted: an enabled part writes 0 and a disabled one writes 1, so all
        // five disabled give 0x1F. The region enables run backwards, with region 2 in bit 10 and
        // region 0 in bit 12.
        uint32_t v = (c.enable ? 0u : 1u) | (c.sbpc.enable ? 0u : 2u) | (c.pdaf_enable ? 0u : 4u) |
                     (c.quick_det.enable ? 0u : 8u) | (c.limit.enable ? 0u : 16u) | (c.bayer_pattern & 3u) << 6 |
                     (c.flag & 1u) << 8 | (c.ctrl[0] & 1u) << 9 | (c.region_enable[2] & 1u) << 10 |
                     (c.region_enable[1] & 1u) << 11 | (c.region_enable[0] & 1u) << 12 | (c.data_acc & 7u) << 13 |
                     (c.ctrl[1] & 1u) << 16 | (c.ctrl[2] & 1u) << 17 | (c.sbpc.flag_b18 & 1u) << 18 |
                     (c.blc_enable & 1u) << 19 | (c.sbpc.flag_b21 & 1u) << 21;
        // The mask covers bits 0 to 19 and bit 21. Bit 20 and bits 22 to 31 keep what the register
        // held. Without the black level bit the mask becomes 0x27FFFF, and the blc_enable value
        // already placed in v is dropped by the final AND.
        uint32_t m = 0x002FFFFFu;
        if (!withBlc)
            m &= ~(1u << 19);
        const uint32_t old = IFE_VREG_IO_READ32(pipe, chn, base + 0x04);
        w(0x04, (old & ~m) | (v & m));
    }
    // Steps 2 to 7 of the full programming.
    uint32_t groups(const DpcSetupParam &c) const {
        // Shared by kz_dpc_init_set() and kz_dpc_setup(), which add the shadow bracket and the
        // control word around it. The order matters for register 0x04: pdaf() toggles bit 5 there
        // before control() writes the final value.
        pdaf(c);
        sbpc(c.sbpc);
        quick(c.quick_det);
        // The status is kept and returned at the end, so the remaining groups are written whatever
        // the noise tables report.
        const uint32_t r = noise(c.noise_lut);
        bytes4(0x0C, c.m1, c.m2, c.m3, c.m4);
        bytes4(0x38, c.wb_gain[0], c.wb_gain[1], c.wb_gain[2], c.wb_gain[3]);
        limit(c.limit);
        f(0x34, 0, 14, c.limit.black_level);
        return r;
    }
};

// Does no checking of its own; its callers run badDpc() first, so the instance is in range when
// the base is computed.
Dpc dpcOf(uint32_t pipe, uint32_t chn, uint32_t inst) { return {pipe, chn, ISP_DPC_BASE(inst)}; }

} // namespace

extern "C" {

uint32_t kz_blc_init(void *, uint32_t pipe, uint32_t chn) {
    if (uint32_t r = badChannel(pipe, chn))
        return r;
    const Blc b{pipe, chn};
    // The shadow bit is lowered here and stays 0 when the function returns. The setup and update
    // calls raise it once they have written their values.
    b.shadow(0);
    b.f(0x04, 5, 1, 0);
    b.f(0x188, 0, 9, 0);
    b.f(0x04, 6, 1, 0);
    b.w(0x1B4, 0x00020001u);
    b.w(0x1B8, 0x400B8016u);
    b.f(0x1B0, 14, 1, 1);
    b.f(0x150, 0, 8, 0x84);
    return 0;
}

uint32_t kz_blc_deinit(void *, uint32_t, uint32_t) { return 0; }

// Writes the geometry shared by the black level stages. It ends with the shadow bit still 0, so a
// later call such as kz_blc_sbl_setup() has to raise it.
uint32_t kz_blc_config(void *, uint32_t pipe, uint32_t chn, const BlcCommonCfg *c) {
    if (uint32_t r = blcCall(pipe, chn, c))
        return r;
    const Blc b{pipe, chn};
    b.shadow(0);
    for (uint32_t i = 0; i < 3; ++i) {
        const BlcWindow &g = c->region[i];
        // These region words use full 16-bit halves, unlike the 14-bit pairs of Blc::region(), but
        // the second word is again a size and not a corner.
        b.w(0x198 + 8 * i, (g.x0 & 0xFFFFu) | g.y0 << 16);
        b.w(0x19C + 8 * i, ((g.x1 - g.x0) & 0xFFFFu) | (g.y1 - g.y0) << 16);
    }
    // Pattern in the lower two bits and frame number in the upper two: pattern 2 with frame number
    // 1 gives 6.
    b.f(0x04, 16, 4, (c->bayer_pattern & 3u) | (c->frame_num & 3u) << 2);
    b.w(0x08, pair14(c->width, c->height));
    return 0;
}

uint32_t kz_blc_sbl_setup(void *, uint32_t pipe, uint32_t chn, const BlcSblCfg *c) {
    if (uint32_t r = blcCall(pipe, chn, c))
        return r;
    const Blc b{pipe, chn};
    b.shadow(0);
    b.f(0x04, 7, 1, c->offset_enable);
    b.f(0x18C, 0, 16, c->offset[0]);
    // offset[1] takes the upper half and offset[2] the lower one. The cast comes before the shift
    // so that the value moves up as unsigned.
    b.w(0x190, static_cast<uint32_t>(c->offset[1]) << 16 | c->offset[2]);
    b.f(0x04, 1, 1, c->enable);
    b.f(0x0C, 0, 1, c->enable2);
    b.levels(c->sbl);
    for (uint32_t i = 0; i < 3; ++i) {
        const BlcRegion &g = c->region[i];
        // The three region enables occupy bits 4 to 6 of the word that holds enable2 in bit 0, so
        // each is written as its own one-bit field.
        b.f(0x0C, 4 + i, 1, g.enable);
        b.region(0x10 + 8 * i, g.x0, g.y0, g.x1, g.y1);
    }
    b.shadow(1);
    return 0;
}

// Replaces the sixteen levels and nothing else; the enables, offsets and regions stay as the last
// setup left them.
uint32_t kz_blc_sbl_update(void *, uint32_t pipe, uint32_t chn, const BlcSblUpdate *u) {
    if (uint32_t r = blcCall(pipe, chn, u))
        return r;
    const Blc b{pipe, chn};
    b.shadow(0);
    b.levels(u->sbl);
    b.shadow(1);
    return 0;
}

uint32_t kz_blc_ds_setup(void *, uint32_t pipe, uint32_t chn, const BlcDsCfg *c) {
    if (uint32_t r = blcCall(pipe, chn, c))
        return r;
    if (uint32_t r = badMesh(c->mesh_rows, c->mesh_cols))
        return r;
    const Blc b{pipe, chn};
    b.shadow(0);
    b.f(0x04, 2, 1, c->enable);
    // With load_mesh at 0 the table and its bank bit stay untouched, while the steps and the mesh
    // size below are still written. The counts in the record must then describe the table that is
    // already loaded.
    if (c->load_mesh)
        b.mesh(c->mesh_rows, c->mesh_cols, c->mesh);
    // The step fills bits 0 to 19, which leaves the bank bit in bit 20 as mesh() has just set it.
    b.f(0x68, 0, 20, step20(c->mesh_cols, c->width));
    b.f(0x6C, 0, 20, step20(c->mesh_rows, c->height));
    // Five bits per count, columns first: 17 columns and 13 rows give 17 + 13 * 32 = 433.
    b.f(0x70, 0, 10, (c->mesh_cols & 0x1Fu) | (c->mesh_rows & 0x1Fu) << 5);
    b.region(0x74, c->x0, c->y0, c->x1, c->y1);
    b.shadow(1);
    return 0;
}

// Loads a new table and flips the bank, but leaves the steps and the size register alone, so the
// mesh must have the same rows and columns as the last kz_blc_ds_setup().
uint32_t kz_blc_ds_update(void *, uint32_t pipe, uint32_t chn, const BlcDsUpdate *u) {
    if (uint32_t r = blcCall(pipe, chn, u))
        return r;
    if (uint32_t r = badMesh(u->mesh_rows, u->mesh_cols))
        return r;
    const Blc b{pipe, chn};
    b.shadow(0);
    b.mesh(u->mesh_rows, u->mesh_cols, u->mesh);
    b.shadow(1);
    return 0;
}

uint32_t kz_blc_fpn_setup(void *, uint32_t pipe, uint32_t chn, const BlcFpnCfg *c) {
    if (uint32_t r = blcCall(pipe, chn, c))
        return r;
    const Blc b{pipe, chn};
    b.shadow(0);
    b.f(0x04, 4, 1, c->enable);
    // Inverted: a nonzero ctrl[0] clears bit 0 of the control word and zero sets it.
    b.f(0x04, 0, 1, c->ctrl[0] ? 0u : 1u);
    b.f(0x154, 13, 1, c->ctrl[1]);
    b.f(0x154, 10, 1, c->ctrl[2]);
    b.f(0x158, 0, 9, c->iir_rate);
    b.f(0x15C, 0, 17, c->range_max);
    b.f(0x160, 0, 17, c->range_min);
    b.f(0x164, 0, 24, c->weight[0] | c->weight[1] << 8 | c->weight[2] << 16);
    b.region(0x168, c->window);
    for (uint32_t i = 0; i < 3; ++i)
        b.region(0x170 + 8 * i, c->windows[i]);
    b.shadow(1);
    return 0;
}

uint32_t kz_blc_gbl_setup(void *, uint32_t pipe, uint32_t chn, const BlcGblCfg *c) {
    if (uint32_t r = blcCall(pipe, chn, c))
        return r;
    const Blc b{pipe, chn};
    b.shadow(0);
    b.f(0x04, 3, 1, c->enable);
    b.f(0x7C, 12, 2, c->mode);
    b.f(0x7C, 8, 1, c->ctrl);
    b.f(0x7C, 4, 1, c->det_sel);
    b.f(0x7C, 0, 1, c->ctrl_a);
    // A measuring window: start, size and a quarter of its area.
    auto window = [&](uint32_t off, const BlcWindow &g) {
        b.region(off, g);
        // Widened to 64 bits before the multiplication so that a large window can't wrap. A 64 by
        // 32 window gives 2048 / 4 = 512. Sides of up to 14 bits keep the quarter area inside the
        // 26-bit field.
        const uint64_t area = static_cast<uint64_t>(g.x1 - g.x0) * (g.y1 - g.y0);
        b.f(off + 8, 0, 26, static_cast<uint32_t>(area / 4u));
    };
    // Each window takes three words, hence the stride of 12. The first four end at 0xC4, the next
    // four fill 0xC8 to 0xF4, and the value table starts right behind them at 0xF8.
    for (uint32_t i = 0; i < 4; ++i)
        window(0x98 + 12 * i, c->win_a[i]);
    b.f(0x7C, 1, 1, c->ctrl_b);
    for (uint32_t i = 0; i < 4; ++i)
        window(0xC8 + 12 * i, c->win_b[i]);
    for (uint32_t i = 0; i < 3; ++i) {
        b.f(0x7C, 16 + i, 1, c->region[i].enable);
        b.region(0x80 + 8 * i, c->region[i].window);
    }
    const uint8_t *rate = c->iir_rate;
    // Eight 7-bit rates, one per byte and four per word; the second pass takes rate[4] to rate[7].
    for (uint32_t k = 0; k < 2; ++k)
        b.w(0x148 + 4 * k, (rate[4 * k] & 0x7Fu) | (rate[4 * k + 1] & 0x7Fu) << 8 | (rate[4 * k + 2] & 0x7Fu) << 16 |
                               static_cast<uint32_t>(rate[4 * k + 3] & 0x7Fu) << 24);
    for (uint32_t k = 0; k < 4; ++k)
        b.w(0x138 + 4 * k, c->iir_th[2 * k] | static_cast<uint32_t>(c->iir_th[2 * k + 1]) << 16);
    for (uint32_t k = 0; k < 16; ++k)
        b.f(0xF8 + 4 * k, 0, 21, c->value[k]);
    b.shadow(1);
    return 0;
}

uint32_t kz_dpc_init(void *, uint32_t pipe, uint32_t chn, uint32_t inst) {
    if (uint32_t r = badDpc(pipe, chn, inst))
        return r;
    const Dpc d = dpcOf(pipe, chn, inst);
    d.shadow(0);
    // The mask clears bits 4 to 13 and 20 to 29, and the OR sets the lowest four bits of each half
    // whatever they held. Of the old value, bits 14, 15, 30 and 31 survive.
    const uint32_t qos = IFE_VREG_IO_READ32(pipe, chn, d.base + 0x6C);
    d.w(0x6C, (qos & ~0x3FF03FF0u) | 0x201F201Fu);
    d.w(0x64, 128);
    return 0;
}

uint32_t kz_dpc_deinit(void *, uint32_t, uint32_t, uint32_t) { return 0; }

// The complete programming of an instance. Compared with kz_dpc_setup() it also writes the
// geometry, the black levels and their enable bit.
uint32_t kz_dpc_init_set(void *, uint32_t pipe, uint32_t chn, uint32_t inst, const DpcSetupParam *c) {
    if (uint32_t r = badDpc(pipe, chn, inst))
        return r;
    if (uint32_t r = badRecord(c))
        return r;
    const Dpc d = dpcOf(pipe, chn, inst);
    d.shadow(0);
    d.geometry(*c);
    uint32_t r = d.groups(*c);
    d.blcLevels(c->blc_level);
    d.f(0x04, 19, 1, c->blc_enable);
    d.control(*c, true);
    d.shadow(1);
    return r;
}

// Reprograms a running instance: geometry and black levels keep their earlier values, and bit 19
// of the control word is preserved so that isp_dpc_set_blc_enable() stays in effect.
uint32_t kz_dpc_setup(void *, uint32_t pipe, uint32_t chn, uint32_t inst, const DpcSetupParam *c) {
    if (uint32_t r = badDpc(pipe, chn, inst))
        return r;
    if (uint32_t r = badRecord(c))
        return r;
    const Dpc d = dpcOf(pipe, chn, inst);
    d.shadow(0);
    uint32_t r = d.groups(*c);
    d.control(*c, false);
    d.shadow(1);
    return r;
}

uint32_t kz_dpc_update(void *, uint32_t pipe, uint32_t chn, uint32_t inst, const DpcUpdateParam *u) {
    if (uint32_t r = badDpc(pipe, chn, inst))
        return r;
    if (uint32_t r = badRecord(u))
        return r;
    const Dpc d = dpcOf(pipe, chn, inst);
    uint32_t r = 0;
    d.shadow(0);
    // Each group is written when its flag is exactly 1; any other nonzero value counts as no
    // update. The control word isn't touched, so this call can't switch a part on or off.
    if (u->qd_update == 1)
        d.quick(u->quick_det);
    // This flag also covers m1 to m4. The black level at 0x34, which groups() writes next to the
    // limits, keeps its value.
    if (u->limit_update == 1) {
        d.limit(u->limit);
        d.bytes4(0x0C, u->m1, u->m2, u->m3, u->m4);
    }
    if (u->lut_update == 1)
        r |= d.noise(u->noise_lut);
    if (u->wb_update == 1)
        d.bytes4(0x38, u->wb_gain[0], u->wb_gain[1], u->wb_gain[2], u->wb_gain[3]);
    if (u->sbpc_update == 1)
        d.sbpc(u->sbpc);
    d.shadow(1);
    return r;
}

// Changes the level values alone; whether they are applied is governed by bit 19, set through
// isp_dpc_set_blc_enable() or kz_dpc_init_set().
uint32_t dpc_set_blc_level(uint32_t pipe, uint32_t chn, uint32_t inst, const DpcBlcLevel *lvl) {
    if (uint32_t r = badDpc(pipe, chn, inst))
        return r;
    if (uint32_t r = badRecord(lvl))
        return r;
    const Dpc d = dpcOf(pipe, chn, inst);
    d.shadow(0);
    d.blcLevels(lvl->level);
    d.shadow(1);
    return 0;
}

uint32_t isp_dpc_set_blc_enable(uint32_t pipe, uint32_t chn, uint32_t inst, uint32_t enable) {
    if (uint32_t r = badDpc(pipe, chn, inst))
        return r;
    // One field write without the shadow(0) and shadow(1) bracket of the setups, with the argument
    // cut to its lowest bit: 2 disables.
    dpcOf(pipe, chn, inst).f(0x04, 19, 1, enable & 1u);
    return 0;
}

} // extern "C"
