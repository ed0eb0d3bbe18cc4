// Tapes end to end: numbered pictures and a tone through the encoders, the
// caches and the tapes onto a card with the file index up.
#include <sys/stat.h>

#include <cinttypes>
#include <cmath>

#include "kz_asyn_file.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_videomgr.h"
#include "tape_fixture.h"
#include "tape_internal.h"

using tapetest::FileInfo;
using tapetest::Rig;

namespace {

// Each file starts on a key frame and carries consecutive pictures; the
// files of a stream follow each other without a gap or a repeat.
void expectContiguous(const std::vector<FileInfo> &fs, size_t complete)
{
    for (size_t i = 0; i < fs.size(); ++i) {
        const FileInfo &f = fs[i];
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.codes.empty());
        ASSERT_FALSE(f.keys.empty());
        EXPECT_TRUE(f.keys[0]);
        for (size_t k = 1; k < f.codes.size(); ++k)
            ASSERT_EQ(f.codes[k], f.codes[k - 1] + 1) << "picture " << k;
        if (i > 0) {
            EXPECT_EQ(f.codes.front(), fs[i - 1].codes.back() + 1);
        }
        (void)complete;
    }
}

TEST_F(Rig, LoopRecordingFilesFollowEachOtherOnKeyFrames)
{
    const uint32_t secs = 3;
    configure(secs, KZ_MUX_MP4, 2.0);
    startFront();
    TVideoTape *tape = createPair(TAPE_REC_NORMAL, 0);
    ASSERT_NE(tape, nullptr);
    // Four files opened: three complete ones per stream.
    ASSERT_TRUE(waitFiles(0, 0, 4));
    ASSERT_TRUE(waitFiles(1, 1, 4));
    DestroyVideoTape(tape);
    ASSERT_TRUE(kzsim::waitWriters(20000));

    std::vector<std::string> mains = files("*/F/*"), subs = files("*/S/*");
    ASSERT_GE(mains.size(), 4u);
    ASSERT_GE(subs.size(), 4u);
    for (const auto &set : {std::make_pair(mains, 320u), std::make_pair(subs, 256u)}) {
        std::vector<FileInfo> infos;
        for (const auto &n : set.first)
            infos.push_back(probe(n, set.second, set.second == 320u ? 192u : 144u));
        for (size_t i = 0; i < infos.size(); ++i) {
            const FileInfo &f = infos[i];
            SCOPED_TRACE(f.name);
            EXPECT_NE(f.streams.find("h264,video"), std::string::npos) << f.streams;
            EXPECT_NE(f.streams.find("aac,audio"), std::string::npos) << f.streams;
            EXPECT_EQ(kztest::run("ffmpeg -nostdin -v error -i '" + f.path + "' -f null - 2>&1"), "");
            // Complete files last the recording period: the duration and 45 ms
            // (a loaded machine may skip a picture at either end).
            if (i + 1 < infos.size()) {
                ASSERT_GE(f.pts.size(), 2u);
                EXPECT_NEAR(f.pts.back() - f.pts.front() + 1.0 / 30, secs + 0.045, 0.15);
            }
        }
        expectContiguous(infos, infos.size() - 1);
    }
    // Every file has its row with the reserved size of the file.
    for (const auto &n : mains) {
        SCOPED_TRACE(n);
        struct stat st {};
        ASSERT_EQ(stat(root->path(n).c_str(), &st), 0);
        const std::string base = n.substr(n.rfind('/') + 1);
        std::string row = sql("SELECT fileSize FROM filetable WHERE fileName LIKE '%" + base + "'");
        ASSERT_FALSE(row.empty()) << sql("SELECT fileName, fileHideName FROM filetable");
        EXPECT_GE(std::stoll(row), int64_t(st.st_size));
    }
    // Sub-stream files carry the recording's thumbnail.
    for (const auto &n : subs) {
        SCOPED_TRACE(n);
        const std::string dims = tapetest::thumbSize(root->path(n), root->path("/tmp"));
        EXPECT_TRUE(!dims.empty() && isdigit(static_cast<unsigned char>(dims[0]))) << dims;
    }
}

} // namespace
