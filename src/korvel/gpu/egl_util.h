#ifndef KORVEL_GPU_EGL_UTIL_H_
#define KORVEL_GPU_EGL_UTIL_H_

// Selection of an EGL display on an enumerated EGL device, for when the
// default display cannot be used. Handed-out displays are reference counted
// per process; every failure is one line on standard error. Thread-safe.

#include "korvel/gpu/gl_base.h"

// The display of the first device whose display can be initialised.
EGLDisplay CreateInitializedEGLDisplay();

// The display of the `index`-th (from 0) device whose display can be
// initialised, initialised and counted once more; EGL_NO_DISPLAY when none.
EGLDisplay CreateInitializedEGLDisplayAtIndex(int index);

// Drops one reference of a display handed out above; terminates it when the
// last one goes. The caller holds no lock (the function takes the display
// mutex).
EGLBoolean TerminateInitializedEGLDisplay(EGLDisplay display);

#endif  // KORVEL_GPU_EGL_UTIL_H_
