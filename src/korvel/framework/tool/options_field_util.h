#ifndef KORVEL_FRAMEWORK_TOOL_OPTIONS_FIELD_UTIL_H_
#define KORVEL_FRAMEWORK_TOOL_OPTIONS_FIELD_UTIL_H_

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/tool/field_data.pb.h"
#include "korvel/framework/tool/options_registry.h"

namespace korvel {
namespace tool {
namespace options_field_util {

// One step of a field path into an options message.
struct FieldPathEntry {
  // The field, or null for an extension entry not yet resolved or a field
  // name that was not found.
  const FieldDescriptor* field = nullptr;
  // -1 selects every value of the field; 0 or more selects one occurrence.
  int index = -1;
  // Full type name of an extension entry's message, or "*" for any
  // extension; empty for a plain field entry.
  std::string extension_type;
};

// Entries, outermost first.
using FieldPath = std::vector<FieldPathEntry>;

// Option values are `ostrel::FieldData`; a message is a type URL plus its
// serialized bytes. All functions below are pure and safe from any thread.

// `message` as a message value, serialized partially if need be.
ostrel::FieldData AsFieldData(const google::protobuf::MessageLite& message);

// The type name of a type URL.
std::string ParseTypeUrl(absl::string_view type_url);

// The values that `field_path` selects in `message_data`; an empty path
// selects the message itself.
absl::StatusOr<std::vector<ostrel::FieldData>> GetFieldValues(
    const ostrel::FieldData& message_data, const FieldPath& field_path);

// The first value that `field_path` selects; OUT_OF_RANGE when none.
absl::StatusOr<ostrel::FieldData> GetField(const ostrel::FieldData& message_data,
                                           const FieldPath& field_path);

// Writes `values` at `field_path`: an index of -1 replaces every value of the
// field, an index of 0 or more replaces that one value.
absl::Status SetFieldValues(ostrel::FieldData& message_data,
                            const FieldPath& field_path,
                            const std::vector<ostrel::FieldData>& values);

// Like `SetFieldValues`, but message values are merged into the messages
// already there, position by position.
absl::Status MergeFieldValues(ostrel::FieldData& message_data,
                              const FieldPath& field_path,
                              const std::vector<ostrel::FieldData>& values);

// `over` merged into `base` with protobuf merge semantics (later scalars win,
// repeated fields append). An unset value yields the other one.
absl::StatusOr<ostrel::FieldData> MergeMessages(const ostrel::FieldData& base,
                                                const ostrel::FieldData& over);

// Resolves an extension entry in place: its field and index. NOT_FOUND when
// no extension of that type is present.
absl::Status FindExtension(const ostrel::FieldData& message_data,
                           FieldPathEntry* entry);

// The path to extension `extension_type` in field `field_name` of
// `parent_type`: directly in that field when `base_extension` is set (the
// field holds Any values), else inside the field's message.
FieldPath GetExtensionPath(absl::string_view parent_type,
                           absl::string_view extension_type,
                           absl::string_view field_name, bool base_extension);

// The options of type `extension_type` of a node: from its `options` field,
// else from its `node_options` list.
absl::StatusOr<ostrel::FieldData> GetNodeOptions(
    const ostrel::FieldData& message_data, absl::string_view extension_type);

// The same for a graph configuration: `options`, else `graph_options`.
absl::StatusOr<ostrel::FieldData> GetGraphOptions(
    const ostrel::FieldData& message_data, absl::string_view extension_type);

// Stores `options` in the node's last `node_options` entry of its type
// (appending one when there is none) and clears the node's `options`.
void SetOptionsMessage(const ostrel::FieldData& options,
                       ostrel::CalculatorGraphConfig::Node* node);

}  // namespace options_field_util
}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_OPTIONS_FIELD_UTIL_H_
