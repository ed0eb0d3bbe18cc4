// The ITP/IFE handshake processor: for a model whose outputs the image
// pipeline reads while the NPU still writes them, it builds the ITP
// information (per output its format, partition grid and slices with the job
// that completes each), the IFE parameters and the ITP sync machine code, and
// packs them into the ISP-parameter buffer (schema isp_params.fbs).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmd.pb.h"
#include "vortex_model.pb.h"

// One output layer of the model's IO meta.
struct LayerMeta {
    int32_t height = 0;
    int32_t width = 0;
    int32_t channels = 0;
    int32_t bits = 0;
};

// One ITP command seen by run_pb.
struct ItpCmdRecord {
    uint64_t ocm_addr = 0;
    int32_t cmd_id = 0;
    int32_t eu_idx = 0;
    int32_t row_start = 0;
    int32_t row_end = 0;
    int32_t col_start = 0;
    int32_t col_end = 0;
};

struct ItpDmaJumpCtrl {
    uint8_t jump_en = 0;
    uint32_t jump_thr0 = 0, jump_thr1 = 0, jump_thr2 = 0;
    uint32_t jump_skip0 = 0, jump_skip1 = 0, jump_skip2 = 0;
};

// One slice of a partition that the ITP reads as a unit.
struct ItpSlice {
    uint64_t addr = 0;
    uint32_t size = 0;
    uint16_t slice_height = 0;
    uint16_t pos_v = 0;
    ItpDmaJumpCtrl dma_jump_ctrl;
    uint32_t sync_eu_idx = 0;
    uint32_t sync_job_id = 0;
    uint32_t slice_stride = 0;
};

// One rectangle of an output's partition grid (sizes include the padding).
struct ItpPartition {
    uint16_t slice_cnt = 0;
    uint16_t partion_width = 0;
    uint16_t partion_height = 0;
    uint16_t padding_left = 0;
    uint16_t padding_right = 0;
    uint16_t padding_top = 0;
    uint16_t padding_bottom = 0;
    std::vector<ItpSlice> slices;
    uint16_t h_postion_idx = 0;
    uint16_t v_postion_idx = 0;
};

// One NPU output handed to the ITP.
struct ItpOutput {
    std::vector<std::vector<ItpPartition>> partition_rows;
    std::string io_name;
    int32_t io_type = 0;
    int32_t bit_width = 0;
    uint8_t channel_num = 0;
    int32_t bayer_p = 0;
    int32_t io_addr_type = 0;
    uint16_t h_partion_num = 0;
    uint16_t v_partion_num = 0;
    uint16_t itp_data_type = 0;
    uint16_t scale = 0;
};

struct ItpInfo {
    std::vector<ItpOutput> outputs;
    uint32_t header_beat = 0;
    uint8_t npu_itp_hsk_en = 0;
};

struct IfeParamRecord {
    uint8_t npu_ife_hsk_en = 0;
    uint8_t eu_idx = 0;
};

// The sync word: unit in bits 0-3, job id in bits 6-21, kind (1 ITP job,
// 2 NPU job) in bits 23-24, bit 27 set.
uint64_t make_sync_word(uint32_t kind, uint32_t job_id, uint32_t eu_idx);
// The ITP sync machine code: 65, the byte offsets of the two lists (24 and
// 24 + 8 x size of the first), the first list, the second.
std::vector<uint64_t> make_sync_mcode(const std::vector<uint64_t> &itp_words, const std::vector<uint64_t> &sync_words);

// The ISP-parameter buffer of the ITP information, the sync machine code and
// the IFE records; the same inputs always give the same bytes.
std::string pack_isp_params_fbs(const ItpInfo &itp_info, std::vector<uint64_t> sync_mcode,
                                const std::vector<IfeParamRecord> &ife_params);

class IspProc {
public:
    // Reads the model's slice information, modes and IO meta; in the two DDR
    // modes builds the ITP information at once. A malformed model is refused
    // with npu_instructor::InvalidParamsError.
    IspProc(const npu_instructor::VortexModel &model, const std::string &dump_dir);

    // Records an ITP command or a single-entry synchronisation; others are
    // ignored.
    void run_pb(const npu_instructor::Cmd &pb_cmd);
    // On-chip memory mode: rebuilds the ITP information from the ITP commands.
    void regen_itp_info();
    // Packs the ISP-parameter buffer and writes the dump files.
    void refresh_isp_params_fbs();

    const std::string &isp_params_fbs() const { return m_isp_params_fbs; }
    const std::vector<uint64_t> &sync_mcode() const { return m_sync_mcode; }
    const ItpInfo &itp_info() const { return m_itp_info; }
    const std::vector<IfeParamRecord> &ife_params() const { return m_ife_params; }

private:
    void gen_itp_info();
    ItpInfo gen_itp_info_single_partition();
    ItpInfo gen_itp_info_multiple_partition();
    ItpInfo gen_itp_info_ocm();
    const LayerMeta &layer_meta_of(const npu_instructor::OutputSliceInfo &info, const char *func) const;
    void dump_isp_params();

    npu_instructor::OutputSliceInfos m_output_slice_infos;
    std::string m_dump_dir;
    std::string m_isp_params_fbs;
    std::vector<uint64_t> m_sync_mcode;
    std::vector<uint64_t> m_sync_words;
    std::vector<uint64_t> m_itp_words;
    uint8_t m_itp_hsk_mode = 0;
    uint8_t m_ife_hsk_mode = 0;
    std::unordered_map<std::string, std::vector<ItpCmdRecord>> m_itp_cmds;
    std::map<std::string, LayerMeta> m_layer_metas;
    ItpInfo m_itp_info;
    std::vector<IfeParamRecord> m_ife_params;
};
