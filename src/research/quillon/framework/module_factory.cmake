# Finding pipeline modules by name: the shared part of every module factory.
kv_cc_library(NAME quillon_module_factory
  SRCS module_factory.cc
  DEPS util_registration util_callback util_task_status)

kv_cc_test(NAME quillon_module_factory_test
  SRCS module_factory_test.cc
  DEPS quillon_module_factory)
