// Model runners: one compiled NPU model of a joint package on the NPU
// driver interface, its tensor metas, per-run contexts and its runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kz_corvane.h"
#include "kz_interpreter_external.h"
#include "kz_run_joint.h"
#include "topo_proxy.h"

namespace kz590a {
namespace joint {

using CallBack = std::function<void(int)>;
using BufferMap = std::unordered_map<std::string, KZ_JOINT_IO_BUFFER_T *>;

// The 32-bit id the driver writes for an asynchronous run; shared between
// the task handle and the completion so either may go first.
struct NEUTask {
    KZ_NPU_SDK_EX_TASK_ID_T id = 0;
};
using TaskPtr = std::shared_ptr<NEUTask>;

// A meta the runner owns: name, shape and extra meta are its own copies.
void free_meta(KZ_JOINT_IOMETA_T *m);
// A deep copy (its own name, shape and extra meta).
KZ_JOINT_IOMETA_T copy_meta(const KZ_JOINT_IOMETA_T &m, const char *name = nullptr);

class BaseRunner : public std::enable_shared_from_this<BaseRunner> {
public:
    virtual ~BaseRunner();
    virtual std::shared_ptr<void> create_execution_context(bool cached);
    virtual std::vector<uint32_t> get_context_timing(const std::shared_ptr<void> &ctx);
    virtual void run_sync(const std::shared_ptr<void> &ctx, const BufferMap &inputs, const BufferMap &outputs,
                          uint32_t batch, uint32_t extra) = 0;
    virtual TaskPtr run_async(const std::shared_ptr<void> &ctx, const BufferMap &inputs, const BufferMap &outputs,
                              uint32_t batch, uint32_t extra, CallBack cb) = 0;
    virtual void cancel_task(const TaskPtr &task) = 0;
    virtual void destroy_task(TaskPtr *task) = 0;
    virtual std::map<std::string, uint64_t> get_cmm_usage() = 0;

    std::string name;
    std::map<std::string, KZ_JOINT_IOMETA_T> inputs;
    std::map<std::string, KZ_JOINT_IOMETA_T> outputs;
    uint32_t max_batch_size = 0;
    bool dynamic_batch = false;
};

// The parameter records of one context, one vector per runtime-variable kind.
struct RtvRecords {
    std::vector<KZ_CORVANE_Affine> affine;
    std::vector<KZ_CORVANE_WbSrcRatio> wb_src_ratio;
    std::vector<KZ_CORVANE_WbClip> wb_clip;
    std::vector<KZ_CORVANE_WbMaskRatio> wb_mask_ratio;
    std::vector<KZ_CORVANE_WarpMat33> warp;
    std::vector<KZ_CORVANE_HaarCoeff> haar_shrinkage_coeff;
    std::vector<KZ_CORVANE_HaarCoeff> haar_blend_coeff;
    std::vector<KZ_CORVANE_HaarStrengthLut> haar_strength_lut;
    std::vector<KZ_CORVANE_HaarWeight> haar_blend_weight;
    std::vector<KZ_CORVANE_HaarWeight> haar_shrinkage_weight;
    std::vector<KZ_CORVANE_HaarOffset> haar_offset;
    std::vector<KZ_CORVANE_YdrcContext> ydrc_context;
    std::vector<KZ_CORVANE_YdrcOffset> ydrc_offset;
    std::vector<KZ_CORVANE_YdrcDither> ydrc_dither;
    std::vector<KZ_CORVANE_YdrcLut> ydrc_lut;
    std::vector<KZ_CORVANE_WaitIfeDone> wait_ife_done;
    std::vector<KZ_CORVANE_HskOcmWaitItpEus> hsk_ocm_wait_itp_eus;
    bool empty() const;
};

struct NEURunnerContext {
    ~NEURunnerContext();
    std::unordered_map<std::string, KZ_JOINT_IO_BUFFER_T> npu_outputs;
    uint32_t timing[16] = {};
    bool cached = true;
    RtvRecords rtv;
};

// The serialised runtime-variable block of one run.
using RtvBlock = std::shared_ptr<void>;

// Fills the context's records from the run's runtime-variable inputs and
// serialises them (an empty block and length 0 for a model without any).
RtvBlock prepare_corvane_data(const std::map<std::string, std::vector<topo::RuntimeVar>> &groups,
                              const BufferMap &inputs, NEURunnerContext *ctx, uint32_t batch, uint32_t max_batch,
                              uint32_t rtv_batch, uint32_t *length);

class NEURunner : public BaseRunner {
public:
    NEURunner(const std::string &token, const std::string &name, const void *model, size_t model_size,
              uint64_t wbt_phy, const void *wbt_vir, size_t wbt_size,
              const std::vector<topo::ModelNodeName> &input_nodes,
              const std::vector<topo::ModelNodeName> &output_nodes, topo::ModelInfo::PostProcess post_process,
              const std::vector<const topo::RuntimeVar *> &rtvs, const std::vector<int> &batch_sizes);
    ~NEURunner() override;

    std::shared_ptr<void> create_execution_context(bool cached) override;
    std::vector<uint32_t> get_context_timing(const std::shared_ptr<void> &ctx) override;
    void run_sync(const std::shared_ptr<void> &ctx, const BufferMap &inputs, const BufferMap &outputs,
                  uint32_t batch, uint32_t extra) override;
    TaskPtr run_async(const std::shared_ptr<void> &ctx, const BufferMap &inputs, const BufferMap &outputs,
                      uint32_t batch, uint32_t extra, CallBack cb) override;
    void cancel_task(const TaskPtr &task) override;
    void destroy_task(TaskPtr *task) override;
    std::map<std::string, uint64_t> get_cmm_usage() override;

    uint32_t choose_rtv_batch(uint32_t batch) const { return choose_rtv_batch_of(batch_sizes_, max_batch_size, batch); }
    static uint32_t choose_rtv_batch_of(const std::vector<int> &sizes, uint32_t max_batch, uint32_t batch);
    KZ_NPU_SDK_EX_MODEL_TYPE_T model_type() const { return model_type_; }
    KZ_NPU_SDK_EX_HANDLE_T driver_handle() const { return handle_; }
    size_t driver_context_count() const { return contexts_.size(); }
    // The driver context of a dynamic-batch model for `batch` items (null
    // when there is none).
    KZ_NPU_SDK_EX2_CONTEXT_T driver_context(uint32_t batch) const {
        auto it = contexts_.find(batch);
        return it == contexts_.end() ? nullptr : it->second;
    }
    bool post_process() const { return post_process_; }

    uint64_t load_time = 0;
    size_t wbt_size = 0;

private:
    struct Prepared;
    const KZ_NPU_SDK_EX_IO_INFO_T *io_info_for(uint32_t batch) const;
    void prepare(NEURunnerContext *c, const BufferMap &inputs, const BufferMap &outputs, uint32_t batch,
                 Prepared *p);
    void release();

    KZ_NPU_SDK_EX_HANDLE_T handle_ = nullptr;
    KZ_NPU_SDK_EX_MODEL_TYPE_T model_type_ = KZ_NPU_MODEL_TYPE_DEFAULT;
    std::vector<int> batch_sizes_;
    std::unordered_map<uint32_t, KZ_NPU_SDK_EX2_CONTEXT_T> contexts_;
    bool post_process_ = false;
    bool converted_outputs_ = false;
    std::map<std::string, std::vector<topo::RuntimeVar>> rtvs_;
    std::vector<std::string> rtv_order_;
};

// The completion the driver calls for every asynchronous run.
void neu_task_done_callback(KZ_NPU_SDK_EX_HANDLE_T handle, KZ_NPU_SDK_EX_TASK_ID_T task, int32_t status,
                            void *user_data);
// Completions registered and not yet called (for tests).
size_t pending_completions();

// Microseconds of the monotonic clock.
uint64_t now_us();

} // namespace joint
} // namespace kz590a
