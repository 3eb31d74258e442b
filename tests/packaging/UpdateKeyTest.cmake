# Configures the project (core only, no build) with update keys of each kind: only an Ed25519
# public key is taken.
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch> -DGENERATOR=<generator> -P UpdateKeyTest.cmake
cmake_minimum_required(VERSION 3.25)
find_program(OPENSSL openssl REQUIRED)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# key name | openssl genpkey arguments | refused with this text ("" : taken)
set(cases
  "ed25519|-algorithm ed25519|"
  "rsa|-algorithm RSA -pkeyopt rsa_keygen_bits:1024|must be an Ed25519 key"
  "ec|-algorithm EC -pkeyopt ec_paramgen_curve:P-256|must be an Ed25519 key"
  "ed448|-algorithm ed448|must be an Ed25519 key"
  "private|-algorithm ed25519|PEM public key")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}|")
  list(GET fields 0 name)
  list(GET fields 1 genargs)
  list(GET fields 2 refusal)
  separate_arguments(genargs UNIX_COMMAND "${genargs}")
  set(private "${WORK_DIR}/${name}.key")
  set(public "${WORK_DIR}/${name}.pub")
  execute_process(COMMAND "${OPENSSL}" genpkey ${genargs} -out "${private}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${OPENSSL}" pkey -in "${private}" -pubout -out "${public}"
                  RESULT_VARIABLE result2 OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT result2 EQUAL 0)
    message(FATAL_ERROR "openssl could not make the ${name} key")
  endif()
  if(name STREQUAL "private")
    set(public "${private}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build-${name}"
                          -G "${GENERATOR}" -DKITE_WITH_QT=OFF -DKITE_BUILD_TESTS=OFF
                          -DKITE_WITH_LIBFTDI=OFF "-DKITE_UPDATE_PUBLIC_KEY=${public}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(refusal STREQUAL "" AND NOT result EQUAL 0)
    string(APPEND failures "  ${name} key refused:\n${output}\n")
  elseif(NOT refusal STREQUAL "" AND (result EQUAL 0 OR NOT output MATCHES "${refusal}"))
    string(APPEND failures "  ${name} key not refused for '${refusal}':\n${output}\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "update key at configure time:\n${failures}")
endif()
