/*
 * Stages a card inside a temporary directory and drives the video manager through it the way a
 * recorder would. SetUp() builds the directories, bringUp() starts the index, and record() or
 * recordPair() create files and register them; the returned Rec carries the index and id that
 * report() needs later. Manager calls take device paths such as /mnt/sd, while direct system calls
 * need the host path from host(). Updates may still be queued, so drain() comes before reading
 * rows with query().
 */
#include "vm_fixture.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vmtest {

std::string defaultConfig(int parkFreeMiB)
{
    // Spliced into both cameras of type 3. Only cameras with a SubFolder get a twin, which the
    // expected sizes in the tests depend on.
    std::string park = std::to_string(parkFreeMiB);
    return R"({"modules": [
  {"type": "media", "instance": []},
  {"type": "dcf", "instance": [
    {"streamId": 0, "StreamType": "NORMAL", "FileNamePrefix": "NO", "LoopDelUsage": 30,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 1, "StreamType": "EVENT", "FileNamePrefix": "EV", "LoopDelUsage": 10,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 2, "StreamType": "PHOTO", "FileNamePrefix": "PH", "LoopDelUsage": 5,
     "CamFolder": [{"CamId": 0, "MainFolder": "F"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 3, "StreamType": "PARK", "FileNamePrefix": "PA", "UseFormaFree": true, "FormatFreeUsage": 20,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S", "FormatFreeFileSize": )" + park + R"(},
                   {"CamId": 1, "MainFolder": "R", "FormatFreeFileSize": )" + park + R"(}]},
    {"streamId": 4, "StreamType": "MANUAL", "FileNamePrefix": "MA",
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]}
  ]}
]})";
}

void Card::SetUp()
{
    // Fixes local time to UTC, so results derived from times do not depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    root = new kztest::TempRoot();
    char buf[4096];
    oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
    root->mkdirs("/opt/dashcam/config");
    root->mkdirs("/mnt/sd");
    // Relative paths now resolve inside the temporary root.
    ASSERT_EQ(chdir(root->path("/opt/dashcam").c_str()), 0);
}

void Card::TearDown()
{
    // The index must be closed while its files still exist, and the working directory must be left
    // before the root is removed.
    bringDown();
    if (chdir(oldCwd.c_str()) != 0) {
    }
    delete root;
    root = nullptr;
}

void Card::writeConfig(const std::string &json) { root->write("/opt/dashcam/config/dcf_config.json", json); }

void Card::bringUp(bool format)
{
    // A configuration the test wrote beforehand is kept. It must be in place before MVF_Init().
    if (!root->exists("/opt/dashcam/config/dcf_config.json"))
        writeConfig(defaultConfig());
    ASSERT_EQ(MVF_Init(), 1);
    ASSERT_NE(MVF_OpenDB(), nullptr);
    if (format) {
        ASSERT_EQ(MVF_Format(0), 0);
    }
    ASSERT_EQ(MVF_Mount(), 0);
    // Reached only if every step succeeded, since a failed ASSERT returns early; bringDown() then
    // does nothing.
    up = true;
}

void Card::bringDown()
{
    // Lets a test call bringDown() itself, with TearDown() calling it again.
    if (!up)
        return;
    MVF_UnMount();
    MVF_CloseDB();
    MVF_UnInit();
    up = false;
}

void Card::writeFile(const std::string &dev, size_t bytes)
{
    root->write(dev, std::string(bytes, 'x'));
}

void Card::setMtime(const std::string &dev, int64_t secondsAgo)
{
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = time(nullptr) - secondsAgo;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    utimensat(AT_FDCWD, host(dev).c_str(), ts, 0);
}

Rec Card::record(int type, int cam, int64_t t, size_t bytes, const char *ext)
{
    Rec r;
    char base[MVF_BASENAME_LEN] = {};
    // Held from naming to registration, so the index and base name are claimed and used as one
    // step.
    MVF_Lock();
    if (MVF_NewFileName(type, base, t, &r.idx) == 0) {
        r.base = base;
        char path[MVF_PATH_LEN] = {}, twin[MVF_PATH_LEN] = {};
        if (MVF_GetFileName(type, cam, path, base, twin, ext) == 0) {
            r.path = path;
            // An empty twin means the camera has no second file; twin then equals path, which is
            // how the later code recognises it.
            r.twin = twin[0] ? twin : path;
            writeFile(r.path, bytes);
            if (r.twin != r.path)
                writeFile(r.twin, bytes / 2);
            // Runs after the files exist. If an earlier step fails, ok stays 0 and id 0.
            r.ok = MVF_AddFile(type, cam, path, r.twin.c_str(), r.idx, &r.id);
        }
    }
    MVF_UnLock();
    return r;
}

Rec Card::recordPair(int type, int cam, const Rec &front, size_t bytes, const char *ext)
{
    Rec r;
    // Reuses the index and base name instead of asking for new ones, which ties both cameras to
    // one recording.
    r.idx = front.idx;
    r.base = front.base;
    char path[MVF_PATH_LEN] = {}, twin[MVF_PATH_LEN] = {};
    MVF_Lock();
    if (MVF_GetFileName(type, cam, path, front.base.c_str(), twin, ext) == 0) {
        r.path = path;
        r.twin = twin[0] ? twin : path;
        writeFile(r.path, bytes);
        if (r.twin != r.path)
            writeFile(r.twin, bytes / 2);
        r.ok = MVF_AddFile(type, cam, path, r.twin.c_str(), r.idx, &r.id);
    }
    MVF_UnLock();
    return r;
}

void Card::report(int type, int cam, const Rec &r)
{
    struct stat st;
    MVF_Lock();
    // A file that cannot be found is skipped without a report. The real size is taken from the
    // main file alone; the twin adds only its own size.
    if (stat(host(r.path).c_str(), &st) == 0) {
        MVF_UpdateFileSizeByIdx(type, cam, r.idx, r.path.c_str(), st.st_size, r.id);
        MVF_UpdateRealFileSize(type, cam, r.idx, r.path.c_str(), st.st_size, r.id);
    }
    if (r.twin != r.path && stat(host(r.twin).c_str(), &st) == 0)
        MVF_UpdateFileSizeByIdx(type, cam, r.idx, r.twin.c_str(), st.st_size, r.id);
    MVF_UnLock();
}

void Card::drain()
{
    // Stopping the task writes out what is queued; it is started again so later updates are still
    // processed.
    MVF_StopSQLTask();
    MVF_StartSQLTask();
}

static int collect(void *arg, int n, char **vals, char **)
{
    auto *rows = static_cast<std::vector<std::vector<std::string>> *>(arg);
    std::vector<std::string> row;
    // SQL NULL arrives as a null pointer and is stored as the text NULL. Returning 0 lets
    // sqlite3_exec go on to the next row.
    for (int i = 0; i < n; ++i)
        row.emplace_back(vals[i] ? vals[i] : "NULL");
    rows->push_back(row);
    return 0;
}

std::vector<std::vector<std::string>> Card::query(const std::string &sql)
{
    std::vector<std::vector<std::string>> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Waits up to two seconds if the manager's own connection holds a lock.
        sqlite3_busy_timeout(db, 2000);
        char *err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), collect, &rows, &err) != SQLITE_OK)
            ADD_FAILURE() << "query failed: " << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    } else {
        ADD_FAILURE() << "cannot open " << dbFile();
    }
    // SQLite can hand out a handle even when opening fails, so it is closed on both paths.
    sqlite3_close(db);
    return rows;
}

} // namespace vmtest
