/*
 * Implements the in-memory counter factory. BasicCounterFactory forwards each name to a
 * CounterSet, which creates a mutex-guarded BasicCounter at zero on first lookup and keeps owning
 * it while handing out a raw pointer.
 */
#include "korvel/framework/counter_factory.h"

#include <utility>

namespace korvel {
namespace {

class BasicCounter : public Counter {
 public:
  void Increment() override {
    absl::WriterMutexLock lock(&mu_);
    ++value_;
  }
  void IncrementBy(int amount) override {
    absl::WriterMutexLock lock(&mu_);
    value_ += amount;
  }
  int64_t Get() override {
    absl::ReaderMutexLock lock(&mu_);
    return value_;
  }

 private:
  absl::Mutex mu_;
  int64_t value_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace

CounterSet::~CounterSet() {
  std::map<std::string, std::unique_ptr<Counter>> released;
  {
    absl::MutexLock lock(&mu_);
    released.swap(counters_);
  }
}

Counter* CounterSet::Get(const std::string& name) {
  absl::MutexLock lock(&mu_);
  // operator[] inserts an empty pointer for a new name. Map nodes never move and entries are only
  // removed at destruction, so returned pointers stay valid.
  std::unique_ptr<Counter>& counter = counters_[name];
  if (counter == nullptr) counter = std::make_unique<BasicCounter>();
  return counter.get();
}

Counter* BasicCounterFactory::GetCounter(const std::string& name) {
  return counter_set_.Get(name);
}

}  // namespace korvel
