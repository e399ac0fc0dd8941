#ifndef KORVEL_FRAMEWORK_TOOL_OPTIONS_SYNTAX_UTIL_H_
#define KORVEL_FRAMEWORK_TOOL_OPTIONS_SYNTAX_UTIL_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "korvel/framework/tool/options_field_util.h"
#include "korvel/framework/tool/options_registry.h"

namespace korvel {
namespace tool {

// The text syntax of `option_value` entries: "node path:graph path", each path
// "OPTIONS/..." with components separated by "/". A component is a field
// name, an index, or "Ext::" followed by an extension's full type name.
// Cheap to create; holds no state beyond constant strings.
class OptionsSyntaxUtil {
 public:
  OptionsSyntaxUtil();
  ~OptionsSyntaxUtil();

  // The pieces between single colons; a double colon stays inside a piece.
  // Empty pieces are kept; a null view gives no pieces.
  std::vector<absl::string_view> StrSplitTags(
      absl::string_view tag_and_name) const;

  // The canonical "OPTIONS/..." form of one side of an entry.
  std::string OptionFieldsTag(absl::string_view option_names) const;

  // The parsed path of `tag`, resolving field names against `descriptor`
  // (may be null). A field name that cannot be resolved ends the path.
  options_field_util::FieldPath OptionFieldPath(
      absl::string_view tag, const Descriptor* descriptor) const;

 private:
  class OptionsSyntaxHelper;
  std::unique_ptr<OptionsSyntaxHelper> syntax_helper_;
};

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_OPTIONS_SYNTAX_UTIL_H_
