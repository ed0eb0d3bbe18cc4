// The source tree and the build tree of the test programs, and the paths in
// them that a test program reads (kz_test_paths() of cmake/kz.cmake defines
// those as kz_test_source_path("<relative path>") or kz_test_binary_path).
// Every test source sees this header (kz_test includes it before the
// source's first line); the two folders live in one object that each build tree makes
// for itself (kz_test_paths.cpp), so the test sources compile alike in every
// clone and a clone in another folder takes their objects from the compiler
// cache.
#pragma once

extern "C" const char *kz_test_source_dir(void);
extern "C" const char *kz_test_binary_dir(void);
// "<folder>/<rel>", kept for the life of the program.
extern "C" const char *kz_test_source_path(const char *rel);
extern "C" const char *kz_test_binary_path(const char *rel);

#define KZ_SOURCE_DIR (kz_test_source_dir())
#define KZ_BINARY_DIR (kz_test_binary_dir())
