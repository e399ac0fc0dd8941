// Process-initialisation modules and the init guard.
//
// A unit that needs work done once per process registers a named module at
// load (`VantorInitializer`, type "module"). No driver runs modules in this
// library: they stay registered, the set of running modules stays empty and
// initialisation never finishes. `CheckInitVantorIsDone` lets code that must
// not run before process initialisation (file and remote-procedure access)
// report such a call: as the action flags say, nothing, an INFO or ERROR line,
// or (the default) a fatal one. Allow-listed callers are reported once.
//
// Registration happens on the loading thread; the guard may be called from
// any thread.
#ifndef BASE_VANTOR_INITIALIZER_H_
#define BASE_VANTOR_INITIALIZER_H_

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/commandlineflags.h"

DECLARE_int32(temp_bad_calls_before_init_vantor_returns_action);
DECLARE_int32(temp_grandfathered_bad_calls_before_init_vantor_returns_action);

class VantorInitializer {
 public:
  // Registers module `name` of `type` with `body`. A second module of the
  // same name is fatal.
  VantorInitializer(const char* type, const char* name,
                    std::function<void()> body);
  VantorInitializer(const VantorInitializer&) = delete;
  VantorInitializer& operator=(const VantorInitializer&) = delete;

  const std::string& type() const { return type_; }
  const std::string& name() const { return name_; }

  // Whether module `name` of `type` is registered.
  static bool IsRegistered(std::string_view type, std::string_view name);

 private:
  std::string type_;
  std::string name_;
  std::function<void()> body_;
};

// Replaces the contents of `modules` with the modules running now (none).
void VantorInitializerGetModuleRunning(std::set<std::string>* modules);

// How severe the init guard's report may be.
enum class InitGuardReport {
  kAsConfigured,  // as the action flags say, fatal by default
  kNeverFatal,    // a fatal action is reported at ERROR instead
};

// The init guard; `name` names the guarded facility ("File", "RPC"). Returns
// unless its report is fatal. Callers reached from outside input (a host's
// configuration) pass kNeverFatal.
void CheckInitVantorIsDone(
    std::string_view name,
    InitGuardReport report = InitGuardReport::kAsConfigured);

#endif  // BASE_VANTOR_INITIALIZER_H_
