// Runs motion detection over pictures with a block that comes, moves, stops
// and comes again, printing each motion event read on the bus, then the
// ADAS binding against a scripted ADAS library, printing the warning
// messages its results become. Under a temporary root of its own.
//   kz_md_adas_demo
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kz_adas.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_module.h"
#include "kz_movedetect.h"
#include "kz_mvcmsg.h"
#include "kz_root.h"
#include "kz_sys.h"

namespace {

// Raised by printMsg in whichever thread sends the message and polled by adas(), whose success
// depends on it.
std::atomic<int> g_warnings{0};

// The payload is printed by its length, as it need not end in a zero byte; a negative length
// prints nothing and null data an empty string.
int printMsg(const char *src, const char *dst, uint32_t id, const void *data, int len)
{
    printf("  module message %u %s -> %s payload \"%.*s\"\n", id, src, dst, len > 0 ? len : 0,
           data ? static_cast<const char *>(data) : "");
    ++g_warnings;
    return 0;
}

// The context is the address of motion()'s frame counter, so the event is printed with the number
// of the picture being processed.
int onIpc(void *msg, void *ctx)
{
    auto *m = static_cast<MsgSendIPCMsg_T *>(msg);
    printf("  frame %llu: module message %u to %s\n", (unsigned long long)*static_cast<uint64_t *>(ctx),
           m->nMsgId, m->pszDest ? m->pszDest : "?");
    return 0;
}

void motion()
{
    printf("motion detection, 960 x 540, one area over the whole picture:\n");
    // Starts zeroed; only the luma part is redrawn below, so the chroma is the same in every
    // picture and the motion is in luma alone.
    std::vector<uint8_t> px(960 * 540 * 3 / 2);
    KZ_VIDEO_FRAME_T f;
    memset(&f, 0, sizeof f);
    f.u32Width = 960;
    f.u32Height = 540;
    f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    f.u32PicStride[0] = f.u32PicStride[1] = 960;
    f.u64VirAddr[0] = uint64_t(uintptr_t(px.data()));
    f.u64VirAddr[1] = f.u64VirAddr[0] + 960 * 540;
    IVES_MD_INIT(0, 960, 540);
    IVES_MD_ADD_AREA(0, 0, 0, 960, 540, 960, 540);
    // Cleared so that the armed column printed below starts from a known value.
    g_movedetect = 0;
    uint64_t seq = 0;
    // The sink holds a pointer to a local, so it must be removed with the same three values before
    // this function returns.
    AddMVCSink("MsgSendIPCMsg", onIpc, &seq);
    // Block position per picture (-1: none).
    const int xs[] = {-1, -1, 64, 192, 192, 192, 512, 640, 640, -1, -1, 100, 100};
    for (int x : xs) {
        // Repainting the grey background wipes the previous block. The new one is 256 x 256 from
        // row 100; at the rightmost position, 640, it ends at 896 and stays inside the 960 wide
        // row.
        memset(px.data(), 128, 960 * 540);
        if (x >= 0)
            for (int y = 100; y < 356; ++y)
                memset(px.data() + size_t(y) * 960 + size_t(x), 250, 256);
        f.u64SeqNum = ++seq;
        const uint8_t *r = IVES_MD_PROCESS_FRAME(0, &f);
        printf("  frame %llu: block %s, motion %d, armed %d\n", (unsigned long long)seq,
               x < 0 ? "none" : std::to_string(x).c_str(), r ? r[0] : -1, g_movedetect);
    }
    DelMVCSink("MsgSendIPCMsg", onIpc, &seq);
    IVES_MD_REMOVE_AREA(0);
    IVES_MD_UNINIT(0);
}

// Returns true only if all four scripted warnings arrived; a failed setup step also gives false.
bool adas(const std::string &root)
{
    printf("ADAS, script: lane departure right, left, collision, front car starts:\n");
    const std::string dir = root + "/opt/dashcam/bin/config";
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
        return false;
    FILE *fp = fopen((dir + "/adas_config.json").c_str(), "w");
    if (!fp)
        return false;
    // Written before the binding starts, as the library reads its script from there. Each of the
    // four entries yields one message.
    fputs("{\"script\": [{\"index\": 0, \"objects\": 1, \"ldw\": 2}, {\"index\": 1, \"objects\": 1, \"ldw\": 1},"
          " {\"index\": 2, \"objects\": 2, \"fcw\": 1}, {\"index\": 3, \"objects\": 1, \"frontcargo\": 1}]}",
          fp);
    fclose(fp);
    KZ_POOL_FLOORPLAN_T plan;
    memset(&plan, 0, sizeof plan);
    // Blocks of 3110400 bytes, one full NV12 frame each; the picture below holds one of the three
    // throughout.
    plan.CommPool[0].u64BlkSize = 1920 * 1080 * 3 / 2;
    plan.CommPool[0].u32BlkCnt = 3;
    strcpy(plan.CommPool[0].szPartitionName, "anonymous");
    if (KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0)
        return false;
    KZ_BLK blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, 1920 * 1080 * 3 / 2, nullptr);
    auto *p = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
    // Each row is filled with its own number modulo 256, so row 300 holds 44.
    for (size_t i = 0; i < 1920 * 1080 * 3 / 2; ++i)
        p[i] = uint8_t(i / 1920);
    MediaFrame mf;
    memset(&mf, 0, sizeof mf);
    KZ_VIDEO_FRAME_T &f = mf.desc.stVFrame;
    f.u32Width = 1920;
    f.u32Height = 1080;
    f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    f.u32PicStride[0] = f.u32PicStride[1] = 1920;
    f.u64PhyAddr[0] = KZ_POOL_Handle2PhysAddr(blk);
    f.u64PhyAddr[1] = f.u64PhyAddr[0] + 1920 * 1080;
    f.u64VirAddr[0] = uint64_t(uintptr_t(p));
    f.u64VirAddr[1] = f.u64VirAddr[0] + 1920 * 1080;
    f.u32BlkId[0] = blk;
    f.u32BlkId[1] = f.u32BlkId[2] = KZ_INVALID_BLOCKID;
    MediaPosInfo *pos = GetPosInfo();
    pos->u32Flags = 3;
    // Slow enough to count as standstill, without which the front car entry would give no message.
    pos->fSpeed = 0.1f;
    ADAS_SetLDWOpen(1);
    ADAS_SetFCWOpen(1);
    ADAS_SetStopGoOpen(1);
    ADAS_StartRun();
    // Frames at the display's pace until the four results have come.
    for (int i = 0; i < 600 && g_warnings < 4; ++i) {
        // The same picture is offered again and again; one offer in three is taken, about every
        // 100 ms. The loop gives up after 600 * 33 ms, roughly 20 seconds.
        SendMF2ADAS(&mf, nullptr);
        msSleep(33);
    }
    // The binding stops before the frame's block and the pools go, since its thread may still be
    // at work.
    ADAS_StopRun();
    KZ_POOL_ReleaseBlock(blk);
    KZ_POOL_Exit();
    return g_warnings >= 4;
}

} // namespace

// The media module's functions the ADAS binding reads.
extern "C" KZ_API int MediaGetRecStartFlag(void)
{
    // Always recording, because otherwise the binding would take no frame.
    return 1;
}

extern "C" KZ_API ModuleSendFn MediaGetMsgHandle(void)
{
    return printMsg;
}

int main()
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kzmdad.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    // Set before the reload, which is what makes the new root take effect for all that follows.
    setenv("KZ_ROOT", tmpl, 1);
    kz_root_reload();
    SetAppLogLevel(APP_LOG_WARN);
    if (KZ_SYS_Init() != 0)
        return 1;
    motion();
    const bool ok = adas(tmpl);
    KZ_SYS_Deinit();
    // The empty body uses up the result: a directory left behind does not change the exit code.
    if (system(("rm -rf '" + std::string(tmpl) + "'").c_str()) != 0) {
    }
    printf(ok ? "done\n" : "ADAS gave fewer warnings than scripted\n");
    return ok ? 0 : 1;
}
