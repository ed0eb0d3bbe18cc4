// DMA stream stages of the simulated NPU (the arithmetic is written down in
// kz_npu_cv_run.h).
#include "cv_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "npu_sim_cmd.pb.h"

namespace kz_cv {

namespace {

// A stage reports failure by throwing this from bad(); it unwinds through the stage function to
// runStage, which copies the text to the caller's error string and returns false. Stages therefore
// return void, and a check placed early protects the code after it.
struct StageError {
    std::string text;
};

[[noreturn]] void bad(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts a message that does not fit in 256 bytes, and the text is copied into the
// exception before buf goes away. Since the function never returns, areaExp can end in a call to
// it without a return value.
void bad(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    throw StageError{buf};
}

// Largest width, height or padding count accepted. Bounding these first keeps the 64-bit size
// products in the stages below from overflowing.
constexpr int64_t kMaxDim = 1 << 16;

// Rounds a non-negative byte count up to whole 16-byte units: 0 stays 0, 1 and 16 give 16, 17
// gives 32.
size_t round16(int64_t n) { return static_cast<size_t>((n + 15) / 16 * 16); }

// What one stage may produce.
constexpr int64_t kMaxStageBytes = 64 << 20;

// Called before a stage allocates its output. The limit is divided by the line count instead of
// multiplying the two, so the test itself cannot overflow: 1024 lines may be up to 65536 bytes
// each. Zero lines pass with any non-negative length, and the short-circuit avoids dividing by
// zero.
void budget(const char *what, int64_t lines, int64_t len) {
    if (lines < 0 || len < 0 || lines > kMaxDim || (lines > 0 && len > kMaxStageBytes / lines))
        bad("%s: %lld lines of %lld bytes are too many", what, static_cast<long long>(lines),
            static_cast<long long>(len));
}

// Accepts 1 to 65536. Refusing zero matters to the resize and YUV code, which computes width - 1
// and height - 1 in unsigned types.
void checkDim(const char *what, int64_t v) {
    if (v <= 0 || v > kMaxDim)
        bad("%s %lld out of range", what, static_cast<long long>(v));
}

// Turns a sample depth into the byte count (1 or 2) that getS, putS and the size products take.
int sampleBytes(const char *what, int bits) {
    if (bits != 8 && bits != 16)
        bad("%s: %d-bit samples", what, bits);
    return bits / 8;
}

// Every line must hold `need` bytes, and there must be `count` lines.
void needLines(const char *what, const Lines &in, size_t count, size_t need) {
    // Extra lines and longer lines are accepted, so a rounded-up tail or trailing lines from a
    // previous stage do no harm. Stages call this before indexing, because getS and the raw
    // pointer loops check nothing.
    if (in.size() < count)
        bad("%s needs %zu lines, gets %zu", what, count, in.size());
    for (size_t i = 0; i < count; ++i)
        if (in[i].size() < need)
            bad("%s needs %zu bytes per line, gets %zu", what, need, in[i].size());
}

// Here i counts samples, not bytes, and s is 1 or 2. The bytes FF FF read as -1 when sign is set
// and as 65535 otherwise; int32_t holds both ranges.
int32_t getS(const std::vector<uint8_t> &l, size_t i, int s, bool sign) {
    if (s == 1)
        return sign ? static_cast<int8_t>(l[i]) : l[i];
    // Built byte by byte so that the line stays little-endian whatever the host's byte order.
    uint16_t v = static_cast<uint16_t>(l[2 * i] | (l[2 * i + 1] << 8));
    return sign ? static_cast<int16_t>(v) : v;
}

// Keeps just the low 8 or 16 bits of v, so arithmetic stages pass the value through saturate
// first.
void putS(std::vector<uint8_t> &l, size_t i, int s, int64_t v) {
    if (s == 1) {
        l[i] = static_cast<uint8_t>(v);
    } else {
        l[2 * i] = static_cast<uint8_t>(v);
        l[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// Clamps to the range of a bits-wide integer. For 8 bits, 300 becomes 255 unsigned or 127 signed,
// and -5 becomes 0 unsigned but stays -5 signed.
int64_t saturate(int64_t v, int bits, bool sign) {
    int64_t lo = sign ? -(int64_t(1) << (bits - 1)) : 0;
    int64_t hi = sign ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
    return std::min(hi, std::max(lo, v));
}

// ---- padding and fill ----

void padding(const npu_sim::PaddingSubIP &p, const Lines &in, Lines *out) {
    // Each output line is made entirely of the fill value first, then the image bytes are laid
    // over it at the left offset. That way left, right and the rounding tail need no separate
    // handling.
    int f = p.padding_fbit();
    // 32-bit samples (FLOAT32 matrices) are padded with the value's four
    // bytes.
    if (f != 32)
        sampleBytes("padding", f);
    // c is 64-bit, so the products with widths and bit depth further down are computed in 64 bits
    // too. Negative sizes must be refused here, as they later become unsigned lengths and iterator
    // offsets.
    int64_t c = p.padding_ch();
    if (c <= 0 || c > 64 || p.padding_left() < 0 || p.padding_right() < 0 ||
        p.padding_top() < 0 || p.padding_bottom() < 0 || p.src_feat_width() < 0 ||
        p.src_feat_height() < 0 || p.padding_left() > kMaxDim || p.padding_right() > kMaxDim ||
        p.padding_top() > kMaxDim || p.padding_bottom() > kMaxDim ||
        p.src_feat_width() > kMaxDim || p.src_feat_height() > kMaxDim)
        bad("padding: sizes out of range");
    int64_t value = p.padding_value();
    if (f == 8) {
        if (value < 0 || value > 255)
            bad("padding: value %lld for 8-bit samples", static_cast<long long>(value));
        // Doubles the byte, 0x7F becoming 0x7F7F, so the 16-bit pattern below also serves 8-bit
        // samples.
        value *= 0x101;
    }
    // A four-byte repeating pattern for all three depths. For 16-bit samples the value appears
    // twice (0x1234 gives 34 12 34 12); for 32-bit samples it is the four bytes of the value,
    // lowest first.
    const uint8_t word[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(f == 32 ? value >> 16 : value),
                             static_cast<uint8_t>(f == 32 ? value >> 24 : value >> 8)};
    // The depth is 8, 16 or 32 by now, so dividing by 8 last is exact. For 4 channels, 3 pixels
    // and 16 bits this is 24 bytes.
    int64_t left = c * p.padding_left() * f / 8, right = c * p.padding_right() * f / 8;
    int64_t data = c * p.src_feat_width() * f / 8;
    // The bytes added by the rounding carry the fill value, not zeros, because fillLine covers the
    // whole length.
    size_t len = round16(left + right + data);
    budget("padding", int64_t(p.padding_top()) + p.padding_bottom() + p.src_feat_height(),
           static_cast<int64_t>(len));
    // With a zero-width image no input line is read and the rows between top and bottom are left
    // out, so the output is the top and bottom fill lines alone.
    size_t rows = static_cast<size_t>(p.src_feat_height());
    if (data > 0)
        needLines("padding", in, rows, static_cast<size_t>(data));
    else
        rows = 0;
    // The pattern is indexed from the start of the line. Left padding and data are whole samples,
    // so the pattern is still in step with the samples to the right of the image.
    auto fillLine = [&] {
        std::vector<uint8_t> l(len);
        for (size_t k = 0; k < len; ++k)
            l[k] = word[k & 3];
        return l;
    };
    for (int i = 0; i < p.padding_top(); ++i)
        out->push_back(fillLine());
    for (size_t r = 0; r < rows; ++r) {
        std::vector<uint8_t> l = fillLine();
        // Copies exactly the image bytes; whatever the input line holds after them is dropped.
        std::copy(in[r].begin(), in[r].begin() + data, l.begin() + left);
        out->push_back(std::move(l));
    }
    for (int i = 0; i < p.padding_bottom(); ++i)
        out->push_back(fillLine());
}

// ---- 4:2:x <-> 4:4:4 ----

// Samples of S bytes (1 or 2, little-endian) of a line.
template <int S> struct Samples {
    static int32_t get(const uint8_t *l, size_t i) {
        return S == 1 ? l[i] : static_cast<int32_t>(l[2 * i] | (l[2 * i + 1] << 8));
    }
    static void put(uint8_t *l, size_t i, int32_t v) {
        if (S == 1) {
            l[i] = static_cast<uint8_t>(v);
        } else {
            l[2 * i] = static_cast<uint8_t>(v);
            l[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
};

// Whole words of a line, for the 8-bit layouts below: a pair of pixels is
// read and written with one access each where the sample loops make up to
// eight (the rear camera converts its every frame here, and the sanitizer
// build checks each access). The words are taken in the lines' byte order,
// so the word paths are used on little-endian hosts only.
constexpr bool kWordsInLineOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
template <class T> T loadWord(const uint8_t *p) {
    // memcpy puts no alignment demand on p, which here points at arbitrary even offsets inside a
    // line.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void storeWord(uint8_t *p, T v) { memcpy(p, &v, sizeof v); }
inline uint32_t byteOf(uint64_t word, size_t i) { return static_cast<uint32_t>(word >> (8 * i)) & 0xFF; }

// 4:2:x to 4:4:4 (Y, U, V and a zero sample per pixel), lines checked.
template <int S>
void yuvTo444(int fmt, size_t w, size_t h, size_t f, size_t chromaRows, const Lines &in, Lines *out) {
    using P = Samples<S>;
    // Layouts 0 and 1 have luma lines followed by interleaved chroma lines; 2 and 3 interleave
    // luma and chroma in one line.
    const bool semi = fmt < 2;
    constexpr bool words = S == 1 && kWordsInLineOrder;
    for (size_t r = 0; r < h; ++r) {
        // f counts 16-byte units of one luma line, and four samples go out per pixel, hence 64
        // bytes per unit. The zero fill supplies both the fourth sample and the tail.
        std::vector<uint8_t> line(64 * f, 0);
        uint8_t *l = line.data();
        const uint8_t *a = in[r].data();
        size_t x = 0;
        if (semi) {
            const uint8_t *c = in[h + std::min(r / 2, chromaRows - 1)].data();
            // Places within a chroma pair: layout 0 has U first, layout 1 has V first.
            const size_t u = fmt == 1, v = fmt == 0;
            if (words)
                for (; x + 1 < w; x += 2) {
                    // x is even here, so the chroma pair of pixels x and x + 1 starts at byte x of
                    // the chroma line, the same offset as their luma.
                    const uint32_t yy = loadWord<uint16_t>(a + x), cc = loadWord<uint16_t>(c + x);
                    const uint64_t uv = uint64_t(byteOf(cc, u)) << 8 | uint64_t(byteOf(cc, v)) << 16;
                    // Writes Y0 U V 0 Y1 U V 0 in one store; both pixels take the same chroma.
                    storeWord<uint64_t>(l + 4 * x, (yy & 0xFF) | uv | (uint64_t(yy >> 8) | uv) << 32);
                }
            // Picks up where the word loop stopped: the last pixel of an odd width, or the whole
            // line for 16-bit samples and big-endian hosts. Both paths have to give the same
            // bytes.
            for (; x < w; ++x) {
                const size_t k = x / 2;
                P::put(l, 4 * x, P::get(a, x));
                P::put(l, 4 * x + 1, P::get(c, 2 * k + u));
                P::put(l, 4 * x + 2, P::get(c, 2 * k + v));
            }
        } else {
            // UYVY: U Y0 V Y1; YUYV: Y0 U Y1 V.
            const size_t y0 = fmt == 2 ? 1 : 0, u = fmt == 2 ? 0 : 1, v = fmt == 2 ? 2 : 3;
            if (words)
                for (; x + 1 < w; x += 2) {
                    // One four-byte group describes two pixels, so pixel x, being even, has its
                    // group at byte 2 * x.
                    const uint32_t g = loadWord<uint32_t>(a + 2 * x);
                    const uint64_t uv = uint64_t(byteOf(g, u)) << 8 | uint64_t(byteOf(g, v)) << 16;
                    storeWord<uint64_t>(l + 4 * x, byteOf(g, y0) | uv | (byteOf(g, y0 + 2) | uv) << 32);
                }
            for (; x < w; ++x) {
                const size_t k = x / 2;
                // The second luma sample of a group is two samples after the first, so x & 1
                // selects between them.
                P::put(l, 4 * x, P::get(a, 4 * k + y0 + 2 * (x & 1)));
                P::put(l, 4 * x + 1, P::get(a, 4 * k + u));
                P::put(l, 4 * x + 2, P::get(a, 4 * k + v));
            }
        }
        out->push_back(std::move(line));
    }
}

// 4:4:4 to 4:2:x: chroma averaged over each pair (and row pair for the
// semi-planar layouts), the last column repeated for an odd width.
template <int S> void yuvFrom444(int fmt, size_t w, size_t h, size_t f, const Lines &in, Lines *out) {
    using P = Samples<S>;
    constexpr bool words = S == 1 && kWordsInLineOrder;
    // A width of 5 gives 3 pairs but 2 whole ones. The word loops stop at whole, because an
    // eight-byte load for the third pair would take bytes beyond the last pixel.
    const size_t pairs = (w + 1) / 2, whole = w / 2; // whole: pairs with both pixels in the line
    // Sample `comp` of pixel x of a 4:4:4 line.
    auto px = [&](const uint8_t *l, size_t x, int comp) { return P::get(l, 4 * std::min(x, w - 1) + comp); };
    if (fmt < 2) {
        // All luma lines go out before the chroma lines, the order in which yuvTo444 expects to
        // find them.
        for (size_t r = 0; r < h; ++r) {
            std::vector<uint8_t> line(16 * f, 0);
            uint8_t *l = line.data();
            const uint8_t *a = in[r].data();
            size_t x = 0;
            if (words)
                for (; x + 1 < w; x += 2) {
                    // Eight bytes are two 4:4:4 pixels, so their luma samples are bytes 0 and 4 of
                    // the word.
                    const uint64_t p = loadWord<uint64_t>(a + 4 * x);
                    storeWord<uint16_t>(l + x, static_cast<uint16_t>(byteOf(p, 0) | byteOf(p, 4) << 8));
                }
            for (; x < w; ++x)
                P::put(l, x, px(a, x, 0));
            out->push_back(std::move(line));
        }
        const size_t u = fmt == 1, v = fmt == 0;
        // A chroma line needs two rows, so an odd last row contributes none: 5 rows give 2 chroma
        // lines, and yuvTo444 repeats the second for row 4.
        for (size_t r = 0; r + 1 < h; r += 2) {
            std::vector<uint8_t> line(16 * f, 0);
            uint8_t *l = line.data();
            const uint8_t *a = in[r].data(), *b = in[r + 1].data();
            size_t k = 0;
            if (words)
                for (; k < whole; ++k) {
                    const uint64_t p = loadWord<uint64_t>(a + 8 * k), q = loadWord<uint64_t>(b + 8 * k);
                    // Adding 2 before the shift rounds to nearest: 10, 11, 11 and 11 sum to 43,
                    // and 45 >> 2 is 11.
                    const uint32_t U = (byteOf(p, 1) + byteOf(p, 5) + byteOf(q, 1) + byteOf(q, 5) + 2) >> 2;
                    const uint32_t V = (byteOf(p, 2) + byteOf(p, 6) + byteOf(q, 2) + byteOf(q, 6) + 2) >> 2;
                    storeWord<uint16_t>(l + 2 * k, static_cast<uint16_t>(U << (8 * u) | V << (8 * v)));
                }
            // For an odd width the last pair runs here, where px clamps the column. With width 5,
            // pair 2 uses pixel 4 twice in each row, so the divisor stays 4.
            for (; k < pairs; ++k) {
                const int32_t U =
                    (px(a, 2 * k, 1) + px(a, 2 * k + 1, 1) + px(b, 2 * k, 1) + px(b, 2 * k + 1, 1) + 2) >> 2;
                const int32_t V =
                    (px(a, 2 * k, 2) + px(a, 2 * k + 1, 2) + px(b, 2 * k, 2) + px(b, 2 * k + 1, 2) + 2) >> 2;
                P::put(l, 2 * k + u, U);
                P::put(l, 2 * k + v, V);
            }
            out->push_back(std::move(line));
        }
        return;
    }
    // Sample positions within a four-sample group, matching those yuvTo444 reads: U Y0 V Y1 for
    // layout 2, Y0 U Y1 V for layout 3.
    const size_t y0 = fmt == 2 ? 1 : 0, y1 = fmt == 2 ? 3 : 2, u = fmt == 2 ? 0 : 1, v = fmt == 2 ? 2 : 3;
    for (size_t r = 0; r < h; ++r) {
        // Two samples per pixel here, so 32 bytes per luma unit, half of a 4:4:4 line.
        std::vector<uint8_t> line(32 * f, 0);
        uint8_t *l = line.data();
        const uint8_t *a = in[r].data();
        size_t k = 0;
        if (words)
            for (; k < whole; ++k) {
                const uint64_t p = loadWord<uint64_t>(a + 8 * k);
                // Averages two neighbours with halves rounded up, so 10 and 11 give 11. No second
                // row is involved, as this layout keeps chroma on every row.
                const uint32_t U = (byteOf(p, 1) + byteOf(p, 5) + 1) >> 1, V = (byteOf(p, 2) + byteOf(p, 6) + 1) >> 1;
                storeWord<uint32_t>(l + 4 * k, U << (8 * u) | byteOf(p, 0) << (8 * y0) | V << (8 * v) |
                                                   byteOf(p, 4) << (8 * y1));
            }
        for (; k < pairs; ++k) {
            P::put(l, 4 * k + u, (px(a, 2 * k, 1) + px(a, 2 * k + 1, 1) + 1) >> 1);
            P::put(l, 4 * k + y0, px(a, 2 * k, 0));
            P::put(l, 4 * k + v, (px(a, 2 * k, 2) + px(a, 2 * k + 1, 2) + 1) >> 1);
            // For an odd width this repeats the luma of the last pixel, since px clamps the
            // column.
            P::put(l, 4 * k + y1, px(a, 2 * k + 1, 0));
        }
        out->push_back(std::move(line));
    }
}

// Validates the layout and line sizes, then picks the one- or two-byte template. The templates
// index raw pointers without checks, so a change to what they read must be matched by the length
// tests here.
void yuvFormat(const npu_sim::YUVFormatSubIP &y, const Lines &in, Lines *out) {
    int s = sampleBytes("yuv_format", y.yuv_format_bit());
    int64_t W = y.yuv_format_in_w(), H = y.yuv_format_in_h();
    checkDim("yuv_format width", W);
    checkDim("yuv_format height", H);
    int fmt = y.yuv_format_42x();
    if (fmt < 0 || fmt > 3)
        bad("yuv_format: layout %d", fmt);
    bool semi = fmt < 2;
    // Luma bytes per line in 16-byte units, rounded up: 20 samples of 8 bits are 160 bits, giving
    // 2 units or 32 bytes.
    size_t f = static_cast<size_t>((y.yuv_format_bit() * W + 127) / 128);
    size_t w = static_cast<size_t>(W), h = static_cast<size_t>(H);
    size_t pairs = (w + 1) / 2;
    // One bound for both directions: the most lines (luma plus chroma) times the longest line
    // (4:4:4). The line limit in budget means that heights above 43690 are refused here although
    // checkDim lets them through.
    budget("yuv_format", H * 3 / 2 + 1, static_cast<int64_t>(64 * f));
    if (y.yuv_format_func_select() == npu_sim::YUVFormatSubIP::YUV42XTO444) {
        size_t chromaRows = 0;
        if (semi) {
            needLines("yuv_format", in, h, w * s);
            // needLines has already shown that there are at least h lines; without that the
            // unsigned subtraction would wrap. Lines beyond half the height, rounded up, are
            // ignored.
            chromaRows = std::min(in.size() - h, (h + 1) / 2);
            if (chromaRows == 0)
                bad("yuv_format needs chroma lines");
            // Chroma comes in whole pairs, so an odd width needs one sample more than the luma
            // line: width 5 at 8 bits needs 6 bytes.
            for (size_t r = 0; r < chromaRows; ++r)
                if (in[h + r].size() < pairs * 2 * s)
                    bad("yuv_format needs %zu bytes per chroma line", pairs * 2 * s);
        } else {
            // A packed line ends in a complete four-sample group even for an odd width; width 5 at
            // 8 bits needs 12 bytes.
            needLines("yuv_format", in, h, pairs * 4 * s);
        }
        if (s == 1)
            yuvTo444<1>(fmt, w, h, f, chromaRows, in, out);
        else
            yuvTo444<2>(fmt, w, h, f, chromaRows, in, out);
        return;
    }
    if (y.yuv_format_func_select() != npu_sim::YUVFormatSubIP::YUV444TO42X)
        bad("yuv_format: direction %d", y.yuv_format_func_select());
    needLines("yuv_format", in, h, w * 4 * s);
    if (s == 1)
        yuvFrom444<1>(fmt, w, h, f, in, out);
    else
        yuvFrom444<2>(fmt, w, h, f, in, out);
}

// ---- colour matrix ----

int64_t fixed12(const char *what, double v, double limit) {
    // The limit applies to the scaled value and keeps the cast below within int64_t. NaN needs its
    // own test because it compares false with the limit and would slip past it.
    if (!std::isfinite(v) || std::fabs(v * 4096.0) >= limit)
        bad("%s: value %g out of range", what, v);
    return static_cast<int64_t>(v * 4096.0); // truncates toward zero
}

// Works on four interleaved samples per pixel. Coefficients and offsets carry 12 fractional bits,
// samples none, so one division by 4096 at the end brings the sum back to sample scale.
void ccm(const npu_sim::CCMSubIP &m, const Lines &in, Lines *out) {
    int s = sampleBytes("ccm", m.ccm_bit());
    int bits = m.ccm_bit();
    // Starts at zero so that with a 3 x 3 matrix the fourth input is ignored and the fourth output
    // depends on its offset alone.
    int64_t C[4][4] = {};
    const auto &mv = m.ccm_mat33().immediate_values();
    if (!m.ccm_mat33().runtime_name().empty() || !m.ccm_offset().runtime_name().empty())
        bad("ccm: runtime-bound operands are not simulated");
    if (m.ccm_output_format() == npu_sim::CCMSubIP::BGRX) {
        if (mv.size() != 16)
            bad("ccm: %d values for a 4 x 4 matrix", mv.size());
        // The scaled coefficient is stored as a signed 16-bit value, so factors from -8 up to just
        // under 8 keep their value; 1.5 becomes 6144.
        for (int i = 0; i < 16; ++i)
            C[i / 4][i % 4] = static_cast<int16_t>(fixed12("ccm", mv.Get(i), 32768.0 * 65536.0));
    } else {
        if (mv.size() != 9)
            bad("ccm: %d values for a 3 x 3 matrix", mv.size());
        for (int i = 0; i < 9; ++i)
            C[i / 3][i % 3] = static_cast<int16_t>(fixed12("ccm", mv.Get(i), 32768.0 * 65536.0));
    }
    int64_t B[4] = {};
    const auto &ov = m.ccm_offset().immediate_values();
    // Offsets are in sample units and missing ones stay zero. They get the same scale as the
    // products, so an offset of 10 is held as 40960.
    for (int i = 0; i < ov.size() && i < 4; ++i)
        B[i] = static_cast<int32_t>(fixed12("ccm offset", ov.Get(i), 2147483648.0));
    // Signedness is set per channel, for input and output separately; a channel without an entry
    // is unsigned.
    bool isg[4], osg[4];
    for (int i = 0; i < 4; ++i) {
        isg[i] = i < m.input_signed_size() && m.input_signed(i);
        osg[i] = i < m.output_signed_size() && m.output_signed(i);
    }
    for (const std::vector<uint8_t> &l : in) {
        std::vector<uint8_t> o(l.size(), 0);
        // Output lines are as long as the input lines; trailing bytes that do not make a whole
        // pixel come out as zeros.
        size_t pixels = l.size() / (4 * s);
        for (size_t x = 0; x < pixels; ++x) {
            int64_t v[4];
            for (int j = 0; j < 4; ++j)
                v[j] = getS(l, 4 * x + j, s, isg[j]);
            for (int i = 0; i < 4; ++i) {
                int64_t acc = B[i];
                for (int j = 0; j < 4; ++j)
                    acc += C[i][j] * v[j];
                // Integer division truncates toward zero, unlike a right shift: -4097 gives -1,
                // where a shift would give -2. With coefficient 1.5, sample 100 and offset 10,
                // (614400 + 40960) / 4096 is 160.
                putS(o, 4 * x + i, s, saturate(acc / 4096, bits, osg[i]));
            }
        }
        out->push_back(std::move(o));
    }
}

// ---- per-lane gain, offset and threshold ----

void affine(const npu_sim::AffineSubIP &a, const Lines &in, Lines *out) {
    if (!a.affine_k().runtime_name().empty() || !a.affine_b().runtime_name().empty() ||
        !a.affine_th().runtime_name().empty())
        bad("affine: runtime-bound operands are not simulated");
    // Defaults for lanes without a value: gain 256 is one at 8 fractional bits, offset is zero,
    // and the threshold is too high to take effect.
    int64_t K[4] = {256, 256, 256, 256}, B[4] = {}, T[4] = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    bool sign = a.affine_signed();
    for (int i = 0; i < 4; ++i) {
        // Dividing by 16 first turns the 4096 scale of fixed12 into 256, so a gain of 1.5 is held
        // as 384.
        if (i < a.affine_k().immediate_values_size())
            K[i] = static_cast<uint16_t>(fixed12("affine gain", a.affine_k().immediate_values(i) / 16.0, 2147483648.0));
        // The offset has the same 256 scale. Its limit lies far enough below the int64_t maximum
        // that adding a 16-bit gain times a 16-bit sample cannot overflow.
        if (i < a.affine_b().immediate_values_size())
            B[i] = fixed12("affine offset", a.affine_b().immediate_values(i) / 16.0, 9.0e18);
        if (i < a.affine_th().immediate_values_size()) {
            double t = a.affine_th().immediate_values(i);
            if (!std::isfinite(t) || std::fabs(t) > 2147483647.0)
                bad("affine: threshold %g", t);
            // The threshold is compared with the finished sample, so it is not scaled. It is
            // reduced to 16 bits with the same signedness as the samples.
            T[i] = static_cast<int64_t>(t);
            T[i] = sign ? static_cast<int16_t>(T[i]) : static_cast<uint16_t>(T[i]);
        }
    }
    for (const std::vector<uint8_t> &l : in) {
        std::vector<uint8_t> o(l.size(), 0);
        // Lanes are the position in the line modulo 4 and start again on each line. An odd last
        // byte is left as zero.
        for (size_t e = 0; e < l.size() / 2; ++e) {
            int lane = static_cast<int>(e % 4);
            // With gain 1.5, offset 2 and sample 100 this is (38400 + 512) / 256 = 152. The
            // division truncates toward zero.
            int64_t v = (K[lane] * getS(l, e, 2, sign) + B[lane]) / 256;
            // The threshold is an upper cap, applied after saturation; there is no matching lower
            // one.
            putS(o, e, 2, std::min(T[lane], saturate(v, 16, sign)));
        }
        out->push_back(std::move(o));
    }
}

// ---- pack and unpack ----

int packedBits(const char *what, int p) {
    // These widths leave a 16-bit element room for the field, which the shifts by 16 - bits in
    // pack and unpack depend on.
    if (p != 8 && p != 10 && p != 12 && p != 14)
        bad("%s: %d-bit fields", what, p);
    return p;
}

// Bits are numbered from the lowest bit of byte 0 upward, and a field may cross bytes: 10 bits at
// 10 take bits 2 to 7 of byte 1, then bits 0 to 3 of byte 2.
uint32_t getBits(const uint8_t *unit, int at, int n) {
    uint32_t v = 0;
    for (int b = 0; b < n; ++b)
        v |= static_cast<uint32_t>((unit[(at + b) >> 3] >> ((at + b) & 7)) & 1) << b;
    return v;
}

// Clears each target bit before setting it and leaves the others alone, so fields that share a
// byte can be written one after another.
void putBits(uint8_t *unit, int at, int n, uint32_t v) {
    for (int b = 0; b < n; ++b) {
        uint8_t &byte = unit[(at + b) >> 3];
        byte = static_cast<uint8_t>((byte & ~(1u << ((at + b) & 7))) | (((v >> b) & 1) << ((at + b) & 7)));
    }
}

// The mode names the side of the 16-bit element that the unit pads: MSB
// pads the high bits (the field keeps its value, zero-extended), LSB pads
// the low bits (the field sits in the high bits).
void pack(const npu_sim::PackSubIP &p, const Lines &in, Lines *out) {
    int bits = packedBits("pack", p.pack_bit());
    // Fields do not cross a 16-byte unit. At 10 bits there are 12 fields per unit, and the top 8
    // bits are unused.
    int n = 128 / bits;
    bool high = p.pack_mode() == npu_sim::LSB;
    for (const std::vector<uint8_t> &l : in) {
        // Bytes after the last whole 16-byte unit are dropped.
        size_t units = l.size() / 16;
        // Elements of successive units follow each other without gaps, and just the end of the
        // line is padded: one 10-bit unit makes 24 bytes, rounded up to 32.
        std::vector<uint8_t> o(round16(static_cast<int64_t>(units * 2 * n)), 0);
        if (bits == 8) { // whole bytes
            // Gives the same result as the general path at 8 bits, without the loop over single
            // bits.
            for (size_t i = 0; i < units * 16; ++i) {
                o[2 * i] = high ? 0 : l[i];
                o[2 * i + 1] = high ? l[i] : 0;
            }
        } else {
            for (size_t u = 0; u < units; ++u)
                for (int i = 0; i < n; ++i) {
                    uint32_t v = getBits(&l[16 * u], i * bits, bits);
                    // When the low bits are padded, a 10-bit 0x3FF becomes 0xFFC0; otherwise it
                    // stays 0x03FF.
                    putS(o, u * n + i, 2, high ? v << (16 - bits) : v);
                }
        }
        out->push_back(std::move(o));
    }
}

// The reverse of pack. It takes the whole line as elements, padding included: the 32-byte line
// pack makes from one 10-bit unit counts as 16 elements and so fills two units.
void unpack(const npu_sim::UnpackSubIP &p, const Lines &in, Lines *out) {
    int bits = packedBits("unpack", p.unpack_bit());
    size_t n = static_cast<size_t>(128 / bits);
    bool high = p.unpack_mode() == npu_sim::LSB;
    for (const std::vector<uint8_t> &l : in) {
        size_t elems = l.size() / 2;
        // Without this check elems - 1 would wrap around in the size computation below.
        if (elems == 0)
            bad("unpack: an empty line");
        // One 16-byte unit for each started group of n elements: at 10 bits, 13 elements take 2
        // units, or 32 bytes.
        std::vector<uint8_t> o(((elems - 1) / n) * 16 + 16, 0);
        if (bits == 8) { // whole bytes
            for (size_t e = 0; e < elems; ++e)
                o[e] = l[2 * e + (high ? 1 : 0)];
        } else {
            for (size_t e = 0; e < elems; ++e) {
                uint32_t v = static_cast<uint32_t>(getS(l, e, 2, false));
                // Bits outside the field are cut off, not saturated: a 10-bit field taken from the
                // low side of 0x0401 is 1.
                v = high ? v >> (16 - bits) : v & ((1u << bits) - 1);
                putBits(&o[16 * (e / n)], static_cast<int>((e % n) * bits), bits, v);
            }
        }
        out->push_back(std::move(o));
    }
}

// ---- three and four components ----

void bgrPack(int bits, const Lines &in, Lines *out) {
    int s = sampleBytes("bgr_pack", bits);
    for (const std::vector<uint8_t> &l : in) {
        // The pixel count comes from the line length, so padding is converted as well: a 16-byte
        // line of 8-bit samples gives 5 pixels, 20 bytes, rounded up to 32.
        size_t pixels = l.size() / (3 * s);
        std::vector<uint8_t> o(round16(static_cast<int64_t>(pixels * 4 * s)), 0);
        // Copies three samples to each four-sample slot; the fourth keeps the zero from the
        // allocation.
        for (size_t x = 0; x < pixels; ++x)
            std::copy(l.begin() + x * 3 * s, l.begin() + (x + 1) * 3 * s, o.begin() + x * 4 * s);
        out->push_back(std::move(o));
    }
}

void bgrUnpack(int bits, const Lines &in, Lines *out) {
    int s = sampleBytes("bgr_unpack", bits);
    for (const std::vector<uint8_t> &l : in) {
        size_t pixels = l.size() / (4 * s);
        // Three quarters of the input, rounded up to 16 bytes. The whole pixels copied below never
        // need more than that, even if the line ends in a partial pixel.
        std::vector<uint8_t> o(round16(static_cast<int64_t>(l.size() * 3 / 4)), 0);
        for (size_t x = 0; x < pixels; ++x)
            std::copy(l.begin() + x * 4 * s, l.begin() + x * 4 * s + 3 * s, o.begin() + x * 3 * s);
        out->push_back(std::move(o));
    }
}

// Cuts each line into groups of in_byte bytes and keeps one out_byte-sized slot of each, packed
// together. The divisibility test guarantees that the slots tile the group.
void extract(const npu_sim::ExtractSubIp &e, const Lines &in, Lines *out) {
    int ib = e.in_byte(), ob = e.out_byte();
    if (ib <= 0 || ob <= 0 || ib % ob != 0)
        bad("extract: groups of %d bytes keeping %d", ib, ob);
    int ratio = ib / ob;
    if (ratio != 2 && ratio != 4 && ratio != 8 && ratio != 16)
        bad("extract: ratio %d", ratio);
    if (e.pos() < 0 || e.pos() / ob >= ratio)
        bad("extract: position %d", e.pos());
    // The position is a byte offset, moved down to the start of its slot: keeping 2 of 8 bytes at
    // position 5 copies from byte 4.
    size_t at = static_cast<size_t>(e.pos() / ob * ob);
    for (const std::vector<uint8_t> &l : in) {
        // A partial group at the end of the line is dropped.
        size_t groups = l.size() / static_cast<size_t>(ib);
        std::vector<uint8_t> o(round16(static_cast<int64_t>(groups) * ob), 0);
        for (size_t g = 0; g < groups; ++g)
            std::copy(l.begin() + g * ib + at, l.begin() + g * ib + at + ob, o.begin() + g * ob);
        out->push_back(std::move(o));
    }
}

void byteCrop(const npu_sim::ByteCropSubIp &b, const Lines &in, Lines *out) {
    int64_t lines = b.line_num(), iv = b.input_valid_bytes(), ov = b.output_valid_bytes();
    if (b.bubble_bytes() < 0 || b.bubble_bytes() > 15 || b.stride() < 0 || b.stride() > 15)
        bad("byte_crop: bubble %d, stride %d", b.bubble_bytes(), b.stride());
    checkDim("byte_crop lines", lines);
    checkDim("byte_crop input bytes", iv);
    checkDim("byte_crop output bytes", ov);
    // The input byte count serves as an upper bound for the output count; what a line must really
    // hold is checked per line below.
    if (ov > iv)
        bad("byte_crop: %lld output bytes of %lld", static_cast<long long>(ov), static_cast<long long>(iv));
    if (in.size() < static_cast<size_t>(lines))
        bad("byte_crop needs %lld lines, gets %zu", static_cast<long long>(lines), in.size());
    for (int64_t r = 0; r < lines; ++r) {
        // The bytes skipped at the front change from line to line and wrap at 16: a bubble of 12
        // with a stride of 8 skips 12, 4, 12 and so on. The length check is inside the loop for
        // that reason.
        size_t bubble = static_cast<size_t>((b.bubble_bytes() + r * b.stride()) % 16);
        const std::vector<uint8_t> &l = in[static_cast<size_t>(r)];
        if (l.size() < bubble + static_cast<size_t>(ov))
            bad("byte_crop needs %zu bytes per line, gets %zu", bubble + static_cast<size_t>(ov), l.size());
        std::vector<uint8_t> o(round16(ov), 0);
        std::copy(l.begin() + bubble, l.begin() + bubble + ov, o.begin());
        out->push_back(std::move(o));
    }
}

// ---- Bayer cells ----

// A Bayer stage counts its own lines: the lines it receives are joined and
// cut into `height` lines of roundup16(bit x width / 8) bytes.
void bayer(const npu_sim::Bayer2rggbSubIP &b, const Lines &in, Lines *out) {
    auto fromVariable = [](const npu_sim::Variable &v, int64_t given, const char *what) -> int64_t {
        if (!v.runtime_name().empty())
            bad("bayer2rggb: a runtime-bound %s is not simulated", what);
        // An operand without values yields the fallback. Both callers pass 0, which checkDim then
        // refuses.
        if (v.immediate_values_size() == 0)
            return given;
        double x = v.immediate_values(0);
        if (!std::isfinite(x) || x < 0 || x > kMaxDim)
            bad("bayer2rggb: %s %g", what, x);
        return static_cast<int64_t>(x);
    };
    // When the variable form is present it replaces the plain field, even if it holds no value.
    int64_t W = b.has_var_bayer_width() ? fromVariable(b.var_bayer_width(), 0, "width") : b.bayer_width();
    int64_t H = b.has_var_bayer_height() ? fromVariable(b.var_bayer_height(), 0, "height") : b.bayer_height();
    checkDim("bayer2rggb width", W);
    checkDim("bayer2rggb height", H);
    // The loops below run over W / 2 cells and H / 2 line pairs, so an odd size would lose a
    // column or row.
    if (W % 2 != 0 || H % 2 != 0)
        bad("bayer2rggb: %lldx%lld is not whole 2x2 cells", static_cast<long long>(W),
            static_cast<long long>(H));
    const int bits = b.bayer_bit();
    if (bits != 4 && bits != 8 && bits != 16 && bits != 32 && bits != 64)
        bad("bayer2rggb: %d-bit elements", bits);
    if (b.bayer_bgr0_enable())
        bad("bayer2rggb: the BGR0 option is not simulated");
    const int pattern = b.bayer_pattern();
    if (pattern < 0 || pattern > 3)
        bad("bayer2rggb: pattern %d", pattern);
    const int func = b.bayer_func_select();
    if (func != npu_sim::Bayer2rggbSubIP::BAYER2RGGB && func != npu_sim::Bayer2rggbSubIP::RGGB2BAYER)
        bad("bayer2rggb: direction %d", func);
    // W is even, so the bit count is a whole number of bytes even for 4-bit elements.
    const size_t len = round16(bits * W / 8);
    // BAYER2RGGB emits lines of 2 * len, the other direction lines of len; H lines of the longer
    // kind bound both.
    budget("bayer2rggb", H, static_cast<int64_t>(2 * len));
    // Joining first makes the stage independent of how the previous stage split its lines. Copying
    // stops once H lines' worth is there, and the surplus is ignored.
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t> &l : in) {
        stream.insert(stream.end(), l.begin(), l.end());
        if (stream.size() >= len * static_cast<size_t>(H))
            break;
    }
    if (stream.size() < len * static_cast<size_t>(H))
        bad("bayer2rggb needs %zu bytes (%lld lines of %zu), gets %zu", len * static_cast<size_t>(H),
            static_cast<long long>(H), len, stream.size());
    // Where R, the G of R's row, the G of B's row and B sit in the cell
    // (0 top left, 1 top right, 2 bottom left, 3 bottom right).
    static const int kPlace[4][4] = {{0, 1, 2, 3}, {2, 3, 0, 1}, {1, 0, 3, 2}, {3, 2, 1, 0}};
    const int *place = kPlace[pattern];
    // Copies one element of line into a cell slot. Four-bit elements are read with the lower half
    // of each byte first and occupy the low half of the slot's first byte; wider ones are copied
    // whole without interpreting them.
    auto get = [&](const uint8_t *line, int64_t e, uint8_t *to) {
        if (bits == 4)
            to[0] = static_cast<uint8_t>(getBits(line, static_cast<int>(4 * e), 4));
        else
            std::memcpy(to, line + e * (bits / 8), static_cast<size_t>(bits / 8));
    };
    auto put = [&](uint8_t *line, int64_t e, const uint8_t *from) {
        if (bits == 4)
            putBits(line, static_cast<int>(4 * e), 4, from[0]);
        else
            std::memcpy(line + e * (bits / 8), from, static_cast<size_t>(bits / 8));
    };
    // A line pair holds W / 2 cells: as Bayer lines, the top and bottom
    // rows of the cells; as RGGB lines, the cells' R, Gr, Gb, B in order
    // (the first line holding the first W / 4 cells).
    const int64_t cells = W / 2;
    // One 2x2 cell, indexed like the positions in kPlace, with 8 bytes per slot for the widest
    // element. The loops fill all four slots before reading them, so nothing carries over between
    // cells.
    uint8_t cell[4][8];
    for (int64_t j = 0; j < H / 2; ++j) {
        const uint8_t *top = stream.data() + static_cast<size_t>(2 * j) * len;
        const uint8_t *bottom = top + len;
        if (func == npu_sim::Bayer2rggbSubIP::BAYER2RGGB) {
            // Each pair of rows leaves as one double-length line, so this direction emits H / 2
            // lines. Since the input is joined, this stage can read such lines back in the other
            // direction.
            std::vector<uint8_t> o(2 * len, 0); // the two RGGB lines back to back
            for (int64_t k = 0; k < cells; ++k) {
                get(top, 2 * k, cell[0]);
                get(top, 2 * k + 1, cell[1]);
                get(bottom, 2 * k, cell[2]);
                get(bottom, 2 * k + 1, cell[3]);
                for (int q = 0; q < 4; ++q) {
                    // Numbers the elements across both lines of the pair. With W = 6, cell 1 has
                    // elements 4 to 7: 4 and 5 end the first line, 6 and 7 start the second, so a
                    // cell may straddle the two.
                    int64_t e = 4 * k + q;
                    put(o.data() + (e < W ? 0 : len), e < W ? e : e - W, cell[place[q]]);
                }
            }
            out->push_back(std::move(o));
        } else {
            std::vector<uint8_t> o0(len, 0), o1(len, 0);
            for (int64_t k = 0; k < cells; ++k) {
                for (int q = 0; q < 4; ++q) {
                    // Same numbering as above, with place now used to scatter the four elements
                    // back to their positions in the cell.
                    int64_t e = 4 * k + q; // of the pair's 2W elements
                    get(e < W ? top : bottom, e < W ? e : e - W, cell[place[q]]);
                }
                put(o0.data(), 2 * k, cell[0]);
                put(o0.data(), 2 * k + 1, cell[1]);
                put(o1.data(), 2 * k, cell[2]);
                put(o1.data(), 2 * k + 1, cell[3]);
            }
            out->push_back(std::move(o0));
            out->push_back(std::move(o1));
        }
    }
}

// ---- resize ----

int channels(const char *what, int ch) {
    if (ch != 1 && ch != 2 && ch != 4 && ch != 8)
        bad("%s: %d channels", what, ch);
    return ch;
}

// Returns k for a ratio of exactly 1 / 2^k, k from 0 to 4, so 0.25 gives 2. These ratios are exact
// in binary floating point, so comparing with == is reliable.
int areaExp(float ratio) {
    double r = ratio;
    for (int k = 0; k <= 4; ++k)
        if (r == 1.0 / (1 << k))
            return k;
    bad("area_resize: ratio %g", r);
}

// Each output sample is the mean of a block of 2^kw by 2^kh input samples of the same channel.
// Samples are 16-bit.
void areaResize(const npu_sim::AreaResizeSubIP &a, const Lines &in, Lines *out) {
    int ch = channels("area_resize", a.resize_ch());
    int kw = areaExp(a.resize_w_ratio()), kh = areaExp(a.resize_h_ratio());
    int64_t W = a.resize_in_w(), H = a.resize_in_h(), OW = a.resize_out_w(), OH = a.resize_out_h();
    checkDim("area_resize input width", W);
    checkDim("area_resize input height", H);
    checkDim("area_resize output width", OW);
    checkDim("area_resize output height", OH);
    // The output may not exceed the input divided by the block size, rounded up: width 5 halved
    // allows 3.
    if (OW > ((W + (1 << kw) - 1) >> kw) || OH > ((H + (1 << kh) - 1) >> kh))
        bad("area_resize: output %lldx%lld of input %lldx%lld", static_cast<long long>(OW),
            static_cast<long long>(OH), static_cast<long long>(W), static_cast<long long>(H));
    budget("area_resize", OH, OW * ch * 2);
    size_t w = static_cast<size_t>(W), h = static_cast<size_t>(H);
    needLines("area_resize", in, h, w * ch * 2);
    // Index of the last 16-byte unit of an input line. For W = 20 and 4 channels there are 10
    // units, so it is 9, and halving the width gives ((9 >> 1) + 1) * 16 = 80 bytes.
    int64_t cyc = ((ch * W * 16 + 127) >> 7) - 1;
    size_t len = static_cast<size_t>(((cyc >> kw) + 1) * 16);
    // The line length derives from the input width, not from OW, so this confirms that the writes
    // below stay inside the line.
    if (static_cast<size_t>(OW) * ch * 2 > len)
        bad("area_resize: output line of %zu bytes", len);
    bool is = a.resize_in_signed(), os = a.resize_out_signed();
    int64_t n = int64_t(1) << (kw + kh);
    for (int64_t oy = 0; oy < OH; ++oy) {
        std::vector<uint8_t> o(len, 0);
        for (int64_t ox = 0; ox < OW; ++ox)
            for (int c = 0; c < ch; ++c) {
                int64_t sum = 0;
                for (int64_t dy = 0; dy < (1 << kh); ++dy)
                    for (int64_t dx = 0; dx < (1 << kw); ++dx) {
                        // A block that hangs over the edge repeats the last row or column, which
                        // keeps n the right divisor. With W = 5 and a block width of 2, output
                        // column 2 averages column 4 with itself.
                        size_t y = static_cast<size_t>(std::min(H - 1, (oy << kh) + dy));
                        size_t x = static_cast<size_t>(std::min(W - 1, (ox << kw) + dx));
                        sum += getS(in[y], x * ch + c, 2, is);
                    }
                // Rounds halves away from zero for both signs: over 4 samples, a sum of 6 gives 2
                // and -6 gives -2.
                int64_t mean = sum >= 0 ? (sum + n / 2) / n : -((-sum + n / 2) / n);
                putS(o, static_cast<size_t>(ox * ch + c), 2, saturate(mean, 16, os));
            }
        out->push_back(std::move(o));
    }
}

// Distance between output samples in input samples, with 32 fractional bits. First and last
// samples of both sides line up: 4 in and 7 out is 3 / 6, or 0.5. A single output sample is
// handled first because the division is by outN - 1.
uint64_t bilinearStep(int64_t in, int64_t outN) {
    if (outN == in)
        return uint64_t(1) << 32;
    if (outN == 1)
        return UINT64_MAX; // all ones: only the first sample is taken
    uint64_t step = (static_cast<uint64_t>(in - 1) << 32) / static_cast<uint64_t>(outN - 1);
    // A step of exactly 2 is made one unit smaller. Going from 5 to 3 samples, output 1 then lands
    // just under 2 and blends samples 1 and 2 with weights 1 and 65535 of 65536.
    if (step == (uint64_t(2) << 32))
        step -= 1;
    return step;
}

void bilinearResize(const npu_sim::BilinearResizeSubIP &b, const Lines &in, Lines *out) {
    int ch = channels("bilinear_resize", b.resize_ch());
    int64_t W = b.resize_in_w(), H = b.resize_in_h(), OW = b.resize_out_w(), OH = b.resize_out_h();
    checkDim("bilinear_resize input width", W);
    checkDim("bilinear_resize input height", H);
    checkDim("bilinear_resize output width", OW);
    checkDim("bilinear_resize output height", OH);
    budget("bilinear_resize", OH, OW * ch * 2 + 16);
    size_t w = static_cast<size_t>(W), h = static_cast<size_t>(H);
    needLines("bilinear_resize", in, h, w * ch * 2);
    uint64_t hs = bilinearStep(W, OW);
    uint64_t vs, v0;
    int64_t ti = b.resize_context_tot_ilc(), to = b.resize_context_tot_olc();
    // With both totals set, the step comes from the full heights, not from this call's H and OH,
    // so an image processed in slices keeps one common step. The height offset field is not read
    // in that case.
    if (ti != 0 && to != 0) {
        checkDim("bilinear_resize total input lines", ti);
        checkDim("bilinear_resize total output lines", to);
        vs = to == 1 ? UINT64_MAX : ((static_cast<uint64_t>(ti - 1) << 32) / static_cast<uint64_t>(to - 1));
        if (vs == (uint64_t(2) << 32))
            vs -= 1;
        int64_t first = b.resize_context_olc_range_size() > 0 ? b.resize_context_olc_range(0) : 0;
        if (first < 0 || first > kMaxDim)
            bad("bilinear_resize: first output line %lld", static_cast<long long>(first));
        v0 = (vs * static_cast<uint64_t>(first)) & 0xFFFFFFFFu;
    } else {
        vs = bilinearStep(H, OH);
        v0 = b.resize_h_offset();
    }
    uint64_t h0 = b.resize_w_offset();
    size_t len = static_cast<size_t>((((ch * OW * 16) - 1) >> 7) + 1) * 16;
    bool is = b.resize_in_signed(), os = b.resize_out_signed();
    // Column positions and weights are the same for all rows, so they are computed once.
    std::vector<size_t> xi(static_cast<size_t>(OW)), xj(static_cast<size_t>(OW));
    std::vector<int64_t> fx(static_cast<size_t>(OW));
    for (int64_t x = 0; x < OW; ++x) {
        uint64_t pos = h0 + static_cast<uint64_t>(x) * hs;
        // The clamp is done in 64 bits before narrowing, so a position past the end lands on the
        // last column.
        size_t i = static_cast<size_t>(std::min<uint64_t>(pos >> 32, w - 1));
        xi[x] = i;
        xj[x] = std::min(i + 1, w - 1);
        // Uses the top 16 of the 32 fractional bits. From the last column on the weight is zero,
        // as there is no right neighbour to blend with.
        fx[x] = (pos >> 32) >= w - 1 ? 0 : static_cast<int64_t>((pos >> 16) & 0xFFFF);
    }
    for (int64_t y = 0; y < OH; ++y) {
        uint64_t pos = v0 + static_cast<uint64_t>(y) * vs;
        size_t i = static_cast<size_t>(std::min<uint64_t>(pos >> 32, h - 1));
        size_t j = std::min(i + 1, h - 1);
        int64_t fy = (pos >> 32) >= h - 1 ? 0 : static_cast<int64_t>((pos >> 16) & 0xFFFF);
        std::vector<uint8_t> o(len, 0);
        for (int64_t x = 0; x < OW; ++x)
            for (int c = 0; c < ch; ++c) {
                int64_t a = getS(in[i], xi[x] * ch + c, 2, is), bb = getS(in[i], xj[x] * ch + c, 2, is);
                int64_t cc = getS(in[j], xi[x] * ch + c, 2, is), d = getS(in[j], xj[x] * ch + c, 2, is);
                int64_t gx = 65536 - fx[x], gy = 65536 - fy;
                // The four weights always sum to 2^32, and with 16-bit samples the total stays
                // below 2^48.
                int64_t acc = a * gx * gy + bb * fx[x] * gy + cc * gx * fy + d * fx[x] * fy;
                // Adding half before the shift rounds to nearest. With a = 10, bb = 20, fx = 32768
                // and fy = 0, the sum is 15 * 2^32 and the result is 15.
                int64_t v = (acc + (int64_t(1) << 31)) >> 32;
                putS(o, static_cast<size_t>(x * ch + c), 2, saturate(v, 16, os));
            }
        out->push_back(std::move(o));
    }
}

} // namespace

// Runs one stage on in and replaces the contents of out. The two must be different objects,
// because out is cleared before in is read. On failure out can still hold lines made before the
// error, so callers should go by the return value; err is written just on failure.
bool runStage(const npu_sim::SubIP &stage, const Lines &in, Lines *out, std::string *err) {
    out->clear();
    // StageError is the one type caught here; others, such as std::bad_alloc, pass on to the
    // caller.
    try {
        switch (stage.sub_ip_case()) {
        case npu_sim::SubIP::kPadding: padding(stage.padding(), in, out); break;
        case npu_sim::SubIP::kYuvFormat: yuvFormat(stage.yuv_format(), in, out); break;
        case npu_sim::SubIP::kCcm: ccm(stage.ccm(), in, out); break;
        case npu_sim::SubIP::kPack: pack(stage.pack(), in, out); break;
        case npu_sim::SubIP::kUnpack: unpack(stage.unpack(), in, out); break;
        case npu_sim::SubIP::kBgrPack: bgrPack(stage.bgr_pack().bgr_pack_bit(), in, out); break;
        case npu_sim::SubIP::kBgrUnpack: bgrUnpack(stage.bgr_unpack().bgr_unpack_bit(), in, out); break;
        case npu_sim::SubIP::kExtract: extract(stage.extract(), in, out); break;
        case npu_sim::SubIP::kByteCrop: byteCrop(stage.byte_crop(), in, out); break;
        case npu_sim::SubIP::kAreaResize: areaResize(stage.area_resize(), in, out); break;
        case npu_sim::SubIP::kBilinearResize: bilinearResize(stage.bilinear_resize(), in, out); break;
        // No break is needed after bad(), which does not return; the same holds for the other
        // refused stages.
        case npu_sim::SubIP::kResize: bad("the generic resize stage is not simulated");
        case npu_sim::SubIP::kAffine: affine(stage.affine(), in, out); break;
        case npu_sim::SubIP::kBayer2Rggb: bayer(stage.bayer2rggb(), in, out); break;
        case npu_sim::SubIP::kFma: bad("the FMA stage is not simulated");
        case npu_sim::SubIP::kHaar: bad("the Haar stage is not simulated");
        default: bad("a stage with no case set");
        }
    } catch (const StageError &e) {
        *err = e.text;
        return false;
    }
    return true;
}

} // namespace kz_cv
