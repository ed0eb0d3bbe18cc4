// What the model manager's table code, its loading and its selection share:
// the guards, bounded name copies, the atomic words of the pipe record, the
// weight-table list built from a version-3 model's parsed meta data, and the
// count of live model file buffers.
#pragma once

#include <string.h>

#include "kz_instract_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_npu_model_mgr.h"

namespace npu_model {

inline bool checkPipe(uint32_t pipe)
{
    if (pipe >= ISP_NPU_PIPE_MAX) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(pipe),
                       0, ISP_NPU_PIPE_MAX - 1);
        return false;
    }
    return true;
}

inline bool checkPtr(const void *p)
{
    if (!p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return false;
    }
    return true;
}

inline bool checkPipePtr(uint32_t pipe, const void *p)
{
    if (!p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID_WITH_PIPE] [PIPE:%d] error: pointer is null!\n", static_cast<int>(pipe));
        return false;
    }
    return true;
}

// Copies a 256-byte text field of an IQ record: the copy always ends within
// the destination, whether or not the field holds its terminator.
inline void copyName(char (&dst)[ISP_NPU_NAME_LEN], const char *src)
{
    size_t n = src ? strnlen(src, ISP_NPU_NAME_LEN - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    memset(dst + n, 0, ISP_NPU_NAME_LEN - n);
}

// A field of an IQ record (up to 256 bytes, terminator optional) against a
// member's name.
inline bool fieldIs(const char *field, const char *name)
{
    size_t a = strnlen(field, ISP_NPU_NAME_LEN);
    size_t b = strnlen(name, ISP_NPU_NAME_LEN);
    return a == b && memcmp(field, name, a) == 0;
}

// The words that the IQ thread and the HDR-NR task thread share. The
// switch-pending word is 1 while a loaded standby table waits for the task
// thread, and PENDING_LOADING while an update fills the standby table (which
// the task thread leaves alone, and a second update is refused).
const uint32_t PENDING_LOADING = 2;
inline uint32_t pendingGet(const IspNpuModelPipe *p) { return __atomic_load_n(&p->switch_pending, __ATOMIC_ACQUIRE); }
inline void pendingSet(IspNpuModelPipe *p, uint32_t v) { __atomic_store_n(&p->switch_pending, v, __ATOMIC_RELEASE); }
// Claims the standby table for an update: false while a switch is pending
// or another update runs.
inline bool pendingClaim(IspNpuModelPipe *p)
{
    uint32_t idle = 0;
    return __atomic_compare_exchange_n(&p->switch_pending, &idle, PENDING_LOADING, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}
inline IspNpuModelTable *curTable(const IspNpuModelPipe *p) { return __atomic_load_n(&p->cur_table, __ATOMIC_ACQUIRE); }
inline void curTableSet(IspNpuModelPipe *p, IspNpuModelTable *t) { __atomic_store_n(&p->cur_table, t, __ATOMIC_RELEASE); }
inline IspNpuModelMember *curMember(const IspNpuModelPipe *p)
{
    return __atomic_load_n(&p->cur_member, __ATOMIC_ACQUIRE);
}
inline void curMemberSet(IspNpuModelPipe *p, IspNpuModelMember *m)
{
    __atomic_store_n(&p->cur_member, m, __ATOMIC_RELEASE);
}
template <typename T> inline T wordGet(const T &w) { return __atomic_load_n(&w, __ATOMIC_RELAXED); }
template <typename T> inline void wordSet(T &w, T v) { __atomic_store_n(&w, v, __ATOMIC_RELAXED); }

// The weight-table list of a version-3 model (JointExtraInfo::wbt_list),
// built over the parsed meta data that the instruction database keeps; the
// block owns that meta data and goes with the model's handle.
struct WbtBlock {
    IspNpuWbtList list; // first: the block is the list the joint info points to
    InstractMetaInfo *meta;
};

IspNpuWbtList *wbtListMake(InstractMetaInfo *meta);
void wbtListFree(IspNpuWbtList *list);

// Model file buffers from __load_file not yet freed.
uint32_t fileBufsLive();
void fileBufFree(uint8_t *buf);

// The first member of a table named `name` (auto LCG, auto HCG, dummy LCG,
// dummy HCG).
IspNpuModelMember *findByName(IspNpuModelTable *t, const char *name);

// The frame's ISO: again x dgain x ISP gain x 100 (single precision),
// truncated toward zero into a signed word.
int32_t isoOf(const IspNpuImgInfo &info);

} // namespace npu_model
