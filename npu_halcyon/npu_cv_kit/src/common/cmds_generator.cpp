/*
 * Builds the protobuf command list that drives the NPU's units. A maker turns each tensor and box
 * into a Region of 64-bit byte sizes, detail() checks it and narrows it to a Detail, new_cmd()
 * appends a command to the shared model with the next id of its unit, and the Details are swapped
 * in. Outside the FMA makers the checks come before the append, so a refused call adds nothing.
 * FMA makers append in begin_fma() and must finish with end_fma(), which advances the id. The
 * insert_ methods append stages to the stream of an existing load, store or move. Returned
 * pointers belong to the model.
 */
#include "cmds_generator.h"

#include <climits>
#include <cmath>
#include <initializer_list>

namespace npu_cv {

namespace ni = npu_instructor;
using XB = ni::CrossBar;

uint64_t void_convert_uint64(uint64_t addr)
{
    // A 32-bit address that was sign-extended on its way to 64 bits gets its low word back:
    // 0xFFFFFFFF80001000 becomes 0x80001000. Otherwise bit 32 is kept and the higher bits are
    // dropped, so the result stays below 2 to the 33.
    const uint64_t high = addr >> 32;
    const uint64_t low = addr & 0xFFFFFFFFull;
    // Without this case a high word of all ones would leave bit 32 set in the result.
    if (high == 0xFFFFFFFFull || high == 0xFFFFFFFEull)
        return low;
    return ((high & 1) << 32) | low;
}

// The converted address of the access's tensor, the byte offset of its
// first byte and its sizes, all in 64 bits, so that a large tensor cannot
// wrap them.
struct CmdsGenerator::Region {
    // Already passed through void_convert_uint64(), but still absolute; detail() takes off the DDR
    // base.
    uint64_t phy = 0;
    int64_t offset = 0;
    // The span in bytes from the offset that the access is declared to cover, gaps between rows
    // included.
    int64_t addrsize = 0;
    // Pairs with times, innermost level first: times[i] pieces lie step[i] bytes apart.
    std::vector<int64_t> step;
    // Bytes read or written in one piece, without the gap to the next.
    int64_t subsize = 0;
    std::vector<int64_t> times;
};

namespace {

using Region = CmdsGenerator::Region;

// The product of the factors; one beyond 64 bits is an internal error of
// the maker `who`.
int64_t mul(const char *who, std::initializer_list<int64_t> factors)
{
    int64_t p = 1;
    // Each partial product is tested, so the order of the factors cannot hide an overflow. Callers
    // multiply in bits and divide by 8 afterwards, which keeps depths that are not whole bytes
    // exact for as long as possible.
    for (int64_t f : factors)
        if (__builtin_mul_overflow(p, f, &p))
            NPU_CV_THROW_AS(who, "a size of the access overflows 64 bits");
    return p;
}

bool fits_int32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A count for a 32-bit field of the stage.
int32_t narrow(const char *who, int64_t v)
{
    // Throws instead of truncating, because a wrapped count would still look like a valid field.
    if (!fits_int32(v))
        NPU_CV_THROW_AS(who, "count %lld does not fit its 32-bit field", static_cast<long long>(v));
    return static_cast<int32_t>(v);
}

// Box b of tensor t row by row (`with_c` false: the one-channel form, c
// left out of every product).
Region plane(const char *who, const tensor_info_t &t, const box_t &b, bool with_c = true)
{
    // With c forced to 1 a row is stride times depth, which is what the luma plane of a 4:2:0
    // tensor needs whatever its channel count says.
    const int64_t c = with_c ? t.c : 1, s = t.stride_w, bits = t.bit_width;
    Region r;
    r.phy = void_convert_uint64(t.phy_addr);
    // For 8 bits, 3 channels, stride 640 and a box at (10, 2) of 100 by 50: offset 3840 + 30 =
    // 3870, step 1920, subsize 300, 50 pieces and addrsize 96000.
    r.offset = mul(who, {b.y, s, c, bits}) / 8 + mul(who, {b.x, c, bits}) / 8;
    r.addrsize = mul(who, {c, s, b.h, bits}) / 8;
    r.step = {mul(who, {c, s, bits}) / 8};
    r.subsize = mul(who, {b.w, c, bits}) / 8;
    r.times = {b.h};
    return r;
}

// The whole box as one contiguous piece.
Region block(const char *who, const tensor_info_t &t, const box_t &b)
{
    // The plane form supplies the address and the offset; sizes, step and count are replaced
    // below.
    Region r = plane(who, t, b);
    const int64_t all = mul(who, {t.c, t.stride_w, b.h, t.bit_width}) / 8;
    r.addrsize = all;
    r.step = {all};
    // Counts the box width while the span above counts the stride, so the single piece covers the
    // box exactly when the two are equal. A gap at the end of the rows would be taken as data.
    r.subsize = mul(who, {t.c, b.w, b.h, t.bit_width}) / 8;
    r.times = {1};
    return r;
}

// A whole OCM tensor; `size_bits` sizes the block, `bits` its rows.
Region tile(const char *who, const tensor_info_t &t, int64_t size_bits, int64_t bits)
{
    // The offset stays 0 because the access starts at the tensor itself. The two depths differ for
    // one caller, make_warp_cmd(), which sizes the output block by the output depth and its rows
    // by the source depth.
    Region r;
    r.phy = void_convert_uint64(t.phy_addr);
    r.addrsize = mul(who, {t.h, t.stride_w, t.c, size_bits}) / 8;
    r.step = {mul(who, {t.stride_w, t.c, bits}) / 8};
    r.subsize = mul(who, {t.w, t.c, bits}) / 8;
    r.times = {t.h};
    return r;
}

// The chroma rows of an NV12/NV21 box with each luma row counted as half a
// chroma row; the chroma plane starts t.h rows into the tensor.
Region half_row_chroma(const char *who, const tensor_info_t &t, const box_t &b)
{
    const int64_t s = t.stride_w, bits = t.bit_width;
    Region r;
    r.phy = void_convert_uint64(t.phy_addr);
    // The division by 16 is bits to bytes and luma rows to chroma rows in one. For 8 bits, stride
    // 640, t.h 480 and a box at (0, 100) of 640 by 200: 32000 + 307200 = 339200, then 100 rows of
    // 640 bytes.
    r.offset = mul(who, {s, b.y, bits}) / 16 + mul(who, {s, bits, t.h}) / 8 + mul(who, {bits, b.x}) / 8;
    r.addrsize = mul(who, {b.h, s, bits}) / 16;
    // A chroma row is as long as a luma row: half as many pairs, with two samples in each.
    r.step = {mul(who, {s, bits}) / 8};
    r.subsize = mul(who, {b.w, bits}) / 8;
    r.times = {b.h / 2};
    return r;
}

// The chroma rows of an NV12/NV21 box with the tensor's channels.
Region channel_chroma(const char *who, const tensor_info_t &t, const box_t &b)
{
    const int64_t c = t.c, s = t.stride_w, bits = t.bit_width;
    Region r;
    r.phy = void_convert_uint64(t.phy_addr);
    // The row is halved before the product, so an odd y falls back to the start of a whole chroma
    // row: y 5 reads from row t.h + 2.
    r.offset = mul(who, {b.x, c, bits}) / 8 + mul(who, {c, bits, s, int64_t(t.h) + b.y / 2}) / 8;
    r.addrsize = mul(who, {c, bits, s, b.h / 2}) / 8;
    r.step = {mul(who, {s, c, bits}) / 8};
    r.subsize = mul(who, {b.w, c, bits}) / 8;
    r.times = {b.h / 2};
    return r;
}

bool is_nv(const tensor_info_t &t) { return t.color_space == COLOR_SPACE_NV12 || t.color_space == COLOR_SPACE_NV21; }

ni::Stats_StatsMethod stats_method(const char *who, int32_t kind)
{
    // STATS_NONE has no method here and ends in the default like an unknown value, so callers that
    // accept it must sort it out first.
    switch (kind) {
    case STATS_SUM: return ni::Stats::SUM;
    case STATS_MAX: return ni::Stats::MAX;
    case STATS_MIN: return ni::Stats::MIN;
    default: throw_error(who); // no log line
    }
}

void wire(ni::FMASubIP *f, XB::Left left, XB::Right right)
{
    // Routes the output `right` of the stage into its input `left`. An FMA maker describes its
    // formula as a list of such routes, ending with the one into FMA0_l.
    XB *x = f->add_crossbar_list();
    x->set_left(left);
    x->set_right(right);
}

void wire_const(ni::FMASubIP *f, XB::Left left, float value)
{
    // The constant travels with its own route, so two constants in one formula do not share a
    // slot.
    XB *x = f->add_crossbar_list();
    x->set_left(left);
    x->set_right(XB::Const);
    x->add_const_data(value);
}

// Operand streams are told apart by position: the first added is Ch0, the fourth Ch3. An unused
// one is still added, with split -1, so that those after it keep their channel; each FMA maker
// adds four in total.
void idle(ni::FMASubIP *f) { f->add_input_stream()->set_split_details(-1); }

void broad(ni::InputStream *s, int32_t repeat, ni::BitType mode)
{
    // One stored pixel serves `repeat` elements of the other operand, which lets a one-channel
    // mask meet all channels of an image, or one value a whole row.
    s->mutable_broad_info()->set_pixel_repeat_num(repeat);
    s->mutable_broad_info()->set_data_mode(mode);
}

void immediate(ni::Variable *v, double value, int count = 1)
{
    // Values are appended, so a second call on the same variable would extend its list.
    for (int i = 0; i < count; ++i)
        v->add_immediate_values(value);
}

// An FMA result count of at most `limit` elements.
int32_t data_num(const char *who, int64_t n, int64_t limit)
{
    // Refuses instead of clamping. A result of 256 by 256 is 65536 elements: it passes the makers
    // with limit 65536 and fails those with 65535.
    if (n < 0 || n > limit)
        NPU_CV_PARAM_ERROR_AS(who);
    return static_cast<int32_t>(n);
}

// |v| below 1e-5, compared as the stage's single-precision value.
bool negligible(float v) { return static_cast<double>(std::fabs(v)) < 1e-5; }

// Fields of an Input taken from its tensor.
void input_rule(ni::Input *in, const tensor_info_t &t)
{
    in->set_line_count(t.h);
    in->set_bit(t.bit_width);
    in->set_c(t.c);
    in->set_width(t.w);
}

} // namespace

ni::Detail CmdsGenerator::detail(const char *who, const Region &r, bool ddr) const
{
    int64_t a = 0;
    // The sum is tested before any comparison, because a wrapped address could pass the tests
    // below.
    if (__builtin_add_overflow(static_cast<int64_t>(r.phy), r.offset, &a))
        NPU_CV_THROW_AS(who, "the address of the access overflows 64 bits");
    if (ddr) {
        if (a < m_resource->m_ddr_base_addr)
            NPU_CV_THROW_AS(who, "DDR address 0x%llx lies below the DDR base 0x%x", static_cast<unsigned long long>(a),
                            static_cast<unsigned>(m_resource->m_ddr_base_addr));
        // The command holds DDR addresses relative to the base: with base 0x40000000, address
        // 0x40001000 is stored as 0x1000. On-chip addresses are already offsets and are stored as
        // they are.
        a -= m_resource->m_ddr_base_addr;
    } else if (a < 0) {
        NPU_CV_THROW_AS(who, "OCM offset %lld is negative", static_cast<long long>(a));
    }
    // The name goes into the error text, so a failure tells which size of the access was too
    // large.
    auto field = [&](const char *name, int64_t v) {
        if (!fits_int32(v))
            NPU_CV_THROW_AS(who, "%s %lld of the access does not fit its 32-bit field", name, static_cast<long long>(v));
        return static_cast<int32_t>(v);
    };
    ni::Detail d;
    // The address field takes the full 64 bits; the sizes, steps and counts go through the range
    // test.
    d.add_addr(static_cast<uint64_t>(a));
    d.add_addrsize(field("addrsize", r.addrsize));
    // Steps and counts are appended in the order of the Region, innermost level first, so both
    // lists must have been filled to the same length.
    for (int64_t s : r.step)
        d.add_step(field("step", s));
    d.set_subsize(field("subsize", r.subsize));
    for (int64_t t : r.times)
        d.add_times(field("times", t));
    return d;
}

// ---- generator ---------------------------------------------------------------

CmdsGenerator::CmdsGenerator(npu_mode_t mode, bool flag)
    : m_model(std::make_shared<ni::VortexModel>()), m_cmd_ids{1, 1, 1, 1, 1}, m_flag(flag),
      m_resource(std::make_shared<NPUResource>(mode))
{
}

int32_t CmdsGenerator::dma_eu(const char *who) const
{
    // Unit 3 is preferred wherever the mode has it. With the slots update_npu_resource() hands
    // out, modes 0 and 1 give 3 and mode 2 gives 4.
    if (m_resource->m_teng0.eu_idx == 3)
        return 3;
    const int32_t e = m_resource->m_teng1.eu_idx;
    // A slot holding 6 has no unit and ends here, before new_cmd() could use it as an index.
    if (e != 3 && e != 4)
        NPU_CV_PARAM_ERROR_AS(who);
    return e;
}

int32_t CmdsGenerator::conv_eu(const char *who) const
{
    // The same scheme as dma_eu(): modes 0 and 1 give unit 0, mode 2 gives unit 1.
    if (m_resource->m_conv0.eu_idx == 0)
        return 0;
    const int32_t e = m_resource->m_conv1.eu_idx;
    if (e != 0 && e != 1)
        NPU_CV_PARAM_ERROR_AS(who);
    return e;
}

ni::Cmd *CmdsGenerator::new_cmd(int32_t eu, bool count)
{
    ni::Cmd *c = m_model->mutable_cmds()->add_cmds();
    // Ids run separately for each unit and start at 1, so a command is identified by unit and id
    // together. The unit indexes the five counters and must be 0 to 4; the callers make sure of
    // that.
    c->set_id(m_cmd_ids[eu]);
    c->set_eu_idx(eu);
    // FMA makers pass false and leave the step to end_fma().
    if (count)
        ++m_cmd_ids[eu];
    return c;
}

ni::DMAStream *CmdsGenerator::stream_of(const char *who, Cmd *cmd)
{
    if (!cmd)
        NPU_CV_PARAM_ERROR_AS(who);
    // The command's kind is tested before any mutable accessor is touched, because in a protobuf
    // oneof that accessor would turn another kind of command into this one and drop its content.
    switch (cmd->cmd_case()) {
    case ni::Cmd::kLd: return cmd->mutable_ld()->mutable_dma_stream();
    case ni::Cmd::kSt: return cmd->mutable_st()->mutable_dma_stream();
    case ni::Cmd::kMv: return cmd->mutable_mv()->mutable_dma_stream();
    default: NPU_CV_THROW_AS(who, "Invalid operation: only LD/ST/MV cmd has subips");
    }
}

ni::DMAStream *CmdsGenerator::get_dma_stream(Cmd *cmd) { return stream_of(__func__, cmd); }

// ---- loads, stores, moves ------------------------------------------------------

ni::Cmd *CmdsGenerator::make_universal_load_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box,
                                                bool to_ddr)
{
    // Both accesses are worked out before a command is appended, so a box that does not fit leaves
    // the model and the id counters as they were.
    ni::Detail from = detail(__func__, plane(__func__, src, src_box), true);
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box), to_ddr);
    Cmd *c = new_cmd(dma_eu(__func__));
    ni::LdCmd *ld = c->mutable_ld();
    // Swap moves the finished Detail into the command without copying it; the local one is empty
    // afterwards.
    ld->mutable_from_ddr()->Swap(&from);
    (to_ddr ? ld->mutable_to_ddr() : ld->mutable_to_ocm())->Swap(&to);
    return c;
}

ni::Cmd *CmdsGenerator::load_raw_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box, bool to_ddr)
{
    // Raw pixels are stored in groups of 16 bytes, so sizes here are counted in groups and not by
    // pixel depth.
    int64_t n = 0; // pixels per 16 bytes
    if (src.bit_width == 10)
        n = 12;
    else if (src.bit_width == 12)
        n = 10;
    else
        NPU_CV_THROW("src_tensor.bit_width = %d is not supported", src.bit_width);
    // An access can start at a group boundary alone, since the offset below counts whole groups.
    NPU_CV_CHECK(src_box.x % n == 0);
    Region r;
    r.phy = void_convert_uint64(src.phy_addr);
    // Rounded up to whole groups: stride 1920 at 10 bits is 160 groups, 2560 bytes; at 12 bits it
    // is 192 groups, 3072 bytes.
    const int64_t row = ((int64_t(src.stride_w) - 1) / n + 1) * 16;
    r.offset = mul(__func__, {src_box.y, row}) + src_box.x / n * 16;
    r.addrsize = mul(__func__, {src_box.h, int64_t(src.stride_w) + 1, 16});
    r.step = {row};
    // A width of 100 at 10 bits takes 9 groups, 144 bytes, so up to 11 pixels beyond the box come
    // along.
    r.subsize = ((int64_t(src_box.w) - 1) / n + 1) * 16;
    r.times = {src_box.h};
    ni::Detail from = detail(__func__, r, true);
    // The destination is measured as a plain plane with its own depth, not in groups.
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box), to_ddr);
    Cmd *c = new_cmd(dma_eu(__func__));
    ni::LdCmd *ld = c->mutable_ld();
    ld->mutable_from_ddr()->Swap(&from);
    (to_ddr ? ld->mutable_to_ddr() : ld->mutable_to_ocm())->Swap(&to);
    return c;
}

ni::Cmd *CmdsGenerator::universal_load_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box,
                                           bool to_ddr)
{
    // The source's colour space decides. An NV12 or NV21 source takes the path that appends two
    // commands and returns the second, so a caller must not count on one command per call.
    if (is_nv(src))
        return load_yuv420_cmd(src, src_box, dst, dst_box, to_ddr);
    return make_universal_load_cmd(src, src_box, dst, dst_box, to_ddr);
}

ni::Cmd *CmdsGenerator::make_universal_store_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    // The counterpart of the load: the source is on chip and keeps its offset, the destination is
    // in DDR and is made relative to the base.
    ni::Detail from = detail(__func__, plane(__func__, src, src_box), false);
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box), true);
    Cmd *c = new_cmd(dma_eu(__func__));
    c->mutable_st()->mutable_from_ocm()->Swap(&from);
    c->mutable_st()->mutable_to_ddr()->Swap(&to);
    return c;
}

ni::Cmd *CmdsGenerator::universal_store_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    // As for loads, an NV12 or NV21 source becomes two commands, and the one returned is the
    // chroma store.
    if (is_nv(src))
        return store_yuv420_cmd(src, src_box, dst, dst_box);
    return make_universal_store_cmd(src, src_box, dst, dst_box);
}

ni::Cmd *CmdsGenerator::make_memset_store_cmd(const T &t, const B &b)
{
    // The box fixes the start of the access; span, row length and row count are then replaced by
    // those of the whole tensor. The command gets a destination and no source.
    Region r = plane(__func__, t, b);
    r.addrsize = mul(__func__, {t.c, t.stride_w, t.h, t.bit_width}) / 8;
    r.subsize = mul(__func__, {t.w, t.c, t.bit_width}) / 8;
    r.times = {t.h};
    ni::Detail to = detail(__func__, r, true);
    Cmd *c = new_cmd(dma_eu(__func__));
    c->mutable_st()->mutable_to_ddr()->Swap(&to);
    return c;
}

ni::Cmd *CmdsGenerator::make_universal_move_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    // Both sides are on chip, so neither has the DDR base taken off.
    ni::Detail from = detail(__func__, plane(__func__, src, src_box), false);
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box), false);
    Cmd *c = new_cmd(dma_eu(__func__));
    c->mutable_mv()->mutable_from_ocm()->Swap(&from);
    c->mutable_mv()->mutable_to_ocm()->Swap(&to);
    return c;
}

ni::Cmd *CmdsGenerator::universal_move_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    // The split follows the source alone; the destination is then taken to have the same 4:2:0
    // layout.
    if (is_nv(src))
        return move_yuv420_cmd(src, src_box, dst, dst_box);
    return make_universal_move_cmd(src, src_box, dst, dst_box);
}

ni::Cmd *CmdsGenerator::dma_interval_copy_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box,
                                              const KZ_NPU_CV_DMA_CTRL *ctrl, bool to_ddr)
{
    NPU_CV_CHECK(ctrl && ctrl->enMode == 1);
    // V is the row interval, H the pixel interval across and N the pixels kept at the start of
    // each interval.
    const int64_t V = ctrl->u8VerSegRows, H = ctrl->u8HorSegSize, N = ctrl->u8ElemSize;
    // A zero interval would divide by zero.
    NPU_CV_CHECK(V > 0 && H > 0 && src.w % H == 0);
    Region r = plane(__func__, src, src_box);
    // Two levels, across and then down. For 8 bits, one channel, width and stride 1920, H 16, V 2,
    // N 4 and a box 100 high: steps 16 and 3840, pieces of 4 bytes, counts 120 and 50.
    r.step = {mul(__func__, {H, src.c, src.bit_width}) / 8,
              mul(__func__, {V, mul(__func__, {src.bit_width, src.c, src.stride_w}) / 8})};
    r.subsize = mul(__func__, {N, src.c, src.bit_width}) / 8;
    // The count across comes from the tensor's width, the count down from the height of the box.
    r.times = {src.w / H, src_box.h / V};
    ni::Detail from = detail(__func__, r, true);
    // The destination is a plain box, so the kept pixels arrive packed together.
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box), to_ddr);
    Cmd *c = new_cmd(dma_eu(__func__));
    ni::LdCmd *ld = c->mutable_ld();
    ld->mutable_from_ddr()->Swap(&from);
    (to_ddr ? ld->mutable_to_ddr() : ld->mutable_to_ocm())->Swap(&to);
    return c;
}

ni::Cmd *CmdsGenerator::make_universal_fetch_cmd(const T &t, const B &b, int32_t ic, int32_t oc, int32_t w_bit,
                                                 int32_t if_bit, int32_t post_process_mode)
{
    // Reads on-chip memory and has no destination side. The remaining arguments go into the
    // command unchecked.
    ni::Detail from = detail(__func__, plane(__func__, t, b), false);
    Cmd *c = new_cmd(conv_eu(__func__));
    ni::FetchCmd *f = c->mutable_fetch();
    f->mutable_from_ocm()->Swap(&from);
    f->set_ic(ic);
    f->set_oc(oc);
    f->set_w_bit(w_bit);
    f->set_if_bit(if_bit);
    f->set_post_process_mode(post_process_mode);
    return c;
}

ni::Cmd *CmdsGenerator::universal_sync_cmd(const Cmd *target, bool to_conv)
{
    if (!target)
        NPU_CV_PARAM_ERROR();
    const NPUResource &r = *m_resource;
    // Starts as "no unit" and is tested at the end, so a mode without a matching slot is refused.
    int32_t s = 6;
    switch (target->cmd_case()) {
    case ni::Cmd::kLd:
    case ni::Cmd::kSt:
    case ni::Cmd::kMv:
        // The sync goes on the unit that consumes the target's result: after a transfer that is
        // unit 2 or, with to_conv, a convolution unit.
        if (!to_conv) {
            if (r.m_wb.eu_idx != 2)
                NPU_CV_PARAM_ERROR();
            s = 2;
        } else {
            s = r.m_conv0.eu_idx == 0 ? 0 : r.m_conv1.eu_idx;
        }
        break;
    case ni::Cmd::kWarp:
    case ni::Cmd::kBlend:
    // After a computation the consumer is the transfer unit, 3 if the mode has it and otherwise
    // the one in the second slot.
    case ni::Cmd::kConv: s = r.m_teng0.eu_idx == 3 ? 3 : r.m_teng1.eu_idx; break;
    default: NPU_CV_THROW("Invalid operation: no sync cmd!");
    }
    // new_cmd() indexes its counters with s, so 6 must not reach it.
    if (s < 0 || s > 4)
        NPU_CV_PARAM_ERROR();
    const int32_t id = target->id(), eu = target->eu_idx();
    Cmd *c = new_cmd(s);
    // The sync names the target by id and unit. For a load with id 5 on unit 3 and to_conv false,
    // a command on unit 2 carries sync_id 5 and eu_idx 3.
    ni::SyncEU *e = c->mutable_sync()->add_sync_eus();
    e->set_sync_id(id);
    e->set_eu_idx(eu);
    return c;
}

// ---- YUV 4:2:0 ---------------------------------------------------------------

ni::Cmd *CmdsGenerator::load_yuv420_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box,
                                        bool to_ddr)
{
    // Only the source's colour space is tested. The destination is cut up in the same way, with
    // its chroma dst.h rows below its start.
    NPU_CV_CHECK(is_nv(src));
    // Luma is measured as one channel; the chroma access that goes with it is half as many rows of
    // the same length.
    ni::Detail from_y = detail(__func__, plane(__func__, src, src_box, false), true);
    ni::Detail to_y = detail(__func__, plane(__func__, dst, dst_box, false), to_ddr);
    ni::Detail from_uv = detail(__func__, half_row_chroma(__func__, src, src_box), true);
    ni::Detail to_uv = detail(__func__, half_row_chroma(__func__, dst, dst_box), to_ddr);
    // Looked up once before the loop, so a mode without a transfer unit fails before the first of
    // the two commands exists.
    const int32_t eu = dma_eu(__func__);
    Cmd *c = nullptr;
    // Luma goes first and chroma second, on the same unit with consecutive ids. The chroma command
    // is returned, so a sync built on it names the later of the two, and a stage inserted into it
    // does not touch the luma.
    for (auto *pair : {&from_y, &from_uv}) {
        c = new_cmd(eu);
        ni::LdCmd *ld = c->mutable_ld();
        ld->mutable_from_ddr()->Swap(pair);
        (to_ddr ? ld->mutable_to_ddr() : ld->mutable_to_ocm())->Swap(pair == &from_y ? &to_y : &to_uv);
    }
    return c;
}

ni::Cmd *CmdsGenerator::store_yuv420_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    // The same two-command scheme as the load, from on-chip memory to DDR.
    NPU_CV_CHECK(is_nv(src));
    ni::Detail from_y = detail(__func__, plane(__func__, src, src_box, false), false);
    ni::Detail to_y = detail(__func__, plane(__func__, dst, dst_box, false), true);
    ni::Detail from_uv = detail(__func__, half_row_chroma(__func__, src, src_box), false);
    ni::Detail to_uv = detail(__func__, half_row_chroma(__func__, dst, dst_box), true);
    const int32_t eu = dma_eu(__func__);
    Cmd *c = nullptr;
    // The order matters to callers: the returned command is the chroma store, whose id is one
    // above that of the luma store.
    for (auto *pair : {&from_y, &from_uv}) {
        c = new_cmd(eu);
        c->mutable_st()->mutable_from_ocm()->Swap(pair);
        c->mutable_st()->mutable_to_ddr()->Swap(pair == &from_y ? &to_y : &to_uv);
    }
    return c;
}

ni::Cmd *CmdsGenerator::move_yuv420_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    // The same two-command scheme with both sides on chip.
    NPU_CV_CHECK(is_nv(src));
    ni::Detail from_y = detail(__func__, plane(__func__, src, src_box, false), false);
    ni::Detail to_y = detail(__func__, plane(__func__, dst, dst_box, false), false);
    ni::Detail from_uv = detail(__func__, half_row_chroma(__func__, src, src_box), false);
    ni::Detail to_uv = detail(__func__, half_row_chroma(__func__, dst, dst_box), false);
    const int32_t eu = dma_eu(__func__);
    Cmd *c = nullptr;
    // Luma, then chroma; the pointer returned is that of the chroma move.
    for (auto *pair : {&from_y, &from_uv}) {
        c = new_cmd(eu);
        c->mutable_mv()->mutable_from_ocm()->Swap(pair);
        c->mutable_mv()->mutable_to_ocm()->Swap(pair == &from_y ? &to_y : &to_uv);
    }
    return c;
}

ni::Cmd *CmdsGenerator::st_yuv420_cmd(const T &src, const B &src_box, const T &y, const B &y_box, const T &uv,
                                      const B &uv_box)
{
    // One command with one source and two destinations, unlike store_yuv420_cmd(). The planes are
    // separate tensors here, so each has its own address and box.
    ni::Detail from = detail(__func__, plane(__func__, src, src_box), false);
    ni::Detail to_y = detail(__func__, plane(__func__, y, y_box, false), true);
    // The uv tensor keeps its channel count: with c 2, its box is measured in chroma pairs.
    ni::Detail to_uv = detail(__func__, plane(__func__, uv, uv_box), true);
    Cmd *c = new_cmd(dma_eu(__func__));
    ni::StCmd *st = c->mutable_st();
    st->mutable_from_ocm()->Swap(&from);
    st->mutable_to_ddr()->Swap(&to_y);
    st->mutable_uv_to_ddr()->Swap(&to_uv);
    return c;
}

ni::Cmd *CmdsGenerator::ld_yuv420_cmd(const T &src, const B &src_box, const T &y, const B &y_box, const T &uv,
                                      const B &uv_box)
{
    // The DDR form of the split: source, luma and chroma all lie in DDR and are made relative to
    // its base.
    ni::Detail from = detail(__func__, plane(__func__, src, src_box), true);
    ni::Detail to_y = detail(__func__, plane(__func__, y, y_box, false), true);
    ni::Detail to_uv = detail(__func__, plane(__func__, uv, uv_box), true);
    Cmd *c = new_cmd(dma_eu(__func__));
    ni::LdCmd *ld = c->mutable_ld();
    ld->mutable_from_ddr()->Swap(&from);
    ld->mutable_to_ddr()->Swap(&to_y);
    ld->mutable_uv_to_ddr()->Swap(&to_uv);
    return c;
}

ni::Cmd *CmdsGenerator::ld_cvt_yuv420_cmd(const T &src, const B &src_box, const T &y, const B &y_box, const T &uv,
                                          const B &uv_box)
{
    // As ld_yuv420_cmd(), but both planes land on chip, so their addresses stay offsets and go
    // into the on-chip fields.
    ni::Detail from = detail(__func__, plane(__func__, src, src_box), true);
    ni::Detail to_y = detail(__func__, plane(__func__, y, y_box, false), false);
    ni::Detail to_uv = detail(__func__, plane(__func__, uv, uv_box), false);
    Cmd *c = new_cmd(dma_eu(__func__));
    ni::LdCmd *ld = c->mutable_ld();
    ld->mutable_from_ddr()->Swap(&from);
    ld->mutable_to_ocm()->Swap(&to_y);
    ld->mutable_uv_to_ocm()->Swap(&to_uv);
    return c;
}

ni::Cmd *CmdsGenerator::make_universal_yuv420_mv_cmd(const T &y, const B &y_box, const T &uv, const B &uv_box,
                                                     const T &dst, const B &dst_box)
{
    // The joining direction: two sources, one destination. The y tensor is measured with its own
    // channel count here, so a luma plane must carry c 1.
    ni::Detail from_y = detail(__func__, plane(__func__, y, y_box), false);
    ni::Detail from_uv = detail(__func__, plane(__func__, uv, uv_box), false);
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box), false);
    Cmd *c = new_cmd(dma_eu(__func__));
    ni::MvCmd *mv = c->mutable_mv();
    mv->mutable_from_ocm()->Swap(&from_y);
    mv->mutable_uv_from_ocm()->Swap(&from_uv);
    mv->mutable_to_ocm()->Swap(&to);
    return c;
}

namespace {

// A destination box of a 4:2:0 writer must not start and end a chroma pair
// inside one pair: odd size at an odd position, on either axis.
bool chroma_aligned(const box_t &b) { return !((b.h & 1) && (b.y & 1)) && !((b.w & 1) && (b.x & 1)); }

} // namespace

ni::Cmd *CmdsGenerator::make_yuv420_store_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    // Width 5 at x 3 is refused, while width 5 at x 2 and width 4 at x 3 pass; the same holds for
    // height and y.
    NPU_CV_CHECK(is_nv(dst) && chroma_aligned(dst_box));
    ni::Detail from = detail(__func__, plane(__func__, src, src_box), false);
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box), true);
    // The chroma address is derived from the same tensor and box as the luma, in contrast to
    // st_yuv420_cmd(), which is given a separate chroma tensor.
    ni::Detail to_uv = detail(__func__, channel_chroma(__func__, dst, dst_box), true);
    Cmd *c = new_cmd(dma_eu(__func__));
    ni::StCmd *st = c->mutable_st();
    st->mutable_from_ocm()->Swap(&from);
    st->mutable_to_ddr()->Swap(&to);
    st->mutable_uv_to_ddr()->Swap(&to_uv);
    return c;
}

ni::Cmd *CmdsGenerator::make_yuv420_move_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    // The on-chip twin of make_yuv420_store_cmd(), with the same condition on the destination box.
    NPU_CV_CHECK(is_nv(dst) && chroma_aligned(dst_box));
    ni::Detail from = detail(__func__, plane(__func__, src, src_box), false);
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box), false);
    // The chroma part starts dst.h rows into the on-chip tensor, so that tensor has to have room
    // for it below its luma rows.
    ni::Detail to_uv = detail(__func__, channel_chroma(__func__, dst, dst_box), false);
    Cmd *c = new_cmd(dma_eu(__func__));
    ni::MvCmd *mv = c->mutable_mv();
    mv->mutable_from_ocm()->Swap(&from);
    mv->mutable_to_ocm()->Swap(&to);
    mv->mutable_uv_to_ocm()->Swap(&to_uv);
    return c;
}

ni::Cmd *CmdsGenerator::load_yuv420_legacy_cmd(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    NPU_CV_CHECK(src.color_space == COLOR_SPACE_YUV420_LEGACY);
    const int64_t bits = src.bit_width, s = src.stride_w;
    Region r;
    r.phy = void_convert_uint64(src.phy_addr);
    // A row of this layout takes one and a half strides. For 8 bits and stride 640 the step is 960
    // bytes, row 10 starts at 9600, and a box 640 wide reads 960 bytes per row.
    r.offset = mul(__func__, {src_box.x, bits}) / 8 + mul(__func__, {bits, mul(__func__, {src_box.y, s, 3}) / 2}) / 8;
    r.addrsize = mul(__func__, {bits, mul(__func__, {s, src_box.h, 3}) / 2}) / 8;
    r.step = {mul(__func__, {bits, s * 3 / 2}) / 8};
    r.subsize = mul(__func__, {bits, int64_t(src_box.w) * 3 / 2}) / 8;
    r.times = {src_box.h};
    ni::Detail from = detail(__func__, r, true);
    // The destination is measured as one channel, so its box must already be wide enough for the
    // one and a half widths that a source row delivers.
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box, false), false);
    Cmd *c = new_cmd(dma_eu(__func__));
    c->mutable_ld()->mutable_from_ddr()->Swap(&from);
    c->mutable_ld()->mutable_to_ocm()->Swap(&to);
    return c;
}

namespace {

// Every second row of a box of a legacy OCM tile, from row `first`.
Region legacy_rows(const char *who, const tensor_info_t &t, const box_t &b, int64_t first)
{
    const int64_t bits = t.bit_width, s = t.stride_w;
    Region r;
    r.phy = void_convert_uint64(t.phy_addr);
    // The parity of `first` selects which half of the rows is read. For 8 bits, stride 960 and a
    // box 100 high the step is 1920 and 50 rows are read.
    r.offset = mul(who, {bits, b.x}) / 8 + mul(who, {s, bits, first}) / 8;
    // The span covers the skipped rows too, so it is that of the whole box.
    r.addrsize = mul(who, {s, bits, b.h}) / 8;
    r.step = {mul(who, {bits, s, 2}) / 8};
    r.subsize = mul(who, {b.w, bits}) / 8;
    r.times = {b.h / 2};
    return r;
}

bool legacy_or_nv12(const tensor_info_t &t)
{
    return t.color_space == COLOR_SPACE_YUV420_LEGACY || t.color_space == COLOR_SPACE_NV12;
}

} // namespace

ni::Cmd *CmdsGenerator::make_yuv420_legacy_mv_cmd_y(const T &src, const B &src_box, const T &dst, const B &dst_box)
{
    NPU_CV_CHECK(legacy_or_nv12(src));
    // Takes the box's first, third, fifth row and so on; make_yuv420_legacy_mv_cmd_uv() takes the
    // rows between them.
    ni::Detail from = detail(__func__, legacy_rows(__func__, src, src_box, src_box.y), false);
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box, false), false);
    Cmd *c = new_cmd(dma_eu(__func__));
    c->mutable_mv()->mutable_from_ocm()->Swap(&from);
    c->mutable_mv()->mutable_to_ocm()->Swap(&to);
    return c;
}

ni::Cmd *CmdsGenerator::make_yuv420_legacy_mv_cmd_uv(const T &src, const B &src_box, const T &dst,
                                                     const B &dst_box)
{
    NPU_CV_CHECK(legacy_or_nv12(src));
    // One row further down than the y variant; widened before the addition so the row number
    // cannot wrap.
    ni::Detail from = detail(__func__, legacy_rows(__func__, src, src_box, int64_t(src_box.y) + 1), false);
    ni::Detail to = detail(__func__, plane(__func__, dst, dst_box, false), false);
    Cmd *c = new_cmd(dma_eu(__func__));
    c->mutable_mv()->mutable_from_ocm()->Swap(&from);
    c->mutable_mv()->mutable_to_ocm()->Swap(&to);
    return c;
}

// ---- stages ------------------------------------------------------------------

ni::SubIP *CmdsGenerator::new_stage(const char *who, Cmd *cmd) { return stream_of(who, cmd)->add_sub_ips(); }

ni::SubIP *CmdsGenerator::insert_padding_sub_ip(Cmd *cmd, int32_t h, int32_t w, int32_t ch, int32_t fbit,
                                                int32_t left, int32_t right, int32_t top, int32_t bottom,
                                                int32_t value)
{
    // Stages are appended to the command's stream, so the order of the insert_ calls is the order
    // of the stages. The values go in as given, and the caller has to keep them consistent with
    // the command's accesses.
    SubIP *s = new_stage(__func__, cmd);
    ni::PaddingSubIP *p = s->mutable_padding();
    p->set_src_feat_height(h);
    p->set_src_feat_width(w);
    p->set_padding_ch(ch);
    p->set_padding_fbit(fbit);
    p->set_padding_left(left);
    p->set_padding_right(right);
    p->set_padding_top(top);
    p->set_padding_bottom(bottom);
    p->set_padding_value(value);
    return s;
}

ni::SubIP *CmdsGenerator::insert_memset_sub_ip(Cmd *cmd, int32_t w, int32_t h, int32_t ch, int32_t bit,
                                               int32_t value)
{
    ni::DMAStream *stream = stream_of(__func__, cmd);
    // Tested before the stage is added, so a refused depth leaves no half-filled stage in the
    // stream.
    NPU_CV_CHECK(bit == 8 || bit == 16);
    SubIP *s = stream->add_sub_ips();
    ni::PaddingSubIP *p = s->mutable_padding();
    // A fill is expressed as padding alone: the left and top padding are the full width and height
    // and no source size is set, so what comes out is the padding value.
    p->set_padding_left(w);
    p->set_padding_top(h);
    p->set_padding_ch(ch);
    p->set_padding_fbit(bit);
    p->set_padding_value(value);
    return s;
}

ni::SubIP *CmdsGenerator::insert_area_resize_sub_ip(Cmd *cmd, int32_t in_h, int32_t in_w, int32_t ch, int32_t bit,
                                                    int32_t out_h, int32_t out_w, float h_ratio, float w_ratio,
                                                    bool in_signed, bool out_signed)
{
    // Ratios are taken from the caller and not derived from the sizes, so the two must agree.
    SubIP *s = new_stage(__func__, cmd);
    ni::AreaResizeSubIP *r = s->mutable_area_resize();
    r->set_resize_in_h(in_h);
    r->set_resize_in_w(in_w);
    r->set_resize_ch(ch);
    r->set_resize_bit(bit);
    r->set_resize_out_h(out_h);
    r->set_resize_out_w(out_w);
    r->set_resize_h_ratio(h_ratio);
    r->set_resize_w_ratio(w_ratio);
    r->set_resize_in_signed(in_signed);
    r->set_resize_out_signed(out_signed);
    return s;
}

ni::SubIP *CmdsGenerator::insert_bilinear_resize_sub_ip(Cmd *cmd, int32_t in_h, int32_t in_w, int32_t ch,
                                                        int32_t bit, int32_t out_h, int32_t out_w, float h_ratio,
                                                        float w_ratio, bool in_signed, bool out_signed,
                                                        bool align_centers, float h_offset, float w_offset)
{
    ni::DMAStream *stream = stream_of(__func__, cmd);
    // A fraction of a pixel in [0, 1), as 32 fraction bits.
    auto fraction = [](float f) { return f >= 0.0f && f < 1.0f; };
    // Tested before the stage is added and before the conversion below, where an offset of 1.0
    // would become 2 to the 32 and no longer fit. A NaN fails both comparisons and is refused too.
    NPU_CV_CHECK(fraction(h_offset) && fraction(w_offset));
    SubIP *s = stream->add_sub_ips();
    ni::BilinearResizeSubIP *r = s->mutable_bilinear_resize();
    r->set_resize_in_h(in_h);
    r->set_resize_in_w(in_w);
    r->set_resize_ch(ch);
    r->set_resize_bit(bit);
    r->set_resize_out_h(out_h);
    r->set_resize_out_w(out_w);
    r->set_resize_h_ratio(h_ratio);
    r->set_resize_w_ratio(w_ratio);
    r->set_resize_in_signed(in_signed);
    r->set_resize_out_signed(out_signed);
    r->set_align_centers(align_centers);
    // An offset of 0.5 becomes 2147483648. The largest float below 1 gives 2 to the 32 minus 256,
    // which still fits.
    const float two32 = 4294967296.0f;
    r->set_resize_h_offset(static_cast<uint32_t>(h_offset * two32));
    r->set_resize_w_offset(static_cast<uint32_t>(w_offset * two32));
    return s;
}

ni::SubIP *CmdsGenerator::insert_pack_sub_ip(Cmd *cmd, ni::PackUnpackMode mode, int32_t bit)
{
    // Mode and depth are stored as given; insert_unpack_sub_ip() is the counterpart with the same
    // two values.
    SubIP *s = new_stage(__func__, cmd);
    s->mutable_pack()->set_pack_mode(mode);
    s->mutable_pack()->set_pack_bit(bit);
    return s;
}

ni::SubIP *CmdsGenerator::insert_unpack_sub_ip(Cmd *cmd, ni::PackUnpackMode mode, int32_t bit)
{
    SubIP *s = new_stage(__func__, cmd);
    s->mutable_unpack()->set_unpack_mode(mode);
    s->mutable_unpack()->set_unpack_bit(bit);
    return s;
}

ni::SubIP *CmdsGenerator::insert_bgr_pack_sub_ip(Cmd *cmd, int32_t bit)
{
    SubIP *s = new_stage(__func__, cmd);
    s->mutable_bgr_pack()->set_bgr_pack_bit(bit);
    return s;
}

ni::SubIP *CmdsGenerator::insert_bgr_unpack_sub_ip(Cmd *cmd, int32_t bit)
{
    SubIP *s = new_stage(__func__, cmd);
    s->mutable_bgr_unpack()->set_bgr_unpack_bit(bit);
    return s;
}

ni::SubIP *CmdsGenerator::insert_yuv_format_sub_ip(Cmd *cmd, int32_t in_h, int32_t in_w, int32_t out_h,
                                                   int32_t out_w, int32_t bit, ni::YUVFormatSubIP_YUVFormatFunc func,
                                                   ni::YUVFormatSubIP_YUVFormat42x format)
{
    // Input and output sizes are both given by the caller; nothing here derives one from the other
    // or from the chosen format.
    SubIP *s = new_stage(__func__, cmd);
    ni::YUVFormatSubIP *y = s->mutable_yuv_format();
    y->set_yuv_format_in_h(in_h);
    y->set_yuv_format_in_w(in_w);
    y->set_yuv_format_out_h(out_h);
    y->set_yuv_format_out_w(out_w);
    y->set_yuv_format_bit(bit);
    y->set_yuv_format_func_select(func);
    y->set_yuv_format_42x(format);
    return s;
}

ni::SubIP *CmdsGenerator::insert_ccm_sub_ip(Cmd *cmd, int32_t h, int32_t w, int32_t bit,
                                            const std::vector<double> &matrix, const std::vector<double> &offset,
                                            ni::CCMSubIP_CCMFormat input_format,
                                            ni::CCMSubIP_CCMFormat output_format, bool in_signed, bool out_signed)
{
    ni::DMAStream *stream = stream_of(__func__, cmd);
    // The two sizes are tested separately, so 9 coefficients may come with 4 offsets. Both tests
    // come before the stage is added.
    NPU_CV_CHECK(matrix.size() == 9 || matrix.size() == 16);
    NPU_CV_CHECK(offset.size() == 3 || offset.size() == 4);
    SubIP *s = stream->add_sub_ips();
    ni::CCMSubIP *c = s->mutable_ccm();
    c->set_ccm_h(h);
    c->set_ccm_w(w);
    c->set_ccm_bit(bit);
    c->set_ccm_input_format(input_format);
    c->set_ccm_output_format(output_format);
    // The sign flags are written four times whatever the size of the matrix.
    for (int i = 0; i < 4; ++i) {
        c->add_input_signed(in_signed);
        c->add_output_signed(out_signed);
    }
    // Coefficients are stored in the order of the vector; 16 of them go into the same field as 9.
    for (double v : matrix)
        c->mutable_ccm_mat33()->add_immediate_values(v);
    for (double v : offset)
        c->mutable_ccm_offset()->add_immediate_values(v);
    return s;
}

ni::SubIP *CmdsGenerator::insert_extract_sub_ip(Cmd *cmd, int32_t in_byte, int32_t out_byte, int32_t pos)
{
    // The three values are stored unchecked, so the caller must keep pos and out_byte within
    // in_byte.
    SubIP *s = new_stage(__func__, cmd);
    s->mutable_extract()->set_in_byte(in_byte);
    s->mutable_extract()->set_out_byte(out_byte);
    s->mutable_extract()->set_pos(pos);
    return s;
}

ni::SubIP *CmdsGenerator::insert_bayer2rggb_sub_ip(Cmd *cmd, int32_t width, int32_t height, int32_t bit,
                                                   ni::Bayer2rggbSubIP_BayerPattern pattern,
                                                   ni::Bayer2rggbSubIP_BayerFunc func, bool bgr0)
{
    SubIP *s = new_stage(__func__, cmd);
    ni::Bayer2rggbSubIP *b = s->mutable_bayer2rggb();
    b->set_bayer_width(width);
    b->set_bayer_height(height);
    b->set_bayer_bit(bit);
    b->set_bayer_pattern(pattern);
    b->set_bayer_func_select(func);
    b->set_bayer_bgr0_enable(bgr0);
    return s;
}

ni::SubIP *CmdsGenerator::insert_affine_sub_ip(Cmd *cmd, float k, float b, float th, bool is_signed)
{
    SubIP *s = new_stage(__func__, cmd);
    ni::AffineSubIP *a = s->mutable_affine();
    // Factor, offset and threshold are each stored four times, which applies the same values
    // throughout.
    immediate(a->mutable_affine_k(), k, 4);
    immediate(a->mutable_affine_b(), b, 4);
    immediate(a->mutable_affine_th(), th, 4);
    a->set_affine_signed(is_signed);
    return s;
}

// ---- FMA commands --------------------------------------------------------------

ni::FMASubIP *CmdsGenerator::begin_fma(const char *who, Cmd **cmd, bool ld)
{
    // FMA commands run on unit 3 and no other. A mode whose transfer unit is 4, such as mode 2,
    // can still load and store but is refused here.
    if (m_resource->m_teng0.eu_idx != 3 && m_resource->m_teng1.eu_idx != 3)
        NPU_CV_PARAM_ERROR_AS(who);
    // The command takes the current id without using it up. A maker that skipped end_fma() would
    // let the next command on unit 3 carry the same id.
    Cmd *c = new_cmd(3, false);
    // Picks the kind of command, a load or a move, that owns the stream. The maker must fill in
    // the destination of that same kind.
    ni::DMAStream *s = ld ? c->mutable_ld()->mutable_dma_stream() : c->mutable_mv()->mutable_dma_stream();
    *cmd = c;
    return s->add_sub_ips()->mutable_fma();
}

ni::Cmd *CmdsGenerator::end_fma(Cmd *cmd)
{
    // Unit 3 is fixed here because begin_fma() accepts no other.
    ++m_cmd_ids[3];
    return cmd;
}

namespace {

// Marks an operand stream's split value as left at its default.
constexpr int32_t kNoSplit = INT32_MIN;

} // namespace

// Adds the next operand stream, read from on-chip memory, so the order of use decides whether it
// is Ch0, Ch1 or a later channel. The lambda makes it an expression that yields the stream, which
// lets it be handed straight to broad().
#define FMA_CHANNEL(f, t, b, mode, split)                                                                        \
    [&]() {                                                                                                      \
        ni::InputStream *s_ = (f)->add_input_stream();                                                           \
        ni::Detail d_ = detail(__func__, plane(__func__, (t), (b)), false);                                      \
        s_->mutable_from_ocm()->Swap(&d_);                                                                       \
        if ((split) != kNoSplit)                                                                                 \
            s_->set_split_details(split);                                                                        \
        s_->set_data_mode(mode);                                                                                 \
        return s_;                                                                                               \
    }()

// Writes to the move part of the command, so it suits commands begun with ld false. On a load it
// would switch the protobuf oneof and drop the load with its stream, which is why the load maker
// sets its destination itself.
#define FMA_TO_OCM(c, r)                                                                                         \
    do {                                                                                                         \
        ni::Detail d_ = detail(__func__, (r), false);                                                            \
        (c)->mutable_mv()->mutable_to_ocm()->Swap(&d_);                                                          \
    } while (0)

ni::Cmd *CmdsGenerator::make_fma_arithmetic_cmd_v1(const T &a, const B &a_box, const T &m, const B &m_box, float k0,
                                                   float k1, const T &out, const B &out_box, bool)
{
    // Computes (k0 - m) * a / k1. With k0 and k1 255, m 55 and a 100 this is 200 * 100 / 255,
    // about 78.
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(a.bit_width == 8);
    NPU_CV_CHECK(m.bit_width == 8);
    NPU_CV_CHECK(out.bit_width == 16);
    NPU_CV_CHECK(a.c == out.c);
    NPU_CV_CHECK(a.c >= m.c);
    FMA_CHANNEL(f, a, a_box, ni::UINT8, -1);
    // Each mask pixel is repeated for all channels of a, so a one-channel mask weights every
    // channel alike.
    broad(FMA_CHANNEL(f, m, m_box, ni::UINT8, -1), a.c, ni::UINT8);
    idle(f);
    idle(f);
    // The difference takes Add0 minus Add1, so the constant must stay on Add0.
    wire_const(f, XB::Add0, k0);
    wire(f, XB::Add1, XB::Ch1);
    wire(f, XB::Mult0, XB::Sub);
    wire(f, XB::Mult1, XB::Ch0);
    wire(f, XB::Div0, XB::Mult);
    wire_const(f, XB::Div1, k1);
    wire(f, XB::FMA0_l, XB::Div);
    f->mutable_res_info()->set_data_mode(ni::UINT16);
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_arithmetic_cmd_v2(const T &a, const B &a_box, const T &m, const B &m_box, const T &p,
                                                   const B &p_box, float k, const T &out, const B &out_box, bool)
{
    // Computes a * m / k + p. Given the result of v1 as p, the two commands blend two images by
    // one mask: with a 200, m 55, k 255 and p 78, about 43 + 78 = 121.
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(a.bit_width == 8);
    NPU_CV_CHECK(m.bit_width == 8);
    NPU_CV_CHECK(p.bit_width == 16);
    NPU_CV_CHECK(out.bit_width == 16);
    NPU_CV_CHECK(a.c == p.c);
    NPU_CV_CHECK(a.c == out.c);
    NPU_CV_CHECK(a.c >= m.c);
    FMA_CHANNEL(f, a, a_box, ni::UINT8, -1);
    broad(FMA_CHANNEL(f, m, m_box, ni::UINT8, -1), a.c, ni::UINT8);
    // The partial sum is read with 16 bits, the width v1 writes, and becomes Ch2 by being the
    // third stream.
    FMA_CHANNEL(f, p, p_box, ni::UINT16, -1);
    idle(f);
    wire(f, XB::Mult0, XB::Ch0);
    wire(f, XB::Mult1, XB::Ch1);
    wire(f, XB::Div0, XB::Mult);
    wire_const(f, XB::Div1, k);
    wire(f, XB::Add0, XB::Div);
    wire(f, XB::Add1, XB::Ch2);
    wire(f, XB::FMA0_l, XB::Add);
    f->mutable_res_info()->set_data_mode(ni::UINT16);
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_arithmetic_cmd_v3(const T &a, const B &a_box, const T &m, const B &m_box, float k,
                                                   bool a_signed, bool out_signed, const T &out, const B &out_box,
                                                   bool)
{
    // Computes a * m / k for a 16-bit a. The signs of input and result are chosen separately,
    // while the mask is always unsigned 8-bit.
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(a.bit_width == 16);
    NPU_CV_CHECK(m.bit_width == 8);
    NPU_CV_CHECK(out.bit_width == 16);
    NPU_CV_CHECK(a.c == out.c);
    NPU_CV_CHECK(a.c >= m.c);
    FMA_CHANNEL(f, a, a_box, a_signed ? ni::INT16 : ni::UINT16, -1);
    broad(FMA_CHANNEL(f, m, m_box, ni::UINT8, -1), a.c, ni::UINT8);
    idle(f);
    idle(f);
    wire(f, XB::Mult0, XB::Ch0);
    wire(f, XB::Mult1, XB::Ch1);
    wire(f, XB::Div0, XB::Mult);
    wire_const(f, XB::Div1, k);
    wire(f, XB::FMA0_l, XB::Div);
    f->mutable_res_info()->set_data_mode(out_signed ? ni::INT16 : ni::UINT16);
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_arithmetic_cmd_v5(float k, const T &a, const B &a_box, const T &out,
                                                   const B &out_box, bool)
{
    // Computes a / k on 32-bit floats, with a single operand stream; k goes in as divisor and must
    // not be 0.
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(a.bit_width == 32);
    NPU_CV_CHECK(out.bit_width == 32);
    NPU_CV_CHECK(a.c == out.c);
    FMA_CHANNEL(f, a, a_box, ni::FLOAT32, 1);
    idle(f);
    idle(f);
    idle(f);
    wire(f, XB::Div0, XB::Ch0);
    wire_const(f, XB::Div1, k);
    wire(f, XB::FMA0_l, XB::Div);
    f->mutable_res_info()->set_data_mode(ni::FLOAT32);
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_arithmetic_cmd_affine(const T &a, const B &a_box, BitType ta, const T &out,
                                                       const B &out_box, BitType tout, float k, float b)
{
    // Computes a * k + b. Depths are not tested against ta and tout, so the caller must choose
    // types that match the tensors.
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    FMA_CHANNEL(f, a, a_box, ta, 1);
    idle(f);
    idle(f);
    idle(f);
    wire(f, XB::Mult0, XB::Ch0);
    wire_const(f, XB::Mult1, k);
    // An offset below 1e-5 in size is dropped and the product goes straight to the result, which
    // saves the adder.
    if (negligible(b)) {
        wire(f, XB::FMA0_l, XB::Mult);
    } else {
        wire(f, XB::Add0, XB::Mult);
        wire_const(f, XB::Add1, b);
        wire(f, XB::FMA0_l, XB::Add);
    }
    f->mutable_res_info()->set_data_mode(tout);
    // Counts the pixels of the output box, channels not included; more than 65536 is refused, so
    // larger boxes must be cut first.
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(out_box.w) * out_box.h, 65536));
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_arithmetic_cmd_affine_square(const T &a, const B &a_box, BitType ta, float k,
                                                              float b, const T &out, const B &out_box, BitType tout)
{
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(a.c == out.c);
    FMA_CHANNEL(f, a, a_box, ta, 1);
    idle(f);
    idle(f);
    idle(f);
    // The result is the square of (a + b / k), which is (k * a + b) squared divided by k squared.
    // With k 2, b 6 and a 1 it is 4 squared, 16, against 64 for the full expression. The value of
    // k must not be 0.
    const float q = b / k;
    if (static_cast<double>(std::fabs(q)) > 1e-5) {
        wire(f, XB::Add0, XB::Ch0);
        wire_const(f, XB::Add1, q);
        wire(f, XB::Mult0, XB::Add);
    } else {
        wire(f, XB::Mult0, XB::Ch0);
    }
    // Square works on what is wired to Mult0, so a second factor is not needed.
    wire(f, XB::FMA0_l, XB::Square);
    f->mutable_res_info()->set_data_mode(tout);
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(out_box.w) * out_box.h, 65536));
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_arithmetic_mv_cmd_saxpy(float k, const T &x, const B &x_box, BitType tx,
                                                         const T &y, const B &y_box, BitType ty, const T &out,
                                                         const B &out_box, BitType tout)
{
    // Computes k * x + y: k 2, x 3 and y 4 give 10. The three tensors must have the same channel
    // count, since neither operand is repeated.
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(x.c == y.c);
    NPU_CV_CHECK(x.c == out.c);
    FMA_CHANNEL(f, x, x_box, tx, -1);
    FMA_CHANNEL(f, y, y_box, ty, -1);
    idle(f);
    idle(f);
    wire(f, XB::Mult0, XB::Ch0);
    wire_const(f, XB::Mult1, k);
    wire(f, XB::Add0, XB::Mult);
    wire(f, XB::Add1, XB::Ch1);
    wire(f, XB::FMA0_l, XB::Add);
    f->mutable_res_info()->set_data_mode(tout);
    // The count is taken from the whole of x, not from a box, so x must itself stay within 65536
    // pixels.
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(x.h) * x.w, 65536));
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_arithmetic_cmd_broadcast_oprand(const T &a, const B &a_box, BitType ta, const T &v,
                                                                 const B &v_box, BitType tv, const T &out,
                                                                 const B &out_box, BitType tout, int32_t op)
{
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(a.c == out.c);
    FMA_CHANNEL(f, a, a_box, ta, 1);
    // One value of v serves a whole row of a, so v holds one entry per row.
    broad(FMA_CHANNEL(f, v, v_box, tv, 1), a_box.w, tv);
    idle(f);
    idle(f);
    // Operand order counts for 1 and 3: they are a - v and a / v. An unknown op throws after the
    // operand streams have been added.
    switch (op) {
    case 0:
    case 1:
        wire(f, XB::Add0, XB::Ch0);
        wire(f, XB::Add1, XB::Ch1);
        wire(f, XB::FMA0_l, op == 0 ? XB::Add : XB::Sub);
        break;
    case 2:
        wire(f, XB::Mult0, XB::Ch0);
        wire(f, XB::Mult1, XB::Ch1);
        wire(f, XB::FMA0_l, XB::Mult);
        break;
    case 3:
        wire(f, XB::Div0, XB::Ch0);
        wire(f, XB::Div1, XB::Ch1);
        wire(f, XB::FMA0_l, XB::Div);
        break;
    default: throw_error(__func__); // no log line
    }
    f->mutable_res_info()->set_data_mode(tout);
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(out_box.w) * out_box.h, 65536));
    // Written as one contiguous piece, so the rows of the output must follow each other without a
    // gap.
    FMA_TO_OCM(c, block(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_arithmetic_cmd_v4(const T &a, const B &a_box, BitType ta, const T &out,
                                                   const B &out_box, BitType tout, bool)
{
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(a.c == out.c);
    FMA_CHANNEL(f, a, a_box, ta, 1);
    idle(f);
    idle(f);
    idle(f);
    // Sums the squares of the tensor: FMA1 carries the squares into the statistics, whose sum goes
    // to the result. Values 3 and 4 give 25.
    wire(f, XB::Mult0, XB::Ch0);
    wire(f, XB::FMA1_l, XB::Square);
    wire(f, XB::FMA0_l, XB::Stats);
    ni::Stats *st = f->mutable_stats();
    st->set_input(ni::Stats::FMA1);
    st->set_method(ni::Stats::SUM);
    // The length comes from the tensor's height and width rather than from the box, so the box
    // should cover the tensor.
    st->add_shape(narrow(__func__, mul(__func__, {a.h, a.w})));
    st->add_shape(a.c);
    st->set_times(1);
    st->set_scale(1.0f);
    st->set_data_mode(tout);
    f->mutable_res_info()->set_data_mode(tout);
    f->mutable_res_info()->set_data_num(1);
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_stats(const T &a, const B &a_box, BitType ta, const T &out, const B &out_box,
                                       BitType tout, int32_t kind, float scale)
{
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    FMA_CHANNEL(f, a, a_box, ta, 1);
    idle(f);
    idle(f);
    idle(f);
    // The input passes through FMA1 unchanged, because the statistics stage is told to read from
    // there.
    wire(f, XB::FMA1_l, XB::Ch0);
    wire(f, XB::FMA0_l, XB::Stats);
    ni::Stats *st = f->mutable_stats();
    st->set_input(ni::Stats::FMA1);
    st->set_method(stats_method(__func__, kind));
    // One run over width times height elements gives a single statistic for the whole tensor, in
    // contrast to make_fma_stats_line(), which makes one per row.
    st->add_shape(narrow(__func__, mul(__func__, {a.w, a.h})));
    st->add_shape(1);
    st->set_times(1);
    st->set_scale(scale);
    f->mutable_res_info()->set_data_mode(tout);
    // The limit is 65535 here, one less than in the row-by-row variants.
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(out_box.w) * out_box.h, 65535));
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_stats_line(const T &a, const B &a_box, BitType ta, const T &out, const B &out_box,
                                            BitType tout, int32_t kind)
{
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    FMA_CHANNEL(f, a, a_box, ta, 1);
    idle(f);
    idle(f);
    idle(f);
    wire(f, XB::FMA1_l, XB::Ch0);
    wire(f, XB::FMA0_l, XB::Stats);
    ni::Stats *st = f->mutable_stats();
    st->set_input(ni::Stats::FMA1);
    st->set_method(stats_method(__func__, kind));
    // Runs of one row, repeated a.h times: a tensor 100 wide and 8 high gives 8 results.
    st->add_shape(a.w);
    st->add_shape(1);
    st->set_times(a.h);
    st->set_scale(1.0f);
    f->mutable_res_info()->set_data_mode(tout);
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(out_box.w) * out_box.h, 65536));
    // Results are written as one contiguous piece, so the output must have no gap between its
    // rows.
    FMA_TO_OCM(c, block(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_stats_mv_cmd(ni::Stats_StatsMethod method, const T &a, const B &a_box, BitType ta,
                                              const T &out, const B &out_box, BitType tout)
{
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(a.c == out.c);
    FMA_CHANNEL(f, a, a_box, ta, 1);
    idle(f);
    idle(f);
    idle(f);
    wire(f, XB::FMA1_l, XB::Ch0);
    wire(f, XB::FMA0_l, XB::Stats);
    ni::Stats *st = f->mutable_stats();
    st->set_input(ni::Stats::FMA1);
    // The same row-by-row statistic as make_fma_stats_line(), but the method is the stage's own
    // enum value and needs no translation.
    st->set_method(method);
    st->add_shape(a.w);
    st->add_shape(1);
    st->set_times(a.h);
    st->set_scale(1.0f);
    f->mutable_res_info()->set_data_mode(tout);
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(out_box.w) * out_box.h, 65536));
    FMA_TO_OCM(c, block(__func__, out, out_box));
    return end_fma(c);
}

namespace {

// A region read again for every row of another matrix: the rows of the box
// with two levels of steps and counts.
Region repeated_rows(Region r, int64_t inner_step, int64_t outer_step, int64_t inner, int64_t outer)
{
    // An inner step of 0 reads one row again and again; an outer step of 0 starts over at the
    // first row.
    r.step = {inner_step, outer_step};
    r.times = {inner, outer};
    return r;
}

} // namespace

ni::Cmd *CmdsGenerator::make_fma_matmul_mv_cmd(float k, const T &A, const B &A_box, BitType t1, const T &Bm,
                                               const B &B_box, BitType t2, const T &out, const B &out_box,
                                               BitType tout)
{
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(A.c == out.c);
    NPU_CV_CHECK(A.c == Bm.c);
    // Multiplies A by the transpose of Bm: each row of A meets each row of Bm in one sum of
    // products. With 2 rows of A and 3 of Bm, A is read as rows 0 0 0 1 1 1 and Bm as 0 1 2 0 1 2,
    // which gives 6 results with the rows of A outermost.
    const Region ra = plane(__func__, A, A_box), rb = plane(__func__, Bm, B_box);
    ni::Detail own = detail(__func__, repeated_rows(ra, 0, ra.step[0], B_box.h, A_box.h), false);
    // A is the command's own source, while Bm comes in through an operand stream.
    c->mutable_mv()->mutable_from_ocm()->Swap(&own);
    ni::InputStream *b = f->add_input_stream();
    ni::Detail db = detail(__func__, repeated_rows(rb, rb.step[0], 0, B_box.h, A_box.h), false);
    b->mutable_from_ocm()->Swap(&db);
    b->set_data_mode(t1);
    idle(f);
    idle(f);
    // The fourth stream, Ch3, has no address of its own; it stands for the data the command itself
    // reads. The two idle streams before it keep it in that position.
    ni::InputStream *a = f->add_input_stream();
    a->set_data_mode(t2);
    // The element count with all repeats: A.w for each pair of rows.
    a->set_split_details(narrow(__func__, mul(__func__, {A.h, Bm.h, A.w})));
    wire(f, XB::Mult0, XB::Ch0);
    wire(f, XB::Mult1, XB::Ch3);
    wire(f, XB::FMA1_l, XB::Mult);
    wire(f, XB::FMA0_l, XB::Stats);
    ni::Stats *st = f->mutable_stats();
    st->set_input(ni::Stats::FMA1);
    st->set_method(ni::Stats::SUM);
    // Each sum runs over one row of Bm, so A and Bm must have the same width.
    st->add_shape(Bm.w);
    st->add_shape(1);
    st->set_times(narrow(__func__, mul(__func__, {A.h, Bm.h})));
    st->set_scale(k);
    f->mutable_res_info()->set_data_mode(tout);
    // One result per pair of rows, at most 65536; the load variant has no such bound.
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(A.h) * Bm.h, 65536));
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_matmul_ld_cmd(float k, const T &A, const B &A_box, BitType t1, const T &Bm,
                                               const B &B_box, BitType t2, const T &out, const B &out_box,
                                               BitType tout, bool to_ddr)
{
    Cmd *c = nullptr;
    // The same product as make_fma_matmul_mv_cmd(), but both matrices are read from DDR, so the
    // stage sits in a load command.
    ni::FMASubIP *f = begin_fma(__func__, &c, true);
    NPU_CV_CHECK(A.c == out.c);
    NPU_CV_CHECK(A.c == Bm.c);
    const Region ra = plane(__func__, A, A_box), rb = plane(__func__, Bm, B_box);
    // Repeats each row of A once for every row of Bm, as in the move variant.
    ni::Detail own = detail(__func__, repeated_rows(ra, 0, ra.step[0], B_box.h, A_box.h), true);
    c->mutable_ld()->mutable_from_ddr()->Swap(&own);
    ni::InputStream *b = f->add_input_stream();
    ni::Detail db = detail(__func__, repeated_rows(rb, rb.step[0], 0, B_box.h, A_box.h), true);
    b->mutable_from_ddr()->Swap(&db);
    b->set_data_mode(t1);
    idle(f);
    idle(f);
    ni::InputStream *a = f->add_input_stream();
    a->set_data_mode(t2);
    a->set_split_details(narrow(__func__, mul(__func__, {A.h, Bm.h, A.w})));
    wire(f, XB::Mult0, XB::Ch0);
    wire(f, XB::Mult1, XB::Ch3);
    wire(f, XB::FMA1_l, XB::Mult);
    wire(f, XB::FMA0_l, XB::Stats);
    ni::Stats *st = f->mutable_stats();
    st->set_input(ni::Stats::FMA1);
    st->set_method(ni::Stats::SUM);
    st->add_shape(Bm.w);
    st->add_shape(1);
    st->set_times(narrow(__func__, mul(__func__, {A.h, Bm.h})));
    st->set_scale(k);
    f->mutable_res_info()->set_data_mode(tout);
    // Bounded by the 32-bit field alone, not by 65536.
    f->mutable_res_info()->set_data_num(narrow(__func__, mul(__func__, {A.h, Bm.h})));
    // The destination is set on the load part of the command and may lie on chip or in DDR.
    ni::Detail to = detail(__func__, plane(__func__, out, out_box), to_ddr);
    (to_ddr ? c->mutable_ld()->mutable_to_ddr() : c->mutable_ld()->mutable_to_ocm())->Swap(&to);
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_matconv_mv_cmd(float k, const T &A, const B &A_box, BitType t1, const T &Bm,
                                                const B &B_box, BitType t2, const T &out, const B &out_box,
                                                BitType tout)
{
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    NPU_CV_CHECK(A.c == out.c);
    NPU_CV_CHECK(A.c == Bm.c);
    const int32_t n = data_num(__func__, int64_t(out_box.h) * out_box.h, 65536);
    FMA_CHANNEL(f, A, A_box, t1, kNoSplit);
    FMA_CHANNEL(f, Bm, B_box, t2, 1);
    idle(f);
    idle(f);
    // Multiplies the two boxes element by element and adds everything up, scaled by k.
    wire(f, XB::Mult0, XB::Ch0);
    wire(f, XB::Mult1, XB::Ch1);
    wire(f, XB::FMA1_l, XB::Mult);
    wire(f, XB::FMA0_l, XB::Stats);
    ni::Stats *st = f->mutable_stats();
    st->set_input(ni::Stats::FMA1);
    st->set_method(ni::Stats::SUM);
    // The run length is the whole box of A and there is one run, so both boxes must hold the same
    // number of elements.
    st->add_shape(narrow(__func__, mul(__func__, {A_box.w, A_box.h})));
    st->add_shape(1);
    st->set_times(1);
    st->set_scale(k);
    st->set_data_mode(tout);
    f->mutable_res_info()->set_data_mode(tout);
    f->mutable_res_info()->set_data_num(n);
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

namespace {

// The curve table of a lookup-curve stage.
void drc_set(ni::FMASubIP *f, const npu_drc_param_t &p)
{
    ni::DrcSet *g = f->mutable_drc_set();
    g->add_input_sign(p.input_sign ? 1 : 0);
    g->add_output_sign(p.output_sign ? 1 : 0);
    g->add_select(0);
    ni::DrcData *d = g->add_drc_datas();
    d->set_lut_type(ni::INVALID);
    // Start, step and table values are appended in the order of the parameter set, so the stage
    // sees them as the caller laid them out.
    for (int32_t s : p.start)
        d->add_start(s);
    for (uint32_t s : p.step)
        d->add_step(s);
    for (int32_t v : p.lut)
        d->add_lut_data(v);
    f->set_idrc_exp_offset(p.idrc_exp_offset);
}

// The index offset that maps x_min to -32768.
float index_offset(const npu_drc_param_t &p)
{
    // The index of x is x * 65535 / (x_max - x_min) minus this offset. For the range -8 to 8 the
    // offset is 0.5: x -8 gives -32767.5 - 0.5 = -32768, and x 8 gives 32767. The two limits must
    // differ.
    return static_cast<float>(32768.0 + static_cast<double>(p.x_min / (p.x_max - p.x_min)) * 65535.0);
}

} // namespace

ni::Cmd *CmdsGenerator::make_fma_drc_mv_cmd(const T &a, const B &a_box, BitType ta, const T &out, const B &out_box,
                                            BitType tout, const npu_drc_param_t &p)
{
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    FMA_CHANNEL(f, a, a_box, ta, 0);
    idle(f);
    idle(f);
    idle(f);
    f->set_idrc_exp_offset(p.idrc_exp_offset);
    // Stretches the range of the curve over the 65535 steps of a 16-bit index.
    const float r = 65535.0f / (p.x_max - p.x_min);
    // Folds the input's own scale and offset into the two constants, so the index is that of
    // in_scale * a + in_offset. With scale 0.5, offset -8 and range -8 to 8, c1 is 32768: a 0
    // gives -32768 and a 32 gives 32767.
    const float c1 = index_offset(p) - r * p.in_offset;
    wire_const(f, XB::Mult0, r * p.in_scale);
    wire(f, XB::Mult1, XB::Ch0);
    wire(f, XB::Add0, XB::Mult);
    wire_const(f, XB::Add1, c1);
    // The constant on Add1 is subtracted, which is why c1 carries the input offset with a minus
    // sign.
    wire(f, XB::IDRC, XB::Sub);
    wire(f, XB::FMA0_l, XB::Drc);
    drc_set(f, p);
    f->mutable_res_info()->set_data_mode(tout);
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(out_box.w) * out_box.h, 65536));
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

ni::Cmd *CmdsGenerator::make_fma_drc_mv_cmd_stats(const T &a, const B &a_box, const T &out, const B &out_box,
                                                  const npu_drc_param_t &p)
{
    // begin_fma() makes the same test. Having it here too lets a missing unit be reported before a
    // missing statistic, and both before a command is appended.
    if (m_resource->m_teng0.eu_idx != 3 && m_resource->m_teng1.eu_idx != 3)
        NPU_CV_PARAM_ERROR();
    if (p.stats == STATS_NONE)
        throw NpuCvError("param.stats != STATS_NONE"); // no log line
    Cmd *c = nullptr;
    ni::FMASubIP *f = begin_fma(__func__, &c);
    FMA_CHANNEL(f, a, a_box, ni::FLOAT32, 0);
    idle(f);
    idle(f);
    idle(f);
    f->set_idrc_exp_offset(p.idrc_exp_offset);
    // The input is float and used as it is: in_scale and in_offset play no part, unlike in
    // make_fma_drc_mv_cmd().
    wire_const(f, XB::Mult0, 65535.0f / (p.x_max - p.x_min));
    wire(f, XB::Mult1, XB::Ch0);
    wire(f, XB::Add0, XB::Mult);
    wire_const(f, XB::Add1, index_offset(p));
    wire(f, XB::IDRC, XB::Sub);
    // The curve's output goes to FMA1 instead of the result, so that the statistic is taken over
    // the looked-up values.
    wire(f, XB::FMA1_l, XB::Drc);
    wire(f, XB::FMA0_l, XB::Stats);
    drc_set(f, p);
    ni::Stats *st = f->mutable_stats();
    st->set_input(ni::Stats::FMA1);
    st->set_method(stats_method(__func__, p.stats));
    // One run over the whole tensor, so the command yields a single value.
    st->add_shape(narrow(__func__, mul(__func__, {a.w, a.h})));
    st->add_shape(1);
    st->set_times(1);
    st->set_scale(1.0f);
    f->mutable_res_info()->set_data_mode(ni::FLOAT32);
    f->mutable_res_info()->set_data_num(data_num(__func__, int64_t(out_box.w) * out_box.h, 65535));
    FMA_TO_OCM(c, plane(__func__, out, out_box));
    return end_fma(c);
}

#undef FMA_CHANNEL
#undef FMA_TO_OCM

// ---- blend, convolution, warp ------------------------------------------------

ni::Cmd *CmdsGenerator::make_universal_blend_cmd(const T &s1, const T &s0, const T &mask, const T &out,
                                                 int32_t alpha_mode, double src_ratio0, double src_ratio1,
                                                 double mask_ratio0, double mask_ratio1, bool signed_mask,
                                                 int32_t mask_frac_bits, double wbclip, double src_th,
                                                 double pre_offset0, double pre_offset1, double post_offset)
{
    // Blending exists on unit 2 alone; a mode whose slot is empty is refused.
    if (m_resource->m_wb.eu_idx != 2)
        NPU_CV_PARAM_ERROR();
    // Whole on-chip tensors are used, with no boxes. All four accesses are worked out before the
    // command is appended.
    ni::Detail d0 = detail(__func__, tile(__func__, s0, s0.bit_width, s0.bit_width), false);
    ni::Detail d1 = detail(__func__, tile(__func__, s1, s1.bit_width, s1.bit_width), false);
    ni::Detail dm = detail(__func__, tile(__func__, mask, mask.bit_width, mask.bit_width), false);
    ni::Detail dout = detail(__func__, tile(__func__, out, out.bit_width, out.bit_width), false);
    Cmd *c = new_cmd(2);
    ni::BlendCmd *b = c->mutable_blend();
    // Inputs are told apart by position: s0, s1, mask. The parameter list names s1 first, so take
    // care when changing either order.
    const std::pair<const T *, ni::Detail *> inputs[] = {{&s0, &d0}, {&s1, &d1}, {&mask, &dm}};
    for (const auto &in : inputs) {
        ni::Input *i = b->add_inputs();
        input_rule(i, *in.first);
        i->mutable_from_ocm()->Swap(in.second);
    }
    b->mutable_output_ocm()->Swap(&dout);
    b->set_alpha_mode(alpha_mode);
    b->set_signed_mask(signed_mask);
    b->set_mask_frac_bits(mask_frac_bits);
    immediate(b->mutable_src_ratio0(), src_ratio0);
    immediate(b->mutable_src_ratio1(), src_ratio1);
    immediate(b->mutable_mask_ratio0(), mask_ratio0);
    immediate(b->mutable_mask_ratio1(), mask_ratio1);
    immediate(b->mutable_pre_offset0(), pre_offset0);
    immediate(b->mutable_pre_offset1(), pre_offset1);
    immediate(b->mutable_post_offset(), post_offset);
    // The clip and the threshold are stored eight times each, the other factors once.
    immediate(b->mutable_wbclip(), wbclip, 8);
    immediate(b->mutable_src_th(), src_th, 8);
    return c;
}

ni::Cmd *CmdsGenerator::make_universal_conv_cmd(const T &in, const B &in_box, const T &out, const B &out_box,
                                                int32_t l_stride, int32_t p_stride, int32_t w_bit,
                                                int32_t conv_ftr_offset, int32_t output_bit, int32_t output_ch,
                                                int32_t output_lc, int32_t output_width, int32_t post_process_mode,
                                                bool oftr_bit16_signed, bool padding_top, bool padding_bottom,
                                                bool padding_left, bool padding_right, bool continue_mode,
                                                bool conv_add_iftr_signed, bool conv_1x1_opt, int32_t batch_h_cnt,
                                                int32_t batch_w_cnt, int32_t l_pooling, int32_t p_pooling,
                                                int32_t group_conv_num, int32_t filter_mode_value, int32_t plus_mode)
{
    // The unit and both accesses are settled before the command is appended, so a refused
    // convolution uses up no id.
    const int32_t eu = conv_eu(__func__);
    ni::Detail from = detail(__func__, plane(__func__, in, in_box), false);
    ni::Detail to = detail(__func__, plane(__func__, out, out_box), false);
    Cmd *c = new_cmd(eu);
    ni::ConvCmd *v = c->mutable_conv();
    ni::Input *i = v->add_inputs();
    input_rule(i, in);
    i->mutable_from_ocm()->Swap(&from);
    v->mutable_output_ocm()->Swap(&to);
    // The settings are copied into the command without a check against the tensors or each other,
    // so the output size and the strides, padding and pooling must already agree.
    v->set_l_stride(l_stride);
    v->set_p_stride(p_stride);
    v->set_w_bit(w_bit);
    v->set_conv_ftr_offset(conv_ftr_offset);
    v->set_output_bit(output_bit);
    v->set_output_ch(output_ch);
    v->set_output_lc(output_lc);
    v->set_output_width(output_width);
    v->set_post_process_mode(post_process_mode);
    v->set_oftr_bit16_signed(oftr_bit16_signed);
    v->set_padding_top(padding_top);
    v->set_padding_bottom(padding_bottom);
    v->set_padding_left(padding_left);
    v->set_padding_right(padding_right);
    v->set_continue_mode(continue_mode);
    v->set_conv_add_iftr_signed(conv_add_iftr_signed);
    v->set_conv_1x1_opt(conv_1x1_opt);
    v->set_batch_h_cnt(batch_h_cnt);
    v->set_batch_w_cnt(batch_w_cnt);
    v->set_l_pooling(l_pooling);
    v->set_p_pooling(p_pooling);
    v->set_group_conv_num(group_conv_num);
    v->set_filter_mode_value(filter_mode_value);
    v->set_plus_mode(plus_mode);
    return c;
}

void CmdsGenerator::insert_conv_drc(Cmd *cmd, bool input_sign, bool output_sign, int32_t output_bitwidth,
                                    const uint16_t *start, const uint32_t *step, const uint16_t *lut)
{
    // Tested through the command's kind first, because asking for its convolution part would turn
    // another kind of command into a convolution.
    NPU_CV_CHECK(cmd && cmd->cmd_case() == ni::Cmd::kConv);
    NPU_CV_CHECK(start && step && lut);
    ni::ConvDrcParam *d = cmd->mutable_conv()->mutable_drc();
    d->set_input_sign(input_sign);
    d->set_output_sign(output_sign);
    d->set_output_bitwidth(output_bitwidth);
    // The arrays carry no length: lut must hold 257 entries, start and step 16 each. Values are
    // appended, so a second call on the same command would lengthen the tables instead of
    // replacing them.
    for (int i = 0; i < 257; ++i)
        d->add_lut_data(lut[i]);
    for (int i = 0; i < 16; ++i)
        d->add_start(start[i]);
    for (int i = 0; i < 16; ++i)
        d->add_step(static_cast<double>(step[i]));
}

void CmdsGenerator::conv_add_input(Cmd *cmd, T t, B b)
{
    // Only a CONV has a second input: turning another command into one
    // would lose it.
    NPU_CV_CHECK(cmd && cmd->cmd_case() == ni::Cmd::kConv);
    // Worked out before the second input is created, so an access that does not fit leaves the
    // command without one.
    const ni::Detail d = detail(__func__, plane(__func__, t, b), false);
    ni::Input *in = cmd->mutable_conv()->mutable_add_input();
    input_rule(in, t);
    ni::Detail *from = in->mutable_from_ocm();
    // Index 0 is there for each list because plane() describes a single level of rows. The values
    // are appended, so this is meant to be called once per command.
    from->add_addr(d.addr(0));
    from->add_addrsize(d.addrsize(0));
    from->add_step(d.step(0));
    from->add_times(d.times(0));
    from->set_subsize(d.subsize());
}

ni::Cmd *CmdsGenerator::make_warp_cmd(const T &src, const T &dst, const float *mat, const B &dst_box,
                                      const B &src_box, INTERP_TYPE interp, int32_t constant_value)
{
    // Warping shares unit 2 with blending and needs the same slot.
    if (m_resource->m_wb.eu_idx != 2)
        NPU_CV_PARAM_ERROR();
    NPU_CV_CHECK(mat);
    ni::Detail from = detail(__func__, tile(__func__, src, src.bit_width, src.bit_width), false);
    // The output's span follows its own depth, while its rows are measured with the source's
    // depth, the one also set as pixel mode below.
    ni::Detail to = detail(__func__, tile(__func__, dst, dst.bit_width, src.bit_width), false);
    Cmd *c = new_cmd(2);
    ni::WarpCmd *w = c->mutable_warp();
    ni::Input *in = w->add_inputs();
    input_rule(in, src);
    in->mutable_from_ocm()->Swap(&from);
    w->mutable_output_ocm()->Swap(&to);
    w->set_output_height(dst.h);
    w->set_output_width(dst.w);
    w->set_pixel_mode(src.bit_width);
    // Another interpolation value sets nothing and leaves the field at its default.
    if (interp == INTERP_BILINEAR)
        w->set_interpolation_type(ni::BILINEAR);
    else if (interp == INTERP_NEAREST)
        w->set_interpolation_type(ni::NEAREST);
    w->set_constant_value(constant_value);
    // Nine values are read, in the order given; the caller's array must hold them all.
    for (int i = 0; i < 9; ++i)
        w->mutable_mat33()->add_immediate_values(static_cast<double>(mat[i]));
    // Corners are inclusive: a box at (0, 0) of 64 by 32 has its far corner at (63, 31).
    const int32_t x0 = dst_box.x, y0 = dst_box.y, x1 = x0 + dst_box.w - 1, y1 = y0 + dst_box.h - 1;
    // Six points that form two triangles, upper left and lower right, which share the diagonal and
    // together cover the box.
    for (int32_t v : {x0, y0, x1, y0, x0, y1, x1, y1, x0, y1, x1, y0})
        w->add_coordinates(v);
    // The source tile is left, top, right, bottom, inclusive as well; converting to double first
    // keeps the sums from wrapping.
    for (double v : {double(src_box.x), double(src_box.y), double(src_box.x) + src_box.w - 1,
                     double(src_box.y) + src_box.h - 1})
        w->mutable_src_tile()->add_immediate_values(v);
    ni::ScopeCoordinates *d = w->mutable_dst_tile();
    d->set_base_x(x0);
    d->set_base_y(y0);
    d->set_upper_x(x1);
    d->set_upper_y(y1);
    return c;
}

} // namespace npu_cv
