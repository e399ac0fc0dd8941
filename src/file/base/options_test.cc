/*
 * Pins the serialized form and the defaults of the file options protos. One test parses a text
 * Options that sets many fields, round-trips it through the wire format and compares debug
 * strings. The other checks default values and the extension numbers of the recursion markers.
 */
#include <limits>
#include <string>

#include "file/base/fileproperties.pb.h"
#include "file/base/filesystem.pb.h"
#include "file/base/options.pb.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace file {
namespace {

TEST(FileOptionsTest, TextAndWireRoundTrip) {
  Options options;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      R"pb(
        create_dir { internal_recursive: true }
        match { match_dot: true match_recovery_entries: true }
        stat { statmask: 4 }
        delete { internal_recursive: true version: "7" }
        priority: 3
        copy { overwrite: true buffer_size_bytes: 4096 }
        flush { flush_type: FROM_MACHINE }
        close { mutability: IMMUTABLE }
        resources { disk_time { priority: LOW_LATENCY } }
        security { allowed_prefixes: "/data" allowed_prefixes: "/local" }
      )pb",
      &options));
  Options back;
  // Reparsing the serialized bytes must keep every field set from text. Comparing DebugString
  // checks all of them at once.
  ASSERT_TRUE(back.ParseFromString(options.SerializeAsString()));
  EXPECT_EQ(back.DebugString(), options.DebugString());
  EXPECT_EQ(back.security().allowed_prefixes_size(), 2);
  // Field and extension numbers are part of the wire format, so a changed number would break
  // reading data written before.
  EXPECT_EQ(Options::descriptor()->FindFieldByName("security")->number(), 35);
  EXPECT_EQ(Options::descriptor()->FindFieldByName("create_dir")->number(), 18);
}

TEST(FileOptionsTest, Defaults) {
  // An unset statmask reads as every bit set.
  EXPECT_EQ(Options().stat().statmask(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(FileProperties().ttl_seconds_from_mtime(), -1);
  EXPECT_EQ(FileProperties().gc_delay_seconds(), -1);
  EXPECT_EQ(Options().snapshot().dir_mask(), 146);
  EXPECT_TRUE(Options().open_file().verify_authorship());
  EXPECT_EQ(CreateDirRecursed::message_set_extension.number(), 55478377);
  EXPECT_EQ(DeleteRecursed::message_set_extension.number(), 152383528);
}

}  // namespace
}  // namespace file
