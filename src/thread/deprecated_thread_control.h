// Whether the process allows background threads.
#ifndef THREAD_DEPRECATED_THREAD_CONTROL_H_
#define THREAD_DEPRECATED_THREAD_CONTROL_H_

namespace thread {

class DeprecatedThreadControl {
 public:
  // Records that the question was asked and returns true.
  static bool BackgroundThreadsAllowed();
  // Whether `BackgroundThreadsAllowed` has been asked.
  static bool WasAsked();
};

}  // namespace thread

#endif  // THREAD_DEPRECATED_THREAD_CONTROL_H_
