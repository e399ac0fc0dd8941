/*
 * Tests the address map dump and the process-file readers against fake /proc files, plus a few
 * checks against the real process. The fake files live under a per-process temporary directory.
 * FakeProcTest points the readers there through SetProcfsPrefix in SetUp and restores the empty
 * prefix in TearDown. Each fixture test therefore starts from an empty tree and writes only the
 * files it needs. Output is collected through DebugWriteToString, and the global dump-all flag is
 * reset within the test that sets it.
 */
#include "base/address_map.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/proc_file.h"
#include "base/proc_maps_iterator.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Points the process-file readers at a directory of fake files.
class FakeProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::path(::testing::TempDir()) /
            absl::StrCat("fake_proc_", getpid());
    // Cleared first in case an earlier run left files under the same name.
    std::filesystem::remove_all(root_);
    SetProcfsPrefix(root_.string());
  }
  void TearDown() override {
    SetProcfsPrefix("");
    std::filesystem::remove_all(root_);
  }
  void Write(const std::string& relative, const std::string& content) {
    const std::filesystem::path p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary, so the file is closed and complete at the end of this statement.
    std::ofstream(p) << content;
  }
  std::filesystem::path root_;
};

TEST_F(FakeProcTest, AddressMapListsExecutableFileMappings) {
  const std::string pid = absl::StrCat(getpid());
  // Only the first r-xp file mapping, the two build-directory libraries and [vdso] are executable
  // with a name. The r--p and rw-p lines, the anonymous r-xp line and the unparsable line are left
  // out.
  Write("proc/" + pid + "/task/" + pid + "/maps",
        "00400000-00452000 r-xp 00000000 08:02 173521      /usr/bin/foo\n"
        "00651000-00652000 r--p 00051000 08:02 173521      /usr/bin/foo\n"
        "7f00-7f10 r-xp 00010000 08:02 1 /home/u/x-opt/lib/a.so\n"
        "7f20-7f30 r-xp 00000000 08:02 1 /home/u/x-opt/lib/b.so\n"
        "7f40-7f50 rw-p 00000000 00:00 0\n"
        "not a mapping line\n"
        "7f50-7f58 r-xp 00000000 00:00 0\n"
        "7f60-7f70 r-xp 00000000 00:00 0 [vdso]");
  std::string out;
  DumpAddressMap(DebugWriteToString, &out);
  // Addresses are padded to 8 hex digits, and the build line appears once for both libraries. Only
  // a.so has a nonzero offset.
  EXPECT_EQ(out,
            "--- Memory map: ---\n"
            "  00400000-00452000: /usr/bin/foo\n"
            "  build=/home/u/x-opt\n"
            "  00007f00-00007f10: $build/lib/a.so (@10000)\n"
            "  00007f20-00007f30: $build/lib/b.so\n"
            "  00007f60-00007f70: [vdso]\n");

  // With every mapping listed, the r--p line appears with its offset 0x51000, and the build line
  // follows it because the directory is new. The flag is reset so other tests see the default.
  SetDumpAllMapsOnFailure(true);
  std::string all;
  DumpAddressMap(DebugWriteToString, &all);
  SetDumpAllMapsOnFailure(false);
  EXPECT_THAT(all, HasSubstr("  00651000-00652000: /usr/bin/foo (@51000)\n"
                             "  build=/home/u/x-opt\n"));
  // An anonymous mapping prints with an empty name.
  EXPECT_THAT(all, HasSubstr("  00007f40-00007f50: \n"));
}

TEST_F(FakeProcTest, MissingMapsFileWritesNothing) {
  std::string out;
  DumpAddressMap(DebugWriteToString, &out);
  EXPECT_EQ(out, "");
  // With no fake maps file the dump writes nothing, not even the header.
  EXPECT_FALSE(ProcMapsIterator(0).Valid());
}

TEST_F(FakeProcTest, DebuggerDetection) {
  struct Case {
    const char* status;  // null: no file
    bool attached;
  };
  // A nonzero TracerPid means a debugger is attached; a status without that field, or no status
  // file at all, means none is attached.
  const Case cases[] = {
      {"Name:\tx\nTracerPid:\t0\nUid:\t0\n", false},
      {"Name:\tx\nTracerPid:\t4321\n", true},
      {"Name:\tx\n", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty tree so an earlier case's file cannot leak in.
    std::filesystem::remove_all(root_);
    if (c.status != nullptr) Write("proc/self/status", c.status);
    EXPECT_EQ(IsDebuggerAttached(), c.attached)
        << (c.status != nullptr ? c.status : "(none)");
  }
}

TEST_F(FakeProcTest, ReadProcFileToString) {
  Write("proc/7/stack", "0123456789");
  std::string out = "old";
  // The third argument limits the bytes read; the return value is the count read, and the old
  // output is replaced.
  EXPECT_EQ(ReadProcFileToString("/proc/%d/stack", 7, 4, &out), 4);
  EXPECT_EQ(out, "0123");
  EXPECT_EQ(ReadProcFileToString("/proc/%d/stack", 7, 1024, &out), 10);
  EXPECT_EQ(out, "0123456789");
  // A missing file returns -1 and leaves the output empty.
  EXPECT_EQ(ReadProcFileToString("/proc/%d/stack", 8, 1024, &out), -1);
  EXPECT_EQ(out, "");
}

TEST(ProcMapsIteratorTest, OwnProcessHasExecutableMappings) {
  // Not a fixture test, so this reads the real process's maps.
  ProcMapsIterator it(0);
  ASSERT_TRUE(it.Valid());
  uint64_t start, end, offset;
  int64_t inode;
  char *flags, *name;
  int executable = 0;
  while (it.Next(&start, &end, &flags, &offset, &inode, &name)) {
    EXPECT_LT(start, end);
    if (flags[2] == 'x') ++executable;
  }
  EXPECT_GT(executable, 0);
  std::string real;
  DumpAddressMap(DebugWriteToString, &real);
  EXPECT_THAT(real, StartsWith("--- Memory map: ---\n  "));
}

TEST(ProcFileDeathTest, FatalMisuse) {
  char small[8];
  // An 8-byte buffer cannot hold the formatted file name, which is fatal.
  EXPECT_DEATH(proc_maps_internal::ConstructFilename("/proc/%d/maps", 1, small,
                                                     sizeof(small)),
               HasSubstr("RAW: Check snprintf(buf, buf_size, spec, pid, pid) < "
                         "buf_size failed: Output truncated."));
  EXPECT_DEATH(ReadProcFileToString("/proc/self/status", 0, 10, nullptr),
               HasSubstr("Check output != nullptr failed: output cannot be null"));
}

}  // namespace
}  // namespace base
