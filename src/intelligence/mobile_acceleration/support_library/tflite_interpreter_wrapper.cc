/*
 * Builds, resizes and runs one TensorFlow Lite interpreter with an optional delegate, retrying on
 * the CPU when the settings allow, and reports each step as an analytics event.
 * InitializeWithFallback must come first: it normalises the Acceleration settings, stores the
 * factory and builds the first interpreter. ResizeAndAllocateTensorsWithFallback and
 * InvokeWithFallback then work on interpreter_, optionally swapping it with cached interpreters
 * keyed by shape. Each public step opens an Event, runs a private worker under a
 * ScopedHangDetector whose timeout callback is Cancel, and ends the event with the worker's
 * status. Once fallback_happened_ is set, later builds no longer request the delegate.
 */
#include "intelligence/mobile_acceleration/support_library/tflite_interpreter_wrapper.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "intelligence/mobile_acceleration/support_library/acceleration_proto_to_flatbuffer.h"
#include "intelligence/mobile_acceleration/support_library/analytics.h"
#include "intelligence/mobile_acceleration/support_library/hang_detector.h"
#include "tensorflow/lite/delegates/interpreter_utils.h"
#include "util/task/status_macros.h"

namespace acceleration {
namespace {

// Stage numbers passed in EventParameters: builds and allocations report the compilation stage
// with -1 as invocation index, and invocations report the execution stage with their running
// count.
constexpr int kCompilationStage = 1;
constexpr int kExecutionStage = 2;

// Plugin names of the delegate kinds NNAPI (1) to CORE_ML (7).
const char* PluginName(Delegate delegate) {
  // Any other value, including an unset delegate, yields null, which callers treat as running on
  // the CPU with no plugin.
  switch (delegate) {
    case NNAPI: return "Nnapi";
    case GPU: return "Gpu";
    case HEXAGON: return "Hexagon";
    case EDGETPU: return "EdgeTpu";
    case EDGETPU_CORAL: return "EdgeTpuCoral";
    case XNNPACK: return "XNNPack";
    case CORE_ML: return "CoreML";
    default: return nullptr;
  }
}

// Resolves HANG_DETECTION_DEFAULT to HANG_DETECTION_NONE and fills only a missing timeout, leaving
// explicit values as they are; callers pass 15000 for compilation and 1000 for execution.
void FillHangDefaults(HangDetectionSettings* hang, int timeout_ms) {
  if (hang->behaviour() == HANG_DETECTION_DEFAULT) {
    hang->set_behaviour(HANG_DETECTION_NONE);
  }
  if (!hang->has_hang_timeout_ms()) hang->set_hang_timeout_ms(timeout_ms);
}

}  // namespace

// One analytics event; ended with the operation's status exactly once.
class TfLiteInterpreterWrapper::Event {
 public:
  // Starts the receiver's event at construction; workers fill results_ before End copies the
  // status code into it.
  Event(AnalyticsReceiver* receiver, const Acceleration& settings,
        EventParameters params)
      : event_(receiver->Start(settings, params)) {}
  // Fails hard if a scope exits without End, so each path that creates an Event returns through
  // event.End(...).
  ~Event() { CHECK(ended_) << "The started analytics event has not ended yet."; }

  StartedEvent* started() { return event_.get(); }
  EventResults& results() { return results_; }
  // A second End only logs, at most once per 30 seconds, and returns the status unchanged without
  // sending another result.
  absl::Status End(absl::Status status) {
    if (ended_) {
      LOG_EVERY_N_SEC(ERROR, 30) << "The event has already ended.";
      return status;
    }
    results_.code = status.code();
    event_->End(results_);
    ended_ = true;
    return status;
  }

 private:
  std::unique_ptr<StartedEvent> event_;
  EventResults results_;
  bool ended_ = false;
};

void InterpreterCreationResources::ApplyTo(
    tflite::InterpreterBuilder* builder) const {
  if (delegate != nullptr) builder->AddDelegate(delegate);
  if (num_threads != -1) builder->SetNumThreads(num_threads);
}

TfLiteInterpreterWrapper::TfLiteInterpreterWrapper(std::string model_namespace,
                                                   int32_t event_type,
                                                   util::Clock* clock)
    : event_type_(event_type),
      model_namespace_(std::move(model_namespace)),
      watchdog_(CreateWatchdog(clock)) {}

TfLiteInterpreterWrapper::~TfLiteInterpreterWrapper() {
  // The watchdog goes first (joining its thread), then the interpreters, and
  // the delegate they may use last.
  watchdog_.reset();
  cache_.clear();
  interpreter_.reset();
}

// Writes ModelID() into the settings rather than `id`, and ModelID prefers a non-empty settings
// id, so the first call sticks: after "detector" then "other", model_id_ holds "other" but ModelID
// still returns "detector". A first call with an empty id makes "unknown_model_id" stick the same
// way.
void TfLiteInterpreterWrapper::SetModelIdForLogging(absl::string_view id) {
  model_id_ = id.empty() ? "unknown_model_id" : std::string(id);
  acceleration_.mutable_model_identifier_for_statistics()
      ->mutable_model()
      ->set_model_id(ModelID());
}

std::string TfLiteInterpreterWrapper::ModelID() const {
  const std::string& id =
      acceleration_.model_identifier_for_statistics().model().model_id();
  return id.empty() ? model_id_ : id;
}

// Prefers the namespace from the settings; InitializeWithFallback copies the constructor's
// namespace in when the settings have none.
const std::string& TfLiteInterpreterWrapper::ModelNamespace() const {
  const std::string& name =
      acceleration_.model_identifier_for_statistics().model_namespace();
  return name.empty() ? model_namespace_ : name;
}

// Analytics carry the full TFLite settings only while a delegate exists; with no delegate, or
// after it was released, they describe a CPU run.
const Acceleration& TfLiteInterpreterWrapper::AnalyticsSettings() const {
  return delegate_ != nullptr ? acceleration_
                              : acceleration_without_tflite_settings_;
}

absl::Status TfLiteInterpreterWrapper::InitializeWithFallback(
    InterpreterFactory factory, const Acceleration& acceleration) {
  // factory_ serves as the initialised flag and is set only after the hang-detection check passes,
  // so a call refused by that check does not block a later one.
  if (factory_) {
    return absl::FailedPreconditionError("InitializeWithFallback already called");
  }
  // Read before acceleration_ is replaced, so an id given earlier through SetModelIdForLogging
  // carries over into settings that name none.
  const std::string id = ModelID();
  acceleration_ = acceleration;
  RET_CHECK_OK(CheckHangDetectionSupport(acceleration_));
  TFLiteSettings* settings = acceleration_.mutable_tflite_settings();
  FillHangDefaults(settings->mutable_compilation_hang_detection(), 15000);
  FillHangDefaults(settings->mutable_execution_hang_detection(), 1000);
  InferenceToUseFor* identity = acceleration_.mutable_model_identifier_for_statistics();
  if (identity->model_namespace().empty()) {
    identity->set_model_namespace(model_namespace_);
  }
  if (identity->model().model_id().empty()) {
    identity->mutable_model()->set_model_id(id);
  }
  factory_ = std::move(factory);
  // Copied after the identity fields are filled, so CPU-only analytics still carry the namespace
  // and model id.
  acceleration_without_tflite_settings_ = acceleration_;
  acceleration_without_tflite_settings_.clear_tflite_settings();

  // Only HEXAGON and NNAPI read a cache size, from the caller's settings; other delegates keep 1.
  // The cache is used only at 2 or more, so a requested 0 or 1 behaves like no cache.
  max_cached_interpreters_ = 1;
  const TFLiteSettings& requested = acceleration.tflite_settings();
  if (settings->delegate() == HEXAGON) {
    max_cached_interpreters_ = requested.hexagon_settings().no_of_hexagon_instances_to_cache();
  } else if (settings->delegate() == NNAPI) {
    max_cached_interpreters_ = requested.nnapi_settings().no_of_nnapi_instances_to_cache();
  }
  if (max_cached_interpreters_ > 1) cache_.reserve(max_cached_interpreters_);

  fallback_happened_ = false;
  invocation_count_ = 0;
  // Either the general or the NNAPI-specific flag enables fallback.
  fallback_on_compilation_error_ =
      requested.fallback_settings().allow_automatic_fallback_on_compilation_error() ||
      requested.nnapi_settings().fallback_settings().allow_automatic_fallback_on_compilation_error();
  fallback_on_execution_error_ =
      requested.fallback_settings().allow_automatic_fallback_on_execution_error() ||
      requested.nnapi_settings().fallback_settings().allow_automatic_fallback_on_execution_error();
  // Builds from the stored acceleration_, not the argument, so the hang defaults and identity
  // fields apply.
  return BuildInterpreter();
}

// -1 passes through and lets the runtime choose, 0 and positive counts pass as given, and -2 or
// below is INVALID_ARGUMENT.
absl::StatusOr<int> TfLiteInterpreterWrapper::NumThreads() const {
  const int threads = acceleration_.tflite_settings().cpu_settings().num_threads();
  if (threads < -1) return absl::InvalidArgumentError("Invalid number of threads");
  return threads;
}

// Looks the plugin up in the registry under the name plus "Plugin", so the plugin's library must
// be linked in; a missing plugin and a null delegate are both errors. has_delegate_ is set only
// once the delegate exists.
absl::Status TfLiteInterpreterWrapper::LoadDelegatePlugin(
    const std::string& name, const tflite::TFLiteSettings& settings) {
  delegate_plugin_ = tflite::delegates::DelegatePluginRegistry::CreateByName(
      name + "Plugin", settings);
  RET_CHECK(delegate_plugin_ != nullptr)
      << "Could not create " << name << " plugin. Have you linked in the "
      << name << "_plugin target?";
  delegate_ = delegate_plugin_->Create();
  RET_CHECK(delegate_ != nullptr) << "Plugin did not create " << name << " delegate.";
  has_delegate_ = true;
  return absl::OkStatus();
}

// The delegate is created once; later builds reuse it until ResetDelegate clears it.
absl::Status TfLiteInterpreterWrapper::InitializeDelegate() {
  if (delegate_ != nullptr) return absl::OkStatus();
  is_nnapi_ = false;
  // The flatbuffer is built into the member flatbuffer_builder_, and the plugin is created from
  // its tflite_settings.
  const tflite::ComputeSettings* converted =
      AccelerationProtoToTfliteFlatbuffer(&flatbuffer_builder_, acceleration_);
  const Delegate delegate = acceleration_.tflite_settings().delegate();
  const char* name = PluginName(delegate);
  if (name == nullptr) return absl::OkStatus();
  is_nnapi_ = delegate == NNAPI;
  return LoadDelegatePlugin(name, *converted->tflite_settings());
}

bool TfLiteInterpreterWrapper::IsCancelled() {
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  return cancelled_;
}

// Lets the interpreter stop a run when cancelled_ is set; it is installed on each newly built
// interpreter because the function belongs to that interpreter.
void TfLiteInterpreterWrapper::InstallCancellation() {
  interpreter_->SetCancellationFunction(this, [](void* wrapper) {
    return static_cast<TfLiteInterpreterWrapper*>(wrapper)->IsCancelled();
  });
}

// The compilation event carries the full settings only while the delegate is still wanted, and is
// ended with the worker's status on every path.
absl::Status TfLiteInterpreterWrapper::BuildInterpreter() {
  const Delegate delegate = acceleration_.tflite_settings().delegate();
  const bool wanted = !fallback_happened_ && PluginName(delegate) != nullptr;
  Event event(AnalyticsReceiver::GetReceiver(ModelNamespace()),
              wanted ? acceleration_ : acceleration_without_tflite_settings_,
              {event_type_, kCompilationStage, -1});
  return event.End(BuildInterpreter(event));
}

// A configuration flagged for earlier crashes skips creating and using the delegate, while thread
// count and hang detection still apply.
absl::Status TfLiteInterpreterWrapper::BuildInterpreter(Event& event) {
  const Delegate delegate = acceleration_.tflite_settings().delegate();
  const bool wanted = !fallback_happened_ && PluginName(delegate) != nullptr;
  const bool disabled = AnalyticsReceiver::GetReceiver(ModelNamespace())
                            ->ShouldDisableDueToCrashes(acceleration_);
  event.results().disabled_due_to_crashes = disabled;
  if (!disabled) RETURN_IF_ERROR(InitializeDelegate());
  ASSIGN_OR_RETURN(const int threads, NumThreads());

  absl::Status status;
  {
    // If the build outlasts the compilation timeout, the detector's callback cancels.
    ScopedHangDetector hang(watchdog_.get(), acceleration_,
                            ScopedHangDetector::kCompilation, event.started(),
                            [this] { Cancel(); });
    const bool use_delegate = wanted && !disabled;
    status = factory_({use_delegate ? delegate_.get() : nullptr, threads},
                      &interpreter_);
    // A delegated build that leaves the slot empty counts as a fallback even when retry is not
    // allowed, because fallback_happened_ makes later builds skip the delegate.
    if (use_delegate && interpreter_ == nullptr && delegate_ != nullptr) {
      fallback_happened_ = true;
      event.results().fallback_happened = true;
      // The NNAPI errno is read before ResetDelegate destroys the delegate.
      event.results().nnapi_errno =
          is_nnapi_ ? delegate_plugin_->GetDelegateErrno(delegate_.get()) : 0;
      ResetDelegate();
      if (fallback_on_compilation_error_) {
        const absl::Status first = status;
        // Retries on the CPU; the first attempt's code is recorded only when the retry succeeds.
        // Without permission the failing status is returned below.
        status = factory_({nullptr, threads}, &interpreter_);
        if (status.ok()) event.results().first_attempt_code = first.code();
      }
    }
    // When fallback is allowed, disabling because of crashes is reported as a fallback with
    // INTERNAL as the first attempt.
    if (disabled && fallback_on_compilation_error_) {
      event.results().fallback_happened = true;
      event.results().first_attempt_code = absl::StatusCode::kInternal;
    }
  }
  // A factory that returns OK but leaves the slot empty fails the check below.
  RETURN_IF_ERROR(status);
  RET_CHECK(interpreter_ != nullptr);
  InstallCancellation();
  // Re-applies the last resize so that an interpreter built later, such as one for a new cache
  // key, gets the requested shapes.
  if (resize_) RETURN_IF_ERROR(resize_(interpreter_.get()));
  if (wanted) {
    const NNAPIDelegateSettings& nnapi = acceleration_.tflite_settings().nnapi_settings();
    if (!nnapi.cache_directory().empty() || !nnapi.model_token().empty()) {
      LOG(INFO) << "Compilation caching: directory '" << nnapi.cache_directory()
                << "', token '" << nnapi.model_token() << "'";
    }
    if (disabled) {
      LOG(WARNING) << "Disabling acceleration because of possible previous crashes";
    }
  } else {
    // A delegate that is no longer wanted is released here, after the new interpreter was built
    // without it.
    ResetDelegate();
  }
  interpreter_->SetAllowFp16PrecisionForFp32(
      acceleration_.tflite_settings().allow_fp16_precision_for_fp32());
  // A failure here is UNKNOWN, with no CPU retry.
  if (interpreter_->AllocateTensors() != kTfLiteOk) {
    return absl::UnknownError("AllocateTensors() failed");
  }
  return absl::OkStatus();
}

// Linear scan over at most max_cached_interpreters_ entries.
TfLiteInterpreterWrapper::CacheEntry* TfLiteInterpreterWrapper::FindCacheEntry(
    const std::string& key) {
  for (CacheEntry& entry : cache_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Parks interpreter_ under current_key_ with a fresh stamp, so stamps order entries by last use. A
// key already present is refreshed in place; otherwise, once the cache is full, the entry with the
// smallest stamp is overwritten. With a limit of 2, storing a (1), b (2), a again (3), then c
// replaces b.
void TfLiteInterpreterWrapper::StoreInterpreterInCache() {
  ++cache_clock_;
  if (CacheEntry* entry = FindCacheEntry(current_key_)) {
    entry->interpreter = std::move(interpreter_);
    entry->stamp = cache_clock_;
    return;
  }
  if (static_cast<int>(cache_.size()) < max_cached_interpreters_) {
    cache_.push_back({current_key_, std::move(interpreter_), cache_clock_});
    return;
  }
  auto oldest = std::min_element(
      cache_.begin(), cache_.end(),
      [](const CacheEntry& a, const CacheEntry& b) { return a.stamp < b.stamp; });
  *oldest = {current_key_, std::move(interpreter_), cache_clock_};
}

// With a cache (limit 2 or more), a repeated key does nothing. A different key parks the current
// interpreter and takes a cached one without resizing, and an uncached key gets a new interpreter
// that BuildInterpreter resizes and allocates. Without a cache, every call resizes and allocates
// the one interpreter.
absl::Status TfLiteInterpreterWrapper::ResizeAndAllocateTensorsWithFallback(
    const std::string& key, InterpreterFunction resize) {
  // Stored so that BuildInterpreter can apply it to interpreters built later.
  resize_ = std::move(resize);
  if (max_cached_interpreters_ >= 2) {
    if (!current_key_.empty()) {
      if (current_key_ == key) return absl::OkStatus();
      StoreInterpreterInCache();
    }
    if (CacheEntry* entry = FindCacheEntry(key)) {
      interpreter_ = std::move(entry->interpreter);
      current_key_ = key;
      // An entry with an empty interpreter slot falls through to a rebuild.
      if (interpreter_ != nullptr) return absl::OkStatus();
    }
    current_key_ = key;
    // interpreter_ is still set only for the first key after initialisation, when nothing was
    // parked; that interpreter is kept and resized below.
    if (interpreter_ == nullptr) return BuildInterpreter();
  }
  RET_CHECK(interpreter_.get() != nullptr);
  RETURN_IF_ERROR(resize_(interpreter_.get()));
  // The resize runs before the event starts, so a resize failure sends no analytics.
  Event event(AnalyticsReceiver::GetReceiver(ModelNamespace()),
              AnalyticsSettings(), {event_type_, kCompilationStage, -1});
  return event.End(AllocateAfterResize(resize_, event));
}

// After a failure with a delegate and fallback allowed, the interpreter is rebuilt on the CPU and
// given cancellation and the resize again. The delegate is released only after the factory call
// has replaced the delegated interpreter.
absl::Status TfLiteInterpreterWrapper::AllocateAfterResize(
    const InterpreterFunction& resize, Event& event) {
  TfLiteStatus allocated;
  {
    ScopedHangDetector hang(watchdog_.get(), acceleration_,
                            ScopedHangDetector::kCompilation, event.started(),
                            [this] { Cancel(); });
    allocated = interpreter_->AllocateTensors();
    if (is_nnapi_ && delegate_ != nullptr) {
      event.results().nnapi_errno = delegate_plugin_->GetDelegateErrno(delegate_.get());
    }
  }
  if (allocated == kTfLiteOk) return absl::OkStatus();
  if (delegate_ == nullptr || !fallback_on_compilation_error_) {
    // Without permission to retry, a delegated failure still sets fallback_happened_, so the next
    // build leaves the delegate out.
    if (delegate_ != nullptr) fallback_happened_ = true;
    return absl::UnknownError("AllocateTensors() failed");
  }
  fallback_happened_ = true;
  event.results().fallback_happened = true;
  event.results().first_attempt_code = absl::StatusCode::kUnknown;
  LOG(ERROR) << "AllocateTensors failed, recreating interpreter without "
                "delegation and retrying.";
  ASSIGN_OR_RETURN(const int threads, NumThreads());
  RETURN_IF_ERROR(factory_({nullptr, threads}, &interpreter_));
  RET_CHECK(interpreter_ != nullptr);
  InstallCancellation();
  RETURN_IF_ERROR(resize(interpreter_.get()));
  ResetDelegate();
  if (interpreter_->AllocateTensors() != kTfLiteOk) {
    return absl::UnknownError("AllocateTensors() failed");
  }
  return absl::OkStatus();
}

// invocation_count_ numbers the execution events and counts every attempt, including failed ones.
absl::Status TfLiteInterpreterWrapper::InvokeWithFallback(
    const InterpreterFunction& set_inputs) {
  Event event(AnalyticsReceiver::GetReceiver(ModelNamespace()),
              AnalyticsSettings(),
              {event_type_, kExecutionStage, invocation_count_++});
  return event.End(Invoke(set_inputs, event));
}

absl::Status TfLiteInterpreterWrapper::Invoke(const InterpreterFunction& set_inputs,
                                              Event& event) {
  RET_CHECK(interpreter_.get() != nullptr);
  RETURN_IF_ERROR(set_inputs(interpreter_.get()));
  TfLiteStatus status;
  {
    ScopedHangDetector hang(watchdog_.get(), acceleration_,
                            ScopedHangDetector::kExecution, event.started(),
                            [this] { Cancel(); });
    {
      // Cleared before each run, so a Cancel made between runs is dropped.
      std::lock_guard<std::mutex> lock(cancel_mutex_);
      cancelled_ = false;
    }
    // With execution fallback, the TFLite utility may run the graph again on the CPU after a
    // delegate error.
    status = fallback_on_execution_error_
                 ? tflite::delegates::InterpreterUtils::InvokeWithCPUFallback(
                       interpreter_.get())
                 : interpreter_->Invoke();
    if (is_nnapi_ && delegate_ != nullptr) {
      event.results().nnapi_errno = delegate_plugin_->GetDelegateErrno(delegate_.get());
    }
    // A cancel that arrived while the run was on is honoured even when the
    // run got past its last check.
    if (IsCancelled()) return absl::CancelledError();
  }
  // Any failure while a delegate exists disables it for later builds. kTfLiteDelegateError is
  // returned as OK with the fallback recorded; other failures reach the check below and become an
  // error.
  if (status != kTfLiteOk && delegate_ != nullptr) {
    fallback_happened_ = true;
    if (status == kTfLiteDelegateError) {
      event.results().fallback_happened = true;
      event.results().first_attempt_code = absl::StatusCode::kUnknown;
      return absl::OkStatus();
    }
  }
  RET_CHECK(status == kTfLiteOk);
  return absl::OkStatus();
}

void TfLiteInterpreterWrapper::ResetDelegate() {
  has_delegate_ = false;
  delegate_.reset();
}

// Callable from any thread, including the hang detector's callback; has_delegate_ is atomic, so
// the warning needs no lock.
void TfLiteInterpreterWrapper::Cancel() {
  if (has_delegate_) {
    LOG(WARNING) << "If the TFLite invocation is partially delegated, only the "
                    "inference on CPU is canceled.";
  }
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  cancelled_ = true;
}

}  // namespace acceleration
