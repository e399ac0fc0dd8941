/*
 * Writes the process's memory mappings through a caller-supplied writer, one formatted line at a
 * time. The lines come from ProcMapsIterator. By default only executable mappings with a file name
 * are written; a process-wide atomic flag set by SetDumpAllMapsOnFailure widens this to every
 * mapping. A file under a build directory is shortened to "$build" plus the rest of its path. A
 * build line is written only when that directory differs from the last one written.
 */
#include "base/address_map.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/proc_maps_iterator.h"

namespace base {
namespace {

constexpr size_t kLineSize = 4346;
std::atomic<bool> dump_all_maps{false};

// The build directory of `name` (up to and including "-dbg" or "-opt"),
// or 0 when it has none.
size_t BuildDirLength(const char* name) {
  const char* best = nullptr;
  for (const char* marker : {"-dbg/", "-opt/"}) {
    const char* p = strstr(name, marker);
    if (p != nullptr && (best == nullptr || p < best)) best = p;
  }
  // Adding 4 keeps "-dbg" or "-opt" but not the slash: "/home/u/x-opt/lib/a.so" finds the marker
  // at 9 and gives 13, "/home/u/x-opt". The earliest marker wins.
  return best == nullptr ? 0 : static_cast<size_t>(best - name) + 4;
}

}  // namespace

void SetDumpAllMapsOnFailure(bool all) {
  dump_all_maps.store(all, std::memory_order_relaxed);
}

void DumpAddressMap(DebugWriter* writer, void* arg) {
  auto line = std::make_unique<char[]>(kLineSize);
  auto last_build = std::make_unique<char[]>(kLineSize);
  auto buffer = std::make_unique<ProcMapsIterator::Buffer>();
  last_build[0] = '\0';
  ProcMapsIterator it(0, buffer.get(), "/proc/%d/task/%d/maps");
  if (!it.Valid()) return;
  writer("--- Memory map: ---\n", arg);
  const bool all = dump_all_maps.load(std::memory_order_relaxed);
  uint64_t start, end, offset;
  int64_t inode;
  char* flags;
  char* name;
  while (it.Next(&start, &end, &flags, &offset, &inode, &name)) {
    // Unless every mapping is listed, skips those whose third flag is not 'x' and anonymous ones
    // with an empty name.
    if (!all && (strlen(flags) < 3 || flags[2] != 'x' || name[0] == '\0')) {
      continue;
    }
    const char* shown = name;
    const size_t dir = BuildDirLength(name);
    if (dir != 0) {
      // Matching the first dir bytes is not enough: the stored directory must also end there, or a
      // longer earlier directory would pass as the same one.
      if (strncmp(last_build.get(), name, dir) != 0 ||
          last_build[dir] != '\0') {
        memcpy(last_build.get(), name, dir);
        last_build[dir] = '\0';
        snprintf(line.get(), kLineSize, "  build=%s\n", last_build.get());
        writer(line.get(), arg);
      }
      shown = name + dir;
    }
    snprintf(line.get(), kLineSize, "  %08llx-%08llx: %s%s",
             static_cast<unsigned long long>(start),
             static_cast<unsigned long long>(end), dir != 0 ? "$build" : "",
             shown);
    writer(line.get(), arg);
    // The file offset is appended only when nonzero.
    if (offset != 0) {
      snprintf(line.get(), kLineSize, " (@%llx)\n",
               static_cast<unsigned long long>(offset));
      writer(line.get(), arg);
    } else {
      writer("\n", arg);
    }
  }
}

}  // namespace base
