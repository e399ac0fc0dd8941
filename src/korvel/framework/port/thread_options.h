#ifndef KORVEL_FRAMEWORK_PORT_THREAD_OPTIONS_H_
#define KORVEL_FRAMEWORK_PORT_THREAD_OPTIONS_H_

#include <cstddef>
#include <set>
#include <string>

namespace korvel {

// Options of the framework's pool threads. A plain value type.
class ThreadOptions {
 public:
  // Stack size in bytes; 0 means the default.
  ThreadOptions& set_stack_size(size_t stack_size) {
    stack_size_ = stack_size;
    return *this;
  }
  size_t stack_size() const { return stack_size_; }

  ThreadOptions& set_nice_priority_level(int level) {
    nice_priority_level_ = level;
    return *this;
  }
  int nice_priority_level() const { return nice_priority_level_; }

  // Processors the workers are meant for; recorded only, never applied.
  ThreadOptions& set_cpu_set(const std::set<int>& cpu_set) {
    cpu_set_ = cpu_set;
    return *this;
  }
  const std::set<int>& cpu_set() const { return cpu_set_; }

  ThreadOptions& set_name_prefix(const std::string& name_prefix) {
    name_prefix_ = name_prefix;
    return *this;
  }
  const std::string& name_prefix() const { return name_prefix_; }

 private:
  size_t stack_size_ = 0;
  int nice_priority_level_ = 0;
  std::set<int> cpu_set_;
  std::string name_prefix_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_PORT_THREAD_OPTIONS_H_
