/*
 * Turns a threshold rule into a piecewise-linear lookup curve and applies it through a convolution
 * whose kernel passes values through. make_thresh_curve describes the rule over unsigned 16-bit
 * positions; insert_cmd builds it once and attaches it to the convolution of each tile. In each
 * tile the kernel and source are loaded, the kernel is fetched, the convolution runs and the
 * result is stored, in that order.
 */
#include "thresh_runner.h"

#include <cmath>
#include <initializer_list>

namespace npu_cv {

namespace ni = npu_instructor;

namespace {

// A step is the reciprocal of a segment's length as a fraction of 2^32, rounded to nearest: 1/50
// gives 85899346. Values of 1 or more saturate, as 2^32 does not fit.
uint32_t step_bits(double s) { return s < 1 ? static_cast<uint32_t>(std::floor(0.5 + s * 4294967296.0)) : 0xffffffffu; }

// An empty segment counts as length 1, which avoids a division by zero and saturates in step_bits.
double per(int64_t len) { return len != 0 ? 1.0 / double(len) : 1.0; }

int64_t half(int64_t u, int64_t v) { return u + (v - u) / 2; }

} // namespace

// Segment k runs from start[k] to the next start; curve[16k] is its value at the start and
// curve[16k + 1] its value at the end. A constant range has both equal, and a kept range has the
// positions themselves, giving a slope of one. Each range is cut in two at its middle. Entries
// 240, 241 and 256 repeat the last value.
thresh_curve_t make_thresh_curve(int32_t low, int32_t high, int32_t vmin, int32_t vmid, int32_t vmax, bool keep_low,
                                 bool keep_mid, bool keep_high, bool src_signed, bool dst_signed)
{
    thresh_curve_t t;
    for (int i = 0; i < 16; ++i) {
        // Unused segments start at the top of the range, with step 0.
        t.start[i] = i ? 0xffff : 0;
        t.step[i] = 0;
    }
    for (uint16_t &v : t.curve)
        v = 0;
    int64_t lo = low, hi = high;
    // Signed values are moved up by 0x8000 so that their order holds in unsigned form: -1 becomes
    // 0x7fff. value() applies the same shift to signed outputs, so -2 becomes 0x7ffe.
    if (src_signed) {
        lo += 0x8000;
        hi += 0x8000;
    }
    auto value = [dst_signed](int32_t v) {
        return static_cast<uint16_t>(dst_signed ? (int64_t(v) - 0x8000) & 0xffff : v & 0xffff);
    };
    const uint16_t Vmin = value(vmin), Vmid = value(vmid), Vmax = value(vmax);
    // The thresholds belong to the range below them, so T1 and T2 are the first positions above.
    // With low = 100, T1 is 101 and a is 50.
    const int64_t T1 = lo + 1, T2 = hi + 1, a = T1 / 2;
    auto set = [&t](std::initializer_list<int> at, int64_t v) {
        for (int i : at)
            t.curve[i] = static_cast<uint16_t>(v);
    };
    auto steps = [&t](std::initializer_list<double> s) {
        int i = 0;
        for (double v : s)
            t.step[i++] = step_bits(v);
    };
    // The part of the curve below and at the low threshold.
    auto low_part = [&](bool explicit_zero) {
        // Kept positions are written without any sign conversion, so keeping a range needs a
        // source and destination of the same signedness.
        if (keep_low) {
            if (explicit_zero)
                t.curve[0] = 0;
            set({1, 16}, a);
            set({17}, T1);
        } else {
            set({0, 1, 16, 17}, Vmin);
        }
    };
    if (lo == hi) {
        // The threshold is the largest value and nothing lies above it. T1 would wrap to 0 in 16
        // bits, so two fixed segments cover the whole range instead.
        if (T1 == 0x10000) {
            t.start[1] = 0x8000;
            steps({1.0 / 32768, 1.0 / 32767});
            if (keep_low) {
                set({1, 16}, 0x8000);
                set({17, 240, 241, 256}, 0xffff);
            } else {
                set({0, 1, 16, 17, 240, 241, 256}, Vmin);
            }
            return t;
        }
        const int64_t m = half(T1, 0xffff);
        t.start[1] = static_cast<uint16_t>(a);
        t.start[2] = static_cast<uint16_t>(T1);
        t.start[3] = static_cast<uint16_t>(m);
        steps({per(a), per(T1 - a), per(m - T1), per(0xffff - m)});
        low_part(false);
        if (keep_high) {
            set({32}, T1);
            set({33, 48}, m);
            set({49, 240, 241, 256}, 0xffff);
        } else {
            set({32, 33, 48, 49, 240, 241, 256}, Vmax);
        }
        return t;
    }
    // The upper threshold is the largest value, so there is no high range and max values are not
    // used. For low = 0 and high = 65535, T1 is 1, a is 0 and m is 32768.
    if (T2 == 0x10000) {
        const int64_t m = half(T1, 0xffff);
        t.start[1] = static_cast<uint16_t>(a);
        t.start[2] = static_cast<uint16_t>(T1);
        t.start[3] = static_cast<uint16_t>(m);
        // The last step has no guard for an empty segment.
        const double last = 0xffff - m != 0 ? 1.0 / double(0xffff - m) : HUGE_VAL;
        steps({per(a), per(T1 - a), per(m - T1), last});
        low_part(false);
        if (keep_mid) {
            set({32}, T1);
            set({33, 48}, m);
            set({49, 240, 241, 256}, 0xffff);
        } else {
            set({32, 33, 48, 49, 240, 241, 256}, Vmid);
        }
        return t;
    }
    // Two thresholds inside the range give six segments. For 100 and 40000 the starts are 0, 50,
    // 101, 20051, 40001 and 52768.
    const int64_t p = half(T1, T2), o = half(T2, 0xffff);
    const int64_t starts[5] = {a, T1, p, T2, o};
    for (int i = 0; i < 5; ++i)
        t.start[i + 1] = static_cast<uint16_t>(starts[i]);
    steps({per(a), per(T1 - a), per(p - T1), per(T2 - p), per(o - T2), per(0xffff - o)});
    low_part(true);
    if (keep_mid) {
        set({32}, T1);
        set({33, 48}, p);
        set({49}, T2);
    } else {
        set({32, 33, 48, 49}, Vmid);
    }
    if (keep_high) {
        set({64}, T2);
        set({65, 80}, o);
        set({81, 240, 241, 256}, 0xffff);
    } else {
        set({64, 65, 80, 81, 240, 241, 256}, Vmax);
    }
    return t;
}

void ThreshRunner::insert_cmd(const tensor_info_t &src, const tensor_info_t &kernel, const tensor_info_t &dst,
                              int32_t low, int32_t high, int32_t min_value, int32_t mid_value, int32_t max_value,
                              bool keep_low, bool keep_mid, bool keep_high, bool src_signed, bool dst_signed)
{
    if (src.c != 1 || dst.c != 1)
        NPU_CV_PARAM_ERROR();
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const int32_t S = res.m_ocm_size, K = kernel.total_bytes();
    // The kernel shares on-chip memory with each tile, so there must be room left beside it; the
    // blocks below are planned for S - K bytes.
    if (K >= S)
        NPU_CV_PARAM_ERROR();
    const thresh_curve_t curve = make_thresh_curve(low, high, min_value, mid_value, max_value, keep_low, keep_mid,
                                                   keep_high, src_signed, dst_signed);
    const box_t kbox{0, 0, kernel.w, 1};
    for (const auto &seq :
         m_block_generator->get_sequence_blocks(S - K, {0, 0, src.w, src.h}, src.h, src.w, 4, 4096, 2048, 2, 16)) {
        for (const box_t &b : seq) {
            res.m_ocm_base_addr = 0;
            const tensor_info_t kt = res.alloc_ocm_tensor(1, kernel.w, 1, kernel.w, 8, COLOR_SPACE_GRAY, 1);
            tensor_info_t dt = res.alloc_ocm_tensor(b.h, b.w, dst.c, b.w, 16, dst.color_space, 32);
            tensor_info_t st = res.alloc_ocm_tensor(b.h, b.w, src.c, b.w, 16, src.color_space, 32);
            g.make_universal_load_cmd(kernel, kbox, kt, kbox, false);
            ni::Cmd *ld = g.make_universal_load_cmd(src, b, st, {0, 0, b.w, b.h}, false);
            // The curve works on 16-bit elements, so 8-bit sources are repacked on load and 8-bit
            // results again on store.
            if (src.bit_width == 8)
                g.insert_pack_sub_ip(ld, ni::MSB, 8);
            // The fetch and the convolution read what the loads wrote, and the store reads what
            // the convolution wrote, so a sync command stands between each pair.
            g.universal_sync_cmd(ld, true);
            g.make_universal_fetch_cmd(kt, kbox, 8, 8, 8, 16, 23);
            // Eight neighbouring columns become the eight lanes of one position: a 2 x 32 tile is
            // seen as 2 x 4 x 8. b.w must be a multiple of 8. The memory is not moved, and dt gets
            // its flat shape back before the store.
            st.reshape(b.h, b.w / 8, 8);
            dt.reshape(b.h, b.w / 8, 8);
            const box_t vb{0, 0, b.w / 8, b.h};
            ni::Cmd *cv = g.make_universal_conv_cmd(st, vb, dt, vb, 1, 1, 8, 1, 16, 8, b.h, b.w / 8, 23, false, true,
                                                    true, true, true, false, false, false, 1, 1, 1, 1, 1, 0, 0);
            g.insert_conv_drc(cv, src_signed, dst_signed, 16, curve.start, curve.step, curve.curve);
            g.universal_sync_cmd(cv, false);
            dt.reshape(b.h, b.w, 1);
            ni::Cmd *stc = g.make_universal_store_cmd(dt, {0, 0, b.w, b.h}, dst, b);
            if (dst.bit_width == 8)
                g.insert_unpack_sub_ip(stc, ni::MSB, 8);
        }
    }
}

} // namespace npu_cv
