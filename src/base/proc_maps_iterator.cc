/*
 * Walks a maps file line by line through one fixed buffer. FillLine keeps a whole line between
 * line_begin_ and data_end_, and NextExt cuts that line off and parses its fields.
 */
#include "base/proc_maps_iterator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/proc_file.h"

ProcMapsIterator::ProcMapsIterator(pid_t pid, Buffer* buffer, const char* spec)
    : buffer_(buffer != nullptr ? buffer : new Buffer),
      own_buffer_(buffer == nullptr) {
  // The name is built in the data buffer itself; setting both pointers to its start below lets the
  // first read overwrite it.
  proc_maps_internal::ConstructFilename(spec, pid, buffer_->buf, kBufSize);
  do {
    fd_ = open(buffer_->buf, O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  line_begin_ = data_end_ = buffer_->buf;
  flags_[0] = '\0';
}

ProcMapsIterator::~ProcMapsIterator() {
  if (fd_ >= 0) close(fd_);
  if (own_buffer_) delete buffer_;
}

bool ProcMapsIterator::FillLine() {
  char* const buf = buffer_->buf;
  // After any fill the data ends in a newline, so unread data is either empty or holds a complete
  // line.
  if (memchr(line_begin_, '\n', data_end_ - line_begin_) != nullptr) {
    return true;
  }
  if (eof_) return line_begin_ < data_end_;
  // Move the partial line to the front and read more.
  const size_t partial = data_end_ - line_begin_;
  memmove(buf, line_begin_, partial);
  line_begin_ = buf;
  data_end_ = buf + partial;
  // One byte is kept free so a final line without a newline can get one.
  char* const limit = buf + kBufSize - 1;  // room for a final newline
  while (data_end_ < limit) {
    const ssize_t n = read(fd_, data_end_, limit - data_end_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      break;
    }
    data_end_ += n;
  }
  memset(data_end_, 0, buf + kBufSize - data_end_);
  if (data_end_ > line_begin_ && data_end_[-1] != '\n') *data_end_++ = '\n';
  return line_begin_ < data_end_;
}

bool ProcMapsIterator::Next(uint64_t* start, uint64_t* end, char** flags,
                            uint64_t* offset, int64_t* inode,
                            char** filename) {
  uint64_t major, minor;
  return NextExt(start, end, flags, offset, inode, filename, &major, &minor);
}

bool ProcMapsIterator::NextExt(uint64_t* start, uint64_t* end, char** flags,
                               uint64_t* offset, int64_t* inode,
                               char** filename, uint64_t* dev_major,
                               uint64_t* dev_minor) {
  if (fd_ < 0) return false;
  while (FillLine()) {
    char* line = line_begin_;
    char* nl = static_cast<char*>(memchr(line, '\n', data_end_ - line));
    *nl = '\0';
    line_begin_ = nl + 1;
    unsigned long long s, e, off;
    unsigned int major, minor;
    long long ino;
    int name_pos = -1;
    // The trailing space skips blanks before the name. For "7f00-7f10 r-xp 00000000 08:01 1234
    // /lib/x.so" this gives start 0x7f00, device 8:1, inode 1234 and name "/lib/x.so". %4s keeps
    // the flags within flags_.
    const int fields = sscanf(line, "%llx-%llx %4s %llx %x:%x %lld %n", &s, &e,
                              flags_, &off, &major, &minor, &ino, &name_pos);
    if (fields < 7) continue;
    *start = s;
    *end = e;
    *flags = flags_;
    *offset = off;
    *inode = ino;
    *dev_major = major;
    *dev_minor = minor;
    *filename = name_pos >= 0 ? line + name_pos : nl;
    return true;
  }
  return false;
}
