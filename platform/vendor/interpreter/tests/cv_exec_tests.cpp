// What the simulated DMA units compute: boxes moved between DDR and OCM in
// both partitions, chroma descriptors, interval copies and fills, and the
// stream stages against plain loops and against libswscale.
#include <gtest/gtest.h>

#include <cmath>

#include "cv_test_util.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace cvt;

constexpr int32_t kBadModel = static_cast<int32_t>(KZ_NPU_ERR_BAD_MODEL);

double psnr(const Bytes &a, const Bytes &b) {
    EXPECT_EQ(a.size(), b.size());
    double se = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * a.size() / se);
}

// A smooth picture with some detail: gradients and a slow wave.
Bytes picture(int w, int h, int phase) {
    Bytes b(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
                std::lround(128 + 60 * std::sin((x + phase) * 0.35) * std::cos(y * 0.3) + 2 * (x - y)));
    return b;
}

// libswscale's conversion of one picture.
Bytes swscale(const Bytes &src, int w, int h, AVPixelFormat sf, int ow, int oh, AVPixelFormat df,
              int flags, const std::vector<int> &srcStrides, const std::vector<int> &dstStrides,
              size_t outSize, const std::vector<size_t> &srcPlanes, const std::vector<size_t> &dstPlanes) {
    SwsContext *c = sws_getContext(w, h, sf, ow, oh, df, flags, nullptr, nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    Bytes out(outSize);
    const uint8_t *sp[4] = {};
    uint8_t *dp[4] = {};
    int ss[4] = {}, ds[4] = {};
    for (size_t i = 0; i < srcPlanes.size(); ++i) {
        sp[i] = src.data() + srcPlanes[i];
        ss[i] = srcStrides[i];
    }
    for (size_t i = 0; i < dstPlanes.size(); ++i) {
        dp[i] = out.data() + dstPlanes[i];
        ds[i] = dstStrides[i];
    }
    sws_scale(c, sp, ss, 0, h, dp, ds);
    sws_freeContext(c);
    return out;
}

class CvExecTest : public CvTest {};

TEST_F(CvExecTest, BoxesMoveExactlyInEveryPartition) {
    constexpr int W = 24, H = 10, OW = 20, OH = 8, bx = 3, by = 2, bw = 11, bh = 5, dx = 5, dy = 1;
    Buf a(W * H), b(OW * OH, 0xEE);
    Bytes src = pattern(W * H);
    std::memcpy(a.data, src.data(), src.size());
    struct Case {
        uint32_t hardMode, partition;
        int eu;
        uint32_t base;
    };
    for (const Case &c : {Case{0, 0, 3, 0}, Case{3, 0, 3, 0}, Case{3, 1, 4, 0x200000}}) {
        SCOPED_TRACE(testing::Message() << "hard mode " << c.hardMode << " partition " << c.partition);
        KZ_NPU_HOST_Reset();
        std::memset(b.data, 0xEE, b.size);
        Model m;
        ni::LdCmd *ld = m.add(c.eu)->mutable_ld();
        box(ld->mutable_from_ddr(), a.ddr(by * W + bx), bw, bh, W);
        box(ld->mutable_to_ocm(), 0x40, bw, bh, 16);
        ni::MvCmd *mv = m.add(c.eu)->mutable_mv();
        box(mv->mutable_from_ocm(), 0x40, bw, bh, 16);
        box(mv->mutable_to_ocm(), 0x400, bw, bh, 32);
        ni::StCmd *st = m.add(c.eu)->mutable_st();
        box(st->mutable_from_ocm(), 0x400, bw, bh, 32);
        box(st->mutable_to_ddr(), b.ddr(dy * OW + dx), bw, bh, OW);
        ASSERT_EQ(execute(m, c.hardMode, c.partition), 0);
        Bytes want(OW * OH, 0xEE);
        for (int r = 0; r < bh; ++r)
            for (int k = 0; k < bw; ++k)
                want[(dy + r) * OW + dx + k] = src[(by + r) * W + bx + k];
        EXPECT_EQ(b.bytes(), want);
        for (int r = 0; r < bh; ++r)
            EXPECT_EQ(ocm(c.base + 0x400 + 32 * r, bw), Bytes(src.begin() + (by + r) * W + bx,
                                                             src.begin() + (by + r) * W + bx + bw));
    }
}

TEST_F(CvExecTest, ChromaDescriptorsMoveBothPlanes) {
    // NV12 16 x 8; the box (4, 2, 8, 4) of both planes into OCM and back
    // into another picture.
    constexpr int W = 16, H = 8, x = 4, y = 2, w = 8, h = 4;
    Buf a(W * H * 3 / 2), d(W * H * 3 / 2, 0);
    Bytes src = pattern(a.size, 3);
    std::memcpy(a.data, src.data(), src.size());
    Model m;
    ni::LdCmd *ld = m.add(3)->mutable_ld();
    box(ld->mutable_from_ddr(), a.ddr(y * W + x), w, h, W);
    box(ld->mutable_uv_from_ddr(), a.ddr(W * H + y / 2 * W + x), w, h / 2, W);
    box(ld->mutable_to_ocm(), 0, w, h, w);
    box(ld->mutable_uv_to_ocm(), 0x100, w, h / 2, w);
    ni::StCmd *st = m.add(3)->mutable_st();
    box(st->mutable_from_ocm(), 0, w, h, w);
    box(st->mutable_uv_from_ocm(), 0x100, w, h / 2, w);
    box(st->mutable_to_ddr(), d.ddr(y * W + x), w, h, W);
    box(st->mutable_uv_to_ddr(), d.ddr(W * H + y / 2 * W + x), w, h / 2, W);
    ASSERT_EQ(execute(m), 0);
    Bytes want(d.size, 0);
    for (int r = 0; r < h; ++r)
        for (int k = 0; k < w; ++k)
            want[(y + r) * W + x + k] = src[(y + r) * W + x + k];
    for (int r = 0; r < h / 2; ++r)
        for (int k = 0; k < w; ++k)
            want[W * H + (y / 2 + r) * W + x + k] = src[W * H + (y / 2 + r) * W + x + k];
    EXPECT_EQ(d.bytes(), want);
    EXPECT_EQ(ocm(0x100, w), Bytes(src.begin() + W * H + W + x, src.begin() + W * H + W + x + w));
}

TEST_F(CvExecTest, IntervalCopyAndFill) {
    // Every second row, two pixels of every four, DDR to DDR.
    constexpr int W = 32, H = 8, Hs = 4, N = 2, V = 2;
    Buf a(W * H), d(W / Hs * N * H / V, 0);
    Bytes src = pattern(a.size, 4);
    std::memcpy(a.data, src.data(), src.size());
    Model m;
    ni::LdCmd *ld = m.add(3)->mutable_ld();
    detail(ld->mutable_from_ddr(), a.ddr(), N, {Hs, V * W}, {W / Hs, H / V});
    box(ld->mutable_to_ddr(), d.ddr(), W / Hs * N, H / V, W / Hs * N);
    ASSERT_EQ(execute(m), 0);
    Bytes want;
    for (int r = 0; r < H / V; ++r)
        for (int k = 0; k < W / Hs; ++k)
            for (int j = 0; j < N; ++j)
                want.push_back(src[r * V * W + k * Hs + j]);
    EXPECT_EQ(d.bytes(), want);

    // Fills of a box, 8-bit and 16-bit, with the bytes around it untouched.
    struct Fill {
        int fbit, value, elems;
        uint8_t lo, hi;
    };
    for (const Fill &f : {Fill{8, 0x5A, 10, 0x5A, 0x5A}, Fill{16, 0x1234, 5, 0x34, 0x12}}) {
        SCOPED_TRACE(f.fbit);
        Buf t(16 * 6, 0x11);
        Model fm;
        ni::Cmd *c = fm.add(4);
        box(c->mutable_st()->mutable_to_ddr(), t.ddr(1 * 16 + 2), 10, 3, 16);
        ni::PaddingSubIP *p = stage(c)->mutable_padding();
        p->set_padding_value(f.value);
        p->set_padding_fbit(f.fbit);
        p->set_padding_left(f.elems);
        p->set_padding_top(3);
        p->set_padding_ch(1);
        ASSERT_EQ(execute(fm), 0);
        Bytes want2(16 * 6, 0x11);
        for (int r = 1; r < 4; ++r)
            for (int k = 2; k < 12; ++k)
                want2[r * 16 + k] = (k - 2) % 2 ? f.hi : f.lo;
        EXPECT_EQ(t.bytes(), want2);
    }
}

// One DDR-to-DDR load of `in` (lines of `inLine` bytes) through the stages
// that `add` appends, writing `outLine` bytes of `lines` lines.
Bytes throughStages(const Bytes &in, int inLine, int lines, int outLine, int outLines,
                    const std::function<void(ni::Cmd *)> &add, int32_t *rc = nullptr) {
    Buf a(static_cast<uint32_t>(in.size())), d(static_cast<uint32_t>(outLine * outLines), 0);
    std::memcpy(a.data, in.data(), in.size());
    Model m;
    ni::Cmd *c = m.add(3);
    box(c->mutable_ld()->mutable_from_ddr(), a.ddr(), inLine, lines, inLine);
    box(c->mutable_ld()->mutable_to_ddr(), d.ddr(), outLine, outLines, outLine);
    add(c);
    int32_t r = execute(m);
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(r, 0);
    return d.bytes();
}

uint32_t bitsAt(const Bytes &b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= ((b[(at + i) / 8] >> ((at + i) % 8)) & 1u) << i;
    return v;
}

TEST_F(CvExecTest, PackingStagesAreExact) {
    // 10-bit fields to 16-bit elements and back.
    Bytes raw = pattern(32, 5);
    for (int msb = 0; msb < 2; ++msb) {
        SCOPED_TRACE(msb);
        auto packTo16 = [&](ni::Cmd *c) {
            ni::PackSubIP *p = stage(c)->mutable_pack();
            p->set_pack_bit(10);
            p->set_pack_mode(msb ? ni::MSB : ni::LSB);
        };
        Bytes wide = throughStages(raw, 32, 1, 48, 1, packTo16);
        for (int u = 0; u < 2; ++u)
            for (int i = 0; i < 12; ++i) {
                uint32_t f = bitsAt(raw, u * 128 + i * 10, 10);
                uint32_t e = wide[(u * 12 + i) * 2] | (wide[(u * 12 + i) * 2 + 1] << 8);
                EXPECT_EQ(e, msb ? f << 6 : f) << u << "/" << i;
            }
        Bytes back = throughStages(raw, 32, 1, 32, 1, [&](ni::Cmd *c) {
            packTo16(c);
            ni::UnpackSubIP *u = stage(c)->mutable_unpack();
            u->set_unpack_bit(10);
            u->set_unpack_mode(msb ? ni::MSB : ni::LSB);
        });
        for (size_t bit = 0; bit < 256; ++bit)
            EXPECT_EQ(bitsAt(back, bit, 1), bit % 128 < 120 ? bitsAt(raw, bit, 1) : 0u) << bit;
    }

    // Three-component pixels: widened and narrowed again, and the first
    // byte of each kept (the grey of a 4:4:4 picture).
    Bytes bgr = pattern(48, 6);
    EXPECT_EQ(throughStages(bgr, 48, 1, 48, 1,
                            [](ni::Cmd *c) {
                                stage(c)->mutable_bgr_pack()->set_bgr_pack_bit(8);
                                stage(c)->mutable_bgr_unpack()->set_bgr_unpack_bit(8);
                            }),
              bgr);
    Bytes grey = throughStages(bgr, 48, 1, 16, 1, [](ni::Cmd *c) {
        stage(c)->mutable_bgr_pack()->set_bgr_pack_bit(8);
        ni::ExtractSubIp *e = stage(c)->mutable_extract();
        e->set_in_byte(4);
        e->set_out_byte(1);
        e->set_pos(0);
    });
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(grey[i], bgr[3 * i]);
    Bytes slice = throughStages(bgr, 48, 1, 12, 1, [](ni::Cmd *c) {
        ni::ExtractSubIp *e = stage(c)->mutable_extract();
        e->set_in_byte(8);
        e->set_out_byte(2);
        e->set_pos(4);
    });
    for (int g = 0; g < 6; ++g)
        EXPECT_EQ(Bytes(slice.begin() + 2 * g, slice.begin() + 2 * g + 2),
                  Bytes(bgr.begin() + 8 * g + 4, bgr.begin() + 8 * g + 6));

    // Gain, offset and threshold per 16-bit lane.
    Bytes words = pattern(32, 8);
    Bytes mapped = throughStages(words, 32, 1, 32, 1, [](ni::Cmd *c) {
        ni::AffineSubIP *a = stage(c)->mutable_affine();
        for (int i = 0; i < 4; ++i) {
            a->mutable_affine_k()->add_immediate_values(i == 1 ? 0.5 : 2.0);
            a->mutable_affine_b()->add_immediate_values(-3.0);
            a->mutable_affine_th()->add_immediate_values(40000);
        }
    });
    for (int e = 0; e < 16; ++e) {
        int64_t x = words[2 * e] | (words[2 * e + 1] << 8);
        int64_t y = ((e % 4 == 1 ? 128 : 512) * x - 768) / 256;
        y = std::min<int64_t>(40000, std::max<int64_t>(0, std::min<int64_t>(65535, y)));
        EXPECT_EQ(mapped[2 * e] | (mapped[2 * e + 1] << 8), y) << e;
    }

    // Byte crop: the bubble moves by the stride's remainder per line.
    Bytes lines = pattern(3 * 32, 7);
    Bytes crop = throughStages(lines, 32, 3, 10, 3, [](ni::Cmd *c) {
        ni::ByteCropSubIp *b = stage(c)->mutable_byte_crop();
        b->set_bubble_bytes(3);
        b->set_stride(5);
        b->set_line_num(3);
        b->set_input_valid_bytes(20);
        b->set_output_valid_bytes(10);
    });
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(Bytes(crop.begin() + 10 * r, crop.begin() + 10 * r + 10),
                  Bytes(lines.begin() + 32 * r + (3 + 5 * r) % 16, lines.begin() + 32 * r + (3 + 5 * r) % 16 + 10));
}

void addResize(ni::Cmd *c, const std::function<void(ni::SubIP *)> &resize) {
    stage(c)->mutable_pack()->set_pack_bit(8);
    resize(stage(c));
    stage(c)->mutable_unpack()->set_unpack_bit(8);
}

TEST_F(CvExecTest, AreaResizeAveragesBlocks) {
    constexpr int W = 32, H = 16;
    Bytes src = picture(W, H, 0);
    Bytes got = throughStages(src, W, H, W / 2, H / 2, [](ni::Cmd *c) {
        addResize(c, [](ni::SubIP *s) {
            ni::AreaResizeSubIP *a = s->mutable_area_resize();
            a->set_resize_ch(1);
            a->set_resize_bit(16);
            a->set_resize_w_ratio(0.5f);
            a->set_resize_h_ratio(0.5f);
            a->set_resize_in_w(W);
            a->set_resize_in_h(H);
            a->set_resize_out_w(W / 2);
            a->set_resize_out_h(H / 2);
        });
    });
    Bytes want;
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x)
            want.push_back(static_cast<uint8_t>((src[2 * y * W + 2 * x] + src[2 * y * W + 2 * x + 1] +
                                                 src[(2 * y + 1) * W + 2 * x] + src[(2 * y + 1) * W + 2 * x + 1] + 2) /
                                                4));
    EXPECT_EQ(got, want);
    Bytes sws = swscale(src, W, H, AV_PIX_FMT_GRAY8, W / 2, H / 2, AV_PIX_FMT_GRAY8, SWS_AREA, {W}, {W / 2},
                        want.size(), {0}, {0});
    EXPECT_GT(psnr(got, sws), 30.0);
}

struct Geometry {
    int inW, inH, outW, outH;
    uint32_t wOff, hOff;
    int totIn, totOut, firstOut;
};

// The bilinear sample of the documented geometry and rounding.
Bytes bilinearReference(const Bytes &src, const Geometry &g) {
    auto step = [](int64_t in, int64_t out) -> uint64_t {
        if (in == out)
            return 1ull << 32;
        uint64_t s = (static_cast<uint64_t>(in - 1) << 32) / static_cast<uint64_t>(out - 1);
        return s == (2ull << 32) ? s - 1 : s;
    };
    uint64_t hs = step(g.inW, g.outW);
    uint64_t vs = g.totIn ? step(g.totIn, g.totOut) : step(g.inH, g.outH);
    uint64_t v0 = g.totIn ? (vs * g.firstOut) & 0xFFFFFFFFu : g.hOff;
    auto at = [&](int64_t y, int64_t x) -> int64_t {
        return src[static_cast<size_t>(std::min<int64_t>(y, g.inH - 1) * g.inW + std::min<int64_t>(x, g.inW - 1))];
    };
    Bytes out;
    for (int y = 0; y < g.outH; ++y) {
        uint64_t py = v0 + y * vs;
        int64_t iy = static_cast<int64_t>(py >> 32), fy = iy >= g.inH - 1 ? 0 : (py >> 16) & 0xFFFF;
        for (int x = 0; x < g.outW; ++x) {
            uint64_t px = g.wOff + x * hs;
            int64_t ix = static_cast<int64_t>(px >> 32), fx = ix >= g.inW - 1 ? 0 : (px >> 16) & 0xFFFF;
            int64_t v = at(iy, ix) * (65536 - fx) * (65536 - fy) + at(iy, ix + 1) * fx * (65536 - fy) +
                        at(iy + 1, ix) * (65536 - fx) * fy + at(iy + 1, ix + 1) * fx * fy;
            out.push_back(static_cast<uint8_t>((v + (1ll << 31)) >> 32));
        }
    }
    return out;
}

TEST_F(CvExecTest, BilinearResizeFollowsTheUnitGeometry) {
    // 30 bytes a line: the pack stage delivers 32 elements, the resize uses
    // the first 30.
    const Geometry cases[] = {
        {30, 12, 17, 7, 0, 0, 0, 0, 0},
        {30, 12, 30, 12, 0, 0, 0, 0, 0},              // equal sizes: a copy
        {30, 12, 16, 6, 0x80000000u, 0, 24, 14, 7},   // a tile of a larger picture, sub-pixel start
        {16, 8, 31, 15, 0, 0x40000000u, 0, 0, 0},     // up-scaling with a start offset
        {30, 12, 16, 12, 0x80000000u, 0x80000000u, 0, 0, 0}, // samples past the last pixel
    };
    for (const Geometry &g : cases) {
        SCOPED_TRACE(testing::Message() << g.inW << "x" << g.inH << " -> " << g.outW << "x" << g.outH);
        Bytes src = picture(g.inW, g.inH, 3);
        Bytes got = throughStages(src, g.inW, g.inH, g.outW, g.outH, [&](ni::Cmd *c) {
            addResize(c, [&](ni::SubIP *s) {
                ni::BilinearResizeSubIP *b = s->mutable_bilinear_resize();
                b->set_resize_ch(1);
                b->set_resize_bit(16);
                b->set_resize_in_w(g.inW);
                b->set_resize_in_h(g.inH);
                b->set_resize_out_w(g.outW);
                b->set_resize_out_h(g.outH);
                b->set_resize_w_offset(g.wOff);
                b->set_resize_h_offset(g.hOff);
                if (g.totIn) {
                    b->set_resize_context_tot_ilc(g.totIn);
                    b->set_resize_context_tot_olc(g.totOut);
                    b->add_resize_context_olc_range(g.firstOut);
                    b->add_resize_context_olc_range(g.firstOut + g.outH);
                }
            });
        });
        EXPECT_EQ(got, bilinearReference(src, g));
        if (g.inW == g.outW && g.inH == g.outH && g.wOff == 0) {
            EXPECT_EQ(got, src);
        }
    }
    Bytes src = picture(30, 12, 3);
    Bytes got = bilinearReference(src, cases[0]);
    Bytes sws = swscale(src, 30, 12, AV_PIX_FMT_GRAY8, 17, 7, AV_PIX_FMT_GRAY8, SWS_BILINEAR, {30}, {17},
                        got.size(), {0}, {0});
    EXPECT_GT(psnr(got, sws), 22.0); // corner-to-corner against centre sampling: a sanity bound
}

TEST_F(CvExecTest, YuvChainFrom422To420) {
    // UYVY -> 4:4:4 on the load, 4:4:4 -> NV12 on the move, both planes
    // stored.
    constexpr int W = 32, H = 16;
    Bytes yp = picture(W, H, 0), up = picture(W / 2, H, 5), vp = picture(W / 2, H, 9);
    Bytes uyvy;
    for (int y = 0; y < H; ++y)
        for (int k = 0; k < W / 2; ++k) {
            uyvy.push_back(up[y * W / 2 + k]);
            uyvy.push_back(yp[y * W + 2 * k]);
            uyvy.push_back(vp[y * W / 2 + k]);
            uyvy.push_back(yp[y * W + 2 * k + 1]);
        }
    Buf a(W * H * 2), d(W * H * 3 / 2, 0);
    std::memcpy(a.data, uyvy.data(), uyvy.size());
    Model m;
    ni::Cmd *ld = m.add(3);
    box(ld->mutable_ld()->mutable_from_ddr(), a.ddr(), 2 * W, H, 2 * W);
    box(ld->mutable_ld()->mutable_to_ocm(), 0, 4 * W, H, 4 * W);
    ni::YUVFormatSubIP *f = stage(ld)->mutable_yuv_format();
    f->set_yuv_format_in_w(W);
    f->set_yuv_format_in_h(H);
    f->set_yuv_format_out_w(W);
    f->set_yuv_format_out_h(H);
    f->set_yuv_format_bit(8);
    f->set_yuv_format_func_select(ni::YUVFormatSubIP::YUV42XTO444);
    f->set_yuv_format_42x(ni::YUVFormatSubIP::UYVY);
    const uint32_t B = 4 * W * H;
    ni::Cmd *mv = m.add(3);
    box(mv->mutable_mv()->mutable_from_ocm(), 0, 4 * W, H, 4 * W);
    box(mv->mutable_mv()->mutable_to_ocm(), B, W, H, W);
    box(mv->mutable_mv()->mutable_uv_to_ocm(), B + W * H, W, H / 2, W);
    ni::YUVFormatSubIP *g = stage(mv)->mutable_yuv_format();
    *g = *f;
    g->set_yuv_format_func_select(ni::YUVFormatSubIP::YUV444TO42X);
    g->set_yuv_format_42x(ni::YUVFormatSubIP::NV12);
    ni::StCmd *st = m.add(3)->mutable_st();
    box(st->mutable_from_ocm(), B, W, H * 3 / 2, W);
    box(st->mutable_to_ddr(), d.ddr(), W, H * 3 / 2, W);
    ASSERT_EQ(execute(m), 0);

    Bytes want(yp);
    for (int y = 0; y < H / 2; ++y)
        for (int k = 0; k < W / 2; ++k) {
            want.push_back(static_cast<uint8_t>((up[2 * y * W / 2 + k] + up[(2 * y + 1) * W / 2 + k] + 1) >> 1));
            want.push_back(static_cast<uint8_t>((vp[2 * y * W / 2 + k] + vp[(2 * y + 1) * W / 2 + k] + 1) >> 1));
        }
    EXPECT_EQ(d.bytes(), want);
    Bytes sws = swscale(uyvy, W, H, AV_PIX_FMT_UYVY422, W, H, AV_PIX_FMT_NV12, SWS_POINT, {2 * W}, {W, W},
                        want.size(), {0}, {0, static_cast<size_t>(W * H)});
    EXPECT_GT(psnr(d.bytes(), sws), 35.0);
}

TEST_F(CvExecTest, ColourMatrixTurnsYuvIntoBgr) {
    // NV12 -> 4:4:4 -> BGR (offsets at 8-bit components) -> three bytes a
    // pixel, in one load.
    constexpr int W = 32, H = 16;
    Bytes nv12 = picture(W, H, 1);
    Bytes uv = picture(W, H / 2, 7);
    for (auto &v : uv)
        v = static_cast<uint8_t>(64 + v / 2);
    nv12.insert(nv12.end(), uv.begin(), uv.end());
    const double mat[9] = {1.164, 2.017, 0.0, 1.164, -0.392, -0.813, 1.164, 0.0, 1.596};
    const double off[3] = {-276.8, 135.616, -222.912};
    Buf a(static_cast<uint32_t>(nv12.size())), d(W * H * 3, 0);
    std::memcpy(a.data, nv12.data(), nv12.size());
    Model m;
    ni::Cmd *ld = m.add(3);
    box(ld->mutable_ld()->mutable_from_ddr(), a.ddr(), W, H, W);
    box(ld->mutable_ld()->mutable_uv_from_ddr(), a.ddr(W * H), W, H / 2, W);
    box(ld->mutable_ld()->mutable_to_ddr(), d.ddr(), 3 * W, H, 3 * W);
    ni::YUVFormatSubIP *f = stage(ld)->mutable_yuv_format();
    f->set_yuv_format_in_w(W);
    f->set_yuv_format_in_h(H);
    f->set_yuv_format_bit(8);
    f->set_yuv_format_func_select(ni::YUVFormatSubIP::YUV42XTO444);
    f->set_yuv_format_42x(ni::YUVFormatSubIP::NV12);
    ni::CCMSubIP *c = stage(ld)->mutable_ccm();
    c->set_ccm_bit(8);
    c->set_ccm_h(H);
    c->set_ccm_w(W);
    for (double v : mat)
        c->mutable_ccm_mat33()->add_immediate_values(v);
    for (double v : off)
        c->mutable_ccm_offset()->add_immediate_values(v);
    stage(ld)->mutable_bgr_unpack()->set_bgr_unpack_bit(8);
    ASSERT_EQ(execute(m), 0);

    Bytes got = d.bytes();
    int worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double in[3] = {double(nv12[y * W + x]), double(uv[(y / 2) * W + (x / 2) * 2]),
                            double(uv[(y / 2) * W + (x / 2) * 2 + 1])};
            for (int o = 0; o < 3; ++o) {
                double v = off[o];
                for (int j = 0; j < 3; ++j)
                    v += mat[3 * o + j] * in[j];
                int want = static_cast<int>(std::min(255.0, std::max(0.0, std::trunc(v))));
                worst = std::max(worst, std::abs(want - got[(y * W + x) * 3 + o]));
            }
        }
    EXPECT_LE(worst, 1);
    Bytes sws = swscale(nv12, W, H, AV_PIX_FMT_NV12, W, H, AV_PIX_FMT_BGR24, SWS_POINT, {W, W}, {3 * W},
                        got.size(), {0, static_cast<size_t>(W * H)}, {0});
    EXPECT_GT(psnr(got, sws), 30.0);

    // A matrix of four rows applies its fourth row too.
    Bytes px = pattern(64, 9);
    Bytes four = throughStages(px, 64, 1, 64, 1, [](ni::Cmd *cmd) {
        ni::CCMSubIP *k = stage(cmd)->mutable_ccm();
        k->set_ccm_bit(8);
        k->set_ccm_output_format(ni::CCMSubIP::BGRX);
        for (int i = 0; i < 16; ++i)
            k->mutable_ccm_mat33()->add_immediate_values(i == 3 || i == 6 || i == 9 || i == 12 ? 1.0 : 0.0);
    });
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(Bytes(four.begin() + 4 * p, four.begin() + 4 * p + 4),
                  (Bytes{px[4 * p + 3], px[4 * p + 2], px[4 * p + 1], px[4 * p]}));
}

struct WarpCase {
    const char *name;
    double m[9];
    int interp;
    int c, bit;
    int sx, sy, sw, sh; // source tile in the source picture
    int dx, dy, dw, dh; // destination tile in the destination picture
};

// The documented warp: the source position of each destination pixel.
Bytes warpReference(const Bytes &pic, int picW, const WarpCase &w, int konst) {
    const int s = w.bit / 8, px = w.c * s;
    double m[8]; // as the unit holds them: 32.32 fixed point
    for (int i = 0; i < 8; ++i)
        m[i] = std::trunc(w.m[i] * 4294967296.0) / 4294967296.0;
    Bytes out;
    for (int r = 0; r < w.dh; ++r)
        for (int k = 0; k < w.dw; ++k) {
            double x = w.dx + k, y = w.dy + r;
            double d = m[6] * x + m[7] * y + 1;
            double X = (m[0] * x + m[1] * y + m[2]) / d - w.sx;
            double Y = (m[3] * x + m[4] * y + m[5]) / d - w.sy;
            bool inside = X >= 0 && Y >= 0 && X <= w.sw - 1 && Y <= w.sh - 1;
            for (int ch = 0; ch < w.c; ++ch) {
                auto at = [&](int xx, int yy) {
                    const uint8_t *p = &pic[static_cast<size_t>((w.sy + yy) * picW + w.sx + xx) * px + ch * s];
                    return int64_t(s == 1 ? p[0] : p[0] | (p[1] << 8));
                };
                int64_t v = konst;
                if (inside && w.interp == 1) {
                    v = at(std::min(w.sw - 1, int(X + 0.5)), std::min(w.sh - 1, int(Y + 0.5)));
                } else if (inside) {
                    int x0 = int(X), y0 = int(Y), x1 = std::min(x0 + 1, w.sw - 1), y1 = std::min(y0 + 1, w.sh - 1);
                    int64_t fx = int64_t((X - x0) * 65536), fy = int64_t((Y - y0) * 65536);
                    v = (at(x0, y0) * (65536 - fx) * (65536 - fy) + at(x1, y0) * fx * (65536 - fy) +
                         at(x0, y1) * (65536 - fx) * fy + at(x1, y1) * fx * fy + (1ll << 31)) >> 32;
                }
                out.push_back(static_cast<uint8_t>(v));
                if (s == 2)
                    out.push_back(static_cast<uint8_t>(v >> 8));
            }
        }
    return out;
}

TEST_F(CvExecTest, WarpSamplesTheSourceTileThroughTheMatrix) {
    // Load the source tile, sync, warp on unit 2, sync, store the
    // destination tile: the warp runner's sequence.
    constexpr int PW = 24, PH = 16;
    const WarpCase cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 1, 8, 0, 0, PW, PH, 0, 0, PW, PH},
        {"scale and shift, bilinear", {0.75, 0, 1.25, 0, 0.5, 0.75, 0, 0, 1}, 0, 1, 8, 0, 0, PW, PH, 0, 0, 20, 12},
        {"rotation, nearest, four channels", {0.8, -0.6, 6, 0.6, 0.8, -2, 0, 0, 1}, 1, 4, 8, 0, 0, PW, PH, 0, 0, 16, 12},
        {"perspective, 16-bit", {1, 0.1, 0, 0, 1.2, 0, 0.01, 0.02, 1}, 0, 1, 16, 0, 0, PW, PH, 0, 0, 16, 10},
        {"tiles of larger pictures", {1, 0, 0.5, 0, 1, 0.25, 0, 0, 1}, 0, 2, 8, 6, 3, 12, 9, 5, 2, 8, 6},
    };
    for (const WarpCase &w : cases) {
        SCOPED_TRACE(w.name);
        KZ_NPU_HOST_Reset();
        const int px = w.c * w.bit / 8;
        Bytes pic = pattern(static_cast<size_t>(PW * PH * px), 11);
        Buf a(PW * PH * px), d(w.dw * w.dh * px, 0);
        std::memcpy(a.data, pic.data(), pic.size());
        const uint32_t dstAt = 0x4000;
        Model m;
        ni::Cmd *ld = m.add(3);
        box(ld->mutable_ld()->mutable_from_ddr(), a.ddr((w.sy * PW + w.sx) * px), w.sw * px, w.sh, PW * px);
        box(ld->mutable_ld()->mutable_to_ocm(), 0, w.sw * px, w.sh, w.sw * px);
        m.sync(2, ld);
        ni::Cmd *wc = m.add(2);
        ni::WarpCmd *wp = wc->mutable_warp();
        ni::Input *in = wp->add_inputs();
        box(in->mutable_from_ocm(), 0, w.sw * px, w.sh, w.sw * px);
        in->set_width(w.sw);
        in->set_line_count(w.sh);
        in->set_c(w.c);
        in->set_bit(w.bit);
        box(wp->mutable_output_ocm(), dstAt, w.dw * px, w.dh, w.dw * px);
        wp->set_output_width(w.dw);
        wp->set_output_height(w.dh);
        wp->set_interpolation_type(w.interp ? ni::NEAREST : ni::BILINEAR);
        wp->set_constant_value(77);
        for (double v : w.m)
            wp->mutable_mat33()->add_immediate_values(v);
        for (int v : {w.sx, w.sy, w.sx + w.sw - 1, w.sy + w.sh - 1})
            wp->mutable_src_tile()->add_immediate_values(v);
        wp->mutable_dst_tile()->set_base_x(w.dx);
        wp->mutable_dst_tile()->set_base_y(w.dy);
        wp->mutable_dst_tile()->set_upper_x(w.dx + w.dw - 1);
        wp->mutable_dst_tile()->set_upper_y(w.dy + w.dh - 1);
        m.sync(3, wc);
        ni::Cmd *st = m.add(3);
        box(st->mutable_st()->mutable_from_ocm(), dstAt, w.dw * px, w.dh, w.dw * px);
        box(st->mutable_st()->mutable_to_ddr(), d.ddr(), w.dw * px, w.dh, w.dw * px);
        KZ_NPU_HOST_CV_STATS_T stats{};
        ASSERT_EQ(execute(m, 0, 0, &stats), 0);
        EXPECT_EQ(stats.nHazards, 0u);
        Bytes want = warpReference(pic, PW, w, 77);
        EXPECT_EQ(d.bytes(), want);
        if (std::string(w.name) == "identity") {
            EXPECT_EQ(d.bytes(), pic);
        }
    }
}

TEST_F(CvExecTest, BlendMixesTwoSourcesUnderAMask) {
    // Source 0, source 1 and the mask loaded into OCM, the blend on unit 2
    // after a sync, the result stored after another: the alpha blending
    // runner's sequence, with 16-bit samples and masks as its pack stages
    // leave them, and with 8-bit ones.
    constexpr int W = 12, H = 6;
    struct Case {
        int bit, maskBit, c;
        double ratio1, clip;
    };
    for (const Case &k : {Case{16, 16, 4, 1.0, 65535}, Case{8, 8, 3, 0.5, 200}}) {
        SCOPED_TRACE(k.bit);
        KZ_NPU_HOST_Reset();
        const int s = k.bit / 8, ms = k.maskBit / 8, line = W * k.c * s;
        Bytes s0 = pattern(static_cast<size_t>(line * H), 21), s1 = pattern(static_cast<size_t>(line * H), 22);
        Bytes mask(static_cast<size_t>(W * H * ms), 0);
        for (int i = 0; i < W * H; ++i) {
            int w = (i * 37) % 160; // also past 128: the whole foreground
            if (ms == 2)
                mask[2 * i + 1] = static_cast<uint8_t>(w);
            else
                mask[i] = static_cast<uint8_t>(w);
        }
        Buf a(static_cast<uint32_t>(line * H)), b(static_cast<uint32_t>(line * H)), mb(W * H * ms), d(line * H, 0);
        std::memcpy(a.data, s0.data(), s0.size());
        std::memcpy(b.data, s1.data(), s1.size());
        std::memcpy(mb.data, mask.data(), mask.size());
        const uint32_t at[4] = {0, 0x1000, 0x2000, 0x3000};
        Model m;
        const Buf *src[3] = {&a, &b, &mb};
        ni::Cmd *last = nullptr;
        for (int i = 0; i < 3; ++i) {
            int bytes = i == 2 ? W * ms : line;
            last = m.add(3);
            box(last->mutable_ld()->mutable_from_ddr(), src[i]->ddr(), bytes, H, bytes);
            box(last->mutable_ld()->mutable_to_ocm(), at[i], bytes, H, bytes);
        }
        m.sync(2, last);
        ni::Cmd *bc = m.add(2);
        ni::BlendCmd *bl = bc->mutable_blend();
        for (int i = 0; i < 3; ++i) {
            ni::Input *in = bl->add_inputs();
            int bytes = i == 2 ? W * ms : line;
            box(in->mutable_from_ocm(), at[i], bytes, H, bytes);
            in->set_width(W);
            in->set_line_count(H);
            in->set_c(i == 2 ? 1 : k.c);
            in->set_bit(i == 2 ? k.maskBit : k.bit);
        }
        box(bl->mutable_output_ocm(), at[3], line, H, line);
        bl->set_alpha_mode(1);
        bl->set_mask_frac_bits(7);
        bl->mutable_src_ratio0()->add_immediate_values(1.0);
        bl->mutable_src_ratio1()->add_immediate_values(k.ratio1);
        bl->mutable_mask_ratio0()->add_immediate_values(0.0);
        bl->mutable_mask_ratio1()->add_immediate_values(1.0);
        for (int i = 0; i < 8; ++i) {
            bl->mutable_wbclip()->add_immediate_values(k.clip);
            bl->mutable_src_th()->add_immediate_values(4194303.0);
        }
        m.sync(3, bc);
        ni::Cmd *st = m.add(3);
        box(st->mutable_st()->mutable_from_ocm(), at[3], line, H, line);
        box(st->mutable_st()->mutable_to_ddr(), d.ddr(), line, H, line);
        KZ_NPU_HOST_CV_STATS_T stats{};
        ASSERT_EQ(execute(m, 0, 0, &stats), 0);
        EXPECT_EQ(stats.nHazards, 0u);
        Bytes want;
        auto get = [&](const Bytes &v, int i) { return s == 1 ? v[i] : v[2 * i] | (v[2 * i + 1] << 8); };
        const int64_t r1 = std::llround(k.ratio1 * 256);
        for (int p = 0; p < W * H; ++p) {
            int64_t w = std::min<int64_t>(128, ms == 2 ? mask[2 * p + 1] : mask[p]);
            for (int ch = 0; ch < k.c; ++ch) {
                int i = p * k.c + ch;
                int64_t v = (get(s0, i) * 256 * w + get(s1, i) * r1 * (128 - w) + (128 << 7)) / (256 << 7);
                v = std::min<int64_t>(static_cast<int64_t>(k.clip), v);
                want.push_back(static_cast<uint8_t>(v));
                if (s == 2)
                    want.push_back(static_cast<uint8_t>(v >> 8));
            }
        }
        EXPECT_EQ(d.bytes(), want);
    }
}

TEST_F(CvExecTest, FmaArithmeticFollowsTheCrossbar) {
    // Two operand tiles in OCM, one MV whose FMA stage writes the result.
    using CB = ni::CrossBar;
    struct Wire {
        CB::Left l;
        CB::Right r;
        float k;
    };
    struct Case {
        const char *name;
        ni::BitType a, b, out;
        int repeat; // of channel 1's elements
        std::vector<Wire> wires;
        std::function<float(float, float)> f;
    };
    const Case cases[] = {
        {"scale", ni::UINT8, ni::UINT8, ni::UINT16, 0,
         {{CB::Mult0, CB::Ch0, 0}, {CB::Mult1, CB::Const, 1.5f}, {CB::FMA0_l, CB::Mult, 0}},
         [](float a, float) { return a * 1.5f; }},
        {"scale and offset, negative results", ni::UINT8, ni::UINT8, ni::INT16, 0,
         {{CB::Mult0, CB::Ch0, 0}, {CB::Mult1, CB::Const, -130.5f}, {CB::Add0, CB::Mult, 0},
          {CB::Add1, CB::Const, 7.75f}, {CB::FMA0_l, CB::Add, 0}},
         [](float a, float) { return a * -130.5f + 7.75f; }},
        {"difference", ni::UINT16, ni::UINT16, ni::INT16, 0,
         {{CB::Add0, CB::Ch0, 0}, {CB::Add1, CB::Ch1, 0}, {CB::FMA0_l, CB::Sub, 0}},
         [](float a, float b) { return a - b; }},
        {"product saturated", ni::UINT8, ni::UINT8, ni::UINT8, 0,
         {{CB::Mult0, CB::Ch0, 0}, {CB::Mult1, CB::Ch1, 0}, {CB::FMA0_l, CB::Mult, 0}},
         [](float a, float b) { return a * b; }},
        {"quotient", ni::INT8, ni::UINT8, ni::FLOAT32, 0,
         {{CB::Div0, CB::Ch0, 0}, {CB::Div1, CB::Ch1, 0}, {CB::FMA0_l, CB::Div, 0}},
         [](float a, float b) { return a / b; }},
        {"weighted by a stretched mask", ni::UINT16, ni::UINT16, ni::UINT16, 4,
         {{CB::Add0, CB::Const, 128.f}, {CB::Add1, CB::Ch1, 0}, {CB::Mult0, CB::Sub, 0},
          {CB::Mult1, CB::Ch0, 0}, {CB::Div0, CB::Mult, 0}, {CB::Div1, CB::Const, 128.f}, {CB::FMA0_l, CB::Div, 0}},
         [](float a, float m) { return (128.f - m) * a / 128.f; }},
        {"square", ni::FLOAT32, ni::FLOAT32, ni::FLOAT32, 0,
         {{CB::Mult0, CB::Ch0, 0}, {CB::FMA0_l, CB::Square, 0}}, [](float a, float) { return a * a; }},
    };
    auto bytesOf = [](ni::BitType t) { return t == ni::FLOAT32 ? 4 : t == ni::UINT16 || t == ni::INT16 ? 2 : 1; };
    auto value = [&](const Bytes &v, size_t i, ni::BitType t) -> float {
        switch (t) {
        case ni::UINT8: return v[i];
        case ni::INT8: return static_cast<int8_t>(v[i]);
        case ni::UINT16: return static_cast<uint16_t>(v[2 * i] | (v[2 * i + 1] << 8));
        case ni::INT16: return static_cast<int16_t>(v[2 * i] | (v[2 * i + 1] << 8));
        default: {
            float f;
            std::memcpy(&f, &v[4 * i], 4);
            return f;
        }
        }
    };
    constexpr int N = 64;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KZ_NPU_HOST_Reset();
        const int na = N * bytesOf(k.a), nb = (k.repeat ? N / k.repeat : N) * bytesOf(k.b);
        Bytes a = pattern(static_cast<size_t>(na), 31), b = pattern(static_cast<size_t>(nb), 32);
        if (k.a == ni::FLOAT32 || k.b == ni::FLOAT32)
            for (int i = 0; i < N; ++i) {
                float x = (i - 20) * 0.375f;
                std::memcpy(&a[4 * i], &x, 4);
                std::memcpy(&b[4 * i], &x, 4);
            }
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = b[i] == 0 ? 1 : b[i]; // no division by zero
        ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0, a.data(), na), 0);
        ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0x1000, b.data(), nb), 0);
        Model m;
        ni::Cmd *c = m.add(3);
        const int no = N * bytesOf(k.out);
        box(c->mutable_mv()->mutable_to_ocm(), 0x2000, no / 4, 4, no / 4);
        ni::FMASubIP *f = stage(c)->mutable_fma();
        ni::InputStream *s0 = f->add_input_stream();
        box(s0->mutable_from_ocm(), 0, na / 4, 4, na / 4);
        s0->set_split_details(1);
        s0->set_data_mode(k.a);
        ni::InputStream *s1 = f->add_input_stream();
        box(s1->mutable_from_ocm(), 0x1000, nb, 1, nb);
        s1->set_data_mode(k.b);
        if (k.repeat) {
            s1->mutable_broad_info()->set_pixel_repeat_num(k.repeat);
            s1->mutable_broad_info()->set_data_mode(k.b);
        }
        for (int i = 0; i < 2; ++i)
            f->add_input_stream()->set_split_details(-1);
        for (const Wire &w : k.wires) {
            CB *x = f->add_crossbar_list();
            x->set_left(w.l);
            x->set_right(w.r);
            if (w.r == CB::Const)
                x->add_const_data(w.k);
        }
        f->mutable_res_info()->set_data_mode(k.out);
        f->mutable_res_info()->set_data_num(N);
        ASSERT_EQ(execute(m), 0);
        Bytes got = ocm(0x2000, static_cast<uint32_t>(no));
        for (int i = 0; i < N; ++i) {
            float want = k.f(value(a, i, k.a), value(b, k.repeat ? i / k.repeat : i, k.b));
            float lo = k.out == ni::UINT8 ? 0.f : k.out == ni::INT16 ? -32768.f : 0.f;
            float hi = k.out == ni::UINT8 ? 255.f : k.out == ni::INT16 ? 32767.f : 65535.f;
            if (k.out != ni::FLOAT32)
                want = std::trunc(std::max(lo, std::min(hi, want)));
            EXPECT_EQ(value(got, i, k.out), want) << i;
        }
    }
}

TEST_F(CvExecTest, FmaStatisticsReduceWhatReachesTheStatisticsInput) {
    // Three reductions of 20 16-bit values each, with ties (the first one
    // counts) and negative values.
    using CB = ni::CrossBar;
    using S = ni::Stats;
    constexpr int R = 3, L = 20;
    std::vector<int> v(R * L);
    Bytes in(2 * R * L);
    for (int i = 0; i < R * L; ++i) {
        v[i] = (i * 37) % 23 - 11;
        in[2 * i] = static_cast<uint8_t>(v[i]);
        in[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
    }
    struct Case {
        S::StatsMethod method;
        int abs;
        float scale;
        ni::BitType out;
    };
    const Case cases[] = {{S::SUM, 0, 0.5f, ni::FLOAT32}, {S::SUM, 1, 0, ni::INT16}, {S::MAX, 0, 0, ni::INT16},
                          {S::MIN, 1, 2.f, ni::INT16},    {S::ARGMAX, 0, 0, ni::UINT16}, {S::ARGMIN, 0, 0, ni::UINT16}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "method " << k.method << " abs " << k.abs);
        KZ_NPU_HOST_Reset();
        ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0, in.data(), static_cast<uint32_t>(in.size())), 0);
        Model m;
        ni::Cmd *c = m.add(3);
        const int no = R * (k.out == ni::FLOAT32 ? 4 : 2);
        box(c->mutable_mv()->mutable_to_ocm(), 0x2000, no, 1, no);
        ni::FMASubIP *f = stage(c)->mutable_fma();
        ni::InputStream *s0 = f->add_input_stream();
        box(s0->mutable_from_ocm(), 0, static_cast<int>(in.size()), 1, static_cast<int>(in.size()));
        s0->set_split_details(1);
        s0->set_data_mode(ni::INT16);
        for (int i = 0; i < 3; ++i)
            f->add_input_stream()->set_split_details(-1);
        for (auto [l, r] : {std::pair{CB::FMA1_l, CB::Ch0}, std::pair{CB::FMA0_l, CB::Stats}}) {
            CB *x = f->add_crossbar_list();
            x->set_left(l);
            x->set_right(r);
        }
        ni::Stats *st = f->mutable_stats();
        st->set_input(S::FMA1);
        st->set_method(k.method);
        st->set_abs(k.abs);
        st->add_shape(L);
        st->add_shape(1);
        st->set_times(R);
        st->set_scale(k.scale);
        f->mutable_res_info()->set_data_mode(k.out);
        f->mutable_res_info()->set_data_num(R);
        ASSERT_EQ(execute(m), 0);
        Bytes got = ocm(0x2000, 12);
        for (int r = 0; r < R; ++r) {
            float acc = 0;
            int at = 0;
            for (int j = 0; j < L; ++j) {
                float x = static_cast<float>(k.abs ? std::abs(v[r * L + j]) : v[r * L + j]);
                bool better = k.method == S::MAX || k.method == S::ARGMAX ? x > acc : x < acc;
                if (k.method == S::SUM)
                    acc += x;
                else if (j == 0 || better)
                    acc = x, at = j;
            }
            float want = k.method == S::ARGMAX || k.method == S::ARGMIN ? at : acc * (k.scale ? k.scale : 1);
            float have;
            if (k.out == ni::FLOAT32)
                std::memcpy(&have, &got[4 * r], 4);
            else if (k.out == ni::INT16)
                have = static_cast<int16_t>(got[2 * r] | (got[2 * r + 1] << 8));
            else
                have = static_cast<uint16_t>(got[2 * r] | (got[2 * r + 1] << 8));
            EXPECT_EQ(have, want) << r;
        }
    }
    // EQUAL_VALUE has no configuration on the unit.
    Model m;
    ni::Cmd *c = m.add(3);
    box(c->mutable_mv()->mutable_to_ocm(), 0x2000, 16, 1, 16);
    ni::FMASubIP *f = stage(c)->mutable_fma();
    box(f->add_input_stream()->mutable_from_ocm(), 0, 64, 1, 64);
    f->mutable_stats()->set_method(S::EQUAL_VALUE);
    f->mutable_stats()->set_input(S::FMA1);
    f->mutable_stats()->add_shape(L);
    f->mutable_stats()->add_shape(1);
    f->mutable_stats()->set_times(1);
    EXPECT_EQ(execute(m), kBadModel);
}

TEST_F(CvExecTest, FmaMatrixProductTakesTheCommandsOwnStream) {
    // k A B^T: the MV reads each row of A once per row of B (channel 3, the
    // command's stream), channel 0 all rows of B once per row of A, the
    // statistics sum runs of B's width.
    using CB = ni::CrossBar;
    constexpr int AH = 3, BH = 4, W = 8;
    const float k = 0.5f;
    KZ_NPU_HOST_Reset();
    Bytes a = pattern(AH * 16, 41), b = pattern(BH * 16, 42);
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0, a.data(), static_cast<uint32_t>(a.size())), 0);
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0x1000, b.data(), static_cast<uint32_t>(b.size())), 0);
    Model m;
    ni::Cmd *c = m.add(3);
    detail(c->mutable_mv()->mutable_from_ocm(), 0, W, {0, 16}, {BH, AH});
    box(c->mutable_mv()->mutable_to_ocm(), 0x2000, 4 * AH * BH, 1, 4 * AH * BH);
    ni::FMASubIP *f = stage(c)->mutable_fma();
    ni::InputStream *s0 = f->add_input_stream();
    detail(s0->mutable_from_ocm(), 0x1000, W, {16, 0}, {BH, AH});
    s0->set_data_mode(ni::UINT8);
    for (int i = 0; i < 2; ++i)
        f->add_input_stream()->set_split_details(-1);
    ni::InputStream *s3 = f->add_input_stream();
    s3->set_data_mode(ni::UINT8);
    s3->set_split_details(AH * BH * W);
    for (auto [l, r] : {std::pair{CB::Mult0, CB::Ch0}, std::pair{CB::Mult1, CB::Ch3}, std::pair{CB::FMA1_l, CB::Mult},
                        std::pair{CB::FMA0_l, CB::Stats}}) {
        CB *x = f->add_crossbar_list();
        x->set_left(l);
        x->set_right(r);
    }
    ni::Stats *st = f->mutable_stats();
    st->set_input(ni::Stats::FMA1);
    st->add_shape(W);
    st->add_shape(1);
    st->set_times(AH * BH);
    st->set_scale(k);
    f->mutable_res_info()->set_data_mode(ni::FLOAT32);
    f->mutable_res_info()->set_data_num(AH * BH);
    ASSERT_EQ(execute(m), 0);
    Bytes got = ocm(0x2000, 4 * AH * BH);
    for (int i = 0; i < AH; ++i)
        for (int j = 0; j < BH; ++j) {
            float sum = 0, have;
            for (int n = 0; n < W; ++n)
                sum += static_cast<float>(a[16 * i + n]) * static_cast<float>(b[16 * j + n]);
            std::memcpy(&have, &got[4 * (i * BH + j)], 4);
            EXPECT_EQ(have, sum * k) << i << "," << j;
        }
}

TEST_F(CvExecTest, FmaLookupCurvesLiveInTheUnitsTableSlots) {
    // Channel 0 (16-bit) through a lookup curve into a 16-bit result, on
    // table slot 2 of unit 3.
    using CB = ni::CrossBar;
    constexpr int N = 64;
    auto run = [&](ni::LutType type, const std::vector<int32_t> &data, int replace, bool sign = false) {
        Model m;
        ni::Cmd *c = m.add(3);
        box(c->mutable_mv()->mutable_to_ocm(), 0x2000, 2 * N / 4, 4, 2 * N / 4);
        ni::FMASubIP *f = stage(c)->mutable_fma();
        ni::InputStream *s0 = f->add_input_stream();
        box(s0->mutable_from_ocm(), 0, 2 * N / 4, 4, 2 * N / 4);
        s0->set_split_details(1);
        s0->set_data_mode(sign ? ni::INT16 : ni::UINT16);
        for (int i = 0; i < 3; ++i)
            f->add_input_stream()->set_split_details(-1);
        for (auto [l, r] : {std::pair{CB::IDRC, CB::Ch0}, std::pair{CB::FMA0_l, CB::Drc}}) {
            CB *x = f->add_crossbar_list();
            x->set_left(l);
            x->set_right(r);
        }
        ni::DrcSet *g = f->mutable_drc_set();
        g->set_lut_index(2);
        g->set_lut_replace(replace);
        g->add_select(0);
        g->add_input_sign(sign);
        g->add_output_sign(0);
        ni::DrcData *d = g->add_drc_datas();
        d->set_lut_type(type);
        if (type == ni::INVALID)
            for (int i = 0; i < 16; ++i) {
                d->add_start(4096 * i);
                d->add_step(1u << 24); // 16 entries over 4096
            }
        for (int32_t v : data)
            d->add_lut_data(v);
        f->mutable_res_info()->set_data_mode(ni::UINT16);
        f->mutable_res_info()->set_data_num(N);
        return execute(m);
    };
    KZ_NPU_HOST_Reset();
    Bytes in(2 * N);
    for (int i = 0; i < N; ++i) {
        uint16_t u = static_cast<uint16_t>(i * 1031 + (i == N - 1 ? 65535 - 1031 * (N - 1) : 0));
        in[2 * i] = static_cast<uint8_t>(u);
        in[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0, in.data(), 2 * N), 0);
    std::vector<int32_t> squares, other;
    for (int i = 0; i <= 256; ++i) {
        squares.push_back(std::min(65535, i * i));
        other.push_back(i);
    }
    ASSERT_EQ(run(ni::INVALID, squares, 0), kBadModel); // the slot is empty
    ASSERT_EQ(run(ni::INVALID, squares, 1), 0);
    Bytes want(2 * N);
    for (int i = 0; i < N; ++i) {
        int u = in[2 * i] | (in[2 * i + 1] << 8), k = u / 256, r = u % 256;
        int64_t a = squares[k], b = squares[std::min(256, k + 1)];
        int64_t v = a + (b - a) * r / 256; // b >= a: the floor
        want[2 * i] = static_cast<uint8_t>(v);
        want[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    EXPECT_EQ(ocm(0x2000, 2 * N), want);
    // The table stays in its slot: the next run may use it without loading.
    KZ_NPU_HOST_WriteOcm(0x2000, Bytes(2 * N).data(), 2 * N);
    ASSERT_EQ(run(ni::INVALID, squares, 0), 0);
    EXPECT_EQ(ocm(0x2000, 2 * N), want);
    // A signed index runs from -32768 at the table's start: the same bytes
    // with their top bit flipped, read as signed, give the same curve.
    for (int i = 0; i < N; ++i)
        in[2 * i + 1] ^= 0x80;
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0, in.data(), 2 * N), 0);
    KZ_NPU_HOST_WriteOcm(0x2000, Bytes(2 * N).data(), 2 * N);
    ASSERT_EQ(run(ni::INVALID, squares, 0, true), 0);
    EXPECT_EQ(ocm(0x2000, 2 * N), want);
    for (int i = 0; i < N; ++i)
        in[2 * i + 1] ^= 0x80;
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0, in.data(), 2 * N), 0);
    EXPECT_EQ(run(ni::INVALID, other, 0), kBadModel); // the slot holds another table
    EXPECT_EQ(run(ni::EXP, {}, 0), kBadModel);
    // The built-in decay: exp(0) is the full scale, the far end zero.
    ASSERT_EQ(run(ni::EXP, {}, 1), 0);
    Bytes got = ocm(0x2000, 2 * N);
    EXPECT_EQ(got[0] | (got[1] << 8), 65535);
    EXPECT_EQ(got[2 * N - 2] | (got[2 * N - 1] << 8), 0);
    KZ_NPU_HOST_Reset(); // empties the slots
    EXPECT_EQ(run(ni::EXP, {}, 0), kBadModel);
}

TEST_F(CvExecTest, UnsimulatedStagesAreNamedNotSkipped) {
    int32_t rc = 0;
    throughStages(pattern(32), 32, 1, 32, 1, [](ni::Cmd *c) { stage(c)->mutable_bayer2rggb(); }, &rc);
    EXPECT_EQ(rc, kBadModel);
}

} // namespace
