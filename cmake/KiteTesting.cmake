# kite_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|integration|ui|e2e ...]
#               [QT] [TIMEOUT seconds])
#
# One GoogleTest executable; every TEST inside becomes its own CTest test, with the
# given labels (default: unit). QT tests get QT_QPA_PLATFORM=offscreen.
#
# kite_gtest_skips_shown(<test>...)
#
# For plain add_test entries that run a GoogleTest program: a test it skips (GTEST_SKIP) makes
# the entry show as skipped, not passed, as the discovered tests do. Such an entry runs many
# tests, and CTest shows a test whose output matches the pattern as skipped even when it
# failed: the pattern therefore matches GoogleTest's list of skipped tests only where it ends
# the output, which it does when nothing failed (the failures are listed after it).
find_package(GTest REQUIRED)
include(GoogleTest)

function(kite_add_test name)
  cmake_parse_arguments(ARG "QT;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  kite_set_warnings(${name})
  set(env "KITE_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "KITE_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  # The test's environment comes from `cmake -E env` in front of the test program, both when
  # the tests are listed and when they run (a list in the ENVIRONMENT property would lose all
  # but its first variable on its way through test discovery).
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # The labels are set on the discovered tests by a script CTest reads after the discovery's
  # own: a list among the discovery's PROPERTIES is split into separate words on its way, and
  # every label but the first would be lost.
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(CONFIGURE OUTPUT ${labels_script} CONTENT [=[
if(@name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES LABELS "@ARG_LABELS@")
endif()
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()

function(kite_gtest_skips_shown)
  set_tests_properties(${ARGN} PROPERTIES SKIP_REGULAR_EXPRESSION
    "\\[  SKIPPED \\] [0-9]+ tests?, listed below:(\n\\[  SKIPPED \\] [^\n]*)+[\n ]*$")
endfunction()
