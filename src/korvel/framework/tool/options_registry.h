#ifndef KORVEL_FRAMEWORK_TOOL_OPTIONS_REGISTRY_H_
#define KORVEL_FRAMEWORK_TOOL_OPTIONS_REGISTRY_H_

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_map.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "google/protobuf/wire_format_lite.h"

namespace korvel {
namespace tool {

class Descriptor;

// A light-weight description of one field of an options message: enough to
// walk serialized bytes without the protobuf descriptor pool.
class FieldDescriptor {
 public:
  using FieldType = google::protobuf::internal::WireFormatLite::FieldType;

  FieldDescriptor(std::string name, int number, FieldType type,
                  std::string message_type_name)
      : name_(std::move(name)),
        number_(number),
        type_(type),
        message_type_name_(std::move(message_type_name)) {}

  const std::string& name() const { return name_; }
  int number() const { return number_; }
  FieldType type() const { return type_; }
  // Full name of the field's message type; empty for non-message fields.
  const std::string& message_type_name() const { return message_type_name_; }
  // The registered descriptor of the field's message type, or null.
  const Descriptor* message_type() const;

 private:
  std::string name_;
  int number_;
  FieldType type_;
  std::string message_type_name_;
};

// A light-weight description of one message type: its full name and fields.
class Descriptor {
 public:
  // A later field with the same name replaces an earlier one.
  Descriptor(std::string full_name, const std::vector<FieldDescriptor>& fields);

  const std::string& full_name() const { return full_name_; }
  // The field of that name, or null.
  const FieldDescriptor* FindFieldByName(absl::string_view name) const;

 private:
  std::string full_name_;
  absl::flat_hash_map<std::string, FieldDescriptor> fields_;
};

// The process-wide table of message descriptors keyed by full type name, and
// of extension fields keyed by the extended type. It holds a fixed built-in
// set (the parts of the protobuf descriptor schema needed to walk a serialized
// descriptor set), installed on first use. Every operation may be called from
// any thread; descriptors are never changed or removed, so returned pointers
// stay valid for the life of the process.
class OptionsRegistry {
 public:
  // The descriptor of `type_name` (one leading '.' ignored), or null.
  static const Descriptor* GetProtobufDescriptor(absl::string_view type_name);

  // Replaces `result` by the extension fields registered for `extendee`.
  static void FindAllExtensions(absl::string_view extendee,
                                std::vector<const FieldDescriptor*>* result);

 private:
  static absl::Mutex& mutex();
  // Node maps: entries never move, so handed-out pointers stay valid.
  static absl::node_hash_map<std::string, Descriptor>& descriptors();
  static absl::node_hash_map<std::string, std::vector<FieldDescriptor>>&
  extensions();
  static void InstallBuiltins();
};

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_OPTIONS_REGISTRY_H_
