# Finding pipeline modules by name: the shared part of every module factory.
kv_cc_library(NAME quillon_module_factory
  SRCS module_factory.cc
  DEPS util_registration util_callback util_task_status)

kv_cc_test(NAME quillon_module_factory_test
  SRCS module_factory_test.cc
  DEPS quillon_module_factory)

# The factory of each module family, and the interfaces of the families this
# library has no implementation of.
kv_cc_library(NAME quillon_module_factories
  SRCS
    appearance_analyze/appearance_analyzer_factory.cc
    detect/detector_factory.cc
    detection_analyze/detection_analyzer.cc
    detection_analyze/detection_analyzer_factory.cc
    gallery/gallery_enroller_factory.cc
    human_analyze/human_analyzer_factory.cc
    image_process/image_processor_factory.cc
    interval_analyze/interval_analyzer_factory.cc
    track/tracker_factory.cc
    track_analyze/track_analyzer_factory.cc
    visual_track/visual_tracker_factory.cc
  DEPS quillon_module_factory quillon_detector quillon_tracker
       quillon_config_proto)

kv_cc_test(NAME quillon_module_factories_test
  SRCS module_factories_test.cc
  DEPS quillon_module_factories)

# Cross-module rules of a pipeline configuration.
kv_cc_library(NAME quillon_config_validator
  SRCS config_validator.cc
  DEPS quillon_error util_task_status quillon_config_proto)

kv_cc_test(NAME quillon_config_validator_test
  SRCS config_validator_test.cc
  DEPS quillon_config_validator)
