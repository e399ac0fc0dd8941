#ifndef BENCHMARKS_PEER_RATIO_REPORTER_H_
#define BENCHMARKS_PEER_RATIO_REPORTER_H_

#include <map>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

namespace benchmarks {

// Prints the runs as the console reporter does and remembers the CPU time of
// each, so that every case named "<own>/<case>" can be set against its peer
// "peer/<case>". With repetitions the median stands for the case. Not
// thread-safe; the benchmark library calls it from one thread.
class PeerRatioReporter : public benchmark::ConsoleReporter {
 public:
  // `own` is the prefix of our side's benchmark names, e.g. "korvel".
  explicit PeerRatioReporter(std::string own);

  void ReportRuns(const std::vector<Run>& runs) override;
  // Prints "<own>/peer" CPU-time ratios of the cases run on both sides.
  void PrintRatios() const;

 private:
  const std::string own_;
  std::map<std::string, double> times_;
};

// Runs the benchmarks named on the command line with a PeerRatioReporter for
// `own`, then prints the ratios. Returns the exit code for main().
int RunBenchmarksWithPeerRatios(int argc, char** argv, std::string own);

}  // namespace benchmarks

#endif  // BENCHMARKS_PEER_RATIO_REPORTER_H_
