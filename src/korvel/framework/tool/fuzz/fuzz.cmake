# Field access on serialized options messages, under fuzzing.
kv_fuzz_target(
  NAME korvel_proto_util_lite_fuzzer
  SRCS proto_util_lite_fuzzer.cc
  DEPS korvel_framework_tool_proto_util_lite
  CORPORA corpus)
