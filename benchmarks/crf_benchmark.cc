// Belief propagation on a random field like the tracker's: `people` nodes per
// frame, each with `states` states and a clear identity of its own; every
// pair of nodes in a frame joined by exclusive edges, every node joined both
// ways to every node of the `window` frames before it.
//
// BM_ForwardPass: one forward pass at the latest frame, against the number of
// frames held (the cost must stay flat: it depends on the window only).
// BM_BackwardPass: the backward pass over the whole field (linear in frames).
// BM_OnlineFrame: one frame of the operator's online work on a long video,
// from growth to output.
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "research/quillon/framework/track/crf/crf_graph.h"
#include "research/quillon/framework/track/crf/crf_operator.h"
#include "research/quillon/framework/track/crf/identity_utils.h"
#include "research/quillon/framework/track/crf/inference_utils.h"

namespace quillon {
namespace {

constexpr int kPeople = 5;
constexpr int kStates = 20;
constexpr int64_t kFrameMicros = 33333;

CrfMessage MessageBetween(const std::string& from, const std::string& to,
                          bool exclusive) {
  CrfMessage message;
  message.set_node_from_id(from);
  message.set_node_to_id(to);
  message.set_association_score(exclusive ? 0.1 : 0.8);
  message.set_is_exclusive(exclusive);
  if (!exclusive) {
    for (int i = 0; i < kStates; ++i) {
      for (int j = 0; j < kStates; ++j) {
        message.add_pairwise_potentials(i == j ? 0.0f : -2.0f);
      }
    }
  }
  return message;
}

// Adds both edges between a and b.
void Link(CrfGraph* graph, const std::string& a, const std::string& b,
          bool exclusive) {
  CHECK_OK(graph->AddEdge(a, b, MessageBetween(a, b, exclusive)).status());
  CHECK_OK(graph->AddEdge(b, a, MessageBetween(b, a, exclusive)).status());
}

// A field of `frames` frames, inferred frame by frame as the tracker would.
CrfGraph MakeField(int frames, int window,
                   const BeliefPropagationConfig& config) {
  CrfGraph graph;
  std::vector<std::vector<std::string>> ids;
  for (int f = 0; f < frames; ++f) {
    const int64_t t = f * kFrameMicros;
    ids.emplace_back();
    for (int p = 0; p < kPeople; ++p) {
      CrfNode node;
      node.mutable_appearance()->add_detections()->mutable_face_detection();
      for (int s = 0; s < kStates; ++s) {
        node.add_unary_potentials(s == p ? -0.2f : -3.0f);
      }
      const std::string id = graph.AddNode(t, node).value();
      graph.FindNodeMutable(id)->set_node_id(id);
      for (const std::string& other : ids.back()) Link(&graph, other, id, true);
      for (int back = 1; back <= window && back <= f; ++back) {
        for (const std::string& earlier : ids[f - back]) {
          Link(&graph, earlier, id, false);
        }
      }
      ids.back().push_back(id);
    }
    CHECK_OK(ForwardBeliefPropagation(t, config, &graph));
  }
  return graph;
}

void BM_ForwardPass(benchmark::State& state) {
  const int frames = state.range(0);
  const int window = state.range(1);
  const BeliefPropagationConfig config;
  CrfGraph graph = MakeField(frames, window, config);
  const int64_t latest = graph.LatestTimestamp();
  for (auto _ : state) {
    CHECK_OK(ForwardBeliefPropagation(latest, config, &graph));
  }
  CHECK_EQ(graph.NumNodes(), frames * kPeople);
  state.counters["edges"] = graph.NumEdges();
}
BENCHMARK(BM_ForwardPass)
    ->ArgNames({"frames", "window"})
    ->Args({30, 29})
    ->Args({30, 6})
    ->Args({100, 6})
    ->Args({300, 6})
    ->Unit(benchmark::kMicrosecond);

void BM_BackwardPass(benchmark::State& state) {
  const int frames = state.range(0);
  const BeliefPropagationConfig config;
  CrfGraph graph = MakeField(frames, 6, config);
  for (auto _ : state) {
    CHECK_OK(BackwardBeliefPropagation(config, &graph));
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_BackwardPass)
    ->ArgName("frames")
    ->Arg(30)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);

// One frame of the online tracker's field work with four people at 30 frames
// per second, measured after `minutes` of continuous video: growth,
// potentials and the forward pass, then the post-inference operations, track
// ids, the frame's output appearances and the object records. Time per frame,
// field size and heap in use must be the same after 1 minute and after 10.
void BM_OnlineFrame(benchmark::State& state) {
  const int minutes = state.range(0);
  CrfOperatorConfig config;
  config.mutable_appearance_associator_config()
      ->add_detection_associator_config()
      ->mutable_face_spatial_associator_config();
  std::unique_ptr<CrfOperator> op = CrfOperator::Create(config, true).value();
  ObjectCollection collection;
  for (int i = 0; i < 4; ++i) {
    ObjectCollection::Entry* entry = collection.add_entries();
    entry->set_entry_id(i);
    entry->mutable_object_instance()->set_object_id(std::to_string(i + 1));
  }
  int64_t frame = 0;
  int max_track_id = 0;
  ObjectMap objects;
  std::vector<Appearance> output;
  auto run_frame = [&] {
    const int64_t t = frame * kFrameMicros;
    std::vector<Appearance> appearances(4);
    std::vector<int> created(4, -1);
    for (int p = 0; p < 4; ++p) {
      Rect* box = appearances[p]
                      .add_detections()
                      ->mutable_face_detection()
                      ->mutable_bounding_box();
      const int x = 100 + 300 * p + static_cast<int>(frame % 60);
      box->set_x_min(x);
      box->set_x_max(x + 59);
      box->set_y_min(200);
      box->set_y_max(259);
      if (frame == 0) created[p] = p;
    }
    CHECK_OK(op->GrowCrfStructure(appearances, created, t, collection));
    CHECK_OK(op->UpdateUnaryPotentials(t, collection, false));
    CHECK_OK(op->UpdatePairwisePotentials(t, collection, true));
    CHECK_OK(op->ForwardBeliefPropagation(t));
    CHECK_OK(op->PostBeliefPropagationOperations(t, collection));
    CHECK_OK(op->MarkUntrustworthyNodes(t, collection));
    CHECK_OK(op->ComputeSpeeds(t, 2));
    CHECK_OK(op->UpdateObjectCollectionBookkeeping(t, true, {}, &collection));
    CHECK_OK(op->UpdateObjectIds(collection));
    CHECK_OK(op->AssignTrackIds(t, &max_track_id));
    CHECK_OK(op->CrfToAppearances(t, &output));
    CHECK_OK(op->UpdateObjectsOnline(t, collection, &objects));
    ++frame;
  };
  const int64_t warmup = minutes * 60 * 30;
  while (frame < warmup) run_frame();
  for (auto _ : state) run_frame();
  const CrfGraph graph = op->Graph();
  CHECK_EQ(output.size(), 4u);
  CHECK_EQ(max_track_id, 4) << "every person keeps one track";
  state.counters["nodes"] = graph.NumNodes();
  state.counters["edges"] = graph.NumEdges();
  state.counters["timestamps"] = graph.Timestamps().size();
  state.counters["heap_MiB"] = mallinfo2().uordblks / 1048576.0;
}
BENCHMARK(BM_OnlineFrame)
    ->ArgName("minutes")
    ->Arg(1)
    ->Arg(10)
    ->Iterations(900)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
