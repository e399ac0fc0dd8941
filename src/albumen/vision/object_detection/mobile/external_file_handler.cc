/*
 * Reads the bytes an external-file record points at, taking the first source present in this
 * order: inline content, a file name, then an open descriptor with an optional byte range. Inline
 * content is viewed in place and never copied. Bytes read from a file or a descriptor are copied
 * into the handler's own string, and content_ then views that string. A record that names no
 * source, and any open or read failure, becomes an error status, and no handler is returned.
 */
#include "albumen/vision/object_detection/mobile/external_file_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "absl/strings/str_cat.h"

namespace mobile_ssd {
namespace {

absl::StatusOr<std::string> ReadNamedFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    return absl::NotFoundError(absl::StrCat("Unable to open file at ", name));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return absl::UnknownError(absl::StrCat("Unable to read file at ", name));
  return bytes.str();
}

absl::StatusOr<std::string> ReadDescriptor(const orvane::FileDescriptorMeta& meta) {
  const int fd = meta.fd();
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    return absl::InvalidArgumentError(absl::StrCat("Invalid file descriptor ", fd));
  }
  const int64_t offset = meta.offset();
  if (offset < 0 || offset > st.st_size) {
    return absl::InvalidArgumentError(
        absl::StrCat("Offset ", offset, " lies outside the file of ", st.st_size, " bytes"));
  }
  // A length of zero or less means the rest of the file from the offset; e.g. a 1000-byte file at
  // offset 200 gives 800 bytes.
  const int64_t length = meta.length() > 0 ? meta.length() : st.st_size - offset;
  if (length > st.st_size - offset) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Range of ", length, " bytes at ", offset, " exceeds the file of ",
        st.st_size, " bytes"));
  }
  std::string bytes(length, '\0');
  int64_t done = 0;
  while (done < length) {
    // pread reads at an absolute position without moving the descriptor's own offset. A short read
    // loops for the rest, EINTR retries, and end of file (0) before `length` bytes is an error.
    const ssize_t n = pread(fd, bytes.data() + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return absl::UnknownError(absl::StrCat("Unable to read file descriptor ", fd,
                                             ": ", std::strerror(errno)));
    }
    done += n;
  }
  return bytes;
}

}  // namespace

absl::StatusOr<std::unique_ptr<ExternalFileHandler>>
ExternalFileHandler::CreateFromExternalFile(const orvane::ExternalFile* file) {
  std::unique_ptr<ExternalFileHandler> handler(new ExternalFileHandler);
  // Inline content wins even when a name or a descriptor is also set.
  if (!file->file_content().empty()) {
    handler->content_ = file->file_content();
    return handler;
  }
  absl::StatusOr<std::string> bytes;
  if (!file->file_name().empty()) {
    bytes = ReadNamedFile(file->file_name());
  } else if (file->has_file_descriptor_meta()) {
    bytes = ReadDescriptor(file->file_descriptor_meta());
  } else {
    return absl::InvalidArgumentError(
        "ExternalFile must specify at least one of 'file_content', "
        "'file_name' or 'file_descriptor_meta'.");
  }
  if (!bytes.ok()) return bytes.status();
  handler->owned_ = *std::move(bytes);
  // content_ views owned_, so it is set only once owned_ holds its final bytes.
  handler->content_ = handler->owned_;
  return handler;
}

}  // namespace mobile_ssd
