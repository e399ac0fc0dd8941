// The base of every exported variable: a named value that the process
// publishes for monitoring. A variable registers itself under its canonical
// name in the process-wide registry (`expvar::internal::GlobalState`) with
// `Initialize` and leaves it with `Destroy`; `PrintMe` writes its current
// value as text.
//
// A name may carry labels in braces; the canonical name moves any text after
// the labels in front of them (qps{code=200}_total becomes
// qps_total{code=200}) and the base name is the canonical name without them.
// A borrowed mutex, when given, is held while the value is read.
#ifndef STATS_IO_EXPORTED_VARIABLE_LIST_H_
#define STATS_IO_EXPORTED_VARIABLE_LIST_H_

#include <string>
#include <string_view>

#include "absl/synchronization/mutex.h"
#include "base/commandlineflags.h"
#include "iobuffer/iobuffer.h"

DECLARE_bool(expvar_quoted_values_keep_newlines);

// `name` with the text after its labels moved in front of them.
std::string CanonicalExportedVariableName(std::string_view name);
// `name` up to its first '{'.
std::string_view DropLabels(std::string_view name);

class ExportedVariableList {
 public:
  // `doc` is kept only when it starts with the byte 1 (the marker of
  // documentation strings); any other non-empty doc is dropped with a
  // warning.
  ExportedVariableList(std::string_view name, absl::Mutex* mutex,
                       const char* doc);
  ExportedVariableList(const ExportedVariableList&) = delete;
  ExportedVariableList& operator=(const ExportedVariableList&) = delete;
  virtual ~ExportedVariableList() = default;

  // Writes the current value to `buffer`.
  virtual void PrintMe(IOBuffer* buffer) = 0;

  // Registers the variable. Call once.
  void Initialize();
  // Unregisters the variable, waiting for printers of it to finish, and
  // forgets the mutex. A second call is a fatal programming error.
  void Destroy();

  const std::string& name() const { return name_; }
  const std::string& base_name() const { return base_name_; }
  // The documentation text without its marker; empty when none.
  const std::string& doc() const { return doc_; }
  int id() const { return id_; }
  bool hidden() const { return hidden_; }

  // Writes `text` so that it reads as one value: quoted when it holds
  // whitespace, double quotes dropped, and each run of quotes and newlines
  // that holds a newline turned into one blank (newlines are kept when
  // --expvar_quoted_values_keep_newlines). A null text prints as (null).
  static void PrintQuotedString(const char* text, IOBuffer* buffer);
  static void PrintQuotedString(std::string_view text, IOBuffer* buffer);

 protected:
  absl::Mutex* mutex() const { return mutex_; }

 private:
  absl::Mutex* mutex_;
  std::string doc_;
  const std::string name_;
  const std::string base_name_;
  int id_ = -1;
  const bool hidden_;
};

#endif  // STATS_IO_EXPORTED_VARIABLE_LIST_H_
