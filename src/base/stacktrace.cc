/*
 * Captures the current call stack with backtrace() and writes one line per frame through a
 * DebugWriter callback, with writers for standard error, a stream, a FILE and a string.
 * DumpStackTrace picks a buffer on the stack or from mmap, finds its caller's frame, then passes
 * at most the frames limit to WriteFrame, which may symbolize. The limit and the symbolize switch
 * are process-wide atomics read relaxed on each dump, so the setters affect later dumps. The
 * unwinder is loaded during static initialization.
 */
#include "base/stacktrace.h"

#include <execinfo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "absl/debugging/symbolize.h"

namespace base {
namespace {

constexpr int kOnStackFrames = 64;

std::atomic<int> frames_limit{64};
std::atomic<bool> symbolize_frames{true};

void WriteFrame(void* pc, bool symbolize, DebugWriter* writer, void* arg) {
  if (!symbolize) {
    char line[100];
    snprintf(line, sizeof(line), "    @ %18p\n", pc);
    writer(line, arg);
    return;
  }
  char symbol[1024];
  const char* name = "(unknown)";
  // A return address points after the call; look up the call itself first.
  if (absl::Symbolize(static_cast<char*>(pc) - 1, symbol, sizeof(symbol)) ||
      absl::Symbolize(pc, symbol, sizeof(symbol))) {
    name = symbol;
  }
  char line[1024 + 32];
  snprintf(line, sizeof(line), "    @ %18p  %s\n", pc, name);
  writer(line, arg);
}

}  // namespace

void DebugWriteToStderr(const char* text, void*) {
  const int saved_errno = errno;
  size_t left = strlen(text);
  // write may take only part of the text; loop until all of it is written, retry on EINTR and give
  // up on any other error.
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, text, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
  // Restored so the caller's errno survives the write.
  errno = saved_errno;
}

void DebugWriteToStream(const char* text, void* arg) {
  *static_cast<std::ostream*>(arg) << text;
}

void DebugWriteToFile(const char* text, void* arg) {
  fputs(text, static_cast<FILE*>(arg));
}

void DebugWriteToString(const char* text, void* arg) {
  static_cast<std::string*>(arg)->append(text);
}

ABSL_ATTRIBUTE_NOINLINE void DumpStackTrace(int skip, DebugWriter* writer,
                                            void* arg) {
  const int limit = std::max(0, frames_limit.load(std::memory_order_relaxed));
  const bool symbolize = symbolize_frames.load(std::memory_order_relaxed);
  skip = std::max(0, skip);
  // Room for the skipped frames, this function's own frame and one of an
  // interposed unwinder (sanitizers wrap backtrace()).
  int capacity = limit + skip + 2;
  void* on_stack[kOnStackFrames];
  void** frames = on_stack;
  size_t mapped_bytes = 0;
  // The default limit 64 with skip 1 needs 67 slots, so it already takes this path: 67 * 8 = 536
  // bytes on a 64-bit target.
  if (capacity > kOnStackFrames) {
    mapped_bytes = static_cast<size_t>(capacity) * sizeof(void*);
    void* mem = mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without the mapping, fall back to the 64 stack slots; the trace may then lose its outermost
    // frames.
    if (mem == MAP_FAILED) {
      mapped_bytes = 0;
      capacity = kOnStackFrames;
    } else {
      frames = static_cast<void**>(mem);
    }
  }
  const int total = backtrace(frames, capacity);
  // The caller's frame is the one holding our return address; without a
  // match assume only this function's own frame comes before it.
  void* const caller = __builtin_return_address(0);
  // frames[0] normally lies inside this function, so the caller matches at 1: with skip 1, first
  // is 2, the frame of the caller's caller.
  int first = skip + 1;
  // Only the first four entries are searched, enough for this frame plus an interposed unwinder.
  for (int i = 0; i < total && i < 4; ++i) {
    if (frames[i] == caller) {
      first = i + skip;
      break;
    }
  }
  const int end = std::min(total, first + limit);
  for (int i = first; i < end; ++i) {
    WriteFrame(frames[i], symbolize, writer, arg);
  }
  // Unmapped only when the mapping succeeded.
  if (mapped_bytes != 0) munmap(frames, mapped_bytes);
}

void DumpPCAndStackTrace(void* pc, void* const stack[], int depth,
                         DebugWriter* writer, void* arg) {
  // A null pc is skipped and only the stack frames are written.
  if (pc != nullptr) {
    WriteFrame(pc, symbolize_frames.load(std::memory_order_relaxed), writer,
               arg);
  }
  for (int i = 0; i < depth; ++i) {
    WriteFrame(stack[i], symbolize_frames.load(std::memory_order_relaxed),
               writer, arg);
  }
}

ABSL_ATTRIBUTE_NOINLINE std::string CurrentStackTrace() {
  std::string out = "Stack trace:\n";
  // Skip 1 leaves out CurrentStackTrace itself; NOINLINE keeps it a real frame so the skip lands
  // on the right one.
  DumpStackTrace(1, DebugWriteToString, &out);
  return out;
}

// The first backtrace() call loads the unwinder, which is not safe inside a
// signal handler; do it at load.
const bool unwinder_loaded = [] {
  void* frame;
  return backtrace(&frame, 1) >= 0;
}();

int StackFramesLimit() { return frames_limit.load(std::memory_order_relaxed); }

void SetStackFramesLimit(int limit) {
  frames_limit.store(limit, std::memory_order_relaxed);
}

bool SymbolizeStackTrace() {
  return symbolize_frames.load(std::memory_order_relaxed);
}

void SetSymbolizeStackTrace(bool symbolize) {
  symbolize_frames.store(symbolize, std::memory_order_relaxed);
}

}  // namespace base
