#ifndef KORVEL_FRAMEWORK_TESTING_PIPELINE_GRAPH_H_
#define KORVEL_FRAMEWORK_TESTING_PIPELINE_GRAPH_H_

#include <vector>

#include "absl/synchronization/mutex.h"
#include "korvel/framework/calculator.pb.h"

// A graph shaped like the auto-framing pipeline, built from small test
// calculators: one packet generator ("RESET:reset" in, "DETECTORS" and
// "TRACKER" out), nine nodes written producer before consumer, the crop
// windows primed with 0 at Timestamp::Min() and re-stamped at every detection
// image onto a back edge, immediate and barrier input policies, two packet
// cloners, four graph inputs ("video_header",
// "detector_input", "tick_signal", "override_rect") and three graph outputs
// ("tracked_appearances", "salient_points", "retargeter_output").
//
// Payloads are ints: a detection image carrying n gives tracked appearances
// and salient points n + kDetectorOffset + kTrackerOffset; each tick gives a
// crop window holding the latest target (framing or override, 0 at first).
namespace pipeline_graph {

inline constexpr int kDetectorOffset = 1000;
inline constexpr int kTrackerOffset = 100000;

// The configuration with the given max_queue_size.
ostrel::CalculatorGraphConfig PipelineGraphConfig(int max_queue_size);

// The previous crop windows the saliency node was paired with, in order.
// Guarded by PreviousCropsMutex().
std::vector<int>& PreviousCrops();
absl::Mutex& PreviousCropsMutex();

}  // namespace pipeline_graph

#endif  // KORVEL_FRAMEWORK_TESTING_PIPELINE_GRAPH_H_
