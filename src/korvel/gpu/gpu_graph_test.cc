// GPU nodes in a running graph, over the fake EGL and GLES entry points.

#include <map>
#include <memory>
#include <string>

#include "absl/synchronization/mutex.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/port/parse_text_proto.h"
#include "korvel/gpu/gl_context.h"
#include "korvel/gpu/gpu_service.h"
#include "korvel/gpu/testing/fake_gl.h"

namespace korvel {
namespace {

// The context current while each node ran, by node name.
absl::Mutex contexts_mutex;
// Never freed. Process writes it under contexts_mutex because nodes run on different executors'
// threads.
std::map<std::string, GlContext*>* contexts_seen =
    new std::map<std::string, GlContext*>;

// Requesting kGpuService makes the graph prepare this node as a GPU node, so Process runs on its
// context's executor.
class GpuUserCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    cc->UseService(kGpuService);
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    absl::MutexLock lock(&contexts_mutex);
    (*contexts_seen)[cc->NodeName()] = GlContext::GetCurrent().get();
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(GpuUserCalculator);

// A node type that gets an automatic context of its own.
class GpuBufferToImageFrameCalculator : public GpuUserCalculator {};
// Registered under one of the three type names that PrepareGpuNode gives an "auto:" context of
// their own.
REGISTER_CALCULATOR(GpuBufferToImageFrameCalculator);

// The expected keys are as follows. named_a and named_b share "user:x". empty_name's empty
// gl_context_name falls back to the shared key, like plain. converter gets
// "auto:GpuBufferToImageFrameCalculator".
TEST(GpuGraphTest, NodesRunOnTheContextTheirOptionsChoose) {
  // Clears fake GL counters and settings left by earlier tests.
  testing::ResetFakeGl();
  CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(ParseTextProtoOrDie<ostrel::CalculatorGraphConfig>(
                      R"pb(
                        input_stream: "in"
                        node {
                          name: "named_a"
                          calculator: "GpuUserCalculator"
                          input_stream: "in"
                          options {
                            [ostrel.GlContextOptions.ext] { gl_context_name: "x" }
                          }
                        }
                        node {
                          name: "named_b"
                          calculator: "GpuUserCalculator"
                          input_stream: "in"
                          options {
                            [ostrel.GlContextOptions.ext] { gl_context_name: "x" }
                          }
                        }
                        node {
                          name: "empty_name"
                          calculator: "GpuUserCalculator"
                          input_stream: "in"
                          options {
                            [ostrel.GlContextOptions.ext] { gl_context_name: "" }
                          }
                        }
                        node {
                          name: "plain"
                          calculator: "GpuUserCalculator"
                          input_stream: "in"
                        }
                        node {
                          name: "converter"
                          calculator: "GpuBufferToImageFrameCalculator"
                          input_stream: "in"
                        }
                      )pb"))
                  .ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // One packet on "in" reaches all five nodes, since each reads that stream.
  ASSERT_TRUE(
      graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(0)))
          .ok());
  // Ensures every Process call has finished before the map is read.
  ASSERT_TRUE(graph.WaitUntilIdle().ok());

  absl::MutexLock lock(&contexts_mutex);
  std::map<std::string, GlContext*>& seen = *contexts_seen;
  // Node names are the map keys, so five entries means each node ran.
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& [node, context] : seen) {
    EXPECT_NE(context, nullptr) << node << " ran without a current context";
  }
  EXPECT_EQ(seen["named_a"], seen["named_b"]);
  EXPECT_EQ(seen["empty_name"], seen["plain"]);
  // Different keys must give different contexts.
  EXPECT_NE(seen["named_a"], seen["plain"]);
  EXPECT_NE(seen["converter"], seen["plain"]);
  EXPECT_NE(seen["converter"], seen["named_a"]);
}

}  // namespace
}  // namespace korvel
