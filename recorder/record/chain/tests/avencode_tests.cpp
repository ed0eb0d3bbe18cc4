// Thumbnails and the AV encode object: cache feeding, time lapse, pause and
// resume, recording thumbnails and the audio feed over the bus.
#include <cstring>
#include <vector>

#include "enc_fixture.h"

#include "kz_avencode.h"
#include "kz_mvcmsg.h"
#include "kz_thumb.h"

using namespace enctest;

namespace {

// Exercises thumbnail making and the AV encode object end to end, with real pools, encoder and
// cache. The pool fixture lays out memory before a test and expects a clean pool exit after it;
// the fixture built on it also answers the bus messages with which an encode object adds and
// removes its audio sink, so a test can play the audio encoder. Pictures go in through
// SendMF2AVEnc and come out either at an ES sink or as cache records read back in order. Encoding
// and thumbnail work run behind the sends, so tests wait on counts or log lines before they
// compare. Each test destroys its own objects before the pools are closed.
struct PoolEnv : EncEnv {
    void SetUp() override
    {
        EncEnv::SetUp();
        KZ_POOL_FLOORPLAN_T plan;
        std::memset(&plan, 0, sizeof plan);
        // 1920 x 1088 x 3 / 2 = 3133440 bytes hold one 1080p 4:2:0 picture, with the height of
        // 1080 rounded up to a multiple of 16.
        plan.CommPool[0] = {0, 1920ull * 1088 * 3 / 2, 3, 0, 0, "anonymous", 0};
        plan.CommPool[1] = {0, 256 * 1024, 6, 0, 0, "anonymous", 0};
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
    }
    void TearDown() override
    {
        // EXPECT rather than ASSERT, so that the base teardown still runs when the pool exit
        // fails. The order is the reverse of SetUp.
        EXPECT_EQ(KZ_POOL_Exit(), 0);
        EncEnv::TearDown();
    }
    // The JPEG of a slot, decoded with djpeg: "<width> <height>" or the error.
    std::string jpegSize(int slot)
    {
        ThumbFileInfo t{};
        if (!GetThumbFile(slot, &t))
            return "no thumbnail";
        std::string file = root.path("/thumb.jpg");
        FILE *f = std::fopen(file.c_str(), "wb");
        std::fwrite(t.pData, 1, t.u32Len, f);
        std::fclose(f);
        int status = 0;
        // A PNM file starts with a text header such as "P6", "320 208" and "255" on lines of their
        // own. That is 3 + 8 + 4 = 15 bytes, so 20 bytes are enough. The size is the text between
        // the first and the second newline.
        std::string out = kztest::run("djpeg -pnm '" + file + "' | head -c 20", &status);
        size_t nl = out.find('\n');
        if (status != 0 || nl == std::string::npos)
            return "djpeg failed: " + out;
        std::string dims = out.substr(nl + 1);
        return dims.substr(0, dims.find('\n'));
    }
};

TEST_F(PoolEnv, ThumbnailsOfLandscapePortraitAndReadySizes)
{
    // The log text names the path a picture must take: a portrait picture is rotated, and one that
    // already has the thumbnail size of 320x208 skips the processing. The landscape case has no
    // line to check.
    struct Case {
        uint32_t w, h;
        const char *log;
    } cases[] = {{1920, 1080, nullptr}, {1080, 1920, "do rotate"}, {320, 208, "no need proc"}};
    KZThumbObjt *t = CreateThumbObjt(1, 0, 0);
    ASSERT_NE(t, nullptr);
    kztest::LogCapture log;
    // Both calls return 0: the first has nowhere to put the result, the second asks for a slot
    // that has no thumbnail yet.
    EXPECT_EQ(GetThumbFile(1, nullptr), 0);
    ThumbFileInfo none{};
    EXPECT_EQ(GetThumbFile(1, &none), 0);
    EXPECT_TRUE(log.contains("stream:1, thumb file is invalid."));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // All cases log the same time stamp, so without the clear the wait below would be
        // satisfied by the line of the case before.
        log.clear();
        Picture pic(c.w, c.h);
        pic.draw(7);
        // The frame carries microseconds and the thumbnail milliseconds: 123456789 / 1000 gives
        // 123456, the remainder dropped.
        MediaFrame *mf = pic.frame(123456789, 40);
        ASSERT_EQ(SendMF2Thumb(mf, t), 1);
        // Gives up the test's own reference while the thumbnail may still be in the making; the
        // thumb object has to hold one of its own until it is done.
        MFFree(mf);
        ASSERT_TRUE(log.waitFor("save thumb file pts: 123456, len:", 10000));
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
        // The portrait picture too must come out as 320x208, which shows that the rotation really
        // took place.
        EXPECT_EQ(jpegSize(1), "320 208");
        ThumbFileInfo info{};
        ASSERT_EQ(GetThumbFile(1, &info), 1);
        EXPECT_EQ(info.u64PTS, 123456u);
        EXPECT_LE(info.u32Len, (uint32_t)THUMB_MAX_JPEG);
        // a copy of the same picture, or none into a buffer too small for it
        std::vector<uint8_t> buf(THUMB_BUF_SIZE);
        ThumbFileInfo copy{};
        ASSERT_EQ(CopyThumbFile(1, &copy, buf.data(), uint32_t(buf.size())), 1);
        EXPECT_EQ(copy.pData, buf.data());
        EXPECT_EQ(copy.u64PTS, info.u64PTS);
        ASSERT_EQ(copy.u32Len, info.u32Len);
        EXPECT_EQ(memcmp(copy.pData, info.pData, info.u32Len), 0);
        EXPECT_EQ(CopyThumbFile(1, &copy, buf.data(), info.u32Len - 1), 0);
    }
    // Frames still queued at destruction are released once each.
    Picture big(1920, 1080);
    // Nothing waits between these sends, so the destroy below can meet frames that are still
    // queued.
    for (int i = 0; i < 3; ++i) {
        MediaFrame *mf = big.frame(1000, 50 + i);
        SendMF2Thumb(mf, t);
        MFFree(mf);
    }
    DestroyThumbObjt(t);
    EXPECT_EQ(GetMFOutstanding(), 0);
    EXPECT_EQ(SendMF2Thumb(nullptr, nullptr), 0);
}

struct AVEnc : PoolEnv {
    Collector es;
    // What the bus handlers caught: the sink that the encode object registered, and how often it
    // was added and removed.
    struct Audio {
        MFSinkCallback cb = nullptr;
        void *ctx = nullptr;
        int adds = 0, dels = 0;
    } audio;
    // Answers MsgAddARecSink, which an encode object sends when it starts. The sink and its
    // context are kept so that audioFrame can call them later.
    static int onAdd(void *msg, void *ctx)
    {
        auto *a = static_cast<Audio *>(ctx);
        auto *m = static_cast<MsgAddARecSink_T *>(msg);
        a->cb = m->pfnSink;
        a->ctx = m->pCtx;
        ++a->adds;
        return 0;
    }
    // Counts only. The callback and context stay set, so audioFrame must not be called once the
    // encode object is destroyed.
    static int onDel(void *msg, void *ctx)
    {
        ++static_cast<Audio *>(ctx)->dels;
        return 0;
    }
    void SetUp() override
    {
        PoolEnv::SetUp();
        ASSERT_EQ(AddMVCSink("MsgAddARecSink", onAdd, &audio), 0);
        ASSERT_EQ(AddMVCSink("MsgDelARecSink", onDel, &audio), 0);
    }
    void TearDown() override
    {
        // The handlers write to a member of this fixture, so they must leave the bus before the
        // fixture goes. The name, function and context are those given at registration.
        DelMVCSink("MsgAddARecSink", onAdd, &audio);
        DelMVCSink("MsgDelARecSink", onDel, &audio);
        PoolEnv::TearDown();
    }
    // The initialiser is positional and depends on the field order of TAVEncCfg. The caller owns
    // the object and must end it with DestroyEncode.
    TAVEncObjt *create(bool cache, bool thumb, uint32_t w = 320, uint32_t h = 192)
    {
        TAVEncCfg cfg{0, 1, w, h, 30, cache ? 1u : 0u, thumb ? 1u : 0u, 2};
        return CreateEncode(&cfg);
    }
    // Sends `n` pictures `stepMs` apart starting at `t0` ms, sequence from `seq`.
    void feed(TAVEncObjt *o, Picture &pic, int n, uint64_t t0, uint64_t stepMs, uint64_t seq = 1)
    {
        for (int i = 0; i < n; ++i) {
            pic.draw((uint32_t)(seq + i));
            // Milliseconds become the microseconds of a frame: with t0 = 1000 and stepMs = 33, the
            // third picture (i = 2) is stamped 1066000.
            MediaFrame *mf = pic.frame((t0 + i * stepMs) * 1000, seq + i);
            SendMF2AVEnc(mf, o);
            MFFree(mf);
        }
    }
    // An encoded audio frame as the audio encoder hands it on.
    void audioFrame(uint64_t ts)
    {
        // Static because the stream descriptor stores only the address of the bytes, not a copy.
        static uint8_t adts[64] = {0xFF, 0xF1, 0x60, 0x40, 0x08, 0x1F, 0xFC};
        MediaFrame *mf = MFAlloc(MF_TYPE_AENC, nullptr, nullptr);
        KZ_AUDIO_STREAM_T *s = MF_DESC(mf, KZ_AUDIO_STREAM_T);
        s->u64VirAddr = (uint64_t)(uintptr_t)adts;
        s->u32Len = 64;
        s->u64TimeStamp = ts;
        // The sink is known only after StartAVEncode has announced it on the bus, so a test must
        // start the object first.
        ASSERT_NE(audio.cb, nullptr);
        audio.cb(mf, audio.ctx);
        MFFree(mf);
    }
    // Every cached record, oldest first.
    std::vector<ESDataInfo> cached(TAVEncObjt *o)
    {
        std::vector<ESDataInfo> out;
        uint32_t pos = AVCACHE_POS_NONE;
        // Walks the cache without using it up: a second walk finds the same records. The walk ends
        // at the first lock that does not return 0, and the bound of 10000 keeps it finite. Each
        // record is unlocked before the next is locked, and tests read just flags, length and time
        // from the copies.
        for (int i = 0; i < 10000; ++i) {
            ESDataInfo f{};
            if (LockESData(o, &f, pos, 0) != 0)
                break;
            out.push_back(f);
            uint32_t at = pos;
            // AVCACHE_POS_NONE asks for the oldest record without telling where it lies. Unlocking
            // needs the real position, so it is taken from the cache state; the unlock then
            // returns the position of the next record.
            if (at == AVCACHE_POS_NONE) {
                TAVCacheState s{};
                KZDC_AVCH_GetState(GetAVEncCache(o), &s);
                at = s.uLastLocked;
            }
            pos = UnLockESData(o, at, 0);
        }
        return out;
    }
};

TEST_F(AVEnc, StreamWithoutCacheHandsFramesOnButNeverCaches)
{
    TAVEncObjt *o = create(false, false);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(IsEncUseCache(o), 0);
    EXPECT_EQ(GetEncBitrate(o), 0u);
    EXPECT_EQ(IsH264Enc(o), 1);
    AddEncESSink(o, Collector::sink, &es);
    Picture pic(320, 192);
    kztest::LogCapture log;
    feed(o, pic, 3, 1000, 33);  // created, not running: dropped
    EXPECT_TRUE(log.contains("Send frame, Status error: 1."));
    ASSERT_EQ(StartAVEncode(o), 1);
    EXPECT_EQ(audio.adds, 1);
    // The context is the encode object itself, which lets the sink find its way back to it.
    EXPECT_EQ(audio.ctx, (void *)o);
    feed(o, pic, 5, 2000, 33, 10);
    ASSERT_TRUE(es.waitFor(5));
    ESDataInfo f{};
    // 3 means that the object has no cache; a null object gives 1 instead.
    EXPECT_EQ(LockESData(o, &f, AVCACHE_POS_NONE, 0), 3);
    DestroyEncode(o);
    EXPECT_EQ(audio.dels, 1);
}

TEST_F(AVEnc, CacheKeepsVideoWithBeginMarkAndAudioWithHead)
{
    TAVEncObjt *o = create(true, false);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(GetEncBitrate(o), 2048u);  // no "venc" entry in the configuration
    ASSERT_EQ(StartAVEncode(o), 1);
    Picture pic(320, 192);
    feed(o, pic, 6, 3000, 33);
    ASSERT_TRUE(kztest::waitUntil([&] { return cached(o).size() >= 6; }, 5000));
    audioFrame(3100000);
    auto recs = cached(o);
    ASSERT_EQ(recs.size(), 7u);
    EXPECT_EQ(recs[0].uFlags, (uint32_t)(ES_FLAG_KEY | ES_FLAG_BEGIN));
    EXPECT_EQ(recs[0].u64PTS, 3000000u);
    EXPECT_EQ(recs[1].uFlags, 0u);
    EXPECT_EQ(recs[6].uFlags, (uint32_t)(ES_FLAG_KEY | ES_FLAG_AUDIO));
    // The cache puts a head of 44 bytes before the 64 bytes of audio, 108 in all.
    EXPECT_EQ(recs[6].uLen, 44u + 64u);
    // The current time follows the record that arrived last, not the latest stamp: the sixth
    // picture was stamped 3000 + 5 * 33 = 3165 ms, yet the audio frame at 3100 ms sets the value.
    EXPECT_EQ(KZDC_AVEC_GetCurFrmPTS(o), 3100000u);
    EXPECT_EQ(KZDC_AVEC_GetBegTime(o), 3000u);
    DestroyEncode(o);
}

TEST_F(AVEnc, TimeLapseKeepsOnePicturePerSecondAndNoSound)
{
    TAVEncObjt *o = create(true, false);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(StartAVEncode(o), 1);
    AddEncESSink(o, Collector::sink, &es);
    // This call enables the mode; the status call below switches it on and starts over with an
    // empty cache.
    SetEncTimeLapse(o, 1);
    kztest::LogCapture log;
    SetEncTMLapseStat(o, 1);
    EXPECT_TRUE(log.contains("Set encode time lapse status: 1."));
    EXPECT_TRUE(log.contains("Resume AV encode and reset cache success."));
    Picture pic(320, 192);
    feed(o, pic, 25, 10000, 200);  // 5 s of pictures 0.2 s apart
    ASSERT_TRUE(es.waitFor(5));
    // The stamps run from 10000 to 14800 ms, so one picture a second makes five: 10000, 11000,
    // 12000, 13000 and 14000. The pause gives a wrong sixth one time to show up before the exact
    // count.
    msSleep(100);
    EXPECT_EQ(es.size(), 5u);
    audioFrame(15000000);
    EXPECT_EQ(es.others, 1);  // the ES sinks still get the sound
    auto recs = cached(o);
    for (auto &r : recs)
        EXPECT_EQ(r.uFlags & ES_FLAG_AUDIO, 0u);
    EXPECT_EQ(recs.size(), 5u);
    SetEncTimeLapse(o, 0);
    EXPECT_TRUE(log.contains("Disable time lapse."));
    DestroyEncode(o);
}

// After a reset the encoder can still hand on a picture it took in before:
// the cache starts at the first picture of the new recording, with its begin
// mark, never at the old one.
TEST_F(AVEnc, APictureEncodedBeforeAResetStaysOutOfTheCache)
{
    TAVEncObjt *o = create(true, false);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(StartAVEncode(o), 1);
    Picture pic(320, 192);
    feed(o, pic, 6, 3000, 33);
    ASSERT_TRUE(kztest::waitUntil([&] { return cached(o).size() >= 6; }, 5000));
    // The argument 1 asks for a reset, which is carried out by the resume and leaves the cache
    // empty.
    ASSERT_EQ(PauseAVEncode(o, 1), 1);
    ASSERT_EQ(ResumeAVEncode(o), 1);
    EXPECT_TRUE(cached(o).empty());
    static uint8_t old[64] = {0, 0, 0, 1, 0x02};
    kztest::LogCapture log;
    // These are the stamps of the fifth and sixth pictures fed above, 3000 + 4 * 33 and 3000 + 5 *
    // 33 ms. Handing them straight to OnEncFrame plays the late encoder without depending on
    // timing.
    for (uint64_t pts : {3132000u, 3165000u}) {
        MediaFrame *mf = MFAlloc(MF_TYPE_VENC, nullptr, nullptr);
        ASSERT_NE(mf, nullptr);
        KZ_VENC_STREAM_T *v = MF_DESC(mf, KZ_VENC_STREAM_T);
        v->u32PackCount = 1;
        v->stPack[0].u64VirAddr = (uint64_t)(uintptr_t)old;
        v->stPack[0].u32Len = sizeof old;
        v->u64PTS = pts;
        OnEncFrame(mf, o);
        MFFree(mf);
    }
    EXPECT_EQ(log.count("Drop video frame encoded before the reset"), 2);
    feed(o, pic, 3, 5000, 33, 20);
    ASSERT_TRUE(kztest::waitUntil([&] { return cached(o).size() >= 3; }, 5000));
    auto recs = cached(o);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].u64PTS, 5000000u);
    EXPECT_EQ(recs[0].uFlags, (uint32_t)(ES_FLAG_KEY | ES_FLAG_BEGIN));
    DestroyEncode(o);
}

TEST_F(AVEnc, PauseAndResumeRules)
{
    TAVEncObjt *o = create(true, false);
    ASSERT_NE(o, nullptr);
    kztest::LogCapture log;
    // An object that was created but not started refuses both pause and resume with 0.
    EXPECT_EQ(PauseAVEncode(o, 1), 0);
    EXPECT_TRUE(log.contains("Pause AV encode, status error: 1."));
    EXPECT_EQ(ResumeAVEncode(o), 0);
    ASSERT_EQ(StartAVEncode(o), 1);
    EXPECT_EQ(ResumeAVEncode(o), 1);
    EXPECT_TRUE(log.contains("Resume AV encode, already running."));
    log.clear();
    EXPECT_EQ(PauseAVEncode(o, 1), 1);
    // A repeated pause succeeds and does not add a second reset: the counts after the resume stay
    // at one.
    EXPECT_EQ(PauseAVEncode(o, 1), 1);
    EXPECT_TRUE(log.contains("Pause AV encode, already paused, reset: 1."));
    EXPECT_EQ(ResumeAVEncode(o), 1);
    EXPECT_EQ(log.count("Reset AV cache success."), 1);
    EXPECT_EQ(log.count("Reset AV encode finish."), 1);
    log.clear();
    PauseAVEncode(o, 1);
    PauseAVEncode(o, 0);  // cancels the reset
    ResumeAVEncode(o);
    EXPECT_TRUE(log.contains("Resume AV encode success."));
    EXPECT_EQ(log.count("Reset AV cache success."), 0);
    // Pictures offered while paused are dropped.
    PauseAVEncode(o, 0);
    Picture pic(320, 192);
    AddEncESSink(o, Collector::sink, &es);
    feed(o, pic, 3, 1000, 33);
    msSleep(50);
    EXPECT_EQ(es.size(), 0u);
    EXPECT_EQ(GetAVEncState(o), AVENC_PAUSED);
    DestroyEncode(o);
}

TEST_F(AVEnc, RecordingThumbnailSkipsTheFirstTenPictures)
{
    TAVEncObjt *o = create(true, true, 640, 360);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(StartAVEncode(o), 1);
    kztest::LogCapture log;
    Picture pic(640, 360);
    feed(o, pic, 10, 1000, 33);  // the period opens; the request waits for picture 11
    EXPECT_TRUE(log.waitFor("_NewScetionCb_ is called.", 5000));
    // Leaves time for a thumbnail taken too early to appear in the log.
    msSleep(50);
    EXPECT_FALSE(log.contains("try to save thum frame"));
    // Picture 11 falls at 1000 + 10 * 33 = 1330 ms. Three pictures are sent, but one request takes
    // just one of them.
    feed(o, pic, 3, 1330, 33, 11);
    EXPECT_EQ(log.count("try to save thum frame pts:1330"), 1);
    EXPECT_EQ(log.count("try to save thum frame"), 1);
    ASSERT_TRUE(log.waitFor("save thumb file pts:", 10000));
    EXPECT_EQ(jpegSize(2), "320 208");
    // A tape asks again: the next picture becomes the thumbnail.
    EXPECT_EQ(GenThumbFile(o), 1);
    feed(o, pic, 1, 1500, 33, 20);
    EXPECT_EQ(log.count("try to save thum frame"), 2);
    msSleep(200);
    DestroyEncode(o);
}

TEST_F(AVEnc, WrongObjectsAreRefused)
{
    kztest::LogCapture log;
    // The cast passes a valid object of the wrong type. The call must notice that from the object
    // itself and return 0.
    TCacheObjt *other = CreateAVCache(1000, 0);  // an object of another type
    EXPECT_EQ(StartAVEncode(reinterpret_cast<TAVEncObjt *>(other)), 0);
    EXPECT_TRUE(log.contains("is not type: TAVEncObjt."));
    DestroyAVCache(other);
    // Without an object the bitrate falls back to 2048, the same value as without a configuration
    // entry.
    EXPECT_EQ(GetEncBitrate(nullptr), 2048u);
    ESDataInfo f{};
    EXPECT_EQ(LockESData(nullptr, &f, 0, 0), 1);
    EXPECT_EQ(UnLockESData(nullptr, 0, 0), AVCACHE_POS_NONE);
    EXPECT_EQ(KZDC_AVEC_GetBegTime(nullptr), 0u);
    EXPECT_EQ(SendMF2AVEnc(nullptr, nullptr), 0);
    EXPECT_EQ(OnEncFrame(nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("On video encode frame, object is NULL."));
}

} // namespace
