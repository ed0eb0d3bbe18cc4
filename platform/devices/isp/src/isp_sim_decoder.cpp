// The video decoder source of the simulated ISP: a capture device whose
// sensor-interface port the library set up for YUV 4:2:2 8-bit data (a
// TP9950-class analogue-HD decoder over MIPI) captures the decoder's
// picture: the simulated sensor's scene as a processed picture (no light,
// exposure or Bayer mosaic: the camera behind the decoder has its own ISP),
// packed U Y V Y, at the decoder's frame rate. With its raw dump started
// each frame goes to the dump channel of the device (sensor frames), in a
// capture buffer of the device's own. A pipe whose record (0x26) bypasses
// the IFE sees nothing more; one whose IFE is on gets each frame on its IFE
// queue with its end-of-frame interrupt and the IFE's statistics of it, and
// the back end turns it into the channels' NV12 frames.
#include "isp_sim_decoder.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "isp_sim_internal.h"
#include "kz_isp_ioctl.h"
#include "kz_root.h"
#include "kz_sns_sim_regs.h"
#include "kz_sys.h"

namespace kzsim {
namespace {

constexpr uint32_t kSif = 0x2000;
constexpr uint32_t kYuv422Dt = 0x1E; // CSI-2 YUV 4:2:2 8-bit
constexpr uint32_t kRawYuv422 = 20;  // the frame node's raw type of packed 4:2:2
constexpr uint8_t kIfeBypass = 0x01; // bit 0 of a pipe record's bypass bits

// The decoder's rate from its scene file, read again when the file changed
// (the sensors' lock held).
struct Rate {
    int64_t mtime = -1;
    uint32_t fps = SNS_SIM_DECODER_FPS;
};
Rate g_rate[4];

int32_t floorDiv256(int32_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

uint8_t clip8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A reflectance (x 1000) as an 8-bit value of the decoder's picture.
int32_t level8(uint16_t refl) { return (static_cast<int32_t>(refl) * 255 + 500) / 1000; }

// ITU-R BT.601 limited range of 8-bit RGB.
void yuvOf(const uint16_t refl[3], uint8_t yuv[3]) {
    const int32_t r = level8(refl[0]), g = level8(refl[1]), b = level8(refl[2]);
    yuv[0] = clip8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    yuv[1] = clip8(floorDiv256(-38 * r - 74 * g + 112 * b + 128) + 128);
    yuv[2] = clip8(floorDiv256(112 * r - 94 * g - 18 * b + 128) + 128);
}

// Row `runs` of w pixels into `out` (2 w bytes): each pixel pair U Y0 V Y1,
// U and V the rounded means of the pair's; an odd last pixel gives U Y.
void packRow(const std::vector<SceneRun> &runs, uint32_t w, std::vector<uint8_t> &px, uint8_t *out) {
    px.resize(3 * static_cast<size_t>(w));
    for (const SceneRun &r : runs) {
        uint8_t yuv[3];
        yuvOf(r.refl, yuv);
        for (uint32_t x = r.x0; x < r.x0 + r.len && x < w; ++x)
            memcpy(&px[3 * static_cast<size_t>(x)], yuv, 3);
    }
    for (uint32_t x = 0; x < w; x += 2) {
        const uint8_t *a = &px[3 * static_cast<size_t>(x)];
        uint8_t *o = out + 2 * static_cast<size_t>(x);
        if (x + 1 == w) {
            o[0] = a[1];
            o[1] = a[0];
            break;
        }
        const uint8_t *b = a + 3;
        o[0] = static_cast<uint8_t>((a[1] + b[1] + 1) >> 1);
        o[1] = a[0];
        o[2] = static_cast<uint8_t>((a[2] + b[2] + 1) >> 1);
        o[3] = b[0];
    }
}

bool sameRuns(const std::vector<SceneRun> &a, const std::vector<SceneRun> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x0 != b[i].x0 || a[i].len != b[i].len || memcmp(a[i].refl, b[i].refl, sizeof(a[i].refl)) != 0)
            return false;
    return true;
}

// The node of a sensor frame: its size in pixels, the stride in pixels (the
// row holds two bytes a pixel), the frame's bytes, its block, sequence
// number and time stamp.
void nodeOf(KZ_BLK blk, uint32_t w, uint32_t h, uint32_t bytes, uint64_t seq) {
    uint8_t *node = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(blk));
    if (!node)
        return;
    const uint32_t wh[2] = {w, h}, strides[2] = {w, 0};
    memcpy(node + ISP_NODE_WIDTH_OFF, wh, sizeof wh);
    memcpy(node + ISP_NODE_STRIDE_OFF, strides, sizeof strides);
    memcpy(node + ISP_NODE_FRAME_SIZE_OFF, &bytes, 4);
    const uint64_t phys = KZ_POOL_Handle2PhysAddr(blk), ts = kz_clock_us(), none = 0;
    memcpy(node + ISP_NODE_PHYS_OFF, &phys, 8);
    memcpy(node + ISP_NODE_UV_PHYS_OFF, &none, 8);
    const uint32_t id = static_cast<uint32_t>(blk);
    memcpy(node + ISP_NODE_BLK_OFF, &id, 4);
    memcpy(node + ISP_NODE_TIME_OFF, &ts, 8);
    memcpy(node + ISP_NODE_SEQ_OFF, &seq, 8);
    node[ISP_NODE_RAW_OFF] = kRawYuv422;
    node[ISP_NODE_EXPO_OFF] = 0;
    node[ISP_NODE_KIND_OFF] = 0;
}

// The capture buffers of a decoder's dump: a pool of the device's own (four
// frames, as the capture hardware keeps), made at the first frame of a dump
// and given up when the dump stops (blocks still out come back to it
// first). Its own lock, taken last.
struct DumpPool {
    KZ_POOL pool = KZ_INVALID_POOLID;
    size_t bytes = 0;
};
std::mutex g_dumpMu;
DumpPool g_dumpPool[4];

void dropDumpPoolLocked(uint32_t dev) {
    DumpPool &d = g_dumpPool[dev];
    if (d.pool != KZ_INVALID_POOLID)
        KZ_POOL_MarkDestroyPool(d.pool);
    d = DumpPool();
}

KZ_BLK dumpBlock(uint32_t dev, size_t bytes) {
    std::lock_guard<std::mutex> g(g_dumpMu);
    DumpPool &d = g_dumpPool[dev];
    if (d.pool == KZ_INVALID_POOLID || d.bytes != bytes) {
        dropDumpPoolLocked(dev);
        KZ_POOL_CONFIG_T cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.u64BlkSize = bytes;
        cfg.u32BlkCnt = 4;
        cfg.u64MetaSize = 4096;
        snprintf(cfg.szPartitionName, sizeof cfg.szPartitionName, "anonymous");
        d.pool = KZ_POOL_CreatePool(&cfg);
        if (d.pool == KZ_INVALID_POOLID)
            return KZ_INVALID_BLOCKID;
        d.bytes = bytes;
    }
    return KZ_POOL_GetBlock(d.pool, bytes, nullptr);
}

} // namespace

void dumpStopped(uint32_t dev) {
    if (dev >= 4)
        return;
    std::lock_guard<std::mutex> g(g_dumpMu);
    dropDumpPoolLocked(dev);
}

bool decoderPort(uint32_t dev) {
    const uint8_t *win = ispWindow();
    if (!win || dev > 3)
        return false;
    const uint32_t group = winLoad(win, kSif + 0x78 + 16 * dev);
    return ((group >> 8) & 0x3Fu) == kYuv422Dt;
}

uint32_t decoderRate(uint32_t dev) {
    if (dev > 3)
        return SNS_SIM_DECODER_FPS;
    Rate &r = g_rate[dev];
    char rel[64], path[512];
    snprintf(rel, sizeof(rel), "/sim/sensor%u.ini", static_cast<unsigned>(dev));
    struct stat st;
    if (!kz_path(rel, path, sizeof(path)) || stat(path, &st) != 0) {
        r = Rate();
        return r.fps;
    }
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (mtime == r.mtime)
        return r.fps;
    r = Rate();
    r.mtime = mtime;
    if (FILE *f = fopen(path, "r")) {
        char line[128];
        unsigned v;
        while (fgets(line, sizeof(line), f))
            if (sscanf(line, "fps=%u", &v) == 1 && v >= 1 && v <= 240)
                r.fps = v;
        fclose(f);
    }
    return r.fps;
}

int decoderFrame(uint32_t dev, uint32_t pipe, uint32_t byteWidth, uint32_t h, uint64_t seq, uint32_t motion,
                 bool ramps,
                 uint64_t due, kz_isp_sim_counters_t &counters) {
    uint32_t mode = 0, split = 0;
    const uint32_t w = byteWidth / 2;
    if (w == 0 || h == 0 || dev >= 4)
        return 0;
    // The raw dump takes the frame when started; the pipe's IFE when the
    // pipe's record does not bypass it (a pipe fed from memory reads the
    // dumped frame back; one that bypasses the IFE leaves it to the dump).
    const bool dump = captureOn(ISP_CMD_SIF_IMG_WDMA_CAP, dev, &mode, &split);
    uint8_t bits = 0, src = 0;
    const bool ife = pipeRecord(pipe, &bits, &src) && !(bits & kIfeBypass);
    if (!dump && !ife)
        return 0;
    const size_t row = 2 * static_cast<size_t>(w), bytes = row * h;
    // The frame is made in the IFE's block when the IFE takes it, else in
    // the dump's; a dump beside the IFE gets a copy when its pool has a
    // block (a dump nobody reads holds its four and then drops frames,
    // which leaves the IFE its frames).
    auto block = [&](bool forDump) {
        KZ_BLK b = forDump ? dumpBlock(dev, bytes) : KZ_POOL_GetBlock(KZ_INVALID_POOLID, bytes, nullptr);
        uint8_t *v = b != KZ_INVALID_BLOCKID ? static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(b)) : nullptr;
        if (!v) {
            if (b != KZ_INVALID_BLOCKID)
                KZ_POOL_ReleaseBlock(b);
            counters.pool_empty++;
            b = KZ_INVALID_BLOCKID;
        }
        return std::make_pair(b, v);
    };
    const auto first = block(!ife);
    if (!first.second) {
        if (ife)
            ifeDone(pipe);
        return 0;
    }
    uint8_t *out = first.second;
    // A row whose runs are those of the row above is a copy of its bytes.
    std::vector<SceneRun> runs, prev;
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < h; ++y) {
        sceneRuns(w, h, y, seq, motion, ramps, runs);
        uint8_t *o = out + y * row;
        if (y > 0 && sameRuns(runs, prev))
            memcpy(o, o - row, row);
        else
            packRow(runs, w, px, o);
        runs.swap(prev);
    }
    // The decoder's frames keep the pace of its frame clock however late a
    // loaded host makes them: each carries its slot.
    auto stamp = [&](KZ_BLK b) {
        nodeOf(b, w, h, static_cast<uint32_t>(bytes), seq);
        if (due)
            if (uint8_t *node = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(b)))
                memcpy(node + ISP_NODE_TIME_OFF, &due, 8);
    };
    int delivered = 0;
    KZ_BLK dumpBlk = ife ? KZ_INVALID_BLOCKID : first.first;
    if (ife && dump) {
        const auto copy = block(true);
        if (copy.second) {
            memcpy(copy.second, out, bytes);
            dumpBlk = copy.first;
        }
    }
    if (dumpBlk != KZ_INVALID_BLOCKID) {
        stamp(dumpBlk);
        if (deliverFrame(2 * dev + 1, 1, dumpBlk)) {
            delivered++;
        } else {
            KZ_POOL_ReleaseBlock(dumpBlk);
            counters.dump_drops++;
        }
    }
    if (ife) {
        decoderStatistics(pipe, w, h, out, seq);
        stamp(first.first);
        if (deliverFrame(pipe * 4, 3, first.first)) {
            delivered++;
            // The end of frame of a pipe fed from memory, else of its
            // first exposure.
            raiseIrq(3, pipe, 0, src ? 0x8000u : 0x2u);
        } else {
            KZ_POOL_ReleaseBlock(first.first);
            counters.queue_drops++;
        }
        ifeDone(pipe);
    }
    return delivered;
}

} // namespace kzsim
