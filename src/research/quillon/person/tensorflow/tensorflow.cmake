# The embedded model files: their sizes and digests go into the compile
# command, so a changed file recompiles (and is not served from a cache).
set(_kv_models ${CMAKE_CURRENT_LIST_DIR}/models)
set(_kv_embedded_defs KV_EMBED_DIR=${_kv_models})
foreach(_kv_pair
    "MODEL;vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025.tflite"
    "ANCHORS;vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_anchors.pb"
    "LABELMAP;vavozo_person_face_ssd_labelmap.binarypb")
  list(GET _kv_pair 0 _kv_key)
  list(GET _kv_pair 1 _kv_file)
  file(SIZE ${_kv_models}/${_kv_file} _kv_size)
  file(MD5 ${_kv_models}/${_kv_file} _kv_md5)
  list(APPEND _kv_embedded_defs KV_${_kv_key}_SIZE=${_kv_size}
       "KV_${_kv_key}_MD5=\"${_kv_md5}\"")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
               CMAKE_CONFIGURE_DEPENDS ${_kv_models}/${_kv_file})
  list(APPEND _kv_embedded_files ${_kv_models}/${_kv_file})
endforeach()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/embedded_files.cc PROPERTIES
  COMPILE_DEFINITIONS "${_kv_embedded_defs}"
  OBJECT_DEPENDS "${_kv_embedded_files}")

kv_cc_library(NAME quillon_person_detector_client
  SRCS
    embedded_files.cc
    vavozo_quantized_gray320p_dm025_person_face_pose_detector_tflite_client.cc
  DEPS mobile_ssd_client tflite_runtime)

# The embedded model's options, for tests and benchmarks.
kv_cc_library(NAME quillon_person_detector_testing
  SRCS embedded_detector_options.cc
  DEPS mobile_ssd_anchor_generation_options_proto mobile_ssd_client_options_proto)

kv_cc_test(NAME quillon_person_detector_client_test
  SRCS vavozo_quantized_gray320p_dm025_person_face_pose_detector_tflite_client_test.cc
  DEPS quillon_person_detector_client quillon_person_detector_testing
       korvel_framework_testing_log_capture
  LIBS ${OpenCV_LIBS})
