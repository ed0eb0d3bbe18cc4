// Sequences of IFE and ITP register writes (through the checked doors and
// straight to the layer), trigger words, hand-overs of the increment
// tables, frame starts and read-backs from fuzz bytes, on a pipe created on
// the driver side of the simulated device, which replays them into its
// effective registers. Byte 0: the channel count (1 + b % 3), bit 7 set
// leaves the pipe unstarted; then 8-byte steps {op, select, offset (2),
// value (4)}. The create hands the back end the pipe's partition grid;
// after the pipe is destroyed the driver holds no context and the back end
// no grid.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_seam.h"
#include "fuzz_vreg_seam.h"
#include "isp_sim_vreg.h"
#include "kz_instract_pdb.h"
#include "kz_isp_hal.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_sim.h"
#include "kz_sys.h"

namespace {

bool setUp() {
    kz_isp_set_log_level(7);
    kz_hal_io_ctx()->isp_fd = 3;
    kz_hal_io_ctx()->mem_fd = 3;
    return VREG_IO_INIT() == 0 && kz_instract_pdb_init() == 0;
}

uint32_t u32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setUp();
    if (!ready)
        abort();
    if (size < 1)
        return 0;
    const uint32_t chn = 1 + data[0] % 3;
    if (kz_instract_pdb_npu_create(0) != 0 || kz_instract_pdb_npu_prepare(0) != 0 || VREG_IO_CREATE(0, chn) != 0)
        abort();
    // The create handed the back end the record's partition grid.
    InstractPipeParam *rec = nullptr;
    if (kz_instract_pdb_npu_get_param(0, &rec) != 0 || !g_grids[0].held ||
        g_grids[0].cols != rec->itp_type[0].h_partion_num || g_grids[0].rows != rec->itp_type[0].v_partion_num)
        abort();
    if (!(data[0] & 0x80)) {
        VREG_IO_PIPE_IFE_INIT_FINISH(0, chn);
        VREG_IO_PIPE_ITP_INIT_FINISH(0);
    }
    for (size_t i = 1; i + 8 <= size; i += 8) {
        const uint8_t op = data[i], sel = data[i + 1];
        uint32_t off = static_cast<uint32_t>(data[i + 2] | data[i + 3] << 8) * 4u;
        if (op & 0x80)
            off |= op & 3u; // unaligned
        const uint32_t value = u32(data + i + 4);
        const IspTileIdx tile{static_cast<uint16_t>(sel & 7u), static_cast<uint16_t>((sel >> 3) & 3u)};
        const uint32_t itpOff = (sel & 0x40) ? off : VREG_ITP_BASE + off;
        switch (op % 8) {
        case 0: IFE_VREG_IO_WRITE32(0, sel % 4u, off, value); break;
        case 1: ITP_VREG_IO_WRITE32(0, tile, itpOff, value); break;
        case 2: ISP_IFE_VREG_IO_WRITE32(0, sel % 4u, off, value); break;
        case 3: ISP_ITP_VREG_IO_WRITE32(0, (sel & 0x80) ? nullptr : &tile, itpOff, value); break;
        case 4: IFE_VREG_IO_INC_REG_USER_CFG(0, sel % 4u); break;
        case 5: ITP_VREG_IO_INC_REG_USER_CFG(0); break;
        case 6: kz_isp_sim_frame_start(0); break;
        default:
            (void)IFE_VREG_IO_READ32(0, sel % 4u, off);
            (void)ITP_VREG_IO_READ32(0, tile, itpOff);
            (void)kz_isp_sim_ife_reg(0, sel % 4u, off);
            (void)kz_isp_sim_itp_reg(0, tile.partition, itpOff);
            break;
        }
    }
    if (kz_isp_sim_vreg_pipes() != 1)
        abort();
    if (!(data[0] & 0x80)) {
        VREG_IO_PIPE_IFE_DEINIT(0, chn);
        VREG_IO_PIPE_ITP_DEINIT(0);
    }
    VREG_IO_DESTORY(0, chn);
    kz_instract_pdb_npu_destory(0);
    if (kz_isp_sim_vreg_pipes() != 0 || VREG_IO_PIPE_CTX(0) || g_grids[0].held)
        abort();
    return 0;
}
