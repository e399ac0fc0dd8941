#ifndef RESEARCH_QUILLON_FRAMEWORK_APPEARANCE_ANALYZE_APPEARANCE_ANALYZER_H_
#define RESEARCH_QUILLON_FRAMEWORK_APPEARANCE_ANALYZE_APPEARANCE_ANALYZER_H_

namespace quillon {

// A pipeline module, built by name from its configuration
// (appearance_analyzer_factory.h). Refines tracked appearances (cleaning,
// smoothing, nested detection analysis). No implementation is registered in
// this library; the interface exists so that configurations naming one fail
// with the factory's error.
class AppearanceAnalyzer {
 public:
  virtual ~AppearanceAnalyzer() = default;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_APPEARANCE_ANALYZE_APPEARANCE_ANALYZER_H_
