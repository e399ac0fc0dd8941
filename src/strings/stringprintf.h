#ifndef STRINGS_STRINGPRINTF_H_
#define STRINGS_STRINGPRINTF_H_

#include <cstdarg>
#include <string>

#include "absl/base/attributes.h"

// Appends printf-formatted text to `*dst`; a formatting error appends
// nothing.
void StringAppendV(std::string* dst, const char* format, va_list ap);
void StringAppendF(std::string* dst, const char* format, ...)
    ABSL_PRINTF_ATTRIBUTE(2, 3);

#endif  // STRINGS_STRINGPRINTF_H_
