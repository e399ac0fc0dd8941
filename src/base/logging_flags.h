#ifndef BASE_LOGGING_FLAGS_H_
#define BASE_LOGGING_FLAGS_H_

#include <string>

#include "base/commandlineflags.h"

// Settings of the log-file writer. Every line goes to standard error and no
// log file is ever written, so nothing acts on them; they exist so that the
// flag set is complete.
VANTOR_DECLARE_FLAG(std::string, log_dir);
VANTOR_DECLARE_FLAG(std::string, log_link);
VANTOR_DECLARE_FLAG(int32_t, nsscache_timeout);

#endif  // BASE_LOGGING_FLAGS_H_
