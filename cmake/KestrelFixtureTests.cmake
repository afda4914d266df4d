# Run by CTest as it starts, for one test program: a CTest entry per
# fixture, each running that fixture's cases in one process of the program;
# the fixtures named in case_per_process get an entry per case instead ("*":
# every fixture). A fixture named in costs ("Fixture=seconds", what it takes
# under the sanitizers) gives its entries that COST: CTest starts the
# costliest first, where a fresh build folder, with no record of earlier
# runs, would start them in the order they are listed here and leave the
# longest ones for the end, one core idle while they finish.
# Every entry keeps what it saves for a person in the build's own artifact
# folder, so two builds, or two checkouts, tested at once on one machine do
# not write over each other's; a KESTREL_TEST_ARTIFACTS CTest is started
# with is left to the entries.
# Set by the including file: program, folder (the working folder),
# case_per_process, costs, artifacts (the build's artifact folder).
if(NOT EXISTS "${program}")
  # Not built: an entry that fails and names it, as the program would.
  add_test("${program}_NOT_BUILT" "${program}")
  return()
endif()
execute_process(COMMAND "${program}" --gtest_list_tests
                WORKING_DIRECTORY "${folder}"
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()
set(environment "")
if("$ENV{KESTREL_TEST_ARTIFACTS}" STREQUAL "")
  set(environment ENVIRONMENT "KESTREL_TEST_ARTIFACTS=${artifacts}")
endif()
# A parameter's printed value may hold a list separator.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(fixture "")
foreach(line IN LISTS lines)
  # "Fixture." or "Prefix/Fixture/0.  # TypeParam = ..."; cases are indented
  # ("  Case" or "  Case/0  # GetParam() = ..."), and anything else the
  # program prints at its start is neither.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(fixture "${CMAKE_MATCH_1}")
    # CTest reads this file with no policies set: no if(IN_LIST).
    list(FIND case_per_process "${fixture}" alone)
    if(case_per_process STREQUAL "*")
      set(alone 0)
    endif()
    set(cost 0)
    foreach(item IN LISTS costs)
      if(item MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL fixture)
        set(cost ${CMAKE_MATCH_2})
      endif()
    endforeach()
    if(fixture MATCHES "^DISABLED_")
      set(fixture "")
    elseif(alone EQUAL -1)
      add_test("${fixture}" "${program}" "--gtest_filter=${fixture}.*")
      set_tests_properties("${fixture}" PROPERTIES WORKING_DIRECTORY "${folder}" TIMEOUT 600 COST ${cost} ${environment})
    endif()
  elseif(NOT fixture STREQUAL "" AND NOT alone EQUAL -1 AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( .*)?$")
    set(case "${fixture}.${CMAKE_MATCH_1}")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      add_test("${case}" "${program}" "--gtest_filter=${case}")
      # A case alone in its process that GoogleTest skipped is reported so.
      set_tests_properties("${case}" PROPERTIES WORKING_DIRECTORY "${folder}" TIMEOUT 600 COST ${cost}
                           SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${environment})
    endif()
  endif()
endforeach()
