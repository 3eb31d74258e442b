# The owner form's checks and the update download's files, signature check and installer start,
# without a toolkit.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
kite_add_test(dialogs_owner_form_and_update_tests
  SOURCES
    RegistrationEntriesTest.cpp
    UpdateDownloadTest.cpp
  LIBS
    kite::dialogs
    OpenSSL::Crypto)
