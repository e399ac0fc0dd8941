# Build helpers. Every path given to them is relative to the directory of the
# fragment that calls them.
#
#   kv_cc_library(NAME n SRCS ... [DEPS project libs] [LIBS external libs])
#   kv_proto_library(NAME n PROTOS ... [DEPS proto libs])
#   kv_cc_test(NAME n SRCS ... [DEPS ...] [LIBS ...] [LABELS ...] [NO_MAIN])
#   kv_cc_binary(NAME n SRCS ... [DEPS ...] [LIBS ...])
#   kv_benchmark(NAME n SRCS ... [DEPS ...] [LIBS ...])
#   kv_cc_shared_library(NAME n SRCS ... [DEPS ...] [LIBS ...])
#
# Components register themselves from static initialisers, so every program
# (test, binary, benchmark, shared library) links every project library it depends on,
# directly or through DEPS of DEPS, whole (--whole-archive) and exactly once:
# nothing is dropped by the linker and nothing is defined twice. Libraries
# themselves link their DEPS plainly.

set(KV_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)
set(KV_GEN_ROOT ${CMAKE_BINARY_DIR}/src)

function(_kv_abs_paths out)
  set(result)
  foreach(f IN LISTS ARGN)
    if(IS_ABSOLUTE "${f}")
      list(APPEND result "${f}")
    else()
      list(APPEND result "${CMAKE_CURRENT_LIST_DIR}/${f}")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(_kv_link target scope)
  cmake_parse_arguments(L "" "" "DEPS;LIBS" ${ARGN})
  if(L_DEPS)
    target_link_libraries(${target} ${scope} ${L_DEPS})
    set_property(TARGET ${target} APPEND PROPERTY KV_DEPS ${L_DEPS})
  endif()
  if(L_LIBS)
    target_link_libraries(${target} ${scope} ${L_LIBS})
  endif()
endfunction()

# Marks a program whose project libraries are linked whole (see below).
function(_kv_program target)
  set_property(GLOBAL APPEND PROPERTY KV_PROGRAMS ${target})
endfunction()

# Runs once every fragment is read, so DEPS may name libraries declared in
# later fragments.
function(_kv_link_programs_whole)
  get_property(programs GLOBAL PROPERTY KV_PROGRAMS)
  foreach(program IN LISTS programs)
    get_target_property(pending ${program} KV_DEPS)
    if(NOT pending)
      continue()
    endif()
    set(closure)
    while(pending)
      list(POP_FRONT pending lib)
      if(lib IN_LIST closure OR NOT TARGET ${lib})
        continue()
      endif()
      list(APPEND closure ${lib})
      get_target_property(deps ${lib} KV_DEPS)
      if(deps)
        list(APPEND pending ${deps})
      endif()
    endwhile()
    set(archives)
    foreach(lib IN LISTS closure)
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND archives "$<TARGET_FILE:${lib}>")
      endif()
    endforeach()
    if(archives)
      list(JOIN archives " " joined)
      target_link_options(${program} PRIVATE
        "SHELL:-Wl,--whole-archive ${joined} -Wl,--no-whole-archive")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _kv_link_programs_whole)

function(kv_cc_library)
  cmake_parse_arguments(A "" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  _kv_abs_paths(srcs ${A_SRCS})
  add_library(${A_NAME} STATIC ${srcs})
  target_include_directories(${A_NAME} PUBLIC ${KV_SRC_ROOT} ${KV_GEN_ROOT})
  _kv_link(${A_NAME} PUBLIC DEPS ${A_DEPS} LIBS ${A_LIBS})
endfunction()

function(kv_proto_library)
  cmake_parse_arguments(A "" "NAME" "PROTOS;DEPS" ${ARGN})
  set(srcs)
  foreach(proto IN LISTS A_PROTOS)
    _kv_abs_paths(abs ${proto})
    file(RELATIVE_PATH rel ${KV_SRC_ROOT} ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(out_cc ${KV_GEN_ROOT}/${stem}.pb.cc)
    set(out_h ${KV_GEN_ROOT}/${stem}.pb.h)
    add_custom_command(
      OUTPUT ${out_cc} ${out_h}
      COMMAND protobuf::protoc --proto_path=${KV_SRC_ROOT} --cpp_out=${KV_GEN_ROOT} ${rel}
      DEPENDS ${abs} protobuf::protoc
      WORKING_DIRECTORY ${KV_SRC_ROOT}
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND srcs ${out_cc})
  endforeach()
  add_library(${A_NAME} STATIC ${srcs})
  target_include_directories(${A_NAME} PUBLIC ${KV_SRC_ROOT} ${KV_GEN_ROOT})
  target_compile_options(${A_NAME} PRIVATE -w)
  _kv_link(${A_NAME} PUBLIC DEPS ${A_DEPS} LIBS protobuf::libprotobuf)
endfunction()

function(kv_cc_test)
  cmake_parse_arguments(A "NO_MAIN" "NAME" "SRCS;DEPS;LIBS;LABELS" ${ARGN})
  _kv_abs_paths(srcs ${A_SRCS})
  add_executable(${A_NAME} ${srcs})
  # Test sources are mostly gtest macros: -O1 builds them a third faster.
  target_compile_options(${A_NAME} PRIVATE -O1)
  target_include_directories(${A_NAME} PRIVATE ${KV_SRC_ROOT} ${KV_GEN_ROOT})
  _kv_link(${A_NAME} PRIVATE DEPS ${A_DEPS} LIBS ${A_LIBS} GTest::gmock Threads::Threads)
  _kv_program(${A_NAME})
  if(NOT A_NO_MAIN)
    target_link_libraries(${A_NAME} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${A_NAME} COMMAND ${A_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  if(A_LABELS)
    set_tests_properties(${A_NAME} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

function(kv_cc_binary)
  cmake_parse_arguments(A "" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  _kv_abs_paths(srcs ${A_SRCS})
  add_executable(${A_NAME} ${srcs})
  target_include_directories(${A_NAME} PRIVATE ${KV_SRC_ROOT} ${KV_GEN_ROOT})
  _kv_link(${A_NAME} PRIVATE DEPS ${A_DEPS} LIBS ${A_LIBS} Threads::Threads)
  _kv_program(${A_NAME})
endfunction()

# A shared library (for a host to load) holding its DEPS whole.
function(kv_cc_shared_library)
  cmake_parse_arguments(A "" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  _kv_abs_paths(srcs ${A_SRCS})
  add_library(${A_NAME} SHARED ${srcs})
  target_include_directories(${A_NAME} PUBLIC ${KV_SRC_ROOT} ${KV_GEN_ROOT})
  _kv_link(${A_NAME} PRIVATE DEPS ${A_DEPS} LIBS ${A_LIBS} Threads::Threads)
  _kv_program(${A_NAME})
endfunction()

function(kv_benchmark)
  cmake_parse_arguments(A "" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  kv_cc_binary(NAME ${A_NAME} SRCS ${A_SRCS} DEPS ${A_DEPS}
               LIBS ${A_LIBS} benchmark::benchmark)
endfunction()
