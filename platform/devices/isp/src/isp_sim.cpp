// The simulated ISP device "/dev/kz_velarn".
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "isp_sim_decoder.h"
#include "isp_sim_internal.h"
#include "isp_sim_itp.h"
#include "isp_sim_vreg.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_sim.h"
#include "kz_mem.h"
#include "kz_sys.h"

namespace {

struct WindowDef {
    uint64_t phys;
    uint64_t len;
};
enum { WIN_ISP, WIN_TOP, WIN_GPIO, WIN_PINCTL, WIN_GLOBAL, WIN_COUNT };
const WindowDef kWindows[WIN_COUNT] = {
    {0x02400000, 0x230000}, {0x02220000, 0x10000}, {0x10010000, 0x2000},
    {0x049BA000, 0x2000},   {0x02500000, 0x80000},
};

constexpr uint32_t kAxiIdleWord = 0x74;       // IFE top, ISP window
constexpr uint32_t kClockGateWord = 0x100004; // ISP window
constexpr uint32_t kResetWordA = 0x174, kResetWordB = 0x170; // chip top
constexpr size_t kMaxRecords = 64;
constexpr uint32_t kDefaultDepth = 4;
constexpr size_t kDataSrcOff = 24;  // a 0x26 record's data source (0 sensor, 1 memory)
constexpr size_t kModeBitsOff = 64; // and its bypass bits

struct StatPool {
    isp_stat_create_arg cfg;
    uint32_t next = 0;            // the next block to fill
    std::deque<uint32_t> filled;  // oldest first
    std::deque<uint64_t> seqs;    // the frame of each filled block
    uint32_t none = 0;            // frames that ended without filling one (bounded by the blocks)
    int64_t taken = -1;           // the frame of the block last handed out (-1: none yet)
};

struct Dev {
    std::mutex mu;
    std::condition_variable cv;
    uint8_t *win[WIN_COUNT] = {};
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> records;
    std::map<uint32_t, int> counts;
    std::map<uint32_t, int> fails;
    uint32_t irqBits[ISP_IRQ_SRC_NUM] = {};
    bool irqEnabled = false;
    std::deque<uirq_event> events;
    int pulses = 0;
    bool axiBusy = false;
    std::map<uint32_t, uint32_t> mclk;
    bool sleeping = false;
    std::map<std::pair<uint32_t, uint32_t>, std::deque<int32_t>> frames;
    std::map<uint32_t, uint32_t> depth;
    std::multiset<int32_t> out; // blocks handed to the library
    // Frames given back while tasks of the library still held references
    // of their own on the block (the NPU tasks' inputs): (block, its take).
    // Each task gives the frame back later; the device drops a reference
    // for each, until the block is free.
    std::set<std::pair<int32_t, uint64_t>> lent;
    std::vector<uint8_t> pipeAttr; // the last 0x26 record
    // The 0x26 record of each pipe: the record names no pipe, so it is the
    // pipe whose stored record (its proc buffer, 0x32) it equals.
    std::map<uint32_t, std::vector<uint8_t>> pipeAttrs;
    std::map<uint32_t, uint64_t> pipeAddr; // a pipe's proc buffer of its record (0x32)
    std::map<uint32_t, std::vector<uint8_t>> answers; // 0x27, 0x29
    std::map<std::pair<uint32_t, uint32_t>, StatPool> stats;
    std::map<uint32_t, std::array<int, 2>> done; // per pipe: IFE, ITP frame-dones not yet waited for
    std::set<std::pair<uint32_t, uint32_t>> created; // (queue, source) of 0x11
    // Pipes that handed a frame to the back end (an ITP task, an NPU
    // output dispatched) since they last gave an IFE frame (exposure 0)
    // back.
    std::set<uint32_t> fed;
    std::set<uint32_t> feeding; // pipes that handed any frame to the back end
    std::map<std::pair<uint32_t, uint32_t>, isp_wdma_cap_arg> captures; // (0x22 or 0x23, device)
};

Dev &dev() {
    static Dev d;
    return d;
}

uint32_t reg(Dev &d, int w, uint32_t off) { return kzsim::winLoad(d.win[w], off); }
void setReg(Dev &d, int w, uint32_t off, uint32_t v) { kzsim::winStore(d.win[w], off, v); }

// The chip top resets the ISP when both reset words read 8; the pulse
// clears them, as self-clearing bits do, and the interrupt state.
void sampleReset(Dev &d) {
    if (!d.win[WIN_TOP] || reg(d, WIN_TOP, kResetWordB) != 8)
        return;
    setReg(d, WIN_TOP, kResetWordA, 0);
    setReg(d, WIN_TOP, kResetWordB, 0);
    d.pulses++;
    memset(d.irqBits, 0, sizeof(d.irqBits));
    d.irqEnabled = false;
    d.events.clear();
}

void keepAxi(Dev &d) {
    if (d.win[WIN_ISP])
        setReg(d, WIN_ISP, kAxiIdleWord, d.axiBusy ? 1u : 0u);
}

// Waits on the platform clock for `ready`, with the lock held; false on
// time-out.
template <typename F>
bool waitFor(Dev &d, std::unique_lock<std::mutex> &g, uint32_t timeoutMs, F ready) {
    uint64_t deadline = kz_clock_deadline_us(static_cast<uint64_t>(timeoutMs) * 1000u);
    while (!ready()) {
        uint64_t ns = kz_clock_wait_ns(deadline);
        if (ns == 0)
            return false;
        d.cv.wait_for(g, std::chrono::nanoseconds(ns));
    }
    return true;
}

// Bytes of a w x h raw frame at `bits` in the ISP's layout: rows of
// ceil(w / p) 16-byte units (p = 16, 12, 10, 9, 8 samples a unit for 8, 10,
// 12, 14, 16 bits) or, compressed, 256 bits a row besides the samples of
// rows of w rounded up to 64; 0 for another depth.
uint32_t frameBytes(uint32_t w, uint32_t h, uint32_t bits, bool compressed) {
    const uint32_t p = bits == 8 ? 16 : bits == 10 ? 12 : bits == 12 ? 10 : bits == 14 ? 9 : bits == 16 ? 8 : 0;
    if (!p)
        return 0;
    const uint64_t rows = h;
    const uint64_t bytes = compressed ? (256 * rows + bits * rows * ((w + 63) / 64 * 64)) / 8
                                      : rows * ((w + p - 1) / p) * 16;
    return bytes <= UINT32_MAX ? static_cast<uint32_t>(bytes) : 0;
}

// A buffer (0x13) of a pipe's record: a raw frame of the pipe at its depth;
// on the NPU output frames' pipeline (source 5: the noise reduction's
// outputs and the pipe's reference) a 16-bit frame whatever the sensor's
// depth, of the NPU stage's geometry (the height rounded up to 16 rows),
// compressed when the pipe's NPU frames are (its stored record's mode).
constexpr uint32_t kNpuOutSrc = 5;
constexpr size_t kFbcOff = 28;
uint32_t bufferBytes(const std::vector<uint8_t> &attr, uint32_t src) {
    if (attr.size() <= kFbcOff)
        return 0;
    uint32_t w, h, bits;
    memcpy(&w, attr.data() + 4, 4);
    memcpy(&h, attr.data() + 8, 4);
    memcpy(&bits, attr.data() + 16, 4);
    if (src == kNpuOutSrc)
        return frameBytes(w, (h + 15) & ~15u, 16, attr[kFbcOff] != 0);
    return frameBytes(w, h, bits, false);
}

// Whether the pipe's frames go on to its back end (d.mu held): it handed
// one on (an ITP task, an NPU output dispatched), or it is on the NPU path
// (its NPU outputs' pipeline, source 5, exists) from its first frame on.
bool feedsBackEnd(const Dev &d, uint32_t pipe) {
    return d.feeding.count(pipe) || d.created.count({pipe, 5u});
}

// Frame `seq` of the pipe never reaches its back end, which so never
// finishes it: its statistics leave the pipe's queues, and the frame step,
// which takes them after the back end's frame end, is not left behind for
// good (the sensor would wait for it frame after frame). d.mu held.
void dropStats(Dev &d, uint32_t pipe, uint64_t seq) {
    for (auto &e : d.stats) {
        if (e.first.first != pipe)
            continue;
        StatPool &sp = e.second;
        for (size_t i = 0; i < sp.seqs.size() && i < sp.filled.size(); ++i)
            if (sp.seqs[i] == seq) {
                sp.filled.erase(sp.filled.begin() + static_cast<long>(i));
                sp.seqs.erase(sp.seqs.begin() + static_cast<long>(i));
                break;
            }
    }
    d.cv.notify_all();
}

// An IFE frame given back. When the pipe feeds its back end but nothing
// went on to it since the last one, the frame was dropped on the way (a
// failed or refused NPU run, a full task queue, a refused ITP task). A
// pipe whose frames never go on (a caller reading the IFE's frames and
// statistics itself) keeps them all.
void npuFrameBack(Dev &d, uint32_t pipe, int32_t blk) {
    if (d.fed.erase(pipe) || !feedsBackEnd(d, pipe))
        return;
    const uint8_t *node = static_cast<const uint8_t *>(KZ_POOL_GetMetaVirAddr(static_cast<KZ_BLK>(blk)));
    if (!node)
        return;
    uint64_t seq = 0;
    memcpy(&seq, node + ISP_NODE_SEQ_OFF, 8);
    dropStats(d, pipe, seq);
}

void pushFrame(Dev &d, uint32_t queue, uint32_t src, int32_t blk) {
    std::deque<int32_t> &q = d.frames[{queue, src}];
    q.push_back(blk);
    auto it = d.depth.find(queue);
    uint32_t depth = it == d.depth.end() || it->second == 0 ? kDefaultDepth : it->second;
    while (q.size() > depth && !q.empty()) {
        KZ_POOL_ReleaseBlock(q.front());
        q.pop_front();
    }
    d.cv.notify_all();
}

// A pipe's attribute record as the library keeps it now (through its proc
// buffer: the NPU stage's settings reach it after the 0x26), else as last
// sent.
std::vector<uint8_t> storedRecord(Dev &d, uint32_t pipe) {
    auto own = d.pipeAttrs.find(pipe);
    if (own == d.pipeAttrs.end())
        return d.pipeAttr;
    std::vector<uint8_t> rec = own->second;
    auto at = d.pipeAddr.find(pipe);
    if (const void *live = at != d.pipeAddr.end() && at->second ? KZ_SYS_Mmap(at->second, rec.size()) : nullptr) {
        memcpy(rec.data(), live, rec.size());
        KZ_SYS_Munmap(const_cast<void *>(live), rec.size());
    }
    return rec;
}

int fail(int err) {
    errno = err;
    return -1;
}

int ispIoctl(Dev &d, std::unique_lock<std::mutex> &g, uint32_t nr, void *arg) {
    uint32_t size = isp_ioc_record_size(nr);
    if (size && !arg)
        return fail(EFAULT);
    std::vector<std::vector<uint8_t>> &recs = d.records[nr];
    if (recs.size() == kMaxRecords)
        recs.erase(recs.begin());
    recs.emplace_back(static_cast<uint8_t *>(arg), static_cast<uint8_t *>(arg) + size);
    d.counts[nr]++;
    auto f = d.fails.find(nr);
    if (f != d.fails.end() && f->second != 0) {
        if (f->second > 0)
            f->second--;
        return fail(EIO);
    }
    int vr;
    if (nr == ISP_VREG_CMD_DESTROY) {
        // The back end finishes with the pipe first; a task in progress
        // raises its interrupt through this device's lock.
        const uint32_t pipe = static_cast<const isp_pipe_chn_arg *>(arg)->pipe;
        g.unlock();
        kzsim::itpPipeGone(pipe);
        g.lock();
    }
    if (kzsim::vregIoctl(nr, arg, d.win[WIN_ISP], &vr))
        return vr ? fail(vr) : 0;
    if (nr == ISP_CMD_SYNC_CFG_BUF_SET) {
        // The sensor side takes its own lock (its producer holds it while
        // it reaches this device).
        const auto *rec = static_cast<const isp_sync_cfg_arg *>(arg);
        g.unlock();
        kzsim::sensorSyncSet(rec->pipe, rec->regs, sizeof rec->regs);
        g.lock();
        return 0;
    }
    if (nr == ISP_CMD_VIN_PROC_BUF_SET) {
        const auto *a = static_cast<const isp_proc_buf_arg *>(arg);
        if (a->pipe < 8)
            d.pipeAddr[a->pipe] = a->pipe_addr;
    }
    if (nr == ISP_CMD_ADD_ITP_TASK || nr == ISP_CMD_VIN_PROC_BUF_SET) {
        // The back end takes the device's lock itself (a task in the
        // caller delivers frames and raises the interrupt).
        g.unlock();
        bool took = kzsim::itpIoctl(nr, arg, &vr);
        g.lock();
        if (took && vr == 0 && nr == ISP_CMD_ADD_ITP_TASK) {
            d.fed.insert(static_cast<const isp_itp_task_arg *>(arg)->pipe);
            d.feeding.insert(static_cast<const isp_itp_task_arg *>(arg)->pipe);
        }
        if (took)
            return vr ? fail(vr) : 0;
    }
    switch (nr) {
    case ISP_IRQ_CMD_DISABLE_IRQ:
    case ISP_IRQ_CMD_UNREGISTER_IRQ: d.irqEnabled = false; return 0;
    case ISP_IRQ_CMD_ENABLE_IRQ: d.irqEnabled = true; return 0;
    case ISP_IRQ_CMD_MASK_IRQ:
    case ISP_IRQ_CMD_UNMASK_IRQ: {
        auto *m = static_cast<isp_irq_mask_arg *>(arg);
        if (m->src >= ISP_IRQ_SRC_NUM)
            return fail(EINVAL);
        if (nr == ISP_IRQ_CMD_MASK_IRQ)
            d.irqBits[m->src] |= m->mask;
        else
            d.irqBits[m->src] &= ~m->mask;
        return 0;
    }
    case ISP_IRQ_CMD_FRAME_PPL_CREATE:
    case ISP_IRQ_CMD_FRAME_PPL_DESTORY: {
        auto *a = static_cast<isp_frame_ppl_arg *>(arg);
        for (int i = 0; i < 3; ++i) {
            // The back end's channel outputs (sources 8, 10, 12) name no
            // queue: they are queued by the record's pipe (word 1), as the
            // YUV frame gets take them.
            const uint32_t src = a->w[3 * i];
            const bool output = src == 8 || src == 10 || src == 12;
            std::pair<uint32_t, uint32_t> key{output ? a->w[1] : a->w[3 * i + 1], src};
            if (nr == ISP_IRQ_CMD_FRAME_PPL_CREATE) {
                d.created.insert(key);
            } else if (d.created.erase(key)) {
                // A pipeline that goes gives the frames still queued on it
                // back to their pools.
                auto q = d.frames.find(key);
                if (q != d.frames.end()) {
                    for (int32_t blk : q->second)
                        KZ_POOL_ReleaseBlock(blk);
                    d.frames.erase(q);
                }
            }
        }
        if (nr == ISP_IRQ_CMD_FRAME_PPL_DESTORY) {
            // A frame the sensors were making for it finds its queue gone
            // and gives its blocks back before the destroy returns.
            g.unlock();
            kzsim::framesSettled();
            g.lock();
        }
        return 0;
    }
    case ISP_CMD_SIF_IMG_WDMA_CAP:
    case ISP_CMD_SIF_NON_IMG_WDMA_CAP: {
        auto *c = static_cast<isp_wdma_cap_arg *>(arg);
        d.captures[{nr, c->dev}] = *c;
        if (!c->enable) {
            // A frame begun while the dump was on still takes its dump's
            // block: the stop returns once that frame is out, and the
            // decoder's capture pool goes only then (a copy made after it
            // went would make the pool again).
            g.unlock();
            kzsim::framesSettled();
            g.lock();
            if (nr == ISP_CMD_SIF_IMG_WDMA_CAP)
                kzsim::dumpStopped(c->dev);
        }
        return 0;
    }
    case ISP_CMD_PIPE_ATTR_SET:
        d.pipeAttr.assign(static_cast<uint8_t *>(arg), static_cast<uint8_t *>(arg) + size);
        for (const auto &pa : d.pipeAddr) {
            const void *stored = pa.second ? KZ_SYS_Mmap(pa.second, size) : nullptr;
            if (!stored)
                continue;
            if (memcmp(stored, arg, size) == 0)
                d.pipeAttrs[pa.first] = d.pipeAttr;
            KZ_SYS_Munmap(const_cast<void *>(stored), size);
        }
        return 0;
    case ISP_CMD_BUF_GET: {
        auto *b = static_cast<isp_buf_arg *>(arg);
        uint32_t bytes = bufferBytes(storedRecord(d, b->w0), b->src);
        KZ_BLK blk = bytes ? KZ_POOL_GetBlock(KZ_INVALID_POOLID, bytes, nullptr) : KZ_INVALID_BLOCKID;
        if (blk == KZ_INVALID_BLOCKID)
            return fail(ENOMEM);
        d.out.insert(blk);
        b->blk = static_cast<uint32_t>(blk);
        // The frame node carries its block id and the block's physical
        // address, as the driver writes them.
        if (uint8_t *node = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(blk))) {
            memcpy(node + ISP_NODE_BLK_OFF, &b->blk, 4);
            const uint64_t phys = KZ_POOL_Handle2PhysAddr(blk);
            memcpy(node + ISP_NODE_PHYS_OFF, &phys, 8);
        }
        return 0;
    }
    case ISP_CMD_BUF_RELEASE:
    case ISP_CMD_FRAME_RELEASE: {
        auto *b = static_cast<isp_buf_arg *>(arg);
        const int32_t blk = static_cast<int32_t>(b->blk);
        uint64_t take = 0, prev = 0;
        auto it = d.out.find(blk);
        if (it == d.out.end()) {
            // A lent frame of a block not taken again since.
            auto l = KZ_POOL_GetBlockTakes(blk, &take, &prev) == 0 ? d.lent.find({blk, take}) : d.lent.end();
            if (l == d.lent.end())
                return fail(EINVAL);
            // Each holder gives it back once; the entry goes with the block.
            KZ_POOL_ReleaseBlock(static_cast<KZ_BLK>(blk));
            uint64_t now = 0;
            if (KZ_POOL_GetBlockTakes(blk, &now, &prev) != 0 || now != take)
                d.lent.erase(l);
            return 0;
        }
        d.out.erase(it);
        if (nr == ISP_CMD_FRAME_RELEASE && b->src == 3 && b->w0 % 4 == 0)
            npuFrameBack(d, b->w0 / 4, blk);
        KZ_POOL_ReleaseBlock(static_cast<KZ_BLK>(blk));
        if (KZ_POOL_GetBlockTakes(blk, &take, &prev) == 0 && !d.lent.count({blk, take}))
            d.lent.insert({blk, take});
        return 0;
    }
    case ISP_CMD_FRAME_GET: {
        auto *b = static_cast<isp_buf_arg *>(arg);
        std::pair<uint32_t, uint32_t> key{b->w0, b->src};
        if (!waitFor(d, g, b->w3, [&] { return !d.frames[key].empty(); }))
            return fail(ETIMEDOUT);
        b->blk = static_cast<uint32_t>(d.frames[key].front());
        d.frames[key].pop_front();
        d.out.insert(static_cast<int32_t>(b->blk));
        return 0;
    }
    case ISP_CMD_FRAME_SEND:
    case ISP_CMD_SEND_FRAME:
    case ISP_CMD_NPU_FRAME_DISPATCH: {
        auto *b = static_cast<isp_buf_arg *>(arg);
        if (KZ_POOL_IncreaseRefCnt(static_cast<KZ_BLK>(b->blk), KZ_ID_VIN) != 0)
            return fail(EINVAL);
        if (nr == ISP_CMD_NPU_FRAME_DISPATCH) {
            d.fed.insert(b->w0);
            d.feeding.insert(b->w0);
        }
        pushFrame(d, b->w0, b->src, static_cast<int32_t>(b->blk));
        return 0;
    }
    case ISP_IRQ_CMD_STAT_CREATE: {
        auto *c = static_cast<isp_stat_create_arg *>(arg);
        if (c->blk_cnt == 0 || c->blk_size == 0)
            return fail(EINVAL);
        StatPool p;
        p.cfg = *c;
        d.stats[{c->pipe, c->kind}] = p;
        return 0;
    }
    case ISP_IRQ_CMD_STAT_DESTROY: {
        auto *c = static_cast<isp_stat_destroy_arg *>(arg);
        return d.stats.erase({c->pipe, c->kind}) ? 0 : fail(EINVAL);
    }
    case ISP_IRQ_CMD_STAT_GET: {
        auto *s = static_cast<isp_stat_get_arg *>(arg);
        auto it = d.stats.find({s->pipe, s->kind});
        if (it == d.stats.end())
            return fail(EINVAL);
        if (!waitFor(d, g, s->timeout_ms, [&] { return !it->second.filled.empty() || it->second.none > 0; }))
            return 1;
        // A frame that ended without this kind's statistics ends the wait
        // as a time-out does: nothing is handed out.
        if (it->second.filled.empty()) {
            it->second.none--;
            return 1;
        }
        uint32_t idx = it->second.filled.front();
        it->second.filled.pop_front();
        if (!it->second.seqs.empty()) {
            it->second.taken = static_cast<int64_t>(it->second.seqs.front());
            it->second.seqs.pop_front();
        }
        const isp_stat_create_arg &c = it->second.cfg;
        uint32_t per = c.per_blk ? c.per_blk : 1;
        for (uint32_t k = 0; k < per && k < ISP_STAT_MAX_FRAMES; ++k)
            s->entry[k].addr = c.addr + static_cast<uint64_t>(idx) * c.blk_size + k * (c.blk_size / per);
        return 0;
    }
    case ISP_CMD_WAIT_IFE_DONE:
    case ISP_CMD_WAIT_ITP_DONE: {
        const int itp = nr == ISP_CMD_WAIT_ITP_DONE;
        isp_wait_done_arg w;
        memcpy(&w, arg, sizeof w);
        // Looked up at each wake: a reset may clear the counters meanwhile.
        if (!waitFor(d, g, w.timeout_ms, [&] { return d.done[w.pipe][itp] > 0; }))
            return 1;
        d.done[w.pipe][itp]--;
        return 0;
    }
    case ISP_CMD_SNS_MCLK_SET: {
        auto *m = static_cast<isp_mclk_arg *>(arg);
        d.mclk[m->clk] = m->freq;
        return 0;
    }
    case ISP_CMD_FIFO_DEPTH_SET: {
        auto *f2 = static_cast<isp_fifo_depth_arg *>(arg);
        d.depth[f2->queue] = f2->depth;
        return 0;
    }
    case ISP_CMD_FIFO_DEPTH_GET: {
        auto *f2 = static_cast<isp_fifo_depth_arg *>(arg);
        auto it = d.depth.find(f2->queue);
        f2->depth = it == d.depth.end() ? kDefaultDepth : it->second;
        return 0;
    }
    case ISP_CMD_PIPE_ATTR_GET:
    case ISP_CMD_DEV_ATTR_GET: {
        std::vector<uint8_t> &a = d.answers[nr];
        memset(arg, 0, size);
        memcpy(arg, a.data(), a.size() < size ? a.size() : size);
        return 0;
    }
    case ISP_CMD_ENTER_SLEEP: d.sleeping = true; return 0;
    case ISP_CMD_EXIT_SLEEP: d.sleeping = false; return 0;
    default:
        return nr >= ISP_IOC_FIRST && nr <= ISP_IOC_LAST && nr != 0x02 ? 0 : fail(ENOTTY);
    }
}

int op_open(void *, int, int) { return 0; }
int op_close(void *, int) { return 0; }

int isp_ioctl(void *, int, unsigned long req, void *arg) {
    if ((req & 0xFFFFFF00u) != 0xC0047100u)
        return fail(ENOTTY);
    Dev &d = dev();
    int r;
    {
        std::unique_lock<std::mutex> g(d.mu);
        sampleReset(d);
        keepAxi(d);
        r = ispIoctl(d, g, ISP_IOC_NR(req), arg);
    }
    kz_dev_notify();
    return r;
}

ssize_t isp_read(void *, int, void *buf, size_t n) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    if (n < sizeof(uirq_event))
        return fail(EINVAL);
    if (d.events.empty())
        return fail(EAGAIN);
    memcpy(buf, &d.events.front(), sizeof(uirq_event));
    d.events.pop_front();
    return sizeof(uirq_event);
}

short isp_poll(void *, int, short events) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    return (events & POLLIN) && !d.events.empty() ? POLLIN : 0;
}

const kz_sim_dev_ops kIspOps = {op_open, op_close, isp_read, nullptr, isp_ioctl, isp_poll, nullptr, nullptr};

__attribute__((constructor)) void load() {
    Dev &d = dev();
    for (int w = 0; w < WIN_COUNT; ++w) {
        d.win[w] = static_cast<uint8_t *>(aligned_alloc(4096, kWindows[w].len));
        memset(d.win[w], 0, kWindows[w].len);
        kz_mem_window(kWindows[w].phys, kWindows[w].len, d.win[w]);
    }
    kz_dev_register("/dev/kz_velarn", &kIspOps, nullptr);
}

} // namespace

extern "C" {

void kz_isp_sim_reset(void) {
    Dev &d = dev();
    kzsim::itpReset();
    {
        std::lock_guard<std::mutex> g(d.mu);
        d.records.clear();
        d.counts.clear();
        d.fails.clear();
        memset(d.irqBits, 0, sizeof(d.irqBits));
        d.irqEnabled = false;
        d.events.clear();
        d.pulses = 0;
        d.axiBusy = false;
        d.mclk.clear();
        d.sleeping = false;
        for (auto &q : d.frames)
            for (int32_t blk : q.second)
                KZ_POOL_ReleaseBlock(blk);
        d.frames.clear();
        d.depth.clear();
        for (int32_t blk : d.out)
            KZ_POOL_ReleaseBlock(blk);
        d.out.clear();
        d.lent.clear();
        d.pipeAttr.clear();
        d.pipeAttrs.clear();
        d.pipeAddr.clear();
        d.answers.clear();
        d.stats.clear();
        d.done.clear();
        d.created.clear();
        d.fed.clear();
        d.feeding.clear();
        d.captures.clear();
        for (int w = 0; w < WIN_COUNT; ++w)
            memset(d.win[w], 0, kWindows[w].len);
    }
    kzsim::vregReset();
    kz_isp_sim_sensor_reset();
    kz_dev_notify();
}

int kz_isp_sim_count(uint32_t nr) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.counts.find(nr);
    return it == d.counts.end() ? 0 : it->second;
}

int kz_isp_sim_record(uint32_t nr, int index, void *out, size_t size) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.records.find(nr);
    if (it == d.records.end() || it->second.empty() || !out)
        return -1;
    int n = static_cast<int>(it->second.size());
    int k = index < 0 ? n + index : index;
    if (k < 0 || k >= n)
        return -1;
    const std::vector<uint8_t> &r = it->second[static_cast<size_t>(k)];
    size_t c = r.size() < size ? r.size() : size;
    memcpy(out, r.data(), c);
    return static_cast<int>(c);
}

void kz_isp_sim_fail(uint32_t nr, int times) {
    std::lock_guard<std::mutex> g(dev().mu);
    dev().fails[nr] = times;
}

int kz_isp_sim_inject_event(uint32_t src, uint32_t pipe, uint32_t chn, uint32_t status) {
    Dev &d = dev();
    {
        std::lock_guard<std::mutex> g(d.mu);
        sampleReset(d);
        if (src >= ISP_IRQ_SRC_NUM || !d.irqEnabled || (status & d.irqBits[src]) == 0)
            return 0;
        uirq_event e{};
        e.timestamp = static_cast<uint32_t>(kz_clock_us());
        e.pipe[src] = pipe;
        e.chn[src] = chn;
        e.status[src] = status & d.irqBits[src];
        d.events.push_back(e);
    }
    kz_dev_notify();
    return 1;
}

void kz_isp_sim_inject_record(const void *event) {
    Dev &d = dev();
    {
        std::lock_guard<std::mutex> g(d.mu);
        uirq_event e;
        memcpy(&e, event, sizeof(e));
        d.events.push_back(e);
    }
    kz_dev_notify();
}

int kz_isp_sim_events_pending(void) {
    std::lock_guard<std::mutex> g(dev().mu);
    return static_cast<int>(dev().events.size());
}

uint32_t kz_isp_sim_irq_bits(uint32_t src) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    sampleReset(d);
    return src < ISP_IRQ_SRC_NUM ? d.irqBits[src] : 0;
}

int kz_isp_sim_irq_enabled(void) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    sampleReset(d);
    return d.irqEnabled;
}

int kz_isp_sim_reset_pulses(void) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    sampleReset(d);
    return d.pulses;
}

void kz_isp_sim_set_axi_busy(int busy) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    d.axiBusy = busy != 0;
    keepAxi(d);
}

uint32_t kz_isp_sim_clock_gates(void) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    return (reg(d, WIN_ISP, kClockGateWord) >> 4) & 0xFu;
}

uint32_t kz_isp_sim_mclk(uint32_t clk) {
    std::lock_guard<std::mutex> g(dev().mu);
    auto it = dev().mclk.find(clk);
    return it == dev().mclk.end() ? 0 : it->second;
}

int kz_isp_sim_sleeping(void) {
    std::lock_guard<std::mutex> g(dev().mu);
    return dev().sleeping;
}

int kz_isp_sim_inject_frame(uint32_t queue, uint32_t src, int32_t blk) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    if (KZ_POOL_IncreaseRefCnt(blk, KZ_ID_VIN) != 0)
        return -1;
    pushFrame(d, queue, src, blk);
    return 0;
}

int kz_isp_sim_frames_queued(uint32_t queue, uint32_t src) {
    std::lock_guard<std::mutex> g(dev().mu);
    auto it = dev().frames.find({queue, src});
    return it == dev().frames.end() ? 0 : static_cast<int>(it->second.size());
}

int kz_isp_sim_blocks_out(void) {
    std::lock_guard<std::mutex> g(dev().mu);
    return static_cast<int>(dev().out.size());
}

int kz_isp_sim_pipe_size(uint32_t pipe, uint32_t *width, uint32_t *height) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    if (!width || !height || !d.pipeAttrs.count(pipe))
        return -1;
    const std::vector<uint8_t> rec = storedRecord(d, pipe);
    if (rec.size() < 12)
        return -1;
    memcpy(width, rec.data() + 4, 4);
    memcpy(height, rec.data() + 8, 4);
    return 0;
}

uint32_t kz_isp_sim_fifo_depth(uint32_t queue) {
    std::lock_guard<std::mutex> g(dev().mu);
    auto it = dev().depth.find(queue);
    return it == dev().depth.end() ? kDefaultDepth : it->second;
}

int kz_isp_sim_stat_fill(uint32_t pipe, uint32_t kind) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.stats.find({pipe, kind});
    if (it == d.stats.end())
        return -1;
    StatPool &p = it->second;
    p.filled.push_back(p.next);
    p.next = (p.next + 1) % p.cfg.blk_cnt;
    d.cv.notify_all();
    return 0;
}

void kz_isp_sim_frame_done(uint32_t pipe, int itp) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    d.done[pipe][itp ? 1 : 0]++;
    d.cv.notify_all();
}

void kz_isp_sim_set_answer(uint32_t nr, const void *rec, size_t size) {
    std::lock_guard<std::mutex> g(dev().mu);
    const uint8_t *p = static_cast<const uint8_t *>(rec);
    dev().answers[nr].assign(p, p + size);
}

} // extern "C"

namespace kzsim {

uint8_t *ispWindow() { return dev().win[WIN_ISP]; }
uint8_t *globalWindow() { return dev().win[WIN_GLOBAL]; }

bool deliverFrame(uint32_t queue, uint32_t src, int32_t blk) {
    Dev &d = dev();
    {
        std::lock_guard<std::mutex> g(d.mu);
        if (!d.created.count({queue, src}))
            return false;
        std::deque<int32_t> &q = d.frames[{queue, src}];
        // A FIFO depth record of 0 (a dump record that names no depth, as
        // the pipe dump's) leaves the queue its default depth: a queue
        // without room would drop every frame.
        auto it = d.depth.find(queue);
        uint32_t depth = it == d.depth.end() || it->second == 0 ? kDefaultDepth : it->second;
        if (q.size() >= depth)
            return false;
        q.push_back(blk);
        d.cv.notify_all();
    }
    kz_dev_notify();
    return true;
}

void raiseIrq(uint32_t src, uint32_t pipe, uint32_t chn, uint32_t status) {
    kz_isp_sim_inject_event(src, pipe, chn, status);
}

void ifeDone(uint32_t pipe) { kz_isp_sim_frame_done(pipe, 0); }

bool pipeRecord(uint32_t pipe, uint8_t *modeBits, uint8_t *dataSrc) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.pipeAttrs.find(pipe);
    if (it == d.pipeAttrs.end() || it->second.size() <= kModeBitsOff)
        return false;
    *modeBits = it->second[kModeBitsOff];
    *dataSrc = it->second[kDataSrcOff];
    return true;
}

bool captureOn(uint32_t nr, uint32_t devId, uint32_t *sns_mode, uint32_t *dol_split) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.captures.find({nr, devId});
    if (it == d.captures.end() || !it->second.enable)
        return false;
    *sns_mode = it->second.sns_mode;
    *dol_split = it->second.dol_split;
    return true;
}

bool statEntry(uint32_t pipe, uint32_t kind, uint64_t *addr, uint32_t *size, uint32_t *per, uint32_t *idx) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.stats.find({pipe, kind});
    if (it == d.stats.end())
        return false;
    const isp_stat_create_arg &c = it->second.cfg;
    *idx = it->second.next;
    *addr = c.addr + static_cast<uint64_t>(*idx) * c.blk_size;
    *size = c.blk_size;
    *per = c.per_blk ? c.per_blk : 1;
    return true;
}

void statFilled(uint32_t pipe, uint32_t kind, uint32_t idx, uint64_t seq) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.stats.find({pipe, kind});
    if (it == d.stats.end())
        return;
    // A block filled again before it was taken leaves the queue first.
    for (size_t i = 0; i < it->second.filled.size(); ++i)
        if (it->second.filled[i] == idx) {
            it->second.filled.erase(it->second.filled.begin() + static_cast<long>(i));
            it->second.seqs.erase(it->second.seqs.begin() + static_cast<long>(i));
            break;
        }
    it->second.filled.push_back(idx);
    it->second.seqs.push_back(seq);
    it->second.next = (idx + 1) % it->second.cfg.blk_cnt;
    it->second.none = 0;
    d.cv.notify_all();
}

void ifeFrameLost(uint32_t pipe, uint64_t seq) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    if (feedsBackEnd(d, pipe))
        dropStats(d, pipe, seq);
}

void statNone(uint32_t pipe, uint32_t kind) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.stats.find({pipe, kind});
    if (it == d.stats.end())
        return;
    if (it->second.none < it->second.cfg.blk_cnt)
        it->second.none++;
    d.cv.notify_all();
}

bool statBehind(uint32_t pipe) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.stats.find({pipe, 2u});
    return it != d.stats.end() && it->second.taken >= 0 && !it->second.filled.empty();
}

int64_t statTaken(uint32_t pipe) {
    Dev &d = dev();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.stats.find({pipe, 2u});
    return it == d.stats.end() ? -1 : it->second.taken;
}

} // namespace kzsim
