# Helpers shared by every subsystem folder.
#
#   kite_add_library(<folder> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#     Builds the static library kite_<folder> (alias kite::<folder>). Headers are
#     included from the source root: #include "messaging/Message.h".
#
#   kite_set_warnings(<target>)
#     The project's warning set, used by every target.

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
