"""Figures on the random validation split and on the held-out groups (whole
sources kept out of training): person and face AP at IoU 0.5, per group too,
and the share of keypoints within 10% of the box size (longer side of the
labelled box).

  python3 evaluate.py --tflite <model.tflite>     # exported model, integer reference
  python3 evaluate.py --tflite <model.tflite> --runner <tflite_runner>   # through our runtime
  python3 evaluate.py --ckpt <run>/last.pt        # PyTorch checkpoint
  python3 evaluate.py --tflite <a.tflite> --runner <tflite_runner> --against <b.tflite>   # a - b, paired

Labels below the training size limits count as ignore regions, as in training.

The figures under "human" compare the model with its teachers on the human boxes
of the validation split (persons of the Roboflow groups, faces of the face-mask
group), all sizes, no ignore regions: the model's recall at the teachers'
precision, and its share of the teachers' recall (the data set's README gives the
teachers' figures against the same human boxes).
"""

import argparse
import json
import time

import numpy as np
import torch

import data
import postprocess
import ssd_layout as L


def ranked(scores, tp):
    """Detections by falling score: the scores, the cumulative true positives and
    the precision of each prefix."""
    order = np.argsort(-np.asarray(scores), kind="stable")
    ctp = np.cumsum(np.asarray(tp, np.float64)[order])
    return np.asarray(scores, np.float64)[order], ctp, ctp / np.arange(1, len(ctp) + 1)


def average_precision(scores, tp, num_gt):
    if num_gt == 0:
        return float("nan")
    _, ctp, precision = ranked(scores, tp)
    recall = ctp / num_gt
    # Area under the interpolated precision-recall curve.
    mrec = np.concatenate([[0], recall, [1]])
    mpre = np.concatenate([[0], precision, [0]])
    for i in range(len(mpre) - 2, -1, -1):
        mpre[i] = max(mpre[i], mpre[i + 1])
    idx = np.nonzero(mrec[1:] != mrec[:-1])[0]
    return float(np.sum((mrec[idx + 1] - mrec[idx]) * mpre[idx + 1]))


def recall_at_precision(scores, tp, num_gt, min_precision):
    """Highest recall over score thresholds whose precision is at least `min_precision`,
    and the lowest such threshold (None when no threshold reaches it)."""
    s, ctp, precision = ranked(scores, tp)
    # A threshold keeps all detections of equal score: only the last of a run counts.
    last = np.r_[s[1:] != s[:-1], True] if len(s) else np.zeros(0, bool)
    ok = np.nonzero((precision >= min_precision) & last)[0]
    if num_gt == 0 or len(ok) == 0:
        return 0.0, None
    i = ok[np.argmax(ctp[ok])]
    return float(ctp[i] / num_gt), float(s[i])


# The teachers against the human boxes (data set README): persons at IoU 0.5 with
# precision 0.90, faces at IoU 0.4 (no precision given; the persons' is used).
TEACHER_PRECISION = 0.90
TEACHER_PERSON_RECALL = 0.42
TEACHER_FACE_RECALL = 0.57
HUMAN_PERSON_GROUPS = ("rf_capston2", "rf_capston2_coco", "rf_factory_cctv", "rf_topview_store")
HUMAN_FACE_GROUPS = ("facemask",)


def human_labels(rec):
    """Human boxes of `rec` in normalised input coordinates, all sizes, no ignore regions;
    only the classes that humans labelled in its group."""
    norm = np.array([rec["height"], rec["width"], rec["height"], rec["width"]], np.float32)
    out = {}
    for key, groups, nk in (("person", HUMAN_PERSON_GROUPS, L.NUM_PERSON_KEYPOINTS),
                            ("face", HUMAN_FACE_GROUPS, L.NUM_FACE_KEYPOINTS)):
        if rec["group"] not in groups:
            continue
        b = np.clip(rec[key + "_boxes"][:, [1, 0, 3, 2]] / norm, 0.0, 1.0)
        out[key + "_boxes"] = b
        out[key + "_kps"] = np.zeros((len(b), nk, 3), np.float32)
        out[key + "_ignore"] = np.zeros((0, 4), np.float32)
    return out


class Accumulator:
    def __init__(self, iou=(0.5, 0.5)):
        self.iou = iou
        self.scores = {0: [], 1: []}
        self.tp = {0: [], 1: []}
        self.num_gt = {0: 0, 1: 0}
        self.kp_ok = {0: 0, 1: 0}
        self.kp_n = {0: 0, 1: 0}
        self.images = []  # per image and class: (first detection, end, labels)

    def add(self, dets, labels):
        start = {c: (len(self.scores[c]), self.num_gt[c]) for c in (0, 1)}
        self._add(dets, labels)
        self.images.append({c: (start[c][0], len(self.scores[c]), self.num_gt[c] - start[c][1]) for c in (0, 1)})

    def _add(self, dets, labels):
        scale = np.array([L.INPUT_HEIGHT, L.INPUT_WIDTH], np.float32)
        for c, key, ign_key, k0, k1 in ((0, "person", "person_ignore", L.NUM_FACE_KEYPOINTS, L.NUM_KEYPOINTS),
                                         (1, "face", "face_ignore", 0, L.NUM_FACE_KEYPOINTS)):
            if key + "_boxes" not in labels:
                continue
            gt = labels[key + "_boxes"]
            gk = labels[key + "_kps"]
            ign = labels[ign_key]
            self.num_gt[c] += len(gt)
            used = np.zeros(len(gt), bool)
            for d in sorted((d for d in dets if d["cls"] == c), key=lambda d: -d["score"]):
                b = d["box"][None]
                ious = data.iou_matrix(b, gt)[0] if len(gt) else np.zeros(0)
                ious = np.where(used, -1, ious)
                j = int(np.argmax(ious)) if len(gt) else -1
                if j >= 0 and ious[j] >= self.iou[c]:
                    used[j] = True
                    self.scores[c].append(d["score"])
                    self.tp[c].append(1)
                    size = max((gt[j, 2] - gt[j, 0]) * L.INPUT_HEIGHT, (gt[j, 3] - gt[j, 1]) * L.INPUT_WIDTH)
                    vis = gk[j, :, 2] > 0
                    err = np.linalg.norm((d["keypoints"][k0:k1] - gk[j, :, :2]) * scale, axis=1)
                    self.kp_ok[c] += int((err[vis] <= 0.1 * size).sum())
                    self.kp_n[c] += int(vis.sum())
                elif len(ign) and (data.ioa_matrix(b, ign).max() >= 0.5 or data.iou_matrix(b, ign).max() >= 0.3):
                    continue
                else:
                    self.scores[c].append(d["score"])
                    self.tp[c].append(0)

    def summary(self):
        out = {}
        for c, name in ((0, "person"), (1, "face")):
            out[name + "_ap50"] = average_precision(self.scores[c], self.tp[c], self.num_gt[c])
            out[name + "_gt"] = self.num_gt[c]
            tp = int(np.sum(self.tp[c]))
            out[name + "_recall"] = tp / max(1, self.num_gt[c])
            out[name + "_precision"] = tp / max(1, len(self.tp[c]))
            # Recall and precision of the detections the detector's default threshold (0.5) keeps.
            s = np.asarray(self.scores[c])
            t = np.asarray(self.tp[c])
            keep = s >= 0.0
            out[name + "_recall@conf0.5"] = float(t[keep].sum()) / max(1, self.num_gt[c])
            out[name + "_precision@conf0.5"] = float(t[keep].sum()) / max(1, int(keep.sum()))
            out[name + "_kp_within_10pct"] = self.kp_ok[c] / max(1, self.kp_n[c])
            out[name + "_kp_count"] = self.kp_n[c]
        return out


def bootstrap(acc, c, stat, rounds=200, seed=0):
    """`stat(scores, tp, num_gt, images)` of class `c` over `rounds` resamples of the
    images (with replacement). The draws depend only on the number of images and
    `seed`, so accumulators of the same images in the same order are resampled
    alike: their differences are paired."""
    rng = np.random.default_rng(seed)
    scores, tp = np.asarray(acc.scores[c], np.float64), np.asarray(acc.tp[c], np.float64)
    spans = [im[c] for im in acc.images]
    out = []
    for _ in range(rounds):
        pick = [spans[i] for i in rng.integers(0, len(spans), len(spans))]
        idx = np.concatenate([np.arange(a, b) for a, b, _ in pick] + [np.zeros(0, int)])
        out.append(stat(scores[idx], tp[idx], sum(n for _, _, n in pick), len(pick)))
    return np.asarray(out)


def bootstrap_ap(acc, c, rounds=200, seed=0):
    """AP of class `c` over `rounds` resamples of the images."""
    return bootstrap(acc, c, lambda scores, tp, num_gt, _: average_precision(scores, tp, num_gt), rounds, seed)


def interval(values, share=0.9):
    lo, hi = np.nanpercentile(values, [50 * (1 - share), 50 * (1 + share)])
    return [float(lo), float(hi)]


def human_summary(acc):
    out = {}
    for c, name, teacher in ((0, "person", TEACHER_PERSON_RECALL), (1, "face", TEACHER_FACE_RECALL)):
        recall, threshold = recall_at_precision(acc.scores[c], acc.tp[c], acc.num_gt[c], TEACHER_PRECISION)
        out[name + "_gt"] = acc.num_gt[c]
        out[name + "_recall@precision%.2f" % TEACHER_PRECISION] = recall
        out[name + "_score_threshold"] = threshold
        out[name + "_share_of_teacher_recall"] = recall / teacher
    return out


def evaluate_split(recs, run, anchors, score_threshold):
    """Figures over `recs`, their human-box comparison, and person/face AP per group."""
    acc = Accumulator()
    human = Accumulator(iou=(0.5, 0.4))
    groups = {}
    for rec in recs:
        img, labels = data.eval_view(rec)
        loc, cls = run(img)
        dets = postprocess.detect(loc, cls, anchors, score_threshold=score_threshold)
        acc.add(dets, labels)
        human.add(dets, human_labels(rec))
        groups.setdefault(rec["group"], Accumulator()).add(dets, labels)
    res = acc.summary()
    res["person_ap50_bootstrap"] = bootstrap_ap(acc, 0)
    res["person_ap50_interval90"] = interval(res["person_ap50_bootstrap"])
    res["human"] = human_summary(human)
    res["images"] = len(recs)
    keys = ("person_ap50", "person_gt", "face_ap50", "face_gt")
    res["groups"] = {g: {k: a.summary()[k] for k in keys} for g, a in sorted(groups.items())}
    return res


def runtime_runner(binary, model_path, model):
    import os
    import subprocess
    import tempfile
    tmp = tempfile.mkdtemp(prefix="ssd_eval_")
    params = [model.tensors[o] for o in model.outputs]

    def run(img):
        src, dst = os.path.join(tmp, "in.bin"), os.path.join(tmp, "out.bin")
        np.ascontiguousarray(img, np.uint8).tofile(src)
        subprocess.run([binary, model_path, src, dst], check=True)
        raw = np.fromfile(dst, np.uint8)
        locs, scores, at = [], [], 0
        for k, t in enumerate(params):
            n = int(np.prod(t["shape"]))
            v = (raw[at:at + n].astype(np.float32) - t["zp"]) * np.float32(t["scale"])
            at += n
            (locs if k % 2 == 0 else scores).append(v.reshape(-1, L.BOX_VALUES if k % 2 == 0 else L.NUM_SCORES))
        return np.concatenate(locs), np.concatenate(scores)
    return run


def add_model_args(ap):
    ap.add_argument("--tflite")
    ap.add_argument("--ckpt")
    ap.add_argument("--runner", help="tflite_runner binary: run the model in our runtime")
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--held-out", default=",".join(data.HELD_OUT_GROUPS),
                    help="comma-separated groups to report apart from the random split")


def model_runner(args):
    """A function image -> (box encodings, scores) for the model named by `args`."""
    torch.set_num_threads(args.threads)
    if args.tflite:
        import tflite_ref
        model = tflite_ref.Model(args.tflite)
        if args.runner:
            return runtime_runner(args.runner, args.tflite, model)
        return model.dequantised_outputs
    import model as M
    net = M.from_checkpoint(torch.load(args.ckpt, map_location="cpu"))

    def run(img):
        x = (torch.from_numpy(img).float()[None, None] - L.INPUT_ZERO_POINT) * L.INPUT_SCALE
        with torch.no_grad():
            loc, cls = net(x)
        return loc[0].numpy(), cls[0].numpy()
    return run


def main():
    ap = argparse.ArgumentParser()
    add_model_args(ap)
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--score-threshold", type=float, default=-0.5)
    ap.add_argument("--against", help="a second model (.tflite or checkpoint), run the same way: "
                    "paired differences of the person AP over the same image resamples")
    args = ap.parse_args()
    anchors = L.generate_anchors()
    held_out = tuple(g for g in args.held_out.split(",") if g)
    _, val, held = data.load_records(held_out=held_out)
    if args.limit:
        val, held = val[:args.limit], held[:args.limit]
    t0 = time.time()

    def splits(run):
        return {"validation": evaluate_split(val, run, anchors, args.score_threshold),
                "held_out": evaluate_split(held, run, anchors, args.score_threshold)}
    res = splits(model_runner(args))
    res["seconds_per_image"] = (time.time() - t0) / max(1, len(val) + len(held))
    if args.against:
        other = argparse.Namespace(**vars(args))
        other.tflite, other.ckpt = (args.against, None) if args.against.endswith(".tflite") else (None, args.against)
        base = splits(model_runner(other))
        res["against"] = {"model": args.against}
        for key, b in base.items():
            d = res[key]["person_ap50_bootstrap"] - b["person_ap50_bootstrap"]
            res["against"][key] = {"person_ap50": b["person_ap50"],
                                   "difference": res[key]["person_ap50"] - b["person_ap50"],
                                   "difference_interval90": interval(d),
                                   "share_of_draws_better": float(np.mean(d > 0))}
    res["held_out_groups"] = list(held_out)
    v, h = res["validation"], res["held_out"]
    res["held_out_share_of_validation_person_ap"] = h["person_ap50"] / v["person_ap50"]
    res["held_out_share_interval90"] = interval(
        h.pop("person_ap50_bootstrap") / v.pop("person_ap50_bootstrap"))
    # Each held-out group counts once, however many persons it has.
    res["held_out_group_mean_person_ap"] = float(np.mean([g["person_ap50"] for g in h["groups"].values()]))
    print(json.dumps(res, indent=1))

if __name__ == "__main__":
    main()
