// A host that hands in detection images faster than the pipeline can detect
// them is throttled: its calls block, and the library's memory stays flat.
// Heavy: runs the detector for ten minutes (AUTO_FRAMING_SOAK_SECONDS sets
// another duration), then for 750 s of video of a still scene, and prints
// memory along the way.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "base/sanitizers.h"
#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "camera/lib/auto_framing/testing/demo_clip.h"
#include "gtest/gtest.h"
#include "opencv2/core.hpp"

#if defined(KORVEL_SANITIZER)
// The sanitizer runtime's count of the bytes its allocator has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lumo {
namespace {

using Clock = std::chrono::steady_clock;

// Resident memory of the process in MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Heap bytes the program holds, in MiB: what resident memory would be
// without the allocator's free pages. A sanitizer's allocator counts its own.
double HeapInUseMiB() {
#if defined(KORVEL_SANITIZER)
  return __sanitizer_get_current_allocated_bytes() / double{1 << 20};
#else
  const struct mallinfo2 info = mallinfo2();
  return (info.uordblks + info.hblkhd) / double{1 << 20};
#endif
}

double SoakSeconds() {
  const char* text = std::getenv("AUTO_FRAMING_SOAK_SECONDS");
  const double seconds = text == nullptr ? 600 : std::atof(text);
  return seconds > 0 ? seconds : 600;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A camera host with a pool of detection buffers: the pixels of a buffer
// stay untouched until a Wait after their last use, so the pool is waited
// for once per round.
class FastHost {
 public:
  // The pool holds the clip's first frames, or its first frame over and
  // over for a `still` scene.
  FastHost(AutoFramingLumo& lumo, bool still)
      : lumo_(lumo), images_(Pool(still)) {}

  bool ready() const { return images_.size() == kPool; }
  int64_t frames() const { return frames_; }
  // Seconds of video handed in so far.
  double video_seconds() const { return frames_ * kFramePeriodUs * 1e-6; }

  // Sends one round of the pool as fast as the library takes it, waits, and
  // returns the images per second it sustained.
  double MeasureRate() {
    const Clock::time_point start = Clock::now();
    if (!SendRound(0)) return 0;
    return kPool / SecondsSince(start);
  }

  // Sends one round of the pool at most `rate` images per second, then
  // waits for it.
  bool SendRound(double rate) {
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(rate > 0 ? 1 / rate : 0));
    Clock::time_point next = Clock::now();
    for (const cv::Mat& image : images_) {
      std::this_thread::sleep_until(next);
      next = std::max(next + period, Clock::now());
      const int64_t timestamp = 1000 + frames_ * kFramePeriodUs;
      if (!lumo_.ProcessFrame(timestamp, image.data,
                              static_cast<int32_t>(image.step)) ||
          !lumo_.NotifyFrame(timestamp)) {
        return false;
      }
      ++frames_;
    }
    return lumo_.Wait();
  }

 private:
  // More images per round than the pipeline's queues hold, so that the host
  // runs into throttling in every round.
  static constexpr size_t kPool = 400;
  static constexpr int64_t kFramePeriodUs = 33333;

  static std::vector<cv::Mat> Pool(bool still) {
    std::vector<cv::Mat> images =
        testing::DemoClipDetectionImages(still ? 1 : kPool);
    if (still && !images.empty()) images.resize(kPool, images[0]);
    return images;
  }

  AutoFramingLumo& lumo_;
  const std::vector<cv::Mat> images_;
  int64_t frames_ = 0;
};

TEST(AutoFramingMemoryTest, FastHostIsThrottledAndMemoryStaysFlat) {
  const double duration = SoakSeconds();
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(testing::DemoClipOptions(), nullptr, nullptr));
  FastHost host(*lumo, /*still=*/false);
  ASSERT_TRUE(host.ready());
  const double sustainable = host.MeasureRate();
  ASSERT_GT(sustainable, 0);
  std::printf("sustainable rate %.1f images/s; feeding at most %.1f/s for "
              "%.0f s\n",
              sustainable, 2 * sustainable, duration);

  // Resident memory after each round, against the wall clock.
  struct Sample {
    double seconds;
    double resident;
    double heap;
  };
  std::vector<Sample> samples;
  const Clock::time_point start = Clock::now();
  double printed = -1e9;
  while (SecondsSince(start) < duration) {
    ASSERT_TRUE(host.SendRound(2 * sustainable));
    samples.push_back({SecondsSince(start), ResidentMiB(), HeapInUseMiB()});
    if (samples.back().seconds - printed >= 10) {
      printed = samples.back().seconds;
      std::printf("%6.0f s  %8lld images  %7.0f s of video  resident %6.1f "
                  "MiB  heap in use %6.1f MiB\n",
                  printed, static_cast<long long>(host.frames()),
                  host.video_seconds(), samples.back().resident,
                  samples.back().heap);
      std::fflush(stdout);
    }
  }
  // The first fifth warms up. Against the fifth to the half, the second half
  // may hold no more heap (a leak or a queue without bound) and no more than
  // a little more resident memory (the allocator keeps freed pages of its
  // per-thread arenas).
  Sample middle{0, 0, 0};
  Sample late{0, 0, 0};
  for (const Sample& sample : samples) {
    if (sample.seconds < duration / 5) continue;
    Sample& highest = sample.seconds < duration / 2 ? middle : late;
    highest.resident = std::max(highest.resident, sample.resident);
    highest.heap = std::max(highest.heap, sample.heap);
  }
  ASSERT_GT(middle.resident, 0);
  ASSERT_GT(late.resident, 0);
  EXPECT_LT(late.heap - middle.heap, 1.0)
      << "heap in use grew from " << middle.heap << " to " << late.heap
      << " MiB";
  EXPECT_LT(late.resident - middle.resident, 8.0)
      << "resident memory grew from " << middle.resident << " to "
      << late.resident << " MiB";
}

// People who stand still keep one track each, which gathers an appearance
// per image until it is split after 300 s of video: the heap grows for that
// long, then falls back, and never grows beyond it.
TEST(AutoFramingMemoryTest, StillPeopleKeepBoundedTracks) {
  constexpr double kTrackSplitSeconds = 300;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(testing::DemoClipOptions(), nullptr, nullptr));
  FastHost host(*lumo, /*still=*/true);
  ASSERT_TRUE(host.ready());
  double first_span = 0;
  double later_spans = 0;
  double printed = -1e9;
  while (host.video_seconds() < 2.5 * kTrackSplitSeconds) {
    ASSERT_TRUE(host.SendRound(0));
    const double heap = HeapInUseMiB();
    double& highest =
        host.video_seconds() <= kTrackSplitSeconds ? first_span : later_spans;
    highest = std::max(highest, heap);
    if (host.video_seconds() - printed >= 30) {
      printed = host.video_seconds();
      std::printf("%7.0f s of video  resident %6.1f MiB  heap in use %6.1f "
                  "MiB\n",
                  printed, ResidentMiB(), heap);
      std::fflush(stdout);
    }
  }
  // Rounds end at other points of the two spans: a tenth of slack.
  EXPECT_LT(later_spans, 1.1 * first_span)
      << "heap in use grew from " << first_span << " to " << later_spans
      << " MiB";
}

}  // namespace
}  // namespace lumo
