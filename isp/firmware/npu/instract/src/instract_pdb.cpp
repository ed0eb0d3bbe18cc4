// The NPU instruction parameter database: per-pipe records, the default
// grid and the partition arithmetic.
#include <stdlib.h>
#include <string.h>

#include "instract_inner.h"
#include "kz_isp_comm.h"
#include "kz_sys.h"

namespace {

// One slot per pipe. The table is null before init and after deinit, and a slot is null until its
// create and after its destory; instract_record covers both cases for the lookups.
InstractPipeParam **g_table = nullptr;
// Sizes live outside the records, so the memset in clearRecord does not reach them;
// instract_release_owned is what sets them back to 0.
uint32_t g_mcode_size[INSTRACT_PIPE_NUM];

InstractPipeParam *record(uint32_t pipe) { return instract_record(pipe); }

// Zero-fills the record after giving back what it owns.
void clearRecord(uint32_t pipe, InstractPipeParam *p) {
    // Must come before the memset, which wipes the pointers and the address that the frees need.
    instract_release_owned(pipe, p);
    memset(p, 0, sizeof(*p));
}

// Callers get this one code for a missing table, pipe or record, for a null out pointer and for a
// partition index that cannot be resolved.
uint32_t invalid() {
    KZ_ISP_LOG_ERR("Error: handle is invalid\n");
    return INSTRACT_ERR_NULL;
}

} // namespace

InstractPipeParam *instract_record(uint32_t pipe) {
    if (!g_table || pipe >= INSTRACT_PIPE_NUM)
        return nullptr;
    return g_table[pipe];
}

void instract_release_owned(uint32_t pipe, InstractPipeParam *rec) {
    if (!rec)
        return;
    if (rec->itp_sync_mcode) {
        // A relocated record holds the bus address of its code.
        const uint64_t phys = rec->itp_sync_phy_addr + (rec->mcode_relocated ? INSTRACT_DDR_BUS_BASE : 0);
        KZ_SYS_MemFree(phys, rec->itp_sync_mcode);
        rec->itp_sync_mcode = nullptr;
        rec->itp_sync_phy_addr = 0;
    }
    // Cleared only after the address above was worked out. A flag left set would add the bus base
    // to the address of the next code block, which has not been lowered yet.
    rec->mcode_relocated = 0;
    // Runs over unused entries too; free accepts their null names.
    for (InstractItpType &t : rec->itp_type) {
        free(t.io_name);
        t.io_name = nullptr;
    }
    if (pipe < INSTRACT_PIPE_NUM)
        g_mcode_size[pipe] = 0;
}

uint32_t instract_mcode_size(uint32_t pipe) { return pipe < INSTRACT_PIPE_NUM ? g_mcode_size[pipe] : 0; }

void instract_set_mcode_size(uint32_t pipe, uint32_t size) {
    if (pipe < INSTRACT_PIPE_NUM)
        g_mcode_size[pipe] = size;
}

extern "C" {

uint32_t kz_instract_pdb_init(void) {
    if (g_table)
        return 0;
    g_table = static_cast<InstractPipeParam **>(calloc(INSTRACT_PIPE_NUM, sizeof(*g_table)));
    if (!g_table) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", INSTRACT_ERR_NOMEM, "instract pdb malloc failed");
        return INSTRACT_ERR_NOMEM;
    }
    return 0;
}

uint32_t kz_instract_pdb_deinit(void) {
    // Records left behind are destroyed with the table (their code included).
    for (uint32_t p = 0; g_table && p < INSTRACT_PIPE_NUM; ++p) {
        instract_release_owned(p, g_table[p]);
        free(g_table[p]);
    }
    free(g_table);
    g_table = nullptr;
    return 0;
}

uint32_t kz_instract_pdb_npu_create(uint32_t pipe) {
    if (!g_table || pipe >= INSTRACT_PIPE_NUM)
        return invalid();
    // An existing record is kept with its content; emptying it is the job of reset.
    if (g_table[pipe])
        return 0;
    g_table[pipe] = static_cast<InstractPipeParam *>(calloc(1, sizeof(InstractPipeParam)));
    if (!g_table[pipe]) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", INSTRACT_ERR_NOMEM, "npu pdb malloc failed");
        return INSTRACT_ERR_NOMEM;
    }
    return 0;
}

uint32_t kz_instract_pdb_npu_destory(uint32_t pipe) {
    InstractPipeParam *p = record(pipe);
    if (!p)
        return invalid();
    instract_release_owned(pipe, p);
    free(p);
    // Makes lookups fail from here on and lets a later create fill the slot again.
    g_table[pipe] = nullptr;
    return 0;
}

uint32_t kz_instract_pdb_npu_reset(uint32_t pipe) {
    InstractPipeParam *p = record(pipe);
    if (!p)
        return invalid();
    // The record is emptied in place, so pointers from get_param stay valid, unlike after destory.
    clearRecord(pipe, p);
    return 0;
}

uint32_t kz_instract_pdb_npu_prepare(uint32_t pipe) {
    InstractPipeParam *p = record(pipe);
    if (!p)
        return invalid();
    clearRecord(pipe, p);
    InstractItpType &t = p->itp_type[0];
    t.h_partion_num = 4;
    t.v_partion_num = 1;
    t.present = 1;
    t.io_type = 1;
    for (int c = 0; c < 4; ++c) {
        InstractPartition &part = t.part[0][c];
        // Outer columns have a neighbour on one side, inner ones on two, and each such side adds
        // 32: 672 + 32 = 704 and 672 + 64 = 736.
        bool outer = c == 0 || c == 3;
        part.slice_num = 1;
        part.width = outer ? 704 : 736;
        part.height = 1520;
        part.padding[2] = c == 0 ? 0 : 32;
        part.padding[3] = c == 3 ? 0 : 32;
        part.h_pos_idx = static_cast<uint16_t>(c);
        part.slice[0].slice_height = 8191;
    }
    KZ_ISP_LOG_INFO("set_value, finish, %d, %d\n", t.v_partion_num, t.h_partion_num);
    return 0;
}

uint32_t kz_instract_pdb_npu_update_partion_param(uint32_t pipe, uint32_t width, uint32_t height) {
    InstractPipeParam *p = record(pipe);
    if (!p)
        return invalid();
    InstractItpType &t = p->itp_type[0];
    // The width formula below fits one row of four only, so an empty record or a grid of two rows
    // is refused unchanged.
    if (t.h_partion_num != 4 || t.v_partion_num != 1) {
        KZ_ISP_LOG_ERR("npu parm partion num error!\n");
        return INSTRACT_ERR_GRID;
    }
    for (int r = 0; r < t.v_partion_num; ++r)
        for (int c = 0; c < t.h_partion_num; ++c) {
            InstractPartition &part = t.part[r][c];
            part.width = static_cast<uint16_t>((width >> 2) + (c == 0 || c == 3 ? 32 : 64));
            part.height = static_cast<uint16_t>(height);
            KZ_ISP_LOG_DBG("[%d][%d] w/h %d/%d\n", r, c, part.width, part.height);
        }
    return 0;
}

uint32_t kz_instract_pdb_npu_partition_calc(uint32_t pipe, uint32_t index, uint32_t out[2]) {
    InstractPipeParam *p = record(pipe);
    if (!p || !out)
        return invalid();
    const InstractItpType &t = p->itp_type[0];
    // An empty record has no columns, and the modulo below would divide by zero.
    if (t.h_partion_num == 0)
        return invalid();
    uint8_t c = static_cast<uint8_t>(index % t.h_partion_num);
    uint8_t r = static_cast<uint8_t>(index / t.h_partion_num);
    if (c >= INSTRACT_PART_MAX || r >= INSTRACT_PART_MAX)
        return invalid();
    uint16_t x = 0, y = 0;
    // Adds up the columns to the left without their paddings. For column 2 of the default grid:
    // 704 - 32 = 672, then 736 - 64 = 672, so x is 1344.
    for (int j = 0; j < c; ++j) {
        const InstractPartition &q = t.part[r][j];
        x = static_cast<uint16_t>(x + q.width - q.padding[2] - q.padding[3]);
    }
    for (int i = 0; i < r; ++i) {
        const InstractPartition &q = t.part[i][c];
        y = static_cast<uint16_t>(y + q.height - q.padding[0] - q.padding[1]);
    }
    // The origin takes in the partition's own left padding, so column 2 of the default grid starts
    // at 1344 - 32 = 1312.
    x = static_cast<uint16_t>(x - t.part[r][c].padding[2]);
    y = static_cast<uint16_t>(y - t.part[r][c].padding[0]);
    out[0] = x;
    out[1] = y;
    return 0;
}

// Hands out the database's own record, not a copy. The caller must not free it, and it is gone
// after destory or deinit.
uint32_t kz_instract_pdb_npu_get_param(uint32_t pipe, InstractPipeParam **out) {
    InstractPipeParam *p = record(pipe);
    if (!p || !out)
        return invalid();
    *out = p;
    return 0;
}

} // extern "C"
