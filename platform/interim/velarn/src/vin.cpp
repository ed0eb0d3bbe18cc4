// The video-input and ISP interface on the host: the library and pipe state
// machines, the attribute checks, the sensor object's mandatory operations
// driven at start, stop and streaming, and from stream-on a simulated sensor
// that fills common-pool blocks with a moving picture for every enabled
// channel at the sensor's frame rate on the platform clock.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

#include "kz_root.h"
#include "kz_sys.h"
#include "kz_velarn.h"
#include "kz_velarn_testing.h"

// The tag and the format must be string literals, since they are joined to the prefix at compile
// time. The ## before __VA_ARGS__ drops the comma when a message has no arguments. Being a macro,
// it records the function and line of the place that logs.
#define VLOG(lvl, tag, fmt, ...) \
    KZ_SYS_LogPrint(lvl, "[" tag "][%32s][%4d]: " fmt "\n", __func__, __LINE__, ##__VA_ARGS__)
#define VLOG_E(fmt, ...) VLOG(3, "E", fmt, ##__VA_ARGS__)
#define VLOG_I(fmt, ...) VLOG(6, "I", fmt, ##__VA_ARGS__)

// Leaves the enclosing function with the scripted error code when a test asked for one, so it fits
// only functions returning int32_t. It stands before the lock and the call note, so a scripted
// failure changes no state and records no call. The do/while makes it one statement.
#define FAULT(name)                                 \
    do {                                            \
        uint32_t f_ = kz_velarn_fault(name);        \
        if (f_)                                     \
            return static_cast<int32_t>(f_);        \
    } while (0)

namespace {

// The error constants are unsigned while the interface returns int32_t; this cast keeps the bit
// pattern and spares a narrowing warning at each return.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// The numeric order matters, because check() compares states as a range. The usual way up is
// Create, SetChnAttr, SetPipeAttr (configured), KZ_ISP_Open, KZ_VIN_Start, KZ_VIN_StreamOn.
// KZ_VIN_Stop falls back to kIspOpened and KZ_ISP_Close to kCreated.
enum : int {
    kDestroyed = 0, kCreating = 1, kCreated = 2, kConfigured = 3, kIspOpened = 4, kStarted = 5, kStreaming = 6
};

// A frame in the queue owns its block until a getter takes it. The block id then moves to `out`,
// where it stays until the matching release call hands the block back to the pool. A block is thus
// in one of the two places, not both.
struct Chn {
    std::deque<KZ_VIDEO_FRAME_T> queue;
    std::set<KZ_BLK> out;
    KZ_VIN_CHN_COUNTS_T counts{};
};

// Quality records as a new pipe reports them. What the constructor does not name stays zero
// through the value initialisers.
struct Iq {
    KZ_ISP_IQ_PFR_PARAM_T pfr{};
    KZ_ISP_IQ_RLTM_PARAM_T rltm{};
    KZ_ISP_IQ_LSC_PARAM_T lsc{};
    KZ_ISP_IQ_CLC_PARAM_T clc{};
    Iq()
    {
        snprintf(pfr.szWbtModelName, sizeof pfr.szWbtModelName, "pfr_wbt_default");
        snprintf(pfr.szModelName, sizeof pfr.szModelName, "pfr_model_default");
        rltm.nRltmEn = 1;
        rltm.nAutoMode = 1;
        lsc.nLscEn = 1;
        clc.nClcEn = 1;
    }
};

// Guarded by Lib::mu. KZ_VIN_Destory keeps the record and only marks it, so frames still lent can
// come back; KZ_VIN_Create replaces a marked record and KZ_VIN_Deinit deletes it.
struct Pipe {
    int state = kDestroyed;
    // hasPipe and hasChn say that the attributes were given since the last KZ_ISP_Close. A pipe
    // needs both to become configured.
    bool hasPipe = false, hasChn = false, hasSns = false;
    uint32_t runMode = 0;
    KZ_VIN_SNS_ATTR_T sns{};
    KZ_VIN_PIPE_ATTR_T pipe{};
    KZ_VIN_CHN_ATTR_T chn{};
    uint32_t source[3] = {};
    bool snsReg = false;
    KZ_SNS_OBJ_T obj{};
    // ae and awb say whether a library is registered. algInit says that the last KZ_VIN_Start
    // called an init function, and KZ_ISP_Run and KZ_VIN_Stop call the libraries only while it is
    // set.
    bool ae = false, awb = false, algInit = false;
    // Copies of the callers' tables. Unregistering leaves them filled, so the flags above decide
    // whether they may be used.
    KZ_ISP_ALG_LIB_FUNCS_T aeFuncs{}, awbFuncs{};
    std::unique_ptr<Iq> iq{new Iq};
    Chn chns[KZ_VIN_MAX_CHN];
    uint64_t seq = 0;       // frames of the sensor since the start
    // KZ_ISP_Run waits for this number to change. It goes up once per sensor frame, even when no
    // channel could take a picture.
    uint64_t frameDone = 0; // frame-done events
    std::thread producer;
    // Read by the producer under the lock each time it wakes; whoever sets it must also notify the
    // condition variable, or the thread sleeps on until its next frame is due.
    bool stopProducer = false;
    // Blocks that hold a channel's picture: the channel and the pool's take
    // of the block in which it drew there (see produce).
    std::map<KZ_BLK, std::pair<int, uint64_t>> painted;
    // Raw sensor frames of a pipe that dumps its sensor's data (a video
    // decoder), one queue per channel, from a pool of their own.
    Chn snsChns[KZ_VIN_MAX_CHN];
    // A valid id is what makes the pipe a dumping one: produce() then makes raw frames instead of
    // the YUV channels, and KZ_VIN_GetSnsFrame accepts the pipe while it streams.
    KZ_POOL snsPool = KZ_INVALID_POOLID;
};

// One mutex covers the whole library. The one condition variable serves frame getters, KZ_ISP_Run
// and the producers' pacing alike, so a wake-up must use notify_all, and each waiter must test its
// own condition again.
struct Lib {
    std::mutex mu;
    std::condition_variable cv;
    bool init = false;
    Pipe *pipes[KZ_VIN_MAX_PIPE] = {};
    KZ_VIN_DEV_ATTR_T dev[KZ_VIN_MAX_DEV] = {};
    bool devSet[KZ_VIN_MAX_DEV] = {};
    bool devOn[KZ_VIN_MAX_DEV] = {};
    KZ_VIN_DEV_BIND_PIPE_T bind[KZ_VIN_MAX_DEV] = {};
    KZ_VIN_DUMP_ATTR_T dump[KZ_VIN_MAX_DEV] = {};
    bool clk[KZ_VIN_MAX_CLK] = {};
};

// Built at first use, which C++ makes safe between threads. The mutex inside is not recursive:
// code holding it must not call an entry point of this interface.
Lib &lib()
{
    static Lib l;
    return l;
}

// Null for a number out of range, before KZ_VIN_Init, or when the pipe was never created. The
// state is not looked at, so a destroyed pipe is still found; the release calls depend on that.
// The caller holds the lock.
Pipe *pipeOf(uint8_t pipe)
{
    return pipe < KZ_VIN_MAX_PIPE && lib().init ? lib().pipes[pipe] : nullptr;
}

// The common checks of a pipe call: range, context, state in [lo, hi].
int32_t check(uint8_t pipe, int lo, int hi, Pipe **out)
{
    // The three failures stay distinct for the caller: a bad number is an illegal parameter, an
    // absent record a null pointer, a wrong moment a state error. `out` is written only on
    // success. The caller holds the lock.
    if (pipe >= KZ_VIN_MAX_PIPE) {
        VLOG_E("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)", pipe, 0, 7);
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    }
    Pipe *p = pipeOf(pipe);
    if (!p)
        return code(KZ_ERR_VIN_NULL_PTR);
    if (p->state < lo || p->state > hi) {
        VLOG_E("isp pipe %d state error:%d.", pipe, p->state);
        return code(KZ_ERR_VIN_STATE);
    }
    *out = p;
    return 0;
}

// Device calls need only a valid number and an initialised library; there is no state machine per
// device.
int32_t devCheck(uint8_t dev)
{
    if (dev >= KZ_VIN_MAX_DEV) {
        VLOG_E("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)", dev, 0, 3);
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    }
    return lib().init ? 0 : code(KZ_ERR_VIN_NULL_PTR);
}

// Size of a 4:2:0 picture: a full luma plane plus half as much chroma. A 1920 x 1080 channel with
// stride 1920 needs 1920 * 1080 * 3 / 2 = 3110400 bytes. The cast keeps the product in 64 bits.
uint64_t chnBytes(const KZ_VIN_CHN_ENTRY_T &c)
{
    uint32_t stride = c.nWidthStride ? c.nWidthStride : c.nWidth;
    return static_cast<uint64_t>(stride) * c.nHeight * 3 / 2;
}

// With at most two frames queued out of four blocks, two blocks remain for frames a reader holds
// or the one being drawn.
constexpr uint32_t kSnsW = 1920, kSnsH = 1080, kSnsDepth = 2, kSnsBlocks = 4;
// Two bytes per pixel in packed 4:2:2, so 1920 * 1080 * 2 = 4147200 bytes.
constexpr uint64_t kSnsBytes = static_cast<uint64_t>(kSnsW) * kSnsH * 2;

// Whether the decoder behind the pipe's sensor object reports a camera
// signal, by either family's registers (0x40 clear and 0x01 bit 7 clear, or
// 0x00 bits 1 to 3 set).
bool decoderSignal(const KZ_SNS_OBJ_T &obj, int32_t dev)
{
    // Reading registers is optional for a sensor object (KZ_VIN_RegisterSensor does not demand
    // it); without it the picture is the one for no signal.
    if (!obj.pfn_sensor_read_register)
        return false;
    // The second register is read only when the first one is 0.
    if (obj.pfn_sensor_read_register(dev, 0x40) == 0 && !(obj.pfn_sensor_read_register(dev, 0x01) & 0x80))
        return true;
    // All three bits must be set: 0x0F passes, 0x06 does not.
    return (obj.pfn_sensor_read_register(dev, 0x00) & 0x0E) == 0x0E;
}

// A packed 4:2:2 picture (U Y V Y): moving vertical stripes with a signal, a
// flat grey without one.
void drawSns(uint8_t *vir, uint64_t seq, bool signal)
{
    const size_t row = static_cast<size_t>(kSnsW) * 2;
    // The pattern does not change from row to row, so one row is computed and copied to all 1080.
    uint8_t line[kSnsW * 2];
    for (uint32_t x = 0; x < kSnsW; x += 2) {
        // Two neighbouring pixels share one luma value, as they share one chroma pair. For frame
        // 0, x = 0 gives 16 + 40 + 0 = 56 and x = 8, in the next stripe, 16 + 180 + 0 = 196. The
        // ramp adds at most 31, so the sum peaks at 227 and fits the byte.
        uint8_t y = signal ? static_cast<uint8_t>(16 + ((x + seq * 16) / 8 % 2 ? 180 : 40) + (x * 32 / kSnsW)) : 128;
        uint8_t *px = line + x * 2;
        // The U byte changes with the frame number and stays within 64 to 191: frame 50 gives 64 +
        // 150 % 128 = 86.
        px[0] = signal ? static_cast<uint8_t>(64 + (seq * 3) % 128) : 128;
        px[1] = y;
        px[2] = signal ? static_cast<uint8_t>(192 - (x * 64 / kSnsW)) : 128;
        px[3] = y;
    }
    for (uint32_t r = 0; r < kSnsH; ++r)
        memcpy(vir + r * row, line, row);
}

// One raw sensor frame on channel 0 of a dumping pipe (called without the
// lock): 1920 x 1080 packed 4:2:2 described as a sensor frame whose first
// stride is half the row bytes, stamped with its slot `due` of the decoder's
// frame clock (a decoder's frames keep their pace however late they are
// read).
void produceSns(Pipe *p, uint64_t seq, int32_t dev, uint64_t due)
{
    // Local copies let the register reads, the pool calls and the drawing run without the lock.
    KZ_SNS_OBJ_T obj;
    KZ_POOL pool;
    uint32_t fmt;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        Chn &ch = p->snsChns[0];
        // Tested before a block is taken, so a reader that stopped reading does not drain the
        // pool. Only the producer thread adds frames, so the room found here is still there at the
        // push below.
        if (ch.queue.size() >= kSnsDepth) {
            ++ch.counts.u64QueueFull;
            return;
        }
        obj = p->obj;
        pool = p->snsPool;
        fmt = p->sns.eRawType;
        // An empty object has no read function, which decoderSignal answers with "no signal".
        if (!p->snsReg)
            memset(&obj, 0, sizeof obj);
    }
    // The sensor's callback runs unlocked: it is foreign code, and if it called back into this
    // interface with the mutex held it would block for good.
    bool signal = decoderSignal(obj, dev);
    uint64_t pts = due;
    KZ_BLK blk = KZ_POOL_GetBlock(pool, kSnsBytes, nullptr);
    // The frame is lost but its sequence number is used up, so the reader sees a gap.
    if (blk == KZ_INVALID_BLOCKID) {
        std::lock_guard<std::mutex> g(lib().mu);
        ++p->snsChns[0].counts.u64NoBlock;
        return;
    }
    auto *vir = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
    drawSns(vir, seq, signal);
    KZ_VIDEO_FRAME_T f;
    memset(&f, 0, sizeof f);
    f.u32Width = kSnsW;
    f.u32Height = kSnsH;
    f.enImgFormat = static_cast<int32_t>(fmt);
    f.u32PicStride[0] = kSnsW;
    f.u64PhyAddr[0] = KZ_POOL_Handle2PhysAddr(blk);
    f.u64VirAddr[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(vir));
    // Plane 0 carries the block id that the release call looks up. The other planes share or lack
    // memory and are marked invalid, so that the block is not taken for several.
    f.u32BlkId[0] = blk;
    f.u32BlkId[1] = KZ_INVALID_BLOCKID;
    f.u32BlkId[2] = KZ_INVALID_BLOCKID;
    f.u64PTS = pts;
    f.u64SeqNum = seq;
    f.u32FrameSize = static_cast<uint32_t>(kSnsBytes);
    // From the push on the queue owns the block. produce() wakes the waiting readers after this
    // function returns.
    std::lock_guard<std::mutex> g(lib().mu);
    p->snsChns[0].queue.push_back(f);
    ++p->snsChns[0].counts.u64Produced;
}

// One frame of every enabled channel (called without the lock); `due` is
// the frame's slot on the platform clock.
void produce(uint8_t pipeNo, Pipe *p, uint64_t due)
{
    // A copy of the attributes, so KZ_VIN_SetChnAttr during streaming takes effect with the next
    // frame and not in the middle of this one.
    KZ_VIN_CHN_ATTR_T chn;
    uint64_t seq;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        chn = p->chn;
        // The number advances whether or not a channel gets the picture; a dropped frame shows as
        // a missing number.
        seq = p->seq++;
    }
    bool dumping;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        dumping = p->snsPool != KZ_INVALID_POOLID;
    }
    if (dumping) {
        // The pipe number doubles as the device number handed to the sensor's register function.
        produceSns(p, seq, pipeNo, due);
        std::lock_guard<std::mutex> g(lib().mu);
        // Raw frames count as frame-done events too, so KZ_ISP_Run works on a dumping pipe.
        ++p->frameDone;
        lib().cv.notify_all();
        return;
    }
    // Read once, before the loop, so the pictures of one sensor frame carry the same time stamp on
    // all channels.
    uint64_t pts = 0;
    KZ_SYS_GetCurPTS(&pts);
    for (int c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        const KZ_VIN_CHN_ENTRY_T &a = chn.tChnAttr[c];
        // kz_velarn_draw refuses pictures below 16 in either direction; such a channel would hand
        // out a block with whatever it held before.
        if (!a.bEnable || a.nWidth < 16 || a.nHeight < 16)
            continue;
        // A depth of 0 counts as 1, otherwise the channel could never queue a frame.
        uint32_t depth = a.nDepth ? a.nDepth : 1;
        {
            std::lock_guard<std::mutex> g(lib().mu);
            Chn &ch = p->chns[c];
            // A full queue drops the new frame and keeps the older ones. The test comes before the
            // pool call so that no block is taken in vain.
            if (ch.queue.size() >= depth) {
                ++ch.counts.u64QueueFull;
                continue;
            }
        }
        uint64_t size = chnBytes(a);
        // No particular pool is named, which leaves the choice to the common pools by size.
        KZ_BLK blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, size, nullptr);
        if (blk == KZ_INVALID_BLOCKID) {
            std::lock_guard<std::mutex> g(lib().mu);
            ++p->chns[c].counts.u64NoBlock;
            continue;
        }
        uint8_t *vir = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
        uint64_t phys = KZ_POOL_Handle2PhysAddr(blk);
        uint32_t stride = a.nWidthStride ? a.nWidthStride : a.nWidth;
        // Only the strip and the counter are drawn again when the block
        // still holds this channel's picture: the channel drew it in the
        // pool's previous take of the block. The common pools lend a block
        // that came back to any other holder (the display's quarter turn, a
        // scaled copy, another channel), which writes its own pixels there.
        uint64_t take = 0, prevTake = 0;
        // When the pool cannot tell the takes of this block, nothing is known about its content
        // and the whole picture is drawn.
        const bool known = KZ_POOL_GetBlockTakes(blk, &take, &prevTake) == 0;
        bool full;
        {
            std::lock_guard<std::mutex> g(lib().mu);
            auto it = p->painted.find(blk);
            // Say channel 0 drew here in take 5, leaving (0, 5). If it gets the block again next,
            // prevTake is 5 and the strip and digits suffice. If another holder had the block in
            // take 6, prevTake is now 6, the pairs differ and the picture is painted whole.
            full = !known || it == p->painted.end() || it->second != std::make_pair(c, prevTake);
            // The record is renewed before drawing, with the current take, for the comparison at
            // the next loan. An unknown take removes it, so that an old entry cannot match by
            // chance later.
            if (known)
                p->painted[blk] = std::make_pair(c, take);
            else
                p->painted.erase(blk);
        }
        // The chroma plane follows the luma plane directly, at stride * height; the physical
        // address of plane 1 below uses the same offset.
        uint8_t *uv = vir + static_cast<size_t>(stride) * a.nHeight;
        // Drawn without the lock, since nobody else sees the block before it is queued. Large
        // pictures would otherwise hold up each call of the interface.
        kz_velarn_draw(vir, uv, a.nWidth, a.nHeight, stride, seq, full ? 1 : 0);
        KZ_VIDEO_FRAME_T f;
        memset(&f, 0, sizeof f);
        f.u32Width = a.nWidth;
        f.u32Height = a.nHeight;
        f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        f.u32PicStride[0] = stride;
        f.u32PicStride[1] = stride;
        f.u64PhyAddr[0] = phys;
        f.u64PhyAddr[1] = phys + static_cast<uint64_t>(stride) * a.nHeight;
        f.u64VirAddr[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(vir));
        f.u64VirAddr[1] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(uv));
        f.u32BlkId[0] = blk;
        f.u32BlkId[1] = KZ_INVALID_BLOCKID;
        f.u32BlkId[2] = KZ_INVALID_BLOCKID;
        f.u64PTS = pts;
        f.u64SeqNum = seq;
        f.u32FrameSize = static_cast<uint32_t>(size);
        // Each channel is queued under its own short lock. If a stop was asked for meanwhile the
        // frame is still queued; stopStream waits for this thread, and dropQueued then finds the
        // frame.
        std::lock_guard<std::mutex> g(lib().mu);
        Chn &ch = p->chns[c];
        ch.queue.push_back(f);
        ++ch.counts.u64Produced;
    }
    // Readers and KZ_ISP_Run are woken once, after all channels had their turn.
    std::lock_guard<std::mutex> g(lib().mu);
    ++p->frameDone;
    lib().cv.notify_all();
    (void)pipeNo;
}

// The pipe's thread body. It must not outlive the record `p`, which is why stopStream joins it
// before a record is deleted.
void producerLoop(uint8_t pipeNo, Pipe *p)
{
    uint32_t fps;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        // Read once per stream: a new frame rate set while streaming counts from the next
        // KZ_VIN_StreamOn. A rate of 0 means 30.
        fps = p->sns.nFrameRate ? p->sns.nFrameRate : 30;
    }
    // Microseconds, rounded down: 30 frames a second give 33333.
    uint64_t period = 1000000ull / fps;
    // The first slot is now, so the first frame comes at once after stream-on.
    uint64_t next = kz_clock_us();
    for (;;) {
        // Called without the lock, because produce() takes it itself several times.
        produce(pipeNo, p, next);
        next += period;
        std::unique_lock<std::mutex> lk(lib().mu);
        // The condition variable is shared, so a wake-up may concern someone else. The stop flag
        // is tested first and then the clock, again after each wake.
        for (;;) {
            if (p->stopProducer)
                return;
            uint64_t ns = kz_clock_wait_ns(next);
            if (ns == 0)
                break;
            lib().cv.wait_for(lk, std::chrono::nanoseconds(ns));
        }
        // A clock that jumped far ahead does not make a burst of frames.
        uint64_t now = kz_clock_us();
        // Small delays are caught up by frames in quick succession, which keeps the average rate.
        // At 30 frames a second the limit is 4 * 33333 = 133332 us; beyond it the missed slots are
        // skipped and the schedule restarts from now.
        if (now > next + 4 * period)
            next = now;
    }
}

// Stops the producer and returns the queued frames' blocks (lock held on
// entry and exit).
void stopStream(Pipe *p, std::unique_lock<std::mutex> &lk)
{
    // The thread object is moved out first, so that p->producer is no longer joinable once the
    // lock is given up. The lock must be open during the join: the producer needs it to finish its
    // frame, and both would wait forever otherwise. Other calls can run in that gap.
    if (p->producer.joinable()) {
        p->stopProducer = true;
        lib().cv.notify_all();
        std::thread t = std::move(p->producer);
        lk.unlock();
        t.join();
        lk.lock();
    }
    // Cleared for the next stream. The queues are left alone here; a caller that wants them
    // emptied calls dropQueued afterwards.
    p->stopProducer = false;
}

// To be called with the lock held and the producer stopped, or a frame could be queued after the
// clean-up. Blocks in the `out` sets are not touched: their holders return them through the
// release calls.
void dropQueued(Pipe *p)
{
    for (Chn &c : p->chns) {
        for (const KZ_VIDEO_FRAME_T &f : c.queue)
            KZ_POOL_ReleaseBlock(f.u32BlkId[0]);
        c.queue.clear();
    }
    for (Chn &c : p->snsChns) {
        for (const KZ_VIDEO_FRAME_T &f : c.queue)
            KZ_POOL_ReleaseBlock(f.u32BlkId[0]);
        c.queue.clear();
    }
    // Frames still out return their blocks later; the pool goes with the last.
    if (p->snsPool != KZ_INVALID_POOLID) {
        KZ_POOL_MarkDestroyPool(p->snsPool);
        p->snsPool = KZ_INVALID_POOLID;
    }
    // The next stream starts with whole pictures, whatever the blocks held.
    p->painted.clear();
    // Wakes getters blocked on an empty queue, so that they check the pipe's state again.
    lib().cv.notify_all();
}

} // namespace

extern "C" {

// A second call without a deinit between is a success that changes nothing.
int32_t KZ_VIN_Init(void)
{
    FAULT("KZ_VIN_Init");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_Init()");
    if (lib().init) {
        VLOG_I("isp fw has been initialized.");
        return 0;
    }
    lib().init = true;
    return 0;
}

int32_t KZ_VIN_Deinit(void)
{
    std::unique_lock<std::mutex> lk(lib().mu);
    kz_velarn_note("KZ_VIN_Deinit()");
    if (!lib().init)
        return code(KZ_ERR_VIN_NULL_PTR);
    // Works from any state, streaming included, but calls neither the sensor's nor the libraries'
    // exit functions; those belong to KZ_VIN_Stop. Lent frames should be back before this, since
    // the release calls find no pipe afterwards.
    for (Pipe *&p : lib().pipes) {
        if (!p)
            continue;
        stopStream(p, lk);
        dropQueued(p);
        delete p;
        p = nullptr;
    }
    Lib &l = lib();
    // Cleared only after the loop, because stopStream opens the lock and calls arriving then still
    // need a consistent library. The next KZ_VIN_Init finds the device and clock tables zeroed.
    l.init = false;
    memset(l.dev, 0, sizeof l.dev);
    memset(l.devSet, 0, sizeof l.devSet);
    memset(l.devOn, 0, sizeof l.devOn);
    memset(l.bind, 0, sizeof l.bind);
    memset(l.dump, 0, sizeof l.dump);
    memset(l.clk, 0, sizeof l.clk);
    return 0;
}

int32_t KZ_VIN_Create(uint8_t pipe)
{
    FAULT("KZ_VIN_Create");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_Create(%u)", pipe);
    if (!lib().init)
        return code(KZ_ERR_VIN_NULL_PTR);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    // A reference to the slot, so that the assignments below fill the table itself.
    Pipe *&p = lib().pipes[pipe];
    // Only an empty slot or a record marked destroyed can be created.
    if (p && p->state != kDestroyed) {
        VLOG_E("isp pipe %d state error:%d.", pipe, p->state);
        return code(KZ_ERR_VIN_STATE);
    }
    if (!p)
        p = new Pipe;
    else {
        // A re-creation starts from reset records; frames still out stay
        // countable and returnable.
        Chn keep[KZ_VIN_MAX_CHN];
        // Without the `out` ids a frame taken before the destroy could not be released, as the
        // release call would not know its block.
        for (int c = 0; c < KZ_VIN_MAX_CHN; ++c) {
            keep[c].out = p->chns[c].out;
            keep[c].counts = p->chns[c].counts;
        }
        // The producer is already joined here: a pipe can be destroyed only from kCreated, which a
        // streaming pipe reaches only through KZ_VIN_Stop. Deleting a record whose thread is still
        // joinable would end the process.
        delete p;
        p = new Pipe;
        for (int c = 0; c < KZ_VIN_MAX_CHN; ++c) {
            p->chns[c].out = keep[c].out;
            p->chns[c].counts = keep[c].counts;
        }
    }
    p->state = kCreated;
    return 0;
}

int32_t KZ_VIN_Destory(uint8_t pipe)
{
    FAULT("KZ_VIN_Destory");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_Destory(%u)", pipe);
    Pipe *p;
    // Accepts kCreated alone. An opened pipe goes through KZ_ISP_Close first, and a started one
    // through KZ_VIN_Stop before that.
    int32_t r = check(pipe, kCreated, kCreated, &p);
    if (r)
        return r;
    p->state = kDestroyed;
    return 0;
}

int32_t KZ_VIN_RegisterSensor(uint8_t pipe, const KZ_SNS_OBJ_T *obj)
{
    FAULT("KZ_VIN_RegisterSensor");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_RegisterSensor(%u)", pipe);
    if (!obj)
        return code(KZ_ERR_VIN_NULL_PTR);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    Pipe *p = pipeOf(pipe);
    if (!p)
        return code(KZ_ERR_VIN_NULL_PTR);
    // These seven must exist because start, stop, streaming and SetSnsAttr call theirs without
    // testing the pointer. Other functions, such as the register read, are optional and tested
    // where used.
    if (!obj->pfn_sensor_init || !obj->pfn_sensor_exit || !obj->pfn_sensor_set_streaming ||
        !obj->pfn_sensor_set_mode || !obj->pfn_sensor_set_bus_info || !obj->pfn_sensor_get_default_params ||
        !obj->pfn_sensor_get_mode) {
        VLOG_E("[CHECK_PTR_VALID]:error: pointer is null!");
        return code(KZ_ERR_VIN_NULL_PTR);
    }
    // The table is copied, so the caller's object may go; the functions it points to must stay
    // callable until the sensor is unregistered.
    p->obj = *obj;
    p->snsReg = true;
    return 0;
}

int32_t KZ_VIN_UnRegisterSensor(uint8_t pipe)
{
    FAULT("KZ_VIN_UnRegisterSensor");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_UnRegisterSensor(%u)", pipe);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    Pipe *p = pipeOf(pipe);
    if (!p)
        return code(KZ_ERR_VIN_NULL_PTR);
    // Calls that copied the object before this point may still be inside one of its functions, as
    // callbacks run outside the lock.
    memset(&p->obj, 0, sizeof p->obj);
    p->snsReg = false;
    return 0;
}

int32_t KZ_VIN_SetRunMode(uint8_t pipe, uint32_t mode)
{
    FAULT("KZ_VIN_SetRunMode");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_SetRunMode(%u, %u)", pipe, mode);
    Pipe *p;
    int32_t r = check(pipe, kCreated, kStreaming, &p);
    if (r)
        return r;
    p->runMode = mode;
    return 0;
}

int32_t KZ_VIN_GetRunMode(uint8_t pipe, uint32_t *mode)
{
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p;
    if (!mode)
        return code(KZ_ERR_VIN_NULL_PTR);
    int32_t r = check(pipe, kCreated, kStreaming, &p);
    if (r)
        return r;
    *mode = p->runMode;
    return 0;
}

// Runs in three steps: copy the sensor object under the lock, let the sensor judge the mode
// unlocked, then store the attributes under the lock. A mode the sensor refuses leaves the old
// attributes in place.
int32_t KZ_VIN_SetSnsAttr(uint8_t pipe, const KZ_VIN_SNS_ATTR_T *attr)
{
    FAULT("KZ_VIN_SetSnsAttr");
    KZ_SNS_OBJ_T obj;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        kz_velarn_note("KZ_VIN_SetSnsAttr(%u)", pipe);
        if (!attr)
            return code(KZ_ERR_VIN_NULL_PTR);
        Pipe *p;
        int32_t r = check(pipe, kCreated, kStreaming, &p);
        if (r)
            return r;
        if (!p->snsReg) {
            VLOG_E("isp set sensor mode failed.");
            return code(KZ_ERR_VIN_FAILED);
        }
        obj = p->obj;
    }
    if (obj.pfn_sensor_set_mode(pipe, attr) != 0) {
        VLOG_E("isp set sensor mode failed.");
        return code(KZ_ERR_VIN_FAILED);
    }
    std::lock_guard<std::mutex> g(lib().mu);
    // Looked up again, since the pipe may have been removed while the callback ran.
    Pipe *p = pipeOf(pipe);
    if (!p)
        return code(KZ_ERR_VIN_NULL_PTR);
    // The producer takes the frame rate from here at stream-on, and the raw frames their pixel
    // format.
    p->sns = *attr;
    p->hasSns = true;
    return 0;
}

int32_t KZ_VIN_GetSnsAttr(uint8_t pipe, KZ_VIN_SNS_ATTR_T *attr)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    Pipe *p;
    // Readable only from KZ_ISP_Open on, although the attributes can be set as soon as the pipe is
    // created.
    int32_t r = check(pipe, kIspOpened, kStreaming, &p);
    if (r)
        return r;
    *attr = p->sns;
    return 0;
}

int32_t KZ_VIN_OpenSnsClk(uint8_t pipe, uint8_t clk, uint32_t rate)
{
    FAULT("KZ_VIN_OpenSnsClk");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_OpenSnsClk(%u, %u, %u)", pipe, clk, rate);
    if (pipe >= KZ_VIN_MAX_PIPE || clk >= KZ_VIN_MAX_CLK)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    // The flag belongs to the clock, not to the pipe, and is not counted: one close turns the
    // clock off however often it was opened. The rate appears in the call note and is not kept.
    lib().clk[clk] = true;
    return 0;
}

int32_t KZ_VIN_CloseSnsClk(uint8_t clk)
{
    FAULT("KZ_VIN_CloseSnsClk");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_CloseSnsClk(%u)", clk);
    if (clk >= KZ_VIN_MAX_CLK)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    lib().clk[clk] = false;
    return 0;
}

int32_t KZ_VIN_SetDevAttr(uint8_t dev, const KZ_VIN_DEV_ATTR_T *attr)
{
    FAULT("KZ_VIN_SetDevAttr");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_SetDevAttr(%u)", dev);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    int32_t r = devCheck(dev);
    if (r)
        return r;
    if (attr->eSkipFrame > 2) {
        VLOG_E("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)",
               static_cast<int>(attr->eSkipFrame), 0, 2);
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    }
    lib().dev[dev] = *attr;
    lib().devSet[dev] = true;
    return 0;
}

int32_t KZ_VIN_GetDevAttr(uint8_t dev, KZ_VIN_DEV_ATTR_T *attr)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    int32_t r = devCheck(dev);
    if (r)
        return r;
    *attr = lib().dev[dev];
    return 0;
}

int32_t KZ_VIN_SetChnAttr(uint8_t pipe, const KZ_VIN_CHN_ATTR_T *attr)
{
    FAULT("KZ_VIN_SetChnAttr");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_SetChnAttr(%u)", pipe);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    Pipe *p;
    int32_t r = check(pipe, kCreated, kStreaming, &p);
    if (r)
        return r;
    // All entries are checked before anything is stored, so one bad channel leaves the previous
    // attributes whole. Disabled channels may hold any values.
    for (const KZ_VIN_CHN_ENTRY_T &c : attr->tChnAttr) {
        if (!c.bEnable)
            continue;
        if (c.nWidthStride < c.nWidth) {
            VLOG_E("WidthStride should lager than wdith");
            return code(KZ_ERR_VIN_FAILED);
        }
        // A stride of 1920 passes; 1284 leaves 4 and is refused.
        if (c.nWidthStride % 8) {
            VLOG_E("WidthStride should aligan with 8");
            return code(KZ_ERR_VIN_FAILED);
        }
    }
    p->chn = *attr;
    p->hasChn = true;
    // New channels on an opened pipe take it back to kConfigured, so KZ_ISP_Open is needed again
    // before KZ_VIN_Start. In kCreated the state does not move here; KZ_VIN_SetPipeAttr does that
    // step, so the channels are set before it.
    if (p->state == kIspOpened && p->hasPipe)
        p->state = kConfigured;
    return 0;
}

int32_t KZ_VIN_GetChnAttr(uint8_t pipe, KZ_VIN_CHN_ATTR_T *attr)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    Pipe *p;
    int32_t r = check(pipe, kCreated, kStreaming, &p);
    if (r)
        return r;
    *attr = p->chn;
    return 0;
}

int32_t KZ_VIN_SetPipeAttr(uint8_t pipe, const KZ_VIN_PIPE_ATTR_T *attr)
{
    FAULT("KZ_VIN_SetPipeAttr");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_SetPipeAttr(%u)", pipe);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    Pipe *p;
    // Refused from KZ_ISP_Open on, unlike the channel attributes, which may change during
    // streaming.
    int32_t r = check(pipe, kCreated, kConfigured, &p);
    if (r)
        return r;
    // A stride of 0 is accepted as not given.
    if (attr->nWidthStride && attr->nWidthStride < attr->nWidth) {
        VLOG_E("Pipe WidthStride should lager than wdith");
        return code(KZ_ERR_VIN_FAILED);
    }
    p->pipe = *attr;
    p->hasPipe = true;
    // The step to kConfigured happens only if the channels are already known; otherwise the
    // attributes are just stored.
    if (p->hasChn)
        p->state = kConfigured;
    return 0;
}

int32_t KZ_VIN_GetPipeAttr(uint8_t pipe, KZ_VIN_PIPE_ATTR_T *attr)
{
    FAULT("KZ_VIN_GetPipeAttr");
    std::lock_guard<std::mutex> g(lib().mu);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    Pipe *p;
    int32_t r = check(pipe, kCreated, kStreaming, &p);
    if (r)
        return r;
    *attr = p->pipe;
    return 0;
}

int32_t KZ_VIN_SetDevBindPipe(uint8_t dev, const KZ_VIN_DEV_BIND_PIPE_T *bind)
{
    FAULT("KZ_VIN_SetDevBindPipe");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_SetDevBindPipe(%u, %u)", dev, bind ? bind->nPipeId[0] : 0u);
    if (!bind)
        return code(KZ_ERR_VIN_NULL_PTR);
    int32_t r = devCheck(dev);
    if (r)
        return r;
    // Bounds the loop below, which reads that many entries of nPipeId.
    if (bind->nNum > KZ_VIN_MAX_PIPE)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    for (uint32_t i = 0; i < bind->nNum; ++i) {
        Pipe *p;
        // Tested on the full value before the cast to 8 bits, where an id of 256 would turn into
        // pipe 0.
        if (bind->nPipeId[i] >= KZ_VIN_MAX_PIPE)
            return code(KZ_ERR_VIN_ILLEGAL_PARAM);
        // Each bound pipe must exist and not be opened yet, so binding comes before KZ_ISP_Open.
        // The table is stored only when all of them pass.
        r = check(static_cast<uint8_t>(bind->nPipeId[i]), kCreated, kConfigured, &p);
        if (r)
            return r;
    }
    lib().bind[dev] = *bind;
    return 0;
}

int32_t KZ_VIN_GetDevBindPipe(uint8_t dev, KZ_VIN_DEV_BIND_PIPE_T *bind)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (!bind)
        return code(KZ_ERR_VIN_NULL_PTR);
    int32_t r = devCheck(dev);
    if (r)
        return r;
    *bind = lib().bind[dev];
    return 0;
}

int32_t KZ_VIN_SetSnsDumpAttr(uint8_t dev, const KZ_VIN_DUMP_ATTR_T *attr)
{
    FAULT("KZ_VIN_SetSnsDumpAttr");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_SetSnsDumpAttr(%u, %u)", dev, attr ? attr->bEnable : 0u);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    int32_t r = devCheck(dev);
    if (r)
        return r;
    // Kept for the getter. Whether raw frames are made is decided in KZ_VIN_StreamOn by the pipe's
    // data source and its first frame source.
    lib().dump[dev] = *attr;
    return 0;
}

int32_t KZ_VIN_GetSnsDumpAttr(uint8_t dev, KZ_VIN_DUMP_ATTR_T *attr)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    int32_t r = devCheck(dev);
    if (r)
        return r;
    *attr = lib().dump[dev];
    return 0;
}

int32_t KZ_VIN_SetPipeFrameSource(uint8_t pipe, uint32_t index, uint32_t source)
{
    FAULT("KZ_VIN_SetPipeFrameSource");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_SetPipeFrameSource(%u, %u, %u)", pipe, index, source);
    Pipe *p;
    int32_t r = check(pipe, kCreated, kStreaming, &p);
    if (r)
        return r;
    if (index > 2) {
        VLOG_E("KZ_VIN_SetPipeFrameSource failed");
        return code(KZ_ERR_VIN_NOT_SUPPORT);
    }
    // Index 0 is read at stream-on to choose between raw and YUV frames, so a change during
    // streaming waits for the next one.
    p->source[index] = source;
    return 0;
}

int32_t KZ_VIN_GetPipeFrameSource(uint8_t pipe, uint32_t index, uint32_t *source)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (!source)
        return code(KZ_ERR_VIN_NULL_PTR);
    Pipe *p;
    int32_t r = check(pipe, kCreated, kStreaming, &p);
    if (r)
        return r;
    if (index > 2)
        return code(KZ_ERR_VIN_NOT_SUPPORT);
    *source = p->source[index];
    return 0;
}

int32_t KZ_VIN_EnableDev(uint8_t dev)
{
    FAULT("KZ_VIN_EnableDev");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_EnableDev(%u)", dev);
    int32_t r = devCheck(dev);
    if (r)
        return r;
    // Recorded only; the producers run by the state of their pipe.
    lib().devOn[dev] = true;
    return 0;
}

int32_t KZ_VIN_DisableDev(uint8_t dev)
{
    FAULT("KZ_VIN_DisableDev");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_DisableDev(%u)", dev);
    int32_t r = devCheck(dev);
    if (r)
        return r;
    lib().devOn[dev] = false;
    return 0;
}

int32_t KZ_ISP_Open(uint8_t pipe)
{
    FAULT("KZ_ISP_Open");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_ISP_Open(%u)", pipe);
    Pipe *p;
    // Both kinds of attributes must have been given, since kConfigured is reached no other way.
    int32_t r = check(pipe, kConfigured, kConfigured, &p);
    if (r)
        return r;
    p->state = kIspOpened;
    return 0;
}

int32_t KZ_ISP_Close(uint8_t pipe)
{
    FAULT("KZ_ISP_Close");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_ISP_Close(%u)", pipe);
    Pipe *p;
    int32_t r = check(pipe, kIspOpened, kIspOpened, &p);
    if (r)
        return r;
    p->state = kCreated;
    // The stored values remain readable, but channel and pipe attributes have to be given again
    // before the next KZ_ISP_Open.
    p->hasPipe = p->hasChn = false;
    return 0;
}

int32_t KZ_VIN_Start(uint8_t pipe)
{
    FAULT("KZ_VIN_Start");
    KZ_SNS_OBJ_T obj;
    bool reg;
    // Zeroed tables stand for libraries that are not registered; the null tests below then skip
    // them.
    KZ_ISP_ALG_LIB_FUNCS_T ae{}, awb{};
    {
        std::lock_guard<std::mutex> g(lib().mu);
        kz_velarn_note("KZ_VIN_Start(%u)", pipe);
        Pipe *p;
        int32_t r = check(pipe, kIspOpened, kIspOpened, &p);
        if (r)
            return r;
        obj = p->obj;
        reg = p->snsReg;
        if (p->ae)
            ae = p->aeFuncs;
        if (p->awb)
            awb = p->awbFuncs;
    }
    // The callbacks run in the order sensor, AE, AWB, outside the lock and while the pipe still
    // counts as opened. A failing sensor init is logged and the start goes on.
    if (reg && obj.pfn_sensor_init(pipe, 0) != 0)
        VLOG_E("isp sensor init failed.");
    if (ae.pfnAlg_Init)
        ae.pfnAlg_Init(pipe, nullptr, nullptr);
    if (awb.pfnAlg_Init)
        awb.pfnAlg_Init(pipe, nullptr, nullptr);
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p = pipeOf(pipe);
    if (!p)
        return code(KZ_ERR_VIN_NULL_PTR);
    // Remembered so that KZ_VIN_Stop calls the exit functions only after a start that called an
    // init.
    p->algInit = ae.pfnAlg_Init || awb.pfnAlg_Init;
    p->state = kStarted;
    // The number drawn into the picture begins at 0 with each start; KZ_VIN_StreamOff followed by
    // StreamOn carries on counting.
    p->seq = 0;
    return 0;
}

int32_t KZ_VIN_Stop(uint8_t pipe)
{
    FAULT("KZ_VIN_Stop");
    KZ_SNS_OBJ_T obj;
    bool reg;
    KZ_ISP_ALG_LIB_FUNCS_T ae{}, awb{};
    {
        std::unique_lock<std::mutex> lk(lib().mu);
        kz_velarn_note("KZ_VIN_Stop(%u)", pipe);
        Pipe *p;
        int32_t r = check(pipe, kStarted, kStreaming, &p);
        if (r)
            return r;
        // The producer goes first, then its queued frames, then the state. All of this precedes
        // the exit callbacks, so no frame is made while the sensor shuts down.
        stopStream(p, lk);
        dropQueued(p);
        p->state = kIspOpened;
        obj = p->obj;
        reg = p->snsReg;
        if (p->algInit) {
            if (p->ae)
                ae = p->aeFuncs;
            if (p->awb)
                awb = p->awbFuncs;
        }
        p->algInit = false;
    }
    // The opposite of the start: the algorithm libraries end before the sensor does.
    if (ae.pfnAlg_Exit)
        ae.pfnAlg_Exit(pipe);
    if (awb.pfnAlg_Exit)
        awb.pfnAlg_Exit(pipe);
    if (reg)
        obj.pfn_sensor_exit(pipe, 0);
    return 0;
}

int32_t KZ_VIN_StreamOn(uint8_t pipe)
{
    FAULT("KZ_VIN_StreamOn");
    KZ_SNS_OBJ_T obj;
    bool reg;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        kz_velarn_note("KZ_VIN_StreamOn(%u)", pipe);
        Pipe *p;
        int32_t r = check(pipe, kStarted, kStarted, &p);
        if (r)
            return r;
        obj = p->obj;
        reg = p->snsReg;
    }
    // The sensor is switched on before any state changes; if it refuses, the pipe stays started
    // and the call can be repeated.
    if (reg && obj.pfn_sensor_set_streaming(pipe, 1) != 0) {
        VLOG_E("ISP Stream control failed");
        return code(KZ_ERR_VIN_FAILED);
    }
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p = pipeOf(pipe);
    if (!p)
        return code(KZ_ERR_VIN_NULL_PTR);
    p->state = kStreaming;
    // A pipe whose first frame source is 1 hands out its sensor's frames as
    // they are (the raw capture of a video decoder) instead of YUV channels.
    if (p->pipe.ePipeDataSrc == 1 && p->source[0] == 1 && p->snsPool == KZ_INVALID_POOLID) {
        KZ_POOL_CONFIG_T cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.u64BlkSize = kSnsBytes;
        cfg.u32BlkCnt = kSnsBlocks;
        snprintf(cfg.szPartitionName, sizeof cfg.szPartitionName, "anonymous");
        p->snsPool = KZ_POOL_CreatePool(&cfg);
        // Without the pool the stream still starts, and snsPool stays invalid, so the YUV channels
        // are produced instead.
        if (p->snsPool == KZ_INVALID_POOLID)
            VLOG_E("create sensor dump pool failed");
    }
    p->stopProducer = false;
    // Assigning to a thread that is still joinable would end the process; being in kStarted means
    // stopStream has already joined the last one. The new thread waits at its first lock until
    // this function returns.
    p->producer = std::thread(producerLoop, pipe, p);
    return 0;
}

int32_t KZ_VIN_StreamOff(uint8_t pipe)
{
    FAULT("KZ_VIN_StreamOff");
    KZ_SNS_OBJ_T obj;
    bool reg;
    {
        std::unique_lock<std::mutex> lk(lib().mu);
        kz_velarn_note("KZ_VIN_StreamOff(%u)", pipe);
        Pipe *p;
        // Also accepted when the pipe is started but not streaming; there is no producer to stop
        // then, and the sensor is told once more.
        int32_t r = check(pipe, kStarted, kStreaming, &p);
        if (r)
            return r;
        stopStream(p, lk);
        // Set before the sensor is asked, so the pipe is no longer streaming even if the sensor
        // refuses. Queued frames stay and can still be fetched.
        p->state = kStarted;
        obj = p->obj;
        reg = p->snsReg;
    }
    if (reg && obj.pfn_sensor_set_streaming(pipe, 0) != 0) {
        VLOG_E("ISP Stream control failed");
        return code(KZ_ERR_VIN_FAILED);
    }
    return 0;
}

int32_t KZ_VIN_GetYuvFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs)
{
    if (!frame) {
        VLOG_E("[CHECK_PTR_VALID]:error: pointer is null!");
        return code(KZ_ERR_VIN_NULL_PTR);
    }
    if (chn >= KZ_VIN_MAX_CHN) {
        VLOG_E("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)", chn, 0, 2);
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    }
    // A negative timeout waits without limit. With 0, a frame already queued is still returned,
    // because the queue is looked at before the deadline.
    uint64_t deadline = timeoutMs >= 0 ? kz_clock_deadline_us(static_cast<uint64_t>(timeoutMs) * 1000) : 0;
    std::unique_lock<std::mutex> lk(lib().mu);
    for (;;) {
        Pipe *p;
        // Checked on each pass: the wait opens the lock, and the pipe may have been stopped or
        // replaced meanwhile.
        int32_t r = check(pipe, kStarted, kStreaming, &p);
        if (r) {
            VLOG_E("Get Yuv frame failed.");
            return r;
        }
        Chn &c = p->chns[chn];
        if (!c.queue.empty()) {
            *frame = c.queue.front();
            c.queue.pop_front();
            // From here the caller owes a release for this block, on the same pipe and channel.
            c.out.insert(frame->u32BlkId[0]);
            ++c.counts.u64Gets;
            return 0;
        }
        if (timeoutMs < 0) {
            lib().cv.wait(lk);
            continue;
        }
        uint64_t ns = kz_clock_wait_ns(deadline);
        if (ns == 0)
            return code(KZ_ERR_VIN_TIMEOUT);
        lib().cv.wait_for(lk, std::chrono::nanoseconds(ns));
    }
}

int32_t KZ_VIN_ReleaseYuvFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame)
{
    if (!frame)
        return code(KZ_ERR_VIN_NULL_PTR);
    if (pipe >= KZ_VIN_MAX_PIPE || chn >= KZ_VIN_MAX_CHN)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    {
        std::lock_guard<std::mutex> g(lib().mu);
        // No state check, so a frame can come back after a stop or a destroy.
        Pipe *p = pipeOf(pipe);
        if (!p)
            return code(KZ_ERR_VIN_NULL_PTR);
        Chn &c = p->chns[chn];
        // Only blocks lent by this channel are accepted. A second release of the same frame fails
        // here, since the first one removed the id.
        auto it = c.out.find(frame->u32BlkId[0]);
        if (it == c.out.end()) {
            VLOG_E("Release Yuv frame failed.");
            return code(KZ_ERR_VIN_ILLEGAL_PARAM);
        }
        c.out.erase(it);
        ++c.counts.u64Releases;
    }
    // Comes after the id has left `out`. In the other order the producer could get the block again
    // and lend it anew, and the erase would then hit the new loan.
    KZ_POOL_ReleaseBlock(frame->u32BlkId[0]);
    return 0;
}

int32_t KZ_VIN_GetSnsFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs)
{
    if (!frame)
        return code(KZ_ERR_VIN_NULL_PTR);
    if (pipe >= KZ_VIN_MAX_PIPE || chn >= KZ_VIN_MAX_CHN)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    uint64_t deadline = timeoutMs >= 0 ? kz_clock_deadline_us(static_cast<uint64_t>(timeoutMs) * 1000) : 0;
    std::unique_lock<std::mutex> lk(lib().mu);
    for (;;) {
        Pipe *p;
        int32_t r = check(pipe, kStarted, kStreaming, &p);
        // A streaming pipe without a raw pool delivers YUV only, and waiting would be pointless.
        if (r == 0 && p->snsPool == KZ_INVALID_POOLID && p->state == kStreaming)
            r = code(KZ_ERR_VIN_NOT_SUPPORT);
        if (r) {
            VLOG_E("Get Sns Raw frame failed.");
            return r;
        }
        // produceSns fills channel 0 alone; on the other channels a timed call ends in the
        // timeout.
        Chn &c = p->snsChns[chn];
        if (!c.queue.empty()) {
            *frame = c.queue.front();
            c.queue.pop_front();
            c.out.insert(frame->u32BlkId[0]);
            ++c.counts.u64Gets;
            return 0;
        }
        // After a stream-off the remaining raw frames can be read out; once the queue is empty the
        // call fails at once rather than wait, unlike KZ_VIN_GetYuvFrame.
        if (p->state != kStreaming)
            return code(KZ_ERR_VIN_STATE);
        if (timeoutMs < 0) {
            lib().cv.wait(lk);
            continue;
        }
        uint64_t ns = kz_clock_wait_ns(deadline);
        if (ns == 0)
            return code(KZ_ERR_VIN_TIMEOUT);
        lib().cv.wait_for(lk, std::chrono::nanoseconds(ns));
    }
}

int32_t KZ_VIN_ReleaseSnsFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame)
{
    if (!frame)
        return code(KZ_ERR_VIN_NULL_PTR);
    if (pipe >= KZ_VIN_MAX_PIPE || chn >= KZ_VIN_MAX_CHN)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    {
        std::lock_guard<std::mutex> g(lib().mu);
        Pipe *p = pipeOf(pipe);
        if (!p)
            return code(KZ_ERR_VIN_NULL_PTR);
        Chn &c = p->snsChns[chn];
        auto it = c.out.find(frame->u32BlkId[0]);
        if (it == c.out.end()) {
            VLOG_E("Release Sns frame failed.");
            return code(KZ_ERR_VIN_ILLEGAL_PARAM);
        }
        c.out.erase(it);
        ++c.counts.u64Releases;
    }
    // After a stop the raw pool is already marked for destruction, and this may be the last block
    // it waits for.
    KZ_POOL_ReleaseBlock(frame->u32BlkId[0]);
    return 0;
}

// One round of the 3A libraries, paced by the sensor: it waits for the next frame, then runs AE
// and AWB on the caller's thread. It is meant to be called in a loop.
int32_t KZ_ISP_Run(uint8_t pipe)
{
    KZ_ISP_ALG_LIB_FUNCS_T ae{}, awb{};
    {
        std::unique_lock<std::mutex> lk(lib().mu);
        Pipe *p;
        int32_t r = check(pipe, kStarted, kStreaming, &p);
        if (r)
            return r;
        // Frames finished before the call do not count; the wait ends at the next one.
        uint64_t seen = p->frameDone;
        // 1.1 seconds, a little over the period of one frame a second. A pipe that is started but
        // not streaming runs into this timeout.
        uint64_t deadline = kz_clock_deadline_us(1100 * 1000);
        while (true) {
            // The pipe may have been stopped or deleted during the wait, so the pointer is fetched
            // anew before use.
            p = pipeOf(pipe);
            if (!p || p->state < kStarted)
                return code(KZ_ERR_VIN_STATE);
            if (p->frameDone != seen)
                break;
            uint64_t ns = kz_clock_wait_ns(deadline);
            if (ns == 0)
                return code(KZ_ERR_VIN_TIMEOUT);
            lib().cv.wait_for(lk, std::chrono::nanoseconds(ns));
        }
        // The tables are copied under the lock and called outside it, so a library may use this
        // interface from its run function.
        if (p->algInit) {
            if (p->ae)
                ae = p->aeFuncs;
            if (p->awb)
                awb = p->awbFuncs;
        }
    }
    if (ae.pfnAlg_Run)
        ae.pfnAlg_Run(pipe, nullptr, nullptr);
    if (awb.pfnAlg_Run)
        awb.pfnAlg_Run(pipe, nullptr, nullptr);
    return 0;
}

int32_t KZ_ISP_LoadBinParams(uint8_t pipe, const char *path)
{
    FAULT("KZ_ISP_LoadBinParams");
    kz_velarn_note("KZ_ISP_LoadBinParams(%u, %s)", pipe, path ? path : "(null)");
    if (!path)
        return code(KZ_ERR_VIN_NULL_PTR);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    // The content is not parsed: a file that opens and holds at least one byte counts as loaded,
    // an empty or absent one as a failure.
    std::string full = kz::path(path);
    FILE *fp = fopen(full.c_str(), "rb");
    bool ok = false;
    if (fp) {
        ok = fgetc(fp) != EOF;
        fclose(fp);
    }
    if (!ok) {
        VLOG_E("isp Load Params failed");
        return code(KZ_ERR_VIN_FAILED);
    }
    return 0;
}

static int32_t registerAlg(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs, bool awb)
{
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note(awb ? "KZ_ISP_RegisterAwbLibCallback(%u)" : "KZ_ISP_RegisterAeLibCallback(%u)", pipe);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    if (!funcs)
        return code(KZ_ERR_VIN_NULL_PTR);
    Pipe *p = pipeOf(pipe);
    if (!p)
        return code(KZ_ERR_VIN_NULL_PTR);
    // One library of each kind per pipe. A second registration fails until the first is withdrawn,
    // and does not overwrite it.
    bool &held = awb ? p->awb : p->ae;
    if (held) {
        VLOG_E("Error [%x]: %s", KZ_ERR_VIN_FAILED, awb ? "Register AwbLib failed" : "Register AeLib failed");
        return code(KZ_ERR_VIN_FAILED);
    }
    // To have its init function called, a library must be registered before KZ_VIN_Start.
    held = true;
    (awb ? p->awbFuncs : p->aeFuncs) = *funcs;
    return 0;
}

static int32_t unregisterAlg(uint8_t pipe, bool awb)
{
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note(awb ? "KZ_ISP_UnRegisterAwbLibCallback(%u)" : "KZ_ISP_UnRegisterAeLibCallback(%u)", pipe);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    Pipe *p = pipeOf(pipe);
    if (!p)
        return code(KZ_ERR_VIN_NULL_PTR);
    bool &held = awb ? p->awb : p->ae;
    if (!held) {
        VLOG_E("Error [%x]: %s", KZ_ERR_VIN_FAILED, awb ? "unRegister AwbLib failed" : "unRegister AeLib failed");
        return code(KZ_ERR_VIN_FAILED);
    }
    // No exit function is called here, and KZ_VIN_Stop passes over a library that is no longer
    // registered; so stop the pipe first, then unregister.
    held = false;
    return 0;
}

int32_t KZ_ISP_RegisterAeLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs)
{
    FAULT("KZ_ISP_RegisterAeLibCallback");
    return registerAlg(pipe, funcs, false);
}
int32_t KZ_ISP_UnRegisterAeLibCallback(uint8_t pipe)
{
    FAULT("KZ_ISP_UnRegisterAeLibCallback");
    return unregisterAlg(pipe, false);
}
int32_t KZ_ISP_RegisterAwbLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs)
{
    FAULT("KZ_ISP_RegisterAwbLibCallback");
    return registerAlg(pipe, funcs, true);
}
int32_t KZ_ISP_UnRegisterAwbLibCallback(uint8_t pipe)
{
    FAULT("KZ_ISP_UnRegisterAwbLibCallback");
    return unregisterAlg(pipe, true);
}

} // extern "C"

// The image-quality records, kept per pipe.
namespace {
// Shared body of the getters and setters below: exactly one of `out` and `in` is set by them and
// gives the direction, and `field` picks the record inside Iq. It handles the scripted fault
// itself because it returns uint32_t, which FAULT does not.
template <typename T>
uint32_t iqCopy(const char *name, uint32_t pipe, T *out, const T *in, T Iq::*field)
{
    uint32_t f = kz_velarn_fault(name);
    if (f)
        return f;
    kz_velarn_note("%s(%u)", name, pipe);
    if (!out && !in) {
        VLOG_E("[CHECK_PTR_VALID]:error: pointer is null!");
        return KZ_ERR_VIN_NULL_PTR;
    }
    if (pipe >= KZ_VIN_MAX_PIPE) {
        VLOG_E("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)", static_cast<int>(pipe), 0, 7);
        return KZ_ERR_VIN_ILLEGAL_PARAM;
    }
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p = pipeOf(static_cast<uint8_t>(pipe));
    if (!p)
        return KZ_ERR_VIN_NULL_PTR;
    if (out)
        *out = (*p->iq).*field;
    else
        (*p->iq).*field = *in;
    return 0;
}
} // namespace

extern "C" {

uint32_t KZ_ISP_IQ_GetPfrParam(uint32_t pipe, KZ_ISP_IQ_PFR_PARAM_T *param)
{
    // The typed null is needed: a bare nullptr would not let the compiler deduce T from that
    // argument.
    return iqCopy("KZ_ISP_IQ_GetPfrParam", pipe, param, static_cast<const KZ_ISP_IQ_PFR_PARAM_T *>(nullptr), &Iq::pfr);
}
uint32_t KZ_ISP_IQ_SetPfrParam(uint32_t pipe, const KZ_ISP_IQ_PFR_PARAM_T *param)
{
    // A null record is refused before iqCopy, so it uses up no scripted fault and leaves no note.
    return param ? iqCopy("KZ_ISP_IQ_SetPfrParam", pipe, static_cast<KZ_ISP_IQ_PFR_PARAM_T *>(nullptr), param, &Iq::pfr)
                 : KZ_ERR_VIN_NULL_PTR;
}
uint32_t KZ_ISP_IQ_GetRltmParam(uint32_t pipe, KZ_ISP_IQ_RLTM_PARAM_T *param)
{
    return iqCopy("KZ_ISP_IQ_GetRltmParam", pipe, param, static_cast<const KZ_ISP_IQ_RLTM_PARAM_T *>(nullptr), &Iq::rltm);
}
uint32_t KZ_ISP_IQ_SetRltmParam(uint32_t pipe, const KZ_ISP_IQ_RLTM_PARAM_T *param)
{
    return param ? iqCopy("KZ_ISP_IQ_SetRltmParam", pipe, static_cast<KZ_ISP_IQ_RLTM_PARAM_T *>(nullptr), param, &Iq::rltm)
                 : KZ_ERR_VIN_NULL_PTR;
}
uint32_t KZ_ISP_IQ_GetLscParam(uint32_t pipe, KZ_ISP_IQ_LSC_PARAM_T *param)
{
    return iqCopy("KZ_ISP_IQ_GetLscParam", pipe, param, static_cast<const KZ_ISP_IQ_LSC_PARAM_T *>(nullptr), &Iq::lsc);
}
uint32_t KZ_ISP_IQ_SetLscParam(uint32_t pipe, const KZ_ISP_IQ_LSC_PARAM_T *param)
{
    return param ? iqCopy("KZ_ISP_IQ_SetLscParam", pipe, static_cast<KZ_ISP_IQ_LSC_PARAM_T *>(nullptr), param, &Iq::lsc)
                 : KZ_ERR_VIN_NULL_PTR;
}
uint32_t KZ_ISP_IQ_GetClcParam(uint32_t pipe, KZ_ISP_IQ_CLC_PARAM_T *param)
{
    return iqCopy("KZ_ISP_IQ_GetClcParam", pipe, param, static_cast<const KZ_ISP_IQ_CLC_PARAM_T *>(nullptr), &Iq::clc);
}
uint32_t KZ_ISP_IQ_SetClcParam(uint32_t pipe, const KZ_ISP_IQ_CLC_PARAM_T *param)
{
    return param ? iqCopy("KZ_ISP_IQ_SetClcParam", pipe, static_cast<KZ_ISP_IQ_CLC_PARAM_T *>(nullptr), param, &Iq::clc)
                 : KZ_ERR_VIN_NULL_PTR;
}

// ---- test hooks ----

void kz_velarn_counts(uint8_t pipe, uint8_t chn, KZ_VIN_CHN_COUNTS_T *out)
{
    if (!out)
        return;
    // Cleared first, so an unknown pipe or channel reads as all zeros.
    memset(out, 0, sizeof *out);
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p = pipe < KZ_VIN_MAX_PIPE ? lib().pipes[pipe] : nullptr;
    if (!p || chn >= KZ_VIN_MAX_CHN)
        return;
    *out = p->chns[chn].counts;
    // The two sizes are taken at the moment of the call; the other counters accumulate until a
    // reset.
    out->u32Queued = static_cast<uint32_t>(p->chns[chn].queue.size());
    out->u32Out = static_cast<uint32_t>(p->chns[chn].out.size());
}

void kz_velarn_sns_counts(uint8_t pipe, uint8_t chn, KZ_VIN_CHN_COUNTS_T *out)
{
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p = pipe < KZ_VIN_MAX_PIPE ? lib().pipes[pipe] : nullptr;
    if (!p || chn >= KZ_VIN_MAX_CHN)
        return;
    *out = p->snsChns[chn].counts;
    out->u32Queued = static_cast<uint32_t>(p->snsChns[chn].queue.size());
    out->u32Out = static_cast<uint32_t>(p->snsChns[chn].out.size());
}

void kz_velarn_reset_counts(void)
{
    std::lock_guard<std::mutex> g(lib().mu);
    // Only the counters go back to zero. Queued and lent frames keep their places, so a release
    // after the reset still works.
    for (Pipe *p : lib().pipes)
        if (p) {
            for (Chn &c : p->chns)
                c.counts = KZ_VIN_CHN_COUNTS_T{};
            for (Chn &c : p->snsChns)
                c.counts = KZ_VIN_CHN_COUNTS_T{};
        }
}

int kz_velarn_pipe_state(uint8_t pipe)
{
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p = pipeOf(pipe);
    // -1 means there is no record; a destroyed pipe answers 0, the value of kDestroyed.
    return p ? p->state : -1;
}

int kz_velarn_sensor_registered(uint8_t pipe)
{
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p = pipeOf(pipe);
    return p && p->snsReg ? 1 : 0;
}

int kz_velarn_ae_registered(uint8_t pipe)
{
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p = pipeOf(pipe);
    return p && p->ae ? 1 : 0;
}

int kz_velarn_awb_registered(uint8_t pipe)
{
    std::lock_guard<std::mutex> g(lib().mu);
    Pipe *p = pipeOf(pipe);
    return p && p->awb ? 1 : 0;
}

int kz_velarn_clock_on(uint8_t clk)
{
    std::lock_guard<std::mutex> g(lib().mu);
    return clk < KZ_VIN_MAX_CLK && lib().clk[clk] ? 1 : 0;
}

} // extern "C"

// The tuning side's records: pipe dump, non-image capture, 3A statistics
// configuration, public attribute and the continuous-AF record.
namespace {
// Plain storage beside the pipe records, guarded by the same lib().mu. Creating a pipe or closing
// the library does not reset it, so values carry over.
struct TuningRecords {
    KZ_VIN_DUMP_ATTR_T pipeDump[KZ_VIN_MAX_PIPE] = {};
    KZ_VIN_DUMP_ATTR_T nonImg[KZ_VIN_MAX_DEV] = {};
    KZ_ISP_3A_STAT_CFG_T stat[KZ_VIN_MAX_PIPE] = {};
    KZ_ISP_PUB_ATTR_T pub[KZ_VIN_MAX_PIPE] = {};
    bool caf[KZ_VIN_MAX_PIPE] = {};
    KZ_ISP_ALG_LIB_FUNCS_T cafFuncs[KZ_VIN_MAX_PIPE] = {};
};
TuningRecords &tuning()
{
    static TuningRecords t;
    return t;
}

// A pipe call on a created pipe: 0, or the code.
int32_t createdPipe(uint8_t pipe, const void *ptr)
{
    // Any existing record passes, whatever its state. A null argument and an absent pipe give the
    // same code. The caller holds the lock.
    if (pipe >= KZ_VIN_MAX_PIPE)
        return code(KZ_ERR_VIN_ILLEGAL_PARAM);
    if (!ptr || !pipeOf(pipe))
        return code(KZ_ERR_VIN_NULL_PTR);
    return 0;
}
} // namespace

extern "C" {

int32_t KZ_VIN_SetPipeDumpAttr(uint8_t pipe, const KZ_VIN_DUMP_ATTR_T *attr)
{
    FAULT("KZ_VIN_SetPipeDumpAttr");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_SetPipeDumpAttr(%u, %u, %u)", pipe, attr ? attr->bEnable : 0u, attr ? attr->nDepth : 0u);
    if (int32_t r = createdPipe(pipe, attr))
        return r;
    // Stored for the getter; the producer does not read it.
    tuning().pipeDump[pipe] = *attr;
    return 0;
}

int32_t KZ_VIN_GetPipeDumpAttr(uint8_t pipe, KZ_VIN_DUMP_ATTR_T *attr)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (int32_t r = createdPipe(pipe, attr))
        return r;
    *attr = tuning().pipeDump[pipe];
    return 0;
}

int32_t KZ_VIN_SetNonImageAttr(uint8_t dev, const KZ_VIN_DUMP_ATTR_T *attr)
{
    FAULT("KZ_VIN_SetNonImageAttr");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_VIN_SetNonImageAttr(%u, %u, %u)", dev, attr ? attr->bEnable : 0u, attr ? attr->nDepth : 0u);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    // Kept per device, so the range is that of the devices and no pipe needs to exist.
    if (int32_t r = devCheck(dev))
        return r;
    tuning().nonImg[dev] = *attr;
    return 0;
}

int32_t KZ_VIN_GetNonImageAttr(uint8_t dev, KZ_VIN_DUMP_ATTR_T *attr)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (!attr)
        return code(KZ_ERR_VIN_NULL_PTR);
    if (int32_t r = devCheck(dev))
        return r;
    *attr = tuning().nonImg[dev];
    return 0;
}

int32_t KZ_ISP_Set3AStatConfig(uint8_t pipe, const KZ_ISP_3A_STAT_CFG_T *cfg)
{
    FAULT("KZ_ISP_Set3AStatConfig");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_ISP_Set3AStatConfig(%u, %u, %u)", pipe, cfg ? cfg->eStatMode : 0u, cfg ? cfg->eStatFrameType : 0u);
    if (int32_t r = createdPipe(pipe, cfg))
        return r;
    tuning().stat[pipe] = *cfg;
    return 0;
}

int32_t KZ_ISP_Get3AStatConfig(uint8_t pipe, KZ_ISP_3A_STAT_CFG_T *cfg)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (int32_t r = createdPipe(pipe, cfg))
        return r;
    *cfg = tuning().stat[pipe];
    return 0;
}

int32_t KZ_ISP_SetPubAttr(uint8_t pipe, const KZ_ISP_PUB_ATTR_T *attr)
{
    FAULT("KZ_ISP_SetPubAttr");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_ISP_SetPubAttr(%u, %u)", pipe, attr ? attr->nOffset : 0u);
    if (int32_t r = createdPipe(pipe, attr))
        return r;
    tuning().pub[pipe] = *attr;
    return 0;
}

int32_t KZ_ISP_GetPubAttr(uint8_t pipe, KZ_ISP_PUB_ATTR_T *attr)
{
    std::lock_guard<std::mutex> g(lib().mu);
    if (int32_t r = createdPipe(pipe, attr))
        return r;
    *attr = tuning().pub[pipe];
    return 0;
}

int32_t KZ_ISP_RegisterCAfLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs)
{
    FAULT("KZ_ISP_RegisterCAfLibCallback");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_ISP_RegisterCAfLibCallback(%u)", pipe);
    if (int32_t r = createdPipe(pipe, funcs))
        return r;
    // Unlike AE and AWB, a repeated registration replaces the earlier one. Start, stop and
    // KZ_ISP_Run do not call these functions.
    tuning().caf[pipe] = true;
    tuning().cafFuncs[pipe] = *funcs;
    return 0;
}

int32_t KZ_ISP_UnRegisterCAfLibCallback(uint8_t pipe)
{
    FAULT("KZ_ISP_UnRegisterCAfLibCallback");
    std::lock_guard<std::mutex> g(lib().mu);
    kz_velarn_note("KZ_ISP_UnRegisterCAfLibCallback(%u)", pipe);
    // There is no pointer argument to test, so the address of the parameter stands in as one that
    // is not null.
    if (int32_t r = createdPipe(pipe, &pipe))
        return r;
    if (!tuning().caf[pipe]) {
        VLOG_E("Error [%x]: %s", KZ_ERR_VIN_FAILED, "unRegister cafLib failed");
        return code(KZ_ERR_VIN_FAILED);
    }
    tuning().caf[pipe] = false;
    return 0;
}

int kz_velarn_caf_registered(uint8_t pipe)
{
    std::lock_guard<std::mutex> g(lib().mu);
    // Reads the flag without asking whether the pipe exists.
    return pipe < KZ_VIN_MAX_PIPE && tuning().caf[pipe] ? 1 : 0;
}

} // extern "C"
