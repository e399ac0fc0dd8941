// Bilinear resize of 8-bit one-channel images to another width at the same
// height: the detector's usual case, a gray detection image as high as the
// model's input. Each output pixel is the pair of source pixels around its
// centre weighted with OpenCV's 11-bit fixed-point weights and rounded as
// OpenCV rounds, so the result equals cv::resize with INTER_LINEAR byte for
// byte at less than half its cost.
//
// Keeps the column plan of the last (source width, target width) pair. Not
// thread-safe: one caller at a time.
#ifndef RESEARCH_QUILLON_FRAMEWORK_DETECT_WIDTH_RESIZER_H_
#define RESEARCH_QUILLON_FRAMEWORK_DETECT_WIDTH_RESIZER_H_

#include <cstdint>
#include <vector>

#include "opencv2/core.hpp"

namespace quillon {

class WidthResizer {
 public:
  // Whether Resize serves `source` at `width`: one 8-bit channel, at least
  // two columns, and `width` positive.
  static bool Serves(const cv::Mat& source, int width);

  // Writes `source` resized to `width` columns into `target`, which is
  // (re)allocated unless it already has the size and type. Requires Serves.
  void Resize(const cv::Mat& source, int width, cv::Mat* target);

 private:
  void Plan(int source_width, int width);
  // Resizes one row in groups of eight columns; returns the columns done.
  int ResizeRowSsse3(const uint8_t* in, uint8_t* out) const;

  int source_width_ = 0;
  int width_ = 0;
  // Per output column: the first of its two source columns and their two
  // weights.
  std::vector<int> first_column_;
  std::vector<int16_t> weights_;
  // Per group of eight output columns: the first source column of a
  // sixteen-byte load holding all their pairs (-1 when none does), and the
  // byte shuffle that lines the pairs up.
  std::vector<int> group_first_;
  std::vector<uint8_t> group_shuffles_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_DETECT_WIDTH_RESIZER_H_
