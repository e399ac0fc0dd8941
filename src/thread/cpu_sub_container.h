// CPU subcontainers are not supported: `Create` returns null.
#ifndef THREAD_CPU_SUB_CONTAINER_H_
#define THREAD_CPU_SUB_CONTAINER_H_

#include <string_view>

#include "thread/thread_options.h"

namespace thread {

class CpuSubContainer {
 public:
  // Always null.
  static CpuSubContainer* Create(const Options& options, std::string_view name);
  // Registers the calling thread; always succeeds.
  bool RegisterThread() { return true; }
};

}  // namespace thread

#endif  // THREAD_CPU_SUB_CONTAINER_H_
