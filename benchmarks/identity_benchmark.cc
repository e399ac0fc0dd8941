// One update of a full identity collection: the default cap of 15 discovered
// entries with 5 exemplars each, and a frame of 3 recognised people whose
// new exemplars are weighed against every exemplar, followed by the
// clustering of all entries.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "research/quillon/framework/identify/object_collection_manager.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::AppearanceOf;
using ::quillon::testing::Direction;
using ::quillon::testing::FaceSignatureOf;
using ::quillon::testing::SignedFace;

constexpr int kIdentities = 15;

// A sighting of identity `identity`, varied by `view`; the face width
// orders new identities so that identity i gets object id i + 1.
Appearance Sighting(int identity, int view) {
  return AppearanceOf({SignedFace(
      FaceSignatureOf(Direction(identity, 16 + (identity * 7 + view) % 100, 0.95)),
      100 - identity)});
}

std::vector<ObjectInstance> Frame(const std::vector<int>& identities, int view,
                                  bool recognised) {
  std::vector<Appearance> appearances;
  std::vector<EntryInfo> infos;
  std::vector<int> groups;
  for (int identity : identities) {
    appearances.push_back(Sighting(identity, view));
    infos.emplace_back().object_id =
        recognised ? std::to_string(identity + 1) : "";
    groups.push_back(identity);
  }
  std::vector<ObjectInstance> objects;
  std::map<int, std::vector<int>> index_map;
  if (!AppearancesToObjectInstances(appearances, infos, groups, &objects,
                                    &index_map)
           .ok()) {
    std::abort();
  }
  return objects;
}

void BM_UpdateFullCollection(benchmark::State& state) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  ObjectCollection collection;
  std::vector<int> all;
  for (int i = 0; i < kIdentities; ++i) all.push_back(i);
  std::vector<int> created;
  std::vector<ObjectInstance> first = Frame(all, 0, false);
  if (!manager.UpdateCollection(0, &first, &collection, &created).ok()) {
    state.SkipWithError("first frame failed");
    return;
  }
  for (int view = 1; view <= 6; ++view) {
    std::vector<ObjectInstance> frame = Frame(all, view, true);
    if (!manager.UpdateCollection(view, &frame, &collection, &created).ok()) {
      state.SkipWithError("filling frame failed");
      return;
    }
  }
  int exemplars = 0;
  for (const auto& entry : collection.entries()) {
    exemplars += entry.object_instance().exemplars().discovered_objects_size();
  }
  state.counters["entries"] = collection.entries_size();
  state.counters["exemplars"] = exemplars;
  int view = 7;
  for (auto _ : state) {
    state.PauseTiming();
    ObjectCollection updated = collection;
    std::vector<ObjectInstance> frame = Frame({2, 7, 11}, view++, true);
    state.ResumeTiming();
    if (!manager.UpdateCollection(view, &frame, &updated, &created).ok()) {
      state.SkipWithError("update failed");
      return;
    }
    benchmark::DoNotOptimize(updated);
  }
}
BENCHMARK(BM_UpdateFullCollection)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
