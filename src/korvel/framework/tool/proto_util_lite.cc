/*
 * Edits protobuf wire bytes using only field numbers and wire types, with no descriptors.
 * FieldAccess::SetMessage splits a serialized message into two parts: the values of one field,
 * with tags and length prefixes removed and packed runs unpacked, and the bytes of every other
 * field. GetMessage joins them back, appending the values after the kept bytes. ReplaceFieldRange,
 * GetFieldRange and GetFieldCount walk a ProtoPath by splitting the message at each level and
 * recursing into the chosen occurrence of a message field. When rewriting, they join every level
 * back on the way out. WriteValue and ReadValue convert between one such tagless value and a
 * FieldData.
 */
#include "korvel/framework/tool/proto_util_lite.h"

#include <cstring>

#include "absl/strings/strip.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "korvel/framework/type_map.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace tool {
namespace {

using ::google::protobuf::io::ArrayInputStream;
using ::google::protobuf::io::CodedInputStream;
using ::google::protobuf::io::CodedOutputStream;
using ::google::protobuf::io::StringOutputStream;
using ::google::protobuf::internal::WireFormatLite;
using FieldType = ProtoUtilLite::FieldType;
using FieldValue = ProtoUtilLite::FieldValue;

// Shared by TypeUrl and ParseTypeUrl, so both agree on the exact prefix.
constexpr absl::string_view kTypeUrlPrefix = "type.googleapis.com/";

bool IsLengthDelimited(WireFormatLite::WireType wire_type) {
  return wire_type == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
}

// Reads the value that follows `tag`, without the tag.
absl::Status ReadFieldValue(uint32_t tag, CodedInputStream* in,
                            std::string* result) {
  // Length-delimited payloads are read directly, first the varint length and then exactly that
  // many bytes, which leaves the length prefix out of the result as FieldValue requires.
  if (IsLengthDelimited(WireFormatLite::GetTagWireType(tag))) {
    uint32_t length;
    RET_CHECK(in->ReadVarint32(&length));
    RET_CHECK(in->ReadString(result, length));
    return absl::OkStatus();
  }
  // SkipField writes the tag and then the value into field_data, and the tag's bytes are cut off
  // afterwards using its known size. For field 1 varint 300, tag 0x08 is one byte, so
  // "\x08\xac\x02" becomes "\xac\x02".
  std::string field_data;
  {
    // The inner scope destroys the CodedOutputStream before field_data is read, and that
    // destruction flushes its buffered bytes into the string.
    StringOutputStream sos(&field_data);
    CodedOutputStream cos(&sos);
    RET_CHECK(WireFormatLite::SkipField(in, tag, &cos));
  }
  result->assign(field_data, CodedOutputStream::VarintSize32(tag));
  return absl::OkStatus();
}

// Reads a packed run of values of wire type `wire_type`.
absl::Status ReadPackedValues(WireFormatLite::WireType wire_type,
                              CodedInputStream* in,
                              std::vector<std::string>* field_values) {
  uint32_t data_size;
  RET_CHECK(in->ReadVarint32(&data_size));
  // The field number is irrelevant here. The tag only carries wire_type, so ReadFieldValue knows
  // how to read each element, and the tag SkipField writes back is exactly the one that
  // ReadFieldValue strips again.
  const uint32_t tag = WireFormatLite::MakeTag(1, wire_type);
  while (data_size > 0) {
    std::string number;
    RETURN_IF_ERROR(ReadFieldValue(tag, in, &number));
    // Rejects an element that runs past the declared run length, which also keeps the unsigned
    // subtraction below from wrapping. Example: the run "\x04\x01\x02\xac\x02" yields 1, 2 and 300
    // while data_size goes 4, 3, 2, 0.
    RET_CHECK(number.size() <= data_size);
    field_values->push_back(std::move(number));
    data_size -= field_values->back().size();
  }
  return absl::OkStatus();
}

// Collects the values of field `field_id` from `in`; copies every other field,
// tag included, to `out`.
absl::Status GetFieldValues(uint32_t field_id, WireFormatLite::WireType wire_type,
                            CodedInputStream* in, CodedOutputStream* out,
                            std::vector<std::string>* field_values) {
  // ReadTag returns zero at the end of input, so each field of the message is handled once, in
  // input order.
  while (uint32_t tag = in->ReadTag()) {
    if (WireFormatLite::GetTagFieldNumber(tag) != field_id) {
      // Other fields are copied with their tags and in their original order to out.
      RET_CHECK(WireFormatLite::SkipField(in, tag, out));
    } else if (IsLengthDelimited(WireFormatLite::GetTagWireType(tag)) &&
               !IsLengthDelimited(wire_type)) {
      // A length-delimited occurrence of a non-length-delimited field is a packed run. Each
      // element becomes its own value, so counts and indexes refer to elements, not runs.
      RETURN_IF_ERROR(ReadPackedValues(wire_type, in, field_values));
    } else {
      std::string value;
      // A single occurrence is read by the wire type in its own tag, not by wire_type.
      RETURN_IF_ERROR(ReadFieldValue(tag, in, &value));
      field_values->push_back(std::move(value));
    }
  }
  // A zero or malformed tag before the end would silently drop the rest.
  RET_CHECK(in->ConsumedEntireMessage());
  return absl::OkStatus();
}

// Error for bytes that do not decode as T, naming T through OstrelTypeStringOrDemangled.
template <typename T>
absl::Status BadValue() {
  return absl::InvalidArgumentError(
      absl::StrCat("Bad serialized value: ", OstrelTypeStringOrDemangled<T>(),
                   "."));
}

// [index, index + length) must select values of `v`. Taken in 64 bits, so
// no index or length can wrap around.
absl::Status CheckRange(int64_t index, int64_t length,
                        const std::vector<std::string>& v) {
  // An index equal to the size is allowed, so an empty range can sit at the end. For example,
  // index 3 with length 0 over three values is accepted, and ReplaceFieldRange then appends.
  RET_CHECK(index >= 0 && index <= v.size());
  RET_CHECK(length >= 0) << "A field range length must not be negative.";
  // Example: index 1 with length INT_MAX over three values sums to 2147483648 and fails here.
  RET_CHECK(index + length >= 0 && index + length <= v.size());
  return absl::OkStatus();
}

}  // namespace

absl::Status ProtoUtilLite::FieldAccess::SetMessage(const FieldValue& message) {
  // Both buffers are cleared first, so a reused FieldAccess never mixes in values from an earlier
  // message.
  message_.clear();
  field_values_.clear();
  ArrayInputStream ais(message.data(), static_cast<int>(message.size()));
  CodedInputStream in(&ais);
  StringOutputStream sos(&message_);
  CodedOutputStream out(&sos);
  // On failure, message_ and field_values_ hold only what was split before the error.
  absl::Status status =
      GetFieldValues(field_id_, WireFormatLite::WireTypeForFieldType(field_type_),
                     &in, &out, &field_values_);
  // Trim hands back the unused tail of the string buffer, so message_ holds exactly the copied
  // bytes, also when splitting failed.
  out.Trim();
  return status;
}

void ProtoUtilLite::FieldAccess::GetMessage(FieldValue* message) {
  *message = message_;
  // StringOutputStream appends after the copied bytes, so the other fields come first and this
  // field's values follow.
  StringOutputStream sos(message);
  CodedOutputStream out(&sos);
  const WireFormatLite::WireType wire_type =
      WireFormatLite::WireTypeForFieldType(field_type_);
  // Every value gets the same tag, so a packed run read by SetMessage is written back unpacked.
  // Three packed int32 values of field 3 become three entries tagged 0x18.
  const uint32_t tag = WireFormatLite::MakeTag(field_id_, wire_type);
  for (const FieldValue& value : field_values_) {
    out.WriteTag(tag);
    // Only length-delimited values need their length restored, because ReadFieldValue dropped it;
    // other encodings carry their own size.
    if (IsLengthDelimited(wire_type)) {
      out.WriteVarint32(static_cast<uint32_t>(value.size()));
    }
    out.WriteRaw(value.data(), static_cast<int>(value.size()));
  }
}

absl::Status ProtoUtilLite::ReplaceFieldRange(
    FieldValue* message, ProtoPath proto_path, int length, FieldType field_type,
    const std::vector<FieldValue>& field_values) {
  // Each call consumes the front pair. proto_path is a by-value copy, so erasing from it does not
  // affect the caller.
  RET_CHECK(!proto_path.empty());
  const auto [field_id, index] = proto_path.front();
  proto_path.erase(proto_path.begin());
  // While more of the path remains, the field is read as a message so its values are whole
  // sub-message bytes to recurse into; only the last level uses field_type.
  FieldAccess access(field_id, proto_path.empty() ? field_type
                                                  : WireFormatLite::TYPE_MESSAGE);
  RETURN_IF_ERROR(access.SetMessage(*message));
  std::vector<FieldValue>& v = *access.mutable_field_values();
  if (proto_path.empty()) {
    RETURN_IF_ERROR(CheckRange(index, length, v));
    // Erase then insert at the same position, so length and field_values.size() may differ. With
    // length 0 this is a pure insertion, and with no field_values a pure removal.
    v.erase(v.begin() + index, v.begin() + index + length);
    v.insert(v.begin() + index, field_values.begin(), field_values.end());
  } else {
    // Descending needs an existing occurrence, so the index must be strictly below the count,
    // unlike a range start.
    RET_CHECK(index >= 0 && index < v.size());
    // The recursion rewrites v[index], which is only access's copy. A failure at any depth
    // therefore returns before *message is written.
    RETURN_IF_ERROR(ReplaceFieldRange(&v[index], proto_path, length,
                                      field_type, field_values));
  }
  message->clear();
  // Joining back moves this level's field after all other fields, so in the output this field
  // always comes last at each level it touches.
  access.GetMessage(message);
  return absl::OkStatus();
}

absl::Status ProtoUtilLite::GetFieldRange(
    const FieldValue& message, ProtoPath proto_path, int length,
    FieldType field_type, std::vector<FieldValue>* field_values) {
  RET_CHECK(!proto_path.empty());
  const auto [field_id, index] = proto_path.front();
  proto_path.erase(proto_path.begin());
  FieldAccess access(field_id, proto_path.empty() ? field_type
                                                  : WireFormatLite::TYPE_MESSAGE);
  RETURN_IF_ERROR(access.SetMessage(message));
  std::vector<FieldValue>& v = *access.mutable_field_values();
  if (proto_path.empty()) {
    RETURN_IF_ERROR(CheckRange(index, length, v));
    // The new values go before any entries already in field_values, which are kept. For example,
    // fetching 2 and 300 into {"old"} gives {2, 300, "old"}.
    field_values->insert(field_values->begin(), v.begin() + index,
                         v.begin() + index + length);
    return absl::OkStatus();
  }
  RET_CHECK(index >= 0 && index < v.size());
  // The selected occurrence's bytes become the message searched at the next level.
  return GetFieldRange(v[index], proto_path, length, field_type, field_values);
}

absl::Status ProtoUtilLite::GetFieldCount(const FieldValue& message,
                                          ProtoPath proto_path,
                                          FieldType field_type,
                                          int* field_count) {
  RET_CHECK(!proto_path.empty());
  // Unlike the range operations, the last pair is taken off first, and only its field number is
  // used.
  const int field_id = proto_path.back().first;
  proto_path.pop_back();
  std::vector<FieldValue> parent;
  if (!proto_path.empty()) {
    // A remaining prefix selects one sub-message, fetched as a one-element range of message type;
    // the prefix's last index picks the occurrence.
    RETURN_IF_ERROR(GetFieldRange(message, proto_path, 1,
                                  WireFormatLite::TYPE_MESSAGE, &parent));
  }
  FieldAccess access(field_id, field_type);
  // A successful fetch inserts exactly one value. parent is therefore empty only when the path had
  // a single pair, in which case the top-level message is counted.
  RETURN_IF_ERROR(access.SetMessage(parent.empty() ? message : parent.front()));
  *field_count = static_cast<int>(access.mutable_field_values()->size());
  return absl::OkStatus();
}

absl::Status ProtoUtilLite::WriteValue(const ostrel::FieldData& value,
                                       FieldType field_type,
                                       std::string* field_bytes) {
  // The output is cleared first, so leftovers never precede the encoding; for an unsupported type
  // it stays empty.
  field_bytes->clear();
  StringOutputStream sos(field_bytes);
  CodedOutputStream out(&sos);
  // Each case reads the FieldData member for its type. If another member is set, the accessor
  // yields that member's default, so the zero value is written.
  switch (field_type) {
    case WireFormatLite::TYPE_DOUBLE:
      out.WriteLittleEndian64(
          WireFormatLite::EncodeDouble(value.double_value()));
      break;
    case WireFormatLite::TYPE_FLOAT:
      out.WriteLittleEndian32(WireFormatLite::EncodeFloat(value.float_value()));
      break;
    case WireFormatLite::TYPE_INT64:
      out.WriteVarint64(static_cast<uint64_t>(value.int64_value()));
      break;
    case WireFormatLite::TYPE_UINT64:
      out.WriteVarint64(value.uint64_value());
      break;
    case WireFormatLite::TYPE_INT32:
      // Sign-extended to 64 bits, so -1 takes ten bytes: 0xff nine times, then 0x01.
      out.WriteVarint64(static_cast<uint64_t>(int64_t{value.int32_value()}));
      break;
    case WireFormatLite::TYPE_BOOL:
      out.WriteVarint32(value.bool_value() ? 1 : 0);
      break;
    case WireFormatLite::TYPE_STRING:
      // WriteString emits the raw bytes without a length prefix, matching FieldValue. GetMessage
      // adds the length when the value is placed into a message.
      out.WriteString(value.string_value());
      break;
    case WireFormatLite::TYPE_MESSAGE:
      // Only the payload is written; the type_url of message_value is not encoded.
      out.WriteString(value.message_value().value());
      break;
    case WireFormatLite::TYPE_UINT32:
      out.WriteVarint32(value.uint32_value());
      break;
    case WireFormatLite::TYPE_ENUM:
      // Enums are sign-extended like int32, so -1 also takes ten bytes.
      out.WriteVarint64(static_cast<uint64_t>(int64_t{value.enum_value()}));
      break;
    case WireFormatLite::TYPE_SINT32:
      // ZigZag maps -1 to 1 and -2 to 3, keeping small negative numbers to one byte.
      out.WriteVarint32(WireFormatLite::ZigZagEncode32(value.int32_value()));
      break;
    case WireFormatLite::TYPE_SINT64:
      out.WriteVarint64(WireFormatLite::ZigZagEncode64(value.int64_value()));
      break;
    // Types without a case here, such as TYPE_FIXED32 or TYPE_BYTES, report Unimplemented with the
    // enum's numeric value.
    default:
      return absl::UnimplementedError(
          absl::StrCat("Cannot write type: ", static_cast<int>(field_type)));
  }
  return absl::OkStatus();
}

absl::Status ProtoUtilLite::ReadValue(absl::string_view field_bytes,
                                      FieldType field_type,
                                      absl::string_view message_type,
                                      ostrel::FieldData* result) {
  // Clearing first means exactly one member is set on success, and on a decode error result stays
  // cleared.
  result->Clear();
  ArrayInputStream ais(field_bytes.data(), static_cast<int>(field_bytes.size()));
  CodedInputStream in(&ais);
  switch (field_type) {
    case WireFormatLite::TYPE_DOUBLE: {
      uint64_t bits;
      // Fails unless eight bytes are available; two bytes give InvalidArgument.
      if (!in.ReadLittleEndian64(&bits)) return BadValue<double>();
      result->set_double_value(WireFormatLite::DecodeDouble(bits));
      break;
    }
    case WireFormatLite::TYPE_FLOAT: {
      uint32_t bits;
      if (!in.ReadLittleEndian32(&bits)) return BadValue<float>();
      result->set_float_value(WireFormatLite::DecodeFloat(bits));
      break;
    }
    case WireFormatLite::TYPE_INT64: {
      uint64_t v;
      if (!in.ReadVarint64(&v)) return BadValue<int64_t>();
      result->set_int64_value(static_cast<int64_t>(v));
      break;
    }
    case WireFormatLite::TYPE_UINT64: {
      uint64_t v;
      if (!in.ReadVarint64(&v)) return BadValue<uint64_t>();
      result->set_uint64_value(v);
      break;
    }
    case WireFormatLite::TYPE_INT32: {
      uint64_t v;
      // Read as 64 bits and truncated, which inverts the sign extension in WriteValue: the
      // ten-byte -1 reads as 0xffffffffffffffff and becomes -1.
      if (!in.ReadVarint64(&v)) return BadValue<int>();
      result->set_int32_value(static_cast<int32_t>(v));
      break;
    }
    case WireFormatLite::TYPE_BOOL: {
      uint64_t v;
      if (!in.ReadVarint64(&v)) return BadValue<bool>();
      // Any nonzero varint reads as true.
      result->set_bool_value(v != 0);
      break;
    }
    case WireFormatLite::TYPE_STRING:
      // String and message values take the bytes as they are, with no decoding, so these cases
      // never fail.
      result->set_string_value(std::string(field_bytes));
      break;
    case WireFormatLite::TYPE_MESSAGE:
      result->mutable_message_value()->set_value(std::string(field_bytes));
      // The message type becomes a type URL through TypeUrl, the inverse of ParseTypeUrl.
      result->mutable_message_value()->set_type_url(TypeUrl(message_type));
      break;
    case WireFormatLite::TYPE_UINT32: {
      uint32_t v;
      // A varint whose last byte still has its continuation bit set, such as "\x80", fails here.
      if (!in.ReadVarint32(&v)) return BadValue<uint32_t>();
      result->set_uint32_value(v);
      break;
    }
    case WireFormatLite::TYPE_ENUM: {
      // ReadVarint32 accepts the ten-byte sign-extended form that WriteValue writes and keeps the
      // low 32 bits, so negative enums round-trip.
      uint32_t v;
      if (!in.ReadVarint32(&v)) return BadValue<int>();
      result->set_enum_value(static_cast<int32_t>(v));
      break;
    }
    case WireFormatLite::TYPE_SINT32: {
      uint32_t v;
      if (!in.ReadVarint32(&v)) return BadValue<int>();
      // ZigZagDecode32 reverses the encoding, turning 1 back into -1.
      result->set_int32_value(WireFormatLite::ZigZagDecode32(v));
      break;
    }
    case WireFormatLite::TYPE_SINT64: {
      uint64_t v;
      if (!in.ReadVarint64(&v)) return BadValue<int64_t>();
      result->set_int64_value(WireFormatLite::ZigZagDecode64(v));
      break;
    }
    default:
      return absl::UnimplementedError(
          absl::StrCat("Cannot read type: ", static_cast<int>(field_type)));
  }
  return absl::OkStatus();
}

std::string ProtoUtilLite::TypeUrl(absl::string_view type_name) {
  return absl::StrCat(kTypeUrlPrefix, type_name);
}

std::string ProtoUtilLite::ParseTypeUrl(absl::string_view type_url) {
  // Only an exact prefix is removed; a prefix that differs by even one character leaves the URL
  // whole.
  absl::ConsumePrefix(&type_url, kTypeUrlPrefix);
  return std::string(type_url);
}

}  // namespace tool
}  // namespace korvel
