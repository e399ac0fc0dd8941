// Fuzz target of the graph-configuration path, as a host that passes its own
// configuration text would drive it: parse, Initialize, observe every graph
// output, StartRun, one packet on every graph input, wait, destroy. Every
// stage must fail cleanly or succeed; crashes, hangs and sanitizer reports
// are bugs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "google/protobuf/io/tokenizer.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/tool/validate_name.h"

namespace {

class SilentErrorCollector : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int, google::protobuf::io::ColumnNumber,
                const std::string&) override {}
};

// The stream name of a "TAG:index:name" entry, or "" when malformed.
std::string StreamName(const std::string& entry) {
  std::string tag, name;
  int index;
  if (!korvel::tool::ParseTagIndexName(entry, &tag, &index, &name).ok()) {
    return "";
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SilentErrorCollector errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  ostrel::CalculatorGraphConfig config;
  if (!parser.ParseFromString(
          std::string(reinterpret_cast<const char*>(data), size), &config)) {
    return 0;
  }
  korvel::CalculatorGraph graph;
  if (!graph.Initialize(config).ok()) return 0;
  for (const std::string& entry : config.output_stream()) {
    graph
        .ObserveOutputStream(StreamName(entry),
                             [](const korvel::Packet&) {
                               return absl::OkStatus();
                             })
        .IgnoreError();
  }
  if (!graph.StartRun({}).ok()) return 0;
  for (const std::string& entry : config.input_stream()) {
    graph
        .AddPacketToInputStream(
            StreamName(entry),
            korvel::MakePacket<int>(1).At(korvel::Timestamp(0)))
        .IgnoreError();
  }
  graph.WaitUntilIdle().IgnoreError();
  return 0;
}
