// A per-thread value: each thread gets its own copy of the default on first
// use. Destroying the variable disposes of every thread's copy (unless the
// process is dying); a thread's copy is disposed of when the thread ends.
// Any thread may use the variable while it exists.
#ifndef THREAD_THREAD_LOCAL_H_
#define THREAD_THREAD_LOCAL_H_

#include "base/per_thread.h"

template <typename T>
class ThreadLocal {
 public:
  ThreadLocal() : ThreadLocal(T()) {}
  explicit ThreadLocal(const T& default_value)
      : var_(new Instance(default_value)) {}
  ThreadLocal(const ThreadLocal&) = delete;
  ThreadLocal& operator=(const ThreadLocal&) = delete;

  // The calling thread's copy.
  T* pointer() { return static_cast<T*>(var_.Get()); }
  T& get() { return *pointer(); }
  void set(const T& value) { *pointer() = value; }

 private:
  class Instance final : public thread::local::internal::Var::Instance {
   public:
    explicit Instance(const T& default_value) : default_(default_value) {}
    void* Create() override { return new T(default_); }
    void Dispose(void* value) override { delete static_cast<T*>(value); }

   private:
    const T default_;
  };

  thread::local::internal::Var var_;
};

#endif  // THREAD_THREAD_LOCAL_H_
