# Writes a C++ source that embeds one file as an embedded-file record.
#
#   cmake -DINPUT=file -DOUTPUT=out.cc -DHEADER=dir/x.h -DNAMESPACE=ns
#         -DFUNCTION=name -P embed_file.cmake
#
# The source defines `const FileToc* ns::name()`, returning a record that
# holds the file's base name, its bytes (followed by one zero byte), its size
# and its MD5 digest. `FileToc` comes from HEADER.

foreach(var INPUT OUTPUT HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_file.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(file_name "${INPUT}" NAME)
file(SIZE "${INPUT}" size)
file(MD5 "${INPUT}" md5)
file(READ "${INPUT}" hex HEX)

# Sixteen bytes to a line.
string(LENGTH "${hex}" hex_length)
set(bytes "")
foreach(offset RANGE 0 ${hex_length} 32)
  string(SUBSTRING "${hex}" ${offset} 32 line)
  if(line STREQUAL "")
    break()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," line "${line}")
  string(APPEND bytes "${line}\n    ")
endforeach()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," digest "${md5}")

file(WRITE "${OUTPUT}.tmp" "// Generated from ${file_name}; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {

const char kData[] = {
    ${bytes}'\\0'};

const FileToc kToc[] = {
    {\"${file_name}\", kData, ${size}u, {${digest}}},
    {nullptr, nullptr, 0u, {}},
};

}  // namespace

const FileToc* ${FUNCTION}() { return &kToc[0]; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
