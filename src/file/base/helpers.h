// Path-level operations over the file factories: default options, stat, a
// directory test, creating a directory with its missing parents and deleting
// a whole tree. Each resolves its path with FileFactory::Find and drives the
// factory's operations. Options are copied, never changed. Reentrant; no
// lock of their own.
#ifndef FILE_BASE_HELPERS_H_
#define FILE_BASE_HELPERS_H_

#include <string_view>

#include "absl/status/status.h"
#include "file/base/file_factory.h"
#include "file/base/file_stat.h"
#include "file/base/options.pb.h"

namespace file {

// Options with every field unset, created once.
const Options& Defaults();

// Stats the cleaned `path`. INVALID_ARGUMENT "FileFactory not found for file:
// <cleaned path>" when no factory answers.
absl::Status Stat(std::string_view path, FileStat* out, const Options& options);

// OK when `path` is a directory (a root directory always is);
// FAILED_PRECONDITION "<path> exists, but is not a directory" otherwise.
absl::Status IsDirectory(std::string_view path, const Options& options);

// Creates `path` and its missing parents. OK for an empty path, "." or a root
// directory, and when `path` already is a directory. A factory's NOT_FOUND
// (judged by canonical code) makes it create the parent first.
absl::Status RecursivelyCreateDir(std::string_view path,
                                  const Options& options);

// Deletes the tree at `path`: the factory's own recursive delete when it has
// one, else a level-by-level walk. The cleaned path must name something below
// the root: "", "/", "." and paths of ".." components only are refused.
// Entries a factory reports outside the tree, "." and "..", and (for the
// default factory) symbolic links to directories are never descended into.
// The counters (each optional) receive what could not be deleted; they are
// left alone when the lookup fails.
absl::Status RecursivelyDelete(std::string_view path, const Options& options);
absl::Status RecursivelyDelete(std::string_view path, int* undeleted_dirs,
                               int* undeleted_files, const Options& options);
// The two strategies of RecursivelyDelete, with its refusals.
absl::Status RecursivelyDeleteWithFactory(FileFactory* factory,
                                          std::string_view path,
                                          int* undeleted_dirs,
                                          int* undeleted_files,
                                          const Options& options);
absl::Status RecursivelyDeleteSlow(FileFactory* factory, std::string_view path,
                                   int* undeleted_dirs, int* undeleted_files,
                                   const Options& options);

}  // namespace file

#endif  // FILE_BASE_HELPERS_H_
