// The machine code and its model information: the unit queues collected
// into one byte vector, the description of where each unit's code lies, and
// the JSON file of that description with its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "npu_backend/kz_npu.h"
#include "npu_backend/model_mcode_param.h"

namespace Tarnwick {

// Emits the job lists given (DMA, warp and blend, convolution), collects the
// used units' queues into `mcode` and, when dumping, into the file `path`.
int npu_generate_mcode(KZ_NPU &npu, const char *path, teng_job_cfg_t *dma_jobs, npu_wb_config_t *wb_jobs,
                       potato_cfg_t *potato_jobs, bool dump);

// Version 0.6.1, the watchdog and interrupt flags; with `write` the file
// "dir/name.json" naming "name.mcode".
void npu_genrate_model_info(KZ_NPU &npu, const char *dir, const char *name, bool write);

// The record's JSON text (cJSON's formatted printing, freed with free()), or
// null with a message.
char *gen_model_info_json(const model_mcode_param_t &param);

// Fills `param` from a JSON text: 0, or -1 with a message and `param`
// unchanged.
int parse_model_info_json(model_mcode_param_t &param, const char *text);

// Reads a model-information file; only the JSON form (json true) exists.
int load_model_info(const char *path, bool json, model_mcode_param_t &param);

long get_file_size(const char *path);
int read_file(const char *path, void *buffer, size_t length);
int write_file(const char *path, const void *data, size_t length);
int read_text_file(const char *path, std::string &text);
const char *path_basename(const char *path);

} // namespace Tarnwick
