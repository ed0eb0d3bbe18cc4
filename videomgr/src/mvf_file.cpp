// File records: registration, size and time updates, lookups.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "mvf_internal.h"

// Registers recordings in the in-memory map of their type and camera, and keeps record, byte sums
// and database row in step as sizes and times arrive later. MVF_AddFile fills a record, puts it in
// the map under the next id, takes that id and then writes the row. The update functions find the
// record by that id, change it and queue an UPDATE that selects the row by type, camera and name
// index instead. The lookups at the end read the same maps by position, by id or by path. The
// camera's usedSize follows fileSize and its hideSize follows fileHideSize, except for format-free
// types.
int MVF_AddFile(int dbType, int camId, const char *path, const char *hidePath, int32_t nameIdx,
                uint32_t *id)
{
    if (!mvfTypeOk(dbType) || !mvfCamOk(camId) || !path)
        return 0;
    std::unique_ptr<MVFFileRec> rec(new (std::nothrow) MVFFileRec());
    if (!rec) {
        KZ_LOGE(MVF_TAG, "allocate memory fail");
        return 0;
    }
    MVFDbInfo &db = g_mvf.db[dbType];
    bool hasSub = db.subFolder[camId][0] != '\0';
    // An empty sub folder name makes this the type folder itself, so the existence check below
    // then concerns that folder.
    std::string twinDir = mvfCamDir(dbType, db.subFolder[camId]) + "/";
    if (!mvfExists(twinDir)) {
        if (mvfMakeDir(twinDir, MVF_DIR_MODE) != 0) {
            KZ_LOGE(MVF_TAG, "Create hide folder fail");
            return 0;
        }
    }
    rec->camId = camId;
    rec->dbType = dbType;
    rec->fileNameIdx = nameIdx;
    // This bit is the owner-write bit of a file mode (0200 octal), and MVF_IsProtectFileByIdx
    // reports a file as protected when it is clear. A new record therefore counts as unprotected
    // until a size report stores the real mode.
    rec->mode = MVF_PROTECT_BIT;
    // Without a twin the hide name repeats the main name. The mount compares the two names to tell
    // whether a recording has a twin, so the field must not stay empty.
    const char *twin = (hasSub && hidePath) ? hidePath : path;
    if (!mvfCopy(rec->fileName, sizeof rec->fileName, path) ||
        !mvfCopy(rec->fileHideName, sizeof rec->fileHideName, twin)) {
        KZ_LOGE(MVF_TAG, "Path name does not comply with naming rules, [%s]", path);
        return 0;
    }
    MvfPathInfo pi;
    if (!mvfParsePath(path, &pi))
        return 0;
    rec->fileTime = pi.time;
    rec->bFormatFree = 0;
    // The id is just read here. It is taken after put succeeds, so a registration that fails
    // before that leaves it for the next one.
    rec->id = (int64_t)g_mvf.nextId;
    MAP *map = &g_mvf.fileMap[dbType][camId];
    if (get(map, rec->id)) {
        KZ_LOGE(MVF_TAG, "File name index exits, index:%d, DB:%d, camId:%d, file:%s", nameIdx, dbType,
                camId, path);
        return 0;
    }
    if (put(map, rec->id, rec.get(), (int)sizeof(MVFFileRec)) != 0) {
        KZ_LOGE(MVF_TAG, "allocate memory fail");
        return 0;
    }
    // The id is the record's now, whether or not its row can be written: the
    // next registration never takes it again.
    mvfTakeId();
    // The result becomes the return value, but the id is handed out and the count raised whatever
    // it is, because the record is already in the map.
    int ret = SyncAddFile2DB(rec.get());
    if (id)
        *id = (uint32_t)rec->id;
    db.fileCount[camId]++;
    KZ_LOGI(MVF_TAG, "insert file to map, index:%d, DB:%d, camId:%d, file:%s", nameIdx, dbType, camId,
            path);
    return ret;
}

static MVFFileRec *findById(int dbType, int camId, uint32_t id)
{
    // The map key is the record id, not the name index. There is no range check here, so callers
    // must have checked type and camera.
    return mvfRec(get(&g_mvf.fileMap[dbType][camId], (int64_t)id));
}

static bool queueUpdate(const char *column, long long value, const MVFFileRec *r)
{
    // The column name goes into the statement unquoted, so it must be a literal from this code. A
    // statement over MVF_SQL_UPDATE bytes comes back empty and counts as a failure.
    std::string sql = mvfSql(MVF_SQL_UPDATE,
                             "UPDATE %s SET %s = %lld WHERE dbType=%d AND camId=%d AND fileNameIdx=%ld;",
                             MVF_TABLE, column, value, r->dbType, r->camId, (long)r->fileNameIdx);
    if (sql.empty() || !mvfPushSQL(sql)) {
        KZ_LOGE(MVF_TAG, "Write data to database fail");
        return false;
    }
    return true;
}

void MVF_UpdateFileSizeByIdx(int dbType, int camId, int32_t nameIdx, const char *path, int64_t size,
                             uint32_t id)
{
    if (!mvfTypeOk(dbType) || !mvfCamOk(camId) || !path)
        return;
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return;
    }
    KZ_LOGI(MVF_TAG, "start update file:%s, size:%lld", path, (long long)size);
    MVFDbInfo &db = g_mvf.db[dbType];
    bool hasSub = db.subFolder[camId][0] != '\0';
    MVFFileRec *r = findById(dbType, camId, id);
    struct stat st;
    if (!r) {
        KZ_LOGE(MVF_TAG, "Not find file:%s", path);
    } else if (!db.bFormatFree) {
        // The path decides which size is meant: the main name sets fileSize, the twin's name sets
        // fileHideSize, and a path that equals neither changes nothing.
        if (strcmp(path, r->fileName) == 0) {
            if (stat(mvfHost(path).c_str(), &st) != 0) {
                KZ_LOGE(MVF_TAG, "stat [%s] fail\n", path);
                // The old size must leave the sum before the record is zeroed. With usedSize 500
                // and fileSize 120 the sum drops to 380; in the other order nothing would be taken
                // away.
                mvfSumSub(&db.usedSize[camId], r->fileSize);
                r->fileSize = 0;
                r->mode = 0;
            } else {
                // The sum follows the record: a second report replaces the first.
                mvfSumSwap(&db.usedSize[camId], r->fileSize, size);
                r->fileSize = size;
                r->mode = st.st_mode;
                if (!queueUpdate("fileSize", (long long)size, r))
                    return;
                // The row keeps the protection it was registered with unless
                // the mode goes with the size: a file protected since would
                // read as deletable at the next mount.
                if (!queueUpdate("mode", (long long)st.st_mode, r))
                    return;
            }
        } else if (hasSub && strcmp(path, r->fileHideName) == 0) {
            if (stat(mvfHost(path).c_str(), &st) != 0) {
                KZ_LOGE(MVF_TAG, "stat [%s] fail\n", path);
                mvfSumSub(&db.hideSize[camId], r->fileHideSize);
                r->fileHideSize = 0;
            } else {
                // The swap reads the old twin size, so it comes before the assignment. With
                // hideSize 900, an old size of 300 and a new one of 350, the sum becomes 950.
                mvfSumSwap(&db.hideSize[camId], r->fileHideSize, size);
                r->fileHideSize = size;
                if (!queueUpdate("fileHideSize", (long long)size, r))
                    return;
            }
        }
    } else {
        // Format-free files occupy space of a fixed size, so the row gets the configured size
        // instead of the reported one, and the camera's sums are left alone.
        if (strcmp(path, r->fileName) == 0) {
            if (stat(mvfHost(path).c_str(), &st) != 0) {
                KZ_LOGE(MVF_TAG, "stat [%s] fail\n", path);
                r->fileSize = 0;
                r->mode = 0;
            } else if (!queueUpdate("fileSize", (long long)db.formatFreeFileSize[camId], r)) {
                return;
            }
        } else if (strcmp(path, r->fileHideName) == 0) {
            if (stat(mvfHost(path).c_str(), &st) != 0) {
                KZ_LOGE(MVF_TAG, "stat [%s] fail\n", path);
                r->fileHideSize = 0;
                r->mode = 0;
            } else if (!queueUpdate("fileHideSize", MVF_TWIN_FREE_SIZE, r)) {
                return;
            }
        }
    }
    KZ_LOGI(MVF_TAG, "end update file:%s, size:%lld", path, (long long)size);
}

void MVF_UpdateRealFileSize(int dbType, int camId, int32_t nameIdx, const char *path, int64_t realSize,
                            uint32_t id)
{
    if (!mvfTypeOk(dbType) || !mvfCamOk(camId))
        return;
    // The path serves just the log lines here; the record is found by id and its own fileName is
    // the one checked on the card.
    if (!path)
        path = "";
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return;
    }
    KZ_LOGI(MVF_TAG, "start update file:%s, real size:%lld", path, (long long)realSize);
    MVFFileRec *r = findById(dbType, camId, id);
    if (!r) {
        KZ_LOGE(MVF_TAG, "Not find file:%s", path);
    } else {
        struct stat st;
        if (stat(mvfHost(r->fileName).c_str(), &st) != 0) {
            KZ_LOGE(MVF_TAG, "stat [%s] fail\n", r->fileName);
            mvfSumSub(&g_mvf.db[dbType].usedSize[camId], r->fileSize);
            r->fileSize = 0;
            r->mode = 0;
        } else {
            // The real size is stored beside fileSize and does not enter usedSize, so no sum has
            // to change.
            r->realFileSize = realSize;
            if (!queueUpdate("realFileSize", (long long)realSize, r))
                return;
        }
    }
    KZ_LOGI(MVF_TAG, "end update file:%s, real size:%lld", path, (long long)realSize);
}

int MVF_UpdateVideoTimeByIdx(int dbType, int camId, int32_t nameIdx, int bStart, int32_t t, uint32_t id)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return -1;
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "NULL pointer.");
        return -1;
    }
    const char *which = bStart ? "start" : "end";
    KZ_LOGI(MVF_TAG, "start update DB:%d CAM:%d  %s video time: %ld", dbType, camId, which, (long)t);
    MVFFileRec *r = findById(dbType, camId, id);
    if (!r) {
        KZ_LOGE(MVF_TAG, "Not find ,index:%d", nameIdx);
        return -1;
    }
    if (bStart)
        r->fileStartTime = t;
    else
        r->fileEndTime = t;
    // On failure the caller gets -1 although the record in memory already holds the new time.
    if (!queueUpdate(bStart ? "fileStartTime" : "fileEndTime", (long long)t, r))
        return -1;
    KZ_LOGI(MVF_TAG, "end update DB:%d CAM:%d  %s video time: %ld", dbType, camId, which, (long)t);
    return 0;
}

const char *MVF_GetFileNameByIdx(int dbType, int camId, int pos)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return nullptr;
    // The argument is a position in the map, not a record id. The returned pointer leads into the
    // record itself, so it is good no longer than that record stays in the map.
    MVFFileRec *r = mvfRec(mvfEntryAt(&g_mvf.fileMap[dbType][camId], pos));
    return r ? r->fileName : nullptr;
}

const char *MVF_GetHideFileNameByIdx(int dbType, int camId, int pos)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return nullptr;
    MVFFileRec *r = mvfRec(mvfEntryAt(&g_mvf.fileMap[dbType][camId], pos));
    // For a recording registered without a twin this is the main file's name.
    return r ? r->fileHideName : nullptr;
}

const char *MVF_GetFileNameByDatabaseId(int dbType, int camId, uint32_t id)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return nullptr;
    MVFFileRec *r = findById(dbType, camId, id);
    return r ? r->fileName : nullptr;
}

const char *MVF_GetPairFileName(const char *path, int camId)
{
    if (!mvfCamOk(camId)) {
        KZ_LOGE(MVF_TAG, "camId is out of range [%d].", camId);
        return nullptr;
    }
    if (!path) {
        KZ_LOGE(MVF_TAG, "NULL pointer.");
        return nullptr;
    }
    MvfPathInfo pi;
    if (!mvfParsePath(path, &pi))
        return nullptr;
    int t = 0;
    // The loop leaves t at the type whose folder name matches, or at MVF_DB_TYPE_MAX when none
    // does.
    for (; t < MVF_DB_TYPE_MAX; ++t)
        if (pi.typeFolder == g_mvf.db[t].folderName)
            break;
    if (t == MVF_DB_TYPE_MAX)
        return nullptr;
    // A path already in the main folder is its own answer, and the caller's pointer comes back.
    // Other camera folders go on to the search below.
    if (pi.camFolder == g_mvf.db[t].mainFolder[camId])
        return path;
    MAP *map = &g_mvf.fileMap[t][camId];
    // Twin and main file share time and name index, so the record with both values gives the main
    // name. Neither value is the map key, hence the walk through the map.
    for (map_entry *e = map_first(map); e; e = map_next(e)) {
        MVFFileRec *r = mvfRec(e);
        if (r && r->fileTime == pi.time && r->fileNameIdx == pi.index)
            return r->fileName;
    }
    return nullptr;
}

int MVF_IsProtectFileByIdx(int dbType, int camId, int pos)
{
    if (!mvfTypeOk(dbType) || !mvfCamOk(camId))
        return 0;
    MVFFileRec *r = mvfRec(mvfEntryAt(&g_mvf.fileMap[dbType][camId], pos));
    // A mode of 0100444 gives 1 and 0100644 gives 0. An argument out of range or a missing record
    // also gives 0.
    return (r && !(r->mode & MVF_PROTECT_BIT)) ? 1 : 0;
}

static MVFFileRec *newestOfCurrent(int camId)
{
    // The current type is shared state rather than an argument, so it is checked as well before it
    // indexes the maps.
    if (!mvfCamOk(camId) || !mvfTypeOk(g_mvf.curDb))
        return nullptr;
    MVFFileRec *r = mvfRec(map_last(&g_mvf.fileMap[g_mvf.curDb][camId]));
    if (!r)
        KZ_LOGI(MVF_TAG, "Get file name false name is NULL");
    return r;
}

char *MVF_GetCurFileName(int camId, char *out)
{
    if (!out)
        return nullptr;
    MVFFileRec *r = newestOfCurrent(camId);
    if (!r)
        return nullptr;
    // The buffer must hold MVF_PATH_LEN bytes, as both strBack and mvfCopy are given that size.
    const char *p = strBack(r->fileName, out, MVF_PATH_LEN, "/F/");
    if (!p)
        return nullptr;
    if (!mvfCopy(out, MVF_PATH_LEN, p))
        return nullptr;
    return out;
}

char *MVF_GetCurHideFileName(int camId, char *out)
{
    if (!out)
        return nullptr;
    MVFFileRec *r = newestOfCurrent(camId);
    if (!r)
        return nullptr;
    // Unlike MVF_GetCurFileName this hands out the whole stored path. A name that did not fit
    // would leave an empty string.
    mvfCopy(out, MVF_PATH_LEN, r->fileHideName);
    return out;
}
