"""People data set: label parsing, train/validation split, augmentation to the
569x320 grayscale input and per-anchor training targets."""

import hashlib
import json
import math
import os
import re

import cv2
import numpy as np
import torch
from torch.utils.data import Dataset

import ssd_layout as L

DATA_DIR = "/work/shared/data/people"
KP_MIN_SCORE = 0.3
POS_IOU = 0.5
NEG_IOU = 0.4
# Besides anchors at POS_IOU, each box takes its TOP_K best anchors down to LOW_IOU: boxes smaller
# than the smallest anchors would otherwise have one positive anchor at most.
TOP_K = 3
LOW_IOU = 0.2
MIN_PERSON_H = 12.0  # output pixels; smaller persons become ignore regions
MIN_FACE_W = 8.0
# Augmentation: zoom range relative to the whole-image fit (below 1 the image is padded and
# people shrink), share of images with occluders and the most of a box one may hide.
ZOOM = (0.5, 1.6)
OCCLUDE_P = 0.4
MAX_OCCLUDED = 0.5
# Share of images zoomed so that one of their persons is SIZE_RANGE pixels high (within
# SIZE_ZOOM of the whole-image fit), the size of people under raised cameras.
SIZE_P = 0.35
SIZE_RANGE = (40.0, 130.0)
SIZE_ZOOM = (0.3, 3.0)
# Share of images seen as from a raised camera: pitched down (radians), slightly rolled.
TILT_P = 0.5
TILT_PITCH = (0.1, 0.4)
TILT_ROLL = 0.12

# Sampling weight per group: favours the few camera-like and face-rich scenes.
GROUP_WEIGHT = {"rf_capston2": 1.0, "rf_capston2_coco": 1.0, "facemask": 1.5,
                "sv_asl": 2.5, "sv_preview": 3.0, "sv_onebyone": 2.5,
                "opencv_vtest": 4.0, "opencv_stills": 3.0, "skimage": 3.0,
                "rf_store_cctv": 8.0, "rf_corridor_crowd": 8.0, "rf_topview_store": 8.0,
                "classroom_ppc": 5.0, "rf_factory_cctv": 5.0}

# Whole sources kept out of training and out of the random split: a ceiling camera and a
# classroom, cameras the model never sees, so their figures show how it does on new footage.
HELD_OUT_GROUPS = ("classroom_ppc", "rf_factory_cctv")

# Cameras looking straight down: a person has no up direction there, so their images are
# turned by a random multiple of 90 degrees in augmentation.
ROTATE_GROUPS = ("rf_topview_store",)


def split_key(rec):
    """Images sharing a key (augmented copies, clips, video stretches) stay together."""
    g, origin = rec["group"], rec["origin"]
    if g.startswith("rf_"):
        return g + ":" + origin.split(".rf.")[0]
    if "#frame" in origin:
        name, frame = origin.split("#frame")
        if g in ("sv_onebyone", "opencv_vtest"):
            return "%s:%s:%d" % (g, name, int(frame) // 300)
        return g + ":" + name
    return g + ":" + origin


def is_validation(rec):
    h = int(hashlib.md5(split_key(rec).encode()).hexdigest()[:8], 16)
    return h % 10 == 0


def parse_record(rec):
    """Arrays in stored-image pixels: boxes (x0, y0, x1, y1), keypoints (x, y, visible)."""
    pb = np.array([p["box"] for p in rec["persons"]], np.float32).reshape(-1, 4)
    pk = np.zeros((len(rec["persons"]), L.NUM_PERSON_KEYPOINTS, 3), np.float32)
    for i, p in enumerate(rec["persons"]):
        k = np.array(p["keypoints"], np.float32).reshape(-1, 3)
        pk[i, :, :2] = k[:, :2]
        pk[i, :, 2] = (k[:, 2] >= KP_MIN_SCORE).astype(np.float32)
    fb = np.array([f["box"] for f in rec["faces"]], np.float32).reshape(-1, 4)
    fk = np.zeros((len(rec["faces"]), L.NUM_FACE_KEYPOINTS, 3), np.float32)
    for i, f in enumerate(rec["faces"]):
        k = np.array(f["keypoints"], np.float32).reshape(-1, 2)
        fk[i, :, :2] = k
        fk[i, :, 2] = (np.abs(k).sum(1) > 0).astype(np.float32)
    ign = {"person": [], "face": []}
    for r in rec["ignore"]:
        ign[r["kind"]].append(r["box"])
    return {
        "file": os.path.join(DATA_DIR, rec["file"]), "group": rec["group"],
        "width": rec["width"], "height": rec["height"],
        "person_boxes": pb, "person_kps": pk, "face_boxes": fb, "face_kps": fk,
        "person_ignore": np.array(ign["person"], np.float32).reshape(-1, 4),
        "face_ignore": np.array(ign["face"], np.float32).reshape(-1, 4),
    }


def split_of(rec, held_out=HELD_OUT_GROUPS):
    """"held_out" for the groups in `held_out`, else "validation" or "train" by key."""
    if rec["group"] in held_out:
        return "held_out"
    return "validation" if is_validation(rec) else "train"


def load_records(data_dir=DATA_DIR, held_out=HELD_OUT_GROUPS):
    """Parsed records of the training split, the random validation split and the held-out groups."""
    recs = [json.loads(line) for line in open(os.path.join(data_dir, "labels.jsonl"))]
    out = {"train": [], "validation": [], "held_out": []}
    for r in recs:
        out[split_of(r, held_out)].append(parse_record(r))
    return out["train"], out["validation"], out["held_out"]


def corners(anchors):
    y, x, h, w = anchors.T
    return np.stack([y - h / 2, x - w / 2, y + h / 2, x + w / 2], 1)


def iou_matrix(a, b):
    """a [N, 4], b [M, 4] as (y0, x0, y1, x1) -> [N, M]."""
    if len(b) == 0:
        return np.zeros((len(a), 0), np.float32)
    iy = np.clip(np.minimum(a[:, None, 2], b[None, :, 2]) - np.maximum(a[:, None, 0], b[None, :, 0]), 0, None)
    ix = np.clip(np.minimum(a[:, None, 3], b[None, :, 3]) - np.maximum(a[:, None, 1], b[None, :, 1]), 0, None)
    inter = iy * ix
    aa = (a[:, 2] - a[:, 0]) * (a[:, 3] - a[:, 1])
    ab = (b[:, 2] - b[:, 0]) * (b[:, 3] - b[:, 1])
    return inter / np.maximum(aa[:, None] + ab[None, :] - inter, 1e-9)


def ioa_matrix(a, b):
    """Share of each box of a covered by each box of b."""
    if len(b) == 0:
        return np.zeros((len(a), 0), np.float32)
    iy = np.clip(np.minimum(a[:, None, 2], b[None, :, 2]) - np.maximum(a[:, None, 0], b[None, :, 0]), 0, None)
    ix = np.clip(np.minimum(a[:, None, 3], b[None, :, 3]) - np.maximum(a[:, None, 1], b[None, :, 1]), 0, None)
    aa = (a[:, 2] - a[:, 0]) * (a[:, 3] - a[:, 1])
    return iy * ix / np.maximum(aa[:, None], 1e-9)


class Targets:
    """Per-anchor targets from boxes in normalised (y0, x0, y1, x1)."""

    def __init__(self, anchors):
        self.anchors = anchors
        self.acorners = corners(anchors)

    def __call__(self, person_boxes, person_kps, face_boxes, face_kps, person_ignore, face_ignore):
        n = len(self.anchors)
        gt = np.concatenate([person_boxes, face_boxes]).reshape(-1, 4)
        gt_cls = np.array([0] * len(person_boxes) + [1] * len(face_boxes), np.int64)
        cls_t = np.zeros((n, 3), np.float32)
        cls_m = np.ones((n, 3), np.float32)
        loc_t = np.zeros((n, L.BOX_VALUES), np.float32)
        kp_m = np.zeros((n, L.NUM_KEYPOINTS), np.float32)
        pos = np.zeros(n, np.float32)
        iou = iou_matrix(self.acorners, gt)
        assigned = np.full(n, -1, np.int64)
        if len(gt):
            best = iou.argmax(1)
            best_iou = iou[np.arange(n), best]
            top = np.argpartition(-iou, TOP_K - 1, axis=0)[:TOP_K]
            near = np.zeros_like(iou, dtype=bool)
            np.put_along_axis(near, top, True, axis=0)
            near &= iou >= LOW_IOU
            near_iou = np.where(near, iou, 0.0)
            near_best = near_iou.argmax(1)
            take = near.any(1)
            assigned[take] = near_best[take]
            assigned[best_iou >= POS_IOU] = best[best_iou >= POS_IOU]
            for j in range(len(gt)):
                a = int(iou[:, j].argmax())
                if iou[a, j] > 0:
                    assigned[a] = j
        for c, ignore in ((0, person_ignore), (1, face_ignore)):
            sel = gt_cls == c
            unsure = np.zeros(n, bool)
            if sel.any():
                unsure |= iou[:, sel].max(1) >= NEG_IOU
            if len(ignore):
                unsure |= ioa_matrix(self.acorners, ignore).max(1) >= 0.5
                unsure |= iou_matrix(self.acorners, ignore).max(1) >= 0.3
            cls_m[unsure, c + 1] = 0
        idx = np.nonzero(assigned >= 0)[0]
        if len(idx):
            j = assigned[idx]
            c = gt_cls[j]
            cls_t[idx, c + 1] = 1
            cls_m[idx, c + 1] = 1
            pos[idx] = 1
            kps = np.zeros((len(idx), L.NUM_KEYPOINTS, 3), np.float32)
            np_ = len(person_boxes)
            for r, (jj, cc) in enumerate(zip(j, c)):
                if cc == 0:
                    kps[r, L.NUM_FACE_KEYPOINTS:] = person_kps[jj]
                else:
                    kps[r, :L.NUM_FACE_KEYPOINTS] = face_kps[jj - np_]
            loc_t[idx] = L.encode(gt[j], kps[:, :, :2], self.anchors[idx])
            kp_m[idx] = kps[:, :, 2]
        # Background column: 1 only where both classes are confidently negative.
        cls_t[:, 0] = (pos == 0) & (cls_m[:, 1] > 0) & (cls_m[:, 2] > 0)
        cls_m[:, 0] = (pos > 0) | (cls_t[:, 0] > 0)
        return cls_t, cls_m, loc_t, pos, kp_m


def _transform(rec, m, flip, out_w, out_h):
    """Maps labels of `rec` through `m` (3x3, stored-image to output pixels) and an optional
    horizontal flip into the output image; returns normalised arrays. A box becomes the
    bounding box of its mapped corners."""
    if flip:
        m = np.array([[-1, 0, out_w], [0, 1, 0], [0, 0, 1]], np.float64) @ m

    def points(xy):
        p = xy @ m[:2, :2].T + m[:2, 2]
        return p / (xy @ m[2, :2] + m[2, 2])[..., None]

    def boxes(b):
        p = points(b[:, [0, 1, 2, 1, 2, 3, 0, 3]].reshape(-1, 4, 2).astype(np.float64))
        return np.stack([p[:, :, 1].min(1), p[:, :, 0].min(1),
                         p[:, :, 1].max(1), p[:, :, 0].max(1)], 1).astype(np.float32)

    def kps(k, flip_map):
        xy = points(k[:, :, :2].astype(np.float64)).astype(np.float32)
        out = np.concatenate([xy[:, :, ::-1], k[:, :, 2:]], 2)
        if flip:
            out = out[:, flip_map]
        inside = (out[:, :, 0] >= -2) & (out[:, :, 0] <= out_h + 2) & (out[:, :, 1] >= -2) & (out[:, :, 1] <= out_w + 2)
        out[:, :, 2] *= inside
        return out

    def clip(b):
        c = b.copy()
        c[:, [0, 2]] = np.clip(c[:, [0, 2]], 0, out_h)
        c[:, [1, 3]] = np.clip(c[:, [1, 3]], 0, out_w)
        area = np.maximum(b[:, 2] - b[:, 0], 0) * np.maximum(b[:, 3] - b[:, 1], 0)
        carea = np.maximum(c[:, 2] - c[:, 0], 0) * np.maximum(c[:, 3] - c[:, 1], 0)
        return c, carea / np.maximum(area, 1e-6)

    pb, pvis = clip(boxes(rec["person_boxes"]))
    fb, fvis = clip(boxes(rec["face_boxes"]))
    pk = kps(rec["person_kps"], L.PERSON_FLIP)
    fk = kps(rec["face_kps"], L.FACE_FLIP)
    pi, _ = clip(boxes(rec["person_ignore"]))
    fi, _ = clip(boxes(rec["face_ignore"]))
    ph = pb[:, 2] - pb[:, 0]
    fw = fb[:, 3] - fb[:, 1]
    pkeep = (pvis >= 0.4) & (ph >= MIN_PERSON_H) & (pb[:, 3] - pb[:, 1] >= 3)
    fkeep = (fvis >= 0.5) & (fw >= MIN_FACE_W) & (fb[:, 2] - fb[:, 0] >= 4)
    pvalid = (pb[:, 2] > pb[:, 0]) & (pb[:, 3] > pb[:, 1])
    fvalid = (fb[:, 2] > fb[:, 0]) & (fb[:, 3] > fb[:, 1])
    pi = np.concatenate([pi, pb[~pkeep & pvalid]])
    fi = np.concatenate([fi, fb[~fkeep & fvalid]])
    norm = np.array([out_h, out_w, out_h, out_w], np.float32)
    kn = np.array([out_h, out_w], np.float32)

    def nk(k):
        k = k.copy()
        k[:, :, :2] /= kn
        return k

    return dict(person_boxes=pb[pkeep] / norm, person_kps=nk(pk[pkeep]),
                face_boxes=fb[fkeep] / norm, face_kps=nk(fk[fkeep]),
                person_ignore=pi / norm, face_ignore=fi / norm)


def load_gray(path):
    img = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if img is None:
        raise IOError("cannot read " + path)
    return img


def eval_view(rec, img=None):
    """The whole image stretched to the input size, as the detector does."""
    if img is None:
        img = load_gray(rec["file"])
    h, w = img.shape
    out = cv2.resize(img, (L.INPUT_WIDTH, L.INPUT_HEIGHT), interpolation=cv2.INTER_LINEAR)
    labels = _transform(rec, np.diag([L.INPUT_WIDTH / w, L.INPUT_HEIGHT / h, 1.0]), False,
                        L.INPUT_WIDTH, L.INPUT_HEIGHT)
    return out, labels


def occlude(img, labels, rng, tries=3):
    """Paints up to `tries` rectangles into `img` (float, in place): flat, noisy, or clutter
    copied from a part of the scene that holds no labelled box. Together they hide at most
    MAX_OCCLUDED of any labelled box, so people stay partly visible."""
    h, w = img.shape
    norm = np.array([h, w, h, w], np.float32)
    boxes = np.concatenate([labels["person_boxes"], labels["face_boxes"]]) * norm
    boxes = [tuple(int(round(v)) for v in b) for b in boxes]
    boxes = [(y0, x0, y1, x1) for y0, x0, y1, x1 in boxes if y1 > y0 and x1 > x0]
    labelled = np.zeros((h, w), bool)
    for y0, x0, y1, x1 in boxes:
        labelled[max(y0, 0):y1, max(x0, 0):x1] = True
    scene = img.copy()
    hidden = np.zeros((h, w), bool)
    for _ in range(tries):
        bh, bw = int(rng.uniform(0.08, 0.4) * h), int(rng.uniform(0.05, 0.35) * w)
        y0, x0 = int(rng.integers(0, h - bh)), int(rng.integers(0, w - bw))
        trial = hidden.copy()
        trial[y0:y0 + bh, x0:x0 + bw] = True
        if any(trial[b[0]:b[2], b[1]:b[3]].mean() > MAX_OCCLUDED for b in boxes):
            continue
        hidden = trial
        patch = img[y0:y0 + bh, x0:x0 + bw]
        sy, sx = int(rng.integers(0, h - bh)), int(rng.integers(0, w - bw))
        if rng.random() < 1 / 3 and not labelled[sy:sy + bh, sx:sx + bw].any():
            patch[...] = scene[sy:sy + bh, sx:sx + bw]
            continue
        patch[...] = rng.uniform(0, 255)
        if rng.random() < 0.5:
            patch += rng.normal(0, rng.uniform(5, 30), patch.shape)


def rotate90(rec, img, k):
    """`rec` and `img` turned k quarter turns counter-clockwise (as np.rot90)."""
    for _ in range(k % 4):
        w = img.shape[1]
        img = np.rot90(img)

        def boxes(b):
            return np.stack([b[:, 1], w - b[:, 2], b[:, 3], w - b[:, 0]], 1)

        def kps(k):
            return np.stack([k[:, :, 1], w - k[:, :, 0], k[:, :, 2]], 2)

        rec = dict(rec, width=rec["height"], height=rec["width"],
                   person_boxes=boxes(rec["person_boxes"]), face_boxes=boxes(rec["face_boxes"]),
                   person_ignore=boxes(rec["person_ignore"]), face_ignore=boxes(rec["face_ignore"]),
                   person_kps=kps(rec["person_kps"]), face_kps=kps(rec["face_kps"]))
    return rec, np.ascontiguousarray(img)


def tilt(theta, roll, out_w, out_h, focal):
    """Homography of the output image seen by a camera pitched down by `theta` and rolled by
    `roll` (radians) about its centre: upright people taper toward their feet as from a
    raised camera. The image centre stays in place."""
    k = np.array([[focal, 0, out_w / 2], [0, focal, out_h / 2], [0, 0, 1]])
    c, s = math.cos(theta), math.sin(theta)
    pitch = np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    c, s = math.cos(roll), math.sin(roll)
    turn = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])
    h = k @ turn @ pitch @ np.linalg.inv(k)
    centre = h @ [out_w / 2, out_h / 2, 1]
    shift = np.array([[1, 0, out_w / 2 - centre[0] / centre[2]], [0, 1, out_h / 2 - centre[1] / centre[2]], [0, 0, 1]])
    return shift @ h


def _offset(size, out, centre=None, rng=None):
    """Offset of an image `size` pixels long in an output `out` long: random, or, given a
    point `centre` of the scaled image, one that keeps it inside the middle of the output."""
    lo, hi = min(0.0, out - size), max(0.0, out - size)
    if centre is None:
        return rng.uniform(lo, hi)
    return float(np.clip(rng.uniform(0.2, 0.8) * out - centre, lo, hi))


def augment_view(rec, rng, img=None):
    if img is None:
        img = load_gray(rec["file"])
    if rec["group"] in ROTATE_GROUPS:
        rec, img = rotate90(rec, img, int(rng.integers(0, 4)))
    h, w = img.shape
    ow, oh = L.INPUT_WIDTH, L.INPUT_HEIGHT
    if rec["group"].startswith("rf_"):
        stretch = math.exp(rng.uniform(math.log(1.0), math.log(1.9)))
    else:
        stretch = math.exp(rng.uniform(math.log(0.85), math.log(1.35)))
    fit = min(oh / h, ow / (stretch * w))
    heights = rec["person_boxes"][:, 3] - rec["person_boxes"][:, 1]
    centre = None
    if len(heights) and heights.max() > 0 and rng.random() < SIZE_P:
        j = int(rng.choice(np.nonzero(heights > 0)[0]))
        target = math.exp(rng.uniform(math.log(SIZE_RANGE[0]), math.log(SIZE_RANGE[1])))
        zoom = float(np.clip(target / (heights[j] * fit), *SIZE_ZOOM))
        centre = (rec["person_boxes"][j, [0, 2]].mean(), rec["person_boxes"][j, [1, 3]].mean())
    else:
        zoom = math.exp(rng.uniform(math.log(ZOOM[0]), math.log(ZOOM[1])))
    sy = fit * zoom
    sx = sy * stretch
    sw, sh = w * sx, h * sy
    tx = _offset(sw, ow, None if centre is None else centre[0] * sx, rng)
    ty = _offset(sh, oh, None if centre is None else centre[1] * sy, rng)
    flip = rng.random() < 0.5
    m = np.array([[sx, 0, tx], [0, sy, ty], [0, 0, 1]], np.float64)
    if rec["group"] not in ROTATE_GROUPS and rng.random() < TILT_P:
        m = tilt(rng.uniform(*TILT_PITCH), rng.uniform(-TILT_ROLL, TILT_ROLL), ow, oh, ow) @ m
    fill = int(rng.choice([0, rng.integers(0, 256)]))
    out = cv2.warpPerspective(img, m, (ow, oh), flags=cv2.INTER_LINEAR,
                              borderMode=cv2.BORDER_CONSTANT, borderValue=fill)
    if flip:
        out = out[:, ::-1]
    labels = _transform(rec, m, flip, ow, oh)
    out = out.astype(np.float32)
    if rng.random() < OCCLUDE_P:
        occlude(out, labels, rng)
    if rng.random() < 0.15:
        sigma = rng.uniform(0.5, 1.6)
        out = cv2.GaussianBlur(out, (0, 0), sigma)
    contrast = rng.uniform(0.6, 1.4)
    bright = rng.uniform(-40, 40)
    mean = out.mean()
    out = (out - mean) * contrast + mean + bright
    if rng.random() < 0.3:
        gamma = rng.uniform(0.7, 1.4)
        out = 255.0 * np.power(np.clip(out, 0, 255) / 255.0, gamma)
    if rng.random() < 0.2:
        out = out + rng.normal(0, rng.uniform(2, 8), out.shape)
    out = np.clip(np.round(out), 0, 255).astype(np.uint8)
    return np.ascontiguousarray(out), labels


class PeopleDataset(Dataset):
    def __init__(self, records, train=True, seed=0):
        self.records = records
        self.train = train
        self.seed = seed
        self.epoch = 0
        self.targets = Targets(L.generate_anchors())

    def __len__(self):
        return len(self.records)

    def __getitem__(self, i):
        rec = self.records[i]
        if self.train:
            rng = np.random.default_rng([self.seed, self.epoch, i, os.getpid()])
            img, lab = augment_view(rec, rng)
        else:
            img, lab = eval_view(rec)
        cls_t, cls_m, loc_t, pos, kp_m = self.targets(**lab)
        x = (torch.from_numpy(img).float()[None] - L.INPUT_ZERO_POINT) * L.INPUT_SCALE
        return (x, torch.from_numpy(cls_t), torch.from_numpy(cls_m), torch.from_numpy(loc_t),
                torch.from_numpy(pos), torch.from_numpy(kp_m))


def sample_weights(records):
    return [GROUP_WEIGHT.get(r["group"], 1.0) for r in records]
