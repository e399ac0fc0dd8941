/*
 * Tests the two legacy config rewrites on configs parsed from text. ConvertExternalInputs should
 * move each deprecated external_input and external_output list into the matching side-packet
 * field, and fail with an internal error when one entry sets both forms. ConvertPacketFactories
 * should turn each packet factory into a wrapper packet generator placed ahead of the existing
 * generators. Each test parses its own config, runs one conversion and checks the resulting
 * fields.
 */
#include "research/ostrel/framework/tool/legacy_config_conversion.h"

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/packet_factory_wrapper_generator.pb.h"

namespace ostrel {
namespace tool {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A text that does not parse is recorded as a test failure that shows the text, but the config is
// still returned, so the calling test goes on running.
CalculatorGraphConfig Parse(const std::string& text) {
  CalculatorGraphConfig config;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config))
      << text;
  return config;
}

// Uses one entry of each of the four kinds. Node, generator and status handler carry repeated
// lists, so the order "x", "y" must survive the move. The factory's output is a single field, so
// its value is compared directly and has_external_output is checked instead of a size.
TEST(ConvertExternalInputsTest, MovesEveryDeprecatedList) {
  CalculatorGraphConfig config = Parse(R"pb(
    node { calculator: "A" external_input: "x" external_input: "y" }
    packet_generator {
      packet_generator: "G"
      external_input: "p"
      external_output: "q"
    }
    packet_factory { packet_factory: "F" external_output: "f" }
    status_handler { status_handler: "S" external_input: "s" }
  )pb");
  ASSERT_TRUE(ConvertExternalInputs(&config).ok());
  EXPECT_THAT(config.node(0).input_side_packet(), ElementsAre("x", "y"));
  EXPECT_EQ(config.node(0).external_input_size(), 0);
  EXPECT_THAT(config.packet_generator(0).input_side_packet(), ElementsAre("p"));
  EXPECT_THAT(config.packet_generator(0).output_side_packet(),
              ElementsAre("q"));
  EXPECT_EQ(config.packet_generator(0).external_input_size(), 0);
  EXPECT_EQ(config.packet_generator(0).external_output_size(), 0);
  EXPECT_EQ(config.packet_factory(0).output_side_packet(), "f");
  EXPECT_FALSE(config.packet_factory(0).has_external_output());
  EXPECT_THAT(config.status_handler(0).input_side_packet(), ElementsAre("s"));
  EXPECT_EQ(config.status_handler(0).external_input_size(), 0);
}

// Each case sets both forms on one entry. The expected message names the entry kind and the field
// pair, and the status code must be kInternal.
TEST(ConvertExternalInputsTest, BothFormsFail) {
  struct Case {
    const char* config;
    const char* message;
  };
  const Case cases[] = {
      {R"pb(node { external_input: "x" input_side_packet: "y" })pb",
       "A Calculator may only use input_side_packet or the DEPRECATED "
       "external_input, not both."},
      {R"pb(packet_generator { external_input: "x" input_side_packet: "y" })pb",
       "A PacketGenerator may only use input_side_packet or the DEPRECATED "
       "external_input, not both."},
      {R"pb(packet_generator { external_output: "x" output_side_packet: "y" })pb",
       "A PacketGenerator may only use output_side_packet or the DEPRECATED "
       "external_output, not both."},
      // Presence counts, not emptiness.
      {R"pb(packet_factory { external_output: "x" output_side_packet: "" })pb",
       "A PacketFactory may only use output_side_packet or the DEPRECATED "
       "external_output, not both."},
      {R"pb(status_handler { external_input: "x" input_side_packet: "y" })pb",
       "A StatusHandler may only use input_side_packet or the DEPRECATED "
       "external_input, not both."},
  };
  // Each case gets a freshly parsed config, so an entry converted in one case cannot affect the
  // next.
  for (const Case& c : cases) {
    CalculatorGraphConfig config = Parse(c.config);
    absl::Status status = ConvertExternalInputs(&config);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << c.config;
    EXPECT_THAT(status.message(), HasSubstr(c.message));
  }
}

// Two factories, only the first with options, come before two generators. The graph package "pkg"
// must reach every wrapper.
TEST(ConvertPacketFactoriesTest, WrappersComeFirstInFactoryOrder) {
  CalculatorGraphConfig config = Parse(R"pb(
    package: "pkg"
    packet_factory {
      packet_factory: "F1"
      output_side_packet: "f1"
      options {}
    }
    packet_factory { packet_factory: "F2" output_side_packet: "f2" }
    packet_generator { packet_generator: "G1" }
    packet_generator { packet_generator: "G2" }
  )pb");
  ASSERT_TRUE(ConvertPacketFactories(&config).ok());
  EXPECT_EQ(config.packet_factory_size(), 0);
  std::vector<std::string> generators;
  for (const auto& generator : config.packet_generator()) {
    generators.push_back(generator.packet_generator());
  }
  EXPECT_THAT(generators,
              ElementsAre("PacketFactoryWrapperGenerator",
                          "PacketFactoryWrapperGenerator", "G1", "G2"));
  // The first two generators are the wrappers, in factory order. Wrapper i outputs factory i's
  // side packet, takes no input side packets, and records the package and the factory's type.
  for (int i = 0; i < 2; ++i) {
    const PacketGeneratorConfig& wrapper = config.packet_generator(i);
    EXPECT_THAT(wrapper.output_side_packet(),
                ElementsAre(i == 0 ? "f1" : "f2"));
    EXPECT_EQ(wrapper.input_side_packet_size(), 0);
    const auto& options =
        wrapper.options().GetExtension(PacketFactoryWrapperGeneratorOptions::ext);
    EXPECT_EQ(options.package(), "pkg");
    EXPECT_EQ(options.type(), i == 0 ? "F1" : "F2");
    // Only a factory with options passes them on.
    EXPECT_EQ(options.has_options(), i == 0);
  }
}

}  // namespace
}  // namespace tool
}  // namespace ostrel
