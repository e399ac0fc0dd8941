// Creation options of a thread of the thread library; copied by value.
#ifndef THREAD_THREAD_OPTIONS_H_
#define THREAD_THREAD_OPTIONS_H_

#include <cstddef>
#include <cstdint>

#include "base/commandlineflags.h"

DECLARE_int32(default_thread_stack_size);
DECLARE_int32(default_thread_stack_guard);

namespace thread {

class Options {
 public:
  static constexpr int kNormalPolicy = 1;
  static constexpr int kFifoPolicy = 3;

  // Stack and guard sizes from the flags `default_thread_stack_size` and
  // `default_thread_stack_guard`, read now; everything else at its default.
  Options();

  // 0 means the library default of 1998848 bytes.
  size_t stack_size() const { return stack_size_; }
  void set_stack_size(size_t bytes) { stack_size_ = bytes; }
  // 0 means 1 MiB; other values are rounded up to whole pages.
  size_t guard_size() const { return guard_size_; }
  void set_guard_size(size_t bytes) { guard_size_ = bytes; }
  // kFifoPolicy selects FIFO real-time scheduling; anything else is normal.
  int scheduling_policy() const { return scheduling_policy_; }
  void set_scheduling_policy(int policy) { scheduling_policy_ = policy; }
  // Real-time priority under FIFO; negative means the maximum minus one.
  int priority() const { return priority_; }
  void set_priority(int priority) { priority_ = priority; }
  // Added to the thread's nice value when it starts; 0 leaves it.
  int nice_level() const { return nice_level_; }
  void set_nice_level(int level) { nice_level_ = level; }
  // I/O priority level 0 to 7 and class 0 to 3; negative leaves it unchanged.
  int io_priority_level() const { return io_priority_level_; }
  void set_io_priority_level(int level) { io_priority_level_ = level; }
  int io_priority_class() const { return io_priority_class_; }
  void set_io_priority_class(int cls) { io_priority_class_ = cls; }
  // False creates a detached thread.
  bool joinable() const { return joinable_; }
  void set_joinable(bool joinable) { joinable_ = joinable; }

 private:
  size_t stack_size_;
  size_t guard_size_;
  int scheduling_policy_ = kNormalPolicy;
  int priority_ = -1;
  int nice_level_ = 0;
  int io_priority_level_ = -1;
  int io_priority_class_ = -1;
  bool joinable_ = false;
};

}  // namespace thread

#endif  // THREAD_THREAD_OPTIONS_H_
