// The exported threshold and element-wise matrix operators (Saxpy, MatAdd,
// MatSub, MultRatio) with their kernel contexts.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kz_npu_cv.h"
#include "kz_sys.h"
#include "npu_cv_common.h"
#include "npu_cv_helper.h"
#include "operator/ccm_runner.h"
#include "operator/conv_arith_runner.h"
#include "operator/conv_kernel_encoder.h"
#include "operator/matrix_saxpy_runner.h"
#include "operator/thresh_runner.h"

using namespace npu_cv;

namespace {

// Runs thresholding, 8-bit matrix addition and subtraction, scaled matrix sums and 16-bit ratio
// scaling on the NPU. An exported call checks its arguments, maps the model type to an NPU mode,
// describes the matrices as tensors, queues one command on a runner and returns the runner's
// result. Thresholding and add/subtract also need an encoded kernel in contiguous memory: the
// first call that passes the checks builds it into the caller's context, later calls reuse it, and
// the matching destroy function releases it. Saxpy and the ratio scaling keep nothing between
// calls.
constexpr int kRefused = static_cast<int>(KZ_ERR_NPU_CV_PARAM);
// Each size is 2304 code bytes plus four bytes per float: 2304 + 16 * 4 = 2368 here and 2304 + 32
// * 4 = 2432 below. The sizes must stay different, because comparing them is how each operator
// refuses the other one's context.
constexpr int32_t kThreshContextBytes = 2368;
constexpr int32_t kConvArithContextBytes = 2432;

// Goes over the list twice, so a NULL matrix is reported before a zero address, and the second
// pass can dereference every entry.
bool matrices_given(const char *func, std::initializer_list<const KZ_NPU_CV_Matrix2D *> ms)
{
    for (const KZ_NPU_CV_Matrix2D *m : ms)
        if (!m) {
            NPU_CV_LOG_AS(func, "Input matrix is NULL.");
            return false;
        }
    for (const KZ_NPU_CV_Matrix2D *m : ms)
        if (m->pPhy == 0) {
            NPU_CV_LOG_AS(func, "Input matrix physical address is 0.");
            return false;
        }
    return true;
}

// The text in op only names the operator in the message; the decision rests on check_npu_hard_mode
// alone.
bool mode_admitted(const char *func, const char *op, npu_mode_t mode)
{
    if (check_npu_hard_mode(mode))
        return true;
    NPU_CV_LOG_AS(func, "NPU hard mode and virtual npu mode %d are mismatched for the %s!", static_cast<int>(mode), op);
    return false;
}

// The shape checks that the threshold and the ratio scaling share.
bool pair_shape_holds(const char *func, const KZ_NPU_CV_Matrix2D *src, const KZ_NPU_CV_Matrix2D *dst)
{
    if (src->nRows != dst->nRows || src->nColumns != dst->nColumns) {
        NPU_CV_LOG_AS(func, "Invalid param: src matrix (%ux%u), dst matrix (%ux%u).", src->nRows, src->nColumns,
                      dst->nRows, dst->nColumns);
        return false;
    }
    // From here on only src is looked at, since the sizes are known to be equal. Even sides matter
    // to the ratio scaling, which halves both of them.
    if ((src->nRows & 1) || (src->nColumns & 1)) {
        NPU_CV_LOG_AS(func, "Invalid param: matrix (%ux%u) must be 2-aligned.", src->nRows, src->nColumns);
        return false;
    }
    // The smallest pair, 2x32, becomes 1 row of 16 columns with 4 channels in the ratio scaling's
    // view.
    if (src->nRows < 2 || src->nColumns < 32) {
        NPU_CV_LOG_AS(func, "Invalid param: matrix (%ux%u) must be no less than 2x32.", src->nRows, src->nColumns);
        return false;
    }
    return true;
}

// A kernel buffer in contiguous memory: the code bytes, then the floats.
void fill_kernel(void *&vir, uint64_t &phy, int32_t size, const std::vector<uint8_t> &codes,
                 const std::vector<float> &floats, const char *func)
{
    // The sizes are compared before anything is allocated, so a kernel that does not match its
    // context constant never reaches the device memory.
    if (codes.size() != 2304 || codes.size() + floats.size() * 4 != size_t(size))
        NPU_CV_PARAM_ERROR_AS(func);
    // This is the last step that can fail. Callers depend on that: their cleanup deletes only the
    // context record and does not release a buffer.
    if (KZ_SYS_MemAlloc(&phy, &vir, static_cast<uint32_t>(size), 128, "NPU-CV-Thresh") != 0 || phy == 0)
        NPU_CV_PARAM_ERROR_AS(func);
    std::memcpy(vir, codes.data(), codes.size());
    // The floats start right behind the codes, at byte offset 2304.
    std::memcpy(static_cast<uint8_t *>(vir) + codes.size(), floats.data(), floats.size() * 4);
}

// Fills n floats by alternating the two values, starting with even: pairs(4, a, b) gives a, b, a,
// b.
std::vector<float> pairs(int n, float even, float odd)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[i] = i % 2 ? odd : even;
    return v;
}

// Builds the threshold kernel from an 8x8 identity with 3x3 windows, followed by 16 floats, that
// is 8 pairs of 32767.5 and 0.5. The caller owns the result and gives it back through
// KZ_NPU_CV_DestroyThreshContext.
_thresh_context_t *_create_thresh_context()
{
    auto *c = new _thresh_context_t{};
    try {
        fill_kernel(c->vir_addr, c->phy_addr, kThreshContextBytes, encode_conv_kernel(identity_kernel(8), 8, 8, 3, 3),
                    pairs(16, 32767.5f, 0.5f), "_create_thresh_context");
    } catch (...) {
        // Without this the record would leak when encoding or allocation fails; the error itself
        // goes on to the exported function.
        delete c;
        throw;
    }
    // The size doubles as the mark that KZ_NPU_CV_Thresh checks on later calls, so it is set once
    // the buffer is filled.
    c->size = kThreshContextBytes;
    return c;
}

// Same scheme as the threshold context, but with a 16x16 identity, the other encoder and 32
// floats, that is 16 pairs of 127.5 and 0.5. MatAdd and MatSub share it, as the operation is
// chosen per command and not in the kernel.
conv_context_t *create_conv_arith_context()
{
    auto *c = new conv_context_t{};
    try {
        fill_kernel(c->vir_addr, c->phy_addr, kConvArithContextBytes,
                    encode_fpga_weight(identity_kernel(16), 16, 16, 3, 3), pairs(32, 127.5f, 0.5f),
                    "create_conv_arith_context");
    } catch (...) {
        delete c;
        throw;
    }
    c->size = kConvArithContextBytes;
    return c;
}

// Describes the kernel buffer as a single row of size 8-bit values, so that width and stride are
// both its length in bytes.
tensor_info_t kernel_tensor(uint64_t phy, int32_t size)
{
    tensor_info_t t;
    t.h = 1;
    t.w = size;
    t.c = 1;
    t.stride_w = size;
    t.bit_width = 8;
    t.color_space = COLOR_SPACE_GRAY;
    t.phy_addr = phy;
    return t;
}

// Range of a threshold type and the text of its messages.
struct Range {
    // Both ends are inclusive. The text is a printf format whose one %s takes "src" or "dst".
    int32_t lo, hi;
    const char *text;
};
Range range_of(int t)
{
    if (t == KZ_NPU_CV_DT_UINT8)
        return {0, 255, "[0, 255] when %s datatype is UINT8"};
    if (t == KZ_NPU_CV_DT_UINT16)
        return {0, 65535, "[0, 65535] when %s datatype is UINT16"};
    // Any other type lands here too, so callers must already have limited the type to UINT8,
    // UINT16 and INT16, as _thresh_param_check does.
    return {-32768, 32767, "[-32768, 32767] when %s datatype is INT16"};
}

bool in_range(const char *func, const char *field, int32_t v, int type, const char *side)
{
    const Range r = range_of(type);
    if (v >= r.lo && v <= r.hi)
        return true;
    char range[64];
    // The longest text, the INT16 one with a three-letter side, takes 42 characters and fits the
    // 64-byte buffer.
    std::snprintf(range, sizeof range, r.text, side);
    NPU_CV_LOG_AS(func, "Invalid param: %s (%d) must be in the range of %s.", field, v, range);
    return false;
}

// Common body of MatAdd and MatSub; operation is 0 for the sum and 1 for the difference. The
// context may point to a null pointer, which asks for a new kernel, but must not be null itself.
int mat_arith(const char *func, const char *op, int operation, conv_context_t **context,
              KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *A, KZ_NPU_CV_Matrix2D *B,
              KZ_NPU_CV_Matrix2D *Dst)
{
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!context) {
            NPU_CV_LOG_AS(func, "Conv arith context is NULL.");
            return kRefused;
        }
        // Reads the size through the caller's pointer, so a context that was destroyed must be
        // reset to null before the next call. A threshold context, with 2368 bytes, is refused
        // here.
        if (*context && (*context)->size != kConvArithContextBytes) {
            NPU_CV_LOG_AS(func, "Conv arith context %p holds %d bytes, not %d.", static_cast<void *>(*context),
                          (*context)->size, kConvArithContextBytes);
            return kRefused;
        }
        if (!matrices_given(func, {A, B, Dst}))
            return kRefused;
        if (A->nRows != B->nRows || A->nColumns != B->nColumns || A->nRows != Dst->nRows ||
            A->nColumns != Dst->nColumns) {
            NPU_CV_LOG_AS(func, "Invalide param: matrix Add1(%ux%u), matrix Add2(%ux%u), matrix Dst(%ux%u).", A->nRows,
                          A->nColumns, B->nRows, B->nColumns, Dst->nRows, Dst->nColumns);
            return kRefused;
        }
        if (A->nColumns < 16) {
            NPU_CV_LOG_AS(func, "Input matrix minimum colum is 16.");
            return kRefused;
        }
        // Both inputs are unsigned bytes, while the result may be signed, which leaves room for
        // negative differences: 5 - 9 = -4 can be held by an INT8 destination.
        if (A->eDataType != KZ_NPU_CV_DT_UINT8 || B->eDataType != KZ_NPU_CV_DT_UINT8 ||
            (Dst->eDataType != KZ_NPU_CV_DT_UINT8 && Dst->eDataType != KZ_NPU_CV_DT_INT8)) {
            NPU_CV_LOG_AS(func, "Invalide matrix data type: matrix A(%u), matrix B(%u), matrix C(%u).", A->eDataType,
                          B->eDataType, Dst->eDataType);
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!mode_admitted(func, op, mode))
            return kRefused;
        // Created only after every check has passed, so a refused call leaves an empty context
        // empty. Once stored it stays with the caller, even if the run below fails.
        if (!*context)
            *context = create_conv_arith_context();
        const tensor_info_t k = kernel_tensor((*context)->phy_addr, (*context)->size);
        ConvArithRunner runner(mode);
        runner.insert_cmd(k, make_tensor_from_matrix(A), make_tensor_from_matrix(B), make_tensor_from_matrix(Dst),
                          operation, Dst->eDataType);
        return runner.run_npu_cv_task(false);
    });
}

} // namespace

// Checks the parameters against both matrix types and returns 0 when they hold. The thresholds are
// compared with source pixels and so must fit the source type; the Min, Mid and Max values are
// written out and so must fit the destination type.
int _thresh_param_check(KZ_NPU_CV_ThreshParams p, KZ_NPU_CV_DataType src_type, KZ_NPU_CV_DataType dst_type)
{
    static const char kFn[] = "_thresh_param_check";
    // A mode outside the table would run with most fields unchecked.
    if (p.ThreshMode < 0 || p.ThreshMode > 7) {
        NPU_CV_LOG_AS(kFn, "Invalid param: ThreshMode (%d) must be in the range of [0, 7].", p.ThreshMode);
        return kRefused;
    }
    auto accepted = [](int t) {
        return t == KZ_NPU_CV_DT_UINT8 || t == KZ_NPU_CV_DT_UINT16 || t == KZ_NPU_CV_DT_INT16;
    };
    if (!accepted(src_type) || !accepted(dst_type)) {
        NPU_CV_LOG_AS(kFn,
                      "Invalid param: src matrix data type (%d) must be UINT8/16 or INT16, dst matrix data type "
                      "(%d) must be UINT8/16 or INT16.",
                      src_type, dst_type);
        return kRefused;
    }
    const int m = p.ThreshMode;
    // Only modes 0 and 3 may convert between types. These are modes that write a fixed value for
    // every band, so no source pixel has to fit the destination type.
    if (src_type != dst_type && m != 0 && m != 3) {
        NPU_CV_LOG_AS(kFn, "Invalid param: src matrix data type (%d) must be same with dst matrix data type (%d).",
                      src_type, dst_type);
        return kRefused;
    }
    // Modes 0 to 2 have one threshold and ignore HighThresh; modes 3 to 7 use both.
    const bool two = m >= 3;
    if (!in_range(kFn, "LowThresh", p.LowThresh, src_type, "src"))
        return kRefused;
    if (two && !in_range(kFn, "HighThresh", p.HighThresh, src_type, "src"))
        return kRefused;
    // Fields that a mode does not use are left unchecked. Mode 0 uses Min and Max, 1 Max, 2 Min, 3
    // all three, 4 Mid and Max, 5 Min and Mid, 6 Min and Max, 7 Mid. The flags passed to the
    // runner in KZ_NPU_CV_Thresh mirror this table and must change with it.
    const bool uses_min = m == 0 || m == 2 || m == 3 || m == 5 || m == 6;
    const bool uses_mid = m == 3 || m == 4 || m == 5 || m == 7;
    const bool uses_max = m == 0 || m == 1 || m == 3 || m == 4 || m == 6;
    if (uses_min && !in_range(kFn, "MinValue", p.MinValue, dst_type, "dst"))
        return kRefused;
    if (uses_mid && !in_range(kFn, "MidValue", p.MidValue, dst_type, "dst"))
        return kRefused;
    if (uses_max && !in_range(kFn, "MaxValue", p.MaxValue, dst_type, "dst"))
        return kRefused;
    // Equal thresholds are accepted.
    if (two && p.HighThresh < p.LowThresh) {
        NPU_CV_LOG_AS(kFn, "Invalid param: HighThresh(%d) must not be less than LowThresh(%d).", p.HighThresh,
                      p.LowThresh);
        return kRefused;
    }
    return 0;
}

extern "C" {

// Thresholds src into dst with the kernel kept in *context. A null *context is filled on the first
// call that passes the checks; pass the same variable again to avoid encoding and allocating a
// second time.
int KZ_NPU_CV_Thresh(_thresh_context_t **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *src,
                     KZ_NPU_CV_ThreshParams *params, KZ_NPU_CV_Matrix2D *dst)
{
    static const char kFn[] = "KZ_NPU_CV_Thresh";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!context) {
            NPU_CV_LOG_AS(kFn, "Thresh context is NULL.");
            return kRefused;
        }
        if (*context && (*context)->size != kThreshContextBytes) {
            NPU_CV_LOG_AS(kFn, "Thresh context %p holds %d bytes, not %d.", static_cast<void *>(*context),
                          (*context)->size, kThreshContextBytes);
            return kRefused;
        }
        if (!matrices_given(kFn, {src, dst}) || !pair_shape_holds(kFn, src, dst))
            return kRefused;
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!mode_admitted(kFn, "KZ_NPU_CV_Thresh", mode))
            return kRefused;
        if (!params) {
            NPU_CV_LOG_AS(kFn, "Thresh param is NULL.");
            return kRefused;
        }
        // Must come before the context is created and before any mode flag is derived, since those
        // flags assume a mode from 0 to 7.
        const int r = _thresh_param_check(*params, src->eDataType, dst->eDataType);
        if (r != 0)
            return r;
        if (!*context)
            *context = _create_thresh_context();
        const int m = params->ThreshMode;
        const bool one = m <= 2;
        const tensor_info_t k = kernel_tensor((*context)->phy_addr, (*context)->size);
        ThreshRunner runner(mode);
        // With one threshold, LowThresh is passed for both bounds, so the unchecked HighThresh
        // never reaches the runner. The three flags are set where the mode has no value for the
        // low, middle or high band: mode 7 uses only Mid and so sets the first and the third,
        // while mode 6 sets only the second.
        runner.insert_cmd(make_tensor_from_matrix(src), k, make_tensor_from_matrix(dst), params->LowThresh,
                          one ? params->LowThresh : params->HighThresh, params->MinValue, params->MidValue,
                          params->MaxValue, m == 1 || m == 4 || m == 7, m == 6, m == 2 || m == 5 || m == 7,
                          get_data_sign(src->eDataType), get_data_sign(dst->eDataType));
        return runner.run_npu_cv_task(false);
    });
}

// Takes the context by value, so the caller's variable still holds the old address afterwards and
// must be cleared before it is used for another KZ_NPU_CV_Thresh call. Null is accepted.
void KZ_NPU_CV_DestroyThreshContext(_thresh_context_t *context)
{
    exported_call(0, [&]() -> int {
        if (!context)
            return 0;
        // The memory goes first because its two addresses are held in the record.
        if (KZ_SYS_MemFree(context->phy_addr, context->vir_addr) != 0)
            NPU_CV_PARAM_ERROR_AS("KZ_NPU_CV_DestroyThreshContext");
        delete context;
        return 0;
    });
}

// Combines A and B with the factor alpha into C; all three must have the same size. There is no
// kernel context, so calls are independent of each other.
int KZ_NPU_CV_Saxpy(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *A, KZ_NPU_CV_Matrix2D *B,
                    KZ_NPU_CV_Matrix2D *C, float alpha)
{
    static const char kFn[] = "KZ_NPU_CV_Saxpy";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!matrices_given(kFn, {A, B, C}))
            return kRefused;
        if (A->nRows != B->nRows || A->nColumns != B->nColumns || A->nRows != C->nRows || A->nColumns != C->nColumns) {
            NPU_CV_LOG_AS(kFn, "Invalide param: matrix A(%ux%u), matrix B(%ux%u), matrix C(%ux%u).", A->nRows,
                          A->nColumns, B->nRows, B->nColumns, C->nRows, C->nColumns);
            return kRefused;
        }
        // Either all three matrices are FLOAT32, or A and B are INT8 and C is INT8 or the wider
        // INT16. Mixed float and integer inputs are refused.
        const bool types_ok = A->eDataType == KZ_NPU_CV_DT_FLOAT32
                                  ? B->eDataType == KZ_NPU_CV_DT_FLOAT32 && C->eDataType == KZ_NPU_CV_DT_FLOAT32
                                  : A->eDataType == KZ_NPU_CV_DT_INT8 && B->eDataType == KZ_NPU_CV_DT_INT8 &&
                                        (C->eDataType == KZ_NPU_CV_DT_INT8 || C->eDataType == KZ_NPU_CV_DT_INT16);
        if (!types_ok) {
            NPU_CV_LOG_AS(kFn, "Invalide matrix data type: matrix A(%u), matrix B(%u), matrix C(%u).", A->eDataType,
                          B->eDataType, C->eDataType);
            return kRefused;
        }
        // Rejects NaN and both infinities before they can be turned into a command.
        if (!std::isfinite(alpha)) {
            NPU_CV_LOG_AS(kFn, "Invalid param: alpha %f is not finite.", double(alpha));
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode))
            return kRefused;
        if (mode == NPU_MODE_VNPU_2) {
            NPU_CV_LOG_AS(kFn, "Unsupported vnpu 112 for the KZ_NPU_CV_Saxpy!");
            return kRefused;
        }
        MatrixSaxpyRunner runner(mode);
        runner.insert_cmd(alpha, make_tensor_from_matrix(A), make_tensor_from_matrix(B), make_tensor_from_matrix(C));
        return runner.run_npu_cv_task(false);
    });
}

int KZ_NPU_CV_MatAdd(conv_context_t **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *A,
                     KZ_NPU_CV_Matrix2D *B, KZ_NPU_CV_Matrix2D *Dst)
{
    return mat_arith("KZ_NPU_CV_MatAdd", "KZ_NPU_CV_MatAdd", 0, context, model_type, A, B, Dst);
}

int KZ_NPU_CV_MatSub(conv_context_t **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *A,
                     KZ_NPU_CV_Matrix2D *B, KZ_NPU_CV_Matrix2D *Dst)
{
    return mat_arith("KZ_NPU_CV_MatSub", "KZ_NPU_CV_MatSub", 1, context, model_type, A, B, Dst);
}

// Releases the kernel shared by MatAdd and MatSub. As with the threshold context, the caller has
// to clear its own pointer.
void KZ_NPU_CV_DestroyConvArithContext(conv_context_t *context)
{
    if (!context)
        return;
    KZ_SYS_MemFree(context->phy_addr, context->vir_addr);
    delete context;
}

// Multiplies each 16-bit element by ratio, using the colour-matrix runner with a diagonal matrix.
// Source and destination may differ in sign.
int KZ_NPU_CV_MultRatio(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_Matrix2D *dst,
                        double ratio)
{
    static const char kFn[] = "KZ_NPU_CV_MultRatio";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!matrices_given(kFn, {src, dst}) || !pair_shape_holds(kFn, src, dst))
            return kRefused;
        auto sixteen = [](int t) { return t == KZ_NPU_CV_DT_UINT16 || t == KZ_NPU_CV_DT_INT16; };
        if (!sixteen(src->eDataType) || !sixteen(dst->eDataType)) {
            NPU_CV_LOG_AS(kFn,
                          "Invalid param: src matrix data type (%d) must be UINT16 or INT16, dst matrix data type "
                          "(%d) must be UINT16 or INT16.",
                          src->eDataType, dst->eDataType);
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!mode_admitted(kFn, "KZ_NPU_CV_MULT_RATIO", mode))
            return kRefused;
        // NaN needs its own test: both comparisons of the clamp below are false for it, so it
        // would pass through unchanged. Infinities are fine, as they clamp to the ends.
        if (std::isnan(ratio)) {
            NPU_CV_LOG_AS(kFn, "Invalid param: ratio is not a number.");
            return kRefused;
        }
        // The upper end is 8 - 1/4096, so the range is that of a signed 16-bit number with 12
        // fraction bits: -32768/4096 to 32767/4096. A ratio of 10 is silently applied as
        // 7.999755859375.
        const double r = ratio < -8.0 ? -8.0 : ratio > 7.999755859375 ? 7.999755859375 : ratio;
        // Presents the same memory as four channels of half the height and width, which keeps the
        // element count: 4x64 becomes 2x32x4, 256 elements either way. This is why
        // pair_shape_holds insists on even sides.
        auto view = [](const KZ_NPU_CV_Matrix2D *m) {
            tensor_info_t t;
            t.h = static_cast<int32_t>(m->nRows / 2);
            t.w = t.stride_w = static_cast<int32_t>(m->nColumns / 2);
            t.c = 4;
            t.bit_width = 16;
            t.color_space = COLOR_SPACE_GRAY;
            t.phy_addr = m->pPhy;
            return t;
        };
        std::vector<double> matrix(16, 0.0);
        // Steps of 5 hit the diagonal of the 4x4 matrix: entries 0, 5, 10 and 15. All channels get
        // the same factor and no mixing, so it does not matter which channel an element falls
        // into.
        for (int i = 0; i < 4; ++i)
            matrix[i * 5] = r;
        CCMRunner runner(mode);
        runner.insert_cmd(view(src), view(dst), matrix, {0, 0, 0, 0}, src->eDataType == KZ_NPU_CV_DT_INT16,
                          dst->eDataType == KZ_NPU_CV_DT_INT16);
        return runner.run_npu_cv_task(false);
    });
}

} // extern "C"
