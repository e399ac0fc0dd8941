"""Integer reference interpreter for the uint8 models this tool exports
(CONV_2D, DEPTHWISE_CONV_2D, PAD), with TensorFlow Lite's fixed-point
requantisation. Used to check the exported file and to evaluate it."""

import math
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tflite"))


def quantize_multiplier(m):
    if m == 0:
        return 0, 0
    frac, shift = math.frexp(m)
    q = int(round(frac * (1 << 31)))
    if q == 1 << 31:
        q //= 2
        shift += 1
    return q, shift


def multiply_by_quantized_multiplier(x, q, shift):
    """x: int64 array of int32 accumulators."""
    left = max(shift, 0)
    right = max(-shift, 0)
    a = x * (1 << left)
    ab = a * q
    nudge = np.where(ab >= 0, 1 << 30, 1 - (1 << 30))
    s = ab + nudge
    high = np.where(s >= 0, s >> 31, -((-s) >> 31))  # C division truncates toward zero
    if right == 0:
        return high
    mask = (1 << right) - 1
    rem = high & mask
    thr = (mask >> 1) + (high < 0)
    return (high >> right) + (rem > thr)


class Model:
    """requantisation: "float" scales accumulators by the single-precision
    multiplier and rounds half to even (the XNNPACK kernels of our runtime);
    "fixed" uses the 32-bit fixed-point multiplier of the reference kernels."""

    def __init__(self, path_or_bytes, requantisation="float"):
        self.requantisation = requantisation
        from model_writer import _fb  # generated schema classes
        data = path_or_bytes
        if isinstance(path_or_bytes, str):
            data = open(path_or_bytes, "rb").read()
        self.data = bytearray(data)
        m = _fb.Model.Model.GetRootAsModel(self.data, 0)
        self.fb = _fb
        self.model = m
        g = m.Subgraphs(0)
        self.graph = g
        self.tensors = []
        for i in range(g.TensorsLength()):
            t = g.Tensors(i)
            q = t.Quantization()
            scale = zp = None
            if q is not None and q.ScaleLength():
                scale, zp = float(q.Scale(0)), int(q.ZeroPoint(0))
            buf = m.Buffers(t.Buffer())
            raw = buf.DataAsNumpy() if buf.DataLength() else None
            self.tensors.append(dict(name=t.Name().decode(), shape=list(t.ShapeAsNumpy()),
                                     type=t.Type(), scale=scale, zp=zp, raw=raw))
        self.inputs = list(g.InputsAsNumpy())
        self.outputs = list(g.OutputsAsNumpy())
        self.ops = []
        for i in range(g.OperatorsLength()):
            op = g.Operators(i)
            code = m.OperatorCodes(op.OpcodeIndex())
            builtin = max(code.BuiltinCode(), code.DeprecatedBuiltinCode())
            self.ops.append((builtin, list(op.InputsAsNumpy()), list(op.OutputsAsNumpy()), op))

    def const(self, i, dtype):
        t = self.tensors[i]
        return np.frombuffer(t["raw"].tobytes(), dtype=dtype).reshape(t["shape"])

    def op_names(self):
        names = {v: k for k, v in vars(self.fb.BuiltinOperator.BuiltinOperator).items() if not k.startswith("_")}
        return [names[b] for b, _, _, _ in self.ops]

    def run(self, image):
        """image: uint8 [H, W] or [1, H, W, 1]. Returns the uint8 outputs."""
        vals = {self.inputs[0]: np.asarray(image, np.uint8).reshape(self.tensors[self.inputs[0]]["shape"])}
        OP = self.fb.BuiltinOperator.BuiltinOperator
        for builtin, ins, outs, op in self.ops:
            if builtin == OP.PAD:
                p = self.const(ins[1], np.int32)
                zp = self.tensors[outs[0]]["zp"]
                vals[outs[0]] = np.pad(vals[ins[0]], [tuple(r) for r in p], constant_values=zp).astype(np.uint8)
            elif builtin in (OP.CONV_2D, OP.DEPTHWISE_CONV_2D):
                vals[outs[0]] = self._conv(builtin == OP.DEPTHWISE_CONV_2D, ins, outs, op, vals[ins[0]])
            else:
                raise ValueError("unsupported operator %d" % builtin)
        return [vals[o] for o in self.outputs]

    def _conv(self, depthwise, ins, outs, op, x):
        fb = self.fb
        opts_tab = op.BuiltinOptions()
        if depthwise:
            o = fb.DepthwiseConv2DOptions.DepthwiseConv2DOptions()
        else:
            o = fb.Conv2DOptions.Conv2DOptions()
        o.Init(opts_tab.Bytes, opts_tab.Pos)
        sh, sw = o.StrideH(), o.StrideW()
        ti, tw, tb, to = (self.tensors[i] for i in (ins[0], ins[1], ins[2], outs[0]))
        w = self.const(ins[1], np.uint8).astype(np.float64) - tw["zp"]
        bias = self.const(ins[2], np.int32).astype(np.int64)
        xi = x.astype(np.float64) - ti["zp"]
        _, kh, kw, _ = w.shape
        _, H, W, C = xi.shape
        if o.Padding() == fb.Padding.Padding.SAME:
            oh, ow = -(-H // sh), -(-W // sw)
            ph = max((oh - 1) * sh + kh - H, 0)
            pw = max((ow - 1) * sw + kw - W, 0)
            xi = np.pad(xi, [(0, 0), (ph // 2, ph - ph // 2), (pw // 2, pw - pw // 2), (0, 0)])
        else:
            oh, ow = (H - kh) // sh + 1, (W - kw) // sw + 1
        # Integer products summed in double precision are exact at these sizes.
        xt = torch.from_numpy(xi).permute(0, 3, 1, 2)
        if depthwise:
            wt = torch.from_numpy(w).permute(3, 0, 1, 2)  # [1,kh,kw,C] -> [C,1,kh,kw]
            groups = C
        else:
            wt = torch.from_numpy(w).permute(0, 3, 1, 2)  # OHWI -> OIHW
            groups = 1
        acc = F.conv2d(xt, wt, None, (sh, sw), 0, 1, groups)[0].permute(1, 2, 0).numpy()
        acc = np.rint(acc).astype(np.int64) + bias
        if self.requantisation == "float":
            f32 = np.float32
            scale = f32(f32(f32(ti["scale"]) * f32(tw["scale"])) / f32(to["scale"]))
            out = np.rint(acc.astype(np.float32) * scale).astype(np.int64) + to["zp"]
        else:
            q, shift = quantize_multiplier(ti["scale"] * tw["scale"] / to["scale"])
            out = multiply_by_quantized_multiplier(acc, q, shift) + to["zp"]
        lo, hi = 0, 255
        act = o.FusedActivationFunction()
        A = fb.ActivationFunctionType.ActivationFunctionType
        if act in (A.RELU, A.RELU6):
            lo = max(lo, to["zp"])
        if act == A.RELU6:
            hi = min(hi, to["zp"] + int(round(6.0 / to["scale"])))
        return np.clip(out, lo, hi).astype(np.uint8)[None]

    def dequantised_outputs(self, image):
        """Outputs as float box encodings [N, 50] and scores [N, 3], anchors in order."""
        outs = self.run(image)
        locs, scores = [], []
        for k, o in enumerate(outs):
            t = self.tensors[self.outputs[k]]
            v = (o.astype(np.float32) - t["zp"]) * np.float32(t["scale"])
            (locs if k % 2 == 0 else scores).append(v.reshape(-1, 50 if k % 2 == 0 else 3))
        return np.concatenate(locs), np.concatenate(scores)
