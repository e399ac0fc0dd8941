// A file factory over an in-memory tree of paths, for tests. It records the
// calls it receives and can be told to fail chosen ones. Not thread-safe.
#ifndef FILE_BASE_TESTING_IN_MEMORY_FILE_FACTORY_H_
#define FILE_BASE_TESTING_IN_MEMORY_FILE_FACTORY_H_

#include <map>
#include <string>
#include <vector>

#include "file/base/file_factory.h"

namespace file_testing {

class InMemoryFileFactory : public FileFactory {
 public:
  void AddDir(const std::string& path) { entries_[path] = true; }
  void AddFile(const std::string& path) { entries_[path] = false; }
  bool Exists(const std::string& path) const { return entries_.count(path); }

  absl::Status CreateDir(std::string_view path,
                         const file::Options& options) override;
  absl::Status Match(std::string_view pattern, const MatchCallback& callback,
                     const file::Options& options) override;
  absl::Status Stat(std::string_view path, FileStat* out,
                    const file::Options& options) override;
  // A recursive delete answers `recursive_delete` (UNIMPLEMENTED by default)
  // and deletes nothing; otherwise one file or empty directory goes.
  absl::Status Delete(std::string_view path,
                      const file::Options& options) override;
  absl::Status DeleteMultiple(absl::Span<const std::string_view> paths,
                              std::vector<absl::Status>* results,
                              const file::Options& options) override;

  // Calls received, as "<operation> <path>".
  std::vector<std::string> calls;
  // Answers of CreateDir and of single deletions for chosen paths; a
  // NOT_FOUND deletion answer also removes the entry (it vanished).
  std::map<std::string, absl::Status> create_dir_errors;
  std::map<std::string, absl::Status> delete_errors;
  // Names reported by Match for a pattern on top of the real matches.
  std::map<std::string, std::vector<std::string>> extra_matches;
  absl::Status recursive_delete = absl::UnimplementedError("no tree delete");
  // The options of the last call.
  file::Options last_options;

 private:
  absl::Status DeleteOne(const std::string& path);

  std::map<std::string, bool> entries_;  // path -> is a directory
};

}  // namespace file_testing

#endif  // FILE_BASE_TESTING_IN_MEMORY_FILE_FACTORY_H_
