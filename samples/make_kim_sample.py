#!/usr/bin/env python3
"""Writes the sample KIM image swatch.kim next to this script.

A KIM file is an 18-byte big-endian header (the bytes "KIM" and 0, version
288, width, height, the flags word), then the planes whose flags are set, in
this order: the 8-bit plane (768 palette bytes, then one index per pixel), the
16-bit plane (5-6-5 pixels, low byte first), the 24-bit plane (red, green,
blue), the 32-bit plane (red, green, blue, 0) and the depth plane (32-bit
values, big-endian). Every plane runs row after row, top row first.

The picture is a colour swatch: hue across, brightness down. It holds the
8-bit, 16-bit and 24-bit planes and a depth plane (a dome, nearest in the
middle), so kim2png has every kind of plane to show.
"""
import colorsys
import os
import struct

WIDTH, HEIGHT = 96, 64
KIM_8BIT, KIM_24BIT, KIM_PALSET, KIM_ZBUFFER, KIM_16BIT = 0x01, 0x02, 0x08, 0x10, 0x40


def colour(x, y):
    r, g, b = colorsys.hsv_to_rgb(x / WIDTH, 1.0 - y / (2 * HEIGHT), 1.0 - y / (1.5 * HEIGHT))
    return round(r * 255), round(g * 255), round(b * 255)


def rgb565(r, g, b):
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3


def main():
    pixels = [colour(x, y) for y in range(HEIGHT) for x in range(WIDTH)]
    # The palette: 16 hues in 16 brightness steps; each pixel takes the nearest entry.
    palette = [colour(h * WIDTH // 16, v * HEIGHT // 16) for v in range(16) for h in range(16)]
    indices = bytes(min(range(256), key=lambda i: sum((a - b) ** 2 for a, b in zip(p, palette[i]))) for p in pixels)
    depth = [int(((x - WIDTH / 2) ** 2 + (y - HEIGHT / 2) ** 2) * 100) for y in range(HEIGHT) for x in range(WIDTH)]

    flags = KIM_8BIT | KIM_PALSET | KIM_16BIT | KIM_24BIT | KIM_ZBUFFER
    data = b"KIM\0" + struct.pack(">HIII", 288, WIDTH, HEIGHT, flags)
    data += b"".join(bytes(c) for c in palette) + indices
    data += b"".join(struct.pack("<H", rgb565(*p)) for p in pixels)
    data += b"".join(bytes(p) for p in pixels)
    data += b"".join(struct.pack(">i", d) for d in depth)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "swatch.kim"), "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
