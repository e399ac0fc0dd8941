// A byte stream: writers append to a `DataBuffer`, one reader consumes from
// its read position. A writer may ask that a line feed directly following
// what was read so far be dropped (`DropNextLineFeed`); the drop is applied as
// soon as a byte is readable there.
//
// Not thread-safe.
#ifndef IOBUFFER_IOBUFFER_H_
#define IOBUFFER_IOBUFFER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "iobuffer/data_buffer.h"

class IOBuffer {
 public:
  IOBuffer() : read_(&buffer_) {}
  IOBuffer(const IOBuffer&) = delete;
  IOBuffer& operator=(const IOBuffer&) = delete;

  // Appends `data`, then applies a pending line-feed drop.
  void Write(std::string_view data);

  // Marks that a line feed at the read position is to be dropped.
  void DropNextLineFeed() { snarf_pending_ = true; }
  // Applies a pending drop when a byte is readable: clears the mark and steps
  // over that byte when it is a line feed.
  void SnarfLineFeed();

  // Consumes and returns everything readable.
  std::string ReadAll();

  // Bytes consumed by reads and dropped line feeds.
  int64_t consumed() const { return consumed_; }

 private:
  DataBuffer buffer_;
  DataPositionBase read_;
  bool snarf_pending_ = false;
  int64_t consumed_ = 0;
};

#endif  // IOBUFFER_IOBUFFER_H_
