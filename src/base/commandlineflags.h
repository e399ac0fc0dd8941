// Runtime flags: one process-wide registry of named, typed settings, each with
// a default, a help text and the path of the unit that defines it.
//
// Three kinds live side by side:
//  - typed flags (`base::Flag<T>`, declared with VANTOR_FLAG), which hold their
//    value and may carry an update callback that runs once at registration and
//    again after every change;
//  - legacy flags (DEFINE_int32 and friends): a plain global FLAGS_<name> read
//    without a lock, plus a default variable, wrapped at load by
//    `FlagRegisterer` into a `base::CommandLineV1Flag`;
//  - retired flags (`base::RetiredFlag`): a known name whose values are
//    accepted and ignored.
//
// Nothing parses a command line in this library, so every flag keeps its
// default unless code sets it through the registry. Registration runs on the
// loading thread; afterwards any thread may read flags and the registry.
// Flag objects are never destroyed.
#ifndef BASE_COMMANDLINEFLAGS_H_
#define BASE_COMMANDLINEFLAGS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "absl/synchronization/mutex.h"

namespace base {

// How ParseFrom changes a flag.
enum FlagSettingMode {
  SET_FLAGS_VALUE,      // set the current value
  SET_FLAG_IF_DEFAULT,  // set the current value unless the flag was modified
  SET_FLAGS_DEFAULT,    // set the default (and the value when unmodified)
};

// Where a new value comes from.
enum class FlagValueSource { kCommandLine, kProgrammaticChange };

// The interface of every registered flag.
class CommandLineFlag {
 public:
  virtual std::string_view Name() const = 0;
  virtual std::string Filename() const = 0;
  virtual std::string Help() const = 0;
  virtual bool IsRetired() const { return false; }
  // "bool", "int32", "int64", "uint64", "double", "string", or for typed flags
  // also "int" and "list"; empty for a legacy flag of unknown type.
  virtual std::string TypeName() const = 0;
  virtual std::string DefaultValue() const = 0;
  virtual std::string CurrentValue() const = 0;
  // Parses `text` into the flag as `mode` says. On failure returns false,
  // sets `error` and changes nothing.
  virtual bool ParseFrom(std::string_view text, FlagSettingMode mode,
                         FlagValueSource source, std::string* error) = 0;
  virtual bool IsModified() const = 0;
  virtual bool IsSpecifiedOnCommandLine() const { return false; }

 protected:
  ~CommandLineFlag() = default;  // flags are never destroyed
};

// The process-wide flag registry.
class FlagRegistry {
 public:
  // Adds `flag`; a second flag of the same name is a fatal programming error.
  static void Register(CommandLineFlag* flag);
  // The flag named `name`, or null.
  static CommandLineFlag* Find(std::string_view name);
  // Every registered flag, sorted by name.
  static std::vector<CommandLineFlag*> All();
};

namespace flags_internal {
bool ParseTyped(std::string_view text, bool* out, std::string* err);
bool ParseTyped(std::string_view text, int32_t* out, std::string* err);
bool ParseTyped(std::string_view text, int64_t* out, std::string* err);
bool ParseTyped(std::string_view text, uint64_t* out, std::string* err);
bool ParseTyped(std::string_view text, double* out, std::string* err);
bool ParseTyped(std::string_view text, std::string* out, std::string* err);
bool ParseTyped(std::string_view text, std::vector<std::string>* out,
                std::string* err);
std::string UnparseTyped(bool v);
std::string UnparseTyped(int32_t v);
std::string UnparseTyped(int64_t v);
std::string UnparseTyped(uint64_t v);
std::string UnparseTyped(double v);
std::string UnparseTyped(const std::string& v);
std::string UnparseTyped(const std::vector<std::string>& v);
const char* TypedName(bool*);
const char* TypedName(int32_t*);
const char* TypedName(int64_t*);
const char* TypedName(uint64_t*);
const char* TypedName(double*);
const char* TypedName(std::string*);
const char* TypedName(std::vector<std::string>*);
}  // namespace flags_internal

// A typed flag. Scalar values are read without a lock; strings and lists
// under the flag's mutex. `Set` and `ParseFrom` run the update callback after
// the change, never concurrently with another run of it.
template <typename T>
class Flag final : public CommandLineFlag {
  static constexpr bool kScalar = std::is_arithmetic_v<T>;

 public:
  using Callback = void (*)();

  Flag(const char* name, const char* file, const char* help, T default_value,
       Callback callback = nullptr)
      : name_(name),
        file_(file),
        help_(help == nullptr ? "" : help),
        default_(std::move(default_value)),
        callback_(callback) {
    StoreValue(default_);
    FlagRegistry::Register(this);
    RunCallback();
  }

  T Get() const {
    if constexpr (kScalar) {
      return scalar_.load(std::memory_order_relaxed);
    } else {
      absl::MutexLock lock(&mu_);
      return value_;
    }
  }

  void Set(T value) {
    StoreValue(std::move(value));
    modified_.store(true, std::memory_order_relaxed);
    RunCallback();
  }

  std::string_view Name() const override { return name_; }
  std::string Filename() const override { return file_; }
  std::string Help() const override { return help_; }
  std::string TypeName() const override {
    return flags_internal::TypedName(static_cast<T*>(nullptr));
  }
  std::string DefaultValue() const override {
    return flags_internal::UnparseTyped(default_);
  }
  std::string CurrentValue() const override {
    return flags_internal::UnparseTyped(Get());
  }
  bool ParseFrom(std::string_view text, FlagSettingMode mode,
                 FlagValueSource source, std::string* error) override {
    T parsed{};
    std::string err;
    if (!flags_internal::ParseTyped(text, &parsed, &err)) {
      if (error != nullptr) {
        *error = "Illegal value '" + std::string(text) + "' specified for " +
                 TypeName() + " flag '" + std::string(name_) + "'" +
                 (err.empty() ? "" : "; " + err);
      }
      return false;
    }
    if (mode == SET_FLAG_IF_DEFAULT && IsModified()) return true;
    if (mode == SET_FLAGS_DEFAULT) {
      // The default itself stays as registered; an unmodified flag follows.
      if (IsModified()) return true;
      StoreValue(std::move(parsed));
      RunCallback();
      return true;
    }
    if (source == FlagValueSource::kCommandLine) on_command_line_ = true;
    Set(std::move(parsed));
    return true;
  }
  bool IsModified() const override {
    return modified_.load(std::memory_order_relaxed);
  }
  bool IsSpecifiedOnCommandLine() const override { return on_command_line_; }

 private:
  void StoreValue(T value) {
    if constexpr (kScalar) {
      scalar_.store(value, std::memory_order_relaxed);
    } else {
      absl::MutexLock lock(&mu_);
      value_ = std::move(value);
    }
  }
  void RunCallback() {
    if (callback_ == nullptr) return;
    absl::MutexLock lock(&callback_mu_);
    callback_();
  }

  const char* const name_;
  const char* const file_;
  const char* const help_;
  const T default_;
  const Callback callback_;
  std::atomic<bool> modified_{false};
  bool on_command_line_ = false;
  absl::Mutex callback_mu_;
  mutable absl::Mutex mu_;
  std::atomic<std::conditional_t<kScalar, T, int>> scalar_{};
  std::conditional_t<kScalar, char, T> value_{};
};

// A flag name that is still known but whose values are accepted and ignored.
class RetiredFlag final : public CommandLineFlag {
 public:
  RetiredFlag(const char* name, const char* type_name);
  std::string_view Name() const override { return name_; }
  std::string Filename() const override { return ""; }
  std::string Help() const override { return ""; }
  bool IsRetired() const override { return true; }
  std::string TypeName() const override { return type_name_; }
  std::string DefaultValue() const override { return ""; }
  std::string CurrentValue() const override { return ""; }
  bool ParseFrom(std::string_view, FlagSettingMode, FlagValueSource,
                 std::string*) override {
    return true;
  }
  bool IsModified() const override { return false; }

 private:
  const char* const name_;
  const char* const type_name_;
};

// A legacy flag: the value lives in the caller's FLAGS_<name> variable and the
// default in a second variable of the same type. Its operations take the
// flag's own data guard; code that reads the variable directly takes none.
class CommandLineV1Flag final : public CommandLineFlag {
 public:
  enum class ValueType { kBool, kInt32, kInt64, kUInt64, kDouble, kString,
                         kUnknown };

  // A saved value, counter, validator and state flags (SaveState). Restore
  // puts them back.
  class SavedState {
   public:
    ~SavedState();
    void Restore() const;

   private:
    friend class CommandLineV1Flag;
    explicit SavedState(CommandLineV1Flag* flag) : flag_(flag) {}
    CommandLineV1Flag* flag_;
    void* value_ = nullptr;
    int64_t counter_ = 0;
    void* validator_ = nullptr;
    bool modified_ = false;
    bool on_command_line_ = false;
  };

  CommandLineV1Flag(const char* name, ValueType type, const char* help,
                    const char* file, void* current, void* default_value);

  std::string_view Name() const override { return name_; }
  std::string Filename() const override { return file_; }
  std::string Help() const override { return help_; }
  std::string TypeName() const override;
  std::string DefaultValue() const override;
  std::string CurrentValue() const override;
  bool ParseFrom(std::string_view text, FlagSettingMode mode,
                 FlagValueSource source, std::string* error) override;
  bool IsModified() const override;
  bool IsSpecifiedOnCommandLine() const override;

  ValueType type() const { return type_; }
  const void* current_address() const { return current_; }
  // Parses and validates `text` without changing anything.
  bool ValidateInputValue(std::string_view text) const;
  // Validates the default unless the flag was modified.
  bool ValidateDefaultValue() const;
  // Installs `fn` (a `bool(const char*, T)` for the flag's type, or null to
  // clear). Replacing one validator by another is refused with a warning.
  bool SetValidator(void* fn);
  // The number of accepted changes of value or validator.
  int64_t counter() const;
  std::unique_ptr<SavedState> SaveState();

 private:
  bool ChangedDirectlyLocked() const;
  bool TryParseLocked(void* destination, std::string_view text,
                      std::string* error);
  bool InvokeValidatorLocked(const void* value) const;
  std::string UnparseLocked(const void* value) const;

  const char* const name_;
  const ValueType type_;
  const char* const help_;
  const char* const file_;
  void* const current_;
  void* const default_;
  mutable absl::Mutex mu_;
  bool modified_ = false;
  bool on_command_line_ = false;
  int64_t counter_ = 0;
  void* validator_ = nullptr;
};

// Registers one legacy flag at load. The type is the text after the last ':'
// of `type`; an unknown type is logged at ERROR and the flag never parses.
class FlagRegisterer {
 public:
  FlagRegisterer(const char* name, const char* type, const char* help,
                 const char* file, void* current, void* default_value);
};

// The legacy flag whose current variable is at `address`, or null.
CommandLineV1Flag* FindLegacyFlagByAddress(const void* address);

// Installs a validator on the legacy flag whose variable is `flag`.
bool RegisterFlagValidator(const bool* flag, bool (*fn)(const char*, bool));
bool RegisterFlagValidator(const int32_t* flag,
                           bool (*fn)(const char*, int32_t));
bool RegisterFlagValidator(const int64_t* flag,
                           bool (*fn)(const char*, int64_t));
bool RegisterFlagValidator(const uint64_t* flag,
                           bool (*fn)(const char*, uint64_t));
bool RegisterFlagValidator(const double* flag, bool (*fn)(const char*, double));
bool RegisterFlagValidator(const std::string* flag,
                           bool (*fn)(const char*, const std::string&));

// The program name; process initialisation would set it, so it stays
// "UNKNOWN" here.
const char* GetArgv0();

}  // namespace base

// The value of environment variable `name` parsed as an int32, or
// `default_value` when unset. A malformed value writes
// "ERROR: error parsing env variable '<name>' with value '<value>'[; why]" to
// standard error and ends the process with status 1.
int32_t Int32FromEnv(const char* name, int32_t default_value);

#define VANTOR_FLAG(type, name, default_value, help) \
  ::base::Flag<type> FLAGS_##name(#name, __FILE__, help, default_value)
#define VANTOR_FLAG_WITH_CALLBACK(type, name, default_value, help, callback) \
  ::base::Flag<type> FLAGS_##name(#name, __FILE__, help, default_value,     \
                                  callback)
#define VANTOR_DECLARE_FLAG(type, name) extern ::base::Flag<type> FLAGS_##name

#define VANTOR_INTERNAL_LEGACY_FLAG(ctype, typestr, name, value, help)     \
  ctype FLAGS_##name = value;                                              \
  namespace vantor_flags_no_##name {                                       \
  static ctype FLAGS_no##name = value;                                     \
  static ::base::FlagRegisterer registerer(#name, typestr, help, __FILE__, \
                                           &FLAGS_##name, &FLAGS_no##name); \
  }

#define DEFINE_bool(name, value, help) \
  VANTOR_INTERNAL_LEGACY_FLAG(bool, "bool", name, value, help)
#define DEFINE_int32(name, value, help) \
  VANTOR_INTERNAL_LEGACY_FLAG(int32_t, "int32", name, value, help)
#define DEFINE_int64(name, value, help) \
  VANTOR_INTERNAL_LEGACY_FLAG(int64_t, "int64", name, value, help)
#define DEFINE_uint64(name, value, help) \
  VANTOR_INTERNAL_LEGACY_FLAG(uint64_t, "uint64", name, value, help)
#define DEFINE_double(name, value, help) \
  VANTOR_INTERNAL_LEGACY_FLAG(double, "double", name, value, help)
#define DEFINE_string(name, value, help) \
  VANTOR_INTERNAL_LEGACY_FLAG(std::string, "std::string", name, value, help)

#define DECLARE_bool(name) extern bool FLAGS_##name
#define DECLARE_int32(name) extern int32_t FLAGS_##name
#define DECLARE_int64(name) extern int64_t FLAGS_##name
#define DECLARE_uint64(name) extern uint64_t FLAGS_##name
#define DECLARE_double(name) extern double FLAGS_##name
#define DECLARE_string(name) extern std::string FLAGS_##name

#endif  // BASE_COMMANDLINEFLAGS_H_
