// The AE's library frame: per-pipe contexts and their lifecycle, the log
// channel, the entry checks, and the layers over the sensor object and the
// lens iris table.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kz_sys.h"
#include "kzae_internal.h"

// The ISP's log printer, resolved from the process when libkz_velarn is loaded.
extern "C" int kz_isp_print(int level, const char *fmt, ...) __attribute__((weak));

namespace kzae {

// Static storage starts these contexts zeroed and with a usable mutex, so a pipe's lock can be
// taken before its first init.
AeContext g_ctx[kPipes];
// Holds 1 only once every init step has passed. KZ_ISP_ALG_AeRun reads it before taking the lock
// and again under it.
std::atomic<int32_t> g_init[kPipes];
// Null until a sensor is registered; the sensor layer turns a null entry into its return value 2.
AeSensorContext *g_sns[kPipes];
LensIrisObj *g_iris[kPipes];
AeTuning *g_staging[kPipes];
// Counts the pipes whose init completed. At zero, the next init reads the log environment again.
std::atomic<int32_t> g_initCount{0};
std::atomic<uint32_t> g_lastSeq{0};
std::atomic<int32_t> g_skipCnt{-1};
std::atomic<uint32_t> g_hdrTraceCnt{0};
std::atomic<float> g_pubWeightedMean[kPipes];
std::atomic<float> g_pubTotalGain[kPipes];
std::atomic<float> g_pubIntTime[kPipes];
// Zero matches no step that init tests, so nothing fails on demand until a step number is stored
// here.
std::atomic<int> g_failInitStep{0};
std::atomic<int> g_liveLocks{0};
std::atomic<int> g_liveStaging{0};

namespace {

// Process-wide threshold: messages with a higher number are dropped, so at 4 a level 3 error
// passes and a level 5 trace does not.
std::atomic<int32_t> g_logLevel{4};
// 1 writes to stderr and 2 to the system log; with other values kzae_log drops the message.
std::atomic<int32_t> g_logTarget{2};
std::atomic<bool> g_levelFromEnv{false};
std::atomic<bool> g_targetFromEnv{false};

bool failAt(int step) { return g_failInitStep.load() == step; }

void rangeLine(const char *name, uint32_t pipe)
{
    // The bounds are literals, so a change of kPipes must be carried over here by hand. The signed
    // cast shows a pipe of 0xFFFFFFFF as -1.
    printf("[CHECK_VALUE_RANGE_VALID]:%s error: value:%d beyond the range:(%d, %d)\n", name, static_cast<int>(pipe),
           0, 7);
}

void nullLine(const char *name) { printf("[CHECK_PTR_VALID]:%s error: pointer is null!\n", name); }

// Does not check the range of pipe, so callers must have done so. The pointer returned points into
// the registered context and dies with it on unregistration.
KZ_SNS_OBJ_T *sensor(uint32_t pipe, const char *name)
{
    if (!g_sns[pipe]) {
        nullLine(name);
        return nullptr;
    }
    return &g_sns[pipe]->obj;
}

// Passes the function name and line ahead of the caller's arguments, so each format must open with
// a string and an integer conversion. Without the weak printer the call does nothing.
#define ISP_PRINT(level, fmt, ...)                                                                                \
    do {                                                                                                          \
        if (kz_isp_print)                                                                                         \
            kz_isp_print(level, fmt, __func__, __LINE__, ##__VA_ARGS__);                                          \
    } while (0)

// Gate of the iris calls, which hand its code back unchanged. The codes have the top bit set, so
// they come out negative as int32_t: test for non-zero, not for a positive value.
int32_t irisCheck(uint32_t pipe, const char *name)
{
    if (pipe >= kPipes) {
        if (kz_isp_print)
            kz_isp_print(3, "[E][%32s][%4d]: [CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", name,
                         __LINE__, static_cast<int>(pipe), 0, 7);
        return static_cast<int32_t>(0x8001010a);
    }
    // A pipe without a table is an error, whereas a table that merely lacks the wanted slot makes
    // the iris calls return 0.
    if (!g_iris[pipe]) {
        if (kz_isp_print)
            kz_isp_print(3, "[E][%32s][%4d]: Error: handle is invalid\n", name, __LINE__);
        return static_cast<int32_t>(0x8001010b);
    }
    return 0;
}

} // namespace

// ---- log channel ----

void kzae_log(int level, const char *fmt, ...)
{
    if (level > g_logLevel.load())
        return;
    int32_t target = g_logTarget.load();
    if (target != 1 && target != 2)
        return;
    // Longer messages are cut to 2047 characters plus the terminator.
    char buf[2048];
    memset(buf, 0, sizeof buf);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (target == 1) {
        fputs(buf, stderr);
        return;
    }
    // Skips the seven characters of "[KZAE]:", as the tag is passed separately: "[KZAE]: x" is
    // logged as " x". The cut goes by length alone, so a message without the prefix loses its
    // first seven characters too, and a shorter one becomes empty.
    const char *text = strlen(buf) >= 7 ? buf + 7 : buf + strlen(buf);
    // The text goes in as an argument rather than as the format, so percent signs left in it are
    // not interpreted again.
    __kzsyslog_chk(level, "KZAE", 25, -1, "%s", text);
}

int kzae_log_setup()
{
    const char *lv = getenv("KZAE_LOG_level");
    if (lv) {
        // Text that does not start with a number parses as 0 and still counts as set by the
        // environment, which then keeps the record's level out.
        g_logLevel = static_cast<int32_t>(strtol(lv, nullptr, 10));
        g_levelFromEnv = true;
    } else {
        // Restoring the default matters when init runs again after the last pipe was closed;
        // otherwise the level of an earlier record would persist.
        g_logLevel = 4;
        g_levelFromEnv = false;
    }
    const char *tg = getenv("KZAE_LOG_target");
    if (tg) {
        g_logTarget = static_cast<int32_t>(strtol(tg, nullptr, 10));
        g_targetFromEnv = true;
    } else {
        g_logTarget = 2;
        g_targetFromEnv = false;
    }
    return 0;
}

// The environment outranks the tuning record, separately for level and target. The channel is
// shared by the pipes, so the record of the latest init to get this far applies to them all.
void kzae_log_from_record(int32_t level, int32_t target)
{
    if (!g_levelFromEnv)
        g_logLevel = level;
    if (!g_targetFromEnv)
        g_logTarget = target;
}

int32_t kzae_log_level() { return g_logLevel.load(); }

// ---- sensor layer ----

#define SNS_CALL(name, slot, ...)                                                                                 \
    KZ_SNS_OBJ_T *o = sensor(pipe, name);                                                                         \
    if (!o)                                                                                                       \
        return 2;                                                                                                 \
    if (!o->slot)                                                                                                 \
        return 6;                                                                                                 \
    return o->slot(static_cast<uint8_t>(pipe), ##__VA_ARGS__) != 0 ? 1 : 0

int32_t kzae_sns_set_again(uint32_t pipe, SnsGainRecord *rec)
{
    // Tested ahead of the sensor lookup, so a null record returns 2 without the line that a
    // missing sensor prints.
    if (!rec)
        return 2;
    SNS_CALL("kzae_sns_set_again", pfn_sensor_set_again, rec);
}
int32_t kzae_sns_set_dgain(uint32_t pipe, SnsGainRecord *rec) { SNS_CALL("kzae_sns_set_dgain", pfn_sensor_set_dgain, rec); }
int32_t kzae_sns_set_param(uint32_t pipe, uint32_t w0, uint32_t w1)
{
    SNS_CALL("kzae_sns_set_param", pfn_sensor_set_param, w0, w1);
}
int32_t kzae_sns_get_param(uint32_t pipe, SnsAeParam *param)
{
    SNS_CALL("kzae_sns_get_param", pfn_sensor_get_param, param);
}
int32_t kzae_sns_set_lcg_hcg(uint32_t pipe, uint32_t mode, float *again)
{
    SNS_CALL("kzae_sns_set_lcg_hcg", pfn_sensor_set_lcg_hcg, static_cast<int32_t>(mode), again);
}
int32_t kzae_sns_get_gain_table(uint32_t pipe, SnsGainTable *table)
{
    SNS_CALL("kzae_sns_get_gain_table", pfn_sensor_get_gain_table, table);
}
int32_t kzae_sns_get_sensor_slow_shutter_param(uint32_t pipe, SnsSlowShutterParam *param)
{
    SNS_CALL("kzae_sns_get_sensor_slow_shutter_param", pfn_sensor_get_slow_shutter_param, param);
}

int32_t kzae_sns_set_shutter(uint32_t pipe, SnsShutterRecord *rec)
{
    KZ_SNS_OBJ_T *o = sensor(pipe, "kzae_sns_set_shutter");
    if (!o)
        return 2;
    if (!o->pfn_sensor_set_shutter)
        return 6;
    // Only the low 32 bits of the slot's 64-bit return carry the status: 0x100000000 counts as
    // success, 0x100000001 as failure.
    uint64_t r = o->pfn_sensor_set_shutter(static_cast<uint8_t>(pipe), rec);
    return static_cast<uint32_t>(r & 0xFFFFFFFFu) != 0 ? 1 : 0;
}

int32_t kzae_sns_set_fps(uint32_t pipe, float fps)
{
    // The slot needs a buffer to work on, but nothing reads it afterwards. It lives on this stack
    // frame, so a slot must not keep its address.
    unsigned char scratch[320];
    memset(scratch, 0, sizeof scratch);
    SNS_CALL("kzae_sns_set_fps", pfn_sensor_set_fps, scratch, fps);
}

int32_t kzae_sns_get_hdr_mode(uint32_t pipe, int32_t *mode)
{
    SnsAeParam p;
    memset(&p, 0, sizeof p);
    // Preset so that a slot which succeeds without filling the field yields mode 1. On failure the
    // caller's value stays as it was.
    p.nHdrMode = 1;
    int32_t r = kzae_sns_get_param(pipe, &p);
    if (r == 0)
        *mode = p.nHdrMode;
    return r;
}

// The sensor fills the defaults block kept in its own context, and the caller gets the pointer
// found there without owning it. That pointer can be null although the call returns 0, which is
// why init tests it as well.
int32_t kzae_sns_get_ae_default_param(uint32_t pipe, const IqAeParam **param)
{
    KZ_SNS_OBJ_T *o = sensor(pipe, "kzae_sns_get_ae_default_param");
    if (!o)
        return 2;
    if (!o->pfn_sensor_get_default_params)
        return 6;
    if (o->pfn_sensor_get_default_params(static_cast<uint8_t>(pipe), &g_sns[pipe]->defaults) != 0)
        return 1;
    *param = static_cast<const IqAeParam *>(g_sns[pipe]->defaults.pAeParam);
    return 0;
}

// Uses the same slot and the same defaults block as the AE variant, so each call of either one
// lets the sensor refill both pointers.
int32_t kzae_sns_get_awb_default_param(uint32_t pipe, const void **param)
{
    KZ_SNS_OBJ_T *o = sensor(pipe, "kzae_sns_get_awb_default_param");
    if (!o)
        return 2;
    if (!o->pfn_sensor_get_default_params)
        return 6;
    if (o->pfn_sensor_get_default_params(static_cast<uint8_t>(pipe), &g_sns[pipe]->defaults) != 0)
        return 1;
    *param = g_sns[pipe]->defaults.pAwbParam;
    return 0;
}

int32_t kzae_sns_get_hcg_status_ratio(uint32_t pipe, uint8_t *dcg, uint32_t *mode, float *ratio)
{
    SnsAeParam p;
    memset(&p, 0, sizeof p);
    int32_t r = kzae_sns_get_param(pipe, &p);
    if (r != 0)
        return r;
    // Modes 0 (HCG) and 1 (LCG) set dcg to 1, and mode 2 (NO_DCG) sets it to 0. The ratio comes
    // from the pipe's configuration, not from the sensor, so the tuning must be loaded first.
    if (p.nHcgLcgMode == 0 || p.nHcgLcgMode == 1 || p.nHcgLcgMode == 2) {
        *dcg = p.nHcgLcgMode != 2 ? 1 : 0;
        *mode = static_cast<uint32_t>(p.nHcgLcgMode);
        *ratio = g_ctx[pipe].cfg.t.hcgRatio;
    } else {
        // The return value is still 0 here and the three outputs are untouched, so callers must
        // preset them. At the default log level this message is dropped.
        kzae_log(5, "[KZAE]: %s: wrong hcg/lcg mode\n", "kzae_sns_get_hcg_status_ratio");
    }
    return r;
}

// ---- iris layer ----

int32_t kzae_lens_iris_init(uint32_t pipe)
{
    if (int32_t r = irisCheck(pipe, "kzae_lens_iris_init"))
        return r;
    // A lens without an init slot counts as started, so init then marks the iris as available.
    if (!g_iris[pipe]->iris_init)
        return 0;
    return g_iris[pipe]->iris_init(static_cast<uint8_t>(pipe)) != 0 ? 2 : 0;
}

int32_t kzae_lens_dciris_set_duty(uint32_t pipe, float duty)
{
    if (int32_t r = irisCheck(pipe, "kzae_lens_dciris_set_duty"))
        return r;
    if (!g_iris[pipe]->dciris_set_duty)
        return 0;
    return g_iris[pipe]->dciris_set_duty(static_cast<uint8_t>(pipe), duty) != 0 ? 2 : 0;
}

int32_t kzae_lens_dciris_get_duty(uint32_t pipe, float *duty)
{
    if (int32_t r = irisCheck(pipe, "kzae_lens_dciris_get_duty"))
        return r;
    // Success without a slot leaves *duty unwritten; the caller must give it a value beforehand.
    if (!g_iris[pipe]->dciris_get_duty)
        return 0;
    return g_iris[pipe]->dciris_get_duty(static_cast<uint8_t>(pipe), duty) != 0 ? 2 : 0;
}

} // namespace kzae

using namespace kzae;

namespace {

// Undoes what a failing init created; the pipe's lock is held.
void releasePipe(uint32_t pipe)
{
    AeContext &c = g_ctx[pipe];
    if (g_staging[pipe]) {
        delete g_staging[pipe];
        g_staging[pipe] = nullptr;
        --g_liveStaging;
    }
    // The mutex is a member of the context and is never destroyed; only the flag and the live
    // count change. Since both blocks test before undoing, this can be called after a failure at
    // any step.
    if (c.lockCreated) {
        c.lockCreated = false;
        --g_liveLocks;
    }
}

// The caller holds the pipe's lock. A pipe that is not initialised returns 0 with nothing changed,
// so repeated calls do not push the counters below their true values.
int32_t deinitLocked(uint32_t pipe)
{
    if (!g_init[pipe].load())
        return 0;
    // Cleared before the release so that new runs are turned away at their unlocked check; one
    // already waiting for the lock finds out at its second check.
    g_init[pipe] = 0;
    --g_initCount;
    releasePipe(pipe);
    return 0;
}

} // namespace

extern "C" {

// A sensor must be registered first, since the tuning defaults come from it. The steps build on
// each other: defaults, staging block, configuration, sensor, iris, status, first exposure,
// result. A failure returns -1 with the pipe left uninitialised.
int32_t KZ_ISP_ALG_AeInit(uint32_t pipe, void *initParam, void *result)
{
    if (pipe >= kPipes)
        return -1;
    AeContext &c = g_ctx[pipe];
    std::lock_guard<std::mutex> g(c.lock);
    // A second init starts the pipe afresh.
    deinitLocked(pipe);
    // Only the first active pipe sets up the log, so opening another one does not reset the
    // channel under those already running.
    if (g_initCount.load() == 0 && (kzae_log_setup() != 0 || failAt(2))) {
        printf("KZAE Log Init Failed!\n");
        return -1;
    }
    auto fail = [&](const char *line) {
        kzae_log(3, "%s", line);
        releasePipe(pipe);
        return -1;
    };
    if (failAt(3))
        return fail("[KZAE]: KZAE Context Mutex Init Failed!\n");
    c.lockCreated = true;
    ++g_liveLocks;
    const IqAeParam *def = nullptr;
    // A zero return is not enough: the sensor may have left its AE pointer null, and the code
    // below dereferences it.
    if (failAt(4) || kzae_sns_get_ae_default_param(pipe, &def) != 0 || !def)
        return fail("[KZAE]: AE Load Tuning Param Failed!\n");
    c.autoSwitch = def->nEnable;
    // Done early so that failures of the later steps are already logged with the record's
    // settings.
    kzae_log_from_record(def->logLevel, def->logTarget);
    // The parentheses zero the whole block, and nothrow turns a failed allocation into a null that
    // goes through the normal failure path.
    AeTuning *staging = failAt(6) ? nullptr : new (std::nothrow) AeTuning();
    if (!staging)
        return fail("[KZAE]: AE Init Config Failed!\n");
    // Stored before the next step that can fail, because releasePipe finds the block only through
    // this array.
    g_staging[pipe] = staging;
    ++g_liveStaging;
    if (failAt(7) || kzae_initial_load(pipe, def) != 0)
        return fail("[KZAE]: AE Init Config Failed!\n");
    if (failAt(8))
        return fail("[KZAE]: AE Init Sensor Failed!\n");
    kzae_init_sensor(pipe);
    // A missing or failing iris does not stop init; the pipe goes on with irisAvailable at 0.
    if (kzae_lens_iris_init(pipe) != 0) {
        c.st.irisAvailable = 0;
        kzae_log(3, "[KZAE]:  AE Lens Iris Init Failed, can't control iris ! \n");
    } else {
        c.st.irisAvailable = 1;
    }
    // kzae_init_status sets up the same status block, so the flag is carried across the call to
    // keep the outcome of the iris init whatever happens to that field.
    uint8_t iris = c.st.irisAvailable;
    kzae_init_status(pipe);
    c.st.irisAvailable = iris;
    kzae_iris_start(pipe);
    if (failAt(11) || kzae_update_exposure(pipe) != 0)
        return fail("[KZAE]: AE Init Status Failed!\n");
    // A null result is noticed only here, after the sensor, iris and exposure steps have run; the
    // pipe is then released like after any other failure.
    if (failAt(12) || !result) {
        kzae_log(3, "[KZAE]: pipe %d, Generate AE Outputs Failed!\n", static_cast<int>(pipe));
        releasePipe(pipe);
        return -1;
    }
    (void)initParam;
    kzae_write_result(pipe, static_cast<AeAlgResult *>(result));
    g_pubWeightedMean[pipe] = c.st.weightedMeanLuma;
    ++g_initCount;
    // Set last, so the unlocked check in KZ_ISP_ALG_AeRun cannot see 1 before the context is
    // filled.
    g_init[pipe] = 1;
    return 0;
}

int32_t KZ_ISP_ALG_AeRun(uint32_t pipe, void *input, void *result)
{
    static const char *kName = "KZ_ISP_ALG_AeRun";
    if (!input) {
        kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d pAeInputInfo is KZ_NULL !\n", kName, static_cast<int>(pipe));
        return -1;
    }
    if (!result) {
        kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d pAeResult is KZ_NULL !\n", kName, static_cast<int>(pipe));
        return -1;
    }
    // The range test must come first, as it keeps an excessive pipe from indexing g_init.
    if (pipe >= kPipes || !g_init[pipe].load()) {
        kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d is NOT Init Yet !\n", kName, static_cast<int>(pipe));
        return -1;
    }
    const AeAlgInput *in = static_cast<const AeAlgInput *>(input);
    uint32_t every = in->nSkipNum + 1u; // all-ones wraps to 0: every frame
    // With nSkipNum 2, every is 3 and frames 0, 3 and 6 run. A skipped frame returns 0 without
    // writing the result, so the caller cannot tell it from a processed one by the return value.
    if (every != 0 && in->nSeqNum % every != 0)
        return 0;
    std::lock_guard<std::mutex> g(g_ctx[pipe].lock);
    // A deinit may have finished while this call waited for the lock, so the flag is tested again
    // before the context is used.
    if (!g_init[pipe].load()) {
        kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d is NOT Init Yet !\n", kName, static_cast<int>(pipe));
        return -1;
    }
    return kzae_run(pipe, in, static_cast<AeAlgResult *>(result));
}

int32_t KZ_ISP_ALG_AeDeInit(uint32_t pipe)
{
    if (pipe >= kPipes)
        return -1;
    // Waits for a run in progress on this pipe, so the staging block is not freed under it.
    std::lock_guard<std::mutex> g(g_ctx[pipe].lock);
    return deinitLocked(pipe);
}

int32_t KZ_ISP_ALG_AeRegisterSensor(uint32_t pipe, const KZ_SNS_OBJ_T *obj)
{
    static const char *kName = "KZ_ISP_ALG_AeRegisterSensor";
    if (pipe >= kPipes) {
        rangeLine(kName, pipe);
        return KZ_3A_ERR_PIPE;
    }
    // These five slots are mandatory; calls through other empty slots return 6. The default
    // parameter slot is not asked for here, yet init fails without it.
    if (!obj || !obj->pfn_sensor_set_again || !obj->pfn_sensor_set_dgain || !obj->pfn_sensor_set_shutter ||
        !obj->pfn_sensor_get_gain_table || !obj->pfn_sensor_get_param) {
        nullLine(kName);
        return KZ_3A_ERR_NULL_PTR;
    }
    if (!g_sns[pipe])
        g_sns[pipe] = new (std::nothrow) AeSensorContext();
    if (!g_sns[pipe]) {
        printf("Isp[%d] SensorCtx malloc memory failed!\n", static_cast<int>(pipe));
        kzae_log(3, "[KZAE]: Isp[%d]  register failed!\n", static_cast<int>(pipe));
        return KZ_3A_ERR_REGISTER;
    }
    // Also clears the defaults, so no parameter pointers from a previously registered sensor
    // survive. The context itself is reused on a second registration.
    memset(static_cast<void *>(g_sns[pipe]), 0, sizeof *g_sns[pipe]);
    g_sns[pipe]->obj = *obj;
    return 0;
}

int32_t KZ_ISP_ALG_AeUnRegisterSensor(uint32_t pipe)
{
    if (pipe >= kPipes) {
        rangeLine("KZ_ISP_ALG_AeUnRegisterSensor", pipe);
        return KZ_3A_ERR_PIPE;
    }
    // Deleting null is harmless, so unregistering a pipe without a sensor also returns 0.
    delete g_sns[pipe];
    g_sns[pipe] = nullptr;
    return 0;
}

int32_t KZ_ISP_ALG_AeRegisterLensIris(uint32_t pipe, const LensIrisObj *iris)
{
    if (pipe >= kPipes) {
        rangeLine("KZ_ISP_ALG_AeRegisterLensIris", pipe);
        return KZ_3A_ERR_PIPE;
    }
    if (!iris) {
        nullLine("KZ_ISP_ALG_AeRegisterLensIris");
        return KZ_3A_ERR_NULL_PTR;
    }
    if (!g_iris[pipe]) {
        g_iris[pipe] = new (std::nothrow) LensIrisObj();
        if (!g_iris[pipe]) {
            ISP_PRINT(3, "[E][%32s][%4d]: Isp[%d] LensIrisCtx malloc memory failed!\n", static_cast<int>(pipe));
            kzae_log(3, "[KZAE]: Isp[%d]  register lens iris failed!\n", static_cast<int>(pipe));
            return KZ_3A_ERR_IRIS_ALLOC;
        }
    }
    // Registration merges: only non-null slots are copied, and the others keep what an earlier
    // call stored. Registering a table with just dciris_set_duty after a full one replaces that
    // slot alone.
    LensIrisObj &t = *g_iris[pipe];
#define KZAE_IRIS_SLOT(s)                                                                                           \
    if (iris->s)                                                                                                    \
        t.s = iris->s;
    KZAE_IRIS_SLOT(iris_init)
    KZAE_IRIS_SLOT(iris_set_param)
    KZAE_IRIS_SLOT(iris_get_param)
    KZAE_IRIS_SLOT(dciris_set_param)
    KZAE_IRIS_SLOT(dciris_get_param)
    KZAE_IRIS_SLOT(piris_set_aperture_pos)
    KZAE_IRIS_SLOT(piris_get_aperture_pos)
    KZAE_IRIS_SLOT(piris_set_param)
    KZAE_IRIS_SLOT(piris_get_param)
    KZAE_IRIS_SLOT(iris_exit)
    KZAE_IRIS_SLOT(dciris_set_duty)
    KZAE_IRIS_SLOT(dciris_get_duty)
#undef KZAE_IRIS_SLOT
    return 0;
}

int32_t KZ_ISP_ALG_AeUnRegisterLensIris(uint32_t pipe)
{
    if (pipe >= kPipes) {
        rangeLine("KZ_ISP_ALG_AeUnRegisterLensIris", pipe);
        return KZ_3A_ERR_PIPE;
    }
    // The only way to empty a slot again, since registering a null slot leaves the old one in
    // place.
    delete g_iris[pipe];
    g_iris[pipe] = nullptr;
    return 0;
}

int32_t kz_isp_alg_ae_get_sync_mode(uint32_t pipe)
{
    // The sync type is meaningful only once init has loaded the configuration; until then the
    // answer is -1.
    if (pipe >= kPipes || !g_init[pipe].load())
        return -1;
    return static_cast<int32_t>(g_ctx[pipe].cfg.t.syncType);
}

} // extern "C"
