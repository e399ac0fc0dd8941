# Build helpers. Every path given to them is relative to the directory of the
# fragment that calls them.
#
#   kv_cc_library(NAME n SRCS ... [DEPS project libs] [LIBS external libs])
#   kv_proto_library(NAME n PROTOS ... [DEPS proto libs])
#   kv_cc_test(NAME n SRCS ... [DEPS ...] [LIBS ...] [LABELS ...] [NO_MAIN])
#   kv_cc_binary(NAME n SRCS ... [DEPS ...] [LIBS ...])
#   kv_benchmark(NAME n SRCS ... [DEPS ...] [LIBS ...])
#
# Components register themselves from static initialisers, so every project
# library in DEPS is linked whole (--whole-archive): nothing a binary depends
# on is dropped by the linker.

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
  foreach(dep IN LISTS L_DEPS)
    target_link_libraries(${target} ${scope} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${dep}>")
  endforeach()
  if(L_LIBS)
    target_link_libraries(${target} ${scope} ${L_LIBS})
  endif()
endfunction()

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
  target_include_directories(${A_NAME} PRIVATE ${KV_SRC_ROOT} ${KV_GEN_ROOT})
  _kv_link(${A_NAME} PRIVATE DEPS ${A_DEPS} LIBS ${A_LIBS} GTest::gmock Threads::Threads)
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
endfunction()

function(kv_benchmark)
  cmake_parse_arguments(A "" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  kv_cc_binary(NAME ${A_NAME} SRCS ${A_SRCS} DEPS ${A_DEPS}
               LIBS ${A_LIBS} benchmark::benchmark)
endfunction()
