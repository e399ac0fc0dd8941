// Thread pool against a plain queue of the same width (std::thread workers
// around one std::mutex + std::condition_variable deque): throughput of small
// closures and schedule-to-run latency. Prints the pool/plain time ratio of
// each pair after the run (of the medians with --benchmark_repetitions).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "benchmark/benchmark.h"
#include "thread/thread_pool.h"

namespace {

// Both executors get this many workers, so each ratio compares executors of equal width.
constexpr int kWidth = 4;
constexpr int kBatch = 1000;

// The baseline executor: FIFO order, one mutex guarding the deque and the stop flag, and every
// worker waiting on one condition variable.
class PlainQueue {
 public:
  // Workers start in the constructor body, after every member is built, because each worker
  // captures this and reads mu_, cv_ and items_.
  explicit PlainQueue(int width) {
    for (int i = 0; i < width; ++i) workers_.emplace_back([this] { Loop(); });
  }
  // stop_ is set under the lock so a worker between its predicate check and its wait cannot miss
  // it; the joins finish before any member is destroyed.
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }
  void Schedule(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      items_.push_back(std::move(fn));
    }
    // Notified after the lock is released, so the woken worker does not immediately block on mu_.
    cv_.notify_one();
  }

 private:
  // Returns only when stopped and empty, so closures queued before destruction still run. Each
  // closure runs outside the lock, so other workers can dequeue meanwhile.
  void Loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return stop_ || !items_.empty(); });
        if (items_.empty()) return;
        fn = std::move(items_.front());
        items_.pop_front();
      }
      fn();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> items_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

struct PoolAdapter {
  PoolAdapter() : pool("bench", kWidth) { pool.StartWorkers(); }
  void Schedule(std::function<void()> fn) { pool.Schedule(std::move(fn)); }
  ThreadPool pool;
};

struct PlainAdapter {
  PlainAdapter() : queue(kWidth) {}
  void Schedule(std::function<void()> fn) { queue.Schedule(std::move(fn)); }
  PlainQueue queue;
};

// The executor is built before timing starts. Each iteration schedules kBatch closures and waits
// for the one that takes remaining from 1 to 0 (the 1000th decrement). The Notification is fresh
// each iteration because it can be notified only once.
template <typename Executor>
void BM_Throughput(benchmark::State& state) {
  Executor executor;
  std::atomic<int> remaining{0};
  for (auto _ : state) {
    remaining.store(kBatch, std::memory_order_relaxed);
    absl::Notification done;
    for (int i = 0; i < kBatch; ++i) {
      executor.Schedule([&] {
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          done.Notify();
        }
      });
    }
    done.WaitForNotification();
  }
  // Reported as closures per second.
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// One closure per iteration, spun on by the caller: this measures the time from Schedule until a
// worker has run the closure and the spin has seen it.
template <typename Executor>
void BM_Latency(benchmark::State& state) {
  Executor executor;
  for (auto _ : state) {
    std::atomic<bool> ran{false};
    executor.Schedule([&ran] { ran.store(true, std::memory_order_release); });
    while (!ran.load(std::memory_order_acquire)) {
    }
  }
}

// Real time is used because the work runs on other threads; it also adds the /real_time suffix
// that PrintRatios looks each case up by.
BENCHMARK_TEMPLATE(BM_Throughput, PoolAdapter)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, PlainAdapter)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, PoolAdapter)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, PlainAdapter)->UseRealTime();

// Console output plus the real time of each case, for the ratios: with
// --benchmark_repetitions the median stands for the case.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // emplace keeps the first iteration run under a name, but a median aggregate overwrites it. With
  // repetitions the median therefore wins, and other aggregates are ignored.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        times_.emplace(run.run_name.str(), run.GetAdjustedRealTime());
      } else if (run.aggregate_name == "median") {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
  }
  void PrintRatios() const {
    for (const char* name : {"BM_Throughput", "BM_Latency"}) {
      const std::string pool = std::string(name) + "<PoolAdapter>/real_time";
      const std::string plain = std::string(name) + "<PlainAdapter>/real_time";
      auto p = times_.find(pool), q = times_.find(plain);
      // Skips a pair when either case did not run (for example under --benchmark_filter) or when
      // the plain time is zero. A ratio above 1 means the pool was slower.
      if (p == times_.end() || q == times_.end() || q->second == 0) continue;
      std::printf("%s: ThreadPool / plain queue = %.3f\n", name,
                  p->second / q->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Initialize consumes the benchmark flags; the ratios print after every selected case has run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
