#!/usr/bin/python3
"""A model of the embedded person/face detector's shape with random weights.

Input "normalized_input_image_tensor" [1, 320, 569, 1] uint8 (scale 1/127.5,
zero point 128); a MobileNet-v1 0.25 backbone (3x3 convolutions after
explicit PAD, VALID), four extra feature layers and six 1x1 box predictors;
twelve uint8 outputs, box encodings then class scores per layer, with the
detector's output names, shapes and quantisation. 34 CONV_2D,
13 DEPTHWISE_CONV_2D and 18 PAD operators.

    /usr/bin/python3 tools/tflite/detector_model.py out.tflite [seed]
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_writer import ModelWriter, conv_output_size  # noqa: E402

INPUT_SHAPE = [1, 320, 569, 1]
# (anchors per cell, box scale, box zero point, class scale, class zero point)
OUTPUT_LAYERS = [
    (3, 0.15334351, 80, 0.20030417, 150),
    (6, 0.16170022, 75, 0.16492815, 173),
    (6, 0.11239509, 98, 0.08604341, 151),
    (6, 0.08870235, 114, 0.07574516, 162),
    (6, 0.03989689, 152, 0.057001434, 172),
    (6, 0.0017414696, 142, 0.027342035, 128),
]
BOX_VALUES = 50  # 4 box + 23 keypoint pairs
CLASSES = 3  # background, person, face
# MobileNet-v1 0.25 depthwise/pointwise pairs: (output channels, stride).
BACKBONE = [(16, 1), (32, 2), (32, 1), (64, 2), (64, 1), (128, 2), (128, 1),
            (128, 1), (128, 1), (128, 1), (128, 1), (256, 2), (256, 1)]
FEATURE0_PAIR = 10  # index of the pair whose output feeds layer 0
EXTRA_CHANNELS = [128, 64, 64, 32]
# Quantisation of the ReLU6 activations: [0, 6] over the full uint8 range.
RELU6_Q = (float(np.float32(6.0 / 255.0)), 0)


class _Builder:
    def __init__(self, rng):
        self.rng = rng
        self.w = ModelWriter(description="TOCO Converted.")
        self.count = 0

    def name(self, kind):
        self.count += 1
        return "%s_%d" % (kind, self.count)

    def bias_scale(self, in_scale, f_scale):
        return float(np.float32(in_scale) * np.float32(f_scale))

    def pad(self, t):
        tensor, shape, scale, zp = t
        paddings = self.w.add_const(self.name("paddings"),
                                    np.array([[0, 0], [1, 1], [1, 1], [0, 0]]), "int32")
        out_shape = [shape[0], shape[1] + 2, shape[2] + 2, shape[3]]
        out = self.w.add_tensor(self.name("pad"), out_shape, "uint8", scale, zp)
        self.w.add_pad(tensor, paddings, out)
        return out, out_shape, scale, zp

    @staticmethod
    def filter_scale(in_scale, out_scale, taps):
        """A weight scale that keeps random activations spread over the output
        range: about 50 quantised steps of standard deviation."""
        return float(np.float32(out_scale / (np.sqrt(taps) * in_scale * 74.0)))

    def conv(self, t, out_c, k, stride, activation, out_q=RELU6_Q, name=None):
        tensor, shape, scale, zp = t
        in_c = shape[3]
        oh = conv_output_size(shape[1], k, stride, 1, "VALID")
        ow = conv_output_size(shape[2], k, stride, 1, "VALID")
        f_scale = self.filter_scale(scale, out_q[0], k * k * in_c)
        f = self.w.add_const(self.name("weights"),
                             self.rng.integers(0, 256, [out_c, k, k, in_c]),
                             "uint8", f_scale, int(self.rng.integers(110, 146)))
        b = self.w.add_const(self.name("bias"), self.rng.integers(-2000, 2000, [out_c]),
                             "int32", self.bias_scale(scale, f_scale), 0)
        out_shape = [shape[0], oh, ow, out_c]
        out = self.w.add_tensor(name or self.name("conv"), out_shape, "uint8", *out_q)
        self.w.add_conv_2d(tensor, f, b, out, "VALID", (stride, stride), (1, 1), activation)
        return out, out_shape, out_q[0], out_q[1]

    def depthwise(self, t, stride):
        tensor, shape, scale, zp = t
        c = shape[3]
        oh = conv_output_size(shape[1], 3, stride, 1, "VALID")
        ow = conv_output_size(shape[2], 3, stride, 1, "VALID")
        f_scale = self.filter_scale(scale, RELU6_Q[0], 9)
        f = self.w.add_const(self.name("depthwise_weights"),
                             self.rng.integers(0, 256, [1, 3, 3, c]), "uint8", f_scale,
                             int(self.rng.integers(110, 146)))
        b = self.w.add_const(self.name("bias"), self.rng.integers(-2000, 2000, [c]),
                             "int32", self.bias_scale(scale, f_scale), 0)
        out_shape = [shape[0], oh, ow, c]
        out = self.w.add_tensor(self.name("depthwise"), out_shape, "uint8", *RELU6_Q)
        self.w.add_depthwise_conv_2d(tensor, f, b, out, "VALID", (stride, stride), 1,
                                     (1, 1), "RELU6")
        return out, out_shape, RELU6_Q[0], RELU6_Q[1]


def build(rng):
    """The model's bytes."""
    b = _Builder(rng)
    x = b.w.add_tensor("normalized_input_image_tensor", INPUT_SHAPE, "uint8",
                       0.007843138, 128)
    t = (x, INPUT_SHAPE, 0.007843138, 128)
    t = b.conv(b.pad(t), 8, 3, 2, "RELU6")
    features = []
    for i, (channels, stride) in enumerate(BACKBONE):
        t = b.depthwise(b.pad(t), stride)
        t = b.conv(t, channels, 1, 1, "RELU6")
        if i == FEATURE0_PAIR:
            features.append(t)
    features.append(t)
    for channels in EXTRA_CHANNELS:
        t = b.conv(t, channels // 2, 1, 1, "RELU6")
        t = b.conv(b.pad(t), channels, 3, 2, "RELU6")
        features.append(t)
    outputs = []
    for layer, (feature, spec) in enumerate(zip(features, OUTPUT_LAYERS)):
        anchors, box_scale, box_zp, cls_scale, cls_zp = spec
        box = b.conv(feature, anchors * BOX_VALUES, 1, 1, "NONE", (box_scale, box_zp),
                     "BoxPredictor_%d/BoxEncodingPredictor/act_quant/"
                     "FakeQuantWithMinMaxVars" % layer)
        cls = b.conv(feature, anchors * CLASSES, 1, 1, "NONE", (cls_scale, cls_zp),
                     "BoxPredictor_%d/ClassPredictor/act_quant/"
                     "FakeQuantWithMinMaxVars" % layer)
        outputs += [box[0], cls[0]]
    b.w.set_inputs([x])
    b.w.set_outputs(outputs)
    b.w.add_metadata("min_runtime_version", b"1.5.0".ljust(16, b"\0"))
    return b.w.finish()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    with open(sys.argv[1], "wb") as f:
        f.write(build(np.random.default_rng(seed)))


if __name__ == "__main__":
    main()
