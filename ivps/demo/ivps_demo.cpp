// kz_ivps_demo [out.yuv [WxH]]: sends moving NV12 pictures of 1280 x 720
// through an image-processing group under a temporary root, and writes the
// last picture its channel gives (W x H, 640 x 360 unless given) as raw NV12:
//     ffmpeg -f rawvideo -pix_fmt nv12 -s WxH -i out.yuv out.png
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>

#include "kz_ivps.h"
#include "kz_root.h"
#include "kz_sys.h"

namespace {

// Eight frames carry the disc centre from x = 200 to 900. With radius 120 its right edge ends near
// 1020, still inside the 1280 columns.
constexpr uint32_t kSrcW = 1280, kSrcH = 720, kFrames = 8;
constexpr uint32_t kGrp = 0;

// A gradient with a white disc that moves with the frame number.
void paint(uint8_t *p, uint32_t k)
{
    const int cx = 200 + int(k) * 100, cy = 360, r = 120;
    for (uint32_t y = 0; y < kSrcH; ++y)
        for (uint32_t x = 0; x < kSrcW; ++x) {
            const int dx = int(x) - cx, dy = int(y) - cy;
            // The ramp runs from 16 to 215 (16 + 1279 * 200 / 1280), so the disc at 235 stands out
            // everywhere.
            p[y * kSrcW + x] = dx * dx + dy * dy < r * r ? 235 : uint8_t(16 + x * 200 / kSrcW);
        }
    // Chroma follows the luma without padding, because the input stride equals the width. Each row
    // interleaves U and V bytes, so a half-height row is still kSrcW bytes long.
    uint8_t *c = p + kSrcW * kSrcH;
    for (uint32_t y = 0; y < kSrcH / 2; ++y)
        for (uint32_t x = 0; x < kSrcW / 2; ++x) {
            c[y * kSrcW + 2 * x] = uint8_t(64 + y * 128 / (kSrcH / 2));
            c[y * kSrcW + 2 * x + 1] = uint8_t(192 - x * 128 / (kSrcW / 2));
        }
}

int fail(const char *what, int32_t code)
{
    std::fprintf(stderr, "kz_ivps_demo: %s failed: 0x%x\n", what, static_cast<unsigned>(code));
    return 1;
}

// Pushes one picture at a time and waits for its result before sending the next. The result is 0
// only once the last picture has been written.
int run(const char *outPath, uint32_t w, uint32_t h)
{
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64BlkSize = uint64_t(kSrcW) * kSrcH * 3 / 2;
    plan.CommPool[0].u32BlkCnt = 12;
    std::strcpy(plan.CommPool[0].szPartitionName, "anonymous");
    if (KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0)
        return fail("pools", -1);

    KZ_IVPS_GRP_ATTR_T attr{};
    attr.nInFifoDepth = 2;
    KZ_IVPS_PIPELINE_ATTR_T ppl{};
    ppl.nOutPoolId = -1;
    ppl.nOutChnNum = 1;
    ppl.nOutFifoDepth[0] = 2;
    // Block 0 is the group's input and block 1 + c belongs to channel c, so [1][0] is the first
    // filter of channel 0.
    KZ_IVPS_FILTER_T &f = ppl.tFilter[1][0];
    f.bEnable = 1;
    // Equal rates let every frame pass. The loop below depends on it, since it waits for one
    // output per input.
    f.nSrcFrameRate = f.nDstFrameRate = 25;
    f.nDstPicWidth = f.nDstFrameWidth = w;
    f.nDstPicHeight = f.nDstFrameHeight = h;
    // Rounds the stride up to a multiple of 64: a width of 640 stays 640, 650 becomes 704.
    f.nDstPicStride = (w + 63) & ~63u;
    f.eDstPicFormat = KZ_IVPS_FMT_NV12;
    f.eEngine = KZ_IVPS_ENGINE_TDP;
    int32_t r;
    if ((r = KZ_IVPS_CreateGrp(kGrp, &attr)) != 0)
        return fail("KZ_IVPS_CreateGrp", r);
    if ((r = KZ_IVPS_SetPipelineAttr(kGrp, &ppl)) != 0)
        return fail("KZ_IVPS_SetPipelineAttr", r);
    if ((r = KZ_IVPS_EnableChn(kGrp, 0)) != 0)
        return fail("KZ_IVPS_EnableChn", r);
    // The descriptor stays the library's: it is polled here but must not be closed.
    const int fd = KZ_IVPS_GetChnFd(kGrp, 0);
    if (fd < 0)
        return fail("KZ_IVPS_GetChnFd", fd);
    const int efd = kz_dev_epoll_create(1);
    struct epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = fd;
    kz_dev_epoll_ctl(efd, EPOLL_CTL_ADD, fd, &ev);
    if ((r = KZ_IVPS_StartGrp(kGrp)) != 0)
        return fail("KZ_IVPS_StartGrp", r);

    int status = 1;
    for (uint32_t k = 0; k < kFrames; ++k) {
        KZ_BLK blk = KZ_POOL_GetBlock(-1, plan.CommPool[0].u64BlkSize, nullptr);
        if (blk == KZ_INVALID_BLOCKID)
            return fail("KZ_POOL_GetBlock", -1);
        paint(static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk)), k);
        KZ_VIDEO_FRAME_T in{};
        in.u32Width = kSrcW;
        in.u32Height = kSrcH;
        in.enImgFormat = KZ_IVPS_FMT_NV12;
        in.u32PicStride[0] = kSrcW;
        in.u64PhyAddr[0] = KZ_POOL_Handle2PhysAddr(blk);
        in.u32BlkId[0] = blk;
        // Both planes lie in the one block, so the other two ids are marked invalid instead of
        // keeping the 0 from the initialiser.
        in.u32BlkId[1] = in.u32BlkId[2] = KZ_INVALID_BLOCKID;
        // Steps of 40000 match the filter's 25 frames a second when counted in microseconds.
        in.u64PTS = uint64_t(k) * 40000;
        in.u64SeqNum = k;
        r = KZ_IVPS_SendFrame(kGrp, &in, -1);
        KZ_POOL_ReleaseBlock(blk); // the engine holds its own reference
        if (r != 0)
            return fail("KZ_IVPS_SendFrame", r);
        struct epoll_event got[1];
        if (kz_dev_epoll_wait(efd, got, 1, 5000) != 1)
            return fail("waiting for the channel", -1);
        KZ_VIDEO_FRAME_T out{};
        // The wait has already reported output, so no time-out is needed here.
        if ((r = KZ_IVPS_GetChnFrame(kGrp, 0, &out, 0)) != 0)
            return fail("KZ_IVPS_GetChnFrame", r);
        if (k + 1 == kFrames) {
            void *p = KZ_SYS_Mmap(out.u64PhyAddr[0], out.u32FrameSize);
            FILE *fp = std::fopen(outPath, "wb");
            if (p && fp) {
                const uint8_t *luma = static_cast<uint8_t *>(p);
                // The chroma offset uses the stride and height the frame reports, not w and h,
                // because rows may be padded.
                const uint8_t *chroma = luma + uint64_t(out.u32PicStride[0]) * out.u32Height;
                // Writing w bytes per row drops the padding: at width 650 and stride 704, 54 bytes
                // are skipped. The file is then w * h * 3 / 2 bytes, as a raw NV12 reader expects.
                for (uint32_t y = 0; y < h; ++y)
                    std::fwrite(luma + uint64_t(y) * out.u32PicStride[0], 1, w, fp);
                for (uint32_t y = 0; y < h / 2; ++y)
                    std::fwrite(chroma + uint64_t(y) * out.u32PicStride[0], 1, w, fp);
                status = 0;
                std::printf("%s: frame %llu, %ux%u NV12 (stride %u)\n"
                            "view it: ffmpeg -f rawvideo -pix_fmt nv12 -s %ux%u -i %s out.png\n",
                            outPath, static_cast<unsigned long long>(out.u64SeqNum), w, h, out.u32PicStride[0], w, h,
                            outPath);
            } else {
                std::fprintf(stderr, "kz_ivps_demo: cannot write %s\n", outPath);
            }
            if (fp)
                std::fclose(fp);
            if (p)
                KZ_SYS_Munmap(p, out.u32FrameSize);
        }
        // Every frame taken is given back, not just the saved one, and only after its mapping is
        // gone.
        KZ_IVPS_ReleaseChnFrame(kGrp, 0, &out);
    }
    kz_dev_close(efd);
    KZ_IVPS_StopGrp(kGrp);
    KZ_IVPS_DisableChn(kGrp, 0);
    KZ_IVPS_DestoryGrp(kGrp);
    KZ_POOL_Exit();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    const char *outPath = argc > 1 ? argv[1] : "out.yuv";
    // Both sizes must be even because NV12 halves them for chroma; w | h is odd as soon as either
    // is.
    uint32_t w = 640, h = 360;
    // An option (--help among them) is no file name.
    if (argc > 3 || outPath[0] == '-' ||
        (argc > 2 && (std::sscanf(argv[2], "%ux%u", &w, &h) != 2 || w < 2 || h < 2 || w > 4096 || h > 4096 ||
                      (w | h) & 1))) {
        std::fprintf(stderr, "usage: kz_ivps_demo [out.yuv [WxH]] (even sizes up to 4096)\n");
        return argc == 2 && (strcmp(outPath, "--help") == 0 || strcmp(outPath, "-h") == 0) ? 0 : 2;
    }
    // Everything under a root of its own.
    char root[] = "/tmp/kzivps.XXXXXX";
    // mkdtemp fills in the X characters in place, so root has to be a writable array.
    if (!mkdtemp(root)) {
        std::perror("kz_ivps_demo: mkdtemp");
        return 1;
    }
    // The prefix must be set and reloaded before KZ_SYS_Init, so that the library starts under the
    // new root.
    setenv("KZ_ROOT", root, 1);
    kz_root_reload();
    KZ_SYS_Init();
    const int status = run(outPath, w, h);
    KZ_SYS_Deinit();
    // Removed only after the library is shut down. The picture survives, since outPath is opened
    // with plain fopen and does not get the root prefix.
    std::system(("rm -rf '" + std::string(root) + "'").c_str());
    return status;
}
