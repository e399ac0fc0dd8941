/*
 * Exercises FunctionRegistry and GlobalFactoryRegistry: name normalization and allow-list
 * adjustment, resolution of dotted configuration names against a namespace, NOT_FOUND messages,
 * token unregistration, StatusOr pass-through, reentrant factories, concurrent use, load-time
 * macro registration and the two fatal cases. Most tests build a local `IntRegistry` so their
 * names stay separate; the global-registry tests use names of their own because that registry
 * lasts for the whole process.
 */
#include "korvel/framework/registration.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;

using IntRegistry = FunctionRegistry<int, int>;

// The cases expect the bare class name only for "ostrel::internal" and "korvel"; "ostrel::other"
// keeps its path, so the allow-list matches a whole namespace, not a prefix of one.
TEST(RegistrationTest, NormalizedAndAdjustedNames) {
  struct Case {
    const char* name;
    const char* normalized;
    const char* adjusted;
  };
  for (const Case& c : {
           Case{"::quillon::FramerCalculator", "quillon::FramerCalculator",
                "quillon::FramerCalculator"},
           Case{"PacketClonerCalculator", "PacketClonerCalculator",
                "PacketClonerCalculator"},
           Case{"::ostrel::internal::Foo", "ostrel::internal::Foo", "Foo"},
           Case{"::korvel::Bar", "korvel::Bar", "Bar"},
           Case{"::ostrel::other::Baz", "ostrel::other::Baz",
                "ostrel::other::Baz"},
       }) {
    // The adjusted form is computed from the normalized one, in the same order Register uses.
    const std::string normalized = IntRegistry::GetNormalizedName(c.name);
    EXPECT_EQ(normalized, c.normalized) << c.name;
    EXPECT_EQ(IntRegistry::GetAdjustedName(normalized), c.adjusted) << c.name;
  }
}

TEST(RegistrationTest, RegistersAndInvokesWithArguments) {
  IntRegistry registry;
  registry.Register("::quillon::Twice", [](int x) { return 2 * x; });
  registry.Register("Plain", [](int x) { return x + 1; });
  // With an empty namespace the dotted name only has its dots turned into "::", giving
  // "quillon::Twice".
  EXPECT_EQ(registry.Invoke("", "quillon.Twice", 21).value(), 42);
  EXPECT_EQ(registry.Invoke("", "Plain", 1).value(), 2);
  EXPECT_TRUE(registry.IsRegistered("", "quillon.Twice"));
  EXPECT_TRUE(registry.IsRegisteredExact("quillon::Twice"));
  // Exact lookups do no resolution, so the dotted configuration form misses.
  EXPECT_FALSE(registry.IsRegisteredExact("quillon.Twice"));
  // "quillon" is not allow-listed, so Register stored no bare "Twice" entry.
  EXPECT_FALSE(registry.IsRegistered("", "Twice"));
}

TEST(RegistrationTest, AllowListedNamespaceIsAlsoFoundByBareName) {
  IntRegistry registry;
  registry.Register("::ostrel::Thing", [](int x) { return x; });
  EXPECT_TRUE(registry.IsRegistered("", "ostrel.Thing"));
  // Register stored both "ostrel::Thing" and its adjusted form "Thing", so the bare lookup hits.
  EXPECT_TRUE(registry.IsRegistered("", "Thing"));
  // Unregister recomputes the adjusted form from the normalized name, so one call erases both
  // entries.
  registry.Unregister("ostrel::Thing");
  EXPECT_FALSE(registry.IsRegistered("", "Thing"));
  EXPECT_FALSE(registry.IsRegistered("", "ostrel.Thing"));
}

// Trace for ns "a.b", name "D": "a::b::D" is absent, "a::D" is registered, so it wins. For "E"
// neither prefix matches and the bare "E" is returned. A leading dot skips the prefixes.
TEST(RegistrationTest, QualifiedNameResolution) {
  IntRegistry registry;
  registry.Register("::a::b::C", [](int x) { return 1; });
  registry.Register("::a::D", [](int x) { return 2; });
  struct Case {
    const char* ns;
    const char* name;
    const char* want;
  };
  for (const Case& c : {
           Case{"", "quillon.FramerCalculator", "quillon::FramerCalculator"},
           Case{"a.b", "C", "a::b::C"},
           Case{"a.b", "D", "a::D"},
           Case{"a.b", "E", "E"},
           Case{"a.b", ".x.Y", "x::Y"},
           Case{"", ".C", "C"},
       }) {
    EXPECT_EQ(registry.GetQualifiedName(c.ns, c.name), c.want)
        << c.ns << " " << c.name;
  }
  // Invoke resolves the same way, reaching the function registered as "::a::D".
  EXPECT_EQ(registry.Invoke("a.b", "D", 0).value(), 2);
}

// The error names the resolved "x::Missing", not the dotted form given.
TEST(RegistrationTest, MissReportsResolvedName) {
  IntRegistry registry;
  absl::StatusOr<int> result = registry.Invoke("", "x.Missing", 0);
  EXPECT_EQ(result.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(result.status().message(),
            "No registered object with name: x::Missing");
}

TEST(RegistrationTest, TokenUnregisters) {
  IntRegistry registry;
  RegistrationToken token = registry.Register("Gone", [](int x) { return x; });
  RegistrationToken moved = std::move(token);
  token.Unregister();  // Moved-from: does nothing.
  EXPECT_TRUE(registry.IsRegisteredExact("Gone"));
  moved.Unregister();
  EXPECT_EQ(registry.Invoke("", "Gone", 0).status().code(),
            absl::StatusCode::kNotFound);
  // A name can be registered again once unregistered.
  registry.Register("Gone", [](int x) { return x; });
  EXPECT_TRUE(registry.IsRegisteredExact("Gone"));
}

// Combine bundles both undo actions, so one Unregister removes A and B.
TEST(RegistrationTest, CombinedTokenUnregistersAll) {
  IntRegistry registry;
  std::vector<RegistrationToken> tokens;
  tokens.push_back(registry.Register("A", [](int x) { return x; }));
  tokens.push_back(registry.Register("B", [](int x) { return x; }));
  RegistrationToken combined = RegistrationToken::Combine(std::move(tokens));
  combined.Unregister();
  EXPECT_FALSE(registry.IsRegisteredExact("A"));
  EXPECT_FALSE(registry.IsRegisteredExact("B"));
}

// R is already StatusOr<int>, so ReturnType is R itself and the factory's UNAVAILABLE comes back
// as it is, not wrapped again.
TEST(RegistrationTest, StatusOrProductIsReturnedAsIs) {
  FunctionRegistry<absl::StatusOr<int>> registry;
  registry.Register("Fails", []() -> absl::StatusOr<int> {
    return absl::UnavailableError("no");
  });
  absl::StatusOr<int> result = registry.InvokeExact("Fails");
  EXPECT_EQ(result.status().code(), absl::StatusCode::kUnavailable);
}

TEST(RegistrationTest, FactoryMayUseTheRegistry) {
  // The lock is not held while the factory runs.
  using Registry = GlobalFactoryRegistry<int>;
  Registry::Register("InnerForReentry", []() { return 7; });
  Registry::Register("OuterForReentry", []() {
    // InvokeExact copies the function out and drops its lock before calling it, so this nested
    // lookup takes the lock afresh.
    return Registry::CreateByName("InnerForReentry").value() + 1;
  });
  EXPECT_EQ(Registry::CreateByName("OuterForReentry").value(), 8);
}

// Four threads each register, call and unregister 200 unique names while also resolving "Shared"
// in "a.b"; "a::b::Shared" and "a::Shared" miss, so resolution falls back to "Shared".
TEST(RegistrationTest, ConcurrentRegistrationAndLookup) {
  IntRegistry registry;
  registry.Register("Shared", [](int x) { return x; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, t]() {
      for (int i = 0; i < 200; ++i) {
        const std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
        RegistrationToken token =
            registry.Register(name, [i](int x) { return x + i; });
        EXPECT_EQ(registry.InvokeExact(name, 1).value(), i + 1);
        EXPECT_EQ(registry.Invoke("a.b", "Shared", i).value(), i);
        token.Unregister();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every per-thread token was unregistered, leaving only "Shared".
  EXPECT_EQ(registry.GetRegisteredNames().size(), 1);
}

using StringFactory = GlobalFactoryRegistry<std::unique_ptr<std::string>>;
// The macro stringizes `::quillon::Greeting` and keeps the token in a static named from
// `string_registration` and the line number, so Register runs during static initialization, before
// any test.
KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(
    StringFactory, string_registration, ::quillon::Greeting,
    []() { return std::make_unique<std::string>("hello"); });

TEST(RegistrationTest, MacroRegistersAtLoad) {
  EXPECT_EQ(*StringFactory::CreateByName("quillon::Greeting").value(), "hello");
  EXPECT_EQ(*StringFactory::CreateByNameInNamespace("", "quillon.Greeting")
                 .value(),
            "hello");
  // Without a namespace the name is taken as it is.
  EXPECT_EQ(StringFactory::CreateByName("quillon.Greeting").status().message(),
            "No registered object with name: quillon.Greeting");
  // With namespace "quillon" the prefix candidate "quillon::Greeting" is registered and found.
  EXPECT_EQ(*StringFactory::CreateByNameInNamespace("quillon", "Greeting")
                 .value(),
            "hello");
}

// A name with "::" but no leading "::" is rejected by GetNormalizedName.
TEST(RegistrationDeathTest, QualifiedWithoutLeadingColonsIsFatal) {
  IntRegistry registry;
  EXPECT_DEATH(registry.Register("a::B", [](int x) { return x; }),
               "A registered class name must be either fully qualified with "
               "a leading :: or unqualified, got: a::B");
}

// The second Register of the same normalized name reaches FatalAlreadyRegistered.
TEST(RegistrationDeathTest, DuplicateIsFatal) {
  IntRegistry registry;
  registry.Register("Twice", [](int x) { return x; });
  EXPECT_DEATH(registry.Register("Twice", [](int x) { return x; }),
               "Function with name Twice already registered.");
}

}  // namespace
}  // namespace korvel
