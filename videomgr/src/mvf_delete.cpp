// Deleting recordings (or turning them back into placeholders) and moving
// the newest recordings into another type.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mvf_internal.h"

// Takes recordings off the card and keeps the per-camera maps, counters and database in g_mvf in
// step with that. The public delete calls differ only in how they find the map entry;
// _MVF_DeleteFileByFileNode then does the work: files first, then the next file number, the
// database row, the totals and last the map entry. Types with bFormatFree keep the file under a
// placeholder name instead of unlinking it. Renames and unlinks first pass a check that the
// resolved folder lies under the card root. Moving between types renames the files, adds a copy of
// the record to the target and then drops the source's.
bool mvfOnCard(const std::string &dev)
{
    // Only the parent folder is resolved, so a rename target that doesn't exist yet can be checked
    // too. "clip" gives ".", "/clip" gives "/" and "/a/b/clip" gives "/a/b".
    std::string host = mvfHost(dev);
    size_t sl = host.rfind('/');
    std::string dir = sl == std::string::npos ? "." : sl == 0 ? "/" : host.substr(0, sl);
    char real[PATH_MAX], card[PATH_MAX];
    // realpath fails on a missing folder, which therefore counts as not on the card.
    if (!realpath(dir.c_str(), real) || !realpath(mvfHost(MVF_SD_ROOT).c_str(), card))
        return false;
    size_t n = strlen(card);
    // The character after the prefix must end the path or start a subfolder; otherwise a root
    // "/mnt/sd" would also accept "/mnt/sd2".
    return strncmp(real, card, n) == 0 && (real[n] == '\0' || real[n] == '/');
}

// Renames on the card only (both folders followed through their links).
static int cardRename(const char *from, const char *to)
{
    // Both ends are checked before anything is touched. errno is set so that a refusal looks to
    // the caller like a failed rename across file systems.
    if (!mvfOnCard(from) || !mvfOnCard(to)) {
        KZ_LOGE(MVF_TAG, "refuse to move [%s] to [%s]: not on the card", from, to);
        errno = EXDEV;
        return -1;
    }
    return rename(mvfHost(from).c_str(), mvfHost(to).c_str());
}

// Unlinks one file on the card. A null path or a file that is already gone counts as done and
// returns 0; a negative result means that the file was refused or unlink failed.
int _RealDeleteFile(const char *path)
{
    if (!path)
        return 0;
    if (!mvfExists(path)) {
        KZ_LOGE(MVF_TAG, "not file:[%s]", path);
        return 0;
    }
    if (!mvfOnCard(path)) {
        KZ_LOGE(MVF_TAG, "Rm file faild:[%s]----ret:[%d], not on the card", path, -1);
        return -1;
    }
    int ret = unlink(mvfHost(path).c_str());
    if (ret < 0) {
        KZ_LOGE(MVF_TAG, "Rm file faild:[%s]----ret:[%d]", path, ret);
        return ret;
    }
    KZ_LOGI(MVF_TAG, "Rm file:[%s]----ret:[%d]", path, ret);
    return 0;
}

// Runs one row deletion at once.
static void execDelete(const std::string &sql)
{
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return;
    }
    // An empty statement is treated as a failed build and isn't sent to the database.
    if (sql.empty()) {
        KZ_LOGE(MVF_TAG, "Write data to database fail");
        return;
    }
    KZ_LOGI(MVF_TAG, "DB delete [SQL:%s]", sql.c_str());
    if (mvfDbWrite(sql.c_str(), g_mvf.dbHandle) < 0)
        KZ_LOGE(MVF_TAG, "Write data to database fail");
}

// Deletes the rows whose fileName equals path exactly, so path must be spelled as it was stored.
// %q doubles single quotes, which keeps a quote in the name inside the SQL literal.
void MVF_DeleteDBFileByFileName(const char *path)
{
    if (!path)
        return;
    execDelete(mvfSql(MVF_SQL_UPDATE, "DELETE FROM %s WHERE fileName='%q';", MVF_TABLE, path));
}

// Matches on type, camera and file number without the time, so every row of that camera sharing
// the number goes.
void MVF_DeleteDBFileByIndex(int dbType, int camId, int32_t nameIdx)
{
    execDelete(mvfSql(MVF_SQL_UPDATE, "DELETE FROM %s WHERE dbType=%d AND camId=%d AND fileNameIdx=%d;",
                      MVF_TABLE, dbType, camId, nameIdx));
}

// The smallest placeholder number that neither the placeholder map nor a
// file on the card (main or twin folder) uses.
static uint32_t freePlaceholderNumber(int dbType, int camId, const std::string &mainDir,
                                      const std::string &subDir)
{
    MAP *fm = &g_mvf.freeMap[dbType][camId];
    // The three checks must all miss. With 0 in the map and a file numbered 1 in the twin folder
    // only, the result is 2.
    for (uint32_t n = 0;; ++n) {
        std::string name = "/" MVF_FREE_PREFIX + std::to_string(n);
        if (!get(fm, (int64_t)n) && !mvfExists(mainDir + name) && !mvfExists(subDir + name))
            return n;
    }
}

// Renames a recording (and its twin) into a placeholder. 0, or the failing
// rename result with everything left as it was.
static int toPlaceholder(MVFFileRec *rec, int dbType, int camId)
{
    MVFDbInfo &db = g_mvf.db[dbType];
    std::string mainDir = mvfCamDir(dbType, db.mainFolder[camId]);
    std::string subDir = mvfCamDir(dbType, db.subFolder[camId]);
    uint32_t n = freePlaceholderNumber(dbType, camId, mainDir, subDir);
    std::string name = "/" MVF_FREE_PREFIX + std::to_string(n);
    MVFFileRec ph = {};
    // Both placeholder paths must fit their fields before the first rename, so a path that is too
    // long fails with nothing moved.
    if (!mvfCopy(ph.fileName, sizeof ph.fileName, (mainDir + name).c_str()) ||
        !mvfCopy(ph.fileHideName, sizeof ph.fileHideName, (subDir + name).c_str()))
        return -1;
    int ret = cardRename(rec->fileName, ph.fileName);
    KZ_LOGI(MVF_TAG, "mv [%s] to [%s] ret [%d]", rec->fileName, ph.fileName, ret);
    if (ret < 0)
        return ret;
    // A twin is handled separately only if the recording has a second file and the placeholder has
    // a second path. Otherwise both names of the placeholder are made the same below.
    bool twin = strcmp(rec->fileHideName, rec->fileName) != 0 && strcmp(ph.fileHideName, ph.fileName) != 0;
    if (twin && mvfExists(rec->fileHideName)) {
        ret = cardRename(rec->fileHideName, ph.fileHideName);
        KZ_LOGI(MVF_TAG, "mv [%s] to [%s] ret [%d]", rec->fileHideName, ph.fileHideName, ret);
        if (ret < 0) {
            // Puts the main file back, because the caller keeps the record on failure and that
            // record still holds the old path.
            cardRename(ph.fileName, rec->fileName);
            return ret;
        }
    } else if (!twin) {
        mvfCopy(ph.fileHideName, sizeof ph.fileHideName, ph.fileName);
    }
    MAP *fm = &g_mvf.freeMap[dbType][camId];
    if (!get(fm, (int64_t)n)) {
        ph.bFormatFree = 1;
        ph.fileNameIdx = (int32_t)n;
        ph.dbType = dbType;
        ph.camId = camId;
        // The counter follows the map: it rises only when the entry really went in.
        if (put(fm, (int64_t)n, &ph, (int)sizeof ph) == 0)
            db.formatFreeCounter[camId]++;
    }
    // The hidden attribute is set on the renamed file through a descriptor. If the open fails, the
    // placeholder is still valid and the call still returns 0.
    int fd = open(mvfHost(ph.fileName).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        _MVF_SetHiddenAttr(fd, 1);
        close(fd);
    }
    return 0;
}

// Common end of the delete calls. entry must belong to fileMap[dbType][camId], and the indexes
// must already be checked, since they are used here as they come. On success the entry is erased
// and the caller must not use it again; on -1 or a failed rename, the record and its row stay.
int _MVF_DeleteFileByFileNode(map_entry *entry, int dbType, int camId, const char *extSuffix)
{
    if (!entry) {
        KZ_LOGE(MVF_TAG, "fileNode param is null");
        return -1;
    }
    MVFFileRec *rec = mvfRec(entry);
    if (!rec) {
        KZ_LOGE(MVF_TAG, "pFile param is null");
        return -1;
    }
    MVFDbInfo &db = g_mvf.db[dbType];
    // Deletion goes on only when MVF_PROTECT_BIT is set in mode; a record with the bit clear is
    // refused. Both branches refuse alike and differ only in the log text.
    if (!(rec->mode & MVF_PROTECT_BIT)) {
        if (db.bFormatFree)
            KZ_LOGE(MVF_TAG, "Can't Delete Protect File [%s]", rec->fileName);
        else
            KZ_LOGE(MVF_TAG, "Can't Delete Prot+ect File [%s]", rec->fileName);
        return -1;
    }
    if (!db.bFormatFree) {
        _RealDeleteFile(rec->fileName);
        // If both names are the same, this second call finds the file gone and returns 0.
        _RealDeleteFile(rec->fileHideName);
    } else {
        // The record itself isn't changed here, so its old name still finds the database row
        // further down.
        int ret = toPlaceholder(rec, dbType, camId);
        if (ret < 0)
            return ret;
    }
    // The newest file goes: its index may be handed out again.
    MVFFileRec *last = mvfRec(map_last(&g_mvf.fileMap[dbType][camId]));
    // Must run before the entry is erased, as it compares the record with the last one in the map.
    if (last && last->fileTime == rec->fileTime && last->fileNameIdx == rec->fileNameIdx) {
        if (camId == 0) {
            // Steps back only if this was the latest number given out: with nextNameIdx 8,
            // deleting number 7 makes 7 the next one again, while deleting number 5 changes
            // nothing.
            if (rec->fileNameIdx == db.nextNameIdx - 1) {
                printf("delete new file, index: %ld\n", (long)rec->fileNameIdx);
                db.nextNameIdx--;
            }
        } else if (camId == 1) {
            // Camera 1 shares numbers with camera 0. While camera 0 still holds a recording with
            // the same number and time, the number is in use and must not be given back.
            const MVFFileRec *front = nullptr;
            for (map_entry *e = map_first(&g_mvf.fileMap[dbType][0]); e && !front; e = map_next(e)) {
                MVFFileRec *r = mvfRec(e);
                if (r && r->fileNameIdx == rec->fileNameIdx && r->fileTime == rec->fileTime)
                    front = r;
            }
            if (front) {
                printf("find same index file, index:%ld, name:%s\n", (long)rec->fileNameIdx, front->fileName);
            } else if (rec->fileNameIdx == db.nextNameIdx - 1) {
                printf("delete new file, index: %ld\n", (long)rec->fileNameIdx);
                db.nextNameIdx--;
            }
        }
    }
    // The companion file's name is the twin's full name plus the suffix, so "x.mp4" with ".txt"
    // means "x.mp4.txt". A name that would be cut short is skipped, since the shortened path could
    // belong to another file.
    if (extSuffix && extSuffix[0]) {
        char extra[MVF_PATH_LEN];
        int n = snprintf(extra, sizeof extra, "%s%s", rec->fileHideName, extSuffix);
        if (n > 0 && n < (int)sizeof extra)
            _RealDeleteFile(extra);
    }
    MVF_DeleteDBFileByFileName(rec->fileName);
    // The count stops at zero instead of going negative.
    if (db.fileCount[camId] > 0)
        db.fileCount[camId]--;
    mvfSumSub(&db.usedSize[camId], rec->fileSize);
    mvfSumSub(&db.hideSize[camId], rec->fileHideSize);
    // Has to stay last: rec was taken from this entry and is read up to here.
    map_erase(&g_mvf.fileMap[dbType][camId], entry);
    return 0;
}

// Here pos is a place in the map's order, unlike the database id, so it shifts when earlier
// entries are deleted.
int MVF_DeleteFileByIdx(int dbType, int camId, int pos, const char *extSuffix)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return -1;
    map_entry *e = mvfEntryAt(&g_mvf.fileMap[dbType][camId], pos);
    if (!e)
        return -1;
    return _MVF_DeleteFileByFileNode(e, dbType, camId, extSuffix);
}

// The id is the map's own key, which makes this a direct lookup; it is widened to the 64-bit key
// type.
int MVF_DeleteFileByDatabaseId(int dbType, int camId, uint32_t id, const char *extSuffix)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return -1;
    map_entry *e = get(&g_mvf.fileMap[dbType][camId], (int64_t)id);
    if (!e)
        return -1;
    return _MVF_DeleteFileByFileNode(e, dbType, camId, extSuffix);
}

static map_entry *findByTimeIdx(MAP *map, int32_t nameIdx, int64_t t)
{
    // Scans from the start, since the map isn't keyed by these values. Number and time must both
    // match because numbers are given out again after deletions.
    for (map_entry *e = map_first(map); e; e = map_next(e)) {
        MVFFileRec *r = mvfRec(e);
        if (r && r->fileNameIdx == nameIdx && r->fileTime == t)
            return e;
    }
    return nullptr;
}

// Finds the record by its number and start time; the 32-bit time is widened to compare with the
// 64-bit one in the record.
int MVF_DeleteFileByTimeAndIndex(int dbType, int camId, int32_t nameIdx, int32_t t, const char *extSuffix)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return -1;
    map_entry *e = findByTimeIdx(&g_mvf.fileMap[dbType][camId], nameIdx, (int64_t)t);
    if (!e)
        return -1;
    return _MVF_DeleteFileByFileNode(e, dbType, camId, extSuffix);
}

// Works out type, camera, number and time from the path and deletes the matching record through
// its own stored names. Without such a record, only the file at path is removed and the result is
// -1, so -1 doesn't mean that the file is still there. A path that can't be parsed leaves
// everything alone.
int MVF_DeleteFileByFileName(const char *path, const char *extSuffix)
{
    if (!path) {
        KZ_LOGE(MVF_TAG, "NULL pointer.");
        return -1;
    }
    MvfPathInfo pi;
    if (!mvfParsePath(path, &pi))
        return -1;
    KZ_LOGI(MVF_TAG, "rm DB[%s]Cam[%s]File[%s]Index[%d]", pi.typeFolder.c_str(), pi.camFolder.c_str(),
            pi.fileName.c_str(), pi.index);
    int t = 0, c = 0;
    for (; t < MVF_DB_TYPE_MAX; ++t)
        if (pi.typeFolder == g_mvf.db[t].folderName)
            break;
    // Cameras without a main folder are skipped, so an empty folder name can't match an unused
    // slot.
    if (t < MVF_DB_TYPE_MAX)
        for (; c < MVF_CAM_MAX; ++c)
            if (g_mvf.db[t].mainFolder[c][0] && pi.camFolder == g_mvf.db[t].mainFolder[c])
                break;
    // If no type matched, the camera loop didn't run and c is still 0, so t has to be tested as
    // well.
    if (t == MVF_DB_TYPE_MAX || c == MVF_CAM_MAX) {
        _RealDeleteFile(path);
        return -1;
    }
    map_entry *e = findByTimeIdx(&g_mvf.fileMap[t][c], pi.index, pi.time);
    if (e)
        return _MVF_DeleteFileByFileNode(e, t, c, extSuffix);
    _RealDeleteFile(path);
    return -1;
}

// Moves up to count of the newest recordings per camera, oldest of them first, so they keep their
// order in the target. A camera that fails in a pass is skipped for that pass and the others go
// on. cb may be null.
void MVF_MoveLastFile(int srcType, int dstType, const char *ext, int count, MVFMoveFileCB cb)
{
    if (!mvfCheckType(srcType) || !mvfCheckType(dstType))
        return;
    MVFDbInfo &src = g_mvf.db[srcType];
    MVFDbInfo &dst = g_mvf.db[dstType];
    if (src.bFormatFree || dst.bFormatFree) {
        KZ_LOGE(MVF_TAG, "MVF move file NOT support format free now");
        return;
    }
    if (count < 1) {
        KZ_LOGE(MVF_TAG, "MVF move file file count error");
        return;
    }
    if (!ext)
        ext = "";
    KZ_LOGI(MVF_TAG, "MVF move file count:%d", count);
    int remaining = count;
    for (int pass = 0; pass < count; ++pass) {
        // These start afresh in each pass. The cameras of one pass share baseName and newIdx, so
        // files recorded together get the same new number.
        char frontPath[64] = {};
        char baseName[32] = {};
        int32_t newIdx = 0;
        bool frontMoved = false;
        for (int cam = 0; cam < MVF_CAM_MAX; ++cam) {
            MAP *srcMap = &g_mvf.fileMap[srcType][cam];
            int size = map_size(srcMap);
            if (size < 1) {
                KZ_LOGI(MVF_TAG, "DB:%d CAM:%d file count is empty", srcType, cam);
                continue;
            }
            // Counts back from the newest. With A B C D E and count 3, the passes take C, then D,
            // then E. With fewer recordings than remaining, the oldest one left is taken.
            int n = remaining < size ? remaining : size;
            KZ_LOGI(MVF_TAG, "move index:[%d] CAM:[%d] map size:[%d]", remaining, cam, size);
            map_entry *e = map_last(srcMap);
            for (int i = 1; e && i < n; ++i)
                e = map_prev(e);
            if (!e) {
                KZ_LOGE(MVF_TAG, "DB:%d CAM:%d last file %d is NULL", srcType, cam, n);
                continue;
            }
            MVFFileRec *old = mvfRec(e);
            if (!old) {
                KZ_LOGE(MVF_TAG, "DB:%d CAM:%d last file value %d is NULL", srcType, cam, n);
                continue;
            }
            // Applies only once camera 0 has set frontPath in this pass; without a front file the
            // other cameras are moved on their own.
            if (cam > 0 && frontPath[0] && !MVF_GetPairFileName(frontPath, cam)) {
                KZ_LOGW(MVF_TAG, "not find file in DB:%d CAM:%d [%s]", srcType, cam, frontPath);
                continue;
            }
            // The first camera to get here creates the name from its recording's time. On failure
            // it is cleared, so the next camera tries again.
            if (!baseName[0] && MVF_NewFileName(dstType, baseName, old->fileTime, &newIdx) != 0) {
                baseName[0] = '\0';
                KZ_LOGE(MVF_TAG, "create file name faild;");
                continue;
            }
            char newPath[MVF_PATH_LEN] = {};
            char newTwin[MVF_PATH_LEN] = {};
            if (MVF_GetFileName(dstType, cam, newPath, baseName, newTwin, ext) != 0) {
                // Without a name nothing moves: record, file and rows stay.
                KZ_LOGE(MVF_TAG, "get file name faild,name:%s;", baseName);
                continue;
            }
            if (cam == 0)
                mvfCopy(frontPath, sizeof frontPath, old->fileName);
            bool dstSub = dst.subFolder[cam][0] != '\0';
            bool srcSub = src.subFolder[cam][0] != '\0';
            bool moveMain = mvfExists(old->fileName);
            bool moveTwin = dstSub && strcmp(old->fileHideName, old->fileName) != 0 && mvfExists(old->fileHideName);
            if (moveMain) {
                int ret = cardRename(old->fileName, newPath);
                KZ_LOGI(MVF_TAG, "mv %s to %s [ret:%d]", old->fileName, newPath, ret);
                if (ret != 0)
                    continue; // the camera's file and record stay as they were
            }
            if (moveTwin) {
                int ret = cardRename(old->fileHideName, newTwin);
                KZ_LOGI(MVF_TAG, "mv %s to %s [ret:%d]", old->fileHideName, newTwin, ret);
                if (ret != 0) {
                    // Undoes the main rename so that files and record agree again; counters, maps
                    // and rows haven't been touched yet.
                    if (moveMain)
                        cardRename(newPath, old->fileName);
                    continue;
                }
            } else if (cam == 0) {
                KZ_LOGW(MVF_TAG, "fileHideName not find: %d.", cam);
            }
            // Callbacks run after both renames have worked, so they aren't told of a move that was
            // rolled back, but before the maps and database change.
            if (moveMain && cb)
                cb(cam, 0, old->fileName, newPath);
            if (moveTwin && cb)
                cb(cam, 1, old->fileHideName, newTwin);

            // Works on a copy: old must keep its number and paths until the source row and entry
            // are gone.
            MVFFileRec rec = *old;
            rec.dbType = dstType;
            rec.fileNameIdx = newIdx;
            mvfCopy(rec.fileName, sizeof rec.fileName, newPath);
            if (cam == 1 || !dstSub)
                mvfCopy(rec.fileHideName, sizeof rec.fileHideName, newPath);
            else
                mvfCopy(rec.fileHideName, sizeof rec.fileHideName, newTwin);
            // The copy needs its own id, since the id is its key in the target map.
            rec.id = mvfTakeId();
            MAP *dstMap = &g_mvf.fileMap[dstType][cam];
            if (!get(dstMap, rec.id))
                put(dstMap, rec.id, &rec, (int)sizeof rec);
            SyncAddFile2DB(&rec);
            dst.fileCount[cam]++;
            mvfSumAdd(&dst.usedSize[cam], rec.fileSize);
            if (dstSub)
                mvfSumAdd(&dst.hideSize[cam], rec.fileHideSize);
            if (src.fileCount[cam] > 0)
                src.fileCount[cam]--;
            mvfSumSub(&src.usedSize[cam], rec.fileSize);
            if (srcSub)
                mvfSumSub(&src.hideSize[cam], rec.fileHideSize);
            // Uses old's number, as rec already carries the new one, and so must come before the
            // erase.
            MVF_DeleteDBFileByIndex(srcType, cam, old->fileNameIdx);
            map_erase(srcMap, e);
            if (cam == 0)
                frontMoved = true;
        }
        // One step back per moved front recording. Moving 7, 8 and 9 out with nextNameIdx at 10
        // leaves it at 7 after the last pass.
        if (frontMoved && src.nextNameIdx > 0)
            src.nextNameIdx--;
        // Drops even if cameras were skipped, so the next pass aims at a newer recording instead
        // of retrying the same one.
        remaining--;
    }
}
