// Escaping of text for glob patterns.
#ifndef BASE_GLOB_ESCAPE_H_
#define BASE_GLOB_ESCAPE_H_

#include <string>
#include <string_view>

namespace util {

// A copy of `text` with a backslash before every '*', '?', '[' and '\', so a
// glob match takes it literally.
std::string GlobEscape(std::string_view text);

}  // namespace util

#endif  // BASE_GLOB_ESCAPE_H_
