#ifndef ALBUMEN_VISION_FACENET_FACE_SDK_TEMPLATE_HEADER_H_
#define ALBUMEN_VISION_FACENET_FACE_SDK_TEMPLATE_HEADER_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

// The 20-byte header of a face template: five little-endian 32-bit words
// holding the total size, the tag 0x0042E008, 0, the body size and a checksum
// that makes all words of the template sum to 0xFFFFFFFF. The body follows.
namespace albumen_vision_facenet {

inline constexpr int kFaceSdkHeaderSize = 20;

// The template of `body`, or an empty string (logged) when the body is empty
// or its size is not a multiple of 4.
std::string AddFaceSDKHeader(absl::string_view body);

// The body of `face_template`, or an empty string (logged) when the template
// is shorter than 21 bytes or its size is not a multiple of 4. The header is
// not examined.
std::string RemoveFaceSDKHeader(absl::string_view face_template);

// Wrap-around sum of the little-endian 32-bit words of `data`; trailing bytes
// that make no whole word are not counted.
uint32_t GetChecksum(absl::string_view data);

}  // namespace albumen_vision_facenet

#endif  // ALBUMEN_VISION_FACENET_FACE_SDK_TEMPLATE_HEADER_H_
