/*
 * Tests module registration and the init guard. A module is registered at static initialisation;
 * the tests check that it can be looked up, that none is ever running and that reusing its name is
 * fatal. `Actions` sets both action flags for one scope and restores them afterwards, so each
 * guard case starts from known values. The guard cases show the flag choosing the report: 0 prints
 * nothing, 1 an INFO line, 2 an ERROR line, and the default kills the process unless the caller
 * passes kNeverFatal, which reports at ERROR.
 */
#include "base/vantor_initializer.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Registered before any test runs; its empty body is never called, since no driver runs modules.
VantorInitializer test_module("module", "test_module", [] {});

TEST(VantorInitializerTest, ModulesAreRegisteredNeverRun) {
  EXPECT_TRUE(VantorInitializer::IsRegistered("module", "test_module"));
  EXPECT_TRUE(
      VantorInitializer::IsRegistered("module", "command_line_flags_parsed"));
  EXPECT_FALSE(VantorInitializer::IsRegistered("module", "absent"));
  // Seeded with a stale entry to show that the call replaces the contents rather than adding to
  // them.
  std::set<std::string> running = {"stale"};
  VantorInitializerGetModuleRunning(&running);
  EXPECT_TRUE(running.empty());
}

TEST(VantorInitializerDeathTest, DuplicateNameIsFatal) {
  // Reuses the name registered at namespace scope above, so the constructor in the death-test
  // child dies with the duplicate-name message.
  EXPECT_DEATH(VantorInitializer("module", "test_module", [] {}),
               "There is more than one initializer with name 'test_module'");
}

// Sets the two action flags for the life of the object.
class Actions {
 public:
  // Saves the current flag values before overwriting them; the destructor puts them back, so the
  // tests that rely on the default fatal action are not affected.
  Actions(int bad, int grandfathered)
      : bad_(FLAGS_temp_bad_calls_before_init_vantor_returns_action),
        grandfathered_(
            FLAGS_temp_grandfathered_bad_calls_before_init_vantor_returns_action) {
    FLAGS_temp_bad_calls_before_init_vantor_returns_action = bad;
    FLAGS_temp_grandfathered_bad_calls_before_init_vantor_returns_action =
        grandfathered;
  }
  ~Actions() {
    FLAGS_temp_bad_calls_before_init_vantor_returns_action = bad_;
    FLAGS_temp_grandfathered_bad_calls_before_init_vantor_returns_action =
        grandfathered_;
  }

 private:
  int bad_, grandfathered_;
};

TEST(InitGuardTest, ActionsChooseTheReport) {
  {
    // Action 0: the guard returns with nothing written to stderr.
    Actions actions(0, 0);
    testing::internal::CaptureStderr();
    CheckInitVantorIsDone("File");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  {
    // Action 1: an INFO line, prefixed "I", naming the facility and the running modules.
    Actions actions(1, -1);
    testing::internal::CaptureStderr();
    CheckInitVantorIsDone("File");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, MatchesRegex("^I[^\n]*\\] File: InitVantor\\(\\) has not "
                                  "finished yet\\.  .*(\n|.)*"));
    // The braces are empty because the set of running modules is always empty.
    EXPECT_THAT(err, HasSubstr("Initializers running: {  }   Stack trace:"));
  }
  {
    // Action 2: the same report at ERROR, prefixed "E".
    Actions actions(2, -1);
    testing::internal::CaptureStderr();
    CheckInitVantorIsDone("RPC");
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                MatchesRegex("^E[^\n]*\\] RPC: InitVantor\\(\\)(\n|.)*"));
  }
}

TEST(InitGuardDeathTest, DefaultIsFatal) {
  EXPECT_DEATH(CheckInitVantorIsDone("File"),
               "File: InitVantor\\(\\) has not finished yet");
}

// With the default fatal action, kNeverFatal still returns and reports at ERROR.
TEST(InitGuardTest, NeverFatalReportsAtError) {
  testing::internal::CaptureStderr();
  CheckInitVantorIsDone("File", InitGuardReport::kNeverFatal);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              MatchesRegex("^E[^\n]*\\] File: InitVantor\\(\\) has not "
                           "finished yet(\n|.)*"));
}

}  // namespace
