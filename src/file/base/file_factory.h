// File factories: back-ends that implement file operations for one family of
// paths, and the process-wide lookup that resolves a path to one.
//
// A path is resolved, in order, through: the options' allow-list of prefixes
// (absolute paths only), the lookup hook, the factory named by the path's
// first component, the registered path-prefix factories, the well-known
// prefixes (which only explain a missing factory), and finally the default
// factory, registered under `FileFactory::local_file`. This library ships no
// factory and registers none; tests add their own through
// file/base/file_factory_registration.h.
//
// Lookups may run on any thread. Factories are never destroyed while
// registered.
#ifndef FILE_BASE_FILE_FACTORY_H_
#define FILE_BASE_FILE_FACTORY_H_

#include <atomic>
#include <functional>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "file/base/file_stat.h"
#include "file/base/options.pb.h"
#include "google/protobuf/repeated_field.h"

class FileFactory {
 public:
  // The name of the default (local file system) factory: "local-file".
  static const char local_file[];

  // Called once per matched entry with its name and, when the factory has
  // them, its attributes (may be null). The last argument is unused here.
  using MatchCallback =
      std::function<void(std::string_view name, const FileStat* stat, bool*)>;

  FileFactory() = default;
  FileFactory(const FileFactory&) = delete;
  FileFactory& operator=(const FileFactory&) = delete;
  virtual ~FileFactory() = default;

  // Creates one directory; its parent must exist.
  virtual absl::Status CreateDir(std::string_view path,
                                 const file::Options& options) = 0;
  // Calls `callback` for every entry whose name matches the glob `pattern`.
  virtual absl::Status Match(std::string_view pattern,
                             const MatchCallback& callback,
                             const file::Options& options) = 0;
  virtual absl::Status Stat(std::string_view path, FileStat* out,
                            const file::Options& options) = 0;
  // Deletes one entry (a whole tree when `delete.internal_recursive` is set
  // and the factory can).
  virtual absl::Status Delete(std::string_view path,
                              const file::Options& options) = 0;
  // Deletes several entries, one result per path in `results`.
  virtual absl::Status DeleteMultiple(absl::Span<const std::string_view> paths,
                                      std::vector<absl::Status>* results,
                                      const file::Options& options) = 0;

  // The factory for `path`: absolute paths go through `FindFactory`, whose
  // NOT_FOUND falls back to the default factory; relative and empty paths go
  // to the default factory directly. An allow-list refusal stays a refusal.
  static absl::Status Find(std::string_view path, FileFactory** factory,
                           const file::Options& options);
  // The full lookup. Reports a call before process initialisation through
  // the init guard (never fatally). On failure `factory` and
  // `prefix_length` (both optional) are cleared, except for an invalid
  // allow-list.
  static absl::Status FindFactory(std::string_view path, FileFactory** factory,
                                  int* prefix_length,
                                  const file::Options& options);
  // The default factory, or null.
  static FileFactory* GetDefaultFactory();
  // The same; FAILED_PRECONDITION when there is none.
  static absl::Status GetDefaultFactory(FileFactory** factory);

  // Whether a lookup has handed this factory out.
  bool handed_out() const {
    return handed_out_.load(std::memory_order_relaxed);
  }

 private:
  friend FileFactory* FindPrefixFactory(std::string_view, int*);
  void MarkHandedOut() { handed_out_.store(true, std::memory_order_relaxed); }

  std::atomic<bool> handed_out_{false};
};

// The default factory unless `allowed_prefixes` is non-empty and lacks
// "/local" (then PERMISSION_DENIED, `factory` untouched).
absl::Status GetDefaultFactoryIfAllowed(
    FileFactory** factory,
    const google::protobuf::RepeatedPtrField<std::string>& allowed_prefixes);

// The factory name selected by the path's first component (with
// `accept_last_component`, also when it is the path's only component), and
// the length of "/component" in `prefix_length`; `FileFactory::local_file`
// and 0 otherwise.
const char* FindFileFactoryName(std::string_view path,
                                bool accept_last_component, int* prefix_length);

// The registered prefix factory owning the longest prefix of `path` (as a
// directory), with that prefix's length less a trailing '/'; null when none
// (`prefix_length` untouched).
FileFactory* FindPrefixFactory(std::string_view path, int* prefix_length);

// FAILED_PRECONDITION "FileFactory '<name>' not found while resolving path
// '<path>'. The application has not been linked against the '<library>'
// library or InitVantor() has not been called yet."
absl::Status WarnAboutMissingFactory(std::string_view factory_name,
                                     std::string_view library,
                                     std::string_view path);

#endif  // FILE_BASE_FILE_FACTORY_H_
