# Helpers shared by every subsystem folder.
#
#   kite_add_library(<folder> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#     Builds the static library kite_<folder> (alias kite::<folder>). Headers are
#     included from the source root: #include "messaging/Message.h".
#
#   kite_set_warnings(<target>)
#     The project's warning set, used by every target.
#
#   kite_add_subfolders(<folder> [NAMES name...])
#     Adds every direct subfolder of <folder> (relative to the current source folder) that has
#     a CMakeLists.txt, in name order; with NAMES only those subfolders, in the given order. A
#     subfolder without a CMakeLists.txt, or one that does not exist yet, is skipped.

function(kite_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Woverloaded-virtual $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
endfunction()

function(kite_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(kite_${name} STATIC ${ARG_SOURCES})
  add_library(kite::${name} ALIAS kite_${name})
  target_include_directories(kite_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kite_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(kite_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  kite_set_warnings(kite_${name})
endfunction()

# The variables of this function are visible in the folders it adds, hence their prefix.
function(kite_add_subfolders _kite_sub_folder)
  cmake_parse_arguments(_kite_sub "" "" "NAMES" ${ARGN})
  get_filename_component(_kite_sub_folder "${_kite_sub_folder}" ABSOLUTE)
  if(_kite_sub_NAMES)
    list(TRANSFORM _kite_sub_NAMES PREPEND "${_kite_sub_folder}/" OUTPUT_VARIABLE _kite_sub_dirs)
  else()
    file(GLOB _kite_sub_dirs LIST_DIRECTORIES true "${_kite_sub_folder}/*")
  endif()
  foreach(_kite_sub_dir IN LISTS _kite_sub_dirs)
    if(EXISTS "${_kite_sub_dir}/CMakeLists.txt")
      add_subdirectory("${_kite_sub_dir}")
    endif()
  endforeach()
endfunction()
