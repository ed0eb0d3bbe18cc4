// A card whose index database is damaged or missing, and rows that cannot be
// true: the index recovers from the folders and keeps every recording.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "vm_fixture.h"

using namespace vmtest;

namespace {
class RecoveryTest : public Card {
protected:
    // Three written recordings of the front camera; the index is down after.
    void threeRecordings()
    {
        bringUp();
        for (int i = 0; i < 3; ++i) {
            Rec r = record(T_NORMAL, 0, kT0 + 60 * i, 1000 + 100 * i);
            ASSERT_EQ(r.ok, 1);
            report(T_NORMAL, 0, r);
            recs.push_back(r);
        }
        bringDown();
    }
    // Every page but the first (the schema) overwritten, and the change
    // counter moved on so that an open connection reads the pages again.
    void damagePages()
    {
        std::string db = kztest::readFile(dbFile());
        ASSERT_GT(db.size(), 100u);
        size_t page = ((unsigned char)db[16] << 8) | (unsigned char)db[17];
        if (page == 1)
            page = 65536;
        ASSERT_GT(db.size(), page);
        for (size_t i = page; i < db.size(); ++i)
            db[i] = (char)0xAB;
        db[27] = (char)(db[27] + 1);
        int fd = open(dbFile().c_str(), O_WRONLY); // the same file, open or not
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, db.data(), db.size(), 0), (ssize_t)db.size());
        close(fd);
    }
    // The ids of the front camera's records, all different.
    std::set<uint32_t> frontIds()
    {
        std::set<uint32_t> ids;
        for (int i = 0; i < MVF_GetDBFileCnt(T_NORMAL, 0); ++i) {
            const char *p = MVF_GetFileNameByIdx(T_NORMAL, 0, i);
            for (uint32_t id = 0; p && id < 64; ++id)
                if (MVF_GetFileNameByDatabaseId(T_NORMAL, 0, id) == p)
                    ids.insert(id);
        }
        return ids;
    }
    std::vector<Rec> recs;
};
} // namespace

TEST_F(RecoveryTest, DamagedDatabaseIsMovedAsideAndRebuiltFromTheFolders)
{
    threeRecordings();
    struct Case {
        const char *what;
        std::function<void()> damage;
    } cases[] = {
        {"not a database", [&] { root->write("/mnt/sd/file.db", std::string(8192, 'n')); }},
        {"damaged pages with a journal",
         [&] {
             damagePages();
             root->write("/mnt/sd/file.db-journal", std::string(512, 'j'));
         }},
        {"a table that cannot be made",
         [&] {
             unlink(dbFile().c_str());
             int st = -1;
             kztest::run("sqlite3 '" + dbFile() + "' 'CREATE TABLE x(a); CREATE INDEX filetable ON x(a);'", &st);
             ASSERT_EQ(st, 0);
         }},
        {"a folder in its place",
         [&] {
             unlink(dbFile().c_str());
             root->write("/mnt/sd/file.db/x", "x");
         }},
    };
    int files = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        kztest::LogCapture log;
        bringUp(false);
        EXPECT_TRUE(log.contains("file db moved aside to /mnt/sd/file.db.bad"));
        EXPECT_TRUE(log.contains("Get video file from folder"));
        EXPECT_TRUE(exists("/mnt/sd/file.db.bad")); // the last one kept
        EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), files);
        EXPECT_EQ((int)frontIds().size(), files);
        // New recordings are registered as before.
        Rec r = record(T_NORMAL, 0, kT0 + 600 * files, 500);
        EXPECT_EQ(r.ok, 1);
        report(T_NORMAL, 0, r);
        ++files;
        EXPECT_EQ((int)frontIds().size(), files);
        bringDown();
        EXPECT_EQ(kztest::run("sqlite3 '" + dbFile() + "' 'PRAGMA integrity_check; SELECT count(*) FROM filetable;'"),
                  "ok\n" + std::to_string(files) + "\n");
    }
    EXPECT_TRUE(exists("/mnt/sd/file.db.bad/x"));
}

TEST_F(RecoveryTest, StatementFindingTheDatabaseMalformedRebuildsAtTheNextMount)
{
    for (bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "closed, opened, mounted" : "mounted again");
        recs.clear();
        if (exists("/mnt/sd/file.db"))
            unlink(dbFile().c_str());
        kztest::run("rm -rf '" + host("/mnt/sd") + "'/*");
        threeRecordings();
        bringUp(false);
        damagePages();
        kztest::LogCapture log;
        Rec r = record(T_NORMAL, 0, kT0 + 3600, 400); // its row meets the damage
        EXPECT_EQ(r.ok, 0);
        EXPECT_TRUE(log.contains("file db is damaged"));
        MVF_UnMount();
        if (closeFirst) {
            ASSERT_EQ(MVF_CloseDB(), 0);
            EXPECT_TRUE(exists("/mnt/sd/file.db.bad"));
            ASSERT_NE(MVF_OpenDB(), nullptr);
        }
        ASSERT_EQ(MVF_Mount(), 0);
        EXPECT_TRUE(log.contains("Get video file from folder"));
        EXPECT_TRUE(exists("/mnt/sd/file.db.bad"));
        EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 4); // the three and the one of the damaged session
        EXPECT_EQ(frontIds().size(), 4u);
        EXPECT_EQ(record(T_NORMAL, 0, kT0 + 7200, 400).ok, 1);
        bringDown();
    }
}

TEST_F(RecoveryTest, FolderMountWithoutDatabaseIndexesEveryRecording)
{
    threeRecordings();
    // A card whose database cannot be used (write-protected, say) can still
    // be browsed: each recording its own record.
    ASSERT_EQ(MVF_Init(), 1);
    up = true;
    kztest::LogCapture log;
    ASSERT_EQ(MVF_Mount(), 0);
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 3);
    EXPECT_EQ(frontIds().size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(MVF_GetFileNameByIdx(T_NORMAL, 0, i)), recs[(size_t)i].path);
    EXPECT_FALSE(log.contains("File name index exits"));
}

TEST_F(RecoveryTest, ImpossibleRowsAreRepairedFromTheirFilesOrDropped)
{
    threeRecordings();
    Rec gone = recs[2];
    unlink(host(gone.path).c_str());
    unlink(host(gone.twin).c_str());
    struct Case {
        const char *set;
        const Rec *rec;
    } cases[] = {
        {"fileNameIdx = 2147483647, fileSize = -5000", &recs[0]}, // repaired: index and size
        {"fileTime = -1, fileHideSize = -7, fileStartTime = -3", &recs[1]},
        {"fileNameIdx = -4", &gone}, // the file is gone: dropped
    };
    for (const Case &c : cases) {
        int st = -1;
        kztest::run("sqlite3 '" + dbFile() + "' \"UPDATE filetable SET " + c.set + " WHERE fileName='" +
                        c.rec->path + "';\"",
                    &st);
        ASSERT_EQ(st, 0) << c.set;
    }
    kztest::LogCapture log;
    bringUp(false);
    EXPECT_TRUE(log.contains("Get video file from DB"));
    EXPECT_TRUE(log.contains("Repair row"));
    EXPECT_TRUE(log.contains("the file is gone"));
    ASSERT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 2);
    struct stat a, b, at, bt;
    ASSERT_EQ(stat(host(recs[0].path).c_str(), &a), 0);
    ASSERT_EQ(stat(host(recs[1].path).c_str(), &b), 0);
    ASSERT_EQ(stat(host(recs[0].twin).c_str(), &at), 0);
    ASSERT_EQ(stat(host(recs[1].twin).c_str(), &bt), 0);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), (int64_t)(a.st_size + at.st_size + b.st_size + bt.st_size));
    // The numbering goes on from the largest true index.
    char base[MVF_BASENAME_LEN];
    int32_t idx = -1;
    ASSERT_EQ(MVF_NewFileName(T_NORMAL, base, kT0, &idx), 0);
    EXPECT_EQ(idx, recs[1].idx + 1);
    drain();
    auto rows = query("SELECT fileName, fileNameIdx, fileSize, fileTime, fileHideSize, fileStartTime FROM filetable "
                      "WHERE dbType=0 AND camId=0 ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{recs[0].path, std::to_string(recs[0].idx), std::to_string(a.st_size),
                                                 std::to_string(kT0), rows[0][4], rows[0][5]}));
    EXPECT_EQ(rows[1][3], std::to_string(kT0 + 60));
    EXPECT_EQ(rows[1][5], std::to_string(kT0 + 60));
    EXPECT_EQ(rows[1][4], std::to_string(bt.st_size));
    // Loop deletion works from the repaired records.
    MVF_Lock();
    EXPECT_EQ(MVF_DeleteFileByIdx(T_NORMAL, 0, 0, ""), 0);
    MVF_UnLock();
    EXPECT_FALSE(exists(recs[0].path));
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), (int64_t)(b.st_size + bt.st_size));
}
