#ifndef KORVEL_FRAMEWORK_TAG_MAP_H_
#define KORVEL_FRAMEWORK_TAG_MAP_H_

// Turns one list of stream or side-packet entries of a node ("name",
// "TAG:name", "TAG:index:name") into dense identifiers. Identifiers are
// assigned tag by tag in ascending byte order of the tag (the empty tag
// first), and within a tag by index, so the entries of one tag occupy
// id .. id + count - 1. A tag map never changes after `Create`; it is shared
// (by shared pointer) by every collection built on it and may be read from
// any thread.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/repeated_ptr_field.h"
#include "korvel/framework/collection_item_id.h"

namespace korvel {
namespace tool {

class TagMap {
 public:
  struct TagData {
    // The identifier of the tag's index 0.
    CollectionItemId id;
    // The number of entries with the tag.
    int count = 0;
  };

  // A new map of `entries`, in the syntax "TAG:index:name". Fails with
  // INVALID_ARGUMENT on a malformed entry and FAILED_PRECONDITION when an
  // index is given twice or an index of a tag is left without a name.
  static absl::StatusOr<std::shared_ptr<TagMap>> Create(
      const std::vector<std::string>& entries);
  static absl::StatusOr<std::shared_ptr<TagMap>> Create(
      const google::protobuf::RepeatedPtrField<std::string>& entries);

  TagMap(const TagMap&) = delete;
  TagMap& operator=(const TagMap&) = delete;

  int NumEntries() const { return num_entries_; }
  // 0 for a tag that is not present.
  int NumEntries(absl::string_view tag) const;
  bool HasTag(absl::string_view tag) const;
  // The name of each identifier, in identifier order.
  const std::vector<std::string>& Names() const { return names_; }
  const absl::btree_map<std::string, TagData>& Mapping() const {
    return mapping_;
  }
  std::set<std::string> GetTags() const;

  // The identifier of (tag, index); invalid when the index is negative, the
  // tag absent or the index not below the tag's count. Untagged entries,
  // which hold the first identifiers, take no lookup.
  CollectionItemId GetId(absl::string_view tag, int index) const {
    if (!tag.empty()) return GetTaggedId(tag, index);
    return 0 <= index && index < num_untagged_ ? CollectionItemId(index)
                                               : CollectionItemId::GetInvalid();
  }
  // The first and one-past-last identifiers of `tag` (equal when absent).
  CollectionItemId BeginId(absl::string_view tag) const;
  CollectionItemId EndId(absl::string_view tag) const;
  // The (tag, index) of `id`; ("", -1) when no tag holds it.
  std::pair<std::string, int> TagAndIndexFromId(CollectionItemId id) const;

  // One canonical entry per identifier: "name" for the empty tag, "TAG:name"
  // for a tag with one entry, "TAG:index:name" otherwise.
  std::vector<std::string> CanonicalEntries() const;
  // "empty", or the canonical entries joined by "\n".
  std::string DebugString() const;
  // "empty", or per tag `{"TAG", count}` joined by ", ".
  std::string ShortDebugString() const;
  // Same tags with the same counts (names are not compared).
  bool SameAs(const TagMap& other) const;

 private:
  TagMap() = default;
  absl::Status Initialize(const std::vector<std::string>& entries);
  CollectionItemId GetTaggedId(absl::string_view tag, int index) const;

  int num_entries_ = 0;
  // The count of the empty tag, whose entries hold identifiers 0 .. count - 1.
  int num_untagged_ = 0;
  absl::btree_map<std::string, TagData> mapping_;
  std::vector<std::string> names_;
};

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TAG_MAP_H_
