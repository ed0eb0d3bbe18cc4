# Runs a fuzz target for a bounded time on a scratch copy of the seeds
# (kz_fuzz in kz_fuzz.cmake adds the test that runs this script). The seed of
# the mutations is fixed: a slower machine runs a prefix of the same inputs,
# so a run that passes here passes there.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
if(CORPUS)
  file(GLOB seeds ${CORPUS}/*)
  if(seeds)
    file(COPY ${seeds} DESTINATION ${WORK}/corpus)
  endif()
endif()
execute_process(
  COMMAND ${FUZZ} -seed=1 -max_total_time=${TIME} -timeout=10 -rss_limit_mb=2048 -max_len=${MAX_LEN}
          -print_final_stats=1 ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzz target failed (${rc}); crash inputs are in ${WORK}")
endif()
