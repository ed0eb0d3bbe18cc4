// The file-control stand-in: pages of three newest first with a front file
// before its rear twin, hidden twins unlisted, and deletion of card files.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kz_peer_filectrl.h"
#include "kz_test.h"

namespace {

// The -1 defaults tell a null reply apart from an empty list, whose sum is 0.
struct Reply {
    double sum = -1, page = -1;
    std::string type;
    std::vector<std::string> names, cams;
};

// Turns a reply into plain values and, along the way, checks for the listed files that "FileDele"
// repeats "FileName" and that "FileTime" is a number.
Reply list(uint32_t id, const char *req)
{
    Reply r;
    char *t = FileCtrlPeer_List(id, req);
    if (!t)
        return r;
    cJSON *o = cJSON_Parse(t);
    // The parsed tree holds its own copies of the strings, so the text can go at once.
    free(t);
    r.sum = cJSON_GetObjectItem(o, "Sum")->valuedouble;
    r.page = cJSON_GetObjectItem(o, "Page")->valuedouble;
    r.type = cJSON_GetObjectItem(o, "Type")->valuestring;
    cJSON *e;
    cJSON_ArrayForEach(e, cJSON_GetObjectItem(o, "List"))
    {
        r.names.push_back(cJSON_GetObjectItem(e, "FileName")->valuestring);
        r.cams.push_back(cJSON_GetObjectItem(e, "FileType")->valuestring);
        EXPECT_STREQ(cJSON_GetObjectItem(e, "FileDele")->valuestring, r.names.back().c_str());
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(e, "FileTime")));
    }
    cJSON_Delete(o);
    return r;
}

TEST(FileCtrlPeer, PagesNewestFirstFrontBeforeRear)
{
    kztest::TempRoot root;
    const std::string n = "/mnt/sd/NORMAL/";
    // Three recordings, two of them with a rear twin, make five listed files. The sixth lies in
    // ".s_F", which is not scanned.
    for (const char *f : {"F/NO20240101-120000-000001F.mp4", "R/NO20240101-120000-000001R.mp4",
                          "F/NO20240101-120100-000002F.mp4", "F/NO20240101-120200-000003F.mp4",
                          "R/NO20240101-120200-000003R.mp4", ".s_F/NO20240101-120000-000001F.mp4"})
        root.write(n + f, "x");
    Reply p1 = list(53, "{\"Page\":1,\"Count\":3}");
    // The sum covers the whole category, not the three files on this page.
    EXPECT_EQ(p1.sum, 5);
    EXPECT_EQ(p1.page, 1);
    EXPECT_EQ(p1.type, "Video");
    EXPECT_EQ(p1.names, (std::vector<std::string>{n + "F/NO20240101-120200-000003F.mp4",
                                                  n + "R/NO20240101-120200-000003R.mp4",
                                                  n + "F/NO20240101-120100-000002F.mp4"}));
    EXPECT_EQ(p1.cams, (std::vector<std::string>{"front", "rear", "front"}));
    Reply p2 = list(53, "{\"Page\":2,\"Count\":3}");
    // The last page is short: files four and five, again front before rear.
    EXPECT_EQ(p2.names, (std::vector<std::string>{n + "F/NO20240101-120000-000001F.mp4",
                                                  n + "R/NO20240101-120000-000001R.mp4"}));
    // Page 3 would start at index 6, past the five files, and is empty rather than an error.
    EXPECT_TRUE(list(53, "{\"Page\":3,\"Count\":3}").names.empty());
    // a request that does not parse asks for the first page
    EXPECT_EQ(list(53, "not json").names, p1.names);
    // the other categories: empty, photos typed as such, unknown ids refused
    EXPECT_EQ(list(54, "{\"Page\":1,\"Count\":3}").sum, 0);
    root.write("/mnt/sd/PHOTO/F/PH20240101-120000-000001F.jpg", "x");
    Reply ph = list(57, "{\"Page\":1,\"Count\":3}");
    EXPECT_EQ(ph.type, "Photo");
    EXPECT_EQ(ph.sum, 1);
    // 52 and 58 sit just outside the list ids 53 to 57. 58 is the delete message, which the module
    // handles separately.
    EXPECT_EQ(FileCtrlPeer_List(52, "{}"), nullptr);
    EXPECT_EQ(FileCtrlPeer_List(58, "{}"), nullptr);
}

TEST(FileCtrlPeer, DeletesCardFilesOnly)
{
    kztest::TempRoot root;
    root.write("/mnt/sd/NORMAL/F/a.mp4", "x");
    // This file lies outside the card but inside the temporary root, so a wrong deletion would
    // show in the last check.
    root.write("/outside.mp4", "x");
    EXPECT_EQ(FileCtrlPeer_Delete("/mnt/sd/NORMAL/F/a.mp4"), 1);
    EXPECT_FALSE(root.exists("/mnt/sd/NORMAL/F/a.mp4"));
    // The file is already gone, so the same call now counts 0.
    EXPECT_EQ(FileCtrlPeer_Delete("/mnt/sd/NORMAL/F/a.mp4"), 0);
    // Starts with the card prefix and is refused only for its "..".
    EXPECT_EQ(FileCtrlPeer_Delete("/mnt/sd/../outside.mp4"), 0);
    EXPECT_EQ(FileCtrlPeer_Delete("/outside.mp4"), 0);
    EXPECT_EQ(FileCtrlPeer_Delete(nullptr), 0);
    EXPECT_TRUE(root.exists("/outside.mp4"));
}

} // namespace
