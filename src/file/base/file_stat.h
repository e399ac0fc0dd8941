// The attributes of one directory entry as a file factory's Stat or Match
// reports them. The library itself reads only the mode's file-type bits.
#ifndef FILE_BASE_FILE_STAT_H_
#define FILE_BASE_FILE_STAT_H_

#include <cstdint>
#include <string>

#include "file/base/file_stat_identifier.h"
#include "file/base/fileproperties.pb.h"

struct FileStat {
  static constexpr uint32_t kTypeMask = 0170000;
  static constexpr uint32_t kDirectoryType = 0040000;

  bool IsDirectory() const { return (mode & kTypeMask) == kDirectoryType; }

  int64_t length = -1;
  int64_t mtime = 0;
  int32_t flags = 0;
  uint32_t mode = 0;
  std::string owner;
  std::string group;
  int64_t version = -1;
  std::string encoding;
  int32_t link_count = 1;
  FileStatIdentifier identifier;
  file::FileProperties properties;
};

#endif  // FILE_BASE_FILE_STAT_H_
