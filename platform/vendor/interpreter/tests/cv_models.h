// Command models built with the vision library's message classes, for the
// vision-task tests and the fuzz target's seeds.
#ifndef KZ_INTERPRETER_CV_MODELS_H
#define KZ_INTERPRETER_CV_MODELS_H

#include <string>
#include <vector>

#include "cmd.pb.h"
#include "vortex_model.pb.h"

namespace cvt {

namespace ni = npu_instructor;
using Bytes = std::vector<uint8_t>;

// A strided access: subsize bytes at addr + sum of step[i] * index[i].
inline void detail(ni::Detail *d, uint64_t addr, int32_t subsize, std::vector<int32_t> steps,
                   std::vector<int32_t> times) {
    d->add_addr(addr);
    d->set_subsize(subsize);
    int32_t size = subsize;
    for (size_t i = 0; i < steps.size(); ++i) {
        d->add_step(steps[i]);
        d->add_times(times[i]);
        size += steps[i] * (times[i] - 1);
    }
    d->add_addrsize(size);
}

// Rows of a box: `rows` lines of `bytes` bytes, `pitch` apart.
inline void box(ni::Detail *d, uint64_t addr, int32_t bytes, int32_t rows, int32_t pitch) {
    detail(d, addr, bytes, {pitch}, {rows});
}

class Model {
public:
    ni::Cmd *add(int eu) {
        ni::Cmd *c = m.mutable_cmds()->add_cmds();
        c->set_eu_idx(eu);
        c->set_id(next[eu]++);
        return c;
    }
    // A sync on `eu` waiting for `target`.
    ni::Cmd *sync(int eu, const ni::Cmd *target) {
        ni::Cmd *c = add(eu);
        ni::SyncEU *e = c->mutable_sync()->add_sync_eus();
        e->set_sync_id(target->id());
        e->set_eu_idx(target->eu_idx());
        return c;
    }
    Bytes bytes() const {
        std::string s;
        m.SerializeToString(&s);
        return Bytes(s.begin(), s.end());
    }
    ni::VortexModel m;
    int next[5] = {1, 1, 1, 1, 1};
};

inline ni::SubIP *stage(ni::Cmd *c) {
    switch (c->cmd_case()) {
    case ni::Cmd::kLd: return c->mutable_ld()->mutable_dma_stream()->add_sub_ips();
    case ni::Cmd::kSt: return c->mutable_st()->mutable_dma_stream()->add_sub_ips();
    default: return c->mutable_mv()->mutable_dma_stream()->add_sub_ips();
    }
}

// A convolution: FETCH and CONV fields, OCM offsets of its tiles.
struct ConvForm {
    int ic, oc, wBit, ifBit, mode;
    int w, h; // input pixels and lines
    bool top, bottom, left, right;
    int outCh;
    bool outSigned;
    uint32_t block, in, out, add; // OCM offsets
    int blockBytes;
    int padValue;
    int addBit;
    int outW() const { return w + left + right - 2; }
    int outH() const { return h + top + bottom - 2; }
};

// A FETCH of the weight block and a CONV of the input on unit `eu`, in the
// operators' plain 3 x 3 form.
inline ni::ConvCmd *addConv(Model &m, int eu, const ConvForm &f) {
    ni::FetchCmd *fe = m.add(eu)->mutable_fetch();
    box(fe->mutable_from_ocm(), f.block, f.blockBytes, 1, f.blockBytes);
    fe->set_ic(f.ic);
    fe->set_oc(f.oc);
    fe->set_w_bit(f.wBit);
    fe->set_if_bit(f.ifBit);
    fe->set_post_process_mode(f.mode);
    ni::ConvCmd *c = m.add(eu)->mutable_conv();
    ni::Input *in = c->add_inputs();
    const int line = f.w * f.ic * f.ifBit / 8;
    box(in->mutable_from_ocm(), f.in, line, f.h, line);
    in->set_line_count(f.h);
    in->set_bit(f.ifBit);
    in->set_c(f.ic);
    in->set_width(f.w);
    const int oline = f.outW() * f.outCh * 2;
    box(c->mutable_output_ocm(), f.out, oline, f.outH(), oline);
    for (auto set : {&ni::ConvCmd::set_l_stride, &ni::ConvCmd::set_p_stride, &ni::ConvCmd::set_conv_ftr_offset,
                     &ni::ConvCmd::set_batch_h_cnt, &ni::ConvCmd::set_batch_w_cnt, &ni::ConvCmd::set_l_pooling,
                     &ni::ConvCmd::set_p_pooling, &ni::ConvCmd::set_group_conv_num})
        (c->*set)(1);
    c->set_w_bit(f.wBit);
    c->set_output_bit(16);
    c->set_output_ch(f.outCh);
    c->set_output_lc(f.outH());
    c->set_output_width(f.outW());
    c->set_post_process_mode(f.mode);
    c->set_oftr_bit16_signed(f.outSigned);
    c->set_padding_top(f.top);
    c->set_padding_bottom(f.bottom);
    c->set_padding_left(f.left);
    c->set_padding_right(f.right);
    if (f.padValue)
        c->add_padding_value(f.padValue);
    if (f.mode == 25) {
        ni::Input *a = c->mutable_add_input();
        const int aline = f.outW() * f.outCh * f.addBit / 8;
        box(a->mutable_from_ocm(), f.add, aline, f.outH(), aline);
        a->set_line_count(f.outH());
        a->set_bit(f.addBit);
        a->set_c(f.outCh);
        a->set_width(f.outW());
    }
    return c;
}

} // namespace cvt

#endif
