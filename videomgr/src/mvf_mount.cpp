// Mount, unmount, format, the folder scan and pre-allocated placeholders.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <linux/falloc.h>
#include <linux/msdos_fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "mvf_internal.h"

// Fills the in-memory index from the card at mount, prepares a card at format and removes files
// the database does not know. MVF_Mount writes out queued statements and counts the rows: with
// rows it checks and loads them by type and camera, without rows it registers the files found in
// the main folders. Both ways fill the maps, counts, byte sums and next name index in g_mvf, and a
// failed attempt empties them again. A database noted as damaged is renewed and the mount repeated
// once. MVF_FileScan works only while mounted, because it judges files by the rows the mount left.
#define FAT_ATTR_HIDDEN 0x02u

// ---- attributes and allocation ----------------------------------------

void _MVF_SetHiddenAttr(int fd, int on)
{
    // Only the card's FAT file system knows attributes; anywhere else the
    // request is not supported and the file simply has none.
    uint32_t attr = 0;
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attr) != 0)
        return;
    // The present attributes are read first and one bit is changed, so read-only, system and
    // archive bits survive. Nothing is written when the bit already has the wanted state.
    uint32_t want = on ? (attr | FAT_ATTR_HIDDEN) : (attr & ~FAT_ATTR_HIDDEN);
    if (want != attr)
        ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &want);
}

// Reserves `size` bytes for a placeholder without changing its length; a
// file system that refuses keep-size reservation gets the length instead.
// 0, or -1 with errno set when the space cannot be had (a card too small).
static int reservePlaceholder(int fd, int64_t size)
{
    // fallocate refuses a length of zero or less with EINVAL, so a placeholder without a size is
    // treated as done before the call.
    if (size <= 0)
        return 0;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)size) == 0)
        return 0;
    // The fallbacks are for file systems or kernels that lack the operation. A real refusal such
    // as ENOSPC ends here with errno still set for the caller's log.
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    // posix_fallocate returns its error number instead of setting errno, which is why errno is
    // filled in by hand below. It also extends the file to the given length.
    int err = posix_fallocate(fd, 0, (off_t)size);
    if (err == 0)
        return 0;
    if (err != EOPNOTSUPP && err != ENOSYS && err != EINVAL) {
        errno = err;
        return -1;
    }
    // The last resort sets the length without reserving blocks.
    return ftruncate(fd, (off_t)size);
}

int MVF_RellocFileSize(int dbType, int fd, int64_t offset, int64_t size)
{
    // The space of a format-free type was reserved by MVF_Format, so there is nothing to allocate
    // and the call reports success.
    if (mvfTypeOk(dbType) && g_mvf.db[dbType].bFormatFree) {
        KZ_LOGI(MVF_TAG, "MVF_RellocFileSize return");
        return 0;
    }
    KZ_LOGI(MVF_TAG, "start MVF_RellocFileSize size[%lld]", (long long)size);
    // The file's length stays as it is, so st_size goes on telling how much was written, not how
    // much was reserved. There is no fallback here: a refusal goes back to the caller as -1.
    int ret = fallocate(fd, FALLOC_FL_KEEP_SIZE, (off_t)offset, (off_t)size);
    if (ret < 0)
        KZ_LOGE(MVF_TAG, "fallocate fail, offset [%lld], size [%lld], fd [%d], error [%s] ",
                (long long)offset, (long long)size, fd, strerror(errno));
    KZ_LOGI(MVF_TAG, "end MVF_RellocFileSize size[%lld]", (long long)size);
    return ret;
}

int MVF_IsDBFormatFree(int dbType)
{
    // There are three results: -1 for a bad type, 0 and 1. A plain truth test would take -1 for
    // format-free.
    if (!mvfCheckType(dbType))
        return -1;
    return g_mvf.db[dbType].bFormatFree ? 1 : 0;
}

int MVF_IsDBFormatFreeEmpty(int dbType, int camId)
{
    if (!mvfTypeOk(dbType) || !mvfCamOk(camId))
        return 0;
    if (!g_mvf.db[dbType].bFormatFree) {
        KZ_LOGE(MVF_TAG, "MVF error : check app flow");
        return 0;
    }
    // The answer comes from freeMap, which the mount fills from the rows, not from
    // formatFreeCounter. A result of 0 also covers bad arguments and types that are not
    // format-free.
    return map_size(&g_mvf.freeMap[dbType][camId]) == 0 ? 1 : 0;
}

// ---- folders -----------------------------------------------------------

static void syncCard(void)
{
    // syncfs works through a descriptor, so the card's root folder is opened for it. The call
    // writes out the whole file system, not just this folder.
    int fd = open(mvfHost(MVF_SD_ROOT).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

static int makeFolder(const std::string &dev, bool typeFolder)
{
    std::string host = mvfHost(dev);
    if (mvfExists(dev)) {
        KZ_LOGI(MVF_TAG, "remove DB folder:%s", dev.c_str());
        // A folder with content survives rmdir, the following mkdir then fails and the function
        // returns -1. Existing folders must therefore have been emptied before a format.
        rmdir(host.c_str()); // only an empty folder goes
        syncCard();
    }
    if (mvfMakeDir(dev, MVF_DIR_MODE) != 0) {
        if (typeFolder)
            KZ_LOGE(MVF_TAG, "create DB folder fail:%s, error:%s", dev.c_str(), strerror(errno));
        else
            KZ_LOGE(MVF_TAG, "create Cam fail:%s", dev.c_str());
        return -1;
    }
    KZ_LOGI(MVF_TAG, "create DB folder:%s", dev.c_str());
    return 0;
}

int _MVF_CreateDBFolder(int dbType)
{
    std::string dir = mvfTypeDir(dbType);
    int ret = makeFolder(dir, true);
    if (ret == 0) {
        // The mark's name records which mode the type was formatted for. If bFormatFree changes
        // afterwards, _MVF_CheckFormatMark looks for the other name and the mount asks for a
        // format.
        std::string mark = dir + "/" + (g_mvf.db[dbType].bFormatFree ? MVF_MARK_FTFR : MVF_MARK_FT);
        int fd = mvfCreateFile(mark, MVF_MARK_MODE);
        if (fd < 0) {
            // A missing mark does not fail the format itself; it shows at the next mount, which
            // stops when the mark is not there.
            KZ_LOGE(MVF_TAG, "open failed:%s, error:%s", mark.c_str(), strerror(errno));
        } else {
            _MVF_SetHiddenAttr(fd, 1);
            close(fd);
        }
    }
    return ret;
}

int _MVF_CreateCamFolder(int dbType, int camId)
{
    const MVFDbInfo &db = g_mvf.db[dbType];
    // A camera without a main folder name is not in use for this type, which counts as success.
    // Its sub folder name is not looked at.
    if (!db.mainFolder[camId][0])
        return 0;
    int ret = makeFolder(mvfCamDir(dbType, db.mainFolder[camId]), false);
    if (ret == 0 && db.subFolder[camId][0])
        ret = makeFolder(mvfCamDir(dbType, db.subFolder[camId]), false);
    return ret;
}

static int _MVF_CheckFormatMark(int dbType)
{
    std::string mark = mvfTypeDir(dbType) + "/" + (g_mvf.db[dbType].bFormatFree ? MVF_MARK_FTFR : MVF_MARK_FT);
    return mvfExists(mark) ? 0 : -1;
}

static int _MVF_CheckFirstLoad(void)
{
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return -1;
    }
    char sql[MVF_SQL_QUERY];
    snprintf(sql, sizeof sql, "select count(*) from %s", MVF_TABLE);
    // The number of rows decides how mountOnce loads the index. A closed database gives -1, which
    // leads to the folders just as an empty table does.
    return mvfDbCount(sql);
}

void _MVF_ResetDbCam(int dbType, int camId)
{
    map_destory(&g_mvf.fileMap[dbType][camId]);
    map_destory(&g_mvf.freeMap[dbType][camId]);
    MVFDbInfo &db = g_mvf.db[dbType];
    // The next name index belongs to the type and not to the camera, so resetting one camera sets
    // it back for the whole type.
    db.nextNameIdx = 0;
    db.fileCount[camId] = 0;
    db.usedSize[camId] = 0;
    db.hideSize[camId] = 0;
    db.formatFreeCounter[camId] = 0;
}

static void resetAll(void)
{
    for (int t = 0; t < MVF_DB_TYPE_MAX; ++t)
        for (int c = 0; c < MVF_CAM_MAX; ++c)
            _MVF_ResetDbCam(t, c);
}

// ---- mount from the database ------------------------------------------

// A path the card database may name: under the card, no parent steps.
static bool cardPathOk(const char *p)
{
    // sizeof counts the terminator, 8 for "/mnt/sd", and that is exactly the length of "/mnt/sd/".
    // The slash is thus part of the comparison and "/mnt/sdx/a" is refused.
    if (strncmp(p, MVF_SD_ROOT "/", sizeof(MVF_SD_ROOT)) != 0)
        return false;
    std::string s(p);
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('/', start);
        if (end == std::string::npos)
            end = s.size();
        // Whole path parts are compared, so "/mnt/sd/../a" is refused while a name such as "a..b"
        // passes.
        if (s.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// A NULL column reads as 0, so a row without sizes looks like one that was registered and not
// written.
static int64_t colI64(char **row, int c) { return row[c] ? strtoll(row[c], nullptr, 10) : 0; }

// Queues one statement of the mount; false (logged) when it can neither be
// queued nor written.
static bool pushMountSql(const std::string &sql)
{
    if (sql.empty() || !mvfPushSQL(sql)) {
        KZ_LOGE(MVF_TAG, "Write data to database fail");
        return false;
    }
    return true;
}

// ---- a recording's own length ---------------------------------------

namespace {
// The cast comes before the shift because a first byte of 0x80 or more would overflow a signed
// int. The bytes 00 00 01 08 give 264.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint64_t be64(const uint8_t *p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }

// The box of `type` among the boxes from `at` to `end` of the file: its
// payload offset and size. A box that does not fit ends the search.
bool findBox(int fd, uint64_t at, uint64_t end, const char *type, uint64_t *payload, uint64_t *size)
{
    // A box needs at least 8 bytes for its size and type. The limit of 64 boxes bounds the reading
    // in a damaged file made of many tiny boxes.
    for (int n = 0; n < 64 && at + 8 <= end; ++n) {
        uint8_t h[16];
        if (pread(fd, h, 8, (off_t)at) != 8)
            return false;
        uint64_t len = be32(h), head = 8;
        // In the MP4 format a size of 1 means that the real size follows the type as 64 bits,
        // which makes the header 16 bytes long. A size of 0 means the box runs to the end.
        if (len == 1) {
            if (at + 16 > end || pread(fd, h + 8, 8, (off_t)(at + 8)) != 8)
                return false;
            len = be64(h + 8);
            head = 16;
        } else if (len == 0) {
            len = end - at;
        }
        // A size below the header's would make the payload size wrap around or the search stand
        // still. Comparing with end - at avoids the overflow that at + len could have.
        if (len < head || len > end - at)
            return false;
        if (memcmp(h + 4, type, 4) == 0) {
            *payload = at + head;
            *size = len - head;
            return true;
        }
        // The size includes the header, so a first box of 24 bytes puts the next one at offset 24.
        at += len;
    }
    return false;
}
} // namespace

// Reads an MP4 recording's movie header: true when the file has one, with
// its length in whole seconds (rounded) in `secs`, -1 when the header does
// not tell it. False for a file without a readable header (a recording cut
// before its first index, an MPEG-TS file).
static bool recordingHead(const std::string &dev, int64_t *secs)
{
    *secs = -1;
    int fd = open(mvfHost(dev).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool head = false;
    struct stat st;
    uint64_t moov = 0, moovSize = 0, mvhd = 0, mvhdSize = 0;
    uint8_t b[32];
    // The movie header mvhd lies inside moov, so the second search is limited to moov's payload.
    // 32 bytes are required because the version 1 layout is read up to that offset.
    if (fstat(fd, &st) == 0 && findBox(fd, 0, (uint64_t)st.st_size, "moov", &moov, &moovSize) &&
        findBox(fd, moov, moov + moovSize, "mvhd", &mvhd, &mvhdSize) && mvhdSize >= 32 &&
        pread(fd, b, 32, (off_t)mvhd) == 32 && b[0] <= 1) {
        // From here the file counts as having a header, even if its length turns out to be
        // unknown.
        head = true;
        // version 0: 32-bit times, scale and duration; version 1: 64-bit
        // times and duration
        uint64_t scale = b[0] == 1 ? be32(b + 20) : be32(b + 12);
        uint64_t dur = b[0] == 1 ? be64(b + 24) : be32(b + 16);
        // A duration with all bits set is the format's way of saying that the length is not known.
        bool unknown = b[0] == 1 ? dur == UINT64_MAX : dur == UINT32_MAX;
        // A scale of 0 would divide by zero. The bound on the quotient also keeps the rounding sum
        // from overflowing. With a scale of 1000, a duration of 61500 gives 62 seconds and 61499
        // gives 61.
        if (scale > 0 && !unknown && dur / scale < (uint64_t)INT32_MAX)
            *secs = (int64_t)((dur + scale / 2) / scale);
    }
    close(fd);
    return head;
}

// The end time of a recording that starts at `start`, from its own length;
// 0 (not known) when the file does not tell it.
static int64_t endFromFile(const std::string &dev, int64_t start)
{
    int64_t secs;
    // A start of 1000 and a length of 62 seconds give 1062. A readable length of 0 gives the start
    // itself, so it stays distinct from the 0 for not known.
    return recordingHead(dev, &secs) && secs >= 0 ? start + secs : 0;
}

static bool isMp4(const char *path)
{
    size_t n = strlen(path);
    // The length test keeps the pointer from moving in front of a name shorter than the suffix.
    return n >= 4 && strcasecmp(path + n - 4, ".mp4") == 0;
}

// Whether a card file holds what was recorded: an MP4 file with a readable
// header (its length in `secs`, -1 when not told), any other file with data.
static bool holdsRecording(const char *dev, int64_t *secs)
{
    struct stat st;
    *secs = -1;
    if (stat(mvfHost(dev).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return false;
    // For other file types the header is not read, so secs keeps its -1.
    return !isMp4(dev) || recordingHead(dev, secs);
}

// A row registered but never written whose file, or twin, holds what was
// recorded (a power cut or a stop before the index heard of the first
// write): its sizes (and end time, when a header gives a length) are taken
// from the card and the row updated. 1 kept, 0 not kept, -1 on a queueing
// failure.
static int adoptUnwritten(MVFFileRec *rec)
{
    struct stat st, ts;
    bool twin = strcmp(rec->fileHideName, rec->fileName) != 0;
    int64_t secs = -1, twinSecs = -1;
    // The twin is examined just when the main file holds nothing. If the main file counts but does
    // not tell its length, the end time stays as the row had it.
    bool main = holdsRecording(rec->fileName, &secs);
    if (!main && !(twin && holdsRecording(rec->fileHideName, &twinSecs)))
        return 0;
    if (secs < 0)
        secs = twinSecs;
    // When the twin alone kept the row, the main file may be missing; its size is then 0 and the
    // row is adopted all the same.
    rec->fileSize = stat(mvfHost(rec->fileName).c_str(), &st) == 0 ? st.st_size : 0;
    rec->realFileSize = rec->fileSize;
    rec->fileHideSize = twin && stat(mvfHost(rec->fileHideName).c_str(), &ts) == 0 ? ts.st_size : 0;
    // An unknown length or one of 0 seconds leaves the row's own end time in place.
    if (secs > 0)
        rec->fileEndTime = rec->fileStartTime + secs;
    KZ_LOGW(MVF_TAG, "Keep row %lld of [%s], written before the cut: size %lld, end %lld", (long long)rec->id,
            rec->fileName, (long long)rec->fileSize, (long long)rec->fileEndTime);
    return pushMountSql(mvfSql(MVF_SQL_MOUNT,
                               "UPDATE %s SET fileSize=%lld, realFileSize=%lld, fileHideSize=%lld, fileEndTime=%lld "
                               "WHERE id=%lld;",
                               MVF_TABLE, (long long)rec->fileSize, (long long)rec->realFileSize,
                               (long long)rec->fileHideSize, (long long)rec->fileEndTime, (long long)rec->id))
               ? 1
               : -1;
}

// A row whose name index, sizes or times cannot be true is repaired from its
// file: sizes by stat, index and time from the name. A row whose file is gone
// (or whose name tells nothing) is dropped, and the file, if any, is left to
// the scan. 1 kept as it was, 2 repaired, 0 dropped, -1 on a queueing failure.
static int checkRow(MVFFileRec *rec, int64_t idx)
{
    // The index is still 64 bits wide here and must be checked before it is narrowed: 4294967301
    // would turn into a plausible 5. Ordinary rows may go up to 999999.
    bool idxBad = idx < 0 || idx > (rec->bFormatFree ? (int64_t)INT32_MAX - 1 : 999999);
    if (!idxBad && rec->fileSize >= 0 && rec->realFileSize >= 0 && rec->fileHideSize >= 0 &&
        rec->fileTime >= 0 && rec->fileStartTime >= 0 && rec->fileEndTime >= 0) {
        rec->fileNameIdx = (int32_t)idx;
        return 1;
    }
    struct stat st;
    MvfPathInfo pi;
    // Names of format-free rows are not parsed, so such a row cannot get its index or time back
    // from the name.
    bool named = !rec->bFormatFree && mvfParsePath(rec->fileName, &pi) && pi.index >= 0 &&
                 pi.index <= 999999 && pi.time >= 0;
    // Something at that path which is not a regular file, such as a folder, counts as gone too.
    bool gone = stat(mvfHost(rec->fileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode);
    // The name matters just when index or time is bad. A row with size -1 and an unreadable name
    // is still repaired by stat, while one with index -1 and the same name is dropped.
    if (gone || ((idxBad || rec->fileTime < 0) && !named)) {
        KZ_LOGE(MVF_TAG, "Drop row %lld of [%s]: index %lld, size %lld, time %lld%s", (long long)rec->id,
                rec->fileName, (long long)idx, (long long)rec->fileSize, (long long)rec->fileTime,
                gone ? ", the file is gone" : "");
        return pushMountSql(mvfSql(MVF_SQL_MOUNT, "DELETE FROM %s WHERE id=%lld;", MVF_TABLE, (long long)rec->id))
                   ? 0
                   : -1;
    }
    // The check above has dropped rows whose name could not be parsed, so pi is filled at this
    // point. Index and time are replaced together even if one of them was good.
    if (idxBad || rec->fileTime < 0) {
        idx = pi.index;
        rec->fileTime = pi.time;
    }
    rec->fileNameIdx = (int32_t)idx;
    if (rec->fileSize < 0)
        rec->fileSize = st.st_size;
    if (rec->realFileSize < 0)
        rec->realFileSize = st.st_size;
    if (rec->fileHideSize < 0) {
        struct stat ts;
        rec->fileHideSize = strcmp(rec->fileHideName, rec->fileName) != 0 &&
                                    stat(mvfHost(rec->fileHideName).c_str(), &ts) == 0
                                ? ts.st_size
                                : 0;
    }
    // The start is repaired before the end, because the end is worked out from the start plus the
    // file's length.
    if (rec->fileStartTime < 0)
        rec->fileStartTime = rec->fileTime;
    if (rec->fileEndTime < 0)
        rec->fileEndTime = endFromFile(rec->fileName, rec->fileStartTime);
    KZ_LOGW(MVF_TAG, "Repair row %lld of [%s]: index %d, size %lld, time %lld", (long long)rec->id, rec->fileName,
            rec->fileNameIdx, (long long)rec->fileSize, (long long)rec->fileTime);
    // The row is selected by id here, since the stored name index may be the very value under
    // repair.
    return pushMountSql(mvfSql(MVF_SQL_MOUNT,
                               "UPDATE %s SET fileNameIdx=%d, fileTime=%lld, fileSize=%lld, realFileSize=%lld, "
                               "fileHideSize=%lld, fileStartTime=%lld, fileEndTime=%lld WHERE id=%lld;",
                               MVF_TABLE, rec->fileNameIdx, (long long)rec->fileTime, (long long)rec->fileSize,
                               (long long)rec->realFileSize, (long long)rec->fileHideSize,
                               (long long)rec->fileStartTime, (long long)rec->fileEndTime, (long long)rec->id))
               ? 2
               : -1;
}

static int _MVF_ParseDB(int dbType, int camId)
{
    int ret = _MVF_CheckFormatMark(dbType);
    if (ret != 0) {
        KZ_LOGE(MVF_TAG, "SD card need format, please format it!");
        return ret;
    }
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return -1;
    }
    char sql[MVF_SQL_MOUNT];
    // The loop below reads the columns by position, so a change in the table's column order must
    // be matched there.
    snprintf(sql, sizeof sql, "select * from %s where dbType=%d and camId=%d;", MVF_TABLE, dbType, camId);
    int rows = 0, cols = 0;
    char **table = nullptr;
    ret = mvfDbGet(sql, &rows, &cols, &table);
    if (ret < 0) {
        KZ_LOGE(MVF_TAG, "Get data from database fail");
        if (table)
            sqlite3_free_table(table);
        return ret;
    }
    MVFDbInfo &db = g_mvf.db[dbType];
    int result = 0;
    // sqlite3_get_table style results carry the column names in row 0, so data starts at 1 and row
    // r begins at cell r * cols. Fewer than 14 columns would let the reads run into the next row.
    for (int r = 1; r <= rows && cols >= 14 && table; ++r) {
        char **row = table + r * cols;
        MVFFileRec rec = {};
        rec.id = colI64(row, 0);
        rec.dbType = (int32_t)colI64(row, 1);
        rec.camId = (int32_t)colI64(row, 2);
        rec.bFormatFree = (int32_t)colI64(row, 3);
        int64_t idx = colI64(row, 4);
        bool namesOk = mvfCopy(rec.fileName, sizeof rec.fileName, row[5]) &&
                       mvfCopy(rec.fileHideName, sizeof rec.fileHideName, row[6] ? row[6] : row[5]);
        rec.mode = (uint32_t)colI64(row, 7);
        rec.fileTime = colI64(row, 8);
        rec.fileSize = colI64(row, 9);
        rec.realFileSize = colI64(row, 10);
        rec.fileHideSize = colI64(row, 11);
        rec.fileStartTime = colI64(row, 12);
        rec.fileEndTime = colI64(row, 13);
        // This comes before the checks, so a skipped or dropped row still raises the next id.
        // After a row with id 7 new records start at 8 or higher and do not meet a stored id.
        if (rec.id >= 0 && (uint64_t)rec.id >= g_mvf.nextId)
            g_mvf.nextId = (uint64_t)rec.id + 1;
        // The row is passed over for this mount but stays in the database.
        if (!namesOk || !cardPathOk(rec.fileName) || !cardPathOk(rec.fileHideName)) {
            KZ_LOGE(MVF_TAG, "Skip row %lld, bad file name", (long long)rec.id);
            continue;
        }
        int kept = checkRow(&rec, idx);
        if (kept < 0) {
            // Failures leave the loop by break rather than return, so that the result table is
            // still freed below.
            result = -1;
            break;
        }
        if (kept == 0)
            continue;
        // Two zero sizes mean that no write was reported. The files on the card are asked before
        // such a row is given up.
        int adopted = rec.fileSize == 0 && rec.realFileSize == 0 ? adoptUnwritten(&rec) : 0;
        if (adopted < 0) {
            result = -1;
            break;
        }
        if (!adopted && rec.fileSize == 0 && rec.realFileSize == 0) {
            // Registered but never written: the file goes.
            _RealDeleteFile(rec.fileName);
            // Without a twin both names are equal, and the file has just been deleted under the
            // first.
            if (strcmp(rec.fileHideName, rec.fileName) != 0)
                _RealDeleteFile(rec.fileHideName);
            std::string del = mvfSql(MVF_SQL_UPDATE, "DELETE FROM %s WHERE fileName='%q';", MVF_TABLE,
                                     rec.fileName);
            if (del.empty() || !mvfPushSQL(del)) {
                KZ_LOGE(MVF_TAG, "Write data to database fail");
                result = -1;
                break;
            }
            continue;
        }
        struct stat st;
        // A row gets here with fileSize 0 if its real size was reported or its twin alone was
        // adopted; the missing size is then taken from the card.
        if (rec.fileSize == 0) {
            if (stat(mvfHost(rec.fileName).c_str(), &st) != 0) {
                KZ_LOGE(MVF_TAG, "stat [%s] fail", rec.fileName);
            } else {
                rec.fileSize = st.st_size;
                std::string up = mvfSql(MVF_SQL_MOUNT,
                                        "UPDATE %s SET fileSize = %lld WHERE dbType=%d AND camId=%d AND fileNameIdx=%ld;",
                                        MVF_TABLE, (long long)rec.fileSize, dbType, camId, (long)rec.fileNameIdx);
                if (up.empty() || !mvfPushSQL(up)) {
                    KZ_LOGE(MVF_TAG, "Write data to database fail");
                    result = -1;
                    break;
                }
            }
        } else if (rec.fileHideSize == 0 && rec.realFileSize != 0 && camId == 0) {
            // The twin's size is filled in for camera 0 alone, the camera for which the folder
            // scan looks for a twin as well.
            if (stat(mvfHost(rec.fileHideName).c_str(), &st) != 0) {
                KZ_LOGE(MVF_TAG, "stat [%s] fail", rec.fileHideName);
            } else {
                rec.fileHideSize = st.st_size;
                std::string up = mvfSql(MVF_SQL_MOUNT,
                                        "UPDATE %s SET fileHideSize = %lld WHERE dbType=%d AND camId=%d AND fileNameIdx=%ld;",
                                        MVF_TABLE, (long long)rec.fileHideSize, dbType, camId, (long)rec.fileNameIdx);
                if (up.empty() || !mvfPushSQL(up)) {
                    KZ_LOGE(MVF_TAG, "Write data to database fail");
                    result = -1;
                    break;
                }
            }
        }
        // Format-free rows go into freeMap and raise just the placeholder counter; they add
        // nothing to sums, file count or next name index.
        if (rec.bFormatFree) {
            if (!get(&g_mvf.freeMap[dbType][camId], rec.id) &&
                put(&g_mvf.freeMap[dbType][camId], rec.id, &rec, (int)sizeof rec) == 0)
                db.formatFreeCounter[camId]++;
            continue;
        }
        // A record that is already present or cannot be stored is passed over before the sums, so
        // that counts and bytes match the map.
        if (get(&g_mvf.fileMap[dbType][camId], rec.id) ||
            put(&g_mvf.fileMap[dbType][camId], rec.id, &rec, (int)sizeof rec) != 0)
            continue;
        mvfSumAdd(&db.usedSize[camId], rec.fileSize);
        mvfSumAdd(&db.hideSize[camId], rec.fileHideSize);
        db.fileCount[camId]++;
        // This keeps the highest index plus one over the type's cameras: indexes 4, 9 and 7 lead
        // to 10.
        if (db.nextNameIdx <= rec.fileNameIdx)
            db.nextNameIdx = rec.fileNameIdx + 1;
    }
    sqlite3_free_table(table);
    // Records loaded before the failure are still in the maps; mountOnce clears them with
    // resetAll.
    if (result != 0)
        return result;
    KZ_LOGI(MVF_TAG, "DB[%d]-cam[%d]-file size[%lld]-subSize[%lld] fileNameIdx: %d", dbType, camId,
            (long long)db.usedSize[camId], (long long)db.hideSize[camId], db.nextNameIdx);
    return 0;
}

// ---- mount from the folders -------------------------------------------

static int _MVF_GetFileFromFoler(int dbType, int camId, const std::string &path)
{
    struct stat st;
    // After a successful stat ret is 0, so the later returns of ret mean that the file was passed
    // over, not that it failed.
    int ret = stat(mvfHost(path).c_str(), &st);
    if (ret != 0) {
        KZ_LOGE(MVF_TAG, "stat [%s] fail", path.c_str());
        return ret;
    }
    size_t sep = path.rfind('/');
    if (sep == std::string::npos) {
        KZ_LOGE(MVF_TAG, "seperator_pos == KZ_NULL");
        return ret;
    }
    std::string name = path.substr(sep + 1);
    // The pattern wants two dashes with a dot after the second, and FNM_PERIOD refuses a leading
    // dot. A file that fails it is deleted, while one that matches but cannot be parsed or has
    // another prefix stays on the card.
    if (fnmatch("*-*-*.*", name.c_str(), FNM_NOESCAPE | FNM_PERIOD) != 0) {
        KZ_LOGE(MVF_TAG, "fnmatch error:%s", name.c_str());
        _RealDeleteFile(path.c_str());
        return 0;
    }
    MVFDbInfo &db = g_mvf.db[dbType];
    char prefix[3] = {};
    MVFFileRec rec = {};
    if (!mvfParseName(name.c_str(), prefix, &rec.fileTime, &rec.fileNameIdx))
        return ret;
    if (strcmp(prefix, db.fileNamePrefix) != 0) {
        KZ_LOGE(MVF_TAG, "cmp1:%s--cmp2:%s", prefix, db.fileNamePrefix);
        return ret;
    }
    rec.dbType = dbType;
    rec.camId = camId;
    if (!mvfCopy(rec.fileName, sizeof rec.fileName, path.c_str())) {
        KZ_LOGE(MVF_TAG, "Get file info fail [%s]", path.c_str());
        return ret;
    }
    rec.bFormatFree = 0;
    rec.fileSize = st.st_size;
    rec.realFileSize = st.st_size;
    rec.mode = st.st_mode;
    rec.fileStartTime = rec.fileTime;
    rec.fileEndTime = endFromFile(path, rec.fileStartTime);
    rec.id = (int64_t)g_mvf.nextId;
    // The main name is the default and stands for no twin; it is replaced when the twin exists and
    // its path fits.
    mvfCopy(rec.fileHideName, sizeof rec.fileHideName, rec.fileName);
    if (camId == 0 && db.subFolder[0][0]) {
        std::string twin = mvfCamDir(dbType, db.subFolder[0]) + "/" + name;
        struct stat ts;
        if (stat(mvfHost(twin).c_str(), &ts) != 0) {
            KZ_LOGE(MVF_TAG, "stat [%s] fail", twin.c_str());
        } else if (mvfCopy(rec.fileHideName, sizeof rec.fileHideName, twin.c_str())) {
            rec.fileHideSize = ts.st_size;
        } else {
            // A failed mvfCopy has emptied the field, so the default is put back.
            mvfCopy(rec.fileHideName, sizeof rec.fileHideName, rec.fileName);
        }
    }
    MAP *map = &g_mvf.fileMap[dbType][camId];
    if (!get(map, rec.id) && put(map, rec.id, &rec, (int)sizeof rec) == 0) {
        mvfTakeId(); // taken whether or not the row can be queued
        db.fileCount[camId]++;
        mvfSumAdd(&db.usedSize[camId], rec.fileSize);
        mvfSumAdd(&db.hideSize[camId], rec.fileHideSize);
        if (db.nextNameIdx <= rec.fileNameIdx)
            db.nextNameIdx = rec.fileNameIdx + 1;
        // The result is not used: the file stays in the map for this mount even if its row cannot
        // be queued.
        AddFile2DB(&rec);
        KZ_LOGI(MVF_TAG, "DB[%d]-cam[%d]-file size[%lld]-subSize[%lld]", dbType, camId,
                (long long)db.usedSize[camId], (long long)db.hideSize[camId]);
    }
    return 0;
}

static int validEntry(const struct dirent *d) { return IsValidFileName(d->d_name, (int)strlen(d->d_name)); }

static int _MVF_ParseFolder(int dbType, int camId)
{
    // Just the main folder is listed. Twins come in through their main file, which has the same
    // name in the sub folder.
    std::string dir = mvfCamDir(dbType, g_mvf.db[dbType].mainFolder[camId]);
    struct stat st;
    if (stat(mvfHost(dir).c_str(), &st) != 0) {
        KZ_LOGI(MVF_TAG, "stat error:%s", dir.c_str());
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        KZ_LOGE(MVF_TAG, "Video file mode error");
        return -1;
    }
    struct dirent **list = nullptr;
    // Sorting by name makes the record ids follow the order of the names.
    int n = scandir(mvfHost(dir).c_str(), &list, validEntry, alphasort);
    if (n < 0) {
        KZ_LOGE(MVF_TAG, "scan folder is error [%s:%s]", dir.c_str(), strerror(errno));
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        std::string path = dir + "/" + list[i]->d_name;
        // One file that cannot be examined is logged and does not end the mount.
        if (_MVF_GetFileFromFoler(dbType, camId, path) < 0)
            KZ_LOGE(MVF_TAG, "Get file info fail [%s]", path.c_str());
        // scandir allocates the entries one by one and the array separately, so both have to be
        // freed.
        free(list[i]);
    }
    free(list);
    return n;
}

static int mountOnce(void)
{
    int ret = 0;
    // Rows still queued (sizes reported in the last 100 ms) belong to the
    // database the mount reads: without them a written file looks unwritten.
    mvfFlushSQL();
    // No rows and a failed count both lead to the folders, and the files found there fill the
    // table again.
    if (_MVF_CheckFirstLoad() < 1) {
        KZ_LOGI(MVF_TAG, "Get video file from folder");
        for (int t = 0; t < MVF_DB_TYPE_MAX && ret >= 0; ++t)
            for (int c = 0; c < MVF_CAM_MAX && ret >= 0; ++c) {
                // A missing mark gives -1, which ends both loops and makes the whole mount fail,
                // not just this type.
                ret = _MVF_CheckFormatMark(t);
                if (ret != 0)
                    KZ_LOGE(MVF_TAG, "SD card need format, please format it!");
                else
                    ret = _MVF_ParseFolder(t, c);
            }
    } else {
        KZ_LOGI(MVF_TAG, "Get video file from DB");
        for (int t = 0; t < MVF_DB_TYPE_MAX && ret >= 0; ++t)
            for (int c = 0; c < MVF_CAM_MAX && ret >= 0; ++c)
                ret = _MVF_ParseDB(t, c);
    }
    if (ret < 0) {
        KZ_LOGE(MVF_TAG, "get video file error");
        // A failure part of the way through leaves some cameras loaded, so all maps and sums are
        // emptied rather than offering half an index.
        resetAll();
    }
    return ret;
}

int MVF_Mount(void)
{
    // A database found damaged since it was opened is replaced by a new one,
    // which the mount fills from the folders.
    if (g_mvf.dbDamaged && g_mvf.dbHandle)
        mvfRenewDb();
    int ret = mountOnce();
    // The second attempt is made once, and just when the first both failed and found the database
    // damaged. Other failures go straight back to the caller.
    if (ret < 0 && g_mvf.dbDamaged && g_mvf.dbHandle) {
        mvfRenewDb(); // the mount's own reading found it damaged
        ret = mountOnce();
    }
    if (ret < 0)
        return ret;
    // The flag is set after the index is complete, because the scan takes it as permission to
    // judge and delete files.
    g_mvf.mounted = 1;
    return 0;
}

void MVF_UnMount(void)
{
    resetAll();
    KZ_LOGW(MVF_TAG, "MVF Unmount over!!!");
    g_mvf.mounted = 0;
    // The next mount raises the id again from the rows it reads, or counts from 0 when it fills
    // the table from the folders.
    g_mvf.nextId = 0;
    g_mvf.sdTotal = 0; // the next card is measured afresh
}

// ---- format ------------------------------------------------------------

static int makePlaceholder(const std::string &path, int64_t size, bool twin, int dbType, int camId)
{
    KZ_LOGI(MVF_TAG, "freeName: %s", path.c_str());
    int fd = mvfCreateFile(path, MVF_FILE_MODE);
    if (fd < 0) {
        if (twin)
            KZ_LOGE(MVF_TAG, "Open formatfree file failed:%s, error:%s", path.c_str(), strerror(errno));
        else
            KZ_LOGE(MVF_TAG, "Open formatfree file failed:%s", path.c_str());
        return -1;
    }
    if (reservePlaceholder(fd, size) != 0) {
        // A placeholder without its space would let a recording allocate
        // while it records: it does not stay.
        KZ_LOGE(MVF_TAG, "Reserve formatfree file failed:%s, size:%lld, error:%s", path.c_str(),
                (long long)size, strerror(errno));
        close(fd);
        // The path is a device path, so it is translated to the host path before the file is
        // removed.
        unlink(mvfHost(path).c_str());
        return -1;
    }
    _MVF_SetHiddenAttr(fd, 1);
    close(fd);
    // Main placeholders alone are counted, so the counter stands for pairs of main file and twin.
    if (!twin)
        g_mvf.db[dbType].formatFreeCounter[camId]++;
    return 0;
}

int MVF_Format(uint64_t cardSize)
{
    g_mvf.sdTotal = 0; // a formatted card is measured afresh
    for (int t = 0; t < MVF_DB_TYPE_MAX; ++t) {
        int ret = _MVF_CreateDBFolder(t);
        for (int c = 0; c < MVF_CAM_MAX && ret == 0; ++c)
            ret = _MVF_CreateCamFolder(t, c);
        if (ret != 0)
            return ret;
        MVFDbInfo &db = g_mvf.db[t];
        if (!db.bFormatFree)
            continue;
        // the share of the card, at most the whole card, in unsigned steps
        // that cannot overflow
        uint64_t usage = db.formatFreeUsage < 0 ? 0 : db.formatFreeUsage > 100 ? 100 : (uint64_t)db.formatFreeUsage;
        // Splitting the division avoids the overflow of cardSize * usage. For 1050 bytes and 50
        // percent, 10 * 50 is 500 and 50 * 50 / 100 is 25, together 525.
        uint64_t share = cardSize / 100 * usage + cardSize % 100 * usage / 100;
        int64_t budget = share > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)share;
        int64_t sum = 0;
        for (int c = 0; c < MVF_CAM_MAX; ++c)
            sum += (int64_t)db.formatFreeFileSize[c];
        int64_t used = 0;
        // One round makes a main file and a twin for each camera. With a budget of 200000000 and a
        // sum of 100000000, round 0 needs 101048576 and runs; afterwards used is above 100000000
        // and the loop ends.
        for (int n = 0; budget >= used + sum + 1048576; ++n) {
            for (int c = 0; c < MVF_CAM_MAX; ++c) {
                // Main file and twin get the same number, in the camera's two folders: round 0
                // makes .FREE0 in both.
                std::string name = std::string("/" MVF_FREE_PREFIX) + std::to_string(n);
                std::string mainP = mvfCamDir(t, db.mainFolder[c]) + name;
                if (makePlaceholder(mainP, (int64_t)db.formatFreeFileSize[c], false, t, c) != 0)
                    return -1;
                used += (int64_t)db.formatFreeFileSize[c];
                std::string twinP = mvfCamDir(t, db.subFolder[c]) + name;
                if (makePlaceholder(twinP, MVF_TWIN_FREE_SIZE, true, t, c) != 0)
                    return -1;
                used += MVF_TWIN_FREE_SIZE;
            }
        }
    }
    return 0;
}

// ---- clear -------------------------------------------------------------

int MVF_ClearDB(void)
{
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return -1;
    }
    char sql[MVF_SQL_UPDATE];
    snprintf(sql, sizeof sql, "delete from %s", MVF_TABLE);
    // The statement is executed directly and does not pass through the queue. The maps in memory
    // are not touched.
    if (mvfDbWrite(sql, g_mvf.dbHandle) < 0) {
        KZ_LOGE(MVF_TAG, "Write data to database fail");
        return -1;
    }
    // SQLite keeps the last AUTOINCREMENT value per table in sqlite_sequence, and deleting the
    // rows does not reset it. If this step fails the result is -1 although the rows are already
    // gone.
    snprintf(sql, sizeof sql, "update sqlite_sequence SET seq=0 where name ='%s'", MVF_TABLE);
    if (mvfDbWrite(sql, g_mvf.dbHandle) < 0) {
        KZ_LOGE(MVF_TAG, "Write data to database fail");
        return -1;
    }
    return 0;
}

// ---- scan --------------------------------------------------------------

static int _MVF_CountFileName(const std::string &path)
{
    if (!g_mvf.dbHandle)
        return -1;
    // Both name columns are searched, so a twin is known through the row of its main file.
    std::string sql = mvfSql(MVF_SQL_QUERY, "SELECT COUNT(*) FROM %s WHERE fileName='%q' OR fileHideName='%q';",
                             MVF_TABLE, path.c_str(), path.c_str());
    if (sql.empty())
        return -1; // cannot be asked: the file is kept
    return mvfDbCount(sql.c_str());
}

static int _MVF_ParseNameIndex(const char *name)
{
    const char *dot = strrchr(name, '.');
    if (!dot)
        return -1;
    const char *dash = nullptr;
    for (const char *p = name; p < dot; ++p)
        if (*p == '-')
            dash = p;
    // The digits between the last dash and the last dot form the index, other characters are
    // skipped: "a-b-000123F.mp4" gives 123. No dot gives -1, and a part without digits gives 0.
    const char *p = dash ? dash + 1 : name;
    int v = 0;
    // Digits stop counting once the value has reached 100000000, so it cannot exceed 999999999 and
    // fits an int.
    for (; p < dot; ++p)
        if (*p >= '0' && *p <= '9' && v < 100000000)
            v = v * 10 + (*p - '0');
    return v;
}

static int OnScanFile(const char *fpath, const struct stat *sb, int typeflag, struct FTW *ftwbuf)
{
    int type = g_mvf.scanType;
    if (type == MVF_DB_TYPE_PHOTO)
        return 0;
    // The flag is read again for each entry, so an unmount stops a walk that is already running.
    if (!g_mvf.mounted)
        return -1;
    if (!mvfTypeOk(type))
        return 0;
    if (typeflag != FTW_F) {
        KZ_LOGD(MVF_TAG, "Not file: %s.", fpath);
        return 0;
    }
    const char *sep = strrchr(fpath, '/');
    if (!sep) {
        KZ_LOGE(MVF_TAG, "seperator_pos == KZ_NULL");
        return 0;
    }
    const char *name = sep + 1;
    // The format marks have no row; deleting them would make the next mount ask for a format.
    if (strcmp(name, MVF_MARK_FT) == 0 || strcmp(name, MVF_MARK_FTFR) == 0)
        return 0;
    // Rows hold device paths while nftw reports host paths, so the path is converted before the
    // lookup.
    std::string dev = mvfDev(fpath);
    // Just an exact count of 0 makes the file a candidate. The -1 for a closed database or a
    // statement that would not fit keeps it.
    if (_MVF_CountFileName(dev) != 0)
        return 0;
    uint64_t nowMs = GetTimeStamp();
    if (nowMs > 0) {
        int64_t now = (int64_t)(nowMs / 1000);
        int64_t mt = (int64_t)sb->st_mtime;
        // The minute's distance spares a file that was just created and may not have its row yet.
        // A file modified at 1000 stays at 1060 and goes at 1061. Times in the future are measured
        // the same way.
        if ((now - mt > 60 || mt - now > 60) && g_mvf.mounted) {
            KZ_LOGI(MVF_TAG, "Delete file: %s, current: %lu last modify: %lu.", dev.c_str(),
                    (unsigned long)now, (unsigned long)mt);
            if (unlink(fpath) != 0)
                KZ_LOGI(MVF_TAG, "Delete file: [%s] faild", dev.c_str());
        } else {
            KZ_LOGI(MVF_TAG, "File %s not need delete, current: %lu last modify: %lu.", dev.c_str(),
                    (unsigned long)now, (unsigned long)mt);
        }
        return 0;
    }
    KZ_LOGE(MVF_TAG, "Get time of day fail: %d.", errno);
    if ((int)strlen(fpath) <= ftwbuf->base) {
        KZ_LOGE(MVF_TAG, "Path: %s, base: %d.", fpath, ftwbuf->base);
        return 0;
    }
    // Without a clock the name index decides instead. With nextNameIdx 10, an unknown file
    // numbered 9 is taken as old and deleted, while 10 and names without a dot stay.
    int idx = _MVF_ParseNameIndex(fpath + ftwbuf->base);
    if (idx != -1 && idx < g_mvf.db[type].nextNameIdx) {
        KZ_LOGI(MVF_TAG, "Delete file: %s, DB fileIndex: %d.", dev.c_str(), idx);
        unlink(fpath);
    } else {
        KZ_LOGI(MVF_TAG, "File dose NOT exists in DB %s, but index bigger: %d", dev.c_str(), idx);
    }
    return 0;
}

// Folders one scan has walked already, by device and inode: a camera whose
// folder name is empty has the type folder itself walked, and that walk
// reaches the camera folders of the type too. Each folder is walked once per
// scan, so every file is judged once.
using ScanDirKey = std::pair<dev_t, ino_t>;
// nftw gives its callback no argument for own data, so the set is reached through this pointer, as
// the type is through g_mvf.scanType. It is set only during MVF_FileScan.
static std::set<ScanDirKey> *g_scanVisited = nullptr;

static int OnScanEntry(const char *fpath, const struct stat *sb, int typeflag, struct FTW *ftwbuf)
{
    // Level 0 is the folder the walk started from, which ScanFolder has already entered in the
    // set. Testing it here would skip the whole walk.
    if (typeflag == FTW_D && ftwbuf->level > 0 && g_scanVisited &&
        !g_scanVisited->insert(ScanDirKey(sb->st_dev, sb->st_ino)).second)
        return FTW_SKIP_SUBTREE;
    return OnScanFile(fpath, sb, typeflag, ftwbuf) < 0 ? FTW_STOP : FTW_CONTINUE;
}

static void ScanFolder(int dbType, int camId)
{
    if (!g_mvf.mounted)
        return;
    const MVFDbInfo &db = g_mvf.db[dbType];
    const char *names[2] = {db.mainFolder[camId], db.subFolder[camId]};
    for (int i = 0; i < 2; ++i) {
        if (i > 0 && !g_mvf.mounted)
            return;
        std::string dir = mvfCamDir(dbType, names[i]);
        struct stat st;
        if (stat(mvfHost(dir).c_str(), &st) != 0) {
            KZ_LOGI(MVF_TAG, "stat error: %s", dir.c_str());
            // A missing main folder ends the camera's turn, so its sub folder is not walked
            // either.
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            KZ_LOGI(MVF_TAG, "Video file mode error: %d - %d", dbType, camId);
            return;
        }
        // The walk follows no link below the folder; the folder itself must
        // be on the card however its path is linked.
        if (!mvfOnCard(dir + "/")) {
            KZ_LOGE(MVF_TAG, "Video folder not on the card: %s", dir.c_str());
            return;
        }
        // The photo type is never judged: its walk would find nothing to do,
        // and it must not mark folders that another type still walks.
        if (dbType == MVF_DB_TYPE_PHOTO)
            continue;
        if (g_scanVisited && !g_scanVisited->insert(ScanDirKey(st.st_dev, st.st_ino)).second)
            continue;
        // FTW_ACTIONRETVAL makes nftw understand the skip, stop and continue values of
        // OnScanEntry. FTW_PHYS keeps it from following symbolic links, and 1024 limits the
        // folders held open at once.
        nftw(mvfHost(dir).c_str(), OnScanEntry, 1024, FTW_PHYS | FTW_ACTIONRETVAL);
    }
}

void MVF_FileScan(void)
{
    KZ_LOGI(MVF_TAG, "Begin file scan.");
    // Rows still waiting in the queue (a mount from the folders queues every
    // file it found) must be in the database before files are judged by it.
    mvfFlushSQL();
    std::set<ScanDirKey> visited;
    g_scanVisited = &visited;
    // The destructor clears the pointer on both ways out. Being declared after the set, it runs
    // before the set is destroyed, so the pointer does not outlive it.
    struct Done {
        ~Done() { g_scanVisited = nullptr; }
    } done;
    for (int t = 0; t < MVF_DB_TYPE_MAX; ++t) {
        g_mvf.scanType = t;
        for (int c = 0; c < MVF_CAM_MAX; ++c) {
            ScanFolder(t, c);
            // An unmount ends the scan between cameras as well, and the type is set back so that
            // no stale value remains.
            if (!g_mvf.mounted) {
                g_mvf.scanType = -1;
                return;
            }
        }
    }
    g_mvf.scanType = -1;
    KZ_LOGI(MVF_TAG, "End file scan.");
}
