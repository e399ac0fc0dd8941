/*
 * Implements the name and alias registries on top of the lock-free hash table. Inserts clean the
 * defining file's path, so different spellings of one file compare equal. A repeat from the same
 * file is reported, not stored, while conflicts and lookups of absent keys end the process through
 * CHECK. Each Registry constructor pushes itself onto a mutex-guarded process-wide list, newest
 * first, which registries_list and next walk. Names hash with Abseil's hash and aliases with
 * util::Hash64.
 */
#include "util/registration/registry.h"

#include <algorithm>

#include "absl/hash/hash.h"
#include "base/logging.h"
#include "farmhash.h"
#include "file/base/path.h"

namespace util_registration {
namespace internal {
namespace {

// Appended to the fatal messages for absent names and aliases.
constexpr char kBuildHint[] =
    " make sure the library that defines it is a dependency of this "
    "binary; a lookup during static initialisation or process exit may also "
    "find the registry incomplete.";

// Constant-initialised, so registries constructed during static initialisation can lock it
// whatever the initialisation order.
absl::Mutex registries_mutex(absl::kConstInit);
Registry* registries_head ABSL_GUARDED_BY(registries_mutex) = nullptr;

}  // namespace

uint64_t NameHash::operator()(std::string_view s) const {
  return absl::Hash<absl::string_view>()(absl::string_view(s.data(), s.size()));
}

uint64_t AliasHash::operator()(std::string_view s) const {
  return util::Hash64(s.data(), s.size());
}

Registry::Registry() {
  // Each new registry becomes the list head and points at the previous head, so the list runs
  // newest first.
  absl::MutexLock lock(&registries_mutex);
  next_ = registries_head;
  registries_head = this;
}

Registry* Registry::registries_list() {
  absl::MutexLock lock(&registries_mutex);
  return registries_head;
}

bool Registry::Insert(std::string_view name, void* object,
                      std::string_view filename) {
  // Cleaning makes "./a//b.h" and "a/b.h" the same file for the conflict test.
  std::string canonical_filename = file::CleanPath(filename);
  auto [entry, inserted] =
      objects_.Insert(name, ObjectAndMetadata(object, canonical_filename));
  if (inserted) return true;
  // A repeat from the same file leaves the first object and its used flag in place.
  CHECK(entry->second.filename == canonical_filename)
      << ": Object " << name
      << " is defined in different files. Please fix the name conflict.";
  return false;
}

Registry::ObjectAndMetadata& Registry::Lookup(std::string_view name) const {
  auto* item = objects_.Find(name);
  CHECK(item != nullptr) << ": Object \"" << name << "\" hasn't been "
                         << "defined; maybe you forgot to link the library "
                            "containing this class,"
                         << kBuildHint;
  return item->second;
}

bool Registry::Contains(std::string_view name) const {
  return objects_.Find(name) != nullptr;
}

std::vector<std::string> Registry::GetNames() const {
  std::vector<std::string> names;
  // ForEach follows bucket order, which depends on the hashes. Sorting makes the result stable,
  // with "B" before "a" because uppercase letters have lower byte values.
  objects_.ForEach([&names](const auto& entry) { names.push_back(entry.first); });
  std::sort(names.begin(), names.end());
  return names;
}

void AliasRegistry::Insert(std::string_view alias, std::string_view name,
                           std::string_view filename) {
  std::string canonical_filename = file::CleanPath(filename);
  auto [entry, inserted] = aliases_.Insert(
      alias, std::make_pair(std::string(name), canonical_filename));
  if (inserted) return;
  // The file is compared before the name, so an alias repeated with both a new file and a new name
  // reports the file conflict.
  CHECK(entry->second.second == canonical_filename)
      << ": Alias " << alias << " is defined in two different files. "
      << "Please fix the alias conflict.";
  CHECK(entry->second.first == name)
      << ": Alias " << alias << " was defined for two different names. "
      << "Please fix the alias conflict.";
}

bool AliasRegistry::Contains(std::string_view alias) const {
  return aliases_.Find(alias) != nullptr;
}

const std::pair<std::string, std::string>& AliasRegistry::Lookup(
    std::string_view alias) const {
  auto* item = aliases_.Find(alias);
  CHECK(item != nullptr) << ": Alias " << alias
                         << " hasn't been defined; maybe you forgot to link "
                            "the library containing"
                         << " this class," << kBuildHint;
  return item->second;
}

}  // namespace internal
}  // namespace util_registration
