/*
 * Write appends and then retries a pending line-feed drop, and ReadAll drains the read position;
 * reads and drops both count in consumed_.
 */
#include "iobuffer/iobuffer.h"

void IOBuffer::Write(std::string_view data) {
  buffer_.Append(data);
  if (snarf_pending_) SnarfLineFeed();
}

void IOBuffer::SnarfLineFeed() {
  const std::string_view readable = read_.PeekFast();
  // Nothing readable: the drop stays pending.
  if (readable.empty()) return;
  snarf_pending_ = false;
  if (readable.front() == '\n') {
    read_.Advance(1);
    ++consumed_;
  }
}

std::string IOBuffer::ReadAll() {
  std::string out;
  for (std::string_view chunk = read_.PeekFast(); !chunk.empty();
       chunk = read_.PeekFast()) {
    out.append(chunk);
    read_.Advance(chunk.size());
    consumed_ += static_cast<int64_t>(chunk.size());
  }
  return out;
}
