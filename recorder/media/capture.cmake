# Photos: the capture object (capture thread "KZDC-Capturer"), the JPEG and
# EXIF writer, the JPEG section codec; their tests, the codec's fuzz target,
# the demo kz_capture_demo and the benchmark.
pkg_check_modules(KZ_LIBEXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(KZ_CAPTURE_CJSON REQUIRED IMPORTED_TARGET libcjson)

kz_library(kz_capture SHARED
  SOURCES src/capture.cpp src/exif.cpp src/jpeg_data.cpp
  LIBS
    PUBLIC kz_common kz_recbase kz_recmedia kz_sys kz_videoMgr PkgConfig::KZ_LIBEXIF
    PRIVATE kz_record)

# Pictures and a card without a camera: for the tests, the demo and the
# benchmark.
kz_library(kz_photo_sim STATIC
  SOURCES sim/photo_sim.cpp
  INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/sim
  LIBS PUBLIC kz_capture kz_record kz_videoMgr kz_recbase kz_sys kz_common)

kz_test(capture_tests
  SOURCES tests/photo_fixture.cpp tests/photo_check.cpp tests/capture_tests.cpp tests/exif_tests.cpp tests/jpeg_data_tests.cpp
          tests/aac_dump_tests.cpp
  LIBS kz_capture kz_photo_sim kz_recmedia kz_audio kz_testsupport PkgConfig::KZ_CAPTURE_CJSON
  TIMEOUT 300)
if(TARGET capture_tests)
  target_include_directories(capture_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  add_dependencies(capture_tests kz_capture_demo)
endif()

# The section parser under libFuzzer, run for a bounded time by the tests.
# Built by clang with its own command as the HTTP server's fuzz target is
# (whose build, processed earlier, probes whether clang links libFuzzer).
if(KZ_BUILD_TESTS)
  if(KZ_CLANGXX AND KZ_CLANG_FUZZER_OK)
    set(capture_fuzz_bin ${CMAKE_BINARY_DIR}/bin/jpeg_data_fuzz)
    set(capture_fuzz_srcs
      ${CMAKE_CURRENT_SOURCE_DIR}/src/jpeg_data.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_jpeg_data.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_stubs.cpp)
    set(capture_fuzz_inc)
    foreach(d ${KZ_LIBEXIF_INCLUDE_DIRS})
      list(APPEND capture_fuzz_inc -I${d})
    endforeach()
    add_custom_command(OUTPUT ${capture_fuzz_bin}
      COMMAND ${KZ_CLANGXX} -std=c++17 -g -O1 -fno-omit-frame-pointer
              -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
              -fvisibility=hidden
              -I${CMAKE_CURRENT_SOURCE_DIR}/include
              -I${CMAKE_SOURCE_DIR}/platform/root/include
              ${capture_fuzz_inc}
              ${capture_fuzz_srcs} -o ${capture_fuzz_bin} ${KZ_LIBEXIF_LDFLAGS}
      DEPENDS ${capture_fuzz_srcs} ${CMAKE_CURRENT_SOURCE_DIR}/include/kz_jpeg_data.h
      COMMENT "Building the JPEG section parser fuzz target with clang"
      VERBATIM)
    add_custom_target(jpeg_data_fuzz_target ALL DEPENDS ${capture_fuzz_bin})
    add_test(NAME capture_fuzz.jpeg_data
      COMMAND ${CMAKE_COMMAND}
              -DFUZZ=${capture_fuzz_bin}
              -DCORPUS=${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus
              -DWORK=${CMAKE_CURRENT_BINARY_DIR}/jpeg_fuzz_work
              -P ${CMAKE_SOURCE_DIR}/recorder/core/httpd/tests/fuzz/run_fuzz.cmake)
    set_tests_properties(capture_fuzz.jpeg_data PROPERTIES TIMEOUT 90)
  else()
    add_test(NAME capture_fuzz.jpeg_data
      COMMAND sh -c "echo 'clang++ with libFuzzer not found: fuzz test skipped'; exit 77")
    set_tests_properties(capture_fuzz.jpeg_data PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

# The demo: front, rear and paired photos from moving test pictures under a
# root of its own.
add_executable(kz_capture_demo demo/capture_demo.cpp)
target_compile_options(kz_capture_demo PRIVATE ${KZ_WARNINGS})
target_link_libraries(kz_capture_demo PRIVATE kz_photo_sim kz_capture kz_videoMgr kz_common)

kz_bench(capture_bench SOURCES bench/capture_bench.cpp LIBS kz_photo_sim kz_capture kz_testsupport kz_common)
if(TARGET capture_bench)
  target_compile_options(capture_bench PRIVATE ${KZ_WARNINGS})
  target_include_directories(capture_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
