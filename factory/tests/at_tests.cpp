// The AT command handler and the line assembly of the AT task's poll loop,
// against a pipe for the port and the command runner of the root.
#include "md_fixture.h"

#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kz_root.h"
#include "kz_test.h"

using namespace factorytest;

namespace {

class AtTest : public ModuleTest {};

struct Flag {
    const char *name;
    char FACTORY_TEST_INFO::*flag;
};

} // namespace

// Each line against its reply and result, in the order of the handler's
// steps; the state a row leaves is what the next rows see.
TEST_F(AtTest, LinesAgainstRepliesAndResults)
{
    snprintf(macstr, sizeof macstr, "024b5a000001");
    kz_command_set_status("station-ok", 0);
    kz_command_set_status("station-check", 3);
    struct Row {
        const char *line;
        const char *reply;
        int result;
    } rows[] = {
        {"\n", "", 0},
        {"AT\r\n", "OK\n", 0},
        {"AT\n", "OK\n", 0},
        {"ATZ\r\n", "#errcmd\r\n", -1},  // five characters, no valid prefix
        {"AT+SMTMMI?\r\n", "#errcmd\r\n", -1},
        {"XT^SMTMMI?\r\n", "#errcmd\r\n", -1},
        {"AT^AUDIO_SPKVOL=P\r\n", "", 0}, // before the flag step
        {"AT^cmd^station-ok --now\r\n", "OK\n", 0},
        {"AT^cmd^station-check\r\n", "ERROR\n", 0},
        {"AT^SMTWIFI?\r\n", "SMT WIFI FLAG:", 0}, // never set: ends after "FLAG:"
        {"AT^SMTWIFI=P\r\n", "OK\n", 0},
        {"AT^SMTWIFI?\r\n", "SMT WIFI FLAG:P\nOK\n", 0},
        {"AT SMTMMI=F\r\n", "OK\n", 0},
        {"AT SMTMMI?\r\n", "SMT MMI FLAG:F\nOK\n", 0},
        {"AT^MAC?xyz\r\n", "024b5a000001", 0},
        {"AT^UNKNOWN?\r\n", "", 0},
        {"AT^FACORY_RESET_ONLY\r\n", "OK\n", 0},
        {"AT^FACORY_RESET_ONLY\r\n", "OK\n", 0},
        {"AT^GPS?\r\n", "GPS:FAIL\n", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(OtvFactoryAtCmdHandle(r.line), r.result);
        EXPECT_EQ(replies(), r.reply);
    }
    // The command runs without its line end; each ran once.
    EXPECT_EQ(commands("station-ok --now").size(), 1u);
    EXPECT_EQ(commands("station-ok --now\r").size(), 0u);
    EXPECT_EQ(commands("station-check").size(), 1u);
    EXPECT_EQ(sent("md_config", MD_FACTORY_CONFIG_RESET), 1);
    // The set wrote the record: 92 bytes, the signature at 80.
    std::string rec = root.read("/mnt/sd/OTV_Factory.res");
    ASSERT_EQ(rec.size(), 92u);
    EXPECT_EQ(rec.substr(80, 4), "GISI");
    EXPECT_EQ(rec[64], 'P');
    EXPECT_EQ(rec[66], 'F');

    memset(macstr, 0, sizeof macstr);
    EXPECT_EQ(OtvFactoryAtCmdHandle("AT^MAC?\r\n"), 0);
    EXPECT_EQ(replies(), "ERROR\n");
}

// Every name of the set table selects its flag; the first name of the
// table found in the line wins, wherever it stands.
TEST_F(AtTest, EveryFlagNameSetsItsFlag)
{
    const Flag names[] = {
        {"SMTWIFI=", &FACTORY_TEST_INFO::cSmtWifiPass},       {"SMTCURRENT=", &FACTORY_TEST_INFO::cSmtCurrentPass},
        {"SMT89=", &FACTORY_TEST_INFO::cSmtMMIPass},          {"SMTMMI=", &FACTORY_TEST_INFO::cSmtMMIPass},
        {"ASSYCURRENT=", &FACTORY_TEST_INFO::cAssyCurrentPass}, {"ASSY87=", &FACTORY_TEST_INFO::cAssyMMIPass},
        {"ASSYMMI=", &FACTORY_TEST_INFO::cAssyMMIPass},       {"ASSYWIFI=", &FACTORY_TEST_INFO::cAssyWifiPass},
        {"ASSYRUNIN=", &FACTORY_TEST_INFO::cAssyAgingPass},   {"ASSYLIGHTBOX=", &FACTORY_TEST_INFO::cAssyFocusPass},
        {"ASSYAUDIO=", &FACTORY_TEST_INFO::cAssyAudioPass},   {"ASSYVOLTAGE=", &FACTORY_TEST_INFO::cAssyVoltagePass},
        {"ASSYGPSTEST=", &FACTORY_TEST_INFO::cAssyGpsPass},   {"ASSYCURRENTTEST=", &FACTORY_TEST_INFO::cAssyCurrentPass},
    };
    for (const char value : {'P', 'F'}) {
        for (const Flag &f : names) {
            SCOPED_TRACE(f.name);
            memset(info(), 0, sizeof *info());
            std::string line = std::string("AT^") + f.name + value + "\r\n";
            EXPECT_EQ(OtvFactoryAtCmdHandle(line.c_str()), 0);
            EXPECT_EQ(replies(), "OK\n");
            EXPECT_EQ(info()->*f.flag, value);
            // Only that flag changed.
            FACTORY_TEST_INFO expect;
            memset(&expect, 0, sizeof expect);
            expect.*f.flag = value;
            EXPECT_EQ(memcmp(info(), &expect, 80), 0);
        }
    }
    // Table order, not the place in the line: SMTWIFI= comes first; and "=P"
    // anywhere makes it 'P'.
    memset(info(), 0, sizeof *info());
    EXPECT_EQ(OtvFactoryAtCmdHandle("AT^ASSYMMI=F SMTWIFI=F X=P\r\n"), 0);
    EXPECT_EQ(info()->cSmtWifiPass, 'P');
    EXPECT_EQ(info()->cAssyMMIPass, 0);
    replies();

    // "=P" without a name: the record is saved unchanged.
    memset(info(), 0, sizeof *info());
    info()->cAssyAudioPass = 'F';
    EXPECT_EQ(OtvFactoryAtCmdHandle("AT^NOTHING=P\r\n"), 0);
    EXPECT_EQ(replies(), "OK\n");
    std::string rec = root.read("/mnt/sd/OTV_Factory.res");
    ASSERT_EQ(rec.size(), 92u);
    EXPECT_EQ(rec[72], 'F');
    EXPECT_EQ(std::string(rec, 64, 8), std::string("\0\0\0\0\0\0\0\0", 8));
}

// Every query reports its flag as set through the port, before and after.
TEST_F(AtTest, EveryFlagQueryBeforeAndAfterItsSet)
{
    const struct {
        const char *set, *query, *head;
    } rows[] = {
        {"SMTWIFI=", "SMTWIFI?", "SMT WIFI FLAG:"},          {"SMTMMI=", "SMTMMI?", "SMT MMI FLAG:"},
        {"SMTCURRENT=", "SMTCURRENT?", "SMT CURRENT FLAG:"}, {"ASSYWIFI=", "ASSYWIFI?", "ASSY WIFI FLAG:"},
        {"ASSYMMI=", "ASSYMMI?", "ASSY MMI FLAG:"},          {"ASSYCURRENT=", "ASSYCURRENT?", "ASSY CURRENT FLAG:"},
        {"ASSYRUNIN=", "ASSYRUNIN?", "ASSY RUNIN FLAG:"},    {"ASSYLIGHTBOX=", "ASSYLIGHTBOX?", "ASSY LIGHTBOX FLAG:"},
        {"ASSYAUDIO=", "ASSYAUDIO?", "ASSY AUDIO FLAG:"},    {"ASSYVOLTAGE=", "ASSYVOLTAGE?", "ASSY VOLTAGE FLAG:"},
        {"ASSYGPSTEST=", "ASSYGPSTEST?", "ASSY GPS FLAG:"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.query);
        std::string query = std::string("AT^") + r.query + "\r\n";
        EXPECT_EQ(OtvFactoryAtCmdHandle(query.c_str()), 0);
        EXPECT_EQ(replies(), r.head);
        OtvFactoryAtCmdHandle((std::string("AT^") + r.set + "P\r\n").c_str());
        EXPECT_EQ(replies(), "OK\n");
        EXPECT_EQ(OtvFactoryAtCmdHandle(query.c_str()), 0);
        EXPECT_EQ(replies(), std::string(r.head) + "P\nOK\n");
    }
}

TEST_F(AtTest, FailedSaveRepliesErrorAndKeepsTheFlagInMemory)
{
    root.mkdirs("/mnt/sd/OTV_Factory.res"); // a folder: the record cannot be written
    EXPECT_EQ(OtvFactoryAtCmdHandle("AT^ASSYAUDIO=P\r\n"), -1);
    EXPECT_EQ(replies(), "ERROR\n");
    EXPECT_EQ(info()->cAssyAudioPass, 'P');
}

TEST_F(AtTest, GpsQueryCarriesTheLastReportInFront)
{
    FACTORY_GPS_INFO g;
    memset(&g, 0, sizeof g);
    g.fix = 1;
    g.inView = 9;
    g.inUse = 7;
    for (int i = 0; i < 12; i++)
        g.pairs[i] = {i + 1, 30 + i};
    message_handler("md_edog", MD_FACTORY_GPS_TEST, &g, sizeof g, 0);
    message_handler("md_ui", MD_FACTORY_GPS_PASSED, nullptr, 0, 0);
    EXPECT_EQ(OtvFactoryAtCmdHandle("AT^GPS?\r\n"), 0);
    std::string r = replies();
    EXPECT_EQ(r, std::string(g_gpsTestResult) + "GPS:PASS\n");
    const std::string head = "GPS_FIX=1,IN_VIEW=9,IN_USE=7\t\t\t ,1=30\t\t\t ,2=31";
    EXPECT_EQ(r.compare(0, head.size(), head), 0);

    // A report that fills the 1024-byte text is cut to the 720-byte reply.
    memset(g_gpsTestResult, 'g', sizeof g_gpsTestResult - 1);
    EXPECT_EQ(OtvFactoryAtCmdHandle("AT^GPS?\r\n"), 0);
    EXPECT_EQ(replies(), std::string(OTV_AT_REPLY_SIZE - 1, 'g'));
}

TEST_F(AtTest, AutoTestInfoWritesTheStationReport)
{
    snprintf(uuid, sizeof uuid, "0x0123456789abcdef\n");
    Otv_Factory_SetBits(FT_BYTE_FUNC, FT_FUNC_FRONT_CAM);
    char expect[FACTORY_REPORT_STATION];
    int n = OtvFactoryBuildReport(expect, sizeof expect, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(OtvFactoryAtCmdHandle("AT^AUTO_TEST_INFO?\r\n"), 0);
    EXPECT_EQ(replies(), std::string(expect, size_t(n)));
}

// No reply while the port is closed.
TEST_F(AtTest, NothingIsWrittenWithThePortClosed)
{
    kzfactory::atSetPort(-1);
    EXPECT_EQ(serialSendBuffer("OK\n", 3), -1);
    EXPECT_EQ(OtvFactoryAtCmdHandle("AT\r\n"), 0);
    kzfactory::atSetPort(port_[1]);
    EXPECT_EQ(replies(), "");
}

// A station that reads nothing: a reply waits for the port at most a while
// and is dropped, so no writer of the port hangs on it.
TEST_F(AtTest, ReplyToAStationThatDoesNotReadIsDropped)
{
    fcntl(port_[1], F_SETFL, O_NONBLOCK);
    std::string block(4096, 'x');
    while (write(port_[1], block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(OtvFactoryAtCmdHandle("AT^SMTMMI=P\r\n"), 0);
    EXPECT_TRUE(log.contains("serial port not writable, 3 bytes dropped"));
    EXPECT_EQ(info()->cSmtMMIPass, 'P');
}

// The poll loop's line assembly: reads joined into lines, a time-out drops
// the unfinished part, an over-long line is dropped whole.
TEST_F(AtTest, LineAssembly)
{
    const std::string longCmd = "AT^cmd^touch-" + std::string(120, 'x');
    const struct Case {
        const char *name;
        std::vector<std::string> reads; // "" stands for a time-out
        const char *reply;
        bool dropped;
    } cases[] = {
        {"split within one wait", {"AT^SMT", "WIFI?\r\n"}, "SMT WIFI FLAG:", false},
        {"split with a pause", {"AT^SMT", "", "WIFI?\r\n"}, "#errcmd\r\n", false},
        {"two lines in one read", {"AT\r\nAT^FOO\r\nAT\r\n"}, "OK\nOK\n", false},
        {"a line in three reads", {"A", "T", "\r\n"}, "OK\n", false},
        {"over-long across reads", {longCmd.substr(0, 100), longCmd.substr(100), "\r\nAT\r\n"}, "OK\n", true},
        {"over-long, its rest in later reads", {longCmd, "yyyy", "yyyy\r\nAT\r\n"}, "OK\n", true},
        {"over-long, ended in the read", {longCmd.substr(0, 100), longCmd.substr(100, 27) + "\r\nAT\r\n"}, "OK\n",
         true},
        {"127 bytes are still a line", {"AT^" + std::string(123, 'z') + "\r\n"}, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        for (const std::string &r : c.reads) {
            if (r.empty())
                kzfactory::atTimeout();
            else
                kzfactory::atInput(r.data(), r.size());
        }
        EXPECT_EQ(replies(), c.reply);
        EXPECT_EQ(kzfactory::atStoredLength(), 0u);
        EXPECT_EQ(log.contains("line too long, dropped"), c.dropped);
        kzfactory::atTimeout();
    }
    EXPECT_TRUE(commands("touch-").empty()); // a cut command never ran
    EXPECT_TRUE(log.contains("serial_receive=AT^" + std::string(123, 'z')));
}

// The task on a terminal standing for the gadget: the prompt, the module
// load, the record read after the settle, a command and its reply, the close.
TEST_F(AtTest, TaskServesTheTerminal)
{
    kzfactory::atSetPort(-1);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char name[64];
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    root.mkdirs("/dev");
    ASSERT_EQ(symlink(name, root.path("/dev/ttyGS0").c_str()), 0);
    FACTORY_TEST_INFO rec;
    memset(&rec, 0, sizeof rec);
    rec.cAssyMMIPass = 'P';
    memcpy(rec.Sig, "GISI", 4);
    root.write("/mnt/sd/OTV_Factory.res", std::string(reinterpret_cast<char *>(&rec), sizeof rec));

    kz_clock_set_speed(200.0); // the 5-second settle in 25 ms
    Otv_AT_Start();
    std::string got;
    auto readUntil = [&](const std::string &want) {
        return kztest::waitUntil(
            [&] {
                char b[512];
                ssize_t n = read(master, b, sizeof b);
                if (n > 0)
                    got.append(b, size_t(n));
                return got.find(want) != std::string::npos;
            },
            30000);
    };
    fcntl(master, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(readUntil("#\n"));
    ASSERT_TRUE(kztest::waitUntil([] { return OtvWaitAtReady() == 1; }, 30000));
    ASSERT_TRUE(log.waitFor("read 92", 30000));
    ASSERT_EQ(write(master, "AT^ASSYMMI?\r\n", 13), 13);
    ASSERT_TRUE(readUntil("ASSY MMI FLAG:P\nOK\n"));
    EXPECT_EQ(commands("insmod /ko/kz_hwinfo.ko").size(), 1u);

    // The station goes away and a new one comes: the task waits for the
    // device again and serves the new terminal. The link goes first: a new
    // terminal may take the old one's number, and the task must not open it
    // before openpty has unlocked it.
    ASSERT_EQ(unlink(root.path("/dev/ttyGS0").c_str()), 0);
    close(master);
    close(slave);
    ASSERT_TRUE(log.waitFor("serial port hung up", 30000));
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    ASSERT_EQ(symlink(name, root.path("/dev/ttyGS0").c_str()), 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
    got.clear();
    ASSERT_TRUE(readUntil("#\n"));
    ASSERT_EQ(write(master, "AT^ASSYMMI?\r\n", 13), 13);
    ASSERT_TRUE(readUntil("ASSY MMI FLAG:P\nOK\n"));
    EXPECT_EQ(commands("insmod /ko/kz_hwinfo.ko").size(), 1u);
    Otv_AT_Stop();
    EXPECT_EQ(kzfactory::atPort(), -1);
    EXPECT_TRUE(log.contains("exit Otv_AT_Start"));
    close(slave);
    close(master);
}
