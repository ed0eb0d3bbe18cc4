// Card usage, quotas, the time line and the database queries.
#include <cerrno>
#include <cstdint>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <sys/statfs.h>

#include <cjson/cJSON.h>

#include "mvf_internal.h"

namespace {
// a x b, or the largest value when it does not fit
uint64_t mulSat(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Clamping keeps a huge size from turning negative, which callers would read as the -1 failure
// result and mvfSumAdd would skip.
int64_t toSigned(uint64_t v) { return v > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)v; }
} // namespace

// Fills two views of the same card: total and free are counted in f_frsize units, bsizeTotal and
// bsizeAvail in f_bsize units. On failure *st is left unwritten, so read it only after a true
// result.
bool mvfStatCard(MvfCardStat *st)
{
    struct statfs fs;
    if (kz_statfs(MVF_SD_ROOT, &fs) != 0)
        return false;
    st->total = mulSat((uint64_t)fs.f_blocks, (uint64_t)fs.f_frsize);
    st->free = mulSat((uint64_t)fs.f_bfree, (uint64_t)fs.f_frsize);
    st->bsizeTotal = mulSat((uint64_t)fs.f_blocks, (uint64_t)fs.f_bsize);
    st->bsizeAvail = mulSat((uint64_t)fs.f_bavail, (uint64_t)fs.f_bsize);
    return true;
}

// Saturating add: if the room left below UINT64_MAX is smaller than size, the sum is pinned there
// instead of wrapping. Zero and negative sizes are ignored, so an error value of -1 cannot disturb
// a total.
void mvfSumAdd(uint64_t *sum, int64_t size)
{
    if (size <= 0)
        return;
    *sum = UINT64_MAX - *sum < (uint64_t)size ? UINT64_MAX : *sum + (uint64_t)size;
}

// Subtracting more than the sum holds gives 0, not a wrapped huge value: 100 less 150 is 0.
void mvfSumSub(uint64_t *sum, int64_t size)
{
    if (size <= 0)
        return;
    *sum = *sum < (uint64_t)size ? 0 : *sum - (uint64_t)size;
}

// Replaces one file's old size by its new one. The order matters because both steps clamp: with
// sum 100, old 150 and now 30, subtracting first ends at 30, while adding first would end at 0.
void mvfSumSwap(uint64_t *sum, int64_t old, int64_t now)
{
    mvfSumSub(sum, old);
    mvfSumAdd(sum, now);
}

// The type's bFormatFree flag decides which of two separate percentages is the active one.
int MVF_GetSdUsage(int dbType)
{
    if (!mvfCheckType(dbType))
        return -1;
    const MVFDbInfo &db = g_mvf.db[dbType];
    return db.bFormatFree ? db.formatFreeUsage : db.loopDelUsage;
}

// Writes the same field that MVF_GetSdUsage reads. The other percentage keeps its value and
// becomes the active one if bFormatFree changes.
int MVF_SetSdUsage(int dbType, int percent)
{
    if (!mvfCheckType(dbType))
        return -1;
    MVFDbInfo &db = g_mvf.db[dbType];
    if (db.bFormatFree)
        db.formatFreeUsage = percent;
    else
        db.loopDelUsage = percent;
    return 0;
}

// Measured once, then served from g_mvf.sdTotal, where 0 stands for "not measured yet". A failed
// measurement returns UINT64_MAX without storing it, so the next call tries again.
uint64_t MVF_GetSDTotalSize(void)
{
    if (g_mvf.sdTotal)
        return g_mvf.sdTotal;
    MvfCardStat st;
    if (!mvfStatCard(&st))
        return UINT64_MAX;
    // A card not larger than the reserve has no usable space: it is full (0,
    // which is also never kept, so a card measured again says the same).
    g_mvf.sdTotal = st.total > MVF_SD_RESERVE ? st.total - MVF_SD_RESERVE : 0;
    // all ones means "unknown"
    if (g_mvf.sdTotal == UINT64_MAX)
        g_mvf.sdTotal = UINT64_MAX - 1;
    return g_mvf.sdTotal;
}

int64_t MVF_GetSDFreeSize(void)
{
    MvfCardStat st;
    if (!mvfStatCard(&st))
        return -1;
    // The subtraction is signed, so free space below the reserve gives a negative result instead
    // of a huge one.
    return toSigned(st.free) - (int64_t)MVF_SD_RESERVE;
}

// Unlike MVF_GetSDFreeSize, this does not deduct the reserve.
int64_t MVF_GetSDActualFreeSize(void)
{
    MvfCardStat st;
    if (!mvfStatCard(&st))
        return -1;
    return toSigned(st.free);
}

// Adds the usedSize and hideSize counters of each camera. The figures come from memory; neither
// the card nor the database is read.
int64_t MVF_GetUsedSizeByDB(int dbType)
{
    if (!mvfCheckType(dbType))
        return -1;
    const MVFDbInfo &db = g_mvf.db[dbType];
    uint64_t sum = 0;
    for (int c = 0; c < MVF_CAM_MAX; ++c) {
        mvfSumAdd(&sum, toSigned(db.usedSize[c]));
        mvfSumAdd(&sum, toSigned(db.hideSize[c]));
    }
    return toSigned(sum);
}

int64_t MVF_GetUsedSize(void)
{
    uint64_t sum = 0;
    for (int t = 0; t < MVF_DB_TYPE_MAX; ++t)
        mvfSumAdd(&sum, MVF_GetUsedSizeByDB(t));
    return toSigned(sum);
}

int MVF_GetDBFileCnt(int dbType, int camId)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return -1;
    return (int)g_mvf.db[dbType].fileCount[camId];
}

int MVF_GetDBFileCntByDB(int dbType)
{
    if (!mvfCheckType(dbType))
        return -1;
    const MVFDbInfo &db = g_mvf.db[dbType];
    // The three cameras are added by fixed index, not by a loop over MVF_CAM_MAX, so a change to
    // that constant must be carried over here.
    return (int)(db.fileCount[0] + db.fileCount[1] + db.fileCount[2]);
}

int MVF_GetPhotoMaxFileNum(void) { return 200; }

// On allocation failure the stretch is logged and left out. Once added, the object belongs to arr
// and is freed with it.
static void appendStretch(cJSON *arr, int32_t b, int32_t e)
{
    cJSON *o = cJSON_CreateObject();
    if (!o) {
        KZ_LOGE(MVF_TAG, "Create JsonObject fail.");
        return;
    }
    cJSON_AddNumberToObject(o, "begin", (double)b);
    cJSON_AddNumberToObject(o, "end", (double)e);
    cJSON_AddItemToArray(arr, o);
}

// Merges recordings that touch or overlap into stretches and returns them as a JSON array of
// begin/end pairs. A result of 1 means the query ran, not that *json was set: with no stretches,
// or when making the text fails, it stays untouched. Set it to null beforehand, and release the
// text with free().
int MVF_QueryTimeLine(int dbType, int camId, uint32_t begin, uint32_t duration, char **json)
{
    KZ_LOGI(MVF_TAG, "Query timeline, DB: %d, cameara: %d, time: %u, duration: %u", dbType, camId, begin,
            duration);
    if (!json) {
        KZ_LOGE(MVF_TAG, "QueryTimeLine, parameter error.");
        return 0;
    }
    // The signed cast also rejects values above INT32_MAX, which the 32-bit merge below could not
    // hold.
    if ((int32_t)begin <= 0) {
        KZ_LOGE(MVF_TAG, "QueryTimeLine, time errory.");
        return 0;
    }
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return 0;
    }
    if (duration == 0)
        duration = 7200;
    // Added in 64 bits because begin plus duration can exceed 32 bits.
    long long end = (long long)begin + (long long)duration;
    // Only files lying wholly inside the window match. The merge depends on the ORDER BY, since it
    // compares each file just with the stretch before it.
    std::string sql = mvfSql(MVF_SQL_QUERY,
                             "SELECT fileStartTime,fileEndTime FROM %s WHERE dbType=%d AND camId=%d AND "
                             "fileStartTime>=%lld AND fileEndTime<%lld ORDER BY fileStartTime",
                             MVF_TABLE, dbType, camId, (long long)begin, end);
    int rows = 0, cols = 0;
    char **table = nullptr;
    if (sql.empty() || mvfDbGet(sql.c_str(), &rows, &cols, &table) != 0) {
        KZ_LOGE(MVF_TAG, "Query file time from DB fail.");
        if (table)
            sqlite3_free_table(table);
        return 0;
    }
    cJSON *arr = cJSON_CreateArray();
    // S and E are the open stretch, with S == 0 meaning none yet. With begin 1000 and files
    // 1000-1060, 1060-1120 and 1200-1260, the first two join as 1000-1120; 1200 lies past 1120, so
    // that stretch is written and 1200-1260 is opened.
    int32_t S = 0, E = (int32_t)begin;
    for (int r = 1; r <= rows && cols >= 2 && table && arr; ++r) {
        // Row 0 of a sqlite3_get_table style result holds the column names, so data starts at row
        // 1.
        char **row = table + r * cols;
        int32_t s = row[0] ? (int32_t)strtol(row[0], nullptr, 10) : 0;
        int32_t e = row[1] ? (int32_t)strtol(row[1], nullptr, 10) : 0;
        printf("Start: %lu End: %lu Min: %lu Max: %lu.\n", (unsigned long)(uint32_t)s,
               (unsigned long)(uint32_t)e, (unsigned long)(uint32_t)S, (unsigned long)(uint32_t)E);
        if (s > E) {
            // S < E drops a stretch whose end is not after its start, as left by a lone file with
            // a bad end time.
            if (S != 0 && S < E)
                appendStretch(arr, S, E);
            S = s;
            E = e;
        } else {
            // Reached by a first file that starts exactly at begin, because E was preset to begin.
            if (S == 0)
                S = s;
            if (s > e) {
                // Using the start as the end keeps a bad end time from pulling E back before this
                // file.
                E = s;
                KZ_LOGE(MVF_TAG, "Begin time bigger than end time: %u > %u.", (unsigned)s, (unsigned)e);
            } else {
                E = e;
            }
        }
    }
    // The loop writes a stretch only when a gap follows it, so the last one is written here.
    if (arr && S != 0 && S < E)
        appendStretch(arr, S, E);
    if (table)
        sqlite3_free_table(table);
    if (!arr)
        return 0;
    if (cJSON_GetArraySize(arr) == 0) {
        KZ_LOGI(MVF_TAG, "Data row: %d col: %d SQL: %s.", rows, cols, sql.c_str());
    } else {
        char *txt = cJSON_Print(arr);
        if (!txt) {
            KZ_LOGE(MVF_TAG, "JSON_Print fail.");
        } else {
            size_t len = strlen(txt);
            // Copied into malloc memory so that the caller can use plain free(), whatever
            // allocator cJSON is set up with.
            char *copy = static_cast<char *>(malloc(len + 1));
            if (!copy) {
                KZ_LOGE(MVF_TAG, "Malloc fail: %d.", (int)len);
            } else {
                memcpy(copy, txt, len + 1);
                *json = copy;
            }
            cJSON_free(txt);
        }
    }
    cJSON_Delete(arr);
    return 1;
}

// Fills one page of the list, newest first; pages count from 1. list->entries must have room for
// pageSize items. Returns -2 if counting fails and -1 for other errors or when no file matches.
int MVF_GetFileListFromDB(int dbType, int page, int pageSize, int unused, MVFFileList *list)
{
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return -1;
    }
    if (!list || pageSize < 1) {
        KZ_LOGE(MVF_TAG, "get data from database is failed");
        return -1;
    }
    if (page < 1)
        page = 1;
    std::string sql = mvfSql(MVF_SQL_UPDATE,
                             "select count(*) from %s where dbType=%d and bFormatFree = 0 and realFileSize>0;",
                             MVF_TABLE, dbType);
    int total = mvfDbCount(sql.c_str());
    if (total < 0) {
        KZ_LOGE(MVF_TAG, "get file count failed!");
        return -2;
    }
    if (total == 0) {
        KZ_LOGE(MVF_TAG, "database is empty[SQL:%s]", sql.c_str());
        return -1;
    }
    list->total = total;
    // A page past the end becomes the last page. With 45 files, 20 per page and page 5, 45 <= 80
    // holds, so page becomes 2 + 1 = 3 and the query skips 40 rows to return 5.
    if ((int64_t)total <= (int64_t)pageSize * (page - 1))
        page = total / pageSize + (total % pageSize ? 1 : 0);
    list->page = page;
    // The WHERE conditions must match those of the count above, or the page numbers would not fit
    // the rows. LIMIT takes the offset first, then the row count.
    sql = mvfSql(MVF_SQL_UPDATE,
                 "SELECT fileHideName, fileTime, fileNameIdx, camId FROM %s WHERE dbType=%d AND "
                 "bFormatFree=0 AND realFileSize>0 ORDER BY fileTime desc, camId LIMIT %lld, %d;",
                 MVF_TABLE, dbType, (long long)pageSize * (page - 1), pageSize);
    int rows = 0, cols = 0;
    char **table = nullptr;
    if (mvfDbGet(sql.c_str(), &rows, &cols, &table) < 0) {
        KZ_LOGE(MVF_TAG, "get data from database is failed");
        if (table)
            sqlite3_free_table(table);
        return -1;
    }
    int count = 0;
    for (int r = 1; r <= rows && r <= pageSize && cols >= 4 && table; ++r) {
        char **row = table + r * cols;
        MVFFileListItem &it = list->entries[count++];
        if (!mvfCopy(it.name, sizeof it.name, row[0]))
            KZ_LOGE(MVF_TAG, "File name too long: %s", row[0]);
        long long t = row[1] ? strtoll(row[1], nullptr, 10) : 0;
        long idx = row[2] ? strtol(row[2], nullptr, 10) : 0;
        int cam = row[3] ? (int)strtol(row[3], nullptr, 10) : -1;
        it.time = (int32_t)t;
        // The key joins type, index and time, for example "1/12/5000". It uses the full 64-bit
        // time, whereas it.time is narrowed to 32 bits.
        snprintf(it.key, sizeof it.key, "%d/%ld/%lld", dbType, idx, t);
        // For any other camera number, or a NULL one, it.camera keeps what the caller had in it.
        if (cam == 0)
            snprintf(it.camera, sizeof it.camera, "front");
        else if (cam == 1)
            snprintf(it.camera, sizeof it.camera, "rear");
    }
    list->count = count;
    if (table)
        sqlite3_free_table(table);
    return 0;
}

// On success *ids is a calloc array that the caller must free; count may be null. No matching rows
// counts as failure, and on any failure neither output is written.
int MVF_GetDatabaseDataIds(int dbType, int camId, int32_t **ids, int *count)
{
    if (!mvfCheckTypeCam(dbType, camId))
        return -1;
    if (!g_mvf.dbHandle || !ids) {
        KZ_LOGE(MVF_TAG, "NULL pointer.");
        return -1;
    }
    std::string sql = mvfSql(MVF_SQL_UPDATE, "select id from %s where dbType=%d and camId=%d", MVF_TABLE,
                             dbType, camId);
    int rows = 0, cols = 0;
    char **table = nullptr;
    if (mvfDbGet(sql.c_str(), &rows, &cols, &table) != 0) {
        KZ_LOGE(MVF_TAG, "Get file id from DB fail.");
        if (table)
            sqlite3_free_table(table);
        return -1;
    }
    if (rows < 1 || !table) {
        KZ_LOGE(MVF_TAG, "get data is null; DB:%d, camId:%d, table:%s.", dbType, camId, MVF_TABLE);
        if (table)
            sqlite3_free_table(table);
        return -1;
    }
    int32_t *arr = static_cast<int32_t *>(calloc((size_t)rows, sizeof(int32_t)));
    if (!arr) {
        KZ_LOGE(MVF_TAG, "Get mem faild");
        sqlite3_free_table(table);
        return -1;
    }
    for (int r = 1; r <= rows; ++r) {
        // Only one column is selected, so the first cell of each row is the id.
        const char *v = table[r * cols];
        arr[r - 1] = v ? (int32_t)strtol(v, nullptr, 10) : 0;
    }
    *ids = arr;
    if (count)
        *count = rows;
    sqlite3_free_table(table);
    return 0;
}

// Prints card sizes, then the counters and file records held in memory, so it works without an
// open database.
void MVF_DumpInfo(void)
{
    MvfCardStat st;
    if (!mvfStatCard(&st)) {
        perror("statfs3 fail");
    } else {
        // Integer division rounds down to whole units of 1048576 bytes.
        printf("Total Size %lluMB\nAvailable Size %lluMB\n", (unsigned long long)(st.bsizeTotal / 1048576),
               (unsigned long long)(st.bsizeAvail / 1048576));
    }
    for (int t = 0; t < MVF_DB_TYPE_MAX; ++t) {
        const MVFDbInfo &db = g_mvf.db[t];
        printf("========= DB[%s] =========\n", db.folderName);
        for (int c = 0; c < MVF_CAM_MAX; ++c) {
            printf("CAM[%d]:\n", c);
            printf("file cnt[%d]\n", (int)db.fileCount[c]);
            printf("file total size[%llu]\n", (unsigned long long)db.usedSize[c]);
            for (map_entry *e = map_first(&g_mvf.fileMap[t][c]); e; e = map_next(e)) {
                MVFFileRec *r = mvfRec(e);
                if (r)
                    printf("\t%40s\t%llu\n", r->fileName, (unsigned long long)r->fileSize);
            }
        }
        printf("\n");
    }
}
