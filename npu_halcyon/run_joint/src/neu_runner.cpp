/*
 * Runs one model on the NPU driver. The constructor opens the driver handle, settles a fixed or a
 * variable batch size and merges the package's tensor descriptions with the driver's into the
 * inputs and outputs tables. An execution context adds inner output buffers, runtime-variable
 * records and timing slots. A run goes through prepare, which checks buffers and builds the
 * driver's lists, then the driver call, then Finisher for conversion and cache work. Asynchronous
 * runs park a closure in a process-wide registry, under an id that the driver hands back to
 * neu_task_done_callback.
 */
#include "neu_runner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "joint_dtype.h"
#include "joint_error.h"
#include "joint_token.h"
#include "kz_root.h"
#include "kz_sys.h"

namespace kz590a {
namespace joint {

namespace {

// Largest runtime-variable index a package may use.
constexpr int32_t kMaxRtvIndex = 4095;

// Ties a package type number (topo, matched against RuntimeVar::type) to the public one (runtime,
// stored in eRtvType). The constructor builds the input's shape {rows, n} from it.
struct RtvKind {
    int32_t topo;
    int32_t runtime;
    uint32_t n;  // elements per row (0: from the variable's size)
};
const RtvKind kRtvKinds[] = {
    {1, KZ_JOINT_RTV_WARP, 9},
    {2, KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF, 8},
    {3, KZ_JOINT_RTV_HAAR_BLEND_COEFF, 8},
    {4, KZ_JOINT_RTV_HAAR_STRENGTH_LUT, 128},
    {5, KZ_JOINT_RTV_HAAR_BLEND_WEIGHT, 256},
    {6, KZ_JOINT_RTV_HAAR_SHRINKAGE_WEIGHT, 256},
    {7, KZ_JOINT_RTV_HAAR_OFFSET, 1},
    {8, KZ_JOINT_RTV_AFFINE, 12},
    {9, KZ_JOINT_RTV_WB_SRC_RATIO, 10},
    {10, KZ_JOINT_RTV_YDRC_CONTEXT, 11},
    {11, KZ_JOINT_RTV_YDRC_OFFSET, 2},
    {12, KZ_JOINT_RTV_YDRC_DITHER, 18},
    {13, KZ_JOINT_RTV_YDRC_LUT, 257},
    {14, KZ_JOINT_RTV_WB_CLIP, 8},
    {15, KZ_JOINT_RTV_WB_MASK_RATIO, 2},
    {16, KZ_JOINT_RTV_WB_CCM, 12},
    {17, KZ_JOINT_RTV_WB_DRC_BASE, 15},
    {18, KZ_JOINT_RTV_WB_DRC_LUT, 1024},
    {19, KZ_JOINT_RTV_WAIT_IFE_DONE, 1},
    {20, KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS, 0},
};

const RtvKind *rtvKind(int32_t topo) {
    for (const RtvKind &k : kRtvKinds)
        if (k.topo == topo)
            return &k;
    return nullptr;
}

// A dimension below 1 counts as 1, so {2, 0, 3} gives 6 and an empty shape gives 1; the product
// never collapses to zero because of an unset dimension.
uint64_t elementCount(const int32_t *shape, uint32_t n) {
    uint64_t c = 1;
    for (uint32_t i = 0; i < n; ++i)
        c *= shape[i] < 1 ? 1u : static_cast<uint64_t>(shape[i]);
    return c;
}

// Replaces the shape array the meta owns, so pShape must be null or come from new[]. The source
// must not be m's own array, which is freed before the copy. With n = 0 one zeroed entry is still
// allocated, which keeps pShape non-null.
void setShape(KZ_JOINT_IOMETA_T *m, const int32_t *shape, uint32_t n) {
    delete[] m->pShape;
    m->pShape = new KZ_S32[n ? n : 1]();
    if (n)
        std::memcpy(m->pShape, shape, n * sizeof(int32_t));
    m->nShapeSize = static_cast<KZ_U8>(n);
}

KZ_JOINT_IOMETA_T newMeta(const std::string &name) {
    KZ_JOINT_IOMETA_T m;
    // Zeroing first matters for pShape: setShape calls delete[] on it, which needs null on a fresh
    // meta.
    std::memset(&m, 0, sizeof m);
    m.pName = new char[name.size() + 1];
    std::memcpy(m.pName, name.c_str(), name.size() + 1);
    m.pExtraMeta = new KZ_JOINT_EXTRA_META_T();
    return m;
}

// Finds the tensor's meta or adds an empty one, so a tensor the driver reports but the package
// does not list still gets an entry. The reference stays valid while others are added, since
// std::map does not move its nodes.
KZ_JOINT_IOMETA_T &metaOf(std::map<std::string, KZ_JOINT_IOMETA_T> &table, const std::string &name) {
    auto it = table.find(name);
    if (it == table.end())
        it = table.emplace(name, newMeta(name)).first;
    return it->second;
}

template <typename R> R *recordAt(std::vector<R> &v, int32_t index) { return &v.at(static_cast<size_t>(index)); }

// Makes room for var.index and resets that record: index 3 on an empty vector yields four records,
// of which the last gets the index and name. Growing may move the records, so pointers into v must
// be taken afterwards. The constructor has already bounded the index, which caps the vector at
// kMaxRtvIndex + 1 records. A longer name is cut to the field.
template <typename R> void initRecord(std::vector<R> &v, const topo::RuntimeVar &var) {
    if (v.size() < static_cast<size_t>(var.index) + 1)
        v.resize(static_cast<size_t>(var.index) + 1);
    R *r = recordAt(v, var.index);
    std::memset(r, 0, sizeof *r);
    r->index = var.index;
    std::snprintf(r->name, sizeof r->name, "%s", var.var_name.c_str());
}

// The process-wide completion registry.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::function<void(int)>> entries;
    // Source of ids; its low 32 bits travel through the driver's user data pointer.
    uint64_t counter = 0;
};
Registry &registry() {
    // Allocated once and not freed, so a completion that arrives while the process runs its static
    // destructors still finds a live mutex and map.
    static Registry *r = new Registry;
    return *r;
}


} // namespace

// The platform's monotonic clock: a step of the wall clock (the recorder
// sets it while running) never shows in a duration.
uint64_t now_us() { return kz_clock_us(); }

// Frees what newMeta, setShape and copy_meta allocate. Nulling the pointers makes a second call on
// the same meta do nothing.
void free_meta(KZ_JOINT_IOMETA_T *m) {
    delete[] m->pName;
    delete[] m->pShape;
    delete m->pExtraMeta;
    m->pName = nullptr;
    m->pShape = nullptr;
    m->pExtraMeta = nullptr;
}

// Deep copy, owned by the caller and to be released with free_meta. A null name keeps the source's
// name, or an empty one if it has none.
KZ_JOINT_IOMETA_T copy_meta(const KZ_JOINT_IOMETA_T &src, const char *name) {
    KZ_JOINT_IOMETA_T m = src;
    const char *n = name ? name : (src.pName ? src.pName : "");
    size_t len = std::strlen(n);
    m.pName = new char[len + 1];
    std::memcpy(m.pName, n, len + 1);
    // The struct copy left the source's array here; without the null, setShape would free an array
    // that src still owns.
    m.pShape = nullptr;
    setShape(&m, src.pShape, src.nShapeSize);
    m.pExtraMeta = new KZ_JOINT_EXTRA_META_T();
    if (src.pExtraMeta)
        *m.pExtraMeta = *src.pExtraMeta;
    return m;
}

// ---- BaseRunner ----

BaseRunner::~BaseRunner() {
    for (auto &e : inputs)
        free_meta(&e.second);
    for (auto &e : outputs)
        free_meta(&e.second);
}

std::shared_ptr<void> BaseRunner::create_execution_context(bool) { return nullptr; }

// Sixteen zeros, the same length that NEURunner returns, so callers can index both alike.
std::vector<uint32_t> BaseRunner::get_context_timing(const std::shared_ptr<void> &) {
    return std::vector<uint32_t>(16, 0);
}

// ---- contexts ----

bool RtvRecords::empty() const {
    return affine.empty() && wb_src_ratio.empty() && wb_clip.empty() && wb_mask_ratio.empty() && warp.empty() &&
           haar_shrinkage_coeff.empty() && haar_blend_coeff.empty() && haar_strength_lut.empty() &&
           haar_blend_weight.empty() && haar_shrinkage_weight.empty() && haar_offset.empty() &&
           ydrc_context.empty() && ydrc_offset.empty() && ydrc_dither.empty() && ydrc_lut.empty() &&
           wait_ife_done.empty() && hsk_ocm_wait_itp_eus.empty();
}

// Returns the inner buffers taken in create_execution_context. This also covers a creation that
// throws halfway, because a buffer enters the map as soon as it is allocated.
NEURunnerContext::~NEURunnerContext() {
    for (auto &e : npu_outputs)
        KZ_JOINT_FreeBuffer(&e.second);
}

// ---- NEURunner ----

NEURunner::NEURunner(const std::string &token, const std::string &model_name, const void *model, size_t model_size,
                     uint64_t wbt_phy, const void *wbt_vir, size_t wbt_bytes,
                     const std::vector<topo::ModelNodeName> &input_nodes,
                     const std::vector<topo::ModelNodeName> &output_nodes, topo::ModelInfo::PostProcess post_process,
                     const std::vector<const topo::RuntimeVar *> &rtvs, const std::vector<int> &batch_sizes) {
    // A constructor that throws does not get its own destructor run, so the catch block must give
    // back the driver handle and contexts. The metas need no such care: the BaseRunner part is
    // complete by then and its destructor frees them.
    try {
        name = model_name;
        for (int pass = 0; pass < 2; ++pass)
            for (const topo::ModelNodeName &node : pass == 0 ? input_nodes : output_nodes) {
                auto &table = pass == 0 ? inputs : outputs;
                auto old = table.find(node.tensor);
                // If the package lists a tensor twice, the last entry wins; the earlier meta is
                // freed first because erase would not release its arrays.
                if (old != table.end()) {
                    free_meta(&old->second);
                    table.erase(old);
                }
                KZ_JOINT_IOMETA_T &m = metaOf(table, node.tensor);
                m.eDataType = static_cast<KZ_JOINT_DATA_TYPE_T>(dtype_from_topology(node.data_type));
                m.nQuantizationValue = node.quantization_value;
                m.eLayout = node.tensor_layout == 1   ? JOINT_TENSOR_LAYOUT_NCHW
                            : node.tensor_layout == 2 ? JOINT_TENSOR_LAYOUT_NHWC
                                                      : JOINT_TENSOR_LAYOUT_UNKNOWN;
            }
        batch_sizes_ = batch_sizes;
        post_process_ = post_process != topo::ModelInfo::NONE;
        uint64_t start = now_us();

        int32_t rc;
        // Without a physical address the driver gets no preallocated buffer. With one, the buffer
        // is passed in, and a non-empty token selects the call that also takes the token.
        if (wbt_phy == 0)
            rc = KZ_NPU_SDK_EX_Create_handle(&handle_, model, static_cast<uint32_t>(model_size));
        else if (token.empty())
            rc = KZ_NPU_SDK_EX_Create_handle_prealloc_wbt(&handle_, model, static_cast<uint32_t>(model_size), wbt_phy,
                                                          wbt_vir, static_cast<int32_t>(wbt_bytes));
        else
            rc = KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v2(&handle_, model, static_cast<uint32_t>(model_size),
                                                             wbt_phy, wbt_vir, static_cast<int32_t>(wbt_bytes),
                                                             token.c_str());
        if (rc != 0 || !handle_) {
            // Cleared so that release() in the catch block does not destroy a handle from a failed
            // creation.
            handle_ = nullptr;
            fail("KZ_NPU_SDK_EX_Create_handle failed " + num(rc));
        }
        wbt_size = wbt_phy ? wbt_bytes : 0;
        rc = KZ_NPU_SDK_EX_Get_Model_type(handle_, &model_type_);
        check(rc == 0, "KZ_NPU_SDK_EX_Get_Dot_neu_type failed " + num(rc));

        const KZ_NPU_SDK_EX_IO_INFO_T *info = nullptr;
        // With fewer than two listed sizes the batch is fixed and read from the first dimension of
        // the first input: a shape of {4, 224, 224, 3} gives 4. prepare then accepts just that
        // batch.
        if (batch_sizes_.size() < 2) {
            info = KZ_NPU_SDK_EX_Get_io_info(handle_);
            check(info && info->nInputSize >= 1 && info->pInputs[0].nShapeNDim >= 1,
                  "model " + name + " has no input with a shape");
            int32_t first = info->pInputs[0].pShape[0];
            check(first >= 1, "model " + name + " has max batch size " + num(first));
            max_batch_size = static_cast<uint32_t>(first);
        } else {
            dynamic_batch = true;
            uint32_t max = 0;
            rc = KZ_NPU_SDK_EX2_GetMaxBatchSize(handle_, &max);
            check(rc == 0 && max >= 1, "model " + name + ": KZ_NPU_SDK_EX2_GetMaxBatchSize failed " + num(rc));
            max_batch_size = max;
            // One driver context per batch size from 1 to max, keyed by the size, so a run picks
            // its context by lookup. Each is stored right after its creation, which lets release()
            // destroy those already made if a later one fails.
            for (uint32_t i = 1; i <= max; ++i) {
                KZ_NPU_SDK_EX2_CONTEXT_T c = nullptr;
                KZ_NPU_SDK_EX2_BATCH_INFO_T bi{KZ_NPU_SDK_EX2_BATCH_TYPE_N, i};
                rc = KZ_NPU_SDK_EX2_CreateExecutionContext(handle_, &c, &bi);
                check(rc == 0 && c, "model " + name + ": KZ_NPU_SDK_EX2_CreateExecutionContext failed for batch " +
                                        num(i) + ", " + num(rc));
                contexts_[i] = c;
            }
            // The info for the largest batch feeds the tables, so each nSize taken from it stands
            // for max_batch_size items; prepare scales it down.
            info = KZ_NPU_SDK_EX2_GetIOInfo(contexts_[max]);
            check(info != nullptr, "model " + name + ": no IO info for batch " + num(max));
        }
        // Covers creating the handle and the batch contexts, not the table building below.
        load_time = now_us() - start;

        for (uint32_t i = 0; i < info->nInputSize; ++i) {
            const KZ_NPU_SDK_EX_TENSOR_META_T &d = info->pInputs[i];
            KZ_JOINT_IOMETA_T &m = metaOf(inputs, d.pName ? d.pName : "");
            // The driver decides shape and size; a layout given by the package is kept, and an
            // unknown one becomes NHWC.
            setShape(&m, d.pShape, d.nShapeNDim);
            if (m.eLayout == JOINT_TENSOR_LAYOUT_UNKNOWN)
                m.eLayout = JOINT_TENSOR_LAYOUT_NHWC;
            check(d.eMemoryType == KZ_NPU_MT_PHYSICAL, "model " + name + ": input " + m.pName + " is not physical");
            m.eMemoryType = KZ_JOINT_MT_PHYSICAL;
            int32_t dt = m.eDataType;
            merge_dtype(&dt, dtype_from_bits(d.nBit, elementCount(d.pShape, d.nShapeNDim), d.nSize));
            m.eDataType = static_cast<KZ_JOINT_DATA_TYPE_T>(dt);
            m.nSize = d.nSize;
        }
        for (uint32_t i = 0; i < info->nOutputSize; ++i) {
            const KZ_NPU_SDK_EX_TENSOR_META_T &d = info->pOutputs[i];
            KZ_JOINT_IOMETA_T &m = metaOf(outputs, d.pName ? d.pName : "");
            setShape(&m, d.pShape, d.nShapeNDim);
            int32_t dt = m.eDataType;
            std::string what = "model " + name + ": output " + m.pName;
            // Outputs come in three kinds. Post-processed ones are turned into floats by Finisher;
            // ones with equal nBit and nInnerBit go straight to the caller's physical buffer; ones
            // with differing widths are virtual and need a second, inner buffer during the run.
            if (post_process_) {
                check(d.eMemoryType == KZ_NPU_MT_PHYSICAL, what + " is not physical");
                if (m.eLayout == JOINT_TENSOR_LAYOUT_UNKNOWN)
                    m.eLayout = JOINT_TENSOR_LAYOUT_NCHW;
                check(m.eLayout == JOINT_TENSOR_LAYOUT_NCHW, what + " is post-processed but not NCHW");
                m.eMemoryType = KZ_JOINT_MT_VIRTUAL;
                merge_dtype(&dt, KZ_JOINT_DT_FLOAT32);
                // The conversion writes one float per element.
                uint64_t bytes = elementCount(d.pShape, d.nShapeNDim) * 4u;
                // nSize has 32 bits, so at most 1073741823 elements fit; an output of {1, 21, 10,
                // 10} has 2100 elements and takes 8400 bytes.
                check(bytes <= UINT32_MAX, what + " is too large");
                m.nSize = static_cast<uint32_t>(bytes);
            } else if (d.nBit == d.nInnerBit) {
                check(d.eMemoryType == KZ_NPU_MT_PHYSICAL, what + " is not physical");
                if (m.eLayout == JOINT_TENSOR_LAYOUT_UNKNOWN)
                    m.eLayout = JOINT_TENSOR_LAYOUT_NHWC;
                m.eMemoryType = KZ_JOINT_MT_PHYSICAL;
                merge_dtype(&dt, dtype_from_bits(d.nBit, elementCount(d.pShape, d.nShapeNDim), d.nSize));
                m.nSize = d.nSize;
            } else {
                check(d.eMemoryType == KZ_NPU_MT_VIRTUAL, what + " is converted but not virtual");
                if (m.eLayout == JOINT_TENSOR_LAYOUT_UNKNOWN)
                    m.eLayout = JOINT_TENSOR_LAYOUT_NHWC;
                check(m.eLayout == JOINT_TENSOR_LAYOUT_NHWC, what + " is converted but not NHWC");
                m.eMemoryType = KZ_JOINT_MT_VIRTUAL;
                merge_dtype(&dt, KZ_JOINT_DT_FLOAT32);
                // One flag for the whole model: a single converted output makes
                // create_execution_context allocate an inner buffer for every output.
                converted_outputs_ = true;
                m.nSize = d.nSize;
            }
            m.eDataType = static_cast<KZ_JOINT_DATA_TYPE_T>(dt);
        }

        for (const topo::RuntimeVar *v : rtvs) {
            // initRecord casts the index to size_t and resizes to it, so a negative or huge value
            // must be refused before any context is created.
            check(v->index >= 0 && v->index <= kMaxRtvIndex, "invalid rtv index " + num(v->index));
            rtvs_[v->tensor_name].push_back(*v);
        }
        for (auto &g : rtvs_) {
            const std::string &tensor = g.first;
            const std::vector<topo::RuntimeVar> &vars = g.second;
            check(!vars.empty(), "empty rtv group " + tensor);
            // The tensor's shape and eRtvType come from vars[0] alone, which holds for the group
            // just because all its types agree.
            for (const topo::RuntimeVar &v : vars)
                check(v.type == vars[0].type, "RTV Type not unique for " + tensor);
            auto it = inputs.find(tensor);
            check(it != inputs.end(), "RTV not found: " + tensor);
            KZ_JOINT_IOMETA_T &m = it->second;
            // The values reach the driver through the block from prepare_corvane_data rather than
            // as a physical input buffer, hence the virtual memory type.
            m.eMemoryType = KZ_JOINT_MT_VIRTUAL;
            if (m.eLayout == JOINT_TENSOR_LAYOUT_UNKNOWN)
                m.eLayout = JOINT_TENSOR_LAYOUT_NCHW;
            check(m.eLayout == JOINT_TENSOR_LAYOUT_NCHW, "invalid RTV Layout: " + num(m.eLayout));
            if (m.eDataType == KZ_JOINT_DT_UNKNOWN)
                m.eDataType = KZ_JOINT_DT_FLOAT32;
            check(m.pExtraMeta != nullptr, "rtv " + tensor + " has no extra meta");
            const RtvKind *k = rtvKind(vars[0].type);
            check(k != nullptr, "Unknown RTV type " + num(vars[0].type));
            int32_t shape[2] = {1, static_cast<int32_t>(k->n)};
            // Type 1 has one row per variable, so three variables give {3, 9}; the other types
            // keep a single row.
            if (k->topo == 1)
                shape[0] = static_cast<int32_t>(vars.size());
            if (k->topo == 20) {
                check(vars[0].size >= 1,
                      "KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS size " + num(vars[0].size) + " is error");
                // The variable's size is divided by 4 to get the columns: a size of 16 gives {1,
                // 4}.
                shape[1] = vars[0].size / 4;
            }
            m.pExtraMeta->eRtvType = static_cast<KZ_JOINT_RTV_TYPE_T>(k->runtime);
            setShape(&m, shape, 2);
            // Elements times bits over 8: type 8 has the shape {1, 12}, which as 32-bit floats
            // makes 48 bytes.
            m.nSize = static_cast<uint32_t>(static_cast<uint32_t>(shape[0]) * static_cast<uint32_t>(shape[1]) *
                                            dtype_bits(m.eDataType) / 8u);
        }
    } catch (...) {
        release();
        throw;
    }
}

// Shared by the destructor and the constructor's failure path. The contexts go first because they
// were created from the handle. Clearing the map and the handle makes a repeated call harmless.
void NEURunner::release() {
    for (auto &c : contexts_)
        KZ_NPU_SDK_EX2_DestroyExecutionContext(c.second);
    contexts_.clear();
    if (handle_) {
        KZ_NPU_SDK_EX_Destroy_handle(handle_);
        handle_ = nullptr;
    }
}

NEURunner::~NEURunner() { release(); }

// The batch matters just for dynamic models, where a size outside 1 to max_batch_size gives null;
// callers check for it.
const KZ_NPU_SDK_EX_IO_INFO_T *NEURunner::io_info_for(uint32_t batch) const {
    if (!dynamic_batch)
        return KZ_NPU_SDK_EX_Get_io_info(handle_);
    auto it = contexts_.find(batch);
    return it == contexts_.end() ? nullptr : KZ_NPU_SDK_EX2_GetIOInfo(it->second);
}

// Builds what a run changes, apart from the runner itself: inner output buffers when outputs are
// post-processed or converted, and one initialised record per runtime variable. The cached flag is
// kept because it decides the cache flushes and invalidations of later runs.
std::shared_ptr<void> NEURunner::create_execution_context(bool cached) {
    auto c = std::make_shared<NEURunnerContext>();
    c->cached = cached;
    if (post_process_ || converted_outputs_) {
        // Sized for the largest batch, so one context can serve every batch the runner accepts.
        const KZ_NPU_SDK_EX_IO_INFO_T *info = io_info_for(max_batch_size);
        check(info != nullptr, "model " + name + " has no IO info");
        for (uint32_t i = 0; i < info->nOutputSize; ++i) {
            const KZ_NPU_SDK_EX_TENSOR_META_T &d = info->pOutputs[i];
            KZ_JOINT_IO_BUFFER_T b;
            std::memset(&b, 0, sizeof b);
            b.nSize = d.nInnerSize;
            uint64_t phy = 0;
            void *vir = nullptr;
            int32_t rc = cached ? KZ_SYS_MemAllocCached(&phy, &vir, d.nInnerSize, 128, KZ_JOINT_TOKEN)
                                : KZ_SYS_MemAlloc(&phy, &vir, d.nInnerSize, 128, KZ_JOINT_TOKEN);
            check(rc == 0, cached ? "KZ_SYS_MemAllocCached failed" : "KZ_SYS_MemAlloc failed");
            b.phyAddr = static_cast<uint32_t>(phy);
            b.pVirAddr = vir;
            c->npu_outputs[d.pName ? d.pName : ""] = b;
        }
    }
    for (const auto &g : rtvs_) {
        check(!g.second.empty(), "empty rtv group " + g.first);
        for (const topo::RuntimeVar &v : g.second) {
            RtvRecords &r = c->rtv;
            switch (v.type) {
            case 8: initRecord(r.affine, v); break;
            case 9: initRecord(r.wb_src_ratio, v); break;
            case 14: initRecord(r.wb_clip, v); break;
            case 15: initRecord(r.wb_mask_ratio, v); break;
            case 1: {
                initRecord(r.warp, v);
                // Taken after initRecord, which may have moved the vector. Entries 0, 4 and 8 are
                // the diagonal of a 3x3 matrix, so an unset warp starts as the identity.
                KZ_CORVANE_WarpMat33 *w = recordAt(r.warp, v.index);
                w->matrix[0] = w->matrix[4] = w->matrix[8] = 1.0;
                break;
            }
            case 2: initRecord(r.haar_shrinkage_coeff, v); break;
            case 3: initRecord(r.haar_blend_coeff, v); break;
            case 4: initRecord(r.haar_strength_lut, v); break;
            case 5: initRecord(r.haar_blend_weight, v); break;
            case 6: initRecord(r.haar_shrinkage_weight, v); break;
            case 7: initRecord(r.haar_offset, v); break;
            case 10: initRecord(r.ydrc_context, v); break;
            case 11: initRecord(r.ydrc_offset, v); break;
            case 12: initRecord(r.ydrc_dither, v); break;
            case 13: initRecord(r.ydrc_lut, v); break;
            case 19: initRecord(r.wait_ife_done, v); break;
            case 20: initRecord(r.hsk_ocm_wait_itp_eus, v); break;
            // A type without a record vector stops the creation; the shared_ptr then frees the
            // buffers allocated above.
            default: fail("unsupported rtv type " + num(v.type));
            }
        }
    }
    // Slot 2 carries the load time; the runs fill slot 0 with the total and slot 1 with the driver
    // time.
    c->timing[2] = static_cast<uint32_t>(load_time);
    return c;
}

std::vector<uint32_t> NEURunner::get_context_timing(const std::shared_ptr<void> &ctx) {
    check(ctx != nullptr, "null neu context");
    // The void pointer carries no type, so ctx must come from NEURunner's own
    // create_execution_context.
    const auto *c = static_cast<const NEURunnerContext *>(ctx.get());
    return std::vector<uint32_t>(c->timing, c->timing + 16);
}

// Picks the smallest listed size that holds the batch: from {1, 4, 8}, a batch of 3 gives 4 and a
// batch of 9 gives 0, meaning none fits. An empty list gives max_batch. Negative entries are
// skipped before the unsigned cast would turn them into huge sizes.
uint32_t NEURunner::choose_rtv_batch_of(const std::vector<int> &sizes, uint32_t max_batch, uint32_t batch) {
    if (sizes.empty())
        return max_batch;
    uint32_t best = 0;
    for (int b : sizes)
        if (b >= 0 && static_cast<uint32_t>(b) >= batch && (best == 0 || static_cast<uint32_t>(b) < best))
            best = static_cast<uint32_t>(b);
    return best;
}

// What one run hands the driver; it stays alive until the driver's call
// returns and, for an asynchronous run, until the completion.
struct NEURunner::Prepared {
    uint64_t start = 0;
    std::vector<KZ_NPU_SDK_EX_BUF_T> in_bufs, out_bufs;
    std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> in_list, out_list;
    RtvBlock rtv;
    uint32_t rtv_len = 0;
    KZ_NPU_SDK_EX2_CONTEXT_T driver_ctx = nullptr;
    // The caller's output buffers as they were at submission.
    struct Out {
        std::string name;
        uint32_t phy;
        void *vir;
        uint32_t size;
    };
    std::vector<Out> outs;

    // The lists point into in_bufs and out_bufs, and io points into the lists and the rtv block.
    // So fill comes after prepare, nothing may be added to the vectors afterwards, and this object
    // must outlive the driver's use of io.
    void fill(KZ_NPU_SDK_EX_ADV_IO_T *io, uint32_t extra) {
        std::memset(io, 0, sizeof *io);
        in_list.assign(in_bufs.size(), KZ_NPU_SDK_EX_ADV_BUF_T{});
        out_list.assign(out_bufs.size(), KZ_NPU_SDK_EX_ADV_BUF_T{});
        for (size_t i = 0; i < in_bufs.size(); ++i)
            in_list[i].pBuf = &in_bufs[i];
        for (size_t i = 0; i < out_bufs.size(); ++i)
            out_list[i].pBuf = &out_bufs[i];
        io->pInputs = in_list.data();
        io->nInputSize = static_cast<uint32_t>(in_list.size());
        io->pOutputs = out_list.data();
        io->nOutputSize = static_cast<uint32_t>(out_list.size());
        io->nWbtIndex = extra;
        io->pRtvBuf = rtv.get();
        io->nRtvSize = rtv_len;
    }
};

namespace {

KZ_JOINT_IO_BUFFER_T *bufferFor(const BufferMap &m, const std::string &name) {
    auto it = m.find(name);
    // A null pointer in the map counts as a missing buffer.
    check(it != m.end() && it->second, "buffer not found for " + name);
    return it->second;
}

// Outer and inner sides start out the same; prepare overrides the inner side for converted
// outputs.
KZ_NPU_SDK_EX_BUF_T driverBuf(uint32_t phy, void *vir, uint32_t size) {
    KZ_NPU_SDK_EX_BUF_T b;
    b.phyAddr = b.innerPhyAddr = phy;
    b.pVirAddr = b.pInnerVirAddr = vir;
    b.nSize = b.nInnerSize = size;
    return b;
}

} // namespace

// Checks the batch and the caller's buffers against the tables and fills p with everything the
// driver call needs; nothing is submitted yet, so a refusal here leaves no run behind. The inner
// buffers belong to the context, so overlapping runs on one context would write the same memory
// when outputs are post-processed or converted.
void NEURunner::prepare(NEURunnerContext *c, const BufferMap &inputs_in, const BufferMap &outputs_in,
                        uint32_t batch, Prepared *p) {
    uint32_t rtv_batch = choose_rtv_batch(batch);
    const KZ_NPU_SDK_EX_IO_INFO_T *info;
    if (dynamic_batch) {
        check(batch >= 1 && batch <= max_batch_size,
              "invalid batch size " + num(batch) + ", expected <= " + num(max_batch_size));
        info = io_info_for(batch);
        p->driver_ctx = contexts_.at(batch);
    } else {
        check(batch == max_batch_size, "batch size mismatch " + num(batch) + " vs " + num(max_batch_size));
        info = io_info_for(batch);
    }
    check(info != nullptr, "model " + name + " has no IO info for batch " + num(batch));

    for (uint32_t i = 0; i < info->nInputSize; ++i) {
        std::string n = info->pInputs[i].pName ? info->pInputs[i].pName : "";
        const KZ_JOINT_IOMETA_T &m = inputs.at(n);
        // nSize covers the largest batch, so it is cut to one item and multiplied: 4096 bytes at a
        // maximum of 4 need 3072 for a batch of 3. The constructor ensures max_batch_size is at
        // least 1.
        uint32_t needed = static_cast<uint32_t>(static_cast<uint64_t>(m.nSize) / max_batch_size * batch);
        KZ_JOINT_IO_BUFFER_T *b = bufferFor(inputs_in, n);
        // An input that the constructor made virtual for runtime variables would be refused here
        // if the driver also listed it.
        check(m.eMemoryType == KZ_JOINT_MT_PHYSICAL, "model " + name + ": input " + n + " is not physical");
        check(b->nSize >= needed, n + " buffer size mismatch");
        p->in_bufs.push_back(driverBuf(b->phyAddr, b->pVirAddr, needed));
        // Writes the CPU's cached data back to memory before the device reads it. A buffer without
        // a virtual address is skipped.
        if (c->cached && b->pVirAddr) {
            int32_t rc = KZ_SYS_MemFlushCache(b->phyAddr, b->pVirAddr, needed);
            check(rc == 0, "KZ_SYS_MemFlushCache failed " + n);
        }
    }
    for (uint32_t i = 0; i < info->nOutputSize; ++i) {
        std::string n = info->pOutputs[i].pName ? info->pOutputs[i].pName : "";
        const KZ_JOINT_IOMETA_T &m = outputs.at(n);
        if (post_process_) {
            // The driver writes to the context's buffer; the caller's buffer is not looked at
            // until Finisher converts into it.
            const KZ_JOINT_IO_BUFFER_T &nb = c->npu_outputs.at(n);
            p->out_bufs.push_back(driverBuf(nb.phyAddr, nb.pVirAddr, nb.nSize));
            continue;
        }
        uint32_t needed = static_cast<uint32_t>(static_cast<uint64_t>(m.nSize) / max_batch_size * batch);
        KZ_JOINT_IO_BUFFER_T *b = bufferFor(outputs_in, n);
        check(b->nSize >= needed, n + " buffer size mismatch");
        if (converted_outputs_) {
            check(m.eMemoryType != KZ_JOINT_MT_INVALID, "model " + name + ": output " + n + " has no memory type");
            const KZ_JOINT_IO_BUFFER_T &nb = c->npu_outputs.at(n);
            // The outer side is the caller's buffer and the inner side the context's, so the
            // driver gets both ends of the conversion.
            KZ_NPU_SDK_EX_BUF_T d = driverBuf(b->phyAddr, b->pVirAddr, needed);
            d.innerPhyAddr = nb.phyAddr;
            d.pInnerVirAddr = nb.pVirAddr;
            d.nInnerSize = nb.nSize;
            p->out_bufs.push_back(d);
        } else {
            check(m.eMemoryType == KZ_JOINT_MT_PHYSICAL, "model " + name + ": output " + n + " is not physical");
            check(b->phyAddr != 0, n + " physical address required");
            p->out_bufs.push_back(driverBuf(b->phyAddr, b->pVirAddr, needed));
        }
    }
    // Copies addresses and sizes, so an asynchronous completion does not read the caller's buffer
    // structs, which may have changed by then. The memory they describe must still stay valid
    // until the completion.
    for (const auto &e : outputs_in)
        if (e.second)
            p->outs.push_back({e.first, e.second->phyAddr, e.second->pVirAddr, e.second->nSize});
    p->rtv = prepare_corvane_data(rtvs_, inputs_in, c, batch, max_batch_size, rtv_batch, &p->rtv_len);
}

namespace {

// The caller's side of a finished run: conversion of post-processed outputs
// and cache maintenance.
struct Finisher {
    const std::map<std::string, KZ_JOINT_IOMETA_T> &metas;
    NEURunnerContext *c;
    bool post_process, converted;

    // Handles one output. For post-processed models it converts the inner buffer into the
    // caller's; for plain outputs of a cached context it invalidates the caller's buffer; for
    // converted outputs it does nothing.
    void operator()(const std::string &n, uint32_t phy, void *vir, uint32_t size) const {
        if (post_process) {
            const KZ_JOINT_IOMETA_T &m = metas.at(n);
            // An exact match is required, unlike in prepare, where a larger buffer will do.
            check(size == m.nSize, n + " buffer size mismatch");
            KZ_JOINT_IO_BUFFER_T &nb = c->npu_outputs.at(n);
            if (c->cached) {
                // Drops stale cache lines so the CPU reads what the device wrote.
                int32_t rc = KZ_SYS_MemInvalidateCache(nb.phyAddr, nb.pVirAddr, nb.nSize);
                check(rc == 0, "KZ_SYS_MemInvalidateCache failed " + n);
            }
            uint64_t count = elementCount(m.pShape, m.nShapeSize);
            // The source is read as uint8_t, so it must hold at least one byte per element.
            check(nb.nSize >= count, "transpose_and_affine_neon failed " + n);
            void *dst = vir;
            bool mapped = false;
            // A caller may give a physical address alone; the memory is then mapped just for the
            // conversion.
            if (!dst) {
                dst = KZ_SYS_MmapCache(phy, size);
                check(dst != nullptr, "KZ_SYS_MmapCache failed " + n);
                mapped = true;
            }
            int rc = transpose_and_affine_neon(static_cast<const uint8_t *>(nb.pVirAddr), static_cast<float *>(dst),
                                               m.pShape, m.nShapeSize);
            // Unmapped before rc is checked, so a failed conversion does not leave the mapping
            // behind.
            if (mapped)
                KZ_SYS_Munmap(dst, size);
            check(rc == 0, "transpose_and_affine_neon failed " + n);
        } else if (!converted && c->cached) {
            int32_t rc = KZ_SYS_MemInvalidateCache(phy, vir, size);
            check(rc == 0, "KZ_SYS_MemInvalidateCache failed " + n + ", error code " + num(rc));
        }
    }
};

} // namespace

// Blocks until the driver is done and finishes the outputs on the calling thread. Prepared can
// live on the stack because the driver's call returns before it goes away.
void NEURunner::run_sync(const std::shared_ptr<void> &ctx, const BufferMap &inputs_in, const BufferMap &outputs_in,
                         uint32_t batch, uint32_t extra) {
    Prepared p;
    p.start = now_us();
    check(ctx != nullptr, "null neu context");
    auto *c = static_cast<NEURunnerContext *>(ctx.get());
    prepare(c, inputs_in, outputs_in, batch, &p);
    KZ_NPU_SDK_EX_ADV_IO_T io;
    p.fill(&io, extra);
    int32_t rc = dynamic_batch ? KZ_NPU_SDK_EX2_ADV_RunTaskSync(p.driver_ctx, &io)
                               : KZ_NPU_SDK_EX_ADV_Run_task_sync(handle_, &io);
    // Set before the check, so a failed driver call still leaves its time, which includes prepare;
    // slot 0 is written on success alone.
    c->timing[1] = static_cast<uint32_t>(now_us() - p.start);
    check(rc == 0, "KZ_NPU_SDK_EX_ADV_Run_task_sync failed " + num(rc));
    Finisher fin{outputs, c, post_process_, converted_outputs_};
    if (post_process_) {
        for (const auto &e : outputs) {
            KZ_JOINT_IO_BUFFER_T *b = bufferFor(outputs_in, e.first);
            fin(e.first, b->phyAddr, b->pVirAddr, b->nSize);
        }
    } else if (!converted_outputs_ && c->cached) {
        // Invalidates each buffer the caller passed, at its full size rather than the part used by
        // this batch.
        for (const auto &o : p.outs)
            fin(o.name, o.phy, o.vir, o.size);
    }
    c->timing[0] = static_cast<uint32_t>(now_us() - p.start);
}

// Submits the run and returns at once; cb later gets 0 or KZ_ERR_NPU_JOINT_RUN_FAILED from the
// completion. Errors found before or during submission are thrown here instead, and cb is then not
// called.
TaskPtr NEURunner::run_async(const std::shared_ptr<void> &ctx, const BufferMap &inputs_in,
                             const BufferMap &outputs_in, uint32_t batch, uint32_t extra, CallBack cb) {
    auto p = std::make_shared<Prepared>();
    p->start = now_us();
    check(ctx != nullptr, "null neu context");
    auto *c = static_cast<NEURunnerContext *>(ctx.get());
    prepare(c, inputs_in, outputs_in, batch, p.get());
    // Looks up the outputs just for the check: the completion matches them by name and would pass
    // over a missing one without an error.
    if (post_process_)
        for (const auto &e : outputs)
            bufferFor(outputs_in, e.first);
    TaskPtr task = std::make_shared<NEUTask>();
    // shared_from_this needs the runner to be owned by a shared_ptr. The copy keeps it alive until
    // the completion.
    std::shared_ptr<NEURunner> self(std::static_pointer_cast<NEURunner>(shared_from_this()));
    std::shared_ptr<void> keep_ctx = ctx;
    // What the run holds goes before the caller's callback, so that a
    // caller which destroys its handle there destroys the runner on its own
    // thread, not later on the driver's.
    auto closure = [self, keep_ctx, p, task, cb](int status) mutable {
        auto *cc = static_cast<NEURunnerContext *>(keep_ctx.get());
        int result = 0;
        try {
            check(status == 0, "KZ_NPU_SDK_EX_ADV_Run_task_sync failed " + num(status));
            Finisher fin{self->outputs, cc, self->post_process_, self->converted_outputs_};
            if (self->post_process_) {
                for (const auto &e : self->outputs)
                    for (const auto &o : p->outs)
                        if (o.name == e.first)
                            fin(o.name, o.phy, o.vir, o.size);
            } else if (!self->converted_outputs_ && cc->cached) {
                for (const auto &o : p->outs)
                    fin(o.name, o.phy, o.vir, o.size);
            }
            // Both slots include the conversion here, whereas the synchronous run stops slot 1
            // when the driver returns.
            cc->timing[0] = static_cast<uint32_t>(now_us() - p->start);
            cc->timing[1] = static_cast<uint32_t>(now_us() - p->start);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            result = KZ_ERR_NPU_JOINT_RUN_FAILED;
        }
        CallBack done = std::move(cb);
        p.reset();
        task.reset();
        keep_ctx.reset();
        self.reset();
        try {
            if (done)
                done(result);
        } catch (...) {
        }
    };

    KZ_NPU_SDK_EX_ADV_RESOURCE_T req;
    std::memset(&req, 0, sizeof req);
    p->fill(&req.tIo, extra);
    req.pfnCallback = &neu_task_done_callback;
    uint32_t id;
    Registry &r = registry();
    {
        // The entry must exist before submission, since the driver may complete the task on its
        // own thread before the submitting call returns.
        std::lock_guard<std::mutex> lock(r.mutex);
        id = static_cast<uint32_t>(r.counter);
        r.entries[id] = closure;
        ++r.counter;
    }
    req.pUserData = reinterpret_cast<void *>(static_cast<uintptr_t>(id));
    int32_t rc = KZ_NPU_SDK_EX_ADV_Run_task_async(handle_, &req, &task->id);
    if (rc != 0) {
        // Carries the closure out of the locked block, so that destroying what it holds, possibly
        // the last reference to a context, happens without the registry's mutex.
        std::function<void(int)> dropped;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            auto it = r.entries.find(id);
            if (it != r.entries.end()) {
                dropped = std::move(it->second);
                r.entries.erase(it);
            }
        }
        fail("KZ_NPU_SDK_EX_ADV_Run_task_sync failed " + num(rc));
    }
    // The closure shares this task object, so the id stays readable for cancel_task while either
    // side holds it.
    return task;
}

// Called by the driver when a task ends. The id finds the closure, which is removed before it
// runs, so a second completion with the same id just prints a message.
void neu_task_done_callback(KZ_NPU_SDK_EX_HANDLE_T, KZ_NPU_SDK_EX_TASK_ID_T, int32_t status, void *user_data) {
    uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user_data));
    std::function<void(int)> closure;
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.entries.find(id);
        if (it == r.entries.end()) {
            std::fprintf(stderr, "callback id not exist\n");
            return;
        }
        // Moved out and run after the lock is released: the caller's callback may start another
        // run, which would deadlock on this non-recursive mutex.
        closure = std::move(it->second);
        r.entries.erase(it);
    }
    // No exception may unwind into the driver that called this function.
    try {
        closure(status);
    } catch (...) {
    }
}

// Counts runs whose completion has not arrived; a closure that is already running has left the
// map.
size_t pending_completions() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.entries.size();
}

void NEURunner::cancel_task(const TaskPtr &task) {
    check(task != nullptr, "null task");
    // Leaves the registry alone: the closure and all it holds stay until a completion arrives for
    // the id.
    KZ_NPU_SDK_EX_Cancel_task(task->id);
}

// Drops one reference; a pending closure keeps its own, so the task object lives on until the
// completion.
void NEURunner::destroy_task(TaskPtr *task) { task->reset(); }

std::map<std::string, uint64_t> NEURunner::get_cmm_usage() {
    KZ_NPU_SDK_EX_MODEL_CMM_INFO_T info;
    std::memset(&info, 0, sizeof info);
    int32_t rc = KZ_NPU_SDK_EX_Get_model_cmm_info(handle_, &info);
    check(rc == 0, "get neu model cmm info failed " + num(rc));
    // wbt_1 is the preallocated size given at construction, 0 if there was none; the other entries
    // come from the driver.
    return {{"wbt_1", wbt_size},
            {"mcode", info.nMcodeSize},
            {"cv_pre_process_mcode", info.nCvPreProcessMcodeSize},
            {"wbt_2", info.nWbtSize},
            {"ring_buffer", info.nRingBufferSize}};
}

} // namespace joint
} // namespace kz590a
