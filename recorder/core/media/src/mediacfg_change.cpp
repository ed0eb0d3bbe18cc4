// Configuration items of "md_config": user settings and status items turned
// into fields of the media configuration record, change announcements and
// single-key queries.

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kz_common.h"
#include "kz_mvcmsg.h"
#include "mediacfg_internal.h"

using namespace kzmedia;

namespace {

// Turns JSON items with a name and a parameter into fields of one process-wide configuration
// record and its GPS companion. Text enters through OnMediaCfg, ParseCfgItem takes each item
// apart, and OnCfgItem routes it by isConfig to OnCfgChange or OnStatusChange. A key that the
// chosen handler does not know goes out as a message instead. Values travel as an untyped pointer
// plus a type code, and the two must agree because CfgValToInt casts by the code.
// RequestUserSettings feeds the start-up settings into the same path, while GetMediaConfigByKey
// copies one answer out without touching the record.
#define CFG_GREEN(fmt, ...) \
    AddAppLog(APP_LOG_INFO, "\033[32;1m[%20s] %d " fmt "\033[0m\n", __FUNCTION__, __LINE__, ##__VA_ARGS__)

// RequestUserSettings formats these by index, so another key also needs another %s, another
// argument and room in its buffer. OnCfgChange compares names with strcmp, so case and spelling
// must stay identical in both places.
const char *kStartupKeys[] = {
    "Recording duration", "Video resolution", "Video storage",      "Emergency video",
    "speed unit",         "config.timelapse", "Audio recording",    "Speaker volume",
    "Spend/Latitude",     "Time Format",      "Date format",        "Resistance to blink",
    "Parking surveillance", "Parking time",   "Video recording",    "speed limit",
};

// Sends MsgGetCfgList with `request` and returns the reply (malloc'd by the
// answering module), or NULL.
char *askConfig(const char *request, bool *sent) {
    // The answer is written through the address of this local, so it has to arrive before
    // SendMVCMsg returns. The caller owns the returned text and must free it.
    char *reply = nullptr;
    *sent = false;
    MsgGetCfgList_T *m = GetMsgGetCfgList();
    if (!m)
        return nullptr;
    m->pszRequest = request;
    m->ppszReply = &reply;
    SendMVCMsg(m);
    *sent = true;
    return reply;
}

// Receivers get a pointer to the live record, not a snapshot, so OnCfgChange stores the new value
// first and calls this last.
void sendMediaCfgChange(uint32_t mask) {
    MsgMediaCfgChange_T *m = GetMsgMediaCfgChange();
    if (!m)
        return;
    m->nMask = mask;
    m->pCfg = &cfg();
    SendMVCMsg(m);
}

// "A,B" coordinates: '-' anywhere makes a number negative, '.' starts the
// fraction, other characters are skipped. Returns how many values were read.
int parsePair(const char *s, double *a, double *b) {
    // Index 0 is the number before the comma and index 1 the one after it; each has its own sign,
    // fraction state and scale. For "11345.5,-3015" the results are 11345.5 and -3015.
    double val[2] = {0, 0};
    bool neg[2] = {false, false}, frac[2] = {false, false};
    double scale[2] = {0.1, 0.1};
    int idx = 0;
    for (; *s; ++s) {
        char c = *s;
        if (c == ',') {
            // A second comma ends the scan, so trailing fields cannot leak into the second number.
            if (idx == 1)
                break;
            idx = 1;
        } else if (c == '-') {
            neg[idx] = true;
        } else if (c == '.') {
            frac[idx] = true;
        } else if (c >= '0' && c <= '9') {
            if (frac[idx]) {
                // The scale starts at 0.1 and shrinks tenfold per digit: ".25" adds 2 * 0.1, then
                // 5 * 0.01.
                val[idx] += (c - '0') * scale[idx];
                scale[idx] /= 10;
            } else {
                val[idx] = val[idx] * 10 + (c - '0');
            }
        }
    }
    *a = neg[0] ? -val[0] : val[0];
    *b = neg[1] ? -val[1] : val[1];
    // The count follows from the comma alone, not from digits: "12" gives 1, and "12," gives 2
    // with a second value of 0.
    return idx + 1;
}

// Converts degrees and minutes packed as dddmm.mm into decimal degrees. 11345.5 splits into 113
// degrees and 45.5 minutes, giving 113.7583. Truncating toward zero keeps both parts on the same
// sign, so -3015 becomes -30 - 15/60 = -30.25.
double dmToDegrees(double v) {
    double d = std::trunc(v / 100);
    return d + (v - 100 * d) / 60;
}

// Stores the raw pair in the GPS companion and the converted degrees in the record. The valid flag
// is decided separately, so readers must test it before using the coordinates: a wrong type clears
// the flag but leaves the old numbers in place.
void onLonLat(const void *value, uint32_t type) {
    MediaCfg &c = cfg();
    MediaGPSInfo &g = gps();
    if (type != CFG_VAL_TEXT || !value) {
        KZ_LOGE(kCfgTag, "Lon&Lat data type error.");
        c.stPos.u32Flags &= ~MEDIA_POS_LONLAT_VALID;
        return;
    }
    const char *s = static_cast<const char *>(value);
    // A lone comma is the sender's form of "no position": it zeroes the raw and converted values
    // as well as clearing the flag.
    if (strcmp(s, ",") == 0) {
        c.stPos.dLon = c.stPos.dLat = 0;
        g.dRawFirst = g.dRawSecond = 0;
        c.stPos.u32Flags &= ~MEDIA_POS_LONLAT_VALID;
        return;
    }
    double a, b;
    int n = parsePair(s, &a, &b);
    g.dRawFirst = a;
    c.stPos.dLon = dmToDegrees(a);
    // Without a comma only the first coordinate is replaced; the second keeps its previous value
    // and the test below clears the flag.
    if (n > 1) {
        g.dRawSecond = b;
        c.stPos.dLat = dmToDegrees(b);
    }
    // Only a text with digits on both sides of its comma is a position.
    const char *comma = strchr(s, ',');
    // The order of these tests matters: the null check on comma has to pass before comma + 1 is
    // formed or the search range s..comma is used. "113," and ",30" both fail here, although
    // parsePair returns 2 for them.
    const bool whole = n > 1 && comma && strpbrk(comma + 1, "0123456789") &&
                       std::find_if(s, comma, [](char ch) { return ch >= '0' && ch <= '9'; }) != comma;
    if (whole)
        c.stPos.u32Flags |= MEDIA_POS_LONLAT_VALID;
    else
        c.stPos.u32Flags &= ~MEDIA_POS_LONLAT_VALID;
}

// Narrows a speed to 16 bits, dropping the fraction: 59.9 becomes 59 and 70000 becomes 65535. The
// test is written as !(v > 0) so that NaN also yields 0, since converting NaN or an out-of-range
// double to an integer is undefined.
uint16_t speed16(double v) {
    if (!(v > 0))
        return 0;
    return v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

// Keeps the float speed in the record and its 16-bit form in the GPS companion in step. A null or
// empty value clears only the valid flag and leaves the last speed stored.
void onSpeed(const void *value, uint32_t type) {
    MediaCfg &c = cfg();
    if (type == CFG_VAL_NUMBER && value) {
        double v = *static_cast<const double *>(value);
        c.stPos.fSpeed = static_cast<float>(v);
        gps().u16Speed = speed16(v);
        c.stPos.u32Flags |= MEDIA_POS_SPEED_VALID;
    } else if (type == CFG_VAL_NULL || !value ||
               (type == CFG_VAL_TEXT && static_cast<const char *>(value)[0] == '\0')) {
        c.stPos.u32Flags &= ~MEDIA_POS_SPEED_VALID;
    } else {
        // Reached by booleans and non-empty text, so "60" is stored as 60; text with a fraction
        // loses it, because the conversion goes through an integer.
        int v = CfgValToInt(value, type);
        c.stPos.fSpeed = static_cast<float>(v);
        gps().u16Speed = speed16(v);
        c.stPos.u32Flags |= MEDIA_POS_SPEED_VALID;
    }
}

// Parses up to eight comma-separated integers in a fixed order: a halved value, nValue, year,
// month, day, hour, minute and second. A wrong type leaves the earlier data as it was.
void onGpsOther(const void *value, uint32_t type) {
    MediaGPSInfo &g = gps();
    if (type != CFG_VAL_TEXT || !value) {
        KZ_LOGE(kCfgTag, "GPS info data type error.");
        return;
    }
    const char *s = static_cast<const char *>(value);
    if (strcmp(s, ",") == 0) {
        g.nValue = 0;
        g.u8Year = g.u8Month = g.u8Day = g.u8Hour = g.u8Minute = g.u8Second = g.u8Half = 0;
        g.u8Valid = 0;
        return;
    }
    // Maps a field's position to its member. The first field is halved with integer division, so 9
    // is stored as 4, and the year is kept as an offset from 1900 to fit 8 bits, so 2024 becomes
    // 124.
    auto store = [&g](int field, long v) {
        switch (field) {
        case 0: g.u8Half = static_cast<uint8_t>(v / 2); break;
        case 1: g.nValue = static_cast<int32_t>(v); break;
        case 2: g.u8Year = static_cast<uint8_t>(v - 1900); break;
        case 3: g.u8Month = static_cast<uint8_t>(v); break;
        case 4: g.u8Day = static_cast<uint8_t>(v); break;
        case 5: g.u8Hour = static_cast<uint8_t>(v); break;
        case 6: g.u8Minute = static_cast<uint8_t>(v); break;
        case 7: g.u8Second = static_cast<uint8_t>(v); break;
        default: break;
        }
    };
    int commas = 0;
    long cur = 0;
    bool neg = false, frac = false;
    for (; *s; ++s) {
        char c = *s;
        if (c == ',') {
            // A field is stored when the comma after it is reached; fields past the seventh comma
            // are not stored here.
            if (commas < 7)
                store(commas, neg ? -cur : cur);
            ++commas;
            cur = 0;
            neg = frac = false;
        } else if (c == '-') {
            neg = true;
        } else if (c == '.') {
            // Digits after a point are skipped until the next comma, so "12.7" counts as 12.
            frac = true;
        } else if (c >= '0' && c <= '9' && !frac) {
            // Stops accepting digits once nine have built up a large number. The highest possible
            // result is 999999999, which still fits the int32_t of nValue.
            if (cur < 100000000)
                cur = cur * 10 + (c - '0');
        }
    }
    // The last field has no comma behind it, so it has to be stored after the loop, and only when
    // exactly seven commas were seen.
    if (commas == 7)
        store(7, neg ? -cur : cur);
    g.u8Valid = 1;
}

} // namespace

namespace kzmedia {

// Asks for the start-up keys in one request and applies the reply as settings, so every value that
// differs from the record is announced by OnCfgChange just like a later change. If no reply comes,
// the record keeps what it had.
void RequestUserSettings() {
    // The present keys make a request of 290 characters plus the terminator.
    char request[320];
    int n = snprintf(request, sizeof request,
                     "{\"config\":[\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%s\","
                     "\"%s\",\"%s\",\"%s\",\"%s\"]}",
                     kStartupKeys[0], kStartupKeys[1], kStartupKeys[2], kStartupKeys[3], kStartupKeys[4],
                     kStartupKeys[5], kStartupKeys[6], kStartupKeys[7], kStartupKeys[8], kStartupKeys[9],
                     kStartupKeys[10], kStartupKeys[11], kStartupKeys[12], kStartupKeys[13], kStartupKeys[14],
                     kStartupKeys[15]);
    // snprintf reports the length it wanted, so a result of 320 or more means the JSON was cut
    // off; nothing is sent then.
    if (n < 0 || n >= static_cast<int>(sizeof request))
        return;
    uint64_t t0 = GetClockTime();
    bool sent;
    char *reply = askConfig(request, &sent);
    if (!sent)
        return;
    if (!reply) {
        KZ_LOGI(kCfgTag, "Get config fail.");
        return;
    }
    uint64_t t1 = GetClockTime();
    KZ_LOGI(kCfgTag, "Get config const: %llu.", static_cast<unsigned long long>(t1 - t0));
    OnMediaCfg(reply, static_cast<int>(strlen(reply)), 1);
    KZ_LOGI(kCfgTag, "Parser config const: %llu.", static_cast<unsigned long long>(GetClockTime() - t1));
    free(reply);
}

} // namespace kzmedia

extern "C" {

// Reduces a value to int according to its type code: an int32_t for booleans, a double for
// numbers, and text for anything else, including CFG_VAL_NULL, which ParseCfgItem pairs with an
// empty string. Null pointers and text without a leading number give 0; "25fps" gives 25.
int CfgValToInt(const void *value, uint32_t type) {
    if (!value)
        return 0;
    if (type == CFG_VAL_BOOL)
        return *static_cast<const int32_t *>(value);
    if (type == CFG_VAL_NUMBER) {
        double d = *static_cast<const double *>(value);
        if (std::isnan(d))
            return 0;
        // The limits are tested before the cast because converting a double outside the int range
        // is undefined. Values inside it are truncated, so 2.9 becomes 2.
        if (d >= static_cast<double>(INT_MAX))
            return INT_MAX;
        if (d <= static_cast<double>(INT_MIN))
            return INT_MIN;
        return static_cast<int>(d);
    }
    const char *s = static_cast<const char *>(value);
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    if (end == s)
        return 0;
    // long may be wider than int, so "3000000000" is clamped to INT_MAX here instead of wrapping.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Accepts three shapes: a "config" array of items, a single item under "config", or an item as the
// root itself. The text need not be terminated, which is why parsing and the error logs are
// bounded by len.
void OnMediaCfg(const char *text, int len, int isConfig) {
    if (!text || len < 1) {
        KZ_LOGE(kCfgTag, "Parse config, parameter error: %p - %d.", static_cast<const void *>(text), len);
        return;
    }
    cJSON *root = cJSON_ParseWithLength(text, static_cast<size_t>(len));
    if (!root) {
        std::string t(text, strnlen(text, static_cast<size_t>(len)));
        KZ_LOGE(kCfgTag, "Parse config JSON fail: %s.", t.c_str());
        return;
    }
    cJSON *config = cJSON_GetObjectItemCaseSensitive(root, "config");
    if (config) {
        if (cJSON_IsArray(config)) {
            cJSON *it;
            cJSON_ArrayForEach(it, config) ParseCfgItem(it, isConfig);
        } else {
            ParseCfgItem(config, isConfig);
        }
    } else if (cJSON_IsObject(root)) {
        ParseCfgItem(root, isConfig);
    } else {
        std::string t(text, strnlen(text, static_cast<size_t>(len)));
        KZ_LOGE(kCfgTag, "Config is not an object: %s.", t.c_str());
    }
    // Keys and string values handed down point into this tree, so they are valid only until this
    // call.
    cJSON_Delete(root);
}

// Expects a cJSON node such as {"name":"speed limit","parameter":"80"}. Anything that is not an
// object or has no name is ignored.
void ParseCfgItem(void *item, int isConfig) {
    cJSON *it = static_cast<cJSON *>(item);
    if (!cJSON_IsObject(it))
        return;
    const char *key = cfgText(it, "name");
    if (!key)
        return;
    const cJSON *param = cJSON_GetObjectItemCaseSensitive(it, "parameter");
    if (!param) {
        // A missing parameter is still delivered, as empty text, which counts as 0 for integer
        // settings; "Recording duration" would fall back to 60.
        OnCfgItem(key, "", CFG_VAL_TEXT, isConfig);
        KZ_LOGW(kCfgTag, "Config value is NULL, key: %s.", key);
    } else if (cJSON_IsString(param) && param->valuestring) {
        OnCfgItem(key, param->valuestring, CFG_VAL_TEXT, isConfig);
    } else if (cJSON_IsNumber(param)) {
        // The value is passed as the address of a local, as for booleans below, so it must be
        // consumed before OnCfgItem returns.
        double d = param->valuedouble;
        OnCfgItem(key, &d, CFG_VAL_NUMBER, isConfig);
    } else if (cJSON_IsBool(param)) {
        int32_t b = cJSON_IsTrue(param) ? 1 : 0;
        OnCfgItem(key, &b, CFG_VAL_BOOL, isConfig);
    } else {
        KZ_LOGW(kCfgTag, "Unknown config value type: %d.", param->type);
        OnCfgItem(key, "", cJSON_IsNull(param) ? CFG_VAL_NULL : CFG_VAL_TEXT, isConfig);
    }
}

// Tries the local handler first and broadcasts only what it does not claim. The message carries
// the caller's own key and value pointers, not copies made here.
void OnCfgItem(const char *key, const void *value, uint32_t type, int isConfig) {
    if (!key)
        return;
    if (isConfig) {
        if (!OnCfgChange(key, value, type)) {
            MsgCfgChange_T *m = GetMsgCfgChange();
            if (m) {
                m->pszKey = key;
                m->nValType = type;
                m->pValue = value;
                SendMVCMsg(m);
            }
        }
    } else if (!OnStatusChange(key, value, type)) {
        MsgStatusChange_T *m = GetMsgStatusChange();
        if (m) {
            m->pszKey = key;
            m->nValType = type;
            m->pValue = value;
            SendMVCMsg(m);
        }
    }
}

// Applies one setting and returns 1 if the key is known, even when nothing changed, so OnCfgItem
// does not forward it. Most branches compare before they store; a set bit in mask is what triggers
// the announcement at the end.
int OnCfgChange(const char *key, const void *value, uint32_t type) {
    if (!key)
        return 0;
    MediaCfg &c = cfg();
    const int v = CfgValToInt(value, type);
    uint32_t mask = 0;
    if (!strcmp(key, "Recording duration")) {
        // The setting is a menu index: 1 means 120, 2 means 180, and everything else, including 0
        // and invalid text, means 60.
        uint32_t d = v == 1 ? 120 : (v == 2 ? 180 : 60);
        if (d != c.uRecTime)
            mask |= MEDIA_CHG_REC_TIME;
        c.uRecTime = d;
        KZ_LOGI(kCfgTag, "Receive duration message: %d.", v);
    } else if (!strcmp(key, "Video resolution")) {
        // Clamped into 0..4 before the comparison, so repeating an out-of-range value does not
        // announce a change twice.
        uint32_t idx = static_cast<uint32_t>(v < 0 ? 0 : (v > 4 ? 4 : v));
        if (idx != c.uResIdx)
            mask |= MEDIA_CHG_RESOLUTION;
        c.uResIdx = idx;
        KZ_LOGI(kCfgTag, "Receive tape size message: %d.", v);
    } else if (!strcmp(key, "Video storage")) {
        // The sense is inverted: setting 0 selects type 1, any other value selects type 0.
        uint32_t t = v == 0 ? 1 : 0;
        if (t != c.uEncType)
            mask |= MEDIA_CHG_ENC_TYPE;
        c.uEncType = t;
        KZ_LOGI(kCfgTag, "Receive encode type: %d.", v);
    } else if (!strcmp(key, "Resistance to blink")) {
        // Index 0, 1 and 2 select 25, 28 and 30; an unknown index is logged and handled like 1.
        uint32_t fps;
        if (v == 0)
            fps = 25;
        else if (v == 1)
            fps = 28;
        else if (v == 2)
            fps = 30;
        else {
            KZ_LOGE(kCfgTag, "Set FPS error: %d.", v);
            fps = 28;
        }
        if (fps != c.uRearFps)
            mask |= MEDIA_CHG_FPS;
        c.uRearFps = fps;
        KZ_LOGI(kCfgTag, "Set video fps: %d.", static_cast<int>(fps));
    } else if (!strcmp(key, "Emergency video")) {
        if (static_cast<uint32_t>(v) != c.uUrgVideo)
            mask |= MEDIA_CHG_URG_VIDEO;
        c.uUrgVideo = static_cast<uint32_t>(v);
        KZ_LOGI(kCfgTag, "Receive Emegency video : %u.", static_cast<unsigned>(v));
    } else if (!strcmp(key, "Lock file type")) {
        // Outside 0..5 the previous type stays. This setting never raises a mask bit, so it is
        // stored without an announcement.
        if (v >= 0 && v <= 5)
            c.uUrgLockType = static_cast<uint32_t>(v);
        KZ_LOGI(kCfgTag, "Receive urgent file type message: %d.", v);
    } else if (!strcmp(key, "Parking surveillance")) {
        if (static_cast<uint32_t>(v) != c.uParking)
            mask |= MEDIA_CHG_PARKING;
        c.uParking = static_cast<uint32_t>(v);
        KZ_LOGI(kCfgTag, "Receive parking surveillance : %u.", static_cast<unsigned>(v));
    } else if (!strcmp(key, "config.movedetect")) {
        c.uMoveDetect = v != 0 ? 1 : 0;
        // Set without a comparison, so each arrival is announced, even a repeated value.
        mask |= MEDIA_CHG_MOVEDETECT;
        KZ_LOGI(kCfgTag, "Receive move detect message: %d.", v);
    } else if (!strcmp(key, "Parking time")) {
        // Reads the text again as a 64-bit number because v is already clamped to int:
        // "3000000000" survives here but would be 2147483647 in v. Other types keep the old time.
        if (type == CFG_VAL_TEXT && value)
            c.u64ParkingTime = strtoull(static_cast<const char *>(value), nullptr, 10);
        else
            KZ_LOGW(kCfgTag, "Receive parking time, the type error.");
        KZ_LOGI(kCfgTag, "Receive parking time : %llu, eType %d.", static_cast<unsigned long long>(c.u64ParkingTime),
                static_cast<int>(type));
    } else if (!strcmp(key, "speed unit")) {
        // From here on several settings only update the record; with mask left at 0 readers pick
        // them up from there.
        c.stPos.u32UseKMH = static_cast<uint32_t>(v);
        CFG_GREEN("Receive speed unit: %d. |1->km/h , 0->mph|", v);
    } else if (!strcmp(key, "config.timelapse")) {
        // Any non-zero setting selects 30, so switching from 1 to 2 is not a change.
        uint32_t t = v != 0 ? 30 : 0;
        if (t != c.uTimeLapse)
            mask |= MEDIA_CHG_TIMELAPSE;
        c.uTimeLapse = t;
        KZ_LOGI(kCfgTag, "Receive time lapse message: %u.", static_cast<unsigned>(v));
    } else if (!strcmp(key, "Spend/Latitude")) {
        c.uShowSpeed = v != 0 ? 1 : 0;
        KZ_LOGI(kCfgTag, "Receive speed config: %d.", v);
    } else if (!strcmp(key, "Audio recording")) {
        // The record holds mute, the opposite of the setting: recording on (1) stores 0.
        c.uMicMute = v == 0 ? 1 : 0;
        mask |= MEDIA_CHG_AUDIO_REC;
        KZ_LOGI(kCfgTag, "Receive audio recording message: %d.", v);
    } else if (!strcmp(key, "Speaker volume")) {
        KZ_LOGI(kCfgTag, "Receive audio speaker volume message: %d.", v);
        if (v >= 0 && v <= 3)
            c.nSpkVolume = static_cast<int16_t>(v);
        else
            KZ_LOGE(kCfgTag, "Receive audio speaker volume message error: %d.", v);
        mask |= MEDIA_CHG_SPK_VOLUME;
    } else if (!strcmp(key, "Time Format")) {
        c.uTimeFmt = static_cast<uint32_t>(v);
        CFG_GREEN("Time format set %d", v);
    } else if (!strcmp(key, "Date format")) {
        c.uDateFmt = static_cast<uint32_t>(v);
        CFG_GREEN("Date format set %d", v);
    } else if (!strcmp(key, "time zone")) {
        c.nTimeZone = v;
        CFG_GREEN("TIME ZONE set %d", v);
    } else if (!strcmp(key, "speed limit")) {
        c.uSpeedLimit = static_cast<uint32_t>(v);
        CFG_GREEN("speed limit set %d", v);
    } else if (!strcmp(key, "Video recording")) {
        c.uRecEnable = static_cast<uint32_t>(v);
        CFG_GREEN("rec status set %d", v);
    } else {
        KZ_LOGI(kCfgTag, "No need to process: %s.", key);
        return 0;
    }
    if (mask == 0)
        KZ_LOGI(kCfgTag, "No need to send message because no change.");
    else
        sendMediaCfgChange(mask);
    return 1;
}

// Handles live status values. They are written straight to the record or its GPS companion without
// a change message; returning 0 makes OnCfgItem broadcast the item.
int OnStatusChange(const char *key, const void *value, uint32_t type) {
    if (!key)
        return 0;
    if (!strcmp(key, "edog.lon-lat")) {
        onLonLat(value, type);
    } else if (!strcmp(key, "edog.speed")) {
        onSpeed(value, type);
    } else if (!strcmp(key, "edog.other")) {
        onGpsOther(value, type);
    } else if (!strcmp(key, "video.rec.status")) {
        cfg().nVideoRecStatus = CfgValToInt(value, type);
        KZ_LOGI(kCfgTag, "Receive record status : %d, eType %d.", cfg().nVideoRecStatus, static_cast<int>(type));
    } else {
        return 0;
    }
    return 1;
}

// Fetches one setting as text. Returns 1 only when the reply holds a string parameter; numbers and
// booleans give 0, and out is left untouched on every failure. A value longer than the buffer is
// cut to size - 1 characters and still terminated.
int GetMediaConfigByKey(const char *key, char *out, int size) {
    if (!key || !out) {
        KZ_LOGE(kCfgTag, "Get config key is NULL.");
        return 0;
    }
    if (size < 1)
        return 0;
    // The request is built by the JSON writer so a key cannot break it.
    cJSON *req = cJSON_CreateObject();
    cJSON *arr = cJSON_AddArrayToObject(req, "config");
    cJSON_AddItemToArray(arr, cJSON_CreateString(key));
    char *text = cJSON_PrintUnformatted(req);
    cJSON_Delete(req);
    char request[128];
    // The wrapping takes 15 characters, so a key of up to 112 plain characters fits; escaped
    // characters count with their backslashes.
    bool fits = text && strlen(text) < sizeof request;
    if (fits)
        snprintf(request, sizeof request, "%s", text);
    cJSON_free(text);
    if (!fits) {
        KZ_LOGE(kCfgTag, "Get config key too long: %s.", key);
        return 0;
    }
    KZ_LOGI(kCfgTag, "GetMediaConfigByKey zKey %s", key);
    bool sent;
    char *reply = askConfig(request, &sent);
    if (!sent)
        return 0;
    KZ_LOGI(kCfgTag, "GetMediaConfigByKey pVal %s", reply ? reply : "(null)");
    if (!reply) {
        KZ_LOGI(kCfgTag, "Get config fail.");
        return 0;
    }
    cJSON *root = cJSON_Parse(reply);
    if (!root) {
        KZ_LOGE(kCfgTag, "cJSON_Parse error");
        free(reply);
        return 0;
    }
    // Accepts the same shapes as OnMediaCfg, but takes only the first array element. An empty
    // array or a "config" of another kind leaves item NULL, and the lookups below then find
    // nothing.
    const cJSON *item = root;
    const cJSON *config = cJSON_GetObjectItemCaseSensitive(root, "config");
    if (cJSON_IsObject(config))
        item = config;
    else if (cJSON_IsArray(config))
        item = cJSON_GetArrayItem(config, 0);
    else if (config)
        item = nullptr;
    int ok = 0;
    const char *name = item ? cfgText(item, "name") : nullptr;
    const cJSON *param = item ? cJSON_GetObjectItemCaseSensitive(item, "parameter") : nullptr;
    if (cJSON_IsString(param) && param->valuestring) {
        KZ_LOGI(kCfgTag, "Name: %s parameter: %s.", name ? name : "", param->valuestring);
        // The text belongs to the parsed tree, so it is copied out before the tree is deleted.
        snprintf(out, static_cast<size_t>(size), "%s", param->valuestring);
        ok = 1;
    }
    cJSON_Delete(root);
    free(reply);
    return ok;
}

} // extern "C"
