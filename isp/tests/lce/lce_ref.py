#!/usr/bin/env python3
"""Reference of the luma and chroma enhancement arithmetic in single
precision (every product, quotient and sum rounded to float32 on its own),
for the cases of lce_tests.cpp.

Writes one line per case:
  interp <x> <n> <xs...> <ys...> <ibits> <fbits> <plain> <field>
  clip <18 inputs> <gain> <offset0> <offset1> <clip0> <clip1> <m00> <m01> <m10> <m11> <crt0> <crt1> <enable>
  shp <gain> <coring> <slope> <offset> <limit> <gain0> <gain1> <limit0> <limit1> <os0> <os1> <osgain> <kernel 9>
"""
import math
import struct
import sys


def f(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def encode(v, i, fb):
    """A value of a field: itself when not negative, else the two's
    complement over i + fb bits with the sign bit above them."""
    if v >= 0:
        return v
    n = i + fb
    return (v & ((1 << n) - 1)) | (1 << n)


def interpolate(x, xs, ys):
    n = len(xs)
    if x < xs[0]:
        return ys[0]
    if x >= xs[n - 1]:
        return ys[n - 1]
    i = 0
    while i + 2 < n and not (xs[i] <= x < xs[i + 1]):
        i += 1
    r = f(f(f(f(x - xs[i]) * f(ys[i + 1] - ys[i])) / f(xs[i + 1] - xs[i])) + f(ys[i]))
    h = r + 0.5 if r >= 0 else r - 0.5
    return int(h)


# ---- interpolation cases: (x, xs, ys, ibits, fbits) ----------------------

INTERP = [
    (512, [1024, 2048], [100, 200], 8, 2),
    (1024, [1024, 2048], [100, 200], 8, 2),
    (1536, [1024, 2048], [100, 200], 8, 2),
    (1792, [1024, 2048], [100, 200], 8, 2),
    (2048, [1024, 2048], [100, 200], 8, 2),
    (4096, [1024, 2048], [100, 200], 8, 2),
    (1792, [1024, 2048], [10, -10], 1, 6),     # -5
    (1, [0, 2], [0, 1], 1, 6),                 # 0.5 up
    (1, [0, 2], [0, -1], 7, 2),                # -0.5 down
    (3, [0, 2, 6], [0, 1, 3], 4, 4),           # 1.5 in the second segment
    (5, [0, 2, 6], [-9, 1, -3], 8, 2),         # -2
    (250, [100, 300, 200], [1, 2, 3], 4, 4),   # at or beyond the last abscissa
    (200, [100, 50, 400], [10, 20, 50], 4, 4), # the first bracket of an unordered table
    (60, [100, 50, 400], [10, 20, 50], 4, 4),  # below the first abscissa
    (5, [7], [-3], 5, 2),                      # one point
    (777777, [1024, 1000000], [0, 1023], 1, 10),
    (123457, [1024, 200000, 300000], [-511, 511, 0], 1, 8),
    (51199, [0, 51200], [-32768, 32767], 1, 15),
    (3000, [1024, 4096], [-200, -7], 7, 2),
] + [(1792, [1024, 2048], [10, -10], i, fb)  # -5 in the other field widths
     for i, fb in [(1, 7), (0, 8), (1, 3), (1, 4), (1, 9), (6, 10), (4, 12), (4, 0), (8, 2), (5, 2), (1, 8),
                   (7, 2), (4, 4), (1, 10), (1, 15)]]


# ---- the two clips --------------------------------------------------------

def factor(raw, a, b):
    v = f(raw / 32768.0)
    return f(f(a * v) - b) if v >= 1.0 else v


def range_gain(i, o):
    if i[1] == i[0]:
        return 1.0
    return f(f(o[1] - o[0]) / f(i[1] - i[0]))


def quarter(v):
    v = min(max(v, 0.0), 255.75)
    return f(math.floor(4.0 * v + 0.5) / 4.0)


def to_fixed(v, fb):
    return int(abs(v) * (1 << fb))


def cmtx_byte(e):
    m = to_fixed(e, 5)
    if e < 0:
        m = min(m, 128)
        return 0 if m == 0 else 256 - m
    return min(m, 127)


def product(a, b):
    out = [[f(f(a[i][0] * b[0][j]) + f(a[i][1] * b[1][j])) for j in range(2)] for i in range(2)]
    lim = f(-0.000001)
    return [[0.0 if lim < v < 0.0 else v for v in row] for row in out]


def clips(c):
    (ycrt_en, cproc_en, yrt0, yrt1, crt0, crt1, yi0, yi1, yo0, yo1, ci0, ci1, co0, co1,
     bright, contrast, sat, hue) = c
    b = factor(bright, 15.0, 14.0)
    cc = factor(contrast, 15.0, 14.0)
    k = range_gain((yi0, yi1), (yo0, yo1))
    g = f(f(b * cc) * k)
    d = f(128 - yi0)
    t1 = f(f(f(-f(k * b)) * cc) * yi0)
    t2 = f(f(cc * d) * k)
    t3 = f(d * k)
    q = f(f(f(t1 - t2) + t3) + yo0)
    if g >= 0:
        t = (256.0 - q) / (g + 1.0)
        u = 256.0 - t
    else:
        t = u = q / (1.0 - g)
    off0, off1 = to_fixed(quarter(t), 2), to_fixed(quarter(u), 2)
    if g >= 0:
        gain = to_fixed(min(g, f(15.999542)), 8)
    else:
        m = to_fixed(max(g, -16.0), 8)
        gain = 0 if m == 0 else (((-m) & 0xFFF) | 0x1000)
    s = factor(sat, 3.0, 2.0)
    a = f(f(f(hue / 32768.0) - 1.0) * f(3.14159))
    kc = range_gain((ci0, ci1), (co0, co1))
    co, si = f(math.cos(a)), f(math.sin(a))
    m1 = product([[1.0, 0.0], [0.0, 1.0]], [[s, 0.0], [0.0, s]])
    m2 = product(m1, [[co, -si], [si, co]])
    cm = [cmtx_byte(f(m2[k2 // 2][k2 % 2] * kc)) for k2 in range(4)]
    enable = 1 if ycrt_en == 1 or cproc_en == 1 else 0
    return [gain, off0, off1, yrt0, yrt1] + cm + [encode(crt0, 7, 2), encode(crt1, 7, 2), enable]


N = 32768
# (nYcrtEn, nCprocEn, nYrt 2, nCrt 2, luma in 2, luma out 2, chroma in 2, chroma out 2, b, c, s, h)
DEF = (0, 0, 4, 1016, -508, 504, 16, 235, 16, 235, 16, 240, 16, 240)
CLIPS = [
    DEF + (N, N, N, N),                 # neutral: the identity
    DEF[:1] + (1,) + DEF[2:] + (49152, N, N, N),   # brightness factor 8.5
    DEF[:1] + (1,) + DEF[2:] + (N, 0, N, N),       # contrast 0
    DEF[:1] + (1,) + DEF[2:] + (N, N, 49152, N),   # saturation 2.5
    DEF[:1] + (1,) + DEF[2:] + (N, N, N, 0),       # hue 0: a half turn
    DEF[:1] + (1,) + DEF[2:] + (N, N, N, 49152),   # a quarter turn
    DEF[:1] + (1,) + DEF[2:] + (16384, 40960, 24576, 40000),
    DEF[:1] + (1,) + DEF[2:] + (N, 65535, 65535, N),   # gain and matrix held at their limits
    DEF[:1] + (1,) + DEF[2:] + (N, N, 65535, 0),       # -4.0
    (1, 1, 10, 1000, -100, 300, 16, 235, 0, 255, 16, 240, 0, 255, 40000, 30000, 36000, 30000),
    (1, 0, 4, 1016, -508, 504, 16, 235, 235, 16, 16, 240, 240, 16, N, N, N, N),  # reversed: negative gain
    (1, 0, 4, 1016, -508, 504, 100, 100, 16, 235, 50, 50, 16, 240, N, N, N, N),  # empty input ranges
    (1, 1, 4, 1016, -508, 504, 16, 235, 16, 235, 16, 240, 0, 255, N, N, 65535, 0),  # -4.55: held at -4.0
    (1, 1, 4, 1016, -508, 504, 16, 235, 16, 235, 16, 240, 0, 255, N, N, 65535, N),  # 4.55: held at 3.97
]


# ---- sharpening ------------------------------------------------------------

# Two points (gain 1024 and 4096): coring, slope, offset, limit, gains 2,
# limits 2, overshoot limits 2, overshoot gain, kernel 3 x 3.
SHP_POINTS = [1024, 4096]
SHP_VALUES = [
    [16, 64, -8, 100, 20, 40, -100, 300, -20, 10, 4, 0, -2, -2, -2, -1, -1, -2, -1, -1],
    [48, 128, 20, 50, 60, 10, 200, -1000, 30, -40, 8, 100, -40, 6, 7, -3, 9, -30, 11, -5],
]
SHP_GAINS = [1024, 2000, 2900, 3333, 8000]
SHP_BITS = [(4, 4), (1, 7), (1, 6), (0, 8), (4, 4), (4, 4), (8, 2), (8, 2), (5, 2), (5, 2), (1, 3)] + [(1, 8)] * 9
SHP_WIDTH = [8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 8] + [16] * 9


def shp(gain):
    v = [interpolate(gain, SHP_POINTS, [SHP_VALUES[0][k], SHP_VALUES[1][k]]) for k in range(20)]
    c = v[11:]
    s = c[0] + 2 * (c[1] + c[2] + c[3] + c[6]) + 4 * (c[4] + c[5] + c[7] + c[8])
    v[11] = c[0] - s
    return [encode(v[k], *SHP_BITS[k]) & ((1 << SHP_WIDTH[k]) - 1) for k in range(20)]


def main():
    out = []
    for x, xs, ys, i, fb in INTERP:
        p = interpolate(x, xs, ys)
        out.append('interp %d %d %s %s %d %d %d %d' % (x, len(xs), ' '.join(map(str, xs)), ' '.join(map(str, ys)),
                                                      i, fb, p, encode(p, i, fb)))
    for c in CLIPS:
        out.append('clip %s %s' % (' '.join(map(str, c)), ' '.join(map(str, clips(c)))))
    for g in SHP_GAINS:
        out.append('shp %d %s' % (g, ' '.join(map(str, shp(g)))))
    with open(sys.argv[1], 'w') as fh:
        fh.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
