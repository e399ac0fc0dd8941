# The whole pipeline through its interface, against the detector alone, and
# four instances against one. Links the library's code statically (one copy
# of its message types next to the detector's).
kv_benchmark(NAME auto_framing_benchmark
  SRCS auto_framing_benchmark.cc
  DEPS camera_lib_auto_framing_impl camera_lib_auto_framing_subgraph
       benchmarks_peer_ratio_reporter
  LIBS opencv_core opencv_imgproc opencv_videoio)
target_compile_definitions(auto_framing_benchmark PRIVATE
  DEMO_CLIP="${CMAKE_SOURCE_DIR}/data/demo/hikers_walking_towards_camera.mp4")
