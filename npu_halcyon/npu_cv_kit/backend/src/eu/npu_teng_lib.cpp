// Read side, write side, synchronisation and the stream stages of a DMA job.
#include "npu_backend/dma_loaders.h"

#include "dma_util.h"
#include "npu_backend/cmodel_log.h"
#include "npu_backend/details_addr.h"
#include "npu_backend/npu_errors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include <nlohmann/json.hpp>

namespace Tarnwick {

using namespace dmautil;
namespace ni = npu_instructor;

namespace {

constexpr const char *M = "npu_teng_lib";
// Added to DDR addresses; the loaders use a base of 0 for OCM, so the same address lists serve
// both memories.
constexpr uint64_t kDdrBase = 0x40000000ull;
constexpr uint64_t kOne = 1ull << 32; // 1.0 in 32.32 fixed point

// Maps a channel count to its base-2 logarithm. Callers look it up with at(), so a count other
// than 1, 2, 4 or 8 raises std::out_of_range.
const std::map<int, int> &channelTable()
{
    static const std::map<int, int> t{{1, 0}, {2, 1}, {4, 2}, {8, 3}};
    return t;
}
const std::map<double, int> &scaleTable()
{
    static const std::map<double, int> t{{1.0, 0}, {0.5, 1}, {0.25, 2}, {0.125, 3}, {0.0625, 4}};
    return t;
}
const std::map<int, int> &sampleTable()
{
    static const std::map<int, int> t{{8, 0}, {16, 1}};
    return t;
}
// Bit depths that can be packed into 128-bit words. 16 is absent, so asking for it raises
// std::out_of_range from at().
const std::map<int, int> &packedTable()
{
    static const std::map<int, int> t{{8, 0}, {10, 1}, {12, 2}, {14, 3}};
    return t;
}
const std::map<int, int> &bayerTable()
{
    static const std::map<int, int> t{{4, 0}, {8, 1}, {16, 2}, {32, 3}, {64, 4}};
    return t;
}
// Keyed by the quotient in/out of an extract command. A quotient of 1 has no entry, so an extract
// that keeps everything is refused.
const std::map<int, int> &extractTable()
{
    static const std::map<int, int> t{{2, 0}, {4, 1}, {8, 2}, {16, 3}};
    return t;
}

// Repeat and stride working lists of one side, padded or cut to `n`.
struct Lists {
    // `rep` holds counts minus 1, as the num_max registers expect, while `str` holds strides in
    // bytes. The lists grow independently, so fit() must run before a second plane is added.
    std::vector<int64_t> rep, str;
    template <typename D> void add(const D &d)
    {
        for (int32_t t : d.times())
            rep.push_back(static_cast<int64_t>(t) - 1);
        for (int32_t s : d.step())
            str.push_back(s);
    }
    void fit(size_t n)
    {
        // Padding with 0 means one repetition with no stride. It also puts the second plane's
        // entries at index 4 whatever the first plane supplied.
        rep.resize(n, 0);
        str.resize(n, 0);
    }
};

// The segment jumps of one side: thresholds and skips in bytes from the
// channel's start, as if the segments were contiguous.
void fillJumps(dma_jump_cfg_t &j, uint64_t base, const std::vector<uint64_t> &A,
               const google::protobuf::RepeatedField<int32_t> &sizes, const char *side, const char *func,
               int skipLine)
{
    // n segments need n - 1 jumps, so four segments use three thresholds.
    if (A.size() > 4)
        throw_invalid_params(M, __LINE__, func, "%s has %d address segments, at most 4 fit", side,
                             static_cast<int>(A.size()));
    // The loop below reads one size per segment, so a shorter size list would be indexed past its
    // end.
    if (static_cast<size_t>(sizes.size()) < A.size())
        throw_assertion(M, __LINE__, func, "addrsize_size() >= details_addr.size()");
    j.jump_en = 1;
    // Thresholds that stay unused keep a value close to the top of the 32-bit range, so that
    // ordinary addresses do not reach them.
    for (uint32_t &t : j.jump_thr)
        t = 0xFFFFFFF0u;
    // `run` is the end of the data so far on a contiguous address line that starts at base + A[0].
    // With base 0, segments at 0x1000, 0x3000 and 0x5000 and sizes 0x800, 0x400 and 0x400, the
    // first threshold is 0x1800 and its skip 0x1800. The second threshold is 0x1C00 and its skip
    // 0x3400, measured from the contiguous address and not from the previous jump.
    uint64_t run = base + A[0] + static_cast<uint64_t>(static_cast<int64_t>(sizes.Get(0)));
    for (size_t i = 0; i + 1 < A.size(); ++i) {
        j.jump_thr[i] = static_cast<uint32_t>(run);
        // The subtraction is taken modulo 2^32 and then read as signed, so a segment lying below
        // the contiguous address gives a negative skip. The modulo 16 test still holds for it,
        // because 2^32 is a multiple of 16.
        uint32_t skip = static_cast<uint32_t>(base + A[i + 1] - run);
        j.jump_skip[i] = static_cast<int32_t>(skip);
        // `skipLine` has two roles: 0 turns the alignment test off, as the write side does, and
        // another value is the line number reported in the error.
        if (skipLine && skip % 16 != 0)
            throw_assertion(M, skipLine, func, "skip % 16 == 0");
        run += static_cast<uint64_t>(static_cast<int64_t>(sizes.Get(static_cast<int>(i) + 1)));
    }
}

// The repeat and stride lists of a VarDetail's first plane, 4 entries each.
Lists varLists(const ni::VarDetail &v)
{
    // Values arrive as doubles and pass through int32 before the 1 is taken off in 64 bits, so the
    // subtraction cannot overflow.
    Lists l;
    for (double t : v.times().immediate_values())
        l.rep.push_back(static_cast<int64_t>(sat<int32_t>(t)) - 1);
    for (double s : v.step().immediate_values())
        l.str.push_back(sat<int32_t>(s));
    l.fit(4);
    return l;
}

// Bytes of one interleave pattern of the write side, minus 1.
uint16_t writePatternBytesMax(const teng_stream_cfg_t &cfg)
{
    const auto &com = cfg.dma_wdma_common_cfg;
    uint16_t sum = 0;
    // Walks the steps of the pattern: a set bit j selects the second plane and a clear bit the
    // first. With the length 2 and pattern 2 that load_wdma sets, the order is first, second,
    // first, so planes of 1920 bytes each give 5760 and a result of 5759. Steps past bit 15 count
    // as first plane.
    for (unsigned j = 0; j <= com.wdma_cmd_len_max; ++j)
        sum = static_cast<uint16_t>(sum + ((j < 16 && (com.wdma_cmd_patten >> j & 1))
                                               ? cfg.dma_wdma0_sub_cfg.wdma0_sub_bytes_max + 1
                                               : cfg.dma_wdma0_cfg.wdma0_bytes_max + 1));
    // The sum wraps at 16 bits, yet a single line of 65536 bytes still comes out right: the sum
    // becomes 0 and subtracting 1 gives 65535.
    return static_cast<uint16_t>(sum - 1);
}

uint32_t productOfTimes(const google::protobuf::RepeatedField<int32_t> &times)
{
    // An empty list gives 1, a single line. The product wraps modulo 2^32.
    uint32_t p = 1;
    for (int32_t t : times)
        p *= static_cast<uint32_t>(t);
    return p;
}

} // namespace

// Programs one or two read planes and returns the byte count, rounded to 16, that the stream
// stages take as `count`. A null `from` leaves the first plane's address, size and enable as they
// are in cfg, and its repeats and strides become 0.
uint32_t load_rdma(const ni::Detail *from, const ni::Detail *uv_from, const ni::InterleaveInfo *interleave,
                   bool from_ocm, teng_stream_cfg_t &cfg)
{
    const uint64_t base = from_ocm ? 0 : kDdrBase;
    auto &com = cfg.dma_rdma_common_cfg;
    auto &r0 = cfg.dma_rdma0_cfg;
    auto &sub = cfg.dma_rdma0_sub_cfg;
    Lists l;
    if (from) {
        std::vector<uint64_t> A = get_addr_from_details(*from);
        r0.rdma0_start_addr = A[0] + base;
        r0.rdma0_bytes_max = static_cast<uint32_t>(from->subsize()) - 1;
        l.add(*from);
        com.rdma_boundary_max = from_ocm ? 0 : 15;
        com.rdma_src_sel = from_ocm ? 1 : 0;
        cfg.dma_enables_cfg.rdma0_en = 1;
        // A split buffer needs the jump registers, and the boundary setting chosen just above for
        // DDR is dropped to 0. load_wdma treats its split buffers the same way.
        if (A.size() >= 2) {
            com.rdma_boundary_max = 0;
            fillJumps(cfg.dma_rdma0_jump_cfg[0], base, A, from->addrsize(), "the read side", "load_rdma", 216);
        }
    }
    // Must come before the second plane is added, otherwise that plane's values would land in the
    // first plane's registers whenever the first has fewer than four entries.
    l.fit(4);
    if (uv_from) {
        if (interleave) {
            com.rdma_cmd_patten = static_cast<uint16_t>(interleave->interleave_length());
            com.rdma_cmd_len_max = static_cast<uint8_t>(interleave->interleave_pattern() - 1);
        } else {
            // Without interleave information, a three-step pattern with bit 0 set is used.
            // load_wdma uses three steps as well, but with bit 1 set.
            com.rdma_cmd_patten = 1;
            com.rdma_cmd_len_max = 2;
        }
        l.add(*uv_from);
        sub.rdma0_sub_bytes_max = static_cast<uint16_t>(uv_from->subsize() - 1);
        std::vector<uint64_t> B = get_addr_from_details(*uv_from);
        // The second plane's start register holds the address in 16-byte units, so the low four
        // bits would be lost in the shift below.
        if (B[0] % 16 != 0)
            throw_invalid_params(M, 248, "load_rdma",
                                 "[uv_from_addr] must be 16B alignment, now [uv_from_addr] is %" PRIu64, B[0]);
        sub.rdma0_sub_src_sel = from_ocm ? 1 : 0;
        com.rdma_start_id = 1;
        // For DDR address 0x1000 this stores (0x1000 + 0x40000000) >> 4 = 0x4000100.
        sub.rdma0_sub_start_addr = static_cast<uint32_t>((B[0] + base) >> 4);
        cfg.dma_enables_cfg.rdma0_sub_en = 1;
        if (B.size() >= 2)
            fillJumps(cfg.dma_rdma0_jump_cfg[1], base, B, uv_from->addrsize(), "the second read plane", "load_rdma",
                      276);
    }
    l.fit(8);
    // These two loops overlap on purpose of error type: strides 1, 2, 3, 5 and 6 fail here with an
    // assertion, which leaves 4 and 7 to be reported by the next loop as invalid parameters.
    // Stride 0 is exempt because its register keeps bytes.
    for (int i : {1, 2, 3, 5, 6})
        if (l.str[i] % 16 != 0)
            throw_assertion(M, 286, "load_rdma", "rdma_strides[i] % 16 == 0");
    for (int i = 1; i < 8; ++i)
        if (l.str[i] % 16 != 0)
            throw_invalid_params(M, 301, "load_rdma",
                                 "[rdma_strides] must be 16B alignment, now rdma_strides[%d] is %u", i,
                                 static_cast<unsigned>(l.str[i]));
    // Entries 0 to 3 belong to the first plane and 4 to 7 to the second, an order guaranteed by
    // the two fit() calls.
    r0.rdma0_num_0_max = static_cast<uint16_t>(l.rep[0]);
    r0.rdma0_num_1_max = static_cast<uint16_t>(l.rep[1]);
    r0.rdma0_num_2_max = static_cast<uint16_t>(l.rep[2]);
    r0.rdma0_num_3_max = static_cast<uint16_t>(l.rep[3]);
    sub.rdma0_sub_num_0_max = static_cast<uint16_t>(l.rep[4]);
    sub.rdma0_sub_num_1_max = static_cast<uint16_t>(l.rep[5]);
    sub.rdma0_sub_num_2_max = static_cast<uint16_t>(l.rep[6]);
    sub.rdma0_sub_num_3_max = static_cast<uint16_t>(l.rep[7]);
    // Stride 0 is stored in bytes, the remaining strides in 16-byte units: a stride of 1920
    // becomes 120.
    r0.rdma0_stride_0 = static_cast<uint64_t>(l.str[0]);
    r0.rdma0_stride_1 = static_cast<uint32_t>(l.str[1] >> 4);
    r0.rdma0_stride_2 = static_cast<uint32_t>(l.str[2] >> 4);
    r0.rdma0_stride_3 = static_cast<uint32_t>(l.str[3] >> 4);
    sub.rdma0_sub_stride_0 = static_cast<uint32_t>(l.str[4] >> 4);
    sub.rdma0_sub_stride_1 = static_cast<uint32_t>(l.str[5] >> 4);
    sub.rdma0_sub_stride_2 = static_cast<uint32_t>(l.str[6] >> 4);
    sub.rdma0_sub_stride_3 = static_cast<uint32_t>(l.str[7] >> 4);

    // Both planes share rdma_bytes_max, so the size has to divide a line of either one. Lines of
    // 1920 and 960 bytes give 960.
    uint32_t b = r0.rdma0_bytes_max + 1;
    if (uv_from)
        b = std::gcd(b, static_cast<uint32_t>(sub.rdma0_sub_bytes_max) + 1);
    // An unaligned start or line stride forces the smallest size, 16 bytes. The real line size
    // then comes from rbyte_check, which tests the same two conditions and returns the rounded
    // subsize.
    if (r0.rdma0_start_addr % 16 != 0 || l.str[0] % 16 != 0) {
        com.rdma_bytes_max = 15;
        return 16;
    }
    // rdma_bytes_max is 16 bits wide, so 65536 is the largest size it can express. The gcd picks
    // the largest power of two up to 65536 that divides the line: 98304 gives 32768.
    if (b >= 65536)
        b = std::gcd(65536u, b);
    // A small gcd is raised to one 16-byte word. 8 becomes 16, for instance.
    b = std::max(b, 16u);
    com.rdma_bytes_max = static_cast<uint16_t>(b - 1);
    return roundup16(b);
}

// Single-plane variant for commands whose fields are variables. It reads from DDR, and takes the
// first immediate value of the address and of the size.
uint32_t load_rdma(const ni::VarDetail &from, teng_stream_cfg_t &cfg)
{
    auto &com = cfg.dma_rdma_common_cfg;
    auto &r0 = cfg.dma_rdma0_cfg;
    const char *f = "load_rdma";
    double addr = first(from.addr().immediate_values(), M, __LINE__, f, "var_from_ddr.addr().immediate_values_size() > 0");
    double subsize =
        first(from.subsize().immediate_values(), M, __LINE__, f, "var_from_ddr.subsize().immediate_values_size() > 0");
    // The base is added in 32-bit arithmetic here, while the Detail overload adds it in 64 bits.
    r0.rdma0_start_addr = static_cast<uint32_t>(sat<uint32_t>(addr) + 0x40000000u);
    com.rdma_src_sel = 0;
    com.rdma_boundary_max = 15;
    cfg.dma_enables_cfg.rdma0_en = 1;
    // Kept signed, so that the comparison with 15 further down sees small and negative sizes as
    // such.
    const int64_t sub = sat<int32_t>(subsize);
    r0.rdma0_bytes_max = static_cast<uint32_t>(sub - 1);
    const Lists l = varLists(from);
    const std::vector<int64_t> &rep = l.rep, &str = l.str;
    r0.rdma0_num_0_max = static_cast<uint16_t>(rep[0]);
    r0.rdma0_num_1_max = static_cast<uint16_t>(rep[1]);
    r0.rdma0_num_2_max = static_cast<uint16_t>(rep[2]);
    r0.rdma0_num_3_max = static_cast<uint16_t>(rep[3]);
    r0.rdma0_stride_0 = static_cast<uint64_t>(str[0]);
    r0.rdma0_stride_1 = static_cast<uint32_t>(str[1] >> 4);
    r0.rdma0_stride_2 = static_cast<uint32_t>(str[2] >> 4);
    r0.rdma0_stride_3 = static_cast<uint32_t>(str[3] >> 4);
    // Widening before the + 1 matters: a subsize of 0 has stored 0xFFFFFFFF, which becomes 2^32
    // here and is rejected instead of wrapping to 0.
    if (static_cast<uint64_t>(r0.rdma0_bytes_max) + 1 > 65536)
        throw_assertion(M, 367, f, "rdma_bytes <= 65536");
    // The same fallback to 16 bytes as in the Detail overload, extended to lines shorter than one
    // 16-byte word.
    if (r0.rdma0_start_addr % 16 != 0 || str[0] % 16 != 0 || sub <= 15) {
        com.rdma_bytes_max = 15;
        return 16;
    }
    com.rdma_bytes_max = static_cast<uint16_t>(sub - 1);
    return roundup16(static_cast<uint32_t>(sub));
}

// Inserts the rbyte stage when the source does not sit on 16-byte boundaries; otherwise it touches
// no registers and hands `count` back. Since the unaligned path of load_rdma reports 16, the value
// returned here is the one that describes the line.
uint32_t rbyte_check(const ni::Detail &from, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    // Just the innermost stride may be unaligned, because the stage has a single stride register
    // to follow it.
    for (int i = 1; i < from.step_size(); ++i)
        if (from.step(i) % 16 != 0)
            throw_assertion(M, 54, "rbyte_check", "from_detail.step(i) % 16 == 0");
    std::vector<uint64_t> A = get_addr_from_details(from);
    const int32_t step0 = first(from.step(), M, __LINE__, "rbyte_check", "from_detail.step_size() > 0");
    if (A[0] % 16 == 0 && step0 % 16 == 0)
        return count;
    route(link, 2, cfg.dma_mux_sel_cfg.dma_mux_rbyte);
    auto &rb = cfg.dma_rbyte_cfg;
    cfg.dma_enables_cfg.rbyte_en = 1;
    // Position of the first wanted byte inside its 16-byte word: a start of 0x1005 gives 5.
    rb.rbyte_bubble_byte = static_cast<uint16_t>(A[0] % 16);
    // With an unaligned stride the position shifts from line to line, so the stage needs the line
    // count and the shift. A stride of 100 moves it by 100 % 16 = 4 bytes per line. With an
    // aligned stride the position stays put and these two fields are left alone.
    if (step0 % 16 != 0) {
        rb.rbyte_line_max =
            static_cast<uint32_t>(first(from.times(), M, __LINE__, "rbyte_check", "from_detail.times_size() > 0")) - 1;
        rb.rbyte_stride = static_cast<uint8_t>(step0 % 16);
    }
    // Input and output lengths are equal because this use of the stage realigns a line without
    // shortening it. load_byte_crop may set them apart.
    rb.rbyte_input_valid_byte_max = static_cast<uint16_t>(from.subsize() - 1);
    rb.rbyte_output_valid_byte_max = rb.rbyte_input_valid_byte_max;
    // The realigned line is counted in whole 16-byte words: 100 bytes become 112.
    return roundup16(static_cast<uint32_t>(from.subsize()));
}

// `count` is the bytes per line leaving the last stage and `lines` the number of such lines. They
// are compared with the destination before the write side is programmed, because a mismatch adds
// one more stage to the stream.
void load_wdma(const ni::Detail &to, const ni::Detail *uv_to, bool to_ocm, teng_stream_cfg_t &cfg, route_link &link,
               uint32_t count, uint32_t lines)
{
    if (cfg.dma_enables_cfg.fma_en == 0) {
        const uint32_t e = productOfTimes(to.times());
        const uint32_t s = roundup16(static_cast<uint32_t>(to.subsize()));
        // The stream fits when the total bytes agree, when the line sizes agree, or when the fbc
        // path is on. As a counter-example, 10 lines of 1024 bytes going to 10 lines of 1000 give
        // 10240 against 10 * 1008 = 10080, so the lines are trimmed by a bilinear stage. The
        // products are 32-bit and wrap.
        if (!(count * lines == e * s || count == s || cfg.teng_fbc_cfg.fbc_en))
            insert_bilinear_resize(cfg, link, count, static_cast<uint32_t>(to.subsize()), lines);
    }
    const uint64_t base = to_ocm ? 0 : kDdrBase;
    auto &com = cfg.dma_wdma_common_cfg;
    auto &w0 = cfg.dma_wdma0_cfg;
    auto &sub = cfg.dma_wdma0_sub_cfg;
    std::vector<uint64_t> A = get_addr_from_details(to);
    w0.wdma0_start_addr = A[0] + base;
    Lists l;
    l.add(to);
    cfg.dma_enables_cfg.wdma0_en = 1;
    w0.wdma0_bytes_max = static_cast<uint32_t>(to.subsize()) - 1;
    // A nonzero boundary already in cfg is respected here, but a split destination below still
    // resets it to 0.
    if (com.wdma_boundary_max == 0 && !to_ocm)
        com.wdma_boundary_max = 15;
    if (A.size() >= 2) {
        com.wdma_boundary_max = 0;
        fillJumps(cfg.dma_wdma0_jump_cfg[0], base, A, to.addrsize(), "the write side", "load_wdma", 0);
    }
    // Fixes the first plane at four entries so that the second starts at index 4, as on the read
    // side.
    l.fit(4);
    if (uv_to) {
        cfg.dma_enables_cfg.wdma0_sub_en = 1;
        std::vector<uint64_t> B = get_addr_from_details(*uv_to);
        // The second plane's address is stored in 16-byte units, so an unaligned one cannot be
        // represented.
        if (B[0] % 16 != 0)
            throw_assertion_op(M, 448, "load_wdma", "details_addr[0] % 16", "==", "0",
                               static_cast<int64_t>(B[0] % 16), 0);
        // Three steps with bit 1 set: first plane, second plane, first plane, which suits a layout
        // with two lines of one plane for each line of the other. writePatternBytesMax decodes
        // these same two fields.
        com.wdma_cmd_len_max = 2;
        com.wdma_cmd_patten = 2;
        sub.wdma0_sub_start_addr = static_cast<uint32_t>((B[0] + base) >> 4);
        l.add(*uv_to);
        sub.wdma0_sub_bytes_max = static_cast<uint16_t>(uv_to->subsize() - 1);
        if (B.size() >= 2)
            fillJumps(cfg.dma_wdma0_jump_cfg[1], base, B, uv_to->addrsize(), "the second write plane", "load_wdma",
                      0);
    }
    l.fit(8);
    // These strides are shifted right by 4 below, so a remainder would be lost. Stride 0 keeps its
    // full byte value and may be unaligned.
    for (int i : {1, 2, 3, 5, 6, 7})
        if (l.str[i] % 16 != 0)
            throw_assertion(M, 496, "load_wdma", "wdma_strides[i] % 16 == 0");
    w0.wdma0_num_0_max = static_cast<uint16_t>(l.rep[0]);
    w0.wdma0_num_1_max = static_cast<uint16_t>(l.rep[1]);
    w0.wdma0_num_2_max = static_cast<uint16_t>(l.rep[2]);
    w0.wdma0_num_3_max = static_cast<uint16_t>(l.rep[3]);
    sub.wdma0_sub_num_0_max = static_cast<uint16_t>(l.rep[4]);
    sub.wdma0_sub_num_1_max = static_cast<uint16_t>(l.rep[5]);
    sub.wdma0_sub_num_2_max = static_cast<uint16_t>(l.rep[6]);
    sub.wdma0_sub_num_3_max = static_cast<uint16_t>(l.rep[7]);
    w0.wdma0_stride_0 = static_cast<uint64_t>(l.str[0]);
    w0.wdma0_stride_1 = static_cast<uint32_t>(l.str[1] >> 4);
    w0.wdma0_stride_2 = static_cast<uint32_t>(l.str[2] >> 4);
    w0.wdma0_stride_3 = static_cast<uint32_t>(l.str[3] >> 4);
    sub.wdma0_sub_stride_0 = static_cast<uint32_t>(l.str[4] >> 4);
    sub.wdma0_sub_stride_1 = static_cast<uint32_t>(l.str[5] >> 4);
    sub.wdma0_sub_stride_2 = static_cast<uint32_t>(l.str[6] >> 4);
    sub.wdma0_sub_stride_3 = static_cast<uint32_t>(l.str[7] >> 4);
    // Has to come last, since it reads both plane sizes and the pattern fields set above.
    com.wdma_bytes_max = writePatternBytesMax(cfg);
}

// Write-side counterpart of the VarDetail read. No base is added, so the address is used as an OCM
// address, and just the first plane is programmed.
void load_var_detail(const ni::VarDetail &to, teng_stream_cfg_t &cfg)
{
    const char *f = "load_var_detail";
    auto &w0 = cfg.dma_wdma0_cfg;
    w0.wdma0_start_addr =
        sat<uint32_t>(first(to.addr().immediate_values(), M, __LINE__, f, "var_to_ocm.addr().immediate_values_size() > 0"));
    const Lists l = varLists(to);
    const std::vector<int64_t> &rep = l.rep, &str = l.str;
    cfg.dma_enables_cfg.wdma0_en = 1;
    w0.wdma0_bytes_max = static_cast<uint32_t>(sat<int32_t>(first(
                             to.subsize().immediate_values(), M, __LINE__, f, "var_to_ocm.subsize().immediate_values_size() > 0"))) -
                         1;
    w0.wdma0_num_0_max = static_cast<uint16_t>(rep[0]);
    w0.wdma0_num_1_max = static_cast<uint16_t>(rep[1]);
    w0.wdma0_num_2_max = static_cast<uint16_t>(rep[2]);
    w0.wdma0_num_3_max = static_cast<uint16_t>(rep[3]);
    w0.wdma0_stride_0 = static_cast<uint64_t>(str[0]);
    w0.wdma0_stride_1 = static_cast<uint32_t>(str[1] >> 4);
    w0.wdma0_stride_2 = static_cast<uint32_t>(str[2] >> 4);
    w0.wdma0_stride_3 = static_cast<uint32_t>(str[3] >> 4);
    // Uses the pattern fields found in cfg. With a pattern length of 0 and bit 0 clear the result
    // is simply wdma0_bytes_max.
    cfg.dma_wdma_common_cfg.wdma_bytes_max = writePatternBytesMax(cfg);
}

// Uses the bilinear stage at scale 1 to cut `n` lines from `a` bytes to `b` bytes. Steps are
// exactly 1.0 and offsets whole pixels, so samples pass through without blending and the surplus
// at the line end is dropped.
void insert_bilinear_resize(teng_stream_cfg_t &cfg, route_link &link, uint32_t a, uint32_t b, uint32_t n)
{
    // There is one bilinear register set, so a job that already resizes with it cannot also be
    // trimmed; overwriting would destroy the real resize.
    if (cfg.dma_enables_cfg.bilinear_en != 0)
        throw_assertion(M, 78, "insert_bilinear_resize", "teng_cfg->dma_enables_cfg.bilinear_en == 0");
    route(link, 128, cfg.dma_mux_sel_cfg.dma_mux_bilinear);
    auto &bl = cfg.dma_bilinear_cfg;
    // A line is treated as a/2 samples of 16 bits, and the result is the number of 128-bit cycles
    // minus 1. For a = 1024 and b = 1000 this gives 63 and 62.
    const uint32_t in_cyc = (16 * (a / 2) - 1) >> 7;
    const uint32_t out_cyc = (16 * (b / 2) - 1) >> 7;
    // Takes off the whole 16-byte words that are surplus: 63 - (24 >> 4) = 62 in the same example.
    bl.bilinear_effect_cycle_max = in_cyc - ((a - b) >> 4);
    bl.bilinear_input_cycle_max = static_cast<uint16_t>(in_cyc);
    bl.bilinear_output_cycle_max = static_cast<uint16_t>(out_cyc);
    bl.bilinear_input_line_max = static_cast<uint16_t>(n - 1);
    bl.bilinear_output_line_max = static_cast<uint16_t>(n - 1);
    // Sample slots in the input cycles that carry no data. 64 * 8 - 512 = 0 for 1024 bytes,
    // because the line fills its last cycle.
    bl.bilinear_unused_pixel = static_cast<uint8_t>((in_cyc + 1) * 8 - a / 2);
    // Cycles still needed after the input has ended. With the numbers above, 2 + 504 / 8 - 64 = 1.
    // A negative result means the input lasts long enough, and is stored as 0.
    const double tail =
        std::ceil(2.0 + (1.0 + 8.0 * out_cyc + 7.0) * 0.125 - (static_cast<double>(in_cyc) + 1.0));
    bl.bilinear_tail_cycle = tail > 0 ? sat<uint8_t>(tail) : 0;
    bl.bilinear_v_offset = 0;
    bl.bilinear_v_step = kOne;
    bl.bilinear_h_offset_0 = 0;
    bl.bilinear_h_offset_1 = kOne;
    bl.bilinear_h_offset_2 = 2 * kOne;
    bl.bilinear_h_offset_3 = 3 * kOne;
    bl.bilinear_h_step = kOne;
    // The same formula as h * (2 * v - 1) in load_bilinear_resize, with a step of 1.0 and v = 8
    // samples per cycle.
    bl.bilinear_h_step_large = 15 * kOne;
    bl.bilinear_channel_bit = 0;
    bl.bilinear_last_mask = 0;
    bl.bilinear_repeat_first_pixel = 0;
    bl.bilinear_repeat_first_line = 0;
    bl.bilinear_repeat_last_line = 0;
    bl.bilinear_mask_value0 = bl.bilinear_mask_value1 = bl.bilinear_mask_value2 = bl.bilinear_mask_value3 = 0;
    bl.bilinear_mask_value4 = bl.bilinear_mask_value5 = bl.bilinear_mask_value6 = bl.bilinear_mask_value7 = 0;
    cfg.dma_resize_signed_cfg.bilinear_signed_enable = 0;
    cfg.dma_enables_cfg.bilinear_en = 1;
}

void load_sync(const ni::SyncCmd &sync, teng_job_cfg_t &job)
{
    // Just the first entry of sync_eus is used; further entries are ignored.
    const ni::SyncEU &e = first(sync.sync_eus(), M, __LINE__, "load_sync", "sync.sync_eus_size() > 0");
    auto &w = job.wait_job_cfg;
    w.wait_task_id = 0;
    w.wait_en = 1;
    w.wait_dog_en = 1;
    // Ids are shifted up by 1, in 64 bits so that the largest int32 id does not overflow.
    int64_t id = static_cast<int64_t>(e.sync_id()) + 1;
    uint32_t v = static_cast<uint32_t>(id);
    w.wait_job_id = v;
    w.wait_eu_id = static_cast<uint32_t>(e.eu_idx());
    w.wait_timeout_cycle = 0xFFFFFFFFu;
    // An id too large for 16 bits is split into quotient and remainder by 65535. A sync_id of
    // 65534 stays job 65535 of task 0, while 65535 becomes 65536 and yields task 1, job 1.
    if (v >= 65536) {
        w.wait_task_id = v / 65535;
        w.wait_job_id = v % 65535;
    }
}

void load_condition_skip(const nlohmann::json &j, teng_job_cfg_t &job)
{
    // Turns the JSON library's exceptions for an absent key or a value of the wrong type into an
    // invalid-parameter error that names the key.
    auto get = [&](const char *key) -> int64_t {
        try {
            return j.at(key).get<int64_t>();
        } catch (const nlohmann::json::exception &) {
            throw_invalid_params(M, __LINE__, "load_condition_skip", "key \"%s\" is missing or not an integer", key);
        }
    };
    auto &s = job.skip_cfg;
    s.skip_en = static_cast<uint32_t>(get("condition_skip_en"));
    // The remaining keys are read just when skipping is on, so a command with it off may leave
    // them out.
    if (s.skip_en) {
        s.skip_addr = static_cast<uint64_t>(get("condition_skip_addr"));
        s.skip_offset = static_cast<uint32_t>(get("condition_skip_offset"));
        s.bridle_id = static_cast<uint32_t>(get("bridle_id"));
        // The skip address must be 32-byte aligned. The test runs after the fields are stored, so
        // on failure the job already holds them.
        if (s.skip_addr % 32 != 0)
            throw_assertion_op(M, 1344, "load_condition_skip", "cfg.skip_cfg.skip_addr % 32", "==", "0",
                               static_cast<int64_t>(s.skip_addr % 32), 0);
    }
}

// --- Stream stages ------------------------------------------------------------

uint32_t load_padding(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t)
{
    const ni::PaddingSubIP &p = s.padding();
    // The pattern shared by the stages: route() gets a stage id, the enable bit is set, the
    // registers are filled and the new bytes per line are returned. The ids used in this code are
    // distinct powers of two.
    route(link, 32, cfg.dma_mux_sel_cfg.dma_mux_padding);
    cfg.dma_enables_cfg.padding_en = 1;
    auto &pc = cfg.dma_padding_cfg;
    const int64_t c = p.padding_ch(), f = p.padding_fbit();
    int64_t value = p.padding_value();
    if (f == 8) {
        // The constant register is 16 bits wide, so for 8-bit data the value is repeated in both
        // bytes: 0x80 becomes 0x8080. A value above 255 would not fit after the multiplication and
        // is refused. Other depths store the value as given.
        if (!(value * 257 < 65536))
            throw npu_instructor::AssertionError(assertion_text(
                M, 629, "uint32_t load_padding(const npu_instructor::SubIP&, teng_stream_cfg_t&, uint16_t*&, uint32_t)",
                "padding_value * 0x101 < 65536"));
        value *= 257;
    }
    pc.padding_const = static_cast<uint16_t>(value);
    // c x n x f in wrapping 64-bit arithmetic (no overflow for command values).
    auto bytes = [&](int64_t n) {
        return static_cast<int64_t>(static_cast<uint64_t>(c) * static_cast<uint64_t>(n) * static_cast<uint64_t>(f)) / 8;
    };
    const int64_t left = bytes(p.padding_left()), right = bytes(p.padding_right()), data = bytes(p.src_feat_width());
    // Length of a padded line in 16-byte words. For 3 channels of 8 bits with 10 pixels left, 100
    // of data and 10 right, that is 30 + 300 + 30 = 360 bytes, or 23 words.
    const uint16_t total = static_cast<uint16_t>((left + right + data + 15) >> 4);
    pc.padding_offset = static_cast<uint16_t>(left % 16);
    if (data > 0) {
        // Counts the words that contain data, including those shared with padding. In the example
        // the data starts 14 bytes into its word, so it covers (14 + 299) / 16 + 1 = 20 words. One
        // full header word precedes it and 23 - 20 - 1 = 2 footer words follow.
        pc.padding_data_len = static_cast<uint16_t>(((left % 16) + data - 1) / 16 + 1);
        pc.padding_hdr_len = static_cast<uint16_t>(left / 16);
        pc.padding_footer_len = static_cast<uint16_t>(total - pc.padding_data_len - pc.padding_hdr_len);
        pc.padding_bytes_max = static_cast<uint16_t>(data - 1);
    } else {
        // Without data there is no shared word, so the left padding is rounded up to whole words
        // and the footer takes what remains.
        pc.padding_hdr_len = static_cast<uint16_t>((left + 15) / 16);
        pc.padding_data_len = 0;
        pc.padding_footer_len = static_cast<uint16_t>(total - pc.padding_hdr_len);
        // Keeps a width of 0 from turning into 65535 through the minus 1.
        pc.padding_bytes_max = data == 0 ? 0 : static_cast<uint16_t>(data - 1);
    }
    pc.padding_top_line = static_cast<uint16_t>(p.padding_top());
    pc.padding_bottom_line = static_cast<uint16_t>(p.padding_bottom());
    pc.padding_data_line = static_cast<uint16_t>(p.src_feat_height());
    // Equals 16 * total, since the footer was computed as the remainder; 368 bytes in the example.
    return 16u * (static_cast<uint32_t>(pc.padding_hdr_len) + pc.padding_data_len + pc.padding_footer_len);
}

// Drives the same rbyte stage as rbyte_check, but with the offset, stride and lengths given by the
// command. Input and output lengths may differ, which is what makes it a crop.
uint32_t load_byte_crop(const ni::ByteCropSubIp &b, teng_stream_cfg_t &cfg, route_link &link, uint32_t)
{
    route(link, 2, cfg.dma_mux_sel_cfg.dma_mux_rbyte);
    cfg.dma_enables_cfg.rbyte_en = 1;
    auto &rb = cfg.dma_rbyte_cfg;
    rb.rbyte_bubble_byte = static_cast<uint16_t>(b.bubble_bytes());
    rb.rbyte_stride = static_cast<uint8_t>(b.stride());
    rb.rbyte_line_max = static_cast<uint32_t>(b.line_num()) - 1;
    rb.rbyte_input_valid_byte_max = static_cast<uint16_t>(b.input_valid_bytes() - 1);
    rb.rbyte_output_valid_byte_max = static_cast<uint16_t>(b.output_valid_bytes() - 1);
    // Rounds up to a multiple of 16: 100 gives 112, and 16 stays 16.
    return (static_cast<uint32_t>(b.output_valid_bytes()) - 1 + 16) & ~15u;
}

uint32_t load_extract(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    const ni::ExtractSubIp &e = s.extract();
    route(link, 16, cfg.dma_mux_sel_cfg.dma_mux_extr);
    cfg.dma_enables_cfg.extr_en = 1;
    const uint8_t in = static_cast<uint8_t>(e.in_byte()), out = static_cast<uint8_t>(e.out_byte());
    // Tested after the narrowing to 8 bits, so 256, which narrows to 0, is caught too. Both values
    // are divisors below.
    if (out == 0 || in == 0)
        throw_invalid_params(M, __LINE__, "load_extract", "extract in_byte and out_byte must not be 0, now %u and %u",
                             static_cast<unsigned>(in), static_cast<unsigned>(out));
    auto &x = cfg.dma_extract_cfg;
    x.dma_extr_inch = in;
    x.dma_extr_outch = out;
    // Index of the wanted piece within one input group. With in 4, out 1 and pos 2 the selector is
    // 2, the rate code is 1, and a line of 1920 bytes shrinks to 480.
    x.dma_extr_sel = static_cast<uint8_t>(e.pos() / static_cast<int32_t>(out));
    x.dma_extr_rate = static_cast<uint8_t>(extractTable().at(in / out));
    return roundup16(out * (count / in));
}

uint32_t load_bgr_pack(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    route(link, 4, cfg.dma_mux_sel_cfg.dma_mux_rgb_pack);
    cfg.dma_enables_cfg.rgb_pack_en = 1;
    const int mode = sampleTable().at(s.bgr_pack().bgr_pack_bit());
    cfg.dma_rgb_unpack_pack_cfg.rgb_pack_data_mode = static_cast<uint32_t>(mode);
    // Three samples become four: 6 bytes to 8 for 16-bit samples, 3 to 4 for 8-bit ones. A line of
    // 5760 bytes gives 7680 either way, though the division drops incomplete groups of different
    // sizes.
    return mode == 1 ? roundup16(count / 6 * 8) : roundup16(count / 3 * 4);
}

uint32_t load_bgr_unpack(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    route(link, 512, cfg.dma_mux_sel_cfg.dma_mux_rgb0_unpack);
    cfg.dma_enables_cfg.rgb0_unpack_en = 1;
    cfg.dma_rgb_unpack_pack_cfg.rgb0_unpack_data_mode =
        static_cast<uint32_t>(sampleTable().at(s.bgr_unpack().bgr_unpack_bit()));
    // Four samples become three, so the ratio is the same for both sample widths: 7680 bytes give
    // 5760.
    return roundup16(count * 3 / 4);
}

uint32_t load_pack(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    const ni::PackSubIP &p = s.pack();
    // Gives a clear message for 0, which is also a divisor in the return value.
    if (p.pack_bit() == 0)
        throw_invalid_params(M, __LINE__, "load_pack", "pack_bit must not be 0");
    route(link, 8, cfg.dma_mux_sel_cfg.dma_mux_pack);
    cfg.dma_enables_cfg.pack_en = 1;
    cfg.dma_pack_cfg.pack_data_mode = static_cast<uint32_t>(packedTable().at(p.pack_bit()));
    cfg.dma_pack_cfg.pack_pad_mode = static_cast<uint32_t>(p.pack_mode());
    // A 16-byte word holds 128 / bit whole samples, and a sample leaves as 2 bytes, so the stream
    // grows. At 10 bits a word holds 12 samples with 8 bits to spare, and 1600 bytes become 100 *
    // 2 * 12 = 2400.
    return roundup16((count / 16) * 2 * (128u / static_cast<uint32_t>(p.pack_bit())));
}

uint32_t load_unpack(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    const ni::UnpackSubIP &u = s.unpack();
    if (u.unpack_bit() == 0)
        throw_invalid_params(M, __LINE__, "load_unpack", "unpack_bit must not be 0");
    route(link, 256, cfg.dma_mux_sel_cfg.dma_mux_unpack);
    cfg.dma_enables_cfg.unpack_en = 1;
    cfg.dma_unpack_cfg.unpack_data_mode = static_cast<uint8_t>(packedTable().at(u.unpack_bit()));
    cfg.dma_unpack_cfg.unpack_pad_mode = static_cast<uint8_t>(u.unpack_mode());
    // The reverse of load_pack: count / 2 samples are spread over words of 128 / bit samples,
    // rounded up. At 10 bits, 2400 bytes are 1200 samples and need 100 words, or 1600 bytes.
    return ((count / 2 - 1) / (128u / static_cast<uint32_t>(u.unpack_bit()))) * 16 + 16;
}

uint32_t load_bayer2rggb(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t)
{
    const ni::Bayer2rggbSubIP &b = s.bayer2rggb();
    route(link, 64, cfg.dma_mux_sel_cfg.dma_mux_rggb);
    cfg.dma_enables_cfg.rggb_en = 1;
    const char *f = "load_bayer2rggb";
    // A variable width or height takes precedence over the plain field when present.
    const uint32_t width =
        b.has_var_bayer_width()
            ? sat<uint32_t>(first(b.var_bayer_width().immediate_values(), M, __LINE__, f,
                                  "bayer.var_bayer_width().immediate_values_size() > 0"))
            : static_cast<uint32_t>(b.bayer_width());
    const uint32_t height =
        b.has_var_bayer_height()
            ? sat<uint32_t>(first(b.var_bayer_height().immediate_values(), M, __LINE__, f,
                                  "bayer.var_bayer_height().immediate_values_size() > 0"))
            : static_cast<uint32_t>(b.bayer_height());
    auto &c = cfg.dma_byr2rggb_cfg;
    c.bayer_data_width = static_cast<uint8_t>(bayerTable().at(b.bayer_bit()));
    c.bayer_format = static_cast<uint8_t>(b.bayer_pattern());
    c.bayer_select_func = static_cast<uint8_t>(b.bayer_func_select());
    c.bayer_bgr0_enable = b.bayer_bgr0_enable() ? 1 : 0;
    c.bayer_line_max = static_cast<uint16_t>(height - 1);
    // 128-bit cycles per line, rounded up, minus 1. A width of 1920 at 8 bits gives 119.
    c.bayer_cycle_max = static_cast<uint16_t>(((static_cast<uint32_t>(b.bayer_bit()) * width + 127) >> 7) - 1);
    const uint32_t cycles = static_cast<uint32_t>(c.bayer_cycle_max) + 1;
    // BAYER2RGGB emits 32 bytes per input cycle, the other functions 16. The 120 cycles of the
    // example therefore give 3840 or 1920 bytes.
    return b.bayer_func_select() == ni::Bayer2rggbSubIP::BAYER2RGGB ? cycles * 32 : cycles * 16;
}

uint32_t load_yuv_format(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t)
{
    const ni::YUVFormatSubIP &y = s.yuv_format();
    route(link, 8192, cfg.dma_mux_sel_cfg.dma_mux_yuv);
    cfg.dma_enables_cfg.yuv_format_en = 1;
    auto &c = cfg.dma_yuv_formatter_cfg;
    c.yuv_format = static_cast<uint8_t>(y.yuv_format_42x());
    c.yuv_data_width = static_cast<uint8_t>(sampleTable().at(y.yuv_format_bit()));
    c.yuv_select_func = static_cast<uint8_t>(y.yuv_format_func_select());
    // 16-byte words for one line of a single component, rounded up: 8 bits at width 1920 give 120.
    // The cycle counts below are multiples of this.
    const uint32_t f = static_cast<uint16_t>(
        (static_cast<uint32_t>(y.yuv_format_bit()) * static_cast<uint32_t>(y.yuv_format_in_w()) + 127) / 128);
    const uint32_t h = static_cast<uint32_t>(y.yuv_format_in_h());
    // A 4:4:4 line takes four component lines' worth of words, 480 cycles in the example, with one
    // stream line per image line.
    const uint32_t c444 = 4 * f - 1, l444 = h - 1;
    // Formats 0 and 1 use lines of one component's length and half as many extra lines: 1920x1080
    // becomes 120 cycles by 1620 lines. Other formats keep the image height and double the line
    // length.
    const bool semi = y.yuv_format_42x() < 2;
    const uint32_t c42x = semi ? f - 1 : 2 * f - 1;
    const uint32_t l42x = semi ? h * 3 / 2 - 1 : h - 1;
    // The two directions use the same pair of shapes with input and output exchanged, so the
    // returned size is that of the output shape.
    if (y.yuv_format_func_select() == ni::YUVFormatSubIP::YUV444TO42X) {
        c.yuv_input_cycle_max = static_cast<uint16_t>(c444);
        c.yuv_input_line_max = static_cast<uint16_t>(l444);
        c.yuv_output_cycle_max = static_cast<uint16_t>(c42x);
        c.yuv_output_line_max = static_cast<uint16_t>(l42x);
        return (c42x + 1) * 16;
    }
    c.yuv_input_cycle_max = static_cast<uint16_t>(c42x);
    c.yuv_input_line_max = static_cast<uint16_t>(l42x);
    c.yuv_output_cycle_max = static_cast<uint16_t>(c444);
    c.yuv_output_line_max = static_cast<uint16_t>(l444);
    return 4 * f * 16;
}

uint32_t load_ccm(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    const ni::CCMSubIP &m = s.ccm();
    route(link, 4096, cfg.dma_mux_sel_cfg.dma_mux_ccm);
    cfg.dma_enables_cfg.ccm_en = 1;
    auto &c = cfg.dma_ccm_cfg;
    c.ccm_data_width = c.ccm_precision = static_cast<uint8_t>(sampleTable().at(m.ccm_bit()));
    c.ccm_C_exp = 0;
    // Gathers flags into a mask with element i at bit i. The result is narrowed to 8 bits, so
    // elements from index 8 on have no effect, and missing ones count as unsigned.
    auto mask = [](const google::protobuf::RepeatedField<bool> &l) {
        uint32_t v = 0;
        for (int i = 0; i < l.size() && i < 32; ++i)
            if (l.Get(i))
                v |= 1u << i;
        return static_cast<uint8_t>(v);
    };
    c.ccm_input_signed = mask(m.input_signed());
    c.ccm_output_signed = mask(m.output_signed());
    // Here cycles are 16-byte words of the incoming line, so `count` must already be the value
    // returned by the preceding stage.
    c.ccm_cycle_max = static_cast<uint16_t>(count / 16 - 1);
    c.ccm_line_max = static_cast<uint16_t>(m.ccm_h() - 1);
    // Offsets that are not supplied stay 0.
    double off[4] = {0, 0, 0, 0};
    for (int i = 0; i < m.ccm_offset().immediate_values_size() && i < 4; ++i)
        off[i] = m.ccm_offset().immediate_values(i);
    // Fixed point with 12 fraction bits: an offset of 0.5 is stored as 2048.
    c.ccm_biasB = sat<int32_t>(off[0] * 4096);
    c.ccm_biasG = sat<int32_t>(off[1] * 4096);
    c.ccm_biasR = sat<int32_t>(off[2] * 4096);
    c.ccm_biasX = sat<int32_t>(off[3] * 4096);
    // Lists the registers as four rows of four, in the order in which a 4x4 matrix is supplied.
    // Changing the order here would silently swap coefficients.
    int16_t *coef[16] = {&c.ccm_CBB, &c.ccm_CGB, &c.ccm_CRB, &c.ccm_CXB, &c.ccm_CBG, &c.ccm_CGG,
                         &c.ccm_CRG, &c.ccm_CXG, &c.ccm_CBR, &c.ccm_CGR, &c.ccm_CRR, &c.ccm_CXR,
                         &c.ccm_CBX, &c.ccm_CGX, &c.ccm_CRX, &c.ccm_CXX};
    const auto &v = m.ccm_mat33().immediate_values();
    // Coefficients have 12 fraction bits in a signed 16-bit register, so 1.0 is 4096 and values
    // from 8.0 up exceed the range. The first conversion goes to int32, and the second brings the
    // result to 16 bits.
    auto q12 = [](double x) { return sat<int16_t>(static_cast<double>(sat<int32_t>(x * 4096))); };
    if (m.ccm_output_format() == ni::CCMSubIP::BGRX) {
        if (v.size() != 16)
            throw_assertion(M, 856, "load_ccm", "ccm.ccm_mat33().immediate_values_size() == 16");
        for (int i = 0; i < 16; ++i)
            *coef[i] = q12(v.Get(i));
    } else {
        if (v.size() != 9)
            throw_assertion(M, 877, "load_ccm", "ccm.ccm_mat33().immediate_values_size() == 9");
        // The 3x3 matrix fills the upper left corner of the 4x4 table, so the fourth row and
        // column must be cleared first. Row 1, column 2 of the input, value 5, goes to entry 6.
        for (int i = 0; i < 16; ++i)
            *coef[i] = 0;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                *coef[4 * r + k] = q12(v.Get(3 * r + k));
    }
    return count;
}

uint32_t load_affine(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    const ni::AffineSubIP &a = s.affine();
    route(link, 2048, cfg.dma_mux_sel_cfg.dma_mux_affine);
    cfg.dma_enables_cfg.affine_en = 1;
    // Raw register defaults for lanes without a value: they are not scaled by 256 as supplied
    // factors are.
    uint16_t k[4] = {1, 1, 1, 1}, th[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    int64_t b[4] = {0, 0, 0, 0};
    // Factors and offsets have 8 fraction bits, so a factor of 1.5 is stored as 384. Thresholds
    // below are taken unscaled. Values past the fourth are ignored.
    for (int i = 0; i < a.affine_k().immediate_values_size() && i < 4; ++i)
        k[i] = sat<uint16_t>(a.affine_k().immediate_values(i) * 256);
    for (int i = 0; i < a.affine_b().immediate_values_size() && i < 4; ++i)
        b[i] = sat<int64_t>(a.affine_b().immediate_values(i) * 256);
    for (int i = 0; i < a.affine_th().immediate_values_size() && i < 4; ++i)
        th[i] = sat<uint16_t>(a.affine_th().immediate_values(i));
    auto &a0 = cfg.dma_affine0_cfg;
    auto &a1 = cfg.dma_affine1_cfg;
    a0.affine_k0 = k[0];
    a0.affine_b0 = b[0];
    a0.affine_max0 = th[0];
    a1.affine_k1 = k[1];
    a1.affine_b1 = b[1];
    a1.affine_max1 = th[1];
    a1.affine_k2 = k[2];
    a1.affine_b2 = b[2];
    a1.affine_max2 = th[2];
    a1.affine_k3 = k[3];
    a1.affine_b3 = b[3];
    a1.affine_max3 = th[3];
    // One flag covers the four lanes. The sign bit of lane 0 sits in the second register block
    // although its other fields are in the first.
    a1.affine_sign0 = a1.affine_sign1 = a1.affine_sign2 = a1.affine_sign3 = a.affine_signed() ? 1 : 0;
    return count;
}

uint32_t load_area_resize(const ni::AreaResizeSubIP &a, teng_stream_cfg_t &cfg, route_link &link, uint32_t)
{
    route(link, 1024, cfg.dma_mux_sel_cfg.dma_mux_area);
    cfg.dma_enables_cfg.area_en = 1;
    // The low byte marks the input as signed and the high byte the output; with both set the mask
    // is 0xFFFF.
    cfg.dma_resize_signed_cfg.area_signed_enable =
        static_cast<uint16_t>((a.resize_in_signed() ? 0x00FF : 0) | (a.resize_out_signed() ? 0xFF00 : 0));
    auto &r = cfg.dma_resize_cfg;
    // The ratio must be an exact power of two from 1 down to 1/16. Other values raise
    // std::out_of_range, which is why load_resize tests its ratios beforehand.
    r.area_line_exp = static_cast<uint8_t>(scaleTable().at(static_cast<double>(a.resize_h_ratio())));
    r.area_pixel_exp = static_cast<uint8_t>(scaleTable().at(static_cast<double>(a.resize_w_ratio())));
    r.area_channel_bit = static_cast<uint8_t>(channelTable().at(a.resize_ch()));
    r.area_mask = 0;
    r.area_mask_value0 = r.area_mask_value1 = r.area_mask_value2 = r.area_mask_value3 = 0;
    r.area_mask_value4 = r.area_mask_value5 = r.area_mask_value6 = r.area_mask_value7 = 0;
    r.area_input_line_max = static_cast<uint16_t>(a.resize_in_h() - 1);
    // Counts 16 bits per sample, rounded up to 128-bit cycles, minus 1: one channel at width 1920
    // gives 239.
    r.area_input_cycle_max = static_cast<uint16_t>(
        ((static_cast<uint32_t>(a.resize_ch()) * static_cast<uint32_t>(a.resize_in_w()) * 16 + 127) >> 7) - 1);
    // Divides the last cycle index by the horizontal reduction and adds 1, so a partial cycle
    // still counts. At half width, 239 / 2 + 1 = 120 cycles, or 1920 bytes.
    return (static_cast<uint32_t>(r.area_input_cycle_max) / (1u << r.area_pixel_exp) + 1) * 16;
}

uint32_t load_bilinear_resize(const ni::BilinearResizeSubIP &b, teng_stream_cfg_t &cfg, route_link &link,
                              uint32_t count)
{
    route(link, 128, cfg.dma_mux_sel_cfg.dma_mux_bilinear);
    cfg.dma_enables_cfg.bilinear_en = 1;
    auto &bl = cfg.dma_bilinear_cfg;
    // This lookup must precede the division 8 / ch below: it rejects 0 and counts that do not
    // divide 8.
    bl.bilinear_channel_bit = static_cast<uint8_t>(channelTable().at(b.resize_ch()));
    cfg.dma_resize_signed_cfg.bilinear_signed_enable =
        static_cast<uint16_t>((b.resize_in_signed() ? 0x00FF : 0) | (b.resize_out_signed() ? 0xFF00 : 0));
    const uint32_t ch = static_cast<uint32_t>(b.resize_ch());
    const uint32_t v = 8 / ch;
    const uint32_t in_w = static_cast<uint32_t>(b.resize_in_w()), out_w = static_cast<uint32_t>(b.resize_out_w());
    const uint32_t in_h = static_cast<uint32_t>(b.resize_in_h()), out_h = static_cast<uint32_t>(b.resize_out_h());
    // Taken from the bytes that really arrive, including padding at the line end, while `e` below
    // covers just the pixels of in_w. With one channel, 1000 pixels and 2048 incoming bytes, the
    // two are 127 and 124.
    bl.bilinear_input_cycle_max = static_cast<uint16_t>(count / 16 - 1);
    const uint32_t e = (in_w * ch * 16 - 1) >> 7;
    const uint32_t out_cyc = (ch * out_w * 16 - 1) >> 7;
    bl.bilinear_effect_cycle_max = e;
    bl.bilinear_output_cycle_max = static_cast<uint16_t>(out_cyc);
    bl.bilinear_input_line_max = static_cast<uint16_t>(in_h - 1);
    bl.bilinear_output_line_max = static_cast<uint16_t>(out_h - 1);
    bl.bilinear_last_mask = 0;
    bl.bilinear_mask_value0 = bl.bilinear_mask_value1 = bl.bilinear_mask_value2 = bl.bilinear_mask_value3 = 0;
    bl.bilinear_mask_value4 = bl.bilinear_mask_value5 = bl.bilinear_mask_value6 = bl.bilinear_mask_value7 = 0;
    bl.bilinear_repeat_first_pixel = 0;
    bl.bilinear_repeat_first_line = 0;
    // With equal heights the step is one line, so a nonzero vertical offset makes the last output
    // line reach past the last input line.
    bl.bilinear_repeat_last_line = (in_h == out_h && b.resize_h_offset() != 0) ? 1 : 0;

    // Step in 32.32 fixed point that maps the first and last output samples onto the first and
    // last input samples. 5 to 3 gives 4 / 2 = 2.0. Equal sizes are tested first, so 1 to 1 yields
    // 1.0, and a single output sample gets the largest step instead of a division by zero.
    auto ratio = [](uint32_t in, uint32_t out) -> uint64_t {
        if (out == in)
            return kOne;
        if (out == 1)
            return ~0ull;
        return (static_cast<uint64_t>(in - 1) << 32) / static_cast<uint64_t>(out - 1);
    };
    uint64_t h = ratio(in_w, out_w);
    uint64_t vstep;
    const uint32_t ilc = static_cast<uint32_t>(b.resize_context_tot_ilc()),
                   olc = static_cast<uint32_t>(b.resize_context_tot_olc());
    // With totals given, the block is one part of a taller image, so the step follows from the
    // total line counts and not from this block's heights. That keeps neighbouring blocks on the
    // same sampling grid.
    if (ilc != 0 && olc != 0) {
        vstep = olc == 1 ? ~0ull : (static_cast<uint64_t>(ilc - 1) << 32) / static_cast<uint64_t>(olc - 1);
        bl.bilinear_v_offset =
            b.resize_context_olc_range_size() > 0
                ? static_cast<uint32_t>(vstep * static_cast<uint64_t>(static_cast<int64_t>(b.resize_context_olc_range(0))))
                : 0;
    } else {
        bl.bilinear_v_offset = b.resize_h_offset();
        vstep = in_h == out_h ? kOne : ratio(in_h, out_h);
    }
    // A step of exactly 2.0 is lowered by the smallest unit, 2^-32. It happens after the start
    // offset has been computed from the exact step.
    if (vstep == 2 * kOne)
        vstep -= 1;
    // Index of the last pixel slot in the output, counting the unused slots of its final cycle.
    // The tail is how many cycles beyond the effective input are needed to reach it, clamped at 0
    // from below.
    const double last = static_cast<double>(v) * (static_cast<double>(out_cyc) + 1) - 1;
    const double tail = std::ceil((1 + (last * static_cast<double>(h) + b.resize_w_offset()) / 4294967296.0) / v + 2 -
                                  (static_cast<double>(e) + 1));
    bl.bilinear_tail_cycle = tail > 0 ? sat<uint8_t>(tail) : 0;
    // Done after the tail, which uses the exact step, and before the step and offset registers,
    // which must agree on the lowered one.
    if (h == 2 * kOne)
        h -= 1;
    bl.bilinear_h_step = h;
    bl.bilinear_h_offset_0 = b.resize_w_offset();
    bl.bilinear_h_offset_1 = b.resize_w_offset() + h;
    bl.bilinear_h_offset_2 = b.resize_w_offset() + 2 * h;
    bl.bilinear_h_offset_3 = b.resize_w_offset() + 3 * h;
    bl.bilinear_h_step_large = h * (2 * v - 1);
    bl.bilinear_v_step = vstep;
    // Pixel slots left empty in the last effective cycle: with one channel and in_w 1001, e is 125
    // and 126 * 8 - 1001 = 7.
    bl.bilinear_unused_pixel = static_cast<uint8_t>(((e + 1) * 128 / 16) / ch - in_w);
    // Whole output cycles in bytes. 100 one-channel pixels take 13 cycles, or 208 bytes.
    return (out_cyc + 1) * 16;
}

uint32_t load_resize(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the older resize stage is still loaded
    const ni::ResizeSubIP &r = s.resize();
#pragma GCC diagnostic pop
    // The ratios choose between three routes: bilinear alone, area alone, or bilinear followed by
    // area for reductions that neither of the first two tests accepts.
    const float rw = r.resize_w_ratio(), rh = r.resize_h_ratio();
    // Copies the older message into the newer one; its single signed flag is applied to both input
    // and output.
    auto asBilinear = [&r]() {
        ni::BilinearResizeSubIP b;
        b.set_resize_ch(r.resize_ch());
        b.set_resize_bit(r.resize_bit());
        b.set_resize_w_ratio(r.resize_w_ratio());
        b.set_resize_h_ratio(r.resize_h_ratio());
        b.set_resize_in_signed(r.resize_signed());
        b.set_resize_out_signed(r.resize_signed());
        b.set_resize_in_w(r.resize_in_w());
        b.set_resize_in_h(r.resize_in_h());
        b.set_resize_out_w(r.resize_out_w());
        b.set_resize_out_h(r.resize_out_h());
        *b.mutable_resize_context_ilc_range() = r.resize_context_ilc_range();
        *b.mutable_resize_context_olc_range() = r.resize_context_olc_range();
        b.set_resize_context_tot_ilc(r.resize_context_tot_ilc());
        b.set_resize_context_tot_olc(r.resize_context_tot_olc());
        b.set_align_centers(r.align_centers());
        return b;
    };
    auto area = [&r](int in_w, int in_h, float wr, float hr) {
        ni::AreaResizeSubIP a;
        a.set_resize_ch(r.resize_ch());
        a.set_resize_bit(r.resize_bit());
        a.set_resize_w_ratio(wr);
        a.set_resize_h_ratio(hr);
        a.set_resize_in_signed(r.resize_signed());
        a.set_resize_out_signed(r.resize_signed());
        a.set_resize_in_w(in_w);
        a.set_resize_in_h(in_h);
        a.set_resize_out_w(r.resize_out_w());
        a.set_resize_out_h(r.resize_out_h());
        return a;
    };
    // Strict comparison, so a ratio of exactly 0.5 goes on to the area test.
    if (rw > 0.5f && rh > 0.5f)
        return load_bilinear_resize(asBilinear(), cfg, link, count);
    auto binary = [](float x) { return x == 0.5f || x == 0.25f || x == 0.125f || x == 0.0625f; };
    // Both directions must be one of the four exact reductions. A pair such as 0.5 and 1.0 falls
    // through to the combined route.
    if (binary(rw) && binary(rh))
        return load_area_resize(area(r.resize_in_w(), r.resize_in_h(), rw, rh), cfg, link, count);

    // The sizes are divisors from here on.
    if (r.resize_out_w() == 0 || r.resize_out_h() == 0 || r.resize_in_w() == 0 || r.resize_in_h() == 0)
        throw_invalid_params(M, __LINE__, "load_resize", "resize from %dx%d to %dx%d has a zero side", r.resize_in_w(),
                             r.resize_in_h(), r.resize_out_w(), r.resize_out_h());
    // Divides in 64 bits, where the smallest int32 divided by -1 does not overflow.
    auto quotient = [](int32_t in, int32_t out) { return static_cast<int64_t>(in) / out; };
    if (quotient(r.resize_in_w(), r.resize_out_w()) >= 32 || quotient(r.resize_in_h(), r.resize_out_h()) >= 32)
        throw_invalid_params(M, __LINE__, "load_resize",
                             "resize from %dx%d to %dx%d is a downscale of 32 or more, which the area stage cannot take",
                             r.resize_in_w(), r.resize_in_h(), r.resize_out_w(), r.resize_out_h());
    // Picks an intermediate size of out * 2^k, with k growing with the quotient, so the bilinear
    // stage shrinks by less than 2 and the area stage does the rest. For 1000 to 300 the quotient
    // is 3 and k is 1: bilinear goes to 600 and area halves that.
    auto enlarge = [&quotient](int32_t in, int32_t out) {
        const int64_t q = quotient(in, out);
        const int k = q <= 1 ? 0 : q <= 3 ? 1 : q < 8 ? 2 : q < 16 ? 3 : q < 32 ? 4 : 0;
        return static_cast<int32_t>(static_cast<uint32_t>(out) << k);
    };
    const int32_t ow = enlarge(r.resize_in_w(), r.resize_out_w()), oh = enlarge(r.resize_in_h(), r.resize_out_h());
    const float awr = static_cast<float>(r.resize_out_w()) / static_cast<float>(ow);
    const float ahr = static_cast<float>(r.resize_out_h()) / static_cast<float>(oh);
    // out / (out << k) is an exact power of two unless the shift overflowed, so this catches sizes
    // too large for the intermediate step before registers are written.
    if (!scaleTable().count(static_cast<double>(awr)) || !scaleTable().count(static_cast<double>(ahr)))
        throw_invalid_params(M, __LINE__, "load_resize",
                             "resize from %dx%d to %dx%d needs an area ratio outside 1 to 1/16 (%g x %g)",
                             r.resize_in_w(), r.resize_in_h(), r.resize_out_w(), r.resize_out_h(),
                             static_cast<double>(awr), static_cast<double>(ahr));
    ni::BilinearResizeSubIP b = asBilinear();
    b.set_resize_out_w(ow);
    b.set_resize_out_h(oh);
    b.set_resize_w_ratio(static_cast<float>(ow) / static_cast<float>(r.resize_in_w()));
    b.set_resize_h_ratio(static_cast<float>(oh) / static_cast<float>(r.resize_in_h()));
    b.clear_align_centers();
    // The bilinear stage must be loaded first, since the area stage takes its output: the
    // intermediate width and height are one stage's output and the other's input.
    uint32_t c = load_bilinear_resize(b, cfg, link, count);
    return load_area_resize(area(ow, oh, awr, ahr), cfg, link, c);
}

uint32_t load_haar(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    const ni::HaarSubIP &h = s.haar();
    const char *f = "load_haar";
    // Tested before routing, and it bounds the copy into haar_ftz_data further down.
    if (h.ftz().immediate_values_size() > 128)
        throw_invalid_params(M, __LINE__, f, "ftz has %d values, the register array holds 128",
                             h.ftz().immediate_values_size());
    route(link, 16384, cfg.dma_mux_sel_cfg.dma_mux_haar);
    cfg.dma_enables_cfg.haar_en = 1;
    auto &c = cfg.dma_haar_cfg;
    c.haar_update = h.haar_update();
    c.haar_cmd_mode_type = static_cast<uint8_t>(h.mode());
    c.haar_use_blend_weight = h.use_blend_weight();
    c.haar_blend_switch = h.blend_switch();
    c.haar_ftz_update = h.ftz_update();
    c.haar_alpha_weight_update = h.alpha_weight_update();
    c.haar_shrinkage_weight_update = h.shrinkage_weight_update();
    // Packs four 16-bit values into two registers, lower half first: 1, 2, 3, 4 become 0x00020001
    // and 0x00040003. With another number of values the registers keep what they hold.
    auto pair = [](const ni::Variable &v, uint32_t &r0, uint32_t &r1) {
        if (v.immediate_values_size() != 4)
            return;
        uint32_t p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = sat<uint16_t>(v.immediate_values(i));
        r0 = p[0] | p[1] << 16;
        r1 = p[2] | p[3] << 16;
    };
    pair(h.kp(), c.haar_param_kp_0, c.haar_param_kp_1);
    pair(h.bg(), c.haar_param_bg_0, c.haar_param_bg_1);
    pair(h.kp_sp(), c.haar_param_kp_sp_0, c.haar_param_kp_sp_1);
    pair(h.bg_sp(), c.haar_param_bg_sp_0, c.haar_param_bg_sp_1);
    for (int i = 0; i < h.ftz().immediate_values_size(); ++i)
        c.haar_ftz_data[i] = sat<uint16_t>(h.ftz().immediate_values(i));
    // Unlike the optional lists around it, the offset is required, as the condition text passed to
    // first() says.
    c.haar_param_offset =
        sat<uint16_t>(first(h.offset().immediate_values(), M, __LINE__, f, "haar.offset().immediate_values_size() > 0"));
    // Spreads up to 256 byte weights over four arrays of 16 words. Value 16g + 4q + b goes to byte
    // b of word g in array q: value 37 is g = 2, q = 1, b = 1, hence bits 8 to 15 of d1[2].
    // Missing values become 0 and those past 256 are ignored.
    auto weights = [](const ni::Variable &v, uint32_t *d0, uint32_t *d1, uint32_t *d2, uint32_t *d3) {
        uint32_t *d[4] = {d0, d1, d2, d3};
        for (int g = 0; g < 16; ++g)
            for (int q = 0; q < 4; ++q) {
                uint32_t w = 0;
                for (int b = 0; b < 4; ++b) {
                    const int idx = 16 * g + 4 * q + b;
                    const uint32_t s = idx < v.immediate_values_size() ? sat<uint32_t>(v.immediate_values(idx)) & 0xFF : 0;
                    w |= s << (8 * b);
                }
                d[q][g] = w;
            }
    };
    weights(h.blend_weight(), c.haar_alpha_weight_data0, c.haar_alpha_weight_data1, c.haar_alpha_weight_data2,
            c.haar_alpha_weight_data3);
    weights(h.shrinkage_weight(), c.haar_shrinkage_weight_data0, c.haar_shrinkage_weight_data1,
            c.haar_shrinkage_weight_data2, c.haar_shrinkage_weight_data3);
    return count;
}

} // namespace Tarnwick
