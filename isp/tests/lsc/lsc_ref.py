#!/usr/bin/env python3
"""Reference of the lens shading algorithm in single precision (every
product, quotient and sum rounded to float32 on its own, the colour
line evaluated in double), for the scenarios of lsc_tests.cpp.

Writes one line per expected mesh set: "<name> <frame> v0 ... v1139"
(channel R, Gr, Gb, B, cells row by row)."""
import struct
import sys

CELLS = 285
MAXG = 262143


def f(x):
    return struct.unpack('f', struct.pack('f', x))[0]


# ---- the scenario's record (lsc_tests.cpp builds the same) -----------------

def luma_mesh(j):
    return 12000 + 50 * j


def manual_luma(j):
    return 15000 + 20 * j


def manual_colour(c, j):
    return 16000 + 200 * c + 3 * j


# colour temperature groups in record order: (ct, start, end, mesh base)
CT_GROUPS = [(6500, 6000, 7000, 20000), (2800, 2500, 3100, 14000), (5000, 4500, 5500, 17000)]


def group_mesh(base, c, j):
    return base + 400 * c + 11 * j


# luma groups: (start, end, ratio)
LUMA_GROUPS = [(1024, 2048, 40), (4096, 8192, 60), (16384, 32768, 90)]

# the frames: (total gain, colour temperature)
PATH = [(1024, 5000), (3072, 5000), (3072, 4000), (3072, 4000), (500, 2000), (40000, 9000), (20000, 6500),
        (20000, 6500)]


def sorted_groups():
    return sorted(CT_GROUPS, key=lambda g: g[0])


def meshes_of(base):
    return [[group_mesh(base, c, j) for j in range(CELLS)] for c in range(4)]


class State:
    def __init__(self):
        self.prev = [[0.0] * CELLS for _ in range(4)]
        self.ratio = 100.0
        self.colour = None
        self.slope = []
        self.bias = []


def coefficients(st, groups):
    st.slope, st.bias = [], []
    one_e5 = f(0.00001)
    for i in range(len(groups) - 1):
        x0, x1 = f(groups[i][0]), f(groups[i + 1][0])
        d = f(f(x1 - x0) + one_e5)
        m0, m1 = meshes_of(groups[i][3]), meshes_of(groups[i + 1][3])
        S = [[f(f(m1[c][j] - m0[c][j]) / d) for j in range(CELLS)] for c in range(4)]
        T = [[f(f(f(x1 * m0[c][j]) - f(x0 * m1[c][j])) / d) for j in range(CELLS)] for c in range(4)]
        st.slope.append(S)
        st.bias.append(T)


def band(starts, ends, x):
    n = len(starts)
    if x < ends[0]:
        return 0, False
    if x >= starts[n - 1]:
        return n - 1, False
    for k in range(n - 1):
        if starts[k] <= x < ends[k]:
            return k, False
        if ends[k] <= x < starts[k + 1]:
            return k, True
    return None


def luma_ratio(x):
    starts = [g[0] for g in LUMA_GROUPS]
    ends = [g[1] for g in LUMA_GROUPS]
    k, gap = band(starts, ends, x)
    if not gap:
        return f(LUMA_GROUPS[k][2])
    span = f(starts[k + 1] - ends[k])
    w0 = f(f(starts[k + 1] - x) / span)
    w1 = f(f(x - ends[k]) / span)
    return f(f(f(w0 * LUMA_GROUPS[k][2]) + f(w1 * LUMA_GROUPS[k + 1][2])) + 0.5)


def colour_mesh(st, x):
    groups = sorted_groups()
    k, gap = band([g[1] for g in groups], [g[2] for g in groups], x)
    if not gap:
        return meshes_of(groups[k][3])
    out = []
    for c in range(4):
        row = []
        for j in range(CELLS):
            v = st.bias[k][c][j] + float(x) * st.slope[k][c][j] + 0.5
            row.append(int(v) if v > 0 else 0)
        out.append(row)
    return out


def blend(st, luma, colour, r, d):
    out = [[0] * CELLS for _ in range(4)]
    for j in range(CELLS):
        L = f(luma[j] / 16384.0)
        g = f(1.0 + f(f(f(L - 1.0) * r) / 100.0))
        for c in range(4):
            K = f(colour[c][j] / 16384.0)
            P = f(f(st.prev[c][j] * d) + f(f(g * K) * f(1.0 - d)))
            st.prev[c][j] = P
            v = f(f(abs(P) * 16384.0) + 0.5)
            out[c][j] = MAXG if v >= MAXG else int(v)
    return out


def auto_sequence(damp):
    st = State()
    groups = sorted_groups()
    coefficients(st, groups)
    luma = [luma_mesh(j) for j in range(CELLS)]
    first = meshes_of([g for g in groups if g[0] == 5000][0][3])
    frames = [blend(st, luma, first, 100.0, 0.0)]  # init
    d = f(damp / 100.0)
    last_gain = last_ct = None
    for i, (gain, ct) in enumerate(PATH):
        if i == 0:  # the stored record's update
            blend(st, luma, first, 100.0, 0.0)
            st.ratio = luma_ratio(gain)
            st.colour = colour_mesh(st, ct)
        else:
            if gain != last_gain:
                st.ratio = luma_ratio(gain)
            if ct != last_ct:
                st.colour = colour_mesh(st, ct)
        last_gain, last_ct = gain, ct
        frames.append(blend(st, luma, st.colour, st.ratio, d))
    return frames


def manual_sequence():
    st = State()
    luma = [manual_luma(j) for j in range(CELLS)]
    colour = [[manual_colour(c, j) for j in range(CELLS)] for c in range(4)]
    return [blend(st, luma, colour, 100.0, 0.0), blend(st, luma, colour, 70.0, 0.0)]


def main():
    out = open(sys.argv[1], 'w')

    def emit(name, frames):
        for k, m in enumerate(frames):
            out.write('%s %d %s\n' % (name, k, ' '.join(str(v) for c in m for v in c)))

    emit('auto_d0', auto_sequence(0))
    emit('auto_d50', auto_sequence(50))
    emit('manual', manual_sequence())
    out.close()


main()
