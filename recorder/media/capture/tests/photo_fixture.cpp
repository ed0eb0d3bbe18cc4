/*
 * Builds the simulated recorder around each photo test and takes it down again, checking in
 * between that resources were given back. Bring-up goes from the temporary root and log to the
 * system library, the frame pool and the card, and two flags record how far it got. The free
 * functions read and write files on the host and run sqlite3, djpeg and cjpeg, passing pictures
 * through temporary files that they remove.
 */
#include "photo_fixture.h"

#include "kz_npu_cv_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_mframe.h"
#include "kz_objt.h"
#include "kz_sys.h"

namespace phototest {

// A failed ASSERT leaves at once and gtest skips the test body but still runs TearDown. Each flag
// is therefore set only after its step succeeded.
void PhotoEnv::SetUp()
{
    KZ_NPU_CV_SetHardMode(KZ_NPU_VIRTUAL_1_1); // the NPU partitioned as the recorder runs it
    setenv("TZ", "UTC", 1);
    tzset();
    root = new kztest::TempRoot();
    log = new kztest::LogCapture();
    char buf[4096];
    oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
    ResetMediaCfg();
    ASSERT_TRUE(photosim::sysUp(maxWidth(), maxHeight()));
    sysIsUp = true;
    ASSERT_EQ(InitMFPool(), 1);
    ASSERT_TRUE(photosim::cardUp());
    cardIsUp = true;
}

// The flag makes a second call harmless, so a test may call this early and TearDown calls it
// again.
void PhotoEnv::cardDown()
{
    if (cardIsUp)
        photosim::cardDown();
    cardIsUp = false;
}

// The counters are read after the card is down but before the frame pool and the system library
// go, while they still describe what the test left behind.
void PhotoEnv::TearDown()
{
    KZ_NPU_CV_SetHardMode(-1);
    kz_clock_set_speed(1.0);
    cardDown();
    EXPECT_EQ(GetMFOutstanding(), 0) << "every media frame is back";
    KZ_SYS_USAGE_T u{};
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32PoolBlocks, 0u) << "every pool block is back";
    EXPECT_EQ(u.u32Mappings, 0u) << "every mapping is undone";
    EXPECT_EQ(u.u32MemBlocks, 0u) << "every contiguous block is freed";
    EXPECT_EQ(KZObjtOutstanding(), 0);
    UninitMFPool();
    if (sysIsUp)
        photosim::sysDown();
    // Steps out of the temporary root before it is deleted below; a failure to go back is ignored.
    if (chdir(oldCwd.c_str()) != 0) {
    }
    delete log;
    log = nullptr;
    delete root;
    root = nullptr;
}

// Plain joining, so `dev` must begin with a slash.
std::string host(const std::string &dev) { return std::string(kz_root()) + dev; }

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readBytes(const std::string &hostPath)
{
    std::ifstream f(hostPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string &hostPath, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(hostPath, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Opening at the end makes the read position the size; -1 means the file could not be opened.
int64_t fileSize(const std::string &hostPath)
{
    std::ifstream f(hostPath, std::ios::binary | std::ios::ate);
    return f ? int64_t(f.tellg()) : -1;
}

// The query stands in double quotes on the command line, so SQL text literals need single quotes.
// Empty lines are dropped: a row whose only column is empty does not show up in the result.
std::vector<std::string> sqlite(const std::string &db, const std::string &sql)
{
    int st = 0;
    // The recorder's index may be writing: wait for its lock rather than fail.
    std::string out = kztest::run("sqlite3 -cmd '.timeout 20000' '" + db + "' \"" + sql + "\"", &st);
    EXPECT_EQ(st, 0) << "sqlite3 runs (" << out << ")";
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            rows.push_back(line);
    return rows;
}

bool djpeg(const std::string &hostPath, std::string *diag, int *w, int *h, std::string *md5)
{
    const std::string ppm = hostPath + ".pnm";
    int st = 0;
    std::string err = kztest::run("djpeg -pnm -outfile '" + ppm + "' '" + hostPath + "' 2>&1", &st);
    if (st != 0)
        err += " (exit " + std::to_string(st) + ")";
    if (diag)
        *diag = err;
    std::ifstream f(ppm, std::ios::binary);
    std::string magic;
    int ww = 0, hh = 0;
    // The PNM header starts with the words "P6 1920 1080" (P5 for grey). If no picture was
    // written, the sizes stay 0.
    f >> magic >> ww >> hh;
    if (w)
        *w = ww;
    if (h)
        *h = hh;
    // The hash covers header and pixels and has to be taken before the file is removed.
    if (md5)
        *md5 = kztest::run("md5sum < '" + ppm + "' | cut -d' ' -f1");
    remove(ppm.c_str());
    return st == 0 && (magic == "P6" || magic == "P5");
}

// The file names in `dir` are fixed, so calls sharing a directory must not overlap.
std::vector<uint8_t> cjpeg(uint32_t w, uint32_t h, const std::string &options, const std::string &dir)
{
    const std::string ppm = dir + "/src.ppm", jpg = dir + "/src.jpg";
    {
        // The enclosing block closes the stream, and so flushes it, before cjpeg reads the file.
        std::ofstream f(ppm, std::ios::binary | std::ios::trunc);
        f << "P6\n" << w << " " << h << "\n255\n";
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Red rises to the right, green downwards, and blue alternates between 40 and 200
                // in 8-pixel squares: 40 at (0, 0), 200 at (8, 0).
                unsigned char px[3] = {static_cast<unsigned char>(x * 255 / w), static_cast<unsigned char>(y * 255 / h),
                                       static_cast<unsigned char>(((x / 8 + y / 8) & 1) ? 200 : 40)};
                f.write(reinterpret_cast<const char *>(px), 3);
            }
    }
    int st = 0;
    std::string out = kztest::run("cjpeg " + options + " -outfile '" + jpg + "' '" + ppm + "' 2>&1", &st);
    EXPECT_EQ(st, 0) << "cjpeg " << options << ": " << out;
    std::vector<uint8_t> bytes = readBytes(jpg);
    remove(ppm.c_str());
    remove(jpg.c_str());
    return bytes;
}

} // namespace phototest
