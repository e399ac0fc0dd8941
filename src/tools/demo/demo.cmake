# Host programs that drive the shared library through its public header only.
kv_cc_library(NAME tools_demo_crop_recorder
  SRCS crop_recorder.cc)

# The demo host: a video file in; crop windows (CSV), the cropped video and a
# contact sheet out.
kv_cc_binary(NAME auto_framing_demo
  SRCS auto_framing_demo.cc
  DEPS tools_demo_crop_recorder
  LIBS auto_framing opencv_core opencv_imgproc opencv_imgcodecs opencv_videoio)

# Framing figures on synthetic scenes: jitter of a still person's crop and
# time to re-frame after a person enters.
kv_cc_binary(NAME auto_framing_figures
  SRCS auto_framing_figures.cc
  DEPS tools_demo_crop_recorder
  LIBS auto_framing opencv_core opencv_imgproc opencv_imgcodecs)
