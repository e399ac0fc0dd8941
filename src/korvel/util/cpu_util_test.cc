#include "korvel/util/cpu_util.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"

namespace korvel {
namespace {

// Writes one frequency file per entry (core id -> file content) into a fresh
// directory and points the flag at it for the life of the object.
class FrequencyFiles {
 public:
  explicit FrequencyFiles(const std::map<int, std::string>& contents) {
    dir_ = std::filesystem::temp_directory_path() /
           absl::StrCat("cpu_util_test_", getpid(), "_", counter_++);
    std::filesystem::create_directories(dir_);
    for (const auto& [cpu, text] : contents) {
      std::ofstream(dir_ / absl::StrCat("cpu", cpu)) << text;
    }
    saved_ = FLAGS_system_cpu_max_freq_file.Get();
    FLAGS_system_cpu_max_freq_file.Set((dir_ / "cpu$0").string());
  }
  ~FrequencyFiles() {
    FLAGS_system_cpu_max_freq_file.Set(saved_);
    std::filesystem::remove_all(dir_);
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::string saved_;
};

TEST(CpuUtilTest, NumCPUCoresIsOnlineProcessorCount) {
  EXPECT_EQ(NumCPUCores(), sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GT(NumCPUCores(), 0);
}

TEST(CpuUtilTest, InfersCoreSetsFromFrequencies) {
  // Cores without a file are left out, as on a machine without cpufreq. A
  // case naming a core this machine does not have is skipped.
  struct Case {
    std::map<int, std::string> files;
    std::set<int> lower;
    std::set<int> higher;
  };
  const Case cases[] = {
      {{{0, "1800000\n"}, {1, "1800000\n"}, {2, "1800000\n"}}, {}, {}},
      {{{0, "1800000\n"}, {1, "2400000\n"}, {2, "1800000\n"}}, {0, 2}, {1}},
      {{{0, "1000"}, {1, "2000"}, {2, "3000"}}, {0}, {2}},
      {{{0, "1000"}, {1, "abc"}}, {}, {}},
      {{{0, "1000"}, {2, "5000"}}, {0}, {2}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    if (!c.files.empty() && c.files.rbegin()->first >= NumCPUCores()) continue;
    FrequencyFiles files(c.files);
    EXPECT_EQ(InferLowerCoreIds(), c.lower);
    EXPECT_EQ(InferHigherCoreIds(), c.higher);
  }
}

TEST(CpuUtilTest, PatternWithoutPlaceholderGivesNoPreference) {
  FrequencyFiles files({{0, "1000"}, {1, "2000"}});
  FLAGS_system_cpu_max_freq_file.Set("/tmp/no_placeholder");
  EXPECT_TRUE(InferLowerCoreIds().empty());
  EXPECT_TRUE(InferHigherCoreIds().empty());
}

}  // namespace
}  // namespace korvel
