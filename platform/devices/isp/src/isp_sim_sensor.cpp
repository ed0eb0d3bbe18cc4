// The simulated image sensors and the capture side of the simulated ISP:
// the scene rendered row by row as runs of equal value, the sensor-interface
// ports that capture it (or the test pattern generator), the packed raw
// frames in pool blocks with their frame nodes, the IFE-to-NPU and SIF dump
// queues, and the AE and AWB statistics of every frame.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <vector>

#include "isp_sim_internal.h"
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
    double noise = 0;
    bool perPixel = false; // the reference path without noise
    uint32_t seed = 1;
    int64_t sceneMtime = -1;
    uint64_t produced = 0;
    uint32_t pipe = ~0u; // bound pipe; the device number until set
    // The last frame's packed bytes (exposure 0) as its distinct rows and,
    // per row, which of them it is.
    std::vector<uint8_t> lastRows;
    std::vector<uint32_t> lastRowOf;
    uint32_t lastRowBytes = 0;
    Expo lastExpo;
    // Working buffers of a frame, kept from frame to frame: the samples of
    // an exposure, which of its rows repeat the row two above, and packed
    // bytes when the pool has no block for them.
    std::vector<uint16_t> px;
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
        if (sscanf(line, "lux=%u", &v) == 1)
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

const uint16_t kBars[SNS_SIM_BAR_NUM][3] = {{900, 900, 900}, {900, 900, 30}, {30, 900, 900}, {30, 900, 30},
                                            {900, 30, 900},  {900, 30, 30},  {30, 30, 900},  {30, 30, 30}};
const uint16_t kPatches[SNS_SIM_PATCH_NUM] = {900, 590, 360, 190, 90, 30};
// 5 x 7 digits, one row a byte (bit 4 the leftmost column).
const uint8_t kFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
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

// Which part of the scene row y shows: rows of one band have the same runs
// (the bars, the grey patches, a row of the counter's font, black).
uint32_t sceneBand(uint32_t w, uint32_t h, uint32_t y, bool bars) {
    if (bars || y < h / 2)
        return 0;
    if (y < 3 * h / 4)
        return 1;
    uint32_t c = w / 36 < h / 32 ? w / 36 : h / 32;
    if (c == 0)
        c = 1;
    const uint32_t top = 3 * h / 4 + c;
    const uint32_t fr = y >= top ? (y - top) / c : 7;
    return fr >= 7 ? 2 : 3 + fr;
}

// Row y of the scene (or of the colour bars of the test pattern) as runs.
void sceneRow(uint32_t w, uint32_t h, uint32_t y, uint64_t frame, uint32_t motion, bool bars, std::vector<Run> &runs) {
    runs.clear();
    uint32_t barW = w / SNS_SIM_BAR_NUM ? w / SNS_SIM_BAR_NUM : 1;
    if (bars || y < h / 2) {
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
    if (y < 3 * h / 4) {
        uint32_t pw = w / SNS_SIM_PATCH_NUM ? w / SNS_SIM_PATCH_NUM : 1;
        for (uint32_t p = 0; p < SNS_SIM_PATCH_NUM; ++p) {
            uint16_t g[3] = {kPatches[p], kPatches[p], kPatches[p]};
            push(runs, p * pw, p == SNS_SIM_PATCH_NUM - 1 ? w : (p + 1) * pw, g);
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
// unit's unused high bits zero.
void packRow(const uint16_t *px, uint32_t w, uint32_t bits, uint8_t *out) {
    const uint32_t p = unitPixels(bits);
    if (p == 0)
        return;
    for (uint32_t first = 0; first < w; first += p, out += 16) {
        const uint32_t n = w - first < p ? w - first : p;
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

// Renders one exposure: each run's value computed once; a row equal to the
// one two above is only marked in `repeats` (its samples in `px` are left
// as they were: readers take the row it repeats); with noise (or as the
// reference), pixel by pixel, and every row written.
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
    auto value = [&](uint16_t refl, int colour) {
        double v = ped + refl * illum[colour] * k;
        return v;
    };
    for (uint32_t y = 0; y < h; ++y) {
        uint16_t *row = px.data() + static_cast<size_t>(y) * w;
        // A row of the band of the row two above (the same Bayer row), or
        // whose runs equal that row's, is that row again.
        const bool byRuns = s.noise == 0 && !s.perPixel;
        const uint32_t band = sceneBand(w, h, y, bars);
        if (byRuns && have[y & 1] && band == bandOf[y & 1]) {
            repeats[y] = 1;
            continue;
        }
        bandOf[y & 1] = band;
        sceneRow(w, h, y, frameNo, s.motion, bars, runs);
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

// The AE and AWB statistics of exposure k into the pipe's 3A pool.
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
            statFilled(pipe, 2, idx);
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
        sumRows(
            repeats, static_cast<size_t>(cols) * 8,
            [&](uint32_t y) { return y >= hy && (y - hy) / chh < rows ? static_cast<int32_t>((y - hy) / chh) : -1; },
            [&](uint32_t y, std::vector<uint32_t> &acc) {
                for (uint32_t x = hx; x < aeEnd; ++x) {
                    int colour, chn;
                    bayer(f.pattern, x, y, colour, chn);
                    uint32_t v14 = value14(x, y);
                    v14 = v14 > blc ? v14 - blc : 0;
                    const size_t c = static_cast<size_t>((x - hx) / cw) * 8 + static_cast<size_t>(chn);
                    acc[c] += v14 >> 4;
                    acc[c + 4]++;
                }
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
                    for (uint32_t x = wx; x < hEnd; ++x) {
                        int colour, chn;
                        bayer(f.pattern, x, y, colour, chn);
                        uint32_t v14 = value14(x, y);
                        v14 = v14 > blc ? v14 - blc : 0;
                        acc[(v14 >> 6) * 4 + static_cast<uint32_t>(chn)]++;
                    }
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
        sumRows(
            repeats, static_cast<size_t>(nc) * 8,
            [&](uint32_t y) { return y >= oy && (y - oy) / rh < nr ? static_cast<int32_t>((y - oy) / rh) : -1; },
            [&](uint32_t y, std::vector<uint32_t> &acc) {
                for (uint32_t x = ox; x < xEnd; ++x) {
                    int colour, chn;
                    bayer(f.pattern, x, y, colour, chn);
                    const uint32_t v = value14(x, y);
                    if (!inRange(static_cast<uint32_t>(chn), v))
                        continue;
                    const size_t c = static_cast<size_t>((x - ox) / rw) * 8 + static_cast<size_t>(chn);
                    acc[c] += v;
                    acc[c + 4]++;
                }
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
    KZ_SYS_Munmap(base, part);
    if (last)
        statFilled(pipe, 2, idx);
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

// Packs the exposure's rows into `out` (a row that repeats the row two
// above is a copy of its packed bytes); with `keep`, the distinct rows are
// kept as the sensor's last frame.
void packFrame(Sensor &s, const Frame &f, uint32_t rb, uint8_t *out, bool keep) {
    if (keep) {
        s.lastRows.clear();
        s.lastRowOf.assign(f.h, 0);
        s.lastRowBytes = rb;
    }
    for (uint32_t y = 0; y < f.h; ++y) {
        uint8_t *row = out + static_cast<size_t>(y) * rb;
        if (s.repeats[y]) {
            memcpy(row, row - 2 * static_cast<size_t>(rb), rb);
            if (keep)
                s.lastRowOf[y] = s.lastRowOf[y - 2];
            continue;
        }
        packRow(s.px.data() + static_cast<size_t>(y) * f.w, f.w, f.bits, row);
        if (keep) {
            s.lastRowOf[y] = static_cast<uint32_t>(s.lastRows.size() / rb);
            s.lastRows.insert(s.lastRows.end(), row, row + rb);
        }
    }
}

} // namespace
} // namespace kzsim

using namespace kzsim;

extern "C" {

int kz_isp_sim_i2c_write(uint32_t bus, uint32_t slave, uint32_t r, uint32_t value) {
    if (bus > 3 || slave != SNS_SIM_I2C_ADDR)
        return -1;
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
    uint8_t *win = ispWindow();
    auto rd = [&](uint32_t off) {
        uint32_t v;
        memcpy(&v, win + off, 4);
        return v;
    };
    std::lock_guard<std::mutex> g(g_mu);
    Sensor &s = g_sns[dev];
    readScene(dev, s);
    const bool tpg = (rd(kSubPipe) >> (4 + dev)) & 1u;
    uint32_t reso = rd(kSif + kReso[dev]), data = rd(kSif + kData[dev]);
    Frame f;
    f.w = field(reso, 0, kResoBits[dev][0]);
    f.h = field(reso, 16, kResoBits[dev][1]);
    f.bits = 8 + 2 * field(data, 4, 2);
    bool capturing = (rd(kSif + 0x04) >> dev) & 1u;
    bool clocked = (rd(kClockGate) >> (4 + dev)) & 1u;
    bool streaming = tpg || (reg(s, SNS_SIM_REG_STREAM, 0) == 1 && clocked);
    if (!capturing || !streaming || f.w == 0 || f.h == 0) {
        s.counters.not_captured++;
        return -1;
    }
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
    const uint32_t expos = tpg ? 1 : (reg(s, SNS_SIM_REG_EXPOSURES, 1) ? reg(s, SNS_SIM_REG_EXPOSURES, 1) : 1);
    const uint32_t pipe = s.pipe == ~0u ? dev : s.pipe;
    uint32_t rawMode = 0, rawSplit = 0, infoMode = 0, infoSplit = 0;
    bool raw = captureOn(ISP_CMD_SIF_IMG_WDMA_CAP, dev, &rawMode, &rawSplit);
    bool info = captureOn(ISP_CMD_SIF_NON_IMG_WDMA_CAP, dev, &infoMode, &infoSplit);
    int delivered = 0;
    for (uint32_t k = 0; k < expos && k < 3; ++k) {
        std::vector<uint16_t> &px = s.px;
        render(s, f, s.cur, 4 * k, tpg || reg(s, SNS_SIM_REG_TEST, 0) == 1, seq, px, s.repeats);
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
        packFrame(s, f, rb, packed, k == 0);
        if (k == 0)
            s.lastExpo = s.cur;
        statistics(pipe, k, k + 1 == expos || k == 2, f, px, s.repeats, seq, s.perPixel || s.noise != 0);
        if (blk == KZ_INVALID_BLOCKID) {
            s.counters.pool_empty++;
            continue;
        }
        // The raw dump of channel c(k) of the device, copied before the
        // frame's block leaves for its queue.
        const bool dump = raw && (k == 0 || rawSplit);
        KZ_BLK copy = dump ? packedBlock(packed, bytes) : KZ_INVALID_BLOCKID;
        nodeOf(blk, f, k, seq);
        if (deliverFrame(pipe * 4 + k, 3, blk)) {
            delivered++;
            raiseIrq(3, pipe, k, 0x2u << k);
        } else {
            KZ_POOL_ReleaseBlock(blk);
            s.counters.queue_drops++;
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
    ifeDone();
    return delivered;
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
