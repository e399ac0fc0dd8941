#ifndef STRINGS_NUMBERS_H_
#define STRINGS_NUMBERS_H_

#include <string>

namespace strings {

// The shortest decimal text that reads back as exactly `value`.
std::string RoundTripDtoa(double value);
std::string RoundTripFtoa(float value);

}  // namespace strings

#endif  // STRINGS_NUMBERS_H_
