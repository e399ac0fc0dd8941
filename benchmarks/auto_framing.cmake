# The whole pipeline through its interface, against the detector alone and
# the bare Invoke of its model, and four instances against one. Links the
# library's code statically (one copy of its message types next to the
# detector's).
kv_benchmark(NAME auto_framing_benchmark
  SRCS auto_framing_benchmark.cc
  DEPS camera_lib_auto_framing_impl camera_lib_auto_framing_subgraph
       camera_lib_auto_framing_testing benchmarks_peer_ratio_reporter
       benchmarks_embedded_model)
