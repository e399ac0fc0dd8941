/*
 * Passes every run on to the console reporter while keeping one CPU time per benchmark name, then
 * prints own time divided by peer time for each "<own>/<case>" that has a "peer/<case>" twin.
 * RunBenchmarksWithPeerRatios fixes the order: Initialize, the runs, PrintRatios, then Shutdown.
 */
#include "peer_ratio_reporter.h"

#include <cstdio>
#include <utility>

namespace benchmarks {

PeerRatioReporter::PeerRatioReporter(std::string own) : own_(std::move(own)) {}

void PeerRatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.run_type == Run::RT_Iteration) {
      // emplace leaves an existing entry alone, so the first iteration run of a name is kept; with
      // repetitions, the later median aggregate overwrites it.
      times_.emplace(run.run_name.function_name, run.GetAdjustedCPUTime());
    } else if (run.aggregate_name == "median") {
      times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
  }
}

void PeerRatioReporter::PrintRatios() const {
  std::printf("\nratio %s/peer (CPU time)\n", own_.c_str());
  const std::string own_prefix = own_ + "/";
  for (const auto& [name, time] : times_) {
    if (name.rfind(own_prefix, 0) != 0) continue;
    const std::string case_name = name.substr(own_prefix.size());
    auto peer = times_.find("peer/" + case_name);
    // A missing or non-positive peer time is skipped, not divided by.
    if (peer == times_.end() || peer->second <= 0) continue;
    std::printf("%-12s %6.2f\n", case_name.c_str(), time / peer->second);
  }
}

int RunBenchmarksWithPeerRatios(int argc, char** argv, std::string own) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PeerRatioReporter reporter(std::move(own));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchmarks
