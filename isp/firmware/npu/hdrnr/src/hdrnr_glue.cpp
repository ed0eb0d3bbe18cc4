// The firmware glue of the HDR-NR model set: init and deinit of the slot,
// a pipe's creation (model table, manual member, handshake) and
// destruction, the mode and table calls of the image-quality path, and the
// pipes' WNR areas.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hdrnr_inner.h"
#include "kz_instract_pdb.h"
#include "kz_isp_hal.h"
#include "kz_isp_iq.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_sif.h"

using namespace hdrnr;

// Connects the image-quality records, the HDR-NR task and the NPU ISP manager. Init puts the
// manager in the slot's second word, and the calls that take a pipe's models or modes check their
// arguments and pass on to that manager, so they work only between init and deinit. Model settings
// travel as a table: a record is turned into table entries on the way in and back into record
// models on the way out. Creating and destroying a pipe also keeps the pipe's created flag and the
// task's state in step with the manager. The WNR calls stand apart: they use only the pipe context
// and need no slot.
static_assert(offsetof(VinGlobalCtx, pNpuModelTable) == offsetof(VinGlobalCtx, pHdrNrCtx) + sizeof(void *),
              "the HDR-NR slot: task context, then the manager");

namespace {

// The slot's two words: the task context, then the manager.
IspNpuManager *mgrOf(void **slot) { return static_cast<IspNpuManager *>(slot[1]); }

// Callers without a third pointer get the default value 1, which only has to be non-null and is
// never dereferenced. A null second word means that init has not succeeded or that deinit has run.
// The first word, the task context, is not checked here, so code that needs it tests it
// separately.
int32_t checkArgs(void **slot, uint32_t pipe, const void *p = reinterpret_cast<const void *>(1)) {
    if (pipe >= NPU_HDRNR_PIPE_MAX) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] error: value:%d beyond the range:(%d, %d)\n", int(pipe), 0, 7);
        return -1;
    }
    if (!slot || !slot[1] || !p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    return 0;
}

// The record's WBT name becomes the entry's name and its model name becomes the entry's path. Raw
// type, size and HDR mode come from the table, not from the model, so the table's pipe fields must
// be filled before the first entry is built.
void entryFrom(IspNpuTableEntry &e, const KZ_ISP_IQ_NPU_MODEL_T &m, const IspNpuTableParam &t, uint32_t type) {
    memset(&e, 0, sizeof e);
    snprintf(e.name, sizeof e.name, "%s", m.szWbtModelName);
    snprintf(e.path, sizeof e.path, "%s", m.szModelName);
    e.raw_bits = static_cast<uint8_t>(t.raw_type);
    e.cg_mode = m.nModelByte;
    e.iso_min = m.nIsoThresholdMin;
    e.iso_max = m.nIsoThresholdMax;
    e.width = t.width;
    e.height = t.height;
    e.hdr_mode = t.hdr_mode;
    e.member_type = type;
    e.level_2d = m.n2DLevelSelected;
    e.level_3d = m.n3DLevelSelected;
    e.ref_num = m.nRefGrpNum;
    // The array copies take the destination's size, here and in modelFrom, so the arrays of the
    // two types must keep equal lengths or one direction would read past its source.
    memcpy(e.ref_value, m.nRefValue, sizeof e.ref_value);
    memcpy(e.spatial_mr, m.nSpatialMR, sizeof e.spatial_mr);
    memcpy(e.spatial_br, m.nSpatialBR, sizeof e.spatial_br);
    memcpy(e.temporal_mr, m.nTemporalMR, sizeof e.temporal_mr);
    memcpy(e.temporal_br, m.nTemporalBR, sizeof e.temporal_br);
    e.bias_in = m.nBiasIn;
    e.bias_out = m.nBiasOut;
}

// The reverse of entryFrom. Size, raw bits, HDR mode and member type are not carried back; the
// caller uses the member type beforehand to choose the list the model goes to.
void modelFrom(KZ_ISP_IQ_NPU_MODEL_T &m, const IspNpuTableEntry &e) {
    memset(&m, 0, sizeof m);
    snprintf(m.szWbtModelName, sizeof m.szWbtModelName, "%s", e.name);
    snprintf(m.szModelName, sizeof m.szModelName, "%s", e.path);
    m.nModelByte = e.cg_mode;
    m.nIsoThresholdMin = e.iso_min;
    m.nIsoThresholdMax = e.iso_max;
    m.n2DLevelSelected = e.level_2d;
    m.n3DLevelSelected = e.level_3d;
    m.nRefGrpNum = e.ref_num;
    memcpy(m.nRefValue, e.ref_value, sizeof m.nRefValue);
    memcpy(m.nSpatialMR, e.spatial_mr, sizeof m.nSpatialMR);
    memcpy(m.nSpatialBR, e.spatial_br, sizeof m.nSpatialBR);
    memcpy(m.nTemporalMR, e.temporal_mr, sizeof m.nTemporalMR);
    memcpy(m.nTemporalBR, e.temporal_br, sizeof m.nTemporalBR);
    m.nBiasIn = e.bias_in;
    m.nBiasOut = e.bias_out;
}

// Reads the pipe's present table, rebuilds its model part from the record and hands it back.
// Starting from the present table matters because the builder takes width, height, raw type and
// HDR mode from it, and the record is not used for them. The result stays -1 when the read or the
// build fails, and the manager is then not updated.
int32_t tableUpdate(void **slot, uint32_t pipe, const void *iq, bool affine) {
    if (checkArgs(slot, pipe, iq) != 0)
        return -1;
    IspNpuTableParam *t = static_cast<IspNpuTableParam *>(calloc(1, sizeof(IspNpuTableParam)));
    if (!t)
        return -1;
    int32_t r = -1;
    if (isp_npu_table_param_get(mgrOf(slot), pipe, t) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] npu table param get failed\n", int(pipe));
    } else {
        const auto *rec = static_cast<const KZ_ISP_IQ_NPU_PARAM_T *>(iq);
        // 1 stands for automatic and 2 for manual selection; the table read-back decodes the same
        // two values. The builder leaves this field alone, so each of its callers sets it.
        t->strategy_mode = rec->bAutoMode ? 1u : 2u;
        if (__isp_fw_npu_hdrnr_model_tbl_cfg(pipe, rec, t) == 0)
            r = affine ? isp_npu_table_affine_param_update(mgrOf(slot), pipe, t)
                       : isp_npu_table_param_update(mgrOf(slot), pipe, t);
    }
    free(t);
    return r;
}

} // namespace

extern "C" {

// Needs the table's width, height, raw type and HDR mode set by the caller, and fails only on a
// null pointer. Both model counts restart at zero, so a table that was already filled is rebuilt
// and not extended; entries beyond the new counts may still hold old data and must not be read.
int32_t __isp_fw_npu_hdrnr_model_tbl_cfg(uint32_t pipe, const void *iq_npu, void *table) {
    if (!iq_npu || !table) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    const auto *rec = static_cast<const KZ_ISP_IQ_NPU_PARAM_T *>(iq_npu);
    auto *t = static_cast<IspNpuTableParam *>(table);
    // The flag is inverted: a record with noise reduction off turns the dummy mode on.
    t->dummy = rec->bNrEnable == 0;
    t->ref_mode = rec->bRefMode;
    t->width2 = t->width;
    t->height2 = t->height;
    t->raw_type2 = t->raw_type;
    t->hdr_mode2 = t->hdr_mode;
    KZ_ISP_LOG_INFO("[PIPE:%d]: width:%d, height:%d, raw_type:%d, hdr_mode:%d, dummy_en:%d\n", int(pipe),
                    int(t->width), int(t->height), int(t->raw_type), int(t->hdr_mode), int(t->dummy));
    snprintf(t->manual_name, sizeof t->manual_name, "%s", rec->tManualParam.szWbtModelName);
    // A linear sensor's pipe may carry HDR mode 0: its models are SDR ones.
    const uint32_t member = t->hdr_mode <= 1 ? 1u : t->hdr_mode == 2 || t->hdr_mode == 3 ? 2u : 0u;
    t->auto_num = 0;
    // The record's count is cut to the table's capacity before the loop. As each pass adds at most
    // one entry, this also keeps auto_num within the array.
    const uint32_t nAuto = rec->nAutoModelNum < ISP_NPU_TABLE_ENTRY_MAX ? rec->nAutoModelNum : ISP_NPU_TABLE_ENTRY_MAX;
    for (uint32_t i = 0; i < nAuto; ++i) {
        const KZ_ISP_IQ_NPU_MODEL_T &m = rec->tAutoParam.tAutoModelTable[i];
        KZ_ISP_LOG_DBG("[PIPE:%d] model idx:%d\n", int(pipe), int(i));
        KZ_ISP_LOG_DBG("[PIPE:%d] path:%s\n", int(pipe), m.szModelName);
        // A model without a WBT name is skipped and leaves no gap. With three models of which the
        // second is unnamed, auto_num ends at 2 and entries 0 and 1 hold models 0 and 2, so table
        // and record indexes can differ.
        if (m.szWbtModelName[0] == '\0') {
            KZ_ISP_LOG_WARN("[PIPE:%d] model idx:%d is invalid path.\n", int(pipe), int(i));
            continue;
        }
        // The member type follows from the HDR mode: modes 0 and 1 give 1, modes 2 and 3 give 2,
        // and a higher mode such as 4 gives 0.
        entryFrom(t->auto_entry[t->auto_num++], m, *t, member);
    }
    KZ_ISP_LOG_INFO("isp_fw_npu_model_tbl_cfg [PIPE:%d] p_model_tbl_param->model_num:%d\n", int(pipe),
                    int(t->auto_num));
    t->dummy_num = 0;
    const uint32_t nDummy =
        rec->nDummyModelNum < ISP_NPU_TABLE_ENTRY_MAX ? rec->nDummyModelNum : ISP_NPU_TABLE_ENTRY_MAX;
    for (uint32_t i = 0; i < nDummy; ++i) {
        const KZ_ISP_IQ_NPU_MODEL_T &m = rec->tDummyParam.tDummyModelTable[i];
        KZ_ISP_LOG_DBG("[PIPE:%d] dummy model idx:%d\n", int(pipe), int(i));
        KZ_ISP_LOG_DBG("[PIPE:%d] path:%s\n", int(pipe), m.szModelName);
        if (m.szWbtModelName[0] == '\0') {
            KZ_ISP_LOG_WARN("[PIPE:%d] dummy model idx:%d is invalid path.\n", int(pipe), int(i));
            continue;
        }
        // Type 3 marks a dummy member whatever the HDR mode; the read-back relies on it to tell
        // dummy entries from automatic ones.
        entryFrom(t->dummy_entry[t->dummy_num++], m, *t, 3);
    }
    KZ_ISP_LOG_INFO("isp_fw_npu_model_tbl_cfg [PIPE:%d] p_model_tbl_param->dummy_model_num:%d\n", int(pipe),
                    int(t->dummy_num));
    return 0;
}

// Builds the manager first and the task second, and undoes both when the second step fails. The
// slot's second word is written only at the very end, so a failed init never leaves a pointer to a
// freed manager there.
int32_t isp_fw_npu_hdrnr_init(void **slot) {
    VinGlobalCtx *fw = isp_fw_vin_ctx();
    if (!fw || !slot) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    auto *mgr = static_cast<IspNpuManager *>(calloc(1, sizeof(IspNpuManager)));
    if (!mgr)
        return static_cast<int32_t>(KZ_ISP_ERR_NOMEM);
    // The type has to be in place before the init call, which receives nothing but the manager
    // itself.
    mgr->task_type = ISP_NPU_TASK_HDRNR;
    int32_t r = kz_isp_npu_init(mgr);
    if (r != 0) {
        // The manager keeps what its init made before the failure.
        kz_isp_npu_deinit(mgr);
        free(mgr);
        return r;
    }
    if ((r = npu_hdrnr_task_create(fw)) != 0) {
        npu_hdrnr_task_destroy(fw);
        kz_isp_npu_deinit(mgr);
        free(mgr);
        return r;
    }
    slot[1] = mgr;
    return 0;
}

// The task goes first because its thread runs nodes through the manager, which must outlive it. A
// missing firmware context skips only that step, and the manager is still freed. Clearing the
// second word makes later calls fail in checkArgs and lets a repeated deinit pass over the
// manager.
int32_t isp_fw_npu_hdrnr_deinit(void **slot) {
    VinGlobalCtx *fw = isp_fw_vin_ctx();
    if (!slot) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (fw)
        npu_hdrnr_task_destroy(fw);
    auto *mgr = static_cast<IspNpuManager *>(slot[1]);
    if (mgr) {
        kz_isp_npu_deinit(mgr);
        free(mgr);
    }
    slot[1] = nullptr;
    return 0;
}

// Fills a table from the pipe record and the IQ values, creates the pipe in the manager, selects
// the manual model if one is named, and then sets up the back-end handshake where the manager
// reports it enabled. Once the manager has created the pipe, each later failure destroys it there
// again before returning.
int32_t isp_fw_npu_hdrnr_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec) {
    if (checkArgs(slot, pipe, rec) != 0)
        return -1;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    IqPipeState *iq = kz_isp_iq_pipe_state(pipe);
    if (!p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    // Used for a pipe without IQ state. Being static it is all zero, which traces to manual
    // strategy (2), dummy mode on, no automatic or dummy models and an empty manual name, so the
    // member selection further down is skipped.
    static KZ_ISP_IQ_NPU_PARAM_T none;
    const KZ_ISP_IQ_NPU_PARAM_T &npu = iq ? iq->tNpu : none;
    auto *t = static_cast<IspNpuTableParam *>(calloc(1, sizeof(IspNpuTableParam)));
    if (!t)
        return static_cast<int32_t>(KZ_ISP_ERR_NOMEM);
    t->width = rec->nWidth;
    t->height = rec->nHeight;
    t->raw_type = rec->nRawType;
    t->hdr_mode = rec->nHdrMode;
    t->npu_mode = rec->nWord7;
    t->bayer = rec->nBayer;
    t->cfg_a = 0;
    t->cfg_b = reinterpret_cast<uintptr_t>(rec->pVinCtx);
    t->strategy_mode = npu.bAutoMode ? 1u : 2u;
    KZ_ISP_LOG_INFO("[PIPE:%d] config raw_type:%d, bayer_pattern:%d, w:%d, h:%d, hdr_mode:%d\n", int(pipe),
                    int(t->raw_type), int(t->bayer), int(t->width), int(t->height), int(t->hdr_mode));
    // The result can be ignored: the builder fails only on null pointers, and both arguments are
    // valid here.
    __isp_fw_npu_hdrnr_model_tbl_cfg(pipe, &npu, t);
    int32_t r = kz_isp_npu_create(mgrOf(slot), pipe, t);
    free(t);
    if (r != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] kz_isp_npu_create get failed!\n", int(pipe));
        return r;
    }
    // A pipe whose IQ values name no manual model keeps the manager's
    // choice (there is nothing to select).
    if (!npu.bAutoMode && npu.tManualParam.szModelName[0] != '\0') {
        const KZ_ISP_IQ_NPU_MANUAL_T &m = npu.tManualParam;
        if (isp_fw_npu_hdrnr_cur_member_set(slot, pipe, m.szModelName, m.n2DLevelSelected, m.n3DLevelSelected,
                                            m.nSpatialMR, m.nSpatialBR, m.nTemporalMR, m.nTemporalBR, m.nBiasIn,
                                            m.nBiasOut) != 0) {
            KZ_ISP_LOG_ERR("[PIPE:%d] cur member[%s] set failed\n", int(pipe), m.szModelName);
            // The created flag is not yet set at this point, so only the manager's side has to be
            // undone.
            kz_isp_npu_destroy(mgrOf(slot), pipe);
            return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
        }
    }
    // Set only once the manual member is accepted; isp_fw_npu_hdrnr_created reports this flag. The
    // handshake's failure path below has to clear it again.
    p->nNpuCreated = 1;
    if (isp_npu_cur_hsk_en_get(mgrOf(slot), pipe) == 1) {
        kz_instract_itp_mcode_config(pipe);
        InstractPipeParam *ip = nullptr;
        isp_pipe_pdb_t *attr = nullptr;
        if (kz_instract_pdb_npu_get_param(pipe, &ip) != 0 || !ip || kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) != 0 ||
            !attr) {
            KZ_ISP_LOG_ERR("Error: handle is invalid\n");
            p->nNpuCreated = 0;
            kz_isp_npu_destroy(mgrOf(slot), pipe);
            return static_cast<int32_t>(KZ_ISP_ERR_NULL);
        }
        // The 64-bit sync address is split over two 32-bit words, low half first: 0x123456780 is
        // stored as 0x23456780 and 0x1. The log line below prints only the low half.
        attr->nReserved1[NPU_PIPE_ATTR_ITP_SYNC] = static_cast<uint32_t>(ip->itp_sync_phy_addr);
        attr->nReserved1[NPU_PIPE_ATTR_ITP_SYNC2] = static_cast<uint32_t>(ip->itp_sync_phy_addr >> 32);
        attr->nReserved1[NPU_PIPE_ATTR_BEAT] = ip->header_beat;
        KZ_ISP_LOG_INFO("[PIPE:%d]  itp_sync_phy_addr:0x%x, beat num:%d !\n", int(pipe),
                        unsigned(attr->nReserved1[NPU_PIPE_ATTR_ITP_SYNC]), int(ip->header_beat));
        // Comes after the three attribute slots are written, since the setup receives the record
        // that holds them.
        top_itp_hsk_setup(pipe, attr);
    }
    if (auto *t2 = static_cast<HdrNrTask *>(slot[0])) {
        pthread_mutex_lock(&t2->mutex);
        t2->finish = 1;
        pthread_mutex_unlock(&t2->mutex);
    }
    return 0;
}

// Closes the pipe to new nodes, waits for those it still has, clears the created flag, destroys
// the pipe in the manager and only then reopens it. The closing bit must stay set until the
// manager is done, or a node could arrive for models that are being removed; it must be cleared
// afterwards, or a pipe created again would have its nodes dropped.
int32_t isp_fw_npu_hdrnr_destory(void **slot, uint32_t pipe) {
    if (checkArgs(slot, pipe) != 0)
        return -1;
    // No further node of this pipe starts or is taken; the one the task may
    // be running finishes first and those still queued give their frames
    // back (the pipe's pools go after its stop).
    auto *t = static_cast<HdrNrTask *>(slot[0]);
    if (t) {
        // The mutex is held only to change the bit and is released before the wait, because the
        // task's node counts change under the same mutex.
        pthread_mutex_lock(&t->mutex);
        // Each pipe owns one bit, and checkArgs has limited the pipe to 0..7, so the shift fits
        // the byte. Closing pipe 3 while pipe 0 is closing turns 0x01 into 0x09; the later clear
        // gives 0x01 again and leaves pipe 0 closed.
        t->closing = static_cast<uint8_t>(t->closing | 1u << pipe);
        pthread_mutex_unlock(&t->mutex);
        if (waitPipeIdle(t, pipe, NPU_HDRNR_DESTROY_WAIT_MS) != 0)
            KZ_ISP_LOG_WARN("isp npu was not finish before destory!\n");
    }
    // Cleared before the manager's destroy, so that isp_fw_npu_hdrnr_created already answers 0
    // while the models are taken down.
    if (VinPipeCtx *p = isp_fw_vin_pipe(pipe))
        p->nNpuCreated = 0;
    const int32_t r = kz_isp_npu_destroy(mgrOf(slot), pipe);
    if (t) {
        pthread_mutex_lock(&t->mutex);
        t->closing = static_cast<uint8_t>(t->closing & ~(1u << pipe));
        pthread_mutex_unlock(&t->mutex);
    }
    return r;
}

// The slot is only tested for null; the buffer work runs on the global firmware context, and the
// pipe number is passed on without a range check here.
int32_t isp_fw_npu_hdrnr_prepare_buf(void **slot, uint32_t pipe) {
    VinGlobalCtx *fw = isp_fw_vin_ctx();
    if (!fw || !slot) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    return npu_hdrnr_task_prepare_buf(fw, pipe);
}

// The result of the release is not passed on: 0 says only that the context and the slot were
// present.
int32_t isp_fw_npu_hdrnr_release_prepare_buf(void **slot, uint32_t pipe) {
    VinGlobalCtx *fw = isp_fw_vin_ctx();
    if (!fw || !slot) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    npu_hdrnr_task_release_prepare_buf(fw, pipe);
    return 0;
}

// Unlike its neighbours this takes the slot's first word, not the slot's address, and a void
// pointer accepts either without a warning. The value is only tested for null. Bad arguments and a
// missing pipe context answer 0, the same as a pipe that was not created.
int32_t isp_fw_npu_hdrnr_created(void *slot, uint32_t pipe) {
    if (!slot || pipe >= NPU_HDRNR_PIPE_MAX)
        return 0;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    return p && p->nNpuCreated ? 1 : 0;
}

int32_t isp_fw_npu_hdrnr_model_table_param_set(void **slot, uint32_t pipe, const void *iq_npu) {
    return tableUpdate(slot, pipe, iq_npu, false);
}

int32_t isp_fw_npu_hdrnr_model_table_affine_param_update(void **slot, uint32_t pipe, const void *iq_npu) {
    return tableUpdate(slot, pipe, iq_npu, true);
}

// Fills the record in two steps, first the table and then the current member as the manual
// parameters. Only the second step makes the call fail once the table is allocated, and by then
// the other fields of the record have been overwritten, so a caller must not take the record as
// untouched after -1.
int32_t isp_fw_npu_hdrnr_model_table_param_get(void **slot, uint32_t pipe, void *iq_npu) {
    if (checkArgs(slot, pipe, iq_npu) != 0)
        return -1;
    auto *t = static_cast<IspNpuTableParam *>(calloc(1, sizeof(IspNpuTableParam)));
    if (!t)
        return -1;
    if (isp_npu_table_param_get(mgrOf(slot), pipe, t) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] table param get failed!\n", int(pipe));
        // Drops whatever the failed read left behind and goes on with a zero table. Strategy 0
        // then takes the warning branch and gives automatic mode, noise reduction reads as on, and
        // both model lists come out empty.
        memset(t, 0, sizeof *t);
    }
    auto *rec = static_cast<KZ_ISP_IQ_NPU_PARAM_T *>(iq_npu);
    if (t->strategy_mode == 1) {
        rec->bAutoMode = 1;
    } else if (t->strategy_mode == 2) {
        rec->bAutoMode = 0;
    } else {
        KZ_ISP_LOG_WARN("[PIPE:%d] strategy mode invalid\n", int(pipe));
        rec->bAutoMode = 1;
    }
    rec->nHdrMode = static_cast<uint8_t>(t->hdr_mode);
    rec->bNrEnable = t->dummy ? 0 : 1;
    rec->bRefMode = t->ref_mode;
    rec->bUpdateTable = 0;
    // The manager reports its member total, the dummy members included, in
    // the automatic count: the automatic entries are the rest.
    KZ_ISP_LOG_INFO("[PIPE:%d] get npu table model_num:%d\n", int(pipe), int(t->auto_num));
    uint32_t nAuto = 0, nDummy = 0;
    // With a total of 5 and 2 dummies, 3 automatic entries are read. The comparison keeps the
    // unsigned subtraction from wrapping: a total of 1 with 2 dummies gives 0. The table builder,
    // by contrast, counts only automatic entries in auto_num, so the field's meaning depends on
    // who filled the table.
    const uint32_t counts[2] = {t->auto_num > t->dummy_num ? t->auto_num - t->dummy_num : 0u, t->dummy_num};
    const IspNpuTableEntry *lists[2] = {t->auto_entry, t->dummy_entry};
    for (uint32_t l = 0; l < 2; ++l) {
        for (uint32_t i = 0; i < counts[l] && i < ISP_NPU_TABLE_ENTRY_MAX; ++i) {
            const IspNpuTableEntry &e = lists[l][i];
            KZ_ISP_LOG_DBG("[PIPE:%d] idx:%d, rawbits:%d, hcg:%d, width:%d, height:%d, hdr:%d, member_type:%d, "
                           "iso:%d %d, cond:%d %d, affine:%d %d %d %d, bias:%d %d\n",
                           int(pipe), int(i), int(e.raw_bits), int(e.cg_mode), int(e.width), int(e.height),
                           int(e.hdr_mode), int(e.member_type), int(e.iso_min), int(e.iso_max), int(e.level_2d),
                           int(e.level_3d), int(e.spatial_mr[0]), int(e.spatial_br[0]), int(e.temporal_mr[0]),
                           int(e.temporal_br[0]), int(e.bias_in), int(e.bias_out));
            KZ_ISP_LOG_DBG("[PIPE:%d] path:%s\n", int(pipe), e.path);
            // The member type decides the target list, not the array the entry came from, so a
            // type 3 entry found among the automatic ones still lands with the dummies. Each list
            // stops at 32 models and further entries are dropped, which also keeps the counts
            // within their byte fields below.
            if (e.member_type == 3) {
                if (nDummy < 32)
                    modelFrom(rec->tDummyParam.tDummyModelTable[nDummy++], e);
            } else if (nAuto < 32) {
                modelFrom(rec->tAutoParam.tAutoModelTable[nAuto++], e);
            }
        }
    }
    rec->nAutoModelNum = static_cast<uint8_t>(nAuto);
    rec->nDummyModelNum = static_cast<uint8_t>(nDummy);
    free(t);
    // The getter returns its numbers in 32-bit variables, while the record holds bytes and 16-bit
    // biases. Narrowing them afterwards loses nothing, because the getter itself widened them from
    // those same sizes.
    uint32_t v[6];
    int32_t b[2];
    KZ_ISP_IQ_NPU_MANUAL_T &m = rec->tManualParam;
    if (isp_fw_npu_hdrnr_cur_member_get(slot, pipe, m.szWbtModelName, m.szModelName, &v[0], &v[1], &v[2], &v[3], &v[4],
                                        &v[5], &b[0], &b[1]) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] cur member get failed\n", int(pipe));
        return -1;
    }
    m.n2DLevelSelected = static_cast<uint8_t>(v[0]);
    m.n3DLevelSelected = static_cast<uint8_t>(v[1]);
    m.nSpatialMR = static_cast<uint8_t>(v[2]);
    m.nSpatialBR = static_cast<uint8_t>(v[3]);
    m.nTemporalMR = static_cast<uint8_t>(v[4]);
    m.nTemporalBR = static_cast<uint8_t>(v[5]);
    m.nBiasIn = static_cast<int16_t>(b[0]);
    m.nBiasOut = static_cast<int16_t>(b[1]);
    KZ_ISP_LOG_INFO("manual params: %d %d %d %d %d %d %d %d\n", int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]),
                    int(v[5]), int(b[0]), int(b[1]));
    return 0;
}

int32_t isp_fw_npu_hdrnr_auto_mode_set(void **slot, uint32_t pipe, uint32_t on) {
    if (checkArgs(slot, pipe) != 0)
        return -1;
    // Any non-zero value selects strategy 1 (automatic) and zero selects 2 (manual), the codes
    // also used in the table's strategy_mode.
    return isp_npu_auto_mode_set(mgrOf(slot), pipe, on ? 1u : 2u);
}

int32_t isp_fw_npu_hdrnr_ref_mode_set(void **slot, uint32_t pipe, uint32_t mode) {
    if (checkArgs(slot, pipe) != 0)
        return -1;
    return isp_npu_ref_mode_set(mgrOf(slot), pipe, mode);
}

int32_t isp_fw_npu_hdrnr_bypass_set(void **slot, uint32_t pipe, uint32_t bypass) {
    if (checkArgs(slot, pipe) != 0)
        return -1;
    return isp_npu_bypass_set(mgrOf(slot), pipe, bypass);
}

// The numbers are narrowed to what the manager takes, without a range check: levels and affine
// values must lie in 0..255 and biases in -32768..32767. A level of 256 would arrive as 0. Pipe
// creation passes the manual record's model name here, the text that table entries carry as their
// path.
int32_t isp_fw_npu_hdrnr_cur_member_set(void **slot, uint32_t pipe, const char *model, uint32_t l2d, uint32_t l3d,
                                        uint32_t smr, uint32_t sbr, uint32_t tmr, uint32_t tbr, int32_t bin,
                                        int32_t bout) {
    if (checkArgs(slot, pipe, model) != 0)
        return -1;
    return isp_npu_cur_member_set(mgrOf(slot), pipe, model, static_cast<uint8_t>(l2d), static_cast<uint8_t>(l3d),
                                  static_cast<uint8_t>(smr), static_cast<uint8_t>(sbr), static_cast<uint8_t>(tmr),
                                  static_cast<uint8_t>(tbr), static_cast<int16_t>(bin), static_cast<int16_t>(bout));
}

// The numeric outputs are written only after the manager has succeeded, so they keep their old
// values on failure. The two name buffers go straight to the manager without a size, so the caller
// must provide them as large as the record's name fields.
int32_t isp_fw_npu_hdrnr_cur_member_get(void **slot, uint32_t pipe, char *wbt, char *model, uint32_t *l2d,
                                        uint32_t *l3d, uint32_t *smr, uint32_t *sbr, uint32_t *tmr, uint32_t *tbr,
                                        int32_t *bin, int32_t *bout) {
    if (checkArgs(slot, pipe, model) != 0 || !wbt || !l2d || !l3d || !smr || !sbr || !tmr || !tbr || !bin || !bout)
        return -1;
    uint8_t v[6] = {};
    int16_t b[2] = {};
    const int32_t r = isp_npu_cur_member_get(mgrOf(slot), pipe, wbt, model, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                             &b[0], &b[1]);
    if (r != 0)
        return r;
    *l2d = v[0];
    *l3d = v[1];
    *smr = v[2];
    *sbr = v[3];
    *tmr = v[4];
    *tbr = v[5];
    *bin = b[0];
    *bout = b[1];
    return 0;
}

// A size below the full record replaces only the leading bytes and leaves the rest of the area as
// it was. Size 0 copies nothing but still marks the area changed.
int32_t isp_fw_wnr_param_set(uint32_t pipe, const void *param, uint32_t size) {
    if (!param || pipe >= NPU_HDRNR_PIPE_MAX || size > sizeof(KZ_ISP_IQ_WNR_PARAM_T))
        return -1;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    // Tested before the area is touched, so a failure taken here leaves both the parameters and
    // the changed mark as they were.
    if (takeFailure(g_wnr_fail))
        return -1;
    NpuWnrParam *w = wnrArea(p);
    memcpy(&w->wnr, param, size);
    // The mark is stored after the copy and with release order, so a reader that loads it with
    // acquire order and sees 1 also sees the bytes copied before it. Setting it first could let a
    // reader pick up old parameters.
    __atomic_store_n(&w->changed, 1u, __ATOMIC_RELEASE);
    return 0;
}

// Copies the leading bytes of the area under the same size limit as the set. It leaves the changed
// mark alone, so reading the values back does not hide a pending change.
int32_t isp_fw_wnr_param_get(uint32_t pipe, void *param, uint32_t size) {
    if (!param || pipe >= NPU_HDRNR_PIPE_MAX || size > sizeof(KZ_ISP_IQ_WNR_PARAM_T))
        return -1;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    memcpy(param, &wnrArea(p)->wnr, size);
    return 0;
}

} // extern "C"
