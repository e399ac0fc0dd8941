// Models that are malformed, truncated or inconsistent are refused when they
// are loaded; nothing reads outside the buffer (run under the address
// sanitizer to see it).
#include "tensorflow/lite/model_checks.h"

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tensorflow/lite/testing/collecting_reporter.h"
#include "tensorflow/lite/testing/single_op_model.h"

namespace tflite {
namespace {

using ::testing::HasSubstr;
using testing::BuildSingleOpModel;
using testing::CollectingReporter;
using testing::RandomConvSpec;

// A uint8 CONV_2D with input [1, 6, 6, 2], filter [3, 3, 3, 2] (54 weight bytes), a 3-value bias
// and seed 5. Tensors are 0 input, 1 filter, 2 bias and 3 output, and the cases below rely on
// these indices and sizes.
std::string ValidModel() {
  auto spec = RandomConvSpec(BuiltinOperator_CONV_2D, TensorType_UINT8, 6, 6,
                             2, 3, 3, 3, 5);
  // RandomConvSpec leaves the output shape empty. With SAME padding and stride 1, the output keeps
  // the 6x6 plane and has 3 channels.
  spec.output.shape = {1, 6, 6, 3};
  return BuildSingleOpModel(spec);
}

// Edits the serialised model in place. Only fields already present in the bytes can change, and
// BuildSingleOpModel's ForceDefaults writes every field.
Model* Mutable(std::string& bytes) { return GetMutableModel(bytes.data()); }
Tensor* MutableTensor(std::string& bytes, int i) {
  return Mutable(bytes)
      ->mutable_subgraphs()
      ->GetMutableObject(0)
      ->mutable_tensors()
      ->GetMutableObject(i);
}

// Points tensor `i`'s quantisation zero points at a copy appended to the
// model 4 bytes off 8-byte alignment, where a crafted file can put them: the
// flatbuffers verifier accepts it.
std::string WithMisalignedZeroPoints(std::string bytes, int i) {
  // Tensor i needs quantisation with a zero-point vector, which ValidModel's tensor 0 has. A table
  // starts with the signed offset to its vtable.
  const auto* table = reinterpret_cast<const uint8_t*>(
      GetModel(bytes.data())->subgraphs()->Get(0)->tensors()->Get(i)
          ->quantization());
  const int64_t zero_point = GetModel(bytes.data())
                                 ->subgraphs()
                                 ->Get(0)
                                 ->tensors()
                                 ->Get(i)
                                 ->quantization()
                                 ->zero_point()
                                 ->Get(0);
  // The vtable lies at the table's address minus that signed offset.
  const uint8_t* vtable =
      table - flatbuffers::ReadScalar<flatbuffers::soffset_t>(table);
  // The buffer offset of the zero_point field is the table's offset plus the vtable entry for that
  // field.
  const size_t slot =
      table - reinterpret_cast<const uint8_t*>(bytes.data()) +
      flatbuffers::ReadScalar<flatbuffers::voffset_t>(
          vtable + QuantizationParameters::VT_ZERO_POINT);
  // Rounds up to a multiple of 8; for example, 1003 becomes 1008. The vector then starts
  // 8-aligned, and its elements start after the 4-byte length, 4 bytes off.
  bytes.resize((bytes.size() + 7) / 8 * 8);
  const size_t vector = bytes.size();
  const uint32_t count = 1;
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  bytes.append(reinterpret_cast<const char*>(&zero_point), 8);
  // Flatbuffers offsets count from the slot that holds them, so the field now points at the
  // appended vector.
  flatbuffers::WriteScalar<flatbuffers::uoffset_t>(&bytes[slot],
                                                   vector - slot);
  return bytes;
}

// Both CheckModel and the loader accept the untouched model. Reports are printed only on failure,
// and the version must be the 3 that BuildSingleOpModel writes.
TEST(ModelChecksTest, ValidModelLoads) {
  const std::string bytes = ValidModel();
  CollectingReporter reporter;
  EXPECT_EQ(CheckModel(bytes.data(), bytes.size(), &reporter), kTfLiteOk)
      << reporter.messages;
  auto model = FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(),
                                                &reporter);
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->initialized());
  EXPECT_EQ(model->GetModel()->version(), 3u);
}

// Each case corrupts a fresh valid model in one way. The loader must then return null and report
// text containing the case's message.
TEST(ModelChecksTest, RefusesInconsistentModels) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> corrupt;
    const char* message;
  };
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "identifier 'TFL3' missing"},
      {"identifier", [](std::string& b) { b[4] = 'X'; },
       "identifier 'TFL3' missing"},
      {"root offset", [](std::string& b) { b[0] = b[1] = b[2] = '\x7f'; },
       "not a valid flatbuffer"},
      {"version", [](std::string& b) { Mutable(b)->mutate_version(2); },
       "schema version 2 not equal to supported version 3"},
      {"buffer index",
       [](std::string& b) { MutableTensor(b, 1)->mutate_buffer(77); },
       "refers to missing buffer 77"},
      {"data size",
       [](std::string& b) {
         // Changing filter dim 0 from 3 to 4 makes the shape need 4*3*3*2 = 72 bytes, while the
         // buffer still holds 54.
         MutableTensor(b, 1)->mutable_shape()->Mutate(0, 4);
       },
       "has 54 bytes of data, its shape and type need 72"},
      {"negative dimension",
       [](std::string& b) {
         // The input height becomes -6.
         MutableTensor(b, 0)->mutable_shape()->Mutate(1, -6);
       },
       "negative dimension -6"},
      {"huge tensor",
       [](std::string& b) {
         // Height and width of 2^30 each give 2^61 uint8 elements, past the size limit the message
         // names.
         auto* shape = MutableTensor(b, 0)->mutable_shape();
         shape->Mutate(1, 1 << 30);
         shape->Mutate(2, 1 << 30);
       },
       "is larger than"},
      {"string tensor",
       [](std::string& b) { MutableTensor(b, 0)->mutate_type(TensorType_STRING); },
       "Unsupported data type 5"},
      {"operator tensor",
       [](std::string& b) {
         // Tensor 40 does not exist; the model has four tensors.
         Mutable(b)
             ->mutable_subgraphs()
             ->GetMutableObject(0)
             ->mutable_operators()
             ->GetMutableObject(0)
             ->mutable_inputs()
             ->Mutate(0, 40);
       },
       "Operator 0 names a tensor that does not exist"},
      {"opcode",
       [](std::string& b) {
         // Opcode 3 does not exist; the model has one operator code.
         Mutable(b)
             ->mutable_subgraphs()
             ->GetMutableObject(0)
             ->mutable_operators()
             ->GetMutableObject(0)
             ->mutate_opcode_index(3);
       },
       "Operator 0 has missing opcode 3"},
      {"misaligned zero points",
       [](std::string& b) { b = WithMisalignedZeroPoints(b, 0); },
       "Tensor 0 ('input') has quantisation zero points that are not 8-byte "
       "aligned."},
      {"graph input",
       [](std::string& b) {
         // A graph input of -1 names no tensor.
         Mutable(b)->mutable_subgraphs()->GetMutableObject(0)->mutable_inputs()->Mutate(0, -1);
       },
       "names an input or output tensor that does not exist"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so corruptions never add up.
    std::string bytes = ValidModel();
    c.corrupt(bytes);
    CollectingReporter reporter;
    EXPECT_EQ(FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(),
                                               &reporter),
              nullptr)
        << c.name;
    EXPECT_THAT(reporter.messages, HasSubstr(c.message)) << c.name;
  }
}

TEST(ModelChecksTest, EveryTruncationIsRefused) {
  const std::string bytes = ValidModel();
  CollectingReporter reporter;
  // Every proper prefix, from empty to one byte short, must be refused; the reporter's messages
  // pile up unchecked.
  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::string prefix = bytes.substr(0, n);
    EXPECT_EQ(FlatBufferModel::BuildFromBuffer(prefix.data(), prefix.size(),
                                               &reporter),
              nullptr)
        << n;
  }
}

// Random byte changes either fail cleanly at some stage or run.
TEST(ModelChecksTest, CorruptedBytesNeverCrash) {
  const std::string valid = ValidModel();
  ops::builtin::BuiltinOpResolver resolver;
  CollectingReporter reporter;
  // A fixed seed makes all 3000 trials repeat exactly.
  std::mt19937 rng(1234);
  int ran = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = valid;
    // Changes 1 to 4 bytes, each set to a random value that may equal the old one.
    const int flips = 1 + rng() % 4;
    for (int k = 0; k < flips; ++k) {
      bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    auto model = FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(),
                                                  &reporter);
    // Refusal at load, build or allocation counts as a clean failure.
    if (model == nullptr) continue;
    std::unique_ptr<Interpreter> interpreter;
    if (InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk) continue;
    if (interpreter->AllocateTensors() != kTfLiteOk) continue;
    // Flips that blow a shape up to gigabytes are legal but slow to run.
    size_t tensor_bytes = 0;
    for (size_t t = 0; t < interpreter->tensors_size(); ++t) {
      tensor_bytes += interpreter->tensor(t)->bytes;
    }
    // Skips the run when all tensors together pass 65536 bytes.
    if (tensor_bytes > (1 << 16)) continue;
    // Only runs that return kTfLiteOk are counted.
    ran += interpreter->Invoke() == kTfLiteOk;
  }
  EXPECT_GT(ran, 0);  // most flips land in weights and still run
}

// Every offset of a model handed in off alignment loads and runs: the
// loader reads a copy, so nothing is read misaligned (run under the undefined
// behaviour sanitizer to see it).
TEST(ModelChecksTest, UnalignedBufferIsCopied) {
  const std::string bytes = ValidModel();
  ops::builtin::BuiltinOpResolver resolver;
  // Leading spaces place the model 1, 4 and 8 bytes into the string. Each must load, hold a copy
  // with equal bytes, and run.
  for (size_t shift : {1, 4, 8}) {
    std::string shifted = std::string(shift, ' ') + bytes;
    auto model = FlatBufferModel::BuildFromBuffer(shifted.data() + shift,
                                                  bytes.size());
    ASSERT_NE(model, nullptr) << shift;
    // A different data pointer shows that the loader copied the bytes.
    EXPECT_NE(model->allocation_data(), shifted.data() + shift);
    EXPECT_EQ(std::string(model->allocation_data(), model->allocation_size()),
              bytes);
    std::unique_ptr<Interpreter> interpreter;
    ASSERT_EQ(InterpreterBuilder(*model, resolver)(&interpreter), kTfLiteOk);
    ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
    EXPECT_EQ(interpreter->Invoke(), kTfLiteOk);
  }
}

// A path that cannot be opened yields null and a "Could not open" report.
TEST(ModelChecksTest, BuildFromFile) {
  CollectingReporter reporter;
  EXPECT_EQ(FlatBufferModel::BuildFromFile("/nonexistent/model.tflite",
                                           &reporter),
            nullptr);
  EXPECT_THAT(reporter.messages, HasSubstr("Could not open"));
}

}  // namespace
}  // namespace tflite
