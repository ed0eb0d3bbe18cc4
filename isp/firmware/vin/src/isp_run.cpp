// The ISP half of the interface: open, the per-frame step, close, and the
// small setters and getters beside them.
#include <string.h>

#include "kz_isp_fw_dev.h"
#include "kz_isp_hal.h"
#include "kz_isp_pdb.h"
#include "kz_isp_vin.h"

namespace {

// The error macros are cast once here, because the interface returns int32_t and its callers
// compare signed codes.
constexpr int32_t kRange = static_cast<int32_t>(KZ_ERR_VIN_ILLEGAL_PARAM);
constexpr int32_t kNull = static_cast<int32_t>(KZ_ERR_VIN_NULL_PTR);
constexpr int32_t kFailed = static_cast<int32_t>(KZ_ERR_VIN_FAILED);
constexpr int32_t kState = static_cast<int32_t>(KZ_ERR_VIN_STATE);
constexpr int32_t kBusy = static_cast<int32_t>(KZ_ERR_VIN_BUSY);

// Returns true when the pipe must be refused, after logging it. The argument is unsigned, so one
// comparison covers both ends of the range 0 to KZ_VIN_MAX_PIPE - 1.
bool badPipe(uint32_t pipe) {
    if (pipe < KZ_VIN_MAX_PIPE)
        return false;
    KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(pipe), 0,
                   KZ_VIN_MAX_PIPE - 1);
    return true;
}
// Returns true on null and logs it. pipeState also calls it with a literal nullptr, purely to get
// the log line.
bool nullPtr(const void *p) {
    if (p)
        return false;
    KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
    return true;
}

// The pipe context with its state read; 0 or the code.
int32_t pipeState(uint32_t pipe, VinPipeCtx **out, IspFsmState *st) {
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    // Both the context and its state machine must exist before the state can be read. The caller's
    // pointer is written only on the success path, so after a nonzero return it still holds what
    // the caller put there.
    if (!p || !p->pFsm) {
        nullPtr(nullptr);
        return kNull;
    }
    if (_isp_fsm_state_get(p->pFsm, st) != 0) {
        KZ_ISP_LOG_ERR("fsm get state failed\n");
        return kFailed;
    }
    *out = p;
    return 0;
}

// Builds the input record for one run of the module list. It borrows pointers into the pipe
// context rather than copying, so the modules work on the same statistics and result areas as the
// rest of KZ_ISP_Run, and the record must not outlive the pipe.
IspFwModInput modInput(uint32_t pipe, VinPipeCtx *p) {
    IspFwModInput in{};
    in.nPipe = static_cast<uint8_t>(pipe);
    in.hDrv = p->hDrv;
    in.pStatCtx = &p->tStat;
    in.pResult = &p->tResult;
    return in;
}

// Turns a bare -1 from the library glue into kFailed; other values, 0 included, pass through
// unchanged.
int32_t libCode(int32_t r) { return r == -1 ? kFailed : r; }

} // namespace

extern "C" {

// Takes a pipe from state 3 to state 4 by building the module context and then the statistics
// area. A failure in either step puts the pipe back to state 3, not busy, with no module context,
// so the call can be repeated.
int32_t KZ_ISP_Open(uint8_t pipe) {
    if (badPipe(pipe))
        return kRange;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    int32_t r = pipeState(pipe, &p, &st);
    if (r != 0)
        return r;
    if (st.busy == 1) {
        KZ_ISP_LOG_ERR("isp pipe %d sth is processing.\n", pipe);
        return kBusy;
    }
    if (st.state != 3) {
        KZ_ISP_LOG_ERR("isp pipe %d state error:%d.\n", pipe, st.state);
        return kState;
    }
    // The state stays 3 while the busy flag is up, so calls that check the flag return kBusy until
    // the modules and statistics exist.
    _isp_fsm_state_set(p->pFsm, 1, 3);
    kz_isp_pdb_default(pipe);
    uint32_t type = ISP_PPL_FULL;
    // A failed selection does not stop the open: the type falls back to the full pipeline. The
    // selection code is kept only to be merged into the returned code if the module creation fails
    // as well.
    const uint32_t sel = isp_fw_mod_select_ppl_mode_type(pipe, &type);
    if (sel != 0)
        type = ISP_PPL_FULL;
    const uint32_t mc = kz_isp_fw_mod_create(&p->pModCtx, type);
    if (mc != 0) {
        KZ_ISP_LOG_ERR("isp fw mod create failed\n");
        // Cleared so that nothing takes the failed context for a live one: KZ_ISP_Close and the
        // library registration look at this pointer.
        p->pModCtx = nullptr;
        _isp_fsm_state_set(p->pFsm, 0, 3);
        return isp_fw_conv_code(static_cast<int32_t>(mc | sel));
    }
    // The statistics area is created only if the dump image setup succeeded, so r holds the first
    // failure and one cleanup branch serves both.
    if ((r = isp_fw_dev_ife_dump_img_set(pipe)) == 0)
        r = isp_fw_stat_create(pipe, &p->tStat);
    if (r != 0) {
        // Undoes the module creation above. The statistics flag has not been set yet, so a later
        // close will not try to destroy an area that was never finished.
        kz_isp_fw_mod_destory(p->pModCtx);
        p->pModCtx = nullptr;
        _isp_fsm_state_set(p->pFsm, 0, 3);
        return isp_fw_conv_code(r);
    }
    // Tells KZ_ISP_Close that there is a statistics area to destroy.
    p->nStatCreated = 1;
    // Defaults are asked for only when a sensor is registered. Their absence gives a warning, and
    // the pipe still reaches state 4.
    if (p->nSnsRegistered && kz_isp_iq_load_dft_params_by_snsdrv(pipe) != 0)
        KZ_ISP_LOG_WARN("No default parameters were obtained from the sensor driver, do not return.\n");
    _isp_fsm_state_set(p->pFsm, 0, 4);
    return 0;
}

// Processes one finished frame in a fixed order: wait for the frame interrupt, read the
// tone-mapping histogram, run the 3A statistics, run the module list, then sync the sensor
// registers. It accepts states 5 and 6 and leaves the state as it found it. Each database lock is
// released before any return, so an error path never leaves it held.
int32_t KZ_ISP_Run(uint8_t pipe) {
    if (badPipe(pipe))
        return kRange;
    if (!isp_fw_vin_ctx())
        return kNull;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    int32_t r = pipeState(pipe, &p, &st);
    if (r != 0)
        return r;
    if (st.busy == 1) {
        KZ_ISP_LOG_ERR("isp pipe %d sth is processing.\n", pipe);
        return kBusy;
    }
    if (st.state != 5 && st.state != 6)
        return kState;
    // The pipeline type decides which interrupt ends the frame: an IFE-only pipe waits for the
    // IFE, any other type for the ITP. A pipe without a module context is treated as the full type
    // and so waits for the ITP.
    const uint32_t type = p->pModCtx ? kz_isp_fw_mod_get_type(p->pModCtx) : ISP_PPL_FULL;
    const int32_t w = type == ISP_PPL_IFE_ONLY ? ISP_SYS_WAIT_IFE_DONE(pipe, VIN_FRAME_WAIT_MS)
                                               : ISP_SYS_WAIT_ITP_DONE(pipe, VIN_FRAME_WAIT_MS);
    // A wait result of 1 is a timeout and gets its own code, so a caller can tell a missing frame
    // from a failed query, which is any other nonzero result.
    if (w == 1)
        return static_cast<int32_t>(KZ_ERR_VIN_TIMEOUT);
    if (w != 0) {
        KZ_ISP_LOG_ERR("pipe %d query itp frame done irq failed.\n", pipe);
        return static_cast<int32_t>(VIN_ERR_IRQ_QUERY);
    }
    // The result of the read is not checked. Starting from zeros keeps both optional steps below
    // switched off unless the call fills in their bits.
    uint8_t key[4] = {0, 0, 0, 0};
    isp_fw_pipe_ctrl_get(pipe, key);
    // Byte 1 of the key gates two steps independently: bit 7 the histogram, bit 1 the 3A
    // statistics. For example 0x82 runs both, while 0x02 skips the histogram and still runs 3A.
    if (key[1] & 0x80u) {
        isp_stat_get_arg buf{};
        buf.pipe = pipe;
        const int32_t g = ISP_SYS_RLTM_HIST_BUF_GET(pipe, &buf);
        if (g < 0) {
            KZ_ISP_LOG_ERR("get rltm hist buffer failed.\n");
            return kFailed;
        }
        // A wait that timed out handed no buffer: nothing to read or give back.
        if (g == 0) {
            // the tone-mapping record is read in place
            kz_isp_pdb_lock(pipe);
            // The 64-bit buffer address goes in as two halves, low word first: 0x123456789 is
            // passed as 0x23456789 and 0x1.
            isp_itp_get_rltm_hist_data(pipe, 0, static_cast<uint32_t>(buf.entry[0].addr),
                                       static_cast<uint32_t>(buf.entry[0].addr >> 32), &p->tStat);
            kz_isp_pdb_unlock(pipe);
            // The buffer goes back to the driver only after the histogram has been read out of it,
            // and outside the database lock.
            if (ISP_SYS_RLTM_HIST_BUF_RELEASE(pipe, &buf) < 0) {
                KZ_ISP_LOG_ERR("release rltm hist buffer failed.\n");
                return kFailed;
            }
        }
    }
    if (key[1] & 0x02u) {
        // The statistics step reads the focus and tone-mapping records in
        // place; it takes the statistics lock inside the database's.
        kz_isp_pdb_lock(pipe);
        // Runs ahead of the module list because modInput hands the modules this same statistics
        // context.
        isp_fw_alg_3a_run(pipe, &p->tStat);
        kz_isp_pdb_unlock(pipe);
    }
    if (p->pModCtx) {
        // The modules read their stored records in place: no Set lands in
        // one while the list runs.
        IspFwModInput in = modInput(pipe, p);
        kz_isp_pdb_lock(pipe);
        const uint32_t m = kz_isp_fw_mod_process(p->pModCtx, &in);
        kz_isp_pdb_unlock(pipe);
        // The result is unsigned, so failure is recognised by its top bit: 0x80010180 becomes
        // negative and ends the step, while a small positive value lets the frame continue.
        if (static_cast<int32_t>(m) < 0) {
            KZ_ISP_LOG_ERR("isp mod process failed.\n");
            return -1;
        }
    }
    // Comes last, so the registers are synced after the modules have run for this frame; a failed
    // module run returns before this point. The outcome of the sync does not change the return
    // value.
    if (p->nSnsRegistered)
        isp_sns_proc_regs_sync_cfg(pipe);
    return 0;
}

// Takes a pipe from state 4 to state 2, not back to 3. KZ_ISP_Open wants state 3, which
// KZ_VIN_SetPipeAttr and KZ_VIN_SetChnAttr grant from state 2 once both attribute records are
// valid.
int32_t KZ_ISP_Close(uint8_t pipe) {
    if (badPipe(pipe))
        return kRange;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    int32_t r = pipeState(pipe, &p, &st);
    if (r != 0)
        return r;
    if (st.busy == 1) {
        KZ_ISP_LOG_ERR("isp pipe %d sth is processing.\n", pipe);
        return kBusy;
    }
    if (st.state != 4) {
        KZ_ISP_LOG_ERR("isp pipe %d state error:%d.\n", pipe, st.state);
        return kState;
    }
    _isp_fsm_state_set(p->pFsm, 1, 2);
    // The teardown continues past a failed module destroy: the error is logged, the pointer is
    // dropped, and r starts again at 0, so the return value speaks for the statistics step alone.
    if (p->pModCtx && (r = static_cast<int32_t>(kz_isp_fw_mod_destory(p->pModCtx))) != 0)
        KZ_ISP_LOG_ERR("return:[%x]:%s\n", static_cast<unsigned>(r), "ISP fw mod destroy failed");
    p->pModCtx = nullptr;
    r = 0;
    if (p->nStatCreated && (r = isp_fw_stat_destory(pipe, &p->tStat)) != 0)
        KZ_ISP_LOG_ERR("return:[%x]:%s\n", static_cast<unsigned>(r), "ISP stat destory failed");
    p->nStatCreated = 0;
    // State 2 is entered even when a destroy step reported an error, so the pipe does not stay
    // busy.
    _isp_fsm_state_set(p->pFsm, 0, 2);
    return r;
}

// Waits up to timeoutMs for the 3A statistics write of a pipe in state 5 or 6. The second
// parameter is ignored, and the result of the wait is returned unconverted.
int32_t KZ_ISP_GetIRQTimeOut(uint8_t pipe, uint32_t, uint32_t timeoutMs) {
    if (badPipe(pipe))
        return kRange;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    int32_t r = pipeState(pipe, &p, &st);
    if (r != 0)
        return r;
    if (st.busy == 1)
        return kBusy;
    if (st.state != 5 && st.state != 6)
        return kState;
    r = isp_af_get_3a_write_done(&p->tStat, timeoutMs);
    if (r != 0)
        KZ_ISP_LOG_ERR("wait 3a stats write done timeout.\n");
    return r;
}

int32_t KZ_ISP_SetPubAttr(uint8_t pipe, const KZ_ISP_PUB_ATTR_T *attr) {
    if (nullPtr(attr))
        return kNull;
    if (badPipe(pipe))
        return kRange;
    // The offset is the only member of the attribute used here; the database's own code is
    // returned as it is.
    return static_cast<int32_t>(kz_isp_pdb_set_offset(pipe, attr->nOffset));
}

int32_t KZ_ISP_GetPubAttr(uint8_t pipe, KZ_ISP_PUB_ATTR_T *attr) {
    if (nullPtr(attr))
        return kNull;
    if (badPipe(pipe))
        return kRange;
    // The database yields two offsets and only the first is reported. Both start at 0 so that the
    // caller never receives an uninitialised value.
    uint16_t first = 0, second = 0;
    kz_isp_pdb_get_offset(pipe, &first, &second);
    attr->nOffset = first;
    return 0;
}

int32_t KZ_ISP_GetVersion(uint8_t pipe, KZ_ISP_VERSION_T *version) {
    if (nullPtr(version))
        return kNull;
    if (badPipe(pipe))
        return kRange;
    // The zero fill together with copying at most size - 1 characters keeps both strings
    // terminated, whatever their length.
    memset(version, 0, sizeof *version);
    version->nMajor = 0;
    version->nMinor = 1;
    version->nPatch = 0;
    strncpy(version->szBuildTime, "Apr 25 2023 19:51:15", sizeof version->szBuildTime - 1);
    strncpy(version->szVersion, "KZ580_ISP_V0.1.0", sizeof version->szVersion - 1);
    return 0;
}

// The store's code, or 0x80010180 when the driver refuses the configuration.
int32_t KZ_ISP_Set3AStatConfig(uint8_t pipe, const KZ_ISP_3A_STAT_CFG_T *cfg) {
    if (nullPtr(cfg))
        return kNull;
    if (badPipe(pipe))
        return kRange;
    // The database takes the settings first, and if it refuses them the driver is not called. Its
    // own code is returned in that case.
    isp_3a_stat_pdb_t rec{cfg->eStatMode, cfg->eStatFrameType};
    const uint32_t s = kz_cam_pdb_set_3a_stat_cfg(pipe, &rec);
    if (s != 0)
        return static_cast<int32_t>(s);
    // The driver expects three words in this order: pipe, statistics mode, frame type.
    const uint32_t words[3] = {pipe, cfg->eStatMode, cfg->eStatFrameType};
    if (ISP_SYS_3A_STATS_CONFIG(pipe, words) != 0)
        return kFailed;
    return 0;
}

int32_t KZ_ISP_Get3AStatConfig(uint8_t pipe, KZ_ISP_3A_STAT_CFG_T *cfg) {
    if (nullPtr(cfg))
        return kNull;
    if (badPipe(pipe))
        return kRange;
    isp_3a_stat_pdb_t rec{};
    kz_cam_pdb_get_3a_stat_cfg(pipe, &rec);
    cfg->eStatMode = rec.nMode;
    cfg->eStatFrameType = rec.nWord1;
    return 0;
}

int32_t KZ_ISP_SetModuleControl(uint8_t, const uint8_t *) { return 0; }

int32_t KZ_ISP_GetModuleControl(uint8_t pipe, uint8_t key[4]) {
    if (nullPtr(key))
        return kNull;
    if (pipe >= KZ_VIN_MAX_PIPE) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", pipe);
        return kRange;
    }
    // Reads the key stored in the camera database, whereas KZ_ISP_Run takes its key from
    // isp_fw_pipe_ctrl_get.
    return static_cast<int32_t>(kz_cam_pdb_get_pipe_ctrl(pipe, key));
}

// Defines one exported register function per algorithm library. The glue function receives the
// module context, or null when the pipe has no context or is not open, so registration is also
// passed on before KZ_ISP_Open. A -1 from the glue becomes kFailed through libCode. The unregister
// macro below maps -1 only where its lsc argument is true.
#define VIN_REG_LIB(api, glue, text)                                                                                   \
    int32_t api(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs) {                                                   \
        if (badPipe(pipe))                                                                                             \
            return kRange;                                                                                             \
        if (nullPtr(funcs))                                                                                            \
            return kNull;                                                                                              \
        VinPipeCtx *p = isp_fw_vin_pipe(pipe);                                                                         \
        const int32_t r = glue(pipe, p ? p->pModCtx : nullptr, funcs);                                                 \
        if (r != 0) {                                                                                                  \
            KZ_ISP_LOG_ERR("Error [%x]: %s\n", static_cast<unsigned>(r), text);                                        \
            return libCode(r);                                                                                         \
        }                                                                                                              \
        return 0;                                                                                                      \
    }
VIN_REG_LIB(KZ_ISP_RegisterAeLibCallback, kz_isp_alg_ae_regLib, "Register AeLib failed")
VIN_REG_LIB(KZ_ISP_RegisterAwbLibCallback, isp_alg_awb_regLib, "Register AwbLib failed")
VIN_REG_LIB(KZ_ISP_RegisterCAfLibCallback, isp_alg_caf_regLib, "Register cafLib failed")
VIN_REG_LIB(KZ_ISP_RegisterLscLibCallback, isp_alg_lsc_regLib, "Register LscLib failed")

#define VIN_UNREG_LIB(api, glue, text, lsc)                                                                            \
    int32_t api(uint8_t pipe) {                                                                                        \
        if (badPipe(pipe))                                                                                             \
            return kRange;                                                                                             \
        VinPipeCtx *p = isp_fw_vin_pipe(pipe);                                                                         \
        const int32_t r = glue(pipe, p ? p->pModCtx : nullptr);                                                        \
        if (r != 0) {                                                                                                  \
            KZ_ISP_LOG_ERR("%s\n", text);                                                                              \
            return lsc ? libCode(r) : r;                                                                               \
        }                                                                                                              \
        return 0;                                                                                                      \
    }
VIN_UNREG_LIB(KZ_ISP_UnRegisterAeLibCallback, kz_isp_alg_ae_unregLib, "unRegister AeLib failed", false)
VIN_UNREG_LIB(KZ_ISP_UnRegisterAwbLibCallback, isp_alg_awb_unregLib, "unRegister AwbLib failed", false)
VIN_UNREG_LIB(KZ_ISP_UnRegisterCAfLibCallback, isp_alg_caf_unregLib, "unRegister cafLib failed", false)
VIN_UNREG_LIB(KZ_ISP_UnRegisterLscLibCallback, isp_alg_lsc_unregLib, "unRegister LscLib failed", true)

} // extern "C"
