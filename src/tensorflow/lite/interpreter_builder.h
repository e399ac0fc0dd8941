// Builds an Interpreter for the first subgraph of a FlatBufferModel: resolves
// every operator through the OpResolver, creates the tensors (constant data is
// copied out of the model), adds the nodes with their parsed options, sets
// the thread count and applies the added delegates in order.
//
// On any failure the interpreter slot is left null, the cause is reported to
// the model's error reporter and an error status is returned. The model must
// outlive the builder; the resolver and delegates must outlive the
// interpreters it builds.
#ifndef TENSORFLOW_LITE_INTERPRETER_BUILDER_H_
#define TENSORFLOW_LITE_INTERPRETER_BUILDER_H_

#include <memory>
#include <vector>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/core/api/op_resolver.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model_builder.h"

namespace tflite {

class InterpreterBuilder {
 public:
  InterpreterBuilder(const FlatBufferModel& model,
                     const OpResolver& op_resolver);
  InterpreterBuilder(const InterpreterBuilder&) = delete;
  InterpreterBuilder& operator=(const InterpreterBuilder&) = delete;

  // Builds into `*interpreter` (replacing what it held).
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter);
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter,
                          int num_threads);

  // Thread count for built interpreters: -1 (default) lets the runtime
  // choose; below -1 is an error.
  TfLiteStatus SetNumThreads(int num_threads);
  // A delegate (not owned) to apply to every built interpreter; a delegate
  // that refuses the graph makes the build fail.
  void AddDelegate(TfLiteDelegate* delegate);

 private:
  TfLiteStatus BuildRegistrations();
  TfLiteStatus AddTensors(const SubGraph* subgraph, Interpreter* interpreter);
  TfLiteStatus AddNodes(const SubGraph* subgraph, Interpreter* interpreter);

  const FlatBufferModel& model_;
  const OpResolver& op_resolver_;
  ErrorReporter* error_reporter_;
  int num_threads_ = -1;
  std::vector<TfLiteDelegate*> delegates_;
  // Registration and built-in code of each operator code of the model.
  std::vector<const TfLiteRegistration*> registrations_;
  std::vector<BuiltinOperator> builtin_codes_;
};

}  // namespace tflite

#endif  // TENSORFLOW_LITE_INTERPRETER_BUILDER_H_
