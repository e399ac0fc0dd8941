#ifndef KORVEL_UTIL_CPU_UTIL_H_
#define KORVEL_UTIL_CPU_UTIL_H_

#include <set>
#include <string>

#include "base/commandlineflags.h"

// Pattern of the per-core maximum-frequency files; "$0" stands for the core id.
VANTOR_DECLARE_FLAG(std::string, system_cpu_max_freq_file);

namespace korvel {

// The number of online processors. Thread-safe.
int NumCPUCores();

// The cores with the lowest maximum frequency. Empty when no core reports a
// frequency, or when every core that does reports the same one (no
// preference). Reads the frequency files on every call.
std::set<int> InferLowerCoreIds();

// The cores with the highest maximum frequency; empty in the same cases.
std::set<int> InferHigherCoreIds();

}  // namespace korvel

#endif  // KORVEL_UTIL_CPU_UTIL_H_
