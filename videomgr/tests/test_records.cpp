// Registration, size and time updates, lookups.
#include <sys/stat.h>
#include <unistd.h>

#include "vm_fixture.h"

using namespace vmtest;

namespace {
// Checks that the records in memory and the rows of filetable agree while recordings are
// registered, measured, timed and looked up. A name from MVF_NewFileName becomes paths in
// MVF_GetFileName, and MVF_AddFile turns these into a record whose id the later updates use. The
// tests hold MVF_Lock around registrations and updates. After updates they release it and call
// drain() before they query the rows.
class RecordsTest : public Card {};
}

TEST_F(RecordsTest, RegistrationMakesMissingTwinFolder)
{
    bringUp();
    ASSERT_EQ(rmdir(host("/mnt/sd/NORMAL/S").c_str()), 0);
    char base[MVF_BASENAME_LEN];
    int32_t idx;
    char path[MVF_PATH_LEN], twin[MVF_PATH_LEN];
    MVF_Lock();
    ASSERT_EQ(MVF_NewFileName(T_NORMAL, base, kT0, &idx), 0);
    ASSERT_EQ(MVF_GetFileName(T_NORMAL, 0, path, base, twin, "mp4"), 0);
    // The first record gets id 0, so a nonzero start value is needed to see that the id was really
    // written.
    uint32_t id = 77;
    EXPECT_EQ(MVF_AddFile(T_NORMAL, 0, path, twin, idx, &id), 1);
    MVF_UnLock();
    EXPECT_EQ(id, 0u);
    struct stat st;
    ASSERT_EQ(stat(host("/mnt/sd/NORMAL/S").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    auto rows = query("SELECT id, dbType, camId, bFormatFree, fileNameIdx, fileName, fileHideName, mode, fileTime, "
                      "fileSize, realFileSize, fileHideSize, fileStartTime, fileEndTime FROM filetable");
    ASSERT_EQ(rows.size(), 1u);
    // The values follow the column order of the query. fileTime is kT0 although MVF_AddFile takes
    // no time argument, and the sizes and video times stay 0 until they are reported.
    std::vector<std::string> want = {"0", "0", "0", "0", "0", path, twin, "128", std::to_string(kT0),
                                     "0", "0", "0", "0", "0"};
    EXPECT_EQ(rows[0], want);
    // An unknown type, a camera out of range and a path outside the type's folders are each
    // refused with 0. Success is 1 here, unlike MVF_NewFileName and MVF_GetFileName, where it is
    // 0.
    EXPECT_EQ(MVF_AddFile(5, 0, path, twin, idx, &id), 0);
    EXPECT_EQ(MVF_AddFile(T_NORMAL, 3, path, twin, idx, &id), 0);
    EXPECT_EQ(MVF_AddFile(T_NORMAL, 0, "/tmp/elsewhere.mp4", twin, idx, &id), 0);
}

TEST_F(RecordsTest, SizeUpdatesFollowTheRecord)
{
    bringUp();
    Rec f = record(T_NORMAL, 0, kT0, 3000);
    Rec r = recordPair(T_NORMAL, 1, f, 2000);
    ASSERT_TRUE(f.ok && r.ok);
    MVF_Lock();
    MVF_UpdateFileSizeByIdx(T_NORMAL, 0, 0, f.path.c_str(), 3000, f.id);
    // The path decides which size is set: with the same id, the main path fills fileSize and the
    // twin path fills fileHideSize. The used size counts both, so 3000 + 1500 + 2000 gives 6500.
    MVF_UpdateFileSizeByIdx(T_NORMAL, 0, 0, f.twin.c_str(), 1500, f.id);
    MVF_UpdateFileSizeByIdx(T_NORMAL, 1, 0, r.path.c_str(), 2000, r.id);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), 6500);
    // A second report replaces the first instead of adding to it.
    MVF_UpdateFileSizeByIdx(T_NORMAL, 0, 0, f.path.c_str(), 3500, f.id);
    // The old 3000 is taken out before 3500 goes in: 6500 - 3000 + 3500 = 7000. Adding alone would
    // give 10000.
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), 7000);
    // A path that is neither the file nor its twin changes nothing; nor an unknown id.
    MVF_UpdateFileSizeByIdx(T_NORMAL, 1, 0, "/mnt/sd/NORMAL/S/other.mp4", 999, r.id);
    MVF_UpdateFileSizeByIdx(T_NORMAL, 1, 0, r.path.c_str(), 999, 1234);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), 7000);
    MVF_UpdateRealFileSize(T_NORMAL, 1, 0, r.path.c_str(), 1999, r.id);
    MVF_UnLock();
    drain();
    auto rows = query("SELECT camId, fileSize, fileHideSize, realFileSize FROM filetable ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "3500", "1500", "0"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "2000", "0", "1999"}));

    // A file that cannot be statted counts as protected from then on.
    ASSERT_EQ(unlink(host(r.path).c_str()), 0);
    MVF_Lock();
    // The file is already gone, but the record still counts as unprotected: the state is
    // remembered and changes only with the next size report.
    EXPECT_EQ(MVF_IsProtectFileByIdx(T_NORMAL, 1, 0), 0);
    MVF_UpdateFileSizeByIdx(T_NORMAL, 1, 0, r.path.c_str(), 2000, r.id);
    EXPECT_EQ(MVF_IsProtectFileByIdx(T_NORMAL, 1, 0), 1);
    // The record drops out of the used size along with its 2000 bytes, which leaves 3500 + 1500 of
    // the front camera.
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), 5000);
    MVF_UnLock();
}

TEST_F(RecordsTest, PlaceholderTypeWritesPlaceholderSizes)
{
    // The configuration must be in place before the index comes up, since it is loaded then.
    writeConfig(defaultConfig(3));
    bringUp();
    // Register a file of the placeholder type directly (no placeholders yet).
    char path[] = "/mnt/sd/PARK/F/PA20260101-120000-000000F.mp4";
    char twin[] = "/mnt/sd/PARK/S/PA20260101-120000-000000F.mp4";
    // Real files stand behind both paths, because a size report for a file that cannot be statted
    // would mark the record as protected.
    writeFile(path, 10);
    writeFile(twin, 5);
    uint32_t id = 0;
    MVF_Lock();
    ASSERT_EQ(MVF_AddFile(T_PARK, 0, path, twin, 0, &id), 1);
    MVF_UpdateFileSizeByIdx(T_PARK, 0, 0, path, 10, id);
    MVF_UpdateFileSizeByIdx(T_PARK, 0, 0, twin, 5, id);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_PARK), 0); // memory keeps its sums
    MVF_UnLock();
    drain();
    auto rows = query("SELECT fileSize, fileHideSize FROM filetable");
    ASSERT_EQ(rows.size(), 1u);
    // The rows hold 3 MiB and 40 MiB in place of the reported 10 and 5 bytes. 3 is the value
    // passed to defaultConfig, and 40 MiB is the size used when none is configured.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"3145728", "41943040"}));
}

TEST_F(RecordsTest, VideoTimesSetBothColumns)
{
    bringUp();
    Rec f = record(T_NORMAL, 0, kT0, 10);
    MVF_Lock();
    // The fourth argument selects the column: 1 sets the start time and 0 the end time.
    EXPECT_EQ(MVF_UpdateVideoTimeByIdx(T_NORMAL, 0, f.idx, 1, 1000, f.id), 0);
    EXPECT_EQ(MVF_UpdateVideoTimeByIdx(T_NORMAL, 0, f.idx, 0, 1060, f.id), 0);
    kztest::LogCapture log;
    EXPECT_EQ(MVF_UpdateVideoTimeByIdx(T_NORMAL, 0, 42, 0, 1060, 99), -1);
    EXPECT_TRUE(log.contains("Not find ,index:42"));
    EXPECT_EQ(MVF_UpdateVideoTimeByIdx(5, 0, 0, 0, 1, f.id), -1);
    EXPECT_TRUE(log.contains("DB is out of range [5]."));
    EXPECT_EQ(MVF_UpdateVideoTimeByIdx(0, -1, 0, 0, 1, f.id), -1);
    EXPECT_TRUE(log.contains("camId is out of range [-1]."));
    MVF_UnLock();
    drain();
    auto rows = query("SELECT fileStartTime, fileEndTime FROM filetable");
    ASSERT_EQ(rows.size(), 1u);
    // The three refused calls must leave the row as the two good ones set it.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1000", "1060"}));
}

TEST_F(RecordsTest, LookupsByPositionIdNameAndPair)
{
    bringUp();
    Rec f0 = record(T_NORMAL, 0, kT0, 10);
    Rec f1 = record(T_NORMAL, 0, kT0 + 60, 10);
    Rec r1 = recordPair(T_NORMAL, 1, f1, 10);
    ASSERT_TRUE(f0.ok && f1.ok && r1.ok);
    MVF_Lock();
    EXPECT_EQ(std::string(MVF_GetFileNameByIdx(T_NORMAL, 0, 0)), f0.path);
    EXPECT_EQ(std::string(MVF_GetHideFileNameByIdx(T_NORMAL, 0, 1)), f1.twin);
    EXPECT_EQ(MVF_GetFileNameByIdx(T_NORMAL, 0, 2), nullptr);
    EXPECT_EQ(MVF_GetFileNameByIdx(T_NORMAL, 0, -1), nullptr);
    EXPECT_EQ(MVF_GetFileNameByIdx(T_NORMAL, 3, 0), nullptr);
    EXPECT_EQ(std::string(MVF_GetFileNameByDatabaseId(T_NORMAL, 1, r1.id)), r1.path);
    // An id is looked up within one camera only, so the rear record's id finds nothing among the
    // front records.
    EXPECT_EQ(MVF_GetFileNameByDatabaseId(T_NORMAL, 0, r1.id), nullptr);

    // Pairs: the same path for its own camera, the partner for another.
    EXPECT_EQ(MVF_GetPairFileName(f1.path.c_str(), 0), f1.path.c_str());
    const char *pair = MVF_GetPairFileName(f1.path.c_str(), 1);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(std::string(pair), r1.path);
    EXPECT_EQ(std::string(MVF_GetPairFileName(r1.path.c_str(), 0)), f1.path);
    // Null covers a recording without a partner, a camera without records or out of range, a null
    // path, an unknown folder and a name that cannot be parsed.
    EXPECT_EQ(MVF_GetPairFileName(f0.path.c_str(), 1), nullptr);
    EXPECT_EQ(MVF_GetPairFileName(f0.path.c_str(), 2), nullptr);
    EXPECT_EQ(MVF_GetPairFileName(f0.path.c_str(), 3), nullptr);
    EXPECT_EQ(MVF_GetPairFileName(nullptr, 0), nullptr);
    EXPECT_EQ(MVF_GetPairFileName("/mnt/sd/OTHER/F/NO20260101-120000-000000F.mp4", 1), nullptr);
    EXPECT_EQ(MVF_GetPairFileName("/mnt/sd/NORMAL/F/garbage", 1), nullptr);

    // The newest record of the current type.
    char out[MVF_PATH_LEN];
    ASSERT_NE(MVF_GetCurFileName(0, out), nullptr);
    // Adding 3 skips "/F/", since MVF_GetCurFileName gives the bare name, whereas
    // MVF_GetCurHideFileName gives the whole path.
    EXPECT_EQ(std::string(out), f1.path.substr(f1.path.find("/F/") + 3));
    ASSERT_NE(MVF_GetCurHideFileName(0, out), nullptr);
    EXPECT_EQ(std::string(out), f1.twin);
    EXPECT_EQ(MVF_GetCurFileName(1, out), nullptr); // rear path holds no "/F/"
    EXPECT_EQ(MVF_GetCurHideFileName(2, out), nullptr);
    MVF_UnLock();
}

TEST_F(RecordsTest, ProtectionComesFromTheOwnerWriteBit)
{
    bringUp();
    bringDown();
    ASSERT_EQ(unlink(dbFile().c_str()), 0);
    writeFile("/mnt/sd/NORMAL/F/NO20260101-120000-000001F.mp4", 10);
    writeFile("/mnt/sd/NORMAL/F/NO20260101-120100-000002F.mp4", 10);
    // Mode 0444 takes the owner's write permission away before the folders are indexed, so the
    // mount itself has to notice it.
    ASSERT_EQ(chmod(host("/mnt/sd/NORMAL/F/NO20260101-120000-000001F.mp4").c_str(), 0444), 0);
    bringUp(false);
    EXPECT_EQ(MVF_IsProtectFileByIdx(T_NORMAL, 0, 0), 1);
    EXPECT_EQ(MVF_IsProtectFileByIdx(T_NORMAL, 0, 1), 0);
    // A position or type that does not exist also gives 0, so 0 does not prove that there is a
    // file.
    EXPECT_EQ(MVF_IsProtectFileByIdx(T_NORMAL, 0, 2), 0);
    EXPECT_EQ(MVF_IsProtectFileByIdx(9, 0, 0), 0);
}

TEST_F(RecordsTest, ProtectionReportedWithTheSizeSurvivesARemount)
{
    bringUp();
    Rec a = record(T_NORMAL, 0, kT0, 10);
    Rec b = record(T_NORMAL, 0, kT0 + 60, 10);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(chmod(host(a.path).c_str(), 0444), 0);
    MVF_Lock();
    // The mode was changed after registration, so this report is what carries the protection into
    // the record. The database is kept across the remount, unlike in the folder test above.
    MVF_UpdateFileSizeByIdx(T_NORMAL, 0, a.idx, a.path.c_str(), 10, a.id);
    MVF_UpdateFileSizeByIdx(T_NORMAL, 0, b.idx, b.path.c_str(), 10, b.id);
    MVF_UnLock();
    bringDown();
    bringUp(false);
    EXPECT_EQ(MVF_IsProtectFileByIdx(T_NORMAL, 0, 0), 1);
    EXPECT_EQ(MVF_IsProtectFileByIdx(T_NORMAL, 0, 1), 0);
}
