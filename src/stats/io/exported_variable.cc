/*
 * Text exported variable: prints a string read through a pointer or produced by a function, quoted
 * by the base class, holding the optional mutex while it reads and prints.
 */
#include "stats/io/exported_variable.h"

#include <utility>

ExportedVariable<std::string>::ExportedVariable(std::string_view name,
                                                const std::string* value,
                                                absl::Mutex* mutex,
                                                const char* doc)
    : ExportedVariableList(name, mutex, doc), pointer_(value) {
  // Registers only once pointer_ and function_ are set.
  Initialize();
}

ExportedVariable<std::string>::ExportedVariable(
    std::string_view name, std::function<std::string()> value,
    absl::Mutex* mutex, const char* doc)
    : ExportedVariableList(name, mutex, doc),
      pointer_(nullptr),
      function_(std::move(value)) {
  Initialize();
}

ExportedVariable<std::string>::~ExportedVariable() { Destroy(); }

void ExportedVariable<std::string>::PrintMe(IOBuffer* buffer) {
  absl::Mutex* mu = mutex();
  if (mu != nullptr) mu->Lock();
  // A null pointer_ selects function_, as the second constructor leaves it.
  const std::string value = pointer_ != nullptr ? *pointer_ : function_();
  PrintQuotedString(std::string_view(value), buffer);
  if (mu != nullptr) mu->Unlock();
}
