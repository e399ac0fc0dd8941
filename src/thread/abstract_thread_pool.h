// The interface of a pool of worker threads fed by one queue of closures.
#ifndef THREAD_ABSTRACT_THREAD_POOL_H_
#define THREAD_ABSTRACT_THREAD_POOL_H_

#include <cstdint>
#include <string>

#include "thread/executor.h"
#include "thread/thread_options.h"
#include "util/callback/callback.h"

class WatchDog;

class AbstractThreadPool : public thread::Executor {
 public:
  // Starts the worker threads; once only.
  virtual void StartWorkers() = 0;
  // Seconds of silence after which a worker's watchdog expires; 0 (or less
  // than 1) means no watchdog. Before `StartWorkers` only.
  virtual void SetWatchdogTimeout(int64_t seconds) = 0;
  // Null or repeatable (fatal otherwise); owned. Before `StartWorkers` only.
  virtual void SetWatchdogCallback(Callback1<WatchDog*>* callback) = 0;
  virtual int64_t watchdog_timeout() const = 0;
  virtual const thread::Options& thread_options() const = 0;
  virtual int queue_count() const = 0;
  virtual int queue_capacity() const = 0;
  virtual std::string thread_name_prefix() const = 0;

  int num_pending_closures() const override { return queue_count(); }
};

#endif  // THREAD_ABSTRACT_THREAD_POOL_H_
