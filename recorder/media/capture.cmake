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
  LIBS PUBLIC kz_capture kz_record kz_videoMgr kz_recbase kz_sys kz_common kz_npu_cv_kit)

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
kz_fuzz(jpeg_data_fuzz
  SOURCES src/jpeg_data.cpp tests/fuzz/fuzz_jpeg_data.cpp tests/fuzz/fuzz_stubs.cpp
  INCLUDE include ${CMAKE_SOURCE_DIR}/platform/root/include ${KZ_LIBEXIF_INCLUDE_DIRS}
  LINK ${KZ_LIBEXIF_LDFLAGS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/kz_jpeg_data.h
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus
  MAX_LEN 9000
  TEST capture_fuzz.jpeg_data)

# The demo: front, rear and paired photos from moving test pictures under a
# root of its own.
add_executable(kz_capture_demo tools/kz_capture_demo.cpp)
target_compile_options(kz_capture_demo PRIVATE ${KZ_WARNINGS})
target_link_libraries(kz_capture_demo PRIVATE kz_photo_sim kz_capture kz_videoMgr kz_common)

kz_bench(capture_bench SOURCES bench/capture_bench.cpp LIBS kz_photo_sim kz_capture kz_testsupport kz_common)
if(TARGET capture_bench)
  target_compile_options(capture_bench PRIVATE ${KZ_WARNINGS})
  target_include_directories(capture_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
