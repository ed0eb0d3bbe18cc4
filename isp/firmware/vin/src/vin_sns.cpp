// The sensor object of each pipe: registration, the wrappers through which
// the library calls the sensor, and the sensor steps of a pipe's life.
#include <stdlib.h>
#include <string.h>

#include "kz_isp_hal.h"
#include "kz_isp_pdb.h"
#include "kz_isp_vin.h"

namespace {

// Keeps one heap-allocated sensor context per pipe and routes the library's sensor calls through
// the callbacks stored in it. Registration creates or clears the context and copies the callbacks;
// until then, and after unregistering, the wrappers find no context and return kNull. The larger
// steps (start, stop, mode switch, register sync) are built from these wrappers and pass results
// on to the database and the driver. The array owns the contexts, so pointers handed out into one
// die when the sensor is unregistered. Nothing here takes a lock, so callers have to keep
// registration apart from use.
SensorCtx *g_sns[KZ_VIN_MAX_PIPE];
// Per pipe {mode last applied by the switch, mode last applied at init}.
uint32_t g_testPattern[KZ_VIN_MAX_PIPE][2];

constexpr int32_t kOk = 0;
constexpr int32_t kRange = static_cast<int32_t>(KZ_ERR_VIN_ILLEGAL_PARAM);
constexpr int32_t kNull = static_cast<int32_t>(KZ_ERR_VIN_NULL_PTR);
constexpr int32_t kFailed = static_cast<int32_t>(KZ_ERR_VIN_FAILED);
constexpr int32_t kFw = static_cast<int32_t>(KZ_ERR_VIN_FW_FAILED);

// The context of a pipe with a sensor, or null after "handle is invalid".
SensorCtx *ctxOf(uint32_t pipe) {
    // The bounds test comes before the array is read, so a pipe number out of range gives null as
    // well.
    SensorCtx *c = pipe < KZ_VIN_MAX_PIPE ? g_sns[pipe] : nullptr;
    if (!c)
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
    return c;
}

// Expands to a whole function body: each path returns from the function that uses it, so code
// placed after it never runs. Any nonzero result of the sensor becomes kFailed and the sensor's
// own code is lost. The ## before __VA_ARGS__ drops the comma when a callback takes only the pipe.
#define SNS_CALL(pipe, slot, ...)                                                                                      \
    do {                                                                                                               \
        if ((pipe) >= KZ_VIN_MAX_PIPE)                                                                                 \
            return kRange;                                                                                             \
        SensorCtx *c_ = ctxOf(pipe);                                                                                   \
        if (!c_ || !c_->tSnsObj.slot)                                                                                  \
            return kNull;                                                                                              \
        return c_->tSnsObj.slot(static_cast<uint8_t>(pipe), ##__VA_ARGS__) != 0 ? kFailed : kOk;                       \
    } while (0)

} // namespace

extern "C" {

// Quiet lookup: unlike ctxOf() it logs nothing when the pipe has no sensor.
SensorCtx *kz_isp_sns_ctx(uint32_t pipe) { return pipe < KZ_VIN_MAX_PIPE ? g_sns[pipe] : nullptr; }
const uint32_t *isp_sns_test_pattern_record(uint32_t pipe) {
    return pipe < KZ_VIN_MAX_PIPE ? g_testPattern[pipe] : nullptr;
}

int32_t kz_isp_sns_get_id(uint32_t pipe) { SNS_CALL(pipe, pfn_sensor_get_id); }
int32_t kz_isp_sns_switch(uint32_t pipe, int32_t mode) { SNS_CALL(pipe, pfn_sensor_init, mode); }
// A sensor that fails to start or to stop says so (0x80010180).
int32_t kz_isp_sns_sensor_init(uint32_t pipe, int32_t mode) { SNS_CALL(pipe, pfn_sensor_init, mode); }
int32_t kz_isp_sns_sensor_exit(uint32_t pipe, int32_t value) { SNS_CALL(pipe, pfn_sensor_exit, value); }
int32_t kz_isp_sns_set_streaming(uint32_t pipe, int32_t on) { SNS_CALL(pipe, pfn_sensor_set_streaming, on); }
int32_t kz_isp_sns_set_mode(uint32_t pipe, const KZ_VIN_SNS_ATTR_T *attr) { SNS_CALL(pipe, pfn_sensor_set_mode, attr); }
int32_t kz_isp_sns_get_mode(uint32_t pipe, KZ_VIN_SNS_ATTR_T *attr) { SNS_CALL(pipe, pfn_sensor_get_mode, attr); }
int32_t kz_isp_sns_set_wdr_mode(uint32_t pipe, int32_t mode) { SNS_CALL(pipe, pfn_sensor_set_wdr_mode, mode); }
int32_t kz_isp_sns_set_testpattern(uint32_t pipe, int32_t mode, void *record) {
    SNS_CALL(pipe, pfn_sensor_set_test_pattern, mode, record);
}
int32_t kz_isp_sns_get_black_level(uint32_t pipe, void *out) {
    // Checked ahead of the macro, so a null output is refused before the pipe number is looked at.
    if (!out)
        return kNull;
    SNS_CALL(pipe, pfn_sensor_get_black_level, out);
}

// The sensor fills the copy inside the context on each call and the caller gets a pointer to it,
// not a copy. The pointer is good until the sensor is unregistered, and registering again clears
// what it points to.
int32_t kz_isp_sns_get_default_param(uint32_t pipe, SnsDefaultParams **out) {
    if (pipe >= KZ_VIN_MAX_PIPE)
        return kRange;
    if (!out)
        return kNull;
    SensorCtx *c = ctxOf(pipe);
    if (!c)
        return kNull;
    // An empty slot has its own code here, so callers can tell a sensor without defaults from a
    // pipe without a sensor.
    if (!c->tSnsObj.pfn_sensor_get_default_params)
        return static_cast<int32_t>(VIN_ERR_NO_DEFAULTS);
    if (c->tSnsObj.pfn_sensor_get_default_params(static_cast<uint8_t>(pipe), &c->tDefault) != 0)
        return kFailed;
    *out = &c->tDefault;
    return kOk;
}

int32_t kz_isp_sns_update_sns_reg(uint32_t pipe) {
    if (pipe >= KZ_VIN_MAX_PIPE)
        return kRange;
    SensorCtx *c = ctxOf(pipe);
    if (!c || !c->tSnsObj.pfn_sensor_update_sns_reg)
        return kNull;
    return c->tSnsObj.pfn_sensor_update_sns_reg(static_cast<uint8_t>(pipe), &c->tRegSync) != 0 ? kFailed : kOk;
}

// Hands out the record as it stands. Only kz_isp_sns_update_sns_reg() asks the sensor for fresh
// values.
int32_t kz_isp_sns_get_sns_reg(uint32_t pipe, SnsRegSyncRecord **out) {
    if (pipe >= KZ_VIN_MAX_PIPE)
        return kRange;
    if (!out)
        return kNull;
    SensorCtx *c = ctxOf(pipe);
    if (!c)
        return kNull;
    *out = &c->tRegSync;
    return kOk;
}

int32_t KZ_VIN_RegisterSensor(uint8_t pipe, const KZ_SNS_OBJ_T *obj) {
    if (!obj) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    if (pipe >= KZ_VIN_MAX_PIPE) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", pipe, 0, 7);
        return kRange;
    }
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    // The callbacks a sensor must supply. They are checked before the context is touched, so a
    // refused object leaves an earlier registration working. Other slots may stay empty, and their
    // wrappers then return kNull.
    const void *mandatory[] = {
        reinterpret_cast<const void *>(obj->pfn_sensor_init),
        reinterpret_cast<const void *>(obj->pfn_sensor_exit),
        reinterpret_cast<const void *>(obj->pfn_sensor_set_streaming),
        reinterpret_cast<const void *>(obj->pfn_sensor_set_mode),
        reinterpret_cast<const void *>(obj->pfn_sensor_set_bus_info),
        reinterpret_cast<const void *>(obj->pfn_sensor_get_default_params),
        reinterpret_cast<const void *>(obj->pfn_sensor_get_mode),
    };
    for (const void *slot : mandatory) {
        if (!slot) {
            KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
            return kNull;
        }
    }
    // kz_isp_sns_register_callback: the context allocated or zeroed again.
    SensorCtx *c = g_sns[pipe];
    // A second registration reuses the memory, so pointers to the context stay valid while its
    // defaults and register record are cleared.
    if (!c) {
        c = static_cast<SensorCtx *>(calloc(1, sizeof(SensorCtx)));
        if (!c) {
            KZ_ISP_LOG_ERR("Isp[%d] SensorCtx malloc memory failed!\n", pipe);
            KZ_ISP_LOG_ERR("Error [%x]: %s\n", static_cast<unsigned>(kFailed), "isp register sensor callback failed.\n");
            return kFailed;
        }
        g_sns[pipe] = c;
    } else {
        memset(c, 0, sizeof *c);
    }
    // The callback table is copied, so the caller's object need not outlive this call. What its
    // function pointers lead to must.
    memcpy(&c->tSnsObj, obj, sizeof c->tSnsObj);
    // A new sensor on the pipe has had no test-pattern call yet.
    g_testPattern[pipe][0] = g_testPattern[pipe][1] = 0;
    p->nSnsRegistered = 1;
    return kOk;
}

int32_t KZ_VIN_UnRegisterSensor(uint8_t pipe) {
    if (pipe >= KZ_VIN_MAX_PIPE) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", pipe, 0, 7);
        return kRange;
    }
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    // kz_isp_sns_ctx_exit
    free(g_sns[pipe]);
    // Cleared right after the free so that later lookups find no sensor instead of released
    // memory. Unregistering a pipe that has none is harmless, since free accepts null.
    g_sns[pipe] = nullptr;
    p->nSnsRegistered = 0;
    return kOk;
}

int32_t isp_sns_proc_switch_mode(uint32_t pipe, const KZ_VIN_SNS_ATTR_T *attr) {
    if (pipe >= KZ_VIN_MAX_PIPE)
        return kRange;
    if (!attr)
        return kNull;
    // The mode goes first: if the sensor refuses it, neither the test pattern nor the offsets are
    // touched.
    int32_t ret = kz_isp_sns_set_mode(pipe, attr);
    if (ret != 0) {
        KZ_ISP_LOG_ERR("pipe[%d] isp set mode fail, ret=0x%x\n", pipe, static_cast<unsigned>(ret));
        return ret;
    }
    // The sensor is called only when the wanted pattern differs from the one last recorded by a
    // switch. The record is updated beforehand, so the callback, which receives it, already sees
    // the new value. A failure is logged and the switch carries on.
    if (attr->bTestPatternEnable != g_testPattern[pipe][0]) {
        g_testPattern[pipe][0] = attr->bTestPatternEnable;
        ret = kz_isp_sns_set_testpattern(pipe, static_cast<int32_t>(attr->bTestPatternEnable), g_testPattern[pipe]);
        if (ret != 0)
            KZ_ISP_LOG_ERR("pipe[%d] isp set sensor test pattern mode fail, ret=0x%x\n", pipe,
                           static_cast<unsigned>(ret));
    }
    // Read after the mode change, so the offsets follow the new mode. The callback is not among
    // the mandatory ones, and a sensor without it ends the switch here with kNull.
    uint32_t black = 0;
    ret = kz_isp_sns_get_black_level(pipe, &black);
    if (ret != 0) {
        KZ_ISP_LOG_ERR("pipe[%d] isp get black level fail, ret=0x%x\n", pipe, static_cast<unsigned>(ret));
        return ret;
    }
    // Only the low 16 bits are used: 0x10040 is stored as 0x0040. The second offset is written
    // only if the first was accepted, and the first error found is returned.
    uint32_t r = kz_isp_pdb_set_offset(pipe, static_cast<uint16_t>(black & 0xFFFFu));
    if (r == 0)
        r = kz_isp_pdb_set_ife_offset(pipe, static_cast<uint16_t>(black & 0xFFFFu));
    if (r != 0) {
        KZ_ISP_LOG_ERR("isp set blocks offset failed.\n");
        return static_cast<int32_t>(r);
    }
    return kOk;
}

int32_t isp_sns_proc_sensor_init(uint32_t pipe) {
    if (pipe >= KZ_VIN_MAX_PIPE)
        return kRange;
    KZ_VIN_SNS_ATTR_T attr{};
    kz_cam_pdb_get_sns_attr(pipe, &attr);
    uint32_t dev = 0;
    kz_cam_pdb_get_devid_by_pipeid(pipe, &dev);
    KZ_ISP_LOG_INFO("map pipe %d to devid %d\n", pipe, dev);
    // Any failure, a missing context included, is reported as kFw rather than as the wrapper's own
    // code.
    if (kz_isp_sns_sensor_init(pipe, 0) != 0) {
        KZ_ISP_LOG_ERR("isp sensor init failed.\n");
        return kFw;
    }
    // Has to follow the sensor's start, as it asks the sensor for its register record and passes
    // that to the driver. Its result does not stop the start.
    isp_sns_proc_regs_sync_cfg(pipe);
    // Compares with entry 1, the start's own record, so a pattern applied by a mode switch does
    // not suppress the call here. Unlike in the switch, a failure ends the start with that code.
    if (attr.bTestPatternEnable != g_testPattern[pipe][1]) {
        g_testPattern[pipe][1] = attr.bTestPatternEnable;
        int32_t ret =
            kz_isp_sns_set_testpattern(pipe, static_cast<int32_t>(attr.bTestPatternEnable), g_testPattern[pipe]);
        if (ret != 0) {
            KZ_ISP_LOG_ERR("pipe[%d] isp set sensor test pattern mode fail, ret=0x%x\n", pipe,
                           static_cast<unsigned>(ret));
            return ret;
        }
    }
    return kOk;
}

int32_t isp_sns_proc_sensor_exit(uint32_t pipe) {
    if (pipe >= KZ_VIN_MAX_PIPE)
        return kRange;
    if (kz_isp_sns_sensor_exit(pipe, 0) != 0) {
        KZ_ISP_LOG_ERR("isp sensor exit failed.\n");
        return kFw;
    }
    return kOk;
}

int32_t isp_sns_proc_regs_sync_cfg(uint32_t pipe) {
    if (pipe >= KZ_VIN_MAX_PIPE)
        return kRange;
    // No record to pass on is not an error: a sensor that leaves the update callback empty simply
    // skips the sync.
    if (kz_isp_sns_update_sns_reg(pipe) != 0)
        return kOk;
    // Cannot be null here, because the update above succeeds only with a context in place.
    SensorCtx *c = g_sns[pipe];
    // The sensor library is outside code: the driver never reads past the
    // record's entries.
    if (c->tRegSync.nNum > KZ_SNS_REG_SYNC_ENTRIES)
        c->tRegSync.nNum = KZ_SNS_REG_SYNC_ENTRIES;
    isp_sync_cfg_arg rec{};
    rec.valid = 0;
    rec.pipe = pipe;
    // Copied after the count has been limited, so the driver receives the limited value, and
    // before nHandOver is set, so its copy does not carry the new mark.
    memcpy(rec.regs, &c->tRegSync, sizeof rec.regs);
    ISP_SYS_SYNC_CFG_BUF_SET(pipe, &rec);
    // The sensor library sees that its entries were handed over.
    c->tRegSync.nHandOver = 1;
    return kOk;
}

} // extern "C"

// The record is handed to the driver as plain bytes, so adding or resizing a field must fail the
// build rather than shift what the driver reads.
static_assert(sizeof(SnsRegSyncRecord) == ISP_SNS_SYNC_LEN, "the driver's copy of the sync record");
