// The NPU capabilities of a pipe: every model of the pipe's current model
// table (reached from the firmware context's HDR-NR slot: the NPU manager,
// its model manager, the pipe's model record) listed once by name, with
// its condition levels, bias range and dynamic strength.
#include <string.h>

#include <algorithm>

#include "iq_internal.h"
#include "kz_isp_iq_stats_testing.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_pdb.h"
#include "kz_isp_vin.h"

namespace {

constexpr uint32_t kMaxEntries = sizeof(KZ_ISP_IQ_NPU_CAPABILITY_T::tCap) / sizeof(KZ_ISP_IQ_NPU_CAP_ENTRY_T);
constexpr size_t kName = sizeof(KZ_ISP_IQ_NPU_CAP_ENTRY_T::szModelName);
static_assert(kMaxEntries == 64 && kName == ISP_NPU_NAME_LEN, "capability record");

bool typeIn(uint32_t t, std::initializer_list<uint32_t> set) { return std::find(set.begin(), set.end(), t) != set.end(); }

// The four lists in the order they are listed, each count bounded by its
// list's room.
template <typename Fn> void eachModel(const IspNpuModelTable &t, Fn fn) {
    // The order matters when a name occurs in more than one list: the first member seen fills the
    // entry and later ones are skipped as duplicates.
    const struct {
        const IspNpuModelMember *list;
        uint32_t count;
    } lists[] = {{t.dummy_hcg, t.dummy_hcg_num}, {t.dummy_lcg, t.dummy_lcg_num}, {t.auto_hcg, t.auto_hcg_num},
                 {t.auto_lcg, t.auto_lcg_num}};
    for (const auto &l : lists)
        for (uint32_t i = 0; i < std::min<uint32_t>(l.count, ISP_NPU_GRP_MEMBER_MAX); ++i)
            fn(l.list[i]);
}

} // namespace

extern "C" {

// Returns 1 when an entry was added, 0 when the name is already listed or the record is full, and
// -1 for a null argument.
int32_t kz_isp_iq_npu_cap_add(KZ_ISP_IQ_NPU_CAPABILITY_T *cap, const IspNpuModelMember *m, uint16_t offset) {
    if (!cap || !m)
        return -1;
    // The name as far as its field holds it (an unterminated one cut at 255).
    const size_t len = strnlen(m->name, kName - 1);
    // The count comes from the caller's record, so it is limited to the array's 64 entries before
    // it is used as an index.
    const uint32_t num = std::min<uint32_t>(cap->nNum, kMaxEntries);
    for (uint32_t i = 0; i < num; ++i) {
        const char *have = cap->tCap[i].szModelName;
        // Both halves are needed for an exact match. With "abcd" listed and "abc" offered, the
        // first three bytes agree, but the fourth is 'd' and not the terminator, so the names
        // differ.
        if (memcmp(have, m->name, len) == 0 && have[len] == '\0')
            return 0;
    }
    if (num >= kMaxEntries)
        return 0;
    KZ_ISP_IQ_NPU_CAP_ENTRY_T &e = cap->tCap[num];
    // Clearing the entry ends the name, since at most 255 of its bytes are copied, and leaves the
    // flags and ranges set only for some models at 0.
    memset(&e, 0, sizeof e);
    memcpy(e.szModelName, m->name, len);
    const uint32_t l2 = m->level_2d_range, l3 = m->level_3d_range;
    // The ranges count levels, while the entry stores the highest level: 4 becomes 3. A range of 1
    // offers no choice, so support needs at least 2 in one of them, and a range of 0 stores 0
    // instead of wrapping.
    if (l2 >= 2 || l3 >= 2) {
        e.bSupportCondLevel = 1;
        e.nCondMaxLevel2D = static_cast<uint8_t>(l2 ? l2 - 1 : 0);
        e.nCondMaxLevel3D = static_cast<uint8_t>(l3 ? l3 - 1 : 0);
    }
    const uint32_t t = m->model_type;
    if (typeIn(t, {28, 31, 32, 33, 35, 36})) {
        e.bSupportBias = 1;
        // An offset of 256 gives a span of 1024, so the bias runs from -1024 to 1024, or from 0 to
        // 1024 for types 31, 33 and 36. The value fits the signed 16-bit fields for offsets up to
        // 8191.
        const uint32_t span = 4u * offset;
        e.nBiasMaxValue = static_cast<int16_t>(static_cast<uint16_t>(span));
        e.nBiasMinValue = typeIn(t, {31, 33, 36}) ? 0 : static_cast<int16_t>(static_cast<uint16_t>(0u - span));
    }
    // This set overlaps the bias set only in part: 28 and 31 have bias alone, 29, 30 and 34
    // strength alone, and 32, 33, 35 and 36 both.
    e.bSupportDyStrength = typeIn(t, {29, 30, 32, 33, 34, 35, 36}) ? 1 : 0;
    kz_isp_print(6,
                 "[I][%32s][%4d]: kz_isp_add_npu_capability: cap_info: bSupportCondLevel=%d, nCondMaxLevel2D=%d, "
                 "nCondMaxLevel3D=%d; bSupportBias=%d, nBiasMinValue=%d, nBiasMaxValue=%d; bSupportDyStrength=%d\n",
                 "kz_isp_add_npu_capability", __LINE__, static_cast<int>(e.bSupportCondLevel),
                 static_cast<int>(e.nCondMaxLevel2D), static_cast<int>(e.nCondMaxLevel3D),
                 static_cast<int>(e.bSupportBias), static_cast<int>(e.nBiasMinValue),
                 static_cast<int>(e.nBiasMaxValue), static_cast<int>(e.bSupportDyStrength));
    cap->nNum = static_cast<uint8_t>(num + 1);
    return 1;
}

int32_t kz_isp_add_npu_capability(uint32_t pipe, KZ_ISP_IQ_NPU_CAPABILITY_T *cap, const IspNpuModelMember *model) {
    // Starting from 0 means the bias range is 0 to 0 if the lookup leaves the offset unset. The
    // second value is taken only because the call delivers two.
    uint16_t offset = 0, second = 0;
    kz_isp_pdb_get_offset(pipe, &offset, &second);
    return kz_isp_iq_npu_cap_add(cap, model, offset);
}

// Takes the offset from the caller instead of looking it up by pipe. A result of 0 means either a
// null argument or a table without models. Entries past nNum keep their old bytes, so readers must
// stop at the count.
uint32_t kz_isp_iq_npu_cap_build(KZ_ISP_IQ_NPU_CAPABILITY_T *cap, const IspNpuModelTable *table, uint16_t offset) {
    if (!cap || !table)
        return 0;
    cap->nNum = 0;
    eachModel(*table, [&](const IspNpuModelMember &m) { kz_isp_iq_npu_cap_add(cap, &m, offset); });
    return cap->nNum;
}

uint32_t KZ_ISP_IQ_GetNpuCapability(uint32_t pipe, KZ_ISP_IQ_NPU_CAPABILITY_T *cap) {
    if (!cap) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    VinGlobalCtx *ctx = isp_fw_vin_ctx();
    if (!ctx) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    if (pipe > kziq::kMaxPipe) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(pipe),
                       0, 7);
        return IQ_ERR_RANGE;
    }
    // The HDR-NR slot: the task context, then the NPU manager.
    const IspNpuManager *mgr = static_cast<const IspNpuManager *>(ctx->pNpuModelTable);
    if (!mgr || !mgr->model_mgr_cfg) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    // The pipe was checked against kMaxPipe above, before it is used as an index here.
    const IspNpuModelPipe *mp = static_cast<const IspNpuModelPipe *>(mgr->model_mgr_cfg->pipe[pipe]);
    if (!mp) {
        KZ_ISP_LOG_WARN("pipe: %d is invalid\n", static_cast<int>(pipe));
        return IQ_ERR_NULL;
    }
    if (!mp->cur_table) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    // Reset only after all the checks, so a failed call leaves the caller's record untouched.
    cap->nNum = 0;
    eachModel(*mp->cur_table, [&](const IspNpuModelMember &m) { kz_isp_add_npu_capability(pipe, cap, &m); });
    return 0;
}

} // extern "C"
