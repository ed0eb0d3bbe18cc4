// Deleting recordings, placeholders and moving the newest recordings.
#include <sys/stat.h>
#include <functional>
#include <unistd.h>

#include "vm_fixture.h"

using namespace vmtest;

namespace {
class DeleteTest : public Card {};

// One callback of a move as the index reported it: twin is 1 for the camera's twin file and 0 for
// its main file. The paths are copied into strings, so a check made after the move doesn't depend
// on how long the callback's pointers stay valid.
struct MoveCall {
    int cam;
    int twin;
    std::string from, to;
};
// Global because the callback gets no context argument. It keeps growing until cleared, so a test
// clears it before each move it wants to judge; otherwise it would count entries from an earlier
// one.
std::vector<MoveCall> g_moves;
void onMove(int cam, int twin, const char *from, const char *to) { g_moves.push_back({cam, twin, from, to}); }
} // namespace

TEST_F(DeleteTest, OldestGoesWithTwinRowAndSums)
{
    bringUp();
    Rec a = record(T_NORMAL, 0, kT0, 1000);
    Rec b = record(T_NORMAL, 0, kT0 + 60, 2000);
    report(T_NORMAL, 0, a);
    report(T_NORMAL, 0, b);
    // Stands for a side file of the recording. The suffix given to the deletion is appended to the
    // twin's path, so this file has to go along with the twin.
    writeFile(a.twin + ".thm", 3);
    MVF_Lock();
    // A front recording also counts its twin, which is half the main size: 1000 + 500 for the
    // first and 2000 + 1000 for the second make 4500. Deleting the first leaves 3000.
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), 4500);
    EXPECT_EQ(MVF_DeleteFileByIdx(T_NORMAL, 0, 0, ".thm"), 0);
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), 3000);
    // The last argument is a position in the camera's list, not the number in the file name: once
    // the oldest is gone, the next recording moves up to position 0.
    EXPECT_EQ(std::string(MVF_GetFileNameByIdx(T_NORMAL, 0, 0)), b.path);
    MVF_UnLock();
    EXPECT_FALSE(exists(a.path));
    EXPECT_FALSE(exists(a.twin));
    EXPECT_FALSE(exists(a.twin + ".thm"));
    // The counts and sums above change as soon as the deletion returns, but the row is removed
    // later from a queue. A query made without waiting could still find two rows.
    drain(); // the SQL task applies the deletion
    auto rows = query("SELECT fileName FROM filetable");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], b.path);

    // A file already gone from the card is deleted from the index all the same.
    ASSERT_EQ(unlink(host(b.path).c_str()), 0);
    MVF_Lock();
    EXPECT_EQ(MVF_DeleteFileByDatabaseId(T_NORMAL, 0, b.id, nullptr), 0);
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 0);
    MVF_UnLock();
    drain();
    EXPECT_EQ(query("SELECT count(*) FROM filetable")[0][0], "0");
}

TEST_F(DeleteTest, ProtectedFilesAreRefused)
{
    bringUp();
    Rec a = record(T_NORMAL, 0, kT0, 100);
    // Without the owner's write bit the index treats the recording as protected. The mode has to
    // change before the size report, since that report carries it into the index.
    ASSERT_EQ(chmod(host(a.path).c_str(), 0444), 0);
    report(T_NORMAL, 0, a); // the size report reads the mode
    kztest::LogCapture log;
    MVF_Lock();
    EXPECT_EQ(MVF_IsProtectFileByIdx(T_NORMAL, 0, 0), 1);
    EXPECT_EQ(MVF_DeleteFileByIdx(T_NORMAL, 0, 0, ""), -1);
    EXPECT_EQ(MVF_DeleteFileByFileName(a.path.c_str(), ""), -1);
    MVF_UnLock();
    EXPECT_EQ(log.count("Can't Delete Prot+ect File [" + a.path + "]"), 2);
    EXPECT_TRUE(exists(a.path));
    EXPECT_TRUE(exists(a.twin));
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    drain();
    EXPECT_EQ(query("SELECT count(*) FROM filetable")[0][0], "1");
}

TEST_F(DeleteTest, NewestDeletionGivesItsIndexBack)
{
    bringUp();
    Rec f0 = record(T_NORMAL, 0, kT0, 10);
    Rec f1 = record(T_NORMAL, 0, kT0 + 60, 10);
    Rec r1 = recordPair(T_NORMAL, 1, f1, 10);
    char base[MVF_BASENAME_LEN];
    int32_t idx;
    MVF_Lock();
    // The rear file goes while its front partner stays: the index is kept.
    EXPECT_EQ(MVF_DeleteFileByTimeAndIndex(T_NORMAL, 1, r1.idx, (int32_t)(kT0 + 60), ""), 0);
    // Position 1 is the second front recording, the last file still using that index. Only now may
    // the index be handed out again; had the rear deletion released it, a new recording could have
    // shared a number with this front file.
    EXPECT_EQ(MVF_DeleteFileByIdx(T_NORMAL, 0, 1, ""), 0);
    ASSERT_EQ(MVF_NewFileName(T_NORMAL, base, kT0 + 120, &idx), 0);
    EXPECT_EQ(idx, f1.idx);
    // The refusals from here on each have one argument that matches nothing: an index, a camera, a
    // position, a type and a database id. Each returns -1, and the remaining recording is
    // untouched.
    EXPECT_EQ(MVF_DeleteFileByTimeAndIndex(T_NORMAL, 0, 5, (int32_t)kT0, ""), -1);
    EXPECT_EQ(MVF_DeleteFileByTimeAndIndex(T_NORMAL, 3, 0, (int32_t)kT0, ""), -1);
    EXPECT_EQ(MVF_DeleteFileByIdx(T_NORMAL, 0, 7, ""), -1);
    EXPECT_EQ(MVF_DeleteFileByIdx(5, 0, 0, ""), -1);
    EXPECT_EQ(MVF_DeleteFileByDatabaseId(T_NORMAL, 0, 999, ""), -1);
    MVF_UnLock();
    EXPECT_TRUE(exists(f0.path));
}

TEST_F(DeleteTest, UnknownPathsAreRemovedAndRefused)
{
    bringUp();
    struct Case {
        const char *path;
        bool create;
    };
    const Case cases[] = {
        {"/mnt/sd/OTHER/F/NO20260101-120000-000001F.mp4", true},  // no such type
        {"/mnt/sd/NORMAL/X/NO20260101-120000-000001F.mp4", true}, // no such camera
        {"/mnt/sd/NORMAL/F/NO20260101-120000-000001F.mp4", true}, // no record
    };
    for (const Case &c : cases) {
        writeFile(c.path, 1);
        MVF_Lock();
        // The -1 says that no record was deleted, not that the file is still there: the file is
        // removed from the card even though the index doesn't know it.
        EXPECT_EQ(MVF_DeleteFileByFileName(c.path, ""), -1) << c.path;
        MVF_UnLock();
        EXPECT_FALSE(exists(c.path)) << c.path;
    }
    EXPECT_EQ(MVF_DeleteFileByFileName(nullptr, ""), -1);
    EXPECT_EQ(MVF_DeleteFileByFileName("/mnt/sd/NORMAL/F/bad", ""), -1);
}

TEST_F(DeleteTest, DeletionsNeverFollowALinkOffTheCard)
{
    bringUp();
    // Camera folders that lead off the card, with files the index names.
    root->write("/outside/R/keep.txt", "outside");
    root->write("/outside/F/NO20260101-120000-000000F.mp4", "outside");
    for (const char *d : {"/mnt/sd/NORMAL/R", "/mnt/sd/PARK/R"}) {
        // rmdir needs an empty folder, so the swap for a link has to come before the first
        // recording is made in it.
        ASSERT_EQ(rmdir(host(d).c_str()), 0) << d;
        ASSERT_EQ(symlink(root->path("/outside/R").c_str(), host(d).c_str()), 0);
    }
    // With this link the path under EVIL used below resolves to the file of the same name in
    // /outside/F, so a deletion that followed it would remove that file.
    ASSERT_EQ(symlink(root->path("/outside").c_str(), host("/mnt/sd/EVIL").c_str()), 0);
    Rec normal = record(T_NORMAL, 1, kT0, 10);   // written through the link
    Rec unwritten = record(T_NORMAL, 1, kT0 + 60, 10);
    ASSERT_TRUE(normal.ok && unwritten.ok);
    // Built by hand because a placeholder type gives out a name only when it has a placeholder to
    // reuse, and none is recorded here.
    Rec park;
    park.path = "/mnt/sd/PARK/R/PA20260101-120000-000002R.mp4";
    writeFile(park.path, 10);
    MVF_Lock();
    ASSERT_EQ(MVF_AddFile(T_PARK, 1, park.path.c_str(), park.path.c_str(), 2, &park.id), 1);
    MVF_UnLock();
    report(T_NORMAL, 1, normal);
    std::string stray = "/mnt/sd/NORMAL/R/NO20260101-120000-000009R.mp4";
    writeFile(stray, 5);
    // An hour old, as the scan spares files changed within the last minute; a fresh file would
    // survive for that reason and prove nothing about the link.
    setMtime(stray, 3600);

    // The cases run in order on the same index, each building on what the one before left. The
    // last one drains between unmount and mount so that the queued rows are in the database when
    // the mount reads it.
    struct Case {
        const char *what;
        std::function<void()> act;
        std::string kept;
    } cases[] = {
        {"loop deletion", [&] { MVF_DeleteFileByIdx(T_NORMAL, 1, 0, ""); }, normal.path},
        {"a path no type knows", [&] { EXPECT_EQ(MVF_DeleteFileByFileName("/mnt/sd/EVIL/F/NO20260101-120000-000000F.mp4", ""), -1); },
         "/outside/F/NO20260101-120000-000000F.mp4"},
        {"a placeholder made of a file", [&] { EXPECT_LT(MVF_DeleteFileByIdx(T_PARK, 1, 0, ""), 0); }, park.path},
        {"the scan", [&] { MVF_FileScan(); }, stray},
        {"a row never written, at mount", [&] { MVF_UnMount(); drain(); ASSERT_EQ(MVF_Mount(), 0); }, unwritten.path},
    };
    for (const Case &c : cases) {
        MVF_Lock();
        c.act();
        MVF_UnLock();
        EXPECT_TRUE(exists(c.kept)) << c.what;
    }
    EXPECT_EQ(root->read("/outside/R/keep.txt"), "outside");
    // Both camera links lead to this one folder, so a placeholder rename that had followed the
    // PARK link would have left its result here.
    EXPECT_FALSE(exists("/outside/R/.FREE0"));
}

TEST_F(DeleteTest, PlaceholderTypeRecyclesFilesWithFreshNumbers)
{
    writeConfig(defaultConfig(1));
    bringUp();
    // A placeholder from an earlier format is still on the card.
    root->write("/mnt/sd/PARK/F/.FREE0", "keep-main");
    root->write("/mnt/sd/PARK/S/.FREE0", "keep-twin");
    std::string path = "/mnt/sd/PARK/F/PA20260101-120000-000000F.mp4";
    std::string twin = "/mnt/sd/PARK/S/PA20260101-120000-000000F.mp4";
    root->write(path, "recording");
    root->write(twin, "sub");
    uint32_t id = 0;
    MVF_Lock();
    ASSERT_EQ(MVF_AddFile(T_PARK, 0, path.c_str(), twin.c_str(), 0, &id), 1);
    // Reports empty although .FREE0 lies on the card: what counts is the placeholders the index
    // holds a record of, and it gets its first one from the deletion below.
    EXPECT_EQ(MVF_IsDBFormatFreeEmpty(T_PARK, 0), 1);
    // For this type a deletion renames the main file and its twin instead of unlinking them. It
    // has to skip number 0, because a rename onto an existing .FREE0 would replace that file's
    // contents.
    ASSERT_EQ(MVF_DeleteFileByIdx(T_PARK, 0, 0, ""), 0);
    EXPECT_EQ(MVF_IsDBFormatFreeEmpty(T_PARK, 0), 0);
    EXPECT_EQ(MVF_GetDBFileCnt(T_PARK, 0), 0);
    MVF_UnLock();
    // The recording became ".FREE1": the existing ".FREE0" is left alone.
    EXPECT_EQ(root->read("/mnt/sd/PARK/F/.FREE0"), "keep-main");
    EXPECT_EQ(root->read("/mnt/sd/PARK/S/.FREE0"), "keep-twin");
    EXPECT_EQ(root->read("/mnt/sd/PARK/F/.FREE1"), "recording");
    EXPECT_EQ(root->read("/mnt/sd/PARK/S/.FREE1"), "sub");
    EXPECT_FALSE(exists(path));
    drain();
    EXPECT_EQ(query("SELECT count(*) FROM filetable")[0][0], "0");

    // The next name of the type takes that placeholder back.
    char out[MVF_PATH_LEN], outTwin[MVF_PATH_LEN];
    MVF_Lock();
    // Asking for a name has a side effect here: the recorded placeholder and its twin are renamed
    // to the new names at once. The files therefore already exist with their old contents, and the
    // type has no placeholder left.
    ASSERT_EQ(MVF_GetFileName(T_PARK, 0, out, "20260101-130000-000001", outTwin, "mp4"), 0);
    EXPECT_EQ(MVF_IsDBFormatFreeEmpty(T_PARK, 0), 1);
    MVF_UnLock();
    EXPECT_STREQ(out, "/mnt/sd/PARK/F/PA20260101-130000-000001F.mp4");
    EXPECT_EQ(root->read(out), "recording");
    EXPECT_EQ(root->read(outTwin), "sub");
    EXPECT_FALSE(exists("/mnt/sd/PARK/F/.FREE1"));
    EXPECT_TRUE(exists("/mnt/sd/PARK/F/.FREE0"));

    // A camera without a twin folder recycles its main file alone.
    std::string rear = "/mnt/sd/PARK/R/PA20260101-120000-000002R.mp4";
    root->write(rear, "rear");
    MVF_Lock();
    // The same path is passed as main and twin, which is how a camera without a twin folder is
    // registered.
    ASSERT_EQ(MVF_AddFile(T_PARK, 1, rear.c_str(), rear.c_str(), 2, &id), 1);
    ASSERT_EQ(MVF_DeleteFileByIdx(T_PARK, 1, 0, ""), 0);
    MVF_UnLock();
    // Number 0 this time, since placeholder numbers are looked for in the camera's own folder and
    // this one holds none yet.
    EXPECT_EQ(root->read("/mnt/sd/PARK/R/.FREE0"), "rear");
}

TEST_F(DeleteTest, MoveLastFilesIntoEventType)
{
    bringUp();
    std::vector<Rec> front, rear;
    for (int i = 0; i < 3; ++i) {
        front.push_back(record(T_NORMAL, 0, kT0 + 60 * i, 100 + i));
        rear.push_back(recordPair(T_NORMAL, 1, front.back(), 50 + i));
        report(T_NORMAL, 0, front.back());
        report(T_NORMAL, 1, rear.back());
    }
    g_moves.clear();
    MVF_Lock();
    MVF_MoveLastFile(T_NORMAL, T_EVENT, "mp4", 2, onMove);
    MVF_UnLock();
    // Second newest first, then the newest; front and rear share the new index.
    ASSERT_EQ(g_moves.size(), 6u);
    // Each recording gives three calls: front main, front twin, rear main. Entries 0 to 2 are the
    // older recording and 3 to 5 the newest, so the new indexes 0 and 1 follow the order of time.
    EXPECT_EQ(g_moves[0].cam, 0);
    EXPECT_EQ(g_moves[0].twin, 0);
    EXPECT_EQ(g_moves[0].from, front[1].path);
    // The date and time stay those of the recording; the folder, the prefix and the index change,
    // so index 1 in the source becomes 0 here.
    EXPECT_EQ(g_moves[0].to, "/mnt/sd/EVENT/F/EV20260101-120100-000000F.mp4");
    EXPECT_EQ(g_moves[1].twin, 1);
    EXPECT_EQ(g_moves[1].to, "/mnt/sd/EVENT/S/EV20260101-120100-000000F.mp4");
    EXPECT_EQ(g_moves[2].cam, 1);
    EXPECT_EQ(g_moves[2].from, rear[1].path);
    EXPECT_EQ(g_moves[2].to, "/mnt/sd/EVENT/R/EV20260101-120100-000000R.mp4");
    EXPECT_EQ(g_moves[3].from, front[2].path);
    EXPECT_EQ(g_moves[3].to, "/mnt/sd/EVENT/F/EV20260101-120200-000001F.mp4");
    EXPECT_EQ(g_moves[5].to, "/mnt/sd/EVENT/R/EV20260101-120200-000001R.mp4");
    for (auto &m : g_moves) {
        EXPECT_FALSE(exists(m.from));
        EXPECT_TRUE(exists(m.to));
    }
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    EXPECT_EQ(MVF_GetDBFileCnt(T_EVENT, 1), 2);
    // Per recording: front main, its twin at half size rounded down, and rear. The total is 202 +
    // 205 = 407, and the one recording left in the source keeps 200.
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_EVENT), 101 + 50 + 51 + 102 + 51 + 52);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), 100 + 50 + 50);
    // The source hands out its numbers again.
    char base[MVF_BASENAME_LEN];
    int32_t idx;
    // Indexes 1 and 2 left with the moved files and only 0 is still in use, so 1 comes next.
    ASSERT_EQ(MVF_NewFileName(T_NORMAL, base, kT0, &idx), 0);
    EXPECT_EQ(idx, 1);
    drain();
    auto rows = query("SELECT dbType, camId, fileNameIdx, fileName FROM filetable ORDER BY dbType, camId, fileNameIdx");
    ASSERT_EQ(rows.size(), 6u);
    // Sorted by type, then camera, then index: rows 0 and 1 are the front and rear left in the
    // source, 2 and 3 the moved front files, 4 and 5 the moved rear files.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "0", "0", front[0].path}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"1", "0", "0", "/mnt/sd/EVENT/F/EV20260101-120100-000000F.mp4"}));
    EXPECT_EQ(rows[5], (std::vector<std::string>{"1", "1", "1", "/mnt/sd/EVENT/R/EV20260101-120200-000001R.mp4"}));

    // Types with placeholders and bad counts move nothing.
    kztest::LogCapture log;
    g_moves.clear();
    MVF_Lock();
    MVF_MoveLastFile(T_NORMAL, T_PARK, "mp4", 1, onMove);
    MVF_MoveLastFile(T_NORMAL, T_EVENT, "mp4", 0, onMove);
    MVF_UnLock();
    EXPECT_TRUE(g_moves.empty());
    EXPECT_TRUE(log.contains("MVF move file NOT support format free now"));
    EXPECT_TRUE(log.contains("MVF move file file count error"));
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
}

TEST_F(DeleteTest, FailedMoveLeavesThatCameraAlone)
{
    bringUp();
    Rec f = record(T_NORMAL, 0, kT0, 100);
    Rec r = recordPair(T_NORMAL, 1, f, 50);
    report(T_NORMAL, 0, f);
    report(T_NORMAL, 1, r);
    // Something already occupies the front file's new name: the rename fails.
    std::string blocked = "/mnt/sd/EVENT/F/EV20260101-120000-000000F.mp4";
    // Writing a file below the target path makes the target a directory, and a plain file can't be
    // renamed onto one.
    root->write(blocked + "/inside", "x");
    g_moves.clear();
    MVF_Lock();
    MVF_MoveLastFile(T_NORMAL, T_EVENT, "mp4", 1, onMove);
    MVF_UnLock();
    // Cameras move independently: the rear file goes although its front partner failed, so the
    // pair ends up split between the two types. The failed camera makes no callback, not even for
    // its twin.
    ASSERT_EQ(g_moves.size(), 1u);
    EXPECT_EQ(g_moves[0].cam, 1);
    EXPECT_TRUE(exists(f.path));
    EXPECT_TRUE(exists(f.twin));
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    EXPECT_EQ(MVF_GetDBFileCnt(T_EVENT, 0), 0);
    EXPECT_EQ(MVF_GetDBFileCnt(T_EVENT, 1), 1);
    EXPECT_EQ(std::string(MVF_GetFileNameByIdx(T_NORMAL, 0, 0)), f.path);
    drain();
    auto rows = query("SELECT dbType, camId, fileName FROM filetable ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "0", f.path}));
    EXPECT_EQ(rows[1][0], "1");

    // A destination camera without a folder gives no name: nothing moves.
    writeConfig(R"({"modules": [{"type": "dcf", "instance": [
      {"streamId": 0, "StreamType": "NORMAL", "FileNamePrefix": "NO", "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
      {"streamId": 1, "StreamType": "EVENT", "FileNamePrefix": "EV", "CamFolder": [{"CamId": 1, "MainFolder": "R"}]},
      {"streamId": 2, "StreamType": "PHOTO", "FileNamePrefix": "PH", "CamFolder": []},
      {"streamId": 3, "StreamType": "PARK", "FileNamePrefix": "PA", "UseFormaFree": true, "CamFolder": []},
      {"streamId": 4, "StreamType": "MANUAL", "FileNamePrefix": "MA", "CamFolder": []}]}]})");
    // The new configuration takes effect through this restart, in the order init, open, mount. The
    // front recording comes back through the mount, as its check below shows.
    bringDown();
    ASSERT_EQ(MVF_Init(), 1);
    ASSERT_NE(MVF_OpenDB(), nullptr);
    ASSERT_EQ(MVF_Mount(), 0);
    up = true;
    ASSERT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    g_moves.clear();
    MVF_Lock();
    // The rear file already moved above, so the only candidate is the front one, and EVENT now has
    // a folder for camera 1 alone.
    MVF_MoveLastFile(T_NORMAL, T_EVENT, "mp4", 1, onMove);
    MVF_UnLock();
    EXPECT_TRUE(g_moves.empty());
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 0), 1);
    EXPECT_TRUE(exists(f.path));
}
