#!/usr/bin/python3
"""Writes the golden test fixtures of the TensorFlow Lite layer.

For every small model below: <name>.tflite, a random <name>.input.bin and
<name>.golden.bin, the output of the real TensorFlow Lite runtime (WebAssembly
build, through oracle.js). Also writes the detector-shaped benchmark model
(see detector_model.py) with its golden output, and manifest.txt listing
every fixture with its output type.

    /usr/bin/python3 tools/tflite/make_golden.py [out_dir]

out_dir defaults to src/tensorflow/lite/testdata. Needs node and the npm
packages of package.json (npm install --ignore-scripts).
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from model_writer import ModelWriter, conv_output_size  # noqa: E402
import detector_model  # noqa: E402

DEFAULT_OUT = os.path.join(HERE, "..", "..", "src", "tensorflow", "lite", "testdata")


def quantized_conv_scale(in_scale, f_scale, taps):
    """An output scale that spans about +-3 standard deviations of random data."""
    std = np.sqrt(taps) * 74.0 * 74.0 * in_scale * f_scale
    return float(np.float32(6.0 * std / 255.0))


def conv_model(name, rng, op, dtype, h, w, in_c, out_c, k, stride, dilation,
               padding, activation):
    wr = ModelWriter(description=name)
    kh, kw = k
    sh, sw = stride
    dh, dw = dilation
    oh = conv_output_size(h, kh, sh, dh, padding)
    ow = conv_output_size(w, kw, sw, dw, padding)
    depthwise = op == "DEPTHWISE_CONV_2D"
    fshape = [1, kh, kw, out_c] if depthwise else [out_c, kh, kw, in_c]
    taps = kh * kw * (1 if depthwise else in_c)
    if dtype == "uint8":
        in_scale, in_zp = float(np.float32(1 / 64)), int(rng.integers(100, 156))
        f_scale, f_zp = float(np.float32(1 / 128)), int(rng.integers(100, 156))
        out_scale = quantized_conv_scale(in_scale, f_scale, taps)
        out_zp = int(rng.integers(64, 192))
        x = wr.add_tensor("input", [1, h, w, in_c], "uint8", in_scale, in_zp)
        f = wr.add_const("filter", rng.integers(0, 256, fshape), "uint8", f_scale, f_zp)
        bias_scale = float(np.float32(in_scale) * np.float32(f_scale))
        b = wr.add_const("bias", rng.integers(-5000, 5000, [out_c]), "int32",
                         bias_scale, 0)
        y = wr.add_tensor("output", [1, oh, ow, out_c], "uint8", out_scale, out_zp)
    else:
        x = wr.add_tensor("input", [1, h, w, in_c], "float32")
        f = wr.add_const("filter", rng.uniform(-0.5, 0.5, fshape), "float32")
        b = wr.add_const("bias", rng.uniform(-0.5, 0.5, [out_c]), "float32")
        y = wr.add_tensor("output", [1, oh, ow, out_c], "float32")
    if depthwise:
        wr.add_depthwise_conv_2d(x, f, b, y, padding, stride, out_c // in_c,
                                 dilation, activation)
    else:
        wr.add_conv_2d(x, f, b, y, padding, stride, dilation, activation)
    wr.set_inputs([x])
    wr.set_outputs([y])
    return wr.finish()


def pad_model(name, dtype, shape, paddings):
    wr = ModelWriter(description=name)
    out_shape = [d + a + b for d, (a, b) in zip(shape, paddings)]
    q = (0.05, 37) if dtype == "uint8" else (None, None)
    x = wr.add_tensor("input", shape, dtype, *q)
    p = wr.add_const("paddings", np.array(paddings), "int32")
    y = wr.add_tensor("output", out_shape, dtype, *q)
    wr.add_pad(x, p, y)
    wr.set_inputs([x])
    wr.set_outputs([y])
    return wr.finish()


def block_model(name, rng):
    """PAD -> DEPTHWISE_CONV_2D (VALID, stride 2) -> CONV_2D 1x1, uint8."""
    wr = ModelWriter(description=name)
    h, w, c, out_c = 15, 20, 8, 16
    s_in, zp_in = 1 / 127.5, 128
    x = wr.add_tensor("input", [1, h, w, c], "uint8", s_in, zp_in)
    p = wr.add_const("paddings", np.array([[0, 0], [1, 1], [1, 1], [0, 0]]), "int32")
    xp = wr.add_tensor("padded", [1, h + 2, w + 2, c], "uint8", s_in, zp_in)
    wr.add_pad(x, p, xp)
    oh, ow = conv_output_size(h + 2, 3, 2, 1, "VALID"), conv_output_size(w + 2, 3, 2, 1, "VALID")
    f_scale = 1 / 100
    dw_scale = quantized_conv_scale(s_in, f_scale, 9)
    fd = wr.add_const("dw_filter", rng.integers(0, 256, [1, 3, 3, c]), "uint8", f_scale, 120)
    bd = wr.add_const("dw_bias", rng.integers(-300, 300, [c]), "int32",
                      float(np.float32(s_in) * np.float32(f_scale)), 0)
    yd = wr.add_tensor("dw", [1, oh, ow, c], "uint8", dw_scale, 0)
    wr.add_depthwise_conv_2d(xp, fd, bd, yd, "VALID", (2, 2), 1, (1, 1), "RELU6")
    pw_scale = quantized_conv_scale(dw_scale, f_scale, c) / 2
    fp = wr.add_const("pw_filter", rng.integers(0, 256, [out_c, 1, 1, c]), "uint8", f_scale, 131)
    bp = wr.add_const("pw_bias", rng.integers(-300, 300, [out_c]), "int32",
                      float(np.float32(dw_scale) * np.float32(f_scale)), 0)
    y = wr.add_tensor("output", [1, oh, ow, out_c], "uint8", pw_scale, 0)
    wr.add_conv_2d(yd, fp, bp, y, "VALID", (1, 1), (1, 1), "RELU6")
    wr.set_inputs([x])
    wr.set_outputs([y])
    return wr.finish()


def small_models(rng):
    C, D = "CONV_2D", "DEPTHWISE_CONV_2D"
    yield "conv_u8_same_s1_none", "uint8", conv_model(
        "", rng, C, "uint8", 9, 11, 3, 8, (3, 3), (1, 1), (1, 1), "SAME", "NONE")
    yield "conv_u8_same_s2_relu6", "uint8", conv_model(
        "", rng, C, "uint8", 16, 21, 4, 8, (3, 3), (2, 2), (1, 1), "SAME", "RELU6")
    yield "conv_u8_valid_s2x1_relu", "uint8", conv_model(
        "", rng, C, "uint8", 13, 10, 3, 5, (3, 2), (2, 1), (1, 1), "VALID", "RELU")
    yield "conv_u8_same_dil2_relun1", "uint8", conv_model(
        "", rng, C, "uint8", 12, 12, 2, 4, (3, 3), (1, 1), (2, 2), "SAME", "RELU_N1_TO_1")
    yield "conv_u8_1x1_none", "uint8", conv_model(
        "", rng, C, "uint8", 6, 7, 16, 12, (1, 1), (1, 1), (1, 1), "VALID", "NONE")
    yield "dw_u8_same_s1_relu6", "uint8", conv_model(
        "", rng, D, "uint8", 10, 13, 8, 8, (3, 3), (1, 1), (1, 1), "SAME", "RELU6")
    yield "dw_u8_valid_s2_none", "uint8", conv_model(
        "", rng, D, "uint8", 11, 14, 6, 6, (3, 3), (2, 2), (1, 1), "VALID", "NONE")
    yield "dw_u8_dm2_same_relu", "uint8", conv_model(
        "", rng, D, "uint8", 9, 9, 4, 8, (3, 3), (1, 1), (1, 1), "SAME", "RELU")
    yield "dw_u8_dil2_same_relu6", "uint8", conv_model(
        "", rng, D, "uint8", 12, 10, 5, 5, (3, 3), (1, 1), (2, 2), "SAME", "RELU6")
    yield "conv_f32_same_s2_relu6", "float32", conv_model(
        "", rng, C, "float32", 14, 17, 3, 6, (3, 3), (2, 2), (1, 1), "SAME", "RELU6")
    yield "conv_f32_valid_dil2_none", "float32", conv_model(
        "", rng, C, "float32", 12, 12, 2, 4, (3, 3), (1, 1), (2, 2), "VALID", "NONE")
    yield "dw_f32_valid_s1_relu", "float32", conv_model(
        "", rng, D, "float32", 10, 9, 4, 8, (3, 3), (1, 1), (1, 1), "VALID", "RELU")
    yield "pad_u8", "uint8", pad_model("pad_u8", "uint8", [1, 5, 6, 3],
                                       [[0, 0], [1, 2], [0, 1], [0, 0]])
    yield "pad_f32", "float32", pad_model("pad_f32", "float32", [1, 4, 3, 2],
                                          [[0, 0], [2, 0], [1, 1], [0, 0]])
    yield "block_u8", "uint8", block_model("block_u8", rng)


def input_for(model_bytes, rng):
    """Random input bytes for the model's only input."""
    from model_writer import _fb
    m = _fb.Model.Model.GetRootAs(model_bytes, 0)
    sg = m.Subgraphs(0)
    t = sg.Tensors(sg.Inputs(0))
    shape = [t.Shape(i) for i in range(t.ShapeLength())]
    if t.Type() == _fb.TensorType.TensorType.UINT8:
        return rng.integers(0, 256, shape).astype(np.uint8).tobytes()
    return rng.uniform(-1, 1, shape).astype(np.float32).tobytes()


def run_oracle(model_path, input_path, out_prefix):
    subprocess.run(["node", os.path.join(HERE, "oracle.js"), "run", model_path,
                    out_prefix, input_path], check=True, stderr=subprocess.DEVNULL)


def write_fixture(out_dir, name, model_bytes, input_bytes):
    model_path = os.path.join(out_dir, name + ".tflite")
    input_path = os.path.join(out_dir, name + ".input.bin")
    with open(model_path, "wb") as f:
        f.write(model_bytes)
    with open(input_path, "wb") as f:
        f.write(input_bytes)
    with tempfile.TemporaryDirectory() as tmp:
        run_oracle(model_path, input_path, os.path.join(tmp, "out"))
        outputs = sorted(p for p in os.listdir(tmp) if p.startswith("out."))
        outputs.sort(key=lambda p: int(p.split(".")[1]))
        with open(os.path.join(out_dir, name + ".golden.bin"), "wb") as golden:
            for p in outputs:
                with open(os.path.join(tmp, p), "rb") as f:
                    golden.write(f.read())


def main():
    out_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUT)
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(20260101)
    manifest = []
    for name, out_type, model in small_models(rng):
        write_fixture(out_dir, name, model, input_for(model, rng))
        manifest.append("%s %s" % (name, out_type))
    detector = detector_model.build(np.random.default_rng(7))
    write_fixture(out_dir, "detector_shape", detector, input_for(detector, rng))
    manifest.append("detector_shape uint8")
    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        f.write("# name output_type: <name>.tflite, .input.bin, .golden.bin\n")
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
