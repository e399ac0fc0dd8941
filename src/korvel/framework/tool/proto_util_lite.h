#ifndef KORVEL_FRAMEWORK_TOOL_PROTO_UTIL_LITE_H_
#define KORVEL_FRAMEWORK_TOOL_PROTO_UTIL_LITE_H_

#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/wire_format_lite.h"
#include "korvel/framework/tool/field_data.pb.h"

namespace korvel {
namespace tool {

// Reads and rewrites single fields of a protobuf message held only as its
// serialized bytes, knowing nothing but field numbers and field types. All
// operations are pure functions of their arguments, safe from any thread.
// Malformed bytes are reported as errors and never read past the input.
class ProtoUtilLite {
 public:
  using FieldType = google::protobuf::internal::WireFormatLite::FieldType;
  // One value's payload without its tag: for length-delimited fields the bytes
  // without the length prefix, otherwise the raw wire bytes of the value.
  using FieldValue = std::string;
  // (field number, index). Each pair but the last selects one occurrence of a
  // message field to descend into; the last names the addressed field and, for
  // range operations, the first index of the range.
  using FieldPathEntry = std::pair<int, int>;
  using ProtoPath = std::vector<FieldPathEntry>;

  // Splits a message into the values of one field and everything else.
  class FieldAccess {
   public:
    FieldAccess(uint32_t field_id, FieldType field_type)
        : field_id_(field_id), field_type_(field_type) {}

    // Takes `message` apart; packed runs become single values.
    absl::Status SetMessage(const FieldValue& message);
    // The retained bytes followed by every value re-encoded with its tag, so
    // the field ends up after all other fields.
    void GetMessage(FieldValue* message);

    std::vector<FieldValue>* mutable_field_values() { return &field_values_; }

   private:
    uint32_t field_id_;
    FieldType field_type_;
    FieldValue message_;
    std::vector<FieldValue> field_values_;
  };

  // Replaces `length` values starting at the path's last index by
  // `field_values` (any count). `message` is unchanged on failure.
  static absl::Status ReplaceFieldRange(
      FieldValue* message, ProtoPath proto_path, int length,
      FieldType field_type, const std::vector<FieldValue>& field_values);

  // Inserts at the front of `field_values` the `length` values starting at
  // the path's last index.
  static absl::Status GetFieldRange(const FieldValue& message,
                                    ProtoPath proto_path, int length,
                                    FieldType field_type,
                                    std::vector<FieldValue>* field_values);

  // The number of values of the path's last field inside the sub-message that
  // the earlier pairs select; the last pair's index is ignored. The path must
  // not be empty.
  static absl::Status GetFieldCount(const FieldValue& message,
                                    ProtoPath proto_path, FieldType field_type,
                                    int* field_count);

  // Encodes one value as a field of `field_type`.
  static absl::Status WriteValue(const ostrel::FieldData& value,
                                 FieldType field_type, std::string* field_bytes);

  // Decodes one value; `message_type` names the type of a message value.
  static absl::Status ReadValue(absl::string_view field_bytes,
                                FieldType field_type,
                                absl::string_view message_type,
                                ostrel::FieldData* result);

  // The standard Any type-URL prefix followed by `type_name`.
  static std::string TypeUrl(absl::string_view type_name);
  // `type_url` without the standard prefix; any other URL unchanged.
  static std::string ParseTypeUrl(absl::string_view type_url);
};

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_PROTO_UTIL_LITE_H_
