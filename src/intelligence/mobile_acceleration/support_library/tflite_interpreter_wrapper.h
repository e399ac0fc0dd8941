// Owns the TensorFlow Lite interpreter of one model and runs it with an
// optional delegate: builds the interpreter through a caller's factory (with
// the delegate the acceleration settings name and, when allowed, again on
// the CPU after a failure), resizes inputs and allocates tensors (optionally
// keeping several interpreters keyed by input shape), invokes it (optionally
// falling back to the CPU), and lets another thread cancel a running
// invocation. Delegated steps are guarded by hang detectors.
//
// One thread at a time calls every operation except Cancel, which any thread
// may call while an invocation runs.
#ifndef INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_TFLITE_INTERPRETER_WRAPPER_H_
#define INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_TFLITE_INTERPRETER_WRAPPER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "flatbuffers/flatbuffers.h"
#include "intelligence/mobile_acceleration/proto/allowlist.pb.h"
#include "intelligence/mobile_acceleration/support_library/watchdog.h"
#include "tensorflow/lite/acceleration/configuration/delegate_registry.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "util/time/clock.h"

namespace acceleration {

// What the wrapper hands to the interpreter factory.
struct InterpreterCreationResources {
  TfLiteDelegate* delegate = nullptr;  // not owned; null for the CPU
  int32_t num_threads = -1;            // -1 lets the runtime choose

  // Adds the delegate (when given) and the thread count (when not -1).
  void ApplyTo(tflite::InterpreterBuilder* builder) const;
};

class TfLiteInterpreterWrapper {
 public:
  // Builds the interpreter into the slot.
  using InterpreterFactory = std::function<absl::Status(
      const InterpreterCreationResources&, std::unique_ptr<tflite::Interpreter>*)>;
  // Works on the interpreter in use: resizes its inputs, or fills them.
  using InterpreterFunction = std::function<absl::Status(tflite::Interpreter*)>;

  // `clock` (not owned) times the hang detectors.
  TfLiteInterpreterWrapper(std::string model_namespace, int32_t event_type,
                           util::Clock* clock = util::Clock::RealClock());
  virtual ~TfLiteInterpreterWrapper();
  TfLiteInterpreterWrapper(const TfLiteInterpreterWrapper&) = delete;
  TfLiteInterpreterWrapper& operator=(const TfLiteInterpreterWrapper&) = delete;

  // The id naming the model in logs and analytics ("unknown_model_id" when
  // `id` is empty).
  void SetModelIdForLogging(absl::string_view id);
  std::string ModelID() const;

  // Builds the first interpreter. Once per wrapper: a second call is
  // FAILED_PRECONDITION and changes nothing.
  absl::Status InitializeWithFallback(InterpreterFactory factory,
                                      const Acceleration& acceleration);
  // Applies `resize` and allocates the tensors; with an interpreter cache,
  // `key` names the shape so that a shape seen before reuses its interpreter.
  absl::Status ResizeAndAllocateTensorsWithFallback(const std::string& key,
                                                    InterpreterFunction resize);
  // Fills the inputs with `set_inputs` and runs the interpreter. CANCELLED
  // when Cancel ended the run.
  absl::Status InvokeWithFallback(const InterpreterFunction& set_inputs);
  // Ends a running invocation; a cancel while none runs has no effect.
  void Cancel();

  // The interpreter in use (may be null), for reading and writing tensors.
  tflite::Interpreter* interpreter() { return interpreter_.get(); }
  // Whether a delegate is in use.
  bool HasDelegate() const { return delegate_ != nullptr; }

 private:
  struct CacheEntry {
    std::string key;
    std::unique_ptr<tflite::Interpreter> interpreter;
    int32_t stamp;
  };
  class Event;

  absl::Status BuildInterpreter();
  absl::Status BuildInterpreter(Event& event);
  absl::Status AllocateAfterResize(const InterpreterFunction& resize, Event& event);
  absl::Status Invoke(const InterpreterFunction& set_inputs, Event& event);
  void InstallCancellation();
  absl::Status InitializeDelegate();
  absl::Status LoadDelegatePlugin(const std::string& name,
                                  const tflite::TFLiteSettings& settings);
  absl::StatusOr<int> NumThreads() const;
  void StoreInterpreterInCache();
  CacheEntry* FindCacheEntry(const std::string& key);
  const Acceleration& AnalyticsSettings() const;
  const std::string& ModelNamespace() const;
  bool IsCancelled();
  void ResetDelegate();

  tflite::delegates::TfLiteDelegatePtr delegate_{nullptr, [](TfLiteDelegate*) {}};
  std::unique_ptr<tflite::delegates::DelegatePluginInterface> delegate_plugin_;
  InterpreterFactory factory_;
  bool is_nnapi_ = false;
  // Mirrors `delegate_ != nullptr` for Cancel, which may run on any thread.
  std::atomic<bool> has_delegate_{false};
  InterpreterFunction resize_;
  std::string current_key_;
  Acceleration acceleration_;
  Acceleration acceleration_without_tflite_settings_;
  flatbuffers::FlatBufferBuilder flatbuffer_builder_;
  const int32_t event_type_;
  bool fallback_happened_ = false;
  bool fallback_on_compilation_error_ = false;
  bool fallback_on_execution_error_ = false;
  int32_t invocation_count_ = 0;
  const std::string model_namespace_;
  std::string model_id_ = "unknown_model_id";
  std::unique_ptr<tflite::Interpreter> interpreter_;
  int32_t cache_clock_ = 0;
  int32_t max_cached_interpreters_ = 0;
  std::vector<CacheEntry> cache_;
  std::unique_ptr<WatchdogInterface> watchdog_;
  // A plain mutex: the flag is read once per model operation.
  std::mutex cancel_mutex_;
  bool cancelled_ ABSL_GUARDED_BY(cancel_mutex_) = false;
};

}  // namespace acceleration

#endif  // INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_TFLITE_INTERPRETER_WRAPPER_H_
