// The command-model interpreter: scheduling of the unit queues with their
// syncs and hazard tracking, memory access descriptors, and the DMA
// commands with their stream stages.
#include "cv_machine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "cv_stages.h"
#include "kz_interpreter.h"
#include "kz_sys.h"
#include "npu_sim_model.pb.h"

namespace kz_cv {

namespace {

// Lifts OCM hazard keys into a number range of their own, so one interval list can hold both
// memories: OCM byte 0x100 gets key 2^40 + 0x100 and does not collide with DDR physical 0x100.
constexpr uint64_t kOcmKey = 1ull << 40; // hazard keys: DDR physical, OCM above
// Bounds three things in resolve: the distance from the first to the last byte reached, the total
// payload of all chunks, and the length of each single block. This also bounds the buffers the
// commands allocate from those figures.
constexpr uint64_t kMaxExtent = 64u << 20; // bytes an access may span
// Keeps the per-chunk loops and the interval lists that note builds to about a million steps,
// whatever counts a model names.
constexpr uint64_t kMaxChunks = 1u << 20;  // pieces of one access

// Thrown by fail from any depth of a run and caught in execute, which copies both fields into the
// Outcome. Helpers can therefore give up without passing an error code upward.
struct Failure {
    int32_t rc;
    std::string text;
};

// The noreturn mark lets callers use a checked value on the next line without a return, and the
// format attribute makes the compiler check each message against its arguments.
[[noreturn]] void fail(int32_t rc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fail(int32_t rc, const char *fmt, ...) {
    // A longer message is cut to 511 characters plus the terminator by vsnprintf; it never
    // overruns the buffer.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    throw Failure{rc, buf};
}

constexpr int32_t kBadModel = static_cast<int32_t>(KZ_NPU_ERR_BAD_MODEL);
constexpr int32_t kBadAddr = static_cast<int32_t>(KZ_NPU_ERR_BAD_ADDR);

// Half-open, so two ranges that merely touch, such as [0, 16) and [16, 32), share no byte and
// count as no conflict.
struct Interval {
    uint64_t lo, hi; // [lo, hi)
};

// Mappings of DDR made during one run; all undone by the destructor.
class DdrMaps {
public:
    // Regions hold raw pointers into these mappings, so no Region of a DDR access may be used
    // after the Run that owns this object is gone. Unwinding from a Failure passes through here
    // too.
    ~DdrMaps() {
        for (auto &m : maps_)
            KZ_SYS_Munmap(m.ptr, m.len);
    }
    // Returns a pointer for the physical range, or null when it cannot be mapped. A request that
    // lies wholly inside an earlier mapping reuses it: with 0x1000 bytes mapped at P, asking for
    // 0x200 bytes at P + 0x100 gives the old pointer plus 0x100. A request that reaches past the
    // end gets a second mapping of its own.
    uint8_t *map(uint64_t phys, uint64_t len) {
        for (auto &m : maps_)
            if (phys >= m.phys && phys + len <= m.phys + m.len)
                return m.ptr + (phys - m.phys);
        // The length is narrowed to 32 bits in the call below; without this check a larger one
        // would be cut and map too little.
        if (len > UINT32_MAX)
            return nullptr;
        void *p = KZ_SYS_Mmap(phys, static_cast<uint32_t>(len == 0 ? 1 : len));
        if (!p)
            return nullptr;
        // Records the same length that was mapped, one for an empty request, because the
        // destructor hands it back to the unmap call.
        maps_.push_back({phys, len == 0 ? 1 : len, static_cast<uint8_t *>(p)});
        return static_cast<uint8_t *>(p);
    }

private:
    struct Map {
        uint64_t phys;
        uint64_t len;
        uint8_t *ptr;
    };
    std::vector<Map> maps_;
};

// A resolved access: segments joined into one byte space, walked as chunks
// of `subsize` bytes over the repetition levels.
struct Region {
    struct Segment {
        uint8_t *ptr;
        uint64_t len;
        // Absolute in its memory: the physical address for DDR, kOcmKey plus the offset in the
        // whole OCM for on-chip bytes. Two commands that reach the same byte through different
        // descriptors thus get the same key.
        uint64_t key; // hazard address of the first byte
    };
    // Kept in the order of the descriptor's addresses, which is the order the joined space runs
    // through them. A block of length zero may stand here with a null pointer.
    std::vector<Segment> segs;
    // Byte distance between neighbours at each level, parallel to `times`; index 0 is the level
    // that changes fastest.
    std::vector<uint64_t> steps;
    std::vector<uint64_t> times;
    uint64_t subsize = 0;
    // The product of all counts, or 0 for an empty access. Callers must keep chunk numbers below
    // it.
    uint64_t chunks = 0;

    // Offset of chunk n in the joined space.
    uint64_t offsetOf(uint64_t n) const {
        uint64_t off = 0;
        // Takes n apart as a mixed-radix number, fastest level first. With steps {64, 1024} and
        // times {4, 3}, chunk 6 is 2 at level 0 and 1 at level 1, so its offset is 2 * 64 + 1 *
        // 1024 = 1152. A count of zero would divide by zero, but it also makes `chunks` zero, so a
        // loop bounded by `chunks` never gets here with one.
        for (size_t i = 0; i < times.size(); ++i) {
            off += steps[i] * (n % times[i]);
            n /= times[i];
        }
        return off;
    }
    // Cuts a range of the joined space at the block borders and calls f(segment, offset in it,
    // length) for each part. With blocks of 100 and 50 bytes, offset 90 and length 20 give 10
    // bytes at 90 of the first and 10 at 0 of the second. Bytes past the last block would be
    // dropped silently; resolve prevents that by comparing the extent with the block total.
    template <class F> void eachPiece(uint64_t off, uint64_t len, F f) const {
        for (const Segment &s : segs) {
            if (len == 0)
                return;
            // Equality also skips blocks of length zero, whose pointer may be null.
            if (off >= s.len) {
                off -= s.len;
                continue;
            }
            uint64_t n = std::min(len, s.len - off);
            f(s, off, n);
            len -= n;
            // Only the first part can begin inside a block; all later ones begin at a block's
            // first byte.
            off = 0;
        }
    }
    // Gathers one chunk; dst must have room for the full `subsize`, even when the caller wants
    // only the front of the line.
    void read(uint64_t n, uint8_t *dst) const {
        eachPiece(offsetOf(n), subsize, [&](const Segment &s, uint64_t o, uint64_t k) {
            std::memcpy(dst, s.ptr + o, k);
            dst += k;
        });
    }
    // Scatters one chunk and always writes all `subsize` bytes, so callers with shorter lines must
    // supply the tail as well.
    void write(uint64_t n, const uint8_t *src) const {
        eachPiece(offsetOf(n), subsize, [&](const Segment &s, uint64_t o, uint64_t k) {
            std::memcpy(s.ptr + o, src, k);
            src += k;
        });
    }
    // Lists the touched key ranges in chunk order, which need not be ascending and may overlap.
    // The result must pass through normalise before overlaps can use it.
    void intervals(std::vector<Interval> *out) const {
        for (uint64_t n = 0; n < chunks; ++n)
            eachPiece(offsetOf(n), subsize, [&](const Segment &s, uint64_t o, uint64_t k) {
                uint64_t lo = s.key + o;
                // Joining a piece to its direct predecessor here keeps a dense access, for example
                // 1000 lines without gaps, at a single interval instead of 1000.
                if (!out->empty() && out->back().hi == lo)
                    out->back().hi = lo + k;
                else
                    out->push_back({lo, lo + k});
            });
    }
};

// One entry of the run's access history. `job` is the command id, the same number that syncs refer
// to.
struct Access {
    int unit;
    int64_t job;
    bool write;
    std::vector<Interval> spans; // sorted, merged
};

// Sorts by start, drops empty ranges and joins those that overlap or touch: [8, 24), [0, 16), [24,
// 32) becomes [0, 32). The output is ascending with gaps between entries, which is the
// precondition of overlaps.
void normalise(std::vector<Interval> *v) {
    std::sort(v->begin(), v->end(), [](const Interval &a, const Interval &b) { return a.lo < b.lo; });
    std::vector<Interval> out;
    for (const Interval &i : *v) {
        if (i.hi <= i.lo)
            continue;
        if (!out.empty() && i.lo <= out.back().hi)
            out.back().hi = std::max(out.back().hi, i.hi);
        else
            out.push_back(i);
    }
    v->swap(out);
}

// Walks both lists once, always dropping the interval that ends first, so the cost is the sum of
// the lengths and not their product. This gives the right answer only for lists that normalise has
// prepared.
bool overlaps(const std::vector<Interval> &a, const std::vector<Interval> &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].hi <= b[j].lo)
            ++i;
        else if (b[j].hi <= a[i].lo)
            ++j;
        else
            return true;
    }
    return false;
}

const char *cmdName(const npu_sim::Cmd &c) {
    switch (c.cmd_case()) {
    case npu_sim::Cmd::kSync: return "SYNC";
    case npu_sim::Cmd::kLd: return "LD";
    case npu_sim::Cmd::kSt: return "ST";
    case npu_sim::Cmd::kMv: return "MV";
    case npu_sim::Cmd::kWarp: return "WARP";
    case npu_sim::Cmd::kRemap: return "REMAP";
    case npu_sim::Cmd::kBlend: return "BLEND";
    case npu_sim::Cmd::kCcm: return "CCM";
    case npu_sim::Cmd::kFetch: return "FETCH";
    case npu_sim::Cmd::kConv: return "CONV";
    case npu_sim::Cmd::kItp: return "ITP";
    case npu_sim::Cmd::kYdrc: return "YDRC";
    default: return "an empty command";
    }
}


// A lookup curve as a table slot holds it.
struct Curve {
    // Slot messages test for a negative value to tell "no table" from "another table".
    int type = -1; // -1: the slot is empty
    std::vector<int32_t> data;
    std::vector<uint32_t> step;
    std::vector<int32_t> start;
    // Compares the full contents. A command that does not load a table is accepted only when the
    // slot already holds exactly the curve it describes.
    bool operator==(const Curve &o) const {
        return type == o.type && data == o.data && step == o.step && start == o.start;
    }
};

// The four FMA table slots of each DMA unit (3 and 4), kept from run to run.
Curve g_slots[2][4];

// The DRC table of each convolution unit (0 and 1), kept from run to run.
Curve g_convTables[2];

// The built-in curves: 17 breakpoints, 16 entries a segment.
Curve builtIn(int type) {
    // Breakpoints in units of the function's argument, denser around zero where tanh bends most.
    static const double tanhX[17] = {-16, -11.02444, -9.349832844, -7.646903444, -5.873011088,
                                     -3.8921362464, -2, -1, 0, 1, 2, 3.8921362464, 5.873011088,
                                     7.646903444, 9.349832844, 11.02444, 16};
    // The repeated 32s make the last six segments zero wide. They fill up the 16 segments, and the
    // step rule below treats their width of zero apart.
    static const double expX[17] = {0, 1.011, 2.022, 3.033, 4.044, 5.055, 6.066, 7.077, 8.673,
                                    12.333, 32, 32, 32, 32, 32, 32, 32};
    const bool th = type == npu_sim::TANH;
    const double *x = th ? tanhX : expX;
    Curve c;
    c.type = type;
    // 16 segments of 16 entries plus one closing entry, so that the last segment also has a right
    // neighbour to interpolate towards.
    c.data.resize(257);
    for (int i = 0; i < 16; ++i) {
        double d = x[i + 1] - x[i];
        // Converts a breakpoint to index units, 2048 per unit of x, shifted by 32768 for tanh so
        // that x = -16 lands at 0. For exp, x = 1.011 gives 0.5 + 2070.528, stored as 2071, and x
        // = 32 would give 65536 and is held at 65535.
        c.start.push_back(static_cast<int32_t>(std::min(0.5 + 2048 * x[i] + (th ? 32768 : 0), 65535.0)));
        // Scaled so that a whole segment covers 16 entries: it is 2048 * d index units wide, and
        // 2048 * d * 2^25 / d = 16 * 2^32. With d = 1 an index 1024 past the start gives 2^35,
        // entry 8. A zero-wide segment takes the largest step, which avoids the division by zero.
        c.step.push_back(d == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(33554432.0 / d));
        for (int j = 0; j < 16; ++j) {
            double v = x[i] + j * d / 16;
            // Tanh is stored around 32768 and capped at 65535, so the table value of tanh(0) is
            // 32768. Exp holds e^-v scaled to 65535 and rounded, so it starts at 65535 and falls.
            c.data[16 * i + j] = th ? static_cast<int32_t>(std::min(32768 + 32768 * std::tanh(v), 65535.0))
                                    : static_cast<int32_t>(0.5 + 65535 * std::exp(-v));
        }
    }
    c.data[256] = th ? 65535 : 0;
    return c;
}

// u (0..65535) through the curve: the segment whose start is the last at or
// below u, the entry (u - start) * step / 2^32 in it, linear between
// entries with the 16 bits below.
int64_t applyCurve(const Curve &c, int64_t u) {
    // The scan does not need sorted starts; with equal starts the later segment wins. An index
    // below all starts stays in segment 0, and the clamp of u - base to zero then gives that
    // segment's first entry.
    int k = 0;
    for (int i = 0; i < static_cast<int>(c.start.size()); ++i)
        if (c.start[i] <= u)
            k = i;
    int64_t base = c.start.empty() ? 0 : c.start[k];
    // A step list shorter than the start list counts as step 0, which pins the result to the
    // segment's first entry.
    uint64_t t = static_cast<uint64_t>(std::max<int64_t>(0, u - base)) *
                 (k < static_cast<int>(c.step.size()) ? c.step[k] : 0);
    // Capped at 16, the first entry of the next segment; the fraction is then zero so that nothing
    // beyond it is mixed in.
    uint64_t j = std::min<uint64_t>(16, t >> 32);
    int64_t frac = j == 16 ? 0 : static_cast<int64_t>((t >> 16) & 0xFFFF);
    size_t idx = std::min<size_t>(256, static_cast<size_t>(16 * k) + j);
    // A missing entry reads as 0, and a missing right neighbour repeats the left one, so a short
    // table never reads past its end.
    int64_t a = idx < c.data.size() ? c.data[idx] : 0;
    int64_t b = idx + 1 < c.data.size() ? c.data[idx + 1] : a;
    // Half way between 100 and 200, frac 0x8000, gives 150. The shift rounds down, so a falling
    // step of -3 at the same fraction contributes -2, not -1.
    return a + (((b - a) * frac) >> 16);
}

// The state of one execution. It keeps references to the model and the OCM buffer, and its queues
// and FETCH records point into the model, so both must outlive it unchanged in layout.
class Run {
public:
    Run(const npu_sim::VortexModel &model, std::vector<uint8_t> &ocm, Window w, bool strict,
        Outcome *out)
        : model_(model), ocm_(ocm), window_(w), strict_(strict), out_(out) {
        // Command ids are never negative, so -1 means that a unit has not yet synced with any job
        // of another.
        for (auto &k : known_)
            k.fill(-1);
    }

    void go();

private:
    struct Queue {
        std::vector<const npu_sim::Cmd *> cmds;
        size_t cursor = 0;
        // Id of the latest finished command that is not a sync. Syncs wait on this value; a
        // finished sync moves the cursor but leaves it alone.
        int64_t lastJob = -1;
        // known-vector of the unit after each executed command, by job id
        std::vector<std::pair<int64_t, std::array<int64_t, kUnits>>> snaps;
    };

    void execSync(int unit, const npu_sim::Cmd &c);
    void execDma(int unit, const npu_sim::Cmd &c);
    void execWarp(int unit, const npu_sim::Cmd &c);
    void execBlend(int unit, const npu_sim::Cmd &c);
    void execFetch(int unit, const npu_sim::Cmd &c);
    void execConv(int unit, const npu_sim::Cmd &c);
    std::vector<uint8_t> runFma(int unit, int64_t job, const npu_sim::FMASubIP &f, const std::vector<Region> &own);
    std::vector<uint8_t> readTile(const Region &r, int64_t lines, int64_t bytes, const char *what);
    Region resolve(const npu_sim::Detail &d, bool ddr, const char *what);
    void note(int unit, int64_t job, bool write, const Region &r);

    const npu_sim::VortexModel &model_;
    // Regions keep raw pointers into this buffer, so it must not be resized while a run is under
    // way.
    std::vector<uint8_t> &ocm_;
    Window window_;
    bool strict_;
    Outcome *out_;
    Queue q_[kUnits];
    // known_[u][v] is the highest job id of unit v that unit u can rely on as finished. It only
    // grows, through execSync and through u's own commands.
    std::array<int64_t, kUnits> known_[kUnits];
    // Holds each access of the run, never trimmed; note scans it in full for each new one, so its
    // cost grows with the square of the number of accesses.
    std::vector<Access> history_;
    DdrMaps maps_;
    uint64_t bytes_ = 0; // bytes moved by the current command
    // Pointers into the model, null until the unit's first FETCH. go lets only units 0 and 1 run
    // FETCH and CONV, which keeps the index in range.
    const npu_sim::FetchCmd *fetch_[2] = {}; // each convolution unit's latest FETCH
};

// Turns a descriptor into a Region with host pointers, or throws. Sign, size and address checks
// come before any pointer is formed, so the users of a Region need only keep to its `chunks` and
// `subsize`. `what` names the command in messages, and `ddr` chooses between DDR offsets and
// window-relative OCM addresses.
Region Run::resolve(const npu_sim::Detail &d, bool ddr, const char *what) {
    if (d.has_fbc() || d.has_fbdc())
        fail(kBadModel, "%s: compressed frame buffers are not simulated", what);
    Region r;
    // Signs are checked while the fields are still signed; after the cast a negative size would
    // look like a huge one.
    if (d.subsize() < 0)
        fail(kBadModel, "%s: negative subsize %d", what, d.subsize());
    r.subsize = static_cast<uint64_t>(d.subsize());
    // More steps than counts are allowed: the surplus steps are ignored, since a level exists only
    // where a count is given.
    if (d.times_size() > d.step_size())
        fail(kBadModel, "%s: %d repetition counts but %d steps", what, d.times_size(), d.step_size());
    // Grows to one past the last byte reached, counted from the first. Subsize 64 with steps {128,
    // 4096} and times {4, 2} gives 64 + 3 * 128 + 1 * 4096 = 4544.
    uint64_t extent = r.subsize;
    r.chunks = 1;
    for (int i = 0; i < d.times_size(); ++i) {
        if (d.times(i) < 0 || d.step(i) < 0)
            fail(kBadModel, "%s: negative step or count at level %d", what, i);
        r.steps.push_back(static_cast<uint64_t>(d.step(i)));
        r.times.push_back(static_cast<uint64_t>(d.times(i)));
        r.chunks *= r.times.back();
        // With a count of zero, times - 1 would wrap to a huge unsigned number; the access is made
        // empty after the loop instead.
        if (r.times.back() > 0)
            extent += r.steps.back() * (r.times.back() - 1);
        // Tested at each level and not once at the end, so the running product is still small when
        // the next 31-bit count multiplies it and cannot wrap in 64 bits.
        if (r.chunks > kMaxChunks || extent > kMaxExtent)
            fail(kBadModel, "%s: access too large", what);
    }
    // An access without bytes is legal. It gets no chunks and needs no room, yet must still name
    // an address.
    if (r.chunks == 0 || r.subsize == 0) {
        r.chunks = 0;
        extent = 0;
    }
    // The extent alone does not bound the payload, because steps may be smaller than the chunk: a
    // step of 0 repeated a million times with 1024-byte chunks spans 1 KiB but would copy 1 GiB.
    if (r.chunks * r.subsize > kMaxExtent)
        fail(kBadModel, "%s: access too large", what);
    std::vector<uint64_t> addrs;
    if (d.addr_size() > 0) {
        // When the 64-bit list is filled, the old 32-bit list is not looked at.
        for (uint64_t a : d.addr())
            addrs.push_back(a);
    } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // A negative value becomes a huge unsigned address here and is refused by the range check
        // further down.
        for (int32_t a : d.__deprecated__addr()) // the old 32-bit form, sign-extended
            addrs.push_back(static_cast<uint64_t>(static_cast<int64_t>(a)));
#pragma GCC diagnostic pop
    }
    if (addrs.empty())
        fail(kBadModel, "%s: no address", what);
    std::vector<uint64_t> lens;
    if (addrs.size() == 1) {
        // A single address needs no size of its own: its block is as long as the extent, and any
        // block sizes in the descriptor are ignored.
        lens.push_back(extent);
    } else {
        if (d.addrsize_size() != static_cast<int>(addrs.size()))
            fail(kBadModel, "%s: %zu addresses but %d sizes", what, addrs.size(), d.addrsize_size());
        uint64_t total = 0;
        for (int32_t s : d.addrsize()) {
            if (s < 0)
                fail(kBadModel, "%s: negative block size", what);
            lens.push_back(static_cast<uint64_t>(s));
            total += static_cast<uint64_t>(s);
        }
        // The blocks together must cover the extent, or eachPiece would run out of segments and
        // leave part of a chunk untouched. Surplus room is fine.
        if (total < extent)
            fail(kBadAddr, "%s: the access needs %llu bytes, its blocks hold %llu", what,
                 static_cast<unsigned long long>(extent), static_cast<unsigned long long>(total));
    }
    for (size_t i = 0; i < addrs.size(); ++i) {
        uint64_t a = addrs[i], len = lens[i];
        // Bounding both numbers first keeps the sums with the DDR base and the window base below
        // from wrapping.
        if (a > (1ull << 40) || len > kMaxExtent)
            fail(kBadAddr, "%s: address 0x%llx out of range", what, static_cast<unsigned long long>(a));
        if (ddr) {
            uint64_t phys = a + kDdrBase;
            // Empty blocks are not mapped and keep a null pointer; they stay in the list so that
            // the blocks remain in descriptor order.
            uint8_t *p = len ? maps_.map(phys, len) : nullptr;
            if (len && !p)
                fail(kBadAddr, "%s: DDR 0x%llx + %llu is not inside one block of contiguous memory",
                     what, static_cast<unsigned long long>(phys), static_cast<unsigned long long>(len));
            r.segs.push_back({p, len, phys});
        } else {
            // Addresses count from the window's start and may not leave it, even where the OCM
            // buffer goes on. With base 0x200000, address 0x1000 is byte 0x201000 of the buffer.
            // The buffer must cover base plus size.
            if (a + len > window_.size)
                fail(kBadAddr, "%s: OCM 0x%llx + %llu is past the window of 0x%x bytes", what,
                     static_cast<unsigned long long>(a), static_cast<unsigned long long>(len),
                     window_.size);
            r.segs.push_back({ocm_.data() + window_.base + a, len, kOcmKey + window_.base + a});
        }
    }
    return r;
}

// Adds an access to the history and compares it with those before it. A conflict needs another
// unit, at least one write, no sync that covers the earlier job, and a shared byte. The exec
// methods call it for their reads first and then for their writes, before they move the data.
void Run::note(int unit, int64_t job, bool write, const Region &r) {
    Access acc{unit, job, write, {}};
    r.intervals(&acc.spans);
    normalise(&acc.spans);
    // Counts payload and not distinct bytes: a chunk visited twice counts twice in the cycle
    // charge.
    bytes_ += r.chunks * r.subsize;
    for (const Access &h : history_) {
        // Commands of one unit run in queue order and need no sync between them, and two reads do
        // not disturb each other.
        if (h.unit == unit || (!h.write && !write))
            continue;
        // The earlier job is covered when this unit has synced with that unit up to its id or a
        // later one. This relies on ids that rise along each unit's queue.
        if (h.job <= known_[unit][h.unit])
            continue;
        if (overlaps(h.spans, acc.spans)) {
            // Counts one per conflicting pair of accesses, however many bytes they share. Outside
            // strict mode the run goes on.
            ++out_->hazards;
            KZ_SYS_LogPrint_Ex(4, "NPU-SIM", 6,
                               "hazard: unit %d job %lld %s bytes unit %d job %lld %s without a sync\n",
                               unit, static_cast<long long>(job), write ? "writes" : "reads",
                               h.unit, static_cast<long long>(h.job), h.write ? "wrote" : "read");
            if (strict_)
                fail(kBadModel, "hazard: unit %d job %lld against unit %d job %lld", unit,
                     static_cast<long long>(job), h.unit, static_cast<long long>(h.job));
        }
    }
    // Stored after the scan, so an access is not compared with itself.
    history_.push_back(std::move(acc));
}

// Takes over what the named units had finished and knew at that point. go calls it only once the
// awaited jobs are done. Knowledge passes on: if unit 2 synced with job 5 of unit 3 and then ran
// job 6, a unit that syncs with job 6 of unit 2 also learns about job 5 of unit 3.
void Run::execSync(int unit, const npu_sim::Cmd &c) {
    for (const npu_sim::SyncEU &e : c.sync().sync_eus()) {
        int v = e.eu_idx();
        // Entries with an index out of range carry no knowledge and are passed over.
        if (v < 0 || v >= kUnits)
            continue;
        known_[unit][v] = std::max<int64_t>(known_[unit][v], e.sync_id());
        const Queue &q = q_[v];
        const std::array<int64_t, kUnits> *best = nullptr;
        // Picks the latest snapshot not newer than the awaited id. The other unit may already have
        // run ahead, and using its present state would hide a hazard the sync does not cover.
        for (const auto &s : q.snaps)
            if (s.first <= e.sync_id())
                best = &s.second;
        // An element-wise maximum, so a sync with an old job never takes back knowledge gained
        // earlier.
        if (best)
            for (int w = 0; w < kUnits; ++w)
                known_[unit][w] = std::max(known_[unit][w], (*best)[w]);
    }
}

bool hasStages(const npu_sim::DMAStream &s) { return s.sub_ips_size() > 0; }


// Zero marks a mode without a known width; callers must refuse it before they divide by the width
// or call elementAt.
int bitTypeBytes(int mode) {
    switch (mode) {
    case npu_sim::UINT8:
    case npu_sim::INT8: return 1;
    case npu_sim::UINT16:
    case npu_sim::INT16: return 2;
    case npu_sim::FLOAT32: return 4;
    default: return 0;
    }
}

// Reads element i, counted in elements and not bytes, as a float; 16-bit values lie low byte first
// and fit a float exactly. Any mode not listed is read as a 4-byte float, so the mode must have
// been checked through bitTypeBytes.
float elementAt(const std::vector<uint8_t> &b, size_t i, int mode) {
    switch (mode) {
    case npu_sim::UINT8: return b[i];
    case npu_sim::INT8: return static_cast<int8_t>(b[i]);
    case npu_sim::UINT16: return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    case npu_sim::INT16: return static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    default: {
        float f;
        std::memcpy(&f, &b[4 * i], 4);
        return f;
    }
    }
}

// Writes a result in the result's mode. Floats are stored bit for bit, NaN included; for integers
// the value is clamped to the type's range and cut toward zero, so as INT8 -200.7 becomes -128 and
// as UINT8 3.9 becomes 3.
void putElement(std::vector<uint8_t> &b, size_t i, int mode, float v) {
    if (mode == npu_sim::FLOAT32) {
        std::memcpy(&b[4 * i], &v, 4);
        return;
    }
    double lo = 0, hi = 255;
    if (mode == npu_sim::INT8)
        lo = -128, hi = 127;
    else if (mode == npu_sim::UINT16)
        hi = 65535;
    else if (mode == npu_sim::INT16)
        lo = -32768, hi = 32767;
    // NaN is singled out first and stored as 0. After the clamp the value fits the type,
    // infinities included, so the integer cast below is well defined.
    double t = std::isnan(v) ? 0.0 : std::trunc(std::max(lo, std::min(hi, double(v))));
    int64_t x = static_cast<int64_t>(t);
    if (bitTypeBytes(mode) == 1) {
        b[i] = static_cast<uint8_t>(x);
    } else {
        b[2 * i] = static_cast<uint8_t>(x);
        b[2 * i + 1] = static_cast<uint8_t>(x >> 8);
    }
}

// The FMA stage: operand channels read through their own descriptors, the
// crossbar evaluated per element in single precision, the result in the
// result's data mode.
std::vector<uint8_t> Run::runFma(int unit, int64_t job, const npu_sim::FMASubIP &f,
                                 const std::vector<Region> &own) {
    if (f.compare_size() > 0)
        fail(kBadModel, "FMA: compares are not simulated");
    // The statistics unit: `times` reductions of shape[0] consecutive
    // elements each of what reaches FMA1_l.
    const npu_sim::Stats &st = f.stats();
    // Both stay zero without a statistics unit, and `reductions` then serves as the test for
    // whether one is in use.
    size_t perReduction = 0, reductions = 0;
    if (f.has_stats()) {
        if (st.input() != npu_sim::Stats::FMA1)
            fail(kBadModel, "FMA: statistics of input %d are not simulated", st.input());
        if (st.method() == npu_sim::Stats::EQUAL_VALUE || st.method() < 0 || st.method() > 5)
            fail(kBadModel, "FMA: statistics method %d is not simulated", st.method());
        if (st.shape_size() < 2 || st.shape(1) != 1)
            fail(kBadModel, "FMA: statistics of %d channels are not simulated",
                 st.shape_size() < 2 ? -1 : st.shape(1));
        // Each factor is limited and then the product, so the channels never have to deliver more
        // than 2^20 elements for the statistics.
        if (st.shape(0) < 1 || st.shape(0) > (1 << 20) || st.times() < 1 || st.times() > 65536 ||
            static_cast<int64_t>(st.shape(0)) * st.times() > (1 << 20))
            fail(kBadModel, "FMA: %d statistics of %d elements", st.times(), st.shape(0));
        const npu_sim::BroadInfo &bi = st.broad_info();
        if (st.has_res_info() || st.has_to_addr() || st.offset_size() > 0 || bi.window_num() ||
            bi.window_stride() || bi.window_length() || bi.line_repeat_num() || bi.pixel_repeat_num())
            fail(kBadModel, "FMA: the statistics unit's own output, offsets and broadcasts are not simulated");
        perReduction = static_cast<size_t>(st.shape(0));
        reductions = static_cast<size_t>(st.times());
    }
    const Curve *curve = nullptr;
    bool signedIndex = false; // the index -32768..32767, offset by 32768 into the table
    if (f.has_drc_set()) {
        const npu_sim::DrcSet &g = f.drc_set();
        if (g.drc_datas_size() != 1)
            fail(kBadModel, "FMA: a lookup curve with %d tables", g.drc_datas_size());
        auto set = [](const google::protobuf::RepeatedField<int32_t> &v) {
            return std::any_of(v.begin(), v.end(), [](int32_t x) { return x != 0; });
        };
        if (set(g.select()) || set(g.output_sign()) || f.idrc_exp_offset() != 0)
            fail(kBadModel, "FMA: curve select, signed curve values and exponent offsets are not simulated");
        // Without any sign flag the index is unsigned. All flags must agree, since a single table
        // is looked up with a single index rule.
        signedIndex = g.input_sign_size() > 0 && g.input_sign(0) != 0;
        for (int32_t x : g.input_sign())
            if ((x != 0) != signedIndex)
                fail(kBadModel, "FMA: input signs differ between curves");
        // The slot array has rows for units 3 and 4 only, and this keeps `unit - 3` inside it.
        if (unit != 3 && unit != 4)
            fail(kBadModel, "FMA: lookup curves on unit %d", unit);
        if (g.lut_index() < 0 || g.lut_index() > 3)
            fail(kBadModel, "FMA: table slot %d", g.lut_index());
        const npu_sim::DrcData &d = g.drc_datas(0);
        // The curve the stage describes, built in full even when it is not loaded, because it must
        // then be compared with the slot.
        Curve want;
        if (d.lut_type() == npu_sim::EXP || d.lut_type() == npu_sim::TANH) {
            want = builtIn(d.lut_type());
        } else if (d.lut_type() == npu_sim::INVALID) {
            // These limits are what applyCurve addresses: 16 segments, 16 entries in each and the
            // closing one. Shorter lists are accepted.
            if (d.lut_data_size() > 257 || d.step_size() > 16 || d.start_size() > 16)
                fail(kBadModel, "FMA: a table of %d entries, %d steps and %d starts", d.lut_data_size(),
                     d.step_size(), d.start_size());
            want.type = d.lut_type();
            want.data.assign(d.lut_data().begin(), d.lut_data().end());
            want.step.assign(d.step().begin(), d.step().end());
            want.start.assign(d.start().begin(), d.start().end());
        } else {
            fail(kBadModel, "FMA: lookup curve type %d is not simulated", d.lut_type());
        }
        Curve &slot = g_slots[unit - 3][g.lut_index()];
        // A stage either loads its curve or relies on an earlier load, possibly from an earlier
        // run. In the second case the slot must hold the same curve; otherwise the run fails
        // instead of using whatever is there.
        if (g.lut_replace() != 0)
            slot = want;
        else if (!(slot == want))
            fail(kBadModel, "FMA: table slot %d of unit %d holds %s, not the stage's curve", g.lut_index(),
                 unit, slot.type < 0 ? "no table" : "another table");
        curve = &slot;
    }
    if (f.input_stream_size() > 4)
        fail(kBadModel, "FMA: %d input streams", f.input_stream_size());
    const int outMode = f.res_info().data_mode();
    const int outBytes = bitTypeBytes(outMode);
    if (outBytes == 0)
        fail(kBadModel, "FMA: result data mode %d", outMode);
    if (f.res_info().data_num() < 0 || f.res_info().data_num() > 65536)
        fail(kBadModel, "FMA: %d result elements", f.res_info().data_num());
    // A missing count means as many results as fill 32 bytes: 32 of one byte, 16 of two bytes or 8
    // floats.
    const size_t n = f.res_info().data_num() > 0 ? static_cast<size_t>(f.res_info().data_num())
                                                  : static_cast<size_t>(32 / outBytes);
    // Elements the channels deliver: the statistics' input, else one per result.
    const size_t m = reductions ? std::max(n, perReduction * reductions) : n;
    std::vector<float> ch[4];
    bool used[4] = {};
    for (int j = 0; j < f.input_stream_size(); ++j) {
        const npu_sim::InputStream &s = f.input_stream(j);
        // Channels 0 to 2 with a descriptor have a read channel of their own
        // and are read through it, whatever their split mark. The fourth
        // channel has no read channel (its descriptor is not read), and
        // neither has a channel without a descriptor: marked -1 they are
        // idle, otherwise they take split_details elements of the command's
        // own stream.
        const bool split = j == 3 || (!s.has_from_ocm() && !s.has_from_ddr());
        if (split && s.split_details() == -1)
            continue;
        // A channel fed from the command's own stream needs a positive element count and a source
        // on the command itself.
        if (split && (s.split_details() <= 0 || own.empty()))
            fail(kBadModel, "FMA: channel %d takes %d elements of the command's stream", j, s.split_details());
        const int mode = s.data_mode(), w = bitTypeBytes(mode);
        if (w == 0)
            fail(kBadModel, "FMA: channel %d data mode %d", j, mode);
        const npu_sim::BroadInfo &bi = s.broad_info();
        if (bi.window_num() || bi.window_stride() || bi.window_length() || bi.line_repeat_num())
            fail(kBadModel, "FMA: window broadcasts are not simulated");
        if (bi.pixel_repeat_num() < 0 || bi.pixel_repeat_num() > 65536)
            fail(kBadModel, "FMA: channel %d repeats each element %d times", j, bi.pixel_repeat_num());
        std::vector<Region> from = own;
        // An OCM descriptor wins over a DDR one when both are given; the second argument of
        // resolve follows from the same test.
        if (!split)
            from = {resolve(s.has_from_ocm() ? s.from_ocm() : s.from_ddr(), !s.has_from_ocm(), "FMA")};
        std::vector<uint8_t> bytes;
        for (const Region &r : from) {
            // The channel's descriptors are not known to execDma, so its reads are noted here
            // under the same job id. That puts them into both the hazard check and the cycle
            // charge.
            note(unit, job, false, r);
            size_t at = bytes.size();
            bytes.resize(at + r.chunks * r.subsize);
            for (uint64_t k = 0; k < r.chunks; ++k)
                r.read(k, bytes.data() + at + k * r.subsize);
        }
        // Keeps only the leading split_details elements of the stream. The minimum prevents
        // growth, so a short stream is not padded with zeros but fails the count check below.
        if (split)
            bytes.resize(std::min(bytes.size(), static_cast<size_t>(s.split_details()) * static_cast<size_t>(w)));
        // Each stored element serves this many neighbours: with a repeat of 4, elements 0 to 3 of
        // the channel all read stored element 0.
        const size_t repeat = bi.pixel_repeat_num() > 0 ? static_cast<size_t>(bi.pixel_repeat_num()) : 1;
        const size_t elems = bytes.size() / static_cast<size_t>(w);
        // The channel must cover the larger of the result count and the statistics' input. With 8
        // results and 4 reductions of 16 elements it has to deliver 64.
        if (elems * repeat < m)
            fail(kBadModel, "FMA: channel %d holds %zu elements for %zu", j, elems * repeat, m);
        ch[j].resize(m);
        for (size_t i = 0; i < m; ++i)
            ch[j][i] = elementAt(bytes, i / repeat, mode);
        used[j] = true;
    }
    // The wiring: the last entry for an input wins.
    struct Wire {
        // One source per crossbar input: either a constant or the number of another output in
        // `from`. An input that stays unset is an error only when the evaluation reaches it.
        bool set = false, isConst = false;
        int from = 0;
        float value = 0;
    } wires[9];
    for (const npu_sim::CrossBar &c : f.crossbar_list()) {
        if (c.left() < 0 || c.left() > 8)
            fail(kBadModel, "FMA: crossbar input %d", c.left());
        Wire &w = wires[c.left()];
        w.set = true;
        w.isConst = c.right() == npu_sim::CrossBar::Const;
        if (w.isConst) {
            if (c.const_data_size() == 0)
                fail(kBadModel, "FMA: a constant without a value");
            // Only the first value of the constant list is used, for all elements.
            w.value = c.const_data(0);
        } else {
            w.from = c.right();
        }
    }
    if (!wires[npu_sim::CrossBar::FMA0_l].set)
        fail(kBadModel, "FMA: nothing feeds the result");
    std::vector<uint8_t> out(n * static_cast<size_t>(outBytes));
    std::vector<float> stats;
    // The element being evaluated, shared by reference with the two functions below. The
    // statistics loop and the result loop both set it before they ask for an input; it must stay
    // declared outside of them.
    size_t i = 0;
    // Declared ahead of its body because source and input call each other.
    std::function<float(int, int)> input;
        // Computes the value of one crossbar output for element i by following the wires back to
        // channels, constants, statistics or the table. Nothing is cached: an output that feeds
        // two inputs is evaluated twice.
        std::function<float(int, int)> source = [&](int r, int depth) -> float {
            // Wires may form a ring, for example Add feeding Add0. The depth grows by one per
            // wire, so a ring ends in an error instead of endless recursion.
            if (depth > 16)
                fail(kBadModel, "FMA: the crossbar loops");
            switch (r) {
            case npu_sim::CrossBar::Ch0:
            case npu_sim::CrossBar::Ch1:
            case npu_sim::CrossBar::Ch2:
            case npu_sim::CrossBar::Ch3:
                // The channel enumerators double as indices into `ch` and `used`, so they must
                // keep the values 0 to 3.
                if (!used[r])
                    fail(kBadModel, "FMA: channel %d is not read", r);
                return ch[r][i];
            case npu_sim::CrossBar::Add: return input(npu_sim::CrossBar::Add0, depth) + input(npu_sim::CrossBar::Add1, depth);
            case npu_sim::CrossBar::Sub: return input(npu_sim::CrossBar::Add0, depth) - input(npu_sim::CrossBar::Add1, depth);
            case npu_sim::CrossBar::Mult: return input(npu_sim::CrossBar::Mult0, depth) * input(npu_sim::CrossBar::Mult1, depth);
            case npu_sim::CrossBar::Square: {
                // Reads only Mult0, so Mult1 may stay unconnected for a square.
                float a = input(npu_sim::CrossBar::Mult0, depth);
                return a * a;
            }
            // A zero divisor gives infinity or NaN, as IEEE floats do; putElement then stores a
            // range limit or 0 for integer results.
            case npu_sim::CrossBar::Div: return input(npu_sim::CrossBar::Div0, depth) / input(npu_sim::CrossBar::Div1, depth);
            case npu_sim::CrossBar::Stats:
                // Result i takes reduction i, so there must be at least as many reductions as
                // results that read them. This also stops statistics fed by themselves: during
                // reduction r only r values exist while i is already r or more.
                if (i >= stats.size())
                    fail(kBadModel, "FMA: result %zu reads statistic %zu of %zu", i, i, stats.size());
                return stats[i];
            case npu_sim::CrossBar::Drc: {
                if (!curve)
                    fail(kBadModel, "FMA: the lookup curve is fed without a table");
                float u = input(npu_sim::CrossBar::IDRC, depth);
                const double lo = signedIndex ? -32768.0 : 0.0;
                // The input is clamped to the 65536 index values, cut toward zero, then shifted to
                // start at 0. Signed, -100.6 becomes -100 and looks up index 32668; NaN counts as
                // 0, which is index 32768 there.
                double x = std::isnan(u) ? 0.0 : std::trunc(std::max(lo, std::min(lo + 65535.0, double(u))));
                return static_cast<float>(applyCurve(*curve, static_cast<int64_t>(x - lo)));
            }
            default: fail(kBadModel, "FMA: crossbar source %d is not simulated", r);
            }
        };
        input = [&](int l, int depth) -> float {
            const Wire &w = wires[l];
            if (!w.set)
                fail(kBadModel, "FMA: crossbar input %d is not connected", l);
            return w.isConst ? w.value : source(w.from, depth + 1);
        };
    // Runs in full before the first result, because any result may read the finished statistics.
    if (reductions) {
        if (!wires[npu_sim::CrossBar::FMA1_l].set)
            fail(kBadModel, "FMA: nothing feeds the statistics");
        // A scale of zero is taken as not given and leaves the values unscaled.
        const float scale = st.scale() != 0 ? st.scale() : 1.0f;
        const int method = st.method();
        for (size_t r = 0; r < reductions; ++r) {
            float acc = 0;
            size_t at = 0;
            for (size_t k = 0; k < perReduction; ++k) {
                // Reductions take consecutive, non-overlapping runs: with 16 elements each,
                // reduction 2 covers elements 32 to 47.
                i = r * perReduction + k;
                float v = input(npu_sim::CrossBar::FMA1_l, 0);
                if (st.abs() & 1)
                    v = std::fabs(v);
                // Sums add up from zero; for the others the first element seeds the extreme, so
                // all-negative input works for a maximum. The comparisons are strict, so on a tie
                // the first position stays: 3, 7, 7 gives ARGMAX 1.
                if (method == npu_sim::Stats::SUM) {
                    acc += v;
                } else if (k == 0 || ((method == npu_sim::Stats::MAX || method == npu_sim::Stats::ARGMAX)
                                          ? v > acc
                                          : v < acc)) {
                    acc = v;
                    at = k;
                }
            }
            const bool arg = method == npu_sim::Stats::ARGMAX || method == npu_sim::Stats::ARGMIN;
            // Positions are counted from the start of their own reduction and are not multiplied
            // by the scale.
            stats.push_back(arg ? static_cast<float>(at) : acc * scale);
        }
    }
    for (i = 0; i < n; ++i)
        putElement(out, i, outMode, input(npu_sim::CrossBar::FMA0_l, 0));
    return out;
}

// Works in three phases: pick the descriptors by command kind, resolve and note them, then move
// the data. Without stages, or with a lone FMA, the data is one string of bytes; with any other
// stages it is a list of lines handed from stage to stage through runStage.
void Run::execDma(int unit, const npu_sim::Cmd &c) {
    const npu_sim::Detail *src = nullptr, *uvSrc = nullptr, *dst = nullptr, *uvDst = nullptr;
    bool srcDdr = false, dstDdr = false;
    const npu_sim::DMAStream *stream = nullptr;
    switch (c.cmd_case()) {
    case npu_sim::Cmd::kLd: {
        const npu_sim::LdCmd &ld = c.ld();
        if (ld.has_var_from_ddr() || ld.has_var_to_ocm())
            fail(kBadModel, "LD: runtime-bound regions are not simulated");
        srcDdr = true;
        if (ld.has_from_ddr())
            src = &ld.from_ddr();
        if (ld.has_uv_from_ddr())
            uvSrc = &ld.uv_from_ddr();
        // OCM is preferred when an LD names both kinds of destination. The chroma destination is
        // taken from the same memory as the luma one, since one flag covers both.
        if (ld.has_to_ocm()) {
            dst = &ld.to_ocm();
            if (ld.has_uv_to_ocm())
                uvDst = &ld.uv_to_ocm();
        } else if (ld.has_to_ddr()) {
            dst = &ld.to_ddr();
            dstDdr = true;
            if (ld.has_uv_to_ddr())
                uvDst = &ld.uv_to_ddr();
        }
        stream = &ld.dma_stream();
        break;
    }
    case npu_sim::Cmd::kSt: {
        const npu_sim::StCmd &st = c.st();
        if (st.has_from_ocm())
            src = &st.from_ocm();
        if (st.has_uv_from_ocm())
            uvSrc = &st.uv_from_ocm();
        dstDdr = true;
        if (st.has_to_ddr())
            dst = &st.to_ddr();
        if (st.has_uv_to_ddr())
            uvDst = &st.uv_to_ddr();
        stream = &st.dma_stream();
        break;
    }
    // go sends only LD, ST and MV here, so what is left is MV, with both ends in OCM.
    default: {
        const npu_sim::MvCmd &mv = c.mv();
        if (mv.has_from_ocm())
            src = &mv.from_ocm();
        if (mv.has_uv_from_ocm())
            uvSrc = &mv.uv_from_ocm();
        if (mv.has_to_ocm())
            dst = &mv.to_ocm();
        if (mv.has_uv_to_ocm())
            uvDst = &mv.uv_to_ocm();
        stream = &mv.dma_stream();
        break;
    }
    }
    const char *name = cmdName(c);
    // The source may be missing, since an FMA can read everything through its channels; a
    // destination is always required.
    if (!dst)
        fail(kBadModel, "%s: no destination", name);
    if (uvSrc && !src)
        fail(kBadModel, "%s: a chroma source without a luma source", name);
    // Luma comes first and chroma second in both lists. The byte copy and the line pipeline both
    // depend on this order to match sources with destinations.
    std::vector<Region> ins, outs;
    if (src)
        ins.push_back(resolve(*src, srcDdr, name));
    if (uvSrc)
        ins.push_back(resolve(*uvSrc, srcDdr, name));
    outs.push_back(resolve(*dst, dstDdr, name));
    if (uvDst)
        outs.push_back(resolve(*uvDst, dstDdr, name));
    bytes_ = 0;
    for (const Region &r : ins)
        note(unit, c.id(), false, r);
    for (const Region &r : outs)
        note(unit, c.id(), true, r);

    // An FMA counts only when it is the single stage; in a longer stream it is passed to runStage
    // like the others.
    const bool fma = stream->sub_ips_size() == 1 && stream->sub_ips(0).has_fma();
    if (!hasStages(*stream) || fma) {
        // A byte copy: source accesses in order fill the destination's; an
        // FMA stage, which stands alone, gives the bytes instead.
        std::vector<uint8_t> bytes;
        if (fma)
            bytes = runFma(unit, c.id(), stream->sub_ips(0).fma(), ins);
        // With an FMA the plain sources are skipped here, because runFma has already taken from
        // `ins` what its channels needed.
        for (const Region &r : fma ? std::vector<Region>() : ins) {
            size_t at = bytes.size();
            // The whole source is collected before anything is written, so a copy whose source and
            // destination overlap acts as if it went through a separate buffer.
            bytes.resize(at + r.chunks * r.subsize);
            for (uint64_t n = 0; n < r.chunks; ++n)
                r.read(n, bytes.data() + at + n * r.subsize);
        }
        uint64_t want = 0;
        for (const Region &r : outs)
            want += r.chunks * r.subsize;
        // Only the totals must agree, not the shapes: four chunks of 64 bytes may fill two chunks
        // of 128.
        if (want != bytes.size())
            fail(kBadModel, "%s: copies %zu bytes into %llu", name, bytes.size(),
                 static_cast<unsigned long long>(want));
        size_t at = 0;
        for (const Region &r : outs)
            for (uint64_t n = 0; n < r.chunks; ++n, at += r.subsize)
                r.write(n, bytes.data() + at);
        return;
    }
    Lines lines;
    for (const Region &r : ins)
        for (uint64_t n = 0; n < r.chunks; ++n) {
            // Each line is padded with zeros to a multiple of 16 bytes, so a chunk of 100 bytes
            // enters the stages as a line of 112.
            lines.emplace_back((r.subsize + 15) / 16 * 16, 0);
            r.read(n, lines.back().data());
        }
    std::string err;
    for (int i = 0; i < stream->sub_ips_size(); ++i) {
        Lines next;
        // Each stage sees only the lines its predecessor produced, and the first one that reports
        // an error ends the command before anything is written.
        if (!runStage(stream->sub_ips(i), lines, &next, &err))
            fail(kBadModel, "%s: stage %d: %s", name, i, err.c_str());
        lines.swap(next);
    }
    uint64_t want = 0;
    for (const Region &r : outs)
        want += r.chunks;
    // Here shapes matter: each line goes to exactly one destination chunk, so the counts must be
    // equal.
    if (want != lines.size())
        fail(kBadModel, "%s: the stream produced %zu lines, the destination takes %llu", name,
             lines.size(), static_cast<unsigned long long>(want));
    size_t li = 0;
    for (const Region &r : outs)
        for (uint64_t n = 0; n < r.chunks; ++n, ++li) {
            // A longer line is cut to the chunk size, which drops padding; a shorter one would
            // make the write read past its end and is refused.
            if (lines[li].size() < r.subsize)
                fail(kBadModel, "%s: a line of %zu bytes for a write of %llu", name,
                     lines[li].size(), static_cast<unsigned long long>(r.subsize));
            r.write(n, lines[li].data());
        }
}


// The warp: each destination pixel of the tile takes the source tile's sample
// at the position the matrix maps it to, or the constant outside the tile.
void Run::execWarp(int unit, const npu_sim::Cmd &c) {
    // Works backwards from the output: after the checks the source tile is copied to a dense
    // image, then each output pixel is mapped through the matrix and sampled there. Only the
    // destination's first dh lines are written.
    const npu_sim::WarpCmd &w = c.warp();
    if (w.inputs_size() != 1)
        fail(kBadModel, "WARP: %d inputs", w.inputs_size());
    const npu_sim::Input &in = w.inputs(0);
    if (in.has_var_from_ocm() || !w.mat33().runtime_name().empty() || !w.src_tile().runtime_name().empty())
        fail(kBadModel, "WARP: runtime-bound operands are not simulated");
    if (w.bound_lines_size() > 0 || w.dst_skip_en())
        fail(kBadModel, "WARP: bound lines and destination skipping are not simulated");
    if (in.bit() != 8 && in.bit() != 16)
        fail(kBadModel, "WARP: %d-bit samples", in.bit());
    if (in.c() <= 0 || in.c() > 128 || (in.c() & (in.c() - 1)) != 0)
        fail(kBadModel, "WARP: %d channels", in.c());
    const int s = in.bit() / 8;
    const int64_t px = int64_t(in.c()) * s;
    // Upper bounds are inclusive throughout, so the whole width of 64 is the tile 0 to 63. Without
    // an explicit tile the full input is used.
    int64_t sxb = 0, syb = 0, sxu = int64_t(in.width()) - 1, syu = int64_t(in.line_count()) - 1;
    if (w.has_src_tile()) {
        const auto &v = w.src_tile().immediate_values();
        if (v.size() < 4)
            fail(kBadModel, "WARP: a source tile of %d values", v.size());
        // Checked before the casts, since converting a NaN or an oversized value to an integer is
        // undefined.
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(v.Get(i)) || std::fabs(v.Get(i)) > 65535)
                fail(kBadModel, "WARP: source tile value %g", v.Get(i));
        sxb = static_cast<int64_t>(v.Get(0));
        syb = static_cast<int64_t>(v.Get(1));
        sxu = static_cast<int64_t>(v.Get(2));
        syu = static_cast<int64_t>(v.Get(3));
    }
    int64_t dxb = 0, dyb = 0, dxu = int64_t(w.output_width()) - 1, dyu = int64_t(w.output_height()) - 1;
    if (w.has_dst_tile()) {
        dxb = w.dst_tile().base_x();
        dyb = w.dst_tile().base_y();
        dxu = w.dst_tile().upper_x();
        dyu = w.dst_tile().upper_y();
    }
    const int64_t sw = sxu - sxb + 1, sh = syu - syb + 1, dw = dxu - dxb + 1, dh = dyu - dyb + 1;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || sw > 65536 || sh > 65536 || dw > 65536 || dh > 65536)
        fail(kBadModel, "WARP: tiles %lldx%lld to %lldx%lld", static_cast<long long>(sw),
             static_cast<long long>(sh), static_cast<long long>(dw), static_cast<long long>(dh));
    const auto &mv = w.mat33().immediate_values();
    // Eight values suffice: the ninth is always taken as 1, even when the model supplies one.
    if (mv.size() < 8)
        fail(kBadModel, "WARP: a matrix of %d values", mv.size());
    double m[9];
    for (int i = 0; i < 8; ++i) {
        double v = mv.Get(i);
        if (std::isnan(v))
            fail(kBadModel, "WARP: matrix entry %d is not a number", i);
        // Held as 32.32 fixed point, saturated to 48 bits.
        double f = std::trunc(std::max(-140737488355328.0, std::min(140737488355327.0, v * 4294967296.0)));
        m[i] = f / 4294967296.0;
    }
    m[8] = 1.0;
    Region src = resolve(in.from_ocm(), false, "WARP");
    Region dst = resolve(w.output_ocm(), false, "WARP");
    if (src.chunks < static_cast<uint64_t>(sh) || src.subsize < static_cast<uint64_t>(sw * px))
        fail(kBadModel, "WARP: the input holds %llu lines of %llu bytes, the tile needs %lld of %lld",
             static_cast<unsigned long long>(src.chunks), static_cast<unsigned long long>(src.subsize),
             static_cast<long long>(sh), static_cast<long long>(sw * px));
    if (dst.chunks < static_cast<uint64_t>(dh) || dst.subsize < static_cast<uint64_t>(dw * px))
        fail(kBadModel, "WARP: the output holds %llu lines of %llu bytes, the tile needs %lld of %lld",
             static_cast<unsigned long long>(dst.chunks), static_cast<unsigned long long>(dst.subsize),
             static_cast<long long>(dh), static_cast<long long>(dw * px));
    bytes_ = 0;
    note(unit, c.id(), false, src);
    note(unit, c.id(), true, dst);
    std::vector<uint8_t> img(static_cast<size_t>(sh * sw * px));
    std::vector<uint8_t> line(src.subsize);
    for (int64_t y = 0; y < sh; ++y) {
        src.read(static_cast<uint64_t>(y), line.data());
        std::memcpy(img.data() + y * sw * px, line.data(), static_cast<size_t>(sw * px));
    }
    // Coordinates count from the tile's corner and must lie inside it; 16-bit samples are stored
    // low byte first.
    auto sample = [&](int64_t x, int64_t y, int64_t ch) -> int64_t {
        const uint8_t *p = img.data() + (y * sw + x) * px + ch * s;
        return s == 1 ? p[0] : (p[0] | (p[1] << 8));
    };
    const int64_t cmax = s == 1 ? 255 : 65535;
    const int64_t konst = std::min(cmax, std::max<int64_t>(0, w.constant_value()));
    // Any other interpolation type is treated as bilinear.
    const bool nearest = w.interpolation_type() == npu_sim::NEAREST;
    // Reused for all rows. Bytes past the tile's width stay zero, and since write stores whole
    // chunks those zeros reach the output as well.
    std::vector<uint8_t> out(dst.subsize, 0);
    for (int64_t r = 0; r < dh; ++r) {
        for (int64_t k = 0; k < dw; ++k) {
            // The matrix works on picture coordinates, so the tile's base is added before it and
            // the source tile's base is taken off after it.
            const double x = double(dxb + k), y = double(dyb + r);
            const double d = m[6] * x + m[7] * y + m[8];
            const double X = (m[0] * x + m[1] * y + m[2]) / d - double(sxb);
            const double Y = (m[3] * x + m[4] * y + m[5]) / d - double(syb);
            // A zero divisor d makes X or Y infinite or NaN, which the finite test turns into
            // "outside". The upper limit is the last pixel's position: in a tile 64 wide, 63.0 is
            // still inside and 63.2 takes the constant.
            const bool inside = std::isfinite(X) && std::isfinite(Y) && X >= 0 && Y >= 0 &&
                                X <= double(sw - 1) && Y <= double(sh - 1);
            for (int64_t ch = 0; ch < in.c(); ++ch) {
                int64_t v = konst;
                if (inside && nearest) {
                    // Rounds half up to the closest pixel: 2.5 picks 3.
                    v = sample(std::min<int64_t>(sw - 1, static_cast<int64_t>(X + 0.5)),
                               std::min<int64_t>(sh - 1, static_cast<int64_t>(Y + 0.5)), ch);
                } else if (inside) {
                    int64_t x0 = static_cast<int64_t>(X), y0 = static_cast<int64_t>(Y);
                    // On the last column or row the neighbour is the pixel itself, which avoids a
                    // read outside the image. Its weight is zero there anyway.
                    int64_t x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                    // Fractions carry 16 bits, so the four weights add up to 2^32 and a 16-bit
                    // sample times that still fits in 64 bits.
                    int64_t fx = static_cast<int64_t>((X - double(x0)) * 65536.0);
                    int64_t fy = static_cast<int64_t>((Y - double(y0)) * 65536.0);
                    int64_t acc = sample(x0, y0, ch) * (65536 - fx) * (65536 - fy) +
                                  sample(x1, y0, ch) * fx * (65536 - fy) +
                                  sample(x0, y1, ch) * (65536 - fx) * fy + sample(x1, y1, ch) * fx * fy;
                    // Adds one half and drops the 32 weight bits. Samples 10 and 20 half way
                    // between in x give 15 * 2^32 in acc, hence 15.
                    v = (acc + (int64_t(1) << 31)) >> 32;
                }
                uint8_t *o = out.data() + k * px + ch * s;
                o[0] = static_cast<uint8_t>(v);
                if (s == 2)
                    o[1] = static_cast<uint8_t>(v >> 8);
            }
        }
        dst.write(static_cast<uint64_t>(r), out.data());
    }
}

// The lines of an input as one dense picture of `lines` x `bytes`.
std::vector<uint8_t> Run::readTile(const Region &r, int64_t lines, int64_t bytes, const char *what) {
    // Accepts a region larger than needed: further lines and the tail of each line are left out.
    // The picture that comes back has no gaps, so callers index it as y * bytes plus the offset in
    // the row.
    if (lines <= 0 || bytes <= 0 || r.chunks < static_cast<uint64_t>(lines) ||
        r.subsize < static_cast<uint64_t>(bytes))
        fail(kBadModel, "%s: an input of %llu lines of %llu bytes for %lld lines of %lld", what,
             static_cast<unsigned long long>(r.chunks), static_cast<unsigned long long>(r.subsize),
             static_cast<long long>(lines), static_cast<long long>(bytes));
    std::vector<uint8_t> img(static_cast<size_t>(lines * bytes));
    // Sized by the chunk and not by the wanted bytes, because read always delivers a full chunk.
    std::vector<uint8_t> line(r.subsize);
    for (int64_t y = 0; y < lines; ++y) {
        r.read(static_cast<uint64_t>(y), line.data());
        std::memcpy(img.data() + y * bytes, line.data(), static_cast<size_t>(bytes));
    }
    return img;
}

// An operand the model leaves out has a neutral default supplied by the caller, such as 1 for a
// ratio or 0 for an offset.
double firstValue(const npu_sim::Variable &v, double absent) {
    return v.immediate_values_size() > 0 ? v.immediate_values(0) : absent;
}

// A Variable's value as the warp/blend unit converts it: truncated toward
// zero and saturated to 32 bits unsigned.
uint32_t unsignedValue(double v) {
    // Written as a negation so that NaN also ends up as 0 and not in the cast below.
    if (!(v > 0))
        return 0;
    // The limit comes before the cast, which is undefined for values that do not fit: 3.9 gives 3
    // and 1e12 gives 0xFFFFFFFF.
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// The blend of two sources under a mask (the arithmetic is written down in
// kz_npu_cv_run.h).
void Run::execBlend(int unit, const npu_sim::Cmd &c) {
    // Converts the operands to integers first, then computes each sample in 64-bit integer
    // arithmetic: offset and scale each source, clamp it, weight both by the mask, round, add the
    // post offset and clip.
    const npu_sim::BlendCmd &b = c.blend();
    if (b.inputs_size() != 3)
        fail(kBadModel, "BLEND: %d inputs (only the form with a mask input is simulated)", b.inputs_size());
    if (b.has_ydrc_param() || b.has_drc_param() || b.has_drc() || b.bound_lines_size() > 0 ||
        b.mask_byr2rggb() || b.mask_resize() || b.mask_extract_dual() || b.signed_mask())
        fail(kBadModel, "BLEND: DRC, YDRC, bound lines, signed masks and the mask options are not simulated");
    if (b.alpha_mode() != 0 && b.alpha_mode() != 1)
        fail(kBadModel, "BLEND: alpha mode %d is not simulated", b.alpha_mode());
    // Covers all operands in one place. The magnitude limit also makes the later multiplications
    // by 256 and the rounding to 64 bits fit.
    for (const npu_sim::Variable *v : {&b.wbclip(), &b.src_ratio0(), &b.src_ratio1(), &b.src_th(),
                                       &b.mask_ratio0(), &b.mask_ratio1(), &b.pre_offset0(),
                                       &b.pre_offset1(), &b.post_offset(), &b.src_offset0(), &b.src_offset1()}) {
        if (!v->runtime_name().empty())
            fail(kBadModel, "BLEND: runtime-bound operands are not simulated");
        for (double x : v->immediate_values())
            if (!std::isfinite(x) || std::fabs(x) > 4294967295.0)
                fail(kBadModel, "BLEND: operand %g", x);
    }
    const npu_sim::Input &i0 = b.inputs(0), &i1 = b.inputs(1), &mk = b.inputs(2);
    if (i0.has_var_from_ocm() || i1.has_var_from_ocm() || mk.has_var_from_ocm())
        fail(kBadModel, "BLEND: runtime-bound regions are not simulated");
    const int64_t n = i0.c();
    // Both sources must have the same size, depth and channels. The mask has the same size but its
    // own depth, with one channel shared by all, two channels giving each source its own weight,
    // or one per colour channel.
    if ((i0.bit() != 8 && i0.bit() != 16) || i1.bit() != i0.bit() || i1.c() != i0.c() || n <= 0 || n > 4 ||
        (mk.bit() != 8 && mk.bit() != 16) || !(mk.c() == 1 || mk.c() == 2 || mk.c() == n) ||
        i1.width() != i0.width() || i1.line_count() != i0.line_count() ||
        mk.width() != i0.width() || mk.line_count() != i0.line_count())
        fail(kBadModel, "BLEND: sources of %d and %d channels of %d and %d bits, a mask of %d channels of %d bits",
             i0.c(), i1.c(), i0.bit(), i1.bit(), mk.c(), mk.bit());
    const int64_t W = i0.width(), H = i0.line_count(), s = i0.bit() / 8, mc = mk.c(), ms = mk.bit() / 8;
    if (W <= 0 || H <= 0 || W > 65536 || H > 65536)
        fail(kBadModel, "BLEND: %lldx%lld pixels", static_cast<long long>(W), static_cast<long long>(H));
    // The number of fraction bits in a mask sample, where 0 stands for 7: full weight is then 128.
    const int f = b.mask_frac_bits() == 0 ? 7 : b.mask_frac_bits();
    if (f < 1 || f > 15)
        fail(kBadModel, "BLEND: %d fraction bits", f);
    // Operands as the unit holds them.
    int64_t ratio[2], offset[2], pre[2], th[2][4], clip[4];
    const npu_sim::Variable *ratios[2] = {&b.src_ratio0(), &b.src_ratio1()};
    const npu_sim::Variable *offsets[2] = {&b.src_offset0(), &b.src_offset1()};
    for (int k = 0; k < 2; ++k) {
        // Ratios are held in 1/256 and limited to 16 bits, so 1.5 becomes 384 and anything that
        // rounds to 256 or more is refused.
        ratio[k] = std::llround(firstValue(*ratios[k], 1.0) * 256);
        if (ratio[k] < 0 || ratio[k] > 65535)
            fail(kBadModel, "BLEND: source ratio %g", firstValue(*ratios[k], 1.0));
        // Also in 1/256, because it is added after the sample has been multiplied by the ratio.
        offset[k] = std::llround(firstValue(*offsets[k], 0.0) * 256);
        pre[k] = unsignedValue(firstValue(k ? b.pre_offset1() : b.pre_offset0(), 0.0));
    }
    const int64_t post = unsignedValue(firstValue(b.post_offset(), 0.0));
    // Held in 1/128 and cut, not rounded; the ratios must be below 2. The defaults 0 and 1 make
    // the weight follow the mask directly.
    const double mr0v = firstValue(b.mask_ratio0(), 0.0) * 128, mr1v = firstValue(b.mask_ratio1(), 1.0) * 128;
    if (mr0v < 0 || mr0v >= 256 || mr1v < 0 || mr1v >= 256)
        fail(kBadModel, "BLEND: mask ratios %g and %g (8 bits of 1/128)", mr0v / 128, mr1v / 128);
    const int64_t mr0 = static_cast<int64_t>(mr0v), mr1 = static_cast<int64_t>(mr1v);
    // Clip and threshold lists hold two sets of n values one after the other, so a list that is
    // present needs 2 * n. An empty list means no limit beyond the built-in ones.
    for (const npu_sim::Variable *v : {&b.wbclip(), &b.src_th()})
        if (v->immediate_values_size() > 0 && v->immediate_values_size() < 2 * n)
            fail(kBadModel, "BLEND: %d clip values for %lld channels (two sets)", v->immediate_values_size(),
                 static_cast<long long>(n));
    const int64_t smax = s == 1 ? 255 : 65535;
    for (int64_t i = 0; i < n; ++i) {
        const bool wb = b.wbclip().immediate_values_size() > 0, st = b.src_th().immediate_values_size() > 0;
        int64_t c0 = wb ? unsignedValue(b.wbclip().immediate_values(static_cast<int>(i))) & 0xFFFF : 0xFFFF;
        int64_t c1 = wb ? unsignedValue(b.wbclip().immediate_values(static_cast<int>(n + i))) & 0xFFFF : 0xFFFF;
        // Of the two clip sets and the sample's own maximum the smallest wins: 200 and 180 on
        // 8-bit samples limit the channel to 180.
        clip[i] = std::min({smax, c0, c1});
        // Thresholds keep 22 bits and are scaled by 256 to match the sources at the point of the
        // clamp. Set k limits source k.
        for (int k = 0; k < 2; ++k)
            th[k][i] = (st ? unsignedValue(b.src_th().immediate_values(static_cast<int>(k * n + i))) & 0x3FFFFF
                           : 0x3FFFFF) * 256;
    }
    const bool ddr = b.output_case() == npu_sim::BlendCmd::kToDdr;
    if (b.output_case() == npu_sim::BlendCmd::OUTPUT_NOT_SET)
        fail(kBadModel, "BLEND: no destination");
    Region r0 = resolve(i0.from_ocm(), false, "BLEND"), r1 = resolve(i1.from_ocm(), false, "BLEND");
    Region rm = resolve(mk.from_ocm(), false, "BLEND");
    Region ro = resolve(ddr ? b.to_ddr() : b.output_ocm(), ddr, "BLEND");
    bytes_ = 0;
    note(unit, c.id(), false, r0);
    note(unit, c.id(), false, r1);
    note(unit, c.id(), false, rm);
    note(unit, c.id(), true, ro);
    std::vector<uint8_t> a = readTile(r0, H, W * n * s, "BLEND"), bb = readTile(r1, H, W * n * s, "BLEND");
    std::vector<uint8_t> m = readTile(rm, H, W * mc * ms, "BLEND");
    // All four regions are noted by now, and all inputs are read into buffers before the first
    // output line, so blending onto one of the sources is possible.
    if (ro.chunks < static_cast<uint64_t>(H) || ro.subsize < static_cast<uint64_t>(W * n * s))
        fail(kBadModel, "BLEND: the output holds %llu lines of %llu bytes",
             static_cast<unsigned long long>(ro.chunks), static_cast<unsigned long long>(ro.subsize));
    const int64_t one = int64_t(1) << f;
    // The common scale of the products below: 256 from the ratios, 128 from the mask ratios and
    // 2^f from the mask.
    const int64_t den = int64_t(256 * 128) << f;
    auto get = [&](const std::vector<uint8_t> &v, int64_t i, int64_t sz) -> int64_t {
        return sz == 1 ? v[i] : (v[2 * i] | (v[2 * i + 1] << 8));
    };
    // A mask sample: a 16-bit mask is clipped to one.
    auto weightAt = [&](int64_t i) {
        int64_t w = get(m, i, ms);
        return ms == 2 ? std::min(w, one) : w;
    };
    // Reused for all lines; the part behind the pixels stays zero and is written out with them.
    std::vector<uint8_t> line(ro.subsize, 0);
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
            const int64_t px = y * W + x;
            for (int64_t k = 0; k < n; ++k) {
                int64_t m0, m1;
                // Tested first, so for two-channel sources a two-channel mask means one weight per
                // source and not one per channel.
                if (mc == 2) {
                    m0 = weightAt(2 * px);
                    m1 = weightAt(2 * px + 1);
                } else {
                    m0 = weightAt(mc == 1 ? px : px * n + k);
                    // The second weight is what the first leaves of full weight, held at zero
                    // should an 8-bit mask sample exceed it.
                    m1 = std::max<int64_t>(0, one - m0);
                }
                const int64_t i = px * n + k;
                int64_t t0 = (get(a, i, s) - pre[0]) * ratio[0] + offset[0];
                int64_t t1 = (get(bb, i, s) - pre[1]) * ratio[1] + offset[1];
                // The clamp is symmetric, so a source pulled below zero by its offsets keeps its
                // sign up to the threshold.
                t0 = std::max(-th[0][k], std::min(th[0][k], t0));
                t1 = std::max(-th[1][k], std::min(th[1][k], t1));
                // Moves linearly from mr0 at mask 0 to mr1 at full mask, for each source with its
                // own mask weight.
                const int64_t w0 = mr0 * (one - m0) + mr1 * m0, w1 = mr0 * (one - m1) + mr1 * m1;
                int64_t num = t0 * w0 + t1 * w1 + den / 2;
                // With den / 2 added above, this is a division that rounds down also for negative
                // sums, so halves go up on both sides of zero. Samples 100 and 200, mask 64 of 128
                // and default operands: 25600 * 8192 + 51200 * 8192 = 629145600, divided by
                // 4194304 gives 150.
                int64_t v = (num >= 0 ? num / den : -((-num + den - 1) / den)) + post;
                v = std::min(clip[k], std::max<int64_t>(0, v));
                if (s == 1) {
                    line[x * n + k] = static_cast<uint8_t>(v);
                } else {
                    line[2 * (x * n + k)] = static_cast<uint8_t>(v);
                    line[2 * (x * n + k) + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
        ro.write(static_cast<uint64_t>(y), line.data());
    }
}

// ---- the convolution units ----

// How a FETCH's weight block holds its 3 x 3 kernels (written down in
// kz_npu_cv_run.h), chosen by the weight and input widths.
struct KernelLayout {
    const char *name;
    // Together the key that checkFetch searches by; the table must not hold the same pair twice.
    int wBit, ifBit;
    int maxIc, maxOc;
    // When set, a row selects output channel and weight plane and a code selects input channel and
    // nibble. When clear, the planes and nibbles trade places.
    bool slices; // bit planes in the rows, nibbles in the codes
};

// Each layout fills the same 32 rows of 32 codes. The first has 8 outputs * 4 nibbles as rows and
// 8 inputs * 4 planes as codes; the last has 8 outputs * 4 planes and 16 inputs * 2 nibbles.
const KernelLayout kLayouts[] = {
    {"8-bit weights in four planes", 8, 16, 8, 8, false},
    {"4-bit weights in two planes", 4, 8, 16, 16, false},
    {"8-bit weights in slices", 8, 8, 16, 8, true},
};

// 32 codes of 2 bits make the 8 bytes per tap, 2304 bytes in total. The code lookup in execConv
// addresses exactly this shape.
constexpr int64_t kWeightBytes = 32 * 9 * 8; // 32 rows of 9 taps of 32 codes

// What a FETCH announces, checked: the layout, the weight and table bytes.
struct Fetched {
    const KernelLayout *layout = nullptr;
    int64_t weightBytes = 0;
    // The whole block: the weights and, directly behind them, one pair of floats per output
    // channel.
    int64_t blockBytes = 0;
};

// Run at the FETCH and again by each CONV, which needs the result for its own view of the block.
// It looks only at the descriptor's figures and not at the weights themselves.
Fetched checkFetch(const npu_sim::FetchCmd &f, const Region &block) {
    Fetched out;
    for (const KernelLayout &l : kLayouts)
        if (l.wBit == f.w_bit() && l.ifBit == f.if_bit())
            out.layout = &l;
    if (!out.layout)
        fail(kBadModel, "FETCH: %d-bit weights on %d-bit inputs are not simulated", f.w_bit(), f.if_bit());
    if (f.ic() < 1 || f.ic() > out.layout->maxIc || f.oc() < 1 || f.oc() > out.layout->maxOc)
        fail(kBadModel, "FETCH: %d input and %d output channels (%s: at most %d and %d)", f.ic(), f.oc(),
             out.layout->name, out.layout->maxIc, out.layout->maxOc);
    // The two modes differ in execConv: 23 forbids an added input and 25 requires one.
    if (f.post_process_mode() != 23 && f.post_process_mode() != 25)
        fail(kBadModel, "FETCH: post-process mode %d is not simulated", f.post_process_mode());
    // The unit's group sizes and the weight bytes they take.
    const int64_t ic = int64_t(f.ic()) * f.if_bit() < 128 ? 128 / f.if_bit() : f.ic();
    // Small channel counts are rounded up to a full group: at least 128 bits of input samples and
    // 64 bits of weights. One output of 8-bit weights thus takes the room of 8.
    const int64_t oc = int64_t(f.oc()) * f.w_bit() < 64 ? 64 / f.w_bit() : f.oc();
    // For 8-bit weights on 16-bit inputs: 8 * 8 * 16 * 9 = 9216, a quarter is 2304, times 8 bits
    // over 8 is 2304 bytes. The other two layouts arrive at the same figure.
    out.weightBytes = ((oc * ic * f.if_bit() * 9) / 4 * f.w_bit()) / 8;
    out.blockBytes = static_cast<int64_t>(block.chunks * block.subsize);
    if (out.weightBytes != kWeightBytes)
        fail(kBadModel, "FETCH: %lld weight bytes", static_cast<long long>(out.weightBytes));
    // Room for at least one bias pair of 8 bytes; execConv later asks for one per output channel
    // it produces.
    if (out.blockBytes < out.weightBytes + 8)
        fail(kBadModel, "FETCH: a weight block of %lld bytes: the kernel is cut short",
             static_cast<long long>(out.blockBytes));
    return out;
}

// Checks the block, notes the read and remembers the command. No weight is copied: the bytes are
// read when a CONV runs, and a later FETCH on the same unit replaces this one.
void Run::execFetch(int unit, const npu_sim::Cmd &c) {
    const npu_sim::FetchCmd &f = c.fetch();
    Region block = resolve(f.from_ocm(), false, "FETCH");
    checkFetch(f, block);
    bytes_ = 0;
    note(unit, c.id(), false, block);
    fetch_[unit] = &f;
}

// u (0..65535) through a convolution unit's table: segments and entries as
// the FMA's curves have them, interpolated with all 32 bits below the entry
// and rounded, so that a straight piece of the curve maps exactly.
int64_t applyConvCurve(const Curve &c, int64_t u) {
    // Chooses the segment as applyCurve does: the last one whose start is not above u, or segment
    // 0 when there is none.
    int k = 0;
    for (int i = 0; i < static_cast<int>(c.start.size()); ++i)
        if (c.start[i] <= u)
            k = i;
    int64_t base = c.start.empty() ? 0 : c.start[k];
    uint64_t t = static_cast<uint64_t>(std::max<int64_t>(0, u - base)) *
                 (k < static_cast<int>(c.step.size()) ? c.step[k] : 0);
    uint64_t j = std::min<uint64_t>(16, t >> 32);
    // Keeps all 32 bits below the entry where applyCurve keeps 16; at the cap the position is
    // exactly on an entry and no fraction is left.
    int64_t frac = j == 16 ? 0 : static_cast<int64_t>(t & 0xFFFFFFFFu);
    size_t idx = std::min<size_t>(256, static_cast<size_t>(16 * k) + j);
    int64_t a = idx < c.data.size() ? c.data[idx] : 0;
    int64_t b = idx + 1 < c.data.size() ? c.data[idx + 1] : a;
    const int64_t one = int64_t(1) << 32;
    int64_t d = (b - a) * frac + one / 2;
    // With one half added above, rounding down gives the nearest value with halves going up: a
    // step of -3 at half way adds -1, and a step of 3 adds 2.
    return a + (d >= 0 ? d / one : -((-d + one - 1) / one));
}

// Needs an earlier FETCH on the same unit. After the checks it unpacks the weights, reads bias and
// scale, turns the padded input into nibble planes, and then for each output sample sums, scales,
// adds, clamps and looks up the curve.
void Run::execConv(int unit, const npu_sim::Cmd &c) {
    const npu_sim::ConvCmd &q = c.conv();
    if (!fetch_[unit])
        fail(kBadModel, "CONV %d: a convolution before any FETCH on unit %d", c.id(), unit);
    const npu_sim::FetchCmd &f = *fetch_[unit];
    // Resolved anew from the remembered command, so the weights are those in OCM at this moment
    // and not at the FETCH.
    Region block = resolve(f.from_ocm(), false, "CONV");
    const Fetched fe = checkFetch(f, block);
    if (q.inputs_size() != 1)
        fail(kBadModel, "CONV: %d inputs (one is simulated)", q.inputs_size());
    const npu_sim::Input &in = q.inputs(0);
    if (in.has_var_from_ocm() || in.unpool() || in.resize())
        fail(kBadModel, "CONV: runtime-bound, unpooled and resized inputs are not simulated");
    if (q.yuv2bgr() || q.conv_1x1_opt() || q.continue_mode() || q.fp32_add_mode() != 0 ||
        q.filter_mode_value() != 0 || q.group_conv_num() > 1 || q.group_conv_num() < 0 || q.l_stride() != 1 ||
        q.p_stride() != 1 || q.l_pooling() != 1 || q.p_pooling() != 1 || q.batch_h_cnt() != 1 ||
        q.batch_w_cnt() != 1 || q.conv_ftr_offset() != 1)
        fail(kBadModel, "CONV: only the plain 3x3 form (strides, pooling and batches of 1, feature offset 1, "
                        "one group, no YUV input, float add, filter mode, 1x1 or continue mode) is simulated");
    const int mode = q.post_process_mode();
    // The mode is given twice, and both commands must agree, because the FETCH was checked under
    // its own.
    if (mode != f.post_process_mode())
        fail(kBadModel, "CONV: post-process mode %d after a FETCH of mode %d", mode, f.post_process_mode());
    if (mode == 25 && (!q.has_add_input() || q.plus_mode() != 0))
        fail(kBadModel, "CONV: post-process mode 25 needs an added input (add variant %d)", q.plus_mode());
    if (mode == 23 && q.has_add_input())
        fail(kBadModel, "CONV: an added input with post-process mode 23");
    if (in.bit() != f.if_bit() || in.c() != f.ic())
        fail(kBadModel, "CONV: an input of %d channels of %d bits after a FETCH of %d of %d", in.c(), in.bit(),
             f.ic(), f.if_bit());
    const int64_t W = in.width(), H = in.line_count();
    const int pt = q.padding_top(), pb = q.padding_bottom(), pl = q.padding_left(), pr = q.padding_right();
    const int64_t OW = q.output_width(), OH = q.output_lc(), OC = q.output_ch();
    // A 3x3 window with stride 1 loses two pixels per direction, which padding gives back: 64 wide
    // with one pixel on each side gives 64 + 2 - 2 = 64.
    if (W < 1 || H < 1 || W > 65536 || H > 65536 || OW != W + pl + pr - 2 || OH != H + pt + pb - 2 || OW < 1 ||
        OH < 1)
        fail(kBadModel, "CONV: %lldx%lld outputs of a %lldx%lld input", static_cast<long long>(OW),
             static_cast<long long>(OH), static_cast<long long>(W), static_cast<long long>(H));
    // Fewer outputs than the FETCH announced are allowed; the surplus kernels are left unused.
    if (q.output_bit() != 16 || OC < 1 || OC > f.oc())
        fail(kBadModel, "CONV: %lld output channels of %d bits (16-bit outputs of at most %d channels)",
             static_cast<long long>(OC), q.output_bit(), f.oc());
    const int64_t imax = (int64_t(1) << f.if_bit()) - 1;
    // Only the first padding value is used, for all channels. It stands in for an input sample and
    // so must fit the input's width.
    const int64_t pad = q.padding_value_size() > 0 ? q.padding_value(0) : 0;
    if (pad < 0 || pad > imax)
        fail(kBadModel, "CONV: padding value %lld for %d-bit inputs", static_cast<long long>(pad), f.if_bit());

    // The lookup curve and the unit's table.
    const Curve *curve = nullptr;
    const npu_sim::ConvDrcParam &drc = q.drc();
    if (q.has_drc()) {
        if (drc.output_bitwidth() != 16)
            fail(kBadModel, "CONV: a curve of %d-bit values (16 are simulated)", drc.output_bitwidth());
        if (drc.lut_data_size() > 257 || drc.step_size() > 16 || drc.start_size() > 16)
            fail(kBadModel, "CONV: a table of %d entries, %d steps and %d starts", drc.lut_data_size(),
                 drc.step_size(), drc.start_size());
        Curve want;
        want.type = npu_sim::INVALID;
        // Keeps the low 16 bits, so an entry stored as -1 counts as 65535.
        for (int32_t v : drc.lut_data())
            want.data.push_back(v & 0xFFFF);
        for (double v : drc.step()) {
            // The negated test also refuses NaN, and the upper bound keeps the cast to 32 bits
            // defined.
            if (!(v >= 0) || v >= 4294967296.0)
                fail(kBadModel, "CONV: table step %g", v);
            want.step.push_back(static_cast<uint32_t>(v));
        }
        for (int32_t v : drc.start())
            want.start.push_back(v & 0xFFFF);
        Curve &table = g_convTables[unit];
        // The same rule as for the FMA slots: load the table, or find exactly this curve already
        // there.
        if (drc.lut_replace() != 0)
            table = want;
        else if (!(table == want))
            fail(kBadModel, "CONV: the table of convolution unit %d holds %s, not the command's curve", unit,
                 table.type < 0 ? "no table" : "another table");
        curve = &table;
    }

    Region src = resolve(in.from_ocm(), false, "CONV");
    Region dst = resolve(q.output_ocm(), false, "CONV");
    // Stays without segments or chunks in mode 23 and is not touched then.
    Region add;
    const npu_sim::Input &ai = q.add_input();
    if (mode == 25) {
        if (ai.has_var_from_ocm() || (ai.bit() != 8 && ai.bit() != 16) || ai.c() != OC || ai.width() != OW ||
            ai.line_count() != OH)
            fail(kBadModel, "CONV: an added input of %dx%d pixels of %d channels of %d bits for %lldx%lld of %lld",
                 ai.width(), ai.line_count(), ai.c(), ai.bit(), static_cast<long long>(OW),
                 static_cast<long long>(OH), static_cast<long long>(OC));
        add = resolve(ai.from_ocm(), false, "CONV");
    }
    if (dst.chunks < static_cast<uint64_t>(OH) || dst.subsize < static_cast<uint64_t>(OW * OC * 2))
        fail(kBadModel, "CONV: the output holds %llu lines of %llu bytes",
             static_cast<unsigned long long>(dst.chunks), static_cast<unsigned long long>(dst.subsize));
    // The weight block is noted again as a read of this job. Another unit that overwrites it must
    // therefore have synced with the CONV and not just with the FETCH.
    bytes_ = 0;
    note(unit, c.id(), false, block);
    note(unit, c.id(), false, src);
    if (mode == 25)
        note(unit, c.id(), false, add);
    note(unit, c.id(), true, dst);

    // The weights: per output channel, input channel, nibble of the input
    // and window position, a signed weight.
    std::vector<uint8_t> wb(static_cast<size_t>(fe.blockBytes));
    // Joins the block's chunks into one array, so that weights and bias pairs may run across chunk
    // borders.
    for (uint64_t n = 0; n < block.chunks; ++n)
        block.read(n, wb.data() + n * block.subsize);
    const KernelLayout &lay = *fe.layout;
    // A weight is built from 2-bit planes and an input sample is split into nibbles: 8-bit weights
    // have 4 planes and 16-bit inputs 4 nibbles.
    const int planes = lay.wBit / 2, nibbles = lay.ifBit / 4, ic = f.ic();
    // Fetches one 2-bit code, four to a byte with the lowest first. Row 1, tap 2, code 5 is byte
    // (9 + 2) * 8 + 1 = 89, shifted right by 2.
    auto code = [&](int row, int tap, int b) -> int { return (wb[(row * 9 + tap) * 8 + b / 4] >> (2 * (b % 4))) & 3; };
    // k[((o * ic + i) * nibbles + n) * 9 + window]
    std::vector<int32_t> k(static_cast<size_t>(OC * ic * nibbles * 9));
    for (int o = 0; o < OC; ++o)
        for (int i = 0; i < ic; ++i)
            for (int n = 0; n < nibbles; ++n)
                for (int tap = 0; tap < 9; ++tap) {
                    int w = 0;
                    for (int p = 0; p < planes; ++p) {
                        int v = lay.slices ? code(planes * o + p, tap, nibbles * i + n)
                                           : code(nibbles * o + n, tap, planes * i + p);
                        // Planes add up from the lowest: codes 3, 0, 1, 2 give 3 + 0 + 16 + 128 =
                        // 147. The offset of half the range taken off below makes that 19 for an
                        // 8-bit weight.
                        w |= v << (2 * p);
                    }
                    // Stored kernels are turned: tap t weighs window position 8 - t.
                    k[static_cast<size_t>(((o * ic + i) * nibbles + n) * 9 + (8 - tap))] =
                        w - (1 << (lay.wBit - 1));
                }
    const int64_t pairs = (fe.blockBytes - fe.weightBytes) / 8;
    // Checked against the channels actually produced, before the loop below reads 8 bytes for
    // each.
    if (pairs < OC)
        fail(kBadModel, "CONV: a table of %lld bias pairs for %lld channels", static_cast<long long>(pairs),
             static_cast<long long>(OC));
    std::vector<double> bias(static_cast<size_t>(OC)), scale(static_cast<size_t>(OC));
    for (int o = 0; o < OC; ++o) {
        float bv, sv;
        // Bias first, scale second, 4 bytes each; memcpy avoids any demand on the alignment in the
        // byte array.
        std::memcpy(&bv, &wb[static_cast<size_t>(fe.weightBytes + 8 * o)], 4);
        std::memcpy(&sv, &wb[static_cast<size_t>(fe.weightBytes + 8 * o + 4)], 4);
        if (!std::isfinite(bv) || !std::isfinite(sv))
            fail(kBadModel, "CONV: bias pair %d is not finite", o);
        bias[o] = bv;
        scale[o] = sv;
    }

    // The input in its +-1 bit-plane form, nibble by nibble: 2 x nibble - 15.
    const int s = f.if_bit() / 8;
    std::vector<uint8_t> img = readTile(src, H, W * ic * s, "CONV");
    // The padded picture. The window loop below can then run without border tests, since its last
    // position is OH - 1 + 2 = PH - 1, and likewise for the width.
    const int64_t PW = W + pl + pr, PH = H + pt + pb;
    std::vector<int32_t> planeForm(static_cast<size_t>(PW * PH * ic * nibbles));
    for (int64_t y = 0; y < PH; ++y)
        for (int64_t x = 0; x < PW; ++x)
            for (int i = 0; i < ic; ++i) {
                const int64_t iy = y - pt, ix = x - pl;
                // Positions outside the input keep this value and go through the same nibble
                // conversion as real samples.
                int64_t v = pad;
                if (iy >= 0 && iy < H && ix >= 0 && ix < W) {
                    const size_t at = static_cast<size_t>((iy * W + ix) * ic + i) * s;
                    v = s == 1 ? img[at] : (img[at] | (img[at + 1] << 8));
                }
                // Each nibble is weighted by its place, so the parts add up to 2 * v - 255 for 8
                // bits. For v = 42, nibbles 10 and 2 give 5 and 16 * -11 = -176, together -171 =
                // 84 - 255. Keeping them apart lets each nibble have a weight of its own.
                for (int n = 0; n < nibbles; ++n)
                    planeForm[static_cast<size_t>(((y * PW + x) * ic + i) * nibbles + n)] =
                        static_cast<int32_t>((int64_t(1) << (4 * n)) * (2 * ((v >> (4 * n)) & 0xF) - 15));
            }
    std::vector<uint8_t> addImg;
    const int as = ai.bit() / 8;
    if (mode == 25)
        addImg = readTile(add, OH, OW * OC * as, "CONV");
    const bool outSigned = q.oftr_bit16_signed();
    std::vector<uint8_t> line(dst.subsize, 0);
    for (int64_t oy = 0; oy < OH; ++oy) {
        for (int64_t ox = 0; ox < OW; ++ox)
            for (int o = 0; o < OC; ++o) {
                int64_t acc = 0;
                for (int win = 0; win < 9; ++win) {
                    // Window positions run row by row in padded coordinates: position 5 is one row
                    // down and two columns right of the corner.
                    const int64_t y = oy + win / 3, x = ox + win % 3;
                    const int32_t *px = &planeForm[static_cast<size_t>((y * PW + x) * ic * nibbles)];
                    for (int i = 0; i < ic; ++i)
                        for (int n = 0; n < nibbles; ++n)
                            acc += int64_t(k[static_cast<size_t>(((o * ic + i) * nibbles + n) * 9 + win)]) *
                                   px[i * nibbles + n];
                }
                // The scale applies to the raw sum and the bias is added after it, unscaled; the
                // result is cut toward zero.
                double r = std::trunc(double(acc) * scale[o] + bias[o]);
                // Brings the value into a range where the integer cast is defined and the added
                // input cannot overflow. The 16-bit clamp further down makes the exact limit
                // irrelevant.
                int64_t v = r > 1e15 ? int64_t(1e15) : r < -1e15 ? int64_t(-1e15) : static_cast<int64_t>(r);
                if (mode == 25) {
                    const size_t at = static_cast<size_t>((oy * OW + ox) * OC + o) * as;
                    int64_t a = as == 1 ? addImg[at] : (addImg[at] | (addImg[at + 1] << 8));
                    // The sample was read as unsigned; narrowing it to its own width and widening
                    // it again restores the sign, so the byte 0xFF becomes -1.
                    if (q.conv_add_iftr_signed())
                        a = as == 1 ? static_cast<int8_t>(a) : static_cast<int16_t>(a);
                    v += a;
                }
                // Comes after the addition, so the sum of both parts saturates and not each part
                // alone.
                v = outSigned ? std::min<int64_t>(32767, std::max<int64_t>(-32768, v))
                              : std::min<int64_t>(65535, std::max<int64_t>(0, v));
                if (curve) {
                    // The curve sees the 16 stored bits, read by its own sign flag and not by the
                    // output's. With a signed curve input, the bits of -1 become index 32767.
                    const int64_t bits = v & 0xFFFF;
                    const int64_t u = drc.input_sign() ? (static_cast<int16_t>(bits) + 32768) : bits;
                    v = applyConvCurve(*curve, u);
                    // Table values are 0 to 65535; a signed curve output is shifted back by half
                    // the range before it is stored.
                    if (drc.output_sign())
                        v -= 32768;
                }
                const size_t at = static_cast<size_t>((ox * OC + o) * 2);
                line[at] = static_cast<uint8_t>(v);
                line[at + 1] = static_cast<uint8_t>(v >> 8);
            }
        dst.write(static_cast<uint64_t>(oy), line.data());
    }
}

// Sorts the commands into one queue per unit and visits the units in turn, running at most one
// command per visit. Commands take effect at once and one after another, so the order is only one
// of those the syncs permit; note reports accesses that another order could upset.
void Run::go() {
    for (const npu_sim::Cmd &c : model_.cmds().cmds()) {
        if (c.eu_idx() < 0 || c.eu_idx() >= kUnits)
            fail(kBadModel, "command %d names unit %d", c.id(), c.eu_idx());
        // Negative ids are refused because -1 stands for "no job yet" in lastJob and known_.
        if (c.id() < 0)
            fail(kBadModel, "command of unit %d has id %d", c.eu_idx(), c.id());
        q_[c.eu_idx()].cmds.push_back(&c);
    }
    std::vector<int> list;
    for (int u = 0; u < kUnits; ++u)
        if (!q_[u].cmds.empty())
            list.push_back(u);
    size_t p = 0;
    size_t waiting = 0; // consecutive visits without progress
    while (!list.empty()) {
        int u = list[p];
        Queue &q = q_[u];
        // A finished unit leaves the list. The position is not advanced, as it now points at the
        // next unit already, and the waiting count restarts because it is measured against the
        // list's new length.
        if (q.cursor == q.cmds.size()) {
            list.erase(list.begin() + static_cast<long>(p));
            waiting = 0;
            if (list.empty())
                break;
            // Wraps to the front when the removed unit was the last in the list.
            p %= list.size();
            continue;
        }
        const npu_sim::Cmd &c = *q.cmds[q.cursor];
        if (c.cmd_case() == npu_sim::Cmd::kSync) {
            bool ready = true;
            for (const npu_sim::SyncEU &e : c.sync().sync_eus()) {
                int v = e.eu_idx();
                // A unit counts as done with a job once its latest non-sync command has reached
                // that id. Index 7 is never ready, so a sync that names it ends as a deadlock;
                // other indices out of range do not hold it up.
                if ((v >= 0 && v < kUnits && q_[v].lastJob < e.sync_id()) || v == 7)
                    ready = false;
            }
            if (!ready) {
                // Once each remaining unit has been visited without progress, none can ever
                // advance. With two units left that wait on each other, the second visit fails.
                if (++waiting >= list.size())
                    fail(kBadModel, "sync deadlock: unit %d waits at command %d", u, c.id());
                p = (p + 1) % list.size();
                continue;
            }
            execSync(u, c);
            // A sync costs a single cycle and, unlike the other commands, leaves lastJob as it
            // was.
            out_->cycles[u] += 1;
        } else {
            // The unit tests come before the calls because the exec methods index their per-unit
            // arrays by `u` without a test of the kind of command.
            switch (c.cmd_case()) {
            case npu_sim::Cmd::kLd:
            case npu_sim::Cmd::kSt:
            case npu_sim::Cmd::kMv:
                if (u != 3 && u != 4)
                    fail(kBadModel, "%s %d on unit %d, which is no DMA unit", cmdName(c), c.id(), u);
                execDma(u, c);
                break;
            case npu_sim::Cmd::kWarp:
                if (u != 2)
                    fail(kBadModel, "WARP %d on unit %d, which is not the warp/blend unit", c.id(), u);
                execWarp(u, c);
                break;
            case npu_sim::Cmd::kBlend:
                if (u != 2)
                    fail(kBadModel, "BLEND %d on unit %d, which is not the warp/blend unit", c.id(), u);
                execBlend(u, c);
                break;
            case npu_sim::Cmd::kFetch:
            case npu_sim::Cmd::kConv:
                if (u != 0 && u != 1)
                    fail(kBadModel, "%s %d on unit %d, which is no convolution unit", cmdName(c), c.id(), u);
                if (c.cmd_case() == npu_sim::Cmd::kFetch)
                    execFetch(u, c);
                else
                    execConv(u, c);
                break;
            default:
                fail(kBadModel, "%s (unit %d, command %d) is not simulated", cmdName(c), u, c.id());
            }
            // A fixed 16 cycles plus one for each 16 bytes noted, reads and writes together: a
            // copy of 4096 bytes costs 16 + 8192 / 16 = 528.
            out_->cycles[u] += 16 + bytes_ / 16;
            // Set only after the command has run in full, as this is what releases waiting syncs.
            q.lastJob = c.id();
        }
        // Must precede the snapshot, so that a unit syncing with this command also learns about
        // the command itself. Syncs get a snapshot too, since they add knowledge.
        known_[u][u] = c.id();
        q.snaps.emplace_back(c.id(), known_[u]);
        ++out_->commands;
        ++q.cursor;
        waiting = 0;
        p = (p + 1) % list.size();
    }
}

} // namespace

// Empties what otherwise persists between runs. Afterwards a command that counts on a table
// already being loaded fails until one loads it again.
void resetUnitTables() {
    for (auto &unit : g_slots)
        for (Curve &c : unit)
            c = Curve{};
    for (Curve &c : g_convTables)
        c = Curve{};
}

// Only mode 3 splits the OCM: partition 0 gets the first 2 MiB, any other number the 3 MiB behind
// it. In all other modes the partition is ignored and the window is the whole memory.
Window windowOf(uint32_t hardMode, uint32_t partition) {
    if (hardMode != 3)
        return Window{0, kOcmSize};
    return partition == 0 ? Window{0, 0x200000} : Window{0x200000, 0x300000};
}

// Bit u is set when a command names unit u: commands on units 0 and 3 give 9. Bit kUnits collects
// indices out of range, which go would refuse, so a caller can notice them before running.
uint32_t unitsOf(const npu_sim::VortexModel &model) {
    uint32_t mask = 0;
    for (const npu_sim::Cmd &c : model.cmds().cmds())
        mask |= (c.eu_idx() >= 0 && c.eu_idx() < kUnits) ? (1u << c.eu_idx()) : (1u << kUnits);
    return mask;
}

// Entry point for a run, which reports model errors and exhausted memory through `out` instead of
// throwing. A failure undoes nothing: bytes already written to OCM or DDR, loaded tables and the
// counters in `out` stay as they were at that point.
void execute(const npu_sim::VortexModel &model, std::vector<uint8_t> &ocm, Window window,
             bool strictHazards, Outcome *out) {
    *out = Outcome{};
    try {
        // Created inside the try block, so its DDR mappings are released before a handler fills in
        // the error.
        Run run(model, ocm, window, strictHazards, out);
        run.go();
    } catch (const Failure &f) {
        out->rc = f.rc;
        out->error = f.text;
    } catch (const std::bad_alloc &) {
        // Running out of memory gets the same code as a bad model; only the text tells them apart.
        out->rc = kBadModel;
        out->error = "out of memory";
    }
    if (out->rc != 0)
        KZ_SYS_LogPrint_Ex(3, "NPU-SIM", 6, "vision run failed: %s\n", out->error.c_str());
}

} // namespace kz_cv
