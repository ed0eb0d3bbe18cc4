// What the simulated DMA units compute: boxes moved between DDR and OCM in
// both partitions, chroma descriptors, interval copies and fills, and the
// stream stages against plain loops and against libswscale.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "cv_test_util.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace cvt;

// The cast gives the code the signed type that `execute` results are held in, so the refusal
// checks below compare an int32_t with an int32_t.
constexpr int32_t kBadModel = static_cast<int32_t>(KZ_NPU_ERR_BAD_MODEL);

// Peak signal-to-noise ratio in decibels for 8-bit data, higher meaning closer. A uniform
// difference of 1 gives 10 log10(65025), about 48.1; the bound of 30 used below allows a
// root-mean-square error of about 8 levels, 35 about 4.5 and 22 about 20.
double psnr(const Bytes &a, const Bytes &b) {
    // A size mismatch is recorded but does not stop the function, which is why the loop is bounded
    // by both sizes.
    EXPECT_EQ(a.size(), b.size());
    double se = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Identical inputs would divide by zero, so they get a fixed 99, above every bound the tests
    // ask for.
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * a.size() / se);
}

// A smooth picture with some detail: gradients and a slow wave.
Bytes picture(int w, int h, int phase) {
    // The slope term 2 (x - y) limits the sizes this can be used with: at 32 x 16 the values lie
    // between 128 - 60 - 30 = 38 and 128 + 60 + 62 = 250. From about 35 columns on the sum may
    // pass 255 and the cast would wrap it, putting hard edges into a picture that the resize
    // comparisons need smooth.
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
    // The scaler is created for one call, with no filters and no extra parameters. `srcPlanes` and
    // `dstPlanes` are byte offsets of the planes inside one contiguous buffer, and run parallel to
    // the stride lists; NV12 of 32 x 16, for example, passes {0, 512} with strides {32, 32}.
    SwsContext *c = sws_getContext(w, h, sf, ow, oh, df, flags, nullptr, nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    Bytes out(outSize);
    // libswscale takes arrays of four planes; the entries a format does not use stay null with
    // stride 0.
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
    // Slice start 0 with height `h` hands over the whole picture in one call, so no scaler state
    // has to carry over between slices.
    sws_scale(c, sp, ss, 0, h, dp, ds);
    sws_freeContext(c);
    return out;
}

// The derived fixture adds nothing to CvTest; it only gives these tests a suite name of their own.
class CvExecTest : public CvTest {};

TEST_F(CvExecTest, BoxesMoveExactlyInEveryPartition) {
    // The box is 11 bytes wide and starts at odd offsets, so neither its start nor its width is a
    // multiple of 16. In the source it begins at byte 2 x 24 + 3 = 51, in the destination at 1 x
    // 20 + 5 = 25.
    constexpr int W = 24, H = 10, OW = 20, OH = 8, bx = 3, by = 2, bw = 11, bh = 5, dx = 5, dy = 1;
    // The destination is filled with 0xEE so that a byte written outside the box shows up in the
    // comparison of the whole buffer.
    Buf a(W * H), b(OW * OH, 0xEE);
    Bytes src = pattern(W * H);
    std::memcpy(a.data, src.data(), src.size());
    struct Case {
        uint32_t hardMode, partition;
        int eu;
        uint32_t base;
    };
    // All cases build the same OCM addresses into the commands. The third runs in partition 1 on
    // unit 4, and its data is then found 0x200000 higher by the direct OCM read: command addresses
    // count from the start of the partition, those of `ocm` from the start of the memory.
    for (const Case &c : {Case{0, 0, 3, 0}, Case{3, 0, 3, 0}, Case{3, 1, 4, 0x200000}}) {
        SCOPED_TRACE(testing::Message() << "hard mode " << c.hardMode << " partition " << c.partition);
        // The reset ends the initialisation the previous case made with its own hard mode and
        // clears the OCM, so a case cannot pass on bytes its predecessor left there.
        KZ_NPU_HOST_Reset();
        // The destination buffer is shared by the cases, so its marker bytes have to be restored
        // before each run.
        std::memset(b.data, 0xEE, b.size);
        Model m;
        ni::LdCmd *ld = m.add(c.eu)->mutable_ld();
        // The line pitch changes on every hop: 24 in the source, 16 and then 32 in OCM, 20 in the
        // destination. A command that mixed up its source and destination pitch would shear the
        // box from its second line on.
        box(ld->mutable_from_ddr(), a.ddr(by * W + bx), bw, bh, W);
        box(ld->mutable_to_ocm(), 0x40, bw, bh, 16);
        ni::MvCmd *mv = m.add(c.eu)->mutable_mv();
        box(mv->mutable_from_ocm(), 0x40, bw, bh, 16);
        box(mv->mutable_to_ocm(), 0x400, bw, bh, 32);
        ni::StCmd *st = m.add(c.eu)->mutable_st();
        box(st->mutable_from_ocm(), 0x400, bw, bh, 32);
        box(st->mutable_to_ddr(), b.ddr(dy * OW + dx), bw, bh, OW);
        ASSERT_EQ(execute(m, c.hardMode, c.partition), 0);
        // The expectation starts as the untouched marker and only the box is replaced, so the
        // comparison covers both the moved bytes and the ones that must stay.
        Bytes want(OW * OH, 0xEE);
        for (int r = 0; r < bh; ++r)
            for (int k = 0; k < bw; ++k)
                want[(dy + r) * OW + dx + k] = src[(by + r) * W + bx + k];
        EXPECT_EQ(b.bytes(), want);
        // The intermediate copy is checked as well, line by line at pitch 32, which tells a wrong
        // move from a wrong store.
        for (int r = 0; r < bh; ++r)
            EXPECT_EQ(ocm(c.base + 0x400 + 32 * r, bw), Bytes(src.begin() + (by + r) * W + bx,
                                                             src.begin() + (by + r) * W + bx + bw));
    }
}

TEST_F(CvExecTest, ChromaDescriptorsMoveBothPlanes) {
    // NV12 16 x 8; the box (4, 2, 8, 4) of both planes into OCM and back
    // into another picture.
    constexpr int W = 16, H = 8, x = 4, y = 2, w = 8, h = 4;
    // Both pictures hold a luma plane of 128 bytes followed by 64 bytes of interleaved chroma. The
    // destination starts at zero, so bytes outside the two boxes are checked too.
    Buf a(W * H * 3 / 2), d(W * H * 3 / 2, 0);
    Bytes src = pattern(a.size, 3);
    std::memcpy(a.data, src.data(), src.size());
    Model m;
    ni::LdCmd *ld = m.add(3)->mutable_ld();
    box(ld->mutable_from_ddr(), a.ddr(y * W + x), w, h, W);
    // The chroma box keeps the luma box's byte width, since four U/V pairs cover eight luma
    // columns, but has half its lines. It starts at 128 + 1 x 16 + 4 = 148; `x` and `y` must be
    // even for the box to begin on a U and on a whole chroma line.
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
    // The first chroma line is also read from OCM, which shows that the load used its second
    // descriptor pair and that the planes did not merely come out right after the store.
    EXPECT_EQ(ocm(0x100, w), Bytes(src.begin() + W * H + W + x, src.begin() + W * H + W + x + w));
}

TEST_F(CvExecTest, IntervalCopyAndFill) {
    // Every second row, two pixels of every four, DDR to DDR.
    constexpr int W = 32, H = 8, Hs = 4, N = 2, V = 2;
    // The destination holds only the kept bytes: 8 groups of 2 bytes in each of 4 rows, 64 in all.
    Buf a(W * H), d(W / Hs * N * H / V, 0);
    Bytes src = pattern(a.size, 4);
    std::memcpy(a.data, src.data(), src.size());
    Model m;
    ni::LdCmd *ld = m.add(3)->mutable_ld();
    // The innermost run is N = 2 contiguous bytes; it repeats 8 times at a stride of 4, and that
    // row repeats 4 times at a stride of 64, two picture lines. Strides and counts are listed from
    // the inner loop outwards.
    detail(ld->mutable_from_ddr(), a.ddr(), N, {Hs, V * W}, {W / Hs, H / V});
    box(ld->mutable_to_ddr(), d.ddr(), W / Hs * N, H / V, W / Hs * N);
    ASSERT_EQ(execute(m), 0);
    Bytes want;
    // The loops mirror the descriptor from the outside in. For r = 1, k = 2 the source bytes are
    // 64 + 8 = 72 and 73, and they land at 16 + 4 = 20 and 21.
    for (int r = 0; r < H / V; ++r)
        for (int k = 0; k < W / Hs; ++k)
            for (int j = 0; j < N; ++j)
                want.push_back(src[r * V * W + k * Hs + j]);
    EXPECT_EQ(d.bytes(), want);

    // Fills of a box, 8-bit and 16-bit, with the bytes around it untouched.
    struct Fill {
        // `elems` counts elements of `fbit` bits while the destination box is given in bytes; both
        // cases have to come to 10 bytes a line, as 10 x 1 and as 5 x 2. `lo` and `hi` are the
        // value's bytes at even and odd positions, so 0x1234 is stored as 0x34, 0x12.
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
    // The output buffer starts at zero, so bytes that the stages leave unwritten read as 0. Tests
    // that expect zero padding at the end of a line depend on stages writing either nothing or
    // zeros there.
    Buf a(static_cast<uint32_t>(in.size())), d(static_cast<uint32_t>(outLine * outLines), 0);
    std::memcpy(a.data, in.data(), in.size());
    Model m;
    ni::Cmd *c = m.add(3);
    // Both boxes are packed, with pitch equal to line length, and input and output may differ in
    // line length and line count: the stages in between account for the change of size.
    box(c->mutable_ld()->mutable_from_ddr(), a.ddr(), inLine, lines, inLine);
    box(c->mutable_ld()->mutable_to_ddr(), d.ddr(), outLine, outLines, outLine);
    add(c);
    int32_t r = execute(m);
    // A caller that passes `rc` gets the result code unchecked, as the refusal tests need; without
    // it a failed run is reported here, so ordinary callers need only look at the bytes.
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(r, 0);
    return d.bytes();
}

// Reads an n-bit field that starts at bit `at`, counting from the lowest bit of byte 0. It goes
// bit by bit, so a field may cross bytes: in {0x34, 0x12} the 8 bits from bit 4 are 0x23. `n` may
// be at most 32.
uint32_t bitsAt(const Bytes &b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= ((b[(at + i) / 8] >> ((at + i) % 8)) & 1u) << i;
    return v;
}

TEST_F(CvExecTest, PackingStagesAreExact) {
    // Packed fields to 16-bit elements and back. The mode names the padded
    // side: MSB zero-extends (RAW10 to RAW16, an 8-bit sample to a 16-bit
    // value of the same size), LSB puts the field in the high bits.
    Bytes raw = pattern(32, 5);
    for (int bits : {10, 8})
        for (int msb = 0; msb < 2; ++msb) {
            SCOPED_TRACE(testing::Message() << bits << " bits, msb " << msb);
            // Fields do not cross a 16-byte unit. Ten-bit fields fit 12 to a unit, which leaves
            // its top 8 bits unused; eight-bit fields fill it with 16.
            const int n = 128 / bits;
            auto packTo16 = [&](ni::Cmd *c) {
                ni::PackSubIP *p = stage(c)->mutable_pack();
                p->set_pack_bit(bits);
                p->set_pack_mode(msb ? ni::MSB : ni::LSB);
            };
            // The 32 input bytes are two units of `n` fields, each widened to 2 bytes, hence 4 n
            // output bytes: 48 for 10-bit fields and 64 for 8-bit ones.
            Bytes wide = throughStages(raw, 32, 1, 4 * n, 1, packTo16);
            for (int u = 0; u < 2; ++u)
                for (int i = 0; i < n; ++i) {
                    // The position restarts at each unit, so in the second unit 10-bit field 2
                    // begins at bit 128 + 20 = 148, not at a running multiple of 10.
                    uint32_t f = bitsAt(raw, u * 128 + i * bits, bits);
                    uint32_t e = wide[(u * n + i) * 2] | (wide[(u * n + i) * 2 + 1] << 8);
                    // For a 10-bit field of 0x155 the MSB mode must give 0x0155 and the LSB mode
                    // 0x5540, the same field moved up by 6 bits.
                    EXPECT_EQ(e, msb ? f : f << (16 - bits)) << u << "/" << i;
                }
            // The unpack stage follows the pack stage in the same command and uses the same width
            // and mode; with the other mode it would take the padding bits instead of the field.
            Bytes back = throughStages(raw, 32, 1, 32, 1, [&](ni::Cmd *c) {
                packTo16(c);
                ni::UnpackSubIP *u = stage(c)->mutable_unpack();
                u->set_unpack_bit(bits);
                u->set_unpack_mode(msb ? ni::MSB : ni::LSB);
            });
            // The round trip restores all field bits, while the bits of a unit that belong to no
            // field come back as 0 whatever the input held there: bits 120 to 127 and 248 to 255
            // for 10-bit fields, none for 8-bit ones.
            for (size_t bit = 0; bit < 256; ++bit)
                EXPECT_EQ(bitsAt(back, bit, 1), bit % 128 < size_t(n * bits) ? bitsAt(raw, bit, 1) : 0u) << bit;
        }

    // Three-component pixels: widened and narrowed again, and the first
    // byte of each kept (the grey of a 4:4:4 picture).
    Bytes bgr = pattern(48, 6);
    // The 48 bytes are 16 pixels of three components. The first stage makes four-byte pixels of
    // them and the second drops the fourth byte again, so the command must return its input.
    EXPECT_EQ(throughStages(bgr, 48, 1, 48, 1,
                            [](ni::Cmd *c) {
                                stage(c)->mutable_bgr_pack()->set_bgr_pack_bit(8);
                                stage(c)->mutable_bgr_unpack()->set_bgr_unpack_bit(8);
                            }),
              bgr);
    // After the widening a pixel takes four bytes, so one byte at position 0 of each group of four
    // is the first component: 16 pixels give 16 bytes, byte i coming from input byte 3 i.
    Bytes grey = throughStages(bgr, 48, 1, 16, 1, [](ni::Cmd *c) {
        stage(c)->mutable_bgr_pack()->set_bgr_pack_bit(8);
        ni::ExtractSubIp *e = stage(c)->mutable_extract();
        e->set_in_byte(4);
        e->set_out_byte(1);
        e->set_pos(0);
    });
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(grey[i], bgr[3 * i]);
    // The same stage on unwidened data: from each group of 8 bytes the two at offset 4 are kept,
    // which turns the 48 bytes into 6 x 2 = 12.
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
        // The coefficients come per lane, and the lanes repeat over the elements: element e uses
        // lane e % 4. Only lane 1 has a different gain, so a lane taken out of order shows in the
        // result.
        for (int i = 0; i < 4; ++i) {
            a->mutable_affine_k()->add_immediate_values(i == 1 ? 0.5 : 2.0);
            a->mutable_affine_b()->add_immediate_values(-3.0);
            a->mutable_affine_th()->add_immediate_values(40000);
        }
    });
    for (int e = 0; e < 16; ++e) {
        int64_t x = words[2 * e] | (words[2 * e + 1] << 8);
        // Gain and offset are taken with 8 fractional bits: 2.0 is 512, 0.5 is 128 and -3 is -768.
        // For x = 1001 in lane 1 this gives (128128 - 768) / 256 = 497, the half cut off. Division
        // towards zero instead of down does no harm, because negative results are clamped to 0
        // next.
        int64_t y = ((e % 4 == 1 ? 128 : 512) * x - 768) / 256;
        // The result is first held to 16 bits and then to the threshold, so x = 30000 in lane 0
        // gives 40000 and not 59997.
        y = std::min<int64_t>(40000, std::max<int64_t>(0, std::min<int64_t>(65535, y)));
        EXPECT_EQ(mapped[2 * e] | (mapped[2 * e + 1] << 8), y) << e;
    }

    // Byte crop: the bubble moves by the stride's remainder per line.
    Bytes lines = pattern(3 * 32, 7);
    // Of 20 valid bytes 10 are kept from a start that moves with the line: (3 + 5 r) % 16 gives 3,
    // 8 and 13. The farthest byte taken is 13 + 9 = 22, still inside the 32 bytes of its line.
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

// 8-bit samples through a resize, as the crop-resize runner has them.
void addResize(ni::Cmd *c, const std::function<void(ni::SubIP *)> &resize) {
    // The resize is set up for 16-bit elements, so the samples are widened before it and narrowed
    // after it. MSB mode on both sides keeps the number itself, 200 staying 200, which lets the
    // tests compare with plain 8-bit arithmetic.
    ni::PackSubIP *p = stage(c)->mutable_pack();
    p->set_pack_bit(8);
    p->set_pack_mode(ni::MSB);
    resize(stage(c));
    ni::UnpackSubIP *u = stage(c)->mutable_unpack();
    u->set_unpack_bit(8);
    u->set_unpack_mode(ni::MSB);
}

TEST_F(CvExecTest, AreaResizeAveragesBlocks) {
    constexpr int W = 32, H = 16;
    Bytes src = picture(W, H, 0);
    Bytes got = throughStages(src, W, H, W / 2, H / 2, [](ni::Cmd *c) {
        addResize(c, [](ni::SubIP *s) {
            ni::AreaResizeSubIP *a = s->mutable_area_resize();
            a->set_resize_ch(1);
            a->set_resize_bit(16);
            // Both ratios are exactly one half, which a float represents without error, so every
            // output pixel covers a whole 2 x 2 block.
            a->set_resize_w_ratio(0.5f);
            a->set_resize_h_ratio(0.5f);
            a->set_resize_in_w(W);
            a->set_resize_in_h(H);
            a->set_resize_out_w(W / 2);
            a->set_resize_out_h(H / 2);
        });
    });
    // The expected pixel is the block's mean with halves rounded up by the added 2: the samples 1,
    // 1, 2, 2 have the sum 6 and give (6 + 2) / 4 = 2.
    Bytes want;
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x)
            want.push_back(static_cast<uint8_t>((src[2 * y * W + 2 * x] + src[2 * y * W + 2 * x + 1] +
                                                 src[(2 * y + 1) * W + 2 * x] + src[(2 * y + 1) * W + 2 * x + 1] + 2) /
                                                4));
    EXPECT_EQ(got, want);
    Bytes sws = swscale(src, W, H, AV_PIX_FMT_GRAY8, W / 2, H / 2, AV_PIX_FMT_GRAY8, SWS_AREA, {W}, {W / 2},
                        want.size(), {0}, {0});
    // The exact rule was checked just above. The library need not round the same way, so it serves
    // only as an independent check that the picture is the right one.
    EXPECT_GT(psnr(got, sws), 30.0);
}

struct Geometry {
    int inW, inH, outW, outH;
    // Where sampling starts inside the source, as a fraction of a pixel in units of 1 / 2^32:
    // 0x80000000 is half a pixel and 0x40000000 a quarter.
    uint32_t wOff, hOff;
    // These describe a tile of a larger picture: its full input and output line counts and the
    // first output line of the tile. A `totIn` of 0 means that the source is a whole picture, and
    // then the other two are not used.
    int totIn, totOut, firstOut;
};

// The bilinear sample of the documented geometry and rounding.
Bytes bilinearReference(const Bytes &src, const Geometry &g) {
    // The distance between samples in 32.32 fixed point, mapping first pixel to first and last to
    // last: 30 to 17 columns gives 29 / 16 = 1.8125. A distance of exactly 2, as for 9 to 5, is
    // lowered by one unit in the last place. Unless both sizes are equal, `out` must be above 1,
    // or the division has a zero divisor.
    auto step = [](int64_t in, int64_t out) -> uint64_t {
        if (in == out)
            return 1ull << 32;
        uint64_t s = (static_cast<uint64_t>(in - 1) << 32) / static_cast<uint64_t>(out - 1);
        return s == (2ull << 32) ? s - 1 : s;
    };
    uint64_t hs = step(g.inW, g.outW);
    // A tile must use the spacing of the whole picture, or adjoining tiles would not meet. In the
    // tile case it is 23 / 13 from 24 and 14 lines, not 11 / 5 from the tile's own 12 and 6.
    uint64_t vs = g.totIn ? step(g.totIn, g.totOut) : step(g.inH, g.outH);
    uint64_t v0 = g.totIn ? (vs * g.firstOut) & 0xFFFFFFFFu : g.hOff;
    // Coordinates past the last line or column are pulled back to it, so the neighbours at ix + 1
    // and iy + 1 may be read without a check of their own.
    auto at = [&](int64_t y, int64_t x) -> int64_t {
        return src[static_cast<size_t>(std::min<int64_t>(y, g.inH - 1) * g.inW + std::min<int64_t>(x, g.inW - 1))];
    };
    Bytes out;
    for (int y = 0; y < g.outH; ++y) {
        uint64_t py = v0 + y * vs;
        // Only the upper 16 bits of the fraction become a weight, and it is dropped from the last
        // line on, so positions beyond the end repeat that line. In the last case the final column
        // falls just below 0.5 + 29 = 29.5 and takes pixel 29 unmixed.
        int64_t iy = static_cast<int64_t>(py >> 32), fy = iy >= g.inH - 1 ? 0 : (py >> 16) & 0xFFFF;
        for (int x = 0; x < g.outW; ++x) {
            uint64_t px = g.wOff + x * hs;
            int64_t ix = static_cast<int64_t>(px >> 32), fx = ix >= g.inW - 1 ? 0 : (px >> 16) & 0xFFFF;
            // The four weights add up to 2^32, so adding 2^31 before the shift rounds to nearest:
            // halfway between 10 and 13 the value is 11.5 and becomes 12. The largest sum, 255 x
            // 2^32, is far from overflowing 64 bits.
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
        // The pack stage widens what the line holds and the resize then takes its own input width
        // from it, so `in_w` must be the true pixel count and not the padded one.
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
                // The context is set for tiles alone. Its range has the first output line and the
                // line after the last: 7 and 13 for a tile of 6 lines.
                if (g.totIn) {
                    b->set_resize_context_tot_ilc(g.totIn);
                    b->set_resize_context_tot_olc(g.totOut);
                    b->add_resize_context_olc_range(g.firstOut);
                    b->add_resize_context_olc_range(g.firstOut + g.outH);
                }
            });
        });
        EXPECT_EQ(got, bilinearReference(src, g));
        // With equal sizes and no offset the result must be the source itself. This is asserted
        // apart from the reference, which could share a mistake with the unit.
        if (g.inW == g.outW && g.inH == g.outH && g.wOff == 0) {
            EXPECT_EQ(got, src);
        }
    }
    Bytes src = picture(30, 12, 3);
    // The library is compared with the reference instead of the unit's output, which the loop has
    // already required to be equal to it.
    Bytes got = bilinearReference(src, cases[0]);
    Bytes sws = swscale(src, 30, 12, AV_PIX_FMT_GRAY8, 17, 7, AV_PIX_FMT_GRAY8, SWS_BILINEAR, {30}, {17},
                        got.size(), {0}, {0});
    EXPECT_GT(psnr(got, sws), 22.0); // corner-to-corner against centre sampling: a sanity bound
}

TEST_F(CvExecTest, YuvChainFrom422To420) {
    // UYVY -> 4:4:4 on the load, 4:4:4 -> NV12 on the move, both planes
    // stored.
    constexpr int W = 32, H = 16;
    // The source is 4:2:2, so the chroma planes have half the columns but all the lines. Their
    // different phases make swapped U and V visible.
    Bytes yp = picture(W, H, 0), up = picture(W / 2, H, 5), vp = picture(W / 2, H, 9);
    Bytes uyvy;
    for (int y = 0; y < H; ++y)
        for (int k = 0; k < W / 2; ++k) {
            // One group of four bytes holds U, Y, V, Y for two pixels, so a line takes 2 W = 64
            // bytes.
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
    // The NV12 result is placed right behind the 4:4:4 picture, at 4 x 32 x 16 = 2048, so the move
    // does not overwrite lines it has still to read.
    const uint32_t B = 4 * W * H;
    ni::Cmd *mv = m.add(3);
    box(mv->mutable_mv()->mutable_from_ocm(), 0, 4 * W, H, 4 * W);
    box(mv->mutable_mv()->mutable_to_ocm(), B, W, H, W);
    // The chroma plane directly follows the luma plane. That layout is what allows the store below
    // to take both as one box of 24 lines.
    box(mv->mutable_mv()->mutable_uv_to_ocm(), B + W * H, W, H / 2, W);
    ni::YUVFormatSubIP *g = stage(mv)->mutable_yuv_format();
    *g = *f;
    // The stage was copied from the first one for its sizes and bit depth, so direction and layout
    // must be set after the copy; set before, they would be overwritten.
    g->set_yuv_format_func_select(ni::YUVFormatSubIP::YUV444TO42X);
    g->set_yuv_format_42x(ni::YUVFormatSubIP::NV12);
    ni::StCmd *st = m.add(3)->mutable_st();
    box(st->mutable_from_ocm(), B, W, H * 3 / 2, W);
    box(st->mutable_to_ddr(), d.ddr(), W, H * 3 / 2, W);
    ASSERT_EQ(execute(m), 0);

    Bytes want(yp);
    // Going down to 4:2:0 averages the chroma of two neighbouring lines and rounds halves up, so
    // 10 and 13 give 12. Horizontally nothing changes, because the 4:2:2 source had one pair for
    // two columns already.
    for (int y = 0; y < H / 2; ++y)
        for (int k = 0; k < W / 2; ++k) {
            want.push_back(static_cast<uint8_t>((up[2 * y * W / 2 + k] + up[(2 * y + 1) * W / 2 + k] + 1) >> 1));
            want.push_back(static_cast<uint8_t>((vp[2 * y * W / 2 + k] + vp[(2 * y + 1) * W / 2 + k] + 1) >> 1));
        }
    EXPECT_EQ(d.bytes(), want);
    // Point sampling need not average the two chroma lines as the unit does, so the library's
    // picture is held to a similarity bound only.
    Bytes sws = swscale(uyvy, W, H, AV_PIX_FMT_UYVY422, W, H, AV_PIX_FMT_NV12, SWS_POINT, {2 * W}, {W, W},
                        want.size(), {0}, {0, static_cast<size_t>(W * H)});
    EXPECT_GT(psnr(d.bytes(), sws), 35.0);
}

TEST_F(CvExecTest, YuvLayoutsGiveTheSameSamplesAtEightAndSixteenBits) {
    // Every layout both ways, at an even and an odd width: the 8-bit
    // conversion (which moves whole words of a line) gives the samples the
    // 16-bit one gives for the same values, line by line, odd last column
    // included; the line ends past the samples stay zero in both.
    constexpr int H = 6;
    for (bool to444 : {true, false})
        for (auto fmt : {ni::YUVFormatSubIP::NV12, ni::YUVFormatSubIP::NV21, ni::YUVFormatSubIP::UYVY,
                         ni::YUVFormatSubIP::YUYV})
            for (int W : {12, 7}) {
                SCOPED_TRACE(testing::Message() << (to444 ? "to 4:4:4 " : "from 4:4:4 ") << fmt << " width " << W);
                // This counts on the two semi-planar layouts, NV12 and NV21, being the format
                // values below 2; UYVY and YUYV hold luma and chroma in one line.
                const bool semi = fmt < 2;
                // An odd width still needs a chroma pair for its last column: 7 pixels have 4
                // pairs.
                const int pairs = (W + 1) / 2;
                // samples per input line and input lines; output line bytes
                // per 16-byte unit of the line (f) and output lines
                const int inSamples = to444 ? (semi ? 2 * pairs : 4 * pairs) : 4 * W;
                // Semi-planar input brings its chroma as extra lines under the luma, 6 + 3 = 9
                // here; the packed layouts and 4:4:4 have 6.
                const int inLines = to444 && semi ? H + H / 2 : H;
                const int outUnit = to444 ? 64 : semi ? 16 : 32, outLines = !to444 && semi ? H + H / 2 : H;
                const Bytes values = pattern(static_cast<size_t>(inSamples * inLines), 11 + W);
                Bytes got[2];
                int lineBytes[2];
                for (int wide = 0; wide < 2; ++wide) {
                    // `f` is the number of 16-byte units that W samples fill, rounded up. For W =
                    // 12 it is 1 at 8 bits and 2 at 16 bits; for W = 7 it is 1 at both depths.
                    const int s = wide + 1, f = (8 * s * W + 127) / 128;
                    Bytes in;
                    // The 16-bit input holds the same numbers as the 8-bit one, with a zero high
                    // byte after each value, so both runs must produce the same samples.
                    for (uint8_t v : values) {
                        in.push_back(v);
                        if (wide)
                            in.push_back(0);
                    }
                    lineBytes[wide] = outUnit * f;
                    got[wide] = throughStages(in, inSamples * s, inLines, lineBytes[wide], outLines, [&](ni::Cmd *c) {
                        ni::YUVFormatSubIP *y = stage(c)->mutable_yuv_format();
                        y->set_yuv_format_in_w(W);
                        y->set_yuv_format_in_h(H);
                        y->set_yuv_format_bit(8 * s);
                        y->set_yuv_format_func_select(to444 ? ni::YUVFormatSubIP::YUV42XTO444
                                                            : ni::YUVFormatSubIP::YUV444TO42X);
                        y->set_yuv_format_42x(fmt);
                    });
                }
                // The lines may be padded to different sample counts, so only what both hold is
                // compared. For 4:4:4 output, W = 7 gives lines of 64 bytes at both depths, that
                // is 64 narrow but only 32 wide samples.
                const int n = std::min(lineBytes[0], lineBytes[1] / 2);
                int nonZero = 0;
                for (int r = 0; r < outLines; ++r)
                    for (int i = 0; i < n; ++i) {
                        const uint8_t narrow = got[0][size_t(r) * lineBytes[0] + i];
                        const uint8_t *wide = &got[1][size_t(r) * lineBytes[1] + 2 * i];
                        // Two outputs of nothing but zeros would agree as well; the count makes
                        // sure that more than half of the compared samples carry data.
                        nonZero += narrow != 0;
                        ASSERT_EQ(narrow, wide[0]) << "line " << r << " sample " << i;
                        ASSERT_EQ(wide[1], 0) << "line " << r << " sample " << i;
                    }
                EXPECT_GT(nonZero, outLines * n / 2);
            }
}

TEST_F(CvExecTest, ColourMatrixTurnsYuvIntoBgr) {
    // NV12 -> 4:4:4 -> BGR (offsets at 8-bit components) -> three bytes a
    // pixel, in one load.
    constexpr int W = 32, H = 16;
    Bytes nv12 = picture(W, H, 1);
    Bytes uv = picture(W, H / 2, 7);
    // Squeezing the chroma into 64 to 191 keeps it around the neutral 128, so fewer results reach
    // the limits, where clamping would hide an error in the matrix.
    for (auto &v : uv)
        v = static_cast<uint8_t>(64 + v / 2);
    nv12.insert(nv12.end(), uv.begin(), uv.end());
    // The rows give B, G and R, the columns weigh Y, U and V.
    const double mat[9] = {1.164, 2.017, 0.0, 1.164, -0.392, -0.813, 1.164, 0.0, 1.596};
    // The offsets fold the usual subtraction of 16 from Y and 128 from U and V into one number per
    // row. For B it is -(1.164 x 16 + 2.017 x 128) = -276.8, so Y = 16 with neutral chroma comes
    // out as 0.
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
    // The matrix stage works on four-byte pixels; this last stage drops the fourth byte, and only
    // then does a line fit the 3 W bytes of the destination.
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
                // Truncation comes before the clamp to 0 to 255, in floating point; the comparison
                // below therefore grants the unit's own number format a difference of one level.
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
    // Sixteen coefficients make a 4 x 4 matrix. Its ones at 3, 6, 9 and 12 lie on the
    // anti-diagonal, so each output byte is another input byte and the pixel comes back in reverse
    // order, the fourth row included.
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

// Width and height are those of the Bayer mosaic in both directions: the RGGB side has half as
// many lines, each holding two mosaic lines.
void bayerStage(ni::Cmd *c, int w, int h, int bit, ni::Bayer2rggbSubIP::BayerPattern p, bool toRggb) {
    ni::Bayer2rggbSubIP *b = stage(c)->mutable_bayer2rggb();
    b->set_bayer_width(w);
    b->set_bayer_height(h);
    b->set_bayer_bit(bit);
    b->set_bayer_pattern(p);
    b->set_bayer_func_select(toRggb ? ni::Bayer2rggbSubIP::BAYER2RGGB : ni::Bayer2rggbSubIP::RGGB2BAYER);
}

TEST_F(CvExecTest, BayerCellsGoToRggbLinesAndBack) {
    // Every pattern, and elements of 4, 8 and 16 bits: each pair of Bayer
    // lines becomes one line holding its cells as R, Gr, Gb, B, and back.
    constexpr int W = 16, H = 4;
    // Where R, the G of R's row, the G of B's row and B sit in the cell.
    const std::pair<ni::Bayer2rggbSubIP::BayerPattern, std::array<int, 4>> patterns[] = {
        {ni::Bayer2rggbSubIP::RGGB, {0, 1, 2, 3}}, {ni::Bayer2rggbSubIP::GBRG, {2, 3, 0, 1}},
        {ni::Bayer2rggbSubIP::GRBG, {1, 0, 3, 2}}, {ni::Bayer2rggbSubIP::BGGR, {3, 2, 1, 0}}};
    // The 4-bit case packs two elements into a byte, so a stage that moved whole bytes would fail
    // here and pass at the other depths.
    for (int bit : {8, 16, 4})
        for (const auto &[pat, place] : patterns) {
            SCOPED_TRACE(testing::Message() << bit << " bits, pattern " << pat);
            // Lines are padded to 16 bytes: 16 elements take 16 bytes at 8 bits and 32 at 16 bits,
            // but at 4 bits they fill only 8 of 16.
            const int L = (bit * W / 8 + 15) / 16 * 16; // a line's bytes
            Bytes mosaic = pattern(static_cast<size_t>(L * H), 40 + bit);
            // Returns element `e` of the line that starts at byte `at`: the low nibble first for
            // 4-bit elements, the low byte first for 16-bit ones.
            auto elem = [&](const Bytes &b, int at, int e) -> uint32_t {
                if (bit == 4)
                    return (b[at + e / 2] >> (4 * (e % 2))) & 0xF;
                uint32_t v = 0;
                for (int i = 0; i < bit / 8; ++i)
                    v |= uint32_t(b[at + e * bit / 8 + i]) << (8 * i);
                return v;
            };
            Bytes rggb = throughStages(mosaic, L, H, 2 * L, H / 2,
                                       [&](ni::Cmd *c) { bayerStage(c, W, H, bit, pat, true); });
            for (int j = 0; j < H / 2; ++j)
                for (int k = 0; k < W / 2; ++k)
                    for (int q = 0; q < 4; ++q) {
                        // `from / 2` is the row inside the cell and `from % 2` the column. For
                        // GBRG, R has place 2, so cell k = 5 takes it from row 1, column 10. Its
                        // output index is e = 20, past the 16 elements of one line, and so is
                        // element 4 of the second line of the pair.
                        int e = 4 * k + q, from = place[q];
                        uint32_t want = elem(mosaic, (2 * j + from / 2) * L, 2 * k + from % 2);
                        // the two RGGB lines of the pair back to back
                        ASSERT_EQ(elem(rggb, 2 * L * j + (e < W ? 0 : L), e % W), want) << j << "/" << k << "/" << q;
                    }
            // The return trip starts from the unit's own RGGB lines, which the loop above has just
            // checked, and must undo the reordering with the same pattern.
            Bytes back = throughStages(rggb, 2 * L, H / 2, L, H,
                                       [&](ni::Cmd *c) { bayerStage(c, W, H, bit, pat, false); });
            // Only the W real elements of a line are compared; for 4-bit elements the second half
            // of the line is padding about which nothing is claimed.
            for (int r = 0; r < H; ++r)
                for (int e = 0; e < W; ++e)
                    ASSERT_EQ(elem(back, r * L, e), elem(mosaic, r * L, e)) << r << "/" << e;
        }
    // Fewer bytes than the stage's lines need: refused.
    int32_t rc = 0;
    // A mosaic of 32 x 4 at 8 bits needs 128 bytes and the load delivers 64.
    throughStages(pattern(64), 32, 2, 64, 1, [](ni::Cmd *c) { bayerStage(c, 32, 4, 8, ni::Bayer2rggbSubIP::RGGB, true); },
                  &rc);
    EXPECT_EQ(rc, kBadModel);
}

TEST_F(CvExecTest, LegacyYuv420BecomesNv12ThroughTheBayerStages) {
    // The colour-conversion runner's legacy 4:2:0 chain: rows of (C, Y, Y)
    // groups, C the U of an even row and the V of an odd one; the load
    // widens, rotates and splits each row into a luma row and a chroma row,
    // the moves gather the luma rows and pair the chroma rows into NV12.
    constexpr int W = 32, H = 16;
    // `cp` holds W / 2 chroma samples for each of the H rows, even rows serving as U and odd rows
    // as V, which is what makes the source 4:2:0.
    Bytes yp = picture(W, H, 2), cp = picture(W / 2, H, 6), legacy;
    for (int r = 0; r < H; ++r)
        for (int g = 0; g < W / 2; ++g) {
            legacy.push_back(cp[r * W / 2 + g]);
            legacy.push_back(yp[r * W + 2 * g]);
            legacy.push_back(yp[r * W + 2 * g + 1]);
        }
    Buf src(static_cast<uint32_t>(legacy.size())), dst(W * H * 3 / 2, 0);
    std::memcpy(src.data, legacy.data(), legacy.size());
    // T1 takes 2 H lines of W bytes. T3 follows directly on the W x H luma bytes at T2, so that
    // the final store can take both planes in one box.
    const uint32_t T1 = 0, T2 = 2 * W * H, T3 = T2 + W * H;
    Model m;
    ni::Cmd *ld = m.add(3);
    box(ld->mutable_ld()->mutable_from_ddr(), src.ddr(), W * 3 / 2, H, W * 3 / 2);
    box(ld->mutable_ld()->mutable_to_ocm(), T1, W, 2 * H, W);
    // This turns each three-byte (C, Y, Y) group into a four-byte pixel, the cell size that the
    // Bayer stage further down takes apart.
    stage(ld)->mutable_bgr_pack()->set_bgr_pack_bit(8);
    ni::CCMSubIP *rot = stage(ld)->mutable_ccm();
    rot->set_ccm_bit(8);
    rot->set_ccm_h(H);
    rot->set_ccm_w(W / 2);
    // The rows pick components 1, 2 and 0, so (C, Y, Y) becomes (Y, Y, C) with the fourth byte
    // behind it. Both luma samples have to come first, because the next stage sends the first two
    // elements of a cell to one line and the other two to the line below.
    for (double v : {0, 1, 0, 0, 0, 1, 1, 0, 0})
        rot->mutable_ccm_mat33()->add_immediate_values(v);
    for (int i = 0; i < 3; ++i)
        rot->mutable_ccm_offset()->add_immediate_values(0);
    // A row of 16 pixels at 4 bytes becomes two lines of 32: the upper one all luma, the lower one
    // C and the fourth byte in turn. Hence the mosaic height of 2 H.
    bayerStage(ld, W, 2 * H, 8, ni::Bayer2rggbSubIP::RGGB, false);
    ni::Cmd *y = m.add(3);
    // Reading with twice the line length as pitch skips every second line and so collects the luma
    // lines alone.
    box(y->mutable_mv()->mutable_from_ocm(), T1, W, H, 2 * W);
    box(y->mutable_mv()->mutable_to_ocm(), T2, W, H, W);
    ni::Cmd *uv = m.add(3);
    // The same pitch, begun one line later, collects the chroma lines.
    box(uv->mutable_mv()->mutable_from_ocm(), T1 + W, W, H, 2 * W);
    box(uv->mutable_mv()->mutable_to_ocm(), T3, W, H / 2, W);
    // Two chroma lines, U with filler and V with filler, are joined into cells of U, filler, V,
    // filler. The extract stage that follows keeps the first byte of every two, which leaves U and
    // V interleaved as NV12 has them.
    bayerStage(uv, W, H, 8, ni::Bayer2rggbSubIP::RGGB, true);
    ni::ExtractSubIp *e = stage(uv)->mutable_extract();
    e->set_in_byte(2);
    e->set_out_byte(1);
    e->set_pos(0);
    ni::Cmd *st = m.add(3);
    box(st->mutable_st()->mutable_from_ocm(), T2, W, H * 3 / 2, W);
    box(st->mutable_st()->mutable_to_ddr(), dst.ddr(), W, H * 3 / 2, W);
    ASSERT_EQ(execute(m), 0);
    Bytes want(yp);
    for (int r = 0; r < H / 2; ++r)
        for (int g = 0; g < W / 2; ++g) {
            want.push_back(cp[2 * r * W / 2 + g]);       // U from the even row
            want.push_back(cp[(2 * r + 1) * W / 2 + g]); // V from the odd row
        }
    EXPECT_EQ(dst.bytes(), want);
}

struct WarpCase {
    const char *name;
    // Row by row, the matrix takes a destination position to a source position, both in
    // whole-picture coordinates. The reference uses only the first eight entries and takes the
    // ninth as 1.
    double m[9];
    // 0 is bilinear and 1 is nearest neighbour.
    int interp;
    int c, bit;
    int sx, sy, sw, sh; // source tile in the source picture
    int dx, dy, dw, dh; // destination tile in the destination picture
};

// The documented warp: the source position of each destination pixel.
Bytes warpReference(const Bytes &pic, int picW, const WarpCase &w, int konst) {
    const int s = w.bit / 8, px = w.c * s;
    double m[8]; // as the unit holds them: 32.32 fixed point
    // Cutting the coefficients to 32 fractional bits matters near pixel borders, where the full
    // double could fall on the other side and select another pixel or weight.
    for (int i = 0; i < 8; ++i)
        m[i] = std::trunc(w.m[i] * 4294967296.0) / 4294967296.0;
    Bytes out;
    for (int r = 0; r < w.dh; ++r)
        for (int k = 0; k < w.dw; ++k) {
            double x = w.dx + k, y = w.dy + r;
            double d = m[6] * x + m[7] * y + 1;
            // The matrix yields a position in the whole picture, and taking off the tile's origin
            // makes it relative to the loaded tile. In the tile case destination (5, 2) maps to
            // (5.5, 2.25), which is (-0.5, -0.75) in the tile that starts at (6, 3).
            double X = (m[0] * x + m[1] * y + m[2]) / d - w.sx;
            double Y = (m[3] * x + m[4] * y + m[5]) / d - w.sy;
            // The test is made on the exact position, before any rounding, and the last pixel's
            // centre still counts as inside. Anything beyond becomes the constant and is not
            // stretched from the edge, even half a pixel out.
            bool inside = X >= 0 && Y >= 0 && X <= w.sw - 1 && Y <= w.sh - 1;
            for (int ch = 0; ch < w.c; ++ch) {
                auto at = [&](int xx, int yy) {
                    const uint8_t *p = &pic[static_cast<size_t>((w.sy + yy) * picW + w.sx + xx) * px + ch * s];
                    return int64_t(s == 1 ? p[0] : p[0] | (p[1] << 8));
                };
                int64_t v = konst;
                if (inside && w.interp == 1) {
                    // Adding 0.5 and cutting off rounds to nearest, which holds only because
                    // `inside` has ruled out negative positions.
                    v = at(std::min(w.sw - 1, int(X + 0.5)), std::min(w.sh - 1, int(Y + 0.5)));
                } else if (inside) {
                    // A position exactly on the last column or row has no right or lower
                    // neighbour; the clamp repeats the pixel, whose weight is 0 there.
                    int x0 = int(X), y0 = int(Y), x1 = std::min(x0 + 1, w.sw - 1), y1 = std::min(y0 + 1, w.sh - 1);
                    // Fractions are cut to 16 bits and not rounded, so the four products again add
                    // up to 2^32 and the shift by 32 brings the pixel scale back.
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
        // The result lies at 16 KiB, well behind the largest source tile of 24 x 16 x 4 = 1536
        // bytes, so the warp does not overwrite its input.
        const uint32_t dstAt = 0x4000;
        Model m;
        ni::Cmd *ld = m.add(3);
        box(ld->mutable_ld()->mutable_from_ddr(), a.ddr((w.sy * PW + w.sx) * px), w.sw * px, w.sh, PW * px);
        box(ld->mutable_ld()->mutable_to_ocm(), 0, w.sw * px, w.sh, w.sw * px);
        // The warp runs on unit 2 and the load on unit 3. Without this dependency nothing would
        // order them, and the warp could read the tile before it is filled.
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
        // The source tile is given by its first and last pixel, both included, hence the - 1; the
        // destination tile below follows the same rule.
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
        // The outputs could be right by luck of the execution order, so the count of hazards also
        // has to be 0: both syncs are needed and sufficient for this sequence.
        EXPECT_EQ(stats.nHazards, 0u);
        Bytes want = warpReference(pic, PW, w, 77);
        EXPECT_EQ(d.bytes(), want);
        // The identity matrix has a result that needs no reference: the picture itself.
        if (std::string(w.name) == "identity") {
            EXPECT_EQ(d.bytes(), pic);
        }
    }
}

struct BlendCase {
    const char *name;
    // `maskC` sets how weights are found: 1 is one weight for all channels of a pixel, 2 is an
    // explicit pair of weights for the two sources, and otherwise each channel has a weight of its
    // own.
    int bit, c, maskBit, maskC;
    bool sameSource;   // both sources one tile (the Hadamard product's form)
    bool maskPackLsb;  // the mask loaded as 8-bit samples through pack LSB
    int alphaMode, frac;
    // The fields follow the order of the arithmetic: `pre` is subtracted from a sample, the source
    // ratio multiplies it, `off` is added, the mask ratios shape the weight, and `post` is added
    // after the rounding.
    double ratio0, ratio1, maskRatio0, maskRatio1, pre0, pre1, post, off0, off1;
    std::vector<double> wbclip, srcTh; // empty: absent
};

// The documented blend, written out per output sample.
Bytes blendReference(const BlendCase &k, const Bytes &s0, const Bytes &s1, const Bytes &mask, int pixels) {
    // A `frac` of 0 stands for 7 fractional bits, so a weight of one is 128; with 6 bits it is 64.
    const int s = k.bit / 8, ms = k.maskBit / 8, f = k.frac ? k.frac : 7;
    const int64_t one = 1 << f;
    auto get = [](const Bytes &v, int i, int sz) -> int64_t { return sz == 1 ? v[i] : v[2 * i] | (v[2 * i + 1] << 8); };
    // A 16-bit mask value is capped at one, so 150 counts as 128. An 8-bit value is used as it is
    // and may weigh a source by more than one.
    auto m = [&](int i) { return ms == 2 ? std::min<int64_t>(one, get(mask, i, 2)) : get(mask, i, 1); };
    const int64_t r[2] = {std::llround(k.ratio0 * 256), std::llround(k.ratio1 * 256)};
    const int64_t o[2] = {std::llround(k.off0 * 256), std::llround(k.off1 * 256)};
    const int64_t pre[2] = {int64_t(k.pre0), int64_t(k.pre1)};
    const int64_t mr0 = int64_t(k.maskRatio0 * 128), mr1 = int64_t(k.maskRatio1 * 128);
    Bytes out;
    for (int p = 0; p < pixels; ++p)
        for (int ch = 0; ch < k.c; ++ch) {
            int64_t m0, m1;
            if (k.maskC == 2) {
                m0 = m(2 * p);
                m1 = m(2 * p + 1);
            } else {
                // With a single weight the second source gets what is left up to one. An uncapped
                // 8-bit weight of 150 leaves it 0 and not -22.
                m0 = m(k.maskC == 1 ? p : p * k.c + ch);
                m1 = std::max<int64_t>(0, one - m0);
            }
            const int i = p * k.c + ch;
            int64_t t[2] = {(get(s0, i, s) - pre[0]) * r[0] + o[0], (get(s1, i, s) - pre[1]) * r[1] + o[1]};
            for (int q = 0; q < 2; ++q) {
                // The limit applies to the offset-corrected term of each source, on both sides of
                // zero, and carries the term's 8 fractional bits. Without a list it is 4194303, or
                // 2^22 - 1.
                int64_t th = 256 * (k.srcTh.empty() ? 4194303 : int64_t(k.srcTh[q * k.c + ch]));
                t[q] = std::max(-th, std::min(th, t[q]));
            }
            // Each weight m is first turned into mr0 (1 - m) + mr1 m. With mask ratios 0 and 1
            // that is m itself; with 1.0 and 0.25 a growing mask lowers the weight.
            int64_t num = t[0] * (mr0 * (one - m0) + mr1 * m0) + t[1] * (mr0 * (one - m1) + mr1 * m1);
            // The divisor removes 8 bits of source ratio, 7 of mask ratio and f of mask. In the
            // alpha blend, samples 1000 and 200 under a weight of 32 give (256000 x 32 + 51200 x
            // 96) x 128 = 1677721600, and divided by 2^22 that is 400, the same as (1000 x 32 +
            // 200 x 96) / 128.
            int64_t v = int64_t(std::floor(double(num) / double(int64_t(1) << (f + 15)) + 0.5)) + int64_t(k.post);
            int64_t clip = s == 1 ? 255 : 65535;
            // `wbclip` has two limits per channel, the second set starting at index c, and the
            // lower one holds. Channel 0 of the last case has 250 and 240 and so ends at 240.
            if (!k.wbclip.empty())
                clip = std::min({clip, int64_t(k.wbclip[ch]), int64_t(k.wbclip[k.c + ch])});
            v = std::min(clip, std::max<int64_t>(0, v));
            out.push_back(static_cast<uint8_t>(v));
            if (s == 2)
                out.push_back(static_cast<uint8_t>(v >> 8));
        }
    return out;
}

TEST_F(CvExecTest, BlendMixesTwoSourcesUnderAMask) {
    // Sources and mask loaded into OCM, the blend on unit 2 after a sync,
    // the result stored after another: the runners' sequence.
    constexpr int W = 12, H = 6;
    const std::vector<double> none;
    const BlendCase cases[] = {
        // The alpha blend: 16-bit samples and a 16-bit mask as the pack
        // stages leave them; mask values past 128 are the whole foreground.
        {"alpha blend", 16, 4, 16, 1, false, false, 1, 7, 1, 1, 0, 1, 0, 0, 0, 0, 0,
         std::vector<double>(8, 65535), std::vector<double>(8, 4194303)},
        // 8-bit sources and mask: the mask is not clipped to one.
        {"8-bit", 8, 3, 8, 1, false, false, 1, 7, 1, 0.5, 0, 1, 0, 0, 0, 0, 0, std::vector<double>(8, 200), none},
        // The Hadamard product: one source twice, the 8-bit factor through
        // pack LSB as a two-channel mask (weight 0 for source 0, the factor
        // for source 1), signed samples moved into unsigned range.
        {"hadamard", 16, 1, 8, 2, true, true, 0, 7, 1, 1, 0, 1, 32768, 32768, 32768, 0, 0,
         std::vector<double>(8, 65535), std::vector<double>(8, 4194303)},
        // Inverted mask ratios, source offsets and clips, a mask per channel.
        {"ratios, offsets, clips", 8, 4, 8, 4, false, false, 1, 6, 0.75, 1.25, 1.0, 0.25, 10, 0, 7, 3.5, -2.25,
         {250, 250, 250, 250, 240, 240, 230, 255}, {150, 255, 255, 255, 255, 255, 90, 255}},
    };
    for (const BlendCase &k : cases) {
        SCOPED_TRACE(k.name);
        KZ_NPU_HOST_Reset();
        const int s = k.bit / 8, ms = k.maskBit / 8, line = W * k.c * s, mline = W * k.maskC * ms;
        Bytes s0 = pattern(static_cast<size_t>(line * H), 21), s1 = pattern(static_cast<size_t>(line * H), 22);
        if (k.sameSource)
            s1 = s0;
        // Mask weights around one: 0 to 159 of 2^frac.
        Bytes factors;
        // Multiplying by 37 scatters the weights. The modulus lies above one on purpose, 160
        // against 128 and 80 against 64, so that capped, uncapped and negative-remainder weights
        // all occur.
        for (int i = 0; i < W * H * (k.maskPackLsb ? 1 : k.maskC); ++i)
            factors.push_back(static_cast<uint8_t>((i * 37) % (k.maskPackLsb ? 256 : (k.frac == 6 ? 80 : 160))));
        Bytes mask(static_cast<size_t>(mline * H), 0);
        for (size_t i = 0; i < factors.size(); ++i) {
            // The two-channel mask of this form is (0, factor). Seen as 16-bit elements the factor
            // is the high byte, which is exactly where pack LSB puts an 8-bit field, so one
            // widening stage produces both weights. `mask` is the layout the reference reads.
            if (k.maskPackLsb)
                mask[2 * i + 1] = factors[i]; // the high byte: pack LSB
            else if (ms == 2)
                mask[2 * i] = factors[i];
            else
                mask[i] = factors[i];
        }
        Buf a(static_cast<uint32_t>(line * H)), b(static_cast<uint32_t>(line * H));
        Buf mb(static_cast<uint32_t>(factors.size())), d(line * H, 0);
        std::memcpy(a.data, s0.data(), s0.size());
        std::memcpy(b.data, s1.data(), s1.size());
        std::memcpy(mb.data, k.maskPackLsb ? factors.data() : mask.data(), k.maskPackLsb ? factors.size() : mask.size());
        // With one shared source both inputs point at the same tile and its second load is left
        // out below. The largest tile, 12 x 4 x 2 x 6 = 576 bytes, stays well inside its 4 KiB
        // slot.
        const uint32_t at[4] = {0, k.sameSource ? 0u : 0x1000u, 0x2000, 0x3000};
        Model m;
        ni::Cmd *last = nullptr;
        for (int i = 0; i < 3; ++i) {
            if (i == 1 && k.sameSource)
                continue;
            const Buf &src = i == 2 ? mb : i == 1 ? b : a;
            int from = i == 2 ? (k.maskPackLsb ? W : mline) : line, to = i == 2 ? mline : line;
            last = m.add(3);
            box(last->mutable_ld()->mutable_from_ddr(), src.ddr(), from, H, from);
            box(last->mutable_ld()->mutable_to_ocm(), at[i], to, H, to);
            if (i == 2 && k.maskPackLsb) {
                ni::PackSubIP *p = stage(last)->mutable_pack();
                p->set_pack_bit(8);
                p->set_pack_mode(ni::LSB);
            }
        }
        // Only the last load is waited for. The loads share unit 3 and are queued in order, so the
        // earlier ones are finished by then.
        m.sync(2, last);
        ni::Cmd *bc = m.add(2);
        ni::BlendCmd *bl = bc->mutable_blend();
        for (int i = 0; i < 3; ++i) {
            ni::Input *in = bl->add_inputs();
            int bytes = i == 2 ? mline : line;
            box(in->mutable_from_ocm(), at[i], bytes, H, bytes);
            in->set_width(W);
            in->set_line_count(H);
            in->set_c(i == 2 ? k.maskC : k.c);
            in->set_bit(i == 2 ? k.maskBit : k.bit);
        }
        box(bl->mutable_output_ocm(), at[3], line, H, line);
        bl->set_alpha_mode(k.alphaMode);
        bl->set_mask_frac_bits(k.frac);
        const std::pair<ni::Variable *, double> scalars[] = {
            {bl->mutable_src_ratio0(), k.ratio0},   {bl->mutable_src_ratio1(), k.ratio1},
            {bl->mutable_mask_ratio0(), k.maskRatio0}, {bl->mutable_mask_ratio1(), k.maskRatio1},
            {bl->mutable_pre_offset0(), k.pre0},    {bl->mutable_pre_offset1(), k.pre1},
            {bl->mutable_post_offset(), k.post},    {bl->mutable_src_offset0(), k.off0},
            {bl->mutable_src_offset1(), k.off1}};
        for (const auto &v : scalars)
            v.first->add_immediate_values(v.second);
        // An empty list adds no values, which leaves the field unset; that is how the cases
        // without clips or thresholds reach the unit's defaults.
        for (double v : k.wbclip)
            bl->mutable_wbclip()->add_immediate_values(v);
        for (double v : k.srcTh)
            bl->mutable_src_th()->add_immediate_values(v);
        m.sync(3, bc);
        ni::Cmd *st = m.add(3);
        box(st->mutable_st()->mutable_from_ocm(), at[3], line, H, line);
        box(st->mutable_st()->mutable_to_ddr(), d.ddr(), line, H, line);
        KZ_NPU_HOST_CV_STATS_T stats{};
        ASSERT_EQ(execute(m, 0, 0, &stats), 0);
        EXPECT_EQ(stats.nHazards, 0u);
        const Bytes got = d.bytes();
        EXPECT_EQ(got, blendReference(k, s0, s1, mask, W * H));
        // The operators' stated results, written independently.
        for (int p = 0; p < W * H; ++p)
            for (int ch = 0; ch < k.c; ++ch) {
                int i = p * k.c + ch;
                auto at16 = [](const Bytes &v, int j) { return int64_t(v[2 * j] | (v[2 * j + 1] << 8)); };
                if (std::string(k.name) == "alpha blend") {
                    // The blend in its usual form, with the weight capped at 128 and halves
                    // rounded up. It shares no code with `blendReference`, so a misreading built
                    // into the reference would surface here.
                    int64_t alpha = std::min<int64_t>(128, factors[p]);
                    ASSERT_EQ(at16(got, i), (at16(s0, i) * alpha + at16(s1, i) * (128 - alpha) + 64) >> 7) << p;
                } else if (std::string(k.name) == "hadamard") {
                    // Subtracting 32768 before and adding it after makes the product act on the
                    // signed value: sample 33768 stands for 1000, a factor of 64 makes 500 of it,
                    // and 33268 is stored.
                    int64_t x = at16(s0, i) - 32768; // the signed sample
                    int64_t prod = int64_t(std::floor(double(x * factors[p]) / 128 + 0.5));
                    ASSERT_EQ(at16(got, i), std::min<int64_t>(65535, std::max<int64_t>(0, prod + 32768))) << p;
                }
            }
    }
}

TEST_F(CvExecTest, FmaArithmeticFollowsTheCrossbar) {
    // Two operand tiles in OCM, one MV whose FMA stage writes the result.
    using CB = ni::CrossBar;
    // One connection of the crossbar: the input `l` is fed from the output `r`. `k` is sent only
    // when `r` is the constant source, so the 0 in the other wires has no effect.
    struct Wire {
        CB::Left l;
        CB::Right r;
        float k;
    };
    struct Case {
        const char *name;
        ni::BitType a, b, out;
        // 0 means no stretching. With 4, each element of channel 1 serves four consecutive
        // elements of channel 0, so that tile holds only 16.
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
    // Reads element `i` as the unit is to read it, with the sign of its type, and widens it to
    // float; the expected values are computed in float as well.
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
        // Random bytes could form NaN or infinity, so float operands get multiples of 0.375 from
        // -7.5 up. They and their squares are exact in a float, which permits the comparison for
        // equality. Both tiles must be float in such a case, as four bytes per element are written
        // to each.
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
        // The command has a destination but no source of its own: the operands come from the FMA
        // stage's input streams.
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
        // The stage gets four streams in total; the two that are not wired carry no descriptor and
        // the mark -1.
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
            // Results are held to the range of the output type; the third choice, 0 to 65535, is
            // for UINT16 and is not applied to FLOAT32.
            float lo = k.out == ni::UINT8 ? 0.f : k.out == ni::INT16 ? -32768.f : 0.f;
            float hi = k.out == ni::UINT8 ? 255.f : k.out == ni::INT16 ? 32767.f : 65535.f;
            // Integer results are clamped and then cut towards zero: 1 x -130.5 + 7.75 = -122.75
            // is stored as -122, and 255 gives -33269.75, which becomes -32768. Float results are
            // neither clamped nor cut.
            if (k.out != ni::FLOAT32)
                want = std::trunc(std::max(lo, std::min(hi, want)));
            EXPECT_EQ(value(got, i, k.out), want) << i;
        }
    }
}

TEST_F(CvExecTest, FmaChannelsReadTheirDescriptorsWhateverTheirSplitMark) {
    // Channel 0 always reads tile A; channel `j`, added to it, is given a
    // descriptor of tile B (or none) and a split mark. The sum tells which
    // bytes the channel took: B, the command's own source S, or nothing
    // (a channel that is not read fails the run).
    using CB = ni::CrossBar;
    constexpr int N = 32;
    const uint32_t atA = 0, atB = 0x1000, atS = 0x3000, atOut = 0x2000;
    enum Takes { B, S, Idle };
    struct Case {
        const char *name;
        int j;
        bool descriptor;
        int split;
        Takes takes;
    };
    // Read together, the cases give the rule. Channels 1 and 2 use their descriptor if there is
    // one, whatever the split mark says. Channel 3 does not use its descriptor. A channel without
    // a usable descriptor takes the command's own source when it has a positive count, and is idle
    // at -1 or 0.
    const Case cases[] = {
        {"channel 1 with a descriptor marked -1", 1, true, -1, B},
        {"channel 2 with a descriptor marked -1", 2, true, -1, B},
        {"channel 1 with a descriptor and a count", 1, true, 5, B},
        {"channel 3 with a descriptor marked -1", 3, true, -1, Idle},
        {"channel 3 with a descriptor and a count", 3, true, N, S},
        {"channel 1 without a descriptor marked -1", 1, false, -1, Idle},
        {"channel 2 without a descriptor and a count", 2, false, N, S},
        {"channel 1 without a descriptor and no count", 1, false, 0, Idle},
    };
    const Bytes a = pattern(N, 51), b = pattern(N, 52), src = pattern(N, 53);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KZ_NPU_HOST_Reset();
        ASSERT_EQ(KZ_NPU_HOST_WriteOcm(atA, a.data(), N), 0);
        ASSERT_EQ(KZ_NPU_HOST_WriteOcm(atB, b.data(), N), 0);
        ASSERT_EQ(KZ_NPU_HOST_WriteOcm(atS, src.data(), N), 0);
        Model m;
        ni::Cmd *c = m.add(3);
        // The command's own source is present in all cases, so an idle channel is idle because of
        // its mark and not for want of data.
        box(c->mutable_mv()->mutable_from_ocm(), atS, N, 1, N);
        box(c->mutable_mv()->mutable_to_ocm(), atOut, 2 * N, 1, 2 * N);
        ni::FMASubIP *f = stage(c)->mutable_fma();
        for (int j = 0; j < 4; ++j) {
            ni::InputStream *s = f->add_input_stream();
            if (j == 0) {
                box(s->mutable_from_ocm(), atA, N, 1, N);
                s->set_split_details(-1);
                s->set_data_mode(ni::UINT8);
            } else if (j == k.j) {
                if (k.descriptor)
                    box(s->mutable_from_ocm(), atB, N, 1, N);
                s->set_split_details(k.split);
                s->set_data_mode(ni::UINT8);
            } else {
                s->set_split_details(-1);
            }
        }
        // The cast relies on the crossbar outputs Ch0 to Ch3 having the values 0 to 3.
        for (auto [l, r] : {std::pair{CB::Add0, CB::Ch0}, std::pair{CB::Add1, static_cast<CB::Right>(k.j)},
                            std::pair{CB::FMA0_l, CB::Add}}) {
            CB *x = f->add_crossbar_list();
            x->set_left(l);
            x->set_right(r);
        }
        f->mutable_res_info()->set_data_mode(ni::UINT16);
        f->mutable_res_info()->set_data_num(N);
        // An idle channel that is wired into the adder has to fail the run; a silent zero would
        // look like a correct sum with an empty operand.
        if (k.takes == Idle) {
            EXPECT_EQ(execute(m), kBadModel);
            continue;
        }
        KZ_NPU_HOST_CV_STATS_T stats{};
        ASSERT_EQ(execute(m, 0, 0, &stats), 0);
        EXPECT_EQ(stats.nHazards, 0u);
        const Bytes &other = k.takes == B ? b : src;
        // Two 8-bit values can add up to 510, so the result type is 16 bits and each sum takes two
        // bytes, low one first.
        Bytes want(2 * N);
        for (int i = 0; i < N; ++i) {
            const int v = a[i] + other[i];
            want[2 * i] = static_cast<uint8_t>(v);
            want[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        EXPECT_EQ(ocm(atOut, 2 * N), want);
    }
}

TEST_F(CvExecTest, FmaResultWithoutACountIsOneWord) {
    // data_num 0 writes one 256-bit word of elements: 16 16-bit results
    // fill a 32-byte destination, and a 64-byte one is refused, not half
    // written.
    using CB = ni::CrossBar;
    const Bytes a = pattern(64, 61);
    for (int dst : {32, 64}) {
        SCOPED_TRACE(dst);
        KZ_NPU_HOST_Reset();
        ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0, a.data(), 64), 0);
        Model m;
        ni::Cmd *c = m.add(3);
        // The destination box is what the result must fill: 16 results of 2 bytes are exactly 32
        // bytes. The source offers 64 elements in both rounds, so the refusal is not due to
        // missing input.
        box(c->mutable_mv()->mutable_to_ocm(), 0x2000, dst, 1, dst);
        ni::FMASubIP *f = stage(c)->mutable_fma();
        ni::InputStream *s0 = f->add_input_stream();
        box(s0->mutable_from_ocm(), 0, 64, 1, 64);
        s0->set_split_details(-1);
        s0->set_data_mode(ni::UINT8);
        for (int i = 0; i < 3; ++i)
            f->add_input_stream()->set_split_details(-1);
        for (auto [l, r] : {std::pair{CB::Mult0, CB::Ch0}, std::pair{CB::FMA0_l, CB::Square}}) {
            CB *x = f->add_crossbar_list();
            x->set_left(l);
            x->set_right(r);
        }
        f->mutable_res_info()->set_data_mode(ni::UINT16);
        if (dst == 64) {
            EXPECT_EQ(execute(m), kBadModel);
            // The reset left the OCM at zero, and it must still be zero: the refusal has to come
            // before the first word is written.
            EXPECT_EQ(ocm(0x2000, 64), Bytes(64));
            continue;
        }
        ASSERT_EQ(execute(m), 0);
        Bytes want(32);
        for (int i = 0; i < 16; ++i) {
            const int v = a[i] * a[i];
            want[2 * i] = static_cast<uint8_t>(v);
            want[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        EXPECT_EQ(ocm(0x2000, 32), want);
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
        // The values run from -11 to 11, so the absolute-value cases differ from the plain ones
        // and a sum can be negative.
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
        // The data enters on the FMA1 side, which is what the statistics are told to read, and the
        // statistics' result leaves through FMA0. The stage's per-element result is not written
        // anywhere.
        for (auto [l, r] : {std::pair{CB::FMA1_l, CB::Ch0}, std::pair{CB::FMA0_l, CB::Stats}}) {
            CB *x = f->add_crossbar_list();
            x->set_left(l);
            x->set_right(r);
        }
        ni::Stats *st = f->mutable_stats();
        st->set_input(S::FMA1);
        st->set_method(k.method);
        st->set_abs(k.abs);
        // One reduction covers 20 x 1 elements and is done `times` = 3 times over consecutive
        // runs, which yields 3 results from 60 elements.
        st->add_shape(L);
        st->add_shape(1);
        st->set_times(R);
        st->set_scale(k.scale);
        f->mutable_res_info()->set_data_mode(k.out);
        f->mutable_res_info()->set_data_num(R);
        ASSERT_EQ(execute(m), 0);
        // Twelve bytes hold three floats; for the 16-bit result types only the first six are
        // looked at.
        Bytes got = ocm(0x2000, 12);
        for (int r = 0; r < R; ++r) {
            float acc = 0;
            int at = 0;
            for (int j = 0; j < L; ++j) {
                float x = static_cast<float>(k.abs ? std::abs(v[r * L + j]) : v[r * L + j]);
                // The comparison is strict, so an equal later value does not replace the earlier
                // one, and index 0 is taken unconditionally because `acc` starts at 0, which may
                // lie outside the data.
                bool better = k.method == S::MAX || k.method == S::ARGMAX ? x > acc : x < acc;
                if (k.method == S::SUM)
                    acc += x;
                else if (j == 0 || better)
                    acc = x, at = j;
            }
            // Indices are not scaled, and a scale of 0 counts as 1. The index counts from the
            // start of its own run, so it stays below 20.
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
    // The command is otherwise complete, with wired input, shape and count, so that the method is
    // what the refusal is about.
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
    // The inner stride of 0 keeps the read on one row of A for BH = 4 repeats before the outer
    // stride moves it 16 bytes on. Rows are 16 bytes apart, though only 8 of them are used.
    detail(c->mutable_mv()->mutable_from_ocm(), 0, W, {0, 16}, {BH, AH});
    box(c->mutable_mv()->mutable_to_ocm(), 0x2000, 4 * AH * BH, 1, 4 * AH * BH);
    ni::FMASubIP *f = stage(c)->mutable_fma();
    ni::InputStream *s0 = f->add_input_stream();
    // The strides are the other way round here: the inner one walks the four rows of B and the
    // outer 0 starts again from the first. The two streams thereby pair row i of A with row j of B
    // in the order i x 4 + j.
    detail(s0->mutable_from_ocm(), 0x1000, W, {16, 0}, {BH, AH});
    s0->set_data_mode(ni::UINT8);
    for (int i = 0; i < 2; ++i)
        f->add_input_stream()->set_split_details(-1);
    ni::InputStream *s3 = f->add_input_stream();
    s3->set_data_mode(ni::UINT8);
    // The stream has no descriptor, and its count of 3 x 4 x 8 = 96 elements is what makes it take
    // the command's own source.
    s3->set_split_details(AH * BH * W);
    for (auto [l, r] : {std::pair{CB::Mult0, CB::Ch0}, std::pair{CB::Mult1, CB::Ch3}, std::pair{CB::FMA1_l, CB::Mult},
                        std::pair{CB::FMA0_l, CB::Stats}}) {
        CB *x = f->add_crossbar_list();
        x->set_left(l);
        x->set_right(r);
    }
    // No method is set, and the expected values below show that the default is the sum. Runs of 8
    // products, repeated 12 times, give one float for each pair of rows.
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
            // The sum stays exact: at most 8 x 255 x 255 = 520200, well below the 2^24 up to which
            // a float holds all integers. Equality can therefore be asked for.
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
    // Builds and runs the same command each time; only the table, its type and the sign of the
    // index vary. `replace` says whether the command loads its table or relies on the one in the
    // slot.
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
                // The step is 2^32 / 256, one table entry for every 256 input values. Sixteen
                // segments of 16 entries make 256 intervals, which need the 257 points supplied
                // below.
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
        // Steps of 1031 hit changing positions between table entries. The last input would be
        // 64953 and is raised to 65535, so both ends of the range are tested.
        uint16_t u = static_cast<uint16_t>(i * 1031 + (i == N - 1 ? 65535 - 1031 * (N - 1) : 0));
        in[2 * i] = static_cast<uint8_t>(u);
        in[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0, in.data(), 2 * N), 0);
    std::vector<int32_t> squares, other;
    for (int i = 0; i <= 256; ++i) {
        // The last point would be 256 x 256 = 65536, one more than a 16-bit result can hold.
        squares.push_back(std::min(65535, i * i));
        other.push_back(i);
    }
    // Without loading there is nothing to look up after a reset, so the run must be refused
    // instead of giving results from an empty table.
    ASSERT_EQ(run(ni::INVALID, squares, 0), kBadModel); // the slot is empty
    ASSERT_EQ(run(ni::INVALID, squares, 1), 0);
    Bytes want(2 * N);
    for (int i = 0; i < N; ++i) {
        // Linear interpolation between neighbouring points. Input 10310 is entry 40 plus 70 / 256,
        // so the result is 1600 + 81 x 70 / 256 = 1622.
        int u = in[2 * i] | (in[2 * i + 1] << 8), k = u / 256, r = u % 256;
        int64_t a = squares[k], b = squares[std::min(256, k + 1)];
        int64_t v = a + (b - a) * r / 256; // b >= a: the floor
        want[2 * i] = static_cast<uint8_t>(v);
        want[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    EXPECT_EQ(ocm(0x2000, 2 * N), want);
    // The table stays in its slot: the next run may use it without loading.
    KZ_NPU_HOST_WriteOcm(0x2000, Bytes(2 * N).data(), 2 * N);
    // The destination was cleared first, so equal bytes prove that this run wrote them and that
    // they are not left over from the run before.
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
    // The top bits are flipped back, so the runs below see the original unsigned inputs, from 0 to
    // 65535.
    for (int i = 0; i < N; ++i)
        in[2 * i + 1] ^= 0x80;
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(0, in.data(), 2 * N), 0);
    // The table in the command is compared with the one in the slot: running on with a table the
    // command did not ask for would give plausible but wrong values.
    EXPECT_EQ(run(ni::INVALID, other, 0), kBadModel); // the slot holds another table
    EXPECT_EQ(run(ni::EXP, {}, 0), kBadModel);
    // The built-in decay: exp(0) is the full scale, the far end zero.
    ASSERT_EQ(run(ni::EXP, {}, 1), 0);
    Bytes got = ocm(0x2000, 2 * N);
    // The first input is 0 and the last 65535, so these two elements check the ends of the decay.
    EXPECT_EQ(got[0] | (got[1] << 8), 65535);
    EXPECT_EQ(got[2 * N - 2] | (got[2 * N - 1] << 8), 0);
    KZ_NPU_HOST_Reset(); // empties the slots
    EXPECT_EQ(run(ni::EXP, {}, 0), kBadModel);
}

// ---- convolutions ----

// Kernels [o][i][kh][kw] and the weight blocks the operators encode them
// into: 2304 code bytes, then (bias, scale) float pairs.
using Kernel = std::vector<std::vector<std::array<int, 9>>>;

// Puts four 2-bit codes into a byte, the first in the lowest bits: 1, 2, 3, 0 gives 0x39. The
// number of codes must be a multiple of four, as a remainder would be dropped.
Bytes packLowbits(const std::vector<int> &codes) {
    Bytes out(codes.size() / 4);
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<uint8_t>(codes[4 * k] | codes[4 * k + 1] << 2 | codes[4 * k + 2] << 4 |
                                      codes[4 * k + 3] << 6);
    return out;
}

// The threshold's encoding (8-bit weights, four 2-bit planes) for nOut = 8,
// and the convolution arithmetic's (4-bit weights, two planes) for 16:
// the kernel turned, offset into unsigned form, code E[a][b] of plane
// b % planes of U[a / r][b / planes], in the order a, kh, kw, b.
Bytes encodePlanes(const Kernel &k, int wBit) {
    // Channels times planes is 32 in both forms: 8 x 4 and 16 x 2. Each output channel fills `r`
    // equal rows, 4 or 2, to make up the 32 rows. All in all 32 x 9 x 32 codes of 2 bits are 2304
    // bytes.
    const int n = wBit == 8 ? 8 : 16, planes = wBit / 2, r = 32 / n;
    std::vector<int> codes;
    for (int a = 0; a < 32; ++a)
        for (int t = 0; t < 9; ++t)
            for (int b = 0; b < 32; ++b) {
                int o = a / r, i = b / planes;
                // Index 8 - t turns the 3 x 3 kernel by half a turn. Channels that the kernel does
                // not have count as weight 0, so smaller kernels can be encoded too.
                int w = o < int(k.size()) && i < int(k[o].size()) ? k[o][i][8 - t] : 0;
                // The offset makes weights non-negative before they are split. A 4-bit weight of
                // -2 becomes 6, binary 01 10, so plane 0 gets 2 and plane 1 gets 1.
                int u = w + (1 << (wBit - 1));
                codes.push_back((u >> (2 * (b % planes))) & 3);
            }
    return packLowbits(codes);
}

// The Laplacian's slices of one 3 x 3 kernel of signed 8-bit weights.
Bytes encodeSlices(const std::array<int, 9> &k) {
    Bytes b(2304, 0);
    for (int p = 0; p < 4; ++p)
        for (int j = 0; j < 9; ++j) {
            // The kernel is turned and offset here as well; -3 becomes 125, binary 01 11 11 01,
            // with the codes 1, 3, 3, 1 from the lowest plane up.
            uint8_t w = static_cast<uint8_t>(k[8 - j] + 128);
            int v = (w >> (2 * p)) & 3;
            // Multiplying by 5 writes the code into two neighbouring fields, so code 3 becomes
            // 0x0F. In the top plane the other fields hold 2, which is the top code of 128, the
            // encoding of weight 0; the lower codes of 128 are 0 and need no filling. For -3 the
            // four bytes are 0x05, 0x0F, 0x0F, 0xA5.
            b[72 * p + 8 * j] = static_cast<uint8_t>(v * 5 | (p == 3 ? 0xA0 : 0));
            if (p == 3)
                b[217 + 8 * j] = 0xAA;
        }
    return b;
}

// Appends the floats behind the code bytes in the host's byte order, as (bias, scale) pairs.
void addFloats(Bytes *b, const std::vector<float> &v) {
    for (float f : v) {
        uint8_t x[4];
        std::memcpy(x, &f, 4);
        b->insert(b->end(), x, x + 4);
    }
}

// Clamps to the range of a 16-bit element, signed or unsigned. The reference sums are kept in 64
// bits so that nothing wraps before this point.
int64_t sat16(int64_t v, bool sign) {
    return sign ? std::min<int64_t>(32767, std::max<int64_t>(-32768, v)) : std::min<int64_t>(65535, std::max<int64_t>(0, v));
}

TEST_F(CvExecTest, ConvolutionOfEachKernelEncodingIsThePlainSum) {
    // Each encoding the operators write, with kernels of several channels
    // (the slices carry one), against the plain correlation loop. The bias
    // pair (M / 2 x S + o, 0.5) makes channel o the sum of weights times
    // values plus o; the added input of mode 25 is added after.
    struct Case {
        const char *name;
        ConvForm f;
    };
    const Case cases[] = {
        {"8-bit weights in four planes", {8, 8, 8, 16, 23, 6, 5, true, true, true, true, 8, true, 0, 0x1000, 0x2000, 0, 0, 0, 0}},
        {"4-bit weights in two planes, added input",
         {16, 16, 4, 8, 25, 5, 4, true, false, true, false, 16, false, 0, 0x1000, 0x2000, 0x3000, 0, 0, 16}},
        {"8-bit weights in slices, padding value", {4, 4, 8, 8, 23, 7, 4, true, true, false, true, 4, true, 0, 0x1000, 0x2000, 0, 0, 9, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KZ_NPU_HOST_Reset();
        ConvForm f = k.f;
        // 8-bit weights on 8-bit input mean the slice encoding; 8-bit weights on 16-bit input and
        // 4-bit weights are encoded in planes.
        const bool slices = f.wBit == 8 && f.ifBit == 8;
        const int M = (1 << f.ifBit) - 1, s = f.ifBit / 8;
        // A sparse kernel of small weights (the slices: one 3 x 3 kernel
        // on input channel 0 into output channel 0).
        Kernel ker(f.oc, std::vector<std::array<int, 9>>(f.ic, std::array<int, 9>{}));
        uint32_t x = 7;
        for (int o = 0; o < f.oc; ++o)
            for (int i = 0; i < f.ic; ++i)
                for (int t = 0; t < 9; ++t) {
                    // A fixed linear congruential sequence, so the kernels are the same in every
                    // run. Outside the slice case about 5 of 13 draws give a weight, from -2 to 2,
                    // and the rest stay 0.
                    x = x * 1103515245u + 12345u;
                    int r = static_cast<int>((x >> 16) % 13);
                    if (slices)
                        ker[o][i][t] = o == 0 && i == 0 ? static_cast<int>((x >> 16) % 31) - 15 : 0;
                    else
                        ker[o][i][t] = r < 5 ? r - 2 : 0;
                }
        Bytes block = slices ? encodeSlices(ker[0][0]) : encodePlanes(ker, f.wBit);
        std::vector<float> pairs;
        for (int o = 0; o < f.oc; ++o) {
            int S = 0;
            for (int i = 0; i < f.ic; ++i)
                for (int t = 0; t < 9; ++t)
                    S += ker[o][i][t];
            // The slices' channels past 0 have no pair of their own: (0, 0).
            bool zero = slices && o > 0;
            // For 8-bit input M is 255, so a channel 1 whose weights add up to 3 gets the bias
            // 382.5 + 1 = 383.5. The added `o` sets the channels apart: swapped outputs would show
            // even where the sums are equal.
            pairs.push_back(zero ? 0.0f : float(M / 2.0 * S + o));
            pairs.push_back(zero ? 0.0f : 0.5f);
        }
        addFloats(&block, pairs);
        f.blockBytes = static_cast<int>(block.size());
        ASSERT_EQ(KZ_NPU_HOST_WriteOcm(f.block, block.data(), f.blockBytes), 0);
        // Inputs: the 16-bit ones below 2048, so that sums rarely saturate.
        Bytes in = pattern(static_cast<size_t>(f.w * f.h * f.ic * s), 31);
        if (s == 2)
            for (size_t i = 1; i < in.size(); i += 2)
                in[i] &= 7;
        ASSERT_EQ(KZ_NPU_HOST_WriteOcm(f.in, in.data(), static_cast<uint32_t>(in.size())), 0);
        Bytes add = pattern(static_cast<size_t>(f.outW() * f.outH() * f.outCh * 2), 32);
        // The added values stay below 32768, so they are the same number whether read as signed or
        // unsigned.
        for (size_t i = 1; i < add.size(); i += 2)
            add[i] &= 0x7F;
        if (f.mode == 25) {
            ASSERT_EQ(KZ_NPU_HOST_WriteOcm(f.add, add.data(), static_cast<uint32_t>(add.size())), 0);
        }
        Model m;
        addConv(m, 0, f);
        KZ_NPU_HOST_CV_STATS_T stats{};
        ASSERT_EQ(execute(m, 0, 0, &stats), 0);
        EXPECT_EQ(stats.nCommands, 2u);
        // Takes coordinates in the padded picture and moves them to the input by the top and left
        // padding. Whatever falls outside returns the padding value, for all channels alike.
        auto value = [&](int y, int xx, int i) -> int64_t {
            y -= f.top;
            xx -= f.left;
            if (y < 0 || y >= f.h || xx < 0 || xx >= f.w)
                return f.padValue;
            size_t at = static_cast<size_t>((y * f.w + xx) * f.ic + i) * s;
            return s == 1 ? in[at] : in[at] | (in[at + 1] << 8);
        };
        Bytes got = ocm(f.out, static_cast<uint32_t>(f.outW() * f.outH() * f.outCh * 2));
        for (int oy = 0; oy < f.outH(); ++oy)
            for (int ox = 0; ox < f.outW(); ++ox)
                for (int o = 0; o < f.outCh; ++o) {
                    // The window's upper left corner is the output position itself in padded
                    // coordinates, so with one line and column of padding its centre is the input
                    // pixel at the same position. The kernel is used unturned: this is a
                    // correlation.
                    int64_t sum = 0;
                    for (int i = 0; i < f.ic; ++i)
                        for (int t = 0; t < 9; ++t)
                            sum += ker[o][i][t] * value(oy + t / 3, ox + t % 3, i);
                    // In the slice case the channels past 0 have a (0, 0) pair and must come out
                    // as 0, without the added `o`.
                    int64_t want = slices && o > 0 ? 0 : sum + o;
                    size_t at = static_cast<size_t>((oy * f.outW() + ox) * f.outCh + o) * 2;
                    if (f.mode == 25)
                        want += add[at] | (add[at + 1] << 8);
                    // Saturation comes last, after the added input; clamping the sum first would
                    // give another value whenever the addition brings it back into range.
                    want = sat16(want, f.outSigned);
                    int64_t v = got[at] | (got[at + 1] << 8);
                    if (f.outSigned)
                        v = static_cast<int16_t>(v);
                    ASSERT_EQ(v, want) << oy << "/" << ox << "/" << o;
                }
    }
}

TEST_F(CvExecTest, ConvolutionRunnersGiveTheirOperatorsResults) {
    // The Laplacian's and the matrix subtraction's command sequences from
    // DDR to DDR: the pack, colour-matrix, affine and extract stages around
    // the convolution included.
    constexpr int R = 4, C = 32;
    Bytes a = pattern(R * C, 51), bsrc = pattern(R * C, 52);
    // The nine weights differ from their mirror images and add up to -1, so a kernel turned the
    // wrong way changes the result and the bias is not zero.
    const std::array<int, 9> lap = {1, 2, -3, 0, -8, 4, 1, -1, 3};
    for (bool dstSigned : {true, false}) {
        SCOPED_TRACE(dstSigned ? "Laplacian into INT16" : "Laplacian into UINT16");
        KZ_NPU_HOST_Reset();
        Bytes kernel = encodeSlices(lap);
        int S = 0;
        for (int v : lap)
            S += v;
        // Channel 0 has the bias -127.5; the three unused channels get zero pairs. The eight
        // floats bring the block to 2304 + 32 = 2336 bytes.
        addFloats(&kernel, {float(S * 127.5), 0.5f, 0, 0, 0, 0, 0, 0});
        Buf kb(static_cast<uint32_t>(kernel.size())), src(R * C), dst(R * C * 2, 0);
        std::memcpy(kb.data, kernel.data(), kernel.size());
        std::memcpy(src.data, a.data(), a.size());
        // The 16-bit samples at IN16 are needed only until the next command has widened them to
        // IN32, so the convolution may write its output over them. IN32 begins behind the output's
        // 1024 bytes and stays readable meanwhile.
        const uint32_t OUT = 0x1000, IN16 = OUT, IN32 = OUT + R * C * 8;
        Model m;
        ni::Cmd *c = m.add(3);
        box(c->mutable_ld()->mutable_from_ddr(), kb.ddr(), 2336, 1, 2336);
        box(c->mutable_ld()->mutable_to_ocm(), 0, 2336, 1, 2336);
        c = m.add(3);
        box(c->mutable_ld()->mutable_from_ddr(), src.ddr(), C, R, C);
        box(c->mutable_ld()->mutable_to_ocm(), IN16, 2 * C, R, 2 * C);
        ni::PackSubIP *p = stage(c)->mutable_pack();
        p->set_pack_bit(8);
        p->set_pack_mode(ni::MSB);
        c = m.add(3);
        box(c->mutable_mv()->mutable_from_ocm(), IN16, 2 * C, R, 2 * C);
        // The second widening works on single bytes again: the pair (x, 0) becomes (x, 0, 0, 0), a
        // pixel of four 8-bit channels with the sample in channel 0, as the four-channel
        // convolution expects.
        box(c->mutable_mv()->mutable_to_ocm(), IN32, 4 * C, R, 4 * C);
        p = stage(c)->mutable_pack();
        p->set_pack_bit(8);
        p->set_pack_mode(ni::MSB);
        m.sync(0, c);
        ConvForm f{4, 4, 8, 8, 23, C, R, true, true, true, true, 4, dstSigned, 0, IN32, OUT, 0, 2336, 0, 0};
        addConv(m, 0, f);
        // The sync refers to the command added last, which belongs to the convolution, so the
        // store waits for its output.
        m.sync(3, &m.m.cmds().cmds(m.m.cmds().cmds_size() - 1));
        c = m.add(3);
        box(c->mutable_st()->mutable_from_ocm(), OUT, 8 * C, R, 8 * C);
        box(c->mutable_st()->mutable_to_ddr(), dst.ddr(), 2 * C, R, 2 * C);
        // Each pixel has four 16-bit results and only channel 0 matters: 2 bytes of every 8 are
        // kept.
        ni::ExtractSubIp *e = stage(c)->mutable_extract();
        e->set_in_byte(8);
        e->set_out_byte(2);
        e->set_pos(0);
        KZ_NPU_HOST_CV_STATS_T stats{};
        ASSERT_EQ(execute(m, 0, 0, &stats), 0);
        EXPECT_EQ(stats.nHazards, 0u);
        for (int y = 0; y < R; ++y)
            for (int x = 0; x < C; ++x) {
                int64_t sum = 0;
                // Positions outside the picture add nothing, which matches a padding value of 0.
                for (int t = 0; t < 9; ++t) {
                    int yy = y - 1 + t / 3, xx = x - 1 + t % 3;
                    if (yy >= 0 && yy < R && xx >= 0 && xx < C)
                        sum += lap[t] * a[yy * C + xx];
                }
                int64_t v = dst.data[2 * (y * C + x)] | (dst.data[2 * (y * C + x) + 1] << 8);
                ASSERT_EQ(dstSigned ? int64_t(static_cast<int16_t>(v)) : v, sat16(sum, dstSigned)) << y << "/" << x;
            }
    }
    for (bool sub : {true, false}) {
        SCOPED_TRACE(sub ? "MatSub into UINT8" : "MatAdd into UINT8");
        KZ_NPU_HOST_Reset();
        Kernel id(16, std::vector<std::array<int, 9>>(16, std::array<int, 9>{}));
        for (int i = 0; i < 16; ++i)
            id[i][i][4] = 1;
        Bytes kernel = encodePlanes(id, 4);
        // Sixteen channels with weight sum 1 have the bias 127.5 each. Their 128 bytes make the
        // block 2304 + 128 = 2432 long.
        for (int i = 0; i < 16; ++i)
            addFloats(&kernel, {127.5f, 0.5f});
        ASSERT_EQ(kernel.size(), 2432u);
        Buf kb(2432), A(R * C), B(R * C), dst(R * C, 0);
        std::memcpy(kb.data, kernel.data(), kernel.size());
        std::memcpy(A.data, a.data(), a.size());
        std::memcpy(B.data, bsrc.data(), bsrc.size());
        // B is widened to 16 bits and so takes 2 R C bytes; A stays at 8 bits.
        const uint32_t TA = 0, TB = TA + R * C, TK = TB + 2 * R * C, TD = TK + 2432;
        Model m;
        ni::Cmd *c = m.add(3);
        box(c->mutable_ld()->mutable_from_ddr(), kb.ddr(), 2432, 1, 2432);
        box(c->mutable_ld()->mutable_to_ocm(), TK, 2432, 1, 2432);
        c = m.add(3);
        box(c->mutable_ld()->mutable_from_ddr(), A.ddr(), C, R, C);
        box(c->mutable_ld()->mutable_to_ocm(), TA, C, R, C);
        c = m.add(3);
        box(c->mutable_ld()->mutable_from_ddr(), B.ddr(), C, R, C);
        box(c->mutable_ld()->mutable_to_ocm(), TB, 2 * C, R, 2 * C);
        ni::PackSubIP *p = stage(c)->mutable_pack();
        p->set_pack_bit(8);
        p->set_pack_mode(ni::MSB);
        // The convolution can only add, so the subtraction is done on the complement: this stage
        // turns b into 255 - b, and the affine stage on the store takes the 255 off again.
        if (sub) {
            ni::CCMSubIP *k = stage(c)->mutable_ccm();
            k->set_ccm_bit(16);
            k->set_ccm_h(R);
            k->set_ccm_w(C / 4);
            k->set_ccm_input_format(ni::CCMSubIP::BGRX);
            k->set_ccm_output_format(ni::CCMSubIP::BGRX);
            // In a 4 x 4 matrix the multiples of 5 are the diagonal, so every element is negated
            // on its own and the channels do not mix. A line of 32 elements is 8 pixels of four.
            for (int i = 0; i < 16; ++i)
                k->mutable_ccm_mat33()->add_immediate_values(i % 5 == 0 ? -1.0 : 0.0);
            for (int i = 0; i < 4; ++i) {
                k->mutable_ccm_offset()->add_immediate_values(255);
                k->add_input_signed(false);
                k->add_output_signed(true);
            }
        }
        m.sync(0, c);
        // The 32 bytes of a line are treated as 2 pixels of 16 channels. The identity kernel
        // passes A through unchanged, and the second input at TB is added to it.
        ConvForm f{16, 16, 4, 8, 25, C / 16, R, true, true, true, true, 16, false, TK, TA, TD, TB, 2432, 0, 16};
        addConv(m, 0, f);
        m.sync(3, &m.m.cmds().cmds(m.m.cmds().cmds_size() - 1));
        c = m.add(3);
        box(c->mutable_st()->mutable_from_ocm(), TD, 2 * C, R, 2 * C);
        box(c->mutable_st()->mutable_to_ddr(), dst.ddr(), C, R, C);
        // Offset and limits finish the arithmetic in 16 bits. For a = 200 and b = 10 the sum 200 +
        // 245 - 255 is 190; for a = 10 and b = 200 it is -190 and becomes 0. In the addition 200 +
        // 100 is held to 255.
        ni::AffineSubIP *af = stage(c)->mutable_affine();
        for (int i = 0; i < 4; ++i) {
            af->mutable_affine_k()->add_immediate_values(1.0);
            af->mutable_affine_b()->add_immediate_values(sub ? -255.0 : 0.0);
            af->mutable_affine_th()->add_immediate_values(255.0);
        }
        // After the clamp the value fits a byte, so keeping the low byte of each 16-bit element
        // loses nothing.
        ni::ExtractSubIp *e = stage(c)->mutable_extract();
        e->set_in_byte(2);
        e->set_out_byte(1);
        e->set_pos(0);
        KZ_NPU_HOST_CV_STATS_T stats{};
        ASSERT_EQ(execute(m, 0, 0, &stats), 0);
        EXPECT_EQ(stats.nHazards, 0u);
        for (int i = 0; i < R * C; ++i)
            ASSERT_EQ(dst.data[i], sub ? std::max(0, a[i] - bsrc[i]) : std::min(255, a[i] + bsrc[i])) << i;
    }
}

// The threshold runner's curve: starts, steps and entries in the unsigned
// domain (signed sources and values shifted by 0x8000).
struct ThreshCase {
    const char *name;
    int bitSrc, bitDst;
    bool srcSigned, dstSigned;
    // Values up to and including `low` form the lower range, those above it up to and including
    // `high` the middle one, the rest the upper one. With `low` equal to `high` the middle range
    // is empty. The three values replace the elements of a range.
    int low, high, vmin, vmid, vmax;
    // If set, the elements of that range pass unchanged and the range's value is ignored.
    bool keepLow, keepMid, keepHigh;
};

void threshCurve(const ThreshCase &k, ni::ConvDrcParam *d) {
    int64_t low = k.low, high = k.high, vmin = k.vmin, vmid = k.vmid, vmax = k.vmax;
    // The table is indexed in unsigned order, so signed thresholds are moved up by 32768: -200
    // becomes 32568.
    if (k.srcSigned) {
        low += 0x8000;
        high += 0x8000;
    }
    // Signed results are stored with the same shift, modulo 2^16: -1000 becomes 31768.
    if (k.dstSigned)
        for (int64_t *v : {&vmin, &vmid, &vmax})
            *v = (*v - 0x8000) & 0xFFFF;
    // T1 and T2 are the first inputs above the thresholds, since the thresholds themselves belong
    // to the range below. `a` splits the lower range into two segments.
    const int64_t T1 = low + 1, T2 = high + 1, a = T1 / 2;
    auto half = [](int64_t u, int64_t v) { return u + (v - u) / 2; };
    // Segment i has its entries from 16 i on. Only the first two are used, for the values at its
    // start and its end, because the step below spans a whole segment with one entry. Unused
    // segments start at 0xFFFF and get the step 0.
    std::vector<int64_t> start(16, 0xFFFF), len(16, -1), curve(257, 0);
    start[0] = 0;
    auto last = [&](int64_t v) { curve[240] = curve[241] = curve[256] = v; };
    // Four segments suffice here. For the threshold 100 they start at 0, 50, 101 and 32818. Input
    // 100 still falls into the second, whose two ends are both `vmin`; 101 is the first to read
    // `vmax`, so no interpolation blurs the edge.
    if (low == high) { // one threshold, below 0xFFFF in these cases
        const int64_t m = half(T1, 0xFFFF);
        start[1] = a, start[2] = T1, start[3] = m;
        len[0] = a, len[1] = T1 - a, len[2] = m - T1, len[3] = 0xFFFF - m;
        // Keeping a range means that each segment runs from its own start to its own end value.
        // Entry 0 is 0 already, from the initialisation.
        if (k.keepLow)
            curve[1] = curve[16] = a, curve[17] = T1;
        else
            curve[0] = curve[1] = curve[16] = curve[17] = vmin;
        if (k.keepHigh)
            curve[32] = T1, curve[33] = curve[48] = m, curve[49] = 0xFFFF, last(0xFFFF);
        else
            curve[32] = curve[33] = curve[48] = curve[49] = vmax, last(vmax);
    } else {
        // With two thresholds there are six segments, two for each range. The boundaries T1 and T2
        // are segment starts, so an edge does not fall inside an interpolated stretch.
        const int64_t p = half(T1, T2), o = half(T2, 0xFFFF);
        start[1] = a, start[2] = T1, start[3] = p, start[4] = T2, start[5] = o;
        len[0] = a, len[1] = T1 - a, len[2] = p - T1, len[3] = T2 - p, len[4] = o - T2, len[5] = 0xFFFF - o;
        if (k.keepLow)
            curve[0] = 0, curve[1] = curve[16] = a, curve[17] = T1;
        else
            curve[0] = curve[1] = curve[16] = curve[17] = vmin;
        if (k.keepMid)
            curve[32] = T1, curve[33] = curve[48] = p, curve[49] = T2;
        else
            curve[32] = curve[33] = curve[48] = curve[49] = vmid;
        if (k.keepHigh)
            curve[64] = T2, curve[65] = curve[80] = o, curve[81] = 0xFFFF, last(0xFFFF);
        else
            curve[64] = curve[65] = curve[80] = curve[81] = vmax, last(vmax);
    }
    d->set_input_sign(k.srcSigned);
    d->set_output_sign(k.dstSigned);
    d->set_output_bitwidth(16);
    for (int64_t v : curve)
        d->add_lut_data(static_cast<int32_t>(v));
    for (int i = 0; i < 16; ++i) {
        // The step is 1 / length with 32 fractional bits. Lengths of 0 and 1 would need 2^32 or
        // more and get 2^32 - 1, the largest value of that width.
        double st = len[i] < 0 ? 0 : len[i] == 0 ? 1.0 : 1.0 / double(len[i]);
        d->add_step(len[i] < 0 ? 0.0 : st < 1 ? std::floor(0.5 + st * 4294967296.0) : 4294967295.0);
        d->add_start(static_cast<int32_t>(start[i]));
    }
}

TEST_F(CvExecTest, ConvolutionCurvesLiveInTheUnitsTable) {
    // The threshold runner's sequence: the identity kernel passes each
    // element through to the curve, which maps the ranges to their values
    // or keeps them exactly.
    constexpr int R = 2, C = 32;
    // Builds and runs one threshold command sequence. `eu` is the convolution unit, `replace`
    // loads the table or relies on the unit's own, and `table` sends a curve other than the one of
    // `k`. The caller gets the result code and, through `out`, the destination bytes.
    auto run = [&](const ThreshCase &k, const Bytes &src, Bytes *out, int eu, int replace,
                   const ni::ConvDrcParam *table = nullptr) {
        Kernel id(8, std::vector<std::array<int, 9>>(8, std::array<int, 9>{}));
        for (int i = 0; i < 8; ++i)
            id[i][i][4] = 1;
        Bytes kernel = encodePlanes(id, 8);
        // The bias is half of 65535, for 16-bit input and a weight sum of 1. Eight pairs bring the
        // block to 2304 + 64 = 2368 bytes.
        for (int i = 0; i < 8; ++i)
            addFloats(&kernel, {32767.5f, 0.5f});
        Buf kb(2368), sb(static_cast<uint32_t>(src.size())), db(R * C * k.bitDst / 8, 0);
        std::memcpy(kb.data, kernel.data(), kernel.size());
        std::memcpy(sb.data, src.data(), src.size());
        // TD comes to 2400: 2368 is a multiple of 32 already and a full 32 is added. The source
        // follows behind the 128 bytes of output.
        const uint32_t TK = 0, TD = 2368 + 32 - 2368 % 32, TS = TD + 2 * R * C;
        // Convolution unit 0 is served by DMA unit 3 and unit 1 by DMA unit 4, so the syncs must
        // name the matching pair.
        const int dma = eu == 0 ? 3 : 4;
        Model m;
        ni::Cmd *c = m.add(dma);
        box(c->mutable_ld()->mutable_from_ddr(), kb.ddr(), 2368, 1, 2368);
        box(c->mutable_ld()->mutable_to_ocm(), TK, 2368, 1, 2368);
        c = m.add(dma);
        box(c->mutable_ld()->mutable_from_ddr(), sb.ddr(), C * k.bitSrc / 8, R, C * k.bitSrc / 8);
        box(c->mutable_ld()->mutable_to_ocm(), TS, 2 * C, R, 2 * C);
        // The convolution takes 16-bit input, so 8-bit sources are widened on the load without
        // changing their values.
        if (k.bitSrc == 8) {
            ni::PackSubIP *p = stage(c)->mutable_pack();
            p->set_pack_bit(8);
            p->set_pack_mode(ni::MSB);
        }
        m.sync(eu, c);
        ConvForm f{8, 8, 8, 16, 23, C / 8, R, true, true, true, true, 8, false, TK, TS, TD, 0, 2368, 0, 0};
        ni::ConvCmd *conv = addConv(m, eu, f);
        if (table)
            *conv->mutable_drc() = *table;
        else
            threshCurve(k, conv->mutable_drc());
        // This has to follow the copy of `table`, which would otherwise bring its own setting of
        // the flag along.
        conv->mutable_drc()->set_lut_replace(replace);
        m.sync(dma, &m.m.cmds().cmds(m.m.cmds().cmds_size() - 1));
        c = m.add(dma);
        box(c->mutable_st()->mutable_from_ocm(), TD, 2 * C, R, 2 * C);
        box(c->mutable_st()->mutable_to_ddr(), db.ddr(), C * k.bitDst / 8, R, C * k.bitDst / 8);
        if (k.bitDst == 8) {
            ni::UnpackSubIP *u = stage(c)->mutable_unpack();
            u->set_unpack_bit(8);
            u->set_unpack_mode(ni::MSB);
        }
        int32_t rc = execute(m);
        *out = db.bytes();
        return rc;
    };
    auto elements = [&](const ThreshCase &k) {
        // The thresholds' edges, the type's ends, and a spread between.
        const int64_t lo = k.srcSigned ? -32768 : 0, hi = k.bitSrc == 8 ? 255 : k.srcSigned ? 32767 : 65535;
        // Ten values sit on and next to the edges, and 54 more are spread evenly: with the divisor
        // 64 - 11 = 53 the last of them is exactly `hi`. The loop must fill all R x C elements.
        std::vector<int64_t> v = {lo, hi, k.low, k.low + 1, k.high, k.high + 1, k.low - 1, k.high - 1, lo + 1, hi - 1};
        for (int i = 0; v.size() < size_t(R * C); ++i)
            v.push_back(lo + (hi - lo) * i / (R * C - 11));
        Bytes b;
        for (int64_t x : v) {
            // Neighbours of a threshold or of the type's ends may lie outside the source type and
            // are moved to its nearest end.
            x = std::min(hi, std::max(lo, x));
            b.push_back(static_cast<uint8_t>(x));
            if (k.bitSrc == 16)
                b.push_back(static_cast<uint8_t>(x >> 8));
        }
        return b;
    };
    const ThreshCase cases[] = {
        {"mode 0, UINT16", 16, 16, false, false, 100, 100, 7, 0, 900, false, false, false},
        {"mode 6, INT16", 16, 16, true, true, -200, 300, -1000, 0, 1234, false, true, false},
        {"mode 7, UINT16 above 0x8000", 16, 16, false, false, 20000, 52000, 0, 4321, 0, true, false, true},
        {"mode 1, UINT8", 8, 8, false, false, 77, 77, 0, 0, 250, true, false, false},
    };
    for (const ThreshCase &k : cases) {
        SCOPED_TRACE(k.name);
        KZ_NPU_HOST_Reset();
        Bytes src = elements(k), got;
        ASSERT_EQ(run(k, src, &got, 0, 1), 0);
        for (int i = 0; i < R * C; ++i) {
            int64_t x = k.bitSrc == 8 ? src[i] : src[2 * i] | (src[2 * i + 1] << 8);
            if (k.srcSigned)
                x = static_cast<int16_t>(x);
            // Written straight from the range rule, without the curve, so a mistake in building
            // the table is found as well as one in applying it.
            int64_t want = x <= k.low ? (k.keepLow ? x : k.vmin)
                           : x <= k.high ? (k.keepMid ? x : k.vmid)
                                         : (k.keepHigh ? x : k.vmax);
            int64_t v = k.bitDst == 8 ? got[i] : got[2 * i] | (got[2 * i + 1] << 8);
            if (k.dstSigned)
                v = static_cast<int16_t>(v);
            ASSERT_EQ(v, want) << x;
        }
    }

    // The unit's table outlives the run: a CONV with lut_replace 0 takes
    // it, on its own unit only, and only when it is the command's table.
    KZ_NPU_HOST_Reset();
    const ThreshCase &k = cases[0];
    Bytes src = elements(k), first, again;
    ni::ConvDrcParam other;
    threshCurve(cases[2], &other);
    // After the reset the unit has no table, and a run that relies on one is refused.
    ASSERT_EQ(run(k, src, &first, 0, 0), kBadModel); // the table is empty
    ASSERT_EQ(run(k, src, &first, 0, 1), 0);
    ASSERT_EQ(run(k, src, &again, 0, 0), 0);
    EXPECT_EQ(again, first);
    // `other` was built from a different case; relying on a table that does not match the
    // command's own is refused, like relying on an empty one.
    EXPECT_EQ(run(k, src, &again, 0, 0, &other), kBadModel); // another table
    EXPECT_EQ(run(k, src, &again, 1, 0), kBadModel);         // unit 1 holds none
    ASSERT_EQ(run(k, src, &again, 1, 1), 0);
    EXPECT_EQ(again, first);
    // Loading a table on unit 1 in between has not touched that of unit 0.
    ASSERT_EQ(run(k, src, &again, 0, 0), 0); // unit 0 still holds its own
    KZ_NPU_HOST_Reset();                     // empties the tables
    EXPECT_EQ(run(k, src, &again, 0, 0), kBadModel);
}

TEST_F(CvExecTest, UnsimulatedStagesAreNamedNotSkipped) {
    const std::function<void(ni::SubIP *)> stages[] = {
        [](ni::SubIP *s) { s->mutable_haar(); },
        [](ni::SubIP *s) {
            ni::Bayer2rggbSubIP *b = s->mutable_bayer2rggb();
            // A mosaic of 32 x 2 at 8 bits needs exactly the 64 bytes supplied, so the refusal is
            // due to the extra option and not to the size.
            b->set_bayer_width(32);
            b->set_bayer_height(2);
            b->set_bayer_bit(8);
            b->set_bayer_bgr0_enable(true);
        },
    };
    for (const auto &add : stages) {
        int32_t rc = 0;
        // Passing `rc` makes the helper accept the failure. The returned bytes are not looked at:
        // only the refusal matters, since a skipped stage would pass as a successful run with
        // wrong data.
        throughStages(pattern(64), 32, 2, 32, 2, [&](ni::Cmd *c) { add(stage(c)); }, &rc);
        EXPECT_EQ(rc, kBadModel);
    }
}

} // namespace
