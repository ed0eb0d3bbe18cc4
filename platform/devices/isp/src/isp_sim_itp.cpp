// The image processing back end of the simulated ISP: ITP tasks turn a raw
// frame block into NV12 frames of the pipe's channels (kz_isp_sim.h
// documents the chain). With the pipe's partition grid each partition's own
// columns and rows are worked with that partition's effective registers: a
// block that the partition's own tile programmed (its shadow enable set
// there) takes the partition's words, any other block the words partition
// 0 left (the registers keep them from partition to partition); the Bayer
// pattern and the bypass word are the frame's, from partition 0. A changed
// row pair is worked as runs of equal quads (one chain evaluation a run,
// runs ending at partition edges); a row pair whose raw bytes equal the
// previous pair's in the same partition row reuses its output rows.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "isp_sim_internal.h"
#include "isp_sim_itp.h"
#include "isp_sim_vreg.h"
#include "kz_cam_pdb.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_sim.h"
#include "kz_root.h"
#include "kz_sys.h"

namespace kzsim {
namespace {

constexpr uint32_t kPipes = 8;
constexpr uint32_t kChannels = 3;
constexpr uint32_t kMaxSide = 8192;
constexpr uint8_t kYuvRawType = 21;
constexpr uint8_t kPackedYuv422 = 20; // U Y V Y, two bytes a pixel (a video decoder's)

struct Task {
    uint32_t pipe;
    KZ_BLK blk;
    // The task's PFR mask, which the device holds a reference on until the
    // task ends (the mask is programmed, not applied to the pixels).
    KZ_BLK mask = KZ_INVALID_BLOCKID;
};

void releaseTask(const Task &t) {
    KZ_POOL_ReleaseBlock(t.blk);
    if (t.mask != KZ_INVALID_BLOCKID)
        KZ_POOL_ReleaseBlock(t.mask);
}

// The geometry of a pipe's partitions, as the instruction record gives it.
struct GridPart {
    uint32_t width = 0, height = 0;
    uint32_t pad[4] = {}; // top, bottom, left, right
};
struct Grid {
    uint32_t cols = 0, rows = 0; // 0: no grid
    GridPart part[INSTRACT_PART_MAX][INSTRACT_PART_MAX];
};

struct State {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t chnAddr[kPipes] = {};
    Grid grid[kPipes];
    kz_isp_sim_itp_counters_t counters[kPipes][kChannels] = {};
    uint32_t threads = 1;
    bool sync = false;
    bool perPixel = false;
    bool hold = false; // the worker begins no task
    std::deque<Task> tasks;
    std::thread worker;
    bool stop = false;
    int running = -1; // the pipe of the worker's task in progress
};

State &st() {
    static State s;
    return s;
}

uint32_t field(uint32_t v, uint32_t shift, uint32_t width) { return (v >> shift) & ((1u << width) - 1u); }

uint32_t unitPixels(uint32_t bits) {
    return bits == 8 ? 16 : bits == 10 ? 12 : bits == 12 ? 10 : bits == 14 ? 9 : bits == 16 ? 8 : 0;
}

uint32_t rowBytes(uint32_t w, uint32_t bits) {
    const uint32_t p = unitPixels(bits);
    return p ? (w + p - 1) / p * 16 : 0;
}

// One row of packed samples, unit by unit: each 16-byte unit read as four
// little-endian words, a sample taken from the word its first bit is in
// (and the next one when it straddles them).
void unpackRow(const uint8_t *in, uint32_t w, uint32_t bits, uint16_t *out) {
    const uint32_t p = unitPixels(bits), m = (1u << bits) - 1u;
    for (uint32_t first = 0; first < w; first += p, in += 16) {
        uint32_t word[4];
        for (uint32_t k = 0; k < 4; ++k)
            word[k] = static_cast<uint32_t>(in[4 * k]) | static_cast<uint32_t>(in[4 * k + 1]) << 8 |
                      static_cast<uint32_t>(in[4 * k + 2]) << 16 | static_cast<uint32_t>(in[4 * k + 3]) << 24;
        const uint32_t n = w - first < p ? w - first : p;
        uint16_t *o = out + first;
        for (uint32_t i = 0, pos = 0; i < n; ++i, pos += bits) {
            const uint32_t j = pos >> 5, sh = pos & 31u;
            uint32_t v = word[j] >> sh;
            if (sh + bits > 32)
                v |= word[j + 1] << (32 - sh);
            o[i] = static_cast<uint16_t>(v & m);
        }
    }
}

// Whether n bytes at a and b are equal. The 32-bit ARM C library's memcmp
// goes a word at a time, each word tested on its own: there aligned spans
// go 32 bytes a step, the differences of four double words folded into one
// test (twice as fast under emulation); elsewhere memcmp is the vector
// code of the C library.
#if defined(__arm__)
typedef uint64_t __attribute__((may_alias)) Word64;
bool sameBytes(const uint8_t *a, const uint8_t *b, size_t n) {
    size_t i = 0;
    if (((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 7u) == 0)
        for (; i + 32 <= n; i += 32) {
            const Word64 *x = reinterpret_cast<const Word64 *>(a + i), *y = reinterpret_cast<const Word64 *>(b + i);
            if ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3]))
                return false;
        }
    return memcmp(a + i, b + i, n - i) == 0;
}
#else
bool sameBytes(const uint8_t *a, const uint8_t *b, size_t n) { return memcmp(a, b, n) == 0; }
#endif

int32_t sext(uint32_t v, uint32_t bits) {
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((v ^ sign)) - static_cast<int32_t>(sign);
}

// Floor division by a power of two of a signed value.
int32_t floorShift(int64_t v, int s) { return static_cast<int32_t>(v >= 0 ? v >> s : -((-v + (1 << s) - 1) >> s)); }

uint8_t clip8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The colour index (0 R, 1 Gr, 2 Gb, 3 B) of quad position q (0 even row
// even column, 1 odd column, 2 odd row, 3 both odd) for each pattern.
const uint8_t kColour[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};

struct Chain {
    const kz_isp_sim_itp_params_t &p;
    uint32_t shiftUp, shiftDown;
    explicit Chain(const kz_isp_sim_itp_params_t &params) : p(params) {
        shiftUp = p.bits <= 14 ? 14 - p.bits : 0;
        shiftDown = p.bits > 14 ? p.bits - 14 : 0;
    }
    uint32_t wb(uint32_t v, uint32_t colour) const {
        if (!p.wb)
            return v;
        int64_t x = static_cast<int64_t>(v) - p.off_a;
        if (x < 0)
            x = 0;
        x = x * p.gain[colour] / 256;
        x = x * p.dgain / 256 + p.off_b;
        const int64_t top = p.clip < 16383 ? p.clip : 16383;
        return static_cast<uint32_t>(x > top ? top : x);
    }
    uint32_t gamma(uint32_t v) const {
        if (!p.gamma)
            return v;
        const uint32_t i = v >> 8, f = v & 255;
        const int32_t a = p.lut[i], b = p.lut[i + 1 < 65 ? i + 1 : 64];
        return static_cast<uint32_t>(a + ((b - a) * static_cast<int32_t>(f) + (b >= a ? 128 : -128)) / 256);
    }
    // One quad {s0 s1 / s2 s3} to its four Y values and its U and V.
    void quad(const uint16_t s[4], uint8_t y[4], uint8_t &u, uint8_t &v) const {
        uint32_t c[4];
        for (int q = 0; q < 4; ++q) {
            uint32_t x = static_cast<uint32_t>(s[q]) << shiftUp >> shiftDown;
            c[kColour[p.pattern & 3][q]] = wb(x > 16383 ? 16383 : x, kColour[p.pattern & 3][q]);
        }
        const uint32_t rgb[3] = {gamma(c[0]), gamma((c[1] + c[2] + 1) / 2), gamma(c[3])};
        int32_t out[3];
        if (p.csc) {
            for (int i = 0; i < 3; ++i) {
                int64_t acc = 0;
                for (int j = 0; j < 3; ++j)
                    acc += static_cast<int64_t>(p.m[3 * i + j]) * (static_cast<int32_t>(rgb[j]) - 16 * p.rgb_off[j]);
                out[i] = floorShift(acc + 8192, 14) + ((p.yuv_off[i] + 2) >> 2) + (i ? 128 : 0);
            }
        } else {
            int32_t r8[3];
            for (int j = 0; j < 3; ++j) {
                const int32_t e = (static_cast<int32_t>(rgb[j]) + 32) >> 6;
                r8[j] = e > 255 ? 255 : e;
            }
            out[0] = ((66 * r8[0] + 129 * r8[1] + 25 * r8[2] + 128) >> 8) + 16;
            out[1] = floorShift(-38 * r8[0] - 74 * r8[1] + 112 * r8[2] + 128, 8) + 128;
            out[2] = floorShift(112 * r8[0] - 94 * r8[1] - 18 * r8[2] + 128, 8) + 128;
        }
        const uint8_t yy = clip8(out[0]);
        y[0] = y[1] = y[2] = y[3] = yy;
        u = clip8(out[1]);
        v = clip8(out[2]);
    }
};

// Where a conversion takes its rows: 16-bit samples, or the packed raw
// frame (a changed row pair unpacked into the thread's two-row buffer).
struct Source {
    const uint16_t *samples = nullptr; // w x h, or
    const uint8_t *packed = nullptr;   // rows of rowBytes(w, bits)
    uint32_t bits = 0, rb = 0;
    // Whether pair r's input equals pair r - 1's.
    bool samePair(uint32_t r, uint32_t w) const {
        if (samples)
            return sameBytes(reinterpret_cast<const uint8_t *>(samples + static_cast<size_t>(2 * r - 2) * w),
                             reinterpret_cast<const uint8_t *>(samples + static_cast<size_t>(2 * r) * w),
                             4 * static_cast<size_t>(w));
        return sameBytes(packed + static_cast<size_t>(2 * r - 2) * rb, packed + static_cast<size_t>(2 * r) * rb,
                         2 * static_cast<size_t>(rb));
    }
    const uint16_t *pair(uint32_t r, uint32_t w, std::vector<uint16_t> &buf) const {
        if (samples)
            return samples + static_cast<size_t>(2 * r) * w;
        buf.resize(2 * static_cast<size_t>(w));
        unpackRow(packed + static_cast<size_t>(2 * r) * rb, w, bits, buf.data());
        unpackRow(packed + static_cast<size_t>(2 * r + 1) * rb, w, bits, buf.data() + w);
        return buf.data();
    }
};

// Columns [x0, x1) of a partition row, worked with chain `chain`.
struct Segment {
    uint32_t x0, x1, chain;
};

// Which chain works which quads of a w x h frame: the chains (one per
// partition, partition 0 first), the segments of each partition row
// (covering the frame's width) and each row pair's partition row.
struct Layout {
    std::vector<kz_isp_sim_itp_params_t> params;
    std::vector<Chain> chains;
    std::vector<std::vector<Segment>> bands;
    std::vector<uint32_t> pairBand;
    // After `params` is complete.
    void makeChains() {
        chains.clear();
        chains.reserve(params.size());
        for (const kz_isp_sim_itp_params_t &p : params)
            chains.emplace_back(p);
    }
    // One chain over the whole frame.
    static void single(Layout &l, const kz_isp_sim_itp_params_t &p, uint32_t w, uint32_t h) {
        l.params.assign(1, p);
        l.makeChains();
        l.bands.assign(1, std::vector<Segment>{{0, w, 0}});
        l.pairBand.assign(h / 2, 0);
    }
};

// Row pairs [first, last) of a frame.
void convertRows(const Layout &l, const Source &src, uint32_t w, uint32_t first, uint32_t last, uint8_t *y, uint8_t *uv,
                 bool perPixel) {
    std::vector<uint16_t> buf;
    uint32_t prevBand = ~0u;
    // Pairs [r - repeated, r) repeat pair r - repeated - 1: their output
    // rows are filled once the run ends.
    uint32_t repeated = 0;
    auto fill = [&](uint32_t r) {
        if (repeated == 0)
            return;
        const size_t from = r - repeated - 1;
        repeatFill(y + 2 * from * w, 2 * static_cast<size_t>(w), 2 * static_cast<size_t>(w) * (repeated + 1));
        repeatFill(uv + from * w, w, static_cast<size_t>(w) * (repeated + 1));
        repeated = 0;
    };
    for (uint32_t r = first; r < last; ++r) {
        uint8_t *y0 = y + static_cast<size_t>(2 * r) * w, *y1 = y0 + w, *c = uv + static_cast<size_t>(r) * w;
        const uint32_t band = l.pairBand[r];
        if (!perPixel && r > first && band == prevBand && src.samePair(r, w)) {
            repeated++;
            continue;
        }
        fill(r);
        prevBand = band;
        const uint16_t *a = src.pair(r, w, buf), *b = a + w;
        for (const Segment &seg : l.bands[band]) {
            const Chain &ch = l.chains[seg.chain];
            uint16_t prev[4] = {0, 0, 0, 0};
            uint8_t py[4] = {0, 0, 0, 0}, pu = 0, pv = 0;
            bool have = false;
            for (uint32_t x = seg.x0; x + 1 < seg.x1; x += 2) {
                const uint16_t q[4] = {a[x], a[x + 1], b[x], b[x + 1]};
                if (perPixel || !have || memcmp(q, prev, sizeof q) != 0) {
                    ch.quad(q, py, pu, pv);
                    memcpy(prev, q, sizeof q);
                    have = true;
                }
                y0[x] = py[0];
                y0[x + 1] = py[1];
                y1[x] = py[2];
                y1[x + 1] = py[3];
                c[x] = pu;
                c[x + 1] = pv;
            }
        }
    }
    fill(last);
}

// The whole frame, its row pairs split over up to four threads.
void convertFrame(const Layout &l, const Source &src, uint32_t w, uint32_t h, uint8_t *y, uint8_t *uv,
                  uint32_t threads, bool perPixel) {
    const uint32_t pairs = h / 2, n = threads < 1 ? 1 : threads > 4 ? 4 : threads;
    std::vector<std::thread> pool;
    for (uint32_t i = 1; i < n; ++i)
        pool.emplace_back(convertRows, std::cref(l), std::cref(src), w, pairs * i / n, pairs * (i + 1) / n, y, uv,
                          perPixel);
    convertRows(l, src, w, 0, pairs / n, y, uv, perPixel);
    for (std::thread &t : pool)
        t.join();
}

// The area average of a plane of `comp` interleaved samples. The source
// rows of an output row are summed column by column once, then each
// column span of the sums gives its samples; an output row whose source
// rows hold the bytes of the previous output row's is a copy of it.
void downscale(const uint8_t *src, uint32_t sw, uint32_t sh, uint32_t sstride, uint32_t comp, uint8_t *dst,
               uint32_t dw, uint32_t dh, uint32_t dstride) {
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0)
        return;
    const size_t len = static_cast<size_t>(sw) * comp;
    std::vector<uint32_t> x0(dw), x1(dw), sums(len);
    for (uint32_t x = 0; x < dw; ++x) {
        x0[x] = x * sw / dw;
        x1[x] = (x + 1) * sw / dw > x0[x] ? (x + 1) * sw / dw : x0[x] + 1;
    }
    uint32_t prev0 = 0, prev1 = 0; // the previous output row's source rows
    for (uint32_t y = 0; y < dh; ++y) {
        const uint32_t y0 = y * sh / dh, y1 = (y + 1) * sh / dh > y0 ? (y + 1) * sh / dh : y0 + 1;
        uint8_t *out = dst + static_cast<size_t>(y) * dstride;
        bool same = y > 0 && y1 - y0 == prev1 - prev0;
        for (uint32_t i = 0; same && i < y1 - y0; ++i) {
            const uint8_t *a = src + static_cast<size_t>(y0 + i) * sstride;
            same = y0 == prev0 || sameBytes(a, src + static_cast<size_t>(prev0 + i) * sstride, len);
        }
        prev0 = y0;
        prev1 = y1;
        if (same) {
            memcpy(out, out - dstride, static_cast<size_t>(dw) * comp);
            continue;
        }
        std::fill(sums.begin(), sums.end(), 0u);
        for (uint32_t yy = y0; yy < y1; ++yy) {
            const uint8_t *row = src + static_cast<size_t>(yy) * sstride;
            for (size_t i = 0; i < len; ++i)
                sums[i] += row[i];
        }
        for (uint32_t x = 0; x < dw; ++x) {
            const uint32_t n = (y1 - y0) * (x1[x] - x0[x]);
            // A power-of-two area (the even ratios) needs no division.
            const int shift = (n & (n - 1)) == 0 ? __builtin_ctz(n) : -1;
            for (uint32_t k = 0; k < comp; ++k) {
                uint32_t sum = 0;
                for (uint32_t xx = x0[x]; xx < x1[x]; ++xx)
                    sum += sums[static_cast<size_t>(xx) * comp + k];
                out[x * comp + k] = static_cast<uint8_t>(shift >= 0 ? (sum + n / 2) >> shift : (sum + n / 2) / n);
            }
        }
    }
}

uint32_t itpReg(uint32_t pipe, uint32_t part, uint32_t off) { return kz_isp_sim_itp_reg(pipe, part, off); }

// The white-balance, gamma and converter settings of one partition's words
// (the gamma switch left to the caller).
void readWbc(uint32_t pipe, uint32_t q, kz_isp_sim_itp_params_t *p) {
    p->wb = itpReg(pipe, q, 0x8C000) & 1u;
    p->off_a = field(itpReg(pipe, q, 0x8C008), 0, 22);
    p->off_b = field(itpReg(pipe, q, 0x8C00C), 0, 22);
    p->dgain = field(itpReg(pipe, q, 0x8C010), 0, 18);
    p->clip = field(itpReg(pipe, q, 0x8C01C), 0, 22);
    const uint32_t rg = itpReg(pipe, q, 0x8C014), bg = itpReg(pipe, q, 0x8C018);
    p->gain[0] = field(rg, 0, 12);
    p->gain[1] = field(rg, 12, 12);
    p->gain[2] = field(bg, 12, 12);
    p->gain[3] = field(bg, 0, 12);
}

void readGamma(uint32_t pipe, uint32_t q, kz_isp_sim_itp_params_t *p) {
    for (uint32_t j = 0; j < 32; ++j) {
        const uint32_t v = itpReg(pipe, q, 0x9201C + 4 * j);
        p->lut[2 * j] = static_cast<uint16_t>(field(v, 0, 14));
        p->lut[2 * j + 1] = static_cast<uint16_t>(field(v, 16, 14));
    }
    p->lut[64] = static_cast<uint16_t>(field(itpReg(pipe, q, 0x9209C), 0, 14));
}

void readCsc(uint32_t pipe, uint32_t q, kz_isp_sim_itp_params_t *p) {
    p->csc = itpReg(pipe, q, 0x93028) & 1u;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t row = itpReg(pipe, q, 0x9300C + 4 * i);
        for (uint32_t j = 0; j < 3; ++j)
            p->m[3 * i + j] = sext(field(row, 10 * j, 10), 10);
    }
    int32_t off[6];
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t v = itpReg(pipe, q, 0x93000 + 4 * i);
        off[2 * i] = static_cast<int32_t>(field(v, 0, 11));
        off[2 * i + 1] = static_cast<int32_t>(field(v, 16, 11));
    }
    for (int i = 0; i < 3; ++i) {
        p->rgb_off[i] = off[i];
        p->yuv_off[i] = off[3 + i];
    }
}

// Partition q's settings over partition 0's: the blocks its own tile
// programmed. (Its image starts as a copy of the window, which holds the
// last pipe's partition-0 words: a block its tile never wrote is partition
// 0's, not what another pipe left there.)
kz_isp_sim_itp_params_t partitionParams(uint32_t pipe, uint32_t q, const kz_isp_sim_itp_params_t &p0) {
    kz_isp_sim_itp_params_t p = p0;
    if (q == 0 || itpReg(pipe, q, 0x80000) == 0xFFFFFFFFu)
        return p;
    auto own = [&](uint32_t first, uint32_t last, uint32_t enable) {
        return itpOwnWords(pipe, q, first, last) && (itpReg(pipe, q, enable) & 1u);
    };
    if (own(0x8C000, 0x8C02C, 0x8C000))
        readWbc(pipe, q, &p);
    if (own(0x92000, 0x920A0, 0x92000)) {
        readGamma(pipe, q, &p);
        p.gamma = !((itpReg(pipe, 0, 0x80004) >> 9) & 1u);
    }
    if (own(0x93000, 0x9302C, 0x93028))
        readCsc(pipe, q, &p);
    return p;
}

uint32_t ownSize(uint32_t size, uint32_t padA, uint32_t padB) { return size > padA + padB ? size - padA - padB : 0; }

// The layout of a task's frame from the pipe's grid (the whole frame with
// partition 0's settings without one).
void gridLayout(Layout &l, uint32_t pipe, const Grid &g, const kz_isp_sim_itp_params_t &p0, uint32_t w, uint32_t h) {
    if (g.cols == 0 || g.rows == 0) {
        Layout::single(l, p0, w, h);
        return;
    }
    l.params.clear();
    for (uint32_t q = 0; q < g.cols * g.rows; ++q)
        l.params.push_back(partitionParams(pipe, q, p0));
    l.makeChains();
    // Partition row r starts where the own rows of the rows above end (as
    // column 0 gives them), column c where the own columns of its row's
    // earlier partitions end; edges fall on quads.
    l.bands.assign(g.rows, {});
    l.pairBand.assign(h / 2, 0);
    uint32_t top = 0;
    for (uint32_t r = 0; r < g.rows; ++r) {
        const uint32_t first = r == 0 ? 0 : (top & ~1u) / 2;
        for (uint32_t pr = first; pr < h / 2; ++pr)
            l.pairBand[pr] = r;
        const GridPart &head = g.part[r][0];
        top += ownSize(head.height, head.pad[0], head.pad[1]);
        uint32_t left = 0;
        std::vector<Segment> &segs = l.bands[r];
        for (uint32_t c = 0; c < g.cols; ++c) {
            const GridPart &gp = g.part[r][c];
            const uint32_t x0 = c == 0 ? 0 : left & ~1u;
            left += ownSize(gp.width, gp.pad[2], gp.pad[3]);
            if (x0 >= w)
                break;
            if (!segs.empty())
                segs.back().x1 = x0;
            segs.push_back({x0, w, r * g.cols + c});
        }
    }
}

// The raw frame behind a task, checked: its node's geometry and depth.
bool rawFrame(KZ_BLK blk, uint32_t *w, uint32_t *h, uint32_t *bits, const uint8_t **data, uint64_t *seq, uint64_t *ts) {
    const uint8_t *node = static_cast<const uint8_t *>(KZ_POOL_GetMetaVirAddr(blk));
    const uint8_t *virt = static_cast<const uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
    if (!node || !virt)
        return false;
    uint32_t id;
    memcpy(w, node + ISP_NODE_WIDTH_OFF, 4);
    memcpy(h, node + ISP_NODE_HEIGHT_OFF, 4);
    memcpy(&id, node + ISP_NODE_BLK_OFF, 4);
    *bits = node[ISP_NODE_RAW_OFF];
    memcpy(seq, node + ISP_NODE_SEQ_OFF, 8);
    memcpy(ts, node + ISP_NODE_TIME_OFF, 8);
    *data = virt;
    // A packed 4:2:2 frame holds two bytes a pixel of the size its node
    // names (a size the task rewrote beyond the frame is refused).
    uint32_t bytes;
    memcpy(&bytes, node + ISP_NODE_FRAME_SIZE_OFF, 4);
    const bool yuvFits = *bits == kPackedYuv422 && static_cast<uint64_t>(*w) * *h * 2 <= bytes;
    return id == static_cast<uint32_t>(blk) && (unitPixels(*bits) || yuvFits) && *w >= 2 && *h >= 2 &&
           *w <= kMaxSide && *h <= kMaxSide && !(*w & 1) && !(*h & 1);
}

// A packed 4:2:2 frame (U Y V Y) as NV12: the luma as it is, each chroma
// pair the rounded mean of the two rows' pairs. A YUV input skips the
// Bayer and colour stages; the channels' scalers take it as they take the
// chain's output.
void convertYuv422(const uint8_t *in, uint32_t w, uint32_t h, uint8_t *y, uint8_t *uv) {
    const size_t row = 2 * static_cast<size_t>(w);
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t *a = in + r * row;
        uint8_t *o = y + static_cast<size_t>(r) * w;
        for (uint32_t x = 0; x < w; ++x)
            o[x] = a[2 * x + 1];
    }
    for (uint32_t r = 0; r < h / 2; ++r) {
        const uint8_t *a = in + 2 * r * row, *b = a + row;
        uint8_t *o = uv + static_cast<size_t>(r) * w;
        for (uint32_t x = 0; x + 1 < w; x += 2) {
            o[x] = static_cast<uint8_t>((a[2 * x] + b[2 * x] + 1) >> 1);
            o[x + 1] = static_cast<uint8_t>((a[2 * x + 2] + b[2 * x + 2] + 1) >> 1);
        }
    }
}

void runTask(const Task &t) {
    State &s = st();
    uint32_t w = 0, h = 0, bits = 0, threads;
    const uint8_t *data = nullptr;
    uint64_t seq = 0, ts = 0, chnAddr;
    bool perPixel;
    Grid grid;
    {
        std::lock_guard<std::mutex> g(s.mu);
        threads = s.threads;
        perPixel = s.perPixel;
        chnAddr = s.chnAddr[t.pipe];
        grid = s.grid[t.pipe];
    }
    if (rawFrame(t.blk, &w, &h, &bits, &data, &seq, &ts)) {
        const bool yuv = bits == kPackedYuv422;
        kz_isp_sim_itp_params_t p;
        kz_isp_sim_itp_params(t.pipe, &p);
        p.bits = bits;
        Layout layout;
        if (!yuv)
            gridLayout(layout, t.pipe, grid, p, w, h);
        // Scratch kept from task to task (one worker, or the one caller in
        // synchronous mode).
        static thread_local std::vector<uint8_t> scratch;
        Source src;
        src.packed = data;
        src.bits = bits;
        src.rb = yuv ? 2 * w : rowBytes(w, bits);
        const isp_chn_pdb_t *rec =
            chnAddr ? static_cast<const isp_chn_pdb_t *>(KZ_SYS_Mmap(chnAddr, sizeof(isp_chn_pdb_t))) : nullptr;
        struct Out {
            KZ_BLK blk = KZ_INVALID_BLOCKID;
            uint8_t *data = nullptr, *node = nullptr;
            uint32_t w = 0, h = 0, stride = 0, size = 0;
        } outs[kChannels];
        int direct = -1; // a full-size channel the frame is converted into
        for (uint32_t c = 0; rec && c < kChannels; ++c) {
            const isp_chn_entry_pdb_t &e = rec->tChn[c];
            Out &o = outs[c];
            o.w = e.nWidth & ~1u;
            o.h = e.nHeight & ~1u;
            if (!e.bEnable || o.w == 0 || o.h == 0 || o.w > w || o.h > h) {
                o.w = 0;
                continue;
            }
            o.stride = e.nWidthStride >= o.w ? e.nWidthStride : o.w;
            o.size = o.stride * o.h * 3 / 2;
            o.blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, o.size, nullptr);
            o.data = o.blk == KZ_INVALID_BLOCKID ? nullptr : static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(o.blk));
            o.node = o.data ? static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(o.blk)) : nullptr;
            if (!o.node) {
                if (o.blk != KZ_INVALID_BLOCKID)
                    KZ_POOL_ReleaseBlock(o.blk);
                o.w = 0;
                std::lock_guard<std::mutex> g(s.mu);
                s.counters[t.pipe][c].no_block++;
                continue;
            }
            if (direct < 0 && o.w == w && o.h == h && o.stride == w)
                direct = static_cast<int>(c);
        }
        uint8_t *full;
        if (direct >= 0) {
            full = outs[direct].data;
        } else {
            scratch.resize(static_cast<size_t>(w) * h * 3 / 2);
            full = scratch.data();
        }
        if (yuv)
            convertYuv422(data, w, h, full, full + static_cast<size_t>(w) * h);
        else
            convertFrame(layout, src, w, h, full, full + static_cast<size_t>(w) * h, threads, perPixel);
        for (uint32_t c = 0; c < kChannels; ++c) {
            Out &o = outs[c];
            if (o.w == 0)
                continue;
            uint8_t *dy = o.data, *duv = o.data + static_cast<size_t>(o.stride) * o.h;
            if (static_cast<int>(c) == direct) {
                // Written in place.
            } else if (o.w == w && o.h == h) {
                for (uint32_t y = 0; y < h; ++y)
                    memcpy(dy + static_cast<size_t>(y) * o.stride, full + static_cast<size_t>(y) * w, w);
                for (uint32_t y = 0; y < h / 2; ++y)
                    memcpy(duv + static_cast<size_t>(y) * o.stride, full + static_cast<size_t>(w) * h + static_cast<size_t>(y) * w, w);
            } else {
                downscale(full, w, h, w, 1, dy, o.w, o.h, o.stride);
                downscale(full + static_cast<size_t>(w) * h, w / 2, h / 2, w, 2, duv, o.w / 2, o.h / 2, o.stride);
            }
            uint8_t *node = o.node;
            memset(node, 0, ISP_NODE_SIZE);
            const uint32_t wh[2] = {o.w, o.h}, strides[2] = {o.stride, o.stride};
            memcpy(node + ISP_NODE_WIDTH_OFF, wh, 8);
            memcpy(node + ISP_NODE_STRIDE_OFF, strides, 8);
            memcpy(node + ISP_NODE_FRAME_SIZE_OFF, &o.size, 4);
            const uint64_t py = KZ_POOL_Handle2PhysAddr(o.blk), puv = py + static_cast<uint64_t>(o.stride) * o.h;
            memcpy(node + ISP_NODE_PHYS_OFF, &py, 8);
            memcpy(node + ISP_NODE_UV_PHYS_OFF, &puv, 8);
            const uint32_t id = static_cast<uint32_t>(o.blk);
            memcpy(node + ISP_NODE_BLK_OFF, &id, 4);
            memcpy(node + ISP_NODE_TIME_OFF, &ts, 8);
            memcpy(node + ISP_NODE_SEQ_OFF, &seq, 8);
            node[ISP_NODE_RAW_OFF] = kYuvRawType;
        }
        // Delivered once all are written (the full-size one is the
        // downscales' source).
        for (uint32_t c = 0; c < kChannels; ++c) {
            Out &o = outs[c];
            if (o.w == 0)
                continue;
            const bool queued = deliverFrame(t.pipe, 8 + 2 * c, o.blk);
            if (!queued)
                KZ_POOL_ReleaseBlock(o.blk);
            std::lock_guard<std::mutex> g(s.mu);
            s.counters[t.pipe][c].produced++;
            if (queued)
                s.counters[t.pipe][c].queued++;
            else
                s.counters[t.pipe][c].queue_full++;
        }
        if (rec)
            KZ_SYS_Munmap(const_cast<isp_chn_pdb_t *>(rec), sizeof(isp_chn_pdb_t));
    }
    releaseTask(t);
    kz_isp_sim_frame_done(t.pipe, 1);
    raiseIrq(6, t.pipe, 0, 0x10000u);
}

void stopWorker() {
    State &s = st();
    std::thread w;
    {
        std::lock_guard<std::mutex> g(s.mu);
        s.stop = true;
        s.cv.notify_all();
        w.swap(s.worker);
    }
    if (w.joinable())
        w.join();
}

void workerLoop() {
    State &s = st();
    std::unique_lock<std::mutex> g(s.mu);
    for (;;) {
        s.cv.wait(g, [&] { return s.stop || (!s.hold && !s.tasks.empty()); });
        if (s.stop)
            return;
        Task t = s.tasks.front();
        s.tasks.pop_front();
        s.running = static_cast<int>(t.pipe);
        g.unlock();
        runTask(t);
        g.lock();
        s.running = -1;
        s.cv.notify_all();
    }
}

} // namespace

bool itpIoctl(uint32_t nr, void *arg, int *ret) {
    State &s = st();
    *ret = 0;
    if (nr == ISP_CMD_VIN_PROC_BUF_SET) {
        const auto *a = static_cast<const isp_proc_buf_arg *>(arg);
        if (a->pipe >= kPipes) {
            *ret = EINVAL;
            return true;
        }
        std::lock_guard<std::mutex> g(s.mu);
        s.chnAddr[a->pipe] = a->chn_addr;
        return true;
    }
    if (nr != ISP_CMD_ADD_ITP_TASK)
        return false;
    const auto *a = static_cast<const isp_itp_task_arg *>(arg);
    uint32_t w, h, bits;
    const uint8_t *data;
    uint64_t seq, ts;
    const KZ_BLK blk = static_cast<KZ_BLK>(a->blk);
    if (a->pipe >= kPipes || !rawFrame(blk, &w, &h, &bits, &data, &seq, &ts) || w != a->width || h != a->height ||
        KZ_POOL_IncreaseRefCnt(blk, KZ_ID_VIN) != 0) {
        *ret = EINVAL;
        return true;
    }
    Task t{a->pipe, blk};
    if (a->mask_present && static_cast<KZ_BLK>(a->mask_blk) != KZ_INVALID_BLOCKID &&
        KZ_POOL_IncreaseRefCnt(static_cast<KZ_BLK>(a->mask_blk), KZ_ID_VIN) == 0)
        t.mask = static_cast<KZ_BLK>(a->mask_blk);
    std::unique_lock<std::mutex> g(s.mu);
    if (s.sync) {
        g.unlock();
        runTask(t);
        return true;
    }
    if (!s.worker.joinable()) {
        s.stop = false;
        s.worker = std::thread(workerLoop);
        // The worker ends before the process's static objects go.
        static std::once_flag once;
        std::call_once(once, [] { atexit(stopWorker); });
    }
    s.tasks.push_back(t);
    s.cv.notify_all();
    return true;
}

void itpPipeGone(uint32_t pipe) {
    State &s = st();
    std::unique_lock<std::mutex> g(s.mu);
    for (auto it = s.tasks.begin(); it != s.tasks.end();) {
        if (it->pipe == pipe) {
            releaseTask(*it);
            it = s.tasks.erase(it);
        } else {
            ++it;
        }
    }
    if (s.worker.joinable() && std::this_thread::get_id() != s.worker.get_id())
        s.cv.wait(g, [&] { return s.running != static_cast<int>(pipe); });
}

bool itpWaiting(uint32_t pipe) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    for (const Task &t : s.tasks)
        if (t.pipe == pipe)
            return true;
    return false;
}

void itpReset() {
    State &s = st();
    stopWorker();
    std::lock_guard<std::mutex> g(s.mu);
    for (const Task &t : s.tasks)
        releaseTask(t);
    s.tasks.clear();
    memset(s.chnAddr, 0, sizeof s.chnAddr);
    for (Grid &g : s.grid)
        g = Grid();
    memset(s.counters, 0, sizeof s.counters);
    s.threads = 1;
    s.sync = false;
    s.perPixel = false;
    s.hold = false;
    s.stop = false;
}

} // namespace kzsim

using namespace kzsim;

extern "C" {

void kz_isp_sim_itp_counters(uint32_t pipe, uint32_t chn, kz_isp_sim_itp_counters_t *out) {
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    if (pipe >= kPipes || chn >= kChannels)
        return;
    std::lock_guard<std::mutex> g(st().mu);
    *out = st().counters[pipe][chn];
}

void kz_isp_sim_itp_threads(uint32_t n) {
    std::lock_guard<std::mutex> g(st().mu);
    st().threads = n < 1 ? 1 : n > 4 ? 4 : n;
}

void kz_isp_sim_itp_sync(int on) {
    std::lock_guard<std::mutex> g(st().mu);
    st().sync = on != 0;
}

void kz_isp_sim_itp_hold(int on) {
    std::lock_guard<std::mutex> g(st().mu);
    st().hold = on != 0;
    st().cv.notify_all();
}

void kz_isp_sim_itp_per_pixel(int on) {
    std::lock_guard<std::mutex> g(st().mu);
    st().perPixel = on != 0;
}

int kz_isp_sim_itp_params(uint32_t pipe, kz_isp_sim_itp_params_t *p) {
    if (!p)
        return -1;
    memset(p, 0, sizeof *p);
    p->bits = 12;
    if (pipe >= kPipes || itpReg(pipe, 0, 0x80000) == 0xFFFFFFFFu)
        return -1;
    const uint32_t bypass = itpReg(pipe, 0, 0x80004);
    p->pattern = field(itpReg(pipe, 0, 0x9009C), 0, 2);
    readWbc(pipe, 0, p);
    p->gamma = (itpReg(pipe, 0, 0x92000) & 1u) && !((bypass >> 9) & 1u);
    readGamma(pipe, 0, p);
    readCsc(pipe, 0, p);
    return 0;
}

void kz_isp_sim_itp_convert(const kz_isp_sim_itp_params_t *p, const uint16_t *raw, uint32_t w, uint32_t h, uint8_t *y,
                            uint8_t *uv, uint32_t threads, int per_pixel) {
    if (!p || !raw || !y || !uv || w < 2 || h < 2)
        return;
    Source src;
    src.samples = raw;
    Layout l;
    Layout::single(l, *p, w, h);
    convertFrame(l, src, w, h, y, uv, threads, per_pixel != 0);
}

void kz_isp_sim_itp_grid(uint32_t pipe, const InstractItpType *t) {
    if (pipe >= kPipes)
        return;
    Grid g;
    if (t) {
        g.cols = t->h_partion_num < INSTRACT_PART_MAX ? t->h_partion_num : INSTRACT_PART_MAX;
        g.rows = t->v_partion_num < INSTRACT_PART_MAX ? t->v_partion_num : INSTRACT_PART_MAX;
        if (g.cols == 0 || g.rows == 0)
            g.cols = g.rows = 0;
        for (uint32_t r = 0; r < g.rows; ++r)
            for (uint32_t c = 0; c < g.cols; ++c) {
                const InstractPartition &q = t->part[r][c];
                GridPart &gp = g.part[r][c];
                gp.width = q.width;
                gp.height = q.height;
                for (int i = 0; i < 4; ++i)
                    gp.pad[i] = q.padding[i];
            }
    }
    std::lock_guard<std::mutex> lk(st().mu);
    st().grid[pipe] = g;
}

} // extern "C"
