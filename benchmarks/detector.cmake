# The detector calculator in a graph beside the bare SSD detector.
kv_benchmark(
  NAME detector_benchmark
  SRCS detector_benchmark.cc
  DEPS benchmarks_embedded_model benchmarks_peer_ratio_reporter camera_lib_auto_framing_testing
       korvel_framework_calculator_graph
       korvel_framework_formats_image_frame_opencv quillon_detector_calculator
       quillon_mobile_ssd_detector quillon_person_detector_client quillon_person_detector_testing
  LIBS ${OpenCV_LIBS})
