// The index database on the card, the SQL task and SQL safety.
#include <sys/stat.h>

#include "vm_fixture.h"

using namespace vmtest;

namespace {
class DbTest : public Card {};
}

TEST_F(DbTest, SchemaSessionIntegrityAndFilesMatchRows)
{
    bringUp();
    std::string schema = kztest::run("sqlite3 '" + dbFile() + "' .schema");
    EXPECT_NE(schema.find("CREATE TABLE filetable (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, "
                          "dbType INTEGER NOT NULL, camId INTEGER NOT NULL, bFormatFree INTEGER NOT NULL, "
                          "fileNameIdx INTEGER NOT NULL, fileName TEXT NOT NULL, fileHideName TEXT, "
                          "mode INTEGER NOT NULL, fileTime NUMERIC NOT NULL, fileSize NUMERIC NOT NULL, "
                          "realFileSize NUMERIC NOT NULL, fileHideSize NUMERIC, fileStartTime NUMERIC NOT NULL, "
                          "fileEndTime NUMERIC NOT NULL)"),
              std::string::npos)
        << schema;
    EXPECT_NE(schema.find("CREATE TABLE sysconfig ('key' TEXT NOT NULL, 'value' TEXT NOT NULL)"), std::string::npos)
        << schema;

    // A session: registrations, size and time updates, deletions.
    std::vector<Rec> recs;
    for (int i = 0; i < 6; ++i) {
        Rec f = record(T_NORMAL, 0, kT0 + 60 * i, 1000 + i);
        Rec r = recordPair(T_NORMAL, 1, f, 500 + i);
        ASSERT_EQ(f.ok, 1);
        ASSERT_EQ(r.ok, 1);
        recs.push_back(f);
        recs.push_back(r);
    }
    MVF_Lock();
    for (const Rec &r : recs) {
        struct stat st;
        ASSERT_EQ(stat(host(r.path).c_str(), &st), 0);
        int cam = r.path.find("/R/") != std::string::npos ? 1 : 0;
        MVF_UpdateFileSizeByIdx(T_NORMAL, cam, r.idx, r.path.c_str(), st.st_size, r.id);
        if (cam == 0) {
            struct stat ts;
            ASSERT_EQ(stat(host(r.twin).c_str(), &ts), 0);
            MVF_UpdateFileSizeByIdx(T_NORMAL, 0, r.idx, r.twin.c_str(), ts.st_size, r.id);
        }
        MVF_UpdateRealFileSize(T_NORMAL, cam, r.idx, r.path.c_str(), st.st_size, r.id);
        EXPECT_EQ(MVF_UpdateVideoTimeByIdx(T_NORMAL, cam, r.idx, 1, (int32_t)kT0, r.id), 0);
    }
    EXPECT_EQ(MVF_DeleteFileByIdx(T_NORMAL, 0, 0, ""), 0);
    EXPECT_EQ(MVF_DeleteFileByFileName(recs[3].path.c_str(), ""), 0);
    MVF_UnLock();
    bringDown();

    EXPECT_EQ(kztest::run("sqlite3 '" + dbFile() + "' 'PRAGMA integrity_check;'"), "ok\n");
    auto rows = query("SELECT fileName, fileSize, fileHideName, fileHideSize, camId FROM filetable ORDER BY id");
    ASSERT_EQ(rows.size(), 10u);
    for (auto &row : rows) {
        struct stat st;
        ASSERT_EQ(stat(host(row[0]).c_str(), &st), 0) << row[0];
        EXPECT_EQ(std::to_string(st.st_size), row[1]) << row[0];
        if (row[4] == "0") {
            ASSERT_EQ(stat(host(row[2]).c_str(), &st), 0) << row[2];
            EXPECT_EQ(std::to_string(st.st_size), row[3]) << row[2];
        }
    }
    EXPECT_FALSE(exists(recs[0].path));
    EXPECT_FALSE(exists(recs[0].twin));
    EXPECT_FALSE(exists(recs[3].path));
}

TEST_F(DbTest, OpenTwiceCloseTwiceAndTaskRestarts)
{
    bringUp();
    kztest::LogCapture log;
    void *h = MVF_OpenDB();
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(MVF_OpenDB(), h);
    EXPECT_TRUE(log.contains("file db is already opened"));
    EXPECT_EQ(MVF_StartSQLTask(), 1);
    EXPECT_EQ(MVF_StartSQLTask(), 1);

    Rec f = record(T_NORMAL, 0, kT0, 10);
    MVF_Lock();
    MVF_UpdateRealFileSize(T_NORMAL, 0, f.idx, f.path.c_str(), 4321, f.id);
    MVF_UnLock();
    // Stopping the task writes what is queued before it returns.
    MVF_StopSQLTask();
    auto rows = query("SELECT realFileSize FROM filetable");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "4321");
    MVF_StopSQLTask(); // safe to repeat

    EXPECT_EQ(MVF_CloseDB(), 0);
    log.clear();
    EXPECT_EQ(MVF_CloseDB(), -1);
    EXPECT_TRUE(log.contains("file db is not open"));
    EXPECT_NE(MVF_OpenDB(), nullptr);
}

TEST_F(DbTest, NamesWithQuotesRoundTripAndChangeNoStatement)
{
    bringUp();
    const char *exts[] = {"mp'4", "x';DROP TABLE filetable;--", "a''b"};
    std::vector<Rec> recs;
    for (const char *ext : exts) {
        Rec f = record(T_NORMAL, 0, kT0 + 60 * (int)recs.size(), 100, ext);
        ASSERT_EQ(f.ok, 1) << ext;
        report(T_NORMAL, 0, f);
        recs.push_back(f);
    }
    drain();
    auto rows = query("SELECT fileName FROM filetable ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < recs.size(); ++i)
        EXPECT_EQ(rows[i][0], recs[i].path);

    // Mount again from the database: the names come back unchanged.
    MVF_UnMount();
    ASSERT_EQ(MVF_Mount(), 0);
    for (size_t i = 0; i < recs.size(); ++i) {
        const char *p = MVF_GetFileNameByIdx(T_NORMAL, 0, (int)i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p), recs[i].path);
    }
    // The scan finds them in the database and keeps them.
    setMtime(recs[1].path, 3600);
    MVF_FileScan();
    EXPECT_TRUE(exists(recs[1].path));

    MVF_Lock();
    EXPECT_EQ(MVF_DeleteFileByFileName(recs[1].path.c_str(), ""), 0);
    MVF_UnLock();
    drain(); // the SQL task applies the deletion
    EXPECT_EQ(query("SELECT count(*) FROM filetable")[0][0], "2");
    EXPECT_FALSE(exists(recs[1].path));
}

TEST_F(DbTest, OverlongStatementsAndNamesAreRefused)
{
    bringUp();
    Rec f = record(T_NORMAL, 0, kT0, 10);
    ASSERT_EQ(f.ok, 1);
    kztest::LogCapture log;

    // A deletion whose statement would not fit its buffer is refused whole.
    std::string longPath = f.path + std::string(600, '\'');
    MVF_DeleteDBFileByFileName(longPath.c_str());
    EXPECT_TRUE(log.contains("Write data to database fail"));
    EXPECT_EQ(query("SELECT count(*) FROM filetable")[0][0], "1");

    // Registration of a path that does not fit the record is refused.
    std::string tooLong = "/mnt/sd/NORMAL/F/" + std::string(290, 'a');
    uint32_t id = 99;
    EXPECT_EQ(MVF_AddFile(T_NORMAL, 0, tooLong.c_str(), tooLong.c_str(), 7, &id), 0);
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);

    // A full path that would not fit 300 bytes is refused, the output untouched.
    char path[MVF_PATH_LEN] = "untouched";
    char twin[MVF_PATH_LEN] = "untouched";
    std::string ext(290, 'e');
    EXPECT_LT(MVF_GetFileName(T_NORMAL, 0, path, f.base.c_str(), twin, ext.c_str()), 0);
    EXPECT_STREQ(path, "untouched");
    EXPECT_STREQ(twin, "untouched");

    // The scan cannot ask about a name too long for its query: it keeps the file.
    std::string odd = "/mnt/sd/NORMAL/F/" + std::string(120, '\'') + ".bin";
    writeFile(odd, 5);
    setMtime(odd, 3600);
    std::string junk = "/mnt/sd/NORMAL/F/junk.bin";
    writeFile(junk, 5);
    setMtime(junk, 3600);
    MVF_FileScan();
    EXPECT_TRUE(exists(odd));
    EXPECT_FALSE(exists(junk));
}

TEST_F(DbTest, NextRecordIdContinuesAboveDatabaseAfterRemount)
{
    bringUp();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(record(T_NORMAL, 0, kT0 + i * 60, 10).ok, 1);
    MVF_UnMount();
    ASSERT_EQ(MVF_Mount(), 0);
    Rec f = record(T_EVENT, 1, kT0, 10);
    ASSERT_EQ(f.ok, 1);
    EXPECT_EQ(f.id, 3u);
}

TEST_F(DbTest, RegistrationWithoutRowWriteStillTakesAFreshId)
{
    bringUp();
    Rec a = record(T_NORMAL, 0, kT0, 10);
    ASSERT_EQ(a.ok, 1);
    ASSERT_EQ(MVF_CloseDB(), 0);
    kztest::LogCapture log;
    Rec b = record(T_NORMAL, 0, kT0 + 60, 10);
    EXPECT_EQ(b.ok, 0); // the row could not be written; the record stays
    Rec c = record(T_NORMAL, 0, kT0 + 120, 10);
    EXPECT_EQ(c.ok, 0);
    // Every registration is indexed under an id of its own.
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 3);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(b.id, c.id);
    EXPECT_STREQ(MVF_GetFileNameByDatabaseId(T_NORMAL, 0, c.id), c.path.c_str());
    EXPECT_FALSE(log.contains("File name index exits"));
    ASSERT_NE(MVF_OpenDB(), nullptr);
}

TEST_F(DbTest, FileNameLookupsUseIndexesAlsoOnAnOlderDatabase)
{
    // A database written before the name indexes existed gets them at open,
    // so that the scan's per-file question and the row deletion by name
    // search instead of reading the whole table.
    bringUp();
    bringDown();
    int status = -1;
    kztest::run("sqlite3 '" + dbFile() + "' 'DROP INDEX IF EXISTS filetable_fileName; DROP INDEX IF EXISTS filetable_fileHideName;'",
                &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(query("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'filetable_file%'").empty());
    bringUp(false);

    auto plan = [this](const std::string &sql) {
        std::string all;
        for (auto &row : query("EXPLAIN QUERY PLAN " + sql))
            all += row.back() + "\n";
        return all;
    };
    std::string scan = plan("SELECT COUNT(*) FROM filetable WHERE fileName='/mnt/sd/a' OR fileHideName='/mnt/sd/a';");
    EXPECT_NE(scan.find("USING INDEX filetable_fileName"), std::string::npos) << scan;
    EXPECT_NE(scan.find("USING INDEX filetable_fileHideName"), std::string::npos) << scan;
    std::string del = plan("DELETE FROM filetable WHERE fileName='/mnt/sd/a';");
    EXPECT_NE(del.find("USING INDEX filetable_fileName"), std::string::npos) << del;
}
