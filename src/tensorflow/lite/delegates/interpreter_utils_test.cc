/*
 * Checks the CPU fallback on a one-node COPY graph whose kernel returns kTfLiteDelegateError a set
 * number of times, counting its calls in globals that each case resets.
 */
#include "tensorflow/lite/delegates/interpreter_utils.h"

#include <memory>

#include "gtest/gtest.h"

namespace tflite {
namespace delegates {
namespace {

// A kernel that copies its float input, failing like a delegate for the
// first `failures` invocations.
int g_failures = 0;
// Counts kernel calls across the first run and the fallback run together.
int g_invocations = 0;

TfLiteStatus CopyInvoke(TfLiteContext* context, TfLiteNode* node) {
  ++g_invocations;
  if (g_failures > 0) {
    --g_failures;
    return kTfLiteDelegateError;
  }
  context->tensors[node->outputs->data[0]].data.f[0] =
      context->tensors[node->inputs->data[0]].data.f[0];
  return kTfLiteOk;
}

std::unique_ptr<Interpreter> CopyGraph() {
  auto interpreter = std::make_unique<Interpreter>();
  // Static so the registration pointer outlives each interpreter built from it; fields follow
  // TfLiteRegistration's order, leaving init, free and prepare null.
  static TfLiteRegistration copy = {nullptr, nullptr, nullptr, CopyInvoke,
                                    nullptr, 0,       "COPY",  1};
  interpreter->AddTensors(2);
  interpreter->SetTensorParametersReadWrite(0, kTfLiteFloat32, "in", {1}, {});
  interpreter->SetTensorParametersReadWrite(1, kTfLiteFloat32, "out", {1}, {});
  interpreter->AddNodeWithParameters({0}, {1}, nullptr, 0, nullptr, &copy);
  interpreter->SetInputs({0});
  interpreter->SetOutputs({1});
  return interpreter;
}

TEST(InterpreterUtilsTest, InvokeWithCPUFallback) {
  struct Case {
    int failures;
    TfLiteStatus want;
    int invocations;
  };
  // One failure: the fallback succeeds, giving kTfLiteDelegateError after 2 calls. Two failures:
  // the fallback run fails too and its kTfLiteDelegateError is returned as is, still after 2
  // calls.
  for (const Case& c : {Case{0, kTfLiteOk, 1}, Case{1, kTfLiteDelegateError, 2},
                        Case{2, kTfLiteDelegateError, 2}}) {
    auto interpreter = CopyGraph();
    TfLiteDelegate delegate = TfLiteDelegateCreate();
    // The failures come from the COPY kernel through g_failures, not from this delegate, which has
    // no data and no Prepare.
    ASSERT_EQ(interpreter->ModifyGraphWithDelegate(&delegate), kTfLiteOk);
    ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
    interpreter->typed_input_tensor<float>(0)[0] = 2.5f;
    g_failures = c.failures;
    g_invocations = 0;
    EXPECT_EQ(InterpreterUtils::InvokeWithCPUFallback(interpreter.get()), c.want)
        << c.failures;
    EXPECT_EQ(g_invocations, c.invocations) << c.failures;
    // The output is checked only when some run succeeded; 2.5 there shows the input survived the
    // reallocation.
    if (c.failures < 2) {
      EXPECT_EQ(interpreter->typed_output_tensor<float>(0)[0], 2.5f) << c.failures;
    }
  }
}

}  // namespace
}  // namespace delegates
}  // namespace tflite
