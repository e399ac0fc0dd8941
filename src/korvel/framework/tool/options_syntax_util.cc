/*
 * Parses the text syntax of `option_value` entries. StrSplitTags splits an entry into its
 * colon-separated sides, and OptionFieldsTag rewrites one side into its "OPTIONS/..." form.
 * OptionFieldPath turns a side into a FieldPath, resolving field names through registry
 * descriptors as it walks the components. The public class forwards to a private helper that holds
 * only the constant strings.
 */
#include "korvel/framework/tool/options_syntax_util.h"

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"

namespace korvel {
namespace tool {

class OptionsSyntaxUtil::OptionsSyntaxHelper {
 public:
  // The components of a tag, after its "OPTIONS" or "options" prefix.
  std::vector<absl::string_view> OptionTagNames(absl::string_view tag) const {
    // "OPTIONS" is tried before "options", and at most one of them is removed, followed by at most
    // one "/".
    if (!absl::ConsumePrefix(&tag, syntax_tag_)) {
      absl::ConsumePrefix(&tag, options_tag_);
    }
    absl::ConsumePrefix(&tag, separator_);
    // Empty components are kept here, so "OPTIONS" alone yields one empty component and "a//b"
    // yields an empty middle one.
    return absl::StrSplit(tag, separator_);
  }

  // The extension type named by an "Ext::" component, or empty.
  absl::string_view ExtensionType(absl::string_view option_name) const {
    constexpr absl::string_view kExtPrefix = "Ext::";
    // The prefix match ignores case, so "ext::T" and "EXT::T" both name T.
    if (absl::StartsWithIgnoreCase(option_name, kExtPrefix)) {
      return option_name.substr(kExtPrefix.size());
    }
    return {};
  }

  std::string OptionFieldsTag(absl::string_view option_names) const {
    std::vector<absl::string_view> names = absl::StrSplit(option_names, separator_);
    auto first = names.begin();
    // At most one "OPTIONS" and then at most one "options" are dropped, in that order.
    // "options/OPTIONS/x" keeps its inner "OPTIONS" and becomes "OPTIONS/OPTIONS/x", and ""
    // becomes "OPTIONS/".
    if (first != names.end() && *first == syntax_tag_) ++first;
    if (first != names.end() && *first == options_tag_) ++first;
    return absl::StrCat(syntax_tag_, separator_,
                        absl::StrJoin(first, names.end(), separator_));
  }

  options_field_util::FieldPath OptionFieldPath(
      absl::string_view tag, const Descriptor* descriptor) const {
    options_field_util::FieldPath result;
    for (absl::string_view name : OptionTagNames(tag)) {
      // Empty components, as from "//" or a bare prefix, are skipped.
      if (name.empty()) continue;
      int32_t index;
      // SimpleAtoi accepts "007" as 7 and "-1" as -1, but rejects "7a", which then goes on to be
      // tried as a name.
      if (absl::SimpleAtoi(name, &index)) {
        // An index before any entry has nothing to apply to.
        if (!result.empty()) result.back().index = index;
        continue;
      }
      absl::string_view extension_type = ExtensionType(name);
      if (!extension_type.empty()) {
        // An extension entry has no field and index 0, and later names are resolved in the
        // extension's registered type, or not at all when that type is unknown.
        result.push_back({nullptr, 0, std::string(extension_type)});
        descriptor = OptionsRegistry::GetProtobufDescriptor(extension_type);
        continue;
      }
      // With no descriptor, the first field name stops the walk, so later components, even "Ext::"
      // ones, are dropped.
      if (descriptor == nullptr) break;
      const FieldDescriptor* field = descriptor->FindFieldByName(name);
      // An unresolved name is still appended, with a null field and index -1, and the null
      // descriptor then stops the walk at the next name.
      result.push_back({field, -1, ""});
      // A non-message field has a null message_type(), so nothing after it can be resolved.
      descriptor = field == nullptr ? nullptr : field->message_type();
    }
    return result;
  }

 private:
  const std::string syntax_tag_ = "OPTIONS";
  const std::string options_tag_ = "options";
  const std::string separator_ = "/";
};

OptionsSyntaxUtil::OptionsSyntaxUtil()
    : syntax_helper_(std::make_unique<OptionsSyntaxHelper>()) {}

// Defined here, where OptionsSyntaxHelper is complete, because unique_ptr must see the complete
// type to delete it.
OptionsSyntaxUtil::~OptionsSyntaxUtil() = default;

std::vector<absl::string_view> OptionsSyntaxUtil::StrSplitTags(
    absl::string_view tag_and_name) const {
  std::vector<absl::string_view> pieces;
  // A null view gives no pieces, while an empty non-null view falls through and gives one empty
  // piece.
  if (tag_and_name.data() == nullptr) return pieces;
  size_t piece_start = 0;
  size_t i = 0;
  while (i < tag_and_name.size()) {
    if (tag_and_name[i] != ':') {
      ++i;
    } else if (i + 1 < tag_and_name.size() && tag_and_name[i + 1] == ':') {
      // A "::" is stepped over as a whole: in "a:::b" the first two colons stay in "a::" and the
      // third one splits.
      i += 2;
    } else {
      pieces.push_back(tag_and_name.substr(piece_start, i - piece_start));
      piece_start = ++i;
    }
  }
  // The remainder is always appended, so a trailing colon leaves an empty last piece.
  pieces.push_back(tag_and_name.substr(piece_start));
  return pieces;
}

std::string OptionsSyntaxUtil::OptionFieldsTag(
    absl::string_view option_names) const {
  return syntax_helper_->OptionFieldsTag(option_names);
}

options_field_util::FieldPath OptionsSyntaxUtil::OptionFieldPath(
    absl::string_view tag, const Descriptor* descriptor) const {
  return syntax_helper_->OptionFieldPath(tag, descriptor);
}

}  // namespace tool
}  // namespace korvel
