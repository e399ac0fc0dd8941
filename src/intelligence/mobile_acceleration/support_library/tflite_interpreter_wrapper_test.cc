/*
 * Runs the wrapper against real interpreters of a one-op identity model, built by a factory that
 * records every call, so each case can check which delegate and thread count a build received and
 * how many builds happened. Cases cover default CPU runs, thread-count validation, a refused
 * second initialisation, NNAPI compilation fallback, a missing plugin, and the shape-keyed
 * interpreter cache with its least-recently-used eviction. They also cover resizing without a
 * cache, cancellation timing and model-id logging. Cancellation is driven by a custom node that
 * calls Cancel on the wrapper running it, reached through a file-level pointer.
 */
#include "intelligence/mobile_acceleration/support_library/tflite_interpreter_wrapper.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"
#include "tensorflow/lite/testing/single_op_model.h"

namespace acceleration {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A uint8 PAD of nothing: the output equals the input, [1, 2, 2, 1].
std::string IdentityPadModel() {
  // All eight paddings are zero, so the shape is kept and four input bytes come out unchanged;
  // scale 1 and zero point 0 describe the uint8 quantisation.
  tflite::testing::SingleOpModelSpec spec;
  spec.op = tflite::BuiltinOperator_PAD;
  spec.input = {{1, 2, 2, 1}, 1.0f, 0};
  spec.output = {{1, 2, 2, 1}, 1.0f, 0};
  spec.paddings = {0, 0, 0, 0, 0, 0, 0, 0};
  return tflite::testing::BuildSingleOpModel(spec);
}

// Builds interpreters of the identity model and records every call.
class Factory {
 public:
  // The model is built from bytes_, which is declared before model_ and so is constructed first
  // and destroyed last.
  Factory()
      : bytes_(IdentityPadModel()),
        model_(tflite::FlatBufferModel::BuildFromBuffer(bytes_.data(), bytes_.size())) {}

  TfLiteInterpreterWrapper::InterpreterFactory Get() {
    // Records the resources before building, so failed builds are counted too. The lambda captures
    // this, so the Factory must outlive the wrapper's use of it.
    return [this](const InterpreterCreationResources& resources,
                  std::unique_ptr<tflite::Interpreter>* interpreter) {
      calls_.push_back(resources);
      tflite::InterpreterBuilder builder(*model_, resolver_);
      resources.ApplyTo(&builder);
      if (builder(interpreter) != kTfLiteOk) {
        return absl::InternalError("build failed");
      }
      return absl::OkStatus();
    };
  }
  const std::vector<InterpreterCreationResources>& calls() const { return calls_; }

 private:
  std::string bytes_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  tflite::ops::builtin::BuiltinOpResolver resolver_;
  std::vector<InterpreterCreationResources> calls_;
};

// Copies the values into input tensor 0 without a size check; an empty vector copies nothing.
TfLiteInterpreterWrapper::InterpreterFunction FillInput(std::vector<uint8_t> values) {
  return [values](tflite::Interpreter* interpreter) {
    uint8_t* input = interpreter->typed_input_tensor<uint8_t>(0);
    std::copy(values.begin(), values.end(), input);
    return absl::OkStatus();
  };
}

// An empty Acceleration names no plugin, so there is one build with a null delegate and -1
// threads. With no delegate, Cancel after the run logs nothing.
TEST(TfLiteInterpreterWrapperTest, DefaultSettingsBuildOneCpuInterpreter) {
  Factory factory;
  TfLiteInterpreterWrapper wrapper("ns", 1);
  korvel::testing::LogCapture log;
  ASSERT_TRUE(wrapper.InitializeWithFallback(factory.Get(), Acceleration()).ok());
  ASSERT_EQ(factory.calls().size(), 1u);
  EXPECT_EQ(factory.calls()[0].delegate, nullptr);
  EXPECT_EQ(factory.calls()[0].num_threads, -1);
  EXPECT_FALSE(wrapper.HasDelegate());
  ASSERT_TRUE(wrapper.InvokeWithFallback(FillInput({1, 2, 3, 4})).ok());
  const uint8_t* out = wrapper.interpreter()->typed_output_tensor<uint8_t>(0);
  EXPECT_THAT(std::vector<uint8_t>(out, out + 4), ElementsAre(1, 2, 3, 4));
  wrapper.Cancel();
  EXPECT_TRUE(log.lines().empty());
}

// -2 is refused by NumThreads with INVALID_ARGUMENT before any build; -1, 0 and 2 pass.
TEST(TfLiteInterpreterWrapperTest, ThreadCountsBelowMinusOneAreRefused) {
  struct Case { int threads; bool ok; };
  for (const Case& c : {Case{-2, false}, Case{-1, true}, Case{0, true}, Case{2, true}}) {
    Factory factory;
    TfLiteInterpreterWrapper wrapper("ns", 1);
    Acceleration settings;
    settings.mutable_tflite_settings()->mutable_cpu_settings()->set_num_threads(c.threads);
    const absl::Status status = wrapper.InitializeWithFallback(factory.Get(), settings);
    EXPECT_EQ(status.ok(), c.ok) << c.threads;
    if (!c.ok) {
      EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(status.message(), "Invalid number of threads");
    }
  }
}

// The refused call must neither build again nor replace the interpreter.
TEST(TfLiteInterpreterWrapperTest, SecondInitializationIsRefused) {
  Factory factory;
  TfLiteInterpreterWrapper wrapper("ns", 1);
  ASSERT_TRUE(wrapper.InitializeWithFallback(factory.Get(), Acceleration()).ok());
  tflite::Interpreter* first = wrapper.interpreter();
  EXPECT_EQ(wrapper.InitializeWithFallback(factory.Get(), Acceleration()).code(),
            absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(factory.calls().size(), 1u);
  EXPECT_EQ(wrapper.interpreter(), first);
}

// Expects the first build, with the NNAPI delegate, to fail here. With fallback allowed, a CPU
// build follows and the delegate is released. Without it, the build error is returned, and with no
// interpreter Invoke's check fails with INTERNAL.
TEST(TfLiteInterpreterWrapperTest, RefusedDelegateFallsBackOnlyWhenAllowed) {
  for (bool allowed : {true, false}) {
    Factory factory;
    TfLiteInterpreterWrapper wrapper("ns", 1);
    Acceleration settings;
    settings.mutable_tflite_settings()->set_delegate(NNAPI);
    settings.mutable_tflite_settings()->mutable_fallback_settings()
        ->set_allow_automatic_fallback_on_compilation_error(allowed);
    const absl::Status status = wrapper.InitializeWithFallback(factory.Get(), settings);
    ASSERT_GE(factory.calls().size(), 1u);
    EXPECT_NE(factory.calls()[0].delegate, nullptr) << allowed;
    if (allowed) {
      EXPECT_TRUE(status.ok()) << status;
      ASSERT_EQ(factory.calls().size(), 2u);
      EXPECT_EQ(factory.calls()[1].delegate, nullptr);
      EXPECT_FALSE(wrapper.HasDelegate());
      EXPECT_TRUE(wrapper.InvokeWithFallback(FillInput({9, 9, 9, 9})).ok());
    } else {
      EXPECT_EQ(status.message(), "build failed");
      EXPECT_EQ(factory.calls().size(), 1u);
      EXPECT_EQ(wrapper.InvokeWithFallback(FillInput({})).code(),
                absl::StatusCode::kInternal);
    }
  }
}

// Plugin lookup comes before the factory call, so a missing GPU plugin fails with no build at all.
TEST(TfLiteInterpreterWrapperTest, UnregisteredPluginIsAnError) {
  Factory factory;
  TfLiteInterpreterWrapper wrapper("ns", 1);
  Acceleration settings;
  settings.mutable_tflite_settings()->set_delegate(GPU);
  const absl::Status status = wrapper.InitializeWithFallback(factory.Get(), settings);
  EXPECT_THAT(status.message(), HasSubstr(
      "Could not create Gpu plugin. Have you linked in the Gpu_plugin target?"));
  EXPECT_TRUE(factory.calls().empty());
}

// Fallback is allowed so that builds succeed on the CPU, and the cache limit is 2. The initial
// interpreter serves a and is resized once; b parks a and gets a new build, which applies the
// resize. Returning to a swaps it back with no resize. At c, a is parked with the newest stamp, so
// at d parking c evicts b, and b is built again.
TEST(TfLiteInterpreterWrapperTest, InterpreterCacheKeepsTheRecentShapes) {
  Factory factory;
  TfLiteInterpreterWrapper wrapper("ns", 1);
  Acceleration settings;
  settings.mutable_tflite_settings()->set_delegate(NNAPI);
  settings.mutable_tflite_settings()->mutable_nnapi_settings()->set_no_of_nnapi_instances_to_cache(2);
  settings.mutable_tflite_settings()->mutable_fallback_settings()
      ->set_allow_automatic_fallback_on_compilation_error(true);
  ASSERT_TRUE(wrapper.InitializeWithFallback(factory.Get(), settings).ok());
  const size_t initial_builds = factory.calls().size();
  int resizes = 0;
  auto resize = [&](tflite::Interpreter*) {
    ++resizes;
    return absl::OkStatus();
  };
  struct Step { const char* key; int new_builds; int resizes; };
  int builds = 0;
  for (const Step& s : {Step{"a", 0, 1},   // the first interpreter is resized
                        Step{"b", 1, 2},   // a new one for "b"
                        Step{"a", 1, 2},   // back to the first, not resized
                        Step{"c", 2, 3},   // a third
                        Step{"d", 3, 4},   // evicts "b", the least recently used
                        Step{"b", 4, 5}}) {  // was evicted: built again
    ASSERT_TRUE(wrapper.ResizeAndAllocateTensorsWithFallback(s.key, resize).ok()) << s.key;
    builds = factory.calls().size() - initial_builds;
    EXPECT_EQ(builds, s.new_builds) << s.key;
    EXPECT_EQ(resizes, s.resizes) << s.key;
    EXPECT_TRUE(wrapper.InvokeWithFallback(FillInput({1, 2, 3, 4})).ok()) << s.key;
  }
}

// With no cache, repeating key k still resizes each time, and a resize error is returned
// unchanged.
TEST(TfLiteInterpreterWrapperTest, WithoutCacheEveryResizeIsApplied) {
  Factory factory;
  TfLiteInterpreterWrapper wrapper("ns", 1);
  ASSERT_TRUE(wrapper.InitializeWithFallback(factory.Get(), Acceleration()).ok());
  int resizes = 0;
  auto resize = [&](tflite::Interpreter*) {
    ++resizes;
    return absl::OkStatus();
  };
  ASSERT_TRUE(wrapper.ResizeAndAllocateTensorsWithFallback("k", resize).ok());
  ASSERT_TRUE(wrapper.ResizeAndAllocateTensorsWithFallback("k", resize).ok());
  EXPECT_EQ(resizes, 2);
  EXPECT_EQ(wrapper.ResizeAndAllocateTensorsWithFallback(
                "k", [](tflite::Interpreter*) { return absl::InternalError("Resize failed"); })
                .message(),
            "Resize failed");
}

// A one-node graph whose node cancels the wrapper running it, as another
// thread would in the middle of an inference.
TfLiteInterpreterWrapper* cancelling_wrapper = nullptr;

// Builds the graph by hand and ignores the resources. The registration is static because the
// interpreter keeps a pointer to it, and its invoke is a plain function, hence the file-level
// pointer to reach the wrapper.
absl::Status BuildCancellingGraph(const InterpreterCreationResources&,
                                  std::unique_ptr<tflite::Interpreter>* slot) {
  auto interpreter = std::make_unique<tflite::Interpreter>();
  interpreter->AddTensors(2);
  for (int t : {0, 1}) {
    interpreter->SetTensorParametersReadWrite(t, kTfLiteUInt8, "t", {1}, {0.0f, 0});
  }
  interpreter->SetInputs({0});
  interpreter->SetOutputs({1});
  static TfLiteRegistration registration = [] {
    TfLiteRegistration r{};
    r.prepare = [](TfLiteContext*, TfLiteNode*) { return kTfLiteOk; };
    r.invoke = [](TfLiteContext*, TfLiteNode*) {
      cancelling_wrapper->Cancel();
      return kTfLiteOk;
    };
    r.custom_name = "Cancel";
    return r;
  }();
  interpreter->AddNodeWithParameters({0}, {1}, nullptr, 0, nullptr, &registration);
  *slot = std::move(interpreter);
  return absl::OkStatus();
}

// The interpreter itself finishes with OK; the CANCELLED code comes from the wrapper's own check
// after the run.
TEST(TfLiteInterpreterWrapperTest, CancelDuringAnInferenceIsNeverLost) {
  TfLiteInterpreterWrapper wrapper("ns", 1);
  cancelling_wrapper = &wrapper;
  ASSERT_TRUE(wrapper.InitializeWithFallback(BuildCancellingGraph, Acceleration()).ok());
  // The cancel lands after the graph's last check: still a cancellation.
  EXPECT_EQ(wrapper.InvokeWithFallback(FillInput({0})).code(),
            absl::StatusCode::kCancelled);
  // Cleared so that no later graph calls into this wrapper once it is destroyed.
  cancelling_wrapper = nullptr;
}

TEST(TfLiteInterpreterWrapperTest, CancelBeforeAnInferenceHasNoEffect) {
  Factory factory;
  TfLiteInterpreterWrapper wrapper("ns", 1);
  ASSERT_TRUE(wrapper.InitializeWithFallback(factory.Get(), Acceleration()).ok());
  // Invoke clears the flag before running, so this earlier Cancel is dropped.
  wrapper.Cancel();
  EXPECT_TRUE(wrapper.InvokeWithFallback(FillInput({1, 2, 3, 4})).ok());
}

// SetModelIdForLogging copies ModelID() into the settings, so the first id given is kept. A fresh
// wrapper given an empty id reports "unknown_model_id".
TEST(TfLiteInterpreterWrapperTest, ModelIdForLogging) {
  TfLiteInterpreterWrapper wrapper("ns", 1);
  EXPECT_EQ(wrapper.ModelID(), "unknown_model_id");
  wrapper.SetModelIdForLogging("detector");
  EXPECT_EQ(wrapper.ModelID(), "detector");
  // The id in the settings wins from then on.
  wrapper.SetModelIdForLogging("other");
  EXPECT_EQ(wrapper.ModelID(), "detector");
  TfLiteInterpreterWrapper unnamed("ns", 1);
  unnamed.SetModelIdForLogging("");
  EXPECT_EQ(unnamed.ModelID(), "unknown_model_id");
}

}  // namespace
}  // namespace acceleration
