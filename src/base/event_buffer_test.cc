/*
 * Checks that the ring keeps only the newest entries in both dump orders, that Add copies its text
 * while AddFormat formats at dump time, and that Clear empties the ring. It also checks that a
 * global buffer can be installed, dumped newest first and logged by the failure handler.
 */
#include "base/event_buffer.h"

#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/process_state.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The texts of the dumped entries, in dump order.
std::vector<std::string> Texts(const std::string& dump) {
  std::vector<std::string> texts;
  for (absl::string_view line : absl::StrSplit(dump, '\n', absl::SkipEmpty())) {
    if (!absl::StartsWith(line, "E ")) continue;
    // Searches from index 2 for the space after the stamp; the rest of the line is the entry text.
    const size_t space = line.find(' ', 2);
    texts.emplace_back(line.substr(space + 1));
  }
  return texts;
}

TEST(EventBufferTest, KeepsTheNewestEntries) {
  EventBuffer buffer(4);
  // Six events into four slots overwrite events 1 and 2.
  for (int i = 1; i <= 6; ++i) buffer.AddFormat("event %d", i);
  std::string reversed;
  buffer.DumpLastN(&reversed, 4, /*reverse=*/true);
  EXPECT_THAT(reversed, StartsWith("Cycles/Sec: "));
  EXPECT_THAT(Texts(reversed),
              ElementsAre("event 6", "event 5", "event 4", "event 3"));
  std::string ordered;
  buffer.DumpLastN(&ordered, 2, /*reverse=*/false);
  EXPECT_THAT(Texts(ordered), ElementsAre("event 5", "event 6"));
}

TEST(EventBufferTest, OwnedTextsAndClear) {
  EventBuffer buffer(3);
  std::string text = "copied";
  buffer.Add(text);
  text = "changed";
  buffer.AddFormat("%d+%d", 1, 2);
  std::string dump;
  // An n of 10 is cut to the 3 slots, and the unused slot is skipped.
  buffer.DumpLastN(&dump, 10, false);
  EXPECT_THAT(Texts(dump), ElementsAre("copied", "1+2"));
  buffer.Clear();
  dump.clear();
  buffer.DumpLastN(&dump, 10, false);
  EXPECT_THAT(Texts(dump), ElementsAre());
}

TEST(EventBufferTest, GlobalBuffer) {
  // Expects no global buffer yet, since event_buffer_size defaults to 0.
  EXPECT_EQ(ShowGlobalEventbufferReverse(), "(no event buffer)");
  testing::internal::CaptureStderr();
  InitEventBuffer(2);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("New global event buffer: 2 entries"));
  GlobalEventBuffer()->Add("first");
  GlobalEventBuffer()->Add("second");
  EXPECT_THAT(Texts(ShowGlobalEventbufferReverse()),
              ElementsAre("second", "first"));
  testing::internal::CaptureStderr();
  FailureHandlerDumpGlobalEventbuf(FailureContext(), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Global EventBuffer:\n"));
}

}  // namespace
