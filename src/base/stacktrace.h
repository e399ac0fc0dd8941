#ifndef BASE_STACKTRACE_H_
#define BASE_STACKTRACE_H_

#include <string>

namespace base {

// Receives one piece of text; the dump routines add nothing between pieces.
using DebugWriter = void(const char* text, void* arg);

// Stock writers. `DebugWriteToStderr` is async-signal-safe and keeps errno;
// the others take an std::ostream*, a FILE* and an std::string* as `arg`.
void DebugWriteToStderr(const char* text, void* arg);
void DebugWriteToStream(const char* text, void* arg);
void DebugWriteToFile(const char* text, void* arg);
void DebugWriteToString(const char* text, void* arg);

// Writes the calling thread's stack, without the `skip` innermost frames of
// the caller, one line per frame:
//   "    @ " + address (%p, 18 columns) [+ "  " + symbol or "(unknown)"] + "\n"
// Collects at most `StackFramesLimit()` frames.
void DumpStackTrace(int skip, DebugWriter* writer, void* arg);

// Writes `pc` (when not null) followed by `depth` given frames.
void DumpPCAndStackTrace(void* pc, void* const stack[], int depth,
                         DebugWriter* writer, void* arg);

// "Stack trace:\n" followed by the calling thread's stack (its own frame
// skipped).
std::string CurrentStackTrace();

// Settings of the dumper, safe to change from any thread: the frame limit
// (default 64) and whether frames are symbolized (default true).
int StackFramesLimit();
void SetStackFramesLimit(int limit);
bool SymbolizeStackTrace();
void SetSymbolizeStackTrace(bool symbolize);

}  // namespace base

#endif  // BASE_STACKTRACE_H_
