// The five execution-unit models of one planner, by unit number: 0 and 1
// the convolution units, 2 the warp and blend unit, 3 and 4 the DMA units;
// with the count of commands loaded into each, and the register dumps of
// their records (test-bench headers and DMA text dumps).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmd.pb.h"
#include "npu_backend/npu_base.h"
#include "npu_backend/npu_wb_config.h"
#include "npu_backend/potato_cfg.h"
#include "npu_backend/teng_job_cfg.h"

constexpr int NPU_EU_NUM = 5;

class npu_eu_group {
public:
    // `user_data` and `user_value` are kept for the owner and read by no
    // operation of the group.
    npu_eu_group(void *user_data, int32_t user_value, const std::string &dump_dir, bool dump_cfgs);
    ~npu_eu_group();
    npu_eu_group(const npu_eu_group &) = delete;
    npu_eu_group &operator=(const npu_eu_group &) = delete;

    void set_eus_flag(uint8_t flag);
    // The unit's current register record; valid until the unit loads again.
    // An index outside 0 to 4 is refused (InvalidParamsError).
    const void *get_cfg(int eu) const;
    void enable_cfg_dump() { dump_cfgs = true; }

    std::string dump_dir;
    bool dump_cfgs;
    void *user_data;
    int32_t user_value;
    std::shared_ptr<npu_base> eus[NPU_EU_NUM];
    uint32_t cmd_counts[NPU_EU_NUM];
};

// Loads the command into the unit its `eu_idx` names, counts it, and returns
// the unit's output-channel words, all zero (9 for units 0 and 1, 4 for
// unit 2, 2 for units 3 and 4). A unit index outside 0 to 4 is refused
// (InvalidParamsError); a load that throws leaves the count as it was.
std::vector<uint32_t> collect_eu_cfg_bytes(npu_eu_group &group, const npu_instructor::Cmd &cmd);

// The same for one serialized command, and for a serialized command list
// (one word vector per command, in order). Bytes that do not parse are
// refused (InvalidParamsError) before anything is loaded.
std::vector<uint32_t> collect_cmd_cfg_bytes(npu_eu_group &group, const std::string &bytes);
std::vector<std::vector<uint32_t>> collect_cmds_cfg_bytes(npu_eu_group &group, const std::string &bytes);

// The test-bench headers "/vcs-npu-conv.h", "/vcs-npu-dma.h" and
// "/vcs-npu-wb.h" under `group.dump_dir`, one per non-empty list; each
// record is printed by the unit its `eu_id` names, which keeps it as its
// current record. A record whose `eu_id` is not a unit of the list's kind is
// refused (InvalidParamsError) before that list's file is opened. A file
// that cannot be opened is skipped.
void dump_vcs_headers(npu_eu_group &group, const std::vector<Tarnwick::potato_cfg_t> &conv_cfgs,
                      const std::vector<Tarnwick::teng_job_cfg_t> &dma_cfgs,
                      const std::vector<Tarnwick::npu_wb_config_t> &wb_cfgs);

// Appends the unit's current record to its kind's header under the next
// index (the group's counts of that kind; at 0 the file starts empty).
void append_vcs_config(npu_eu_group &group, std::shared_ptr<npu_base> unit);

// The text form of one DMA job: one "prefix.path = value;" line per field,
// values in hexadecimal with "0x" ("0" for zero), signed fields widened
// with their sign.
void print_dma_cfg(FILE *file, const char *prefix, const Tarnwick::teng_job_cfg_t &cfg);

// `count` records into a new text file, named "cfgs[i]".
void write_dma_cfgs(const Tarnwick::teng_job_cfg_t *cfgs, const char *path, int count);

// Gives an empty CRC list of a convolution or warp and blend unit its
// placeholder words (nine for a convolution, two for a fetch, four for the
// warp and blend unit, all zero), so its record can be printed; a list that
// holds words is kept.
void fill_crc_placeholders(npu_base &unit);
