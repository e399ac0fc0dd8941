/*
 * Implements the string-only path helpers. CleanPath rewrites a copy of the path in place, with a
 * read index that never falls behind the write index.
 */
#include "file/base/path.h"

namespace file {

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  const bool a_slash = a.back() == '/';
  const bool b_slash = b.front() == '/';
  std::string out(a);
  if (a_slash && b_slash) {
    out.append(b.substr(1));
  } else if (a_slash || b_slash) {
    out.append(b);
  } else {
    out.push_back('/');
    out.append(b);
  }
  return out;
}

std::string AddSlash(std::string_view path) {
  if (path.empty() || path.back() == '/') return std::string(path);
  std::string out(path);
  out.push_back('/');
  return out;
}

std::string_view Dirname(std::string_view path) {
  const size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return path.substr(0, 0);
  if (pos == 0) return path.substr(0, 1);
  return path.substr(0, pos);
}

// backtrack_limit is the point ".." may not cut below. That is after the root slash, or after ".."
// components kept at the front of a relative path. For "../a/../b", the first ".." is written as
// "../" with the limit 3, "a/" follows, the second ".." cuts back to 3, and "b" gives "../b".
std::string CleanPath(std::string_view unclean) {
  std::string path(unclean);
  const size_t n = path.size();
  size_t src = 0;
  size_t dst = 0;
  size_t backtrack_limit = 0;
  const bool rooted = n > 0 && path[0] == '/';
  if (rooted) {
    while (src < n && path[src] == '/') ++src;
    path[dst++] = '/';
    backtrack_limit = dst;
  }
  while (src < n) {
    size_t end = src;
    while (end < n && path[end] != '/') ++end;
    const std::string_view component(path.data() + src, end - src);
    const bool has_slash = end < n;
    if (component == ".") {
      // dropped
    } else if (component == "..") {
      // The write side ends with the slash after the last component, since ".." only follows a
      // slash. Stepping back over that slash and then to the previous '/' drops exactly one
      // component.
      if (dst > backtrack_limit) {
        // Remove the last written component and its slash.
        --dst;  // the slash after it
        while (dst > backtrack_limit && path[dst - 1] != '/') --dst;
      } else if (!rooted) {
        // With no component left to remove, a relative path keeps the "..". A rooted path drops
        // it, because nothing lies above "/".
        path[dst++] = '.';
        path[dst++] = '.';
        if (has_slash) path[dst++] = '/';
        backtrack_limit = dst;
      }
    } else {
      for (size_t i = src; i < end; ++i) path[dst++] = path[i];
      if (has_slash) path[dst++] = '/';
    }
    src = end;
    while (src < n && path[src] == '/') ++src;
  }
  // Everything cancelled out, as in "a/..", so the current directory "." is returned.
  if (dst == 0) return ".";
  // Drops a trailing slash left after the last component, but never the lone "/" of a root.
  if (dst > 1 && path[dst - 1] == '/') --dst;
  path.resize(dst);
  return path;
}

}  // namespace file
