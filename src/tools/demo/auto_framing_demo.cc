// A camera host in miniature: reads a video file, hands the auto-framing
// library a gray detection image for every n-th frame and a tick for every
// frame at the file's frame rate, as fast as the library frames them (each
// image is framed before its tick, so the crops follow the people and are
// the same from run to run), and writes what came back: the crop window
// of each frame (CSV), the video cut to the crop windows, and a contact sheet
// with the crop windows and regions of interest drawn.
//
//   auto_framing_demo [--input=video] [--output_dir=dir] [--detect_every=n]
//                     [--aspect=16:9] [--detector_size=569x320]
//                     [--max_frames=n] [--sheet_frames=12]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "opencv2/core.hpp"
#include "opencv2/imgcodecs.hpp"
#include "opencv2/imgproc.hpp"
#include "opencv2/videoio.hpp"
#include "tools/demo/crop_recorder.h"
#include "tools/demo/frame_feeder.h"

namespace demo {
namespace {

// The bundled clip, used when --input is not given. WriteVideoAndSheet compares the input with
// this exact string to pick the sheet's footer, so the same file reached by another spelling of
// the path gets the path itself as footer.
constexpr char kDefaultInput[] = "data/demo/hikers_walking_towards_camera.mp4";
// Credited on the contact sheet when the bundled clip is the input.
constexpr char kDefaultInputAttribution[] =
    "\"Hikers\" video by Peter Stevens (2009), "
    "https://www.flickr.com/photos/nordique/4094034478/, licensed CC BY 2.0 "
    "(https://creativecommons.org/licenses/by/2.0/). Unmodified.";

struct DemoOptions {
  std::string input = kDefaultInput;
  std::string output_dir = "auto_framing_demo_output";
  int detect_every = 1;
  int aspect_x = 16;
  int aspect_y = 9;
  // The detector's input size: an image of another size would be stretched
  // to it inside the library, after the host already resized the frame.
  int detector_width = 569;
  int detector_height = 320;
  // Any negative value means read the whole video; both RunPipeline's loop and its progress total
  // test for below zero.
  int max_frames = -1;
  int sheet_frames = 12;
};

// Succeeds only when std::stoi consumed the whole text. For example, "12x" fails although stoi
// reads 12, and out-of-range or non-numeric text fails through the caught exception. Leading
// whitespace is skipped by stoi, so " 5" is accepted.
bool ParseInt(const std::string& text, int* value) {
  size_t used = 0;
  try {
    *value = std::stoi(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

// Two integers around `separator`, as in "16:9" or "569x320".
bool ParseIntPair(const std::string& text, char separator, int* first,
                  int* second) {
  // Splits at the first separator, so for "16:9:2" the first part is 16 and the second text "9:2"
  // is rejected by ParseInt.
  const size_t at = text.find(separator);
  return at != std::string::npos && ParseInt(text.substr(0, at), first) &&
         ParseInt(text.substr(at + 1), second);
}

// Accepts only the --name=value form: a bare --flag without '=' or a positional argument fails. It
// stops at the first bad argument after printing why, and a flag given twice keeps its last value.
bool ParseArgs(int argc, char** argv, DemoOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
      std::cerr << "unknown argument: " << arg << "\n";
      return false;
    }
    // Drops the leading "--": for "--aspect=4:3", eq is 8, so name is "aspect" and value is "4:3".
    const std::string name = arg.substr(2, eq - 2);
    const std::string value = arg.substr(eq + 1);
    bool ok = true;
    if (name == "input") {
      options->input = value;
    } else if (name == "output_dir") {
      options->output_dir = value;
    } else if (name == "detect_every") {
      ok = ParseInt(value, &options->detect_every) && options->detect_every > 0;
    } else if (name == "aspect") {
      ok = ParseIntPair(value, ':', &options->aspect_x, &options->aspect_y);
    } else if (name == "detector_size") {
      ok = ParseIntPair(value, 'x', &options->detector_width,
                        &options->detector_height);
    } else if (name == "max_frames") {
      ok = ParseInt(value, &options->max_frames);
    } else if (name == "sheet_frames") {
      ok = ParseInt(value, &options->sheet_frames) && options->sheet_frames > 0;
    } else {
      std::cerr << "unknown flag: --" << name << "\n";
      return false;
    }
    if (!ok) {
      std::cerr << "bad value for --" << name << ": " << value << "\n";
      return false;
    }
  }
  return true;
}

// Microseconds since the first frame, rounded. At 30 fps frame 1 is llround(33333.3) = 33333 and
// frame 3 is 100000. The pipeline, the CSV and the video pass all use this, so their lookups hit
// the same keys.
int64_t FrameTimestamp(int frame, double fps) {
  return std::llround(frame * 1e6 / fps);
}

// Box edges are inclusive, so a box from x 0 to 1279 becomes a rect 1280 wide.
cv::Rect ToCvRect(const Box& box) {
  return cv::Rect(box.x_min, box.y_min, box.x_max - box.x_min + 1,
                  box.y_max - box.y_min + 1);
}

// The latest entry at or before `timestamp`, or the whole frame.
Box LatestAtOrBefore(const std::map<int64_t, Box>& boxes, int64_t timestamp,
                     const cv::Size& frame_size) {
  // upper_bound gives the first key after the timestamp, so the entry before it is the latest at
  // or before. With keys 0 and 66667 and timestamp 33333, it points at 66667 and prev yields key
  // 0. When it is begin() (an empty map, or all keys later), no entry applies and the whole frame
  // is used.
  auto it = boxes.upper_bound(timestamp);
  if (it == boxes.begin()) {
    return Box{0, 0, frame_size.width - 1, frame_size.height - 1};
  }
  return std::prev(it)->second;
}

// Filled by Main from the file's properties. The frame count comes from the container and is only
// used as an estimate, so every reading loop also ends when a read fails.
struct VideoInfo {
  double fps = 0;
  cv::Size size;
  int frames = 0;
};

// Runs the library over the video and fills `recorder`. Returns the number
// of frames sent, or -1 after a failure.
int RunPipeline(const DemoOptions& options, const VideoInfo& info,
                CropRecorder* recorder) {
  // A fresh capture of the file: Main has released its probe, and the output pass opens its own,
  // so each pass reads from the first frame.
  cv::VideoCapture capture(options.input);
  const cv::Size detector_size(options.detector_width, options.detector_height);

  lumo::AutoFramingLumo::Options lumo_options;
  lumo_options.input_frame_rate = info.fps;
  lumo_options.input_width = info.size.width;
  lumo_options.input_height = info.size.height;
  lumo_options.detector_input_format = 1;
  lumo_options.detector_input_width = detector_size.width;
  lumo_options.detector_input_height = detector_size.height;
  lumo_options.target_aspect_ratio_x = options.aspect_x;
  lumo_options.target_aspect_ratio_y = options.aspect_y;
  std::unique_ptr<lumo::AutoFramingLumo> lumo = lumo::AutoFramingLumo::Create();
  // The recorder is the client that receives the library's callbacks. It lives in Main, so it
  // outlasts lumo, which is destroyed when this function returns.
  if (!lumo->Initialize(lumo_options, recorder, nullptr)) {
    std::cerr << "Initialize failed (see the log above)\n";
    return -1;
  }

  cv::Mat frame;
  cv::Mat gray;
  cv::Mat detection;
  int sent = 0;
  // Used only for the progress line: the smaller of max_frames and the container's count. With a
  // count of 0 the percentage prints as 0 rather than dividing by zero.
  const int total = options.max_frames >= 0
                        ? std::min(options.max_frames, info.frames)
                        : info.frames;
  // max_frames limits how many frames are sent; a failed read ends the loop at the end of the
  // file.
  while ((options.max_frames < 0 || sent < options.max_frames) &&
         capture.read(frame)) {
    // With detect_every 3, frames 0, 3, 6 and so on get a detection image, while every frame still
    // gets a tick. Frame 0 always detects, so detection is filled before its step is first read.
    const bool detect = sent % options.detect_every == 0;
    if (detect) {
      // The detection image is gray and already at the detector's size, shrunk with INTER_AREA,
      // which averages pixels.
      cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
      cv::resize(gray, detection, detector_size, 0, 0, cv::INTER_AREA);
    }
    // One detection buffer is reused across frames, which FeedFrame allows because it waits until
    // the library no longer borrows the pixels. On frames without detection the pixels are null
    // and the stride is ignored.
    if (!FeedFrame(*lumo, FrameTimestamp(sent, info.fps),
                   detect ? detection.data : nullptr,
                   static_cast<int32_t>(detection.step))) {
      return -1;
    }
    ++sent;
    // A leading \r overwrites the same line each frame: 150 of 300 prints 50%.
    std::fprintf(stderr, "\rframe %d/%d (%d%%)", sent, total,
                 total > 0 ? 100 * sent / total : 0);
  }
  std::fprintf(stderr, "\n");
  // Drains work still queued after the last tick, so the recorder holds every crop window before
  // the writers read it.
  if (!lumo->Wait()) return -1;
  return sent;
}

// Writes one row per sent frame, not one per crop window. Each row takes the latest crop at or
// before its timestamp, and frames before the first crop get the full frame. The stream's state
// covers both a failed open and a failed write.
bool WriteCsv(const std::string& path, int frames, double fps,
              const std::map<int64_t, Box>& crops, const cv::Size& size) {
  std::ofstream csv(path);
  csv << "frame,timestamp_us,x_min,y_min,x_max,y_max\n";
  for (int i = 0; i < frames; ++i) {
    const int64_t timestamp = FrameTimestamp(i, fps);
    const Box box = LatestAtOrBefore(crops, timestamp, size);
    csv << i << "," << timestamp << "," << box.x_min << "," << box.y_min << ","
        << box.x_max << "," << box.y_max << "\n";
  }
  return static_cast<bool>(csv);
}

// Draws the frame's crop window (green) and region of interest (red) and
// shrinks it to `width`.
cv::Mat Thumbnail(const cv::Mat& frame, const Box& crop, const Box& roi,
                  double seconds, int width) {
  // Draws on a copy so the caller's frame stays unmarked.
  cv::Mat marked = frame.clone();
  // At least 2 px, and thicker for wide frames: a frame 1920 wide gives 9.
  const int line = std::max(2, frame.cols / 200);
  cv::rectangle(marked, ToCvRect(crop), cv::Scalar(0, 255, 0), line);
  cv::rectangle(marked, ToCvRect(roi), cv::Scalar(0, 0, 255), line);
  cv::Mat small;
  // The height keeps the frame's shape: 1920x1080 at width 320 becomes 320x180.
  cv::resize(marked, small, cv::Size(width, frame.rows * width / frame.cols), 0,
             0, cv::INTER_AREA);
  char label[32];
  std::snprintf(label, sizeof(label), "%.2f s", seconds);
  // The label is drawn twice at the same spot, first thick white and then thin black, so it stays
  // readable on both light and dark frames.
  cv::putText(small, label, cv::Point(6, 20), cv::FONT_HERSHEY_SIMPLEX, 0.55,
              cv::Scalar(255, 255, 255), 2);
  cv::putText(small, label, cv::Point(6, 20), cv::FONT_HERSHEY_SIMPLEX, 0.55,
              cv::Scalar(0, 0, 0), 1);
  return small;
}

// Lays the thumbnails out in rows of four, with `footer` under them.
cv::Mat ContactSheet(const std::vector<cv::Mat>& thumbnails,
                     const std::string& footer) {
  constexpr int kColumns = 4;
  // Rounds up: 12 thumbnails make 3 rows, and 13 make 4, with the rest of the last row left as
  // background. front() needs at least one thumbnail, which the caller ensures.
  const int rows =
      (static_cast<int>(thumbnails.size()) + kColumns - 1) / kColumns;
  const cv::Size cell = thumbnails.front().size();
  constexpr int kFooter = 28;
  // The sheet is always four cells wide plus a 28 px strip for the footer. Every cell takes the
  // first thumbnail's size, which holds because all thumbnails come from same-size frames at one
  // width.
  cv::Mat sheet(rows * cell.height + kFooter, kColumns * cell.width, CV_8UC3,
                cv::Scalar(32, 32, 32));
  for (size_t i = 0; i < thumbnails.size(); ++i) {
    const cv::Rect where((i % kColumns) * cell.width,
                         (i / kColumns) * cell.height, cell.width, cell.height);
    thumbnails[i].copyTo(sheet(where));
  }
  cv::putText(sheet, footer, cv::Point(6, sheet.rows - 10),
              cv::FONT_HERSHEY_SIMPLEX, 0.33, cv::Scalar(220, 220, 220), 1);
  return sheet;
}

// Re-reads the video and writes the cropped video and the contact sheet.
bool WriteVideoAndSheet(const DemoOptions& options, const VideoInfo& info,
                        int frames, const CropRecorder& recorder,
                        const std::string& video_path,
                        const std::string& sheet_path) {
  // The maps are copied once, so the loop below reads them without taking the recorder's lock.
  const std::map<int64_t, Box> crops = recorder.crop_windows();
  const std::map<int64_t, Box> rois = recorder.regions_of_interest();
  // Both output sizes are rounded down to even numbers by clearing the low bit. A 721-high video
  // becomes 720 high and, at 16:9, lround(1280.0) = 1280 wide.
  const int out_height = info.size.height & ~1;
  const int out_width =
      static_cast<int>(std::lround(static_cast<double>(out_height) *
                                   options.aspect_x / options.aspect_y)) &
      ~1;
  cv::VideoWriter writer(video_path,
                         cv::VideoWriter::fourcc('m', 'p', '4', 'v'), info.fps,
                         cv::Size(out_width, out_height));
  if (!writer.isOpened()) {
    std::cerr << "cannot write " << video_path << "\n";
    return false;
  }
  const int sheet_count = std::min(options.sheet_frames, frames);
  std::vector<cv::Mat> thumbnails;
  cv::VideoCapture capture(options.input);
  cv::Mat frame;
  cv::Mat cropped;
  // Stops after the frames that were sent, or earlier if the second read of the file ends sooner.
  for (int i = 0; i < frames && capture.read(frame); ++i) {
    const int64_t timestamp = FrameTimestamp(i, info.fps);
    const Box crop = LatestAtOrBefore(crops, timestamp, info.size);
    // Intersecting with the frame keeps the window inside the image. An empty intersection writes
    // nothing, so the video can have fewer frames than the CSV.
    const cv::Rect window =
        ToCvRect(crop) & cv::Rect(0, 0, frame.cols, frame.rows);
    if (window.area() > 0) {
      // Every window is scaled to the single output size, so a window of another shape is
      // stretched.
      cv::resize(frame(window), cropped, cv::Size(out_width, out_height), 0, 0,
                 cv::INTER_LINEAR);
      writer.write(cropped);
    }
    // Spreads thumbnails evenly. With 300 frames and 12 thumbnails, thumbnail k is taken at frame
    // k*300/12 = 25k, that is 0, 25, ... 275. Because sheet_count never exceeds frames, each
    // target is at least one frame past the last and is reached exactly.
    const int next_sheet_frame =
        static_cast<int>(thumbnails.size()) * frames / std::max(sheet_count, 1);
    if (static_cast<int>(thumbnails.size()) < sheet_count &&
        i == next_sheet_frame) {
      thumbnails.push_back(
          Thumbnail(frame, crop, LatestAtOrBefore(rois, timestamp, info.size),
                    timestamp / 1e6, 320));
    }
  }
  // With zero frames there are no thumbnails, and ContactSheet needs at least one. No sheet is
  // written and the call still succeeds.
  if (thumbnails.empty()) return true;
  const std::string footer =
      options.input == kDefaultInput ? kDefaultInputAttribution : options.input;
  return cv::imwrite(sheet_path, ContactSheet(thumbnails, footer));
}

int Main(int argc, char** argv) {
  DemoOptions options;
  if (!ParseArgs(argc, argv, &options)) return 2;

  cv::VideoCapture probe(options.input);
  if (!probe.isOpened()) {
    std::cerr << "cannot read video " << options.input << "\n";
    return 1;
  }
  VideoInfo info;
  info.fps = probe.get(cv::CAP_PROP_FPS);
  // Written as a negated range test so that NaN falls back as well; a rate of 0 or an implausible
  // one becomes 30 fps.
  if (!(info.fps >= 1.0 && info.fps <= 1000.0)) info.fps = 30.0;
  info.size = cv::Size(static_cast<int>(probe.get(cv::CAP_PROP_FRAME_WIDTH)),
                       static_cast<int>(probe.get(cv::CAP_PROP_FRAME_HEIGHT)));
  info.frames = static_cast<int>(probe.get(cv::CAP_PROP_FRAME_COUNT));
  probe.release();

  std::error_code error;
  // The error_code overload reports failure through error instead of throwing; an existing
  // directory is not an error.
  std::filesystem::create_directories(options.output_dir, error);
  if (error) {
    std::cerr << "cannot create " << options.output_dir << ": "
              << error.message() << "\n";
    return 1;
  }

  std::cerr << "auto_framing_demo: " << options.input << ", " << info.size.width
            << "x" << info.size.height << " at " << info.fps << " fps, about "
            << info.frames << " frames\n";
  CropRecorder recorder;
  // Only the pipeline is timed; probing and writing the outputs are excluded.
  const auto start = std::chrono::steady_clock::now();
  const int frames = RunPipeline(options, info, &recorder);
  if (frames < 0) return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();

  const std::string csv_path = options.output_dir + "/crop_windows.csv";
  const std::string video_path = options.output_dir + "/cropped.mp4";
  const std::string sheet_path = options.output_dir + "/contact_sheet.png";
  // The CSV is written first, and || short-circuits, so a CSV failure skips the video and the
  // sheet.
  if (!WriteCsv(csv_path, frames, info.fps, recorder.crop_windows(),
                info.size) ||
      !WriteVideoAndSheet(options, info, frames, recorder, video_path,
                          sheet_path)) {
    std::cerr << "writing the outputs failed\n";
    return 1;
  }
  std::cerr << "processed " << recorder.processed_frames()
            << " detection images and " << frames << " ticks in " << seconds
            << " s (" << frames / std::max(seconds, 1e-9) << " frames/s); "
            << recorder.crop_windows().size() << " crop windows\n"
            << "wrote " << csv_path << "\n      " << video_path << "\n      "
            << sheet_path << "\n";
  return 0;
}

}  // namespace
}  // namespace demo

int main(int argc, char** argv) { return demo::Main(argc, argv); }
