/*
 * Defines the file library's flags and export module, and canonicalises file names by stripping
 * one host prefix and collapsing repeated slashes and "./" after a slash.
 */
#include "file/base/file.h"

#include <unistd.h>

#include "base/logging.h"
#include "base/vantor_initializer.h"
#include "stats/io/exported_variable.h"

DEFINE_string(datadir, ".", "Data path for big files");
VANTOR_FLAG(bool, file_open_rejects_ambiguous_paths, true,
            "Refuse to open a path containing \"/../\" that resolves to "
            "another file factory before and after collapsing it.");

namespace {

// Exports the data directory; the variable lives as long as the process.
VantorInitializer file_module("module", "file", [] {
  new ExportedVariable<std::string>("datadir", &FLAGS_datadir);
});

}  // namespace

const std::string& File::LocalHostName() {
  static const std::string* const name = [] {
    char buffer[256];
    if (gethostname(buffer, sizeof(buffer)) != 0) {
      LOG(ERROR) << "Could not get local host name";
      return new std::string("localhost");
    }
    // gethostname need not terminate a truncated name, so the last byte is forced to zero.
    buffer[sizeof(buffer) - 1] = '\0';
    return new std::string(buffer);
  }();
  return *name;
}

std::string File::CanonicalizeFileName(std::string_view path) {
  constexpr std::string_view kLocalhost = "localhost:";
  const std::string& host = LocalHostName();
  // Only one prefix is removed: "localhost:" first, else "<host>:" when the host name is known,
  // else a bare leading ':' when the host name is empty.
  if (path.substr(0, kLocalhost.size()) == kLocalhost) {
    path.remove_prefix(kLocalhost.size());
  } else if (!host.empty()) {
    if (host.size() < path.size() && path.substr(0, host.size()) == host &&
        path[host.size()] == ':') {
      path.remove_prefix(host.size() + 1);
    }
  } else if (!path.empty() && path[0] == ':') {
    path.remove_prefix(1);
  }
  std::string out;
  out.reserve(path.size());
  size_t i = 0;
  while (i < path.size()) {
    const char c = path[i++];
    out.push_back(c);
    // After each slash, further slashes and "./" pairs are skipped: "a//./b" becomes "a/b", while
    // a trailing "/." stays because no slash follows the dot.
    if (c != '/') continue;
    while (i < path.size()) {
      if (path[i] == '/') {
        ++i;
      } else if (path[i] == '.' && i + 1 < path.size() && path[i + 1] == '/') {
        i += 2;
      } else {
        break;
      }
    }
  }
  return out;
}
