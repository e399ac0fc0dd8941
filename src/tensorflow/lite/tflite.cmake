# TensorFlow Lite compatible runtime: model loading, interpreter, kernels.

find_library(TFLITE_XNNPACK_LIB XNNPACK REQUIRED)
find_library(TFLITE_PTHREADPOOL_LIB pthreadpool REQUIRED)
find_library(TFLITE_CPUINFO_LIB cpuinfo REQUIRED)
if(TARGET flatbuffers::flatc)
  set(TFLITE_FLATC flatbuffers::flatc)
else()
  find_program(TFLITE_FLATC flatc REQUIRED)
endif()

# Compiles a flatbuffers schema under src/ into <name>_generated.h beside
# its path in the build tree.
function(tflite_flatbuffer_header out_var fbs)
  file(RELATIVE_PATH rel ${KV_SRC_ROOT} ${CMAKE_CURRENT_LIST_DIR}/${fbs})
  get_filename_component(rel_dir ${rel} DIRECTORY)
  get_filename_component(stem ${rel} NAME_WE)
  set(out ${KV_GEN_ROOT}/${rel_dir}/${stem}_generated.h)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${TFLITE_FLATC} --cpp --gen-mutable -o ${KV_GEN_ROOT}/${rel_dir}
            ${CMAKE_CURRENT_LIST_DIR}/${fbs}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${fbs}
    COMMENT "flatc ${rel}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

tflite_flatbuffer_header(TFLITE_SCHEMA_HEADER schema/schema.fbs)

# The row kernels rely on loop vectorisation.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/kernels/internal/optimized/depthwise_conv_rows.cc
  PROPERTIES COMPILE_OPTIONS "-O3")

kv_cc_library(
  NAME tflite_runtime
  SRCS
    ${TFLITE_SCHEMA_HEADER}
    c/common.cc
    core/api/error_reporter.cc
    core/api/flatbuffer_conversions.cc
    stderr_reporter.cc
    model_checks.cc
    model_builder.cc
    mutable_op_resolver.cc
    arena_planner.cc
    interpreter.cc
    interpreter_builder.cc
    delegates/interpreter_utils.cc
    kernels/kernel_util.cc
    kernels/internal/xnnpack.cc
    kernels/internal/reference/conv.cc
    kernels/internal/reference/pad.cc
    kernels/internal/optimized/conv_one_channel_avx2.cc
    kernels/internal/optimized/conv_one_channel_avx512.cc
    kernels/internal/optimized/conv_one_channel_avx_vnni.cc
    kernels/internal/optimized/cpu_features.cc
    kernels/internal/optimized/depthwise_conv_avx2.cc
    kernels/internal/optimized/depthwise_conv_avx_vnni.cc
    kernels/internal/optimized/depthwise_conv_avx512.cc
    kernels/internal/optimized/depthwise_pair_weights.cc
    kernels/internal/optimized/depthwise_conv_rows.cc
    kernels/internal/optimized/quantized_gemm.cc
    kernels/internal/optimized/quantized_gemm_avx2.cc
    kernels/internal/optimized/quantized_gemm_avx_vnni.cc
    kernels/conv.cc
    kernels/pad.cc
    kernels/register.cc
    kernels/register_ref.cc
  LIBS
    flatbuffers::flatbuffers
    ${TFLITE_XNNPACK_LIB} ${TFLITE_PTHREADPOOL_LIB} ${TFLITE_CPUINFO_LIB}
    Threads::Threads)

# Acceleration settings and delegate plugins by name.
tflite_flatbuffer_header(TFLITE_CONFIGURATION_HEADER
                         acceleration/configuration/configuration.fbs)
kv_cc_library(
  NAME tflite_delegate_plugins
  SRCS
    ${TFLITE_CONFIGURATION_HEADER}
    acceleration/configuration/delegate_registry.cc
    acceleration/configuration/nnapi_plugin.cc
  DEPS tflite_runtime
  LIBS flatbuffers::flatbuffers)

kv_cc_library(
  NAME tflite_testing
  SRCS ${TFLITE_SCHEMA_HEADER} testing/single_op_model.cc
  LIBS flatbuffers::flatbuffers)

kv_cc_test(
  NAME tflite_test
  SRCS
    arena_planner_test.cc
    interpreter_test.cc
    kernels/conv_test.cc
    kernels/internal/optimized/optimized_kernels_test.cc
    kernels/pad_test.cc
    model_checks_test.cc
    acceleration/configuration/delegate_registry_test.cc
    delegates/interpreter_utils_test.cc
  DEPS tflite_runtime tflite_delegate_plugins tflite_testing)

kv_cc_test(
  NAME tflite_golden_test
  SRCS golden_test.cc
  DEPS tflite_runtime)

# Model loader fuzz target, over the golden models and the seed corpus.
kv_fuzz_target(
  NAME tflite_model_fuzzer
  SRCS fuzz/model_fuzzer.cc
  DEPS tflite_runtime
  CORPORA testdata fuzz/corpus)
