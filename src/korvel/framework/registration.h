#ifndef KORVEL_FRAMEWORK_REGISTRATION_H_
#define KORVEL_FRAMEWORK_REGISTRATION_H_

// Registries of factory functions by name. Everything a graph configuration
// names by string (calculators, subgraphs, generators, packet factories,
// status handlers, stream handlers, executors, message types) is found here.
//
// Components register during static initialisation under a name qualified
// with a leading "::" ("::quillon::FramerCalculator") or a bare one
// ("PacketClonerCalculator"); configurations refer to them with dots
// ("quillon.FramerCalculator"), optionally relative to the graph's package.
// `FunctionRegistry` is one registry; `GlobalFactoryRegistry` gives one
// process-wide registry per product type. All calls are thread-safe; a
// factory runs without the registry's lock held, so it may itself register
// or look up names.

#include <functional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"

namespace korvel {

// Undoes one registration (or several combined). Movable, not copyable;
// moving leaves the source empty. Destroying a token does not unregister.
class RegistrationToken {
 public:
  RegistrationToken() = default;
  explicit RegistrationToken(std::function<void()> unregisterer)
      : unregisterer_(std::move(unregisterer)) {}
  RegistrationToken(RegistrationToken&& other) noexcept;
  RegistrationToken& operator=(RegistrationToken&& other) noexcept;

  // Runs the undo action once; later calls do nothing.
  void Unregister();

  // One token whose undo action runs those of all `tokens`.
  static RegistrationToken Combine(std::vector<RegistrationToken> tokens);

 private:
  std::function<void()> unregisterer_;
};

// Namespaces whose registered classes are also found by their bare name.
class NamespaceAllowlist {
 public:
  // Each entry is a "::"-joined path, e.g. "ostrel::internal".
  static const absl::flat_hash_set<std::string>& TopNamespaces();
};

namespace registration_internal {

// The name with a leading "::" removed. A name without the leading "::"
// that has a "::" is a fatal error.
std::string GetNormalizedName(absl::string_view name);

// The bare class name when the namespace of the normalized `name` is in the
// allow-list, else `name`.
std::string GetAdjustedName(absl::string_view name);

// Ends the process: `name` is registered twice.
[[noreturn]] void FatalAlreadyRegistered(absl::string_view name);

template <typename T>
struct IsStatusOr : std::false_type {};
template <typename T>
struct IsStatusOr<absl::StatusOr<T>> : std::true_type {};

}  // namespace registration_internal

// A registry of functions `R(Args...)` by name.
template <typename R, typename... Args>
class FunctionRegistry {
 public:
  using Function = std::function<R(Args...)>;
  // A product that is already a StatusOr is returned as it is.
  using ReturnType = std::conditional_t<registration_internal::IsStatusOr<R>::value,
                                        R, absl::StatusOr<R>>;

  FunctionRegistry() = default;
  FunctionRegistry(const FunctionRegistry&) = delete;
  FunctionRegistry& operator=(const FunctionRegistry&) = delete;

  // Registers `func` under the normalized `name`. A malformed or duplicate
  // name is a fatal error. The token unregisters the name.
  RegistrationToken Register(absl::string_view name, Function func)
      ABSL_LOCKS_EXCLUDED(lock_) {
    std::string normalized = GetNormalizedName(name);
    absl::WriterMutexLock lock(&lock_);
    std::string adjusted = GetAdjustedName(normalized);
    if (adjusted != normalized) functions_.emplace(adjusted, func);
    if (!functions_.emplace(normalized, std::move(func)).second) {
      registration_internal::FatalAlreadyRegistered(name);
    }
    return RegistrationToken(
        [this, normalized]() { Unregister(normalized); });
  }

  // Erases `name` and its adjusted form.
  void Unregister(absl::string_view name) ABSL_LOCKS_EXCLUDED(lock_) {
    absl::WriterMutexLock lock(&lock_);
    std::string adjusted = GetAdjustedName(name);
    if (adjusted != name) functions_.erase(adjusted);
    functions_.erase(std::string(name));
  }

  // Resolves the configured `name` in namespace `ns` (GetQualifiedName) and
  // calls its function with `args`. NOT_FOUND when nothing is registered
  // under the resolved name.
  template <typename... Args2>
  ReturnType Invoke(absl::string_view ns, absl::string_view name,
                    Args2&&... args) ABSL_LOCKS_EXCLUDED(lock_) {
    return InvokeExact(GetQualifiedName(ns, name), std::forward<Args2>(args)...);
  }

  // Calls the function registered under exactly `name` (no resolution).
  template <typename... Args2>
  ReturnType InvokeExact(absl::string_view name, Args2&&... args)
      ABSL_LOCKS_EXCLUDED(lock_) {
    Function function;
    {
      absl::ReaderMutexLock lock(&lock_);
      auto it = functions_.find(std::string(name));
      if (it == functions_.end()) {
        return absl::NotFoundError(
            absl::StrCat("No registered object with name: ", name));
      }
      function = it->second;
    }
    return function(std::forward<Args2>(args)...);
  }

  // Whether the configured `name` resolves, in namespace `ns`, to a
  // registered name.
  bool IsRegistered(absl::string_view ns, absl::string_view name) const
      ABSL_LOCKS_EXCLUDED(lock_) {
    return IsRegisteredExact(GetQualifiedName(ns, name));
  }
  // Whether exactly `name` is registered.
  bool IsRegisteredExact(absl::string_view name) const
      ABSL_LOCKS_EXCLUDED(lock_) {
    absl::ReaderMutexLock lock(&lock_);
    return functions_.contains(std::string(name));
  }

  // Every registered name (normalized and adjusted forms).
  std::unordered_set<std::string> GetRegisteredNames() const
      ABSL_LOCKS_EXCLUDED(lock_) {
    absl::ReaderMutexLock lock(&lock_);
    std::unordered_set<std::string> names;
    for (const auto& entry : functions_) names.insert(entry.first);
    return names;
  }

  // The registered name that the configured, dotted `name` stands for in
  // namespace `ns`: a leading "." makes it absolute; otherwise the
  // namespace's prefixes are tried from the longest, and the name itself
  // ("." replaced by "::") when none is registered.
  std::string GetQualifiedName(absl::string_view ns, absl::string_view name) const
      ABSL_LOCKS_EXCLUDED(lock_) {
    std::vector<absl::string_view> names = absl::StrSplit(name, '.');
    if (names[0].empty()) {
      names.erase(names.begin());
      return absl::StrJoin(names, "::");
    }
    const std::string candidate = absl::StrJoin(names, "::");
    if (ns.empty()) return candidate;
    std::vector<absl::string_view> spaces = absl::StrSplit(ns, '.');
    absl::ReaderMutexLock lock(&lock_);
    for (size_t n = spaces.size(); n > 0; --n) {
      std::string qualified = absl::StrCat(
          absl::StrJoin(spaces.begin(), spaces.begin() + n, "::"), "::",
          candidate);
      if (functions_.contains(qualified)) return qualified;
    }
    return candidate;
  }

  static std::string GetNormalizedName(absl::string_view name) {
    return registration_internal::GetNormalizedName(name);
  }
  static std::string GetAdjustedName(absl::string_view name) {
    return registration_internal::GetAdjustedName(name);
  }

 private:
  mutable absl::Mutex lock_;
  std::unordered_map<std::string, Function> functions_ ABSL_GUARDED_BY(lock_);
};

// The process-wide registry of functions `R(Args...)`, created on first use.
template <typename R, typename... Args>
class GlobalFactoryRegistry {
 public:
  using Functions = FunctionRegistry<R, Args...>;
  using ReturnType = typename Functions::ReturnType;

  GlobalFactoryRegistry() = delete;

  static RegistrationToken Register(absl::string_view name,
                                    typename Functions::Function func) {
    return functions()->Register(name, std::move(func));
  }

  // Calls the factory registered under exactly `name`.
  template <typename... Args2>
  static ReturnType CreateByName(absl::string_view name, Args2&&... args) {
    return functions()->InvokeExact(name, std::forward<Args2>(args)...);
  }

  // Resolves the configured, dotted `name` within the graph package `ns`
  // (which may be empty) and calls its factory.
  template <typename... Args2>
  static ReturnType CreateByNameInNamespace(absl::string_view ns,
                                            absl::string_view name,
                                            Args2&&... args) {
    return functions()->Invoke(ns, name, std::forward<Args2>(args)...);
  }

  static bool IsRegistered(absl::string_view name) {
    return functions()->IsRegisteredExact(name);
  }
  static bool IsRegistered(absl::string_view ns, absl::string_view name) {
    return functions()->IsRegistered(ns, name);
  }
  static std::unordered_set<std::string> GetRegisteredNames() {
    return functions()->GetRegisteredNames();
  }

  static Functions* functions() {
    static Functions* const registry = new Functions;
    return registry;
  }
};

}  // namespace korvel

#define KORVEL_REGISTRY_STATIC_VAR_INNER(var_name, line) var_name##_##line##__
#define KORVEL_REGISTRY_STATIC_VAR(var_name, line) \
  KORVEL_REGISTRY_STATIC_VAR_INNER(var_name, line)

// Registers a factory in `RegistryType` (a GlobalFactoryRegistry) under the
// text of `name` at load time, e.g.
//   KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(
//       CalculatorBaseRegistry, calculator_registration,
//       ::quillon::FramerCalculator, &MakeFramer);
#define KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(RegistryType, var_name,   \
                                                    name, ...)                \
  static ::korvel::RegistrationToken KORVEL_REGISTRY_STATIC_VAR(var_name,     \
                                                                __LINE__) =   \
      RegistryType::Register(#name, __VA_ARGS__)

#endif  // KORVEL_FRAMEWORK_REGISTRATION_H_
