/*
 * Tests the error-space layer over absl::Status. MakeStatus maps a space's own code to a canonical
 * code and, for a non-canonical space, attaches a serialized ErrorSpacePayload holding the space
 * name and the raw code. SetMessage, Annotate, SetCanonicalCode and SetErrorSpaceAndCode must
 * carry, replace or drop that payload. StatusToString prints the space name, the space's text for
 * the code, the message and any other payloads. OddSpace is a registered test space whose code 1
 * maps to canonical OK, used to probe edge cases. Payload copying, conversion to an RPC status and
 * optional stack traces are also covered.
 */
#include "util/task/status.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/task/error_space_payload.pb.h"
#include "util/task/posix_error_space.h"

namespace util {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A space whose code 1 maps to canonical OK and code 2 to NOT_FOUND.
class OddSpace : public ErrorSpaceImpl<OddSpace> {
 public:
  static absl::string_view SpaceName() { return "test::OddSpace"; }
  // Gives "odd" followed by the decimal code, e.g. "odd-7" for -7.
  static std::string String(int code) { return absl::StrCat("odd", code); }
  static absl::StatusCode CanonicalCode(int code) {
    return code == 1 ? absl::StatusCode::kOk : absl::StatusCode::kNotFound;
  }
};
// Registered during static initialization so that name lookup finds the space. An unregistered
// name yields a null space (see the StatusToString test).
const bool odd_registered = ErrorSpace::Register(&OddSpace::Get);

TEST(MakeStatusTest, GenericSpaceGivesPlainStatus) {
  // Code 3 in the canonical space is INVALID_ARGUMENT. The canonical space attaches no payload.
  const absl::Status s = MakeStatus(CanonicalErrorSpace(), 3, "bad");
  EXPECT_EQ(s, absl::InvalidArgumentError("bad"));
  EXPECT_FALSE(s.GetPayload(kErrorSpacePayloadUrl).has_value());
  // Code 0 gives OK even in a non-canonical space.
  EXPECT_TRUE(MakeStatus(PosixErrorSpace(), 0, "x").ok());
}

TEST(MakeStatusTest, PosixSpaceCarriesPayload) {
  const absl::Status s = MakeStatus(PosixErrorSpace(), ENOENT, "open a");
  EXPECT_EQ(s.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(s.message(), "open a");
  // Decodes the payload back into a space and a raw code.
  const auto sc = status_internal::ErrorSpacePayload::Retrieve(s);
  EXPECT_TRUE(sc.MatchErrorSpace(PosixErrorSpace()));
  EXPECT_EQ(sc.GetErrorSpace(), PosixErrorSpace());
  EXPECT_EQ(sc.code, ENOENT);
  // The hand-written payload is a valid ErrorSpacePayload message.
  ErrorSpacePayload parsed;
  // Parsing with the generated message shows the stored bytes are a valid ErrorSpacePayload with
  // the code and the space name.
  ASSERT_TRUE(parsed.ParseFromString(std::string(*s.GetPayload(kErrorSpacePayloadUrl))));
  EXPECT_EQ(parsed.code(), ENOENT);
  EXPECT_EQ(parsed.space(), "util::PosixErrorSpace");
  EXPECT_EQ(kErrorSpacePayloadUrl.size(), 42u);
  EXPECT_EQ(kMessageSetPayloadUrl.size(), 42u);

  // SetMessage replaces only the message. The code and the payload survive.
  const absl::Status m = SetMessage(s, "other");
  EXPECT_EQ(m.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(m.message(), "other");
  EXPECT_EQ(status_internal::ErrorSpacePayload::Retrieve(m).code, ENOENT);
  // The format is "space::text: message", where the POSIX space's text is strerror of the code.
  EXPECT_EQ(StatusToString(m),
            absl::StrCat("util::PosixErrorSpace::", strerror(ENOENT), ": other"));
}

TEST(MakeStatusTest, NegativeCodeRoundTripsThroughPayload) {
  // A negative raw code survives the payload round trip and prints as "odd-7".
  const absl::Status s = MakeStatus(OddSpace::Get(), -7, "neg");
  EXPECT_EQ(status_internal::ErrorSpacePayload::Retrieve(s).code, -7);
  EXPECT_EQ(StatusToString(s), "test::OddSpace::odd-7: neg");
}

TEST(MakeStatusTest, CanonicalOkNeverReadsAsSuccess) {
  // Code 1 maps to canonical OK, yet the status reports UNKNOWN so it still reads as an error. The
  // raw code 1 stays in the payload.
  const absl::Status s = MakeStatus(OddSpace::Get(), 1, "weird");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(status_internal::ErrorSpacePayload::Retrieve(s).code, 1);
  EXPECT_EQ(StatusToString(s), "test::OddSpace::odd1: weird");
  // Asking for the space's own mapping keeps it an error.
  absl::Status t = MakeStatus(OddSpace::Get(), 2, "n");
  // An explicit error code overrides the space's mapping.
  SetCanonicalCode(absl::StatusCode::kInternal, &t);
  EXPECT_EQ(t.code(), absl::StatusCode::kInternal);
  // Asking for OK falls back to the space's own mapping, so code 2 gives NOT_FOUND. For code 1,
  // whose mapping is OK, the status still is not ok (below).
  SetCanonicalCode(absl::StatusCode::kOk, &t);
  EXPECT_EQ(t.code(), absl::StatusCode::kNotFound);
  absl::Status u = MakeStatus(OddSpace::Get(), 1, "n");
  SetCanonicalCode(absl::StatusCode::kOk, &u);
  EXPECT_FALSE(u.ok());
}

TEST(SetCanonicalCodeTest, GenericStatusIsLeftAlone) {
  // A status without an error-space payload keeps its code.
  absl::Status s = absl::InternalError("x");
  SetCanonicalCode(absl::StatusCode::kNotFound, &s);
  EXPECT_EQ(s, absl::InternalError("x"));
}

TEST(SetErrorSpaceAndCodeTest, ReplacesSpaceKeepsOtherPayloads) {
  absl::Status s = MakeStatus(PosixErrorSpace(), EACCES, "m");
  s.SetPayload("type.googleapis.com/x.Y", absl::Cord("v"));
  // Moving to the canonical space drops the error-space payload and maps code 9 to
  // FAILED_PRECONDITION. The message and unrelated payloads are kept.
  const absl::Status g = SetErrorSpaceAndCode(s, CanonicalErrorSpace(), 9);
  EXPECT_EQ(g.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(g.message(), "m");
  EXPECT_FALSE(g.GetPayload(kErrorSpacePayloadUrl).has_value());
  EXPECT_EQ(*g.GetPayload("type.googleapis.com/x.Y"), "v");
  // Moving back into a non-canonical space attaches a payload again. Other payloads print after
  // the message as [url='value'].
  const absl::Status o = SetErrorSpaceAndCode(g, OddSpace::Get(), 2);
  EXPECT_EQ(StatusToString(o), "test::OddSpace::odd2: m [type.googleapis.com/x.Y='v']");
}

TEST(AnnotateTest, Table) {
  // Annotate rules: an empty message becomes the annotation alone; otherwise "m; a". An empty
  // annotation changes nothing, OK stays OK, and the error-space payload is kept.
  EXPECT_EQ(Annotate(absl::NotFoundError(""), "a"), absl::NotFoundError("a"));
  EXPECT_EQ(Annotate(absl::NotFoundError("m"), "a"), absl::NotFoundError("m; a"));
  EXPECT_EQ(Annotate(absl::NotFoundError("m"), ""), absl::NotFoundError("m"));
  EXPECT_TRUE(Annotate(absl::OkStatus(), "a").ok());
  const absl::Status p = Annotate(MakeStatus(PosixErrorSpace(), ENOENT, "m"), "a");
  EXPECT_EQ(p.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(p.message(), "m; a");
  EXPECT_EQ(status_internal::ErrorSpacePayload::Retrieve(p).code, ENOENT);
}

TEST(StatusToStringTest, Forms) {
  EXPECT_EQ(StatusToString(absl::OkStatus()), "OK");
  EXPECT_EQ(StatusToString(absl::InvalidArgumentError("x")),
            "generic::invalid_argument: x");
  absl::Status s = absl::InternalError("y");
  // Payload bytes print with C-style escapes inside single quotes: \x01, \' and \n.
  s.SetPayload("type.googleapis.com/a.B", absl::Cord(std::string("q\x01'\n", 4)));
  EXPECT_EQ(StatusToString(s),
            "generic::internal: y [type.googleapis.com/a.B='q\\x01\\'\\n']");
  // An unregistered space name does not fail.
  absl::Status u = absl::AbortedError("z");
  ErrorSpacePayload payload;
  payload.set_code(4);
  payload.set_space("not::Registered");
  // A hand-built payload naming an unknown space prints with the numeric code,
  // "not::Registered::4", instead of failing.
  u.SetPayload(kErrorSpacePayloadUrl, absl::Cord(payload.SerializeAsString()));
  EXPECT_EQ(StatusToString(u), "not::Registered::4: z");
  EXPECT_EQ(status_internal::ErrorSpacePayload::Retrieve(u).GetErrorSpace(), nullptr);
}

TEST(StatusToStringTest, MessageSetPayload) {
  proto2::bridge::MessageSet set;
  // A status built with an empty MessageSet reports HasPayload, while MakePayloadsSet on it yields
  // a set of zero bytes.
  const absl::Status s = MakeStatus(PosixErrorSpace(), EIO, "io", &set);
  EXPECT_TRUE(HasPayload(s));
  EXPECT_FALSE(HasPayload(absl::InternalError("x")));
  EXPECT_EQ(MakePayloadsSet(s).ByteSizeLong(), 0u);
  EXPECT_THAT(StatusToString(s), StartsWith("util::PosixErrorSpace::"));
}

TEST(StatusToStringTest, AbslToStringPrintsSpaceOfPayload) {
  const absl::Status s = MakeStatus(PosixErrorSpace(), ENOENT, "f");
  // absl's own ToString shows the error-space payload as space and code text rather than as raw
  // bytes.
  EXPECT_EQ(s.ToString(),
            absl::StrCat("NOT_FOUND: f [type.googleapis.com/util.ErrorSpacePayload="
                         "'util::PosixErrorSpace::",
                         strerror(ENOENT), "']"));
}

TEST(CopyPayloadsTest, StackTracesConcatenateFromFirst) {
  absl::Status from = absl::InternalError("a");
  from.SetPayload(kStackTracePayloadUrl, absl::Cord("F"));
  from.SetPayload("u", absl::Cord("1"));
  from.SetPayload(kErrorSpacePayloadUrl, absl::Cord("E"));
  absl::Status to = absl::InternalError("b");
  to.SetPayload(kStackTracePayloadUrl, absl::Cord("T"));
  to.SetPayload("u", absl::Cord("0"));
  // The source's stack trace goes in front of the target's ("F" + "T"). Other payloads are
  // overwritten by the source's, and the error-space payload is not copied.
  CopyPayloads(&to, from);
  EXPECT_EQ(*to.GetPayload(kStackTracePayloadUrl), "FT");
  EXPECT_EQ(*to.GetPayload("u"), "1");
  EXPECT_FALSE(to.GetPayload(kErrorSpacePayloadUrl).has_value());
}

TEST(SaveStatusAsRpcStatusTest, CodeMessageAndPayloads) {
  absl::Status s = MakeStatus(PosixErrorSpace(), ENOENT, "m");
  s.SetPayload(kStackTracePayloadUrl, absl::Cord("st"));
  const util::rpc::Status rpc = SaveStatusAsRpcStatus(s);
  // 5 is the canonical NOT_FOUND. Only the error-space payload becomes a detail; the stack trace
  // payload is left out.
  EXPECT_EQ(rpc.code(), 5);
  EXPECT_EQ(rpc.message(), "m");
  ASSERT_EQ(rpc.details_size(), 1);
  EXPECT_EQ(rpc.details(0).type_url(), kErrorSpacePayloadUrl);
}

TEST(StackTraceSavingTest, SavedTraceIsPrinted) {
  // The switch is global, so it is turned off right after the one status; the status made at the
  // end carries no trace.
  SetStatusSavesStackTrace(true);
  const absl::Status s = MakeStatus(PosixErrorSpace(), EIO, "io");
  SetStatusSavesStackTrace(false);
  const std::string text = StatusToString(s);
  // A saved trace prints after the message under "== STACK ==".
  EXPECT_THAT(text, HasSubstr(": io\n== STACK ==\n    @ 0x"));
  EXPECT_FALSE(MakeStatus(PosixErrorSpace(), EIO, "io")
                   .GetPayload(kStackTracePayloadUrl)
                   .has_value());
}

}  // namespace
}  // namespace util
