#ifndef RESEARCH_QUILLON_FRAMEWORK_INTERVAL_ANALYZE_INTERVAL_ANALYZER_H_
#define RESEARCH_QUILLON_FRAMEWORK_INTERVAL_ANALYZE_INTERVAL_ANALYZER_H_

namespace quillon {

// A pipeline module, built by name from its configuration
// (interval_analyzer_factory.h). Analyzes time intervals of a track (speech,
// gestures, actions). No implementation is registered in this library; the
// interface exists so that configurations naming one fail with the factory's
// error.
class IntervalAnalyzer {
 public:
  virtual ~IntervalAnalyzer() = default;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_INTERVAL_ANALYZE_INTERVAL_ANALYZER_H_
