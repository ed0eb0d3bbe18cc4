// The algorithm inferences' common shape.
#include <cstdarg>
#include <cstring>

#include "algo_inner.h"
#include "haar_inner.h"
#include "kit_log.h"
#include "rtv_inner.h"

namespace kz_ai_kit {

// Names set through the environment give a level of at least 2, so these lines are dropped only if
// the level is lowered to 1 or less by other means.
void algo_error(const char *func, const char *fmt, ...) {
    if (g_ai_kit_loglevel <= 1)
        return;
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign inside a tensor name is not read as a
    // second format.
    log_line("\033[31m", 'E', func, "%s", message);
}

// Reads the handle's joint IO info at once, so the handle must have passed validate_task, which
// rejects a null one. `io` keeps pointers into `ins`, `outs` and `setting`: the object must stay
// where it is, and the two vectors must not be resized afterwards.
algo_call::algo_call(const ai_kit_semantic_handle_t *handle, uint32_t batch, bool with_setting, uint32_t run_option)
    : h(handle), info(handle->io_info) {
    ins.resize(info->nInputSize);
    outs.resize(info->nOutputSize);
    for (KZ_JOINT_IO_BUFFER_T &b : ins)
        std::memset(&b, 0, sizeof b);
    for (KZ_JOINT_IO_BUFFER_T &b : outs)
        std::memset(&b, 0, sizeof b);
    // Sized once here, so each input has its own storage and filling one input does not disturb
    // the bytes another buffer points to.
    vecs.resize(info->nInputSize);
    std::memset(&setting, 0, sizeof setting);
    setting.nRunOption = run_option;
    std::memset(&io, 0, sizeof io);
    io.pInputs = ins.data();
    io.nInputSize = info->nInputSize;
    io.pOutputs = outs.data();
    io.nOutputSize = info->nOutputSize;
    io.nBatchSize = batch;
    io.pIoSetting = with_setting ? &setting : nullptr;
    std::memset(&haar, 0, sizeof haar);
}

// The block is cleared first, so values from an earlier load cannot remain in it.
void algo_call::load_haar(const KZ_AI_KIT_HAAR_Params *params) {
    std::memset(&haar, 0, sizeof haar);
    rtv_params_to_rtv_register_value(params, &haar);
}

// Returns the unmapped runtime code, leaving the caller to choose between map_run_result and
// map_rgb_ir_result.
KZ_S32 algo_call::run(const KZ_AI_KIT_ASYNC_RESOURCE *resource, void **task_handle) {
    return run_joint_io(h, &io, resource, reinterpret_cast<KZ_JOINT_TASK_HANDLE *>(task_handle));
}

// The order matters: each test relies on the ones before it, as the size rule reads the IO info
// found through the handle. Frame sizes are not compared here; bind_frame does that per tensor.
const ai_kit_semantic_handle_t *validate_task(const char *func, const char *word, bool null_task, void *handle,
                                              io_rule rule, uint32_t out_count, const KZ_AI_KIT_Frame *out) {
    if (null_task) {
        algo_error(func, "%s task is NULL", word);
        return nullptr;
    }
    const ai_kit_semantic_handle_t *h = semantic_of(handle);
    if (!h) {
        algo_error(func, "Invalid semantic handle of %s task", word);
        return nullptr;
    }
    const KZ_JOINT_IO_INFO_T *info = h->io_info;
    if (!info) {
        algo_error(func, "Invalid io info of %s task", word);
        return nullptr;
    }
    // With one input and one output, IO_RULE_ONE_EACH passes and IO_RULE_TWO_INPUTS fails.
    // IO_RULE_NONE accepts any counts.
    bool sized = rule == IO_RULE_NONE ||
                 (rule == IO_RULE_ONE_EACH && info->nInputSize >= 1 && info->nOutputSize >= 1) ||
                 (rule == IO_RULE_TWO_INPUTS && info->nInputSize >= 2 && info->nOutputSize >= 1);
    if (!sized) {
        algo_error(func, "Invalid %s io input size %d, output size %d", word, static_cast<int>(info->nInputSize),
                   static_cast<int>(info->nOutputSize));
        return nullptr;
    }
    if (!out) {
        algo_error(func, "Invalid pOutput of %s task", word);
        return nullptr;
    }
    // The count must be equal, not merely sufficient: three frames for a model with two outputs
    // are refused.
    if (out_count != info->nOutputSize) {
        algo_error(func, "Output number mismatch error current %u, expected %u", out_count, info->nOutputSize);
        return nullptr;
    }
    return h;
}

void put_frame(KZ_JOINT_IO_BUFFER_T &buf, const KZ_AI_KIT_Frame &f) {
    buf.phyAddr = static_cast<KZ_U32>(f.pPhy);
    buf.pVirAddr = f.pVir;
    buf.nSize = f.nSize;
}

// `buf` is written only on success. The caller's formats must fit the arguments: count_line takes
// an int and a pointer, size_line a string and two ints.
bool bind_frame(const char *func, KZ_JOINT_IO_BUFFER_T &buf, const KZ_JOINT_IOMETA_T &meta, frame_group g, uint32_t k,
                const char *count_line, const char *size_line) {
    // k counts from 0, so a group of 2 frames has no frame 2. This comes before the frame is read.
    if (g.count <= k || !g.frames) {
        algo_error(func, count_line, static_cast<int>(g.count), static_cast<const void *>(g.frames));
        return false;
    }
    const KZ_AI_KIT_Frame &f = g.frames[k];
    if (f.nSize != meta.nSize) {
        algo_error(func, size_line, name_of(meta), static_cast<int>(f.nSize), static_cast<int>(meta.nSize));
        return false;
    }
    put_frame(buf, f);
    return true;
}

// Kinds start at 0, so -1 cannot be mistaken for one. Callers must test for it before converting
// to haar_kind, since fill_haar_tensor uses the kind as an index.
int haar_kind_of(const haar_name *table, size_t count, const char *name) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0)
            return table[i].kind;
    return -1;
}

bool fill_haar_tensor(const char *func, haar_kind kind, const KZ_JOINT_IOMETA_T &meta, const rtv_haar_register_t &r,
                      KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &vec) {
    // Indexed by haar_kind, so the rows must keep the order of the enum: HK_OFFSET is 5 and takes
    // the sixth row.
    static const struct {
        uint32_t rtv;
        const char *line;
    } kinds[] = {
        {KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF,
         "RTV mismatch error for %s, rtv type %d (expected %d), io meta size %d (expected 16)"},
        {KZ_JOINT_RTV_HAAR_BLEND_COEFF,
         "RTV mismatch error for %s, rtv type %d (expected %d), io meta size %d (expected 16)"},
        {KZ_JOINT_RTV_HAAR_STRENGTH_LUT,
         "RTV mismatch error for %s, rtv type %d (expected %d), io meta size %d (expected 256)"},
        {KZ_JOINT_RTV_HAAR_SHRINKAGE_WEIGHT,
         "RTV mismatch error for %s, rtv type %d (expected %d), io meta size %d (expected 256)"},
        {KZ_JOINT_RTV_HAAR_BLEND_WEIGHT,
         "RTV mismatch error for %s, rtv type %d (expected %d), io meta size %d (expected 256)"},
        {KZ_JOINT_RTV_HAAR_OFFSET,
         "RTV mismatch error for %s, rtv type %d (expected %d), io meta size %d (expected 4)"},
    };
    const void *data = nullptr;
    uint32_t size = 0;
    bool enabled = false;
    haar_piece(r, kinds[kind].rtv, &data, &size, &enabled);
    // The size compared is the one haar_piece reports; the figure in the text is only printed. A
    // tensor without extra meta has type -1 and fails here.
    if (rtv_of(meta) != static_cast<int32_t>(kinds[kind].rtv) || meta.nSize != size) {
        algo_error(func, kinds[kind].line, name_of(meta), static_cast<int>(rtv_of(meta)),
                   static_cast<int>(kinds[kind].rtv), static_cast<int>(meta.nSize));
        return false;
    }
    buf.phyAddr = 0;
    buf.nSize = size;
    // Type and size have been checked even for a disabled piece. The null address keeps the size,
    // and dump_joint_inputs prints its skip line for such a buffer.
    if (!enabled) {
        buf.pVirAddr = nullptr;
        return true;
    }
    // The bytes are copied out of the register block, so the buffer depends on `vec` alone, which
    // must stay alive and unchanged until the run is over.
    vec.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    buf.pVirAddr = vec.data();
    return true;
}

// Twelve doubles of 8 bytes make the 96. The vector is resized before its address is taken,
// because a later resize could move the data; the copy lets `values` be a local array of the
// caller.
void put_affine(KZ_JOINT_IO_BUFFER_T &buf, std::vector<uint8_t> &vec, const double values[12]) {
    vec.resize(96);
    std::memcpy(vec.data(), values, 96);
    buf.phyAddr = 0;
    buf.pVirAddr = vec.data();
    buf.nSize = 96;
}

} // namespace kz_ai_kit
