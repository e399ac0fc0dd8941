/*
 * Exercises the process-wide flag registry through flags defined at load and looked up by name or
 * by variable address. The legacy, retired and typed flags are covered, along with the validators,
 * saved state and Int32FromEnv. The tests share the global FLAGS_ variables and the registry, so a
 * value set in one test, such as FLAGS_test_legacy_int, is still there in later tests. A test that
 * registers a flag can only run once per process, because a second flag of the same name is fatal.
 */
#include "base/commandlineflags.h"

#include <cstdlib>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Each macro also defines a hidden FLAGS_no<name> default variable and a registerer that runs at
// load.
DEFINE_int32(test_legacy_int, 5, "A legacy int flag of the test.");
DEFINE_string(test_legacy_string, "start", "A legacy string flag.");
DEFINE_bool(test_legacy_bool, false, "A legacy bool flag.");
// Hand-written pair shaped like the macro's variables but never registered at load, so a test can
// register it itself with an unknown type.
int32_t FLAGS_test_odd_type = 0;
static int32_t FLAGS_notest_odd_type = 0;
// The callback runs once while FLAGS_test_typed_int is constructed at load, so it is already 1
// when any test starts.
static int typed_callback_runs = 0;
VANTOR_FLAG_WITH_CALLBACK(int32_t, test_typed_int, 7, "A typed flag.",
                          [] { ++typed_callback_runs; });

namespace {

using base::CommandLineV1Flag;
using base::FlagRegistry;
using ::testing::HasSubstr;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; a null result
// is still reported before the caller dereferences it.
CommandLineV1Flag* Legacy(const void* variable) {
  CommandLineV1Flag* flag = base::FindLegacyFlagByAddress(variable);
  EXPECT_NE(flag, nullptr);
  return flag;
}

// None of these flags is defined here, and nothing parses a command line, so each current value
// must equal its default.
TEST(FlagsTest, DefaultsOfTheRuntime) {
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{"install_signal_handlers", "true"},
                        Case{"install_named_signal_handlers",
                             "failure,profiling,stackdump"},
                        Case{"synch_profile_period", "100"},
                        Case{"synch_trace_file", "vantor_synch.trace"},
                        Case{"temp_bad_calls_before_init_vantor_returns_action",
                             "3"},
                        Case{"dump_stack_frames_limit", "64"},
                        Case{"synch_deadlock_detection", "2"},
                        Case{"hashtablez_sample_parameter", "1024"},
                        Case{"use_freelists", "true"},
                        Case{"format_for_double", "%g"},
                        Case{"gid", "=uid"},
                        Case{"flagfile", ""},
                        Case{"v", "0"},
                        Case{"logtostderr", "true"},
                        Case{"stderrthreshold", "0"}}) {
    base::CommandLineFlag* flag = FlagRegistry::Find(c.name);
    ASSERT_NE(flag, nullptr) << c.name;
    EXPECT_EQ(flag->CurrentValue(), c.value) << c.name;
    EXPECT_EQ(flag->DefaultValue(), c.value) << c.name;
  }
}

// For a legacy flag, SET_FLAGS_DEFAULT rewrites the default variable itself: DefaultValue reads
// "9" at the end, while a typed flag keeps its registered default.
TEST(FlagsTest, LegacyFlagSettingModes) {
  CommandLineV1Flag* flag = Legacy(&FLAGS_test_legacy_int);
  std::string error;
  EXPECT_TRUE(flag->ParseFrom("9", base::SET_FLAGS_DEFAULT,
                              base::FlagValueSource::kProgrammaticChange,
                              &error));
  EXPECT_EQ(FLAGS_test_legacy_int, 9);  // unmodified: follows the default
  EXPECT_FALSE(flag->IsModified());
  // The flag is still unmodified, so "11" is stored and marks it modified; "12" is then ignored.
  EXPECT_TRUE(flag->ParseFrom("11", base::SET_FLAG_IF_DEFAULT,
                              base::FlagValueSource::kProgrammaticChange,
                              &error));
  EXPECT_EQ(FLAGS_test_legacy_int, 11);
  EXPECT_TRUE(flag->ParseFrom("12", base::SET_FLAG_IF_DEFAULT,
                              base::FlagValueSource::kProgrammaticChange,
                              &error));
  EXPECT_EQ(FLAGS_test_legacy_int, 11);  // modified: left alone
  // Only a kCommandLine source makes IsSpecifiedOnCommandLine true.
  EXPECT_TRUE(flag->ParseFrom("13", base::SET_FLAGS_VALUE,
                              base::FlagValueSource::kCommandLine, &error));
  EXPECT_EQ(FLAGS_test_legacy_int, 13);
  EXPECT_TRUE(flag->IsSpecifiedOnCommandLine());
  EXPECT_EQ(flag->DefaultValue(), "9");
}

// Assigning the global bypasses the registry, yet the flag still counts as modified, so
// SET_FLAG_IF_DEFAULT leaves "assigned" in place.
TEST(FlagsTest, DirectAssignmentCountsAsModified) {
  CommandLineV1Flag* flag = Legacy(&FLAGS_test_legacy_string);
  FLAGS_test_legacy_string = "assigned";
  std::string error;
  EXPECT_TRUE(flag->ParseFrom("parsed", base::SET_FLAG_IF_DEFAULT,
                              base::FlagValueSource::kProgrammaticChange,
                              &error));
  EXPECT_EQ(FLAGS_test_legacy_string, "assigned");
  EXPECT_TRUE(flag->IsModified());
  // Registered as "std::string"; the type is the text after the last ':', giving "string".
  EXPECT_EQ(flag->TypeName(), "string");
}

// A rejected parse returns false and leaves the variable at its previous false.
TEST(FlagsTest, ParseErrorsNameTheFlag) {
  CommandLineV1Flag* flag = Legacy(&FLAGS_test_legacy_bool);
  std::string error;
  EXPECT_FALSE(flag->ParseFrom("maybe", base::SET_FLAGS_VALUE,
                               base::FlagValueSource::kProgrammaticChange,
                               &error));
  EXPECT_THAT(error, HasSubstr("Illegal value 'maybe' specified for bool flag "
                               "'test_legacy_bool'"));
  EXPECT_FALSE(FLAGS_test_legacy_bool);
}

// Validators receive the flag name and the candidate value and return whether to accept it.
bool Below100(const char*, int32_t value) { return value < 100; }
bool Below50(const char*, int32_t value) { return value < 50; }

// Installing the same validator twice succeeds but bumps the counter once; replacing it with
// Below50 is refused.
TEST(FlagsTest, Validators) {
  CommandLineV1Flag* flag = Legacy(&FLAGS_test_legacy_int);
  const int64_t counter = flag->counter();
  EXPECT_TRUE(base::RegisterFlagValidator(&FLAGS_test_legacy_int, &Below100));
  EXPECT_TRUE(base::RegisterFlagValidator(&FLAGS_test_legacy_int, &Below100));
  EXPECT_EQ(flag->counter(), counter + 1);
  EXPECT_FALSE(base::RegisterFlagValidator(&FLAGS_test_legacy_int, &Below50));
  std::string error;
  EXPECT_FALSE(flag->ParseFrom("200", base::SET_FLAGS_VALUE,
                               base::FlagValueSource::kProgrammaticChange,
                               &error));
  EXPECT_EQ(error, "Failed validation of new value '200' for flag "
                   "'test_legacy_int'");
  // 99 < 100 passes and 100 fails; neither call changes the flag.
  EXPECT_TRUE(flag->ValidateInputValue("99"));
  EXPECT_FALSE(flag->ValidateInputValue("100"));
}

// SaveState captures "before"; Restore puts it back after the parse replaced it with "after".
TEST(FlagsTest, SaveAndRestore) {
  CommandLineV1Flag* flag = Legacy(&FLAGS_test_legacy_string);
  FLAGS_test_legacy_string = "before";
  auto saved = flag->SaveState();
  std::string error;
  flag->ParseFrom("after", base::SET_FLAGS_VALUE,
                  base::FlagValueSource::kProgrammaticChange, &error);
  EXPECT_EQ(FLAGS_test_legacy_string, "after");
  saved->Restore();
  EXPECT_EQ(FLAGS_test_legacy_string, "before");
}

// "float" has no ':', so the whole text is the type; it is unknown, so an error is logged,
// TypeName and CurrentValue are empty and every parse fails.
TEST(FlagsTest, UnknownLegacyTypeNeverParses) {
  testing::internal::CaptureStderr();
  base::FlagRegisterer registerer("test_odd_type", "float", "odd", __FILE__,
                                  &FLAGS_test_odd_type, &FLAGS_notest_odd_type);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Unknown flag type 'float'"));
  base::CommandLineFlag* flag = FlagRegistry::Find("test_odd_type");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->TypeName(), "");
  EXPECT_EQ(flag->CurrentValue(), "");
  std::string error;
  EXPECT_FALSE(flag->ParseFrom("1", base::SET_FLAGS_VALUE,
                               base::FlagValueSource::kProgrammaticChange,
                               &error));
}

// The count goes from 1 to 2 after the accepted "8"; the rejected "x" leaves both the value and
// the count unchanged.
TEST(FlagsTest, TypedFlagCallbackRunsAtRegistrationAndOnChange) {
  EXPECT_EQ(typed_callback_runs, 1);
  EXPECT_EQ(FLAGS_test_typed_int.Get(), 7);
  std::string error;
  EXPECT_TRUE(FLAGS_test_typed_int.ParseFrom(
      "8", base::SET_FLAGS_VALUE, base::FlagValueSource::kProgrammaticChange,
      &error));
  EXPECT_EQ(FLAGS_test_typed_int.Get(), 8);
  EXPECT_EQ(typed_callback_runs, 2);
  EXPECT_FALSE(FLAGS_test_typed_int.ParseFrom(
      "x", base::SET_FLAGS_VALUE, base::FlagValueSource::kProgrammaticChange,
      &error));
  EXPECT_EQ(typed_callback_runs, 2);
}

// Registered elsewhere as retired; any text is accepted and ignored.
TEST(FlagsTest, RetiredFlagsAcceptAnything) {
  base::CommandLineFlag* flag = FlagRegistry::Find("tracer_debug_refcounts");
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(flag->IsRetired());
  std::string error;
  EXPECT_TRUE(flag->ParseFrom("whatever", base::SET_FLAGS_VALUE,
                              base::FlagValueSource::kCommandLine, &error));
}

// The first set of the registered fromenv flag is silent; a second set before the flag is handled
// writes a warning to standard error.
TEST(FlagsTest, FlagListSetTwiceBeforeHandlingWarns) {
  base::CommandLineFlag* flag = FlagRegistry::Find("fromenv");
  ASSERT_NE(flag, nullptr);
  std::string error;
  testing::internal::CaptureStderr();
  flag->ParseFrom("a,b", base::SET_FLAGS_VALUE,
                  base::FlagValueSource::kCommandLine, &error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  flag->ParseFrom("c", base::SET_FLAGS_VALUE, base::FlagValueSource::kCommandLine,
                  &error);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("fromenv set twice before it is handled."));
}

// Unset gives the default 30, and "12" parses to 12; the variable is unset again so later tests
// see it absent.
TEST(Int32FromEnvTest, ParsesOrFallsBack) {
  unsetenv("KV_TEST_INT");
  EXPECT_EQ(Int32FromEnv("KV_TEST_INT", 30), 30);
  setenv("KV_TEST_INT", "12", 1);
  EXPECT_EQ(Int32FromEnv("KV_TEST_INT", 30), 12);
  unsetenv("KV_TEST_INT");
}

// "12x" is malformed, so the child process prints the error and exits with status 1; the parent
// only cleans up the variable.
TEST(Int32FromEnvDeathTest, MalformedValueEndsTheProcess) {
  setenv("KV_TEST_INT", "12x", 1);
  EXPECT_EXIT(Int32FromEnv("KV_TEST_INT", 30), ::testing::ExitedWithCode(1),
              "ERROR: error parsing env variable 'KV_TEST_INT' with value "
              "'12x'");
  unsetenv("KV_TEST_INT");
}

// Constructing a RetiredFlag registers its name, and here it collides with the legacy flag defined
// above.
TEST(FlagsDeathTest, DuplicateNameIsFatal) {
  EXPECT_DEATH(base::RetiredFlag("test_legacy_int", "int32"),
               "Flag 'test_legacy_int' was defined more than once");
}

}  // namespace
