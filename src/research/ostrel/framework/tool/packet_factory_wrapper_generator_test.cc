/*
 * Tests the wrapper through the generator registry, using a test factory registered as
 * "IntFactory". A good run declares and then creates an int, an unknown name fails with NotFound,
 * factory failures are prefixed with the factory and method name, and each registry lookup yields
 * its own object. A static flag makes the factory fail, and the fixture clears it before each
 * test.
 */
#include "research/ostrel/framework/tool/packet_factory_wrapper_generator.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_factory_wrapper_generator.pb.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/packet_type.h"
#include "research/ostrel/framework/packet_factory.h"

namespace ostrel {
namespace {

using ::korvel::internal::StaticAccessToGenerator;
using ::korvel::internal::StaticAccessToGeneratorRegistry;
using ::testing::HasSubstr;

// Makes an int packet; fails when its options say so.
class IntFactory {
 public:
  // This flag is shared by every test through the static methods. SetUp clears it, so a test that
  // sets it cannot affect later tests.
  static bool fail;
  static absl::Status FillExpectations(const PacketFactoryOptions& options,
                                       korvel::PacketType* output) {
    if (fail) return absl::InvalidArgumentError("no types today");
    output->Set<int>();
    return absl::OkStatus();
  }
  static absl::Status CreatePacket(const PacketFactoryOptions& options,
                                   korvel::Packet* output) {
    // 42 is the value that RunsTheNamedFactory expects to read back from the output.
    if (fail) return absl::InvalidArgumentError("no packets today");
    *output = korvel::MakePacket<int>(42);
    return absl::OkStatus();
  }
};
bool IntFactory::fail = false;
REGISTER_PACKET_FACTORY(IntFactory);

// Only the type is set and the package is left unset, so the lookup uses the bare registered name.
PacketGeneratorOptions WrapperOptions(const std::string& type) {
  PacketGeneratorOptions options;
  options.MutableExtension(PacketFactoryWrapperGeneratorOptions::ext)
      ->set_type(type);
  return options;
}

// Each call asks the registry for a new access object; EveryLookupMakesItsOwnObject relies on
// this.
std::unique_ptr<StaticAccessToGenerator> Wrapper() {
  auto access = StaticAccessToGeneratorRegistry::CreateByName(
      "PacketFactoryWrapperGenerator");
  EXPECT_TRUE(access.ok()) << access.status();
  return std::move(access).value();
}

// The sets are sized for no inputs and exactly one output, matching the wrapper, which touches
// only output index 0.
class PacketFactoryWrapperGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { IntFactory::fail = false; }
  korvel::PacketTypeSet inputs_{0};
  korvel::PacketTypeSet output_types_{1};
  korvel::PacketSet input_packets_{0};
  korvel::PacketSet outputs_{1};
};

TEST_F(PacketFactoryWrapperGeneratorTest, RunsTheNamedFactory) {
  auto wrapper = Wrapper();
  ASSERT_TRUE(wrapper
                  ->FillExpectations(WrapperOptions("IntFactory"), &inputs_,
                                     &output_types_)
                  .ok());
  // After FillExpectations, the factory has fixed the output to the exact type int.
  EXPECT_TRUE(output_types_.Index(0).IsExactType());
  ASSERT_TRUE(
      wrapper->Generate(WrapperOptions("IntFactory"), input_packets_, &outputs_)
          .ok());
  EXPECT_EQ(outputs_.Index(0).Get<int>(), 42);
}

// The code stays the registry's kNotFound. The message keeps the registry's own text and also
// carries the wrapper's added text.
TEST_F(PacketFactoryWrapperGeneratorTest, UnknownFactory) {
  absl::Status status = Wrapper()->FillExpectations(
      WrapperOptions("NoSuchFactory"), &inputs_, &output_types_);
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_THAT(status.message(),
              HasSubstr("No registered object with name: NoSuchFactory"));
  EXPECT_THAT(status.message(),
              HasSubstr("Unable to find PacketFactory \"NoSuchFactory\""));
  status = Wrapper()->Generate(WrapperOptions("NoSuchFactory"), input_packets_,
                               &outputs_);
  EXPECT_THAT(status.message(),
              HasSubstr("Unable to find PacketFactory \"NoSuchFactory\""));
}

// The factory's kInvalidArgument code passes through unchanged, with "<type>::<method>() failed: "
// in front of the factory's own message.
TEST_F(PacketFactoryWrapperGeneratorTest, FactoryFailuresNameTheFactory) {
  IntFactory::fail = true;
  absl::Status status = Wrapper()->FillExpectations(WrapperOptions("IntFactory"),
                                                    &inputs_, &output_types_);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(),
            "IntFactory::FillExpectations() failed: no types today");
  status = Wrapper()->Generate(WrapperOptions("IntFactory"), input_packets_,
                               &outputs_);
  EXPECT_EQ(status.message(), "IntFactory::CreatePacket() failed: no packets today");
}

// Two lookups return different objects, and destroying the first leaves the second usable.
TEST_F(PacketFactoryWrapperGeneratorTest, EveryLookupMakesItsOwnObject) {
  auto first = Wrapper();
  auto second = Wrapper();
  EXPECT_NE(first.get(), second.get());
  first.reset();
  EXPECT_TRUE(second
                  ->FillExpectations(WrapperOptions("IntFactory"), &inputs_,
                                     &output_types_)
                  .ok());
}

}  // namespace
}  // namespace ostrel
