# Run by ctest before the tests (a test folder's TEST_INCLUDE_FILES), when a
# test program is newer than its list: writes one ctest case per GoogleTest
# suite of the program, so that a suite's cases share one start of the
# program (its libraries' loading and, on ARMv7, the emulator's start cost
# far more than most cases). Set by the include file of kz_test:
#   KZ_SUITES_EXE, KZ_SUITES_EMULATOR, KZ_SUITES_PREFIX, KZ_SUITES_DIR,
#   KZ_SUITES_PROPS (property pairs), KZ_SUITES_TIMEOUT (a case's time-out),
#   KZ_SUITES_OUT (the list written); KZ_SUITES_LOCK_ONLY (a regular
#   expression; empty: every case takes KZ_SUITES_PROPS) and
#   KZ_SUITES_LOCK_PROPS, the properties of the cases whose name matches it.
execute_process(
  COMMAND ${KZ_SUITES_EMULATOR} "${KZ_SUITES_EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${KZ_SUITES_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_err
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${KZ_SUITES_EXE} --gtest_list_tests failed (${status}):\n${listing}${listing_err}")
endif()

# "Suite." lines (typed suites add "  # TypeParam = ..."), then their cases
# indented ("  Case", parameterised ones with "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #.][^ .]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(run_${suite} 0)
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_" OR case MATCHES "^DISABLED_")
      list(APPEND off_cases_${suite} "${case}")
    else()
      math(EXPR run_${suite} "${run_${suite}} + 1")
      list(APPEND run_cases_${suite} "${case}")
    endif()
  endif()
endforeach()

# add(<ctest name> <gtest filter> <time-out> <disabled>)
set(out "")
macro(add name filter timeout disabled)
  string(APPEND out "add_test([==[${name}]==]")
  foreach(part IN LISTS KZ_SUITES_EMULATOR)
    string(APPEND out " [==[${part}]==]")
  endforeach()
  string(APPEND out " [==[${KZ_SUITES_EXE}]==] [==[--gtest_filter=${filter}]==]")
  if("${disabled}" STREQUAL "TRUE")
    string(APPEND out " --gtest_also_run_disabled_tests")
  endif()
  string(APPEND out ")\nset_tests_properties([==[${name}]==] PROPERTIES")
  set(props ${KZ_SUITES_PROPS})
  if(NOT "${KZ_SUITES_LOCK_ONLY}" STREQUAL "" AND "${filter}" MATCHES "${KZ_SUITES_LOCK_ONLY}")
    set(props ${KZ_SUITES_LOCK_PROPS})
  endif()
  foreach(part IN LISTS props)
    string(APPEND out " [==[${part}]==]")
  endforeach()
  string(APPEND out " WORKING_DIRECTORY [==[${KZ_SUITES_DIR}]==] TIMEOUT ${timeout}"
                    " SKIP_REGULAR_EXPRESSION KZ-ALL-SKIPPED")
  if("${disabled}" STREQUAL "TRUE")
    string(APPEND out " DISABLED TRUE")
  endif()
  string(APPEND out ")\n")
endmacro()

foreach(suite IN LISTS suites)
  if(KZ_SUITES_ISOLATED)
    foreach(case IN LISTS run_cases_${suite})
      add("${KZ_SUITES_PREFIX}${suite}.${case}" "${suite}.${case}" ${KZ_SUITES_TIMEOUT} FALSE)
    endforeach()
    foreach(case IN LISTS off_cases_${suite})
      add("${KZ_SUITES_PREFIX}${suite}.${case}" "${suite}.${case}" ${KZ_SUITES_TIMEOUT} TRUE)
    endforeach()
    continue()
  endif()
  # the time-out is the backstop for a hang: each case of the suite has its own
  set(cases ${run_${suite}})
  if(cases LESS 1)
    set(cases 1)
  endif()
  math(EXPR timeout "${KZ_SUITES_TIMEOUT} * ${cases}")
  if(timeout GREATER 3600)
    set(timeout 3600)
  endif()
  if(run_${suite} EQUAL 0)
    add("${KZ_SUITES_PREFIX}${suite}" "${suite}.*" ${timeout} TRUE)
  else()
    add("${KZ_SUITES_PREFIX}${suite}" "${suite}.*" ${timeout} FALSE)
  endif()
endforeach()
file(WRITE "${KZ_SUITES_OUT}" "${out}")
