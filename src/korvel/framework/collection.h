#ifndef KORVEL_FRAMEWORK_COLLECTION_H_
#define KORVEL_FRAMEWORK_COLLECTION_H_

// One item per entry of a tag map, reached by identifier or by (tag, index):
// the packet types, packets, streams or stream shards of one of a node's
// lists. Items are stored by value or as pointers (not owned). A lookup by a
// (tag, index) that the tag map does not hold is passed to the error
// handler, which either ends the process or supplies a fallback item.
// Not thread-safe for writing; concurrent reads are fine.

#include <cstdlib>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/strings/string_view.h"
#include "base/logging.h"
#include "korvel/framework/collection_item_id.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/tool/tag_map_helper.h"

namespace korvel {
namespace internal {

// A miss is a programming error.
template <typename T>
class CollectionErrorHandlerFatal {
 public:
  [[noreturn]] T& GetFallback(absl::string_view tag, int index) const {
    LOG(FATAL) << "Failed to get tag \"" << tag << "\" index " << index;
    std::abort();
  }
};

enum class CollectionStorage { kStoreValue = 0, kStorePointer };

template <typename T,
          CollectionStorage storage = CollectionStorage::kStoreValue,
          typename ErrorHandler = CollectionErrorHandlerFatal<T>>
class Collection {
 public:
  using value_type = T;
  // A pointer collection stores (not owning) pointers; `Get` dereferences.
  using stored_type =
      std::conditional_t<storage == CollectionStorage::kStorePointer, T*, T>;

  template <typename Value, typename Stored>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    explicit Iterator(Stored* slot) : slot_(slot) {}
    reference operator*() const {
      if constexpr (storage == CollectionStorage::kStorePointer) {
        return **slot_;
      } else {
        return *slot_;
      }
    }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      ++slot_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++slot_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.slot_ == b.slot_;
    }

   private:
    Stored* slot_;
  };
  using iterator = Iterator<value_type, stored_type>;
  using const_iterator = Iterator<const value_type, const stored_type>;

  explicit Collection(std::shared_ptr<tool::TagMap> tag_map)
      : tag_map_(std::move(tag_map)) {
    CHECK(tag_map_ != nullptr);
    data_ = std::make_unique<stored_type[]>(tag_map_->NumEntries());
  }
  // A collection of `num_entries` untagged items; a negative count is fatal.
  explicit Collection(int num_entries)
      : Collection(tool::CreateTagMap(num_entries).value()) {}

  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;
  Collection(Collection&&) = default;
  Collection& operator=(Collection&&) = default;

  // Requires BeginId() <= id < EndId().
  value_type& Get(CollectionItemId id) { return Deref(Slot(id)); }
  const value_type& Get(CollectionItemId id) const { return Deref(Slot(id)); }

  // The item of (tag, index), or the error handler's fallback.
  value_type& Get(absl::string_view tag, int index) {
    CollectionItemId id = GetId(tag, index);
    if (!id.IsValid()) return error_handler_.GetFallback(tag, index);
    return Get(id);
  }
  const value_type& Get(absl::string_view tag, int index) const {
    CollectionItemId id = GetId(tag, index);
    if (!id.IsValid()) return error_handler_.GetFallback(tag, index);
    return Get(id);
  }
  // The untagged item `index`.
  value_type& Index(int index) { return Get("", index); }
  const value_type& Index(int index) const { return Get("", index); }
  // Index 0 of `tag`.
  value_type& Tag(absl::string_view tag) { return Get(tag, 0); }
  const value_type& Tag(absl::string_view tag) const { return Get(tag, 0); }

  // The stored slot itself (the pointer, for a pointer collection).
  stored_type& GetPtr(CollectionItemId id) { return Slot(id); }
  const stored_type& GetPtr(CollectionItemId id) const { return Slot(id); }

  bool HasTag(absl::string_view tag) const { return tag_map_->HasTag(tag); }
  int NumEntries() const { return tag_map_->NumEntries(); }
  int NumEntries(absl::string_view tag) const {
    return tag_map_->NumEntries(tag);
  }
  std::set<std::string> GetTags() const { return tag_map_->GetTags(); }
  CollectionItemId GetId(absl::string_view tag, int index) const {
    return tag_map_->GetId(tag, index);
  }
  std::pair<std::string, int> TagAndIndexFromId(CollectionItemId id) const {
    return tag_map_->TagAndIndexFromId(id);
  }
  CollectionItemId BeginId() const { return CollectionItemId(0); }
  CollectionItemId EndId() const {
    return CollectionItemId(tag_map_->NumEntries());
  }
  CollectionItemId BeginId(absl::string_view tag) const {
    return tag_map_->BeginId(tag);
  }
  CollectionItemId EndId(absl::string_view tag) const {
    return tag_map_->EndId(tag);
  }

  const std::shared_ptr<tool::TagMap>& TagMap() const { return tag_map_; }

  ErrorHandler& GetErrorHandler() { return error_handler_; }
  const ErrorHandler& GetErrorHandler() const { return error_handler_; }

  iterator begin() { return iterator(data_.get()); }
  iterator end() { return iterator(data_.get() + NumEntries()); }
  const_iterator begin() const { return const_iterator(data_.get()); }
  const_iterator end() const {
    return const_iterator(data_.get() + NumEntries());
  }

 private:
  stored_type& Slot(CollectionItemId id) const {
    CHECK_LE(BeginId(), id);
    CHECK_LT(id, EndId());
    return data_[id.value()];
  }
  static value_type& Deref(stored_type& slot) {
    if constexpr (storage == CollectionStorage::kStorePointer) {
      return *slot;
    } else {
      return slot;
    }
  }

  std::shared_ptr<tool::TagMap> tag_map_;
  std::unique_ptr<stored_type[]> data_;
  ErrorHandler error_handler_;
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_COLLECTION_H_
