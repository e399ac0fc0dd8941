#ifndef ALBUMEN_VISION_FACENET_FACE_SIMILARITY_UTILS_H_
#define ALBUMEN_VISION_FACENET_FACE_SIMILARITY_UTILS_H_

// Distances between quantised face embeddings.
namespace albumen_vision_facenet {

// Squared distance of two unit vectors quantised at scale 128, from their n
// signed bytes each: max(0, 2 - 2 dot / 16384) in single precision, dot the
// 32-bit integer dot product. In [0, 4]; n = 0 gives 2. SSE2 where available;
// allocates nothing.
float FixedByteQuantizedDistanceFast(const signed char* a, const signed char* b,
                                     int n);

// The same, one byte at a time: the reference the fast kernel must match.
float FixedByteQuantizedDistance(const signed char* a, const signed char* b,
                                 int n);

}  // namespace albumen_vision_facenet

#endif  // ALBUMEN_VISION_FACENET_FACE_SIMILARITY_UTILS_H_
