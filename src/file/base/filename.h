// A file name brought into canonical form (File::CanonicalizeFileName) and
// split into factory name, prefix, directory and base name. No first
// component names a storage back-end in this library, so a name is local
// unless a registered prefix factory claims it.
#ifndef FILE_BASE_FILENAME_H_
#define FILE_BASE_FILENAME_H_

#include <string>
#include <string_view>

class FileName {
 public:
  FileName() = default;

  // Replaces every field with the parse of `name`.
  void Parse(std::string_view name);

  // Whether the name is a root directory, which is never created or
  // statted: "/" for a local name, the bare prefix for a prefix factory's.
  bool is_root_directory() const;

  const std::string& factory_name() const { return factory_name_; }
  // The claimed prefix with a trailing '/'; empty for a local name.
  const std::string& prefix() const { return prefix_; }
  bool is_local() const { return is_local_; }
  bool has_prefix_factory() const { return has_prefix_factory_; }
  // Below the prefix; "/" when the name's only slash is its first character.
  const std::string& directory() const { return directory_; }
  const std::string& basename() const { return basename_; }

 private:
  std::string factory_name_;
  std::string prefix_;
  bool is_local_ = false;
  bool has_prefix_factory_ = false;
  std::string directory_;
  std::string basename_;
};

#endif  // FILE_BASE_FILENAME_H_
