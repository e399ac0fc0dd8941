/*
 * Keeps a process-wide registry of flags by name, plus legacy flags whose values are untyped
 * pointers to a current and a default variable. Each value operation on a legacy flag switches on
 * its ValueType and casts the pointers back. Setting a value parses into a temporary copy, runs
 * any validator on it, and copies it into place only on success; a counter records each change.
 * Validators are attached through the address of the flag's variable, looked up in an
 * address-keyed hash, and SaveState/Restore snapshot and reinstate a flag's value and status.
 */
#include "base/commandlineflags.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "absl/flags/marshalling.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"

namespace base {
namespace {

// The transparent comparator lets Find look up a string_view without building a std::string.
struct Registry {
  absl::Mutex mu;
  std::map<std::string, CommandLineFlag*, std::less<>> flags ABSL_GUARDED_BY(mu);
};

Registry& GetRegistry() {
  // Created on first use and never destroyed, so static initializers in any file can register
  // flags before main.
  static Registry* registry = new Registry;
  return *registry;
}

// Legacy flags by the address of their current variable.
class AddressMap {
 public:
  // A flag's index is its variable's address modulo 163, and each bucket is a vector that is
  // scanned linearly.
  static constexpr int kBuckets = 163;
  void Add(CommandLineV1Flag* flag) {
    absl::MutexLock lock(&mu_);
    buckets_[Index(flag->current_address())].push_back(flag);
  }
  CommandLineV1Flag* Find(const void* address) {
    absl::MutexLock lock(&mu_);
    for (CommandLineV1Flag* flag : buckets_[Index(address)]) {
      if (flag->current_address() == address) return flag;
    }
    return nullptr;
  }

 private:
  static size_t Index(const void* address) {
    return reinterpret_cast<uintptr_t>(address) % kBuckets;
  }
  absl::Mutex mu_;
  std::vector<CommandLineV1Flag*> buckets_[kBuckets];
};

AddressMap& GetAddressMap() {
  static AddressMap* map = new AddressMap;
  return *map;
}

using ValueType = CommandLineV1Flag::ValueType;

ValueType TypeFromText(std::string_view type) {
  // Everything up to the last colon is dropped, so "std::string" becomes "string"; any other
  // unmatched name logs an error and yields kUnknown.
  const size_t colon = type.rfind(':');
  if (colon != std::string_view::npos) type.remove_prefix(colon + 1);
  if (type == "bool") return ValueType::kBool;
  if (type == "int32") return ValueType::kInt32;
  if (type == "int64") return ValueType::kInt64;
  if (type == "uint64") return ValueType::kUInt64;
  if (type == "double") return ValueType::kDouble;
  if (type == "string") return ValueType::kString;
  LOG(ERROR) << "Unknown flag type '" << type << "'";
  return ValueType::kUnknown;
}

// Per-type value operations of legacy flags.
void* NewValue(ValueType type, const void* from) {
  switch (type) {
    case ValueType::kBool: return new bool(*static_cast<const bool*>(from));
    case ValueType::kInt32:
      return new int32_t(*static_cast<const int32_t*>(from));
    case ValueType::kInt64:
      return new int64_t(*static_cast<const int64_t*>(from));
    case ValueType::kUInt64:
      return new uint64_t(*static_cast<const uint64_t*>(from));
    case ValueType::kDouble:
      return new double(*static_cast<const double*>(from));
    case ValueType::kString:
      return new std::string(*static_cast<const std::string*>(from));
    case ValueType::kUnknown: return new char(0);
  }
  return nullptr;
}

void DeleteValue(ValueType type, void* value) {
  switch (type) {
    case ValueType::kBool: delete static_cast<bool*>(value); break;
    case ValueType::kInt32: delete static_cast<int32_t*>(value); break;
    case ValueType::kInt64: delete static_cast<int64_t*>(value); break;
    case ValueType::kUInt64: delete static_cast<uint64_t*>(value); break;
    case ValueType::kDouble: delete static_cast<double*>(value); break;
    case ValueType::kString: delete static_cast<std::string*>(value); break;
    case ValueType::kUnknown: delete static_cast<char*>(value); break;
  }
}

void CopyValue(ValueType type, const void* from, void* to) {
  switch (type) {
    case ValueType::kBool:
      *static_cast<bool*>(to) = *static_cast<const bool*>(from);
      break;
    case ValueType::kInt32:
      *static_cast<int32_t*>(to) = *static_cast<const int32_t*>(from);
      break;
    case ValueType::kInt64:
      *static_cast<int64_t*>(to) = *static_cast<const int64_t*>(from);
      break;
    case ValueType::kUInt64:
      *static_cast<uint64_t*>(to) = *static_cast<const uint64_t*>(from);
      break;
    case ValueType::kDouble:
      *static_cast<double*>(to) = *static_cast<const double*>(from);
      break;
    case ValueType::kString:
      *static_cast<std::string*>(to) = *static_cast<const std::string*>(from);
      break;
    // Unknown-typed values are never copied.
    case ValueType::kUnknown: break;
  }
}

bool EqualValues(ValueType type, const void* a, const void* b) {
  switch (type) {
    case ValueType::kBool:
      return *static_cast<const bool*>(a) == *static_cast<const bool*>(b);
    case ValueType::kInt32:
      return *static_cast<const int32_t*>(a) == *static_cast<const int32_t*>(b);
    case ValueType::kInt64:
      return *static_cast<const int64_t*>(a) == *static_cast<const int64_t*>(b);
    case ValueType::kUInt64:
      return *static_cast<const uint64_t*>(a) ==
             *static_cast<const uint64_t*>(b);
    case ValueType::kDouble:
      return *static_cast<const double*>(a) == *static_cast<const double*>(b);
    case ValueType::kString:
      return *static_cast<const std::string*>(a) ==
             *static_cast<const std::string*>(b);
    // Unknown-typed values always compare equal, so such a flag never looks directly changed.
    case ValueType::kUnknown: return true;
  }
  return true;
}

bool ParseValue(ValueType type, std::string_view text, void* out,
                std::string* err) {
  using flags_internal::ParseTyped;
  switch (type) {
    case ValueType::kBool: return ParseTyped(text, static_cast<bool*>(out), err);
    case ValueType::kInt32:
      return ParseTyped(text, static_cast<int32_t*>(out), err);
    case ValueType::kInt64:
      return ParseTyped(text, static_cast<int64_t*>(out), err);
    case ValueType::kUInt64:
      return ParseTyped(text, static_cast<uint64_t*>(out), err);
    case ValueType::kDouble:
      return ParseTyped(text, static_cast<double*>(out), err);
    case ValueType::kString:
      return ParseTyped(text, static_cast<std::string*>(out), err);
    // Unknown-typed flags reject every text.
    case ValueType::kUnknown: return false;
  }
  return false;
}

}  // namespace

namespace flags_internal {

// Each overload copies the text into a std::string for absl::ParseFlag; class types are unparsed
// by const reference, and the scalar overloads below take their value by copy.
#define KV_PARSE_TYPED(T)                                                 \
  bool ParseTyped(std::string_view text, T* out, std::string* err) {       \
    return absl::ParseFlag(std::string(text), out, err);                   \
  }                                                                        \
  std::string UnparseTyped(const T& v) { return absl::UnparseFlag(v); }
KV_PARSE_TYPED(std::string)
KV_PARSE_TYPED(std::vector<std::string>)
#undef KV_PARSE_TYPED
#define KV_PARSE_TYPED(T)                                                 \
  bool ParseTyped(std::string_view text, T* out, std::string* err) {       \
    return absl::ParseFlag(std::string(text), out, err);                   \
  }                                                                        \
  std::string UnparseTyped(T v) { return absl::UnparseFlag(v); }
KV_PARSE_TYPED(bool)
KV_PARSE_TYPED(int32_t)
KV_PARSE_TYPED(int64_t)
KV_PARSE_TYPED(uint64_t)
KV_PARSE_TYPED(double)
#undef KV_PARSE_TYPED

const char* TypedName(bool*) { return "bool"; }
// Note that this gives "int", while CommandLineV1Flag::TypeName gives "int32" for the same type.
const char* TypedName(int32_t*) { return "int"; }
const char* TypedName(int64_t*) { return "int64"; }
const char* TypedName(uint64_t*) { return "uint64"; }
const char* TypedName(double*) { return "double"; }
const char* TypedName(std::string*) { return "string"; }
const char* TypedName(std::vector<std::string>*) { return "list"; }

}  // namespace flags_internal

void FlagRegistry::Register(CommandLineFlag* flag) {
  Registry& registry = GetRegistry();
  absl::MutexLock lock(&registry.mu);
  const bool inserted =
      registry.flags.emplace(std::string(flag->Name()), flag).second;
  // Registering a second flag under an existing name is fatal.
  CHECK(inserted) << "Flag '" << flag->Name() << "' was defined more than once";
}

CommandLineFlag* FlagRegistry::Find(std::string_view name) {
  Registry& registry = GetRegistry();
  absl::MutexLock lock(&registry.mu);
  auto it = registry.flags.find(name);
  return it == registry.flags.end() ? nullptr : it->second;
}

std::vector<CommandLineFlag*> FlagRegistry::All() {
  Registry& registry = GetRegistry();
  absl::MutexLock lock(&registry.mu);
  std::vector<CommandLineFlag*> all;
  all.reserve(registry.flags.size());
  // Returned in name order, the order of the map.
  for (const auto& [name, flag] : registry.flags) all.push_back(flag);
  return all;
}

RetiredFlag::RetiredFlag(const char* name, const char* type_name)
    : name_(name), type_name_(type_name) {
  // A retired flag stays in the registry, so its name cannot be defined again.
  FlagRegistry::Register(this);
}

// The current and default variables stay owned by the caller; only pointers to them are stored. A
// null help becomes "".
CommandLineV1Flag::CommandLineV1Flag(const char* name, ValueType type,
                                     const char* help, const char* file,
                                     void* current, void* default_value)
    : name_(name),
      type_(type),
      help_(help == nullptr ? "" : help),
      file_(file),
      current_(current),
      default_(default_value) {}

std::string CommandLineV1Flag::TypeName() const {
  switch (type_) {
    case ValueType::kBool: return "bool";
    case ValueType::kInt32: return "int32";
    case ValueType::kInt64: return "int64";
    case ValueType::kUInt64: return "uint64";
    case ValueType::kDouble: return "double";
    case ValueType::kString: return "string";
    case ValueType::kUnknown: return "";
  }
  return "";
}

std::string CommandLineV1Flag::UnparseLocked(const void* value) const {
  using flags_internal::UnparseTyped;
  switch (type_) {
    case ValueType::kBool: return UnparseTyped(*static_cast<const bool*>(value));
    case ValueType::kInt32:
      return UnparseTyped(*static_cast<const int32_t*>(value));
    case ValueType::kInt64:
      return UnparseTyped(*static_cast<const int64_t*>(value));
    case ValueType::kUInt64:
      return UnparseTyped(*static_cast<const uint64_t*>(value));
    case ValueType::kDouble:
      return UnparseTyped(*static_cast<const double*>(value));
    case ValueType::kString:
      // String values are returned as they are; other types go through absl::UnparseFlag.
      return *static_cast<const std::string*>(value);
    case ValueType::kUnknown: return "";
  }
  return "";
}

std::string CommandLineV1Flag::DefaultValue() const {
  absl::MutexLock lock(&mu_);
  return UnparseLocked(default_);
}

std::string CommandLineV1Flag::CurrentValue() const {
  absl::MutexLock lock(&mu_);
  return UnparseLocked(current_);
}

bool CommandLineV1Flag::ChangedDirectlyLocked() const {
  // This catches code that assigned the variable directly, as opposed to setting it through
  // ParseFrom.
  return !EqualValues(type_, current_, default_);
}

bool CommandLineV1Flag::IsModified() const {
  absl::MutexLock lock(&mu_);
  return modified_;
}

bool CommandLineV1Flag::IsSpecifiedOnCommandLine() const {
  absl::MutexLock lock(&mu_);
  return on_command_line_;
}

bool CommandLineV1Flag::InvokeValidatorLocked(const void* value) const {
  if (validator_ == nullptr) return true;
  switch (type_) {
    case ValueType::kBool:
      // The validator is stored as void*, and each case casts it back to the signature that the
      // matching RegisterFlagValidator overload accepted.
      return reinterpret_cast<bool (*)(const char*, bool)>(validator_)(
          name_, *static_cast<const bool*>(value));
    case ValueType::kInt32:
      return reinterpret_cast<bool (*)(const char*, int32_t)>(validator_)(
          name_, *static_cast<const int32_t*>(value));
    case ValueType::kInt64:
      return reinterpret_cast<bool (*)(const char*, int64_t)>(validator_)(
          name_, *static_cast<const int64_t*>(value));
    case ValueType::kUInt64:
      return reinterpret_cast<bool (*)(const char*, uint64_t)>(validator_)(
          name_, *static_cast<const uint64_t*>(value));
    case ValueType::kDouble:
      return reinterpret_cast<bool (*)(const char*, double)>(validator_)(
          name_, *static_cast<const double*>(value));
    case ValueType::kString:
      return reinterpret_cast<bool (*)(const char*, const std::string&)>(
          validator_)(name_, *static_cast<const std::string*>(value));
    case ValueType::kUnknown:
      LOG(FATAL) << "Flag '" << name_
                 << "' of encapsulated type should not have a validator";
  }
  return false;
}

bool CommandLineV1Flag::TryParseLocked(void* destination, std::string_view text,
                                       std::string* error) {
  // Parsing goes into a copy of the default, so the destination is untouched when parsing or
  // validation fails. Example: "abc" for an int32 flag foo gives "Illegal value 'abc' specified
  // for int32 flag 'foo'" followed by the parse error.
  void* temp = NewValue(type_, default_);
  std::string parse_error;
  bool ok = ParseValue(type_, text, temp, &parse_error);
  if (!ok) {
    const std::string type_name = TypeName();
    *error = "Illegal value '" + std::string(text) + "' specified for" +
             (type_name.empty() ? "" : " " + type_name) + " flag '" + name_ +
             "'" + (parse_error.empty() ? "" : "; " + parse_error);
  } else if (!InvokeValidatorLocked(temp)) {
    *error = "Failed validation of new value '" + UnparseLocked(temp) +
             "' for flag '" + name_ + "'";
    ok = false;
  } else {
    // The counter advances only when a value is actually stored.
    ++counter_;
    CopyValue(type_, temp, destination);
  }
  DeleteValue(type_, temp);
  return ok;
}

bool CommandLineV1Flag::ParseFrom(std::string_view text, FlagSettingMode mode,
                                  FlagValueSource source, std::string* error) {
  std::string local_error;
  // Callers may pass a null error; messages then go to a local string and are dropped.
  if (error == nullptr) error = &local_error;
  absl::MutexLock lock(&mu_);
  // A direct assignment to the variable is detected here, so modes that respect modification treat
  // that flag as modified.
  if (!modified_ && ChangedDirectlyLocked()) modified_ = true;
  switch (mode) {
    case SET_FLAGS_DEFAULT:
      if (!TryParseLocked(default_, text, error)) return false;
      // A new default also becomes the current value, but only while the flag is unmodified.
      if (!modified_) CopyValue(type_, default_, current_);
      return true;
    case SET_FLAG_IF_DEFAULT:
      // An already modified flag is left alone and reported as success, without even parsing the
      // text.
      if (modified_) return true;
      if (!TryParseLocked(current_, text, error)) return false;
      modified_ = true;
      return true;
    case SET_FLAGS_VALUE:
      if (!TryParseLocked(current_, text, error)) return false;
      modified_ = true;
      // Only a value from the command line marks the flag as specified there.
      if (source == FlagValueSource::kCommandLine) on_command_line_ = true;
      return true;
  }
  return false;
}

bool CommandLineV1Flag::ValidateInputValue(std::string_view text) const {
  absl::MutexLock lock(&mu_);
  // Parses and validates into a fresh temporary and stores nothing; the counter is not touched.
  void* temp = NewValue(type_, default_);
  std::string err;
  const bool ok =
      ParseValue(type_, text, temp, &err) && InvokeValidatorLocked(temp);
  DeleteValue(type_, temp);
  return ok;
}

bool CommandLineV1Flag::ValidateDefaultValue() const {
  absl::MutexLock lock(&mu_);
  // Once the flag is modified, the default is not checked.
  if (modified_) return true;
  return InvokeValidatorLocked(default_);
}

bool CommandLineV1Flag::SetValidator(void* fn) {
  absl::MutexLock lock(&mu_);
  // Re-registering the same function succeeds without change, and null clears the validator.
  // Replacing one non-null validator with a different one is refused.
  if (fn == validator_) return true;
  if (fn != nullptr && validator_ != nullptr) {
    LOG(WARNING) << "Ignoring SetValidator() for flag '" << name_
                 << "': validate-fn already registered";
    return false;
  }
  validator_ = fn;
  ++counter_;
  return true;
}

int64_t CommandLineV1Flag::counter() const {
  absl::MutexLock lock(&mu_);
  return counter_;
}

std::unique_ptr<CommandLineV1Flag::SavedState> CommandLineV1Flag::SaveState() {
  absl::MutexLock lock(&mu_);
  std::unique_ptr<SavedState> state(new SavedState(this));
  // The snapshot owns a heap copy of the current value, which its destructor frees.
  state->value_ = NewValue(type_, current_);
  state->counter_ = counter_;
  state->validator_ = validator_;
  state->modified_ = modified_;
  state->on_command_line_ = on_command_line_;
  return state;
}

CommandLineV1Flag::SavedState::~SavedState() {
  DeleteValue(flag_->type_, value_);
}

void CommandLineV1Flag::SavedState::Restore() const {
  CommandLineV1Flag& flag = *flag_;
  std::string printed;
  {
    absl::MutexLock lock(&flag.mu_);
    // The status bits are restored even when the value is left as it is.
    flag.modified_ = modified_;
    flag.on_command_line_ = on_command_line_;
    // If nothing was set since the snapshot and the value is still equal, the value and validator
    // are left as they are and nothing is logged.
    if (flag.counter_ == counter_ &&
        EqualValues(flag.type_, flag.current_, value_)) {
      return;
    }
    CopyValue(flag.type_, value_, flag.current_);
    ++flag.counter_;
    flag.validator_ = validator_;
    printed = flag.UnparseLocked(flag.current_);
  }
  // Validation runs after the lock is released, because ValidateInputValue takes mu_ itself. A
  // failure only logs a warning, and the restored value stays in place.
  if (!flag.ValidateInputValue(printed)) {
    LOG(WARNING) << "Saved value " << printed
                 << " did not pass validation for flag " << flag.name_;
  }
  LOG(INFO) << "Restore saved value of " << flag.name_ << " to: " << printed;
}

FlagRegisterer::FlagRegisterer(const char* name, const char* type,
                               const char* help, const char* file,
                               void* current, void* default_value) {
  // The flag is registered both by name and by the address of its current variable, the address
  // that validators are looked up by.
  auto* flag = new CommandLineV1Flag(name, TypeFromText(type), help, file,
                                     current, default_value);
  FlagRegistry::Register(flag);
  GetAddressMap().Add(flag);
}

CommandLineV1Flag* FindLegacyFlagByAddress(const void* address) {
  return GetAddressMap().Find(address);
}

namespace {
template <typename T, typename Fn>
bool AddValidator(const T* flag, Fn fn) {
  // Returns false for variables that are not registered legacy flags; the function pointer is
  // stored untyped.
  CommandLineV1Flag* v1 = FindLegacyFlagByAddress(flag);
  if (v1 == nullptr) return false;
  return v1->SetValidator(reinterpret_cast<void*>(fn));
}
}  // namespace

bool RegisterFlagValidator(const bool* flag, bool (*fn)(const char*, bool)) {
  return AddValidator(flag, fn);
}
bool RegisterFlagValidator(const int32_t* flag,
                           bool (*fn)(const char*, int32_t)) {
  return AddValidator(flag, fn);
}
bool RegisterFlagValidator(const int64_t* flag,
                           bool (*fn)(const char*, int64_t)) {
  return AddValidator(flag, fn);
}
bool RegisterFlagValidator(const uint64_t* flag,
                           bool (*fn)(const char*, uint64_t)) {
  return AddValidator(flag, fn);
}
bool RegisterFlagValidator(const double* flag,
                           bool (*fn)(const char*, double)) {
  return AddValidator(flag, fn);
}
bool RegisterFlagValidator(const std::string* flag,
                           bool (*fn)(const char*, const std::string&)) {
  return AddValidator(flag, fn);
}

const char* GetArgv0() { return "UNKNOWN"; }

}  // namespace base

int32_t Int32FromEnv(const char* name, int32_t default_value) {
  const char* text = std::getenv(name);
  // When the variable is unset, the default is returned; a set but unparsable value never falls
  // back to it.
  if (text == nullptr) return default_value;
  int32_t value = 0;
  std::string err;
  if (base::flags_internal::ParseTyped(text, &value, &err)) return value;
  char line[255];
  // The message is cut to fit 255 bytes, and then the process exits with status 1.
  std::snprintf(line, sizeof(line),
                "ERROR: error parsing env variable '%s' with value '%s'%s%s\n",
                name, text, err.empty() ? "" : "; ", err.c_str());
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::exit(1);
}
