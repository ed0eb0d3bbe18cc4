// The NR inference: seventeen model types, whose rows say which frames a
// task must give; the tensors' names say what each buffer receives (frames,
// condition levels, HAAR, handshake, affine and YDRC tensors).
#include <cstring>
#include <initializer_list>

#include "algo_inner.h"
#include "kit_log.h"
#include "rtv_inner.h"

namespace kz_ai_kit {

namespace {

// Checks an NR task against its model type, fills one buffer per model tensor, then runs the
// model. Both entry points lead to nr(), which validates the task, loads the HAAR data, walks the
// inputs and then the outputs, and stops at the first refusal, before anything runs. The nr_call
// record ties the task to the algo_call record, whose tensor descriptions, input buffers and byte
// vectors share one index. Tensors built from parameters are handed the byte vector of their
// index, while frames and condition levels are bound without one.
const char *const kFunc = "KZ_AI_KIT_NR_Async_Inference";

// The run of blanks in the two blend lines.
#define BLANKS33 "                                 "
// The size of a string literal counts its terminating zero, so 33 blanks give 34. The macro is
// joined to its neighbours as adjacent literals, so a changed count would silently alter the text
// of both blend lines.
static_assert(sizeof(BLANKS33) == 34, "33 blanks");

// A model-type row: the name in its line, the previous frames needed (0, 1
// or 2) and the output rule (0 any, 1 at least 2, 2 exactly 1).
struct nr_row {
    // Compared with the model type held by the handle. A type without a row is refused before any
    // tensor is looked at.
    uint32_t type;
    const char *name;
    // With 0 the previous frames are not checked at all, so their pointer may be null and their
    // count zero.
    uint32_t previous;
    // Applies to the number of outputs the model has, not to the number of output frames in the
    // task.
    int outputs;
};
// A row alone does not make a new type work: condition() and affine() hold their own lists of
// accepted types, and their error lines spell those lists out as text. Types 46 and 47 share a
// name, so a refusal line for one reads the same as for the other.
const nr_row kRows[] = {
    {1, "FAKE_SDRNCNR", 1, 0},
    {4, "SDR_HAAR", 1, 1},
    {5, "DUMMY_NR", 0, 0},
    {6, "PYRAMID_NR", 2, 1},
    {11, "EIS_NR", 1, 1},
    {16, "CONDITIONAL_NR", 1, 0},
    {22, "CONDITIONAL_NR_HAAR_SHRINKAGE", 1, 1},
    {23, "NR_HAAR_SHRINKAGE_OCM_HSK", 1, 1},
    {28, "SDR_HAAR_OFFSET", 1, 0},
    {29, "SDR_HAAR_AFFINE", 1, 1},
    {32, "SDRNR_HAAR_AFFINE_4_OFFSET", 1, 0},
    {34, "SDR_AFFINE", 1, 2},
    {35, "SDRNR_AFFINE_4_OFFSET", 1, 2},
    {40, "SDRNR_AFFINE_4_OFFSET_DRC", 1, 2},
    {42, "SDRNR_AFFINE_DRC", 1, 2},
    {46, "SDRNR_AFFINE REFMASK", 2, 1},
    {47, "SDRNR_AFFINE REFMASK", 2, 1},
    {48, "DUMMY_NR_DRC", 0, 0},
};

// Finds the row of the type and tests the task's frame counts and pointers together with the
// model's output count. For type 4, for example, the task must give one current and one previous
// frame, and the model must have at least two outputs. The output frames of the task are printed
// here but not tested; they are bound later by nr_call::outputs().
bool check_nr_model(const KZ_AI_KIT_NR_Task &t, uint32_t type, uint32_t outputs) {
    const char *const func = "_check_nr_model";
    for (const nr_row &r : kRows) {
        if (r.type != type)
            continue;
        // A count without a pointer, or a pointer with a count of zero, fails just as a missing
        // frame does.
        bool ok = t.nCurrentNum >= 1 && t.pCurrent;
        if (r.previous)
            ok = ok && t.nPreviousNum >= r.previous && t.pPrevious;
        if (r.outputs == 1)
            ok = ok && outputs >= 2;
        else if (r.outputs == 2)
            ok = ok && outputs == 1;
        if (!ok)
            algo_error(func, "Invalid NR task for %s, current[%p] size %d, previous[%p] size %d, output[%p] size %d",
                       r.name, static_cast<const void *>(t.pCurrent), static_cast<int>(t.nCurrentNum),
                       static_cast<const void *>(t.pPrevious), static_cast<int>(t.nPreviousNum),
                       static_cast<const void *>(t.pOutput), static_cast<int>(t.nOutputNum));
        return ok;
    }
    algo_error(func,
               "Unsupported NR task for mode type %d, current[%p] size %d, previous[%p] size %d, output[%p] size %d",
               static_cast<int>(type), static_cast<const void *>(t.pCurrent), static_cast<int>(t.nCurrentNum),
               static_cast<const void *>(t.pPrevious), static_cast<int>(t.nPreviousNum),
               static_cast<const void *>(t.pOutput), static_cast<int>(t.nOutputNum));
    return false;
}

// Five kinds of HAAR tensor, each known under three names. The position in the table does not
// matter, because the kind stands beside each name.
const haar_name kHaarNames[] = {
    {"user_7:haar.rtv2", HK_SHRINKAGE_COEFF},
    {"haarmode0.rtv_haar_shrinkage_coeff", HK_SHRINKAGE_COEFF},
    {"user_8:haar.rtv2", HK_SHRINKAGE_COEFF},
    {"user_7:haar.rtv3", HK_BLEND_COEFF},
    {"haarmode0.rtv_haar_blend_coeff", HK_BLEND_COEFF},
    {"user_8:haar.rtv3", HK_BLEND_COEFF},
    {"user_7:haar.rtv4", HK_STRENGTH_LUT},
    {"haarmode0.rtv_haar_strength_lut", HK_STRENGTH_LUT},
    {"user_8:haar.rtv4", HK_STRENGTH_LUT},
    {"user_7:haar.rtv6", HK_SHRINKAGE_WEIGHT},
    {"haarmode0.rtv_haar_shrinkage_weight", HK_SHRINKAGE_WEIGHT},
    {"user_8:haar.rtv6", HK_SHRINKAGE_WEIGHT},
    {"user_7:haar.rtv7", HK_OFFSET},
    {"haarmode0.rtv_haar_offset", HK_OFFSET},
    {"user_8:haar.rtv7", HK_OFFSET},
};

// Compares whole strings, so "user_8" does not match "user_8:haar" and the order of the name tests
// is free. Neither pointer may be null.
bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool one_of(uint32_t v, std::initializer_list<uint32_t> list) {
    for (uint32_t x : list)
        if (v == x)
            return true;
    return false;
}

// Writes the same value to four consecutive slots, one per channel; the caller must have room for
// all four from the given pointer.
void fill4(double *out, double v) {
    for (int c = 0; c < 4; ++c)
        out[c] = v;
}

// The call's inputs and outputs by name.
struct nr_call {
    const KZ_AI_KIT_NR_Task &t;
    // May be null. Methods that read it call no_params() first, so a model whose tensors need no
    // parameters can run without them.
    const KZ_AI_KIT_NR_Params *p;
    uint32_t type;
    algo_call &c;

    bool no_params() const {
        if (p)
            return false;
        algo_error(kFunc, "NR param is NULL");
        return true;
    }

    // A YDRC tensor by its type's size and its name (a foreign name leaves
    // the buffer cleared).
    bool ydrc(const KZ_JOINT_IOMETA_T &m, KZ_JOINT_IO_BUFFER_T &b, std::vector<uint8_t> &v) {
        // The row is picked by the distance of the tensor's type from the context type, so the
        // rows must stay in the order of the type values. The caller has already limited the type
        // to this range, which keeps the index within 0 to 3.
        static const struct {
            uint32_t size;
            const char *decompress, *compress;
        } kinds[] = {
            {88, "ydrc_decompress.rtv_ydrc_context", "ydrc_compress.rtv_ydrc_context"},
            {8, "ydrc_decompress.rtv_ydrc_offset", "ydrc_compress.rtv_ydrc_offset"},
            {144, "ydrc_decompress.rtv_ydrc_dither", "ydrc_compress.rtv_ydrc_dither"},
            {1028, "ydrc_decompress.rtv_ydrc_lut", "ydrc_compress.rtv_ydrc_lut"},
        };
        const int32_t rtv = rtv_of(m);
        const auto &k = kinds[rtv - KZ_JOINT_RTV_YDRC_CONTEXT];
        if (m.nSize != k.size)
            return false;
        const char *name = name_of(m);
        bool decompress = is(name, k.decompress);
        if (!decompress && !is(name, k.compress))
            return true;
        // Asked only once the name is known, so a tensor with a foreign name passes even when the
        // task has no parameters.
        if (no_params())
            return false;
        switch (rtv) {
        case KZ_JOINT_RTV_YDRC_CONTEXT:
            assignYdrcContextAffine(b, v, m, decompress ? p->pYdrcDecompressContext : p->pYdrcCompressContext);
            break;
        case KZ_JOINT_RTV_YDRC_OFFSET:
            assignYdrcOffsetAffine(b, v, m, decompress ? p->pYdrcDecompressOffset : p->pYdrcCompressOffset);
            break;
        case KZ_JOINT_RTV_YDRC_DITHER:
            assignYdrcDitherAffine(b, v, m, decompress ? p->pYdrcDecompressDither : p->pYdrcCompressDither);
            break;
        default: assignYdrcLutAffine(b, v, m, decompress ? p->pYdrcDecompressLut : p->pYdrcCompressLut); break;
        }
        return true;
    }

    // "cond" (2D) and "cond_mask" (3D): the handle's condition level in
    // contiguous memory.
    bool condition(const KZ_JOINT_IOMETA_T &m, KZ_JOINT_IO_BUFFER_T &b, bool three_d) {
        if (type != KZ_AI_KIT_MODEL_TYPE_CONDITIONAL_NR && type != KZ_AI_KIT_MODEL_TYPE_CONDITIONAL_NR_HAAR_SHRINKAGE) {
            algo_error(kFunc, "Model type only support CONDITIONAL_NR/CONDITIONAL_NR_HAAR_SHRINKAGE, current is %d",
                       static_cast<int>(type));
            return false;
        }
        if (no_params())
            return false;
        const uint32_t level = three_d ? p->n3DLevel : p->n2DLevel;
        const int32_t count = three_d ? c.h->levels_3d_size : c.h->levels_2d_size;
        const KZ_JOINT_IO_BUFFER_T *levels = three_d ? c.h->levels_3d : c.h->levels_2d;
        // Levels count from 0: with three levels, 0 to 2 are valid and a request for 3 is refused
        // with 2 as the maximum. The test for a count of zero or less must come first, since a
        // negative count cast to unsigned would turn into a huge limit.
        if (count <= 0 || level >= static_cast<uint32_t>(count)) {
            algo_error(kFunc,
                       three_d ? "Invalid NR params: the input condition level of 3D is %d, the max supported "
                                 "condition level is %d"
                               : "Invalid NR params: the input condition level of 2D is %d, the max supported "
                                 "condition level is %d",
                       static_cast<int>(level), static_cast<int>(count - 1));
            return false;
        }
        if (!levels) {
            algo_error(kFunc, three_d ? "No 3D condition level for CONDITIONAL_NR"
                                      : "No 2D condition level for CONDITIONAL_NR");
            return false;
        }
        const KZ_JOINT_IO_BUFFER_T &l = levels[level];
        // The level is bound whole, so its size must equal the tensor's exactly; a larger one is
        // refused too.
        if (l.nSize != m.nSize) {
            algo_error(kFunc, "Size mismatch error for %s, current input size %d, expected io meta size %d", name_of(m),
                       static_cast<int>(l.nSize), static_cast<int>(m.nSize));
            return false;
        }
        // Nothing is copied: the input shares the memory of the handle's level, so that memory
        // must stay allocated while the run uses it.
        b.phyAddr = l.phyAddr;
        b.pVirAddr = l.pVirAddr;
        b.nSize = l.nSize;
        return true;
    }

    // Builds the handshake tensor from the task's list of sync entries, 8 bytes for each. The
    // tensor's type is checked before the parameters, so a mismatch is reported even when there
    // are none.
    bool handshake(const KZ_JOINT_IOMETA_T &m, KZ_JOINT_IO_BUFFER_T &b, std::vector<uint8_t> &v) {
        const char *name = name_of(m);
        if (rtv_of(m) != KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS) {
            algo_error(kFunc, "RTV mismatch error for %s, rtv type %d (expected %d)", name, static_cast<int>(rtv_of(m)),
                       KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS);
            return false;
        }
        if (no_params())
            return false;
        const KZ_AI_KIT_SyncEus *eus = p->pHskOcmWaitItpEus;
        b.phyAddr = 0;
        b.nSize = m.nSize;
        // A missing or empty list is accepted, not refused: the buffer keeps the tensor's size but
        // has a null address.
        if (!eus || !eus->pEus || eus->nSyncEuSize == 0) {
            b.pVirAddr = nullptr;
            return true;
        }
        // Multiplied in 64 bits so that a large count cannot wrap and match by chance. In 32 bits
        // 0x20000001 entries would give 8 bytes, the size of a single entry.
        uint64_t want = static_cast<uint64_t>(eus->nSyncEuSize) * 8u;
        if (m.nSize != want) {
            algo_error(kFunc, "RTV mismatch error for %s, rtv type %d (expected %d), io meta size %d (expected %d)",
                       name, KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS, KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS,
                       static_cast<int>(m.nSize), static_cast<int>(static_cast<uint32_t>(want)));
            return false;
        }
        const uint8_t *src = reinterpret_cast<const uint8_t *>(eus->pEus);
        v.assign(src, src + m.nSize);
        // The buffer points into the vector, so the vector must not be resized or freed before the
        // run has read it.
        b.pVirAddr = v.data();
        return true;
    }

    // F(n): the n-bit full scale on the 16-bit scale; false (after its line)
    // for a width without one.
    bool full_scale(double *f) {
        // Must precede the shifts, because above 16 the shift by 16 minus the width would be
        // undefined. Ten bits give 1023 shifted left by 6, which is 65472; 16 bits give 65535 and
        // 0 bits give 0. The parameters must already be known to be present.
        if (p->nBits > 16) {
            algo_error(kFunc, "unsupported bit width %d", static_cast<int>(p->nBits));
            return false;
        }
        *f = static_cast<double>(static_cast<int32_t>(((1u << p->nBits) - 1u) << (16 - p->nBits)));
        return true;
    }

    // Works out twelve values, three groups of four channels: scale, offset and upper limit. Each
    // name has its own list of accepted model types, tested before the parameters are read;
    // put_affine() then packs the values into the buffer.
    bool affine(const KZ_JOINT_IOMETA_T &m, KZ_JOINT_IO_BUFFER_T &b, std::vector<uint8_t> &v) {
        const char *name = name_of(m);
        if (rtv_of(m) != KZ_JOINT_RTV_AFFINE || m.nSize != 96) {
            algo_error(kFunc, "RTV mismatch error for %s, rtv type %d (expected %d), io meta size %d (expected 96)",
                       name, static_cast<int>(rtv_of(m)), KZ_JOINT_RTV_AFFINE, static_cast<int>(m.nSize));
            return false;
        }
        const int t = static_cast<int>(type);
        double d[12];
        // The three offset tensors keep this scale of 1; the blend tensors overwrite it.
        fill4(d, 1.0);
        if (is(name, "inp_offset_in_affine.rtv_affine")) {
            // Type 28 takes one offset for all channels, while the other four types take one
            // offset per channel.
            bool single = type == 28, per_channel = one_of(type, {32, 35, 40, 47});
            if (!single && !per_channel) {
                algo_error(kFunc, "Unsupported model type %d for io tensor %s", t, name);
                return false;
            }
            if (no_params())
                return false;
            if (single) {
                double f;
                if (!full_scale(&f))
                    return false;
                double o = static_cast<double>(p->nOffset[0]);
                // Subtracting from 0.0 keeps a zero offset at positive zero, where a plain
                // negation would give negative zero.
                fill4(d + 4, 0.0 - o);
                // The limit moves down with the offset, so a full-scale input lands exactly on it.
                // With 10 bits and an offset of 64 the offset group is -64 and the limit is 65472
                // - 64 = 65408.
                fill4(d + 8, f - o);
            } else {
                for (int ch = 0; ch < 4; ++ch)
                    d[4 + ch] = 0.0 - static_cast<double>(p->nChannelOffset[ch]);
                // The limit is fixed here, so the bit width is neither read nor checked in this
                // case.
                fill4(d + 8, 65535.0);
            }
        } else if (is(name, "prev_offset_out_affine.rtv_affine")) {
            if (!one_of(type, {28, 32, 35, 40, 42, 47})) {
                algo_error(
                    kFunc,
                    "Model type only support SDR_HAAR_OFFSET, SDRNR_HAAR_AFFINE_4_OFFSET SDRNR_AFFINE_4_OFFSET_DRC "
                    "SDRNR_AFFINE_DRC and SDRNR_AFFINE_4_OFFSET, current is %d",
                    t);
                return false;
            }
            if (no_params())
                return false;
            double f;
            if (!full_scale(&f))
                return false;
            // The second offset is taken off the previous output here and added back by the output
            // tensor below, so both must read the same element.
            double o = static_cast<double>(p->nOffset[1]);
            fill4(d + 4, 0.0 - o);
            fill4(d + 8, f - o);
        } else if (is(name, "output_offset_out_affine.rtv_affine")) {
            if (!one_of(type, {28, 32, 35, 47})) {
                algo_error(
                    kFunc,
                    "Model type only support SDR_HAAR_OFFSET, SDRNR_HAAR_AFFINE_4_OFFSET and SDRNR_AFFINE_4_OFFSET, "
                    "SDRNR_AFFINE_4_OFFSET_REFMASK, current is %d",
                    t);
                return false;
            }
            if (no_params())
                return false;
            fill4(d + 4, static_cast<double>(p->nOffset[1]));
            fill4(d + 8, 65535.0);
        } else {
            // The caller passes only five names, so whatever reaches this branch is one of the two
            // blend tensors, and a name that is not the 2D one is the 3D one.
            bool two_d = is(name, "blend2d_rtv.rtv_affine");
            if (!one_of(type, {29, 32, 34, 35, 40, 42, 46, 47})) {
                algo_error(kFunc,
                           two_d ? "Model type only support SDR_HAAR_AFFINE, SDRNR_HAAR_AFFINE_4_OFFSET, SDRNR_AFFINE, "
                                   "SDRNR_AFFINE_DRC SDRNR_AFFINE_4_OFFSET_DRC and SDRNR_AFFINE_4_OFFSET," BLANKS33
                                   "SDRNR_AFFINE_4_OFFSET_REFMASK,SDRNR_AFFINE_REFMASK current is %d"
                                 : "Model type only support SDR_HAAR_AFFINE, SDRNR_HAAR_AFFINE_4_OFFSET, SDRNR_AFFINE, "
                                   "SDRNR_AFFINE_DRC, SDRNR_AFFINE_4_OFFSET_DRC and SDRNR_AFFINE_4_OFFSET," BLANKS33
                                   "SDRNR_AFFINE_4_OFFSET_REFMASK, SDRNR_AFFINE_REFMASK current is %d",
                           t);
                return false;
            }
            if (no_params())
                return false;
            // Three numbers are spread over the four channels: {0.5, 16, 65535} gives four scales
            // of 0.5, four offsets of 16 and four limits of 65535.
            const double *kbt = two_d ? p->fBlend2DAffineKBT : p->fBlend3DAffineKBT;
            fill4(d, kbt[0]);
            fill4(d + 4, kbt[1]);
            fill4(d + 8, kbt[2]);
        }
        put_affine(b, v, d);
        return true;
    }

    // Routes one input to the method that fills it, first by tensor type for YDRC and then by
    // name. A name that no test accepts refuses the task.
    bool input(KZ_U32 i) {
        const KZ_JOINT_IOMETA_T &m = c.info->pInputs[i];
        KZ_JOINT_IO_BUFFER_T &b = c.ins[i];
        std::vector<uint8_t> &v = c.vecs[i];
        // Must stay ahead of the log line below, which reads the colour space through this
        // pointer.
        if (!m.pExtraMeta) {
            KIT_PARAM_ERROR();
            return false;
        }
        const char *name = name_of(m);
        const int32_t rtv = rtv_of(m);
        KIT_LOG_I("rtv name %s, meta size %d, rtv type: %d, cs %d\n", name, static_cast<int>(m.nSize),
                  static_cast<int>(rtv), static_cast<int>(m.pExtraMeta->eColorSpace));
        // Relies on the YDRC type values being consecutive from context to LUT. Tested before the
        // names, so a YDRC tensor with a foreign name reaches ydrc(), which lets it pass, and not
        // the refusal at the end.
        if (rtv >= KZ_JOINT_RTV_YDRC_CONTEXT && rtv <= KZ_JOINT_RTV_YDRC_LUT)
            return ydrc(m, b, v);
        const frame_group cur{t.nCurrentNum, t.pCurrent}, prev{t.nPreviousNum, t.pPrevious};
        const char *const prevLine =
            "Invalid NR params: the number of previous frames is %d, the pointer to previous frame is %p";
        if (is(name, "img") || is(name, "data"))
            return bind_frame(
                kFunc, b, m, cur, 0,
                "Invalid NR params: the number of current frames is %d, the pointer to current frame is %p",
                "Size mismatch error for %s, current input size %d, expected io meta size %d");
        if (is(name, "previous_output"))
            return bind_frame(kFunc, b, m, prev, 0, prevLine,
                              "Size mismatch error for %s, previous input size %d, expected io meta size %d");
        // The low-resolution output and the reference mask below both take the second previous
        // frame, so a model can use that frame for one or the other.
        if (is(name, "previous_output_low"))
            return bind_frame(kFunc, b, m, prev, 1, prevLine,
                              "Size mismatch error for %s, previous low input size %d, expected io meta size %d");
        if (is(name, "previous_ref_mask"))
            return bind_frame(
                kFunc, b, m, prev, 1,
                "Invalid NR params: the number of previous_ref_mask frames is %d, the pointer to previous frame is %p",
                "Size mismatch error for %s, previous_ref_mask input size %d, expected io meta size %d");
        if (is(name, "cond") || is(name, "cond_mask"))
            return condition(m, b, is(name, "cond_mask"));
        // A negative kind means the name is not in the HAAR table, and the search goes on with the
        // remaining names.
        int kind = haar_kind_of(kHaarNames, sizeof kHaarNames / sizeof kHaarNames[0], name);
        if (kind >= 0)
            return fill_haar_tensor(kFunc, static_cast<haar_kind>(kind), m, c.haar, b, v);
        if (is(name, "hsk_ocm_wait_itp_eus.rtv20") || is(name, "hsk_ocm_wait_itp_eus.rtv_hsk_ocm_wait_itp_eus"))
            return handshake(m, b, v);
        if (is(name, "inp_offset_in_affine.rtv_affine") || is(name, "prev_offset_out_affine.rtv_affine") ||
            is(name, "output_offset_out_affine.rtv_affine") || is(name, "blend2d_rtv.rtv_affine") ||
            is(name, "blend3d_rtv.rtv_affine"))
            return affine(m, b, v);
        algo_error(kFunc, "Unsupported input tensor name %s, rtv type %d", name, static_cast<int>(rtv));
        return false;
    }

    // Gives each model output its frame from the task: a name of the first group takes frame 0,
    // one of the second takes frame 1. The position of an output in the model plays no part.
    bool outputs() {
        const frame_group out{t.nOutputNum, t.pOutput};
        const char *const line =
            "Invalid NR params: the number of output frames is %d, the pointer to output frame is %p";
        const char *const size = "Size mismatch error for %s, output size %d, expected io meta size %d";
        const KZ_JOINT_IO_INFO_T *info = c.info;
        // A single output takes frame 0 whatever its name, so the name lists below matter only for
        // models with several outputs.
        if (info->nOutputSize == 1)
            return bind_frame(kFunc, c.outs[0], info->pOutputs[0], out, 0, line, size);
        for (KZ_U32 j = 0; j < info->nOutputSize; ++j) {
            const KZ_JOINT_IOMETA_T &m = info->pOutputs[j];
            const char *name = name_of(m);
            uint32_t k;
            if (is(name, "user_9") || is(name, "user_8") || is(name, "user_11") || is(name, "fr_blend") ||
                is(name, "pred")) {
                k = 0;
            } else if (is(name, "user_8:haar") || is(name, "user_10") || is(name, "user_13") || is(name, "blend") ||
                       is(name, "ref_mask")) {
                k = 1;
            } else {
                algo_error(kFunc, "Unsupported output tensor name %s, io meta size %d", name,
                           static_cast<int>(m.nSize));
                return false;
            }
            // The size compared is the bound frame's.
            if (!bind_frame(kFunc, c.outs[j], m, out, k, line, size))
                return false;
        }
        return true;
    }
};

// Carries out both entry points. Each refusal ahead of the run returns the invalid-parameter code,
// and only the result of the run itself goes through map_run_result().
KZ_S32 nr(KZ_AI_KIT_NR_Task *t, KZ_AI_KIT_ASYNC_RESOURCE *resource, void **task_handle) {
    // The task may still be null at this point, so each of its fields is read behind a test.
    const ai_kit_semantic_handle_t *h = validate_task(kFunc, "NR", !t, t ? t->handle : nullptr, IO_RULE_ONE_EACH,
                                                      t ? t->nOutputNum : 0, t ? t->pOutput : nullptr);
    if (!h)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    if (!check_nr_model(*t, h->model_type, h->io_info->nOutputSize))
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    const KZ_AI_KIT_NR_Params *p = t->pNrParams;
    // Missing parameters are no error yet: the run option falls back to 0, and an input that needs
    // them refuses later.
    algo_call call(h, 1, true, p ? p->nRunOption : 0);
    // Has to come before the input loop, because the HAAR inputs are filled from the data this
    // call leaves in the record.
    call.load_haar(t->pHaarParams);
    nr_call n{*t, p, h->model_type, call};
    for (KZ_U32 i = 0; i < call.info->nInputSize; ++i)
        if (!n.input(i))
            return KZ_AI_KIT_ERR_INVALID_PARAM;
    if (!n.outputs())
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    // Placed after all the binding, so the dump sees the same input buffers as the run.
    dump_joint_inputs(call.info, call.io, kSkipLineGeneric);
    return map_run_result(call.run(resource, task_handle));
}

} // namespace

} // namespace kz_ai_kit

extern "C" {

KZ_S32 KZ_AI_KIT_NR_Async_Inference(KZ_AI_KIT_NR_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource, void **pTaskHandle) {
    return kz_ai_kit::nr(pTask, pResource, pTaskHandle);
}

// Without a resource the run is synchronous, and no task handle is given back. Error lines from
// this path still carry the name of the asynchronous function, as both share the same constant.
KZ_S32 KZ_AI_KIT_NR_Inference(KZ_AI_KIT_NR_Task *pTask) {
    return KZ_AI_KIT_NR_Async_Inference(pTask, nullptr, nullptr);
}

} // extern "C"
