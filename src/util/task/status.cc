/*
 * Builds and handles statuses that carry a non-generic error space and code as a hand-encoded
 * payload on top of absl::Status. MakeStatus and SetErrorSpaceAndCode attach that payload, and
 * Retrieve and GetErrorSpace read it back by way of the registry. The other helpers rebuild a
 * status while keeping its payloads. Stack traces, saved only when the flag-controlled switch is
 * on, are stored as one binary payload with the newest trace first. StatusToString, and the
 * payload printer installed with abseil at load, turn all this back into text.
 */
#include "util/task/status.h"

#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "absl/debugging/symbolize.h"
#include "absl/status/status_payload_printer.h"
#include "absl/strings/cord.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/text_format.h"
#include "base/commandlineflags.h"
#include "util/coding/varint.h"
#include "util/task/error_space_payload.pb.h"

namespace util {
namespace {

// Read and written with relaxed order because it is a lone switch that guards no other data.
std::atomic<bool> save_stack_trace{false};

// A status of `code` and `message` in `space`, with `canonical` as its
// canonical code when given.
absl::Status MakeStatusWithCanonical(const ErrorSpace* space, int code,
                                     absl::string_view message,
                                     std::optional<absl::StatusCode> canonical) {
  // Generic codes already are canonical codes, and code 0 of any space means success, so neither
  // case needs a payload. For example, POSIX code 0 gives a plain OK status.
  if (space == CanonicalErrorSpace() || code == 0) {
    return absl::Status(GenericErrorSpace::CanonicalCode(code), message);
  }
  absl::StatusCode canonical_code =
      canonical.has_value() ? *canonical : space->CanonicalCode(code);
  // A space that maps an error to OK would give a status that reads as success, so UNKNOWN is used
  // instead.
  if (canonical_code == absl::StatusCode::kOk) {
    canonical_code = absl::StatusCode::kUnknown;
  }
  absl::Status status(canonical_code, message);
  // Set is reached only for a non-OK status of a non-generic space, so the payload is always
  // written here.
  status_internal::ErrorSpacePayload::Set(space, code, &status);
  return status;
}

std::string MessageSetText(const absl::Cord& payload) {
  proto2::bridge::MessageSet set;
  set.ParsePartialFromString(std::string(payload));
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(set, &text);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The text of a status's space and code, "space::code text".
std::string SpaceAndCodeText(const status_internal::ErrorSpaceAndCode& sc) {
  // A registered space gives its name and the code's text. A name that is not registered gives the
  // name and the number. A payload without a name gives "(no space)".
  if (const ErrorSpace* space = sc.GetErrorSpace(); space != nullptr) {
    return absl::StrCat(space->SpaceName(), "::", space->String(sc.code));
  }
  const std::string* name = std::get_if<std::string>(&sc.space);
  return absl::StrCat(name != nullptr ? *name : "(no space)", "::", sc.code);
}

// Stack traces travel as a sequence of [uint32 count][count x uint64 pc].
void AppendStackTraces(absl::string_view bytes, std::string* out) {
  // Each trace starts with a header, and the loop stops once fewer than 4 bytes are left. For
  // example, 20 bytes hold one trace with a count of 2 and two addresses. Values are read in
  // native byte order, as MaybeSaveStackTrace writes them.
  out->push_back('\n');
  while (bytes.size() >= sizeof(uint32_t)) {
    uint32_t count;
    memcpy(&count, bytes.data(), sizeof(count));
    bytes.remove_prefix(sizeof(count));
    out->append("== STACK ==\n");
    // The count comes from the bytes, so the loop also stops when a trace has fewer addresses left
    // than it claims.
    for (uint32_t i = 0; i < count && bytes.size() >= sizeof(uint64_t); ++i) {
      uint64_t pc;
      memcpy(&pc, bytes.data(), sizeof(pc));
      bytes.remove_prefix(sizeof(pc));
      char symbol[1024];
      const char* name = "(unknown)";
      if (absl::Symbolize(reinterpret_cast<void*>(pc), symbol, sizeof(symbol))) {
        name = symbol;
      }
      char line[1100];
      snprintf(line, sizeof(line), "    @ 0x%08llx (%s)\n",
               static_cast<unsigned long long>(pc), name);
      out->append(line);
    }
  }
}

absl::optional<std::string> PrintPayload(absl::string_view url,
                                         const absl::Cord& payload) {
  if (url == kErrorSpacePayloadUrl) {
    // Retrieve reads from a status, so the payload is placed on a throwaway status; its code does
    // not matter because the payload is present.
    absl::Status carrier(absl::StatusCode::kUnknown, "");
    carrier.SetPayload(url, payload);
    return SpaceAndCodeText(status_internal::ErrorSpacePayload::Retrieve(carrier));
  }
  if (url == kMessageSetPayloadUrl) return MessageSetText(payload);
  // Other URLs go to abseil's default printing.
  return absl::nullopt;
}

// Runs during static initialisation, so every status printed through abseil afterwards uses
// PrintPayload.
const bool payload_printer_installed = [] {
  absl::status_internal::SetStatusPayloadPrinter(&PrintPayload);
  return true;
}();

}  // namespace

VANTOR_FLAG_WITH_CALLBACK(bool, util_status_save_stack_trace, false,
                          "Save and display the full stack trace of the point "
                          "of error",
                          [] {
                            // Copies the flag value into the atomic switch each time the flag
                            // changes.
                            SetStatusSavesStackTrace(
                                FLAGS_util_status_save_stack_trace.Get());
                          });

absl::Status MakeStatus(const ErrorSpace* space, int code,
                        absl::string_view message,
                        const proto2::bridge::MessageSet* message_set,
                        SourceLocation) {
  absl::Status status = MakeStatusWithCanonical(space, code, message, {});
  // An OK status gets no message-set payload.
  if (message_set != nullptr && !status.ok()) {
    status.SetPayload(kMessageSetPayloadUrl,
                      absl::Cord(message_set->SerializePartialAsString()));
  }
  // Saves a trace only when the switch is on and the status is an error.
  status_internal::MaybeSaveStackTrace(&status);
  return status;
}

absl::Status SetErrorSpaceAndCode(const absl::Status& status,
                                  const ErrorSpace* space, int code) {
  // The error-space payload of status is replaced by the new one, because CopyPayloads skips it.
  // MakeStatusWithCanonical saves no trace, so the result's traces are exactly those of status.
  absl::Status out = MakeStatusWithCanonical(space, code, status.message(), {});
  CopyPayloads(&out, status);
  return out;
}

absl::Status SetMessage(const absl::Status& status, absl::string_view message) {
  if (status.ok()) return status;
  // Same canonical code and every payload, the error-space one included.
  absl::Status out(status.code(), message);
  // Copied here because CopyPayloads skips the error-space payload.
  if (auto space = status.GetPayload(kErrorSpacePayloadUrl); space.has_value()) {
    out.SetPayload(kErrorSpacePayloadUrl, *space);
  }
  CopyPayloads(&out, status);
  return out;
}

void SetCanonicalCode(absl::StatusCode code, absl::Status* status) {
  // Statuses without an error-space payload are left unchanged, so plain generic statuses keep
  // their code.
  if (status->code() == code) return;
  if (!status->GetPayload(kErrorSpacePayloadUrl).has_value()) return;
  if (code == absl::StatusCode::kOk) {
    const status_internal::ErrorSpaceAndCode sc =
        status_internal::ErrorSpacePayload::Retrieve(*status);
    const ErrorSpace* space = sc.GetErrorSpace();
    // When the space name is not registered, the space's mapping is unknown and the status is left
    // as it is.
    if (space == nullptr) return;
    code = space->CanonicalCode(sc.code);
    if (code == absl::StatusCode::kOk) code = absl::StatusCode::kUnknown;
    if (status->code() == code) return;
  }
  // absl::Status cannot change its code in place, so a new status is built with every payload
  // copied across, the error-space one included.
  absl::Status out(code, status->message());
  status->ForEachPayload([&](absl::string_view url, const absl::Cord& payload) {
    out.SetPayload(url, payload);
  });
  *status = std::move(out);
}

absl::Status Annotate(const absl::Status& status, absl::string_view text) {
  if (status.ok() || text.empty()) return status;
  // Example: message "read failed" and text "file x" give "read failed; file x".
  const std::string message = status.message().empty()
                                  ? std::string(text)
                                  : absl::StrCat(status.message(), "; ", text);
  absl::Status out = SetMessage(status, message);
  SetCanonicalCode(status.code(), &out);
  return out;
}

void CopyPayloads(absl::Status* to, const absl::Status& from) {
  from.ForEachPayload([&](absl::string_view url, const absl::Cord& payload) {
    // The error-space payload belongs to the target's own space and code, and traces are merged
    // below rather than overwritten.
    if (url == kErrorSpacePayloadUrl || url == kStackTracePayloadUrl) return;
    to->SetPayload(url, payload);
  });
  if (auto from_trace = from.GetPayload(kStackTracePayloadUrl);
      from_trace.has_value()) {
    // Example: if from has trace A and to has trace B, to ends up with A followed by B.
    absl::Cord merged = *from_trace;
    if (auto to_trace = to->GetPayload(kStackTracePayloadUrl);
        to_trace.has_value()) {
      merged.Append(*to_trace);
    }
    to->SetPayload(kStackTracePayloadUrl, std::move(merged));
  }
}

std::string StatusToString(const absl::Status& status) {
  if (status.ok()) return "OK";
  // With no payload, Retrieve gives the generic space and the raw code. So a plain NOT_FOUND with
  // message "missing" prints as "generic::not_found: missing".
  std::string out =
      absl::StrCat(SpaceAndCodeText(status_internal::ErrorSpacePayload::Retrieve(status)),
                   ": ", status.message());
  if (auto set = status.GetPayload(kMessageSetPayloadUrl); set.has_value()) {
    absl::StrAppend(&out, " ", MessageSetText(*set));
  }
  status.ForEachPayload([&](absl::string_view url, const absl::Cord& payload) {
    if (url == kErrorSpacePayloadUrl || url == kMessageSetPayloadUrl ||
        url == kStackTracePayloadUrl) {
      return;
    }
    // Raw payload bytes are hex-escaped so that binary content stays printable on one line.
    absl::StrAppend(&out, " [", url, "='",
                    absl::CHexEscape(std::string(payload)), "']");
  });
  if (auto traces = status.GetPayload(kStackTracePayloadUrl);
      traces.has_value()) {
    AppendStackTraces(std::string(*traces), &out);
  }
  return out;
}

bool HasPayload(const absl::Status& status) {
  return status.GetPayload(kMessageSetPayloadUrl).has_value();
}

proto2::bridge::MessageSet MakePayloadsSet(const absl::Status& status) {
  proto2::bridge::MessageSet set;
  if (auto payload = status.GetPayload(kMessageSetPayloadUrl);
      payload.has_value()) {
    set.ParsePartialFromString(std::string(*payload));
  }
  return set;
}

util::rpc::Status SaveStatusAsRpcStatus(const absl::Status& status) {
  util::rpc::Status out;
  // The canonical code is stored as its integer value. Every payload except stack traces becomes
  // an Any detail, including the error-space and message-set payloads.
  out.set_code(static_cast<int>(status.code()));
  out.set_message(std::string(status.message()));
  status.ForEachPayload([&](absl::string_view url, const absl::Cord& payload) {
    if (url == kStackTracePayloadUrl) return;
    google::protobuf::Any* detail = out.add_details();
    detail->set_type_url(std::string(url));
    detail->set_value(std::string(payload));
  });
  return out;
}

bool StatusSavesStackTrace() {
  return save_stack_trace.load(std::memory_order_relaxed);
}

void SetStatusSavesStackTrace(bool save) {
  save_stack_trace.store(save, std::memory_order_relaxed);
}

namespace status_internal {

const ErrorSpace* ErrorSpaceAndCode::GetErrorSpace() const {
  if (const auto* space = std::get_if<const ErrorSpace*>(&this->space)) {
    return *space;
  }
  // A stored name is looked up on each call, so it gives null until a space of that name is
  // registered.
  return ErrorSpace::Find(std::get<std::string>(this->space));
}

bool ErrorSpaceAndCode::MatchErrorSpace(const ErrorSpace* space) const {
  if (const auto* ptr = std::get_if<const ErrorSpace*>(&this->space)) {
    return *ptr == space;
  }
  // A stored name matches by comparing names, and never matches a null space. A stored pointer
  // matches only the same address, and null matches null.
  return space != nullptr &&
         std::get<std::string>(this->space) == space->SpaceName();
}

ErrorSpaceAndCode ErrorSpacePayload::Retrieve(const absl::Status& status) {
  ErrorSpaceAndCode result;
  auto payload = status.GetPayload(kErrorSpacePayloadUrl);
  if (!payload.has_value()) {
    result.space = CanonicalErrorSpace();
    // A status with no payload is treated as generic, with its raw code as the code.
    result.code = static_cast<int32_t>(status.raw_code());
    return result;
  }
  util::ErrorSpacePayload parsed;
  parsed.ParsePartialFromString(std::string(*payload));
  if (parsed.has_space()) {
    result.space = parsed.space();
  } else {
    // A payload without a name is stored as a null pointer rather than an empty name, so
    // GetErrorSpace returns null without any lookup.
    result.space = static_cast<const ErrorSpace*>(nullptr);
  }
  result.code = parsed.has_code() ? parsed.code()
                                  : static_cast<int32_t>(absl::StatusCode::kUnknown);
  return result;
}

void ErrorSpacePayload::Set(const ErrorSpace* space, int code,
                            absl::Status* status) {
  if (space == CanonicalErrorSpace() || status->ok()) return;
  // Field 1 (code, varint) then field 2 (space name), written by hand; up
  // to 128 bytes on the stack.
  const absl::string_view name = space->SpaceName();
  // Two tag bytes, the code varint and the length varint (each at most Varint::kMax32 bytes), then
  // the name. Longer names spill to the heap.
  const size_t size = 2 + 2 * Varint::kMax32 + name.size();
  char stack[128];
  std::unique_ptr<char[]> heap;
  char* const begin = size <= sizeof(stack) ? stack : (heap.reset(new char[size]), heap.get());
  char* p = begin;
  *p++ = 8;
  // The code is written as its unsigned 32-bit pattern, so a negative code still encodes.
  p = Varint::Encode32(p, static_cast<uint32_t>(code));
  *p++ = 18;
  p = Varint::Encode32(p, static_cast<uint32_t>(name.size()));
  memcpy(p, name.data(), name.size());
  p += name.size();
  status->SetPayload(kErrorSpacePayloadUrl, absl::Cord(absl::string_view(begin, p - begin)));
}

void MaybeSaveStackTrace(absl::Status* status) {
  if (status->ok() || !StatusSavesStackTrace()) return;
  void* frames[64];
  const int depth = backtrace(frames, 64);
  // Leave out this function's own frame.
  const uint32_t count = depth > 1 ? static_cast<uint32_t>(depth - 1) : 0;
  std::string bytes(reinterpret_cast<const char*>(&count), sizeof(count));
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t pc = reinterpret_cast<uintptr_t>(frames[i + 1]);
    bytes.append(reinterpret_cast<const char*>(&pc), sizeof(pc));
  }
  absl::Cord merged(std::move(bytes));
  if (auto existing = status->GetPayload(kStackTracePayloadUrl);
      existing.has_value()) {
    // The new trace goes in front of those already saved, so the most recent point of error prints
    // first.
    merged.Append(*existing);
  }
  status->SetPayload(kStackTracePayloadUrl, std::move(merged));
}

}  // namespace status_internal
}  // namespace util
