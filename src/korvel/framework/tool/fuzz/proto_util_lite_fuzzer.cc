// Fuzz target of field access on serialized options messages. The input is
// read as
//   [field type] [range length, int8] [path pairs n] n x ([field] [index,
//   int8]) [message bytes...]
// and drives counting, range reads, value decoding and re-encoding, and
// range replacement. Besides crashes and sanitizer reports, a failed
// replacement that changes the message is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvel/framework/tool/field_data.pb.h"
#include "korvel/framework/tool/proto_util_lite.h"

namespace {

using korvel::tool::ProtoUtilLite;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int8_t SignedByte() { return static_cast<int8_t>(Byte()); }
  std::string Rest() const {
    return pos_ < size_ ? std::string(reinterpret_cast<const char*>(data_) + pos_,
                                      size_ - pos_)
                        : std::string();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const auto type = static_cast<ProtoUtilLite::FieldType>(1 + in.Byte() % 18);
  const int length = in.SignedByte();
  ProtoUtilLite::ProtoPath path(1 + in.Byte() % 3);
  for (auto& [field, index] : path) {
    field = in.Byte() % 32;
    index = in.SignedByte();
  }
  const std::string message = in.Rest();

  int count = 0;
  ProtoUtilLite::GetFieldCount(message, path, type, &count).IgnoreError();

  std::vector<std::string> values;
  if (ProtoUtilLite::GetFieldRange(message, path, length, type, &values).ok()) {
    for (const std::string& value : values) {
      ostrel::FieldData decoded;
      std::string encoded;
      if (ProtoUtilLite::ReadValue(value, type, "ostrel.FieldData", &decoded)
              .ok()) {
        ProtoUtilLite::WriteValue(decoded, type, &encoded).IgnoreError();
      }
    }
  }

  std::string replaced = message;
  if (!ProtoUtilLite::ReplaceFieldRange(&replaced, path, length, type, values)
           .ok() &&
      replaced != message) {
    std::abort();
  }
  return 0;
}
