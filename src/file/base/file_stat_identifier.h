// A 128-bit signed number identifying a file within its file system.
#ifndef FILE_BASE_FILE_STAT_IDENTIFIER_H_
#define FILE_BASE_FILE_STAT_IDENTIFIER_H_

#include <cstdint>

class FileStatIdentifier {
 public:
  constexpr FileStatIdentifier() = default;
  // Sign-extends `value`: -1 sets all 128 bits.
  constexpr explicit FileStatIdentifier(int value) : value_(value) {}

  constexpr uint64_t high_bits() const {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(value_) >> 64);
  }
  constexpr uint64_t low_bits() const { return static_cast<uint64_t>(value_); }

  friend constexpr bool operator==(FileStatIdentifier a, FileStatIdentifier b) {
    return a.value_ == b.value_;
  }

 private:
  __int128 value_ = 0;
};

namespace file {

// The identifier of no file. Each unit including this header has its own.
static const FileStatIdentifier kInvalidFileStatIdentifier(0);

}  // namespace file

#endif  // FILE_BASE_FILE_STAT_IDENTIFIER_H_
