/*
 * Builds a copy of text that a glob treats literally, backslash-prefixing each '*', '?', '[' and
 * backslash.
 */
#include "base/glob_escape.h"

namespace util {

std::string GlobEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace util
