// The simulated image sensors and the capture side of the simulated ISP:
// the scene rendered row by row as runs of equal value, the sensor-interface
// ports that capture it (or the test pattern generator), the packed raw
// frames in pool blocks with their frame nodes, the IFE's static black
// level on the way to its write DMAs, the raw scaler's half-size copies, the
// IFE-to-NPU and SIF dump queues, the AE, AWB and AF statistics and the RLTM
// histogram of every frame, and the producer that makes the frames of a
// capturing device on the platform clock.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "isp_sim_decoder.h"
#include "isp_sim_internal.h"
#include "isp_sim_itp.h"
#include "isp_sim_scene.h"
#include "isp_sim_vreg.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_sim.h"
#include "kz_isp_sim_stats.h"
#include "kz_root.h"
#include "kz_sns_sim_regs.h"
#include "kz_sys.h"

namespace kzsim {
namespace {

constexpr uint32_t kSif = 0x2000, kClockGate = 0x100004, kSubPipe = 0x0C;
constexpr uint32_t kData[4] = {0x14, 0x30, 0x48, 0x60};
constexpr uint32_t kReso[4] = {0x18, 0x34, 0x4C, 0x64};
constexpr uint32_t kResoBits[4][2] = {{14, 13}, {13, 13}, {12, 12}, {12, 12}};

struct Expo {
    uint32_t integ = SNS_SIM_DEF_INTEG, again = SNS_SIM_DEF_AGAIN, dgain = SNS_SIM_DEF_DGAIN, hcg = 0;
};

struct Pending {
    uint64_t at; // the frame from which it is in effect
    Expo e;
};

struct Sensor {
    std::map<uint16_t, uint16_t> regs;
    Expo cur, written;
    std::vector<Pending> pending;
    uint32_t delay = 2;
    uint32_t lux = SNS_SIM_DEF_LUX, cct = SNS_SIM_DEF_CCT, motion = 4;
    bool ramps = false; // the scene with the chroma ramps (`scene=ramps`)
    double noise = 0;
    uint32_t blur = 0;     // the lens out of focus by that many pixels
    bool perPixel = false; // the reference path without noise
    uint32_t seed = 1;
    int64_t sceneMtime = -1;
    uint64_t produced = 0;
    // Slots of the running capture that went by without a frame (the back
    // end behind): the number drawn into a frame is the camera's, which
    // counts them, so a picture's number tells its time.
    uint64_t skipped = 0;
    uint32_t pipe = ~0u; // bound pipe; the device number until set
    // The last frame's packed bytes (exposure 0) as its distinct rows and,
    // per row, which of them it is.
    std::vector<uint8_t> lastRows;
    std::vector<uint32_t> lastRowOf;
    uint32_t lastRowBytes = 0;
    Expo lastExpo;
    // Working buffers of a frame, kept from frame to frame: the samples of
    // an exposure, which of its rows repeat the row two above, the samples
    // after the IFE's black level, and packed bytes when the pool has no
    // block for them.
    std::vector<uint16_t> px, ifePx;
    std::vector<uint8_t> repeats, packed;
    kz_isp_sim_counters_t counters{};
};

std::mutex g_mu;
Sensor g_sns[4];
std::vector<uint8_t> g_crafted[8]; // per pipe: the next statistics handed out

uint16_t reg(const Sensor &s, uint16_t r, uint16_t def) {
    auto it = s.regs.find(r);
    return it == s.regs.end() ? def : it->second;
}

// The scene file "<root>/sim/sensor<d>.ini", read when it changed.
void readScene(uint32_t d, Sensor &s) {
    char rel[64], path[512];
    snprintf(rel, sizeof(rel), "/sim/sensor%u.ini", static_cast<unsigned>(d));
    if (!kz_path(rel, path, sizeof(path)))
        return;
    struct stat st;
    if (stat(path, &st) != 0)
        return;
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (mtime == s.sceneMtime)
        return;
    s.sceneMtime = mtime;
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    char line[128];
    while (fgets(line, sizeof(line), f)) {
        unsigned v;
        char name[16];
        if (sscanf(line, "scene=%15[a-z]", name) == 1) {
            if (strcmp(name, "ramps") == 0 || strcmp(name, "bars") == 0)
                s.ramps = name[0] == 'r';
        } else if (sscanf(line, "lux=%u", &v) == 1)
            s.lux = v;
        else if (sscanf(line, "cct=%u", &v) == 1)
            s.cct = v;
        else if (sscanf(line, "motion=%u", &v) == 1)
            s.motion = v;
    }
    fclose(f);
}

// A run of pixels of one reflectance (R, G, B, x 1000).
struct Run {
    uint32_t x0, len;
    uint16_t refl[3];
    bool operator==(const Run &o) const {
        return x0 == o.x0 && len == o.len && memcmp(refl, o.refl, sizeof(refl)) == 0;
    }
};

void push(std::vector<Run> &runs, uint32_t x0, uint32_t x1, const uint16_t refl[3]) {
    if (x1 <= x0)
        return;
    if (!runs.empty() && runs.back().x0 + runs.back().len == x0 &&
        memcmp(runs.back().refl, refl, sizeof(runs.back().refl)) == 0) {
        runs.back().len += x1 - x0;
        return;
    }
    runs.push_back({x0, x1 - x0, {refl[0], refl[1], refl[2]}});
}

// The rows of the parts of the scene above the counter: the bars end at
// `barsEnd`, the grey patches at `patchesEnd`, the chroma ramps (the scene
// with them) at three quarters of the height.
struct Layout {
    uint32_t barsEnd, patchesEnd;
};
Layout layoutOf(uint32_t h, bool ramps) {
    return ramps ? Layout{3 * h / 8, 7 * h / 16} : Layout{h / 2, 3 * h / 4};
}

// The ramps' steps: kRampSteps columns of blue growing to the right and
// kRampSteps rows of red fading downwards, over a constant green.
constexpr uint32_t kRampSteps = 16;
constexpr uint16_t kRampLow = 30, kRampHigh = 900, kRampGreen = 300;

uint16_t rampLevel(uint32_t step) {
    return static_cast<uint16_t>(kRampLow + (kRampHigh - kRampLow) * step / (kRampSteps - 1));
}

// The red step of ramp row y (patchesEnd <= y < 3h/4).
uint32_t rampRow(uint32_t h, uint32_t y, const Layout &l) {
    const uint32_t rows = 3 * h / 4 - l.patchesEnd;
    return rows ? (y - l.patchesEnd) * kRampSteps / rows : 0;
}

// Which part of the scene row y shows: rows of one band have the same runs
// (the bars, the grey patches, a row of the counter's font, black, a step
// of the red ramp).
uint32_t sceneBand(uint32_t w, uint32_t h, uint32_t y, bool bars, bool ramps) {
    const Layout l = layoutOf(h, ramps);
    if (bars || y < l.barsEnd)
        return 0;
    if (y < l.patchesEnd)
        return 1;
    if (y < 3 * h / 4)
        return 10 + rampRow(h, y, l);
    uint32_t c = w / 36 < h / 32 ? w / 36 : h / 32;
    if (c == 0)
        c = 1;
    const uint32_t top = 3 * h / 4 + c;
    const uint32_t fr = y >= top ? (y - top) / c : 7;
    return fr >= 7 ? 2 : 3 + fr;
}

// Row y of the scene (or of the colour bars of the test pattern) as runs.
void sceneRow(uint32_t w, uint32_t h, uint32_t y, uint64_t frame, uint32_t motion, bool bars, bool ramps,
              std::vector<Run> &runs) {
    runs.clear();
    const Layout l = layoutOf(h, ramps);
    uint32_t barW = w / SNS_SIM_BAR_NUM ? w / SNS_SIM_BAR_NUM : 1;
    if (bars || y < l.barsEnd) {
        uint32_t shift = bars ? 0 : static_cast<uint32_t>((frame * motion) % w);
        // Bar b covers [b * barW + shift, ...) modulo the width.
        for (uint32_t x = 0; x < w;) {
            uint32_t src = (x + w - shift) % w; // the unshifted position
            uint32_t b = src / barW < SNS_SIM_BAR_NUM ? src / barW : SNS_SIM_BAR_NUM - 1;
            uint32_t end = b == SNS_SIM_BAR_NUM - 1 ? w : (b + 1) * barW;
            uint32_t len = end - src;
            if (x + len > w)
                len = w - x;
            push(runs, x, x + len, kBars[b]);
            x += len;
        }
        return;
    }
    if (y < l.patchesEnd) {
        uint32_t pw = w / SNS_SIM_PATCH_NUM ? w / SNS_SIM_PATCH_NUM : 1;
        for (uint32_t p = 0; p < SNS_SIM_PATCH_NUM; ++p) {
            uint16_t g[3] = {kPatches[p], kPatches[p], kPatches[p]};
            push(runs, p * pw, p == SNS_SIM_PATCH_NUM - 1 ? w : (p + 1) * pw, g);
        }
        return;
    }
    if (y < 3 * h / 4) {
        const uint16_t red = rampLevel(kRampSteps - 1 - rampRow(h, y, l));
        for (uint32_t i = 0; i < kRampSteps; ++i) {
            const uint16_t c[3] = {red, kRampGreen, rampLevel(i)};
            push(runs, i * w / kRampSteps, (i + 1) * w / kRampSteps, c);
        }
        return;
    }
    const uint16_t black[3] = {30, 30, 30}, white[3] = {900, 900, 900};
    uint32_t c = w / 36 < h / 32 ? w / 36 : h / 32;
    if (c == 0)
        c = 1;
    uint32_t top = 3 * h / 4 + c;
    uint32_t fr = y >= top ? (y - top) / c : 7;
    if (fr >= 7) {
        push(runs, 0, w, black);
        return;
    }
    char digits[SNS_SIM_DIGITS + 1];
    snprintf(digits, sizeof(digits), "%06u", static_cast<unsigned>(frame % 1000000));
    uint32_t x = 0;
    for (int i = 0; i < SNS_SIM_DIGITS; ++i) {
        uint32_t left = c + static_cast<uint32_t>(i) * 6 * c;
        for (int col = 0; col < 5; ++col) {
            uint32_t cx = left + static_cast<uint32_t>(col) * c;
            if (cx + c > w)
                break;
            bool on = (kFont[digits[i] - '0'][fr] >> (4 - col)) & 1u;
            push(runs, x, cx, black);
            push(runs, cx, cx + c, on ? white : black);
            x = cx + c;
        }
    }
    push(runs, x, w, black);
}

// The colour (0 R, 1 G, 2 B) and statistics channel (0 R, 1 B, 2 Gr,
// 3 Gb) of a Bayer position.
void bayer(uint32_t pattern, uint32_t x, uint32_t y, int &colour, int &chn) {
    static const int kOrder[4][4] = {{0, 2, 3, 1}, {2, 0, 1, 3}, {3, 1, 0, 2}, {1, 3, 2, 0}};
    // Positions: 0 (even, even), 1 (odd x, even y), 2 (even x, odd y), 3 (odd, odd).
    chn = kOrder[pattern & 3][(x & 1) + 2 * (y & 1)];
    colour = chn == 0 ? 0 : chn == 1 ? 2 : 1;
}

struct Frame {
    uint32_t w, h, bits, pattern;
    std::vector<uint16_t> px; // row-major samples
};

uint32_t unitPixels(uint32_t bits) {
    return bits == 8 ? 16 : bits == 10 ? 12 : bits == 12 ? 10 : bits == 14 ? 9 : bits == 16 ? 8 : 0;
}

uint32_t rowBytes(uint32_t w, uint32_t bits) {
    uint32_t p = unitPixels(bits);
    return p ? (w + p - 1) / p * 16 : 0;
}

// Samples (each below 2^bits) packed from bit 0 of each 16-byte unit, the
// unit's unused high bits zero. A full unit whose samples equal those of
// the unit before it (two units before when a unit holds an odd number of
// samples, as the scene's runs repeat sample pairs) is a copy of that
// unit's bytes.
void packRow(const uint16_t *px, uint32_t w, uint32_t bits, uint8_t *out) {
    const uint32_t p = unitPixels(bits);
    if (p == 0)
        return;
    const uint32_t units = p & 1u ? 2 : 1, back = units * p;
    for (uint32_t first = 0; first < w; first += p, out += 16) {
        const uint32_t n = w - first < p ? w - first : p;
        if (n == p && first >= back) {
            uint32_t i = 0;
            while (i < p && px[first + i] == px[first + i - back])
                ++i;
            if (i == p) {
                memcpy(out, out - 16 * units, 16);
                continue;
            }
        }
        uint64_t acc = 0;
        uint32_t have = 0, b = 0;
        for (uint32_t i = 0; i < n; ++i) {
            acc |= static_cast<uint64_t>(px[first + i]) << have;
            for (have += bits; have >= 8; have -= 8, acc >>= 8)
                out[b++] = static_cast<uint8_t>(acc);
        }
        if (have)
            out[b++] = static_cast<uint8_t>(acc);
        if (b < 16)
            memset(out + b, 0, 16 - b);
    }
}

// Row y of the scene through a lens out of focus by `b` pixels: each
// colour's reflectance summed over the (2b + 1) x (2b + 1) pixels around
// each pixel, rows and columns beyond the frame repeating its edge, into
// `sum` (three a pixel).
void blurredRow(uint32_t w, uint32_t h, uint32_t y, uint64_t frame, uint32_t motion, bool bars, bool ramps,
                uint32_t b, std::vector<uint32_t> &sum) {
    std::vector<uint32_t> col(3 * static_cast<size_t>(w), 0);
    std::vector<Run> runs;
    for (int64_t yy = static_cast<int64_t>(y) - b; yy <= static_cast<int64_t>(y) + b; ++yy) {
        const uint32_t r = yy < 0 ? 0 : yy >= h ? h - 1 : static_cast<uint32_t>(yy);
        sceneRow(w, h, r, frame, motion, bars, ramps, runs);
        for (const Run &ru : runs)
            for (uint32_t x = ru.x0; x < ru.x0 + ru.len; ++x)
                for (int c = 0; c < 3; ++c)
                    col[3 * static_cast<size_t>(x) + c] += ru.refl[c];
    }
    sum.assign(3 * static_cast<size_t>(w), 0);
    for (uint32_t x = 0; x < w; ++x)
        for (int64_t xx = static_cast<int64_t>(x) - b; xx <= static_cast<int64_t>(x) + b; ++xx) {
            const size_t at = xx < 0 ? 0 : xx >= w ? w - 1 : static_cast<size_t>(xx);
            for (int c = 0; c < 3; ++c)
                sum[3 * static_cast<size_t>(x) + c] += col[3 * at + c];
        }
}

// Renders one exposure: each run's value computed once; a row equal to the
// one two above is only marked in `repeats` (its samples in `px` are left
// as they were: readers take the row it repeats); with noise or blur (or as
// the reference), pixel by pixel, and every row written.
void render(Sensor &s, const Frame &geom, const Expo &e, uint32_t expoShift, bool bars, uint64_t frameNo,
            std::vector<uint16_t> &px, std::vector<uint8_t> &repeats) {
    const uint32_t w = geom.w, h = geom.h, full = (1u << geom.bits) - 1;
    const uint32_t ped = reg(s, SNS_SIM_REG_PEDESTAL, SNS_SIM_DEF_PEDESTAL);
    uint32_t illum[3];
    kz_sns_sim_illuminant(s.cct, illum);
    double k = (s.lux / 100.0) * ((e.integ >> expoShift) / 1000.0) * (e.again / 16.0) * (e.dgain / 256.0) *
               (e.hcg ? 2.0 : 1.0) * (full / 2.0) / 1000.0 / 1024.0;
    px.resize(static_cast<size_t>(w) * h);
    repeats.assign(h, 0);
    std::vector<Run> runs, byParity[2];
    bool have[2] = {false, false};
    uint32_t bandOf[2] = {0, 0};
    uint32_t rng = s.seed * 2654435761u + static_cast<uint32_t>(frameNo);
    auto value = [&](double refl, int colour) {
        double v = ped + refl * illum[colour] * k;
        return v;
    };
    std::vector<uint32_t> blurred;
    const double boxArea = static_cast<double>(2 * s.blur + 1) * (2 * s.blur + 1);
    for (uint32_t y = 0; y < h; ++y) {
        uint16_t *row = px.data() + static_cast<size_t>(y) * w;
        if (s.blur) {
            blurredRow(w, h, y, frameNo, s.motion, bars, s.ramps, s.blur, blurred);
            for (uint32_t x = 0; x < w; ++x) {
                int c, ch;
                bayer(geom.pattern, x, y, c, ch);
                double v = value(blurred[3 * static_cast<size_t>(x) + c] / boxArea, c);
                if (s.noise != 0) {
                    rng = rng * 1664525u + 1013904223u;
                    v += ((rng >> 8) / 16777216.0 - 0.5) * 3.4641016 * s.noise;
                }
                row[x] = static_cast<uint16_t>(v < 0 ? 0 : v > full ? full : v);
            }
            continue;
        }
        // A row of the band of the row two above (the same Bayer row), or
        // whose runs equal that row's, is that row again.
        const bool byRuns = s.noise == 0 && !s.perPixel;
        const uint32_t band = sceneBand(w, h, y, bars, s.ramps);
        if (byRuns && have[y & 1] && band == bandOf[y & 1]) {
            repeats[y] = 1;
            continue;
        }
        bandOf[y & 1] = band;
        sceneRow(w, h, y, frameNo, s.motion, bars, s.ramps, runs);
        if (byRuns && have[y & 1] && runs == byParity[y & 1]) {
            repeats[y] = 1;
            continue;
        }
        byParity[y & 1] = runs;
        have[y & 1] = true;
        for (const Run &r : runs) {
            int c0, c1, ch;
            bayer(geom.pattern, r.x0, y, c0, ch);
            bayer(geom.pattern, r.x0 + 1, y, c1, ch);
            double v0 = value(r.refl[c0], c0), v1 = value(r.refl[c1], c1);
            uint16_t q0 = static_cast<uint16_t>(v0 > full ? full : v0), q1 = static_cast<uint16_t>(v1 > full ? full : v1);
            for (uint32_t i = 0; i < r.len; ++i) {
                if (byRuns) {
                    row[r.x0 + i] = (i & 1) ? q1 : q0;
                    continue;
                }
                int c;
                bayer(geom.pattern, r.x0 + i, y, c, ch);
                double v = value(r.refl[c], c);
                if (s.noise != 0) {
                    rng = rng * 1664525u + 1013904223u;
                    v += ((rng >> 8) / 16777216.0 - 0.5) * 3.4641016 * s.noise; // uniform, that sigma
                }
                row[r.x0 + i] = static_cast<uint16_t>(v < 0 ? 0 : v > full ? full : v);
            }
        }
    }
}

void putU16(uint8_t *p, uint32_t v) {
    uint16_t x = static_cast<uint16_t>(v);
    memcpy(p, &x, 2);
}
void addU32(uint8_t *p, uint32_t v) {
    uint32_t x;
    memcpy(&x, p, 4);
    x += v;
    memcpy(p, &x, 4);
}
void addU16(uint8_t *p, uint32_t v) {
    uint16_t x;
    memcpy(&x, p, 2);
    x = static_cast<uint16_t>(x + v);
    memcpy(p, &x, 2);
}

uint32_t field(uint32_t v, uint32_t shift, uint32_t width) { return (v >> shift) & ((1u << width) - 1u); }

// Calls `span(x0, x1)` for the pieces of columns [from, to) of row `r` in
// which each sample equals the one two columns before it (the scene's runs
// of equal sample pairs), each piece within one cell of `size` columns
// counted from `from`: a piece's samples of each column parity are the
// piece's first of that parity, so a sum over them is that one times
// their count.
template <class Span>
void pairSpans(const uint16_t *r, uint32_t from, uint32_t to, uint32_t size, Span span) {
    uint32_t x0 = from, edge = from + size;
    for (uint32_t x = from + 1; x < to; ++x) {
        if (x == edge || (x >= x0 + 2 && r[x] != r[x - 2])) {
            span(x0, x);
            x0 = x;
            if (x == edge)
                edge += size;
        }
    }
    if (x0 < to)
        span(x0, to);
}

// Sums a statistic made row by row over a frame whose rows often repeat
// the row two above (the same Bayer row; `repeats`, rows 0 and 1 never):
// each distinct row is summed once, by `sum(y, acc)` into `width` words
// (a repeated row is read from the row it repeats), and `add(acc, key,
// count)` adds it as many times as it repeats within one destination
// `key(y)` (a cell row; -1 for a row outside the engine's window). Words
// wrap as the engine's counters do, so the result is exactly that of
// summing pixel by pixel.
template <class Key, class Sum, class Add>
void sumRows(const std::vector<uint8_t> &repeats, size_t width, Key key, Sum sum, Add add) {
    std::vector<uint32_t> acc[2] = {std::vector<uint32_t>(width), std::vector<uint32_t>(width)};
    bool summed[2] = {false, false};
    uint32_t source[2] = {0, 1}; // the last row of each parity not a repeat
    int32_t at[2] = {-1, -1};
    uint32_t count[2] = {0, 0};
    auto flush = [&](int p) {
        if (count[p] && at[p] >= 0)
            add(acc[p], at[p], count[p]);
        count[p] = 0;
    };
    for (uint32_t y = 0; y < repeats.size(); ++y) {
        const int p = static_cast<int>(y & 1);
        const int32_t k = key(y);
        if (!repeats[y])
            source[p] = y;
        if (!repeats[y] || !summed[p]) {
            flush(p);
            summed[p] = false;
            at[p] = k;
            if (k < 0)
                continue;
            std::fill(acc[p].begin(), acc[p].end(), 0u);
            sum(source[p], acc[p]);
            summed[p] = true;
            count[p] = 1;
        } else if (k == at[p]) {
            count[p] += k >= 0 ? 1 : 0;
        } else {
            flush(p);
            at[p] = k;
            count[p] = k >= 0 ? 1 : 0;
        }
    }
    flush(0);
    flush(1);
}

// Which row of `px` holds the samples of each row: a row that repeats the
// row two above is read from the row it repeats.
std::vector<uint32_t> sourceRows(const std::vector<uint8_t> &repeats) {
    std::vector<uint32_t> src(repeats.size());
    for (uint32_t y = 0; y < src.size(); ++y)
        src[y] = repeats[y] && y >= 2 ? src[y - 2] : y;
    return src;
}

// The statistics channel (0 R, 1 B, 2 Gr, 3 Gb) of the four samples of a
// 2 x 2 quad: (0, 0), (1, 0), (0, 1), (1, 1).
void quadChannels(uint32_t pattern, int chn[4]) {
    for (uint32_t i = 0; i < 4; ++i) {
        int colour;
        bayer(pattern, i & 1u, i >> 1, colour, chn[i]);
    }
}

// A sum, a count and a peak of filter responses.
struct AfAcc {
    uint32_t sum = 0, count = 0, peak = 0;
    void add(uint32_t r, uint32_t thr) {
        sum += r;
        count += r > thr ? 1u : 0u;
        peak = r > peak ? r : peak;
    }
    void add(const AfAcc &o, uint32_t n) {
        sum += o.sum * n;
        count += o.count * n;
        peak = o.peak > peak ? o.peak : peak;
    }
};

// A horizontal filter over a row of luma samples (the row's ends repeat its
// first and last sample): with `fir` the magnitude of the 13-tap response
// centred on each sample, else that of the difference to the sample on its
// left. `byRuns`: within a run of equal samples, farther than the taps reach
// from its ends, the response is the run's value times the sum of the taps.
void hFilter(const std::vector<int32_t> &in, const int32_t taps[13], bool fir, bool byRuns, std::vector<uint32_t> &out) {
    const size_t n = in.size();
    out.resize(n);
    auto at = [&](int64_t i) { return in[i < 0 ? 0 : i >= static_cast<int64_t>(n) ? n - 1 : static_cast<size_t>(i)]; };
    auto mag = [](int64_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); };
    auto one = [&](size_t q) {
        if (!fir)
            return mag(static_cast<int64_t>(in[q]) - at(static_cast<int64_t>(q) - 1));
        int64_t r = 0;
        if (q >= 6 && q + 6 < n) {
            // All taps within the row.
            const int32_t *p = in.data() + (q - 6);
            for (int t = 0; t < 13; ++t)
                r += static_cast<int64_t>(taps[t]) * p[t];
        } else {
            for (int t = 0; t < 13; ++t)
                r += static_cast<int64_t>(taps[t]) * at(static_cast<int64_t>(q) + t - 6);
        }
        return mag(r);
    };
    if (!byRuns) {
        for (size_t q = 0; q < n; ++q)
            out[q] = one(q);
        return;
    }
    int64_t tapSum = 0;
    for (int t = 0; t < 13; ++t)
        tapSum += taps[t];
    const size_t reach = fir ? 6 : 1;
    for (size_t a = 0; a < n;) {
        size_t b = a;
        while (b < n && in[b] == in[a])
            ++b;
        const size_t lo = a == 0 ? 0 : a + reach, hi = b == n ? n : (b > reach ? b - reach : 0);
        const uint32_t flat = fir ? mag(static_cast<int64_t>(in[a]) * tapSum) : 0u;
        for (size_t q = a; q < b; ++q)
            out[q] = q >= lo && q < hi ? flat : one(q);
        a = b;
    }
}

// The AF engine (0x19000) of exposure k into its part `base` of the entry:
// the grid header always, the cells when the engine is enabled. Each 2 x 2
// quad gives a luma sample; the V filter is the magnitude of the difference
// to the quad above, H1 filters the row of quads, H2 the row scaled down;
// the cell of a response is that of its quad's top-left pixel (for H2, of
// the first quad of its scaled sample).
template <class Ife>
void afEngine(uint8_t *base, uint32_t part, bool compact, const Frame &f, const std::vector<uint16_t> &px,
              const std::vector<uint32_t> &src, bool perPixel, Ife ife) {
    const uint32_t af = 0x19000;
    const uint32_t o = ife(af + 0x128), num = ife(af + 0x12C), sz = ife(af + 0x130);
    const uint32_t ox = field(o, 0, 13), oy = field(o, 16, 13), cols = field(num, 0, 6) + 1,
                   rows = field(num, 16, 6) + 1, rw = field(sz, 0, 10) + 1, rh = field(sz, 16, 10) + 1;
    base[KZ_SIM_STATS_AF_ROWS] = static_cast<uint8_t>(rows - 1);
    base[KZ_SIM_STATS_AF_COLS] = static_cast<uint8_t>(cols - 1);
    putU16(base + KZ_SIM_STATS_AF_CELL_W, rw - 1);
    putU16(base + KZ_SIM_STATS_AF_CELL_H, rh - 1);
    putU16(base + KZ_SIM_STATS_AF_OFF_H, ox);
    putU16(base + KZ_SIM_STATS_AF_OFF_V, oy);
    const uint32_t en = ife(af + 0x04), at = KZ_SIM_STATS_AF(compact);
    if (!(en & 1u) || at + 3 * KZ_SIM_STATS_AF_FILTER > part)
        return;
    const bool grgb = en & 2u, ymode = en & 4u, gammaOn = en & 8u, fir = en & 16u, scaled = en & 32u;
    const uint32_t ctl = ife(af + 0x08), blc = field(ife(af + 0x0C), 0, 14), thr = field(ctl, 3, 18);
    const uint32_t scale = std::min(field(ctl, 0, 3), 4u);
    const uint32_t cR = field(ife(af + 0x10), 0, 12), cB = field(ife(af + 0x10), 16, 12), cG = field(ife(af + 0x14), 0, 12);
    int32_t gamma[33], weight[16], taps[2][13];
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t g = ife(af + 0x18 + 4 * i);
        gamma[2 * i] = static_cast<int32_t>(field(g, 0, 14));
        gamma[2 * i + 1] = static_cast<int32_t>(field(g, 16, 14));
    }
    gamma[32] = static_cast<int32_t>(field(ife(af + 0x58), 0, 14));
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t wv = ife(af + 0x5C + 4 * i);
        weight[2 * i] = static_cast<int32_t>(field(wv, 0, 12));
        weight[2 * i + 1] = static_cast<int32_t>(field(wv, 16, 12));
    }
    const uint32_t firAt[2] = {0xF4, 0x104};
    for (uint32_t h = 0; h < 2; ++h)
        for (uint32_t t = 0; t < 13; ++t) {
            const int32_t v = static_cast<int32_t>(field(ife(af + firAt[h] + 4 * (t / 4)), 8 * (t % 4), 7));
            taps[h][t] = v & 0x40 ? v - 128 : v;
        }
    const uint32_t nqx = f.w / 2, nqy = f.h / 2, cells = std::min(rows * cols, KZ_SIM_STATS_AF_CELLS);
    if (nqx == 0 || nqy == 0)
        return;
    int chn[4];
    quadChannels(f.pattern, chn);
    auto to14 = [&](uint32_t v) { return f.bits <= 14 ? v << (14 - f.bits) : v >> (f.bits - 14); };
    // A quad whose samples are those of the quad before it (a run of the
    // scene) has its luma.
    auto luma = [&](uint32_t qy, std::vector<int32_t> &y) {
        y.resize(nqx);
        const uint16_t *r[2] = {px.data() + static_cast<size_t>(src[2 * qy]) * f.w,
                                px.data() + static_cast<size_t>(src[2 * qy + 1]) * f.w};
        for (uint32_t q = 0; q < nqx; ++q) {
            if (!perPixel && q > 0 && r[0][2 * q] == r[0][2 * q - 2] && r[0][2 * q + 1] == r[0][2 * q - 1] &&
                r[1][2 * q] == r[1][2 * q - 2] && r[1][2 * q + 1] == r[1][2 * q - 1]) {
                y[q] = y[q - 1];
                continue;
            }
            int32_t c[4];
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t v = to14(r[i >> 1][2 * q + (i & 1u)]);
                c[chn[i]] = static_cast<int32_t>(v > blc ? v - blc : 0);
            }
            const int32_t g = grgb ? (c[2] + c[3]) / 2 : c[2];
            int32_t v = ymode ? static_cast<int32_t>((static_cast<int64_t>(cR) * c[0] + static_cast<int64_t>(cG) * g +
                                                      static_cast<int64_t>(cB) * c[1]) >> 12)
                              : g;
            v = v > 16383 ? 16383 : v;
            if (gammaOn) {
                const int32_t i = v >> 9;
                v = gamma[i] + (gamma[i + 1] - gamma[i]) * (v & 511) / 512;
            }
            y[q] = v;
        }
    };
    // Quads and scaled samples of the grid: their cell column, -1 outside.
    auto cellCol = [&](uint32_t x) { return x >= ox && (x - ox) / rw < cols ? static_cast<int32_t>((x - ox) / rw) : -1; };
    std::vector<int32_t> colOf(nqx), col2Of;
    for (uint32_t q = 0; q < nqx; ++q)
        colOf[q] = cellCol(2 * q);
    const uint32_t span = 1u << scale, n2 = (nqx + span - 1) >> scale;
    if (scaled) {
        col2Of.resize(n2);
        for (uint32_t m = 0; m < n2; ++m)
            col2Of[m] = cellCol(2 * (m << scale));
    }
    std::vector<AfAcc> acc(3 * static_cast<size_t>(cells));
    std::vector<AfAcc> rowH(2 * static_cast<size_t>(cols)); // one row of quads, per cell column
    uint32_t pending = 0;
    int32_t pendingRow = -1;
    auto flush = [&]() {
        for (uint32_t h = 0; h < 2 && pending && pendingRow >= 0; ++h)
            for (uint32_t c = 0; c < cols; ++c) {
                const uint32_t idx = static_cast<uint32_t>(pendingRow) * cols + c;
                if (idx < cells)
                    acc[(1 + h) * cells + idx].add(rowH[h * cols + c], pending);
            }
        pending = 0;
    };
    std::vector<int32_t> yPrev, yCur, ys;
    std::vector<uint32_t> r1, r2;
    const uint32_t qyFirst = (oy + 1) / 2;
    bool havePrev = false, haveRow = false;
    std::pair<uint32_t, uint32_t> keyPrev{0, 0};
    if (qyFirst > 0 && qyFirst < nqy) {
        luma(qyFirst - 1, yPrev);
        keyPrev = {src[2 * qyFirst - 2], src[2 * qyFirst - 1]};
        havePrev = true;
    }
    for (uint32_t qy = qyFirst; qy < nqy && (2 * qy - oy) / rh < rows; ++qy) {
        const int32_t cr = static_cast<int32_t>((2 * qy - oy) / rh);
        const std::pair<uint32_t, uint32_t> key{src[2 * qy], src[2 * qy + 1]};
        if (!perPixel && haveRow && key == keyPrev) {
            // The quads above again: no vertical response, the same
            // horizontal ones.
            if (cr != pendingRow) {
                flush();
                pendingRow = cr;
            }
            pending++;
            continue;
        }
        flush();
        luma(qy, yCur);
        for (uint32_t q = 0; q < nqx; ++q) {
            const uint32_t idx = colOf[q] < 0 ? cells : static_cast<uint32_t>(cr) * cols + static_cast<uint32_t>(colOf[q]);
            if (idx >= cells)
                continue;
            const int32_t d = havePrev ? yCur[q] - yPrev[q] : 0;
            acc[idx].add(static_cast<uint32_t>(d < 0 ? -d : d), thr);
        }
        std::fill(rowH.begin(), rowH.end(), AfAcc());
        hFilter(yCur, taps[0], fir, !perPixel, r1);
        for (uint32_t q = 0; q < nqx; ++q)
            if (colOf[q] >= 0)
                rowH[static_cast<size_t>(colOf[q])].add(r1[q], thr);
        if (scaled) {
            ys.resize(n2);
            for (uint32_t m = 0; m < n2; ++m) {
                int64_t v = 0;
                for (uint32_t i = 0; i < span; ++i)
                    v += static_cast<int64_t>(weight[i]) * yCur[std::min((m << scale) + i, nqx - 1)];
                ys[m] = static_cast<int32_t>(v >> 12);
            }
            hFilter(ys, taps[1], fir, !perPixel, r2);
            for (uint32_t m = 0; m < n2; ++m)
                if (col2Of[m] >= 0)
                    rowH[cols + static_cast<size_t>(col2Of[m])].add(r2[m], thr);
        }
        pendingRow = cr;
        pending = 1;
        haveRow = havePrev = true;
        yPrev.swap(yCur);
        keyPrev = key;
    }
    flush();
    for (uint32_t fl = 0; fl < 3; ++fl)
        for (uint32_t i = 0; i < cells; ++i) {
            const AfAcc &a = acc[fl * cells + i];
            const uint32_t w[4] = {a.sum, (a.count & 0x7FFFFFu) << 7, a.peak, 0};
            memcpy(base + at + KZ_SIM_STATS_AF_FILTER * fl + KZ_SIM_STATS_AF_CELL * i, w, 16);
        }
}

// The AE, AWB and AF statistics of exposure k into the pipe's 3A pool.
// Exposure k's part of the pipe's next statistics entry; the entry is
// handed out with the frame's last exposure. `perPixel`: every pixel
// visited on its own (the reference the row sums are checked against).
void statistics(uint32_t pipe, uint32_t k, bool last, const Frame &f, const std::vector<uint16_t> &px,
                const std::vector<uint8_t> &repeats, uint64_t seq, bool perPixel) {
    uint64_t addr;
    uint32_t size, per, idx;
    if (!statEntry(pipe, 2, &addr, &size, &per, &idx))
        return;
    uint32_t part = size / per;
    if (k >= per || part < 4096)
        return;
    last = last || k + 1 == per;
    uint8_t *base = static_cast<uint8_t *>(KZ_SYS_Mmap(addr + static_cast<uint64_t>(k) * part, part));
    if (!base)
        return;
    memset(base, 0, part);
    if (pipe < 8 && !g_crafted[pipe].empty()) {
        memcpy(base, g_crafted[pipe].data(), g_crafted[pipe].size() < part ? g_crafted[pipe].size() : part);
        KZ_SYS_Munmap(base, part);
        if (last) {
            g_crafted[pipe].clear();
            statFilled(pipe, 2, idx, seq);
        }
        return;
    }
    const bool compact = KZ_DDR_BitsRead() != 1;
    const uint32_t A = KZ_SIM_STATS_AE(compact);
    uint32_t s32 = static_cast<uint32_t>(seq);
    memcpy(base, &s32, 4);
    putU16(base + KZ_SIM_STATS_WIDTH, f.w);
    putU16(base + KZ_SIM_STATS_HEIGHT, f.h);
    // A pipe without registers has its engines off.
    const bool regs = vregHasChannel(pipe, k);
    auto ife = [&](uint32_t off) { return regs ? kz_isp_sim_ife_reg(pipe, k, off) : 0u; };
    auto to14 = [&](uint32_t v) { return f.bits <= 14 ? v << (14 - f.bits) : v >> (f.bits - 14); };

    // AE: cells of 10-bit sums, the histogram of 8-bit values.
    const uint32_t ae = 0x18000;
    uint32_t off = ife(ae + 0x08), num = ife(ae + 0x0C), sz = ife(ae + 0x10), blc = field(ife(ae + 0x1C), 0, 14);
    uint32_t hx = field(off, 0, 13), hy = field(off, 16, 13), cols = field(num, 0, 6) + 1, rows = field(num, 16, 6) + 1;
    uint32_t cw = field(sz, 0, 10) + 1, chh = field(sz, 16, 10) + 1;
    putU16(base + 32, hx);
    putU16(base + 34, hy);
    base[36] = static_cast<uint8_t>(rows - 1);
    base[37] = static_cast<uint8_t>(cols - 1);
    putU16(base + 38, cw - 1);
    putU16(base + 40, chh - 1);
    uint32_t ho = ife(ae + 0x20), hs = ife(ae + 0x24);
    uint32_t wx = field(ho, 0, 13), wy = field(ho, 16, 12), ww = field(hs, 0, 13), wh = field(hs, 16, 12);
    uint8_t *hist = base + A + KZ_SIM_STATS_AE_ROW * rows;
    const bool aeOn = (ife(ae) & 1u) != 0;
    const bool histFits = hist + KZ_SIM_STATS_HIST_BIN * 256 <= base + part;
    auto value14 = [&](uint32_t x, uint32_t y) { return to14(px[static_cast<size_t>(y) * f.w + x]); };
    // The row sums' look-ups: the statistics channel of each Bayer position
    // (by row and column parity), and per column the first accumulator word
    // of its cell column.
    int chnAt[2][2];
    for (uint32_t i = 0; i < 4; ++i) {
        int colour;
        bayer(f.pattern, i & 1u, i >> 1, colour, chnAt[i >> 1][i & 1u]);
    }
    auto cellWords = [](uint32_t from, uint32_t to, uint32_t size) {
        std::vector<uint32_t> v(to > from ? to - from : 0);
        for (uint32_t x = from; x < to; ++x)
            v[x - from] = (x - from) / size * 8;
        return v;
    };
    if (aeOn && perPixel) {
        for (uint32_t y = 0; y < f.h; ++y)
            for (uint32_t x = 0; x < f.w; ++x) {
                int colour, chn;
                bayer(f.pattern, x, y, colour, chn);
                uint32_t v14 = value14(x, y);
                v14 = v14 > blc ? v14 - blc : 0;
                uint32_t v10 = v14 >> 4, v8 = v14 >> 6;
                if (x >= hx && y >= hy && (x - hx) / cw < cols && (y - hy) / chh < rows) {
                    uint8_t *cell =
                        base + A + KZ_SIM_STATS_AE_ROW * ((y - hy) / chh) + KZ_SIM_STATS_AE_CELL * ((x - hx) / cw);
                    addU32(cell + 4 * chn, v10);
                    addU16(cell + 16 + 2 * chn, 1);
                }
                if (x >= wx && y >= wy && x < wx + ww && y < wy + wh && histFits)
                    addU32(hist + KZ_SIM_STATS_HIST_BIN * v8 + 4 * chn, 1);
            }
    } else if (aeOn) {
        // The grid: per row, a sum and a count per cell column and channel.
        const uint32_t aeEnd = hx + cols * cw < f.w ? hx + cols * cw : f.w;
        const std::vector<uint32_t> aeCol = cellWords(hx, aeEnd, cw);
        sumRows(
            repeats, static_cast<size_t>(cols) * 8,
            [&](uint32_t y) { return y >= hy && (y - hy) / chh < rows ? static_cast<int32_t>((y - hy) / chh) : -1; },
            [&](uint32_t y, std::vector<uint32_t> &acc) {
                const uint16_t *r = px.data() + static_cast<size_t>(y) * f.w;
                pairSpans(r, hx, aeEnd, cw, [&](uint32_t a, uint32_t b) {
                    for (uint32_t x = a; x < a + 2 && x < b; ++x) {
                        const uint32_t n = (b - x + 1) / 2;
                        uint32_t v14 = to14(r[x]);
                        v14 = v14 > blc ? v14 - blc : 0;
                        const size_t c = aeCol[x - hx] + static_cast<size_t>(chnAt[y & 1u][x & 1u]);
                        acc[c] += (v14 >> 4) * n;
                        acc[c + 4] += n;
                    }
                });
            },
            [&](const std::vector<uint32_t> &acc, int32_t cy, uint32_t n) {
                for (uint32_t c = 0; c < cols; ++c) {
                    uint8_t *cell = base + A + KZ_SIM_STATS_AE_ROW * static_cast<uint32_t>(cy) + KZ_SIM_STATS_AE_CELL * c;
                    for (uint32_t chn = 0; chn < 4; ++chn) {
                        addU32(cell + 4 * chn, acc[c * 8 + chn] * n);
                        addU16(cell + 16 + 2 * chn, acc[c * 8 + 4 + chn] * n);
                    }
                }
            });
        // The histogram: per row, a count per 8-bit value and channel.
        const uint32_t hEnd = wx + ww < f.w ? wx + ww : f.w;
        if (histFits)
            sumRows(
                repeats, 256 * 4, [&](uint32_t y) { return y >= wy && y < wy + wh ? 0 : -1; },
                [&](uint32_t y, std::vector<uint32_t> &acc) {
                    const uint16_t *r = px.data() + static_cast<size_t>(y) * f.w;
                    pairSpans(r, wx, hEnd, hEnd > wx ? hEnd - wx : 1, [&](uint32_t a, uint32_t b) {
                        for (uint32_t x = a; x < a + 2 && x < b; ++x) {
                            uint32_t v14 = to14(r[x]);
                            v14 = v14 > blc ? v14 - blc : 0;
                            acc[(v14 >> 6) * 4 + static_cast<uint32_t>(chnAt[y & 1u][x & 1u])] += (b - x + 1) / 2;
                        }
                    });
                },
                [&](const std::vector<uint32_t> &acc, int32_t, uint32_t n) {
                    for (uint32_t i = 0; i < 256 * 4; ++i)
                        if (acc[i])
                            addU32(hist + KZ_SIM_STATS_HIST_BIN * (i / 4) + 4 * (i % 4), acc[i] * n);
                });
    }

    // AWB engines 0 and 1: 14-bit sums between the thresholds.
    for (uint32_t e = 0; e < 2; ++e) {
        const uint32_t b = 0x12000 + 0x1000 * e;
        uint32_t at = KZ_SIM_STATS_AWB(compact, e);
        uint32_t o = ife(b + 0x10), n = ife(b + 0x14), z = ife(b + 0x18);
        uint32_t ox = field(o, 0, 13), oy = field(o, 16, 13), nc = field(n, 0, 7) + 1, nr = field(n, 16, 6) + 1;
        uint32_t rw = field(z, 0, 10) + 1, rh = field(z, 16, 10) + 1;
        putU16(base + 42 + 10 * e, ox);
        putU16(base + 44 + 10 * e, oy);
        base[46 + 10 * e] = static_cast<uint8_t>(nr - 1);
        base[47 + 10 * e] = static_cast<uint8_t>(nc - 1);
        putU16(base + 48 + 10 * e, rw - 1);
        putU16(base + 50 + 10 * e, rh - 1);
        if (!at || !(ife(b) & 1u) || at + KZ_SIM_STATS_AWB_ROW * nr > part)
            continue;
        uint32_t lo[4], hi[4];
        for (int c = 0; c < 4; ++c) {
            uint32_t lw = ife(b + 0x1C + 4 * (c / 2)), hw = ife(b + 0x24 + 4 * (c / 2));
            lo[c] = field(lw, 16 * (c % 2), 14);
            hi[c] = field(hw, 16 * (c % 2), 14);
        }
        auto inRange = [&](uint32_t chn, uint32_t v) { return !(v < lo[chn] || (hi[chn] && v > hi[chn])); };
        if (perPixel) {
            for (uint32_t y = oy; y < f.h && (y - oy) / rh < nr; ++y)
                for (uint32_t x = ox; x < f.w && (x - ox) / rw < nc; ++x) {
                    int colour, chn;
                    bayer(f.pattern, x, y, colour, chn);
                    uint32_t v = value14(x, y);
                    if (!inRange(static_cast<uint32_t>(chn), v))
                        continue;
                    uint8_t *cell =
                        base + at + KZ_SIM_STATS_AWB_ROW * ((y - oy) / rh) + KZ_SIM_STATS_AWB_CELL * ((x - ox) / rw);
                    addU32(cell + 4 * chn, v);
                    addU16(cell + 16 + 2 * chn, 1);
                }
            continue;
        }
        const uint32_t xEnd = ox + nc * rw < f.w ? ox + nc * rw : f.w;
        const std::vector<uint32_t> awbCol = cellWords(ox, xEnd, rw);
        sumRows(
            repeats, static_cast<size_t>(nc) * 8,
            [&](uint32_t y) { return y >= oy && (y - oy) / rh < nr ? static_cast<int32_t>((y - oy) / rh) : -1; },
            [&](uint32_t y, std::vector<uint32_t> &acc) {
                const uint16_t *r = px.data() + static_cast<size_t>(y) * f.w;
                pairSpans(r, ox, xEnd, rw, [&](uint32_t a, uint32_t b) {
                    for (uint32_t x = a; x < a + 2 && x < b; ++x) {
                        const int chn = chnAt[y & 1u][x & 1u];
                        const uint32_t v = to14(r[x]);
                        if (!inRange(static_cast<uint32_t>(chn), v))
                            continue;
                        const uint32_t n = (b - x + 1) / 2;
                        const size_t c = awbCol[x - ox] + static_cast<size_t>(chn);
                        acc[c] += v * n;
                        acc[c + 4] += n;
                    }
                });
            },
            [&](const std::vector<uint32_t> &acc, int32_t cy, uint32_t n) {
                for (uint32_t c = 0; c < nc; ++c) {
                    uint8_t *cell = base + at + KZ_SIM_STATS_AWB_ROW * static_cast<uint32_t>(cy) + KZ_SIM_STATS_AWB_CELL * c;
                    for (uint32_t chn = 0; chn < 4; ++chn) {
                        if (acc[c * 8 + 4 + chn] == 0)
                            continue;
                        addU32(cell + 4 * chn, acc[c * 8 + chn] * n);
                        addU16(cell + 16 + 2 * chn, acc[c * 8 + 4 + chn] * n);
                    }
                }
            });
    }
    afEngine(base, part, compact, f, px, sourceRows(repeats), perPixel, ife);
    KZ_SYS_Munmap(base, part);
    if (last)
        statFilled(pipe, 2, idx, seq);
}

// The RLTM histogram of the frame (exposure 0) into the pipe's RLTM pool,
// from the block's registers in ITP partition 0 (window size, luma
// weights) unless the block is bypassed: per window of b x b pixels, row by
// row, 68 bins of the quads' luma (weights 0 to 3 for R, Gr, Gb, B over
// the weight maximum, of the 14-bit samples), as many windows as the entry
// holds.
void rltmHistogram(uint32_t pipe, const Frame &f, const std::vector<uint16_t> &px, const std::vector<uint8_t> &repeats,
                   bool perPixel) {
    const uint32_t rltm = 0x8E000, winSize = kz_isp_sim_itp_reg(pipe, 0, rltm + 0x48);
    const uint32_t bypass = kz_isp_sim_itp_reg(pipe, 0, 0x80004);
    const uint32_t b = field(winSize, 0, 11);
    if (winSize == 0xFFFFFFFFu || b == 0 || (bypass >> 6) & 1u) {
        // No windows programmed, or the block bypassed: the frame ends
        // without a histogram, and a get waiting for one learns it then.
        statNone(pipe, 3);
        return;
    }
    uint64_t addr;
    uint32_t size, per, idx;
    if (!statEntry(pipe, 3, &addr, &size, &per, &idx))
        return;
    const uint32_t part = size / per;
    uint8_t *base = part ? static_cast<uint8_t *>(KZ_SYS_Mmap(addr, part)) : nullptr;
    if (!base)
        return;
    memset(base, 0, part);
    const uint32_t nh = (f.w - 1) / b + 1, nv = (f.h - 1) / b + 1, binBytes = b == 512 || b == 1024 ? 4 : 2;
    const uint32_t windows = std::min(nh * nv, part / (KZ_SIM_RLTM_BINS * binBytes));
    const uint32_t wv = kz_isp_sim_itp_reg(pipe, 0, rltm + 0x38);
    const uint32_t wt[4] = {field(wv, 24, 8), field(wv, 16, 8), field(wv, 8, 8), field(wv, 0, 8)};
    uint32_t wmax = field(kz_isp_sim_itp_reg(pipe, 0, rltm + 0x3C), 0, 8);
    if (wmax == 0)
        wmax = std::max(1u, wt[0] + wt[1] + wt[2] + wt[3]);
    int chn[4];
    quadChannels(f.pattern, chn);
    // The weight of each channel R, B, Gr, Gb.
    const uint32_t wOf[4] = {wt[0], wt[3], wt[1], wt[2]};
    auto to14 = [&](uint32_t v) { return f.bits <= 14 ? v << (14 - f.bits) : v >> (f.bits - 14); };
    const std::vector<uint32_t> src = sourceRows(repeats);
    const uint32_t nqx = f.w / 2, nqy = f.h / 2;
    std::vector<uint32_t> hist(static_cast<size_t>(nh) * nv * KZ_SIM_RLTM_BINS), row(static_cast<size_t>(nh) * KZ_SIM_RLTM_BINS);
    std::vector<uint32_t> winAt(nqx); // each quad's first bin of its window in a row
    for (uint32_t q = 0; q < nqx; ++q)
        winAt[q] = 2 * q / b * KZ_SIM_RLTM_BINS;
    uint32_t pending = 0, pendingWin = 0;
    std::pair<uint32_t, uint32_t> keyPrev{~0u, ~0u};
    auto flush = [&]() {
        for (size_t i = 0; pending && i < row.size(); ++i)
            hist[static_cast<size_t>(pendingWin) * nh * KZ_SIM_RLTM_BINS + i] += row[i] * pending;
        pending = 0;
    };
    for (uint32_t qy = 0; qy < nqy; ++qy) {
        const uint32_t wy = 2 * qy / b;
        const std::pair<uint32_t, uint32_t> key{src[2 * qy], src[2 * qy + 1]};
        if (!perPixel && key == keyPrev) {
            if (wy != pendingWin) {
                flush();
                pendingWin = wy;
            }
            pending++;
            continue;
        }
        flush();
        std::fill(row.begin(), row.end(), 0u);
        const uint16_t *r[2] = {px.data() + static_cast<size_t>(key.first) * f.w,
                                px.data() + static_cast<size_t>(key.second) * f.w};
        // A quad whose samples are those of the quad before it (a run of
        // the scene) falls in its bin.
        uint32_t bin = 0;
        for (uint32_t q = 0; q < nqx; ++q) {
            if (perPixel || q == 0 || r[0][2 * q] != r[0][2 * q - 2] || r[0][2 * q + 1] != r[0][2 * q - 1] ||
                r[1][2 * q] != r[1][2 * q - 2] || r[1][2 * q + 1] != r[1][2 * q - 1]) {
                uint32_t y = 0; // at most 4 x 255 x 16383
                for (uint32_t i = 0; i < 4; ++i)
                    y += wOf[chn[i]] * to14(r[i >> 1][2 * q + (i & 1u)]);
                y /= wmax;
                y = y > 16383 ? 16383 : y;
                bin = y * KZ_SIM_RLTM_BINS / 16384;
            }
            row[winAt[q] + bin]++;
        }
        pendingWin = wy;
        pending = 1;
        keyPrev = key;
    }
    flush();
    for (uint32_t i = 0; i < windows * KZ_SIM_RLTM_BINS; ++i) {
        if (binBytes == 4)
            memcpy(base + 4 * static_cast<size_t>(i), &hist[i], 4);
        else
            putU16(base + 2 * static_cast<size_t>(i), hist[i] > 0xFFFFu ? 0xFFFFu : hist[i]);
    }
    KZ_SYS_Munmap(base, part);
    statFilled(pipe, 3, idx, 0);
}

// The raw scaler's copy of an exposure, packed into `out`: half the width
// and height, each sample the rounded mean of the four samples of its
// colour in the 4 x 4 block it stands for (beyond the frame's edge the
// nearest of its colour). A row whose source rows are those of the row two
// above is a copy of its packed bytes.
void scaleRaw(const Frame &f, const std::vector<uint16_t> &px, const std::vector<uint8_t> &repeats, bool perPixel,
              uint8_t *out) {
    const uint32_t wo = f.w / 2, ho = f.h / 2, rb = rowBytes(wo, f.bits);
    const std::vector<uint32_t> src = sourceRows(repeats);
    std::vector<uint16_t> row(wo);
    std::vector<std::pair<uint32_t, uint32_t>> keys(ho);
    for (uint32_t yo = 0; yo < ho; ++yo) {
        const uint32_t y0 = 4 * (yo >> 1) + (yo & 1u), y1 = y0 + 2 < f.h ? y0 + 2 : y0;
        keys[yo] = {src[y0], src[y1]};
        uint8_t *dst = out + static_cast<size_t>(yo) * rb;
        if (!perPixel && yo >= 2 && keys[yo] == keys[yo - 2]) {
            memcpy(dst, dst - 2 * static_cast<size_t>(rb), rb);
            continue;
        }
        const uint16_t *p0 = px.data() + static_cast<size_t>(keys[yo].first) * f.w;
        const uint16_t *p1 = px.data() + static_cast<size_t>(keys[yo].second) * f.w;
        for (uint32_t xo = 0; xo < wo; ++xo) {
            const uint32_t x0 = 4 * (xo >> 1) + (xo & 1u), x1 = x0 + 2 < f.w ? x0 + 2 : x0;
            row[xo] = static_cast<uint16_t>((p0[x0] + p0[x1] + p1[x0] + p1[x1] + 2u) >> 2);
        }
        packRow(row.data(), wo, f.bits, dst);
    }
}

void nodeOf(KZ_BLK blk, const Frame &f, uint32_t k, uint64_t seq) {
    uint8_t *node = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(blk));
    if (!node)
        return;
    uint32_t wh[2] = {f.w, f.h};
    memcpy(node, wh, 8);
    uint64_t phys = KZ_POOL_Handle2PhysAddr(blk), ts = kz_clock_us();
    memcpy(node + ISP_NODE_PHYS_OFF, &phys, 8);
    uint32_t id = static_cast<uint32_t>(blk);
    memcpy(node + ISP_NODE_BLK_OFF, &id, 4);
    memcpy(node + ISP_NODE_TIME_OFF, &ts, 8);
    memcpy(node + ISP_NODE_SEQ_OFF, &seq, 8);
    node[ISP_NODE_RAW_OFF] = static_cast<uint8_t>(f.bits);
    node[ISP_NODE_EXPO_OFF] = static_cast<uint8_t>(k);
    node[ISP_NODE_KIND_OFF] = 0;
}

// A block holding the packed frame, or an invalid id.
KZ_BLK packedBlock(const uint8_t *bytes, size_t size) {
    KZ_BLK blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, size, nullptr);
    if (blk == KZ_INVALID_BLOCKID)
        return blk;
    if (void *v = KZ_POOL_GetBlockVirAddr(blk))
        memcpy(v, bytes, size);
    return blk;
}
KZ_BLK packedBlock(const std::vector<uint8_t> &bytes) { return packedBlock(bytes.data(), bytes.size()); }

// Packs the exposure's rows of `samples` into `out` when given (a row that
// repeats the row two above is a copy of its packed bytes: a run of such
// rows repeats the two rows before it, filled once the run ends); with
// `keep`, the distinct rows are kept as the sensor's last frame.
void packFrame(Sensor &s, const Frame &f, uint32_t rb, const std::vector<uint16_t> &samples, uint8_t *out, bool keep) {
    if (keep) {
        s.lastRows.clear();
        s.lastRowOf.assign(f.h, 0);
        s.lastRowBytes = rb;
    }
    uint32_t runFrom = 0, run = 0; // rows [runFrom, runFrom + run) repeat
    auto fill = [&]() {
        if (run && out)
            repeatFill(out + static_cast<size_t>(runFrom - 2) * rb, 2 * static_cast<size_t>(rb),
                       static_cast<size_t>(run + 2) * rb);
        run = 0;
    };
    for (uint32_t y = 0; y < f.h; ++y) {
        uint8_t *row = out ? out + static_cast<size_t>(y) * rb : nullptr;
        if (s.repeats[y]) {
            if (run == 0)
                runFrom = y;
            run++;
            if (keep)
                s.lastRowOf[y] = s.lastRowOf[y - 2];
            continue;
        }
        fill();
        const uint16_t *in = samples.data() + static_cast<size_t>(y) * f.w;
        if (!keep) {
            packRow(in, f.w, f.bits, row);
            continue;
        }
        s.lastRowOf[y] = static_cast<uint32_t>(s.lastRows.size() / rb);
        s.lastRows.resize(s.lastRows.size() + rb);
        uint8_t *kept = s.lastRows.data() + s.lastRows.size() - rb;
        packRow(in, f.w, f.bits, kept);
        if (row)
            memcpy(row, kept, rb);
    }
    fill();
}

// The static black level of the IFE (block 0x07000 of the exposure's IFE
// channel) as the write DMA applies it: on when the block is set up (its
// shadow bit, word 0x00 bit 0, and its SBL enable, word 0x04 bit 1) and
// not bypassed (bit 4 of the IFE top's bypass word 0x0004, which the
// library writes straight into the window). Each sample loses the level of
// its colour in group 0 (words 0x28 to 0x34: R, Gr, Gb, B, unsigned 8.12
// in 20 bits, that is level >> (20 - bits) at the raw depth) and gains the
// output offset when its enable (word 0x04 bit 7) is set (word 0x18C bits
// 0-15, unsigned 8.6, at the raw depth likewise), the sum clipped to 0 and
// the raw maximum. The regions, the other groups and offsets, dark
// shading, FPN and GBL keep their registers and are not applied.
struct BlackLevel {
    bool on = false;
    int32_t delta[4] = {}; // offset - level, per statistics channel (R, B, Gr, Gb)
    int32_t full = 0;
    uint16_t of(uint16_t v, int32_t d) const {
        const int32_t x = static_cast<int32_t>(v) + d;
        return static_cast<uint16_t>(x < 0 ? 0 : x > full ? full : x);
    }
};

BlackLevel blackLevel(uint32_t pipe, uint32_t k, const Frame &f) {
    BlackLevel b;
    const uint8_t *win = ispWindow();
    if (!win || f.bits == 0 || f.bits > 16 || !vregHasChannel(pipe, k))
        return b;
    const uint32_t bypass = winLoad(win, 0x0004);
    const uint32_t base = 0x07000, ctl = kz_isp_sim_ife_reg(pipe, k, base + 0x04);
    if ((bypass >> 4) & 1u || !(kz_isp_sim_ife_reg(pipe, k, base) & 1u) || !((ctl >> 1) & 1u))
        return b;
    b.on = true;
    b.full = static_cast<int32_t>((1u << f.bits) - 1u);
    const uint32_t off = (ctl >> 7) & 1u ? field(kz_isp_sim_ife_reg(pipe, k, base + 0x18C), 0, 16) : 0u;
    const int32_t offset = static_cast<int32_t>(f.bits >= 14 ? off << (f.bits - 14) : off >> (14 - f.bits));
    static const uint32_t kLevelOf[4] = {0, 3, 1, 2}; // the level word of R, B, Gr, Gb
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t level = field(kz_isp_sim_ife_reg(pipe, k, base + 0x28 + 4 * kLevelOf[c]), 0, 20);
        b.delta[c] = offset - static_cast<int32_t>(level >> (20 - f.bits));
    }
    return b;
}

// The exposure's samples through the black level into `out`: each row
// that is not a repeat of the row two above (those are left, as in `px`),
// as runs of equal sample pairs (one evaluation a run, then filled), or
// with `perPixel` sample by sample.
void applyBlackLevel(const BlackLevel &b, const Frame &f, const std::vector<uint16_t> &px,
                     const std::vector<uint8_t> &repeats, bool perPixel, std::vector<uint16_t> &out) {
    out.resize(px.size());
    int chnAt[2][2];
    for (uint32_t i = 0; i < 4; ++i) {
        int colour;
        bayer(f.pattern, i & 1u, i >> 1, colour, chnAt[i >> 1][i & 1u]);
    }
    const uint32_t w = f.w;
    for (uint32_t y = 0; y < f.h; ++y) {
        if (repeats[y])
            continue;
        const uint16_t *in = px.data() + static_cast<size_t>(y) * w;
        uint16_t *o = out.data() + static_cast<size_t>(y) * w;
        const int32_t d0 = b.delta[chnAt[y & 1u][0]], d1 = b.delta[chnAt[y & 1u][1]];
        if (perPixel) {
            for (uint32_t x = 0; x < w; ++x)
                o[x] = b.of(in[x], (x & 1u) ? d1 : d0);
            continue;
        }
        uint32_t x = 0;
        for (; x + 1 < w;) {
            const uint16_t a = in[x], c = in[x + 1];
            const uint16_t oa = b.of(a, d0), oc = b.of(c, d1);
            do {
                o[x] = oa;
                o[x + 1] = oc;
                x += 2;
            } while (x + 1 < w && in[x] == a && in[x + 1] == c);
        }
        if (x < w)
            o[x] = b.of(in[x], d0);
    }
}

// Whether device `dev` captures, and the frame's geometry (g_mu held).
bool capturing(uint32_t dev, const Sensor &s, Frame &f, bool &tpg) {
    uint8_t *win = ispWindow();
    if (!win)
        return false;
    auto rd = [&](uint32_t off) { return winLoad(win, off); };
    tpg = (rd(kSubPipe) >> (4 + dev)) & 1u;
    uint32_t reso = rd(kSif + kReso[dev]), data = rd(kSif + kData[dev]);
    f.w = field(reso, 0, kResoBits[dev][0]);
    f.h = field(reso, 16, kResoBits[dev][1]);
    f.bits = 8 + 2 * field(data, 4, 2);
    bool capture = (rd(kSif + 0x04) >> dev) & 1u;
    bool clocked = (rd(kClockGate) >> (4 + dev)) & 1u;
    bool streaming = tpg || decoderPort(dev) || (reg(s, SNS_SIM_REG_STREAM, 0) == 1 && clocked);
    return capture && streaming && f.w != 0 && f.h != 0;
}

// The pool the pipe was handed for its raw scaler's copies (the last
// ISP_SYS_PRIV_POOL_SET of the pipe), or KZ_INVALID_POOLID.
KZ_POOL scalerPool(uint32_t pipe) {
    for (int i = -1;; --i) {
        isp_priv_pool_arg a;
        if (kz_isp_sim_record(ISP_CMD_PRIV_POOL_SET, i, &a, sizeof(a)) != static_cast<int>(sizeof(a)))
            return KZ_INVALID_POOLID;
        if ((a.pipe & 0xFFu) == pipe)
            return static_cast<KZ_POOL>(a.pool);
    }
}

// The platform-clock slot of the frame the free-running producer is making
// (0: a frame a test steps), g_mu held.
uint64_t g_due = 0;

// One frame of a device that captures (g_mu held): the blocks delivered.
int produce(uint32_t dev, Sensor &s, Frame &f, bool tpg) {
    readScene(dev, s);
    f.pattern = reg(s, SNS_SIM_REG_PATTERN, 0);
    // The exposure in effect for this frame.
    std::vector<Pending> later;
    for (const Pending &p : s.pending)
        if (p.at <= s.produced)
            s.cur = p.e;
        else
            later.push_back(p);
    s.pending.swap(later);
    const uint64_t seq = s.produced++;
    const uint32_t pipe = s.pipe == ~0u ? dev : s.pipe;
    if (!tpg && decoderPort(dev)) {
        s.counters.frames++;
        return decoderFrame(dev, pipe, f.w, f.h, seq, s.motion, s.ramps, g_due, s.counters);
    }
    const uint32_t expos = tpg ? 1 : (reg(s, SNS_SIM_REG_EXPOSURES, 1) ? reg(s, SNS_SIM_REG_EXPOSURES, 1) : 1);
    uint32_t rawMode = 0, rawSplit = 0, infoMode = 0, infoSplit = 0;
    bool raw = captureOn(ISP_CMD_SIF_IMG_WDMA_CAP, dev, &rawMode, &rawSplit);
    bool info = captureOn(ISP_CMD_SIF_NON_IMG_WDMA_CAP, dev, &infoMode, &infoSplit);
    int delivered = 0;
    bool lost = false; // an exposure's frame did not leave the IFE
    for (uint32_t k = 0; k < expos && k < 3; ++k) {
        std::vector<uint16_t> &px = s.px;
        render(s, f, s.cur, 4 * k, tpg || reg(s, SNS_SIM_REG_TEST, 0) == 1, seq + s.skipped, px, s.repeats);
        const uint32_t rb = rowBytes(f.w, f.bits);
        const size_t bytes = static_cast<size_t>(rb) * f.h;
        // Packed straight into the frame's block (into a buffer of the
        // sensor's when the pool has none: the last frame is kept anyway).
        KZ_BLK blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, bytes, nullptr);
        uint8_t *packed = blk != KZ_INVALID_BLOCKID ? static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk)) : nullptr;
        if (!packed) {
            s.packed.resize(bytes);
            packed = s.packed.data();
        }
        const bool perPixel = s.perPixel || s.noise != 0 || s.blur != 0;
        // What the IFE's write DMAs write (the frame and the raw scaler's
        // copies, which the back end and its RLTM histogram read): the
        // samples through the black level when it is on. The statistics
        // engines, the SIF dump and the sensor's last frame have the raw.
        const BlackLevel blc = blackLevel(pipe, k, f);
        if (blc.on)
            applyBlackLevel(blc, f, px, s.repeats, perPixel, s.ifePx);
        const std::vector<uint16_t> &ife = blc.on ? s.ifePx : px;
        packFrame(s, f, rb, ife, packed, k == 0 && !blc.on);
        if (k == 0 && blc.on)
            packFrame(s, f, rb, px, nullptr, true);
        if (k == 0)
            s.lastExpo = s.cur;
        statistics(pipe, k, k + 1 == expos || k == 2, f, px, s.repeats, seq, perPixel);
        if (k == 0)
            rltmHistogram(pipe, f, ife, s.repeats, perPixel);
        if (blk == KZ_INVALID_BLOCKID) {
            s.counters.pool_empty++;
            lost = true;
            continue;
        }
        // The raw dump of channel c(k) of the device, copied (packed anew
        // from the raw under the black level) before the frame's block
        // leaves for its queue.
        const bool dump = raw && (k == 0 || rawSplit);
        KZ_BLK copy = KZ_INVALID_BLOCKID;
        if (dump && !blc.on) {
            copy = packedBlock(packed, bytes);
        } else if (dump) {
            copy = KZ_POOL_GetBlock(KZ_INVALID_POOLID, bytes, nullptr);
            uint8_t *cv = copy != KZ_INVALID_BLOCKID ? static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(copy)) : nullptr;
            if (cv)
                packFrame(s, f, rb, px, cv, false);
        }
        nodeOf(blk, f, k, seq);
        if (deliverFrame(pipe * 4 + k, 3, blk)) {
            delivered++;
            raiseIrq(3, pipe, k, 0x2u << k);
        } else {
            KZ_POOL_ReleaseBlock(blk);
            s.counters.queue_drops++;
            lost = true;
        }
        // The raw scaler's copy, when the pipe has its pool and asks for it.
        if (k < 2 && (kz_isp_sim_irq_bits(3) & (0x8u << k)) && scalerPool(pipe) != KZ_INVALID_POOLID) {
            Frame half = f;
            half.w = f.w / 2;
            half.h = f.h / 2;
            const size_t hb = static_cast<size_t>(rowBytes(half.w, f.bits)) * half.h;
            KZ_BLK cb = hb ? KZ_POOL_GetBlock(scalerPool(pipe), hb, nullptr) : KZ_INVALID_BLOCKID;
            uint8_t *cv = cb != KZ_INVALID_BLOCKID ? static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(cb)) : nullptr;
            if (!cv) {
                if (cb != KZ_INVALID_BLOCKID)
                    KZ_POOL_ReleaseBlock(cb);
                s.counters.pool_empty++;
            } else {
                scaleRaw(f, ife, s.repeats, perPixel, cv);
                nodeOf(cb, half, k, seq);
                if (deliverFrame(pipe * 4 + 2 + k, 3, cb)) {
                    delivered++;
                    raiseIrq(3, pipe, 2 + k, 0x8u << k);
                } else {
                    KZ_POOL_ReleaseBlock(cb);
                    s.counters.queue_drops++;
                }
            }
        }
        if (dump) {
            uint32_t c = (k == 0 ? 2 * dev : 2 * (dev + k + 1)) + 1;
            if (copy != KZ_INVALID_BLOCKID) {
                nodeOf(copy, f, k, seq);
                if (deliverFrame(c, 1, copy))
                    delivered++;
                else {
                    KZ_POOL_ReleaseBlock(copy);
                    s.counters.dump_drops++;
                }
            } else {
                s.counters.pool_empty++;
            }
        }
        // The info dump: two embedded lines (frame number, exposure).
        if (info && (k == 0 || infoSplit)) {
            uint32_t c = k == 0 ? 2 * dev : 2 * (dev + k + 1);
            std::vector<uint8_t> lines(static_cast<size_t>(rb) * 2, 0);
            uint32_t words[5] = {static_cast<uint32_t>(seq), s.cur.integ >> (4 * k), s.cur.again, s.cur.dgain, k};
            memcpy(lines.data(), words, sizeof(words) < lines.size() ? sizeof(words) : lines.size());
            KZ_BLK ib = packedBlock(lines);
            if (ib != KZ_INVALID_BLOCKID && deliverFrame(c, 1, ib))
                delivered++;
            else {
                if (ib != KZ_INVALID_BLOCKID)
                    KZ_POOL_ReleaseBlock(ib);
                s.counters.dump_drops++;
            }
        }
    }
    s.counters.frames++;
    if (lost)
        ifeFrameLost(pipe, seq);
    ifeDone(pipe);
    return delivered;
}

// ---- the free-running producer -----------------------------------------

// A device's frame slots on the platform clock while it captures.
struct Slots {
    bool on = false;
    uint32_t fps = 0;
    uint64_t base = 0, slot = 0; // the next frame is due at slot `slot`
    uint64_t seen = 0;           // the clock when last looked at
    uint64_t at(uint64_t n) const { return base + n * 1000000u / fps; }
};

bool g_manual[4];   // stepped by kz_isp_sim_frame alone; kept across resets
Slots g_slots[4];
std::condition_variable g_cv;
bool g_stop = false;
std::thread g_thread;
std::once_flag g_atExit;

uint32_t frameRate(const Sensor &s) {
    const uint32_t r = reg(s, SNS_SIM_REG_FPS, SNS_SIM_DEF_FPS);
    return r ? r : SNS_SIM_DEF_FPS;
}

void stopProducer() {
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_stop = true;
    }
    g_cv.notify_all();
    if (g_thread.joinable() && g_thread.get_id() != std::this_thread::get_id())
        g_thread.join();
}

// The sensor register writes handed with ISP_SYS_SYNC_CFG_BUF_SET, per
// pipe: {bus, slave, register, value, frame starts still to wait}.
struct SyncWrite {
    uint32_t bus, slave, reg, value, delay;
};
std::vector<SyncWrite> g_sync[8];
// Set while the producer holds the sensors' lock and starts a pipe's frame.
thread_local bool t_snsLocked = false;

// One register write of the sync record at a frame start, with the
// sensors' lock held: the sensor latches the writes of its frame-start
// window, so an exposure written here is the one of the frame starting
// (the record's delays already name the frame each entry is for).
void writeLocked(uint32_t bus, uint32_t slave, uint32_t r, uint32_t value) {
    if (bus > 3 || slave != SNS_SIM_I2C_ADDR)
        return;
    Sensor &s = g_sns[bus];
    s.regs[static_cast<uint16_t>(r)] = static_cast<uint16_t>(value);
    Expo &e = s.written;
    switch (r) {
    case SNS_SIM_REG_INTEG: e.integ = value; break;
    case SNS_SIM_REG_AGAIN: e.again = value; break;
    case SNS_SIM_REG_DGAIN: e.dgain = value; break;
    case SNS_SIM_REG_HCG: e.hcg = value; break;
    default: return;
    }
    s.pending.push_back({s.produced, e});
}

void syncLocked(uint32_t pipe) {
    std::vector<SyncWrite> &v = g_sync[pipe];
    for (size_t i = 0; i < v.size();) {
        if (v[i].delay == 0) {
            writeLocked(v[i].bus, v[i].slave, v[i].reg, v[i].value);
            v.erase(v.begin() + static_cast<long>(i));
        } else {
            --v[i].delay;
            ++i;
        }
    }
}

// Makes every due frame of the free-running devices, then waits for the
// next slot (a capture that starts is seen within 10 ms of real time).
void producerLoop() {
    std::unique_lock<std::mutex> lk(g_mu);
    while (!g_stop) {
        bool anyFree = false, anyOn = false;
        uint64_t wake = UINT64_MAX;
        for (uint32_t d = 0; d < 4 && !g_stop; ++d) {
            Slots &c = g_slots[d];
            Sensor &s = g_sns[d];
            Frame f;
            bool tpg = false;
            if (g_manual[d] || !capturing(d, s, f, tpg)) {
                anyFree = anyFree || !g_manual[d];
                c.on = false;
                continue;
            }
            anyFree = true;
            const uint64_t now = kz_clock_us();
            const uint32_t fps = !tpg && decoderPort(d) ? decoderRate(d) : frameRate(s);
            // A capture that starts, or a clock set back: slots from now.
            if (!c.on || now < c.seen) {
                c.on = true;
                c.fps = fps;
                c.base = now;
                c.slot = 0;
            } else if (fps != c.fps) {
                // The new rate takes over at the slot that is due next.
                c.base = c.at(c.slot);
                c.slot = 0;
                c.fps = fps;
            }
            c.seen = now;
            if (now >= c.at(c.slot)) {
                // The frame of the last slot that is due: slots that went
                // by while the previous frame was made (or the clock
                // jumped) are skipped, never made up.
                uint64_t n = now > c.base ? (now - c.base) * c.fps / 1000000u : 0;
                while (c.at(n + 1) <= now)
                    ++n;
                c.slot = std::max(n, c.slot);
                // A back end that has not begun the pipe's last frame yet
                // is behind: this slot goes by too, so that the frame made
                // later is a fresh one, not one that waited.
                const uint32_t pipe = s.pipe == ~0u ? d : s.pipe;
                // So is a frame step that has not yet taken the last
                // frame's statistics: a device's 3A runs within the frame
                // that follows, so its writes meet the frame start they
                // name, a fixed number of frames on.
                if (itpWaiting(pipe) || statBehind(pipe)) {
                    s.counters.backend_skips++;
                    s.skipped++;
                } else {
                    // Frames are made from here on: the producer stops
                    // before the libraries that frames need go away at exit.
                    std::call_once(g_atExit, [] { atexit(stopProducer); });
                    t_snsLocked = true;
                    kz_isp_sim_frame_start(pipe);
                    t_snsLocked = false;
                    g_due = c.at(c.slot);
                    produce(d, s, f, tpg);
                    g_due = 0;
                }
                c.slot++;
            }
            anyOn = true;
            wake = std::min(wake, c.at(c.slot));
        }
        if (g_stop)
            break;
        if (!anyFree)
            g_cv.wait(lk);
        else if (!anyOn)
            g_cv.wait_for(lk, std::chrono::milliseconds(10));
        else if (const uint64_t ns = kz_clock_wait_ns(wake))
            g_cv.wait_for(lk, std::chrono::nanoseconds(std::min<uint64_t>(ns, 10000000u)));
        else
            // Behind the camera's rate (a slow host): the next frame is due
            // at once, but the sensors' lock still goes for a moment, so the
            // register writes waiting for it (a stream off among them) are
            // not starved by frame after frame.
            g_cv.wait_for(lk, std::chrono::microseconds(200));
    }
}

// Starts the producer with the library (after the state above is built)
// and ends it at the latest when the library is unloaded. The device and
// the platform clock it uses are made first, so that they outlive it.
struct Producer {
    Producer() {
        (void)ispWindow();
        (void)kz_clock_us();
        g_thread = std::thread(producerLoop);
    }
    ~Producer() { stopProducer(); }
} g_producer;

} // namespace

void sceneRuns(uint32_t w, uint32_t h, uint32_t y, uint64_t frame, uint32_t motion, bool ramps,
               std::vector<SceneRun> &out) {
    std::vector<Run> runs;
    sceneRow(w, h, y, frame, motion, false, ramps, runs);
    out.clear();
    for (const Run &r : runs)
        out.push_back({r.x0, r.len, {r.refl[0], r.refl[1], r.refl[2]}});
}

void sensorSyncSet(uint32_t pipe, const void *regs, size_t size) {
    if (pipe >= 8 || size < 16)
        return;
    const uint8_t *b = static_cast<const uint8_t *>(regs);
    uint32_t head[4];
    memcpy(head, b, sizeof head);
    // {hand-over flag, count, bus, slave}, then 52 entries {register, value,
    // frame delay, flags}; the count never reaches past them.
    const uint32_t n = std::min<uint32_t>(head[1], static_cast<uint32_t>((size - 16) / 16));
    // A frame step hands its record over after the statistics of frame N:
    // the delays count from the frame start after N, as on a device whose
    // step ends before that frame start. Frame starts that went by since
    // (a host slower than the device) are taken off.
    const int64_t taken = statTaken(pipe);
    std::lock_guard<std::mutex> g(g_mu);
    uint64_t late = 0;
    if (taken >= 0 && head[2] < 4 && g_sns[head[2]].produced > static_cast<uint64_t>(taken) + 1)
        late = g_sns[head[2]].produced - static_cast<uint64_t>(taken) - 1;
    // Entries of an earlier record still counting down stay queued: a
    // record every frame with a delay of one or more frames must not cancel
    // the previous frame's writes before they land.
    std::vector<SyncWrite> &v = g_sync[pipe];
    if (v.size() + n > 4 * 52)
        v.clear();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t e[4];
        memcpy(e, b + 16 + 16 * i, sizeof e);
        v.push_back({head[2], head[3], e[0], e[1], e[2] > late ? static_cast<uint32_t>(e[2] - late) : 0u});
    }
}

void framesSettled() {
    // Every frame is made with the sensors' lock held, from its first block
    // to its last delivery.
    std::lock_guard<std::mutex> g(g_mu);
}

void sensorFrameStart(uint32_t pipe) {
    if (pipe >= 8)
        return;
    if (t_snsLocked) {
        syncLocked(pipe);
        return;
    }
    {
        std::lock_guard<std::mutex> g(g_mu);
        syncLocked(pipe);
    }
    g_cv.notify_all();
}

void decoderStatistics(uint32_t pipe, uint32_t w, uint32_t h, const uint8_t *uyvy, uint64_t seq) {
    Frame f{w, h, 8, 0, {}};
    std::vector<uint16_t> px(static_cast<size_t>(w) * h);
    std::vector<uint8_t> repeats(h, 0);
    const size_t row = 2 * static_cast<size_t>(w);
    for (uint32_t y = 0; y < h; ++y) {
        uint16_t *o = px.data() + static_cast<size_t>(y) * w;
        const uint8_t *in = uyvy + y * row;
        for (uint32_t x = 0; x < w; ++x)
            o[x] = in[2 * x + 1];
        // A row equal to the one two above is read from it.
        if (y >= 2 && memcmp(in, in - 2 * row, row) == 0)
            repeats[y] = 1;
    }
    statistics(pipe, 0, true, f, px, repeats, seq, false);
    rltmHistogram(pipe, f, px, repeats, false);
}

} // namespace kzsim

using namespace kzsim;

extern "C" {

int kz_isp_sim_i2c_write(uint32_t bus, uint32_t slave, uint32_t r, uint32_t value) {
    if (bus > 3 || slave != SNS_SIM_I2C_ADDR)
        return -1;
    // A stream or a frame rate that changed is the producer's at once.
    struct Wake {
        ~Wake() { g_cv.notify_all(); }
    } wake;
    std::lock_guard<std::mutex> g(g_mu);
    Sensor &s = g_sns[bus];
    s.regs[static_cast<uint16_t>(r)] = static_cast<uint16_t>(value);
    Expo &e = s.written;
    switch (r) {
    case SNS_SIM_REG_INTEG: e.integ = value; break;
    case SNS_SIM_REG_AGAIN: e.again = value; break;
    case SNS_SIM_REG_DGAIN: e.dgain = value; break;
    case SNS_SIM_REG_HCG: e.hcg = value; break;
    default: return 0;
    }
    s.pending.push_back({s.produced + s.delay, e});
    return 0;
}

int kz_isp_sim_i2c_read(uint32_t bus, uint32_t slave, uint32_t r, uint32_t *value) {
    if (bus > 3 || slave != SNS_SIM_I2C_ADDR || !value)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_sns[bus].regs.find(static_cast<uint16_t>(r));
    *value = it == g_sns[bus].regs.end() ? 0 : it->second;
    return 0;
}

void kz_isp_sim_sensor_reset(void) {
    std::lock_guard<std::mutex> g(g_mu);
    for (Sensor &s : g_sns)
        s = Sensor();
    for (std::vector<uint8_t> &c : g_crafted)
        c.clear();
    for (std::vector<SyncWrite> &v : g_sync)
        v.clear();
}

void kz_isp_sim_stats_craft(uint32_t pipe, const void *bytes, size_t size) {
    if (pipe >= 8)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    g_crafted[pipe].assign(b, b ? b + size : b);
}

void kz_isp_sim_sensor_set(uint32_t dev, uint32_t lux, uint32_t cct, uint32_t motion) {
    if (dev > 3)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    g_sns[dev].lux = lux;
    g_sns[dev].cct = cct;
    g_sns[dev].motion = motion;
}

void kz_isp_sim_sensor_delay(uint32_t dev, uint32_t frames) {
    if (dev > 3)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    g_sns[dev].delay = frames;
}

void kz_isp_sim_sensor_noise(uint32_t dev, double sigma, uint32_t seed) {
    if (dev > 3)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    g_sns[dev].noise = sigma;
    g_sns[dev].seed = seed;
}

void kz_isp_sim_sensor_blur(uint32_t dev, uint32_t blur) {
    if (dev > 3)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    g_sns[dev].blur = blur;
}

void kz_isp_sim_sensor_per_pixel(uint32_t dev, int on) {
    if (dev > 3)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    g_sns[dev].perPixel = on != 0;
}

void kz_isp_sim_bind(uint32_t dev, uint32_t pipe) {
    if (dev > 3)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    g_sns[dev].pipe = pipe;
}

int kz_isp_sim_frame(uint32_t dev) {
    if (dev > 3)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    Sensor &s = g_sns[dev];
    Frame f;
    bool tpg = false;
    if (!capturing(dev, s, f, tpg)) {
        s.counters.not_captured++;
        return -1;
    }
    return produce(dev, s, f, tpg);
}

void kz_isp_sim_manual(uint32_t dev, int on) {
    {
        std::lock_guard<std::mutex> g(g_mu);
        for (uint32_t d = 0; d < 4; ++d)
            if (dev > 3 || d == dev)
                g_manual[d] = on != 0;
    }
    g_cv.notify_all();
}

int kz_isp_sim_last_raw(uint32_t dev, void *out, size_t size, uint32_t expo[3]) {
    if (dev > 3)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    const Sensor &s = g_sns[dev];
    if (expo) {
        expo[0] = s.lastExpo.integ;
        expo[1] = s.lastExpo.again;
        expo[2] = s.lastExpo.dgain;
    }
    const size_t rb = s.lastRowBytes, all = rb * s.lastRowOf.size();
    uint8_t *o = static_cast<uint8_t *>(out);
    for (size_t y = 0; o && rb && y * rb < size && y < s.lastRowOf.size(); ++y) {
        const size_t n = size - y * rb < rb ? size - y * rb : rb;
        memcpy(o + y * rb, s.lastRows.data() + static_cast<size_t>(s.lastRowOf[y]) * rb, n);
    }
    return static_cast<int>(all);
}

void kz_isp_sim_counters(uint32_t dev, kz_isp_sim_counters_t *out) {
    if (dev > 3 || !out)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    *out = g_sns[dev].counters;
}

void kz_isp_sim_unpack_raw(const void *packed, uint32_t w, uint32_t h, uint32_t bits, uint16_t *out) {
    uint32_t p = unitPixels(bits), rb = rowBytes(w, bits);
    if (!p)
        return;
    const uint8_t *in = static_cast<const uint8_t *>(packed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t *unit = in + static_cast<size_t>(y) * rb + (x / p) * 16;
            uint32_t pos = (x % p) * bits, v = 0;
            for (uint32_t b = pos / 8, k = 0; k < 3 && b < 16; ++b, ++k)
                v |= static_cast<uint32_t>(unit[b]) << (8 * k);
            out[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>((v >> (pos % 8)) & ((1u << bits) - 1u));
        }
}

} // extern "C"
