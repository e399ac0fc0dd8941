// Single-thread Invoke latency on the detector-shaped model
// (src/tensorflow/lite/testdata/detector_shape.tflite, random weights) and
// on the embedded detector (src/research/quillon/person/tensorflow/models/),
// both fed the detector-shaped model's input, on three paths: `avx512` (the
// processor as it is), `avx_vnni` (AVX-512 hidden: AVX2 with 256-bit VNNI)
// and `avx2` (AVX-VNNI hidden too):
//
//   BM_TfliteInvoke/<model>/<path>
//                       our interpreter and its kernels for the path's
//                       instructions (XNNPACK for what they lack);
//                       counters: the model's multiply-accumulates, GMAC/s
//                       (CPU time), and beside each peer's CPU time per
//                       invocation the ratio to ours:
//                       speedup_vs_xnnpack: the same model with every
//                       convolution one XNNPACK operator (its AVX2 or
//                       AVX-512 kernels; tflite_xnnpack_ops.h), an
//                       invocation of it after each of ours, so that both
//                       see the same load;
//                       speedup_vs_wasm: the WebAssembly runtime, the mean
//                       of a run before and one after ours
//                       (speedup_vs_wasm_wall: wall-clock ratio; CPU time is
//                       the steadier one on a shared machine).
//
// XNNPACK runs the best kernels of the processor, AVX-512 ones where it has
// them. With --without_avx512 the whole process plays a processor without
// AVX-512: cpuinfo, which both our kernels and XNNPACK ask, reports none,
// so the 256-bit paths are set against XNNPACK's AVX2 kernels (and the
// avx512 path is skipped).
//
//   BM_WasmInvoke       the real runtime compiled to WebAssembly, run by
//                       tools/tflite/oracle.js in Node on the same model and
//                       input (skipped when Node or its packages are
//                       missing: tools/tflite/invoke_benchmark.sh installs
//                       them); reports its CPU time per invocation.
//   BM_TfliteOperators/<model>/<path>
//                       per-operator breakdown: a table of each operator's
//                       time and share of Invoke (printed after the
//                       benchmarks), and counters for the share of each
//                       kind and of the time outside the kernels.
#include <cpuinfo.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "tensorflow/lite/c/builtin_op_data.h"
#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tflite_xnnpack_ops.h"

namespace tflite {
namespace {

const std::string kRoot = TFLITE_SOURCE_ROOT;

// The models timed, both with a [1, 320, 569, 1] input fed the same bytes.
struct ModelFiles {
  std::string model, input;
};
const std::string kInput =
    kRoot + "/src/tensorflow/lite/testdata/detector_shape.input.bin";
const ModelFiles kDetectorShape = {
    kRoot + "/src/tensorflow/lite/testdata/detector_shape.tflite", kInput};
const ModelFiles kEmbedded = {
    kRoot +
        "/src/research/quillon/person/tensorflow/models/"
        "vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025.tflite",
    kInput};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The instructions a run may use, by hiding the others.
enum class Path { kAvx512, kAvxVnni, kAvx2 };

const char* PathName(Path path) {
  switch (path) {
    case Path::kAvx512:
      return "avx512";
    case Path::kAvxVnni:
      return "avx_vnni";
    case Path::kAvx2:
      return "avx2";
  }
  return "";
}

// Whether this processor has the path's instructions.
bool PathAvailable(Path path) {
  switch (path) {
    case Path::kAvx512:
      return optimized_ops::HasAvx512Vnni();
    case Path::kAvxVnni:
      return optimized_ops::HasAvxVnni();
    case Path::kAvx2:
      return optimized_ops::HasAvx2();
  }
  return false;
}

struct Loaded {
  std::string bytes;
  std::unique_ptr<FlatBufferModel> model;
  std::unique_ptr<Interpreter> interpreter;
};

std::unique_ptr<Loaded> Load(const OpResolver& resolver,
                             const ModelFiles& files) {
  auto l = std::make_unique<Loaded>();
  l->bytes = ReadFile(files.model);
  l->model = FlatBufferModel::BuildFromBuffer(l->bytes.data(), l->bytes.size());
  if (l->model == nullptr ||
      InterpreterBuilder(*l->model, resolver)(&l->interpreter, 1) !=
          kTfLiteOk ||
      l->interpreter->AllocateTensors() != kTfLiteOk) {
    return nullptr;
  }
  const std::string input = ReadFile(files.input);
  TfLiteTensor* in = l->interpreter->input_tensor(0);
  if (in->bytes != input.size()) return nullptr;
  std::memcpy(in->data.raw, input.data(), input.size());
  return l;
}

// Loads with the kernels of `path`: they are chosen when the interpreter
// prepares its operators.
std::unique_ptr<Loaded> LoadOnPath(const OpResolver& resolver,
                                   const ModelFiles& files, Path path) {
  optimized_ops::HideAvx512ForTesting(path != Path::kAvx512);
  optimized_ops::HideAvxVnniForTesting(path == Path::kAvx2);
  auto l = Load(resolver, files);
  optimized_ops::HideAvx512ForTesting(false);
  optimized_ops::HideAvxVnniForTesting(false);
  return l;
}

// Multiply-accumulates of the model's convolutions.
double CountMacs(const Loaded& l) {
  const SubGraph* sg = l.model->GetModel()->subgraphs()->Get(0);
  const auto* codes = l.model->GetModel()->operator_codes();
  double macs = 0;
  for (const Operator* op : *sg->operators()) {
    const auto code = static_cast<BuiltinOperator>(std::max<int>(
        codes->Get(op->opcode_index())->builtin_code(),
        codes->Get(op->opcode_index())->deprecated_builtin_code()));
    if (code != BuiltinOperator_CONV_2D &&
        code != BuiltinOperator_DEPTHWISE_CONV_2D) {
      continue;
    }
    const TfLiteTensor* filter = l.interpreter->tensor(op->inputs()->Get(1));
    const TfLiteTensor* out = l.interpreter->tensor(op->outputs()->Get(0));
    double n = 1;
    for (int i = 0; i < out->dims->size; ++i) n *= out->dims->data[i];
    n *= filter->dims->data[1] * filter->dims->data[2];
    if (code == BuiltinOperator_CONV_2D) n *= filter->dims->data[3];
    macs += n;
  }
  return macs;
}

// Milliseconds per invocation of the WebAssembly runtime; negative when it
// cannot run here.
struct WasmTimes {
  double wall_ms = -1;
  double cpu_ms = -1;
};

WasmTimes RunWasm(const ModelFiles& files) {
  WasmTimes t;
  const std::string command = "node " + kRoot +
                              "/tools/tflite/oracle.js time " + files.model +
                              " " + files.input + " 50 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return t;
  char line[256];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::sscanf(line, "mean_ms %lf", &t.wall_ms);
    std::sscanf(line, "cpu_ms %lf", &t.cpu_ms);
  }
  if (pclose(pipe) != 0) t = WasmTimes();
  return t;
}

// The first measurement of the process, per model.
const WasmTimes& MeasureWasm(const ModelFiles& files) {
  static std::map<std::string, WasmTimes> times;
  auto it = times.find(files.model);
  if (it == times.end()) it = times.emplace(files.model, RunWasm(files)).first;
  return it->second;
}

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void BM_TfliteInvoke(benchmark::State& state, const ModelFiles& files,
                     Path path) {
  if (!PathAvailable(path)) {
    state.SkipWithError("the processor lacks the path's instructions");
    return;
  }
  ops::builtin::BuiltinOpResolver resolver;
  auto l = LoadOnPath(resolver, files, path);
  const MutableOpResolver xnnpack_resolver = XnnpackConvResolver();
  auto xnnpack = LoadOnPath(xnnpack_resolver, files, path);
  if (l == nullptr || xnnpack == nullptr) {
    state.SkipWithError("cannot load the model");
    return;
  }
  const double macs = CountMacs(*l);
  // The WebAssembly runtime runs before and after our loop and the two are
  // averaged, so load changes on a shared machine hit both sides alike.
  const WasmTimes before = MeasureWasm(files);
  double cpu = 0, xnnpack_cpu = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    if (l->interpreter->Invoke() != kTfLiteOk) {
      state.SkipWithError("Invoke failed");
      return;
    }
    const double t1 = ThreadCpuSeconds();
    cpu += t1 - t0;
    state.PauseTiming();
    const double x0 = ThreadCpuSeconds();
    if (xnnpack->interpreter->Invoke() != kTfLiteOk) {
      state.SkipWithError("XNNPACK's Invoke failed");
      return;
    }
    xnnpack_cpu += ThreadCpuSeconds() - x0;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  cpu /= n;
  xnnpack_cpu /= n;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count() /
      n;
  state.counters["MACs"] = macs;
  state.counters["GMAC/s"] = macs / cpu / 1e9;
  state.counters["xnnpack_cpu_ms"] = xnnpack_cpu * 1e3;
  state.counters["speedup_vs_xnnpack"] = xnnpack_cpu / cpu;
  const WasmTimes after = before.cpu_ms > 0 ? RunWasm(files) : WasmTimes();
  if (after.cpu_ms > 0) {
    const double wasm_cpu_ms = (before.cpu_ms + after.cpu_ms) / 2;
    const double wasm_wall_ms = (before.wall_ms + after.wall_ms) / 2;
    state.counters["wasm_cpu_ms"] = wasm_cpu_ms;
    state.counters["speedup_vs_wasm"] = wasm_cpu_ms / 1e3 / cpu;
    // Wall time here spans ours and XNNPACK's invocations.
    state.counters["speedup_vs_wasm_wall"] =
        wasm_wall_ms / 1e3 / (wall * cpu / (cpu + xnnpack_cpu));
  }
}

// Registers `function` for both models on every path, paths alternating
// within a model.
template <typename Function>
void RegisterOnPaths(const char* name, Function function, double min_time) {
  const std::pair<const char*, const ModelFiles*> models[] = {
      {"detector_shape", &kDetectorShape}, {"embedded", &kEmbedded}};
  for (const auto& [model, files] : models) {
    for (Path path : {Path::kAvx512, Path::kAvxVnni, Path::kAvx2}) {
      benchmark::RegisterBenchmark(
          (std::string(name) + "/" + model + "/" + PathName(path)).c_str(),
          function, *files, path)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(min_time);
    }
  }
}

void BM_WasmInvoke(benchmark::State& state, const ModelFiles& files) {
  const WasmTimes& wasm = MeasureWasm(files);
  if (wasm.cpu_ms <= 0) {
    state.SkipWithError("node or tools/tflite/node_modules unavailable");
    return;
  }
  for (auto _ : state) state.SetIterationTime(wasm.cpu_ms / 1e3);
  state.counters["wall_ms"] = wasm.wall_ms;
}
BENCHMARK_CAPTURE(BM_WasmInvoke, detector_shape, kDetectorShape)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_WasmInvoke, embedded, kEmbedded)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// "3x3/s2 160x285x8->16": filter, stride, output size, input and output
// channels of a convolution; empty for other operators.
std::string Describe(const TfLiteContext& context, const TfLiteNode& node) {
  const TfLiteIntArray* out = context.tensors[node.outputs->data[0]].dims;
  const TfLiteIntArray* in = context.tensors[node.inputs->data[0]].dims;
  if (node.inputs->size < 2 || out->size != 4 || in->size != 4) return "";
  const TfLiteIntArray* f = context.tensors[node.inputs->data[1]].dims;
  // The options of both convolutions start with the padding and the strides.
  const auto* conv = static_cast<const TfLiteConvParams*>(node.builtin_data);
  return std::to_string(f->data[1]) + "x" + std::to_string(f->data[2]) + "/s" +
         std::to_string(conv->stride_height) + " " +
         std::to_string(out->data[1]) + "x" + std::to_string(out->data[2]) +
         "x" + std::to_string(in->data[3]) + "->" +
         std::to_string(out->data[3]);
}

// Kernel time per operator, keyed by the operator's output tensor, summed by
// the wrapped registrations.
struct OperatorTime {
  const char* kind;
  std::string shape;
  int order;  // position in the first Invoke
  double seconds = 0;
};
std::map<int, OperatorTime> g_operators;
const TfLiteRegistration* g_inner[3];
const char* const kKinds[3] = {"conv", "depthwise", "pad"};
// The table of each model and path's last BM_TfliteOperators run, printed
// after all runs.
std::map<std::string, std::string> g_tables;

template <int kIndex>
TfLiteStatus TimedInvoke(TfLiteContext* context, TfLiteNode* node) {
  const auto start = std::chrono::steady_clock::now();
  const TfLiteStatus status = g_inner[kIndex]->invoke(context, node);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  auto [it, added] = g_operators.try_emplace(
      node->outputs->data[0],
      OperatorTime{kKinds[kIndex], "", static_cast<int>(g_operators.size())});
  if (added) it->second.shape = Describe(*context, *node);
  it->second.seconds += seconds;
  return status;
}

// Per-operator breakdown: each operator's share of Invoke, printed as a
// table in execution order after the run; counters give each kind's share
// and the time outside the kernels (interpreter loop, cancellation checks,
// dispatch).
void BM_TfliteOperators(benchmark::State& state, const ModelFiles& files,
                        Path path) {
  if (!PathAvailable(path)) {
    state.SkipWithError("the processor lacks the path's instructions");
    return;
  }
  static const ops::builtin::BuiltinOpResolver builtin;
  const BuiltinOperator ops[] = {BuiltinOperator_CONV_2D,
                                 BuiltinOperator_DEPTHWISE_CONV_2D,
                                 BuiltinOperator_PAD};
  TfLiteStatus (*timed[])(TfLiteContext*, TfLiteNode*) = {
      TimedInvoke<0>, TimedInvoke<1>, TimedInvoke<2>};
  MutableOpResolver resolver;
  for (int i = 0; i < 3; ++i) {
    g_inner[i] = builtin.FindOp(ops[i], 1);
    TfLiteRegistration r = *g_inner[i];
    r.invoke = timed[i];
    resolver.AddBuiltin(ops[i], &r, 1, 8);
  }
  auto l = LoadOnPath(resolver, files, path);
  if (l == nullptr) {
    state.SkipWithError("cannot load the model");
    return;
  }
  double invoke_seconds = 0;
  g_operators.clear();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    l->interpreter->Invoke();
    invoke_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
  }
  std::vector<OperatorTime> order;
  for (const auto& [output, op] : g_operators) order.push_back(op);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.order < b.order; });
  std::map<std::string, double> shares;
  double kernel_seconds = 0;
  char line[128];
  std::snprintf(line, sizeof(line), "%-4s %-10s %-22s %9s %7s\n", "op", "kind",
                "shape", "ms", "%");
  std::string& table = g_tables[files.model + " " + PathName(path)];
  table = files.model + " (" + PathName(path) + ")\n" + line;
  for (const OperatorTime& op : order) {
    const double ms = op.seconds / state.iterations() * 1e3;
    const double percent = 100.0 * op.seconds / invoke_seconds;
    std::snprintf(line, sizeof(line), "%-4d %-10s %-22s %9.4f %7.2f\n",
                  op.order, op.kind, op.shape.c_str(), ms, percent);
    table += line;
    shares[std::string(op.kind) + "_%"] += percent;
    kernel_seconds += op.seconds;
  }
  for (const auto& [name, percent] : shares) state.counters[name] = percent;
  state.counters["overhead_%"] =
      100.0 * (invoke_seconds - kernel_seconds) / invoke_seconds;
}

int RegisterAll() {
  RegisterOnPaths("BM_TfliteInvoke", BM_TfliteInvoke, 1.0);
  RegisterOnPaths("BM_TfliteOperators", BM_TfliteOperators, 0.5);
  return 0;
}

const int registered = RegisterAll();

}  // namespace
}  // namespace tflite

namespace {

// Removes --without_avx512 from the arguments; whether it was there.
bool TakeWithoutAvx512Flag(int* argc, char** argv) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--without_avx512") == 0) {
      found = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return found;
}

// Makes cpuinfo report no AVX-512 to everyone who asks after this: its
// answers are read from this one structure, filled once.
void HideAvx512FromCpuinfo() {
  cpuinfo_initialize();
  cpuinfo_isa.avx512f = cpuinfo_isa.avx512cd = cpuinfo_isa.avx512dq = false;
  cpuinfo_isa.avx512bw = cpuinfo_isa.avx512vl = cpuinfo_isa.avx512ifma = false;
  cpuinfo_isa.avx512vbmi = cpuinfo_isa.avx512vbmi2 = false;
  cpuinfo_isa.avx512bitalg = cpuinfo_isa.avx512vpopcntdq = false;
  cpuinfo_isa.avx512vnni = cpuinfo_isa.avx512bf16 = false;
  cpuinfo_isa.avx512vp2intersect = false;
}

}  // namespace

int main(int argc, char** argv) {
  if (TakeWithoutAvx512Flag(&argc, argv)) HideAvx512FromCpuinfo();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [model, table] : tflite::g_tables) {
    std::fputs(table.c_str(), stdout);
  }
  return 0;
}
