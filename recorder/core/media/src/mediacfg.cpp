// Media configuration: the pipeline description file, its loading and
// lookup, the process-wide record and the getters.

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kz_common.h"
#include "mediacfg_internal.h"

// Marks a parking video as pending (recording side); absent until that side
// is loaded.
extern "C" __attribute__((weak)) int Otv_SetParkingVideoStat(int stat);

namespace kzmedia {

namespace {

// Startup values of the process-wide record. g_cfg is built from this, and ResetMediaCfg copies it
// back in, so a new default belongs here. Fields not listed stay 0 from the memset.
MediaCfg initialCfg() {
    MediaCfg c;
    memset(&c, 0, sizeof c);
    c.uRecTime = 60;
    // In milliseconds, while uRecTime is in seconds: 60 s * 1000 = 60000. The two have to agree
    // here because SetCurRecTime does this conversion only when it is called.
    c.uCurRecTime = 60000;
    c.uUrgVideo = 2;
    c.uUrgAroundTime = 20;
    c.uAVCacheLen = 8;
    c.uMDStepTime = 20;
    c.uMDTotalTime = 60;
    c.uShowSpeed = 1;
    c.uMicMute = 1;
    c.nSpkVolume = 2;
    c.uTimeFmt = 1;
    c.uReserved2 = 1;
    // -1 marks a value not decided yet. GetIsParkingMode and IsKeepEncoding replace it with 0 or 1
    // on their first call and keep the result.
    c.nParkingMode = -1;
    c.nKeepEncoding = -1;
    c.uMaxLostFrm = 300;
    c.uRecEnable = 1;
    c.stPos.fSpeed = -1.0f;
    c.stPos.u32UseKMH = 1;
    c.stPos.dLon = -1.0;
    c.stPos.dLat = -1.0;
    // Filled by position, so the values depend on the declaration order of MediaDisplayCfg.
    c.stDisp = MediaDisplayCfg{480, 960, 39, 0, 1, 1, 0};
    return c;
}

// Port and stream names in use until GetRTSPCfg has read the file, and also what it returns when
// the file has no usable "rtsp" entry. bLoaded stays 0 from the memset.
MediaRTSPCfg initialRtsp() {
    MediaRTSPCfg r;
    memset(&r, 0, sizeof r);
    r.u16Port = 8554;
    r.u16StreamCnt = 4;
    const char *names[] = {"kzstream", "kzstream0", "kzstream1", "kzstream2"};
    for (int i = 0; i < 4; ++i)
        snprintf(r.szStream[i], MEDIA_RTSP_NAME_LEN, "%s", names[i]);
    return r;
}

// The same values serve as the per-key fallbacks in GetAudioInCfg, so change both places together.
// bLoaded starts at 0, which makes the first GetAudioInCfg read the file.
MediaAudioInCfg initialAudio() {
    MediaAudioInCfg a;
    memset(&a, 0, sizeof a);
    a.u32SampleRate = 16000;
    a.u32EncBitrate = 32000;
    a.u8PcmChn = 2;
    a.u8EncChn = 1;
    return a;
}

MediaCfg g_cfg = initialCfg();
MediaRTSPCfg g_rtsp = initialRtsp();
MediaAudioInCfg g_audio = initialAudio();
MediaGSnsInfo g_gsns;
MediaGPSInfo g_gps;
// Camera-present and can-encode bits share this word. The atomic |= and &= keep a change to one
// bit from losing a change made to another at the same time.
std::atomic<uint32_t> g_status{0};
// Front sensor id found by GetSnsID, or -1 while none has been found.
std::atomic<int> g_frontSnsId{-1};

// Held while the tree is loaded or freed and while g_path is rewritten, so two callers cannot both
// parse the file.
std::mutex g_treeMu;
cJSON *g_tree = nullptr;
char g_path[MEDIA_CFG_PATH_LEN];

// 4 MiB (4 * 1048576 = 4194304 bytes). LoadConfig refuses a larger file before allocating memory
// for it.
constexpr long kMaxCfgFile = 4L << 20;

// An empty string when the directory cannot be determined; callers then build their path from the
// file name alone.
std::string curPath() {
    char buf[PATH_MAX];
    if (!GetCurPath(buf, sizeof buf))
        return std::string();
    return buf;
}

// Converting a double outside the int range is undefined, so the limits are tested first. NaN
// compares false with both limits and needs its own test. Fractions are cut toward zero: 3e9 gives
// 2147483647, -2.9 gives -2.
int clampInt(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give a negative
// number.
int16_t clamp16(int v) { return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v)); }

// Finds a member by exact, case-sensitive name and by type. A member of the wrong type is skipped
// and the search goes on, so for {"a":"x","a":5} a number lookup gives 5. A null object gives
// null, which lets callers pass on the result of a failed lookup untested.
const cJSON *member(const cJSON *obj, const char *key, bool (*want)(const cJSON *)) {
    if (!obj || !key)
        return nullptr;
    for (const cJSON *it = obj->child; it; it = it->next)
        if (it->string && strcmp(it->string, key) == 0 && want(it))
            return it;
    return nullptr;
}

// cJSON's own tests return cJSON_bool, an int, so they do not fit the bool function pointer that
// member() takes; these wrappers do.
bool isNumber(const cJSON *j) { return cJSON_IsNumber(j); }
bool isText(const cJSON *j) { return cJSON_IsString(j) && j->valuestring; }
bool isObject(const cJSON *j) { return cJSON_IsObject(j); }
bool isArray(const cJSON *j) { return cJSON_IsArray(j); }

// Entry point for the lookups: loads the file on first use, then returns the root's "modules"
// array. Because a failed load leaves no tree, the next lookup tries the file again.
const cJSON *modulesNode() {
    if (!LoadConfig()) {
        KZ_LOGE(kCfgTag, "Load config from file fail.");
        return nullptr;
    }
    const cJSON *mods = cJSON_GetObjectItemCaseSensitive(g_tree, "modules");
    if (!cJSON_IsArray(mods)) {
        KZ_LOGE(kCfgTag, "Get module node fail.");
        return nullptr;
    }
    return mods;
}

// The first entry with this "type" wins; a second module of the same type is not looked at.
const cJSON *firstModule(const cJSON *mods, const char *type) {
    const cJSON *m;
    cJSON_ArrayForEach(m, mods) {
        const cJSON *t = cJSON_GetObjectItemCaseSensitive(m, "type");
        if (cJSON_IsString(t) && t->valuestring && strcmp(t->valuestring, type) == 0)
            return m;
    }
    return nullptr;
}

// cur + sep + name into out[size]; "" when it does not fit.
bool joinPath(char *out, size_t size, const std::string &cur, const char *sep, const char *name) {
    int n = snprintf(out, size, "%s%s%s", cur.c_str(), sep, name);
    // snprintf returns the length the full text needs, without the terminator. With size 64, 63
    // characters fit and 64 do not. A cut-off path could name a different file, so the result is
    // emptied instead.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

} // namespace

MediaCfg &cfg() { return g_cfg; }
MediaGPSInfo &gps() { return g_gps; }

// `def` is returned for a null object, a missing key and a value that is not a JSON number, so "5"
// in quotes counts as missing. Large numbers are limited to the int range by clampInt.
int cfgInt(const cJSON *obj, const char *key, int def) {
    const cJSON *v = member(obj, key, isNumber);
    return v ? clampInt(v->valuedouble) : def;
}

// The text belongs to the loaded tree and is valid until DeinitConfig frees it; copy it to keep it
// longer.
const char *cfgText(const cJSON *obj, const char *key) {
    const cJSON *v = member(obj, key, isText);
    return v ? v->valuestring : nullptr;
}

const cJSON *cfgObject(const cJSON *obj, const char *key) { return member(obj, key, isObject); }

} // namespace kzmedia

using namespace kzmedia;

extern "C" {

// Stores the file path and refreshes the fields that come from the "common" module. Returns 0 only
// for a path that is too long, in which case nothing has been changed; a missing or broken file
// still gives 1. A tree that is already loaded stays in use, so call DeinitConfig first to have
// the file read again.
int InitConfig(void) {
    std::string path = curPath() + MEDIA_CFG_FILE;
    // One byte of the buffer is kept for the terminator.
    if (path.size() > MEDIA_CFG_PATH_LEN - 1) {
        KZ_LOGE(kCfgTag, "Set config file, path length too large: %d.", static_cast<int>(path.size()));
        return 0;
    }
    // A frame rate of 0 here means no override, so GetCameraCfg and GetSnsFPSCfg go back to the
    // file's "frame_rate".
    g_cfg.uRearFps = 0;
    g_cfg.uFrontFps = 0;
    g_cfg.uReserved3 = 0;
    {
        std::lock_guard<std::mutex> g(g_treeMu);
        snprintf(g_path, sizeof g_path, "%s", path.c_str());
    }
    RequestUserSettings();

    // GetCommonCfg ends in LoadConfig, which opens g_path, so the path has to be stored before
    // this point. If the module is missing the five fields keep their current values; if it is
    // there, an absent key sets its default.
    const cJSON *common = static_cast<const cJSON *>(GetCommonCfg());
    if (common) {
        g_cfg.uUrgLockType = static_cast<uint32_t>(cfgInt(common, "urgent_lock_type", 0));
        g_cfg.uUrgAroundTime = static_cast<uint32_t>(cfgInt(common, "urgent_around_time", 20));
        g_cfg.uAVCacheLen = static_cast<uint32_t>(cfgInt(common, "avcache_data_len", 8));
        g_cfg.uMDStepTime = static_cast<uint32_t>(cfgInt(common, "move_detect_step_time", 20));
        g_cfg.uMDTotalTime = static_cast<uint32_t>(cfgInt(common, "move_detect_total_time", 60));
    } else {
        KZ_LOGE(kCfgTag, "Get common config fail.");
    }
    KZ_LOGI(kCfgTag, "Initialize config, tring to read config return.");
    return 1;
}

// Reads and parses the file once; later calls return 1 as long as the tree exists. The lock is
// held throughout, so a second caller waits and then finds the finished tree. A failure leaves
// g_tree null and can be retried.
int LoadConfig(void) {
    std::lock_guard<std::mutex> g(g_treeMu);
    if (g_tree)
        return 1;
    // The "e" flag opens the file close-on-exec, so programs started meanwhile do not inherit the
    // descriptor.
    FILE *fp = fopen(g_path, "rbe");
    if (!fp) {
        KZ_LOGE(kCfgTag, "Load config fail fail: %s.", g_path);
        return 0;
    }
    long size = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        size = ftell(fp);
    // size is still -1 when a seek or ftell failed, so the first test covers those cases as well
    // as an empty file. The last seek goes back to the start for the read.
    if (size < 1 || size > kMaxCfgFile || fseek(fp, 0, SEEK_SET) != 0) {
        KZ_LOGE(kCfgTag, "Get file size error:%d.", static_cast<int>(size));
        fclose(fp);
        return 0;
    }
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    if (!buf) {
        fclose(fp);
        return 0;
    }
    size_t n = fread(buf, 1, static_cast<size_t>(size), fp);
    fclose(fp);
    // Terminated at the count really read, which may be below size; the extra byte in the malloc
    // makes room for this.
    buf[n] = '\0';
    const char *end = nullptr;
    // With 0 as the last argument cJSON accepts text after the root value. On a parse error `end`
    // points at the failing spot inside buf, so buf must not be freed until the message has been
    // built. The tree holds its own copies of the strings.
    g_tree = cJSON_ParseWithOpts(buf, &end, 0);
    if (!g_tree) {
        const char *err = end ? end : cJSON_GetErrorPtr();
        std::string at = err ? std::string(err).substr(0, 32) : std::string();
        KZ_LOGE(kCfgTag, "Parser json fail: %s.", at.c_str());
        free(buf);
        return 0;
    }
    free(buf);
    KZ_LOGD(kCfgTag, "Load config from file success: %s.", g_path);
    return 1;
}

// Invalidates the node pointers from FindConfig and GetCommonCfg and the text from GetBinFile, so
// their users must be finished. The path is kept, and the next lookup loads the file again.
void DeinitConfig(void) {
    std::lock_guard<std::mutex> g(g_treeMu);
    cJSON_Delete(g_tree);
    g_tree = nullptr;
}

const char *GetConfigPath(void) { return g_path; }

// Returns the module to its startup state. The path is cleared too, so InitConfig has to run
// before the file can be loaded again.
void ResetMediaCfg(void) {
    DeinitConfig();
    {
        std::lock_guard<std::mutex> g(g_treeMu);
        g_path[0] = '\0';
    }
    // Field by field around the current record time, which the encoder
    // feed may be reading: that one is stored as SetCurRecTime stores it.
    const MediaCfg fresh = initialCfg();
    // Splits the record around one field. If that field were at offset 4 with 4 bytes, the first
    // copy would take bytes 0 to 3 and the second would start at byte 8.
    const size_t at = offsetof(MediaCfg, uCurRecTime), after = at + sizeof fresh.uCurRecTime;
    memcpy(&g_cfg, &fresh, at);
    memcpy(reinterpret_cast<char *>(&g_cfg) + after, reinterpret_cast<const char *>(&fresh) + after,
           sizeof fresh - after);
    __atomic_store_n(&g_cfg.uCurRecTime, fresh.uCurRecTime, __ATOMIC_RELEASE);
    // The fresh copies have bLoaded 0, so the next GetRTSPCfg and GetAudioInCfg read the file
    // again.
    g_rtsp = initialRtsp();
    g_audio = initialAudio();
    memset(&g_gsns, 0, sizeof g_gsns);
    memset(&g_gps, 0, sizeof g_gps);
    g_status = 0;
    g_frontSnsId = -1;
}

// Returns the object in the module's "instance" array whose "id" equals `id`, or null. The node
// still belongs to the tree: callers cast it back to const cJSON * and must not delete it.
void *FindConfig(const char *type, int id) {
    if (!type)
        return nullptr;
    const cJSON *mods = modulesNode();
    if (!mods)
        return nullptr;
    const cJSON *mod = firstModule(mods, type);
    if (!mod) {
        KZ_LOGE(kCfgTag, "Get camera config node fail.");
        return nullptr;
    }
    const cJSON *inst = cJSON_GetObjectItemCaseSensitive(mod, "instance");
    if (!cJSON_IsArray(inst)) {
        KZ_LOGE(kCfgTag, "Get instance field fail.");
        return nullptr;
    }
    const cJSON *e;
    cJSON_ArrayForEach(e, inst) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(e, "id");
        // Compared as doubles, so an id of 2.5 in the file does not match 2, and an id written as
        // text does not match at all.
        if (cJSON_IsNumber(v) && v->valuedouble == static_cast<double>(id))
            return const_cast<cJSON *>(e);
    }
    return nullptr;
}

// The settings of "common" sit directly in the module entry, not in an "instance" array, so the
// entry itself is returned.
void *GetCommonCfg(void) {
    const cJSON *mods = modulesNode();
    return mods ? const_cast<cJSON *>(firstModule(mods, "common")) : nullptr;
}

// ---- getters ----

MediaCfg *GetMediaCfg(void) { return &g_cfg; }

// Camera 0 is looked up in the file, any other number gives the fixed id 4. Without a matching
// sensor the result is 6, or 0 when the camera module has no "instance" array. These fallbacks are
// not cached, so a later call searches again.
int GetSnsID(int camera) {
    if (camera != 0)
        return 4;
    int cached = g_frontSnsId;
    if (cached >= 0)
        return cached;
    const cJSON *mods = modulesNode();
    if (!mods)
        return 6;
    const cJSON *mod = firstModule(mods, "camera");
    if (!mod)
        return 6;
    const cJSON *inst = cJSON_GetObjectItemCaseSensitive(mod, "instance");
    if (!cJSON_IsArray(inst))
        return 0;
    const cJSON *e;
    cJSON_ArrayForEach(e, inst) {
        // An entry without "cam_type" is accepted; one that has it must say 1. With entries {id 0,
        // cam_type 2, sns_enable 1}, {id 1, sns_enable 0} and {id 3, cam_type 1, sns_enable 1},
        // the first two are passed over and 3 is returned and cached.
        const cJSON *camType = member(e, "cam_type", isNumber);
        if (camType && clampInt(camType->valuedouble) != 1)
            continue;
        const cJSON *id = member(e, "id", isNumber);
        if (cfgInt(e, "sns_enable", 0) == 1 && id && id->valuedouble >= 0) {
            int sid = clampInt(id->valuedouble);
            g_frontSnsId = sid;
            KZ_LOGI(kCfgTag, "get sensor id:%d", sid);
            return sid;
        }
    }
    return 6;
}

// `out` is written only when the camera instance exists; on 0 it keeps its old content.
int GetCameraCfg(MediaCameraCfg *out, int instance) {
    if (!out)
        return 0;
    const cJSON *e = static_cast<const cJSON *>(FindConfig("camera", instance));
    if (!e)
        return 0;
    // GetSnsID(1) is 4, so instance 4 takes the rear override and other instances take the front
    // one. A non-zero override replaces the file's frame rate.
    uint32_t override = instance == GetSnsID(1) ? g_cfg.uRearFps : g_cfg.uFrontFps;
    out->u32FrameRate = override ? override : static_cast<uint32_t>(cfgInt(e, "frame_rate", 0));
    out->u32RunMode = cfgInt(e, "run_mode", 0) != 0 ? 1 : 0;
    out->u32SnsType = static_cast<uint32_t>(cfgInt(e, "sns_type", 0));
    out->u32SnsMode = static_cast<uint32_t>(cfgInt(e, "sns_mode", 0));
    return 1;
}

// With an override set the file is not touched. Without one, a missing instance or key gives 0.
int GetSnsFPSCfg(int camera) {
    uint32_t override = camera == 0 ? g_cfg.uFrontFps : g_cfg.uRearFps;
    if (override)
        return static_cast<int>(override);
    const cJSON *e = static_cast<const cJSON *>(FindConfig("camera", GetSnsID(camera)));
    return cfgInt(e, "frame_rate", 0);
}

// Mode 2 selects "parking_bin", other modes "bin_file". The returned text belongs to the tree and
// ends with it.
const char *GetBinFile(int instance, int mode) {
    const cJSON *e = static_cast<const cJSON *>(FindConfig("camera", instance));
    return e ? cfgText(e, mode == 2 ? "parking_bin" : "bin_file") : nullptr;
}

// -1 stands for both a missing instance and a missing key, as in GetJpegCfg.
int GetDepurpleCfg(int instance) {
    const cJSON *e = static_cast<const cJSON *>(FindConfig("camera", instance));
    return cfgInt(e, "depurple_mode", -1);
}

int GetJpegCfg(int instance) {
    const cJSON *e = static_cast<const cJSON *>(FindConfig("jenc", instance));
    return cfgInt(e, "qplevel", -1);
}

// Returns the shared record, filled from the file on the first success. Unlike GetRTSPCfg it
// returns null when the instance is missing, so callers have to check; the next call then tries
// again.
MediaAudioInCfg *GetAudioInCfg(void) {
    if (g_audio.bLoaded)
        return &g_audio;
    const cJSON *e = static_cast<const cJSON *>(FindConfig("audio", 0));
    if (!e) {
        KZ_LOGE(kCfgTag, "Get ai config fail");
        return nullptr;
    }
    g_audio.u32SampleRate = static_cast<uint32_t>(cfgInt(e, "sample_rate", 16000));
    g_audio.u32EncBitrate = static_cast<uint32_t>(cfgInt(e, "enc_bitrate", 32000));
    g_audio.u8PcmChn = static_cast<uint8_t>(cfgInt(e, "pcm_chn", 2));
    g_audio.u8EncChn = static_cast<uint8_t>(cfgInt(e, "enc_chn", 1));
    g_audio.u32Format = static_cast<uint32_t>(cfgInt(e, "format", 0));
    g_audio.bLoaded = 1;
    return &g_audio;
}

// Base values that GetVideoCfg starts from. Profile, level, tier and first-frame QP are not read
// from the file there, so they keep the -1 set here.
void InitVEncCfg(MediaVideoCfg *out) {
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    out->u32SrcFrameRate = 30;
    out->u32DstFrameRate = 30;
    out->u32BitRate = 4096;
    out->u32PayloadType = 265;
    out->nProfile = -1;
    out->nLevel = -1;
    out->nTier = -1;
    out->u32Gop = 30;
    out->nFirstFrameQp = -1;
    out->u32MinQp = 1;
    out->u32MaxQp = 51;
    out->u32MinIQp = 1;
    out->u32MaxIQp = 51;
    out->nIQpDelta = -2;
}

// `out` holds the InitVEncCfg values even when 0 is returned. The fallbacks differ by case:
// without the instance the bit rate is 4096, with an instance that lacks "bitrate" it is 2048.
// Likewise the minimum QP is 1 without an "rc" object and 10 with one that lacks "min_qp".
int GetVideoCfg(MediaVideoCfg *out, int instance, int isH264) {
    if (!out)
        return 0;
    InitVEncCfg(out);
    const cJSON *e = static_cast<const cJSON *>(FindConfig("venc", instance));
    if (!e)
        return 0;
    out->u32BitRate = static_cast<uint32_t>(cfgInt(e, "bitrate", 2048));
    out->u32Gop = static_cast<uint32_t>(cfgInt(e, "gop", 30));
    out->u32SrcFrameRate = out->u32DstFrameRate = static_cast<uint32_t>(cfgInt(e, "fps", 30));
    out->u32PayloadType = isH264 ? 96 : 265;
    const cJSON *rc = cfgObject(e, "rc");
    if (rc) {
        const char *type = cfgText(rc, "type");
        // Only all-capital and all-small spellings match. Anything else, such as "Vbr", leaves
        // mode 0 from InitVEncCfg, the same as CBR.
        if (type) {
            if (!strcmp(type, "CBR") || !strcmp(type, "cbr"))
                out->u32RcMode = 0;
            else if (!strcmp(type, "VBR") || !strcmp(type, "vbr"))
                out->u32RcMode = 1;
            else if (!strcmp(type, "AVBR") || !strcmp(type, "avbr"))
                out->u32RcMode = 2;
            else if (!strcmp(type, "FIXQP") || !strcmp(type, "fixqp"))
                out->u32RcMode = 4;
        }
        out->u32MinQp = static_cast<uint32_t>(cfgInt(rc, "min_qp", 10));
        out->u32MaxQp = static_cast<uint32_t>(cfgInt(rc, "max_qp", 51));
        out->u32MinIQp = static_cast<uint32_t>(cfgInt(rc, "min_iqp", 10));
        out->u32MaxIQp = static_cast<uint32_t>(cfgInt(rc, "max_iqp", 51));
        out->nIQpDelta = cfgInt(rc, "intra_qp_delta", -2);
    }
    return 1;
}

// Does not return null: until the file has a usable entry, callers get the built-in port and
// names. bLoaded is set only at the end, so a failed read is repeated on the next call.
MediaRTSPCfg *GetRTSPCfg(void) {
    if (g_rtsp.bLoaded)
        return &g_rtsp;
    const cJSON *e = static_cast<const cJSON *>(FindConfig("rtsp", 0));
    if (!e) {
        KZ_LOGE(kCfgTag, "Get rtsp config fail");
        return &g_rtsp;
    }
    const cJSON *names = member(e, "stream_name", isArray);
    if (!names) {
        KZ_LOGE(kCfgTag, "Get stream name fail.");
        return &g_rtsp;
    }
    int port = cfgInt(e, "port_num", 8554);
    // A port out of range falls back to the default rather than being cut to 16 bits, which would
    // turn 70000 into 4464.
    g_rtsp.u16Port = static_cast<uint16_t>(port < 0 || port > 65535 ? 8554 : port);
    int cnt = cfgInt(e, "stream_cnt", 1);
    g_rtsp.u16StreamCnt = static_cast<uint16_t>(cnt < 0 ? 0 : (cnt > MEDIA_RTSP_MAX_STREAMS ? MEDIA_RTSP_MAX_STREAMS : cnt));
    int i = 0;
    const cJSON *n;
    // The names are independent of stream_cnt. With two names in the file, slots 2 and 3 keep
    // "kzstream1" and "kzstream2". An element that is not text still uses up its slot, with an
    // empty name, so later names keep their index.
    cJSON_ArrayForEach(n, names) {
        if (i >= MEDIA_RTSP_MAX_STREAMS)
            break;
        snprintf(g_rtsp.szStream[i], MEDIA_RTSP_NAME_LEN, "%s", isText(n) ? n->valuestring : "");
        ++i;
    }
    g_rtsp.bLoaded = 1;
    return &g_rtsp;
}

// A missing "CamChn" instance gives 1 and leaves `out` as it was, so the caller should fill it
// beforehand. A missing "dewrap", "ldc" or "usermap" object gives 0.
int GetDewrapCfg(MediaDewrapCfg *out, int instance) {
    if (!out)
        return 0;
    const cJSON *e = static_cast<const cJSON *>(FindConfig("CamChn", instance));
    if (!e)
        return 1;
    const cJSON *dw = cfgObject(e, "dewrap");
    if (!dw) {
        KZ_LOGE(kCfgTag, "Get dewrap node fail.");
        return 0;
    }
    memset(out, 0, sizeof *out);
    out->nDewrapType = cfgInt(dw, "DewrapType", -1);
    out->nAspect = 0;
    out->nXRatio = 14;
    out->nYRatio = 40;
    out->nXYRatio = 0;
    out->nCenterXOffset = 61;
    out->nCenterYOffset = -83;
    out->nDistortionRatio = 51;
    out->nMeshTable = 1188;
    out->nInterStartX = 32;
    out->nInterStartY = 16;
    out->nMeshStartX = 7;
    out->nMeshStartY = 7;
    out->nMeshWidth = 47;
    out->nMeshHeight = 31;
    // Type 3 reads the "ldc" values and type 2 the "usermap" values; other types keep the numbers
    // set above.
    if (out->nDewrapType == 3) {
        const cJSON *ldc = cfgObject(dw, "ldc");
        if (!ldc) {
            KZ_LOGE(kCfgTag, "Get ldc node fail.");
            return 0;
        }
        out->nAspect = cfgInt(ldc, "Aspect", 0);
        out->nXRatio = clamp16(cfgInt(ldc, "XRatio", 14));
        out->nYRatio = clamp16(cfgInt(ldc, "YRatio", 40));
        out->nXYRatio = clamp16(cfgInt(ldc, "XYRatio", 0));
        out->nCenterXOffset = clamp16(cfgInt(ldc, "CenterXOffset", 61));
        out->nCenterYOffset = clamp16(cfgInt(ldc, "CenterYOffset", -83));
        out->nDistortionRatio = clamp16(cfgInt(ldc, "DistortionRatio", 51));
    } else if (out->nDewrapType == 2) {
        const cJSON *um = cfgObject(dw, "usermap");
        if (!um) {
            KZ_LOGE(kCfgTag, "Get usermap node fail.");
            return 0;
        }
        const char *mesh = cfgText(um, "MeshFile");
        // Without a mesh file name, or with one that is too long, szMeshFile stays empty and the
        // call still returns 1.
        if (mesh && *mesh && !joinPath(out->szMeshFile, MEDIA_MESH_PATH_LEN, curPath(), "/", mesh))
            KZ_LOGE(kCfgTag, "Mesh file path too long: %s.", mesh);
        out->nMeshTable = cfgInt(um, "MeshTable", 1188);
        out->nInterStartX = cfgInt(um, "InterStartX", 32);
        out->nInterStartY = cfgInt(um, "InterStartY", 16);
        out->nMeshStartX = cfgInt(um, "MeshStartX", 7);
        out->nMeshStartY = cfgInt(um, "MeshStartY", 7);
        out->nMeshWidth = cfgInt(um, "MeshWidth", 47);
        out->nMeshHeight = cfgInt(um, "MeshHeight", 31);
    }
    return 1;
}

int GetOSDCfg(MediaOSDCfg out[MEDIA_OSD_ENTRIES], int instance) {
    if (!out)
        return 0;
    // An array parameter is really a pointer, so sizeof out would give the pointer's size; the
    // length is computed from the element type instead.
    memset(out, 0, sizeof(MediaOSDCfg) * MEDIA_OSD_ENTRIES);
    const cJSON *e = static_cast<const cJSON *>(FindConfig("camera", instance));
    if (!e) {
        KZ_LOGE(kCfgTag, "Get OSD config, camera not find: %d.", instance);
        return 0;
    }
    const cJSON *osd = cfgObject(e, "osd");
    if (!osd) {
        KZ_LOGE(kCfgTag, "Get osd node fail.");
        return 0;
    }
    std::string cur = curPath();
    // A missing or too long path is logged and left empty, and the remaining entries are still
    // read, so a result of 1 does not mean that each path is set.
    for (int i = 0; i < MEDIA_OSD_ENTRIES; ++i) {
        char key[16];
        snprintf(key, sizeof key, "font%d", i);
        const char *v = cfgText(osd, key);
        // Joined without a separator, unlike the mesh file: the configured value follows the
        // directory text directly.
        if (!v || !joinPath(out[i].szFont, MEDIA_OSD_PATH_LEN, cur, "", v))
            KZ_LOGE(kCfgTag, "Get OSD font config fail: %s.", key);
        snprintf(key, sizeof key, "logo%d", i);
        v = cfgText(osd, key);
        if (!v || !joinPath(out[i].szLogo, MEDIA_OSD_PATH_LEN, cur, "", v))
            KZ_LOGE(kCfgTag, "Get OSD logo config fail: %s.", key);
    }
    return 1;
}

// Shared by GetLscCfg and GetClcCfg. `out` may be null to test only whether the object exists, and
// it is not written when 0 is returned.
static int algModeOf(const char *name, uint8_t *out) {
    const cJSON *common = static_cast<const cJSON *>(GetCommonCfg());
    if (!common) {
        KZ_LOGE(kCfgTag, "Get common config fail.");
        return 0;
    }
    const cJSON *o = cfgObject(common, name);
    if (!o)
        return 0;
    if (out)
        *out = static_cast<uint8_t>(cfgInt(o, "nAlgMode", 1));
    return 1;
}

int GetLscCfg(uint8_t *algMode) { return algModeOf("lsc", algMode); }
int GetClcCfg(uint8_t *algMode) { return algModeOf("clc", algMode); }

// Any of the four outputs may be null. They are written after both lookups have succeeded, so a 0
// result leaves them untouched.
int GetRltmCfg(uint8_t *rltmEn, uint8_t *autoMode, uint8_t *algMode, int32_t *resetCnt) {
    const cJSON *common = static_cast<const cJSON *>(GetCommonCfg());
    if (!common) {
        KZ_LOGE(kCfgTag, "Get common config fail.");
        return 0;
    }
    const cJSON *r = cfgObject(common, "rltm");
    if (!r) {
        KZ_LOGE(kCfgTag, "Get rltm config fail.");
        return 0;
    }
    uint8_t en = static_cast<uint8_t>(cfgInt(r, "nRltmEn", 1));
    uint8_t au = static_cast<uint8_t>(cfgInt(r, "nAutoMode", 1));
    uint8_t al = static_cast<uint8_t>(cfgInt(r, "nAlgMode", 0));
    int32_t rc = cfgInt(r, "nResetCnt", 10);
    if (rltmEn)
        *rltmEn = en;
    if (autoMode)
        *autoMode = au;
    if (algMode)
        *algMode = al;
    if (resetCnt)
        *resetCnt = rc;
    KZ_LOGI(kCfgTag, "Get rltm config, nRltmEn: %u, nAutoMode: %u nAlgMode: %u, nResetCnt: %d.", en, au, al, rc);
    return 1;
}

uint32_t GetPreAllocMBSize(void) {
    const cJSON *common = static_cast<const cJSON *>(GetCommonCfg());
    if (!common)
        KZ_LOGE(kCfgTag, "Get common config fail.");
    int mb = cfgInt(common, "step_alloc_size", 20);
    // Limited to 5 to 20 MiB: a configured 3 becomes 5, that is 5 * 1048576 = 5242880 bytes.
    // Without the common module the default of 20 gives 20971520.
    mb = mb < 5 ? 5 : (mb > 20 ? 20 : mb);
    return static_cast<uint32_t>(mb) * 1048576u;
}

// Decided once and then kept. A missing common module is remembered as 0 as well, so the file is
// not asked again until ResetMediaCfg restores the -1.
int IsKeepEncoding(void) {
    if (g_cfg.nKeepEncoding < 0) {
        const cJSON *common = static_cast<const cJSON *>(GetCommonCfg());
        g_cfg.nKeepEncoding = cfgInt(common, "keep_encoding", 0) == 1 ? 1 : 0;
    }
    return g_cfg.nKeepEncoding;
}

// Indexes 3 and 4 give 0 x 0, so callers must expect an empty size. An index past the table falls
// back to entry 0, 3840 x 2160.
MediaVideoRes GetVideoRes(void) {
    static const MediaVideoRes table[5] = {{3840, 2160}, {2560, 1440}, {1920, 1080}, {0, 0}, {0, 0}};
    uint32_t idx = g_cfg.uResIdx;
    return table[idx < 5 ? idx : 0];
}

uint32_t GetResIdx(void) { return g_cfg.uResIdx; }
uint32_t GetDateFmt(void) { return g_cfg.uDateFmt; }
uint32_t GetTimeFmt(void) { return g_cfg.uTimeFmt; }
uint32_t GetTimeLapse(void) { return g_cfg.uTimeLapse; }
uint32_t ShowLonAndLat(void) { return g_cfg.uShowSpeed; }
uint32_t GetRecStatus(void) { return g_cfg.uRecEnable; }
uint32_t GetSpeedLimitCfg(void) { return g_cfg.uSpeedLimit; }
uint32_t GetUseKMH(void) { return g_cfg.stPos.u32UseKMH; }
// The tape thread sets it at a file switch while the encoder feed reads it.
uint32_t GetCurRecTime(void) { return __atomic_load_n(&g_cfg.uCurRecTime, __ATOMIC_ACQUIRE); }
uint32_t GetUrgLockType(void) { return g_cfg.uUrgLockType; }
uint32_t GetUrgAroundTime(void) { return g_cfg.uUrgAroundTime; }
uint32_t GetAVCacheLen(void) { return g_cfg.uAVCacheLen; }
// A field of its own, separate from the uRecEnable flag that GetRecStatus returns.
int32_t GetVideoRecStatus(void) { return g_cfg.nVideoRecStatus; }
uint32_t GetAVMuxType(void) { return g_cfg.uAVMuxType; }
uint32_t GetMDStepTime(void) { return g_cfg.uMDStepTime; }
uint32_t GetMDTotalTime(void) { return g_cfg.uMDTotalTime; }
uint32_t GetMaxLostFrmPerMin(void) { return g_cfg.uMaxLostFrm; }

// This and the next three getters return the live records, not copies; a write through the pointer
// changes what other callers see.
MediaDisplayCfg *GetDisplayCfg(void) { return &g_cfg.stDisp; }
MediaPosInfo *GetPosInfo(void) { return &g_cfg.stPos; }
MediaGPSInfo *GetGPSInfo(void) { return &g_gps; }
MediaGSnsInfo *GetGSnsInfo(void) { return &g_gsns; }
int GetUseCache(void) { return 1; }

int GetCamStatus(int front) { return (g_status & (front ? MEDIA_STAT_FRONT_CAM : MEDIA_STAT_REAR_CAM)) ? 1 : 0; }

void SetCamStatus(int front, int present) {
    uint32_t bit = front ? MEDIA_STAT_FRONT_CAM : MEDIA_STAT_REAR_CAM;
    if (present)
        g_status |= bit;
    else
        g_status &= ~bit;
}

int GetCanEncode(void) { return (g_status & MEDIA_STAT_CAN_ENCODE) ? 1 : 0; }

void SetCanEncode(int on) {
    if (on) {
        g_status |= MEDIA_STAT_CAN_ENCODE;
        KZ_LOGI(kCfgTag, "Set can encode.");
    } else {
        g_status &= ~MEDIA_STAT_CAN_ENCODE;
        KZ_LOGI(kCfgTag, "Set can NOT encode.");
    }
}

// Takes seconds and stores milliseconds; 0 selects the configured uRecTime, so with uRecTime 60 it
// stores 60000. The product is 32 bits wide and wraps above 4294967 seconds.
void SetCurRecTime(uint32_t seconds) {
    const uint32_t ms = (seconds ? seconds : g_cfg.uRecTime) * 1000u;
    // Stores the new value and fetches the old one for the log in a single step. Its release half
    // pairs with the acquire load in GetCurRecTime.
    const uint32_t was = __atomic_exchange_n(&g_cfg.uCurRecTime, ms, __ATOMIC_ACQ_REL);
    KZ_LOGI(kCfgTag, "Set current record time: %lu => %lu.", static_cast<unsigned long>(was),
            static_cast<unsigned long>(seconds));
}

void SetTimeLapse(int on) { g_cfg.uTimeLapse = on ? 30 : 0; }

// Stores 0 or 1, so after this call GetIsParkingMode no longer works the mode out from the boot
// reason.
void SetIsParkingMode(int on) {
    KZ_LOGI(kCfgTag, "Set parking mode: %d.", on ? 1 : 0);
    g_cfg.nParkingMode = on ? 1 : 0;
}

void SetMaxLostFrmPerMin(uint32_t n) { g_cfg.uMaxLostFrm = n; }

void SendGSensorData(int32_t x, int32_t y, int32_t z) {
    g_gsns.nX = x;
    g_gsns.nY = y;
    g_gsns.nZ = z;
}

// Works the mode out on the first call and keeps it: 1 needs boot reason 1 and uParking set. A
// later change of uParking has no effect until SetIsParkingMode or ResetMediaCfg runs.
int GetIsParkingMode(int unused) {
    (void)unused;
    if (g_cfg.nParkingMode < 0) {
        if (GetBootReason() == 1 && g_cfg.uParking) {
            KZ_LOGI(kCfgTag, "ACC off, time lapse: %d, parking: %d, set parking mode.",
                    static_cast<int>(g_cfg.uTimeLapse), static_cast<int>(g_cfg.uParking));
            g_cfg.nParkingMode = 1;
        } else {
            KZ_LOGI(kCfgTag, "kz_gpio_ChkACCPower 0, set parking mode.");
            g_cfg.nParkingMode = 0;
        }
    }
    return g_cfg.nParkingMode;
}

// 0 for a boot reason other than 1, 4 when parking is on and u64ParkingTime has passed, otherwise
// 6. With u64ParkingTime 100, a time stamp of 150 gives 4 and one of 100 gives 6. Nothing is
// cached, so the answer can change between calls.
int GetParkingEventType(void) {
    int type = 0;
    if (GetBootReason() == 1) {
        if (g_cfg.uParking) {
            if (g_cfg.u64ParkingTime < GetTimeStamp()) {
                // The function is a weak symbol whose address is null when the recording side is
                // not loaded; calling it untested would crash.
                if (Otv_SetParkingVideoStat)
                    Otv_SetParkingVideoStat(1);
                type = 4;
            } else {
                type = 6;
            }
        } else {
            type = 6;
        }
    }
    KZ_LOGI(kCfgTag, "Parking event type %d.", type);
    return type;
}

// Reads two 8-bit registers over I2C, joins them and compares the result with `id`. For example
// reg "0x300A:8,0x300B:0" with id "0x2770" matches when the registers hold 0x27 and 0x70. Returns
// 1 on a match, 0 for bad parameters, a bus that cannot be set up or a different id.
int CheckSensor(int bus, const char *addr, const char *reg, const char *id) {
    if (!addr || !reg || !id || bus < 0 || strlen(reg) > 31) {
        KZ_LOGE(kCfgTag, "param is error!");
        return 0;
    }
    unsigned a = 0, r1 = 0, r2 = 0, want = 0;
    int s1 = 0, s2 = 0;
    // Both register:shift pairs must be present, hence the count of 4. I2C addresses here have 7
    // bits, so 0x7F is the highest accepted.
    if (sscanf(addr, "0x%x", &a) != 1 || sscanf(reg, "0x%x:%d,0x%x:%d", &r1, &s1, &r2, &s2) != 4 ||
        sscanf(id, "0x%x", &want) != 1 || a > 0x7F) {
        KZ_LOGE(kCfgTag, "param is error!");
        return 0;
    }
    const char *colon = strchr(reg, ':');
    // The register address width follows from how the first register is written, not from its
    // value: in "0x0A:" the colon is at 4, giving one byte, in "0x300A:" at 6, giving two.
    // "0x000A" therefore also sends two bytes. Both registers use this width.
    const int regBytes = (colon ? colon - reg : static_cast<long>(strlen(reg))) < 5 ? 1 : 2;
    printf("sns addr: 0x%x\n", a);
    printf("chip reg: 0x%x:%d,0x%x:%d\n", r1, s1, r2, s2);
    printf("chip id: 0x%x\n", want);

    char dev[32];
    snprintf(dev, sizeof dev, "/dev/i2c-%d", bus);
    int fd = kz_dev_open(dev, O_RDWR);
    // The FORCE variant sets the address even if a kernel driver has claimed it, where plain
    // I2C_SLAVE would fail as busy.
    if (fd < 0 || kz_dev_ioctl(fd, I2C_SLAVE_FORCE, reinterpret_cast<void *>(static_cast<uintptr_t>(a))) < 0) {
        if (fd >= 0)
            kz_dev_close(fd);
        KZ_LOGE(kCfgTag, "init i2c faild!!!");
        return 0;
    }
    uint8_t val[2] = {0, 0};
    unsigned regs[2] = {r1, r2};
    for (int i = 0; i < 2; ++i) {
        uint8_t w[2];
        int n = 0;
        // The high byte of a two-byte register address goes out first.
        if (regBytes == 2)
            w[n++] = static_cast<uint8_t>(regs[i] >> 8);
        w[n++] = static_cast<uint8_t>(regs[i]);
        // The write selects the register that the read then fetches, so a failed write skips the
        // read. A failure counts as 0 and the loop goes on.
        if (kz_dev_write(fd, w, static_cast<size_t>(n)) != n || kz_dev_read(fd, &val[i], 1) != 1)
            val[i] = 0;
    }
    kz_dev_close(fd);
    // The shifts come from the caller's text, and shifting a 32-bit value by a negative count or
    // by 32 or more is undefined; such a part counts as 0.
    auto part = [](uint8_t v, int shift) -> uint32_t {
        return (shift < 0 || shift >= 32) ? 0u : (static_cast<uint32_t>(v) << shift);
    };
    // With 0x27 shifted by 8 and 0x70 by 0 this is 0x2700 | 0x70 = 0x2770. The mask keeps 16 bits,
    // so an expected id above 0xFFFF cannot match.
    uint32_t chip = (part(val[0], s1) | part(val[1], s2)) & 0xFFFFu;
    printf("get chip id: 0x%x\n", chip);
    if (chip == want) {
        printf("find chip id: 0x%x\n", chip);
        return 1;
    }
    return 0;
}

} // extern "C"
