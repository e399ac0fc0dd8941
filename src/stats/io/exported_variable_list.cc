/*
 * Base of exported variables: normalises the name, keeps a documentation string only when it is
 * marked, and registers with or unregisters from the global state by id. PrintQuotedString is the
 * shared printer: it quotes values that contain whitespace, drops double quotes, and turns newline
 * runs into single blanks unless a flag keeps them. Initialize runs after construction and Destroy
 * before destruction; Destroy clears id_ and the mutex.
 */
#include "stats/io/exported_variable_list.h"

#include <string>

#include "absl/strings/escaping.h"
#include "base/logging.h"
#include "base/stacktrace.h"
#include "stats/io/global_state.h"

DEFINE_bool(output_all_variables_with_same_name, false,
            "Print every variable of a name, not only the latest.");
DEFINE_bool(expvar_quoted_values_keep_newlines, false,
            "Keep newlines in quoted exported-variable values instead of "
            "turning them into blanks.");
DEFINE_string(static_exported_variables, "",
              "Exported variables with fixed values, as name=value pairs.");

namespace {

// Docs count only when they begin with this byte, which is stripped; any other nonempty doc is
// logged and dropped.
constexpr char kDocMarker = '\1';

std::string ValidDoc(std::string_view name, const char* doc) {
  if (doc == nullptr || doc[0] == '\0') return "";
  if (doc[0] == kDocMarker) return doc + 1;
  LOG(WARNING) << "Dropping the documentation of exported variable \""
               << absl::CEscape(absl::string_view(name.data(), name.size()))
               << "\": \"" << absl::CEscape(doc)
               << "\" is not a documentation string";
  return "";
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

// Moves the label block, first '{' through last '}', to the end: "a{x}b" becomes "ab{x}". Names
// lacking either brace, with them reversed, or already ending in '}' come back unchanged.
std::string CanonicalExportedVariableName(std::string_view name) {
  const size_t open = name.find('{');
  const size_t close = name.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos ||
      close < open || close + 1 == name.size()) {
    return std::string(name);
  }
  std::string out(name.substr(0, open));
  out.append(name.substr(close + 1));
  out.append(name.substr(open, close + 1 - open));
  return out;
}

// Without '{', find gives npos and the whole name is kept.
std::string_view DropLabels(std::string_view name) {
  return name.substr(0, name.find('{'));
}

// hidden_ is set when the canonical name begins with "hidden".
ExportedVariableList::ExportedVariableList(std::string_view name,
                                           absl::Mutex* mutex, const char* doc)
    : mutex_(mutex),
      doc_(ValidDoc(name, doc)),
      name_(CanonicalExportedVariableName(name)),
      base_name_(DropLabels(name_)),
      hidden_(name_.rfind("hidden", 0) == 0) {}

void ExportedVariableList::Initialize() {
  if (VLOG_IS_ON(8)) {
    VLOG(8) << "Creating exported variable list: " << this
            << "\nStacktrace is: " << base::CurrentStackTrace();
  }
  id_ = expvar::internal::GlobalState::Get()->AddExportedVariableList(this);
}

void ExportedVariableList::Destroy() {
  // id_ is -1 after the first Destroy, so a second call fails here.
  CHECK(id_ >= 0) << "Destroy() called twice, maybe an ODR problem. "
                     "Report it to the maintainers of the exported-variable "
                     "library.";
  expvar::internal::GlobalState::Get()->RemoveExportedVariableList(id_, this);
  id_ = -1;
  mutex_ = nullptr;
}

void ExportedVariableList::PrintQuotedString(const char* text,
                                             IOBuffer* buffer) {
  if (text == nullptr) {
    buffer->Write("(null)");
    return;
  }
  PrintQuotedString(std::string_view(text), buffer);
}

void ExportedVariableList::PrintQuotedString(std::string_view text,
                                             IOBuffer* buffer) {
  bool quote = false;
  // Any whitespace byte, newline included, adds the surrounding quotes.
  for (char c : text) quote = quote || IsSpace(c);
  if (quote) buffer->Write("\"");
  const bool keep_newlines = FLAGS_expvar_quoted_values_keep_newlines;
  size_t start = 0;  // first byte not yet written
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '"' && (keep_newlines || c != '\n')) {
      ++i;
      continue;
    }
    buffer->Write(text.substr(start, i - start));
    if (keep_newlines) {
      ++i;  // only the quote goes
    } else {
      bool newline = false;
      // A run of quotes and newlines becomes one blank if it holds a newline and nothing
      // otherwise: quote, newline, quote between a and b prints "a b", while a quote alone between
      // them prints ab.
      for (; i < text.size() && (text[i] == '"' || text[i] == '\n'); ++i) {
        newline = newline || text[i] == '\n';
      }
      if (newline) buffer->Write(" ");
    }
    start = i;
  }
  buffer->Write(text.substr(start));
  if (quote) buffer->Write("\"");
}
