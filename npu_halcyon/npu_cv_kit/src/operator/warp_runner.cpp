/*
 * Handles one piece of a geometric warp: block_warp works out which part of the source a
 * destination tile reads, and WarpRunner queues the load, the warp and the store for that pair of
 * boxes. The box from the first is meant as src_box of the second. Both use the same
 * destination-to-source matrix, in whole-image coordinates.
 */
#include "warp_runner.h"

#include <algorithm>
#include <cmath>

namespace npu_cv {

namespace ni = npu_instructor;

box_t block_warp(int src_h, int src_w, box_t &b, const float *m)
{
    // Narrower sources would let the widening below pass the last column.
    if (src_h < 4 || src_w < 4 || !m)
        NPU_CV_THROW("source %dx%d is smaller than the 4x4 a warp tile needs", src_w, src_h);
    // Corners are the centres of the outermost pixels, hence the - 1.
    const float x0 = float(b.x), x1 = float(b.x + b.w - 1), y0 = float(b.y), y1 = float(b.y + b.h - 1);
    const coordinate_t corners[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    float lx = 0, hx = 0, ly = 0, hy = 0;
    for (int i = 0; i < 4; ++i) {
        const coordinate_t p = point_dot(m, corners[i]);
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            NPU_CV_THROW("tile (%d, %d, %d, %d) maps to a point at infinity", b.x, b.y, b.w, b.h);
        lx = i ? std::min(lx, p.x) : p.x;
        hx = i ? std::max(hx, p.x) : p.x;
        ly = i ? std::min(ly, p.y) : p.y;
        hy = i ? std::max(hy, p.y) : p.y;
    }
    // Far-away points are clamped before the integer conversion.
    auto to_int = [](float v) { return static_cast<int32_t>(std::max(-1.0e9f, std::min(1.0e9f, v))); };
    // Two pixels of margin are added on each side before rounding outwards: a range from 10.3 to
    // 20.6 becomes 8 to 23.
    int32_t xmin = to_int(std::floor(lx - 2)), xmax = to_int(std::ceil(hx + 2));
    int32_t ymin = to_int(std::floor(ly - 2)), ymax = to_int(std::ceil(hy + 2));
    auto clamp = [](int32_t v, int32_t hi) { return std::min(std::max(v, 0), hi); };
    // A tile that maps wholly outside the source collapses onto an edge pixel here; widen then
    // restores the minimum size.
    xmin = clamp(xmin, src_w - 1);
    xmax = clamp(xmax, src_w - 1);
    ymin = clamp(ymin, src_h - 1);
    ymax = clamp(ymax, src_h - 1);
    auto widen = [](int32_t &lo, int32_t &hi) {
        const int32_t n = hi - lo + 1;
        if (n > 3)
            return;
        // Growth goes towards lower indices if there is room, otherwise upwards. In a source 100
        // wide, 99..99 becomes 96..99, while 0..1 becomes 0..3.
        if (lo != 0 && lo - (4 - n) >= 0)
            lo -= 4 - n;
        else
            hi += 4 - n;
    };
    widen(xmin, xmax);
    widen(ymin, ymax);
    return {xmin, ymin, xmax - xmin + 1, ymax - ymin + 1};
}

void WarpRunner::insert_cmd(const tensor_info_t &src, const tensor_info_t &dst, const float *mat, const box_t &D,
                            const box_t &R, INTERP_TYPE interp, int32_t const_value)
{
    // m_ocm_base_addr is not reset here, so the tiles are placed from wherever it stands on entry,
    // and R and D must be small enough for both to fit.
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    // Three-channel images are held on chip with four channels; the load expands them and the
    // store packs them again.
    const int32_t ch4 = src.c == 3 ? 4 : src.c;
    const tensor_info_t st = res.alloc_ocm_tensor(R.h, R.w, ch4, R.w, src.bit_width, src.color_space, 32);
    const tensor_info_t dt = res.alloc_ocm_tensor(D.h, D.w, ch4, D.w, dst.bit_width, dst.color_space, 32);
    ni::Cmd *ld = g.make_universal_load_cmd(src, R, st, {0, 0, R.w, R.h}, false);
    if (src.c == 3)
        g.insert_bgr_pack_sub_ip(ld, src.bit_width);
    // The warp must not start before its source tile is complete, nor the store before the warp is
    // done.
    g.universal_sync_cmd(ld, false);
    ni::Cmd *w = g.make_warp_cmd(st, dt, mat, D, R, interp, const_value);
    g.universal_sync_cmd(w, false);
    ni::Cmd *st_cmd = g.make_universal_store_cmd(dt, {0, 0, D.w, D.h}, dst, D);
    if (dst.c == 3)
        g.insert_bgr_unpack_sub_ip(st_cmd, dst.bit_width);
}

} // namespace npu_cv
