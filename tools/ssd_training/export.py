"""Exports a fake-quantised checkpoint to the uint8 TensorFlow Lite model,
the anchor file and the label map.

  python3 export.py --ckpt /work/train-runs/main-qat/last.pt \
      --out ../../src/research/quillon/person/tensorflow/models
"""

import argparse
import os
import sys

import numpy as np
import torch

import model as M
import ssd_layout as L

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tflite"))


def load_quantised(path):
    ck = torch.load(path, map_location="cpu")
    net = M.SSD(ck.get("dm", 0.25))
    if not ck["quantised"]:
        raise ValueError("checkpoint %s is not quantisation-aware trained" % path)
    net.fold_and_quantise()
    net.load_state_dict(ck["model"])
    net.eval()
    return net


def quantise_weights(layer):
    s, zp = layer.weight_qparams()
    w = layer.conv.weight.detach().numpy()
    q = np.clip(np.round(w / s) + zp, 0, 255).astype(np.uint8)
    if layer.depthwise:
        q = q.transpose(1, 2, 3, 0)  # [C,1,kh,kw] -> [1,kh,kw,C]
    else:
        q = q.transpose(0, 2, 3, 1)  # OIHW -> OHWI
    return q, s, zp


def build_model(net):
    from model_writer import ModelWriter

    w = ModelWriter(description="TOCO Converted.")
    h, wd = L.INPUT_HEIGHT, L.INPUT_WIDTH
    x = w.add_tensor(L.INPUT_NAME, [1, h, wd, 1], "uint8", scale=L.INPUT_SCALE, zero_point=L.INPUT_ZERO_POINT)
    state = {"count": 0}

    def conv(layer, t, shape, qin, name, out_name=None):
        """Adds (PAD +) conv for `layer` on tensor t; returns (tensor, shape, qparams)."""
        _, ih, iw, _ = shape
        in_s, in_zp = qin
        pad = layer.padding(ih, iw)
        padding = "VALID"
        if layer.k == 3 and layer.stride == 1:
            padding = "SAME"
        elif any(pad):
            l, r, tp, b = pad
            pads = w.add_const(name + "/Pad/paddings", np.array([[0, 0], [tp, b], [l, r], [0, 0]], np.int32), "int32")
            ih, iw = ih + tp + b, iw + l + r
            pt = w.add_tensor(name + "/Pad", [1, ih, iw, shape[3]], "uint8", scale=in_s, zero_point=in_zp)
            w.add_pad(t, pads, pt)
            t = pt
        qw, ws, wzp = quantise_weights(layer)
        bias = layer.conv.bias.detach().numpy().astype(np.float64)
        qb = np.round(bias / (in_s * ws)).astype(np.int64)
        qb = np.clip(qb, -2 ** 31, 2 ** 31 - 1).astype(np.int32)
        wt = w.add_const(name + "/weights_quant/FakeQuantWithMinMaxVars", qw, "uint8", scale=ws, zero_point=wzp)
        bt = w.add_const(name + "/Conv2D_bias", qb, "int32", scale=in_s * ws, zero_point=0)
        oh = -(-(ih - (layer.k - 1 if padding == "VALID" else 0)) // layer.stride)
        ow = -(-(iw - (layer.k - 1 if padding == "VALID" else 0)) // layer.stride)
        cout = layer.conv.out_channels
        os_, ozp = layer.output_qparams()
        ot = w.add_tensor(out_name or (name + ("/Relu6" if layer.relu6 else "/BiasAdd")),
                          [1, oh, ow, cout], "uint8", scale=os_, zero_point=ozp)
        act = "RELU6" if layer.relu6 else "NONE"
        if layer.depthwise:
            w.add_depthwise_conv_2d(t, wt, bt, ot, padding=padding, stride=(layer.stride, layer.stride),
                                    depth_multiplier=1, activation=act)
        else:
            w.add_conv_2d(t, wt, bt, ot, padding=padding, stride=(layer.stride, layer.stride), activation=act)
        state["count"] += 1
        return ot, [1, oh, ow, cout], (os_, ozp)

    t, shape, q = x, [1, h, wd, 1], (L.INPUT_SCALE, L.INPUT_ZERO_POINT)
    feats = []
    for i, layer in enumerate(net.backbone):
        kind = "depthwise" if layer.depthwise else "pointwise"
        name = "FeatureExtractor/MobilenetV1/Conv2d_0" if i == 0 else \
            "FeatureExtractor/MobilenetV1/Conv2d_%d_%s" % ((i + 1) // 2, kind)
        t, shape, q = conv(layer, t, shape, q, name)
        if i == net.tap0:
            feats.append((t, shape, q))
    feats.append((t, shape, q))
    for j, (a, b) in enumerate(net.extra):
        base = "FeatureExtractor/MobilenetV1/Conv2d_13_pointwise"
        t, shape, q = conv(a, t, shape, q, "%s_1_Conv2d_%d_1x1" % (base, j + 2))
        t, shape, q = conv(b, t, shape, q, "%s_2_Conv2d_%d_3x3_s2" % (base, j + 2))
        feats.append((t, shape, q))
    outputs = []
    for k, ((ft, fs, fq), bh, ch) in enumerate(zip(feats, net.box_heads, net.cls_heads)):
        o, _, _ = conv(bh, ft, fs, fq, "BoxPredictor_%d/BoxEncodingPredictor" % k, L.OUTPUT_NAMES[2 * k])
        outputs.append(o)
        o, _, _ = conv(ch, ft, fs, fq, "BoxPredictor_%d/ClassPredictor" % k, L.OUTPUT_NAMES[2 * k + 1])
        outputs.append(o)
    w.set_inputs([x])
    w.set_outputs(outputs)
    w.add_metadata("min_runtime_version", b"1.5.0\0\0\0\0\0\0\0\0\0\0\0")
    return w.finish()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    net = load_quantised(args.ckpt)
    os.makedirs(args.out, exist_ok=True)
    model = build_model(net)
    with open(os.path.join(args.out, L.MODEL_FILE), "wb") as f:
        f.write(model)
    with open(os.path.join(args.out, L.ANCHORS_FILE), "wb") as f:
        f.write(L.anchors_bytes(L.generate_anchors()))
    with open(os.path.join(args.out, L.LABELMAP_FILE), "wb") as f:
        f.write(L.labelmap_bytes())
    print("wrote %s (%d bytes)" % (L.MODEL_FILE, len(model)))


if __name__ == "__main__":
    main()
