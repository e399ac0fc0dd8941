#ifndef FENNIC_LIB_TRACE_TRACE_H_
#define FENNIC_LIB_TRACE_TRACE_H_

#include <map>
#include <string>

#include "absl/strings/string_view.h"

namespace fennic {

// The process-wide tracing switch and store of named samples. Tracing starts
// off and nothing in the library turns it on; while it is off, samples are
// neither logged nor stored. The store keeps at most 1000 samples and drops
// the rest. Thread-safe.
class Trace {
 public:
  static bool IsEnabled();

  // With tracing on, logs "Fennic sample: <name> <value>" and stores the
  // sample unless the store is full (the first drop logs a warning).
  static void AddFloatSample(absl::string_view name, float value);

  static void SetEnabledForTesting(bool enabled);
  static std::multimap<std::string, float> GetSamplesForTesting();
};

}  // namespace fennic

#endif  // FENNIC_LIB_TRACE_TRACE_H_
