/*
 * Implements registration into, and lookup from, the process-wide type registry. Each
 * TypeRegistration stores the same data under both the type identity and the type name, tagged
 * with a position built from the source file and line. When a key is already taken,
 * ResolveConflict decides whether the old entry is kept or replaced, or whether the process stops
 * with a fatal log. The lookup functions read one of the two maps and return pointers into it.
 */
#include "korvel/framework/type_map.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "base/logging.h"

namespace korvel {
namespace type_map_internal {

// AddEntry calls this while holding its map's lock, so the existing entry cannot change while it
// is being compared.
bool ResolveConflict(const std::pair<std::string, OstrelTypeData>& existing,
                     const std::string& position, const OstrelTypeData& data) {
  const std::string& old_position = existing.first;
  const OstrelTypeData& old_data = existing.second;
  // The identity check catches one name used for two types in the name map. The string check
  // catches one type given two names in the identity map.
  if (old_data.type_id != data.type_id) {
    LOG(FATAL) << "Found inconsistent type ids (" << old_data.type_id << " vs "
               << data.type_id
               << ") during ostrel type registration. Previous definition at "
               << old_position << " and current definition at " << position;
  }
  if (old_data.type_string != data.type_string) {
    LOG(FATAL) << "Found inconsistent type strings (" << old_data.type_string
               << " vs " << data.type_string
               << ") during ostrel type registration. Previous registration at "
               << old_position << " and current registration at " << position;
  }
  // Redefining the functions is fatal. Otherwise a registration with both functions replaces an
  // entry that had none, and its position becomes the one recorded.
  const bool has_serialize = static_cast<bool>(data.serialize_fn);
  const bool has_deserialize = static_cast<bool>(data.deserialize_fn);
  if (has_serialize && has_deserialize) {
    if (old_data.serialize_fn || old_data.deserialize_fn) {
      LOG(FATAL) << "Attempting to redefine serialization functions of type "
                 << data.type_string << ", that have been defined at "
                 << old_position << ", at " << position;
    }
    LOG(INFO) << "Redo ostrel type registration of type " << data.type_string
              << " with serialization function at " << position
              << ". It was registered at " << old_position;
    return true;
  }
  // A registration without functions never replaces anything, so the first entry and its position
  // stay in place even when that entry also lacks functions.
  if (!has_serialize && !has_deserialize) {
    LOG(INFO) << "Ignore ostrel type registration of type " << data.type_string
              << " at " << position
              << ", since type has been registered with serialization "
                 "functions at "
              << old_position;
    return false;
  }
  // Supplying exactly one of the two functions is fatal. LOG(FATAL) ends the process, so the
  // return below only satisfies the return type.
  LOG(FATAL) << "Invalid ostrel type registration at " << position
             << ". Serialization functions should be provided at the same "
                "time.";
  return false;
}

std::string RegistrationPosition(const char* file, int line) {
  absl::string_view path(file);
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot != absl::string_view::npos &&
      (slash == absl::string_view::npos || dot > slash)) {
    path = path.substr(0, dot);
  }
  return absl::StrCat(path, ":line", line);
}

TypeRegistration::TypeRegistration(TypeId type_id, std::string type_string,
                                   SerializeFn serialize_fn,
                                   DeserializeFn deserialize_fn,
                                   const char* file, int line) {
  // One copy of the data is built here, and each map stores its own copy, so lookups by identity
  // and by name see the same type data.
  const OstrelTypeData data{type_id, std::move(type_string),
                            std::move(serialize_fn), std::move(deserialize_fn)};
  const std::string position = RegistrationPosition(file, line);
  // A conflict in either map is fatal, so reaching the end of the constructor means both maps
  // accepted or kept an entry.
  TypeIdToOstrelTypeData::AddEntry(data.type_id, position, data);
  TypeStringToOstrelTypeData::AddEntry(data.type_string, position, data);
}

}  // namespace type_map_internal

const std::string* OstrelTypeStringFromTypeId(TypeId type_id) {
  const OstrelTypeData* data =
      type_map_internal::TypeIdToOstrelTypeData::GetValue(type_id);
  // The pointer refers to the map's stored string, not a copy.
  return data == nullptr ? nullptr : &data->type_string;
}

std::string OstrelTypeStringOrDemangled(TypeId type_id) {
  const std::string* name = OstrelTypeStringFromTypeId(type_id);
  // Unregistered types fall back to the demangled run-time name, so this never returns an empty
  // result just because a type lacks registration.
  return name == nullptr ? type_id.name() : *name;
}

const OstrelTypeData* OstrelTypeDataFromName(const std::string& type_string) {
  return type_map_internal::TypeStringToOstrelTypeData::GetValue(type_string);
}

}  // namespace korvel
