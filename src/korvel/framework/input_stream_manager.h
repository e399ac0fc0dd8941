#ifndef KORVEL_FRAMEWORK_INPUT_STREAM_MANAGER_H_
#define KORVEL_FRAMEWORK_INPUT_STREAM_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/timestamp.h"
#include "thread/adaptive_mutex.h"

namespace korvel {

// The receiving end of one stream: the packets delivered to a node input and
// not yet consumed, in timestamp order, and the bound below which nothing can
// arrive any more. An optional queue limit reports its full / not-full edges
// through two callbacks (used for throttling).
//
// Thread-safe: producers add from any thread while the node's scheduling
// loop pops. Every operation takes the manager's own mutex, except
// MinTimestampOrBound, which reads a copy published under it; callbacks run
// after it is released, so they may call back into the manager.
class InputStreamManager {
 public:
  // Called with the manager and the address of its "last reported full"
  // flag, which the callback may read and write.
  using QueueSizeCallback = std::function<void(InputStreamManager*, bool*)>;

  InputStreamManager() = default;
  InputStreamManager(const InputStreamManager&) = delete;
  InputStreamManager& operator=(const InputStreamManager&) = delete;

  // Stores name, type (not owned) and back-edge flag, then PrepareForRun().
  absl::Status Initialize(const std::string& name,
                          const PacketType* packet_type, bool back_edge);
  // Empties the queue and resets bound, header and closed flag for a new
  // run. The limit, the callbacks and the timestamp mode stay.
  void PrepareForRun() ABSL_LOCKS_EXCLUDED(stream_mutex_);

  const std::string& Name() const { return name_; }
  bool BackEdge() const { return back_edge_; }
  const Packet& Header() const { return header_; }

  // Stores a header; a header with a timestamp is refused.
  absl::Status SetHeader(const Packet& header);

  // A copy of the oldest queued packet, or an empty packet.
  Packet QueueHead() const ABSL_LOCKS_EXCLUDED(stream_mutex_);

  // Validates and queues `packets` in order. On the first bad packet returns
  // its error; packets accepted before it stay queued. A closed stream drops
  // everything and returns OK. `notify` becomes true when the queue went
  // from empty to non-empty.
  absl::Status AddPackets(const std::list<Packet>& packets, bool* notify)
      ABSL_LOCKS_EXCLUDED(stream_mutex_);
  // The same, moving each packet out of `packets`.
  absl::Status MovePackets(std::list<Packet>* packets, bool* notify)
      ABSL_LOCKS_EXCLUDED(stream_mutex_);

  // Raises the bound. With timestamps enabled a lower bound is an error.
  // `notify` becomes true when a raised bound meets an empty queue.
  absl::Status SetNextTimestampBound(Timestamp bound, bool* notify)
      ABSL_LOCKS_EXCLUDED(stream_mutex_);

  // Accept packets in any timestamp order (call before a run).
  void DisableTimestamps() { enable_timestamps_ = false; }

  // Finishes the stream: bound Done; queued packets stay.
  void Close() ABSL_LOCKS_EXCLUDED(stream_mutex_);
  bool IsClosed() const ABSL_LOCKS_EXCLUDED(stream_mutex_);

  // The head packet's timestamp, or the bound when the queue is empty.
  // `is_empty`, when given, receives whether the queue is empty.
  Timestamp MinTimestampOrBound(bool* is_empty) const
      ABSL_LOCKS_EXCLUDED(stream_mutex_);

  // Takes the packet at `timestamp`, discarding older ones (counted in
  // `num_packets_dropped`); an empty packet carrying the bound when none is
  // at `timestamp`. Requires timestamps enabled and non-decreasing calls.
  Packet PopPacketAtTimestamp(Timestamp timestamp, int* num_packets_dropped,
                              bool* stream_is_done)
      ABSL_LOCKS_EXCLUDED(stream_mutex_);
  // Takes the oldest packet whatever its timestamp; requires timestamps
  // disabled.
  Packet PopQueueHead(bool* stream_is_done) ABSL_LOCKS_EXCLUDED(stream_mutex_);

  int QueueSize() const ABSL_LOCKS_EXCLUDED(stream_mutex_);
  // -1 means unlimited. Fires the callbacks when fullness changes.
  void SetMaxQueueSize(int max_queue_size) ABSL_LOCKS_EXCLUDED(stream_mutex_);
  bool IsFull() const ABSL_LOCKS_EXCLUDED(stream_mutex_);

  // The oldest of the `n` newest packets' timestamp; Unset when empty.
  Timestamp GetMinTimestampAmongNLatest(int n) const
      ABSL_LOCKS_EXCLUDED(stream_mutex_);
  // Drops queued packets below `timestamp`.
  void ErasePacketsEarlierThan(Timestamp timestamp)
      ABSL_LOCKS_EXCLUDED(stream_mutex_);

  // Stores both callbacks (call before a run).
  void SetQueueSizeCallbacks(QueueSizeCallback becomes_full,
                             QueueSizeCallback becomes_not_full);

 private:
  template <typename Container>
  absl::Status AddOrMovePacketsInternal(Container& packets, bool* notify)
      ABSL_LOCKS_EXCLUDED(stream_mutex_);
  bool IsFullLocked(int max_queue_size) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(stream_mutex_);
  // Publishes the queue head's timestamp (or the bound) for
  // MinTimestampOrBound; called at the end of every section that changes them.
  void PublishMinLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(stream_mutex_);
  // Fires becomes-not-full when the stream was full and no longer is.
  void NotifyIfBecameNotFull(bool was_full, bool is_full);

  mutable thread::AdaptiveMutex stream_mutex_;
  std::deque<Packet> queue_ ABSL_GUARDED_BY(stream_mutex_);
  int64_t num_packets_added_ ABSL_GUARDED_BY(stream_mutex_) = 0;
  Timestamp next_timestamp_bound_ ABSL_GUARDED_BY(stream_mutex_) =
      Timestamp::Unset();
  Timestamp last_select_timestamp_ ABSL_GUARDED_BY(stream_mutex_) =
      Timestamp::Unset();
  bool closed_ ABSL_GUARDED_BY(stream_mutex_) = false;
  // MinTimestampOrBound's answer behind a sequence count that is odd while
  // the writer, holding the mutex, changes it.
  std::atomic<uint32_t> min_sequence_{0};
  std::atomic<Timestamp> min_timestamp_{Timestamp::Unset()};
  std::atomic<bool> min_is_empty_{true};
  bool enable_timestamps_ = true;
  std::string name_;
  const PacketType* packet_type_ = nullptr;
  bool back_edge_ = false;
  Packet header_;
  int max_queue_size_ ABSL_GUARDED_BY(stream_mutex_) = -1;
  QueueSizeCallback becomes_full_callback_;
  QueueSizeCallback becomes_not_full_callback_;
  bool last_reported_stream_full_ = false;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_INPUT_STREAM_MANAGER_H_
