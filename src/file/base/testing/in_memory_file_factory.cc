/*
 * Implements an in-memory file factory for tests. entries_ maps each full path to whether it is a
 * directory. Every operation appends a readable line to `calls` and stores its options in
 * last_options. Failures are injected through create_dir_errors, delete_errors, extra_matches and
 * recursive_delete. Single and batch deletions share DeleteOne, which refuses non-empty
 * directories.
 */
#include "file/base/testing/in_memory_file_factory.h"

#include <fnmatch.h>

#include "file/base/path.h"

namespace file_testing {

absl::Status InMemoryFileFactory::CreateDir(std::string_view path,
                                            const file::Options& options) {
  const std::string p(path);
  calls.push_back("CreateDir " + p);
  last_options = options;
  // An injected error wins over the real state, and it answers every call for that path.
  if (auto it = create_dir_errors.find(p); it != create_dir_errors.end()) {
    return it->second;
  }
  if (entries_.count(p)) return absl::AlreadyExistsError(p);
  const std::string parent(file::Dirname(p));
  // A parent of "" or "/" counts as existing, so top-level names need no entry for their parent.
  if (!parent.empty() && parent != "/" && !entries_.count(parent)) {
    return absl::NotFoundError(parent);
  }
  entries_[p] = true;
  return absl::OkStatus();
}

absl::Status InMemoryFileFactory::Match(std::string_view pattern,
                                        const MatchCallback& callback,
                                        const file::Options& options) {
  const std::string p(pattern);
  calls.push_back("Match " + p);
  last_options = options;
  // FNM_PATHNAME keeps '*' from crossing '/'. FNM_PERIOD, used unless match_dot is set, hides
  // names starting with '.'.
  const int flags =
      FNM_PATHNAME | (options.match().match_dot() ? 0 : FNM_PERIOD);
  // Callbacks may delete entries while the match runs, so iterating a copy keeps the loop valid.
  const std::map<std::string, bool> snapshot = entries_;
  for (const auto& [name, is_dir] : snapshot) {
    if (fnmatch(p.c_str(), name.c_str(), flags) != 0) continue;
    FileStat stat;
    stat.mode = is_dir ? FileStat::kDirectoryType : 0100000;
    callback(name, &stat, nullptr);
  }
  // Injected names are reported after the real ones, always as directories, whether or not they
  // exist.
  if (auto it = extra_matches.find(p); it != extra_matches.end()) {
    for (const std::string& name : it->second) {
      FileStat stat;
      stat.mode = FileStat::kDirectoryType;
      callback(name, &stat, nullptr);
    }
  }
  return absl::OkStatus();
}

absl::Status InMemoryFileFactory::Stat(std::string_view path, FileStat* out,
                                       const file::Options& options) {
  const std::string p(path);
  calls.push_back("Stat " + p);
  last_options = options;
  auto it = entries_.find(p);
  if (it == entries_.end()) return absl::NotFoundError(p);
  out->mode = it->second ? FileStat::kDirectoryType : 0100000;
  return absl::OkStatus();
}

absl::Status InMemoryFileFactory::Delete(std::string_view path,
                                         const file::Options& options) {
  const std::string p(path);
  calls.push_back("Delete " + p);
  last_options = options;
  // A recursive request returns the canned status and leaves entries_ unchanged.
  if (options.delete_().internal_recursive()) return recursive_delete;
  return DeleteOne(p);
}

absl::Status InMemoryFileFactory::DeleteMultiple(
    absl::Span<const std::string_view> paths,
    std::vector<absl::Status>* results, const file::Options& options) {
  std::string joined;
  for (std::string_view p : paths) joined += " " + std::string(p);
  calls.push_back("DeleteMultiple" + joined);
  last_options = options;
  // Every path is attempted and gets its own result. The overall status is the first failing
  // result.
  absl::Status overall;
  for (std::string_view p : paths) {
    results->push_back(DeleteOne(std::string(p)));
    if (overall.ok()) overall = results->back();
  }
  return overall;
}

absl::Status InMemoryFileFactory::DeleteOne(const std::string& path) {
  auto it = entries_.find(path);
  if (auto error = delete_errors.find(path); error != delete_errors.end()) {
    // NOT_FOUND models an entry that vanished before the deletion.
    if (absl::IsNotFound(error->second) && it != entries_.end()) {
      entries_.erase(it);
    }
    return error->second;
  }
  if (it == entries_.end()) return absl::NotFoundError(path);
  // Children of `path` sort at or after path + "/". The first entry from there is a child exactly
  // when it starts with that prefix, as "/m/t/a" does for "/m/t".
  auto child = entries_.lower_bound(path + "/");
  if (it->second && child != entries_.end() &&
      child->first.rfind(path + "/", 0) == 0) {
    return absl::FailedPreconditionError(path + " is not empty");
  }
  entries_.erase(it);
  return absl::OkStatus();
}

}  // namespace file_testing
