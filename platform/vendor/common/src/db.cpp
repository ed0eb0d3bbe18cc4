// The SQLite wrapper. One handle is shared by several threads: connections
// are opened serialized (SQLITE_OPEN_FULLMUTEX) with a busy timeout for other
// processes that hold the file.
#include <sqlite3.h>
#include <string>

#include "internal.h"

namespace {
// Opens SQLite databases and hands the connection out as an untyped pointer that the other calls
// take back. write_data() runs statements without returning rows, get_data() fetches a whole
// result as text, and get_file_count() reads a single integer. When SQLite rejects a statement,
// the error is logged and its result code is returned negated, so callers test for a value below
// zero.
constexpr int kBusyTimeoutMs = 5000;
}

extern "C" {

int initDB(const char *path, void **db, int flags)
{
    if (!path || !db)
        return -1;
    *db = nullptr;
    std::string full = kzc::devpath(path);
    int oflags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    // Without bit 0, opening a file that does not exist fails instead of creating an empty
    // database.
    if (flags & 1)
        oflags |= SQLITE_OPEN_CREATE;
    sqlite3 *h = nullptr;
    int rc = sqlite3_open_v2(full.c_str(), &h, oflags, nullptr);
    if (rc != SQLITE_OK) {
        KZ_LOGE(KZC_TAG, "open database %s failed: %s", full.c_str(), h ? sqlite3_errmsg(h) : sqlite3_errstr(rc));
        // SQLite usually supplies a handle even when the open fails, and it must still be closed.
        // The message above belongs to that handle, so it is logged first; closing a null handle
        // does nothing.
        sqlite3_close_v2(h);
        return -(rc ? rc : 1);
    }
    // A statement that meets a lock retries for up to this long before it fails with SQLITE_BUSY.
    sqlite3_busy_timeout(h, kBusyTimeoutMs);
    // Keeps to the primary result codes, so a busy database comes back from the calls below as -5
    // rather than an extended variant.
    sqlite3_extended_result_codes(h, 0);
    *db = h;
    return 0;
}

int closeDB(void *db)
{
    if (!db)
        return -1;
    return sqlite3_close_v2(static_cast<sqlite3 *>(db)) == SQLITE_OK ? 0 : -1;
}

int write_data(const char *sql, void *db)
{
    if (!sql || !db)
        return -SQLITE_MISUSE;
    char *err = nullptr;
    int rc = sqlite3_exec(static_cast<sqlite3 *>(db), sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        KZ_LOGE(KZC_TAG, "sql \"%s\" failed (%d): %s", sql, rc, err ? err : sqlite3_errstr(rc));
        // The message was allocated by SQLite, so it is released with sqlite3_free, which accepts
        // null.
        sqlite3_free(err);
        return -rc;
    }
    return 0;
}

int get_data(const char *sql, void *db, int *rows, int *cols, char ***table)
{
    // The outputs are reset before the arguments are checked, so a refused call still leaves an
    // empty result behind.
    if (rows)
        *rows = 0;
    if (cols)
        *cols = 0;
    if (table)
        *table = nullptr;
    if (!sql || !db || !rows || !cols || !table)
        return -SQLITE_MISUSE;
    char *err = nullptr;
    // The table begins with the column names, which `rows` does not count: 2 rows of 3 columns
    // give 9 pointers, and the first value is at index 3. On success the caller owns the table and
    // releases it with sqlite3_free_table.
    int rc = sqlite3_get_table(static_cast<sqlite3 *>(db), sql, table, rows, cols, &err);
    if (rc != SQLITE_OK) {
        KZ_LOGE(KZC_TAG, "query \"%s\" failed (%d): %s", sql, rc, err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        if (*table)
            sqlite3_free_table(*table);
        *table = nullptr;
        *rows = *cols = 0;
        return -rc;
    }
    return 0;
}

int get_file_count(const char *sql, void *db)
{
    if (!sql || !db)
        return -SQLITE_MISUSE;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(static_cast<sqlite3 *>(db), sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        KZ_LOGE(KZC_TAG, "query \"%s\" failed (%d): %s", sql, rc, sqlite3_errstr(rc));
        return -rc;
    }
    int val = 0;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        sqlite3_int64 v = sqlite3_column_int64(st, 0);
        // Larger counts are capped: 5000000000 becomes 2147483647. Only the first column of the
        // first row is read; SQL NULL gives 0, as does a query with no rows.
        val = v > 0x7FFFFFFF ? 0x7FFFFFFF : int(v);
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    // Finalized after the value is read, since the row belongs to the statement, and before the
    // error check, so both outcomes release it.
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        KZ_LOGE(KZC_TAG, "query \"%s\" failed (%d): %s", sql, rc, sqlite3_errstr(rc));
        return -rc;
    }
    return val;
}

} // extern "C"
