/*
 * Keeps a process-wide registry that maps error-space names to their single instances, and
 * implements the canonical "generic" space. Register runs from static initialisers. Until the
 * first Find it only queues getters; that Find then calls each queued getter once and builds a
 * static table, which is read without the lock from then on. Spaces registered later go into a
 * lock-guarded dynamic table, which Find checks second. The name "generic" is never stored and
 * always resolves to the canonical space.
 */
#include "util/task/error_space.h"

#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "util/task/codes.pb.h"

namespace util {
namespace {

constexpr absl::string_view kGenericName = "generic";

using SpaceGetter = const ErrorSpace* (*)();
using SpaceTable = absl::flat_hash_map<std::string, const ErrorSpace*>;

struct Registry {
  absl::Mutex space_lock;
  std::vector<SpaceGetter> pending ABSL_GUARDED_BY(space_lock);
  // Written once under the lock, read without it afterwards.
  std::atomic<const SpaceTable*> static_table{nullptr};
  std::unique_ptr<SpaceTable> dynamic_table ABSL_GUARDED_BY(space_lock);
};

Registry& GetRegistry() {
  // Allocated once and never destroyed, so Register calls from static initialisers in any
  // translation unit find a live registry whatever their order.
  static Registry* registry = new Registry;
  return *registry;
}

void Enter(SpaceTable& table, const ErrorSpace* space) {
  if (space->SpaceName() == kGenericName) return;
  // Assignment overwrites, so when two spaces share a name the later one wins.
  table[space->SpaceName()] = space;
}

const SpaceTable* StaticTable() {
  Registry& r = GetRegistry();
  const SpaceTable* table = r.static_table.load(std::memory_order_acquire);
  if (table != nullptr) return table;
  absl::MutexLock lock(&r.space_lock);
  // Checked again under the lock, because another thread may have built the table between the
  // unlocked load and the lock.
  table = r.static_table.load(std::memory_order_relaxed);
  if (table != nullptr) return table;
  auto* built = new SpaceTable;
  for (SpaceGetter getter : r.pending) Enter(*built, getter());
  r.pending.clear();
  r.pending.shrink_to_fit();
  // The release store pairs with the acquire load above, so a reader that sees the pointer also
  // sees the filled table.
  r.static_table.store(built, std::memory_order_release);
  return built;
}

}  // namespace

bool ErrorSpace::Register(const ErrorSpace* (*getter)()) {
  Registry& r = GetRegistry();
  absl::MutexLock lock(&r.space_lock);
  if (r.static_table.load(std::memory_order_relaxed) == nullptr) {
    r.pending.push_back(getter);
  } else {
    if (r.dynamic_table == nullptr) r.dynamic_table = std::make_unique<SpaceTable>();
    Enter(*r.dynamic_table, getter());
  }
  return true;
}

const ErrorSpace* ErrorSpace::Find(absl::string_view name) {
  if (name == kGenericName) return CanonicalErrorSpace();
  const SpaceTable* table = StaticTable();
  // The static table is searched first, so its entry wins over a dynamic entry of the same name.
  if (auto it = table->find(name); it != table->end()) return it->second;
  Registry& r = GetRegistry();
  absl::ReaderMutexLock lock(&r.space_lock);
  if (r.dynamic_table == nullptr) return nullptr;
  auto it = r.dynamic_table->find(name);
  return it == r.dynamic_table->end() ? nullptr : it->second;
}

absl::string_view GenericErrorSpace::SpaceName() { return kGenericName; }

// Examples: 3 is a valid name and gives "invalid_argument"; 17 gives "17"; -3 gives "-3".
std::string GenericErrorSpace::String(int code) {
  if (code == 0) return "OK";
  if (code == error::DO_NOT_USE_RESERVED_FOR_FUTURE_EXPANSION_USE_DEFAULT_IN_SWITCH_INSTEAD_) {
    return "unknown";
  }
  if (error::Code_IsValid(code)) {
    return absl::AsciiStrToLower(error::Code_Name(static_cast<error::Code>(code)));
  }
  return absl::StrCat(code);
}

absl::StatusCode GenericErrorSpace::CanonicalCode(int code) {
  // Only 0 through kUnauthenticated (16) map to themselves; for example 17 gives kUnknown.
  if (code >= 0 && code <= static_cast<int>(absl::StatusCode::kUnauthenticated)) {
    return static_cast<absl::StatusCode>(code);
  }
  return absl::StatusCode::kUnknown;
}

const ErrorSpace* CanonicalErrorSpace() { return GenericErrorSpace::Get(); }

namespace {
// Enter skips the name "generic", so this registration never adds a table entry; Find answers
// "generic" itself.
const bool generic_registered = ErrorSpace::Register(&GenericErrorSpace::Get);
}  // namespace

}  // namespace util
