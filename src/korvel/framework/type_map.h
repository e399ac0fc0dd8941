#ifndef KORVEL_FRAMEWORK_TYPE_MAP_H_
#define KORVEL_FRAMEWORK_TYPE_MAP_H_

// The process-wide registry of payload type names. Each registered type has
// one entry in a map keyed by type identity and one in a map keyed by name,
// which give packet types stable, readable names in messages and
// configurations. Types register during static initialisation with
// KORVEL_REGISTER_TYPE; lookups are thread-safe.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "korvel/framework/type_id.h"

namespace korvel {

namespace packet_internal {
class HolderBase;
}  // namespace packet_internal

using SerializeFn = std::function<absl::Status(
    const packet_internal::HolderBase& holder, std::string* output)>;
using DeserializeFn = std::function<absl::Status(
    const std::string& encoding,
    std::unique_ptr<packet_internal::HolderBase>* holder)>;

struct OstrelTypeData {
  TypeId type_id;
  std::string type_string;
  // Either both or neither are set.
  SerializeFn serialize_fn;
  DeserializeFn deserialize_fn;
};

namespace type_map_internal {

// One sorted map from Key to (registration position, type data), created on
// first use and never destroyed.
template <typename Key>
class StaticMap {
 public:
  // The data registered under `key`, or null. The pointer stays valid for
  // the life of the process.
  static const OstrelTypeData* GetValue(const Key& key) {
    StaticMap& map = Get();
    absl::ReaderMutexLock lock(&map.mutex_);
    auto it = map.map_.find(key);
    return it == map.map_.end() ? nullptr : &it->second.second;
  }

  // Registers `data` under `key`. A conflicting registration (another type
  // or name under the same key, or clashing serialization functions) is a
  // fatal error naming both positions.
  static void AddEntry(const Key& key, const std::string& position,
                       const OstrelTypeData& data);

 private:
  static StaticMap& Get() {
    static StaticMap* const map = new StaticMap;
    return *map;
  }

  absl::Mutex mutex_;
  std::map<Key, std::pair<std::string, OstrelTypeData>> map_;
};

// The entry for one registration of one registry map, given the existing
// entry. Returns true when `existing` is to be replaced by the new data.
bool ResolveConflict(const std::pair<std::string, OstrelTypeData>& existing,
                     const std::string& position, const OstrelTypeData& data);

template <typename Key>
void StaticMap<Key>::AddEntry(const Key& key, const std::string& position,
                              const OstrelTypeData& data) {
  StaticMap& map = Get();
  absl::MutexLock lock(&map.mutex_);
  auto it = map.map_.find(key);
  if (it == map.map_.end()) {
    map.map_.emplace(key, std::make_pair(position, data));
  } else if (ResolveConflict(it->second, position, data)) {
    it->second = std::make_pair(position, data);
  }
}

using TypeIdToOstrelTypeData = StaticMap<TypeId>;
using TypeStringToOstrelTypeData = StaticMap<std::string>;

// "<file without extension>:line<line>".
std::string RegistrationPosition(const char* file, int line);

// Registers a type in both maps when constructed.
class TypeRegistration {
 public:
  TypeRegistration(TypeId type_id, std::string type_string,
                   SerializeFn serialize_fn, DeserializeFn deserialize_fn,
                   const char* file, int line);
};

}  // namespace type_map_internal

// The registered name of `type_id`, or null when it has none.
const std::string* OstrelTypeStringFromTypeId(TypeId type_id);

// The registered name of `type_id`, or its run-time name.
std::string OstrelTypeStringOrDemangled(TypeId type_id);

template <typename T>
std::string OstrelTypeStringOrDemangled() {
  return OstrelTypeStringOrDemangled(kTypeId<T>);
}

// The type data registered under `type_string`, or null.
const OstrelTypeData* OstrelTypeDataFromName(const std::string& type_string);

}  // namespace korvel

#define KORVEL_TYPE_REGISTRATION_VAR_(line) korvel_type_registration_##line
#define KORVEL_TYPE_REGISTRATION_VAR(line) KORVEL_TYPE_REGISTRATION_VAR_(line)

// Registers `type` under `type_name` (for example "::ostrel::ImageFrame") in
// namespace scope. A type whose name has a comma is given through an alias.
#define KORVEL_REGISTER_TYPE(type, type_name, serialize_fn, deserialize_fn)    \
  static ::korvel::type_map_internal::TypeRegistration                         \
      KORVEL_TYPE_REGISTRATION_VAR(__LINE__)(                                  \
          ::korvel::kTypeId<type>, type_name, serialize_fn, deserialize_fn,    \
          __FILE__, __LINE__)

#endif  // KORVEL_FRAMEWORK_TYPE_MAP_H_
