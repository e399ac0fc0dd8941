// The int8 face-template distance: the SSE2 kernel beside its byte-at-a-time
// reference as the peer, for template bodies of 128 values (the identity
// embedding) and 1024; the ratio fast/peer is printed after the runs.

#include <random>
#include <vector>

#include "albumen/vision/facenet/face_similarity_utils.h"
#include "benchmark/benchmark.h"
#include "peer_ratio_reporter.h"

namespace albumen_vision_facenet {
namespace {

std::vector<signed char> RandomBody(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(-128, 127);
  std::vector<signed char> body(n);
  for (signed char& b : body) b = static_cast<signed char>(byte(random));
  return body;
}

template <float (*Distance)(const signed char*, const signed char*, int)>
void RunDistance(benchmark::State& state) {
  const int n = state.range(0);
  const std::vector<signed char> a = RandomBody(n, 1);
  const std::vector<signed char> b = RandomBody(n, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Distance(a.data(), b.data(), n));
  }
  state.SetBytesProcessed(state.iterations() * 2 * n);
}

void FastDistance(benchmark::State& state) {
  RunDistance<FixedByteQuantizedDistanceFast>(state);
}
void PeerDistance(benchmark::State& state) {
  RunDistance<FixedByteQuantizedDistance>(state);
}

BENCHMARK(FastDistance)->Name("fast/distance")->Arg(128)->Arg(1024);
BENCHMARK(PeerDistance)->Name("peer/distance")->Arg(128)->Arg(1024);

}  // namespace
}  // namespace albumen_vision_facenet

int main(int argc, char** argv) {
  return benchmarks::RunBenchmarksWithPeerRatios(argc, argv, "fast");
}
