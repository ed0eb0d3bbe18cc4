// Folder configuration ("dcf_config.json"), file names and path parsing.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "mvf_internal.h"

// Reads the JSON folder configuration into per-type settings and uses those settings to build and
// take apart recording names and paths. The init call only records where the file lies; the first
// lookup parses it into the tree held here, which later lookups share until the deinit call drops
// it. Settings are copied out of the tree, so naming works from g_mvf.db alone. Naming a new file
// takes two steps: a base name from time and counter, then a full path, which for a pre-allocating
// type also consumes a placeholder.
static cJSON *s_cfg = nullptr;

// ---- configuration -----------------------------------------------------

int InitDcfConfig(void)
{
    char cwd[256] = {};
    if (!GetCurPath(cwd, sizeof cwd))
        cwd[0] = '\0';
    // The current directory of the recorder is a device path; on a host it
    // may already lie inside the simulated root.
    std::string dir = mvfDev(cwd);
    // A current directory that is the root itself comes back as "/"; clearing it gives
    // "/config/..." instead of "//config/...".
    if (dir == "/")
        dir.clear();
    char path[256];
    int n = snprintf(path, sizeof path, "%s/config/dcf_config.json", dir.c_str());
    if (n < 0 || n >= (int)sizeof g_mvf.cfgPath) {
        KZ_LOGE(DCF_TAG, "Set config file, path length too large: %d.", n < 0 ? 0 : n);
        return 0;
    }
    memcpy(g_mvf.cfgPath, path, (size_t)n + 1);
    return 1;
}

void DeinitDcfConfig(void)
{
    if (s_cfg)
        cJSON_Delete(s_cfg);
    // With the pointer cleared, the next lookup reads the file again, and a second call here does
    // nothing.
    s_cfg = nullptr;
}

// Parses at most once per loaded tree. A failed attempt leaves s_cfg null, so the next lookup
// tries the file again.
static bool LoadConfig(void)
{
    if (s_cfg)
        return true;
    std::string host = mvfHost(g_mvf.cfgPath);
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KZ_LOGE(DCF_TAG, "Load config fail fail: %s.", g_mvf.cfgPath);
        return false;
    }
    off_t size = lseek(fd, 0, SEEK_END);
    // Covers both a failed seek (-1) and an empty file (0).
    if (size < 1) {
        close(fd);
        KZ_LOGE(DCF_TAG, "Get file size error:%d.", (int)size);
        return false;
    }
    lseek(fd, 0, SEEK_SET);
    char *buf = static_cast<char *>(malloc((size_t)size + 1));
    if (!buf) {
        close(fd);
        return false;
    }
    size_t got = 0;
    // read may deliver less than asked, so the loop goes on until the size is reached, the file
    // ends or an error occurs. The terminator then goes behind the bytes really read.
    while (got < (size_t)size) {
        ssize_t r = read(fd, buf + got, (size_t)size - got);
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    buf[got] = '\0';
    s_cfg = cJSON_Parse(buf);
    if (!s_cfg) {
        // The error pointer points into buf, so it has to be logged before buf is freed.
        const char *err = cJSON_GetErrorPtr();
        KZ_LOGE(DCF_TAG, "Parser json fail: %.32s.", err ? err : "");
    }
    free(buf);
    close(fd);
    KZ_LOGD(DCF_TAG, "Load config from file success: %s.", g_mvf.cfgPath);
    return s_cfg != nullptr;
}

// Picks the first entry of "modules" whose "type" equals module, then the first entry of its
// "instance" array whose number under key equals value. The node returned belongs to s_cfg:
// callers must not free it or keep it past DeinitDcfConfig.
static const cJSON *FindConfig(const char *module, const char *key, int value)
{
    if (!LoadConfig()) {
        KZ_LOGE(DCF_TAG, "Load config from file fail.");
        return nullptr;
    }
    const cJSON *modules = cJSON_GetObjectItem(s_cfg, "modules");
    if (!cJSON_IsArray(modules)) {
        KZ_LOGE(DCF_TAG, "Get module node fail.");
        return nullptr;
    }
    const cJSON *mod = nullptr;
    const cJSON *it = nullptr;
    cJSON_ArrayForEach(it, modules)
    {
        const cJSON *type = cJSON_GetObjectItem(it, "type");
        if (cJSON_IsString(type) && type->valuestring && strcmp(type->valuestring, module) == 0) {
            mod = it;
            break;
        }
    }
    if (!mod) {
        KZ_LOGE(DCF_TAG, "Get camera config node fail.");
        return nullptr;
    }
    const cJSON *inst = cJSON_GetObjectItem(mod, "instance");
    if (!cJSON_IsArray(inst)) {
        KZ_LOGE(DCF_TAG, "Get instance field fail.");
        return nullptr;
    }
    cJSON_ArrayForEach(it, inst)
    {
        const cJSON *id = cJSON_GetObjectItem(it, key);
        // The range is tested before the cast because converting a double outside the unsigned
        // range is undefined. The cast drops a fraction, so an id of 2.7 matches 2.
        if (cJSON_IsNumber(id) && id->valuedouble >= 0 && id->valuedouble < 4294967296.0 &&
            (unsigned)id->valuedouble == (unsigned)value)
            return it;
    }
    return nullptr;
}

// The item of `key` with the wanted kind: the case-insensitive lookup, or
// when that finds another kind, a later item of exactly that key and kind.
static const cJSON *findTyped(const cJSON *obj, const char *key, cJSON_bool (*want)(const cJSON *))
{
    // Given "loopdelusage": "x" followed by "LoopDelUsage": 30, this lookup finds the text first;
    // a caller wanting a number then gets the 30 from the loop below.
    const cJSON *item = cJSON_GetObjectItem(obj, key);
    if (!item || want(item))
        return item;
    for (const cJSON *n = item->next; n; n = n->next)
        if (n->string && strcmp(n->string, key) == 0 && want(n))
            return n;
    return nullptr;
}

// The result points into the configuration tree or is def itself, so it must be copied before the
// tree is deleted.
static const char *GetCfgString(const cJSON *obj, const char *key, const char *def)
{
    const cJSON *it = findTyped(obj, key, cJSON_IsString);
    if (!it)
        return def;
    return it->valuestring ? it->valuestring : "";
}

static int GetCfgNumber(const cJSON *obj, const char *key, int def)
{
    const cJSON *it = findTyped(obj, key, cJSON_IsNumber);
    if (!it)
        return def;
    // Fractions are cut toward zero and large values clamped before the cast, which would be
    // undefined outside the int range: 20.9 gives 20, 3000000000 gives INT_MAX.
    double v = std::trunc(it->valuedouble);
    if (v >= (double)INT_MAX)
        return INT_MAX;
    if (v <= (double)INT_MIN)
        return INT_MIN;
    return (int)v;
}

// Only JSON true and false count. A numeric 1 is another kind of item and yields def.
static int GetCfgBool(const cJSON *obj, const char *key, int def)
{
    const cJSON *it = findTyped(obj, key, cJSON_IsBool);
    if (!it)
        return def;
    return cJSON_IsTrue(it) ? 1 : 0;
}

// Text that does not fit is refused rather than shortened, since a cut folder name would point to
// another folder. A 16-byte field takes 15 characters, the 4-byte prefix field 3.
static bool copyCfgText(char *dst, size_t size, const char *text, const char *key)
{
    if (mvfCopy(dst, size, text))
        return true;
    KZ_LOGE(DCF_TAG, "Config text too long: %s [%s].", key, text);
    return false;
}

// Returns 1 only when every part was read. Without a matching instance info stays untouched, but a
// later failure leaves it partly filled, so callers must not use it after a 0.
int GetStreamTypeCfg(int dbType, MVFDbInfo *info)
{
    if (!info)
        return 0;
    const cJSON *cfg = FindConfig("dcf", "streamId", dbType);
    if (!cfg)
        return 0;
    // Cameras that "CamFolder" does not list keep the empty folder names set here, and
    // MVF_GetFileName refuses a camera without a main folder.
    memset(info, 0, sizeof *info);
    if (!copyCfgText(info->folderName, sizeof info->folderName,
                     GetCfgString(cfg, "StreamType", ""), "StreamType") ||
        !copyCfgText(info->fileNamePrefix, sizeof info->fileNamePrefix,
                     GetCfgString(cfg, "FileNamePrefix", ""), "FileNamePrefix"))
        return 0;
    info->loopDelUsage = GetCfgNumber(cfg, "LoopDelUsage", 20);
    info->bFormatFree = (uint32_t)GetCfgBool(cfg, "UseFormaFree", 0);
    info->formatFreeUsage = GetCfgNumber(cfg, "FormatFreeUsage", 20);
    info->nextNameIdx = 0;
    const cJSON *cams = cJSON_GetObjectItem(cfg, "CamFolder");
    if (!cJSON_IsArray(cams)) {
        KZ_LOGE(DCF_TAG, "Get CamFolder field fail.");
        return 0;
    }
    for (int c = 0; c < MVF_CAM_MAX; ++c) {
        info->fileCount[c] = 0;
        info->usedSize[c] = 0;
        info->hideSize[c] = 0;
        info->formatFreeCounter[c] = 0;
        const cJSON *it = nullptr;
        cJSON_ArrayForEach(it, cams)
        {
            const cJSON *id = cJSON_GetObjectItem(it, "CamId");
            // The comparison is exact, so an id of 1.5 belongs to no camera. The first entry that
            // matches a camera wins, because the loop breaks after it.
            if (!cJSON_IsNumber(id) || id->valuedouble != (double)c)
                continue;
            if (!copyCfgText(info->mainFolder[c], sizeof info->mainFolder[c],
                             GetCfgString(it, "MainFolder", ""), "MainFolder") ||
                !copyCfgText(info->subFolder[c], sizeof info->subFolder[c],
                             GetCfgString(it, "SubFolder", ""), "SubFolder"))
                return 0;
            int mib = GetCfgNumber(it, "FormatFreeFileSize", 40);
            // The setting is in MiB: the default 40 becomes 41943040 bytes. Widening before the
            // multiplication keeps sizes of 2048 MiB and more from overflowing int, and zero or
            // negative settings give 0.
            info->formatFreeFileSize[c] = mib > 0 ? (uint64_t)mib * 1048576ULL : 0;
            break;
        }
    }
    return 1;
}

// ---- names -------------------------------------------------------------

int IsValidFileName(const char *name, int len)
{
    // The shortest accepted form has 28 characters, such as "AB20240131-235959-000042F.ts".
    // strnlen guards against a len larger than the real text, so the fixed positions below can be
    // read.
    if (!name || len < 28 || (int)strnlen(name, 28) < 28)
        return 0;
    auto up = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto dig = [](char c) { return c >= '0' && c <= '9'; };
    if (!up(name[0]) || !up(name[1]))
        return 0;
    // Only the character class is checked, not the calendar: a month of 99 passes.
    for (int i = 2; i <= 9; ++i)
        if (!dig(name[i]))
            return 0;
    if (name[10] != '-' || name[17] != '-')
        return 0;
    for (int i = 11; i <= 16; ++i)
        if (!dig(name[i]))
            return 0;
    for (int i = 18; i <= 23; ++i)
        if (!dig(name[i]))
            return 0;
    return up(name[24]) ? 1 : 0;
}

// Looser than IsValidFileName: it reads fields and checks no letter case. Each output may be null,
// and none is written on failure.
bool mvfParseName(const char *name, char prefix[3], int64_t *t, int32_t *index)
{
    char pre[3] = {}, suf[2] = {};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, idx = 0;
    // The widths split digits that have no separator: "AB20240131" gives "AB", 2024, 1 and 31.
    int n = sscanf(name, "%2s%4d%2d%2d-%2d%2d%2d-%6d%1s", pre, &y, &mo, &d, &h, &mi, &s, &idx, suf);
    // Eight conversions reach as far as the index; the character behind it is optional.
    if (n < 8)
        return false;
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = 0;
    if (prefix)
        memcpy(prefix, pre, 3);
    if (t)
        *t = kz_mktime64(&tm);
    if (index)
        *index = idx;
    return true;
}

// Splits a device path into type folder, camera folder and file name. The part behind the root
// must be shorter than 64 characters. The folder fields are set before the name is parsed, so out
// may be partly filled when this returns false.
bool mvfParsePath(const char *path, MvfPathInfo *out)
{
    static const char kRoot[] = MVF_SD_ROOT "/";
    size_t rl = sizeof kRoot - 1;
    if (!path || strncmp(path, kRoot, rl) != 0 || path[rl] == '\0' || strlen(path + rl) >= 64) {
        KZ_LOGE(MVF_TAG, "Path name does not comply with naming rules, [%s]", path ? path : "");
        return false;
    }
    std::string rest = path + rl;
    size_t a = rest.find('/');
    // Without a first slash b becomes npos too, so the single test below covers both missing
    // slashes; searching from npos + 1 would wrap round to the start.
    size_t b = a == std::string::npos ? a : rest.find('/', a + 1);
    if (b == std::string::npos || b + 1 >= rest.size()) {
        KZ_LOGE(MVF_TAG, "Get file name faild");
        return false;
    }
    out->typeFolder = rest.substr(0, a);
    out->camFolder = rest.substr(a + 1, b - a - 1);
    out->fileName = rest.substr(b + 1);
    if (!mvfParseName(out->fileName.c_str(), nullptr, &out->time, &out->index)) {
        KZ_LOGE(MVF_TAG, "Path name does not comply with naming rules, [%s]", path);
        return false;
    }
    return true;
}

// Each successful call uses up an index, even if no file is created afterwards, so the caller must
// keep the name and index it got.
int MVF_NewFileName(int dbType, char *baseName, int64_t t, int32_t *nameIdx)
{
    if (!mvfTypeOk(dbType) || !baseName || !nameIdx) {
        KZ_LOGE(MVF_TAG, "Generate file name, parameter error.");
        return -1;
    }
    struct tm tm = {};
    kz_localtime64(t, &tm);
    MVFDbInfo &db = g_mvf.db[dbType];
    // Numbering restarts only on a type with no file of any camera: a rear
    // camera's files (photos, a rear-only card) keep theirs, so two files of one
    // second never share a name and the second never replaces the first.
    bool empty = true;
    for (int c = 0; c < MVF_CAM_MAX; c++)
        empty = empty && db.fileCount[c] < 1;
    // 999999 is still handed out; the next call finds 1000000 and starts again at 0, which keeps
    // the index at six digits.
    if (empty || db.nextNameIdx > 999999 || db.nextNameIdx < 0)
        db.nextNameIdx = 0;
    int32_t idx = db.nextNameIdx++;
    *nameIdx = idx;
    char tmp[64];
    snprintf(tmp, sizeof tmp, "%4d%02d%02d-%02d%02d%02d-%06d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, idx);
    // A four-digit year gives 8+1+6+1+6 = 22 characters, which with the terminator exactly fills
    // the 23 bytes.
    mvfCopy(baseName, MVF_BASENAME_LEN, tmp);
    KZ_LOGI(MVF_TAG, "New file name:%s", baseName);
    g_mvf.curDb = dbType;
    return 0;
}

std::string mvfTypeDir(int dbType) { return std::string(MVF_SD_ROOT "/") + g_mvf.db[dbType].folderName; }

// An empty or null camera folder name gives the type folder itself.
std::string mvfCamDir(int dbType, const char *name)
{
    std::string d = mvfTypeDir(dbType);
    if (name && name[0])
        d += std::string("/") + name;
    return d;
}

// For an ordinary type this only composes the paths and creates missing folders. For a
// pre-allocating type it also turns the first placeholder into the new file by renaming it. The
// outputs are written only on success, and hidePath stays untouched when the camera has no sub
// folder.
int MVF_GetFileName(int dbType, int camId, char *path, const char *baseName, char *hidePath,
                    const char *ext)
{
    if (!mvfTypeOk(dbType) || !mvfCamOk(camId) || !path || !baseName || !ext ||
        !g_mvf.db[dbType].mainFolder[camId][0]) {
        KZ_LOGE(MVF_TAG, "GenFileName, parameter error.");
        return -1;
    }
    MVFDbInfo &db = g_mvf.db[dbType];
    const char *mainF = db.mainFolder[camId];
    const char *subF = db.subFolder[camId];
    std::string dir = mvfTypeDir(dbType) + "/" + mainF + "/";
    std::string full = dir + db.fileNamePrefix + baseName + mainF + "." + ext;
    bool wantTwin = hidePath && subF[0];
    std::string twin;
    // The twin differs from the main file only in its folder; its name still ends in the main
    // folder's name.
    if (wantTwin)
        twin = mvfTypeDir(dbType) + "/" + subF + "/" + db.fileNamePrefix + baseName + mainF + "." + ext;
    // Checked before anything on the card changes, so that the copies into the 300-byte outputs
    // fit and no rename has to be undone for a long path.
    if (dir.size() > 127 || full.size() >= MVF_PATH_LEN || twin.size() >= MVF_PATH_LEN) {
        KZ_LOGE(MVF_TAG, "GenFileName, parameter error.");
        return -1;
    }
    if (!mvfExists(dir)) {
        _MVF_CreateDBFolder(dbType);
        _MVF_CreateCamFolder(dbType, camId);
    }
    KZ_LOGI(MVF_TAG, "MVF_GetFileName: %s.", baseName);
    if (!db.bFormatFree) {
        memcpy(path, full.c_str(), full.size() + 1);
        if (wantTwin)
            memcpy(hidePath, twin.c_str(), twin.size() + 1);
        return 0;
    }

    MAP *fm = &g_mvf.freeMap[dbType][camId];
    map_entry *first = map_first(fm);
    // With no placeholder left the call fails; it does not fall back to an ordinary new file.
    if (!first) {
        KZ_LOGE(MVF_TAG, "create file name error DB [%d] Cam [%d]", dbType, camId);
        return -1;
    }
    MVFFileRec *ph = mvfRec(first);
    if (ph) {
        std::string phMain = ph->fileName;
        // Renaming keeps the file's allocated space, which is the point of a placeholder.
        int ret = rename(mvfHost(phMain).c_str(), mvfHost(full).c_str());
        if (ret != 0) {
            KZ_LOGE(MVF_TAG, "rename (%s => %s) fail: %d", phMain.c_str(), full.c_str(), ret);
            return ret;
        }
        KZ_LOGI(MVF_TAG, "rename %s => %s.", phMain.c_str(), full.c_str());
        std::string phTwin = ph->fileHideName;
        if (wantTwin && phTwin != phMain && mvfExists(phTwin)) {
            ret = rename(mvfHost(phTwin).c_str(), mvfHost(twin).c_str());
            if (ret != 0) {
                KZ_LOGE(MVF_TAG, "rename (%s => %s) fail: %d", phTwin.c_str(), twin.c_str(), ret);
                // Put the main placeholder back: the placeholder stays whole.
                rename(mvfHost(full).c_str(), mvfHost(phMain).c_str());
                return ret;
            }
            KZ_LOGI(MVF_TAG, "rename %s => %s.", phTwin.c_str(), twin.c_str());
        }
        if (ph->bFormatFree && ph->id > 0 && g_mvf.dbHandle) {
            // The bFormatFree=1 condition keeps the statement from removing a row with this id
            // that is no longer a placeholder.
            std::string sql = mvfSql(MVF_SQL_UPDATE, "DELETE FROM %s WHERE id=%lld AND bFormatFree=1;",
                                     MVF_TABLE, (long long)ph->id);
            mvfPushSQL(sql);
        }
        // ph points into this entry, so its names and id are used before the erase.
        map_erase(fm, first);
        // The counter is unsigned; without the test a decrement at 0 would wrap to 4294967295.
        if (db.formatFreeCounter[camId] > 0)
            db.formatFreeCounter[camId]--;
    }
    memcpy(path, full.c_str(), full.size() + 1);
    if (wantTwin)
        memcpy(hidePath, twin.c_str(), twin.size() + 1);
    // An existing file is opened without truncation, so a renamed placeholder keeps its size.
    int fd = mvfCreateFile(full, MVF_FILE_MODE);
    if (fd >= 0) {
        _MVF_SetHiddenAttr(fd, 0);
        close(fd);
    }
    return 0;
}

// The text lives in g_mvf: callers must not free it, and MVF_UnInit blanks it.
const char *MVF_GetDBFolderName(int dbType)
{
    if (!mvfCheckType(dbType))
        return nullptr;
    return g_mvf.db[dbType].folderName;
}

// Null stands for a bad argument as well as for a camera with no configured folder.
const char *MVF_GetCamMainFolderName(int dbType, int camId)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return nullptr;
    const char *s = g_mvf.db[dbType].mainFolder[camId];
    return s[0] ? s : nullptr;
}

const char *MVF_GetCamSubFolderName(int dbType, int camId)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return nullptr;
    const char *s = g_mvf.db[dbType].subFolder[camId];
    return s[0] ? s : nullptr;
}

int MVF_GetCurDB(void) { return g_mvf.curDb; }

// Returns a pointer into text; buf and size are only checked, and nothing is written to buf. "a/b"
// with needle "/" gives "b", and a needle at the very end gives an empty string, not null.
char *strBack(const char *text, char *buf, int size, const char *needle)
{
    if (!text || !text[0] || !buf || size < 1 || !needle || !needle[0])
        return nullptr;
    const char *p = strstr(text, needle);
    if (!p) {
        printf("%s not found.\n", needle);
        return nullptr;
    }
    return const_cast<char *>(p + strlen(needle));
}
