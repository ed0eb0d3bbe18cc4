// The video-input attributes: checked, stored in the camera parameter
// database and, where the driver needs them, handed over.
#include <string.h>

#include "kz_instract_pdb.h"
#include "kz_isp_fw_dev.h"
#include "kz_isp_fw_npu.h"
#include "kz_isp_hal.h"
#include "kz_isp_vin.h"

namespace {

constexpr int32_t kRange = static_cast<int32_t>(KZ_ERR_VIN_ILLEGAL_PARAM);
constexpr int32_t kNull = static_cast<int32_t>(KZ_ERR_VIN_NULL_PTR);
constexpr int32_t kFailed = static_cast<int32_t>(KZ_ERR_VIN_FAILED);
constexpr int32_t kState = static_cast<int32_t>(KZ_ERR_VIN_STATE);
constexpr int32_t kBusy = static_cast<int32_t>(KZ_ERR_VIN_BUSY);

// The upper bound is inclusive, so callers pass a count minus one: outOfRange(tx, 2) lets 0, 1 and
// 2 through. The value is unsigned and needs no lower check.
bool outOfRange(uint32_t v, uint32_t hi) {
    if (v <= hi)
        return false;
    KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(v), 0,
                   static_cast<int>(hi));
    return true;
}
bool isNull(const void *p) {
    if (p)
        return false;
    KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
    return true;
}
// Logs and yields kFailed in one expression, so that a caller can write it straight into a return
// or an assignment.
int32_t failed(const char *text) {
    KZ_ISP_LOG_ERR("%s\n", text);
    return kFailed;
}
// The global context is null before KZ_VIN_Init, so its presence is the test for calls that belong
// to a device or an output and have no pipe state to check.
bool initialised() { return isp_fw_vin_ctx() != nullptr; }

// Looks at the library-wide state machine, not at one pipe's. A missing context, a missing machine
// or a failed read all count as not busy, so getters that need a pipe still go through pipeIn
// afterwards.
bool globalBusy() {
    VinGlobalCtx *c = isp_fw_vin_ctx();
    IspFsmState s{};
    return c && c->isp_fw_fsm && _isp_fsm_state_get(c->isp_fw_fsm, &s) == 0 && s.busy == 1;
}

// The pipe in one of the states of `mask`, not busy.
int32_t pipeIn(uint32_t pipe, uint32_t mask, VinPipeCtx **out, IspFsmState *st) {
    // Bit n of the mask stands for state n. With the mask 0x0C, states 2 and 3 pass, while state 4
    // gives 0x10 & 0x0C = 0 and is refused with kState.
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p || !p->pFsm) {
        isNull(nullptr);
        return kNull;
    }
    if (_isp_fsm_state_get(p->pFsm, st) != 0) {
        KZ_ISP_LOG_ERR("fsm get state failed\n");
        return kFailed;
    }
    // Busy is tested before the state, because the state kept during a transition says nothing
    // final: KZ_ISP_Open, for one, still shows 3 while it works.
    if (st->busy == 1) {
        KZ_ISP_LOG_ERR("isp pipe %d sth is processing.\n", pipe);
        return kBusy;
    }
    if (!(mask & (1u << st->state))) {
        KZ_ISP_LOG_ERR("isp pipe %d state error:%d.\n", pipe, st->state);
        return kState;
    }
    *out = p;
    // The pipe pointer is handed out only here, after each check has passed, whereas the state
    // record is already filled when the busy or state check refuses.
    return 0;
}

// States 2 to 6, that is 0x7C: the attributes may be read, and channels changed, from state 2 up
// to a running pipe.
constexpr uint32_t kFrom2 = (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6);

// True once both the pipe and the channel record are marked valid. This is the condition for
// moving from state 2 to 3, and both setters test it, so the two attributes may be set in either
// order and the later one makes the move.
bool bothSet(uint32_t pipe) {
    isp_pipe_pdb_t *pr = nullptr;
    isp_chn_pdb_t *cr = nullptr;
    return kz_cam_pdb_get_pipe_attr_inner(pipe, &pr) == 0 && pr && pr->bValid &&
           kz_cam_pdb_get_chn_attr_inner(pipe, &cr) == 0 && cr && cr->bValid;
}

} // namespace

extern "C" {

int32_t KZ_VIN_SetSnsAttr(uint8_t pipe, const KZ_VIN_SNS_ATTR_T *attr) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (isNull(attr))
        return kNull;
    if (!initialised())
        return kNull;
    // The sensor is switched first and the attribute stored only if that worked, so the database
    // does not describe a mode the sensor refused.
    if (isp_sns_proc_switch_mode(pipe, attr) != 0)
        return failed("isp set sensor mode failed.");
    if (kz_cam_pdb_set_sns_attr(pipe, attr) != 0)
        return failed("cam pdb set sensor failed");
    return 0;
}

int32_t KZ_VIN_GetSnsAttr(uint8_t pipe, KZ_VIN_SNS_ATTR_T *attr) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (isNull(attr))
        return kNull;
    // The library-wide machine is asked before the pipe's own, so a global transition also holds
    // off this read.
    if (globalBusy()) {
        KZ_ISP_LOG_ERR("isp pipe %d fw_fsm is busy.\n", pipe);
        return kBusy;
    }
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    // States 4 to 6 only: the sensor attribute can be read back once KZ_ISP_Open has succeeded.
    int32_t r = pipeIn(pipe, (1u << 4) | (1u << 5) | (1u << 6), &p, &st);
    if (r != 0)
        return r;
    return kz_cam_pdb_get_sns_attr(pipe, attr) != 0 ? kFailed : 0;
}

// Checks the attribute, stores it, then fetches the stored record and gives that to the driver.
// The driver call takes the database's isp_dev_pdb_t and not the public structure, which is why
// the store must come first.
int32_t KZ_VIN_SetDevAttr(uint8_t dev, const KZ_VIN_DEV_ATTR_T *attr) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(attr) || !initialised())
        return kNull;
    if (outOfRange(attr->eSkipFrame, 2))
        return kRange;
    // Patterns 0 to 3 are accepted. A larger one returns kFailed, unlike the skip-frame check
    // above, which returns the range code.
    if (attr->eBayerPattern > 3) {
        KZ_ISP_LOG_ERR("eBayerPattern:%d not support\n", attr->eBayerPattern);
        return kFailed;
    }
    if (kz_cam_pdb_set_dev_attr(dev, attr) != 0)
        return failed("cam pdb set dev failed");
    isp_dev_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_dev_attr_inner(dev, &rec) != 0 || !rec)
        return failed("cam pdb set dev failed");
    if (ISP_SYS_DEV_ATTR_SET(dev, rec) != 0)
        return failed("ISP_SYS_DEV_ATTR_SET failed");
    return 0;
}

int32_t KZ_VIN_GetDevAttr(uint8_t dev, KZ_VIN_DEV_ATTR_T *attr) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(attr) || !initialised())
        return kNull;
    return kz_cam_pdb_get_dev_attr(dev, attr) != 0 ? kFailed : 0;
}

// A pipe whose ISP is open keeps its state: the new channels reach the
// driver and the scaler, and the module context stays the one it has.
int32_t KZ_VIN_SetChnAttr(uint8_t pipe, const KZ_VIN_CHN_ATTR_T *attr) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (isNull(attr))
        return kNull;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    int32_t r = pipeIn(pipe, kFrom2, &p, &st);
    if (r != 0)
        return r;
    // Checks each enabled channel before anything is stored, so a bad entry late in the list
    // cannot leave the earlier ones applied. Disabled entries are not looked at and may hold any
    // sizes.
    for (uint32_t c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        const KZ_VIN_CHN_ENTRY_T &e = attr->tChnAttr[c];
        if (!e.bEnable)
            continue;
        // A stride has to cover the width and be a multiple of 8. For a width of 1918, a stride of
        // 1918 passes the first test and fails the second with remainder 6, while 1920 passes
        // both.
        if (e.nWidthStride < e.nWidth)
            return failed("WidthStride should lager than wdith");
        if (e.nWidthStride % 8 != 0)
            return failed("WidthStride should aligan with 8");
    }
    // Raises the busy flag without changing the state. From here to the matching call at the end
    // there must be no early return, or the pipe would stay busy; that is why the steps form one
    // else-if chain that collects its result in r.
    _isp_fsm_state_set(p->pFsm, 1, st.state);
    r = 0;
    isp_chn_pdb_t *rec = nullptr;
    if (kz_cam_pdb_set_chn_attr(pipe, attr) != 0) {
        // States 5 and 6, the ones KZ_ISP_Run accepts, get the driver's update call in this chain;
        // states 2 to 4 get the plain set call.
        r = failed(st.state >= 5 ? "cam pdb update chn  attr failed" : "cam pdb set chn failed");
    } else if (kz_cam_pdb_get_chn_attr_inner(pipe, &rec) != 0 || !rec) {
        r = failed("cam pdb get pipe chn attr failed");
    } else if ((st.state >= 5 ? ISP_SYS_CHN_ATTR_UPDATE(pipe, rec, sizeof *rec) : ISP_SYS_CHN_ATTR_SET(pipe, rec, sizeof *rec)) != 0) {
        r = failed("ISP_SYS_CHN_ATTR_SET failed");
    } else if (kz_isp_mod_yuv_scale_update(pipe) != 0) {
        r = failed("kz_isp_mod_yuv_scale_update set chn failed");
    }
    // The state moves only from 2 to 3, and only when each step succeeded and the pipe attribute
    // is valid as well. A pipe in state 5 stays in 5, and a failed call leaves the state as it
    // was.
    uint32_t next = st.state;
    if (r == 0 && st.state == 2 && bothSet(pipe))
        next = 3;
    _isp_fsm_state_set(p->pFsm, 0, next);
    return r;
}

int32_t KZ_VIN_GetChnAttr(uint8_t pipe, KZ_VIN_CHN_ATTR_T *attr) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (isNull(attr))
        return kNull;
    if (globalBusy()) {
        KZ_ISP_LOG_ERR("isp pipe %d fw_fsm is busy.\n", pipe);
        return kBusy;
    }
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    int32_t r = pipeIn(pipe, kFrom2, &p, &st);
    if (r != 0)
        return r;
    return kz_cam_pdb_get_chn_attr(pipe, attr) != 0 ? kFailed : 0;
}

// Sets the size, format and sensor mode of a pipe that is not open yet. Like KZ_VIN_SetChnAttr it
// holds the busy flag across the database and driver steps and may lift the pipe to state 3.
int32_t KZ_VIN_SetPipeAttr(uint8_t pipe, const KZ_VIN_PIPE_ATTR_T *attr) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (isNull(attr))
        return kNull;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    // Only states 2 and 3 are accepted: unlike the channels, the pipe attribute cannot be changed
    // once KZ_ISP_Open has moved the pipe to 4.
    int32_t r = pipeIn(pipe, (1u << 2) | (1u << 3), &p, &st);
    if (r != 0)
        return r;
    // A stride of 0 passes without the comparison; any other stride must be at least the width.
    if (attr->nWidthStride != 0 && attr->nWidthStride < attr->nWidth)
        return failed("Pipe WidthStride should lager than wdith");
    // Sensor mode 0 (a camera configuration without HDR) is the linear
    // mode: one exposure.
    KZ_VIN_PIPE_ATTR_T linear;
    if (attr->eSnsMode == 0) {
        // The caller's structure is const, so the mode is changed in a copy. The copy is declared
        // outside this block because attr points to it until the end of the function.
        linear = *attr;
        linear.eSnsMode = 1;
        attr = &linear;
    }
    // Mode 0 has already become 1, so a caller may pass 0 to 3. A negative result from the format
    // conversion means the pixel format has no private counterpart. These checks come before the
    // busy flag is raised, so they can return directly.
    if (attr->eSnsMode < 1 || attr->eSnsMode > 3 || attr->nWidth == 0 || attr->nHeight == 0 ||
        kz_cam_comm_fmt_2_priv_fmt(static_cast<int32_t>(attr->ePxlFmt)) < 0)
        return failed("cam pdb set pipe failed");
    // From here on there is a single way out, through the call that lowers the flag. The chain
    // below stops at its first failure and keeps that code in r.
    _isp_fsm_state_set(p->pFsm, 1, st.state);
    isp_pipe_pdb_t *rec = nullptr;
    r = 0;
    if (kz_cam_pdb_set_pipe_attr(pipe, attr) != 0)
        r = failed("cam pdb set pipe failed");
    else if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec)
        r = failed("cam pdb get pipe attr failed");
    else if (ISP_SYS_PIPE_ATTR_SET(pipe, rec) != 0)
        r = failed("ISP_SYS_PIPE_ATTR_SET failed");
    else if (kz_instract_pdb_npu_update_partion_param(pipe, attr->nWidth, attr->nHeight) != 0)
        r = failed("update partation param failed");
    // With each step done and the channels valid too, state 2 becomes 3 and state 3 stays 3.
    // Without valid channels, or after a failure, the pipe keeps its state.
    uint32_t next = st.state;
    if (r == 0 && bothSet(pipe))
        next = 3;
    _isp_fsm_state_set(p->pFsm, 0, next);
    return r;
}

int32_t KZ_VIN_GetPipeAttr(uint8_t pipe, KZ_VIN_PIPE_ATTR_T *attr) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (isNull(attr))
        return kNull;
    if (globalBusy())
        return kBusy;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    int32_t r = pipeIn(pipe, kFrom2, &p, &st);
    if (r != 0)
        return r;
    if (kz_cam_pdb_get_pipe_attr(pipe, attr) != 0)
        return failed("cam pdb set pipe failed");
    // Replaces the stride read from the database, so a caller sees the width in both members.
    attr->nWidthStride = attr->nWidth;
    return 0;
}

int32_t KZ_VIN_SetPipeDumpAttr(uint8_t pipe, const KZ_VIN_DUMP_ATTR_T *attr) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    // Needs the pipe's context but tests neither its state nor its busy flag, whereas the matching
    // getter wants state 2 or higher.
    if (isNull(attr) || !isp_fw_vin_pipe(pipe))
        return kNull;
    if (kz_cam_pdb_set_pipe_dump_attr(pipe, 0, attr) != 0)
        return kFailed;
    // The database takes the public structure, but the driver takes this short record of pipe,
    // depth and enable flag.
    isp_fifo_depth_arg rec{pipe, attr->nDepth, attr->bEnable};
    return ISP_SYS_DUMP_ATTR_SET(&rec) != 0 ? kFailed : 0;
}

int32_t KZ_VIN_GetPipeDumpAttr(uint8_t pipe, KZ_VIN_DUMP_ATTR_T *attr) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (isNull(attr))
        return kNull;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    int32_t r = pipeIn(pipe, kFrom2, &p, &st);
    if (r != 0)
        return r;
    return kz_cam_pdb_get_pipe_dump_attr(pipe, 0, attr) != 0 ? kFailed : 0;
}

int32_t KZ_VIN_SetSnsDumpAttr(uint8_t dev, const KZ_VIN_DUMP_ATTR_T *attr) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(attr) || !initialised())
        return kNull;
    // Only the value 1 starts the raw dump; anything else stops it. In both branches the hardware
    // step comes first and the attribute is stored only after it succeeded, so the database
    // follows what the device is doing.
    if (attr->bEnable == 1) {
        if (isp_fw_dev_sif_dump_raw_start(dev) != 0)
            return failed("Vin write data enable failed.\n");
        if (kz_cam_pdb_set_sns_dump_attr(dev, attr) != 0)
            return failed("sns pdb set fail.\n");
        return 0;
    }
    if (isp_fw_dev_sif_dump_raw_stop(dev) != 0)
        return failed("Vin write data disable failed.\n");
    return kz_cam_pdb_set_sns_dump_attr(dev, attr) != 0 ? failed("sns pdb set fail.\n") : 0;
}

int32_t KZ_VIN_GetSnsDumpAttr(uint8_t dev, KZ_VIN_DUMP_ATTR_T *attr) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(attr) || !initialised())
        return kNull;
    return kz_cam_pdb_get_sns_dump_attr(dev, attr) != 0 ? failed("get pdb sns attr failed.\n") : 0;
}

int32_t KZ_VIN_SetNonImageAttr(uint8_t dev, const KZ_VIN_DUMP_ATTR_T *attr) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(attr) || !initialised())
        return kNull;
    // Follows the same order as the raw dump: start on exactly 1, otherwise stop, and store only
    // after the device step succeeded. The message is chosen by the same test, so it names the
    // step that was tried.
    if (attr->bEnable == 1 ? isp_fw_dev_sif_dump_info_start(dev) != 0 : isp_fw_dev_sif_dump_info_stop(dev) != 0)
        return failed(attr->bEnable == 1 ? "Vin write data enable failed.\n" : "Vin write data disable failed.\n");
    return kz_cam_pdb_set_sns_non_img_attr(dev, attr) != 0 ? failed("sns non_img pdb set fail.\n") : 0;
}

int32_t KZ_VIN_GetNonImageAttr(uint8_t dev, KZ_VIN_DUMP_ATTR_T *attr) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(attr) || !initialised())
        return kNull;
    return kz_cam_pdb_get_sns_non_img_attr(dev, attr) != 0 ? failed("get pdb sns non_img attr failed.\n") : 0;
}

int32_t KZ_VIN_SetOutAttr(uint8_t tx, const KZ_VIN_OUT_ATTR_T *attr) {
    // Outputs 0 to 2 have an attribute record that can be set, while KZ_VIN_SetDevBindTx binds
    // devices to outputs 0 and 1 only.
    if (outOfRange(tx, 2))
        return kRange;
    if (isNull(attr) || !initialised())
        return kNull;
    // Zeroed first so that the members not copied from the public structure are stored as 0. The
    // setting goes to the database alone; this function makes no driver call.
    kz_cam_vout_attr_t rec{};
    rec.nMode = attr->nMode;
    rec.nWord0 = attr->nWord0;
    rec.nWord1 = attr->nWord1;
    return kz_cam_pdb_set_vout_attr(tx, &rec) != 0 ? failed("vin set out failed") : 0;
}

int32_t KZ_VIN_GetOutAttr(uint8_t tx, KZ_VIN_OUT_ATTR_T *attr) {
    if (outOfRange(tx, 2))
        return kRange;
    if (isNull(attr) || !initialised())
        return kNull;
    kz_cam_vout_attr_t rec{};
    if (kz_cam_pdb_get_vout_attr(tx, &rec) != 0)
        return failed("vin get out failed");
    // Clears the members that have no counterpart in the record. It runs only after a successful
    // read, so a failed call leaves the caller's structure untouched.
    memset(attr, 0, sizeof *attr);
    attr->nMode = rec.nMode;
    attr->nWord0 = rec.nWord0;
    attr->nWord1 = rec.nWord1;
    return 0;
}

int32_t KZ_VIN_SetRunMode(uint8_t pipe, uint32_t mode) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (!isp_fw_vin_pipe(pipe)) {
        isNull(nullptr);
        return kNull;
    }
    // The driver is asked first, so a mode it refuses is not stored and KZ_VIN_GetRunMode goes on
    // reporting the previous one.
    if (ISP_SYS_RUN_MODE_SET(pipe, mode) != 0)
        return failed("ISP_SYS_RUN_MODE_SET failed");
    if (kz_cam_pdb_set_pipe_run_mode(pipe, mode) != 0)
        return failed("cam pdb set run mode failed");
    return 0;
}

int32_t KZ_VIN_GetRunMode(uint8_t pipe, uint32_t *mode) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (isNull(mode))
        return kNull;
    // The run mode is read from the pipe's attribute record, and a missing context or record is
    // reported as kNull.
    isp_pipe_pdb_t *rec = nullptr;
    if (!isp_fw_vin_pipe(pipe) || kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec)
        return kNull;
    *mode = rec->nRunMode;
    return 0;
}

int32_t KZ_VIN_SetPipeFrameSource(uint8_t pipe, uint32_t index, uint32_t source) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p) {
        isNull(nullptr);
        return kNull;
    }
    // An index beyond 2 returns the not-supported code and not the range code. The check also
    // protects nFrameSrc, which has three entries.
    if (index > 2) {
        KZ_ISP_LOG_ERR("KZ_VIN_SetPipeFrameSource failed\n");
        return static_cast<int32_t>(VIN_ERR_NOT_SUPPORT);
    }
    // The driver numbers the sources differently: public index 2 is sent as 3, while 0 and 1 go
    // through unchanged. The local array keeps the public index.
    if (ISP_SYS_PIPE_SOURCE_SET(pipe, index == 2 ? 3 : index, source) != 0) {
        KZ_ISP_LOG_ERR("KZ_VIN_SetPipeFrameSource failed\n");
        return kFailed;
    }
    // Remembered only once the driver has accepted the source, because the getter answers from
    // this array and does not ask the driver.
    p->nFrameSrc[index] = source;
    return 0;
}

int32_t KZ_VIN_GetPipeFrameSource(uint8_t pipe, uint32_t index, uint32_t *source) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    if (isNull(source))
        return kNull;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p)
        return kNull;
    if (index > 2) {
        KZ_ISP_LOG_ERR("KZ_VIN_GetPipeFrameSource failed\n");
        return static_cast<int32_t>(VIN_ERR_NOT_SUPPORT);
    }
    *source = p->nFrameSrc[index];
    return 0;
}

int32_t KZ_VIN_SetDevBindPipe(uint8_t dev, const KZ_VIN_DEV_BIND_PIPE_T *bind) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(bind) || !initialised())
        return kNull;
    // The count may equal KZ_VIN_MAX_PIPE, hence no minus one here. A count of 0 is accepted too,
    // and the loop below then checks nothing.
    if (outOfRange(bind->nNum, KZ_VIN_MAX_PIPE))
        return kRange;
    // Checks each listed pipe before the binding is stored. A single pipe that is out of range,
    // busy or outside states 2 and 3 refuses the whole list, so no open pipe is bound anew and no
    // binding is half applied.
    for (uint32_t i = 0; i < bind->nNum; ++i) {
        if (outOfRange(bind->nPipeId[i], KZ_VIN_MAX_PIPE - 1))
            return kRange;
        VinPipeCtx *p = nullptr;
        IspFsmState st{};
        int32_t r = pipeIn(bind->nPipeId[i], (1u << 2) | (1u << 3), &p, &st);
        if (r != 0)
            return r;
    }
    isp_dev_bind_pdb_t *rec = nullptr;
    // Stores the binding, then fetches the database's own record for it, since that is the form
    // the driver call takes.
    if (kz_cam_pdb_set_dev_bind_attr(dev, bind) != 0 || kz_cam_get_dev_bind_handle(dev, &rec) != 0 || !rec)
        return failed("cam pdb set dev bind pipe failed");
    return ISP_SYS_DEV_BIND_PIPE_SET(rec) != 0 ? failed("cam pdb set dev bind pipe failed") : 0;
}

int32_t KZ_VIN_GetDevBindPipe(uint8_t dev, KZ_VIN_DEV_BIND_PIPE_T *bind) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(bind) || !initialised())
        return kNull;
    return kz_cam_pdb_get_dev_bind_attr(dev, bind) != 0 ? kFailed : 0;
}

int32_t KZ_VIN_SetDevBindTx(uint8_t dev, uint8_t tx) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1) || outOfRange(tx, 1))
        return kRange;
    if (!initialised())
        return kNull;
    isp_vout_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_vout_attr_inner(tx, &rec) != 0 || !rec)
        return failed("get vout attr failed.\n");
    // Written straight into the database's record: nByte13 marks the output as bound and nWord8
    // holds the device. Binding another device to the same output replaces the first one.
    rec->nByte13 = 1;
    rec->nWord8 = dev;
    return 0;
}

int32_t KZ_VIN_GetDevBindTx(uint8_t dev, uint8_t *tx) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(tx) || !initialised())
        return kNull;
    // Searches both outputs and reports the lowest one bound to the device. The nByte13 test
    // matters for device 0: without it, an unbound record with 0 in nWord8 would pass for a match.
    for (uint8_t t = 0; t < 2; ++t) {
        isp_vout_pdb_t *rec = nullptr;
        if (kz_cam_pdb_get_vout_attr_inner(t, &rec) == 0 && rec && rec->nByte13 && rec->nWord8 == dev) {
            *tx = t;
            return 0;
        }
    }
    return failed("isp dev bind csitx get faild.\n");
}

int32_t KZ_VIN_SetChnDayNightMode(uint8_t pipe, uint8_t chn, uint32_t mode) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(chn, KZ_VIN_MAX_CHN - 1))
        return kRange;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    // Day and night mode can be changed or read only in states 5 and 6, the states in which
    // KZ_ISP_Run processes frames.
    int32_t r = pipeIn(pipe, (1u << 5) | (1u << 6), &p, &st);
    if (r != 0)
        return r;
    // The database comes first here, and the driver is called only if the mode could be stored.
    if (kz_cam_pdb_set_daynight_mode(pipe, chn, mode) != 0)
        return failed("set pdb  daynight failed\n");
    return ISP_SYS_DAYNIGHT_MODE_SET(pipe, chn, mode) != 0 ? failed("ISP_SYS_DAYNIGHT_MODE_SET failed") : 0;
}

int32_t KZ_VIN_GetChnDayNightMode(uint8_t pipe, uint8_t chn, uint32_t *mode) {
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(chn, KZ_VIN_MAX_CHN - 1))
        return kRange;
    if (isNull(mode))
        return kNull;
    VinPipeCtx *p = nullptr;
    IspFsmState st{};
    int32_t r = pipeIn(pipe, (1u << 5) | (1u << 6), &p, &st);
    if (r != 0)
        return r;
    return kz_cam_pdb_get_daynight_mode(pipe, chn, mode) != 0 ? kFailed : 0;
}

int32_t KZ_VIN_QueryDevState(uint8_t dev, KZ_VIN_DEV_STATE_T *state) {
    if (outOfRange(dev, KZ_VIN_MAX_DEV - 1))
        return kRange;
    if (isNull(state) || !initialised())
        return kNull;
    // The stored device record is needed for its work mode, which selects the queue to be queried.
    isp_dev_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_dev_attr_inner(dev, &rec) != 0 || !rec)
        return failed("cam pdb query statue failed");
    isp_dev_state_arg q{};
    q.status = rec->eDevWorkMode == 1 ? 1 : 0; // the SIF queue for a device in work mode 1
    q.dev = dev;
    if (ISP_SYS_DEV_STATUE_QUEUE(dev, &q) != 0)
        return failed("cam pdb query statue failed");
    memcpy(state->nCount, q.state, sizeof state->nCount);
    // The state is 2 when either of the first two counters is nonzero and 1 when both are zero:
    // counters 0 and 3 give 2, counters 0 and 0 give 1.
    state->eState = q.state[0] || q.state[1] ? 2 : 1;
    return 0;
}

} // extern "C"
