#ifndef CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_LUMO_H_
#define CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_LUMO_H_

// The auto-framing library as a camera host sees it: the one public header.
//
// A host creates one object per camera stream, describes the stream once with
// `Initialize`, then hands in detection images (`ProcessFrame`), one tick per
// output frame (`NotifyFrame`) and, now and then, a crop window to move to
// (`SetTargetCropWindow`). The library answers through the host's `Client`:
// a notice per processed detection image, a region of interest around the
// salient faces, and one crop window per tick, all in full-frame pixels.
//
// Timestamps are microseconds and must increase from call to call on each
// input. Rectangles are inclusive pixel boxes. Every operation returns true on
// success and logs an ERROR line on failure; none ends the process.
//
// Pacing. A tick is answered at once with the crop window of the framing the
// pipeline has computed by then; it does not wait for the detection image of
// its own timestamp, which is still being detected and tracked when the two
// are handed in together. For crop windows to follow people, hand in each
// detection image no later than its tick, and either keep to the pace of the
// camera (a live host: the crops then follow a few frames behind) or call
// `Wait` between a frame's detection image and its tick (a host that pushes
// recorded video faster than it plays: the crops are then the same from run
// to run). Ticks pushed ahead of the detection repeat the old crop window, so
// the crops lag and differ from run to run.
//
// Threads. Once `Initialize` has returned true, `NotifyFrame`, `ProcessFrame`,
// `SetTargetCropWindow` and `Wait` may be called from several threads at once
// (each input's timestamps must still increase in the order the calls are
// made). `Initialize` may overlap any call: only the first `Initialize` on an
// object sets it up, and one that finds another in progress, or done, is
// refused; feeding calls made before it has returned true are refused.
// The destructor must not overlap any other call.
//
// Callbacks run inside the pipeline. A callback may call `NotifyFrame`,
// `ProcessFrame` and `SetTargetCropWindow` (which may block while their
// input is throttled). It must not call `Wait`, which then returns false at
// once with an ERROR line, since the pipeline cannot become idle while the
// callback runs. It must not destroy the object: a destructor called from a
// callback logs an ERROR line and abandons the pipeline instead of waiting
// for it. The abandoned pipeline calls the client no more once the callbacks
// under way have returned; its threads and memory stay until the process
// ends, and so must the client and the detection images handed in.

#include <cstdint>
#include <memory>
#include <string>

namespace lumo {

class AutoFramingLumo {
 public:
  // The stream description, copied by `Initialize`. A default record is
  // refused (its frame rate is 0).
  struct Options {
    // Frame rate of the full-size output stream: 1 to 1000 per second.
    double input_frame_rate = 0;
    // Full-frame size in pixels: 100 to 10000 each.
    int32_t input_width = 0;
    int32_t input_height = 0;
    // Detection image pixels: 0 is 8-bit RGB, anything else 8-bit gray.
    int32_t detector_input_format = 1;
    // Detection image size in pixels: 100 to 10000 each.
    int32_t detector_input_width = 0;
    int32_t detector_input_height = 0;
    // Aspect ratio of the crop windows, x : y, each 1 to 100.
    int32_t target_aspect_ratio_x = 0;
    int32_t target_aspect_ratio_y = 0;
  };

  // Implemented by the host; never deleted by the library. Callbacks run on
  // the library's worker threads, possibly at the same time as each other
  // and as host calls, and may start before `Initialize` returns. Each kind
  // of callback comes one at a time, in timestamp order. The client must
  // outlive the object. What a callback may call: see the top of this file.
  class Client {
   public:
    virtual ~Client() = default;
    // The detection image at `timestamp` has been detected and tracked.
    virtual void OnFrameProcessed(int64_t timestamp) = 0;
    // The box of the salient faces for the detection image at `timestamp`;
    // the whole frame when there are none.
    virtual void OnRegionOfInterest(int64_t timestamp, int32_t x_min,
                                    int32_t y_min, int32_t x_max,
                                    int32_t y_max) = 0;
    // The crop window for the tick at `timestamp`.
    virtual void OnCropWindow(int64_t timestamp, int32_t x_min, int32_t y_min,
                              int32_t x_max, int32_t y_max) = 0;
  };

  // A new, not yet initialised object; the caller owns it. Destroying it
  // stops the pipeline and waits for its threads: no callback comes after.
  // Never destroy it from one of its callbacks (see the top of this file).
  static std::unique_ptr<AutoFramingLumo> Create();

  virtual ~AutoFramingLumo();

  // Checks `options`, builds the pipeline from `graph_config` (a graph
  // configuration in protobuf text form) or, when it is null, from the
  // embedded one, and starts it. `client` may be null. Blocks until the
  // pipeline is ready. Succeeds at most once per object; a call refused
  // for its options may be repeated. Refused while another call is in
  // progress.
  virtual bool Initialize(const Options& options, Client* client,
                          const std::string* graph_config) = 0;

  // One output frame is due at `timestamp`; its crop window follows, made
  // from the framing computed so far (see Pacing above).
  virtual bool NotifyFrame(int64_t timestamp) = 0;

  // One detection image of the size and format of the options, rows
  // `stride` bytes apart. The pixels are borrowed, not copied: they must
  // stay valid and unchanged until a later `Wait` has returned true. Blocks
  // while the pipeline is behind.
  virtual bool ProcessFrame(int64_t timestamp, const uint8_t* pixels,
                            int32_t stride) = 0;

  // Move to this crop window: 0 <= x_min < x_max < input_width and
  // 0 <= y_min < y_max < input_height.
  virtual bool SetTargetCropWindow(int64_t timestamp, int32_t x_min,
                                   int32_t y_min, int32_t x_max,
                                   int32_t y_max) = 0;

  // Blocks until everything handed in so far has been processed. False once
  // the pipeline has failed (for example after a timestamp that did not
  // increase); every later call then fails too. False at once when called
  // from a callback.
  virtual bool Wait() = 0;
};

}  // namespace lumo

#endif  // CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_LUMO_H_
