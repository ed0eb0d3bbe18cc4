// The wrappers give FFmpeg's results: codes of failures, "try again" while a
// decoder fills, and a whole first-frame road through a filter graph and the
// scaler.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kz_av.h"
#include "kz_test.h"
#include "kz_test_inputs.h"

namespace {

// Makes FFmpeg fail in known ways, then drives one picture through demuxer, decoder, filter graph
// and scaler. The failure test needs no media, while the second test encodes a ten-frame 320x240
// clip under the test's temporary root and opens it by the returned path. Each stage there takes
// its size, pixel format and time base from the stage before, so the calls must stay in that
// order. Fatal assertions stand where the next step would use a pointer or context that the failed
// step did not prepare.
std::string clip(kztest::TempRoot &root)
{
    std::string out = root.path("/clip.mp4");
    EXPECT_TRUE(kztest::ffmpegInput("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v libx264 -g 10 "
                                    "-pix_fmt yuv420p",
                                    out));
    return out;
}

TEST(AvWrappers, FailuresKeepTheLibrarysCodes)
{
    kztest::TempRoot root;
    AVFormatContext *fmt = nullptr;
    EXPECT_EQ(AVFormatOpenInput(&fmt, root.path("/missing.mp4").c_str(), nullptr, nullptr), AVERROR(ENOENT));
    EXPECT_EQ(fmt, nullptr);
    char text[64];
    EXPECT_EQ(AVStrerror(AVERROR(ENOENT), text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("No such file"), std::string::npos) << text;
    EXPECT_EQ(AVFilterGetByName("no-such-filter"), nullptr);
    EXPECT_EQ(AVCodecFindDecoder(AV_CODEC_ID_NONE), nullptr);
    EXPECT_STREQ(AVCodecGetName(AV_CODEC_ID_H264), "h264");
    EXPECT_STREQ(AVGetMediaTypeString(AVMEDIA_TYPE_AUDIO), "audio");

    // a description that does not parse is refused with the parser's code
    AVFilterGraph *graph = AVFilterGraphAlloc();
    ASSERT_NE(graph, nullptr);
    AVFilterInOut *in = nullptr, *out = nullptr;
    // The filter name is valid but the direction is not, so the refusal comes from parsing the
    // option. Both list heads go in by address because the parser may change them; freeing a null
    // list is harmless.
    EXPECT_LT(AVFilterGraphParsePtr(graph, "transpose=nowhere", &in, &out, nullptr), 0);
    AVFilterInoutFree(&in);
    AVFilterInoutFree(&out);
    AVFilterGraphFree(&graph);
    EXPECT_EQ(graph, nullptr);
}

TEST(AvWrappers, FirstFrameThroughGraphAndScaler)
{
    kztest::TempRoot root;
    std::string file = clip(root);
    AVFormatContext *fmt = AVFormatAllocContext();
    ASSERT_EQ(AVFormatOpenInput(&fmt, file.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(AVFormatFindStreamInfo(fmt, nullptr), 0);
    // The two -1 arguments ask for no particular stream and no related one. The clip has a single
    // stream, hence index 0.
    int vs = AVFindBestStream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_EQ(vs, 0);
    AVStream *st = fmt->streams[vs];
    const AVCodec *dec = AVCodecFindDecoder(st->codecpar->codec_id);
    ASSERT_NE(dec, nullptr);
    AVCodecContext *ctx = AVCodecAllocContext3(dec);
    ASSERT_GE(AVCodecParametersToContext(ctx, st->codecpar), 0);
    ASSERT_EQ(AVCodecOpen2(ctx, dec, nullptr), 0);

    // the graph: buffer -> rotate right then left -> buffersink
    AVFilterGraph *graph = AVFilterGraphAlloc();
    AVFilterContext *src = nullptr, *sink = nullptr;
    char args[512];
    // The source filter must know the picture's geometry before a frame arrives, here 320x240. An
    // aspect ratio with denominator 0 is passed with 1 instead, so that the text never holds a
    // division by zero.
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ctx->width,
             ctx->height, ctx->pix_fmt, st->time_base.num, st->time_base.den, ctx->sample_aspect_ratio.num,
             ctx->sample_aspect_ratio.den ? ctx->sample_aspect_ratio.den : 1);
    ASSERT_GE(AVFilterGraphCreateFilter(&src, AVFilterGetByName("buffer"), "in", args, nullptr, graph), 0);
    ASSERT_GE(AVFilterGraphCreateFilter(&sink, AVFilterGetByName("buffersink"), "out", nullptr, nullptr, graph), 0);
    // The names are seen from outside the parsed text: the list called outputs holds the source's
    // open output, which feeds the chain's input, and inputs holds the sink's open input. The
    // names are duplicated because freeing the list also frees them.
    AVFilterInOut *outputs = AVFilterInoutAlloc(), *inputs = AVFilterInoutAlloc();
    outputs->name = AVStrdup("in");
    outputs->filter_ctx = src;
    inputs->name = AVStrdup("out");
    inputs->filter_ctx = sink;
    ASSERT_GE(AVFilterGraphParsePtr(graph, "transpose=clock,transpose=2", &inputs, &outputs, nullptr), 0);
    ASSERT_GE(AVFilterGraphConfig(graph, nullptr), 0);
    AVFilterInoutFree(&inputs);
    AVFilterInoutFree(&outputs);

    AVPacket *pkt = AVPacketAlloc();
    AVFrame *frame = AVFrameAlloc(), *filtered = AVFrameAlloc();
    int again = 0, got = 0;
    while (!got && AVReadFrame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vs && AVCodecSendPacket(ctx, pkt) >= 0) {
            int rc = AVCodecReceiveFrame(ctx, frame);
            if (rc == AVERROR(EAGAIN))
                ++again;
            // The keep-reference flag leaves this frame's own reference in place, so it can be
            // released separately below. The sink is asked only after the source has accepted a
            // frame.
            if (rc >= 0 && AVBuffersrcAddFrameFlags(src, frame, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
                AVBuffersinkGetFrame(sink, filtered) >= 0)
                got = 1;
        }
        AVPacketUnref(pkt);
        // The filtered frame keeps its buffers once it is obtained, because the size checks and
        // the scaler read them after the loop.
        if (!got) {
            AVFrameUnref(frame);
            AVFrameUnref(filtered);
        }
    }
    ASSERT_TRUE(got);
    EXPECT_GT(again, 0) << "the decoder takes a few packets before its first frame";
    // rotated right and back: the picture keeps its size
    EXPECT_EQ(filtered->width, 320);
    EXPECT_EQ(filtered->height, 240);

    uint8_t *pic[4] = {};
    int lines[4] = {};
    // Alignment 1 means no padding: 300 pixels of 4 bytes give a 1200-byte row, and 200 rows give
    // 240000 bytes.
    EXPECT_EQ(AVImageAlloc(pic, lines, 300, 200, AV_PIX_FMT_BGRA, 1), 300 * 200 * 4);
    EXPECT_EQ(lines[0], 1200);
    SwsContext *sws = SWSGetContext(filtered->width, filtered->height, AVPixelFormat(filtered->format), 300, 200,
                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    EXPECT_EQ(SWSScale(sws, filtered->data, filtered->linesize, 0, filtered->height, pic, lines), 200);
    // opaque picture, and not one colour
    EXPECT_EQ(pic[0][3], 0xFF);
    // Offset 150 * 4 + 100 * 1200 = 120600 is the pixel at column 150, row 100, compared with the
    // top left one.
    EXPECT_NE(memcmp(pic[0], pic[0] + 150 * 4 + 100 * 1200, 4), 0);
    SWSFreeContext(sws);
    AVFreep(&pic[0]);
    EXPECT_EQ(pic[0], nullptr);

    AVFrameFree(&frame);
    AVFrameFree(&filtered);
    AVPacketFree(&pkt);
    AVFilterGraphFree(&graph);
    AVCodecFreeContext(&ctx);
    AVFormatCloseInput(&fmt);
    EXPECT_EQ(fmt, nullptr);
}

} // namespace
