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
