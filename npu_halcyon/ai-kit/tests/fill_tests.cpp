// Runtime-variable filling: every filling type over a table of entry values
// and bit widths against an independent statement of the builders (exact
// doubles), the refusals with their lines, and the buffers left alone.
#include <cmath>
#include <cstring>

#include "haar_inner.h"
#include "kit_test_util.h"
#include "ref_builders.h"
#include "rtv_inner.h"

namespace {

using kz_ai_kit::filling_tensor_by_entries;
using ref::refAffine;
using ref::refSrcRatio;
using ref::Values;

// ---- the call ----------------------------------------------------------

struct Fill {
    // Filled by the call under test. On success its address may point into `scratch` below, so the
    // bytes must be read while this object still lives and before another run uses it.
    KZ_JOINT_IO_BUFFER_T buf;
    std::vector<uint8_t> scratch;
    bool ok = false;
    std::string out;
    // The 0x33 pattern gives the buffer a known content before the call, so that a later memcmp
    // against a copy shows whether a call that should leave it alone wrote to it.
    Fill() { std::memset(&buf, 0x33, sizeof buf); }
    // Runs one filling with positions 0, 1, 2 and so on, so the order of `entries` is the order in
    // which the filler meets them. An empty list gives an empty position list, which the refusal
    // cases use. Result and printed lines are kept in `ok` and `out` for the checks.
    void run(const std::vector<KZ_AI_KIT_EntryBuffer> &entries, uint32_t type, uint32_t size, int bits = 12,
             bool negate = false, bool clip = false) {
        std::vector<int> pos;
        for (size_t i = 0; i < entries.size(); ++i)
            pos.push_back(static_cast<int>(i));
        out = jt::stdoutOf([&] {
            ok = filling_tensor_by_entries(buf, entries.data(), pos, size, bits, type, negate, clip, scratch);
        });
    }
    // Reads the tensor as doubles: 96 bytes give 12 values, 80 give 10. Check `ok` first, because
    // after a refusal the address is still the 0x33 pattern and copying from it would crash. The
    // copy goes through memcpy since the memory is handed over as raw bytes.
    std::vector<double> doubles() const {
        std::vector<double> d(buf.nSize / 8);
        std::memcpy(d.data(), buf.pVirAddr, d.size() * 8);
        return d;
    }
    // True when the tensor was built by the kit: no physical address, the data at the start of
    // `scratch`, and a size that covers the whole of it. A result that points at the caller's
    // memory fails this.
    bool inScratch() const { return buf.phyAddr == 0 && buf.pVirAddr == scratch.data() && buf.nSize == scratch.size(); }
};

// The entry keeps the bare pointer, so `data` must outlive the run. The cast drops const because
// the entry's field is a plain pointer; null is passed on as it is, for the cases of a value
// without data.
KZ_AI_KIT_EntryBuffer entry(KZ_AI_KIT_EntryType t, const void *data) {
    return {t, "e", const_cast<void *>(data), 0};
}

// The first row has round numbers that can be checked by hand. The others go to the edges: a zero
// offset, a white level of 0, a negative black level, one of 70000 that does not fit 16 bits, and
// 3e10, which is outside the 32-bit integer range.
const Values kValues[] = {
    {16.0, {1.0, 1.0, 1.0, 1.0}, 65535, {1024, 1024, 1024, 1024}, {1024, 1024, 1024, 1024}, 4096, {1.5, -2.25, 300.9}},
    {0.5, {1.5, 2.013, 0.9, 1.0}, 4000, {4096, 0, 300, 65535}, {1, 2, 3, 70000}, 0, {0.0, 0.0, -7.7}},
    {3.3, {0.25, 7.99, 1.0001, 3.0}, 0, {-100, 50, 999, 12}, {256, 512, 768, 1024}, 65535, {1e9, -1e-9, 3e10}},
};
// 0 and 16 are the ends of the accepted range; the refusal table tries the neighbours, -1 and 17.
const int kBits[] = {8, 10, 12, 16, 0};

TEST(Fill, AffineAndSourceRatioTypes) {
    // The documented case: 12 bits, ratio 16, white 65535, black 1024.
    Fill f;
    const Values &v = kValues[0];
    f.run({entry(KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, &v.ratio), entry(KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, &v.white),
           entry(KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL, v.blackLong)},
          KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE, 96);
    ASSERT_TRUE(f.ok) << f.out;
    // Three groups of four values. 960 equals 1024 - 1024 / 16, and 64496 equals 65520 - 1024,
    // where 65520 is 65535 with its low four bits cleared. These are literals, so this check does
    // not lean on the reference builders.
    EXPECT_EQ(f.doubles(), (std::vector<double>{1, 1, 1, 1, 960, 960, 960, 960, 64496, 64496, 64496, 64496}));

    // Three rows by five bit widths: 15 rounds, each with the ten affine cases and one source
    // ratio.
    for (const Values &v : kValues)
        for (int n : kBits) {
            SCOPED_TRACE("bits " + std::to_string(n) + " ratio " + std::to_string(v.ratio));
            auto R = entry(KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, &v.ratio);
            auto G = entry(KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, v.wb);
            auto W = entry(KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, &v.white);
            auto BL = entry(KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL, v.blackLong);
            // Both black levels carry the same entry type, so the filler can tell long from short
            // by position alone. The source ratio below takes long first, then short.
            auto BS = entry(KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL, v.blackShort);
            auto O = entry(KZ_AI_KIT_ENTRY_TYPE_OFFSET, &v.offset);
            // The blend matrix goes in under the INVALID type and must still be accepted, so this
            // filling may not insist on a particular entry type.
            auto K = entry(KZ_AI_KIT_ENTRY_TYPE_INVALID, v.kbt);
            struct Case {
                uint32_t type;
                std::vector<KZ_AI_KIT_EntryBuffer> e;
                bool negate, clip;
            } cases[] = {
                {KZ_AI_KIT_FILLING_TYPE_SHORT_WB_AFFINE, {G, W, BS}, false, false},
                {KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE, {R, W, BL}, false, false},
                {KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE_FBDC, {R, W, BL}, false, false},
                {KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE, {R, G, W, BL}, false, false},
                {KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE_FBDC, {R, G, W, BL}, false, false},
                {KZ_AI_KIT_FILLING_TYPE_OFFSET_AFFINE, {O}, false, false},
                {KZ_AI_KIT_FILLING_TYPE_OFFSET_AFFINE, {O}, true, false},
                {KZ_AI_KIT_FILLING_TYPE_OFFSET_AFFINE, {O}, false, true},
                {KZ_AI_KIT_FILLING_TYPE_OFFSET_AFFINE, {O}, true, true},
                {KZ_AI_KIT_FILLING_TYPE_BLEND_AFFINE, {K}, false, false},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE("type " + std::to_string(c.type) + (c.negate ? " negated" : "") + (c.clip ? " clipped" : ""));
                // A fresh object for each case, so that a filling that did nothing cannot pass on
                // the values of the case before.
                Fill f;
                f.run(c.e, c.type, 96, n, c.negate, c.clip);
                ASSERT_TRUE(f.ok) << f.out;
                EXPECT_TRUE(f.inScratch());
                std::vector<double> want = refAffine(static_cast<int>(c.type), n, v, c.negate, c.clip);
                std::vector<double> got = f.doubles();
                ASSERT_EQ(got.size(), 12u);
                // Compared exactly, without a tolerance. EXPECT_EQ takes 0.0 and -0.0 as equal, so
                // the sign bit is checked as well; the row with offset 0 is where negation could
                // make that difference.
                for (int k = 0; k < 12; ++k) {
                    EXPECT_EQ(got[k], want[k]) << k;
                    EXPECT_EQ(std::signbit(got[k]), std::signbit(want[k])) << k;
                }
            }
            Fill s;
            // All five entries are needed here, and the tensor is 80 bytes, ten doubles, instead
            // of the 96 of an affine.
            s.run({R, G, W, BL, BS}, KZ_AI_KIT_FILLING_TYPE_WB_SRC_RATIO, 80, n);
            ASSERT_TRUE(s.ok) << s.out;
            EXPECT_EQ(s.doubles(), refSrcRatio(n, v));
        }
}

TEST(Fill, DirectTypes) {
    // A BLOB: the caller's memory, no copy.
    std::vector<uint8_t> image(64, 9);
    // The physical address is wider than 32 bits on purpose: the buffer is expected to hold its
    // low 32 bits, so 0x100000123 becomes 0x123.
    KZ_AI_KIT_BlobBuffer blob{0x100000123ull, image.data(), 64};
    Fill b;
    b.run({entry(KZ_AI_KIT_ENTRY_TYPE_BLOB, &blob)}, KZ_AI_KIT_FILLING_TYPE_DIRECT, 64);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.buf.phyAddr, 0x123u);
    EXPECT_EQ(b.buf.pVirAddr, image.data());
    EXPECT_EQ(b.buf.nSize, 64u);
    EXPECT_TRUE(b.scratch.empty());

    // Context and dither come out with every field as a double, integers included: 1 + 4 + 5 + 1 =
    // 11 values make 88 bytes, and 1 + 1 + 8 + 8 = 18 make 144.
    KZ_AI_KIT_RTV_YDRC_Context ctx{1, {10, -20, 30, 40}, {0.5, 1.5, -2.5, 3.25, 1e-3}, 7.125};
    KZ_AI_KIT_RTV_YDRC_Dither dit{1, 0.375, {1, 2, 3, 4, 5, 6, 7, 8}, {-1, -2, -3, -4, -5, -6, -7, -8}};
    KZ_AI_KIT_RTV_YDRC_Lut lut;
    // Entry i repeats the byte i four times, so a shifted or cut copy shows. The last one, 256,
    // wraps to 0x01010100. 257 entries of four bytes make the 1028 bytes asked for below.
    for (int i = 0; i < 257; ++i)
        lut.nLut[i] = 0x01010101u * static_cast<uint32_t>(i);
    KZ_AI_KIT_RTV_YDRC_Offset off{-5, 77};
    Fill c, d, l, o;
    c.run({entry(KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT, &ctx)}, KZ_AI_KIT_FILLING_TYPE_DIRECT, 88);
    d.run({entry(KZ_AI_KIT_ENTRY_TYPE_YDRC_DITHER, &dit)}, KZ_AI_KIT_FILLING_TYPE_DIRECT, 144);
    l.run({entry(KZ_AI_KIT_ENTRY_TYPE_YDRC_LUT, &lut)}, KZ_AI_KIT_FILLING_TYPE_DIRECT, 1028);
    o.run({entry(KZ_AI_KIT_ENTRY_TYPE_YDRC_OFFSET, &off)}, KZ_AI_KIT_FILLING_TYPE_DIRECT, 8);
    // Asserted before the contents are read, since a refused filling leaves no valid address
    // behind.
    ASSERT_TRUE(c.ok && d.ok && l.ok && o.ok);
    EXPECT_EQ(c.doubles(), (std::vector<double>{1, 10, -20, 30, 40, 0.5, 1.5, -2.5, 3.25, 1e-3, 7.125}));
    EXPECT_EQ(d.doubles(), (std::vector<double>{1, 0.375, 1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, -5, -6, -7, -8}));
    // The LUT and the offset are copied byte for byte, unlike the two records above that are
    // widened to doubles.
    EXPECT_EQ(std::memcmp(l.buf.pVirAddr, &lut, 1028), 0);
    EXPECT_EQ(std::memcmp(o.buf.pVirAddr, &off, 8), 0);
    EXPECT_TRUE(c.inScratch() && d.inScratch() && l.inScratch() && o.inScratch());

    uint32_t pairs[6] = {1, 2, 3, 4, 5, 6};
    // The count is in pairs of 32-bit words, eight bytes each: 3 pairs are 24 bytes, which must
    // equal the tensor's size.
    KZ_AI_KIT_SyncEus eus{pairs, 3};
    Fill h;
    h.run({entry(KZ_AI_KIT_ENTRY_TYPE_HSK_OCM_WAIT_ITP_EUS, &eus)}, KZ_AI_KIT_FILLING_TYPE_DIRECT, 24);
    ASSERT_TRUE(h.ok);
    EXPECT_TRUE(h.inScratch());
    EXPECT_EQ(std::memcmp(h.buf.pVirAddr, pairs, 24), 0);

    // Null records: the tensor without data, the size kept.
    KZ_AI_KIT_SyncEus none{nullptr, 3};
    // The third case has a record whose list is null; its count of 3 still agrees with 24 bytes.
    // The last has no record, hence no count to compare, and the size 8 is kept as given.
    for (auto [t, size, data] : std::vector<std::tuple<KZ_AI_KIT_EntryType, uint32_t, const void *>>{
             {KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT, 88, nullptr},
             {KZ_AI_KIT_ENTRY_TYPE_YDRC_LUT, 1028, nullptr},
             {KZ_AI_KIT_ENTRY_TYPE_HSK_OCM_WAIT_ITP_EUS, 24, &none},
             {KZ_AI_KIT_ENTRY_TYPE_HSK_OCM_WAIT_ITP_EUS, 8, nullptr}}) {
        Fill n;
        n.run({entry(t, data)}, KZ_AI_KIT_FILLING_TYPE_DIRECT, size);
        ASSERT_TRUE(n.ok) << t;
        EXPECT_EQ(n.buf.pVirAddr, nullptr);
        EXPECT_EQ(n.buf.phyAddr, 0u);
        EXPECT_EQ(n.buf.nSize, size);
    }
}

TEST(Fill, HaarTypesAndUntouchedBuffers) {
    haar_entry_params_t p;
    std::memset(&p, 0, sizeof p);
    p.mode = 1;
    for (int c = 0; c < 8; ++c)
        p.lin_coeff[c] = 0.5f + c;
    for (int c = 0; c < 4; ++c)
        p.band_weight[c] = 1.0f;
    p.strength_scale = p.shrinkage_scale = p.blend_scale = 1.0f;
    for (int e = 0; e < 256; ++e)
        p.shrinkage_weight[e] = static_cast<float>(e) / 128.0f;
    p.offset = 2.5f;
    p.gain = 2.0f;
    kz_ai_kit::rtv_haar_register_t r;
    // The expected pieces come from the kit's own builder with the same parameters. The loop below
    // therefore checks which piece a type picks and how many bytes it takes, not the conversion of
    // the values.
    kz_ai_kit::make_rtv_haar(&r, &p);
    struct Case {
        uint32_t type, size;
        const void *piece;  // null: disabled in mode 1
    } cases[] = {
        {KZ_AI_KIT_FILLING_TYPE_HAAR_SHRINKAGE_COEFF, 16, r.shrinkage_coeff},
        {KZ_AI_KIT_FILLING_TYPE_HAAR_BLEND_COEFF, 16, nullptr},
        {KZ_AI_KIT_FILLING_TYPE_HAAR_STRENGTH_LUT, 256, nullptr},
        {KZ_AI_KIT_FILLING_TYPE_HAAR_BLEND_WEIGHT, 256, nullptr},
        {KZ_AI_KIT_FILLING_TYPE_HAAR_SHRINKAGE_WEIGHT, 256, r.shrinkage_weight},
        {KZ_AI_KIT_FILLING_TYPE_HAAR_OFFSET, 4, &r.offset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Fill f;
        f.run({entry(KZ_AI_KIT_ENTRY_TYPE_HAAR, &p)}, c.type, c.size);
        ASSERT_TRUE(f.ok) << f.out;
        EXPECT_EQ(f.buf.nSize, c.size);
        // A piece that the mode disables is still a success: the size is kept and the address is
        // null.
        if (!c.piece) {
            EXPECT_EQ(f.buf.pVirAddr, nullptr);
            continue;
        }
        EXPECT_TRUE(f.inScratch());
        EXPECT_EQ(std::memcmp(f.buf.pVirAddr, c.piece, c.size), 0);
    }
    // 640 is 0x0280, stored low byte first. The gain of 2 does not enter the offset. This is the
    // one HAAR value here checked against literal bytes.
    const uint8_t offsetBytes[4] = {0x80, 0x02, 0, 0};  // 2.5 x 256 = 640
    Fill o;
    o.run({entry(KZ_AI_KIT_ENTRY_TYPE_HAAR, &p)}, KZ_AI_KIT_FILLING_TYPE_HAAR_OFFSET, 4);
    EXPECT_EQ(std::memcmp(o.buf.pVirAddr, offsetBytes, 4), 0);

    // Types outside the range 1 to 15 that the other cases use count as success with nothing to
    // do. The entry has no data, and the buffer must keep its 0x33 bytes.
    for (uint32_t type : {0u, 16u, 1000u}) {
        Fill f;
        KZ_JOINT_IO_BUFFER_T before = f.buf;
        f.run({entry(KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, nullptr)}, type, 96);
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(std::memcmp(&f.buf, &before, sizeof before), 0) << type;
    }
}

TEST(Fill, Refusals) {
    // Every refusal ends with this report; some print a more specific error line before it.
    const std::string report = kt::reportPattern("rtv_inner", "filling_tensor_by_entries");
    double ratio = 2, wb[4] = {1, 1, 1, 1};
    int32_t white = 65535, black[4] = {0, 0, 0, 0};
    uint32_t offset = 5;
    std::vector<uint8_t> mem(8);
    KZ_AI_KIT_BlobBuffer blob{0, mem.data(), 8};
    KZ_AI_KIT_RTV_YDRC_Lut lut{};
    uint32_t pairs[4] = {};
    // Two pairs need 16 bytes, so the handshake case that asks for 24 is refused with a line that
    // names both sizes.
    KZ_AI_KIT_SyncEus eus{pairs, 2};
    haar_entry_params_t haar{};
    // These four are valid entries. The cases leave one out, repeat one or swap two, so that the
    // count or the order is what gets refused.
    auto R = entry(KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, &ratio);
    auto G = entry(KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, wb);
    auto W = entry(KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, &white);
    auto B = entry(KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL, black);
    // The message is a regular expression, so brackets and parentheses in the cases below are
    // escaped.
    auto line = [](const std::string &m) {
        return kt::errorLinePattern("filling_tensor_by_entries", m);
    };
    // A wrong number of entries for types 2 to 7 prints the expected sequence. The right number in
    // the wrong order, a wrong size, a missing value or a bad bit width gives the report alone.
    // Size counts even without a record: a null YDRC context passes at 88 bytes and is refused at
    // 96.
    struct Case {
        const char *what;
        uint32_t type, size;
        std::vector<KZ_AI_KIT_EntryBuffer> e;
        // Expected before the report; empty when the report stands alone.
        std::string lines;
        int bits = 12;
        bool clip = false;
    } cases[] = {
        {"short WB with two", 2, 96, {G, W},
         line("SHORT_WB_AFFINE entries should be the sequence of \\[WB_GAIN\\(in\\), WHITE_LEVEL, BLACK_LEVEL\\(short\\)\\]")},
        {"long with four", 3, 96, {R, W, B, B},
         line("LONG_AFFINE entries should be the sequence of \\[EXPOSURE_RATIO, WHITE_LEVEL, BLACK_LEVEL\\(long\\)\\]")},
        {"long FBDC with none", 4, 96, {},
         line("LONG_AFFINE_FBDC entries should be the sequence of \\[EXPOSURE_RATIO, WHITE_LEVEL, BLACK_LEVEL\\(long\\)\\]")},
        {"long WB with three", 5, 96, {R, G, W},
         line("LONG_WB_AFFINE entries should be the sequence of \\[EXPOSURE_RATIO, WB_GAIN\\(in\\), WHITE_LEVEL, "
              "BLACK_LEVEL\\(long\\)\\]")},
        {"long WB FBDC with one", 6, 96, {R},
         line("LONG_WB_AFFINE_FBDC entries should be the sequence of \\[EXPOSURE_RATIO, WB_GAIN\\(in\\), WHITE_LEVEL, "
              "BLACK_LEVEL\\(long\\)\\]")},
        {"source ratio with four", 7, 80, {R, G, W, B},
         line("WB_SRC_RATIO entries should be the sequence of \\[EXPOSURE_RATIO, WB_GAIN\\(out\\), WHITE_LEVEL, "
              "BLACK_LEVEL\\(long\\), BLACK_LEVEL\\(short\\)\\]")},
        {"affine of 80 bytes", 3, 80, {R, W, B}, ""},
        {"source ratio of 96 bytes", 7, 96, {R, G, W, B, B}, ""},
        {"a value without data", 3, 96, {R, entry(KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, nullptr), B}, ""},
        {"values out of order", 3, 96, {W, R, B}, ""},
        {"17 bits", 3, 96, {R, W, B}, "", 17},
        {"-1 bits", 2, 96, {G, W, B}, "", -1},
        {"clipped offset of 17 bits", 14, 96, {entry(KZ_AI_KIT_ENTRY_TYPE_OFFSET, &offset)}, "", 17, true},
        {"offset of another type", 14, 96, {entry(KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, &offset)}, ""},
        {"offset of 64 bytes", 14, 64, {entry(KZ_AI_KIT_ENTRY_TYPE_OFFSET, &offset)}, ""},
        {"blend with two", 15, 96, {G, G}, ""},
        {"direct with two", 1, 8, {entry(KZ_AI_KIT_ENTRY_TYPE_BLOB, &blob), entry(KZ_AI_KIT_ENTRY_TYPE_BLOB, &blob)}, ""},
        {"direct with none", 1, 8, {}, ""},
        {"blob of another size", 1, 16, {entry(KZ_AI_KIT_ENTRY_TYPE_BLOB, &blob)}, ""},
        {"blob without record", 1, 8, {entry(KZ_AI_KIT_ENTRY_TYPE_BLOB, nullptr)}, ""},
        {"YDRC LUT of 1024", 1, 1024, {entry(KZ_AI_KIT_ENTRY_TYPE_YDRC_LUT, &lut)}, ""},
        {"YDRC context of 96", 1, 96, {entry(KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT, nullptr)}, ""},
        {"direct WB gain", 1, 32, {G}, ""},
        {"handshake of 24", 1, 24, {entry(KZ_AI_KIT_ENTRY_TYPE_HSK_OCM_WAIT_ITP_EUS, &eus)},
         line("Invalide param for OCM HSK, io meta size 24 \\(expected 16\\)")},
        {"HAAR LUT of 128", 10, 128, {entry(KZ_AI_KIT_ENTRY_TYPE_HAAR, &haar)}, ""},
        {"HAAR with two", 8, 16, {entry(KZ_AI_KIT_ENTRY_TYPE_HAAR, &haar), entry(KZ_AI_KIT_ENTRY_TYPE_HAAR, &haar)}, ""},
        {"HAAR of another type", 13, 4, {entry(KZ_AI_KIT_ENTRY_TYPE_OFFSET, &offset)}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fill f;
        KZ_JOINT_IO_BUFFER_T before = f.buf;
        f.run(c.e, c.type, c.size, c.bits, false, c.clip);
        EXPECT_FALSE(f.ok);
        // Anchored at both ends, so an extra or a missing line fails the case too.
        EXPECT_TRUE(kt::matches(f.out, "^" + c.lines + report + "$")) << f.out;
        // A refusal must leave the caller's buffer as it was, with no half-written address or
        // size.
        EXPECT_EQ(std::memcmp(&f.buf, &before, sizeof before), 0) << "not filled";
    }
}

} // namespace
