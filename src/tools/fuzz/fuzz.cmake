# The main of every fuzz target's corpus replay (see cmake/korvel_fuzz.cmake).
kv_cc_library(NAME fuzz_replay_main SRCS replay_main.cc)
