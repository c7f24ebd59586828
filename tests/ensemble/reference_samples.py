#!/usr/bin/python3
"""An independent implementation of the ensemble's random samples, written
in Python from the same definitions as the C++ one: the std::seed_seq and
std::mt19937_64 algorithms of the C++ standard, 64-bit FNV-1a of the
variable's name, and the distributions' IEEE 754 arithmetic in the same
order (Python floats are IEEE doubles, rounded as C++ rounds them). It reads
the members of a `kestrel ensemble --samples` CSV file and checks that every
sampled value agrees bit for bit.

Usage: reference_samples.py FILE.csv SEED NAME=DIST(A,B) ...
"""
import csv
import math
import re
import struct
import sys

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF


def seed_seq_generate(values, n):
    """std::seed_seq::generate, [rand.util.seedseq]."""
    s = len(values)
    out = [0x8B8B8B8B] * n
    t = 11 if n >= 623 else 7 if n >= 68 else 5 if n >= 39 else 3 if n >= 7 else (n - 1) // 2
    p = (n - t) // 2
    q = p + t
    m = max(s + 1, n)
    mix = lambda x: x ^ (x >> 27)  # noqa: E731
    for k in range(m):
        r1 = (1664525 * mix(out[k % n] ^ out[(k + p) % n] ^ out[(k - 1) % n])) & M32
        r2 = (r1 + (s if k == 0 else (k % n) + values[k - 1] if k <= s else k % n)) & M32
        out[(k + p) % n] = (out[(k + p) % n] + r1) & M32
        out[(k + q) % n] = (out[(k + q) % n] + r2) & M32
        out[k % n] = r2
    for k in range(m, m + n):
        r3 = (1566083941 * mix((out[k % n] + out[(k + p) % n] + out[(k - 1) % n]) & M32)) & M32
        r4 = (r3 - (k % n)) & M32
        out[(k + p) % n] ^= r3
        out[(k + q) % n] ^= r4
        out[k % n] = r4
    return out


class MersenneTwister64:
    """std::mt19937_64 seeded from a seed sequence, [rand.eng.mers]."""

    def __init__(self, seed_values):
        a = seed_seq_generate(seed_values, 624)
        self.x = [a[2 * i] | (a[2 * i + 1] << 32) for i in range(312)]
        self.i = 312

    def __call__(self):
        if self.i >= 312:
            x = self.x
            for k in range(312):
                y = (x[k] & 0xFFFFFFFF80000000) | (x[(k + 1) % 312] & 0x7FFFFFFF)
                x[k] = x[(k + 156) % 312] ^ (y >> 1) ^ (0xB5026F5AA96619E9 if y & 1 else 0)
            self.i = 0
        y = self.x[self.i]
        self.i += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        return y & M64


def fnv1a(text):
    h = 0xCBF29CE484222325
    for c in text.encode():
        h = ((h ^ c) * 0x100000001B3) & M64
    return h


LN2_HI = float.fromhex("0x1.62e42feep-1")
LN2_LO = float.fromhex("0x1.a39ef35793c76p-33")
INV_LN2 = float.fromhex("0x1.71547652b82fep0")
SQRT_HALF = float.fromhex("0x1.6a09e667f3bcdp-1")


def log(x):
    m, k = math.frexp(x)
    if m < SQRT_HALF:
        m *= 2.0
        k -= 1
    f = m - 1.0
    s = f / (2.0 + f)
    z = s * s
    series = 1.0 / 23.0
    for odd in range(21, 2, -2):
        series = series * z + 1.0 / odd
    r = 2.0 * z * series
    half_f2 = 0.5 * f * f
    kd = float(k)
    return kd * LN2_HI - ((half_f2 - (s * (half_f2 + r) + kd * LN2_LO)) - f)


def exp(x):
    kd = math.floor(x * INV_LN2 + 0.5)
    r = (x - kd * LN2_HI) - kd * LN2_LO
    series = 1.0
    for i in range(14, 0, -1):
        series = 1.0 + series * r / i
    return math.ldexp(series, int(kd))


class Sampler:
    def __init__(self, variation, seed):
        name, kind, a, b = re.fullmatch(r"(\w+)=(\w+)\(([^,]+),([^)]+)\)", variation).groups()
        self.name, self.kind, self.a, self.b = name, kind, float(a), float(b)
        h = fnv1a(name)
        self.engine = MersenneTwister64([seed & M32, seed >> 32, h & M32, h >> 32])

    def uniform01(self):
        return float(self.engine() >> 11) * 2.0 ** -53

    def uniform_open01(self):
        return (float(self.engine() >> 12) + 0.5) * 2.0 ** -52

    def next(self):
        a, b = self.a, self.b
        if self.kind == "uniform":
            return min(a + (b - a) * self.uniform01(), b)
        if self.kind == "loguniform":
            lo, hi = log(a), log(b)
            return min(max(exp(lo + (hi - lo) * self.uniform_open01()), a), b)
        while True:
            u = 2.0 * self.uniform01() - 1.0
            v = 2.0 * self.uniform01() - 1.0
            s = u * u + v * v
            if s >= 1.0 or s == 0.0:
                continue
            return a + b * (u * math.sqrt(-2.0 * log(s) / s))


def bits(x):
    return struct.pack("<d", x)


path, seed, variations = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
samplers = [Sampler(v, seed) for v in variations]
with open(path, newline="") as f:
    rows = list(csv.reader(f))
header = rows[0]
columns = []
for s in samplers:
    # A variable's initial value is "initial_NAME" (NAME alone is its state).
    name = "initial_" + s.name if "initial_" + s.name in header else s.name
    columns.append(header.index(name))
seen = set()
members = 0
for row in rows[1:]:
    member = int(row[0])
    if member in seen:
        continue
    seen.add(member)
    if member != members:
        sys.exit(f"member {member} out of order")
    members += 1
    for s, column in zip(samplers, columns):
        expected = s.next()
        if bits(float(row[column])) != bits(expected):
            sys.exit(f"member {member}, {s.name}: file {row[column]}, reference {expected!r}")
print(f"{members} members x {len(samplers)} variables agree bit for bit")
