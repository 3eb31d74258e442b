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

# The owner form and the update download dialog, offscreen.
if(KITE_WITH_QT)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KITE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(PNG REQUIRED)
  kite_add_test(dialogs_widget_tests
    SOURCES
      ${PROJECT_SOURCE_DIR}/tests/ui/WidgetTestMain.cpp
      DownloadDialogTest.cpp
      RegistrationDialogTest.cpp
      SkinnedDialogLookTest.cpp
    LIBS
      kite_dialogs_qt
      OpenSSL::Crypto
      PkgConfig::KITE_HTTPLIB
      PNG::PNG
    LABELS ui
    QT NO_MAIN)
  # The look tests read the languages as the build writes them, and leave their renders there.
  add_dependencies(dialogs_widget_tests kite_languages)
  target_compile_definitions(dialogs_widget_tests PRIVATE KITE_TEST_BUILD_DIR="${PROJECT_BINARY_DIR}")
endif()

# The update download against the simulated web service.
if(KITE_WITH_QT AND TARGET kiteweb-sim)
  kite_add_test(dialogs_download_websim_tests
    SOURCES
      ${PROJECT_SOURCE_DIR}/tests/ui/WidgetTestMain.cpp
      DownloadWebSimTest.cpp
    LIBS
      kite_dialogs_qt
      OpenSSL::Crypto
    LABELS ui integration
    QT NO_MAIN)
  target_compile_definitions(dialogs_download_websim_tests PRIVATE
    KITEWEB_SIM_PATH="$<TARGET_FILE:kiteweb-sim>")
  add_dependencies(dialogs_download_websim_tests kiteweb-sim)
endif()
