# Person and face records of the human-sensing models, carried by detections.
kv_proto_library(NAME human_sensing_records_proto
  PROTOS face.proto person.proto)
