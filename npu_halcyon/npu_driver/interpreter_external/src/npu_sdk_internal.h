// Inside the NPU driver interface: the log channel, the model handle record
// and the helpers its parts share.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "dot_neu_generated.h"
#include "io_meta_generated.h"
#include "kz_interpreter_external.h"
#include "runtime_var_generated.h"

namespace kz_npu {

// ---- log channel ----

constexpr int kLevelError = 3;
constexpr int kLevelWarning = 4;
constexpr int kLevelInfo = 6;
constexpr int kLevelDebug = 7;

// The level read from KZ_NPU_SDK_LOG_LEVEL when the library loaded.
int logLevel();
// Reads the level from the environment again (and keeps it).
int reloadLogLevel();
// Writes "[NPU SDK][tag][func line]: " and the message as one line.
void logLine(const char *tag, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define NPU_LOG_AT(lvl, tag, fmt, ...)                                                  \
    do {                                                                                \
        if (::kz_npu::logLevel() >= (lvl))                                              \
            ::kz_npu::logLine(tag, __func__, __LINE__, fmt, ##__VA_ARGS__);             \
    } while (0)
#define NPU_LOGE(fmt, ...) NPU_LOG_AT(::kz_npu::kLevelError, "ERR", fmt, ##__VA_ARGS__)
#define NPU_LOGW(fmt, ...) NPU_LOG_AT(::kz_npu::kLevelWarning, "WRN", fmt, ##__VA_ARGS__)
#define NPU_LOGD(fmt, ...) NPU_LOG_AT(::kz_npu::kLevelDebug, "DBG", fmt, ##__VA_ARGS__)

constexpr int32_t kInvalidArg = static_cast<int32_t>(KZ_NPU_SDK_EX_ERR_INVALID_ARG);
constexpr int32_t kUnsupported = static_cast<int32_t>(KZ_NPU_SDK_EX_ERR_UNSUPPORTED);
constexpr int32_t kTaskSoft = static_cast<int32_t>(KZ_NPU_SDK_EX_ERR_TASK_SOFT);

// The word of an enumeration field as the caller stored it: callers may
// store any value there, so it is read and written as a plain word.
template <typename E> uint32_t enumWord(const E &e) {
    static_assert(sizeof(E) == sizeof(uint32_t), "32-bit enumeration");
    uint32_t v;
    std::memcpy(&v, &e, sizeof v);
    return v;
}
template <typename E> void setEnumWord(E *e, uint32_t v) {
    static_assert(sizeof(E) == sizeof(uint32_t), "32-bit enumeration");
    std::memcpy(e, &v, sizeof v);
}

namespace dn = tarnwick::dot_neu;
namespace iom = vortex_iometa;
namespace rtv = corvane::runtime_var;

using LayerVector = flatbuffers::Vector<flatbuffers::Offset<iom::KZ590ALayerMeta>>;

// ---- IO descriptions ----

struct IoInfoDeleter {
    void operator()(KZ_NPU_SDK_EX_IO_INFO_T *info) const;
};
struct AdvIoInfoDeleter {
    void operator()(KZ_NPU_SDK_EX_ADV_IO_INFO_T *info) const;
};
struct RtvInfoDeleter {
    void operator()(KZ_NPU_SDK_EX_RTV_INFO_T *info) const;
};
using IoInfoPtr = std::unique_ptr<KZ_NPU_SDK_EX_IO_INFO_T, IoInfoDeleter>;
using AdvIoInfoPtr = std::unique_ptr<KZ_NPU_SDK_EX_ADV_IO_INFO_T, AdvIoInfoDeleter>;
using RtvInfoPtr = std::unique_ptr<KZ_NPU_SDK_EX_RTV_INFO_T, RtvInfoDeleter>;

// Frees what a meta owns (name and shape) and clears it.
void freeMetaContents(KZ_NPU_SDK_EX_TENSOR_META_T *meta);
// Deep copy (own name and shape arrays).
void copyMeta(KZ_NPU_SDK_EX_TENSOR_META_T *dst, const KZ_NPU_SDK_EX_TENSOR_META_T &src);
// A heap copy of a string (null for null).
char *dupString(const char *s);

// Builds the plain and the advanced IO info from the layer metas; false
// (after the message) when the model is refused.
bool buildIoInfo(const LayerVector *layers, IoInfoPtr *plain);
bool buildAdvIoInfo(const LayerVector *layers, uint32_t wbtNum, bool needRtv, AdvIoInfoPtr *adv);

// ---- runtime variables ----

// True when a runtime-variable list of the patch table has an entry.
bool needsRuntimeVars(const dn::ModelPatchTableT *table);
// The runtime-variable info of a patch table; null when it lists none.
RtvInfoPtr buildRtvInfo(const dn::ModelPatchTableT *table);

// The layer whose tiles the warp rewrite uses, checked when the handle is
// created.
struct WarpLayer {
    int index = -1;                           // position in layer_metas
    const iom::KZ590ALayerMetaT *layer = nullptr;
};
// Finds the warp layer of an IO meta and checks it; false (after the
// message) when the rewrite could not work on it.
bool findWarpLayer(const iom::KZ590ATensorMetaT &meta, WarpLayer *out);
// Rebuilds warp_blocks and ld_details of `vars` from its 3 x 3 matrix (9
// values) and the warp layer's tiles.
void rewriteWarpTiles(const WarpLayer &warp, rtv::AllRunTimeVarT *vars);

// ---- model handles ----

struct StructedIoInfo {
    std::string name;
    std::vector<KZ_NPU_SDK_EX_TENSOR_META_T *> tensor_metas; // owned by io_info
};

struct Handle {
    uint32_t handle = KZ_NPU_SDK_INVALID_HANDLE;
    AdvIoInfoPtr adv_io_info;
    IoInfoPtr io_info;
    std::vector<StructedIoInfo> input_infos;
    std::vector<StructedIoInfo> output_infos;
    KZ_NPU_SDK_EX2_BATCH_TYPE_E input_batch_type = KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT;
    KZ_NPU_SDK_EX2_BATCH_TYPE_E output_batch_type = KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT;
    uint32_t batch_size = 0;
    std::vector<std::unique_ptr<Handle>> sub_handles;
    Handle *root_handle = nullptr;
    RtvInfoPtr rtv_info;
    std::unique_ptr<iom::KZ590ATensorMetaT> io_meta;
    bool has_warp_tiles = false;
    WarpLayer warp;                           // the warp layer when has_warp_tiles

    ~Handle();
};

inline Handle *toHandle(KZ_NPU_SDK_EX_HANDLE_T h) { return static_cast<Handle *>(h); }
inline KZ_NPU_SDK_EX_HANDLE_T toPublic(Handle *h) { return static_cast<KZ_NPU_SDK_EX_HANDLE_T>(h); }

// ---- task runs ----

// One run in the advanced form, as every run call reaches it.
struct RunRequest {
    const KZ_NPU_SDK_EX_ADV_BUF_T *inputs = nullptr;
    uint32_t nInputs = 0;
    const KZ_NPU_SDK_EX_ADV_BUF_T *outputs = nullptr;
    uint32_t nOutputs = 0;
    uint32_t wbtIndex = 0;
    const void *rtvBuf = nullptr;
    uint32_t rtvSize = 0;
    KZ_NPU_SDK_EX_TASK_CALLBACK_T callback = nullptr;
    void *userData = nullptr;
};

// Runs a task of a handle: synchronously when task_id is null, else queued.
int32_t runTask(Handle *h, const RunRequest &req, const KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T *micro,
                bool async, KZ_NPU_SDK_EX_TASK_ID_T *task_id);

} // namespace kz_npu
