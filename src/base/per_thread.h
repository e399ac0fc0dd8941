// Per-thread pointer slots with destructors that run when a thread ends.
//
// `PerThread` keeps a fixed table of 64 pointer slots per thread (slot 0 marks
// that the thread has touched its table; 1 to 63 are handed out as keys).
// A key is allocated once, process-wide, with the destructor that receives a
// thread's non-null value when the thread ends; keys are never freed.
// Slot values are touched only by their own thread.
//
// On top of it: chains of statically declared per-thread values
// (`StaticThreadLocalRegister`), and ids for dynamically created thread-local
// variables (`thread::local::internal::Var`).
#ifndef BASE_PER_THREAD_H_
#define BASE_PER_THREAD_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/synchronization/mutex.h"

class PerThread {
 public:
  static constexpr int kPerThreadSlots = 64;

  // Allocates the slot of `key` (0 until then) with `destructor`, once.
  // More than 63 keys is a fatal error.
  static void AllocateInternal(std::atomic<int>* key,
                               void (*destructor)(void*));

  // The calling thread's slot of `key`, allocating the key on first use.
  static void** Slot(std::atomic<int>* key, void (*destructor)(void*)) {
    int offset = key->load(std::memory_order_acquire);
    if (offset == 0) {
      AllocateInternal(key, destructor);
      offset = key->load(std::memory_order_acquire);
    }
    void** data = per_thread_data_;
    if (data[0] == nullptr) data = DataSlowPathTLS();
    return reinterpret_cast<void**>(reinterpret_cast<char*>(data) + offset);
  }

  // Thread end: runs the destructors of non-null slots, in slot order, for up
  // to 4 passes (a destructor may store new values).
  static void KeyDest(void** array);

 private:
  static void** DataSlowPathTLS();
  static thread_local void* per_thread_data_[kPerThreadSlots];
};

namespace base {
namespace internal {

// One statically declared per-thread value in a thread's chain.
struct StaticThreadLocalList {
  StaticThreadLocalList* next = nullptr;
  void (*destructor)(void*) = nullptr;
  void* value = nullptr;
};

// Pushes `node` (a thread_local object of the caller) with `destructor` onto
// the calling thread's chain; at thread end the chain's values are destroyed,
// newest first.
void StaticThreadLocalRegister(StaticThreadLocalList* node,
                               void (*destructor)(void*));
void StaticThreadLocalDestructor(void* chain);

}  // namespace internal
}  // namespace base

namespace thread {
namespace local {
namespace internal {

// The process-wide id of one dynamically created thread-local variable, and
// the per-thread values made for it. `Instance` makes and disposes of values.
class Var {
 public:
  class Instance {
   public:
    virtual ~Instance() = default;
    virtual void* Create() = 0;
    virtual void Dispose(void* value) = 0;
  };

  // Takes ownership of `instance`; reuses the most recently freed id.
  explicit Var(Instance* instance);
  // Disposes of every thread's value and the instance, and frees the id; when
  // the process is dying, leaves everything in place.
  ~Var();
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;

  int id() const { return id_; }
  // The calling thread's value, created on first use.
  void* Get();

 private:
  struct ThreadTable;
  static ThreadTable* MyTable();
  static void DestroyTable(void* table);

  const int id_;
  Instance* const instance_;
};

}  // namespace internal
}  // namespace local
}  // namespace thread

#endif  // BASE_PER_THREAD_H_
