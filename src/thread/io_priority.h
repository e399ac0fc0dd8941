// Linux I/O priorities.
#ifndef THREAD_IO_PRIORITY_H_
#define THREAD_IO_PRIORITY_H_

#include <sys/types.h>

namespace util {

// Fixed to int so that any number is a valid value, refused below when out of
// range, rather than undefined.
enum IOPriorityClass : int {
  IOPRIO_CLASS_NONE = 0,
  IOPRIO_CLASS_RT = 1,
  IOPRIO_CLASS_BE = 2,
  IOPRIO_CLASS_IDLE = 3,
};

// Sets the I/O priority of process or thread `pid`. A level outside 0..7 or a
// class outside 0..3 is logged and refused; a failing system call is logged.
// Returns whether the priority was set.
bool SetIOPriority(pid_t pid, IOPriorityClass cls, int level);

}  // namespace util

#endif  // THREAD_IO_PRIORITY_H_
