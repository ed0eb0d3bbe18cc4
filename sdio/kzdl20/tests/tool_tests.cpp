// The library's exports, the kzdl20 tool's command line, and downloads end
// to end: the tool and the simulated boot loader in two processes.
#include "dl_test_util.h"
#include "kzdl20.h"

#include "kz_sdio_host_ioctl.h"
#include "kz_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace dltest;

namespace {

// Lists the library's dynamic symbols, then runs the kzdl20 program as a child process in a
// scratch folder and compares exit status, output and log with fixed values. The Tool fixture
// carries the state: makePackage writes fw.pac and keeps the builder's printout, which
// expectStored later uses to cut each image out of the package and compare it with what the loader
// stored. A download case builds the package, starts the loader, runs the tool, and then waits for
// the loader's own exit before it reads the store. The last case calls the library's entries
// inside the test process instead.
TEST(Library, ExportsItsEntriesAndNothingElse)
{
    int status = -1;
    // The third column of nm's output is the symbol name. A pipeline reports the status of its
    // last command, so a failure of nm shows in the compared text rather than in status.
    std::string out = kztest::run(std::string(KZDL20_NM) + " -D --defined-only '" + KZ_BINARY_DIR +
                                      "/lib/libkzdl20.so' | awk '{print $3}' | sort",
                                  &status);
    ASSERT_EQ(status, 0) << out;
    // The order is that of byte values: K, then the underscore, then c. The mangled name spells
    // Download(const string &, const string &, int, const string &, int, int) with the C++11
    // string ABI, so changing a parameter's type or that ABI fails here.
    EXPECT_EQ(out, "KZ_DL20\n"
                   "_Z8DownloadRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_iS6_ii\n"
                   "crc16\n"
                   "crc16_table\n");
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tool runs inside this folder, which is why the cases name the package plainly as
        // fw.pac and find kzdl20.log beside it.
        dir = root.dir() + "/work";
        mkdir(dir.c_str(), 0755);
        // Only the path is set here. The file must not exist yet, because its appearance is what
        // lets the tool's clock run.
        clockRuns = root.dir() + "/kzdl20_clock_runs";
    }
    void TearDown() override
    {
        // A positive pid means the loader was started and not yet reaped. loaderStatus sets it
        // back to -1, so a pid the system may have given to another process is never signalled
        // here.
        if (loader > 0) {
            kill(loader, SIGTERM);
            waitpid(loader, nullptr, 0);
        }
    }
    // A package of an FDL and two CODE images of `size` bytes each.
    void makePackage(size_t size, const std::string &opts = "--check 1")
    {
        // The three sizes differ so that mixed-up images cannot match: a size of 4096 gives 1357
        // bytes for the FDL (4096 / 4 + 333), 4096 for a.bin and 4097 for b.bin.
        images = {pattern(size / 4 + 333, 1), pattern(size, 2), pattern(size + 1, 3)};
        writeFile(dir + "/fdl.bin", images[0]);
        writeFile(dir + "/a.bin", images[1]);
        writeFile(dir + "/b.bin", images[2]);
        std::vector<std::string> o;
        std::istringstream in(opts);
        // Options are split at white space, so an option value cannot contain a blank.
        for (std::string w; in >> w;)
            o.push_back(w);
        // This address differs from the builder's default of 0x40000000, so finding it in the
        // loader's reset.txt shows that it came from the package.
        o.push_back("--reset");
        o.push_back("0x40000800");
        std::string out;
        // A failed ASSERT returns from this helper only; the calling case goes on. The INIT line
        // has no image, so four entries yield three stored images.
        ASSERT_EQ(buildPac(dir,
                           "INIT INIT none 0 0 1\n"
                           "FDL FDL fdl.bin 0x40000000 1 1\n"
                           "CODE CODE a.bin 0x80000000 1 1\n"
                           "CODE2 CODE b.bin 0x80800000 1 1\n",
                           dir + "/fw.pac", o, &out),
                  0)
            << out;
        pacOut = out;
    }
    std::string kzdl20(const std::vector<std::string> &args, int *status, const std::string &env = "")
    {
        return runIn(dir, bin("kzdl20"), args, status, env);
    }
    // The tool against the loader, another process: each read of the bus
    // waits for the loader's answer up to 100 ms of platform time, which a
    // loaded host could let pass before it runs the loader. The tool's clock
    // stands (KZ_CLOCK_PUMP), moved only to end its sleeps, until the case
    // makes the file clockRuns.
    std::string kzdl20Pumped(const std::vector<std::string> &args, int *status)
    {
        return kzdl20(args, status, "KZ_CLOCK_PUMP=" + clockRuns);
    }
    void startLoader(const std::vector<std::string> &args)
    {
        loaderOut = root.dir() + "/loader.out";
        loader = kztest::startProgramTo(bin("kz_sdio_bootloader"), loaderOut, args);
        ASSERT_GT(loader, 0);
        // Waiting for the loader's own message keeps the tool from starting before anybody
        // listens. The limit is 60 s.
        ASSERT_TRUE(kztest::waitUntil([&] { return readFile(loaderOut).find("listening\n") != std::string::npos; },
                                      60000))
            << readFile(loaderOut);
    }
    // The loader's exit status once it ended by itself.
    int loaderStatus()
    {
        // waitpid blocks without a limit, so the cases call this only for a loader started with
        // --once and after the tool has succeeded. A loader ended by a signal gives -1, which no
        // case accepts as success.
        int st = 0;
        if (waitpid(loader, &st, 0) != loader)
            return -1;
        loader = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string log() const { return readFile(dir + "/kzdl20.log"); }

    kztest::TempRoot root;
    std::string dir, pacOut, loaderOut, clockRuns;
    std::vector<Bytes> images;
    pid_t loader = -1;
};

TEST_F(Tool, CommandLines)
{
    makePackage(4096);
    const std::string version = "ZIDIDAD_O0.21.0_20230425192440 (";
    // Each row holds the arguments, the exit status and a text the output must contain. A long
    // option may be shortened while it stays unique: --pa and --de are accepted, but --d fits both
    // --dev and --dmp.
    struct {
        std::vector<std::string> args;
        int status;
        const char *text;
    } rows[] = {
        {{}, 1, "need option: --pac"},
        {{"-d", "dummy"}, 1, "need option: --pac"},
        {{"-p", "fw.pac", "--lpw", "2"}, 1, "option value is invalid: --lpw=2"},
        {{"-p", "fw.pac", "--log", "7"}, 1, "option value is invalid: --log=7"},
        {{"-p", "fw.pac", "--dmp=3"}, 1, "option value is invalid: --dmp=3"},
        {{"-p", "fw.pac", "--bogus"}, 1, "undefined option: --bogus"},
        {{"-p", "fw.pac", "-x"}, 1, "undefined short option: -x"},
        {{"-p", "fw.pac", "--d", "dummy"}, 1, "ambiguous option: --d (--dev, --dmp)"},
        {{"-p"}, 1, "option needs value: -p"},
        {{"--help"}, 0, "  -p, --pac     firmware pac file path (string)"},
        {{"-?"}, 0, "  -v, --log     log level (int [=3] [0, 6])"},
        {{"-p", "fw.pac", "-d", "dummy", "--lpw", "0"}, 0, "Download success. elapsed: "},
        {{"--pa=fw.pac", "--de", "dummy", "--lpw=1", "-v4"}, 0, "Download success. elapsed: "},
        {{"-p", "missing.pac", "-d", "dummy"}, 5, "open pac file fail, No such file or directory"},
    };
    for (const auto &r : rows) {
        std::string words;
        for (const auto &a : r.args)
            words += a + " ";
        // Names the row's arguments in a failure message, since all rows share the same checks.
        SCOPED_TRACE(words);
        int status = -1;
        std::string out = kzdl20(r.args, &status);
        EXPECT_EQ(status, r.status) << out;
        EXPECT_EQ(out.compare(0, version.size(), version), 0) << out;
        EXPECT_NE(out.find(r.text), std::string::npos) << out;
        // The usage text is expected after a command line error (status 1) and after a request for
        // help (status 0). The missing package ends with 5 and is not held to it.
        const bool usage = r.status == 1 || r.args == std::vector<std::string>{"--help"} ||
                           r.args == std::vector<std::string>{"-?"};
        if (usage) {
            EXPECT_NE(out.find("usage: kzdl20 --pac=string [options] ...\noptions:\n"), std::string::npos) << out;
        }
    }
    // The version line carries the build's date and time.
    int status = -1;
    // The day is two places wide with a blank allowed in the first, so the fifth of a month
    // appears as a blank and a 5.
    std::string out = kzdl20({"--help"}, &status);
    EXPECT_TRUE(std::regex_search(out, std::regex("^ZIDIDAD_O0\\.21\\.0_20230425192440 \\([A-Z][a-z][a-z] [ 0-9][0-9] "
                                                  "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\)\n")))
        << out;
}

TEST_F(Tool, TheDummyDeviceNeedsNoChipAndLevelZeroNoLog)
{
    makePackage(70000);
    int status = -1;
    std::string out = kzdl20({"-p", "fw.pac", "-d", "dummy", "-v", "4"}, &status);
    EXPECT_EQ(status, 0) << out;
    // Log lines end in \r\n, and the pattern contains these two characters themselves.
    EXPECT_TRUE(std::regex_search(log(), std::regex("\\] Download success\\. elapsed: [0-9]+ ms\r\n"))) << log();
    EXPECT_NE(log().find("Open device: dummy\r\n"), std::string::npos);
    EXPECT_EQ(log().find("pull system reset pin"), std::string::npos); // no device control
    EXPECT_NE(out.find("Download success."), std::string::npos);       // echoed
    // The first run left a log. Without removing it, the check that level 0 writes none would find
    // the old file.
    unlink((dir + "/kzdl20.log").c_str());
    out = kzdl20({"-p", "fw.pac", "-d", "dummy", "--log", "0"}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_FALSE(exists(dir + "/kzdl20.log"));
    // Level 0 silences the echo on the output too, even for success, so the exit status alone
    // tells the result.
    EXPECT_EQ(out.find("Download"), std::string::npos);
}

// Every stored image equals its entry's bytes cut out of the package.
void expectStored(const std::string &dir, const std::string &store, const std::string &pacOut)
{
    // The builder prints eight words for an entry, "<id> <type> offset <n> size <n> load
    // 0x<addr>", and then the two-word digest line, so reading word by word keeps in step.
    std::istringstream in(pacOut);
    std::string id, type, w1, w2, w3;
    uint64_t offset, size;
    std::string load;
    int images = 0;
    std::string list = readFile(store + "/images.txt");
    while (in >> id) {
        if (id == "digest") {
            in >> w1;
            continue;
        }
        in >> type >> w1 >> offset >> w2 >> size >> w3 >> load;
        // An entry without an image, here INIT, has size 0 and leaves nothing in the store to
        // compare.
        if (size == 0)
            continue;
        images++;
        // The loader names a file after its load address without the 0x: the image for 0x80800000
        // is 80800000.bin.
        std::string name = load.substr(2) + ".bin";
        int status = -1;
        // A block size of 1 makes skip and count plain byte numbers. With four entries the first
        // image begins at 136 + 4 * 464 = 1992. cmp also fails if one side is longer, so extra
        // stored bytes are noticed.
        std::string out = kztest::run("dd if='" + dir + "/fw.pac' bs=1 skip=" + std::to_string(offset) + " count=" +
                                          std::to_string(size) + " 2>/dev/null | cmp - '" + store + "/" + name + "'",
                                      &status);
        EXPECT_EQ(status, 0) << id << ": " << out;
        EXPECT_NE(list.find(load.substr(2) + " " + std::to_string(size) + " "), std::string::npos) << list;
    }
    // Guards against an empty or cut printout, with which the loop would compare nothing and still
    // pass.
    EXPECT_EQ(images, 3);
}

TEST_F(Tool, DownloadsEveryImageByteForByte)
{
    makePackage(KZ_TEST_EMULATED ? 20000 : 200000);
    std::string store = root.dir() + "/out";
    startLoader({"--store", store, "--once"});
    int status = -1;
    std::string out = kzdl20Pumped({"-p", "fw.pac", "-v", "4"}, &status);
    ASSERT_EQ(status, 0) << out << readFile(loaderOut); // the loader ends only after a whole download
    // Reaping the loader first means it has finished with its files before they are compared.
    EXPECT_EQ(loaderStatus(), 0) << readFile(loaderOut);
    expectStored(dir, store, pacOut);
    EXPECT_EQ(readFile(store + "/reset.txt"), "0x40000800\n");
    std::string l = log();
    // These texts must match the tool's messages letter for letter, spelling included.
    for (const char *line : {"Handshaking", "Upgrading freqency", "Downloading [FDL], addr = 0x40000000, size = ",
                             "Executing [FDL]", "Connecting", "Downloading [CODE2], addr = 0x80800000",
                             "Reseting to 0x40000800", "Download success. elapsed: "})
        EXPECT_NE(l.find(line), std::string::npos) << line;
}

TEST_F(Tool, ARepeatedPieceReplacesTheOneWhoseAnswerWasSpoilt)
{
    KZ_NATIVE_ONLY("the byte-exact download and the dump cover the loader under emulation");
    makePackage(150000);
    std::string store = root.dir() + "/out";
    startLoader({"--store", store, "--once", "--corrupt-ack", "2"});
    int status = -1;
    std::string out = kzdl20Pumped({"-p", "fw.pac"}, &status);
    ASSERT_EQ(status, 0) << out << readFile(loaderOut);
    EXPECT_EQ(loaderStatus(), 0);
    expectStored(dir, store, pacOut);
    // The stored images look the same with or without a retry, so only this line shows that the
    // spoilt answer was met.
    EXPECT_NE(log().find("MidstData: retry to download (0x0)"), std::string::npos) << log();
}

TEST_F(Tool, AWatchdogOnConnectDumpsRegionThreeThenOne)
{
    makePackage(KZ_TEST_EMULATED ? 10000 : 100000);
    // Different lengths and patterns for the two regions make a swapped or shortened dump visible.
    Bytes r1 = pattern(KZ_TEST_EMULATED ? 5000 : 70000, 7), r3 = pattern(KZ_TEST_EMULATED ? 3000 : 140001, 8);
    writeFile(root.dir() + "/r1.bin", r1);
    writeFile(root.dir() + "/r3.bin", r3);
    std::string store = root.dir() + "/out";
    startLoader({"--store", store, "--once", "--watchdog", "--region1", root.dir() + "/r1.bin", "--region3",
                 root.dir() + "/r3.bin"});
    int status = -1;
    std::string out = kzdl20Pumped({"-p", "fw.pac", "--dmp", "1"}, &status);
    ASSERT_EQ(status, 0) << out << readFile(loaderOut);
    EXPECT_EQ(loaderStatus(), 0);
    std::string name = kztest::run("cd '" + dir + "' && ls vmcore.dmp.*");
    // regex_match covers the whole listing, newline included, so a second dump file would fail
    // here as well.
    EXPECT_TRUE(std::regex_match(name, std::regex("vmcore\\.dmp\\.[0-9]{14}\n"))) << name;
    // The expected dump is region three followed directly by region one, with nothing between
    // them.
    Bytes both = r3;
    both.insert(both.end(), r1.begin(), r1.end());
    writeFile(root.dir() + "/both.bin", both);
    status = -1;
    // The name still ends in ls's newline, which has to be cut off before it goes into the
    // command.
    kztest::run("cmp '" + root.dir() + "/both.bin' '" + dir + "/" + name.substr(0, name.size() - 1) + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(log().find("watchdog has been trigged"), std::string::npos);
    // The dump comes on top of the download: all three images must still arrive.
    expectStored(dir, store, pacOut);
}

TEST_F(Tool, WithoutAChipThePresenceWaitEndsIt)
{
    KZ_NATIVE_ONLY("the byte-exact download and the dump cover the loader under emulation");
    makePackage(4096);
    int status = -1;
    // No loader is started, so there is no answer that a fast clock could miss, and the speed of
    // 20 shortens the real wait.
    std::string out = kzdl20({"-p", "fw.pac"}, &status, "KZ_CLOCK_SPEED=20");
    EXPECT_EQ(status, 4) << out;
    EXPECT_NE(log().find("Check device plugin timeout.\r\n"), std::string::npos) << log();
    EXPECT_NE(log().find("download: power on or reset device fail, ret=0x4\r\n"), std::string::npos);
}

TEST_F(Tool, AFirstStageLoaderThatNeverAnswersItsConnect)
{
    KZ_NATIVE_ONLY("the byte-exact download and the dump cover the loader under emulation");
    makePackage(4096);
    // Without --once this loader is not expected to end by itself; TearDown stops it.
    startLoader({"--store", root.dir() + "/out", "--silent-connect"});
    int status = -1;
    std::string out;
    // The thread writes out and status, so neither may be read before the join. The tool runs
    // beside the test because its clock must be released in the middle of the run.
    std::thread tool([&] { out = kzdl20Pumped({"-p", "fw.pac"}, &status); });
    // Everything up to the connect is answered while the tool's clock
    // stands; then its clock runs, and the read for the connect's answer
    // waits out the bus.
    const bool unanswered = kztest::waitUntil(
        [&] { return readFile(loaderOut).find("connect left unanswered\n") != std::string::npos; }, 60000);
    // Makes the file even if the loader's message never came, as the tool could otherwise wait on
    // a standing clock and the join would not return. The ASSERT stands after the join because
    // leaving the case with a joinable thread would terminate the program.
    std::ofstream(clockRuns).put('\n');
    tool.join();
    ASSERT_TRUE(unanswered) << readFile(loaderOut);
    EXPECT_EQ(status, 10) << out;
    EXPECT_TRUE(std::regex_search(log(), std::regex("Download fail: \\[FDL\\] Wait input time out, elapsed: [0-9]+ ms")))
        << log();
}

// Gives the cases that call the library in this process a suite name of their own while reusing
// the fixture's package and folders.
class Entries : public Tool {};

TEST_F(Entries, ThePowerCycleAndTheDefaultDevice)
{
    KZ_NATIVE_ONLY("the byte-exact download and the dump cover the loader under emulation");
    makePackage(4096);
    LogFile logFile(root.dir() + "/entries.log", 4);
    kz_sdio_chip *chip = kz_sdio_chip_listen();
    ASSERT_NE(chip, nullptr);
    // The host driver has no power request: the power-off step fails.
    EXPECT_EQ(Download(dir + "/fw.pac", KZ_SDIO_HOST_NODE, KZ_FALSE, "./", KZ_TRUE, KZ_FALSE), 15);
    // The same 15 that Download returned, printed in hexadecimal.
    EXPECT_TRUE(logFile.has("download: power on or reset device fail, ret=0xF\r\n"));
    EXPECT_TRUE(logFile.has("open /dev/sdio_host success\r\n"));
    kz_sdio_sim_unload();
    kz_sdio_chip_close(chip);
    EXPECT_EQ(KZ_DL20(nullptr, nullptr, KZ_TRUE), 1);
    EXPECT_TRUE(logFile.has("pac file is nil\r\n"));
    // No chip: the default device opens, then its presence wait ends it.
    kz_clock_set_speed(20.0);
    EXPECT_EQ(KZ_DL20((dir + "/fw.pac").c_str(), nullptr, KZ_FALSE), 4);
    // The clock belongs to the whole process, so a later case would otherwise run at the raised
    // speed.
    kz_clock_set_speed(1.0);
    // One opening comes from Download and one from the KZ_DL20 call without a device name; the
    // call without a package adds none.
    EXPECT_EQ(logFile.count("open /dev/sdio_host success\r\n"), 2);
    kz_sdio_sim_unload();
}

} // namespace
