// A string-keyed hash map that only grows. Lookups take no lock and stay
// correct while one writer inserts or resizes: bucket arrays are published
// with a release store, a node reachable from a published array never has its
// next pointer changed (it is linked into a new array through an indirection
// node when needed), and replaced arrays are kept until the map is destroyed.
// Writers serialise on the map's mutex. Entries never move.
#ifndef UTIL_REGISTRATION_LOCK_FREE_HASH_TABLE_H_
#define UTIL_REGISTRATION_LOCK_FREE_HASH_TABLE_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "base/logging.h"

namespace zelt {
namespace internal_lockfree_hashtable {

// `Hash` maps a std::string_view to a 64-bit value.
template <typename Value, typename Hash>
class alignas(64) LockFreeHashTable {
 public:
  using Entry = std::pair<const std::string, Value>;

  explicit LockFreeHashTable(uint64_t initial_buckets = 4)
      : current_(NewArray(initial_buckets)) {}

  ~LockFreeHashTable() {
    std::unordered_set<Node*> nodes;
    retired_.push_back(current_.load(std::memory_order_relaxed));
    for (BucketArray* array : retired_) {
      for (uint64_t i = 0; i < array->count; ++i) {
        for (Node* n = array->heads()[i].load(std::memory_order_relaxed);
             n != nullptr; n = n->next) {
          nodes.insert(n);
          nodes.insert(Resolve(n));
        }
      }
      ::operator delete(array);
    }
    for (Node* n : nodes) {
      if (n->kind == kValue) {
        delete static_cast<ValueNode*>(n);
      } else {
        delete static_cast<IndirectNode*>(n);
      }
    }
  }

  LockFreeHashTable(const LockFreeHashTable&) = delete;
  LockFreeHashTable& operator=(const LockFreeHashTable&) = delete;

  // The entry of `key`, or null. Lock-free.
  Entry* Find(std::string_view key) const {
    const BucketArray* array = current_.load(std::memory_order_acquire);
    return FindIn(array, Hash()(key), key);
  }

  // Inserts `key` -> `value` when absent. Returns the entry of `key` and
  // whether it was inserted (when not, `value` is dropped).
  std::pair<Entry*, bool> Insert(std::string_view key, Value value) {
    const uint64_t hash = Hash()(key);
    if (Entry* found = FindIn(current_.load(std::memory_order_acquire), hash,
                              key)) {
      return {found, false};
    }
    absl::MutexLock lock(&writer_mu_);
    BucketArray* array = current_.load(std::memory_order_relaxed);
    if (Entry* found = FindIn(array, hash, key)) return {found, false};
    if (static_cast<float>(size_.load(std::memory_order_relaxed)) >=
        static_cast<float>(array->count) * 0.7f) {
      array = Resize(array);
    }
    auto* node = new ValueNode(std::string(key), std::move(value));
    Link(array, hash, node);
    size_.fetch_add(1, std::memory_order_seq_cst);
    return {&node->entry, true};
  }

  uint64_t size() const { return size_.load(std::memory_order_relaxed); }
  uint64_t bucket_count() const {
    return current_.load(std::memory_order_acquire)->count;
  }

  // Calls `fn(const Entry&)` for every entry of the current array.
  template <typename Fn>
  void ForEach(Fn fn) const {
    const BucketArray* array = current_.load(std::memory_order_acquire);
    for (uint64_t i = 0; i < array->count; ++i) {
      for (const Node* n = array->heads()[i].load(std::memory_order_acquire);
           n != nullptr; n = n->next) {
        fn(static_cast<const ValueNode*>(Resolve(n))->entry);
      }
    }
  }

 private:
  static constexpr uint8_t kIndirect = 0;
  static constexpr uint8_t kValue = 1;

  struct Node {
    Node* next = nullptr;
    uint8_t kind;
    int32_t link_count = 0;
    explicit Node(uint8_t k) : kind(k) {}
  };
  struct ValueNode : Node {
    ValueNode(std::string key, Value value)
        : Node(kValue), entry(std::move(key), std::move(value)) {}
    Entry entry;
  };
  struct IndirectNode : Node {
    explicit IndirectNode(ValueNode* t) : Node(kIndirect), target(t) {}
    ValueNode* target;
  };

  struct BucketArray {
    uint64_t count;
    uint64_t mask;
    std::atomic<Node*>* heads() {
      return reinterpret_cast<std::atomic<Node*>*>(this + 1);
    }
    const std::atomic<Node*>* heads() const {
      return reinterpret_cast<const std::atomic<Node*>*>(this + 1);
    }
  };

  static BucketArray* NewArray(uint64_t max_size) {
    CHECK(max_size >= 1u) << "max_size >= 1u";
    CHECK(((max_size - 1) & max_size) == 0u)
        << "(max_size - 1) & max_size == 0u";
    void* block = ::operator new(sizeof(BucketArray) +
                                 max_size * sizeof(std::atomic<Node*>));
    auto* array = new (block) BucketArray{max_size, max_size - 1};
    for (uint64_t i = 0; i < max_size; ++i) {
      new (&array->heads()[i]) std::atomic<Node*>(nullptr);
    }
    return array;
  }

  static const Node* Resolve(const Node* n) {
    return n->kind == kValue ? n : static_cast<const IndirectNode*>(n)->target;
  }
  static Node* Resolve(Node* n) {
    return n->kind == kValue ? n : static_cast<IndirectNode*>(n)->target;
  }

  static Entry* FindIn(const BucketArray* array, uint64_t hash,
                       std::string_view key) {
    for (Node* n = array->heads()[hash & array->mask].load(
             std::memory_order_acquire);
         n != nullptr; n = n->next) {
      auto* value = static_cast<ValueNode*>(Resolve(n));
      const std::string& k = value->entry.first;
      if (k.size() == key.size() &&
          std::equal(k.begin(), k.end(), key.begin())) {
        return &value->entry;
      }
    }
    return nullptr;
  }

  // Links `node` into `array`; writer mutex held.
  void Link(BucketArray* array, uint64_t hash, ValueNode* node) {
    std::atomic<Node*>& head = array->heads()[hash & array->mask];
    Node* old_head = head.load(std::memory_order_relaxed);
    Node* linked = node;
    if (node->link_count == 0) {
      node->next = old_head;
    } else if (old_head != nullptr || node->next != nullptr) {
      // The node's next pointer is fixed by an older array.
      auto* indirect = new IndirectNode(node);
      indirect->next = old_head;
      ++node->link_count;
      linked = indirect;
    }
    ++linked->link_count;
    head.store(linked, std::memory_order_release);
  }

  BucketArray* Resize(BucketArray* old) {
    BucketArray* array = NewArray(old->count * 2);
    for (uint64_t i = 0; i < old->count; ++i) {
      Node* n = old->heads()[i].load(std::memory_order_relaxed);
      while (n != nullptr) {
        Node* next = n->next;
        auto* value = static_cast<ValueNode*>(Resolve(n));
        Link(array, Hash()(value->entry.first), value);
        n = next;
      }
    }
    retired_.push_back(old);
    current_.store(array, std::memory_order_release);
    return array;
  }

  absl::Mutex writer_mu_;
  std::vector<BucketArray*> retired_;
  std::atomic<uint64_t> size_{0};
  alignas(64) std::atomic<BucketArray*> current_;
};

}  // namespace internal_lockfree_hashtable
}  // namespace zelt

#endif  // UTIL_REGISTRATION_LOCK_FREE_HASH_TABLE_H_
