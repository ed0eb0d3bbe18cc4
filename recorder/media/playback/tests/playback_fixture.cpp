/*
 * Brings the system library and the media-frame pool up before each test and takes them down after
 * it, counting what was left behind. In between, the sink's callback turns frames into tightly
 * packed pictures and wakes tests waiting on its mutex and condition variable. A test that lets
 * the sink keep frames has to release them before teardown, which expects none outstanding. The
 * remaining helpers prepare inputs and pools and work on plain byte vectors, sharing no state with
 * the sink.
 */
#include "playback_fixture.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kz_common.h"
#include "kz_sensor.h"
#include "kz_sys.h"
#include "kz_test_inputs.h"

namespace playtest {

void PlayFixture::SetUp()
{
    root_.reset(new kztest::TempRoot);
    root_->mkdirs("/mnt/sd/Normal");
    root_->mkdirs("/opt/dashcam/sounds");
    ASSERT_EQ(KZ_SYS_Init(), 0);
    ASSERT_EQ(InitMFPool(), 1);
    // Read with the frame pool already up, and compared in TearDown before the pool goes, so the
    // pool's own allocations cannot show as a leak.
    memBefore_ = GetMemOutstanding();
}

void PlayFixture::TearDown()
{
    EXPECT_EQ(GetMFOutstanding(), 0);
    EXPECT_EQ(GetMemOutstanding(), memBefore_);
    UninitMFPool();
    KZ_SYS_USAGE_T u;
    // Read between the pool's end and the library's: blocks the pool held must be back by now.
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32PoolBlocks, 0u);
    EXPECT_EQ(u.u32MemBlocks, 0u);
    KZ_SYS_Deinit();
    root_.reset();
}

int PictureSink::cb(MediaFrame *mf, void *ctx)
{
    auto *s = static_cast<PictureSink *>(ctx);
    Picture p;
    const KZ_VIDEO_FRAME_T &v = mf->desc.stVFrame;
    p.width = v.u32Width;
    p.height = v.u32Height;
    p.type = mf->nType;
    p.pts = v.u64PTS;
    if (s->copy && v.u64PhyAddr[0] && v.u32PicStride[0]) {
        // Mapped through the physical address, as a consumer of any
        // producer's picture reads it.
        const uint32_t stride = v.u32PicStride[0];
        // A zero chroma stride or address means the usual NV12 layout: same stride, chroma right
        // behind luma. With stride 576 and height 960, chroma starts 552960 bytes after luma.
        const uint32_t uvStride = v.u32PicStride[1] ? v.u32PicStride[1] : stride;
        const uint64_t uvPhys = v.u64PhyAddr[1] ? v.u64PhyAddr[1] : v.u64PhyAddr[0] + (uint64_t)stride * v.u32Height;
        kz::SysMapping y(v.u64PhyAddr[0], (uint64_t)stride * v.u32Height);
        kz::SysMapping uv(uvPhys, (uint64_t)uvStride * (v.u32Height / 2));
        // If either plane can't be mapped, nv12 stays empty but the picture is still recorded and
        // counted.
        if (y.get() && uv.get()) {
            for (uint32_t r = 0; r < v.u32Height; ++r)
                p.nv12.insert(p.nv12.end(), y.get() + (size_t)r * stride, y.get() + (size_t)r * stride + v.u32Width);
            for (uint32_t r = 0; r < v.u32Height / 2; ++r)
                p.nv12.insert(p.nv12.end(), uv.get() + (size_t)r * uvStride,
                              uv.get() + (size_t)r * uvStride + v.u32Width);
        }
    }
    // Taken only now, so the pixel copy above doesn't hold up a test that is counting or waiting.
    std::lock_guard<std::mutex> g(s->mu);
    s->pics.push_back(std::move(p));
    int kept = 0;
    // The extra reference belongs to the sink until releaseAll; with keep at 0 no frame is held.
    if (s->kept.size() < s->keep) {
        MFAddRef(mf, 1);
        s->kept.push_back(mf);
        kept = 1;
    }
    s->cv.notify_all();
    return kept;
}

size_t PictureSink::count()
{
    std::lock_guard<std::mutex> g(mu);
    return pics.size();
}

bool PictureSink::waitCount(size_t n, int ms)
{
    std::unique_lock<std::mutex> lk(mu);
    // Counts all pictures since the sink was made, so ones that came before the call satisfy it at
    // once.
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pics.size() >= n; });
}

void PictureSink::releaseAll()
{
    std::deque<MediaFrame *> k;
    {
        // The frames are taken out under the lock and freed after it, so MFFree never runs with mu
        // held.
        std::lock_guard<std::mutex> g(mu);
        k.swap(kept);
    }
    for (MediaFrame *mf : k)
        MFFree(mf);
}

bool makeInput(const kztest::TempRoot &root, const std::string &args, const std::string &name,
               const std::string &devPath)
{
    // Straight from the run's shared input into this case's root: a copy
    // through a file named after the input would be shared by the cases that
    // use the same name, one truncating it while another reads it.
    const size_t slash = devPath.rfind('/');
    root.mkdirs(devPath.substr(0, slash));
    return kztest::ffmpegInput(args, root.path(devPath));
}

std::vector<std::vector<uint8_t>> splitAccessUnits(const std::vector<uint8_t> &es)
{
    std::vector<size_t> starts;
    // Type 9 is the access-unit delimiter. Only four-byte start codes match, and the bound keeps
    // the header byte at i + 4 inside the data.
    for (size_t i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 && (es[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> aus;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit runs up to the next delimiter, the last one to the end; bytes before the first
        // delimiter are dropped, and without any the result is empty.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        aus.emplace_back(es.begin() + (long)starts[k], es.begin() + (long)end);
    }
    return aus;
}

bool initGroupOutputPool()
{
    KZ_POOL_FLOORPLAN_T plan;
    std::memset(&plan, 0, sizeof plan);
    KZ_POOL_CONFIG_T c;
    std::memset(&c, 0, sizeof c);
    c.u64MetaSize = 4096;
    c.u64BlkSize = 576 * 960 * 3 / 2; // the group rounds its width up to 576
    c.u32BlkCnt = 8;
    std::strcpy(c.szPartitionName, "anonymous");
    return BuffPoolInit(&plan, AddPool2Plan(&plan, 0, &c)) == 1;
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // Planes that can't be compared score 0, so a minimum-quality check fails on them.
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = (double)a[i] - b[i];
        se += d * d;
    }
    if (se == 0)
        return 1000;
    // If every byte is off by 10, se / size is 100 and the result about 28.1 dB.
    return 10 * std::log10(255.0 * 255.0 * (double)a.size() / se);
}

std::vector<uint8_t> readBytes(const std::string &path)
{
    // A file that can't be opened gives an empty vector, so callers check the size.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace playtest
