// Outputs of the fixtures in testdata/ against the golden outputs that the
// real TensorFlow Lite runtime produced for the same models and inputs
// (tools/tflite/make_golden.py): bit-exact for uint8, within float rounding
// for float32, on the fast kernels (with and without the AVX-512 ones) and
// on the reference kernels.
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/kernels/register_ref.h"
#include "tensorflow/lite/model.h"

extern "C" void _dl_get_tls_static_info(size_t* size, size_t* align)
    __attribute__((weak));

namespace tflite {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Fixture {
  std::string name;
  std::string output_type;
};

std::vector<Fixture> Manifest() {
  std::vector<Fixture> fixtures;
  std::ifstream in("testdata/manifest.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Fixture f;
    fields >> f.name >> f.output_type;
    fixtures.push_back(f);
  }
  return fixtures;
}

// Runs the fixture's model twice on its input, set once (intermediate
// tensors share memory, the input must survive them); returns all outputs
// of the second run concatenated, or an empty string with `error` set.
std::string RunFixture(const std::string& name, const OpResolver& resolver,
                       std::string* error) {
  const std::string model_bytes = ReadFile("testdata/" + name + ".tflite");
  const std::string input = ReadFile("testdata/" + name + ".input.bin");
  auto model =
      FlatBufferModel::BuildFromBuffer(model_bytes.data(), model_bytes.size());
  std::unique_ptr<Interpreter> interpreter;
  if (model == nullptr ||
      InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    *error = "could not build " + name;
    return "";
  }
  TfLiteTensor* in = interpreter->input_tensor(0);
  if (in->bytes != input.size()) {
    *error = "input size mismatch for " + name;
    return "";
  }
  std::memcpy(in->data.raw, input.data(), input.size());
  if (interpreter->Invoke() != kTfLiteOk ||
      interpreter->Invoke() != kTfLiteOk) {
    *error = "invoke failed for " + name;
    return "";
  }
  std::string out;
  for (size_t i = 0; i < interpreter->outputs().size(); ++i) {
    const TfLiteTensor* t = interpreter->output_tensor(i);
    out.append(t->data.raw, t->bytes);
  }
  return out;
}

void ExpectMatchesGolden(const Fixture& f, const std::string& got,
                         const char* kernels) {
  const std::string golden = ReadFile("testdata/" + f.name + ".golden.bin");
  ASSERT_EQ(got.size(), golden.size()) << f.name << " " << kernels;
  if (f.output_type == "uint8") {
    size_t mismatches = 0;
    for (size_t i = 0; i < golden.size(); ++i) mismatches += got[i] != golden[i];
    EXPECT_EQ(mismatches, 0u) << f.name << " " << kernels;
    return;
  }
  const auto* a = reinterpret_cast<const float*>(got.data());
  const auto* b = reinterpret_cast<const float*>(golden.data());
  for (size_t i = 0; i < golden.size() / 4; ++i) {
    ASSERT_NEAR(a[i], b[i], 1e-5f * (1 + std::fabs(b[i])))
        << f.name << " " << kernels << " at " << i;
  }
}

TEST(GoldenTest, ManifestListsFixtures) {
  EXPECT_GE(Manifest().size(), 10u);
}

TEST(GoldenTest, XnnpackKernelsMatchTheRealRuntime) {
  ops::builtin::BuiltinOpResolver resolver;
  for (const Fixture& f : Manifest()) {
    std::string error;
    const std::string got = RunFixture(f.name, resolver, &error);
    ASSERT_TRUE(error.empty()) << error;
    ExpectMatchesGolden(f, got, "xnnpack");
  }
}

// The kernels a processor without AVX-512 runs: AVX2 with AVX-VNNI, or
// plain AVX2 (and XNNPACK for what they lack).
TEST(GoldenTest, KernelsWithoutAvx512MatchTheRealRuntime) {
  for (const bool vnni : {true, false}) {
    optimized_ops::HideAvx512ForTesting(true);
    optimized_ops::HideAvxVnniForTesting(!vnni);
    ops::builtin::BuiltinOpResolver resolver;
    for (const Fixture& f : Manifest()) {
      std::string error;
      const std::string got = RunFixture(f.name, resolver, &error);
      EXPECT_TRUE(error.empty()) << error;
      if (error.empty()) {
        ExpectMatchesGolden(f, got,
                            vnni ? "AVX2 with AVX-VNNI" : "plain AVX2");
      }
    }
  }
  optimized_ops::HideAvx512ForTesting(false);
  optimized_ops::HideAvxVnniForTesting(false);
}

TEST(GoldenTest, ReferenceKernelsMatchTheRealRuntime) {
  ops::builtin::BuiltinRefOpResolver resolver;
  for (const Fixture& f : Manifest()) {
    std::string error;
    const std::string got = RunFixture(f.name, resolver, &error);
    ASSERT_TRUE(error.empty()) << error;
    ExpectMatchesGolden(f, got, "reference");
  }
}

struct ThreadRun {
  std::string output;
  std::string error;
};

void* RunDetectorFixture(void* arg) {
  auto* run = static_cast<ThreadRun*>(arg);
  ops::builtin::BuiltinOpResolver resolver;
  run->output = RunFixture("detector_shape", resolver, &run->error);
  return nullptr;
}

// The graph's worker threads have 64 KiB stacks plus the static thread-local
// storage; a full-size invocation must fit.
TEST(GoldenTest, DetectorRunsOnASmallStack) {
  size_t tls = 0, align = 0;
  if (_dl_get_tls_static_info != nullptr) _dl_get_tls_static_info(&tls, &align);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t stack = (65536 + tls + page - 1) / page * page;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
  ThreadRun run;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, RunDetectorFixture, &run), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ExpectMatchesGolden({"detector_shape", "uint8"}, run.output, "small stack");
}

}  // namespace
}  // namespace tflite
