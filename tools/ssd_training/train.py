"""Trains the person/face/pose SSD; resumable, in stages.

  float stage:  python3 train.py --run /work/train-runs/main --epochs 30
  QAT stage:    python3 train.py --run /work/train-runs/main-qat \
                    --init /work/train-runs/main/last.pt --qat --epochs 8 --lr 2e-4

A run directory holds last.pt (written every few minutes and at each epoch
end) and log.txt; starting the same command again resumes from last.pt.
"""

import argparse
import math
import os
import time

import cv2
import numpy as np
import torch
import torch.nn.functional as F
from torch.utils.data import DataLoader, WeightedRandomSampler

import data
import model as M


def seconds_until(hhmm, now):
    """Seconds from `now` (a UTC struct_time) to the next HH:MM, past midnight if need be."""
    hh, mm = map(int, hhmm.split(":"))
    seconds = ((hh * 60 + mm) - (now.tm_hour * 60 + now.tm_min)) * 60 - now.tm_sec
    return seconds if seconds > 0 else seconds + 24 * 3600


def schedule_progress(step, total_steps, start, elapsed=0.0, span=None):
    """Share of the learning-rate schedule done: by steps, or by time when the run must end
    `span` seconds after it (re)started; a resumed run goes on from its saved share `start`."""
    done = max(step / max(1, total_steps), start)
    if span is not None:
        done = max(done, start + (1 - start) * elapsed / max(1.0, span))
    return min(1.0, done)


def losses(loc, cls, cls_t, cls_m, loc_t, pos, kp_m, neg_ratio=3, min_neg=8):
    npos_img = pos.sum(1)
    npos = max(1.0, float(npos_img.sum()))
    bce = F.binary_cross_entropy_with_logits(cls, cls_t, reduction="none") * cls_m
    cls_loss = bce[..., 0].sum() / max(1.0, float(cls_m[..., 0].sum())) * 4.0
    for c in (1, 2):
        l = bce[..., c]
        is_pos = (cls_t[..., c] > 0) & (cls_m[..., c] > 0)
        is_neg = (cls_t[..., c] == 0) & (cls_m[..., c] > 0)
        neg_l = torch.where(is_neg, l, torch.full_like(l, -1.0)).detach()
        k = (npos_img * neg_ratio + min_neg).long().clamp(max=l.shape[1])
        order = neg_l.argsort(1, descending=True)
        rank = order.argsort(1)
        hard = is_neg & (rank < k[:, None])
        cls_loss = cls_loss + (l * is_pos).sum() / npos + (l * hard).sum() / npos
    box = F.smooth_l1_loss(loc[..., :4], loc_t[..., :4], reduction="none").sum(-1)
    loc_loss = (box * pos).sum() / npos
    kp = F.smooth_l1_loss(loc[..., 4:], loc_t[..., 4:], reduction="none")
    kp = kp.view(*kp.shape[:2], -1, 2).sum(-1) * kp_m
    kp_loss = kp.sum() / max(1.0, float(kp_m.sum())) * 0.5
    return cls_loss, loc_loss, kp_loss


class WeightAverage:
    """Exponential moving average of a network's weights and batch-norm statistics.

    The decay ramps up as (1 + n) / (10 + n) over the first updates, so the average
    does not lean on the starting weights for long; integer buffers are copied.
    """

    def __init__(self, net, decay, updates=0):
        self.decay = decay
        self.updates = updates
        self.state = {k: v.detach().clone() for k, v in net.state_dict().items()}

    @torch.no_grad()
    def update(self, net):
        self.updates += 1
        d = min(self.decay, (1 + self.updates) / (10 + self.updates))
        for k, v in net.state_dict().items():
            if v.dtype.is_floating_point:
                self.state[k].mul_(d).add_(v.detach(), alpha=1 - d)
            else:
                self.state[k].copy_(v)


def param_groups(net, wd):
    decay, no_decay = [], []
    for name, p in net.named_parameters():
        (no_decay if p.ndim == 1 else decay).append(p)
    return [{"params": decay, "weight_decay": wd}, {"params": no_decay, "weight_decay": 0.0}]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--run", required=True)
    ap.add_argument("--init", help="checkpoint to start from (new run only); a float checkpoint of a "
                    "smaller depth multiplier is widened to --dm")
    ap.add_argument("--qat", action="store_true", help="fold batch norm and train with fake quantisation")
    ap.add_argument("--epochs", type=int, default=30)
    ap.add_argument("--epoch-size", type=int, default=0, help="images per epoch (0: training set size)")
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--wd", type=float, default=1e-4)
    ap.add_argument("--warmup", type=int, default=300, help="steps of linear learning-rate warm-up")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--save-minutes", type=float, default=5.0)
    ap.add_argument("--deadline", default="", help="UTC HH:MM; save and stop when reached")
    ap.add_argument("--dm", type=float, default=0.25)
    ap.add_argument("--held-out", default=",".join(data.HELD_OUT_GROUPS),
                    help="comma-separated groups kept out of training")
    ap.add_argument("--bf16", action="store_true",
                    help="forward pass in bfloat16 (float weights and losses); about 3x faster on CPUs with AVX-512 BF16")
    ap.add_argument("--ema", type=float, default=0.0,
                    help="decay of a moving average of the weights (0: none); the average is what gets saved "
                    "as ema.pt and as the snapshots")
    ap.add_argument("--snapshot-steps", type=int, default=0,
                    help="every N steps also write the weights (the average with --ema) as snapshot_STEP.pt")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    cv2.setNumThreads(1)  # loader workers: one thread each
    torch.manual_seed(0)
    os.makedirs(args.run, exist_ok=True)
    log = open(os.path.join(args.run, "log.txt"), "a")

    def say(msg):
        line = time.strftime("%H:%M:%S ", time.gmtime()) + msg
        print(line, flush=True)
        log.write(line + "\n")
        log.flush()

    train_recs, val_recs, _ = data.load_records(held_out=tuple(g for g in args.held_out.split(",") if g))
    ds = data.PeopleDataset(train_recs, train=True)
    epoch_size = args.epoch_size or len(train_recs)
    steps_per_epoch = epoch_size // args.batch
    total_steps = steps_per_epoch * args.epochs

    net = M.SSD(args.dm)
    ckpt_path = os.path.join(args.run, "last.pt")
    start_epoch, step = 0, 0
    opt_state = None
    resumed_progress = 0.0
    if os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path, map_location="cpu")
        if ck["quantised"]:
            net.fold_and_quantise()
        net.load_state_dict(ck["model"])
        start_epoch, step, opt_state = ck["epoch"], ck["step"], ck["opt"]
        resumed_progress = ck.get("progress", 0.0)
        say("resumed %s at epoch %d step %d" % (ckpt_path, start_epoch, step))
    elif args.init:
        ck = torch.load(args.init, map_location="cpu")
        init_dm = ck.get("dm", 0.25)
        init = M.SSD(init_dm)
        if ck["quantised"]:
            init.fold_and_quantise()
        init.load_state_dict(ck["model"])
        net = init if init_dm == args.dm else M.widen(init, args.dm)
        say("initialised from %s (depth multiplier %g)" % (args.init, init_dm))
    calibrated = False
    if args.qat and not net.quantised:
        calibrate(net, ds, args, say)
        net.fold_and_quantise()
        calibrated = True
    opt = torch.optim.AdamW(param_groups(net, args.wd), lr=args.lr)
    if opt_state is not None:
        opt.load_state_dict(opt_state)
    average = None
    if args.ema > 0:
        average = WeightAverage(net, args.ema)
        if opt_state is not None and "ema" in ck:
            average.state, average.updates = ck["ema"], ck["ema_updates"]

    deadline = time.time() + seconds_until(args.deadline, time.gmtime()) if args.deadline else None
    started = time.time()
    started_progress = max(step / max(1, total_steps), resumed_progress)

    def progress():
        return schedule_progress(step, total_steps, started_progress, time.time() - started,
                                 deadline - started if deadline else None)

    def write(obj, path):
        torch.save(obj, path + ".tmp")
        os.replace(path + ".tmp", path)

    def weights_only():
        return {"model": average.state if average else net.state_dict(), "quantised": net.quantised,
                "dm": args.dm, "step": step}

    def save(epoch):
        ck = {"model": net.state_dict(), "opt": opt.state_dict(), "epoch": epoch, "step": step,
              "quantised": net.quantised, "dm": args.dm, "progress": progress()}
        if average:
            ck["ema"], ck["ema_updates"] = average.state, average.updates
            write(weights_only(), os.path.join(args.run, "ema.pt"))
        write(ck, ckpt_path)

    if calibrated:
        save(0)  # with --epochs 0 this is the post-training quantised model

    warmup = 0 if args.qat else args.warmup
    last_save = time.time()
    for epoch in range(start_epoch, args.epochs):
        ds.epoch = epoch
        sampler = WeightedRandomSampler(data.sample_weights(train_recs), epoch_size, replacement=True,
                                        generator=torch.Generator().manual_seed(epoch))
        loader = DataLoader(ds, batch_size=args.batch, sampler=sampler, num_workers=args.workers,
                            drop_last=True, persistent_workers=False)
        net.train()
        sums = np.zeros(4)
        t0 = time.time()
        for i, (x, cls_t, cls_m, loc_t, pos, kp_m) in enumerate(loader):
            if step < warmup:
                lr = args.lr * (step + 1) / warmup
            else:
                lr = args.lr * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * progress())))
            for g in opt.param_groups:
                g["lr"] = lr
            with torch.autocast("cpu", dtype=torch.bfloat16, enabled=args.bf16 and not net.quantised):
                loc, cls = net(x)
            lc, ll, lk = losses(loc.float(), cls.float(), cls_t, cls_m, loc_t, pos, kp_m)
            loss = 3.0 * lc + ll + lk  # classification would otherwise get the smallest share of the gradient
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(net.parameters(), 10.0)
            opt.step()
            step += 1
            if average:
                average.update(net)
            if args.snapshot_steps and step % args.snapshot_steps == 0:
                write(weights_only(), os.path.join(args.run, "snapshot_%05d.pt" % step))
            sums += [loss.item(), lc.item(), ll.item(), lk.item()]
            if (i + 1) % 50 == 0:
                s = sums / 50
                say("ep %d it %d/%d lr %.2e loss %.3f cls %.3f box %.3f kp %.3f (%.2fs/it)" % (
                    epoch, i + 1, steps_per_epoch, lr, s[0], s[1], s[2], s[3], (time.time() - t0) / (i + 1)))
                sums[:] = 0
            if time.time() - last_save > args.save_minutes * 60:
                save(epoch)
                last_save = time.time()
            if deadline and time.time() > deadline:
                save(epoch)
                say("deadline reached at epoch %d step %d; saved" % (epoch, step))
                return
        save(epoch + 1)
        last_save = time.time()
        say("epoch %d done in %.0fs; val loss %s" % (epoch, time.time() - t0, val_loss(net, val_recs)))
    say("finished")


def calibrate(net, ds, args, say, batches=20):
    """Runs a few training batches to seed the activation ranges."""
    net.eval()
    net.set_observe(True)
    loader = DataLoader(ds, batch_size=args.batch, shuffle=True, num_workers=args.workers)
    with torch.no_grad():
        for i, batch in enumerate(loader):
            net(batch[0])
            if i + 1 >= batches:
                break
    net.set_observe(False)
    say("calibrated activation ranges on %d batches" % batches)


def val_loss(net, recs, n=128):
    vs = data.PeopleDataset(recs[:n], train=False)
    loader = DataLoader(vs, batch_size=16, num_workers=2)
    net.eval()
    sums = np.zeros(3)
    with torch.no_grad():
        for x, cls_t, cls_m, loc_t, pos, kp_m in loader:
            loc, cls = net(x)
            sums += [v.item() for v in losses(loc, cls, cls_t, cls_m, loc_t, pos, kp_m)]
    net.train()
    return "cls %.3f box %.3f kp %.3f" % tuple(sums / len(loader))


if __name__ == "__main__":
    main()
