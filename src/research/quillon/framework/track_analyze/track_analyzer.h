#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ANALYZE_TRACK_ANALYZER_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ANALYZE_TRACK_ANALYZER_H_

namespace quillon {

// A pipeline module, built by name from its configuration
// (track_analyzer_factory.h). Analyzes finished tracks (attributes, smoothing,
// thinning, velocity). No implementation is registered in this library; the
// interface exists so that configurations naming one fail with the factory's
// error.
class TrackAnalyzer {
 public:
  virtual ~TrackAnalyzer() = default;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ANALYZE_TRACK_ANALYZER_H_
