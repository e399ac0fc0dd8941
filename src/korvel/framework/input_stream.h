#ifndef KORVEL_FRAMEWORK_INPUT_STREAM_H_
#define KORVEL_FRAMEWORK_INPUT_STREAM_H_

#include "korvel/framework/collection.h"
#include "korvel/framework/packet.h"

namespace korvel {

// What a calculator sees of one input stream during one invocation.
class InputStream {
 public:
  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // The current packet; empty when this invocation has none on the stream.
  virtual const Packet& Value() const = 0;
  virtual Packet& Value() = 0;
  // True when the stream will deliver nothing more.
  virtual bool IsDone() const = 0;

  // The stream's header packet, empty when it has none.
  const Packet& Header() const { return header_; }

  template <typename T>
  const T& Get() const {
    return Value().Get<T>();
  }
  bool IsEmpty() const { return Value().IsEmpty(); }

  virtual ~InputStream() = default;

 protected:
  Packet header_;
};

// The input streams of a legacy calculator, pointing at its context's shards.
using InputStreamSet =
    internal::Collection<InputStream, internal::CollectionStorage::kStorePointer>;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_INPUT_STREAM_H_
