// File index figures on a card of 10,000 recordings: mount from the database
// and from the folders, the folder scan, and the space check's lookup of the
// oldest unprotected recording, each beside the same queries run by the
// sqlite3 command-line tool on the same database file.
//
// The card lives under a temporary root. It is built once per run through the
// library's own calls (names, registration, size reports), with empty files
// and reported sizes, and the finished database is kept as a copy that every
// benchmark starting from the database restores.
//
// Flags: the Google Benchmark ones; without --benchmark_repetitions every
// benchmark runs 5 times and the summary table shows the medians.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "kz_bench_util.h"
#include "kz_common.h"
#include "kz_test.h"
#include "kz_videomgr.h"

// Builds one card of empty recordings, times the file index's operations on it and sets them
// beside the sqlite3 tool's times. The first benchmark to call card() builds the card, and the
// later ones share it through g_card. Benchmarks that need the built rows enter through
// goldenCard(), which restores the kept database when dbIsGolden is false; BM_MountFromFolders
// clears that flag because it empties the table. Each benchmark checks its result or setup and
// skips with an error rather than report a meaningless time. printSummary finds the figures by
// benchmark name, so a renamed benchmark has to be renamed there too.
extern char **environ;

namespace {

constexpr int kRecordings = 10000;          // rows: front and rear files in pairs
constexpr int kPairs = kRecordings / 2;
constexpr int kProtected = 50;              // oldest front files, owner-write bit cleared
constexpr int64_t kT0 = 1767268800;         // 2026-01-01 12:00:00 UTC, one file a minute
constexpr int64_t kFrontSize = 96ll << 20;  // reported sizes (the files stay empty)
constexpr int64_t kTwinSize = 12ll << 20;
constexpr int64_t kRearSize = 48ll << 20;
// The stream id of NORMAL in kConfig. The SQL texts below spell it out as dbType=0, so they must
// change along with it.
constexpr int kNormal = 0;
// Shaped like a normal front recording, but dated 1970, long before kT0, so no built row carries
// this name.
constexpr const char *kMissingName = "/mnt/sd/NORMAL/F/NO19700101-000000-999999F.mp4";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Only stream 0 receives recordings; the other four stay empty. Camera 0 has a SubFolder for the
// twin file and camera 1 has none, which is why addPair asks for a twin name on camera 0 only.
const char *kConfig = R"({"modules": [
  {"type": "dcf", "instance": [
    {"streamId": 0, "StreamType": "NORMAL", "FileNamePrefix": "NO", "LoopDelUsage": 30,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 1, "StreamType": "EVENT", "FileNamePrefix": "EV", "LoopDelUsage": 10,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 2, "StreamType": "PHOTO", "FileNamePrefix": "PH", "LoopDelUsage": 5,
     "CamFolder": [{"CamId": 0, "MainFolder": "F"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 3, "StreamType": "PARK", "FileNamePrefix": "PA", "UseFormaFree": true, "FormatFreeUsage": 20,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S", "FormatFreeFileSize": 40},
                   {"CamId": 1, "MainFolder": "R", "FormatFreeFileSize": 40}]},
    {"streamId": 4, "StreamType": "MANUAL", "FileNamePrefix": "MA",
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]}
  ]}
]})";

// ---- the card ------------------------------------------------------------

struct Card {
    kztest::TempRoot root;
    // buildCard moves into the temporary root; main goes back here before it deletes the card.
    std::string oldCwd;
    std::string dbFile;
    // Taken once, after the build, while the database is closed.
    std::string golden;
    std::string scanScript;       // the scan's count query for every file, for the CLI
    std::string expectOldest;     // front file the lookup must find
    std::string expectPair;       // its rear partner
    bool dbIsGolden = false;      // the open database holds the built rows
    // Set as the last step of buildCard, so an early return leaves it false and card() skips the
    // benchmark.
    bool ok = false;
};

// Null until a benchmark asks for the card. A failed build is kept here as well, so it is not
// tried again for every benchmark.
Card *g_card = nullptr;

void touch(const std::string &host, mode_t mode)
{
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    // The mode given to open is cut by the umask and applies only to a new file, so the wanted
    // bits are set separately.
    chmod(host.c_str(), mode);
}

int countFiles(const std::string &dir)
{
    int n = 0;
    // With an error code a directory that cannot be opened counts as 0 files instead of throwing.
    std::error_code ec;
    for (auto &e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file())
            ++n;
    return n;
}

// Registers one front recording (with its twin) and its rear partner the way
// the recorder does, then reports their sizes.
bool addPair(Card &c, int i)
{
    char base[MVF_BASENAME_LEN] = {};
    char front[MVF_PATH_LEN] = {}, twin[MVF_PATH_LEN] = {}, rear[MVF_PATH_LEN] = {};
    int32_t idx = -1;
    uint32_t fid = 0, rid = 0;
    bool ok = false;
    // Held from the naming to the last size report, since the index from MVF_NewFileName ties all
    // these calls together.
    MVF_Lock();
    // Pair 50, for example, is dated 3000 seconds after kT0, at 12:50:00. The cast keeps the
    // product in 64 bits.
    if (MVF_NewFileName(kNormal, base, kT0 + 60 * (int64_t)i, &idx) == 0 &&
        MVF_GetFileName(kNormal, 0, front, base, twin, "mp4") == 0 &&
        MVF_GetFileName(kNormal, 1, rear, base, nullptr, "mp4") == 0) {
        // Only the front file of pairs 0 to 49 loses its write bits; twin and rear files stay
        // writable.
        touch(c.root.path(front), i < kProtected ? 0444 : 0644);
        touch(c.root.path(twin), 0644);
        touch(c.root.path(rear), 0644);
        // Camera 1 has no twin, so the rear path is passed in both places. A return of 1 counts as
        // success here, unlike the 0 of the naming calls above.
        ok = MVF_AddFile(kNormal, 0, front, twin, idx, &fid) == 1 &&
             MVF_AddFile(kNormal, 1, rear, rear, idx, &rid) == 1;
        if (ok) {
            // The twin has no id of its own: its size is reported with fid, as the front file's
            // is.
            MVF_UpdateFileSizeByIdx(kNormal, 0, idx, front, kFrontSize, fid);
            MVF_UpdateFileSizeByIdx(kNormal, 0, idx, twin, kTwinSize, fid);
            MVF_UpdateRealFileSize(kNormal, 0, idx, front, kFrontSize, fid);
            MVF_UpdateFileSizeByIdx(kNormal, 1, idx, rear, kRearSize, rid);
            MVF_UpdateRealFileSize(kNormal, 1, idx, rear, kRearSize, rid);
        }
        // Pair 50 is the first one with a writable front file, so the lookup has to end on these
        // two names.
        if (i == kProtected) {
            c.expectOldest = front;
            c.expectPair = rear;
        }
    }
    MVF_UnLock();
    return ok;
}

void writeScanScript(Card &c)
{
    // The folder scan asks one count per file it walks (markers excepted).
    std::string sd = c.root.path("/mnt/sd");
    std::ofstream out(c.scanScript);
    int n = 0;
    std::error_code ec;
    for (auto &e : std::filesystem::recursive_directory_iterator(sd, ec)) {
        if (!e.is_regular_file())
            continue;
        std::string host = e.path().string();
        std::string name = e.path().filename().string();
        if (name == "file.db" || name.rfind(".kz_dashcam.", 0) == 0 || name.find("-journal") != std::string::npos)
            continue;
        // Cuts off the temporary root, which leaves the device path that starts with /mnt/sd, the
        // form in which the names were registered.
        std::string dev = host.substr(c.root.dir().size());
        // The %q conversion doubles single quotes, so a name cannot end the SQL string early. The
        // text is allocated by SQLite and must go back through sqlite3_free.
        char *sql = sqlite3_mprintf("SELECT COUNT(*) FROM filetable WHERE fileName='%q' OR fileHideName='%q';\n",
                                    dev.c_str(), dev.c_str());
        out << sql;
        sqlite3_free(sql);
        ++n;
    }
    fprintf(stderr, "scan script: %d count queries\n", n);
}

bool reopenGolden(Card &c)
{
    MVF_Lock();
    // The database is unmounted and closed before its file is overwritten, so no open handle works
    // on pages that change beneath it.
    MVF_UnMount();
    MVF_CloseDB();
    std::error_code ec;
    std::filesystem::copy_file(c.golden, c.dbFile, std::filesystem::copy_options::overwrite_existing, ec);
    // A journal left from the previous contents could be rolled back into the restored file when
    // it is opened.
    std::filesystem::remove(c.dbFile + "-journal", ec);
    bool ok = !ec && MVF_OpenDB() != nullptr && MVF_Mount() == 0;
    MVF_UnLock();
    // When the reopening fails the flag stays false, and the next goldenCard() call tries again.
    c.dbIsGolden = ok;
    return ok;
}

// Returns a Card on every path; callers look at ok to learn whether the build went through. The
// folders and the configuration are written before MVF_Init runs.
Card *buildCard()
{
    auto *c = new Card();
    // Set before any file name is made from a time, so that the host's own zone plays no part in
    // the names.
    setenv("TZ", "UTC", 1);
    tzset();
    SetAppLogLevel(0); // log lines stay out of the figures
    char cwd[4096];
    c->oldCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    c->root.mkdirs("/opt/dashcam/config");
    c->root.mkdirs("/mnt/sd");
    c->root.mkdirs("/tmp");
    c->root.write("/opt/dashcam/config/dcf_config.json", kConfig);
    c->dbFile = c->root.path("/mnt/sd/file.db");
    c->golden = c->root.path("/tmp/file.db.golden");
    c->scanScript = c->root.path("/tmp/scan.sql");
    if (chdir(c->root.path("/opt/dashcam").c_str()) != 0)
        return c;

    auto t0 = Clock::now();
    void *h = nullptr;
    // The steps run in this order and stop at the first failure. MVF_Init reports success as 1,
    // MVF_Format and MVF_Mount as 0.
    if (MVF_Init() != 1 || !(h = MVF_OpenDB()) || MVF_Format(0) != 0 || MVF_Mount() != 0) {
        fprintf(stderr, "card bring-up failed\n");
        return c;
    }
    // Building only: the rows need not survive a power cut.
    write_data("PRAGMA synchronous=OFF", h);
    for (int i = 0; i < kPairs; ++i) {
        if (!addPair(*c, i)) {
            fprintf(stderr, "registration %d failed\n", i);
            return c;
        }
    }
    // Has to come before the UPDATE and the copy below, so that no report still in the queue is
    // missing from the copy or changes a row afterwards.
    MVF_StopSQLTask(); // writes every queued size report
    // The size reports keep the protection (the file's mode) in memory only;
    // give the rows of the protected files the mode a mount from the folders
    // would have read, so that the mount from the database sees it too.
    char sql[256];
    // The mode is 33060 in decimal, whose bit 128 (owner write) is clear, so the tool's "mode &
    // 128" queries pass over these rows. The fileNameIdx condition relies on the pairs being
    // numbered from 0 in the order they were registered.
    snprintf(sql, sizeof sql, "UPDATE filetable SET mode=%u WHERE dbType=%d AND camId=0 AND fileNameIdx<%d",
             (unsigned)(S_IFREG | 0444), kNormal, kProtected);
    if (write_data(sql, h) < 0) {
        fprintf(stderr, "cannot mark the protected rows\n");
        return c;
    }
    MVF_UnMount();
    // Closed before the copy, so that the file on disk is complete.
    MVF_CloseDB();
    std::error_code ec;
    std::filesystem::copy_file(c->dbFile, c->golden, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        fprintf(stderr, "cannot keep the database: %s\n", ec.message().c_str());
        return c;
    }
    writeScanScript(*c);
    // Also proves that the copy can be mounted before any benchmark depends on it.
    if (!reopenGolden(*c)) {
        fprintf(stderr, "mount from the built database failed\n");
        return c;
    }
    // A mount can succeed and still find too few rows, which would make the later times look
    // better than they are.
    if (MVF_GetDBFileCnt(kNormal, 0) != kPairs || MVF_GetDBFileCnt(kNormal, 1) != kPairs) {
        fprintf(stderr, "mounted counts %d/%d, expected %d\n", MVF_GetDBFileCnt(kNormal, 0),
                MVF_GetDBFileCnt(kNormal, 1), kPairs);
        return c;
    }
    // There are more files than rows because a twin shares its front file's row: 5,000 pairs make
    // 10,000 rows and 15,000 recordings on disk.
    fprintf(stderr, "card: %d rows, %d files, built in %.1f s\n", kRecordings,
            countFiles(c->root.path("/mnt/sd")), secondsSince(t0));
    c->ok = true;
    return c;
}

Card *card(benchmark::State &state)
{
    // Benchmarks call this before their timing loop, so the build does not enter any figure.
    if (!g_card)
        g_card = buildCard();
    if (!g_card->ok) {
        state.SkipWithError("card not built");
        return nullptr;
    }
    return g_card;
}

Card *goldenCard(benchmark::State &state)
{
    Card *c = card(state);
    // The restore is needed only when the table was emptied or an earlier restore failed. It too
    // happens before the timing loop.
    if (c && !c->dbIsGolden && !reopenGolden(*c)) {
        state.SkipWithError("cannot restore the database");
        return nullptr;
    }
    return c;
}

// ---- the space check's lookup ----------------------------------------------

struct Oldest {
    // Stays -1 when there are no files or all of them are protected.
    int cam = -1;
    int pos = -1;
    std::string name;
    // Indexed by camera. The entry of the camera that was found stays empty, as does one without a
    // paired file.
    std::string pair[MVF_CAM_MAX];
};

// What one deletion pass asks before it deletes: the camera with the most
// files, the first unprotected position, its name and the paired files of
// the other cameras, each call under the index lock.
Oldest findOldest(int kind)
{
    Oldest o;
    int cam = 0, best = -1;
    for (int c = 0; c < MVF_CAM_MAX; ++c) {
        MVF_Lock();
        int n = MVF_GetDBFileCnt(kind, c);
        MVF_UnLock();
        // The strict comparison keeps the lower camera on a tie: with 5,000 front and 5,000 rear
        // files camera 0 is chosen.
        if (n > best) {
            best = n;
            cam = c;
        }
    }
    if (best <= 0)
        return o;
    int pos = 0;
    for (;; ++pos) {
        MVF_Lock();
        int prot = MVF_IsProtectFileByIdx(kind, cam, pos);
        MVF_UnLock();
        // Here positions 0 to 49 are protected and the loop stops at 50. If every file is
        // protected, pos reaches best and the lookup ends without a result.
        if (!prot || pos >= best)
            break;
    }
    if (pos >= best)
        return o;
    MVF_Lock();
    if (MVF_GetDBFileCntByDB(kind) > 0) {
        const char *n = nullptr;
        // A position without a name is passed over, up to the last one; pos moves along, so the
        // result still gives the position of the name found.
        while (!(n = MVF_GetFileNameByIdx(kind, cam, pos)) && pos + 1 < best)
            ++pos;
        // Copied while the lock is held, so the result does not depend on the library's pointer
        // afterwards.
        if (n)
            o.name = n;
    }
    MVF_UnLock();
    o.cam = cam;
    o.pos = pos;
    if (o.name.empty())
        return o;
    for (int c = 0; c < MVF_CAM_MAX; ++c) {
        if (c == cam)
            continue;
        MVF_Lock();
        const char *p = MVF_GetPairFileName(o.name.c_str(), c);
        if (p)
            o.pair[c] = p;
        MVF_UnLock();
    }
    return o;
}

// ---- library benchmarks ------------------------------------------------------

void BM_MountFromDB(benchmark::State &state)
{
    Card *c = goldenCard(state);
    if (!c)
        return;
    for (auto _ : state) {
        MVF_Lock();
        MVF_UnMount();
        // The clock starts after the unmount, so only the mount itself is measured.
        auto t0 = Clock::now();
        int r = MVF_Mount();
        double s = secondsSince(t0);
        MVF_UnLock();
        state.SetIterationTime(s);
        // The row count is checked as well, so that a quick mount of an empty index cannot pass as
        // a good figure.
        if (r != 0 || MVF_GetDBFileCnt(kNormal, 0) != kPairs) {
            state.SkipWithError("mount from the database failed");
            break;
        }
    }
}

// The wrapper's query that the mount runs for one type and camera.
void BM_GetDataOneCamera(benchmark::State &state)
{
    Card *c = goldenCard(state);
    if (!c)
        return;
    void *h = MVF_OpenDB(); // the open handle
    for (auto _ : state) {
        int rows = 0, cols = 0;
        char **table = nullptr;
        auto t0 = Clock::now();
        int r = get_data("select * from filetable where dbType=0 and camId=0;", h, &rows, &cols, &table);
        // Freeing the result is part of the measured time.
        if (table)
            sqlite3_free_table(table);
        state.SetIterationTime(secondsSince(t0));
        if (r != 0 || rows != kPairs) {
            state.SkipWithError("query failed");
            break;
        }
    }
}

void BM_MountFromFolders(benchmark::State &state)
{
    Card *c = card(state);
    if (!c)
        return;
    double rowsSum = 0;
    int n = 0;
    for (auto _ : state) {
        MVF_Lock();
        MVF_UnMount();
        // Stopping the task first writes out what is queued, so no late row lands in the table
        // after it has been cleared.
        MVF_StopSQLTask();
        if (MVF_ClearDB() != 0) {
            MVF_UnLock();
            state.SkipWithError("clear failed");
            break;
        }
        // From here on the database no longer holds the built rows, whatever the mount below does.
        c->dbIsGolden = false;
        // The task has to run again before the mount, which queues its rows to it.
        MVF_StartSQLTask();
        auto t0 = Clock::now();
        int r = MVF_Mount();
        double s = secondsSince(t0);
        MVF_StopSQLTask(); // the rows the mount queued, written now
        // Measured from the same start as s, so this figure includes the mount and must not be
        // added to it.
        double rows = secondsSince(t0);
        MVF_StartSQLTask();
        MVF_UnLock();
        state.SetIterationTime(s);
        rowsSum += rows;
        ++n;
        if (r != 0 || MVF_GetDBFileCnt(kNormal, 0) != kPairs || MVF_GetDBFileCnt(kNormal, 1) != kPairs) {
            state.SkipWithError("mount from the folders failed");
            break;
        }
    }
    // The mean over the iterations, turned from seconds into milliseconds.
    if (n)
        state.counters["rows_in_db_ms"] = rowsSum / n * 1e3;
    // Puts the built rows back even after a failed iteration, for the benchmarks that follow.
    reopenGolden(*c);
}

void BM_FileScan(benchmark::State &state)
{
    Card *c = goldenCard(state);
    if (!c)
        return;
    std::string sd = c->root.path("/mnt/sd");
    // Counted before and after, outside the timed part. Every recording on the card has a row, so
    // the scan should leave the number unchanged.
    int before = countFiles(sd);
    for (auto _ : state) {
        auto t0 = Clock::now();
        MVF_FileScan();
        state.SetIterationTime(secondsSince(t0));
    }
    int after = countFiles(sd);
    state.counters["files"] = before;
    if (after != before)
        state.SkipWithError("the scan removed files it should know");
}

void BM_OldestLookup(benchmark::State &state)
{
    Card *c = goldenCard(state);
    if (!c)
        return;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Oldest o = findOldest(kNormal);
        state.SetIterationTime(secondsSince(t0));
        // The expected answer is camera 0 at position 50, with the rear file as its pair. The
        // configuration names no camera 2, so that entry must be empty.
        if (o.cam != 0 || o.pos != kProtected || o.name != c->expectOldest || o.pair[1] != c->expectPair ||
            !o.pair[2].empty()) {
            fprintf(stderr, "lookup: cam %d pos %d name %s pair %s / %s\n", o.cam, o.pos, o.name.c_str(),
                    o.pair[1].c_str(), o.pair[2].c_str());
            state.SkipWithError("lookup found the wrong file");
            break;
        }
    }
}

// The statement that every deletion runs at once to drop the file's rows,
// here for a name without a row (nothing changes).
void BM_RowDeleteByName(benchmark::State &state)
{
    Card *c = goldenCard(state);
    if (!c)
        return;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Waiting for the lock is part of the figure, as it is in the lookup.
        MVF_Lock();
        MVF_DeleteDBFileByFileName(kMissingName);
        MVF_UnLock();
        state.SetIterationTime(secondsSince(t0));
    }
}

// ---- the sqlite3 command-line tool ------------------------------------------

// Runs sqlite3 on the card's database with the statements as its argument
// (or, for a script, on its standard input), output thrown away; the wall
// time from spawn to exit.
bool runCli(Card &c, const std::string &sql, bool script, double *seconds)
{
    // The tool's error output goes to a file, so that it can be shown after a failure without
    // mixing into the benchmark's own output.
    std::string err = c.root.path("/tmp/cli.err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // For a script, sql holds the path of a file, which becomes the tool's standard input.
    if (script)
        posix_spawn_file_actions_addopen(&fa, 0, sql.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // With -bail the tool stops at the first failing statement, and the exit status checked below
    // shows it.
    std::vector<std::string> args = {"sqlite3", "-bail", c.dbFile};
    if (!script)
        args.push_back(sql);
    // These pointers borrow from args, so args must be complete before this loop and stay
    // unchanged until the spawn.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    auto t0 = Clock::now();
    // posix_spawnp returns the error number itself. There is a child to wait for only when it
    // returns 0.
    int rc = posix_spawnp(&pid, "sqlite3", &fa, nullptr, argv.data(), environ);
    int st = 0;
    if (rc == 0)
        waitpid(pid, &st, 0);
    *seconds = secondsSince(t0);
    posix_spawn_file_actions_destroy(&fa);
    // A tool that was ended by a signal counts as a failure too, not only a non-zero exit status.
    bool ok = rc == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (!ok)
        fprintf(stderr, "sqlite3 failed: %s\n", kztest::readFile(err).c_str());
    return ok;
}

// The values become the benchmark's argument and part of its name. DenseRange runs from CLI_START
// to CLI_DELETE, so a new query belongs between these two.
enum CliQuery { CLI_START, CLI_MOUNT, CLI_ONE_CAMERA, CLI_SCAN, CLI_OLDEST, CLI_OLDEST_PAIRS, CLI_DELETE };

std::string cliSql(Card &c, int q)
{
    switch (q) {
    case CLI_START:
        return "select 1;";
    case CLI_MOUNT: {
        std::string s;
        // All types and cameras go into one string, so the start-up of the tool is paid once, not
        // once per query.
        for (int t = 0; t < MVF_DB_TYPE_MAX; ++t)
            for (int cam = 0; cam < MVF_CAM_MAX; ++cam)
                s += "select * from filetable where dbType=" + std::to_string(t) + " and camId=" + std::to_string(cam) +
                     ";";
        return s;
    }
    case CLI_ONE_CAMERA:
        return "select * from filetable where dbType=0 and camId=0;";
    case CLI_SCAN:
        // This is the path of the script, not SQL; BM_Sqlite3 passes script as true for this query
        // alone.
        return c.scanScript;
    case CLI_OLDEST:
        // 128 is the owner-write bit (octal 0200), so the filter keeps unprotected rows. The pairs
        // were registered in order of time, so the lowest id is the oldest.
        return "select * from filetable where dbType=0 and camId=0 and (mode & 128) != 0 order by id limit 1;";
    case CLI_OLDEST_PAIRS:
        // The inner query finds the oldest unprotected front file, and the join adds the other
        // cameras' rows with the same index and time. Being a left join, it would still return the
        // front file if it had no partner.
        return "select o.fileName, p.fileName from (select * from filetable where dbType=0 and camId=0 and "
               "(mode & 128) != 0 order by id limit 1) o left join filetable p on p.dbType=o.dbType and "
               "p.camId<>o.camId and p.fileNameIdx=o.fileNameIdx and p.fileTime=o.fileTime;";
    case CLI_DELETE:
        return std::string("delete from filetable where fileName='") + kMissingName + "';";
    }
    return "";
}

void BM_Sqlite3(benchmark::State &state)
{
    Card *c = goldenCard(state);
    if (!c)
        return;
    int q = (int)state.range(0);
    std::string sql = cliSql(*c, q);
    for (auto _ : state) {
        double s = 0;
        if (!runCli(*c, sql, q == CLI_SCAN, &s)) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
        state.SetIterationTime(s);
    }
}

// With manual time the library reports what each body hands to SetIterationTime, so unmounting,
// clearing and checking between the clock readings stay out of the figures.
#define VM_BENCH(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMillisecond)

VM_BENCH(BM_MountFromDB)->Iterations(5);
VM_BENCH(BM_GetDataOneCamera)->Iterations(5);
// Its own repetition count takes precedence over the general one. Each repetition empties the
// table, fills it again from the folders and then restores the kept copy.
VM_BENCH(BM_MountFromFolders)->Iterations(1)->Repetitions(3);
VM_BENCH(BM_FileScan)->Iterations(1);
// No iteration count is fixed here, so the benchmark library picks one from the measured times.
VM_BENCH(BM_OldestLookup);
VM_BENCH(BM_RowDeleteByName)->Iterations(20);
// The argument name yields names such as BM_Sqlite3/q:0, the prefix that printSummary builds for
// its lookups.
VM_BENCH(BM_Sqlite3)
    ->ArgName("q")
    ->DenseRange(CLI_START, CLI_DELETE)
    ->Iterations(5);

// ---- summary ---------------------------------------------------------------

using kzbench::Collector;

std::string cell(double ms)
{
    // A negative value means that there is no figure. Times below 1 ms get four decimals, so
    // 0.0312 does not shrink to 0.0.
    if (ms < 0)
        return "-";
    char b[32];
    snprintf(b, sizeof b, ms < 1 ? "%.4f" : "%.1f", ms);
    return b;
}

void printSummary(const Collector &col)
{
    std::string q = "BM_Sqlite3/q:";
    double start = col.ms(q + std::to_string(CLI_START));
    // Takes the tool's start-up off its time: 5.0 with a start-up of 3.0 gives 2.0. A time below
    // the start-up gives 0, and a missing figure stays missing as -1.
    auto less = [start](double v) { return (v < 0 || start < 0) ? -1.0 : (v > start ? v - start : 0.0); };
    struct Row {
        const char *what;
        double lib;
        double cli;
        const char *cliWhat;
        // Marks the row whose tool time is the start-up itself; taking it from itself would print
        // a pointless 0, so that column shows a dash.
        bool baseline = false;
    };
    Row rows[] = {
        {"MVF_Mount from the database", col.ms("BM_MountFromDB"),
         col.ms(q + std::to_string(CLI_MOUNT)), "15 x select * ... dbType=t and camId=c"},
        {"  one camera's rows (get_data)", col.ms("BM_GetDataOneCamera"),
         col.ms(q + std::to_string(CLI_ONE_CAMERA)), "select * ... dbType=0 and camId=0"},
        {"MVF_Mount from the folders", col.ms("BM_MountFromFolders"), -1, "(no SQL)"},
        {"  until its queued rows are written", col.counter("BM_MountFromFolders", "rows_in_db_ms"), -1,
         "(10,000 INSERTs through the SQL task)"},
        {"MVF_FileScan", col.ms("BM_FileScan"), col.ms(q + std::to_string(CLI_SCAN)),
         "the scan's count query for every file"},
        {"oldest unprotected lookup", col.ms("BM_OldestLookup"), col.ms(q + std::to_string(CLI_OLDEST)),
         "... (mode & 128) != 0 order by id limit 1"},
        {"  with its paired files", -1, col.ms(q + std::to_string(CLI_OLDEST_PAIRS)), "the same joined to the pairs"},
        {"row delete by name (no row)", col.ms("BM_RowDeleteByName"),
         col.ms(q + std::to_string(CLI_DELETE)), "delete ... where fileName='...'"},
        {"sqlite3 start-up", -1, start, "select 1;", true},
    };
    printf("\n%d recordings (%d front/rear pairs, %d oldest front files protected); times in ms\n", kRecordings,
           kPairs, kProtected);
    printf("%-34s %12s %12s %14s  %s\n", "operation", "library", "sqlite3 CLI", "CLI-start-up", "CLI statement");
    for (const Row &r : rows)
        printf("%-34s %12s %12s %14s  %s\n", r.what, cell(r.lib).c_str(), cell(r.cli).c_str(),
               cell(r.baseline ? -1 : less(r.cli)).c_str(), r.cliWhat);
    printf("\n");
    for (const Row &r : rows) {
        // Rows with a figure on one side only have nothing to compare and appear in the table
        // alone.
        if (r.lib < 0 || r.cli < 0)
            continue;
        std::string what = r.what;
        // Drops the indent that marks sub-rows in the table.
        what.erase(0, what.find_first_not_of(' '));
        // The card has 15,000 recording files, 10,000 with a row of their own plus 5,000 twins.
        // The tool's time is passed on with its start-up included.
        kzbench::printRow(what + ", card of " + std::to_string(kRecordings + kPairs) + " files", r.lib,
                          "sqlite3 tool, same statements", r.cli, "ms");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // 5 is the repetition count used when the command line gives none.
    int rc = kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 5, printSummary);
    // Still null when no benchmark asked for the card, for instance when a filter matched nothing;
    // the library was then never started.
    if (g_card) {
        MVF_Lock();
        // Undoes the bring-up in reverse order: unmount under the lock, close the database, then
        // shut the library down.
        MVF_UnMount();
        MVF_UnLock();
        MVF_CloseDB();
        MVF_UnInit();
        if (chdir(g_card->oldCwd.c_str()) != 0) {
        }
        delete g_card;
    }
    return rc;
}
