/*
 * Validates UTF-8 sequence by sequence. SequenceLength checks one character's lead byte and
 * continuation bytes, and ValidPrefixLength advances until the first bad or truncated sequence.
 * The flat check compares that prefix with the whole length. The Cord check carries a short
 * unfinished tail from one chunk into the next.
 */
#include "util/utf8/unilib.h"

#include <cstdint>
#include <string>

namespace {

// The length of the well-formed sequence at the start of `s`, or 0.
size_t SequenceLength(std::string_view s) {
  // `s` is non-empty here, since ValidPrefixLength only calls with pos < size.
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  // 0xc0 and 0xc1 are excluded because they can only start overlong two-byte forms; 0xf5 and above
  // fall to the final else.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;  // no overlong forms
    if (b0 == 0xed) hi = 0x9f;  // no surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid here. The Cord check relies on
  // this to keep it as a carried tail.
  if (s.size() < len) return 0;
  const auto b1 = static_cast<uint8_t>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80 || b > 0xbf) return 0;
  }
  return len;
}

}  // namespace

size_t UniLib::ValidPrefixLength(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t len = SequenceLength(text.substr(pos));
    if (len == 0) break;
    pos += len;
  }
  return pos;
}

bool UniLib::IsStructurallyValid(const char* data, int length) {
  // A negative length is rejected; zero is valid.
  if (length <= 0) return length == 0;
  const std::string_view text(data, static_cast<size_t>(length));
  return ValidPrefixLength(text) == text.size();
}

bool UniLib::CordIsStructurallyValid(const absl::Cord& cord) {
  std::string carry;  // an incomplete sequence cut by a chunk boundary
  for (absl::string_view chunk : cord.Chunks()) {
    std::string joined;
    std::string_view text(chunk.data(), chunk.size());
    if (!carry.empty()) {
      joined = carry;
      joined.append(chunk.data(), chunk.size());
      text = joined;
    }
    const size_t valid = ValidPrefixLength(text);
    // A character is at most 4 bytes, so a genuine partial one leaves at most 3. With chunks
    // "a\xff" and "bcdefg", "\xff" is carried; the joined "\xffbcdefg" has a valid prefix of 0 and
    // a 7-byte tail, which is more than 3, so the result is false.
    if (text.size() - valid > 3) return false;
    carry.assign(text.substr(valid));
  }
  // A tail left after the last chunk is a truncated character.
  return carry.empty();
}
