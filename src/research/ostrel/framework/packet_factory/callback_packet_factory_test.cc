/*
 * Tests the callback factory by looking it up in the registry by name. Each test registers a
 * container with CallbackPointerRegistry, passes its pointer text in the options, and runs the
 * created callback directly. The registration objects keep the containers registered for the scope
 * of the test.
 */
#include "research/ostrel/framework/packet_factory/callback_packet_factory.h"

#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/callback_pointer_registry.h"
#include "research/ostrel/framework/packet_factory.h"
#include "research/ostrel/framework/packet_factory/callback_packet_factory.pb.h"
#include "util/callback/callback.h"

namespace ostrel {
namespace {

using korvel::CallbackPointerRegistry;
using korvel::MakePacket;
using korvel::Packet;
using korvel::Timestamp;
using PacketCallback = Callback1<const Packet&>;

// Builds options whose factory extension holds the given kind and pointer text.
PacketFactoryOptions Options(CallbackPacketFactoryOptions::PointerType type,
                             const std::string& pointer) {
  PacketFactoryOptions options;
  auto* ext = options.MutableExtension(CallbackPacketFactoryOptions::ext);
  ext->set_type(type);
  ext->set_pointer(pointer);
  return options;
}

// Creates a fresh access object for each call. value() does not return normally if the name is not
// registered.
std::unique_ptr<internal::StaticAccessToFactory> Factory() {
  return internal::StaticAccessToFactoryRegistry::CreateByName(
             "CallbackPacketFactory")
      .value();
}

// Formats an address as "%p" text, giving text that names a real but unregistered object.
std::string AddressText(const void* address) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", address);
  return text;
}

// An UNKNOWN kind is refused with the FillExpectations message. A valid kind must declare a type
// that a null unique_ptr to the callback satisfies.
TEST(CallbackPacketFactoryTest, FillExpectations) {
  korvel::PacketType type;
  EXPECT_EQ(Factory()
                ->FillExpectations(Options(CallbackPacketFactoryOptions::UNKNOWN, ""),
                                   &type)
                .message(),
            "Invalid type of callback to produce.");
  ASSERT_TRUE(Factory()
                  ->FillExpectations(
                      Options(CallbackPacketFactoryOptions::VECTOR_PACKET, ""),
                      &type)
                  .ok());
  // A null unique_ptr of the declared type is enough to check what the factory declared.
  EXPECT_TRUE(
      type.Validate(korvel::AdoptAsUniquePtr<PacketCallback>(nullptr)).ok());
}

TEST(CallbackPacketFactoryTest, VectorCallbackAppendsEveryPacket) {
  std::vector<Packet> dump;
  auto registration = CallbackPointerRegistry::Register(&dump);
  Packet output;
  ASSERT_TRUE(Factory()
                  ->CreatePacket(Options(CallbackPacketFactoryOptions::VECTOR_PACKET,
                                         registration.pointer_text()),
                                 &output)
                  .ok());
  // The packet still owns the callback; this pointer is only borrowed for the test.
  PacketCallback* callback = korvel::GetFromUniquePtr<PacketCallback>(output);
  // Permanent callbacks are repeatable, which lets one callback receive a whole stream.
  EXPECT_TRUE(callback->IsRepeatable());
  for (int i = 0; i < 3; ++i) {
    callback->Run(MakePacket<int>(i).At(Timestamp(i)));
  }
  // All three packets arrive, in the order they were run, regardless of timestamp.
  ASSERT_EQ(dump.size(), 3);
  EXPECT_EQ(dump[2].Get<int>(), 2);
}

TEST(CallbackPacketFactoryTest, PostStreamCallbackKeepsOnlyPostStreamPacket) {
  Packet target = MakePacket<int>(-1);
  auto registration = CallbackPointerRegistry::Register(&target);
  Packet output;
  ASSERT_TRUE(
      Factory()
          ->CreatePacket(Options(CallbackPacketFactoryOptions::POST_STREAM_PACKET,
                                 registration.pointer_text()),
                         &output)
          .ok());
  PacketCallback* callback = korvel::GetFromUniquePtr<PacketCallback>(output);
  // A packet at an ordinary timestamp leaves the target at its initial -1.
  callback->Run(MakePacket<int>(1).At(Timestamp(5)));
  EXPECT_EQ(target.Get<int>(), -1);
  // Only the PostStream packet replaces the target's value.
  callback->Run(MakePacket<int>(2).At(Timestamp::PostStream()));
  EXPECT_EQ(target.Get<int>(), 2);
}

// Every case must fail with the registry's InvalidArgument error and leave output empty.
TEST(CallbackPacketFactoryTest, RefusedPointers) {
  std::vector<Packet> registered_vector;
  auto vector_registration = CallbackPointerRegistry::Register(&registered_vector);
  std::vector<Packet> unregistered_vector;
  Packet unregistered_packet;
  std::string released_text;
  {
    // The registration object is destroyed at the end of this block, so its text names an address
    // that is no longer registered.
    std::vector<Packet> gone;
    released_text = CallbackPointerRegistry::Register(&gone).pointer_text();
  }
  struct Case {
    CallbackPacketFactoryOptions::PointerType type;
    std::string pointer;
  };
  // The cases cover empty text, text that does not parse as an address, an unregistered address, a
  // released registration, and a target registered as the wrong kind.
  for (const Case& c : {
           Case{CallbackPacketFactoryOptions::VECTOR_PACKET, ""},
           Case{CallbackPacketFactoryOptions::VECTOR_PACKET, "abc"},
           Case{CallbackPacketFactoryOptions::VECTOR_PACKET, "not a pointer"},
           Case{CallbackPacketFactoryOptions::VECTOR_PACKET,
                AddressText(&unregistered_vector)},
           Case{CallbackPacketFactoryOptions::VECTOR_PACKET, released_text},
           // Registered, but as the other kind of target.
           Case{CallbackPacketFactoryOptions::POST_STREAM_PACKET,
                vector_registration.pointer_text()},
           Case{CallbackPacketFactoryOptions::POST_STREAM_PACKET,
                AddressText(&unregistered_packet)},
       }) {
    Packet output;
    absl::Status status = Factory()->CreatePacket(Options(c.type, c.pointer),
                                                  &output);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.pointer;
    EXPECT_EQ(status.message(), "Stored pointer value in options is invalid.")
        << c.pointer;
    // Output stays empty because CreatePacket returns before assigning it.
    EXPECT_TRUE(output.IsEmpty());
  }
}

// A valid pointer with the UNKNOWN kind reaches CreatePacket's default branch, whose message
// differs from FillExpectations'.
TEST(CallbackPacketFactoryTest, UnknownTypeCannotDump) {
  std::vector<Packet> dump;
  auto registration = CallbackPointerRegistry::Register(&dump);
  Packet output;
  EXPECT_EQ(Factory()
                ->CreatePacket(Options(CallbackPacketFactoryOptions::UNKNOWN,
                                       registration.pointer_text()),
                               &output)
                .message(),
            "Invalid type to dump into.");
}

}  // namespace
}  // namespace ostrel
