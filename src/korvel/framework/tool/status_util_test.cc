/*
 * Tests the status helpers. PayloadOf decodes the StatusList payload so the tests can check which
 * component errors CombinedStatus attaches, and in what order.
 */
#include "korvel/framework/tool/status_util.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/tool/status_list.pb.h"

namespace korvel {
namespace tool {
namespace {

// Returns an empty list when the payload is absent, so a missing payload shows up as a size of
// zero. A payload that does not parse fails the test.
StatusList PayloadOf(const absl::Status& status) {
  StatusList list;
  auto payload = status.GetPayload(kStatusListPayloadUrl);
  if (payload.has_value()) {
    EXPECT_TRUE(list.ParseFromString(std::string(*payload)));
  }
  return list;
}

TEST(StatusUtilTest, StatusStop) {
  EXPECT_EQ(StatusStop().code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(StatusStop().message(), "korvel::tool::StatusStop()");
  EXPECT_EQ(StatusStop(), StatusStop());
}

TEST(StatusUtilTest, IsStatusStopMatchesOnlyTheStopStatus) {
  // A stop status that carries any payload must not count as a stop.
  absl::Status with_payload = StatusStop();
  with_payload.SetPayload("x", absl::Cord("y"));
  // Each non-stop case differs from the stop status in exactly one way: OK-ness, message, code or
  // payload.
  const struct {
    absl::Status status;
    bool expected;
  } kCases[] = {
      {StatusStop(), true},
      {absl::OkStatus(), false},
      {absl::OutOfRangeError("other"), false},
      {absl::CancelledError("korvel::tool::StatusStop()"), false},
      {with_payload, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsStatusStop(c.status), c.expected) << c.status;
  }
}

TEST(StatusUtilTest, AddStatusPrefixKeepsCodeAndDropsPayloads) {
  absl::Status s = absl::NotFoundError("missing");
  s.SetPayload("x", absl::Cord("y"));
  const absl::Status p = AddStatusPrefix("In node: ", s);
  // The expected status has no payload, so equality holds only if the 'x' payload was dropped.
  EXPECT_EQ(p, absl::NotFoundError("In node: missing"));
  EXPECT_TRUE(AddStatusPrefix("x", absl::OkStatus()).ok());
}

TEST(StatusUtilTest, CombinedCodeTable) {
  struct Case {
    std::vector<absl::Status> statuses;
    absl::StatusCode want;
  };
  // Covers empty and all-OK inputs, matching codes, one error among OKs, and differing codes. The
  // last case shows that a code repeating after a mismatch still yields UNKNOWN.
  const Case cases[] = {
      {{}, absl::StatusCode::kOk},
      {{absl::OkStatus(), absl::OkStatus()}, absl::StatusCode::kOk},
      {{absl::InvalidArgumentError("a"), absl::InvalidArgumentError("b")},
       absl::StatusCode::kInvalidArgument},
      {{absl::InvalidArgumentError("a"), absl::NotFoundError("b")},
       absl::StatusCode::kUnknown},
      {{absl::OkStatus(), absl::InternalError("a"), absl::OkStatus()},
       absl::StatusCode::kInternal},
      {{absl::InternalError("a"), absl::NotFoundError("b"),
        absl::InternalError("c")},
       absl::StatusCode::kUnknown},
  };
  for (const Case& c : cases) {
    const absl::Status s = CombinedStatus("c", c.statuses);
    EXPECT_EQ(s.code(), c.want) << s;
    // An OK result must also carry no status list.
    if (c.want == absl::StatusCode::kOk) {
      EXPECT_FALSE(s.GetPayload(kStatusListPayloadUrl).has_value());
    }
  }
}

TEST(StatusUtilTest, CombinedMessageAndStatusList) {
  absl::Status second = absl::NotFoundError("m2");
  second.SetPayload("type.googleapis.com/x.Y", absl::Cord("abc"));
  // The OK status in the middle is skipped in both the message and the list, so the list holds two
  // entries.
  const absl::Status s = CombinedStatus(
      "c", {absl::InvalidArgumentError("m1"), absl::OkStatus(), second});
  EXPECT_EQ(s.message(), "c\nm1\nm2");
  const StatusList list = PayloadOf(s);
  ASSERT_EQ(list.status_size(), 2);
  // 3 and 5 are the canonical numeric codes of INVALID_ARGUMENT and NOT_FOUND. The second entry
  // keeps its source status's payload as one detail, with its type URL and bytes.
  EXPECT_EQ(list.status(0).code(), 3);
  EXPECT_EQ(list.status(0).message(), "m1");
  EXPECT_EQ(list.status(1).code(), 5);
  EXPECT_EQ(list.status(1).message(), "m2");
  ASSERT_EQ(list.status(1).details_size(), 1);
  EXPECT_EQ(list.status(1).details(0).type_url(), "type.googleapis.com/x.Y");
  EXPECT_EQ(list.status(1).details(0).value(), "abc");
}

TEST(StatusUtilTest, SetComponentStatusesWithoutErrorsAddsNothing) {
  absl::Status s = absl::InternalError("x");
  // An error status given only OK components gets no payload.
  SetComponentStatuses(&s, {absl::OkStatus()});
  EXPECT_FALSE(s.GetPayload(kStatusListPayloadUrl).has_value());
}

}  // namespace
}  // namespace tool
}  // namespace korvel
