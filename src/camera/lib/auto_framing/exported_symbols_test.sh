#!/usr/bin/env bash
# The shared library exports the interface and nothing else.
#   exported_symbols_test.sh path/to/libauto_framing.so [also-allowed-regex]
# ThreadSanitizer builds allow the abseil wrappers of src/base/tsan/: the
# linker exports them because abseil's shared libraries name what they wrap.
set -euo pipefail
lib="$1"
also_allowed="${2:-}"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt)
echo "$symbols"
grep -qx 'lumo::AutoFramingLumo::Create()' <<<"$symbols" || {
  echo "FAIL: Create is not exported"; exit 1; }
foreign=$(grep -v -e '^lumo::AutoFramingLumo::' \
                  -e '^typeinfo for lumo::AutoFramingLumo' \
                  -e '^typeinfo name for lumo::AutoFramingLumo' \
                  -e '^vtable for lumo::AutoFramingLumo' <<<"$symbols" || true)
if [[ -n "$also_allowed" ]]; then
  foreign=$(grep -v -e "$also_allowed" <<<"$foreign" || true)
fi
if [[ -n "$foreign" ]]; then
  echo "FAIL: exported beyond the interface:"
  echo "$foreign"
  exit 1
fi
echo PASS
