#ifndef RESEARCH_QUILLON_FRAMEWORK_HUMAN_ANALYZE_HUMAN_ANALYZER_H_
#define RESEARCH_QUILLON_FRAMEWORK_HUMAN_ANALYZE_HUMAN_ANALYZER_H_

namespace quillon {

// A pipeline module, built by name from its configuration
// (human_analyzer_factory.h). Analyzes identified humans (attributes,
// cleaning). No implementation is registered in this library; the interface
// exists so that configurations naming one fail with the factory's error.
class HumanAnalyzer {
 public:
  virtual ~HumanAnalyzer() = default;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_HUMAN_ANALYZE_HUMAN_ANALYZER_H_
