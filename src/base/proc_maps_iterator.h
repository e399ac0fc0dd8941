#ifndef BASE_PROC_MAPS_ITERATOR_H_
#define BASE_PROC_MAPS_ITERATOR_H_

#include <sys/types.h>

#include <cstdint>

// Iterates the memory mappings of a process as its maps file lists them.
// Reads through one fixed buffer (the caller's, or its own), so it can run
// where allocation is not allowed when given a buffer. One thread per
// iterator.
class ProcMapsIterator {
 public:
  static constexpr int kBufSize = 5120;
  struct Buffer {
    char buf[kBufSize];
  };

  // `pid` 0 means the calling process; `spec` is the maps-file pattern (see
  // proc_maps_internal::ConstructFilename). A null `buffer` makes the
  // iterator allocate its own.
  explicit ProcMapsIterator(pid_t pid, Buffer* buffer = nullptr,
                            const char* spec = "/proc/%d/maps");
  ProcMapsIterator(const ProcMapsIterator&) = delete;
  ProcMapsIterator& operator=(const ProcMapsIterator&) = delete;
  ~ProcMapsIterator();

  // Whether the maps file could be opened.
  bool Valid() const { return fd_ >= 0; }

  // The next mapping; false at the end. `flags` (up to 4 characters) and
  // `filename` (possibly empty) point into the iterator's buffer and stay
  // valid until the next call.
  bool Next(uint64_t* start, uint64_t* end, char** flags, uint64_t* offset,
            int64_t* inode, char** filename);
  // Also the device numbers.
  bool NextExt(uint64_t* start, uint64_t* end, char** flags, uint64_t* offset,
               int64_t* inode, char** filename, uint64_t* dev_major,
               uint64_t* dev_minor);

 private:
  // Makes [line_begin_, data_end_) hold at least one complete line unless
  // the file is exhausted; false when no data is left.
  bool FillLine();

  int fd_ = -1;
  Buffer* buffer_;
  bool own_buffer_;
  char* line_begin_;  // start of the next unread line
  char* data_end_;    // end of the data read so far
  bool eof_ = false;
  char flags_[5];
};

#endif  // BASE_PROC_MAPS_ITERATOR_H_
