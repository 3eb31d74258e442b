# Read by CPack before it packages: a build with the test hooks (a test build's fault trigger
# and KITE_TEST_* switches) is not for installing, and a package without the update key could
# never update itself.
if(CPACK_KITE_TEST_HOOKS)
  message(FATAL_ERROR "This build carries the test hooks (KITE_TEST_HOOKS); package a build "
                      "configured without them, e.g. with the package preset")
endif()
if(NOT CPACK_KITE_UPDATE_PUBLIC_KEY)
  message(FATAL_ERROR "This build has no update key: configure it with "
                      "-DKITE_UPDATE_PUBLIC_KEY=<PEM Ed25519 public key>, or the packaged program "
                      "refuses every update")
endif()
