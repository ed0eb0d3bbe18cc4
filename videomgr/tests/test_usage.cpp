// Card sizes, quotas, sums, the time line and the database queries.
#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vm_fixture.h"

using namespace vmtest;

namespace {
// An empty subclass, so these tests get their own suite name while every step comes from Card.
class UsageTest : public Card {};

// Parses a time line into (begin, end) pairs.
std::vector<std::pair<int, int>> stretches(const char *json)
{
    std::vector<std::pair<int, int>> out;
    cJSON *arr = cJSON_Parse(json);
    EXPECT_TRUE(cJSON_IsArray(arr)) << json;
    cJSON *it = nullptr;
    cJSON_ArrayForEach(it, arr)
    {
        cJSON *b = cJSON_GetObjectItemCaseSensitive(it, "begin");
        cJSON *e = cJSON_GetObjectItemCaseSensitive(it, "end");
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A missing member becomes -1 below, so the comparison in the caller fails instead
        // of dereferencing null.
        EXPECT_TRUE(cJSON_IsNumber(b) && cJSON_IsNumber(e));
        out.emplace_back(b ? b->valueint : -1, e ? e->valueint : -1);
    }
    cJSON_Delete(arr);
    return out;
}
} // namespace

TEST_F(UsageTest, CardSizesThroughTheSeamAndTheCache)
{
    bringUp();
    // a card of `total` bytes with 1000 bytes free
    auto card = [](uint64_t total) { ASSERT_EQ(kz_fs_set_size("/mnt/sd", total, 1000), 0); };
    // 419430400 bytes (400 MiB) are held back as a reserve: 8589934592 - 419430400 = 8170504192.
    // The free size subtracts the same reserve and is signed, so 1000 free bytes give a negative
    // result, while the actual free size ignores the reserve.
    card(8589934592ull);
    EXPECT_EQ(MVF_GetSDTotalSize(), 8170504192ull);
    EXPECT_EQ(MVF_GetSDFreeSize(), 1000 - 419430400ll);
    EXPECT_EQ(MVF_GetSDActualFreeSize(), 1000);
    // Kept while the card stays ...
    card(17179869184ull);
    EXPECT_EQ(MVF_GetSDTotalSize(), 8170504192ull);
    // ... and measured afresh for the next card.
    MVF_UnMount();
    EXPECT_EQ(MVF_GetSDTotalSize(), 17179869184ull - 419430400ull);
    ASSERT_EQ(MVF_Mount(), 0);
    // The size changes while the card is mounted; closing the index, formatting and opening it
    // again must also drop the kept total, without an unmount.
    card(1073741824ull);
    MVF_CloseDB();
    MVF_Format(0);
    ASSERT_NE(MVF_OpenDB(), nullptr);
    EXPECT_EQ(MVF_GetSDTotalSize(), 1073741824ull - 419430400ull);
    // A card not larger than the reserve is full: no usable byte, and nothing
    // is kept, so the next card is measured. Sizes never wrap, and all ones
    // stays the answer for a card that cannot be queried.
    MVF_UnMount();
    struct Size {
        uint64_t total, usable;
    };
    // The values sit on both sides of the reserve: 419430400 leaves nothing, 419430401 leaves
    // exactly one byte. UINT64_MAX - 1 is the largest total that is not the error value.
    for (Size c : {Size{400000000ull, 0}, Size{419430400ull, 0}, Size{100ull, 0}, Size{0ull, 0},
                   Size{419430401ull, 1}, Size{1ull << 40, (1ull << 40) - 419430400ull},
                   Size{UINT64_MAX - 1, UINT64_MAX - 1 - 419430400ull}}) {
        card(c.total);
        EXPECT_EQ(MVF_GetSDTotalSize(), c.usable) << c.total;
        // Drops the kept total; without it the 1 measured for 419430401 would be returned for the
        // 1 << 40 card as well.
        MVF_UnMount();
    }
    // A free size above INT64_MAX is capped first and the reserve is taken off afterwards, so the
    // signed result stays positive.
    ASSERT_EQ(kz_fs_set_size("/mnt/sd", 400000000ull, UINT64_MAX - 1), 0);
    EXPECT_EQ(MVF_GetSDFreeSize(), INT64_MAX - 419430400ll);
    EXPECT_EQ(MVF_GetSDActualFreeSize(), INT64_MAX);
    card(419430401ull);
    EXPECT_EQ(MVF_GetSDTotalSize(), 1u);
    ASSERT_EQ(MVF_Mount(), 0);
    testing::internal::CaptureStdout();
    MVF_DumpInfo();
    std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("Available Size 0MB"), std::string::npos) << dump;
    EXPECT_NE(dump.find("========= DB[PARK] ========="), std::string::npos);
}

TEST(UsageNoCard, CardQueriesFailWithoutTheCard)
{
    // The root has no /mnt/sd, so there is nothing to measure. The unsigned query reports failure
    // as all ones, the signed ones as -1.
    kztest::TempRoot root;
    EXPECT_EQ(MVF_GetSDTotalSize(), UINT64_MAX);
    EXPECT_EQ(MVF_GetSDFreeSize(), -1);
    EXPECT_EQ(MVF_GetSDActualFreeSize(), -1);
}

TEST_F(UsageTest, QuotasSumsAndCounts)
{
    bringUp();
    struct Case {
        int type;
        int before;
    };
    // The expected values before the change come from defaultConfig(): LoopDelUsage for types 0
    // and 1, FormatFreeUsage for type 3. Type 4 sets neither and still reads 20.
    for (Case c : {Case{T_NORMAL, 30}, Case{T_EVENT, 10}, Case{T_PARK, 20}, Case{T_MANUAL, 20}}) {
        EXPECT_EQ(MVF_GetSdUsage(c.type), c.before) << c.type;
        EXPECT_EQ(MVF_SetSdUsage(c.type, 55), 0);
        EXPECT_EQ(MVF_GetSdUsage(c.type), 55);
    }
    EXPECT_EQ(MVF_GetSdUsage(5), -1);
    EXPECT_EQ(MVF_SetSdUsage(-1, 3), -1);

    // Camera 0 has a SubFolder and so gets a twin of half the size; camera 1 has none. Type 0
    // therefore sums to 1000 + 500 + 300 = 1800 and type 1 to 50 + 25 = 75, together 1875.
    Rec f = record(T_NORMAL, 0, kT0, 1000);
    Rec r = recordPair(T_NORMAL, 1, f, 300);
    Rec e = record(T_EVENT, 0, kT0, 50);
    report(T_NORMAL, 0, f);
    report(T_NORMAL, 1, r);
    report(T_EVENT, 0, e);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_NORMAL), 1000 + 500 + 300);
    EXPECT_EQ(MVF_GetUsedSizeByDB(T_EVENT), 75);
    EXPECT_EQ(MVF_GetUsedSize(), 1875);
    EXPECT_EQ(MVF_GetUsedSizeByDB(5), -1);
    // A twin adds to the used size but is not counted as a file of its own: one file per camera,
    // two for the type.
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 1), 1);
    EXPECT_EQ(MVF_GetDBFileCntByDB(T_NORMAL), 2);
    EXPECT_EQ(MVF_GetDBFileCnt(T_NORMAL, 3), -1);
    EXPECT_EQ(MVF_GetDBFileCntByDB(-1), -1);
    EXPECT_EQ(MVF_GetPhotoMaxFileNum(), 200);
}

TEST_F(UsageTest, TimeLineMergesAdjacentStretches)
{
    bringUp();
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> files;
        uint32_t begin, duration;
        std::vector<std::pair<int, int>> want;
    };
    // Times are small numbers so the windows are easy to follow. With begin 50 and duration 0 the
    // window ends at 7250, so the stretch ending at 7240 is listed and the one starting at 7300 is
    // not.
    const Case cases[] = {
        {"touching", {{100, 160}, {160, 220}}, 50, 1000, {{100, 220}}},
        {"gap", {{100, 160}, {170, 230}}, 50, 1000, {{100, 160}, {170, 230}}},
        {"duration 0 covers 7200 s", {{100, 160}, {7000, 7240}, {7300, 7400}}, 50, 0, {{100, 160}, {7000, 7240}}},
        {"before begin is left out", {{100, 160}, {300, 360}}, 200, 1000, {{300, 360}}},
    };
    int cam = 0;
    for (const Case &c : cases) {
        // Each case on its own camera or type.
        int type = cam < 2 ? T_NORMAL : T_EVENT;
        int camId = cam % 2;
        ++cam;
        for (auto &fl : c.files) {
            Rec f = record(type, camId, kT0 + fl.first, 10);
            ASSERT_EQ(f.ok, 1);
            MVF_Lock();
            // Flag 1 stores the begin and flag 0 the end. The time line is built from these
            // values, not from the kT0 based time used for the name.
            MVF_UpdateVideoTimeByIdx(type, camId, f.idx, 1, fl.first, f.id);
            MVF_UpdateVideoTimeByIdx(type, camId, f.idx, 0, fl.second, f.id);
            MVF_UnLock();
        }
        // The updates are queued; the query reads the database, so they must be written first.
        drain();
        char *json = nullptr;
        ASSERT_EQ(MVF_QueryTimeLine(type, camId, c.begin, c.duration, &json), 1) << c.what;
        ASSERT_NE(json, nullptr) << c.what;
        EXPECT_EQ(stretches(json), c.want) << c.what << ": " << json;
        // The text belongs to the caller and is released with free().
        free(json);
    }
    // No recording in the window: success, the text stays unset.
    char *json = nullptr;
    EXPECT_EQ(MVF_QueryTimeLine(T_MANUAL, 0, 100, 10, &json), 1);
    EXPECT_EQ(json, nullptr);
    kztest::LogCapture log;
    // A begin of 0 and one beyond the signed 32-bit range are both refused with 0, unlike the
    // empty window above, which returns 1.
    EXPECT_EQ(MVF_QueryTimeLine(T_NORMAL, 0, 0, 10, &json), 0);
    EXPECT_TRUE(log.contains("QueryTimeLine, time errory."));
    EXPECT_EQ(MVF_QueryTimeLine(T_NORMAL, 0, 0x80000000u, 10, &json), 0);
    EXPECT_EQ(MVF_QueryTimeLine(T_NORMAL, 0, 100, 10, nullptr), 0);
    EXPECT_TRUE(log.contains("QueryTimeLine, parameter error."));
}

TEST_F(UsageTest, FileListPagesAndIds)
{
    bringUp();
    // The entries follow the header in one block, so there is room for exactly the five items a
    // page may hold. The trailing parentheses zero it.
    std::unique_ptr<char[]> mem(new char[sizeof(MVFFileList) + 5 * sizeof(MVFFileListItem)]());
    auto *list = reinterpret_cast<MVFFileList *>(mem.get());
    EXPECT_EQ(MVF_GetFileListFromDB(T_NORMAL, 1, 5, 0, list), -1); // empty

    std::vector<Rec> recs;
    // Six minutes with two cameras make 12 listed files; each pair shares one time.
    for (int i = 0; i < 6; ++i) {
        Rec f = record(T_NORMAL, 0, kT0 + 60 * i, 10);
        Rec r = recordPair(T_NORMAL, 1, f, 10);
        report(T_NORMAL, 0, f);
        report(T_NORMAL, 1, r);
        recs.push_back(f);
        recs.push_back(r);
    }
    Rec unwritten = record(T_NORMAL, 0, kT0 + 3600, 10); // realFileSize 0: not listed
    drain();
    // A marker that shows the query leaves the reserved field alone.
    list->reserved[0] = 0x1234;
    // 12 files at 5 per page make 3 pages, so asking for page 5 yields the last one, with 12 - 10
    // = 2 entries.
    ASSERT_EQ(MVF_GetFileListFromDB(T_NORMAL, 5, 5, 0, list), 0);
    EXPECT_EQ(list->reserved[0], 0x1234);
    EXPECT_EQ(list->total, 12);
    EXPECT_EQ(list->page, 3);
    ASSERT_EQ(list->count, 2);
    // Oldest last: the two files of the first minute, front first.
    EXPECT_EQ(std::string(list->entries[0].name), recs[0].twin);
    EXPECT_STREQ(list->entries[0].camera, "front");
    EXPECT_STREQ(list->entries[1].camera, "rear");
    EXPECT_EQ(list->entries[1].time, (int32_t)kT0);
    EXPECT_EQ(std::string(list->entries[1].key), "0/0/" + std::to_string(kT0));

    ASSERT_EQ(MVF_GetFileListFromDB(T_NORMAL, 1, 5, 0, list), 0);
    EXPECT_EQ(list->page, 1);
    EXPECT_EQ(list->count, 5);
    // Newest first: the last pair was recorded at 60 * 5 = 300 s. The unwritten file is later
    // still, so it would stand here if it were listed.
    EXPECT_EQ(list->entries[0].time, (int32_t)(kT0 + 300));

    int32_t *ids = nullptr;
    int n = 0;
    Rec one = record(T_EVENT, 1, kT0, 10);
    drain();
    ASSERT_EQ(MVF_GetDatabaseDataIds(T_EVENT, 1, &ids, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ids[0], (int32_t)one.id);
    free(ids);
    // Cleared so that the check below can tell that the failing calls, for a camera without rows
    // and one out of range, did not set it.
    ids = nullptr;
    EXPECT_EQ(MVF_GetDatabaseDataIds(T_EVENT, 0, &ids, &n), -1);
    EXPECT_EQ(MVF_GetDatabaseDataIds(T_EVENT, 3, &ids, &n), -1);
    EXPECT_EQ(ids, nullptr);
    MVF_CloseDB();
    EXPECT_EQ(MVF_GetFileListFromDB(T_NORMAL, 1, 5, 0, list), -1);
    EXPECT_EQ(MVF_GetDatabaseDataIds(T_NORMAL, 0, &ids, &n), -1);
    // Opened again so that bringDown() finds the index in the state bringUp() left it.
    ASSERT_NE(MVF_OpenDB(), nullptr);
}
