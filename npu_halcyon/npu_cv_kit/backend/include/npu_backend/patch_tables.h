// The runtime-variable patch table: per patch kind a presence flag and the
// runtime variables whose configurations the driver patches at run time;
// the builders that turn it into tables of machine-code entry indexes, the
// address relocation lists of a model's machine code, and the readers of
// the patch table's and the address plan's JSON files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "npu_backend/kz_npu.h"
#include "npu_backend/model_mcode_param.h"

namespace Tarnwick {

// One configuration that a runtime variable reaches: its index in the list
// of its unit kind and the unit.
struct cmd_ref_t {
    int32_t cfg_idx;
    int32_t eu_idx;
};

// At most this many characters name a runtime variable.
constexpr size_t RUNTIME_VAR_NAME_MAX = 64;

struct runtime_var_t {
    std::vector<cmd_ref_t> refs;
    std::string runtime_var_name;
};

struct patch_table_t {
    uint8_t present[RTV_KIND_NUM];
    std::vector<runtime_var_t> vars[RTV_KIND_NUM];
};

// Kind indexes of the patch table.
enum rtv_kind_t : int {
    RTV_DMA_RBYTE = 0,
    RTV_AFFINE = 1,
    RTV_MASK_RATIO = 2,
    RTV_SRC_RATIO = 3,
    RTV_WB_CLIP = 4,
    RTV_WARP_CCM = 5,
    RTV_WARP_MAT33 = 6,
    RTV_WARP_BLOCK = 7,
    RTV_LD_DETAILS = 8,
    RTV_YDRC_CONTEXT = 9,
    RTV_YDRC_OFFSET = 10,
    RTV_YDRC_LUT = 11,
    RTV_YDRC_DITHER = 12,
    RTV_WAIT_IFE_DONE = 13,
    RTV_HAAR_SHRINKAGE_COEFF = 14,
    RTV_HAAR_BLEND_COEFF = 15,
    RTV_HAAR_FTZ = 16,
    RTV_HAAR_BLEND_WEIGHT = 17,
    RTV_HAAR_SHRINKAGE_WEIGHT = 18,
    RTV_HAAR_OFFSET = 19,
    RTV_HSK_OCM_WAIT_ITP_EUS = 20,
};

// --- Patch tables ---------------------------------------------------------------
// Each builder looks every reference up in the `cmd_positions` map of its
// unit and scans that command's entries of the machine code for the
// registers of its kind; a reference without a map entry or without the
// registers is reported on standard output and adds nothing (the index-list
// tables have their own rules).

using positions_t = cmd_positions_t[EU_NUM_END];
using refs_t = std::vector<cmd_ref_t>;
template <size_t N> using record_table_t = std::vector<std::array<uint32_t, N>>;
using index_table_t = std::vector<uint32_t>;
using index_list_table_t = std::vector<std::vector<uint32_t>>;

void create_wb_src_ratio_table(const std::vector<uint8_t> &mcode, record_table_t<10> &table,
                               const positions_t &cmd_positions, const refs_t &refs);
void create_ydrc_context_table(const std::vector<uint8_t> &mcode, record_table_t<6> &table,
                               const positions_t &cmd_positions, const refs_t &refs);
// Word 0 the index of 0x048, words 1 to 9 those of 0x08d to 0x095.
void create_ydrc_dither_table(const std::vector<uint8_t> &mcode, record_table_t<10> &table,
                              const positions_t &cmd_positions, const refs_t &refs);
void create_dma_affine_table(const std::vector<uint8_t> &mcode, record_table_t<12> &table,
                             const positions_t &cmd_positions, const refs_t &refs);
void create_wb_ccm_table(const std::vector<uint8_t> &mcode, record_table_t<12> &table,
                         const positions_t &cmd_positions, const refs_t &refs);
void create_warp_mat33_table(const std::vector<uint8_t> &mcode, record_table_t<12> &table,
                             const positions_t &cmd_positions, const refs_t &refs);
// Words 0, 1 and 3 the indexes of 0x00c, 0x0ab and 0x0ac; word 2 stays 0.
void create_dma_rbyte_table(const std::vector<uint8_t> &mcode, record_table_t<4> &table,
                            const positions_t &cmd_positions, const refs_t &refs);
void create_wb_clip_table(const std::vector<uint8_t> &mcode, record_table_t<4> &table,
                          const positions_t &cmd_positions, const refs_t &refs);
void create_wb_mask_ratio_table(const std::vector<uint8_t> &mcode, record_table_t<2> &table,
                                const positions_t &cmd_positions, const refs_t &refs);
void create_ydrc_offset_table(const std::vector<uint8_t> &mcode, record_table_t<2> &table,
                              const positions_t &cmd_positions, const refs_t &refs);
// Words 0 to 255 the 0x070 writes in order (unfilled words 0), word 256 the
// 0x06e write; a command with more than 256 0x070 writes adds no record.
void create_ydrc_lut_table(const std::vector<uint8_t> &mcode, record_table_t<257> &table,
                           const positions_t &cmd_positions, const refs_t &refs);
void create_wait_ife_done_table(const std::vector<uint8_t> &mcode, index_table_t &table,
                                const positions_t &cmd_positions, const refs_t &refs);
void create_hsk_ocm_wait_itp_eus_table(const std::vector<uint8_t> &mcode, index_table_t &table,
                                       const positions_t &cmd_positions, const refs_t &refs);
void create_haar_offset_table(const std::vector<uint8_t> &mcode, index_table_t &table,
                              const positions_t &cmd_positions, const refs_t &refs);
void create_haar_ftz_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                           const positions_t &cmd_positions, const refs_t &refs);
// kind 1: the shrinkage coefficients (0x133 to 0x136), kind 2: the blend
// ones (0x137 to 0x13a); another kind is refused (InvalidParamsError).
void create_haar_coefficient_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                                   const positions_t &cmd_positions, const refs_t &refs, int kind);
// kind 1: the alpha weights (0x13d to 0x140), kind 2: the shrinkage weights
// (0x141 to 0x144); another kind is refused (InvalidParamsError).
void create_haar_weights_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                               const positions_t &cmd_positions, const refs_t &refs, int kind);
void create_warp_block_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                             const positions_t &cmd_positions, const refs_t &refs);
void create_ld_detail_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                            const positions_t &cmd_positions, const refs_t &refs);

// --- Address relocation ---------------------------------------------------------

struct reloc_entry_t {
    uint32_t entry;  // machine-code entry index
    uint32_t part;   // the entry with the address's high bits, or 0
    uint32_t offset; // byte offset of the address in its region
};

struct reloc_region_t {
    uint64_t base;
    uint64_t size;
    std::vector<reloc_entry_t> list;
};

// Appends every address register write among the first `entries` entries
// to the first region that holds its address.
void scan_addr_relocations(const std::vector<uint8_t> &mcode, uint32_t entries, std::vector<reloc_region_t> &regions);

// --- JSON inputs ----------------------------------------------------------------
// Both readers refuse a file that cannot be opened or parsed, a missing
// required key, a value of the wrong type, an integer outside its field's
// range or a runtime-variable name longer than 64 characters
// (InvalidParamsError naming the key); the output is changed only on success.

// The instructor patch table: kinds 0 to 6 and 9 to 12, appended to `table`.
void load_instructor_patch_table(const std::string &path, patch_table_t &table);

// The address plan into the file parameters of `param`.
void load_addr_plan(const std::string &path, model_mcode_param_t &param);

} // namespace Tarnwick
