#ifndef BASE_ADDRESS_MAP_H_
#define BASE_ADDRESS_MAP_H_

#include "base/stacktrace.h"

namespace base {

// Writes "--- Memory map: ---\n" and one line per executable, file-backed
// mapping of the calling process ("  %08llx-%08llx: <file>[ (@offset)]\n"),
// or every mapping when `SetDumpAllMapsOnFailure(true)`. Files under a
// "...-dbg/" or "...-opt/" build directory are shown as "$build/..." after a
// "  build=<dir>\n" line. Writes nothing when the maps file cannot be read.
void DumpAddressMap(DebugWriter* writer, void* arg);

// Whether DumpAddressMap lists every mapping. Default false.
void SetDumpAllMapsOnFailure(bool all);

}  // namespace base

#endif  // BASE_ADDRESS_MAP_H_
