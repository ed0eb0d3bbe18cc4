/*
 * Utilities of libkz_npu_cv_kit for host programs and test tools (C++ only,
 * exported under their plain names): matrices and images in contiguous
 * memory, format and type names, row statistics on the CPU, the NPU work
 * cycles and the scalar curves of the lookup operators.
 *
 * A utility whose input is outside its lists, or whose file or allocation
 * fails, prints or logs its message and fails: false for the functions
 * that give a bool, an all-zero record for those that give a matrix or a
 * variable_t, 0 for a type, format or stride, -1 for a count of bytes or
 * bits, 2 for variable_cmp.
 */
#ifndef KZ_NPU_CV_UTILS_H
#define KZ_NPU_CV_UTILS_H

#ifndef __cplusplus
#error "kz_npu_cv_utils.h is C++ only"
#endif

#include <stdint.h>

#include <string>
#include <vector>

#include "kz_npu_cv.h"

/* One value of a matrix element: the element's bytes, then its type. */
typedef struct {
    uint8_t value[8];
    KZ_NPU_CV_DataType type;
} variable_t;

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

/* ---- names and formats ------------------------------------------------- */

/* "int8" 2, "uint8" 1, "int16" 4, "uint16" 3, "float" 9 (case-sensitive). */
KZ_API KZ_NPU_CV_DataType get_data_type(const std::string &name);
/* 1 "uint8", 2 "int8", 3 "uint16", 4 "int16", 9 "float32"; "" otherwise. */
KZ_API std::string get_data_type_name(KZ_NPU_CV_DataType type);
/* A format name in its upper-case or lower-case form only. */
KZ_API KZ_NPU_CV_FrameDataType get_color_space(const std::string &name);
KZ_API int get_data_bit_width(KZ_NPU_CV_DataType type);
/* "1_1" -> 3, anything else 0. */
KZ_API KZ_NPU_SDK_EX_HARD_MODE_T get_npu_hard_mode(const std::string &text);
/* "1_1_1" -> 5, "1_1_2" -> 6, anything else 0. */
KZ_API KZ_NPU_SDK_EX_MODEL_TYPE_T get_npu_mode_type(const std::string &text);

/* ---- image geometry ---------------------------------------------------- */

KZ_API uint32_t get_image_stride_w(const KZ_NPU_CV_Image *image);
KZ_API int get_image_data_size(const KZ_NPU_CV_Image *image);

/* ---- matrices in contiguous memory ------------------------------------- */

/* Not cleared. */
KZ_API KZ_NPU_CV_Matrix2D create_matrix_by_size(uint32_t rows, uint32_t columns, KZ_NPU_CV_DataType type);
/* Up to rows x columns elements read from the file. */
KZ_API KZ_NPU_CV_Matrix2D create_matrix_from_file(const std::string &path, uint32_t rows, uint32_t columns,
                                                  KZ_NPU_CV_DataType type);
/* Elements from rand(); FLOAT32 ones in [minimum, maximum). */
KZ_API KZ_NPU_CV_Matrix2D create_random_matrix(uint32_t rows, uint32_t columns, KZ_NPU_CV_DataType type,
                                               float minimum, float maximum);
/* From the file when the path is not empty, else random. */
KZ_API KZ_NPU_CV_Matrix2D create_matrix_universal(const std::string &path, uint32_t rows, uint32_t columns,
                                                  KZ_NPU_CV_DataType type, float minimum, float maximum);
KZ_API bool dump_matrix_to_file(const std::string &path, const KZ_NPU_CV_Matrix2D &matrix);
KZ_API bool dump_mem_to_file(const std::string &path, const void *data, uint32_t length);
KZ_API bool dump_image_to_file(const std::string &path, const KZ_NPU_CV_Image *image);
KZ_API bool release_matrix_memory(KZ_NPU_CV_Matrix2D &matrix);
/* In place; nRows and nColumns swapped. */
KZ_API bool transposeMat(KZ_NPU_CV_Matrix2D &matrix);
KZ_API bool print_matrix(KZ_NPU_CV_Matrix2D &matrix);
/* Equal shapes and types; FLOAT32 elements within 0.001. */
KZ_API bool matrix_cmp(const KZ_NPU_CV_Matrix2D &a, const KZ_NPU_CV_Matrix2D &b);
/* Per source row one value into element i of dst: "sum" (FLOAT32), "max",
 * "min", or the column of "argmax" / "argmin" (dst UINT16). */
KZ_API bool matrx_stats(const KZ_NPU_CV_Matrix2D &src, KZ_NPU_CV_Matrix2D &dst, const std::string &method);
/* 1, -1 or 0 (FLOAT32: equal within 0.00001). */
KZ_API int variable_cmp(variable_t a, variable_t b);
/* FLOAT32 only. */
KZ_API variable_t variable_sum(variable_t a, variable_t b);

/* ---- images in contiguous memory --------------------------------------- */

/* The whole file into new contiguous memory (an empty path: *size bytes,
 * nothing read); *size gets the bytes. */
KZ_API bool load_file(const std::string &path, void **vir, uint64_t *phy, uint32_t *size);
/* Frees the memory (when pPhy is not 0) and deletes the record (new). */
KZ_API void release_image_buffer(KZ_NPU_CV_Image *image);
KZ_API void release_image_memory(KZ_NPU_CV_Image *image);

/* ---- NPU work cycles ---------------------------------------------------- */

KZ_API KZ_NPU_SDK_EX_WORK_CYCLE_T get_current_work_cycle(void);
KZ_API void print_work_cycle(KZ_NPU_SDK_EX_WORK_CYCLE_T cycle);

/* ---- curves and text ---------------------------------------------------- */

KZ_API float sigmoid(float x);
/* sRGB decoding curve. */
KZ_API float gamma_call_back(float x);
/* CIE L*a*b* companding function. */
KZ_API float rgb2lab_call_back(float x);
/* Pieces between the delimiters (none after a trailing one). */
KZ_API std::vector<std::string> split_string(const std::string &text, const std::string &delimiter);

} /* extern "C" */

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

static_assert(sizeof(variable_t) == 12, "variable_t: 8 value bytes and the type");

#endif /* KZ_NPU_CV_UTILS_H */
