"""Shifts the person and face logits so that the threshold with the best F1
on training images (whole-image view, as evaluated) becomes 0, i.e. a
confidence of 0.5 after the detector's sigmoid. Hard-negative mining leaves
the raw logits far below 0; the shift keeps the ranking and makes the
detector's fixed thresholds meaningful.

  python3 calibrate_scores.py --ckpt in.pt --out out.pt [--images 300]
"""

import argparse

import numpy as np
import torch

import data
import evaluate
import model as M
import postprocess
import ssd_layout as L


def best_f1_threshold(scores, tp, num_gt):
    s, ctp, precision = evaluate.ranked(scores, tp)
    recall = ctp / max(1, num_gt)
    f1 = 2 * precision * recall / np.maximum(precision + recall, 1e-12)
    i = int(np.argmax(f1))
    return float(s[i]), float(f1[i]), float(precision[i]), float(recall[i])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--images", type=int, default=300)
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    ck = torch.load(args.ckpt, map_location="cpu")
    net = M.from_checkpoint(ck)
    train, _, _ = data.load_records()
    rng = np.random.default_rng(0)
    recs = [train[i] for i in rng.choice(len(train), min(args.images, len(train)), replace=False)]
    anchors = L.generate_anchors()
    acc = evaluate.Accumulator()
    for rec in recs:
        img, labels = data.eval_view(rec)
        x = (torch.from_numpy(img).float()[None, None] - L.INPUT_ZERO_POINT) * L.INPUT_SCALE
        with torch.no_grad():
            loc, cls = net(x)
        dets = postprocess.detect(loc[0].numpy(), cls[0].numpy(), anchors, score_threshold=-1e9)
        acc.add(dets, labels)
    shifts = []
    for c, name in ((0, "person"), (1, "face")):
        thr, f1, p, r = best_f1_threshold(acc.scores[c], acc.tp[c], acc.num_gt[c])
        print("%s: best F1 %.3f at logit %.3f (precision %.3f, recall %.3f)" % (name, f1, thr, p, r))
        shifts.append(-thr)
    with torch.no_grad():
        for head in net.cls_heads:
            b = head.conv.bias.view(-1, L.NUM_SCORES)
            for c, s in enumerate(shifts):
                b[:, c + 1] += s
        if net.quantised:
            for head in net.cls_heads:
                head.act_range[0] += min(shifts)
                head.act_range[1] += max(shifts)
    ck["model"] = net.state_dict()
    ck["score_shift"] = shifts
    torch.save(ck, args.out)
    print("shifts", shifts, "->", args.out)


if __name__ == "__main__":
    main()
