#ifndef BASE_PROC_FILE_H_
#define BASE_PROC_FILE_H_

// Readers of process files under /proc. Safe from any thread; ConstructFilename
// and OpenProcFd allocate nothing.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The prefix put in front of every process-file pattern that begins with
// "/proc" (empty by default), so that tests can point the readers at a copy.
void SetProcfsPrefix(std::string_view prefix);

namespace proc_maps_internal {
// Prints `spec` (a printf pattern taking `pid` twice; pid 0 means this
// process) into `buffer`, after the procfs prefix when `spec` begins with
// "/proc". A name that does not fit is fatal.
void ConstructFilename(const char* spec, pid_t pid, char* buffer,
                       size_t buffer_size);
}  // namespace proc_maps_internal

// Opens the process file read-only (retrying on EINTR); -1 on failure.
int OpenProcFd(const char* spec, pid_t pid);

// Reads up to `max_size` bytes of the process file into `*output` (cleared
// first); returns the number of bytes read, or -1 when it cannot be opened.
// A null `output` is fatal.
ssize_t ReadProcFileToString(const char* spec, pid_t pid, size_t max_size,
                             std::string* output);

// Whether "/proc/self/status" names a tracer; false when unreadable.
bool IsDebuggerAttached();

#endif  // BASE_PROC_FILE_H_
