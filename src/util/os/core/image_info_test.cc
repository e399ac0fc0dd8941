/*
 * Tests the build-id reader on hand-built note segments and the image lister on the running test
 * process. FakeImage wraps a byte buffer in a single PT_NOTE program header with a zero load bias.
 * AppendNote lays notes out the way the reader expects, padding name and descriptor to four bytes.
 * ScopedSink records every log line while it lives, so the test can match the exact ERROR messages
 * in order.
 */
#include "util/os/core/image_info.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace util_os_core {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class ScopedSink : public base::LogSink {
 public:
  ScopedSink() { base::AddLogSink(this); }
  ~ScopedSink() override { base::RemoveLogSink(this); }
  // Keeps each message text in arrival order; the sink is registered only between its construction
  // and destruction.
  void Send(const base::LogEntry& e) override { lines.emplace_back(e.text_message); }
  std::vector<std::string> lines;
};

// A fake image whose only program header is a note segment over `notes`.
struct FakeImage {
  explicit FakeImage(std::vector<uint8_t> bytes) : notes(std::move(bytes)) {
    phdr.p_type = PT_NOTE;
    phdr.p_flags = PF_R;
    // With dlpi_addr 0, the reader's dlpi_addr + p_vaddr is the buffer's own address.
    phdr.p_vaddr = reinterpret_cast<uintptr_t>(notes.data());
    phdr.p_filesz = phdr.p_memsz = notes.size();
    info.dlpi_addr = 0;
    info.dlpi_name = "fake.so";
    info.dlpi_phdr = &phdr;
    info.dlpi_phnum = 1;
  }
  std::vector<uint8_t> notes;
  ElfW(Phdr) phdr = {};
  dl_phdr_info info = {};
};

void AppendNote(std::vector<uint8_t>* out, const char* name, uint32_t type,
                std::vector<uint8_t> desc) {
  ElfW(Nhdr) h;
  // n_namesz counts the terminating NUL, so "GNU" gives 4 and needs no padding.
  h.n_namesz = static_cast<uint32_t>(strlen(name) + 1);
  h.n_descsz = static_cast<uint32_t>(desc.size());
  h.n_type = type;
  const auto* p = reinterpret_cast<const uint8_t*>(&h);
  out->insert(out->end(), p, p + sizeof(h));
  out->insert(out->end(), name, name + h.n_namesz);
  while (out->size() % 4 != 0) out->push_back(0);
  out->insert(out->end(), desc.begin(), desc.end());
  while (out->size() % 4 != 0) out->push_back(0);
}

TEST(GetBuildIdTest, NotesTable) {
  std::vector<uint8_t> one;
  AppendNote(&one, "GNU", NT_GNU_ABI_TAG, {0, 0, 0, 0});
  AppendNote(&one, "GNU", NT_GNU_BUILD_ID, {0xde, 0xad, 0x0b, 0x1f});
  // Two notes of 12 + 4 + 4 bytes make a 40-byte segment, and only the second is a build id.
  EXPECT_EQ(GetBuildId(FakeImage(one).info), "dead0b1f");

  std::vector<uint8_t> none;
  AppendNote(&none, "GNU", NT_GNU_ABI_TAG, {0, 0, 0, 0});
  EXPECT_EQ(GetBuildId(FakeImage(none).info), "");

  ScopedSink sink;
  // Log output to stderr is swallowed; the sink still sees every line.
  testing::internal::CaptureStderr();
  std::vector<uint8_t> two = one;
  AppendNote(&two, "GNU", NT_GNU_BUILD_ID, {0x01, 0x02});
  EXPECT_EQ(GetBuildId(FakeImage(two).info), "");
  std::vector<uint8_t> corrupt = one;
  // Byte 4 is the low byte of the first n_descsz, giving 255. That rounds to 256, beyond the
  // 40-byte segment, so the scan stops with no id.
  corrupt[4] = 0xff;  // descriptor size past the segment
  EXPECT_EQ(GetBuildId(FakeImage(corrupt).info), "");
  FakeImage uneven(one);
  // filesz 4 against memsz 40 rejects the segment before any note is read.
  uneven.phdr.p_filesz = 4;
  EXPECT_EQ(GetBuildId(uneven.info), "");
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(sink.lines,
              ElementsAre("Ignoring multiple GNU_BUILD_ID notes in fake.so: dead0b1f, 0102",
                          "Corrupt note in fake.so at offset 0 type: 1 namesz: 4 descsz: 255",
                          "Corrupt NOTE segment in fake.so: filesz: 4 memsz: 40"));
}

TEST(LoadedImagesTest, OwnProcess) {
  const std::vector<ImageInfo> images = LoadedImages();
  ASSERT_FALSE(images.empty());
  // The program itself: unnamed by the loader, so it gets the program name.
  EXPECT_EQ(images[0].name, "UNKNOWN");
  // Forty hex digits means a 20-byte descriptor.
  EXPECT_THAT(images[0].build_id, MatchesRegex("[0-9a-f]{40}"));
  EXPECT_GT(images[0].size, 0u);
  bool found_libc = false;
  for (const ImageInfo& image : images) {
    if (image.name.find("libc.so") != std::string::npos) {
      found_libc = true;
      // LoadedImages resolves names by default, so libc's name is an absolute path.
      EXPECT_EQ(image.name[0], '/');
      EXPECT_GT(image.first_executable_load.memsz, 0u);
    }
  }
  EXPECT_TRUE(found_libc);
}

}  // namespace
}  // namespace util_os_core
