/*
 * Supplies what photo code needs to run without a camera: drawn pictures in system memory, media
 * frames that point at them, a thread that offers such frames to a sink, and a card folder with a
 * working file index. A frame carries only the addresses of its picture's memory, so the Picture
 * must outlive the frames made from it. sysUp comes before the pictures and the card, and sysDown
 * after they are gone.
 */
#include "photo_sim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kz_common.h"
#include "kz_space_check.h"
#include "kz_videomgr.h"

namespace photosim {

namespace {

// Rounds the row up to a multiple of 64 and adds half as much again for chroma, as Picture does: a
// width of 1000 gives rows of 1024, and 3840 x 2160 gives 12441600 bytes.
uint32_t nv12Bytes(uint32_t w, uint32_t h) { return (w + 63) / 64 * 64 * h * 3 / 2; }

KZ_POOL_CONFIG_T poolEntry(uint64_t size, uint32_t count)
{
    KZ_POOL_CONFIG_T e;
    memset(&e, 0, sizeof e);
    e.u64MetaSize = 4096;
    e.u64BlkSize = size;
    e.u32BlkCnt = count;
    strcpy(e.szPartitionName, "anonymous");
    return e;
}

bool writeText(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the test so that the file is closed even after a short write; its
    // result counts because buffered data may fail only at that point.
    return fclose(f) == 0 && ok;
}

// Creates each level in turn: "/a/b" makes "/a" and then "/a/b". Starting at 1 skips the leading
// slash. Results are ignored, so folders that already exist do no harm.
void mkdirs(const std::string &p)
{
    for (size_t i = 1; i <= p.size(); ++i)
        if (i == p.size() || p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0755);
}

} // namespace

Picture::Picture(uint32_t width, uint32_t height, int fmt) : w(width), h(height), format(fmt)
{
    if (format == KZ_FORMAT_YUV422_INTERLEAVED) {
        stride_ = w * 2;
        bytes_ = stride_ * h;
    } else {
        stride_ = (w + 63) / 64 * 64;
        bytes_ = stride_ * h * 3 / 2;
    }
    void *v = nullptr;
    if (KZ_SYS_MemAlloc(&phys_, &v, bytes_, 0, "anonymous") == 0)
        vir_ = static_cast<uint8_t *>(v);
    if (vir_)
        draw(0);
}

Picture::~Picture()
{
    if (vir_)
        KZ_SYS_MemFree(phys_, vir_);
}

// Paints a gradient with a bright box that moves 8 pixels left per step of n. At 640 x 360 and n =
// 0 the box covers columns 0 to 159 and rows 121 to 239. The gradient stays within 16 to 215, so
// the box at 235 stands out.
void Picture::draw(uint32_t n)
{
    if (!vir_)
        return;
    auto luma = [&](uint32_t x, uint32_t y) -> uint8_t {
        bool box = ((x + n * 8) % w) < w / 4 && y > h / 3 && y < h * 2 / 3;
        return box ? 235 : uint8_t(16 + (x * 160 / w + y * 40 / h + n * 3) % 200);
    };
    auto cb = [&](uint32_t x, uint32_t y) { return uint8_t(x * 2 < w ? 90 : 160 + (n & 15)); };
    auto cr = [&](uint32_t x, uint32_t y) { return uint8_t(y * 2 < h ? 100 : 170 - (n & 15)); };
    if (format == KZ_FORMAT_YUV422_INTERLEAVED) {
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t *row = vir_ + size_t(y) * stride_;
            // Two pixels share four bytes in the order Cb, Y, Cr, Y; an odd last column is left
            // unpainted.
            for (uint32_t x = 0; x + 1 < w; x += 2) {
                row[x * 2 + 0] = cb(x, y);
                row[x * 2 + 1] = luma(x, y);
                row[x * 2 + 2] = cr(x, y);
                row[x * 2 + 3] = luma(x + 1, y);
            }
        }
        return;
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            vir_[size_t(y) * stride_ + x] = luma(x, y);
    uint8_t *uv = vir_ + size_t(stride_) * h;
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x + 1 < w; x += 2) {
            // One chroma row serves two luma rows, hence y * 2, which keeps the colour edges where
            // the 4:2:2 picture has them.
            uv[size_t(y) * stride_ + x] = cb(x, y * 2);
            uv[size_t(y) * stride_ + x + 1] = cr(x, y * 2);
        }
}

// The memory belongs to no pool block, so the block numbers are set to invalid. The second plane
// is filled in only for the semi-planar layout, where chroma follows h rows of luma.
KZ_VIDEO_FRAME_T Picture::desc() const
{
    KZ_VIDEO_FRAME_T f;
    memset(&f, 0, sizeof f);
    f.u32Width = w;
    f.u32Height = h;
    f.enImgFormat = format;
    f.u32PicStride[0] = stride_;
    f.u64PhyAddr[0] = phys_;
    f.u64VirAddr[0] = uint64_t(uintptr_t(vir_));
    if (format != KZ_FORMAT_YUV422_INTERLEAVED) {
        f.u32PicStride[1] = stride_;
        f.u64PhyAddr[1] = phys_ + uint64_t(stride_) * h;
        f.u64VirAddr[1] = uint64_t(uintptr_t(vir_ + size_t(stride_) * h));
    }
    f.u32BlkId[0] = f.u32BlkId[1] = f.u32BlkId[2] = KZ_INVALID_BLOCKID;
    f.u32FrameSize = bytes_;
    return f;
}

// The caller owns the returned reference and drops it with MFFree; NULL when no frame can be had.
// Number and time go into both the descriptor and the frame, so either may be read: seq 3 gives
// 99999.
MediaFrame *Picture::frame(int stream, uint64_t seq) const
{
    MediaFrame *mf = MFAlloc(stream == 3 ? MF_TYPE_REAR : MF_TYPE_IVPS, nullptr, nullptr);
    if (!mf)
        return nullptr;
    KZ_VIDEO_FRAME_T *f = MF_DESC(mf, KZ_VIDEO_FRAME_T);
    *f = desc();
    f->u64SeqNum = seq;
    f->u64PTS = seq * 33333;
    mf->u64SeqNum = seq;
    mf->u64PTS = f->u64PTS;
    mf->nWidth = w;
    mf->nStream = stream;
    return mf;
}

// A failure takes back KZ_SYS_Init, so the caller calls sysDown only after true.
bool sysUp(uint32_t width, uint32_t height)
{
    if (KZ_SYS_Init() != 0)
        return false;
    KZ_POOL_FLOORPLAN_T plan;
    memset(&plan, 0, sizeof plan);
    plan.CommPool[0] = poolEntry(128 * 1024, 4);
    plan.CommPool[1] = poolEntry(nv12Bytes(width, height), 5);
    if (KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0) {
        KZ_SYS_Deinit();
        return false;
    }
    return true;
}

void sysDown()
{
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
}

Producer::Producer(std::vector<Source> sources, MFSinkCallback sink, void *ctx, uint32_t periodMs)
    : sources_(std::move(sources)), sink_(sink), ctx_(ctx), period_(periodMs)
{
    // Started in the body, when the sources, sink and period that run() reads are already set.
    thread_ = std::thread([this] { run(); });
}

// Waits for the current pass and its sleep to end; no sink call happens after this, so the context
// must live until then.
Producer::~Producer()
{
    stop_ = true;
    thread_.join();
}

void Producer::run()
{
    uint64_t seq = 0;
    while (!stop_) {
        for (const Source &s : sources_) {
            MediaFrame *mf = s.picture->frame(s.stream, seq);
            if (!mf)
                continue;
            if (sink_(mf, ctx_))
                kept_++;
            MFFree(mf);
        }
        // Rises once per pass, so the frames of all sources in a pass carry the same number.
        ++seq;
        msSleep(period_);
    }
}

std::string dcfConfig()
{
    return R"({"modules": [
  {"type": "dcf", "instance": [
    {"streamId": 0, "StreamType": "NORMAL", "FileNamePrefix": "NO", "LoopDelUsage": 40,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 1, "StreamType": "EVENT", "FileNamePrefix": "EV", "LoopDelUsage": 20,
     "CamFolder": [{"CamId": 0, "MainFolder": "F"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 2, "StreamType": "PHOTO", "FileNamePrefix": "PH", "LoopDelUsage": 5,
     "CamFolder": [{"CamId": 0, "MainFolder": "F"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 3, "StreamType": "PARK", "FileNamePrefix": "PA", "LoopDelUsage": 10,
     "CamFolder": [{"CamId": 0, "MainFolder": "F"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 4, "StreamType": "MANUAL", "FileNamePrefix": "MA",
     "CamFolder": [{"CamId": 0, "MainFolder": "F"}, {"CamId": 1, "MainFolder": "R"}]}
  ]}
]})";
}

// Changes the working directory of the whole process and leaves it so. The success values differ
// from call to call (1, non-zero or 0), so each test has its own form.
bool cardUp()
{
    const std::string root = kz_root();
    mkdirs(root + "/opt/dashcam/config");
    mkdirs(root + "/mnt/sd");
    if (!writeText(root + "/opt/dashcam/config/dcf_config.json", dcfConfig()) ||
        chdir((root + "/opt/dashcam").c_str()) != 0) {
        fprintf(stderr, "photo card: cannot lay out %s\n", root.c_str());
        return false;
    }
    if (MVF_Init() != 1 || !MVF_OpenDB() || MVF_Format(0) != 0 || MVF_Mount() != 0 || StartSpaceCheck() != 1) {
        fprintf(stderr, "photo card: the file index does not come up under %s\n", root.c_str());
        return false;
    }
    return true;
}

// Stops the space check before the card it works on is unmounted, then closes the index in reverse
// order.
void cardDown()
{
    StopSpaceCheck();
    MVF_UnMount();
    MVF_CloseDB();
    MVF_UnInit();
}

} // namespace photosim
