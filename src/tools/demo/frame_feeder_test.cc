#include "tools/demo/frame_feeder.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace demo {
namespace {

using ::testing::ElementsAreArray;

// Records the calls the feeder makes, as "P<t>", "W" and "N<t>"; the call
// named by `fail` returns false.
class CallLog : public lumo::AutoFramingLumo {
 public:
  bool Initialize(const Options&, Client*, const std::string*) override {
    return true;
  }
  bool NotifyFrame(int64_t timestamp) override {
    return Record(absl::StrCat("N", timestamp));
  }
  bool ProcessFrame(int64_t timestamp, const uint8_t*, int32_t) override {
    return Record(absl::StrCat("P", timestamp));
  }
  bool SetTargetCropWindow(int64_t, int32_t, int32_t, int32_t,
                           int32_t) override {
    return Record("S");
  }
  bool Wait() override { return Record("W"); }

  std::vector<std::string> calls;
  std::string fail;

 private:
  bool Record(std::string call) {
    calls.push_back(call);
    return call != fail;
  }
};

// Feeds `frames` frames, a detection image on every `detect_every`-th.
std::vector<std::string> Feed(CallLog& log, int frames, int detect_every) {
  const uint8_t pixels[1] = {};
  for (int frame = 0; frame < frames; ++frame) {
    if (!FeedFrame(log, frame, frame % detect_every == 0 ? pixels : nullptr,
                   1)) {
      break;
    }
  }
  return log.calls;
}

// Each detection image is framed before its tick: a Wait comes between
// them, and every frame's tick follows its own image.
TEST(FrameFeederTest, WaitsBetweenEachImageAndItsTick) {
  struct Case {
    int frames;
    int detect_every;
    std::vector<std::string> want;
  };
  for (const Case& c : {
           Case{3, 1, {"P0", "W", "N0", "P1", "W", "N1", "P2", "W", "N2"}},
           Case{5, 2, {"P0", "W", "N0", "N1", "P2", "W", "N2", "N3", "P4",
                       "W", "N4"}},
       }) {
    CallLog log;
    EXPECT_THAT(Feed(log, c.frames, c.detect_every), ElementsAreArray(c.want))
        << c.frames << " frames, detect every " << c.detect_every;
  }
}

// A refused call ends the frame and the feed.
TEST(FrameFeederTest, StopsAtTheFirstFailedCall) {
  struct Case {
    const char* fail;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{"P1", {"P0", "W", "N0", "P1"}},
                        Case{"W", {"P0", "W"}},
                        Case{"N0", {"P0", "W", "N0"}}}) {
    CallLog log;
    log.fail = c.fail;
    EXPECT_THAT(Feed(log, 3, 1), ElementsAreArray(c.want)) << c.fail;
  }
}

}  // namespace
}  // namespace demo
