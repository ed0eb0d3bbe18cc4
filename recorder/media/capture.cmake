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
endif()
