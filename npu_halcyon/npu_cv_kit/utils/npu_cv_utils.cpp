// The exported utilities: names, matrices in contiguous memory, row
// statistics, work cycles, curves and text.
#include "npu_cv_utils.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_utils.h"
#include "kz_npu_cv_utils.h"
#include "npu_cv_common.h"

namespace npu_cv {

// Widths are in bits, so callers divide by 8. More types have a width than the matrix operations
// below accept; npu_type makes that narrower choice.
int get_data_bit_width(KZ_NPU_CV_DataType type)
{
    switch (static_cast<int>(type)) {
    case 1: case 2: return 8;
    case 3: case 4: return 16;
    case 5: case 6: case 9: return 32;
    case 7: case 8: case 10: return 64;
    default:
        printf("unsupported data type %d to get data bit width\n", static_cast<int>(type));
        throw_error("get_data_bit_width");
    }
}

KZ_NPU_CV_Matrix2D create_matrix_by_size(uint32_t rows, uint32_t columns, KZ_NPU_CV_DataType type)
{
    const int bits = npu_cv::get_data_bit_width(type);
    // Computed in 64 bits so that the limit can be tested: 65536 x 65536 elements of 8 bits make
    // 4294967296 bytes, which would wrap to 0 in 32 bits.
    const uint64_t size = uint64_t(rows) * columns * uint64_t(bits) / 8;
    if (size > UINT32_MAX)
        NPU_CV_THROW("matrix of %u x %u elements of %d bits is too large", rows, columns, bits);
    KZ_NPU_CV_Matrix2D m{};
    // The memory content is not set here; the callers that need values fill it. The block belongs
    // to the caller until release_matrix_memory.
    if (KZ_SYS_MemAlloc(&m.pPhy, &m.pVir, static_cast<uint32_t>(size), PHY_MEM_ALIGN_SIZE, "NPU-CV") != 0)
        NPU_CV_THROW("cannot allocate %u bytes for a %u x %u matrix", static_cast<uint32_t>(size), rows, columns);
    m.nRows = rows;
    m.nColumns = columns;
    m.eDataType = type;
    return m;
}

void release_matrix_memory(KZ_NPU_CV_Matrix2D &matrix)
{
    // A failed free raises the error before the reset below, so the matrix keeps its pointers.
    // Memory with pPhy 0 did not come from the system library and is only forgotten, not freed.
    if (matrix.pPhy != 0 && KZ_SYS_MemFree(matrix.pPhy, matrix.pVir) != 0)
        NPU_CV_PARAM_ERROR();
    // Clearing the fields makes a second release harmless, since it then finds pPhy 0.
    matrix = KZ_NPU_CV_Matrix2D{};
}

} // namespace npu_cv

namespace {

// Bytes of a matrix of a known type (the type checked by the caller).
size_t matrix_bytes(const KZ_NPU_CV_Matrix2D &m)
{
    return size_t(m.nRows) * m.nColumns * size_t(npu_cv::get_data_bit_width(m.eDataType)) / 8;
}

// The index counts elements of T, not bytes. Copying through memcpy puts no alignment demand on
// pVir.
template <typename T> T element(const KZ_NPU_CV_Matrix2D &m, size_t i)
{
    T v;
    memcpy(&v, static_cast<const uint8_t *>(m.pVir) + i * sizeof(T), sizeof(T));
    return v;
}

// T sets both the step and the width written, so it must match the element size of the
// destination.
template <typename T> void set_element(KZ_NPU_CV_Matrix2D &m, size_t i, T v)
{
    memcpy(static_cast<uint8_t *>(m.pVir) + i * sizeof(T), &v, sizeof(T));
}

template <typename T> bool equal_elements(const KZ_NPU_CV_Matrix2D &a, const KZ_NPU_CV_Matrix2D &b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (element<T>(a, i) != element<T>(b, i))
            return false;
    return true;
}

// One row's statistic of elements of type T into dst.
template <typename T> void row_stats(const KZ_NPU_CV_Matrix2D &src, KZ_NPU_CV_Matrix2D &dst, const std::string &m)
{
    // The caller has already checked the types, the pointers and the room in dst, so nothing is
    // tested again here.
    const size_t cols = src.nColumns;
    for (size_t r = 0; r < src.nRows; ++r) {
        const size_t row = r * cols;
        // matrx_stats lets only float matrices reach this branch. A row without columns sums to 0.
        if (m == "sum") {
            T sum = 0;
            for (size_t c = 0; c < cols; ++c)
                sum += element<T>(src, row + c);
            set_element<T>(dst, r, sum);
            continue;
        }
        const bool wants_max = (m == "max" || m == "argmax");
        size_t best = 0;
        for (size_t c = 1; c < cols; ++c) {
            const T v = element<T>(src, row + c), b = element<T>(src, row + best);
            // The strict comparison keeps the first of equal elements: for the row 3, 7, 7 the
            // maximum is found at column 1. A NaN in column 0 stays the best, as each comparison
            // with it is false.
            if (wants_max ? v > b : v < b)
                best = c;
        }
        // A value is written in the source's element type, an index as 16 bits, which is why the
        // caller demands a uint16 destination for argmax and argmin.
        if (m == "max" || m == "min")
            set_element<T>(dst, r, element<T>(src, row + best));
        else
            set_element<uint16_t>(dst, r, static_cast<uint16_t>(best));
    }
}

// The matrix is passed by value, but the copy points at the same memory, so the caller's block is
// filled and handed back. The range applies to floats only; integers take the low bits of rand()
// over their full range.
KZ_NPU_CV_Matrix2D fill_random(KZ_NPU_CV_Matrix2D m, float minimum, float maximum)
{
    const size_t n = size_t(m.nRows) * m.nColumns;
    for (size_t i = 0; i < n; ++i) {
        const int r = rand();
        switch (static_cast<int>(m.eDataType)) {
        case 1: set_element<uint8_t>(m, i, static_cast<uint8_t>(r)); break;
        // With r = 300 the difference is 172, which is stored as -84.
        case 2: set_element<int8_t>(m, i, static_cast<int8_t>(r - 128)); break;
        case 3: set_element<uint16_t>(m, i, static_cast<uint16_t>(r)); break;
        case 4: set_element<int16_t>(m, i, static_cast<int16_t>(r - 0x8000)); break;
        default:
            // Maps 0 to 2^31 onto the range: with -1 and 1 the divisor is 2^30, so r = 1073741824
            // gives 1 - 1 = 0. Equal bounds make the divisor infinite, and each element becomes
            // the minimum.
            set_element<float>(m, i, static_cast<float>(r) / (2147483648.0f / (maximum - minimum)) + minimum);
            break;
        }
    }
    return m;
}

// The element types that the matrix functions below can handle. Their switches treat the default
// case as float, which holds only because this test has run first.
bool npu_type(KZ_NPU_CV_DataType t)
{
    return t == KZ_NPU_CV_DT_UINT8 || t == KZ_NPU_CV_DT_INT8 || t == KZ_NPU_CV_DT_UINT16 ||
           t == KZ_NPU_CV_DT_INT16 || t == KZ_NPU_CV_DT_FLOAT32;
}

} // namespace

extern "C" {

KZ_NPU_CV_DataType get_data_type(const std::string &name)
{
    static const struct {
        const char *name;
        KZ_NPU_CV_DataType type;
    } kTypes[] = {{"int8", KZ_NPU_CV_DT_INT8},
                  {"uint8", KZ_NPU_CV_DT_UINT8},
                  {"int16", KZ_NPU_CV_DT_INT16},
                  {"uint16", KZ_NPU_CV_DT_UINT16},
                  {"float", KZ_NPU_CV_DT_FLOAT32}};
    // The comparison is exact and case-sensitive. The float type is spelled "float" here but
    // "float32" by get_data_type_name.
    for (const auto &t : kTypes)
        if (name == t.name)
            return t.type;
    printf("unsupported data type %s\n", name.c_str());
    return static_cast<KZ_NPU_CV_DataType>(0);
}

std::string get_data_type_name(KZ_NPU_CV_DataType type)
{
    switch (static_cast<int>(type)) {
    case 1: return "uint8";
    case 2: return "int8";
    case 3: return "uint16";
    case 4: return "int16";
    case 9: return "float32";
    default: printf("unsupported data type %d\n", static_cast<int>(type)); return "";
    }
}

KZ_NPU_CV_FrameDataType get_color_space(const std::string &name)
{
    static const struct {
        const char *upper;
        const char *lower;
        KZ_NPU_CV_FrameDataType type;
    } kNames[] = {
        {"RAW10", "raw10", KZ_NPU_CV_FDT_RAW10},    {"RAW12", "raw12", KZ_NPU_CV_FDT_RAW12},
        {"RAW16", "raw16", KZ_NPU_CV_FDT_RAW16},    {"NV12", "nv12", KZ_NPU_CV_FDT_NV12},
        {"NV21", "nv21", KZ_NPU_CV_FDT_NV21},       {"RGB", "rgb", KZ_NPU_CV_FDT_RGB},
        {"BGR", "bgr", KZ_NPU_CV_FDT_BGR},          {"RGBA", "rgba", KZ_NPU_CV_FDT_RGBA},
        {"GRAY", "gray", KZ_NPU_CV_FDT_GRAY},       {"YUV444", "yuv444", KZ_NPU_CV_FDT_YUV444},
        {"YUV422", "yuv422", KZ_NPU_CV_FDT_YUV422}, {"UYVY", "uyvy", KZ_NPU_CV_FDT_UYVY},
        {"YUYV", "yuyv", KZ_NPU_CV_FDT_YUYV},       {"YUV420_LEGACY", "yuv420_legacy", KZ_NPU_CV_FDT_YUV420_LEGACY},
        {"LAB", "lab", KZ_NPU_CV_FDT_LAB},
    };
    // A name matches in all capitals or all small letters, so "NV12" and "nv12" are found but
    // "Nv12" is not. The 0 returned for an unknown name can be tested as false.
    for (const auto &n : kNames)
        if (name == n.upper || name == n.lower)
            return n.type;
    printf("unsupported color space:%s\n", name.c_str());
    return static_cast<KZ_NPU_CV_FrameDataType>(0);
}

int get_data_bit_width(KZ_NPU_CV_DataType type)
{
    // Here an unknown type gives -1 instead of an error, and matrx_stats relies on that when it
    // compares widths.
    return npu_cv::exported_call(-1, [&] { return npu_cv::get_data_bit_width(type); });
}

KZ_NPU_SDK_EX_HARD_MODE_T get_npu_hard_mode(const std::string &text)
{
    // Text other than "1_1" selects the disabled mode, with no error.
    if (text == "1_1") {
        printf("\nVirtual npu mode is 1_1\n");
        return KZ_NPU_VIRTUAL_1_1;
    }
    printf("\nVirtual npu disable!\n");
    return KZ_NPU_VIRTUAL_DISABLE;
}

KZ_NPU_SDK_EX_MODEL_TYPE_T get_npu_mode_type(const std::string &text)
{
    if (text == "1_1_1") {
        printf("\nVirtual npu mode type is 1_1_1\n");
        return KZ_NPU_MODEL_TYPE_1_1_1;
    }
    if (text == "1_1_2") {
        printf("\nVirtual npu mode type is 1_1_2\n");
        return KZ_NPU_MODEL_TYPE_1_1_2;
    }
    printf("\nVirtual npu mode type is disable!\n");
    return KZ_NPU_MODEL_TYPE_DEFAULT;
}

KZ_NPU_CV_Matrix2D create_matrix_by_size(uint32_t rows, uint32_t columns, KZ_NPU_CV_DataType type)
{
    // A failure gives an all-zero matrix, so a caller recognises it by the null pVir.
    return npu_cv::exported_call(KZ_NPU_CV_Matrix2D{},
                                 [&] { return npu_cv::create_matrix_by_size(rows, columns, type); });
}

KZ_NPU_CV_Matrix2D create_matrix_from_file(const std::string &path, uint32_t rows, uint32_t columns,
                                           KZ_NPU_CV_DataType type)
{
    return npu_cv::exported_call(KZ_NPU_CV_Matrix2D{}, [&] {
        // Opening a directory for reading can succeed on Linux, so it is turned away before fopen.
        FILE *f = npu_cv::is_dir(path) ? nullptr : fopen(path.c_str(), "rb");
        if (!f)
            NPU_CV_PARAM_ERROR_AS("create_matrix_from_file");
        KZ_NPU_CV_Matrix2D m{};
        // f is a plain handle that nothing closes by itself, so it is closed here before the error
        // travels on.
        try {
            m = npu_cv::create_matrix_by_size(rows, columns, type);
        } catch (...) {
            fclose(f);
            throw;
        }
        const size_t n = matrix_bytes(m);
        // At most n bytes are read. A shorter file is accepted, and the elements past its end keep
        // what the memory held.
        if (n)
            (void)!fread(m.pVir, 1, n, f);
        fclose(f);
        return m;
    });
}

KZ_NPU_CV_Matrix2D create_random_matrix(uint32_t rows, uint32_t columns, KZ_NPU_CV_DataType type, float minimum,
                                        float maximum)
{
    // Tested before the allocation, so a refused type leaves no memory to free. Types with a known
    // width but no fill rule stop here as well.
    if (!npu_type(type)) {
        printf("unsupported data type %d\n", static_cast<int>(type));
        return KZ_NPU_CV_Matrix2D{};
    }
    return npu_cv::exported_call(KZ_NPU_CV_Matrix2D{}, [&] {
        return fill_random(npu_cv::create_matrix_by_size(rows, columns, type), minimum, maximum);
    });
}

KZ_NPU_CV_Matrix2D create_matrix_universal(const std::string &path, uint32_t rows, uint32_t columns,
                                           KZ_NPU_CV_DataType type, float minimum, float maximum)
{
    // With a path the range is ignored, since it only serves the random fill.
    if (!path.empty())
        return create_matrix_from_file(path, rows, columns, type);
    return create_random_matrix(rows, columns, type, minimum, maximum);
}

bool dump_matrix_to_file(const std::string &path, const KZ_NPU_CV_Matrix2D &matrix)
{
    return npu_cv::exported_call(false, [&] {
        const size_t n = matrix_bytes(matrix);
        // A matrix without elements may have a null pVir and gives an empty file. An unknown
        // element type already fails in matrix_bytes, before the file is touched.
        if ((n && !matrix.pVir) || !npu_cv::write_whole_file(path, matrix.pVir, n))
            NPU_CV_PARAM_ERROR_AS("dump_matrix_to_file");
        printf("dumpped matrix as '%s'\n", path.c_str());
        return true;
    });
}

bool dump_mem_to_file(const std::string &path, const void *data, uint32_t length)
{
    // The caller gives the length in bytes, so no element type is involved.
    if ((length && !data) || !npu_cv::write_whole_file(path, data, length))
        return false;
    printf("dumpped matrix as '%s'\n", path.c_str());
    return true;
}

bool release_matrix_memory(KZ_NPU_CV_Matrix2D &matrix)
{
    return npu_cv::exported_call(false, [&] {
        // The qualified name picks the internal function; the plain one would call this wrapper
        // again.
        npu_cv::release_matrix_memory(matrix);
        return true;
    });
}

bool transposeMat(KZ_NPU_CV_Matrix2D &matrix)
{
    return npu_cv::exported_call(false, [&] {
        const size_t es = size_t(npu_cv::get_data_bit_width(matrix.eDataType)) / 8;
        const size_t rows = matrix.nRows, cols = matrix.nColumns, n = rows * cols * es;
        if (n && !matrix.pVir)
            return false;
        // The new order is built in a second buffer, because writing in place would overwrite
        // elements not yet moved. It is then copied back, so the matrix keeps its memory and
        // addresses.
        std::vector<uint8_t> tmp(n);
        const uint8_t *src = static_cast<const uint8_t *>(matrix.pVir);
        // Element (r, c) moves to index c * rows + r. The 2 x 3 matrix 1 2 3 4 5 6 becomes the 3 x
        // 2 matrix 1 4 2 5 3 6, where the 2 at (0, 1) lands at index 1 * 2 + 0 = 2.
        for (size_t r = 0; r < rows; ++r)
            for (size_t c = 0; c < cols; ++c)
                memcpy(&tmp[(c * rows + r) * es], src + (r * cols + c) * es, es);
        if (n)
            memcpy(matrix.pVir, tmp.data(), n);
        // The dimensions are swapped only after the data has moved, so a refused matrix keeps its
        // shape.
        matrix.nRows = static_cast<uint32_t>(cols);
        matrix.nColumns = static_cast<uint32_t>(rows);
        return true;
    });
}

bool print_matrix(KZ_NPU_CV_Matrix2D &matrix)
{
    const int t = static_cast<int>(matrix.eDataType);
    if (!npu_type(matrix.eDataType)) {
        printf("unsupported data type %d\n", t);
        return false;
    }
    if (matrix.nRows && matrix.nColumns && !matrix.pVir)
        return false;
    for (size_t r = 0; r < matrix.nRows; ++r) {
        for (size_t c = 0; c < matrix.nColumns; ++c) {
            const size_t i = r * matrix.nColumns + c;
            // Column 0 also breaks the line, so each row starts on a new one. A row of 20 elements
            // takes two lines, of 16 and 4.
            if (c % 16 == 0)
                printf("\n");
            switch (t) {
            case 1: printf("%8u ", unsigned(element<uint8_t>(matrix, i))); break;
            case 2: printf("%8d ", int(element<int8_t>(matrix, i))); break;
            case 3: printf("%8u ", unsigned(element<uint16_t>(matrix, i))); break;
            case 4: printf("%8d ", int(element<int16_t>(matrix, i))); break;
            default: printf("%8.3f ", double(element<float>(matrix, i))); break;
            }
        }
        printf("\n");
    }
    return true;
}

bool matrix_cmp(const KZ_NPU_CV_Matrix2D &a, const KZ_NPU_CV_Matrix2D &b)
{
    // A type outside npu_type compares as different, even with itself.
    if (a.nRows != b.nRows || a.nColumns != b.nColumns || a.eDataType != b.eDataType || !npu_type(a.eDataType))
        return false;
    const size_t n = size_t(a.nRows) * a.nColumns;
    if (n && (!a.pVir || !b.pVir))
        return false;
    switch (static_cast<int>(a.eDataType)) {
    // Signed elements are compared as unsigned ones of the same width, because equality depends
    // only on the bits.
    case 1: case 2: return equal_elements<uint8_t>(a, b, n);
    case 3: case 4: return equal_elements<uint16_t>(a, b, n);
    default:
        // Floats may differ by up to 0.001, so 1.0 and 1.0005 are equal. The negated test makes a
        // NaN difference a mismatch, which covers NaN elements and also two equal infinities.
        for (size_t i = 0; i < n; ++i)
            if (!(std::fabs(element<float>(a, i) - element<float>(b, i)) <= 0.001f))
                return false;
        return true;
    }
}

bool matrx_stats(const KZ_NPU_CV_Matrix2D &src, KZ_NPU_CV_Matrix2D &dst, const std::string &method)
{
    const bool arg = (method == "argmax" || method == "argmin");
    const bool value = (method == "max" || method == "min");
    if (!arg && !value && method != "sum")
        return true; // another method leaves the destination as it is
    // row_stats adds up in the element type itself, where small integers would soon overflow, so a
    // sum is accepted for floats only.
    if (!npu_type(src.eDataType) || (method == "sum" && src.eDataType != KZ_NPU_CV_DT_FLOAT32))
        return false;
    // Only the widths have to agree for values, so the maximum of an int8 matrix may go to a uint8
    // one, with its bits unchanged. The exported width function is called on purpose: an unknown
    // destination type yields -1, which matches no source width.
    if (arg ? dst.eDataType != KZ_NPU_CV_DT_UINT16
            : ::get_data_bit_width(dst.eDataType) != ::get_data_bit_width(src.eDataType))
        return false;
    // One destination element per source row; a maximum or minimum needs
    // an element in every row.
    if (uint64_t(dst.nRows) * dst.nColumns < src.nRows || (src.nRows && (!src.pVir || !dst.pVir)))
        return false;
    // row_stats starts from column 0 of the row, which must exist. A sum over no elements is
    // simply 0 and is let through.
    if ((arg || value) && src.nRows && !src.nColumns)
        return false;
    switch (static_cast<int>(src.eDataType)) {
    case 1: row_stats<uint8_t>(src, dst, method); break;
    case 2: row_stats<int8_t>(src, dst, method); break;
    case 3: row_stats<uint16_t>(src, dst, method); break;
    case 4: row_stats<int16_t>(src, dst, method); break;
    default: row_stats<float>(src, dst, method); break;
    }
    return true;
}

int variable_cmp(variable_t a, variable_t b)
{
    // 2 means that the types differ, which keeps it apart from the ordering results -1, 0 and 1.
    // Two values of the same unsupported type give 0.
    if (a.type != b.type)
        return 2;
    auto sign = [](auto x, auto y) { return x > y ? 1 : (x < y ? -1 : 0); };
    // The second argument only carries the type to read; its value is not used.
    auto as = [](const variable_t &v, auto zero) {
        decltype(zero) x;
        memcpy(&x, v.value, sizeof x);
        return x;
    };
    switch (static_cast<int>(a.type)) {
    case 1: return sign(as(a, uint8_t()), as(b, uint8_t()));
    case 2: return sign(as(a, int8_t()), as(b, int8_t()));
    case 3: return sign(as(a, uint16_t()), as(b, uint16_t()));
    case 4: return sign(as(a, int16_t()), as(b, int16_t()));
    case 9: {
        const float x = as(a, float()), y = as(b, float());
        // Floats closer than 0.00001 count as equal, so 1.0 and 1.000001 give 0. A NaN also gives
        // 0, because both comparisons in sign are false, unlike in matrix_cmp.
        return std::fabs(x - y) < 0.00001f ? 0 : sign(x, y);
    }
    default: return 0;
    }
}

variable_t variable_sum(variable_t a, variable_t b)
{
    variable_t r{};
    // Both values must be float32. Otherwise the result is all zero, including its type, and a
    // caller can tell it from a real sum by that type.
    if (a.type != b.type || a.type != KZ_NPU_CV_DT_FLOAT32)
        return r;
    float x, y;
    memcpy(&x, a.value, sizeof x);
    memcpy(&y, b.value, sizeof y);
    const float s = x + y;
    memcpy(r.value, &s, sizeof s);
    r.type = KZ_NPU_CV_DT_FLOAT32;
    return r;
}

KZ_NPU_SDK_EX_WORK_CYCLE_T get_current_work_cycle(void)
{
    KZ_NPU_SDK_EX_WORK_CYCLE_T cycle;
    // The result of the query is not passed on, so clearing the structure first gives the caller
    // zeros for whatever the query leaves unset.
    memset(&cycle, 0, sizeof cycle);
    (void)KZ_NPU_SDK_EX_Get_Work_Cycle(&cycle);
    return cycle;
}

void print_work_cycle(KZ_NPU_SDK_EX_WORK_CYCLE_T cycle)
{
    printf("valide eu count: %d\n", static_cast<int>(cycle.nValidEuNum));
    printf("total cycle took: %lld\n", static_cast<long long>(cycle.nTotalCycle));
    // The reported count is capped at the array length, so a larger count can't lead the loop past
    // nEuCycles.
    const uint32_t n = cycle.nValidEuNum < KZ_NPU_SDK_EX_MAX_EU ? cycle.nValidEuNum : KZ_NPU_SDK_EX_MAX_EU;
    for (uint32_t i = 0; i < n; ++i)
        printf("eu-id: %d, took cycles: %d\n", static_cast<int>(i), static_cast<int>(cycle.nEuCycles[i]));
}

// Maps 0 to 0.5. For a very negative x the exponential becomes infinite and the result is 0.
float sigmoid(float x) { return 1.0f / (std::exp(-x) + 1.0f); }

float gamma_call_back(float x)
{
    // The sRGB decoding curve for x from 0 to 1: a straight line up to 0.04045, a power above it.
    // An input of 0.5 gives about 0.214, and 1 stays 1. The work is done in double and rounded to
    // float once.
    const double v = x > 0.04045 ? std::pow((double(x) + 0.055) / 1.055, 2.4) : double(x) / 12.92;
    return static_cast<float>(v);
}

float rgb2lab_call_back(float x)
{
    // The cube root step of the conversion to Lab, with a line near 0 where the root would be too
    // steep. The two parts meet at the threshold, where both give about 0.2069, and x = 0 gives 16
    // / 116, about 0.1379.
    const double v = x > 0.008856452 ? std::pow(double(x), 1.0 / 3.0) : 7.787 * double(x) + 16.0 / 116.0;
    return static_cast<float>(v);
}

std::vector<std::string> split_string(const std::string &text, const std::string &delimiter)
{
    // An empty delimiter would be found at start each time without moving on, and the loop would
    // not end.
    if (delimiter.empty())
        return {text};
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
    // Empty pieces inside the text are kept but one after a final delimiter is dropped: "a,,b,"
    // gives "a", "" and "b". An empty text still gives one empty piece.
    if (start < text.size() || text.empty())
        pieces.push_back(text.substr(start));
    return pieces;
}

} // extern "C"
