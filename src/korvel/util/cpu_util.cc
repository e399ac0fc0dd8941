/*
 * Finds the cores with the lowest or highest maximum clock frequency by reading one file per core,
 * whose path comes from a flag pattern. GetCpuMaxFrequency reads and parses one core's file.
 * InferCoreIds collects every core that reports a value, sorts them by frequency and keeps those
 * tied with the extreme value. Cores whose file is missing or unreadable are simply left out.
 */
#include "korvel/util/cpu_util.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/substitute.h"

VANTOR_FLAG(std::string, system_cpu_max_freq_file,
            "/sys/devices/system/cpu/cpu$0/cpufreq/cpuinfo_max_freq",
            "The file pattern for CPU max frequencies, where $0 will be "
            "replaced with the CPU id.");

namespace korvel {
namespace {

// Fails with InvalidArgument when the pattern has no "$0", NotFound when the file cannot be
// opened, and InvalidArgument when the text is not a base-10 unsigned number.
absl::StatusOr<uint64_t> GetCpuMaxFrequency(int cpu) {
  const std::string pattern = FLAGS_system_cpu_max_freq_file.Get();
  if (!absl::StrContains(pattern, "$0")) {
    return absl::InvalidArgumentError(
        absl::StrCat("Invalid frequency file: ", pattern));
  }
  const std::string path = absl::Substitute(pattern, cpu);
  std::ifstream file(path);
  if (!file.is_open()) {
    return absl::NotFoundError(absl::StrCat("Couldn't read ", path));
  }
  // Only the first line is read, up to 63 characters. An empty file leaves the zeroed buffer
  // empty, which then fails to parse.
  char line[64] = {};
  file.getline(line, sizeof(line));
  uint64_t frequency = 0;
  if (!absl::numbers_internal::safe_strtou64_base(line, &frequency, 10)) {
    return absl::InvalidArgumentError(
        absl::StrCat("Invalid frequency: ", line));
  }
  return frequency;
}

std::set<int> InferCoreIds(bool lower) {
  // sysconf returns -1 on error, so a non-positive count gives no preference.
  if (NumCPUCores() <= 0) return {};
  std::vector<std::pair<int, uint64_t>> cores;
  for (int cpu = 0; cpu < NumCPUCores(); ++cpu) {
    absl::StatusOr<uint64_t> frequency = GetCpuMaxFrequency(cpu);
    if (frequency.ok()) cores.emplace_back(cpu, *frequency);
  }
  if (cores.empty()) return {};
  std::sort(cores.begin(), cores.end(), [lower](const auto& a, const auto& b) {
    return lower ? a.second < b.second : a.second > b.second;
  });
  // Example: with {0:1800000, 1:2400000, 2:1800000} and lower=true, core 1 sorts last. The
  // reference is 1800000, so cores 0 and 2 are kept and the loop stops at 1.
  const uint64_t reference = cores.front().second;
  std::set<int> result;
  for (const auto& [cpu, frequency] : cores) {
    if (lower ? frequency > reference : frequency < reference) break;
    result.insert(cpu);
  }
  // When every reporting core ties with the reference, there is no lower or higher group, so no
  // preference is reported.
  if (result.size() == cores.size()) return {};
  return result;
}

}  // namespace

int NumCPUCores() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

std::set<int> InferLowerCoreIds() { return InferCoreIds(/*lower=*/true); }

std::set<int> InferHigherCoreIds() { return InferCoreIds(/*lower=*/false); }

}  // namespace korvel
