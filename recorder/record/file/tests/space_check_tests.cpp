// Loop deletion of the space check on a small simulated card: which
// recordings go and which stay.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "card_fixture.h"
#include "kz_common.h"
#include "kz_space_check.h"
#include "kz_videomgr.h"

using rectest::Card;

namespace {

constexpr int64_t kMiB = 1 << 20;

// One recording of the front camera (with its twin) and its rear pair,
// registered the way the file manager does it.
struct Pair {
    std::string front, twin, rear;
    int32_t idx = -1;
    uint32_t frontId = 0, rearId = 0;
};

Pair registerPair(kztest::TempRoot *root, int64_t t)
{
    Pair p;
    char base[MVF_BASENAME_LEN] = {0};
    char path[MVF_PATH_LEN] = {0}, twin[MVF_PATH_LEN] = {0}, rear[MVF_PATH_LEN] = {0};
    MVF_Lock();
    if (MVF_NewFileName(0, base, t, &p.idx) == 0 &&
        MVF_GetFileName(0, 0, path, base, twin, "mp4") == 0 &&
        MVF_GetFileName(0, 1, rear, base, nullptr, "mp4") == 0) {
        p.front = path;
        p.twin = twin;
        p.rear = rear;
        for (const std::string &f : {p.front, p.twin, p.rear})
            root->write(f, "data");
        MVF_AddFile(0, 0, path, twin, p.idx, &p.frontId);
        MVF_AddFile(0, 1, rear, rear, p.idx, &p.rearId);
    }
    MVF_UnLock();
    return p;
}

// Reports a size as the writer does at close; the report also reads the
// file's mode, which tells whether it is protected.
void reportSize(int cam, const Pair &p, int64_t size)
{
    const std::string &f = cam == 0 ? p.front : p.rear;
    MVF_Lock();
    MVF_UpdateFileSizeByIdx(0, cam, p.idx, f.c_str(), size, cam == 0 ? p.frontId : p.rearId);
    MVF_UnLock();
}

int count(int cam)
{
    MVF_Lock();
    int n = MVF_GetDBFileCnt(0, cam);
    MVF_UnLock();
    return n;
}

} // namespace

// Four recordings of 5 MiB front and 5 MiB rear fill 40 MiB of a share of
// 30 MiB (30 % of a usable 100 MiB): two must go. The oldest one is protected,
// by its front or by its rear file; it stays whole, and the next two go
// whole, front and rear together.
TEST_F(Card, LoopDeletionSkipsAProtectedRecordingAndTakesWholePairs)
{
    for (int protectedCam : {0, 1}) {
        SCOPED_TRACE("protected camera " + std::to_string(protectedCam));
        ASSERT_EQ(kz_fs_set_size("/mnt/sd", 500 * kMiB, KZ_FS_SIZE_REAL), 0);
        bringUp();
        up = true;
        int64_t t0 = int64_t(kz_clock_wall_s()) - 3600;
        std::vector<Pair> pairs;
        for (int i = 0; i < 4; ++i)
            pairs.push_back(registerPair(root, t0 + 60 * i));
        for (const Pair &p : pairs)
            ASSERT_FALSE(p.rear.empty());
        const Pair &prot = pairs[0];
        ASSERT_EQ(chmod(root->path(protectedCam == 0 ? prot.front : prot.rear).c_str(), 0444), 0);
        for (const Pair &p : pairs) {
            reportSize(0, p, 5 * kMiB);
            reportSize(1, p, 5 * kMiB);
        }
        MVF_Lock();
        EXPECT_EQ(MVF_IsProtectFileByIdx(0, protectedCam, 0), 1);
        MVF_UnLock();

        kztest::LogCapture log;
        CheckRecSpace(0);
        // the pass has ended once the update queue that follows it has run
        EXPECT_TRUE(log.waitFor("CheckInfoList---", 20000));
        EXPECT_TRUE(log.contains("Folder: NORMAL"));
        EXPECT_EQ(count(0), 2);
        EXPECT_EQ(count(1), 2);
        for (size_t i = 0; i < pairs.size(); ++i) {
            bool stays = i == 0 || i == 3;
            EXPECT_EQ(root->exists(pairs[i].front), stays) << pairs[i].front;
            EXPECT_EQ(root->exists(pairs[i].twin), stays) << pairs[i].twin;
            EXPECT_EQ(root->exists(pairs[i].rear), stays) << pairs[i].rear;
        }
        MVF_Lock();
        const char *f = MVF_GetFileNameByIdx(0, 0, 0);
        const char *r = MVF_GetFileNameByIdx(0, 1, 0);
        EXPECT_EQ(std::string(f ? f : ""), prot.front);
        EXPECT_EQ(std::string(r ? r : ""), prot.rear);
        EXPECT_EQ(MVF_GetUsedSizeByDB(0), 20 * kMiB);
        MVF_UnLock();

        chmod(root->path(protectedCam == 0 ? prot.front : prot.rear).c_str(), 0644);
        bringDown();
        up = false;
        kz_fs_set_size("/mnt/sd", KZ_FS_SIZE_REAL, KZ_FS_SIZE_REAL);
        // a fresh card for the next case
        kztest::run("rm -rf '" + root->path("/mnt/sd") + "'");
        root->mkdirs("/mnt/sd");
    }
}

// A recording whose rear file is protected is skipped also when the rear
// camera holds the most files and the pass chooses from it.
TEST_F(Card, LoopDeletionFromTheRearCameraKeepsAProtectedFrontPair)
{
    ASSERT_EQ(kz_fs_set_size("/mnt/sd", 500 * kMiB, KZ_FS_SIZE_REAL), 0);
    bringUp();
    up = true;
    int64_t t0 = int64_t(kz_clock_wall_s()) - 3600;
    std::vector<Pair> pairs;
    for (int i = 0; i < 3; ++i)
        pairs.push_back(registerPair(root, t0 + 60 * i));
    for (const Pair &p : pairs)
        ASSERT_FALSE(p.rear.empty());
    // one more rear-only recording makes the rear camera the fullest
    char base[MVF_BASENAME_LEN] = {0}, rear[MVF_PATH_LEN] = {0};
    int32_t idx = -1;
    uint32_t id = 0;
    MVF_Lock();
    ASSERT_EQ(MVF_NewFileName(0, base, t0 + 600, &idx), 0);
    ASSERT_EQ(MVF_GetFileName(0, 1, rear, base, nullptr, "mp4"), 0);
    root->write(rear, "data");
    ASSERT_NE(MVF_AddFile(0, 1, rear, rear, idx, &id), 0);
    MVF_UpdateFileSizeByIdx(0, 1, idx, rear, 5 * kMiB, id);
    MVF_UnLock();
    // the oldest front file is protected: its rear file must not go alone
    ASSERT_EQ(chmod(root->path(pairs[0].front).c_str(), 0444), 0);
    for (const Pair &p : pairs) {
        reportSize(0, p, 5 * kMiB);
        reportSize(1, p, 5 * kMiB);
    }
    // 35 MiB of 30 MiB: one recording goes, the second oldest
    kztest::LogCapture log;
    CheckRecSpace(0);
    EXPECT_TRUE(log.waitFor("CheckInfoList---", 20000));
    for (const std::string &f : {pairs[0].front, pairs[0].twin, pairs[0].rear, pairs[2].front,
                                 pairs[2].rear, std::string(rear)})
        EXPECT_TRUE(root->exists(f)) << f;
    for (const std::string &f : {pairs[1].front, pairs[1].twin, pairs[1].rear})
        EXPECT_FALSE(root->exists(f)) << f;
    EXPECT_EQ(count(0), 2);
    EXPECT_EQ(count(1), 3);
    chmod(root->path(pairs[0].front).c_str(), 0644);
}

// The space check on cards from smaller than the reserve to the largest
// sizes: four closed recordings of 5 MiB front and 5 MiB rear (40 MiB) and a
// fifth one still being written (registered, no size yet) against the
// share of 30 % of the usable size (the card less 400 MiB). A card not
// larger than the reserve is full: every closed recording goes, the one
// being written stays. Sizes never wrap into a huge card.
TEST_F(Card, LoopDeletionOnSmallAndHugeCards)
{
    struct Case {
        uint64_t card;
        const char *logged; // the card's usable size as logged
        int stay;           // closed recordings that stay
    };
    const Case cases[] = {
        {400000000ull, "SDCard: 0 MB", 0},
        {419430400ull, "SDCard: 0 MB", 0},
        {419430401ull, "SDCard: 0 MB", 0},
        {500 * uint64_t(kMiB), "SDCard: 100 MB", 2},
        {1ull << 40, "SDCard: 1048176 MB", 4},
        {UINT64_MAX - 1, "SDCard: 17592186044015 MB", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("card " + std::to_string(c.card));
        ASSERT_EQ(kz_fs_set_size("/mnt/sd", c.card, KZ_FS_SIZE_REAL), 0);
        bringUp();
        up = true;
        int64_t t0 = int64_t(kz_clock_wall_s()) - 3600;
        std::vector<Pair> pairs;
        for (int i = 0; i < 5; ++i)
            pairs.push_back(registerPair(root, t0 + 60 * i));
        for (const Pair &p : pairs)
            ASSERT_FALSE(p.rear.empty());
        for (size_t i = 0; i + 1 < pairs.size(); ++i) {
            reportSize(0, pairs[i], 5 * kMiB);
            reportSize(1, pairs[i], 5 * kMiB);
        }

        kztest::LogCapture log;
        CheckRecSpace(0);
        EXPECT_TRUE(log.waitFor("CheckInfoList---", 20000));
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(count(0), c.stay + 1);
        EXPECT_EQ(count(1), c.stay + 1);
        for (size_t i = 0; i < pairs.size(); ++i) {
            bool stays = i + 1 == pairs.size() || int(i) >= 4 - c.stay;
            EXPECT_EQ(root->exists(pairs[i].front), stays) << pairs[i].front;
            EXPECT_EQ(root->exists(pairs[i].twin), stays) << pairs[i].twin;
            EXPECT_EQ(root->exists(pairs[i].rear), stays) << pairs[i].rear;
        }
        MVF_Lock();
        EXPECT_EQ(MVF_GetUsedSizeByDB(0), int64_t(c.stay) * 10 * kMiB);
        MVF_UnLock();

        bringDown();
        up = false;
        kz_fs_set_size("/mnt/sd", KZ_FS_SIZE_REAL, KZ_FS_SIZE_REAL);
        kztest::run("rm -rf '" + root->path("/mnt/sd") + "'");
        root->mkdirs("/mnt/sd");
    }
}
