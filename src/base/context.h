// The execution context that follows work from thread to thread: a trace
// context (rpc id, trace words, status text, tracer, statistics handle), a
// security record, a deadline and a priority.
//
// Each thread has a current context, created empty on first use and destroyed
// when the thread ends. One-shot closures capture their creator's context and
// swap it in while they run (util/callback), so work sees the creator's trace,
// deadline and priority and the worker's own context is intact afterwards.
// Contexts are per thread; the reference counts they share are atomic.
#ifndef BASE_CONTEXT_H_
#define BASE_CONTEXT_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/commandlineflags.h"

VANTOR_DECLARE_FLAG(bool, trace_context_annotate_kernel);

namespace base {

// A reference-counted tracer. Finishing hooks have no implementation here;
// only references are counted.
class Tracer {
 public:
  virtual ~Tracer() = default;
  void Ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops a reference; the last one deletes the tracer once it is finished,
  // else runs its finishing hooks first.
  void Unref();
  int32_t value() const { return value_; }
  void set_value(int32_t value) { value_ = value; }

 protected:
  virtual bool IsFinished() const { return true; }
  virtual void OnFinish() {}
  virtual void OnRelease() {}

 private:
  std::atomic<int32_t> refs_{1};
  int32_t value_ = 0;
};

}  // namespace base

// The reference-counted root object behind a statistics handle.
struct NumbralRoot {
  std::atomic<int32_t> refs{1};
};

// A handle to a statistics root; counts references when
// `g_numbral_use_reference_counting_` is true.
class NumbralHandle {
 public:
  static bool g_numbral_use_reference_counting_;

  NumbralHandle() = default;
  // Takes over one reference of `root` (may be null).
  explicit NumbralHandle(NumbralRoot* root) : root_(root) {}
  NumbralHandle(const NumbralHandle& other);
  NumbralHandle& operator=(const NumbralHandle& other);
  NumbralHandle& operator=(NumbralHandle&& other) noexcept;
  ~NumbralHandle();

  NumbralRoot* root() const { return root_; }

 private:
  static void Release(NumbralRoot* root);
  NumbralRoot* root_ = nullptr;
};

class TraceContext {
 public:
  // With `copy_current` a counted copy of the calling thread's trace context;
  // otherwise all zero.
  explicit TraceContext(int copy_current = 0);
  TraceContext(const TraceContext& other);
  TraceContext& operator=(const TraceContext& other) = delete;
  ~TraceContext();

  uint64_t rpc_id() const { return rpc_id_; }
  // Drops the tracer (keeping its value), then sets the rpc id.
  void set_rpc_id(uint64_t id);
  const char* status() const { return status_; }
  void set_status(const char* status) { status_ = status; }
  base::Tracer* tracer() const { return tracer_; }
  // Adopts one reference of `tracer`, dropping the previous one.
  void set_tracer(base::Tracer* tracer);
  void RefTracer();
  void AbandonTracer();
  void Swap(TraceContext* other);
  // rpc id, value and trace words 0, status null, statistics handle released.
  void Reset();
  // Makes this equal to `from` as the current-context restore does.
  void RestoreFrom(TraceContext* from);
  const NumbralHandle& numbral() const { return numbral_; }
  void set_numbral(NumbralHandle handle) { numbral_ = std::move(handle); }
  int32_t value() const { return value_; }

 private:
  uint64_t rpc_id_ = 0;
  uint64_t trace_word1_ = 0;
  uint64_t trace_word2_ = 0;
  const char* status_ = nullptr;
  base::Tracer* tracer_ = nullptr;
  int32_t value_ = 0;
  NumbralHandle numbral_;
};

namespace base {

// Payload of a security record; deleted through its virtual destructor.
class SecurityPayload {
 public:
  virtual ~SecurityPayload() = default;
};

class RefcountedSecurity {
 public:
  explicit RefcountedSecurity(std::unique_ptr<SecurityPayload> payload)
      : payload_(std::move(payload)) {}
  void Ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Unref() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  const SecurityPayload* payload() const { return payload_.get(); }

 private:
  ~RefcountedSecurity() = default;
  std::unique_ptr<SecurityPayload> payload_;
  std::atomic<int32_t> refs_{1};
};

class Context {
 public:
  enum ThreadInitType { THREAD_INIT };
  enum DefaultInitType { DEFAULT_INIT };
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

  // A copy of the calling thread's current context when `copy_current`, else
  // empty (no trace, no security, no deadline, priority -1).
  explicit Context(bool copy_current);
  explicit Context(ThreadInitType) : Context(true) {}
  explicit Context(DefaultInitType) : Context(false) {}
  Context(const Context& other);
  Context& operator=(const Context&) = delete;
  ~Context();

  TraceContext& trace() { return trace_; }
  const TraceContext& trace() const { return trace_; }
  int64_t deadline() const { return deadline_; }
  void set_deadline(int64_t deadline) { deadline_ = deadline; }
  int32_t priority() const { return priority_; }
  void set_priority(int32_t priority) { priority_ = priority; }
  RefcountedSecurity* security() const { return security_; }
  // Adopts one reference of `security`, releasing the previous one.
  void set_security(RefcountedSecurity* security);

 private:
  friend void SwapCurrentContext(Context* context);
  friend void RestoreCurrentContext(Context* context);

  TraceContext trace_;
  RefcountedSecurity* security_ = nullptr;
  int64_t deadline_ = kNoDeadline;
  int32_t priority_ = -1;
};

// The calling thread's current context, created empty on first use.
Context* CurrentContext();
// Exchanges the thread's current context with `context`, field by field.
void SwapCurrentContext(Context* context);
// Makes the thread's current context equal to `context`.
void RestoreCurrentContext(Context* context);

// Scope that runs with a copy of `context` as the current context.
class WithContext {
 public:
  explicit WithContext(const Context& context);
  ~WithContext();
  WithContext(const WithContext&) = delete;
  WithContext& operator=(const WithContext&) = delete;

 private:
  Context saved_;
};

// The current context's status text; null when the thread has none yet.
const char* CurrentThreadStatus();
// The current trace context; null without creating one.
TraceContext* CurrentTraceContextNoAlloc();
// The statistics root identifier of the current context; no statistics
// library is linked, so null.
const void* GetNumbralRootIdentifierSignalSafe();

}  // namespace base

#endif  // BASE_CONTEXT_H_
