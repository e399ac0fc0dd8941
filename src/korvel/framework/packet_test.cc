/*
 * Tests Packet, a handle that shares one payload between copies and carries its own timestamp. At
 * gives a handle with a new timestamp over the same payload, the payload is destroyed with its
 * last handle, and mutable access is granted only to a sole holder. Further cases cover debug and
 * registered type names, type validation errors, adopted pointers and protobuf payloads. They also
 * cover fatal misuse and the type registry's rules for registering one type twice.
 */
#include "korvel/framework/packet.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_options.pb.h"
#include "korvel/framework/stream_handler.pb.h"
#include "korvel/framework/testing/log_capture.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Registered under a test name without serialization functions. The registry tests below
// re-register it and rely on this first registration.
struct Registered {
  int value = 0;
};
KORVEL_REGISTER_TYPE(::korvel::Registered, "::test::Registered", nullptr,
                     nullptr);

// Counts destructions of its payload.
struct Tracked {
  explicit Tracked(int* deletions) : deletions(deletions) {}
  ~Tracked() { ++*deletions; }
  int* deletions;
};

// At copies the handle: the original keeps timestamp 10, the copy gets 20, and both Get calls
// return the same string address.
TEST(PacketTest, AtSharesPayloadAndKeepsOriginalTimestamp) {
  Packet first = MakePacket<std::string>("payload").At(Timestamp(10));
  Packet second = first.At(Timestamp(20));
  EXPECT_EQ(first.Timestamp(), Timestamp(10));
  EXPECT_EQ(second.Timestamp(), Timestamp(20));
  EXPECT_EQ(&first.Get<std::string>(), &second.Get<std::string>());
  EXPECT_EQ(second.Get<std::string>(), "payload");
}

// At on an rvalue moves the handle instead of copying it. The payload address is unchanged and the
// source is left empty.
TEST(PacketTest, AtOnExpiringPacketReusesHandle) {
  Packet original = MakePacket<int>(3);
  const int* payload = &original.Get<int>();
  Packet moved = std::move(original).At(Timestamp(1));
  EXPECT_EQ(&moved.Get<int>(), payload);
  EXPECT_TRUE(original.IsEmpty());  // NOLINT: moved from on purpose.
}

// Three handles share one payload: a, its retimed copy b, and c copied from b. deletions stays 0
// until a, the last handle, goes out of scope.
TEST(PacketTest, PayloadLivesUntilLastCopy) {
  int deletions = 0;
  {
    Packet a = MakePacket<Tracked>(&deletions);
    {
      Packet b = a.At(Timestamp(5));
      Packet c = b;
    }
    EXPECT_EQ(deletions, 0);
  }
  EXPECT_EQ(deletions, 1);
}

// Any other handle, whether a plain copy or an At copy, makes GetMutableIfUnshared return null.
// Once those copies are gone, the sole handle gets the same payload address it reads through Get.
TEST(PacketTest, MutablePayloadOnlyWhileUnshared) {
  Packet packet = MakePacket<std::string>("payload").At(Timestamp(1));
  {
    const Packet copy = packet;
    const Packet moved_in_time = packet.At(Timestamp(2));
    EXPECT_EQ(packet.GetMutableIfUnshared<std::string>(), nullptr);
  }
  {
    Packet copy = packet;
    EXPECT_EQ(copy.GetMutableIfUnshared<std::string>(), nullptr);
  }
  std::string* payload = packet.GetMutableIfUnshared<std::string>();
  ASSERT_EQ(payload, &packet.Get<std::string>());
  *payload = "changed";
  EXPECT_EQ(packet.Get<std::string>(), "changed");
  // A handle moved on takes the only reference with it.
  Packet next = std::move(packet).At(Timestamp(3));
  EXPECT_EQ(next.GetMutableIfUnshared<std::string>(), payload);
}

// GetMutableOrRemake rewrites in place when the packet is the payload's only holder. When the
// payload is shared or the packet is empty, it installs the value the callback makes. In the
// shared case the callback reads the old payload, giving "old remade", while the other handle
// still sees "old". The timestamp survives in all three cases.
TEST(PacketTest, RemakesOnlyASharedOrEmptyPayload) {
  struct Case {
    const char* name;
    bool empty;
    bool shared;
    std::string want;  // The payload to rewrite.
  };
  for (const Case& c : {Case{"unshared", false, false, "old"},
                        Case{"shared", false, true, "old remade"},
                        Case{"empty", true, false, "remade"}}) {
    Packet packet;
    if (!c.empty) packet = MakePacket<std::string>("old").At(Timestamp(7));
    // In the shared case `other` holds the second reference, which forces a new payload.
    const Packet other = c.shared ? packet : Packet();
    const std::string* before = c.empty ? nullptr : &packet.Get<std::string>();
    const Timestamp timestamp = packet.Timestamp();
    std::string* payload = packet.GetMutableOrRemake<std::string>([&] {
      return c.empty ? std::string("remade")
                     : packet.Get<std::string>() + " remade";
    });
    EXPECT_EQ(*payload, c.want) << c.name;
    EXPECT_EQ(payload, &packet.Get<std::string>()) << c.name;
    // Only the unshared case keeps the old address.
    EXPECT_EQ(payload == before, !c.shared && !c.empty) << c.name;
    EXPECT_EQ(packet.Timestamp(), timestamp) << c.name;
    // The new payload is the packet's own: the next call rewrites it in place.
    *payload = "rewritten";
    EXPECT_EQ(packet.GetMutableIfUnshared<std::string>(), payload) << c.name;
    if (c.shared) EXPECT_EQ(other.Get<std::string>(), "old");
  }
}

// A newly made packet has no timestamp yet. An empty packet reports Unset, the type name "{empty}"
// and no registered name.
TEST(PacketTest, MadePacketIsUnsetAndEmptyPacketIsEmpty) {
  EXPECT_EQ(MakePacket<int>(1).Timestamp(), Timestamp::Unset());
  Packet empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.Timestamp(), Timestamp::Unset());
  EXPECT_EQ(empty.DebugTypeName(), "{empty}");
  EXPECT_EQ(empty.RegisteredTypeName(), "");
}

// DebugString prints the timestamp and either the type's registered name or "no data". An
// unregistered type such as int still has a debug name but no registered name.
TEST(PacketTest, DebugStrings) {
  EXPECT_EQ(Packet().At(Timestamp(5)).DebugString(),
            "ostrel::Packet with timestamp: 5 and no data");
  EXPECT_EQ(MakePacket<Registered>().At(Timestamp::PreStream()).DebugString(),
            "ostrel::Packet with timestamp: Timestamp::PreStream() and type: "
            "::test::Registered");
  EXPECT_EQ(MakePacket<int>(1).DebugTypeName(), "int");
  EXPECT_EQ(MakePacket<int>(1).RegisteredTypeName(), "");
  EXPECT_EQ(MakePacket<Timestamp>(Timestamp(1)).RegisteredTypeName(),
            "::ostrel::Timestamp");
}

// Each case pairs a packet with a requested type and the expected code and message. A mismatch is
// InvalidArgument naming both types, using registered names where they exist, while an empty
// packet is Internal.
TEST(PacketTest, ValidateAsType) {
  struct Case {
    Packet packet;
    TypeId type;
    absl::StatusCode code;
    const char* message;
  };
  for (const Case& c : {
           Case{MakePacket<int>(1), kTypeId<int>, absl::StatusCode::kOk, ""},
           Case{MakePacket<bool>(true), kTypeId<int>,
                absl::StatusCode::kInvalidArgument,
                "The Packet stores \"bool\", but \"int\" was requested."},
           Case{MakePacket<Registered>(), kTypeId<int>,
                absl::StatusCode::kInvalidArgument,
                "The Packet stores \"::test::Registered\", but \"int\" was "
                "requested."},
           Case{Packet(), kTypeId<Registered>, absl::StatusCode::kInternal,
                "Expected a Packet of type: ::test::Registered, but received "
                "an empty Packet."},
       }) {
    absl::Status status = c.packet.ValidateAsType(c.type);
    // The message is streamed with the code check so a failure shows which case failed.
    EXPECT_EQ(status.code(), c.code) << c.message;
    EXPECT_EQ(status.message(), c.message);
  }
}

// Adopt and AdoptAsUniquePtr both take ownership of a raw pointer. The second stores it as a
// unique_ptr, which GetFromUniquePtr unwraps. Both objects are deleted once the packets go out of
// scope.
TEST(PacketTest, AdoptedObjects) {
  int deletions = 0;
  {
    Packet adopted = Adopt(new Tracked(&deletions));
    Packet unique = AdoptAsUniquePtr(new Tracked(&deletions));
    Tracked* owned = GetFromUniquePtr<Tracked>(unique);
    EXPECT_EQ(owned->deletions, &deletions);
    EXPECT_EQ(unique.GetTypeId(), kTypeId<std::unique_ptr<Tracked>>);
  }
  EXPECT_EQ(deletions, 2);
}

// GetProtoMessageLite exposes a message payload through the lite base class.
// GetVectorOfProtoMessageLitePtrs yields pointers to the stored vector's own elements, and an int
// payload gives InvalidArgument.
TEST(PacketTest, ProtoMessagePayloads) {
  ostrel::InputStreamHandlerConfig config;
  config.set_input_stream_handler("ImmediateInputStreamHandler");
  Packet message = MakePacket<ostrel::InputStreamHandlerConfig>(config);
  EXPECT_EQ(message.GetProtoMessageLite().GetTypeName(),
            "ostrel.InputStreamHandlerConfig");

  std::vector<ostrel::InputStreamHandlerConfig> configs(2, config);
  Packet vector =
      MakePacket<std::vector<ostrel::InputStreamHandlerConfig>>(configs);
  absl::StatusOr<std::vector<const google::protobuf::MessageLite*>> elements =
      vector.GetVectorOfProtoMessageLitePtrs();
  ASSERT_TRUE(elements.ok());
  EXPECT_EQ(elements->size(), 2);
  EXPECT_EQ((*elements)[1],
            &vector.Get<std::vector<ostrel::InputStreamHandlerConfig>>()[1]);

  absl::Status not_vector =
      MakePacket<int>(1).GetVectorOfProtoMessageLitePtrs().status();
  EXPECT_EQ(not_vector.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(not_vector.message(),
            "The Packet stores \"int\"which is not convertible to "
            "vector<proto_ns::MessageLite*>.");
}

TEST(PacketTest, MessageTypesAreRegisteredByFullName) {
  // Any holder of a message type registers the type by its full name.
  (void)MakePacket<ostrel::CalculatorOptions>();
  // The lookup uses the proto full name, with dots, not the registered C++ type string.
  absl::StatusOr<std::unique_ptr<packet_internal::HolderBase>> holder =
      packet_internal::MessageHolderRegistry::CreateByName(
          "ostrel.CalculatorOptions");
  ASSERT_TRUE(holder.ok()) << holder.status();
  EXPECT_EQ((*holder)->GetTypeId(), kTypeId<ostrel::CalculatorOptions>);
  // Create wraps the released holder into a packet, which here holds a default-valued message.
  Packet packet = packet_internal::Create(holder->release());
  EXPECT_FALSE(packet.Get<ostrel::CalculatorOptions>().merge_fields());
}

// All of these abort with the messages matched here: Get on a wrong or empty packet, Adopt of
// null, GetTypeId on an empty packet, and GetMutableIfUnshared with the wrong type.
TEST(PacketDeathTest, GetOfWrongOrEmptyPacketIsFatal) {
  EXPECT_DEATH(MakePacket<bool>(true).Get<int>(),
               "Packet::Get\\(\\) failed: The Packet stores \"bool\", but "
               "\"int\" was requested.");
  EXPECT_DEATH(Packet().Get<int>(),
               "Packet::Get\\(\\) failed: Expected a Packet of type: int");
  EXPECT_DEATH(Adopt<int>(nullptr), "ptr != nullptr");
  EXPECT_DEATH(Packet().GetTypeId(), "holder_");
  EXPECT_DEATH(MakePacket<bool>(true).GetMutableIfUnshared<int>(),
               "Packet::Get\\(\\) failed: The Packet stores \"bool\"");
}

// A second registration with the same name and id but no serialization functions is ignored, with
// a log line. The first registration keeps its name and type id.
TEST(TypeRegistryTest, RepeatedRegistrationKeepsFirstAndLogs) {
  testing::LogCapture sink;
  type_map_internal::TypeRegistration again(kTypeId<Registered>,
                                            "::test::Registered", nullptr,
                                            nullptr, "some/file.cc", 7);
  EXPECT_EQ(OstrelTypeStringOrDemangled(kTypeId<Registered>),
            "::test::Registered");
  ASSERT_FALSE(sink.lines().empty());
  // The log shows the file as some/file:line7, without its extension.
  EXPECT_THAT(sink.lines()[0],
              HasSubstr("Ignore ostrel type registration of type "
                        "::test::Registered at some/file:line7, since type "
                        "has been registered with serialization functions at "
                        "korvel/framework/packet_test:line"));
  const OstrelTypeData* data = OstrelTypeDataFromName("::test::Registered");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->type_id, kTypeId<Registered>);
}

struct Serializable {};
KORVEL_REGISTER_TYPE(::korvel::Serializable, "::test::Serializable", nullptr,
                     nullptr);

// A plain registration may be replaced once by one that adds both serialization functions, with a
// log line. The stored serialize function is then the new one, and a third registration with
// functions is fatal.
TEST(TypeRegistryTest, SerializationFunctionsReplaceAPlainRegistration) {
  testing::LogCapture sink;
  SerializeFn serialize = [](const packet_internal::HolderBase&,
                             std::string* out) {
    *out = "serialized";
    return absl::OkStatus();
  };
  DeserializeFn deserialize = [](const std::string&,
                                 std::unique_ptr<packet_internal::HolderBase>*) {
    return absl::OkStatus();
  };
  type_map_internal::TypeRegistration redo(kTypeId<Serializable>,
                                           "::test::Serializable", serialize,
                                           deserialize, "other/place.cc", 3);
  ASSERT_FALSE(sink.lines().empty());
  EXPECT_THAT(sink.lines()[0],
              HasSubstr("Redo ostrel type registration of type "
                        "::test::Serializable with serialization function at "
                        "other/place:line3. It was registered at "
                        "korvel/framework/packet_test:line"));
  const OstrelTypeData* data = OstrelTypeDataFromName("::test::Serializable");
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(data->serialize_fn);
  std::string out;
  ASSERT_TRUE(data->serialize_fn(
      *packet_internal::GetHolder(MakePacket<Serializable>()), &out).ok());
  EXPECT_EQ(out, "serialized");
  EXPECT_DEATH(type_map_internal::TypeRegistration(
                   kTypeId<Serializable>, "::test::Serializable", serialize,
                   deserialize, "third.cc", 9),
               "Attempting to redefine serialization functions of type "
               "::test::Serializable, that have been defined at "
               "other/place:line3, at third:line9");
}

// Packet and standard containers of it have built-in names with no spaces after commas. An
// unregistered type falls back to its demangled C++ name.
TEST(TypeRegistryTest, BuiltInNames) {
  EXPECT_EQ(OstrelTypeStringOrDemangled<Packet>(), "::ostrel::Packet");
  EXPECT_EQ(OstrelTypeStringOrDemangled<std::vector<Packet>>(),
            "::std::vector<::ostrel::Packet>");
  EXPECT_EQ((OstrelTypeStringOrDemangled<std::pair<Packet, Packet>>()),
            "::std::pair<::ostrel::Packet,::ostrel::Packet>");
  EXPECT_EQ((OstrelTypeStringOrDemangled<std::map<std::string, Packet>>()),
            "::std::map<std::string,::ostrel::Packet>");
  EXPECT_EQ(OstrelTypeStringOrDemangled<Tracked>(), "korvel::(anonymous namespace)::Tracked");
}

// A registration is fatal in three cases: its name is already bound to another id, its id already
// has another name, or only one of the two serialization functions is given.
TEST(TypeRegistryDeathTest, ConflictsAreFatal) {
  EXPECT_DEATH(type_map_internal::TypeRegistration(
                   kTypeId<int>, "::test::Registered", nullptr, nullptr,
                   "x.cc", 1),
               "Found inconsistent type ids");
  EXPECT_DEATH(type_map_internal::TypeRegistration(
                   kTypeId<Registered>, "::test::Other", nullptr, nullptr,
                   "x.cc", 1),
               "Found inconsistent type strings \\(::test::Registered vs "
               "::test::Other\\)");
  SerializeFn serialize = [](const packet_internal::HolderBase&,
                             std::string*) { return absl::OkStatus(); };
  EXPECT_DEATH(type_map_internal::TypeRegistration(
                   kTypeId<Registered>, "::test::Registered", serialize,
                   nullptr, "x.cc", 1),
               "Invalid ostrel type registration at x:line1. Serialization "
               "functions should be provided at the same time.");
}

}  // namespace
}  // namespace korvel
