# Run by CTest as it starts, for one test program: a CTest entry per
# fixture, each running that fixture's cases in one process of the program.
# Set by the including file: program, folder (the working folder).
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
# A parameter's printed value may hold a list separator.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "Fixture." or "Prefix/Fixture/0.  # TypeParam = ..."; cases are indented,
  # and anything else the program prints at its start is not a fixture.
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    continue()
  endif()
  set(fixture "${CMAKE_MATCH_1}")
  if(fixture MATCHES "^DISABLED_")
    continue()
  endif()
  add_test("${fixture}" "${program}" "--gtest_filter=${fixture}.*")
  set_tests_properties("${fixture}" PROPERTIES WORKING_DIRECTORY "${folder}" TIMEOUT 600)
endforeach()
