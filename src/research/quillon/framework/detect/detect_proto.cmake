# Options handed to every detector with every image.
kv_proto_library(NAME quillon_detection_options_proto
  PROTOS
    chain_detection_options.proto
    detection_options.proto
    face_detection_options.proto
    person_detection_options.proto
  DEPS quillon_primitives_proto)
