// Gives the bytes of an orvane.ExternalFile: its inline content, the file it
// names, or the byte range of its open descriptor. The handler keeps the
// bytes (or, for inline content, refers to the record, which must outlive
// it).
#ifndef ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_EXTERNAL_FILE_HANDLER_H_
#define ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_EXTERNAL_FILE_HANDLER_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "albumen/vision/orvane/engines/proto/external_file.pb.h"

namespace mobile_ssd {

class ExternalFileHandler {
 public:
  // Reads the file now; fails when it cannot be read or the record is empty.
  static absl::StatusOr<std::unique_ptr<ExternalFileHandler>> CreateFromExternalFile(
      const orvane::ExternalFile* file);

  absl::string_view GetFileContent() const { return content_; }

 private:
  ExternalFileHandler() = default;

  std::string owned_;
  absl::string_view content_;
};

}  // namespace mobile_ssd

#endif  // ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_EXTERNAL_FILE_HANDLER_H_
