/*
 * Serves the time-zone bytes from memory, keeping a read position that only grows and never passes
 * size_.
 */
#include "base/mem_zone_info_source.h"

#include <algorithm>
#include <cstring>

namespace base {

size_t MemZoneInfoSource::Read(void* ptr, size_t size) {
  const size_t n = std::min(size, size_ - position_);
  if (n > 0) std::memcpy(ptr, data_ + position_, n);
  position_ += n;
  return n;
}

int MemZoneInfoSource::Skip(size_t offset) {
  position_ += std::min(offset, size_ - position_);
  return 0;
}

}  // namespace base
