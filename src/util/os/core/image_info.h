#ifndef UTIL_OS_CORE_IMAGE_INFO_H_
#define UTIL_OS_CORE_IMAGE_INFO_H_

#include <link.h>

#include <cstdint>
#include <string>
#include <vector>

namespace util_os_core {

// The GNU build id of a loaded image as lowercase hexadecimal, read from its
// note segments with flags; empty when it has none, when a segment is
// corrupt or when there are several build ids (both logged at ERROR).
std::string GetBuildId(const dl_phdr_info& image);

// One loadable segment of an image.
struct SegmentInfo {
  uint64_t file_offset = 0;
  uint64_t vaddr = 0;
  uint64_t memsz = 0;
  uint64_t align = 0;
};

// A loaded image: name, build id and where its first loadable segment lies.
struct ImageInfo {
  std::string name;
  std::string build_id;
  uint64_t start_address = 0;  // in memory
  uint64_t size = 0;           // memory size of the first loadable segment
  uint64_t file_offset = 0;
  SegmentInfo first_load;
  SegmentInfo first_executable_load;
};

// Records every loaded image (images without program headers are skipped).
// An empty name is the program name for the first image and the shared-object
// name of the dynamic section for later ones; names are resolved to absolute
// paths when `use_realpath`. Malformed program headers are fatal.
std::vector<ImageInfo> LoadedImages(bool use_realpath = true);

}  // namespace util_os_core

#endif  // UTIL_OS_CORE_IMAGE_INFO_H_
