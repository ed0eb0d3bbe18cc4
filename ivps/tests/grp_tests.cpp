// Groups, pipelines and channels on the simulated engine: argument rules,
// driver failures, channel descriptors, frames end to end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <sys/epoll.h>
#include <vector>

#include "kz_ivps.h"
#include "kz_ivps_drv.h"
#include "kz_ivps_eng.h"
#include "kz_ivps_rgn.h"
#include "kz_ivps_sim.h"
#include "kz_root.h"
#include "kz_test.h"

namespace {

// Builds the device path under which the simulator counts commands and injects failures, so the
// spelling must match the node the library opens. chnNode(2, 4) gives /dev/ivps_grp2_chn4.
std::string grpNode(int g) { return "/dev/ivps_grp" + std::to_string(g); }
std::string chnNode(int g, int c) { return grpNode(g) + "_chn" + std::to_string(c); }

// Opens of every node of the engine so far.
int allOpens()
{
    // Counts since the last kz_ivps_sim_reset_counts(), which SetUp calls, so a test that has
    // opened nothing gets 0.
    int n = 0;
    for (int g = 0; g < KZ_IVPS_MAX_GRP; ++g) {
        n += kz_ivps_sim_commands(grpNode(g).c_str(), KZ_IVPS_SIM_OPEN);
        for (int c = 0; c < KZ_IVPS_MAX_OUT_CHN; ++c)
            n += kz_ivps_sim_commands(chnNode(g, c).c_str(), KZ_IVPS_SIM_OPEN);
    }
    return n;
}

// Right-aligns a function name in 32 columns, as the log's name field has it. KZ_IVPS_GetChnFd has
// 16 characters and gets 16 spaces in front. The name must not be longer than 32, because the
// unsigned subtraction would wrap to a huge count.
std::string padded(const char *name) { return std::string(32 - std::strlen(name), ' ') + name; }

// An NV12 picture in a common-pool block: a gradient with a bright square
// that moves with the frame number.
struct Nv12Block {
    // The one pool reference this object owns. KZ_INVALID_BLOCKID means there is nothing to
    // release.
    KZ_BLK blk = KZ_INVALID_BLOCKID;
    uint8_t *mem = nullptr;
    uint32_t w, h;
    // Takes w * h bytes of luma and half as many of interleaved chroma from the common pool:
    // 128x96 needs 18432 bytes of a 64 KiB block. Both sizes must be even for the half-size chroma
    // loops to cover the picture.
    Nv12Block(uint32_t w_, uint32_t h_, uint32_t k) : w(w_), h(h_) {
        blk = KZ_POOL_GetBlock(-1, uint64_t(w) * h * 3 / 2, nullptr);
        EXPECT_NE(blk, KZ_INVALID_BLOCKID);
        mem = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // The square is 32 pixels each way and moves 4 right and 2 down per frame. At k =
                // 0 it covers x 8 to 39 and y 16 to 47, at k = 5 x 28 to 59 and y 26 to 57. A
                // lower picture simply cuts it off.
                const bool square = x >= 8 + 4 * k && x < 40 + 4 * k && y >= 16 + 2 * k && y < 48 + 2 * k;
                // The gradient tops out at 16 + 159 + 39 = 214, so it never reaches the square's
                // 235 and the edges stay visible.
                mem[y * w + x] = square ? 235 : uint8_t(16 + (x * 160) / w + (y * 40) / h);
            }
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t x = 0; x < w / 2; ++x) {
                // Chroma starts right after the luma, with U and V alternating, so a chroma row is
                // w bytes long, just like a luma row.
                mem[w * h + y * w + 2 * x] = uint8_t(64 + x * 2 + k);
                mem[w * h + y * w + 2 * x + 1] = uint8_t(192 - y * 2);
            }
    }
    ~Nv12Block() {
        if (blk != KZ_INVALID_BLOCKID)
            KZ_POOL_ReleaseBlock(blk);
    }
    // Gives the block back before the object dies, for tests about who still holds it. Marking the
    // id invalid keeps the destructor from releasing it a second time. Call frame() before this,
    // since it needs the block's id.
    void drop() {
        KZ_POOL_ReleaseBlock(blk);
        blk = KZ_INVALID_BLOCKID;
    }
    // Describes the picture without taking a reference, so the object must still hold its block
    // when the frame is sent. The sequence number also sets the time stamp (100 gives 100000),
    // which lets a test check that both travel through the engine.
    KZ_VIDEO_FRAME_T frame(uint64_t seq) const {
        KZ_VIDEO_FRAME_T f{};
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = KZ_IVPS_FMT_NV12;
        f.u32PicStride[0] = w;
        // Only the luma address is given; the chroma has to be found behind it in the same block.
        f.u64PhyAddr[0] = KZ_POOL_Handle2PhysAddr(blk);
        f.u32BlkId[0] = blk;
        // One block carries both planes, so the other two slots must say that they hold none.
        f.u32BlkId[1] = f.u32BlkId[2] = KZ_INVALID_BLOCKID;
        f.u64PTS = 1000 * seq;
        f.u64SeqNum = seq;
        return f;
    }
    // The picture without any row padding, which is the layout ffmpeg reads as raw nv12.
    std::string bytes() const { return std::string(reinterpret_cast<char *>(mem), size_t(w) * h * 3 / 2); }
};

// A pipeline of one output channel in NV12.
KZ_IVPS_PIPELINE_ATTR_T pipeline(uint32_t w, uint32_t h, uint32_t frameW = 0, uint32_t frameH = 0,
                                 uint32_t stride = 0, uint32_t rotation = 0)
{
    // Everything not set here stays zero, the group's own filter in tFilter[0][0] included, so by
    // default only the channel's filter works. Tests adjust the returned copy before handing it to
    // bringUp.
    KZ_IVPS_PIPELINE_ATTR_T p{};
    // -1 is the common pool, the same one Nv12Block draws from, so results and inputs share its 16
    // blocks.
    p.nOutPoolId = -1;
    p.nOutChnNum = 1;
    p.nOutFifoDepth[0] = 2;
    // The first index is 0 for the group's filter and 1 + channel for a channel's, so this is
    // channel 0.
    KZ_IVPS_FILTER_T &f = p.tFilter[1][0];
    f.bEnable = 1;
    // An equal pair drops no frame; FrameRatePairsKeepTheirShareOfFrames overrides it.
    f.nSrcFrameRate = f.nDstFrameRate = 30;
    f.nDstPicWidth = w;
    f.nDstPicHeight = h;
    // The stride counts pixels, not bytes. Zero lets the engine choose, which the colour test
    // expects to be the width rounded up to 16.
    f.nDstPicStride = stride;
    // With zero here the output frame is exactly the picture. A larger frame leaves a border
    // around the picture's window.
    f.nDstFrameWidth = frameW;
    f.nDstFrameHeight = frameH;
    f.eDstPicFormat = KZ_IVPS_FMT_NV12;
    f.eEngine = KZ_IVPS_ENGINE_TDP;
    // Counts quarter turns clockwise. The width and height above are those of the turned picture,
    // so a 64x32 source turned by 1 needs 32x64.
    f.tTdpCfg.eRotation = rotation;
    return p;
}

// Each test starts with a fresh pool and zeroed counters, and TearDown turns any leaked
// descriptor, block or mapping into a failure. Tests therefore have to release every frame they
// get and close what they open.
class Groups : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KZ_SYS_Init(), 0);
        KZ_POOL_FLOORPLAN_T plan{};
        // A block must hold the largest picture used here, the 128x96 ARGB8888 output with 128 *
        // 96 * 4 = 49152 bytes.
        plan.CommPool[0].u64BlkSize = 64 * 1024;
        plan.CommPool[0].u32BlkCnt = 16;
        std::strcpy(plan.CommPool[0].szPartitionName, "anonymous");
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
        // Comes last, so that nothing done during set-up is counted in a test.
        kz_ivps_sim_reset_counts();
    }
    void TearDown() override {
        // Has to run before the descriptor check: disabling a channel keeps its descriptor open,
        // and some tests end without destroying the group they used.
        EXPECT_EQ(KZ_IVPS_CloseAllFd(), 0);
        EXPECT_EQ(kz_ivps_sim_open_fds(), 0);
        EXPECT_EQ(kz_ivps_sim_held_blocks(), 0);
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        // Counts blocks still referenced, which catches a frame that was never released. It has to
        // be read before KZ_POOL_Exit takes the pool away.
        EXPECT_EQ(u.u32PoolBlocks, 0u);
        EXPECT_EQ(u.u32Mappings, 0u);
        EXPECT_EQ(KZ_POOL_Exit(), 0);
        KZ_SYS_Deinit();
    }

    // Creates group g with a pipeline, enables channel 0 and starts it.
    void bringUp(uint32_t g, const KZ_IVPS_PIPELINE_ATTR_T &p) {
        // The steps build on each other: the group must exist before it takes a pipeline, and the
        // channel is enabled before frames can flow. An ASSERT here leaves only this helper, not
        // the test that called it.
        KZ_IVPS_GRP_ATTR_T attr{};
        attr.nInFifoDepth = 2;
        ASSERT_EQ(KZ_IVPS_CreateGrp(g, &attr), 0);
        ASSERT_EQ(KZ_IVPS_SetPipelineAttr(g, &p), 0);
        ASSERT_EQ(KZ_IVPS_EnableChn(g, 0), 0);
        ASSERT_EQ(KZ_IVPS_StartGrp(g), 0);
    }
    // Undoes bringUp in reverse. EXPECT rather than ASSERT lets the later steps run even if one
    // fails, so less is left behind for the next test.
    void takeDown(uint32_t g) {
        EXPECT_EQ(KZ_IVPS_StopGrp(g), 0);
        EXPECT_EQ(KZ_IVPS_DisableChn(g, 0), 0);
        EXPECT_EQ(KZ_IVPS_DestoryGrp(g), 0);
    }
    // Sends one frame and waits on the channel's descriptor for its result.
    void sendAndGet(uint32_t g, int efd, const KZ_VIDEO_FRAME_T &in, KZ_VIDEO_FRAME_T *out) {
        // A failed ASSERT returns from this helper only, with *out possibly unfilled. Callers must
        // check HasFatalFailure() before they look at the frame.
        ASSERT_EQ(KZ_IVPS_SendFrame(g, &in, -1), 0);
        struct epoll_event ev[1];
        // Waits without limit, so no time-out has to be tuned to the machine's speed. A frame that
        // never comes shows as a hang rather than a failure.
        ASSERT_EQ(kz_dev_epoll_wait(efd, ev, 1, -1), 1) << "no frame came out";
        // The event says that a frame is ready, so the get needs no time to wait. The caller now
        // owes a KZ_IVPS_ReleaseChnFrame.
        ASSERT_EQ(KZ_IVPS_GetChnFrame(g, 0, out, 0), 0);
    }
    // An epoll set that listens to group g's channel 0.
    int listen(uint32_t g) {
        // Returns the channel's own long-lived descriptor, which the library closes. Only the
        // epoll set made below belongs to the caller, who ends it with kz_dev_close.
        const int fd = KZ_IVPS_GetChnFd(g, 0);
        EXPECT_GT(fd, 0);
        const int efd = kz_dev_epoll_create(1);
        struct epoll_event ev{};
        // Edge triggered: an arrival is reported once, which suits sendAndGet, where each send is
        // followed by one wait and one get.
        ev.events = EPOLLIN | EPOLLET;
        ev.data.fd = fd;
        EXPECT_EQ(kz_dev_epoll_ctl(efd, EPOLL_CTL_ADD, fd, &ev), 0);
        return efd;
    }

    // Lives as long as the fixture object, so it is there before SetUp and still there after
    // TearDown. Scratch files and the log of host commands lie under it.
    kztest::TempRoot root_;
};

// Twenty groups and five channels exist, so 20 and 5 are the first numbers out of range. Group 19
// with a null pointer must get past the group check and fail on the pointer instead.
TEST_F(Groups, ArgumentsAreRefusedBeforeAnyNodeIsTouched)
{
    // The calls below capture these by reference. All zeros is enough, because each call is
    // refused before the contents could matter.
    KZ_IVPS_GRP_ATTR_T attr{};
    KZ_IVPS_PIPELINE_ATTR_T ppl{};
    KZ_VIDEO_FRAME_T frame{};
    KZ_IVPS_DEBUGFIFO_FRAME_T dbg{};
    // The low byte of the code tells the reason: 03 for a bad group, 04 for a bad channel, 0B for
    // a null pointer.
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        uint32_t code;
        std::string log;
    } cases[] = {
        {"create grp 20", [&] { return KZ_IVPS_CreateGrp(20, &attr); }, 0x800D0103, "Invalid IVPS Grp 20"},
        {"create null", [&] { return KZ_IVPS_CreateGrp(0, nullptr); }, 0x800D010B, "null pointer"},
        {"destroy grp 20", [&] { return KZ_IVPS_DestoryGrp(20); }, 0x800D0103, "Invalid IVPS Grp 20"},
        {"set pipeline grp 99", [&] { return KZ_IVPS_SetPipelineAttr(99, &ppl); }, 0x800D0103, "Invalid IVPS Grp 99"},
        {"set pipeline null", [&] { return KZ_IVPS_SetPipelineAttr(0, nullptr); }, 0x800D010B, "null pointer"},
        {"get pipeline null", [&] { return KZ_IVPS_GetPipelineAttr(19, nullptr); }, 0x800D010B, "null pointer"},
        {"start grp 20", [&] { return KZ_IVPS_StartGrp(20); }, 0x800D0103, "Invalid IVPS Grp 20"},
        {"stop grp 20", [&] { return KZ_IVPS_StopGrp(20); }, 0x800D0103, "Invalid IVPS Grp 20"},
        {"enable grp 20", [&] { return KZ_IVPS_EnableChn(20, 0); }, 0x800D0103, "Invalid IVPS Grp 20"},
        {"enable chn 5", [&] { return KZ_IVPS_EnableChn(0, 5); }, 0x800D0104, "Invalid IVPS Chn 5"},
        {"disable chn 5", [&] { return KZ_IVPS_DisableChn(0, 5); }, 0x800D0104, "Invalid IVPS Chn 5"},
        {"send grp 20", [&] { return KZ_IVPS_SendFrame(20, &frame, -1); }, 0x800D0103, "Invalid IVPS Grp 20"},
        {"send null", [&] { return KZ_IVPS_SendFrame(0, nullptr, -1); }, 0x800D010B, "null pointer"},
        {"get grp 20", [&] { return KZ_IVPS_GetChnFrame(20, 0, &frame, 0); }, 0x800D0103, "Invalid IVPS Grp 20"},
        {"get chn 5", [&] { return KZ_IVPS_GetChnFrame(0, 5, &frame, 0); }, 0x800D0104, "Invalid IVPS Chn 5"},
        {"get null", [&] { return KZ_IVPS_GetChnFrame(0, 0, nullptr, 0); }, 0x800D010B, "null pointer"},
        // Release checks the frame, then the channel, then the group.
        {"release all bad", [&] { return KZ_IVPS_ReleaseChnFrame(20, 5, nullptr); }, 0x800D010B, "null pointer"},
        {"release chn and grp bad", [&] { return KZ_IVPS_ReleaseChnFrame(20, 5, &frame); }, 0x800D0104,
         "Invalid IVPS Chn 5"},
        {"release grp 20", [&] { return KZ_IVPS_ReleaseChnFrame(20, 0, &frame); }, 0x800D0103,
         "Invalid IVPS Grp 20"},
        {"fd grp 20", [&] { return KZ_IVPS_GetChnFd(20, 0); }, 0x800D0103,
         "[E][" + padded("KZ_IVPS_GetChnFd") + "]"},
        {"fd chn 5", [&] { return KZ_IVPS_GetChnFd(0, 5); }, 0x800D0104, "Invalid IVPS Chn 5"},
        {"debug get grp 20", [&] { return KZ_IVPS_GetDebugFifoFrame(20, &dbg); }, 0x800D0103,
         "Invalid IVPS Grp 20"},
        {"debug release null", [&] { return KZ_IVPS_ReleaseDebugFifoFrame(0, nullptr); }, 0x800D010B,
         "null pointer"},
    };
    for (const Case &c : cases) {
        // A capture per case keeps the counts apart, so a line logged twice by one call cannot
        // hide behind another case.
        kztest::LogCapture log;
        // The codes have their top bit set and are negative as int32_t; the cast makes them
        // comparable with the unsigned constants.
        EXPECT_EQ(static_cast<uint32_t>(c.call()), c.code) << c.what;
        EXPECT_EQ(log.count(c.log), 1) << c.what;
    }
    // Covers the calls with a valid group and a null pointer too: even those must not open group
    // 0's node.
    EXPECT_EQ(allOpens(), 0);
    EXPECT_EQ(kz_ivps_sim_open_fds(), 0);
}

TEST_F(Groups, DriverFailuresAreLoggedOnceAndComposeTheirCode)
{
    // One group and one channel for all cases, so that exactly two nodes are opened, which the end
    // of the test relies on.
    const uint32_t g = 3, ch = 1;
    KZ_IVPS_GRP_ATTR_T attr{};
    KZ_IVPS_PIPELINE_ATTR_T ppl{};
    KZ_VIDEO_FRAME_T frame{};
    KZ_IVPS_DEBUGFIFO_FRAME_T dbg{};
    // chnNode chooses the node on which the failure is planted. KZ_IVPS_SIM_READ stands in the
    // command column for a read, which is not an ioctl.
    struct Case {
        const char *what;
        bool chnNode;
        unsigned long cmd;
        std::function<int32_t()> call;
        const char *log;
    } cases[] = {
        {"create", false, KZ_IVPS_IOC_GRP_CREATE, [&] { return KZ_IVPS_CreateGrp(g, &attr); }, "GRP[3] create errno=10"},
        {"destroy", false, KZ_IVPS_IOC_GRP_DESTROY, [&] { return KZ_IVPS_DestoryGrp(g); }, "GRP[3] destroy errno=10"},
        {"pipeline set", false, KZ_IVPS_IOC_PPL_ATTR_SET, [&] { return KZ_IVPS_SetPipelineAttr(g, &ppl); },
         "GRP[3] pipeline attr set errno=10"},
        {"pipeline get", false, KZ_IVPS_IOC_PPL_ATTR_GET, [&] { return KZ_IVPS_GetPipelineAttr(g, &ppl); },
         "GRP[3] errno=10"},
        {"start", false, KZ_IVPS_IOC_GRP_START, [&] { return KZ_IVPS_StartGrp(g); }, "GRP[3] errno=10"},
        {"stop", false, KZ_IVPS_IOC_GRP_STOP, [&] { return KZ_IVPS_StopGrp(g); }, "GRP[3] errno=10"},
        {"send", false, KZ_IVPS_IOC_GRP_SEND, [&] { return KZ_IVPS_SendFrame(g, &frame, -1); }, "GRP[3] send errno=10"},
        {"debug get", false, KZ_IVPS_IOC_DEBUGFIFO_GET, [&] { return KZ_IVPS_GetDebugFifoFrame(g, &dbg); },
         "GRP[3] debugfifo frame get errno=10"},
        {"debug release", false, KZ_IVPS_IOC_DEBUGFIFO_RLS, [&] { return KZ_IVPS_ReleaseDebugFifoFrame(g, &dbg); },
         "GRP[3] debugfifo frame release errno=10"},
        {"enable", true, KZ_IVPS_IOC_CHN_CREATE, [&] { return KZ_IVPS_EnableChn(g, ch); },
         "GRP[3]CHN[1] create errno=10"},
        {"disable", true, KZ_IVPS_IOC_CHN_DESTROY, [&] { return KZ_IVPS_DisableChn(g, ch); },
         "GRP[3]CHN[1] destroy errno=10"},
        {"release", true, KZ_IVPS_IOC_CHN_FRAME_RLS, [&] { return KZ_IVPS_ReleaseChnFrame(g, ch, &frame); },
         "GRP[3]CHN[1] frame release errno=10"},
        {"read time-out", true, KZ_IVPS_IOC_CHN_READ_TIMEOUT, [&] { return KZ_IVPS_GetChnFrame(g, ch, &frame, 100); },
         "GRP[3]CHN[1] read timeout set errno=10"},
        {"read", true, KZ_IVPS_SIM_READ, [&] { return KZ_IVPS_GetChnFrame(g, ch, &frame, 0); },
         "IVPS VAL check, error=-10"},
    };
    for (const Case &c : cases) {
        // The failure must sit on the node that receives the command, or the call would not meet
        // it.
        const std::string node = c.chnNode ? chnNode(g, ch) : grpNode(g);
        // Error 16: one call of the command, one line, 0x800D0110.
        kz_ivps_sim_reset_counts();
        // EBUSY is 16, which the log prints in hex as 10 and which ends up in the low byte of the
        // code: 0x800D0100 + 0x10 = 0x800D0110. The count of 1 makes it hit one call only.
        kz_ivps_sim_fail(node.c_str(), c.cmd, EBUSY, 1);
        {
            kztest::LogCapture log;
            EXPECT_EQ(static_cast<uint32_t>(c.call()), 0x800D0110u) << c.what;
            // The failed command is counted as well, so 1 proves that the library did not try
            // again.
            EXPECT_EQ(kz_ivps_sim_commands(node.c_str(), c.cmd), 1) << c.what;
            EXPECT_EQ(log.count(c.log), 1) << c.what;
            // Getting a frame has log lines of its own and does not write the common return line,
            // neither for the time-out nor for the read.
            if (!c.chnNode || (c.cmd != KZ_IVPS_SIM_READ && c.cmd != KZ_IVPS_IOC_CHN_READ_TIMEOUT)) {
                EXPECT_EQ(log.count("IVPS RET error ret = -10"), 1) << c.what;
            }
        }
        // Error 2047 counts as success, except on a read, which brings no frame.
        kz_ivps_sim_fail(node.c_str(), c.cmd, KZ_IVPS_DRV_ERR_IGNORE, 1);
        kztest::LogCapture log;
        // Both cases go through KZ_IVPS_GetChnFrame. An ignored error there still leaves the
        // caller without a frame, so the answer is the no-data code and not 0.
        const bool read = c.chnNode && (c.cmd == KZ_IVPS_SIM_READ || c.cmd == KZ_IVPS_IOC_CHN_READ_TIMEOUT);
        EXPECT_EQ(static_cast<uint32_t>(c.call()), read ? KZ_ERR_IVPS_NO_DATA : 0u) << c.what;
        EXPECT_FALSE(log.contains("IVPS RET error")) << c.what;
    }
    // A failed destroy, and one ended by 2047, close nothing.
    const int open = kz_ivps_sim_open_fds();
    // The nodes of group 3 and of its channel 1, each opened on first use and kept through all the
    // failures.
    EXPECT_EQ(open, 2);
    kz_ivps_sim_fail(grpNode(g).c_str(), KZ_IVPS_IOC_GRP_DESTROY, KZ_IVPS_DRV_ERR_IGNORE, 1);
    // The caller sees success although the driver destroyed nothing, so the descriptors have to
    // stay usable.
    EXPECT_EQ(KZ_IVPS_DestoryGrp(g), 0);
    EXPECT_EQ(kz_ivps_sim_open_fds(), open);
    // The engine's own refusal of an operation out of order comes back the
    // same way (EPERM: the group was never created).
    EXPECT_EQ(static_cast<uint32_t>(KZ_IVPS_DestoryGrp(g)), 0x800D0101u);
    EXPECT_EQ(kz_ivps_sim_open_fds(), open);
}

TEST_F(Groups, EmptyChannelsAnswerNoDataAtInformationLevel)
{
    // The group is created but never started, and nothing is sent, so its output FIFO stays empty
    // throughout.
    const uint32_t g = 5;
    KZ_IVPS_GRP_ATTR_T attr{};
    ASSERT_EQ(KZ_IVPS_CreateGrp(g, &attr), 0);
    ASSERT_EQ(KZ_IVPS_EnableChn(g, 0), 0);
    KZ_VIDEO_FRAME_T f{};
    // arrange plants a one-time answer on the channel's node. It has to run right before the get
    // that is meant to meet it, hence inside the loop.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        int32_t timeout;
    } cases[] = {
        {"empty FIFO", [] {}, 0},
        {"empty FIFO after the time-out", [] {}, 30},
        {"broken pipe", [&] { kz_ivps_sim_fail(chnNode(g, 0).c_str(), KZ_IVPS_SIM_READ, EPIPE, 1); }, 0},
        {"no frame answered", [&] { kz_ivps_sim_no_frame(chnNode(g, 0).c_str()); }, 0},
    };
    for (const Case &c : cases) {
        c.arrange();
        kztest::LogCapture log;
        // All four causes look the same to the caller: no data, whether the FIFO is empty, the
        // pipe is broken or the read brings no frame.
        EXPECT_EQ(static_cast<uint32_t>(KZ_IVPS_GetChnFrame(g, 0, &f, c.timeout)), KZ_ERR_IVPS_NO_DATA) << c.what;
        EXPECT_EQ(log.count("[I][" + padded("KZ_IVPS_GetChnFrame") + "]"), 1) << c.what;
        EXPECT_TRUE(log.contains("[Grp:5][Chn:0]output fifo is empty!!")) << c.what;
        EXPECT_FALSE(log.contains("[E][")) << c.what;
    }
    EXPECT_EQ(KZ_IVPS_DisableChn(g, 0), 0);
    EXPECT_EQ(KZ_IVPS_DestoryGrp(g), 0);
    EXPECT_EQ(kz_ivps_sim_open_fds(), 0) << "destroy closes the group's descriptors";
}

TEST_F(Groups, ChannelNodesAreOpenedOnceWithOneRescanWhenMissing)
{
    // The host commands the library runs are recorded here, which makes a rescan visible without a
    // real device manager.
    const std::string commands = root_.path("/.host/commands.log");
    // Returns the count as text with its newline, such as "1\n". grep prints 0 but exits with 1
    // when nothing matches; the || true turns that into a normal end.
    auto rescans = [&] { return kztest::run("grep -c '^cmd: mdev -s$' " + commands + " || true") ; };

    // Missing at first, there after the rescan.
    kz_ivps_sim_fail(chnNode(2, 3).c_str(), KZ_IVPS_SIM_OPEN, ENOENT, 1);
    // The first open fails, the library runs one mdev -s and opens again. That makes two opens in
    // the count below, the failed one included.
    const int fd = KZ_IVPS_GetChnFd(2, 3);
    EXPECT_GT(fd, 0);
    EXPECT_EQ(rescans(), "1\n");
    // A second call answers from the slot and must not open the node again.
    EXPECT_EQ(KZ_IVPS_GetChnFd(2, 3), fd);
    EXPECT_EQ(kz_ivps_sim_commands(chnNode(2, 3).c_str(), KZ_IVPS_SIM_OPEN), 2);

    // Still missing after it: the negative error number, one rescan more.
    kz_ivps_sim_fail(chnNode(2, 4).c_str(), KZ_IVPS_SIM_OPEN, ENOENT, 2);
    {
        kztest::LogCapture log;
        // An open failure comes back as the plain negative errno, not as a composed 0x800D01xx
        // code. Both are negative, so callers can test for a value above 0.
        EXPECT_EQ(KZ_IVPS_GetChnFd(2, 4), -ENOENT);
        EXPECT_EQ(log.count("GRP[2]CHN[4] open /dev/ivps_grp2_chn4 err: No such file or directory"), 1);
    }
    EXPECT_EQ(rescans(), "2\n");
    // The failed slot is opened again by the next use.
    EXPECT_GT(KZ_IVPS_GetChnFd(2, 4), 0);
    // The open succeeded at once, so no third rescan was needed.
    EXPECT_EQ(rescans(), "2\n");

    // Disabling keeps the descriptor; enabling again reuses it.
    KZ_IVPS_GRP_ATTR_T attr{};
    ASSERT_EQ(KZ_IVPS_CreateGrp(2, &attr), 0);
    ASSERT_EQ(KZ_IVPS_EnableChn(2, 3), 0);
    ASSERT_EQ(KZ_IVPS_DisableChn(2, 3), 0);
    ASSERT_EQ(KZ_IVPS_EnableChn(2, 3), 0);
    // The descriptor from the very start of the test, opened even before the group existed,
    // survives create, enable and disable.
    EXPECT_EQ(KZ_IVPS_GetChnFd(2, 3), fd);
    EXPECT_EQ(kz_ivps_sim_commands(chnNode(2, 3).c_str(), KZ_IVPS_SIM_OPEN), 2);
    ASSERT_EQ(KZ_IVPS_DisableChn(2, 3), 0);
    ASSERT_EQ(KZ_IVPS_DestoryGrp(2), 0);
}

TEST_F(Groups, DeinitChecksGroupZeroAndClosesOnlyGroupNodes)
{
    // Opens the nodes of group 4 and of its channel 0. With group 0's node, which is open by the
    // time of the check, that gives the three descriptors counted below.
    KZ_IVPS_GRP_ATTR_T attr{};
    ASSERT_EQ(KZ_IVPS_CreateGrp(4, &attr), 0);
    ASSERT_GT(KZ_IVPS_GetChnFd(4, 0), 0);
    ASSERT_EQ(KZ_IVPS_Init(), 0);

    // A failing check changes nothing.
    kz_ivps_sim_fail(grpNode(0).c_str(), KZ_IVPS_IOC_GRP_CHECK, EBUSY, 1);
    {
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(KZ_IVPS_Deinit()), 0x800D0110u);
        EXPECT_EQ(log.count("GRP[0] check errno=10"), 1);
    }
    // A failed check must end the deinit before it closes anything.
    EXPECT_EQ(kz_ivps_sim_open_fds(), 3);

    // The group nodes go, the channel's stays.
    EXPECT_EQ(KZ_IVPS_Deinit(), 0);
    // What is left is the descriptor of group 4's channel 0, which a caller may still have in an
    // epoll set.
    EXPECT_EQ(kz_ivps_sim_open_fds(), 1);
    // Again: group 0's node is opened anew for the check.
    EXPECT_EQ(KZ_IVPS_Deinit(), 0);
    // One open before the first check and one after the successful deinit had closed the node.
    EXPECT_EQ(kz_ivps_sim_commands(grpNode(0).c_str(), KZ_IVPS_SIM_OPEN), 2);
    // The failed check, the successful one and the repeated one. Each KZ_IVPS_Deinit sends exactly
    // one.
    EXPECT_EQ(kz_ivps_sim_commands(grpNode(0).c_str(), KZ_IVPS_IOC_GRP_CHECK), 3);
    // The engine still knows group 4, as only its node was closed. The destroy opens that node
    // again, and an unknown group would be refused with EPERM.
    EXPECT_EQ(KZ_IVPS_DestoryGrp(4), 0);
}

// Runs ffmpeg; its standard error (where the filters report) comes back.
std::string ffmpeg(const std::string &args, int *status)
{
    // The filters report on standard error, so it is joined to the captured output. -nostdin keeps
    // ffmpeg from reading the test's own input, and -y lets it overwrite files without asking.
    return kztest::run("ffmpeg -hide_banner -nostdin -y " + args + " 2>&1", status);
}

TEST_F(Groups, FramesComeOutScaledAndPaddedOutsideTheirWindow)
{
    // Three nested sizes: a 64x48 picture in an 80x56 frame in rows of 96. Columns 64 to 79 and
    // rows 48 to 55 are padding, and columns 80 to 95 belong to the stride alone.
    const uint32_t g = 7, sw = 128, sh = 96, w = 64, h = 48, fw = 80, fh = 56, stride = 96;
    const KZ_IVPS_PIPELINE_ATTR_T ppl = pipeline(w, h, fw, fh, stride);
    bringUp(g, ppl);
    KZ_IVPS_PIPELINE_ATTR_T back{};
    ASSERT_EQ(KZ_IVPS_GetPipelineAttr(g, &back), 0);
    // Compares every byte of the structure, so a field lost or changed on the way to the driver
    // and back shows up.
    EXPECT_EQ(std::memcmp(&back, &ppl, sizeof back), 0);
    const int efd = listen(g);

    {
        // The engine holds the input's block while the frame waits: the
        // sender's own reference may go at once.
        Nv12Block probe(sw, sh, 0);
        const KZ_VIDEO_FRAME_T in = probe.frame(99);
        // Holds the frame in the input FIFO. Without the pause the engine could finish it before
        // the counts below are read.
        kz_ivps_sim_pause(g, 1);
        ASSERT_EQ(KZ_IVPS_SendFrame(g, &in, -1), 0);
        // Taken after the send and before the drop. If the engine had no reference of its own, the
        // drop would raise the free count by one.
        const uint32_t freeBefore = KZ_POOL_GetFreeBlockCount(-1);
        probe.drop();
        EXPECT_EQ(KZ_POOL_GetFreeBlockCount(-1), freeBefore);
        EXPECT_EQ(kz_ivps_sim_held_blocks(), 1);
        kz_ivps_sim_pause(g, 0);
        struct epoll_event ev[1];
        ASSERT_EQ(kz_dev_epoll_wait(efd, ev, 1, -1), 1);
        // One block went back and one was taken for the result, so the sum has not changed.
        EXPECT_EQ(KZ_POOL_GetFreeBlockCount(-1), freeBefore) << "the input's block is back, one result is out";
        // Read past the library: the padding holds the engine's marker.
        KZ_VIDEO_FRAME_T raw{};
        // Goes around KZ_IVPS_GetChnFrame, which would clear the padding, to show that the engine
        // leaves it dirty. Otherwise the zeros checked further down would prove nothing.
        ASSERT_EQ(kz_dev_read(KZ_IVPS_GetChnFd(g, 0), &raw, 1), 1);
        kz::SysMapping m(raw.u64PhyAddr[0], uint64_t(stride) * fh * 3 / 2);
        ASSERT_NE(m.get(), nullptr);
        // The first byte of row 55, below the window; the next check takes column 64 of row 0,
        // beside it.
        EXPECT_EQ(m.get()[(fh - 1) * stride], KZ_IVPS_SIM_PAD_MARKER);
        EXPECT_EQ(m.get()[w], KZ_IVPS_SIM_PAD_MARKER);
        // A frame read directly still has to be returned, or its block would stay out.
        EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &raw), 0);
    }

    std::string inAll, outAll;
    const int kFrames = 6;
    for (int k = 0; k < kFrames; ++k) {
        Nv12Block src(sw, sh, uint32_t(k));
        // Numbers from 100 up cannot be confused with the probe's 99.
        const KZ_VIDEO_FRAME_T in = src.frame(uint64_t(k) + 100);
        KZ_VIDEO_FRAME_T out{};
        sendAndGet(g, efd, in, &out);
        inAll += src.bytes();
        // A failed ASSERT in sendAndGet has only ended the helper, so the test has to leave by
        // itself.
        if (HasFatalFailure())
            return;
        SCOPED_TRACE(k);
        EXPECT_EQ(out.u32Width, fw);
        EXPECT_EQ(out.u32Height, fh);
        EXPECT_EQ(out.u32PicStride[0], stride);
        EXPECT_EQ(out.enImgFormat, KZ_IVPS_FMT_NV12);
        EXPECT_EQ(out.s16OffsetLeft, 0);
        // The window's right and bottom edges are exclusive, so they equal its width and height
        // when it starts at 0.
        EXPECT_EQ(out.s16OffsetRight, int16_t(w));
        EXPECT_EQ(out.s16OffsetTop, 0);
        EXPECT_EQ(out.s16OffsetBottom, int16_t(h));
        EXPECT_EQ(out.u64SeqNum, uint64_t(k) + 100);
        EXPECT_EQ(out.u64PTS, 1000 * (uint64_t(k) + 100));
        // The stride and the whole frame height count, not the window: 96 * 56 * 3 / 2 = 8064
        // bytes.
        EXPECT_EQ(out.u32FrameSize, stride * fh * 3 / 2);

        kz::SysMapping m(out.u64PhyAddr[0], uint64_t(stride) * fh * 3 / 2);
        ASSERT_NE(m.get(), nullptr);
        const uint8_t *luma = m.get(), *chroma = m.get() + stride * fh;
        // Rows below the window are cleared whole; beside it, up to the frame's
        // width (the rest of the row is the stride's, not the frame's).
        for (uint32_t y = 0; y < fh; ++y)
            for (uint32_t x = 0; x < stride; ++x) {
                // For example, (70, 10) lies beside the window and is 0, (85, 10) is stride only
                // and keeps the marker, and (85, 50) lies below the window, where whole rows are
                // cleared.
                const bool inside = x < w && y < h, frame = x < fw || y >= h;
                if (!inside) {
                    ASSERT_EQ(luma[y * stride + x], frame ? 0 : KZ_IVPS_SIM_PAD_MARKER) << x << "," << y;
                }
            }
        for (uint32_t y = 0; y < fh / 2; ++y)
            for (uint32_t x = 0; x < stride; ++x) {
                // Chroma has half the rows, so its window ends at row 24. The columns stay as they
                // are, because a U and V pair takes two bytes for two pixels.
                const bool inside = x < w && y < h / 2, frame = x < fw || y >= h / 2;
                if (!inside) {
                    // Chroma is cleared to 128, its neutral value, which together with luma 0
                    // gives black.
                    ASSERT_EQ(chroma[y * stride + x], frame ? 128 : KZ_IVPS_SIM_PAD_MARKER) << x << "," << y;
                }
            }
        // Keeps only the window and drops the padding, so ffmpeg can read the rows as tight 64x48
        // pictures.
        for (uint32_t y = 0; y < h; ++y)
            outAll.append(reinterpret_cast<const char *>(luma + y * stride), w);
        for (uint32_t y = 0; y < h / 2; ++y)
            outAll.append(reinterpret_cast<const char *>(chroma + y * stride), w);
        EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &out), 0);
    }
    kz_dev_close(efd);
    takeDown(g);

    // The pictures match ffmpeg's own scaling of the inputs.
    const std::string in = root_.path("/in.yuv"), out = root_.path("/out.yuv");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(in, std::ios::binary) << inAll;
    std::ofstream(out, std::ios::binary) << outAll;
    int st = 0;
    // Input 0, the sources, is scaled bilinearly to the window's size and serves as the reference;
    // the psnr filter compares input 1, the engine's pictures, with it. The null output throws the
    // pictures away, as only the report counts.
    const std::string report =
        ffmpeg("-f rawvideo -pix_fmt nv12 -s " + std::to_string(sw) + "x" + std::to_string(sh) + " -i " + in +
                   " -f rawvideo -pix_fmt nv12 -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + out +
                   " -lavfi \"[0:v]scale=" + std::to_string(w) + ":" + std::to_string(h) +
                   ":flags=bilinear[ref];[1:v][ref]psnr\" -f null -",
               &st);
    ASSERT_EQ(st, 0) << report;
    std::smatch mt;
    ASSERT_TRUE(std::regex_search(report, mt, std::regex("average:([0-9.]+|inf)"))) << report;
    // ffmpeg prints inf when the pictures are identical; 100 stands for that and passes the limit.
    // The limit of 30 dB leaves room for different rounding in the two scalers.
    const double psnr = mt[1] == "inf" ? 100.0 : std::atof(mt[1].str().c_str());
    EXPECT_GT(psnr, 30.0) << report;
}

TEST_F(Groups, FiltersTurnTheirPictures)
{
    // The source's luma encodes its coordinates; the output has the turned
    // size, so every pixel is a source pixel.
    const uint32_t sw = 64, sh = 32;
    // In a 64x32 source, turn 1 shows source (y, 31 - x) at output (x, y), so (5, 63) shows (63,
    // 26). Turn 2 shows (63 - x, 31 - y) and turn 3 shows (63 - y, x). The corners tell a wrong
    // direction from a right one.
    struct Case {
        uint32_t rot, w, h;
        uint32_t x, y;       // output pixel
        uint32_t sx, sy;     // the source pixel it shows
    } cases[] = {
        {1, 32, 64, 31, 0, 0, 0},    // 90 clockwise: the source's left column is the top row
        {1, 32, 64, 0, 0, 0, 31},
        {1, 32, 64, 5, 63, 63, 26},
        {2, 64, 32, 0, 0, 63, 31},
        {3, 32, 64, 0, 63, 0, 0},
        {3, 32, 64, 31, 0, 63, 31},
    };
    uint32_t g = 8;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rot) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        bringUp(g, pipeline(c.w, c.h, 0, 0, 0, c.rot));
        const int efd = listen(g);
        Nv12Block src(sw, sh, 0);
        // The pixels checked get different values: (0, 0) is 0, (0, 31) is 100 + 45 = 145, (63,
        // 26) is 63 + 100 + 30 = 193 and (63, 31) is 208. The largest still fits a byte.
        for (uint32_t y = 0; y < sh; ++y)
            for (uint32_t x = 0; x < sw; ++x)
                src.mem[y * sw + x] = uint8_t(x + 100 * (y / 16) + 3 * (y % 16));
        KZ_VIDEO_FRAME_T out{};
        sendAndGet(g, efd, src.frame(1), &out);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(out.u32Width, c.w);
        EXPECT_EQ(out.u32Height, c.h);
        kz::SysMapping m(out.u64PhyAddr[0], out.u32FrameSize);
        ASSERT_NE(m.get(), nullptr);
        // The output row is found with the stride the frame reports, which may be wider than the
        // picture, while the source has none beyond its width.
        EXPECT_EQ(m.get()[c.y * out.u32PicStride[0] + c.x], src.mem[c.sy * sw + c.sx]);
        EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &out), 0);
        kz_dev_close(efd);
        takeDown(g);
    }
}

// A channel of the input's own size passes every sample through as it is:
// the luma and the interleaved chroma of the output are the input's bytes.
TEST_F(Groups, SameSizeChannelGivesTheInputsSamples)
{
    // Output and input have the same size and no turn, so no sample has to be interpolated.
    const uint32_t g = 16, w = 64, h = 32;
    bringUp(g, pipeline(w, h));
    const int efd = listen(g);
    Nv12Block src(w, h, 7);
    // Fills luma and chroma alike. Neighbours differ by 37, so swapped U and V show. A row differs
    // from the one above by 64 * 37 + 1, which is 65 modulo 256, so a lost or doubled row shows
    // too.
    for (size_t i = 0; i < size_t(w) * h * 3 / 2; ++i)
        src.mem[i] = uint8_t(i * 37 + i / 64);
    KZ_VIDEO_FRAME_T out{};
    sendAndGet(g, efd, src.frame(1), &out);
    if (HasFatalFailure())
        return;
    const uint32_t stride = out.u32PicStride[0];
    kz::SysMapping m(out.u64PhyAddr[0], out.u32FrameSize);
    ASSERT_NE(m.get(), nullptr);
    std::string got;
    // Joins the rows without their stride, so that the whole picture can be compared with bytes()
    // at once.
    for (uint32_t y = 0; y < h; ++y)
        got.append(reinterpret_cast<const char *>(m.get() + size_t(y) * stride), w);
    for (uint32_t y = 0; y < h / 2; ++y)
        got.append(reinterpret_cast<const char *>(m.get() + size_t(stride) * h + size_t(y) * stride), w);
    EXPECT_EQ(got, src.bytes());
    EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &out), 0);
    kz_dev_close(efd);
    takeDown(g);
}

// A region attached to a channel's filter (block 1 + channel, filter index:
// 0x10 for channel 0) is blended into that channel's frames.
TEST_F(Groups, RegionsAttachedToAChannelFilterShowInItsFrames)
{
    const uint32_t g = 17; // not one of the groups whose counters a later case reads
    bringUp(g, pipeline(64, 32));
    const int efd = listen(g);
    const int32_t hdl = KZ_IVPS_RGN_Create();
    ASSERT_GE(hdl, 0);
    // The canvas has the same place and size as the rectangle drawn below.
    kz::ivpsrgn::setCanvas(uint32_t(hdl), 8, 4, 16, 8);
    ASSERT_EQ(KZ_IVPS_RGN_AttachToFilter(uint32_t(hdl), g, 0x10), 0);
    KZ_IVPS_RGN_DISP_GROUP_T d;
    // Clears every entry, so only the one filled in below describes something to draw.
    std::memset(&d, 0, sizeof d);
    d.nAlpha = 1024;
    d.eFormat = 1;
    // Takes the first free entry and raises the count in one step; without the count the entry
    // would not be part of the list.
    KZ_IVPS_RGN_DISP_T &e = d.arrDisp[d.nNum++];
    e.bShow = 1;
    e.eType = KZ_IVPS_RGN_TYPE_RECT;
    e.tRect.tRect = KZ_IVPS_RECT_T{8, 4, 16, 8};
    e.tRect.nLineWidth = 1;
    // The top byte is the luma: 0xEB is 235, the value expected inside the rectangle. The 0x80
    // bytes are neutral chroma.
    e.tRect.nColor = 0xEB8080;
    e.tRect.nAlpha = 0xFF;
    e.tRect.bSolid = 1;
    ASSERT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);

    Nv12Block src(64, 32, 0);
    // A flat luma of 50 passes a same-size channel unchanged, so any other value comes from the
    // region.
    std::memset(src.mem, 50, 64 * 32);
    KZ_VIDEO_FRAME_T out{};
    sendAndGet(g, efd, src.frame(1), &out);
    // No early return here, unlike in the other tests: after a failed send the region is still
    // detached and destroyed and the group taken down.
    if (!HasFatalFailure()) {
        kz::SysMapping m(out.u64PhyAddr[0], out.u32FrameSize);
        ASSERT_NE(m.get(), nullptr);
        const uint32_t st = out.u32PicStride[0];
        // The rectangle covers x 8 to 23 and y 4 to 11. Pixel (12, 6) lies in it and (40, 20) does
        // not.
        EXPECT_EQ(m.get()[6 * st + 12], 235);  // inside the rectangle
        EXPECT_EQ(m.get()[20 * st + 40], 50);  // outside it
        EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &out), 0);
    }
    // The region leaves the filter first, then goes itself, and only then the group it was
    // attached to.
    EXPECT_EQ(KZ_IVPS_RGN_DetachFromFilter(uint32_t(hdl), g, 0x10), 0);
    EXPECT_EQ(KZ_IVPS_RGN_Destroy(uint32_t(hdl)), 0);
    kz_dev_close(efd);
    takeDown(g);
}

TEST_F(Groups, FrameRatePairsKeepTheirShareOfFrames)
{
    // A frame passes at the end of each share: 30 to 15 keeps the second of every two, 30 to 10
    // the third of every three. Of frames 0 to 9 the latter gives 2, 5 and 8, so 7 are skipped.
    // Frames dropped by the group's filter never reach the channel, so its own count stays 0.
    struct Case {
        const char *what;
        uint32_t grpSrc, grpDst;   // the group's own filter (0: off)
        uint32_t chnSrc, chnDst;
        std::vector<uint64_t> kept;
        uint64_t skipped;          // by the channel's pair
    } cases[] = {
        {"channel 30 to 15", 0, 0, 30, 15, {1, 3, 5, 7, 9}, 5},
        {"group filter 30 to 15", 30, 15, 30, 30, {1, 3, 5, 7, 9}, 0},
        {"channel 30 to 10", 0, 0, 30, 10, {2, 5, 8}, 7},
        {"equal pair", 0, 0, 25, 25, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
    };
    uint32_t g = 9;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KZ_IVPS_PIPELINE_ATTR_T p = pipeline(32, 32);
        p.tFilter[1][0].nSrcFrameRate = c.chnSrc;
        p.tFilter[1][0].nDstFrameRate = c.chnDst;
        // With both pairs in the pipeline the group's filter decides first; the channel sees only
        // what is left.
        if (c.grpSrc) {
            KZ_IVPS_FILTER_T &gf = p.tFilter[0][0];
            gf.bEnable = 1;
            gf.nSrcFrameRate = c.grpSrc;
            gf.nDstFrameRate = c.grpDst;
            gf.eDstPicFormat = KZ_IVPS_FMT_NV12;
            gf.eEngine = KZ_IVPS_ENGINE_TDP;
        }
        bringUp(g, p);
        const int fd = KZ_IVPS_GetChnFd(g, 0);
        std::vector<uint64_t> seqs;
        for (uint64_t k = 0; k < 10; ++k) {
            Nv12Block src(64, 64, uint32_t(k));
            const KZ_VIDEO_FRAME_T in = src.frame(k);
            ASSERT_EQ(KZ_IVPS_SendFrame(g, &in, -1), 0);
            // Each frame is finished and drained before the next one goes in. The FIFOs are only 2
            // deep, so a burst of ten could lose frames for reasons other than the rate.
            ASSERT_EQ(kz_ivps_sim_wait_idle(g, -1), 0);
            struct pollfd pfd = {fd, POLLIN, 0};
            // A skipped frame simply leaves nothing to read, so the loop may run zero times.
            // Waiting for a frame here would hang.
            while (kz_dev_poll(&pfd, 1, 0) == 1) {
                KZ_VIDEO_FRAME_T out{};
                ASSERT_EQ(KZ_IVPS_GetChnFrame(g, 0, &out, 0), 0);
                seqs.push_back(out.u64SeqNum);
                EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &out), 0);
            }
        }
        EXPECT_EQ(seqs, c.kept);
        KZ_IVPS_SIM_GRP_STATS_T st;
        kz_ivps_sim_grp_stats(g, &st);
        // All ten count as received, even those the group's own filter drops.
        EXPECT_EQ(st.nIn, 10u);
        EXPECT_EQ(st.nOut[0], c.kept.size());
        EXPECT_EQ(st.nSkipped[0], c.skipped);
        takeDown(g);
        ++g; // counters are the group's own
    }
}

TEST_F(Groups, ChannelsGiveTheirOwnChromaOrder)
{
    // The same group serves both formats one after the other, which works because takeDown
    // destroys it fully.
    const uint32_t g = 12;
    for (int32_t fmt : {KZ_IVPS_FMT_NV12, KZ_IVPS_FMT_NV21}) {
        SCOPED_TRACE(fmt);
        KZ_IVPS_PIPELINE_ATTR_T p = pipeline(32, 32);
        p.tFilter[1][0].eDstPicFormat = uint32_t(fmt);
        bringUp(g, p);
        const int efd = listen(g);
        Nv12Block src(64, 64, 0);
        // Flat chroma stays the same under the 2:1 scaling, so only the order of the two bytes can
        // differ: 90 then 160 for NV12, the reverse for NV21.
        for (uint32_t i = 0; i < 64 * 32; i += 2) {
            src.mem[64 * 64 + i] = 90;      // U
            src.mem[64 * 64 + i + 1] = 160; // V
        }
        KZ_VIDEO_FRAME_T out{};
        sendAndGet(g, efd, src.frame(1), &out);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(out.enImgFormat, fmt);
        // Maps the chroma through the address of plane 1, which the engine fills in for its
        // results. A 32x32 picture has 16 chroma rows of 32 bytes.
        kz::SysMapping m(out.u64PhyAddr[1], 32 * 16);
        ASSERT_NE(m.get(), nullptr);
        EXPECT_EQ(m.get()[0], fmt == KZ_IVPS_FMT_NV12 ? 90 : 160);
        EXPECT_EQ(m.get()[1], fmt == KZ_IVPS_FMT_NV12 ? 160 : 90);
        EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &out), 0);
        kz_dev_close(efd);
        takeDown(g);
    }
}

// A GDC channel filter remaps by its user mesh (in a pool block: each point
// names the source point of its output pixel) or by its perspective matrix,
// so the output's own coordinates return the input and an offset moves it.
TEST_F(Groups, GdcFiltersRemapThroughTheirMeshOrMatrix)
{
    const uint32_t g = 13, w = 64, h = 48, mw = 8, mh = 2; // grid steps 9 and 47: exact points
    const int64_t one = KZ_IVPS_GDC_MATRIX_ONE;
    // dx and dy are added to the output position to find the source, so a positive dx moves the
    // picture to the left.
    struct Case {
        const char *what;
        uint32_t kind; // 0 user mesh, 2 perspective
        int dx, dy;
    } cases[] = {{"identity mesh", 0, 0, 0},  {"mesh shift right and down", 0, 6, 4}, {"mesh shift left", 0, -5, 0},
                 {"identity matrix", 2, 0, 0}, {"matrix shift", 2, 3, -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t bytes = size_t(mw) * mh * sizeof(kz_ivps_mesh_point);
        const KZ_BLK meshBlk = KZ_POOL_GetBlock(-1, bytes, nullptr);
        ASSERT_NE(meshBlk, KZ_INVALID_BLOCKID);
        auto *mesh = static_cast<kz_ivps_mesh_point *>(KZ_POOL_GetBlockVirAddr(meshBlk));
        for (uint32_t j = 0; j < mh; ++j)
            for (uint32_t i = 0; i < mw; ++i) {
                // Point 1 of a row lies at 1 * 63 / 7 = 9, and with dx = 6 names source column 15.
                // For a negative shift the unsigned sum wraps, and the cast brings it back: 0 +
                // (-5) becomes -5.
                mesh[j * mw + i].nX = int32_t(i * (w - 1) / (mw - 1) + c.dx) * KZ_IVPS_GDC_MESH_ONE;
                mesh[j * mw + i].nY = int32_t(j * (h - 1) / (mh - 1) + c.dy) * KZ_IVPS_GDC_MESH_ONE;
            }
        KZ_IVPS_PIPELINE_ATTR_T p = pipeline(w, h);
        KZ_IVPS_FILTER_T &f = p.tFilter[1][0];
        f.eEngine = KZ_IVPS_ENGINE_GDC;
        f.tGdcCfg.bDewarpEnable = 1;
        // Selects which of the two is used. The mesh and the matrix are both filled in for every
        // case, with the same shift.
        f.tGdcCfg.eDewarpType = c.kind;
        f.tGdcCfg.nMeshWidth = uint16_t(mw);
        f.tGdcCfg.nMeshHeight = uint16_t(mh);
        f.tGdcCfg.nMeshPhyAddr = KZ_POOL_Handle2PhysAddr(meshBlk);
        f.tGdcCfg.nMeshTable = uint32_t(bytes);
        // Row by row, a plain translation: output (x, y) takes source (x + dx, y + dy). Every
        // element is in fixed point, the final 1 included.
        const int64_t matrix[9] = {one, 0, c.dx * one, 0, one, c.dy * one, 0, 0, one};
        std::memcpy(f.tGdcCfg.nPerspectiveMatrix, matrix, sizeof matrix);
        bringUp(g, p);
        const int efd = listen(g);
        Nv12Block src(w, h, 0);
        // 3x + y is at most 189 + 47 = 236, so it fits a byte, and a shift by one column or one
        // row changes it.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                src.mem[y * w + x] = uint8_t(3 * x + y);
        KZ_VIDEO_FRAME_T out{};
        sendAndGet(g, efd, src.frame(1), &out);
        if (HasFatalFailure())
            return;
        kz::SysMapping m(out.u64PhyAddr[0], out.u32FrameSize);
        ASSERT_NE(m.get(), nullptr);
        const uint32_t stride = out.u32PicStride[0];
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const int sx = int(x) + c.dx, sy = int(y) + c.dy;
                // Positions whose source lies outside the input are left unchecked. With dx = 6
                // those are the last six columns.
                if (sx < 0 || sy < 0 || sx >= int(w) || sy >= int(h))
                    continue;
                ASSERT_EQ(m.get()[y * stride + x], src.mem[sy * w + sx]) << x << "," << y;
            }
        // Chroma has half the resolution, so an odd shift falls between its samples. Only the
        // unshifted cases can be compared byte for byte.
        if (c.dx == 0 && c.dy == 0) {
            for (uint32_t y = 0; y < h / 2; ++y) {
                ASSERT_EQ(std::memcmp(m.get() + stride * h + y * stride, src.mem + w * h + y * w, w), 0) << y;
            }
        }
        EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &out), 0);
        kz_dev_close(efd);
        takeDown(g);

        // A matrix without its last element is refused with the pipeline; a
        // table one byte short of its points is taken, and never read (the
        // filter then only scales).
        KZ_IVPS_GRP_ATTR_T attr{};
        ASSERT_EQ(KZ_IVPS_CreateGrp(g, &attr), 0);
        if (c.kind == 0) {
            f.tGdcCfg.nMeshTable = uint32_t(bytes - 1);
            EXPECT_EQ(KZ_IVPS_SetPipelineAttr(g, &p), 0);
        } else {
            f.tGdcCfg.nPerspectiveMatrix[8] = 0;
            // EINVAL is 22, so the code is 0x800D0116.
            EXPECT_EQ(KZ_IVPS_SetPipelineAttr(g, &p), int32_t(0x800D0100 | EINVAL));
        }
        EXPECT_EQ(KZ_IVPS_DestoryGrp(g), 0);
        // The pipeline names the mesh by address, so the block stays allocated until the group is
        // destroyed.
        KZ_POOL_ReleaseBlock(meshBlk);
    }
}

// Channels in packed colour layouts match ffmpeg's conversion (and scaling)
// of the same input, row by row in their stride.
TEST_F(Groups, ColourChannelsMatchFfmpegConversion)
{
    const uint32_t g = 14, sw = 128, sh = 96;
    // The gradient with its bright square: smooth chroma, sharp luma edges.
    const Nv12Block src(sw, sh, 1);
    const std::string in = root_.path("/in.yuv"), ref = root_.path("/ref.raw");
    std::ofstream(in, std::ios::binary) << src.bytes();
    int st = 0;
    // The stride is in pixels: 144 for rgb24 means rows of 432 bytes. ARGB8888 is compared with
    // ffmpeg's bgra, because that is how its bytes lie in memory, blue first and alpha last.
    struct Case {
        int32_t fmt;
        const char *pixfmt;
        uint32_t bpp, w, h, stride;
    } cases[] = {
        {KZ_IVPS_FMT_RGB888, "rgb24", 3, 128, 96, 144},
        {KZ_IVPS_FMT_BGR888, "bgr24", 3, 64, 48, 0},
        {KZ_IVPS_FMT_ARGB8888, "bgra", 4, 128, 96, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pixfmt);
        KZ_IVPS_PIPELINE_ATTR_T p = pipeline(c.w, c.h, 0, 0, c.stride);
        p.tFilter[1][0].eDstPicFormat = uint32_t(c.fmt);
        bringUp(g, p);
        const int efd = listen(g);
        KZ_VIDEO_FRAME_T out{};
        sendAndGet(g, efd, src.frame(1), &out);
        if (HasFatalFailure())
            return;
        // Zero asks for the engine's choice, the width rounded up to a multiple of 16: 64 stays
        // 64, and 128 stays 128.
        const uint32_t stride = c.stride ? c.stride : (c.w + 15) & ~15u;
        EXPECT_EQ(out.enImgFormat, c.fmt);
        EXPECT_EQ(out.u32PicStride[0], stride);
        EXPECT_EQ(out.u32FrameSize, stride * c.bpp * c.h);
        kztest::run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt nv12 -s 128x96 -i '" + in + "' -vf scale=" +
                        std::to_string(c.w) + ":" + std::to_string(c.h) + ":flags=bilinear -pix_fmt " + c.pixfmt +
                        " -f rawvideo '" + ref + "'",
                    &st);
        ASSERT_EQ(st, 0);
        std::ifstream rs(ref, std::ios::binary);
        const std::string want((std::istreambuf_iterator<char>(rs)), std::istreambuf_iterator<char>());
        // A short file would make the comparison below read past the end of want.
        ASSERT_EQ(want.size(), size_t(c.w) * c.h * c.bpp);
        kz::SysMapping m(out.u64PhyAddr[0], out.u32FrameSize);
        ASSERT_NE(m.get(), nullptr);
        double se = 0;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t i = 0; i < c.w * c.bpp; ++i) {
                // The output's rows are stride pixels apart, ffmpeg's only w. char may be signed,
                // so without the cast a byte of 200 could count as -56.
                const int d = int(m.get()[size_t(y) * stride * c.bpp + i]) - uint8_t(want[size_t(y) * c.w * c.bpp + i]);
                se += double(d) * d;
            }
        // The mean square error over all bytes as PSNR; a mean error of 65 is about 30 dB. Equal
        // pictures would divide by zero, so they get 99.
        const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * c.w * c.h * c.bpp / se);
        EXPECT_GT(psnr, 30.0);
        EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &out), 0);
        kz_dev_close(efd);
        takeDown(g);
    }
}

// The debug FIFO: a get on an empty one asks for the next frame behind the
// group's filter, the next get gives it (the picture the channel scales
// from), and only the frame given can be returned.
TEST_F(Groups, DebugFifoGivesTheFrameBehindTheGroupFilter)
{
    const uint32_t g = 15, w = 64, h = 48;
    // ENODATA in the low byte of the library's code, composed like any other driver error.
    const int32_t noData = int32_t(0x800D0100 | ENODATA);
    KZ_IVPS_PIPELINE_ATTR_T p = pipeline(w, h);
    // The group's filter already scales 128x96 down to 64x48. The channel's filter then has
    // nothing to change, which makes the two pictures comparable.
    KZ_IVPS_FILTER_T &gf = p.tFilter[0][0];
    gf.bEnable = 1;
    gf.nDstPicWidth = w;
    gf.nDstPicHeight = h;
    gf.eDstPicFormat = KZ_IVPS_FMT_NV12;
    gf.eEngine = KZ_IVPS_ENGINE_TDP;
    bringUp(g, p);
    const int efd = listen(g);
    KZ_IVPS_DEBUGFIFO_FRAME_T dbg{};
    // This get has to come before the send: it fails, but it asks the engine to keep the next
    // frame.
    EXPECT_EQ(KZ_IVPS_GetDebugFifoFrame(g, &dbg), noData);
    Nv12Block src(128, 96, 2);
    KZ_VIDEO_FRAME_T out{};
    sendAndGet(g, efd, src.frame(5), &out);
    if (HasFatalFailure())
        return;
    // Lets the engine finish everything about this frame before the debug FIFO is read.
    ASSERT_EQ(kz_ivps_sim_wait_idle(g, -1), 0);
    ASSERT_EQ(KZ_IVPS_GetDebugFifoFrame(g, &dbg), 0);
    EXPECT_EQ(dbg.nFilter, 0u);
    const KZ_VIDEO_FRAME_T &d = dbg.tFrame;
    EXPECT_EQ(d.u32Width, w);
    EXPECT_EQ(d.u32Height, h);
    EXPECT_EQ(d.enImgFormat, KZ_IVPS_FMT_NV12);
    EXPECT_EQ(d.u64SeqNum, 5u);
    {
        // The channel's filter keeps the size, so its frame is the same picture.
        kz::SysMapping a(d.u64PhyAddr[0], d.u32FrameSize), b(out.u64PhyAddr[0], out.u32FrameSize);
        ASSERT_NE(a.get(), nullptr);
        ASSERT_NE(b.get(), nullptr);
        for (uint32_t y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(a.get() + y * d.u32PicStride[0], b.get() + y * out.u32PicStride[0], w), 0) << y;
    }
    KZ_IVPS_DEBUGFIFO_FRAME_T again{};
    EXPECT_EQ(KZ_IVPS_GetDebugFifoFrame(g, &again), noData) << "asked once, given once";
    KZ_IVPS_DEBUGFIFO_FRAME_T stranger = dbg;
    // Same frame description but with the block of the channel's result, so the engine must refuse
    // it by looking at the block.
    stranger.tFrame.u32BlkId[0] = out.u32BlkId[0];
    EXPECT_EQ(KZ_IVPS_ReleaseDebugFifoFrame(g, &stranger), int32_t(0x800D0100 | EINVAL));
    EXPECT_EQ(KZ_IVPS_ReleaseChnFrame(g, 0, &out), 0);
    kz_dev_close(efd);

    // A frame asked for and never taken goes with the group.
    EXPECT_EQ(KZ_IVPS_GetDebugFifoFrame(g, &stranger), noData);
    Nv12Block next(128, 96, 3);
    const KZ_VIDEO_FRAME_T f = next.frame(6);
    ASSERT_EQ(KZ_IVPS_SendFrame(g, &f, -1), 0);
    ASSERT_EQ(kz_ivps_sim_wait_idle(g, -1), 0);
    // The second debug frame is already waiting, yet the one given out earlier is still the one
    // that can be returned.
    EXPECT_EQ(KZ_IVPS_ReleaseDebugFifoFrame(g, &dbg), 0);
    EXPECT_EQ(KZ_IVPS_ReleaseDebugFifoFrame(g, &dbg), int32_t(0x800D0100 | EINVAL)) << "returned twice";
    // Neither the second debug frame nor the channel's second result was ever taken. TearDown's
    // checks for held blocks and pool blocks show that the group released them.
    takeDown(g);
}

} // namespace

namespace {

// Contiguous memory filled with 0xEE, with guard bytes after what a frame uses.
struct Guarded {
    // Wide enough to catch an overrun of several 64-byte rows.
    static constexpr uint32_t kGuard = 256;
    uint64_t phys = 0;
    uint8_t *mem = nullptr;
    uint32_t used;
    // 0xEE is neither the 0 nor the 128 that padding writes, so every byte the library touches can
    // be recognised.
    explicit Guarded(uint32_t used_) : used(used_) {
        void *v = nullptr;
        EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &v, used + kGuard, 0, "anonymous"), 0);
        mem = static_cast<uint8_t *>(v);
        std::memset(mem, 0xEE, used + kGuard);
    }
    ~Guarded() { KZ_SYS_MemFree(phys, mem); }
    // True as long as nothing was written after the first used bytes.
    bool guardIntact() const {
        for (uint32_t i = used; i < used + kGuard; ++i)
            if (mem[i] != 0xEE)
                return false;
        return true;
    }
};

TEST_F(Groups, ReceivedFramesArePaddedOnlyInsideTheFrame)
{
    // This group is never created. The simulator hands the prepared frames straight to the
    // channel's read, so only the library's own padding is under test.
    const uint32_t g = 6, w = 64, h = 64;
    // 64 KiB below the end of the physical range, an address that no allocation here gives out and
    // that is expected not to map.
    const uint64_t nowhere = KZ_SYS_PHYS_END - 0x10000;
    // l, r, t and b are the window's edges, with r and b exclusive. The last two flags tell which
    // planes must be padded. In the last case the luma is mapped and padded first, so it is
    // changed although the call then fails.
    struct Case {
        const char *what;
        int16_t l, r, t, b;
        int32_t fmt;
        bool ownChroma;      // chroma in a block of its own (else after the luma)
        bool badLuma, badChroma;
        uint32_t code;
        bool lumaPadded, chromaPadded;
    } cases[] = {
        {"quarter window", 0, 32, 0, 32, 1, false, false, false, 0, true, true},
        {"chroma in its own block", 0, 32, 0, 32, 1, true, false, false, 0, true, true},
        {"window inside", 8, 40, 6, 50, 1, false, false, false, 0, true, true},
        {"window left of nothing", 100, 120, 0, 64, 1, false, false, false, 0, true, true},
        {"window beyond every edge", -8, 100, -4, 80, 1, false, false, false, 0, true, true},
        {"NV21: luma only", 0, 32, 0, 32, 2, false, false, false, 0, true, false},
        {"whole frame", 0, 64, 0, 64, 1, false, false, false, 0, true, true},
        {"empty window", 10, 10, 0, 64, 1, false, false, false, 0, false, false},
        {"no size for the format", 0, 32, 0, 32, 64, false, false, false, 0, false, false},
        {"luma not mappable", 0, 32, 0, 32, 1, false, true, false, KZ_ERR_IVPS_NULL_PTR, false, false},
        {"chroma not mappable", 0, 32, 0, 32, 1, true, false, true, KZ_ERR_IVPS_NULL_PTR, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Luma alone takes 4096 bytes, with chroma behind it 6144. The guard follows right after,
        // so the end of whichever layout is in use is watched.
        Guarded luma(c.ownChroma ? w * h : w * h * 3 / 2), chromaBlock(w * h / 2);
        uint8_t *chroma = c.ownChroma ? chromaBlock.mem : luma.mem + w * h;
        KZ_VIDEO_FRAME_T f{};
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = c.fmt;
        f.u32PicStride[0] = w;
        f.u64PhyAddr[0] = c.badLuma ? nowhere : luma.phys;
        // Address 0 means that the chroma has no place of its own and follows the luma.
        f.u64PhyAddr[1] = c.badChroma ? nowhere : c.ownChroma ? chromaBlock.phys : 0;
        f.s16OffsetLeft = c.l;
        f.s16OffsetRight = c.r;
        f.s16OffsetTop = c.t;
        f.s16OffsetBottom = c.b;
        // A value no size here works out to, so it shows whether the library replaced it.
        f.u32FrameSize = 777;
        kz_ivps_sim_answer_frame(chnNode(g, 0).c_str(), &f);
        KZ_VIDEO_FRAME_T got{};
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(KZ_IVPS_GetChnFrame(g, 0, &got, 0)), c.code);
        if (c.badLuma || c.badChroma) {
            char text[64];
            std::snprintf(text, sizeof text, "[Grp:6][Chn:0]Viraddr of %llx is NULL!!!",
                          static_cast<unsigned long long>(nowhere));
            EXPECT_EQ(log.count(text), 1);
        }
        // An empty window ends the work early: the size from the driver stays, nothing is mapped
        // and nothing is padded.
        if (c.l == c.r) {
            EXPECT_EQ(got.u32FrameSize, 777u) << "returned before sizing";
        } else {
            // A format without a known size gets 0, which also rules out padding.
            EXPECT_EQ(got.u32FrameSize, c.fmt == 64 ? 0u : w * h * 3 / 2);
        }
        // Mapped for the padding (a whole-frame window too), and only then.
        EXPECT_EQ(got.u64VirAddr[0] != 0, c.lumaPadded);
        // Offsets may lie outside the frame. -8 to 100 becomes 0 to 64, so nothing is padded,
        // while 100 to 120 becomes 64 to 64, so everything is.
        auto clamp = [](int v, int hi) { return std::min(std::max(v, 0), hi); };
        const int l = clamp(c.l, w), r = clamp(c.r, w), t = clamp(c.t, h), b = clamp(c.b, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool out = int(y) < t || int(y) >= b || int(x) < l || int(x) >= r;
                // Checks both directions: padding where it is due, and 0xEE everywhere else, so
                // the picture inside the window must be untouched.
                ASSERT_EQ(luma.mem[y * w + x], c.lumaPadded && out ? 0 : 0xEE) << x << "," << y;
            }
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // The rows are halved, 6 to 50 becoming 3 to 25, but the columns are not, since U
                // and V together take as many bytes as the luma pixels they cover.
                const bool out = int(y) < t / 2 || int(y) >= b / 2 || int(x) < l || int(x) >= r;
                ASSERT_EQ(chroma[y * w + x], c.chromaPadded && out ? 128 : 0xEE) << x << "," << y;
            }
        EXPECT_TRUE(luma.guardIntact());
        // When the chroma lies behind the luma this block is not used at all, and its guard must
        // be intact all the same.
        EXPECT_TRUE(chromaBlock.guardIntact());
    }
}

} // namespace
