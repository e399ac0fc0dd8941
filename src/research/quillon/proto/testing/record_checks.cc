/*
 * Implements the record checks used by the proto tests. Field coverage takes two passes over
 * protobuf reflection. CollectFields walks the descriptor tree and gathers the full name of each
 * field it reaches; RemoveSetFields then walks the actual records and erases each name it finds
 * set, so any name left over was never set. RoundTrips copies a record through its binary and text
 * encodings and compares each copy with the original.
 */
#include "research/quillon/proto/testing/record_checks.h"

#include <memory>
#include <set>
#include <vector>

#include "absl/strings/str_join.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"

namespace quillon::testing {
namespace {

using ::google::protobuf::Descriptor;
using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::Message;
using ::google::protobuf::Reflection;
using ::google::protobuf::TextFormat;
using ::google::protobuf::util::MessageDifferencer;

// Every field of `type` and of the record types below it.
void CollectFields(const Descriptor* type,
                   const std::set<std::string>& opaque_types,
                   std::set<const Descriptor*>* seen,
                   std::set<std::string>* fields) {
  // The opaque check comes before the seen insert. The parent loop has already added the field
  // that holds this type, so that field stays required while nothing inside the type is collected.
  if (opaque_types.count(type->full_name()) > 0) return;
  // seen stops recursion on self-referencing types and collects a type reached through several
  // fields only once. A box type used in ten places therefore needs each of its fields set in just
  // one of them.
  if (!seen->insert(type).second) return;
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    // Full names are qualified by the containing type, so same-named fields in different types
    // stay distinct.
    fields->insert(field->full_name());
    if (field->message_type() != nullptr) {
      CollectFields(field->message_type(), opaque_types, seen, fields);
    }
  }
}

// Removes from `missing` every field that `message` or a record below it sets.
void RemoveSetFields(const Message& message, std::set<std::string>* missing) {
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> set_fields;
  // ListFields returns only present fields and non-empty repeated fields. An empty sub-record
  // written as `{}` therefore counts as set, while an empty repeated field does not.
  reflection->ListFields(message, &set_fields);
  for (const FieldDescriptor* field : set_fields) {
    missing->erase(field->full_name());
    if (field->message_type() == nullptr) continue;
    // Each element of a repeated record field is visited, so a field set in any one element
    // counts.
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        RemoveSetFields(reflection->GetRepeatedMessage(message, field, i),
                        missing);
      }
    } else {
      RemoveSetFields(reflection->GetMessage(message, field), missing);
    }
  }
}

}  // namespace

::testing::AssertionResult ParseRecord(const std::string& text,
                                       Message* message) {
  message->Clear();
  if (!TextFormat::ParseFromString(text, message)) {
    return ::testing::AssertionFailure()
           << "cannot parse " << message->GetTypeName() << " from:\n"
           << text;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SetsEveryField(
    const Message& message, const std::set<std::string>& opaque_types) {
  return SetEveryField({&message}, opaque_types);
}

::testing::AssertionResult SetEveryField(
    const std::vector<const Message*>& messages,
    const std::set<std::string>& opaque_types) {
  // An empty list fails rather than passing with nothing checked.
  if (messages.empty()) {
    return ::testing::AssertionFailure() << "no records to check";
  }
  std::set<const Descriptor*> seen;
  std::set<std::string> missing;
  // The required names come only from the first record's type; the other records just erase names,
  // so they must be of that same type.
  CollectFields(messages.front()->GetDescriptor(), opaque_types, &seen,
                &missing);
  for (const Message* message : messages) RemoveSetFields(*message, &missing);
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << messages.front()->GetTypeName()
         << " never sets: " << absl::StrJoin(missing, ", ");
}

::testing::AssertionResult RoundTrips(const Message& message) {
  // New() makes an empty record of the same concrete type. The copy is reused for the text pass,
  // and each parse replaces its earlier contents.
  std::unique_ptr<Message> copy(message.New());
  std::string wire;
  if (!message.SerializeToString(&wire) || !copy->ParseFromString(wire)) {
    return ::testing::AssertionFailure()
           << message.GetTypeName() << " fails its wire round trip";
  }
  // The comparison is field by field, so a field that the encoding drops or alters shows up here.
  if (!MessageDifferencer::Equals(message, *copy)) {
    return ::testing::AssertionFailure()
           << message.GetTypeName() << " changes through its wire form";
  }
  std::string text;
  if (!TextFormat::PrintToString(message, &text) ||
      !TextFormat::ParseFromString(text, copy.get())) {
    return ::testing::AssertionFailure()
           << message.GetTypeName() << " fails its text round trip";
  }
  // On a text mismatch the printed text is attached to the failure, so the lost or altered field
  // can be found in it.
  if (!MessageDifferencer::Equals(message, *copy)) {
    return ::testing::AssertionFailure()
           << message.GetTypeName() << " changes through its text form:\n"
           << text;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quillon::testing
