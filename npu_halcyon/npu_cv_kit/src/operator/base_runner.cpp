/*
 * Compiles the model held by a command generator into NPU machine code and runs it. generate_mcode
 * chains the two steps: generate_npu_cv_task compiles, keeps the code in m_mcode and describes the
 * enabled units' parts of it in a task, then directly_run_npu_cv_task passes that task to
 * KZ_NPU_CV_run. The entries of a task are raw addresses inside m_mcode, so a task has to be run
 * before its runner compiles again or is destroyed. Where the library offers
 * KZ_NPU_CV_AttachModel, the serialized model is registered beside the code and withdrawn before
 * the code buffer goes.
 */
#include "base_runner.h"

#include <google/protobuf/text_format.h>

#include <cstddef>
#include <string>

#include "kz_npu_cv_run.h"
#include "npu_mcodegen/npu_cv_interface.h"

// The NPU library of a device need not have it: reached through a weak
// reference, it is null there and the runner hands nothing over.
#pragma weak KZ_NPU_CV_AttachModel

namespace npu_cv {

static_assert(sizeof(_npu_cv_eu_task_t) == sizeof(KZ_NPU_CV_EU_TASK_T), "unit entry size");
static_assert(offsetof(_npu_cv_eu_task_t, eu_idx) == offsetof(KZ_NPU_CV_EU_TASK_T, eu_idx), "unit entry");
static_assert(offsetof(_npu_cv_eu_task_t, mcode_addr) == offsetof(KZ_NPU_CV_EU_TASK_T, mcode_addr), "unit entry");
static_assert(offsetof(_npu_cv_eu_task_t, mcode_size) == offsetof(KZ_NPU_CV_EU_TASK_T, mcode_size), "unit entry");
static_assert(sizeof(_npu_cv_task_t) == sizeof(KZ_NPU_CV_TASK_T), "task size");
static_assert(offsetof(_npu_cv_task_t, entries) == offsetof(KZ_NPU_CV_TASK_T, entries), "task");
static_assert(offsetof(_npu_cv_task_t, count) == offsetof(KZ_NPU_CV_TASK_T, count), "task");
// With 4-byte pointers the entry is three 4-byte fields (12) and the task a pointer plus a count
// (8). With wider pointers the first operand is true and the sizes are not tested.
static_assert(sizeof(void *) != 4 || (sizeof(_npu_cv_eu_task_t) == 12 && sizeof(_npu_cv_task_t) == 8),
              "32-bit task records");

std::mutex g_mutex_lock;

BaseRunner::BaseRunner(npu_mode_t mode)
    : m_npu_mode(mode), m_block_generator(std::make_shared<BlockGenerator>()),
      m_cmds_generator(std::make_shared<CmdsGenerator>(mode, false))
{
}

BaseRunner::~BaseRunner()
{
    // The buffer must still exist here, because the withdrawal names the code by its address. The
    // members are freed only after this body ends.
    if (!m_mcode.empty())
        attach_model(m_mcode, false);
    destroy_mcode_context(m_mcode_context);
    m_mcode_context = nullptr;
}

void BaseRunner::attach_model(const std::vector<uint8_t> &code, bool attach)
{
    if (!KZ_NPU_CV_AttachModel || code.empty())
        return;
    // A withdrawal passes the same code address and size as the registration did, with a null
    // model of length 0.
    if (!attach) {
        KZ_NPU_CV_AttachModel(code.data(), static_cast<uint32_t>(code.size()), nullptr, 0);
        return;
    }
    std::string bytes;
    m_cmds_generator->m_model->SerializeToString(&bytes);
    KZ_NPU_CV_AttachModel(code.data(), static_cast<uint32_t>(code.size()), bytes.data(),
                          static_cast<uint32_t>(bytes.size()));
}

void BaseRunner::clear_cmds()
{
    if (!m_cmds_generator || !m_cmds_generator->m_model)
        NPU_CV_PARAM_ERROR();
    m_cmds_generator->m_model->clear_cmds();
}

void BaseRunner::inherit_cmds_generator(BaseRunner *other)
{
    if (!other)
        NPU_CV_PARAM_ERROR();
    // Both runners now share one generator, so clear_cmds on either empties the list for both. The
    // block generator, compiled code and context stay separate.
    m_cmds_generator = other->m_cmds_generator;
}

std::shared_ptr<npu_cv_task_t> BaseRunner::generate_npu_cv_task(bool dump)
{
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    if (!m_cmds_generator || !m_cmds_generator->m_model)
        NPU_CV_PARAM_ERROR();
    if (dump)
        dump_cmd_proto(m_cmds_generator);
    // The context is passed by address and kept in the member, so the next compilation of this
    // runner gets the same one; the destructor releases it.
    auto compiled = generate_mcode_for_npu_cv(&m_mcode_context, m_cmds_generator->m_model, false);
    // The previous code goes: its model is withdrawn before the buffer is.
    if (!m_mcode.empty())
        attach_model(m_mcode, false);
    m_mcode = std::move(compiled.first);
    m_mcode_param = std::move(compiled.second);
    // Registration has to follow the move into m_mcode, since the address registered must be the
    // one the task entries are built from.
    attach_model(m_mcode, true);

    uint32_t count = 0;
    for (const auto &e : m_mcode_param.eu_info)
        if (e.en == 1)
            ++count;
    if (count == 0)
        NPU_CV_PARAM_ERROR();

    auto *entries = new _npu_cv_eu_task_t[count];
    // The deleter frees the entry array and the record together. The machine code is not owned by
    // the task and stays with the runner.
    std::shared_ptr<npu_cv_task_t> task(new npu_cv_task_t{entries, count}, [](npu_cv_task_t *t) {
        delete[] t->entries;
        delete t;
    });
    uint32_t k = 0;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m_mcode.data());
    for (uint32_t i = 0; i < Tarnwick::EU_INFO_NUM; ++i) {
        const auto &e = m_mcode_param.eu_info[i];
        if (e.en != 1)
            continue;
        // Offset and real_size count 8-byte units: offset 4 and real_size 10 give base + 32 and 80
        // bytes. The index i keeps the unit's number while k closes the gaps, so with units 0 and
        // 3 enabled, entries[1] carries eu_idx 3.
        entries[k++] = {i, base + uintptr_t(e.offset) * 8, e.real_size * 8};
    }
    return task;
}

int BaseRunner::directly_run_npu_cv_task(std::shared_ptr<npu_cv_task_t> task)
{
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    if (!task)
        NPU_CV_PARAM_ERROR();
    // A failed run is reported through the return value, after the generator's current commands
    // have been logged.
    const int ret = KZ_NPU_CV_run(task.get());
    if (ret != 0) {
        dump_cmd_proto(m_cmds_generator);
        if (g_npu_cv_log_level > 2)
            KZ_SYS_LogPrint_Ex(3, "NPU-CV", 6, "%s [%s]%s: throwing an exception in [%s:%d %s]\n\tNPU CV run failed %#x\n\n",
                               npu_cv_format_time(), "E", __func__, source_path(__FILE__), __LINE__, __func__,
                               static_cast<unsigned>(ret));
    }
    return ret;
}

// The lock is left to the two calls. std::mutex is not recursive, so holding it here would
// deadlock in the first of them.
int BaseRunner::generate_mcode(bool dump)
{
    std::shared_ptr<npu_cv_task_t> task = generate_npu_cv_task(dump);
    return directly_run_npu_cv_task(task);
}

void BaseRunner::dump_cmd_proto(const std::shared_ptr<CmdsGenerator> &generator)
{
    if (!generator || !generator->m_model)
        return;
    std::string text;
    google::protobuf::TextFormat::PrintToString(*generator->m_model, &text);
    constexpr size_t kPiece = 512;
    size_t at = 0;
    // A text of 1100 characters is logged as 512, 512 and 76. The strict comparison leaves a text
    // of exactly 512 to the final piece, and an empty text still logs one empty line.
    while (text.size() - at > kPiece) {
        const std::string piece = text.substr(at, kPiece);
        NPU_CV_LOG_AS("dump_cmd_proto", "%s\n", piece.c_str());
        at += kPiece;
    }
    const std::string rest = text.substr(at);
    NPU_CV_LOG_AS("dump_cmd_proto", "%s\n", rest.c_str());
}

} // namespace npu_cv
