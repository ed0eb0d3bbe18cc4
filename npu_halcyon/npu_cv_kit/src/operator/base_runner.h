// The runner framework of the vision operators: a runner owns a command
// generator and a tiler, collects the commands of one operator call,
// compiles them into NPU machine code and runs the result as one NPU vision
// task. Every compilation and every run of the process is serialised under
// g_mutex_lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "block_generator.h"
#include "cmds_generator.h"
#include "npu_backend/model_mcode_param.h"
#include "npu_cv_common.h"

namespace npu_cv {

// One unit's share of a task: where its code lies in the runner's buffer.
struct _npu_cv_eu_task_t {
    uint32_t eu_idx;      // 0..4, the entry's position in eu_info
    uintptr_t mcode_addr; // first byte of the runner's code + offset x 8
    uint32_t mcode_size;  // real_size x 8
};
typedef _npu_cv_eu_task_t npu_cv_eu_task_t;

// The record handed to KZ_NPU_CV_run.
struct _npu_cv_task_t {
    _npu_cv_eu_task_t *entries;
    uint32_t count; // 1 to 5
};
typedef _npu_cv_task_t npu_cv_task_t;

// Serialises every compilation and NPU run of the process.
extern std::mutex g_mutex_lock;

class BaseRunner {
public:
    explicit BaseRunner(npu_mode_t mode);
    virtual ~BaseRunner();
    BaseRunner(const BaseRunner &) = delete;
    BaseRunner &operator=(const BaseRunner &) = delete;

    virtual int run_npu_cv_task(bool dump) = 0;

    // Empties the model's command list; the machine-code context stays.
    void clear_cmds();
    // This runner appends to `other`'s generator from now on.
    void inherit_cmds_generator(BaseRunner *other);
    // Compiles the model and wraps the code into a task.
    std::shared_ptr<npu_cv_task_t> generate_npu_cv_task(bool dump);
    // Runs a task to completion; 0 or the run's non-zero result.
    int directly_run_npu_cv_task(std::shared_ptr<npu_cv_task_t> task);
    // generate_npu_cv_task, then directly_run_npu_cv_task.
    int generate_mcode(bool dump);
    // The generator's model in protobuf text, logged in pieces.
    static void dump_cmd_proto(const std::shared_ptr<CmdsGenerator> &generator);

    npu_mode_t m_npu_mode;
    std::shared_ptr<BlockGenerator> m_block_generator;
    std::shared_ptr<CmdsGenerator> m_cmds_generator;
    void *m_mcode_context = nullptr;
    std::vector<uint8_t> m_mcode;
    Tarnwick::model_mcode_param_t m_mcode_param;

private:
    // Hands the simulated NPU the model beside the code (or withdraws it).
    void attach_model(const std::vector<uint8_t> &code, bool attach);
};

} // namespace npu_cv
