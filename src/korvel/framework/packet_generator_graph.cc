/*
 * Runs a graph configuration's packet generators in dependency order. A generator becomes runnable
 * once every input side packet it declares is in a shared name-to-packet map, and its outputs go
 * into that same map, which may make other generators runnable. PacketGeneratorGraph::Initialize
 * runs every generator it can from the given packets and keeps the result as base packets plus the
 * indices of the generators left over. RunGraphSetup copies the base packets, adds the run's own
 * packets and runs only those leftovers. Each execution uses a fresh GeneratorScheduler on the
 * stack, which counts tasks, records errors under one mutex and blocks until no task remains.
 */
#include "korvel/framework/packet_generator_graph.h"

#include <deque>
#include <functional>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "korvel/framework/delegating_executor.h"
#include "korvel/framework/packet_generator.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/thread_pool_executor.h"
#include "korvel/framework/tool/status_util.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

// Runs the generators of one execution and waits for them. Lives on the
// calling thread's stack; returns only when no task of it is queued or
// running, so its tasks never outlive the maps and sets they point to.
class GeneratorScheduler {
 public:
  // `initial` sets every generator's flag at once: false makes all of them candidates, true makes
  // none. A set-up run must therefore call MarkUnscheduled for each generator it wants to run.
  // With three generators and non-base {2}, a set-up run starts from {true, true, false}.
  GeneratorScheduler(const ValidatedGraphConfig* validated_graph,
                     Executor* executor, bool initial)
      : validated_graph_(validated_graph),
        executor_(executor),
        scheduled_generators_(validated_graph->Config().packet_generator_size(),
                              !initial) {
    // Without an executor, scheduled tasks are only queued in app_thread_tasks_. Nothing runs them
    // until WaitUntilIdle drains that queue on the calling thread.
    if (executor_ == nullptr) {
      delegating_executor_ = std::make_unique<internal::DelegatingExecutor>(
          [this](std::function<void()> task) {
            AddApplicationThreadTask(std::move(task));
          });
      executor_ = delegating_executor_.get();
    }
  }

  // Makes the generator at `index` a candidate again.
  void MarkUnscheduled(int index) {
    absl::MutexLock lock(&mutex_);
    scheduled_generators_[index] = false;
  }

  void ScheduleAllRunnableGenerators(
      std::map<std::string, Packet>* output_side_packets);

  void WaitUntilIdle();

  // The combined errors, or OK with the indices of the generators that never
  // ran appended to `non_scheduled_generators`.
  absl::Status GetNonScheduledGenerators(
      std::vector<int>* non_scheduled_generators) const;

 private:
  void GenerateAndScheduleNext(int generator_index,
                               std::map<std::string, Packet>* output_side_packets,
                               std::shared_ptr<PacketSet> input_side_packet_set);
  absl::Status Generate(int generator_index, const PacketSet& inputs,
                        PacketSet* outputs) const;
  void AddApplicationThreadTask(std::function<void()> task);
  void RunApplicationThreadTasks();

  const ValidatedGraphConfig* const validated_graph_;
  Executor* executor_;

  mutable absl::Mutex mutex_;
  // Counts tasks handed to the executor that have not finished yet. When a real executor is used,
  // WaitUntilIdle blocks until this reaches zero.
  int num_tasks_ ABSL_GUARDED_BY(mutex_) = 0;
  absl::CondVar idle_condvar_;
  // Any entry here stops later tasks from running their generator and from scheduling more.
  std::vector<absl::Status> non_idle_errors_ ABSL_GUARDED_BY(mutex_);
  // True means the generator was scheduled in this execution or was never a candidate. False at
  // the end means it never ran.
  std::vector<bool> scheduled_generators_ ABSL_GUARDED_BY(mutex_);

  absl::Mutex app_thread_mutex_;
  std::deque<std::function<void()>> app_thread_tasks_
      ABSL_GUARDED_BY(app_thread_mutex_);
  std::unique_ptr<internal::DelegatingExecutor> delegating_executor_;
};

// Scans the map under mutex_, the same lock tasks hold when they insert into it. Each candidate
// whose inputs are all present and of the declared type is scheduled.
void GeneratorScheduler::ScheduleAllRunnableGenerators(
    std::map<std::string, Packet>* output_side_packets) {
  absl::MutexLock lock(&mutex_);
  const auto& generators = validated_graph_->GeneratorInfos();
  for (int index = 0;
       index < validated_graph_->Config().packet_generator_size(); ++index) {
    if (scheduled_generators_[index]) continue;
    const NodeTypeInfo& info = generators[index];
    const PacketTypeSet& input_types = info.Contract().InputSidePackets();
    auto input_set = std::make_unique<PacketSet>(input_types.TagMap());
    bool not_ready = false;
    std::vector<absl::Status> errors;
    const std::string& generator_type =
        validated_graph_->Config().packet_generator(index).packet_generator();
    for (CollectionItemId id = input_types.BeginId();
         id < input_types.EndId(); ++id) {
      const std::string& name = input_types.TagMap()->Names()[id.value()];
      auto it = output_side_packets->find(name);
      // A missing input only delays the generator. The loop goes on so the inputs that are present
      // still get type-checked.
      if (it == output_side_packets->end()) {
        not_ready = true;
        continue;
      }
      input_set->Get(id) = it->second;
      absl::Status status = input_types.Get(id).Validate(it->second);
      if (!status.ok()) {
        errors.push_back(tool::AddStatusPrefix(
            absl::StrCat("Input side packet \"", name,
                         "\" for PacketGenerator \"", generator_type,
                         "\" is not of the correct type: "),
            status));
      }
    }
    // A type error is recorded but the flag stays false, so the generator never runs. It is also
    // not listed as non-scheduled, because GetNonScheduledGenerators returns the errors instead of
    // the list.
    if (!errors.empty()) {
      non_idle_errors_.push_back(tool::CombinedStatus(
          absl::StrCat(generator_type, " had invalid configuration."),
          errors));
      continue;
    }
    if (not_ready) continue;
    // The flag and the count change before the unlock below. A concurrent scan therefore skips
    // this index, and WaitUntilIdle cannot see zero while the task is pending.
    scheduled_generators_[index] = true;
    VLOG(1) << "Scheduling generator " << index;
    ++num_tasks_;
    // The task owns the input set (shared: tasks must be copyable).
    std::shared_ptr<PacketSet> shared_set(std::move(input_set));
    // The task locks mutex_ itself, so holding the lock across Schedule would deadlock an executor
    // that runs the task before returning. The loop continues with the lock taken again.
    mutex_.Unlock();
    executor_->Schedule([this, index, output_side_packets, shared_set]() {
      GenerateAndScheduleNext(index, output_side_packets, shared_set);
    });
    mutex_.Lock();
  }
}

// Creates an access object for the configured type in the graph's package and runs its Generate
// into `outputs`. It then checks the outputs against the contract's declared output types. Each
// failure message names the generator type.
absl::Status GeneratorScheduler::Generate(int generator_index,
                                          const PacketSet& inputs,
                                          PacketSet* outputs) const {
  const ostrel::PacketGeneratorConfig& config =
      validated_graph_->Config().packet_generator(generator_index);
  const std::string& generator_type = config.packet_generator();
  absl::StatusOr<std::unique_ptr<internal::StaticAccessToGenerator>> access =
      internal::StaticAccessToGeneratorRegistry::CreateByNameInNamespace(
          validated_graph_->Package(), generator_type);
  if (!access.ok()) {
    return util::StatusBuilder(access.status(), KV_LOC)
           << generator_type << " is not a valid PacketGenerator.";
  }
  absl::Status status =
      (*access)->Generate(config.options(), inputs, outputs);
  if (!status.ok()) {
    return util::StatusBuilder(std::move(status), KV_LOC).SetPrepend()
           << generator_type << "::Generate() failed. ";
  }
  const NodeTypeInfo& info = validated_graph_->GeneratorInfos()[generator_index];
  status = ValidatePacketSet(info.Contract().OutputSidePackets(), *outputs);
  if (!status.ok()) {
    return util::StatusBuilder(std::move(status), KV_LOC).SetPrepend()
           << generator_type
           << "::Generate() output packets were of incorrect type: ";
  }
  return absl::OkStatus();
}

// Body of one task. It runs generator `generator_index` without the lock, then merges its outputs
// into the shared map under the lock. If no error exists, it rescans for generators the new
// packets unblock. It always ends by decrementing num_tasks_.
void GeneratorScheduler::GenerateAndScheduleNext(
    int generator_index, std::map<std::string, Packet>* output_side_packets,
    std::shared_ptr<PacketSet> input_side_packet_set) {
  bool has_error;
  {
    absl::MutexLock lock(&mutex_);
    has_error = !non_idle_errors_.empty();
  }
  // Once any error is recorded, tasks already queued skip their generator but still count down.
  if (!has_error) {
    const NodeTypeInfo& info =
        validated_graph_->GeneratorInfos()[generator_index];
    PacketSet output_side_packet_set(
        info.Contract().OutputSidePackets().TagMap());
    VLOG(1) << "Running generator " << generator_index;
    absl::Status status = Generate(generator_index, *input_side_packet_set,
                                   &output_side_packet_set);
    bool schedule_more = false;
    {
      absl::MutexLock lock(&mutex_);
      if (!status.ok()) {
        non_idle_errors_.push_back(std::move(status));
      } else {
        for (CollectionItemId id = output_side_packet_set.BeginId();
             id < output_side_packet_set.EndId(); ++id) {
          const std::string& name =
              output_side_packet_set.TagMap()->Names()[id.value()];
          // Collisions land here: two generators declaring the same output, or an output matching
          // a given side packet. The first value stays in the map, and the recorded error stops
          // further scheduling.
          if (!output_side_packets->emplace(name, output_side_packet_set.Get(id))
                   .second) {
            non_idle_errors_.push_back(absl::AlreadyExistsError(
                absl::StrCat("Side packet \"", name, "\" was defined twice.")));
          }
        }
        schedule_more = non_idle_errors_.empty();
      }
    }
    if (schedule_more) ScheduleAllRunnableGenerators(output_side_packets);
  }
  // This call's reference to the inputs is dropped before the count can reach zero and let the
  // waiting thread return.
  input_side_packet_set.reset();
  absl::MutexLock lock(&mutex_);
  if (--num_tasks_ == 0) idle_condvar_.SignalAll();
}

void GeneratorScheduler::AddApplicationThreadTask(std::function<void()> task) {
  absl::MutexLock lock(&app_thread_mutex_);
  app_thread_tasks_.push_back(std::move(task));
}

// Pops one task at a time and runs it with the lock released, so a task can queue follow-up tasks.
// It returns only when the queue is empty, which covers every generator a run unblocks.
void GeneratorScheduler::RunApplicationThreadTasks() {
  while (true) {
    std::function<void()> task;
    {
      absl::MutexLock lock(&app_thread_mutex_);
      if (app_thread_tasks_.empty()) return;
      task = std::move(app_thread_tasks_.front());
      app_thread_tasks_.pop_front();
    }
    task();
  }
}

// With the delegating executor, every task runs inside RunApplicationThreadTasks. An empty queue
// therefore means idle, and the counter need not be waited on.
void GeneratorScheduler::WaitUntilIdle() {
  if (delegating_executor_ != nullptr) {
    RunApplicationThreadTasks();
    return;
  }
  absl::MutexLock lock(&mutex_);
  while (num_tasks_ != 0) idle_condvar_.Wait(&mutex_);
}

absl::Status GeneratorScheduler::GetNonScheduledGenerators(
    std::vector<int>* non_scheduled_generators) const {
  absl::MutexLock lock(&mutex_);
  if (!non_idle_errors_.empty()) {
    return tool::CombinedStatus("PacketGeneratorGraph failed.",
                                non_idle_errors_);
  }
  for (int i = 0; i < static_cast<int>(scheduled_generators_.size()); ++i) {
    if (!scheduled_generators_[i]) non_scheduled_generators->push_back(i);
  }
  return absl::OkStatus();
}

}  // namespace

PacketGeneratorGraph::~PacketGeneratorGraph() = default;

// Generated packets go into base_packets_ alongside the given ones. Generators still lacking
// inputs become non_base_generators_, in ascending order from the scan. Example: given packet a,
// generator 0 (a -> b) and generator 1 (c -> d), the base packets are {a, b} and the non-base
// generators are {1}.
absl::Status PacketGeneratorGraph::Initialize(
    const ValidatedGraphConfig* validated_graph, Executor* executor,
    const std::map<std::string, Packet>& input_side_packets) {
  validated_graph_ = validated_graph;
  executor_ = executor;
  base_packets_ = input_side_packets;
  RETURN_IF_ERROR(validated_graph_->CanAcceptSidePackets(input_side_packets));
  return ExecuteGenerators(&base_packets_, &non_base_generators_,
                           /*initial=*/true);
}

absl::Status PacketGeneratorGraph::RunGraphSetup(
    const std::map<std::string, Packet>& input_side_packets,
    std::map<std::string, Packet>* output_side_packets,
    std::vector<int>* non_scheduled_generators) const {
  // Copying is skipped when the caller passed the base map itself.
  if (output_side_packets != &base_packets_) {
    *output_side_packets = base_packets_;
  }
  for (const auto& [name, packet] : input_side_packets) {
    // input_side_packets is a map, so collisions can only be with base packets, including
    // generated ones. Passing b in the example above fails with AlreadyExists.
    if (!output_side_packets->emplace(name, packet).second) {
      return absl::AlreadyExistsError(
          absl::StrCat("Side packet \"", name, "\" was defined twice."));
    }
  }
  RETURN_IF_ERROR(validated_graph_->CanAcceptSidePackets(input_side_packets));
  RETURN_IF_ERROR(
      validated_graph_->ValidateRequiredSidePackets(*output_side_packets));
  // ExecuteGenerators writes through the pointer, so a null argument is replaced by a local
  // vector.
  std::vector<int> local_non_scheduled;
  return ExecuteGenerators(output_side_packets,
                           non_scheduled_generators != nullptr
                               ? non_scheduled_generators
                               : &local_non_scheduled,
                           /*initial=*/false);
}

absl::Status PacketGeneratorGraph::ExecuteGenerators(
    std::map<std::string, Packet>* output_side_packets,
    std::vector<int>* non_scheduled_generators, bool initial) const {
  VLOG(1) << "ExecuteGenerators initial == " << initial;
  GeneratorScheduler scheduler(validated_graph_, executor_, initial);
  if (!initial) {
    for (int index : non_base_generators_) scheduler.MarkUnscheduled(index);
  }
  scheduler.ScheduleAllRunnableGenerators(output_side_packets);
  scheduler.WaitUntilIdle();
  // The list is cleared only after waiting. It is filled only when no error was recorded.
  non_scheduled_generators->clear();
  return scheduler.GetNonScheduledGenerators(non_scheduled_generators);
}

absl::Status PacketGeneratorGraph::InitializeGraph(
    const std::map<std::string, Packet>& input_side_packets,
    const google::protobuf::RepeatedPtrField<ostrel::PacketFactoryConfig>&
        packet_factories,
    const google::protobuf::RepeatedPtrField<ostrel::PacketGeneratorConfig>&
        packet_generators) {
  ostrel::CalculatorGraphConfig config;
  *config.mutable_packet_factory() = packet_factories;
  *config.mutable_packet_generator() = packet_generators;
  // Validates a configuration holding only the given factories and generators, with no registry,
  // graph options or service manager. This object owns that configuration and a five-thread
  // executor, so validated_graph_ and executor_ point into it.
  owned_validated_graph_ = std::make_unique<ValidatedGraphConfig>();
  RETURN_IF_ERROR(owned_validated_graph_->Initialize(
      std::move(config), /*graph_registry=*/nullptr, /*graph_options=*/nullptr,
      /*service_manager=*/nullptr));
  owned_executor_ = std::make_unique<ThreadPoolExecutor>(5);
  return Initialize(owned_validated_graph_.get(), owned_executor_.get(),
                    input_side_packets);
}

absl::Status PacketGeneratorGraph::ProcessGraph(
    const std::map<std::string, Packet>& input_side_packets,
    std::map<std::string, Packet>* output_side_packets) const {
  return RunGraphSetup(input_side_packets, output_side_packets);
}

// Returns one copied configuration entry per non-base generator, in the order of
// non_base_generators_.
std::unique_ptr<google::protobuf::RepeatedPtrField<ostrel::PacketGeneratorConfig>>
PacketGeneratorGraph::GetNonBaseGenerators() const {
  auto result = std::make_unique<
      google::protobuf::RepeatedPtrField<ostrel::PacketGeneratorConfig>>();
  for (int index : non_base_generators_) {
    *result->Add() = validated_graph_->Config().packet_generator(index);
  }
  return result;
}

}  // namespace korvel
