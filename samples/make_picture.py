#!/usr/bin/env python3
"""Writes the sample picture sunset.tga next to this script.

The file is an uncompressed true-colour TGA: an 18-byte little-endian header
(no identification field, no colour map, image type 2, width, height, 24 bits
per pixel, descriptor 0 = rows from the bottom up), then the rows, bottom row
first, each pixel stored as blue, green, red. The picture is a sky that
warms towards a setting sun above rolling hills and a lake.
"""
import math
import os
import struct

WIDTH, HEIGHT = 256, 160


def clamp(v):
    return max(0, min(255, int(v)))


def pixel(x, y):
    fx, fy = x / WIDTH, y / HEIGHT  # fy = 0 at the top
    sun = math.exp(-((fx - 0.68) ** 2 + (fy - 0.42) ** 2) * 90)
    hill = 0.55 + 0.06 * math.sin(fx * 9.0) + 0.03 * math.sin(fx * 23.0 + 1.3)
    if fy < hill:
        glow = fy / hill
        r = 40 + 200 * glow + 120 * sun
        g = 50 + 90 * glow + 110 * sun
        b = 140 - 60 * glow + 40 * sun
    elif fy < 0.8:
        shade = (fy - hill) / (0.8 - hill)
        ripple = 0.5 + 0.5 * math.sin(fx * 70 + math.sin(fy * 40) * 3)
        r = 30 + 40 * ripple + 30 * shade
        g = 70 + 70 * ripple - 20 * shade
        b = 30 + 20 * ripple
    else:
        wave = 0.5 + 0.5 * math.sin(fy * 180 + fx * 12)
        r = 60 + 90 * wave * (1 - abs(fx - 0.68) * 1.5)
        g = 50 + 50 * wave
        b = 110 + 60 * wave
    return clamp(r), clamp(g), clamp(b)


def tga(width, height):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    rows = []
    for y in range(height - 1, -1, -1):  # bottom row first
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows.append(bytes(row))
    return header + b"".join(rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "sunset.tga"), "wb") as f:
        f.write(tga(WIDTH, HEIGHT))


if __name__ == "__main__":
    main()
