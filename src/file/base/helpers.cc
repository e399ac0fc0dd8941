/*
 * File helpers built on the factory lookup: Stat, IsDirectory, recursive creation and recursive
 * deletion. Each public call cleans the path, finds its factory with FileFactory::Find and passes
 * along a copy of the options, adjusted. Recursive creation and deletion first set
 * internal_recursive so the factory can do the whole job. A factory that did marks its status with
 * a message-set extension (CreateDirRecursed, DeleteRecursed), which is read and then stripped
 * before returning. Otherwise creation climbs through the parents. Deletion then lists the tree
 * level by level with Match, deleting files as it finds them and directories deepest level first.
 */
#include "file/base/helpers.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_split.h"
#include "base/glob_escape.h"
#include "base/logging.h"
#include "file/base/filename.h"
#include "file/base/filesystem.pb.h"
#include "file/base/path.h"
#include "util/task/status.h"

namespace file {
namespace {

constexpr uint64_t kStatFileType = 4;  // tech.file.STAT_FILE_TYPE

// Every Find failure is replaced by this error, so an allow-list PERMISSION_DENIED reaches callers
// of Stat and RecursivelyCreateDir as INVALID_ARGUMENT.
absl::Status FactoryNotFound(std::string_view cleaned) {
  return absl::InvalidArgumentError("FileFactory not found for file: " +
                                    std::string(cleaned));
}

// True only when the status carries a payload whose message set holds `extension`.
template <typename Extension>
bool HasMarker(const absl::Status& status, const Extension& extension) {
  return util::HasPayload(status) &&
         util::MakePayloadsSet(status).HasExtension(extension);
}

// `status` without the message-set extension `extension`; space, code,
// message and other payloads are kept.
template <typename Extension>
absl::Status WithoutMarker(absl::Status status, const Extension& extension) {
  proto2::bridge::MessageSet set = util::MakePayloadsSet(status);
  set.ClearExtension(extension);
  // When removing the marker empties the set, the payload is erased rather than stored empty. A
  // status that carried only the marker then has no payload left.
  if (set.ByteSizeLong() == 0) {
    status.ErasePayload(util::kMessageSetPayloadUrl);
  } else {
    status.SetPayload(util::kMessageSetPayloadUrl,
                      absl::Cord(set.SerializePartialAsString()));
  }
  return status;
}

// Either counter may be null, and only non-null ones are written.
void SetCounters(int* dirs, int dirs_value, int* files, int files_value) {
  if (dirs != nullptr) *dirs = dirs_value;
  if (files != nullptr) *files = files_value;
}

// The cleaned `path` when it names something below the root, else an error.
absl::StatusOr<std::string> DeletablePath(std::string_view path) {
  std::string cleaned = CleanPath(path);
  bool only_parents = true;
  for (absl::string_view part :
       absl::StrSplit(cleaned, '/', absl::SkipEmpty())) {
    only_parents = only_parents && part == "..";
  }
  // Refuses the empty path, ".", and any path made only of ".." parts. "/" also falls here,
  // because splitting it yields no parts, so only_parents stays true. CEscape keeps unprintable
  // bytes readable in the message.
  if (path.empty() || cleaned == "." || only_parents) {  // also "/"
    return absl::InvalidArgumentError(
        "Refusing to delete '" +
        absl::CEscape(absl::string_view(path.data(), path.size())) +
        "' recursively");
  }
  return cleaned;
}

// Whether `name`, reported for a listing of `dir`, is a direct child of it.
bool IsChildOf(std::string_view name, std::string_view dir) {
  // With dir "/a": "/a/b" is a child. "/a/b/c" is not, because its rest has a '/'. "/ab" is not,
  // because there is no '/' after "/a". "/a/" is too short, and "/a/.." is excluded.
  if (name.size() <= dir.size() + 1 || name.substr(0, dir.size()) != dir ||
      name[dir.size()] != '/') {
    return false;
  }
  const std::string_view child = name.substr(dir.size() + 1);
  return child.find('/') == std::string_view::npos && child != "." &&
         child != "..";
}

// Whether `name` is a directory on the local disk, not a link to one.
bool IsLocalDirectory(const std::string& name) {
  struct stat st;
  // lstat does not follow links, so a link to a directory is not a directory here. It is then
  // deleted as a plain entry instead of being walked into.
  return lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Matches `pattern`, putting directories into `level` and everything else
// into `files`. `accept` filters the reported names.
template <typename Accept>
absl::Status List(FileFactory* factory, std::string_view pattern,
                  const Accept& accept, std::vector<std::string>* files,
                  std::vector<std::string>* level, const Options& options) {
  // The caller's options stay unchanged. The copy turns on match_dot, turns on
  // match_recovery_entries only for the default factory, and asks only for kStatFileType.
  Options copy = options;
  const bool is_default = factory == FileFactory::GetDefaultFactory();
  copy.mutable_match()->set_match_dot(true);
  copy.mutable_match()->set_match_recovery_entries(is_default);
  copy.mutable_stat()->set_statmask(kStatFileType);
  return factory->Match(
      pattern,
      [&](std::string_view name, const FileStat* stat, bool*) {
        // A rejected name is logged and dropped, so it is neither deleted nor counted.
        if (!accept(name)) {
          LOG(WARNING) << "Not deleting '"
                       << absl::CEscape(
                              absl::string_view(name.data(), name.size()))
                       << "': reported outside the tree";
          return;
        }
        std::string entry(name);
        // An entry without a stat goes to `files`. For the default factory, the stat's directory
        // bit must also be confirmed on the local disk.
        const bool directory = stat != nullptr && stat->IsDirectory() &&
                               (!is_default || IsLocalDirectory(entry));
        (directory ? level : files)->push_back(std::move(entry));
      },
      copy);
}

absl::Status DeleteAll(FileFactory* factory,
                       const std::vector<std::string>& paths,
                       std::vector<absl::Status>* results,
                       const Options& options) {
  // The views point into `paths`, which outlives the call. `results` is cleared so that it holds
  // only this call's results.
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  results->clear();
  return factory->DeleteMultiple(views, results, options);
}

bool Undeleted(const absl::Status& status) {
  // An entry that is already gone counts as deleted.
  return !status.ok() && !absl::IsNotFound(status);
}

absl::Status CreateOneDir(FileFactory* factory, const std::string& path,
                          const Options& options) {
  absl::Status status = factory->CreateDir(path, options);
  // ALREADY_EXISTS becomes OK only when the existing entry is a directory. A file there gives
  // IsDirectory's FAILED_PRECONDITION.
  if (absl::IsAlreadyExists(status)) return IsDirectory(path, options);
  return status;
}

absl::Status CreateDirAndParents(FileFactory* factory, const std::string& path,
                                 const Options& options) {
  absl::Status status = CreateOneDir(factory, path, options);
  if (status.ok()) return status;
  // The marker means the factory already handled the parents itself, so its error is returned
  // without climbing.
  if (HasMarker(status, CreateDirRecursed::message_set_extension)) {
    return WithoutMarker(status, CreateDirRecursed::message_set_extension);
  }
  // Only NOT_FOUND, a missing parent, makes the code climb. For "/a/b/c" with "/a" missing, the
  // calls go c, b, then create "/a", then "/a/b", then "/a/b/c". The climb stops where Dirname
  // yields nothing new, and the first error is kept.
  if (!absl::IsNotFound(status)) return status;
  const std::string parent(Dirname(path));
  if (parent.empty() || parent == path) return status;  // nothing above
  absl::Status parent_status = CreateDirAndParents(factory, parent, options);
  if (!parent_status.ok()) return parent_status;
  return CreateOneDir(factory, path, options);
}

}  // namespace

const Options& Defaults() {
  // The options are allocated once, thread-safely as a function-local static, and never freed, so
  // the reference stays valid even during static destruction.
  static const Options* const defaults = new Options;
  return *defaults;
}

absl::Status Stat(std::string_view path, FileStat* out,
                  const Options& options) {
  const std::string cleaned = CleanPath(path);
  FileFactory* factory = nullptr;
  if (!FileFactory::Find(cleaned, &factory, options).ok()) {
    return FactoryNotFound(cleaned);
  }
  // The factory is both chosen and called with the cleaned path.
  return factory->Stat(cleaned, out, options);
}

absl::Status IsDirectory(std::string_view path, const Options& options) {
  FileName name;
  name.Parse(path);
  // Roots are never statted, so "/" or a bare claimed prefix such as "/mem/" succeed without a
  // factory call.
  if (name.is_root_directory()) return absl::OkStatus();
  Options copy = options;
  copy.mutable_stat()->set_statmask(kStatFileType);
  FileStat stat;
  absl::Status status = Stat(path, &stat, copy);
  if (!status.ok()) return status;
  if (stat.IsDirectory()) return absl::OkStatus();
  return absl::FailedPreconditionError(std::string(path) +
                                       " exists, but is not a directory");
}

absl::Status RecursivelyCreateDir(std::string_view path,
                                  const Options& options) {
  // An empty path creates nothing and succeeds before any lookup.
  if (path.empty()) return absl::OkStatus();
  const std::string cleaned = CleanPath(path);
  // The slash lets FileName see a bare prefix as a root. "/mem" alone would parse as directory "/"
  // with base name "mem".
  const std::string with_slash = AddSlash(cleaned);
  FileFactory* factory = nullptr;
  if (!FileFactory::Find(with_slash, &factory, options).ok()) {
    return FactoryNotFound(cleaned);
  }
  // "." returns only after the lookup, so a missing factory or an allow-list refusal still shows.
  if (cleaned == ".") return absl::OkStatus();
  FileName name;
  name.Parse(with_slash);
  if (name.is_root_directory()) return absl::OkStatus();
  Options copy = options;
  copy.mutable_create_dir()->set_internal_recursive(true);
  return CreateDirAndParents(factory, cleaned, copy);
}

absl::Status RecursivelyDelete(std::string_view path, const Options& options) {
  return RecursivelyDelete(path, nullptr, nullptr, options);
}

// Unlike Stat, a Find failure is returned as it is here, so PERMISSION_DENIED stays
// PERMISSION_DENIED.
absl::Status RecursivelyDelete(std::string_view path, int* undeleted_dirs,
                               int* undeleted_files, const Options& options) {
  absl::StatusOr<std::string> cleaned = DeletablePath(path);
  if (!cleaned.ok()) return cleaned.status();
  FileFactory* factory = nullptr;
  absl::Status found = FileFactory::Find(*cleaned, &factory, options);
  if (!found.ok()) return found;
  return RecursivelyDeleteWithFactory(factory, *cleaned, undeleted_dirs,
                                      undeleted_files, options);
}

absl::Status RecursivelyDeleteWithFactory(FileFactory* factory,
                                          std::string_view path,
                                          int* undeleted_dirs,
                                          int* undeleted_files,
                                          const Options& options) {
  // Checked again because this function can also be called directly.
  absl::StatusOr<std::string> cleaned = DeletablePath(path);
  if (!cleaned.ok()) return cleaned.status();
  Options copy = options;
  copy.mutable_delete_()->set_internal_recursive(true);
  absl::Status status = factory->Delete(*cleaned, copy);
  if (status.ok()) {
    SetCounters(undeleted_dirs, 0, undeleted_files, 0);
    return status;
  }
  // The marker carries the factory's own counts of what it left behind.
  if (HasMarker(status, DeleteRecursed::message_set_extension)) {
    const DeleteRecursed left = util::MakePayloadsSet(status).GetExtension(
        DeleteRecursed::message_set_extension);
    SetCounters(undeleted_dirs, left.undeleted_dirs(), undeleted_files,
                left.undeleted_files());
    return WithoutMarker(status, DeleteRecursed::message_set_extension);
  }
  // Any other failure falls back to the listing walk. The walk gets the caller's options, without
  // internal_recursive, and reports its own status.
  return RecursivelyDeleteSlow(factory, *cleaned, undeleted_dirs,
                               undeleted_files, options);
}

absl::Status RecursivelyDeleteSlow(FileFactory* factory, std::string_view path,
                                   int* undeleted_dirs, int* undeleted_files,
                                   const Options& options) {
  absl::StatusOr<std::string> cleaned = DeletablePath(path);
  if (!cleaned.ok()) return cleaned.status();
  const std::string& root = *cleaned;
  std::vector<std::string> files;
  // levels[i] holds the directories found at depth i, and level 0 is the root. `result` keeps the
  // first error, and later errors are only counted.
  std::vector<std::vector<std::string>> levels(1);
  int failed_files = 0, failed_listings = 0, failed_dirs = 0;
  absl::Status result;

  // Escaping makes the root's name match literally, and only an exact match is accepted. A root
  // that is a plain file ends up in `files`.
  absl::Status first = List(
      factory, util::GlobEscape(root),
      [&](std::string_view name) { return name == root; }, &files, &levels[0],
      options);
  if (!first.ok() || (files.empty() && levels[0].empty())) {
    SetCounters(undeleted_dirs, 0, undeleted_files, 0);
    // A root that is missing yields NOT_FOUND with the root as the message, and both counters are
    // zero.
    return first.ok() ? absl::NotFoundError(root) : first;
  }

  std::vector<absl::Status> results;
  // Each pass deletes the pending files, then lists the children of the previous level. For "/t"
  // holding file f and directory d, which holds g: pass 1 finds f and d, pass 2 deletes f and
  // finds g, pass 3 deletes g, and pass 4 stops on no files and an empty last level.
  while (true) {
    if (!files.empty()) {
      absl::Status status = DeleteAll(factory, files, &results, options);
      if (!status.ok()) {
        if (result.ok()) result = status;
        // Per-path results are counted only when DeleteMultiple reports a failure.
        for (const absl::Status& r : results) failed_files += Undeleted(r);
      }
      files.clear();
    } else if (levels.back().empty()) {
      break;
    }
    levels.emplace_back();
    // The index is size-2 because emplace_back has just added the level being filled.
    for (const std::string& dir : levels[levels.size() - 2]) {
      absl::Status status = List(
          factory, JoinPath(util::GlobEscape(dir), "*"),
          [&](std::string_view name) { return IsChildOf(name, dir); }, &files,
          &levels.back(), options);
      // A failed listing adds one to the undeleted files reported below. Its status is not kept in
      // `result`.
      failed_listings += Undeleted(status);
    }
  }

  // Deepest level first, so children go before their parents. The empty trailing levels are
  // skipped.
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    if (level->empty()) continue;
    if (DeleteAll(factory, *level, &results, options).ok()) continue;
    for (const absl::Status& r : results) {
      if (!Undeleted(r)) continue;
      if (result.ok()) result = r;
      ++failed_dirs;
    }
  }
  // undeleted_files includes the failed listings.
  SetCounters(undeleted_dirs, failed_dirs, undeleted_files,
              failed_files + failed_listings);
  return result;
}

}  // namespace file
