// The runtime-variable inputs of a run into the context's parameter records
// and, through the converter, into the block the driver reads.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "joint_error.h"
#include "neu_runner.h"

namespace kz590a {
namespace joint {

namespace {

// Toward zero inside the range, saturated outside it, NaN as 0.
int32_t toS32(double v) {
    // NaN needs its own test, since it fails both comparisons below and would reach a cast that is
    // undefined for it.
    if (std::isnan(v))
        return 0;
    // Both int32_t limits are exact as doubles, so whatever passes the two tests fits the cast.
    // 3.9 gives 3, -3.9 gives -3 and 1e12 gives 2147483647.
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}
uint32_t toU32(double v) {
    // Negative values become 0 here instead of reaching a cast that is undefined for them; -0.5
    // and -7 both give 0.
    if (std::isnan(v) || v <= 0)
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// Reads the i-th double of the buffer. It does no bounds check, so the buffer size must have been
// checked by expectOne first; memcpy avoids any demand on the buffer's alignment.
double elem(const KZ_JOINT_IO_BUFFER_T *b, size_t i) {
    double d;
    std::memcpy(&d, static_cast<const uint8_t *>(b->pVirAddr) + i * sizeof(double), sizeof d);
    return d;
}

// Checks a one-variable kind of fixed buffer size.
void expectOne(const std::vector<topo::RuntimeVar> &vars, const KZ_JOINT_IO_BUFFER_T *b, uint32_t size,
               const std::string &stem) {
    // Both checks come before the caller's fixed-size copies, which take their length from the
    // same constant as the size passed here.
    check(vars.size() == 1, stem + ", got " + std::to_string(vars.size()));
    check(b->nSize == size, stem);
}

// Finds the record a variable addresses. The sign is tested before the cast, since a negative
// index would turn into a huge size_t. The pointer goes into the vector and is good until that
// vector is resized.
template <typename R> R *at(std::vector<R> &v, int32_t index, const char *kind) {
    check(index >= 0 && static_cast<size_t>(index) < v.size(), std::string("no ") + kind + " record " +
                                                                   std::to_string(index));
    return &v[static_cast<size_t>(index)];
}

// Publishes the whole record vector, not just the record written last. The list is borrowed, so
// the vector must keep its storage until the converter has read it.
template <typename R, typename L> void setList(uint32_t *count, L **list, std::vector<R> &v) {
    *count = static_cast<uint32_t>(v.size());
    *list = v.data();
}

} // namespace

// Writes each group's input into the matching record in ctx->rtv, lists the touched kinds in p,
// and lets the converter build one block from p. The records live in the context, so one that
// receives no data in this run keeps its earlier content. Returns the block with its size in
// *length, or null and 0 when the context has no records.
RtvBlock prepare_corvane_data(const std::map<std::string, std::vector<topo::RuntimeVar>> &groups,
                              const BufferMap &inputs, NEURunnerContext *ctx, uint32_t batch, uint32_t max_batch,
                              uint32_t rtv_batch, uint32_t *length) {
    *length = 0;
    RtvRecords &r = ctx->rtv;
    if (r.empty())
        return nullptr;
    KZ_CORVANE_NativeParams p;
    // A kind that no group touches keeps a zero count and a null list.
    std::memset(&p, 0, sizeof p);
    p.version = KZ_CORVANE_VERSION;
    for (const auto &g : groups) {
        const std::string &tensor = g.first;
        const std::vector<topo::RuntimeVar> &vars = g.second;
        // The group's kind is read from vars[0] below, so an empty group has to be refused first.
        check(!vars.empty(), "empty rtv group " + tensor);
        auto it = inputs.find(tensor);
        check(it != inputs.end() && it->second, "inputs can not find rtv " + tensor);
        const KZ_JOINT_IO_BUFFER_T *b = it->second;
        // An input that is present but has no address is passed over: its records stay as they are
        // and this group adds no list to p.
        if (!b->pVirAddr)
            continue;
        const uint8_t *src = static_cast<const uint8_t *>(b->pVirAddr);
        const topo::RuntimeVar &v = vars[0];
        switch (v.type) {
        case 1: {
            // max_batch is the divisor in both loops below.
            check(max_batch >= 1, "RTV WARP max batch size 0");
            // Records the loop writes: one past every position, and the
            // rtv batch that the converter reads.
            size_t needed = rtv_batch;
            uint32_t matrices = 0;
            // Dry run of the copy loop further down, so that sizes are checked before any record
            // is changed. With rtv_batch 4, max_batch 2, batch 3 and indices 0 to 3, the positions
            // are 0, 1, 4, 5 and the matrices 0, 1, 0, 0; needed becomes 6 and matrices 2.
            for (const topo::RuntimeVar &w : vars) {
                // The first index outside the rtv batch ends the group rather than being skipped.
                // The copy loop must keep the same test, or the sizes worked out here would not
                // cover its writes.
                if (w.index < 0 || static_cast<uint32_t>(w.index) >= rtv_batch)
                    break;
                uint32_t q = static_cast<uint32_t>(w.index) / max_batch, rem = static_cast<uint32_t>(w.index) % max_batch;
                size_t pos = static_cast<size_t>(rtv_batch) * q + rem;
                if (pos + 1 > needed)
                    needed = pos + 1;
                // Indices at or beyond the actual batch have no matrix of their own and reuse
                // matrix 0 of the input.
                uint32_t m = static_cast<uint32_t>(w.index) < batch ? rem : 0;
                if (m + 1 > matrices)
                    matrices = m + 1;
            }
            check(r.warp.size() >= batch, "RTV WARP short runtime var: " + std::to_string(r.warp.size()) + " vs " +
                                              std::to_string(batch));
            check(r.warp.size() >= needed, "RTV WARP short runtime var: " + std::to_string(r.warp.size()) +
                                               " vs " + std::to_string(needed));
            // A matrix is nine floats, 36 bytes; two matrices need 72. The product is formed in 64
            // bits so that it cannot wrap.
            check(static_cast<uint64_t>(b->nSize) >= static_cast<uint64_t>(matrices) * 36u,
                  "rtv_warp length mismatch");
            for (const topo::RuntimeVar &w : vars) {
                if (w.index < 0 || static_cast<uint32_t>(w.index) >= rtv_batch)
                    break;
                uint32_t q = static_cast<uint32_t>(w.index) / max_batch, rem = static_cast<uint32_t>(w.index) % max_batch;
                uint32_t m = static_cast<uint32_t>(w.index) < batch ? rem : 0;
                float f[9];
                // Copied out first because the source is plain bytes with no promised alignment
                // for float.
                std::memcpy(f, src + static_cast<size_t>(m) * 36u, sizeof f);
                KZ_CORVANE_WarpMat33 &rec = r.warp[static_cast<size_t>(rtv_batch) * q + rem];
                // Scales the matrix so that its last element becomes 1: with f[0] = 2 and f[8] = 4
                // the record gets 0.5 and 1. The division is done in float and widened afterwards.
                for (int k = 0; k < 9; ++k)
                    rec.matrix[k] = static_cast<double>(f[k] / f[8]);
            }
            // The count is rtv_batch and not the vector's size as in setList, which is why needed
            // starts from rtv_batch.
            p.warp_mat33_count = rtv_batch;
            p.warp_mat33 = r.warp.data();
            break;
        }
        case 2:
            // This kind and the other plain ones copy the input bytes unchanged into one record;
            // the size check has to come before the memcpy.
            expectOne(vars, b, 16, "rtv_haar_shrinkage_coeff length mismatch");
            std::memcpy(at(r.haar_shrinkage_coeff, v.index, "haar shrinkage coeff"), src, 16);
            setList(&p.haar_shrinkage_coeff_count, &p.haar_shrinkage_coeff, r.haar_shrinkage_coeff);
            break;
        case 3:
            expectOne(vars, b, 16, "rtv_haar_blend_coeff length mismatch");
            std::memcpy(at(r.haar_blend_coeff, v.index, "haar blend coeff"), src, 16);
            setList(&p.haar_blend_coeff_count, &p.haar_blend_coeff, r.haar_blend_coeff);
            break;
        case 4:
            expectOne(vars, b, 256, "rtv_haar_strength_lut length mismatch");
            std::memcpy(at(r.haar_strength_lut, v.index, "haar strength lut"), src, 256);
            setList(&p.haar_strength_lut_count, &p.haar_strength_lut, r.haar_strength_lut);
            break;
        case 5:
            expectOne(vars, b, 256, "rtv_haar_blend_weight length mismatch");
            std::memcpy(at(r.haar_blend_weight, v.index, "haar blend weight"), src, 256);
            setList(&p.haar_blend_weight_count, &p.haar_blend_weight, r.haar_blend_weight);
            break;
        case 6:
            expectOne(vars, b, 256, "rtv_haar_shrinkage_weight length mismatch");
            std::memcpy(at(r.haar_shrinkage_weight, v.index, "haar shrinkage weight"), src, 256);
            setList(&p.haar_shrinkage_weight_count, &p.haar_shrinkage_weight, r.haar_shrinkage_weight);
            break;
        case 7:
            expectOne(vars, b, 4, "rtv_haar_offset length mismatch");
            std::memcpy(&at(r.haar_offset, v.index, "haar offset")->value, src, 4);
            setList(&p.haar_offset_count, &p.haar_offset, r.haar_offset);
            break;
        case 8: {
            // 96 bytes are twelve doubles: four scales, four offsets, four clips.
            expectOne(vars, b, 96, "rtv_affine length mismatch");
            KZ_CORVANE_Affine *a = at(r.affine, v.index, "affine");
            for (int k = 0; k < 4; ++k) {
                a->scale[k] = elem(b, k);
                a->offset[k] = elem(b, 4 + k);
            }
            for (int k = 0; k < 4; ++k) {
                // The clip is saturated to an unsigned integer and its four bytes are stored as
                // they are, without conversion to the field's type. 255.7 is stored as the integer
                // 255.
                uint32_t u = toU32(elem(b, 8 + k));
                std::memcpy(&a->clip[k], &u, 4);
            }
            setList(&p.affine_count, &p.affine, r.affine);
            break;
        }
        case 9: {
            // 80 bytes are ten doubles: two scales, then eight clips, of which the first four go
            // to short_clip and the last four to long_clip.
            expectOne(vars, b, 80, "rtv_wb_src_ratio length mismatch");
            KZ_CORVANE_WbSrcRatio *w = at(r.wb_src_ratio, v.index, "wb src ratio");
            w->scale0 = elem(b, 0);
            w->scale1 = elem(b, 1);
            for (int k = 0; k < 8; ++k) {
                uint32_t u = toU32(elem(b, 2 + k));
                std::memcpy(k < 4 ? &w->short_clip[k] : &w->long_clip[k - 4], &u, 4);
            }
            setList(&p.wb_src_ratio_count, &p.wb_src_ratio, r.wb_src_ratio);
            break;
        }
        case 10: {
            // 88 bytes are eleven doubles: the selector, four clip values, five coefficients and
            // the ratio. Integer fields go through toS32, so out-of-range input saturates.
            expectOne(vars, b, 88, "rtv_ydrc_context length mismatch");
            KZ_CORVANE_YdrcContext *y = at(r.ydrc_context, v.index, "ydrc context");
            y->nYdrcOrDrc = toS32(elem(b, 0));
            for (int k = 0; k < 4; ++k)
                y->nClipValue[k] = toS32(elem(b, 1 + k));
            for (int k = 0; k < 5; ++k)
                y->fYCoeff[k] = elem(b, 5 + k);
            y->fYRatio = elem(b, 10);
            setList(&p.ydrc_context_count, &p.ydrc_context, r.ydrc_context);
            break;
        }
        case 11: {
            // Unlike the neighbouring ydrc kinds this input holds two raw 4-byte words, not
            // doubles, and is copied without conversion.
            expectOne(vars, b, 8, "rtv_ydrc_offset length mismatch");
            KZ_CORVANE_YdrcOffset *y = at(r.ydrc_offset, v.index, "ydrc offset");
            std::memcpy(&y->nPreOffset, src, 4);
            std::memcpy(&y->nPostOffset, src + 4, 4);
            setList(&p.ydrc_offset_count, &p.ydrc_offset, r.ydrc_offset);
            break;
        }
        case 12: {
            // 144 bytes are eighteen doubles: enable, scale, eight for nDitherLsfr from index 2
            // and eight for nDitherPmask from index 10.
            expectOne(vars, b, 144, "rtv_ydrc_dither length mismatch");
            KZ_CORVANE_YdrcDither *y = at(r.ydrc_dither, v.index, "ydrc dither");
            y->nDitherEn = toS32(elem(b, 0));
            y->fDitherScale = elem(b, 1);
            for (int k = 0; k < 8; ++k) {
                y->nDitherLsfr[k] = toS32(elem(b, 2 + k));
                y->nDitherPmask[k] = toS32(elem(b, 10 + k));
            }
            setList(&p.ydrc_dither_count, &p.ydrc_dither, r.ydrc_dither);
            break;
        }
        case 13:
            expectOne(vars, b, 1028, "rtv_ydrc_lut length mismatch");
            std::memcpy(at(r.ydrc_lut, v.index, "ydrc lut")->lut, src, 1028);
            setList(&p.ydrc_lut_count, &p.ydrc_lut, r.ydrc_lut);
            break;
        case 14:
            expectOne(vars, b, 16, "rtv_wb_clip length mismatch");
            std::memcpy(at(r.wb_clip, v.index, "wb clip"), src, 16);
            setList(&p.wb_clip_count, &p.wb_clip, r.wb_clip);
            break;
        case 15:
            expectOne(vars, b, 16, "rtv_wb_mask_ratio length mismatch");
            std::memcpy(at(r.wb_mask_ratio, v.index, "wb mask ratio"), src, 16);
            setList(&p.wb_mask_ratio_count, &p.wb_mask_ratio, r.wb_mask_ratio);
            break;
        case 19:
            expectOne(vars, b, 1, "rtv_wait_ife length mismatch");
            at(r.wait_ife_done, v.index, "wait ife done")->mode = src[0];
            setList(&p.wait_ife_done_count, &p.wait_ife_done, r.wait_ife_done);
            break;
        case 20: {
            check(vars.size() == 1, "rtv_hsk_ocm_wait_itp_eus length mismatch, got " + std::to_string(vars.size()));
            // The expected size comes from the topology here, since the number of pairs differs
            // between models.
            check(static_cast<int64_t>(b->nSize) == v.size, "rtv_hsk_ocm_wait_itp_eus length mismatch, required " +
                                                                 std::to_string(v.size) + ", provided " +
                                                                 std::to_string(b->nSize));
            check(b->nSize % 8 == 0, "rtv_hsk_ocm_wait_itp_eus length error, " + std::to_string(b->nSize) + " % " +
                                         std::to_string(8) + " != 0");
            KZ_CORVANE_HskOcmWaitItpEus *h = at(r.hsk_ocm_wait_itp_eus, v.index, "hsk ocm wait itp eus");
            h->nPairs = b->nSize / 8;
            // The pairs are not copied: the record points into the caller's input buffer, which
            // must stay valid while the converter reads it. The pointer also remains in the
            // context's record after this call.
            h->pairs = static_cast<const KZ_CORVANE_SyncEuPair *>(b->pVirAddr);
            std::printf("Sync eu addr %p\n", b->pVirAddr);
            setList(&p.hsk_ocm_wait_itp_eus_count, &p.hsk_ocm_wait_itp_eus, r.hsk_ocm_wait_itp_eus);
            break;
        }
        default:
            fail("unsupported rtv type " + std::to_string(v.type));
        }
    }
    void *out = nullptr;
    int size = 0;
    // p holds borrowed pointers into ctx->rtv, so the records must not be resized between the loop
    // above and this call.
    int rc = KZ_CORVANE_ConvertNativeParams(&p, &out, &size);
    check(rc == 0, "create runtime var error " + std::to_string(rc));
    *length = static_cast<uint32_t>(size);
    // The returned block owns the converter's memory and releases it with std::free.
    return RtvBlock(out, [](void *q) { std::free(q); });
}

} // namespace joint
} // namespace kz590a
