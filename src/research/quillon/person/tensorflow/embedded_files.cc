/*
 * Compiles three files into read-only data with the assembler's .incbin and describes each one in
 * a two-record table. The first record holds the file's name, its bytes, the size given by the
 * build and an MD5 digest parsed from hex at compile time; the second record is all zero. The
 * accessor functions return the start of these tables.
 */
#include "research/quillon/person/tensorflow/embedded_files.h"

#include <cstdint>

// The build passes, for each file: its directory, size and MD5 (hex). The
// digest also makes the compile command change with the file, so no cached
// object outlives a new model.
#define KV_STRINGIFY_INNER(x) #x
#define KV_STRINGIFY(x) KV_STRINGIFY_INNER(x)

// .balign 16 gives the alignment that the model test checks. The trailing .byte 0 is not counted
// in the size, which comes from the build. .hidden together with hidden visibility keeps the
// symbols out of the exports.
#define KV_EMBED_BYTES(symbol, file)                                      \
  asm(".section .rodata\n"                                                \
      ".balign 16\n"                                                      \
      ".globl " #symbol "\n"                                              \
      ".hidden " #symbol "\n" #symbol ":\n"                               \
      ".incbin \"" KV_STRINGIFY(KV_EMBED_DIR) "/" file "\"\n"             \
      ".byte 0\n"                                                         \
      ".previous\n");                                                     \
  extern "C" __attribute__((visibility("hidden"))) const char symbol[]

namespace mobile_ssd {
namespace {

// Accepts lowercase hex only: 'f' gives 15 and '7' gives 7, while 'F' would give 22.
constexpr uint8_t HexDigit(char c) {
  return c >= 'a' ? c - 'a' + 10 : c - '0';
}

struct Digest {
  uint8_t bytes[16];
};

// Reads two digits per byte, high digit first, so a string starting "3f" gives 0x3f as the first
// byte; the string needs at least 32 characters.
constexpr Digest ParseMd5(const char* hex) {
  Digest digest{};
  for (int i = 0; i < 16; ++i) {
    digest.bytes[i] = HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]);
  }
  return digest;
}

// Parsing into a constexpr forces the work to happen at compile time. The 16 bytes are listed one
// by one to fill the record's digest, and the empty second initializer value-initialises the
// terminating record.
#define KV_EMBEDDED_TABLE(table, name, symbol, size, md5)              \
  constexpr Digest table##_md5 = ParseMd5(md5);                        \
  const EmbeddedFile table[2] = {                                      \
      {name, symbol, size,                                             \
       {table##_md5.bytes[0], table##_md5.bytes[1], table##_md5.bytes[2],   \
        table##_md5.bytes[3], table##_md5.bytes[4], table##_md5.bytes[5],   \
        table##_md5.bytes[6], table##_md5.bytes[7], table##_md5.bytes[8],   \
        table##_md5.bytes[9], table##_md5.bytes[10], table##_md5.bytes[11], \
        table##_md5.bytes[12], table##_md5.bytes[13], table##_md5.bytes[14],\
        table##_md5.bytes[15]}},                                       \
      {}}

}  // namespace

// The extern "C" declaration in the macro gives these names C linkage, so inside this namespace
// they still refer to the labels the asm defines.
KV_EMBED_BYTES(kv_embedded_person_model,
               "vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025.tflite");
KV_EMBED_BYTES(kv_embedded_person_anchors,
               "vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_anchors.pb");
KV_EMBED_BYTES(kv_embedded_person_labelmap, "vavozo_person_face_ssd_labelmap.binarypb");

namespace {

KV_EMBEDDED_TABLE(kModel,
                  "vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025.tflite",
                  kv_embedded_person_model, KV_MODEL_SIZE, KV_MODEL_MD5);
KV_EMBEDDED_TABLE(kAnchors,
                  "vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_anchors.pb",
                  kv_embedded_person_anchors, KV_ANCHORS_SIZE, KV_ANCHORS_MD5);
KV_EMBEDDED_TABLE(kLabelMap, "vavozo_person_face_ssd_labelmap.binarypb",
                  kv_embedded_person_labelmap, KV_LABELMAP_SIZE, KV_LABELMAP_MD5);

}  // namespace

const EmbeddedFile* vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_embed_create() {
  return kModel;
}

const EmbeddedFile* vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_anchors_embed_create() {
  return kAnchors;
}

const EmbeddedFile* vavozo_person_face_ssd_labelmap_embed_create() { return kLabelMap; }

}  // namespace mobile_ssd
