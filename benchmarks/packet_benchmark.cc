// Packet creation, copy, re-stamping and typed access, each beside a peer
// built from the standard library (a shared pointer, or std::any for typed
// access); the ratio korvel/peer is printed after the runs.

#include <any>
#include <cstdint>
#include <memory>

#include "benchmark/benchmark.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/timestamp.h"
#include "korvel/framework/type_map.h"
#include "peer_ratio_reporter.h"

namespace korvel {
namespace {

// The one value carried by both sides: a single int64, so that each case measures handle and stamp
// work rather than payload copying.
struct Payload {
  int64_t value = 0;
};

}  // namespace

// Registered under the name "::bench::Payload" at korvel namespace scope, outside the anonymous
// namespaces, with both remaining arguments left null.
KORVEL_REGISTER_TYPE(::korvel::Payload, "::bench::Payload", nullptr, nullptr);

namespace {

// A payload with a timestamp, held the plain way.
struct PeerPacket {
  // Copying a PeerPacket bumps this shared_ptr's use count, which is the standard-library cost the
  // korvel handle is set against.
  std::shared_ptr<const Payload> payload;
  int64_t timestamp = 0;
};

void KorvelMake(benchmark::State& state) {
  // Incremented on every iteration, so each payload holds a different value (0, 1, 2, ...).
  int64_t i = 0;
  for (auto _ : state) {
    Packet packet = MakePacket<Payload>(Payload{i++});
    benchmark::DoNotOptimize(packet);
  }
}

void PeerMake(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    // The timestamp stays 0 because only construction is measured here.
    PeerPacket packet{std::make_shared<const Payload>(Payload{i++}), 0};
    benchmark::DoNotOptimize(packet);
  }
}

void KorvelCopy(benchmark::State& state) {
  // Both sides carry timestamp 1, so each copy includes a stamped value.
  const Packet packet = MakePacket<Payload>(Payload{1}).At(Timestamp(1));
  for (auto _ : state) {
    Packet copy = packet;
    benchmark::DoNotOptimize(copy);
  }
}

void PeerCopy(benchmark::State& state) {
  const PeerPacket packet{std::make_shared<const Payload>(Payload{1}), 1};
  for (auto _ : state) {
    PeerPacket copy = packet;
    benchmark::DoNotOptimize(copy);
  }
}

void KorvelAt(benchmark::State& state) {
  const Packet packet = MakePacket<Payload>(Payload{1});
  int64_t t = 0;
  for (auto _ : state) {
    // At on a const packet leaves the original unstamped and yields a new packet; ++t gives each
    // iteration a new, increasing stamp (1, 2, 3, ...).
    Packet stamped = packet.At(Timestamp(++t));
    benchmark::DoNotOptimize(stamped);
  }
}

void PeerAt(benchmark::State& state) {
  const PeerPacket packet{std::make_shared<const Payload>(Payload{1}), 0};
  int64_t t = 0;
  for (auto _ : state) {
    // The peer's equivalent of At on an lvalue: a full copy, then the timestamp is set.
    PeerPacket stamped = packet;
    stamped.timestamp = ++t;
    benchmark::DoNotOptimize(stamped);
  }
}

// Re-stamping an expiring packet moves the handle: no count traffic.
void KorvelAtExpiring(benchmark::State& state) {
  Packet packet = MakePacket<Payload>(Payload{1});
  int64_t t = 0;
  for (auto _ : state) {
    packet = std::move(packet).At(Timestamp(++t));
    benchmark::DoNotOptimize(packet);
  }
}

void PeerAtExpiring(benchmark::State& state) {
  PeerPacket packet{std::make_shared<const Payload>(Payload{1}), 0};
  int64_t t = 0;
  for (auto _ : state) {
    // Moving out and back in again mirrors the rvalue At: the payload pointer changes hands, and
    // its use count never changes.
    PeerPacket moved = std::move(packet);
    moved.timestamp = ++t;
    packet = std::move(moved);
    benchmark::DoNotOptimize(packet);
  }
}

void KorvelGet(benchmark::State& state) {
  const Packet packet = MakePacket<Payload>(Payload{3});
  int64_t sum = 0;
  for (auto _ : state) {
    // Hiding the packet on each pass stops the compiler from hoisting Get out of the loop.
    benchmark::DoNotOptimize(packet);
    sum += packet.Get<Payload>().value;
  }
  // Keeps the sum live so that the reads inside the loop are not dropped.
  benchmark::DoNotOptimize(sum);
}

void PeerGet(benchmark::State& state) {
  const std::any payload = Payload{3};
  int64_t sum = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(payload);
    sum += std::any_cast<const Payload&>(payload).value;
  }
  benchmark::DoNotOptimize(sum);
}

// PeerRatioReporter pairs the names "korvel/<case>" and "peer/<case>"; a case without its twin
// prints no ratio.
BENCHMARK(KorvelMake)->Name("korvel/Make");
BENCHMARK(PeerMake)->Name("peer/Make");
BENCHMARK(KorvelCopy)->Name("korvel/Copy");
BENCHMARK(PeerCopy)->Name("peer/Copy");
BENCHMARK(KorvelAt)->Name("korvel/At");
BENCHMARK(PeerAt)->Name("peer/At");
BENCHMARK(KorvelAtExpiring)->Name("korvel/AtExpiring");
BENCHMARK(PeerAtExpiring)->Name("peer/AtExpiring");
BENCHMARK(KorvelGet)->Name("korvel/Get");
BENCHMARK(PeerGet)->Name("peer/Get");

}  // namespace
}  // namespace korvel

int main(int argc, char** argv) {
  // "korvel" is the prefix that the reporter matches against the "peer/" names.
  return benchmarks::RunBenchmarksWithPeerRatios(argc, argv, "korvel");
}
