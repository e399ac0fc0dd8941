/*
 * Appends bytes into a linked chain of blocks, filling the last block's room and then adding
 * blocks whose size doubles up to the maximum, with headroom only in the first. Attached read
 * positions form a circular doubly linked ring at positions_; Append gives blockless ones the
 * first block, and the destructor detaches all of them before freeing the blocks.
 */
#include "iobuffer/data_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/commandlineflags.h"

DEFINE_int64(databuffer_copy_threshold_percent, 75,
             "Fill percentage of a block below which appending another "
             "buffer copies its data instead of sharing the block.");

// Clamps: block_size at least 1, max_block_size at least that, headroom at least 0; (0, 0, -5)
// gives 1, 1 and 0.
DataBuffer::DataBuffer(int block_size, int max_block_size, int headroom)
    : block_size_(std::max(block_size, 1)),
      max_block_size_(std::max(max_block_size, std::max(block_size, 1))),
      headroom_(std::max(headroom, 0)) {}

// Detached positions get null block_ and pos_, so they read empty rather than freed memory.
DataBuffer::~DataBuffer() {
  while (positions_ != nullptr) Detach(positions_);
  for (DataBufferBlock* block = first_; block != nullptr;) {
    DataBufferBlock* next = block->next;
    delete[] block->mem_start;
    delete block;
    block = next;
  }
}

void DataBuffer::Append(const char* data, size_t n) {
  if (last_ != nullptr && last_->room() >= n) {
    // When data already points at the write end, the bytes are in place and only data_end moves.
    if (n > 0 && data != last_->data_end) std::memcpy(last_->data_end, data, n);
    last_->data_end += n;
    total_appended_ += static_cast<int64_t>(n);
  } else {
    AppendFallback(data, n);
  }
  // Positions attached while the buffer was empty have no block yet; they start at the first
  // block's data.
  if (first_ == nullptr || positions_ == nullptr) return;
  DataPositionBase* p = positions_;
  do {
    if (p->block_ == nullptr) {
      p->block_ = first_;
      p->pos_ = first_->data_start;
    }
    p = p->next_;
  } while (p != positions_);
}

void DataBuffer::AppendFallback(const char* data, size_t n) {
  total_appended_ += static_cast<int64_t>(n);
  if (last_ != nullptr) {
    const size_t fill = std::min(last_->room(), n);
    if (fill > 0) std::memcpy(last_->data_end, data, fill);
    last_->data_end += fill;
    data += fill;
    n -= fill;
  }
  while (n > 0) {
    DataBufferBlock* block;
    if (last_ == nullptr) {
      block = NewBlock(static_cast<size_t>(block_size_),
                       static_cast<size_t>(headroom_));
      first_ = block;
    } else {
      // The first block uses the starting size and later ones double first, so block_size 4 and
      // max 16 give blocks of 4, 8, 16, 16.
      if (block_size_ < max_block_size_) {
        block_size_ = std::min(block_size_ * 2, max_block_size_);
      }
      block = NewBlock(static_cast<size_t>(block_size_), 0);
      last_->next = block;
    }
    last_ = block;
    const size_t fill = std::min(block->room(), n);
    std::memcpy(block->data_end, data, fill);
    block->data_end += fill;
    data += fill;
    n -= fill;
  }
}

DataBufferBlock* DataBuffer::NewBlock(size_t data_size, size_t headroom) {
  auto* block = new DataBufferBlock;
  block->mem_start = new char[headroom + data_size];
  block->mem_end = block->mem_start + headroom + data_size;
  block->data_start = block->data_end = block->mem_start + headroom;
  return block;
}

void DataBuffer::Attach(DataPositionBase* position) {
  if (positions_ == nullptr) {
    positions_ = position;
    return;
  }
  position->next_ = positions_;
  position->prev_ = positions_->prev_;
  positions_->prev_->next_ = position;
  positions_->prev_ = position;
}

void DataBuffer::Detach(DataPositionBase* position) {
  if (position->next_ == position) {
    positions_ = nullptr;
  } else {
    position->prev_->next_ = position->next_;
    position->next_->prev_ = position->prev_;
    if (positions_ == position) positions_ = position->next_;
  }
  // A detached position points only at itself, and its null buffer_ keeps its destructor from
  // detaching again.
  position->next_ = position->prev_ = position;
  position->buffer_ = nullptr;
  position->block_ = nullptr;
  position->pos_ = nullptr;
}

DataPositionBase::DataPositionBase(DataBuffer* buffer) : buffer_(buffer) {
  buffer_->Attach(this);
  block_ = buffer_->first_;
  if (block_ != nullptr) pos_ = block_->data_start;
}

DataPositionBase::~DataPositionBase() {
  if (buffer_ != nullptr) buffer_->Detach(this);
}

void DataPositionBase::StepToNextBlock() {
  // Stops on the last block even when it is exhausted, so bytes appended to it later become
  // readable.
  while (block_->next != nullptr && pos_ == block_->data_end) {
    block_ = block_->next;
    pos_ = block_->data_start;
  }
}

size_t DataPositionBase::InternalAdvanceFallback(size_t n) {
  size_t moved = 0;
  while (block_ != nullptr && moved < n) {
    const size_t here = static_cast<size_t>(block_->data_end - pos_);
    const size_t step = std::min(here, n - moved);
    pos_ += step;
    moved += step;
    // Stops short only at the end of the data; e.g. blocks holding 4, 4 and 2 bytes with n of 6
    // leave pos_ 2 bytes into the second block.
    if (pos_ != block_->data_end || block_->next == nullptr) break;
    block_ = block_->next;
    pos_ = block_->data_start;
  }
  return moved;
}
