/*
 * Keeps a process-wide registry of named initializers grouped by type, guarded by one mutex, and a
 * guard that code needing finished process initialisation calls. A constructor registers each
 * initializer and makes a second one of the same type and name fatal. The guard returns at once
 * when the init state reads 2. Otherwise it takes its action from the flags, looks up an
 * allow-list entry from the running initializers or the stack text, reports each allow-listed
 * caller only once, and logs at INFO, ERROR or FATAL. Two initializers of type "module" are
 * registered at load, and their bodies are fatal.
 */
#include "base/vantor_initializer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "absl/base/internal/spinlock.h"
#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "base/stacktrace.h"

// Any value other than 0, 1 or 2 reaches the FATAL branch of the guard's switch.
DEFINE_int32(temp_bad_calls_before_init_vantor_returns_action, 3,
             "What a call that needs process initialisation does before it "
             "has finished: 0 nothing, 1 INFO log, 2 ERROR log, else FATAL.");
DEFINE_int32(temp_grandfathered_bad_calls_before_init_vantor_returns_action,
             -1,
             "The same for allow-listed callers; -1 uses each caller's own "
             "action.");

namespace {

// constructed, together with initializer, lets the constructor tell a second object from the same
// object registered twice.
struct InitializerData {
  VantorInitializer* initializer = nullptr;
  bool constructed = false;
};

struct TypeData {
  std::map<std::string, InitializerData> modules;
  bool executed = false;
};

// running is handed to the guard as a copy, for the allow-list lookup and for its message.
struct ModuleTable {
  absl::Mutex mu;
  std::map<std::string, TypeData> types ABSL_GUARDED_BY(mu);
  std::set<std::string> running ABSL_GUARDED_BY(mu);
};

// The table is made on first use and never freed. Initializers built during static initialisation
// in any file can register, and it stays valid during static destruction.
ModuleTable& Table() {
  static ModuleTable* table = new ModuleTable;
  return *table;
}

// Value 2 means process initialisation has finished; nothing sets it here.
absl::base_internal::SpinLock init_state_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
// Read only under init_state_lock.
int init_state = 0;

// One allow-listed caller.
struct AllowItem {
  const char* name;
  int action;  // -1: the caller's default
  // Set on the first report, so later calls from the same caller are silent.
  bool reported;
};

// Allow-lists: initializers that may touch files, initializers that may make
// remote calls, and functions whose presence in the stack allows the call.
// This library has no such callers.
std::vector<AllowItem>& FileInitializers() {
  static auto* list = new std::vector<AllowItem>;
  return *list;
}
std::vector<AllowItem>& RpcInitializers() {
  static auto* list = new std::vector<AllowItem>;
  return *list;
}
std::vector<AllowItem>& AllowedFunctions() {
  static auto* list = new std::vector<AllowItem>;
  return *list;
}

absl::Mutex allow_list_mu(absl::kConstInit);

// Compares the text, not the pointers, so lookups with a temporary c_str() work.
bool NameLess(const AllowItem& a, const AllowItem& b) {
  return std::string_view(a.name) < std::string_view(b.name);
}

// The file and remote lists are sorted once, on the first lookup, because FindAllowItem
// binary-searches them. AllowedFunctions stays unsorted and is scanned in order.
void SortAllowListsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::sort(FileInitializers().begin(), FileInitializers().end(), NameLess);
    std::sort(RpcInitializers().begin(), RpcInitializers().end(), NameLess);
  });
}

// Picks the list to search: the remote-call list for these names, the file list for all others.
bool IsRemoteFacility(std::string_view name) {
  return name == "RPC" || name == "Stubby";
}

AllowItem* FindAllowItem(std::string_view name,
                         const std::set<std::string>& running,
                         const std::string& stack) {
  SortAllowListsOnce();
  std::vector<AllowItem>& list =
      IsRemoteFacility(name) ? RpcInitializers() : FileInitializers();
  AllowItem* found = nullptr;
  // Each running module is looked up in turn, and a later match replaces an earlier one. The
  // result is the last match in the set's sorted order.
  for (const std::string& module : running) {
    auto it = std::lower_bound(list.begin(), list.end(),
                               AllowItem{module.c_str(), 0, false}, NameLess);
    if (it != list.end() && module == it->name) found = &*it;
  }
  // The stack check applies only to non-remote names and only when no running module matched. The
  // first function whose name occurs anywhere in the stack text wins.
  if (found == nullptr && !IsRemoteFacility(name)) {
    for (AllowItem& item : AllowedFunctions()) {
      if (stack.find(item.name) != std::string::npos) return &item;
    }
  }
  return found;
}

}  // namespace

// Registers this object under type and name. Registering after an initializer of the type has
// executed only logs an error, and the object is still added. A second object with the same name
// is fatal at the first CHECK, and the same object registered twice is fatal at the second.
VantorInitializer::VantorInitializer(const char* type, const char* name,
                                     std::function<void()> body)
    : type_(type), name_(name), body_(std::move(body)) {
  ModuleTable& table = Table();
  absl::MutexLock lock(&table.mu);
  // operator[] creates the entries for a new type and a new name.
  TypeData& type_data = table.types[type_];
  if (type_data.executed) {
    LOG(ERROR) << "Registering initializer '" << name_
               << "' too late: some initializers of type '" << type_
               << "' have executed";
  }
  InitializerData& data = type_data.modules[name_];
  CHECK(data.initializer == nullptr || data.initializer == this)
      << "idata->initializer_obj == init: There is more than one "
         "initializer with name '"
      << name_ << "'";
  data.initializer = this;
  CHECK(!data.constructed) << "!idata->initializer_obj_constructed"
                           << ": Multiple occurrences of initializer '"
                           << name_ << "'";
  data.constructed = true;
}

// Builds std::string keys for the maps and uses find, so unlike the constructor it never adds
// entries.
bool VantorInitializer::IsRegistered(std::string_view type,
                                     std::string_view name) {
  ModuleTable& table = Table();
  absl::MutexLock lock(&table.mu);
  auto type_it = table.types.find(std::string(type));
  if (type_it == table.types.end()) return false;
  return type_it->second.modules.count(std::string(name)) != 0;
}

// Copies under the lock, so the caller works on a snapshot without holding it.
void VantorInitializerGetModuleRunning(std::set<std::string>* modules) {
  ModuleTable& table = Table();
  absl::MutexLock lock(&table.mu);
  *modules = table.running;
}

void CheckInitVantorIsDone(std::string_view name, InitGuardReport report) {
  {
    absl::base_internal::SpinLockHolder lock(&init_state_lock);
    // The spin lock is held only to read the state, never while logging.
    if (init_state == 2) return;
  }
  const int bad_action = FLAGS_temp_bad_calls_before_init_vantor_returns_action;
  const int grandfathered_action =
      FLAGS_temp_grandfathered_bad_calls_before_init_vantor_returns_action;
  // When both actions are 0, the guard returns before paying for a stack trace. If only the
  // allow-listed action is nonzero, a caller without an entry still returns at the action check
  // below.
  if (bad_action == 0 && grandfathered_action == 0) return;

  std::set<std::string> running;
  VantorInitializerGetModuleRunning(&running);
  // One trace per call serves both the allow-list search and the message.
  const std::string stack = base::CurrentStackTrace();
  AllowItem* item = FindAllowItem(name, running, stack);
  int action = bad_action;
  if (item != nullptr) {
    // allow_list_mu guards the reported bits, so exactly one caller per entry sees reported false.
    absl::MutexLock lock(&allow_list_mu);
    if (item->reported) {
      action = 0;
    } else {
      item->reported = true;
      // With the allow-listed flag at -1 and an entry action of 1, the report is INFO. With the
      // flag at 2, it is ERROR whatever the entry says.
      action = grandfathered_action == -1 ? item->action : grandfathered_action;
    }
  }
  if (action == 0) return;
  // kNeverFatal lowers any action above 2 to ERROR: for example, the default 3 becomes 2.
  if (report == InitGuardReport::kNeverFatal && action > 2) action = 2;
  std::string message = std::string(name) +
                        ": InitVantor() has not finished yet.  "
                        "Process initialisation never runs in this library; "
                        "see the library's documentation on start-up order. "
                        "Initializers running: { " +
                        absl::StrJoin(running, " ") + " }   ";
  if (item != nullptr) {
    message += std::string("grandfathered: ") + item->name + "  ";
  }
  message += stack;
  switch (action) {
    case 1:
      LOG(INFO) << message;
      break;
    case 2:
      LOG(ERROR) << message;
      break;
    default:
      LOG(FATAL) << message;
  }
}

namespace {

// Flag parsing belongs to process initialisation, which never runs here.
VantorInitializer command_line_flags_parsing(
    "module", "command_line_flags_parsing", [] {
      // The body is fatal if it ever runs. Registering it reserves the name, so another
      // initializer of this name in type "module" fails at construction.
      LOG(FATAL) << "Can't call REQUIRE_MODULE_INITIALIZED("
                    "command_line_flags_parsing): InitVantor does it for you.";
    });
VantorInitializer command_line_flags_parsed(
    "module", "command_line_flags_parsed", [] {
      LOG(FATAL) << "Can't call REQUIRE_MODULE_INITIALIZED("
                    "command_line_flags_parsed): InitVantor does it for you.";
    });

}  // namespace
