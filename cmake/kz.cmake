# Shared build settings and helpers for every component.

# Warnings are errors in the project's own code, on the host and in the ARMv7
# cross build alike. Generated code (protobuf classes, flatc headers, rendered
# fonts) is kept out of these: it compiles without warning flags or reaches
# its users as system headers.
set(KZ_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Werror)

if(KZ_SANITIZE STREQUAL "thread")
  # -O1 keeps the instrumented tree fast enough to run the threaded suites.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
elseif(KZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kz_frame_loops(<source>...): sources whose loops touch every pixel of every
# frame (the simulated sensor's picture, region blending, the encoder's
# picture copy) are optimised in every build, so that a sanitizer build still
# keeps the camera's rate; the sanitizers' checks stay in them.
function(kz_frame_loops)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS -O2)
endfunction()

# The cross build's debug information is line tables (-g1): its backtraces
# and addr2line keep functions, files and lines, and its sources compile in
# four fifths of the time they take with full debug information, the
# heaviest in two thirds (a debugging session that needs local variables
# configures a tree of its own).
if(CMAKE_CROSSCOMPILING)
  add_compile_options(-g1)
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
  kz_public_headers(${name})
endfunction()

# kz_public_headers(<library>): the library's public headers are compiled on
# their own once the folder's libraries are all known (kz_library does this;
# a header-only INTERFACE library calls it itself).
function(kz_public_headers name)
  get_directory_property(libs KZ_HEADER_LIBS)
  if(NOT libs)
    cmake_language(DEFER CALL kz_check_headers)
  endif()
  set_property(DIRECTORY APPEND PROPERTY KZ_HEADER_LIBS ${name})
endfunction()

# Compiles every public header of the folder's libraries on its own, so that
# each is self-contained and every record it asserts is checked on each
# target the tree is built for (the 32-bit cross build included), used or
# not. A header folder that several libraries share is compiled with all of
# them.
function(kz_check_headers)
  get_directory_property(libs KZ_HEADER_LIBS)
  set(srcs)
  foreach(lib ${libs})
    get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir ${dirs})
      # The library's own public folders (include/), not those of its links.
      string(FIND "${dir}" "${CMAKE_CURRENT_SOURCE_DIR}/" at)
      if(NOT at EQUAL 0 OR NOT dir MATCHES "/include$" OR NOT IS_DIRECTORY "${dir}")
        continue()
      endif()
      list(APPEND check_libs ${lib})
      if(dir IN_LIST check_dirs)
        continue()
      endif()
      list(APPEND check_dirs ${dir})
      list(LENGTH check_dirs n)
      file(GLOB_RECURSE headers RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*.h)
      foreach(h ${headers})
        string(MAKE_C_IDENTIFIER ${h} id)
        set(src ${CMAKE_CURRENT_BINARY_DIR}/header_check/${n}_${id}.cpp)
        file(CONFIGURE OUTPUT ${src} CONTENT "#include \"${h}\"\n")
        list(APPEND srcs ${src})
      endforeach()
    endforeach()
  endforeach()
  if(srcs)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "headers_${rel}" target)
    add_library(${target} OBJECT ${srcs})
    target_compile_options(${target} PRIVATE ${KZ_WARNINGS})
    target_link_libraries(${target} PRIVATE ${check_libs})
  endif()
endfunction()

# kz_test(<name> SOURCES ... [LIBS ...] [SERIAL] [INPUTS] [ISOLATED] [TIMEOUT s] [LOCK resource]
#         [LOCK_ONLY regex] [LABELS ...])
# One GoogleTest executable per component; its suites run in one start of
# the program, the CTest case "<name>" ("<name>.<Suite>" for a program of
# one suite; the suites LOCK_ONLY gives the lock, "<name>.locked"). TIMEOUT
# is a test case's, the CTest case's that many times its test cases (half
# an hour at most); ISOLATED programs, whose cases each need a fresh process
# (a driver's module state, a module's globals), have a CTest case per test
# case instead. LOCK names a
# resource (e.g. tcp80) that no two tests holding it use at once (recording:
# one of its slots); LOCK_ONLY: only the suites (of an ISOLATED program, the
# cases) whose "Suite.Case" name matches the regular expression hold it, the
# rest run beside the lock's chain. SERIAL runs the cases alone. INPUTS: the cases share the
# input files that ffmpeg makes once per run (kz_test_inputs.h), so they need
# the run's fixture that empties their folder first.
function(kz_test name)
  if(NOT KZ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL;INPUTS;ISOLATED" "TIMEOUT;LOCK;LOCK_ONLY" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KZ_WARNINGS})
  # The cross build's test programs are mostly test-framework code: lightly
  # optimised and without debug information they build in two thirds of the
  # time (the code under test keeps the device build's optimisation).
  if(CMAKE_CROSSCOMPILING)
    target_compile_options(${name} PRIVATE -O1 -g0)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} kz_gtest_main GTest::gtest Threads::Threads)
  kz_use_test_paths(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Under user-mode emulation a test program runs several times slower; the
  # time-out is only the backstop for a hang, so it grows with it.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")
  endif()
  # ctest starts the costliest cases first until its own record of case
  # times exists (a fresh clone): the programs given a long time-out are the
  # long ones.
  set(props ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  set(lock_props "")
  if(A_LOCK)
    # The cases that hold a lock run one after the other (those of the
    # recording lock as many at once as it has slots, KZ_RECORDING_SLOTS):
    # they start before the rest, so that their chain runs beside the other
    # cases, not after.
    math(EXPR locked_cost "${A_TIMEOUT} + 10000")
    set(lock_props COST ${locked_cost})
    if(A_LOCK STREQUAL "recording")
      list(APPEND lock_props RESOURCE_GROUPS "recording:1")
    else()
      list(APPEND lock_props RESOURCE_LOCK ${A_LOCK})
    endif()
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_INPUTS)
    list(APPEND props FIXTURES_REQUIRED kz_test_inputs)
  endif()
  # the cases without the lock: ctest starts the costliest first
  set(free_props ${props} COST ${A_TIMEOUT})
  if(lock_props)
    list(APPEND lock_props ${props})
    if(NOT A_LOCK_ONLY)
      set(free_props ${lock_props})
    endif()
  endif()
  # Tests find fixtures and built programs through KZ_SOURCE_DIR and
  # KZ_BINARY_DIR (kz_test_paths.h, never a definition of the command line:
  # a test object then holds no folder of its clone); KZ_TEST_EMULATED is 1
  # when the build runs its tests under an emulator (cases too slow there
  # skip themselves), 0 otherwise.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulated 1)
  else()
    set(emulated 0)
  endif()
  target_compile_definitions(${name} PRIVATE KZ_TEST_EMULATED=${emulated})
  # The program's ctest cases, listed when ctest starts (kz_gtest_suites.cmake).
  set(list_base "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites")
  get_property(emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  string(CONCAT include_content
    "if(EXISTS [==[$<TARGET_FILE:${name}>]==])\n"
    "  if(NOT EXISTS [==[${list_base}.cmake]==] OR\n"
    "     NOT [==[${list_base}.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR\n"
    "     NOT [==[${list_base}.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT [==[${list_base}.cmake]==] IS_NEWER_THAN [==[${KZ_GTEST_SUITES_SCRIPT}]==])\n"
    "    set(KZ_SUITES_EXE [==[$<TARGET_FILE:${name}>]==])\n"
    "    set(KZ_SUITES_EMULATOR [==[${emulator}]==])\n"
    "    set(KZ_SUITES_PREFIX [==[${name}.]==])\n"
    "    set(KZ_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "    set(KZ_SUITES_PROPS [==[${free_props}]==])\n"
    "    set(KZ_SUITES_LOCK_PROPS [==[${lock_props}]==])\n"
    "    set(KZ_SUITES_LOCK_ONLY [==[${A_LOCK_ONLY}]==])\n"
    "    set(KZ_SUITES_TIMEOUT ${A_TIMEOUT})\n"
    "    set(KZ_SUITES_ISOLATED ${A_ISOLATED})\n"
    "    set(KZ_SUITES_OUT [==[${list_base}.cmake]==])\n"
    "    include([==[${KZ_GTEST_SUITES_SCRIPT}]==])\n"
    "  endif()\n"
    "  include([==[${list_base}.cmake]==])\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${list_base}_include.cmake" CONTENT "${include_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${list_base}_include.cmake")
endfunction()

# kz_use_test_paths(<target>): every source of a test program, a benchmark or
# a test helper library sees the folders of its build tree (kz_test_paths.h:
# KZ_SOURCE_DIR, KZ_BINARY_DIR and what kz_test_paths defines), which one
# object of the tree names (kz_test_paths): its objects compile alike in every
# clone, and a clone in another folder takes them from the compiler cache.
function(kz_use_test_paths target)
  target_compile_options(${target} PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/platform/testsupport/include/kz_test_paths.h")
  target_link_libraries(${target} PRIVATE kz_test_paths)
endfunction()

# kz_test_paths(<target> NAME path [NAME path]...): for a test program (or a
# target of kz_use_test_paths), a definition for each file or folder that it
# reads, given as an absolute path in
# the build or the source tree or as $<TARGET_FILE:target> of a program (in
# bin/) or a shared or module library (in lib/) the tree builds. The definition is the path relative to its tree,
# completed at run time (kz_test_paths.h): no definition of a test object
# names the folder of its clone.
function(kz_test_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(defs)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name path)
    if(path MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
      set(t ${CMAKE_MATCH_1})
      set(rel "$<IF:$<STREQUAL:$<TARGET_PROPERTY:${t},TYPE>,EXECUTABLE>,bin,lib>/$<TARGET_FILE_NAME:${t}>")
      list(APPEND defs "${name}=kz_test_binary_path(\"${rel}\")")
      continue()
    endif()
    cmake_path(NORMAL_PATH path)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_binary)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_source)
    if(in_binary)
      file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${path})
      list(APPEND defs "${name}=kz_test_binary_path(\"${rel}\")")
    elseif(in_source)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
      list(APPEND defs "${name}=kz_test_source_path(\"${rel}\")")
    else()
      message(FATAL_ERROR "kz_test_paths(${target} ${name}): ${path} is in neither tree")
    endif()
  endwhile()
  target_compile_definitions(${target} PRIVATE ${defs})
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
  target_compile_options(${name} PRIVATE ${KZ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  kz_use_test_paths(${name})
  # Benchmarks run natively (make bench); the cross build only proves that
  # they compile and link for the 32-bit target, which needs neither
  # optimisation nor debug information (the code they measure keeps the
  # device build's flags).
  if(CMAKE_CROSSCOMPILING)
    target_compile_options(${name} PRIVATE -O0 -g0)
  endif()
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  if(NOT TARGET bench)
    add_custom_target(bench)
  endif()
  add_dependencies(bench ${name})
endfunction()

set(KZ_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/kz_gtest_suites.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/kz_flatc.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/kz_protoc.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/kz_fuzz.cmake)
