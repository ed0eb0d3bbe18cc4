// The factory information record, its file and the chip identifier.
#include "factory_fixture.h"

#include <cstring>

#include "kz_common.h"

namespace {

using factorytest::FactoryTest;

const char kRes[] = "/mnt/sd/OTV_Factory.res";

// Comparing raw bytes also covers the reserved tail and whatever follows a terminator inside a
// field, which a comparison of strings would miss.
std::string bytesOf(const FACTORY_TEST_INFO &r) { return std::string(reinterpret_cast<const char *>(&r), sizeof r); }

// The file is the record byte for byte, 92 in all. Two serial numbers of 32 bytes come first, the
// flags start at 64, and the signature, "\nOK\n" and a zero fill offsets 80 to 88. Saving sets
// these nine bytes itself, whatever memory held before.
TEST_F(FactoryTest, SaveWritesTheRecordWithItsFixedTail)
{
    // A pattern other than zero makes bytes that the save writes distinguishable from bytes it
    // leaves alone.
    memset(info(), 0x5a, sizeof *info()); // whatever was read before
    memcpy(info()->PSN, "7286-abc", 9);
    info()->cAssyMMIPass = 'P';
    EXPECT_EQ(Otv_SaveFactoryTestInfo(), 0);
    std::string file = root.read(kRes);
    ASSERT_EQ(file.size(), 92u);
    EXPECT_EQ(file, bytesOf(*info()));
    EXPECT_EQ(file.substr(80, 9), std::string("GISI\nOK\n\0", 9));
    EXPECT_EQ(file[68], 'P');
    EXPECT_EQ(file.substr(89), std::string(3, '\x5a')); // reserved bytes kept
    EXPECT_TRUE(log.contains("Otv_SaveFactoryTestInfo  88   ret = 0"));

    // A card that cannot be written: -2.
    unlink(root.path(kRes).c_str());
    // A link into a directory that does not exist makes the open fail even for a user whom file
    // permissions would not stop.
    ASSERT_EQ(symlink(root.path("/nowhere/x").c_str(), root.path(kRes).c_str()), 0);
    EXPECT_EQ(Otv_SaveFactoryTestInfo(), -2);
    EXPECT_TRUE(log.contains("Otv_SaveFactoryTestInfo  88   ret = -2"));
    EXPECT_TRUE(log.contains(std::string(kRes) + " open failed err: No such file or directory"));
}

// A read returns the number of bytes it got, so a short file gives 50 and not an error; only a
// file that cannot be opened gives -1. The fields are logged only for a complete record.
TEST_F(FactoryTest, ReadOfShortAndUnterminatedRecords)
{
    // A short file: the count read, and no fields logged.
    root.write(kRes, std::string(50, 'x'));
    FACTORY_TEST_INFO rec;
    EXPECT_EQ(Otv_FactoryInfo_Read(kRes, 0, &rec, sizeof rec), 50);
    EXPECT_TRUE(log.contains(std::string(kRes) + " read 50  len 92"));
    EXPECT_FALSE(log.contains("PSN:"));
    EXPECT_EQ(Otv_FactoryInfo_Read("/mnt/sd/none.res", 0, &rec, sizeof rec), -1);
    EXPECT_TRUE(log.contains("/mnt/sd/none.res open failed err: No such file or directory"));

    // Serial numbers that fill their fields: each logged bounded to its 32
    // bytes, the flags as characters; written back byte for byte.
    std::string file = std::string(32, 'A') + std::string(32, 'B') + "PFPFPFPFPFP" + std::string(1, '\0') +
                       std::string(1, '\x01') + "rsv" + "GISI" + "\nOK\n" + std::string(1, '\0') + "xyz";
    ASSERT_EQ(file.size(), 92u);
    root.write(kRes, file);
    log.clear();
    EXPECT_EQ(Otv_FactoryInfo_Read(kRes, 0, &rec, sizeof rec), 92);
    EXPECT_EQ(bytesOf(rec), file);
    // The first pass checks the lines logged by the read. It then clears the log and writes the
    // record, and the second pass applies the same checks to the lines logged by the write.
    for (int pass = 0; pass < 2; pass++) {
        int psn = 0, bsn = 0;
        for (const std::string &l : log.lines()) {
            if (l.find("PSN:") != std::string::npos) {
                psn++;
                // The line end must follow the 32nd A directly; a B there would mean the log ran
                // past the field.
                EXPECT_NE(l.find("PSN:" + std::string(32, 'A') + "\n"), std::string::npos) << l;
            }
            if (l.find("BSN:") != std::string::npos) {
                bsn++;
                EXPECT_NE(l.find("BSN:" + std::string(32, 'B') + "\n"), std::string::npos) << l;
            }
        }
        EXPECT_EQ(psn, 1);
        EXPECT_EQ(bsn, 1);
        EXPECT_TRUE(log.contains("cSmtWifiPass:P\n"));
        EXPECT_TRUE(log.contains("cAssyGpsPass:P\n"));
        EXPECT_TRUE(log.contains("cPackVoltagePass:\\x00\n"));
        EXPECT_TRUE(log.contains("cCHECKRESTOREFLAG:\\x01\n"));
        if (pass == 0) {
            log.clear();
            EXPECT_EQ(Otv_FactoryInfo_Write("/mnt/sd/copy.res", 0, &rec, sizeof rec, 0), 92);
            EXPECT_EQ(root.read("/mnt/sd/copy.res"), file);
            EXPECT_TRUE(log.contains("/mnt/sd/copy.res write 92  len 92"));
        }
    }
}

// The signature decides whether the file counts. Without it the call still returns 0 but keeps the
// record in memory and sees to its board serial number; with it the file's record is taken over
// whole.
TEST_F(FactoryTest, ReadFactoryTestInfoAndTheBoardSerialNumber)
{
    // Sixteen hex digits and a newline make 17 bytes. The newline is carried along and shows up at
    // the end of the serial number below.
    memcpy(uuid, "8899aabbccddeeff\n", 17);
    FACTORY_TEST_INFO file;
    memset(&file, 0, sizeof file);
    memcpy(file.BSN, "from-file", 9);
    file.cSmtMMIPass = 'P';

    // Without the signature: the in-memory record stays, its BSN gets the
    // chip identifier.
    root.write(kRes, bytesOf(file));
    info()->cAssyMMIPass = 'F';
    EXPECT_EQ(Otv_ReadFactoryTestInfo(), 0);
    // "7286-" is put before the identifier, and the file's own "from-file" is ignored.
    EXPECT_STREQ(info()->BSN, "7286-8899aabbccddeeff\n");
    EXPECT_EQ(info()->cAssyMMIPass, 'F');
    EXPECT_EQ(info()->cSmtMMIPass, 0);

    // "7286" already there: BSN unchanged.
    memcpy(info()->BSN, "xx7286yy", 9);
    EXPECT_EQ(Otv_ReadFactoryTestInfo(), 0);
    EXPECT_STREQ(info()->BSN, "xx7286yy");

    // With the signature the file's record replaces the one in memory.
    memcpy(file.Sig, "GISI", 4);
    root.write(kRes, bytesOf(file));
    EXPECT_EQ(Otv_ReadFactoryTestInfo(), 0);
    // The file's serial number has no "7286" in it and is still kept as it is: a signed record is
    // not completed with the chip identifier.
    EXPECT_EQ(bytesOf(*info()), bytesOf(file));

    unlink(root.path(kRes).c_str());
    EXPECT_EQ(Otv_ReadFactoryTestInfo(), -1);
    EXPECT_TRUE(log.contains("read \"/mnt/sd/OTV_Factory.res\" fail."));
    // A failed read must leave the last good record in place.
    EXPECT_EQ(bytesOf(*info()), bytesOf(file));
}

// The file holds the 10 characters "kz_uid: 0x" and then the identifier, so 10 bytes or fewer
// carry nothing to copy.
TEST_F(FactoryTest, ChipIdentifierFromTheHardwareInformationFile)
{
    // No file: unchanged.
    Otv_IF_GetCpuIDToTmp(uuid);
    EXPECT_TRUE(log.contains("get uuid failed  return"));
    EXPECT_EQ(uuid[0], 0);

    // Ten bytes or fewer: unchanged.
    root.write("/proc/kz_proc/uid", "kz_uid: 0x");
    Otv_IF_GetCpuIDToTmp(uuid);
    EXPECT_EQ(uuid[0], 0);

    // The line kz_board_files writes from the board's efuse.
    ASSERT_EQ(kz_board_set("efuse.uid", "0123456789abcdef"), 0);
    int status = -1;
    kztest::run("KZ_ROOT=" + root.dir() + " " + kztest::programCommand(KZ_BOARD_FILES), &status);
    ASSERT_EQ(status, 0);
    // 10 characters of prefix, 16 digits and a newline.
    ASSERT_EQ(root.read("/proc/kz_proc/uid").size(), 27u);
    Otv_IF_GetCpuIDToTmp(uuid);
    // The whole 32-byte buffer is compared: 17 bytes of identifier and newline, then 15 zeros, so
    // nothing of the prefix may be left behind.
    EXPECT_EQ(std::string(uuid, sizeof uuid), "0123456789abcdef\n" + std::string(15, '\0'));
    EXPECT_TRUE(log.contains("get uuid:0123456789abcdef\n  buf kz_uid: 0x0123456789abcdef\n"));
}

// The helpers are given the device's path, but the recorded commands must carry the path below the
// test root; otherwise "rm -rf" would act on the real file system. They return 1 when the file
// exists or the action was done.
TEST_F(FactoryTest, MarkerFileHelpersRunTheirCommandsUnderTheRoot)
{
    const char *marker = "/mnt/sd/OTV_FACTORY_RESET.txt";
    EXPECT_EQ(Otv_Comm_IsFileExist(marker), 0);
    EXPECT_EQ(Otv_Comm_CreateNormalFile(marker), 1);
    EXPECT_EQ(Otv_Comm_IsFileExist(marker), 1);
    EXPECT_EQ(commands("touch " + root.path(marker)).size(), 1u);
    EXPECT_EQ(Otv_Comm_DeleteFile(marker), 1);
    EXPECT_EQ(Otv_Comm_IsFileExist(marker), 0);
    EXPECT_EQ(commands("rm -rf " + root.path(marker)).size(), 1u);
    // The board's test time reset only leaves its line.
    OtvFacotryResetTestTime();
    EXPECT_EQ(commands("board: OtvFacotryResetTestTime").size(), 1u);
}

TEST_F(FactoryTest, BuildDateAndClocks)
{
    // The build date fixed at build time, as "YYYY-MM-DD".
    std::string date = Otv_Comm_GetRealDate();
    ASSERT_EQ(date.size(), 10u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
    int y = 0, m = 0, d = 0;
    ASSERT_EQ(sscanf(date.c_str(), "%4d-%2d-%2d", &y, &m, &d), 3) << date;
    EXPECT_GE(y, 2023);
    EXPECT_TRUE(m >= 1 && m <= 12) << date;
    EXPECT_TRUE(d >= 1 && d <= 31) << date;

    // In manual mode time moves only when the case advances it, so the millisecond difference can
    // be checked exactly.
    kz_clock_set_manual(0);
    uint64_t ms = Otv_Comm_GetBootMs();
    uint32_t sec = Otv_GetSysBootSec();
    kz_clock_advance_us(2500000);
    EXPECT_EQ(Otv_Comm_GetBootMs(), ms + 2500);
    // Whole seconds depend on the fraction at the start: 2.5 seconds later the count has grown by
    // 2 or by 3.
    EXPECT_GE(Otv_GetSysBootSec(), sec + 2);

    g_sdcardIn = 1;
    EXPECT_EQ(OTVWaitSDMount(3), 0);
    // The waits below run through the platform clock, so a thousandfold speed keeps the timeout
    // from costing real seconds.
    kz_clock_set_speed(1000);
    g_sdcardIn = 0;
    // With the card flag down the wait runs out and gives -1, while the call before found the flag
    // up and gave 0.
    EXPECT_EQ(OTVWaitSDMount(2), -1);
    EXPECT_EQ(takeStdout(), "...\n.........\n");
    kz_clock_set_speed(1);
}

} // namespace
