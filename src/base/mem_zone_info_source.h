// Compiled time-zone data served from memory to the time library.
#ifndef BASE_MEM_ZONE_INFO_SOURCE_H_
#define BASE_MEM_ZONE_INFO_SOURCE_H_

#include <cstddef>
#include <string>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace base {

// Reads a byte range that outlives the source.
class MemZoneInfoSource final
    : public absl::time_internal::cctz::ZoneInfoSource {
 public:
  MemZoneInfoSource(const unsigned char* data, size_t size)
      : data_(data), size_(size) {}

  // Copies up to `size` bytes; 0 at the end.
  size_t Read(void* ptr, size_t size) override;
  // Moves forward by up to `offset` bytes, stopping at the end; returns 0.
  int Skip(size_t offset) override;
  // No version travels with the built-in data: empty.
  std::string Version() const override { return ""; }

 private:
  const unsigned char* const data_;
  const size_t size_;
  size_t position_ = 0;
};

}  // namespace base

#endif  // BASE_MEM_ZONE_INFO_SOURCE_H_
