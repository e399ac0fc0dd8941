# Host programs that drive the shared library through its public header only.
kv_cc_library(NAME tools_demo_crop_recorder
  SRCS crop_recorder.cc)

# The pacing a host that pushes recorded video follows.
kv_cc_library(NAME tools_demo_frame_feeder
  SRCS frame_feeder.cc)

kv_cc_test(NAME tools_demo_frame_feeder_test
  SRCS frame_feeder_test.cc
  DEPS tools_demo_frame_feeder
  LIBS auto_framing absl::strings)

# The demo host: a video file in; crop windows (CSV), the cropped video and a
# contact sheet out.
kv_cc_binary(NAME auto_framing_demo
  SRCS auto_framing_demo.cc
  DEPS tools_demo_crop_recorder tools_demo_frame_feeder
  LIBS auto_framing opencv_core opencv_imgproc opencv_imgcodecs opencv_videoio)

# Framing figures on synthetic scenes: jitter of a still person's crop and
# time to re-frame after a person enters.
kv_cc_binary(NAME auto_framing_figures
  SRCS auto_framing_figures.cc
  DEPS tools_demo_crop_recorder tools_demo_frame_feeder
  LIBS auto_framing opencv_core opencv_imgproc opencv_imgcodecs)
