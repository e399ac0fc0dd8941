// Exported variables with a value of type T. Only text values exist here:
// `ExportedVariable<std::string>` publishes either a string it points at or
// the result of a function, printed quoted (see
// `ExportedVariableList::PrintQuotedString`). It registers itself when
// constructed and unregisters when destroyed.
#ifndef STATS_IO_EXPORTED_VARIABLE_H_
#define STATS_IO_EXPORTED_VARIABLE_H_

#include <functional>
#include <string>
#include <string_view>

#include "absl/synchronization/mutex.h"
#include "stats/io/exported_variable_list.h"

template <typename T>
class ExportedVariable;

template <>
class ExportedVariable<std::string> final : public ExportedVariableList {
 public:
  // Publishes `*value`, which must outlive the variable; `mutex`, when not
  // null, guards it.
  ExportedVariable(std::string_view name, const std::string* value,
                   absl::Mutex* mutex = nullptr, const char* doc = nullptr);
  // Publishes what `value` returns when printed.
  ExportedVariable(std::string_view name, std::function<std::string()> value,
                   absl::Mutex* mutex = nullptr, const char* doc = nullptr);
  ~ExportedVariable() override;

  void PrintMe(IOBuffer* buffer) override;

 private:
  const std::string* const pointer_;
  const std::function<std::string()> function_;
};

#endif  // STATS_IO_EXPORTED_VARIABLE_H_
