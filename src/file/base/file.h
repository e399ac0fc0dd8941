// File names in canonical form, and the file library's load-time parts: the
// flag `datadir` and the process-initialisation module "file", which would
// export it (no driver runs modules in this library).
#ifndef FILE_BASE_FILE_H_
#define FILE_BASE_FILE_H_

#include <string>
#include <string_view>

#include "base/commandlineflags.h"

DECLARE_string(datadir);

class File {
 public:
  // `path` without a leading "localhost:" or "<local host name>:", and with
  // every run of slashes and "./" after a slash collapsed into one slash.
  // ".." is left alone, as is a trailing "/" or "/.".
  static std::string CanonicalizeFileName(std::string_view path);

  // The operating system's host name, read once; "localhost" (with an ERROR
  // line) when it cannot be read.
  static const std::string& LocalHostName();
};

#endif  // FILE_BASE_FILE_H_
