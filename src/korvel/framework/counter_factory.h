#ifndef KORVEL_FRAMEWORK_COUNTER_FACTORY_H_
#define KORVEL_FRAMEWORK_COUNTER_FACTORY_H_

#include <map>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "korvel/framework/counter.h"

namespace korvel {

// Makes counters by name. The factory keeps ownership of what it returns;
// counters live as long as the factory.
class CounterFactory {
 public:
  virtual ~CounterFactory() = default;
  // Returns the counter called `name`, making it (at 0) on first use.
  virtual Counter* GetCounter(const std::string& name) = 0;
};

// A mutex-guarded map from name to counter. Thread-safe.
class CounterSet {
 public:
  CounterSet() = default;
  CounterSet(const CounterSet&) = delete;
  CounterSet& operator=(const CounterSet&) = delete;
  // Releases all counters; they are destroyed after the mutex is released.
  ~CounterSet();

  // The counter called `name`, created at 0 when absent.
  Counter* Get(const std::string& name);

 private:
  absl::Mutex mu_;
  std::map<std::string, std::unique_ptr<Counter>> counters_ ABSL_GUARDED_BY(mu_);
};

// The graph's counter factory: plain in-memory counters.
class BasicCounterFactory : public CounterFactory {
 public:
  Counter* GetCounter(const std::string& name) override;

 private:
  CounterSet counter_set_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_COUNTER_FACTORY_H_
