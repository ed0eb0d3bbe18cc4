// The luma/chroma enhancement drivers of the back end (layouts in
// kz_isp_drv_lce.h).
#include <stdlib.h>

#include "drv_itp_io.h"
#include "kz_instract_pdb.h"
#include "kz_isp_drv_lce.h"

namespace {

using namespace isp_drv_io;

// Reads, changes and writes back one field, so the neighbouring bits of the word survive. It works
// on tile 0 only.
void lf(uint32_t pipe, uint32_t off, uint32_t shift, uint32_t width, uint32_t v) {
    field(pipe, kTile0, ISP_LCE_BASE + off, shift, width, v);
}
// Replaces all 32 bits without reading, so the caller must supply the complete word.
void lw(uint32_t pipe, IspTileIdx t, uint32_t off, uint32_t v) { whole(pipe, t, ISP_LCE_BASE + off, v); }

// The second value must start at or above the first one's width. For example two(0x7C0, 0x40, 11,
// 16) gives 0x004007C0, the init value of word 0x50.
uint32_t two(uint32_t a, uint32_t b, uint32_t width, uint32_t at) { return (a & mask(width)) | (b & mask(width)) << at; }
// The values start at bits 0, 10 and 20 whatever the width. With width 9, bits 9 and 19 stay clear
// and the word ends at bit 28.
uint32_t three(const uint16_t *v, uint32_t width) {
    return (v[0] & mask(width)) | (v[1] & mask(width)) << 10 | (v[2] & mask(width)) << 20;
}

uint32_t badChannel(uint32_t pipe) {
    if (pipe > 7) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", static_cast<int>(pipe));
        return ISP_DRV_ERR_RANGE;
    }
    return 0;
}

// The pipe is judged before the record, so a call with both wrong reports the range error. Callers
// run this before their first register write.
uint32_t badCall(uint32_t pipe, const void *rec) {
    if (uint32_t r = badChannel(pipe))
        return r;
    return badRecord(rec);
}

// on is reduced to 0 or 1 first, since the one-bit field would otherwise keep only its lowest bit
// and turn a 2 into 0.
void enableBit(uint32_t pipe, uint32_t bit, uint32_t on) { lf(pipe, 0x04, bit, 1, on ? 1u : 0u); }

// Leaves the enable bit alone, so that setup and update can share it. The nine kernel values fill
// the words 0x5C, 0x60 and 0x64, three to a word.
void shpWords(uint32_t pipe, const lce_shp_config &c) {
    lf(pipe, 0x44, 0, 8, c.v44);
    // The three parts are not masked one by one, so each must fit in 8 bits or it spills into the
    // next.
    lf(pipe, 0x48, 0, 24, c.v48[0] | c.v48[1] << 8 | static_cast<uint32_t>(c.v48[2]) << 16);
    lf(pipe, 0x4C, 0, 16, c.v4c[0] | c.v4c[1] << 8);
    lf(pipe, 0x50, 0, 27, two(c.v50[0], c.v50[1], 11, 16));
    lf(pipe, 0x54, 0, 16, two(c.v54[0], c.v54[1], 8, 8));
    lf(pipe, 0x58, 0, 4, c.v58);
    for (uint32_t r = 0; r < 3; ++r)
        lf(pipe, 0x5C + 4 * r, 0, 30, three(&c.kernel[3 * r], 10));
}

// Word 0xAC and the enable bit are left out, because only the setup may change them.
void csetWords(uint32_t pipe, const lce_cset_config &c) {
    lf(pipe, 0xB0, 0, 20, two(c.vb0[0], c.vb0[1], 10, 10));
    lf(pipe, 0xB4, 0, 30, three(c.vb4, 10));
    lf(pipe, 0xB8, 0, 29, three(c.vb8, 9));
    lf(pipe, 0xBC, 0, 12, (c.vbc[0] & 0xFu) | (c.vbc[1] & 0xFu) << 4 | (c.vbc[2] & 0xFu) << 8);
}

void ycprocWords(uint32_t pipe, const lce_ycproc_y &y, const lce_ycproc_c &c) {
    lf(pipe, 0x74, 0, 20, two(y.v74[0], y.v74[1], 10, 10));
    lf(pipe, 0x78, 0, 13, y.v78);
    // The cast makes the last shift unsigned, as the fourth byte reaches bit 31.
    lw(pipe, kTile0, 0xC0, c.vc0[0] | c.vc0[1] << 8 | c.vc0[2] << 16 | static_cast<uint32_t>(c.vc0[3]) << 24);
}

// The words of the init, in its order: {word, first bit, width, value}.
struct InitWord {
    // off counts from the block's base. Each entry starts at bit 0; width decides how much of the
    // word is replaced, and the bits above it keep their old value.
    uint32_t off, shift, width, value;
};
// The entries are applied from first to last. Word 0x04 with the enable bits closes the table with
// 0, so the block's parts are off when the init ends and stay off until a setup turns them on.
// Words 0xC8 and 0xCC are only starting values: partWindow overwrites them for each partition.
const InitWord kInit[] = {
    {0xC8, 0, 32, 0x05EF016F}, {0xCC, 0, 32, 0x05EF016F}, {0xD0, 0, 8, 16},
    {0x30, 0, 30, 0x03CF2200}, {0x34, 0, 29, 0x02806080}, {0x38, 0, 12, 0x436}, {0x3C, 0, 1, 1}, {0x40, 0, 16, 0x0040},
    {0x44, 0, 8, 0x10},        {0x48, 0, 24, 0x10FC10},   {0x4C, 0, 16, 0x4040}, {0x50, 0, 27, 0x004007C0},
    {0x54, 0, 16, 0x04FC},     {0x58, 0, 4, 4},           {0x5C, 0, 30, 0x3F6FB500}, {0x60, 0, 30, 0x3F8FC7ED},
    {0x64, 0, 30, 0x3FCFE3F6}, {0x08, 0, 4, 0},           {0x0C, 0, 6, 8},     {0x24, 0, 32, 0x80FFFFFF},
    {0x10, 0, 30, 0x03CF2200}, {0x14, 0, 29, 0x02806080}, {0x18, 0, 12, 0x436}, {0x1C, 0, 1, 0}, {0x20, 0, 16, 0x00FF},
    {0x28, 0, 27, 0x00800066}, {0x2C, 0, 27, 0x00CD009A}, {0x68, 0, 8, 1},     {0x6C, 0, 20, 0x8C12},
    {0x70, 0, 20, 0x2142C},    {0x7C, 0, 20, 0x000FE004}, {0x74, 0, 20, 0},    {0x78, 0, 13, 0x120},
    {0x80, 0, 5, 14},          {0x84, 0, 27, 0x003D0033}, {0x88, 0, 27, 0x003D0052},
    {0x8C, 0, 20, 0x00080200}, {0x90, 0, 20, 0x00080200}, {0x94, 0, 20, 0x00080200}, {0x98, 0, 20, 0x00080200},
    {0x9C, 0, 20, 0x00080200}, {0xA0, 0, 20, 0x00080200}, {0xA4, 0, 20, 0x00080200}, {0xA8, 0, 20, 0x00080200},
    {0xB0, 0, 20, 0x000EBC7C}, {0xB4, 0, 30, 0x01FE7A03}, {0xB8, 0, 29, 0x0090902E}, {0xBC, 0, 12, 0x348},
    {0xAC, 0, 1, 1},           {0xC4, 0, 20, 0x0007E204}, {0xC0, 0, 32, 0x28F00820}, {0x04, 0, 32, 0},
};

// Sets the window of one partition from half its width and its full height. For 1344 x 1520, q is
// 672, so 0xCC holds 671 and 1519 and 0xC8 holds 672 and 1520. Shadow bit 0 is cleared before the
// two words and set after them, so they take effect as a pair.
uint32_t partWindow(uint32_t pipe, const IspPartition *part, void *) {
    const uint32_t q = part->width / 2u, h = part->height;
    yuv_lce_shadow_set(pipe, 0, part->tile, 0, 0);
    lw(pipe, part->tile, 0xCC, ((q - 1u) & 0xFFFFu) | ((h - 1u) & 0xFFFFu) << 16);
    // Both sizes are rounded down to even here: a q of 673 is written as 672.
    lw(pipe, part->tile, 0xC8, (q & ~1u) | (h & ~1u) << 16);
    yuv_lce_shadow_set(pipe, 0, part->tile, 0, 1);
    return 0;
}

} // namespace

extern "C" {

// mode is the number of the bit to set, 0 or 1. With another mode the word is written back
// unchanged and the call still returns 0.
uint32_t yuv_lce_shadow_set(uint32_t pipe, uint32_t, IspTileIdx tile, uint32_t mode, uint32_t value) {
    uint32_t w = ITP_VREG_IO_READ32(pipe, tile, ISP_LCE_BASE + 0x00);
    if (mode == 0 || mode == 1)
        w = (w & ~(1u << mode)) | (value & 1u) << mode;
    else
        KZ_ISP_LOG_DBG("lce_shadow_ctrl mode is out!\n");
    ITP_VREG_IO_WRITE32(pipe, tile, ISP_LCE_BASE + 0x00, w);
    return 0;
}

uint32_t lce_init(IspDrvHandle *h, uint32_t pipe) {
    if (uint32_t r = badChannel(pipe))
        return r;
    if (!h)
        return ISP_DRV_ERR_HANDLE;
    // Allocated before the first register write, so a failure leaves both the block and the old
    // slot as they were. The context holds no state; the LCE code only allocates and frees it.
    void *ctx = calloc(1, 4);
    if (!ctx) {
        KZ_ISP_LOG_ERR("YUV_LCE(%d) ctx calloc failed.\n", static_cast<int>(pipe));
        return ISP_DRV_ERR_FAILED;
    }
    // The shadow bit stays 0 after the init; partWindow sets it again when the partitions are set
    // up.
    yuv_lce_shadow_set(pipe, 0, kTile0, 0, 0);
    for (const InitWord &w : kInit)
        lf(pipe, w.off, w.shift, w.width, w.value);
    // A second init replaces the context of the first without leaking it.
    free(h->slot[ISP_DRV_SLOT_LCE]);
    h->slot[ISP_DRV_SLOT_LCE] = ctx;
    return 0;
}

uint32_t lce_deinit(IspDrvHandle *h, uint32_t pipe) {
    if (uint32_t r = badChannel(pipe))
        return r;
    // The enable word is cleared before the handle is checked, so the block is switched off even
    // when the handle is null.
    lw(pipe, kTile0, 0x04, 0);
    if (!h)
        return ISP_DRV_ERR_HANDLE;
    free(h->slot[ISP_DRV_SLOT_LCE]);
    h->slot[ISP_DRV_SLOT_LCE] = nullptr;
    return 0;
}

// Fetches the record once just to see that it exists, so that a missing one is reported before the
// enable word changes. Bits 0, 14 and 15 are set on tile 0 only, the windows on each partition's
// tile.
uint32_t lce_partition_setup(uint32_t pipe) {
    if (uint32_t r = badChannel(pipe))
        return r;
    InstractPipeParam *rec = nullptr;
    if (kz_instract_pdb_npu_get_param(pipe, &rec) != 0 || !rec)
        return ISP_DRV_ERR_NO_PDB;
    lf(pipe, 0x04, 14, 1, 1);
    lf(pipe, 0x04, 15, 1, 1);
    lf(pipe, 0x04, 0, 1, 1);
    const uint32_t r = isp_drv_partition_loop(pipe, 1, partWindow, nullptr);
    return r == ISP_DRV_ERR_NO_PDB ? r : 0;
}

// The parameters go in before the enable bit, so the part does not start on old values.
uint32_t lce_shp_setup(IspDrvHandle *, uint32_t pipe, const lce_shp_config *c) {
    if (uint32_t r = badCall(pipe, c))
        return r;
    KZ_ISP_LOG_DBG("shp_en:%d\n", c->enable);
    shpWords(pipe, *c);
    enableBit(pipe, 5, c->enable);
    return 0;
}

// Changes the parameters of a running part and keeps the enable bit of the last setup; c->enable
// is ignored.
uint32_t lce_shp_update(IspDrvHandle *, uint32_t pipe, const lce_shp_config *c) {
    if (uint32_t r = badCall(pipe, c))
        return r;
    shpWords(pipe, *c);
    return 0;
}

uint32_t lce_cset_setup(IspDrvHandle *, uint32_t pipe, const lce_cset_config *c) {
    if (uint32_t r = badCall(pipe, c))
        return r;
    KZ_ISP_LOG_DBG("cset en:%d\n", c->enable);
    csetWords(pipe, *c);
    lf(pipe, 0xAC, 0, 1, c->vac);
    enableBit(pipe, 12, c->enable);
    return 0;
}

// Neither c->vac nor c->enable is applied here; both need a full setup.
uint32_t lce_cset_update(IspDrvHandle *, uint32_t pipe, const lce_cset_config *c) {
    if (uint32_t r = badCall(pipe, c))
        return r;
    csetWords(pipe, *c);
    return 0;
}

// Sets up two parts from one record, ynr at enable bit 2 and dbpc at bit 8, each switched only
// after its own words are written.
uint32_t lce_luma_nr_setup(IspDrvHandle *, uint32_t pipe, const lce_ynr_config *c) {
    if (uint32_t r = badCall(pipe, c))
        return r;
    KZ_ISP_LOG_DBG("ynr_cfg enable:%d, dbpc_cfg enable:%d\n", c->ynr_enable, c->dbpc_enable);
    lf(pipe, 0x28, 0, 27, two(c->v28_2c[0], c->v28_2c[1], 11, 16));
    lf(pipe, 0x2C, 0, 27, two(c->v28_2c[2], c->v28_2c[3], 11, 16));
    lw(pipe, kTile0, 0x24,
       c->v24[0].value | c->v24[1].value << 8 | c->v24[2].value << 16 | static_cast<uint32_t>(c->v24[3].value) << 24);
    enableBit(pipe, 2, c->ynr_enable);
    lf(pipe, 0x68, 0, 8, c->v68);
    lf(pipe, 0x6C, 0, 20, two(c->v6c_70[0], c->v6c_70[1], 10, 10));
    lf(pipe, 0x70, 0, 20, two(c->v6c_70[2], c->v6c_70[3], 10, 10));
    enableBit(pipe, 8, c->dbpc_enable);
    return 0;
}

// Both records are checked before the first write, so a null one cannot leave half an update
// behind.
uint32_t lce_ycproc_updae(IspDrvHandle *, uint32_t pipe, const lce_ycproc_y *y, const lce_ycproc_c *c) {
    if (uint32_t r = badCall(pipe, y))
        return r;
    if (uint32_t r = badRecord(c))
        return r;
    ycprocWords(pipe, *y, *c);
    return 0;
}

// The flags choose which parameter groups are written, but the two enable bits always follow the
// records. With both flags 0 the call does nothing but switch the clips.
uint32_t lce_ycrt_ycproc_setup(IspDrvHandle *, uint32_t pipe, const lce_ycproc_y *y, const lce_ycproc_c *c,
                               uint8_t range_flag, uint8_t proc_flag) {
    if (uint32_t r = badCall(pipe, y))
        return r;
    if (uint32_t r = badRecord(c))
        return r;
    KZ_ISP_LOG_DBG("get yclip enable:%d, cclip enable:%d\n", y->yclip_enable, c->cclip_enable);
    if (range_flag) {
        lf(pipe, 0x7C, 0, 20, two(y->range[0], y->range[1], 10, 10));
        lf(pipe, 0xC4, 0, 20, two(c->range[0], c->range[1], 10, 10));
    }
    if (proc_flag)
        ycprocWords(pipe, *y, *c);
    enableBit(pipe, 9, y->yclip_enable);
    enableBit(pipe, 13, c->cclip_enable);
    return 0;
}

// cnr has enable bit 10 and ccmp bit 11. Each is switched after its own words, so cnr may already
// be on while the ccmp words are still being written.
uint32_t lce_chroma_nr_setup(IspDrvHandle *, uint32_t pipe, const lce_cnr_config *c) {
    if (uint32_t r = badCall(pipe, c))
        return r;
    KZ_ISP_LOG_DBG("cnr enable:%d, ccmp enable:%d\n", c->cnr_enable, c->ccmp_enable);
    lf(pipe, 0x80, 0, 5, c->v80);
    lf(pipe, 0x84, 0, 27, two(c->v84_88[0], c->v84_88[1], 11, 16));
    lf(pipe, 0x88, 0, 27, two(c->v84_88[2], c->v84_88[3], 11, 16));
    enableBit(pipe, 10, c->cnr_enable);
    for (uint32_t i = 0; i < 4; ++i)
        lf(pipe, 0x8C + 4 * i, 0, 20, two(c->ccmp_a[2 * i], c->ccmp_a[2 * i + 1], 10, 10));
    // Continues where the first table ends: ccmp_a fills 0x8C to 0x98 and ccmp_b 0x9C to 0xA8, two
    // values to a word.
    for (uint32_t i = 0; i < 4; ++i)
        lf(pipe, 0x9C + 4 * i, 0, 20, two(c->ccmp_b[2 * i], c->ccmp_b[2 * i + 1], 10, 10));
    enableBit(pipe, 11, c->ccmp_enable);
    return 0;
}

} // extern "C"
