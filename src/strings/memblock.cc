// Flags of the memory-block utilities. No memory block is ever mapped by
// this library, so nothing reads them; they keep the process flag set
// complete.

#include <cstdint>

#include "base/commandlineflags.h"

DEFINE_uint64(mmappedmemblock_munmap_pages_per_call, 0,
              "Number of pages to pass to each call of munmap when destroying "
              "an MMappedMemBlock. Set to 0 to pass the whole region to munmap "
              "in one call (default behaviour).");
DEFINE_uint64(mmappedmemblock_madvdontneed_pages_per_call, 0,
              "Number of pages to pass to each call of madvise when releasing "
              "the memory held by MMappedMemBlock. Set to 0 to pass the whole "
              "region tomadvise in one call (default behaviour).");
