#!/usr/bin/env bash
# The shared library exports the interface and nothing else.
#   exported_symbols_test.sh path/to/libauto_framing.so
set -euo pipefail
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt)
echo "$symbols"
grep -qx 'lumo::AutoFramingLumo::Create()' <<<"$symbols" || {
  echo "FAIL: Create is not exported"; exit 1; }
foreign=$(grep -v -e '^lumo::AutoFramingLumo::' \
                  -e '^typeinfo for lumo::AutoFramingLumo' \
                  -e '^typeinfo name for lumo::AutoFramingLumo' \
                  -e '^vtable for lumo::AutoFramingLumo' <<<"$symbols" || true)
if [[ -n "$foreign" ]]; then
  echo "FAIL: exported beyond the interface:"
  echo "$foreign"
  exit 1
fi
echo PASS
