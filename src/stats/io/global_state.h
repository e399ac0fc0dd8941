// The process-wide registry of exported variables, created on first use and
// never destroyed. Variables are found by canonical name (the most recently
// registered first) and by base name, and hold a small integer id; ids of
// removed variables are reused, the last released first.
//
// Thread-safe. Removal waits until no printer uses the variable any more, so
// a variable is never freed while it is being printed.
#ifndef STATS_IO_GLOBAL_STATE_H_
#define STATS_IO_GLOBAL_STATE_H_

#include <list>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/synchronization/mutex.h"
#include "iobuffer/iobuffer.h"

class ExportedVariableList;

namespace expvar {
namespace internal {

// A registered variable and the printers using it.
template <typename T>
struct ProtectedState {
  explicit ProtectedState(T* v) : variable(v) {}
  T* const variable;
  int in_use = 0;
  absl::CondVar released;
  bool removing = false;
};

class GlobalState {
 public:
  static GlobalState* Get();

  // Registers `variable` under its name and base name; returns its id.
  int AddExportedVariableList(ExportedVariableList* variable);
  // Unregisters the variable of slot `id`; nothing when the slot is empty.
  // Blocks until no printer uses it.
  void RemoveExportedVariableList(int id, ExportedVariableList* variable);

  // Prints the most recently registered variable named `name` (canonical
  // form); false when there is none.
  bool PrintVariable(std::string_view name, IOBuffer* buffer);
  // The number of registered variables whose base name is `base_name`.
  size_t CountWithBaseName(std::string_view base_name);

 private:
  using Entry = ProtectedState<ExportedVariableList>;

  GlobalState();

  absl::Mutex mu_;
  // Keys view the name text of a registered variable.
  absl::flat_hash_map<std::string_view, std::list<Entry*>> by_name_
      ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<std::string_view, absl::flat_hash_set<Entry*>>
      by_base_name_ ABSL_GUARDED_BY(mu_);
  std::vector<Entry*> by_id_ ABSL_GUARDED_BY(mu_);
  std::vector<int> free_ids_ ABSL_GUARDED_BY(mu_);
};

}  // namespace internal
}  // namespace expvar

#endif  // STATS_IO_GLOBAL_STATE_H_
