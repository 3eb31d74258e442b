# Installs the build into PREFIX (emptied first) and checks what arrived there.
#   cmake -DSOURCE_DIR=<source> -DBUILD_DIR=<build> -DPREFIX=<folder> -DVERSION=<x.y.z>
#         -DDESKTOP_FILE_VALIDATE=<program> -DAPPSTREAMCLI=<program> [-DTEST_HOOKS=ON]
#         [-DWITH_LIBFTDI=ON]
#         -P InstallLayout.cmake
# A build with the test hooks must refuse a plain install first.
# A failed check leaves the installation there for a look.
# With -DINSTALLED=ON (and no BUILD_DIR) it checks what PREFIX already holds, e.g. the /usr of
# a package's files, and leaves it there.
cmake_minimum_required(VERSION 3.25)
set(failures "")
if(NOT DESKTOP_FILE_VALIDATE OR NOT APPSTREAMCLI)
  message(FATAL_ERROR "the validators are required: -DDESKTOP_FILE_VALIDATE and -DAPPSTREAMCLI")
endif()
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

if(INSTALLED)
  if(NOT IS_DIRECTORY "${PREFIX}")
    message(FATAL_ERROR "nothing installed in ${PREFIX}")
  endif()
else()
  file(REMOVE_RECURSE "${PREFIX}")
  if(TEST_HOOKS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KITE_INSTALL_TEST_HOOKS
                            ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                    OUTPUT_QUIET RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(result EQUAL 0 OR NOT errors MATCHES "test hooks")
      message(FATAL_ERROR "a build with the test hooks installed without a word (${result})")
    endif()
    file(GLOB_RECURSE installed LIST_DIRECTORIES false "${PREFIX}/*")
    if(installed)
      message(FATAL_ERROR "a refused install left files: ${installed}")
    endif()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env KITE_INSTALL_TEST_HOOKS=1
                          ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                  OUTPUT_QUIET RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${errors}")
  endif()
endif()

set(icon_sizes 16 24 32 48 64 128 256)
set(expected
  bin/kite-manager
  lib/kite-manager/kite-manager
  lib/kite-manager/kite-network.so
  lib/kite-manager/help.htm
  lib/udev/rules.d/60-kite-cradle.rules
  share/applications/kite-manager.desktop
  share/doc/kite-manager/changelog.Debian.gz
  share/doc/kite-manager/copyright
  share/icons/hicolor/scalable/apps/kite-manager.svg
  share/metainfo/invalid.kite.manager.metainfo.xml)
file(GLOB languages RELATIVE "${SOURCE_DIR}/resources/lang" "${SOURCE_DIR}/resources/lang/*.txt")
list(REMOVE_ITEM languages CMakeLists.txt)
if(NOT languages)
  fail("no language sources in ${SOURCE_DIR}/resources/lang")
endif()
foreach(language IN LISTS languages)
  string(REGEX REPLACE "\\.txt$" ".lang" language "${language}")
  list(APPEND expected lib/kite-manager/Languages/${language})
endforeach()
# The USB back end's module, beside the program that loads it.
if(WITH_LIBFTDI)
  list(APPEND expected lib/kite-manager/kite-cradle-ftdi.so)
endif()
foreach(size IN LISTS icon_sizes)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/kite-manager.png)
endforeach()

# Exactly these files: no test program, simulator or tool comes along.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
list(SORT expected)
foreach(path IN LISTS expected)
  if(NOT path IN_LIST installed)
    fail("missing: ${path}")
  endif()
endforeach()
foreach(path IN LISTS installed)
  if(NOT path IN_LIST expected)
    fail("not expected: ${path}")
  endif()
endforeach()

# bin/kite-manager is a relative link to the program in its folder, which finds its
# languages and help page beside itself.
if(IS_SYMLINK "${PREFIX}/bin/kite-manager")
  file(READ_SYMLINK "${PREFIX}/bin/kite-manager" target)
  if(NOT target STREQUAL "../lib/kite-manager/kite-manager")
    fail("bin/kite-manager points at ${target}")
  endif()
else()
  fail("bin/kite-manager is not a link")
endif()
file(REAL_PATH "${PREFIX}/bin/kite-manager" resolved)
file(REAL_PATH "${PREFIX}/lib/kite-manager/kite-manager" program)
if(NOT resolved STREQUAL program)
  fail("bin/kite-manager resolves to ${resolved}")
endif()
execute_process(COMMAND test -x "${PREFIX}/lib/kite-manager/kite-manager" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  fail("the program is not executable")
endif()

# Each icon is a PNG of its folder's size.
foreach(size IN LISTS icon_sizes)
  set(icon "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/kite-manager.png")
  if(EXISTS "${icon}")
    file(READ "${icon}" header LIMIT 24 HEX)
    math(EXPR hex_size "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" hex_size "${hex_size}")
    string(LENGTH "${hex_size}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    set(dimension "${zeros}${hex_size}")
    if(NOT header STREQUAL "89504e470d0a1a0a0000000d49484452${dimension}${dimension}")
      fail("${size}x${size} icon: not a ${size} x ${size} PNG")
    endif()
  endif()
endforeach()

# The desktop entry starts the linked program by name and names the installed icon.
set(desktop "${PREFIX}/share/applications/kite-manager.desktop")
if(EXISTS "${desktop}")
  file(STRINGS "${desktop}" lines)
  foreach(want "Exec=kite-manager" "Icon=kite-manager" "Type=Application" "Name=KITE Manager")
    if(NOT want IN_LIST lines)
      fail("desktop entry without ${want}")
    endif()
  endforeach()
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${desktop}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    fail("desktop-file-validate: ${output}")
  endif()
endif()

# Debian's documents: a machine-readable copyright file, and the changelog compressed without
# name or time stamp, its newest entry this version's.
set(doc "${PREFIX}/share/doc/kite-manager")
if(EXISTS "${doc}/copyright")
  file(STRINGS "${doc}/copyright" first LIMIT_COUNT 1)
  if(NOT first STREQUAL "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
    fail("copyright: not in the machine-readable format (${first})")
  endif()
endif()
if(EXISTS "${doc}/changelog.Debian.gz")
  file(READ "${doc}/changelog.Debian.gz" header LIMIT 8 HEX)
  if(NOT header STREQUAL "1f8b080000000000")
    fail("changelog.Debian.gz: not gzip without name and time stamp (${header})")
  endif()
  execute_process(COMMAND gzip -dc "${doc}/changelog.Debian.gz" RESULT_VARIABLE result
                  OUTPUT_VARIABLE changelog ERROR_VARIABLE errors)
  string(REGEX MATCH "^[^\n]*" first "${changelog}")
  if(NOT result EQUAL 0)
    fail("changelog.Debian.gz: ${errors}")
  elseif(NOT first MATCHES "^kite-manager \\(${VERSION}-[0-9]+\\) [a-z]+; urgency=")
    fail("changelog.Debian.gz: the newest entry is not version ${VERSION}: ${first}")
  endif()
endif()

# The AppStream metadata passes the validator (offline), together with the desktop entry and
# the icons it names; it lists this version.
set(metainfo "${PREFIX}/share/metainfo/invalid.kite.manager.metainfo.xml")
if(EXISTS "${metainfo}")
  file(READ "${metainfo}" text)
  if(NOT text MATCHES "<release version=\"${VERSION}\" date=\"[0-9]+-[0-9][0-9]-[0-9][0-9]\"/>")
    fail("metainfo: no release ${VERSION}")
  endif()
  if(NOT text MATCHES "<screenshot type=\"default\">")
    fail("metainfo: no screenshot")
  endif()
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --no-color "${metainfo}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    fail("appstreamcli validate: ${output}")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "install layout in ${PREFIX}:\n${failures}")
endif()
if(NOT INSTALLED)
  file(REMOVE_RECURSE "${PREFIX}")
endif()
message(STATUS "install layout: ${PREFIX} as expected")
