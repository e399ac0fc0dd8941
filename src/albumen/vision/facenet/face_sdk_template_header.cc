/*
 * Builds and strips the 20-byte face template header, and sums a buffer as little-endian 32-bit
 * words. AddFaceSDKHeader writes a zeroed header, appends the body, fills words 0 to 3, then
 * derives word 4 from GetChecksum over the whole buffer. RemoveFaceSDKHeader checks sizes only and
 * cuts off the first 20 bytes.
 */
#include "albumen/vision/facenet/face_sdk_template_header.h"

#include <cstdint>
#include <string>

#include "base/logging.h"

namespace albumen_vision_facenet {
namespace {

// Written as word 1; RemoveFaceSDKHeader never reads it.
constexpr uint32_t kTag = 0x0042E008;

uint32_t ReadWord(absl::string_view data, size_t offset) {
  uint32_t word = 0;
  // Reading from the top byte down puts byte offset+3 in the high bits, so bytes 01 00 00 00 give
  // 1.
  for (int i = 3; i >= 0; --i) {
    word = (word << 8) | static_cast<uint8_t>(data[offset + i]);
  }
  return word;
}

void WriteWord(uint32_t word, size_t offset, std::string* data) {
  for (int i = 0; i < 4; ++i) {
    (*data)[offset + i] = static_cast<char>((word >> (8 * i)) & 0xFF);
  }
}

}  // namespace

std::string AddFaceSDKHeader(absl::string_view body) {
  if (body.empty() || body.size() % 4 != 0) {
    LOG(ERROR) << "Invalid template body size " << body.size();
    return "";
  }
  std::string face_template(kFaceSdkHeaderSize, '\0');
  face_template.append(body.data(), body.size());
  // The total size of header and body, e.g. 148 for a 128-byte body.
  WriteWord(face_template.size(), 0, &face_template);
  WriteWord(kTag, 4, &face_template);
  WriteWord(0, 8, &face_template);
  WriteWord(body.size(), 12, &face_template);
  // Word 4 is still zero while the sum S is taken, so storing ~S makes all words total S + ~S =
  // 0xFFFFFFFF. The checksum must therefore be written last.
  WriteWord(~GetChecksum(face_template), 16, &face_template);
  return face_template;
}

std::string RemoveFaceSDKHeader(absl::string_view face_template) {
  if (face_template.size() <= kFaceSdkHeaderSize ||
      face_template.size() % 4 != 0) {
    LOG(ERROR) << "Invalid face template size " << face_template.size();
    return "";
  }
  // The copy holds everything after byte 20; the header bytes are not checked.
  return std::string(face_template.substr(kFaceSdkHeaderSize));
}

uint32_t GetChecksum(absl::string_view data) {
  uint32_t sum = 0;
  for (size_t offset = 0; offset + 4 <= data.size(); offset += 4) {
    sum += ReadWord(data, offset);
  }
  return sum;
}

}  // namespace albumen_vision_facenet
