// Mount from the database and from the folders, format, scan, placeholders.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vm_fixture.h"

using namespace vmtest;

namespace {
class MountTest : public Card {};
}

TEST_F(MountTest, MissingMarkerFailsAndLeavesNothingMounted)
{
    bringUp();
    Rec f = record(T_NORMAL, 0, kT0, 10);
    report(T_NORMAL, 0, f);
    MVF_UnMount();
    ASSERT_EQ(unlink(host("/mnt/sd/MANUAL/.kz_dashcam.ft").c_str()), 0);
    kztest::LogCapture log;
    EXPECT_LT(MVF_Mount(), 0);
    EXPECT_TRUE(log.contains("SD card need format, please format it!"));
    EXPECT_TRUE(log.contains("get video file error"));
    for (int t = 0; t < MVF_DB_TYPE_MAX; ++t)
        EXPECT_EQ(MVF_GetDBFileCntByDB(t), 0) << t;
    EXPECT_EQ(MVF_GetFileNameByIdx(T_NORMAL, 0, 0), nullptr);
    EXPECT_EQ(MVF_GetUsedSize(), 0);
    // The scan does nothing while not mounted.
    setMtime(f.path, 3600);
    MVF_FileScan();
    EXPECT_TRUE(exists(f.path));
}

TEST_F(MountTest, DatabaseMountDropsUnwrittenFilesAndFillsMissingSizes)
{
    bringUp();
    Rec never = record(T_NORMAL, 0, kT0, 10);            // registered, never written
    Rec grown = record(T_NORMAL, 0, kT0 + 60, 0);        // written, size never reported
    Rec done = record(T_EVENT, 1, kT0 + 120, 700);
    ASSERT_TRUE(never.ok && grown.ok && done.ok);
    report(T_EVENT, 1, done);
    MVF_Lock();
    MVF_UpdateRealFileSize(T_NORMAL, 0, grown.idx, grown.path.c_str(), 1234, grown.id);
    MVF_UnLock();
    writeFile(grown.path, 1234);
    writeFile(grown.twin, 600);
    MVF_UnMount();
    drain();

    kztest::LogCapture log;
    ASSERT_EQ(MVF_Mount(), 0);
    EXPECT_TRUE(log.contains("Get video file from DB"));
    EXPECT_FALSE(exists(never.path));
    EXPECT_FALSE(exists(never.twin));
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), 1234);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_EVENT), 700);
    drain();
    auto rows = query("SELECT fileName, fileSize FROM filetable WHERE dbType=0");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{grown.path, "1234"}));
    // Numbering goes on above the largest index read.
    char base[MVF_BASENAME_LEN];
    int32_t idx;
    ASSERT_EQ(MVF_NewFileName(T_NORMAL, base, kT0, &idx), 0);
    EXPECT_EQ(idx, 2);
}

TEST_F(MountTest, ScanRightAfterFolderMountKeepsQueuedRecordings)
{
    bringUp();
    bringDown();
    ASSERT_EQ(unlink(dbFile().c_str()), 0);
    std::string rec = "/mnt/sd/NORMAL/F/NO20260101-120000-000001F.mp4";
    std::string twin = "/mnt/sd/NORMAL/S/NO20260101-120000-000001F.mp4";
    std::string photo = "/mnt/sd/PHOTO/F/stray.jpg";
    std::string oldJunk = "/mnt/sd/NORMAL/F/junk.bin";
    std::string newJunk = "/mnt/sd/NORMAL/R/fresh.bin";
    std::string twinJunk = "/mnt/sd/NORMAL/S/orphan.mp4";
    for (const std::string &p : {rec, twin, photo, oldJunk, newJunk, twinJunk}) {
        writeFile(p, 10);
        setMtime(p, 7200);
    }
    setMtime(newJunk, 30);
    bringUp(false);
    ASSERT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    EXPECT_EQ(std::string(MVF_GetHideFileNameByIdx(T_NORMAL, 0, 0)), twin);
    // The rows of the mount are still queued: the scan must not judge by an
    // incomplete database.
    MVF_FileScan();
    EXPECT_TRUE(exists(rec));
    EXPECT_TRUE(exists(twin));
    EXPECT_TRUE(exists(photo)); // photos are never scanned
    EXPECT_TRUE(exists(newJunk)); // modified 30 s ago
    EXPECT_FALSE(exists(oldJunk));
    EXPECT_FALSE(exists(twinJunk));
    EXPECT_TRUE(exists("/mnt/sd/NORMAL/.kz_dashcam.ft"));
    EXPECT_TRUE(exists("/mnt/sd/PARK/.kz_dashcam.ftfr"));
}

TEST_F(MountTest, ScanDeletesUnknownFilesOlderThanAMinute)
{
    bringUp();
    struct Case {
        const char *path;
        int64_t age;
        bool stays;
    };
    const Case cases[] = {
        {"/mnt/sd/EVENT/F/a.bin", 61 + 5, false},
        {"/mnt/sd/EVENT/F/b.bin", 50, true},
        {"/mnt/sd/EVENT/R/c.bin", -3600, false}, // a minute and more in the future
        {"/mnt/sd/EVENT/S/d.bin", 0, true},
    };
    for (const Case &c : cases) {
        writeFile(c.path, 1);
        setMtime(c.path, c.age);
    }
    MVF_FileScan();
    for (const Case &c : cases)
        EXPECT_EQ(exists(c.path), c.stays) << c.path;
}

// Camera 2 has no folders, so the type folder itself is walked, and with it
// the other cameras' folders: every file is still judged exactly once.
TEST_F(MountTest, ScanJudgesEachFileOnceWhenACameraWalksTheTypeFolder)
{
    bringUp();
    const char *fresh[] = {"/mnt/sd/NORMAL/F/f.bin", "/mnt/sd/NORMAL/S/s.bin", "/mnt/sd/NORMAL/R/r.bin",
                           "/mnt/sd/NORMAL/top.bin", "/mnt/sd/NORMAL/F/deep/d.bin"};
    const char *stale[] = {"/mnt/sd/NORMAL/old.bin", "/mnt/sd/NORMAL/R/deep/old.bin"};
    for (const char *p : fresh)
        writeFile(p, 1);
    for (const char *p : stale) {
        writeFile(p, 1);
        setMtime(p, 3600);
    }
    kztest::LogCapture log;
    MVF_FileScan();
    for (const char *p : fresh) {
        EXPECT_TRUE(exists(p)) << p;
        EXPECT_EQ(log.count(std::string("File ") + p + " not need delete"), 1) << p;
    }
    for (const char *p : stale) {
        EXPECT_FALSE(exists(p)) << p;
        EXPECT_EQ(log.count(std::string("Delete file: ") + p + ","), 1) << p;
    }
    EXPECT_TRUE(exists("/mnt/sd/NORMAL/.kz_dashcam.ft"));
}

TEST_F(MountTest, FormatLaysOutFoldersMarkersAndPlaceholderSets)
{
    writeConfig(defaultConfig(1));
    ASSERT_EQ(MVF_Init(), 1);
    ASSERT_NE(MVF_OpenDB(), nullptr);
    up = true;
    // 20 % of 1000 MiB is 200 MiB; each set adds 1 + 40 + 1 + 40 MiB (camera 2
    // has no folders: its twin is the same file as camera 1's), and a set is
    // made while budget >= used + 2 MiB + 1 MiB: two sets.
    ASSERT_EQ(MVF_Format(1000ull << 20), 0);
    EXPECT_TRUE(exists("/mnt/sd/NORMAL/.kz_dashcam.ft"));
    EXPECT_FALSE(exists("/mnt/sd/NORMAL/.kz_dashcam.ftfr"));
    EXPECT_TRUE(exists("/mnt/sd/PARK/.kz_dashcam.ftfr"));
    for (const char *d : {"/mnt/sd/NORMAL/F", "/mnt/sd/NORMAL/S", "/mnt/sd/NORMAL/R", "/mnt/sd/PHOTO/R"})
        EXPECT_TRUE(exists(d)) << d;
    EXPECT_FALSE(exists("/mnt/sd/PHOTO/S"));
    struct Case {
        const char *path;
        int64_t reserved;
    };
    const Case cases[] = {
        {"/mnt/sd/PARK/F/.FREE0", 1 << 20}, {"/mnt/sd/PARK/F/.FREE1", 1 << 20},
        {"/mnt/sd/PARK/S/.FREE0", 40 << 20}, {"/mnt/sd/PARK/S/.FREE1", 40 << 20},
        {"/mnt/sd/PARK/R/.FREE0", 1 << 20}, {"/mnt/sd/PARK/R/.FREE1", 1 << 20},
        {"/mnt/sd/PARK/.FREE0", 40 << 20},
    };
    for (const Case &c : cases) {
        struct stat st;
        ASSERT_EQ(stat(host(c.path).c_str(), &st), 0) << c.path;
        // Reserved without changing the length (or, where the file system
        // cannot reserve, with the length).
        if (st.st_size == 0)
            EXPECT_GE((int64_t)st.st_blocks * 512, c.reserved) << c.path;
        else
            EXPECT_EQ(st.st_size, c.reserved) << c.path;
    }
    EXPECT_FALSE(exists("/mnt/sd/PARK/F/.FREE2"));
    // Format placeholders get no record: the type has none to hand out.
    ASSERT_EQ(MVF_Mount(), 0);
    EXPECT_EQ(MVF_IsDBFormatFree(T_PARK), 1);
    EXPECT_EQ(MVF_IsDBFormatFree(T_NORMAL), 0);
    EXPECT_EQ(MVF_IsDBFormatFree(7), -1);
    EXPECT_EQ(MVF_IsDBFormatFreeEmpty(T_PARK, 0), 1);
    kztest::LogCapture log;
    EXPECT_EQ(MVF_IsDBFormatFreeEmpty(T_NORMAL, 0), 0);
    EXPECT_TRUE(log.contains("MVF error : check app flow"));
    char path[MVF_PATH_LEN];
    EXPECT_EQ(MVF_GetFileName(T_PARK, 0, path, "20260101-120000-000000", nullptr, "mp4"), -1);
    EXPECT_TRUE(log.contains("create file name error DB [3] Cam [0]"));
    EXPECT_EQ(MVF_Format(0), -1); // folders that hold files cannot be made again
}

// Under a restrictive file-creation mask of the process, what the index
// creates keeps its own modes (files stay owner-writable, so nothing reads as
// protected), and the index leaves the process's mask as it was.
TEST_F(MountTest, CreatedFoldersAndFilesKeepTheirModesUnderAnyMask)
{
    writeConfig(defaultConfig(1));
    struct MaskGuard {
        mode_t old = umask(0277);
        ~MaskGuard() { umask(old); }
    } guard;
    ASSERT_EQ(MVF_Init(), 1);
    ASSERT_NE(MVF_OpenDB(), nullptr);
    up = true;
    ASSERT_EQ(MVF_Format(1000ull << 20), 0);
    ASSERT_EQ(MVF_Mount(), 0);
    // a twin folder that went missing is made again at registration
    ASSERT_EQ(rmdir(host("/mnt/sd/EVENT/S").c_str()), 0);
    MVF_Lock();
    char base[MVF_BASENAME_LEN] = {}, path[MVF_PATH_LEN] = {}, twin[MVF_PATH_LEN] = {};
    int32_t idx = 0;
    uint32_t id = 0;
    ASSERT_EQ(MVF_NewFileName(T_EVENT, base, kT0, &idx), 0);
    ASSERT_EQ(MVF_GetFileName(T_EVENT, 0, path, base, twin, "mp4"), 0);
    EXPECT_EQ(MVF_AddFile(T_EVENT, 0, path, twin, idx, &id), 1);
    MVF_UnLock();
    struct Case {
        const char *path;
        mode_t mode;
    };
    const Case cases[] = {
        {"/mnt/sd/NORMAL", 0755},          {"/mnt/sd/NORMAL/F", 0755},
        {"/mnt/sd/NORMAL/S", 0755},        {"/mnt/sd/PARK/R", 0755},
        {"/mnt/sd/EVENT/S", 0755},         {"/mnt/sd/NORMAL/.kz_dashcam.ft", 0666},
        {"/mnt/sd/PARK/.kz_dashcam.ftfr", 0666}, {"/mnt/sd/PARK/F/.FREE0", 0644},
        {"/mnt/sd/PARK/S/.FREE0", 0644},   {"/mnt/sd/PARK/R/.FREE1", 0644},
    };
    for (const Case &c : cases) {
        struct stat st;
        ASSERT_EQ(stat(host(c.path).c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    }
    struct stat st;
    ASSERT_EQ(stat(dbFile().c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    EXPECT_EQ(umask(0277), 0277);
}

namespace {

// Makes `dir` a small card of its own for this (forked) process: a tmpfs of
// `mib` MiB in a private mount namespace (with a user namespace of its own
// when not privileged). False when the system allows neither.
bool mountSmallCard(const std::string &dir, int mib)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        auto put = [](const char *file, const std::string &text) {
            int fd = open(file, O_WRONLY | O_CLOEXEC);
            bool ok = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
            if (fd >= 0)
                close(fd);
            return ok;
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // nothing mounted here reaches the rest of the system
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    std::string opts = "size=" + std::to_string(mib) + "m";
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

} // namespace

// A card too small for the placeholders it is formatted with: the format
// fails with -1 at the first placeholder whose space cannot be reserved,
// and that placeholder does not stay.
TEST_F(MountTest, FormatFailsWhenAPlaceholderCannotBeReserved)
{
    writeConfig(defaultConfig(1));
    int pfd[2];
    ASSERT_EQ(pipe(pfd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pfd[0]);
        // 0 format -1 and no stray placeholder, 1 another result, 2 no card
        char code = 2;
        if (mountSmallCard(host("/mnt/sd"), 4)) {
            kztest::LogCapture log;
            int ret = -2;
            if (MVF_Init() == 1 && MVF_OpenDB())
                ret = MVF_Format(1000ull << 20);
            // the 1 MiB main placeholder fits, its 40 MiB twin does not
            bool laidOut = exists("/mnt/sd/PARK/F/.FREE0") && !exists("/mnt/sd/PARK/S/.FREE0");
            bool logged = log.contains("Reserve formatfree file failed:/mnt/sd/PARK/S/.FREE0");
            code = ret == -1 && laidOut && logged ? 0 : 1;
            MVF_CloseDB();
            MVF_UnInit();
        }
        if (write(pfd[1], &code, 1) != 1) {
        }
        _exit(0);
    }
    close(pfd[1]);
    char code = 3;
    ssize_t n = read(pfd[0], &code, 1);
    close(pfd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_EQ(n, 1) << "the formatting child did not report";
    if (code == 2)
        GTEST_SKIP() << "no private mount of a small card on this system";
    EXPECT_EQ(code, 0) << "MVF_Format on a card too small for its placeholders";
}

TEST_F(MountTest, RellocReservesOnlyForOrdinaryTypes)
{
    bringUp();
    int fd = open(host("/mnt/sd/NORMAL/F/grow.bin").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MVF_RellocFileSize(T_PARK, fd, 0, 4 << 20), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_blocks, 0);
    EXPECT_EQ(MVF_RellocFileSize(T_NORMAL, fd, 0, 4 << 20), 0);
    EXPECT_EQ(MVF_RellocFileSize(T_NORMAL, fd, 4 << 20, 4 << 20), 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_GE((int64_t)st.st_blocks * 512, 8 << 20);
    close(fd);
    kztest::LogCapture log;
    EXPECT_LT(MVF_RellocFileSize(T_NORMAL, -1, 0, 1 << 20), 0);
    EXPECT_TRUE(log.contains("fallocate fail"));
}

TEST_F(MountTest, ClearDBKeepsMapsAndNextMountReadsFolders)
{
    bringUp();
    Rec f = record(T_NORMAL, 0, kT0, 10);
    report(T_NORMAL, 0, f);
    drain();
    EXPECT_EQ(MVF_ClearDB(), 0);
    EXPECT_EQ(query("SELECT count(*) FROM filetable")[0][0], "0");
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    MVF_UnMount();
    kztest::LogCapture log;
    ASSERT_EQ(MVF_Mount(), 0);
    EXPECT_TRUE(log.contains("Get video file from folder"));
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    MVF_CloseDB();
    EXPECT_EQ(MVF_ClearDB(), -1);
    ASSERT_NE(MVF_OpenDB(), nullptr);
}

// A recording past 2 GiB (a file the size of FAT's 4 GiB limit is possible)
// named after 2038 is read from its folder whole: its size and its time.
TEST_F(MountTest, FolderMountReadsSizesPast2GiBAndNamesPast2038)
{
    bringUp();
    const int64_t t = 2224065600LL; // 2040-06-24 12:00:00 UTC
    const int64_t size = (int64_t(3) << 30) + 17;
    Rec big = record(T_NORMAL, 0, t, 10);
    ASSERT_TRUE(big.ok);
    EXPECT_EQ(big.base.substr(0, 4), "2040") << big.base;
    ASSERT_EQ(truncate(host(big.path).c_str(), off_t(size)), 0); // sparse
    drain();
    ASSERT_EQ(MVF_ClearDB(), 0);
    MVF_UnMount();

    kztest::LogCapture log;
    ASSERT_EQ(MVF_Mount(), 0);
    EXPECT_TRUE(log.contains("Get video file from folder"));
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), size + 10 / 2); // and its twin's
    drain();
    auto rows = query("SELECT fileName, fileSize, fileTime FROM filetable WHERE dbType=0");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{big.path, std::to_string(size), std::to_string(t)}));
}
