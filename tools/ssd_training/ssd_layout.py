"""Fixed layout of the person/face/pose SSD: input size, output grids,
anchors, box coding, keypoint order and the two small side files."""

import math
import struct

import numpy as np

INPUT_HEIGHT = 320
INPUT_WIDTH = 569
INPUT_SCALE = 1.0 / 127.5
INPUT_ZERO_POINT = 128

# (rows, columns, anchors per cell) of the six output layers.
LAYERS = [(20, 36, 3), (10, 18, 6), (5, 9, 6), (3, 5, 6), (2, 3, 6), (1, 2, 6)]
STRIDES = [16, 32, 64, 128, 256, 512]
NUM_ANCHORS = sum(r * c * a for r, c, a in LAYERS)  # 3648

NUM_FACE_KEYPOINTS = 6
NUM_PERSON_KEYPOINTS = 17
NUM_KEYPOINTS = NUM_FACE_KEYPOINTS + NUM_PERSON_KEYPOINTS
BOX_VALUES = 4 + 2 * NUM_KEYPOINTS  # 50
NUM_SCORES = 3  # background, person, face
CLASS_PERSON = 0
CLASS_FACE = 1

# Box coder scales: ty, tx, th, tw and keypoint y, x.
Y_SCALE, X_SCALE, H_SCALE, W_SCALE = 10.0, 10.0, 5.0, 5.0
KP_Y_SCALE, KP_X_SCALE = 10.0, 10.0

# Face keypoints 0-5: image-left eye, image-right eye, nose tip, mouth centre,
# image-left ear tragion, image-right ear tragion (as seen on a frontal face,
# i.e. subject's right eye first). Person keypoints 6-22: nose, then the
# subject's left/right eye, ear, shoulder, elbow, wrist, hip, knee, ankle.
FACE_FLIP = [1, 0, 2, 3, 5, 4]
PERSON_FLIP = [0, 2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15]
KEYPOINT_FLIP = FACE_FLIP + [NUM_FACE_KEYPOINTS + i for i in PERSON_FLIP]

OUTPUT_NAMES = []
for _layer in range(len(LAYERS)):
    OUTPUT_NAMES.append("BoxPredictor_%d/BoxEncodingPredictor/act_quant/FakeQuantWithMinMaxVars" % _layer)
    OUTPUT_NAMES.append("BoxPredictor_%d/ClassPredictor/act_quant/FakeQuantWithMinMaxVars" % _layer)
INPUT_NAME = "normalized_input_image_tensor"

MODEL_FILE = "vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025.tflite"
ANCHORS_FILE = "vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_anchors.pb"
LABELMAP_FILE = "vavozo_person_face_ssd_labelmap.binarypb"


def generate_anchors(image_width=INPUT_WIDTH, image_height=INPUT_HEIGHT,
                     base_w=320, base_h=320, min_scale=0.2, max_scale=0.95,
                     aspect_ratios=(1.0, 2.0, 0.5, 3.0, 0.3333),
                     strides=tuple(STRIDES), offsets=(0, 0, 0, 0, 0, 0)):
    """Anchors as float32 array [N, 4] of (y, x, h, w), fractions of the input."""
    f = np.float32
    n = len(strides)
    scales = [f(f(m) * f(f(max_scale) - f(min_scale)) / f(n - 1) + f(min_scale)) for m in range(n)]
    bw = f(f(base_w) / f(image_width))
    bh = f(f(base_h) / f(image_height))
    sqrt2 = f(1.4142135)
    out = []
    for m, (t, o) in enumerate(zip(strides, offsets)):
        scale = scales[m]
        nxt = scales[m + 1] if m + 1 < n else f(1.0)
        interp = f(math.sqrt(f(scale * nxt)))
        rows = -(-image_height // t)
        cols = -(-image_width // t)
        for i in range(rows):
            for j in range(cols):
                y = f(f(o + t * i) / f(image_height))
                x = f(f(o + t * j) / f(image_width))
                if m == 0:
                    sizes = [(f(float(bw) * 0.1), f(float(bh) * 0.1)),
                             (f(bw * scale * sqrt2), f(bh * scale / sqrt2)),
                             (f(bw * scale / sqrt2), f(bh * scale * sqrt2))]
                else:
                    sizes = []
                    for a in aspect_ratios:
                        sa = f(math.sqrt(f(a)))
                        sizes.append((f(sa * bw * scale), f(bh * scale / sa)))
                    sizes.append((f(bw * interp), f(bh * interp)))
                for w, h in sizes:
                    out.append((y, x, h, w))
    return np.array(out, dtype=np.float32)


def anchors_bytes(anchors):
    """Serialised CenterSizeEncoding: y, x, h, w lists, unpacked, 5 bytes a value."""
    parts = []
    for field, col in ((1, 0), (2, 1), (3, 2), (4, 3)):
        tag = bytes([(field << 3) | 5])
        parts.extend(tag + struct.pack("<f", float(v)) for v in anchors[:, col])
    return b"".join(parts)


def _pb_string(field, text):
    data = text.encode()
    return bytes([(field << 3) | 2, len(data)]) + data


def labelmap_bytes():
    """Serialised StringIntLabelMapProto with the items Person (1) and face (2)."""
    out = b""
    for name, ident, display in (("Person", 1, "PERSON"), ("face", 2, "FACE")):
        item = _pb_string(1, name) + bytes([2 << 3, ident]) + _pb_string(4, display)
        out += bytes([(1 << 3) | 2, len(item)]) + item
    return out


def encode(boxes, keypoints, anchors):
    """Encodes matched ground truth against anchors.

    boxes: [N, 4] (ymin, xmin, ymax, xmax); keypoints: [N, K, 2] (y, x);
    anchors: [N, 4] (y, x, h, w). Returns [N, 4 + 2K] float32.
    """
    ya, xa, ha, wa = anchors[:, 0:1], anchors[:, 1:2], anchors[:, 2:3], anchors[:, 3:4]
    h = np.maximum(boxes[:, 2:3] - boxes[:, 0:1], 1e-6)
    w = np.maximum(boxes[:, 3:4] - boxes[:, 1:2], 1e-6)
    yc = boxes[:, 0:1] + 0.5 * h
    xc = boxes[:, 1:2] + 0.5 * w
    box = np.concatenate([(yc - ya) / ha * Y_SCALE, (xc - xa) / wa * X_SCALE,
                          np.log(h / ha) * H_SCALE, np.log(w / wa) * W_SCALE], axis=1)
    ky = (keypoints[:, :, 0] - ya) / ha * KP_Y_SCALE
    kx = (keypoints[:, :, 1] - xa) / wa * KP_X_SCALE
    kp = np.stack([ky, kx], axis=2).reshape(len(boxes), -1)
    return np.concatenate([box, kp], axis=1).astype(np.float32)


def decode(rows, anchors):
    """Inverse of encode: rows [N, 4 + 2K] -> boxes [N, 4], keypoints [N, K, 2]."""
    rows = rows.astype(np.float32)
    ya, xa, ha, wa = anchors[:, 0:1], anchors[:, 1:2], anchors[:, 2:3], anchors[:, 3:4]
    yc = rows[:, 0:1] / Y_SCALE * ha + ya
    xc = rows[:, 1:2] / X_SCALE * wa + xa
    h = np.exp(rows[:, 2:3] / H_SCALE) * ha
    w = np.exp(rows[:, 3:4] / W_SCALE) * wa
    boxes = np.concatenate([yc - 0.5 * h, xc - 0.5 * w, yc + 0.5 * h, xc + 0.5 * w], axis=1)
    kp = rows[:, 4:].reshape(len(rows), -1, 2)
    ky = kp[:, :, 0] / KP_Y_SCALE * ha + ya
    kx = kp[:, :, 1] / KP_X_SCALE * wa + xa
    return boxes, np.stack([ky, kx], axis=2)
