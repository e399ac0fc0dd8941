/*
 * Stores the callable given at construction and invokes it as an rvalue from Run, so a single run
 * consumes it.
 */
#include "thread/closure_thread.h"

#include <utility>

ClosureThread::ClosureThread(const thread::Options& options,
                             std::string_view name_prefix,
                             absl::AnyInvocable<void() &&> fn)
    : Thread(options, name_prefix), fn_(std::move(fn)) {}

void ClosureThread::Run() { std::move(fn_)(); }
