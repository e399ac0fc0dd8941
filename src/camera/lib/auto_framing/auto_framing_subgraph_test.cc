/*
 * Checks that the embedded binary copy equals the text copy reserialised deterministically, and
 * that the registry expands an AutoFramingSubgraph node into that configuration whatever streams
 * the node declares.
 */
#include "camera/lib/auto_framing/auto_framing_subgraph.h"

#include <string>

#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/subgraph.h"

namespace ostrel {
namespace {

// A parse failure fails the test but does not abort it; the partly filled config is still
// returned.
CalculatorGraphConfig EmbeddedText() {
  const lumo::FileToc* text = lumo::auto_framing_subgraph_embed_create();
  CalculatorGraphConfig config;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
      std::string(text->data, text->size), &config));
  return config;
}

// Deterministic serialisation gives equal configurations equal bytes, so comparing the strings
// compares the configurations; Trim flushes the coded stream's buffer into `bytes`, which must
// happen before the string is returned while `coded` is still alive.
std::string Deterministic(const CalculatorGraphConfig& config) {
  std::string bytes;
  google::protobuf::io::StringOutputStream stream(&bytes);
  google::protobuf::io::CodedOutputStream coded(&stream);
  coded.SetSerializationDeterministic(true);
  config.SerializeToCodedStream(&coded);
  coded.Trim();
  return bytes;
}

TEST(AutoFramingSubgraphTest, BinaryCopyHoldsTheTextConfiguration) {
  const lumo::FileToc* binary =
      lumo::auto_framing_subgraph_binarypb_embed_create();
  EXPECT_STREQ(binary->name, "auto_framing_subgraph.binarypb");
  EXPECT_EQ(binary->size, 2320u);
  EXPECT_EQ(std::string(binary->data, binary->size),
            Deterministic(EmbeddedText()));
}

TEST(AutoFramingSubgraphTest, RegisteredAndIgnoresTheNode) {
  CalculatorGraphConfig::Node node;
  node.set_calculator("AutoFramingSubgraph");
  node.add_input_stream("unrelated");
  korvel::SubgraphContext context(&node, nullptr);
  auto config = korvel::GraphRegistry::global_graph_registry.CreateByName(
      "", "AutoFramingSubgraph", &context);
  ASSERT_TRUE(config.ok()) << config.status();
  EXPECT_EQ(Deterministic(*config), Deterministic(EmbeddedText()));
  EXPECT_EQ(config->node_size(), 9);
}

}  // namespace
}  // namespace ostrel
