// The process-wide timer executor: every operation runs its work on the timer
// thread of `TimedCall`, at a time. Created on first use, never destroyed;
// accepts work from any thread.
#ifndef THREAD_TIMER_EXECUTOR_H_
#define THREAD_TIMER_EXECUTOR_H_

#include "thread/executor.h"

namespace thread {

Executor* GetTimerExecutor();

}  // namespace thread

#endif  // THREAD_TIMER_EXECUTOR_H_
