/*
 * The NPU model manager of the AI-ISP: per pipe and task type the NPU models
 * the stages run, loaded from the model files that the pipe's IQ parameters
 * name. EIS and PFR keep one model per pipe (IspNpuSingleModel); HDR-NR
 * keeps a double-buffered model table per pipe (IspNpuModelPipe): members
 * for the sensor's conversion-gain modes and ISO ranges, and dummy members
 * for noise reduction switched off. The records are those of kz_ai_isp.h.
 *
 * No lock: a table update configures and loads the standby table on the
 * caller's thread and then sets the pipe's switch-pending word; the HDR-NR
 * task thread makes the standby table current at the start of its next run
 * (isp_npu_model_mgr_table_cur_update) and clears the word. The word and the
 * current table and member pointers are read and written atomically, so the
 * hand-over between the IQ thread and the task thread is well defined.
 *
 * Every operation takes the model manager configuration and a pipe 0 to 7
 * and returns 0 or -1 unless said otherwise. Every name has C linkage.
 */
#ifndef KZ_ISP_NPU_MODEL_MGR_H
#define KZ_ISP_NPU_MODEL_MGR_H

#include <stdint.h>

#include "kz_ai_isp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Load-pass codes. */
#define ISP_NPU_ERR_MODEL_UNREADABLE ((int32_t)0x8001018Au) /* model file not readable */
#define ISP_NPU_ERR_MODEL_HANDLE ((int32_t)0x8001018Bu)     /* handle creation refused */

/* Table states. */
#define ISP_NPU_TABLE_EMPTY 0u
#define ISP_NPU_TABLE_CONFIGURED 1u
#define ISP_NPU_TABLE_LOADED 2u
#define ISP_NPU_TABLE_UNLOADED 3u

/* Strategy modes. */
#define ISP_NPU_STRATEGY_AUTO 1u
#define ISP_NPU_STRATEGY_MANUAL 2u

/* Member types of the table entries, and the type word of a dummy member. */
#define ISP_NPU_ENTRY_SDR 1u
#define ISP_NPU_ENTRY_HDR 2u
#define ISP_NPU_ENTRY_DUMMY 3u
#define ISP_NPU_MEMBER_DUMMY 8u

/* The image information of a frame that selects a member. */
struct IspNpuImgInfo {
    uint8_t cg_mode;     /* 1 high conversion gain, 0 otherwise (2: LCG list) */
    float hcg_lcg_ratio;
    float again;
    float dgain;
    float isp_gain;
    float lux;
};

/* ---- records, modes and queries --------------------------------------- */

/* Nothing to do; 0. */
int32_t isp_npu_model_mgr_init(void);
int32_t isp_npu_model_mgr_deinit(void);

/* By the configuration's task type: `param` is IspNpuTableParam (HDR-NR),
 * IspNpuEisModelParam (EIS) or IspNpuPfrModelParam (PFR, whose IO sizes and
 * loaded flag are written back). A previous record of the pipe is
 * destroyed first. */
int32_t isp_npu_model_mgr_create(IspNpuModelMgrConfig *cfg, uint32_t pipe, void *param);
/* Releases every model of the pipe and frees its record; a failed unload is
 * returned and the record kept. */
int32_t isp_npu_model_mgr_destroy(IspNpuModelMgrConfig *cfg, uint32_t pipe);

/* HDR-NR task thread, start of every run: a pending standby table becomes
 * current, the previous one is unloaded, the current member is re-pointed
 * into the new table by model name. */
int32_t isp_npu_model_mgr_table_cur_update(IspNpuModelMgrConfig *cfg, uint32_t pipe);
/* Configures and loads the standby table and sets the switch-pending word;
 * refused while a switch is pending or another update runs. */
int32_t isp_npu_model_mgr_table_param_update(IspNpuModelMgrConfig *cfg, uint32_t pipe, const IspNpuTableParam *param);
/* Reference points and NR strength tables of the current table's members,
 * matched by model name, changed in place. */
int32_t isp_npu_model_mgr_table_affine_param_update(IspNpuModelMgrConfig *cfg, uint32_t pipe,
                                                    const IspNpuTableParam *param);
/* The current table as a table parameter record. */
int32_t isp_npu_model_mgr_table_param_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuTableParam *out);

/* The current member (may be null). */
int32_t isp_npu_model_mgr_cur_member_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuModelMember **member);
/* Manual mode only; the member must be one of the current table's. */
int32_t isp_npu_model_mgr_cur_member_set(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuModelMember *member);
/* First member of the current table named `name` (auto LCG, auto HCG, dummy
 * LCG, dummy HCG). */
int32_t isp_npu_model_mgr_find_model_by_name(IspNpuModelMgrConfig *cfg, uint32_t pipe, const char *name,
                                             IspNpuModelMember **member);

/* The current table's dummy flag (1: noise reduction off). */
int32_t isp_npu_model_mgr_bypass_set(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint8_t value);
int32_t isp_npu_model_mgr_bypass_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint8_t *value);
/* The current table's strategy mode (1 auto, 2 manual). */
int32_t isp_npu_model_mgr_auto_mode_set(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint32_t mode);
int32_t isp_npu_model_mgr_auto_mode_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint32_t *mode);
/* The current table's reference mode (1: strengths follow the total gain). */
int32_t isp_npu_model_mgr_ref_mode_set(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint8_t mode);
int32_t isp_npu_model_mgr_ref_mode_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint8_t *mode);

/* Group features of the current table: compression mode 0 to 3 (-1 without
 * a current table); handshake and merge 1 or 0. */
int32_t isp_npu_model_mgr_cur_grp_fbcdc_en_get(IspNpuModelMgrConfig *cfg, uint32_t pipe);
int32_t isp_npu_model_mgr_cur_grp_ocm_hsk_en_get(IspNpuModelMgrConfig *cfg, uint32_t pipe);
int32_t isp_npu_model_mgr_cur_grp_merge_en_get(IspNpuModelMgrConfig *cfg, uint32_t pipe);

/* Appends the entry to the LCG (conversion-gain mode 0 or 2) or HCG list of
 * the table's auto group, or of its dummy group; -1 when that list is full. */
int32_t isp_npu_model_mgr_add_member(uint32_t pipe, IspNpuModelTable *table, uint32_t dummy_group,
                                     const IspNpuTableEntry *entry, uint32_t type, uint32_t type2);
/* Configures an empty or unloaded table from the record. */
int32_t __isp_npu_model_mgr_table_config(uint32_t pipe, const IspNpuTableParam *param, IspNpuModelTable *table);

/* ---- selection ---------------------------------------------------------- */

/* The member that serves the frame, made the pipe's current member (auto and
 * dummy modes), with the table's auto-mode (strengths recomputed) and
 * reference-mode bytes. */
int32_t isp_npu_model_mgr_auto_select(IspNpuModelMgrConfig *cfg, uint32_t pipe, const IspNpuImgInfo *info,
                                      uint8_t *auto_mode, uint8_t *ref_mode, IspNpuModelMember **member);
/* 0 with the chosen member or null; -1 for an empty chosen list. */
int32_t __isp_npu_model_mgr_select(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuModelMember *lcg,
                                   IspNpuModelMember *hcg, uint32_t lcg_num, uint32_t hcg_num,
                                   const IspNpuImgInfo *info, IspNpuModelMember **member);
/* 1 when the member serves the frame's conversion-gain mode and ISO. */
int32_t __isp_npu_model_mgr_strategy_default(const IspNpuModelMember *member, const IspNpuImgInfo *info);

/* ---- loading ------------------------------------------------------------ */

/* Loads a configured table: 0, -1 or a load-pass code. */
int32_t __isp_npu_model_mgr_table_load(IspNpuModelMgrConfig *cfg, uint32_t pipe, const IspNpuTableParam *param,
                                       IspNpuModelTable *table);
/* One load pass over `count` accepted entries into the LCG and HCG lists of
 * a group: 0, -1, ISP_NPU_ERR_MODEL_UNREADABLE or ISP_NPU_ERR_MODEL_HANDLE. */
int32_t __isp_npu_model_mgr_table_load_param(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint32_t count,
                                             const IspNpuTableEntry *entries, IspNpuModelMember *lcg,
                                             IspNpuModelMember *hcg);
/* Releases every model of the table once; the table ends unloaded. */
int32_t __isp_npu_model_mgr_table_unload(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuModelTable *table);
/* Releases the member's handle and file buffer; -1 for a null context. */
int32_t __isp_npu_model_mgr_member_unload(AiKitContext *ctx, IspNpuModelMember *member);
int32_t __isp_npu_model_mgr_eis_member_load(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuSingleModel *model);
int32_t __isp_npu_model_mgr_pfr_member_load(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuSingleModel *model,
                                            IspNpuPfrModelParam *param);
/* Reads a model file (a device path, root-prefixed) into a new buffer:
 * its size, or -1. */
int32_t __load_file(const char *path, uint8_t **buffer);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_NPU_MODEL_MGR_H */
