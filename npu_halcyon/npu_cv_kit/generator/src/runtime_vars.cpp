// Runtime-variable processing of one command: the patch requests of syncs
// that wait on the image-pipeline units, and the single-command entry.
#include "npu_mcodegen/sim_par.h"

#include "npu_backend/cmodel_log.h"
#include "npu_backend/details_addr.h"
#include "npu_backend/npu_errors.h"

namespace {

// The line number printed with these names is __LINE__ of the call site, so it counts lines in
// this source whatever module name stands beside it.
const char *const kModule = "sim_par.cpp";
const char *const kFunc = "runtime_vars_process";

using npu_instructor::Variable;

// A Variable without a runtime name is plain: the group checks count it as not named, and the
// values it brought in the command stay as they are.
bool named(const Variable &v) { return !v.runtime_name().empty(); }

// The all-or-none rule of a group: true when every Variable names a runtime
// variable, false when none does; a mix fails with the group's message.
bool group_open(std::initializer_list<const Variable *> vars, int line, const char *message)
{
    size_t n = 0;
    for (const Variable *v : vars)
        n += named(*v) ? 1u : 0u;
    if (n == 0)
        return false;
    // With three Variables of which two are named, n is 2, neither 0 nor 3, and the command fails
    // rather than being patched in part.
    if (n != vars.size())
        throw npu_instructor::InvalidParamsError(npu_location_header(kModule, line, kFunc) + message);
    return true;
}

// The actual count is the sole argument of the format, so fmt needs exactly one %u and has to
// spell out the wanted count itself.
void check_count(const npu_instructor::RuntimeVar &r, int want, int line, const char *fmt)
{
    if (r.values_size() != want)
        throw npu_instructor::InvalidParamsError(npu_location_header(kModule, line, kFunc) +
                                                 string_format(fmt, static_cast<unsigned>(r.values_size())));
}

// Adding 15 before the whole division lifts any remainder to the next multiple: 72 gives 87 / 16 =
// 5, so 80, while 80 gives 95 / 16 = 5 and stays 80. This holds for v of 0 or more, since division
// truncates towards zero.
int round_up_16(int64_t v) { return static_cast<int>((v + 15) / 16 * 16); }

} // namespace

// Resolves a Variable to the runtime variable it names. The map holds pointers, so the reference
// returned here, and the addresses that callers store from it, are good for as long as the
// pointed-to object lives. The expression text and line come from the caller so that the failure
// points at the place that asked.
const npu_instructor::RuntimeVar &SimPar::rtv(const Variable &v, const char *expr, int line) const
{
    const auto it = m_runtime_vars.find(v.runtime_name());
    if (it == m_runtime_vars.end())
        cmodel_fatal_text(string_format("\33[31massert(%s) error in %s  %s() at line %d \n\33[m\n", expr, kModule, kFunc,
                                        line) +
                              string_format("runtime var %s does not exist\n", v.runtime_name().c_str()),
                          expr, kModule, kFunc, line);
    // Reaching this line with a missing name would dereference the end iterator, so the fatal call
    // above must not return.
    return *it->second;
}

// Appends the first runtime value to the Variable's immediate values. It adds and does not
// replace, so processing the same command object twice would leave the value there twice. An empty
// runtime variable fails, which lets callers read values(0) afterwards without a check of their
// own.
void SimPar::copy_first(Variable *v, int line)
{
    const npu_instructor::RuntimeVar &r = rtv(*v, "m_runtime_vars.count(var.runtime_name())", line);
    if (r.values_size() < 1)
        throw_invalid_params(kModule, line, kFunc, "runtime var %s has no values to copy", v->runtime_name().c_str());
    v->add_immediate_values(r.values(0));
}

// Appends the whole value list. Unlike copy_first it accepts an empty runtime variable and then
// adds nothing, so a caller that needs a first value has to test the size itself.
void SimPar::copy_all(Variable *v, int line)
{
    const npu_instructor::RuntimeVar &r = rtv(*v, "m_runtime_vars.count(var.runtime_name())", line);
    for (double x : r.values())
        v->add_immediate_values(x);
}

// The group's references, once per layer of its key variable.
void SimPar::store_refs(int kind, const Variable &key, std::vector<const Variable *> vars)
{
    // The layer is taken from the runtime variable behind the key, not from the command, so the
    // choice of key decides which layer the group is filed under.
    const std::string &layer = rtv(key, "m_runtime_vars.count(key.runtime_name())", __LINE__).nimba_layer_name();
    auto &by_layer = m_patch_rtvs[kind];
    // The first group stored for a kind and layer wins. A later command of the same layer still
    // gets its patch entry from the caller, but its references are dropped here.
    if (by_layer.count(layer))
        return;
    // The list keeps pointers in the order the caller passed them, not copies of the values.
    std::vector<const npu_instructor::RuntimeVar *> &refs = by_layer[layer];
    for (const Variable *v : vars)
        refs.push_back(&rtv(*v, "m_runtime_vars.count(var.runtime_name())", __LINE__));
}

// Treats each parameter group of a blend on its own: check that the group is wholly runtime or
// wholly plain, append the current values to the command, request a patch at this unit and index,
// and file the references by layer. The name in the patch entry is that of the group's key, the
// same Variable that store_refs gets.
void SimPar::process_blend(npu_instructor::Cmd &cmd, int wb_idx)
{
    npu_instructor::BlendCmd *b = cmd.mutable_blend();
    const int eu = cmd.eu_idx();
    // The presence tests come first, so a command that lacks one of the three fields skips the
    // group without the mix check.
    if (b->has_src_ratio0() && b->has_src_ratio1() && b->has_src_th() &&
        group_open({&b->src_ratio0(), &b->src_ratio1(), &b->src_th()}, __LINE__,
                   "[BLEND] src_ratio0 src_ratio1 src_th must use runtime_var at the same time!!!")) {
        // The two ratios are single values and fail when empty; the threshold takes its full list.
        copy_first(b->mutable_src_ratio0(), __LINE__);
        copy_first(b->mutable_src_ratio1(), __LINE__);
        copy_all(b->mutable_src_th(), __LINE__);
        add_patch_entry(static_cast<int>(PatchKind::SrcRatio), b->src_ratio0().runtime_name(), eu, wb_idx);
        store_refs(static_cast<int>(PatchKind::SrcRatio), b->src_ratio0(), {&b->src_ratio0(), &b->src_ratio1(), &b->src_th()});
    }
    // An unset message field reads as its default, whose name is empty, so no presence test is
    // needed before this one.
    if (named(b->wbclip())) {
        copy_all(b->mutable_wbclip(), __LINE__);
        add_patch_entry(static_cast<int>(PatchKind::WbClip), b->wbclip().runtime_name(), eu, wb_idx);
        store_refs(static_cast<int>(PatchKind::WbClip), b->wbclip(), {&b->wbclip()});
    }
    if (b->has_mask_ratio0() && b->has_mask_ratio1() &&
        group_open({&b->mask_ratio0(), &b->mask_ratio1()}, __LINE__,
                   "[BLEND] mask_ratio0 mask_ratio1 src_th must use runtime_var at the same time!!!")) {
        copy_first(b->mutable_mask_ratio0(), __LINE__);
        copy_first(b->mutable_mask_ratio1(), __LINE__);
        add_patch_entry(static_cast<int>(PatchKind::MaskRatio), b->mask_ratio0().runtime_name(), eu, wb_idx);
        store_refs(static_cast<int>(PatchKind::MaskRatio), b->mask_ratio0(), {&b->mask_ratio0(), &b->mask_ratio1()});
    }
    // Returning here leaves m_ydrc_lut_pending as it was, so a blend without these parameters does
    // not use up the pending state.
    if (!b->has_ydrc_param())
        return;
    npu_instructor::YdrcParam *y = b->mutable_ydrc_param();
    // One snapshot serves all groups below. It gates the patch entries alone: values are still
    // copied and references still stored when nothing is pending, because the command needs its
    // values either way.
    const bool pending = m_ydrc_lut_pending;
    if (named(y->lut())) {
        copy_all(y->mutable_lut(), __LINE__);
        if (pending)
            add_patch_entry(static_cast<int>(PatchKind::YdrcLut), y->lut().runtime_name(), eu, wb_idx);
        store_refs(static_cast<int>(PatchKind::YdrcLut), y->lut(), {&y->lut()});
    }
    if (named(y->dither_en())) {
        const npu_instructor::RuntimeVar &en =
            rtv(y->dither_en(), "m_runtime_vars.count(blend.ydrc_param().dither_en().runtime_name())", __LINE__);
        // This also proves that the runtime variable has at least one value, which the read of
        // en.values(0) below depends on.
        copy_first(y->mutable_dither_en(), __LINE__);
        if (pending)
            add_patch_entry(static_cast<int>(PatchKind::YdrcDither), y->dither_en().runtime_name(), eu, wb_idx);
        // A group open only in dither_en (its value 0, or the three others
        // plain) keeps dither_en's reference alone.
        if (en.values(0) == 0 ||
            !group_open({&y->dither_lsfr(), &y->dither_scale(), &y->dither_pmask()}, __LINE__,
                        "[YDRC] dither_lsfr dither_scale dither_scale must use runtime_var at the same time!!!")) {
            // When the value is 0 the test above stops early, so the three other Variables are
            // neither checked for a mix nor copied.
            store_refs(static_cast<int>(PatchKind::YdrcDither), y->dither_en(), {&y->dither_en()});
        } else {
            copy_all(y->mutable_dither_lsfr(), __LINE__);
            copy_all(y->mutable_dither_pmask(), __LINE__);
            copy_first(y->mutable_dither_scale(), __LINE__);
            // The references follow this list, which differs from the order of the copies above; a
            // change to one does not need to follow the other.
            store_refs(static_cast<int>(PatchKind::YdrcDither), y->dither_en(),
                       {&y->dither_en(), &y->dither_scale(), &y->dither_lsfr(), &y->dither_pmask()});
        }
    }
    // The second Variable, post_offset, is the key of this pair: its name goes into the patch
    // entry and its layer files the references.
    if (group_open({&y->pre_offset(), &y->post_offset()}, __LINE__,
                   "[YDRC] pre_offset post_offset must use runtime_var at the same time!!!")) {
        if (pending)
            add_patch_entry(static_cast<int>(PatchKind::YdrcOffset), y->post_offset().runtime_name(), eu, wb_idx);
        copy_first(y->mutable_pre_offset(), __LINE__);
        copy_first(y->mutable_post_offset(), __LINE__);
        store_refs(static_cast<int>(PatchKind::YdrcOffset), y->post_offset(), {&y->pre_offset(), &y->post_offset()});
    }
    // Two of the four Variables decide whether this group is open; ydrc_or_drc and clip_value are
    // not part of the test.
    if (group_open({&y->y_coeff(), &y->y_ratio()}, __LINE__,
                   "[YDRC] y_coeff y_ratio must use runtime_var at the same time!!!")) {
        // Looks up all four before anything is recorded, so a missing one stops the command ahead
        // of the patch entry and the copies.
        for (const Variable *v : {&y->ydrc_or_drc(), &y->clip_value(), &y->y_coeff(), &y->y_ratio()})
            rtv(*v, "m_runtime_vars.count(ydrc_param.runtime_name())", __LINE__);
        if (pending)
            add_patch_entry(static_cast<int>(PatchKind::YdrcContext), y->y_ratio().runtime_name(), eu, wb_idx);
        copy_first(y->mutable_ydrc_or_drc(), __LINE__);
        copy_all(y->mutable_clip_value(), __LINE__);
        copy_all(y->mutable_y_coeff(), __LINE__);
        copy_first(y->mutable_y_ratio(), __LINE__);
        store_refs(static_cast<int>(PatchKind::YdrcContext), y->y_ratio(),
                   {&y->ydrc_or_drc(), &y->clip_value(), &y->y_coeff(), &y->y_ratio()});
    }
    // With a shared table the first blend that gets here clears the flag, and later blends add no
    // patch entries for these groups. Without sharing the flag stays set and each such blend
    // requests its own patches. It has to come last, after the groups of this command.
    if (m_ydrc_lut_pending && m_ydrc_lut_shared)
        m_ydrc_lut_pending = false;
}

// The matrix and the source tile are independent: a warp may have either, both or neither. The
// tile part needs a first input with var_from_ocm and ties four Variables together under the name
// of src_tile.
void SimPar::process_warp(npu_instructor::Cmd &cmd, int wb_idx)
{
    npu_instructor::WarpCmd *w = cmd.mutable_warp();
    const int eu = cmd.eu_idx();
    if (named(w->mat33())) {
        copy_all(w->mutable_mat33(), __LINE__);
        add_patch_entry(static_cast<int>(PatchKind::WarpMat33), w->mat33().runtime_name(), eu, wb_idx);
        store_refs(static_cast<int>(PatchKind::WarpMat33), w->mat33(), {&w->mat33()});
    }
    if (!named(w->src_tile()))
        return;
    // The size test has to precede inputs(0), which may not be read on an empty list.
    if (w->inputs_size() < 1)
        throw_invalid_params(kModule, __LINE__, kFunc, "[WARP_BLOCK] warp command %d with src_tile has no input",
                             cmd.id());
    // A named src_tile without var_from_ocm is left alone: no copy, no patch entry, no references.
    if (!w->inputs(0).has_var_from_ocm())
        return;
    const std::string name = w->src_tile().runtime_name();
    add_patch_entry(static_cast<int>(PatchKind::WarpBlock), name, eu, wb_idx);
    // One name is kept per pair id, so a later warp with the same pair id replaces the earlier
    // name.
    m_warp_pair_names[w->pair_id()] = name;
    copy_all(w->mutable_src_tile(), __LINE__);
    npu_instructor::VarDetail *vd = w->mutable_inputs(0)->mutable_var_from_ocm();
    // Stricter than the usual group rule. Since src_tile is already a runtime variable here, three
    // plain Variables are an error as well as a mix: the mix throws inside group_open, the
    // all-plain case throws below.
    if (!group_open({&vd->step(), &vd->subsize(), &vd->times()}, __LINE__,
                    "[WARP_BLOCK]  step subsize and times must use runtime_var at the same time!!!"))
        throw_invalid_params(kModule, __LINE__, kFunc,
                             "[WARP_BLOCK]  step subsize and times must use runtime_var at the same time!!!");
    copy_all(vd->mutable_step(), __LINE__);
    copy_all(vd->mutable_times(), __LINE__);
    copy_first(vd->mutable_subsize(), __LINE__);
    // Filed by runtime name and not by layer, and appended without a duplicate test: two warps
    // that share a src_tile name leave eight pointers, four from each, in call order.
    auto &list = m_warp_block_rtvs[name];
    for (const Variable *v : {&w->src_tile(), &vd->step(), &vd->subsize(), &vd->times()})
        list.push_back(&rtv(*v, "m_runtime_vars.count(var.runtime_name())", __LINE__));
}

// Handles a load whose source and target geometry come from runtime variables. It checks its
// inputs, records the layer and pair, copies the values into the command, then derives a small
// geometry record from the pack width, subsize and times.
void SimPar::process_ld_details(npu_instructor::Cmd &cmd, int dma_idx)
{
    npu_instructor::LdCmd *ld = cmd.mutable_ld();
    // One side without the other is an error, while neither side marks an ordinary load that has
    // nothing to do here.
    if (ld->has_var_from_ddr() != ld->has_var_to_ocm())
        throw_invalid_params(kModule, __LINE__, kFunc,
                             "[LD_DETAILS]  var_from_ddr and var_to_ocm must be set at the same time!!!");
    if (!ld->has_var_from_ddr())
        return;
    if (!ld->has_dma_stream())
        cmodel_fatal("cmd->ld().has_dma_stream()", kModule, kFunc, __LINE__);
    npu_instructor::DMAStream *stream = ld->mutable_dma_stream();
    npu_instructor::Bayer2rggbSubIP empty_bayer;
    npu_instructor::Bayer2rggbSubIP *bayer = &empty_bayer;
    // The size is tested before index 1 is read. When the second sub-IP matches, the pointer aims
    // into the command's own stream, so the copies below change the command itself.
    if (stream->sub_ips_size() > 1 && stream->sub_ips(1).sub_ip_case() == npu_instructor::SubIP::kBayer2Rggb)
        bayer = stream->mutable_sub_ips(1)->mutable_bayer2rggb();
    npu_instructor::VarDetail *from = ld->mutable_var_from_ddr(), *to = ld->mutable_var_to_ocm();
    const Variable *order[] = {&from->addr(), &from->step(), &from->subsize(), &from->times(), &to->step(),
                               &to->subsize(), &to->times(), &bayer->var_bayer_width(), &bayer->var_bayer_height()};
    // The results are thrown away; the loop is there to find a missing runtime variable before any
    // member or the command is changed.
    for (const Variable *v : order)
        rtv(*v, "m_runtime_vars.count(var_from_ddr.addr().runtime_name())", __LINE__);
    m_ld_detail_layer = rtv(from->addr(), "m_runtime_vars.count(var_from_ddr.addr().runtime_name())", __LINE__)
                            .nimba_layer_name();
    add_patch_entry(static_cast<int>(PatchKind::LdDetails), from->addr().runtime_name(), cmd.eu_idx(), dma_idx);
    m_ld_pair_names.push_back({ld->pair_id(), from->addr().runtime_name()});
    copy_first(from->mutable_addr(), __LINE__);
    copy_all(from->mutable_step(), __LINE__);
    copy_all(from->mutable_times(), __LINE__);
    copy_first(from->mutable_subsize(), __LINE__);
    copy_all(to->mutable_step(), __LINE__);
    copy_all(to->mutable_times(), __LINE__);
    copy_first(to->mutable_subsize(), __LINE__);
    copy_first(bayer->mutable_var_bayer_width(), __LINE__);
    copy_first(bayer->mutable_var_bayer_height(), __LINE__);

    // A first sub-IP that is not a pack is replaced by a default message, so the single width test
    // below covers both a missing pack and a bad width.
    const npu_instructor::PackSubIP pack = stream->sub_ips_size() > 0 &&
                                                   stream->sub_ips(0).sub_ip_case() == npu_instructor::SubIP::kPack
                                               ? stream->sub_ips(0).pack()
                                               : npu_instructor::PackSubIP();
    // Also keeps the division 128 / pack_bit further down from dividing by zero.
    if (pack.pack_bit() <= 0)
        throw_invalid_params(kModule, __LINE__, kFunc,
                             "[LD_DETAILS] ld command %d: the first sub-IP is no pack with a bit width above 0 "
                             "(pack_bit = %d)",
                             cmd.id(), pack.pack_bit());
    // The times were copied with copy_all, which lets an empty list through, so the size is tested
    // before values(0). The subsize went through copy_first and is known to have a value.
    const npu_instructor::RuntimeVar &from_times = rtv(from->times(), "m_runtime_vars.count(var.runtime_name())", __LINE__);
    if (from_times.values_size() < 1)
        throw_invalid_params(kModule, __LINE__, kFunc, "runtime var %s has no values to copy",
                             from->times().runtime_name().c_str());
    const double subsize = rtv(from->subsize(), "m_runtime_vars.count(var.runtime_name())", __LINE__).values(0);
    const double times = from_times.values(0);
    const int64_t w = static_cast<int64_t>(subsize / 16);
    // Both divisions drop the remainder. Subsize 48 gives w = 3 and a pack_bit of 10 gives q = 12,
    // so 2 * 3 * 12 = 72 is rounded up to 80. With a subskip of 4 and times of 10 the record
    // becomes 4, 0, 76, 9.
    const int64_t q = 128 / pack.pack_bit();
    npu_instructor::RuntimeVar geometry;
    geometry.add_values(pack.pack_subskip_before());
    geometry.add_values(0);
    geometry.add_values(round_up_16(2 * w * q) - pack.pack_subskip_before());
    geometry.add_values(times - 1);
    // These values are computed here and belong to no runtime variable, so the record is stored by
    // value where the other lists hold pointers.
    m_ld_detail_rtvs[m_ld_detail_layer].push_back(geometry);
    // Appends directly and bypasses the once-per-layer rule of store_refs: two such loads in one
    // layer leave eighteen pointers.
    auto &refs = m_patch_rtvs[static_cast<int>(PatchKind::LdDetails)][m_ld_detail_layer];
    // Here the target's times come before its subsize, the reverse of the lookup array above, so
    // the two lists cannot be swapped for each other.
    for (const Variable *v : {&from->addr(), &from->step(), &from->subsize(), &from->times(), &to->step(),
                              &to->times(), &to->subsize(), &bayer->var_bayer_width(), &bayer->var_bayer_height()})
        refs.push_back(&rtv(*v, "m_runtime_vars.count(var.runtime_name())", __LINE__));
}

// Walks the sub-IPs of one DMA stream and handles the affine and haar kinds; others pass through
// unchanged. Loads, stores and moves on units 3 and 4 share it.
void SimPar::process_stream(npu_instructor::DMAStream *stream, int eu, int dma_idx)
{
    for (npu_instructor::SubIP &sub : *stream->mutable_sub_ips()) {
        if (sub.sub_ip_case() == npu_instructor::SubIP::kAffine) {
            npu_instructor::AffineSubIP *a = sub.mutable_affine();
            if (!group_open({&a->affine_k(), &a->affine_b(), &a->affine_th()}, __LINE__,
                            "[AFFINE] affine_k affine_b affine_th must use runtime_var at the same time!!!"))
                continue;
            add_patch_entry(static_cast<int>(PatchKind::Affine), a->affine_b().runtime_name(), eu, dma_idx);
            // All three lists must hold four values, and the checks run before the first copy, so
            // a wrong count leaves the sub-IP's values untouched.
            check_count(rtv(a->affine_k(), "m_runtime_vars.count(affine_k.runtime_name())", __LINE__), 4, __LINE__,
                        "[AFFINE] affine_k.runtime_values_size must be 4, Now affine_k.runtime_values_size = %u");
            check_count(rtv(a->affine_b(), "m_runtime_vars.count(affine_b.runtime_name())", __LINE__), 4, __LINE__,
                        "[AFFINE] affine_b.runtime_values_size must be 4, Now affine_b.runtime_values_size = %u");
            check_count(rtv(a->affine_th(), "m_runtime_vars.count(affine_th.runtime_name())", __LINE__), 4, __LINE__,
                        "[AFFINE] affine_th.runtime_values_size must be 4, Now affine_th.runtime_values_size = %u");
            copy_all(a->mutable_affine_k(), __LINE__);
            copy_all(a->mutable_affine_b(), __LINE__);
            copy_all(a->mutable_affine_th(), __LINE__);
            store_refs(static_cast<int>(PatchKind::Affine), a->affine_b(), {&a->affine_k(), &a->affine_b(), &a->affine_th()});
        } else if (sub.sub_ip_case() == npu_instructor::SubIP::kHaar) {
            npu_instructor::HaarSubIP *h = sub.mutable_haar();
            // Whatever the command brought is cleared. The flag becomes true again if at least one
            // group below gets a patch entry.
            h->set_haar_update(false);
            struct group_t {
                PatchKind kind;
                std::vector<Variable *> vars;
                // False stops the patch entry and references of an open group, but not the copying
                // of its values.
                bool update;
                int count;
                const char *mix;
                // One format per Variable whose count is checked; an empty list means no count
                // check, and then count is not used.
                std::vector<const char *> sizes;
            };
            // HaarOffset has to stay last. It records the layer in m_last_haar_layer, and the
            // groups before it test that member; placed first, it would make them skip their
            // patches for the same layer.
            const group_t groups[] = {
                {PatchKind::HaarCoef1, {h->mutable_kp(), h->mutable_bg()}, true, 4,
                 "[HAAR_SHRINKAGE_COEFF] kp bg must use runtime_var at the same time!!!",
                 {"[HAAR_SHRINKAGE_COEFF] kp.runtime_values_size must be 4, Now kp.runtime_values_size = %u",
                  "[HAAR_SHRINKAGE_COEFF] bg.runtime_values_size must be 4, Now bg.runtime_values_size = %u"}},
                {PatchKind::HaarCoef2, {h->mutable_kp_sp(), h->mutable_bg_sp()}, true, 4,
                 "[HAAR_BLEND_COEFF] kp_sp bg_sp must use runtime_var at the same time!!!",
                 {"[HAAR_BLEND_COEFF] kp_sp.runtime_values_size must be 4, Now kp_sp.runtime_values_size = %u",
                  "[HAAR_BLEND_COEFF] bg_sp.runtime_values_size must be 4, Now kp_sp.runtime_values_size = %u"}},
                {PatchKind::HaarFtz, {h->mutable_ftz()}, h->ftz_update(), 128, "",
                 {"[HAAR_FTZ] ftz.runtime_values_size must be 128, Now ftz.runtime_values_size = %u"}},
                {PatchKind::HaarWeights1, {h->mutable_blend_weight()}, h->alpha_weight_update(), 128, "",
                 {"[HAAR_BLEND_WEIGHT] blend_weight.runtime_values_size must be 128, Now "
                  "blend_weight.runtime_values_size = %u"}},
                {PatchKind::HaarWeights2, {h->mutable_shrinkage_weight()}, h->shrinkage_weight_update(), 128, "",
                 {"[HAAR_SHRINKAGE_WEIGHT] shrinkage_weight.runtime_values_size must be 128, Now "
                  "shrinkage_weight.runtime_values_size = %u"}},
                {PatchKind::HaarOffset, {h->mutable_offset()}, true, 0, "", {}},
            };
            for (const group_t &g : groups) {
                // The mix check makes sense for a pair alone, so single-Variable groups test the
                // name directly and their mix text stays empty.
                const bool open = g.vars.size() == 2 ? group_open({g.vars[0], g.vars[1]}, __LINE__, g.mix)
                                                     : named(*g.vars[0]);
                if (!open)
                    continue;
                for (size_t i = 0; i < g.sizes.size(); ++i)
                    check_count(rtv(*g.vars[i], "m_runtime_vars.count(haar.runtime_name())", __LINE__), g.count,
                                __LINE__, g.sizes[i]);
                if (g.kind == PatchKind::HaarOffset)
                    copy_first(g.vars[0], __LINE__);
                else
                    for (Variable *v : g.vars)
                        copy_all(v, __LINE__);
                const std::string &layer =
                    rtv(*g.vars[0], "m_runtime_vars.count(haar.offset().runtime_name())", __LINE__).nimba_layer_name();
                // Once a layer's offset has been patched, further haar sub-IPs of that layer, up
                // to the next layer's offset, still receive their values but add no entries and
                // leave haar_update false.
                if (!g.update || layer == m_last_haar_layer)
                    continue;
                add_patch_entry(static_cast<int>(g.kind), g.vars[0]->runtime_name(), eu, dma_idx);
                std::vector<const Variable *> refs(g.vars.begin(), g.vars.end());
                store_refs(static_cast<int>(g.kind), *g.vars[0], refs);
                h->set_haar_update(true);
                if (g.kind == PatchKind::HaarOffset)
                    m_last_haar_layer = layer;
            }
        }
    }
}

// Decides whether a load from DDR gets a DmaRbyte patch entry. An aligned load in the input
// address range also gets a byte crop put in front of its stream; an unaligned one goes on to the
// entry without a crop being added here.
void SimPar::insert_dynamic_rbyte(npu_instructor::Cmd &cmd, int dma_idx)
{
    npu_instructor::LdCmd *ld = cmd.mutable_ld();
    if (!ld->has_from_ddr())
        return;
    const npu_instructor::Detail &d = ld->from_ddr();
    const std::vector<uint64_t> addrs = get_addr_from_details(d);
    bool has_pack = false;
    for (const npu_instructor::SubIP &s : ld->dma_stream().sub_ips())
        has_pack = has_pack || s.sub_ip_case() == npu_instructor::SubIP::kPack;
    // A pack rules the insertion out, which also keeps it at index 0, where process_ld_details
    // looks for it.
    const bool blocked = ld->has_uv_from_ddr() || has_pack || ld->from_line_size() != 0;
    // at() throws when the details yield no address, so an empty list does not get past this line.
    const uint64_t a = addrs.at(0);
    const int step = d.step_size() ? d.step(0) : 0;
    if (a % 16 == 0 && step % 16 == 0) {
        // An aligned load that does not qualify is skipped quietly, while the same obstacles on an
        // unaligned load are an error. Both ends of the input range count as inside.
        if (ld->is_param() || blocked || a > 0xFFFFFFFFu || a < m_input_start || a > m_input_end)
            return;
        npu_instructor::DMAStream *stream = ld->mutable_dma_stream();
        npu_instructor::ByteCropSubIp *crop = stream->add_sub_ips()->mutable_byte_crop();
        // Both remainders are 0 in this branch, and input and output sizes are equal, so the crop
        // starts out passing whole lines.
        crop->set_bubble_bytes(static_cast<int32_t>(a % 16));
        crop->set_stride(step % 16);
        crop->set_line_num(d.times_size() ? d.times(0) : 0);
        crop->set_input_valid_bytes(d.subsize());
        crop->set_output_valid_bytes(d.subsize());
        // The new element can only be appended, so adjacent swaps carry it to the front and keep
        // the others in order: A, B, C, new becomes new, A, B, C after three swaps.
        for (int i = stream->sub_ips_size() - 1; i > 0; --i)
            stream->mutable_sub_ips()->SwapElements(i, i - 1);
    } else if (blocked) {
        throw_invalid_params(kModule, __LINE__, "insert_dynamic_rbyte",
                             "(insert_dynamic_rbyte) conflict!! can't insert rbyte.");
    }
    // The layer name is the key of the patch entry below, so a load without one cannot be
    // recorded.
    if (!ld->has_inputs_info() || ld->inputs_info().layer_name().empty())
        throw_invalid_params(kModule, __LINE__, "insert_dynamic_rbyte",
                             "(insert_dynamic_rbyte) conflict!! ld cmd has no inputs_info.layer_name.");
    add_patch_entry(static_cast<int>(PatchKind::DmaRbyte), ld->inputs_info().layer_name(), cmd.eu_idx(), dma_idx);
}

// Sends a command to the handler for its kind and unit. Callers run it before
// collect_eu_cfg_bytes, so the values appended here are in the command when its configuration is
// built. It may change the command as well as the patch lists.
void SimPar::runtime_vars_process(npu_instructor::Cmd &cmd)
{
    const uint32_t *n = m_eu_group->cmd_counts;
    // Units 0 and 1 share one index, unit 2 has its own, and units 3 and 4 share another, the same
    // split as the three lists in append_cfg. Counts of 3, 2, 4, 1, 5 give indices 5, 4 and 6.
    const int conv_idx = static_cast<int>(n[0] + n[1]);
    const int wb_idx = static_cast<int>(n[2]);
    const int dma_idx = static_cast<int>(n[3] + n[4]);
    const int eu = cmd.eu_idx();
    if (cmd.cmd_case() == npu_instructor::Cmd::kSync) {
        // One call makes at most one entry of each wait kind for one waited unit; execute_sync
        // splits longer syncs to meet this rule.
        if (cmd.sync().sync_eus_size() != 1)
            throw_invalid_params(kModule, __LINE__, kFunc,
                                 "a sync must have exactly one sync_eus entry, command %d on EU %d has %d", cmd.id(), eu,
                                 cmd.sync().sync_eus_size());
        const npu_instructor::SyncEU &e = cmd.sync().sync_eus(0);
        if ((eu == 3 || eu == 4) && (e.eu_idx() == 8 || e.eu_idx() == 9)) {
            add_patch_entry(static_cast<int>(PatchKind::WaitIfeDone), "ife_wait", eu, dma_idx);
            // A single unit is remembered, so a later wait of this kind overwrites the earlier
            // one.
            m_ife_wait_eu = e.eu_idx();
        }
        if (e.eu_idx() >= 5 && e.eu_idx() <= 7 && eu >= 0 && eu <= 4) {
            const int idx = eu <= 1 ? conv_idx : eu == 2 ? wb_idx : dma_idx;
            add_patch_entry(static_cast<int>(PatchKind::HskOcmWaitItpEus), "hsk_ocm_wait_itp_eus", eu, idx);
            // The same pair of unit and sync id plus 1 that execute_sync stores for the handshake.
            m_itp_wait_keys.push_back({e.eu_idx(), e.sync_id() + 1});
        }
    }
    // Runs before the unit-specific handlers, so that process_stream below sees the stream with
    // the crop already in front.
    if (m_dynamic_rbyte && cmd.cmd_case() == npu_instructor::Cmd::kLd)
        insert_dynamic_rbyte(cmd, dma_idx);
    if (eu == 2 && cmd.cmd_case() == npu_instructor::Cmd::kBlend)
        process_blend(cmd, wb_idx);
    if (eu == 2 && cmd.cmd_case() == npu_instructor::Cmd::kWarp)
        process_warp(cmd, wb_idx);
    if (eu != 3 && eu != 4)
        return;
    if (cmd.cmd_case() == npu_instructor::Cmd::kLd) {
        // Must come before the next line: mutable_dma_stream creates an empty stream when there is
        // none, and the has_dma_stream test inside would then pass.
        process_ld_details(cmd, dma_idx);
        process_stream(cmd.mutable_ld()->mutable_dma_stream(), eu, dma_idx);
    } else if (cmd.cmd_case() == npu_instructor::Cmd::kSt) {
        process_stream(cmd.mutable_st()->mutable_dma_stream(), eu, dma_idx);
    } else if (cmd.cmd_case() == npu_instructor::Cmd::kMv) {
        process_stream(cmd.mutable_mv()->mutable_dma_stream(), eu, dma_idx);
    }
}

// Handles one serialized command without the queues, waits and checks of run_serial, and returns
// the words of its configuration. The command lives just for this call; what outlasts it is the
// patch state in the members.
std::vector<uint32_t> SimPar::process_single_cmd(const std::string &cmd_bytes)
{
    // Set before any processing and not reset here, so it stays set on this object after the call.
    m_single_cmd = 1;
    npu_instructor::Cmd cmd;
    if (!cmd.ParseFromString(cmd_bytes))
        throw_invalid_params(kModule, __LINE__, "process_single_cmd", "the bytes (%zu) do not parse as a Cmd",
                             cmd_bytes.size());
    runtime_vars_process(cmd);
    return collect_eu_cfg_bytes(*m_eu_group, cmd);
}
