#ifndef RESEARCH_QUILLON_FRAMEWORK_VISUAL_TRACK_VISUAL_TRACKER_H_
#define RESEARCH_QUILLON_FRAMEWORK_VISUAL_TRACK_VISUAL_TRACKER_H_

namespace quillon {

// A pipeline module, built by name from its configuration
// (visual_tracker_factory.h). Follows image regions from frame to frame without
// a detector. No implementation is registered in this library; the interface
// exists so that configurations naming one fail with the factory's error.
class VisualTracker {
 public:
  virtual ~VisualTracker() = default;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_VISUAL_TRACK_VISUAL_TRACKER_H_
