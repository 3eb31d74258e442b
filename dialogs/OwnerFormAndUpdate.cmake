# The owner form's checks and the update download's files, signature check and installer start
# belong to the toolkit-free kite_dialogs; the two windows are kite_dialogs_qt.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

set(KITE_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
    "PEM Ed25519 public key that downloaded installers must be signed with")
set(KITE_UPDATE_PUBLIC_KEY_PEM "")
if(KITE_UPDATE_PUBLIC_KEY)
  file(READ "${KITE_UPDATE_PUBLIC_KEY}" KITE_UPDATE_PUBLIC_KEY_PEM)
  # Only the public half may go into the program.
  string(FIND "${KITE_UPDATE_PUBLIC_KEY_PEM}" "-----BEGIN PUBLIC KEY-----" nPublic)
  string(FIND "${KITE_UPDATE_PUBLIC_KEY_PEM}" "PRIVATE KEY" nPrivate)
  if(nPublic EQUAL -1 OR NOT nPrivate EQUAL -1)
    message(FATAL_ERROR "KITE_UPDATE_PUBLIC_KEY must name a PEM public key (BEGIN PUBLIC KEY) "
                        "and nothing else: ${KITE_UPDATE_PUBLIC_KEY}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KITE_UPDATE_PUBLIC_KEY}")
else()
  message(STATUS "KITE_UPDATE_PUBLIC_KEY is not set: downloaded installers will never be started")
endif()
configure_file(UpdatePublicKey.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/UpdatePublicKey.cpp @ONLY)
# Test builds let the whole-program tests give a key of their own (KITE_TEST_UPDATE_PUBLIC_KEY).
if(KITE_TEST_HOOKS)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/UpdatePublicKey.cpp PROPERTIES
    COMPILE_DEFINITIONS KITE_TEST_HOOKS=1)
endif()

target_sources(kite_dialogs PRIVATE
  RegistrationEntries.cpp
  SignatureCheck.cpp
  UpdateDownload.cpp
  WholeFile.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/UpdatePublicKey.cpp)
target_link_libraries(kite_dialogs PUBLIC kite_framework PRIVATE OpenSSL::Crypto)

# kite_dialogs_qt: the owner information form and the update download dialog on the skinned
# interface.
if(KITE_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_library(kite_dialogs_qt STATIC
    DownloadDialog.cpp
    RegistrationDialog.cpp)
  add_library(kite::dialogs_qt ALIAS kite_dialogs_qt)
  target_link_libraries(kite_dialogs_qt PUBLIC kite_dialogs kite_ui_qt kite_comms_qt Qt6::Widgets)
  set_target_properties(kite_dialogs_qt PROPERTIES POSITION_INDEPENDENT_CODE ON)
  kite_set_warnings(kite_dialogs_qt)
endif()
