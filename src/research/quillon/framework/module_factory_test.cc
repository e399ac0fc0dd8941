/*
 * Tests the module factory on a small Widget family whose creators register at static
 * initialisation. GoodWidget registers twice from two spellings of one file, FailingWidget always
 * fails, and OddWidget's creator takes an int config instead of WidgetConfig. kWidgets maps cases
 * 1 to 4 to aliases, one of them "MissingWidget", which no class registers. CreateWidget sends
 * each WidgetConfig through CreateModule, using its `which` field as the case. The tests check a
 * good build, each kind of INTERNAL alias failure, alias lookup by case, and that a creator's own
 * error passes through.
 */
#include "research/quillon/framework/module_factory.h"

#include <memory>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The family interface; CreateModule and RegisterModule key the alias registry on it.
class Widget {
 public:
  virtual ~Widget() = default;
  virtual std::string Name() const = 0;
};

// `which` acts as the oneof case number; `label` ends up in GoodWidget's Name().
struct WidgetConfig {
  int which = 0;
  std::string label;
};

// Only a template argument that selects the registration slot for RegisterStatically.
struct WidgetRegisterer {};

class GoodWidget : public Widget {
 public:
  explicit GoodWidget(std::string label) : label_(std::move(label)) {}
  // Its signature lets RegisterModule deduce Interface as Widget and Config as WidgetConfig.
  static absl::StatusOr<std::unique_ptr<Widget>> Create(
      const WidgetConfig& config) {
    return std::make_unique<GoodWidget>(config.label);
  }
  std::string Name() const override { return "good " + label_; }

 private:
  std::string label_;
};

// Always fails, so the last test can compare the returned status with this one exactly.
absl::StatusOr<std::unique_ptr<Widget>> CreateFailingWidget(
    const WidgetConfig&) {
  return absl::ResourceExhaustedError("no room for widgets");
}

// A creator that takes another configuration type.
absl::StatusOr<std::unique_ptr<Widget>> CreateFromInt(const int&) {
  return std::make_unique<GoodWidget>("int");
}

// Runs during static initialisation; the token's inserted() tells whether this call added a new
// entry.
const auto kGood = RegisterModule<WidgetRegisterer>(
    "GoodWidget", "quillon/widgets.h", &GoodWidget::Create);
// The same registration again, as from a second file including the header.
const auto kGoodAgain = RegisterModule<WidgetRegisterer>(
    "GoodWidget", "./quillon/widgets.h", &GoodWidget::Create);
const auto kFailing = RegisterModule<WidgetRegisterer>(
    "FailingWidget", "quillon/widgets.h", &CreateFailingWidget);
// Registers a ModuleCreator<Widget, int>, which lands in a different creator registry than the
// WidgetConfig creators, while its alias still goes into Widget's alias registry. Case 4 therefore
// passes GetModuleClassName and fails the second check in CreateModule.
const auto kOdd = RegisterModule<WidgetRegisterer>(
    "OddWidget", "quillon/widgets.h", &CreateFromInt);

// Case 2 names an unregistered alias; cases with no entry, such as 0, 5 or 99, map to "".
constexpr std::pair<int, const char*> kAliases[] = {{1, "GoodWidget"},
                                                    {2, "MissingWidget"},
                                                    {3, "FailingWidget"},
                                                    {4, "OddWidget"}};
// The first string becomes the RET_CHECK condition text and the second prefixes the alias in the
// message; the tests match both.
constexpr ModuleFamily kWidgets = {
    "WidgetAliasRegisterer::IsValidAlias(widget_class)",
    "Cannot find widget with alias: ", kAliases};

// Passes `which` as the case number and the whole config to the chosen creator; KV_LOC becomes the
// location of any RET_CHECK failure.
absl::StatusOr<std::unique_ptr<Widget>> CreateWidget(
    const WidgetConfig& config) {
  return CreateModule<Widget>(kWidgets, config.which, config, KV_LOC);
}

// The two file strings differ only by a leading "./", yet the second call is reported as a repeat
// of the first.
TEST(ModuleFactoryTest, RegistrationFromTheSameFileIsARepeat) {
  EXPECT_TRUE(kGood.inserted());
  EXPECT_FALSE(kGoodAgain.inserted());
}

TEST(ModuleFactoryTest, CreatesTheRegisteredClass) {
  auto widget = CreateWidget(WidgetConfig{1, "one"});
  ASSERT_TRUE(widget.ok()) << widget.status();
  EXPECT_EQ((*widget)->Name(), "good one");
  using Creator = ModuleCreator<Widget, WidgetConfig>;
  // CreateModule sets `used` on the creator entry it looked up.
  EXPECT_TRUE(util_registration::internal::GetRegistry<Creator>()
                  .Lookup("GoodWidget")
                  .used);
}

TEST(ModuleFactoryTest, UnknownAliasesAreErrors) {
  struct Case {
    int which;
    const char* ending;
  };
  // 2: alias not registered; 0 and 99: no entry, so the empty alias is checked and the message
  // ends with the bare prefix; 4: alias present, creator of another type.
  for (const Case& c : {Case{2, "Cannot find widget with alias: MissingWidget"},
                        Case{0, "Cannot find widget with alias: "},
                        Case{99, "Cannot find widget with alias: "},
                        // Registered with a creator of another type.
                        Case{4, "Cannot find widget with alias: OddWidget"}}) {
    auto widget = CreateWidget(WidgetConfig{c.which, ""});
    ASSERT_FALSE(widget.ok()) << c.which;
    EXPECT_EQ(widget.status().code(), absl::StatusCode::kInternal);
    const std::string message(widget.status().message());
    // The message is the RET_CHECK prefix, then the condition text, then the streamed prefix and
    // alias.
    EXPECT_THAT(message, StartsWith("RET_CHECK failure ("));
    EXPECT_THAT(message,
                HasSubstr(") WidgetAliasRegisterer::IsValidAlias(widget_class) "
                          "Cannot find widget"));
    EXPECT_THAT(message, EndsWith(c.ending));
  }
}

TEST(ModuleFactoryTest, ClassNameOfACase) {
  // Case 3's alias is registered, so the name comes back without the creator registry being
  // consulted.
  EXPECT_EQ(*GetModuleClassName<Widget>(kWidgets, 3, KV_LOC), "FailingWidget");
  EXPECT_FALSE(GetModuleClassName<Widget>(kWidgets, 2, KV_LOC).ok());
  EXPECT_EQ(ModuleAlias(kWidgets, 2), "MissingWidget");
  // Case 5 has no entry in kAliases.
  EXPECT_EQ(ModuleAlias(kWidgets, 5), "");
}

TEST(ModuleFactoryTest, CreatorErrorsPassUnchanged) {
  auto widget = CreateWidget(WidgetConfig{3, ""});
  // The creator's status comes back as is, with the same code and message and no RET_CHECK
  // wrapping.
  EXPECT_EQ(widget.status(),
            absl::ResourceExhaustedError("no room for widgets"));
}

}  // namespace
}  // namespace quillon
