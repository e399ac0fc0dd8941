/*
 * Checks a requested Linux I/O priority, packs the class and level into the single value that the
 * kernel expects, and sets it with the raw `ioprio_set` system call. Each refusal or failure is
 * logged and returns false.
 */
#include "thread/io_priority.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/synchronization/mutex.h"
#include "base/commandlineflags.h"
#include "base/logging.h"

DEFINE_bool(use_io_priority, true, "DEPRECATED: this flag has no effect.");

namespace util {
namespace {

constexpr int kMaxLevel = 7;
constexpr int kClassShift = 13;
constexpr int kWhoProcess = 1;

// Serializes the success logging, whose first-N counter is shared by all callers.
absl::Mutex log_mu(absl::kConstInit);

}  // namespace

bool SetIOPriority(pid_t pid, IOPriorityClass cls, int level) {
  // Example: level 8 or -1 is refused here, before any system call is made.
  if (level < 0 || level > kMaxLevel) {
    LOG(ERROR) << "Requested I/O priority " << level << " is out of range [0-"
               << kMaxLevel << "]";
    return false;
  }
  // The enum is fixed to int, so a cast from any number is a valid value, and this range check is
  // what rejects it.
  if (cls < IOPRIO_CLASS_NONE || cls > IOPRIO_CLASS_IDLE) {
    LOG(ERROR) << "Requested I/O priority class " << static_cast<int>(cls)
               << " cannot be used for setting io-priority";
    return false;
  }
  // Class in the high bits, level in the low bits: class BE (2) at level 4 gives (2 << 13) | 4 =
  // 16388.
  const int value = (static_cast<int>(cls) << kClassShift) | level;
  // The call goes through `syscall` by number. With who set to process, `pid` names a single
  // process or thread.
  if (syscall(SYS_ioprio_set, kWhoProcess, pid, value) != 0) {
    LOG(WARNING) << strerror(errno) << " Failed to set process I/O priority "
                 << "to class " << static_cast<int>(cls) << " priority "
                 << level;
    return false;
  }
  absl::MutexLock lock(&log_mu);
  LOG_FIRST_N(INFO, 32) << "Process " << pid << " I/O priority set: class "
                        << static_cast<int>(cls) << " level " << level;
  return true;
}

}  // namespace util
