// The rear raw camera on the simulated decoder: the decoder's signal rules,
// the sink lists, the held-back start and its replay, the lazy conversion
// pool and the return of every sensor frame and conversion block.
#include <dlfcn.h>

#include <atomic>
#include <string>
#include <deque>
#include <mutex>
#include <vector>

#include "kz_camera_ex.h"
#include "kz_frmmon.h"
#include "kz_board.h"
#include "kz_mediacfg.h"
#include "kz_mframe.h"
#include "kz_velarn_testing.h"
#include "rear_fixture.h"

namespace {

using reartest::kRearInst;

// What one delivery looked like.
struct Seen {
    // Plain copies taken during the callback, so they can still be compared after the frame itself
    // has been freed; equal `vir` values mean two deliveries showed the same picture memory.
    uint64_t pts, seq, vir;
    int ref, fmt, stream, type;
    // `stride` comes from the picture's descriptor and `width` from the media frame's own nWidth,
    // so the two are checked separately even though both come to 1920 here.
    uint32_t w, h, stride, width, pipe;
};

// A sink that notes every delivery and keeps up to `keep` frames.
struct Sink {
    // Guards the lists below, because deliveries arrive while the test body is still polling
    // count().
    std::mutex mu;
    std::vector<Seen> seen;
    std::deque<MediaFrame *> kept;
    size_t keep = 0;
    size_t skip = 0; // deliveries before the first kept one
    // Two sinks may point at one shared vector, which then shows who was served first; it has to
    // outlive the deliveries.
    std::vector<int> *order = nullptr;
    int tag = 0;
    static int cb(MediaFrame *mf, void *ctx)
    {
        auto *s = static_cast<Sink *>(ctx);
        std::lock_guard<std::mutex> g(s->mu);
        const KZ_VIDEO_FRAME_T &f = mf->desc.stVFrame;
        // The reference count is noted before the MFAddRef below, so it is the camera's own count
        // and not raised by this sink.
        s->seen.push_back(Seen{mf->u64PTS, mf->u64SeqNum, f.u64VirAddr[0], mf->nRef, f.enImgFormat, mf->nStream,
                               mf->nType, f.u32Width, f.u32Height, f.u32PicStride[0], mf->nWidth, mf->nPipe});
        if (s->order)
            s->order->push_back(s->tag);
        // The current delivery is already in `seen`, so with skip 16 and keep 2 the 17th and 18th
        // deliveries are the first ones kept.
        if (s->seen.size() > s->skip && s->kept.size() < s->keep) {
            // The kept pointer needs a reference of its own to outlast this callback; release()
            // gives it back.
            MFAddRef(mf, 1);
            s->kept.push_back(mf);
            return 1;
        }
        return 0;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return seen.size();
    }
    // Pairs one MFFree with each MFAddRef in cb(). Emptying the list prevents a second free and
    // also reopens the `keep` slots, so a later run can hold frames again.
    void release()
    {
        std::lock_guard<std::mutex> g(mu);
        for (MediaFrame *mf : kept)
            MFFree(mf);
        kept.clear();
    }
};

class CameraEx : public reartest::RearBench {
protected:
    // Uses EXPECT because ASSERT cannot leave a function that returns a value; callers therefore
    // check the pointer themselves, and they destroy the camera.
    TCameraEx *open()
    {
        TCameraEx *cam = CreateExtCamera(kRearInst, 1, 1);
        EXPECT_NE(cam, nullptr);
        return cam;
    }
    KZ_VIN_CHN_COUNTS_T sns()
    {
        KZ_VIN_CHN_COUNTS_T c;
        kz_velarn_sns_counts(1, 0, &c);
        return c;
    }
};

// Rows for types 5 and 7 expect a signal only with reg40 at 0 and bit 7 of reg01 clear: 0x7F gives
// 1, 0x80 gives 0. Type 6 rows depend on reg00, where 0x0E and 0x0F give 1 but 0x0C and 0x06 give
// 0, so bits 1 to 3 must all be set and bit 0 does not matter.
TEST_F(CameraEx, DecoderSignalFollowsEachChipsRegisters)
{
    struct Case {
        int type;
        long r40, r01, r00;
        int want;
    } cases[] = {
        {5, 0, 0x00, -1, 1},  {5, 0, 0x7F, -1, 1}, {5, 0, 0x80, -1, 0}, {5, 1, 0x00, -1, 0},
        {5, 0x40, 0x00, -1, 0}, {7, 0, 0x00, -1, 1}, {7, 0, 0x81, -1, 0}, {7, 2, 0x00, -1, 0},
        {6, -1, -1, 0x0E, 1}, {6, -1, -1, 0x0F, 1}, {6, -1, -1, 0x0C, 0}, {6, -1, -1, 0x06, 0},
        {6, -1, -1, 0x00, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " r40 " + std::to_string(c.r40) + " r01 " +
                     std::to_string(c.r01) + " r00 " + std::to_string(c.r00));
        // The chip type is set before open(), and each row gets a fresh camera, so no row depends
        // on the one before it.
        configure(c.type);
        kz_board_set_int("sns1.reg40", c.r40);
        kz_board_set_int("sns1.reg01", c.r01);
        kz_board_set_int("sns1.reg00", c.r00);
        TCameraEx *cam = open();
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(GetSensorDecodeStatus(cam), c.want);
        DestroyExtCamera(cam);
    }
}

TEST_F(CameraEx, DecoderSignalWithoutReadOperationOrForUnknownChip)
{
    TCameraEx *cam = open();
    ASSERT_NE(cam, nullptr);
    plug(true);
    // Establishes that the signal reads 1 first, so the 0 further down can only come from the
    // removed read operation.
    EXPECT_EQ(GetSensorDecodeStatus(cam), 1);
    // The driver library the sensor layer loaded, beside the camera library.
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&CreateExtCamera), &info), 0);
    std::string dir = info.dli_fname;
    dir = dir.substr(0, dir.rfind('/') + 1);
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so the object
    // patched below is the very one the sensor layer uses, not a second copy.
    void *lib = dlopen((dir + "libsns_tp9950.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto *obj = static_cast<KZ_SNS_OBJ_T *>(dlsym(lib, "gSnstp9950Obj"));
    ASSERT_NE(obj, nullptr);
    auto saved = obj->pfn_sensor_read_register;
    obj->pfn_sensor_read_register = nullptr;
    EXPECT_EQ(GetSensorDecodeStatus(cam), 0);
    // The driver object is shared by the whole process, so the pointer must be restored before
    // later cameras read registers through it.
    obj->pfn_sensor_read_register = saved;
    dlclose(lib);
    EXPECT_TRUE(log->contains("sensor [pfn_sensor_read_register] is null"));
    DestroyExtCamera(cam);

    // A camera sensor on the rear pipe is no decoder.
    configure(4);
    cam = open();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(GetSensorDecodeStatus(cam), 0);
    EXPECT_TRUE(log->contains("No matching back camera chip found!"));
    DestroyExtCamera(cam);

    EXPECT_EQ(GetSensorDecodeStatus(nullptr), 0);
    // A real object of another type, passed under a cast, shows that the call checks the type at
    // run time.
    TFrmMonitor *other = CreateFrmMonitor(4, "other");
    EXPECT_EQ(AddCameraExSink(reinterpret_cast<TCameraEx *>(other), 0, Sink::cb, nullptr), 0);
    EXPECT_TRUE(log->contains("is not type: TCameraEx."));
    DestroyFrmMonitor(other);
}

TEST_F(CameraEx, SinksGoAtTheHeadAndOnlyListZeroIsFed)
{
    // Stands for the front camera's first frame; until this status is set the rear camera delivers
    // nothing and the wait below would time out.
    SetCamStatus(1, 1);
    TCameraEx *cam = open();
    ASSERT_NE(cam, nullptr);
    std::vector<int> order;
    Sink first, second, other;
    first.order = second.order = &order;
    first.tag = 1;
    second.tag = 2;
    // With 5 and -2 refused, the bounds are tested on both sides; -1 is accepted further down as
    // "all lists".
    EXPECT_EQ(AddCameraExSink(cam, 5, Sink::cb, &first), 0);
    EXPECT_TRUE(log->contains("Add media data sink, type out of range: 5/5."));
    EXPECT_EQ(AddCameraExSink(cam, -2, Sink::cb, &first), 0);
    ASSERT_EQ(AddCameraExSink(cam, 0, Sink::cb, &first), 1);
    ASSERT_EQ(AddCameraExSink(cam, 0, Sink::cb, &second), 1);
    ASSERT_EQ(AddCameraExSink(cam, 3, Sink::cb, &other), 1);
    ASSERT_EQ(StartExtCamera(cam), 1);
    EXPECT_EQ(StartExtCamera(cam), 1) << "a running thread counts as started";
    EXPECT_EQ(IsExtCameraStart(cam), 1);
    // Eighteen deliveries cover the 16 of the replay and two ordinary pictures, so the order is
    // checked for both. `first` is served last, so its count implies that `second` has had as
    // many.
    ASSERT_TRUE(kztest::waitUntil([&] { return first.count() >= 18; }, 120000));
    StopExtCamera(cam);
    EXPECT_EQ(IsExtCameraStart(cam), 0);
    ASSERT_GE(order.size(), 2u);
    for (size_t i = 0; i + 1 < order.size(); i += 2) {
        EXPECT_EQ(order[i], 2) << "the newest sink is served first";
        EXPECT_EQ(order[i + 1], 1);
    }
    EXPECT_EQ(other.count(), 0u) << "only sink list 0 carries frames";
    // -1 reaches every list, and removal takes the pair from all of them.
    Sink all;
    EXPECT_EQ(AddCameraExSink(cam, -1, Sink::cb, &all), 1);
    EXPECT_EQ(DelCameraExSink(cam, Sink::cb, &all), 1);
    EXPECT_EQ(DelCameraExSink(cam, Sink::cb, &first), 1);
    DestroyExtCamera(cam);
}

// The first 15 frames only leave their stamps; the 16th picture goes out 16
// times with the stamps of frames 1 to 16, its reference count counting
// down, and the frames after it go out once each.
TEST_F(CameraEx, HeldBackFramesAreReplayedWithTheFirstPicture)
{
    SetCamStatus(1, 1);
    TCameraEx *cam = open();
    ASSERT_NE(cam, nullptr);
    Sink s;
    ASSERT_EQ(AddCameraExSink(cam, 0, Sink::cb, &s), 1);
    ASSERT_EQ(StartExtCamera(cam), 1);
    ASSERT_TRUE(kztest::waitUntil([&] { return s.count() >= 20; }, 120000));
    StopExtCamera(cam);
    std::vector<Seen> v;
    {
        std::lock_guard<std::mutex> g(s.mu);
        v = s.seen;
    }
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE("delivery " + std::to_string(i));
        EXPECT_EQ(v[i].vir, v[0].vir) << "one picture";
        // Runs from 16 on the first delivery down to 1 on the last, one reference being used up
        // per replayed stamp.
        EXPECT_EQ(v[i].ref, 16 - i) << "the references that keep it alive";
        if (i > 0) {
            EXPECT_GT(v[i].seq, v[i - 1].seq);
            EXPECT_GT(v[i].pts, v[i - 1].pts);
        }
    }
    char first[128];
    snprintf(first, sizeof first, "[QS][R]First frame PTS is: %llu, SeqNo: %llu, Skip: 0.",
             static_cast<unsigned long long>(v[0].pts), static_cast<unsigned long long>(v[0].seq));
    EXPECT_TRUE(log->contains(first)) << "the replay starts with the stamps of the first frame";
    // The index counts from zero, so 14 is the last of the 15 held-back frames.
    EXPECT_TRUE(log->contains("Fill frame 14, PTS: "));
    for (size_t i = 16; i < v.size(); ++i) {
        EXPECT_NE(v[i].vir, 0u);
        EXPECT_EQ(v[i].ref, 1);
        EXPECT_GT(v[i].seq, v[i - 1].seq);
    }
    for (const Seen &e : v) {
        EXPECT_EQ(e.type, MF_TYPE_REAR);
        EXPECT_EQ(e.fmt, KZ_FORMAT_YUV420_SEMIPLANAR);
        EXPECT_EQ(e.w, 1920u);
        EXPECT_EQ(e.h, 1080u);
        EXPECT_EQ(e.stride, 1920u);
        EXPECT_EQ(e.width, 1920u) << "the sensor frame's first stride";
        EXPECT_EQ(e.stream, 3);
        EXPECT_EQ(e.pipe, 1u);
    }
    KZ_VIN_CHN_COUNTS_T c = sns();
    // For example, 20 deliveries are 16 of one picture plus 4 more, so 5 pictures; with the 15
    // held back that makes 20 sensor frames.
    EXPECT_GE(c.u64Gets, v.size()) << "15 held back, then one per delivered picture";
    EXPECT_EQ(c.u64Gets, c.u64Releases) << "every sensor frame back to pipe 1, channel 0";
    EXPECT_EQ(c.u32Out, 0u);
    DestroyExtCamera(cam);
}

TEST_F(CameraEx, NoPoolAndNoFramesBeforeTheFrontCamerasFirstFrame)
{
    TCameraEx *cam = open();
    ASSERT_NE(cam, nullptr);
    Sink s;
    ASSERT_EQ(AddCameraExSink(cam, 0, Sink::cb, &s), 1);
    ASSERT_EQ(StartExtCamera(cam), 1);
    // Twenty-five frames are well past the 15 held back at every start, so the silence checked
    // next is due to the missing front camera status alone.
    ASSERT_TRUE(kztest::waitUntil([&] { return sns().u64Gets >= 25; }, 120000));
    EXPECT_EQ(s.count(), 0u);
    EXPECT_EQ(GetRearPoolID(cam), KZ_INVALID_POOLID);
    EXPECT_EQ(GetRearPoolSize(cam), 0u);
    EXPECT_FALSE(log->contains("Create pool for rear camera success"));
    EXPECT_EQ(GetCamStatus(0), 1) << "the rear camera is present";

    SetCamStatus(1, 1);
    ASSERT_TRUE(kztest::waitUntil([&] { return s.count() >= 17; }, 120000));
    StopExtCamera(cam);
    EXPECT_EQ(GetCamStatus(0), 0);
    EXPECT_NE(GetRearPoolID(cam), KZ_INVALID_POOLID);
    // 1920 x 1080 x 2 bytes.
    EXPECT_EQ(GetRearPoolSize(cam), 4147200u);
    std::vector<Seen> v;
    {
        std::lock_guard<std::mutex> g(s.mu);
        v = s.seen;
    }
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(v[i].vir, v[0].vir) << "the replay comes with the first conversion";
    // Entry 14 carries the 15th frame's stamp, while at least 25 frames had been fetched before
    // conversion was allowed, hence the jump.
    EXPECT_GT(v[15].seq, v[14].seq + 5) << "stamps of the first frames, then the converted one's";
    KZ_VIN_CHN_COUNTS_T c = sns();
    EXPECT_EQ(c.u64Gets, c.u64Releases);
    DestroyExtCamera(cam);
}

TEST_F(CameraEx, ConversionBlocksComeBackAfterStop)
{
    SetCamStatus(1, 1);
    TCameraEx *cam = open();
    ASSERT_NE(cam, nullptr);
    Sink s;
    s.keep = 2;
    s.skip = 16; // two pictures of their own, not the replayed one
    ASSERT_EQ(AddCameraExSink(cam, 0, Sink::cb, &s), 1);
    ASSERT_EQ(StartExtCamera(cam), 1);
    ASSERT_TRUE(kztest::waitUntil([&] { return s.count() >= 24; }, 120000));
    StopExtCamera(cam);
    KZ_POOL pool = GetRearPoolID(cam);
    ASSERT_NE(pool, KZ_INVALID_POOLID);
    // The pool is still there after the stop; two of its four blocks are free until release()
    // drops the sink's references.
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(pool), 2u) << "two blocks held by the sink";
    s.release();
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(pool), 4u);
    // A second run replays again and the blocks still come back.
    size_t before = s.count();
    // The sink is already past `skip` and its list is empty, so this run keeps the first two
    // deliveries, both from the replay: two references on one picture.
    ASSERT_EQ(StartExtCamera(cam), 1);
    ASSERT_TRUE(kztest::waitUntil([&] { return s.count() >= before + 17; }, 120000));
    StopExtCamera(cam);
    s.release();
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(pool), 4u);
    KZ_VIN_CHN_COUNTS_T c = sns();
    // The totals span both runs, so a sensor frame lost in either would show here.
    EXPECT_EQ(c.u64Gets, c.u64Releases);
    DestroyExtCamera(cam);
}

} // namespace
