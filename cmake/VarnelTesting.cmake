# varnel_gtest(<target> SOURCES ... LIBS ... LABELS ... [WHOLE])
# Builds one GoogleTest executable. By default every test case becomes its own ctest entry;
# WHOLE registers the executable as one entry (for suites with an expensive shared fixture,
# such as a web view).
function(varnel_gtest target)
  if(NOT VARNEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "WHOLE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_WHOLE)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  else()
    # Parameterised tests are named by their generators; NO_PRETTY_VALUES keeps the printed
    # parameter out of the ctest name.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
      PROPERTIES TIMEOUT ${T_TIMEOUT})
    # Discovery flattens a list-valued property, so the labels are set by a script that ctest
    # reads after the discovered tests (it lists them in ${target}_TESTS).
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${labels_file}"
      "if(${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()
