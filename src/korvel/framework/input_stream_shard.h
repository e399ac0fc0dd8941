#ifndef KORVEL_FRAMEWORK_INPUT_STREAM_SHARD_H_
#define KORVEL_FRAMEWORK_INPUT_STREAM_SHARD_H_

#include <queue>
#include <string>

#include "korvel/framework/collection.h"
#include "korvel/framework/input_stream.h"
#include "korvel/framework/packet.h"

namespace korvel {

// One input stream as seen by one invocation: the packet the input policy
// chose (possibly empty, carrying only a bound) and whether the stream is
// done. Owned by a CalculatorContext and used by one thread at a time.
class InputStreamShard : public InputStream {
 public:
  InputStreamShard() = default;

  const Packet& Value() const override {
    return queue_.empty() ? empty_packet_ : queue_.front();
  }
  Packet& Value() override {
    return queue_.empty() ? empty_packet_ : queue_.front();
  }
  bool IsDone() const override { return is_done_; }

  const std::string& Name() const;

  // Appends `value` (empty packets too) and records `is_done`. A non-empty
  // packet on a stream that is already done is a programming error.
  void AddPacket(Packet&& value, bool is_done);

  // Removes the current packet, if any.
  void ClearCurrentPacket();

  // Set up by the input policy when the context is connected to its streams.
  void SetName(const std::string* name) { name_ = name; }
  void SetHeader(const Packet& header) { header_ = header; }

 private:
  std::queue<Packet> queue_;
  Packet empty_packet_;
  const std::string* name_ = nullptr;
  bool is_done_ = false;
};

// The input shards of one context, one per input stream of the node.
using InputStreamShardSet = internal::Collection<InputStreamShard>;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_INPUT_STREAM_SHARD_H_
