/*
 * Defines the stack and guard size flags, which Options reads once when constructed.
 */
#include "thread/thread_options.h"

DEFINE_int32(default_thread_stack_size, 0,
             "Default stack size in bytes of threads of the thread library; 0 "
             "means the library default.");
DEFINE_int32(default_thread_stack_guard, 0,
             "Default stack guard size in bytes of threads of the thread "
             "library; 0 means the library default.");

namespace thread {

// Each Options reads the flags at construction, so a later flag change affects only Options
// created afterwards.
Options::Options()
    : stack_size_(static_cast<size_t>(FLAGS_default_thread_stack_size)),
      guard_size_(static_cast<size_t>(FLAGS_default_thread_stack_guard)) {}

}  // namespace thread
