"""Decoding and class-agnostic suppression as the detector's client does it."""

import numpy as np

import ssd_layout as L


def iou(boxes, i, others):
    b = boxes
    area_i = (b[i, 3] - b[i, 1]) * (b[i, 2] - b[i, 0])
    area_o = (b[others, 3] - b[others, 1]) * (b[others, 2] - b[others, 0])
    iw = np.maximum(0, np.minimum(b[i, 3], b[others, 3]) - np.maximum(b[i, 1], b[others, 1]))
    ih = np.maximum(0, np.minimum(b[i, 2], b[others, 2]) - np.maximum(b[i, 0], b[others, 0]))
    inter = iw * ih
    out = inter / np.maximum(area_i + area_o - inter, 1e-12)
    out[(area_o <= 0) | (area_i <= 0)] = 0
    return out


def detect(locations, scores, anchors, max_detections=100, score_threshold=-0.5, iou_threshold=0.3):
    """locations [N, 50], scores [N, 3] (background first) -> list of dicts with
    box (ymin, xmin, ymax, xmax), cls, score (raw), keypoints [23, 2] (y, x)."""
    boxes, kps = L.decode(locations, anchors)
    cls_scores = scores[:, 1:]
    best = cls_scores.max(1)
    cand = np.nonzero(best >= score_threshold)[0]
    order = cand[np.lexsort((cand, -best[cand]))]
    active = np.ones(len(order), bool)
    out = []
    for n, i in enumerate(order):
        if not active[n]:
            continue
        active[n] = False
        c = int(np.argmax(cls_scores[i]))  # ties: lower class first
        out.append({"box": boxes[i], "cls": c, "score": float(cls_scores[i, c]), "keypoints": kps[i]})
        if len(out) >= max_detections:
            break
        rest = np.nonzero(active)[0]
        if len(rest):
            ov = iou(boxes, i, order[rest])
            active[rest[ov > iou_threshold]] = False
        if not active.any():
            break
    return out
