#ifndef CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_SUBGRAPH_EMBED_H_
#define CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_SUBGRAPH_EMBED_H_

#include <cstddef>

namespace lumo {

// A file compiled into the library. The bytes are followed by one zero byte;
// the record and the bytes live as long as the library.
struct FileToc {
  const char* name;
  const char* data;
  size_t size;
  unsigned char md5digest[16];
};

// The embedded pipeline configuration "auto_framing_subgraph.pbtxt", a graph
// configuration in protobuf text form. Never freed.
const FileToc* auto_framing_subgraph_embed_create();

// The same configuration in protobuf binary form,
// "auto_framing_subgraph.binarypb".
const FileToc* auto_framing_subgraph_binarypb_embed_create();

}  // namespace lumo

#endif  // CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_SUBGRAPH_EMBED_H_
