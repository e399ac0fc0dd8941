/*
 * Holds the packets handed to one input for an invocation in a FIFO, with Value showing the oldest
 * or an empty packet and a done flag set by the latest add.
 */
#include "korvel/framework/input_stream_shard.h"

#include <utility>

#include "base/logging.h"

namespace korvel {

const std::string& InputStreamShard::Name() const {
  // Allocated once and never freed, so the reference returned for an unnamed shard stays valid.
  static const std::string* const kNoName = new std::string();
  return name_ == nullptr ? *kNoName : *name_;
}

void InputStreamShard::AddPacket(Packet&& value, bool is_done) {
  CHECK(!is_done_ || value.IsEmpty());
  queue_.push(std::move(value));
  // Each call overwrites the flag, so the latest add decides IsDone.
  is_done_ = is_done;
}

void InputStreamShard::ClearCurrentPacket() {
  if (!queue_.empty()) queue_.pop();
}

}  // namespace korvel
