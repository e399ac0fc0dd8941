/*
 * Reads and writes values inside serialized options messages held as FieldData, walking a
 * FieldPath on the wire bytes through ProtoUtilLite. GetFieldValues and SetFieldValues recurse on
 * the head and tail of a path. FindExtension first resolves any entry that names an extension.
 * Fields of Any type are unwrapped on read and rewrapped on write, so later entries see the inner
 * message. A write rebuilds each enclosing message bottom-up, re-encoding the changed child and
 * splicing it back with ReplaceFieldRange.
 */
#include "korvel/framework/tool/options_field_util.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "google/protobuf/any.pb.h"
#include "korvel/framework/tool/proto_util_lite.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace tool {
namespace options_field_util {
namespace {

using ::google::protobuf::internal::WireFormatLite;
using ::ostrel::FieldData;
using FieldType = ProtoUtilLite::FieldType;
using FieldValue = ProtoUtilLite::FieldValue;

// The string is allocated once and never destroyed, so the returned reference stays valid even
// during static destruction.
const std::string& AnyTypeName() {
  static const std::string* name =
      new std::string(google::protobuf::Any::default_instance().GetTypeName());
  return *name;
}

bool IsProtobufAny(const FieldDescriptor* field) {
  return field != nullptr && field->type() == WireFormatLite::TYPE_MESSAGE &&
         field->message_type_name() == AnyTypeName();
}

// The message held in a serialized Any.
absl::StatusOr<FieldData> ParseProtobufAny(const FieldData& data) {
  // The result carries the inner type URL and payload of the Any, so path steps below an Any field
  // address the packed message directly.
  google::protobuf::Any any;
  if (!any.ParseFromString(data.message_value().value())) {
    return absl::InvalidArgumentError(
        absl::StrCat("Bad serialized value: ", AnyTypeName(), "."));
  }
  FieldData result;
  result.mutable_message_value()->set_type_url(any.type_url());
  result.mutable_message_value()->set_value(any.value());
  return result;
}

// `data` wrapped in an Any.
FieldData SerializeProtobufAny(const FieldData& data) {
  // Inverse of ParseProtobufAny. The result is typed as Any itself so that it can be re-encoded
  // into an Any field.
  google::protobuf::Any any;
  any.set_type_url(data.message_value().type_url());
  any.set_value(data.message_value().value());
  FieldData result;
  result.mutable_message_value()->set_type_url(
      ProtoUtilLite::TypeUrl(AnyTypeName()));
  result.mutable_message_value()->set_value(any.SerializeAsString());
  return result;
}

absl::StatusOr<FieldData> ReadField(const FieldValue& bytes,
                                    const FieldDescriptor& field) {
  FieldData result;
  RETURN_IF_ERROR(ProtoUtilLite::ReadValue(bytes, field.type(),
                                           field.message_type_name(), &result));
  return result;
}

// Every value of `field` in `message_data`, in wire order.
absl::StatusOr<std::vector<FieldData>> GetFieldValuesOf(
    const FieldData& message_data, const FieldDescriptor& field) {
  const FieldValue& bytes = message_data.message_value().value();
  // Path {number, 0} with a length of `count` reads every occurrence from the first. The count is
  // fetched first because GetFieldRange takes an explicit length.
  const ProtoUtilLite::ProtoPath proto_path = {{field.number(), 0}};
  int count;
  RETURN_IF_ERROR(
      ProtoUtilLite::GetFieldCount(bytes, proto_path, field.type(), &count));
  std::vector<FieldValue> field_values;
  RETURN_IF_ERROR(ProtoUtilLite::GetFieldRange(bytes, proto_path, count,
                                               field.type(), &field_values));
  std::vector<FieldData> result;
  result.reserve(field_values.size());
  for (const FieldValue& value : field_values) {
    ASSIGN_OR_RETURN(FieldData data, ReadField(value, field));
    result.push_back(std::move(data));
  }
  return result;
}

// With a null field the error names `missing_name` instead. Callers here pass "#" from
// GetFieldValues and "##" from GetField.
absl::Status MissingFieldValue(const FieldDescriptor* field,
                               absl::string_view missing_name, int index) {
  return absl::OutOfRangeError(absl::StrCat(
      "Missing field value: ", field != nullptr ? field->name() : missing_name,
      " at index: ", index));
}

// Whether a value holds anything.
bool IsSet(const FieldData& data) {
  return data.value_case() != FieldData::VALUE_NOT_SET;
}

// The options of one extension type in a holder field, else in a list of Any.
absl::StatusOr<FieldData> GetOptions(const FieldData& message_data,
                                     absl::string_view extension_type,
                                     absl::string_view holder_field,
                                     absl::string_view any_field) {
  const std::string parent_type =
      ParseTypeUrl(message_data.message_value().type_url());
  absl::StatusOr<FieldData> result = GetField(
      message_data,
      GetExtensionPath(parent_type, extension_type, holder_field, false));
  // When both attempts fail, only the Any-list error is returned, e.g. NOT_FOUND rather than the
  // holder attempt's error.
  if (result.ok()) return result;
  return GetField(message_data, GetExtensionPath(parent_type, extension_type,
                                                 any_field, true));
}

}  // namespace

FieldData AsFieldData(const google::protobuf::MessageLite& message) {
  FieldData result;
  // Serialized partially, so a message with unset required fields still converts.
  result.mutable_message_value()->set_value(message.SerializePartialAsString());
  result.mutable_message_value()->set_type_url(
      ProtoUtilLite::TypeUrl(message.GetTypeName()));
  return result;
}

std::string ParseTypeUrl(absl::string_view type_url) {
  return ProtoUtilLite::ParseTypeUrl(type_url);
}

absl::StatusOr<std::vector<FieldData>> GetFieldValues(
    const FieldData& message_data, const FieldPath& field_path) {
  if (field_path.empty()) return std::vector<FieldData>{message_data};
  // `head` is a copy, so the field and index that FindExtension resolves never reach the caller's
  // path.
  FieldPathEntry head = field_path.front();
  const FieldPath tail(field_path.begin() + 1, field_path.end());
  if (!head.extension_type.empty()) {
    RETURN_IF_ERROR(FindExtension(message_data, &head));
  }
  RET_CHECK(head.field != nullptr);
  ASSIGN_OR_RETURN(std::vector<FieldData> values,
                   GetFieldValuesOf(message_data, *head.field));
  // Any values are unwrapped before indexing, so both the returned values and any deeper step see
  // the packed message.
  if (IsProtobufAny(head.field)) {
    for (FieldData& value : values) {
      ASSIGN_OR_RETURN(value, ParseProtobufAny(value));
    }
  }
  if (tail.empty()) {
    // Leaf step: index -1 returns every value, possibly none. E.g. one `field` and index 5 gives
    // "Missing field value: field at index: 5".
    if (head.index >= static_cast<int>(values.size())) {
      return MissingFieldValue(head.field, "#", head.index);
    }
    if (head.index >= 0) return std::vector<FieldData>{values[head.index]};
    return values;
  }
  // Inner step: index -1 descends into the first occurrence only, so a path never fans out below a
  // leaf.
  const int index = std::max(head.index, 0);
  if (index >= static_cast<int>(values.size())) {
    return MissingFieldValue(head.field, "#", index);
  }
  return GetFieldValues(values[index], tail);
}

absl::StatusOr<FieldData> GetField(const FieldData& message_data,
                                   const FieldPath& field_path) {
  ASSIGN_OR_RETURN(std::vector<FieldData> values,
                   GetFieldValues(message_data, field_path));
  // Empty only when the leaf has index -1 and the field holds no values. The path is non-empty
  // here because an empty path yields the message itself.
  if (values.empty()) {
    const FieldPathEntry& last = field_path.back();
    return MissingFieldValue(last.field, "##", last.index);
  }
  return std::move(values.front());
}

absl::Status SetFieldValues(FieldData& message_data,
                            const FieldPath& field_path,
                            const std::vector<FieldData>& values) {
  // An empty path replaces the whole message with the first value; any further values are ignored.
  if (field_path.empty()) {
    if (values.empty()) {
      return absl::InvalidArgumentError("Missing field value.");
    }
    message_data = values[0];
    return absl::OkStatus();
  }
  FieldPathEntry entry = field_path.front();
  const FieldPath tail(field_path.begin() + 1, field_path.end());
  if (!entry.extension_type.empty()) {
    RETURN_IF_ERROR(FindExtension(message_data, &entry));
  }
  if (tail.empty()) {
    if (entry.field == nullptr) {
      return absl::InvalidArgumentError("Field not found.");
    }
    FieldValue* bytes = message_data.mutable_message_value()->mutable_value();
    const FieldType type = entry.field->type();
    int count;
    RETURN_IF_ERROR(ProtoUtilLite::GetFieldCount(
        *bytes, {{entry.field->number(), 0}}, type, &count));
    // Index -1 covers all `count` occurrences, so e.g. two old values replaced by one leave one.
    // An index of 0 or more replaces a single occurrence with all the given values.
    const int start = std::max(entry.index, 0);
    const int length = entry.index < 0 ? count : 1;
    std::vector<FieldValue> encoded(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      RETURN_IF_ERROR(ProtoUtilLite::WriteValue(values[i], type, &encoded[i]));
    }
    return ProtoUtilLite::ReplaceFieldRange(
        bytes, {{entry.field->number(), start}}, length, type, encoded);
  }
  // Inner step: read the child, recurse into it, then re-encode it and write it back at the same
  // position.
  RET_CHECK(entry.field != nullptr);
  const FieldValue& bytes = message_data.message_value().value();
  const FieldType type = entry.field->type();
  const int index = std::max(entry.index, 0);
  int count;
  RETURN_IF_ERROR(ProtoUtilLite::GetFieldCount(
      bytes, {{entry.field->number(), 0}}, type, &count));
  // index == count is allowed and means append. The check runs before any write, so on this error
  // the message is unchanged.
  if (count < index) {
    return absl::OutOfRangeError(
        absl::StrCat("Option field index out of range: ", index));
  }
  // The child at `index`, or a new one appended after the last.
  FieldData child;
  if (index < count) {
    std::vector<FieldValue> child_bytes;
    RETURN_IF_ERROR(ProtoUtilLite::GetFieldRange(
        bytes, {{entry.field->number(), index}}, 1, type, &child_bytes));
    ASSIGN_OR_RETURN(child, ReadField(child_bytes.front(), *entry.field));
  } else {
    // A new child starts empty but carries the type URL of the field's message type, for the
    // deeper steps.
    child.mutable_message_value()->set_type_url(
        ProtoUtilLite::TypeUrl(entry.field->message_type_name()));
  }
  const bool is_any = IsProtobufAny(entry.field);
  // A freshly made child holds no Any to unwrap, so only an existing child is parsed. Both kinds
  // are rewrapped after the update.
  if (is_any && index < count) {
    ASSIGN_OR_RETURN(child, ParseProtobufAny(child));
  }
  RETURN_IF_ERROR(SetFieldValues(child, tail, values));
  if (is_any) child = SerializeProtobufAny(child);
  FieldValue encoded;
  RETURN_IF_ERROR(ProtoUtilLite::WriteValue(child, type, &encoded));
  // Length 1 overwrites the existing child; length 0 inserts the new one after the last
  // occurrence.
  return ProtoUtilLite::ReplaceFieldRange(
      message_data.mutable_message_value()->mutable_value(),
      {{entry.field->number(), index}}, index < count ? 1 : 0, type,
      {encoded});
}

absl::Status MergeFieldValues(FieldData& message_data,
                              const FieldPath& field_path,
                              const std::vector<FieldData>& values) {
  // An extension entry that is not yet resolved names an options message.
  const bool is_message =
      field_path.empty() || field_path.back().field == nullptr ||
      field_path.back().field->type() == WireFormatLite::TYPE_MESSAGE;
  // The current values are read first, so a path GetFieldValues rejects, e.g. a leaf index past
  // the end, fails before anything is written.
  ASSIGN_OR_RETURN(std::vector<FieldData> previous,
                   GetFieldValues(message_data, field_path));
  std::vector<FieldData> results = values;
  if (is_message) {
    // Only positions present on both sides are merged, and surplus new values are written as
    // given. At a leaf index of -1, surplus old values are dropped by the replace: two old and one
    // new leave just the merged first.
    const size_t merged = std::min(previous.size(), values.size());
    for (size_t i = 0; i < merged; ++i) {
      ASSIGN_OR_RETURN(results[i], MergeMessages(previous[i], values[i]));
    }
  }
  return SetFieldValues(message_data, field_path, results);
}

absl::StatusOr<FieldData> MergeMessages(const FieldData& base,
                                        const FieldData& over) {
  // An unset side yields the other one unchanged, before any type check.
  if (!IsSet(over)) return base;
  if (!IsSet(base)) return over;
  if (base.value_case() != over.value_case()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Cannot merge field data with data types: ",
                     base.value_case(), ", ", over.value_case()));
  }
  // Two scalars: the later one wins, as in a protobuf merge.
  if (base.value_case() != FieldData::kMessageValue) return over;
  if (base.message_value().type_url() != over.message_value().type_url()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Cannot merge field data with message types: ",
        base.message_value().type_url(), ", ", over.message_value().type_url()));
  }
  // Concatenated serializations parse as a protobuf merge, so appending the bytes of `over` merges
  // it into `base`.
  FieldData result = base;
  result.mutable_message_value()->mutable_value()->append(
      over.message_value().value());
  return result;
}

absl::Status FindExtension(const FieldData& message_data,
                           FieldPathEntry* entry) {
  // Plain entries are left as they are, index included.
  if (entry->extension_type.empty()) return absl::OkStatus();
  const bool any_extension = entry->extension_type == "*";
  // For an Any field the values are scanned in order and the first match wins. Its position
  // becomes the index and the field is kept. With no match, the search falls through to the
  // registered extensions.
  if (IsProtobufAny(entry->field)) {
    ASSIGN_OR_RETURN(std::vector<FieldData> values,
                     GetFieldValuesOf(message_data, *entry->field));
    for (size_t i = 0; i < values.size(); ++i) {
      ASSIGN_OR_RETURN(FieldData value, ParseProtobufAny(values[i]));
      if (any_extension ||
          ParseTypeUrl(value.message_value().type_url()) ==
              entry->extension_type) {
        entry->index = static_cast<int>(i);
        return absl::OkStatus();
      }
    }
  }
  // Extensions are looked up by the parent's type. For "*", an extension matches only if the
  // message holds a set value for it, and the first such one in the returned order wins.
  std::vector<const FieldDescriptor*> extensions;
  OptionsRegistry::FindAllExtensions(
      ParseTypeUrl(message_data.message_value().type_url()), &extensions);
  for (const FieldDescriptor* extension : extensions) {
    bool match = extension->message_type_name() == entry->extension_type;
    if (!match && any_extension) {
      absl::StatusOr<FieldData> value =
          GetField(message_data, {{extension, 0, ""}});
      match = value.ok() && IsSet(*value);
    }
    if (match) {
      entry->field = extension;
      entry->index = 0;
      return absl::OkStatus();
    }
  }
  return absl::NotFoundError(
      absl::StrCat("Option extension not found: ", entry->extension_type));
}

FieldPath GetExtensionPath(absl::string_view parent_type,
                           absl::string_view extension_type,
                           absl::string_view field_name, bool base_extension) {
  // A type unknown to the registry, or an absent field name, gives a null field. Later steps then
  // fail with not found or a failed check.
  const Descriptor* descriptor =
      OptionsRegistry::GetProtobufDescriptor(parent_type);
  const FieldDescriptor* field =
      descriptor == nullptr ? nullptr : descriptor->FindFieldByName(field_name);
  // Any-list form: one entry on the list field with index -1, for FindExtension to pin to a
  // position.
  if (base_extension) return {{field, -1, std::string(extension_type)}};
  // Holder form: the first occurrence of the holder field, then an extension entry that
  // FindExtension resolves against the holder's message type.
  return {{field, 0, ""}, {nullptr, -1, std::string(extension_type)}};
}

absl::StatusOr<FieldData> GetNodeOptions(const FieldData& message_data,
                                         absl::string_view extension_type) {
  return GetOptions(message_data, extension_type, "options", "node_options");
}

absl::StatusOr<FieldData> GetGraphOptions(const FieldData& message_data,
                                          absl::string_view extension_type) {
  return GetOptions(message_data, extension_type, "options", "graph_options");
}

void SetOptionsMessage(const FieldData& options,
                       ostrel::CalculatorGraphConfig::Node* node) {
  const std::string& type_url = options.message_value().type_url();
  google::protobuf::Any* target = nullptr;
  // The loop keeps the last Any with an equal type URL, so with duplicates only the final one is
  // overwritten.
  for (google::protobuf::Any& any : *node->mutable_node_options()) {
    if (any.type_url() == type_url) target = &any;
  }
  if (target == nullptr) {
    target = node->add_node_options();
    target->set_type_url(type_url);
  }
  target->set_value(options.message_value().value());
  // After the clear, `node_options` is the only place on the node that holds options.
  node->clear_options();
}

}  // namespace options_field_util
}  // namespace tool
}  // namespace korvel
