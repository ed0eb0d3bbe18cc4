// The exported filter, matrix and reduction operators: the Laplacian, the
// matrix products and the transpose, the L2 normalisation and the
// correlation sums, the row statistics, the softmax and the variance.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kz_npu_cv.h"
#include "npu_cv_common.h"
#include "npu_cv_helper.h"
#include "npu_cv_utils.h"
#include "operator/data_uniform_runner.h"
#include "operator/l2_normalize_runner.h"
#include "operator/laplacian_runner.h"
#include "operator/matmul_runner.h"
#include "operator/matrix_multiply_runner.h"
#include "operator/matrix_stats_runner.h"
#include "operator/ncc_runner.h"

using namespace npu_cv;

namespace {

// Runs matrix and image operators on the NPU and one, the transpose, on the host. The NPU
// operators check their arguments, turn model_type into a virtual NPU mode, wrap the caller's
// buffers as tensors, then queue a command on a runner and run it. Sgemm is built from the
// transpose and MatMul, while L2Normalize and Variance run two tasks and add up partial sums on
// the host in between. Laplacian, Sgemm and L2Normalize keep buffers in a context that the first
// call creates, later calls reuse and the matching Destroy function releases. Bad arguments are
// logged and return kRefused, while failures further in go through the NPU_CV_PARAM_ERROR macros,
// and the code after those relies on them not returning.
constexpr int kRefused = static_cast<int>(KZ_ERR_NPU_CV_PARAM);
// The widest row the statistics and the softmax reduce in one piece.
constexpr uint32_t kRowLimit = 8192;

// Tells only the width class, not the sign. Callers that need the sign compare with
// KZ_NPU_CV_DT_INT16 themselves and pass the answer to the runner as a flag.
bool is_16bit(KZ_NPU_CV_DataType t) { return t == KZ_NPU_CV_DT_UINT16 || t == KZ_NPU_CV_DT_INT16; }

// A matrix the library allocated, released on every way out.
struct ScopedMatrix {
    // Starts zeroed, so the destructor has a defined value to work on even when creating the
    // matrix fails before m is assigned. Copying this struct would release the same memory twice,
    // so keep it as a plain local.
    KZ_NPU_CV_Matrix2D m{};
    ~ScopedMatrix()
    {
        // A destructor is noexcept by default, so an exception leaving it would end the process,
        // above all while another one is already unwinding the stack. That is why a failed release
        // is swallowed here.
        try {
            release_matrix_memory(m);
        } catch (...) {
        }
    }
};

} // namespace

// ---- Laplacian --------------------------------------------------------------

struct _laplacian_context_t {
    // kernel_vir and kernel_phy are two addresses of one allocation: the host fills it through the
    // first, the NPU reads it through the second. They are released together in a single call.
    void *kernel_vir;
    uint64_t kernel_phy;
    int32_t kernel_size;
    // A copy of the parameters the kernel was built from. A later call compares its weights with
    // these to decide whether the packed kernel can be reused.
    KZ_NPU_CV_LaplacianParams params;
};

namespace {

// 2304 bytes for the packed weights and the zeros after them, plus 32 bytes for the eight floats
// copied in at offset 2304.
constexpr int32_t kLaplacianKernelBytes = 2336;

// Takes ownership of c and accepts null. After it returns or raises an error, the pointer is dead
// in both cases.
void destroy_laplacian_context(_laplacian_context_t *c)
{
    if (!c)
        return;
    // The release result is held back until the struct itself is freed. Raising the error first
    // would leak c.
    const int r = KZ_SYS_MemFree(c->kernel_phy, c->kernel_vir);
    std::free(c);
    if (r != 0)
        NPU_CV_PARAM_ERROR_AS("KZ_NPU_CV_DestroyLaplacianContext");
}

} // namespace

// Packs the nine weights into a host buffer first and allocates afterwards, so the only thing to
// undo on failure is the small struct. The caller owns the result and gives it back through
// destroy_laplacian_context.
_laplacian_context_t *_create_laplacian_context(KZ_NPU_CV_LaplacianParams *params)
{
    if (!params)
        NPU_CV_PARAM_ERROR();
    // Zeroed because the loop fills just part of it: the four slices take 4 * 72 = 288 bytes, and
    // the bytes between there and offset 2304 stay zero.
    uint8_t buf[kLaplacianKernelBytes] = {};
    int32_t sum = 0;
    for (int j = 0; j < 9; ++j) {
        sum += params->as8Kernel[j];
        // The weights in reverse order, offset by 128, in four slices of
        // their bit pairs.
        const uint8_t w = static_cast<uint8_t>(params->as8Kernel[8 - j] + 128);
        // One slice per bit pair, lowest pair first, 72 bytes per slice and 8 bytes per weight. A
        // weight of -1 becomes 127, binary 01111111, so its pairs are 3, 3, 3 and 1. A weight of 8
        // becomes 136, binary 10001000, with pairs 0, 2, 0 and 2.
        for (int p = 0; p < 4; ++p) {
            const uint8_t v = (w >> (2 * p)) & 3;
            // Multiplying by 5 writes the two bits twice side by side, since v * 5 equals v | (v
            // << 2): 1 gives 0101, 2 gives 1010 and 3 gives 1111. The value stays within the low
            // four bits.
            buf[72 * p + 8 * j] = static_cast<uint8_t>(v * 5);
        }
        // Offset 216 is 3 * 72, the slice of the top bit pair, so this must come after the inner
        // loop, whose plain assignment would wipe the high bits. For a weight of -1 the byte goes
        // from 0x05 to 0xA5. The byte after it is set outright.
        buf[216 + 8 * j] |= 0xA0;
        buf[217 + 8 * j] = 0xAA;
    }
    // The first bias term follows the sum of the weights, which does not depend on their order. A
    // kernel of 8 surrounded by eight times -1 sums to 0 and gets a bias of 0, while a sum of 1
    // gives 127.5.
    const float bias[8] = {float(sum) * 127.5f, 0.5f, 0, 0, 0, 0, 0, 0};
    std::memcpy(buf + 2304, bias, sizeof bias);

    auto *c = static_cast<_laplacian_context_t *>(std::calloc(1, sizeof(_laplacian_context_t)));
    if (!c)
        NPU_CV_PARAM_ERROR();
    // Until this succeeds the context has no kernel memory, so the failure path frees the struct
    // alone instead of calling destroy_laplacian_context.
    if (KZ_SYS_MemAlloc(&c->kernel_phy, &c->kernel_vir, kLaplacianKernelBytes, 128, "NPU-CV-Laplacian") != 0) {
        std::free(c);
        NPU_CV_PARAM_ERROR();
    }
    std::memcpy(c->kernel_vir, buf, sizeof buf);
    c->kernel_size = kLaplacianKernelBytes;
    c->params = *params;
    return c;
}

// ---- Sgemm context ------------------------------------------------------------

struct sgemm_context_t {
    // One buffer per operand, because both can be in use during the same product. A pPhy of 0
    // means the buffer has not been allocated yet, which is the state calloc leaves behind.
    KZ_NPU_CV_Matrix2D transposed_a;
    KZ_NPU_CV_Matrix2D transposed_b;
};

extern "C" {

// Filters a UINT8 matrix into a 16-bit one of the same size. params is required on the first call,
// when *context is null. Later calls may pass null to keep the stored kernel, or new weights to
// replace it.
int KZ_NPU_CV_Laplacian(KZ_NPU_CV_LaplacianContext *context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                        const KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_Matrix2D *dst, KZ_NPU_CV_LaplacianParams *params)
{
    static const char kFn[] = "KZ_NPU_CV_Laplacian";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!context) {
            NPU_CV_LOG_AS(kFn, "Laplacian context is NULL.");
            return kRefused;
        }
        if (!src || !dst) {
            NPU_CV_LOG_AS(kFn, "Input matrix is NULL.");
            return kRefused;
        }
        if (src->pPhy == 0 || dst->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
            return kRefused;
        }
        if (src->nRows != dst->nRows || src->nColumns != dst->nColumns) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src matrix (%ux%u), dst matrix (%ux%u).", src->nRows, src->nColumns,
                          dst->nRows, dst->nColumns);
            return kRefused;
        }
        if (src->nRows % 2 != 0 || src->nColumns % 2 != 0) {
            NPU_CV_LOG_AS(kFn, "Invalid param: matrix (%ux%u) must be 2-aligned.", src->nRows, src->nColumns);
            return kRefused;
        }
        if (src->nRows < 2 || src->nColumns < 32) {
            NPU_CV_LOG_AS(kFn, "Invalid param: matrix (%ux%u) must be no less than 2x32.", src->nRows, src->nColumns);
            return kRefused;
        }
        if (src->eDataType != KZ_NPU_CV_DT_UINT8 || !is_16bit(dst->eDataType)) {
            NPU_CV_LOG_AS(kFn,
                          "Invalid param: src matrix data type (%d) must be UINT8, dst matrix data type (%d) must be "
                          "UINT16 or INT16.",
                          src->eDataType, dst->eDataType);
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_Laplacian!",
                          static_cast<int>(mode));
            return kRefused;
        }
        // The context is touched only after the checks above, so a refused call neither creates a
        // kernel nor replaces one.
        auto *ctx = static_cast<_laplacian_context_t *>(*context);
        if (!ctx) {
            if (!params) {
                NPU_CV_LOG_AS(kFn, "Laplacian param is NULL.");
                return kRefused;
            }
            ctx = _create_laplacian_context(params);
            *context = ctx;
        } else if (params && std::memcmp(params->as8Kernel, ctx->params.as8Kernel, 9) != 0) {
            *context = nullptr;
            // *context is cleared before this call, because destroying or rebuilding can end in an
            // error. The caller is then left with null, and its next call starts afresh instead of
            // using freed memory.
            destroy_laplacian_context(ctx);
            ctx = _create_laplacian_context(params);
            *context = ctx;
        }
        const tensor_info_t s = make_tensor_from_matrix(src), d = make_tensor_from_matrix(dst);
        // The packed kernel is presented to the runner as a gray 8-bit image of one row, 2336
        // bytes wide, with the stride equal to the width.
        tensor_info_t k;
        k.h = 1;
        k.w = ctx->kernel_size;
        k.c = 1;
        k.stride_w = ctx->kernel_size;
        k.bit_width = 8;
        k.color_space = COLOR_SPACE_GRAY;
        k.phy_addr = ctx->kernel_phy;
        LaplacianRunner runner(mode);
        // The last argument carries the sign of the output: true for INT16, false for UINT16. The
        // type check above leaves no third case.
        runner.insert_cmd(s, k, d, dst->eDataType == KZ_NPU_CV_DT_INT16);
        return runner.run_npu_cv_task(false);
    });
}

// Accepts null. The function returns nothing, so the result of exported_call is dropped and a
// failed release does not reach the caller through a return value.
void KZ_NPU_CV_DestroyLaplacianContext(KZ_NPU_CV_LaplacianContext context)
{
    exported_call(0, [&] {
        destroy_laplacian_context(static_cast<_laplacian_context_t *>(context));
        return 0;
    });
}

// Multiplies by pairing the rows of A with the rows of B, so both need the same number of columns
// and B is in effect already transposed. With A of 2x3 and B of 4x3, C must be 2x4. The rows of A
// are processed in chunks, with the whole of B given to each chunk.
int KZ_NPU_CV_MatMul(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_F32 scale, const KZ_NPU_CV_Matrix2D *A,
                     const KZ_NPU_CV_Matrix2D *B, KZ_NPU_CV_Matrix2D *C)
{
    static const char kFn[] = "KZ_NPU_CV_MatMul";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!A || !B || !C) {
            NPU_CV_LOG_AS(kFn, "Input matrix is NULL.");
            return kRefused;
        }
        if (A->pPhy == 0 || B->pPhy == 0 || C->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
            return kRefused;
        }
        // An empty matrix has no product to compute (and no chunk height).
        if (A->nColumns != B->nColumns || A->nRows != C->nRows || B->nRows != C->nColumns || A->nRows == 0 ||
            A->nColumns == 0 || B->nRows == 0) {
            NPU_CV_LOG_AS(kFn, "Invalide param: matrix A(%ux%u), matrix B(%ux%u), matrix C(%ux%u).", A->nRows,
                          A->nColumns, B->nRows, B->nColumns, C->nRows, C->nColumns);
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_MatMul!",
                          static_cast<int>(mode));
            return kRefused;
        }
        if (mode == NPU_MODE_VNPU_2) {
            NPU_CV_LOG_AS(kFn, "Unsupported vnpu 112 for the KZ_NPU_CV_MatMul!");
            return kRefused;
        }
        const int64_t S = get_ocm_size(model_type);
        const int64_t bA = get_data_bit_width(A->eDataType), bB = get_data_bit_width(B->eDataType),
                      bC = get_data_bit_width(C->eDataType);
        const int64_t M = A->nRows, K = A->nColumns, N = B->nRows;
        // The number of rows of A handled per run, worked out from the on-chip memory size, the
        // shared column count, the rows of B and the three element widths.
        const int64_t R = matmul_chunk_rows(S, K, N, bA, bB, bC);
        // A chunk height of zero or less means no workable split was found. The upper bounds
        // protect the casts to int32_t in the loop setup below.
        if (R <= 0 || R > INT32_MAX || M > INT32_MAX) {
            NPU_CV_LOG_AS(kFn, "Input size of matrix A(%dx%d) and matrix B(%dx%d) is too large to handle.", int(M),
                          int(K), int(N), int(K));
            return kRefused;
        }
        const tensor_info_t a = make_tensor_from_matrix(A), b = make_tensor_from_matrix(B),
                            c = make_tensor_from_matrix(C);
        // On each pass pos and len describe the next run of rows and remain counts down from M. If
        // M is 100 and R is 64, rows 0 to 63 can go first and the other 36 after them.
        BlockGenerator walk;
        int32_t pos = 0, len = 0, remain = int32_t(M);
        while (walk.update_block_info(pos, len, remain, int32_t(R), 1)) {
            tensor_info_t ac = a, cc = c;
            ac.h = len;
            // Byte offset of row pos, computed as if rows follow each other without padding. With
            // K = 1000, pos = 64 and 32-bit elements it is 1000 * 64 * 32 / 8 = 256000. The casts
            // keep the product in 64 bits.
            ac.phy_addr = A->pPhy + uint64_t(K) * uint64_t(pos) * uint64_t(bA) / 8;
            cc.h = len;
            // C has N columns, not K, and its own element width, so its offset must be computed
            // separately from that of A.
            cc.phy_addr = C->pPhy + uint64_t(N) * uint64_t(pos) * uint64_t(bC) / 8;
            MatMulRunner runner(mode);
            runner.insert_cmd(scale, ac, b, cc);
            // Stops at the first failing chunk. Chunks that ran before it have already written
            // their rows of C, so after an error the contents of C are incomplete.
            if (runner.run_npu_cv_task(false) != 0)
                NPU_CV_PARAM_ERROR_AS(kFn);
        }
        return 0;
    });
}

// Computes D from alpha, A and B by transposing the operands whose flag is set and handing the
// result to MatMul. MatMul's shape rule applies after that step: the two operands it receives must
// have equal column counts, and D is rows of the first by rows of the second.
int KZ_NPU_CV_Sgemm(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_BOOL transpose_a, KZ_BOOL transpose_b,
                    KZ_F32 alpha, const KZ_NPU_CV_Matrix2D *A, const KZ_NPU_CV_Matrix2D *B, KZ_F32 beta,
                    const KZ_NPU_CV_Matrix2D *C, KZ_NPU_CV_Matrix2D *D)
{
    static const char kFn[] = "KZ_NPU_CV_Sgemm";
    (void)beta;
    (void)C;
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!context) {
            NPU_CV_LOG_AS(kFn, "KZ_NPU_CV_Sgemm context is NULL.");
            return kRefused;
        }
        if (!A || !B || !D) {
            NPU_CV_LOG_AS(kFn, "Input matrix pointer is null.");
            return kRefused;
        }
        if (A->pPhy == 0 || B->pPhy == 0 || D->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
            return kRefused;
        }
        // MatMul does not test element types itself, so this is where FLOAT32 is enforced, also
        // for operands that skip the transpose.
        if (A->eDataType != KZ_NPU_CV_DT_FLOAT32 || B->eDataType != KZ_NPU_CV_DT_FLOAT32 ||
            D->eDataType != KZ_NPU_CV_DT_FLOAT32) {
            NPU_CV_LOG_AS(kFn, "Invalide matrix data type: matrix A(%u), matrix B(%u), matrix D(%u).", A->eDataType,
                          B->eDataType, D->eDataType);
            return kRefused;
        }
        if (!*context) {
            // calloc matters here: the zeroed matrices have pPhy equal to 0, which the lambda
            // below reads as a buffer still to be allocated.
            auto *fresh = static_cast<sgemm_context_t *>(std::calloc(1, sizeof(sgemm_context_t)));
            if (!fresh)
                NPU_CV_PARAM_ERROR_AS(kFn);
            *context = fresh;
        }
        auto *ctx = static_cast<sgemm_context_t *>(*context);
        // Returns the context's buffer filled with the transpose of m. The memory is reused while
        // the shape matches, so repeated calls with equal sizes do not allocate. A 3x5 operand
        // needs a 5x3 buffer, and a following 4x5 operand forces a new one.
        auto transposed = [&](const KZ_NPU_CV_Matrix2D *m, KZ_NPU_CV_Matrix2D &buf) -> const KZ_NPU_CV_Matrix2D * {
            if (buf.nRows != m->nColumns || buf.nColumns != m->nRows || buf.pPhy == 0) {
                release_matrix_memory(buf);
                buf = create_matrix_by_size(m->nColumns, m->nRows, m->eDataType);
            }
            // Runs on every use, even when the buffer is reused, since the caller may have changed
            // the contents of m. It needs m->pVir, which this function does not check, so an
            // operand without a virtual address ends in an error here.
            if (KZ_NPU_CV_Transpose(model_type, m, &buf) != 0)
                NPU_CV_PARAM_ERROR_AS(kFn);
            return &buf;
        };
        const KZ_NPU_CV_Matrix2D *a = transpose_a ? transposed(A, ctx->transposed_a) : A;
        const KZ_NPU_CV_Matrix2D *b = transpose_b ? transposed(B, ctx->transposed_b) : B;
        if (KZ_NPU_CV_MatMul(model_type, alpha, a, b, D) != 0)
            NPU_CV_PARAM_ERROR_AS(kFn);
        return 0;
    });
}

// Accepts null. Both buffers go before the struct that holds their addresses, whether or not the
// matching transpose flag was ever set.
void KZ_NPU_CV_DestroySgemmContext(KZ_VOID *context)
{
    exported_call(0, [&] {
        auto *ctx = static_cast<sgemm_context_t *>(context);
        if (!ctx)
            return 0;
        release_matrix_memory(ctx->transposed_a);
        release_matrix_memory(ctx->transposed_b);
        std::free(ctx);
        return 0;
    });
}

// Multiplies two matrices element by element, so all three shapes must agree. The operands are not
// interchangeable: src0 is the 16-bit one and src1 the UINT8 one.
int KZ_NPU_CV_HadamardProduct(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *src0, KZ_NPU_CV_Matrix2D *src1,
                              KZ_NPU_CV_Matrix2D *dst)
{
    static const char kFn[] = "KZ_NPU_CV_HadamardProduct";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!src0 || !src1 || !dst) {
            NPU_CV_LOG_AS(kFn, "Input matrix is NULL.");
            return kRefused;
        }
        if (src0->pPhy == 0 || src1->pPhy == 0 || dst->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
            return kRefused;
        }
        if (src0->nRows != src1->nRows || src0->nRows != dst->nRows || src0->nColumns != src1->nColumns ||
            src0->nColumns != dst->nColumns) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src0 matrix (%ux%u), src1 matrix (%ux%u), dst matrix (%ux%u).",
                          src0->nRows, src0->nColumns, src1->nRows, src1->nColumns, dst->nRows, dst->nColumns);
            return kRefused;
        }
        if (src0->nRows % 2 != 0 || src0->nColumns % 2 != 0) {
            NPU_CV_LOG_AS(kFn, "Invalid param: matrix (%ux%u) must be 2-aligned.", src0->nRows, src0->nColumns);
            return kRefused;
        }
        if (src0->nColumns < 32 || src0->nRows < 2) {
            NPU_CV_LOG_AS(kFn, "Invalid param: matrix (%ux%u) must be no less than 2x32.", src0->nRows, src0->nColumns);
            return kRefused;
        }
        if (!is_16bit(src0->eDataType) || src1->eDataType != KZ_NPU_CV_DT_UINT8 || !is_16bit(dst->eDataType)) {
            NPU_CV_LOG_AS(kFn,
                          "Invalid param: src0 matrix data type (%d) must be UINT16 or INT16, src1 matrix data type "
                          "(%d) must be UINT8, dst matrix data type (%d) must be UINT16 or INT16.",
                          src0->eDataType, src1->eDataType, dst->eDataType);
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn,
                          "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_HadamardProduct!",
                          static_cast<int>(mode));
            return kRefused;
        }
        const tensor_info_t s0 = make_tensor_from_matrix(src0), s1 = make_tensor_from_matrix(src1),
                            d = make_tensor_from_matrix(dst);
        MatrixMultiplyRunner runner(mode);
        // The two flags give the sign of src0 and of dst independently, so a signed input with an
        // unsigned output is accepted, and the reverse too. src1 needs no flag because it is
        // UINT8.
        runner.insert_cmd(s0, s1, d, src0->eDataType == KZ_NPU_CV_DT_INT16, dst->eDataType == KZ_NPU_CV_DT_INT16);
        return runner.run_npu_cv_task(false);
    });
}

// Works in two NPU tasks: the first leaves partial sums, the host turns them into one norm, and
// the second applies that norm to the whole matrix. The norm covers all elements together, not
// each row on its own.
int KZ_NPU_CV_L2Normalize(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Matrix2D *src,
                          KZ_NPU_CV_Matrix2D *dst)
{
    static const char kFn[] = "KZ_NPU_CV_L2Normalize";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!src || !dst) {
            NPU_CV_LOG_AS(kFn, "Input matrix is NULL.");
            return kRefused;
        }
        if (!context) {
            NPU_CV_LOG_AS(kFn, "Input context is NULL.");
            return kRefused;
        }
        if (src->pPhy == 0 || dst->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
            return kRefused;
        }
        if (src->nRows != dst->nRows || src->nColumns != dst->nColumns) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src matrix (%ux%u), dst matrix (%ux%u).", src->nRows, src->nColumns,
                          dst->nRows, dst->nColumns);
            return kRefused;
        }
        if (src->nRows % 2 != 0 || src->nColumns % 2 != 0) {
            NPU_CV_LOG_AS(kFn, "Invalid param: matrix (%ux%u) must be 2-aligned.", src->nRows, src->nColumns);
            return kRefused;
        }
        if (src->nRows < 2 || src->nColumns < 32) {
            NPU_CV_LOG_AS(kFn, "Invalid param: matrix (%ux%u) must be no less than 2x32.", src->nRows, src->nColumns);
            return kRefused;
        }
        if (src->eDataType != KZ_NPU_CV_DT_FLOAT32 || dst->eDataType != KZ_NPU_CV_DT_FLOAT32) {
            NPU_CV_LOG_AS(kFn,
                          "Invalid param: src matrix data type (%d) must be FLOAT32, dst matrix data type (%d) must be "
                          "FLOAT32.",
                          src->eDataType, dst->eDataType);
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_L2Normalize!",
                          static_cast<int>(mode));
            return kRefused;
        }
        if (mode == NPU_MODE_VNPU_2) {
            NPU_CV_LOG_AS(kFn, "Unsupported vnpu 112 for the KZ_NPU_CV_L2Normalize!");
            return kRefused;
        }
        const tensor_info_t s = make_tensor_from_matrix(src), d = make_tensor_from_matrix(dst);
        L2NormalizeRunner first(mode);
        // One partial sum per block: a context without room for them all is
        // made again with that room.
        const uint32_t blocks = static_cast<uint32_t>(first.sum_blocks(s.h, s.w).size());
        // At least 100 slots are allocated, so a context made for a small matrix also serves later
        // ones of up to 100 blocks. With 40 blocks the room is 100, with 130 it is 130.
        const uint32_t room = blocks > 100 ? blocks : 100;
        // The context is itself a matrix header on the heap. It is stored in *context before its
        // buffer exists, so if that allocation fails, the header is still reachable for the
        // Destroy function.
        auto *ctx = static_cast<KZ_NPU_CV_Matrix2D *>(*context);
        if (!ctx) {
            ctx = static_cast<KZ_NPU_CV_Matrix2D *>(std::calloc(1, sizeof(KZ_NPU_CV_Matrix2D)));
            if (!ctx)
                NPU_CV_PARAM_ERROR_AS(kFn);
            *context = ctx;
        }
        // Covers both a new context, whose pPhy is 0, and one that is too small. The product is
        // taken in 64 bits so that it cannot wrap.
        if (ctx->pPhy == 0 || uint64_t(ctx->nRows) * ctx->nColumns < blocks) {
            release_matrix_memory(*ctx);
            *ctx = create_matrix_by_size(1, room, KZ_NPU_CV_DT_FLOAT32);
        }
        const tensor_info_t sums = make_tensor_from_matrix(ctx);
        // n is the number of partial sums to read back. The buffer may be longer, and slots from n
        // on can hold values from an earlier, larger call, so the loop below must stop at n.
        const int n = first.insert_cmd(s, sums);
        if (first.run_npu_cv_task(false) != 0)
            NPU_CV_PARAM_ERROR_AS(kFn);
        const float *partial = static_cast<const float *>(ctx->pVir);
        float total = 0;
        for (int i = 0; i < n; ++i)
            total += partial[i];
        // The square root is taken once, over the grand total. Partial sums of 9 and 16 give 25
        // and a norm of 5, whereas adding separate roots would give 7.
        float norm = std::sqrt(total);
        // A matrix of zeros normalises to zeros.
        if (norm == 0.0f)
            norm = 1.0f;
        L2NormalizeRunner second(mode);
        second.insert_cmd(norm, s, d);
        if (second.run_npu_cv_task(false) != 0)
            NPU_CV_PARAM_ERROR_AS(kFn);
        return 0;
    });
}

// Releases the buffer first, since the header holds its addresses, then the header. Null is
// accepted.
void KZ_NPU_CV_DestroyL2NormalizeContext(KZ_NPU_CV_Matrix2D *context)
{
    exported_call(0, [&] {
        if (!context)
            return 0;
        release_matrix_memory(*context);
        std::free(context);
        return 0;
    });
}

// Fills result with three sums taken over both images, so it must have room for three int64_t
// values. The images need equal sizes.
int KZ_NPU_CV_NCC(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Image *src0, KZ_NPU_CV_Image *src1, int64_t *result)
{
    static const char kFn[] = "KZ_NPU_CV_NCC";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!src0 || !src1 || !result) {
            NPU_CV_LOG_AS(kFn, "Input image is NULL.");
            return kRefused;
        }
        if (src0->pPhy == 0 || src1->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input image physical address is 0.");
            return kRefused;
        }
        if (!src0->pVir || !src1->pVir) {
            NPU_CV_LOG_AS(kFn, "Input image virtual address is nullptr.");
            return kRefused;
        }
        if (src0->nWidth != src1->nWidth || src0->nHeight != src1->nHeight) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src image (%ux%u), dst image (%ux%u).", src0->nHeight, src0->nWidth,
                          src1->nHeight, src1->nWidth);
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "Unsupported vnpu 112 for the KZ_NPU_CV_NCC!");
            return kRefused;
        }
        // Cleared before any work because the block loop only adds to these values.
        result[0] = result[1] = result[2] = 0;
        const tensor_info_t a = make_tensor_from_image(src0), b = make_tensor_from_image(src1);
        ScopedMatrix sums;
        sums.m = create_matrix_by_size(3, 1, KZ_NPU_CV_DT_FLOAT32);
        const tensor_info_t st = make_tensor_from_matrix(&sums.m);
        // The memory budget for tiling is reduced first to leave space for padding. Using the full
        // on-chip size in get_blocks would ignore that space.
        const int32_t S = relimit_ocm_size_for_padding(get_ocm_size(model_type), a.h, a.w, 2, 2, 16);
        BlockGenerator tiler;
        // The limit 8192 / a.c shrinks as channels are added: one channel allows 8192, three allow
        // 2730 after integer division.
        const auto blocks = tiler.get_blocks(S, {0, 0, a.w, a.h}, a.h, a.w, 2, 8192 / a.c, 1, 1);
        const float *v = static_cast<const float *>(sums.m.pVir);
        for (const box_t &blk : blocks) {
            NCCRunner runner(mode);
            // The same block is passed for both images, which keeps the pixels paired. Every block
            // writes its three sums into the same small matrix, so they must be added to result
            // before the next block runs.
            runner.insert_cmd(a, blk, KZ_NPU_CV_DT_UINT8, b, blk, KZ_NPU_CV_DT_UINT8, st, KZ_NPU_CV_DT_FLOAT32);
            // A block that did not run leaves no sums to add: the call ends
            // with its result.
            const int r = runner.run_npu_cv_task(false);
            // Returning here leaves the sums of the earlier blocks in result, so the values are
            // meaningful only when the call returns 0. ScopedMatrix releases the buffer on this
            // path as well.
            if (r != 0)
                return r;
            for (int i = 0; i < 3; ++i)
                result[i] += static_cast<int64_t>(std::floor(double(v[i]) + 0.5));
        }
        return 0;
    });
}

// Reduces each row of src to one value, which is why dst must be a single column with as many rows
// as src. method is handed to the runner as its statistics selector.
int KZ_NPU_CV_Stats(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, int method, KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_Matrix2D *dst)
{
    static const char kFn[] = "KZ_NPU_CV_Stats";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!src || !dst) {
            NPU_CV_LOG_AS(kFn, "Input matrix is NULL.");
            return kRefused;
        }
        if (src->pPhy == 0 || dst->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
            return kRefused;
        }
        if (!src->pVir || !dst->pVir) {
            NPU_CV_LOG_AS(kFn, "Input matrix virtual address is nullptr.");
            return kRefused;
        }
        if (dst->nRows != src->nRows || dst->nColumns != 1) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src matrix (%ux%u), dst matrix (%ux%u).", src->nRows, src->nColumns,
                          dst->nRows, dst->nColumns);
            return kRefused;
        }
        // Wider rows would be reduced in pieces, each piece's result
        // overwriting the one before.
        if (src->nColumns > kRowLimit) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src matrix width (%u) is above the limit (%u).", src->nColumns,
                          kRowLimit);
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_Stats!",
                          static_cast<int>(mode));
            return kRefused;
        }
        if (mode == NPU_MODE_VNPU_2) {
            NPU_CV_LOG_AS(kFn, "Unsupported vnpu 112 for the KZ_NPU_CV_Stats!");
            return kRefused;
        }
        const tensor_info_t s = make_tensor_from_matrix(src), d = make_tensor_from_matrix(dst);
        MatrixStatsRunner runner(mode);
        runner.insert_cmd(s, src->eDataType, d, dst->eDataType, static_cast<npu_instructor::Stats_StatsMethod>(method));
        return runner.run_npu_cv_task(false);
    });
}

// Normalises each row on its own, from FLOAT32 to FLOAT32. The values of a row share one divisor,
// so the row has to be reduced whole. Cut into two pieces, each piece would add up to 1 and the
// row to 2.
int KZ_NPU_CV_Softmax(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_Matrix2D *dst)
{
    static const char kFn[] = "KZ_NPU_CV_Softmax";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!src || !dst) {
            NPU_CV_LOG_AS(kFn, "Input matrix is NULL.");
            return kRefused;
        }
        if (src->pPhy == 0 || dst->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
            return kRefused;
        }
        if (!src->pVir || !dst->pVir) {
            NPU_CV_LOG_AS(kFn, "Input matrix virtual address is nullptr.");
            return kRefused;
        }
        if (src->eDataType != KZ_NPU_CV_DT_FLOAT32 || dst->eDataType != src->eDataType) {
            NPU_CV_LOG_AS(kFn, "Invalide matrix data type: matrix A(%u), matrix B(%u).", src->eDataType,
                          dst->eDataType);
            return kRefused;
        }
        if (src->nRows != dst->nRows || src->nColumns != dst->nColumns) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src matrix (%ux%u), dst matrix (%ux%u).", src->nRows, src->nColumns,
                          dst->nRows, dst->nColumns);
            return kRefused;
        }
        // Wider rows would be normalised piece by piece.
        if (src->nColumns > kRowLimit) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src matrix width (%u) is above the limit (%u).", src->nColumns,
                          kRowLimit);
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_Softmax!",
                          static_cast<int>(mode));
            return kRefused;
        }
        if (mode == NPU_MODE_VNPU_2) {
            NPU_CV_LOG_AS(kFn, "Unsupported vnpu 112 for the KZ_NPU_CV_Softmax!");
            return kRefused;
        }
        tensor_info_t s = make_tensor_from_matrix(src), d = make_tensor_from_matrix(dst);
        npu_drc_param_t &curve = exp_curve();
        DataUniformRunner runner(mode);
        // The exponential comes from the curve fetched above, which the runner takes together with
        // the source and the destination.
        runner.insert_cmd_softmax(s, d, curve);
        return runner.run_npu_cv_task(false);
    });
}

// Computes the population variance in two passes, first the mean and then the squared distances
// from it, dividing by N both times. For 2, 4, 4 and 6 the sum is 16, the mean 4, the squares add
// up to 8 and the variance is 2.
int KZ_NPU_CV_Variance(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_Matrix2D *result)
{
    static const char kFn[] = "KZ_NPU_CV_Variance";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!src || !result) {
            NPU_CV_LOG_AS(kFn, "Input matrix is NULL.");
            return kRefused;
        }
        if (src->pPhy == 0 || result->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
            return kRefused;
        }
        if (!src->pVir || !result->pVir) {
            NPU_CV_LOG_AS(kFn, "Input matrix virtual address is nullptr.");
            return kRefused;
        }
        if (src->eDataType != KZ_NPU_CV_DT_UINT8) {
            NPU_CV_LOG_AS(kFn, "only support data type uint8 for variance.");
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_Variance!",
                          static_cast<int>(mode));
            return kRefused;
        }
        if (mode == NPU_MODE_VNPU_2) {
            NPU_CV_LOG_AS(kFn, "Unsupported vnpu 112 for the KZ_NPU_CV_Variance!");
            return kRefused;
        }
        // The mean divides by the element count, and the result is one
        // FLOAT32 written through pVir.
        const uint64_t N = uint64_t(src->nRows) * src->nColumns;
        if (N == 0) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src matrix (%ux%u) is empty.", src->nRows, src->nColumns);
            return kRefused;
        }
        const int result_bits = get_data_bit_width(result->eDataType);
        // Compares bits, not the type, so other layouts pass if they are large enough: one FLOAT32
        // is 32 bits and fits, four UINT8 elements fit as well, three give 24 and are refused.
        if (uint64_t(result->nRows) * result->nColumns * uint64_t(result_bits) < 32) {
            NPU_CV_LOG_AS(kFn, "Invalid param: result matrix (%ux%u) of data type (%d) cannot hold one FLOAT32.",
                          result->nRows, result->nColumns, result->eDataType);
            return kRefused;
        }
        tensor_info_t s = make_tensor_from_matrix(src);
        DataUniformRunner first(mode);
        // One partial sum per block of either task.
        const size_t room = std::max<size_t>({64, first.stats_blocks(s).size(), first.affine_square_blocks(s).size()});
        ScopedMatrix tmp;
        tmp.m = create_matrix_by_size(1, static_cast<uint32_t>(room), KZ_NPU_CV_DT_FLOAT32);
        tensor_info_t t = make_tensor_from_matrix(&tmp.m);
        const float *partial = static_cast<const float *>(tmp.m.pVir);
        const int p = first.insert_cmd_stats(s, src->eDataType, t, tmp.m.eDataType, STATS_SUM);
        int r = first.run_npu_cv_task(false);
        if (r != 0)
            return r;
        float sum = 0;
        // The first task's sums have to be added up before the second task runs, because that one
        // writes to the same buffer.
        for (int i = 0; i < p; ++i)
            sum += partial[i];
        const float mean = sum / float(N);
        DataUniformRunner second(mode);
        // Scale 1 and offset -mean turn an element x into x - mean, which is then squared and
        // summed per block. The mean must therefore be final before this command is queued.
        const int q = second.insert_cmd_affine_square_stats(s, src->eDataType, 1.0f, -mean, t, tmp.m.eDataType);
        r = second.run_npu_cv_task(false);
        // On this path, as on the earlier failure, result has not been written yet, so the
        // caller's old value is still there.
        if (r != 0)
            return r;
        float total = 0;
        for (int i = 0; i < q; ++i)
            total += partial[i];
        const float variance = total / float(N);
        // Copied as bytes because the result matrix may have another element type. Only its first
        // four bytes are written, whatever its size.
        std::memcpy(result->pVir, &variance, sizeof variance);
        return 0;
    });
}

} // extern "C"

// dst[j][i] = src[i][j] through the virtual addresses, in 4 x 4 tiles.
int KZ_NPU_CV_Transpose(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_Matrix2D *dst)
{
    // Plain host code that does not use the NPU, so no mode check is made. pPhy is tested but not
    // used for access. Source and destination must not overlap, since tiles are written while
    // other parts of the source are still unread.
    static const char kFn[] = "KZ_NPU_CV_Transpose";
    (void)model_type;
    if (!src || !dst) {
        NPU_CV_LOG_AS(kFn, "Input matrix is NULL.");
        return kRefused;
    }
    if (src->pPhy == 0 || dst->pPhy == 0) {
        NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
        return kRefused;
    }
    if (!src->pVir || !dst->pVir) {
        NPU_CV_LOG_AS(kFn, "Input matrix virtual address is nullptr.");
        return kRefused;
    }
    if (src->eDataType != KZ_NPU_CV_DT_FLOAT32 || dst->eDataType != KZ_NPU_CV_DT_FLOAT32) {
        NPU_CV_LOG_AS(kFn, "Invalide matrix data type: matrix A(%u), matrix B(%u).", src->eDataType, dst->eDataType);
        return kRefused;
    }
    if (src->nColumns != dst->nRows || src->nRows != dst->nColumns) {
        NPU_CV_LOG_AS(kFn, "Invalid param: src matrix (%ux%u), dst matrix (%ux%u).", src->nRows, src->nColumns,
                      dst->nRows, dst->nColumns);
        return kRefused;
    }
    typedef float v4 __attribute__((vector_size(16)));
    const size_t rows = src->nRows, cols = src->nColumns;
    const float *s = static_cast<const float *>(src->pVir);
    float *d = static_cast<float *>(dst->pVir);
    // Rounded down to whole tiles. For a 10x7 matrix these are 8 and 4: the tiles move 32
    // elements, the two last rows 14 and the remaining three columns of the first eight rows 24,
    // which makes 70.
    const size_t rows4 = rows / 4 * 4, cols4 = cols / 4 * 4;
    for (size_t i = 0; i < rows4; i += 4) {
        for (size_t j = 0; j < cols4; j += 4) {
            v4 r0, r1, r2, r3;
            // memcpy is used for loads and stores because a tile can start at an address that is
            // not a multiple of 16, where dereferencing a v4 pointer would not be allowed.
            std::memcpy(&r0, s + i * cols + j, 16);
            std::memcpy(&r1, s + (i + 1) * cols + j, 16);
            std::memcpy(&r2, s + (i + 2) * cols + j, 16);
            std::memcpy(&r3, s + (i + 3) * cols + j, 16);
            // Indices 0 to 3 pick from the first operand and 4 to 7 from the second. t0 becomes
            // r0[0], r1[0], r0[1], r1[1], and t1 holds the same columns of r2 and r3. The next
            // pair does this for columns 2 and 3.
            const v4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
            const v4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7), t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
            // Joins the halves into full source columns: c0 is r0[0], r1[0], r2[0], r3[0], and c1
            // is the same for column 1.
            const v4 c0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5), c1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
            const v4 c2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5), c3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
            // A destination row is rows elements long, not cols, so source column j starts at j *
            // rows and the tile's first source row gives the offset i within it.
            std::memcpy(d + j * rows + i, &c0, 16);
            std::memcpy(d + (j + 1) * rows + i, &c1, 16);
            std::memcpy(d + (j + 2) * rows + i, &c2, 16);
            std::memcpy(d + (j + 3) * rows + i, &c3, 16);
        }
    }
    // The rows past the last whole tile, then the remaining columns of the
    // others.
    for (size_t i = rows4; i < rows; ++i)
        for (size_t j = 0; j < cols; ++j)
            d[j * rows + i] = s[i * cols + j];
    // Stops at rows4 because the loop above has already moved the later rows in full. A matrix
    // with fewer than four rows is handled entirely there, and an empty one passes through all the
    // loops untouched and returns 0.
    for (size_t i = 0; i < rows4; ++i)
        for (size_t j = cols4; j < cols; ++j)
            d[j * rows + i] = s[i * cols + j];
    return 0;
}
