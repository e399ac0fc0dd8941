#ifndef RESEARCH_QUILLON_AUTO_FRAMING_CALCULATORS_TESTING_TEST_RECORDS_H_
#define RESEARCH_QUILLON_AUTO_FRAMING_CALCULATORS_TESTING_TEST_RECORDS_H_

// Records for the framing tests and benchmarks.

#include <string>

#include "korvel/framework/packet.h"
#include "korvel/framework/timestamp.h"
#include "research/quillon/proto/primitives.pb.h"

namespace quillon::testing {

// The framer options the pipeline ships with (aspect ratio left out).
extern const char kShippedFramerOptions[];

// The saliency generator options the pipeline ships with.
extern const char kShippedSaliencyGeneratorOptions[];

// The retargeter options the pipeline ships with (aspect ratio left out):
// coupled one-second transitions along straight lines.
extern const char kShippedRetargeterOptions[];

Rect R(int x_min, int x_max, int y_min, int y_max);

// "{x_min, x_max, y_min, y_max}".
std::string Str(const Rect& rect);

// A korvel::VideoHeader packet at the pre-stream timestamp.
korvel::Packet VideoHeaderPacket(int width, int height, double frame_rate);

}  // namespace quillon::testing

#endif  // RESEARCH_QUILLON_AUTO_FRAMING_CALCULATORS_TESTING_TEST_RECORDS_H_
