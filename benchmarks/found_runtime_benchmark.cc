// Runtime-support hot spots beside a peer built from abseil or protobuf:
// making and annotating errors, varint coding and printf appending. The
// ratio ours/peer is printed after the runs.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "benchmark/benchmark.h"
#include "google/protobuf/io/coded_stream.h"
#include "peer_ratio_reporter.h"
#include "strings/stringprintf.h"
#include "util/coding/varint.h"
#include "util/task/status.h"
#include "util/task/status_builder.h"

namespace {

// ++i changes the message each iteration, so neither side can reuse a formatted string.
void OursMakeError(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    absl::Status s = util::InvalidArgumentErrorBuilder(KV_LOC) << "bad " << ++i;
    benchmark::DoNotOptimize(s);
  }
}

void PeerMakeError(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    absl::Status s = absl::InvalidArgumentError(absl::StrCat("bad ", ++i));
    benchmark::DoNotOptimize(s);
  }
}

// The base error is built outside the loop, so only the annotation is timed.
void OursAnnotate(benchmark::State& state) {
  const absl::Status base = absl::NotFoundError("no such stream");
  for (auto _ : state) {
    absl::Status s = util::Annotate(base, "while wiring node 3");
    benchmark::DoNotOptimize(s);
  }
}

void PeerAnnotate(benchmark::State& state) {
  const absl::Status base = absl::NotFoundError("no such stream");
  for (auto _ : state) {
    // The peer keeps the base code and joins the message and the note with "; ".
    absl::Status s(base.code(),
                   absl::StrCat(base.message(), "; ", "while wiring node 3"));
    benchmark::DoNotOptimize(s);
  }
}

// The vector is heap-allocated and never destroyed, which avoids exit-time destructor order. The
// values cover every varint length from 1 byte (1, 127) through 2 (128, 300), 3 (16384) and 4 (1
// << 21) to 5 bytes (1 << 28, 0xffffffff).
const std::vector<uint32_t>& VarintValues() {
  static const auto* values = new std::vector<uint32_t>{
      1, 127, 128, 300, 16384, 1u << 21, 1u << 28, 0xffffffff};
  return *values;
}

void OursVarint(benchmark::State& state) {
  // The buffer holds the eight values at the longest 32-bit encoding each, so encoding cannot
  // overrun it.
  char buf[Varint::kMax32 * 8];
  for (auto _ : state) {
    char* p = buf;
    for (uint32_t v : VarintValues()) p = Varint::Encode32(p, v);
    const char* q = buf;
    uint32_t sum = 0, v;
    // Decoding stops at p, the end of what was just written. Summing the values keeps the round
    // trip from being optimized away.
    while (q < p) {
      q = Varint::Parse32(q, &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void PeerVarint(benchmark::State& state) {
  uint8_t buf[Varint::kMax32 * 8];
  using google::protobuf::io::CodedInputStream;
  using google::protobuf::io::CodedOutputStream;
  for (auto _ : state) {
    uint8_t* p = buf;
    for (uint32_t v : VarintValues()) {
      p = CodedOutputStream::WriteVarint32ToArray(v, p);
    }
    // The stream is bounded to the written length, so ReadVarint32 fails exactly at the end and
    // ends the loop.
    CodedInputStream in(buf, static_cast<int>(p - buf));
    uint32_t sum = 0, v;
    while (in.ReadVarint32(&v)) sum += v;
    benchmark::DoNotOptimize(sum);
  }
}

void OursAppendF(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh string each iteration makes its allocation part of the measured cost.
    std::string s;
    StringAppendF(&s, "E %d %s %lld\n", 42, "stream", 1234567890123LL);
    benchmark::DoNotOptimize(s);
  }
}

void PeerAppendF(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    absl::StrAppendFormat(&s, "E %d %s %lld\n", 42, "stream", 1234567890123LL);
    benchmark::DoNotOptimize(s);
  }
}

// The shared suffix after "ours/" and "peer/" pairs each case with its counterpart for the ratio.
BENCHMARK(OursMakeError)->Name("ours/MakeError");
BENCHMARK(PeerMakeError)->Name("peer/MakeError");
BENCHMARK(OursAnnotate)->Name("ours/Annotate");
BENCHMARK(PeerAnnotate)->Name("peer/Annotate");
BENCHMARK(OursVarint)->Name("ours/Varint");
BENCHMARK(PeerVarint)->Name("peer/Varint");
BENCHMARK(OursAppendF)->Name("ours/AppendF");
BENCHMARK(PeerAppendF)->Name("peer/AppendF");

}  // namespace

int main(int argc, char** argv) {
  // "ours" names the prefix of the cases whose times are divided by their peer's.
  return benchmarks::RunBenchmarksWithPeerRatios(argc, argv, "ours");
}
