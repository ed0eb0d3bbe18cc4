// The block drivers' frame: the per-pipe handle, the partition loop and the
// bypass bits of the IFE and ITP tops.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kz_isp_drv.h"

extern "C" {

// calloc zeroes the handle, so its slot pointers start null. The block inits rely on that: they
// free whatever a slot holds before they store a new context there. On failure *out is left
// untouched.
uint32_t kz_isp_driver_create(IspDrvHandle **out) {
    if (!out) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    IspDrvHandle *h = static_cast<IspDrvHandle *>(calloc(1, sizeof(IspDrvHandle)));
    if (!h) {
        KZ_ISP_LOG_ERR("malloc failed. [%s]\n", strerror(errno));
        return ISP_DRV_ERR_NOMEM;
    }
    *out = h;
    return 0;
}

// Frees the handle's own memory and nothing that hangs from its slots, so the block deinits have
// to run first. A null handle does no harm, as free ignores it.
uint32_t kz_isp_driver_destroy(IspDrvHandle *handle) {
    free(handle);
    return 0;
}

// Walks the grid row by row and hands each partition to step before it returns, so ctx may live on
// the caller's stack. A record with no columns or no rows gives count 0: step is not called and
// the result is 0.
uint32_t isp_drv_partition_loop(uint32_t pipe, int mod256,
                                uint32_t (*step)(uint32_t pipe, const IspPartition *part, void *ctx), void *ctx) {
    InstractPipeParam *rec = nullptr;
    if (kz_instract_pdb_npu_get_param(pipe, &rec) != 0 || !rec)
        return ISP_DRV_ERR_NO_PDB;
    const InstractItpType &t = rec->itp_type[0];
    // The grid is bounded by the record's arrays before it is walked.
    uint32_t cols = t.h_partion_num < INSTRACT_PART_MAX ? t.h_partion_num : INSTRACT_PART_MAX;
    uint32_t rows = t.v_partion_num < INSTRACT_PART_MAX ? t.v_partion_num : INSTRACT_PART_MAX;
    uint32_t count = cols * rows;
    // A product of 256 would wrap to 0 and run no step. The rltm setup applies the same modulo to
    // find its last partition, so the two have to change together.
    if (mod256)
        count %= 256;
    uint32_t r = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // With 3 columns, k = 4 is row 1, column 1. The division cannot meet cols = 0, because
        // count would be 0 too.
        const InstractPartition &p = t.part[k / cols][k % cols];
        uint32_t at[2] = {0, 0};
        kz_instract_pdb_npu_partition_calc(pipe, k, at);
        // The partition number is also the first tile index, which is how a step reaches the
        // buffers of its own partition.
        IspPartition part = {k, {static_cast<uint16_t>(k), 0}, p.width, p.height, at[0], at[1]};
        // A failing step does not stop the walk. The codes are ORed, so after several different
        // failures the result may equal none of them.
        r |= step(pipe, &part, ctx);
    }
    return r;
}

} // extern "C"

namespace {

// A set bit means bypassed, so a nonzero enable leaves the module's bit clear. Bit 0 and the bits
// above 20 are dropped on the way: old 0x41 with bit 6 gives 0x40 for enable 0 and 0 for enable 1.
uint32_t bypassWord(uint32_t old, uint32_t bit, uint32_t enable) {
    uint32_t v = old & 0x1FFFFFu & ~1u & ~(1u << bit);
    return enable ? v : v | (1u << bit);
}

// The word's bit of each module number (the tables of the two tops).
uint32_t itpBit(uint32_t m) { return m == 14 ? 20 : m == 15 ? 14 : m == 19 ? 18 : m == 20 ? 19 : m; }
// Modules 17 and 19 trade places; the others use their own number as the bit.
uint32_t ifeBit(uint32_t m) { return m == 17 ? 19 : m == 19 ? 17 : m; }

// Numbers 16 to 18 must stay refused: itpBit would pass 18 through unchanged, and bit 18 belongs
// to module 19.
bool itpHasSetter(uint32_t m) { return (m >= 1 && m <= 15) || m == 19 || m == 20; }

} // namespace

extern "C" {

// The read and the write are separate steps, so two calls for one pipe must not overlap, or one
// change is lost.
uint32_t isp_itp_bypass_set(uint32_t pipe, uint32_t module, uint32_t enable) {
    if (!itpHasSetter(module))
        return ISP_DRV_ERR_RANGE;
    KZ_ISP_LOG_DBG("pipe:%d, mod:%d, 0x%x\n", static_cast<int>(pipe), static_cast<int>(module), enable);
    IspTileIdx t0 = {0, 0};
    uint32_t old = ITP_VREG_IO_READ32(pipe, t0, ISP_ITP_BYPASS_REG);
    ITP_VREG_IO_WRITE32(pipe, t0, ISP_ITP_BYPASS_REG, bypassWord(old, itpBit(module), enable));
    return 0;
}

uint32_t isp_ife_bypass_set(uint32_t pipe, uint32_t module, uint32_t enable) {
    (void)pipe;
    if (module < 1 || module > 20)
        return ISP_DRV_ERR_RANGE;
    KZ_ISP_LOG_DBG("mod: %d, enable: 0x%x\n", static_cast<int>(module), enable);
    // The IFE's word is the pipes' in common: one update at a time.
    const uint32_t bit = 1u << ifeBit(module);
    // The first value marks the bits to replace, the second holds their new state. For module 4
    // they are 0xFFE00011 and, when it is switched off, 0x10: the same trimming as in bypassWord.
    REG_IO_UPDATE32(ISP_IFE_BYPASS_REG, ~0x1FFFFFu | 1u | bit, enable ? 0 : bit);
    return 0;
}

// Bit 6 is the rltm's module number, which itpBit leaves as it is; 1 means bypassed. The register
// itself is read here, not the tile buffer of a pipe that the setter writes.
uint32_t isp_itp_rltm_bypass_get(void) { return (REG_IO_READ32(ISP_ITP_BYPASS_REG) >> 6) & 1u; }

// The result is dropped, so m has to be a number that itpHasSetter accepts; with another one the
// setter would do nothing and still return 0.
#define ITP_SETTER(name, m)                                                                                  \
    uint32_t name(uint32_t pipe, uint32_t enable) {                                                          \
        isp_itp_bypass_set(pipe, m, enable);                                                                 \
        return 0;                                                                                            \
    }
#define IFE_SETTER(name, m)                                                                                  \
    uint32_t name(uint32_t pipe, uint32_t enable) {                                                          \
        isp_ife_bypass_set(pipe, m, enable);                                                                 \
        return 0;                                                                                            \
    }
// The second argument is a module number and not a bit; itpBit and ifeBit do the mapping.
ITP_SETTER(isp_itp_mod1_bypass_set, 1)
ITP_SETTER(isp_itp_cac_bypass_set, 2)
ITP_SETTER(isp_itp_lsc_bicubic_bypass_set, 3)
ITP_SETTER(isp_itp_mod4_bypass_set, 4)
ITP_SETTER(isp_itp_mod5_bypass_set, 5)
ITP_SETTER(isp_itp_rltm_bypass_set, 6)
ITP_SETTER(isp_itp_dem_bypass_set, 7)
ITP_SETTER(isp_itp_clc_bypass_set, 8)
ITP_SETTER(isp_itp_gamma_bypass_set, 9)
ITP_SETTER(isp_itp_mod10_bypass_set, 10)
ITP_SETTER(isp_itp_mod11_bypass_set, 11)
ITP_SETTER(isp_itp_mod12_bypass_set, 12)
ITP_SETTER(isp_itp_mod13_bypass_set, 13)
ITP_SETTER(isp_itp_mod14_bypass_set, 14)
ITP_SETTER(isp_itp_mod15_bypass_set, 15)
ITP_SETTER(isp_itp_mod19_bypass_set, 19)
ITP_SETTER(isp_itp_mod20_bypass_set, 20)
IFE_SETTER(isp_ife_mod1_bypass_set, 1)
IFE_SETTER(isp_ife_mod2_bypass_set, 2)
IFE_SETTER(isp_ife_mod3_bypass_set, 3)
IFE_SETTER(isp_ife_blc_bypass_set, 4)
IFE_SETTER(isp_ife_mod5_bypass_set, 5)
IFE_SETTER(isp_ife_mod6_bypass_set, 6)
IFE_SETTER(isp_ife_mod7_bypass_set, 7)
IFE_SETTER(isp_ife_mod8_bypass_set, 8)
IFE_SETTER(isp_ife_mod9_bypass_set, 9)
IFE_SETTER(isp_ife_mod10_bypass_set, 10)
IFE_SETTER(isp_ife_mod11_bypass_set, 11)
IFE_SETTER(isp_ife_mod12_bypass_set, 12)
IFE_SETTER(isp_ife_mod13_bypass_set, 13)
IFE_SETTER(isp_ife_mod14_bypass_set, 14)
IFE_SETTER(isp_ife_mod15_bypass_set, 15)
IFE_SETTER(isp_ife_mod16_bypass_set, 16)
IFE_SETTER(isp_ife_mod17_bypass_set, 17)
IFE_SETTER(isp_ife_mod18_bypass_set, 18)
IFE_SETTER(isp_ife_lsc_bilinear_bypass_set, 19)
IFE_SETTER(isp_ife_mod20_bypass_set, 20)

} // extern "C"
