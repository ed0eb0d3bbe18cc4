// The local tone mapping driver (layouts in kz_isp_drv_rltm.h): the
// parameter groups, the per-partition setup, the per-frame update, the read
// back and the descriptor record.
#include "drv_itp_io.h"
#include "kz_instract_pdb.h"
#include "kz_isp_drv_rltm.h"

namespace {

using namespace isp_drv_io;

// Taken off an address by readBase, so read_base must not lie below it.
constexpr uint64_t kPhysBase = 0x40000000u;

void rf(uint32_t pipe, IspTileIdx t, uint32_t off, uint32_t shift, uint32_t width, uint32_t v) {
    field(pipe, t, ISP_RLTM_BASE + off, shift, width, v);
}
void rw(uint32_t pipe, IspTileIdx t, uint32_t off, uint32_t v) { whole(pipe, t, ISP_RLTM_BASE + off, v); }
uint32_t rr(uint32_t pipe, IspTileIdx t, uint32_t off) { return ITP_VREG_IO_READ32(pipe, t, ISP_RLTM_BASE + off); }
// The reading counterpart of rf: bits(v, 16, 13) returns what was stored with shift 16 and width
// 13.
uint32_t bits(uint32_t v, uint32_t shift, uint32_t width) { return (v >> shift) & mask(width); }

// Instance 1 would take its LUT bases from past the end of the base table.
uint32_t badTarget(uint32_t pipe, uint32_t inst) {
    if (uint32_t r = badPipe(pipe))
        return r;
    // With this check and badPipe done first, the later code can leave inst out of its addressing.
    if (inst != 0) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the max[%x]\n", inst, 0u);
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

// Two separate writes: bits 8-11 go to 0 before bit 0 takes its new state. Setup and update call
// it with 0 first and 1 last, so the words in between take effect together.
void shadow(uint32_t pipe, IspTileIdx t, uint32_t on) {
    rf(pipe, t, 0x00, 8, 4, 0);
    rf(pipe, t, 0x00, 0, 1, on);
}

// Window counts above the limits are found only after the gain, offset and size words are written.
// The call then fails and leaves the window and histogram words as they were.
uint32_t setCommon(uint32_t pipe, IspTileIdx t, const rltm_common &c) {
    rw(pipe, t, 0x34, c.dgain[0] | static_cast<uint32_t>(c.dgain[1]) << 16);
    rf(pipe, t, 0x44, 0, 30, c.max_gain);
    rf(pipe, t, 0x2C, 0, 22, c.offset_in);
    rf(pipe, t, 0x30, 0, 22, c.offset_out);
    rf(pipe, t, 0x64, 0, 13, c.width);
    rf(pipe, t, 0x64, 16, 13, c.height);
    rf(pipe, t, 0x10, 0, 2, c.bayer_pattern);
    rf(pipe, t, 0x10, 8, 1, 0);
    // window_size is not 0 here (refused with the record).
    const uint32_t h = ((c.width - 1u) / c.window_size + 2u) & 0xFFu;
    // One window for each started window_size, plus one more. The defaults, 2688 x 1520 with size
    // 256, give 10 + 2 = 12 across and 5 + 2 = 7 down.
    const uint32_t v = ((c.height - 1u) / c.window_size + 2u) & 0xFFu;
    if (h > ISP_RLTM_MAX_H_WINDOWS || v > ISP_RLTM_MAX_V_WINDOWS) {
        KZ_ISP_LOG_ERR("ITP_RLTM horizontal window number(%d) > 17. vertical window number(%d) > 13\n",
                       static_cast<int>(h), static_cast<int>(v));
        return ISP_DRV_ERR_FAILED;
    }
    rf(pipe, t, 0x48, 0, 11, c.window_size);
    rf(pipe, t, 0x48, 12, 5, h);
    rf(pipe, t, 0x48, 20, 4, v);
    rf(pipe, t, 0x40, 0, 8, c.hist_inv_delta);
    rf(pipe, t, 0x60, 0, 1, c.hist_write_ctrl);
    rf(pipe, t, 0x60, 1, 1, c.sram_more);
    rf(pipe, t, 0x1C, 0, 1, c.hist_sram_init);
    return 0;
}

// Shared by the dither group and the per-frame update. The two masks of word 0x28 are not part of
// an update, so setDitherGroup writes them itself.
void setDither(uint32_t pipe, IspTileIdx t, uint32_t mode, uint32_t flag, uint32_t param, const uint16_t *seed) {
    rf(pipe, t, 0x20, 0, 2, mode);
    rf(pipe, t, 0x20, 2, 1, flag);
    rf(pipe, t, 0x20, 4, 16, param);
    rw(pipe, t, 0x24, seed[0] | static_cast<uint32_t>(seed[1]) << 16);
}

void setDitherGroup(uint32_t pipe, IspTileIdx t, const rltm_dither &d) {
    setDither(pipe, t, d.mode, d.flag, d.param, d.seed);
    rf(pipe, t, 0x28, 0, 16, d.mask16);
    rf(pipe, t, 0x28, 16, 15, d.mask15);
}

void setLuma(uint32_t pipe, IspTileIdx t, const rltm_luma_weight &l) {
    // weight[0] takes the top byte and weight[3] the lowest; getLuma undoes this order, so the two
    // must agree.
    rw(pipe, t, 0x38,
       static_cast<uint32_t>(l.weight[0]) << 24 | static_cast<uint32_t>(l.weight[1]) << 16 |
           static_cast<uint32_t>(l.weight[2]) << 8 | l.weight[3]);
    rf(pipe, t, 0x3C, 0, 8, l.weight_max);
}

// The field counts in steps of 8 bytes from kPhysBase, so the low three address bits are lost.
// 0x50000000 becomes 0x10000000 >> 3 = 0x02000000.
void readBase(uint32_t pipe, IspTileIdx t, uint64_t addr) {
    rf(pipe, t, 0x04, 0, 30, static_cast<uint32_t>((addr - kPhysBase) >> 3));
}

// A LUT written into the bank the block does not read, then the banks swap.
void log10Lut(uint32_t pipe, IspTileIdx t, const uint32_t *lut) {
    const uint32_t bank = rr(pipe, t, 0x14) & 1u;
    // The table has 257 entries of 16 bits, packed two to a word: word 1 holds entries 2 and 3.
    // Entry 256 has no partner and goes alone into the word at offset 512.
    for (uint32_t j = 0; j < 128; ++j)
        whole(pipe, t, ISP_RLTM_LOG10_BASE + 4 * j, (lut[2 * j] & 0xFFFFu) | (lut[2 * j + 1] & 0xFFFFu) << 16);
    whole(pipe, t, ISP_RLTM_LOG10_BASE + 512, lut[256] & 0xFFFFu);
    // Flipped last, so the block does not turn to a bank that is still being filled.
    rf(pipe, t, 0x14, 0, 1, bank ^ 1u);
}

void pregammaLut(uint32_t pipe, IspTileIdx t, const uint32_t *lut) {
    const uint32_t bank = rr(pipe, t, 0x18) & 1u;
    // One 22-bit entry per word, written as a field so that the upper ten bits of each word are
    // kept.
    for (uint32_t i = 0; i < ISP_RLTM_LUT_LEN; ++i)
        field(pipe, t, ISP_RLTM_PREGAMMA_BASE + 4 * i, 0, 22, lut[i]);
    rf(pipe, t, 0x18, 0, 1, bank ^ 1u);
}

// The read base is written on each call. A table whose select is 0 is skipped entirely, so its
// contents and bank stay as they were.
void setLut(uint32_t pipe, IspTileIdx t, const rltm_lut_group &g) {
    readBase(pipe, t, g.read_base);
    rf(pipe, t, 0x0C, 0, 8, 0x11);
    if (g.log10_select)
        log10Lut(pipe, t, g.log10_lut);
    if (g.pregamma_select)
        pregammaLut(pipe, t, g.pregamma_lut);
}

// w.partition goes into no register; the caller uses it to choose the tile.
void setWindow(uint32_t pipe, IspTileIdx t, const rltm_hist_window &w) {
    rf(pipe, t, 0x54, 0, 8, w.window_offset);
    rf(pipe, t, 0x54, 16, 1, w.last_partition);
    rf(pipe, t, 0x50, 0, 13, w.start_x);
    rf(pipe, t, 0x50, 16, 13, w.start_y);
    rf(pipe, t, 0x4C, 0, 13, w.width);
    rf(pipe, t, 0x4C, 16, 13, w.height);
    rf(pipe, t, 0x58, 0, 13, w.roi_start_x);
    rf(pipe, t, 0x58, 16, 13, w.roi_end_x);
    rf(pipe, t, 0x5C, 0, 13, w.roi_start_y);
    rf(pipe, t, 0x5C, 16, 13, w.roi_end_y);
}

// grid is needed besides the loop's own partition record because that record carries no padding.
struct SetupRun {
    const RltmSetupParam *rec;
    const InstractItpType *grid;
    uint32_t count;
};

// Builds the histogram window of one partition and writes it to that partition's tile. The common,
// dither, luma and LUT groups go to partition 0 alone. If setCommon fails, the remaining groups,
// the window and the shadow bit are still written, and the error is returned at the end.
uint32_t setupPart(uint32_t pipe, const IspPartition *part, void *ctx) {
    const auto *run = static_cast<const SetupRun *>(ctx);
    const uint32_t k = part->index, cols = run->grid->h_partion_num;
    const InstractPartition &p = run->grid->part[k / cols][k % cols];
    const uint32_t w = part->width, h = part->height, l = p.padding[2], r = p.padding[3];
    rltm_hist_window win = {};
    win.partition = static_cast<uint16_t>(k);
    // True for k = count - 1 only, which is why count must match the number of steps the loop
    // really makes.
    win.last_partition = k + 1 == run->count;
    win.start_x = part->x;
    win.start_y = part->y;
    win.width = w;
    win.height = h;
    // Across, the region is counted from the partition's own left edge and leaves out the padding:
    // width 1400 with paddings 0 and 56 gives 0 to 1344. Down, it uses image coordinates, from
    // part->y to part->y + h.
    win.roi_start_x = l;
    win.roi_end_x = w - r;
    win.roi_start_y = part->y;
    win.roi_end_y = part->y + h;
    KZ_ISP_LOG_DBG("h = %d, v = %d\n", static_cast<int>(k % cols), static_cast<int>(k / cols));
    KZ_ISP_LOG_DBG("partition start_x = %d, start_y = %d\n", static_cast<int>(part->x), static_cast<int>(part->y));
    KZ_ISP_LOG_DBG("partition width = %d, partition height = %d\n", static_cast<int>(w), static_cast<int>(h));
    KZ_ISP_LOG_DBG("hist_roi.startx = %d, hist_roi.endx = %d\n", static_cast<int>(l), static_cast<int>(w - r));
    KZ_ISP_LOG_DBG("hist_roi.starty = %d, hist_roi.endy = %d\n", static_cast<int>(part->y),
                   static_cast<int>(part->y + h));
    const IspTileIdx t = part->tile;
    uint32_t res = 0;
    shadow(pipe, t, 0);
    if (k == 0) {
        res |= setCommon(pipe, t, run->rec->common);
        setDitherGroup(pipe, t, run->rec->dither);
        setLuma(pipe, t, run->rec->luma);
        setLut(pipe, t, run->rec->lut);
    }
    setWindow(pipe, t, win);
    shadow(pipe, t, 1);
    return res;
}

uint32_t setup(uint32_t pipe, const RltmSetupParam &rec) {
    InstractPipeParam *grid = nullptr;
    if (kz_instract_pdb_npu_get_param(pipe, &grid) != 0 || !grid)
        return ISP_DRV_ERR_NO_PDB;
    const InstractItpType &t = grid->itp_type[0];
    const uint32_t cols = t.h_partion_num < INSTRACT_PART_MAX ? t.h_partion_num : INSTRACT_PART_MAX;
    const uint32_t rows = t.v_partion_num < INSTRACT_PART_MAX ? t.v_partion_num : INSTRACT_PART_MAX;
    // Repeats the limits and the modulo of isp_drv_partition_loop with mod256 set. If the two
    // drift apart, no partition or the wrong one is marked as last.
    SetupRun run = {&rec, &t, (cols * rows) % 256};
    return isp_drv_partition_loop(pipe, 1, setupPart, &run);
}

// The per-frame change on tile 0. The window counts come from the record as they are, not worked
// out as in setCommon, so the caller must keep them in step with window_size.
void update(uint32_t pipe, const RltmUpdateParam &u) {
    shadow(pipe, kTile0, 0);
    rf(pipe, kTile0, 0x48, 0, 11, u.window_size);
    rf(pipe, kTile0, 0x48, 12, 5, u.h_windows);
    rf(pipe, kTile0, 0x48, 20, 4, u.v_windows);
    setDither(pipe, kTile0, u.dither_mode, u.dither_flag, u.dither_param, u.seed);
    readBase(pipe, kTile0, u.read_base);
    if (u.log10_select)
        log10Lut(pipe, kTile0, u.log10_lut);
    if (u.pregamma_select)
        pregammaLut(pipe, kTile0, u.pregamma_lut);
    shadow(pipe, kTile0, 1);
}

// partition becomes a tile index, so it is bounded by the largest possible grid before a buffer is
// addressed with it.
bool windowTileOk(uint32_t partition) { return partition < INSTRACT_PART_MAX * INSTRACT_PART_MAX; }

// The records of the ids that divide by the common group's window size.
const rltm_common *commonOf(uint32_t id, const void *rec) {
    switch (id) {
    case RLTM_PARAM_ALL:
        return &static_cast<const rltm_params *>(rec)->common;
    case RLTM_PARAM_SETUP:
        return &static_cast<const RltmSetupParam *>(rec)->common;
    case RLTM_PARAM_COMMON:
        return static_cast<const rltm_common *>(rec);
    // These records need no check: their groups do not divide by a window size.
    default:
        return nullptr;
    }
}

// id alone decides the type rec is cast to, so a record that does not match its id is misread. The
// setup and update ids handle the shadow bit themselves; the other groups leave it to
// rltm_shadow_enable.
uint32_t setParams(uint32_t pipe, uint32_t id, const void *rec) {
    const IspTileIdx t = kTile0;
    switch (id) {
    case RLTM_PARAM_ALL: {
        const auto &p = *static_cast<const rltm_params *>(rec);
        // An error from the common group is kept for the return, while the other groups are still
        // written.
        uint32_t r = setCommon(pipe, t, p.common);
        setDitherGroup(pipe, t, p.dither);
        setLuma(pipe, t, p.luma);
        setLut(pipe, t, p.lut);
        setWindow(pipe, t, p.window);
        return r;
    }
    case RLTM_PARAM_SETUP:
        return setup(pipe, *static_cast<const RltmSetupParam *>(rec));
    case RLTM_PARAM_HIST_WINDOW: {
        const auto &w = *static_cast<const rltm_hist_window *>(rec);
        // The only single group that does not go to tile 0: the record names its own tile.
        setWindow(pipe, IspTileIdx{w.partition, 0}, w);
        return 0;
    }
    case RLTM_PARAM_COMMON:
        return setCommon(pipe, t, *static_cast<const rltm_common *>(rec));
    case RLTM_PARAM_DITHER:
        setDitherGroup(pipe, t, *static_cast<const rltm_dither *>(rec));
        return 0;
    case RLTM_PARAM_LUMA_WEIGHT:
        setLuma(pipe, t, *static_cast<const rltm_luma_weight *>(rec));
        return 0;
    case RLTM_PARAM_LUT:
        setLut(pipe, t, *static_cast<const rltm_lut_group *>(rec));
        return 0;
    // set_params has refused ids above RLTM_PARAM_UPDATE, so the update record is what arrives
    // here.
    default:
        update(pipe, *static_cast<const RltmUpdateParam *>(rec));
        return 0;
    }
}

// Reads back what setCommon wrote. The window counts are not returned, since the record has only
// the size they were derived from.
void getCommon(uint32_t pipe, IspTileIdx t, rltm_common &c) {
    const uint32_t g = rr(pipe, t, 0x34);
    c.dgain[0] = static_cast<uint16_t>(g);
    c.dgain[1] = static_cast<uint16_t>(g >> 16);
    c.max_gain = bits(rr(pipe, t, 0x44), 0, 30);
    c.offset_in = static_cast<uint16_t>(rr(pipe, t, 0x2C));
    c.offset_out = static_cast<uint16_t>(rr(pipe, t, 0x30));
    const uint32_t size = rr(pipe, t, 0x64);
    c.width = bits(size, 0, 13);
    c.height = bits(size, 16, 13);
    c.bayer_pattern = bits(rr(pipe, t, 0x10), 0, 2);
    c.window_size = bits(rr(pipe, t, 0x48), 0, 11);
    c.hist_inv_delta = static_cast<uint8_t>(rr(pipe, t, 0x40));
    const uint32_t wc = rr(pipe, t, 0x60);
    c.hist_write_ctrl = static_cast<uint8_t>(bits(wc, 0, 1));
    c.sram_more = static_cast<uint8_t>(bits(wc, 1, 1));
    c.hist_sram_init = static_cast<uint8_t>(bits(rr(pipe, t, 0x1C), 0, 1));
}

void getDither(uint32_t pipe, IspTileIdx t, rltm_dither &d) {
    const uint32_t w = rr(pipe, t, 0x20), s = rr(pipe, t, 0x24), m = rr(pipe, t, 0x28);
    d.flag = static_cast<uint8_t>(bits(w, 2, 1));
    d.mode = bits(w, 0, 2);
    d.param = static_cast<uint16_t>(bits(w, 4, 16));
    d.seed[0] = static_cast<uint16_t>(s);
    d.seed[1] = static_cast<uint16_t>(s >> 16);
    d.mask16 = static_cast<uint16_t>(bits(m, 0, 16));
    d.mask15 = static_cast<uint16_t>(bits(m, 16, 15));
}

void getLuma(uint32_t pipe, IspTileIdx t, rltm_luma_weight &l) {
    const uint32_t w = rr(pipe, t, 0x38);
    for (uint32_t i = 0; i < 4; ++i)
        l.weight[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    l.weight_max = static_cast<uint8_t>(rr(pipe, t, 0x3C));
}

// Fills only the two addresses of the group; the selects and tables keep what the caller had in
// them.
void getAddrs(uint32_t pipe, IspTileIdx t, rltm_lut_group &g) {
    g.read_base = static_cast<uint64_t>(bits(rr(pipe, t, 0x04), 0, 30)) * 8u;
    g.second_addr = static_cast<uint64_t>(bits(rr(pipe, t, 0x08), 0, 30)) * 8u;
}

// w.partition is not filled in, because no register holds it.
void getWindow(uint32_t pipe, IspTileIdx t, rltm_hist_window &w) {
    const uint32_t o = rr(pipe, t, 0x54), s = rr(pipe, t, 0x50), z = rr(pipe, t, 0x4C), x = rr(pipe, t, 0x58),
                   y = rr(pipe, t, 0x5C);
    w.window_offset = static_cast<uint8_t>(bits(o, 0, 8));
    w.last_partition = static_cast<uint8_t>(bits(o, 16, 1));
    w.start_x = bits(s, 0, 13);
    w.start_y = bits(s, 16, 13);
    w.width = bits(z, 0, 13);
    w.height = bits(z, 16, 13);
    w.roi_start_x = bits(x, 0, 13);
    w.roi_end_x = bits(x, 16, 13);
    w.roi_start_y = bits(y, 0, 13);
    w.roi_end_y = bits(y, 16, 13);
}

// Starts from an all-zero record, so both LUT selects are 0 and the init loads no table. The
// window covers the full 2688 x 1520 image as a single, last partition.
const rltm_params kDefaults = [] {
    rltm_params p = {};
    p.common = {{64, 64}, 0x10000000u, 0, 0, 2688, 1520, 0, 256, 40, 0, 1, 0};
    p.dither.seed[0] = 1;
    p.dither.seed[1] = 2;
    p.luma = {{16, 16, 16, 16}, 64};
    p.lut.read_base = 0x50000000u;
    p.lut.second_addr = 0x51000000u;
    p.window.last_partition = 1;
    p.window.width = 2688;
    p.window.height = 1520;
    p.window.roi_end_x = 2688;
    p.window.roi_end_y = 1520;
    return p;
}();

} // namespace

extern "C" {

// The checks go from the pointer to the id, the target and the record's contents, and no register
// is written until they pass. A null record or an unknown id returns at once; later errors also
// reach the common log line at the end.
uint32_t kz_isp_itp_rltm_set_params(uint32_t pipe, uint32_t inst, uint32_t id, void *rec) {
    if (uint32_t r = badRecord(rec))
        return r;
    if (id > RLTM_PARAM_UPDATE) {
        KZ_ISP_LOG_ERR("ISP_ITP_RLTM: Unsupported parameter id(%d)\n", static_cast<int>(id));
        return ISP_DRV_ERR_FAILED;
    }
    uint32_t r = badTarget(pipe, inst);
    if (!r) {
        const rltm_common *c = commonOf(id, rec);
        // setCommon divides by the window size, so a 0 has to be caught here for the ids that lead
        // to it.
        if (c && c->window_size == 0) { // no window count without a window size
            KZ_ISP_LOG_ERR("Error: window size [%d] is invalid\n", 0);
            r = ISP_DRV_ERR_RANGE;
        } else if (id == RLTM_PARAM_HIST_WINDOW &&
                   !windowTileOk(static_cast<const rltm_hist_window *>(rec)->partition)) {
            KZ_ISP_LOG_ERR("Error: partition [%d] is invalid\n",
                           static_cast<int>(static_cast<const rltm_hist_window *>(rec)->partition));
            r = ISP_DRV_ERR_RANGE;
        } else {
            r = setParams(pipe, id, rec);
        }
    }
    if (r)
        KZ_ISP_LOG_ERR("%s [%d]\n", "ISP RLTM set_params return error...", static_cast<int>(r));
    return r;
}

uint32_t kz_isp_itp_rltm_get_params(uint32_t pipe, uint32_t inst, uint32_t id, void *rec) {
    if (uint32_t r = badRecord(rec))
        return r;
    // Setup and update records are composed for writing and cannot be read back.
    if (id == RLTM_PARAM_SETUP || id >= RLTM_PARAM_UPDATE) {
        KZ_ISP_LOG_ERR("ISP_ITP_RLTM: Unsupported parameter id(%d)\n", static_cast<int>(id));
        return ISP_DRV_ERR_FAILED;
    }
    uint32_t r = badTarget(pipe, inst);
    const IspTileIdx t = kTile0;
    if (!r) {
        switch (id) {
        case RLTM_PARAM_ALL: {
            auto &p = *static_cast<rltm_params *>(rec);
            getCommon(pipe, t, p.common);
            getDither(pipe, t, p.dither);
            getLuma(pipe, t, p.luma);
            getAddrs(pipe, t, p.lut);
            getWindow(pipe, t, p.window);
            break;
        }
        case RLTM_PARAM_HIST_WINDOW: {
            auto &w = *static_cast<rltm_hist_window *>(rec);
            // partition is input even in a read: it picks the tile, and the other fields are
            // filled from there.
            if (!windowTileOk(w.partition))
                r = ISP_DRV_ERR_RANGE;
            else
                getWindow(pipe, IspTileIdx{w.partition, 0}, w);
            break;
        }
        case RLTM_PARAM_COMMON:
            getCommon(pipe, t, *static_cast<rltm_common *>(rec));
            break;
        case RLTM_PARAM_DITHER:
            getDither(pipe, t, *static_cast<rltm_dither *>(rec));
            break;
        case RLTM_PARAM_LUMA_WEIGHT:
            getLuma(pipe, t, *static_cast<rltm_luma_weight *>(rec));
            break;
        // The ids refused above leave the LUT group for this case.
        default:
            getAddrs(pipe, t, *static_cast<rltm_lut_group *>(rec));
            break;
        }
    }
    if (r)
        KZ_ISP_LOG_ERR("%s [%d]\n", "ISP RLTM get_params return error...", static_cast<int>(r));
    return r;
}

// Works on a copy, as set_params takes a record that is not const. It reports a failure of the
// write as ISP_DRV_ERR_FAILED whatever the cause, and neither enables the block nor sets its
// shadow bit.
uint32_t kz_isp_itp_rltm_init(uint32_t pipe, uint32_t inst) {
    if (uint32_t r = badTarget(pipe, inst))
        return r;
    rltm_params p = kDefaults;
    if (kz_isp_itp_rltm_set_params(pipe, inst, RLTM_PARAM_ALL, &p) != 0) {
        KZ_ISP_LOG_ERR("ITP_RLTM(%d) init failed ...\n", static_cast<int>(inst));
        return ISP_DRV_ERR_FAILED;
    }
    return 0;
}

// Goes through the descriptor, whose entry is kz_isp_itp_rltm_set_params, so the same checks
// apply.
uint32_t kz_isp_itp_rltm_setup_params(uint32_t pipe, uint32_t inst, RltmSetupParam *rec) {
    return kz_isp_itp_rltm_desc.set_params(pipe, inst, RLTM_PARAM_SETUP, rec);
}

uint32_t kz_isp_itp_rltm_update_params(uint32_t pipe, uint32_t inst, RltmUpdateParam *rec) {
    return kz_isp_itp_rltm_desc.set_params(pipe, inst, RLTM_PARAM_UPDATE, rec);
}

uint32_t rltm_shadow_enable(uint32_t pipe, uint32_t inst, uint32_t on) {
    if (uint32_t r = badTarget(pipe, inst))
        return r;
    // Only the lowest bit of on counts, so 2 acts like 0.
    shadow(pipe, kTile0, on & 1u);
    return 0;
}

uint32_t rltm_write_base_addr_set(uint32_t pipe, uint32_t inst) {
    if (uint32_t r = badTarget(pipe, inst))
        return r;
    // The constant goes in as it is, without the scaling of readBase, so it has to be in the
    // field's own units.
    rf(pipe, kTile0, 0x08, 0, 30, ISP_RLTM_HIST_WRITE_ADDR);
    return 0;
}

uint32_t kz_isp_itp_rltm_enable_set(uint32_t pipe, uint32_t inst, uint32_t enable) {
    if (uint32_t r = badTarget(pipe, inst))
        return r;
    // Exactly 1 enables the block; any other value, 2 included, bypasses it.
    isp_itp_rltm_bypass_set(pipe, enable == 1 ? 1 : 0);
    return 0;
}

// The register bit means bypassed, hence the inversion. The answer is not tied to a pipe.
uint32_t kz_isp_itp_rltm_is_enabled(void) { return isp_itp_rltm_bypass_get() == 0 ? 1 : 0; }

// The entries are matched to the fields of RltmDrvDesc by position, so a new or moved field there
// needs the same change here.
const RltmDrvDesc kz_isp_itp_rltm_desc = {
    16,
    "Version 0.1",
    "KZ110 ITP RLTM",
    "KZ",
    kz_isp_itp_rltm_init,
    kz_isp_itp_rltm_enable_set,
    rltm_shadow_enable,
    kz_isp_itp_rltm_is_enabled,
    kz_isp_itp_rltm_get_params,
    kz_isp_itp_rltm_set_params,
};

} // extern "C"
