/*
 * Holds the logging layer's run-time settings as atomics plus two mutex-guarded tables. Plain
 * setters store straight into the atomics. SetVModule and SetLogBacktraceAt build a replacement
 * and swap it in under their mutex. Each of them also updates an atomic flag, so readers can skip
 * the lock when nothing is set.
 */
#include "base/log_settings.h"

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"

namespace base {
namespace log_settings {
namespace {

std::atomic<int> min_log_level{0};
std::atomic<bool> log_to_stderr{true};
std::atomic<bool> also_log_to_stderr{true};
std::atomic<int> stderr_threshold{0};
std::atomic<bool> log_prefix{true};

struct VModuleEntry {
  std::string pattern;
  int level;
};

absl::Mutex vmodule_mu(absl::kConstInit);
std::vector<VModuleEntry>* vmodule ABSL_GUARDED_BY(vmodule_mu) = nullptr;
std::atomic<bool> have_vmodule{false};
// The highest parsed level, never below 0; GetVLogVerbosity uses it so that VLOG statements reach
// VLogEnabled.
std::atomic<int> max_vmodule_level{0};

absl::Mutex backtrace_mu(absl::kConstInit);
std::string* backtrace_file ABSL_GUARDED_BY(backtrace_mu) = nullptr;
int backtrace_line ABSL_GUARDED_BY(backtrace_mu) = 0;
std::atomic<bool> have_backtrace{false};

// `path` without its extension (from the first '.' of its last component),
// and without its directory unless `keep_directory`.
std::string ModuleName(std::string_view path, bool keep_directory) {
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.find('.', base);
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return std::string(keep_directory ? path : path.substr(base));
}

}  // namespace

void SetMinLogLevel(int level) { min_log_level.store(level); }
int MinLogLevel() { return min_log_level.load(std::memory_order_relaxed); }

void SetLogToStderr(bool all_lines) { log_to_stderr.store(all_lines); }
bool LogToStderr() { return log_to_stderr.load(std::memory_order_relaxed); }
void SetAlsoLogToStderr(bool also) { also_log_to_stderr.store(also); }
bool AlsoLogToStderr() {
  return also_log_to_stderr.load(std::memory_order_relaxed);
}
void SetStderrThreshold(int level) { stderr_threshold.store(level); }
int StderrThreshold() {
  return stderr_threshold.load(std::memory_order_relaxed);
}

void SetLogPrefix(bool prefix) { log_prefix.store(prefix); }
bool LogPrefix() { return log_prefix.load(std::memory_order_relaxed); }

void SetVModule(std::string_view spec) {
  auto entries = std::make_unique<std::vector<VModuleEntry>>();
  int max_level = 0;
  for (absl::string_view item :
       absl::StrSplit(absl::string_view(spec.data(), spec.size()), ',',
                      absl::SkipEmpty())) {
    // The last '=' splits the pattern from the level; an empty pattern or a non-integer level
    // drops the item.
    const size_t eq = item.rfind('=');
    int level = 0;
    if (eq == absl::string_view::npos || eq == 0 ||
        !absl::SimpleAtoi(item.substr(eq + 1), &level)) {
      continue;
    }
    entries->push_back({std::string(item.substr(0, eq)), level});
    max_level = std::max(max_level, level);
  }
  // The list is parsed before locking, and the old one is freed under the same mutex that
  // VLogEnabled holds while walking it.
  absl::MutexLock lock(&vmodule_mu);
  delete vmodule;
  have_vmodule.store(!entries->empty());
  // An empty spec stores no list, so the flag stays false and VLogEnabled goes straight to the
  // global verbosity.
  vmodule = entries->empty() ? nullptr : entries.release();
  max_vmodule_level.store(max_level);
}

int MaxVModuleLevel() { return max_vmodule_level.load(); }

bool VLogEnabled(const char* file, int level, int verbosity) {
  if (have_vmodule.load(std::memory_order_relaxed)) {
    absl::MutexLock lock(&vmodule_mu);
    if (vmodule != nullptr) {
      for (const VModuleEntry& e : *vmodule) {
        // A pattern with '/' is matched against the path without its extension, and any other
        // pattern against the base name; for example "log_*" matches base/log_line.cc.
        const bool full = e.pattern.find('/') != std::string::npos;
        if (fnmatch(e.pattern.c_str(), ModuleName(file, full).c_str(), 0) ==
            0) {
          // The first matching entry decides, even when its level is below the global verbosity.
          return level <= e.level;
        }
      }
    }
  }
  return level <= verbosity;
}

void SetLogBacktraceAt(std::string_view file, int line) {
  absl::MutexLock lock(&backtrace_mu);
  delete backtrace_file;
  // An empty file stores no name, and the false flag makes LogBacktraceAt return before it takes
  // the lock.
  backtrace_file = file.empty() ? nullptr : new std::string(file);
  backtrace_line = line;
  have_backtrace.store(!file.empty());
}

bool LogBacktraceAt(const char* file, int line) {
  if (!have_backtrace.load(std::memory_order_relaxed)) return false;
  absl::MutexLock lock(&backtrace_mu);
  if (backtrace_file == nullptr || line != backtrace_line) return false;
  const std::string_view path(file);
  const size_t slash = path.rfind('/');
  // The place matches the full path or the text after its last '/', so "log_line.cc" matches
  // "base/log_line.cc".
  return path == *backtrace_file || (slash != std::string_view::npos &&
                                     path.substr(slash + 1) == *backtrace_file);
}

}  // namespace log_settings
}  // namespace base
