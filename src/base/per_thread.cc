/*
 * Hands out per-thread pointer slots and builds two thread-local facilities on them. PerThread
 * keeps a thread_local array whose entry 0 points to the array itself while the thread is bound.
 * Keys are byte offsets into that array, each allocated once under a spin lock along with a
 * destructor. A pthread key runs those destructors when the thread exits. base::internal chains
 * static thread-local values in one slot. Var gives each variable an id that indexes a per-thread
 * table of values, and every table is guarded by var_mu.
 */
#include "base/per_thread.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "absl/base/internal/spinlock.h"
#include "absl/debugging/leak_check.h"
#include "base/logging.h"
#include "base/process_state.h"

thread_local void* PerThread::per_thread_data_[PerThread::kPerThreadSlots];

namespace {

absl::base_internal::SpinLock slot_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
void (*slot_destructors[PerThread::kPerThreadSlots])(void*);
// Slot 0 holds the array's self-pointer, so keys start at 1.
int next_free_key = 1;

// Created on first use, so static initialisers of other files may use slots.
pthread_key_t PerThreadKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    // pthread calls this at thread exit only for threads whose key value is non-null, that is,
    // threads bound by DataSlowPathTLS.
    const int rc = pthread_key_create(&k, [](void* v) {
      PerThread::KeyDest(reinterpret_cast<void**>(v));
    });
    if (rc != 0) {
      ABSL_RAW_LOG(FATAL, "Check %s failed: %s",
                   "pthread_key_create(&per_thread_key, [](void *v) { "
                   "PerThread::KeyDest(reinterpret_cast<void **>(v)); }) == 0",
                   strerror(rc));
    }
    return k;
  }();
  return key;
}

}  // namespace

void PerThread::AllocateInternal(std::atomic<int>* key,
                                 void (*destructor)(void*)) {
  absl::base_internal::SpinLockHolder lock(&slot_lock);
  // Rechecked under the lock so racing callers share a single slot; a key of 0 means not yet
  // allocated.
  if (key->load(std::memory_order_relaxed) != 0) return;
  if (next_free_key >= kPerThreadSlots) {
    ABSL_RAW_LOG(FATAL, "Check %s failed: %s",
                 "next_free_key < kPerThreadSlots",
                 "too many PerThread keys in use");
  }
  slot_destructors[next_free_key] = destructor;
  // Stores a byte offset, e.g. slot 2 with 8-byte pointers gives 16. The release store makes the
  // destructor write above visible to any thread that later sees the nonzero key.
  key->store(next_free_key * static_cast<int>(sizeof(void*)),
             std::memory_order_release);
  ++next_free_key;
}

void** PerThread::DataSlowPathTLS() {
  void** data = per_thread_data_;
  data[0] = data;
  pthread_setspecific(PerThreadKey(), data);
  return data;
}

void PerThread::KeyDest(void** array) {
  void (*destructors[kPerThreadSlots])(void*);
  {
    absl::base_internal::SpinLockHolder lock(&slot_lock);
    // Copies the table under the lock so the destructors run without the spin lock held.
    std::memcpy(destructors, slot_destructors, sizeof(destructors));
  }
  // Rebind so that per-thread facilities used by the destructors still work.
  pthread_setspecific(PerThreadKey(), array);
  // A destructor may refill slots, so up to four passes are made, stopping early after a pass that
  // calls none.
  for (int pass = 0; pass < 4; ++pass) {
    bool called = false;
    for (int i = 1; i < kPerThreadSlots; ++i) {
      if (destructors[i] == nullptr || array[i] == nullptr) continue;
      void* value = array[i];
      // The slot is cleared before its destructor runs, so each stored value is destroyed at most
      // once.
      array[i] = nullptr;
      destructors[i](value);
      called = true;
    }
    if (!called) break;
  }
  // Unbinds the key and clears the self-pointer so the thread reads as unbound again.
  pthread_setspecific(PerThreadKey(), nullptr);
  array[0] = nullptr;
}

namespace base {
namespace internal {

namespace {
std::atomic<int> static_thread_local_key{0};
}  // namespace

void StaticThreadLocalDestructor(void* chain) {
  for (auto* node = static_cast<StaticThreadLocalList*>(chain);
       node != nullptr; node = node->next) {
    void* value = node->value;
    node->value = nullptr;
    // The value is cleared before its destructor runs, and nodes whose value is null are skipped.
    if (value != nullptr) node->destructor(value);
  }
}

void StaticThreadLocalRegister(StaticThreadLocalList* node,
                               void (*destructor)(void*)) {
  void** slot =
      PerThread::Slot(&static_thread_local_key, &StaticThreadLocalDestructor);
  node->destructor = destructor;
  // Pushes onto the head of this thread's chain, so nodes registered later are destroyed first.
  node->next = static_cast<StaticThreadLocalList*>(*slot);
  *slot = node;
  absl::IgnoreLeak(node->value);
}

}  // namespace internal
}  // namespace base

namespace thread {
namespace local {
namespace internal {

namespace {

absl::Mutex var_mu(absl::kConstInit);
std::vector<int>* free_ids ABSL_GUARDED_BY(var_mu) = nullptr;
int next_new_id ABSL_GUARDED_BY(var_mu) = 0;

struct Registry {
  // Every live thread table, so a dying variable can detach its values.
  std::vector<void*> tables;
};
Registry* registry ABSL_GUARDED_BY(var_mu) = nullptr;

std::atomic<int> table_key{0};

int TakeId() {
  absl::MutexLock lock(&var_mu);
  // Reuses ids freed by destroyed Vars before issuing new ones, which keeps per-thread tables
  // short.
  if (free_ids != nullptr && !free_ids->empty()) {
    const int id = free_ids->back();
    free_ids->pop_back();
    return id;
  }
  return next_new_id++;
}

}  // namespace

struct Var::ThreadTable {
  std::vector<std::pair<void*, Instance*>> values ABSL_GUARDED_BY(var_mu);
};

Var::ThreadTable* Var::MyTable() {
  void** slot = PerThread::Slot(&table_key, &Var::DestroyTable);
  // A new table is added to the registry so that ~Var can reach values held by this thread.
  if (*slot == nullptr) {
    auto* table = new ThreadTable;
    absl::MutexLock lock(&var_mu);
    if (registry == nullptr) registry = new Registry;
    registry->tables.push_back(table);
    *slot = table;
  }
  return static_cast<ThreadTable*>(*slot);
}

void Var::DestroyTable(void* p) {
  auto* table = static_cast<ThreadTable*>(p);
  std::vector<std::pair<void*, Instance*>> values;
  {
    absl::MutexLock lock(&var_mu);
    // Values are taken out under the lock and disposed after it is released, so Dispose runs
    // without var_mu held.
    values.swap(table->values);
    auto& tables = registry->tables;
    tables.erase(std::find(tables.begin(), tables.end(), p));
  }
  for (auto& [value, instance] : values) {
    if (value != nullptr) instance->Dispose(value);
  }
  delete table;
}

Var::Var(Instance* instance) : id_(TakeId()), instance_(instance) {}

void* Var::Get() {
  ThreadTable* table = MyTable();
  {
    absl::MutexLock lock(&var_mu);
    if (static_cast<int>(table->values.size()) > id_ &&
        table->values[id_].first != nullptr) {
      return table->values[id_].first;
    }
  }
  // Create runs without var_mu held. The result is then stored at index id_, growing the table
  // with empty pairs when needed.
  void* value = instance_->Create();
  absl::MutexLock lock(&var_mu);
  if (static_cast<int>(table->values.size()) <= id_) {
    table->values.resize(id_ + 1, {nullptr, nullptr});
  }
  table->values[id_] = {value, instance_};
  return value;
}

Var::~Var() {
  std::vector<void*> values;
  {
    absl::MutexLock lock(&var_mu);
    // While the process is dying, cleanup is skipped and the instance is marked as a deliberate
    // leak; the id is not returned.
    if (base::ProcessIsDying()) {
      absl::IgnoreLeak(instance_);
      return;
    }
    if (registry != nullptr) {
      for (void* p : registry->tables) {
        auto* table = static_cast<ThreadTable*>(p);
        if (static_cast<int>(table->values.size()) > id_ &&
            table->values[id_].first != nullptr) {
          values.push_back(table->values[id_].first);
          table->values[id_] = {nullptr, nullptr};
        }
      }
    }
    if (free_ids == nullptr) free_ids = new std::vector<int>;
    // The id becomes reusable by a later Var through TakeId.
    free_ids->push_back(id_);
  }
  // Values gathered from every thread's table are disposed after the lock is released, then the
  // instance is deleted.
  for (void* value : values) instance_->Dispose(value);
  delete instance_;
}

}  // namespace internal
}  // namespace local
}  // namespace thread
