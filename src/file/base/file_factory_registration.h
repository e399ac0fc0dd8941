// Registration of file factories, for tests: the library itself registers
// none. Registering under `FileFactory::local_file` makes the default
// factory. Factories stay owned by the caller.
#ifndef FILE_BASE_FILE_FACTORY_REGISTRATION_H_
#define FILE_BASE_FILE_FACTORY_REGISTRATION_H_

#include <string_view>

#include "file/base/file_factory.h"

namespace file_testing {

void RegisterFileFactory(std::string_view name, FileFactory* factory);
// `prefix` begins with '/'; a trailing '/' is added when missing.
void RegisterPrefixFileFactory(std::string_view prefix, FileFactory* factory);
// Removes every registration.
void ClearFileFactories();

}  // namespace file_testing

#endif  // FILE_BASE_FILE_FACTORY_REGISTRATION_H_
