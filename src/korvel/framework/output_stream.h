#ifndef KORVEL_FRAMEWORK_OUTPUT_STREAM_H_
#define KORVEL_FRAMEWORK_OUTPUT_STREAM_H_

#include <string>
#include <utility>

#include "korvel/framework/collection.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// What a calculator writes to during one invocation. Mistakes (an illegal
// timestamp, a wrong type, a write after close) are not returned to the
// calculator: they are reported to the graph and fail the run.
class OutputStream {
 public:
  OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  virtual const std::string& Name() const = 0;
  virtual void AddPacket(const Packet& packet) = 0;
  virtual void AddPacket(Packet&& packet) = 0;
  // Promises that no packet below `timestamp` follows on this stream.
  virtual void SetNextTimestampBound(Timestamp timestamp) = 0;
  virtual Timestamp NextTimestampBound() const = 0;
  virtual void Close() = 0;
  virtual bool IsClosed() const = 0;
  // Declares that outputs trail the input timestamp by `offset`; only in Open.
  virtual void SetOffset(TimestampDiff offset) = 0;
  virtual bool OffsetEnabled() const = 0;
  virtual TimestampDiff Offset() const = 0;
  // Sets the stream header; only in Open and before Close.
  virtual void SetHeader(const Packet& packet) = 0;
  virtual const Packet& Header() const = 0;

  virtual ~OutputStream() = default;

  // Adds a copy of `value` at `timestamp`.
  template <typename T>
  void AddValue(const T& value, Timestamp timestamp) {
    AddPacket(MakePacket<T>(value).At(timestamp));
  }
  // Adds `object`, taking ownership of it, at `timestamp`.
  template <typename T>
  void Add(T* object, Timestamp timestamp) {
    AddPacket(Adopt(object).At(timestamp));
  }
};

// The output streams of a legacy calculator, pointing at its context's shards.
using OutputStreamSet =
    internal::Collection<OutputStream, internal::CollectionStorage::kStorePointer>;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_OUTPUT_STREAM_H_
