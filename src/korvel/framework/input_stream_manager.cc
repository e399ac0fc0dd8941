/*
 * Holds one node input's packet queue and timestamp bound behind a mutex, accepting packets and
 * bounds from producers and releasing them to the consumer either by timestamp or in queue order.
 * Every call that changes the queue or the bound republishes the lowest queued timestamp (or the
 * bound when the queue is empty) through a sequence-counted snapshot, so MinTimestampOrBound can
 * read it without taking the lock. Full and not-full callbacks fire only on transitions of the
 * queue against the maximum size, and always after the lock is released. Initialize must run
 * before use; it resets the stream through PrepareForRun.
 */
#include "korvel/framework/input_stream_manager.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "absl/cleanup/cleanup.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace korvel {
namespace {

// A maximum of -1 means the queue is never full; otherwise it is full once its size reaches the
// maximum, e.g. a maximum of 2 with 2 queued packets.
bool IsFullAt(int max_queue_size, size_t queue_size) {
  return max_queue_size != -1 &&
         queue_size >= static_cast<size_t>(static_cast<unsigned>(max_queue_size));
}

}  // namespace

absl::Status InputStreamManager::Initialize(const std::string& name,
                                            const PacketType* packet_type,
                                            bool back_edge) {
  name_ = name;
  packet_type_ = packet_type;
  back_edge_ = back_edge;
  // Resets the queue and bound so that a freshly initialized stream matches the state at the start
  // of a run.
  PrepareForRun();
  return absl::OkStatus();
}

void InputStreamManager::PrepareForRun() {
  std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
  // The cleanup runs after the resets below, so readers of the lock-free snapshot see the
  // PreStream bound of an empty queue.
  absl::Cleanup publish = [this] { PublishMinLocked(); };
  queue_.clear();
  num_packets_added_ = 0;
  next_timestamp_bound_ = Timestamp::PreStream();
  last_select_timestamp_ = Timestamp::Unstarted();
  closed_ = false;
  last_reported_stream_full_ = false;
  header_ = Packet();
}

absl::Status InputStreamManager::SetHeader(const Packet& header) {
  if (header.Timestamp() != Timestamp::Unset()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Headers must not have a timestamp.  Stream: \"", name_,
                     "\"."));
  }
  header_ = header;
  return absl::OkStatus();
}

Packet InputStreamManager::QueueHead() const {
  std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
  if (queue_.empty()) return Packet();
  return queue_.front();
}

bool InputStreamManager::IsFullLocked(int max_queue_size) const {
  return IsFullAt(max_queue_size, queue_.size());
}

absl::Status InputStreamManager::AddPackets(const std::list<Packet>& packets,
                                            bool* notify) {
  return AddOrMovePacketsInternal(packets, notify);
}

absl::Status InputStreamManager::MovePackets(std::list<Packet>* packets,
                                             bool* notify) {
  return AddOrMovePacketsInternal(*packets, notify);
}

// Container is deduced as const std::list for AddPackets, so packets are copied, and as non-const
// std::list for MovePackets, so packets are moved out of the caller's list.
template <typename Container>
absl::Status InputStreamManager::AddOrMovePacketsInternal(Container& packets,
                                                          bool* notify) {
  *notify = false;
  bool became_full = false;
  bool queue_became_non_empty = false;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
    absl::Cleanup publish = [this] { PublishMinLocked(); };
    // Once closed, packets are dropped silently and no notification is sent.
    if (closed_) return absl::OkStatus();
    const bool was_full = IsFullLocked(max_queue_size_);
    // Computed before insertion because only the empty-to-non-empty transition wakes the consumer.
    queue_became_non_empty = queue_.empty() && !packets.empty();
    const bool verbose = VLOG_IS_ON(3);
    for (auto& packet : packets) {
      absl::Status status = packet_type_->Validate(packet);
      // Returning from inside the loop leaves any earlier packets of the same batch queued; notify
      // stays false and no full callback runs.
      if (!status.ok()) {
        return absl::Status(
            status.code(),
            absl::StrCat(
                "Packet type mismatch on a calculator receiving from stream \"",
                name_, "\": ", status.message()));
      }
      const Timestamp timestamp = packet.Timestamp();
      if (!timestamp.IsAllowedInStream()) {
        return absl::InvalidArgumentError(absl::StrCat(
            "In stream \"", name_,
            "\", timestamp not specified or set to illegal value: ",
            timestamp.DebugString()));
      }
      if (enable_timestamps_) {
        if (timestamp == Timestamp::PostStream() && num_packets_added_ > 0) {
          return absl::InvalidArgumentError(absl::StrCat(
              "In stream \"", name_,
              "\", a packet at Timestamp::PostStream() must be the only "
              "Packet in an InputStream."));
        }
        // The bound rises with each accepted packet, so timestamps must increase strictly: after a
        // packet at 5 the bound is 6, and a second packet at 5 fails here.
        if (timestamp < next_timestamp_bound_) {
          return absl::InvalidArgumentError(absl::StrCat(
              "Packet timestamp mismatch on a calculator receiving from "
              "stream \"",
              name_, "\". Current minimum expected timestamp is ",
              next_timestamp_bound_.DebugString(), " but received ",
              timestamp.DebugString(),
              ". Are you using a custom InputStreamHandler? Note that some "
              "InputStreamHandlers allow timestamps that are not strictly "
              "monotonically increasing. See for example the "
              "ImmediateInputStreamHandler class comment."));
        }
      }
      // Also advances the bound when timestamp checks are disabled, although that bound is then
      // never compared against.
      next_timestamp_bound_ = timestamp.NextAllowedInStream();
      ++num_packets_added_;
      if (verbose) {
        VLOG(3) << "Input stream:" << name_
                << " has added packet at time: " << timestamp;
      }
      if constexpr (std::is_const_v<Container>) {
        queue_.push_back(packet);
      } else {
        queue_.push_back(std::move(packet));
      }
    }
    if (verbose) {
      if (queue_.size() > 1) {
        VLOG(3) << "Queue size greater than 1: stream name: " << name_
                << " queue_size: " << queue_.size();
      }
      VLOG(3) << "Input stream:" << name_
              << " becomes non-empty status:" << queue_became_non_empty
              << " Size: " << queue_.size();
    }
    became_full = !was_full && IsFullLocked(max_queue_size_);
  }
  // Called outside the lock, so the callback may call back into this stream.
  if (became_full && becomes_full_callback_) {
    VLOG(3) << "Queue became full: " << name_;
    becomes_full_callback_(this, &last_reported_stream_full_);
  }
  *notify = queue_became_non_empty;
  return absl::OkStatus();
}

absl::Status InputStreamManager::SetNextTimestampBound(const Timestamp bound,
                                                       bool* notify) {
  *notify = false;
  std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
  absl::Cleanup publish = [this] { PublishMinLocked(); };
  if (closed_) return absl::OkStatus();
  // An equal bound is accepted with no effect; a lower bound is ignored when timestamp checks are
  // disabled.
  if (enable_timestamps_ && bound < next_timestamp_bound_) {
    return absl::UnknownError(absl::StrCat(
        "SetNextTimestampBound must be called with a timestamp greater than "
        "or equal to the current bound. In stream \"",
        name_, "\". Current minimum expected timestamp is ",
        next_timestamp_bound_.DebugString(), " but received ",
        bound.DebugString()));
  }
  if (bound > next_timestamp_bound_) {
    next_timestamp_bound_ = bound;
    VLOG(3) << "Next timestamp bound for input " << name_ << " is "
            << next_timestamp_bound_;
    // A non-empty queue already sets the published minimum by its head, so a higher bound changes
    // nothing the consumer can see.
    if (queue_.empty()) *notify = true;
  }
  return absl::OkStatus();
}

void InputStreamManager::Close() {
  std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
  absl::Cleanup publish = [this] { PublishMinLocked(); };
  // Repeated closes leave the state unchanged.
  if (closed_) return;
  next_timestamp_bound_ = Timestamp::Done();
  last_select_timestamp_ = Timestamp::Done();
  closed_ = true;
}

bool InputStreamManager::IsClosed() const {
  std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
  return closed_;
}

// Must be called with the lock held; the sequence is odd while the two values are written and even
// once they are consistent.
void InputStreamManager::PublishMinLocked() {
  const bool empty = queue_.empty();
  const uint32_t sequence = min_sequence_.load(std::memory_order_relaxed);
  min_sequence_.store(sequence + 1, std::memory_order_relaxed);
  // Release stores: a reader that sees either value also sees the odd count.
  min_timestamp_.store(
      empty ? next_timestamp_bound_ : queue_.front().Timestamp(),
      std::memory_order_release);
  min_is_empty_.store(empty, std::memory_order_release);
  min_sequence_.store(sequence + 2, std::memory_order_release);
}

// Retries until it reads an even sequence that is unchanged after reading both values, so the
// timestamp and the emptiness flag come from the same publication.
Timestamp InputStreamManager::MinTimestampOrBound(bool* is_empty) const {
  for (;;) {
    const uint32_t sequence = min_sequence_.load(std::memory_order_acquire);
    const Timestamp timestamp = min_timestamp_.load(std::memory_order_acquire);
    const bool empty = min_is_empty_.load(std::memory_order_acquire);
    if ((sequence & 1) == 0 &&
        min_sequence_.load(std::memory_order_relaxed) == sequence) {
      if (is_empty != nullptr) *is_empty = empty;
      return timestamp;
    }
  }
}

void InputStreamManager::NotifyIfBecameNotFull(bool was_full, bool is_full) {
  if (was_full && !is_full &&
      becomes_not_full_callback_) {
    VLOG(3) << "Queue became non-full: " << name_;
    becomes_not_full_callback_(this, &last_reported_stream_full_);
  }
}

// Pops every packet up to `timestamp` and returns the one at exactly `timestamp`, or an empty
// packet placed just before what the stream may still bring. The dropped count starts at -1, so
// returning the matching packet counts 0. Example: queue [3, 5], select 4: packet 3 is popped
// (count 0), it does not match, and an empty packet at 4 (just before 5) is returned with a count
// of 1.
Packet InputStreamManager::PopPacketAtTimestamp(Timestamp timestamp,
                                                int* num_packets_dropped,
                                                bool* stream_is_done) {
  CHECK(enable_timestamps_);
  *num_packets_dropped = -1;
  *stream_is_done = false;
  Packet packet;
  bool was_full;
  bool is_full;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
    absl::Cleanup publish = [this] { PublishMinLocked(); };
    // Selections must come in non-decreasing timestamp order.
    CHECK_LE(last_select_timestamp_, timestamp);
    last_select_timestamp_ = timestamp;
    // Selecting at a timestamp promises that nothing at or before it will be accepted later, so
    // the bound moves just past it.
    if (timestamp >= next_timestamp_bound_) {
      next_timestamp_bound_ = timestamp.NextAllowedInStream();
    }
    const bool verbose = VLOG_IS_ON(3);
    if (verbose) {
      VLOG(3) << "Input stream " << name_
              << " selecting at timestamp:" << timestamp.Value()
              << " next timestamp bound: " << next_timestamp_bound_;
    }
    was_full = IsFullLocked(max_queue_size_);
    // Older packets that no one selected are discarded along with the match.
    while (!queue_.empty() && queue_.front().Timestamp() <= timestamp) {
      packet = std::move(queue_.front());
      queue_.pop_front();
      ++(*num_packets_dropped);
    }
    if (packet.Timestamp() != timestamp) {
      const Timestamp next =
          queue_.empty() ? next_timestamp_bound_ : queue_.front().Timestamp();
      packet = Packet().At(next.PreviousAllowedInStream());
      ++(*num_packets_dropped);
    }
    if (verbose) {
      VLOG(3) << "Input stream removed packets:" << name_
              << " Size:" << queue_.size();
    }
    *stream_is_done =
        next_timestamp_bound_ == Timestamp::Done() && queue_.empty();
    is_full = IsFullLocked(max_queue_size_);
  }
  // Outside the lock so the callback may re-enter this stream.
  NotifyIfBecameNotFull(was_full, is_full);
  return packet;
}

// Used only when timestamp checks are off: returns the oldest packet regardless of timestamp, or
// an empty packet if the queue is empty.
Packet InputStreamManager::PopQueueHead(bool* stream_is_done) {
  CHECK(!enable_timestamps_);
  *stream_is_done = false;
  Packet packet;
  bool was_full;
  bool is_full;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
    absl::Cleanup publish = [this] { PublishMinLocked(); };
    VLOG(3) << "Input stream " << name_ << " selecting at queue head";
    was_full = IsFullLocked(max_queue_size_);
    if (!queue_.empty()) {
      packet = std::move(queue_.front());
      queue_.pop_front();
    }
    VLOG(3) << "Input stream removed a packet:" << name_
            << " Size:" << queue_.size();
    *stream_is_done =
        next_timestamp_bound_ == Timestamp::Done() && queue_.empty();
    is_full = IsFullLocked(max_queue_size_);
  }
  NotifyIfBecameNotFull(was_full, is_full);
  return packet;
}

int InputStreamManager::QueueSize() const {
  std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
  return static_cast<int>(queue_.size());
}

// Compares fullness under the old and new maximum, so lowering the maximum below the current size
// fires the full callback without any packet being added.
void InputStreamManager::SetMaxQueueSize(int max_queue_size) {
  bool was_full;
  bool is_full;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
    was_full = IsFullLocked(max_queue_size_);
    is_full = IsFullLocked(max_queue_size);
    max_queue_size_ = max_queue_size;
  }
  if (!was_full && is_full && becomes_full_callback_) {
    VLOG(3) << "Queue became full: " << name_;
    becomes_full_callback_(this, &last_reported_stream_full_);
  } else if (was_full && !is_full && becomes_not_full_callback_) {
    VLOG(3) << "Queue became non-full: " << name_;
    becomes_not_full_callback_(this, &last_reported_stream_full_);
  }
}

bool InputStreamManager::IsFull() const {
  std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
  return IsFullLocked(max_queue_size_);
}

// Walks back n entries from the newest packet: with queue [1, 2, 3], n = 2 gives 2, n = 0 gives 3,
// and n = -1 or n = 10 gives 1. An empty queue gives Unset.
Timestamp InputStreamManager::GetMinTimestampAmongNLatest(int n) const {
  std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
  if (queue_.empty()) return Timestamp::Unset();
  // A negative n reaches past any queue; n below 1 still names the newest.
  const size_t count =
      n < 0 ? queue_.size()
            : std::clamp<size_t>(static_cast<size_t>(n), 1, queue_.size());
  return queue_[queue_.size() - count].Timestamp();
}

// Drops queued packets strictly older than `timestamp` without moving the bound or the last
// selected timestamp.
void InputStreamManager::ErasePacketsEarlierThan(Timestamp timestamp) {
  bool was_full;
  bool is_full;
  {
    std::lock_guard<thread::AdaptiveMutex> lock(stream_mutex_);
    absl::Cleanup publish = [this] { PublishMinLocked(); };
    was_full = IsFullLocked(max_queue_size_);
    while (!queue_.empty() && queue_.front().Timestamp() < timestamp) {
      queue_.pop_front();
    }
    VLOG(3) << "Input stream removed packets:" << name_
            << " Size:" << queue_.size();
    is_full = IsFullLocked(max_queue_size_);
  }
  NotifyIfBecameNotFull(was_full, is_full);
}

void InputStreamManager::SetQueueSizeCallbacks(
    QueueSizeCallback becomes_full, QueueSizeCallback becomes_not_full) {
  becomes_full_callback_ = std::move(becomes_full);
  becomes_not_full_callback_ = std::move(becomes_not_full);
}

}  // namespace korvel
