#ifndef FILE_BASE_PATH_H_
#define FILE_BASE_PATH_H_

// Pure functions on slash-separated paths; no file system is touched. Only
// '/' separates components.

#include <string>
#include <string_view>

namespace file {

// `a` and `b` joined with exactly one '/' between them when neither side
// brings one; when both do, one slash of `b` is dropped. An empty side gives
// the other.
std::string JoinPath(std::string_view a, std::string_view b);

// `path` with a trailing '/'; empty stays empty.
std::string AddSlash(std::string_view path);

// Everything before the last '/': "" when there is none, "/" when it is the
// first character. A view into `path`.
std::string_view Dirname(std::string_view path);

// The path without "." components, doubled slashes and resolvable ".."
// components; "." for an empty result, never a trailing '/' except "/".
// Leading ".." components of a relative path are kept; ".." above the root
// is dropped.
std::string CleanPath(std::string_view path);

}  // namespace file

#endif  // FILE_BASE_PATH_H_
