// The runtime-variable buffer of the command-by-command flow: the current
// value of every open parameter, one entry per patch-table entry, turned
// into the driver's runtime-variable flatbuffer by the ISP-parameter
// converter; without a dump directory only the handshake pairs, as JSON.
#include "npu_mcodegen/sim_par.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "kz_corvane.h"
#include "npu_backend/cmodel_log.h"
#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/debug_output.h"

namespace {

const char *const kModule = "sim_par.cpp";
const char *const kFunc = "gen_runtime_var_fbs";

using Refs = std::vector<const npu_instructor::RuntimeVar *>;

// Truncation toward zero into 32 bits; values beyond the range saturate
// and NaN gives 0, so no double reaches an undefined conversion.
int32_t to_int(double v)
{
    // NaN has to go first: it compares false with both limits below and would otherwise reach the
    // cast.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The unsigned counterpart of to_int: -3.7 gives 0, 5.9 gives 5 and 5e9 gives 4294967295.
uint32_t to_uint(double v)
{
    if (std::isnan(v) || v <= 0.0)
        return 0;
    if (v >= 4294967295.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// The entry's name into the converter's char[64], terminator included;
// names that would not fit are refused by the list's own check.
void copy_name(char (&dst)[KZ_CORVANE_NAME_LEN], const std::string &name)
{
    // Zeroing the whole array first supplies the terminator, since the copy brings the characters
    // alone. The copy has no bound of its own, so the length must have been checked before.
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, name.data(), name.size());
}

// Refuses names of 64 characters or more, which leaves room for the terminator. `line` is the
// caller's, so the fatal message points at the list being read.
void check_name(const std::string &name, const char *list, size_t i, int line)
{
    if (name.size() < KZ_CORVANE_NAME_LEN)
        return;
    const std::string cond = string_format("m_patch_table.%s[i].runtime_var_name.size() <= %d", list,
                                           KZ_CORVANE_NAME_LEN - 1);
    std::printf("%s[%zu] name of %zu characters\n", list, i, name.size());
    cmodel_fatal(cond.c_str(), kModule, kFunc, line);
}

// A variable must hold exactly the values its record field holds (`want`),
// or at least one for a field that takes value 0 (`want` 0).
const npu_instructor::RuntimeVar &value_of(const Refs &refs, size_t at, int want, const char *field,
                                           const std::string &entry)
{
    // References are found by position, so an entry with too few of them is reported by the field
    // it lacks; `at` is zero-based and the message counts from one.
    if (at >= refs.size())
        throw_invalid_params(kModule, __LINE__, kFunc, "runtime var entry %s holds %zu references, %s is the %zu-th",
                             entry.c_str(), refs.size(), field, at + 1);
    const npu_instructor::RuntimeVar &r = *refs[at];
    const int have = r.values_size();
    // With `want` 0 a variable may hold more than one value and the extra ones are ignored; with
    // `want` 4, both 3 and 5 values are refused.
    if ((want == 0 && have < 1) || (want > 0 && have != want))
        throw_invalid_params(kModule, __LINE__, kFunc, "runtime var %s (%s of %s) holds %d values, the field holds %d",
                             r.name().c_str(), field, entry.c_str(), have, want == 0 ? 1 : want);
    // This refers to the variable itself, not into `refs`, so it stays valid after a caller's
    // temporary list is gone.
    return r;
}

// Converts values from .. from + n - 1 and then casts them to the field's element type. Neither
// the variable's length nor the room in `dst` is checked here; callers pass the variable through
// value_of first.
template <typename T, typename F> void fill(T *dst, const npu_instructor::RuntimeVar &r, int from, int n, F conv)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<T>(conv(r.values(from + i)));
}

// Lets double fields go through the same `fill` as the converted ones, with the value unchanged.
double as_double(double v) { return v; }

} // namespace

// Runs in three stages: fill one vector of C records per taken list, hang the vectors on a single
// parameter struct, then convert that and store the result. The records are built before the dump
// directory is looked at, so a malformed entry fails even in a run that stores no binary buffer.
void SimPar::gen_runtime_var_fbs()
{
    Tarnwick::patch_table_t &pt = m_patch_table;
    // Lists 7 and 8 carry each other's flags; either flag takes both.
    auto taken = [&](int slot) {
        const bool flag = slot == Tarnwick::RTV_WARP_BLOCK || slot == Tarnwick::RTV_LD_DETAILS
                              ? pt.present[Tarnwick::RTV_WARP_BLOCK] || pt.present[Tarnwick::RTV_LD_DETAILS]
                              : pt.present[slot] != 0;
        // A flagged list without entries is passed over quietly; the handshake list further down
        // does its own test and treats that case as fatal.
        return flag && !pt.vars[slot].empty();
    };
    // Looks up the stored references by request kind, then by name. The result refers into
    // m_patch_rtvs, so that map must not change while it is in use.
    auto refs_of = [&](int kind, const std::string &name) -> const Refs & {
        const auto k = m_patch_rtvs.find(kind);
        if (k != m_patch_rtvs.end()) {
            const auto n = k->second.find(name);
            if (n != k->second.end())
                return n->second;
        }
        throw_invalid_params(kModule, __LINE__, kFunc, "no runtime variables stored for entry %s of request kind %d",
                             name.c_str(), kind);
    };

    // These vectors own the records until the function ends. The parameter struct takes raw
    // pointers into them, so none may grow once its address has been taken.
    std::vector<KZ_CORVANE_Affine> affine;
    std::vector<KZ_CORVANE_WbSrcRatio> src;
    std::vector<KZ_CORVANE_WbMaskRatio> mask;
    std::vector<KZ_CORVANE_WbClip> clip;
    std::vector<KZ_CORVANE_YdrcContext> ctx;
    std::vector<KZ_CORVANE_YdrcOffset> off;
    std::vector<KZ_CORVANE_YdrcDither> dither;
    std::vector<KZ_CORVANE_YdrcLut> lut;
    std::vector<KZ_CORVANE_WaitIfeDone> wait;
    std::vector<KZ_CORVANE_HaarCoeff> shrink_coeff, blend_coeff;
    std::vector<KZ_CORVANE_HaarStrengthLut> ftz;
    std::vector<KZ_CORVANE_HaarWeight> shrink_weight, blend_weight;
    std::vector<KZ_CORVANE_HaarOffset> haar_off;
    std::vector<KZ_CORVANE_WarpMat33> mat33;
    std::vector<KZ_CORVANE_ParamBlock> block;
    std::vector<KZ_CORVANE_ParamWords> words;
    std::vector<KZ_CORVANE_HskOcmWaitItpEus> hsk;
    std::vector<KZ_CORVANE_SyncEuPair> hsk_pairs;

    // Every entry of a taken list, in list order; `make` fills one record.
    auto each = [&](int slot, const char *list, auto &out, auto make) {
        // An untaken list leaves its vector empty, which later becomes a count of 0 and a null
        // pointer.
        if (!taken(slot))
            return;
        const std::vector<Tarnwick::runtime_var_t> &vars = pt.vars[slot];
        // The full size is set once, so `e` is not moved while `make` fills it.
        out.resize(vars.size());
        for (size_t i = 0; i < vars.size(); ++i) {
            check_name(vars[i].runtime_var_name, list, i, __LINE__);
            auto &e = out[i];
            // Fields that `make` leaves out must read as 0, such as the unused affine channels or
            // the dither values when dithering is off.
            std::memset(&e, 0, sizeof e);
            make(e, vars[i].runtime_var_name, i);
            copy_name(e.name, vars[i].runtime_var_name);
        }
    };
    // The length of affine_k decides the channel count for all three variables. With 3 values in
    // affine_k, affine_b and affine_th must also hold exactly 3, and the fourth channel stays 0.
    each(Tarnwick::RTV_AFFINE, "affine_vec", affine, [&](KZ_CORVANE_Affine &e, const std::string &n, size_t i) {
        const Refs &r = refs_of(static_cast<int>(PatchKind::Affine), n);
        if (r.empty())
            throw_invalid_params(kModule, __LINE__, kFunc, "runtime var entry %s holds no references", n.c_str());
        // `fill` writes as many values as the variable holds, so the limit of four has to be
        // enforced before the first call.
        if (r[0]->values_size() > 4) {
            std::printf("affine_k %s holds %d values\n", r[0]->name().c_str(), r[0]->values_size());
            cmodel_fatal("cmd_rtvs[0]->values_size() <= 4", kModule, kFunc, __LINE__);
        }
        const int k = r[0]->values_size();
        // An empty affine_k passes `want` 0, which demands at least one value, so value_of throws
        // instead of emitting an entry without channels.
        fill(e.scale, value_of(r, 0, k == 0 ? 0 : k, "affine_k", n), 0, k, as_double);
        fill(e.offset, value_of(r, 1, k == 0 ? 0 : k, "affine_b", n), 0, k, as_double);
        fill(e.clip, value_of(r, 2, k == 0 ? 0 : k, "affine_th", n), 0, k, to_uint);
        // The entry's position in its patch-table list, which ties the record back to that entry.
        e.index = static_cast<int32_t>(i);
    });
    each(Tarnwick::RTV_SRC_RATIO, "src_ratio_vec", src, [&](KZ_CORVANE_WbSrcRatio &e, const std::string &n, size_t i) {
        const Refs &r = refs_of(static_cast<int>(PatchKind::SrcRatio), n);
        e.scale0 = value_of(r, 0, 0, "src_ratio0", n).values(0);
        e.scale1 = value_of(r, 1, 0, "src_ratio1", n).values(0);
        // One variable carries both limits: values 0 to 3 are the short clip and 4 to 7 the long
        // clip.
        const npu_instructor::RuntimeVar &th = value_of(r, 2, 8, "src_th", n);
        fill(e.short_clip, th, 0, 4, to_uint);
        fill(e.long_clip, th, 4, 4, to_uint);
        e.index = static_cast<int32_t>(i);
    });
    each(Tarnwick::RTV_MASK_RATIO, "mask_ratio_vec", mask,
         [&](KZ_CORVANE_WbMaskRatio &e, const std::string &n, size_t i) {
             const Refs &r = refs_of(static_cast<int>(PatchKind::MaskRatio), n);
             e.w0 = value_of(r, 0, 0, "mask_ratio0", n).values(0);
             e.w1 = value_of(r, 1, 0, "mask_ratio1", n).values(0);
             e.index = static_cast<int32_t>(i);
         });
    each(Tarnwick::RTV_WB_CLIP, "wb_clip_vec", clip, [&](KZ_CORVANE_WbClip &e, const std::string &n, size_t i) {
        // Eight values in one variable again: the lower limits come first, then the upper ones.
        const npu_instructor::RuntimeVar &v = value_of(refs_of(static_cast<int>(PatchKind::WbClip), n), 0, 8, "wbclip", n);
        fill(e.lower, v, 0, 4, to_uint);
        fill(e.upper, v, 4, 4, to_uint);
        e.index = static_cast<int32_t>(i);
    });
    each(Tarnwick::RTV_YDRC_CONTEXT, "ydrc_context_vec", ctx,
         [&](KZ_CORVANE_YdrcContext &e, const std::string &n, size_t i) {
             // The references are read by position: 0 ydrc_or_drc, 1 clip_value with four values,
             // 2 y_coeff with five, 3 y_ratio. The names passed to value_of serve the error
             // messages and do not check that the order is right.
             const Refs &r = refs_of(static_cast<int>(PatchKind::YdrcContext), n);
             e.nYdrcOrDrc = to_int(value_of(r, 0, 0, "ydrc_or_drc", n).values(0));
             fill(e.nClipValue, value_of(r, 1, 4, "clip_value", n), 0, 4, to_int);
             fill(e.fYCoeff, value_of(r, 2, 5, "y_coeff", n), 0, 5, as_double);
             e.fYRatio = value_of(r, 3, 0, "y_ratio", n).values(0);
             e.index = static_cast<int32_t>(i);
         });
    each(Tarnwick::RTV_YDRC_OFFSET, "ydrc_offset_vec", off,
         [&](KZ_CORVANE_YdrcOffset &e, const std::string &n, size_t i) {
             const Refs &r = refs_of(static_cast<int>(PatchKind::YdrcOffset), n);
             e.nPreOffset = to_int(value_of(r, 0, 0, "pre_offset", n).values(0));
             e.nPostOffset = to_int(value_of(r, 1, 0, "post_offset", n).values(0));
             e.index = static_cast<int32_t>(i);
         });
    each(Tarnwick::RTV_YDRC_DITHER, "ydrc_dither_vec", dither,
         [&](KZ_CORVANE_YdrcDither &e, const std::string &n, size_t i) {
             const Refs &r = refs_of(static_cast<int>(PatchKind::YdrcDither), n);
             e.nDitherEn = to_int(value_of(r, 0, 0, "dither_en", n).values(0));
             // dither_en 0, or dither_en's reference alone: the rest stays 0.
             if (e.nDitherEn != 0 && r.size() > 1) {
                 e.fDitherScale = value_of(r, 1, 0, "dither_scale", n).values(0);
                 fill(e.nDitherLsfr, value_of(r, 2, 8, "dither_lsfr", n), 0, 8, to_int);
                 fill(e.nDitherPmask, value_of(r, 3, 8, "dither_pmask", n), 0, 8, to_int);
             }
             e.index = static_cast<int32_t>(i);
         });
    each(Tarnwick::RTV_YDRC_LUT, "ydrc_lut_vec", lut, [&](KZ_CORVANE_YdrcLut &e, const std::string &n, size_t i) {
        fill(e.lut, value_of(refs_of(static_cast<int>(PatchKind::YdrcLut), n), 0, 257, "lut", n), 0, 257, to_int);
        e.index = static_cast<int32_t>(i);
    });
    // This record comes from m_ife_wait_eu instead of a patch-table list, so it bypasses `each`
    // and has to be zeroed and named here. There is at most one.
    if (m_ife_wait_eu != 0) {
        KZ_CORVANE_WaitIfeDone e;
        std::memset(&e, 0, sizeof e);
        copy_name(e.name, "IFE0");
        wait.push_back(e);
    }
    // Builds the filler shared by both coefficient lists, which differ in request kind and field
    // names. Those parameters are captured by value because the returned lambda runs after this
    // call has ended.
    auto coeff = [&](int kind, const char *kp, const char *bg) {
        return [&, kind, kp, bg](KZ_CORVANE_HaarCoeff &e, const std::string &n, size_t i) {
            const Refs &r = refs_of(kind, n);
            fill(e.lower, value_of(r, 0, 4, kp, n), 0, 4, to_uint);
            fill(e.upper, value_of(r, 1, 4, bg, n), 0, 4, to_uint);
            e.index = static_cast<int32_t>(i);
        };
    };
    each(Tarnwick::RTV_HAAR_SHRINKAGE_COEFF, "haar_shrinkage_coeff_vec", shrink_coeff,
         coeff(static_cast<int>(PatchKind::HaarCoef1), "kp", "bg"));
    each(Tarnwick::RTV_HAAR_BLEND_COEFF, "haar_blend_coeff_vec", blend_coeff,
         coeff(static_cast<int>(PatchKind::HaarCoef2), "kp_sp", "bg_sp"));
    each(Tarnwick::RTV_HAAR_FTZ, "haar_ftz_vec", ftz, [&](KZ_CORVANE_HaarStrengthLut &e, const std::string &n, size_t i) {
        fill(e.lut, value_of(refs_of(static_cast<int>(PatchKind::HaarFtz), n), 0, 128, "ftz", n), 0, 128, to_uint);
        e.index = static_cast<int32_t>(i);
    });
    // The weight tables hold 256 bytes: the 128 values, then zeros.
    auto weight = [&](int kind, const char *field) {
        return [&, kind, field](KZ_CORVANE_HaarWeight &e, const std::string &n, size_t i) {
            fill(e.weight, value_of(refs_of(kind, n), 0, 128, field, n), 0, 128, to_uint);
            e.index = static_cast<int32_t>(i);
        };
    };
    // The numbering is crossed compared with the coefficients: shrinkage takes HaarCoef1 but
    // HaarWeights2, and blend takes HaarCoef2 but HaarWeights1. Pairing them by number would swap
    // the two weight tables without an error, as both hold 128 values.
    each(Tarnwick::RTV_HAAR_SHRINKAGE_WEIGHT, "haar_shrinkage_weight_vec", shrink_weight,
         weight(static_cast<int>(PatchKind::HaarWeights2), "shrinkage_weight"));
    each(Tarnwick::RTV_HAAR_BLEND_WEIGHT, "haar_blend_weight_vec", blend_weight,
         weight(static_cast<int>(PatchKind::HaarWeights1), "blend_weight"));
    each(Tarnwick::RTV_HAAR_OFFSET, "haar_offset_vec", haar_off,
         [&](KZ_CORVANE_HaarOffset &e, const std::string &n, size_t i) {
             e.value = to_uint(value_of(refs_of(static_cast<int>(PatchKind::HaarOffset), n), 0, 0, "offset", n).values(0));
             e.index = static_cast<int32_t>(i);
         });
    each(Tarnwick::RTV_WARP_MAT33, "warp_mat33_vec", mat33, [&](KZ_CORVANE_WarpMat33 &e, const std::string &n, size_t i) {
        fill(e.matrix, value_of(refs_of(static_cast<int>(PatchKind::WarpMat33), n), 0, 9, "mat33", n), 0, 9, as_double);
        e.index = static_cast<int32_t>(i);
    });
    each(Tarnwick::RTV_WARP_BLOCK, "warp_block_vec", block, [&](KZ_CORVANE_ParamBlock &e, const std::string &n, size_t i) {
        // All warp blocks share one flat list with four references per entry, taken by position
        // and not by name. Entry 2 uses references 8 to 11, so the list must hold at least 12.
        if (4 * i + 4 > m_warp_block_list.size())
            throw_invalid_params(kModule, __LINE__, kFunc,
                                 "warp block entry %zu (%s) has no block: the list holds %zu references", i, n.c_str(),
                                 m_warp_block_list.size());
        // Copying the four pointers into a list of their own lets value_of count from 0 and report
        // positions within the block.
        const Refs r(m_warp_block_list.begin() + static_cast<long>(4 * i),
                     m_warp_block_list.begin() + static_cast<long>(4 * i + 4));
        fill(e.values, value_of(r, 0, 4, "src_tile", n), 0, 4, to_uint);
        e.a = to_uint(value_of(r, 1, 0, "step", n).values(0));
        e.b = to_uint(value_of(r, 2, 0, "subsize", n).values(0));
        e.c = to_uint(value_of(r, 3, 0, "times", n).values(0));
        // `d` takes the entry's position, the role that `index` has in the other records.
        e.d = static_cast<uint32_t>(i);
    });
    each(Tarnwick::RTV_LD_DETAILS, "ld_details_vec", words, [&](KZ_CORVANE_ParamWords &e, const std::string &n, size_t i) {
        // The entries all belong to one layer, so the lookup uses m_ld_detail_layer; the entry's
        // own name goes into the record and the messages. Nine references make one entry: entry 1
        // uses 9 to 17 and needs at least 18.
        const std::string &layer = m_ld_detail_layer;
        const Refs &all = refs_of(static_cast<int>(PatchKind::LdDetails), layer);
        if (9 * i + 9 > all.size())
            throw_invalid_params(kModule, __LINE__, kFunc,
                                 "ld details entry %zu (%s) has no block of nine references: layer %s holds %zu", i,
                                 n.c_str(), layer.c_str(), all.size());
        // An entry draws on three sources that must agree: its nine references, a line-geometry
        // record at the same position, and the layer's DDR range.
        const auto geo = m_ld_detail_rtvs.find(layer);
        if (geo == m_ld_detail_rtvs.end() || i >= geo->second.size())
            throw_invalid_params(kModule, __LINE__, kFunc, "ld details entry %zu (%s) has no line-geometry record", i,
                                 n.c_str());
        const auto in = m_input_feat_addrs.find(layer);
        if (in == m_input_feat_addrs.end())
            throw_invalid_params(kModule, __LINE__, kFunc, "ld details layer %s is no input feature", layer.c_str());
        const Refs r(all.begin() + static_cast<long>(9 * i), all.begin() + static_cast<long>(9 * i + 9));
        // These follow the order of the stored references, where "to times" stands before "to
        // subsize" while the "from" group has subsize first.
        static const char *const names[9] = {"addr",    "from step", "from subsize", "from times",  "to step",
                                             "to times", "to subsize", "bayer_width", "bayer_height"};
        uint32_t v[9];
        for (int k = 0; k < 9; ++k)
            v[k] = to_uint(value_of(r, static_cast<size_t>(k), 0, names[k], n).values(0));
        // Replaces the address by its offset from the start of the layer's input range. With a
        // start of 4096, address 4608 gives 512. The subtraction is done in double, so an address
        // below the start is clamped to 0 and does not wrap.
        v[0] = to_uint(r[0]->values(0) - static_cast<double>(in->second.first));
        // A copy, so that it can be renamed for value_of's error message without touching the
        // stored record. `g` refers to `q`, which lives until the record is complete.
        npu_instructor::RuntimeVar q = geo->second[i];
        q.set_name("line geometry of " + n);
        const Refs qr{&q};
        const npu_instructor::RuntimeVar &g = value_of(qr, 0, 4, "geometry", n);
        // The word order differs from the reference order: the Bayer width and height, v[7] and
        // v[8], move ahead of the "to" group, and v[6] comes before v[5] so that both groups read
        // step, subsize, times. The four geometry values and the entry's position close the
        // record.
        const uint32_t w[15] = {v[0], 1, v[1], v[2], v[3], v[7], v[8], v[4], v[6], v[5],
                                to_uint(g.values(0)), to_uint(g.values(1)), to_uint(g.values(2)),
                                to_uint(g.values(3)), static_cast<uint32_t>(i)};
        std::memcpy(e.w, w, sizeof w);
    });

    nlohmann::json pairs_json = nlohmann::json::object();
    // Tested by its flag alone, not through `taken`, so that a flagged list without entries is
    // caught as fatal.
    if (pt.present[Tarnwick::RTV_HSK_OCM_WAIT_ITP_EUS]) {
        const std::vector<Tarnwick::runtime_var_t> &vars = pt.vars[Tarnwick::RTV_HSK_OCM_WAIT_ITP_EUS];
        if (vars.empty())
            cmodel_fatal("m_patch_table.hsk_ocm_wait_itp_eus_vec.size() > 0", kModule, kFunc, __LINE__);
        const Tarnwick::runtime_var_t &v0 = vars[0];
        if (v0.runtime_var_name.size() >= KZ_CORVANE_NAME_LEN)
            cmodel_fatal("m_patch_table.hsk_ocm_wait_itp_eus_vec[0].runtime_var_name.size() <= 63", kModule, kFunc,
                         __LINE__);
        // The pairs follow the order in which the waits were recorded, and entry 0 alone sets how
        // many there are. Extra recorded waits are ignored; too few would index past the end of
        // the keys.
        if (m_itp_wait_keys.size() < v0.refs.size())
            throw_invalid_params(kModule, __LINE__, kFunc,
                                 "hsk_ocm_wait_itp_eus holds %zu pairs but %zu waits were recorded", v0.refs.size(),
                                 m_itp_wait_keys.size());
        nlohmann::json list = nlohmann::json::array();
        for (size_t j = 0; j < v0.refs.size(); ++j) {
            const std::pair<int, int> &key = m_itp_wait_keys[j];
            // Both parts of the key are packed into one integer: {3, 2} looks up 3 + 256 * 2 =
            // 515. This stays unambiguous while the first part lies in 0 to 255. A wait without a
            // recorded sync yields the pair {0, 0}, which keeps the later pairs in position.
            const auto it = m_itp_sync.find(key.first + 256 * key.second);
            const std::pair<int, int> p = it == m_itp_sync.end() ? std::pair<int, int>{0, 0} : it->second;
            hsk_pairs.push_back({static_cast<uint32_t>(p.first), static_cast<uint32_t>(p.second)});
            list.push_back({{"eu_idx", p.first}, {"job_id", p.second}});
        }
        KZ_CORVANE_HskOcmWaitItpEus e;
        std::memset(&e, 0, sizeof e);
        e.nPairs = static_cast<uint32_t>(hsk_pairs.size());
        // Taken after the loop because push_back may move the storage; hsk_pairs must not grow
        // from here until the conversion is done.
        e.pairs = hsk_pairs.data();
        copy_name(e.name, v0.runtime_var_name);
        hsk.push_back(e);
        pairs_json["rtv_hsk_ocm_wait_itp_eus"] = list;
    }

    // Without a dump directory the function ends here: the handshake pairs go to a JSON file in
    // the working directory if there are any, and the converter is not called.
    if (m_dir_path.empty()) {
        if (!pairs_json.empty()) {
            // Written whole into a new file that then replaces the old one.
            const std::string text = pairs_json.dump(4);
            const std::string path = "hsk_ocm_wait_itp_rtv.json";
            const std::string tmp = path + ".tmp";
            store_bin_file(tmp, reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()));
            // If the replacement fails, the temporary file is removed before the throw, so no
            // partial result is left beside the old one.
            if (std::rename(tmp.c_str(), path.c_str()) != 0) {
                std::remove(tmp.c_str());
                throw_invalid_params(kModule, __LINE__, kFunc, "cannot replace %s", path.c_str());
            }
        }
        return;
    }
    static const int kBufferLists[] = {
        Tarnwick::RTV_AFFINE,       Tarnwick::RTV_SRC_RATIO,    Tarnwick::RTV_WB_CLIP,
        Tarnwick::RTV_MASK_RATIO,   Tarnwick::RTV_YDRC_CONTEXT, Tarnwick::RTV_YDRC_OFFSET,
        Tarnwick::RTV_YDRC_DITHER,  Tarnwick::RTV_YDRC_LUT,     Tarnwick::RTV_HAAR_SHRINKAGE_COEFF,
        Tarnwick::RTV_HAAR_BLEND_COEFF, Tarnwick::RTV_HAAR_FTZ, Tarnwick::RTV_HAAR_BLEND_WEIGHT,
        Tarnwick::RTV_HAAR_SHRINKAGE_WEIGHT, Tarnwick::RTV_HAAR_OFFSET, Tarnwick::RTV_HSK_OCM_WAIT_ITP_EUS,
        Tarnwick::RTV_WARP_BLOCK,   Tarnwick::RTV_LD_DETAILS,   Tarnwick::RTV_WARP_MAT33};
    bool any = m_ife_wait_eu != 0;
    // This reads the raw flags, not `taken`, so a flagged but empty list still leads to a buffer,
    // with a count of 0 for that list. If no flag is set and there is no IFE wait, no file is
    // written.
    for (int slot : kBufferLists)
        any = any || pt.present[slot] != 0;
    if (!any)
        return;

    KZ_CORVANE_NativeParams p;
    std::memset(&p, 0, sizeof p);
// Sets a list's count and pointer together so that they cannot disagree. An empty vector is given
// an explicit null because data() may return something else. The macro expands to two statements,
// so it must not be the body of an unbraced `if`.
#define KZ_LIST(field, vec)                                 \
    p.field##_count = static_cast<uint32_t>((vec).size()); \
    p.field = (vec).empty() ? nullptr : (vec).data()
    KZ_LIST(affine, affine);
    KZ_LIST(wb_clip, clip);
    KZ_LIST(wb_mask_ratio, mask);
    KZ_LIST(wb_src_ratio, src);
    KZ_LIST(warp_mat33, mat33);
    KZ_LIST(ydrc_context, ctx);
    KZ_LIST(ydrc_offset, off);
    KZ_LIST(ydrc_dither, dither);
    KZ_LIST(ydrc_lut, lut);
    KZ_LIST(wait_ife_done, wait);
    KZ_LIST(haar_shrinkage_coeff, shrink_coeff);
    KZ_LIST(haar_blend_coeff, blend_coeff);
    KZ_LIST(haar_strength_lut, ftz);
    KZ_LIST(haar_blend_weight, blend_weight);
    KZ_LIST(haar_shrinkage_weight, shrink_weight);
    KZ_LIST(haar_offset, haar_off);
    KZ_LIST(hsk_ocm_wait_itp_eus, hsk);
    KZ_LIST(param_block, block);
    KZ_LIST(param_words, words);
#undef KZ_LIST
    p.version = KZ_CORVANE_VERSION;
    void *out = nullptr;
    int size = 0;
    const int rc = KZ_CORVANE_ConvertNativeParams(&p, &out, &size);
    // Negative codes mean failure; `out` is neither stored nor taken over in that case.
    if (rc < 0) {
        std::printf("convert error: %d\n", rc);
        std::fflush(stdout);
        cmodel_fatal("false", kModule, kFunc, __LINE__);
    }
    // The converter's buffer is released with free. Taking ownership before the write also
    // releases it if store_bin_file throws.
    std::unique_ptr<void, decltype(&std::free)> owned(out, &std::free);
    store_bin_file(m_dir_path + "/runtime_var/interpreter_runtime_var_fbs.bin", static_cast<const uint8_t *>(out),
                   static_cast<uint32_t>(size));
}

// With a dump directory the dumps and the patch table are written first, so they are already on
// disk if an entry is refused while the runtime-variable buffer is built.
void SimPar::gen_outputs()
{
    if (!m_dir_path.empty()) {
        // In single-command mode the addresses are planned here, ahead of the dumps.
        if (m_single_cmd)
            plan_addresses();
        dump_inputs();
        // `m_dump` gates the constant-parameter JSON alone; the other files depend on the
        // directory being set.
        if (m_dump)
            write_const_param_json();
        dump_outputs();
        write_patch_table_json();
    }
    // Called with or without a directory, because the handshake JSON is written precisely when
    // there is none.
    gen_runtime_var_fbs();
}
