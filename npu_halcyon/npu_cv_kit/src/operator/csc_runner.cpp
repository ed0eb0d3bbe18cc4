/*
 * Builds the command lists that convert an image from one pixel format to another. run_npu_cv_task
 * picks a routine by the two colour spaces; the routine cuts the box into blocks that fit in OCM
 * or in one command, queues load, move and store commands with conversion stages attached, and
 * ends in finish. The Lab routines share lab_tail, which alternates table lookups and scaling on
 * the FMA stage with 3x3 matrices on the DMA unit. Curves and matrices are built once per process
 * and then only read, the matrices after the curves they depend on.
 */
#include "csc_runner.h"

#include <mutex>

#include "kz_npu_cv_utils.h"
#include "npu_cv_utils.h"

namespace npu_cv {

namespace ni = npu_instructor;

namespace {

using Mat = std::vector<double>;

// Two lookup curves with 16-bit output codes. A code q stands for the value y_min + q * s, so
// s_gamma and s_lab are the steps between neighbouring codes: a curve running from 0 to 1 has a
// step of 1 / 65535.
struct Curves {
    npu_drc_param_t gamma;
    npu_drc_param_t lab;
    float s_gamma = 0;
    float s_lab = 0;
};

std::once_flag g_curves_once;
// Allocated once and not deleted in this code, so the references handed out by curves() and the
// two accessors stay valid while runners use them.
Curves *g_curves = nullptr;

const Curves &curves()
{
    std::call_once(g_curves_once, [] {
        auto *c = new Curves;
        c->gamma = generate_drc_params(0.0f, 1.0f, gamma_call_back, 0.003921568859f, 0.0f, 1.0f, 0.0f, 0, true, false,
                                       0);
        c->lab = generate_drc_params(0.0f, 1.0f, rgb2lab_call_back, 1.0f, 0.0f, 1.0f, 0.0f, 0, true, false, 0);
        c->s_gamma = (c->gamma.y_max - c->gamma.y_min) / 65535.0f;
        c->s_lab = (c->lab.y_max - c->lab.y_min) / 65535.0f;
        g_curves = c;
    });
    return *g_curves;
}

struct Matrices {
    // Rows give B, G and R from Y, U and V.
    Mat yuv2bgr{1.164, 2.017, 0.0, 1.164, -0.392, -0.813, 1.164, 0.0, 1.596};
    // The offsets fold in the removal of 16 from Y and 128 from U and V. For B that is -(1.164 *
    // 16 + 2.017 * 128) = -276.8.
    Mat yuv2bgr_off{-276.8, 135.616, -222.912};
    // Rows give Y, U and V from B, G and R. The U and V rows each sum to 0, so a grey pixel gets
    // nothing but the offset there.
    Mat bgr2yuv{0.098, 0.504, 0.257, 0.439, -0.291, -0.148, -0.071, -0.368, 0.439};
    // 16 for Y and 128 for U and V, each with an extra 0.5.
    Mat bgr2yuv_off{16.5, 128.5, 128.5};
    // Reverses the three channels. It is its own inverse, which lets RGB to BGR and BGR to RGB
    // share one routine.
    Mat swap{0, 0, 1, 0, 1, 0, 1, 0, 0};
    // Moves channels (c0, c1, c2) to (c1, c2, c0); used to reorder the packed bytes of the legacy
    // YUV420 format.
    Mat rotate{0, 1, 0, 0, 0, 1, 1, 0, 0};
    // Each row sums to 1, up to rounding in the last digit, so white keeps its full-scale code in
    // all three outputs and the result stays within the 16-bit range.
    Mat rgb2xyz{0.43395276, 0.37621942, 0.18982783, 0.212671, 0.71516, 0.072169, 0.01775791, 0.10947652, 0.87276557};
    // The matrix above with its columns reversed, for tiles whose first channel is B.
    Mat bgr2xyz{0.18982783, 0.37621942, 0.43395276, 0.072169, 0.71516, 0.212671, 0.87276557, 0.10947652, 0.01775791};
    // Lab coefficients divided by 1000; lab_tail multiplies by 1000 at the end. The rows become
    // 295.8 * fY, 500 * (fX - fY) and 200 * (fY - fZ), where 295.8 is 116 * 255 / 100, which puts
    // L on an 8-bit scale.
    Mat xyz2lab{0.0, 0.2958, 0.0, 0.5, -0.5, 0.0, 0.0, 0.2, -0.2};
    Mat xyz2lab_off;
    Mat zero{0, 0, 0};
};

std::once_flag g_matrices_once;
Matrices *g_matrices = nullptr;

// Builds the matrices on first use. The Lab offset needs the step of the Lab curve, so this calls
// curves() inside its own once-block; curves() must therefore never call back into matrices().
const Matrices &matrices()
{
    std::call_once(g_matrices_once, [] {
        auto *m = new Matrices;
        const double s_lab = curves().s_lab;
        // The offset is in 16-bit codes. After the final scale of s_lab * 1000 it becomes 0.128 *
        // 1000 = 128, the usual bias that lets signed a and b fit in an unsigned byte.
        m->xyz2lab_off = {0.0, 0.128 / s_lab, 0.128 / s_lab};
        g_matrices = m;
    });
    return *g_matrices;
}

constexpr auto kBgr0 = ni::CCMSubIP::BGR0;

// The FMA stage counts elements, not pixels: a tile of d channels is handed
// to it as one channel d times as wide.
tensor_info_t flat(tensor_info_t t)
{
    t.w *= t.c;
    t.stride_w *= t.c;
    t.c = 1;
    return t;
}
// Must match the tensor overload: x and w count elements while y and h stay as rows, so a 64x2
// tile of 4 channels becomes 256x2.
box_t flat(const box_t &b, int32_t c) { return {b.x * c, b.y, b.w * c, b.h}; }

} // namespace

const npu_drc_param_t &csc_gamma_curve() { return curves().gamma; }
const npu_drc_param_t &csc_lab_curve() { return curves().lab; }

CscRunner::CscRunner(npu_mode_t mode, const tensor_info_t &src, const tensor_info_t &dst, const box_t &box)
    : BaseRunner(mode), m_src(src), m_dst(dst), m_box(box)
{
}

// Splits m_box so that a block at `bytes` bytes per pixel fits in OCM. Callers pass the sum of the
// tiles they hold at the same time, rounded up, so a routine that gains a tile needs a larger
// number here.
std::vector<box_t> CscRunner::budgeted(int32_t bytes) const
{
    return m_block_generator->get_blocks(m_cmds_generator->m_resource->m_ocm_size, m_box, m_src.h, m_src.w, bytes,
                                         8192, 16, 16);
}

int CscRunner::finish(bool dump) { return m_build_only ? 0 : generate_mcode(dump); }

void CscRunner::build_cmds()
{
    // Makes finish return before compiling, so the routine chosen by run_npu_cv_task leaves its
    // commands queued in the generator.
    m_build_only = true;
    run_npu_cv_task(false);
    m_build_only = false;
}

int CscRunner::run_npu_cv_task(bool dump)
{
    // Builds the shared tables up front, whichever routine is chosen.
    curves();
    matrices();
    const int s = m_src.color_space, d = m_dst.color_space;
    // RAW and YUV444 sources are settled by the source format alone; the destination's colour
    // space is not looked at. The remaining cases need a matching pair and otherwise end in the
    // throw.
    if (s == COLOR_SPACE_RAW10 || s == COLOR_SPACE_RAW12)
        return raw_pack(dump);
    if (s == COLOR_SPACE_YUV444)
        return yuv444_to_gray(dump);
    if (s == COLOR_SPACE_NV12 && d == COLOR_SPACE_BGR)
        return nv12_to_bgr(dump);
    if (s == COLOR_SPACE_NV12 && d == COLOR_SPACE_LAB)
        return yuv420_to_lab(dump, true);
    if (s == COLOR_SPACE_NV12 && d == COLOR_SPACE_YUV444)
        return nv12_to_yuv444(dump);
    if (s == COLOR_SPACE_NV21 && d == COLOR_SPACE_BGR)
        return nv21_to_bgr(dump);
    if (s == COLOR_SPACE_NV21 && d == COLOR_SPACE_LAB)
        return yuv420_to_lab(dump, false);
    if (s == COLOR_SPACE_NV21 && d == COLOR_SPACE_YUV444)
        return nv21_to_yuv444(dump);
    if (s == COLOR_SPACE_RGB && d == COLOR_SPACE_BGR)
        return rgb_to_bgr(dump);
    if (s == COLOR_SPACE_RGB && d == COLOR_SPACE_LAB)
        return rgb_to_lab(dump);
    if (s == COLOR_SPACE_BGR && d == COLOR_SPACE_NV12)
        return bgr_to_nv12(dump);
    if (s == COLOR_SPACE_BGR && d == COLOR_SPACE_YUV444)
        return bgr_to_yuv444(dump);
    if (s == COLOR_SPACE_BGR && d == COLOR_SPACE_RGB)
        return bgr_to_rgb(dump);
    if ((s == COLOR_SPACE_UYVY || s == COLOR_SPACE_YUYV) && (d == COLOR_SPACE_NV12 || d == COLOR_SPACE_NV21))
        return yuv422_to_nv12(dump);
    if (s == COLOR_SPACE_YUV420_LEGACY && d == COLOR_SPACE_NV12)
        return yuv420_legacy_to_nv12(dump);
    NPU_CV_THROW("unsupport conversion from colorspace %d -> %d", s, d);
}

int CscRunner::yuv422_to_nv12(bool dump)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const auto in_fmt = m_src.color_space == COLOR_SPACE_UYVY ? ni::YUVFormatSubIP::UYVY : ni::YUVFormatSubIP::YUYV;
    const auto out_fmt = m_dst.color_space == COLOR_SPACE_NV12 ? ni::YUVFormatSubIP::NV12 : ni::YUVFormatSubIP::NV21;
    // 4 bytes a pixel for the YUV444 tile and 1.5 for the NV12 tile make 5.5, hence 6.
    for (const box_t &b : budgeted(6)) {
        // Starts allocation again at the beginning of OCM, so the tiles of this block overlay
        // those of the previous one. Here and in the other routines, tiles therefore do not
        // outlive their loop pass.
        res.m_ocm_base_addr = 0;
        const box_t box0{0, 0, b.w, b.h};
        const tensor_info_t a = res.alloc_ocm_tensor(b.h, b.w, 4, b.w, 8, COLOR_SPACE_YUV444, 16);
        // One single-channel tile holds both planes: b.h rows of Y, then b.h / 2 rows of
        // interleaved chroma.
        const tensor_info_t bb = res.alloc_ocm_tensor(3 * b.h / 2, b.w, 1, b.w, 8, COLOR_SPACE_NV12, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(m_src, b, a, box0, false);
        g.insert_yuv_format_sub_ip(ld, b.h, b.w, b.h, b.w, 8, ni::YUVFormatSubIP::YUV42XTO444, in_fmt);
        // There is no direct path between the two layouts: the load expands 4:2:2 to 4:4:4 and
        // this move subsamples it again to 4:2:0.
        ni::Cmd *mv = g.make_yuv420_move_cmd(a, box0, bb, box0);
        g.insert_yuv_format_sub_ip(mv, b.h, b.w, b.h, b.w, 8, ni::YUVFormatSubIP::YUV444TO42X, out_fmt);
        g.universal_store_cmd(bb, box0, m_dst, b);
    }
    return finish(dump);
}

int CscRunner::yuv444_to_gray(bool dump)
{
    CmdsGenerator &g = *m_cmds_generator;
    for (const box_t &b : m_block_generator->get_blocks(m_box, m_src.h, m_src.w, 1024, 4096, 16, 16)) {
        // Source and destination are both full images and the block has the same position in each,
        // so the data streams through the stages without an OCM tile.
        ni::Cmd *ld = g.make_universal_load_cmd(m_src, b, m_dst, b, true);
        g.insert_bgr_pack_sub_ip(ld, 8);
        g.insert_extract_sub_ip(ld, 4, 1, 0);
    }
    return finish(dump);
}

int CscRunner::raw_pack(bool dump)
{
    CmdsGenerator &g = *m_cmds_generator;
    int32_t bw;
    // The block limit follows the bit width and not the colour space, so a RAW tensor whose
    // bit_width is neither 10 nor 12 is refused.
    if (m_src.bit_width == 10)
        bw = 4104;
    else if (m_src.bit_width == 12)
        bw = 5000;
    else
        NPU_CV_THROW("src_tensor.bit_width = %d is not supported", m_src.bit_width);
    for (const box_t &b : m_block_generator->get_blocks(m_box, m_src.h, m_src.w, 1024, bw, 1, 1)) {
        ni::Cmd *ld = g.load_raw_cmd(m_src, b, m_dst, b, true);
        g.insert_pack_sub_ip(ld, ni::MSB, m_src.bit_width);
    }
    return finish(dump);
}

int CscRunner::swap_channels(bool dump)
{
    CmdsGenerator &g = *m_cmds_generator;
    const Matrices &m = matrices();
    for (const box_t &b : budgeted(3)) {
        ni::Cmd *ld = g.make_universal_load_cmd(m_src, b, m_dst, b, true);
        // The matrix stage works on packed pixels, so it has to sit between this pack and the
        // unpack; stages run in the order they are inserted.
        g.insert_bgr_pack_sub_ip(ld, 8);
        g.insert_ccm_sub_ip(ld, b.h, b.w, 8, m.swap, m.zero, kBgr0, kBgr0, false, false);
        g.insert_bgr_unpack_sub_ip(ld, 8);
    }
    return finish(dump);
}

int CscRunner::bgr_to_yuv444(bool dump)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const Matrices &m = matrices();
    for (const box_t &b : budgeted(3)) {
        res.m_ocm_base_addr = 0;
        const box_t box0{0, 0, b.w, b.h};
        const tensor_info_t t = res.alloc_ocm_tensor(b.h, b.w, m_src.c, b.w, 8, m_src.color_space, 16);
        g.make_universal_load_cmd(m_src, b, t, box0, false);
        // The tile holds the source pixels unchanged; the whole conversion happens in the stages
        // of this store.
        ni::Cmd *st = g.make_universal_store_cmd(t, box0, m_dst, b);
        g.insert_bgr_pack_sub_ip(st, 8);
        g.insert_ccm_sub_ip(st, b.h, b.w, 8, m.bgr2yuv, m.bgr2yuv_off, kBgr0, kBgr0, false, false);
        g.insert_bgr_unpack_sub_ip(st, 8);
    }
    return finish(dump);
}

int CscRunner::bgr_to_nv12(bool dump)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const Matrices &m = matrices();
    const int32_t W = m_src.w, H = m_src.h;
    // With a width that is a multiple of 16, one command converts the full W x H image and writes
    // both planes straight to the destination. Other widths take the block loop, which goes
    // through OCM tiles.
    if (W % 16 == 0) {
        const box_t all{0, 0, W, H};
        ni::Cmd *ld = g.ld_yuv420_cmd(m_src, all, make_y_tensor(m_dst), all, make_uv_tensor(m_dst),
                                      make_uv_bounding_box(all));
        g.insert_bgr_pack_sub_ip(ld, 8);
        g.insert_ccm_sub_ip(ld, H, W, 8, m.bgr2yuv, m.bgr2yuv_off, kBgr0, kBgr0, false, false);
        g.insert_yuv_format_sub_ip(ld, H, W, H, W, 8, ni::YUVFormatSubIP::YUV444TO42X, ni::YUVFormatSubIP::NV12);
        return finish(dump);
    }
    for (const box_t &b : budgeted(3)) {
        res.m_ocm_base_addr = 0;
        // Chroma has half the resolution in both directions, so a 64x32 block has a 32x16 chroma
        // tile with two channels.
        const box_t box0{0, 0, b.w, b.h}, uvbox{0, 0, b.w / 2, b.h / 2};
        const tensor_info_t y = res.alloc_ocm_tensor(b.h, b.w, 1, b.w, 8, m_dst.color_space, 16);
        const tensor_info_t uv = res.alloc_ocm_tensor(b.h / 2, b.w / 2, 2, b.w / 2, 8, m_dst.color_space, 16);
        ni::Cmd *ld = g.ld_cvt_yuv420_cmd(m_src, b, y, box0, uv, uvbox);
        g.insert_bgr_pack_sub_ip(ld, 8);
        g.insert_ccm_sub_ip(ld, b.h, b.w, 8, m.bgr2yuv, m.bgr2yuv_off, kBgr0, kBgr0, false, false);
        g.insert_yuv_format_sub_ip(ld, b.h, b.w, b.h, b.w, 8, ni::YUVFormatSubIP::YUV444TO42X,
                                   ni::YUVFormatSubIP::NV12);
        g.make_universal_store_cmd(y, box0, make_y_tensor(m_dst), b);
        g.make_universal_store_cmd(uv, uvbox, make_uv_tensor(m_dst), make_uv_bounding_box(b));
    }
    return finish(dump);
}

int CscRunner::yuv420_to_bgr(bool dump, bool nv12, bool to_bgr)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const Matrices &m = matrices();
    const tensor_info_t srcuv = make_uv_tensor(m_src);
    // Y takes 1 byte a pixel, the chroma tile 1 (two channels, full stride, half the rows) and a
    // three-channel output 3, which makes 5.
    for (const box_t &b : budgeted(5)) {
        res.m_ocm_base_addr = 0;
        const box_t box0{0, 0, b.w, b.h}, uvbox{0, 0, b.w / 2, b.h / 2};
        const tensor_info_t y = res.alloc_ocm_tensor(b.h, b.w, m_src.c, b.w, 8, m_src.color_space, 16);
        g.make_universal_load_cmd(m_src, b, y, box0, false);
        const tensor_info_t uv = res.alloc_ocm_tensor(b.h / 2, b.w / 2, 2, b.w, 8, m_src.color_space, 16);
        g.make_universal_load_cmd(srcuv, make_uv_bounding_box(b), uv, uvbox, false);
        const tensor_info_t o = res.alloc_ocm_tensor(b.h, b.w, m_dst.c, b.w, 8, m_dst.color_space, 16);
        ni::Cmd *mv = g.make_universal_yuv420_mv_cmd(y, box0, uv, uvbox, o, box0);
        // Chroma must be brought up to full resolution first, since the matrix needs Y, U and V
        // for each pixel. NV12 and NV21 differ only in the order of U and V given here.
        g.insert_yuv_format_sub_ip(mv, b.h, b.w, b.h, b.w, 8, ni::YUVFormatSubIP::YUV42XTO444,
                                   nv12 ? ni::YUVFormatSubIP::NV12 : ni::YUVFormatSubIP::NV21);
        // Without the matrix the same commands deliver YUV444, which is how one routine serves
        // four conversions.
        if (to_bgr)
            g.insert_ccm_sub_ip(mv, b.h, b.w, 8, m.yuv2bgr, m.yuv2bgr_off, kBgr0, kBgr0, false, false);
        g.insert_bgr_unpack_sub_ip(mv, 8);
        g.make_universal_store_cmd(o, box0, m_dst, b);
    }
    return finish(dump);
}

int CscRunner::yuv420_legacy_to_nv12(bool dump)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const Matrices &m = matrices();
    const auto blocks =
        m_block_generator->get_blocks(res.m_ocm_size, m_box, m_src.h, m_src.w, 4, 8192, 2, 2);
    for (const box_t &b : blocks) {
        // The tiles use a size rounded up to whole units of 32x16. Together they take 2 + 1 + 0.5
        // = 3.5 bytes per rounded pixel, against the 4 asked for above.
        const int32_t h16 = get_aligned_value(b.h, 16), w32 = get_aligned_value(b.w, 32);
        res.m_ocm_base_addr = 0;
        const tensor_info_t t1 = res.alloc_ocm_tensor(2 * h16, w32, 1, w32, 8, COLOR_SPACE_NV12, 16);
        const tensor_info_t t2 = res.alloc_ocm_tensor(h16, w32, 1, w32, 8, COLOR_SPACE_NV12, 16);
        const tensor_info_t t3 = res.alloc_ocm_tensor(h16 / 2, w32, 1, w32, 8, COLOR_SPACE_NV12, 16);
        ni::Cmd *ld = g.load_yuv420_legacy_cmd(m_src, b, t1, {0, 0, w32, 2 * h16});
        // The source has 12 bits a pixel, so widths here are in bytes. A 40x18 block becomes
        // 64x32: each row has 60 bytes and gets 36 more, 96 in all, which the matrix stage then
        // sees as 32 three-byte pixels.
        if (w32 != b.w || h16 != b.h)
            g.insert_padding_sub_ip(ld, b.h, (b.w * 3) / 2, 1, 8, 0, ((w32 - b.w) * 3) / 2, 0, h16 - b.h, 0);
        g.insert_bgr_pack_sub_ip(ld, 8);
        g.insert_ccm_sub_ip(ld, h16, w32 / 2, 8, m.rotate, m.zero, kBgr0, kBgr0, false, false);
        // Lays the four channels of each packed pixel out as a 2x2 cell, so w32 / 2 by h16 pixels
        // fill the w32 by 2 * h16 tile t1. The two moves below then pick luma and chroma out of it
        // separately.
        g.insert_bayer2rggb_sub_ip(ld, w32, 2 * h16, 8, ni::Bayer2rggbSubIP::RGGB, ni::Bayer2rggbSubIP::RGGB2BAYER,
                                   false);
        g.make_yuv420_legacy_mv_cmd_y(t1, {0, 0, w32, 2 * h16}, t2, {0, 0, w32, h16});
        ni::Cmd *mv = g.make_yuv420_legacy_mv_cmd_uv(t1, {0, 0, w32, 2 * h16}, t3, {0, 0, w32, h16 / 2});
        g.insert_bayer2rggb_sub_ip(mv, w32, h16, 8, ni::Bayer2rggbSubIP::RGGB, ni::Bayer2rggbSubIP::BAYER2RGGB, false);
        g.insert_extract_sub_ip(mv, 2, 1, 0);
        // Only the real b.w x b.h part is stored, which drops the padding.
        g.make_universal_store_cmd(t2, {0, 0, b.w, b.h}, make_y_tensor(m_dst), b);
        g.make_universal_store_cmd(t3, {0, 0, b.w, b.h / 2}, make_uv_tensor(m_dst), make_uv_bounding_box(b));
    }
    return finish(dump);
}

// Carries a tile from 8-bit pixels to Lab: gamma curve to 16-bit codes, matrix to XYZ, codes to
// floats, Lab curve back to 16-bit codes, matrix to Lab, scale to 8 bits, store. t8 must hold
// packed pixels in the channel order `to_xyz` expects. A non-null t32_reuse means that t8 lies in
// that tile's memory.
void CscRunner::lab_tail(const tensor_info_t &t8, tensor_info_t t16, const tensor_info_t *t32_reuse,
                         const box_t &tile, const box_t &block, const std::vector<double> &to_xyz)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const Curves &c = curves();
    const Matrices &m = matrices();
    const int32_t Hb = tile.h, Wb = tile.w, d = t16.c;
    const color_space_t cs = t16.color_space;
    const box_t ftile = flat(tile, d);
    g.make_fma_drc_mv_cmd(flat(t8), ftile, ni::UINT8, flat(t16), ftile, ni::UINT16, c.gamma);
    // Releasing t8 before t32 is taken keeps the peak at 8 + 16 = 24 bytes a pixel with four
    // channels, instead of 28. When t8 shares memory with *t32_reuse it is not a tile of its own
    // to release.
    if (!t32_reuse)
        res.free_ocm_tensor(t8);
    // Moves the tile onto itself just to run it through the matrix stage.
    ni::Cmd *mv = g.make_universal_move_cmd(t16, tile, t16, tile);
    g.insert_ccm_sub_ip(mv, Hb, Wb, 16, to_xyz, m.zero, kBgr0, kBgr0, false, false);
    const tensor_info_t t32 = t32_reuse ? res.reuse_ocm_tensor(*t32_reuse, Hb, Wb, d, Wb, 32, cs, 16)
                                        : res.alloc_ocm_tensor(Hb, Wb, d, Wb, 32, cs, 16);
    // Turns codes back into values, code * s_gamma + y_min, because the Lab curve takes floats.
    // From here on t8 is overwritten if it shared t32's memory, so it must have been read already.
    g.make_fma_arithmetic_cmd_affine(flat(t16), ftile, ni::UINT16, flat(t32), ftile, ni::FLOAT32, c.s_gamma,
                                     c.gamma.y_min);
    const tensor_info_t t16b = res.reuse_ocm_tensor(t16, Hb, Wb, d, Wb, 16, cs, 16);
    g.make_fma_drc_mv_cmd(flat(t32), ftile, ni::FLOAT32, flat(t16b), ftile, ni::UINT16, c.lab);
    mv = g.make_universal_move_cmd(t16b, tile, t16b, tile);
    // Works on codes counted from the Lab curve's y_min. That base cancels in a and b, which are
    // differences; in L it stays subtracted.
    g.insert_ccm_sub_ip(mv, Hb, Wb, 16, m.xyz2lab, m.xyz2lab_off, kBgr0, kBgr0, false, true);
    const tensor_info_t t8b = res.reuse_ocm_tensor(t32, Hb, Wb, d, Wb, 8, cs, 16);
    // Code times s_lab gives the value, and 1000 undoes the scaling of the matrix. The input is
    // read as signed 16-bit, unlike the codes of the steps before.
    g.make_fma_arithmetic_cmd_affine(flat(t16b), ftile, ni::INT16, flat(t8b), ftile, ni::UINT8, c.s_lab * 1000.0f,
                                     0.0f);
    ni::Cmd *st = g.make_universal_store_cmd(t8b, {0, 0, block.w, block.h}, m_dst, block);
    g.insert_bgr_unpack_sub_ip(st, 8);
}

int CscRunner::rgb_to_lab(bool dump)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    // Packing widens three-channel pixels to four, so the tiles are sized for four.
    const int32_t d = m_src.c == 3 ? 4 : m_src.c;
    // 24 is the peak of lab_tail in bytes a pixel. A flattened tile has four elements a pixel, so
    // 65536 / 4 pixels keep an FMA command at 65536 elements, less the room needed for padding.
    const auto blocks = m_block_generator->get_blocks(
        res.m_ocm_size, m_box, m_src.h, m_src.w, 24, 8192,
        relimit_data_num_for_padding(65536 / 4, m_src.h, m_src.w, 16, 16), 1, 1);
    for (const box_t &b : blocks) {
        const int32_t Hb = get_aligned_value(b.h, 2), Wb = get_aligned_value(b.w, 16);
        const box_t tile{0, 0, Wb, Hb};
        res.m_ocm_base_addr = 0;
        const tensor_info_t t16 = res.alloc_ocm_tensor(Hb, Wb, d, Wb, 16, m_src.color_space, 16);
        const tensor_info_t t8 = res.alloc_ocm_tensor(Hb, Wb, d, Wb, 8, m_src.color_space, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(m_src, b, t8, tile, false);
        // Fills the tile up to an even height and a width that is a multiple of 16: a 50x7 block
        // gets 14 columns on the right and 1 row below.
        if (Wb != b.w || Hb != b.h)
            g.insert_padding_sub_ip(ld, b.h, b.w, m_src.c, m_src.bit_width, 0, Wb - b.w, 0, Hb - b.h, 0);
        g.insert_bgr_pack_sub_ip(ld, 8);
        lab_tail(t8, t16, nullptr, tile, b, matrices().rgb2xyz);
    }
    return finish(dump);
}

int CscRunner::yuv420_to_lab(bool dump, bool nv12)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const Matrices &m = matrices();
    const tensor_info_t srcuv = make_uv_tensor(m_src);
    const auto blocks = m_block_generator->get_blocks(
        res.m_ocm_size, m_box, m_src.h, m_src.w, 24, 8192,
        relimit_data_num_for_padding(65536 / 4, m_src.h, m_src.w, 16, 16), 1, 1);
    for (const box_t &b : blocks) {
        const int32_t Hb = get_aligned_value(b.h, 2), Wb = get_aligned_value(b.w, 16);
        const box_t tile{0, 0, Wb, Hb}, uvtile{0, 0, Wb / 2, Hb / 2};
        res.m_ocm_base_addr = 0;
        // Allocated first although it is used last: its memory holds the 8-bit BGR pixels in the
        // meantime. 16 bytes a pixel here, plus 8 for t16 once y and uv are gone, make the 24 of
        // the block budget.
        const tensor_info_t t32 = res.alloc_ocm_tensor(Hb, Wb, 4, Wb, 32, COLOR_SPACE_BGR, 16);
        const tensor_info_t y = res.alloc_ocm_tensor(Hb, Wb, 1, Wb, 8, m_src.color_space, 16);
        const tensor_info_t uv = res.alloc_ocm_tensor(Hb / 2, Wb / 2, 2, Wb, 8, m_src.color_space, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(m_src, b, y, tile, false);
        if (Wb != b.w || Hb != b.h)
            g.insert_padding_sub_ip(ld, b.h, b.w, 1, m_src.bit_width, 0, Wb - b.w, 0, Hb - b.h, 0);
        ld = g.make_universal_load_cmd(srcuv, make_uv_bounding_box(b), uv, uvtile, false);
        // Half the padding of the Y plane: a block 50 wide has a Y tile of 64, so its 25 chroma
        // columns get 7 more to reach 32.
        if (Wb != b.w || Hb != b.h)
            g.insert_padding_sub_ip(ld, b.h / 2, b.w / 2, 2, m_src.bit_width, 0, (Wb - b.w) / 2, 0, (Hb - b.h) / 2,
                                    0);
        const tensor_info_t t8 = res.reuse_ocm_tensor(t32, Hb, Wb, 4, Wb, 8, COLOR_SPACE_BGR, 16);
        ni::Cmd *mv = g.make_universal_yuv420_mv_cmd(y, tile, uv, uvtile, t8, tile);
        g.insert_yuv_format_sub_ip(mv, Hb, Wb, Hb, Wb, 8, ni::YUVFormatSubIP::YUV42XTO444,
                                   nv12 ? ni::YUVFormatSubIP::NV12 : ni::YUVFormatSubIP::NV21);
        g.insert_ccm_sub_ip(mv, Hb, Wb, 8, m.yuv2bgr, m.yuv2bgr_off, kBgr0, kBgr0, false, false);
        // Both planes have been merged into t8 by now; their room is needed for t16.
        res.free_ocm_tensor(uv);
        res.free_ocm_tensor(y);
        const tensor_info_t t16 = res.alloc_ocm_tensor(Hb, Wb, 4, Wb, 16, COLOR_SPACE_BGR, 16);
        lab_tail(t8, t16, &t32, tile, b, m.bgr2xyz);
    }
    return finish(dump);
}

} // namespace npu_cv
