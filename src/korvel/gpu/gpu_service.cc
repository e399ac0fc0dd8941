/*
 * Implements GpuResources. Creation makes a shared GL context with its own runner thread, plus the
 * "__gpu" executor on that context. PrepareGpuNode maps each GPU node to a context key and to a
 * per-key executor. Non-shared contexts are made on demand, sharing objects with the shared
 * context. gl_context later looks up a node's context by node name.
 */
#include "korvel/gpu/gpu_service.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/calculator_node.h"
#include "korvel/gpu/gl_context_options.pb.h"
#include "util/task/status_macros.h"

namespace korvel {

// Allocated once and never freed, so the reference stays valid during static destruction.
const std::string& SharedContextKey() {
  static const std::string* key = new std::string();
  return *key;
}

GpuResources::StatusOrGpuResources GpuResources::Create() {
  return Create(nullptr);
}

GpuResources::StatusOrGpuResources GpuResources::Create(
    void* external_context) {
  ASSIGN_OR_RETURN(std::shared_ptr<GlContext> context,
                   GlContext::Create(external_context, /*create_thread=*/true));
  return std::make_shared<GpuResources>(std::move(context));
}

// Executors keep a raw pointer to the context; gl_key_context_ owns it. Nodes on the shared
// context are later given "__gpu_" (with the underscore), an executor separate from this "__gpu"
// one that schedules on the same context.
GpuResources::GpuResources(std::shared_ptr<GlContext> gl_context) {
  named_executors_[kGpuExecutorName] =
      std::make_shared<GlContextExecutor>(gl_context.get());
  gl_key_context_[SharedContextKey()] = std::move(gl_context);
}

// Executors go before the contexts they run on.
GpuResources::~GpuResources() { named_executors_.clear(); }

absl::Status GpuResources::PrepareGpuNode(CalculatorNode* node) {
  // Crashes the process, rather than returning an error, when the contract lacks the service.
  CHECK(node->Contract().ServiceRequests().contains(kGpuService.key));
  const CalculatorState& state = node->GetCalculatorState();
  const std::string& node_type = state.CalculatorType();
  // Exact type-name match; subclasses under other names do not count.
  const bool gets_own_context =
      node_type == "ImageFrameToGpuBufferCalculator" ||
      node_type == "GpuBufferToImageFrameCalculator" ||
      node_type == "GlSurfaceSinkCalculator";

  const auto& options = state.Options<ostrel::GlContextOptions>();
  std::string context_key;
  // A user name wins over the automatic choice. The "user:" and "auto:" prefixes keep names from
  // colliding with each other and with the empty shared key; for example, name "x" gives key
  // "user:x" and executor "__gpu_user:x".
  if (!options.gl_context_name().empty()) {
    context_key = absl::StrCat("user:", options.gl_context_name());
  } else if (gets_own_context) {
    context_key = absl::StrCat("auto:", node_type);
  } else {
    context_key = SharedContextKey();
  }
  node_key_[state.NodeName()] = context_key;

  ASSIGN_OR_RETURN(std::shared_ptr<GlContext> context,
                   GetOrCreateGlContext(context_key));

  const std::string executor_name =
      absl::StrCat(kGpuExecutorName, "_", context_key);
  node->SetExecutor(executor_name);
  // A later node with the same key reuses the executor already made.
  if (!named_executors_.contains(executor_name)) {
    named_executors_.emplace(
        executor_name, std::make_shared<GlContextExecutor>(context.get()));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::shared_ptr<GlContext>> GpuResources::GetOrCreateGlContext(
    const std::string& key) {
  auto it = gl_key_context_.find(key);
  // A key seen before returns its context, so nodes with the same key share one context.
  if (it != gl_key_context_.end()) return it->second;
  ASSIGN_OR_RETURN(
      std::shared_ptr<GlContext> context,
      GlContext::Create(*gl_key_context_[SharedContextKey()],
                        /*create_thread=*/true));
  gl_key_context_.emplace(key, context);
  return context;
}

const std::shared_ptr<GlContext>& GpuResources::gl_context(
    CalculatorContext* cc) {
  if (cc != nullptr) {
    // operator[] inserts an empty key for a node that was never prepared. That equals the shared
    // key, so such a node resolves to the shared context.
    auto it = gl_key_context_.find(node_key_[cc->NodeName()]);
    if (it != gl_key_context_.end()) return it->second;
  }
  // The returned reference stays valid, because std::map insertions do not move existing elements.
  return gl_key_context_[SharedContextKey()];
}

}  // namespace korvel
