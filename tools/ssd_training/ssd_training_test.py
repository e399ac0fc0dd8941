"""Tests of the layout, targets, post-processing and export of the SSD tools.

Run from this directory: /usr/bin/python3 -m unittest ssd_training_test
"""

import struct
import time
import unittest
from unittest import mock

import cv2

import numpy as np
import torch

import data
import miss_analysis
import postprocess
import ssd_layout as L
import train


class AnchorTest(unittest.TestCase):
    def test_layers_and_first_anchors(self):
        a = L.generate_anchors()
        self.assertEqual(a.shape, (3648, 4))
        counts = [r * c * n for r, c, n in L.LAYERS]
        self.assertEqual(counts, [2160, 1080, 270, 90, 36, 12])
        np.testing.assert_allclose(a[0], [0, 0, 0.1, 0.05624], atol=1e-5)
        np.testing.assert_allclose(a[1, 2:], [0.14142, 0.15907], atol=1e-5)
        np.testing.assert_allclose(a[2, 2:], [0.28284, 0.07953], atol=1e-5)
        # Row-major cells: anchor 3 is the next column of layer 0, anchor 2160 opens layer 1.
        np.testing.assert_allclose(a[3, :2], [0, 16 / 569], atol=1e-7)
        np.testing.assert_allclose(a[3 * 36, :2], [16 / 320, 0], atol=1e-7)
        np.testing.assert_allclose(a[2160, :2], [0, 0])
        self.assertEqual(len({tuple(r) for r in a[2160:2166, 2:]}), 6)
        np.testing.assert_allclose(a[-1, :2], [0, 512 / 569], atol=1e-7)

    def test_anchor_file_bytes(self):
        a = L.generate_anchors()
        raw = L.anchors_bytes(a)
        self.assertEqual(len(raw), 72960)
        n = len(a)
        for field, col in ((1, 0), (2, 1), (3, 2), (4, 3)):
            block = raw[(field - 1) * 5 * n:field * 5 * n]
            self.assertEqual(set(block[0::5]), {(field << 3) | 5})
            vals = [struct.unpack("<f", block[i + 1:i + 5])[0] for i in range(0, len(block), 5)]
            np.testing.assert_array_equal(np.float32(vals), a[:, col])

    def test_label_map_bytes(self):
        expected = bytes.fromhex("0a12" "0a06" + b"Person".hex() + "1001" + "2206" + b"PERSON".hex() +
                                 "0a0e" "0a04" + b"face".hex() + "1002" + "2204" + b"FACE".hex())
        self.assertEqual(L.labelmap_bytes(), expected)
        self.assertEqual(len(expected), 36)


class SplitTest(unittest.TestCase):
    def test_held_out_groups_stay_out_of_training_and_validation(self):
        import json
        import os
        import tempfile
        recs = []
        for g in ("rf_factory_cctv", "classroom_ppc", "sv_asl"):
            for i in range(30):
                recs.append({"group": g, "origin": "clip%d.mp4#frame%d" % (i, i), "file": "x.jpg",
                             "width": 10, "height": 10, "persons": [], "faces": [], "ignore": []})
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "labels.jsonl"), "w") as f:
                f.writelines(json.dumps(r) + "\n" for r in recs)
            for held_out in (("rf_factory_cctv", "classroom_ppc"), ("sv_asl",), ()):
                train, val, held = data.load_records(d, held_out)
                self.assertEqual({r["group"] for r in held}, set(held_out), held_out)
                self.assertFalse({r["group"] for r in train + val} & set(held_out), held_out)
                self.assertEqual(len(train) + len(val) + len(held), len(recs))
                # The others keep their random split.
                self.assertEqual(len(val), sum(data.is_validation(r) for r in recs
                                               if r["group"] not in held_out), held_out)


class OccludeTest(unittest.TestCase):
    def test_occluders_never_hide_most_of_a_box(self):
        boxes = np.array([[0.1, 0.1, 0.9, 0.3], [0.2, 0.5, 0.5, 0.6]], np.float32)
        labels = {"person_boxes": boxes[:1], "face_boxes": boxes[1:]}
        px = (boxes * [320, 569, 320, 569]).round().astype(int)
        painted = 0
        for seed in range(60):
            img = np.full((320, 569), -1.0, np.float32)
            data.occlude(img, labels, np.random.default_rng(seed), tries=6)
            changed = img != -1.0
            painted += changed.any()
            for y0, x0, y1, x1 in px:
                self.assertLessEqual(changed[y0:y1, x0:x1].mean(), data.MAX_OCCLUDED, seed)
        self.assertGreater(painted, 30)


    def test_clutter_is_copied_only_from_unlabelled_parts_of_the_scene(self):
        h, w = 320, 569
        box = np.array([[0.3, 0.4, 0.7, 0.6]], np.float32)
        labels = {"person_boxes": box, "face_boxes": np.zeros((0, 4), np.float32)}
        y0, x0, y1, x1 = (box[0] * [h, w, h, w]).astype(int)
        index = 1000.0 + np.arange(h * w, dtype=np.float32).reshape(h, w)
        copied = 0
        for seed in range(40):
            img = index.copy()
            img[y0:y1, x0:x1] = -5.0
            data.occlude(img, labels, np.random.default_rng(seed), tries=6)
            outside = np.ones((h, w), bool)
            outside[y0:y1, x0:x1] = False
            self.assertFalse((img[outside] == -5.0).any(), seed)
            copied += int(((img >= 1000) & (img != index)).sum())
        self.assertGreater(copied, 0)


class ViewTest(unittest.TestCase):
    """Labels follow the image through zoom, tilt and flip."""

    @staticmethod
    def _rec(box, kp):
        empty = np.zeros((0, 4), np.float32)
        return {"group": "x", "width": 400, "height": 300,
                "person_boxes": np.array([box], np.float32),
                "person_kps": np.tile(np.float32([kp[0], kp[1], 1]), (1, 17, 1)),
                "face_boxes": empty, "face_kps": np.zeros((0, 6, 3), np.float32),
                "person_ignore": empty, "face_ignore": empty}

    def test_tilted_labels_bound_the_warped_box(self):
        ow, oh = L.INPUT_WIDTH, L.INPUT_HEIGHT
        box = [150, 60, 230, 260]  # x0, y0, x1, y1: an upright person
        img = np.zeros((300, 400), np.uint8)
        img[60:260, 150:230] = 255
        rec = self._rec(box, (150, 60))
        scale = np.diag([ow / 400, oh / 300, 1.0])
        for theta, roll, flip in ((0.0, 0.0, False), (0.3, 0.0, False), (0.4, 0.1, True), (0.2, -0.12, False)):
            m = data.tilt(theta, roll, ow, oh, ow) @ scale
            out = cv2.warpPerspective(img, m, (ow, oh))
            if flip:
                out = out[:, ::-1]
            ys, xs = np.nonzero(out > 127)
            lab = data._transform(rec, m, flip, ow, oh)
            got = lab["person_boxes"][0] * [oh, ow, oh, ow]
            want = [ys.min(), xs.min(), ys.max() + 1, xs.max() + 1]
            np.testing.assert_allclose(got, want, atol=2, err_msg=str((theta, roll, flip)))
            ky, kx = lab["person_kps"][0, 0, :2] * [oh, ow]
            corner = (want[1], want[0]) if not flip else (want[3], want[0])
            if roll == 0:  # the box's top-left corner stays a corner of the bounds
                self.assertLess(abs(kx - corner[0]) + abs(ky - corner[1]), 3, (theta, flip))
            if theta > 0 and roll == 0:  # seen from above: narrower at the feet
                top = np.nonzero(out[ys.min() + 2] > 127)[0]
                bottom = np.nonzero(out[ys.max() - 2] > 127)[0]
                self.assertGreater(top.max() - top.min(), bottom.max() - bottom.min() + 3, theta)

    def test_size_jitter_brings_a_person_to_the_target_height_inside_the_view(self):
        img = np.full((300, 400), 90, np.uint8)
        for box in ([10, 20, 60, 290], [300, 250, 306, 266]):  # a tall and a small person
            rec = self._rec(box, (box[0], box[1]))
            with mock.patch.object(data, "SIZE_P", 1.0), mock.patch.object(data, "TILT_P", 0.0), \
                    mock.patch.object(data, "OCCLUDE_P", 0.0):
                for seed in range(20):
                    _, lab = data.augment_view(rec, np.random.default_rng(seed), img)
                    self.assertEqual(len(lab["person_boxes"]), 1, (box, seed))
                    height = (lab["person_boxes"][0, 2] - lab["person_boxes"][0, 0]) * L.INPUT_HEIGHT
                    lo, hi = data.SIZE_RANGE
                    self.assertTrue(lo - 1 <= height <= hi + 1, (box, seed, height))


class RotateTest(unittest.TestCase):
    def test_labels_turn_with_the_image(self):
        img = np.zeros((40, 60), np.uint8)
        img[5:15, 30:50] = 255
        img[5, 30] = 200  # top-left pixel of the box, marked by a keypoint
        empty = np.zeros((0, 4), np.float32)
        rec = {"width": 60, "height": 40, "person_boxes": np.array([[30, 5, 50, 15]], np.float32),
               "person_kps": np.tile(np.float32([30.5, 5.5, 1]), (1, 17, 1)),
               "face_boxes": np.array([[32, 6, 36, 10]], np.float32),
               "face_kps": np.zeros((1, 6, 3), np.float32), "person_ignore": empty, "face_ignore": empty}
        for k in range(5):
            r, out = data.rotate90(rec, img, k)
            self.assertEqual(out.shape, (r["height"], r["width"]), k)
            x0, y0, x1, y1 = r["person_boxes"][0].astype(int)
            self.assertEqual(int(out[y0:y1, x0:x1].astype(int).sum()), int(img.astype(int).sum()), k)
            x, y, v = r["person_kps"][0, 3]
            self.assertEqual((out[int(y), int(x)], v), (200, 1), k)
            fx0, fy0, fx1, fy1 = r["face_boxes"][0]
            self.assertTrue(x0 <= fx0 < fx1 <= x1 and y0 <= fy0 < fy1 <= y1, k)


class CodingTest(unittest.TestCase):
    def test_round_trip(self):
        rng = np.random.default_rng(0)
        a = L.generate_anchors()
        idx = rng.integers(0, len(a), 200)
        y0, x0 = rng.uniform(-0.1, 0.8, (2, 200))
        h, w = rng.uniform(0.01, 0.6, (2, 200))
        boxes = np.stack([y0, x0, y0 + h, x0 + w], 1).astype(np.float32)
        kps = rng.uniform(-0.1, 1.1, (200, L.NUM_KEYPOINTS, 2)).astype(np.float32)
        rows = L.encode(boxes, kps, a[idx])
        self.assertEqual(rows.shape, (200, 50))
        b2, k2 = L.decode(rows, a[idx])
        np.testing.assert_allclose(b2, boxes, atol=2e-6)
        np.testing.assert_allclose(k2, kps, atol=2e-6)

    def test_zero_row_decodes_to_anchor(self):
        a = L.generate_anchors()[[0, 2500]]
        boxes, kps = L.decode(np.zeros((2, 50), np.float32), a)
        y, x, h, w = a.T
        np.testing.assert_allclose(boxes, np.stack([y - h / 2, x - w / 2, y + h / 2, x + w / 2], 1))
        np.testing.assert_allclose(kps[:, 7], np.stack([y, x], 1))

    def test_scales(self):
        a = np.array([[0.5, 0.5, 0.2, 0.1]], np.float32)
        box = np.array([[0.42, 0.45, 0.62, 0.55]], np.float32)  # centre +0.02 in y, height 0.2
        kp = np.zeros((1, 23, 2), np.float32)
        kp[0, 0] = [0.6, 0.55]
        row = L.encode(box, kp, a)[0]
        np.testing.assert_allclose(row[:4], [10 * 0.02 / 0.2, 0, 0, 0], atol=1e-5)
        np.testing.assert_allclose(row[4:6], [10 * 0.1 / 0.2, 10 * 0.05 / 0.1], atol=1e-5)


class KeypointFlipTest(unittest.TestCase):
    def test_flip_maps_are_involutions_of_left_right_pairs(self):
        for m in (L.FACE_FLIP, L.PERSON_FLIP, L.KEYPOINT_FLIP):
            self.assertEqual([m[i] for i in m], list(range(len(m))))
        self.assertEqual([i for i, j in enumerate(L.PERSON_FLIP) if i == j], [0])
        self.assertEqual([i for i, j in enumerate(L.FACE_FLIP) if i == j], [2, 3])

    def _frontal(self):
        # Frontal person and face: the subject's left parts on the image right.
        pk = np.zeros((1, 17, 3), np.float32)
        for i in range(17):
            side = 0 if i == 0 else (1 if i % 2 == 1 else -1)  # odd = left = image right
            pk[0, i] = [100 + 20 * side, 50 + 10 * i, 1]
        fk = np.array([[[90, 60, 1], [110, 60, 1], [100, 70, 1], [100, 80, 1], [80, 70, 1], [120, 70, 1]]],
                      np.float32)
        return {"group": "x", "person_boxes": np.array([[60, 40, 140, 230]], np.float32), "person_kps": pk,
                "face_boxes": np.array([[78, 50, 122, 90]], np.float32), "face_kps": fk,
                "person_ignore": np.zeros((0, 4), np.float32), "face_ignore": np.zeros((0, 4), np.float32)}

    def test_mirrored_frontal_person_stays_frontal(self):
        rec = self._frontal()
        for flip in (False, True):
            lab = data._transform(rec, np.eye(3), flip, 569, 320)
            p = lab["person_kps"][0]
            for left in range(1, 17, 2):
                self.assertGreater(p[left, 1], p[left + 1, 1], (flip, left))
            f = lab["face_kps"][0]
            self.assertLess(f[0, 1], f[1, 1])  # face keypoint 0 is the image-left eye
            self.assertLess(f[4, 1], f[5, 1])
            box = lab["person_boxes"][0]
            expect_x0 = (569 - 140 if flip else 60) / 569
            self.assertAlmostEqual(float(box[1]), expect_x0, places=5)


class TargetTest(unittest.TestCase):
    def setUp(self):
        self.anchors = L.generate_anchors()
        self.t = data.Targets(self.anchors)
        self.empty = np.zeros((0, 4), np.float32)

    def test_box_equal_to_anchor_is_positive_with_zero_offsets(self):
        i = 2160 + 6 * (3 * 18 + 4) + 5
        y, x, h, w = self.anchors[i]
        box = np.array([[y - h / 2, x - w / 2, y + h / 2, x + w / 2]], np.float32)
        kps = np.zeros((1, 17, 3), np.float32)
        kps[0, 3] = [y, x, 1]
        cls_t, cls_m, loc_t, pos, kp_m = self.t(box, kps, self.empty, np.zeros((0, 6, 3), np.float32),
                                                self.empty, self.empty)
        self.assertEqual(pos[i], 1)
        self.assertEqual(list(cls_t[i]), [0, 1, 0])
        np.testing.assert_allclose(loc_t[i, :4], 0, atol=1e-5)
        self.assertEqual(kp_m[i].tolist(), [0] * 9 + [1] + [0] * 13)
        np.testing.assert_allclose(loc_t[i, 4 + 2 * 9:4 + 2 * 10], 0, atol=1e-5)
        self.assertEqual(cls_m[:, 1].sum(), len(self.anchors) - ((cls_t[:, 1] == 0) & (cls_m[:, 1] == 0)).sum())

    def test_small_face_gets_its_best_anchor_and_ignore_region_is_not_background(self):
        face = np.array([[0.30, 0.30, 0.34, 0.325]], np.float32)
        ign = np.array([[0.6, 0.6, 0.9, 0.75]], np.float32)
        cls_t, cls_m, loc_t, pos, kp_m = self.t(self.empty, np.zeros((0, 17, 3), np.float32), face,
                                                np.zeros((1, 6, 3), np.float32), ign, self.empty)
        self.assertEqual(int(cls_t[:, 2].sum()), 1)
        inside = data.ioa_matrix(data.corners(self.anchors), ign)[:, 0] >= 0.5
        self.assertTrue(inside.any())
        self.assertTrue((cls_m[inside, 1] == 0).all())  # person ignore: no person negatives
        self.assertTrue((cls_m[inside, 2] == 1).all())  # still face negatives

    def test_small_boxes_take_their_best_few_anchors(self):
        # Sizes in input pixels around (0.3, 0.3); their three best anchors have IoUs of about
        # 0.14/0.13/0.07, 0.39/0.27/0.16 and 0.72/0.50/0.26.
        for px, positives in ((12, 1), (20, 2), (32, 3)):
            h, w = px / 320, px / 569
            face = np.array([[0.3 - h / 2, 0.3 - w / 2, 0.3 + h / 2, 0.3 + w / 2]], np.float32)
            cls_t, _, _, pos, _ = self.t(self.empty, np.zeros((0, 17, 3), np.float32), face,
                                         np.zeros((1, 6, 3), np.float32), self.empty, self.empty)
            self.assertEqual(int(pos.sum()), positives, px)
            self.assertEqual(int(cls_t[:, 2].sum()), positives, px)

    def test_anchor_near_two_boxes_goes_to_the_closer_one(self):
        h, w = 20 / 320, 20 / 569
        faces = np.array([[0.3 - h / 2, c - w / 2, 0.3 + h / 2, c + w / 2] for c in (0.3, 0.33)],
                         np.float32)
        _, _, loc_t, pos, _ = self.t(self.empty, np.zeros((0, 17, 3), np.float32), faces,
                                     np.zeros((2, 6, 3), np.float32), self.empty, self.empty)
        iou = data.iou_matrix(data.corners(self.anchors), faces)
        for i in np.nonzero(pos)[0]:
            j = int(iou[i].argmax())
            expect = L.encode(faces[j:j + 1], np.zeros((1, 23, 2), np.float32), self.anchors[i:i + 1])
            np.testing.assert_allclose(loc_t[i, :4], expect[0, :4], atol=1e-5)


class PostprocessTest(unittest.TestCase):
    def _run(self, boxes, scores, **kw):
        n = len(boxes)
        a = np.tile([[0.5, 0.5, 1.0, 1.0]], (n, 1)).astype(np.float32)
        kps = np.zeros((n, 23, 2), np.float32)
        loc = L.encode(np.array(boxes, np.float32), kps, a)
        sc = np.concatenate([np.zeros((n, 1)), np.array(scores, np.float32)], 1)
        return postprocess.detect(loc, sc, a, **kw)

    def test_suppression_cases(self):
        base = [0.0, 0.0, 0.5, 1.0]
        # A box inside the base box overlaps it by the ratio of their widths.
        cases = [
            ("overlap 0.29 kept", [base, [0.0, 0.0, 0.5, 0.29]], [[2, 0], [1, 0]], 2),
            ("overlap 0.31 suppressed", [base, [0.0, 0.0, 0.5, 0.31]], [[2, 0], [1, 0]], 1),
            ("lower box first, overlap 0.31", [base, [0.0, 0.0, 0.5, 0.31]], [[1, 0], [2, 0]], 1),
            ("threshold inclusive", [[0.0, 0.0, 0.5, 0.4], [0.6, 0.6, 0.9, 0.9]], [[2, 0], [-0.5, -1]], 2),
            ("below threshold dropped", [[0.0, 0.0, 0.5, 0.4], [0.6, 0.6, 0.9, 0.9]], [[2, 0], [-0.51, -1]], 1),
            ("class agnostic", [base, base], [[2, 0], [0, 3]], 1),
        ]
        for name, boxes, scores, n in cases:
            self.assertEqual(len(self._run(boxes, scores)), n, name)

    def test_order_class_and_limit(self):
        boxes = [[0.0, 0.0, 0.1, 0.1], [0.5, 0.5, 0.6, 0.6], [0.8, 0.8, 0.9, 0.9]]
        out = self._run(boxes, [[1, 0], [1, 0], [0, 2]])
        self.assertEqual([d["cls"] for d in out], [1, 0, 0])
        np.testing.assert_allclose(out[1]["box"], boxes[0], atol=1e-6)  # equal scores: lower index first
        self.assertEqual(len(self._run(boxes, [[1, 0], [1, 0], [0, 2]], max_detections=1)), 1)


class MetricTest(unittest.TestCase):
    def test_recall_at_precision(self):
        import evaluate
        cases = [
            ("all hits", [0.9, 0.8], [1, 1], 2, 0.9, (1.0, 0.8)),
            ("stops before the miss that breaks it", [0.9, 0.8, 0.7, 0.6], [1, 0, 1, 0], 4, 0.6, (0.5, 0.7)),
            ("a tie takes both", [0.9, 0.9], [1, 0], 1, 0.9, (0.0, None)),
            ("precision never reached", [0.9], [0], 1, 0.5, (0.0, None)),
            ("no labels", [0.9], [1], 0, 0.5, (0.0, None)),
        ]
        for name, scores, tp, n, p, want in cases:
            self.assertEqual(evaluate.recall_at_precision(scores, tp, n, p), want, name)

    def test_human_labels_only_for_the_labelled_class(self):
        import evaluate
        rec = {"group": "facemask", "width": 400, "height": 200,
               "person_boxes": np.array([[0, 0, 10, 10]], np.float32),
               "face_boxes": np.array([[100, 50, 120, 70], [390, 190, 420, 210]], np.float32)}
        out = evaluate.human_labels(rec)
        self.assertNotIn("person_boxes", out)
        np.testing.assert_allclose(out["face_boxes"], [[0.25, 0.25, 0.35, 0.3], [0.95, 0.975, 1.0, 1.0]])

    def test_average_precision(self):
        import evaluate
        cases = [
            ("all hits", [0.9, 0.8], [1, 1], 2, 1.0),
            ("half the labels found", [0.9], [1], 2, 0.5),
            ("false positive first", [0.9, 0.8], [0, 1], 1, 0.5),
            ("false positive last", [0.9, 0.8], [1, 0], 1, 1.0),
            ("nothing found", [0.5], [0], 3, 0.0),
        ]
        for name, scores, tp, n, want in cases:
            self.assertAlmostEqual(evaluate.average_precision(scores, tp, n), want, places=6, msg=name)

    def test_bootstrap_resamples_whole_images(self):
        import evaluate
        acc = evaluate.Accumulator()
        gt = {"person_boxes": np.array([[0.1, 0.1, 0.5, 0.3]], np.float32),
              "person_kps": np.zeros((1, 17, 3), np.float32), "person_ignore": np.zeros((0, 4), np.float32)}
        det = lambda box, score: {"cls": 0, "score": score, "box": np.array(box, np.float32),
                                  "keypoints": np.zeros((23, 2), np.float32)}
        acc.add([det([0.1, 0.1, 0.5, 0.3], 0.9)], gt)  # a hit
        acc.add([det([0.6, 0.6, 0.9, 0.9], 0.8)], gt)  # a miss and a false positive
        self.assertAlmostEqual(evaluate.average_precision(acc.scores[0], acc.tp[0], acc.num_gt[0]), 0.5)
        # Two images drawn twice each: both hits (1), both misses (0) or one of each (0.5).
        self.assertEqual(set(evaluate.bootstrap_ap(acc, 0, rounds=100)), {0.0, 0.5, 1.0})

    def test_paired_bootstrap_draws_the_same_images_for_every_model(self):
        import evaluate
        gt = {"person_boxes": np.array([[0.1, 0.1, 0.5, 0.3]], np.float32),
              "person_kps": np.zeros((1, 17, 3), np.float32), "person_ignore": np.zeros((0, 4), np.float32)}
        det = lambda score: [{"cls": 0, "score": score, "box": np.array([0.1, 0.1, 0.5, 0.3], np.float32),
                              "keypoints": np.zeros((23, 2), np.float32)}]
        # Model a finds the person of image 0 only, model b of every image: b - a is the
        # share of draws of the other images, never negative.
        a, b = evaluate.Accumulator(), evaluate.Accumulator()
        for i in range(5):
            a.add(det(0.9) if i == 0 else [], gt)
            b.add(det(0.9), gt)
        ap_a, ap_b = evaluate.bootstrap_ap(a, 0, rounds=50, seed=3), evaluate.bootstrap_ap(b, 0, rounds=50, seed=3)
        np.testing.assert_allclose(ap_b, 1.0)
        self.assertGreater(ap_a.std(), 0)
        counts = evaluate.bootstrap(a, 0, lambda s, tp, n, images: (tp.sum(), n, images), rounds=50, seed=3)
        np.testing.assert_allclose(ap_a, counts[:, 0] / counts[:, 1])
        self.assertTrue((counts[:, 2] == 5).all())


class CalibrationTest(unittest.TestCase):
    def test_threshold_at_false_positives(self):
        import calibrate_scores
        cases = [
            ("between the allowed and the next false detection", [3, 2.5, 2, 1, 0], [0, 1, 0, 0, 0], 2, 1.5),
            ("true detections do not count", [5, 4, 3, 2, -1], [1, 1, 0, 1, 0], 1, 1.0),
            ("a tie that would pass the allowed number is dropped whole", [3, 2, 2, 1], [0, 0, 0, 0], 2, 2.5),
            ("a tie within the allowed number is kept", [3, 2, 2, 1], [0, 0, 0, 0], 3, 1.5),
            ("order of the input does not matter", [0, 2, 1, 3], [0, 0, 0, 0], 1, 2.5),
        ]
        for name, scores, tp, allowed, want in cases:
            self.assertEqual(calibrate_scores.threshold_at_false_positives(scores, tp, allowed), want, name)

    def test_threshold_needs_more_false_detections_than_allowed(self):
        import calibrate_scores
        for scores, tp, allowed in (([3, 2], [0, 0], 2), ([3, 2], [1, 1], 0), ([2, 2, 1], [0, 0, 0], 1)):
            with self.assertRaises(ValueError, msg=str((scores, tp, allowed))):
                calibrate_scores.threshold_at_false_positives(scores, tp, allowed)

    def test_shift_moves_only_the_class_logits(self):
        import calibrate_scores
        x = torch.rand(1, 1, 320, 569) * 2 - 1
        for quantised in (False, True):
            net = random_ssd()
            if quantised:
                net.set_observe(True)
                with torch.no_grad():
                    net(x)
                net.fold_and_quantise()
                net.eval()
            with torch.no_grad():
                loc0, cls0 = net(x)
                calibrate_scores.shift_scores(net, [9.0, -2.0])
                loc1, cls1 = net(x)
            # One output quantisation step of slack when quantised (the range grew by 11).
            step = float(net.cls_heads[0].act_range[1] - net.cls_heads[0].act_range[0]) / 255 if quantised else 1e-5
            diff = (cls1 - cls0).reshape(-1, L.NUM_SCORES)
            for c, want in ((0, 0.0), (1, 9.0), (2, -2.0)):
                self.assertLessEqual(float((diff[:, c] - want).abs().max()), step, (quantised, c))
            self.assertTrue(torch.equal(loc0, loc1), quantised)


class ScheduleTest(unittest.TestCase):
    def test_progress_by_steps_time_and_resume(self):
        cases = [
            ("by steps", (50, 100, 0.0), 0.5),
            ("deadline comes first", (10, 100, 0.0, 30.0, 60.0), 0.5),
            ("resumed run keeps its share", (20, 100, 0.6, 0.0, 600.0), 0.6),
            ("resumed run spreads the rest over its time", (20, 100, 0.6, 300.0, 600.0), 0.8),
            ("resumed without a deadline", (20, 100, 0.6), 0.6),
            ("past the deadline", (10, 100, 0.0, 90.0, 60.0), 1.0),
        ]
        for name, args, want in cases:
            self.assertAlmostEqual(train.schedule_progress(*args), want, msg=name)


class WeightAverageTest(unittest.TestCase):
    def test_average_follows_the_weights_with_a_ramped_decay(self):
        net = torch.nn.BatchNorm1d(2)
        avg = train.WeightAverage(net, decay=0.9)
        expected = net.weight.detach().clone()  # ones
        for n, value in enumerate((3.0, 5.0, 5.0), start=1):
            with torch.no_grad():
                net.weight.fill_(value)
            net.num_batches_tracked.fill_(n)
            avg.update(net)
            d = min(0.9, (1 + n) / (10 + n))
            expected = d * expected + (1 - d) * value
        np.testing.assert_allclose(avg.state["weight"].numpy(), expected.numpy(), rtol=1e-6)
        self.assertEqual(int(avg.state["num_batches_tracked"]), 3)
        # The average is a copy: later changes of the net do not reach it until the next update.
        with torch.no_grad():
            net.weight.fill_(100.0)
        np.testing.assert_allclose(avg.state["weight"].numpy(), expected.numpy(), rtol=1e-6)


class DeadlineTest(unittest.TestCase):
    def test_seconds_until_wraps_past_midnight(self):
        cases = [
            ("23:50", (23, 30, 0), 20 * 60),
            ("00:20", (23, 30, 0), 50 * 60),  # after midnight: tomorrow, not 23 hours ago
            ("23:30", (23, 30, 10), 24 * 3600 - 10),
            ("12:00", (11, 59, 30), 30),
        ]
        for hhmm, (h, m, s), expected in cases:
            now = time.struct_time((2026, 12, 13, h, m, s, 6, 347, 0))
            self.assertEqual(train.seconds_until(hhmm, now), expected, (hhmm, h, m, s))


class MissAnalysisTest(unittest.TestCase):
    def test_pose_classes(self):
        def person(**ys):  # keypoint index -> y; all others invisible
            k = np.zeros((17, 3), np.float32)
            for i, y in ys.items():
                k[int(i[1:])] = (y, 0.5, 1)
            return k
        cases = [
            ("standing", person(k5=0.2, k6=0.2, k11=0.4, k12=0.4, k13=0.6, k14=0.6), "standing"),
            ("seated", person(k5=0.2, k6=0.2, k11=0.4, k12=0.4, k13=0.45, k14=0.45), "seated or bent"),
            ("knees above the hips", person(k5=0.2, k11=0.4, k13=0.35), "seated or bent"),
            ("desk hides the legs", person(k0=0.1, k5=0.2, k6=0.2, k11=0.4), "legs hidden"),
            ("two keypoints", person(k5=0.2, k6=0.2), "few keypoints"),
            ("no shoulders", person(k11=0.4, k12=0.4, k13=0.6), "other"),
        ]
        for name, kps, want in cases:
            self.assertEqual(miss_analysis.pose_class(kps), want, name)

    def test_found_and_seen_persons_and_faces(self):
        import tempfile
        import cv2
        anchors = L.generate_anchors()
        corners = data.corners(anchors)
        middle = np.nonzero((np.abs(anchors[:, 0] - 0.5) < 0.1) & (np.abs(anchors[:, 1] - 0.3) < 0.1)
                            & (anchors[:, 2] > 0.3) & (anchors[:, 2] < 0.6))[0][0]
        right = np.nonzero((np.abs(anchors[:, 0] - 0.5) < 0.1) & (np.abs(anchors[:, 1] - 0.8) < 0.1)
                           & (anchors[:, 2] > 0.3) & (anchors[:, 2] < 0.6))[0][0]
        size = np.array([L.INPUT_WIDTH, L.INPUT_HEIGHT] * 2, np.float32)
        boxes = np.array([corners[i][[1, 0, 3, 2]] for i in (middle, right)]) * size
        path = tempfile.mkdtemp() + "/frame.png"
        cv2.imwrite(path, np.zeros((L.INPUT_HEIGHT, L.INPUT_WIDTH), np.uint8))
        empty = np.zeros((0, 4), np.float32)
        rec = {"file": path, "group": "cam", "width": L.INPUT_WIDTH, "height": L.INPUT_HEIGHT,
               "person_boxes": boxes, "person_kps": np.zeros((2, 17, 3), np.float32),
               "face_boxes": boxes[1:], "face_kps": np.zeros((1, 6, 3), np.float32),
               "person_ignore": empty, "face_ignore": empty}
        scores = np.full((len(anchors), L.NUM_SCORES), -10.0, np.float32)
        scores[middle, 1] = 2.0   # detected
        scores[right, 1] = -1.5   # below the detector's floor, but seen
        scores[right, 2] = -0.25  # the face there: found, below confidence 0.5
        run = lambda img: (np.zeros((len(anchors), L.BOX_VALUES), np.float32), scores)
        rows = miss_analysis.label_rows([rec], run, anchors)
        self.assertEqual([r["found"] for r in rows], [2.0, None])
        self.assertEqual([r["seen"] for r in rows], [2.0, -1.5])
        self.assertEqual(miss_analysis.summary(rows),
                         {"count": 2, "found": 0.5, "found_conf0.5": 0.5, "seen": 1.0})
        faces = miss_analysis.label_rows([rec], run, anchors, "face")
        self.assertEqual([(r["found"], r["seen"], r["pose"]) for r in faces], [(-0.25, -0.25, None)])
        h, w = boxes[1, 3] - boxes[1, 1], boxes[1, 2] - boxes[1, 0]
        self.assertAlmostEqual(faces[0]["size"], np.sqrt(h * w), places=3)
        by_size = miss_analysis.table(faces, "face")
        size_keys = [k for k in by_size if k.startswith("size")]
        self.assertEqual(len(size_keys), 1)
        self.assertEqual(by_size[size_keys[0]],
                         {"count": 1, "found": 1.0, "found_conf0.5": 0.0, "seen": 1.0})


def random_ssd():
    """A depth multiplier 0.25 SSD in eval mode with random batch-norm statistics and shifts."""
    import model as M
    torch.manual_seed(0)
    net = M.SSD(0.25)
    for mod in net.modules():
        if isinstance(mod, torch.nn.BatchNorm2d):
            mod.running_mean.uniform_(-0.1, 0.1)
            mod.running_var.uniform_(0.5, 1.5)
            mod.bias.data.uniform_(-0.2, 0.2)
    return net.eval()


class ExportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import export
        import tflite_ref
        net = random_ssd()
        net.set_observe(True)
        rng = np.random.default_rng(1)
        cls.img = rng.integers(0, 256, (320, 569)).astype(np.uint8)
        cls.x = (torch.from_numpy(cls.img).float()[None, None] - 128) / 127.5
        with torch.no_grad():
            net(cls.x)
        net.fold_and_quantise()
        net.eval()
        cls.net = net
        cls.model = tflite_ref.Model(export.build_model(net))

    def test_inputs_outputs_and_operators(self):
        m = self.model
        self.assertEqual(bytes(m.data[4:8]), b"TFL3")
        self.assertEqual(set(m.op_names()), {"CONV_2D", "DEPTHWISE_CONV_2D", "PAD"})
        t = m.tensors[m.inputs[0]]
        self.assertEqual((t["name"], t["shape"], t["zp"]), (L.INPUT_NAME, [1, 320, 569, 1], 128))
        self.assertAlmostEqual(t["scale"], 1 / 127.5, places=7)
        shapes = [m.tensors[o]["shape"] for o in m.outputs]
        expect = []
        for r, c, a in L.LAYERS:
            expect += [[1, r, c, a * 50], [1, r, c, a * 3]]
        self.assertEqual(shapes, expect)
        self.assertEqual([m.tensors[o]["name"] for o in m.outputs], L.OUTPUT_NAMES)
        types = m.fb.TensorType.TensorType
        for b, ins, outs, op in m.ops:
            self.assertEqual(m.tensors[outs[0]]["type"], types.UINT8)
            if len(ins) == 3:
                self.assertEqual(m.tensors[ins[1]]["type"], types.UINT8)
                self.assertEqual(m.tensors[ins[2]]["type"], types.INT32)

    def test_integer_run_matches_fake_quantised_layers(self):
        # Each layer fed with the fake-quantised input of the PyTorch model must
        # agree to one quantisation step.
        m, net = self.model, self.net
        acts = []
        hooks = [c.register_forward_hook(lambda mod, i, o: acts.append((mod, o))) for c in net.all_convs()]
        with torch.no_grad():
            net.raw_outputs(self.x)
        for h in hooks:
            h.remove()
        PAD = m.fb.BuiltinOperator.BuiltinOperator.PAD
        vals = {m.inputs[0]: self.img.reshape(1, 320, 569, 1)}
        k = 0
        for b, ins, outs, op in m.ops:
            if b == PAD:
                p = m.const(ins[1], np.int32)
                vals[outs[0]] = np.pad(vals[ins[0]], [tuple(r) for r in p],
                                       constant_values=m.tensors[outs[0]]["zp"])
                continue
            mod, o = acts[k]
            k += 1
            s, zp = mod.output_qparams()
            want = np.clip(np.round(o.permute(0, 2, 3, 1).numpy() / s) + zp, 0, 255)
            got = m._conv(b != m.fb.BuiltinOperator.BuiltinOperator.CONV_2D, ins, outs, op, vals[ins[0]])
            self.assertLessEqual(int(np.abs(got.astype(int) - want).max()), 1, m.tensors[outs[0]]["name"])
            vals[outs[0]] = want.astype(np.uint8)
        self.assertEqual(k, len(net.all_convs()))


class WidenTest(unittest.TestCase):
    def test_wider_net_computes_the_same_outputs_and_can_learn_apart(self):
        import model as M
        small = random_ssd()
        x = torch.rand(1, 1, 320, 569) * 2 - 1
        # 0.5 copies every channel once; 0.375 copies only some, so layers read
        # channels held once next to channels held twice.
        for dm in (0.5, 0.375):
            with self.subTest(dm=dm):
                big = M.widen(small, dm).eval()
                self.assertEqual(big.backbone[-1].conv.out_channels, M._ch(1024, dm))
                with torch.no_grad():
                    for a, b in zip(small(x), big(x)):
                        self.assertLess(float((a - b).abs().max()), 1e-4)
                # The copies of a widened channel are read with different weights.
                reader = big.backbone[4].conv.weight[:, :, 0, 0]
                held = small.backbone[4].conv.in_channels
                copies = reader.shape[1] - held
                self.assertGreater(copies, 0)
                self.assertFalse(torch.allclose(reader[:, :copies], reader[:, held:]))


if __name__ == "__main__":
    unittest.main()
