// Library state, the index database, the SQL task and the row writers.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "mvf_internal.h"

MvfState g_mvf;

static pthread_mutex_t s_indexLock = PTHREAD_MUTEX_INITIALIZER;

// ---- helpers -----------------------------------------------------------

bool mvfCheckType(int dbType)
{
    if (!mvfTypeOk(dbType)) {
        KZ_LOGE(MVF_TAG, "DB is out of range [%d].", dbType);
        return false;
    }
    return true;
}

bool mvfCheckTypeCam(int dbType, int camId)
{
    if (!mvfCheckType(dbType))
        return false;
    if (!mvfCamOk(camId)) {
        KZ_LOGE(MVF_TAG, "camId is out of range [%d].", camId);
        return false;
    }
    return true;
}

std::string mvfHost(const std::string &dev) { return kz::path(dev); }

std::string mvfDev(const std::string &host)
{
    // The device path of a host path under the root; the root itself is the
    // device's "/".
    auto inside = [&host](const std::string &root, std::string &dev) {
        if (root.empty() || host.compare(0, root.size(), root) != 0)
            return false;
        if (host.size() == root.size()) {
            dev = "/";
            return true;
        }
        if (host[root.size()] != '/')
            return false;
        dev = host.substr(root.size());
        return true;
    };
    std::string root = kz_root();
    std::string dev;
    if (inside(root, dev))
        return dev;
    // A root reached through a link (a long one, through a short link):
    // the current directory names its real path.
    if (!root.empty()) {
        if (char *real = realpath(root.c_str(), nullptr)) {
            std::string r = real;
            free(real);
            if (inside(r, dev))
                return dev;
        }
    }
    return host;
}

int mvfMakeDir(const std::string &dev, mode_t mode)
{
    std::string host = mvfHost(dev);
    if (mkdir(host.c_str(), mode) != 0)
        return -1;
    // The mask may have taken bits away.
    int err = errno;
    chmod(host.c_str(), mode);
    errno = err;
    return 0;
}

int mvfCreateFile(const std::string &dev, mode_t mode)
{
    std::string host = mvfHost(dev);
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        fchmod(fd, mode);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    return open(host.c_str(), O_WRONLY | O_CLOEXEC);
}

bool mvfExists(const std::string &dev)
{
    struct stat st;
    return stat(mvfHost(dev).c_str(), &st) == 0;
}

std::string mvfSql(size_t limit, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *s = sqlite3_vmprintf(fmt, ap);
    va_end(ap);
    std::string out;
    if (s && strlen(s) < limit)
        out = s;
    sqlite3_free(s);
    return out;
}

bool mvfCopy(char *dst, size_t size, const char *src)
{
    if (!src)
        src = "";
    size_t n = strlen(src);
    if (n >= size) {
        dst[0] = '\0';
        return false;
    }
    memcpy(dst, src, n + 1);
    return true;
}

MVFFileRec *mvfRec(map_entry *e)
{
    if (!e || !e->val || e->size < (int)sizeof(MVFFileRec))
        return nullptr;
    return static_cast<MVFFileRec *>(e->val);
}

map_entry *mvfEntryAt(MAP *map, int pos)
{
    if (pos < 0)
        return nullptr;
    map_entry *e = map_first(map);
    for (int i = 0; e && i < pos; ++i)
        e = map_next(e);
    return e;
}

// ---- init --------------------------------------------------------------

int MVF_Init(void)
{
    if (!InitDcfConfig()) {
        KZ_LOGE(MVF_TAG, "MVF init config faild");
        return 0;
    }
    for (int t = 0; t < MVF_DB_TYPE_MAX; ++t) {
        if (!GetStreamTypeCfg(t, &g_mvf.db[t])) {
            KZ_LOGE(MVF_TAG, "MVF get DB[%d] config faild", t);
            return 0;
        }
    }
    KZ_LOGW(MVF_TAG, "MVF Init success");
    return 1;
}

void MVF_UnInit(void)
{
    memset(g_mvf.db, 0, sizeof g_mvf.db);
    DeinitDcfConfig();
    KZ_LOGW(MVF_TAG, "MVF Destroy over");
}

int MVF_Lock(void) { return pthread_mutex_lock(&s_indexLock); }
int MVF_UnLock(void) { return pthread_mutex_unlock(&s_indexLock); }

// ---- database ----------------------------------------------------------

static bool isDamage(int rc) { return rc == -SQLITE_CORRUPT || rc == -SQLITE_NOTADB; }

static void noteResult(int rc)
{
    if (isDamage(rc) && !g_mvf.dbDamaged.exchange(1))
        KZ_LOGE(MVF_TAG, "file db is damaged (%d), it is rebuilt at the next mount", -rc);
}

int mvfDbWrite(const char *sql, void *db)
{
    int rc = write_data(sql, db);
    noteResult(rc);
    return rc;
}

int mvfDbGet(const char *sql, int *rows, int *cols, char ***table)
{
    int rc = get_data(sql, g_mvf.dbHandle, rows, cols, table);
    noteResult(rc);
    return rc;
}

int mvfDbCount(const char *sql)
{
    int rc = get_file_count(sql, g_mvf.dbHandle);
    noteResult(rc);
    return rc;
}

int64_t mvfTakeId() { return (int64_t)g_mvf.nextId++; }

static int _MVF_CreateDbTable(void)
{
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return -1;
    }
    char sql[MVF_SQL_INSERT];
    snprintf(sql, sizeof sql,
             "CREATE TABLE IF NOT EXISTS %s ("
             "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, "
             "dbType INTEGER NOT NULL, "
             "camId INTEGER NOT NULL, "
             "bFormatFree INTEGER NOT NULL, "
             "fileNameIdx INTEGER NOT NULL, "
             "fileName TEXT NOT NULL, "
             "fileHideName TEXT, "
             "mode INTEGER NOT NULL, "
             "fileTime NUMERIC NOT NULL, "
             "fileSize NUMERIC NOT NULL, "
             "realFileSize NUMERIC NOT NULL, "
             "fileHideSize NUMERIC, "
             "fileStartTime NUMERIC NOT NULL, "
             "fileEndTime NUMERIC NOT NULL)",
             MVF_TABLE);
    int rc = write_data(sql, g_mvf.dbHandle);
    if (rc >= 0)
        rc = write_data("CREATE TABLE IF NOT EXISTS sysconfig ('key' TEXT NOT NULL, 'value' TEXT NOT NULL)",
                        g_mvf.dbHandle);
    if (rc < 0) {
        KZ_LOGE(MVF_TAG, "Write data to database fail");
        return rc;
    }
    // The folder scan asks, for every file on the card, whether a row names
    // it as file or as twin; without these the question reads the whole
    // table each time. Readers that do not know them ignore them, and a card
    // whose database cannot take them still works, only slower.
    if (write_data("CREATE INDEX IF NOT EXISTS filetable_fileName ON filetable (fileName)", g_mvf.dbHandle) < 0 ||
        write_data("CREATE INDEX IF NOT EXISTS filetable_fileHideName ON filetable (fileHideName)",
                   g_mvf.dbHandle) < 0)
        KZ_LOGW(MVF_TAG, "Create file name index fail");
    return 0;
}

// Where the index is kept when the card's own file can be neither opened nor
// replaced: in memory, rebuilt from the folders at each mount.
static const char kMemoryDb[] = ":memory:";

// Opens the card's database (or `path`) and checks it: it must open, pass
// SQLite's quick check and take the tables. 0 with the handle set, else the
// failing result (negative) with nothing open.
static int openChecked(const char *path = MVF_DB_FILE)
{
    void *h = nullptr;
    // A new database file gets its mode here (SQLite would take the
    // process's mask); an empty file is an empty database.
    if (path[0] == '/' && !mvfExists(path)) {
        int fd = mvfCreateFile(path, MVF_FILE_MODE);
        if (fd >= 0)
            close(fd);
    }
    int rc = initDB(path, &h, 1);
    if (rc < 0 || !h) {
        KZ_LOGE(MVF_TAG, "file db init failed");
        return rc < 0 ? rc : -SQLITE_CANTOPEN;
    }
    g_mvf.dbHandle = h;
    int rows = 0, cols = 0;
    char **table = nullptr;
    rc = get_data("PRAGMA quick_check;", h, &rows, &cols, &table);
    if (rc >= 0 && !(rows >= 1 && cols >= 1 && table && table[cols] && strcmp(table[cols], "ok") == 0)) {
        KZ_LOGE(MVF_TAG, "file db fails its check: %s", rows >= 1 && table && table[cols] ? table[cols] : "");
        rc = -SQLITE_CORRUPT;
    }
    if (table)
        sqlite3_free_table(table);
    if (rc >= 0) {
        rc = _MVF_CreateDbTable();
        if (rc != 0)
            KZ_LOGE(MVF_TAG, "Create table failed or already exists");
    }
    if (rc != 0) {
        closeDB(h);
        g_mvf.dbHandle = nullptr;
        return rc < 0 ? rc : -SQLITE_ERROR;
    }
    return 0;
}

namespace {
const char *const kCompanions[] = {"", "-journal", "-wal", "-shm"};

// Makes room at `to` for a rename: whatever is there goes, a file or an
// empty folder.
void clearPlace(const std::string &to)
{
    if (unlink(to.c_str()) != 0)
        rmdir(to.c_str());
}

// Renames `from` (with its companions) to `to`, replacing what was there; a
// companion that `from` lacks leaves none beside `to`. The rename's result
// for the database itself.
int renameSet(const std::string &from, const std::string &to)
{
    int ret = 0;
    for (const char *suffix : kCompanions) {
        std::string f = from + suffix, t = to + suffix;
        int r = rename(f.c_str(), t.c_str());
        if (r != 0 && errno != ENOENT) {
            // the one kept there is of another kind (a file for a folder or
            // the other way round): it makes room
            clearPlace(t);
            r = rename(f.c_str(), t.c_str());
        }
        if (suffix[0] == '\0')
            ret = r;
        else if (r != 0)
            clearPlace(t); // no stale companion beside the moved one
    }
    return ret;
}
} // namespace

// Moves "file.db" (and its journal and other companions) to "file.db.bad".
// The two newest damaged databases are kept: the one kept from before moves
// on to "file.db.bad.1", replacing an older one there. A name that cannot be
// taken (a folder with files in it holds it) gives way to the next of
// "file.db.bad.2" to "file.db.bad.9"; when none can be, the damaged database
// is removed. The card's index is rebuilt from the folders either way.
static void moveAside(void)
{
    std::string db = mvfHost(MVF_DB_FILE);
    std::string bad = db + ".bad";
    if (mvfExists(MVF_DB_FILE) && access(bad.c_str(), F_OK) == 0)
        renameSet(bad, bad + ".1");
    std::string suffix = ".bad";
    int ret = renameSet(db, bad);
    for (int n = 2; ret != 0 && n <= 9; ++n) {
        suffix = ".bad." + std::to_string(n);
        ret = renameSet(db, db + suffix);
    }
    if (ret != 0) {
        for (const char *companion : kCompanions)
            clearPlace(db + companion);
        ret = access(db.c_str(), F_OK) == 0 ? -1 : 0;
        KZ_LOGE(MVF_TAG, "file db cannot be moved aside, removed, ret [%d]", ret);
        return;
    }
    KZ_LOGE(MVF_TAG, "file db moved aside to %s%s, ret [%d]", MVF_DB_FILE, suffix.c_str(), ret);
}

// Results after which the database is given up: a busy, locked or read-only
// database, or one that found no memory, stays where it is.
static bool givesUp(int rc)
{
    return rc != -SQLITE_BUSY && rc != -SQLITE_LOCKED && rc != -SQLITE_NOMEM && rc != -SQLITE_READONLY &&
           rc != -SQLITE_INTERRUPT;
}

void *MVF_OpenDB(void)
{
    if (g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is already opened");
        return g_mvf.dbHandle.load();
    }
    int rc = openChecked();
    if (rc < 0 && givesUp(rc) && mvfExists(MVF_DB_FILE)) {
        // A database that cannot serve is replaced by a new one: the next
        // mount rebuilds it from the folders.
        moveAside();
        rc = openChecked();
        if (rc < 0 && mvfExists(MVF_DB_FILE)) {
            // Neither moved aside nor removed (a folder with files holds its
            // name and every other): recording goes on with an index in
            // memory, rebuilt from the folders by this mount and the next.
            rc = openChecked(kMemoryDb);
            KZ_LOGE(MVF_TAG, "file db cannot be replaced, index kept in memory, ret [%d]", rc);
        }
    }
    if (rc < 0)
        return nullptr;
    g_mvf.dbDamaged = 0;
    MVF_StartSQLTask();
    return g_mvf.dbHandle.load();
}

int mvfRenewDb(void)
{
    if (g_mvf.sqlLock) {
        Lock(g_mvf.sqlLock);
        char *sql = nullptr;
        while (g_mvf.sqlList && LLPopHead(g_mvf.sqlList, &sql)) {
            free(sql); // they were meant for the damaged database
            sql = nullptr;
        }
        UnLock(g_mvf.sqlLock);
    }
    g_mvf.dbDamaged = 1;
    if (g_mvf.dbHandle)
        MVF_CloseDB(); // moves it aside
    return MVF_OpenDB() ? 0 : -1;
}

int MVF_CloseDB(void)
{
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return -1;
    }
    MVF_StopSQLTask();
    closeDB(g_mvf.dbHandle);
    g_mvf.dbHandle = nullptr;
    if (g_mvf.dbDamaged.exchange(0))
        moveAside(); // the next open starts a new one
    return 0;
}

// ---- SQL task ----------------------------------------------------------

static void execQueued(char *sql)
{
    void *db = g_mvf.dbHandle.load();
    int ret = db ? mvfDbWrite(sql, db) : -SQLITE_MISUSE;
    if (ret < 0)
        printf("Execute sql %s fail with code: %d, db: %p.\n", sql, ret, db);
    free(sql);
}

// Takes every queued statement out of the list; the caller holds the list
// lock. Queueing threads then never wait while SQLite writes.
static std::vector<char *> takeQueued(void)
{
    std::vector<char *> batch;
    char *sql = nullptr;
    while (g_mvf.sqlList && LLPopHead(g_mvf.sqlList, &sql)) {
        if (sql)
            batch.push_back(sql);
        sql = nullptr;
    }
    return batch;
}

// Executes and frees a batch in queue order, in one transaction when the
// database is open (one sync per batch instead of one per statement). A
// failed statement fails alone.
static void execBatch(std::vector<char *> &batch)
{
    if (batch.empty())
        return;
    void *db = g_mvf.dbHandle.load();
    bool txn = db && batch.size() > 1 && write_data("BEGIN;", db) >= 0;
    for (char *sql : batch)
        execQueued(sql);
    if (txn && write_data("COMMIT;", db) < 0)
        printf("Execute sql %s fail, db: %p.\n", "COMMIT;", db);
    batch.clear();
}

// Serialises batch execution, so that a flush returns only after a batch the
// task had already taken is written.
static std::mutex g_execMu;

// Writes every queued statement now (list lock taken here).
static void drainQueued(void)
{
    std::lock_guard<std::mutex> g(g_execMu);
    std::vector<char *> batch;
    if (g_mvf.sqlLock) {
        Lock(g_mvf.sqlLock);
        batch = takeQueued();
        UnLock(g_mvf.sqlLock);
    }
    execBatch(batch);
}

static void *OnSQLTask(void *)
{
    KZ_LOGI(MVF_TAG, "SQL task thread start++++++++.");
    HANDLE self = GetCurThread();
    for (;;) {
        if (!self)
            self = GetCurThread();
        if (g_mvf.dbHandle)
            drainQueued();
        // 100 ms between batches, in steps so that a stop is not held up.
        bool stop = false;
        for (int i = 0; i < 10 && !stop; ++i) {
            stop = self && IsTerminate(self);
            if (!stop)
                msSleep(10);
        }
        if (stop || (self && IsTerminate(self)))
            break;
    }
    KZ_LOGI(MVF_TAG, "SQL task thread stop++++++++.");
    return nullptr;
}

int MVF_StartSQLTask(void)
{
    if (!g_mvf.sqlList)
        g_mvf.sqlList = LLCreate((int)sizeof(char *), 0);
    if (!g_mvf.sqlLock)
        g_mvf.sqlLock = CreateLock();
    if (!g_mvf.sqlThread && g_mvf.sqlList && g_mvf.sqlLock)
        g_mvf.sqlThread = CreateThread(OnSQLTask, 0, nullptr);
    if (g_mvf.sqlList && g_mvf.sqlLock && g_mvf.sqlThread) {
        SetThreadName(g_mvf.sqlThread, "KZDC_SQLTask");
        KZ_LOGI(MVF_TAG, "Start SQL task success.");
        return 1;
    }
    KZ_LOGE(MVF_TAG, "Start SQL task fail.");
    MVF_StopSQLTask();
    return 0;
}

void MVF_StopSQLTask(void)
{
    if (g_mvf.sqlThread)
        DestroyThread(g_mvf.sqlThread);
    g_mvf.sqlThread = nullptr;
    std::lock_guard<std::mutex> g(g_execMu);
    std::vector<char *> batch;
    if (g_mvf.sqlLock)
        Lock(g_mvf.sqlLock);
    if (g_mvf.sqlList) {
        batch = takeQueued();
        LLDestroy(g_mvf.sqlList);
    }
    g_mvf.sqlList = nullptr;
    if (g_mvf.sqlLock) {
        UnLock(g_mvf.sqlLock);
        DestroyLock(g_mvf.sqlLock);
    }
    g_mvf.sqlLock = nullptr;
    execBatch(batch);
    KZ_LOGI(MVF_TAG, "Stop SQL task success.");
}

void mvfFlushSQL(void)
{
    if (!g_mvf.sqlLock || !g_mvf.dbHandle)
        return;
    drainQueued();
}

int mvfPushSQL(const std::string &sql)
{
    int queued = 0;
    if (!sql.empty() && g_mvf.sqlThread) {
        char *copy = strdup(sql.c_str());
        if (copy && g_mvf.sqlLock) {
            Lock(g_mvf.sqlLock);
            if (g_mvf.sqlList)
                queued = LLPushBack(g_mvf.sqlList, copy);
            UnLock(g_mvf.sqlLock);
        }
        if (!queued)
            free(copy);
    } else {
        printf("Parameter error, strlen: %d, Thread: %p.\n", (int)sql.size(), g_mvf.sqlThread);
    }
    if (queued)
        return queued;
    if (sql.empty() || !g_mvf.dbHandle)
        return 0;
    return mvfDbWrite(sql.c_str(), g_mvf.dbHandle) >= 0 ? 1 : 0;
}

// ---- row writers -------------------------------------------------------

static std::string insertSql(const MVFFileRec *r, bool replace)
{
    return mvfSql(MVF_SQL_INSERT,
                  "INSERT%s INTO %s (id, dbType, camId, bFormatFree, fileNameIdx, fileName, "
                  "fileHideName, mode, fileTime, fileSize, realFileSize, fileHideSize, "
                  "fileStartTime, fileEndTime) VALUES (%lld, %d, %d, %d, %d, '%q', '%q', %u, "
                  "%lld, %lld, %lld, %lld, %lld, %lld);",
                  replace ? " OR REPLACE" : "", MVF_TABLE, (long long)r->id, r->dbType, r->camId,
                  r->bFormatFree, r->fileNameIdx, r->fileName, r->fileHideName, r->mode,
                  (long long)r->fileTime, (long long)r->fileSize, (long long)r->realFileSize,
                  (long long)r->fileHideSize, (long long)r->fileStartTime,
                  (long long)r->fileEndTime);
}

int AddFile2DB(const MVFFileRec *rec)
{
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return 0;
    }
    std::string sql = insertSql(rec, false);
    if (sql.empty() || !mvfPushSQL(sql)) {
        KZ_LOGE(MVF_TAG, "Write data to database fail,SQL:%s", sql.c_str());
        return 0;
    }
    return 1;
}

int SyncAddFile2DB(const MVFFileRec *rec)
{
    if (!g_mvf.dbHandle) {
        KZ_LOGE(MVF_TAG, "file db is not open");
        return 0;
    }
    std::string sql = insertSql(rec, false);
    if (sql.empty() || mvfDbWrite(sql.c_str(), g_mvf.dbHandle) < 0) {
        KZ_LOGE(MVF_TAG, "Write data to database fail,SQL:%s", sql.c_str());
        if (sql.empty())
            return 0;
        sql = insertSql(rec, true);
        if (mvfDbWrite(sql.c_str(), g_mvf.dbHandle) < 0) {
            KZ_LOGE(MVF_TAG, "Write data to database fail,SQL:%s", sql.c_str());
            return 0;
        }
    }
    return 1;
}
