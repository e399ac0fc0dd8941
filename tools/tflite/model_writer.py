"""Writes TensorFlow Lite models (schema version 3, file identifier "TFL3").

API
---
    from model_writer import ModelWriter

    w = ModelWriter(description="TOCO Converted.")
    x = w.add_tensor("input", [1, 32, 32, 1], "uint8", scale=1 / 127.5, zero_point=128)
    k = w.add_tensor("w", [8, 3, 3, 1], "uint8", scale=0.02, zero_point=120,
                     data=np_uint8_array)              # OHWI for CONV_2D
    b = w.add_tensor("b", [8], "int32", scale=(1 / 127.5) * 0.02, zero_point=0,
                     data=np_int32_array)
    y = w.add_tensor("y", [1, 16, 16, 8], "uint8", scale=0.05, zero_point=0)
    w.add_conv_2d(x, k, b, y, padding="SAME", stride=(2, 2), dilation=(1, 1),
                  activation="RELU6")
    w.set_inputs([x])
    w.set_outputs([y])
    w.add_metadata("min_runtime_version", b"1.5.0")
    w.write("model.tflite")          # or: data = w.finish()

Tensors
    add_tensor(name, shape, type, scale=None, zero_point=None, data=None) -> int
      Returns the tensor index. `type` is one of "float32", "int32", "uint8",
      "int8", "int64", "int16", "bool" (or a TensorType value). `scale` and
      `zero_point` set per-tensor quantisation (both or neither). `data` makes
      the tensor a constant: a numpy array (converted to the tensor type and
      checked against the shape) or raw little-endian bytes of the right size.
    add_const(name, array, type, scale=None, zero_point=None) -> int
      add_tensor with the shape taken from the array.

Operators (tensor arguments are indices returned by add_tensor)
    add_conv_2d(input, filter, bias, output, padding="SAME"|"VALID",
                stride=(h, w), dilation=(h, w), activation="NONE")
      filter [out_channels, kh, kw, in_channels]; bias [out_channels] int32
      (float32 for float models). uint8 models: input, filter and output
      uint8 with per-tensor scale and zero point; bias int32 with zero point
      0 and scale = input scale * filter scale (runtimes check this). The
      real runtime requires a bias; ours also accepts None.
    add_depthwise_conv_2d(input, filter, bias, output, padding, stride,
                          depth_multiplier=1, dilation=(1, 1), activation="NONE")
      filter [1, kh, kw, in_channels * depth_multiplier].
    add_pad(input, paddings, output)
      paddings: an int32 constant tensor of shape [rank, 2] (see add_const).
    activation: "NONE", "RELU", "RELU_N1_TO_1", "RELU6".

Graph and file
    set_inputs(list), set_outputs(list): the subgraph's inputs and outputs.
    add_metadata(name, bytes): a named metadata buffer.
    finish() -> bytes; write(path).

Shapes are not inferred: give the output shapes the operators produce. Helper
conv_output_size(in_size, kernel, stride, dilation, padding) computes one
spatial size the way the runtime does.

See detector_model.py (the detector-shaped benchmark model) and
make_golden.py (test fixtures) for complete uses.

The Python classes for the schema are generated from the schema file with
flatc (FLATC environment variable, else flatc on PATH) into a temporary
directory on first import.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile

import flatbuffers
import numpy as np

_HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.normpath(
    os.path.join(_HERE, "..", "..", "src", "tensorflow", "lite", "schema", "schema.fbs"))


def _load_schema_module():
    flatc = os.environ.get("FLATC") or shutil.which("flatc") or "/usr/bin/flatc"
    out = tempfile.mkdtemp(prefix="tflite_schema_py_")
    atexit.register(shutil.rmtree, out, True)
    subprocess.run([flatc, "--python", "-o", out, SCHEMA], check=True)
    sys.path.insert(0, out)
    import tflite  # noqa: E402  (generated package)
    from tflite import (ActivationFunctionType, Buffer, BuiltinOperator,  # noqa: F401
                        BuiltinOptions, Conv2DOptions, DepthwiseConv2DOptions,
                        Metadata, Model, Operator, OperatorCode, Padding,
                        PadOptions, QuantizationParameters, SubGraph, Tensor,
                        TensorType)
    sys.path.remove(out)
    return tflite


_fb = _load_schema_module()

_TYPES = {
    "float32": (_fb.TensorType.TensorType.FLOAT32, np.float32),
    "int32": (_fb.TensorType.TensorType.INT32, np.int32),
    "uint8": (_fb.TensorType.TensorType.UINT8, np.uint8),
    "int64": (_fb.TensorType.TensorType.INT64, np.int64),
    "bool": (_fb.TensorType.TensorType.BOOL, np.bool_),
    "int16": (_fb.TensorType.TensorType.INT16, np.int16),
    "int8": (_fb.TensorType.TensorType.INT8, np.int8),
}
_PADDING = {"SAME": _fb.Padding.Padding.SAME, "VALID": _fb.Padding.Padding.VALID}
_ACTIVATION = {
    "NONE": _fb.ActivationFunctionType.ActivationFunctionType.NONE,
    "RELU": _fb.ActivationFunctionType.ActivationFunctionType.RELU,
    "RELU_N1_TO_1": _fb.ActivationFunctionType.ActivationFunctionType.RELU_N1_TO_1,
    "RELU6": _fb.ActivationFunctionType.ActivationFunctionType.RELU6,
}
_OP = _fb.BuiltinOperator.BuiltinOperator
_OPTIONS = _fb.BuiltinOptions.BuiltinOptions


def conv_output_size(in_size, kernel, stride, dilation, padding):
    """Output size of one spatial dimension of a convolution."""
    effective = (kernel - 1) * dilation + 1
    if padding == "SAME":
        return (in_size + stride - 1) // stride
    if padding == "VALID":
        return (in_size - effective + stride) // stride
    raise ValueError("padding must be SAME or VALID, got %r" % (padding,))


class _Tensor:
    def __init__(self, name, shape, type_code, scale, zero_point, buffer):
        self.name = name
        self.shape = list(shape)
        self.type_code = type_code
        self.scale = scale
        self.zero_point = zero_point
        self.buffer = buffer


class ModelWriter:
    """Collects tensors and operators of one subgraph and writes the model."""

    def __init__(self, description="", version=3):
        self._description = description
        self._version = version
        self._tensors = []
        self._buffers = [b""]  # buffer 0 is the empty buffer by convention
        self._op_codes = []  # builtin operator codes, in first-use order
        self._operators = []  # (opcode index, inputs, outputs, options kind, options)
        self._inputs = []
        self._outputs = []
        self._metadata = []  # (name, buffer index)

    # Tensors -----------------------------------------------------------------

    def add_tensor(self, name, shape, type, scale=None, zero_point=None, data=None):
        if isinstance(type, str):
            if type not in _TYPES:
                raise ValueError("unsupported tensor type %r" % (type,))
            type_code, dtype = _TYPES[type]
        else:
            type_code = int(type)
            dtype = next((d for c, d in _TYPES.values() if c == type_code), None)
        if (scale is None) != (zero_point is None):
            raise ValueError("give both scale and zero_point, or neither")
        shape = [int(d) for d in shape]
        if any(d < 0 for d in shape):
            raise ValueError("negative dimension in %r" % (shape,))
        buffer = 0
        if data is not None:
            buffer = self._add_buffer(self._tensor_bytes(data, shape, dtype))
        self._tensors.append(_Tensor(name, shape, type_code, scale, zero_point, buffer))
        return len(self._tensors) - 1

    def add_const(self, name, array, type, scale=None, zero_point=None):
        array = np.asarray(array)
        return self.add_tensor(name, array.shape, type, scale, zero_point, data=array)

    @staticmethod
    def _tensor_bytes(data, shape, dtype):
        count = int(np.prod(shape)) if shape else 1
        if isinstance(data, (bytes, bytearray)):
            if dtype is not None and len(data) != count * np.dtype(dtype).itemsize:
                raise ValueError("data has %d bytes, shape %r needs %d" %
                                 (len(data), shape, count * np.dtype(dtype).itemsize))
            return bytes(data)
        array = np.asarray(data)
        if dtype is None:
            raise ValueError("numpy data needs a tensor type with a known element type")
        if array.size != count:
            raise ValueError("data has %d elements, shape %r needs %d" % (array.size, shape, count))
        return np.ascontiguousarray(array.astype(np.dtype(dtype).newbyteorder("<"))).tobytes()

    def _add_buffer(self, data):
        self._buffers.append(bytes(data))
        return len(self._buffers) - 1

    # Operators ---------------------------------------------------------------

    def _opcode(self, builtin):
        if builtin not in self._op_codes:
            self._op_codes.append(builtin)
        return self._op_codes.index(builtin)

    def _check_tensor(self, *indices):
        for i in indices:
            if i is not None and not 0 <= i < len(self._tensors):
                raise IndexError("no tensor %r" % (i,))

    @staticmethod
    def _pair(value, what):
        if isinstance(value, int):
            return value, value
        h, w = value
        return int(h), int(w)

    def add_conv_2d(self, input, filter, bias, output, padding="SAME", stride=(1, 1),
                    dilation=(1, 1), activation="NONE"):
        self._check_tensor(input, filter, bias, output)
        sh, sw = self._pair(stride, "stride")
        dh, dw = self._pair(dilation, "dilation")
        options = dict(padding=_PADDING[padding], stride_h=sh, stride_w=sw,
                       dilation_h=dh, dilation_w=dw, activation=_ACTIVATION[activation])
        inputs = [input, filter, -1 if bias is None else bias]
        self._operators.append((self._opcode(_OP.CONV_2D), inputs, [output],
                                _OPTIONS.Conv2DOptions, options))

    def add_depthwise_conv_2d(self, input, filter, bias, output, padding="SAME",
                              stride=(1, 1), depth_multiplier=1, dilation=(1, 1),
                              activation="NONE"):
        self._check_tensor(input, filter, bias, output)
        sh, sw = self._pair(stride, "stride")
        dh, dw = self._pair(dilation, "dilation")
        options = dict(padding=_PADDING[padding], stride_h=sh, stride_w=sw,
                       depth_multiplier=int(depth_multiplier), dilation_h=dh,
                       dilation_w=dw, activation=_ACTIVATION[activation])
        inputs = [input, filter, -1 if bias is None else bias]
        self._operators.append((self._opcode(_OP.DEPTHWISE_CONV_2D), inputs, [output],
                                _OPTIONS.DepthwiseConv2DOptions, options))

    def add_pad(self, input, paddings, output):
        self._check_tensor(input, paddings, output)
        self._operators.append((self._opcode(_OP.PAD), [input, paddings], [output],
                                _OPTIONS.PadOptions, {}))

    # Graph -------------------------------------------------------------------

    def set_inputs(self, indices):
        self._check_tensor(*indices)
        self._inputs = list(indices)

    def set_outputs(self, indices):
        self._check_tensor(*indices)
        self._outputs = list(indices)

    def add_metadata(self, name, data):
        self._metadata.append((name, self._add_buffer(bytes(data))))

    # Serialisation -----------------------------------------------------------

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.finish())

    def finish(self):
        b = flatbuffers.Builder(1024 + sum(len(x) for x in self._buffers))
        buffers = [self._write_buffer(b, data) for data in self._buffers]
        tensors = [self._write_tensor(b, t) for t in self._tensors]
        operators = [self._write_operator(b, op) for op in self._operators]
        op_codes = [self._write_opcode(b, code) for code in self._op_codes]
        metadata = []
        for name, buffer in self._metadata:
            name_off = b.CreateString(name)
            _fb.Metadata.Start(b)
            _fb.Metadata.AddName(b, name_off)
            _fb.Metadata.AddBuffer(b, buffer)
            metadata.append(_fb.Metadata.End(b))

        tensors_vec = self._offsets(b, tensors)
        inputs_vec = self._ints(b, self._inputs)
        outputs_vec = self._ints(b, self._outputs)
        operators_vec = self._offsets(b, operators)
        name = b.CreateString("main")
        _fb.SubGraph.Start(b)
        _fb.SubGraph.AddTensors(b, tensors_vec)
        _fb.SubGraph.AddInputs(b, inputs_vec)
        _fb.SubGraph.AddOutputs(b, outputs_vec)
        _fb.SubGraph.AddOperators(b, operators_vec)
        _fb.SubGraph.AddName(b, name)
        subgraph = _fb.SubGraph.End(b)

        op_codes_vec = self._offsets(b, op_codes)
        subgraphs_vec = self._offsets(b, [subgraph])
        description = b.CreateString(self._description)
        buffers_vec = self._offsets(b, buffers)
        metadata_vec = self._offsets(b, metadata) if metadata else None
        _fb.Model.Start(b)
        _fb.Model.AddVersion(b, self._version)
        _fb.Model.AddOperatorCodes(b, op_codes_vec)
        _fb.Model.AddSubgraphs(b, subgraphs_vec)
        _fb.Model.AddDescription(b, description)
        _fb.Model.AddBuffers(b, buffers_vec)
        if metadata_vec is not None:
            _fb.Model.AddMetadata(b, metadata_vec)
        model = _fb.Model.End(b)
        b.Finish(model, file_identifier=b"TFL3")
        return bytes(b.Output())

    @staticmethod
    def _offsets(b, offsets):
        b.StartVector(4, len(offsets), 4)
        for off in reversed(offsets):
            b.PrependUOffsetTRelative(off)
        return b.EndVector()

    @staticmethod
    def _ints(b, values):
        b.StartVector(4, len(values), 4)
        for v in reversed(values):
            b.PrependInt32(int(v))
        return b.EndVector()

    @staticmethod
    def _write_buffer(b, data):
        data_vec = None
        if data:
            # Constant data is 16-byte aligned, as readers map it in place.
            b.StartVector(1, len(data), 16)
            b.head = b.head - len(data)
            b.Bytes[b.head:b.head + len(data)] = data
            data_vec = b.EndVector()
        _fb.Buffer.Start(b)
        if data_vec is not None:
            _fb.Buffer.AddData(b, data_vec)
        return _fb.Buffer.End(b)

    def _write_tensor(self, b, t):
        quant = None
        if t.scale is not None:
            b.StartVector(4, 1, 4)
            b.PrependFloat32(float(t.scale))
            scale_vec = b.EndVector()
            b.StartVector(8, 1, 8)
            b.PrependInt64(int(t.zero_point))
            zp_vec = b.EndVector()
            _fb.QuantizationParameters.Start(b)
            _fb.QuantizationParameters.AddScale(b, scale_vec)
            _fb.QuantizationParameters.AddZeroPoint(b, zp_vec)
            quant = _fb.QuantizationParameters.End(b)
        shape_vec = self._ints(b, t.shape)
        name = b.CreateString(t.name)
        _fb.Tensor.Start(b)
        _fb.Tensor.AddShape(b, shape_vec)
        _fb.Tensor.AddType(b, t.type_code)
        _fb.Tensor.AddBuffer(b, t.buffer)
        _fb.Tensor.AddName(b, name)
        if quant is not None:
            _fb.Tensor.AddQuantization(b, quant)
        return _fb.Tensor.End(b)

    @staticmethod
    def _write_options(b, kind, o):
        if kind == _OPTIONS.Conv2DOptions:
            m = _fb.Conv2DOptions
            m.Start(b)
            m.AddPadding(b, o["padding"])
            m.AddStrideW(b, o["stride_w"])
            m.AddStrideH(b, o["stride_h"])
            m.AddFusedActivationFunction(b, o["activation"])
            m.AddDilationWFactor(b, o["dilation_w"])
            m.AddDilationHFactor(b, o["dilation_h"])
            return m.End(b)
        if kind == _OPTIONS.DepthwiseConv2DOptions:
            m = _fb.DepthwiseConv2DOptions
            m.Start(b)
            m.AddPadding(b, o["padding"])
            m.AddStrideW(b, o["stride_w"])
            m.AddStrideH(b, o["stride_h"])
            m.AddDepthMultiplier(b, o["depth_multiplier"])
            m.AddFusedActivationFunction(b, o["activation"])
            m.AddDilationWFactor(b, o["dilation_w"])
            m.AddDilationHFactor(b, o["dilation_h"])
            return m.End(b)
        _fb.PadOptions.Start(b)
        return _fb.PadOptions.End(b)

    def _write_operator(self, b, op):
        opcode, inputs, outputs, kind, options = op
        options_off = self._write_options(b, kind, options)
        inputs_vec = self._ints(b, inputs)
        outputs_vec = self._ints(b, outputs)
        _fb.Operator.Start(b)
        _fb.Operator.AddOpcodeIndex(b, opcode)
        _fb.Operator.AddInputs(b, inputs_vec)
        _fb.Operator.AddOutputs(b, outputs_vec)
        _fb.Operator.AddBuiltinOptionsType(b, kind)
        _fb.Operator.AddBuiltinOptions(b, options_off)
        return _fb.Operator.End(b)

    @staticmethod
    def _write_opcode(b, builtin):
        _fb.OperatorCode.Start(b)
        _fb.OperatorCode.AddDeprecatedBuiltinCode(b, min(builtin, 127))
        _fb.OperatorCode.AddVersion(b, 1)
        _fb.OperatorCode.AddBuiltinCode(b, builtin)
        return _fb.OperatorCode.End(b)
