// One tracker update of 10 people (a person, with or without its 17 body
// keypoints, and a face each) against their 10 live tracks, with the
// detections copied or handed over, and of 10 posed people without a visible
// face, narrow (faces derived from their pose are too small) or wide; the
// same with the shipped configuration's whole history (no expiry) after 10,
// 60 and 240 seconds, where five of the people never show their face; ten
// posed people, with faces or too far away for one, and in every frame a face
// seen only then, whose dormant tracks are scored against every frame, with
// the caches warm or cleared; and the linear-assignment solver on a frame's
// matrix of 12 tracks and 6 appearances, and on a 50 x 50 one.

#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "benchmark/benchmark.h"
#include "research/quillon/framework/track/association_tracker.h"
#include "research/quillon/framework/track/testing/detection_builders.h"
#include "util/operations_research/algorithms/hungarian.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::quillon::testing::PersonAt;

constexpr int64_t kFrameUs = 100000;  // 10 detection frames per second

std::unique_ptr<Tracker> ShippedTracker() {
  TrackerConfig config = testing::ShippedTrackerConfig();
  // Bounds the tracks' history so that every iteration sees the same load.
  config.mutable_association_tracker_config()
      ->set_appearances_expiry_duration_in_track_secs(2.0);
  return *AssociationTracker::Create(config);
}

// Ten people side by side, drifting right by `frame` pixels; the first
// `faces` of them show their face. People are four times as high as wide;
// at 50 pixels wide their heads are too small for a face derived from their
// pose, at 100 they are not.
std::vector<Detection> TenPeople(int64_t time, int frame, int faces = 10,
                                 bool posed = false, int width = 100) {
  std::vector<Detection> detections;
  for (int p = 0; p < 10; ++p) {
    const int x = 10 + 125 * p + frame % 20;
    detections.push_back(
        PersonAt(time, Box(x, 100, x + width - 1, 100 + 4 * width - 1),
                 /*confidence=*/0.9, posed));
    if (p < faces) {
      detections.push_back(FaceAt(time, Box(x + 30, 110, x + 69, 149)));
    }
  }
  return detections;
}

// Arguments: whether the people are posed, how many show their face, their
// width, and whether the tracker may take the detections apart.
void BM_TrackerUpdateTenPeople(benchmark::State& state) {
  const bool posed = state.range(0) != 0;
  const int faces = static_cast<int>(state.range(1));
  const int width = static_cast<int>(state.range(2));
  const bool owned = state.range(3) != 0;
  std::unique_ptr<Tracker> tracker = ShippedTracker();
  int frame = 0;
  for (; frame < 30; ++frame) {
    tracker->Update(korvel::Timestamp(frame * kFrameUs),
                    TenPeople(frame * kFrameUs, frame, faces, posed, width))
        .IgnoreError();
  }
  int derived_faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t time = frame * kFrameUs;
    std::vector<Detection> detections =
        TenPeople(time, frame, faces, posed, width);
    ++frame;
    state.ResumeTiming();
    absl::StatusOr<std::vector<Appearance>> out =
        owned ? tracker->Update(korvel::Timestamp(time), std::move(detections))
              : tracker->Update(korvel::Timestamp(time),
                                std::as_const(detections));
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    derived_faces = 0;
    for (const Appearance& appearance : *out) {
      for (const Detection& detection : appearance.detections()) {
        derived_faces += detection.provenance().detection_source_type() ==
                         Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE;
      }
    }
    state.ResumeTiming();
  }
  state.counters["live_tracks"] =
      static_cast<double>(tracker->GetActiveTracks()->size());
  state.counters["derived_faces"] = derived_faces;
}
BENCHMARK(BM_TrackerUpdateTenPeople)
    ->ArgNames({"posed", "faces", "width", "owned"})
    ->Args({0, 10, 100, 0})
    ->Args({0, 10, 100, 1})
    ->Args({1, 10, 100, 0})
    ->Args({1, 10, 100, 1})
    ->Args({1, 0, 50, 0})
    ->Args({1, 0, 100, 0})
    ->Unit(benchmark::kMicrosecond);

// The detections handed over, as the pipeline hands them, here and below.
void BM_TrackerUpdateLongTracks(benchmark::State& state) {
  std::unique_ptr<Tracker> tracker =
      *AssociationTracker::Create(testing::ShippedTrackerConfig());
  const int history = static_cast<int>(state.range(0) * 1000000 / kFrameUs);
  int frame = 0;
  for (; frame < history; ++frame) {
    tracker->Update(korvel::Timestamp(frame * kFrameUs),
                    TenPeople(frame * kFrameUs, frame, /*faces=*/5))
        .IgnoreError();
  }
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t time = frame * kFrameUs;
    std::vector<Detection> detections = TenPeople(time, frame, 5);
    ++frame;
    state.ResumeTiming();
    absl::StatusOr<std::vector<Appearance>> out =
        tracker->Update(korvel::Timestamp(time), std::move(detections));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TrackerUpdateLongTracks)
    ->ArgName("history_s")
    ->Arg(10)
    ->Arg(60)
    ->Arg(240)
    ->Iterations(50)  // each adds a frame to the history
    ->Unit(benchmark::kMicrosecond);

// Ten posed people at 30 frames per second, with their faces or, too far
// away for a face derived from their pose, without; and in every frame a
// face seen only then, far from everyone: each opens a track that stays
// dormant for the dormancy of 1 s, so about 30 dormant tracks, with up to 30
// placeholder appearances each, are scored in every frame. Arguments:
// whether the caches are cleared between updates, and whether the people
// show their faces.
void BM_TrackerUpdateWithFleetingFaces(benchmark::State& state) {
  constexpr int64_t kFrame30Us = 33333;
  // As the pipeline runs it: without expiry, which would walk every track.
  std::unique_ptr<Tracker> tracker =
      *AssociationTracker::Create(testing::ShippedTrackerConfig());
  const bool faces = state.range(1) != 0;
  const auto frame_detections = [faces](int frame) {
    const int64_t time = frame * kFrame30Us;
    std::vector<Detection> detections =
        TenPeople(time, frame, faces ? 10 : 0, /*posed=*/true,
                  /*width=*/faces ? 100 : 50);
    const int x = 60 * (frame % 40);
    detections.push_back(FaceAt(time, Box(x, 700, x + 39, 739)));
    return detections;
  };
  int frame = 0;
  for (; frame < 90; ++frame) {
    tracker->Update(korvel::Timestamp(frame * kFrame30Us),
                    frame_detections(frame))
        .IgnoreError();
  }
  // In the pipeline the detector's work between two updates leaves the
  // tracks out of the caches.
  const bool cold = state.range(0) != 0;
  std::vector<char> eviction(cold ? 64 << 20 : 0);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Detection> detections = frame_detections(frame);
    const int64_t time = frame * kFrame30Us;
    ++frame;
    for (size_t i = 0; i < eviction.size(); i += 64) ++eviction[i];
    benchmark::ClobberMemory();
    state.ResumeTiming();
    absl::StatusOr<std::vector<Appearance>> out =
        tracker->Update(korvel::Timestamp(time), std::move(detections));
    benchmark::DoNotOptimize(out);
  }
  state.counters["active_tracks"] =
      static_cast<double>(tracker->GetActiveTracks()->size());
}
BENCHMARK(BM_TrackerUpdateWithFleetingFaces)
    ->ArgNames({"cold_caches", "faces"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// Arguments: rows and columns. Scores as a frame's: tracks against
// appearances, most pairs not overlapping at all (score 0).
void BM_MaximizeLinearAssignment(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int columns = static_cast<int>(state.range(1));
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> score(0, 1);
  std::vector<std::vector<double>> matrix(rows, std::vector<double>(columns));
  for (auto& row : matrix) {
    for (double& v : row) v = score(rng) < 0.3 ? score(rng) : 0;
  }
  for (auto _ : state) {
    absl::flat_hash_map<int, int> row_to_col;
    absl::flat_hash_map<int, int> col_to_row;
    operations_research::MaximizeLinearAssignment(matrix, &row_to_col,
                                                  &col_to_row)
        .IgnoreError();
    benchmark::DoNotOptimize(row_to_col);
  }
}
BENCHMARK(BM_MaximizeLinearAssignment)
    ->ArgNames({"rows", "columns"})
    ->Args({12, 6})
    ->Args({50, 50})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
