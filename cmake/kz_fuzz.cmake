# libFuzzer targets. The main build uses g++, so a fuzz target is compiled by
# clang in a command of its own from the sources it names (none of the g++
# tree is linked: the sanitizer runtimes of the two compilers do not mix).

# Whether clang links libFuzzer targets here (clang alone is not enough: the
# fuzzer and sanitizer runtimes must link). Sets KZ_CLANGXX and
# KZ_CLANG_FUZZER_OK in the cache.
function(kz_fuzz_probe)
  find_program(KZ_CLANGXX NAMES clang++ clang++-14)
  if(KZ_CLANGXX AND NOT DEFINED KZ_CLANG_FUZZER_OK)
    set(probe ${CMAKE_BINARY_DIR}/kz_fuzz_probe.cpp)
    file(WRITE ${probe}
      "#include <stddef.h>\n#include <stdint.h>\n"
      "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
    execute_process(
      COMMAND ${KZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}
              -o ${CMAKE_BINARY_DIR}/kz_fuzz_probe
      RESULT_VARIABLE probe_rc OUTPUT_QUIET ERROR_QUIET)
    if(probe_rc EQUAL 0)
      set(KZ_CLANG_FUZZER_OK ON CACHE INTERNAL "clang links libFuzzer targets")
    else()
      set(KZ_CLANG_FUZZER_OK OFF CACHE INTERNAL "clang links libFuzzer targets")
    endif()
  endif()
endfunction()

# kz_fuzz(<name> SOURCES ... [INCLUDE dir...] [LINK flag...] [DEPENDS file-or-target...]
#         [CORPUS dir] [MAX_LEN bytes] [RUNS n] [TEST test-name])
# Builds bin/<name> with clang and adds the test TEST (default <name>.run),
# which runs the target on a scratch copy of the seeds in CORPUS for RUNS
# inputs (default 100000) from a fixed seed, in a few seconds: the count does
# not depend on the machine's speed, and the inputs are the same on every run
# as far as the target's coverage does not depend on timing (a server's
# timers, threads). The longer campaigns (`make fuzz`, never
# part of the suite) run each target for KZ_FUZZ_TIME seconds from a new
# seed. Each source compiles in a command of its own through the compiler
# cache, once per folder for every target that compiles it alike (the same
# include folders and dependencies: the same object). Without a clang
# that links libFuzzer the test reports itself skipped.
function(kz_fuzz name)
  # A host tool: a cross build has no fuzz targets.
  if(NOT KZ_BUILD_TESTS OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;MAX_LEN;RUNS;TEST" "SOURCES;INCLUDE;LINK;DEPENDS" ${ARGN})
  if(NOT A_TEST)
    set(A_TEST ${name}.run)
  endif()
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 4096)
  endif()
  if(NOT A_RUNS)
    set(A_RUNS 100000)
  endif()
  kz_fuzz_probe()
  if(NOT (KZ_CLANGXX AND KZ_CLANG_FUZZER_OK))
    add_test(NAME ${A_TEST}
      COMMAND sh -c "echo 'clang++ with libFuzzer not found: fuzz test skipped'; exit 77")
    set_tests_properties(${A_TEST} PROPERTIES SKIP_RETURN_CODE 77)
    return()
  endif()
  set(bin ${CMAKE_BINARY_DIR}/bin/${name})
  set(incs)
  foreach(d ${A_INCLUDE})
    get_filename_component(abs ${d} ABSOLUTE)
    list(APPEND incs -I${abs})
  endforeach()
  set(file_deps)
  set(target_deps)
  foreach(d ${A_DEPENDS})
    if(TARGET ${d})
      list(APPEND target_deps ${d})
    else()
      list(APPEND file_deps ${d})
    endif()
  endforeach()
  set(flags -std=c++17 -g -O1 -fno-omit-frame-pointer -D_FILE_OFFSET_BITS=64
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fvisibility=hidden)
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_objs)
  set(objs)
  get_property(made DIRECTORY PROPERTY KZ_FUZZ_OBJECTS)
  foreach(s ${A_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    get_filename_component(base ${s} NAME)
    # named by what makes it: targets of this folder that compile a source
    # alike share its object
    string(SHA1 key "${abs};${incs};${file_deps};${target_deps}")
    string(SUBSTRING ${key} 0 12 key)
    set(obj ${objdir}/${base}.${key}.o)
    list(APPEND objs ${obj})
    if(obj IN_LIST made)
      continue()
    endif()
    list(APPEND made ${obj})
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${KZ_CLANGXX} ${flags} ${incs} -MD -MF ${obj}.d
              -c ${abs} -o ${obj}
      DEPENDS ${abs} ${file_deps}
      DEPFILE ${obj}.d
      COMMENT "Building ${base} of the ${name} fuzz target with clang"
      VERBATIM)
  endforeach()
  set_property(DIRECTORY PROPERTY KZ_FUZZ_OBJECTS ${made})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${KZ_CLANGXX} ${flags} ${objs} -o ${bin} ${A_LINK} -lpthread
    DEPENDS ${objs}
    COMMENT "Linking the ${name} fuzz target with clang"
    VERBATIM)
  add_custom_target(${name}_target ALL DEPENDS ${bin})
  if(target_deps)
    add_dependencies(${name}_target ${target_deps})
  endif()
  set(run ${CMAKE_COMMAND} -DFUZZ=${bin} -DCORPUS=${A_CORPUS} -DMAX_LEN=${A_MAX_LEN}
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
  add_test(NAME ${A_TEST} COMMAND ${run} -DRUNS=${A_RUNS} -P ${CMAKE_SOURCE_DIR}/cmake/kz_run_fuzz.cmake)
  set_tests_properties(${A_TEST} PROPERTIES TIMEOUT 300 LABELS fuzz)
  # The campaign: `cmake --build <dir> --target fuzz`, one target after the other.
  if(NOT TARGET fuzz)
    add_custom_target(fuzz)
  endif()
  add_custom_target(${name}_campaign
    COMMAND ${run} -DCAMPAIGN=1 -P ${CMAKE_SOURCE_DIR}/cmake/kz_run_fuzz.cmake
    DEPENDS ${name}_target
    USES_TERMINAL)
  get_property(prev GLOBAL PROPERTY KZ_FUZZ_CAMPAIGNS)
  if(prev)
    list(GET prev -1 last)
    add_dependencies(${name}_campaign ${last})
  endif()
  set_property(GLOBAL APPEND PROPERTY KZ_FUZZ_CAMPAIGNS ${name}_campaign)
  add_dependencies(fuzz ${name}_campaign)
endfunction()
