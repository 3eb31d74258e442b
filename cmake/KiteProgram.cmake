# The program: a thin main.cpp over the application library. It is written to the root of the
# build tree, beside Languages/ and help.htm, which makes the build tree a program folder.
add_executable(kite-manager ${PROJECT_SOURCE_DIR}/main.cpp)
target_link_libraries(kite-manager PRIVATE kite::app_qt)
# Symbol names for the crash report's stack walk.
target_link_options(kite-manager PRIVATE -rdynamic)
kite_set_warnings(kite-manager)

# Installed, the program folder is <prefix>/lib/kite-manager/ (its data folder then lives in
# the user's XDG data folder); bin/kite-manager points at it.
install(TARGETS kite-manager RUNTIME DESTINATION lib/kite-manager)
set(KITE_BIN_LINK ${PROJECT_BINARY_DIR}/CMakeFiles/kite-manager-bin/kite-manager)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/CMakeFiles/kite-manager-bin)
file(CREATE_LINK ../lib/kite-manager/kite-manager ${KITE_BIN_LINK} SYMBOLIC)
install(FILES ${KITE_BIN_LINK} DESTINATION ${CMAKE_INSTALL_BINDIR})

# The languages beside the program come with it, and so does the USB back end's module, which
# it loads from its own folder at the first search for cradles.
if(TARGET kite_languages)
  add_dependencies(kite-manager kite_languages)
endif()
if(TARGET kite-cradle-ftdi)
  add_dependencies(kite-manager kite-cradle-ftdi)
endif()
