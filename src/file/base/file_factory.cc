/*
 * Resolves a path to a file factory. Absolute paths are checked against the options' allow-list of
 * single-component prefixes, then matched against registered path prefixes, longest first.
 * Relative paths, and absolute paths no prefix claims, fall back to the factory registered as
 * "local-file", which a non-empty allow-list must permit by listing "/local". Two mutex-guarded
 * registries, by name and by prefix, start absent, are created by the first registration in
 * file_testing and are deleted by ClearFileFactories. Each factory returned is marked handed out.
 */
#include "file/base/file_factory.h"

#include <map>
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/vantor_initializer.h"
#include "file/base/file_factory_registration.h"

const char FileFactory::local_file[] = "local-file";

namespace {

constexpr char kDefaultFactoryMissing[] =
    "FileFactory 'local_file' not found. The application has not been linked "
    "against the '//file/localfile' library or InitVantor() has not been "
    "called yet.";

absl::Mutex factory_mutex(absl::kConstInit);
// By name; absent until the first registration.
absl::flat_hash_map<std::string, FileFactory*>* factories
    ABSL_GUARDED_BY(factory_mutex) = nullptr;

absl::Mutex prefix_factory_mutex(absl::kConstInit);
// By path prefix, each ending in '/'; absent until the first registration.
std::map<std::string, FileFactory*, std::less<>>* prefix_factories
    ABSL_GUARDED_BY(prefix_factory_mutex) = nullptr;

// Resets whichever out-parameters the caller passed; either may be null.
void Clear(FileFactory** factory, int* prefix_length) {
  if (factory != nullptr) *factory = nullptr;
  if (prefix_length != nullptr) *prefix_length = 0;
}

// Checks the allow-list; OK when it is empty or covers `path`.
absl::Status CheckAllowList(
    std::string_view path,
    const google::protobuf::RepeatedPtrField<std::string>& prefixes,
    bool* covered) {
  *covered = prefixes.empty();
  // Every prefix is validated even after one covers the path, so a malformed entry fails the call
  // wherever it sits in the list.
  for (const std::string& prefix : prefixes) {
    if (prefix.empty()) return absl::InvalidArgumentError("Prefix is empty.");
    if (prefix[0] != '/') {
      return absl::InvalidArgumentError(
          absl::StrCat("Prefix '", prefix, "' does not start with a slash."));
    }
    if (prefix.find('/', 1) != std::string::npos) {
      return absl::InvalidArgumentError(
          absl::StrCat("Prefix '", prefix, "' contains a non-starting slash."));
    }
    const size_t n = prefix.size();
    // A prefix covers only whole components: with "/data", "/data/x" is covered, but "/data"
    // itself and "/database/x" are not.
    if (!*covered && path.size() > n && path[n] == '/' &&
        path.substr(0, n) == prefix) {
      *covered = true;
    }
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status FileFactory::Find(std::string_view path, FileFactory** factory,
                               const file::Options& options) {
  const auto& allowed = options.security().allowed_prefixes();
  // Empty or relative paths skip the prefix lookup and go straight to the default factory.
  if (path.empty() || path[0] != '/') {
    return GetDefaultFactoryIfAllowed(factory, allowed);
  }
  absl::Status status = FindFactory(path, factory, nullptr, options);
  // Only a path no factory claims falls back to the default; an allow-list
  // refusal stays one.
  if (absl::IsNotFound(status)) {
    return GetDefaultFactoryIfAllowed(factory, allowed);
  }
  return status;
}

absl::Status FileFactory::FindFactory(std::string_view path,
                                      FileFactory** factory, int* prefix_length,
                                      const file::Options& options) {
  CheckInitVantorIsDone("File", InitGuardReport::kNeverFatal);
  if (path.empty()) {
    Clear(factory, prefix_length);
    return absl::InvalidArgumentError(
        "Illegal empty path in call to FileFactory::FindFactory()");
  }
  bool covered = false;
  absl::Status allow =
      CheckAllowList(path, options.security().allowed_prefixes(), &covered);
  // A malformed allow-list is returned as it is, leaving the out-parameters untouched.
  if (!allow.ok()) return allow;
  if (!covered) {
    Clear(factory, prefix_length);
    return absl::PermissionDeniedError(
        "Path '" + std::string(path) +
        "' does not begin with any prefix from allowlist");
  }
  // The storage back-ends named by a first component and the well-known
  // prefixes of other services are not part of this library: only prefix
  // factories remain.
  int length = 0;
  // On a hit, prefix_length is the length of the matched prefix without its trailing slash.
  if (FileFactory* found = FindPrefixFactory(path, &length); found != nullptr) {
    if (factory != nullptr) *factory = found;
    if (prefix_length != nullptr) *prefix_length = length;
    return absl::OkStatus();
  }
  Clear(factory, prefix_length);
  return absl::NotFoundError("No file factory found for path '" +
                             std::string(path) + "'");
}

// Returns null when nothing is registered or the "local-file" entry holds null; only a real
// factory is marked handed out.
FileFactory* FileFactory::GetDefaultFactory() {
  absl::MutexLock lock(&factory_mutex);
  if (factories == nullptr) return nullptr;
  auto it = factories->find(local_file);
  if (it == factories->end() || it->second == nullptr) return nullptr;
  it->second->MarkHandedOut();
  return it->second;
}

// The result is written out even when it is null, before a failed-precondition status is returned
// for a missing default.
absl::Status FileFactory::GetDefaultFactory(FileFactory** factory) {
  FileFactory* found = GetDefaultFactory();
  if (factory != nullptr) *factory = found;
  if (found == nullptr) {
    return absl::FailedPreconditionError(kDefaultFactoryMissing);
  }
  return absl::OkStatus();
}

absl::Status GetDefaultFactoryIfAllowed(
    FileFactory** factory,
    const google::protobuf::RepeatedPtrField<std::string>& allowed_prefixes) {
  // An empty allow-list permits the default; otherwise "/local" must appear exactly as an entry,
  // so {"/data"} is refused.
  if (!allowed_prefixes.empty()) {
    bool local = false;
    for (const std::string& prefix : allowed_prefixes) {
      local = local || prefix == "/local";
    }
    if (!local) {
      return absl::PermissionDeniedError(
          "Prefix /local is not in the allowlist");
    }
  }
  return FileFactory::GetDefaultFactory(factory);
}

// No first component names a storage back-end in this library.
const char* FindFileFactoryName(std::string_view /*path*/,
                                bool /*accept_last_component*/,
                                int* prefix_length) {
  // Always answers with the default factory's name and a zero prefix length, whatever the path.
  if (prefix_length != nullptr) *prefix_length = 0;
  return FileFactory::local_file;
}

FileFactory* FindPrefixFactory(std::string_view path, int* prefix_length) {
  absl::ReaderMutexLock lock(&prefix_factory_mutex);
  if (prefix_factories == nullptr || path.empty()) return nullptr;
  // Works on a copy ending in '/', so "/a/b" and "/a/b/" are looked up the same way.
  std::string query(path);
  if (query.back() != '/') query.push_back('/');
  // Registered prefixes end in '/': try each directory prefix, longest first.
  for (size_t end = query.size(); end > 0;
       end = query.rfind('/', end - 2) + 1) {
    // For "/a/b" the keys tried are "/a/b/", "/a/", then "/"; each step's rfind starts at end-2 to
    // pass the slash that ends the current key, and the end==1 check stops after the root.
    auto it = prefix_factories->find(std::string_view(query).substr(0, end));
    if (it != prefix_factories->end()) {
      it->second->MarkHandedOut();
      // `end` counts the trailing slash, so a match on "/a/" gives 2.
      if (prefix_length != nullptr) *prefix_length = static_cast<int>(end) - 1;
      return it->second;
    }
    if (end == 1) break;
  }
  return nullptr;
}

absl::Status WarnAboutMissingFactory(std::string_view factory_name,
                                     std::string_view library,
                                     std::string_view path) {
  // Builds, but does not log, a failed-precondition status naming the factory, the library to link
  // and the path.
  return absl::FailedPreconditionError(
      "FileFactory '" + std::string(factory_name) +
      "' not found while resolving path '" + std::string(path) +
      "'. The application has not been linked against the '" +
      std::string(library) +
      "' library or InitVantor() has not been called yet.");
}

namespace file_testing {

// Creates the name registry on first use; registering a name again replaces its factory, and a
// null factory counts as absent in GetDefaultFactory.
void RegisterFileFactory(std::string_view name, FileFactory* factory) {
  absl::MutexLock lock(&factory_mutex);
  if (factories == nullptr) {
    factories = new absl::flat_hash_map<std::string, FileFactory*>;
  }
  (*factories)[std::string(name)] = factory;
}

void RegisterPrefixFileFactory(std::string_view prefix, FileFactory* factory) {
  absl::MutexLock lock(&prefix_factory_mutex);
  if (prefix_factories == nullptr) {
    prefix_factories = new std::map<std::string, FileFactory*, std::less<>>;
  }
  std::string key(prefix);
  // Keys end in '/', the form FindPrefixFactory queries; an empty prefix registers "/".
  if (key.empty() || key.back() != '/') key.push_back('/');
  (*prefix_factories)[key] = factory;
}

// Deletes both registries but not the factories they point to; the next registration creates them
// again.
void ClearFileFactories() {
  {
    absl::MutexLock lock(&factory_mutex);
    // The two locks are taken one after the other, never held together.
    delete factories;
    factories = nullptr;
  }
  absl::MutexLock lock(&prefix_factory_mutex);
  delete prefix_factories;
  prefix_factories = nullptr;
}

}  // namespace file_testing
