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
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../lib/kite-manager/kite-manager
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kite-manager\" SYMBOLIC)
")

# The languages beside the program come with it.
if(TARGET kite_languages)
  add_dependencies(kite-manager kite_languages)
endif()
