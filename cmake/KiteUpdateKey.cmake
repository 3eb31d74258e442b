# kite_check_update_key(<PEM file>)
#
# Stops the configuration unless the file is one PEM public key of the kind the update check
# verifies with (Ed25519): any other key would build and package, then refuse every update.
# Used by dialogs/ at configure time and by its test in script mode.
function(kite_check_update_key file)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "KITE_UPDATE_PUBLIC_KEY names no file: ${file}")
  endif()
  file(READ "${file}" pem)
  # Only the public half may go into the program.
  string(FIND "${pem}" "-----BEGIN PUBLIC KEY-----" nPublic)
  string(FIND "${pem}" "PRIVATE KEY" nPrivate)
  if(nPublic EQUAL -1 OR NOT nPrivate EQUAL -1)
    message(FATAL_ERROR "KITE_UPDATE_PUBLIC_KEY must name a PEM public key (BEGIN PUBLIC KEY) "
                        "and nothing else: ${file}")
  endif()
  find_program(KITE_OPENSSL_EXECUTABLE openssl)
  if(NOT KITE_OPENSSL_EXECUTABLE)
    message(FATAL_ERROR "openssl is needed to check the key KITE_UPDATE_PUBLIC_KEY names "
                        "(scripts/install-deps installs it)")
  endif()
  execute_process(COMMAND "${KITE_OPENSSL_EXECUTABLE}" pkey -pubin -in "${file}" -noout -text
                  RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "KITE_UPDATE_PUBLIC_KEY is not a readable public key: ${file}\n${error}")
  endif()
  if(NOT text MATCHES "^ED25519 Public-Key:")
    string(REGEX MATCH "^[^\n]*" kind "${text}")
    message(FATAL_ERROR "KITE_UPDATE_PUBLIC_KEY must be an Ed25519 key, the only kind installers "
                        "are signed with; ${file} holds: ${kind}")
  endif()
endfunction()
