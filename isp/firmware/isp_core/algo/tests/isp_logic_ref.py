#!/usr/bin/env python3
"""Expected values of the ISP tuning logic, computed from the formulas with
single precision emulated step by step (each result rounded to a 32-bit
float). Reads the JSON fixtures of a folder and writes one text file the
tests read: each line "<key> <kind> <count> <values...>", kind f (32-bit
float bits in hex), u (unsigned) or i (signed)."""

import bisect
import json
import math
import os
import struct
import sys

INF = float("inf")
NAN = float("nan")


def f32(x):
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(INF, x)


def bits(x):
    return struct.unpack("<I", struct.pack("<f", f32(x)))[0]


def add(a, b): return f32(a + b)
def sub(a, b): return f32(a - b)
def mul(a, b): return f32(a * b)


def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)
    return f32(a / b)


def fdiv64(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)
    return a / b


def powf(a, b):
    try:
        return f32(math.pow(a, b))
    except (OverflowError, ValueError):
        if a < 0 and b != int(b):
            return NAN
        return INF


def sqrtf(a):
    if math.isnan(a) or a < 0:
        return NAN
    return f32(math.sqrt(a))


def round_half_away(x):
    r = math.floor(x)
    if x - r >= 0.5:
        r += 1
    return int(r)


def reg(v, scale, maxv):
    x = mul(v, scale)
    if not x >= 0:
        return 0
    if x == INF:
        return maxv
    return min(round_half_away(x), maxv)


class Out:
    def __init__(self):
        self.lines = []

    def f(self, key, vals):
        self.lines.append("%s f %d %s" % (key, len(vals), " ".join("%08x" % bits(v) for v in vals)))

    def u(self, key, vals):
        self.lines.append("%s u %d %s" % (key, len(vals), " ".join("%d" % v for v in vals)))

    def i(self, key, vals):
        self.lines.append("%s i %d %s" % (key, len(vals), " ".join("%d" % v for v in vals)))


# ---------------------------------------------------------------- black level

def blc_search(l, x):
    k = len(l)
    p = bisect.bisect_left(l, x) if not math.isnan(x) else 0
    # bisect_left with NaN: every comparison is false, as in the C++ search
    if math.isnan(x):
        lo, hi = 0, k
        while lo < hi:
            mid = (lo + hi) // 2
            if l[mid] < x:
                lo = mid + 1
            else:
                hi = mid
        p = lo
    i = min(p - 1, k - 2)
    if i < 0:
        i = 0
    r = sub(1.0, div(sub(x, l[i]), sub(l[i + 1], l[i])))
    if math.isnan(r):
        r = 1.0
    return i, min(max(r, 0.0), 1.0)


def blc_bracket(gains, exps, gain, exp):
    gi, ga, ei, er = 0, 1.0, 0, 1.0
    if len(exps) >= 2:
        ei, er = blc_search(exps, exp)
    if len(gains) >= 2:
        gi, ga = blc_search(gains, gain)
    return gi, ga, ei, er


def blc_blend(ga, er, t00, t01, t10, t11):
    v = mul(mul(sub(1.0, ga), t10), er)
    v = add(v, mul(mul(sub(1.0, ga), t11), sub(1.0, er)))
    v = add(v, mul(mul(ga, t01), sub(1.0, er)))
    v = add(v, mul(mul(ga, t00), er))
    return v


def enc_clip(x):
    if math.isnan(x):
        return 0
    m = reg(abs(x), 256.0, 65535)
    if x < 0 and m != 0:
        return (((m ^ 0xFFFF) + 1) & 0xFFFF) | 0x10000
    return m


def blc(fx, out):
    for t in fx["tables"]:
        name = "blc." + t["name"]
        gains = [f32(g) for g in t["gains"]]
        exps = [f32(e) for e in t["exps"]]
        n, m = len(gains), len(exps)
        shift = t["shift"]
        sbl = [[[f32(0.0123 * (1 + g) + 0.0071 * (1 + e) + 0.0013 * c + shift) for c in range(4)]
                for e in range(m)] for g in range(n)]
        mesh = [[[[f32(0.5 * (1 + g) + 0.3 * e + 0.01 * r + 0.003 * c - 0.02 * shift) for c in range(24)]
                  for r in range(24)] for e in range(m)] for g in range(n)]
        upper = [f32(1.5 + 0.7 * g + shift) for g in range(n)]
        lower = [f32(-(0.9 + 0.35 * g)) for g in range(n)]
        iir = [f32(0.1 + 0.2 * g) for g in range(n)]
        out.u(name + ".counts", [n, m])
        out.f(name + ".gains", gains)
        out.f(name + ".exps", exps)
        out.f(name + ".sbl", [sbl[g][e][c] for g in range(n) for e in range(m) for c in range(4)])
        out.f(name + ".mesh", [mesh[g][e][r][c] for g in range(n) for e in range(m)
                               for r in range(24) for c in range(24)])
        out.f(name + ".upper", upper)
        out.f(name + ".lower", lower)
        out.f(name + ".iir", iir)
        out.u(name + ".cases", [len(t["cases"])])
        for ci, (gain, exp) in enumerate(t["cases"]):
            key = "%s.case%d" % (name, ci)
            gain, exp = f32(gain), f32(exp)
            out.f(key + ".ae", [gain, exp])
            gi, ga, ei, er = blc_bracket(gains, exps, gain, exp)
            g1, e1 = ga == 1.0, er == 1.0

            def corner(tab, get):
                t00 = get(tab[gi][ei])
                t01 = 0.0 if e1 else get(tab[gi][ei + 1])
                t10 = 0.0 if g1 else get(tab[gi + 1][ei])
                t11 = 0.0 if (g1 or e1) else get(tab[gi + 1][ei + 1])
                return blc_blend(ga, er, t00, t01, t10, t11)
            fs = [corner(sbl, lambda x, c=c: x[c]) for c in range(4)]
            out.f(key + ".sbl_f", fs)
            out.u(key + ".sbl_u", [0 if not v >= 0 else reg(v, 4096.0, 0xFFFFF) for v in fs])
            fm = [corner(mesh, lambda x, r=r, c=c: x[r][c]) for r in range(24) for c in range(24)]
            out.f(key + ".mesh_f", fm)
            out.u(key + ".mesh_u", [reg(v, 256.0, 65535) for v in fm])
            gi2, r, _, _ = blc_bracket(gains, [0.0], gain, 0.0)
            clip = []
            for tab in (upper, lower):
                nxt = 0.0 if r == 1.0 else tab[gi2 + 1]
                clip.append(add(mul(r, tab[gi2]), mul(sub(1.0, r), nxt)))
            out.f(key + ".clip_f", clip)
            out.u(key + ".clip_u", [enc_clip(v) for v in clip])
            nxt = 0.0 if r == 1.0 else iir[gi2 + 1]
            x = add(mul(r, iir[gi2]), mul(sub(1.0, r), nxt))
            out.f(key + ".iir_f", [x])
            out.u(key + ".iir_u", [reg(x, 256.0, 511)])


# ------------------------------------------------------- defect pixel logic

def dpc(fx, out):
    for k, (r, b) in enumerate(fx["wb"]):
        r, b = f32(r), f32(b)
        fl = [r, b, div(1.0, r), div(1.0, b)]
        out.f("dpc.wb%d.in" % k, [r, b])
        out.u("dpc.wb%d.reg" % k, [reg(fl[0], 16, 255), reg(fl[1], 16, 255), reg(fl[2], 128, 255),
                                  reg(fl[3], 128, 255)])
    for k, s in enumerate(fx["strength"]):
        s = f32(s)
        out.f("dpc.strength%d.in" % k, [s])
        if s > 50:
            mu = mul(2.0, div(s, 50.0))
            ml = mul(2.0, div(s, 100.0))
            cl = f32(1.0 / s + 0.1)
            out.u("dpc.strength%d.reg" % k, [0] + [reg(mu, 64, 16383)] * 3 + [reg(ml, 64, 16383)] * 3 +
                  [reg(cl, 128, 255)] * 3 + [19, 128, 102, 32])
        else:
            out.u("dpc.strength%d.reg" % k, [1] + [0] * 9 + [19, 128, 102, 32])
    for k, c in enumerate(fx["noise"]):
        g = f32(c["gain"])
        shot = [[f32(v) for v in p] for p in c["shot"]]
        read = [[f32(v) for v in p] for p in c["read"]]
        th = [f32(v) for v in c["th"]]
        out.f("dpc.noise%d.gain" % k, [g])
        out.f("dpc.noise%d.shot" % k, [v for p in shot for v in p])
        out.f("dpc.noise%d.read" % k, [v for p in read for v in p])
        out.u("dpc.noise%d.enable" % k, [c["enable"]])
        out.f("dpc.noise%d.th" % k, th)
        n = len(shot)
        s = 0.0
        for a, bb in shot:
            s = add(s, add(bb, mul(g, a)))
        rr = 0.0
        for a, bb, cc in read:
            rr = add(rr, add(add(mul(g, bb), mul(mul(g, a), g)), cc))
        rr = div(rr, float(n))
        s = div(s, float(n))
        lut = [sqrtf(add(rr, mul(float(1 << j), s))) for j in range(9)]
        out.u("dpc.noise%d.lut" % k, [reg(v, 64, 16383) for v in lut])
        out.u("dpc.noise%d.th_reg" % k, [reg(v, 64, 16383) for v in th])
        t = mul(3.0, sqrtf(rr))
        out.u("dpc.noise%d.th_auto" % k, [reg(float(math.trunc(t)) if t >= 0 else 0.0, 64, 16383)])


# ---------------------------------------------------------- local tone mapping

L = 6.622659904607587
NBIN = 68


def octave_knots(steps):
    k = []
    for o in range(16):
        start = 0.0 if o == 0 else 128.0 * 2 ** (o - 1)
        end = 128.0 * 2 ** o
        for j in range(steps):
            k.append(f32(start + j * (end - start) / steps))
    k.append(4194304.0)
    return k


CURVE_KNOTS = octave_knots(32)
LUT_KNOTS = octave_knots(16)


def log10_lut(knots, o):
    return [0.0] + [f32(L * max(math.log10(x) - o, 0.0) / (L - o)) for x in knots[1:]]


def interp_info(o):
    out = []
    lower, upper = 0, 1
    for k, x in enumerate(CURVE_KNOTS):
        y = 0.0 if k == 0 else f32(L * max(math.log10(x) - o, 0.0) / (L - o))
        if y > 6.6:
            y = f32((y - 6.6) * 0.1 / 0.02265980106370069 + 6.6)
        while upper < 67 and upper * 0.1 < y:
            lower = upper
            upper += 1
        ty = mul(10.0, y)
        out.append((y, lower, upper, sub(float(upper), ty), sub(ty, float(lower))))
    return out


def norm_knots(g):
    return [f32(min(div(mul(g, x), 4194303.0), 1.0)) for x in CURVE_KNOTS]


def coeffs(out_off):
    c = [0.0]
    for x in CURVE_KNOTS[1:]:
        q = div(1.0, x)
        c.append(f32(q * (255.99609375 - out_off) / 255.9960375 * 16383.0))
    return c


def tile_grid(h, w, s):
    hh, ww, ss = h // 2, w // 2, s // 2
    tiles = []
    r = 0
    row = 0
    while r < hh:
        c = 0
        col = 0
        while c < ww:
            tiles.append([r, min(r + ss, hh), c, min(c + ss, ww), row, col])
            c += ss
            col += 1
        r += ss
        row += 1
    nc = tiles[-1][5] + 2
    for t in tiles:
        tl = t[4] * nc + t[5]
        t += [tl, tl + 1, tl + nc, tl + nc + 1, 0]
    return tiles


def roi_flags(tiles, roi):
    top, bottom, left, right = roi
    if top >= bottom and left >= right:
        return [0] * len(tiles)
    return [1 if (min(t[1], bottom // 2) > max(t[0], top // 2) and min(t[3], right // 2) > max(t[2], left // 2))
            else 0 for t in tiles]


def s_curve_input():
    out = []
    for j in range(1025):
        x = j / 1024.0
        out.append(f32(3 * x * x - 2 * x * x * x))
    return out


def rebuild_s_curve(s, strength):
    i = bisect.bisect_left(s, strength)
    if i >= len(s):
        i = len(s) - 1
    p = s[i]
    if i == 0 and s[0] > strength:
        p = 0.0
    out = []
    for j, v in enumerate(s):
        if j <= i or v <= p:
            out.append(div(v, 100.0))
        else:
            out.append(add(div(p, 100.0), mul(div(sub(v, p), sub(1.0, p)), sub(1.0, div(p, 100.0)))))
    return out


def highlight(v):
    return [powf(f32((b + 1) / 68.0), div(v, 3.0)) for b in range(NBIN)]


def default_flags():
    f = [[0] * 16 for _ in range(16)]
    f[0][0] = 1
    for c in range(1, 16):
        for r in range(4):
            if c & (1 << r):
                f[c][r + 1] = 1
    return f


def weight_sets():
    return [[f32(1.0 + 0.05 * s * math.sin(0.3 * b + s)) for b in range(67)] for s in range(16)]


def class_weights(w67, flags):
    cw = [[1.0] * NBIN for _ in range(16)]
    w = [ws + [0.0] for ws in w67]
    for c in range(16):
        for s in range(16):
            if flags[c][s]:
                cw[c] = [mul(cw[c][b], w[s][b]) for b in range(NBIN)]
    return cw


def s_value(s, m):
    if math.isnan(m):
        return NAN
    if m < 0:
        return s[0]
    if m >= 1:
        return s[1024]
    f = mul(m, 1024.0)
    i = int(f)
    w = sub(f, float(i))
    return add(mul(s[i + 1], w), mul(s[i], sub(1.0, w)))


def hsum(h):
    s = 0.0
    for v in h:
        s = add(s, v)
    return s


def region_flags(h, low, high, thr):
    mask = 0
    for r in range(4):
        start = int(low[r]) if low[r] >= 0 else 0
        share = 0.0
        if high[r] >= start:
            b = start
            while b < NBIN and b <= high[r]:
                share = add(share, h[b])
                b += 1
        if thr[r] <= share:
            mask |= 1 << r
    return mask


def flat(out_off):
    return f32((255.99609375 - out_off) / 65535.984375)


class Rltm:
    """The state the curve computation reads and writes."""

    def __init__(self, tiles, out_off, p):
        self.tiles = tiles
        self.interp = interp_info(0.0)
        self.nk = norm_knots(1.0)
        self.coeff = coeffs(out_off)
        self.cw = None
        self.roi_w = [1.0] * NBIN
        self.hw = [1.0] * NBIN
        self.s = None
        self.curves = []
        self.classes = []
        self.alpha = f32(0.015625)
        self.reset = 1
        self.stop = 0
        self.p = p

    def vertex_curves(self, hists, p):
        nc = self.tiles[-1][5] + 2
        nr = self.tiles[-1][4] + 2
        nv = nc * nr
        if len(self.classes) < nv:
            self.classes += [0] * (nv - len(self.classes))
        else:
            self.classes = self.classes[:nv]
        fl = flat(p["output_offset"])
        if any(not math.isfinite(v) for h in hists for v in h):
            return [[fl] * 513 for _ in range(nv)]
        g0 = add(1.0, mul(sub(p["pre_gamma"], 1.0), 0.25))
        e = sub(1.0, div(1.0, g0))
        vh = [[0.0] * NBIN for _ in range(nv)]
        roi = [False] * nv
        for t, h in zip(self.tiles, hists):
            for v in t[6:10]:
                vh[v] = [add(a, b) for a, b in zip(vh[v], h)]
                if t[10]:
                    roi[v] = True
        g = [0.0] * NBIN
        for h in hists:
            g = [add(a, b) for a, b in zip(g, h)]
        g = [div(v, float(len(hists))) for v in g]
        gs = hsum(g)
        g = [div(v, gs) for v in g]
        level, w = [], []
        for i in range(NBIN):
            t = f32(0.1 * i) / L
            ex = f32(0.0 + t * (L - 0.0))
            lv = div(powf(10.0, ex), 4194303.0)
            level.append(lv)
            x = powf(lv, e)
            w.append(1.0 if x > 1 else (x if x > 0 else 0.0))
        rows = list(range(1, max(1, nr - 2) + 1))
        cols = list(range(1, max(1, nc - 2) + 1))
        curves = [[0.0] * 513 for _ in range(nv)]
        abandoned = False
        lf = p["local_factor"]
        for r in rows:
            for c in cols:
                vi = r * nc + c
                h = vh[vi]
                sm = hsum(h)
                h = [div(v, sm) for v in h]
                cls = region_flags(h, p["low"], p["high"], p["threshold"])
                self.classes[vi] = cls
                h = [add(mul(lf, h[b]), mul(sub(1.0, lf), g[b])) for b in range(NBIN)]
                h = [powf(v, p["contrast_strength"]) for v in h]
                cw = self.cw[cls] if self.cw else [1.0] * NBIN
                for b in range(NBIN):
                    v = mul(h[b], cw[b])
                    v = mul(v, self.hw[b])
                    v = mul(v, w[b])
                    if roi[vi]:
                        v = mul(v, self.roi_w[b])
                    h[b] = v
                sm = hsum(h)
                h = [div(v, sm) for v in h]
                if h[67] != 0 or math.isnan(h[67]):
                    abandoned = True
                    break
                cum = [0.0] * NBIN
                x, u = 0.0, 1.0
                for i in range(1, NBIN):
                    u = sub(u, h[i - 1])
                    cum[i] = add(cum[i - 1], mul(add(x, 1.0), h[i - 1]))
                    if div(cum[i], level[i]) > p["k_max"]:
                        clipped = mul(level[i], p["k_max"])
                        x = add(x, div(sub(cum[i], clipped), u))
                        cum[i] = clipped
                cur = curves[vi]
                for k in range(1, 513):
                    y, lo, up, wl, wu = self.interp[k]
                    v = add(mul(cum[up], wu), mul(cum[lo], wl))
                    yy = powf(v, p["post_gamma"])
                    if yy <= p["dr_lower"]:
                        t = 0.0
                    elif yy < p["dr_upper"]:
                        t = div(sub(yy, p["dr_lower"]), sub(p["dr_upper"], p["dr_lower"]))
                    else:
                        t = 1.0
                    m = add(mul(p["strength"], t), mul(sub(1.0, p["strength"]), self.nk[k]))
                    cur[k] = mul(s_value(self.s, m), mul(p["extra_gain"], self.coeff[k]))
        if abandoned:
            return [[fl] * 513 for _ in range(nv)]

        def cp(dr, dc, sr, sc):
            curves[dr * nc + dc] = list(curves[sr * nc + sc])
        cp(0, 0, 1, 1)
        if nc > 2:
            cp(0, nc - 1, 1, nc - 2)
        if nr > 2:
            cp(nr - 1, 0, nr - 2, 1)
            if nc > 2:
                cp(nr - 1, nc - 1, nr - 2, nc - 2)
        for c in cols:
            cp(0, c, 1, c)
            if nr > 2:
                cp(nr - 1, c, nr - 2, c)
        for r in rows:
            cp(r, 0, r, 1)
            if nc > 2:
                cp(r, nc - 1, r, nc - 2)
        return curves

    def calc(self, hists, sw, p):
        if sw:
            nv = (self.tiles[-1][5] + 2) * (self.tiles[-1][4] + 2)
            v = mul(flat(p["output_offset"]), p["sw_tm_gain"])
            self.curves = [[v] * 513 for _ in range(nv)]
            return self.curves
        if not self.reset and self.stop:
            return self.curves
        prev = self.curves
        new = self.vertex_curves(hists, p)
        if len(new) != len(prev):
            self.reset = 0
        elif self.reset:
            self.reset = 0
        elif self.alpha != 1.0:
            a = self.alpha
            new = [[add(mul(pv, sub(1.0, a)), mul(nv, a)) for pv, nv in zip(pc, nc)] for pc, nc in zip(prev, new)]
        self.curves = new
        return new


def scene_hist(kind, t, ntiles):
    """Counts of one window: t is the tile index."""
    h = [0.0] * NBIN
    for b in range(67):
        if kind == "dark":
            v = 4000.0 * math.exp(-((b - 6 - t % 3) ** 2) / 18.0) + 3.0
        elif kind == "bright":
            v = 3000.0 * math.exp(-((b - 58 + t % 4) ** 2) / 10.0) + 1.0
        elif kind == "regions":
            centre = [8, 30, 47, 60][t % 4]
            v = 2500.0 * math.exp(-((b - centre) ** 2) / 12.0) + 2.0
        else:  # mixed
            v = 800.0 + 600.0 * math.sin(0.2 * b + t) + 40.0 * t
        h[b] = f32(round(v))
    return h


def curve_params(fx, **over):
    p = dict(fx["params"])
    p.update(over)
    for k in list(p):
        if isinstance(p[k], list):
            p[k] = [f32(v) for v in p[k]]
        else:
            p[k] = f32(p[k])
    return p


def rltm(fx, out):
    o = fx["object"]
    out_off = f32(o["output_offset"])
    out.f("rltm.curve_knots", CURVE_KNOTS)
    out.f("rltm.lut_knots", LUT_KNOTS)
    for k, g in enumerate(fx["base_gains"]):
        out.f("rltm.base_gain%d.in" % k, [g])
        out.f("rltm.base_gain%d.norm" % k, norm_knots(f32(g)))
    for k, off in enumerate(fx["log10_offsets"]):
        off = f32(off)
        out.f("rltm.log10_%d.in" % k, [off])
        lut = log10_lut(LUT_KNOTS, off)
        out.f("rltm.log10_%d.lut" % k, lut)
        out.u("rltm.log10_%d.reg" % k, [reg(v, 8192, 65535) for v in lut])
        info = interp_info(off)
        out.f("rltm.log10_%d.info_y" % k, [e[0] for e in info])
        out.i("rltm.log10_%d.info_bins" % k, [b for e in info for b in e[1:3]])
        out.f("rltm.log10_%d.info_w" % k, [w for e in info for w in e[3:5]])
    out.f("rltm.coeff", coeffs(out_off))
    pg = [0.0] + [mul(powf(div(x, 4194303.0), div(1.0, 1.0)), 65535.0) for x in LUT_KNOTS[1:]]
    out.u("rltm.pre_gamma", [reg(v, 64, 0x3FFFFF) for v in pg])
    for k, (ioff, imax) in enumerate(fx["dgain_objects"]):
        d = div(4194303.0, mul(sub(f32(imax), f32(ioff)), 64.0))
        out.f("rltm.dgain%d.in" % k, [ioff, imax])
        out.f("rltm.dgain%d.f" % k, [d])
        out.u("rltm.dgain%d.u" % k, [reg(d, 64, 65535)])
    for k, v in enumerate(fx["highlight"]):
        out.f("rltm.highlight%d.in" % k, [v])
        out.f("rltm.highlight%d.w" % k, highlight(f32(v)))
    df = default_flags()
    out.u("rltm.default_flags", [v for row in df for v in row])
    ws = weight_sets()
    out.f("rltm.weight_sets", [v for s in ws for v in s])
    odd = [[(c * 7 + s * 3) % 5 == 0 for s in range(16)] for c in range(16)]
    out.u("rltm.odd_flags", [int(v) for row in odd for v in row])
    out.f("rltm.class_weights_default", [v for c in class_weights(ws, df) for v in c])
    out.f("rltm.class_weights_odd", [v for c in class_weights(ws, odd) for v in c])
    tiles = tile_grid(o["height"], o["width"], fx["roi_grid_window"])
    for k, roi in enumerate(fx["rois"]):
        out.i("rltm.roi%d.in" % k, roi)
        out.u("rltm.roi%d.flags" % k, roi_flags(tiles, roi))
    sc = s_curve_input()
    out.f("rltm.s_curve_in", sc)
    for k, s in enumerate(fx["s_curve_strengths"]):
        out.f("rltm.s_curve%d.strength" % k, [s])
        out.f("rltm.s_curve%d.out" % k, rebuild_s_curve(sc, f32(s)))
    for k, (h, w, s) in enumerate(fx["grids"]):
        g = tile_grid(h, w, s)
        out.i("rltm.grid%d.in" % k, [h, w, s])
        out.i("rltm.grid%d.tiles" % k, [v for t in g for v in t[:10]])
        out.i("rltm.grid%d.hist_win_w_global" % k, [g[-1][5] + 2])

    # Curves on the small grid.
    sg = fx["scene_grid"]
    tiles = tile_grid(sg["height"], sg["width"], sg["window"])
    nt = len(tiles)
    base = curve_params(fx)
    hl = highlight(base["highlight"])
    cw = class_weights(ws, df)
    s_used = rebuild_s_curve(sc, base["dehaze_strength"])

    def fresh(tl):
        st = Rltm(tl, out_off, base)
        st.cw, st.hw, st.s = cw, hl, s_used
        return st

    def emit(key, curves, classes=None):
        out.f(key + ".f", [v for c in curves for v in c])
        out.u(key + ".u", [reg(v, 4194304, 0x3FFFFFFF) for c in curves for v in c])
        if classes is not None:
            out.u(key + ".classes", classes)

    scenes = {}
    for kind in ("dark", "bright", "regions", "mixed"):
        scenes[kind] = [scene_hist(kind, t, nt) for t in range(nt)]
        out.f("rltm.scene.%s.hist" % kind, [v for h in scenes[kind] for v in h])
    out.f("rltm.scene.params", [base[k] for k in ("pre_gamma", "post_gamma", "local_factor", "k_max",
                                                  "output_offset", "sw_tm_gain", "extra_gain", "strength",
                                                  "dr_upper", "dr_lower", "contrast_strength", "dehaze_strength",
                                                  "highlight")])
    out.f("rltm.scene.bounds", base["low"] + base["high"] + base["threshold"])
    roi = [16, 72, 20, 60]
    roi_w = [f32(0.5 + 0.02 * b) for b in range(67)] + [0.0]
    out.i("rltm.scene.roi", roi)
    out.f("rltm.scene.roi_w", roi_w[:67])
    cases = [("dark", "dark", dict(k_max=fx["kmax_dark"]), False),
             ("bright", "bright", {}, False),
             ("roi", "mixed", {}, True),
             ("regions", "regions", {}, False)]
    for name, kind, over, use_roi in cases:
        st = fresh([list(t) for t in tiles])
        p = curve_params(fx, **over)
        if use_roi:
            flags = roi_flags(st.tiles, roi)
            for t, f in zip(st.tiles, flags):
                t[10] = f
            st.roi_w = roi_w
        out.f("rltm.case.%s.k_max" % name, [p["k_max"]])
        emit("rltm.case." + name, st.calc(scenes[kind], 0, p), st.classes)

    # Abandoned frames: a 68th bin no weight clears, and empty windows.
    st = fresh([list(t) for t in tiles])
    st.cw = None
    hot = [list(h) for h in scenes["mixed"]]
    hot[5][67] = 10.0
    out.f("rltm.abandon.hot", [v for h in hot for v in h])
    emit("rltm.abandon", st.calc(hot, 0, base))
    # Software tone mapping: gain 1.0, offset 0.
    out.u("rltm.sw.u", [reg(mul(flat(0.0), 1.0), 4194304, 0x3FFFFFFF)])
    out.f("rltm.sw.f", [mul(flat(0.0), 1.0)])

    # A sequence of frames: (alpha, reset, stop, scene, window).
    seq = [(None, None, None, "dark", 32), (0.25, 0, 0, "bright", 32), (1.0, 0, 0, "mixed", 32),
           (1.0, 0, 1, "regions", 32), (0.5, 1, 1, "regions", 32), (0.5, 0, 1, "dark", 32),
           (0.5, 0, 0, "bright", 48)]
    st = fresh([list(t) for t in tiles])
    out.u("rltm.seq.count", [len(seq)])
    for k, (a, r, s, kind, win) in enumerate(seq):
        if a is not None:
            st.alpha, st.reset, st.stop = f32(a), r, s
        if win != sg["window"]:
            st.tiles = tile_grid(sg["height"], sg["width"], win)
        nt2 = len(st.tiles)
        hists = [scene_hist(kind, t, nt2) for t in range(nt2)]
        out.f("rltm.seq%d.set" % k, [-1.0 if a is None else a, -1.0 if r is None else r, -1.0 if s is None else s,
                                     float(win)])
        out.f("rltm.seq%d.hist" % k, [v for h in hists for v in h])
        emit("rltm.seq%d" % k, st.calc(hists, 0, base))


# -------------------------------------------------- dynamic range compression

def bernstein():
    rows = []
    for i in range(1025):
        t = i / 1024.0
        u = 1.0 - t
        rows.append((f32(u * u * u), f32(3.0 * u * u * t), f32(3.0 * t * t * u), f32(t * t * t)))
    return rows


BERN = bernstein()


def drc_curve(ratio, truncate):
    xc = [0.0, div(1.0, ratio), f32(0.8), 1.0]
    yc = [0.0, 1.0, f32(1.0 - 0.2 / ratio), 1.0]
    x, y = [], []
    for i in range(1024):
        sx = sy = 0.0
        for k in range(4):
            sx = add(sx, mul(BERN[i][k], xc[k]))
            sy = add(sy, mul(BERN[i][k], yc[k]))
        x.append(sx)
        y.append(sy)
    x.append(1.0)
    y.append(1.0)
    if truncate:
        x, y = x[:577], y[:577]
        x[576] = y[576] = 1.0
    return x, y


def drc_value(x, y, val):
    idx = bisect.bisect_left(x, val)
    if idx == 0:
        return y[0]
    return div(add(mul(sub(val, x[idx - 1]), y[idx]), mul(sub(x[idx], val), y[idx - 1])), sub(x[idx], x[idx - 1]))


def ydrc(fx, out):
    for r in fx["drc_ratios"]:
        for tr in (0, 1):
            x, y = drc_curve(f32(r), tr)
            out.f("ydrc.drc%g.%d.x" % (r, tr), x)
            out.f("ydrc.drc%g.%d.y" % (r, tr), y)
    for ob in fx["objects"]:
        name = "ydrc." + ob["name"]
        off, olow, pmax = f32(ob["offset"]), f32(ob["out_low"]), f32(ob["pre_max_v"])
        in_low = f32((65535.984375 / pmax) * off)
        in_high = f32(65535.984375)
        out_high = add(sub(pmax, off), olow)
        ratio = div(65535.984375, sub(in_high, in_low))
        out.f(name + ".in", [off, olow, pmax])
        out.f(name + ".fields", [in_low, olow, in_high, out_high])
        out.u(name + ".param_list", [0, reg(in_low, 64, 0x3FFFFF), reg(olow, 256, 65535), 0] +
              [reg(out_high, 256, 65535)] * 4 + [0xC9A6, 0xA0D7, 0xBA43, 0xBF68, 0x5131, 0x4F97, 0x790E, 0x7FB9])
        out.u(name + ".float_list", [bits(ratio), bits(0.0), bits(0.0), bits(0.0), bits(0.0), bits(0.0), bits(1.0)])
        out.u(name + ".ratio_reg", [reg(ratio, 16384, 0x7FFFFF)])
        grid = []
        for k in range(1, 17):
            start = 0.0 if k == 1 else 128.0 * 2 ** (k - 2)
            end = 128.0 if k == 1 else 128.0 * 2 ** (k - 1)
            for j in range(16):
                grid.append(start + j * (end - start) / 16.0)
        grid.append(4194304.0)
        grid = [f32(g / 4194304.0) for g in grid]
        out.f(name + ".grid", grid)
        out.f(name + ".ratios", [f32(r) for r in ob["ratios"]])
        for k, r in enumerate(ob["ratios"]):
            x, y = drc_curve(f32(r), True)
            c = [0.0]
            for s in grid[1:]:
                g = div(drc_value(x, y, s), s)
                c.append(div(mul(sub(out_high, olow), g), sub(in_high, in_low)))
            c[0] = c[1]
            out.u("%s.curve%d" % (name, k), [reg(v, 4194304, 0x3FFFFFFF) for v in c])


# ----------------------------------------------------- colour correction

IDENT = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]


def expand_six(e):
    return [[sub(sub(1.0, e[0]), e[1]), e[0], e[1]],
            [e[2], sub(sub(1.0, e[2]), e[3]), e[3]],
            [e[4], e[5], sub(sub(1.0, e[4]), e[5])]]


def mat_mul(a, b):
    r = []
    for i in range(3):
        row = []
        for j in range(3):
            s = 0.0
            for k in range(3):
                s = add(s, mul(a[i][k], b[k][j]))
            row.append(s)
        r.append(row)
    return r


def two_columns(p):
    return [0.0 if abs(p[i][j]) < 0.00390625 else p[i][j] for i in range(3) for j in range(2)]


def invert(m):
    (a, b, c), (d, e, f), (g, h, i) = m
    c00, c01, c02 = sub(mul(e, i), mul(f, h)), sub(mul(f, g), mul(d, i)), sub(mul(d, h), mul(e, g))
    det = add(add(mul(a, c00), mul(b, c01)), mul(c, c02))
    inv = 1.0 / (det + 1e-15)
    adj = [[c00, sub(mul(c, h), mul(b, i)), sub(mul(b, f), mul(c, e))],
           [c01, sub(mul(a, i), mul(c, g)), sub(mul(c, d), mul(a, f))],
           [c02, sub(mul(b, g), mul(a, h)), sub(mul(a, e), mul(b, d))]]
    return [[f32(v * inv) for v in row] for row in adj]


def chroma_space(luma):
    to = [list(luma), [0.0, -1.0, 1.0], [1.0, -1.0, 0.0]]
    return to, invert(to)


def hs_matrix(space, sat, hue, level):
    to, frm = space
    theta = f32(hue * 3.14 / 180.0)
    s, c = f32(math.sin(theta)), f32(math.cos(theta))
    g = add(sat, 1.0)
    rot = [[1.0, 0.0, 0.0], [0.0, mul(g, c), -mul(g, s)], [0.0, mul(g, s), mul(g, c)]]
    hs = mat_mul(mat_mul(frm, rot), to)
    return [[add(mul(IDENT[i][j], sub(1.0, level)), mul(hs[i][j], level)) for j in range(3)] for i in range(3)]


def enc_s(v, scale, maxv, wrap):
    m = reg(abs(v), scale, maxv)
    return wrap - m if v < 0 and m != 0 else m


def bracket(lst, n, v):
    c = sum(1 for x in lst[:n] if x < v)
    up = min(n - 1, c)
    lo = c - 1 if c > 0 else 0
    w = 0.0
    if up != lo and lst[up] != lst[lo]:
        w = f32(abs(lst[up] - v) / abs(lst[up] - lst[lo]))
    return lo, up, w


def blend4(w, t00, t01, t10, t11):
    w_ct, wa, wb = w
    return add(mul(add(mul(t00, wa), mul(sub(1.0, wa), t01)), w_ct),
               mul(add(mul(t10, wb), mul(sub(1.0, wb), t11)), sub(1.0, w_ct)))


def factor_curve(x, y, v):
    n = len(x)
    if v <= x[0]:
        return y[0]
    if x[n - 1] <= v:
        return y[n - 1]
    k = 1
    while k < n - 1 and not x[k] > v:
        k += 1
    r = div(f32(x[k] - v), add(f32(x[k] - x[k - 1]), f32(1.1754944e-38)))
    r = min(max(r, 0.0), 1.0)
    return add(mul(r, y[k - 1]), mul(sub(1.0, r), y[k]))


def clc(fx, out):
    import random
    rnd = random.Random(57)

    def vals(n, lo, hi):
        return [f32(lo + (hi - lo) * rnd.random()) for _ in range(n)]

    for k, luma in enumerate(fx["luma"]):
        luma = [f32(v) for v in luma]
        to, frm = chroma_space(luma)
        out.f("clc.space%d.luma" % k, luma)
        out.f("clc.space%d.from" % k, [v for row in frm for v in row])
    space = chroma_space([f32(v) for v in fx["luma"][0]])
    for k, (sat, hue, level) in enumerate(fx["hs"]):
        sat, hue, level = f32(sat), f32(hue), f32(level)
        out.f("clc.hs%d.in" % k, [sat, hue, level])
        out.f("clc.hs%d" % k, [v for row in hs_matrix(space, sat, hue, level) for v in row])

    # The auto table, the special light sources and their inputs.
    cts, refs = fx["ct_list"], fx["ref_lists"]
    out.i("clc.in.ct_list", cts)
    tab = []
    for c, rl in enumerate(refs):
        out.i("clc.in.ref%d" % c, rl)
        ent = []
        for _ in rl:
            ent.append({"ccm": vals(6, -0.3, 0.3), "sector": vals(96, -0.2, 0.2), "xlevel": vals(16, 0.0, 1.0),
                        "xsat": vals(16, -0.5, 0.5), "xhue": vals(16, -30.0, 30.0), "level": vals(1, 0.0, 1.0),
                        "sat": vals(1, -0.5, 0.5), "hue": vals(1, -20.0, 20.0)})
        tab.append(ent)
        for key in ent[0]:
            out.f("clc.in.tab_%s.%d" % (key, c), [v for e in ent for v in e[key]])
    spc = [{"ccm": vals(6, -0.3, 0.3), "sector": vals(96, -0.2, 0.2), "xlevel": vals(16, 0.0, 1.0),
            "xsat": vals(16, -0.5, 0.5), "xhue": vals(16, -30.0, 30.0), "level": vals(1, 0.0, 1.0),
            "sat": vals(1, -0.5, 0.5), "hue": vals(1, -20.0, 20.0)} for _ in range(fx["specials"])]
    for key in spc[0]:
        out.f("clc.in.spc_%s" % key, [v for e in spc for v in e[key]])
    sat_gain = f32(fx["sat_gain"])
    out.f("clc.in.sat_gain", [sat_gain])

    for k, (ct, ref) in enumerate(fx["locate"]):
        name = "clc.loc%d" % k
        out.i(name + ".in", [ct, ref])
        lo, up, w_ct = bracket(cts, len(cts), ct)
        la, ua, wa = bracket(refs[lo], len(refs[lo]), ref)
        lb, ub, wb = bracket(refs[up], len(refs[up]), ref)
        w = (w_ct, wa, wb)
        out.u(name + ".idx", [lo, up, la, ua, lb, ub])
        out.f(name + ".w", [w_ct, wa, wb])
        corners = (tab[lo][la], tab[lo][ua], tab[up][lb], tab[up][ub])

        def interp(key):
            return [blend4(w, *(c[key][e] for c in corners)) for e in range(len(corners[0][key]))]
        sel = {key: interp(key) for key in corners[0]}
        sel["sat"] = [mul(sel["sat"][0], sat_gain)]
        for key in ("ccm", "sector", "xlevel", "xsat", "xhue"):
            out.f(name + "." + key, sel[key])
        out.f(name + ".global", [sel["sat"][0], sel["hue"][0], sel["level"][0]])
        kmat = expand_six(sel["ccm"])
        g = hs_matrix(space, sel["sat"][0], sel["hue"][0], sel["level"][0])
        rows = []
        for s in range(16):
            smat = expand_six(sel["sector"][6 * s:6 * s + 6])
            h = hs_matrix(space, sel["xsat"][s], sel["xhue"][s], sel["xlevel"][s])
            rows += two_columns(mat_mul(mat_mul(mat_mul(smat, kmat), g), h))
        out.f(name + ".sectors", rows)
        out.u(name + ".sector_regs", [enc_s(v, 256.0, 2047, 4096) for v in rows])
        out.u(name + ".mode0_regs", [enc_s(v, 256.0, 2047, 4096) for v in two_columns(mat_mul(kmat, g))])

    # Factor curves and the blend with interpolated factors.
    fc, fr = fx["factor_ct"], fx["factor_ref"]
    fcy, fry = [f32(v) for v in fc["factors"]], [f32(v) for v in fr["factors"]]
    out.i("clc.fct.points", fc["points"])
    out.f("clc.fct.factors", fcy)
    out.i("clc.fref.points", fr["points"])
    out.f("clc.fref.factors", fry)
    bl = fx["blend"]
    m6 = [f32(v) for v in bl["m6"]]
    luma_row = [f32(v) for v in bl["luma_row"]]
    strength = f32(bl["strength"])
    out.f("clc.blend.in", m6 + luma_row + [strength])
    src = expand_six(m6)
    for k, (ct, ref) in enumerate(fx["factor_inputs"]):
        cf, rf = factor_curve(fc["points"], fcy, ct), factor_curve(fr["points"], fry, ref)
        out.i("clc.factor%d.in" % k, [ct, ref])
        out.f("clc.factor%d" % k, [cf, rf])
        f = mul(mul(rf, cf), strength)
        m = [add(mul(src[i][j], sub(1.0, f)), mul(luma_row[j], f)) for i in range(3) for j in range(3)]
        out.f("clc.factor%d.out" % k, m)
        out.u("clc.factor%d.regs" % k, [enc_s(v, 256.0, 2047, 4096) for v in m])


# ------------------------------------- image dynamic range compression

def idrc_grid():
    g = []
    for o in range(16):
        s = 0.0 if o == 0 else float(2 ** o)
        e = float(2 ** (o + 1))
        for j in range(32):
            g.append(add(s, mul(float(j), mul(sub(e, s), 0.03125))))
    g.append(65536.0)
    return [mul(v, 1.52587890625e-05) for v in g]


def drc_curve_double(ratio):
    xc = [0.0, 1.0 / ratio, 0.8, 1.0]
    yc = [0.0, 1.0, 1.0 - 0.2 / ratio, 1.0]
    x, y = [], []
    for i in range(576):
        t = i / 1024.0
        u = 1.0 - t
        b = (u * u * u, 3.0 * u * u * t, 3.0 * t * t * u, t * t * t)
        x.append(sum(b[k] * xc[k] for k in range(4)))
        y.append(sum(b[k] * yc[k] for k in range(4)))
    return x + [1.0], y + [1.0]


def drc_value_double(x, y, val):
    idx = bisect.bisect_left(x, val)
    if idx == 0:
        return y[0]
    return ((val - x[idx - 1]) * y[idx] + (x[idx] - val) * y[idx - 1]) / (x[idx] - x[idx - 1])


def reg_double(v, scale, maxv):
    x = v * scale
    return 0 if not x >= 0 else min(round_half_away(x), maxv)


def idrc(fx, out):
    grid = idrc_grid()
    out.f("idrc.grid", grid)
    for ob in fx["objects"]:
        name = "idrc." + ob["name"]
        oi, oo, mx, cl = (f32(ob[k]) for k in ("offset_in", "offset_out", "max_in", "clip_in"))
        out.f(name + ".in", [oi, oo, mx, cl])
        ratio = div(255.99609375, sub(mx, oi))
        out.u(name + ".params", [0, reg(oi, 256.0, 65535), reg(oo, 64.0, 4194303), reg(ratio, 65536.0, 262143),
                                 reg(cl, 64.0, 4194303), 0, 0, 0, 0, 128])
        out.f(name + ".ratios", [f32(r) for r in ob["ratios"]])
        for k, r in enumerate(ob["ratios"]):
            # Single precision step by step: the bits the logic must give.
            by, bx = drc_curve(f32(r), True)
            gains = [0.0]
            for val in grid[1:]:
                v = drc_value(bx, by, val)
                gains.append(div(mul(sub(cl, oo), div(v, val)), sub(mx, oi)))
            gains[0] = gains[1]
            out.f("%s.gain%d" % (name, k), gains)
            out.u("%s.curve%d" % (name, k), [reg(g, 16384.0, 2147483647) for g in gains])
            # The same inversion in double precision throughout.
            dy, dx = drc_curve_double(float(r))
            dg = [0.0]
            for val in grid[1:]:
                v = drc_value_double(dx, dy, val)
                dg.append((float(cl) - oo) * (v / val) / (float(mx) - oi))
            dg[0] = dg[1]
            out.f("%s.dgain%d" % (name, k), dg)
            out.u("%s.dcurve%d" % (name, k), [reg_double(g, 16384.0, 2147483647) for g in dg])


def main():
    src, dst = sys.argv[1], sys.argv[2]
    out = Out()

    def load(n):
        with open(os.path.join(src, n)) as f:
            return json.load(f)
    blc(load("blc.json"), out)
    dpc(load("dpc.json"), out)
    rltm(load("rltm.json"), out)
    ydrc(load("ydrc.json"), out)
    clc(load("clc.json"), out)
    idrc(load("idrc.json"), out)
    tmp = dst + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(out.lines) + "\n")
    os.replace(tmp, dst)


if __name__ == "__main__":
    main()
