/*
 * Keeps a per-thread current context and moves contexts in and out of it. Copies take new
 * references on the tracer, statistics root and security record, while swaps and restores move
 * those pointers without changing any count. WithContext copies a context and swaps the copy into
 * the thread's current context. On destruction it restores the thread's own fields, so the copy
 * ends up holding the scoped references and releases them when it dies. When the annotation flag
 * is on, rpc id changes of the current context are marked with no-op system calls.
 */
#include "base/context.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "base/per_thread.h"

VANTOR_FLAG(bool, trace_context_annotate_kernel, false,
            "Mark changes of a thread's rpc id with no-op system calls that "
            "show in a system-call trace.");
VANTOR_FLAG(bool, trace_context_annotate_kernel_on_restore, true,
            "Also mark rpc id changes made when a context is restored.");
VANTOR_FLAG(bool, trace_context_annotate_kernel_verbose, false,
            "Mark every context copy, even without an rpc id change.");
static base::RetiredFlag retired_tracer_debug_refcounts(
    "tracer_debug_refcounts", "bool");

namespace {

// Marker values passed as the argument of the getppid call, so a trace shows which kind of change
// each pair of calls records.
constexpr int kMarkCopy = 5552;
constexpr int kMarkSet = 5554;
constexpr int kMarkRestore = 5557;

// Emits two calls that change nothing but appear in a system-call trace: getppid carrying the
// marker, then getpid carrying the low 16 bits of the new id (new_id 0x12345 gives 0x2345).
// Nothing is emitted when the id is unchanged or the annotation flag is off.
void MarkRpcIdChange(int marker, uint64_t old_id, uint64_t new_id) {
  if (old_id == new_id || !FLAGS_trace_context_annotate_kernel.Get()) return;
  syscall(SYS_getppid, marker);
  syscall(SYS_getpid, static_cast<int>(new_id & 0xffff));
}

thread_local base::Context* current_context = nullptr;
thread_local base::internal::StaticThreadLocalList current_context_node;

}  // namespace

// When the count drops from 1 to 0, a finished tracer is deleted. Otherwise a reference is taken
// back so the hooks run on a live object, and the final Unref repeats the check.
void base::Tracer::Unref() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (IsFinished()) {
    delete this;
    return;
  }
  refs_.fetch_add(1, std::memory_order_relaxed);
  OnFinish();
  OnRelease();
  Unref();
}

bool NumbralHandle::g_numbral_use_reference_counting_ = true;

void NumbralHandle::Release(NumbralRoot* root) {
  if (root != nullptr && g_numbral_use_reference_counting_ &&
      root->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete root;
  }
}

NumbralHandle::NumbralHandle(const NumbralHandle& other) : root_(other.root_) {
  if (root_ != nullptr && g_numbral_use_reference_counting_) {
    root_->refs.fetch_add(1, std::memory_order_relaxed);
  }
}

// The new root is referenced before the old one is released, so assigning a handle that shares the
// same root never deletes the root being kept.
NumbralHandle& NumbralHandle::operator=(const NumbralHandle& other) {
  NumbralRoot* old = root_;
  root_ = other.root_;
  if (root_ != nullptr && g_numbral_use_reference_counting_) {
    root_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Release(old);
  return *this;
}

NumbralHandle& NumbralHandle::operator=(NumbralHandle&& other) noexcept {
  if (this != &other) {
    Release(root_);
    root_ = std::exchange(other.root_, nullptr);
  }
  return *this;
}

NumbralHandle::~NumbralHandle() { Release(root_); }

// Only copy_current == 1 copies; any other value keeps the zero defaults. Copying may create the
// thread's context and takes one more tracer reference and, through the handle copy, a statistics
// reference.
TraceContext::TraceContext(int copy_current) {
  if (copy_current != 1) return;
  base::Context* current = base::CurrentContext();
  const TraceContext& from = current->trace();
  rpc_id_ = from.rpc_id_;
  trace_word1_ = from.trace_word1_;
  trace_word2_ = from.trace_word2_;
  status_ = from.status_;
  tracer_ = from.tracer_;
  value_ = from.value_;
  numbral_ = from.numbral_;
  if (tracer_ != nullptr) tracer_->Ref();
}

TraceContext::TraceContext(const TraceContext& other)
    : rpc_id_(other.rpc_id_),
      trace_word1_(other.trace_word1_),
      trace_word2_(other.trace_word2_),
      status_(other.status_),
      tracer_(other.tracer_),
      value_(other.value_),
      numbral_(other.numbral_) {
  if (tracer_ != nullptr) tracer_->Ref();
}

TraceContext::~TraceContext() { AbandonTracer(); }

void TraceContext::RefTracer() {
  if (tracer_ != nullptr) tracer_->Ref();
}

// The tracer's value is kept in value_ so value() still reports it, and tracer_ is cleared before
// Unref, which may delete the tracer.
void TraceContext::AbandonTracer() {
  if (tracer_ == nullptr) return;
  value_ = tracer_->value();
  std::exchange(tracer_, nullptr)->Unref();
}

void TraceContext::set_tracer(base::Tracer* tracer) {
  AbandonTracer();
  tracer_ = tracer;
}

// Marks only for the thread's current trace context; the no-alloc lookup keeps this from creating
// one.
void TraceContext::set_rpc_id(uint64_t id) {
  AbandonTracer();
  if (this == base::CurrentTraceContextNoAlloc()) {
    MarkRpcIdChange(kMarkSet, rpc_id_, id);
  }
  rpc_id_ = id;
}

// Each reference moves with its pointer, so no count changes.
void TraceContext::Swap(TraceContext* other) {
  std::swap(rpc_id_, other->rpc_id_);
  std::swap(trace_word1_, other->trace_word1_);
  std::swap(trace_word2_, other->trace_word2_);
  std::swap(status_, other->status_);
  std::swap(tracer_, other->tracer_);
  std::swap(value_, other->value_);
  std::swap(numbral_, other->numbral_);
}

// Goes through set_rpc_id so the tracer is dropped and, for the current context, the change to 0
// is marked.
void TraceContext::Reset() {
  set_rpc_id(0);
  value_ = 0;
  trace_word1_ = 0;
  trace_word2_ = 0;
  status_ = nullptr;
  numbral_ = NumbralHandle();
}

// The tracer is exchanged, not copied: this takes from's reference, and from receives the old one,
// which from's destructor drops. The statistics handle is copied and gains a reference.
void TraceContext::RestoreFrom(TraceContext* from) {
  if (tracer_ != nullptr || from->tracer_ != nullptr) {
    std::swap(tracer_, from->tracer_);
  }
  rpc_id_ = from->rpc_id_;
  trace_word1_ = from->trace_word1_;
  trace_word2_ = from->trace_word2_;
  status_ = from->status_;
  value_ = from->value_;
  numbral_ = from->numbral_;
}

namespace base {

Context::Context(bool copy_current) : trace_(copy_current ? 1 : 0) {
  if (!copy_current) return;
  const Context& current = *CurrentContext();
  security_ = current.security_;
  if (security_ != nullptr) security_->Ref();
  deadline_ = current.deadline_;
  priority_ = current.priority_;
}

Context::Context(const Context& other)
    : trace_(other.trace_),
      security_(other.security_),
      deadline_(other.deadline_),
      priority_(other.priority_) {
  if (security_ != nullptr) security_->Ref();
}

Context::~Context() {
  if (security_ != nullptr) security_->Unref();
}

void Context::set_security(RefcountedSecurity* security) {
  if (security_ != nullptr) security_->Unref();
  security_ = security;
}

// The cleanup clears the thread-local pointer before deleting, so later lookups see null rather
// than a freed context.
Context* CurrentContext() {
  if (current_context == nullptr) {
    current_context = new Context(false);
    current_context_node.value = current_context;
    internal::StaticThreadLocalRegister(&current_context_node, [](void* p) {
      current_context = nullptr;
      delete static_cast<Context*>(p);
    });
  }
  return current_context;
}

// Marks whatever the restore flag says; afterwards context holds what was current, references
// included.
void SwapCurrentContext(Context* context) {
  Context* current = CurrentContext();
  MarkRpcIdChange(kMarkSet, current->trace_.rpc_id(), context->trace_.rpc_id());
  current->trace_.Swap(&context->trace_);
  std::swap(current->security_, context->security_);
  std::swap(current->deadline_, context->deadline_);
  std::swap(current->priority_, context->priority_);
}

// Tracer and security are exchanged, and the other fields are copied. Under WithContext this puts
// the thread's original fields back and leaves saved_ with the scoped references, released when
// saved_ is destroyed.
void RestoreCurrentContext(Context* context) {
  Context* current = CurrentContext();
  if (FLAGS_trace_context_annotate_kernel_on_restore.Get()) {
    MarkRpcIdChange(kMarkRestore, current->trace_.rpc_id(),
                    context->trace_.rpc_id());
  }
  current->trace_.RestoreFrom(&context->trace_);
  std::swap(current->security_, context->security_);
  current->deadline_ = context->deadline_;
  current->priority_ = context->priority_;
}

WithContext::WithContext(const Context& context) : saved_(context) {
  SwapCurrentContext(&saved_);
}

WithContext::~WithContext() { RestoreCurrentContext(&saved_); }

// Reads the thread-local pointer directly, so no context is created.
const char* CurrentThreadStatus() {
  return current_context == nullptr ? nullptr
                                    : current_context->trace().status();
}

TraceContext* CurrentTraceContextNoAlloc() {
  return current_context == nullptr ? nullptr : &current_context->trace();
}

const void* GetNumbralRootIdentifierSignalSafe() {
  // No statistics library is linked, so no root has an identifier.
  return nullptr;
}

}  // namespace base
