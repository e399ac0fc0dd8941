/*
 * Tests CustomFactory with fake fallback finders, which record the names they are asked for and
 * find nothing. The tests check which names reach the fallback, when the built-in data is served
 * and logged, and how the returned source reads and skips. The last test loads zones through the
 * time library itself, which shows the factory is installed.
 */
#include "base/time_zone_source.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::HasSubstr;

// Reads in chunks of 100 bytes until Read returns 0, which marks the end of the data.
std::string ReadAll(absl::time_internal::cctz::ZoneInfoSource* source) {
  std::string out;
  char buffer[100];
  while (size_t n = source->Read(buffer, sizeof(buffer))) out.append(buffer, n);
  return out;
}

TEST(TimeZoneSourceTest, CriticalZonesWhenTheSystemHasNone) {
  std::vector<std::string> asked;
  const ZoneInfoSourceFinder none = [&](const std::string& name) {
    asked.push_back(name);
    return nullptr;
  };
  struct Case {
    const char* name;
    bool found;
  };
  // The cases are the built-in name with and without "crit:", a name not in the table in both
  // forms, and a truncated built-in name, which must not match.
  for (const Case& c :
       {Case{"America/Los_Angeles", true},
        Case{"crit:America/Los_Angeles", true}, Case{"Europe/Paris", false},
        Case{"crit:Europe/Paris", false}, Case{"America/Los_Angele", false}}) {
    testing::internal::CaptureStderr();
    auto source = CustomFactory(c.name, none);
    const std::string log = testing::internal::GetCapturedStderr();
    // Even a name that will be served from the table must first be offered to the fallback,
    // unchanged.
    EXPECT_EQ(asked.back(), c.name);  // the system is asked first
    if (!c.found) {
      EXPECT_EQ(source, nullptr) << c.name;
      // A miss logs nothing, so the warning marks exactly the built-in fallbacks.
      EXPECT_EQ(log, "") << c.name;
      continue;
    }
    ASSERT_NE(source, nullptr) << c.name;
    EXPECT_THAT(log, HasSubstr("RAW: Falling back to critical "
                               "America/Los_Angeles zoneinfo data"));
    const std::string data = ReadAll(source.get());
    // Zoneinfo data starts with the "TZif" magic and then a version byte.
    EXPECT_EQ(data.substr(0, 5), "TZif2");
    EXPECT_EQ(source->Version(), "");
  }
}

// The fallback must see only the rewritten name and never "Etc/Unknown" itself.
TEST(TimeZoneSourceTest, UnknownIsServedAsGmt) {
  std::vector<std::string> asked;
  CustomFactory("Etc/Unknown", [&](const std::string& name) {
    asked.push_back(name);
    return nullptr;
  });
  EXPECT_EQ(asked, std::vector<std::string>{"Etc/GMT"});
}

TEST(TimeZoneSourceTest, SkipAndReadStopAtTheEnd) {
  testing::internal::CaptureStderr();
  auto source = CustomFactory("crit:America/Los_Angeles",
                              [](const std::string&) { return nullptr; });
  testing::internal::GetCapturedStderr();
  ASSERT_NE(source, nullptr);
  char byte;
  // Skip returns 0 on success. Skipping the 4 bytes of "TZif" leaves the version byte '2' next.
  EXPECT_EQ(source->Skip(4), 0);
  EXPECT_EQ(source->Read(&byte, 1), 1u);
  EXPECT_EQ(byte, '2');
  // Skipping far past the end also returns 0, and afterwards Read yields no bytes.
  EXPECT_EQ(source->Skip(1 << 20), 0);
  EXPECT_EQ(source->Read(&byte, 1), 0u);
}

// The finder is the time library's: zones load through it.
TEST(TimeZoneSourceTest, InstalledInTheTimeLibrary) {
  absl::TimeZone gmt, unknown;
  ASSERT_TRUE(absl::LoadTimeZone("Etc/GMT", &gmt));
  ASSERT_TRUE(absl::LoadTimeZone("Etc/Unknown", &unknown));
  const absl::Time t = absl::FromUnixSeconds(1719835200);  // 2024-07-01 12:00Z
  EXPECT_EQ(absl::ToCivilHour(t, unknown), absl::ToCivilHour(t, gmt));

  // With TZDIR pointing at a directory that does not exist, the system lookup fails and the
  // built-in data has to serve. TZDIR is unset before the ASSERT, so a failure cannot leak it into
  // other tests.
  setenv("TZDIR", "/nonexistent-zoneinfo", 1);
  absl::TimeZone la;
  testing::internal::CaptureStderr();
  const bool loaded = absl::LoadTimeZone("America/Los_Angeles", &la);
  const std::string log = testing::internal::GetCapturedStderr();
  unsetenv("TZDIR");
  ASSERT_TRUE(loaded);
  EXPECT_THAT(log, HasSubstr("Falling back to critical America/Los_Angeles"));
  // Hour 12 at GMT is hour 5 in Los Angeles at this instant, which shows the built-in data was
  // parsed.
  EXPECT_EQ(absl::ToCivilHour(t, la), absl::CivilHour(2024, 7, 1, 5));
}

}  // namespace
}  // namespace base
