// The companion-link layer, built once for each library (KZ_LINK_CHANNEL),
// over the SDIO simulator: the log, the device classes and device control.
#include "kz_link_devctrl.h"
#include "kz_link_drv.h"
#include "kz_link_log.h"

#include "kz_clock_testing.h"
#include "kz_osal_user.h"
#include "kz_sdio_host_ioctl.h"
#include "kz_sdio_sim.h"
#include "kz_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

#if KZ_LINK_CHANNEL
// Checks the log, the device classes and device control of whichever build is compiled; the three
// constants here cover its names and types. The log tests compare what lands in a file or on
// standard output. The link tests start a simulated chip, open the host driver on its node and use
// the log file as a witness: messages show what the driver and its listener thread did, and
// waiting for one keeps a test in step with that thread. Both fixtures change the shared logger,
// so their TearDown sets it back.
const char *const kOpPrefix = "ZUROZO_";
const CHANNEL_TYPE_E kHostType = CHANNEL_SDIO_MASTER;
const CHANNEL_TYPE_E kOtherType = CHANNEL_SDIO_SLAVE;
#else
const char *const kOpPrefix = "SLAVE_";
const CHANNEL_TYPE_E kHostType = CHANNEL_SDIO;
const CHANNEL_TYPE_E kOtherType = CHANNEL_DUMMY;
#endif

// Polls once per millisecond and has no time limit, so a condition that stays false hangs the test
// instead of failing it.
void waitUntil(const std::function<bool()> &done)
{
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string readFile(const std::string &path)
{
    // Binary mode keeps CR LF as written. A file that can't be opened reads as an empty string, so
    // checks for missing text pass on it as well.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The lines of a log file (CR LF kept), without the channel variant's banner.
std::vector<std::string> fileLines(const std::string &path)
{
    std::string text = readFile(path);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find('\n', at);
        // Cuts just after the line feed. A last piece without one still becomes a line, so a torn
        // write shows up in the comparisons.
        e = e == std::string::npos ? text.size() : e + 1;
        lines.push_back(text.substr(at, e - at));
        at = e;
    }
#if KZ_LINK_CHANNEL
    // Dropping the banner gives a line the same index in both builds, so the tests below can share
    // their expectations.
    if (!lines.empty() && lines[0].find(" Build time: ") != std::string::npos)
        lines.erase(lines.begin());
#endif
    return lines;
}

// Standard output of a call.
std::string stdoutOf(const std::function<void()> &call)
{
    // Text already buffered by stdio must go to the real output before descriptor 1 is switched,
    // or it would end up in the captured text.
    fflush(stdout);
    char name[] = "/tmp/kz_link_outXXXXXX";
    int tmp = mkstemp(name);
    int saved = dup(1);
    // Redirecting the descriptor catches both printf and the logger, which writes to STDOUT_FILENO
    // directly and would bypass a change to the stdio stream.
    dup2(tmp, 1);
    call();
    // Pushes out what the call left in the stdio buffer while descriptor 1 still points to the
    // temporary file.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(tmp);
    std::string out = readFile(name);
    unlink(name);
    return out;
}

std::string blanks(size_t n)
{
    return std::string(n, ' ');
}

class LinkLog : public ::testing::Test {
protected:
    // Starts with the echo off and level 6, the level at which the drivers log their data, so
    // dumps reach the file. The tests then vary level, echo and dump limit from this known state.
    void SetUp() override
    {
        path = root.path("/link.log");
        log = KZ_LOG();
        log->ActivePrint2Console(KZ_FALSE);
        log->SetMaxDumpLines(16);
        ASSERT_EQ(log->Open(path.c_str(), "w", 6), 1);
    }
    // The logger outlives the test, so level, echo and dump limit are set to fixed values again
    // and the file is closed while its temporary directory still exists.
    void TearDown() override
    {
        log->Close();
        log->SetLevel(4);
        log->ActivePrint2Console(KZ_TRUE);
        log->SetMaxDumpLines(16);
    }
    kztest::TempRoot root;
    std::string path;
    CKzLog *log = nullptr;
};

TEST_F(LinkLog, DumpGoldens)
{
    uint8_t data[1024];
    // Gives 0x30 to 0x6F, all printable, so the two bytes changed below are the ones that must
    // appear as dots in the text column.
    for (unsigned i = 0; i < sizeof data; i++)
        data[i] = uint8_t(0x30 + i % 64);
    data[1] = 0x00;
    data[2] = 0x7f;
    const std::string line0 = blanks(26) + "00000000h: 30 00 7F 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  0..3456789:;<=>?\r\n";
    // The 17th byte is 0x30 + 16 = 0x40, the character @. The 15 empty cells take 3 columns
    // apiece, hence 45 blanks, while their places in the text column are filled with dots.
    const std::string line1 = blanks(26) + "00000010h: 40 " + blanks(45) + " @...............\r\n";
    // The rows cover an empty buffer, a partial last line, a dump cut by the limit and a limit of
    // 0, which shows all 64 lines. Direction 9 stands for the numbers without a case of their own,
    // which get the outgoing arrow.
    struct {
        unsigned size;
        unsigned dir;
        unsigned max;
        std::vector<std::string> lines; // after the header
        const char *head;
    } rows[] = {
        {0, 0, 16, {}, nullptr},
        {17, 1, 16, {line0, line1}, "<-- 17(0x00000011) Bytes\r\n"},
        {1024, 3, 16, {}, "<<- 1024(0x00000400) Bytes\r\n"},
        {1024, 9, 0, {}, "--> 1024(0x00000400) Bytes\r\n"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.size);
        log->Close();
        // Reopening with mode w empties the file, so a row sees just its own output.
        ASSERT_EQ(log->Open(path.c_str(), "w", 6), 1);
        log->SetMaxDumpLines(r.max);
        log->LogBufData(6, data, r.size, r.dir);
        auto lines = fileLines(path);
        if (!r.head) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_FALSE(lines.empty());
        // The header is an ordinary message, so 25 characters of prefix and one blank precede it;
        // the dump lines start with 26 blanks to line up below its text.
        EXPECT_EQ(lines[0].substr(26), r.head);
        unsigned total = (r.size + 15) / 16;
        unsigned shown = r.max && total > r.max ? r.max : total;
        // One header, the shown lines and, if some were left out, one tail: 1024 bytes with limit
        // 16 make 1 + 16 + 1 = 18 lines.
        ASSERT_EQ(lines.size(), 1 + shown + (shown < total ? 1 : 0));
        for (unsigned i = 0; i < shown; i++) {
            EXPECT_EQ(lines[1 + i].size(), size_t(KZ_LOG_DUMP_LINE_LEN));
            char off[16];
            snprintf(off, sizeof off, "%08xh: ", i * 16);
            EXPECT_EQ(lines[1 + i].substr(0, 37), blanks(26) + off);
        }
        if (!r.lines.empty()) {
            EXPECT_EQ(lines[1], r.lines[0]);
            EXPECT_EQ(lines[2], r.lines[1]);
        }
        if (shown < total) {
            // 1024 bytes are 64 lines, of which 16 are shown. The tail carries the offset of the
            // last one, 63 * 16 = 1008 = 0x3f0.
            EXPECT_EQ(lines.back(), blanks(26) + "000003f0h: ... omitted 48 lines ...\r\n");
        }
    }
}

// Three of the seven calls get through level 3: the raw text at 3, the formatted one at 2 and the
// overlong one at 1. The null text is dropped without a line although its level would pass.
TEST_F(LinkLog, LevelsPrefixAndLongLines)
{
    log->SetLevel(3);
    log->LogRawStrA(3, "three");
    log->LogRawStrA(4, "four");
    log->LogFmtStrA(2, "two %d", 2);
    log->LogFmtStrA(5, "five %d", 5);
    log->LogBufData(5, "xy", 2, 0); // above the level: nothing, not even the header
    log->LogRawStrA(1, nullptr);
    log->LogFmtStrA(1, "%s", std::string(5000, 'm').c_str());
    auto lines = fileLines(path);
    ASSERT_EQ(lines.size(), 3u);
    std::regex prefix(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\] )");
    for (auto &l : lines)
        EXPECT_TRUE(std::regex_search(l, prefix)) << l;
    EXPECT_EQ(lines[0].substr(25), " three\r\n");
    EXPECT_EQ(lines[1].substr(25), " two 2\r\n");
    // Cut inside the message: the prefix, the blank and CR LF stay.
    EXPECT_EQ(lines[2].size(), size_t(KZ_LOG_LINE_MAX - 1));
    EXPECT_EQ(lines[2].substr(lines[2].size() - 3), "m\r\n");
    EXPECT_EQ(strlen(log->GetTimePrefix()), size_t(KZ_LOG_PREFIX_LEN));
    // Level 0 writes nothing.
    log->SetLevel(0);
    // Level 0 would pass a plain comparison with a limit of 0, so this call shows that the limit 0
    // is handled as a case of its own.
    log->LogRawStrA(0, "zero");
    log->LogRawStrA(1, "one");
    EXPECT_EQ(fileLines(path).size(), 3u);
}

// Goes through the ways Open can end: no path, level 0, a path that can't be created and a good
// path. The two builds differ in the banner, in the error text and in whether the echo works
// without a file.
TEST_F(LinkLog, OpenForms)
{
    log->Close();
    EXPECT_EQ(log->Open(nullptr, "w", 4), 0);
    std::string none = root.path("/none.log");
    // Level 0 counts as success but creates no file, which the next check confirms.
    EXPECT_EQ(log->Open(none.c_str(), nullptr, 0), 1);
    EXPECT_FALSE(root.exists("/none.log"));
    std::string bad = root.path("/no/such/dir/x.log");
    std::string out = stdoutOf([&] { EXPECT_EQ(log->Open(bad.c_str(), "w", 4), 0); });
    log->ActivePrint2Console(KZ_TRUE);
    // No file is open at this point. The channel build took its level in the failed Open and
    // echoes the message; the other build requires a file and stays silent.
    std::string echoed = stdoutOf([&] { log->LogFmtStrA(1, "before open %d", 1); });
#if KZ_LINK_CHANNEL
    EXPECT_NE(out.find(" Build time: "), std::string::npos) << out;
    EXPECT_NE(out.find("open log file failed, err: No such file or directory\n"), std::string::npos) << out;
    EXPECT_NE(echoed.find(" before open 1\r\n"), std::string::npos);
    out = stdoutOf([&] { EXPECT_EQ(log->Open(path.c_str(), nullptr, 4), 1); });
    EXPECT_NE(out.find(" Build time: "), std::string::npos);
    // The banner in the file begins with the 25-character time prefix, then come the 13 characters
    // compared here.
    EXPECT_EQ(readFile(path).substr(25, 13), " Build time: ");
#else
    EXPECT_EQ(out, "");
    EXPECT_EQ(echoed, ""); // no file: nothing, even with the echo on
    EXPECT_EQ(log->Open(path.c_str(), nullptr, 4), 1);
    EXPECT_EQ(readFile(path), "");
#endif
    // With a file open and the echo on, the same line has to arrive in both places, in both
    // builds.
    echoed = stdoutOf([&] { log->LogRawStrA(4, "both"); });
    EXPECT_EQ(echoed.substr(25), " both\r\n");
    EXPECT_EQ(fileLines(path).back().substr(25), " both\r\n");
    EXPECT_EQ(CMemMgr::Malloc(0), nullptr);
    CMemMgr::Free(nullptr);
    uint8_t *p = static_cast<uint8_t *>(CMemMgr::Calloc(64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] | p[63], 0);
    CMemMgr::Free(p);
}

// Lines of different threads may alternate, but none may be torn or mixed. The count shows that no
// line is lost, and the patterns show that the lines are whole.
TEST_F(LinkLog, FourThreadsLeaveEveryLineWhole)
{
    log->SetLevel(6);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, this] {
            uint8_t data[40];
            memset(data, 'a' + t, sizeof data);
            for (int i = 0; i < 100; i++) {
                log->LogFmtStrA(4, "thread %d line %d %s", t, i, std::string(200, char('a' + t)).c_str());
                log->LogBufData(6, data, sizeof data, 0);
            }
        });
    for (auto &th : threads)
        th.join();
    auto lines = fileLines(path);
    // Per round there is one text line, one dump header and three dump lines, as 40 bytes fill 16
    // + 16 + 8. Four threads with 100 rounds make 2000 lines.
    ASSERT_EQ(lines.size(), 4u * 100 * (1 + 1 + 3));
    // The back reference demands 200 equal letters in a row, so text of another thread inside a
    // line would break the match.
    std::regex text(R"(^\[[^\]]{23}\] (thread (\d) line \d+ ([a-d])\3{199}|--> 40\(0x00000028\) Bytes)\r\n$)");
    // Empty hex cells are three blanks, which the third dump line needs for its last eight places.
    std::regex dump(R"(^ {26}000000[0-2]0h: ([0-9A-F]{2} |   ){16} .{16}\r\n$)");
    for (auto &l : lines)
        EXPECT_TRUE(std::regex_match(l, text) || std::regex_match(l, dump)) << l;
}

// ---- device classes over the simulator ------------------------------------

struct Recorder : IDrvObserver {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<unsigned> events;
    std::function<void(unsigned)> onEvent;
    std::function<int(uint8_t *, unsigned, uint32_t *)> onData;
    // Runs on the thread that raises the event. The hook is called before the mutex is taken, so a
    // hook that blocks doesn't lock out a test reading the list, and an event is recorded only
    // after its hook has returned.
    void OnDrvEvent(unsigned event, unsigned arg) override
    {
        if (onEvent)
            onEvent(event);
        std::lock_guard<std::mutex> g(mu);
        events.push_back(event);
        cv.notify_all();
    }
    // Without a hook the answer is 0, which keeps the slave listener running; -1 would end it.
    int OnDataProc(uint8_t *buf, unsigned len, uint32_t *allowed) override
    {
        return onData ? onData(buf, len, allowed) : 0;
    }
    // Checks the count under the mutex, so events that came before the call count too and a
    // notification can't be missed between check and wait.
    void waitEvents(size_t n)
    {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return events.size() >= n; });
    }
};

class Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        logPath = root.path("/link.log");
        log = KZ_LOG();
        log->ActivePrint2Console(KZ_FALSE);
        ASSERT_EQ(log->Open(logPath.c_str(), "w", 5), 1);
        // The chip has to be there before the driver is opened, as openHost waits for the two to
        // connect.
        chip = kz_sdio_chip_listen();
        ASSERT_NE(chip, nullptr);
        attr.eType = kHostType;
        attr.pDevice = const_cast<char *>(KZ_SDIO_HOST_NODE);
    }
    // The driver is closed first, which joins its listener thread; then the simulator, the chip
    // and finally the log go away, so the driver can log until its end.
    void TearDown() override
    {
        if (drv) {
            drv->Close();
            CDrvFactory::DestoryObject(drv);
        }
        kz_sdio_sim_unload();
        kz_sdio_chip_close(chip);
        log->Close();
        log->SetLevel(4);
        log->ActivePrint2Console(KZ_TRUE);
        // Undoes the faster clock that a test may have set, so that it doesn't carry over to the
        // next one.
        kz_clock_set_speed(1.0);
    }
    bool logHas(const std::string &text) { return readFile(logPath).find(text) != std::string::npos; }
    void waitLog(const std::string &text)
    {
        waitUntil([&] { return logHas(text); });
    }
    // The observer is set before Open because the listener looks for it as soon as it starts. With
    // a null observer that thread quits, and requests then come from the test alone.
    void openHost(IDrvObserver *obs = nullptr)
    {
        drv = CDrvFactory::CreateObject(kHostType);
        ASSERT_NE(drv, nullptr);
        drv->SetObserver(obs);
        ASSERT_EQ(drv->Open(attr), 0);
        if (chip)
            waitUntil([&] { return kz_sdio_chip_connected(chip) == 1; });
    }
    std::string op(const char *name) { return std::string(kOpPrefix) + name; }

    kztest::TempRoot root;
    std::string logPath;
    CKzLog *log = nullptr;
    kz_sdio_chip *chip = nullptr;
    CHANNEL_ATTRIBUTE_T attr = {};
    IDrv *drv = nullptr;
};

// Walks one host driver from creation to Close: wrong type, missing node, calls on a closed device
// and finally a good open. The failed opens must leave the object usable for the last one.
TEST_F(Link, FactoryAndOpenRules)
{
    static_assert(sizeof(CHANNEL_ATTRIBUTE_T) == (sizeof(void *) == 4 ? 8 : 16), "attribute layout");
    EXPECT_EQ(CDrvFactory::CreateObject(CHANNEL_TYPE_E(2)), nullptr);
    IDrv *none = nullptr;
    CDrvFactory::DestoryObject(none);
    EXPECT_EQ(none, nullptr);
#if KZ_LINK_CHANNEL
    IDrv *slave = CDrvFactory::CreateObject(CHANNEL_SDIO_SLAVE);
    ASSERT_NE(slave, nullptr);
    CDrvFactory::DestoryObject(slave);
    EXPECT_EQ(slave, nullptr);
#else
    IDrv *dummy = CDrvFactory::CreateObject(CHANNEL_DUMMY); // the boot side without hardware
    ASSERT_NE(dummy, nullptr);
    CDrvFactory::DestoryObject(dummy);
#endif
    drv = CDrvFactory::CreateObject(kHostType);
    ASSERT_NE(drv, nullptr);
    CHANNEL_ATTRIBUTE_T wrong = attr;
    wrong.eType = kOtherType;
    EXPECT_EQ(drv->Open(wrong), -1);
    EXPECT_TRUE(logHas("current device is not SDIO\r\n"));
    // Three tries 10 ms apart on the platform clock.
    CHANNEL_ATTRIBUTE_T missing = attr;
    missing.pDevice = const_cast<char *>("/dev/no_such_sdio");
    uint64_t t0 = kz_clock_us();
    EXPECT_EQ(drv->Open(missing), -1);
    // The wait also follows the third failure, so three times 10 ms, 30000 us, is the lower bound.
    EXPECT_GE(kz_clock_us() - t0, 30000u);
    EXPECT_TRUE(logHas("open /dev/no_such_sdio fail, No such file or directory\r\n"));
    unsigned w = 0;
    EXPECT_EQ(drv->IoCtl(SDIO_OP_TIMEOUT_SET, &w), -1);
    // On a closed device Write answers 0 while Read and IoCtl answer -1; the three checks pin that
    // difference.
    EXPECT_EQ(drv->Write(reinterpret_cast<uint8_t *>(&w), 4, 0), 0);
    EXPECT_EQ(drv->Read(reinterpret_cast<uint8_t *>(&w), 4, 0), -1);
    EXPECT_TRUE(logHas("device is not open!\r\n"));
    // Opened: the listener without an observer ends at once.
    ASSERT_EQ(drv->Open(attr), 0);
    EXPECT_TRUE(logHas("open /dev/sdio_host success\r\n"));
    waitLog("no observer, quit listener thread!\r\n");
    CHANNEL_ATTRIBUTE_T got[2] = {};
    // The result is -1 although the attribute is copied, so the following checks look at the
    // contents.
    EXPECT_EQ(drv->GetProperty(0, sizeof got[0], &got[0]), -1);
    EXPECT_EQ(got[0].eType, kHostType);
    EXPECT_EQ(got[0].pDevice, attr.pDevice);
    EXPECT_EQ(drv->SetProperty(0, 0, nullptr), -1);
    EXPECT_EQ(drv->Write(nullptr, 4, 0), 0);
    EXPECT_TRUE(logHas("buf is nil or size(4) is 0\r\n"));
    EXPECT_EQ(drv->Close(), 0);
    EXPECT_TRUE(logHas("Close device\r\n"));
}

TEST_F(Link, OperationsLogTheirVariantsNames)
{
    openHost();
    unsigned w = 0;
    // A request that returns a value: the word starts at 0 and must come back as 5000.
    EXPECT_EQ(drv->IoCtl(SDIO_OP_TIMEOUT_SET, &w), 0);
    EXPECT_EQ(w, 5000u);
    EXPECT_TRUE(logHas("ioctl (" + op("TIMEOUT_SET") + ") success\r\n"));
    EXPECT_EQ(drv->IoCtl(SDIO_OP_POWER_EN, &w), -1);
    EXPECT_TRUE(logHas("ioctl (" + op("POWER_EN") + ") failure, Invalid argument\r\n"));
    // GPIO_SET is number 13, the first one past the host table. It belongs to the slave driver, so
    // the host driver refuses it before it reaches the device.
    EXPECT_EQ(drv->IoCtl(SDIO_OP_GPIO_SET, nullptr), -1);
    EXPECT_TRUE(logHas("ioctl (cmd: 13) not support\r\n"));
    EXPECT_EQ(drv->IoCtl(15, nullptr), -1);
    EXPECT_TRUE(logHas("ioctl (cmd: 15) not support\r\n"));
#if KZ_LINK_CHANNEL
    EXPECT_EQ(drv->IoCtl(SDIO_OP_SDIO_INIT, nullptr), 0); // bound at load: the chip was there
    EXPECT_TRUE(logHas("ioctl (ZUROZO_SDIO_INIT) success\r\n"));
#else
    EXPECT_EQ(drv->IoCtl(SDIO_OP_SDIO_INIT, nullptr), -1);
    EXPECT_TRUE(logHas("ioctl (cmd: 14) not support\r\n"));
#endif
    // Both lists are written out again in the order of the operation numbers, so a row swapped in
    // the driver's table makes the comparison fail at its index.
    const char *names[] = {"READ_WAIT", "POWER_EN",  "CLK19M2",    "RESET_ISP",   "WAKEUP_ISP",
                           "REPORT_STAT", "SLEEP_STATUS", "SYNC_DL", "SDIO_CHECK", "TIMEOUT_SET",
                           "TURN_DEBUG", "ENABLE_SDIO_IO", "CLEAR_GPIO_IRQ"};
    const unsigned long reqs[] = {ZUROZO_READ_WAIT,  ZUROZO_POWER_EN,    ZUROZO_CLK19M2,      ZUROZO_RESET_ISP,
                                  ZUROZO_WAKEUP_ISP, ZUROZO_REPORT_STAT, ZUROZO_SLEEP_STATUS, ZUROZO_SYNC_DL,
                                  ZUROZO_SDIO_CHECK, ZUROZO_TIMEOUT_SET, ZUROZO_TURN_DEBUG,   ZUROZO_ENABLE_SDIO_IO,
                                  ZUROZO_CLEAR_GPIO_IRQ};
    for (unsigned i = 0; i < 13; i++) {
        unsigned long req = 0;
        const char *name = nullptr;
        ASSERT_TRUE(KzSdioHostOp(i, &req, &name));
        EXPECT_EQ(req, reqs[i]);
        EXPECT_EQ(name, op(names[i]));
    }
}

TEST_F(Link, ListenerDecodesTheStatus)
{
    Recorder obs;
    std::mutex gate;
    // Taken by the test thread. The listener will block on it in its first callback, which gives
    // the test time to raise two lines before the next status is read.
    gate.lock(); // holds the listener in its first event
    obs.onEvent = [&](unsigned) {
        static std::atomic<bool> first{true};
        if (first.exchange(false)) {
            gate.lock();
            gate.unlock();
        }
    };
    openHost(&obs);
    // Counts the reports of one status value in the log. The driver writes that line before it
    // calls the observer, so a report can be seen even while the callback is still held.
    auto reports = [&](int status) {
        std::string text = readFile(logPath), line = op("REPORT_STAT") + " status = " + std::to_string(status);
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n++;
        return n;
    };
    kz_sdio_chip_notify(chip);
    waitUntil([&] { return reports(1) == 1; });
    // While the listener is held in that event both lines rise: the next
    // report is 3.
    kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_NOTIFY);
    kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_RESET_OUT);
    // Lets the listener go on; by now both edges have been raised, so its next report combines
    // them.
    gate.unlock();
    waitUntil([&] { return reports(3) == 1; });
    kz_sdio_chip_panic(chip);
    waitUntil([&] { return reports(2) == 1; });
    kz_sdio_chip_notify(chip);
    waitUntil([&] { return reports(1) == 2; });
#if KZ_LINK_CHANNEL
    // 1: notify; 3: panic only; 2: panic; 1: notify.
    obs.waitEvents(4);
    std::vector<unsigned> want = {DRV_EVENT_NOTIFY, DRV_EVENT_PANIC, DRV_EVENT_PANIC, DRV_EVENT_NOTIFY};
    EXPECT_TRUE(logHas("ZurOZO is panic!\r\n"));
    EXPECT_TRUE(logHas("slave notify event is received\r\n"));
#else
    // Bit 0 is the panic; bit 1 is not looked at.
    obs.waitEvents(3);
    std::vector<unsigned> want = {DRV_EVENT_PANIC, DRV_EVENT_PANIC, DRV_EVENT_PANIC};
    EXPECT_TRUE(logHas("slave is panic!\r\n"));
#endif
    // Close joins the listener, so no further event can be added while the list is compared.
    drv->Close();
    std::lock_guard<std::mutex> g(obs.mu);
    EXPECT_EQ(obs.events, want);
}

// ---- device control ---------------------------------------------------------

std::vector<std::string> boardLines()
{
    std::vector<std::string> out;
    std::istringstream in(readFile(kz_command_log_path()));
    std::string l;
    while (std::getline(in, l)) {
        size_t at = l.find("board: sdio ");
        if (at != std::string::npos)
            out.push_back(l.substr(at + 12));
    }
    return out;
}

uint32_t clockRegister()
{
    uint32_t v = 0;
    kz_osal_user_reg_read(KZ_SDIO_SIM_CLK_REG, &v);
    return v;
}

TEST_F(Link, DeviceControlOverTheSimulator)
{
    openHost();
    waitUntil([&] { return kz_sdio_chip_connected(chip) == 1; });
    CDevCtrl ctl;
    // Without a driver attached, Reset has to fail with its own code and not touch the null
    // pointer.
    EXPECT_EQ(ctl.Reset(), KZ_DEVCTRL_RESULT(DEVCTRL_ERR_NO_DRIVER));
    ctl.m_pDrv = drv;
    // Bound at load: a wait for its removal polls once and times out.
    EXPECT_EQ(ctl.CheckDevice(KZ_FALSE, 0), KZ_DEVCTRL_RESULT(DEVCTRL_ERR_PRESENCE_TIMEOUT));
    EXPECT_FALSE(logHas("device is removed."));
    EXPECT_TRUE(logHas("Check device removed timeout.\r\n"));
    // The board log already holds entries from opening the device. Remembering its length lets the
    // comparison below cover just those that Reset adds.
    size_t before = boardLines().size();
    ASSERT_EQ(ctl.Reset(), KZ_DEVCTRL_RESULT(DEVCTRL_OK));
    EXPECT_EQ(kz_sdio_sim_bound(), 1);
    // The register reads 0x130 with the clock on and 0x30 after it was switched off, so the two
    // values differ in bit 8.
    EXPECT_EQ(clockRegister(), 0x130u);
    waitUntil([&] { return kz_sdio_chip_reset_level(chip) == 1; });
    auto lines = boardLines();
    std::vector<std::string> got(lines.begin() + long(before), lines.end());
#if KZ_LINK_CHANNEL
    std::vector<std::string> want = {"reset 0", "rescan 1", "function unbound", "reset 1", "rescan 1",
                                     "function bound"};
#else
    // This build issues more rescan steps around the same core: reset low, function unbound, reset
    // high, function bound.
    std::vector<std::string> want = {"reset 0",  "rescan 2", "rescan 1", "function unbound", "reset 1",
                                     "rescan 4", "rescan 5", "rescan 3", "rescan 1",         "function bound"};
#endif
    EXPECT_EQ(got, want);
    EXPECT_TRUE(logHas("device is removed.\r\n"));
    EXPECT_TRUE(logHas("device is plugin.\r\n"));
    EXPECT_EQ(ctl.CheckDevice(KZ_TRUE, 0), KZ_DEVCTRL_RESULT(DEVCTRL_OK));

    // The driver has no power request: PowerOn fails before touching
    // anything, PowerOff after the reset line and the clock.
    before = boardLines().size();
    EXPECT_EQ(ctl.PowerOn(), KZ_DEVCTRL_RESULT(DEVCTRL_ERR_POWER));
    EXPECT_EQ(boardLines().size(), before);
    EXPECT_EQ(clockRegister(), 0x130u);
    EXPECT_EQ(ctl.PowerOff(), KZ_DEVCTRL_RESULT(DEVCTRL_ERR_POWER));
    EXPECT_EQ(clockRegister(), 0x30u);
    EXPECT_EQ(kz_sdio_sim_gpio_level(KZ_SDIO_SIM_GPIO_RESET), 0);
    EXPECT_TRUE(logHas("pull system reset pin to low\r\n"));
    EXPECT_TRUE(logHas("clk off\r\n"));
    EXPECT_TRUE(logHas("power off\r\n"));
#if KZ_LINK_CHANNEL
    unsigned high = 1;
    // PowerOff left the reset line low and the clock off. Both are raised again, so that
    // PowerCycle can be seen to switch off the clock and leave the reset line high.
    ASSERT_EQ(drv->IoCtl(SDIO_OP_RESET_ISP, &high), 0);
    unsigned on = 1;
    ASSERT_EQ(drv->IoCtl(SDIO_OP_CLK19M2, &on), 0);
    EXPECT_EQ(ctl.PowerCycle(), KZ_DEVCTRL_RESULT(DEVCTRL_ERR_POWER)); // clock off, then the power request
    EXPECT_EQ(clockRegister(), 0x30u);
    EXPECT_EQ(kz_sdio_sim_gpio_level(KZ_SDIO_SIM_GPIO_RESET), 1);
    EXPECT_EQ(ctl.WakeUp(), KZ_DEVCTRL_RESULT(DEVCTRL_OK));
    waitUntil([&] { return kz_sdio_chip_wakes(chip) == 1; });
#endif
    // Without the MMC host's attribute: the attribute code, after the
    // reset line went low and the clock off.
    ASSERT_EQ(kz_dev_unregister(KZ_MMC_RESCAN_ATTR), 0);
    EXPECT_EQ(ctl.Reset(), KZ_DEVCTRL_RESULT(DEVCTRL_ERR_ATTR));
    EXPECT_TRUE(logHas("open " KZ_MMC_RESCAN_ATTR " fail\r\n"));
    EXPECT_EQ(kz_sdio_sim_gpio_level(KZ_SDIO_SIM_GPIO_RESET), 0);
}

TEST_F(Link, ResetWithoutARunningChipTimesOutItsPresenceWait)
{
    kz_sdio_chip_close(chip);
    // The null pointer tells openHost not to wait for a connection and keeps TearDown from closing
    // the same chip twice.
    chip = nullptr;
    openHost();
    CDevCtrl ctl;
    ctl.m_pDrv = drv;
    // Speeds up the platform clock by 40, so a presence wait of 2000 ms on that clock doesn't hold
    // up the test run for as long. The elapsed time below is measured on the same clock.
    kz_clock_set_speed(40.0);
    uint64_t t0 = kz_clock_ms();
    EXPECT_EQ(ctl.Reset(), KZ_DEVCTRL_RESULT(DEVCTRL_ERR_PRESENCE_TIMEOUT));
    EXPECT_GE(kz_clock_ms() - t0, 2000u);
    EXPECT_TRUE(logHas("Check device plugin timeout.\r\n"));
}

#if KZ_LINK_CHANNEL

// The chip's side through CSDIO_S on the chip's own device, the host's
// through CSDIO_M: each host block comes back with its first byte changed.
TEST_F(Link, BlocksEchoedThroughTheSlaveDriver)
{
    ASSERT_EQ(kz_sdio_chip_slave_node(chip, "/dev/kz_sdio_slave"), 0);
    Recorder slaveObs;
    IDrv *slave = CDrvFactory::CreateObject(CHANNEL_SDIO_SLAVE);
    ASSERT_NE(slave, nullptr);
    // Counted on the slave's listener thread and read by the test thread, hence atomic.
    std::atomic<int> blocks{0};
    std::atomic<int> gates{0};
    slaveObs.onData = [&](uint8_t *buf, unsigned len, uint32_t *allowed) {
        // The block with the text exit is a convention of this test; the driver just sees the -1
        // and ends its listener.
        if (len == 4 && memcmp(buf, "exit", 4) == 0)
            return -1;
        // A bad buffer keeps the right to answer; the second answer is refused.
        if (slave->Write(nullptr, 0, 0) == 0 && *allowed == 1)
            gates++;
        buf[0] ^= 0xff;
        // The one permitted answer for this block. It uses up the permission, so the Write after
        // it must return -1 and leave the flag at 0.
        int n = slave->Write(buf, len, 0);
        if (slave->Write(buf, len, 0) == -1 && *allowed == 0)
            gates++;
        blocks++;
        return n == int(len) ? 0 : -1;
    };
    slave->SetObserver(&slaveObs);
    CHANNEL_ATTRIBUTE_T sattr = {CHANNEL_SDIO_SLAVE, const_cast<char *>("/dev/kz_sdio_slave")};
    ASSERT_EQ(slave->Open(sattr), 0);
    uint8_t one = 1;
    // Called from the test thread, so the thread check refuses it whatever the write permission
    // says.
    EXPECT_EQ(slave->Write(&one, 1, 0), -1); // not the listener thread
    EXPECT_TRUE(logHas("slave write operation not allowed in other threads!\r\n"));
    EXPECT_EQ(slave->IoCtl(SDIO_OP_READ_WAIT, nullptr), -1);
    EXPECT_TRUE(logHas("ioctl (cmd: 0) not support\r\n"));

    // No observer is passed, so no host listener competes for the status that the test reads
    // itself further down.
    openHost();
    CDevCtrl ctl;
    ctl.m_pDrv = drv;
    ASSERT_EQ(ctl.Reset(), KZ_DEVCTRL_RESULT(DEVCTRL_OK));
    // Both sizes have to arrive in a single callback, since the counts below expect one call per
    // block; the slave's receive buffer must therefore hold at least 65536 bytes.
    for (unsigned size : {1024u, 65536u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> out(size), back(size);
        for (unsigned i = 0; i < size; i++)
            out[i] = uint8_t(i * 31 + size);
        ASSERT_EQ(drv->Write(out.data(), size, 0), int(size));
        // Waits for the slave's answer to be announced before reading it, as the answer is
        // produced on another thread.
        ASSERT_EQ(drv->IoCtl(SDIO_OP_READ_WAIT, nullptr), 0);
        ASSERT_EQ(drv->Read(back.data(), size, 0), int(size));
        // Applies the slave's change to the sent data, so the comparison proves that the block
        // went through the callback and that the other bytes came back unchanged.
        out[0] ^= 0xff;
        EXPECT_EQ(back, out);
        // The read itself asks for the interrupt the next wait takes.
        ASSERT_EQ(drv->IoCtl(SDIO_OP_READ_WAIT, nullptr), 0);
    }
    EXPECT_EQ(blocks.load(), 2);
    // Two checks succeed per block, the refused empty buffer and the refused second answer, and
    // with two blocks that makes four.
    EXPECT_EQ(gates.load(), 4);
    EXPECT_TRUE(logHas("slave write operation not allowed multiple times!\r\n"));
    // The slave raises notify; the host's listener is not running (no
    // observer), so the event waits in the driver.
    EXPECT_EQ(slave->IoCtl(SDIO_OP_GPIO_SET, nullptr), 0);
    EXPECT_TRUE(logHas("ioctl (KZ_SDIO_SLAVE_GPIO_SET) success\r\n"));
    unsigned s = 0;
    // Repeats the request until the status is exactly the notify bit, since the signal takes its
    // own time to reach the host's side.
    waitUntil([&] { return drv->IoCtl(SDIO_OP_REPORT_STAT, &s) == 0 && s == ZUROZO_STAT_NOTIFY; });
    // The exit block ends the slave's listener.
    uint8_t exitBlock[4] = {'e', 'x', 'i', 't'};
    ASSERT_EQ(drv->Write(exitBlock, 4, 0), 4);
    waitLog("recv exit msg from master, quit listener thread\r\n");
    // The thread has ended by itself but still has to be joined, which Close does before the
    // object is deleted.
    slave->Close();
    CDrvFactory::DestoryObject(slave);
}

#endif

} // namespace
