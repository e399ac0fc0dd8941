/*
 * Hands out initialised EGL displays found by listing EGL devices through the eglQueryDevicesEXT
 * and eglGetPlatformDisplayEXT extensions. It counts each handed-out display in a process-wide map
 * guarded by a mutex. TerminateInitializedEGLDisplay drops one count and calls eglTerminate only
 * when the count reaches zero, so each successful create must be matched by one terminate.
 */
#include "korvel/gpu/egl_util.h"

#include <cstdio>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"

namespace {

// Size of the device array passed to eglQueryDevicesEXT; devices beyond this many are never tried.
constexpr int kMaxDevices = 32;

struct DisplayCounts {
  absl::Mutex mutex;
  absl::flat_hash_map<EGLDisplay, int> counts ABSL_GUARDED_BY(mutex);
};

DisplayCounts& Displays() {
  // Allocated once and never deleted, so the map stays usable during static destruction at exit.
  static DisplayCounts* displays = new DisplayCounts;
  return *displays;
}

// Caller holds displays.mutex. Example: a display counted twice returns EGL_TRUE on the first call
// (2 to 1) and is terminated on the second (1 to 0, entry erased).
EGLBoolean TerminateInitializedEGLDisplayNoLock(DisplayCounts& displays,
                                                EGLDisplay display)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(displays.mutex) {
  // EGL_NO_DISPLAY bypasses the counts and goes straight to eglTerminate.
  if (display == EGL_NO_DISPLAY) return eglTerminate(EGL_NO_DISPLAY);
  auto it = displays.counts.find(display);
  if (it != displays.counts.end() && it->second >= 1) {
    if (--it->second == 0) {
      displays.counts.erase(it);
      return eglTerminate(display);
    }
    return EGL_TRUE;
  }
  std::fprintf(stderr,
               "Could not find EGLDisplay Reference count! Either we didn't "
               "create EGLDisplay with CreateInitializedEGLDisplay() or we "
               "have already terminated the display.\n");
  return EGL_FALSE;
}

}  // namespace

EGLDisplay CreateInitializedEGLDisplay() {
  return CreateInitializedEGLDisplayAtIndex(0);
}

EGLDisplay CreateInitializedEGLDisplayAtIndex(int index) {
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(
      eglGetProcAddress("eglQueryDevicesEXT"));
  if (query_devices == nullptr) {
    std::fprintf(stderr, "Failed to load EGL function eglQueryDevicesEXT\n");
    return EGL_NO_DISPLAY;
  }
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
          eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) {
    std::fprintf(stderr,
                 "Failed to load EGL function eglGetPlatformDisplayEXT\n");
    return EGL_NO_DISPLAY;
  }

  EGLDeviceEXT devices[kMaxDevices];
  EGLint num_devices = 0;
  // The query also fails when an EGL error was already pending; reading it here clears it.
  const EGLint pending_error = eglGetError();
  if (!query_devices(kMaxDevices, devices, &num_devices) ||
      pending_error != EGL_SUCCESS) {
    std::fprintf(stderr, "eglQueryDevicesEXT Failed. EGL error %x\n",
                 eglGetError());
    return EGL_NO_DISPLAY;
  }
  if (num_devices > kMaxDevices) num_devices = kMaxDevices;

  DisplayCounts& displays = Displays();
  for (EGLint i = 0; i < num_devices; ++i) {
    EGLDisplay display =
        get_platform_display(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
    if (eglGetError() != EGL_SUCCESS || display == EGL_NO_DISPLAY) continue;
    absl::MutexLock lock(&displays.mutex);
    EGLint major = 0, minor = 0;
    const EGLBoolean initialized = eglInitialize(display, &major, &minor);
    if (eglGetError() == EGL_SUCCESS && initialized == EGL_TRUE) {
      ++displays.counts[display];
      // Example with index 1: device 0's display is counted and released at once, then device 1's
      // display is returned. If device 0's display was already held, its earlier count survives (1
      // to 2 to 1) and it is not terminated.
      if (index <= 0) return display;
      --index;
      TerminateInitializedEGLDisplayNoLock(displays, display);
    }
  }
  std::fprintf(stderr,
               "Failed to create and initialize a valid EGL display! Devices "
               "tried: %d\n",
               static_cast<int>(num_devices));
  return EGL_NO_DISPLAY;
}

EGLBoolean TerminateInitializedEGLDisplay(EGLDisplay display) {
  DisplayCounts& displays = Displays();
  absl::MutexLock lock(&displays.mutex);
  return TerminateInitializedEGLDisplayNoLock(displays, display);
}
