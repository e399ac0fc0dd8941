"""Shifts the person and face logits so that the detector's confidence 0.5
(logit 0) keeps a fixed number of false detections per image on the
validation split (whole-image view, as evaluated), images that no training run
sees. Hard-negative mining leaves the raw logits far below 0; the shift keeps
the ranking and puts every model at the same operating point, so that models
are compared at the detector's fixed score floor for what they rank, not for
where a flat maximum happened to land.

  python3 calibrate_scores.py --ckpt in.pt --out out.pt
"""

import argparse

import numpy as np
import torch

import data
import evaluate
import model as M
import postprocess
import ssd_layout as L

# False detections per image kept at logit 0 on the validation split; the rates at
# which the exported model of 2026-12 (`gen3`) sat there.
FALSE_POSITIVES_PER_IMAGE = {"person": 0.5, "face": 0.125}


def threshold_at_false_positives(scores, tp, allowed):
    """The threshold halfway between two distinct false-detection scores that keeps at
    most `allowed` false detections and as many as possible (detections at or above a
    threshold are kept; true detections do not count). Ties are kept together, so a
    tie that would pass `allowed` is dropped whole. Fails when there are no more than
    `allowed` false detections, or more than that tie at the highest score."""
    fp = np.asarray(scores, np.float64)[np.asarray(tp) == 0]
    levels, counts = np.unique(fp, return_counts=True)
    levels, kept = levels[::-1], np.cumsum(counts[::-1])
    if len(kept) == 0 or kept[-1] <= allowed:
        raise ValueError("%d false detections, %d allowed: too few to place the threshold"
                         % (kept[-1] if len(kept) else 0, allowed))
    k = int(np.searchsorted(kept, allowed, side="right"))  # first level that keeps too many
    if k == 0:
        raise ValueError("%d false detections tie at the highest score, %d allowed" % (kept[0], allowed))
    return float((levels[k - 1] + levels[k]) / 2)


def shift_scores(net, shifts):
    """Adds `shifts` (person, face) to the class logits of `net`, the background's stays."""
    with torch.no_grad():
        for head in net.cls_heads:
            b = head.conv.bias.view(-1, L.NUM_SCORES)
            for c, s in enumerate(shifts):
                b[:, c + 1] += s
        if net.quantised:
            for head in net.cls_heads:
                head.act_range[0] += min(shifts)
                head.act_range[1] += max(shifts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    ck = torch.load(args.ckpt, map_location="cpu")
    net = M.from_checkpoint(ck)
    _, val, _ = data.load_records()
    anchors = L.generate_anchors()
    acc = evaluate.Accumulator()
    for rec in val:
        img, labels = data.eval_view(rec)
        x = (torch.from_numpy(img).float()[None, None] - L.INPUT_ZERO_POINT) * L.INPUT_SCALE
        with torch.no_grad():
            loc, cls = net(x)
        acc.add(postprocess.detect(loc[0].numpy(), cls[0].numpy(), anchors, score_threshold=-1e9), labels)
    shifts = []
    for c, name in ((0, "person"), (1, "face")):
        rate = FALSE_POSITIVES_PER_IMAGE[name]

        def place(scores, tp, num_gt, images):
            return threshold_at_false_positives(scores, tp, round(rate * images))
        thr = place(acc.scores[c], acc.tp[c], acc.num_gt[c], len(acc.images))
        spread = evaluate.interval(evaluate.bootstrap(acc, c, place))
        s = np.asarray(acc.scores[c])
        kept = s >= thr
        print("%s: %g false detections per image at logit %.3f (90%% of image resamples: %.3f to %.3f); "
              "precision %.3f, recall %.3f" % (
                  name, rate, thr, spread[0], spread[1],
                  np.asarray(acc.tp[c])[kept].mean(), np.asarray(acc.tp[c])[kept].sum() / max(1, acc.num_gt[c])))
        shifts.append(-thr)
    shift_scores(net, shifts)
    ck["model"] = net.state_dict()
    ck["score_shift"] = shifts
    torch.save(ck, args.out)
    print("shifts", shifts, "->", args.out)


if __name__ == "__main__":
    main()
