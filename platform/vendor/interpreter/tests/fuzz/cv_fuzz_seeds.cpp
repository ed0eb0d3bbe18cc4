// Writes the seeds of the interpreter's fuzz target: models of the forms
// the tests run, over the sandbox's two blocks. Usage: cv_fuzz_seeds <dir>
#include <cstdio>
#include <functional>
#include <string>

#include "cv_fuzz_sandbox.h"
#include "cv_models.h"

namespace {

using namespace cvt;

// Commands count addresses from 0x40000000, so A is 0x100000 and D is 0x200000. The models below
// load from A and write results to D, while the from_ocm and to_ocm addresses start near zero and
// take no such shift.
constexpr uint64_t A = kz_cv_fuzz::kBlock0 - 0x40000000, D = kz_cv_fuzz::kBlock1 - 0x40000000;

// Builds a model of one load from the first block to the second. The line length is passed again
// as the stride, so lines lie back to back on both sides. `add` runs once, after both boxes are
// set, and appends the steps between them; the caller picks inLine and outLine to suit what those
// steps do to a line.
Model loadThrough(int inLine, int lines, int outLine, int outLines,
                  const std::function<void(ni::Cmd *)> &add) {
    Model m;
    ni::Cmd *c = m.add(3);
    box(c->mutable_ld()->mutable_from_ddr(), A, inLine, lines, inLine);
    box(c->mutable_ld()->mutable_to_ddr(), D, outLine, outLines, outLine);
    add(c);
    return m;
}

// `w` and `h` count pixels, not bytes. `f` names the subsampled layout, which is the source when
// to444 is set and the result otherwise. In yuv_chain a line of 32 pixels takes 64 bytes as UYVY
// and 128 bytes as 4:4:4, four bytes a pixel.
void yuv(ni::SubIP *s, int w, int h, bool to444, ni::YUVFormatSubIP::YUVFormat42x f) {
    ni::YUVFormatSubIP *y = s->mutable_yuv_format();
    y->set_yuv_format_in_w(w);
    y->set_yuv_format_in_h(h);
    y->set_yuv_format_bit(8);
    y->set_yuv_format_func_select(to444 ? ni::YUVFormatSubIP::YUV42XTO444 : ni::YUVFormatSubIP::YUV444TO42X);
    y->set_yuv_format_42x(f);
}

} // namespace

// Returns 2 for a wrong argument count, 1 at the first file that fails and 0 otherwise. The models
// are complete before the first file is opened, and the directory must exist already, because
// fopen does not create one.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    // The name becomes the file name, so two seeds of one name would overwrite each other. The
    // model is copied in, which lets pointers such as `c` and `f` move on to the next model
    // afterwards.
    std::vector<std::pair<std::string, Model>> seeds;

    Model trip;
    ni::LdCmd *ld = trip.add(3)->mutable_ld();
    // 11 bytes by 5 lines travel through four places, each with its own stride (24, 16, 32, 20)
    // and with odd starts at both ends. The source spans 4 * 24 + 11 = 107 bytes from A + 3.
    box(ld->mutable_from_ddr(), A + 3, 11, 5, 24);
    box(ld->mutable_to_ocm(), 0x40, 11, 5, 16);
    ni::MvCmd *mv = trip.add(3)->mutable_mv();
    box(mv->mutable_from_ocm(), 0x40, 11, 5, 16);
    box(mv->mutable_to_ocm(), 0x400, 11, 5, 32);
    // The store is added with 4 and the move with 3, so the store has to be told to wait for it.
    // Index 1 is the move; `mv` cannot be passed because it points to the inner MvCmd, not to the
    // Cmd. Commands that share a number follow each other without a sync throughout these models.
    trip.sync(4, &trip.m.cmds().cmds(1));
    ni::Cmd *st = trip.add(4);
    box(st->mutable_st()->mutable_from_ocm(), 0x400, 11, 5, 32);
    box(st->mutable_st()->mutable_to_ddr(), D + 5, 11, 5, 20);
    seeds.emplace_back("boxes", trip);

    Model chain;
    ni::Cmd *c = chain.add(3);
    box(c->mutable_ld()->mutable_from_ddr(), A, 64, 16, 64);
    // 128 bytes by 16 lines fill 0 up to 0x800, exactly where the next command places its luma
    // plane.
    box(c->mutable_ld()->mutable_to_ocm(), 0, 128, 16, 128);
    yuv(stage(c), 32, 16, true, ni::YUVFormatSubIP::UYVY);
    c = chain.add(3);
    box(c->mutable_mv()->mutable_from_ocm(), 0, 128, 16, 128);
    // Luma takes 32 * 16 = 512 bytes, 0x800 up to 0xA00, and the half-height chroma plane starts
    // right there.
    box(c->mutable_mv()->mutable_to_ocm(), 0x800, 32, 16, 32);
    box(c->mutable_mv()->mutable_uv_to_ocm(), 0xA00, 32, 8, 32);
    yuv(stage(c), 32, 16, false, ni::YUVFormatSubIP::NV12);
    c = chain.add(3);
    // Because the two planes touch, one box of 16 + 8 = 24 lines stores the whole NV12 picture.
    box(c->mutable_st()->mutable_from_ocm(), 0x800, 32, 24, 32);
    box(c->mutable_st()->mutable_to_ddr(), D, 32, 24, 32);
    seeds.emplace_back("yuv_chain", chain);

    seeds.emplace_back("area", loadThrough(32, 16, 16, 8, [](ni::Cmd *cmd) {
        // Each stage(cmd) call opens the next step, so the order of the calls is the order the
        // data takes: pack, resize, unpack.
        stage(cmd)->mutable_pack()->set_pack_bit(8);
        ni::AreaResizeSubIP *a = stage(cmd)->mutable_area_resize();
        a->set_resize_ch(1);
        // Ratio and sizes state the same thing twice and have to agree: 32 * 0.5 = 16 and 16 * 0.5
        // = 8, which are also the line sizes given to loadThrough.
        a->set_resize_w_ratio(0.5f);
        a->set_resize_h_ratio(0.5f);
        a->set_resize_in_w(32);
        a->set_resize_in_h(16);
        a->set_resize_out_w(16);
        a->set_resize_out_h(8);
        stage(cmd)->mutable_unpack()->set_unpack_bit(8);
    }));
    seeds.emplace_back("bilinear", loadThrough(30, 12, 16, 6, [](ni::Cmd *cmd) {
        stage(cmd)->mutable_pack()->set_pack_bit(8);
        ni::BilinearResizeSubIP *b = stage(cmd)->mutable_bilinear_resize();
        // The width shrinks by 30 / 16 = 1.875 and the height by 2, so the two directions do not
        // share a factor.
        b->set_resize_ch(1);
        b->set_resize_in_w(30);
        b->set_resize_in_h(12);
        b->set_resize_out_w(16);
        b->set_resize_out_h(6);
        b->set_resize_w_offset(0x80000000u);
        // The context totals exceed this command's own line counts (24 against 12 in, 14 against 6
        // out), and the one range entry is half of the output total.
        b->set_resize_context_tot_ilc(24);
        b->set_resize_context_tot_olc(14);
        b->add_resize_context_olc_range(7);
        stage(cmd)->mutable_unpack()->set_unpack_bit(8);
    }));
    // 64 bytes in are 16 pixels of four bytes; the final unpack leaves three bytes a pixel, 48
    // out.
    seeds.emplace_back("ccm", loadThrough(64, 1, 48, 1, [](ni::Cmd *cmd) {
        ni::CCMSubIP *k = stage(cmd)->mutable_ccm();
        k->set_ccm_bit(8);
        // Three rows of three, the usual video-range YUV to BGR factors: 2.017 weighs U for blue,
        // 1.596 weighs V for red.
        for (double v : {1.164, 2.017, 0.0, 1.164, -0.392, -0.813, 1.164, 0.0, 1.596})
            k->mutable_ccm_mat33()->add_immediate_values(v);
        // The offsets fold in the biases of 16 and 128. For blue: -(1.164 * 16 + 2.017 * 128) =
        // -276.8. A change to the matrix needs new offsets.
        for (double v : {-276.8, 135.616, -222.912})
            k->mutable_ccm_offset()->add_immediate_values(v);
        stage(cmd)->mutable_bgr_unpack()->set_bgr_unpack_bit(8);
    }));
    seeds.emplace_back("packing", loadThrough(48, 2, 16, 2, [](ni::Cmd *cmd) {
        stage(cmd)->mutable_bgr_pack()->set_bgr_pack_bit(8);
        ni::ExtractSubIp *e = stage(cmd)->mutable_extract();
        // Keeps one byte of four, so the 64 bytes that 16 packed pixels take come down to 16.
        e->set_in_byte(4);
        e->set_out_byte(1);
        ni::ByteCropSubIp *b = stage(cmd)->mutable_byte_crop();
        // Two lines at a stride of 5 account for the 10 valid output bytes.
        b->set_bubble_bytes(3);
        b->set_stride(5);
        b->set_line_num(2);
        b->set_input_valid_bytes(12);
        b->set_output_valid_bytes(10);
        ni::PackSubIP *p = stage(cmd)->mutable_pack();
        // Pack and unpack use different depths here, 10 and 12, where the resize seeds use 8 for
        // both.
        p->set_pack_bit(10);
        ni::UnpackSubIP *u = stage(cmd)->mutable_unpack();
        u->set_unpack_bit(12);
    }));

    Model fill;
    c = fill.add(4);
    // This store has no source box: the padding step supplies the data. Its left 10 and top 3
    // equal the box, so the whole box is padding of 0x5A. It ends at D + 18 + 2 * 16 + 10 = D +
    // 60, clear of the next command's target at D + 256.
    box(c->mutable_st()->mutable_to_ddr(), D + 18, 10, 3, 16);
    ni::PaddingSubIP *p = stage(c)->mutable_padding();
    p->set_padding_value(0x5A);
    p->set_padding_fbit(8);
    p->set_padding_left(10);
    p->set_padding_top(3);
    p->set_padding_ch(1);
    c = fill.add(4);
    detail(c->mutable_ld()->mutable_from_ddr(), A, 2, {4, 64}, {8, 4});
    box(c->mutable_ld()->mutable_to_ddr(), D + 256, 16, 4, 16);
    seeds.emplace_back("fill_interval", fill);

    Model warp;
    c = warp.add(3);
    box(c->mutable_ld()->mutable_from_ddr(), A, 24, 16, 24);
    box(c->mutable_ld()->mutable_to_ocm(), 0, 24, 16, 24);
    // The warp reads what the load writes and is added with another number, so it must wait for
    // `c`.
    warp.sync(2, c);
    ni::WarpCmd *wp = warp.add(2)->mutable_warp();
    ni::Input *in = wp->add_inputs();
    box(in->mutable_from_ocm(), 0, 24, 16, 24);
    in->set_width(24);
    in->set_line_count(16);
    in->set_c(1);
    in->set_bit(8);
    box(wp->mutable_output_ocm(), 0x1000, 16, 12, 16);
    wp->set_output_width(16);
    wp->set_output_height(12);
    wp->set_constant_value(9);
    // A turn (0.8 and 0.6, whose squares add to 1) with a shift and a slight perspective in the
    // last row. The origin goes to (6, -2), outside the picture.
    for (double v : {0.8, -0.6, 6.0, 0.6, 0.8, -2.0, 0.001, 0.002, 1.0})
        wp->mutable_mat33()->add_immediate_values(v);
    seeds.emplace_back("warp", warp);

    // A blend with every operand set, and a two-channel mask.
    Model blend;
    ni::BlendCmd *bl = blend.add(2)->mutable_blend();
    for (int i = 0; i < 3; ++i) {
        ni::Input *bi = bl->add_inputs();
        // The first two inputs have 8 pixels * 2 channels * 2 bytes = 32 bytes a line; the mask,
        // index 2, has one byte a value and so 16, at the same stride of 32.
        box(bi->mutable_from_ocm(), 0x400 * i, i == 2 ? 16 : 32, 4, 32);
        bi->set_width(8);
        bi->set_line_count(4);
        bi->set_c(2);
        bi->set_bit(i == 2 ? 8 : 16);
    }
    box(bl->mutable_output_ocm(), 0x1000, 32, 4, 32);
    bl->set_mask_frac_bits(6);
    for (ni::Variable *v : {bl->mutable_src_ratio0(), bl->mutable_src_ratio1(), bl->mutable_mask_ratio0(),
                            bl->mutable_mask_ratio1(), bl->mutable_pre_offset0(), bl->mutable_pre_offset1(),
                            bl->mutable_post_offset(), bl->mutable_src_offset0(), bl->mutable_src_offset1()})
        v->add_immediate_values(0.75);
    for (int i = 0; i < 4; ++i) {
        // 60000 lies inside the range of 16-bit pixels, 300000 far beyond it.
        bl->mutable_wbclip()->add_immediate_values(60000);
        bl->mutable_src_th()->add_immediate_values(300000);
    }
    seeds.emplace_back("blend", blend);

    // Bayer cells to RGGB lines and back.
    auto bayer = [](ni::Cmd *cmd, int w, int h, bool toRggb) {
        // Width and height describe the Bayer picture in both directions. Two lines of 32 cells
        // become one line of 64, so 32 by 4 turns into 64 by 2 and the byte count stays 128.
        ni::Bayer2rggbSubIP *b = stage(cmd)->mutable_bayer2rggb();
        b->set_bayer_width(w);
        b->set_bayer_height(h);
        b->set_bayer_bit(8);
        b->set_bayer_pattern(ni::Bayer2rggbSubIP::GRBG);
        b->set_bayer_func_select(toRggb ? ni::Bayer2rggbSubIP::BAYER2RGGB : ni::Bayer2rggbSubIP::RGGB2BAYER);
    };
    Model cells;
    c = cells.add(3);
    box(c->mutable_ld()->mutable_from_ddr(), A, 32, 4, 32);
    box(c->mutable_ld()->mutable_to_ocm(), 0, 64, 2, 64);
    bayer(c, 32, 4, true);
    c = cells.add(3);
    box(c->mutable_st()->mutable_from_ocm(), 0, 64, 2, 64);
    box(c->mutable_st()->mutable_to_ddr(), D, 32, 4, 32);
    bayer(c, 32, 4, false);
    seeds.emplace_back("bayer", cells);

    Model fma;
    c = fma.add(3);
    // The move names just its target; the sources are the input streams of the step.
    box(c->mutable_mv()->mutable_to_ocm(), 0x2000, 32, 4, 32);
    ni::FMASubIP *f = stage(c)->mutable_fma();
    ni::InputStream *s0 = f->add_input_stream();
    box(s0->mutable_from_ocm(), 0, 16, 4, 16);
    s0->set_split_details(1);
    s0->set_data_mode(ni::UINT8);
    ni::InputStream *s1 = f->add_input_stream();
    box(s1->mutable_from_ocm(), 0x1000, 16, 1, 16);
    s1->set_data_mode(ni::UINT8);
    // 16 elements repeated 4 times give 64, one for each of the 16 * 4 elements of the first
    // stream.
    s1->mutable_broad_info()->set_pixel_repeat_num(4);
    // Both models of this step list four streams; a split of -1 marks the ones that carry no data.
    for (int i = 0; i < 2; ++i)
        f->add_input_stream()->set_split_details(-1);
    const std::pair<ni::CrossBar::Left, ni::CrossBar::Right> wires[] = {
        {ni::CrossBar::Mult0, ni::CrossBar::Ch0}, {ni::CrossBar::Mult1, ni::CrossBar::Ch1},
        {ni::CrossBar::Add0, ni::CrossBar::Mult}, {ni::CrossBar::Add1, ni::CrossBar::Const},
        {ni::CrossBar::Div0, ni::CrossBar::Add}, {ni::CrossBar::Div1, ni::CrossBar::Const},
        {ni::CrossBar::FMA0_l, ni::CrossBar::Div}};
    // Read together the wires compute (Ch0 * Ch1 + 3.5) / 3.5: with 2 and 7 that is 17.5 / 3.5 =
    // 5. A Const wire carries its value in its own entry.
    for (const auto &w : wires) {
        ni::CrossBar *x = f->add_crossbar_list();
        x->set_left(w.first);
        x->set_right(w.second);
        if (w.second == ni::CrossBar::Const)
            x->add_const_data(3.5f);
    }
    // 64 results of two bytes fill the 32 by 4 target box.
    f->mutable_res_info()->set_data_mode(ni::UINT16);
    f->mutable_res_info()->set_data_num(64);
    seeds.emplace_back("fma", fma);

    // Statistics of a curve: max of tanh over four runs of 16 elements.
    Model stats;
    c = stats.add(3);
    box(c->mutable_mv()->mutable_to_ocm(), 0x2000, 8, 1, 8);
    f = stage(c)->mutable_fma();
    s0 = f->add_input_stream();
    // 128 bytes are 64 elements of 16 bits, the four runs of 16; one 16-bit maximum a run makes
    // the 8-byte target.
    box(s0->mutable_from_ocm(), 0, 64, 2, 64);
    s0->set_split_details(1);
    s0->set_data_mode(ni::UINT16);
    for (int i = 0; i < 3; ++i)
        f->add_input_stream()->set_split_details(-1);
    const std::pair<ni::CrossBar::Left, ni::CrossBar::Right> statWires[] = {
        {ni::CrossBar::IDRC, ni::CrossBar::Ch0}, {ni::CrossBar::FMA1_l, ni::CrossBar::Drc},
        {ni::CrossBar::FMA0_l, ni::CrossBar::Stats}};
    // The path is Ch0, curve, FMA1, statistics, FMA0. The statistics input set below must
    // therefore stay FMA1.
    for (const auto &w : statWires) {
        ni::CrossBar *x = f->add_crossbar_list();
        x->set_left(w.first);
        x->set_right(w.second);
    }
    f->mutable_drc_set()->set_lut_index(1);
    f->mutable_drc_set()->set_lut_replace(1);
    f->mutable_drc_set()->add_drc_datas()->set_lut_type(ni::TANH);
    ni::Stats *reduce = f->mutable_stats();
    reduce->set_input(ni::Stats::FMA1);
    reduce->set_method(ni::Stats::MAX);
    reduce->add_shape(16);
    reduce->add_shape(1);
    reduce->set_times(4);
    f->mutable_res_info()->set_data_mode(ni::UINT16);
    f->mutable_res_info()->set_data_num(4);
    seeds.emplace_back("stats", stats);

    // Convolutions of each kernel layout, weights loaded from the first
    // block: a curve on the four-plane one, the added input on the
    // two-plane one, a padding value on the slices.
    const ConvForm forms[] = {
        {8, 8, 8, 16, 23, 4, 3, true, true, true, true, 8, false, 0, 0x1000, 0x2000, 0, 2368, 0, 0},
        {16, 16, 4, 8, 25, 3, 3, true, false, true, false, 16, true, 0, 0x1000, 0x2000, 0x3000, 2432, 0, 16},
        {4, 4, 8, 8, 23, 5, 2, true, true, false, true, 4, true, 0, 0x1000, 0x2000, 0, 2336, 3, 0},
    };
    // Paired with `forms` by index, so both lists must keep the same order and length as the
    // loop's 3.
    const char *names[] = {"conv_planes", "conv_add", "conv_slices"};
    for (int i = 0; i < 3; ++i) {
        const ConvForm &f = forms[i];
        Model cm;
        c = cm.add(3);
        box(c->mutable_ld()->mutable_from_ddr(), A, f.blockBytes, 1, f.blockBytes);
        box(c->mutable_ld()->mutable_to_ocm(), f.block, f.blockBytes, 1, f.blockBytes);
        // The convolution reads its weights from f.block, so it waits until the load has put them
        // there.
        cm.sync(0, c);
        ni::ConvCmd *cv = addConv(cm, 0, f);
        if (i == 0) {
            ni::ConvDrcParam *d = cv->mutable_drc();
            d->set_output_bitwidth(16);
            d->set_lut_replace(1);
            d->set_input_sign(true);
            // 257 points bound 256 intervals: a straight ramp from 0 to 65536 in steps of 256. The
            // 16 starts below cut the 16-bit range into equal parts of 4096 with equal steps.
            for (int k = 0; k <= 256; ++k)
                d->add_lut_data(256 * k);
            for (int k = 0; k < 16; ++k) {
                d->add_start(4096 * k);
                d->add_step(1u << 24);
            }
        }
        // addConv returns the inner ConvCmd, so the command to wait for is looked up as the last
        // one in the list. This has to come before the store is added.
        cm.sync(3, &cm.m.cmds().cmds(cm.m.cmds().cmds_size() - 1));
        c = cm.add(3);
        // Two bytes for each output value.
        const int line = f.outW() * f.outCh * 2;
        box(c->mutable_st()->mutable_from_ocm(), f.out, line, f.outH(), line);
        box(c->mutable_st()->mutable_to_ddr(), D, line, f.outH(), line);
        seeds.emplace_back(names[i], cm);
    }

    for (auto &s : seeds) {
        std::string path = std::string(argv[1]) + "/" + s.first + ".bin";
        Bytes b = s.second.bytes();
        FILE *f = std::fopen(path.c_str(), "wb");
        // The order matters: a failed open stops before fwrite gets a null file, and fclose is
        // checked because buffered bytes may fail to reach the disk until then.
        if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
