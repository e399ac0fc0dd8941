# Fuzz targets. Each target is always built as a corpus replay, run as an
# ordinary test; with -DKORVEL_LIBFUZZER=ON and a compiler that has libFuzzer
# (clang) it is also built as a fuzzer binary, and every target of the build
# is compiled with coverage feedback for it.
#
#   kv_fuzz_target(NAME n SRCS ... [DEPS ...] [LIBS ...] CORPORA dir...)
#
# makes the test n_replay, which runs the target once on every file of the
# CORPORA directories, and (fuzzing builds) the binary n.

option(KORVEL_LIBFUZZER "Build the libFuzzer fuzz targets (needs clang)" OFF)
if(KORVEL_LIBFUZZER)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  check_cxx_source_compiles(
    "#include <cstdint>
     #include <cstddef>
     extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
    KORVEL_HAS_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(KORVEL_HAS_LIBFUZZER)
    add_compile_options(-fsanitize=fuzzer-no-link)
  else()
    message(WARNING "KORVEL_LIBFUZZER: the compiler has no libFuzzer")
  endif()
endif()

function(kv_fuzz_target)
  cmake_parse_arguments(A "" "NAME" "SRCS;DEPS;LIBS;CORPORA" ${ARGN})
  kv_cc_binary(NAME ${A_NAME}_replay SRCS ${A_SRCS}
               DEPS ${A_DEPS} fuzz_replay_main LIBS ${A_LIBS})
  _kv_abs_paths(corpora ${A_CORPORA})
  add_test(NAME ${A_NAME}_replay COMMAND ${A_NAME}_replay ${corpora})
  if(KORVEL_HAS_LIBFUZZER)
    kv_cc_binary(NAME ${A_NAME} SRCS ${A_SRCS} DEPS ${A_DEPS} LIBS ${A_LIBS})
    target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
