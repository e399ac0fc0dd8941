#ifndef KORVEL_FRAMEWORK_PROFILING_CONTEXT_H_
#define KORVEL_FRAMEWORK_PROFILING_CONTEXT_H_

namespace korvel {

// The graph's profiling context, handed to every node. No profiling is done;
// the object only marks where profiling data would live.
class ProfilingContext {};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_PROFILING_CONTEXT_H_
