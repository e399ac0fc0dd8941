/*
 * Registry operations behind one mutex. Adding fills a reused or new id slot and pushes the entry
 * onto its name list and base-name set. Printing pins an entry with in_use, then prints outside
 * the lock. Removal unlinks the entry and frees its id so no new printer can find it, then waits
 * on the entry's condition variable until the pinned printers are done. Only then is the entry
 * deleted.
 */
#include "stats/io/global_state.h"

#include <utility>

#include "stats/io/exported_variable_list.h"

namespace expvar {
namespace internal {
namespace {

// Moves the entry at `it` under `new_key`.
template <typename Map>
void Rekey(Map& map, typename Map::iterator it, std::string_view new_key) {
  // The value is moved out first because erase destroys it.
  auto value = std::move(it->second);
  map.erase(it);
  // The new key views the surviving variable's own name text, so it stays valid after the
  // departing variable is freed.
  map.emplace(new_key, std::move(value));
}

}  // namespace

GlobalState* GlobalState::Get() {
  // Allocated once and never deleted, so the registry stays usable for the whole life of the
  // process.
  static GlobalState* const state = new GlobalState;
  return state;
}

GlobalState::GlobalState() {
  by_name_.max_load_factor(1.0);
  by_name_.reserve(1024);
  by_base_name_.max_load_factor(1.0);
  by_base_name_.reserve(1024);
}

int GlobalState::AddExportedVariableList(ExportedVariableList* variable) {
  // The entry is allocated before the lock is taken.
  auto* entry = new Entry(variable);
  absl::MutexLock lock(&mu_);
  int id;
  if (!free_ids_.empty()) {
    // Ids are reused last-freed first: after freeing 3 and then 5, the next two variables get 5
    // and then 3.
    id = free_ids_.back();
    free_ids_.pop_back();
    by_id_[static_cast<size_t>(id)] = entry;
  } else {
    id = static_cast<int>(by_id_.size());
    by_id_.push_back(entry);
  }
  // push_front puts the newest variable first. When the name is new, the key views this variable's
  // name text, and it keeps doing so while later variables share the name.
  by_name_[variable->name()].push_front(entry);
  by_base_name_[variable->base_name()].insert(entry);
  return id;
}

void GlobalState::RemoveExportedVariableList(int id,
                                             ExportedVariableList* variable) {
  absl::MutexLock lock(&mu_);
  // A variable that never registered has id -1 and ends here.
  if (id < 0 || static_cast<size_t>(id) >= by_id_.size()) return;
  Entry* entry = by_id_[static_cast<size_t>(id)];
  // An empty slot, or a slot reused by another variable, leaves the registry untouched.
  if (entry == nullptr || entry->variable != variable) return;
  entry->removing = true;

  auto name_it = by_name_.find(std::string_view(variable->name()));
  if (name_it != by_name_.end()) {
    std::list<Entry*>& list = name_it->second;
    list.remove(entry);
    if (list.empty()) {
      by_name_.erase(name_it);
    } else if (name_it->first.data() == variable->name().data()) {
      Rekey(by_name_, name_it, list.front()->variable->name());
    }
  }
  auto base_it = by_base_name_.find(std::string_view(variable->base_name()));
  if (base_it != by_base_name_.end()) {
    absl::flat_hash_set<Entry*>& set = base_it->second;
    set.erase(entry);
    if (set.empty()) {
      by_base_name_.erase(base_it);
    } else if (base_it->first.data() == variable->base_name().data()) {
      Rekey(by_base_name_, base_it, (*set.begin())->variable->base_name());
    }
  }
  // With the entry gone from every index, no new printer can reach it; only printers already
  // holding it are waited for.
  by_id_[static_cast<size_t>(id)] = nullptr;
  free_ids_.push_back(id);
  while (entry->in_use > 0) entry->released.Wait(&mu_);
  delete entry;
}

bool GlobalState::PrintVariable(std::string_view name, IOBuffer* buffer) {
  Entry* entry;
  {
    absl::MutexLock lock(&mu_);
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return false;
    // The front of the list is the most recently registered variable of that name.
    entry = it->second.front();
    ++entry->in_use;
  }
  // Printing runs without the lock; the raised in_use keeps the entry, and so the variable, from
  // being deleted meanwhile.
  entry->variable->PrintMe(buffer);
  absl::MutexLock lock(&mu_);
  // Only the last printer of an entry being removed wakes the remover.
  if (--entry->in_use == 0 && entry->removing) entry->released.SignalAll();
  return true;
}

size_t GlobalState::CountWithBaseName(std::string_view base_name) {
  absl::MutexLock lock(&mu_);
  auto it = by_base_name_.find(base_name);
  return it == by_base_name_.end() ? 0 : it->second.size();
}

}  // namespace internal
}  // namespace expvar
