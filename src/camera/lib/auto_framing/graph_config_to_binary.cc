// Build tool: reads a graph configuration in protobuf text form and writes
// it in binary form, fields in field-number order.
//
//   graph_config_to_binary input.pbtxt output.binarypb

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator.pb.h"

// Exit codes: 2 for wrong arguments, 1 for unreadable or unparsable input, failed serialisation or
// failed write, 0 on success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input.pbtxt output.binarypb\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  ostrel::CalculatorGraphConfig config;
  // Testing the stream catches an input file that could not be opened, which would otherwise read
  // as empty text and parse as an empty configuration.
  if (!in || !google::protobuf::TextFormat::ParseFromString(text, &config)) {
    std::fprintf(stderr, "cannot parse %s\n", argv[1]);
    return 1;
  }
  std::string binary;
  {
    // The scope destroys the coded and string streams, flushing their bytes into `binary` before
    // it is written; deterministic mode fixes the order of map entries so equal input gives equal
    // output.
    google::protobuf::io::StringOutputStream stream(&binary);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    if (!config.SerializeToCodedStream(&coded)) return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << binary;
  return out ? 0 : 1;
}
