// The executor behind a joint handle: the package's models, their run order
// and edges, the graph's IO description; execution contexts with their
// intermediate buffers; synchronous and asynchronous runs of the graph.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kz_run_joint.h"
#include "neu_runner.h"
#include "topo_proxy.h"

namespace kz590a {
namespace joint {

// The hash of a tensor's inner name ("model:tensor").
uint64_t tensor_hash(const std::string &inner);

class JointExecutor;

class JointExecutionContext {
public:
    ~JointExecutionContext();

    JointExecutor *m_owner = nullptr;
    std::unordered_map<uint64_t, KZ_JOINT_IO_BUFFER_T> m_buffers;
    std::unordered_map<std::string, std::shared_ptr<void>> m_runner_contexts;
    std::vector<KZ_JOINT_COMPONENT_T> m_components;
};

// What a KZ_JOINT_EXECUTION_CONTEXT points to.
struct ContextHolder {
    std::shared_ptr<JointExecutionContext> ctx;
};

// What a KZ_JOINT_TASK_HANDLE points to.
struct TaskHandle {
    TaskPtr task;
};

// Refusal of the graph check (reported as KZ_ERR_NPU_JOINT_MODEL_INVALID).
struct GraphError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class JointExecutor {
public:
    JointExecutor() = default;
    ~JointExecutor();
    JointExecutor(const JointExecutor &) = delete;
    JointExecutor &operator=(const JointExecutor &) = delete;

    void init_topology(const void *data, size_t size);
    void check_graph();
    std::shared_ptr<JointExecutionContext> create_execution_context(bool cached);
    void run_sync(JointExecutionContext *ctx, const KZ_JOINT_IO_T &io);
    TaskHandle *run_async(JointExecutionContext *ctx, const KZ_JOINT_IO_T &io, CallBack cb);
    void cancel_task(TaskHandle *t);
    void destroy_task(TaskHandle *t);
    uint32_t cmm_usage();

    std::shared_ptr<topo::ModelGraph> m_graph;
    std::map<std::string, std::shared_ptr<BaseRunner>> m_runners;
    std::unordered_map<uint64_t, std::pair<uint64_t, std::string>> m_edges;
    std::vector<std::string> m_run_order;
    KZ_JOINT_IO_INFO_T m_inner_io_info{};
    KZ_JOINT_IO_INFO_T m_io_info{};
    std::unordered_map<uint64_t, KZ_JOINT_IOMETA_T *> m_tensor_metas;
    std::recursive_mutex m_mutex;
    std::unordered_map<int64_t, JointExecutionContext *> m_contexts;
    KZ_NPU_SDK_EX_MODEL_TYPE_T m_model_type = KZ_NPU_MODEL_TYPE_DEFAULT;
    std::string m_tools_version;
    std::string m_token_name;

private:
    struct RunTables;
    std::shared_ptr<BaseRunner> load_model_neu(const topo::ModelInfo &info, const void *data, size_t size,
                                               const std::vector<topo::ModelNodeName> &in,
                                               const std::vector<topo::ModelNodeName> &out);
    // Enters an inner name in the table of names by hash; a second name
    // under one hash refuses the package.
    uint64_t name_hash(const std::string &inner);
    void check_io(const KZ_JOINT_IO_T &io, RunTables *t);
    void model_tables(const std::string &model, RunTables *t, BufferMap *in, BufferMap *out,
                      JointExecutionContext *ctx);

    std::unordered_map<uint64_t, std::string> m_names;
};

} // namespace joint
} // namespace kz590a
