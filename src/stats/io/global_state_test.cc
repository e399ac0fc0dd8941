/*
 * Tests of the registry through real exported variables: lookup order for shared names, base-name
 * counts, the key moving to a surviving name, id reuse, and removal blocking on an active printer.
 */
#include "stats/io/global_state.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gtest/gtest.h"
#include "stats/io/exported_variable.h"

namespace {

using expvar::internal::GlobalState;

std::string Print(std::string_view name) {
  IOBuffer buffer;
  if (!GlobalState::Get()->PrintVariable(name, &buffer)) return "<none>";
  return buffer.ReadAll();
}

TEST(GlobalStateTest, SameNameKeepsTheLatestFirst) {
  const std::string one = "1", two = "2";
  // "dup{k=v}_x" canonicalizes to "dup_x{k=v}", the same name as the second variable, and both
  // have the base name "dup_x".
  auto first = std::make_unique<ExportedVariable<std::string>>(
      std::string("dup{k=v}_x"), &one);
  auto second =
      std::make_unique<ExportedVariable<std::string>>("dup_x{k=v}", &two);
  EXPECT_EQ(Print("dup_x{k=v}"), "2");
  EXPECT_EQ(GlobalState::Get()->CountWithBaseName("dup_x"), 2u);
  // The map key views the first variable's name: it must move to the other.
  first.reset();
  EXPECT_EQ(Print("dup_x{k=v}"), "2");
  EXPECT_EQ(GlobalState::Get()->CountWithBaseName("dup_x"), 1u);
  second.reset();
  EXPECT_EQ(Print("dup_x{k=v}"), "<none>");
  EXPECT_EQ(GlobalState::Get()->CountWithBaseName("dup_x"), 0u);
}

TEST(GlobalStateTest, RemovingTheLatestUncoversTheEarlier) {
  const std::string one = "1", two = "2";
  // The inner variable shadows the outer one only while it is alive.
  ExportedVariable<std::string> first("uncover", &one);
  {
    ExportedVariable<std::string> second("uncover", &two);
    EXPECT_EQ(Print("uncover"), "2");
  }
  EXPECT_EQ(Print("uncover"), "1");
}

TEST(GlobalStateTest, FreedIdsAreReusedLastFirst) {
  const std::string value;
  auto a = std::make_unique<ExportedVariable<std::string>>("id_a", &value);
  auto b = std::make_unique<ExportedVariable<std::string>>("id_b", &value);
  const int id_a = a->id();
  const int id_b = b->id();
  EXPECT_NE(id_a, id_b);
  a.reset();
  b.reset();
  ExportedVariable<std::string> c("id_c", &value);
  ExportedVariable<std::string> d("id_d", &value);
  // b was freed last, so its id comes back first.
  EXPECT_EQ(c.id(), id_b);
  EXPECT_EQ(d.id(), id_a);
}

TEST(GlobalStateTest, RemovalWaitsForAPrinter) {
  absl::Notification printing, release;
  std::atomic<bool> destroyed{false};
  auto variable = std::make_unique<ExportedVariable<std::string>>(
      "slow", std::function<std::string()>([&] {
        printing.Notify();
        release.WaitForNotification();
        return std::string(destroyed ? "freed" : "alive");
      }));
  std::string printed;
  // The printer pins the entry, then blocks inside PrintMe.
  std::thread printer([&] { printed = Print("slow"); });
  printing.WaitForNotification();
  std::thread destroyer([&] {
    variable.reset();
    destroyed = true;
  });
  absl::SleepFor(absl::Milliseconds(50));  // let the removal start waiting
  release.Notify();
  printer.join();
  destroyer.join();
  // "alive" shows that the print finished before reset returned in the destroyer thread.
  EXPECT_EQ(printed, "alive");
}

}  // namespace
