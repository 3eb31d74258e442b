# Read by CPack before it packages: a build with the test hooks (a test build's fault trigger)
# is not for installing.
if(CPACK_KITE_TEST_HOOKS)
  message(FATAL_ERROR "This build carries the test hooks (KITE_TEST_HOOKS); package a build "
                      "configured with -DKITE_BUILD_TESTS=OFF, e.g. cmake --workflow --preset package")
endif()
