// A thread of the thread library that runs one callable.
#ifndef THREAD_CLOSURE_THREAD_H_
#define THREAD_CLOSURE_THREAD_H_

#include <string_view>

#include "absl/functional/any_invocable.h"
#include "thread/thread.h"

class ClosureThread : public Thread {
 public:
  ClosureThread(const thread::Options& options, std::string_view name_prefix,
                absl::AnyInvocable<void() &&> fn);

 protected:
  void Run() override;

 private:
  absl::AnyInvocable<void() &&> fn_;
};

#endif  // THREAD_CLOSURE_THREAD_H_
