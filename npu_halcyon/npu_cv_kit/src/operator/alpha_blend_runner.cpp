/*
 * Builds NPU commands that blend a foreground over a background inside a box, weighted either by
 * the foreground's own alpha or by a separate gray mask. Both insert_cmd methods check the formats
 * and choose a path, which cuts the box into blocks that fit the OCM and, for each block, loads
 * tiles, blends them and stores the result into dst. Blocks are in background coordinates, while
 * foreground and mask start at the box corner. The command generator and its OCM base address are
 * shared state that each block resets, so commands must be added in the order their data flows.
 */
#include "alpha_blend_runner.h"

#include <mutex>

namespace npu_cv {

namespace ni = npu_instructor;

namespace {

// Limited-range YUV to RGB: m holds one row each for R, G and B over Y, U and V, and o holds the
// offsets that take out the bias of 16 and 128. For R that is 1.164 * 16 + 1.596 * 128 = 222.912,
// so Y = 16 with U = V = 128 gives 0.
struct Bt601 {
    std::vector<double> m{1.164, 0, 1.596, 1.164, -0.392, -0.813, 1.164, 2.017, 0};
    std::vector<double> o{-222.912, 135.616, -276.8};
};

// call_once makes concurrent first callers share one table. It is never deleted, so the returned
// reference stays valid for the rest of the program.
const Bt601 &bt601()
{
    static std::once_flag once;
    static const Bt601 *t = nullptr;
    std::call_once(once, [] { t = new Bt601; });
    return *t;
}

// Three-channel pixels are held in the OCM as four channels; other counts are kept.
int32_t ch4_of(int32_t c) { return c == 3 ? 4 : c; }

// Pixels of the tiles of one blended pixel, and the widest block.
int32_t blend_bytes(int32_t a, int32_t extra) { return 6 * (a == 3 ? 4 : a) + extra; }
// Keeps a row within 8192 channel values: 2048 pixels for three or four channels, 8192 for one.
int32_t blend_width(int32_t a) { return 8192 / (a == 3 ? 4 : a); }

} // namespace

void AlphaBlendRunner::insert_cmd(const tensor_info_t &bg, const tensor_info_t &fg, const tensor_info_t &dst,
                                  const box_t &box)
{
    if (bg.bit_width != 8 || fg.bit_width != 8 || dst.bit_width != 8 ||
        (bg.color_space != COLOR_SPACE_NV12 && bg.color_space != COLOR_SPACE_RGBA) ||
        fg.color_space != COLOR_SPACE_RGBA || dst.color_space != COLOR_SPACE_RGBA)
        NPU_CV_PARAM_ERROR();
    // On this path only the box is written, so dst outside it keeps what it held.
    if (bg.color_space == COLOR_SPACE_RGBA) {
        do_rgba_blend(bg, fg, dst, box);
        return;
    }
    // The whole frame is converted, not just the box, so dst outside the box ends up as plain
    // background. The blend then reads dst and writes it back in place, so the conversion has to
    // come first.
    nv12_to_rgb0(bg, dst, {0, 0, bg.w, bg.h});
    do_rgba_blend(dst, fg, dst, box);
}

void AlphaBlendRunner::do_rgba_blend(const tensor_info_t &bg, const tensor_info_t &fg, const tensor_info_t &dst,
                                     const box_t &box)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const int32_t a = bg.c, ch4 = ch4_of(a), P = blend_bytes(a, 2);
    // Tile widths are rounded up to 16 below, which adds up to 15 pixels per row. That worst case
    // is taken off the budget beforehand: 26 * 15 * 1080 = 421200 bytes for a background 1080 rows
    // high.
    const std::vector<box_t> blocks =
        m_block_generator->get_blocks(res.m_ocm_size - P * 15 * bg.h, box, bg.h, bg.w, P, blend_width(a), 1, 1);
    // Moves blocks into foreground coordinates: with the box at (100, 50), a block at (228, 50)
    // reads the foreground at (128, 0).
    const std::vector<box_t> fblocks = shift_blocks(blocks, -box.x, -box.y);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const box_t &b = blocks[i];
        // Only the allocation is widened, for example 100 to 112; loads and stores still use the
        // true width through b0.
        const int32_t w16 = get_aligned_value(b.w, 16);
        const box_t b0{0, 0, b.w, b.h};
        // Each block reuses the OCM from the start. Without the reset, allocations would pile up
        // past the size the blocks were cut for.
        res.m_ocm_base_addr = 0;
        const tensor_info_t A = res.alloc_ocm_tensor(b.h, w16, ch4, w16, 16, bg.color_space, 32);
        const tensor_info_t I = res.alloc_ocm_tensor(b.h, w16, ch4, w16, 16, fg.color_space, 32);
        const tensor_info_t K = res.alloc_ocm_tensor(b.h, w16, 1, w16, 16, COLOR_SPACE_GRAY, 32);
        const tensor_info_t L = res.alloc_ocm_tensor(b.h, w16, ch4, w16, 16, bg.color_space, 32);
        ni::Cmd *ld = g.make_universal_load_cmd(bg, b, A, b0, false);
        g.insert_pack_sub_ip(ld, ni::MSB, 8);
        if (a == 3)
            g.insert_bgr_pack_sub_ip(ld, 16);
        ld = g.make_universal_load_cmd(fg, fblocks[i], I, b0, false);
        g.insert_pack_sub_ip(ld, ni::MSB, 8);
        if (a == 3)
            g.insert_bgr_pack_sub_ip(ld, 16);
        // The foreground's alpha is extracted into the one-channel tile K, which takes the place a
        // separate mask has in the blend command.
        ni::Cmd *mv = g.make_universal_move_cmd(I, b0, K, b0);
        g.insert_extract_sub_ip(mv, 8, 2, 6);
        g.universal_sync_cmd(mv, false);
        ni::Cmd *bl =
            g.make_universal_blend_cmd(A, I, K, L, 1, 1.0, 1.0, 0.0, 1.0, false, 7, 65535.0, 4194303.0, 0.0, 0.0, 0.0);
        g.universal_sync_cmd(bl, false);
        ni::Cmd *st = g.make_universal_store_cmd(L, b0, dst, b);
        // Undoes the MSB packing done on load, turning 16-bit results back into the 8-bit pixels
        // of dst.
        g.insert_unpack_sub_ip(st, ni::MSB, 8);
        if (a == 3)
            g.insert_bgr_unpack_sub_ip(st, 8);
    }
}

void AlphaBlendRunner::nv12_to_rgb0(const tensor_info_t &nv12, const tensor_info_t &dst, const box_t &box)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const Bt601 &m = bt601();
    const tensor_info_t uv = make_uv_tensor(nv12);
    // Six bytes per pixel cover the tiles: Y takes 1, UV 0.5 and a four-channel output 4, or 5.5
    // in all. The 16 by 16 alignment keeps the halved chroma sizes exact.
    for (const box_t &b : m_block_generator->get_blocks(res.m_ocm_size, box, box.h, box.w, 6, 8192, 16, 16)) {
        res.m_ocm_base_addr = 0;
        const box_t b0{0, 0, b.w, b.h}, uvb{0, 0, b.w / 2, b.h / 2};
        const tensor_info_t Y = res.alloc_ocm_tensor(b.h, b.w, 1, b.w, 8, nv12.color_space, 32);
        g.make_universal_load_cmd(nv12, b, Y, b0, false);
        // Half the width times two interleaved channels gives a row of b.w bytes, the same stride
        // as Y.
        const tensor_info_t UV = res.alloc_ocm_tensor(b.h / 2, b.w / 2, 2, b.w, 8, nv12.color_space, 16);
        g.make_universal_load_cmd(uv, make_uv_bounding_box(b), UV, uvb, false);
        const tensor_info_t O = res.alloc_ocm_tensor(b.h, b.w, dst.c, b.w, 8, dst.color_space, 32);
        ni::Cmd *mv = g.make_universal_yuv420_mv_cmd(Y, b0, UV, uvb, O, b0);
        g.insert_yuv_format_sub_ip(mv, b.h, b.w, b.h, b.w, 8, ni::YUVFormatSubIP::YUV42XTO444,
                                   ni::YUVFormatSubIP::NV12);
        g.insert_ccm_sub_ip(mv, b.h, b.w, 8, m.m, m.o, ni::CCMSubIP::BGR0, ni::CCMSubIP::BGR0, false, false);
        ni::Cmd *st = g.make_universal_store_cmd(O, b0, dst, b);
        // The store is synced because insert_cmd goes on to load this same dst as the blend
        // background.
        g.universal_sync_cmd(st, false);
    }
}

void AlphaBlendWithMaskRunner::insert_cmd(const tensor_info_t &bg, const tensor_info_t &fg, const tensor_info_t &mask,
                                          const tensor_info_t &dst, const box_t &box)
{
    // The blend paths size all colour tiles from bg.c alone, so foreground and dst must match it.
    if (bg.bit_width != 8 || fg.bit_width != 8 || mask.bit_width != 8 || dst.bit_width != 8 ||
        bg.color_space != fg.color_space || bg.color_space != dst.color_space || bg.c != fg.c || bg.c != dst.c ||
        mask.c != 1 || mask.color_space != COLOR_SPACE_GRAY)
        NPU_CV_PARAM_ERROR();
    if (m_npu_mode == NPU_MODE_VNPU_1)
        do_blend_on_teng(bg, fg, mask, dst, box);
    else
        do_blend_on_warp(bg, fg, mask, dst, box);
}

void AlphaBlendWithMaskRunner::do_blend_on_warp(const tensor_info_t &bg, const tensor_info_t &fg,
                                                const tensor_info_t &mask, const tensor_info_t &dst, const box_t &box)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const int32_t a = bg.c, ch4 = ch4_of(a);
    const std::vector<box_t> blocks =
        m_block_generator->get_blocks(res.m_ocm_size, box, bg.h, bg.w, blend_bytes(a, 2), blend_width(a), 1, 16);
    // Foreground and mask share these shifted blocks, so the mask must be laid out like the
    // foreground, starting at the box corner.
    const std::vector<box_t> fblocks = shift_blocks(blocks, -box.x, -box.y);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const box_t &b = blocks[i];
        const box_t b0{0, 0, b.w, b.h};
        res.m_ocm_base_addr = 0;
        const tensor_info_t A = res.alloc_ocm_tensor(b.h, b.w, ch4, b.w, 16, bg.color_space, 32);
        const tensor_info_t I = res.alloc_ocm_tensor(b.h, b.w, ch4, b.w, 16, fg.color_space, 32);
        const tensor_info_t J = res.alloc_ocm_tensor(b.h, b.w, mask.c, b.w, 16, mask.color_space, 32);
        const tensor_info_t L = res.alloc_ocm_tensor(b.h, b.w, ch4, b.w, 16, bg.color_space, 32);
        ni::Cmd *ld = g.make_universal_load_cmd(bg, b, A, b0, false);
        g.insert_pack_sub_ip(ld, ni::MSB, 8);
        if (a == 3)
            g.insert_bgr_pack_sub_ip(ld, 16);
        ld = g.make_universal_load_cmd(fg, fblocks[i], I, b0, false);
        g.insert_pack_sub_ip(ld, ni::MSB, 8);
        if (a == 3)
            g.insert_bgr_pack_sub_ip(ld, 16);
        ld = g.make_universal_load_cmd(mask, fblocks[i], J, b0, false);
        g.insert_pack_sub_ip(ld, ni::MSB, 8);
        // The mask is the last of the three loads, and the sync sits between it and the blend that
        // reads all three tiles.
        g.universal_sync_cmd(ld, false);
        ni::Cmd *bl =
            g.make_universal_blend_cmd(A, I, J, L, 1, 1.0, 1.0, 0.0, 1.0, false, 7, 65535.0, 4194303.0, 0.0, 0.0, 0.0);
        g.universal_sync_cmd(bl, false);
        ni::Cmd *st = g.make_universal_store_cmd(L, b0, dst, b);
        g.insert_unpack_sub_ip(st, ni::MSB, 8);
        if (a == 3)
            g.insert_bgr_unpack_sub_ip(st, 8);
    }
}

void AlphaBlendWithMaskRunner::do_blend_on_teng(const tensor_info_t &bg, const tensor_info_t &fg,
                                                const tensor_info_t &mask, const tensor_info_t &dst, const box_t &box)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const int32_t a = bg.c, ch4 = ch4_of(a);
    // The FMA makers leave the element count open, and the unit then
    // computes one burst only: each command is given its block's elements,
    // so blocks hold at most the 65536 one FMA command takes.
    const std::vector<box_t> blocks = m_block_generator->get_blocks(res.m_ocm_size, box, bg.h, bg.w, blend_bytes(a, 1),
                                                                    blend_width(a), 65536 / ch4, 1, 16);
    const std::vector<box_t> fblocks = shift_blocks(blocks, -box.x, -box.y);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const box_t &b = blocks[i];
        const box_t b0{0, 0, b.w, b.h};
        // Counts channel values, not pixels: a block of 16384 four-channel pixels reaches exactly
        // 65536.
        const int32_t elements = b.w * b.h * ch4;
        res.m_ocm_base_addr = 0;
        const tensor_info_t G = res.alloc_ocm_tensor(b.h, b.w, ch4, b.w, 8, bg.color_space, 32);
        const tensor_info_t H = res.alloc_ocm_tensor(b.h, b.w, ch4, b.w, 8, fg.color_space, 32);
        const tensor_info_t L = res.alloc_ocm_tensor(b.h, b.w, 1, b.w, 8, mask.color_space, 32);
        // N carries the result of the first FMA, from background and mask, into the second, which
        // adds the foreground and writes P. Both are 16 bits wide, while the inputs stay at 8.
        const tensor_info_t N = res.alloc_ocm_tensor(b.h, b.w, ch4, b.w, 16, bg.color_space, 32);
        const tensor_info_t P = res.alloc_ocm_tensor(b.h, b.w, ch4, b.w, 16, bg.color_space, 32);
        ni::Cmd *ld = g.make_universal_load_cmd(bg, b, G, b0, false);
        if (a == 3)
            g.insert_bgr_pack_sub_ip(ld, 8);
        ld = g.make_universal_load_cmd(fg, fblocks[i], H, b0, false);
        if (a == 3)
            g.insert_bgr_pack_sub_ip(ld, 8);
        g.make_universal_load_cmd(mask, fblocks[i], L, b0, false);
        // A braced list is evaluated left to right, so the command that writes N is always created
        // before the one that reads it. Keep this order.
        for (ni::Cmd *f : {g.make_fma_arithmetic_cmd_v1(G, b0, L, b0, 128.0f, 128.0f, N, b0, false),
                           g.make_fma_arithmetic_cmd_v2(H, b0, L, b0, N, b0, 128.0f, P, b0, false)})
            g.get_dma_stream(f)->mutable_sub_ips(0)->mutable_fma()->mutable_res_info()->set_data_num(elements);
        ni::Cmd *st = g.make_universal_store_cmd(P, b0, dst, b);
        g.insert_unpack_sub_ip(st, ni::MSB, 8);
        if (a == 3)
            g.insert_bgr_unpack_sub_ip(st, 8);
    }
}

} // namespace npu_cv
