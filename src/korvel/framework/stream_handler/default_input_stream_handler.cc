/*
 * Wraps one SyncSet over all inputs and delegates readiness and input filling to it. The only
 * addition is an optional batch size read from the options.
 */
#include "korvel/framework/stream_handler/default_input_stream_handler.h"

#include <utility>
#include <vector>

#include "korvel/framework/stream_handler/default_input_stream_handler.pb.h"

namespace korvel {
namespace {

// Ids 0 to NumEntries()-1, so the sync set covers every input in id order.
std::vector<CollectionItemId> AllIds(const tool::TagMap& tag_map) {
  std::vector<CollectionItemId> ids;
  ids.reserve(tag_map.NumEntries());
  for (int i = 0; i < tag_map.NumEntries(); ++i) ids.push_back(i);
  return ids;
}

}  // namespace

REGISTER_INPUT_STREAM_HANDLER(DefaultInputStreamHandler);

DefaultInputStreamHandler::DefaultInputStreamHandler(
    std::shared_ptr<tool::TagMap> tag_map, CalculatorContextManager* cc_manager,
    const ostrel::OstrelOptions& options, bool calculator_run_in_parallel)
    : InputStreamHandler(tag_map, cc_manager, options,
                         calculator_run_in_parallel),
      sync_set_(this, AllIds(*tag_map)) {
  // SetBatchSize's result becomes the initialization status; the tests show a size below 1, or
  // batching combined with parallel runs, makes creation by name fail.
  if (options.HasExtension(ostrel::DefaultInputStreamHandlerOptions::ext)) {
    SetInitializationStatus(SetBatchSize(
        options.GetExtension(ostrel::DefaultInputStreamHandlerOptions::ext)
            .batch_size()));
  }
}

void DefaultInputStreamHandler::PrepareForRun(
    std::function<void()> headers_ready_callback,
    std::function<void()> notification_callback,
    std::function<void(CalculatorContext*)> schedule_callback,
    std::function<void(absl::Status)> error_callback) {
  // The sync set is reset for the new run before the base class takes the callbacks.
  sync_set_.PrepareForRun();
  InputStreamHandler::PrepareForRun(
      std::move(headers_ready_callback), std::move(notification_callback),
      std::move(schedule_callback), std::move(error_callback));
}

NodeReadiness DefaultInputStreamHandler::GetNodeReadiness(
    Timestamp* min_stream_timestamp) {
  // Readiness and the chosen timestamp come entirely from the sync set.
  return sync_set_.GetReadiness(min_stream_timestamp);
}

void DefaultInputStreamHandler::FillInputSet(Timestamp input_timestamp,
                                             InputStreamShardSet* input_set) {
  sync_set_.FillInputSet(input_timestamp, input_set);
}

}  // namespace korvel
