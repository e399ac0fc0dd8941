/*
 * Supplies the only receiver this library has: a process-wide receiver whose events ignore End and
 * Hang, and which never asks to disable acceleration.
 */
#include "intelligence/mobile_acceleration/support_library/analytics.h"

namespace acceleration {
namespace {

class NoOpEvent : public StartedEvent {
 public:
  void End(const EventResults&) override {}
  void Hang(bool, int) override {}
};

class NoOpReceiver : public AnalyticsReceiver {
 public:
  std::unique_ptr<StartedEvent> Start(const Acceleration&,
                                      const EventParameters&) override {
    return std::make_unique<NoOpEvent>();
  }
  bool ShouldDisableDueToCrashes(const Acceleration&) override { return false; }
};

}  // namespace

AnalyticsReceiver* AnalyticsReceiver::GetReceiver(absl::string_view) {
  // Created once on first call and never deleted. The namespace is ignored, so every caller shares
  // this one receiver.
  static AnalyticsReceiver* const receiver = new NoOpReceiver;
  return receiver;
}

}  // namespace acceleration
