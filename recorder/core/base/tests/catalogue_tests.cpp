// The bus message catalogue: every name registered with its size, the size
// check of the dispatchers, and a message travelling through the bus.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kz_mvcmsg.h"

namespace {

// Checks the bus message catalogue against the running bus. The table is generated from the
// catalogue macro, and the first test walks it to compare names and sizes and to allocate and free
// one message per entry. The second test feeds dispatchers wrong sizes and a null callback, and
// the third sends one message to a sink that copies what it receives for comparison. Messages must
// balance, so the first and third tests end by expecting none outstanding.
struct CatEntry {
    const char *name;
    int size;    // this build
    int devSize; // 32-bit build
};

// The macro makes one row from each entry, so a message added to the catalogue is covered without
// touching the tests.
const CatEntry kCatalogue[] = {
#define KZ_TEST_ENTRY_(N, DEV) {#N, N##_SIZE, DEV},
    KZ_MVC_CATALOGUE(KZ_TEST_ENTRY_)
#undef KZ_TEST_ENTRY_
};

TEST(Catalogue, EveryNameIsRegisteredWithItsSize)
{
    std::set<std::string> names;
    for (const CatEntry &e : kCatalogue) {
        SCOPED_TRACE(e.name);
        names.insert(e.name);
        EXPECT_EQ(e.size, GetMVCMsgSize(e.name));
        EXPECT_GE(e.size, MVC_MSG_HEAD_SIZE);
        // The second size holds for 4-byte pointers, so a 64-bit run does not compare it.
        if (sizeof(void *) == 4) {
            EXPECT_EQ(e.devSize, e.size);
        }
        // Messages without payload are the head alone everywhere.
        if (e.devSize == MVC_MSG_HEAD_SIZE) {
            EXPECT_EQ(MVC_MSG_HEAD_SIZE, e.size);
        }
        void *m = GetMVCMsg(e.name);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(MVC_ACK_NONE, static_cast<MVCMsgHead *>(m)->nAckId);
        // These messages are never sent, so the test has to free them itself.
        EXPECT_EQ(0, FreeMVCMsg(m));
    }
    // The set drops duplicates, so a name listed twice makes this count fall short.
    EXPECT_EQ((size_t)KZ_MVC_CATALOGUE_COUNT, names.size());
    EXPECT_EQ(304, MsgMDFileStatus_SIZE);
    EXPECT_EQ(0, GetMVCMsgOutstanding());
}

int g_calls = 0;
int CountCb(void *, void *ctx)
{
    g_calls++;
    // With a context it returns 5, which cannot be mistaken for the 0 of a refused dispatch.
    return ctx ? 5 : 0;
}

TEST(Catalogue, DispatcherRefusesWrongSizes)
{
    MVCDispatchFn d = MVCCatalogueDispatcher("MsgMDFileStatus");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, MVCCatalogueDispatcher("MsgNoSuch"));
    // Larger than the biggest size passed below, 305.
    char buf[400] = {};
    int one = 1;
    // One byte short, one byte over, and the right size without a callback, which is reported with
    // the same text.
    struct Case {
        int size;
        MVCSinkFn cb;
        const char *out;
    } cases[] = {
        {303, CountCb, "Msg MsgMDFileStatus size error: 303/304.\n"},
        {305, CountCb, "Msg MsgMDFileStatus size error: 305/304.\n"},
        {304, nullptr, "Msg MsgMDFileStatus size error: 304/304.\n"},
    };
    for (const Case &c : cases) {
        g_calls = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, d(c.cb, buf, c.size, &one));
        EXPECT_EQ(c.out, testing::internal::GetCapturedStdout());
        EXPECT_EQ(0, g_calls);
    }
    // The right size calls the callback and hands back its result.
    EXPECT_EQ(5, d(CountCb, buf, 304, &one));
    EXPECT_EQ(1, g_calls);

    MVCDispatchFn e = MVCCatalogueDispatcher("MsgStopPlayer");
    testing::internal::CaptureStdout();
    // A second message with another size shows that the expected size belongs to the dispatcher.
    EXPECT_EQ(0, e(CountCb, buf, 37, &one));
    EXPECT_EQ("Msg MsgStopPlayer size error: 37/36.\n", testing::internal::GetCapturedStdout());
}

struct IpcSeen {
    std::string module, dest;
    uint32_t ack = 0, id = 0, len = 0;
    std::string data;
};

// Copies the fields out, because the message is given back once it has been sent.
int IpcSink(void *msg, void *ctx)
{
    auto *m = static_cast<MsgSendIPCMsg_T *>(msg);
    auto *s = static_cast<IpcSeen *>(ctx);
    // Bounded by the field, since a name of full length has no terminator.
    s->module.assign(m->head.szModule, strnlen(m->head.szModule, sizeof(m->head.szModule)));
    s->ack = m->head.nAckId;
    s->dest = m->pszDest;
    s->id = m->nMsgId;
    s->data.assign(static_cast<const char *>(m->pData), m->nLen);
    return 1;
}

TEST(Catalogue, MessageTravelsWithHeadAndPayload)
{
    IpcSeen seen;
    ASSERT_EQ(0, AddMVCSink("MsgSendIPCMsg", IpcSink, &seen));
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    ASSERT_NE(nullptr, m);
    // A 32-character module name fills the field without a terminator.
    const char *longName = "md_abcdefghijklmnopqrstuvwxyz012";
    // Guards the test data: a shorter name would not exercise the unterminated case.
    ASSERT_EQ(32u, strlen(longName));
    MVCMsgSetHead(m, longName, 42);
    char payload[] = "12";
    m->pszDest = "md_ui";
    m->nMsgId = 212;
    m->pData = payload;
    m->nLen = 2;
    // The results are read right after this call without waiting, so the sink must have run by the
    // time it returns.
    EXPECT_EQ(0, SendMVCMsg(m));
    EXPECT_EQ(longName, seen.module);
    EXPECT_EQ(42u, seen.ack);
    EXPECT_EQ("md_ui", seen.dest);
    EXPECT_EQ(212u, seen.id);
    EXPECT_EQ("12", seen.data);
    EXPECT_EQ(0, DelMVCSink("MsgSendIPCMsg", IpcSink, &seen));
    // Nothing was freed by hand here: sending has to give the message back.
    EXPECT_EQ(0, GetMVCMsgOutstanding());
}

} // namespace
