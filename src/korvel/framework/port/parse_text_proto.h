#ifndef KORVEL_FRAMEWORK_PORT_PARSE_TEXT_PROTO_H_
#define KORVEL_FRAMEWORK_PORT_PARSE_TEXT_PROTO_H_

// Parsing of protobuf text format, for configurations written in code.

#include <string>

#include "base/logging.h"
#include "google/protobuf/text_format.h"

namespace korvel {

// Whether `input` parses into `result` (which is cleared first).
template <typename T>
bool ParseTextProto(const std::string& input, T* result) {
  return google::protobuf::TextFormat::ParseFromString(input, result);
}

// The message `input` describes. A text that does not parse is a
// programming error (fatal).
template <typename T>
T ParseTextProtoOrDie(const std::string& input) {
  T result;
  CHECK(ParseTextProto(input, &result));
  return result;
}

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_PORT_PARSE_TEXT_PROTO_H_
