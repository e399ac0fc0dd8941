// A growable byte buffer kept as a chain of blocks. Appending fills the last
// block and adds blocks of growing size (doubling up to a maximum); data is
// never moved once written. Read positions (`DataPositionBase`) attached to
// the buffer walk its blocks without copying.
//
// Not thread-safe: one thread at a time uses a buffer and its positions.
#ifndef IOBUFFER_DATA_BUFFER_H_
#define IOBUFFER_DATA_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

class DataPositionBase;

// One block of a buffer: the bytes written lie in [data_start, data_end),
// the memory in [mem_start, mem_end).
struct DataBufferBlock {
  char* data_start = nullptr;
  char* data_end = nullptr;
  char* mem_start = nullptr;
  char* mem_end = nullptr;
  DataBufferBlock* next = nullptr;

  size_t room() const { return static_cast<size_t>(mem_end - data_end); }
};

class DataBuffer {
 public:
  // Blocks start at `block_size` bytes and double up to `max_block_size`;
  // the first block reserves `headroom` bytes in front of its data.
  explicit DataBuffer(int block_size = 256, int max_block_size = 8192,
                      int headroom = 0);
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;
  ~DataBuffer();

  // Copies `n` bytes of `data` to the end of the buffer.
  void Append(const char* data, size_t n);
  void Append(std::string_view data) { Append(data.data(), data.size()); }

  // Bytes appended over the buffer's life.
  int64_t total_appended() const { return total_appended_; }
  const DataBufferBlock* first_block() const { return first_; }

 private:
  friend class DataPositionBase;

  void AppendFallback(const char* data, size_t n);
  DataBufferBlock* NewBlock(size_t data_size, size_t headroom);
  void Attach(DataPositionBase* position);
  void Detach(DataPositionBase* position);

  DataBufferBlock* first_ = nullptr;
  DataBufferBlock* last_ = nullptr;
  int block_size_;
  const int max_block_size_;
  const int headroom_;
  int64_t total_appended_ = 0;
  DataPositionBase* positions_ = nullptr;  // ring of attached positions
};

// A read position in a `DataBuffer`; attached while both live.
class DataPositionBase {
 public:
  explicit DataPositionBase(DataBuffer* buffer);
  DataPositionBase(const DataPositionBase&) = delete;
  DataPositionBase& operator=(const DataPositionBase&) = delete;
  ~DataPositionBase();

  // The bytes readable at the position without crossing a block; empty at
  // the end of the data.
  std::string_view PeekFast() {
    if (block_ != nullptr && pos_ == block_->data_end) StepToNextBlock();
    if (block_ == nullptr) return {};
    return std::string_view(pos_, static_cast<size_t>(block_->data_end - pos_));
  }

  // Moves `n` bytes forward; never past the end of the data.
  void Advance(size_t n) {
    if (block_ != nullptr && n < static_cast<size_t>(block_->data_end - pos_)) {
      pos_ += n;
    } else {
      InternalAdvanceFallback(n);
    }
  }

  // Advance across blocks; returns the number of bytes moved.
  size_t InternalAdvanceFallback(size_t n);

 private:
  friend class DataBuffer;

  void StepToNextBlock();

  DataBuffer* buffer_;
  DataBufferBlock* block_ = nullptr;
  char* pos_ = nullptr;
  DataPositionBase* next_ = this;  // ring of the buffer's positions
  DataPositionBase* prev_ = this;
};

#endif  // IOBUFFER_DATA_BUFFER_H_
