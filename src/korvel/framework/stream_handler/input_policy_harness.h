#ifndef KORVEL_FRAMEWORK_STREAM_HANDLER_INPUT_POLICY_HARNESS_H_
#define KORVEL_FRAMEWORK_STREAM_HANDLER_INPUT_POLICY_HARNESS_H_

// Test harness: one node's input policy over real input stream managers and a
// real context manager, without a graph. Packets and bounds are queued by
// hand; Run() schedules and "runs" invocations one at a time and describes
// each as text:
//   "@10: 10 (14)"   input timestamp 10; input 0 holds its packet at 10,
//                    input 1 is empty, carrying timestamp 14;
//   a trailing "!" marks an input shard that reports the stream done;
//   "close"          the close invocation.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/calculator_state.h"
#include "korvel/framework/input_stream_handler.h"
#include "korvel/framework/input_stream_manager.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {
namespace testing {

class InputPolicyHarness {
 public:
  InputPolicyHarness(const std::string& handler_name, int num_inputs,
                     const ostrel::OstrelOptions& options = {},
                     bool run_in_parallel = false,
                     bool process_timestamp_bounds = false)
      : tag_map_(tool::CreateTagMap(num_inputs).value()),
        state_("node", 0, "Calculator", ostrel::CalculatorGraphConfig::Node(),
               nullptr),
        managers_(new InputStreamManager[num_inputs]) {
    any_type_.SetAny();
    for (int i = 0; i < num_inputs; ++i) {
      managers_[i].Initialize(absl::StrCat("in", i), &any_type_, false)
          .IgnoreError();
    }
    context_manager_.Initialize(&state_, tag_map_, tool::CreateTagMap(0).value(),
                                run_in_parallel);
    auto handler = InputStreamHandlerRegistry::CreateByName(
        handler_name, tag_map_, &context_manager_, options, run_in_parallel);
    CHECK_OK(handler.status());
    handler_ = *std::move(handler);
    handler_->SetProcessTimestampBounds(process_timestamp_bounds);
    handler_->InitializeInputStreamManagers(managers_.get()).IgnoreError();
    context_manager_
        .PrepareForRun([this](CalculatorContext* cc) {
          return handler_->SetupInputShards(&cc->Inputs());
        })
        .IgnoreError();
    PrepareForRun();
  }

  // Starts a new run of the policy (after changing its streams).
  void PrepareForRun() {
    handler_->PrepareForRun(
        [this] { ++headers_ready_; }, [this] { ++notifications_; },
        [this](CalculatorContext* cc) { scheduled_.push_back(cc); },
        [this](absl::Status status) { errors_.push_back(std::move(status)); });
  }

  InputStreamHandler& handler() { return *handler_; }
  InputStreamManager& manager(int input) { return managers_[input]; }
  CalculatorContextManager& context_manager() { return context_manager_; }

  void Add(int input, int64_t timestamp) {
    handler_->AddPackets(input, {MakePacket<int>(0).At(Timestamp(timestamp))});
  }
  void AddAt(int input, Timestamp timestamp) {
    handler_->AddPackets(input, {MakePacket<int>(0).At(timestamp)});
  }
  void Bound(int input, int64_t bound) {
    handler_->SetNextTimestampBound(input, Timestamp(bound));
  }
  void Close(int input) {
    handler_->SetNextTimestampBound(input, Timestamp::Done());
  }

  // Schedules and completes invocations until none is ready.
  std::vector<std::string> Run(int batch_limit = 100) {
    std::vector<std::string> done;
    for (int round = 0; round < batch_limit; ++round) {
      scheduled_.clear();
      if (!handler_->ScheduleInvocations(1, &last_bound_)) break;
      for (CalculatorContext* cc : scheduled_) Complete(cc, &done);
    }
    return done;
  }

  // Queries scheduling once with `max_allowance`; returns the contexts the
  // policy handed over, without completing them.
  std::vector<CalculatorContext*> Schedule(int max_allowance) {
    scheduled_.clear();
    handler_->ScheduleInvocations(max_allowance, &last_bound_);
    return scheduled_;
  }

  // Describes and clears every input timestamp the context holds.
  void Complete(CalculatorContext* cc, std::vector<std::string>* done) {
    while (cc->NumberOfTimestamps() > 0) {
      done->push_back(Describe(*cc));
      handler_->ClearCurrentInputs(cc);
    }
  }

  static std::string Describe(const CalculatorContext& cc) {
    if (cc.InputTimestamp() == Timestamp::Done()) return "close";
    std::vector<std::string> shards;
    for (const InputStreamShard& shard : cc.Inputs()) {
      const Packet& packet = shard.Value();
      std::string text = packet.IsEmpty()
                             ? absl::StrCat("(", Text(packet.Timestamp()), ")")
                             : Text(packet.Timestamp());
      if (shard.IsDone()) text += "!";
      shards.push_back(text);
    }
    return absl::StrCat("@", Text(cc.InputTimestamp()), ": ",
                        absl::StrJoin(shards, " "));
  }

  static std::string Text(Timestamp timestamp) {
    return timestamp.DebugString();
  }

  Timestamp last_bound() const { return last_bound_; }
  int notifications() const { return notifications_; }
  int headers_ready() const { return headers_ready_; }
  const std::vector<absl::Status>& errors() const { return errors_; }

 private:
  std::shared_ptr<tool::TagMap> tag_map_;
  PacketType any_type_;
  CalculatorState state_;
  std::unique_ptr<InputStreamManager[]> managers_;
  CalculatorContextManager context_manager_;
  std::unique_ptr<InputStreamHandler> handler_;
  std::vector<CalculatorContext*> scheduled_;
  std::vector<absl::Status> errors_;
  Timestamp last_bound_;
  int notifications_ = 0;
  int headers_ready_ = 0;
};

// One row of a policy's table test: what the harness is fed and the
// invocations that must follow.
struct PolicyCase {
  std::string name;
  std::function<void(InputPolicyHarness&)> feed;
  std::vector<std::string> invocations;
};

// Feeds each case to a fresh harness for `handler_name` with `num_inputs`
// inputs and expects exactly its invocations and no errors.
inline void ExpectPolicyTable(const std::string& handler_name, int num_inputs,
                              const std::vector<PolicyCase>& cases) {
  for (const PolicyCase& c : cases) {
    InputPolicyHarness h(handler_name, num_inputs);
    c.feed(h);
    EXPECT_EQ(h.Run(), c.invocations) << c.name;
    EXPECT_THAT(h.errors(), ::testing::IsEmpty()) << c.name;
  }
}

}  // namespace testing
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_STREAM_HANDLER_INPUT_POLICY_HARNESS_H_
