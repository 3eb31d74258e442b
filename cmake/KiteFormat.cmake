# `cmake --build <dir> --target format` reformats every C++ file of the project.
find_program(KITE_CLANG_FORMAT NAMES clang-format clang-format-14)
if(KITE_CLANG_FORMAT)
  file(GLOB_RECURSE KITE_FORMAT_FILES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/*.cpp ${PROJECT_SOURCE_DIR}/*.h)
  list(FILTER KITE_FORMAT_FILES EXCLUDE REGEX "/(build|out|\\.cache)/")
  add_custom_target(format
    COMMAND ${KITE_CLANG_FORMAT} -i --style=file ${KITE_FORMAT_FILES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "clang-format on the project's sources")
  add_custom_target(format-check
    COMMAND ${KITE_CLANG_FORMAT} --dry-run --Werror --style=file ${KITE_FORMAT_FILES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Checking the project's formatting")
endif()
