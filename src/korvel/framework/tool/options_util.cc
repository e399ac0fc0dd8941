/*
 * Applies each node's `option_value` entries, "node_path:graph_path", to the node's options. For
 * each entry, CopyOptionValue reads the graph's options of the graph side's extension type, merges
 * the parent node's options of that type into them, and reads the node's own options. It then
 * collects the values at the graph path and merges them into the node options at the node path
 * before writing them back. CopyLiteralOptions runs this for every entry of every node and then
 * clears the entries. DefineGraphOptions currently only calls CopyLiteralOptions.
 */
#include "korvel/framework/tool/options_util.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "korvel/framework/tool/options_field_util.h"
#include "korvel/framework/tool/options_registry.h"
#include "korvel/framework/tool/options_syntax_util.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace tool {
namespace {

using options_field_util::FieldPath;
using ::ostrel::FieldData;

// The extension type that an option fields tag starts with, or "*".
std::string ExtensionType(const std::string& option_fields_tag) {
  OptionsSyntaxUtil syntax_util;
  // With no descriptor, only a leading "Ext::" component can start the path. "OPTIONS/Ext::a.B/x"
  // gives "a.B", while "OPTIONS/x" gives an empty path and so "*".
  FieldPath path = syntax_util.OptionFieldPath(option_fields_tag, nullptr);
  if (path.empty() || path[0].extension_type.empty()) return "*";
  return path[0].extension_type;
}

// The path of a tag within messages of type `message_type`.
FieldPath GetPath(const std::string& path_tag, const std::string& message_type) {
  OptionsSyntaxUtil syntax_util;
  // An unregistered message type gives a null descriptor, so the path then stops at its first
  // field name.
  return syntax_util.OptionFieldPath(
      path_tag, OptionsRegistry::GetProtobufDescriptor(message_type));
}

// The type name of a message value; empty for other values.
std::string MessageType(const FieldData& message) {
  return options_field_util::ParseTypeUrl(message.message_value().type_url());
}

bool IsMessage(const FieldData& data) {
  return data.value_case() == FieldData::kMessageValue;
}

// Applies one `option_value` entry to `node`.
absl::Status CopyOptionValue(const std::string& option_value,
                             const FieldData& graph_data,
                             const FieldData& parent_data,
                             ostrel::CalculatorGraphConfig::Node* node) {
  OptionsSyntaxUtil syntax_util;
  // The node is converted once, before any entry of this call writes to it.
  const FieldData node_data = options_field_util::AsFieldData(*node);
  std::vector<absl::string_view> tags = syntax_util.StrSplitTags(option_value);
  // Fewer than two pieces is an error. Pieces after the second are ignored, and an empty side such
  // as ":" passes this check.
  if (tags.size() < 2) {
    return absl::InvalidArgumentError(
        absl::StrCat("option_value \"", option_value,
                     "\" does not have the form node_path:graph_path."));
  }
  // The entry's second piece is the graph side and its first is the node side; both are
  // canonicalized, so "options/x" and "x" are the same tag.
  const std::string graph_tag = syntax_util.OptionFieldsTag(tags[1]);
  const std::string graph_extension_type = ExtensionType(graph_tag);
  const std::string node_tag = syntax_util.OptionFieldsTag(tags[0]);
  const std::string node_extension_type = ExtensionType(node_tag);

  // Missing graph or parent options become an empty FieldData instead of an error, while a failure
  // to read the node's options below is returned.
  FieldData graph_options =
      options_field_util::GetGraphOptions(graph_data, graph_extension_type)
          .value_or(FieldData());
  const FieldData parent_options =
      options_field_util::GetNodeOptions(parent_data, graph_extension_type)
          .value_or(FieldData());
  ASSIGN_OR_RETURN(graph_options, options_field_util::MergeMessages(
                                      graph_options, parent_options));
  ASSIGN_OR_RETURN(FieldData node_options,
                   options_field_util::GetNodeOptions(node_data,
                                                      node_extension_type));
  // A default FieldData has no value set, so an entry whose graph or node options are missing is
  // skipped without error.
  if (!IsMessage(node_options) || !IsMessage(graph_options)) {
    return absl::OkStatus();
  }
  const FieldPath graph_path = GetPath(graph_tag, MessageType(graph_options));
  const FieldPath node_path = GetPath(node_tag, MessageType(node_options));
  // Any error from reading or merging field values is returned before the node is written, leaving
  // the node unchanged by this entry.
  ASSIGN_OR_RETURN(std::vector<FieldData> values,
                   options_field_util::GetFieldValues(graph_options, graph_path));
  RETURN_IF_ERROR(
      options_field_util::MergeFieldValues(node_options, node_path, values));
  options_field_util::SetOptionsMessage(node_options, node);
  return absl::OkStatus();
}

}  // namespace

absl::Status CopyLiteralOptions(ostrel::CalculatorGraphConfig::Node parent_node,
                                ostrel::CalculatorGraphConfig* config) {
  // Both snapshots are taken once before the loop, so every entry reads the graph and parent as
  // they were on entry, not as earlier nodes were changed.
  const FieldData graph_data = options_field_util::AsFieldData(*config);
  const FieldData parent_data = options_field_util::AsFieldData(parent_node);
  for (ostrel::CalculatorGraphConfig::Node& node : *config->mutable_node()) {
    for (const std::string& option_value : node.option_value()) {
      // The first failing entry stops the whole call: earlier nodes keep their changes and cleared
      // entries, and the failing node keeps its `option_value`.
      RETURN_IF_ERROR(
          CopyOptionValue(option_value, graph_data, parent_data, &node));
    }
    // Cleared only after all of the node's entries applied, so a second call finds no entries to
    // apply on that node.
    node.clear_option_value();
  }
  return absl::OkStatus();
}

absl::Status DefineGraphOptions(
    const ostrel::CalculatorGraphConfig::Node& parent_node,
    ostrel::CalculatorGraphConfig* config) {
  RETURN_IF_ERROR(CopyLiteralOptions(parent_node, config));
  return absl::OkStatus();
}

}  // namespace tool
}  // namespace korvel
