/*
 * A small in-process descriptor table that resolves message types by full name without the
 * protobuf descriptor pool. FieldDescriptor::message_type() looks its type name up again through
 * OptionsRegistry on every call. GetProtobufDescriptor installs the built-in descriptors once, on
 * its first call. All table access goes through one mutex: installing takes it exclusively, and
 * lookups take it as readers.
 */
#include "korvel/framework/tool/options_registry.h"

#include <utility>

#include "absl/strings/strip.h"

namespace korvel {
namespace tool {

using ::google::protobuf::internal::WireFormatLite;

// Non-message fields carry an empty type name, which is never registered, so they resolve to null.
const Descriptor* FieldDescriptor::message_type() const {
  return OptionsRegistry::GetProtobufDescriptor(message_type_name_);
}

Descriptor::Descriptor(std::string full_name,
                       const std::vector<FieldDescriptor>& fields)
    : full_name_(std::move(full_name)) {
  for (const FieldDescriptor& field : fields) {
    // insert_or_assign rather than insert, so a repeated field name keeps the last definition.
    fields_.insert_or_assign(field.name(), field);
  }
}

const FieldDescriptor* Descriptor::FindFieldByName(
    absl::string_view name) const {
  auto it = fields_.find(name);
  // fields_ is only filled in the constructor, so the returned pointer stays valid for the life of
  // this Descriptor.
  return it == fields_.end() ? nullptr : &it->second;
}

absl::Mutex& OptionsRegistry::mutex() {
  // Allocated once and never deleted, so the mutex and the maps below remain usable even during
  // static destruction.
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

absl::node_hash_map<std::string, Descriptor>& OptionsRegistry::descriptors() {
  static auto* descriptors = new absl::node_hash_map<std::string, Descriptor>;
  return *descriptors;
}

absl::node_hash_map<std::string, std::vector<FieldDescriptor>>&
OptionsRegistry::extensions() {
  static auto* extensions =
      new absl::node_hash_map<std::string, std::vector<FieldDescriptor>>;
  return *extensions;
}

void OptionsRegistry::InstallBuiltins() {
  absl::MutexLock lock(&mutex());
  // The table already holds the built-ins, so installing again would only overwrite them with
  // equal entries.
  if (descriptors().contains("proto2.DescriptorProto")) return;
  constexpr auto kMessage = WireFormatLite::TYPE_MESSAGE;
  constexpr auto kString = WireFormatLite::TYPE_STRING;
  // Every message_type name refers to another entry of this same array, so message_type() on any
  // built-in field resolves within the built-ins. Non-message fields use an empty name.
  const Descriptor builtins[] = {
      {"proto2.FileDescriptorSet",
       {{"file", 1, kMessage, "proto2.FileDescriptorProto"}}},
      {"proto2.FileDescriptorProto",
       {{"package", 2, kString, ""},
        {"message_type", 4, kMessage, "proto2.DescriptorProto"}}},
      {"proto2.DescriptorProto",
       {{"name", 1, kString, ""},
        {"field", 2, kMessage, "proto2.FieldDescriptorProto"},
        {"extension", 6, kMessage, "proto2.FieldDescriptorProto"},
        {"nested_type", 3, kMessage, "proto2.DescriptorProto"}}},
      {"proto2.FieldDescriptorProto",
       {{"name", 1, kString, ""},
        {"number", 3, WireFormatLite::TYPE_INT32, ""},
        {"type", 5, WireFormatLite::TYPE_ENUM, ""},
        {"type_name", 6, kString, ""},
        {"extendee", 2, kString, ""}}},
  };
  for (const Descriptor& descriptor : builtins) {
    descriptors().insert_or_assign(descriptor.full_name(), descriptor);
  }
}

const Descriptor* OptionsRegistry::GetProtobufDescriptor(
    absl::string_view type_name) {
  // A function-local static runs InstallBuiltins exactly once, even with concurrent first calls.
  // It runs before the reader lock is taken, because InstallBuiltins takes the same mutex
  // exclusively.
  static const bool installed = (InstallBuiltins(), true);
  (void)installed;
  // Only one leading dot is removed: "..proto2.DescriptorProto" becomes ".proto2.DescriptorProto",
  // which is not found.
  absl::ConsumePrefix(&type_name, ".");
  absl::ReaderMutexLock lock(&mutex());
  auto it = descriptors().find(type_name);
  return it == descriptors().end() ? nullptr : &it->second;
}

void OptionsRegistry::FindAllExtensions(
    absl::string_view extendee, std::vector<const FieldDescriptor*>* result) {
  absl::ReaderMutexLock lock(&mutex());
  // Cleared before the lookup, so an unknown extendee yields an empty result rather than stale
  // pointers.
  result->clear();
  auto it = extensions().find(extendee);
  if (it == extensions().end()) return;
  // The pointers point into the vector stored in the node map, not into copies.
  for (const FieldDescriptor& field : it->second) result->push_back(&field);
}

}  // namespace tool
}  // namespace korvel
