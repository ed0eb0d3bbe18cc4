// The shape every algorithm inference shares: the validation lines, the IO
// set and its run setting, the binding of frames to tensors, the HAAR
// parameter tensors, the affine tensor, the dump and the run with its result
// mappings.
#pragma once

#include <cstdint>
#include <vector>

#include "inner_types.h"
#include "kit_internal.h"
#include "kz_ai_kit.h"

namespace kz_ai_kit {

// An error line (letter E, level above 1) whose format comes from one of the
// framework's tables of lines.
void algo_error(const char *func, const char *fmt, ...);

// The working state of one call, released with it on every path.
struct algo_call {
    const ai_kit_semantic_handle_t *h = nullptr;
    const KZ_JOINT_IO_INFO_T *info = nullptr;
    std::vector<KZ_JOINT_IO_BUFFER_T> ins, outs; // cleared, one per tensor
    std::vector<std::vector<uint8_t>> vecs;      // one byte vector per input
    KZ_JOINT_IO_SETTING_T setting;
    KZ_JOINT_IO_T io;
    rtv_haar_register_t haar;

    // The IO set over the handle's joint IO info: batch `batch`, the run
    // setting with `run_option` when `with_setting` (else a null setting).
    algo_call(const ai_kit_semantic_handle_t *handle, uint32_t batch, bool with_setting, uint32_t run_option);
    algo_call(const algo_call &) = delete;
    algo_call &operator=(const algo_call &) = delete;
    // The HAAR register block from the task's parameters (zero for null).
    void load_haar(const KZ_AI_KIT_HAAR_Params *params);
    // The run: synchronous without a resource, else submitted (the callback
    // record released at once when refused). The runtime's result.
    KZ_S32 run(const KZ_AI_KIT_ASYNC_RESOURCE *resource, void **task_handle);
};

// IO-size rules of the validation.
enum io_rule { IO_RULE_NONE, IO_RULE_ONE_EACH, IO_RULE_TWO_INPUTS };

// The common validation in its order, with the algorithm's word: the null
// task, the handle (a generic handle counts as none), the joint IO info, the
// IO-size rule, the output pointer and the output count. The semantic handle,
// or null after the failing line.
const ai_kit_semantic_handle_t *validate_task(const char *func, const char *word, bool null_task, void *handle,
                                              io_rule rule, uint32_t out_count, const KZ_AI_KIT_Frame *out);

// A frame group of a task.
struct frame_group {
    uint32_t count;
    const KZ_AI_KIT_Frame *frames;
};

// The buffer of a frame: the low 32 bits of its physical address, its
// virtual address and size.
void put_frame(KZ_JOINT_IO_BUFFER_T &buf, const KZ_AI_KIT_Frame &f);

// Frame k of a group bound to a tensor: the count line (count, pointer)
// when the group has no frame k or no pointer, the size line (name, frame
// size, tensor size) when the frame's size differs from the tensor's. False
// after the line.
bool bind_frame(const char *func, KZ_JOINT_IO_BUFFER_T &buf, const KZ_JOINT_IOMETA_T &meta, frame_group g, uint32_t k,
                const char *count_line, const char *size_line);

// The six kinds of HAAR parameter tensor.
enum haar_kind { HK_SHRINKAGE_COEFF, HK_BLEND_COEFF, HK_STRENGTH_LUT, HK_SHRINKAGE_WEIGHT, HK_BLEND_WEIGHT, HK_OFFSET };
struct haar_name {
    const char *name;
    haar_kind kind;
};
// The kind a name has in an algorithm's table, or -1.
int haar_kind_of(const haar_name *table, size_t count, const char *name);
// Fills a HAAR parameter tensor of a kind from the register block: the
// kind's runtime-variable type and size are required (else the mismatch
// line); a disabled piece gives {0, null, size}.
bool fill_haar_tensor(const char *func, haar_kind kind, const KZ_JOINT_IOMETA_T &meta, const rtv_haar_register_t &r,
                      KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &vec);

// The 96-byte affine tensor of twelve doubles (scales, offsets, clips) in
// the input's byte vector; the buffer {0, vector data, 96}.
void put_affine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &vec, const double values[12]);

// The name of a tensor ("" for none).
inline const char *name_of(const KZ_JOINT_IOMETA_T &m) { return m.pName ? m.pName : ""; }
// The runtime-variable type of a tensor's extra meta (-1 without one).
inline int32_t rtv_of(const KZ_JOINT_IOMETA_T &m) {
    return m.pExtraMeta ? static_cast<int32_t>(m.pExtraMeta->eRtvType) : -1;
}

// Result mappings of a failed run: the standard one is map_run_result;
// RGB-IR's makes every failure 0x80061185.
inline KZ_S32 map_rgb_ir_result(KZ_S32 rc) { return rc == 0 ? 0 : KZ_AI_KIT_ERR_RUN_FAILED; }

} // namespace kz_ai_kit
