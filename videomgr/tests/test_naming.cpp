// Folder configuration, file names and the name validator.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "vm_fixture.h"

using namespace vmtest;

namespace {
// Checks how the JSON configuration is found and parsed, how recording names and paths are built
// from it, and which names a mount accepts from the card's folders. Configuration tests write a
// file, drop the loaded state with DeinitDcfConfig, load again with InitDcfConfig and read the
// result through GetStreamTypeCfg. Tests of folder mounts bring the index up and down once, delete
// the database and bring the index up again, so that records can come only from the files lying in
// the folders. Several tests change the current directory, because the configuration is looked up
// from there.
class NamingTest : public Card {};

// Wraps one stream type object in the smallest document the parser accepts, so that each case
// spells out only the part it varies.
std::string oneType(const std::string &typeObj)
{
    return R"({"modules": [{"type": "dcf", "instance": [)" + typeObj + "]}]}";
}
} // namespace

TEST_F(NamingTest, ConfigurationFieldsDefaultsAndFailures)
{
    // ok is the expected result of GetStreamTypeCfg. The fields after it are compared only when
    // the read succeeds, so their values in the refused rows are mere fillers.
    struct Case {
        const char *what;
        std::string typeObj;
        int ok;
        int loopDel;
        uint64_t freeSize0;
        const char *main1;
    };
    // Sizes are given in MiB and kept in bytes: 100 becomes 100 * 1048576 = 104857600, and 4096
    // becomes 4294967296, which 32 bits would cut to 0. A camera entry without a size gets 40 MiB,
    // while a camera without any entry gets 0.
    const Case cases[] = {
        {"defaults", R"({"streamId": 0, "StreamType": "A", "CamFolder": [{"CamId": 0, "MainFolder": "F"}]})", 1,
         20, 40ull << 20, ""},
        {"100 MiB", R"({"streamId": 0, "StreamType": "A", "LoopDelUsage": 35,
                        "CamFolder": [{"CamId": 0, "FormatFreeFileSize": 100}, {"CamId": 1, "MainFolder": "R"}]})",
         1, 35, 104857600ull, "R"},
        {"4 GiB placeholder (64-bit)", R"({"streamId": 0, "CamFolder": [{"CamId": 0, "FormatFreeFileSize": 4096}]})",
         1, 20, 4294967296ull, ""},
        {"CamFolder object", R"({"streamId": 0, "CamFolder": {"CamId": 0}})", 0, 0, 0, ""},
        {"folder name of 16", R"({"streamId": 0, "StreamType": "ABCDEFGHIJKLMNOP", "CamFolder": []})", 0, 0, 0, ""},
        {"wrong kind, later exact key", R"({"streamId": 0, "loopdelusage": "x", "LoopDelUsage": 44, "CamFolder": []})",
         1, 44, 0, ""},
        {"no such streamId", R"({"streamId": 3, "CamFolder": []})", 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        writeConfig(oneType(c.typeObj));
        // The old configuration has to be dropped before loading, otherwise a case could be
        // answered from the previous one. InitDcfConfig succeeds even for the refused rows; their
        // errors show only when the stream type is read.
        DeinitDcfConfig();
        ASSERT_EQ(InitDcfConfig(), 1);
        MVFDbInfo info;
        // Filling the structure with a nonzero pattern exposes any field that GetStreamTypeCfg
        // leaves unwritten, which a zeroed structure would hide behind the expected zeros and
        // empty strings.
        memset(&info, 0x5a, sizeof info);
        int ok = GetStreamTypeCfg(0, &info);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok && c.ok) {
            EXPECT_EQ(info.loopDelUsage, c.loopDel) << c.what;
            EXPECT_EQ(info.formatFreeFileSize[0], c.freeSize0) << c.what;
            EXPECT_STREQ(info.mainFolder[1], c.main1) << c.what;
            EXPECT_EQ(info.formatFreeFileSize[2], 0u) << c.what; // camera without an entry
            EXPECT_STREQ(info.subFolder[2], "") << c.what;
            EXPECT_EQ(info.formatFreeUsage, 20) << c.what;
            EXPECT_EQ(info.bFormatFree, 0u) << c.what;
        }
    }
    DeinitDcfConfig();
    EXPECT_EQ(GetStreamTypeCfg(0, nullptr), 0);
    writeConfig("{not json");
    kztest::LogCapture log;
    MVFDbInfo info;
    // No InitDcfConfig follows the broken file, so both the failure and its log line must come out
    // of this call itself.
    EXPECT_EQ(GetStreamTypeCfg(0, &info), 0);
    EXPECT_TRUE(log.contains("Parser json fail"));
    DeinitDcfConfig();
}

// The root reached through a link: the current directory names the real
// folder, and the configuration is still found under the root.
TEST_F(NamingTest, ConfigurationFoundThroughALinkToTheRoot)
{
    writeConfig(defaultConfig());
    const std::string link = root->dir() + ".link";
    ASSERT_EQ(symlink(root->dir().c_str(), link.c_str()), 0);
    setenv("KZ_ROOT", link.c_str(), 1);
    kz_root_reload();
    // The kernel reports the current directory with links resolved, so it does not start with the
    // link path now held in KZ_ROOT. A plain prefix comparison of the two would fail here.
    ASSERT_EQ(chdir((link + "/opt/dashcam").c_str()), 0);
    DeinitDcfConfig();
    ASSERT_EQ(InitDcfConfig(), 1);
    MVFDbInfo info;
    EXPECT_EQ(GetStreamTypeCfg(0, &info), 1);
    EXPECT_STREQ(info.mainFolder[0], "F");
    DeinitDcfConfig();
    // The environment outlives the test, so the real root is put back and reloaded before the link
    // disappears.
    setenv("KZ_ROOT", root->dir().c_str(), 1);
    kz_root_reload();
    unlink(link.c_str());
}

TEST_F(NamingTest, ConfigurationPathOf128IsRefused)
{
    // "<dir>/config/dcf_config.json" is 23 characters behind the directory.
    std::string base = "/opt/";
    // For a total of 128 this gives 5 characters of base and 100 of filler, a directory of 105,
    // and the 23 behind it make 128. A total of 127 takes one filler character less.
    auto dirOf = [&](size_t total) { return base + std::string(total - 23 - base.size(), 'd'); };
    for (size_t total : {128u, 127u}) {
        std::string dir = dirOf(total);
        root->mkdirs(dir);
        ASSERT_EQ(chdir(host(dir).c_str()), 0);
        kztest::LogCapture log;
        // Only the length is judged at this point: no configuration file was written into either
        // directory, yet the path of 127 characters is accepted.
        EXPECT_EQ(InitDcfConfig(), total < 128 ? 1 : 0) << total;
        EXPECT_EQ(log.contains("Set config file, path length too large: 128."), total == 128);
    }
    // Init fails when the configuration cannot be read.
    kztest::LogCapture log;
    // The current directory is still the one of the 127 case, which holds no configuration file,
    // so the load fails although the path length is fine.
    EXPECT_EQ(MVF_Init(), 0);
    EXPECT_TRUE(log.contains("Load config fail fail"));
    MVF_UnInit();
}

TEST_F(NamingTest, ConfigurationFoundFromTheRootItself)
{
    // A program started in the root finds "config/dcf_config.json" under it.
    root->write("/config/dcf_config.json",
                oneType(R"({"streamId": 0, "LoopDelUsage": 33, "CamFolder": [{"CamId": 0}]})"));
    ASSERT_EQ(chdir(root->dir().c_str()), 0);
    DeinitDcfConfig();
    ASSERT_EQ(InitDcfConfig(), 1);
    MVFDbInfo info;
    ASSERT_EQ(GetStreamTypeCfg(0, &info), 1);
    // 33 differs from the default of 20, so it proves that the file was read.
    EXPECT_EQ(info.loopDelUsage, 33);
    DeinitDcfConfig();
}

TEST_F(NamingTest, NewFileNameNumberingAndRollOver)
{
    bringUp();
    char base[MVF_BASENAME_LEN];
    int32_t idx = -1;
    // No front file of the type yet: 000000, and again 000000.
    ASSERT_EQ(MVF_NewFileName(T_EVENT, base, kT0, &idx), 0);
    EXPECT_STREQ(base, "20260101-120000-000000");
    EXPECT_EQ(MVF_GetCurDB(), T_EVENT);
    // 3661 seconds are one hour, one minute and one second, which moves 120000 to 130101.
    ASSERT_EQ(MVF_NewFileName(T_EVENT, base, kT0 + 3661, &idx), 0);
    EXPECT_STREQ(base, "20260101-130101-000000");
    EXPECT_EQ(idx, 0);

    // Rear files only (rear photos): two in one second get names of their own.
    Rec rear = record(T_PHOTO, 1, kT0, 10, "jpg");
    ASSERT_EQ(rear.ok, 1);
    Rec next = record(T_PHOTO, 1, kT0, 10, "jpg");
    ASSERT_EQ(next.ok, 1);
    EXPECT_NE(next.path, rear.path);
    EXPECT_TRUE(exists(rear.path));

    // A front file with index 999998 on the card: numbering continues above it.
    bringDown();
    // Without the database the mount has to take its records, and with them the highest index,
    // from the folder.
    ASSERT_EQ(unlink(dbFile().c_str()), 0);
    writeFile("/mnt/sd/NORMAL/F/NO20251231-235959-999998F.mp4", 10);
    bringUp(false);
    ASSERT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    ASSERT_EQ(MVF_NewFileName(T_NORMAL, base, kT0, &idx), 0);
    EXPECT_EQ(idx, 999999);
    EXPECT_STREQ(base, "20260101-120000-999999");
    // The previous name was never registered, yet the index moves on: once the type has a front
    // file, every call here uses up a number. 999999 is the largest that fits six digits, so 0
    // follows.
    ASSERT_EQ(MVF_NewFileName(T_NORMAL, base, kT0, &idx), 0);
    EXPECT_EQ(idx, 0);
    EXPECT_STREQ(base, "20260101-120000-000000");

    kztest::LogCapture log;
    // Each call has exactly one bad argument, and each must log once, which makes the count of 3.
    EXPECT_EQ(MVF_NewFileName(5, base, kT0, &idx), -1);
    EXPECT_EQ(MVF_NewFileName(T_NORMAL, nullptr, kT0, &idx), -1);
    EXPECT_EQ(MVF_NewFileName(T_NORMAL, base, kT0, nullptr), -1);
    EXPECT_EQ(log.count("Generate file name, parameter error."), 3);
}

TEST_F(NamingTest, GetFileNameMakesPathsAndFolders)
{
    bringUp();
    // The camera folders of a type are made when missing.
    ASSERT_EQ(rmdir(host("/mnt/sd/EVENT/R").c_str()), 0);
    char path[MVF_PATH_LEN], twin[MVF_PATH_LEN];
    // The marker shows that the twin buffer is not written for a camera without a sub folder;
    // callers cannot rely on it being cleared.
    strcpy(twin, "untouched");
    ASSERT_EQ(MVF_GetFileName(T_EVENT, 1, path, "20260101-120000-000007", twin, "mp4"), 0);
    EXPECT_STREQ(path, "/mnt/sd/EVENT/R/EV20260101-120000-000007R.mp4");
    EXPECT_STREQ(twin, "untouched"); // no sub folder
    EXPECT_TRUE(exists("/mnt/sd/EVENT/R"));

    // The twin keeps the file name of the main file, including the camera suffix F, and differs
    // only in the folder.
    ASSERT_EQ(MVF_GetFileName(T_EVENT, 0, path, "20260101-120000-000007", twin, "ts"), 0);
    EXPECT_STREQ(path, "/mnt/sd/EVENT/F/EV20260101-120000-000007F.ts");
    EXPECT_STREQ(twin, "/mnt/sd/EVENT/S/EV20260101-120000-000007F.ts");
    ASSERT_EQ(MVF_GetFileName(T_EVENT, 0, path, "20260101-120000-000007", nullptr, "ts"), 0);

    // Camera 2 is within range but has no folder configured, while camera 3 is out of range; both
    // end in a negative result.
    EXPECT_LT(MVF_GetFileName(T_EVENT, 2, path, "20260101-120000-000007", twin, "ts"), 0); // no folder
    EXPECT_LT(MVF_GetFileName(T_EVENT, 3, path, "20260101-120000-000007", twin, "ts"), 0);
    EXPECT_LT(MVF_GetFileName(-1, 0, path, "20260101-120000-000007", twin, "ts"), 0);
    EXPECT_LT(MVF_GetFileName(T_EVENT, 0, path, nullptr, twin, "ts"), 0);
    EXPECT_LT(MVF_GetFileName(T_EVENT, 0, path, "x", twin, nullptr), 0);

    kztest::LogCapture log;
    EXPECT_STREQ(MVF_GetDBFolderName(T_PARK), "PARK");
    EXPECT_EQ(MVF_GetDBFolderName(5), nullptr);
    EXPECT_TRUE(log.contains("DB is out of range [5]."));
    EXPECT_STREQ(MVF_GetCamMainFolderName(T_NORMAL, 1), "R");
    EXPECT_STREQ(MVF_GetCamSubFolderName(T_NORMAL, 0), "S");
    // Null stands both for a valid camera without a sub folder and for a camera out of range, so
    // callers must check before using the name.
    EXPECT_EQ(MVF_GetCamSubFolderName(T_NORMAL, 1), nullptr);
    EXPECT_EQ(MVF_GetCamMainFolderName(T_NORMAL, 3), nullptr);
    EXPECT_TRUE(log.contains("camId is out of range [3]."));
}

TEST_F(NamingTest, FolderMountAcceptsOnlyValidNames)
{
    bringUp();
    bringDown();
    ASSERT_EQ(unlink(dbFile().c_str()), 0);
    struct Case {
        const char *name;
        bool registered;
        bool stays;
    };
    // The shortest valid name has 2 characters of prefix, 22 of date, time and index, 1 of suffix
    // and 3 of extension, 28 in all. Rejected names are left on the card, except one that is valid
    // up to its suffix and then lacks the dot.
    const Case cases[] = {
        {"NO20260101-120000-000002F.ts", true, true}, // exactly 28 characters
        {"NO20260101-120000-000001F.mp4", true, true},
        {"no20260101-120000-000003F.mp4", false, true},  // lower-case prefix
        {"NO20260101_120000-000004F.mp4", false, true},  // no '-'
        {"NO20260101-120000-000005f.mp4", false, true},  // lower-case suffix
        {"NO20260101-120000-000006F.m", false, true},    // 27 characters
        {"NO2026a101-120000-000009F.mp4", false, true},  // letter in the date
        {"EV20260101-120000-000007F.mp4", false, true},  // prefix of another type
        {"NO20260101-120000-000008Fxyz", false, false},  // valid start, no extension: removed
    };
    for (const Case &c : cases)
        writeFile(std::string("/mnt/sd/NORMAL/F/") + c.name, 10);
    bringUp(false);
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 2);
    // In alphabetical order, and numbering continues above the largest index.
    const char *p0 = MVF_GetFileNameByIdx(T_NORMAL, 0, 0);
    const char *p1 = MVF_GetFileNameByIdx(T_NORMAL, 0, 1);
    ASSERT_TRUE(p0 && p1);
    EXPECT_STREQ(p0, "/mnt/sd/NORMAL/F/NO20260101-120000-000001F.mp4");
    EXPECT_STREQ(p1, "/mnt/sd/NORMAL/F/NO20260101-120000-000002F.ts");
    for (const Case &c : cases)
        EXPECT_EQ(exists(std::string("/mnt/sd/NORMAL/F/") + c.name), c.stays) << c.name;
    char base[MVF_BASENAME_LEN];
    int32_t idx = -1;
    ASSERT_EQ(MVF_NewFileName(T_NORMAL, base, kT0, &idx), 0);
    // The largest registered index is 2, so 3 follows. The rejected names carry indexes up to 9
    // and must not count.
    EXPECT_EQ(idx, 3);
}

TEST_F(NamingTest, StrBack)
{
    char work[8];
    const char *p = "/mnt/sd/NORMAL/F/NO20260101-120000-000001F.mp4";
    // The work buffer of 8 bytes is far shorter than the path, and the full remainder behind the
    // separator still comes back.
    const char *r = strBack(p, work, sizeof work, "/F/");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "NO20260101-120000-000001F.mp4");
    // A missing separator, a null or empty path, a null or zero-sized work buffer and an empty
    // separator all give null.
    EXPECT_EQ(strBack("/mnt/sd/NORMAL/R/x.mp4", work, sizeof work, "/F/"), nullptr);
    EXPECT_EQ(strBack(nullptr, work, sizeof work, "/F/"), nullptr);
    EXPECT_EQ(strBack("", work, sizeof work, "/F/"), nullptr);
    EXPECT_EQ(strBack(p, nullptr, sizeof work, "/F/"), nullptr);
    EXPECT_EQ(strBack(p, work, 0, "/F/"), nullptr);
    EXPECT_EQ(strBack(p, work, sizeof work, ""), nullptr);
}
