/*
 * BackgroundThreadsAllowed always returns true and records, in a relaxed atomic flag, that it was
 * called. WasAsked reports whether it ever was.
 */
#include "thread/deprecated_thread_control.h"

#include <atomic>

namespace thread {
namespace {
std::atomic<bool> asked{false};
}  // namespace

bool DeprecatedThreadControl::BackgroundThreadsAllowed() {
  asked.store(true, std::memory_order_relaxed);
  return true;
}

bool DeprecatedThreadControl::WasAsked() {
  return asked.load(std::memory_order_relaxed);
}

}  // namespace thread
