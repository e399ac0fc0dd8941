/*
 * Checks the shape of names, tags and indexes, and splits node entries of the forms
 * "TAG:index:name" and "TAG:index" into their parts. Each validator is a hand-written matcher for
 * a small regular expression. The two parsers split on ':', choose the grammar from the number of
 * pieces, and then run the validators on each piece. Any malformed entry produces one fixed
 * INVALID_ARGUMENT message that quotes the whole entry. An index that is well formed but too large
 * is reported as INTERNAL by ParseIndex.
 */
#include "korvel/framework/tool/validate_name.h"

#include <cstdint>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "korvel/framework/collection_item_id.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace tool {
namespace internal {
using ::korvel::internal::kMaxCollectionItemId;
}  // namespace internal

namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is one character of `first` followed by characters of
// `first` or digits.
template <typename FirstClass>
bool MatchesIdentifier(absl::string_view text, FirstClass first) {
  // An empty text never matches, so empty names and tags are rejected here and the callers need no
  // separate check.
  if (text.empty()) return false;
  // The first character may be '_' but never a digit, so "_x9_" passes and "9a" fails.
  if (!(first(text[0]) || text[0] == '_')) return false;
  for (char c : text.substr(1)) {
    if (!(first(c) || IsDigit(c) || c == '_')) return false;
  }
  return true;
}

// The entry is quoted as given, without escaping, unlike the messages of the single-piece
// validators.
absl::Status TagIndexNameError(absl::string_view tag_index_name) {
  return absl::InvalidArgumentError(absl::StrCat(
      "TAG:index:name is invalid, \"", tag_index_name,
      "\" does not match "
      "\"([A-Z_][A-Z0-9_]*:((0|[1-9][0-9]*):)?)?[a-z_][a-z0-9_]*\" "
      "(examples: \"TAG:name\" \"VIDEO:2:name_b\", \"longer_name\")."));
}

absl::Status TagIndexError(absl::string_view tag_index) {
  return absl::InvalidArgumentError(absl::StrCat(
      "TAG:index is invalid, \"", tag_index,
      "\" does not match \"([A-Z_][A-Z0-9_]*)?(:(0|[1-9][0-9]*))?\" "
      "(examples: \"TAG\" \"VIDEO:2\")."));
}

// Reads the validated index v[1]; INTERNAL above the largest collection
// index.
absl::Status ParseIndex(const std::vector<absl::string_view>& v, int* index) {
  // The number is read as 64 bits so that the limit is checked before the narrowing cast. A value
  // too large even for int64_t makes SimpleAtoi fail, which is also an INTERNAL error.
  int64_t index64;
  RET_CHECK(absl::SimpleAtoi(v[1], &index64));
  RET_CHECK_LE(index64, internal::kMaxCollectionItemId);
  *index = static_cast<int>(index64);
  return absl::OkStatus();
}

}  // namespace

absl::Status ValidateName(absl::string_view name) {
  // With IsLower as the first class, upper-case letters are rejected anywhere in the text, so "aB"
  // fails.
  if (MatchesIdentifier(name, IsLower)) return absl::OkStatus();
  // CEscape makes quotes and control characters visible in the message, so a newline in the name
  // shows as \n.
  return absl::InvalidArgumentError(
      absl::StrCat("Name \"", absl::CEscape(name),
                   "\" does not match \"[a-z_][a-z0-9_]*\"."));
}

absl::Status ValidateTag(absl::string_view tag) {
  if (MatchesIdentifier(tag, IsUpper)) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrCat("Tag \"", absl::CEscape(tag),
                   "\" does not match \"[A-Z_][A-Z0-9_]*\"."));
}

absl::Status ValidateNumber(absl::string_view number) {
  // An empty text fails at once. A leading '0' is allowed only when it is the whole text, so "0"
  // passes and "02" fails. The loop then clears `valid` on any non-digit, including '-'.
  bool valid = !number.empty() && (number.size() == 1 || number[0] != '0');
  for (char c : number) valid = valid && IsDigit(c);
  if (valid) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrCat("Number \"", absl::CEscape(number),
                   "\" does not match \"(0|[1-9][0-9]*)\"."));
}

absl::Status ParseTagIndexName(absl::string_view tag_index_name,
                               std::string* tag, int* index,
                               std::string* name) {
  RET_CHECK(tag);
  RET_CHECK(index);
  RET_CHECK(name);
  // StrSplit keeps empty pieces. "A:" becomes {"A", ""}, whose empty name fails, and "" becomes a
  // single empty piece, which also fails as a name.
  std::vector<absl::string_view> v = absl::StrSplit(tag_index_name, ':');
  absl::string_view the_tag;
  int the_index = -1;
  absl::string_view the_name;
  switch (v.size()) {
    // A bare name keeps the empty tag and index -1.
    case 1:
      if (!ValidateName(v[0]).ok()) return TagIndexNameError(tag_index_name);
      the_name = v[0];
      break;
    case 2:
      if (!ValidateTag(v[0]).ok() || !ValidateName(v[1]).ok()) {
        return TagIndexNameError(tag_index_name);
      }
      the_tag = v[0];
      the_index = 0;
      the_name = v[1];
      break;
    case 3:
      // The number's syntax is checked before ParseIndex. A malformed index such as "02" therefore
      // gives INVALID_ARGUMENT, while a well-formed index above the limit returns INTERNAL before
      // the name is even looked at.
      if (!ValidateTag(v[0]).ok() || !ValidateNumber(v[1]).ok()) {
        return TagIndexNameError(tag_index_name);
      }
      RETURN_IF_ERROR(ParseIndex(v, &the_index));
      if (!ValidateName(v[2]).ok()) return TagIndexNameError(tag_index_name);
      the_tag = v[0];
      the_name = v[2];
      break;
    default:
      return TagIndexNameError(tag_index_name);
  }
  *tag = std::string(the_tag);
  *index = the_index;
  *name = std::string(the_name);
  return absl::OkStatus();
}

absl::Status ParseTagIndex(absl::string_view tag_index, std::string* tag,
                           int* index) {
  RET_CHECK(tag);
  RET_CHECK(index);
  std::vector<absl::string_view> v = absl::StrSplit(tag_index, ':');
  absl::string_view the_tag;
  // Without a ":index" piece the index is 0, never -1.
  int the_index = 0;
  switch (v.size()) {
    case 1:
      // An empty tag is allowed here and in the two-piece case, which is what makes "" and ":3"
      // valid.
      if (!v[0].empty() && !ValidateTag(v[0]).ok()) {
        return TagIndexError(tag_index);
      }
      the_tag = v[0];
      break;
    case 2:
      if ((!v[0].empty() && !ValidateTag(v[0]).ok()) ||
          !ValidateNumber(v[1]).ok()) {
        return TagIndexError(tag_index);
      }
      RETURN_IF_ERROR(ParseIndex(v, &the_index));
      the_tag = v[0];
      break;
    default:
      return TagIndexError(tag_index);
  }
  *tag = std::string(the_tag);
  *index = the_index;
  return absl::OkStatus();
}

}  // namespace tool
}  // namespace korvel
