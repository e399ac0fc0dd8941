# Options handed to every detector with every image.
kv_proto_library(NAME quillon_detection_options_proto
  PROTOS
    chain_detection_options.proto
    detection_options.proto
    face_detection_options.proto
    person_detection_options.proto
  DEPS quillon_primitives_proto)

# Configuration of a detector, and of the mobile SSD detector.
kv_proto_library(NAME quillon_detector_config_proto
  PROTOS detector_config.proto mobile_ssd_detector.proto
  DEPS facenet_landmark_type_proto mobile_ssd_client_options_proto
       quillon_detection_label_mapping_proto quillon_detection_proto)
