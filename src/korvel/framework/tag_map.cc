/*
 * Builds a tag map in two passes over the entries. The first pass parses each entry and files its
 * name under its tag and index. The second checks that every index of each tag is named and hands
 * out consecutive identifiers in tag order. Queries then answer from the per-tag (first id, count)
 * pairs, whose ranges tile 0 .. NumEntries() - 1.
 */
#include "korvel/framework/tag_map.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "korvel/framework/tool/validate_name.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace tool {

absl::StatusOr<std::shared_ptr<TagMap>> TagMap::Create(
    const std::vector<std::string>& entries) {
  // Built with new because the constructor is private; on error the partly filled map is dropped
  // along with the shared pointer.
  std::shared_ptr<TagMap> tag_map(new TagMap);
  RETURN_IF_ERROR(tag_map->Initialize(entries));
  return tag_map;
}

absl::StatusOr<std::shared_ptr<TagMap>> TagMap::Create(
    const google::protobuf::RepeatedPtrField<std::string>& entries) {
  return Create(std::vector<std::string>(entries.begin(), entries.end()));
}

absl::Status TagMap::Initialize(const std::vector<std::string>& entries) {
  // The names of each tag by index; an empty slot has no name yet (a valid
  // name is never empty).
  absl::btree_map<std::string, std::vector<std::string>> tag_names;
  for (const std::string& entry : entries) {
    std::string tag;
    int index;
    std::string name;
    RETURN_IF_ERROR(ParseTagIndexName(entry, &tag, &index, &name));
    TagData& data = mapping_[tag];
    // An index of -1 takes the tag's next position, which is its count so far; count grows for
    // every entry, whether it gave an index or not.
    if (index == -1) index = data.count;
    ++data.count;
    std::vector<std::string>& names = tag_names[tag];
    // Grow so the index is addressable; slots skipped on the way stay empty and are reported as
    // missing in the second pass.
    if (names.size() <= static_cast<size_t>(index)) names.resize(index + 1);
    if (!names[index].empty()) {
      return absl::FailedPreconditionError(absl::StrCat(
          "tag \"", tag, "\" index ", index, " already had a name \"",
          names[index], "\" but is being reassigned a name \"", name, "\""));
    }
    names[index] = std::move(name);
  }

  int next_id = 0;
  // mapping_ is ordered by tag, so ids run tag after tag: entries "" x2, AUDIO x1 and VIDEO x2
  // start at ids 0, 2 and 3, and next_id ends at 5.
  for (auto& [tag, data] : mapping_) {
    std::vector<std::string>& names = tag_names[tag];
    // A tag is complete when it has exactly count slots and none is empty; {"A:0:x", "A:3:y"} has
    // count 2 but four slots, so it fails.
    bool complete = names.size() == static_cast<size_t>(data.count);
    for (const std::string& name : names) complete = complete && !name.empty();
    if (!complete) {
      std::string message = absl::StrCat(
          "Not all indexes were assigned names.  Tag \"", tag,
          "\" has the following:\n");
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) {
          absl::StrAppend(&message, "index ", i, " name <missing>\n");
        } else {
          absl::StrAppend(&message, "index ", i, " name \"", names[i], "\"\n");
        }
      }
      return absl::FailedPreconditionError(message);
    }
    data.id = next_id;
    next_id += data.count;
    // Appending in this order makes names_ indexable by identifier.
    for (std::string& name : names) names_.push_back(std::move(name));
  }
  num_entries_ = next_id;
  const auto untagged = mapping_.find("");
  // Cached so GetId can answer untagged lookups without a search.
  if (untagged != mapping_.end()) num_untagged_ = untagged->second.count;
  return absl::OkStatus();
}

int TagMap::NumEntries(absl::string_view tag) const {
  auto it = mapping_.find(tag);
  return it == mapping_.end() ? 0 : it->second.count;
}

bool TagMap::HasTag(absl::string_view tag) const {
  return mapping_.contains(tag);
}

std::set<std::string> TagMap::GetTags() const {
  std::set<std::string> tags;
  for (const auto& entry : mapping_) tags.insert(entry.first);
  return tags;
}

CollectionItemId TagMap::GetTaggedId(absl::string_view tag, int index) const {
  if (index < 0) return CollectionItemId::GetInvalid();
  auto it = mapping_.find(tag);
  if (it == mapping_.end() || index >= it->second.count) {
    return CollectionItemId::GetInvalid();
  }
  return it->second.id + index;
}

CollectionItemId TagMap::BeginId(absl::string_view tag) const {
  auto it = mapping_.find(tag);
  // An absent tag gives num_entries_ for both ends, an empty range past every id.
  return it == mapping_.end() ? CollectionItemId(num_entries_) : it->second.id;
}

CollectionItemId TagMap::EndId(absl::string_view tag) const {
  auto it = mapping_.find(tag);
  return it == mapping_.end() ? CollectionItemId(num_entries_)
                              : it->second.id + it->second.count;
}

std::pair<std::string, int> TagMap::TagAndIndexFromId(CollectionItemId id) const {
  // Linear in the number of tags; an invalid or out-of-range id falls in no range.
  for (const auto& [tag, data] : mapping_) {
    if (id >= data.id && id < data.id + data.count) {
      return {tag, id - data.id};
    }
  }
  return {"", -1};
}

std::vector<std::string> TagMap::CanonicalEntries() const {
  std::vector<std::string> entries;
  entries.reserve(num_entries_);
  for (const auto& [tag, data] : mapping_) {
    for (int index = 0; index < data.count; ++index) {
      const std::string& name = names_[(data.id + index).value()];
      if (tag.empty()) {
        entries.push_back(name);
      } else if (data.count == 1) {
        entries.push_back(absl::StrCat(tag, ":", name));
      } else {
        entries.push_back(absl::StrCat(tag, ":", index, ":", name));
      }
    }
  }
  return entries;
}

std::string TagMap::DebugString() const {
  if (num_entries_ == 0) return "empty";
  return absl::StrJoin(CanonicalEntries(), "\n");
}

std::string TagMap::ShortDebugString() const {
  if (num_entries_ == 0) return "empty";
  std::vector<std::string> parts;
  for (const auto& [tag, data] : mapping_) {
    parts.push_back(absl::StrCat("{\"", tag, "\", ", data.count, "}"));
  }
  return absl::StrJoin(parts, ", ");
}

bool TagMap::SameAs(const TagMap& other) const {
  // Names are left out of the short string, so maps with the same tags and counts compare equal.
  return this == &other || ShortDebugString() == other.ShortDebugString();
}

}  // namespace tool
}  // namespace korvel
