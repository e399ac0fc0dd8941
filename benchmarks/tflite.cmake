# Invoke latency of the TensorFlow Lite layer on the detector-shaped model
# and the embedded detector, side by side with XNNPACK's operators and the
# WebAssembly build of the real runtime.
get_filename_component(TFLITE_BENCHMARK_ROOT ${KV_SRC_ROOT} DIRECTORY)
kv_benchmark(
  NAME tflite_invoke_benchmark
  SRCS tflite_invoke_benchmark.cc tflite_xnnpack_ops.cc
  DEPS tflite_runtime)
target_compile_definitions(tflite_invoke_benchmark PRIVATE
  TFLITE_SOURCE_ROOT="${TFLITE_BENCHMARK_ROOT}")

# One convolution layer's data and XNNPACK's run of it, for the per-layer
# benchmarks.
kv_cc_library(
  NAME benchmarks_tflite_conv_layer
  SRCS tflite_conv_layer.cc
  DEPS tflite_runtime
  LIBS benchmark::benchmark)

# Each depthwise layer of the detector on our kernel beside XNNPACK's.
kv_benchmark(
  NAME tflite_depthwise_benchmark
  SRCS tflite_depthwise_benchmark.cc
  DEPS tflite_runtime benchmarks_peer_ratio_reporter
       benchmarks_tflite_conv_layer)

# Each 1x1 layer of the detector on our matrix product beside XNNPACK's.
kv_benchmark(
  NAME tflite_pointwise_benchmark
  SRCS tflite_pointwise_benchmark.cc
  DEPS tflite_runtime benchmarks_peer_ratio_reporter
       benchmarks_tflite_conv_layer)
