# Runs a fuzz target on a scratch copy of the seeds (kz_fuzz in kz_fuzz.cmake
# adds the test and the campaign that run this script).
#   the test:     RUNS inputs from seed 1, without reloading the corpus
#                 folder (which goes by time): the same count on every
#                 machine, and the same inputs while the target's coverage
#                 does not depend on timing;
#   the campaign: CAMPAIGN=1, KZ_FUZZ_TIME seconds (default 600) from a seed
#                 of libFuzzer's choosing, to find new inputs.
# Crash inputs stay in WORK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
if(CORPUS)
  file(GLOB seeds ${CORPUS}/*)
  if(seeds)
    file(COPY ${seeds} DESTINATION ${WORK}/corpus)
  endif()
endif()
if(CAMPAIGN)
  set(time 600)
  if(DEFINED ENV{KZ_FUZZ_TIME})
    set(time $ENV{KZ_FUZZ_TIME})
  endif()
  set(bound -seed=0 -max_total_time=${time})
  message(STATUS "fuzzing ${FUZZ} for ${time} s")
else()
  # no symbolizer at start-up (the new functions' listing): the slice's time
  # goes to its inputs
  set(bound -seed=1 -runs=${RUNS} -print_funcs=0)
endif()
execute_process(
  COMMAND ${FUZZ} ${bound} -reload=0 -timeout=10 -rss_limit_mb=2048 -max_len=${MAX_LEN}
          -print_final_stats=1 ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzz target failed (${rc}); crash inputs are in ${WORK}")
endif()
