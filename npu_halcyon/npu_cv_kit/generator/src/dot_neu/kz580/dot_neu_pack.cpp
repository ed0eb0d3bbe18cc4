// The compiled-model packer and its entry.
#include "npu_mcodegen/dot_neu_pack.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "io_meta_generated.h"
#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/assembler_export.h"

namespace Tarnwick {

namespace {

namespace fb = flatbuffers;
namespace dn = tarnwick::dot_neu;

const char *const kModule = "dot_neu/kz580/dot_neu_pack";
const char *const kSerialize = "dot_neu_serialize";

using items_t = std::vector<std::vector<uint32_t>>;
using creator_t = std::function<items_t(const std::vector<uint8_t> &, const positions_t &, const refs_t &)>;
using add_fn_t = void (dn::ModelPatchTableBuilder::*)(patch_lists_t);

// Prints and returns, unlike throw_invalid_params, so packing goes on after the message.
void error_line(const char *func, const char *text)
{
    std::printf("[%s]%s: %s\n\r\n", "Error", func, text);
    std::fflush(stdout);
}

// Brings creators that fill records of a fixed width N to the common items_t shape, so that
// pack_kind needs to know just one. A table {{4, 9}, {6, 1}} becomes two items of two values.
template <size_t N>
items_t fixed(void (*make)(const std::vector<uint8_t> &, record_table_t<N> &, const positions_t &, const refs_t &),
              const std::vector<uint8_t> &mcode, const positions_t &pos, const refs_t &refs)
{
    record_table_t<N> table;
    make(mcode, table, pos, refs);
    items_t out;
    for (const auto &r : table)
        out.emplace_back(r.begin(), r.end());
    return out;
}

// Makes an item of its own from each index: {5, 9} becomes {{5}, {9}}, that is two patch points
// with one value and not one point with two.
items_t single(void (*make)(const std::vector<uint8_t> &, index_table_t &, const positions_t &, const refs_t &),
               const std::vector<uint8_t> &mcode, const positions_t &pos, const refs_t &refs)
{
    index_table_t table;
    make(mcode, table, pos, refs);
    items_t out;
    for (uint32_t i : table)
        out.push_back({i});
    return out;
}

// For creators whose items vary in length; their table already has the common shape and is
// returned as it is.
items_t lists(void (*make)(const std::vector<uint8_t> &, index_list_table_t &, const positions_t &, const refs_t &),
              const std::vector<uint8_t> &mcode, const positions_t &pos, const refs_t &refs)
{
    index_list_table_t table;
    make(mcode, table, pos, refs);
    return table;
}

// The runtime-variable kinds in the patch table's slots: slot, patch-table
// kind, the slot's builder field, the item creator, the line when the
// creator finds nothing. Slot 6 stays a null offset; slot 1 is never set.
struct kind_slot_t {
    int slot;
    int kind;
    add_fn_t add;
    creator_t create;
    const char *missing;
};

// These wrap a creator in a lambda with the creator_t signature. For KZ_FIXED the width N is
// deduced from the creator's own parameter type, so the table below does not state it.
#define KZ_FIXED(fn) [](const std::vector<uint8_t> &m, const positions_t &p, const refs_t &r) { return fixed(fn, m, p, r); }
#define KZ_SINGLE(fn) [](const std::vector<uint8_t> &m, const positions_t &p, const refs_t &r) { return single(fn, m, p, r); }
#define KZ_LISTS(fn) [](const std::vector<uint8_t> &m, const positions_t &p, const refs_t &r) { return lists(fn, m, p, r); }

const std::vector<kind_slot_t> &kind_slots()
{
    // Kind and slot are different numbers: the kind indexes patch_table.vars and present, the slot
    // indexes by_slot in dot_neu_serialize. A null creator marks a kind that is packed through one
    // of the gen_ functions; sending it through the plain path with its flag set would call an
    // empty std::function, which throws.
    static const std::vector<kind_slot_t> table = {
        {2, RTV_AFFINE, &dn::ModelPatchTableBuilder::add_warp_patches, KZ_FIXED(create_dma_affine_table),
         "Can not find the affine_patch_table, but Instructor have dma affine runtime_var!!"},
        {3, RTV_WB_CLIP, &dn::ModelPatchTableBuilder::add_haar_blend_coeff_patches, KZ_FIXED(create_wb_clip_table),
         "Can not find the wb_clip_patch_table, but Instructor have wb_clip runtime_var!!"},
        {4, RTV_SRC_RATIO, &dn::ModelPatchTableBuilder::add_haar_shrinkage_weight_patches,
         KZ_FIXED(create_wb_src_ratio_table),
         "Can not find the blend_src_ratio_patch_table, but Instructor have blend_src_ratio runtime_var!!"},
        {5, RTV_MASK_RATIO, &dn::ModelPatchTableBuilder::add_haar_strength_lut_patches,
         KZ_FIXED(create_wb_mask_ratio_table),
         "Can not find the blend_mask_ratio_patch_table, but Instructor have blend_mask_ratio runtime_var!!"},
        {7, RTV_WARP_CCM, &dn::ModelPatchTableBuilder::add_haar_offset_patches, KZ_FIXED(create_wb_ccm_table),
         "Can not find the wb_ccm_patch_table, but Instructor have wb_ccm runtime_var!!"},
        {8, RTV_WARP_MAT33, &dn::ModelPatchTableBuilder::add_affine_patches, KZ_FIXED(create_warp_mat33_table),
         "Can not find the warp_mat33_table, but Instructor have warp_mat33_table runtime_var!!"},
        {9, RTV_DMA_RBYTE, &dn::ModelPatchTableBuilder::add_extra_patches_a, KZ_FIXED(create_dma_rbyte_table),
         "Can not find the dma_rbyte_patch_table, but Instructor have dma rbyte runtime_var!!"},
        {10, RTV_YDRC_CONTEXT, &dn::ModelPatchTableBuilder::add_wb_src_ratio_patches,
         KZ_FIXED(create_ydrc_context_table),
         "Can not find the ydrc_context_patch_table, but Instructor have ydrc_context runtime_var!!"},
        {11, RTV_YDRC_OFFSET, &dn::ModelPatchTableBuilder::add_ydrc_context_patches, KZ_FIXED(create_ydrc_offset_table),
         "Can not find the ydrc_offset_table, but Instructor have ydrc_offset runtime_var!!"},
        {12, RTV_YDRC_LUT, &dn::ModelPatchTableBuilder::add_ydrc_dither_patches, KZ_FIXED(create_ydrc_lut_table),
         "Can not find the ydrc_lut_patch_table, but Instructor have ydrc_lut runtime_var!!"},
        {13, RTV_YDRC_DITHER, &dn::ModelPatchTableBuilder::add_ydrc_offset_patches, KZ_FIXED(create_ydrc_dither_table),
         "Can not find the ydrc_dither_table, but Instructor have ydrc dither runtime_var!!"},
        {14, RTV_WAIT_IFE_DONE, &dn::ModelPatchTableBuilder::add_ydrc_lut_patches,
         KZ_SINGLE(create_wait_ife_done_table),
         "Can not find the wait_ife_done_table, but Instructor have wait_ife_done runtime_var!!"},
        {15, RTV_HAAR_SHRINKAGE_COEFF, &dn::ModelPatchTableBuilder::add_wb_clip_patches, nullptr, nullptr},
        {16, RTV_HAAR_BLEND_COEFF, &dn::ModelPatchTableBuilder::add_wb_mask_ratio_patches, nullptr, nullptr},
        {17, RTV_HAAR_FTZ, &dn::ModelPatchTableBuilder::add_wb_ccm_patches, KZ_LISTS(create_haar_ftz_table),
         "Can not find the haar ftz, but Instructor have haar ftz runtime_var!!"},
        {18, RTV_HAAR_BLEND_WEIGHT, &dn::ModelPatchTableBuilder::add_wb_drc_base_patches, nullptr, nullptr},
        {19, RTV_HAAR_SHRINKAGE_WEIGHT, &dn::ModelPatchTableBuilder::add_wb_drc_lut_patches, nullptr, nullptr},
        {20, RTV_HAAR_OFFSET, &dn::ModelPatchTableBuilder::add_wait_ife_done_patches,
         KZ_SINGLE(create_haar_offset_table),
         "Can not find the haar offset, but Instructor have haar offset runtime_var!!"},
        {21, RTV_HSK_OCM_WAIT_ITP_EUS, &dn::ModelPatchTableBuilder::add_hsk_ocm_wait_itp_eus_patches,
         KZ_SINGLE(create_hsk_ocm_wait_itp_eus_table),
         "Can not find the hsk_ocm_wait_itp_eus, but Instructor have hsk_ocm_wait_itp_eus runtime_var!!"},
        {22, RTV_WARP_BLOCK, &dn::ModelPatchTableBuilder::add_extra_patches_b, nullptr, nullptr},
        {23, RTV_LD_DETAILS, &dn::ModelPatchTableBuilder::add_extra_patches_c, nullptr, nullptr},
    };
    return table;
}

#undef KZ_FIXED
#undef KZ_SINGLE
#undef KZ_LISTS

// The reference points into the static table and stays valid. A kind that is not listed throws, so
// callers need no check.
const kind_slot_t &slot_of_kind(int kind)
{
    for (const kind_slot_t &k : kind_slots())
        if (k.kind == kind)
            return k;
    throw_invalid_params(kModule, __LINE__, kSerialize, "no patch-table slot for kind %d", kind);
}

// One list per record: its items through `create` (when `enabled`), the
// warning when an enabled record gets none, then the record's name.
patch_lists_t pack_kind(fb::FlatBufferBuilder &fbb, const std::vector<uint8_t> &mcode, const positions_t &pos,
                        const std::vector<runtime_var_t> &records, bool enabled, const creator_t &create,
                        const char *func, const char *missing)
{
    std::vector<fb::Offset<dn::RuntimePatchInfoList>> out;
    for (const runtime_var_t &rec : records) {
        // When the kind is disabled the list stays empty but the record is still written with its
        // name, so the packed list has as many entries as records.
        std::vector<fb::Offset<dn::PatchPoint>> points;
        if (enabled) {
            // The creator is called only when enabled, which is why a disabled kind may come with
            // a null one.
            const items_t items = create(mcode, pos, rec.refs);
            if (items.empty())
                error_line(func, missing);
            // The inner vector is complete before CreatePatchPoint opens its table; FlatBuffers
            // does not allow a vector to be built inside an open table.
            for (const std::vector<uint32_t> &item : items)
                points.push_back(dn::CreatePatchPoint(fbb, fbb.CreateVector(item)));
        }
        auto pv = fbb.CreateVector(points);
        auto name = fbb.CreateString(rec.runtime_var_name);
        out.push_back(dn::CreateRuntimePatchInfoList(fbb, pv, name));
    }
    // No records give an empty vector, not a null offset, so the field is then present with length
    // 0.
    return fbb.CreateVector(out);
}

// Sizes are 64 bits wide in memory but 32 in the format: 0x100000000 would be stored as 0 without
// this check.
void check_region_size(uint64_t size, const char *list, size_t i)
{
    if (size > 0xffffffffull)
        throw_invalid_params(kModule, __LINE__, kSerialize,
                             "%s[%zu] size %" PRIu64 " does not fit the compiled model's 32-bit region size", list, i,
                             size);
}

// dot_neu_serialize casts these counts to uint8_t, where 256 would turn into 0.
void check_count(uint32_t count, const char *what)
{
    if (count > 255)
        throw_invalid_params(kModule, __LINE__, kSerialize,
                             "%s %u exceeds the 255 the compiled model can hold", what, count);
}

// The file parameters the format can hold; checked before anything is built.
void check_file_param(const model_file_param_t &fp)
{
    check_count(fp.param_num, "param_num");
    check_count(fp.iftr_num, "iftr_num");
    check_count(fp.oftr_num, "oftr_num");
    check_count(fp.ringbuffer_num, "ringbuffer_num");
    const struct {
        uint32_t count;
        size_t have;
        const char *what;
    } lists[] = {{fp.iftr_num, fp.iftrs.size(), "iftr_num"},
                 {fp.oftr_num, fp.oftrs.size(), "oftr_num"},
                 {fp.ringbuffer_num, fp.ringbuffers.size(), "ringbuffer_num"}};
    // Counts and lists are written as separate fields of the address plan, so they must agree
    // exactly; a longer list is refused just like a shorter one.
    for (const auto &l : lists)
        if (l.count != l.have)
            throw_invalid_params(kModule, __LINE__, kSerialize, "%s %u differs from its list of %zu", l.what, l.count,
                                 l.have);
    // param_num is held against the parameter bins by the callers, not against this list. One
    // entry is needed here because the relocation scan reads params[0].
    if (fp.param_num != 0 && fp.params.empty())
        throw_invalid_params(kModule, __LINE__, kSerialize, "param_num %u with no params entry", fp.param_num);
    if (fp.param_num != 0)
        check_region_size(fp.params[0].size, "params", 0);
    // Holds references to the lists, so nothing is copied for the check.
    const struct {
        const std::vector<tensor_addr_t> &list;
        const char *name;
    } regions[] = {{fp.iftrs, "iftrs"}, {fp.oftrs, "oftrs"}, {fp.ringbuffers, "ringbuffers"}};
    for (const auto &r : regions)
        for (size_t i = 0; i < r.list.size(); ++i)
            check_region_size(r.list[i].size, r.name, i);
}

// Writes one region per list entry, in list order. Ring buffers go out without a name and with
// offset 0, whatever their entry holds.
fb::Offset<fb::Vector<fb::Offset<dn::MemoryRegion>>> tensors(fb::FlatBufferBuilder &fbb,
                                                            const std::vector<tensor_addr_t> &list, bool ring)
{
    std::vector<fb::Offset<dn::MemoryRegion>> out;
    for (const tensor_addr_t &t : list) {
        // A default offset is null, and the table builder leaves such a field out.
        fb::Offset<fb::String> name;
        if (!ring)
            name = fbb.CreateString(t.name);
        out.push_back(dn::CreateMemoryRegion(fbb, name, true, t.addr, ring ? 0 : t.offset, t.size));
    }
    return fbb.CreateVector(out);
}

} // namespace

// Passes enabled as true, so the presence flags play no part for this kind: each record is
// searched for, and one that yields nothing prints the message.
patch_lists_t gen_warp_block_table(const std::vector<uint8_t> &mcode, const cmd_positions_t (&positions)[EU_NUM_END],
                                   const std::vector<runtime_var_t> &records, flatbuffers::FlatBufferBuilder &fbb)
{
    return pack_kind(fbb, mcode, positions, records, true,
                     [](const std::vector<uint8_t> &m, const positions_t &p, const refs_t &r) {
                         return lists(create_warp_block_table, m, p, r);
                     },
                     "gen_warp_block_table", "Can not find the warp_block table!!");
}

// Works like gen_warp_block_table, with its own creator and message.
patch_lists_t gen_ld_details_table(const std::vector<uint8_t> &mcode, const cmd_positions_t (&positions)[EU_NUM_END],
                                   const std::vector<runtime_var_t> &records, flatbuffers::FlatBufferBuilder &fbb)
{
    return pack_kind(fbb, mcode, positions, records, true,
                     [](const std::vector<uint8_t> &m, const positions_t &p, const refs_t &r) {
                         return lists(create_ld_detail_table, m, p, r);
                     },
                     "gen_ld_details_table", "Can not find the ld_details table!!");
}

// kind is not an RTV_ value but a selector handed on to the creator: dot_neu_serialize passes 1
// for the shrinkage coefficients and 2 for the blend coefficients.
patch_lists_t gen_haar_coefficient_table(const std::vector<uint8_t> &mcode,
                                         const cmd_positions_t (&positions)[EU_NUM_END],
                                         const std::vector<runtime_var_t> &records, flatbuffers::FlatBufferBuilder &fbb,
                                         int kind)
{
    return pack_kind(fbb, mcode, positions, records, true,
                     [kind](const std::vector<uint8_t> &m, const positions_t &p, const refs_t &r) {
                         index_list_table_t table;
                         create_haar_coefficient_table(m, table, p, r, kind);
                         return table;
                     },
                     "gen_haar_coefficient_table",
                     "Can not find the haar coefficient table, but Instructor have coefficient runtime_var!!");
}

// The selector has a numbering of its own here: 1 goes with the blend weights and 2 with the
// shrinkage weights, so it cannot be shared with gen_haar_coefficient_table.
patch_lists_t gen_haar_weights_table(const std::vector<uint8_t> &mcode, const cmd_positions_t (&positions)[EU_NUM_END],
                                     const std::vector<runtime_var_t> &records, flatbuffers::FlatBufferBuilder &fbb,
                                     int kind)
{
    return pack_kind(fbb, mcode, positions, records, true,
                     [kind](const std::vector<uint8_t> &m, const positions_t &p, const refs_t &r) {
                         index_list_table_t table;
                         create_haar_weights_table(m, table, p, r, kind);
                         return table;
                     },
                     "gen_haar_weights_table",
                     "Can not find the haar weights table, but Instructor have weights runtime_var!!");
}

// Packs an assembled NPU into one FlatBuffer. It needs machine code, total size, command positions
// and unit info already filled in by assembler_generate_mcode. FlatBuffers wants children finished
// before their parent, so strings and lists come first, then the tables that hold them, and the
// root last.
std::string dot_neu_serialize(KZ_NPU &npu, const param_bins_t &params, const patch_table_t &patch_table,
                              const uint8_t *io_meta, uint32_t io_meta_len)
{
    model_mcode_param_t &mp = npu.model_param;
    model_file_param_t &fp = mp.file_param;
    // generate_dot_neu has made this check already; it is repeated for callers that come here
    // directly.
    check_file_param(fp);
    // The bins are read by index up to param_num, so fewer would run past the end. Surplus bins
    // are ignored.
    if (params.size() < fp.param_num)
        throw_invalid_params(kModule, __LINE__, kSerialize, "param_num %u but %zu parameter bins given", fp.param_num,
                             params.size());
    // The code is copied as 8-byte words, so a total size of 20 is refused, while 24 with at least
    // 24 bytes gives three words. Bytes beyond total_size are left out.
    if (mp.total_size % 8 != 0 || npu.mcode.size() < mp.total_size)
        throw_invalid_params(kModule, __LINE__, kSerialize, "total_size %u but %zu machine-code bytes", mp.total_size,
                             npu.mcode.size());
    // A length of zero means no meta, and the pointer is not looked at.
    if (io_meta_len != 0) {
        if (!io_meta)
            throw_invalid_params(kModule, __LINE__, kSerialize, "IO meta of %u bytes without data", io_meta_len);
        // The meta is embedded as plain bytes, which the outer tables do not inspect, so a broken
        // one has to be caught here.
        fb::Verifier v(io_meta, io_meta_len);
        if (!vortex_iometa::VerifyKZ590ATensorMetaBuffer(v))
            throw_invalid_params(kModule, __LINE__, kSerialize, "the IO meta (%u bytes) is not a valid tensor meta",
                                 io_meta_len);
    }

    // 1024 bytes is just the starting size, as the builder grows. The 8 is the minimum buffer
    // alignment, which the 64-bit command words need.
    fb::FlatBufferBuilder fbb(1024, nullptr, false, 8);
    auto version = dn::CreateNpuCodes(fbb, mp.majorV, mp.minorV, mp.stageV);
    auto reserved = dn::CreateEnumPair(fbb);

    // These lists and the model name must be written before AddressPlanBuilder opens its table.
    auto params_list = tensors(fbb, fp.params, false);
    auto iftrs = tensors(fbb, fp.iftrs, false);
    auto oftrs = tensors(fbb, fp.oftrs, false);
    auto rings = tensors(fbb, fp.ringbuffers, true);
    // The default name is stored in npu itself, so the caller finds it there afterwards.
    if (fp.model_name.empty())
        fp.model_name = "kz580_model";
    auto model_name = fbb.CreateString(fp.model_name);
    dn::AddressPlanBuilder plan(fbb);
    // The narrowing casts lose nothing, because check_file_param has limited the four counts to
    // 255.
    plan.add_region_count_a(static_cast<uint8_t>(fp.param_num));
    plan.add_region_count_b(static_cast<uint8_t>(fp.iftr_num));
    plan.add_region_count_c(static_cast<uint8_t>(fp.oftr_num));
    plan.add_regions_a(params_list);
    plan.add_regions_b(iftrs);
    plan.add_regions_c(oftrs);
    plan.add_region_count_d(static_cast<uint8_t>(fp.ringbuffer_num));
    plan.add_regions_d(rings);
    plan.add_model_name(model_name);
    auto file_param = plan.Finish();

    auto run_param = dn::CreateModelSettings(fbb, mp.wait_dog_en, mp.irq_sync, fp.last_eu_id, fp.last_eu_task_id,
                                             fp.last_eu_job_id, mp.jump_queue_max_size,
                                             static_cast<dn::SettingKind>(fp.virtual_npu_type),
                                             fp.cv_pre_process != 0, fp.cv_post_process != 0);

    std::vector<fb::Offset<dn::ModelParam>> bins;
    // Goes by param_num and not by params.size(), so that the number of bins matches the count in
    // the address plan.
    for (uint32_t i = 0; i < fp.param_num; ++i)
        bins.push_back(dn::CreateModelParam(fbb, fbb.CreateVector(params[i])));
    auto bins_vec = fbb.CreateVector(bins);

    // Relocations: the first parameter tensor, then every input, output and
    // ring buffer, each with the references the scan finds in it.
    std::vector<reloc_region_t> regions;
    try {
        // The extra place is for the parameter tensor: two inputs, one output and one ring buffer
        // reserve 5. It is inside the try so that a failed allocation ends as the usual error.
        regions.reserve(fp.iftr_num + fp.oftr_num + fp.ringbuffer_num + 1);
        // Without parameters this region is missing and the first input takes the first position,
        // so a group's index depends on param_num.
        if (fp.param_num != 0)
            regions.push_back({fp.params[0].addr, fp.params[0].size, {}});
        // A patch group stores a size and its sites but no name, so this order is what ties it to
        // its tensor. The mask changes nothing for sizes that passed check_region_size.
        for (const auto *list : {&fp.iftrs, &fp.oftrs, &fp.ringbuffers})
            for (const tensor_addr_t &t : *list)
                regions.push_back({t.addr, t.size & 0xffffffffull, {}});
    } catch (const std::bad_alloc &) {
        std::printf("[%s]%s: Malloc model_io fail\r\n", "Error", kSerialize);
        std::fflush(stdout);
        throw_invalid_params(kModule, __LINE__, kSerialize, "Malloc model_io fail");
    }
    // Fills the list of each region and must run before the groups are built from them. The length
    // is given in 8-byte words.
    scan_addr_relocations(npu.mcode, mp.total_size / 8, regions);
    std::vector<fb::Offset<dn::PatchGroup>> groups;
    for (const reloc_region_t &r : regions) {
        std::vector<fb::Offset<dn::PatchSite>> sites;
        for (const reloc_entry_t &e : r.list) {
            // Entry and part go into one two-element vector, while the offset is a field of its
            // own.
            const uint32_t loc[2] = {e.entry, e.part};
            sites.push_back(dn::CreatePatchSite(fbb, fbb.CreateVector(loc, 2), e.offset));
        }
        groups.push_back(dn::CreatePatchGroup(fbb, r.size, fbb.CreateVector(sites)));
    }
    auto groups_vec = fbb.CreateVector(groups);

    // Sized for the highest slot, 23. Slots that get no list keep a null offset.
    patch_lists_t by_slot[24];
    // Packs one kind by its presence flag: records and flag are found by kind, the result is
    // stored by slot. It suits kinds that have a creator in kind_slots.
    auto plain = [&](int kind) {
        const kind_slot_t &k = slot_of_kind(kind);
        by_slot[k.slot] = pack_kind(fbb, npu.mcode, npu.cmd_positions, patch_table.vars[kind],
                                    patch_table.present[kind] != 0, k.create, kSerialize, k.missing);
    };
    // The order of the kinds affects where the lists lie in the buffer, not which field they end
    // up in, because by_slot is indexed by slot.
    for (int kind : {RTV_DMA_RBYTE, RTV_AFFINE, RTV_WB_CLIP, RTV_SRC_RATIO, RTV_MASK_RATIO, RTV_WARP_CCM, RTV_WARP_MAT33,
                     RTV_YDRC_CONTEXT, RTV_YDRC_OFFSET, RTV_YDRC_LUT, RTV_YDRC_DITHER, RTV_WAIT_IFE_DONE})
        plain(kind);
    const auto &pos = npu.cmd_positions;
    // The coefficient, weight, warp-block and ld-details kinds go around plain because their
    // creators are null in the table. They ignore the presence flags; without records they give an
    // empty list.
    by_slot[slot_of_kind(RTV_HAAR_SHRINKAGE_COEFF).slot] =
        gen_haar_coefficient_table(npu.mcode, pos, patch_table.vars[RTV_HAAR_SHRINKAGE_COEFF], fbb, 1);
    by_slot[slot_of_kind(RTV_HAAR_BLEND_COEFF).slot] =
        gen_haar_coefficient_table(npu.mcode, pos, patch_table.vars[RTV_HAAR_BLEND_COEFF], fbb, 2);
    by_slot[slot_of_kind(RTV_HAAR_BLEND_WEIGHT).slot] =
        gen_haar_weights_table(npu.mcode, pos, patch_table.vars[RTV_HAAR_BLEND_WEIGHT], fbb, 1);
    by_slot[slot_of_kind(RTV_HAAR_SHRINKAGE_WEIGHT).slot] =
        gen_haar_weights_table(npu.mcode, pos, patch_table.vars[RTV_HAAR_SHRINKAGE_WEIGHT], fbb, 2);
    by_slot[slot_of_kind(RTV_WARP_BLOCK).slot] = gen_warp_block_table(npu.mcode, pos, patch_table.vars[RTV_WARP_BLOCK], fbb);
    by_slot[slot_of_kind(RTV_LD_DETAILS).slot] = gen_ld_details_table(npu.mcode, pos, patch_table.vars[RTV_LD_DETAILS], fbb);
    // Back to the plain path for the three haar and handshake kinds that have a creator of their
    // own.
    for (int kind : {RTV_HAAR_FTZ, RTV_HAAR_OFFSET, RTV_HSK_OCM_WAIT_ITP_EUS})
        plain(kind);

    // Opened only now, when the lists are finished: from here to Finish no vector or string may be
    // created.
    dn::ModelPatchTableBuilder ptb(fbb);
    ptb.add_patch_groups(groups_vec);
    // Calls the builder method stored for the slot, so table and fields are tied together in
    // kind_slots alone. A new kind needs its entry there and a call above that fills by_slot.
    for (const kind_slot_t &k : kind_slots())
        (ptb.*k.add)(by_slot[k.slot]);
    auto patch = ptb.Finish();

    // The machine code copied as it is, 8-byte words from an 8-aligned start.
    const size_t words = mp.total_size / 8;
    uint64_t *dst = nullptr;
    // dst points into the builder's own buffer and holds only until the next write to it, so the
    // copy must follow at once.
    auto commands = fbb.CreateUninitializedVector<uint64_t>(words, &dst);
    // With no words there is nothing to copy, and memcpy is not called with pointers that may be
    // null.
    if (words)
        std::memcpy(dst, npu.mcode.data(), words * 8);
    std::vector<fb::Offset<dn::AuxEntry>> eus;
    // Units that are not enabled get an entry too, so the position in the packed list equals the
    // position in eu_info.
    for (const eu_info_t &e : mp.eu_info)
        eus.push_back(dn::CreateAuxEntry(fbb, e.en != 0, e.real_size));
    auto eu_vec = fbb.CreateVector(eus);
    auto mcode = dn::CreateAuxTable(fbb, eu_vec, commands);

    // The IO meta on an 8-byte boundary, so that its 64-bit fields read in
    // place. Without one the slot stays absent: an empty nested buffer is
    // one the driver's verifier refuses.
    fb::Offset<fb::Vector<uint8_t>> io;
    if (io_meta_len != 0) {
        // The alignment applies to what is written next, so nothing may come between this call and
        // CreateVector.
        fbb.ForceVectorAlignment(io_meta_len, 1, 8);
        io = fbb.CreateVector(io_meta, io_meta_len);
    }

    // The root comes last, because it refers to the offsets finished above and no child can be
    // created while it is open.
    dn::DotNeuBuilder root(fbb);
    root.add_npu_codes(version);
    root.add_enum_pair(reserved);
    root.add_address_plan(file_param);
    root.add_model_settings(run_param);
    root.add_model_params(bins_vec);
    root.add_patch_table(patch);
    root.add_aux_table(mcode);
    // A null io is skipped by the builder, which leaves the field absent.
    root.add_model_extra(io);
    fbb.Finish(root.Finish());
    // The length is passed because the data contains zero bytes. The string is a copy and outlives
    // the builder.
    return std::string(reinterpret_cast<const char *>(fbb.GetBufferPointer()), fbb.GetSize());
}

// Takes file parameters and configurations to a finished model: it checks the counts, assembles
// into a fresh KZ_NPU and serializes that same object. The file parameters are copied, so the
// caller's stay unchanged.
std::string generate_dot_neu(const model_file_param_t &file_param, const patch_table_t &patch_table,
                             const param_bins_t &params, const dot_neu_inputs_t &inputs)
{
    // Bad input is refused before assembly, and so before a dump file is opened.
    check_file_param(file_param);
    if (params.size() < file_param.param_num)
        throw_invalid_params(kModule, __LINE__, "generate_dot_neu", "param_num %u but %zu parameter bins given",
                             file_param.param_num, params.size());
    // A null list counts as size 0: it is accepted with a count of 0 and refused with any other.
    // The assembler gets bare pointers and cannot check this itself.
    const struct {
        uint32_t count;
        size_t have;
        const char *what;
    } cfgs[] = {{file_param.dma_cfg_num, inputs.dma_cfgs ? inputs.dma_cfgs->size() : 0, "dma_cfg_num"},
                {file_param.potato_cfg_num, inputs.conv_cfgs ? inputs.conv_cfgs->size() : 0, "potato_cfg_num"},
                {file_param.wb_cfg_num, inputs.wb_cfgs ? inputs.wb_cfgs->size() : 0, "wb_cfg_num"}};
    for (const auto &c : cfgs)
        if (c.count > c.have)
            throw_invalid_params(kModule, __LINE__, "generate_dot_neu", "%s count %u exceeds the %zu configurations given",
                                 c.what, c.count, c.have);
    auto npu = std::make_unique<KZ_NPU>();
    npu->model_param.file_param = file_param;
    // Copied before assembly, so the assembler gets the same presence flags that dot_neu_serialize
    // later uses for the plain kinds.
    std::memcpy(npu->rtv_en, patch_table.present, sizeof npu->rtv_en);
    // A null pointer can reach this call only with a count of 0, where the assembler skips that
    // list.
    assembler_generate_mcode(*npu, inputs.dma_cfgs ? inputs.dma_cfgs->data() : nullptr,
                             inputs.conv_cfgs ? inputs.conv_cfgs->data() : nullptr,
                             inputs.wb_cfgs ? inputs.wb_cfgs->data() : nullptr, inputs.dump_dir, inputs.dump != 0);
    return dot_neu_serialize(*npu, params, patch_table, inputs.io_meta, inputs.io_meta_len);
}

} // namespace Tarnwick
