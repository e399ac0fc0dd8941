// ThreadSanitizer builds only: included first in every C++ file. Compiled
// with TSan, protobuf's map fields carry two extra counters that Debian's
// libprotobuf, built without it, does not know of; code using the library's
// reflection on a map then reads the wrong members and crashes. Reading the
// header once with the sanitizer's macro hidden keeps the library's layout.
// Clang defines neither macro the header tests, so there this changes nothing.
#ifndef BASE_TSAN_PROTOBUF_MAP_FIELD_H_
#define BASE_TSAN_PROTOBUF_MAP_FIELD_H_

#pragma push_macro("__SANITIZE_THREAD__")
#undef __SANITIZE_THREAD__
#include <google/protobuf/map_field.h>
#pragma pop_macro("__SANITIZE_THREAD__")

#endif  // BASE_TSAN_PROTOBUF_MAP_FIELD_H_
