/*
 * Runs a select over `Selectable` objects. `SelectUntil` builds one `CaseState` per case on its
 * own stack, all pointing at one local `Selector`, and offers them in shuffled order. When none
 * wins at once, it sleeps on the selector's mutex until some selectable calls `TryWin` or the
 * deadline passes. Under `selector.mu`, the first `TryWin` fixes the winner and every later one
 * fails. `PermanentEvent` keeps waiting cases in an intrusive ring under its spinlock, and
 * `Notify` drains that ring through `TryWin`. Every offered case is unregistered before
 * `SelectUntil` returns, because the `CaseState`s die with its frame.
 */
#include "thread/select.h"

#include <atomic>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/random/random.h"

namespace thread {
namespace internal {

// Checked and set under the selector's mutex, so when several selectables race, exactly one case
// index is stored; -1 means undecided.
bool TryWin(CaseState* c) {
  absl::MutexLock lock(&c->selector->mu);
  if (c->selector->winner != -1) return false;
  c->selector->winner = c->index;
  return true;
}

}  // namespace internal

namespace {

using internal::CaseState;

// A null `next` marks a case that is in no ring, so unlinking twice or unlinking a never-linked
// case does nothing.
void Unlink(CaseState* c) {
  if (c->next == nullptr) return;
  c->prev->next = c->next;
  c->next->prev = c->prev;
  c->next = c->prev = nullptr;
}

// 32-bit Galois shift register, seeded once per process.
std::atomic<uint32_t> shuffle_state{0};

// Zero marks an unseeded state. A nonzero state never steps to zero: with the top bit clear, the
// shift keeps a set bit, and with it set, the taps set bit 0. The relaxed load and store may hand
// two threads the same value, which only repeats a shuffle order.
uint32_t NextShuffle() {
  uint32_t value = shuffle_state.load(std::memory_order_relaxed);
  if (value == 0) {
    absl::BitGen gen;
    value = absl::Uniform<uint32_t>(gen, 1, UINT32_MAX);
  }
  const uint32_t next = (value << 1) ^ ((value & 0x80000000u) ? 0x400007u : 0u);
  shuffle_state.store(next, std::memory_order_relaxed);
  return next;
}

}  // namespace

PermanentEvent::PermanentEvent()
    : lock_(absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY) {
  // The sentinel links to itself, so `ring_.next == &ring_` means no case is waiting.
  ring_.next = ring_.prev = &ring_;
}

PermanentEvent::~PermanentEvent() = default;

// Cases are unlinked and offered while the spinlock is held, so an `Unregister` racing with this
// waits until `Notify` is done with its case.
void PermanentEvent::Notify() {
  absl::base_internal::SpinLockHolder lock(&lock_);
  if (notified_) return;
  notified_ = true;
  while (ring_.next != &ring_) {
    CaseState* c = ring_.next;
    Unlink(c);
    internal::TryWin(c);
  }
}

bool PermanentEvent::HasBeenNotified() const {
  absl::base_internal::SpinLockHolder lock(&lock_);
  return notified_;
}

// Once notified, the case is offered a win at once and is never linked, so later `Notify` calls
// find nothing to drain. Otherwise it is appended at the ring's tail only when the caller will
// wait.
bool PermanentEvent::Handle(CaseState* c, bool enqueue) {
  absl::base_internal::SpinLockHolder lock(&lock_);
  if (notified_) return internal::TryWin(c);
  if (enqueue) {
    c->next = &ring_;
    c->prev = ring_.prev;
    ring_.prev->next = c;
    ring_.prev = c;
  }
  return false;
}

// After a notify, `Notify` has already unlinked every case; taking the lock alone makes this wait
// for a `Notify` that may still be running.
void PermanentEvent::Unregister(CaseState* c) {
  absl::base_internal::SpinLockHolder lock(&lock_);
  if (!notified_) Unlink(c);
}

int SelectUntil(util::Clock* clock, absl::Time deadline,
                absl::Span<internal::Selectable* const> cases) {
  const int n = static_cast<int>(cases.size());
  internal::Selector selector;
  absl::InlinedVector<CaseState, 4> states(n);
  absl::InlinedVector<CaseState*, 4> order(n);
  for (int i = 0; i < n; ++i) {
    states[i].selectable = cases[i];
    states[i].selector = &selector;
    states[i].index = i;
    order[i] = &states[i];
  }
  // Each step swaps slot j with a slot in [0, j]. For three cases, step 1 draws from slots 0–1 and
  // step 2 from slots 0–2, so no case is always offered first.
  for (int j = 1; j < n; ++j) {
    std::swap(order[j], order[NextShuffle() % (j + 1)]);
  }
  // A poll never enqueues and never waits, so its `Unregister` calls find unlinked cases.
  const bool poll = deadline == absl::InfinitePast();
  int offered = 0;
  int winner = -1;
  // Offering stops at the first immediate win; `offered` counts the cases to unregister.
  for (; offered < n && winner == -1; ++offered) {
    if (order[offered]->selectable->Handle(order[offered], !poll)) {
      winner = order[offered]->index;
    }
  }
  if (winner == -1 && !poll) {
    absl::MutexLock lock(&selector.mu);
    auto decided = [&selector]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(selector.mu) {
      return selector.winner != -1;
    };
    const absl::Condition condition(&decided);
    // Only a clock other than the real one gets its own wait, so a fake clock can drive the
    // deadline.
    const bool fired =
        (clock != nullptr && clock != util::Clock::RealClock())
            ? clock->AwaitWithDeadline(&selector.mu, condition, deadline)
            : selector.mu.AwaitWithDeadline(condition, deadline);
    // On timeout, n is stored under the mutex so that any later `TryWin` fails. With two cases the
    // winner becomes 2, which the return maps to -1.
    if (!fired && selector.winner == -1) selector.winner = n;
    winner = selector.winner;
  }
  // Every offered case, the winner too: a notifier may still be finishing
  // with it, and unregistering waits for that.
  for (int i = 0; i < offered; ++i) order[i]->selectable->Unregister(order[i]);
  return winner < n ? winner : -1;
}

}  // namespace thread
