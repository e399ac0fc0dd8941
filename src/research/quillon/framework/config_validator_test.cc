/*
 * Runs ValidateConfig over text-format configurations, mostly with a passing and a failing variant
 * for each rule. For failures it checks the INTERNAL code and the condition text together with the
 * compared values. Separate tests pin the QuillonError location on interval failures and show that
 * a NaN interval fails.
 */
#include "research/quillon/framework/config_validator.h"

#include <string>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A parse error fails the test here instead of quietly validating an empty config.
QuillonConfig Config(const std::string& text) {
  QuillonConfig config;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config))
      << text;
  return config;
}

TEST(ConfigValidatorTest, Rules) {
  // An empty failure string means the config must pass. Otherwise the string must appear in the
  // message of an INTERNAL status.
  struct Case {
    const char* name;
    std::string config;
    // Empty when the configuration passes.
    std::string failure;
  };
  // An empty thumbnailer uses its default interval, which the message shows as 0.5. An embed
  // interval of 2 with no tracker passes, so the default shortest track is at least 2. The mobile
  // case is checked against the older field's 2.5, not the entry's 10.
  const Case cases[] = {
      {"empty", "", ""},
      {"shipped",
       R"pb(detector_config { mobile_ssd_detector_config {} }
            trackers_config {
              association_tracker_config { min_valid_track_length_secs: 1 }
            })pb",
       ""},
      {"thumbnail interval above the shortest track",
       R"pb(detection_analyzer_config { face_thumbnailer_config {} }
            trackers_config {
              association_tracker_config { min_valid_track_length_secs: 0.25 }
            })pb",
       "detection_analyzer_config.face_thumbnailer_config() "
       ".thumbnail_interval_secs() <= "
       "tracker_config.min_valid_track_length_secs() (0.5 vs. 0.25)"},
      {"interval within the default shortest track",
       R"pb(detection_analyzer_config {
              facenet_embedder_config { embed_interval_secs: 2 }
            })pb",
       ""},
      {"mobile attributes interval above the older tracker field",
       R"pb(detection_analyzer_config {
              face_attributes_mobile_analyzer_config {
                face_attributes_interval_secs: 3
              }
            }
            tracker_config { min_valid_track_length_secs: 2.5 }
            trackers_config {
              association_tracker_config { min_valid_track_length_secs: 10 }
            })pb",
       "(3 vs. 2.5)"},
      {"embedding from thumbnails before the thumbnailer",
       R"pb(detection_analyzer_config {
              facenet_embedder_config { use_extracted_thumbnail: true }
            }
            detection_analyzer_config { face_thumbnailer_config {} })pb",
       "found_thumbnailer_config"},
      {"embedding from thumbnails after the thumbnailer",
       R"pb(detection_analyzer_config { face_thumbnailer_config {} }
            detection_analyzer_config {
              facenet_mobile_embedder_config { use_extracted_thumbnail: true }
            })pb",
       ""},
      {"human attributes without track attributes",
       R"pb(human_analyzer_config { run_human_attribute_analyzer: true })pb",
       "human_track_analyzer_dependency"},
      {"human attributes switched off",
       R"pb(human_analyzer_config { run_human_attribute_analyzer: false })pb",
       ""},
      {"human attributes with track attributes",
       R"pb(human_analyzer_config { run_human_attribute_analyzer: true }
            track_analyzer_config { track_attribute_analyzer_config {} })pb",
       ""},
      {"two identifiers", R"pb(appearance_identifier_config {}
                               track_identifier_config {})pb",
       "!(config.has_appearance_identifier_config() && "
       "config.has_track_identifier_config())"},
      {"appearance identifier with track analyzers",
       R"pb(appearance_identifier_config {}
            track_analyzer_config { track_smoother_config {} })pb",
       "!(config.has_appearance_identifier_config() && "
       "(config.track_analyzer_config_size() > 0))"},
      {"track identifier with appearance analyzers",
       R"pb(track_identifier_config {}
            appearance_analyzer_config { appearance_smoother_config {} })pb",
       "!(config.has_track_identifier_config() && "
       "(config.appearance_analyzer_config_size() > 0))"},
      {"track identifier with the default expiry", "track_identifier_config {}",
       ""},
      {"track identifier with expiring appearances",
       R"pb(track_identifier_config {}
            trackers_config {
              association_tracker_config {
                appearances_expiry_duration_in_track_secs: 0
              }
            })pb",
       "association_tracker_config.appearances_expiry_duration_in_track_secs()"
       " < 0 (0 vs. 0)"},
  };
  for (const Case& c : cases) {
    const absl::Status status = ValidateConfig(Config(c.config));
    if (c.failure.empty()) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status;
      continue;
    }
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << c.name;
    // The condition is matched as a substring, because the message also carries location text
    // around it.
    EXPECT_THAT(std::string(status.message()), HasSubstr(c.failure)) << c.name;
  }
}

TEST(ConfigValidatorTest, IntervalFailureCarriesTheQuillonErrorLine) {
  const absl::Status status = ValidateConfig(Config(R"pb(
    detection_analyzer_config { face_thumbnailer_config {} }
    trackers_config {
      association_tracker_config { min_valid_track_length_secs: 0.25 }
    })pb"));
  // Only the path up to the colon is pinned, because the line number comes after it.
  EXPECT_THAT(std::string(status.message()),
              StartsWith("QuillonError: research/quillon/framework/"
                         "config_validator.cc:"));
  // The RET_CHECK text starts on its own line after the QuillonError location.
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("\nRET_CHECK failure ("));
}

TEST(ConfigValidatorTest, NanIntervalBreaksTheRule) {
  // Text format accepts nan. Because NaN <= x is false, the interval rule fails even though NaN is
  // not greater than the shortest track.
  EXPECT_FALSE(
      ValidateConfig(Config(R"pb(
        detection_analyzer_config {
          face_attributes_analyzer_config { face_attributes_interval_secs: nan }
        })pb"))
          .ok());
}

}  // namespace
}  // namespace quillon
