// Pre-record cache: placement edge cases, freeing, readers and a randomised
// run that checks the ring after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "kz_avcache.h"
#include "kz_common.h"
#include "kz_test.h"

namespace {

constexpr uint32_t kMagic = 0xBAD12345u;

// Frame data: a recognisable pattern derived from the frame's id.
std::vector<uint8_t> pattern(uint32_t id, uint32_t n)
{
    std::vector<uint8_t> d(n);
    for (uint32_t i = 0; i < n; ++i)
        d[i] = (uint8_t)(id * 31u + i * 7u);
    if (n >= 4)
        std::memcpy(d.data(), &id, 4);
    return d;
}

bool checkPattern(const uint8_t *data, uint32_t n)
{
    if (n < 4)
        return true;
    uint32_t id;
    std::memcpy(&id, data, 4);
    for (uint32_t i = 4; i < n; ++i)
        if (data[i] != (uint8_t)(id * 31u + i * 7u))
            return false;
    return true;
}

enum Kind { KEY, PFRAME, AUDIO };

struct Cache : ::testing::Test {
    TCacheObjt *c = nullptr;
    uint32_t nextId = 1;
    uint64_t pts = 1000000;
    void make(uint32_t size, int maxKeys) { c = CreateAVCache(size, maxKeys); ASSERT_NE(c, nullptr); }
    void TearDown() override
    {
        if (c)
            DestroyAVCache(c);
        EXPECT_EQ(KZObjtOutstanding(), 0);
    }
    // Caches a frame whose record takes `rec` bytes (data = rec - 64).
    int put(Kind k, uint32_t rec)
    {
        auto d = pattern(nextId++, rec - 64);
        ESDataInfo f{d.data(), (uint32_t)d.size(), k == KEY ? 1u : k == AUDIO ? 3u : 0u, 0, pts};
        pts += 33333;
        return CacheFrame(c, &f, nullptr, nullptr);
    }
    TAVCacheState state()
    {
        TAVCacheState s{};
        EXPECT_EQ(KZDC_AVCH_GetState(c, &s), 1);
        return s;
    }
    // Locks the frame at pos, checks its data and unlocks it; returns the next position.
    uint32_t readAt(uint32_t pos, uint32_t expectLen)
    {
        ESDataInfo f{};
        EXPECT_EQ(LockFrame(c, &f, pos, 0), 0);
        EXPECT_EQ(f.uLen, expectLen + 44);
        EXPECT_TRUE(checkPattern(f.pData + 44, f.uLen - 44));
        return UnLockFrame(c, pos, 0);
    }
};

TEST_F(Cache, WaitsForKeyFrameAndRefusesBadFrames)
{
    make(4096, 0);
    EXPECT_EQ(put(AUDIO, 100), 0);
    EXPECT_EQ(put(PFRAME, 100), 0);
    EXPECT_EQ(put(KEY, 100), 1);
    EXPECT_EQ(put(PFRAME, 100), 1);
    EXPECT_EQ(put(AUDIO, 100), 1);
    kztest::LogCapture log;
    ESDataInfo empty{nullptr, 0, 1, 0, 0};
    EXPECT_EQ(CacheFrame(c, &empty, nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("Trying to cache frame, length error: 0."));
    // A frame that can never fit is refused without emptying the ring.
    auto big = pattern(99, 4096);
    ESDataInfo huge{big.data(), 4096, 1, 0, 0};
    EXPECT_EQ(CacheFrame(c, &huge, nullptr, nullptr), 0);
    EXPECT_EQ(state().uWIndex, 300u);
    EXPECT_EQ(state().nKeyCount, 1);
    EXPECT_EQ(CacheFrame(nullptr, &huge, nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("is not type: TCacheObjt."));
}

TEST_F(Cache, AudioFrameHeadCarriesPositionAndGSensor)
{
    make(4096, 0);
    ASSERT_EQ(put(KEY, 100), 1);
    uint8_t gps[40];
    for (int i = 0; i < 40; ++i)
        gps[i] = (uint8_t)(i + 1);
    int32_t gs[3] = {-5, 7, 1000};
    auto d = pattern(42, 10);
    ESDataInfo a{d.data(), 10, ES_FLAG_AUDIO | ES_FLAG_KEY, 0, 5};
    ASSERT_EQ(CacheFrame(c, &a, gps, gs), 1);
    ESDataInfo out{};
    ASSERT_EQ(LockFrame(c, &out, 100, 0), 0);
    EXPECT_EQ(out.uFlags, 3u);
    EXPECT_EQ(out.uLen, 54u);
    EXPECT_EQ(std::memcmp(out.pData, gps, 30), 0);
    EXPECT_EQ(out.pData[30], 0);
    EXPECT_EQ(out.pData[31], 0);
    EXPECT_EQ(std::memcmp(out.pData + 32, gs, 12), 0);
    EXPECT_EQ(std::memcmp(out.pData + 44, d.data(), 10), 0);
    EXPECT_EQ(UnLockFrame(c, 100, 0), 174u);
}

// Placement at the end of the ring. Ring of 1000 bytes with a limit of three
// key frames: K1 P K2 P fill it to W, then K3 frees the first group (R = 400)
// and lands according to the tail that is left.
struct Placement {
    uint32_t secondP;    // record size of the P frame before K3
    uint32_t k3;         // record size of K3
    uint32_t expectW;    // W after K3
    uint32_t k3Pos;      // where K3's record is found by a reader
};

class CachePlacement : public Cache, public ::testing::WithParamInterface<Placement> {};

TEST_P(CachePlacement, RecordLandsAndReadsBack)
{
    const Placement p = GetParam();
    make(1000, 3);
    ASSERT_EQ(put(KEY, 200), 1);
    ASSERT_EQ(put(PFRAME, 200), 1);
    ASSERT_EQ(put(KEY, 200), 1);
    ASSERT_EQ(put(PFRAME, p.secondP), 1);
    ASSERT_EQ(put(KEY, p.k3), 1);
    TAVCacheState s = state();
    EXPECT_EQ(s.uRIndex, 400u);
    EXPECT_EQ(s.uWIndex, p.expectW);
    EXPECT_EQ(s.nKeyCount, 2);
    uint32_t pos = readAt(400, 136);
    EXPECT_EQ(pos, 600u);
    pos = readAt(pos, p.secondP - 64);
    EXPECT_EQ(pos, p.k3Pos);
    pos = readAt(pos, p.k3 - 64);
    EXPECT_EQ(pos, p.expectW);
    ESDataInfo f{};
    kztest::LogCapture log;
    EXPECT_EQ(LockFrame(c, &f, pos, 0), 3);  // nothing new yet, and no log
    EXPECT_FALSE(log.contains("Invalid position"));
}

INSTANTIATE_TEST_SUITE_P(
    Tails, CachePlacement,
    ::testing::Values(Placement{200, 200, 0, 800},     // exactly reaches the end: W = 0 (R is 400)
                      Placement{300, 200, 180, 900},   // 100-byte tail: wrapped record, body at 0
                      Placement{390, 200, 200, 990},   // 10-byte tail: whole record at 0
                      Placement{260, 120, 980, 860})); // fits the tail

TEST_F(Cache, FullRingWithReadIndexAtZeroKeepsOneByteFree)
{
    make(1000, 0);
    ASSERT_EQ(put(KEY, 200), 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(put(PFRAME, 200), 1);
    // 200 bytes are left but R is 0: a record of 200 would make W == R.
    ASSERT_EQ(put(PFRAME, 199), 1);
    EXPECT_EQ(state().uWIndex, 999u);
    EXPECT_EQ(state().uRIndex, 0u);
}

TEST_F(Cache, KeyFrameLimitFreesOldestGroup)
{
    make(100000, 8);
    for (int g = 0; g < 12; ++g) {
        ASSERT_EQ(put(KEY, 500), 1);
        ASSERT_EQ(put(PFRAME, 300), 1);
        ASSERT_EQ(put(AUDIO, 100), 1);
        TAVCacheState s = state();
        EXPECT_EQ(s.nKeyCount, g + 1 < 8 ? g + 1 : 7) << g;
        EXPECT_LT(s.nKeyCount, 8);
    }
}

TEST_F(Cache, HeldOldestFrameBlocksFreeingUntilNextKeyFrame)
{
    make(2000, 0);
    ASSERT_EQ(put(KEY, 400), 1);
    ESDataInfo held{};
    ASSERT_EQ(LockFrame(c, &held, AVCACHE_POS_NONE, 0), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(put(PFRAME, 400), 1);
    kztest::LogCapture log;
    EXPECT_EQ(put(KEY, 400), 0);  // no room, and the oldest frame is held
    EXPECT_TRUE(log.contains("Try to cache frame 336 fail: 2(audio: 0 bKey: 1)."));
    EXPECT_EQ(state().bWaitKey, 1);
    EXPECT_TRUE(checkPattern(held.pData + 44, held.uLen - 44));
    EXPECT_EQ(UnLockFrame(c, 0, 0), 400u);
    EXPECT_EQ(put(PFRAME, 100), 0);  // waits for a key frame
    EXPECT_EQ(put(KEY, 400), 1);     // frees the old group now
    EXPECT_EQ(state().nKeyCount, 1);
}

TEST_F(Cache, InvalidPositionsAndCorruptRecords)
{
    make(4096, 0);
    ESDataInfo f{};
    EXPECT_EQ(LockFrame(c, &f, AVCACHE_POS_NONE, 0), 3);  // empty
    ASSERT_EQ(put(KEY, 100), 1);
    ASSERT_EQ(put(PFRAME, 100), 1);
    kztest::LogCapture log;
    EXPECT_EQ(LockFrame(c, &f, 3000, 0), 2);
    EXPECT_TRUE(log.contains("Invalid position: 3000, RIdx: 0 WIdx: 200 Buffer: 4096."));
    EXPECT_EQ(UnLockFrame(c, 3000, 0), AVCACHE_POS_NONE);
    // A position inside a record is not a record.
    EXPECT_EQ(LockFrame(c, &f, 50, 0), 2);
    EXPECT_TRUE(log.contains("Lock frame 50, Magic code error"));
    // A corrupt length never reads outside the ring.
    uint8_t *buf = const_cast<uint8_t *>(state().pBuf);
    uint32_t len = 0x7FFFFFFF;
    std::memcpy(buf + 100 + 8, &len, 4);
    EXPECT_EQ(LockFrame(c, &f, 100, 0), 2);
    EXPECT_EQ(UnLockFrame(c, 100, 0), AVCACHE_POS_NONE);
    EXPECT_EQ(readAt(0, 36), 100u);
    // Reset empties the ring; the old positions are gone.
    ResetAVCache(c);
    EXPECT_EQ(LockFrame(c, &f, 0, 0), 3);
    EXPECT_EQ(put(PFRAME, 100), 0);
}

TEST_F(Cache, EventLockTrailsTheReaderByTheEmergencyWindow)
{
    // One-second groups of 30 frames for 40 s; the reader follows the writer.
    make(4u << 20, 0);
    uint32_t pos = AVCACHE_POS_NONE;
    uint64_t lastPts = 0;
    for (int i = 0; i < 40 * 30; ++i) {
        ASSERT_EQ(put(i % 30 == 0 ? KEY : PFRAME, 200), 1);
        ESDataInfo f{};
        ASSERT_EQ(LockFrame(c, &f, pos, 0), 0);
        lastPts = f.u64PTS;
        pos = UnLockFrame(c, pos, 0);
    }
    TAVCacheState s = state();
    // "urgent_around_time" is 20 s: the lock stays between 20 s and 22 s back, on a key frame.
    EXPECT_LE(s.uEvtPts + 20000000ull, lastPts);
    EXPECT_GE(s.uEvtPts + 22000000ull, lastPts);
    EXPECT_EQ(KZDC_AVCH_GetCurFrmPTS(c), lastPts);
    ESDataInfo ev{};
    ASSERT_EQ(LockFrame(c, &ev, AVCACHE_POS_NONE, 1), 0);
    EXPECT_EQ(ev.u64PTS, s.uEvtPts);
    EXPECT_EQ(ev.uFlags & ES_FLAG_KEY, (uint32_t)ES_FLAG_KEY);
    UnLockFrame(c, s.uEvtLocked, 1);
}

// The ring, walked record by record from R to W, must be whole.
void checkRing(const TAVCacheState &s, const std::set<uint32_t> &heldOnce, uint32_t heldPos, const char *step)
{
    SCOPED_TRACE(step);
    int keys = 0;
    uint32_t pos = s.uRIndex;
    int guard = 0;
    bool first = true;
    while (pos != s.uWIndex) {
        ASSERT_LT(++guard, 100000);
        uint32_t at = s.uSize - pos < 20 ? 0 : pos;
        uint32_t magic, len;
        uint16_t flags;
        std::memcpy(&magic, s.pBuf + at, 4);
        std::memcpy(&flags, s.pBuf + at + 6, 2);
        std::memcpy(&len, s.pBuf + at + 8, 4);
        ASSERT_EQ(magic, kMagic) << "record at " << pos;
        const uint8_t *body = (flags & 8) ? s.pBuf : s.pBuf + at + 20;
        ASSERT_LE((size_t)(body - s.pBuf) + len, (size_t)s.uSize);
        ASSERT_TRUE(checkPattern(body + 44, len - 44)) << "torn record at " << pos;
        bool key = (flags & 1) && !(flags & 2);
        if (first) {
            // The oldest record is a key frame unless a reader held it.
            EXPECT_TRUE(key || pos == heldPos || heldOnce.count(pos)) << "oldest record at " << pos;
            first = false;
        }
        keys += key;
        uint32_t next = (flags & 8) ? len : at + 20 + len;
        if (next >= s.uSize)
            next -= s.uSize;
        pos = next;
    }
    EXPECT_EQ(keys, s.nKeyCount);
}

TEST_F(Cache, RandomisedCacheLockUnlockKeepsRingWhole)
{
    std::mt19937 rng(12345);
    SetAppLogLevel(APP_LOG_WARN);  // the run logs every refused frame
    for (int round = 0; round < 4; ++round) {
        const uint32_t size = 3000 + (uint32_t)(rng() % 20000);
        make(size, (int)(rng() % 5));
        uint32_t readPos = AVCACHE_POS_NONE;   // next position of the reader
        uint32_t heldPos = AVCACHE_POS_NONE;   // locked frame
        ESDataInfo held{};
        std::vector<uint8_t> heldCopy;
        std::set<uint32_t> heldOnce;
        int frame = 0;
        for (int step = 0; step < 6000; ++step) {
            const int op = (int)(rng() % 10);
            if (op < 6) {
                Kind k = frame % 15 == 0 ? KEY : (rng() % 3 == 0 ? AUDIO : PFRAME);
                if (k != AUDIO)
                    ++frame;
                put(k, 64 + 1 + (uint32_t)(rng() % (size / 6)));
            } else if (op < 8 && heldPos == AVCACHE_POS_NONE) {
                uint32_t at = readPos;
                int r = LockFrame(c, &held, at, 0);
                if (r == 0) {
                    heldPos = at == AVCACHE_POS_NONE ? state().uLastLocked : at;
                    heldOnce.insert(heldPos);
                    TAVCacheState s = state();
                    ASSERT_TRUE(checkPattern(held.pData + 44, held.uLen - 44))
                        << "pos " << heldPos << " off " << (held.pData - s.pBuf) << " len " << held.uLen << " flags "
                        << held.uFlags << " R " << s.uRIndex << " W " << s.uWIndex << " size " << s.uSize;
                    heldCopy.assign(held.pData, held.pData + held.uLen);
                } else if (r == 2) {
                    readPos = AVCACHE_POS_NONE;
                }
            } else if (heldPos != AVCACHE_POS_NONE) {
                // The held frame was never overwritten.
                ASSERT_EQ(std::memcmp(held.pData, heldCopy.data(), heldCopy.size()), 0);
                readPos = UnLockFrame(c, heldPos, 0);
                heldPos = AVCACHE_POS_NONE;
            } else if (rng() % 200 == 0) {
                ResetAVCache(c);
                readPos = AVCACHE_POS_NONE;
                heldOnce.clear();
            }
            TAVCacheState s = state();
            ASSERT_LT(s.uRIndex, s.uSize);
            ASSERT_LT(s.uWIndex, s.uSize);
            checkRing(s, heldOnce, heldPos, "after step");
            if (HasFatalFailure() || HasFailure())
                FAIL() << "round " << round << " step " << step;
        }
        if (heldPos != AVCACHE_POS_NONE)
            UnLockFrame(c, heldPos, 0);
        DestroyAVCache(c);
        c = nullptr;
    }
    SetAppLogLevel(APP_LOG_DEBUG);
}

} // namespace
