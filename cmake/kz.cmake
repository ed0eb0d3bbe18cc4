# Shared build settings and helpers for every component.

set(KZ_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(KZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# kz_library(<name> <SHARED|STATIC> SOURCES ... [INCLUDE dir...] [LIBS ...])
# A library with a public include/ folder next to its sources.
function(kz_library name kind)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDE" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KZ_WARNINGS})
  target_compile_definitions(${name} PRIVATE KZ_BUILDING_LIBRARY)
  if(A_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
  elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(A_LIBS)
    target_link_libraries(${name} ${A_LIBS})
  endif()
endfunction()

# kz_test(<name> SOURCES ... [LIBS ...] [SERIAL] [TIMEOUT s] [LOCK resource] [LABELS ...])
# One GoogleTest executable per component; each TEST becomes a CTest case
# named "<name>.<Suite>.<Test>". LOCK names a resource (e.g. tcp80) that no two
# tests holding it use at once; SERIAL runs the cases alone.
function(kz_test name)
  if(NOT KZ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL" "TIMEOUT;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KZ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(A_LOCK)
    list(APPEND props RESOURCE_LOCK ${A_LOCK})
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  # Tests find fixtures and built programs through these two.
  target_compile_definitions(${name} PRIVATE
    KZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# kz_bench(<name> SOURCES ... [LIBS ...]): Google Benchmark target, never a test.
function(kz_bench name)
  if(NOT KZ_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  if(NOT TARGET bench)
    add_custom_target(bench)
  endif()
  add_dependencies(bench ${name})
endfunction()

# kz_fuzz_test(<test name> BINARY <name> SOURCES ... CORPUS <dir>
#              [INCLUDE dir...] [LINK flag...] [DEPENDS file...])
# A libFuzzer target built by clang with its own command (the main build
# uses g++), run for a bounded time on a copy of the seeds in CORPUS as the
# test <test name>. Skipped (exit 77) when clang cannot link libFuzzer.
function(kz_fuzz_test test)
  if(NOT KZ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "BINARY;CORPUS" "SOURCES;INCLUDE;LINK;DEPENDS" ${ARGN})
  find_program(KZ_CLANGXX NAMES clang++ clang++-14)
  if(KZ_CLANGXX AND NOT DEFINED KZ_CLANG_FUZZER_OK)
    # clang alone is not enough: the fuzzer and sanitizer runtimes must link.
    set(probe ${CMAKE_BINARY_DIR}/fuzz_probe.cpp)
    file(WRITE ${probe}
      "#include <stddef.h>\n#include <stdint.h>\n"
      "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
    execute_process(
      COMMAND ${KZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe} -o ${CMAKE_BINARY_DIR}/fuzz_probe
      RESULT_VARIABLE probe_rc OUTPUT_QUIET ERROR_QUIET)
    if(probe_rc EQUAL 0)
      set(KZ_CLANG_FUZZER_OK ON CACHE INTERNAL "clang links libFuzzer targets")
    else()
      set(KZ_CLANG_FUZZER_OK OFF CACHE INTERNAL "clang links libFuzzer targets")
    endif()
  endif()
  if(NOT (KZ_CLANGXX AND KZ_CLANG_FUZZER_OK))
    add_test(NAME ${test}
      COMMAND sh -c "echo 'clang++ with libFuzzer not found: fuzz test skipped'; exit 77")
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
    return()
  endif()
  set(bin ${CMAKE_BINARY_DIR}/bin/${A_BINARY})
  set(srcs)
  foreach(s ${A_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  set(incs)
  foreach(d ${A_INCLUDE})
    get_filename_component(abs ${d} ABSOLUTE)
    list(APPEND incs -I${abs})
  endforeach()
  add_custom_command(OUTPUT ${bin}
    COMMAND ${KZ_CLANGXX} -std=c++17 -g -O1 -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -fvisibility=hidden ${incs} ${srcs} -o ${bin} ${A_LINK}
    DEPENDS ${srcs} ${A_DEPENDS}
    COMMENT "Building the fuzz target ${A_BINARY} with clang"
    VERBATIM)
  add_custom_target(${A_BINARY}_target ALL DEPENDS ${bin})
  get_filename_component(corpus ${A_CORPUS} ABSOLUTE)
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DFUZZ=${bin} -DCORPUS=${corpus} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${A_BINARY}_work
            -P ${CMAKE_SOURCE_DIR}/cmake/run_fuzz.cmake)
  set_tests_properties(${test} PROPERTIES TIMEOUT 90)
endfunction()
