// The factory parameter file: the reader's rules as one table of small files.
#include "factory_fixture.h"

#include <climits>
#include <map>

namespace {

using factorytest::FactoryTest;

// Pointers to members let a row name a field by its text in the file. A row that uses a name not
// listed here makes at() throw, so new integer fields need an entry first.
const std::map<std::string, int32_t FACTORY_PARAM::*> kInts = {
    {"SelWS", &FACTORY_PARAM::SelWS},           {"MaxTestTime", &FACTORY_PARAM::MaxTestTime},
    {"TestGPS", &FACTORY_PARAM::TestGPS},       {"TestGPSTime", &FACTORY_PARAM::TestGPSTime},
    {"MinBatVol", &FACTORY_PARAM::MinBatVol},   {"TestResetKey", &FACTORY_PARAM::TestResetKey},
    {"wifiCh5", &FACTORY_PARAM::wifiCh5},       {"MinChgGrowMv", &FACTORY_PARAM::MinChgGrowMv},
};

// One small file and what reading it must leave behind. ret is the result of OtvChkFactoryMode,
// and fields that a row does not list are not checked. texts can name only FwVersion, RelDate and
// BranchId, the ones the loop below knows.
struct Case {
    const char *what;
    bool present;
    std::string text;
    int ret;
    std::vector<std::pair<const char *, int32_t>> ints;
    std::vector<std::pair<const char *, std::string>> texts;
    std::vector<std::string> logs;    // application log lines that must appear
    std::vector<std::string> stdouts; // standard output that must appear
    std::vector<std::string> noLogs;  // application log texts that must not appear
};

// The text must not be longer than size: the subtraction is unsigned and would wrap to a huge
// count.
std::string padTo(std::string text, size_t size) { return text + std::string(size - text.size(), ' '); }

TEST_F(FactoryTest, ParameterFileTable)
{
    const std::string s31(31, 'v'), s40 = std::string(40, 'w');
    // A value runs from the equals sign to the next backslash, wherever line ends fall. So
    // "SelWS=2 MaxTestTime=600\" still gives SelWS 2, and FwVersion without its backslash swallows
    // the RelDate entry. A name is found at its first occurrence: TestGPS matches inside
    // TestGPSTime and takes 30, not 3. Per entry, uRet is 1 for a missing name, 2 for no
    // backslash, 3 for no equals sign and 4 for an empty value. For the file, 1 means it is absent
    // and 3 that its size is 0 or above 1024.
    const std::vector<Case> cases = {
        {"both entries closed", true, "SelWS=2\\\r\nMaxTestTime=600\\\r\n", 1,
         {{"SelWS", 2}, {"MaxTestTime", 600}, {"MinBatVol", 3300}, {"TestResetKey", 1}, {"wifiCh5", 165}},
         {},
         {"[OTV]OtvGetFactoryParam--uFileSize=28", "[OTV]OtvGetFactoryParam-SelWS=2",
          "[OTV]OtvGetFactoryParam-MaxTestTime=600", "[OTV]OtvGetFactoryParam Failed!uRet=0"},
         {"[OTV]Get WorkerSN Failed!uRet=1\r\n"},
         {}},
        {"other order, text between", true, "junk MaxTestTime=600\\ more\nSelWS=2\\", 1,
         {{"SelWS", 2}, {"MaxTestTime", 600}}, {}, {}, {}, {}},
        {"name inside a longer one that comes first", true, "TestGPSTime=30\\TestGPS=3\\", 1,
         {{"TestGPS", 30}, {"TestGPSTime", 30}}, {}, {"[OTV]OtvGetFactoryParam-TestGPS=30"}, {}, {}},
        {"entry without its backslash", true, "SelWS=2 MaxTestTime=600\\FwVersion=V1 RelDate=2023-04-25\\", 1,
         {{"SelWS", 2}, {"MaxTestTime", 600}},
         {{"FwVersion", "V1 RelDate=2023-04-25"}, {"RelDate", "2023-04-25"}},
         {"[OTV]OtvGetFactoryParam-FwVersion:V1 RelDate=2023-04-25", "OTV]OtvGetFactoryParam-RelDate:2023-04-25"},
         {},
         {}},
        {"last entry without one", true, "SelWS=2\\MaxTestTime=600", 1, {{"SelWS", 2}, {"MaxTestTime", 7200}}, {},
         {"[OTV]Get BranchId Failed!uRet=1\r\n"}, {"[OTV]Get MaxTestTime Failed!uRet=2\r\n"},
         {"OtvGetFactoryParam-MaxTestTime="}},
        {"empty value", true, "SelWS=\\MinChgGrowMv=0\\", 1, {{"SelWS", 0}, {"MinChgGrowMv", 0}}, {}, {},
         {"[OTV]Get SelWS Failed!uRet=4\r\n"}, {"OtvGetFactoryParam-SelWS="}},
        {"no equals sign", true, "SelWS 2\\", 1, {{"SelWS", 0}}, {}, {}, {"[OTV]Get SelWS Failed!uRet=3\r\n"}, {}},
        {"texts of 31 and 40 characters", true, "FwVersion=" + s31 + "\\BranchId=" + s40 + "\\", 1, {},
         {{"FwVersion", s31}, {"BranchId", s40.substr(0, 31)}}, {}, {}, {}},
        {"more digits than 32 bits hold", true, "SelWS=99999999999\\MinBatVol=-99999999999\\", 1,
         {{"SelWS", INT32_MAX}, {"MinBatVol", INT32_MIN}}, {}, {"[OTV]OtvGetFactoryParam-SelWS=2147483647"}, {},
         {}},
        {"file at the size limit", true, padTo("SelWS=2\\", 1024), 1, {{"SelWS", 2}}, {},
         {"[OTV]OtvGetFactoryParam--uFileSize=1024"}, {}, {}},
        {"file above it", true, padTo("SelWS=2\\", 1025), 0, {{"SelWS", 0}, {"MaxTestTime", 0}}, {},
         {"[OTV]OtvGetFactoryParam--uFileSize=1025", "[OTV]OtvGetFactoryParam Failed!uRet=3"}, {},
         {"OtvGetFactoryParam-SelWS"}},
        {"empty file", true, "", 0, {{"MaxTestTime", 0}}, {}, {"[OTV]OtvGetFactoryParam Failed!uRet=3"}, {}, {}},
        {"no file", false, "", 0, {{"SelWS", 0}, {"MaxTestTime", 0}, {"MinBatVol", 3300}}, {},
         {"[OTV]OtvGetFactoryParam Failed!uRet=1"}, {}, {"uFileSize"}},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.what);
        const std::string file = "/mnt/sd/OTV_FACTORY_MODE.txt";
        if (c.present)
            root.write(file, c.text);
        else
            unlink(root.path(file).c_str());
        // A row that expects SelWS 0 would prove nothing if the field were 0 already.
        param()->SelWS = 77; // cleared before the file is read
        log.clear();
        // Drops output left from the row before, so that what is taken after the call belongs to
        // this file alone.
        takeStdout();
        EXPECT_EQ(OtvChkFactoryMode(), c.ret);
        std::string out = takeStdout();
        for (const auto &i : c.ints)
            EXPECT_EQ(param()->*kInts.at(i.first), i.second) << i.first;
        // The map holds pointers into the live record; comparing them with a std::string compares
        // the characters, not the addresses.
        const std::map<std::string, const char *> texts = {
            {"FwVersion", param()->FwVersion}, {"RelDate", param()->RelDate}, {"BranchId", param()->BranchId}};
        for (const auto &t : c.texts)
            EXPECT_EQ(texts.at(t.first), t.second) << t.first;
        for (const std::string &l : c.logs)
            EXPECT_TRUE(log.contains(l)) << l;
        for (const std::string &l : c.noLogs)
            EXPECT_FALSE(log.contains(l)) << l;
        for (const std::string &o : c.stdouts)
            EXPECT_NE(out.find(o), std::string::npos) << o << " in " << out;
    }
}

// The text is a writable array on purpose: a reader that cut it at the backslash in place would
// show in the comparison after the first two reads. A failed read returns 0 and leaves the
// caller's buffer alone, so ver still holds "abc" after RelDate is not found.
TEST_F(FactoryTest, ReadersWorkOnBoundedCopies)
{
    // The caller's text stays as it was; a name that is empty or missing fails.
    char text[] = "SelWS=2\\FwVersion=abc\\";
    int32_t v = -1;
    char ver[32] = "keep";
    EXPECT_EQ(OtvGetFactoryParam(text, "SelWS", &v), 1);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(OtvGetTargetFwVer(text, "FwVersion", ver), 1);
    EXPECT_STREQ(ver, "abc");
    EXPECT_STREQ(text, "SelWS=2\\FwVersion=abc\\");
    EXPECT_EQ(OtvGetFactoryParam(text, "", &v), 0);
    EXPECT_EQ(OtvGetTargetFwVer(text, "RelDate", ver), 0);
    EXPECT_STREQ(ver, "abc");
    EXPECT_TRUE(log.contains("[OTV]Get RelDate Failed!uRet=1\r\n"));
}

} // namespace
