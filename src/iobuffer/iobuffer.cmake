kv_cc_library(NAME iobuffer
  SRCS data_buffer.cc iobuffer.cc
  DEPS base_process)

kv_cc_test(NAME iobuffer_test
  SRCS data_buffer_test.cc iobuffer_test.cc
  DEPS iobuffer)
