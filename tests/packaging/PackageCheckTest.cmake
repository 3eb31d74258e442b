# The check CPack runs before it packages, run as CPack does with each kind of build.
#   cmake -DCHECK=<packaging/PackageCheck.cmake> -P PackageCheckTest.cmake
cmake_minimum_required(VERSION 3.25)
set(failures "")
# hooks | update key | refused with this text ("" : packaged)
set(cases
  "OFF|/keys/update.pub.pem|"
  "OFF||no update key"
  "ON|/keys/update.pub.pem|test hooks"
  "ON||test hooks")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}|")
  list(GET fields 0 hooks)
  list(GET fields 1 key)
  list(GET fields 2 refusal)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCPACK_KITE_TEST_HOOKS=${hooks}
                          "-DCPACK_KITE_UPDATE_PUBLIC_KEY=${key}" -P "${CHECK}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(refusal STREQUAL "" AND NOT result EQUAL 0)
    string(APPEND failures "  hooks ${hooks}, key '${key}': refused:\n${output}\n")
  elseif(NOT refusal STREQUAL "" AND (result EQUAL 0 OR NOT output MATCHES "${refusal}"))
    string(APPEND failures "  hooks ${hooks}, key '${key}': not refused for '${refusal}'\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "package check:\n${failures}")
endif()
