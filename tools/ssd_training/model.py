"""MobileNet-v1 style SSD (depth multiplier 0.25 or 0.5) with 23 keypoints per box.

Every layer maps onto one CONV_2D or DEPTHWISE_CONV_2D, preceded by a PAD for
the strided 3x3 layers (TensorFlow "SAME" padding puts the odd pixel at the
bottom/right). `fold_and_quantise()` folds batch norm into the convolutions
and switches on uint8 fake quantisation of weights and activations.
"""

import torch
import torch.nn as nn
import torch.nn.functional as F

import ssd_layout as L


def same_pad(size, k, s):
    out = -(-size // s)
    total = max((out - 1) * s + k - size, 0)
    return total // 2, total - total // 2


def quant_params(lo, hi):
    """Asymmetric uint8 parameters for the range [lo, hi] (0 made exact)."""
    lo = min(float(lo), 0.0)
    hi = max(float(hi), 0.0)
    if hi - lo < 1e-8:
        hi = lo + 1e-8
    scale = (hi - lo) / 255.0
    zp = int(round(-lo / scale))
    return scale, max(0, min(255, zp))


class QConv(nn.Module):
    """Convolution (+ batch norm) (+ ReLU6) with optional fake quantisation."""

    def __init__(self, cin, cout, k, stride=1, depthwise=False, bn=True, relu6=True):
        super().__init__()
        self.k, self.stride, self.depthwise, self.relu6 = k, stride, depthwise, relu6
        groups = cin if depthwise else 1
        self.conv = nn.Conv2d(cin, cout, k, stride, padding=0, groups=groups, bias=not bn)
        self.bn = nn.BatchNorm2d(cout) if bn else None
        self.quant = False
        self.observe = False
        self.register_buffer("act_range", torch.tensor([0.0, 6.0 if relu6 else 0.0]))
        self.register_buffer("range_seen", torch.tensor(0.0))
        self.momentum = 0.02

    def padding(self, h, w):
        """(left, right, top, bottom), or None for a "SAME" stride-1/1x1 conv."""
        if self.k == 1:
            return (0, 0, 0, 0)
        if self.stride == 1:
            p = (self.k - 1) // 2
            return (p, p, p, p)
        t, b = same_pad(h, self.k, self.stride)
        l, r = same_pad(w, self.k, self.stride)
        return (l, r, t, b)

    def weight_and_bias(self):
        w, b = self.conv.weight, self.conv.bias
        if self.bn is not None:
            std = torch.sqrt(self.bn.running_var + self.bn.eps)
            g = self.bn.weight / std
            w = w * g.view(-1, 1, 1, 1)
            b = self.bn.bias - self.bn.running_mean * g
        return w, b

    def fold_bn(self):
        if self.bn is None:
            return
        w, b = self.weight_and_bias()
        conv = nn.Conv2d(self.conv.in_channels, self.conv.out_channels, self.k, self.stride,
                         padding=0, groups=self.conv.groups, bias=True)
        conv.weight.data.copy_(w.detach())
        conv.bias.data.copy_(b.detach())
        self.conv = conv
        self.bn = None

    def weight_qparams(self):
        w = self.conv.weight.detach()
        return quant_params(w.min(), w.max())

    def output_qparams(self):
        lo, hi = self.act_range.tolist()
        if self.relu6:
            lo, hi = 0.0, min(hi, 6.0)
        return quant_params(lo, hi)

    def forward(self, x):
        pad = self.padding(x.shape[2], x.shape[3])
        if any(pad):
            x = F.pad(x, pad)
        if self.quant:
            w = self.conv.weight
            s, zp = self.weight_qparams()
            w = torch.fake_quantize_per_tensor_affine(w, s, zp, 0, 255)
            x = F.conv2d(x, w, self.conv.bias, self.stride, 0, 1, self.conv.groups)
        else:
            x = self.conv(x)
            if self.bn is not None:
                x = self.bn(x)
        if self.relu6:
            x = torch.clamp(x, 0.0, 6.0)
        if self.quant or self.observe:
            if self.training or self.observe:
                with torch.no_grad():
                    lo, hi = x.min().item(), x.max().item()
                    if self.range_seen.item() == 0:
                        self.act_range.copy_(torch.tensor([lo, hi]))
                        self.range_seen.fill_(1)
                    else:
                        m = self.momentum
                        self.act_range.mul_(1 - m).add_(m * torch.tensor([lo, hi]))
            if self.quant:
                s, zp = self.output_qparams()
                x = torch.fake_quantize_per_tensor_affine(x, s, zp, 0, 255)
        return x


def _ch(c, dm, min_depth=16):
    return max(int(c * dm), min_depth)


class SSD(nn.Module):
    """Backbone + extra layers + 1x1 box/class heads for the six grids."""

    def __init__(self, dm=0.25):
        super().__init__()
        c = lambda n: _ch(n, dm)
        cfg = [(64, 1), (128, 2), (128, 1), (256, 2), (256, 1), (512, 2),
               (512, 1), (512, 1), (512, 1), (512, 1), (512, 1), (1024, 2), (1024, 1)]
        layers = [QConv(1, c(32), 3, 2)]
        cin = c(32)
        for n, s in cfg:
            layers.append(QConv(cin, cin, 3, s, depthwise=True))
            layers.append(QConv(cin, c(n), 1))
            cin = c(n)
        self.backbone = nn.ModuleList(layers)
        self.tap0 = 1 + 2 * 11 - 1  # last pointwise of the 11th block (stride 16)
        feat_ch = [c(512), c(1024)]
        extra = []
        for mid, out in [(64, 128), (64, 128), (64, 128), (64, 128)]:
            extra.append(nn.ModuleList([QConv(cin, mid, 1), QConv(mid, out, 3, 2)]))
            cin = out
            feat_ch.append(out)
        self.extra = nn.ModuleList(extra)
        self.box_heads = nn.ModuleList()
        self.cls_heads = nn.ModuleList()
        for (rows, cols, a), ch in zip(L.LAYERS, feat_ch):
            self.box_heads.append(QConv(ch, a * L.BOX_VALUES, 1, bn=False, relu6=False))
            self.cls_heads.append(QConv(ch, a * L.NUM_SCORES, 1, bn=False, relu6=False))
        for head in self.cls_heads:
            nn.init.normal_(head.conv.weight, std=0.01)
            b = head.conv.bias.data.view(-1, L.NUM_SCORES)
            b[:, 0] = 4.0
            b[:, 1:] = -4.0
        for head in self.box_heads:
            nn.init.normal_(head.conv.weight, std=0.01)
            nn.init.zeros_(head.conv.bias)

    def all_convs(self):
        out = list(self.backbone)
        for e in self.extra:
            out.extend(e)
        out.extend(self.box_heads)
        out.extend(self.cls_heads)
        return out

    def features(self, x):
        feats = []
        for i, layer in enumerate(self.backbone):
            x = layer(x)
            if i == self.tap0:
                feats.append(x)
        feats.append(x)
        for e in self.extra:
            for layer in e:
                x = layer(x)
            feats.append(x)
        return feats

    def raw_outputs(self, x):
        """The twelve outputs in NHWC order (box, class per layer)."""
        outs = []
        for f, bh, ch in zip(self.features(x), self.box_heads, self.cls_heads):
            outs.append(bh(f).permute(0, 2, 3, 1))
            outs.append(ch(f).permute(0, 2, 3, 1))
        return outs

    def forward(self, x):
        """x: [B, 1, 320, 569] floats ((p - 128) / 127.5). Returns loc [B, N, 50], cls [B, N, 3]."""
        outs = self.raw_outputs(x)
        b = x.shape[0]
        loc = torch.cat([o.reshape(b, -1, L.BOX_VALUES) for o in outs[0::2]], 1)
        cls = torch.cat([o.reshape(b, -1, L.NUM_SCORES) for o in outs[1::2]], 1)
        return loc, cls

    def set_observe(self, on):
        for m in self.all_convs():
            m.observe = on

    def fold_and_quantise(self):
        for m in self.all_convs():
            m.fold_bn()
            m.quant = True
            m.observe = False

    @property
    def quantised(self):
        return self.backbone[0].quant


def from_checkpoint(ck):
    """The network stored in the checkpoint dict `ck`, in eval mode."""
    net = SSD(ck.get("dm", 0.25))
    if ck["quantised"]:
        net.fold_and_quantise()
    net.load_state_dict(ck["model"])
    return net.eval()


def widen(small, dm):
    """An SSD of depth multiplier `dm` that computes what `small` computes.

    Each widened channel is a copy of one of `small`'s; a layer that reads
    copies splits each weight among them in random shares summing to one, so
    the output is unchanged while the copies get different gradients.
    """
    if small.quantised:
        raise ValueError("widen a float model, before quantisation")
    big = SSD(dm)
    gen = torch.Generator().manual_seed(0)

    def copy(s, b, imap):
        w = s.conv.weight.data
        if s.depthwise:
            omap = imap
            nw = w[omap]
        else:
            omap = torch.arange(b.conv.out_channels) % s.conv.out_channels
            nw = w[omap][:, imap]
            share = 1.0 + 0.4 * (torch.rand(nw.shape, generator=gen) - 0.5)
            total = torch.zeros(nw.shape[0], w.shape[1], *w.shape[2:]).index_add_(1, imap, share)
            nw = nw * share / total[:, imap]
        b.conv.weight.data.copy_(nw)
        if s.conv.bias is not None:
            b.conv.bias.data.copy_(s.conv.bias.data[omap])
        if s.bn is not None:
            for name in ("weight", "bias", "running_mean", "running_var"):
                getattr(b.bn, name).data.copy_(getattr(s.bn, name).data[omap])
        return omap

    imap = torch.arange(1)
    maps = []
    for i, (s, b) in enumerate(zip(small.backbone, big.backbone)):
        imap = copy(s, b, imap)
        if i == small.tap0:
            maps.append(imap)
    maps.append(imap)
    for se, be in zip(small.extra, big.extra):
        for s, b in zip(se, be):
            imap = copy(s, b, imap)
        maps.append(imap)
    for m, sb, sc, bb, bc in zip(maps, small.box_heads, small.cls_heads, big.box_heads, big.cls_heads):
        copy(sb, bb, m)
        copy(sc, bc, m)
    return big
