#ifndef KORVEL_GPU_GPU_SERVICE_H_
#define KORVEL_GPU_GPU_SERVICE_H_

// The GPU service of a graph: `GpuResources` own the graph's GL contexts
// (one shared context plus contexts made on demand under a key) and the
// executors that run GPU nodes on their context's GL runner thread. The
// graph makes them available to every node whose contract requests
// `kGpuService`, and before a run lets them assign each such node its
// context and executor. No lock of its own: nodes are prepared on the thread
// that prepares the run, before any calculator runs.

#include <map>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "korvel/framework/executor.h"
#include "korvel/framework/graph_service.h"
#include "korvel/gpu/gl_context.h"

namespace korvel {

class CalculatorContext;
class CalculatorNode;

// The key of the shared context: the empty string.
const std::string& SharedContextKey();
inline constexpr char kGpuExecutorName[] = "__gpu";

class GpuResources {
 public:
  using StatusOrGpuResources = absl::StatusOr<std::shared_ptr<GpuResources>>;

  // Makes the shared context (sharing objects with `external_context`, an
  // EGL context or null) with its GL runner thread, and the resources
  // around it.
  static StatusOrGpuResources Create();
  static StatusOrGpuResources Create(void* external_context);

  explicit GpuResources(std::shared_ptr<GlContext> gl_context);
  GpuResources(const GpuResources&) = delete;
  GpuResources& operator=(const GpuResources&) = delete;
  ~GpuResources();

  // Chooses the node's context ("user:" + its `gl_context_name`, "auto:" +
  // the type of the three image converter calculators, else the shared
  // one), makes the context when needed and sets the node's executor to
  // "__gpu_" + key. The node's contract must request the GPU service.
  absl::Status PrepareGpuNode(CalculatorNode* node);

  // The context of a calculator's node; the shared context for null or for
  // a node that was never prepared.
  const std::shared_ptr<GlContext>& gl_context(CalculatorContext* cc);

  // The executors that run GPU nodes, by name.
  const std::map<std::string, std::shared_ptr<Executor>>& GetGpuExecutors()
      const {
    return named_executors_;
  }

 private:
  absl::StatusOr<std::shared_ptr<GlContext>> GetOrCreateGlContext(
      const std::string& key);

  std::map<std::string, std::string> node_key_;
  std::map<std::string, std::shared_ptr<GlContext>> gl_key_context_;
  std::map<std::string, std::shared_ptr<Executor>> named_executors_;
};

// The GPU service; its packet holds a std::shared_ptr<GpuResources>.
inline const GraphService<GpuResources> kGpuService(
    "kGpuService", static_cast<GpuResources::StatusOrGpuResources (*)()>(
                       &GpuResources::Create));

// Runs tasks on one GL context's runner thread. Does not own the context.
class GlContextExecutor : public Executor {
 public:
  explicit GlContextExecutor(GlContext* gl_context)
      : gl_context_(gl_context) {}
  void Schedule(Task task) override {
    gl_context_->RunWithoutWaiting(std::move(task));
  }

 private:
  GlContext* const gl_context_;
};

}  // namespace korvel

#endif  // KORVEL_GPU_GPU_SERVICE_H_
