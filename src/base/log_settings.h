// The logging layer's run-time settings, which the logging flags' update
// callbacks set: the minimum level written anywhere, the standard-error
// destination and threshold, the line prefix, per-module verbosity and the
// place that gets a stack trace. All settings are safe to read and change
// from any thread; the defaults write every line, with prefix, to standard
// error.
#ifndef BASE_LOG_SETTINGS_H_
#define BASE_LOG_SETTINGS_H_

#include <string_view>

namespace base {
namespace log_settings {

// Lines below `level` (0 INFO .. 3 FATAL) are written nowhere; FATAL lines
// always are.
void SetMinLogLevel(int level);
int MinLogLevel();

// A line goes to standard error when every line does (`SetLogToStderr`) or
// when its level is at least the threshold.
void SetLogToStderr(bool all_lines);
bool LogToStderr();
void SetAlsoLogToStderr(bool also);
bool AlsoLogToStderr();
void SetStderrThreshold(int level);
int StderrThreshold();

// Whether lines start with the prefix (level, time, thread, file:line).
void SetLogPrefix(bool prefix);
bool LogPrefix();

// Per-module verbosity: comma-separated <pattern>=<level> pairs. A pattern
// ('*' and '?' allowed) is matched against the source file's name without
// directory and extension, or against the whole path without extension when
// it holds a '/'; the first match gives the file's level, other files use
// the global verbosity. Entries without a valid level are ignored.
void SetVModule(std::string_view spec);
// The highest level any module has (0 without modules).
int MaxVModuleLevel();
// Whether VLOG(`level`) in `file` is written, given the global `verbosity`.
bool VLogEnabled(const char* file, int level, int verbosity);

// Lines logged at `file`:`line` carry a stack trace. `file` is compared with
// the source path and with its base name. An empty file clears the place.
void SetLogBacktraceAt(std::string_view file, int line);
bool LogBacktraceAt(const char* file, int line);

}  // namespace log_settings
}  // namespace base

#endif  // BASE_LOG_SETTINGS_H_
