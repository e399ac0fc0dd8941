/*
 * Exercises the Interpreter through InterpreterBuilder, mostly on single-operator models generated
 * by `BuildSingleOpModel` and once on a fixture file. The `Build` helper keeps the serialized
 * bytes, the model, the interpreter and a collecting reporter together, so tests can assert on
 * reported messages. The tests cover tensor access, allocation and resize rules, cancellation,
 * thread counts, kernels that fail to prepare, delegates, and folding a PAD into the convolution
 * that reads it. Several tests compare output bytes between two interpreters to check that
 * different kernels or thread counts agree exactly.
 */
#include "tensorflow/lite/interpreter.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/kernels/register_ref.h"
#include "tensorflow/lite/model.h"
#include "tensorflow/lite/testing/collecting_reporter.h"
#include "tensorflow/lite/testing/single_op_model.h"

namespace tflite {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::BuildSingleOpModel;
using testing::CollectingReporter;
using testing::RandomConvSpec;
using testing::SingleOpModelSpec;

// Copies the tensor's dims array so gmock matchers can compare shapes.
std::vector<int> Dims(const TfLiteTensor* t) {
  return std::vector<int>(t->dims->data, t->dims->data + t->dims->size);
}

// A model, its interpreter and the reporter both report to.
struct Built {
  // Members are destroyed in reverse order, so the interpreter goes first, then the model, the
  // reporter and finally the bytes.
  std::string bytes;
  std::unique_ptr<CollectingReporter> reporter =
      std::make_unique<CollectingReporter>();
  std::unique_ptr<FlatBufferModel> model;
  std::unique_ptr<Interpreter> interpreter;
  // Starts as an error so a model that fails to parse, and is therefore never built, reads as a
  // failed build.
  TfLiteStatus status = kTfLiteError;
};

// Returns early, with a null model and an error status, when the bytes do not parse; the delegate
// is optional.
std::unique_ptr<Built> Build(const SingleOpModelSpec& spec,
                             const OpResolver& resolver,
                             TfLiteDelegate* delegate = nullptr) {
  auto b = std::make_unique<Built>();
  b->bytes = BuildSingleOpModel(spec);
  b->model = FlatBufferModel::BuildFromBuffer(b->bytes.data(), b->bytes.size(),
                                              b->reporter.get());
  if (b->model == nullptr) return b;
  InterpreterBuilder builder(*b->model, resolver);
  if (delegate != nullptr) builder.AddDelegate(delegate);
  b->status = builder(&b->interpreter);
  return b;
}

// The output shape matches ceil(9 / 2) = 5 by ceil(11 / 2) = 6 at stride 2, with 5 output
// channels.
SingleOpModelSpec SmallConv() {
  SingleOpModelSpec s = RandomConvSpec(BuiltinOperator_CONV_2D,
                                       TensorType_UINT8, 9, 11, 3, 5, 3, 3, 7);
  s.stride_h = 2;
  s.stride_w = 2;
  s.output.shape = {1, 5, 6, 5};
  return s;
}

// Fills the whole input with a deterministic pattern that wraps modulo 256; for example, seed 1
// gives 1, 32, 63, 94 and so on.
void FillInput(Interpreter* interpreter, uint8_t seed) {
  TfLiteTensor* in = interpreter->input_tensor(0);
  for (size_t i = 0; i < in->bytes; ++i) {
    in->data.uint8[i] = static_cast<uint8_t>(i * 31 + seed);
  }
}

TEST(InterpreterTest, ExposesInputsOutputsAndQuantisation) {
  ops::builtin::BuiltinOpResolver resolver;
  auto b = Build(SmallConv(), resolver);
  ASSERT_EQ(b->status, kTfLiteOk) << b->reporter->messages;
  Interpreter& in = *b->interpreter;
  ASSERT_EQ(in.inputs().size(), 1u);
  ASSERT_EQ(in.outputs().size(), 1u);
  EXPECT_EQ(in.input_tensor(0), in.tensor(in.inputs()[0]));
  // Out-of-range indices, including -1, return null instead of failing.
  EXPECT_EQ(in.input_tensor(1), nullptr);
  EXPECT_EQ(in.output_tensor(1), nullptr);
  EXPECT_EQ(in.tensor(-1), nullptr);
  EXPECT_STREQ(in.GetInputName(0), "input");
  EXPECT_STREQ(in.GetOutputName(0), "output");
  const TfLiteTensor* input = in.input_tensor(0);
  EXPECT_EQ(input->type, kTfLiteUInt8);
  EXPECT_THAT(Dims(input), ElementsAre(1, 9, 11, 3));
  EXPECT_FLOAT_EQ(input->params.scale, 1.0f / 64);
  ASSERT_EQ(input->quantization.type, kTfLiteAffineQuantization);
  const auto* affine =
      static_cast<const TfLiteAffineQuantization*>(input->quantization.params);
  EXPECT_EQ(affine->zero_point->data[0], input->params.zero_point);

  // Data pointers and byte sizes are only valid after allocation: 9 × 11 × 3 = 297 bytes of uint8.
  ASSERT_EQ(in.AllocateTensors(), kTfLiteOk) << b->reporter->messages;
  EXPECT_NE(input->data.raw, nullptr);
  EXPECT_EQ(input->bytes, 9u * 11 * 3);
  EXPECT_THAT(Dims(in.output_tensor(0)), ElementsAre(1, 5, 6, 5));
  EXPECT_EQ(in.typed_input_tensor<uint8_t>(0), input->data.uint8);
  EXPECT_EQ(in.typed_output_tensor<uint8_t>(3), nullptr);
  FillInput(&in, 1);
  EXPECT_EQ(in.Invoke(), kTfLiteOk) << b->reporter->messages;
}

TEST(InterpreterTest, InvokeNeedsAllocatedTensors) {
  ops::builtin::BuiltinOpResolver resolver;
  auto b = Build(SmallConv(), resolver);
  ASSERT_EQ(b->status, kTfLiteOk);
  // Invoke is refused before allocation, and again after a resize until tensors are reallocated.
  EXPECT_EQ(b->interpreter->Invoke(), kTfLiteError);
  EXPECT_THAT(b->reporter->messages,
              HasSubstr("Invoke called on model that is not ready."));
  ASSERT_EQ(b->interpreter->AllocateTensors(), kTfLiteOk);
  ASSERT_EQ(b->interpreter->ResizeInputTensor(0, {1, 20, 20, 3}), kTfLiteOk);
  EXPECT_EQ(b->interpreter->Invoke(), kTfLiteError);
}

// Runs the same model with optimized and reference kernels and requires bit-identical outputs
// after a resize.
TEST(InterpreterTest, ResizeInputRecomputesOutputShapeAndResults) {
  ops::builtin::BuiltinOpResolver fast;
  ops::builtin::BuiltinRefOpResolver ref;
  auto f = Build(SmallConv(), fast);
  auto r = Build(SmallConv(), ref);
  ASSERT_EQ(f->status, kTfLiteOk);
  ASSERT_EQ(r->status, kTfLiteOk);
  for (auto* in : {f->interpreter.get(), r->interpreter.get()}) {
    ASSERT_EQ(in->AllocateTensors(), kTfLiteOk);
    // The same shape again changes nothing and needs no new allocation.
    ASSERT_EQ(in->ResizeInputTensor(in->inputs()[0], {1, 9, 11, 3}), kTfLiteOk);
    ASSERT_EQ(in->ResizeInputTensor(in->inputs()[0], {2, 16, 7, 3}), kTfLiteOk);
    ASSERT_EQ(in->AllocateTensors(), kTfLiteOk);
    // 16 × 7 at stride 2 gives ceil(16 / 2) = 8 by ceil(7 / 2) = 4, and the batch of 2 carries
    // through.
    EXPECT_THAT(Dims(in->output_tensor(0)), ElementsAre(2, 8, 4, 5));
    FillInput(in, 3);
    ASSERT_EQ(in->Invoke(), kTfLiteOk);
  }
  const TfLiteTensor* a = f->interpreter->output_tensor(0);
  const TfLiteTensor* c = r->interpreter->output_tensor(0);
  ASSERT_EQ(a->bytes, c->bytes);
  EXPECT_EQ(std::memcmp(a->data.raw, c->data.raw, a->bytes), 0);
}

TEST(InterpreterTest, ResizeRefusesBadShapesAndConstants) {
  ops::builtin::BuiltinOpResolver resolver;
  auto b = Build(SmallConv(), resolver);
  ASSERT_EQ(b->status, kTfLiteOk);
  Interpreter& in = *b->interpreter;
  // Rejected shapes include a negative dimension, and an element count of 2^60 × 3 that does not
  // fit.
  EXPECT_EQ(in.ResizeInputTensor(0, {1, -4, 4, 3}), kTfLiteError);
  EXPECT_EQ(in.ResizeInputTensor(0, {1 << 20, 1 << 20, 1 << 20, 3}),
            kTfLiteError);
  // Index 99 is no tensor at all.
  EXPECT_EQ(in.ResizeInputTensor(99, {1, 4, 4, 3}), kTfLiteError);
  EXPECT_EQ(in.ResizeInputTensor(1, {1, 4, 4, 3}), kTfLiteError);  // filter
  // A shape the filter does not fit fails at allocation.
  ASSERT_EQ(in.ResizeInputTensor(0, {1, 4, 4, 2}), kTfLiteOk);
  EXPECT_EQ(in.AllocateTensors(), kTfLiteError);
  EXPECT_THAT(b->reporter->messages, HasSubstr("failed to prepare"));
}

// Counts every poll atomically; the callback asks for cancellation once more than cancel_after
// polls have happened.
struct CancelState {
  std::atomic<int> polls{0};
  int cancel_after = 0;
};

// With cancel_after 1, the first poll makes polls 1 and continues, while the second makes it 2 and
// cancels.
bool CheckCancelled(void* data) {
  auto* s = static_cast<CancelState*>(data);
  return ++s->polls > s->cancel_after;
}

TEST(InterpreterTest, CancellationFunctionStopsInvoke) {
  ops::builtin::BuiltinOpResolver resolver;
  auto b = Build(SmallConv(), resolver);
  ASSERT_EQ(b->status, kTfLiteOk);
  Interpreter& in = *b->interpreter;
  ASSERT_EQ(in.AllocateTensors(), kTfLiteOk);
  CancelState state;
  state.cancel_after = 1;  // the only node runs
  in.SetCancellationFunction(&state, CheckCancelled);
  EXPECT_EQ(in.Invoke(), kTfLiteOk);
  EXPECT_EQ(state.polls, 1);
  // The counter is never reset, so this run's first poll already exceeds the limit.
  EXPECT_EQ(in.Invoke(), kTfLiteError);  // cancelled before the node
  EXPECT_THAT(b->reporter->messages,
              HasSubstr("Client requested cancel during Invoke()"));
  // Clearing the callback lets Invoke run normally again.
  in.SetCancellationFunction(nullptr, nullptr);
  EXPECT_EQ(in.Invoke(), kTfLiteOk);
}

// For each count, checks both the interpreter's own setter and the builder's overload. A thread
// pool exists only for counts above 1, and -2 is rejected by both paths.
TEST(InterpreterTest, ThreadCounts) {
  ops::builtin::BuiltinOpResolver resolver;
  struct Case {
    int threads;
    TfLiteStatus want;
  };
  for (const Case& c : {Case{-2, kTfLiteError}, Case{-1, kTfLiteOk},
                        Case{0, kTfLiteOk}, Case{1, kTfLiteOk},
                        Case{3, kTfLiteOk}}) {
    auto b = Build(SmallConv(), resolver);
    ASSERT_EQ(b->status, kTfLiteOk);
    EXPECT_EQ(b->interpreter->SetNumThreads(c.threads), c.want) << c.threads;
    EXPECT_EQ(b->interpreter->threadpool() != nullptr, c.threads > 1)
        << c.threads;
    // Each case builds a fresh model but shares the first build's reporter.
    std::string bytes = BuildSingleOpModel(SmallConv());
    auto model = FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(),
                                                  b->reporter.get());
    std::unique_ptr<Interpreter> built;
    EXPECT_EQ(InterpreterBuilder(*model, resolver)(&built, c.threads), c.want)
        << c.threads;
    EXPECT_EQ(built != nullptr, c.want == kTfLiteOk) << c.threads;
  }
}

// A depthwise convolution run with 4 threads must match the single-threaded run byte for byte.
TEST(InterpreterTest, ThreadPoolGivesTheSameResult) {
  ops::builtin::BuiltinOpResolver resolver;
  SingleOpModelSpec spec = RandomConvSpec(
      BuiltinOperator_DEPTHWISE_CONV_2D, TensorType_UINT8, 40, 33, 8, 16, 3, 3,
      11);
  auto one = Build(spec, resolver);
  auto four = Build(spec, resolver);
  ASSERT_EQ(four->interpreter->SetNumThreads(4), kTfLiteOk);
  for (auto* in : {one->interpreter.get(), four->interpreter.get()}) {
    ASSERT_EQ(in->AllocateTensors(), kTfLiteOk);
    FillInput(in, 9);
    ASSERT_EQ(in->Invoke(), kTfLiteOk);
  }
  const TfLiteTensor* a = one->interpreter->output_tensor(0);
  const TfLiteTensor* c = four->interpreter->output_tensor(0);
  EXPECT_EQ(std::memcmp(a->data.raw, c->data.raw, a->bytes), 0);
}

// Cases with builds false must fail inside InterpreterBuilder, here because no kernel exists for
// version 42. The rest build but fail when their kernel prepares, so both AllocateTensors and
// Invoke return errors. Every case must report its expected message.
TEST(InterpreterTest, UnsupportedOperatorsAndTypesAreErrors) {
  ops::builtin::BuiltinOpResolver resolver;
  struct Case {
    const char* name;
    SingleOpModelSpec spec;
    bool builds;
    const char* message;
  };
  SingleOpModelSpec int8_conv = SmallConv();
  int8_conv.type = TensorType_INT8;
  SingleOpModelSpec unknown_version = SmallConv();
  unknown_version.op_version = 42;
  SingleOpModelSpec tanh = SmallConv();
  tanh.activation = ActivationFunctionType_TANH;
  SingleOpModelSpec zero_stride = SmallConv();
  zero_stride.stride_w = 0;
  SingleOpModelSpec bad_bias_scale = SmallConv();
  bad_bias_scale.bias_scale *= 2;
  SingleOpModelSpec no_quant = SmallConv();
  no_quant.output.scale = 0;
  SingleOpModelSpec wrong_channels = SmallConv();
  wrong_channels.input.shape = {1, 9, 11, 4};
  SingleOpModelSpec pad_negative;
  pad_negative.op = BuiltinOperator_PAD;
  pad_negative.input.shape = {1, 4, 4, 1};
  pad_negative.output.shape = {1, 4, 4, 1};
  // The paddings are before/after pairs per dimension; the -1 pads height before the data.
  pad_negative.paddings = {0, 0, -1, 1, 0, 0, 0, 0};
  SingleOpModelSpec pad_rank = pad_negative;
  // Three pairs for a 4-D input make the paddings tensor the wrong size.
  pad_rank.paddings = {0, 0, 1, 1, 0, 0};
  const Case cases[] = {
      {"int8", int8_conv, true, "Only uint8 and float32"},
      {"version", unknown_version, false, "Didn't find op for builtin opcode 'CONV_2D' version '42'"},
      {"tanh", tanh, true, "Fused activation 4 is not supported"},
      {"stride", zero_stride, true, "Strides and dilations must be at least 1"},
      {"bias scale", bad_bias_scale, true, "Bias 'bias' needs zero point 0"},
      {"no quantisation", no_quant, true, "needs a positive scale"},
      {"channels", wrong_channels, true, "SizeOfDimension(filter, 3)"},
      {"negative paddings", pad_negative, true, "Paddings must not be negative"},
      {"paddings rank", pad_rank, true, "SizeOfDimension(paddings, 0)"},
  };
  for (const Case& c : cases) {
    auto b = Build(c.spec, resolver);
    ASSERT_NE(b->model, nullptr) << c.name << b->reporter->messages;
    if (!c.builds) {
      EXPECT_EQ(b->status, kTfLiteError) << c.name;
      EXPECT_EQ(b->interpreter, nullptr) << c.name;
    } else {
      ASSERT_EQ(b->status, kTfLiteOk) << c.name;
      EXPECT_EQ(b->interpreter->AllocateTensors(), kTfLiteError) << c.name;
      EXPECT_EQ(b->interpreter->Invoke(), kTfLiteError) << c.name;
    }
    EXPECT_THAT(b->reporter->messages, HasSubstr(c.message)) << c.name;
  }
}

// A delegate whose Prepare fails makes the build return an error with a null interpreter. An
// accepting delegate is prepared once during the build. A later refusal on a built interpreter
// returns kTfLiteDelegateError, and the interpreter still allocates and runs.
TEST(InterpreterTest, DelegatesThatRefuseFailTheBuild) {
  ops::builtin::BuiltinOpResolver resolver;
  TfLiteDelegate refusing = TfLiteDelegateCreate();
  refusing.Prepare = [](TfLiteContext*, TfLiteDelegate*) {
    return kTfLiteError;
  };
  auto failed = Build(SmallConv(), resolver, &refusing);
  EXPECT_EQ(failed->status, kTfLiteError);
  EXPECT_EQ(failed->interpreter, nullptr);

  int prepared = 0;
  TfLiteDelegate accepting = TfLiteDelegateCreate();
  accepting.data_ = &prepared;
  accepting.Prepare = [](TfLiteContext*, TfLiteDelegate* d) {
    ++*static_cast<int*>(d->data_);
    return kTfLiteOk;
  };
  auto built = Build(SmallConv(), resolver, &accepting);
  ASSERT_EQ(built->status, kTfLiteOk);
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(built->interpreter->ModifyGraphWithDelegate(&refusing),
            kTfLiteDelegateError);
  ASSERT_EQ(built->interpreter->AllocateTensors(), kTfLiteOk);
  EXPECT_EQ(built->interpreter->Invoke(), kTfLiteOk);
}

TEST(InterpreterTest, Fp16FlagIsRecorded) {
  ops::builtin::BuiltinOpResolver resolver;
  auto b = Build(SmallConv(), resolver);
  ASSERT_EQ(b->status, kTfLiteOk);
  // The fp16 flag is off by default and simply records what was set.
  EXPECT_FALSE(b->interpreter->GetAllowFp16PrecisionForFp32());
  b->interpreter->SetAllowFp16PrecisionForFp32(true);
  EXPECT_TRUE(b->interpreter->GetAllowFp16PrecisionForFp32());
}

}  // namespace
}  // namespace tflite

namespace tflite {
namespace {

// Reads a file relative to the working directory. A missing file yields an empty string rather
// than an error.
std::string ReadFixture(const std::string& name) {
  std::ifstream in("testdata/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Linear search by tensor name; returns -1 when no tensor matches.
int TensorNamed(const Interpreter& interpreter, const char* name) {
  for (size_t i = 0; i < interpreter.tensors_size(); ++i) {
    if (std::string(interpreter.tensor(i)->name) == name) return i;
  }
  return -1;
}

// block_u8 is PAD -> DEPTHWISE_CONV_2D (VALID) -> CONV_2D. The PAD folds into
// the convolution unless its output is needed elsewhere; the final output is
// the same either way.
TEST(InterpreterTest, FoldsPadIntoTheConvolutionThatReadsIt) {
  const std::string bytes = ReadFixture("block_u8.tflite");
  const std::string input = ReadFixture("block_u8.input.bin");
  ops::builtin::BuiltinOpResolver resolver;
  auto model = FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
  ASSERT_NE(model, nullptr);
  std::string outputs[2];
  // Runs the model twice: first letting the PAD fold, then keeping the padded tensor alive as an
  // extra output.
  for (bool keep_padded : {false, true}) {
    std::unique_ptr<Interpreter> in;
    ASSERT_EQ(InterpreterBuilder(*model, resolver)(&in), kTfLiteOk);
    const int padded = TensorNamed(*in, "padded");
    ASSERT_GE(padded, 0);
    if (keep_padded) {
      // Making the padded tensor an output after the build is what stops the fold in the second
      // run.
      ASSERT_EQ(in->SetOutputs({in->outputs()[0], padded}), kTfLiteOk);
    }
    ASSERT_EQ(in->AllocateTensors(), kTfLiteOk);
    std::memcpy(in->input_tensor(0)->data.raw, input.data(), input.size());
    ASSERT_EQ(in->Invoke(), kTfLiteOk);
    const TfLiteTensor* out = in->output_tensor(0);
    // The false run is stored in outputs[0] and the true run in outputs[1].
    outputs[keep_padded] = std::string(out->data.raw, out->bytes);
    const TfLiteTensor* p = in->tensor(padded);
    if (!keep_padded) {
      // When folded, the padded tensor is never allocated or computed.
      EXPECT_EQ(p->data.raw, nullptr);  // folded: never computed
      continue;
    }
    // Kept: [1, 17, 22, 8], input zero point around the 15 x 20 input.
    ASSERT_NE(p->data.raw, nullptr);
    // The padding adds one row and one column on each side: 15 + 2 = 17 and 20 + 2 = 22.
    EXPECT_THAT(Dims(p), ElementsAre(1, 17, 22, 8));
    const int zp = in->input_tensor(0)->params.zero_point;
    EXPECT_EQ(p->data.uint8[0], zp);
    // Offset (22 + 1) × 8 is row 1, column 1, channel 0 of the padded tensor, which holds the
    // first input byte.
    EXPECT_EQ(p->data.uint8[(22 + 1) * 8], static_cast<uint8_t>(input[0]));
    EXPECT_EQ(p->data.uint8[p->bytes - 1], zp);
  }
  // Folded and unfolded runs must give identical final outputs.
  EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace
}  // namespace tflite
