# The embedded detector model for the benchmarks that run its bare Invoke.
kv_cc_library(NAME benchmarks_embedded_model
  SRCS embedded_model.cc
  DEPS quillon_person_detector_client tflite_runtime
  LIBS ${OpenCV_LIBS})
