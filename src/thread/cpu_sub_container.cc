/*
 * Defines the use_thread_subcontainers flag, default false. Create ignores its arguments and
 * returns null.
 */
#include "thread/cpu_sub_container.h"

DEFINE_bool(use_thread_subcontainers, false,
            "Place threads of the thread library in CPU subcontainers.");

namespace thread {

CpuSubContainer* CpuSubContainer::Create(const Options&, std::string_view) {
  return nullptr;
}

}  // namespace thread
