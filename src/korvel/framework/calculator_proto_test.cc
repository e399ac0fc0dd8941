// The graph configuration schema in text and wire form.

#include <string>

#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/port/parse_text_proto.h"
#include "korvel/framework/packet_factory_wrapper_generator.pb.h"
#include "korvel/framework/testdata/test_options.pb.h"
#include "korvel/framework/thread_pool_executor.pb.h"

namespace ostrel {
namespace {

using ::google::protobuf::TextFormat;
using ::google::protobuf::util::MessageDifferencer;
using ::testing::HasSubstr;

// Every field of the schema, option extensions in brackets included.
constexpr char kEveryField[] = R"pb(
  node {
    name: "first"
    calculator: "quillon.FramerCalculator"
    input_stream: "IN:0:in_a"
    output_stream: "out"
    input_side_packet: "SIDE:side"
    output_side_packet: "made"
    options {
      merge_fields: true
      [ostrel.testing.FirstTestOptions.ext] { value: 3 label: "l" }
    }
    node_options {
      [type.googleapis.com/ostrel.testing.AnyOnlyTestOptions] { count: 4 }
    }
    source_layer: 1
    buffer_size_hint: 2
    input_stream_handler {
      input_stream_handler: "FixedSizeInputStreamHandler"
      options {}
    }
    output_stream_handler {
      output_stream_handler: "InOrderOutputStreamHandler"
      input_side_packet: "osh_side"
      options {}
    }
    input_stream_info { tag_index: "IN:0" back_edge: true }
    executor: "worker"
    profiler_config { enable_profiler: true }
    max_in_flight: 3
    option_value: "value:options/value"
    external_input: "old_side"
  }
  packet_factory {
    packet_factory: "CallbackPacketFactory"
    output_side_packet: "callback"
    options {}
    external_output: "old_callback"
  }
  packet_generator {
    packet_generator: "quillon.QuillonGenerator"
    input_side_packet: "RESET:reset"
    output_side_packet: "TRACKER:tracker"
    options {
      merge_fields: false
      [ostrel.PacketFactoryWrapperGeneratorOptions.ext] {
        package: "p"
        type: "T"
        options {}
      }
    }
    external_input: "old_in"
    external_output: "old_out"
  }
  num_threads: 4
  status_handler {
    status_handler: "Handler"
    input_side_packet: "status_side"
    options {}
    external_input: "old_status_side"
  }
  input_stream: "VIDEO:video"
  max_queue_size: 100
  input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
  output_stream_handler { output_stream_handler: "InOrderOutputStreamHandler" }
  executor {
    name: "worker"
    type: "ThreadPoolExecutor"
    options {
      [ostrel.ThreadPoolExecutorOptions.ext] {
        num_threads: 2
        stack_size: 65536
        nice_priority_level: -1
        require_processor_performance: HIGH
        thread_name_prefix: "w"
      }
    }
  }
  output_stream: "out"
  input_side_packet: "reset"
  output_side_packet: "made"
  profiler_config {
    histogram_interval_size_usec: 1
    num_histogram_intervals: 2
    enable_input_output_latency: true
    enable_profiler: true
    enable_stream_latency: true
    use_packet_timestamp_for_added_packet: true
    trace_log_capacity: 7
    trace_event_types_disabled: 1
    trace_event_types_disabled: 2
    trace_log_path: "/tmp/trace"
    trace_log_count: 10
    trace_log_interval_usec: 11
    trace_log_margin_usec: 12
    trace_log_duration_events: true
    trace_log_interval_count: 14
    trace_log_disabled: true
    trace_enabled: true
    trace_log_instant_events: true
    calculator_filter: ".*"
  }
  package: "quillon"
  type: "GraphType"
  report_deadlock: true
  options {}
  graph_options {
    [type.googleapis.com/ostrel.testing.AnyOnlyTestOptions] { count: 1 }
  }
)pb";

// Uses EXPECT_TRUE rather than ASSERT_TRUE, so a parse failure is recorded but the test keeps
// going and works on whatever the parser left in the config.
CalculatorGraphConfig Parse(const std::string& text) {
  CalculatorGraphConfig config;
  EXPECT_TRUE(TextFormat::ParseFromString(text, &config));
  return config;
}

// Sends the all-fields config through the text printer and back, then through the binary wire
// form. MessageDifferencer::Equals compares field by field, extensions included. On failure the
// printed text is streamed out, so you can see which field went missing.
TEST(CalculatorProtoTest, EveryFieldParsesAndPrintsBack) {
  CalculatorGraphConfig config = Parse(kEveryField);
  std::string printed;
  ASSERT_TRUE(TextFormat::PrintToString(config, &printed));
  CalculatorGraphConfig reparsed = Parse(printed);
  EXPECT_TRUE(MessageDifferencer::Equals(config, reparsed)) << printed;

  // Wire form round trip too.
  CalculatorGraphConfig from_wire;
  // SerializeAsString followed by ParseFromString checks that the binary encoding keeps every
  // field, including the bracketed extensions and the Any-typed node_options and graph_options
  // payloads.
  ASSERT_TRUE(from_wire.ParseFromString(config.SerializeAsString()));
  EXPECT_TRUE(MessageDifferencer::Equals(config, from_wire));

  // Equality after reparsing does not show how the fields were written. These substring checks pin
  // the printed form: extensions appear in bracket syntax, Any payloads appear under their type
  // URL, and external_input, graph_options and report_deadlock are printed rather than dropped.
  for (const char* text :
       {"[ostrel.testing.FirstTestOptions.ext]",
        "[ostrel.ThreadPoolExecutorOptions.ext]",
        "[ostrel.PacketFactoryWrapperGeneratorOptions.ext]",
        "type.googleapis.com/ostrel.testing.AnyOnlyTestOptions",
        "external_input: \"old_side\"", "graph_options", "report_deadlock"}) {
    EXPECT_THAT(printed, HasSubstr(text));
  }
}

// Reads values back through typed accessors. This shows the extensions were parsed into their own
// message types: value 3, num_threads 2, the HIGH enum value and type "T".
TEST(CalculatorProtoTest, FieldValuesAndNumbers) {
  CalculatorGraphConfig config = Parse(kEveryField);
  const CalculatorGraphConfig::Node& node = config.node(0);
  EXPECT_EQ(node.options().GetExtension(testing::FirstTestOptions::ext).value(),
            3);
  EXPECT_TRUE(node.input_stream_info(0).back_edge());
  const ThreadPoolExecutorOptions& pool =
      config.executor(0).options().GetExtension(ThreadPoolExecutorOptions::ext);
  EXPECT_EQ(pool.num_threads(), 2);
  EXPECT_EQ(pool.require_processor_performance(),
            ThreadPoolExecutorOptions::HIGH);
  EXPECT_EQ(config.packet_generator(0)
                .options()
                .GetExtension(PacketFactoryWrapperGeneratorOptions::ext)
                .type(),
            "T");

  // Field numbers decide the wire encoding, so a renumbered field would no longer read existing
  // binary configs even though text configs would still parse. Example: options must stay at 1001
  // and graph_options at 1002.
  const google::protobuf::Descriptor* graph = CalculatorGraphConfig::descriptor();
  struct Case {
    const char* field;
    int number;
  };
  for (const Case& c : {Case{"node", 1}, Case{"packet_factory", 6},
                        Case{"num_threads", 8}, Case{"max_queue_size", 11},
                        Case{"executor", 14}, Case{"package", 19},
                        Case{"report_deadlock", 21}, Case{"options", 1001},
                        Case{"graph_options", 1002}}) {
    // ASSERT_NE stops this test before the next line dereferences a null descriptor for a missing
    // field. Streaming c.field names the case that failed.
    ASSERT_NE(graph->FindFieldByName(c.field), nullptr) << c.field;
    EXPECT_EQ(graph->FindFieldByName(c.field)->number(), c.number) << c.field;
  }
  // The Node message's external_input number is checked separately, since the loop above only
  // looks up graph-level fields.
  EXPECT_EQ(CalculatorGraphConfig::Node::descriptor()
                ->FindFieldByName("external_input")
                ->number(),
            1005);
}

// An explicit zero for num_threads and max_queue_size must serialize to the same bytes as an empty
// config. On the wire, a zero scalar therefore cannot be told apart from one that was never set.
TEST(CalculatorProtoTest, ZeroScalarIsTheSameAsAbsent) {
  CalculatorGraphConfig zero = Parse("num_threads: 0 max_queue_size: 0");
  EXPECT_EQ(zero.SerializeAsString(), CalculatorGraphConfig().SerializeAsString());
}

// An empty handler submessage still counts as present (has_input_stream_handler is true). Its name
// fields read back as the schema defaults, "DefaultInputStreamHandler" and
// "InOrderOutputStreamHandler". An unset node options message reports absent, and merge_fields
// defaults to true.
TEST(CalculatorProtoTest, HandlerDefaults) {
  CalculatorGraphConfig config = Parse(R"pb(
    node { input_stream_handler {} output_stream_handler {} }
  )pb");
  EXPECT_TRUE(config.node(0).has_input_stream_handler());
  EXPECT_EQ(config.node(0).input_stream_handler().input_stream_handler(),
            "DefaultInputStreamHandler");
  EXPECT_EQ(config.node(0).output_stream_handler().output_stream_handler(),
            "InOrderOutputStreamHandler");
  EXPECT_FALSE(config.node(0).has_options());
  EXPECT_TRUE(PacketGeneratorOptions().merge_fields());
}

// ParseTextProtoOrDie returns the parsed message when the text is valid. The non-dying
// ParseTextProto reports failure through its return value.
TEST(ParseTextProtoTest, ParsesOrDies) {
  CalculatorGraphConfig config =
      korvel::ParseTextProtoOrDie<CalculatorGraphConfig>(
          R"pb(input_stream: "in" node { calculator: "C" input_stream: "in" })pb");
  EXPECT_EQ(config.node(0).calculator(), "C");
  // "node {" leaves a brace unclosed, so parsing fails and false comes back instead of a crash.
  EXPECT_FALSE(korvel::ParseTextProto("node {", &config));
  // "nodes" is not a field of the schema, so the dying variant aborts. The death message must
  // contain the checked expression, with its parentheses escaped because EXPECT_DEATH treats the
  // pattern as a regular expression.
  EXPECT_DEATH(korvel::ParseTextProtoOrDie<CalculatorGraphConfig>("nodes {}"),
               "ParseTextProto\\(input, &result\\)");
}

}  // namespace
}  // namespace ostrel
