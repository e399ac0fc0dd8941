// The named-factory registries: for every family of pluggable components a
// table from class name to creator (`Registry`) and a table from alias to
// class name (`AliasRegistry`). Concrete classes register while the library
// loads; factories later look names up from any thread. Lookups take no lock;
// insertions serialise on the table's writer mutex. Registries are created on
// first use and never destroyed, so entries stay at the same address for the
// life of the process.
//
// Conflicting registrations (one name from two files; one alias for two files
// or two names) and lookups of absent names are fatal programming errors:
// factories test `Contains` first.
#ifndef UTIL_REGISTRATION_REGISTRY_H_
#define UTIL_REGISTRATION_REGISTRY_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "util/registration/lock_free_hash_table.h"

namespace util_registration {
namespace internal {

struct NameHash {
  uint64_t operator()(std::string_view s) const;
};
struct AliasHash {
  uint64_t operator()(std::string_view s) const;
};

class alignas(64) Registry {
 public:
  struct ObjectAndMetadata {
    void* object;          // the creator; owned by the registry
    std::string filename;  // the defining file, cleaned
    // Set by factories each time they look the entry up to create an object.
    std::atomic<bool> used{false};

    ObjectAndMetadata(void* o, std::string f)
        : object(o), filename(std::move(f)) {}
    ObjectAndMetadata(ObjectAndMetadata&& other) noexcept
        : object(other.object), filename(std::move(other.filename)) {}
  };

  // An empty registry, linked at the head of the process-wide list.
  Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Inserts `name` -> `object` defined in `filename` and returns true. When
  // the name exists with the same cleaned file, changes nothing and returns
  // false (the caller keeps `object`); with another file, fatal.
  bool Insert(std::string_view name, void* object, std::string_view filename);
  // The entry of `name`; fatal when absent.
  ObjectAndMetadata& Lookup(std::string_view name) const;
  bool Contains(std::string_view name) const;
  // Every registered name, sorted byte-wise.
  std::vector<std::string> GetNames() const;

  uint64_t bucket_count() const { return objects_.bucket_count(); }
  // The registry constructed before this one.
  Registry* next() const { return next_; }
  // The most recently constructed registry.
  static Registry* registries_list();

 private:
  zelt::internal_lockfree_hashtable::LockFreeHashTable<ObjectAndMetadata,
                                                       NameHash>
      objects_;
  Registry* next_ = nullptr;
};

class alignas(64) AliasRegistry {
 public:
  AliasRegistry() = default;
  AliasRegistry(const AliasRegistry&) = delete;
  AliasRegistry& operator=(const AliasRegistry&) = delete;

  // Inserts `alias` -> (`name`, cleaned `filename`). An exact repeat is
  // accepted; a different file, or else a different name, is fatal.
  void Insert(std::string_view alias, std::string_view name,
              std::string_view filename);
  bool Contains(std::string_view alias) const;
  // (class name, file) of `alias`; fatal when absent.
  const std::pair<std::string, std::string>& Lookup(
      std::string_view alias) const;

 private:
  zelt::internal_lockfree_hashtable::LockFreeHashTable<
      std::pair<std::string, std::string>, AliasHash>
      aliases_;
};

}  // namespace internal
}  // namespace util_registration

#endif  // UTIL_REGISTRATION_REGISTRY_H_
