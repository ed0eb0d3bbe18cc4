/*
 * Loads a package of one or more models, works out their run order and runs them as one graph.
 * init_topology creates the runners, the edges and the IO metas, and check_graph then walks the
 * run order to see that each tensor has a source. A context holds the buffers between models and
 * the per-runner state. A run goes through check_io, which settles the batch size, and
 * model_tables, which picks each model's buffers. Tensors are keyed by the hash of "model:tensor"
 * throughout, and m_mutex guards the list of live contexts.
 */
#include "joint_executor.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>

#include "archive_helper.h"
#include "joint_error.h"
#include "joint_token.h"
#include "kz_sys.h"

namespace kz590a {
namespace joint {

namespace {

// Numbers the loaded models for the log lines only; atomic because several executors may load at
// the same time.
std::atomic<int> g_model_counter{0};

// If the tools version contains one of these tags, init_topology keeps the runners' own shapes and
// ignores those in the topology.
const char *const kIgnoreShapeTags[] = {"698420c2"};

KZ_JOINT_COLOR_SPACE_T translate_color_space(topo::ColorSpace cs) {
    switch (cs) {
    case topo::FeatureMap: return KZ_JOINT_CS_FEATUREMAP;
    case topo::BGR: return KZ_JOINT_CS_BGR;
    case topo::RGB: return KZ_JOINT_CS_RGB;
    case topo::Gray: return KZ_JOINT_CS_GRAY;
    case topo::NV12: return KZ_JOINT_CS_NV12;
    case topo::NV21: return KZ_JOINT_CS_NV21;
    case topo::YUV444: return KZ_JOINT_CS_YUV444;
    default:
        std::printf("unknown color space %d\n", static_cast<int>(cs));
        fail("unknown color space " + num(cs));
    }
}

std::string inner(const std::string &model, const std::string &tensor) { return model + ":" + tensor; }

// Frees just the first nInputSize and nOutputSize metas, so whoever fills the arrays must raise
// the count only once an entry is complete. Zeroing the struct at the end makes a second call do
// nothing.
void freeInfo(KZ_JOINT_IO_INFO_T *info) {
    for (uint32_t i = 0; info->pInputs && i < info->nInputSize; ++i)
        free_meta(&info->pInputs[i]);
    for (uint32_t i = 0; info->pOutputs && i < info->nOutputSize; ++i)
        free_meta(&info->pOutputs[i]);
    delete[] info->pInputs;
    delete[] info->pOutputs;
    std::memset(info, 0, sizeof *info);
}

// Number of elements; a meta without dimensions gives 1.
uint64_t product(const KZ_JOINT_IOMETA_T &m) {
    uint64_t p = 1;
    for (uint32_t i = 0; i < m.nShapeSize; ++i)
        p *= static_cast<uint64_t>(static_cast<int64_t>(m.pShape[i]));
    return p;
}

} // namespace

// Multiplies by 33 and adds each byte, wrapping at 64 bits: "a" gives 5381 * 33 + 97 = 177670.
// Different names can share a value, which name_hash is there to catch.
uint64_t tensor_hash(const std::string &s) {
    uint64_t h = 5381;
    for (unsigned char c : s)
        h = h * 33 + c;
    return h;
}

// Hashes a name and records it in m_names, failing if another name already has the same hash. The
// lookup tables store only hashes, so a name must pass through here once during loading before
// plain tensor_hash may be used for it.
uint64_t JointExecutor::name_hash(const std::string &name) {
    uint64_t h = tensor_hash(name);
    auto it = m_names.find(h);
    if (it == m_names.end())
        m_names.emplace(h, name);
    else if (it->second != name)
        fail("tensor name hash collision " + it->second + " " + name);
    return h;
}

// ---- loading ----

std::shared_ptr<BaseRunner> JointExecutor::load_model_neu(const topo::ModelInfo &info, const void *data,
                                                          size_t size, const std::vector<topo::ModelNodeName> &in,
                                                          const std::vector<topo::ModelNodeName> &out) {
    int model_no = ++g_model_counter;
    std::vector<const topo::RuntimeVar *> rtvs;
    for (const topo::RuntimeVar &v : info.runtime_vars)
        rtvs.push_back(&v);
    std::vector<int> batch_sizes(info.batch_sizes.begin(), info.batch_sizes.end());
    std::string entry = info.name + ".neu";

    // Without a hint the whole entry is copied into a temporary block that exists only while the
    // runner is constructed. The runner gets no separate weight block, hence the 0, nullptr, 0
    // arguments.
    if (!info.has_neu_hint) {
        std::vector<uint8_t> model = archive_extract_tgz_by_filename(data, size, entry.c_str());
        uint64_t phy = 0;
        void *vir = nullptr;
        int32_t rc = KZ_SYS_MemAllocCached(&phy, &vir, static_cast<uint32_t>(model.size()), 128, KZ_JOINT_TOKEN);
        check(rc == 0, "KZ_SYS_MemAllocCached failed " + num(rc));
        try {
            if (!model.empty())
                std::memcpy(vir, model.data(), model.size());
            // The copy was written through a cached mapping, so it has to be flushed before
            // anything reads the memory without going through the CPU cache.
            rc = KZ_SYS_MemFlushCache(phy, vir, static_cast<uint32_t>(model.size()));
            check(rc == 0, "KZ_SYS_MemFlushCache failed " + num(rc));
            auto r = std::make_shared<NEURunner>(m_token_name, info.name, vir, model.size(), 0, nullptr, 0, in, out,
                                                 info.post_process, rtvs, batch_sizes);
            KZ_SYS_MemFree(phy, vir);
            return r;
        } catch (...) {
            // Covers a failed flush as well as a throwing runner constructor; the success path has
            // its own free.
            KZ_SYS_MemFree(phy, vir);
            throw;
        }
    }

    std::string token = "joint_w_" + (m_token_name.empty() ? std::string("null") : m_token_name);
    uint64_t phy = 0;
    void *vir = nullptr;
    size_t wsize = 0;
    // Captures model_no by value because a copy of this lambda lives on in the runner's deleter,
    // long after this function has returned.
    auto freeBlock = [model_no](uint64_t p, void *v) {
        int32_t rc = KZ_SYS_MemFree(p, v);
        KZ_SYS_LogPrint(4, "[Joint SDK]: model[%d] free cmm mem(%llu, %p) returned %d\n", model_no,
                        static_cast<unsigned long long>(p), v, rc);
    };
    try {
        std::vector<std::pair<int, int>> ranges(info.wbts.begin(), info.wbts.end());
        int32_t rc = archive_extract_tgz_by_filename_physical_in_one(data, size, entry.c_str(), ranges, &phy, &vir,
                                                                     &wsize, token);
        check(rc == 0, "get from archive error " + num(rc) + " for " + entry);
        KZ_SYS_LogPrint(4,
                        phy == 0 || vir == nullptr || wsize == 0
                            ? "[Joint SDK]: model[%d] extract param failed, cmm mem(%llu, %p), param size %lu\n"
                            : "[Joint SDK]: model[%d] extract param ok, cmm mem(%llu, %p), param size %lu\n",
                        model_no, static_cast<unsigned long long>(phy), vir, static_cast<unsigned long>(wsize));
        // The runner is built from two parts: the slim model, which is a temporary vector released
        // on return, and the physical block from above, which has to last as long as the runner.
        std::vector<uint8_t> slim = archive_extract_tgz_by_filename(data, size, info.slim_neu_path.c_str());
        NEURunner *r = new NEURunner(m_token_name, info.name, slim.data(), slim.size(), phy, vir, wsize, in, out,
                                     info.post_process, rtvs, batch_sizes);
        // Ownership moves to the deleter before the shared_ptr is built. If allocating its control
        // block throws, the standard library calls the deleter itself, and with phy and vir still
        // set the catch below would free the block a second time.
        uint64_t keepPhy = phy;
        void *keepVir = vir;
        phy = 0;
        vir = nullptr;
        // The runner goes first and its weight block second, since the runner was given the
        // block's address.
        return std::shared_ptr<BaseRunner>(r, [freeBlock, keepPhy, keepVir](BaseRunner *p) {
            delete p;
            freeBlock(keepPhy, keepVir);
        });
    } catch (...) {
        // Reached with non-zero values only while the block still belongs to this function, for
        // instance when the slim model cannot be extracted.
        if (phy != 0 || vir != nullptr)
            freeBlock(phy, vir);
        throw;
    }
}

// Fills the executor from the archive in a fixed order: runners, name hashes, edges, run order,
// inner metas, memory kinds, published metas. Each stage reads what earlier ones stored, so they
// cannot be swapped freely. Errors are thrown from wherever they are found, leaving the earlier
// stages' results in the members.
void JointExecutor::init_topology(const void *data, size_t size) {
    std::vector<uint8_t> topo_bin = archive_extract_tgz_by_filename(data, size, "topo.bin");
    m_graph = topo::decode_topology(topo_bin.data(), topo_bin.size());
    check(m_graph != nullptr, "topology decode error");
    const topo::ModelGraph &g = *m_graph;
    m_tools_version = g.tools_version;
    m_model_type = KZ_NPU_MODEL_TYPE_DEFAULT;

    bool dynamic = true;
    bool have_max = false;
    uint32_t max_batch = 0;
    uint32_t mask = 0;
    for (const topo::ModelInfo &mi : g.model_infos) {
        // Only type 1 can be loaded. For other types a set CPU backend decides the message before
        // the model type does.
        if (mi.model_type != 1) {
            const std::string onnx = "unsupported model type ONNX (onnxruntime disabled)";
            const std::string kze = "unsupported model type KZE (kze engine disabled)";
            if (mi.prefer_cpu_backend_type == 1)
                fail(onnx);
            if (mi.prefer_cpu_backend_type == 2)
                fail(kze);
            if (mi.prefer_cpu_backend_type != 0)
                fail("unsupported cpu backend, type " + num(mi.prefer_cpu_backend_type));
            if (mi.model_type == 2)
                fail(onnx);
            if (mi.model_type == 5)
                fail(kze);
            fail("unsupported model type " + num(mi.model_type));
        }
        std::vector<topo::ModelNodeName> in, out;
        // A model without input nodes lists bare tensor names, so both node lists are built from
        // those and their other fields keep their defaults. The same test picks the source of the
        // outputs.
        if (mi.input_nodes.empty()) {
            for (const std::string &t : mi.inputs) {
                in.emplace_back();
                in.back().tensor = t;
            }
            for (const std::string &t : mi.outputs) {
                out.emplace_back();
                out.back().tensor = t;
            }
        } else {
            in = mi.input_nodes;
            out = mi.output_nodes;
        }
        std::shared_ptr<BaseRunner> runner = load_model_neu(mi, data, size, in, out);
        // The cast is valid because load_model_neu creates nothing but NEURunner objects.
        m_model_type = static_cast<NEURunner *>(runner.get())->model_type();
        m_runners[mi.name] = runner;
        // The graph is dynamic only if all its runners are. Runners that have no inputs or report
        // a maximum of 0 have no say in the batch size; the others must agree exactly.
        dynamic = dynamic && runner->dynamic_batch;
        if (!runner->inputs.empty() && runner->max_batch_size > 0) {
            if (!have_max) {
                have_max = true;
                max_batch = runner->max_batch_size;
            } else if (runner->max_batch_size != max_batch) {
                fail("batch size conflict " + num(max_batch) + " vs " + num(runner->max_batch_size));
            }
        }
        mask = mi.quantization_bit_mask;
    }
    // The flag starts as true for the and-ing above, so an empty list would otherwise count as
    // dynamic.
    if (g.model_infos.empty())
        dynamic = false;

    // The published metas take their names from these lists by index, so the lengths have to
    // match.
    if (g.outputs.size() != g.original_output_names.size())
        fail("outputs size conflict " + num(static_cast<int64_t>(g.original_output_names.size())) + " vs " +
             num(static_cast<int64_t>(g.outputs.size())));
    if (g.inputs.size() != g.original_input_names.size())
        fail("inputs size conflict " + num(static_cast<int64_t>(g.original_input_names.size())) + " vs " +
             num(static_cast<int64_t>(g.inputs.size())));

    // Every name the executor and its contexts hash.
    for (const auto &r : m_runners) {
        for (const auto &t : r.second->inputs)
            name_hash(inner(r.first, t.first));
        for (const auto &t : r.second->outputs)
            name_hash(inner(r.first, t.first));
    }
    for (const auto *list : {&g.inputs, &g.outputs})
        for (const topo::ModelNodeName &n : *list)
            name_hash(inner(n.model, n.tensor));

    // Edges are stored twice: m_edges leads from a consumer's input back to the producing output,
    // for buffer lookup, and successors leads forward from model to model, for the run order. An
    // input has one producer, and a later edge to the same input replaces the earlier one.
    std::map<std::string, std::vector<std::string>> successors;
    for (const topo::ModelEdge &e : g.model_edges) {
        uint64_t to = name_hash(inner(e.to.model, e.to.tensor));
        uint64_t from = name_hash(inner(e.from.model, e.from.tensor));
        m_edges[to] = {from, inner(e.from.model, e.from.tensor)};
        successors[e.from.model].push_back(e.to.model);
    }

    if (g.model_edges.empty()) {
        check(m_runners.size() == 1, "a package of " + num(static_cast<int64_t>(m_runners.size())) +
                                         " models without edges has no run order");
        m_run_order.push_back(m_runners.begin()->first);
    } else {
        // Depth-first search that appends a model after all models behind it, so the reversed list
        // puts producers before consumers. With edges A to B, A to C and B to C the list is C, B,
        // A and the run order A, B, C. A cycle also ends, as visited models are skipped;
        // check_graph later tests whether inputs are reached in this order.
        std::set<std::string> visited;
        std::vector<std::string> order;  // reversed
        std::function<void(const std::string &)> visit = [&](const std::string &m) {
            visited.insert(m);
            auto it = successors.find(m);
            if (it != successors.end())
                for (const std::string &s : it->second)
                    if (!visited.count(s))
                        visit(s);
            order.push_back(m);
        };
        for (const auto &s : successors)
            if (!visited.count(s.first))
                visit(s.first);
        m_run_order.assign(order.rbegin(), order.rend());
        // Looks up each model just for the exception that at() throws when an edge names a model
        // that was not loaded.
        for (const std::string &m : m_run_order)
            m_runners.at(m);
    }

    // Inner IO info.
    m_inner_io_info.nMaxBatchSize = max_batch;
    m_inner_io_info.bDynamicBatchSize = dynamic ? 1 : 0;
    // Bit 7, 15 or 31 alone gives 1, 2 or 3, and more than one of them gives 4: mask 0x80 yields
    // 1, 0x8080 yields 4.
    uint32_t q = 0;
    if (mask & (1u << 7))
        q = 1;
    if (mask & (1u << 15))
        q = q ? 4 : 2;
    if (mask & (1u << 31))
        q = q ? 4 : 3;
    m_inner_io_info.eQuantizationKind = q;
    bool ignore_shapes = false;
    for (const char *tag : kIgnoreShapeTags)
        if (m_tools_version.find(tag) != std::string::npos)
            ignore_shapes = true;
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<topo::ModelNodeName> &nodes = pass == 0 ? g.inputs : g.outputs;
        // Allocated once at full size and never moved, because m_tensor_metas keeps pointers to
        // the elements. The trailing parentheses zero the entries.
        KZ_JOINT_IOMETA_T *metas = new KZ_JOINT_IOMETA_T[nodes.size() ? nodes.size() : 1]();
        (pass == 0 ? m_inner_io_info.pInputs : m_inner_io_info.pOutputs) = metas;
        uint32_t &count = pass == 0 ? m_inner_io_info.nInputSize : m_inner_io_info.nOutputSize;
        for (const topo::ModelNodeName &n : nodes) {
            const BaseRunner &r = *m_runners.at(n.model);
            const KZ_JOINT_IOMETA_T &src = (pass == 0 ? r.inputs : r.outputs).at(n.tensor);
            std::string name = inner(n.model, n.tensor);
            KZ_JOINT_IOMETA_T &m = metas[count];
            m = copy_meta(src, name.c_str());
            // Counted right after the copy, so that freeInfo releases this entry even if one of
            // the checks below throws.
            ++count;
            m.pExtraMeta->eColorSpace = translate_color_space(n.color_space);
            m.nReserved[0] = 0;
            if (!n.shape.empty() && !ignore_shapes) {
                // nShapeSize is stored as a KZ_U8, so a longer shape would be cut off.
                check(n.shape.size() <= 255, "tensor " + name + " has " + num(static_cast<int64_t>(n.shape.size())) +
                                                 " dimensions");
                delete[] m.pShape;
                m.pShape = new KZ_S32[n.shape.size()];
                std::memcpy(m.pShape, n.shape.data(), n.shape.size() * sizeof(int32_t));
                m.nShapeSize = static_cast<KZ_U8>(n.shape.size());
            }
            // A batch item of at least one byte: runs divide by both.
            check(m.nShapeSize >= 1, "tensor " + name + " has no dimension");
            check(m.pShape[0] >= 1, "tensor " + name + " has first dimension " + num(m.pShape[0]));
            check(m.nSize >= static_cast<uint32_t>(m.pShape[0]),
                  "tensor " + name + " has " + num(m.nSize) + " bytes for " + num(m.pShape[0]) + " batch items");
            // Scales the meta to the maximum batch: 600 bytes with first dimension 2 is 300 per
            // item, so a maximum of 8 gives 2400 bytes and first dimension 8. check_io later
            // divides the two again to get the item size.
            if (max_batch != 0) {
                m.nSize = static_cast<uint32_t>(static_cast<uint64_t>(max_batch) *
                                                (m.nSize / static_cast<uint32_t>(m.pShape[0])));
                m.pShape[0] = static_cast<int32_t>(max_batch);
            }
            // Being in this map marks a tensor as a graph input or output, whose buffer comes from
            // the caller; contexts allocate only for tensors that are missing from it.
            m_tensor_metas[tensor_hash(name)] = &m;
        }
    }
    // Intermediate tensors: contexts scale them to the maximum batch.
    if (max_batch != 0)
        for (const std::string &model : m_run_order)
            for (const auto &t : m_runners.at(model)->outputs) {
                std::string name = inner(model, t.first);
                if (m_tensor_metas.count(tensor_hash(name)))
                    continue;
                check(t.second.nShapeSize >= 1 && t.second.pShape[0] >= 1,
                      "tensor " + name + " has no batch dimension");
            }

    // Memory kind along edges.
    for (const topo::ModelEdge &e : g.model_edges) {
        // A consumer that needs physical memory imposes that on the producer's output. The change
        // is made in the runner's own meta, which create_execution_context copies when it
        // allocates the buffer, so it has to happen before any context exists.
        const KZ_JOINT_IOMETA_T &to = m_runners.at(e.to.model)->inputs.at(e.to.tensor);
        if (to.eMemoryType == KZ_JOINT_MT_PHYSICAL)
            m_runners.at(e.from.model)->outputs.at(e.from.tensor).eMemoryType = KZ_JOINT_MT_PHYSICAL;
    }

    // Published IO info.
    m_io_info.nMaxBatchSize = m_inner_io_info.nMaxBatchSize;
    m_io_info.bDynamicBatchSize = m_inner_io_info.bDynamicBatchSize;
    m_io_info.eQuantizationKind = m_inner_io_info.eQuantizationKind;
    m_io_info.pInputs = new KZ_JOINT_IOMETA_T[m_inner_io_info.nInputSize ? m_inner_io_info.nInputSize : 1]();
    for (uint32_t i = 0; i < m_inner_io_info.nInputSize; ++i) {
        KZ_JOINT_IOMETA_T &in = m_inner_io_info.pInputs[i];
        const char *name = i < g.original_input_names.size() ? g.original_input_names[i].c_str() : in.pName;
        m_io_info.pInputs[i] = copy_meta(in, name);
        ++m_io_info.nInputSize;
        KZ_JOINT_IOMETA_T &m = m_io_info.pInputs[i];
        // Recognises a one-channel image whose size is one and a half times its element count.
        // Shape {1, 224, 224, 1} has 50176 elements; with 75264 bytes it becomes NV12 and its
        // height 224 turns into 336, which makes shape and size agree. The inner meta's height is
        // updated too, so both descriptions match.
        if (m.nShapeSize >= 4 && m.pShape[3] == 1 &&
            static_cast<uint64_t>(m.nSize) == static_cast<uint32_t>(product(m) * 3u) / 2u) {
            m.pExtraMeta->eColorSpace = KZ_JOINT_CS_NV12;
            m.pShape[1] = m.pShape[1] * 3 / 2;
            in.pShape[1] = m.pShape[1];
        }
    }
    m_io_info.pOutputs = new KZ_JOINT_IOMETA_T[m_inner_io_info.nOutputSize ? m_inner_io_info.nOutputSize : 1]();
    for (uint32_t i = 0; i < m_inner_io_info.nOutputSize; ++i) {
        const KZ_JOINT_IOMETA_T &out = m_inner_io_info.pOutputs[i];
        const char *name = i < g.original_output_names.size() ? g.original_output_names[i].c_str() : out.pName;
        m_io_info.pOutputs[i] = copy_meta(out, name);
        ++m_io_info.nOutputSize;
    }
}

// Plays through the run order without running anything: the graph inputs are reached first, then
// each model's outputs once all its inputs are. Throws GraphError at the first tensor that has no
// source. Needs the tables init_topology builds.
void JointExecutor::check_graph() {
    std::set<uint64_t> reached;
    for (uint32_t i = 0; i < m_inner_io_info.nInputSize; ++i) {
        const char *n = m_inner_io_info.pInputs[i].pName;
        if (!reached.insert(tensor_hash(n)).second)
            throw GraphError(std::string("duplicated Input name ") + n);
    }
    // A tensor is reached under its own name or through the output its edge comes from, the same
    // two ways model_tables finds an input buffer.
    auto isReached = [&](uint64_t h) {
        if (reached.count(h))
            return true;
        auto e = m_edges.find(h);
        return e != m_edges.end() && reached.count(e->second.first) > 0;
    };
    for (const std::string &model : m_run_order) {
        auto r = m_runners.find(model);
        if (r == m_runners.end())
            throw GraphError("map::at");
        for (const auto &t : r->second->inputs) {
            std::string n = inner(model, t.first);
            if (!isReached(tensor_hash(n)))
                throw GraphError("tensor " + n + " not reached");
        }
        // Added only after the model's own inputs were tested, so a model cannot feed itself.
        for (const auto &t : r->second->outputs)
            reached.insert(tensor_hash(inner(model, t.first)));
    }
    for (uint32_t i = 0; i < m_inner_io_info.nOutputSize; ++i) {
        const char *n = m_inner_io_info.pOutputs[i].pName;
        if (!isReached(tensor_hash(n)))
            throw GraphError(std::string("tensor ") + n + " not reached");
    }
}

// Contexts may outlive the executor, since m_contexts holds plain pointers and does not own them.
// Clearing m_owner tells their destructors not to touch the mutex and map that are going away.
JointExecutor::~JointExecutor() {
    freeInfo(&m_io_info);
    freeInfo(&m_inner_io_info);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (auto &c : m_contexts)
            c.second->m_owner = nullptr;
        m_contexts.clear();
    }
    m_runners.clear();
    m_graph.reset();
}

// ---- contexts ----

JointExecutionContext::~JointExecutionContext() {
    for (auto &b : m_buffers)
        KZ_JOINT_FreeBuffer(&b.second);
    // The owner is null once the executor has been destroyed; until then the context must remove
    // its raw pointer from the executor's map.
    if (m_owner) {
        std::lock_guard<std::recursive_mutex> lock(m_owner->m_mutex);
        m_owner->m_contexts.erase(static_cast<int64_t>(reinterpret_cast<intptr_t>(this)));
    }
}

// Allocates a buffer for each tensor passed between models, creates every runner's own context and
// lists the components in run order, which run_sync relies on when it pairs them by index.
std::shared_ptr<JointExecutionContext> JointExecutor::create_execution_context(bool cached) {
    auto ctx = std::make_shared<JointExecutionContext>();
    uint32_t max_batch = m_io_info.nMaxBatchSize;
    for (const std::string &model : m_run_order) {
        const std::shared_ptr<BaseRunner> &r = m_runners.at(model);
        for (const auto &t : r->outputs) {
            std::string name = inner(model, t.first);
            uint64_t h = tensor_hash(name);
            if (m_tensor_metas.count(h))
                continue;
            check(!ctx->m_buffers.count(h), "duplicate tensor name " + name);
            // A shallow copy: nSize can be changed here without touching the runner, but pShape
            // still points at the runner's array and is left alone.
            KZ_JOINT_IOMETA_T m = t.second;
            if (max_batch != 0) {
                check(m.nShapeSize >= 1 && m.pShape[0] >= 1, "tensor " + name + " has no batch dimension");
                m.nSize = static_cast<uint32_t>(static_cast<uint64_t>(max_batch) *
                                                (m.nSize / static_cast<uint32_t>(m.pShape[0])));
            }
            KZ_JOINT_IO_BUFFER_T b;
            std::memset(&b, 0, sizeof b);
            int32_t rc = KZ_JOINT_AllocBuffer(&m, &b, cached ? KZ_JOINT_ABST_CACHED : KZ_JOINT_ABST_DEFAULT);
            check(rc == 0, "intermediate buffer " + name + " could not be allocated");
            // Stored at once, so the context's destructor frees it if a later step throws.
            ctx->m_buffers[h] = b;
        }
        std::shared_ptr<void> rc = r->create_execution_context(cached);
        ctx->m_runner_contexts[model] = rc;
        KZ_JOINT_COMPONENT_T comp;
        std::memset(&comp, 0, sizeof comp);
        comp.eType = 1;
        // Points into the runner's name string, so it is valid only as long as the runner exists.
        comp.pName = r->name.c_str();
        std::vector<uint32_t> timing = r->get_context_timing(rc);
        // The runner must return at least as many bytes of timing as aTiming holds; the same goes
        // for the copies after a run.
        std::memcpy(comp.aTiming, timing.data(), sizeof comp.aTiming);
        comp.eModelType = m_model_type;
        ctx->m_components.push_back(comp);
    }
    // Registered last, so a context that failed halfway never gets into m_contexts.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_contexts[static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx.get()))] = ctx.get();
    ctx->m_owner = this;
    return ctx;
}

// ---- runs ----

struct JointExecutor::RunTables {
    uint32_t batch = 0;
    uint32_t option = 0;
    std::unordered_map<uint64_t, KZ_JOINT_IO_BUFFER_T *> available;
    std::unordered_map<uint64_t, KZ_JOINT_IO_BUFFER_T *> graph_outputs;
};

// Checks the caller's buffers and settles the batch size. A given size must equal the maximum, or
// for a dynamic model not exceed it, where a maximum of 0 sets no limit. Without one, the first
// input decides: at 300 bytes per item, 1200 bytes mean batch 4, and an output of 40 bytes per
// item must then have exactly 160.
void JointExecutor::check_io(const KZ_JOINT_IO_T &io, RunTables *t) {
    const KZ_JOINT_IO_INFO_T &info = m_inner_io_info;
    check(io.nInputSize == info.nInputSize && io.nOutputSize == info.nOutputSize &&
              (io.nInputSize == 0 || io.pInputs) && (io.nOutputSize == 0 || io.pOutputs),
          "io buffer mismatch");
    t->option = io.pIoSetting ? io.pIoSetting->nRunOption : 0;
    bool dynamic = m_io_info.bDynamicBatchSize != 0;
    uint32_t max = m_io_info.nMaxBatchSize;
    bool given = io.nBatchSize != 0;
    if (given) {
        if (dynamic)
            check(max == 0 || io.nBatchSize <= max,
                  "batch size " + num(io.nBatchSize) + "exceed model max batch size " + num(max));
        else
            check(io.nBatchSize == max,
                  "batch size " + num(io.nBatchSize) + "mismatch model required batch size " + num(max));
    }
    bool known = given;
    uint32_t batch = io.nBatchSize;
    // The metas were scaled to the maximum batch, so dividing by the first dimension gives the
    // bytes of one item. Insisting on at least 1 keeps the modulo and division below from dividing
    // by zero.
    auto per_item = [](const KZ_JOINT_IOMETA_T &m) {
        check(m.nShapeSize >= 1 && m.pShape[0] >= 1, std::string(m.pName) + " has no batch dimension");
        uint32_t per = m.nSize / static_cast<uint32_t>(m.pShape[0]);
        check(per >= 1, std::string(m.pName) + " has an empty batch item");
        return per;
    };
    for (uint32_t i = 0; i < info.nInputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = info.pInputs[i];
        KZ_JOINT_IO_BUFFER_T *b = &io.pInputs[i];
        std::string name = m.pName;
        uint32_t per = per_item(m);
        check(b->nSize % per == 0, name + " buf must aligned to batch");
        if (known) {
            uint64_t expected = static_cast<uint64_t>(per) * batch;
            // Only a dynamic model with an explicit batch size accepts larger buffers, and even
            // then only whole items.
            if (dynamic && given)
                check(b->nSize >= expected, name + " buf size not enough");
            else
                check(b->nSize == expected, name + " batch size mismatch");
        } else {
            uint32_t n = b->nSize / per;
            if (dynamic) {
                check(n <= max, name + " buf size not enough");
                batch = n;
            } else {
                check(n == max, name + " batch size mismatch");
                batch = max;
            }
            known = true;
        }
        t->available[tensor_hash(name)] = b;
    }
    for (uint32_t i = 0; i < info.nOutputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = info.pOutputs[i];
        KZ_JOINT_IO_BUFFER_T *b = &io.pOutputs[i];
        std::string name = m.pName;
        uint32_t per = per_item(m);
        check(b->nSize % per == 0, name + " buf must aligned to batch");
        uint64_t expected = static_cast<uint64_t>(per) * batch;
        if (dynamic && given)
            check(b->nSize >= expected, name + " buf size not enough");
        else
            check(b->nSize == expected, name + " batch size mismatch");
        uint64_t h = tensor_hash(name);
        t->graph_outputs[h] = b;
        // If the graph output is itself the end of an edge, the producer's name must lead to the
        // caller's buffer too. model_tables then lets the producing model write straight into it.
        auto e = m_edges.find(h);
        if (e != m_edges.end())
            t->graph_outputs[e->second.first] = b;
    }
    t->batch = batch;
}

// Picks the buffers for one model. An input is looked up by its own name and then by its
// producer's; if neither is available it is simply left out of the map. An output without a buffer
// is an error.
void JointExecutor::model_tables(const std::string &model, RunTables *t, BufferMap *in, BufferMap *out,
                                 JointExecutionContext *ctx) {
    const BaseRunner &r = *m_runners.at(model);
    for (const auto &tensor : r.inputs) {
        uint64_t h = tensor_hash(inner(model, tensor.first));
        auto a = t->available.find(h);
        if (a == t->available.end()) {
            auto e = m_edges.find(h);
            if (e != m_edges.end())
                a = t->available.find(e->second.first);
        }
        if (a != t->available.end())
            (*in)[tensor.first] = a->second;
    }
    // The caller's buffer comes before the context's intermediate one. The last lookup serves an
    // output that shares its name with a graph input, for which the context allocated nothing.
    for (const auto &tensor : r.outputs) {
        uint64_t h = tensor_hash(inner(model, tensor.first));
        KZ_JOINT_IO_BUFFER_T *b = nullptr;
        auto g = t->graph_outputs.find(h);
        if (g != t->graph_outputs.end()) {
            b = g->second;
        } else {
            auto ib = ctx->m_buffers.find(h);
            if (ib != ctx->m_buffers.end()) {
                b = &ib->second;
            } else {
                auto a = t->available.find(h);
                if (a != t->available.end())
                    b = a->second;
            }
        }
        check(b != nullptr, "output buffer not found " + model + ":" + tensor.first);
        (*out)[tensor.first] = b;
    }
}

// Runs the models one after another on the calling thread's behalf, with the same batch size and
// option for all of them.
void JointExecutor::run_sync(JointExecutionContext *ctx, const KZ_JOINT_IO_T &io) {
    RunTables t;
    check_io(io, &t);
    for (size_t k = 0; k < m_run_order.size(); ++k) {
        const std::string &model = m_run_order[k];
        // Catches a context whose components do not line up with this run order before its buffers
        // are used.
        check(k < ctx->m_components.size() && model == ctx->m_components[k].pName,
              "component " + num(static_cast<int64_t>(k)) + " is not " + model);
        BufferMap in, out;
        model_tables(model, &t, &in, &out, ctx);
        const std::shared_ptr<BaseRunner> &r = m_runners.at(model);
        const std::shared_ptr<void> &rc = ctx->m_runner_contexts.at(model);
        r->run_sync(rc, in, out, t.batch, t.option);
        // Makes the results visible to later models; without this their edge lookups in
        // model_tables would find nothing.
        for (const auto &o : out)
            t.available[tensor_hash(inner(model, o.first))] = o.second;
        std::vector<uint32_t> timing = r->get_context_timing(rc);
        std::memcpy(ctx->m_components[k].aTiming, timing.data(), sizeof ctx->m_components[k].aTiming);
    }
}

// Starts the single model and returns a handle that the caller must give back through
// destroy_task. The checks and tables are those of run_sync, but there is no chaining of models,
// so more than one is refused.
TaskHandle *JointExecutor::run_async(JointExecutionContext *ctx, const KZ_JOINT_IO_T &io, CallBack cb) {
    RunTables t;
    check_io(io, &t);
    check(m_run_order.size() == 1 && dynamic_cast<NEURunner *>(m_runners.at(m_run_order[0]).get()) != nullptr,
          "async only support one neu runner");
    const std::string &model = m_run_order[0];
    check(!ctx->m_components.empty() && model == ctx->m_components[0].pName, "component 0 is not " + model);
    BufferMap in, out;
    model_tables(model, &t, &in, &out, ctx);
    std::shared_ptr<BaseRunner> runner = m_runners.at(model);
    std::shared_ptr<void> rc = ctx->m_runner_contexts.at(model);
    std::unique_ptr<TaskHandle> handle(new TaskHandle);
    // A plain pointer into the context, which the completion callback writes through, so the
    // context and its buffers must stay alive until the callback has run.
    KZ_JOINT_COMPONENT_T *first = &ctx->m_components[0];
    // Copies the timing first, so the user's callback can already read it, then drops the runner
    // context and the runner before calling the user. The closure therefore holds neither while
    // user code runs. It is mutable because it empties its own captures.
    auto done = [runner, rc, first, cb](int status) mutable {
        std::vector<uint32_t> timing = runner->get_context_timing(rc);
        std::memcpy(first->aTiming, timing.data(), sizeof first->aTiming);
        CallBack user = std::move(cb);
        rc.reset();
        runner.reset();
        if (user)
            user(status);
    };
    handle->task = runner->run_async(rc, in, out, t.batch, t.option, done);
    // Until here the unique_ptr frees the handle if starting the task throws.
    return handle.release();
}

// The first model is the right one because run_async accepts only a single model. The handle stays
// allocated and still needs destroy_task.
void JointExecutor::cancel_task(TaskHandle *t) {
    check(!m_run_order.empty(), "no model to cancel on");
    m_runners.at(m_run_order[0])->cancel_task(t->task);
}

// Lets the runner release its task before the handle that stores it is deleted; the pointer must
// not be used afterwards.
void JointExecutor::destroy_task(TaskHandle *t) {
    check(!m_run_order.empty(), "no model to release on");
    m_runners.at(m_run_order[0])->destroy_task(&t->task);
    delete t;
}

// Adds up the runners' usage and the physically backed intermediate buffers of all live contexts.
// Buffers supplied by callers are not included. The sum is kept in 64 bits and its low 32 bits are
// returned.
uint32_t JointExecutor::cmm_usage() {
    uint64_t total = 0;
    for (auto &r : m_runners)
        for (const auto &item : r.second->get_cmm_usage())
            total += item.second;
    // Contexts may be created or destroyed on other threads, so their map is read under the lock.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto &c : m_contexts)
        for (const auto &b : c.second->m_buffers)
            if (b.second.phyAddr != 0)
                total += b.second.nSize;
    return static_cast<uint32_t>(total);
}

} // namespace joint
} // namespace kz590a
