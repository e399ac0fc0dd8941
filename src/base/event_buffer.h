// A ring of timestamped events that a failure report can include. Each entry
// holds a cycle stamp, a text (an owned copy, or a printf format with four
// integer arguments). The process has at most one global event buffer; the
// module that would create it never runs here. Operations hold the buffer's
// mutex; destroying a buffer does not.
#ifndef BASE_EVENT_BUFFER_H_
#define BASE_EVENT_BUFFER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/synchronization/mutex.h"

struct FailureContext;

class EventBuffer {
 public:
  // A buffer of `size` (at least 1) entries.
  explicit EventBuffer(int size);
  ~EventBuffer();
  EventBuffer(const EventBuffer&) = delete;
  EventBuffer& operator=(const EventBuffer&) = delete;

  // Records a copy of `text`.
  void Add(std::string_view text);
  // Records `format` (which must outlive the buffer) and four arguments.
  void AddFormat(const char* format, int64_t a0 = 0, int64_t a1 = 0,
                 int64_t a2 = 0, int64_t a3 = 0);
  // Forgets every entry and restarts the stamps at the current cycle count.
  void Clear();
  // Appends "Cycles/Sec: <n>" and the min(n, size) most recent entries, one
  // "E <stamp> <text>" line each: oldest first, or newest first when
  // `reverse`.
  void DumpLastN(std::string* out, int n, bool reverse);

  int size() const { return static_cast<int>(entries_.size()); }

 private:
  struct Entry {
    int64_t stamp = 0;
    const char* text = nullptr;
    bool owned = false;
    int64_t args[4] = {};
  };
  void AddLocked(const char* text, bool owned, const int64_t args[4])
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void ClearLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  std::unique_ptr<absl::Mutex> mu_;
  std::vector<Entry> entries_;
  int next_ = 0;
  int64_t base_ = 0;
};

// Replaces the global event buffer by a new one of `size` entries.
void InitEventBuffer(int size);
// The global event buffer, or null.
EventBuffer* GlobalEventBuffer();
// The whole global buffer, newest first, or "(no event buffer)".
std::string ShowGlobalEventbufferReverse();
// Failure handler: logs the global buffer unless failure output is
// suppressed or there is none.
void FailureHandlerDumpGlobalEventbuf(const FailureContext& context, void* arg);

#endif  // BASE_EVENT_BUFFER_H_
