#include "korvel/framework/scheduler_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/logging.h"
#include "korvel/framework/calculator_node.h"
#include "korvel/framework/tool/status_util.h"
#include "thread/thread_pool.h"
#include "util/callback/callback.h"
#include "thread/executor.h"
#include "thread/spare_cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace korvel {
namespace internal {
namespace {

// What the calling thread keeps to run itself. All null and empty outside
// the framework's code.
struct KeptWork {
  // The queue whose task the thread runs; tasks it hands out are kept.
  SchedulerQueue* running_queue = nullptr;
  // The queue whose item the thread runs; items made ready meanwhile are
  // kept in `items` and queued when the item ends.
  SchedulerQueue* item_queue = nullptr;
  int tasks = 0;
  std::vector<SchedulerQueue::Item> items;
  // Tasks of `running_queue` lent to the watch of the thread's pool and not
  // taken back yet.
  int lent = 0;
};
thread_local KeptWork kept;

// Searching: how many workers of one queue may search at once, for how long,
// and how the word of searchers and offers counts them.
constexpr uint64_t kMaxSearchers = 1;
constexpr absl::Duration kSearchTime = absl::Microseconds(20);
constexpr uint64_t kOneSearcher = uint64_t{1} << 32;
constexpr uint64_t kOffersMask = kOneSearcher - 1;

// An open item, or the top of a queue that does not run: no item is run
// before it without the queue.
constexpr uint64_t kUnbeatable = ~uint64_t{0};

// A search that finds nothing costs its whole time: after this many in a row,
// only one in kProbeEvery workers that run out of work searches, until a
// search finds work again.
constexpr uint32_t kFutileSearches = 3;
constexpr uint32_t kProbeEvery = 16;

uint64_t Searchers(uint64_t word) { return word >> 32; }
uint64_t Offers(uint64_t word) { return word & kOffersMask; }

// A cheap clock for telling long invocations from short ones: the
// processor's time-stamp counter where there is one, converted at the rate it
// has run since the program was loaded.
constexpr int64_t kLongRunNanos = 1000000;

int64_t MonotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<int64_t>(__rdtsc());
#else
  return MonotonicNanos();
#endif
}

struct ClockOrigin {
  int64_t ticks = Ticks();
  int64_t nanos = MonotonicNanos();
};
const ClockOrigin clock_origin;

// Ticks() per nanosecond since the program was loaded: 0 for the first
// millisecond, then measured on each call until the rate has been measured
// over a tenth of a second, and kept from then on.
double TicksPerNano() {
  static std::atomic<double> kept_rate{0};
  const double kept = kept_rate.load(std::memory_order_relaxed);
  if (kept > 0) return kept;
  const int64_t nanos = MonotonicNanos() - clock_origin.nanos;
  if (nanos < kLongRunNanos) return 0;
  const double rate = static_cast<double>(Ticks() - clock_origin.ticks) / nanos;
  if (nanos >= 100 * kLongRunNanos) {
    kept_rate.store(rate, std::memory_order_relaxed);
  }
  return rate;
}

// True when `ticks` of Ticks() last at least `limit` nanoseconds. False
// until the rate has been measured over a millisecond.
bool LastsAtLeast(int64_t ticks, int64_t limit) {
  const double ticks_per_nano = TicksPerNano();
  return ticks_per_nano > 0 && ticks >= ticks_per_nano * limit;
}

bool IsLongRun(int64_t ticks) { return LastsAtLeast(ticks, kLongRunNanos); }

// True when `pool` keeps watch and every item of `items` but those of `node`
// invokes a node whose calls are quick: this worker can run them while it
// lends the rest of its work to the watch, waking nobody.
bool QuickUnderWatch(const ::ThreadPool& pool,
                     const std::vector<SchedulerQueue::Item>& items,
                     const CalculatorNode* node) {
  return pool.watched() &&
         std::all_of(items.begin(), items.end(),
                     [node](const SchedulerQueue::Item& item) {
                       return item.Node() == node ||
                              (!item.IsOpenNode() &&
                               item.Node()->CallsAreQuick());
                     });
}

}  // namespace

SchedulerQueue::Item::Item(CalculatorNode* node, CalculatorContext* cc)
    : source_process_order_(0), node_(node), cc_(cc) {
  CHECK(node);
  CHECK(cc);
  is_source_ = node->IsSource();
  id_ = node->Id();
  if (is_source_) {
    layer_ = node->source_layer();
    source_process_order_ = node->SourceProcessOrder(cc);
  }
}

SchedulerQueue::Item::Item(CalculatorNode* node)
    : source_process_order_(0), node_(node), cc_(nullptr) {
  CHECK(node);
  is_source_ = node->IsSource();
  id_ = node->Id();
  if (is_source_) {
    layer_ = node->source_layer();
    source_process_order_ = Timestamp::Unstarted();
  }
  is_open_node_ = true;
}

uint64_t SchedulerQueue::Item::DirectRank() const {
  if (is_open_node_) return kUnbeatable;
  if (is_source_) return 1;
  return 2 + static_cast<uint64_t>(id_ + 1);
}

bool SchedulerQueue::Item::operator<(const Item& that) const {
  if (that.is_open_node_) {
    if (!is_open_node_) return true;
    return id_ > that.id_;
  }
  if (is_open_node_) return false;
  if (is_source_ != that.is_source_) return is_source_;
  if (!is_source_) return id_ < that.id_;
  if (layer_ != that.layer_) return that.layer_ < layer_;
  if (source_process_order_ != that.source_process_order_) {
    return that.source_process_order_ < source_process_order_;
  }
  return that.id_ < id_;
}

void SchedulerQueue::SetRunning(bool running) {
  std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
  running_count_ += running ? 1 : -1;
  PublishTopRank();
}

void SchedulerQueue::PublishTopRank() {
  uint64_t rank;
  if (running_count_ <= 0) {
    rank = kUnbeatable;
  } else if (queue_.empty()) {
    rank = 0;
  } else {
    rank = queue_.top().DirectRank();
  }
  top_rank_.store(rank, std::memory_order_relaxed);
}

void SchedulerQueue::AddNodeForOpen(CalculatorNode* node) {
  if (shared_->has_error) return;
  AddItemToQueue(Item(node));
}

void SchedulerQueue::AddNode(CalculatorNode* node, CalculatorContext* cc) {
  if (shared_->has_error) return;
  if (!node->TryToBeginScheduling()) {
    // Only a source can be asked again while its invocation is in flight.
    CHECK(node->IsSource()) << node->DebugName();
    return;
  }
  AddItemToQueue(Item(node, cc));
}

bool SchedulerQueue::IsIdle() const {
  VLOG(3) << "Scheduler queue empty: " << queue_.empty()
          << ", # of pending tasks: " << num_pending_tasks_;
  return queue_.empty() && num_pending_tasks_ == 0;
}

int SchedulerQueue::TakeTasksToSubmit() {
  if (running_count_ <= 0) return 0;
  const int count = num_tasks_to_add_;
  num_pending_tasks_ += count;
  num_tasks_to_add_ = 0;
  return count;
}

SchedulerQueue::SchedulerQueue(SchedulerShared* shared)
    : lent_task_(NewPermanentCallback(this, &SchedulerQueue::RunNextTask)),
      shared_(shared) {}

SchedulerQueue::~SchedulerQueue() {
  closing_.store(true, std::memory_order_relaxed);
  while (Searchers(search_.load(std::memory_order_acquire)) != 0) {
    std::this_thread::yield();
  }
}

void SchedulerQueue::SubmitTasks(int count) {
  if (kept.running_queue == this) {
    kept.tasks += count;
    return;
  }
  HandOutTasks(count);
}

void SchedulerQueue::HandOutTasks(int count, ::ThreadPool* pool) {
  if (count <= 0) return;
  count -= OfferToSearchers(count);
  if (pool != nullptr) count -= LendToWatch(count, pool);
  for (int i = 0; i < count; ++i) executor_->AddTask(this);
}

int SchedulerQueue::OfferToSearchers(int count) {
  uint64_t word = search_.load(std::memory_order_relaxed);
  for (;;) {
    const uint64_t open = Searchers(word) - Offers(word);
    const int offered =
        static_cast<int>(std::min<uint64_t>(open, static_cast<uint64_t>(count)));
    if (offered == 0) return 0;
    if (search_.compare_exchange_weak(word, word + offered,
                                      std::memory_order_acq_rel)) {
      return offered;
    }
  }
}

bool SchedulerQueue::Search() {
  // Only a pool's worker searches (any other thread has work of its own),
  // and only while its pool has nothing else queued.
  const thread::Executor* pool = *thread::Executor::CurrentExecutorPointerInternal();
  if (pool == nullptr || !SearchPaysOff() ||
      !thread::SpareCpuForSpinning()) {
    return false;
  }
  uint64_t word = search_.load(std::memory_order_relaxed);
  do {
    if (Searchers(word) >= kMaxSearchers ||
        closing_.load(std::memory_order_relaxed)) {
      return false;
    }
  } while (!search_.compare_exchange_weak(word, word + kOneSearcher,
                                          std::memory_order_acq_rel));
  const absl::Time deadline = absl::Now() + kSearchTime;
  for (int spins = 1;; ++spins) {
    word = search_.load(std::memory_order_acquire);
    const bool offered = Offers(word) != 0;
    if (offered || closing_.load(std::memory_order_relaxed) ||
        pool->num_pending_closures() > 0 ||
        (spins % 16 == 0 &&
         (absl::Now() > deadline || !thread::SpareCpuForSpinning()))) {
      // Take an offer, or leave when there is none.
      if (search_.compare_exchange_weak(
              word, word - kOneSearcher - (offered ? 1 : 0),
              std::memory_order_acq_rel)) {
        RecordSearch(offered || pool->num_pending_closures() > 0);
        return offered;
      }
      continue;
    }
    if (spins % 16 == 0) {
      // Let the threads that make work run on a busy machine.
      std::this_thread::yield();
    } else {
      thread::SpinPause();
    }
  }
}

bool SchedulerQueue::SearchPaysOff() {
  if (futile_searches_.load(std::memory_order_relaxed) < kFutileSearches) {
    return true;
  }
  return idle_turns_.fetch_add(1, std::memory_order_relaxed) % kProbeEvery ==
         0;
}

void SchedulerQueue::RecordSearch(bool found_work) {
  const uint32_t futile = futile_searches_.load(std::memory_order_relaxed);
  futile_searches_.store(found_work ? 0 : std::min(futile + 1, kFutileSearches),
                         std::memory_order_relaxed);
}

SchedulerQueue::OutsideCodeScope::OutsideCodeScope(bool expect_quick)
    : running_queue_(kept.running_queue),
      item_queue_(kept.item_queue),
      start_(Ticks()) {
  if (running_queue_ == nullptr) return;
  KeptWork& work = kept;
  if (!expect_quick) running_queue_->TakeBackLentTasks();
  if (work.tasks != 0 || !work.items.empty()) {
    running_queue_->HandOffKeptWork(expect_quick ? ::ThreadPool::Current()
                                                 : nullptr);
  }
  work.running_queue = nullptr;
  work.item_queue = nullptr;
}

SchedulerQueue::OutsideCodeScope::~OutsideCodeScope() {
  kept.running_queue = running_queue_;
  kept.item_queue = item_queue_;
}

bool SchedulerQueue::OutsideCodeScope::Quick() const {
  return !IsLongRun(Ticks() - start_);
}

void SchedulerQueue::HandOffKeptWork(::ThreadPool* pool) {
  int count = kept.tasks;
  kept.tasks = 0;
  if (!kept.items.empty()) {
    std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
    count += QueueKeptItemsLocked();
  }
  HandOutTasks(count, pool);
}

int SchedulerQueue::LendToWatch(int count, ::ThreadPool* pool) {
  int lent_count = 0;
  if (!pool->watched()) return 0;
  while (lent_count < count && pool->AddIfWatched(lent_task_.get())) {
    ++lent_count;
  }
  kept.lent += lent_count;
  return lent_count;
}

void SchedulerQueue::TakeBackLentTasks() {
  if (kept.lent == 0) return;
  ::ThreadPool* pool = ::ThreadPool::Current();
  // Lent tasks of one queue are alike: when one take-back fails, none is left
  // in the pool (workers took them to run, or other lenders took them back).
  while (kept.lent > 0 && pool->TakeBack(lent_task_.get())) {
    --kept.lent;
    ++kept.tasks;
  }
  kept.lent = 0;
}

void SchedulerQueue::SubmitWaitingTasksToExecutor() {
  int count;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
    count = TakeTasksToSubmit();
  }
  SubmitTasks(count);
}

void SchedulerQueue::AddItemToQueue(Item&& item) {
  if (kept.item_queue == this) {
    // The queue stays busy until the running item ends, which queues this.
    kept.items.push_back(std::move(item));
    return;
  }
  const CalculatorNode* node = item.Node();
  bool was_idle;
  int count;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
    was_idle = IsIdle();
    queue_.push(std::move(item));
    PublishTopRank();
    ++num_tasks_to_add_;
    VLOG(4) << node->DebugName() << " was added to the scheduler queue.";
    count = TakeTasksToSubmit();
  }
  if (was_idle && idle_callback_) idle_callback_(false);
  SubmitTasks(count);
}

int SchedulerQueue::QueueKeptItemsLocked() {
  for (Item& item : kept.items) {
    VLOG(4) << item.Node()->DebugName() << " was added to the scheduler queue.";
    queue_.push(std::move(item));
  }
  num_tasks_to_add_ += kept.items.size();
  kept.items.clear();
  PublishTopRank();
  return TakeTasksToSubmit();
}

void SchedulerQueue::RunNextTask() {
  // Nested calls (an executor that runs tasks inline) keep their own work.
  KeptWork outer{kept.running_queue, kept.item_queue, kept.tasks, {},
                 kept.lent};
  if (!kept.items.empty()) outer.items.swap(kept.items);
  kept.running_queue = this;
  kept.tasks = 0;
  kept.lent = 0;
  Popped item;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
    item = PopBestItemLocked();
  }
  for (;;) {
    kept.item_queue = this;
    const int64_t start = Ticks();
    RunItem(item);
    kept.item_queue = nullptr;
    if (kept.tasks == 0 && kept.lent == 0 && kept.items.size() > 1 &&
        KeepNextInvocationOfLongNode(item, Ticks() - start)) {
      continue;
    }
    if (kept.tasks == 0 && kept.items.size() == 1 &&
        kept.items.front().DirectRank() >
            top_rank_.load(std::memory_order_relaxed)) {
      // The run made one item ready, and it runs before everything queued:
      // it takes over this task without entering the queue.
      item = TakeOnlyKeptItem();
      continue;
    }
    TakeBackLentTasks();
    bool is_idle;
    {
      // The items the run made ready enter the queue, and the next one is
      // picked, in the section that ends this task.
      std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
      --num_pending_tasks_;
      if (!kept.items.empty()) kept.tasks += QueueKeptItemsLocked();
      if (kept.tasks > 0) {
        --kept.tasks;
        item = PopBestItemLocked();
        continue;
      }
      is_idle = IsIdle();
    }
    if (is_idle && idle_callback_) idle_callback_(true);
    // The idle callback may have made sources ready on this thread.
    if (kept.tasks > 0) {
      --kept.tasks;
    } else if (!Search()) {
      break;
    }
    std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
    item = PopBestItemLocked();
  }
  kept.running_queue = outer.running_queue;
  kept.item_queue = outer.item_queue;
  kept.tasks = outer.tasks;
  kept.lent = outer.lent;
  if (!outer.items.empty()) kept.items.swap(outer.items);
}

bool SchedulerQueue::KeepNextInvocationOfLongNode(Popped& item,
                                                  int64_t ticks) {
  if (item.is_open_node || item.node->IsSource()) return false;
  const auto next = std::find_if(
      kept.items.begin(), kept.items.end(),
      [&item](const Item& kept_item) { return kept_item.Node() == item.node; });
  if (next == kept.items.end() || !IsLongRun(ticks)) return false;
  const ::ThreadPool* pool = ::ThreadPool::Current();
  if (pool != nullptr && QuickUnderWatch(*pool, kept.items, item.node)) {
    return false;
  }
  // Another worker must be ready for the other items: a searcher with no
  // offer yet, or an idle worker of this pool.
  const uint64_t word = search_.load(std::memory_order_relaxed);
  if (Searchers(word) == Offers(word) &&
      (pool == nullptr || pool->idle_workers() == 0)) {
    return false;
  }
  VLOG(4) << next->Node()->DebugName() << " was added to the scheduler queue.";
  const Popped popped = ToRun(*next);
  kept.items.erase(next);
  int count;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
    count = QueueKeptItemsLocked();
  }
  HandOutTasks(count);
  item = popped;
  return true;
}

SchedulerQueue::Popped SchedulerQueue::PopBestItemLocked() {
  CHECK(!queue_.empty())
      << "Called RunNextTask when the queue is empty. This should not "
         "happen.";
  const Popped popped = ToRun(queue_.top());
  queue_.pop();
  PublishTopRank();
  return popped;
}

SchedulerQueue::Popped SchedulerQueue::TakeOnlyKeptItem() {
  VLOG(4) << kept.items.front().Node()->DebugName()
          << " was added to the scheduler queue.";
  const Popped popped = ToRun(kept.items.front());
  kept.items.clear();
  return popped;
}

SchedulerQueue::Popped SchedulerQueue::ToRun(const Item& item) {
  const Popped popped{item.Node(), item.Context(), item.IsOpenNode()};
  CHECK(!popped.node->Closed())
      << "Scheduled a node that was closed. This should not happen.";
  return popped;
}

void SchedulerQueue::RunItem(const Popped& item) {
  if (item.is_open_node) {
    OpenCalculatorNode(item.node);
  } else {
    RunCalculatorNode(item.node, item.cc);
  }
}

void SchedulerQueue::OpenCalculatorNode(CalculatorNode* node) {
  VLOG(3) << "Opening " << node->DebugName();
  const absl::Status result = node->OpenNode();
  if (!result.ok()) {
    VLOG(3) << node->DebugName() << " had an error!";
    shared_->error_callback(result);
    return;
  }
  node->NodeOpened();
}

void SchedulerQueue::RunCalculatorNode(CalculatorNode* node,
                                       CalculatorContext* cc) {
  // Checked once: the lines of this function are at levels 3 and 4.
  const bool verbose = VLOG_IS_ON(3);
  if (verbose) VLOG(3) << "Running " << node->DebugName();
  if (shared_->stopping && node->IsSource()) {
    VLOG(4) << "Closing " << node->DebugName() << " due to StatusStop().";
    const absl::Status result =
        node->CloseNode(absl::OkStatus(), /*graph_run_ended=*/false);
    if (!result.ok()) {
      VLOG(3) << node->DebugName()
              << " had an error while closing due to StatusStop()!";
      shared_->error_callback(result);
    }
  } else {
    const absl::Status result = node->ProcessNode(cc);
    if (!result.ok() && tool::IsStatusStop(result)) {
      // Sources handle their own stop inside ProcessNode.
      CHECK(!node->IsSource());
      shared_->stopping = true;
    } else if (!result.ok()) {
      VLOG(3) << node->DebugName() << " had an error!";
      shared_->error_callback(result);
    }
  }
  if (verbose) VLOG(4) << "Done running " << node->DebugName();
  node->EndScheduling();
}

void SchedulerQueue::Reset() {
  std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
  running_count_ = 0;
  num_pending_tasks_ = 0;
  num_tasks_to_add_ = 0;
  PublishTopRank();
}

void SchedulerQueue::CleanupAfterRun() {
  bool was_idle;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
    was_idle = IsIdle();
    CHECK_EQ(num_pending_tasks_, 0);
    CHECK_EQ(num_tasks_to_add_, static_cast<int>(queue_.size()));
    num_tasks_to_add_ = 0;
    while (!queue_.empty()) queue_.pop();
    PublishTopRank();
  }
  if (!was_idle && idle_callback_) idle_callback_(true);
}

}  // namespace internal
}  // namespace korvel
