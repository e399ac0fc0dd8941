#!/bin/sh
# Fails when the shared library $1 exports an EGL or GLES function, or when
# it does not contain the stub entry points at all.
set -u
lib="$1"
if nm -D --defined-only "$lib" | grep -E ' (egl|gl)[A-Z][A-Za-z0-9]*$'; then
  echo "exported EGL/GLES symbols in $lib" >&2
  exit 1
fi
if ! nm "$lib" | grep -qE ' t eglGetDisplay$'; then
  echo "stub entry points missing from $lib" >&2
  exit 1
fi
exit 0
