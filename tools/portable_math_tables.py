#!/usr/bin/env python3
"""Prints the constant tables of src/base/portable_math.cpp.

Every entry is worked out at 2000 bits with mpmath and rounded once to a double
(a "hi" part) or to a double plus the double nearest to what is left (a "lo"
part). Run it and paste its output over the tables when a table's layout
changes:

    python3 tools/portable_math_tables.py
"""
from mpmath import mp, mpf, pi, log, exp, atan, floor, ldexp, frexp

mp.prec = 2000


def d(v):
    """The double nearest to v, as a C++ hex literal."""
    return float(v).hex()


def split(v):
    hi = float(v)
    return hi, float(v - mpf(hi))


def chop(v, bits):
    """v rounded to `bits` significant bits: k * chop(v) stays exact for small k."""
    m, e = frexp(v)
    return ldexp(floor(ldexp(m, bits) + mpf(0.5)), e - bits)


def out(name, text):
    print(f"// {name}")
    print(text)
    print()


# pi/2 in three 33-bit pieces and a last full double, for reducing |x| < 2^20.
p = pi / 2
pieces = []
for _ in range(3):
    c = chop(p, 33)
    pieces.append(c)
    p -= c
pieces.append(mpf(float(p)))
out("pi/2 pieces", "\n".join(f"constexpr double PIO2_{i + 1} = {d(c)};" for i, c in enumerate(pieces)))

hi, lo = split(pi / 2)
out("pi/2", f"constexpr double PIO2_HI = {hi.hex()}, PIO2_LO = {lo.hex()};")
hi, lo = split(pi)
out("pi", f"constexpr double PI_HI = {hi.hex()}, PI_LO = {lo.hex()};")
out("2/pi", f"constexpr double TWO_OVER_PI = {d(2 / pi)};")

# Bits of 2/pi after the binary point, 64 a word.
frac = 2 / pi
words = []
for _ in range(22):
    frac *= 2**64
    w = int(floor(frac))
    words.append(w)
    frac -= w
out("2/pi bits", "constexpr std::uint64_t TWO_OVER_PI_BITS[] = {\n" +
    ",\n".join("    " + ", ".join(f"0x{w:016x}" for w in words[i:i + 2]) for i in range(0, len(words), 2)) + "};")

# exp: 2^(j/64) and ln2/64 in a 36-bit piece and a full double.
rows = []
for j in range(64):
    hi, lo = split(mpf(2) ** (mpf(j) / 64))
    rows.append(f"    {{{hi.hex()}, {lo.hex()}}},")
out("2^(j/64)", "constexpr DD EXP2_TABLE[64] = {\n" + "\n".join(rows) + "\n};")
l1 = chop(log(2) / 64, 36)
out("ln2/64", f"constexpr double LN2_64_1 = {d(l1)}, LN2_64_2 = {d(log(2) / 64 - l1)};\n"
    f"constexpr double INV_LN2_64 = {d(64 / log(2))};")

# log: ln2 in a 42-bit piece and a full double; for the mantissa's interval
# [1 + i/128, 1 + (i+1)/128), the double nearest 1/centre and -log of it.
l1 = chop(log(2), 42)
out("ln2", f"constexpr double LN2_1 = {d(l1)}, LN2_2 = {d(log(2) - l1)};")
rows = []
for i in range(128):
    if i in (0, 127):
        inv = 1.0
    else:
        inv = float(1 / (1 + (mpf(i) + mpf(0.5)) / 128))
    hi, lo = split(-log(mpf(inv)))
    rows.append(f"    {{{inv.hex()}, {{{hi.hex()}, {lo.hex()}}}}},")
out("log table", "constexpr LogEntry LOG_TABLE[128] = {\n" + "\n".join(rows) + "\n};")

# atan(i/16).
rows = []
for i in range(17):
    hi, lo = split(atan(mpf(i) / 16))
    rows.append(f"    {{{hi.hex()}, {lo.hex()}}},")
out("atan(i/16)", "constexpr DD ATAN_TABLE[17] = {\n" + "\n".join(rows) + "\n};")
out("atan2 corners", f"constexpr double PIO4 = {d(pi / 4)}, THREE_PIO4 = {d(3 * pi / 4)};")
