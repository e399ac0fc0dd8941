/*
 * Records events in a fixed ring of entries under a per-buffer mutex and prints them with cycle
 * stamps relative to the last clear. A process-wide buffer, guarded by its own mutex, can be
 * installed, replaced and dumped by a failure handler.
 */
#include "base/event_buffer.h"

#include <cstring>

#include "base/logging.h"
#include "base/process_state.h"
#include "base/timer.h"
#include "base/vantor_initializer.h"
#include "strings/stringprintf.h"

namespace {

absl::Mutex global_mu(absl::kConstInit);
EventBuffer* global_buffer ABSL_GUARDED_BY(global_mu) = nullptr;

// When run, creates the global buffer only if the size flag is positive, and registers the dump
// handler either way.
VantorInitializer global_eventbuf_initialized(
    "module", "global_eventbuf_initialized", [] {
      if (FLAGS_event_buffer_size > 0) InitEventBuffer(FLAGS_event_buffer_size);
      RunOnFailure(&FailureHandlerDumpGlobalEventbuf, nullptr);
    });

}  // namespace

// A size of 0 or less still gets one entry; the lock is taken only to meet ClearLocked's
// requirement.
EventBuffer::EventBuffer(int size)
    : mu_(std::make_unique<absl::Mutex>()),
      entries_(static_cast<size_t>(size > 0 ? size : 1)) {
  absl::MutexLock lock(mu_.get());
  ClearLocked();
}

EventBuffer::~EventBuffer() {
  for (Entry& e : entries_) {
    if (e.owned) delete[] e.text;
  }
}

// Stamps and base_ both use the halved cycle count, so dumped stamps count half-cycles since the
// last clear.
void EventBuffer::ClearLocked() {
  next_ = 0;
  for (Entry& e : entries_) {
    if (e.owned) delete[] e.text;
    e = Entry();
  }
  base_ = CycleTimerRoot::Now() >> 1;
}

void EventBuffer::Clear() {
  absl::MutexLock lock(mu_.get());
  ClearLocked();
}

// Overwrites the oldest slot and frees its owned text. With 4 entries, six adds leave next_ at 2,
// with slots 0 and 1 holding the fifth and sixth events.
void EventBuffer::AddLocked(const char* text, bool owned,
                            const int64_t args[4]) {
  Entry& e = entries_[static_cast<size_t>(next_)];
  if (e.owned) delete[] e.text;
  e.stamp = CycleTimerRoot::Now() >> 1;
  e.text = text;
  e.owned = owned;
  std::memcpy(e.args, args, sizeof(e.args));
  next_ = (next_ + 1) % size();
}

// The copy is made before locking, so allocation stays outside the critical section.
void EventBuffer::Add(std::string_view text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  const int64_t args[4] = {};
  absl::MutexLock lock(mu_.get());
  AddLocked(copy, true, args);
}

void EventBuffer::AddFormat(const char* format, int64_t a0, int64_t a1,
                            int64_t a2, int64_t a3) {
  const int64_t args[4] = {a0, a1, a2, a3};
  absl::MutexLock lock(mu_.get());
  AddLocked(format, false, args);
}

void EventBuffer::DumpLastN(std::string* out, int n, bool reverse) {
  absl::MutexLock lock(mu_.get());
  CycleTimerRoot::Init();
  StringAppendF(out, "Cycles/Sec: %d\n",
                static_cast<int>(CycleTimerRoot::cycles_per_usec_ * 1000000LL));
  const int count = std::min(n, size());
  for (int k = 0; k < count; ++k) {
    // Oldest of the last `count` first, unless reversed.
    const int age = reverse ? k : count - 1 - k;
    // Adding 2*size keeps the left operand non-negative. With size 4 and next_ 2, age 0 selects
    // slot 1 (newest) and age 3 selects slot 2 (oldest).
    const Entry& e =
        entries_[static_cast<size_t>((next_ - 1 - age + 2 * size()) % size())];
    // Skips slots not written since construction or the last clear.
    if (e.stamp == 0 && e.text == nullptr) continue;
    StringAppendF(out, "E %d ", static_cast<int>(e.stamp - base_));
    if (e.text != nullptr) {
      // Owned text is appended verbatim; only non-owned text is used as a format.
      if (e.owned) {
        out->append(e.text);
      } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        StringAppendF(out, e.text, e.args[0], e.args[1], e.args[2], e.args[3]);
#pragma GCC diagnostic pop
      }
    }
    out->push_back('\n');
  }
}

void InitEventBuffer(int size) {
  absl::MutexLock lock(&global_mu);
  delete global_buffer;
  LOG(INFO) << "New global event buffer: " << size << " entries";
  global_buffer = new EventBuffer(size);
}

EventBuffer* GlobalEventBuffer() {
  absl::MutexLock lock(&global_mu);
  return global_buffer;
}

std::string ShowGlobalEventbufferReverse() {
  EventBuffer* buffer = GlobalEventBuffer();
  if (buffer == nullptr) return "(no event buffer)";
  std::string out;
  buffer->DumpLastN(&out, buffer->size(), /*reverse=*/true);
  return out;
}

void FailureHandlerDumpGlobalEventbuf(const FailureContext&, void*) {
  if (FLAGS_suppress_failure_output.Get() || GlobalEventBuffer() == nullptr) {
    return;
  }
  LOG(INFO) << "Global EventBuffer:\n" << ShowGlobalEventbufferReverse()
            << "\nDone";
}
