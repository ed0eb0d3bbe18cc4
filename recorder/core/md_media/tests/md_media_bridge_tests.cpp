// The built-in media module's bridge of posted bus messages to the main
// thread: only its own 219 with a pending value runs the posted work.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kz_bus.h"
#include "kz_mvcmsg.h"
#include "kz_md_media.h"

namespace {

struct Sent {
    std::string src, des;
    uint32_t id;
    std::vector<uint8_t> data;
};
std::vector<Sent> g_sent;

int fakeSend(const char *src, const char *des, uint32_t id, const void *data, int len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    g_sent.push_back({src, des, id, std::vector<uint8_t>(p, p + (p ? len : 0))});
    return 0;
}

int g_runs = 0;
int onReady(void *, void *)
{
    ++g_runs;
    return 0;
}

} // namespace

TEST(MediaModuleBridge, PostedWorkRunsOnlyFromItsOwnEventMessage)
{
    g_sent.clear();
    g_runs = 0;
    ASSERT_EQ(InitModule(fakeSend), 0);
    ASSERT_EQ(AddMVCSink("MsgMediaReady", onReady, nullptr), 0);

    void *msg = GetMsgMediaReady();
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(PostMVCMsg(msg), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].src, "md_media");
    EXPECT_EQ(g_sent[0].des, "md_media");
    EXPECT_EQ(g_sent[0].id, 219u);
    ASSERT_EQ(g_sent[0].data.size(), 4u);
    uint32_t evt;
    memcpy(&evt, g_sent[0].data.data(), 4);
    EXPECT_EQ(g_runs, 0); // nothing runs before the loop hands the 219 back

    // the same value from another module (e.g. over the IPC link), or cut short
    OnModuleMsg("md_ui", 219, &evt, 4, 0xFFFFFFFFu);
    OnModuleMsg("md_media", 219, &evt, 2, 0xFFFFFFFFu);
    EXPECT_EQ(g_runs, 0);
    // an unknown value
    uint32_t other = evt + 1000;
    OnModuleMsg("md_media", 219, &other, 4, 0xFFFFFFFFu);
    EXPECT_EQ(g_runs, 0);
    // its own: runs once; a repeat of the used value does nothing
    OnModuleMsg("md_media", 219, &evt, 4, 0xFFFFFFFFu);
    EXPECT_EQ(g_runs, 1);
    OnModuleMsg("md_media", 219, &evt, 4, 0xFFFFFFFFu);
    EXPECT_EQ(g_runs, 1);

    DelMVCSink("MsgMediaReady", onReady, nullptr);
    UninitModule();
    EXPECT_EQ(GetMVCMsgOutstanding(), 0);
}
