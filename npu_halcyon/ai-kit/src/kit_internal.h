// What the kit's sources share: the two handle records, the package
// verifiers, the meta-info builders, the run protocol and the joint IO dump.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kz_ai_kit.h"
#include "kz_model_generated.h"
#include "kz_model_v2_generated.h"

namespace kz_ai_kit {

// Both handle records start with the joint handle and the context (the task
// functions take them from either) and a kind word of their own.
enum : uint32_t { KIND_GENERIC = 0x4B474E52u, KIND_SEMANTIC = 0x4B534D54u };

struct handle_head {
    KZ_JOINT_HANDLE joint = nullptr;
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    uint32_t kind = 0;
};

// The IO spec of one joint tensor.
struct ai_kit_joint_io_spec_t {
    std::vector<std::shared_ptr<KZ_AI_KIT_EntryMeta>> entries;
    int32_t bits = 0;
    uint32_t filling_type = 0;
    bool negate_offset = false;
    bool clip_offset = false;
};

struct ai_kit_handle_t : handle_head {
    KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T config{};
    const KZ_JOINT_IO_INFO_T *io_info = nullptr;
    KZ_AI_KIT_EntryInfo *entry_info = nullptr;
    std::unordered_map<std::string, ai_kit_joint_io_spec_t> specs;
};

struct ai_kit_semantic_handle_t : handle_head {
    KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T config{};
    const KZ_JOINT_IO_INFO_T *io_info = nullptr;
    bool inputs_allocated = false;
    bool outputs_allocated = false;
    KZ_JOINT_IO_T io{};
    std::string model_name;
    uint32_t model_type = 0;
    KZ_AI_KIT_Meta_Info *meta_info = nullptr;
    KZ_JOINT_IO_BUFFER_T *levels_2d = nullptr;
    int32_t levels_2d_size = 0;
    KZ_JOINT_IO_BUFFER_T *levels_3d = nullptr;
    int32_t levels_3d_size = 0;
    KZ_AI_KIT_IO_Info *io_info_kit = nullptr;
    KZ_AI_KIT_Meta_Info_V2 *meta_info_v2 = nullptr;
};

// The record behind an opaque handle of the kind asked for, else null.
handle_head *head_of(void *handle);
ai_kit_handle_t *generic_of(void *handle);
ai_kit_semantic_handle_t *semantic_of(void *handle);

// The verifiers (depth 64, a million tables, alignment checks); a buffer of
// 4 bytes or less, or of 2^31 - 1 bytes or more, fails.
bool verify_v2(const uint8_t *buf, uint32_t size);
bool verify_v1(const uint8_t *buf, uint32_t size);

// Heap copy of a flatbuffers string (null for null).
char *copy_string(const flatbuffers::String *s);

// WBT metas of a package's weight-table infos; false (nothing left
// allocated) for an ISO range that is present without exactly 2 elements.
bool build_wbt_metas(const flatbuffers::Vector<flatbuffers::Offset<kz_model::KZModelWbtInfo>> *infos,
                     KZ_AI_KIT_WBT_Meta **out, uint32_t *count);
void free_wbt_metas(KZ_AI_KIT_WBT_Meta *metas, uint32_t count);

KZ_AI_KIT_Meta_Info_V2 *kz_ai_kit_create_meta_info_v2(const kz_model::KZModel *root, KZ_JOINT_HANDLE joint);
void kz_ai_kit_destroy_meta_info_v2(KZ_AI_KIT_Meta_Info_V2 *meta);

// A model type as the word it came in (read as bytes: the runtime passes on
// what the driver reports, which need not be a value of the enumeration).
uint32_t model_type_word(const KZ_NPU_SDK_EX_MODEL_TYPE_T &type);

// The run's result as the kit gives it: 0, 0x80061185 for the runtime's
// failed run, else 0x80061181.
KZ_S32 map_run_result(KZ_S32 rc);

// The callback record of an asynchronous run.
struct ai_kit_callback_t {
    void (*callback)(KZ_S32 result, void *user);
    void *user;
};
// Calls the record's callback (when set) with the runtime's result, then
// frees the record; a null record is ignored.
void joint_finish_callback(KZ_S32 result, void *record);
// One run of an IO set on a handle's joint handle and context: synchronous
// without a resource, else submitted with a callback record (released at
// once when the submission is refused). The runtime's result, unmapped.
KZ_S32 run_joint_io(const handle_head *h, const KZ_JOINT_IO_T *io, const KZ_AI_KIT_ASYNC_RESOURCE *resource,
                    KZ_JOINT_TASK_HANDLE *task);

// The joint IO dump: the folder of AI_KIT_DUMP_JOINT_IO_DIR ("" when
// unset), one file of a block, and the dump of a run's inputs with the
// calling inference's skip line.
std::string get_dump_joint_io_dir();
bool save_file(const char *path, const void *data, uint32_t size);
void dump_joint_inputs(const KZ_JOINT_IO_INFO_T *info, const KZ_JOINT_IO_T &io, const char *skip_line);
extern const char *const kSkipLineGeneric;  // "skipped dump joint input[%u] buffer %s skipped\n"
extern const char *const kSkipLineAlgorithm; // "skipped dump joint input[%u] buffer %s\n"

} // namespace kz_ai_kit
