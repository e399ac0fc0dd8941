"""Which labelled persons the model misses, by group, height and pose, and which faces, by
group and size, on the held-out groups and on the random validation split.

  python3 miss_analysis.py --ckpt <checkpoint>
  python3 miss_analysis.py --tflite <model.tflite> --runner <tflite_runner>

Per person or face (the evaluation's view and labels, ignore regions left out), three
columns: found by the detector's output of its class at score >= -0.5 (the detector's floor)
and at score >= 0 (confidence 0.5), matched greedily at IoU 0.5 as in evaluate.py; and "seen":
before suppression, some anchor whose decoded box overlaps it by >= 0.5 scores >= -2 for its
class. Faces are binned by size, the geometric mean of the box's sides in input pixels (the
first grid's anchors are 32 px on a 16-pixel stride).
"""

import argparse

import numpy as np

import data
import evaluate
import postprocess
import ssd_layout as L

HEIGHT_BINS = ((0, 16), (16, 24), (24, 32), (32, 64), (64, 128), (128, 10000))
KINDS = ("person", "face")
FACE_SIZE_BINS = ((0, 16), (16, 32), (32, 10000))
POSES = ("standing", "seated or bent", "legs hidden", "few keypoints", "other")
SEEN_SCORE = -2.0


def pose_class(kps):
    """Coarse pose of a person from its 17 body keypoints [17, 3] as (y, x, visible), y down:
    standing when the knees lie below the hips by at least 0.6 torso lengths."""
    vis = kps[:, 2] > 0
    if vis.sum() < 3:
        return "few keypoints"

    def mean_y(idx):
        ys = [kps[i, 0] for i in idx if vis[i]]
        return float(np.mean(ys)) if ys else None
    shoulders, hips, knees = mean_y((5, 6)), mean_y((11, 12)), mean_y((13, 14))
    if shoulders is not None and hips is not None and knees is not None:
        torso = max(hips - shoulders, 1e-6)
        return "standing" if knees - hips >= 0.6 * torso else "seated or bent"
    if shoulders is not None and knees is None:
        return "legs hidden"
    return "other"


def label_rows(recs, run, anchors, kind="person"):
    """One dict per labelled box of `kind` ("person" or "face"): group, height and size (geometric
    mean of the sides) in input pixels, pose (persons only), detected score (None if unmatched)
    and the best score of an overlapping anchor before suppression."""
    c = KINDS.index(kind)
    rows = []
    for rec in recs:
        img, labels = data.eval_view(rec)
        gt = labels[kind + "_boxes"]
        if not len(gt):
            continue
        loc, cls = run(img)
        boxes, _ = L.decode(loc, anchors)
        overlaps = data.iou_matrix(gt, boxes)
        seen = np.where(overlaps >= 0.5, cls[None, :, 1 + c], -np.inf).max(1)
        found = [None] * len(gt)
        dets = [d for d in postprocess.detect(loc, cls, anchors) if d["cls"] == c]
        for d in sorted(dets, key=lambda d: -d["score"]):
            o = data.iou_matrix(d["box"][None], gt)[0]
            o[[f is not None for f in found]] = -1
            j = int(np.argmax(o))
            if o[j] >= 0.5:
                found[j] = d["score"]
        for j in range(len(gt)):
            height = float((gt[j, 2] - gt[j, 0]) * L.INPUT_HEIGHT)
            width = float((gt[j, 3] - gt[j, 1]) * L.INPUT_WIDTH)
            rows.append({"group": rec["group"], "height": height, "size": float(np.sqrt(height * width)),
                         "pose": pose_class(labels["person_kps"][j]) if kind == "person" else None,
                         "found": found[j], "seen": float(seen[j])})
    return rows


def summary(rows):
    found = np.array([r["found"] if r["found"] is not None else -np.inf for r in rows])
    seen = np.array([r["seen"] for r in rows])
    return {"count": len(rows), "found": float((found >= -0.5).mean()),
            "found_conf0.5": float((found >= 0).mean()), "seen": float((seen >= SEEN_SCORE).mean())}


def table(rows, kind="person"):
    """Summaries of all rows, per group, per height (persons) or size (faces) and per pose."""
    out = {"all": summary(rows)}
    for g in sorted({r["group"] for r in rows}):
        out["group " + g] = summary([r for r in rows if r["group"] == g])
    key, bins = ("height", HEIGHT_BINS) if kind == "person" else ("size", FACE_SIZE_BINS)
    for lo, hi in bins:
        sel = [r for r in rows if lo <= r[key] < hi]
        if sel:
            out["%s %d-%d px" % (key, lo, hi) if hi < 10000 else "%s %d px and more" % (key, lo)] = summary(sel)
    for p in POSES if kind == "person" else ():
        sel = [r for r in rows if r["pose"] == p]
        if sel:
            out["pose " + p] = summary(sel)
    return out


def main():
    ap = argparse.ArgumentParser()
    evaluate.add_model_args(ap)
    args = ap.parse_args()
    run = evaluate.model_runner(args)
    anchors = L.generate_anchors()
    _, val, held = data.load_records(held_out=tuple(g for g in args.held_out.split(",") if g))
    for name, recs in (("held out", held), ("random split", val)):
        for kind in KINDS:
            print("%s, %ss" % (name, kind))
            for key, s in table(label_rows(recs, run, anchors, kind), kind).items():
                print("  %-28s %5d %ss  found %.2f  at confidence 0.5 %.2f  seen %.2f" % (
                    key, s["count"], kind, s["found"], s["found_conf0.5"], s["seen"]))


if __name__ == "__main__":
    main()
