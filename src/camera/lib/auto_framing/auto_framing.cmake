# The auto-framing library: the embedded pipeline configuration, the
# interface's implementation, and the shared library a camera host loads.

set(_af_dir ${CMAKE_CURRENT_LIST_DIR})

# The pipeline configuration text, compiled in.
set(_af_embed_cc ${KV_GEN_ROOT}/camera/lib/auto_framing/auto_framing_subgraph_embed.cc)
add_custom_command(
  OUTPUT ${_af_embed_cc}
  COMMAND ${CMAKE_COMMAND}
          -DINPUT=${_af_dir}/auto_framing_subgraph.pbtxt
          -DOUTPUT=${_af_embed_cc}
          -DHEADER=camera/lib/auto_framing/auto_framing_subgraph_embed.h
          -DNAMESPACE=lumo
          -DFUNCTION=auto_framing_subgraph_embed_create
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  DEPENDS ${_af_dir}/auto_framing_subgraph.pbtxt
          ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  COMMENT "embed auto_framing_subgraph.pbtxt"
  VERBATIM)
kv_cc_library(NAME camera_lib_auto_framing_subgraph_embed
  SRCS ${_af_embed_cc})

kv_cc_test(NAME camera_lib_auto_framing_subgraph_embed_test
  SRCS auto_framing_subgraph_embed_test.cc
  DEPS camera_lib_auto_framing_subgraph_embed)
# The digest the record must carry, computed here independently.
file(MD5 ${_af_dir}/auto_framing_subgraph.pbtxt _af_pbtxt_md5)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_af_dir}/auto_framing_subgraph.pbtxt)
target_compile_definitions(camera_lib_auto_framing_subgraph_embed_test
  PRIVATE PBTXT_MD5="${_af_pbtxt_md5}")

# The same configuration in binary form, for the "AutoFramingSubgraph" node.
kv_cc_binary(NAME graph_config_to_binary
  SRCS graph_config_to_binary.cc
  DEPS quillon_generator_options_proto quillon_auto_framing_options_proto)
set(_af_binarypb ${KV_GEN_ROOT}/camera/lib/auto_framing/auto_framing_subgraph.binarypb)
set(_af_binary_embed_cc ${KV_GEN_ROOT}/camera/lib/auto_framing/auto_framing_subgraph_binarypb_embed.cc)
add_custom_command(
  OUTPUT ${_af_binarypb}
  COMMAND graph_config_to_binary ${_af_dir}/auto_framing_subgraph.pbtxt ${_af_binarypb}
  DEPENDS graph_config_to_binary ${_af_dir}/auto_framing_subgraph.pbtxt
  COMMENT "serialize auto_framing_subgraph.pbtxt"
  VERBATIM)
add_custom_command(
  OUTPUT ${_af_binary_embed_cc}
  COMMAND ${CMAKE_COMMAND}
          -DINPUT=${_af_binarypb}
          -DOUTPUT=${_af_binary_embed_cc}
          -DHEADER=camera/lib/auto_framing/auto_framing_subgraph_embed.h
          -DNAMESPACE=lumo
          -DFUNCTION=auto_framing_subgraph_binarypb_embed_create
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  DEPENDS ${_af_binarypb} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  COMMENT "embed auto_framing_subgraph.binarypb"
  VERBATIM)

# The subgraph, and with it every component the pipeline names.
kv_cc_library(NAME camera_lib_auto_framing_subgraph
  SRCS auto_framing_subgraph.cc ${_af_binary_embed_cc}
  DEPS camera_lib_auto_framing_subgraph_embed korvel_framework_subgraph
       korvel_calculators_stock korvel_framework_stream_handler
       quillon_generator quillon_detector_calculator
       quillon_mobile_ssd_detector quillon_person_detector_client
       lumo_detection_scaler_calculator quillon_tracker_calculator
       quillon_association_tracker quillon_saliency_generator_calculator
       quillon_framer_calculator quillon_nonlinear_retargeter_calculator
       quillon_previous_crop_window_calculator)

kv_cc_test(NAME camera_lib_auto_framing_subgraph_test
  SRCS auto_framing_subgraph_test.cc
  DEPS camera_lib_auto_framing_subgraph quillon_generator_options_proto quillon_auto_framing_options_proto)

# The interface's implementation, with every component the pipeline names.
kv_cc_library(NAME camera_lib_auto_framing_impl
  SRCS auto_framing_lumo.cc auto_framing_lumo_impl.cc
  DEPS camera_lib_auto_framing_subgraph_embed
       korvel_framework_calculator_graph
       korvel_framework_formats_image_frame
       korvel_framework_tool_validate_name
       quillon_primitives_proto
       quillon_smart_framing_proto
       quillon_auto_framing_options_proto)

# Test helpers: a client that records the callbacks, and the demo clip as
# detection images.
set(AF_DEMO_CLIP ${CMAKE_SOURCE_DIR}/data/demo/hikers_walking_towards_camera.mp4)
kv_cc_library(NAME camera_lib_auto_framing_testing
  SRCS testing/recording_client.cc testing/demo_clip.cc
  LIBS absl::strings absl::synchronization
       opencv_core opencv_imgproc opencv_videoio)
target_compile_definitions(camera_lib_auto_framing_testing
  PRIVATE DEMO_CLIP="${AF_DEMO_CLIP}")

kv_cc_test(NAME camera_lib_auto_framing_impl_test
  SRCS auto_framing_lumo_impl_test.cc
  DEPS camera_lib_auto_framing_impl camera_lib_auto_framing_testing
       korvel_framework_testing_log_capture quillon_generator_options_proto)

# The shared library a camera host loads. It exports the interface only.
set(AF_VERSION 1.0.0)
kv_cc_shared_library(NAME auto_framing
  SRCS auto_framing.map
  DEPS camera_lib_auto_framing_impl camera_lib_auto_framing_subgraph
       quillon_probabilistic_tracker)
set_target_properties(auto_framing PROPERTIES
  LINKER_LANGUAGE CXX
  VERSION ${AF_VERSION}
  SOVERSION 1
  LINK_DEPENDS ${_af_dir}/auto_framing.map)
# Its message types register with the process-wide protobuf runtime, which
# cannot take them twice: a host that closes and reopens the library keeps
# the loaded copy.
target_link_options(auto_framing PRIVATE
  "-Wl,--version-script=${_af_dir}/auto_framing.map" "-Wl,-z,nodelete")
if(KORVEL_SANITIZE STREQUAL "")
  target_link_options(auto_framing PRIVATE "-Wl,--no-undefined")
endif()

# The embedded pipeline end to end on frames of the demo clip.
kv_cc_test(NAME camera_lib_auto_framing_pipeline_test
  SRCS auto_framing_pipeline_test.cc
  DEPS camera_lib_auto_framing_impl camera_lib_auto_framing_subgraph
       camera_lib_auto_framing_testing)

# A ten-minute soak of a host that feeds faster than the pipeline runs.
kv_cc_test(NAME camera_lib_auto_framing_memory_test
  SRCS auto_framing_memory_test.cc
  DEPS camera_lib_auto_framing_impl camera_lib_auto_framing_subgraph
       camera_lib_auto_framing_testing
  LABELS heavy)
# The still scene runs at the pipeline's own rate, which a sanitizer slows
# about 6 times (AddressSanitizer) or 45 times and more (ThreadSanitizer).
if(KORVEL_SANITIZE STREQUAL "address")
  set(_af_memory_timeout 5400)
elseif(KORVEL_SANITIZE STREQUAL "thread")
  set(_af_memory_timeout 14400)
else()
  set(_af_memory_timeout 900)
endif()
set_tests_properties(camera_lib_auto_framing_memory_test PROPERTIES
  TIMEOUT ${_af_memory_timeout})

add_test(NAME camera_lib_auto_framing_exported_symbols_test
  COMMAND ${_af_dir}/exported_symbols_test.sh $<TARGET_FILE:auto_framing>
          $<$<STREQUAL:${KORVEL_SANITIZE},thread>:^__wrap__ZN4absl>)

kv_cc_test(NAME camera_lib_auto_framing_dlopen_test
  SRCS auto_framing_dlopen_test.cc
  LIBS ${CMAKE_DL_LIBS})
target_compile_definitions(camera_lib_auto_framing_dlopen_test
  PRIVATE AUTO_FRAMING_LIBRARY="$<TARGET_FILE:auto_framing>")
# It reaches the interface's classes only through dlopen: UBSan's dynamic
# type checks would need their type information at link time.
if(KORVEL_SANITIZE STREQUAL "address")
  target_compile_options(camera_lib_auto_framing_dlopen_test
    PRIVATE -fno-sanitize=vptr)
endif()
add_dependencies(camera_lib_auto_framing_dlopen_test auto_framing)

# The library with a host configuration that selects the probabilistic
# tracker.
kv_cc_test(NAME camera_lib_auto_framing_probabilistic_tracker_test
  SRCS auto_framing_probabilistic_tracker_test.cc
  DEPS camera_lib_auto_framing_subgraph_embed camera_lib_auto_framing_testing
  LIBS auto_framing)

# Installation: the library, its one header, CMake package files and a
# pkg-config file, all relocatable.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(TARGETS auto_framing LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${_af_dir}/auto_framing_lumo.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/camera/lib/auto_framing)
set(AF_LIBRARY_FILE libauto_framing.so.${AF_VERSION})
set(AF_SONAME libauto_framing.so.1)
configure_package_config_file(${_af_dir}/auto_framingConfig.cmake.in
  ${CMAKE_BINARY_DIR}/auto_framing/auto_framingConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/auto_framing
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/auto_framing/auto_framingConfigVersion.cmake
  VERSION ${AF_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/auto_framing/auto_framingConfig.cmake
              ${CMAKE_BINARY_DIR}/auto_framing/auto_framingConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/auto_framing)
file(RELATIVE_PATH AF_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${_af_dir}/auto_framing.pc.in
  ${CMAKE_BINARY_DIR}/auto_framing/auto_framing.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/auto_framing/auto_framing.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A host built against the installed tree, with either kind of package file.
set(_af_host_flags)
if(KORVEL_SANITIZE STREQUAL "address")
  set(_af_host_flags -fsanitize=address,undefined)
elseif(KORVEL_SANITIZE STREQUAL "thread")
  set(_af_host_flags -fsanitize=thread)
endif()
add_test(NAME camera_lib_auto_framing_install_test
  COMMAND ${_af_dir}/install_test.sh ${CMAKE_BINARY_DIR}
          ${_af_dir}/testdata/install_host ${_af_host_flags})
