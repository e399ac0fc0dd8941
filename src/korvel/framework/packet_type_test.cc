/*
 * Tests how PacketType names, resolves, validates and compares each kind of declaration, using
 * tables of cases. They also check how a PacketTypeSet reports missed lookups and undeclared
 * entries, that misusing the error handler is fatal, and how ValidatePacketSet treats mismatched
 * tag maps and failures of single entries.
 */
#include "korvel/framework/packet_type.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;

struct Named {};
// Gives Named the registered name "::test::Named", which the expected strings below rely on.
KORVEL_REGISTER_TYPE(::korvel::Named, "::test::Named", nullptr, nullptr);

// `.value()` assumes that every entry builds a valid tag map.
std::shared_ptr<tool::TagMap> MakeMap(const std::vector<std::string>& entries) {
  return tool::TagMap::Create(entries).value();
}

TEST(PacketTypeTest, DebugTypeNames) {
  PacketType none, exact, one_of, any, same_as;
  exact.Set<Named>();
  one_of.SetOneOf<int, Named>();
  any.SetAny();
  same_as.SetSameAs(&exact);
  EXPECT_EQ(none.DebugTypeName(), "[Undefined Type]");
  EXPECT_EQ(exact.DebugTypeName(), "::test::Named");
  EXPECT_EQ(one_of.DebugTypeName(), "OneOf<int, ::test::Named>");
  EXPECT_EQ(any.DebugTypeName(), "[Any Type]");
  EXPECT_EQ(same_as.DebugTypeName(), "[Same Type As ::test::Named]");
  EXPECT_TRUE(exact.IsExactType());
  EXPECT_TRUE(one_of.IsOneOf());
  EXPECT_TRUE(any.IsAny());
  EXPECT_FALSE(none.IsInitialized());
}

TEST(PacketTypeTest, SameAsFollowsChainAndNeverCycles) {
  PacketType a, b, c;
  b.SetSameAs(&a);
  c.SetSameAs(&b);
  // c stored a direct link to a when it was set, because b's chain was resolved at that time.
  EXPECT_EQ(c.GetSameAs(), &a);
  a.SetSameAs(&c);  // Would close a -> ... -> a.
  EXPECT_TRUE(a.IsAny());
  EXPECT_EQ(a.DebugTypeName(), "[Any Type]");
  // c still links to a, and a is now "any", so c's name nests that result.
  EXPECT_EQ(c.DebugTypeName(), "[Same Type As [Any Type]]");
  // Declaring the end later changes what the chain resolves to.
  PacketType d, e;
  // The link is made while d is still undeclared; Validate resolves it only when it is called, so
  // it sees int.
  e.SetSameAs(&d);
  d.Set<int>();
  EXPECT_TRUE(e.Validate(MakePacket<int>(1)).ok());
}

TEST(PacketTypeTest, Validate) {
  PacketType none, exact, one_of, any, same_as_none;
  exact.Set<int>();
  one_of.SetOneOf<int, float>();
  any.SetAny();
  same_as_none.SetSameAs(&none);
  struct Case {
    const PacketType* type;
    Packet packet;
    absl::StatusCode code;
    const char* message;
  };
  for (const Case& c : {
           // Each case checks both the exact code and the exact message; the message is also
           // streamed on a mismatch so the failing case can be identified.
           Case{&exact, MakePacket<int>(1), absl::StatusCode::kOk, ""},
           Case{&exact, MakePacket<bool>(true),
                absl::StatusCode::kInvalidArgument,
                "The Packet stores \"bool\", but \"int\" was requested."},
           Case{&exact, Packet(), absl::StatusCode::kInternal,
                "Expected a Packet of type: int, but received an empty "
                "Packet."},
           Case{&one_of, MakePacket<float>(1), absl::StatusCode::kOk, ""},
           Case{&one_of, MakePacket<bool>(true),
                absl::StatusCode::kInvalidArgument,
                "The Packet stores \"bool\", but one of \"int\", \"float\" was "
                "requested."},
           Case{&one_of, Packet(), absl::StatusCode::kInvalidArgument,
                "Empty packets are not allowed for type: OneOf<int, float>"},
           Case{&any, MakePacket<bool>(true), absl::StatusCode::kOk, ""},
           Case{&any, Packet(), absl::StatusCode::kInvalidArgument,
                "Empty packets are not allowed for type: [Any Type]"},
           Case{&none, MakePacket<int>(1), absl::StatusCode::kInvalidArgument,
                "Uninitialized PacketType was used for validation."},
           Case{&same_as_none, MakePacket<int>(1),
                absl::StatusCode::kInvalidArgument,
                "Uninitialized PacketType was used for validation."},
       }) {
    absl::Status status = c.type->Validate(c.packet);
    EXPECT_EQ(status.code(), c.code) << c.message;
    EXPECT_EQ(status.message(), c.message);
  }
}

TEST(PacketTypeTest, Consistency) {
  PacketType none, exact_int, exact_bool, one_of, any, same_as_int;
  exact_int.Set<int>();
  exact_bool.Set<bool>();
  one_of.SetOneOf<int, float>();
  any.SetAny();
  same_as_int.SetSameAs(&exact_int);
  struct Case {
    const PacketType* a;
    const PacketType* b;
    bool consistent;
  };
  for (const Case& c : {
           // Every pair is checked in both orders, so the table also verifies that the relation is
           // symmetric.
           Case{&exact_int, &one_of, true},
           Case{&exact_int, &exact_bool, false},
           Case{&exact_bool, &one_of, false},
           Case{&any, &exact_bool, true},
           Case{&any, &none, true},
           Case{&none, &exact_int, false},
           Case{&none, &none, false},
           Case{&same_as_int, &one_of, true},
           Case{&same_as_int, &exact_bool, false},
       }) {
    EXPECT_EQ(c.a->IsConsistentWith(*c.b), c.consistent)
        << c.a->DebugTypeName() << " vs " << c.b->DebugTypeName();
    EXPECT_EQ(c.b->IsConsistentWith(*c.a), c.consistent)
        << c.b->DebugTypeName() << " vs " << c.a->DebugTypeName();
  }
}

TEST(PacketTypeSetTest, MissingNonOptionalEntriesAreReported) {
  // Only IN exists, so the lookups for EXTRA:0, OPTIONAL:0 and EXTRA:2 all miss. OPTIONAL is
  // skipped as optional, and the two EXTRA messages appear in key order.
  PacketTypeSet types(MakeMap({"IN:in"}));
  types.Tag("IN").Set<int>();
  types.Tag("EXTRA").Set<int>();
  types.Get("OPTIONAL", 0).Set<int>().Optional();
  types.Get("EXTRA", 2).Set<int>();
  EXPECT_TRUE(types.GetErrorHandler().HasError());
  absl::Status status = ValidatePacketTypeSet(types);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(),
            "ValidatePacketTypeSet failed:\n"
            "Failed to get tag \"EXTRA\" index 0\n"
            "Failed to get tag \"EXTRA\" index 2");
}

TEST(PacketTypeSetTest, UndeclaredEntriesAreReported) {
  PacketTypeSet types(MakeMap({"a", "B:b"}));
  // Entry 0 is the untagged "a", so only B is left undeclared and gets reported.
  types.Index(0).SetAny();
  absl::Status status = ValidatePacketTypeSet(types);
  EXPECT_EQ(status.message(),
            "ValidatePacketTypeSet failed:\nTag \"B\" index 0 was not "
            "expected.");
  types.Tag("B").Set<int>();
  EXPECT_TRUE(ValidatePacketTypeSet(types).ok());
}

TEST(PacketTypeSetTest, OptionalMissOnlyIsFine) {
  PacketTypeSet types(0);
  // The only miss is optional: HasError is true, yet validation passes.
  types.Tag("MAYBE").Set<int>().Optional();
  EXPECT_TRUE(types.GetErrorHandler().HasError());
  EXPECT_TRUE(ValidatePacketTypeSet(types).ok());
}

TEST(PacketTypeSetDeathTest, HandlerMisuseIsFatal) {
  PacketTypeSet types(0);
  // This dies because no lookup has missed yet, so there is nothing to report.
  EXPECT_DEATH(types.GetErrorHandler().ErrorMessages(),
               "ErrorMessages\\(\\) can only be called if errors have "
               "occurred.");
  types.Tag("X").Set<int>();
  (void)types.GetErrorHandler().ErrorMessages();
  // After the messages were built by the first call, any new miss trips the check on
  // initialized_errors.
  EXPECT_DEATH(types.Tag("Y"), "initialized_errors");
}

TEST(ValidatePacketSetTest, TagMapsMustMatch) {
  PacketTypeSet types(MakeMap({"A:x", "y"}));
  PacketSet packets(MakeMap({"A:x"}));
  absl::Status status = ValidatePacketSet(types, packets);
  EXPECT_EQ(status.message(),
            "TagMaps do not match.  PacketTypeSet TagMap:\ny\nA:x\n\n"
            "PacketSet TagMap:\nA:x");
}

TEST(ValidatePacketSetTest, NamesMayDifferAndEachFailureIsNamed) {
  PacketTypeSet types(MakeMap({"A:x", "y"}));
  types.Tag("A").Set<int>();
  types.Index(0).Set<bool>();
  // The names differ from the type set's names, but the tags and indices match, so validation
  // proceeds and passes.
  PacketSet packets(MakeMap({"A:other", "z"}));
  packets.Tag("A") = MakePacket<int>(1);
  packets.Index(0) = MakePacket<bool>(true);
  EXPECT_TRUE(ValidatePacketSet(types, packets).ok());

  packets.Tag("A") = MakePacket<bool>(true);
  absl::Status status = ValidatePacketSet(types, packets);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(status.message(), HasSubstr("ValidatePacketSet failed:"));
  // The failure is named by the type set's name "x", and the prefix is followed by the packet's
  // own message.
  EXPECT_THAT(status.message(),
              HasSubstr("Packet \"x\" with tag \"A\" and index 0 failed "
                        "validation.  The Packet stores \"bool\", but \"int\" "
                        "was requested."));
}

}  // namespace
}  // namespace korvel
