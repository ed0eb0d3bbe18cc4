# Run by ctest before the tests (a test folder's TEST_INCLUDE_FILES), when a
# test program is newer than its list: writes the ctest cases of the
# program. The suites that take the same properties share one start of the
# program, one ctest case named "<program>" (those of KZ_SUITES_LOCK_ONLY:
# "<program>.locked"): a start (its libraries' loading, the sanitizer's
# set-up and, on ARMv7, the emulator's) costs more than most suites, about
# a fifth of a second of processor time natively and a quarter under the
# emulator, once per case. A program of a single suite names its case
# "<program>.<Suite>"; ISOLATED programs have one ctest case per GoogleTest
# case, "<program>.<Suite>.<Case>". Set by the include file of kz_test:
#   KZ_SUITES_EXE, KZ_SUITES_EMULATOR, KZ_SUITES_PREFIX, KZ_SUITES_DIR,
#   KZ_SUITES_PROPS (property pairs), KZ_SUITES_TIMEOUT (a case's time-out),
#   KZ_SUITES_OUT (the list written); KZ_SUITES_LOCK_ONLY (a regular
#   expression; empty: every case takes KZ_SUITES_PROPS) and
#   KZ_SUITES_LOCK_PROPS, the properties of the cases whose name matches it.
# (no report of the listing where the run asks the programs for their
# XML reports)
execute_process(
  COMMAND env -u GTEST_OUTPUT ${KZ_SUITES_EMULATOR} "${KZ_SUITES_EXE}" --gtest_list_tests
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
    # ctest lists every program of a fresh tree in one run of this file:
    # nothing of another program's suite of the same name may stay
    set(run_${suite} 0)
    set(run_cases_${suite})
    set(off_cases_${suite})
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

# add(<ctest name> <gtest filter> <time-out> <disabled>), with the lock's
# properties where add_locked is true. (ctest reads this file without a
# project's policies: no quoted word here names a variable.)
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
  if(add_locked)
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

# add_locked: whether the cases "<what>" (a "Suite." or a "Suite.Case")
# take the lock's properties.
macro(lock_of what)
  set(add_locked 0)
  if(NOT "${KZ_SUITES_LOCK_ONLY}" STREQUAL "" AND "${what}" MATCHES "${KZ_SUITES_LOCK_ONLY}")
    set(add_locked 1)
  endif()
endmacro()

# The two groups of suites, 0 those of the free properties and 1 those of
# the lock's, each with its filter and the sum of its cases' time-outs; a
# suite whose cases are all disabled keeps a disabled case of its own.
set(group_0)
set(group_1)
set(cases_0 0)
set(cases_1 0)
foreach(suite IN LISTS suites)
  if(KZ_SUITES_ISOLATED)
    foreach(case IN LISTS run_cases_${suite})
      lock_of("${suite}.${case}")
      add("${KZ_SUITES_PREFIX}${suite}.${case}" "${suite}.${case}" ${KZ_SUITES_TIMEOUT} FALSE)
    endforeach()
    foreach(case IN LISTS off_cases_${suite})
      lock_of("${suite}.${case}")
      add("${KZ_SUITES_PREFIX}${suite}.${case}" "${suite}.${case}" ${KZ_SUITES_TIMEOUT} TRUE)
    endforeach()
    continue()
  endif()
  lock_of("${suite}.")
  if(run_${suite} EQUAL 0)
    add("${KZ_SUITES_PREFIX}${suite}" "${suite}.*" ${KZ_SUITES_TIMEOUT} TRUE)
  else()
    list(APPEND group_${add_locked} "${suite}")
    math(EXPR cases_${add_locked} "${cases_${add_locked}} + ${run_${suite}}")
  endif()
endforeach()
string(REGEX REPLACE "[.]$" "" program "${KZ_SUITES_PREFIX}")
list(LENGTH group_0 n_0)
list(LENGTH group_1 n_1)
foreach(g 0 1)
  if(n_${g} EQUAL 0)
    continue()
  endif()
  # the time-out is the backstop for a hang: each case has its own, and
  # a whole program half an hour at most
  math(EXPR timeout "${KZ_SUITES_TIMEOUT} * ${cases_${g}}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  set(filter "")
  foreach(suite IN LISTS group_${g})
    if(NOT filter STREQUAL "")
      string(APPEND filter ":")
    endif()
    string(APPEND filter "${suite}.*")
  endforeach()
  if(n_${g} EQUAL 1 AND (n_0 EQUAL 0 OR n_1 EQUAL 0))
    set(name "${KZ_SUITES_PREFIX}${group_${g}}")
  elseif(g EQUAL 1)
    set(name "${program}.locked")
  else()
    set(name "${program}")
  endif()
  set(add_locked ${g})
  add("${name}" "${filter}" ${timeout} FALSE)
endforeach()
file(WRITE "${KZ_SUITES_OUT}" "${out}")
