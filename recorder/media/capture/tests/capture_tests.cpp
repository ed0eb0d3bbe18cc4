// Photo capture against the real file index on a card under a temporary
// root: photo kinds, the content of photos from every source road, the
// sink's keep rule and passes, waits, refusals and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "capture_hooks.h"
#include "kz_capture.h"
#include "kz_common.h"
#include "kz_mfsink.h"
#include "kz_videomgr.h"
#include "photo_check.h"
#include "photo_fixture.h"

using namespace phototest;

namespace {

// One indexed photo.
struct Row {
    int cam;
    std::string path;
    int64_t size, realSize;
};

struct CaptureEnv : PhotoEnv {
    TCapObjt *cap = nullptr;
    void SetUp() override
    {
        PhotoEnv::SetUp();
        cap = CreateCapture();
        ASSERT_NE(cap, nullptr);
    }
    void TearDown() override
    {
        CaptureSetNameFn(nullptr);
        finish();
        PhotoEnv::TearDown();
    }
    // Ends capture and takes the card down: every row is written.
    void finish()
    {
        if (cap) {
            EXPECT_EQ(DestroyCapture(cap), 1);
        }
        cap = nullptr;
        cardDown();
    }
    // A photo request of kind 1 (front), 2 (rear) or 3 (both), as the media
    // module turns it into tasks.
    void request(int kind)
    {
        if (kind & 1)
            AddCaptureTask(cap, 0, 0);
        if (kind & 2)
            AddCaptureTask(cap, 3, 0);
    }
    bool waitPhotos(int n, int ms = 60000) { return kztest::waitUntil([&] { return log->count("Save to file OK.") >= n; }, ms); }
    // After finish(): the index's photo rows, each checked against its file.
    std::vector<Row> rows()
    {
        std::vector<Row> out;
        for (const std::string &line : sqlite(host("/mnt/sd/file.db"),
                                             "SELECT camId, fileName, fileSize, realFileSize FROM filetable "
                                             "WHERE dbType=2 ORDER BY id")) {
            Row r;
            size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
            r.cam = std::stoi(line.substr(0, a));
            r.path = line.substr(a + 1, b - a - 1);
            r.size = std::stoll(line.substr(b + 1, c - b - 1));
            r.realSize = std::stoll(line.substr(c + 1));
            EXPECT_EQ(r.size, fileSize(host(r.path))) << r.path;
            EXPECT_EQ(r.realSize, r.size) << r.path;
            EXPECT_NE(r.path.find(r.cam == 1 ? "/mnt/sd/PHOTO/R/PH" : "/mnt/sd/PHOTO/F/PH"), std::string::npos)
                << r.path;
            out.push_back(r);
        }
        // No photo file on the card without its row.
        int st = 0;
        std::string files = kztest::run("find '" + host("/mnt/sd/PHOTO") + "' -name '*.jpg' | wc -l", &st);
        EXPECT_EQ(std::stoi(files), int(out.size()));
        return out;
    }
};

std::string baseOf(const std::string &path)
{
    // ".../PH<base><camera>.jpg"
    size_t at = path.rfind("/PH");
    return path.substr(at + 3, path.size() - at - 3 - 5);
}

} // namespace

// Kinds 1, 2 and 3 with the rear stream enabled and disabled: one photo per
// enabled camera, the pair of one request shares its name, a request for a
// disabled stream is refused with a log.
TEST_F(CaptureEnv, PhotoKinds)
{
    photosim::Picture front(640, 360), rear(720, 480, KZ_FORMAT_YUV422_INTERLEAVED);
    ASSERT_TRUE(front.ok() && rear.ok());
    front.draw(1);
    rear.draw(2);
    auto producer = std::make_unique<photosim::Producer>(std::vector<photosim::Producer::Source>{{&front, 0}, {&rear, 3}},
                                                         SendMF2Capture, cap, 15);
    struct Case {
        int kind;
        bool rearOn;
        int photos; // made by this request
    } cases[] = {{1, true, 1}, {2, true, 1}, {3, true, 2}, {1, false, 1}, {2, false, 0}, {3, false, 1}};
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.rearOn ? " rear on" : " rear off"));
        EnableCapture(cap, 0);
        if (c.rearOn)
            EnableCapture(cap, 3);
        else
            DisableCapture(cap, 3);
        log->clear();
        request(c.kind);
        EXPECT_EQ(log->contains("Add capture task, parameter error: 3, enable:0."), (c.kind & 2) && !c.rearOn);
        made += c.photos;
        if (c.photos) {
            ASSERT_TRUE(waitPhotos(c.photos)) << "photos of the request";
        }
    }
    producer.reset(); // the producers leave the sink before capture goes
    finish();
    std::vector<Row> r = rows();
    ASSERT_EQ(int(r.size()), made);
    const int want[] = {0, 1, 0, 1, 0, 0};
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(r[i].cam, want[i]) << r[i].path;
    // The pair: same base name, front and rear folders.
    EXPECT_EQ(baseOf(r[2].path), baseOf(r[3].path));
    EXPECT_NE(baseOf(r[1].path), baseOf(r[2].path));
    std::string twin = r[2].path;
    twin.replace(twin.find("/F/"), 3, "/R/");
    twin.replace(twin.size() - 5, 1, "R");
    EXPECT_EQ(twin, r[3].path) << "they differ only in the camera's folder and name part";
}

namespace {

struct BigCapture : CaptureEnv {
    uint32_t maxWidth() const override { return 3840; }
    uint32_t maxHeight() const override { return 2160; }
};

} // namespace

// Photos of every source road: NV12 at 1920 x 1080 and 3840 x 2160, packed
// 4:2:2 through the conversion, a compressed picture through its plain copy.
// Each carries the table's entries, decodes without warnings, embeds a
// 320 x 208 thumbnail and is laid out as SOI, APP1, the encoder's stream.
TEST_F(BigCapture, PhotoContent)
{
    struct Case {
        uint32_t w, h;
        int format;
        int compress;
    } cases[] = {
        {1920, 1080, KZ_FORMAT_YUV420_SEMIPLANAR, 0},
        {3840, 2160, KZ_FORMAT_YUV420_SEMIPLANAR, 0},
        {1920, 1080, KZ_FORMAT_YUV422_INTERLEAVED, 0},
        {1280, 720, KZ_FORMAT_YUV420_SEMIPLANAR, KZ_COMPRESS_MODE_LOSSY},
    };
    EnableCapture(cap, 0);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " format " + std::to_string(c.format));
        photosim::Picture pic(c.w, c.h, c.format);
        ASSERT_TRUE(pic.ok());
        pic.draw(uint32_t(n) * 7);
        ASSERT_EQ(AddCaptureTask(cap, 0, 0), 1);
        MediaFrame *mf = pic.frame(0, uint64_t(n));
        MF_DESC(mf, KZ_VIDEO_FRAME_T)->enCompressMode = c.compress;
        EXPECT_EQ(SendMF2Capture(mf, cap), 1);
        MFFree(mf);
        ASSERT_TRUE(waitPhotos(++n));
        // The frame goes back once the photo is written.
        ASSERT_TRUE(kztest::waitUntil([] { return GetMFOutstanding() == 0; }, 10000));
    }
    finish();
    std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 4u);
    const Position none = {"S", "W", "K", {0, 0, 0}, {0, 0, 0}, 0};
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(r[i].path);
        const std::string file = host(r[i].path);
        expectPhotoEntries(file, true, none);
        std::string diag;
        int w = 0, h = 0;
        EXPECT_TRUE(djpeg(file, &diag, &w, &h)) << diag;
        EXPECT_EQ(diag, "");
        EXPECT_EQ(w, int(cases[i].w));
        EXPECT_EQ(h, int(cases[i].h));
        thumbnailSize(file, &w, &h);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 208);
        std::vector<uint8_t> bytes = readBytes(file);
        const int app1 = app1Length(bytes);
        ASSERT_GT(app1, 2);
        ASSERT_GT(bytes.size(), size_t(app1) + 6);
        EXPECT_EQ(bytes[4 + app1], 0xFF);
        EXPECT_EQ(bytes[5 + app1], 0xDB) << "the encoder's stream follows from its first table on";
        EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
        EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    }
}

namespace {

// A name maker that holds the capture thread inside its pass until the test
// lets it go.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, open = false;
} g_gate;

int gatedName(int type, char *base, int64_t t, int32_t *idx)
{
    std::unique_lock<std::mutex> l(g_gate.mu);
    g_gate.entered = true;
    g_gate.cv.notify_all();
    g_gate.cv.wait(l, [] { return g_gate.open; });
    return MVF_NewFileName(type, base, t, idx);
}

} // namespace

// Two front photos asked for before any frame: the sink keeps two frames
// and refuses a third; each photo is taken in a pass of its own, though the
// two frames arrive while the thread is busy and wake it only once.
TEST_F(CaptureEnv, TwoRequestsBeforeAnyFrame)
{
    photosim::Picture pic(640, 360), rear(640, 360);
    EnableCapture(cap, 0);
    EnableCapture(cap, 3);
    MediaFrame *idle = pic.frame(0, 0);
    EXPECT_EQ(SendMF2Capture(idle, cap), 0) << "no task: the frame is not kept";
    EXPECT_EQ(idle->nRef, 1);
    MFFree(idle);

    // A rear photo holds the thread inside its pass, past stream 0.
    CaptureSetNameFn(gatedName);
    ASSERT_EQ(AddCaptureTask(cap, 3, 0), 1);
    MediaFrame *mf = rear.frame(3, 1);
    EXPECT_EQ(SendMF2Capture(mf, cap), 1);
    MFFree(mf);
    {
        std::unique_lock<std::mutex> l(g_gate.mu);
        ASSERT_TRUE(g_gate.cv.wait_for(l, std::chrono::seconds(30), [] { return g_gate.entered; }));
    }
    ASSERT_EQ(AddCaptureTask(cap, 0, 0), 1);
    ASSERT_EQ(AddCaptureTask(cap, 0, 0), 1);
    for (int i = 1; i <= 3; ++i) {
        pic.draw(uint32_t(i) * 10);
        mf = pic.frame(0, uint64_t(i));
        EXPECT_EQ(SendMF2Capture(mf, cap), i <= 2 ? 1 : 0) << "frame " << i;
        MFFree(mf);
    }
    {
        std::lock_guard<std::mutex> l(g_gate.mu);
        g_gate.open = true;
    }
    g_gate.cv.notify_all();
    ASSERT_TRUE(waitPhotos(3));
    finish();
    std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].cam, 1);
    EXPECT_NE(baseOf(r[1].path), baseOf(r[2].path)) << "one name per pass";
}

// A task whose frame does not come: the wait ends after its tries, or at
// once when the stream is disabled meanwhile; the task is dropped and the
// pass goes on with the next stream.
TEST_F(CaptureEnv, FrameWait)
{
    struct Case {
        bool disable;
        double clockSpeed;
        const char *log;
    } cases[] = {
        {false, 10.0, "timeout happen, no frame:0 to capture, enable:1"},
        // A slow platform clock: the disable surely falls into the wait.
        {true, 0.02, "timeout happen, no frame:0 to capture, enable:0"},
    };
    photosim::Picture rear(640, 360);
    int photos = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        EnableCapture(cap, 0);
        EnableCapture(cap, 3);
        log->clear();
        ASSERT_EQ(AddCaptureTask(cap, 0, 0), 1);
        ASSERT_EQ(AddCaptureTask(cap, 3, 0), 1);
        kz_clock_set_speed(c.clockSpeed);
        MediaFrame *mf = rear.frame(3, 1);
        EXPECT_EQ(SendMF2Capture(mf, cap), 1);
        MFFree(mf);
        if (c.disable) {
            ASSERT_TRUE(log->waitFor("New file name:", 30000));
            DisableCapture(cap, 0);
        }
        ASSERT_TRUE(log->waitFor(c.log, 60000));
        ASSERT_TRUE(waitPhotos(1)) << "the rear photo of the same pass";
        ++photos;
        kz_clock_set_speed(1.0);
        // The front task is gone: a front frame is not kept.
        EnableCapture(cap, 0);
        MediaFrame *f = rear.frame(0, 2);
        EXPECT_EQ(SendMF2Capture(f, cap), 0);
        MFFree(f);
    }
    finish();
    std::vector<Row> r = rows();
    ASSERT_EQ(int(r.size()), photos);
    for (const Row &x : r)
        EXPECT_EQ(x.cam, 1);
}

// Requests and frames outside the streams or for a disabled stream, and a
// wrong object, are refused with their logs; nothing is queued. (The
// object's thread runs under its name.)
TEST_F(CaptureEnv, Refusals)
{
    EXPECT_NE(kztest::run("cat /proc/" + std::to_string(getpid()) + "/task/*/comm").find("KZDC-Capturer\n"),
              std::string::npos);
    photosim::Picture pic(320, 240);
    // Memory that is no object: the guard reads a head in front of it.
    alignas(16) char notAnObject[128] = {};
    TCapObjt *wrong = reinterpret_cast<TCapObjt *>(notAnObject + 64);
    EnableCapture(cap, 0);
    struct Case {
        const char *name;
        int result;
        const char *log;
    };
    auto offer = [&](int stream, void *ctx) {
        MediaFrame *mf = pic.frame(0, 0);
        mf->nStream = stream;
        int r = SendMF2Capture(mf, ctx);
        EXPECT_EQ(mf->nRef, 1);
        MFFree(mf);
        return r;
    };
    const Case cases[] = {
        {"task on stream 5", AddCaptureTask(cap, 5, 0), "Add capture task, parameter error: 5, enable:0."},
        {"task on stream -1", AddCaptureTask(cap, -1, 0), "Add capture task, parameter error: -1, enable:0."},
        {"task on a disabled stream", AddCaptureTask(cap, 1, 0), "Add capture task, parameter error: 1, enable:0."},
        {"enable stream 5", EnableCapture(cap, 5), "param is invalid"},
        {"disable stream -1", DisableCapture(cap, -1), "param is invalid"},
        {"frame of stream 5", offer(5, cap), "Send media frame to capture, stream type error: 5."},
        {"frame without a task", offer(0, cap), ""},
        {"wrong object", AddCaptureTask(wrong, 0, 0), "is not type: TCapObjt."},
        {"frame to a wrong object", offer(0, wrong), "is not type: TCapObjt."},
        {"destroy a wrong object", DestroyCapture(wrong), "is not type: TCapObjt."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, 0);
        if (*c.log) {
            EXPECT_TRUE(log->contains(c.log));
        }
    }
    finish();
    EXPECT_TRUE(rows().empty());
}

// A photo whose encoding fails leaves neither its row nor a file; the next
// photo is taken normally.
TEST_F(CaptureEnv, EncodingFailure)
{
    photosim::Picture tiny(8, 8), pic(640, 360);
    EnableCapture(cap, 0);
    ASSERT_EQ(AddCaptureTask(cap, 0, 0), 1);
    MediaFrame *mf = tiny.frame(0, 1);
    EXPECT_EQ(SendMF2Capture(mf, cap), 1);
    MFFree(mf);
    ASSERT_TRUE(log->waitFor("Save photo to file: /mnt/sd/PHOTO/F/PH", 30000));
    EXPECT_TRUE(log->contains("get jpeg frame fail"));
    ASSERT_EQ(AddCaptureTask(cap, 0, 0), 1);
    mf = pic.frame(0, 2);
    EXPECT_EQ(SendMF2Capture(mf, cap), 1);
    MFFree(mf);
    ASSERT_TRUE(waitPhotos(1));
    finish();
    EXPECT_EQ(rows().size(), 1u);
}

namespace {
int failingName(int, char *, int64_t, int32_t *) { return -1; }
} // namespace

// A pass that cannot make a file name ends and leaves its task and frame;
// the next wake-up takes that photo and the one asked for after it.
TEST_F(CaptureEnv, FileNameFailureKeepsTheTask)
{
    photosim::Picture pic(640, 360);
    EnableCapture(cap, 0);
    CaptureSetNameFn(failingName);
    ASSERT_EQ(AddCaptureTask(cap, 0, 0), 1);
    MediaFrame *mf = pic.frame(0, 1);
    EXPECT_EQ(SendMF2Capture(mf, cap), 1);
    MFFree(mf);
    ASSERT_TRUE(log->waitFor("Create file name fial: -1.", 30000));
    CaptureSetNameFn(nullptr);
    mf = pic.frame(0, 2);
    EXPECT_EQ(SendMF2Capture(mf, cap), 0) << "the task still holds its frame";
    MFFree(mf);
    ASSERT_EQ(AddCaptureTask(cap, 0, 0), 1);
    pic.draw(9);
    mf = pic.frame(0, 3);
    EXPECT_EQ(SendMF2Capture(mf, cap), 1);
    MFFree(mf);
    ASSERT_TRUE(waitPhotos(2));
    finish();
    EXPECT_EQ(rows().size(), 2u);
}

// The demo under a root of its own: front, rear and paired photos, each
// indexed with its size, carrying the table's entries and decoding.
TEST(CaptureDemo, PhotosOfEveryKind)
{
    kztest::TempRoot root; // only its folder: the demo sets its own KZ_ROOT
    int st = 0;
    const std::string out = kztest::run(kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_capture_demo", {root.dir()}) + " 2>&1", &st);
    ASSERT_EQ(st, 0) << out;
    std::vector<std::string> front, rear;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("front: ", 0) == 0)
            front.push_back(line.substr(7));
        else if (line.rfind("rear : ", 0) == 0)
            rear.push_back(line.substr(7));
    }
    ASSERT_EQ(front.size(), 2u) << out;
    ASSERT_EQ(rear.size(), 2u) << out;
    EXPECT_EQ(baseOf(front[1]), baseOf(rear[1])) << "the pair shares its name";
    const std::vector<std::string> rows =
        sqlite(root.dir() + "/mnt/sd/file.db", "SELECT fileName, fileSize FROM filetable WHERE dbType=2 ORDER BY id");
    ASSERT_EQ(rows.size(), 4u);
    for (const std::string &r : rows) {
        const std::string path = root.dir() + r.substr(0, r.find('|'));
        EXPECT_EQ(std::stoll(r.substr(r.find('|') + 1)), fileSize(path)) << r;
    }
    const Position none = {"S", "W", "K", {0, 0, 0}, {0, 0, 0}, 0};
    for (const auto *list : {&front, &rear})
        for (const std::string &p : *list) {
            SCOPED_TRACE(p);
            expectPhotoEntries(p, true, none);
            std::string diag;
            int w = 0, h = 0;
            EXPECT_TRUE(djpeg(p, &diag, &w, &h)) << diag;
            EXPECT_EQ(diag, "");
            EXPECT_EQ(w, list == &front ? 1920 : 1280);
            thumbnailSize(p, &w, &h);
            EXPECT_EQ(w, 320);
            EXPECT_EQ(h, 208);
        }
}
