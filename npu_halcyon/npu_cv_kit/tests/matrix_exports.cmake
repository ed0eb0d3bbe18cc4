# The Laplacian, matrix and reduction operators in the dynamic symbol table
# of libkz_npu_cv_kit: plain names, the transpose under its C++ name with
# its argument types. -DNM=<nm> -DCXXFILT=<c++filt> -DLIB=<library>
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
foreach(name KZ_NPU_CV_Laplacian KZ_NPU_CV_DestroyLaplacianContext KZ_NPU_CV_MatMul KZ_NPU_CV_Sgemm
             KZ_NPU_CV_DestroySgemmContext KZ_NPU_CV_HadamardProduct KZ_NPU_CV_L2Normalize
             KZ_NPU_CV_DestroyL2NormalizeContext KZ_NPU_CV_NCC KZ_NPU_CV_Stats KZ_NPU_CV_Softmax
             KZ_NPU_CV_Variance)
  if(NOT syms MATCHES " T ${name}\n")
    message(FATAL_ERROR "${name} is not exported under its plain name")
  endif()
endforeach()
string(REGEX MATCH "_Z19KZ_NPU_CV_Transpose[A-Za-z0-9_]*" mangled "${syms}")
if(NOT mangled)
  message(FATAL_ERROR "KZ_NPU_CV_Transpose is not exported in mangled form")
endif()
execute_process(COMMAND ${CXXFILT} ${mangled} OUTPUT_VARIABLE plain OUTPUT_STRIP_TRAILING_WHITESPACE)
set(want "KZ_NPU_CV_Transpose(KZ_NPU_SDK_EX_MODEL_TYPE_T, _KZ_NPU_CV_Matrix2D const*, _KZ_NPU_CV_Matrix2D*)")
if(NOT plain STREQUAL want)
  message(FATAL_ERROR "${mangled} reads \"${plain}\", not \"${want}\"")
endif()
message(STATUS "${mangled}: ${plain}")
