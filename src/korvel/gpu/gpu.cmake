# GPU layer. `korvel_gpu_core` and `korvel_gpu_service` call EGL and GLES
# but link no implementation of them: binaries link the library's own stub
# entry points (`korvel_gpu_gl_stubs`: weak, and hidden so a host's real EGL
# is never replaced) and tests may add a fake that overrides them.
# `korvel_gpu_service` refers to the calculator node, so a binary that links
# it links the calculator graph too.

kv_cc_library(NAME korvel_gpu_gl_stubs
  SRCS gl_stubs/stub_egl15.cc gl_stubs/stub_gles2_3.cc
  DEPS base_logging)
target_compile_options(korvel_gpu_gl_stubs PRIVATE -fvisibility=hidden)

kv_cc_library(NAME korvel_gpu_core
  SRCS egl_util.cc gl_context.cc gl_context_thread.cc gl_sync_point.cc
       gpu_buffer.cc gpu_buffer_format.cc gpu_buffer_storage.cc
       gpu_buffer_storage_image_frame.cc gl_texture_buffer.cc
       gl_texture_view.cc
  DEPS base_logging util_task_status korvel_framework_formats_image_frame
       korvel_framework_packet
  LIBS absl::flat_hash_map absl::status absl::statusor absl::strings
       absl::synchronization Threads::Threads)

kv_proto_library(NAME korvel_gpu_gl_context_options_proto
  PROTOS gl_context_options.proto
  DEPS korvel_framework_calculator_proto)

kv_cc_library(NAME korvel_gpu_service
  SRCS gpu_service.cc
  DEPS korvel_gpu_core korvel_gpu_gl_context_options_proto
       korvel_framework_calculator korvel_framework_executor
       util_task_status base_logging
  LIBS absl::status absl::statusor absl::strings)

kv_cc_library(NAME korvel_gpu_fake_gl
  SRCS testing/fake_gl.cc
  LIBS absl::synchronization)

kv_cc_test(NAME korvel_gpu_stubs_test
  SRCS gl_stubs/gl_stubs_test.cc
  DEPS korvel_gpu_service korvel_framework_calculator_graph korvel_gpu_gl_stubs
       korvel_framework_testing_log_capture)

kv_cc_test(NAME korvel_gpu_gl_test
  SRCS egl_util_test.cc gl_context_test.cc gl_sync_point_test.cc
       gpu_buffer_format_test.cc gl_texture_buffer_test.cc
  DEPS korvel_gpu_core korvel_gpu_fake_gl korvel_framework_testing_log_capture)

kv_cc_test(NAME korvel_gpu_service_test
  SRCS gpu_service_test.cc
  DEPS korvel_gpu_service korvel_framework_calculator_graph korvel_gpu_gl_stubs
       korvel_gpu_fake_gl)

add_library(korvel_gpu_export_probe SHARED
  ${CMAKE_CURRENT_LIST_DIR}/gl_stubs/export_probe.cc)
target_include_directories(korvel_gpu_export_probe PRIVATE ${KV_SRC_ROOT})
target_link_libraries(korvel_gpu_export_probe PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,korvel_gpu_core>"
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,korvel_gpu_gl_stubs>")
add_test(NAME korvel_gpu_exports_no_gl
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/gl_stubs/check_no_gl_exports.sh
          $<TARGET_FILE:korvel_gpu_export_probe>)

kv_cc_test(NAME korvel_gpu_graph_test
  SRCS gpu_graph_test.cc
  DEPS korvel_framework_calculator_graph korvel_gpu_fake_gl)
