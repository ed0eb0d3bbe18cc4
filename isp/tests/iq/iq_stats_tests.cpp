// The statistics getters on a pipe of the simulated sensor (copies of the
// snapshots the 3A step kept, the AE histogram post-processing against a
// reference written here, no copy mixing two frames while frames run) and
// the NPU capabilities of scripted model tables.
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <thread>

#include "../vin/vin_fixture.h"
#include "kz_isp_iq_stats_testing.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_pdb.h"
#include "kz_velarn_iq.h"

using namespace vintest;

namespace {

// The null code stands for more than a null record here: the tests also expect it before the
// library is initialised, for a pipe that was not created and for a missing NPU manager. The range
// code is expected for pipe 8, the first number beyond 0 to 7.
constexpr uint32_t kNullCode = 0x8001010Bu, kRangeCode = 0x8001010Au;

// Xors each byte in and multiplies, wrapping modulo 2^64, so a whole snapshot is kept as one
// number. The results are compared only with results of this same function, and n = 0 gives the
// start value.
uint64_t fnv(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// Builds the head of a log line with the function name right-aligned in 32 columns:
// KZ_ISP_IQ_GetAEStatistics has 25 characters, so seven spaces come before it. It stops at the
// next opening bracket, so a search does not depend on what the logger prints there.
std::string prefix(const char *level, const char *fn) {
    char b[64];
    snprintf(b, sizeof b, "[%s][%32s][", level, fn);
    return b;
}

// The memset also clears padding bytes, which matters because the tests compare and hash whole
// records by their bytes. T must be a plain record without constructors of its own. The heap keeps
// the large statistics records off the stack, the reader thread's included.
template <typename T> std::unique_ptr<T> zeroed() {
    std::unique_ptr<T> p(new T);
    memset(p.get(), 0, sizeof(T));
    return p;
}

class IqStats : public Vin {
protected:
    void SetUp() override {
        Vin::SetUp();
        kz_isp_sim_itp_sync(1);
    }
    // A streaming pipe whose every step runs the statistics step.
    void stream() {
        // ASSERT_* leaves only the function it stands in, so a failure here ends stream() and not
        // the test that called it.
        ASSERT_EQ(up(4), 0);
        KZ_ISP_IQ_WB_GAIN_PARAM_T wb{256, 256, 256, 256};
        ASSERT_EQ(kz_isp_pdb_set_wb_gain(0, &wb), 0u);
        ASSERT_EQ(KZ_VIN_Start(0), 0);
        ASSERT_EQ(KZ_VIN_EnableDev(0), 0);
        ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
        // The four control bytes are read, changed and written back, so that clearing the top bit
        // of byte 1 leaves the other settings as they were: 0x82 would become 0x02. Bit 0x02 is
        // checked first, since without the statistics step no snapshot would be written.
        uint8_t key[4];
        ASSERT_EQ(KZ_ISP_GetModuleControl(0, key), 0);
        ASSERT_NE(key[1] & 0x02u, 0) << "the statistics step runs";
        key[1] = static_cast<uint8_t>(key[1] & ~0x80u); // no RLTM histogram wait
        ASSERT_EQ(kz_cam_pdb_set_pipe_ctrl(0, key), 0u);
    }
    // One frame: the sensor's frame, the step, the frame start, the YUV
    // frames taken and given back.
    void frame() {
        // The order matters: the sensor has to deliver a frame before KZ_ISP_Run has one to
        // process, and the frame start is signalled after the step.
        ASSERT_GE(kz_isp_sim_frame(0), 1);
        ASSERT_EQ(KZ_ISP_Run(0), 0);
        ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
        // The first channel is asked with 1000 as its last argument, the other two with 0. A
        // channel that gives no frame is passed over without failing, and what was taken is
        // returned in the same pass, so that long runs do not hold on to buffers.
        for (uint8_t c = 0; c < 3; ++c) {
            KZ_VIDEO_FRAME_T f{};
            if (KZ_VIN_GetYuvFrame(0, c, &f, c == 0 ? 1000 : 0) == 0)
                KZ_VIN_ReleaseYuvFrame(0, c, &f);
        }
    }
    // A reference into the live pipe context and not a copy: the next frame() changes what it
    // shows. Pipe 0 must exist, since the pointer is not checked.
    IspFwStatCtx &stat() { return isp_fw_vin_pipe(0)->tStat; }
};

// The four getters' refusals in their order: the record before the pipe,
// then the library and the pipe contexts.
TEST_F(IqStats, GetterRefusals) {
    // One record per type is enough; both AWB getters write into the same one because only their
    // return codes matter here.
    auto ae = zeroed<KZ_ISP_IQ_AE_STATISTICS_T>();
    auto awb = zeroed<KZ_ISP_IQ_AWB_STATISTICS_T>();
    auto af = zeroed<KZ_ISP_IQ_AF_STATISTICS_T>();
    // The lambdas give getters with different record types one signature: the pipe, and whether to
    // pass a null record instead of the real one.
    const struct {
        const char *name;
        std::function<uint32_t(uint32_t, bool)> get;
    } getters[] = {
        {"KZ_ISP_IQ_GetAEStatistics",
         [&](uint32_t p, bool n) { return KZ_ISP_IQ_GetAEStatistics(p, n ? nullptr : ae.get()); }},
        {"KZ_ISP_IQ_GetAWB0Statistics",
         [&](uint32_t p, bool n) { return KZ_ISP_IQ_GetAWB0Statistics(p, n ? nullptr : awb.get()); }},
        {"KZ_ISP_IQ_GetAWB1Statistics",
         [&](uint32_t p, bool n) { return KZ_ISP_IQ_GetAWB1Statistics(p, n ? nullptr : awb.get()); }},
        {"KZ_ISP_IQ_GetAFStatistics",
         [&](uint32_t p, bool n) { return KZ_ISP_IQ_GetAFStatistics(p, n ? nullptr : af.get()); }},
    };
    // Each pass starts and ends with the library not initialised. The first check of the next
    // getter relies on the tear-down at the end of this pass.
    for (const auto &g : getters) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.get(0, false), kNullCode) << "before the library is initialised";
        ASSERT_EQ(configure(0), 0);
        log.clear();
        // Both arguments are bad in this call, so the code returned shows which check comes first.
        EXPECT_EQ(g.get(8, true), kNullCode) << "the record is checked first";
        EXPECT_TRUE(log.contains("[CHECK_PTR_VALID]:error: pointer is null!"));
        EXPECT_EQ(g.get(8, false), kRangeCode);
        EXPECT_TRUE(log.contains("[CHECK_VALUE_RANGE_VALID]:error: value:8 beyond the range:(0, 7)"));
        // Cleared so that the message looked for below can only come from the call on pipe 1 and
        // not from the range refusal before it.
        log.clear();
        EXPECT_EQ(g.get(1, false), kNullCode) << "no pipe 1";
        EXPECT_TRUE(log.contains(prefix("E", g.name) + " ")) << "the operation's message";
        // No frame has run yet: a created pipe is enough for success, and a caller cannot tell
        // from the return code whether statistics were ever written.
        EXPECT_EQ(g.get(0, false), 0u) << "a created pipe's (empty) statistics";
        // Undone in the reverse order of the set-up: the pipe, the sensor registration, then the
        // library.
        down(0);
        KZ_VIN_UnRegisterSensor(0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
    }
}

// After each frame on the simulated sensor the AWB0, AWB1 and AF copies
// are the snapshots the 3A step kept for that frame, and the AE copy is
// its snapshot up to the histograms' processed parts.
TEST_F(IqStats, CopiesAreTheFramesSnapshots) {
    stream();
    auto ae = zeroed<KZ_ISP_IQ_AE_STATISTICS_T>();
    auto awb = zeroed<KZ_ISP_IQ_AWB_STATISTICS_T>();
    auto af = zeroed<KZ_ISP_IQ_AF_STATISTICS_T>();
    uint32_t lastSeq = 0;
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        // Taken before frame(), because the check is on the difference: exactly one write per
        // frame. Zero would mean that the step was skipped and the old snapshot would be compared
        // with itself.
        const uint64_t before = stat().nWritten;
        frame();
        IspFwStatCtx &s = stat();
        ASSERT_EQ(s.nWritten, before + 1) << "the step wrote this frame's snapshots";
        if (f > 0) {
            // The number has to rise, but not by exactly one. The first frame has no predecessor
            // to compare with.
            EXPECT_GT(s.tAfStat.nSeqNum, lastSeq);
        }
        lastSeq = s.tAfStat.nSeqNum;
        ASSERT_EQ(KZ_ISP_IQ_GetAWB0Statistics(0, awb.get()), 0u);
        // Compares the copy with the live snapshot. The lock is not taken, since this test calls
        // KZ_ISP_Run from its own thread and compares between two such calls.
        EXPECT_EQ(memcmp(awb.get(), &s.tAwbStat[0], sizeof *awb), 0);
        ASSERT_EQ(KZ_ISP_IQ_GetAWB1Statistics(0, awb.get()), 0u);
        EXPECT_EQ(memcmp(awb.get(), &s.tAwbStat[1], sizeof *awb), 0);
        ASSERT_EQ(KZ_ISP_IQ_GetAFStatistics(0, af.get()), 0u);
        EXPECT_EQ(memcmp(af.get(), &s.tAfStat, sizeof *af), 0);
        ASSERT_EQ(KZ_ISP_IQ_GetAEStatistics(0, ae.get()), 0u);
        const uint8_t *got = reinterpret_cast<const uint8_t *>(ae.get());
        // Everything before the first histogram block is copied unchanged. The blocks are compared
        // separately because the getter rewrites parts of them.
        EXPECT_EQ(memcmp(got, &s.tAeStat, KZ_ISP_IQ_AE_HIST_BLOCK0), 0) << "frame words and grids";
        // The first four bytes of the AE copy are its sequence number. Comparing them with the AF
        // number shows that both snapshots belong to one frame.
        EXPECT_EQ(memcmp(got, &lastSeq, 4), 0);
        // One memcmp covers two fields, so it relies on tRaw standing first in a block with
        // nPassThrough directly behind it. The processed parts are left to
        // AeHistogramPostProcessing.
        for (uint32_t b = 0; b < 4; ++b)
            EXPECT_EQ(memcmp(got + KZ_ISP_IQ_AE_HIST_BLOCK0 + b * KZ_ISP_IQ_AE_HIST_BLOCK, s.tAeStat.tHist[b].tRaw,
                             sizeof s.tAeStat.tHist[b].tRaw + sizeof s.tAeStat.tHist[b].nPassThrough),
                      0)
                << "raw histogram and pass-through of block " << b;
    }
}

// The post-processing as this system states it, written out step by step: the
// spread index in single precision, rounded by adding 0.5 in double
// precision, truncated, modulo 256; the clip point the first i with
// i x G / 1024 >= 255 in single precision (none: 255).
struct Ref {
    uint32_t spread[256][4];
    // Marks the bins the spread wrote; the others still hold what was in the buffer before.
    bool reached[256];
    // The clip point: bins from K to 255 are summed into bin K.
    uint32_t K;
};
// Takes the earlier contents of the spread buffer as well as the raw counts, because bins that no
// raw bin maps to are expected to keep their old values.
Ref reference(const uint32_t raw[256][4], const uint32_t before[256][4], uint16_t offset, uint32_t gain) {
    Ref r{};
    memcpy(r.spread, before, sizeof r.spread);
    // The offset is scaled down by 64 and cut to eight bits: 0 gives B = 0 and N = 255, 128 gives
    // B = 2 and N = 253, 16320 gives B = 255 and N = 0.
    const uint32_t B = (offset >> 6) & 0xFFu, N = 255u - B;
    // With N = 0 the index below would divide by zero, so the raw histogram is taken over whole
    // and every bin counts as reached.
    if (N == 0) {
        memcpy(r.spread, raw, sizeof r.spread);
        for (bool &x : r.reached)
            x = true;
    } else {
        // Spreads raw bins 0 to N over 0 to 255; raw bins above N are not used. For N = 253, i =
        // 63 gives 63.498 and lands in 63 while i = 64 gives 64.506 and lands in 65, so bin 64 is
        // skipped. In the same way 189 lands in 190 and 190 in 192, which skips bin 191.
        for (uint32_t i = 0; i <= N; ++i) {
            // The split into single and double precision is part of what is tested. Doing it all
            // in one type could round an index near a half to the neighbouring bin.
            float idx = static_cast<float>(i) * 255.0f;
            idx = idx / static_cast<float>(N);
            double rounded = static_cast<double>(idx);
            rounded += 0.5;
            // The largest index is 255, reached at i = N, and 255.5 truncates to 255. The modulo
            // therefore changes nothing for these inputs.
            const uint32_t j = static_cast<uint32_t>(rounded) % 256u;
            // All four channels of a bin move together, and the row replaces the old contents
            // instead of being added to them.
            memcpy(r.spread[j], raw[i], sizeof r.spread[j]);
            r.reached[j] = true;
        }
    }
    // Stands when no bin reaches 255, as with gain 512, where bin 255 lifts to 127.5, or with gain
    // 0. Gain 1024 reaches the same result through the loop, at i = 255.
    r.K = 255;
    for (uint32_t i = 0; i < 256; ++i) {
        const float lifted = static_cast<float>(i) * (static_cast<float>(gain) / 1024.0f);
        if (lifted >= 255.0f) {
            r.K = i;
            break;
        }
    }
    return r;
}

// Runs no frames: the test writes histograms, offset and gain into the pipe itself, calls the
// getter and compares the processed parts with reference().
TEST_F(IqStats, AeHistogramPostProcessing) {
    ASSERT_EQ(up(4), 0) << "the ISP open: the statistics context exists";
    VinPipeCtx *p = isp_fw_vin_pipe(0);
    ASSERT_NE(p, nullptr);
    // Distinct counts per block, bin and channel; a marker where the
    // processed parts begin, so untouched bins show.
    static uint32_t raw[4][256][4], marker[4][256][4];
    for (uint32_t b = 0; b < 4; ++b)
        for (uint32_t i = 0; i < 256; ++i)
            for (uint32_t c = 0; c < 4; ++c) {
                // The added 1 keeps each count above zero, so a copied bin cannot be mistaken for
                // a cleared one. Block, bin and channel occupy separate decimal places, so a
                // mixed-up index shows in the value.
                raw[b][i][c] = b * 1000000u + i * 100u + c + 1u;
                // The markers start at 0xA5000000, far above the largest raw count of 3025504, so
                // the two sets cannot overlap.
                marker[b][i][c] = 0xA5000000u + b * 4096u + i * 4u + c;
            }
    struct Case {
        // The three offsets cover the one-to-one spread (0), a spread with gaps (128) and the
        // whole copy (16320).
        uint16_t offset;
        // K is written by hand as a check on the reference: 1536 is 1.5 and 170 x 1.5 = 255, 3072
        // is 3 and 85 x 3 = 255. Gain 2048 never hits 255 exactly: 127 gives 254, so bin 128 with
        // 256 is the first at or above it.
        uint32_t gain, K; // the clip point each gain gives
    } cases[] = {
        {0, 512, 255},     {0, 1024, 255},     {0, 1536, 170},     {0, 3072, 85},
        {128, 512, 255},   {128, 1024, 255},   {128, 1536, 170},   {128, 3072, 85},
        {16320, 512, 255}, {16320, 1024, 255}, {16320, 1536, 170}, {16320, 3072, 85}, // B = 255: N = 0
        {0, 2048, 128},    {0, 0, 255},
    };
    auto out = zeroed<KZ_ISP_IQ_AE_STATISTICS_T>();
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " gain " << c.gain);
        // Raw counts and markers are set again for each case, so that every spread starts from the
        // same known contents whatever the last call left.
        for (uint32_t b = 0; b < 4; ++b) {
            memcpy(p->tStat.tAeStat.tHist[b].tRaw, raw[b], sizeof raw[b]);
            memcpy(p->tStat.tAeStat.tHist[b].tStretched, marker[b], sizeof marker[b]);
        }
        // The two inputs reach the getter by different ways: the offset through the parameter
        // database, the gain from the 3A result kept in the pipe context.
        ASSERT_EQ(kz_isp_pdb_set_offset(0, c.offset), 0u);
        p->tResult.tAe.nIspGain = c.gain;
        ASSERT_EQ(KZ_ISP_IQ_GetAEStatistics(0, out.get()), 0u);
        const uint8_t *o = reinterpret_cast<const uint8_t *>(out.get());
        EXPECT_EQ(memcmp(o, &p->tStat.tAeStat, KZ_ISP_IQ_AE_HIST_BLOCK0), 0);
        for (uint32_t b = 0; b < 4; ++b) {
            SCOPED_TRACE(::testing::Message() << "block " << b);
            // Blocks are found by the published byte offsets and not through the struct, so the
            // test also holds the layout that a caller sees.
            const uint8_t *blk = o + KZ_ISP_IQ_AE_HIST_BLOCK0 + b * KZ_ISP_IQ_AE_HIST_BLOCK;
            uint32_t spread[256][4], clipped[256][4];
            uint16_t count = 0;
            memcpy(spread, blk + KZ_ISP_IQ_AE_HIST_STRETCHED, sizeof spread);
            memcpy(clipped, blk + KZ_ISP_IQ_AE_HIST_CLIPPED, sizeof clipped);
            memcpy(&count, blk + KZ_ISP_IQ_AE_HIST_BIN_NUM, sizeof count);
            // The marker goes in as the earlier contents, so r.spread already expects it in the
            // unreached bins.
            const Ref r = reference(raw[b], marker[b], c.offset, c.gain);
            // Checks the reference against the hand-written K first; a mistake in the reference
            // must not decide what the getter is held to.
            ASSERT_EQ(r.K, c.K) << "the reference's clip point";
            // Bins 0 to K are in use, so K = 170 gives 171. K = 255 gives 256, which needs the
            // 16-bit count.
            EXPECT_EQ(count, c.K + 1) << "the bin count";
            uint32_t unreached = 0;
            for (uint32_t i = 0; i < 256; ++i) {
                EXPECT_EQ(memcmp(spread[i], r.spread[i], 16), 0) << "spread bin " << i;
                if (!r.reached[i]) {
                    ++unreached;
                    EXPECT_EQ(memcmp(spread[i], marker[b][i], 16), 0) << "bin " << i << " keeps the copied value";
                }
            }
            // N = 253 makes 254 writes to different bins, and 256 - 254 = 2. The other two offsets
            // fill all 256.
            EXPECT_EQ(unreached, c.offset == 128 ? 2u : 0u) << "N = 253 leaves two bins unreached";
            if (c.offset == 0 || c.offset == 16320) {
                EXPECT_EQ(memcmp(spread, raw[b], sizeof spread), 0) << "one to one";
            }
            for (uint32_t i = 0; i < 256; ++i)
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    // Three ranges: below K the spread bin unchanged, at K the sum of spread bins
                    // K to 255, above K zero. With K = 85, bin 85 holds 171 bins and 86 to 255 are
                    // empty. The sum is taken after the spread, so markers left in unreached bins
                    // count too. With K = 255 the result equals the spread.
                    uint32_t want = 0;
                    if (i < r.K)
                        want = r.spread[i][ch];
                    else if (i == r.K)
                        for (uint32_t k = r.K; k < 256; ++k)
                            want += r.spread[k][ch];
                    ASSERT_EQ(clipped[i][ch], want) << "clipped bin " << i << " channel " << ch;
                }
        }
    }
    // The plain function refuses a short or null buffer and writes nothing.
    EXPECT_EQ(kz_isp_iq_ae_hist_process(out.get(), sizeof *out - 1, 0, 1024), -1);
    EXPECT_EQ(kz_isp_iq_ae_hist_process(nullptr, sizeof *out, 0, 1024), -1);
}

// A getter copying on another thread while frames run: every copy is the
// snapshot of the frame its sequence word names (the 3A step's snapshots
// are recorded after each step; a copy mixing two frames' blocks would
// match none).
TEST_F(IqStats, CopiesNeverMixTwoFrames) {
    stream();
    constexpr int kFrames = 24;
    // One pass of the reader: the sequence number from its AF copy and the hashes. An awb of 0
    // means that the two copies came from different frames and AWB0 is not compared.
    struct Seen {
        uint32_t seq;
        uint64_t af, awb;
    };
    // Sequence number to the hashes of that frame's AF and AWB0 snapshots, written by the thread
    // that runs the frames.
    std::map<uint32_t, std::pair<uint64_t, uint64_t>> kept;
    auto keep = [&] {
        // The lock keeps the snapshots still while they are hashed. This must happen after each
        // frame() and before the next, which overwrites them.
        isp_fw_stat_lock(&stat());
        kept[stat().tAfStat.nSeqNum] = {fnv(&stat().tAfStat, sizeof(AfStatSnapshot)),
                                        fnv(&stat().tAwbStat[0], sizeof(AwbStatSnapshot))};
        isp_fw_stat_unlock(&stat());
    };
    // One frame is run and recorded before the reader starts. Otherwise its first copies could
    // carry a sequence number that is not in the map.
    frame();
    keep();
    // Only the reader adds to this, and the main thread reads it after join(), so it needs no
    // lock.
    std::vector<Seen> seen;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        auto af = zeroed<KZ_ISP_IQ_AF_STATISTICS_T>();
        auto awb = zeroed<KZ_ISP_IQ_AWB_STATISTICS_T>();
        // The test stands after the body, so the reader makes at least one pass even if all frames
        // are over before it gets to run.
        do {
            EXPECT_EQ(KZ_ISP_IQ_GetAFStatistics(0, af.get()), 0u);
            EXPECT_EQ(KZ_ISP_IQ_GetAWB0Statistics(0, awb.get()), 0u);
            uint32_t sa, sw;
            memcpy(&sa, af.get(), 4);
            memcpy(&sw, awb.get(), 4);
            // The getters are two separate calls, and a frame may finish between them. That is
            // allowed: what is tested is that each single copy is whole, not that two copies
            // match.
            if (sa == sw) // both copies of the same frame: compare both
                seen.push_back({sa, fnv(af.get(), sizeof *af), fnv(awb.get(), sizeof *awb)});
            else
                seen.push_back({sa, fnv(af.get(), sizeof *af), 0});
        } while (!done.load());
    });
    for (int f = 0; f < kFrames; ++f) {
        // The reader may copy a frame before keep() has recorded it. This does no harm, since the
        // lookup waits until both sides are finished.
        frame();
        keep();
    }
    // Ends the loop after the reader's current pass. The join must come before seen is read.
    done = true;
    reader.join();
    ASSERT_FALSE(seen.empty());
    // A repeated number would overwrite its entry and leave fewer than 25, and a copy could then
    // be compared with the wrong frame.
    ASSERT_EQ(kept.size(), static_cast<size_t>(kFrames + 1)) << "every frame had its own sequence number";
    for (const Seen &s : seen) {
        auto it = kept.find(s.seq);
        ASSERT_NE(it, kept.end()) << "sequence " << s.seq;
        EXPECT_EQ(s.af, it->second.first) << "AF copy of frame " << s.seq << " is that frame's";
        if (s.awb) {
            EXPECT_EQ(s.awb, it->second.second) << "AWB0 copy of frame " << s.seq << " is that frame's";
        }
    }
}

// ---- NPU capabilities --------------------------------------------------

IspNpuModelMember member(const char *name, uint32_t type, uint8_t l2 = 0, uint8_t l3 = 0) {
    IspNpuModelMember m{};
    snprintf(m.name, sizeof m.name, "%s", name);
    m.model_type = type;
    m.level_2d_range = l2;
    m.level_3d_range = l3;
    return m;
}

class IqNpuCap : public Vin {
protected:
    void SetUp() override {
        Vin::SetUp();
        ASSERT_EQ(configure(0), 0);
        kz_isp_set_log_level(6);
        KZ_SYS_SetLogLevel(6);
        // Borrowed from the library's context and not owned. A test that changes its fields or the
        // context's pointer has to put them back before tear-down.
        mgr = static_cast<IspNpuManager *>(isp_fw_vin_ctx()->pNpuModelTable);
        cap = zeroed<KZ_ISP_IQ_NPU_CAPABILITY_T>();
        table = zeroed<IspNpuModelTable>();
    }
    // Looks only at the first nNum entries, so leftovers behind the count are not found. Null
    // means that the name is not listed.
    const KZ_ISP_IQ_NPU_CAP_ENTRY_T *entry(const char *name) const {
        for (uint32_t i = 0; i < cap->nNum; ++i)
            if (strcmp(cap->tCap[i].szModelName, name) == 0)
                return &cap->tCap[i];
        return nullptr;
    }
    void TearDown() override {
        KZ_SYS_SetLogLevel(4);
        Vin::TearDown();
    }
    IspNpuManager *mgr = nullptr;
    std::unique_ptr<KZ_ISP_IQ_NPU_CAPABILITY_T> cap;
    std::unique_ptr<IspNpuModelTable> table;
};

// The library's start made the HDR-NR manager (kind 0) through the NPU
// manager's init; the checks then go in their order.
TEST_F(IqNpuCap, ChecksInOrder) {
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->task_type, ISP_NPU_TASK_HDRNR);
    ASSERT_NE(mgr->model_mgr_cfg, nullptr);
    ASSERT_NE(mgr->npu_mgr_cfg, nullptr);
    EXPECT_EQ(mgr->model_mgr_cfg->kit_ctx, mgr->kit_ctx);

    // Pipe 8 and a null record together: the null code shows that the record is checked before the
    // pipe.
    EXPECT_EQ(KZ_ISP_IQ_GetNpuCapability(8, nullptr), kNullCode) << "the record first";
    EXPECT_EQ(KZ_ISP_IQ_GetNpuCapability(8, cap.get()), kRangeCode);
    EXPECT_TRUE(log.contains("[CHECK_VALUE_RANGE_VALID]:error: value:8 beyond the range:(0, 7)"));
    log.clear();
    EXPECT_EQ(KZ_ISP_IQ_GetNpuCapability(0, cap.get()), kNullCode) << "no model record for the pipe";
    EXPECT_TRUE(log.contains(prefix("W", "KZ_ISP_IQ_GetNpuCapability")));
    EXPECT_TRUE(log.contains("pipe: 0 is invalid"));
    // Creates the pipe's record but gives it no table. The code returned stays the same as without
    // a record, so the missing "is invalid" message is what tells the two cases apart.
    ASSERT_EQ(kz_isp_npu_host_set_table(mgr, 0, nullptr), 0);
    log.clear();
    EXPECT_EQ(KZ_ISP_IQ_GetNpuCapability(0, cap.get()), kNullCode) << "a record without a current table";
    EXPECT_FALSE(log.contains("is invalid"));
    // A leftover count is planted so that the 0 expected below proves that the getter resets it,
    // even for an empty table.
    cap->nNum = 9;
    ASSERT_EQ(kz_isp_npu_host_set_table(mgr, 0, table.get()), 0);
    EXPECT_EQ(KZ_ISP_IQ_GetNpuCapability(0, cap.get()), 0u);
    EXPECT_EQ(cap->nNum, 0) << "an empty table lists nothing";
    // No model manager configuration, then no manager at all.
    IspNpuModelMgrConfig *cfg = mgr->model_mgr_cfg;
    // Taken out for one call and put back at once, so that the next check fails for its own
    // reason.
    mgr->model_mgr_cfg = nullptr;
    EXPECT_EQ(KZ_ISP_IQ_GetNpuCapability(0, cap.get()), kNullCode);
    mgr->model_mgr_cfg = cfg;
    isp_fw_vin_ctx()->pNpuModelTable = nullptr;
    EXPECT_EQ(KZ_ISP_IQ_GetNpuCapability(0, cap.get()), kNullCode);
    // The manager is still missing here, yet the range code comes back: the pipe number is checked
    // earlier.
    EXPECT_EQ(KZ_ISP_IQ_GetNpuCapability(8, cap.get()), kRangeCode) << "the pipe before the manager";
    isp_fw_vin_ctx()->pNpuModelTable = mgr;
    // Without the library's context even pipe 8 gives the null code.
    down(0);
    KZ_VIN_UnRegisterSensor(0);
    ASSERT_EQ(KZ_VIN_Deinit(), 0);
    // The same call gave the range code while the library was up, so the context check comes
    // before the range check.
    EXPECT_EQ(KZ_ISP_IQ_GetNpuCapability(8, cap.get()), kNullCode);
}

// Every model type 27 to 37 with level counts 0, 1, 2 and 5 and two black
// offsets; a name in two lists listed once (at its first list, the dummy
// HCG one).
TEST_F(IqNpuCap, EntriesFromAScriptedTable) {
    // Whether the type takes a bias, whether the lowest bias is 0 instead of negative, and whether
    // it supports the dynamic strength flag. The second counts only together with the first.
    struct Want {
        bool bias, minZero, dy;
    };
    const std::map<uint32_t, Want> byType = {
        {27, {false, false, false}}, {28, {true, false, false}}, {29, {false, false, true}},
        {30, {false, false, true}},  {31, {true, true, false}},  {32, {true, false, true}},
        {33, {true, true, true}},    {34, {false, false, true}}, {35, {true, false, true}},
        {36, {true, true, true}},    {37, {false, false, false}},
    };
    // One {2D, 3D} pair per type, found by t - 27: type 27 gets {0, 0}, type 31 gets {5, 1}, type
    // 37 gets {2, 2}.
    const uint8_t levels[][2] = {{0, 0}, {1, 1}, {2, 0}, {0, 2}, {5, 1}, {1, 5}, {2, 5}, {5, 5}, {0, 1}, {1, 0}, {2, 2}};
    // The dummy HCG list holds "shared" first; the HCG list again.
    table->dummy_hcg[0] = member("shared", 31, 2, 2);
    table->dummy_hcg_num = 1;
    table->auto_hcg[0] = member("shared", 28, 0, 0);
    // Starts at 1 because slot 0 of this list already holds the second "shared".
    uint32_t n = 1;
    for (uint32_t t = 27; t <= 37; ++t) {
        const uint8_t *l = levels[t - 27];
        char name[32];
        snprintf(name, sizeof name, "model_%u", t);
        // Odd types go to the LCG list and even ones to the HCG list, six and five of them. Only
        // the branch taken advances its counter.
        IspNpuModelMember &m = t % 2 ? table->auto_lcg[table->auto_lcg_num++] : table->auto_hcg[n++];
        m = member(name, t, l[0], l[1]);
    }
    table->auto_hcg_num = n;
    ASSERT_EQ(kz_isp_npu_host_set_table(mgr, 0, table.get()), 0);
    // The table is not set again between the two offsets, so the bias limits have to follow the
    // current offset at each call.
    for (uint16_t offset : {64, 1024}) {
        SCOPED_TRACE(::testing::Message() << "offset " << offset);
        ASSERT_EQ(kz_isp_pdb_set_offset(0, offset), 0u);
        log.clear();
        ASSERT_EQ(KZ_ISP_IQ_GetNpuCapability(0, cap.get()), 0u);
        // The two lists hold six members each, the dummy list one: 13 in all, less the repeated
        // name.
        ASSERT_EQ(cap->nNum, 12) << "eleven types and the shared name once";
        EXPECT_EQ(log.count("kz_isp_add_npu_capability: cap_info:"), 12);
        EXPECT_TRUE(log.contains(prefix("I", "kz_isp_add_npu_capability")));
        EXPECT_STREQ(cap->tCap[0].szModelName, "shared");
        const KZ_ISP_IQ_NPU_CAP_ENTRY_T *s = entry("shared");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->bSupportBias, 1u) << "type 31 of the dummy list, not 28";
        EXPECT_EQ(s->nBiasMinValue, 0);
        EXPECT_EQ(s->nBiasMaxValue, 4 * offset);
        for (uint32_t t = 27; t <= 37; ++t) {
            SCOPED_TRACE(::testing::Message() << "type " << t);
            char name[32];
            snprintf(name, sizeof name, "model_%u", t);
            const KZ_ISP_IQ_NPU_CAP_ENTRY_T *e = entry(name);
            ASSERT_NE(e, nullptr);
            const Want &w = byType.at(t);
            const uint8_t l2 = levels[t - 27][0], l3 = levels[t - 27][1];
            // One of the two counts reaching 2 is enough. {1, 1} supports no levels, {5, 1} does.
            const bool cond = l2 >= 2 || l3 >= 2;
            EXPECT_EQ(e->bSupportCondLevel, cond ? 1u : 0u);
            // The highest level is the count less one, and the check for zero keeps {2, 0} from
            // giving -1 for 3D. {5, 1} gives 4 and 0.
            EXPECT_EQ(e->nCondMaxLevel2D, cond && l2 ? l2 - 1 : 0);
            EXPECT_EQ(e->nCondMaxLevel3D, cond && l3 ? l3 - 1 : 0);
            EXPECT_EQ(e->nZero2D, 0);
            EXPECT_EQ(e->nZero3D, 0);
            EXPECT_EQ(e->bSupportBias, w.bias ? 1u : 0u);
            EXPECT_EQ(e->nBiasMaxValue, w.bias ? 4 * offset : 0);
            // A type without bias has both limits 0. With offset 64, type 28 runs from -256 to 256
            // and type 31 from 0 to 256.
            EXPECT_EQ(e->nBiasMinValue, !w.bias || w.minZero ? 0 : -4 * offset);
            EXPECT_EQ(e->bSupportDyStrength, w.dy ? 1u : 0u);
        }
    }
}

// 64 distinct models fill the record; a 65th, a repeated name and counts
// beyond a list's 16 add nothing; names are read within their 256 bytes.
TEST_F(IqNpuCap, SixtyFourModelsAndBounds) {
    // The order of this array is the order in which the entries are expected: member i of list l
    // lands at 16 x l + i, so m3_15 is entry 63.
    IspNpuModelMember *lists[] = {table->dummy_hcg, table->dummy_lcg, table->auto_hcg, table->auto_lcg};
    for (uint32_t l = 0; l < 4; ++l)
        for (uint32_t i = 0; i < 16; ++i) {
            char name[32];
            snprintf(name, sizeof name, "m%u_%u", l, i);
            lists[l][i] = member(name, 29);
        }
    // Counts far beyond the lists' 16 places: a result of exactly 64 shows that each list is read
    // to its end and no further.
    table->dummy_hcg_num = table->dummy_lcg_num = table->auto_hcg_num = table->auto_lcg_num = 0xFFFFFFFFu;
    ASSERT_EQ(kz_isp_npu_host_set_table(mgr, 0, table.get()), 0);
    ASSERT_EQ(KZ_ISP_IQ_GetNpuCapability(0, cap.get()), 0u);
    ASSERT_EQ(cap->nNum, 64);
    EXPECT_STREQ(cap->tCap[0].szModelName, "m0_0") << "dummy HCG first";
    EXPECT_STREQ(cap->tCap[16].szModelName, "m1_0") << "then dummy LCG";
    EXPECT_STREQ(cap->tCap[63].szModelName, "m3_15");
    IspNpuModelMember extra = member("m_65", 33);
    EXPECT_EQ(kz_isp_add_npu_capability(0, cap.get(), &extra), 0) << "the record is full";
    EXPECT_EQ(cap->nNum, 64);
    EXPECT_EQ(entry("m_65"), nullptr);

    // Unterminated names: cut at 255 characters, and two that differ only
    // in their last byte are one name.
    cap->nNum = 0;
    IspNpuModelMember a = member("", 28), b = member("", 28);
    memset(a.name, 'x', sizeof a.name);
    memset(b.name, 'x', sizeof b.name);
    // The difference lies in the byte that the 255-character cut drops, so b is expected to be
    // refused as a repetition of a.
    b.name[255] = 'y';
    EXPECT_EQ(kz_isp_iq_npu_cap_add(cap.get(), &a, 64), 1);
    EXPECT_EQ(strlen(cap->tCap[0].szModelName), 255u);
    EXPECT_EQ(kz_isp_iq_npu_cap_add(cap.get(), &b, 64), 0);
    EXPECT_EQ(kz_isp_iq_npu_cap_add(cap.get(), &a, 64), 0) << "a repeated name";
    EXPECT_EQ(cap->nNum, 1);
    // A count byte beyond the record's room is taken as full.
    cap->nNum = 200;
    EXPECT_EQ(kz_isp_iq_npu_cap_add(cap.get(), &extra, 64), 0);
    EXPECT_EQ(kz_isp_iq_npu_cap_add(nullptr, &extra, 64), -1);
    // Called while the count still holds 200, so the builder has to start it again from zero to
    // list all 64.
    EXPECT_EQ(kz_isp_iq_npu_cap_build(cap.get(), table.get(), 64), 64u) << "the builder as the getter";
}

} // namespace
