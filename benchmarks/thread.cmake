kv_benchmark(NAME thread_pool_benchmark
  SRCS thread_pool_benchmark.cc
  DEPS thread_threadpool)
