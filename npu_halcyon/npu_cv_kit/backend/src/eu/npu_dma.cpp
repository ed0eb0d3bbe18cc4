// The DMA unit model: one command into one DMA job record.
#include "npu_backend/npu_dma.h"

#include "dma_util.h"
#include "npu_backend/cfg_checkers.h"
#include "npu_backend/cmodel_log.h"
#include "npu_backend/dma_loaders.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_eu_group.h"

#include <cstring>

using namespace Tarnwick;
using namespace Tarnwick::dmautil;
namespace ni = npu_instructor;

namespace {

constexpr const char *M = "npu_dma";

// Values up to 65535 stay whole in job with task 0. From 65536 on, the value is split by 65535, so
// 65536 gives task 1, job 1, and 131070 gives task 2, job 0. The input is cut to 32 bits first.
void splitJobNumber(int64_t value, uint32_t &task, uint32_t &job)
{
    const uint32_t v = static_cast<uint32_t>(value);
    task = 0;
    job = v;
    if (v >= 65536) {
        task = v / 65535;
        job = v % 65535;
    }
}

// Does not return, so callers need no break or else after it. The caller passes the line to put in
// the error, which keeps the two conflicting places in load apart.
[[noreturn]] void byteCropUsedTwice(int line)
{
    cmodel_report("ERROR!! byte_crop has been used, this cmd not be supported!!\n");
    throw_assertion(M, line, "load", "0");
}

// Boundary code of a compressed access, by FBCDC mode and tile shape.
uint8_t fbcBoundary(int mode, int tile_shape)
{
    // Tiling halves the burst range: a maximum of 31 becomes 15, 15 becomes 7 and 7 becomes 3. For
    // example, mode 5 with a nonzero tile shape gives 3. Modes outside 0 to 7 give 0.
    const bool tiled = tile_shape != 0;
    if (mode >= 0 && mode <= 4)
        return tiled ? 15 : 31;
    if (mode == 5 || mode == 6)
        return tiled ? 3 : 7;
    if (mode == 7)
        return tiled ? 7 : 15;
    return 0;
}

// Fills the write-channel (aw) half of the shared compression config, leaving the ar half to
// loadFbdc, so one command can use both. The casts keep the low 8 or 16 bits, so larger values
// would be cut silently.
void loadFbc(const ni::FBCDC &f, teng_stream_cfg_t &s)
{
    auto &fb = s.teng_fbc_cfg;
    fb.aw_tile_width_0 = static_cast<uint8_t>(f.tile_shape());
    fb.aw_raw_bits_depth_0 = static_cast<uint8_t>(f.mode());
    fb.aw_hor_subtile_num_0 = static_cast<uint16_t>(f.frame_subtile_num());
    fb.aw_hor_subimage_subtile_num_0 = static_cast<uint16_t>(f.data_subtile_num());
    fb.aw_subimage_subtile_start_pos_x_0 = static_cast<uint16_t>(f.w_pos_index());
    fb.aw_subimage_tile_start_pos_y_0 = static_cast<uint16_t>(f.h_pos_index());
    fb.fbc_en = 1;
    fb.aw_req_property_0 = 1;
    s.dma_wdma_common_cfg.wdma_boundary_max = fbcBoundary(f.mode(), f.tile_shape());
}

// Runs after load_rdma in load, so the source select and boundary set here replace whatever that
// call left in those fields.
void loadFbdc(const ni::FBCDC &f, teng_stream_cfg_t &s)
{
    auto &fb = s.teng_fbc_cfg;
    fb.ar_tile_width_0 = static_cast<uint8_t>(f.tile_shape());
    fb.ar_raw_bits_depth_0 = static_cast<uint8_t>(f.mode());
    fb.fbdc_en = 1;
    fb.ar_req_property_0 = 1;
    fb.ar_hor_subtile_num_0 = static_cast<uint16_t>(f.frame_subtile_num());
    fb.ar_ver_tile_start_pos_0 = static_cast<uint16_t>(f.h_pos_index());
    const bool yuv = f.mode() == ni::FBCDC::YUV_Y || f.mode() == ni::FBCDC::YUV_UV;
    // The horizontal position is divided by 1 or 2 for tiled data and by 2 or 4 for untiled data,
    // the smaller divisor being for the YUV modes. An index of 8 in an untiled non-YUV frame
    // becomes 8 / 4 = 2. The division rounds down.
    const uint32_t d = f.tile_shape() != 0 ? (yuv ? 1 : 2) : (yuv ? 2 : 4);
    fb.ar_hor_tile_start_pos_0 = static_cast<uint16_t>(static_cast<uint32_t>(f.w_pos_index()) / d);
    s.dma_rdma_common_cfg.rdma_src_sel = 0;
    s.dma_rdma_common_cfg.rdma_boundary_max = fbcBoundary(f.mode(), f.tile_shape());
}

// The per-kind view of a stream command.
struct Sides {
    // These pointers borrow from the command being loaded and must not outlive it. Null means the
    // command does not carry that part, and later steps branch on that.
    const ni::Detail *from = nullptr, *uv_from = nullptr;
    const ni::VarDetail *var_from = nullptr;
    const ni::InterleaveInfo *interleave = nullptr;
    bool from_ocm = false;
    const ni::DMAStream *stream = nullptr;
    const char *kind = "";
};

// The getter yields a reference even for an unset field, so presence has to be turned into null
// here, or an absent detail would look like a real one.
const ni::Detail *opt(bool has, const ni::Detail &d) { return has ? &d : nullptr; }

// Converts in place, so it must run once per config: a second pass would shrink 256 to 16 and then
// to 1. A disabled jump is left untouched. In an enabled one, all three entries must be multiples
// of 16, else it throws; 64 becomes 4.
void convertJump(dma_jump_cfg_t &j)
{
    if (!j.jump_en)
        return;
    for (int i = 0; i < 3; ++i) {
        if (j.jump_skip[i] % 16 != 0)
            throw_assertion_op(M, 381, "operator()", "cfg.jump_skip[i] % 16", "==", "0", j.jump_skip[i] % 16, 0);
        if (j.jump_thr[i] % 16 != 0)
            throw_assertion_op(M, 382, "operator()", "cfg.jump_thr[i] % 16", "==", "0", j.jump_thr[i] % 16, 0);
        j.jump_skip[i] /= 16;
        j.jump_thr[i] >>= 4;
    }
}

} // namespace

// The source must hold at least sizeof cfg readable bytes in exactly this struct's layout, as
// nothing is checked or converted.
void npu_dma::setCfg(const void *c) { std::memcpy(&cfg, c, sizeof cfg); }

void npu_dma::checkCfg()
{
    // Type 0 marks a sync command, for which load does not build the stream config, so there is
    // nothing to check.
    if (cfg.dma_cmd_type != 0)
        dma_cfg_check(cfg.hw_dma_config);
}

void npu_dma::toFile(FILE *f, const std::string &prefix) { print_dma_cfg(f, prefix.c_str(), cfg); }

void npu_dma::load(const ni::Cmd &cmd)
{
    // Starting from zero matters because the stages below switch on just the parts they use, and
    // later steps test those enable flags. Leftovers from a previous command would count as
    // enabled channels or as a used byte crop.
    std::memset(&cfg, 0, sizeof cfg);
    cfg.eu_id = static_cast<uint32_t>(eu_idx);
    if (cmd.cmd_case() == ni::Cmd::kSync) {
        cfg.dma_cmd_type = 0;
        load_sync(cmd.sync(), cfg);
        return;
    }
    cfg.dma_cmd_type = 1;
    auto &u = cfg.update_job_cfg;
    u.eu_id = static_cast<uint32_t>(eu_idx);
    u.update_en = 1;
    // The id is shifted by one before the split, so id 0 becomes job 1 and id 65535 becomes task
    // 1, job 1.
    splitJobNumber(static_cast<int64_t>(cmd.id()) + 1, u.task_id, u.job_id);

    teng_stream_cfg_t &s = cfg.hw_dma_config;
    Sides sd;
    switch (cmd.cmd_case()) {
    case ni::Cmd::kLd: {
        const ni::LdCmd &ld = cmd.ld();
        sd.kind = "ld";
        sd.stream = &ld.dma_stream();
        // A variable source takes precedence: from_ddr, its uv part and the interleave info are
        // then ignored, and sd.from stays null.
        if (ld.has_var_from_ddr()) {
            sd.var_from = &ld.var_from_ddr();
        } else {
            sd.from = opt(ld.has_from_ddr(), ld.from_ddr());
            sd.uv_from = opt(ld.has_uv_from_ddr(), ld.uv_from_ddr());
            sd.interleave = ld.has_rd_interleave_info() ? &ld.rd_interleave_info() : nullptr;
        }
        break;
    }
    case ni::Cmd::kSt: {
        const ni::StCmd &st = cmd.st();
        sd.kind = "st";
        sd.stream = &st.dma_stream();
        sd.from = opt(st.has_from_ocm(), st.from_ocm());
        sd.uv_from = opt(st.has_uv_from_ocm(), st.uv_from_ocm());
        sd.interleave = st.has_rd_interleave_info() ? &st.rd_interleave_info() : nullptr;
        // Store and move both read from on-chip memory, while a load keeps the default of false.
        // Read setup takes this flag instead of looking at the command kind.
        sd.from_ocm = true;
        break;
    }
    case ni::Cmd::kMv: {
        const ni::MvCmd &mv = cmd.mv();
        sd.kind = "mv";
        sd.stream = &mv.dma_stream();
        sd.from = opt(mv.has_from_ocm(), mv.from_ocm());
        sd.uv_from = opt(mv.has_uv_from_ocm(), mv.uv_from_ocm());
        sd.interleave = mv.has_rd_interleave_info() ? &mv.rd_interleave_info() : nullptr;
        sd.from_ocm = true;
        break;
    }
    // Other command kinds leave the stream and both sources null, so the read, stage and write
    // steps below do nothing for them.
    default:
        break;
    }

    // Read side.
    uint32_t count = 0;
    // From here on count is threaded through the pipeline: each loader receives the previous one's
    // result and returns the value for the next, so the call order must follow the data path.
    if (sd.var_from)
        count = load_rdma(*sd.var_from, s);
    else if (sd.stream)
        count = load_rdma(sd.from, sd.uv_from, sd.interleave, sd.from_ocm, s);

    // Frame-buffer compression on the unit that has it.
    if (eu_idx == EU_TENG) {
        if (cmd.has_ld() && cmd.ld().has_from_ddr() && cmd.ld().from_ddr().has_fbdc())
            loadFbdc(cmd.ld().from_ddr().fbdc(), s);
        if (cmd.has_ld() && cmd.ld().has_to_ddr() && cmd.ld().to_ddr().has_fbc())
            loadFbc(cmd.ld().to_ddr().fbc(), s);
        if (cmd.has_st() && cmd.st().has_to_ddr() && cmd.st().to_ddr().has_fbc())
            loadFbc(cmd.st().to_ddr().fbc(), s);
    }

    // Points at the read channel's mux selector and travels with count through the stages. Without
    // a read side it starts as null.
    route_link link = (sd.from || sd.var_from) ? &s.dma_mux_sel_cfg.dma_mux_rdma : nullptr;
    if (sd.from)
        count = rbyte_check(*sd.from, s, link, count);
    if (sd.stream)
        s.dma_enables_cfg.rdma_stream_en = 1;
    // The unit has one byte crop. Read setup above may already have claimed it, so the flag starts
    // from the register and not from false.
    bool cropUsed = s.dma_enables_cfg.rbyte_en == 1;

    // Stream stages and the line count of the write side.
    uint32_t lines = 1;
    // The starting line count is the product of the repeat counts: times of 2, 3 and 4 give 24,
    // and an empty list gives 1. A variable source also leaves it at 1. Stages that change the
    // height replace it below, so the last such stage decides what the write side gets.
    if (sd.from)
        for (int32_t t : sd.from->times())
            lines *= static_cast<uint32_t>(t);
    if (sd.stream) {
        for (const ni::SubIP &sub : sd.stream->sub_ips()) {
            switch (sub.sub_ip_case()) {
            case ni::SubIP::kPadding:
                count = load_padding(sub, s, link, count);
                // The bottom padding is not part of this count: a source height of 1080 with 8
                // lines on top gives 1088.
                lines = static_cast<uint32_t>(sub.padding().src_feat_height()) +
                        static_cast<uint32_t>(sub.padding().padding_top());
                break;
            case ni::SubIP::kResize:
                count = load_resize(sub, s, link, count);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the older resize stage is still loaded
                lines = static_cast<uint32_t>(sub.resize().resize_out_h());
#pragma GCC diagnostic pop
                break;
            case ni::SubIP::kYuvFormat:
                count = load_yuv_format(sub, s, link, count);
                break;
            case ni::SubIP::kCcm:
                count = load_ccm(sub, s, link, count);
                break;
            case ni::SubIP::kAffine:
                count = load_affine(sub, s, link, count);
                break;
            case ni::SubIP::kBayer2Rggb: {
                count = load_bayer2rggb(sub, s, link, count);
                const auto &b = sub.bayer2rggb();
                lines = static_cast<uint32_t>(b.bayer_height());
                // In this mode two input lines make one output line, so a height of 1080 gives
                // 540.
                if (b.bayer_func_select() == ni::Bayer2rggbSubIP::BAYER2RGGB)
                    lines /= 2;
                break;
            }
            case ni::SubIP::kPack: {
                count = load_pack(sub, s, link, count);
                const ni::PackSubIP &p = sub.pack();
                // With a variable source the crop is added even when the skip is 0. With a fixed
                // source it is added just for a positive skip.
                if (p.pack_subskip_before() > 0 || sd.var_from) {
                    if (cropUsed)
                        byteCropUsedTwice(213);
                    if (!sd.from && !sd.var_from)
                        throw_invalid_params(M, __LINE__, "load",
                                             "the byte crop after a pack stage needs a read side, and this %s "
                                             "command has none",
                                             sd.kind);
                    // load_pack has refused a pack_bit of 0, the divisor below.
                    uint32_t sq;
                    int32_t lineNum;
                    if (sd.from) {
                        // The size is counted in 16-byte units here, and the fixed form drops any
                        // remainder.
                        sq = static_cast<uint32_t>(sd.from->subsize() / 16);
                        lineNum = first(sd.from->times(), M, __LINE__, "load", "from_detail.times_size() > 0");
                    } else {
                        // Multiplying by 0.0625 is the floating-point form of the division by 16
                        // above. The first immediate value stands for the whole list.
                        sq = sat<uint32_t>(first(sd.var_from->subsize().immediate_values(), M, __LINE__, "load",
                                                 "var_from_ddr.subsize().immediate_values_size() > 0") *
                                           0.0625);
                        lineNum = sat<int32_t>(first(sd.var_from->times().immediate_values(), M, __LINE__, "load",
                                                     "var_from_ddr.times().immediate_values_size() > 0"));
                    }
                    // Bytes per line after packing, rounded up. A subsize of 256 gives sq 16; with
                    // pack_bit 32 that is 16 * 4 * 16 / 8 = 128.
                    const uint32_t L = roundup16(sq * (128u / static_cast<uint32_t>(p.pack_bit())) * 16 / 8);
                    ni::ByteCropSubIp bc;
                    bc.set_bubble_bytes(p.pack_subskip_before());
                    bc.set_stride(0);
                    bc.set_line_num(lineNum);
                    // The skipped bytes come off the line length: 128 with a skip of 16 leaves 112
                    // valid bytes, and input and output use the same figure.
                    bc.set_input_valid_bytes(static_cast<int32_t>(L - static_cast<uint32_t>(p.pack_subskip_before())));
                    bc.set_output_valid_bytes(bc.input_valid_bytes());
                    count = load_byte_crop(bc, s, link, count);
                    cropUsed = true;
                }
                break;
            }
            case ni::SubIP::kBgrPack:
                count = load_bgr_pack(sub, s, link, count);
                break;
            case ni::SubIP::kUnpack:
                count = load_unpack(sub, s, link, count);
                break;
            case ni::SubIP::kExtract:
                count = load_extract(sub, s, link, count);
                break;
            case ni::SubIP::kAreaResize:
                count = load_area_resize(sub.area_resize(), s, link, count);
                lines = static_cast<uint32_t>(sub.area_resize().resize_out_h());
                break;
            case ni::SubIP::kBilinearResize:
                count = load_bilinear_resize(sub.bilinear_resize(), s, link, count);
                lines = static_cast<uint32_t>(sub.bilinear_resize().resize_out_h());
                break;
            case ni::SubIP::kBgrUnpack:
                count = load_bgr_unpack(sub, s, link, count);
                break;
            case ni::SubIP::kByteCrop:
                // Fails if read setup or an earlier stage, including the crop added after a pack,
                // already holds the byte crop.
                if (cropUsed)
                    byteCropUsedTwice(267);
                count = load_byte_crop(sub.byte_crop(), s, link, count);
                cropUsed = true;
                break;
            case ni::SubIP::kFma:
                count = load_fma(sub, s, link, count);
                break;
            case ni::SubIP::kHaar:
                count = load_haar(sub, s, link, count);
                break;
            default:
                break;
            }
        }
    }

    // Write side.
    static const ni::Detail empty;
    switch (cmd.cmd_case()) {
    case ni::Cmd::kLd: {
        const ni::LdCmd &ld = cmd.ld();
        // The first target present wins, in the order variable OCM, OCM, DDR. The variable form
        // takes neither link, count nor lines. A load with no target sets up no write side.
        if (ld.has_var_to_ocm())
            load_var_detail(ld.var_to_ocm(), s);
        else if (ld.has_to_ocm())
            load_wdma(ld.to_ocm(), opt(ld.has_uv_to_ocm(), ld.uv_to_ocm()), true, s, link, count, lines);
        else if (ld.has_to_ddr())
            load_wdma(ld.to_ddr(), opt(ld.has_uv_to_ddr(), ld.uv_to_ddr()), false, s, link, count, lines);
        break;
    }
    case ni::Cmd::kSt: {
        const ni::StCmd &st = cmd.st();
        // Unlike a load, a store without a target still runs the write setup, with an empty detail
        // in its place. The bool argument is false for DDR and true for OCM.
        load_wdma(st.has_to_ddr() ? st.to_ddr() : empty, opt(st.has_uv_to_ddr(), st.uv_to_ddr()), false, s,
                  link, count, lines);
        break;
    }
    case ni::Cmd::kMv: {
        const ni::MvCmd &mv = cmd.mv();
        load_wdma(mv.has_to_ocm() ? mv.to_ocm() : empty, opt(mv.has_uv_to_ocm(), mv.uv_to_ocm()), true, s, link,
                  count, lines);
        break;
    }
    default:
        break;
    }
    // Ends the route by writing 1 to the selector that link still points at; a null link has no
    // route to end.
    if (link)
        *link = 1;

    // Segment jumps in 16-byte units.
    convertJump(s.wdma1_jump_cfg);
    convertJump(s.dma_rdma0_jump_cfg[0]);
    convertJump(s.dma_wdma0_jump_cfg[0]);
    convertJump(s.dma_rdma0_jump_cfg[1]);
    convertJump(s.dma_wdma0_jump_cfg[1]);
    for (auto &j : s.fma_rdma_jump_cfg)
        convertJump(j);

    // The 512-entry read-reorder buffer, split over the enabled read channels.
    const auto &en = s.dma_enables_cfg;
    // Read after the stages have run, since they receive the same config and can enable channels
    // of their own. Channel 0 is the main read, and channels 1 to 3 pair with fma_rdma_cfg entries
    // 0 to 2.
    const bool on[4] = {en.rdma0_en != 0, en.rdma1_en != 0, en.rdma2_en != 0, en.rdma3_en != 0};
    const bool ocm[4] = {s.dma_rdma0_cfg.rdma0_start_addr < 0x40000000ull, s.fma_rdma_cfg[0].start_addr < 0x4000000ull,
                         s.fma_rdma_cfg[1].start_addr < 0x4000000ull, s.fma_rdma_cfg[2].start_addr < 0x4000000ull};
    uint32_t nOcm = 0, nDdr = 0;
    for (int k = 0; k < 4; ++k)
        if (on[k])
            (ocm[k] ? nOcm : nDdr)++;
    uint32_t ddrShare = 0, smallDdr = 0, ocmShare = 0;
    // Each OCM channel gets a fixed 16 entries when DDR channels are present, and those share the
    // rest: one OCM and two DDR channels give (512 - 16) / 2 = 248 per DDR channel. At most three
    // OCM channels can occur here, so the subtraction cannot wrap. With OCM alone the buffer is
    // split evenly, and three channels get 170 each with 2 entries unused.
    if (nDdr > 0) {
        ddrShare = (512 - 16 * nOcm) / nDdr;
        smallDdr = ddrShare >> 3;
        ocmShare = 16;
    } else if (nOcm > 0) {
        ocmShare = 512 / nOcm;
    }
    // Enabled channels get back-to-back ranges in index order, and disabled ones take no space.
    // With channel 0 on OCM and two DDR channels of 248, the ranges are 0 to 15, 16 to 263 and 264
    // to 511.
    uint32_t start = 0;
    auto &ro = s.dma_reorder_cfg;
    for (int k = 0; k < 4; ++k) {
        if (!on[k])
            continue;
        // On this unit with vnpu enabled, a DDR channel gets an eighth of its share, so 248
        // becomes 31. OCM shares do not change.
        const uint32_t depth =
            ocm[k] ? ocmShare : (eu_idx == EU_TENG && cmd.vnpu_enable() ? smallDdr : ddrShare);
        ro.reorder_start_addr[k] = static_cast<uint16_t>(start);
        ro.reorder_depth[k] = static_cast<uint16_t>(depth);
        // The end address is inclusive, hence the minus one. Every enabled channel has a depth of
        // at least 16, so it never falls below the start.
        ro.reorder_end_addr[k] = static_cast<uint16_t>(start + depth - 1);
        start += depth;
    }
}
