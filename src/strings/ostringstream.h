#ifndef STRINGS_OSTRINGSTREAM_H_
#define STRINGS_OSTRINGSTREAM_H_

#include <ostream>
#include <streambuf>
#include <string>

namespace strings {

// An output stream that appends everything written to it, unbuffered, to a
// target string it does not own. The target must outlive the stream.
class OStringStream : public std::ostream {
 public:
  explicit OStringStream(std::string* target)
      : std::ostream(&buf_), buf_(target) {}
  OStringStream(const OStringStream&) = delete;
  OStringStream& operator=(const OStringStream&) = delete;

  std::string* str() { return buf_.target(); }
  const std::string* str() const { return buf_.target(); }

 private:
  class StreamBuf : public std::streambuf {
   public:
    explicit StreamBuf(std::string* target) : target_(target) {}
    std::string* target() const { return target_; }

   protected:
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) {
        target_->push_back(traits_type::to_char_type(c));
      }
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      target_->append(s, static_cast<size_t>(n));
      return n;
    }

   private:
    std::string* target_;
  };

  StreamBuf buf_;
};

}  // namespace strings

#endif  // STRINGS_OSTRINGSTREAM_H_
