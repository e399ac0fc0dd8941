#ifndef KORVEL_FRAMEWORK_COUNTER_H_
#define KORVEL_FRAMEWORK_COUNTER_H_

#include <cstdint>

namespace korvel {

// A named integer tally. Counters are owned by the CounterFactory that made
// them; every operation may be called from any thread.
class Counter {
 public:
  Counter() = default;
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;
  virtual ~Counter() = default;

  virtual void Increment() = 0;
  virtual void IncrementBy(int amount) = 0;
  virtual int64_t Get() = 0;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_COUNTER_H_
