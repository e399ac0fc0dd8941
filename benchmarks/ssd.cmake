# The embedded SSD client's Detect beside a bare Invoke, with its steps.
kv_benchmark(
  NAME ssd_benchmark
  SRCS ssd_benchmark.cc
  DEPS benchmarks_embedded_model benchmarks_peer_ratio_reporter camera_lib_auto_framing_testing
       quillon_person_detector_client quillon_person_detector_testing
  LIBS ${OpenCV_LIBS})
