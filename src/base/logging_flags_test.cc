/*
 * Looks flags up by name in the registry and checks that each exists with the expected type name.
 * The flags checked include this file's three and several registered by other files. It also
 * spot-checks one default value, one help text and one defining file name.
 */
#include "base/logging_flags.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(LoggingFlagsTest, RegisteredWithDefaults) {
  struct Case {
    const char* name;
    const char* type;
  };
  // ASSERT stops at the first missing flag, and streaming c.name makes the failure say which flag
  // it was.
  for (const Case& c : {Case{"log_dir", "string"}, Case{"log_link", "string"},
                        Case{"nsscache_timeout", "int"},
                        Case{"util_status_save_stack_trace", "bool"},
                        Case{"ret_check_abort_on_failure", "bool"},
                        Case{"validate_tld", "bool"},
                        Case{"allow_wins_names_in_url", "bool"},
                        Case{"allow_popular_single_part_cctlds", "bool"},
                        Case{"mmappedmemblock_munmap_pages_per_call", "uint64"},
                        Case{"mmappedmemblock_madvdontneed_pages_per_call",
                             "uint64"}}) {
    base::CommandLineFlag* flag = base::FlagRegistry::Find(c.name);
    ASSERT_NE(flag, nullptr) << c.name;
    EXPECT_EQ(flag->TypeName(), c.type) << c.name;
  }
  // DefaultValue gives the default in text form, so the int default 2 reads "2".
  EXPECT_EQ(base::FlagRegistry::Find("nsscache_timeout")->DefaultValue(), "2");
  EXPECT_EQ(base::FlagRegistry::Find("util_status_save_stack_trace")->Help(),
            "Save and display the full stack trace of the point of error");
  // Filename is the path of the file that registered the flag, here a file outside base.
  EXPECT_EQ(base::FlagRegistry::Find("validate_tld")->Filename(),
            "webutil/html/htmlutils.cc");
}

}  // namespace
