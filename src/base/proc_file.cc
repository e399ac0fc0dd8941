/*
 * Builds the names of process files, with an optional test prefix for paths under /proc, and opens
 * or reads them with EINTR retries. The prefix lives in a fixed static buffer behind a spinlock;
 * SetProcfsPrefix writes it and ConstructFilename reads it. OpenProcFd and ReadProcFileToString
 * both call ConstructFilename to build each name.
 */
#include "base/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "absl/base/const_init.h"
#include "absl/base/internal/spinlock.h"
#include "base/raw_logging.h"

namespace {

ABSL_CONST_INIT absl::base_internal::SpinLock procfs_prefix_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
char procfs_prefix[256] = "";

}  // namespace

void SetProcfsPrefix(std::string_view prefix) {
  absl::base_internal::SpinLockHolder lock(&procfs_prefix_lock);
  // Longer prefixes are cut to 255 bytes so the NUL always fits.
  const size_t n = std::min(prefix.size(), sizeof(procfs_prefix) - 1);
  memcpy(procfs_prefix, prefix.data(), n);
  procfs_prefix[n] = '\0';
}

namespace proc_maps_internal {

void ConstructFilename(const char* spec, pid_t pid, char* buffer,
                       size_t buffer_size) {
  if (pid == 0) pid = getpid();
  size_t used = 0;
  // The prefix is joined with no separator: prefix "/tmp/fake", spec "/proc/%d/maps" and pid 42
  // give "/tmp/fake/proc/42/maps".
  if (strncmp(spec, "/proc", 5) == 0) {
    absl::base_internal::SpinLockHolder lock(&procfs_prefix_lock);
    // Bounded by buffer_size - 1 so the prefix alone never fills the buffer.
    used = strnlen(procfs_prefix, buffer_size - 1);
    memcpy(buffer, procfs_prefix, used);
  }
  buffer[used] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // pid is passed twice so a pattern may name it once or twice; printf ignores an unused argument.
  const int n = snprintf(buffer + used, buffer_size - used, spec,
                         static_cast<int>(pid), static_cast<int>(pid));
#pragma GCC diagnostic pop
  if (n < 0 || static_cast<size_t>(n) >= buffer_size - used) {
    RAW_LOG(FATAL, "Check %s failed: %s",
            "snprintf(buf, buf_size, spec, pid, pid) < buf_size",
            "Output truncated.");
  }
}

}  // namespace proc_maps_internal

int OpenProcFd(const char* spec, pid_t pid) {
  char name[4096];
  proc_maps_internal::ConstructFilename(spec, pid, name, sizeof(name));
  int fd;
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && VLOG_IS_ON(2)) {
    // errno is saved before logging can change it.
    const int err = errno;
    RAW_LOG(INFO, "%s: Error opening file %s for reading: %s [%d]", spec, name,
            strerror(err), err);
  }
  return fd;
}

ssize_t ReadProcFileToString(const char* spec, pid_t pid, size_t max_size,
                             std::string* output) {
  RAW_CHECK(output != nullptr, "output cannot be null");
  output->clear();
  const int fd = OpenProcFd(spec, pid);
  if (fd < 0) return -1;
  // Sized to the limit first, then trimmed to the bytes read; EOF or a read error ends the loop,
  // keeping what was read.
  output->resize(max_size);
  size_t got = 0;
  while (got < max_size) {
    const ssize_t n = read(fd, output->data() + got, max_size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  output->resize(got);
  output->shrink_to_fit();
  return static_cast<ssize_t>(got);
}

bool IsDebuggerAttached() {
  std::string status;
  if (ReadProcFileToString("/proc/self/status", 0, 150, &status) < 0) {
    return false;
  }
  static constexpr std::string_view kField = "TracerPid:\t";
  const size_t pos = status.find(kField);
  if (pos == std::string::npos) return false;
  return std::string_view(status).substr(pos + kField.size(), 2) != "0\n";
}
