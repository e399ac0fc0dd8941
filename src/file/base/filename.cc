/*
 * Canonicalizes the name, takes its factory name from the first component, and splits it at the
 * last slash. For a local name, a registered prefix factory may then claim it, and the prefix is
 * cut off the directory.
 */
#include "file/base/filename.h"

#include "file/base/file.h"
#include "file/base/file_factory.h"

void FileName::Parse(std::string_view name) {
  *this = FileName();
  const std::string canonical = File::CanonicalizeFileName(name);
  factory_name_ = FindFileFactoryName(canonical, false, nullptr);
  is_local_ = factory_name_ == FileFactory::local_file;
  const std::string_view rest = canonical;
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) {
    basename_ = std::string(rest);
  } else {
    directory_ = slash == 0 ? "/" : std::string(rest.substr(0, slash));
    basename_ = std::string(rest.substr(slash + 1));
  }
  int length = 0;
  if (is_local_ && FindPrefixFactory(canonical, &length) != nullptr) {
    prefix_ = canonical.substr(0, static_cast<size_t>(length)) + "/";
    has_prefix_factory_ = true;
    is_local_ = false;
    // For example, with prefix length 4, "/mem/a/b" turns directory "/mem/a" into "/a". "/mem/"
    // has directory "/mem", so what is left is empty, and the parse is a root.
    directory_ = directory_.size() < static_cast<size_t>(length)
                     ? ""
                     : directory_.substr(static_cast<size_t>(length));
  }
}

bool FileName::is_root_directory() const {
  if (!basename_.empty()) return false;
  if (directory_ == "/") return true;
  return !is_local_ && directory_.empty();
}
