#ifndef KORVEL_FRAMEWORK_COLLECTION_ITEM_ID_H_
#define KORVEL_FRAMEWORK_COLLECTION_ITEM_ID_H_

// The dense identifier of one entry of a tag map (one stream or side packet
// of a node's list). Identifiers of one map run from 0 to the number of
// entries minus one; -1 is the invalid identifier. A plain value.

#include <cstdint>
#include <compare>
#include <ostream>
#include <utility>

namespace korvel {

namespace internal {
// The largest index an entry "TAG:index:name" may give.
inline constexpr int64_t kMaxCollectionItemId = 10000;
}  // namespace internal

class CollectionItemId {
 public:
  constexpr CollectionItemId() = default;
  constexpr CollectionItemId(int32_t value) : value_(value) {}  // NOLINT

  static constexpr CollectionItemId GetInvalid() { return CollectionItemId(); }

  constexpr bool IsValid() const { return value_ >= 0; }
  constexpr int32_t value() const { return value_; }

  CollectionItemId& operator++() {
    ++value_;
    return *this;
  }
  CollectionItemId operator++(int) {
    CollectionItemId old = *this;
    ++value_;
    return old;
  }
  CollectionItemId& operator--() {
    --value_;
    return *this;
  }
  CollectionItemId& operator+=(int32_t n) {
    value_ += n;
    return *this;
  }
  friend constexpr CollectionItemId operator+(CollectionItemId id, int32_t n) {
    return CollectionItemId(id.value_ + n);
  }
  friend constexpr CollectionItemId operator-(CollectionItemId id, int32_t n) {
    return CollectionItemId(id.value_ - n);
  }
  friend constexpr int32_t operator-(CollectionItemId a, CollectionItemId b) {
    return a.value_ - b.value_;
  }

  friend constexpr bool operator==(CollectionItemId a, CollectionItemId b) {
    return a.value_ == b.value_;
  }
  friend constexpr auto operator<=>(CollectionItemId a, CollectionItemId b) {
    return a.value_ <=> b.value_;
  }

  template <typename H>
  friend H AbslHashValue(H h, CollectionItemId id) {
    return H::combine(std::move(h), id.value_);
  }

 private:
  int32_t value_ = -1;
};

inline std::ostream& operator<<(std::ostream& os, CollectionItemId id) {
  return os << id.value();
}

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_COLLECTION_ITEM_ID_H_
