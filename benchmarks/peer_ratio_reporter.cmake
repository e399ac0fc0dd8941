# Console reporting with our/peer time ratios, shared by the benchmarks that
# run a peer beside each case.
kv_cc_library(NAME benchmarks_peer_ratio_reporter
  SRCS peer_ratio_reporter.cc
  LIBS benchmark::benchmark)
