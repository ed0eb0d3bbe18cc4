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
    std::string kept; // the damaged database kept by the last case
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        std::string damaged = kztest::readFile(dbFile()); // empty for the folder
        kztest::LogCapture log;
        bringUp(false);
        EXPECT_TRUE(log.contains("file db moved aside to /mnt/sd/file.db.bad"));
        EXPECT_TRUE(log.contains("Get video file from folder"));
        // The two newest are kept, under names of their own.
        EXPECT_TRUE(exists("/mnt/sd/file.db.bad"));
        if (!kept.empty()) {
            std::string older = kztest::readFile(host("/mnt/sd/file.db.bad.1"));
            EXPECT_TRUE(older == kept) << older.size() << " bytes, not the " << kept.size() << " kept before";
        }
        kept = kztest::readFile(host("/mnt/sd/file.db.bad"));
        if (!damaged.empty()) {
            EXPECT_EQ(kept.size(), damaged.size());
        }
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
    EXPECT_FALSE(exists("/mnt/sd/file.db.bad.1/x"));
    EXPECT_FALSE(exists("/mnt/sd/file.db.bad.2"));
}

namespace {
void put32(std::string *b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b->push_back((char)(v >> s));
}

// A box of `type` around `payload`.
std::string box(const char *type, const std::string &payload)
{
    std::string b;
    put32(&b, (uint32_t)(8 + payload.size()));
    b += type;
    return b + payload;
}

// An MP4 file whose movie header gives `duration` in units of `scale`
// (version 1: 64-bit times and duration), with a free box before the index
// and media data after it, as the recorder lays its files out.
std::string mp4(int version, uint32_t scale, uint64_t duration)
{
    std::string mvhd(1, (char)version);
    mvhd += std::string(3, '\0');
    mvhd += std::string(version == 1 ? 16 : 8, '\0'); // creation, modification
    put32(&mvhd, scale);
    if (version == 1)
        put32(&mvhd, (uint32_t)(duration >> 32));
    put32(&mvhd, (uint32_t)duration);
    mvhd += std::string(80, '\0');
    return box("ftyp", "isom") + box("moov", box("mvhd", mvhd) + box("trak", "")) + box("free", std::string(64, '\0')) +
           box("mdat", std::string(1000, 'm'));
}
} // namespace

// Rows rebuilt from the folders take their end time from the recording's
// own length where its index gives one; a file that tells nothing ends at 0.
TEST_F(RecoveryTest, RebuiltRowsEndWhereTheirRecordingsEnd)
{
    struct Case {
        std::string bytes;
        int64_t seconds; // -1: no end known
    };
    const Case cases[] = {
        {mp4(0, 1000, 61400), 61},
        {mp4(0, 1000, 4500), 5},
        {mp4(1, 90000, 90000ull * 30), 30},
        {mp4(0, 1000, 0xFFFFFFFFu), -1}, // duration not known
        {mp4(0, 0, 5000), -1},
        {std::string(4096, 'x'), -1},
        {box("ftyp", "isom") + box("moov", box("mvhd", "short")), -1},
    };
    bringUp();
    std::vector<Rec> made;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Rec r = record(T_NORMAL, 0, kT0 + 600 * (int64_t)i, 100);
        ASSERT_EQ(r.ok, 1);
        root->write(r.path, cases[i].bytes);
        made.push_back(r);
    }
    bringDown();
    unlink(dbFile().c_str());
    bringUp(false);
    drain();
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        auto rows = query("SELECT fileStartTime, fileEndTime, realFileSize FROM filetable WHERE fileName='" +
                          made[i].path + "'");
        ASSERT_EQ(rows.size(), 1u);
        int64_t start = kT0 + 600 * (int64_t)i;
        EXPECT_EQ(rows[0][0], std::to_string(start));
        EXPECT_EQ(rows[0][1], cases[i].seconds < 0 ? "0" : std::to_string(start + cases[i].seconds));
        EXPECT_EQ(rows[0][2], std::to_string(cases[i].bytes.size()));
    }
}

// A name to move a damaged database to that is held by a folder with files
// gives way to the next free one, and with none left the damaged database
// goes: the card is indexed again from its folders either way.
TEST_F(RecoveryTest, DamagedDatabaseFindsRoomWhenItsNamesAreTaken)
{
    threeRecordings();
    const std::string bad = "/mnt/sd/file.db.bad";
    struct Case {
        const char *what;
        std::vector<std::string> taken; // names held by folders with files
        std::string movedTo;            // empty: removed
        std::vector<std::string> keptAt; // where those folders are after
    };
    std::vector<std::string> all = {bad, bad + ".1"};
    for (int n = 2; n <= 9; ++n)
        all.push_back(bad + "." + std::to_string(n));
    const Case cases[] = {
        {"its name taken", {bad}, bad, {bad + ".1"}},
        {"its name and the older one taken", {bad, bad + ".1"}, bad + ".2", {bad, bad + ".1"}},
        {"every name taken", all, "", all},
    };
    int files = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &t : all)
            kztest::run("rm -rf '" + host(t) + "'");
        for (const std::string &t : c.taken)
            root->write(t + "/kept", "k");
        const std::string damaged(8192, 'n');
        root->write("/mnt/sd/file.db", damaged);
        bringUp(false);
        EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), files);
        Rec r = record(T_NORMAL, 0, kT0 + 600 * files, 500);
        EXPECT_EQ(r.ok, 1);
        report(T_NORMAL, 0, r);
        ++files;
        bringDown();
        EXPECT_EQ(kztest::run("sqlite3 '" + dbFile() + "' 'PRAGMA integrity_check; SELECT count(*) FROM filetable;'"),
                  "ok\n" + std::to_string(files) + "\n");
        if (!c.movedTo.empty()) {
            EXPECT_EQ(kztest::readFile(host(c.movedTo)), damaged);
        }
        for (const std::string &t : c.keptAt)
            EXPECT_TRUE(exists(t + "/kept")) << t;
    }

    // The index's own name held by a folder with files, and every other
    // name too: nothing can replace it, and the card still records, indexed
    // from its folders (in memory) at every mount.
    SCOPED_TRACE("the index itself a folder with files");
    kztest::run("rm -f '" + dbFile() + "'");
    root->write("/mnt/sd/file.db/kept", "k");
    for (int pass = 0; pass < 2; ++pass) {
        bringUp(false);
        EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), files);
        Rec r = record(T_NORMAL, 0, kT0 + 600 * files, 500);
        EXPECT_EQ(r.ok, 1);
        report(T_NORMAL, 0, r);
        ++files;
        EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), files);
        bringDown();
        EXPECT_TRUE(exists("/mnt/sd/file.db/kept"));
    }
    for (const std::string &t : all)
        EXPECT_TRUE(exists(t + "/kept")) << t;
}

// A power cut between a recording's first head write and the index update
// that follows it leaves a row of size 0 beside a playable file: the mount
// keeps what was recorded (in the file or its twin) and removes only files
// that hold nothing playable.
TEST_F(RecoveryTest, DatabaseMountKeepsRecordingsWrittenBeforeTheirRow)
{
    bringUp();
    struct Case {
        const char *what;
        std::string main, twin;
        bool kept;
        int64_t seconds; // the end time after the start, when the head tells it
    };
    const Case cases[] = {
        {"head and data", mp4(0, 1000, 3100), mp4(1, 600, 1860), true, 3},
        {"head without length", mp4(0, 1000, 0), "", true, 0},
        {"only the twin plays", std::string(6000, 'v'), mp4(0, 1000, 3000), true, 3},
        {"data without head", std::string(6000, 'v'), std::string(500, 'v'), false, 0},
        {"empty", "", "", false, 0},
    };
    std::vector<Rec> recs;
    for (const Case &c : cases) {
        recs.push_back(record(T_NORMAL, 0, kT0 + 60 * int64_t(recs.size())));
        ASSERT_TRUE(recs.back().ok) << c.what;
        root->write(recs.back().path, c.main);
        root->write(recs.back().twin, c.twin);
    }
    MVF_UnMount();
    drain();

    ASSERT_EQ(MVF_Mount(), 0);
    drain();
    int64_t used = 0, kept = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        const Case &c = cases[i];
        const Rec &r = recs[i];
        EXPECT_EQ(exists(r.path), c.kept) << c.what;
        EXPECT_EQ(exists(r.twin), c.kept) << c.what;
        auto rows = query("SELECT fileSize, realFileSize, fileHideSize, fileEndTime - fileStartTime FROM filetable WHERE id=" + std::to_string(r.id));
        if (!c.kept) {
            EXPECT_TRUE(rows.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << c.what;
        const std::string size = std::to_string(c.main.size());
        EXPECT_EQ(rows[0][0], size) << c.what;
        EXPECT_EQ(rows[0][1], size) << c.what;
        EXPECT_EQ(rows[0][2], std::to_string(c.twin.size())) << c.what;
        if (c.seconds > 0) {
            EXPECT_EQ(rows[0][3], std::to_string(c.seconds)) << c.what;
        }
        EXPECT_EQ(root->read(r.path), c.main) << c.what;
        used += int64_t(c.main.size() + c.twin.size());
        ++kept;
    }
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), kept);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), used);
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
