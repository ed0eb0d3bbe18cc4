// Firmware packages made by kz_pac_build against the unpacker's results.
#include "bm_pac.h"
#include "dl_test_util.h"

#include "kz_test.h"

#include <gtest/gtest.h>

using namespace dltest;

namespace {

// Builds firmware packages with the builder tool, many of them damaged on purpose, and checks what
// the unpacker returns, logs and stores for them. Builder options change one property at a time,
// so a result can be traced to one cause. Package contents are worked out from the layout: a
// header of 136 bytes, entries of 464 bytes, then the images in list order. The digest is also
// compared with md5sum, so builder and unpacker cannot agree on the same mistake.
class Packages : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = root.dir();
        writeFile(dir + "/fdl.bin", pattern(3000, 1));
        writeFile(dir + "/code.bin", pattern(20000, 2));
    }
    // Builds `list` with the options; false when the builder failed.
    bool build(const std::string &list, const std::vector<std::string> &opts, const std::string &pac)
    {
        std::string out;
        int status = buildPac(dir, list, pac, opts, &out);
        EXPECT_EQ(status, 0) << out;
        return status == 0;
    }
    // The text logged since the snapshot, so lines from earlier packages do not count.
    std::string added(const std::string &before) { return log.text().substr(before.size()); }

    kztest::TempRoot root;
    std::string dir;
    LogFile log{root.path("/dl.log"), 4};
};

// Covers entries with and without an image, and an unselected one whose image is packed all the
// same.
const char *const kList = "INIT INIT none 0 0 1\n"
                          "FDL FDL fdl.bin 0x40000000 1 1\n"
                          "CODE CODE code.bin 0x80000000 1 0   # not selected\n"
                          "NV NVITEM none 0x90000000 0 1\n";

TEST_F(Packages, EachRefusalWithItsResultAndMessage)
{
    // Without images the file is the header and two entries, 1064 bytes; cutting it at 700 ends
    // inside the second entry.
    const std::string two = "A CODE none 0 0 1\nB CODE none 0 0 1\n";
    // The size of an undamaged kList package: 136 + 1856 + 23000 = 24992 bytes.
    const size_t plain = 136 + 4 * 464 + 3000 + 20000;
    // Result 7 is an empty file, 6 a header or table that cannot be read whole, 9 header values
    // that do not fit, 8 a failed digest. The size option changes the recorded size and leaves the
    // file alone, so the message names 24993 or 24991 against 24992. Mode 7 is checked as a CRC
    // like mode 2, and without a check mode a changed image goes unnoticed.
    struct {
        const char *what;
        std::string list;
        std::vector<std::string> opts;
        int32_t result;
        std::string line;
    } rows[] = {
        {"empty", kList, {"--truncate", "0"}, 7, "pac file size is 0"},
        {"short header", kList, {"--truncate", "100"}, 6, "load pac head fail, "},
        {"wrong magic", kList, {"--magic", "0x12345678"}, 9, "pac magic 0x12345678 is not dismatched 0x5c6d8e9f"},
        {"size one more", kList, {"--size-delta", "1"}, 9,
         "pac file size " + std::to_string(plain + 1) + " is not dismatched " + std::to_string(plain)},
        {"file one longer", kList, {"--size-delta", "-1"}, 9,
         "pac file size " + std::to_string(plain - 1) + " is not dismatched " + std::to_string(plain)},
        {"count 0", kList, {"--count", "0"}, 9, "no files in pac file"},
        {"table past the end", kList, {"--table-offset", "100000"}, 6, "reaches past the end of the file"},
        {"huge count", kList, {"--count", "0x7fffffff"}, 6, "a table of 2147483647 entries at offset 136"},
        // 9256396 entries of 464 bytes are 448 bytes in 32 bits.
        {"count that wraps", kList, {"--count", "9256396"}, 6, "a table of 9256396 entries"},
        {"table cut short", two, {"--truncate", std::to_string(136 + 464 + 100)}, 6, "reaches past the end"},
        {"wrong MD5", kList, {"--check", "1", "--bad-digest"}, 8, "check pac auth fail"},
        {"image changed", kList, {"--check", "1", "--flip-last"}, 8, "check pac auth fail"},
        {"wrong CRC", kList, {"--check", "2", "--bad-digest"}, 8, "check pac auth fail"},
        {"CRC with high bits", kList, {"--check", "2", "--crc-high"}, 8, "check pac auth fail"},
        {"MD5", kList, {"--check", "1"}, 0, ""},
        {"MD5 in upper case", kList, {"--check", "1", "--md5-upper"}, 0, ""},
        {"CRC", kList, {"--check", "2"}, 0, ""},
        {"CRC, another mode", kList, {"--check", "7"}, 0, ""},
        {"no check", kList, {"--flip-last"}, 0, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string pac = dir + "/p.pac";
        // The builder itself must succeed even for damaged packages; the refusal under test is the
        // unpacker's.
        ASSERT_TRUE(build(r.list, r.opts, pac));
        std::string before = log.text();
        _PROJECT_INFO_T project;
        EXPECT_EQ(CBMUnpacker::Unpack(pac.c_str(), &project), r.result);
        if (!r.line.empty()) {
            EXPECT_NE(added(before).find(r.line), std::string::npos) << added(before);
        } else {
            // A row without a line is a success and must log nothing.
            EXPECT_EQ(added(before), "");
        }
    }
    _PROJECT_INFO_T project;
    EXPECT_EQ(CBMUnpacker::Unpack(nullptr, &project), 1);
    EXPECT_TRUE(log.has("pac file is nil\r\n"));
    EXPECT_EQ(CBMUnpacker::Unpack((dir + "/missing.pac").c_str(), &project), 5);
    EXPECT_TRUE(log.has("open pac file fail, No such file or directory\r\n"));
    // Every entry keeps the package path in 256 bytes: a longer one is
    // refused before anything is opened.
    std::string longPath = dir + "/" + std::string(260 - dir.size(), 'x');
    EXPECT_EQ(CBMUnpacker::Unpack(longPath.c_str(), &project), 5);
    EXPECT_TRUE(log.has("open pac file fail, File name too long\r\n"));
}

TEST_F(Packages, TheProjectRecordKeepsEveryEntry)
{
    std::string pac = dir + "/fw.pac";
    ASSERT_TRUE(build(kList, {"--check", "1", "--name", "kz_project_name_longer_than_31_chars", "--reset", "0x40001000"},
                      pac));
    _PROJECT_INFO_T p;
    ASSERT_EQ(CBMUnpacker::Unpack(pac.c_str(), &p), 0);
    // 31 characters and the closing zero are kept of the longer name.
    EXPECT_STREQ(p.projectName, "kz_project_name_longer_than_31_");
    EXPECT_EQ(p.resetAddr, 0x40001000u);
    ASSERT_EQ(p.files.size(), 4u);
    // The table ends at 136 + 4 * 464 = 1992, where the first image starts, and the second follows
    // 3000 bytes later at 4992. Entries without an image have offset and size 0, and the
    // unselected CODE stays in the project with selected 0.
    struct {
        const char *id, *type;
        uint64_t offset, size, load;
        uint32_t flags, selected;
    } want[] = {
        {"INIT", "INIT", 0, 0, 0, 0, 1},
        {"FDL", "FDL", 136 + 4 * 464, 3000, 0x40000000, 1, 1},
        {"CODE", "CODE", 136 + 4 * 464 + 3000, 20000, 0x80000000, 1, 0},
        {"NV", "NVITEM", 0, 0, 0x90000000, 0, 1},
    };
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const _DL_FILE_INFO_T &f = p.files[i];
        EXPECT_STREQ(f.fileId, want[i].id);
        EXPECT_STREQ(f.fileType, want[i].type);
        EXPECT_STREQ(f.path, pac.c_str()); // whatever the file name says
        EXPECT_EQ(f.dataOffset, want[i].offset);
        EXPECT_EQ(f.dataSize, want[i].size);
        EXPECT_EQ(f.loadAddr, want[i].load);
        EXPECT_EQ(f.flags, want[i].flags);
        EXPECT_EQ(f.selected, want[i].selected);
        EXPECT_STREQ(f.note, "built by kz_pac_build");
    }
}

TEST_F(Packages, TheDigestMatchesMd5sumOfTheCoveredRange)
{
    for (const char *upper : {"", "--md5-upper"}) {
        std::string pac = dir + "/fw.pac";
        std::vector<std::string> opts = {"--check", "1"};
        if (*upper)
            opts.push_back(upper);
        ASSERT_TRUE(build(kList, opts, pac));
        int status = -1;
        // The digest is 32 hex characters at offset 96, inside the header.
        std::string field = kztest::run("dd if='" + pac + "' bs=1 skip=96 count=32 2>/dev/null", &status);
        ASSERT_EQ(status, 0);
        // tail counts from 1, so +137 starts at offset 136, right behind the header. The header is
        // not covered, which lets it hold the digest.
        std::string sum = kztest::run("tail -c +137 '" + pac + "' | md5sum", &status);
        ASSERT_EQ(status, 0);
        ASSERT_GE(sum.size(), 32u);
        std::string lower = field;
        for (char &c : lower)
            c = char(tolower(c));
        // md5sum prints a file name after the digest, so its first 32 characters are compared, in
        // lower case on both sides.
        EXPECT_EQ(lower, sum.substr(0, 32));
        // The field is lower case exactly when the upper-case option was not given, which shows
        // that the option took effect.
        EXPECT_EQ(field == lower, *upper == 0);
    }
}

TEST_F(Packages, DigestRangesAroundOnePiece)
{
    // One entry of 464 bytes and an image: the range is the table and the
    // image, exactly 10 MiB or one byte more; a change of the range's last
    // byte is seen in both.
    const size_t piece = 10u << 20;
    for (size_t range : {piece, piece + 1}) {
        SCOPED_TRACE(range);
        // The table's one entry takes 464 bytes of the range, so the image is that much smaller.
        writeFile(dir + "/big.bin", pattern(range - 464, 3));
        for (const char *mode : {"1", "2"}) {
            std::string pac = dir + "/big.pac";
            ASSERT_TRUE(build("CODE CODE big.bin 0x80000000 1 1\n", {"--check", mode}, pac));
            _PROJECT_INFO_T p;
            // The untouched package has to pass first; the 8 further down is then due to the
            // changed byte.
            EXPECT_EQ(CBMUnpacker::Unpack(pac.c_str(), &p), 0) << mode;
            FILE *f = fopen(pac.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fseeko(f, -1, SEEK_END), 0);
            int last = fgetc(f);
            // Reading the byte moved the position past it. C also requires a seek between a read
            // and a write on the same stream.
            ASSERT_EQ(fseeko(f, -1, SEEK_END), 0);
            fputc(last ^ 0x01, f);
            // Closing writes the changed byte out before the unpacker opens the file again.
            fclose(f);
            EXPECT_EQ(CBMUnpacker::Unpack(pac.c_str(), &p), 8) << mode;
        }
    }
}

} // namespace
